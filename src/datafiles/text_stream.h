// text_stream.h - the buffered text streams of a run: the star record file in, the velocity
// table file and the console out.
//
// input_stream: given a read function (a file descriptor or a test's source), delivers the
// bytes of the data one at a time, with the text rules of the star record file:
//   - every carriage return (0x0D) is dropped wherever it stands;
//   - the first Ctrl-Z (0x1A) ends the data; neither it nor anything after it is read;
//   - one character can be pushed back;
//   - eof() is clear at opening and becomes set only when a character is requested and the data
//     has none left; taking the last character does not set it. It is cleared again when a
//     block of data is obtained or a character is pushed back;
//   - error() is set when the source fails; every later request then finds no data, while
//     eof() stays clear.
// output_stream: given a write function, collects text in a buffer of block characters (counted
// before line feeds are expanded) and writes each line feed as carriage return + line feed; it
// alone knows that rule and counts characters and bytes, for write() and for the text that
// writers lay out in place (place() and commit()):
//   - buffered: when a character comes while the buffer holds block characters, those are
//     written first, so the sink receives whole blocks, then the rest at flush();
//   - unbuffered (a terminal): every write() call reaches the sink before it returns;
//   - a failed write sets failed() and error_code(); the stream refuses everything after the
//     text that it still holds, and the driver reports it;
//   - it counts what reached the sink: all bytes, the line feeds, and the bytes up to the last
//     line feed, so that a file can be cut back to its last whole line after a failed write.
//
// Notes:
//  1. The buffers are allocated once, at construction; nothing allocates per character or line.
//     Construction never throws: a stream whose buffer could not be had is not ready() and
//     behaves as a failed one (ENOMEM): an input stream with a read error, an output stream
//     that refuses everything. Nothing else is needed to report it, not even the memory that
//     throwing an exception takes (the buffers come from malloc).
//  2. flush() and flush_lines() only call the write function: safe in a signal handler when
//     the write function is (the file descriptor one is), and when no stream is busy (below).
//  3. Line numbers: the input stream counts line feeds taken, for messages about a record.
//  4. A signal handler that writes the streams out first asks stream_busy(): while a stream is
//     in its sink or resetting its block, the handler hands its action to defer_signal(), which
//     the stream runs as soon as it is done. While writes yield (set_writes_yield), a write
//     that a signal interrupts, or cuts short, gives up with EINTR, so that a sink that does
//     not drain holds nothing back: the stop sets it while its action waits for a stream and
//     once its time is up, and interrupts blocked writes with a timer.
//
// Example: int fd = 0; input_stream f(fd_read, &fd); int c = f.get();
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tavrim {

// The block a run uses for files and redirected output. Blocks show nowhere in what a run
// leaves (a fault stop writes out every whole line first).
inline constexpr std::size_t run_block = 65536;

// The streams' buffers come from malloc: its failure is a null pointer, where even the nothrow
// operator new needs the memory of an exception.
struct free_buffer {
  void operator()(unsigned char *p) const noexcept { std::free(p); }
};

// A source: fills up to n bytes, returns how many (0 at the end of the data) or -1 with an
// errno-style code in *error.
using read_function = long (*)(void *context, unsigned char *buffer, std::size_t n, int *error);
// A sink: writes all n bytes or fails; returns 0, or -1 with an errno-style code in *error.
using write_function = int (*)(void *context, const unsigned char *data, std::size_t n, int *error);

// The file-descriptor source and sink; context points to an int holding the descriptor.
long fd_read(void *context, unsigned char *buffer, std::size_t n, int *error);
int fd_write(void *context, const unsigned char *data, std::size_t n, int *error);
// The one loop that writes to a descriptor, for the streams and for every message: all n bytes,
// on through partial writes, interruptions and a non-blocking descriptor's EAGAIN (poll() waits
// for room), unless writes yield: then EINTR; 0, or -1 with an errno-style code in *error. Only
// calls write() and poll() (on Windows WriteFile, past the C runtime's lock on the descriptor):
// safe in a signal handler.
int write_descriptor(int fd, const void *data, std::size_t n, int *error) noexcept;

// Whether an output stream is inside its sink or resetting its block just now.
bool stream_busy() noexcept;
// From a signal handler that found stream_busy(): the stream calls action(signal_number) as
// soon as it is no longer busy.
void defer_signal(int signal_number, void (*action)(int)) noexcept;
// Whether a write that a signal interrupts or cuts short gives up (EINTR) instead of going on.
void set_writes_yield(bool yield) noexcept;

// The characters [pos, lim) are the next ones of the data, already translated. The read_ahead
// bytes from lim on can always be read (as 16-byte loads do), but are no data: what a scanner
// makes of them it must throw away.
struct held_text {
  static constexpr std::size_t read_ahead = 32;
  const unsigned char *pos;
  const unsigned char *lim;
};

class input_stream {
public:
  static constexpr int end = -1;

  input_stream(read_function source, void *context, std::size_t block = run_block);

  // The next character of the data, or end.
  int get() {
    if (pos_ < lim_)
      return *pos_++;
    return underflow();
  }
  // Pushes back the character that get() returned last (never end).
  void unget() {
    --pos_;
    eof_ = false;
  }
  bool ready() const { return buffer_ != nullptr; }
  bool eof() const { return eof_; }
  bool error() const { return error_; }
  int error_code() const { return error_code_; }

  // The scanners' view of the buffer: the characters that the stream holds and has not yet
  // delivered (held_text). A scanner reads them in place and hands back, through take_to, where
  // it stopped. refill() obtains the next block when every held character has been taken and
  // returns false (setting eof or error) when there is none.
  held_text held() const { return {pos_, lim_}; }
  // Takes the held characters before p (p lies in [held().pos, held().lim]).
  void take_to(const unsigned char *p) { pos_ = p; }
  bool refill();

  // The line (from 1) of the next character, kept by the scanner as it takes line feeds.
  std::uint64_t line = 1;

private:
  int underflow();

  const unsigned char *pos_ = nullptr;
  const unsigned char *lim_ = nullptr;
  read_function read_;
  void *context_;
  std::size_t block_;
  std::unique_ptr<unsigned char[], free_buffer> buffer_;
  bool eof_ = false;
  bool error_ = false;
  bool ended_ = false; // Ctrl-Z or the end of the source was met: nothing more is read
  int error_code_ = 0;
};

class output_stream {
public:
  output_stream(write_function sink, void *context, std::size_t block = run_block,
                bool unbuffered = false);
  ~output_stream() = default;
  output_stream(const output_stream &) = delete;
  output_stream &operator=(const output_stream &) = delete;

  // Appends n characters of text; returns false when the stream refused any of them.
  bool write(const char *text, std::size_t n);
  bool put(char c) { return write(&c, 1); }

  // Text laid out straight in the buffer, for writers that know where their line feeds are. A
  // writer puts its characters from at() and moves on by advance(n); a line feed it hands by
  // line_feed(), which puts the stream's line end there and counts it. commit() appends the
  // piece: the same bytes and the same blocks as write() of the text with '\n'.
  class placed_text {
  public:
    char *at() const noexcept { return reinterpret_cast<char *>(end_); }
    void advance(std::size_t n) noexcept { end_ += n; }
    void line_feed() noexcept {
      end_[0] = '\r';
      end_[1] = '\n';
      end_ += 2;
      ++line_feeds_;
    }
    explicit operator bool() const noexcept { return start_ != nullptr; }

  private:
    friend class output_stream;
    explicit placed_text(unsigned char *start) noexcept : start_(start), end_(start) {}
    unsigned char *start_;
    unsigned char *end_;
    std::size_t line_feeds_ = 0;
  };
  // Room for a piece of up to n characters, each line feed counted as one, when it fits in the
  // current block of a buffered stream that has not failed; else none (then write()).
  placed_text place(std::size_t n) noexcept {
    if (failed_ || unbuffered_ || block_ - chars_ < n)
      return placed_text(nullptr);
    return placed_text(buffer_.get() + bytes_);
  }
  void commit(const placed_text &t) noexcept {
    const auto bytes = static_cast<std::size_t>(t.end_ - t.start_);
    // A signal handler that writes the buffer out finds the text placed before bytes_ grows.
    std::atomic_signal_fence(std::memory_order_release);
    chars_ += bytes - t.line_feeds_;
    // Two counts, two stores: one wide store of both would not be forwarded to the narrow
    // loads of the next piece's place().
    std::atomic_signal_fence(std::memory_order_release);
    bytes_ += bytes;
  }

  // Writes out everything the buffer holds.
  bool flush();
  // Writes out the buffer up to and including its last line feed; the rest stays.
  bool flush_lines();

  // Lines that reached the sink past this stream, which had written and held nothing (the
  // table's lines written by the run's threads themselves): bytes in lines whole lines from
  // the sink's start, each line feed as CR LF. The stream counts them as its own and goes on
  // with its blocks where they would have been had it written them (every block characters
  // from the sink's start). Safe in a signal handler.
  void sent_elsewhere(std::uint64_t bytes, std::uint64_t lines) noexcept;
  // The stream fails with the given code: it refuses everything from now on.
  void refuse(int code) noexcept;
  // Nothing was written through the stream, nothing is held and it has not failed.
  bool untouched() const noexcept { return sent_ == 0 && bytes_ == 0 && !failed_; }

  bool ready() const { return buffer_ != nullptr; }
  bool failed() const { return failed_; }
  int error_code() const { return error_code_; }
  bool unbuffered() const { return unbuffered_; }

  // A length of the sink's text and the line feeds within it.
  struct line_count {
    std::uint64_t bytes;
    std::uint64_t lines;
  };
  // What reached the sink up to and including its last line feed.
  line_count whole_lines() const noexcept { return {line_end_, lines_}; }
  // After a failed write of which the sink took the first reached bytes in all (its size, for a
  // file that began empty): the whole lines within them, the failed block's included.
  line_count whole_lines_within(std::uint64_t reached) const noexcept;

private:
  bool emit(const unsigned char *data, std::size_t n);
  bool write_block();
  void count_sent(const unsigned char *data, std::size_t n, std::size_t line_feeds) noexcept;

  write_function write_;
  void *context_;
  std::size_t block_;
  bool unbuffered_;
  // Holds the text with line feeds already expanded: up to 2 * block bytes for block characters.
  std::unique_ptr<unsigned char[], free_buffer> buffer_;
  std::size_t bytes_ = 0; // bytes held, carriage returns included
  std::size_t chars_ = 0; // characters held, as produced
  std::size_t phase_ = 0; // of them, those that reached the sink past the stream (not held)
  bool failed_ = false;
  int error_code_ = 0;
  std::uint64_t sent_ = 0;     // bytes that reached the sink
  std::uint64_t line_end_ = 0; // of them, up to and including the last line feed
  std::uint64_t lines_ = 0;    // line feeds that reached the sink
  // The write that failed: what the sink may have taken part of.
  const unsigned char *attempt_ = nullptr;
  std::size_t attempt_bytes_ = 0;
};

} // namespace tavrim
