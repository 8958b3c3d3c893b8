#!/usr/bin/env python3
"""The program on the x87 and on the software extended format, end to end, on the same inputs.

Usage: differential.py SOURCE_DIR INPUT_DIR X87_PROGRAM SOFTWARE_PROGRAM

Runs tools/compare-builds on every input of INPUT_DIR (the hard inputs, the million catalogue
stars, the example and the fuzz corpus, the random extreme stars and the files that end in a
fault) and passes when both builds leave the same tavrim.out, standard output, standard error and
exit status on each. It also holds the inputs to what they are made for: the extreme stars run to
the end (status 0), and each fault file stops with status 3 and its kind's reason, so that an
input that no longer reaches the edge it was drawn for is noticed.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_inputs import inputs_under  # noqa: E402

REASONS = {"divide-by-zero": ": Divide by 0", "domain": ": Domain", "overflow": ": Overflow"}


def expected_end(name):
    """The status (and reason) an input of the extreme set must end with; None for the others."""
    base = os.path.basename(name)
    if base.startswith("extreme-"):
        return "0"
    match = re.match(r"fault-(.*)-\d+\.in$", base)
    if not match:
        return None
    kind = match.group(1)
    if kind == "several":
        return "3"  # any reason: the first fault the star meets
    for prefix, reason in REASONS.items():
        if kind.startswith(prefix):
            return "3" + reason
    raise ValueError("no expected end for " + name)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write("usage: differential.py SOURCE_DIR INPUT_DIR X87_PROGRAM SOFTWARE_PROGRAM\n")
        return 2
    source, inputs, x87, software = argv[1:]
    groups = ("hard", "catalogue", "fixtures", "extreme")
    names = inputs_under(inputs, *groups)
    # Each group is made for an edge of its own: one that is missing fails the test instead of
    # leaving the comparison smaller (and with no inputs at all, compare-builds would take its
    # own instead).
    empty = [g for g in groups if not any(n.startswith(g + os.sep) for n in names)]
    if empty:
        print("FAILED: no inputs in " + ", ".join(os.path.join(inputs, g) for g in empty))
        return 1
    paths = [os.path.join(inputs, n) for n in names]
    done = subprocess.run(["sh", os.path.join(source, "tools", "compare-builds"), x87, software]
                          + paths, capture_output=True, text=True)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    failures = []
    results = {}
    for line in done.stdout.splitlines():
        match = re.match(r"(\S+)\s+(same|DIFFERS in \S+) \(status (\d+)(: [^)]*)?\)$", line)
        if match:
            results[match.group(1)] = (match.group(2), match.group(3) + (match.group(4) or ""))
    for name in names:
        base = os.path.basename(name)
        if base not in results:
            failures.append("%s: no result from compare-builds" % name)
            continue
        result, end = results[base]
        if result != "same":
            failures.append("%s: %s" % (name, result))
        want = expected_end(name)
        if want is not None and not (end == want or (want == "3" and end.startswith("3:"))):
            failures.append("%s: ends with status %s, made to end with %s" % (name, end, want))
    print("%d inputs compared" % len(names))
    if done.returncode not in (0, 1):
        failures.append("compare-builds failed with status %d" % done.returncode)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
