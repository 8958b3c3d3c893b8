#include "driver/float_environment.h"

#include <csignal>
#include <cstring>
#include <ucontext.h>
#include <unistd.h>

#include "datafiles/text_stream.h"

namespace tavrim {
namespace {

output_stream *fault_table = nullptr;
output_stream *fault_console = nullptr;

// x87 control word: precision control 11 (64-bit significand), rounding control 00 (nearest),
// exception masks: IM (bit 0) clear, DM (1) set, ZM (2) clear, OM (3) clear, UM (4) set,
// PM (5) set.
constexpr unsigned short run_control_word = 0x0372;

void write_all(int fd, const char *text, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t put = ::write(fd, text, n);
    if (put <= 0)
      return;
    text += put;
    n -= static_cast<std::size_t>(put);
  }
}

void on_sigfpe(int, siginfo_t *info, void *context) noexcept {
  unsigned bits = 0;
  const auto *uc = static_cast<const ucontext_t *>(context);
  if (uc != nullptr && uc->uc_mcontext.fpregs != nullptr) {
    const unsigned status = uc->uc_mcontext.fpregs->swd;
    const unsigned control = uc->uc_mcontext.fpregs->cwd;
    // Pending kinds that the control word unmasks; a stack fault comes with IE.
    bits = status & ~control & 0x3fu;
    if (bits & 0x01u)
      bits |= status & 0x40u;
  }
  float_fault kind = float_fault::invalid;
  if (bits != 0) {
    kind = fault_from_x87_bits(bits);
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
  case float_fault::stack_fault:
    return "Stack fault";
  }
  return "Domain";
}

float_fault fault_from_x87_bits(unsigned bits) noexcept {
  // Table order differs from bit order only in where the stack fault stands: last.
  static constexpr unsigned order[] = {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u};
  for (int i = 0; i < 7; ++i) {
    if (bits & order[i])
      return static_cast<float_fault>(i);
  }
  return float_fault::invalid;
}

void setup_float_environment() noexcept {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_sigfpe;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);

  unsigned short cw = run_control_word;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
}

void register_fault_outputs(output_stream *table, output_stream *console) noexcept {
  fault_table = table;
  fault_console = console;
}

void report_float_fault(float_fault kind) noexcept {
  // What the run has finished stays: the table's whole lines, then the console text.
  if (fault_table != nullptr)
    fault_table->flush_lines();
  if (fault_console != nullptr)
    fault_console->flush();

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
