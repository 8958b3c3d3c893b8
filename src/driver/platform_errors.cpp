// The run's error texts: glibc's words for the codes a run meets, looked up by their symbolic
// names, so that a message is the same bytes wherever the program runs (Windows' C runtime has
// its own words for several, "Permission denied" where glibc says "Is a directory").
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "datafiles/digits.h"
#include "driver/platform.h"

namespace tavrim::platform {
namespace {

struct error_entry {
  int code;
  const char *text;
};

// Searched in order: where two names share a number (EAGAIN and EWOULDBLOCK on Linux) the
// first one's text is the text of both, as it is glibc's.
constexpr error_entry error_texts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
#if defined(ETXTBSY)
    {ETXTBSY, "Text file busy"},
#endif
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
#if defined(ELOOP)
    {ELOOP, "Too many levels of symbolic links"},
#endif
#if defined(EWOULDBLOCK)
    {EWOULDBLOCK, "Resource temporarily unavailable"},
#endif
#if defined(EOVERFLOW)
    {EOVERFLOW, "Value too large for defined data type"},
#endif
#if defined(EDQUOT)
    {EDQUOT, "Disk quota exceeded"},
#endif
#if defined(ESTALE)
    {ESTALE, "Stale file handle"},
#endif
#if defined(ETIMEDOUT)
    {ETIMEDOUT, "Connection timed out"},
#endif
#if defined(ECONNRESET)
    {ECONNRESET, "Connection reset by peer"},
#endif
#if defined(EOPNOTSUPP)
    {EOPNOTSUPP, "Operation not supported"},
#endif
};

} // namespace

const char *error_text(int code, error_room &room) noexcept {
  for (const error_entry &e : error_texts) {
    if (e.code == code)
      return e.text;
  }
#if defined(__GLIBC__)
  // A code that no run of this program has met: glibc's own text, untranslated.
  if (const char *text = strerrordesc_np(code))
    return text;
#endif
  // "Unknown error N", as glibc says it.
  static constexpr char head[] = "Unknown error ";
  char *p = room.text;
  for (const char *h = head; *h != '\0'; ++h)
    *p++ = *h;
  std::uint64_t magnitude = static_cast<std::uint64_t>(static_cast<std::int64_t>(code));
  if (code < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[20];
  char *const end = digits + sizeof digits;
  for (const char *d = digits_backward(end, magnitude); d != end; ++d)
    *p++ = *d;
  *p = '\0';
  return room.text;
}

} // namespace tavrim::platform
