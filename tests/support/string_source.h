// string_source.h - a string served to an input_stream in chosen chunk sizes, the layouts (the
// stream's block size and the source's chunk size) that tests drive a stream through, and what the
// stream then delivers.
//
// Given: the bytes; the most one read may serve (whole: all that is asked for); optionally how
// many bytes are served before every further read fails.
// Returns: from read, the next min(asked, chunk, left) bytes, 0 at the end of the data; once
// fail_at bytes have been served, -1 with the error EIO on every call. calls counts the reads,
// so that a test can see that the stream stops asking.
//
// Notes:
//  1. A read never serves past fail_at: the bytes before it all arrive, then the error.
//
// Example: string_source src{"A 1 2 3 4 5 6\n", 3}; input_stream f(&string_source::read, &src, 8);
//          EXPECT_EQ(drain(f), "A 1 2 3 4 5 6\n");
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "datafiles/text_stream.h"

namespace tavrim_test {

// A chunk or failure position that is never reached.
constexpr std::size_t whole = static_cast<std::size_t>(-1);

struct string_source {
  std::string data;
  std::size_t chunk = whole;
  std::size_t fail_at = whole;
  std::size_t served = 0;
  int calls = 0;

  static long read(void *context, unsigned char *buffer, std::size_t n, int *error) {
    auto *self = static_cast<string_source *>(context);
    ++self->calls;
    if (self->served >= self->fail_at) {
      *error = EIO;
      return -1;
    }
    const std::size_t take =
        std::min({n, self->chunk, self->data.size() - self->served, self->fail_at - self->served});
    std::memcpy(buffer, self->data.data() + self->served, take);
    self->served += take;
    return static_cast<long>(take);
  }
};

// How the data reaches the stream: its block size and the source's chunk size, named for a trace.
struct layout {
  const char *name;
  std::size_t block;
  std::size_t chunk;
};

// A block of 4 holds 3 new bytes a read (one byte is kept for the push-back), so boundaries fall
// after every third byte; a chunk of 1 makes every byte a boundary.
inline constexpr layout layouts[] = {
    {"block4_bytes1", 4, 1},    {"block4_bytes3", 4, 3},        {"block8_bytes3", 8, 3},
    {"block8_whole", 8, whole}, {"block512_whole", 512, whole},
};

// The byte that ends the data of a star record file.
inline const std::string ctrl_z = "\x1a";

// Every character the stream still delivers.
inline std::string drain(tavrim::input_stream &f) {
  std::string out;
  for (int c = f.get(); c != tavrim::input_stream::end; c = f.get())
    out += static_cast<char>(c);
  return out;
}

} // namespace tavrim_test
