#include "driver/float_environment.h"

#include <unistd.h>

#include "driver/platform.h"
#include "driver/stop.h"
#include "kinematics/extended.h"

namespace tavrim {
namespace {

// The kinds that stop a run, as flags of the extended type.
constexpr unsigned trapped_flags =
    extended_flag::invalid | extended_flag::divide_by_zero | extended_flag::overflow;

#if defined(TAVRIM_EXTENDED_X87)
// x87 control word: precision control 11 (64-bit significand), rounding control 00 (nearest),
// exception masks: IM (bit 0) clear, DM (1) set, ZM (2) clear, OM (3) clear, UM (4) set,
// PM (5) set.
constexpr unsigned short run_control_word = 0x0372;
static_assert((~static_cast<unsigned>(run_control_word) & 0x3fu) == trapped_flags,
              "the control word traps the three");

// The trap's action, on any system (platform.h): the pending kinds name the reason; the
// system's guess only when they could not be read.
void on_x87_fault(unsigned pending_kinds, float_fault guessed) noexcept {
  report_float_fault(pending_kinds != 0 ? fault_from_flags(pending_kinds) : guessed);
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
  platform::install_x87_trap(on_x87_fault);

  unsigned short cw = run_control_word;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
#else
  extended::clear_flags();
  extended::set_traps(trapped_flags, on_software_trap);
#endif
}

void setup_worker_float_environment() noexcept {
#if defined(TAVRIM_EXTENDED_X87)
  // The run's control word with the three trapped kinds masked as well.
  unsigned short cw = run_control_word | trapped_flags;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
#else
  extended::set_traps(0, nullptr);
  extended::clear_flags();
#endif
}

void report_float_fault(float_fault kind) noexcept {
  // What the run has finished stays: the table's whole lines, then the console text.
  begin_stop();
  write_out_finished();

  message_line fault;
  fault << "Floating point error: " << fault_reason(kind) << ".";
  fault.write_to(STDERR_FILENO);
  message_line termination;
  termination << "Abnormal program termination";
  termination.write_to(STDERR_FILENO);
  end_stop(fault_exit_status);
}

} // namespace tavrim
