// Fuzz target for the VOTable route of the catalogue reader: the input's bytes go to the VOTable
// reader through a source in memory, read whole and read in small pieces, and every row is read.
//
// The input: byte 0 is the mode, then the VOTable's bytes.
//   mode bits 0-6  the size of the reads of the second run (b + 1 bytes at most each)
//   mode bit  7    the epoch column required (as --epoch-column does)
//
// Properties checked, on top of the sanitizers:
//   - a refusal is a catalogue_error whose message starts with the file's name and ':', with
//     nothing else thrown (no std::bad_alloc, no other exception);
//   - rows are numbered 1, 2, ... in order, a row's TDs counted against the FIELDs it has, and
//     the reader never gives a row after its last;
//   - a name is not empty when it is not missing and has no zero byte; a number read from a
//     binary stream is never a NaN (a NaN is a missing value);
//   - the bytes read whole and read in small pieces give the same rows and the same refusal
//     (where either run met a fault of the XML's syntax, both refuse: expat finds such a fault
//     in a larger block before it gives the text ahead of it); a refusal may come after fewer
//     rows when the parser met it in a larger block, never a different row.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prep/byte_source.h"
#include "prep/catalogue_parts.h"

#include "property_check.h"

namespace {

constexpr const char *fuzz_target_name = "votable_fuzz";

using namespace tavrim_prep;

const char path[] = "fuzz.vot";

struct outcome {
  std::vector<catalogue_row> rows;
  bool refused = false;
  std::string message;
};

bool same_row(const catalogue_row &a, const catalogue_row &b) {
  if (a.line != b.line || a.fields != b.fields || a.header_fields != b.header_fields ||
      a.has_epoch != b.has_epoch || a.name != b.name || a.name_missing != b.name_missing)
    return false;
  for (int i = 0; i < field_count; ++i) {
    if (a.state[i] != b.state[i])
      return false;
    if (a.state[i] == value_state::ok &&
        std::memcmp(&a.value[i], &b.value[i], sizeof a.value[i]) != 0 &&
        !(std::isnan(a.value[i]) && std::isnan(b.value[i])))
      return false;
  }
  return true;
}

bool xml_syntax(const std::string &message) {
  return message.find(": not well-formed XML: ") != std::string::npos ||
         message.find(": the XML ends before its elements close") != std::string::npos;
}

outcome run(const std::string &bytes, std::size_t chunk, const column_names &columns) {
  outcome o;
  try {
    auto reader = detail::make_votable_reader(memory_source(bytes, path, chunk), path, columns);
    catalogue_row row;
    while (reader->next(row)) {
      CHECK(row.line == o.rows.size() + 1, row.line, o.rows.size());
      CHECK(row.name_missing || (!row.name.empty() && row.name.find('\0') == std::string::npos),
            row.line, row.name.size());
      CHECK(row.fields == row.header_fields || bytes.find("TABLEDATA") != std::string::npos,
            row.fields, row.header_fields);
      o.rows.push_back(row);
      CHECK(o.rows.size() <= bytes.size(), o.rows.size(), bytes.size());
    }
    CHECK(!reader->next(row), o.rows.size(), 0);
  } catch (const catalogue_error &e) {
    o.refused = true;
    o.message = e.what();
    CHECK(o.message.compare(0, sizeof path, std::string(path) + ":") == 0, o.rows.size(), 0);
  }
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const unsigned mode = data[0];
  const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  column_names columns;
  columns.epoch_required = (mode & 0x80) != 0;
  try {
    const outcome whole = run(bytes, 0, columns);
    const outcome pieces = run(bytes, (mode & 0x7f) + 1, columns);
    CHECK(whole.refused == pieces.refused, whole.refused, pieces.refused);
    // Expat may name a syntax fault by another code or line when it meets it at a block's edge,
    // and in a larger block it may meet it before it gives the text just ahead of it, in which
    // the reader would have found a fault of its own: where either run met a syntax fault, both
    // refuse; otherwise the reader's own refusals are the same whatever the blocks.
    if (!xml_syntax(whole.message) && !xml_syntax(pieces.message))
      CHECK(whole.message == pieces.message, whole.message.size(), pieces.message.size());
    if (!whole.refused)
      CHECK(whole.rows.size() == pieces.rows.size(), whole.rows.size(), pieces.rows.size());
    const std::size_t n = std::min(whole.rows.size(), pieces.rows.size());
    for (std::size_t i = 0; i < n; ++i)
      CHECK(same_row(whole.rows[i], pieces.rows[i]), i, n);
    // A binary stream's NaN is a null, never a number.
    if (bytes.find("BINARY") != std::string::npos && bytes.find("TABLEDATA") == std::string::npos)
      for (const catalogue_row &r : whole.rows)
        for (int i = 0; i < field_count; ++i)
          CHECK(r.state[i] != value_state::ok || !std::isnan(r.value[i]), r.line, i);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "votable_fuzz: exception other than catalogue_error: %s\n", e.what());
    std::abort();
  }
  return 0;
}
