// The run's system calls on Windows (platform.h), through the C runtime's descriptors and the
// handles beneath them.
#include "driver/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

namespace tavrim::platform {
namespace {

HANDLE handle_of(int fd) noexcept { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_directory(const char *name) noexcept {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The runtime opens no directory and says EACCES ("Permission denied"); glibc's systems say
// EISDIR, found at the opening or by the run's own look at what it opened.
int opened(int fd, const char *name) noexcept {
  if (fd < 0 && errno == EACCES && is_directory(name))
    errno = EISDIR;
  return fd;
}

} // namespace

void open_standard_descriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE h = handle_of(fd);
    // Closed, open on no handle (a process started without standard handles), or on a handle
    // that names nothing.
    SetLastError(NO_ERROR);
    const bool none = h == INVALID_HANDLE_VALUE || h == nullptr ||
                      reinterpret_cast<intptr_t>(h) == -2 ||
                      (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR);
    if (none) {
      const int null = _open("NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
      if (null < 0 || (null != fd && (_dup2(null, fd) != 0 || _close(null) != 0)))
        _exit(1);
    }
    // The runtime's text mode would write every CR LF of the run as CR CR LF.
    _setmode(fd, _O_BINARY);
  }
}

int open_input(const char *name) noexcept {
  return opened(_open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT), name);
}

int open_table(const char *name) noexcept {
  const int fd = _open(name, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd >= 0 || errno != ENOENT)
    return opened(fd, name);
  return opened(_open(name, _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_CREAT, _S_IREAD | _S_IWRITE),
                name);
}

// Pipes are read on one thread here (describe never calls an input a pipe).
void widen_pipe(int) noexcept {}
bool wait_readable(int, int) noexcept { return true; }

// By the handle's file id and standard information, which need no access right of the handle's
// (a redirected standard output's handle may be open for writing alone); by the older call,
// which needs the right to read attributes, where the system has no file id information.
bool describe(int fd, file_info &info) noexcept {
  info = file_info{};
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_CHAR) {
    info.character_device = true;
    return true;
  }
  if (type != FILE_TYPE_DISK)
    return true; // a pipe: never one of the run's files
  FILE_ID_INFO id;
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) &&
      GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    std::memcpy(&info.index, id.FileId.Identifier, 8);
    std::memcpy(&info.index_high, id.FileId.Identifier + 8, 8);
    info.volume = id.VolumeSerialNumber;
    info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    info.directory = standard.Directory != 0;
  } else {
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(h, &about)) {
      errno = EIO;
      return false;
    }
    info.volume = about.dwVolumeSerialNumber;
    info.index = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    info.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
    info.directory = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  info.regular = !info.directory;
  info.identified = true;
  return true;
}

// A volume serial number of 0 is taken as unknown: wine gives it for the standard handles that
// a process started from a Unix shell inherits, and only the file id tells those apart. One id
// on two volumes then counts as one file: a refusal the user can see, never a file of the run
// overwritten by another.
bool same_file(const file_info &a, const file_info &b) noexcept {
  const bool volumes_match = a.volume == b.volume || a.volume == 0 || b.volume == 0;
  return a.identified && b.identified && volumes_match && a.index == b.index &&
         a.index_high == b.index_high && !a.character_device;
}

// A lock on every byte the file may ever hold, taken through the run's one handle of it (its
// own writes and its cut go through that handle, which the lock lets through).
bool lock_table(int fd, const file_info &info) noexcept {
  if (info.character_device || !info.identified)
    return true;
  OVERLAPPED whole{};
  if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &whole))
    return true;
  const DWORD error = GetLastError();
  return error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION &&
         error != ERROR_IO_PENDING;
}

// The end of the file moves; the position of the next write does not, as with ftruncate.
bool cut_file(int fd, std::uint64_t size) noexcept {
  const HANDLE h = handle_of(fd);
  LARGE_INTEGER zero{}, before{}, at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h, zero, &before, FILE_CURRENT) ||
      !SetFilePointerEx(h, at, nullptr, FILE_BEGIN))
    return false;
  const bool cut = SetEndOfFile(h) != 0;
  SetFilePointerEx(h, before, nullptr, FILE_BEGIN);
  return cut;
}

// The table's lines are written by one thread on Windows (positioned_writes is false).
bool write_at(int, const void *, std::size_t, std::uint64_t, int *error) noexcept {
  *error = ENOSYS;
  return false;
}

bool place_at(int fd, std::uint64_t at) noexcept {
  return _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) != -1;
}

// A console only: the runtime's isatty is true for every character device, the null device too.
bool is_terminal(int fd) noexcept {
  DWORD mode = 0;
  return GetConsoleMode(handle_of(fd), &mode) != 0;
}

#if defined(TAVRIM_EXTENDED_X87)
namespace {

x87_fault_action x87_action = nullptr;

// Runs on the faulting thread, before any frame-based handler. The reason comes from the x87
// status and control words saved with the exception; the exception's code where they show
// nothing pending.
LONG CALLBACK on_exception(EXCEPTION_POINTERS *e) {
  float_fault guessed = float_fault::invalid;
  switch (e->ExceptionRecord->ExceptionCode) {
  case EXCEPTION_FLT_INVALID_OPERATION:
  case EXCEPTION_FLT_STACK_CHECK:
    break;
  case EXCEPTION_FLT_DENORMAL_OPERAND:
    guessed = float_fault::denormal;
    break;
  case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    guessed = float_fault::divide_by_zero;
    break;
  case EXCEPTION_FLT_OVERFLOW:
    guessed = float_fault::overflow;
    break;
  case EXCEPTION_FLT_UNDERFLOW:
    guessed = float_fault::underflow;
    break;
  case EXCEPTION_FLT_INEXACT_RESULT:
    guessed = float_fault::inexact;
    break;
  default:
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const XMM_SAVE_AREA32 &saved = e->ContextRecord->FltSave;
  const unsigned bits = saved.StatusWord & ~static_cast<unsigned>(saved.ControlWord) & 0x3fu;
  // The handler runs on the faulting state, the exception still pending: cleared and masked,
  // so that nothing on the way out traps again.
  unsigned short masked = 0x037f;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(masked));
  x87_action(bits, guessed);
  return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void install_x87_trap(x87_fault_action action) noexcept {
  x87_action = action;
  AddVectoredExceptionHandler(1, on_exception);
}
#else
void install_x87_trap(x87_fault_action) noexcept {}
#endif

void block_all_signals(signal_mask &) noexcept {}

void restore_signals(const signal_mask &) noexcept {}

} // namespace tavrim::platform
