// console.h - the texts that a run shows on the console, and its messages about problems.
//
// introd_prog: prints the fifteen lines of the introduction (what the program reads and
// writes) on the console stream.
// print_progress: "\nComputing velocities for <name>...": one per star, before it is computed.
// print_closing: "\n\n", after both files are closed.
// The console stream turns every line feed into CR LF; on a terminal each print reaches it before
// the call returns.
//
// Problem messages go to standard error, one line each, "tavrim: ..." or
// "tavrim.in:<line>: ...", naming the file and, where the system gave one, its reason.
//
// Notes:
//  1. No stdio. The console texts allocate nothing: they go through the output_stream. The
//     problem messages are built as std::string, which allocates (from the heap that the run
//     makes sure of at its start, main.cpp; std::bad_alloc otherwise), and are written straight
//     to the standard error descriptor.
//
// Example: introd_prog(console); print_progress(console, "Sample-1", 8);
#pragma once

#include <cstddef>
#include <string>

#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"

namespace tavrim {

void introd_prog(output_stream &console);
void print_progress(output_stream &console, const char *name, std::size_t name_length);
void print_closing(output_stream &console);

// "tavrim: <what> <file>: <reason>", e.g. "tavrim: cannot open tavrim.in: No such file or
// directory".
std::string file_problem(const char *what, const char *file, int error_code);

// The message for a record that could not be used (the read delivered fewer than seven fields,
// or its name was too long); empty when the outcome is a complete record.
std::string record_problem(const char *file, const read_outcome &r, const star_record &s);

// Writes one message line to standard error at once, ended by CR LF like every line the
// program writes.
void report_problem(const std::string &message);

} // namespace tavrim
