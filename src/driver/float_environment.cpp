#include "driver/float_environment.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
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

// The signals that end a run from outside; each blocks the others while it is handled.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The kinds that stop a run, as flags of the extended type.
constexpr unsigned trapped_flags =
    extended_flag::invalid | extended_flag::divide_by_zero | extended_flag::overflow;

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

const char *signal_name(int signal_number) noexcept {
  switch (signal_number) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  }
  return "a signal";
}

[[noreturn]] void stop_on_signal(int signal_number) noexcept {
  const std::uint64_t lines = write_out_finished();
  message_line m;
  m << "tavrim: interrupted by " << signal_name(signal_number);
  if (fault_table != nullptr && !fault_table->failed()) {
    m << "; tavrim.out holds ";
    lines_of_stars(m, lines);
  }
  m.write_to(STDERR_FILENO);
  // End by the same signal, so that whoever started the run sees how it ended.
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

void on_stop_signal(int signal_number) noexcept {
  // A stream in the middle of its write or of resetting its block cannot be written out now;
  // it runs the stop itself as soon as it is done.
  if (stream_busy()) {
    defer_signal(signal_number, stop_on_signal);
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
  sigemptyset(&action.sa_mask);
  for (int s : stop_signals)
    sigaddset(&action.sa_mask, s);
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
  sigemptyset(&action.sa_mask);
  for (int s : stop_signals)
    sigaddset(&action.sa_mask, s);
  // No SA_RESTART: a write blocked on a sink that does not drain gives way to a deferred stop.
  action.sa_flags = 0;
  for (int s : stop_signals) {
    struct sigaction before;
    // A signal that the run was started to ignore (nohup) stays ignored.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaction(s, &action, nullptr);
  }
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
  const char *reason = strerrordesc_np(fault_table->error_code());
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
  _exit(fault_exit_status);
}

} // namespace tavrim
