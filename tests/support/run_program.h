// run_program.h - runs the real tavrim executable in a fresh temporary directory.
//
// Given: the bytes of tavrim.in (or none: no such file), optionally the bytes of an earlier
// tavrim.out, and how standard output is connected (a file, or a pseudo-terminal).
// Returns: a run_result with standard output, standard error, the exit status (or the signal),
// and the bytes of tavrim.out (has_table false when it does not exist).
//
// Notes:
//  1. Each run gets its own directory under the system temporary directory, removed afterwards
//     unless keep is set. setup() may prepare the directory further (links, modes) before the
//     run.
//  2. Standard input is /dev/null; the environment is inherited.
//  3. A test that runs the program on a pseudo-terminal begins with
//     TAVRIM_SKIP_WITHOUT_TERMINAL (below).
//  4. With terminal and error_on_terminal, standard error goes to the same pseudo-terminal as
//     standard output: out then holds both, in the order the terminal received them, and err
//     stays empty.
//
// Example: run_result r = run_tavrim({"Sample-1 5.5 -12.5 0.1 0.02 -0.2 12.5\n"});
#pragma once

#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrim_test {

// In a child process: becomes the tavrim executable with the given arguments (through the
// emulator where the tests run under one); _exit(127) when it cannot.
[[noreturn]] void exec_tavrim(const std::vector<std::string> &arguments);

// Everything a descriptor delivers until its end (a pseudo-terminal's EIO counts as the end).
std::string drain_descriptor(int fd);

struct run_options {
  std::optional<std::string> input;                  // tavrim.in; nullopt: none
  std::optional<std::string> earlier_output;         // tavrim.out before the run
  bool terminal = false;                             // standard output on a pseudo-terminal
  bool error_on_terminal = false;                    // with terminal: standard error there too
  std::vector<std::string> arguments;                // command-line arguments after the name
  std::function<void(const std::string &dir)> setup; // runs before the program
  // Runs in the child, in the run's directory, after its standard streams are connected and
  // just before the program starts: limits, closed or redirected descriptors.
  std::function<void()> in_child;
  bool keep = false;
  // Runs in this directory, made by the caller and left in place, in place of a fresh one.
  std::string dir;
};

struct run_result {
  std::string out; // standard output (with terminal: what the terminal received)
  std::string err; // standard error
  int status = -1; // exit status, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it, or 0
  bool has_table = false;
  std::string table; // tavrim.out
  std::string input; // tavrim.in after the run (a regular file's bytes)
  std::string dir;   // the directory (removed unless keep)
};

run_result run_tavrim(const run_options &options);
// Empty when a pseudo-terminal can be opened; else why not (TAVRIM_SKIP_WITHOUT_TERMINAL).
std::string terminal_unavailable();
inline run_result run_tavrim(const std::string &input) {
  run_options o;
  o.input = input;
  return run_tavrim(o);
}

// A run whose tavrim.in is a FIFO: the test writes records into it, waits until the program
// has taken every one of them (the progress message of each star has arrived, and the program
// waits in read() on the empty FIFO), then sends a signal.
struct interrupt_options {
  std::string records;   // written into the FIFO
  std::size_t stars;     // how many stars they hold
  int signal;            // sent once the program waits for more
  bool terminal = false; // standard output on a pseudo-terminal (else a pipe)
  // Never open the FIFO's writing end: the signal comes while the program is opening tavrim.in.
  bool before_input = false;
  bool ignored = false; // the program starts with the signal ignored; the FIFO then ends
  std::optional<std::string> earlier_output;
};
run_result run_interrupted(const interrupt_options &options);

// A fresh directory under the system temporary directory, and its removal with all it holds.
std::string make_run_dir();
void remove_run_dir(const std::string &dir);

// A run left going: a child in dir with standard input /dev/null, whose in_child connects its
// other descriptors, then becomes tavrim. Its signals are those of a fresh process (default
// actions, none blocked) and it dumps no core.
pid_t start_tavrim(const std::string &dir, const std::function<void()> &in_child);
// Waits up to seconds for the child to end and takes its outcome into r (status, signal); false
// when it still runs then: it is then killed (SIGKILL) and reaped. took: the seconds it waited.
bool wait_for_end(pid_t pid, double seconds, run_result &r, double *took = nullptr);
// Whether the process sleeps in the system call of this number (/proc/PID/syscall; the host's
// numbers, also under an emulator), and waiting up to 30 s until it does.
bool sleeps_in(pid_t pid, long number);
bool wait_until_sleeps_in(pid_t pid, long number);
// A pipe whose write end is full: a blocking write to it waits until its read end is read.
void fill_pipe(int write_end);

// Whether a text is the expected one, byte for byte; where it is not, the failure says how long
// each is and where they first differ (the texts of a run can be megabytes, too long to show).
::testing::AssertionResult same_bytes(const std::string &got, const std::string &expected);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// The console bytes of a normal run's start: the introduction, line feeds as CR LF.
std::string introduction_bytes();
// Turns every "\n" of a text into "\r\n".
std::string crlf(const std::string &text);
// The console bytes of one star's progress message: "\r\nComputing velocities for NAME...".
std::string progress_bytes(const std::string &name);
// The console bytes of the closing text.
inline const char closing_bytes[] = "\r\n\r\n";

// A star of a generated file: its record text (one line, LF) and the bytes of its table line as
// the core computes and lays it out in this process (x87 extended precision, nearest, masked).
// Every number of the record is written exactly (multiples of 0.25), so the run reads the same
// floats; every value fits its field, so each line is 44 characters. Names are "S" and five digits.
struct generated_star {
  std::string name;
  std::string record;
  std::string line;
};
generated_star make_star(int i);
// The table line (CR LF) that the core gives for a record of these values.
std::string reference_line(const std::string &name, float alpha, float delta, float par, float miua,
                           float miud, float vel);

} // namespace tavrim_test

// The rule of every test that runs the program on a pseudo-terminal: where none can be had (no
// devpts, as in some containers), the test is skipped with the reason, before it runs anything.
// A fork that fails for another reason fails the test, with errno's text. needed: whether this
// test (or case) uses a terminal.
#define TAVRIM_SKIP_WITHOUT_TERMINAL(needed)                                                       \
  do {                                                                                             \
    if (needed) {                                                                                  \
      const std::string tavrim_why_ = ::tavrim_test::terminal_unavailable();                       \
      if (!tavrim_why_.empty())                                                                    \
        GTEST_SKIP() << tavrim_why_;                                                               \
    }                                                                                              \
  } while (0)
