// Fuzz target for the star record reader: arbitrary bytes go through the real input_stream, served
// by a source in fuzzer-chosen chunk sizes, and read_star_record is called the way the run does
// it, until the stream reports the end of the data or an error.
//
// The input: byte 0 is the mode, then the chunk sizes, then the data.
//   mode bits 0-2  the stream's block (run_block, 2, 3, 4, 7, 16, 512, 513)
//   mode bit  3    the source fails with EIO where the data ends, instead of reporting the end
//   mode bits 4-7  how many chunk-size bytes follow (0: every read gets all it asks for); the
//                  source cycles through them, a byte b serving at most b + 1 bytes per read
//
// Properties checked, on top of the sanitizers:
//   - the characters that the stream holds are the data with carriage returns dropped, cut at
//     the first Ctrl-Z, and the line count is the line feeds before the next character;
//   - a call consumes at least one character, unless it finds the data at its end (end_of_input,
//     with eof or error set); the number of calls is bounded by the length of the data;
//   - a name is the whole run of non-white-space bytes, stored up to name_capacity bytes and
//     zero-terminated, with name_cut set exactly when the run is longer;
//   - the fields reported stored are exactly the fields changed (sentinels elsewhere);
//   - a call stopped by a field that is not a number leaves the failed character next (eof
//     clear), or has met the end while scanning ("+" as the last byte); a call cut short
//     otherwise has met the end (eof or error); a complete call leaves the next character not
//     white space, or the end with eof set;
//   - eof and error never both; once eof is set it stays set, and further calls read nothing;
//   - the data without its mode byte, read in one block (common fields from their window) and in
//     blocks of one byte (every field by the scanner, across a block end at every byte), gives the
//     same outcomes, fields and lines call after call.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "kinematics/star.h"

#include "property_check.h"

namespace {

constexpr const char *fuzz_target_name = "reader_fuzz";

// A block of 512 characters among the drawn ones.
constexpr std::size_t test_block = 512;

using namespace tavrim;

struct chunked_source {
  const unsigned char *data;
  std::size_t size;
  std::size_t served = 0;
  const unsigned char *chunks;
  std::size_t chunk_count;
  std::size_t next_chunk = 0;
  bool fail_at_end;
  // Characters of the translated text that the stream has been given.
  std::size_t text_delivered = 0;
  bool ctrl_z_seen = false;
};

long serve(void *context, unsigned char *buffer, std::size_t n, int *error) {
  auto *s = static_cast<chunked_source *>(context);
  CHECK(!s->ctrl_z_seen, s->served, 0); // nothing is read after the first Ctrl-Z
  CHECK(n > 0, n, 0);
  if (s->served == s->size) {
    if (s->fail_at_end) {
      *error = EIO;
      return -1;
    }
    return 0;
  }
  std::size_t take = s->size - s->served;
  if (take > n)
    take = n;
  if (s->chunk_count > 0) {
    const std::size_t limit = std::size_t{s->chunks[s->next_chunk]} + 1;
    s->next_chunk = (s->next_chunk + 1) % s->chunk_count;
    if (take > limit)
      take = limit;
  }
  std::memcpy(buffer, s->data + s->served, take);
  for (std::size_t i = 0; i < take && !s->ctrl_z_seen; ++i) {
    if (buffer[i] == 0x1a)
      s->ctrl_z_seen = true;
    else if (buffer[i] != '\r')
      ++s->text_delivered;
  }
  s->served += take;
  return static_cast<long>(take);
}

constexpr std::uint32_t sentinel_bits = 0x7fd0beefu; // a NaN payload the reader never makes
constexpr std::size_t sentinel_length = ~std::size_t{0};

void fill_sentinels(star_record &s) {
  std::memset(s.namestar, 0xa5, sizeof s.namestar);
  s.name_length = sentinel_length;
  float *const numbers[6] = {&s.alpha, &s.delta, &s.par, &s.miua, &s.miud, &s.vel};
  for (float *p : numbers)
    std::memcpy(p, &sentinel_bits, sizeof sentinel_bits);
}

bool number_is_sentinel(const float *p) {
  std::uint32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return bits == sentinel_bits;
}

bool white(unsigned char c) { return is_white(c); }

// The whole data at once, as the run's file source gives it.
struct plain_source {
  const unsigned char *data;
  std::size_t size;
  std::size_t served = 0;
};

long serve_plain(void *context, unsigned char *buffer, std::size_t n, int *) {
  auto *s = static_cast<plain_source *>(context);
  const std::size_t take = s->size - s->served < n ? s->size - s->served : n;
  std::memcpy(buffer, s->data + s->served, take);
  s->served += take;
  return static_cast<long>(take);
}

// The window route and the scanner read the same bytes alike: the data read in one block (every
// common field whole in its 16-byte window read from the window's classes) and in blocks of one
// new byte (where the window route always meets the end of the held text and leaves every field
// to the scanner, which takes the next block at every byte) give the same outcomes, fields and
// stream states, call after call.
void check_routes_agree(const unsigned char *data, std::size_t size) {
  plain_source whole_source{data, size};
  plain_source byte_source{data, size};
  input_stream in_windows(serve_plain, &whole_source, size + 2);
  input_stream by_scanner(serve_plain, &byte_source, 2);
  for (std::size_t call = 0; call <= size + 1; ++call) {
    star_record a, b;
    fill_sentinels(a);
    fill_sentinels(b);
    const read_outcome ra = read_star_record(in_windows, a);
    const read_outcome rb = read_star_record(by_scanner, b);
    CHECK(ra.fields == rb.fields, ra.fields, rb.fields);
    CHECK(ra.not_a_number == rb.not_a_number, call, 0);
    CHECK(ra.name_cut == rb.name_cut, call, 0);
    CHECK(ra.line == rb.line, ra.line, rb.line);
    CHECK(ra.stop_line == rb.stop_line, ra.stop_line, rb.stop_line);
    CHECK(in_windows.line == by_scanner.line, in_windows.line, by_scanner.line);
    CHECK(in_windows.eof() == by_scanner.eof(), call, 0);
    CHECK(a.name_length == b.name_length, a.name_length, b.name_length);
    CHECK(std::memcmp(a.namestar, b.namestar, sizeof a.namestar) == 0, call, 0);
    const float *const fa[6] = {&a.alpha, &a.delta, &a.par, &a.miua, &a.miud, &a.vel};
    const float *const fb[6] = {&b.alpha, &b.delta, &b.par, &b.miua, &b.miud, &b.vel};
    for (int i = 0; i < 6; ++i)
      CHECK(std::memcmp(fa[i], fb[i], sizeof(float)) == 0, call, i);
    if (ra.fields == end_of_input || in_windows.eof())
      return;
  }
  CHECK(false, size, 0); // every call takes at least one character
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  check_routes_agree(data + 1, size - 1);
  // 2 is the smallest block: one byte is kept for the character that may be pushed back.
  static const std::size_t blocks[8] = {run_block, 2, 3, 4, 7, 16, test_block, test_block + 1};
  const unsigned mode = data[0];
  const std::size_t block = blocks[mode & 7u];
  const bool fail_at_end = (mode & 8u) != 0;
  std::size_t chunk_count = mode >> 4;
  if (chunk_count > size - 1)
    chunk_count = size - 1;
  chunked_source source{
      data + 1 + chunk_count, size - 1 - chunk_count, 0, data + 1, chunk_count, 0, fail_at_end};

  // The text the scanner must see.
  std::string text;
  for (std::size_t i = 0; i < source.size; ++i) {
    const unsigned char c = source.data[i];
    if (c == 0x1a)
      break;
    if (c != '\r')
      text += static_cast<char>(c);
  }
  // Without a Ctrl-Z the reading goes on until the source is asked past its end.
  const bool ends_in_error = fail_at_end && std::memchr(source.data, 0x1a, source.size) == nullptr;

  input_stream f(serve, &source, block);
  star_record s;
  const auto position = [&] {
    const tavrim::held_text t = f.held();
    const std::size_t held = static_cast<std::size_t>(t.lim - t.pos);
    CHECK(held <= source.text_delivered, held, source.text_delivered);
    const std::size_t p = source.text_delivered - held;
    CHECK(std::memcmp(t.pos, text.data() + p, held) == 0, p, held);
    return p;
  };
  const auto line_at = [&](std::size_t p) {
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < p; ++i)
      line += text[i] == '\n';
    return line;
  };

  std::size_t calls = 0;
  std::size_t at = 0;
  while (!f.eof() && !f.error()) {
    ++calls;
    CHECK(calls <= text.size() + 1, calls, text.size());
    fill_sentinels(s);
    const read_outcome r = read_star_record(f, s);
    const std::size_t now = position();
    CHECK(!(f.eof() && f.error()), now, 0);

    // Where the name begins and how long its run is.
    std::size_t name_at = at;
    while (name_at < text.size() && white(static_cast<unsigned char>(text[name_at])))
      ++name_at;
    std::size_t run = 0;
    while (name_at + run < text.size() && !white(static_cast<unsigned char>(text[name_at + run])))
      ++run;

    if (now == at) {
      CHECK(r.fields == end_of_input, r.fields, at);
      CHECK(f.eof() || f.error(), at, 0);
    } else {
      CHECK(now > at, now, at);
    }

    if (r.fields == end_of_input) {
      CHECK(name_at == text.size(), name_at, text.size());
      CHECK(f.eof() || f.error(), now, 0);
      CHECK(s.name_length == sentinel_length, s.name_length, 0);
      at = now;
      continue;
    }
    CHECK(r.fields >= 1 && r.fields <= record_fields, r.fields, 0);
    CHECK(run >= 1, run, name_at);
    // The name: the whole run, stored up to capacity.
    const std::size_t kept = run < name_capacity ? run : name_capacity;
    CHECK(s.name_length == kept, s.name_length, kept);
    CHECK(s.name_length <= name_capacity, s.name_length, name_capacity);
    CHECK(s.namestar[s.name_length] == '\0', s.name_length, 0);
    CHECK(std::memcmp(s.namestar, text.data() + name_at, kept) == 0, name_at, kept);
    CHECK(r.name_cut == (run > name_capacity), run, r.name_cut);
    CHECK(r.line == line_at(name_at), r.line, name_at);
    CHECK(now >= name_at + run, now, name_at + run);

    // Fields stored are fields changed.
    const float *const numbers[6] = {&s.alpha, &s.delta, &s.par, &s.miua, &s.miud, &s.vel};
    for (int i = 0; i < 6; ++i) {
      const bool stored = i + 2 <= r.fields;
      CHECK(number_is_sentinel(numbers[i]) != stored, i, r.fields);
    }

    // How the call stopped.
    if (r.fields < record_fields) {
      if (r.not_a_number) {
        // The character at which the scan failed is next (it may be white space: "+IN\n"),
        // unless the failing character was the end itself ("+" as the last byte), where the
        // data ends or the source fails.
        if (f.eof() || f.error())
          CHECK(now == text.size(), now, text.size());
        else
          CHECK(now < text.size(), now, text.size());
        CHECK(r.stop_line == line_at(now), r.stop_line, now);
      } else {
        CHECK(f.eof() || f.error(), now, 0);
      }
    } else {
      CHECK(!r.not_a_number, r.fields, 0);
      if (f.eof())
        CHECK(now == text.size(), now, text.size());
      else if (!f.error())
        CHECK(now < text.size() && !white(static_cast<unsigned char>(text[now])), now, text.size());
    }
    at = now;
  }

  // The end: an error only where the source was asked past its end and fails there.
  CHECK(at == text.size(), at, text.size());
  if (f.error()) {
    CHECK(ends_in_error, at, text.size());
    CHECK(f.error_code() == EIO, f.error_code(), 0);
  } else {
    CHECK(!ends_in_error, at, text.size());
    // eof stays set: further calls find the end at once and take nothing.
    for (int i = 0; i < 2; ++i) {
      fill_sentinels(s);
      const read_outcome r = read_star_record(f, s);
      CHECK(r.fields == end_of_input, r.fields, i);
      CHECK(f.eof(), i, 0);
      CHECK(position() == at, at, 0);
      CHECK(s.name_length == sentinel_length, i, 0);
    }
  }
  return 0;
}
