/*
 * Turns a file, standard input, a gzip stream or a string into one pull-style stream of bytes. The
 * base class keeps a look-ahead buffer in front of the virtual read_more: sniff fills it and read
 * drains it before asking for more, so testing a format costs no data. open_bytes makes the raw
 * source; decompressed sniffs its magic and may wrap it in an inflating source that owns it.
 * spool_to_file drains a source through read, so what was sniffed is copied too.
 */
#include "prep/byte_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "prep/catalogue.h"

namespace tavrim_prep {

// Sniffed and fresh bytes come in separate calls, so a short count is not the end: after sniff(6)
// on a long stream, a read of 4096 returns 6 and the next one goes to read_more.
std::size_t byte_source::read(char *buf, std::size_t n) {
  if (ahead_at_ < ahead_.size()) {
    const std::size_t k = std::min(n, ahead_.size() - ahead_at_);
    std::memcpy(buf, ahead_.data() + ahead_at_, k);
    ahead_at_ += k;
    if (ahead_at_ == ahead_.size()) {
      ahead_.clear();
      ahead_at_ = 0;
    }
    return k;
  }
  // A request for nothing stops here, since a 0 from read_more means the end.
  return n == 0 ? 0 : read_more(buf, n);
}

// Drops the part already read, so that the result starts at the next unread byte, then tops the
// buffer up. The loop is needed because a pipe may deliver less than was asked.
std::string byte_source::sniff(std::size_t n) {
  if (ahead_at_ > 0) {
    ahead_.erase(0, ahead_at_);
    ahead_at_ = 0;
  }
  while (ahead_.size() < n) {
    char buf[512];
    // Asks for no more than is lacking: with 3 bytes held, sniff(9) requests 6.
    const std::size_t k = read_more(buf, std::min(sizeof buf, n - ahead_.size()));
    if (k == 0)
      break;
    ahead_.append(buf, k);
  }
  return ahead_.substr(0, n);
}

namespace {

class fd_source final : public byte_source {
public:
  fd_source(int fd, const std::string &path, bool own) : byte_source(path), fd_(fd), own_(own) {
    struct stat st;
    // A pipe fails the lseek and a file already partly read gives a non-zero offset; neither can
    // be read in place from its first byte, so both count as plain streams.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0)
      regular_from_start_ = true;
  }
  ~fd_source() override {
    if (own_ && fd_ >= 0)
      ::close(fd_);
  }
  int whole_regular_file() const override { return regular_from_start_ ? fd_ : -1; }
  int release_descriptor() override {
    if (whole_regular_file() < 0)
      return -1;
    // The caller gets a descriptor of its own to close: an owned one is handed over, a borrowed
    // one is duplicated. Either way the file offset stands where earlier reads left it.
    const int fd = own_ ? fd_ : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    own_ = false;
    fd_ = -1;
    return fd;
  }

private:
  std::size_t read_more(char *buf, std::size_t n) override {
    for (;;) {
      const ssize_t k = ::read(fd_, buf, n);
      if (k >= 0)
        return static_cast<std::size_t>(k);
      // A signal that interrupts the read before any byte arrives is no error: the read is tried
      // again.
      if (errno != EINTR)
        throw catalogue_error(path() + ": read error: " + std::strerror(errno));
    }
  }

  int fd_;
  bool own_;
  bool regular_from_start_ = false; // a regular file opened at its first byte
};

class memory_bytes final : public byte_source {
public:
  memory_bytes(std::string bytes, const std::string &path, std::size_t chunk)
      : byte_source(path), bytes_(std::move(bytes)), chunk_(chunk) {}

private:
  std::size_t read_more(char *buf, std::size_t n) override {
    // at_ never passes the size, so the subtraction cannot wrap, and at the end k is 0. Seven
    // bytes with chunk 3 come as 3, 3, 1, then 0.
    std::size_t k = std::min(n, bytes_.size() - at_);
    if (chunk_ > 0)
      k = std::min(k, chunk_);
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Every gzip member of the stream in turn, inflated.
class gzip_source final : public byte_source {
public:
  // The base is initialised before the members, so the path is copied out of in before in_ takes
  // it.
  explicit gzip_source(std::unique_ptr<byte_source> in)
      : byte_source(in->path()), in_(std::move(in)), input_(1 << 16) {
    // Null allocator fields make zlib use its own, and an avail_in of 0 makes the first read_more
    // fetch input.
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, 15 + 16) != Z_OK) // a gzip wrapper only
      throw catalogue_error(path() + ": gzip: cannot start zlib (out of memory)");
  }
  ~gzip_source() override { inflateEnd(&z_); }

private:
  std::size_t read_more(char *buf, std::size_t n) override {
    // avail_out is a uInt: the cap keeps the cast below exact, and a larger request just gets a
    // short read.
    if (n > 1u << 30)
      n = 1u << 30;
    // Once damage is recorded the stream stays failed: later calls throw the same message and
    // inflate is not called again.
    if (!damage_.empty())
      throw catalogue_error(damage_);
    for (;;) {
      // Refills only when zlib has used up the buffer, as its unread bytes still lie in input_.
      if (z_.avail_in == 0 && !input_end_) {
        const std::size_t k = in_->read(input_.data(), input_.size());
        if (k == 0)
          input_end_ = true;
        z_.next_in = reinterpret_cast<Bytef *>(input_.data());
        z_.avail_in = static_cast<uInt>(k);
      }
      if (z_.avail_in == 0 && input_end_ && !in_member_)
        return 0; // every member whole
      // Set before inflate runs, so that input ending inside a member is told from a clean end
      // between members.
      in_member_ = true;
      // Called even when all the input is in: zlib may still hold output, or the damage in it.
      z_.next_out = reinterpret_cast<Bytef *>(buf);
      z_.avail_out = static_cast<uInt>(n);
      const int r = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = n - z_.avail_out;
      if (r == Z_STREAM_END) {
        // The member is whole and its check holds; another may follow it.
        in_member_ = false;
        // Leaves next_in and avail_in alone, so the next member starts from the bytes still in the
        // buffer.
        inflateReset(&z_);
      } else if (r == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        // What came out before the damage is passed on first, as it would be had it come in
        // smaller reads: the table then reads the same however its bytes arrive.
        damage_ = path() + ": gzip: damaged data (" +
                  (z_.msg != nullptr ? z_.msg : "inflate failed") + ")";
        if (produced == 0)
          throw catalogue_error(damage_);
      }
      // Comes before the check for an early end, so a cut file yields what could be inflated and
      // the error follows on a later call.
      if (produced > 0)
        return produced;
      // Nothing came out, no input is left and the member is unfinished, so another turn could get
      // no further. Z_BUF_ERROR by itself only means that inflate could make no progress yet.
      if (r != Z_STREAM_END && z_.avail_in == 0 && input_end_)
        throw catalogue_error(path() + ": gzip: the compressed data ends early (a file cut "
                                       "short?)");
    }
  }

  std::unique_ptr<byte_source> in_;
  std::vector<char> input_;
  z_stream z_;
  bool in_member_ = false;
  bool input_end_ = false;
  std::string damage_; // the message of damage met after the bytes last returned
};

} // namespace

std::unique_ptr<byte_source> descriptor_source(int fd, const std::string &path, bool own) {
  return std::make_unique<fd_source>(fd, path, own);
}

std::unique_ptr<byte_source> memory_source(std::string bytes, const std::string &path,
                                           std::size_t chunk) {
  return std::make_unique<memory_bytes>(std::move(bytes), path, chunk);
}

std::unique_ptr<byte_source> open_bytes(const std::string &path) {
  // Standard input is descriptor 0; with own false it stays open when the source is destroyed.
  int fd = 0;
  bool own = false;
  if (path != "-") {
    // Opened by its plain name: no character of it means anything to a library.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw catalogue_error(path + ": cannot open: " + std::strerror(errno));
    own = true;
  }
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (own)
      ::close(fd);
    throw catalogue_error(path + ": cannot open: " + std::strerror(EISDIR));
  }
  // Until the source exists nothing else would close fd, for instance when its allocation fails.
  try {
    return descriptor_source(fd, path, own);
  } catch (...) {
    if (own)
      ::close(fd);
    throw;
  }
}

std::unique_ptr<byte_source> decompressed(std::unique_ptr<byte_source> source) {
  // Six bytes cover the longest magic below; a shorter input gives a shorter m, whose size is
  // checked before comparing.
  const std::string m = source->sniff(6);
  auto starts = [&](const char *magic, std::size_t n) {
    return m.size() >= n && std::memcmp(m.data(), magic, n) == 0;
  };
  if (starts("\x1f\x8b", 2)) {
    auto z = std::make_unique<gzip_source>(std::move(source));
    z->sniff(1); // a damaged header shows at once
    return z;
  }
  struct other {
    const char *magic;
    std::size_t size;
    const char *name, *command;
  };
  // Sizes are explicit because the xz magic ends in a NUL. Its literal is split so that the 7 is
  // not read as another hex digit of the escape.
  static const other others[] = {
      {"BZh", 3, "bzip2", "bzcat"},
      {"\xfd"
       "7zXZ\0",
       6, "xz", "xzcat"},
      {"\x28\xb5\x2f\xfd", 4, "zstd", "zstdcat"},
      {"PK\x03\x04", 4, "zip", "unzip -p"},
  };
  for (const other &o : others)
    if (starts(o.magic, o.size))
      throw catalogue_error(source->path() + ": compressed with " + o.name +
                            ", which tavrim-prep does not read: decompress it first, or give it "
                            "through a pipe: " +
                            o.command + " FILE | tavrim-prep [options] -");
  return source;
}

int spool_to_file(byte_source &source) {
  const char *base = std::getenv("TMPDIR");
  std::string name =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavrim-prep-XXXXXX";
  // Writes the unique characters over the X's, so name holds the real path afterwards.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    throw catalogue_error(source.path() + ": cannot make a temporary file for the table in " +
                          name.substr(0, name.rfind('/')) + ": " + std::strerror(errno));
  ::unlink(name.c_str());
  try {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const std::size_t n = source.read(buf.data(), buf.size());
      if (n == 0)
        break;
      std::size_t at = 0;
      // write may take part of a block: if 40000 of 65536 bytes go out, the next turn sends the
      // other 25536.
      while (at < n) {
        const ssize_t k = ::write(fd, buf.data() + at, n - at);
        if (k < 0 && errno == EINTR)
          continue;
        // A count of 0 sets no errno and would loop forever, so it is reported as a full disk.
        if (k <= 0)
          throw catalogue_error(source.path() + ": cannot hold the table in a temporary file: " +
                                std::strerror(k < 0 ? errno : ENOSPC));
        at += static_cast<std::size_t>(k);
      }
    }
    // The writes left the offset at the end, and the caller expects the first byte.
    if (::lseek(fd, 0, SEEK_SET) != 0)
      throw catalogue_error(source.path() + ": temporary file: " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

} // namespace tavrim_prep
