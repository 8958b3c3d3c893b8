#include "run_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <ftw.h>

namespace tavrim_test {
namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path);
}

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/tavrim-XXXXXX";
  std::string buf = pattern;
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return buf;
}

std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break; // 0, or EIO when the pseudo-terminal's other side has closed
  }
  return out;
}

} // namespace

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

run_result run_tavrim(const run_options &options) {
  run_result r;
  r.dir = make_temp_dir();
  if (options.input)
    write_file(r.dir + "/tavrim.in", *options.input);
  if (options.earlier_output)
    write_file(r.dir + "/tavrim.out", *options.earlier_output);
  if (options.setup)
    options.setup(r.dir);

  const std::string out_path = r.dir + "/.stdout";
  const std::string err_path = r.dir + "/.stderr";
  int master = -1;
  pid_t pid;
  if (options.terminal) {
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    pid = ::forkpty(&master, nullptr, &raw, nullptr);
  } else {
    pid = ::fork();
  }
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(r.dir.c_str()) != 0)
      _exit(126);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    if (!options.terminal) {
      const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, STDOUT_FILENO);
    }
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, STDERR_FILENO);
    ::execl(TAVRIM_EXE, "tavrim", static_cast<char *>(nullptr));
    _exit(127);
  }
  if (options.terminal) {
    r.out = drain(master);
    ::close(master);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
  if (!options.terminal)
    r.out = read_file(out_path);
  r.err = read_file(err_path);
  struct stat st;
  const std::string table_path = r.dir + "/tavrim.out";
  if (::lstat(table_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    r.has_table = true;
    r.table = read_file(table_path);
  }
  if (!options.keep)
    ::nftw(r.dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return r;
}

} // namespace tavrim_test
