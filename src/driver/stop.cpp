#include "driver/stop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/time.h>
#endif

#include "datafiles/digits.h"
#include "datafiles/text_stream.h"
#include "driver/float_environment.h"
#include "driver/platform.h"

namespace tavrim {
namespace {

output_stream *fault_table = nullptr;
output_stream *fault_console = nullptr;
int fault_table_fd = -1;
bool table_settled = false;

// The signals that end a run from outside, by their default action, and that the run turns into
// a stop: the real-time signals come on top (signal_name). Not among them: SIGPIPE and SIGXFSZ,
// the causes of write errors; the faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGTRAP,
// SIGSYS, SIGABRT, and SIGFPE outside the float environment), after which nothing it holds can
// be trusted; SIGKILL and SIGSTOP, which cannot be caught.
struct named_signal {
  int number;
  const char *name;
};
#if defined(_WIN32)
// On Windows the console's control events, named as the signals that mean the same on POSIX
// systems (and as Windows' C runtime names the first two): Ctrl+C, Ctrl+Break, and the console
// closed, the user logging off or the system shutting down, the hangup of the terminal.
constexpr int console_closed = 1;
constexpr named_signal outside_signals[] = {
    {SIGINT, "SIGINT"},
    {SIGBREAK, "SIGBREAK"},
    {console_closed, "SIGHUP"},
};
#else
constexpr named_signal outside_signals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},     {SIGXCPU, "SIGXCPU"},
#if defined(SIGIO)
    {SIGIO, "SIGIO"},
#endif
#if defined(SIGPWR)
    {SIGPWR, "SIGPWR"},
#endif
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};
#endif

#if !defined(_WIN32)
// The real-time signals' range, read once at the start (SIGRTMIN is a call), before any
// handler can run.
int first_realtime = 0;
int last_realtime = -1;
#endif

// A stop's writes wait at most this long in all; after that, each write still to come gives up
// at its first interruption. The timer interrupts a blocked write every tick.
constexpr long stop_wait_seconds = 2;
constexpr long tick_microseconds = 10000;

// 0: running; 1: a signal's stop waits until a stream is out of its sink; 2: stopping.
volatile std::sig_atomic_t stop_state = 0;
// A second stop signal came: the stop waits for nothing any more.
volatile std::sig_atomic_t stop_hurried = 0;
#if defined(_WIN32)
// The stop's time on Windows: the deadline in milliseconds of GetTickCount64; the thread that
// runs the stop, whose blocked write a tick cancels once writes yield (as the POSIX timer's
// signal interrupts it); and the watchdog that makes the ticks.
ULONGLONG stop_deadline = 0;
HANDLE stopping_thread = nullptr;
HANDLE watchdog = nullptr;
// The status the watchdog ends the process with when a stop's writes still hold it up a second
// after the deadline: a fault stop's, or a console event's (set before the stop begins).
volatile LONG stop_status = fault_exit_status;
// The thread that runs the star loop, which a console event suspends as a signal would
// interrupt it.
HANDLE run_thread = nullptr;
// Set while the table is emptied (hold_stops): a console event waits until it is done.
volatile LONG stops_held = 0;

bool past_deadline() noexcept { return GetTickCount64() >= stop_deadline; }

void hurry_writes() noexcept {
  set_writes_yield(true);
  if (stopping_thread != nullptr)
    CancelSynchronousIo(stopping_thread);
  if (run_thread != nullptr)
    CancelSynchronousIo(run_thread);
}

DWORD WINAPI watch_stop(void *) {
  for (;;) {
    Sleep(static_cast<DWORD>(tick_microseconds / 1000));
    if (stop_state == 1 || stop_hurried != 0 || (stop_state == 2 && past_deadline()))
      hurry_writes();
    if (stop_state == 2 && GetTickCount64() >= stop_deadline + 1000)
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stop_status));
  }
}

void start_ticks() noexcept {
  if (watchdog == nullptr)
    watchdog = CreateThread(nullptr, 0, watch_stop, nullptr, 0, nullptr);
}

// Ends the process as Windows ends it on Ctrl+C when no handler takes the event.
[[noreturn]] void end_by_signal(int) noexcept {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  _exit(3);
}
#else
struct timespec stop_deadline;

void on_stop_signal(int signal_number) noexcept;

bool past_deadline() noexcept {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return true;
  return now.tv_sec > stop_deadline.tv_sec ||
         (now.tv_sec == stop_deadline.tv_sec && now.tv_nsec >= stop_deadline.tv_nsec);
}

// Starts the ticks: SIGALRM every tick, whatever the run was started with, so that no write
// of a stop can block for longer.
void start_ticks() noexcept {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  fill_stop_set(action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: the tick must interrupt
  sigaction(SIGALRM, &action, nullptr);
  struct itimerval ticks;
  ticks.it_interval.tv_sec = 0;
  ticks.it_interval.tv_usec = tick_microseconds;
  ticks.it_value = ticks.it_interval;
  setitimer(ITIMER_REAL, &ticks, nullptr);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

void stop_ticks() noexcept {
  struct itimerval none;
  std::memset(&none, 0, sizeof none);
  setitimer(ITIMER_REAL, &none, nullptr);
}

// Ends the process by the signal, with its default action (a core dump where that is it).
[[noreturn]] void end_by_signal(int signal_number) noexcept {
  stop_ticks();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

#endif

// The signal's name; a real-time one as SIGRTMIN or SIGRTMIN+k.
message_line &signal_name(message_line &m, int signal_number) noexcept {
  for (const named_signal &s : outside_signals) {
    if (s.number == signal_number)
      return m << s.name;
  }
#if !defined(_WIN32)
  if (signal_number == first_realtime)
    return m << "SIGRTMIN";
  if (signal_number > first_realtime && signal_number <= last_realtime)
    return m << "SIGRTMIN+" << static_cast<std::uint64_t>(signal_number - first_realtime);
#endif
  return m << "signal " << static_cast<std::uint64_t>(signal_number);
}

// The interrupt's line, with the stars whose lines tavrim.out holds where it has not failed, and
// the end by the same signal, so that whoever started the run sees how it ended.
[[noreturn]] void end_interrupted(int signal_number, std::uint64_t lines) noexcept {
  message_line m;
  m << "tavrim: interrupted by ";
  signal_name(m, signal_number);
  if (fault_table != nullptr && !fault_table->failed()) {
    m << "; tavrim.out holds ";
    lines_of_stars(m, lines);
  }
  m.write_to(STDERR_FILENO);
  end_by_signal(signal_number);
}

[[noreturn]] void stop_on_signal(int signal_number) noexcept {
  begin_stop();
  end_interrupted(signal_number, write_out_finished());
}

#if defined(_WIN32)
// A deferred stop whose stream never came out of its write, the run's thread suspended in it:
// the table's whole lines are written out when it is a regular file (whose writes do not stall:
// the stalled stream is the console's), the console's text is left where it is, and the line
// says how the run ended.
[[noreturn]] void stop_past_a_stalled_stream(int signal_number) noexcept {
  stop_hurried = 1;
  begin_stop();
  set_writes_yield(true);
  std::uint64_t lines = 0;
  platform::file_info st;
  if (fault_table != nullptr && fault_table_fd >= 0 && platform::describe(fault_table_fd, st) &&
      st.regular) {
    fault_table->flush_lines();
    report_table_failure();
    lines = settle_table();
  } else if (fault_table != nullptr) {
    lines = fault_table->whole_lines().lines;
  }
  end_interrupted(signal_number, lines);
}

// A console event comes on a thread of its own while the run goes on: the run's thread is
// suspended, which leaves it where a signal would have interrupted it, and the stop is that of
// a signal's handler from there on, run on this thread. Never returns: the process ends by the
// stop (Windows would end it once a handler returns on the console's closing).
BOOL WINAPI on_console_event(DWORD event) {
  const int signal_number = event == CTRL_C_EVENT       ? SIGINT
                            : event == CTRL_BREAK_EVENT ? SIGBREAK
                                                        : console_closed;
  for (;;) {
    if (stop_state != 0 || SuspendThread(run_thread) == static_cast<DWORD>(-1)) {
      // A stop is under way: the event hurries it, as a second signal does.
      stop_hurried = 1;
      hurry_writes();
      Sleep(INFINITE);
    }
    // The suspension is complete once the thread's context can be read.
    CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(run_thread, &context);
    if (stop_state != 0 || stops_held != 0) {
      // A fault stop began, or the table is being emptied: let it go on, then look again.
      ResumeThread(run_thread);
      Sleep(1);
      continue;
    }
    stop_status = static_cast<LONG>(STATUS_CONTROL_C_EXIT);
    if (stream_busy()) {
      stop_state = 1;
      set_writes_yield(true);
      defer_signal(signal_number, stop_on_signal);
      stop_deadline = GetTickCount64() + 1000 * stop_wait_seconds;
      start_ticks();
      ResumeThread(run_thread);
      CancelSynchronousIo(run_thread);
      // A write that no cancelling ends (wine's to a full pipe) would hold the deferred stop
      // for ever: past the stop's time, the run's thread is suspended where it waits, and the
      // stop goes on without the stream it is inside.
      while (stop_state == 1 && !past_deadline())
        Sleep(static_cast<DWORD>(tick_microseconds / 1000));
      if (stop_state == 1 && SuspendThread(run_thread) != static_cast<DWORD>(-1)) {
        GetThreadContext(run_thread, &context);
        if (stop_state == 1)
          stop_past_a_stalled_stream(signal_number);
        ResumeThread(run_thread);
      }
      Sleep(INFINITE);
    }
    stop_on_signal(signal_number);
  }
}
#else
void on_stop_signal(int signal_number) noexcept {
  if (stop_state != 0) {
    // A stop is under way: a signal only interrupts the write that holds it up. The timer's
    // tick makes the writes give up once the stop's time is up, another stop signal (Ctrl-C
    // pressed twice) at once; the stop still ends as it began.
    if (signal_number != SIGALRM)
      stop_hurried = 1;
    if (stop_state == 1 || stop_hurried != 0 || past_deadline())
      set_writes_yield(true);
    return;
  }
  // A stream in the middle of its write or of resetting its block cannot be written out now;
  // it runs the stop itself as soon as it is done. Its write gives up at once: the stop writes
  // the table's lines first, and a sink that does not drain must not hold them back. The ticks
  // interrupt the write even when it had not yet begun to wait.
  if (stream_busy()) {
    stop_state = 1;
    set_writes_yield(true);
    defer_signal(signal_number, stop_on_signal);
    start_ticks();
    return;
  }
  stop_on_signal(signal_number);
}

#endif

} // namespace

#if !defined(_WIN32)
void fill_stop_set(sigset_t &set) noexcept {
#if defined(SIGRTMIN)
  if (last_realtime < first_realtime) {
    first_realtime = SIGRTMIN;
    last_realtime = SIGRTMAX;
  }
#endif
  sigemptyset(&set);
  for (const named_signal &s : outside_signals)
    sigaddset(&set, s.number);
  for (int s = first_realtime; s <= last_realtime; ++s)
    sigaddset(&set, s);
}

#endif

#if defined(_WIN32)
void begin_stop() noexcept {
  if (stop_state == 2)
    return;
  stop_deadline = GetTickCount64() + 1000 * stop_wait_seconds;
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS))
    stopping_thread = self;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stop_state = 2;
  set_writes_yield(stop_hurried != 0);
  start_ticks();
}

void end_stop(int status) noexcept {
  // Whatever the run's thread holds (it may be suspended in the C runtime): nothing is run on
  // the way out. What was written is the system's already.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  _exit(status);
}

void hold_stops() noexcept {
  stops_held = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release_stops() noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stops_held = 0;
}
#else
void begin_stop() noexcept {
  if (stop_state == 2)
    return;
  if (clock_gettime(CLOCK_MONOTONIC, &stop_deadline) != 0)
    stop_deadline.tv_sec = 0;
  stop_deadline.tv_sec += stop_wait_seconds;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stop_state = 2;
  set_writes_yield(stop_hurried != 0);
  start_ticks();
  sigset_t stops;
  fill_stop_set(stops);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void end_stop(int status) noexcept {
  stop_ticks();
  _exit(status);
}

namespace {
sigset_t mask_before_hold;
}

void hold_stops() noexcept {
  sigset_t stops;
  sigfillset(&stops);
  for (int fault : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&stops, fault);
  sigprocmask(SIG_BLOCK, &stops, &mask_before_hold);
}

void release_stops() noexcept { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }
#endif

message_line &message_line::operator<<(const char *text) noexcept {
  while (*text != '\0' && n_ < capacity)
    text_[n_++] = *text++;
  return *this;
}

message_line &message_line::operator<<(std::uint64_t v) noexcept {
  char digits[20];
  char *const end = digits + sizeof digits;
  for (const char *p = digits_backward(end, v); p != end && n_ < capacity; ++p)
    text_[n_++] = *p;
  return *this;
}

void message_line::write_to(int fd) noexcept {
  text_[n_++] = '\r';
  text_[n_++] = '\n';
  int error = 0;
  (void)write_descriptor(fd, text_, n_, &error);
}

message_line &lines_of_stars(message_line &m, std::uint64_t lines) noexcept {
  return m << "the lines of the first " << lines << (lines == 1 ? " star" : " stars");
}

#if defined(_WIN32)
void setup_stop_signals() noexcept {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &run_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  // A process started to ignore Ctrl+C (its parent's SetConsoleCtrlHandler(NULL, TRUE)) is not
  // handed that event; the others come.
  SetConsoleCtrlHandler(on_console_event, TRUE);
}
#else
void setup_stop_signals() noexcept {
  // A console that cannot be written is a failed write of standard output, a file-size limit
  // a failed write of the table: both are reported, neither kills the run.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  fill_stop_set(action.sa_mask);
  // No SA_RESTART: a write blocked on a sink that does not drain gives way to a deferred stop.
  action.sa_flags = 0;
  auto take = [&action](int s) {
    struct sigaction before;
    // A signal that the run was started to ignore (nohup) stays ignored.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      return;
    sigaction(s, &action, nullptr);
  };
  for (const named_signal &s : outside_signals)
    take(s.number);
  for (int s = first_realtime; s <= last_realtime; ++s)
    take(s);
}
#endif

namespace {
void (*volatile table_writers)(void *) noexcept = nullptr;
void *volatile table_writers_context = nullptr;
} // namespace

void register_table_writers(void (*settle)(void *context) noexcept, void *context) noexcept {
  // A stop that comes between the two stores finds the context for the function it finds.
  if (settle == nullptr) {
    table_writers = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    table_writers_context = nullptr;
  } else {
    table_writers_context = context;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    table_writers = settle;
  }
}

bool stop_time_is_up() noexcept {
  return stop_state == 2 && (stop_hurried != 0 || past_deadline());
}

void register_fault_outputs(output_stream *table, output_stream *console, int table_fd) noexcept {
  fault_table = table;
  fault_console = console;
  fault_table_fd = table_fd;
}

std::uint64_t settle_table() noexcept {
  if (fault_table == nullptr)
    return 0;
  if (!fault_table->failed() || table_settled)
    return fault_table->whole_lines().lines;
  table_settled = true;
  platform::file_info st;
  if (fault_table_fd < 0 || !platform::describe(fault_table_fd, st) || !st.regular)
    return fault_table->whole_lines().lines;
  const output_stream::line_count kept = fault_table->whole_lines_within(st.size);
  if (!platform::cut_file(fault_table_fd, kept.bytes))
    return fault_table->whole_lines().lines;
  return kept.lines;
}

void report_table_failure() noexcept {
  if (fault_table == nullptr || !fault_table->failed())
    return;
  const std::uint64_t lines = settle_table();
  message_line m;
  // The untranslated text of the reason: a table lookup, safe in a signal handler.
  // EINTR: a stop gave the write up, the file taking nothing more.
  const int code = fault_table->error_code();
  platform::error_room room;
  const char *reason = code == EINTR ? "it took nothing more before the run was stopped"
                                     : platform::error_text(code, room);
  m << "tavrim: error writing tavrim.out: " << reason;
  platform::file_info st;
  if (fault_table_fd >= 0 && platform::describe(fault_table_fd, st) && st.regular) {
    m << "; it holds ";
    lines_of_stars(m, lines);
  }
  m.write_to(STDERR_FILENO);
}

std::uint64_t write_out_finished() noexcept {
  // The table's whole lines, then the console text; a table that cannot take them is cut back
  // to its last whole line and reported. Threads that write the table themselves stop first.
  if (void (*const settle)(void *) noexcept = table_writers)
    settle(table_writers_context);
  if (fault_table != nullptr)
    fault_table->flush_lines();
  if (fault_console != nullptr)
    fault_console->flush();
  report_table_failure();
  return fault_table != nullptr ? settle_table() : 0;
}

} // namespace tavrim
