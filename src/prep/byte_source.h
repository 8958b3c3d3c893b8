// byte_source.h - the bytes of a catalogue, whatever delivers them: a file, a pipe, standard
// input, or any of these compressed with gzip.
//
// byte_source::read: up to n bytes into buf; 0 only at the end. Throws catalogue_error ("PATH:
// text") for a read error or a damaged compressed stream.
// open_bytes: the named file, or standard input for "-"; throws catalogue_error for a file that
// cannot be opened or is a directory.
// decompressed: given a source, the source of its uncompressed bytes: a gzip stream (by its
// magic bytes, never by the name) is inflated; bzip2, xz, zstd and zip are refused with what to
// do; anything else is itself. sniff() then shows the first uncompressed bytes.
// spool_to_file: the rest of a source in an unlinked temporary file ($TMPDIR, else /tmp),
// positioned at its start; returns its descriptor.
//
// Notes:
//  1. Nothing is read twice and nothing is lost: sniff(n) reads ahead as far as it must (more
//     than one read of a pipe if need be) and keeps those bytes for the reads that follow.
//  2. gzip: every member of a concatenated file in turn; a stream that ends inside a member, or
//     whose data or check is damaged, is an error that names the file.
//  3. Memory stays flat: a pipe is read as it comes, a spooled one goes to disk in blocks.
//
// Example: auto b = decompressed(open_bytes("gaia.csv.gz")); char c[4096]; b->read(c, 4096);
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tavrim_prep {

class byte_source {
public:
  explicit byte_source(std::string path) : path_(std::move(path)) {}
  virtual ~byte_source() = default;
  byte_source(const byte_source &) = delete;
  byte_source &operator=(const byte_source &) = delete;

  std::size_t read(char *buf, std::size_t n);
  // The next bytes, at most n of them (fewer only at the end), left to be read again.
  std::string sniff(std::size_t n);
  const std::string &path() const { return path_; }
  // The descriptor of a regular file that the source reads from its first byte, or -1: a FITS
  // table is read there in place (from its start, after a sniff()).
  virtual int whole_regular_file() const { return -1; }
  // Gives up the descriptor of whole_regular_file() to the caller (the source no longer closes it).
  virtual int release_descriptor() { return -1; }

protected:
  virtual std::size_t read_more(char *buf, std::size_t n) = 0;

private:
  std::string path_;
  std::string ahead_; // sniffed and not yet read
  std::size_t ahead_at_ = 0;
};

std::unique_ptr<byte_source> open_bytes(const std::string &path);
// A source over a descriptor that it owns (closes) when own is set; path names it in messages.
std::unique_ptr<byte_source> descriptor_source(int fd, const std::string &path, bool own);
// A source over bytes in memory; with chunk > 0 each read gives at most chunk bytes.
std::unique_ptr<byte_source> memory_source(std::string bytes, const std::string &path,
                                           std::size_t chunk = 0);
std::unique_ptr<byte_source> decompressed(std::unique_ptr<byte_source> source);
int spool_to_file(byte_source &source);

} // namespace tavrim_prep
