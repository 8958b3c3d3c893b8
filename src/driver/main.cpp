// The tavrim run: reads every star of tavrim.in, writes its U, V, W to tavrim.out.
//
// Exit status: 0 when every record was read and its line written; 1 when the run could not do
// all of its job (a file that cannot be opened, read or written, a record that cannot be used;
// each reported on standard error); 3 after an arithmetic fault stop.
//
// Problems, each reported once, as one line on standard error that names the file:
//  - tavrim.in cannot be opened, or is a directory: the run ends after the introduction,
//    before tavrim.out is touched, so the table of an earlier run survives; no closing text.
//  - tavrim.out cannot be created: the run ends before any record is read; no closing text.
//  - tavrim.out is tavrim.in (through any link), or standard output or standard error is one of
//    them: the run ends before either file is changed, with one message on a stream that is
//    neither; no closing text. Terminals and other character devices are never the same file.
//  - A record that cannot be used (the data ends inside it, a field is not a number, its name is
//    longer than name_capacity): it gets no progress message and no line; reading goes on where
//    the reader stopped, and the run ends with the closing text. The first reported_records
//    are reported one by one, the rest in one line at the end.
//  - A read error on tavrim.in: reading ends there; the lines already produced are written and
//    the run ends with the closing text. A record that the error cuts short is not reported on its
//    own.
//  - A write error on tavrim.out (a full disk, a file-size limit): the loop ends at the first
//    line that the stream refuses (that star has its progress message but no line): every later
//    line would be refused as well, so reading on would only spend time. The file is cut back
//    to its last whole line, the message says how many it holds, and the run ends with the
//    closing text.
//  - A write error on standard output (a full disk, a pipe whose reader has gone): the run goes
//    on; reported at the end, after the closing text.
//  - Another run writes tavrim.out (it holds the file's lock, lock_table): the run ends before
//    the file is changed; no closing text.
//  - Memory: everything the run needs (the streams' buffers, the heap of its messages) is had
//    before anything is printed or changed; a run that cannot have it ends with one message
//    and tavrim.out untouched. Should a message later find no memory, the run ends there as a
//    stop does, with its whole lines written out and one message that counts them.
//
// Descriptors 0, 1 and 2 that are closed at the start are opened on /dev/null first, so that
// no file of the run lands on them. A signal that would end the process from outside ends the
// run as a fault stop does, with every finished line written out, in bounded time
// (stop.h).
//
// TAVRIM_THREADS, read once at the start: the record loop on several threads, with the same
// result byte for byte (pipeline.h); any text but a count, 0 or auto ends the run before
// anything is printed, status 1.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "datafiles/velocity_writer.h"
#include "driver/console.h"
#include "driver/float_environment.h"
#include "driver/pipeline.h"
#include "driver/platform.h"
#include "driver/stop.h"

namespace {

namespace platform = tavrim::platform;

// The environment is in force before main runs, and so before anything is printed.
const bool environment_ready = [] {
  tavrim::setup_float_environment();
  return true;
}();

using tavrim::input_name;
using tavrim::reported_records;
constexpr const char *output_name = "tavrim.out";

// The name of the first file of the run that the given console stream is, or nullptr.
const char *run_file_of(int fd, const platform::file_info &in, const platform::file_info *out) {
  platform::file_info st;
  if (!platform::describe(fd, st))
    return nullptr;
  if (platform::same_file(st, in))
    return input_name;
  if (out != nullptr && platform::same_file(st, *out))
    return output_name;
  return nullptr;
}

// Refuses a run whose console is one of its files. The message goes to the console stream
// that is not such a file; the console text so far is dropped when standard output is one.
// Returns true when the run must end.
bool console_is_run_file(tavrim::output_stream &console, const platform::file_info &in,
                         const platform::file_info *out) {
  const char *out_file = run_file_of(STDOUT_FILENO, in, out);
  const char *err_file = run_file_of(STDERR_FILENO, in, out);
  if (out_file == nullptr && err_file == nullptr)
    return false;
  tavrim::register_fault_outputs(nullptr, nullptr);
  if (out_file != nullptr && err_file == nullptr) {
    tavrim::report_problem(std::string("tavrim: standard output is the same file as ") + out_file +
                           "; nothing is written");
  } else if (out_file == nullptr) {
    const std::string m = std::string("tavrim: standard error is the same file as ") + err_file +
                          "; nothing is written\n";
    console.write(m.data(), m.size());
    console.flush();
  }
  return true;
}

// The run's streams, made before anything is printed or changed: a run that cannot get its
// buffers ends before it touches any file.
struct run_streams {
  int console_fd = STDOUT_FILENO;
  int in_fd = -1;
  int out_fd = -1;
  tavrim::output_stream console;
  tavrim::input_stream f;
  tavrim::output_stream g;
  run_streams()
      : console(tavrim::fd_write, &console_fd, tavrim::run_block,
                platform::is_terminal(STDOUT_FILENO)),
        f(tavrim::fd_read, &in_fd), g(tavrim::fd_write, &out_fd) {}
};

// Room for the strings of the messages about records and files, taken before anything is
// changed: a message a few hundred bytes long, many times over.
constexpr std::size_t message_heap = 16384;
// Through a volatile: a compiler may drop a malloc() whose block nobody uses, and its test.
void *volatile message_room = nullptr;

// Set once tavrim.out has been emptied: from then on it holds this run's lines.
bool table_emptied = false;

int run(run_streams &streams, tavrim::record_pipeline *pipeline) {
  using namespace tavrim;
  output_stream &console = streams.console;
  input_stream &f = streams.f;
  output_stream &g = streams.g;
  int &in_fd = streams.in_fd;
  int &out_fd = streams.out_fd;
  register_fault_outputs(nullptr, &console);
  int status = 0;

  introd_prog(console);

  in_fd = platform::open_input(input_name);
  platform::file_info in_st;
  if (in_fd >= 0 && !platform::describe(in_fd, in_st))
    in_fd = -1;
  if (in_fd >= 0 && in_st.directory) {
    errno = EISDIR; // it opens, but holds no data: found here, before tavrim.out is touched
    in_fd = -1;
  }
  if (in_fd < 0) {
    const int code = errno;
    console.flush();
    report_problem(file_problem("cannot open", input_name, code));
    return 1;
  }
  if (console_is_run_file(console, in_st, nullptr))
    return 1;
  out_fd = platform::open_table(output_name);
  platform::file_info out_st;
  if (out_fd >= 0 && !platform::describe(out_fd, out_st))
    out_fd = -1;
  if (out_fd >= 0 && platform::same_file(out_st, in_st)) {
    console.flush();
    report_problem("tavrim: tavrim.out is the same file as tavrim.in; neither is touched");
    return 1;
  }
  if (out_fd >= 0 && console_is_run_file(console, in_st, &out_st))
    return 1;
  if (out_fd >= 0 && !platform::lock_table(out_fd, out_st)) {
    console.flush();
    report_problem("tavrim: tavrim.out is being written by another run; nothing is changed");
    return 1;
  }
  // Several threads read and compute the first blocks while the table is emptied; nothing of
  // theirs is written before it is.
  const bool threaded = pipeline != nullptr && (in_st.regular || in_st.pipe);
  if (threaded && in_st.pipe)
    platform::widen_pipe(in_fd);
  if (threaded)
    pipeline->start(in_fd);
  // Emptied like an opening for writing would: a regular file only, its attributes kept. A stop
  // finds the table either untouched or emptied and its own.
  hold_stops();
  if (out_fd >= 0 && out_st.regular && out_st.size != 0 && !platform::cut_file(out_fd, 0))
    out_fd = -1;
  if (out_fd >= 0) {
    table_emptied = true;
    register_fault_outputs(&g, &console, out_fd);
  }
  release_stops();
  if (out_fd < 0) {
    const int code = errno;
    console.flush();
    report_problem(file_problem("cannot create", output_name, code));
    return 1;
  }

  record_tally tally;
  if (threaded)
    pipeline->run(in_fd, console, g, tally, out_st.regular ? out_fd : -1);
  else
    record_loop(f, console, g, tally);
  status = tally.status;
  if (tally.unusable > reported_records) {
    console.flush();
    report_problem("tavrim: " + std::to_string(tally.unusable - reported_records) +
                   " more records of " + input_name + " could not be used and were skipped");
  }
  if (tally.read_failed) {
    console.flush();
    report_problem(file_problem("error reading", input_name, tally.read_error));
    status = 1;
  }
  ::close(in_fd);
  g.flush();
  if (g.failed()) {
    console.flush();
    report_table_failure(); // cuts the file back to its last whole line first
    status = 1;
  }
  register_fault_outputs(&g, &console, -1);
  if (::close(out_fd) != 0 && !g.failed()) {
    console.flush();
    report_problem(file_problem("error writing", output_name, errno));
    status = 1;
  }
  print_closing(console);
  console.flush();
  if (console.failed()) {
    report_problem(file_problem("error writing", "standard output", console.error_code()));
    status = 1;
  }
  return status;
}

// The end of a run that memory failed: what it finished is written out as a stop would, and
// one message says so. Allocates nothing.
int out_of_memory(const char *what) noexcept {
  const std::uint64_t lines = tavrim::write_out_finished();
  tavrim::message_line m;
  m << "tavrim: out of memory " << what;
  if (!table_emptied) {
    m << "; tavrim.out is not changed";
  } else {
    m << "; tavrim.out holds ";
    tavrim::lines_of_stars(m, lines);
  }
  m.write_to(STDERR_FILENO);
  return 1;
}

// A setting's text as messages show names: the bytes that are not printable ASCII, and the
// backslash, as \xHH; at most 64 of them.
tavrim::message_line &shown_setting(tavrim::message_line &m, const char *text) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; text[i] != '\0' && i < 64; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char shown[5] = {static_cast<char>(c), '\0', '\0', '\0', '\0'};
    if (c < 0x20 || c > 0x7e || c == '\\') {
      shown[0] = '\\';
      shown[1] = 'x';
      shown[2] = hex[c >> 4];
      shown[3] = hex[c & 15];
    }
    m << shown;
  }
  return m;
}

// TAVRIM_BLOCK, for the tests alone: the bytes of a block of the threaded run (a whole number
// from 1 to max_block); anything else is the default.
std::size_t block_from_environment() {
  const char *text = std::getenv("TAVRIM_BLOCK");
  if (text == nullptr || *text == '\0')
    return tavrim::default_block;
  std::size_t n = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return tavrim::default_block;
    n = n * 10 + static_cast<std::size_t>(*p - '0');
    if (n > tavrim::max_block)
      return tavrim::default_block;
  }
  return n == 0 ? tavrim::default_block : n;
}

} // namespace

int main() {
  using namespace tavrim;
  (void)environment_ready;
  platform::open_standard_descriptors();
  // Read once, before anything is printed or changed: a wrong value ends the run here.
  const char *threads_text = std::getenv("TAVRIM_THREADS");
  const unsigned threads = threads_from_text(threads_text);
  if (threads == 0) {
    message_line m;
    m << "tavrim: TAVRIM_THREADS is not a number of threads from 1 to 64, 0 or auto: \"";
    shown_setting(m, threads_text) << "\"; nothing is read";
    m.write_to(STDERR_FILENO);
    return 1;
  }
  setup_stop_signals();
  // On the stack: nothing but the buffers comes from the heap, and they never throw.
  run_streams streams;
  // The messages' small strings come from the heap that malloc keeps: it is had here too, by
  // one block taken and given back (malloc keeps the heap it grew for it).
  message_room = std::malloc(message_heap);
  const bool had_message_room = message_room != nullptr;
  std::free(message_room);
  // Several threads: the blocks in flight, had here as the streams' buffers are.
  std::unique_ptr<record_pipeline> pipeline;
  if (threads > 1) {
    pipeline.reset(new (std::nothrow) record_pipeline(threads, block_from_environment()));
    if (pipeline == nullptr || !pipeline->ready())
      return out_of_memory("for the run's buffers: nothing is read");
  }
  if (!streams.console.ready() || !streams.f.ready() || !streams.g.ready() || !had_message_room)
    return out_of_memory("for the run's buffers: nothing is read");
  try {
    return run(streams, pipeline.get());
  } catch (const std::bad_alloc &) {
    // Only messages allocate once the buffers are there: the run ends at that problem.
    return out_of_memory("for a message: the run ends there");
  }
}
