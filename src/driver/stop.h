// stop.h - the stop of a run: on a signal from outside or an arithmetic fault, what the run
// has finished is written out in bounded time, and one line says how the run ended.
//
// setup_stop_signals: ignores SIGPIPE and SIGXFSZ (their causes are write errors), and makes
// every signal that would end the process from outside (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time
// signals; those the run was started to ignore stay ignored) a stop: it writes out what the
// run has finished, the table's whole lines first, says "tavrim: interrupted by SIGINT;
// tavrim.out holds the lines of the first N stars" on standard error, and ends the process by
// that same signal. On Windows the console's control events are the stop signals: Ctrl+C
// (named SIGINT), Ctrl+Break (SIGBREAK) and the console's closing, the user's logoff or the
// system's shutdown (SIGHUP); the process ends with status STATUS_CONTROL_C_EXIT, as Windows ends
// it on Ctrl+C.
// register_fault_outputs: the streams that a stop writes out first.
// begin_stop / end_stop: what the fault stop (float_environment.h) does around its own line.
//
// Notes:
//  1. Every stop, a signal's and the fault stop, is bounded in time: its writes wait 2 s in
//     all (stop_wait_seconds), each one at most a 10 ms tick after that, whatever the table,
//     standard output or standard error do; a second stop signal ends the waiting at once.
//  2. A signal that comes while a stream is in the middle of its write or of resetting its
//     block is deferred: the stream runs the stop itself as soon as it is done (text_stream.h,
//     defer_signal).
//  3. A stop only calls write(), poll(), fstat(), ftruncate(), lseek(), clock_gettime(),
//     setitimer(), sigaction(), sigprocmask(), raise() and _exit() (and the table of error
//     texts), and allocates nothing: it runs inside a signal handler. Threads that write the
//     table themselves it waits for through lock-free atomics, within its time.
//  4. On Windows a console event comes on a thread of its own: that thread suspends the run's
//     thread, which leaves it where a signal would have interrupted it, and runs the stop as
//     the signal's handler would (a stream that is busy defers it, as in note 2). The bound of
//     note 1 is kept by a watchdog thread that cancels the stop's blocked writes once its time
//     is up (CancelSynchronousIo) and ends the process a second later should a write still
//     hold it. A deferred stop whose stream stays in a write that no cancelling ends goes on
//     past it once its time is up: the run's thread suspended there, the table's whole lines
//     written out (a regular file's), the console's text left, the line written.
//
// Example: setup_stop_signals(); register_fault_outputs(&table, &console, table_fd);
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace tavrim {

class output_stream;

void setup_stop_signals() noexcept;

#if !defined(_WIN32)
// The signals that a stop's handlers block while they run: every stop signal.
void fill_stop_set(sigset_t &set) noexcept;
#endif

// Around the emptying of the table: a stop that comes meanwhile waits until release_stops, so
// that it finds the table either untouched or emptied and the run's own.
void hold_stops() noexcept;
void release_stops() noexcept;

// The streams that a stop writes out first; either may be null. table_fd is the table's file,
// which a failed write cuts back to its last whole line; -1 once the file is closed (the
// table's counts stay readable).
void register_fault_outputs(output_stream *table, output_stream *console,
                            int table_fd = -1) noexcept;

// Threads that write the table's lines themselves, past its stream (pipeline.h): what a stop
// calls before it writes out the table, so that they write nothing more and the file and the
// stream hold the lines of the stars finished, as one thread's would. Null: none.
void register_table_writers(void (*settle)(void *context) noexcept, void *context) noexcept;
// A stop is under way and its time is up (note 1): what it waits for, it waits for no more.
bool stop_time_is_up() noexcept;

// After a failed write of the table: cuts a regular file back to its last whole line (once)
// and returns how many lines it holds. Without a failure: the lines written so far.
std::uint64_t settle_table() noexcept;
// When the table has failed: settles it and reports "tavrim: error writing tavrim.out:
// <reason>; it holds the lines of the first N stars" (the count only for a regular file).
void report_table_failure() noexcept;
// What every stop does first: writes out the table's whole lines and the console text, then
// reports a table that failed. Returns the lines the table holds.
std::uint64_t write_out_finished() noexcept;

// Starts a stop's bounded time (note 1): the deadline, the ticks, and the stop signals let
// through so that a second one can hurry it. Nothing happens once a stop has begun.
void begin_stop() noexcept;
// Ends the ticks and the process, with the given exit status.
[[noreturn]] void end_stop(int status) noexcept;

// A message line put together without allocating, for use inside a signal handler: text and
// counts are appended (what does not fit in its 240 bytes is left out), and write_to ends it
// with CR LF and writes it to the descriptor at once (write_descriptor, text_stream.h).
class message_line {
public:
  message_line &operator<<(const char *text) noexcept;
  message_line &operator<<(std::uint64_t v) noexcept;
  void write_to(int fd) noexcept;

private:
  static constexpr std::size_t capacity = 240;
  char text_[capacity + 2];
  std::size_t n_ = 0;
};

// "the lines of the first N stars" ("star" for one).
message_line &lines_of_stars(message_line &m, std::uint64_t lines) noexcept;

} // namespace tavrim
