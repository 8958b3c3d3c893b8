#include "driver/float_environment.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(TAVRIM_EXTENDED_X87)
#include <ucontext.h>
#endif

#include "datafiles/text_stream.h"
#include "kinematics/extended.h"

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

// The real-time signals' range, read once at the start (SIGRTMIN is a call), before any
// handler can run.
int first_realtime = 0;
int last_realtime = -1;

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

// The kinds that stop a run, as flags of the extended type.
constexpr unsigned trapped_flags =
    extended_flag::invalid | extended_flag::divide_by_zero | extended_flag::overflow;

// A stop's writes wait at most this long in all; after that, each write still to come gives up
// at its first interruption. The timer interrupts a blocked write every tick.
constexpr long stop_wait_seconds = 2;
constexpr long tick_microseconds = 10000;

// 0: running; 1: a signal's stop waits until a stream is out of its sink; 2: stopping.
volatile std::sig_atomic_t stop_state = 0;
// A second stop signal came: the stop waits for nothing any more.
volatile std::sig_atomic_t stop_hurried = 0;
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

// What every stop does first: its time starts, the ticks run, and the stop signals, blocked
// while a handler runs, come through again so that a second one can hurry the stop.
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

void write_all(int fd, const char *text, std::size_t n) noexcept {
  int error = 0;
  (void)write_descriptor(fd, text, n, &error);
}

// A message line put together without allocating, for use inside a signal handler.
class message_line {
public:
  message_line &operator<<(const char *text) noexcept {
    while (*text != '\0' && n_ < sizeof text_)
      text_[n_++] = *text++;
    return *this;
  }
  message_line &operator<<(std::uint64_t v) noexcept {
    char digits[20];
    std::size_t k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (k > 0 && n_ < sizeof text_)
      text_[n_++] = digits[--k];
    return *this;
  }
  void write_to(int fd) noexcept {
    *this << "\r\n";
    write_all(fd, text_, n_);
  }

private:
  char text_[240];
  std::size_t n_ = 0;
};

message_line &lines_of_stars(message_line &m, std::uint64_t lines) noexcept {
  return m << "the lines of the first " << lines << (lines == 1 ? " star" : " stars");
}

// The signal's name; a real-time one as SIGRTMIN or SIGRTMIN+k.
message_line &signal_name(message_line &m, int signal_number) noexcept {
  for (const named_signal &s : outside_signals) {
    if (s.number == signal_number)
      return m << s.name;
  }
  if (signal_number == first_realtime)
    return m << "SIGRTMIN";
  if (signal_number > first_realtime && signal_number <= last_realtime)
    return m << "SIGRTMIN+" << static_cast<std::uint64_t>(signal_number - first_realtime);
  return m << "signal " << static_cast<std::uint64_t>(signal_number);
}

[[noreturn]] void stop_on_signal(int signal_number) noexcept {
  begin_stop();
  const std::uint64_t lines = write_out_finished();
  message_line m;
  m << "tavrim: interrupted by ";
  signal_name(m, signal_number);
  if (fault_table != nullptr && !fault_table->failed()) {
    m << "; tavrim.out holds ";
    lines_of_stars(m, lines);
  }
  m.write_to(STDERR_FILENO);
  // End by the same signal, so that whoever started the run sees how it ended.
  end_by_signal(signal_number);
}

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

#if defined(TAVRIM_EXTENDED_X87)
// x87 control word: precision control 11 (64-bit significand), rounding control 00 (nearest),
// exception masks: IM (bit 0) clear, DM (1) set, ZM (2) clear, OM (3) clear, UM (4) set,
// PM (5) set.
constexpr unsigned short run_control_word = 0x0372;
static_assert((~static_cast<unsigned>(run_control_word) & 0x3fu) == trapped_flags,
              "the control word traps the three");

void on_sigfpe(int, siginfo_t *info, void *context) noexcept {
  unsigned bits = 0;
  const auto *uc = static_cast<const ucontext_t *>(context);
  if (uc != nullptr && uc->uc_mcontext.fpregs != nullptr) {
    const unsigned status = uc->uc_mcontext.fpregs->swd;
    const unsigned control = uc->uc_mcontext.fpregs->cwd;
    // Pending kinds that the control word unmasks (a stack fault comes with IE).
    bits = status & ~control & 0x3fu;
  }
  float_fault kind = float_fault::invalid;
  if (bits != 0) {
    kind = fault_from_flags(bits);
  } else if (info != nullptr) {
    switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV:
      kind = float_fault::divide_by_zero;
      break;
    case FPE_FLTOVF:
    case FPE_INTOVF:
      kind = float_fault::overflow;
      break;
    case FPE_FLTUND:
      kind = float_fault::underflow;
      break;
    case FPE_FLTRES:
      kind = float_fault::inexact;
      break;
    default:
      kind = float_fault::invalid;
      break;
    }
  }
  report_float_fault(kind);
}
#else
// The software type's trap: called inside the operation that raised a trapped flag, before it
// returns, with the flags it raised.
void on_software_trap(unsigned raised) noexcept { report_float_fault(fault_from_flags(raised)); }
#endif

} // namespace

const char *fault_reason(float_fault kind) noexcept {
  switch (kind) {
  case float_fault::invalid:
    return "Domain";
  case float_fault::denormal:
    return "Denormal";
  case float_fault::divide_by_zero:
    return "Divide by 0";
  case float_fault::overflow:
    return "Overflow";
  case float_fault::underflow:
    return "Underflow";
  case float_fault::inexact:
    return "Partial loss of precision";
  }
  return "Domain";
}

float_fault fault_from_flags(unsigned bits) noexcept {
  // The table order is the bit order: the lowest bit set names the kind.
  for (int i = 0; i <= static_cast<int>(float_fault::inexact); ++i) {
    if (bits & (1u << i))
      return static_cast<float_fault>(i);
  }
  return float_fault::invalid;
}

void setup_float_environment() noexcept {
#if defined(TAVRIM_EXTENDED_X87)
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_sigfpe;
  action.sa_flags = SA_SIGINFO;
  fill_stop_set(action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);

  unsigned short cw = run_control_word;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
#else
  extended::clear_flags();
  extended::set_traps(trapped_flags, on_software_trap);
#endif
}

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
  struct stat st;
  if (fault_table_fd < 0 || ::fstat(fault_table_fd, &st) != 0 || !S_ISREG(st.st_mode))
    return fault_table->whole_lines().lines;
  const output_stream::line_count kept =
      fault_table->whole_lines_within(static_cast<std::uint64_t>(st.st_size));
  if (::ftruncate(fault_table_fd, static_cast<off_t>(kept.bytes)) != 0)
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
  const char *reason =
      code == EINTR ? "it took nothing more before the run was stopped" : strerrordesc_np(code);
  m << "tavrim: error writing tavrim.out: " << (reason != nullptr ? reason : "Unknown error");
  struct stat st;
  if (fault_table_fd >= 0 && ::fstat(fault_table_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    m << "; it holds ";
    lines_of_stars(m, lines);
  }
  m.write_to(STDERR_FILENO);
}

std::uint64_t write_out_finished() noexcept {
  // The table's whole lines, then the console text; a table that cannot take them is cut back
  // to its last whole line and reported.
  if (fault_table != nullptr)
    fault_table->flush_lines();
  if (fault_console != nullptr)
    fault_console->flush();
  report_table_failure();
  return fault_table != nullptr ? settle_table() : 0;
}

void report_float_fault(float_fault kind) noexcept {
  // What the run has finished stays: the table's whole lines, then the console text.
  begin_stop();
  write_out_finished();

  static const char prefix[] = "Floating point error: ";
  static const char suffix[] = ".\r\n";
  static const char termination[] = "Abnormal program termination\r\n";
  char line[80];
  std::size_t n = 0;
  const char *reason = fault_reason(kind);
  std::memcpy(line + n, prefix, sizeof prefix - 1);
  n += sizeof prefix - 1;
  const std::size_t reason_length = std::strlen(reason);
  std::memcpy(line + n, reason, reason_length);
  n += reason_length;
  std::memcpy(line + n, suffix, sizeof suffix - 1);
  n += sizeof suffix - 1;
  write_all(STDERR_FILENO, line, n);
  write_all(STDERR_FILENO, termination, sizeof termination - 1);
  stop_ticks();
  _exit(fault_exit_status);
}

} // namespace tavrim
