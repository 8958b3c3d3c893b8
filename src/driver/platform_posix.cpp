// The run's system calls on POSIX systems (platform.h).
#include "driver/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(TAVRIM_EXTENDED_X87)
#include <ucontext.h>
#endif

#include "driver/stop.h"

namespace tavrim::platform {

void open_standard_descriptors() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor: this one, since those below it are open.
      if (::open("/dev/null", O_RDWR) != fd)
        _exit(1);
    }
  }
}

int open_input(const char *name) noexcept { return ::open(name, O_RDONLY | O_CLOEXEC); }

int open_table(const char *name) noexcept {
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT)
    return fd;
  return ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

void widen_pipe(int fd) noexcept {
#if defined(F_SETPIPE_SZ)
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

bool wait_readable(int fd, int milliseconds) noexcept {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, milliseconds);
  return n != 0; // ready, its end, an error (which the read then meets) or an interrupt
}

bool describe(int fd, file_info &info) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return false;
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.index = static_cast<std::uint64_t>(st.st_ino);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.character_device = S_ISCHR(st.st_mode);
  info.pipe = S_ISFIFO(st.st_mode);
  info.identified = true;
  return true;
}

bool same_file(const file_info &a, const file_info &b) noexcept {
  return a.identified && b.identified && a.volume == b.volume && a.index == b.index &&
         !a.character_device;
}

// An open file description lock (fcntl F_OFD_SETLK) on the whole file, a byte-range lock like
// those of F_SETLK, which NFS carries to the server so that runs on two machines see each
// other; flock() stays on one machine on some systems and NFS mounts. Where the kernel has no
// OFD locks, the process's own F_SETLK lock does as well: the run holds one descriptor of the
// file and closes it only at its end.
bool lock_table(int fd, const file_info &info) noexcept {
  if (info.character_device)
    return true;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0; // to the end of the file, however long it grows
#if defined(F_OFD_SETLK)
  int r = ::fcntl(fd, F_OFD_SETLK, &whole);
  if (r != 0 && errno == EINVAL) {
    whole.l_pid = 0;
    r = ::fcntl(fd, F_SETLK, &whole);
  }
#else
  const int r = ::fcntl(fd, F_SETLK, &whole);
#endif
  return r == 0 || (errno != EAGAIN && errno != EACCES);
}

bool cut_file(int fd, std::uint64_t size) noexcept {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool write_at(int fd, const void *data, std::size_t n, std::uint64_t at, int *error) noexcept {
  const auto *p = static_cast<const unsigned char *>(data);
  while (n > 0) {
    const std::size_t piece = n < (std::size_t{1} << 30) ? n : std::size_t{1} << 30;
    const ssize_t put = ::pwrite(fd, p, piece, static_cast<off_t>(at));
    if (put < 0) {
      if (errno == EINTR)
        continue;
      *error = errno;
      return false;
    }
    if (put == 0) {
      *error = EIO;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
    at += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool place_at(int fd, std::uint64_t at) noexcept {
  return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(-1);
}

bool is_terminal(int fd) noexcept { return isatty(fd) == 1; }

#if defined(TAVRIM_EXTENDED_X87)
namespace {

x87_fault_action x87_action = nullptr;

// The reason comes from the x87 status word saved with the signal (the signal context, this
// build's only use of it); the signal's code where the context holds none.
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
  if (bits == 0 && info != nullptr) {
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
      break;
    }
  }
  x87_action(bits, kind);
}

} // namespace

void install_x87_trap(x87_fault_action action) noexcept {
  x87_action = action;
  struct sigaction a;
  std::memset(&a, 0, sizeof a);
  a.sa_sigaction = on_sigfpe;
  a.sa_flags = SA_SIGINFO;
  fill_stop_set(a.sa_mask);
  sigaction(SIGFPE, &a, nullptr);
}
#else
void install_x87_trap(x87_fault_action) noexcept {}
#endif

void block_all_signals(signal_mask &before) noexcept {
  static_assert(sizeof(sigset_t) <= sizeof before.saved, "a signal set fits signal_mask");
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  std::memcpy(before.saved, &was, sizeof was);
}

void restore_signals(const signal_mask &before) noexcept {
  sigset_t was;
  std::memcpy(&was, before.saved, sizeof was);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

} // namespace tavrim::platform
