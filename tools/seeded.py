"""A seeded pseudo-random stream of the project's own, the same on every machine and every Python 3.

The input generators in tools/ draw from it instead of the standard library's `random`, whose
derived streams (randrange, choice, shuffle) Python does not promise to keep. It is SplitMix64
on Python integers: every draw is a 64-bit integer computed exactly, and the floats made from it
are exact multiples of 2^-53, so the same seed gives the same numbers wherever it runs.
"""

MASK = (1 << 64) - 1


class Seeded:
    def __init__(self, *seed):
        # Several integers (a seed and a file number, say) make one starting state.
        state = 0x2545F4914F6CDD1D
        for part in seed:
            state = (state * 0x100000001B3 + int(part) + 0x9E3779B97F4A7C15) & MASK
        self.state = state

    def bits(self):
        """The next 64-bit integer."""
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        """An integer in [0, n), 0 < n <= 2^64: a draw scaled to the range, no modulo bias."""
        return (self.bits() * n) >> 64

    def between(self, low, high):
        """An integer in [low, high]."""
        return low + self.below(high - low + 1)

    def unit(self):
        """A float in [0, 1), an exact multiple of 2^-53."""
        return (self.bits() >> 11) * (1.0 / 9007199254740992.0)

    def uniform(self, low, high):
        return low + (high - low) * self.unit()

    def choice(self, items):
        return items[self.below(len(items))]

    def digits(self, count):
        """count decimal digits as text, leading zeros kept."""
        text = ""
        while len(text) < count:
            text += "%019d" % (self.bits() % 10**19)
        return text[:count]
