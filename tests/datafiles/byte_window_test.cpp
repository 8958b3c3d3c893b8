// Sixteen bytes classified at once: the portable window (and the SSE2 one where the target has
// it) against a byte-by-byte reference, every byte value at every lane, seeded windows of mixed
// bytes; the lane order of the wide loads and stores; the short route's rounding to the nearest
// integer, portable and by SSE2, on every tie and its neighbours.
#include "datafiles/byte_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "datafiles/number_text.h"

namespace {

using tavrim::swar_window;

bool white(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

struct reference_masks {
  unsigned white = 0, digits = 0, points = 0, zeros = 0, feeds = 0;
};

reference_masks reference(const unsigned char *p) {
  reference_masks m;
  for (unsigned i = 0; i < 16; ++i) {
    m.white |= unsigned{white(p[i])} << i;
    m.digits |= unsigned{digit(p[i])} << i;
    m.points |= unsigned{p[i] == '.'} << i;
    m.zeros |= unsigned{p[i] == '0'} << i;
    m.feeds |= unsigned{p[i] == '\n'} << i;
  }
  return m;
}

template <class Window> void expect_classes(const unsigned char *p, const char *which) {
  SCOPED_TRACE(which);
  const reference_masks m = reference(p);
  const Window w(p);
  EXPECT_EQ(w.white(), m.white);
  EXPECT_EQ(w.digits(), m.digits);
  EXPECT_EQ(w.equal('.'), m.points);
  EXPECT_EQ(w.equal('0'), m.zeros);
  EXPECT_EQ(w.equal('\n'), m.feeds);
}

void expect_all_windows(const unsigned char *p) {
  expect_classes<swar_window>(p, "portable");
#ifdef TAVRIM_WINDOW_SSE2
  expect_classes<tavrim::sse2_window>(p, "sse2");
#endif
}

// Each byte value in each lane, between neighbours that are in every class and in none (so that
// a carry or a borrow that crossed into the next lane would show).
TEST(ByteWindow, ClassifiesEveryByteValueInEveryLane) {
  static const unsigned char fills[] = {0x00, 0x20, 0x30, 0x7f, 0x80, 0xff, 0x0a};
  for (const unsigned char fill : fills) {
    for (unsigned lane = 0; lane < 16; ++lane) {
      for (unsigned v = 0; v < 256; ++v) {
        unsigned char bytes[16];
        for (unsigned char &b : bytes)
          b = fill;
        bytes[lane] = static_cast<unsigned char>(v);
        SCOPED_TRACE(testing::Message()
                     << "fill " << unsigned{fill} << " lane " << lane << " byte " << v);
        expect_all_windows(bytes);
      }
    }
  }
}

TEST(ByteWindow, ClassifiesSeededWindowsOfTextBytes) {
  std::mt19937 rng(20261222);
  static const unsigned char alphabet[] = {'0',  '1',  '9',  '.',  '-',  '+',  'e',  ' ',  '\t',
                                           '\n', '\r', 0x0b, 0x0c, 0x08, 0x0e, 0x1f, 0x21, '/',
                                           ':',  0x80, 0x89, 0xa0, 0xb0, 0xff, 0x00, 'N',  'I'};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  for (int i = 0; i < 20000; ++i) {
    unsigned char bytes[16];
    for (unsigned char &b : bytes)
      b = alphabet[pick(rng)];
    expect_all_windows(bytes);
  }
}

// The first byte in memory is the lowest of the word on every machine, both ways.
TEST(ByteWindow, WideLoadsAndStoresKeepTheFirstByteLowest) {
  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(tavrim::load_lanes(bytes), 0x0807060504030201u);
  unsigned char out[8] = {};
  tavrim::store_lanes(out, 0x0807060504030201u);
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_EQ(out[i], bytes[i]) << i;
}

TEST(ByteWindow, RunLengthCountsTheTrailingOnesUpToSixteen) {
  EXPECT_EQ(tavrim::run_length(0x0000u), 0u);
  EXPECT_EQ(tavrim::run_length(0x0001u), 1u);
  EXPECT_EQ(tavrim::run_length(0x00f7u), 3u);
  EXPECT_EQ(tavrim::run_length(0x7fffu), 15u);
  EXPECT_EQ(tavrim::run_length(0xffffu), 16u);
}

// Ties go to the even neighbour, everything else to the nearer one; the two ways agree.
TEST(NearestInteger, RoundsHalfEvenThePortableWayAndTheSse2Way) {
  for (std::uint32_t k = 0; k < 200000; ++k) {
    for (const double x : {k + 0.5, k + 0.25, k + 0.75, std::nextafter(k + 0.5, 0.0),
                           std::nextafter(k + 0.5, 1e9), static_cast<double>(k)}) {
      const double nearest = std::nearbyint(x);
      EXPECT_EQ(tavrim::nearest_integer_portable(x), static_cast<std::uint32_t>(nearest)) << x;
      EXPECT_EQ(tavrim::nearest_integer(x), static_cast<std::uint32_t>(nearest)) << x;
    }
  }
  // The largest tenths of the short route: 10^7 * 10 lies below 2^31.
  EXPECT_EQ(tavrim::nearest_integer_portable(99999999.5), 100000000u);
  EXPECT_EQ(tavrim::nearest_integer_portable(99999998.5), 99999998u);
}

} // namespace
