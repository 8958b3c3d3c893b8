// pipeline.h - the record loop of a run, on one thread or on several.
//
// record_loop: today's loop on one thread. Given the input stream, the console and the table,
// it reads every record in turn; a complete one gets its progress message, its U, V, W and its
// line, in that order; an unusable one is counted in the tally and reported (the first
// reported_records one by one). It ends at the end of the data, at a read error (kept in the
// tally: the record it cuts short is not reported) or at the first line the table refuses.
// A trapped floating-point exception while a record is read or computed is the run's fault
// stop, there (float_environment.h).
// record_pipeline: the same loop on several threads, with the same result byte for byte:
// tavrim.out, the console, standard error and the tally are those of record_loop on the same
// input, for every input, including where the run ends on a fault, a signal, a read or a write
// error. Given the input file's descriptor (a regular file read from its start, or a pipe), a
// reading thread reads the file in blocks of about block bytes; threads workers read each block's
// records, compute them and lay out their lines; the calling thread commits the blocks in input
// order: the progress messages, the lines and the problems of each record exactly as
// record_loop would. Given table_fd, the table's regular file, the workers write its lines
// themselves (note 6). start() begins the reading and the work before run() (nothing is printed
// or written by it: the run empties its table meanwhile); run() starts them itself otherwise.
//
// Notes:
//  1. Blocks end after a line feed. A worker guesses that a record begins at its block's first
//     byte that is not white space; the calling thread commits a block only where the previous
//     one ended at that very byte. Where the guess is wrong (a record across the line feed),
//     where a worker meets a trapped exception (its traps are masked; it tests the raised
//     flags once a group of 16 records and stops short at the first record of a group that
//     raised one), where a record runs past what the block holds or a block's room
//     is used up, the calling thread reads on from the last committed record itself with
//     record_loop to the end of the run, from the blocks it holds and then the file. So the
//     run's one loop decides every doubtful case: a faulting star is read and computed again
//     with the traps on, and its fault stop names the true reason.
//  2. The file is read as record_loop's stream reads it: pieces of run_block - 1 bytes, carriage
//     returns dropped, the data ended at the first Ctrl-Z; a read error at the same place ends
//     the data there for record_loop as it would on one thread.
//  3. The reading thread and the workers block every signal: a stop signal reaches the calling
//     thread, which writes only committed lines (and cuts off those the workers wrote past
//     them, note 6). The console is the calling thread's alone, and so is the table but for the
//     workers' writes of note 6; a stop or a fault stop ends the process while workers may
//     still be computing blocks that will never be committed.
//  4. Memory: the blocks are had at construction (ready()): 2 * threads + 4 blocks in flight of
//     about 4 * block bytes each, whatever the number of stars. The stream over a block is made
//     by the reading thread as it loads the block, with the buffer that the block's last stream
//     gave back; a block whose stream cannot have it is left to the calling thread (note 1).
//     Threads that cannot be started are done without: with no worker, record_loop reads the
//     whole file.
//  5. From a pipe, the reading thread waits for data in ticks of 20 ms (wait_readable), so that
//     the calling thread ending the reading (note 1) never waits for a writer that has paused.
//     Where the writer pauses for a tick while stars that have come are not committed, the
//     reading ends there and the calling thread reads on from its last committed record with
//     record_loop, as one thread does (note 1): those stars get their lines while the writer
//     pauses, and the rest of the run is one thread's.
//  6. The table's lines, on POSIX systems where table_fd names the table's regular file: the
//     workers lay out each block's lines as the file holds them (each line feed as CR LF) and
//     write them themselves, one block after the other in input order, each at the table's
//     bytes before it (a positioned write), so that the calling thread keeps only the order,
//     the console and the count of the lines committed. The writes end at a block that the
//     calling thread reads on from (note 1): no line past it is written. Where a block's write
//     failed, where the calling thread reads on itself, and at a stop (stop.h,
//     register_table_writers): the writes are ended and waited for, the file is cut back to the
//     lines of the stars committed and the table's stream goes on from there as if it had
//     written them, its blocks where one thread's are, so that a failed write meets the file
//     where one thread's write would and the table ends as one thread's. Meanwhile the file may
//     hold lines of stars that are not committed yet: a stop cuts them off. A table that is not
//     a regular file (a pipe, a device) gets its lines from the calling thread.
//
// Example: record_tally t; record_pipeline p(8, default_block); p.run(fd, console, g, t, out_fd);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "datafiles/text_stream.h"

namespace tavrim {

inline constexpr const char *input_name = "tavrim.in";

// Records that cannot be used are reported one by one up to this many; a line at the end
// counts the rest, so that a file of garbage cannot flood standard error.
inline constexpr std::uint64_t reported_records = 100;

struct record_tally {
  int status = 0;             // 1 once a record could not be used
  std::uint64_t unusable = 0; // records that could not be used
  bool read_failed = false;   // the loop ended at a read error of tavrim.in
  int read_error = 0;         // its errno-style code
};

void record_loop(input_stream &f, output_stream &console, output_stream &g, record_tally &t);

// The number of threads that TAVRIM_THREADS asks for: unset or empty 1; a whole number from 1 to
// max_threads; 0 or "auto" the processors this process may run on (at most max_threads).
// Returns 0 for any other text.
inline constexpr unsigned max_threads = 64;
unsigned threads_from_text(const char *text) noexcept;

inline constexpr std::size_t default_block = 256 * 1024;
inline constexpr std::size_t max_block = std::size_t{64} << 20;

class record_pipeline {
public:
  record_pipeline(unsigned threads, std::size_t block) noexcept;
  ~record_pipeline();
  record_pipeline(const record_pipeline &) = delete;
  record_pipeline &operator=(const record_pipeline &) = delete;

  bool ready() const noexcept;
  void start(int in_fd) noexcept;
  void run(int in_fd, output_stream &console, output_stream &g, record_tally &t, int table_fd = -1);

  struct state;

private:
  std::unique_ptr<state> s_;
};

} // namespace tavrim
