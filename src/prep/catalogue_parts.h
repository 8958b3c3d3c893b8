// catalogue_parts.h - the pieces of the catalogue reader that its files share; not for callers.
//
// make_csv_reader: the reader of a CSV table from a source of its bytes.
// make_fits_reader: the reader of a FITS table held in fd, a seekable regular file of the table's
// uncompressed bytes, which it takes over; path names the file in messages.
// is_null_text: whether [b, e) is "null" in any case. with_line: "PATH:LINE: text".
#pragma once

#include <memory>
#include <string>

#include "prep/byte_source.h"
#include "prep/catalogue.h"

namespace tavrim_prep::detail {

bool is_null_text(const char *b, const char *e);
std::string with_line(const std::string &path, std::uint64_t line, const std::string &text);

std::unique_ptr<catalogue_reader> make_csv_reader(std::unique_ptr<byte_source> bytes,
                                                  const std::string &path,
                                                  const column_names &columns);
std::unique_ptr<catalogue_reader> make_fits_reader(int fd, const std::string &path,
                                                   const column_names &columns);

} // namespace tavrim_prep::detail
