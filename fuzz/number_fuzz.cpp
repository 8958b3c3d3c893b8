// Fuzz target for tavrim-prep's number text: the double of any bytes read as a decimal, and the
// shortest text of any doubles, held to the standard library's <charconv>.
//
// The input: the whole of it is a text for read_double; each 8 bytes of it (the first in the
// lowest byte) are also the bits of a double for write_shortest and, all of them together,
// for write_spaced.
//
// Properties checked, on top of the sanitizers:
//   - read_double gives what std::from_chars gives: the value's bits (or the value left as it
//     was), the end and the error;
//   - write_shortest writes the bytes std::to_chars writes, within its room;
//   - write_spaced writes a space and the same text for each double in turn.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prep/number_text.h"

namespace {

void fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "number_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string standard_text(double x) {
  char t[64];
  return std::string(t, std::to_chars(t, t + sizeof t, x).ptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *const text = reinterpret_cast<const char *>(data);
  double want = -7.25, got = -7.25;
  const std::from_chars_result a = std::from_chars(text, text + size, want);
  const std::from_chars_result b = tavrim_prep::read_double(text, text + size, got);
  std::uint64_t wb = 0, gb = 0;
  std::memcpy(&wb, &want, sizeof wb);
  std::memcpy(&gb, &got, sizeof gb);
  if (a.ptr != b.ptr || a.ec != b.ec || wb != gb)
    fail("read_double differs from std::from_chars", std::string(text, size));

  std::vector<double> x;
  std::string spaced;
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k)
      bits = bits << 8 | data[at + static_cast<std::size_t>(k)];
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    x.push_back(d);
    char t[tavrim_prep::shortest_room];
    const std::string ours(t, tavrim_prep::write_shortest(t, d)), theirs = standard_text(d);
    if (ours != theirs)
      fail("write_shortest differs from std::to_chars", ours + " against " + theirs);
    spaced += ' ' + theirs;
  }
  std::vector<char> room(x.size() * (tavrim_prep::shortest_room + 1) + 1);
  char *const end = tavrim_prep::write_spaced(room.data(), x.data(), x.size());
  if (std::string(room.data(), end) != spaced)
    fail("write_spaced differs from the texts one by one", spaced);
  return 0;
}
