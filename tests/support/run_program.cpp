/*
 * Runs a program in a child process inside a run directory and gathers its streams, exit status or
 * signal, and files into a run_result. A run lays out the directory, forks, connects the child's
 * descriptors and hands over to exec_tavrim, while the parent collects output, reaps the child and
 * reads the files back. start_tavrim and wait_for_end split that path in two, for tests that act
 * while the child is going. run_interrupted feeds the child through a FIFO and watches /proc to
 * time a signal. The remaining helpers build the expected console and table bytes and compare
 * them.
 */
#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ftw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>

#include "datafiles/velocity_writer.h"
#include "kinematics/transform.h"
#include "star_values.h"

namespace tavrim_test {
namespace {

// The nftw callback: a result of 0 lets the walk go on, while a failed remove returns -1 and ends
// it there, leaving the remaining entries in place.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path);
}

std::string make_temp_dir() {
  // An empty TMPDIR counts as unset, so the pattern is then /tmp/tavrim-XXXXXX and not a name in
  // the root directory.
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/tavrim-XXXXXX";
  std::string buf = pattern;
  // mkdtemp writes the chosen name over the six X's, so it needs the writable buffer; buf then
  // holds the real path.
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
  return buf;
}

// Forks a child; with terminal, one whose standard streams are a new pseudo-terminal in raw
// mode (no echo, no line end translation), its other side in master. Throws when it cannot,
// with errno's text; a pseudo-terminal that cannot be had is said to be the reason (a test that
// runs on one asks first: TAVRIM_SKIP_WITHOUT_TERMINAL).
pid_t fork_child(bool terminal, int &master) {
  pid_t pid;
  if (terminal) {
    struct termios raw;
    // cfmakeraw only changes certain flags of the structure it is given, so the rest must have a
    // defined value first.
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    pid = ::forkpty(&master, nullptr, &raw, nullptr);
  } else {
    pid = ::fork();
  }
  if (pid >= 0)
    return pid;
  // Kept at once, because building the message and probing for a terminal below can both change
  // errno.
  const int code = errno;
  std::string what = std::string(terminal ? "forkpty" : "fork") + " failed: " + std::strerror(code);
  if (terminal) {
    // The probe opens a second pseudo-terminal. An empty answer means that one can be had, so the
    // message keeps errno's text alone.
    const std::string why = terminal_unavailable();
    if (!why.empty())
      what += "; " + why;
  }
  throw std::runtime_error(what);
}

// In a child: into the run's directory (or _exit(126)), standard input /dev/null.
void enter_run_dir(const std::string &dir) {
  // The child must not return into the test's code, so it leaves with _exit. Status 126 keeps this
  // failure apart from the 127 of a program that could not be started.
  if (::chdir(dir.c_str()) != 0)
    _exit(126);
  const int null_in = ::open("/dev/null", O_RDONLY);
  ::dup2(null_in, STDIN_FILENO);
}

// How the child ended: its exit status or the signal that ended it.
void take_outcome(int wstatus, run_result &r) {
  // The field that does not apply keeps its default: an exit leaves signal at 0, a signal leaves
  // status at -1.
  if (WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
}

// Standard error and, when it is a regular file, tavrim.out, as the run left them.
void take_files(const std::string &err_path, run_result &r) {
  r.err = read_file(err_path);
  struct stat st;
  const std::string table_path = r.dir + "/tavrim.out";
  // lstat does not follow links, so a tavrim.out that is a symbolic link, a FIFO or a device is
  // not opened, and has_table stays false.
  if (::lstat(table_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    r.has_table = true;
    r.table = read_file(table_path);
  }
}

} // namespace

void exec_tavrim(const std::vector<std::string> &arguments) {
  std::vector<std::string> words;
  // Another build of the program in place of this one's, its command's words separated by
  // spaces: the Windows builds run these tables under wine (tests/windows).
  if (const char *other = std::getenv("TAVRIM_TEST_PROGRAM")) {
    std::istringstream command(other);
    words.assign(std::istream_iterator<std::string>(command), {});
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so it is built only once words is complete: a later
    // insertion could move the strings and leave the pointers dangling.
    std::vector<char *> argv;
    for (std::string &w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    // A variable of spaces only, with no arguments, gives no words and argv[0] is null; the child
    // then ends with 127 without trying to start anything.
    if (!words.empty())
      ::execvp(argv[0], argv.data());
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test process, which would otherwise print pending test output twice.
    _exit(127);
  }
#ifdef TAVRIM_EMULATOR
  // No hand-off of foreign binaries here: the emulator runs the program itself.
  std::istringstream emulator(TAVRIM_EMULATOR);
  words.assign(std::istream_iterator<std::string>(emulator), {});
  words.push_back(TAVRIM_EXE);
#else
  // The program sees "tavrim" as its own name, whatever path TAVRIM_EXE has.
  words.push_back("tavrim");
#endif
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
#ifdef TAVRIM_EMULATOR
  ::execvp(argv[0], argv.data());
#else
  ::execv(TAVRIM_EXE, argv.data());
#endif
  _exit(127);
}

std::string drain_descriptor(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A signal can interrupt the read before any byte has come; that is not the end of the data.
    if (n < 0 && errno == EINTR)
      continue;
    break; // 0, or EIO when the pseudo-terminal's other side has closed
  }
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// difference matters the caller checks first, as take_files does for has_table.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  // Binary mode and truncation leave exactly these bytes in the file, with nothing of a longer
  // earlier content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A carriage return already in the text is kept, so "\r\n" would become "\r\r\n"; give it text
// with plain line feeds.
std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

std::string introduction_bytes() {
  return crlf("\n\n\nComputes the galactocentric velocities of a star\n"
              "given its heliocentric coordinates.\n\n"
              "Input Data: ASCII file with the following format (file 'tavrim.in'):\n"
              "  Star Name [alphanumeric]\n"
              "  alpha [h.dec] = right ascension\n"
              "  delta [d.dec] = declination\n"
              "  parallax [arcsec] = parallax\n"
              "  miualpha [arcsec/yr] = proper motion in alpha\n"
              "  miudelta [arcsec/yr] = proper motion in delta\n"
              "  velocity [Km/s] = radial velocity\n\n"
              "Output Data: ASCII file with the following format (file 'tavrim.out'):\n"
              "  Star Name [alphanumeric]\n"
              "  U [Km/s] = the velocity directed away from the galactic centre\n"
              "  V [Km/s] = the velocity directed toward the galactic rotation\n"
              "  W [Km/s] = the velocity directed toward the North galactic pole\n");
}

std::string progress_bytes(const std::string &name) {
  return "\r\nComputing velocities for " + name + "...";
}

// Calls the core's own computation and layout in this process, so a comparison with it shows
// whether the executable agrees with the core, not whether the core is right.
std::string reference_line(const std::string &name, float alpha, float delta, float par, float miua,
                           float miud, float vel) {
  tavrim::space_velocity v;
  tavrim::compute_space_velocity(star(alpha, delta, par, miua, miud, vel), tavrim::fixed_constants,
                                 v);
  char line[tavrim::velocity_line_capacity];
  // The line's length is the returned n, so the string is built from n and does not depend on a
  // terminating zero.
  const std::size_t n = tavrim::format_velocity_line(name.data(), name.size(), v.U, v.V, v.W, line);
  return crlf(std::string(line, n));
}

// Each value is a remainder of i, so the same i gives the same star. For i = 1: alpha 7 + 0.5 =
// 7.5, delta 13 - 90 = -77, par 0.5, miua -0.25, miud 0, vel 17 - 50 = -33, and the record is
// "S00001 7.50 -77 0.50 -0.25 0.00 -33". i must not be negative.
generated_star make_star(int i) {
  // Speeds stay below 100 km/s: |vel| <= 50, |miua|, |miud| <= 0.5 at par >= 0.25.
  const float alpha = static_cast<float>((i * 7) % 24) + 0.5f * static_cast<float>(i % 2);
  const float delta = static_cast<float>((i * 13) % 181 - 90);
  const float par = 0.25f * static_cast<float>(1 + i % 4);
  const float miua = 0.25f * static_cast<float>(i % 5 - 2);
  const float miud = 0.25f * static_cast<float>(i % 3 - 1);
  const float vel = static_cast<float>((i * 17) % 101 - 50);
  char name[16];
  // The remainder holds the number to five digits, so names repeat after 100,000 stars: i = 100000
  // is S00000 again.
  std::snprintf(name, sizeof name, "S%05d", i % 100000);
  char record[160];
  // Two decimals hold a multiple of 0.25 exactly, and delta and vel are whole numbers, so nothing
  // is rounded here.
  std::snprintf(record, sizeof record, "%s %.2f %.0f %.2f %.2f %.2f %.0f\n", name,
                static_cast<double>(alpha), static_cast<double>(delta), static_cast<double>(par),
                static_cast<double>(miua), static_cast<double>(miud), static_cast<double>(vel));
  return {name, record, reference_line(name, alpha, delta, par, miua, miud, vel)};
}

std::string terminal_unavailable() {
  int master = -1, slave = -1;
  // Really opens a pair and closes it again, since that tests both the device and the mount.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    ::close(master);
    ::close(slave);
    return "";
  }
  return std::string("no pseudo-terminal to run on (openpty: ") + std::strerror(errno) +
         "): this system has no /dev/ptmx or no devpts mounted on /dev/pts, as in some containers";
}

::testing::AssertionResult same_bytes(const std::string &got, const std::string &expected) {
  if (got == expected)
    return ::testing::AssertionSuccess();
  // The four-iterator form stops at the end of the shorter text. Where one text is the start of
  // the other, the position is the shorter length: "abc" against "abcd" differs at byte 3, counted
  // from 0.
  const auto first = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << got.size() << " bytes, expected " << expected.size()
         << "; the first difference at byte " << (first.first - got.begin());
}

std::string make_run_dir() { return make_temp_dir(); }

// FTW_DEPTH visits a directory's contents before the directory, which must be empty to be removed.
// FTW_PHYS removes symbolic links themselves and does not walk into what they point to.
void remove_run_dir(const std::string &dir) {
  ::nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Returns as soon as the child is forked; the caller must reap it, as wait_for_end does.
pid_t start_tavrim(const std::string &dir, const std::function<void()> &in_child) {
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    enter_run_dir(dir);
    // Ignored signals stay ignored across exec, so they are reset here. The calls for SIGKILL and
    // SIGSTOP fail without effect, as those two always have their default action.
    for (int s = 1; s < NSIG; ++s)
      std::signal(s, SIG_DFL);
    // The blocked set also survives exec; a signal blocked in the test process would otherwise
    // stay pending in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Runs after the resets, so it can still set its own signal actions or limits.
    if (in_child)
      in_child();
    exec_tavrim({});
  }
  return pid;
}

// Polls once a millisecond, as waitpid has no time limit of its own. On a timeout r is left
// unchanged.
bool wait_for_end(pid_t pid, double seconds, run_result &r, double *took) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  int wstatus = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
    if (got == pid)
      break;
    // Tested after waitpid, so a child that has already ended is noticed even with a limit of 0
    // seconds.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The killed child still has to be reaped, or it would remain as a zombie.
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      if (took != nullptr)
        *took = seconds;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (took != nullptr)
    *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  take_outcome(wstatus, r);
  return true;
}

void fill_pipe(int write_end) {
  // Non-blocking mode lets the filling stop at a full pipe. The flag belongs to the open pipe end,
  // which a child shares, so the old flags are put back at the end: otherwise the program's writes
  // would fail instead of wait.
  const int flags = ::fcntl(write_end, F_GETFL);
  ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'p');
  while (::write(write_end, block.data(), block.size()) > 0) {
  }
  // A 4096-byte write can be refused while less than that is free; single bytes use up what is
  // left.
  while (::write(write_end, block.data(), 1) > 0) {
  }
  ::fcntl(write_end, F_SETFL, flags);
}

run_result run_tavrim(const run_options &options) {
  run_result r;
  r.dir = options.dir.empty() ? make_temp_dir() : options.dir;
  if (options.input)
    write_file(r.dir + "/tavrim.in", *options.input);
  if (options.earlier_output)
    write_file(r.dir + "/tavrim.out", *options.earlier_output);
  // Comes after the files are written, so setup can change, replace or remove them.
  if (options.setup)
    options.setup(r.dir);

  const std::string out_path = r.dir + "/.stdout";
  const std::string err_path = r.dir + "/.stderr";
  int master = -1;
  const pid_t pid = fork_child(options.terminal, master);
  if (pid == 0) {
    enter_run_dir(r.dir);
    // A file, not a pipe: the parent can simply wait for the end, as the child cannot block on an
    // unread pipe.
    if (!options.terminal) {
      const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, STDOUT_FILENO);
    }
    // forkpty has already put standard error on the terminal, so leaving it alone is enough when
    // both streams should go there.
    if (!(options.terminal && options.error_on_terminal)) {
      const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(e, STDERR_FILENO);
    }
    if (options.in_child)
      options.in_child();
    exec_tavrim(options.arguments);
  }
  // The terminal is drained before the wait. In the other order, a program writing more than the
  // terminal buffers would block while the parent waited for it to end.
  if (options.terminal) {
    r.out = drain_descriptor(master);
    ::close(master);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  take_outcome(wstatus, r);
  if (!options.terminal)
    r.out = read_file(out_path);
  take_files(err_path, r);
  struct stat in_st;
  if (::lstat((r.dir + "/tavrim.in").c_str(), &in_st) == 0 && S_ISREG(in_st.st_mode))
    r.input = read_file(r.dir + "/tavrim.in"); // a FIFO's opening would wait for a writer
  // A directory named by the caller stays even when keep is false. After removal r.dir still holds
  // the path, but nothing is there.
  if (!options.keep && options.dir.empty())
    ::nftw(r.dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return r;
}

bool sleeps_in(pid_t pid, long number) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_file(proc + "/stat");
  // The stat line reads like "42 (name) S ...", and the name may itself contain parentheses or
  // spaces, so the last ')' is the one that counts; the state letter stands two places after it. A
  // process that is gone gives empty text, hence false.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
    return false;
  // "running" where the thread has woken meanwhile: no call at all, not call 0 (read).
  const std::string call = read_file(proc + "/syscall");
  // The line starts with the call's number, as in "257 0x...". The digit test also turns down the
  // -1 shown for a process blocked outside a system call.
  return !call.empty() && call[0] >= '0' && call[0] <= '9' &&
         std::strtol(call.c_str(), nullptr, 10) == number;
}

// Looks every 2 ms. A process that ends meanwhile is not noticed as such, and the answer is false
// only after the full 30 s.
bool wait_until_sleeps_in(pid_t pid, long number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sleeps_in(pid, number))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

namespace {

std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  // Searching on from at + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

} // namespace

run_result run_interrupted(const interrupt_options &options) {
  run_result r;
  r.dir = make_temp_dir();
  const std::string fifo = r.dir + "/tavrim.in";
  // The FIFO must exist before the fork, so that the program finds it whenever it gets to opening
  // its input.
  if (::mkfifo(fifo.c_str(), 0644) != 0)
    throw std::runtime_error(std::string("mkfifo failed: ") + std::strerror(errno));
  if (options.earlier_output)
    write_file(r.dir + "/tavrim.out", *options.earlier_output);
  const std::string err_path = r.dir + "/.stderr";
  int out_pipe[2] = {-1, -1};
  int master = -1;
  if (!options.terminal && ::pipe(out_pipe) != 0)
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  const pid_t pid = fork_child(options.terminal, master);
  if (pid == 0) {
    enter_run_dir(r.dir);
    if (!options.terminal) {
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
    }
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, STDERR_FILENO);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core); // SIGQUIT and SIGXCPU end with a core dump
    // An ignored signal stays ignored across exec, so this setting reaches the program.
    if (options.ignored)
      std::signal(options.signal, SIG_IGN);
    exec_tavrim({});
  }
  const int out_fd = options.terminal ? master : out_pipe[0];
  // While the parent held a copy of the write end, the reader would not see the end of the output
  // and the join below would hang.
  if (!options.terminal)
    ::close(out_pipe[1]);

  // Standard output is read all along, so that the program never waits on it.
  std::mutex m;
  std::condition_variable arrived;
  std::string out;
  // The reader shares out with this thread under m until it is joined. It stops at the end of the
  // output, or at the error a terminal gives once its other side is closed.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      const std::lock_guard<std::mutex> lock(m);
      out.append(buf, static_cast<std::size_t>(n));
      arrived.notify_all();
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline is common to all the waits of the run. When it passes, the function just returns
  // and the signal is sent all the same.
  auto wait_until_sleeping = [&](long number, int fd) {
    while (std::chrono::steady_clock::now() < deadline) {
      int unread = 0;
      // An empty FIFO alone could mean that the program is still working on its last bytes; asleep
      // in the call as well, it has come back for more. A negative fd leaves out the FIFO check.
      if ((fd < 0 || (::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0)) &&
          sleeps_in(pid, number))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  int writer = -1;
  if (options.before_input) {
    wait_until_sleeping(257, -1); // openat of tavrim.in, waiting for a writer
  } else {
    // This open blocks until the program opens the FIFO for reading, so no separate wait for its
    // start is needed.
    writer = ::open(fifo.c_str(), O_WRONLY);
    const char *p = options.records.data();
    std::size_t left = options.records.size();
    // A write may take only part of the records, so the loop moves on by what was put.
    while (left > 0) {
      const ssize_t put = ::write(writer, p, left);
      if (put <= 0)
        break;
      p += put;
      left -= static_cast<std::size_t>(put);
    }
    if (options.terminal) {
      std::unique_lock<std::mutex> lock(m);
      // The wait releases m so that the reader can append. The count is checked before sleeping
      // too, so messages that came earlier are not missed.
      arrived.wait_until(lock, deadline, [&] {
        return count_of(out, "Computing velocities for ") >= options.stars;
      });
    }
    // The writing end is still open here; with it closed, the read would return the end of the
    // data instead of sleeping.
    wait_until_sleeping(0, writer); // read() of tavrim.in, the FIFO empty
  }
  ::kill(pid, options.signal);
  // Closed only after the signal, so the input's end cannot come first. A program that ignores the
  // signal then reaches the end of its input.
  if (writer >= 0)
    ::close(writer);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Joined before the descriptor it reads is closed and before out is copied without the lock.
  reader.join();
  ::close(out_fd);
  r.out = out;
  take_outcome(wstatus, r);
  take_files(err_path, r);
  ::nftw(r.dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return r;
}

} // namespace tavrim_test
