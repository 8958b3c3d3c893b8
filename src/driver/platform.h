// platform.h - what a run needs of its operating system, one interface for POSIX systems
// (platform_posix.cpp) and Windows (platform_windows.cpp), so that the run itself is written
// once and its files and messages are the same bytes on every system.
//
// open_standard_descriptors: descriptors 0, 1 and 2 closed at the start are opened on the null
// device, so that no file of the run lands on them; on Windows every one is put in binary mode
// (the C runtime's text mode would write each CR LF as CR CR LF).
// open_input / open_table: the run's two files, binary, not inherited by any child process;
// tavrim.out opened for writing without emptying it, made when it is missing. -1 and errno on
// failure; a directory is EISDIR on every system (Windows' runtime says EACCES).
// describe: the identity and kind of an open file (the volume serial number and file id on
// Windows, where the runtime's fstat gives device 0 and inode 0 for every file).
// same_file: two descriptions of one file through any link; character devices (terminals, the
// null device) are shared by design and never count.
// lock_table: the run's lock on tavrim.out, held until the process ends; false when another
// run holds it. Character devices get none; a file system without locks runs on unlocked.
// cut_file: sets a regular file's size (the table cut back to its last whole line).
// write_at / place_at: the bytes written at a position of a regular file without moving its
// offset, whole (short writes are gone on with; an error is its errno in *error), and the
// offset set, for the table's lines written by several threads (positioned_writes: only where
// the system has positioned writes, not on Windows).
// widen_pipe: asks for a pipe's largest buffer the system grants without privileges (1 MiB on
// Linux), so that a pipe's reader and writer take turns less often; nothing where it cannot.
// wait_readable: waits up to milliseconds for a pipe to hold data or its end; false when the time
// is up first (true at once for anything else, and where the system cannot wait).
// error_text: the text of an errno code, glibc's words on every system; a code that the table
// does not know has glibc's own text where there is glibc, else "Unknown error N" (in room).
// block_all_signals / restore_signals: every signal blocked in the calling thread, and so in the
// threads it starts meanwhile, then its mask before put back (POSIX); on Windows, where no signal
// reaches the threads that the run starts (the console's control events come on a thread of
// their own), both do nothing.
// install_x87_trap: the action on an unmasked x87 exception of the computing thread, handed the
// pending kinds (the status word's bits 0 to 5 that the control word unmasks; 0 when they could
// not be read) and, for that case, the system's guess of the kind.
//
// Notes:
//  1. describe, cut_file and error_text are safe in a signal
//     handler (and on Windows in the console's control thread while the run is suspended):
//     they allocate nothing and take no lock.
//  2. The stop's own machinery (signals, the console's control events, the ticks that bound its
//     time) is stop.h's; what differs between systems there is kept in stop.cpp itself.
//
// Example: tavrim::platform::file_info in; if (describe(fd, in) && in.regular) ...
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/float_environment.h"

namespace tavrim {

namespace platform {

struct file_info {
  std::uint64_t volume = 0;     // st_dev; the volume serial number on Windows
  std::uint64_t index = 0;      // st_ino; the file id on Windows (its low 64 bits)
  std::uint64_t index_high = 0; // the file id's high 64 bits (ReFS); 0 elsewhere
  std::uint64_t size = 0;
  bool regular = false;
  bool directory = false;
  bool character_device = false;
  bool pipe = false;       // a pipe or a named pipe (FIFO); never on Windows
  bool identified = false; // volume and index name the file (not so for a Windows pipe)
};

void open_standard_descriptors() noexcept;
int open_input(const char *name) noexcept;
int open_table(const char *name) noexcept;
bool describe(int fd, file_info &info) noexcept;
bool same_file(const file_info &a, const file_info &b) noexcept;
bool lock_table(int fd, const file_info &info) noexcept;
bool cut_file(int fd, std::uint64_t size) noexcept;
#if defined(_WIN32)
inline constexpr bool positioned_writes = false;
#else
inline constexpr bool positioned_writes = true;
#endif
bool write_at(int fd, const void *data, std::size_t n, std::uint64_t at, int *error) noexcept;
bool place_at(int fd, std::uint64_t at) noexcept;
void widen_pipe(int fd) noexcept;
bool wait_readable(int fd, int milliseconds) noexcept;
bool is_terminal(int fd) noexcept;

// Room for the text of a code that the table does not know.
struct error_room {
  char text[40];
};
const char *error_text(int code, error_room &room) noexcept;

// A thread's signal mask, kept by block_all_signals for restore_signals.
struct signal_mask {
  alignas(8) unsigned char saved[256];
};
void block_all_signals(signal_mask &before) noexcept;
void restore_signals(const signal_mask &before) noexcept;

using x87_fault_action = void (*)(unsigned pending_kinds, float_fault guessed) noexcept;
void install_x87_trap(x87_fault_action action) noexcept;

} // namespace platform
} // namespace tavrim
