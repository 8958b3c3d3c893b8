// byte_window.h - sixteen bytes of text classified at once, the same way on every machine.
//
// Given: 16 readable bytes at p. Returns: masks of one bit a byte, bit i for p[i], of the
// classes that the readers and writers need: white space (0x09 to 0x0D and 0x20), decimal
// digits, and any one byte value.
//
// Notes:
//  1. Two implementations with the same results: SSE2 compares where the target has SSE2, and
//     a portable one on two 64-bit words (SWAR) everywhere else. Defining
//     TAVRIM_PORTABLE selects the portable one on every target (a test build does so to
//     run the portable route on x86-64).
//  2. Byte order: load_lanes and store_lanes are the only code that knows it. They give a
//     64-bit word whose lowest byte is the first in memory on every machine, so the lane
//     arithmetic of the readers and writers (the first digit in the lowest byte, the first
//     character of a field in the lowest byte) means the same on little- and big-endian ones.
//  3. Pure, no allocation, no floating point.
//
// Example: byte_window w(p); unsigned white = w.white(); // bit 0 set when p[0] is a space
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(TAVRIM_PORTABLE)
#include <emmintrin.h>
#define TAVRIM_WINDOW_SSE2 1
#endif

namespace tavrim {

// The 8 bytes at p as a word, the first byte lowest.
inline std::uint64_t load_lanes(const unsigned char *p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// Stores w at p, its lowest byte first.
inline void store_lanes(unsigned char *p, std::uint64_t w) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  std::memcpy(p, &w, sizeof w);
}

// The portable classes of one word: the high bit of a byte is set where the byte is in the
// class. Each is exact byte by byte: no carry crosses from one byte into the next.
namespace lanes {

inline constexpr std::uint64_t ones = 0x0101010101010101u;
inline constexpr std::uint64_t highs = 0x8080808080808080u;
inline constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7fu;

// The high bit set in every byte whose low seven bits are n or more (n <= 128): the sum of
// at most 127 and 128 - n stays within the byte.
constexpr std::uint64_t low_bits_at_least(std::uint64_t w, unsigned n) noexcept {
  return ((w & lows) + (128 - n) * ones) & highs;
}

// Bytes in [lo, hi], for hi < 128 (a byte from 0x80 on is in no such range).
constexpr std::uint64_t in_range(std::uint64_t w, unsigned lo, unsigned hi) noexcept {
  return ~w & low_bits_at_least(w, lo) & ~low_bits_at_least(w, hi + 1) & highs;
}

// Bytes equal to c.
constexpr std::uint64_t equal(std::uint64_t w, unsigned char c) noexcept {
  const std::uint64_t x = w ^ (c * ones);
  return ~(((x & lows) + lows) | x) & highs;
}

// The high bits of the eight bytes as eight bits, the lowest byte's as bit 0: each high bit,
// shifted to the bottom of its byte, is carried to its own place of the top byte by one
// product (no two partial products meet, so nothing carries).
constexpr unsigned gather(std::uint64_t high_bits) noexcept {
  return static_cast<unsigned>(((high_bits >> 7) * 0x0102040810204080u) >> 56);
}

constexpr std::uint64_t white(std::uint64_t w) noexcept {
  return equal(w, ' ') | in_range(w, 0x09, 0x0d);
}

constexpr std::uint64_t digits(std::uint64_t w) noexcept { return in_range(w, '0', '9'); }

} // namespace lanes

// The portable window, available on every target (the tests compare it with the SSE2 one).
class swar_window {
public:
  explicit swar_window(const unsigned char *p) noexcept
      : low_(load_lanes(p)), high_(load_lanes(p + 8)) {}

  unsigned white() const noexcept { return join(lanes::white(low_), lanes::white(high_)); }
  unsigned digits() const noexcept { return join(lanes::digits(low_), lanes::digits(high_)); }
  unsigned equal(unsigned char c) const noexcept {
    return join(lanes::equal(low_, c), lanes::equal(high_, c));
  }

private:
  static unsigned join(std::uint64_t low, std::uint64_t high) noexcept {
    return lanes::gather(low) | lanes::gather(high) << 8;
  }
  std::uint64_t low_;
  std::uint64_t high_;
};

#ifdef TAVRIM_WINDOW_SSE2
class sse2_window {
public:
  explicit sse2_window(const unsigned char *p) noexcept
      : v_(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) {}

  // Signed compares: bytes from 0x80 on are negative, below every range here.
  unsigned white() const noexcept {
    const __m128i space = _mm_cmpeq_epi8(v_, _mm_set1_epi8(' '));
    const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(v_, _mm_set1_epi8(0x08)),
                                          _mm_cmplt_epi8(v_, _mm_set1_epi8(0x0e)));
    return mask(_mm_or_si128(space, control));
  }
  unsigned digits() const noexcept {
    return mask(_mm_and_si128(_mm_cmpgt_epi8(v_, _mm_set1_epi8('0' - 1)),
                              _mm_cmplt_epi8(v_, _mm_set1_epi8('9' + 1))));
  }
  unsigned equal(unsigned char c) const noexcept {
    return mask(_mm_cmpeq_epi8(v_, _mm_set1_epi8(static_cast<char>(c))));
  }

private:
  static unsigned mask(__m128i v) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
  __m128i v_;
};
using byte_window = sse2_window;
#else
using byte_window = swar_window;
#endif

// The number of trailing ones of a 16-bit mask (16 when all are set).
inline unsigned run_length(unsigned bits16) noexcept {
  return static_cast<unsigned>(__builtin_ctz(~bits16));
}

// The set bits of a mask: mostly none or one here (no popcount instruction in the baseline
// instruction set).
inline unsigned count_bits(unsigned bits) noexcept {
  unsigned n = 0;
  for (; bits != 0; bits &= bits - 1)
    ++n;
  return n;
}

} // namespace tavrim
