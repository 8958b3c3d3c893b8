#include "datafiles/text_stream.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif

namespace tavrim {
namespace {

// An output stream inside its sink or resetting its block; a signal's action waiting for it.
volatile std::sig_atomic_t busy_depth = 0;
volatile std::sig_atomic_t deferred_signal = 0;
volatile std::sig_atomic_t writes_yield = 0;
void (*volatile deferred_action)(int) = nullptr;

struct busy_section {
  busy_section() noexcept { busy_depth = busy_depth + 1; }
  ~busy_section() {
    busy_depth = busy_depth - 1;
    if (busy_depth == 0 && deferred_signal != 0) {
      const int signal_number = deferred_signal;
      deferred_signal = 0;
      deferred_action(signal_number);
    }
  }
  busy_section(const busy_section &) = delete;
  busy_section &operator=(const busy_section &) = delete;
};

#if defined(_WIN32)
// A failed write's system error as the code every other system gives: a pipe whose reader has
// gone is EPIPE (the C runtime would say EINVAL), a write that a stop cancelled EINTR.
int write_error(DWORD error) noexcept {
  switch (error) {
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
  case ERROR_PIPE_NOT_CONNECTED: // wine's word for it
    return EPIPE;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_FILE_TOO_LARGE:
    return EFBIG;
  case ERROR_OPERATION_ABORTED:
    return EINTR;
  case ERROR_INVALID_HANDLE:
  case ERROR_ACCESS_DENIED:
    return EBADF;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  default:
    return EIO;
  }
}

// Straight to the descriptor's handle, past the C runtime, whose write takes a lock on the
// descriptor: a stop that runs on the console's thread while the run's thread is suspended
// holding it would wait for ever. Every descriptor of a run is in binary mode, where the runtime
// passes the bytes on as they are.
long write_some(int fd, const unsigned char *p, std::size_t n, int *error) noexcept {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    *error = EBADF;
    return -1;
  }
  DWORD put = 0;
  const auto count = static_cast<DWORD>(n < (std::size_t{1} << 30) ? n : (std::size_t{1} << 30));
  if (!WriteFile(h, p, count, &put, nullptr)) {
    *error = write_error(GetLastError());
    return -1;
  }
  return static_cast<long>(put);
}

// The C runtime's read and write take an unsigned count: at most 1 GiB a call.
unsigned io_count(std::size_t n) noexcept {
  return static_cast<unsigned>(n < (std::size_t{1} << 30) ? n : (std::size_t{1} << 30));
}
#else
std::size_t io_count(std::size_t n) noexcept { return n; }
#endif

} // namespace

bool stream_busy() noexcept { return busy_depth != 0; }

void defer_signal(int signal_number, void (*action)(int)) noexcept {
  deferred_action = action;
  deferred_signal = signal_number;
}

void set_writes_yield(bool yield) noexcept { writes_yield = yield ? 1 : 0; }

long fd_read(void *context, unsigned char *buffer, std::size_t n, int *error) {
  const int fd = *static_cast<int *>(context);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, io_count(n));
    if (got >= 0)
      return static_cast<long>(got);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

int write_descriptor(int fd, const void *data, std::size_t n, int *error) noexcept {
  const auto *p = static_cast<const unsigned char *>(data);
  while (n > 0) {
#if defined(_WIN32)
    // Windows interrupts no write: a stop cancels it (EINTR), which ends it.
    const long put = write_some(fd, p, n, error);
    if (put < 0)
      return -1;
#else
    const ssize_t put = ::write(fd, p, io_count(n));
    if (put < 0) {
      // An interruption while writes yield ends the write: the sink may never drain.
      if (errno == EINTR && writes_yield == 0)
        continue;
      // A descriptor left non-blocking by whoever started the run (its file description is
      // theirs): a full pipe is no error, the write waits until it takes more, as it would
      // otherwise. A signal interrupts the wait as it would the write.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && writes_yield == 0) {
        struct pollfd room = {fd, POLLOUT, 0};
        if (::poll(&room, 1, -1) >= 0 || errno == EINTR)
          continue;
      }
      *error = errno;
      return -1;
    }
#endif
    if (put == 0) {
      *error = EIO;
      return -1;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
    // A write cut short by a signal: the rest would wait on the same sink.
    if (n > 0 && writes_yield != 0) {
      *error = EINTR;
      return -1;
    }
  }
  return 0;
}

int fd_write(void *context, const unsigned char *data, std::size_t n, int *error) {
  return write_descriptor(*static_cast<int *>(context), data, n, error);
}

input_stream::input_stream(read_function source, void *context, std::size_t block)
    : read_(source), context_(context), block_(block),
      buffer_(static_cast<unsigned char *>(std::calloc(block + held_text::read_ahead, 1))) {
  pos_ = lim_ = buffer_.get();
  if (buffer_ == nullptr) {
    // No data and an error: every request finds the end, eof() stays clear.
    ended_ = true;
    error_ = true;
    error_code_ = ENOMEM;
  }
}

bool input_stream::refill() {
  // The scanner may push back the character it took last, so the first byte of a new block
  // always lands at buffer[1] and the last one of the old block is kept at buffer[0].
  while (!ended_) {
    unsigned char *const base = buffer_.get();
    if (pos_ > base) {
      base[0] = pos_[-1];
    }
    unsigned char *const start = base + 1;
    int code = 0;
    const long got = read_(context_, start, block_ - 1, &code);
    if (got < 0) {
      error_ = true;
      error_code_ = code;
      ended_ = true;
      break;
    }
    if (got == 0) {
      ended_ = true;
      break;
    }
    std::size_t n = static_cast<std::size_t>(got);
    // The first Ctrl-Z ends the data.
    if (const void *z = std::memchr(start, 0x1a, n)) {
      n = static_cast<std::size_t>(static_cast<const unsigned char *>(z) - start);
      ended_ = true;
    }
    // Carriage returns are dropped wherever they stand.
    unsigned char *cr = static_cast<unsigned char *>(std::memchr(start, '\r', n));
    if (cr != nullptr) {
      unsigned char *to = cr;
      for (const unsigned char *from = cr; from < start + n; ++from) {
        if (*from != '\r')
          *to++ = *from;
      }
      n = static_cast<std::size_t>(to - start);
    }
    pos_ = start;
    lim_ = start + n;
    if (n > 0) {
      eof_ = false;
      return true;
    }
  }
  pos_ = lim_;
  if (!error_)
    eof_ = true;
  return false;
}

int input_stream::underflow() {
  if (refill())
    return *pos_++;
  return end;
}

output_stream::output_stream(write_function sink, void *context, std::size_t block, bool unbuffered)
    : write_(sink), context_(context), block_(block), unbuffered_(unbuffered),
      buffer_(static_cast<unsigned char *>(std::malloc(2 * block))) {
  if (buffer_ == nullptr) {
    failed_ = true; // refuses everything
    error_code_ = ENOMEM;
  }
}

bool output_stream::emit(const unsigned char *data, std::size_t n) {
  if (failed_)
    return false;
  if (n == 0)
    return true;
  int code = 0;
  if (write_(context_, data, n, &code) != 0) {
    failed_ = true;
    error_code_ = code;
    attempt_ = data;
    attempt_bytes_ = n;
    return false;
  }
  return true;
}

void output_stream::count_sent(const unsigned char *data, std::size_t n,
                               std::size_t line_feeds) noexcept {
  if (line_feeds > 0) {
    std::size_t last = n;
    while (data[last - 1] != '\n')
      --last;
    line_end_ = sent_ + last;
    lines_ += line_feeds;
  }
  sent_ += n;
}

output_stream::line_count output_stream::whole_lines_within(std::uint64_t reached) const noexcept {
  line_count kept{line_end_, lines_};
  if (attempt_ == nullptr || reached <= sent_)
    return kept;
  std::uint64_t taken = reached - sent_;
  if (taken > attempt_bytes_)
    taken = attempt_bytes_;
  for (std::size_t i = 0; i < taken; ++i) {
    if (attempt_[i] == '\n') {
      kept.bytes = sent_ + i + 1;
      ++kept.lines;
    }
  }
  return kept;
}

bool output_stream::write_block() {
  const busy_section busy;
  const bool ok = emit(buffer_.get(), bytes_);
  if (ok)
    count_sent(buffer_.get(), bytes_, bytes_ - (chars_ - phase_)); // a line feed adds a byte
  bytes_ = 0;
  chars_ = 0;
  phase_ = 0;
  return ok;
}

void output_stream::sent_elsewhere(std::uint64_t bytes, std::uint64_t lines) noexcept {
  sent_ = bytes;
  line_end_ = bytes;
  lines_ = lines;
  bytes_ = 0;
  // Characters: the bytes without the carriage return of each line feed.
  phase_ = static_cast<std::size_t>((bytes - lines) % block_);
  chars_ = phase_;
}

void output_stream::refuse(int code) noexcept {
  failed_ = true;
  error_code_ = code;
}

bool output_stream::write(const char *text, std::size_t n) {
  if (failed_)
    return false;
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *const stop = in + n;
  unsigned char *const base = buffer_.get();
  while (in < stop) {
    if (chars_ == block_ && !write_block())
      return false;
    // Copy as much as fits in this block, expanding line feeds.
    std::size_t room = block_ - chars_;
    std::size_t take = static_cast<std::size_t>(stop - in);
    if (take > room)
      take = room;
    unsigned char *out = base + bytes_;
    const unsigned char *const chunk_end = in + take;
    const unsigned char *from = in;
    while (from < chunk_end) {
      const void *lf = std::memchr(from, '\n', static_cast<std::size_t>(chunk_end - from));
      const unsigned char *const upto =
          lf != nullptr ? static_cast<const unsigned char *>(lf) : chunk_end;
      const auto plain = static_cast<std::size_t>(upto - from);
      std::memcpy(out, from, plain);
      out += plain;
      from = upto;
      if (lf != nullptr) {
        *out++ = '\r';
        *out++ = '\n';
        ++from;
      }
    }
    in += take;
    // A signal handler that writes the buffer out finds the text placed before bytes_ grows.
    std::atomic_signal_fence(std::memory_order_release);
    chars_ += take;
    bytes_ = static_cast<std::size_t>(out - base);
  }
  if (unbuffered_)
    return write_block();
  return true;
}

bool output_stream::flush() { return write_block(); }

bool output_stream::flush_lines() {
  if (failed_)
    return false;
  const busy_section busy;
  unsigned char *const base = buffer_.get();
  std::size_t upto = bytes_;
  while (upto > 0 && base[upto - 1] != '\n')
    --upto;
  if (upto == 0)
    return true;
  const bool ok = emit(base, upto);
  if (!ok)
    return false; // the buffer stays as it was: the failed write may be looked at
  std::size_t line_feeds = 0;
  for (const unsigned char *p = base; p < base + upto; ++p)
    line_feeds += *p == '\n';
  count_sent(base, upto, line_feeds);
  // Keep the unfinished line at the front of the buffer.
  // It holds no line feed, so no carriage return was added to it: bytes and characters agree.
  const std::size_t rest = bytes_ - upto;
  std::memmove(base, base + upto, rest);
  bytes_ = rest;
  chars_ = rest;
  phase_ = 0;
  return ok;
}

} // namespace tavrim
