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
//
// Example: run_result r = run_tavrim({"Sample-1 5.5 -12.5 0.1 0.02 -0.2 12.5\n"});
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrim_test {

struct run_options {
  std::optional<std::string> input;                  // tavrim.in; nullopt: none
  std::optional<std::string> earlier_output;         // tavrim.out before the run
  bool terminal = false;                             // standard output on a pseudo-terminal
  std::function<void(const std::string &dir)> setup; // runs before the program
  bool keep = false;
};

struct run_result {
  std::string out; // standard output (with terminal: what the terminal received)
  std::string err; // standard error
  int status = -1; // exit status, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it, or 0
  bool has_table = false;
  std::string table; // tavrim.out
  std::string dir;   // the directory (removed unless keep)
};

run_result run_tavrim(const run_options &options);
inline run_result run_tavrim(const std::string &input) {
  run_options o;
  o.input = input;
  return run_tavrim(o);
}

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// The console bytes of a normal run's start: the introduction, line feeds as CR LF.
std::string introduction_bytes();
// Turns every "\n" of a text into "\r\n".
std::string crlf(const std::string &text);

} // namespace tavrim_test
