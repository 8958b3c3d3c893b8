// The tavrim run: reads every star of tavrim.in, writes its U, V, W to tavrim.out.
//
// Exit status: 0 when every record was read and its line written; 1 when the run could not do
// all of its job (a file that cannot be opened, read or written, a record that cannot be used;
// each reported on standard error); 3 after an arithmetic fault stop.
//
// Problems, each reported once, as one line on standard error that names the file:
//  - tavrim.in cannot be opened: the run ends after the introduction, before tavrim.out is
//    touched, so the table of an earlier run survives; no closing text.
//  - tavrim.out cannot be created: the run ends before any record is read; no closing text.
//  - A record that cannot be used (the data ends inside it, a field is not a number, its name is
//    longer than name_capacity): it gets no progress message and no line; reading goes on where
//    the reader stopped, and the run ends with the closing text.
//  - A read error on tavrim.in: reading ends there; the lines already produced are written and
//    the run ends with the closing text. A record that the error cuts short is not reported on its
//    own.
//  - A write error on tavrim.out: the loop ends at the first line that the stream refuses (that
//    star has its progress message but no line): every later line would be refused as well, so
//    reading on would only spend time. The run then ends with the closing text.
//  - A write error on standard output: reported at the end, after the closing text.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "datafiles/velocity_writer.h"
#include "driver/console.h"
#include "driver/float_environment.h"
#include "kinematics/transform.h"

namespace {

// The environment is in force before main runs, and so before anything is printed.
const bool environment_ready = [] {
  tavrim::setup_float_environment();
  return true;
}();

constexpr const char *input_name = "tavrim.in";
constexpr const char *output_name = "tavrim.out";

} // namespace

int main() {
  using namespace tavrim;
  (void)environment_ready;
  const transform_constants constants = fixed_constants;

  int console_fd = STDOUT_FILENO;
  output_stream console(fd_write, &console_fd, run_block, isatty(STDOUT_FILENO) == 1);
  register_fault_outputs(nullptr, &console);
  int status = 0;

  introd_prog(console);

  int in_fd = ::open(input_name, O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) {
    const int code = errno;
    console.flush();
    report_problem(file_problem("cannot open", input_name, code));
    return 1;
  }
  int out_fd = ::open(output_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out_fd < 0) {
    const int code = errno;
    console.flush();
    report_problem(file_problem("cannot create", output_name, code));
    return 1;
  }

  input_stream f(fd_read, &in_fd);
  output_stream g(fd_write, &out_fd);
  register_fault_outputs(&g, &console);

  star_record star;
  space_velocity velocity;
  while (!f.eof()) {
    const read_outcome r = read_star_record(f, star);
    const bool complete = r.fields == record_fields && !r.name_cut;
    if (!complete) {
      // A read error cuts the record short: it is the error that is reported, below.
      if (f.error())
        break;
      if (r.fields != end_of_input) {
        console.flush();
        report_problem(record_problem(input_name, r, star));
        status = 1;
      }
      continue;
    }
    print_progress(console, star.namestar, star.name_length);
    compute_space_velocity(star, constants, velocity);
    if (write_velocity_line(g, star.namestar, star.name_length, velocity.U, velocity.V,
                            velocity.W) < 0)
      break; // the table cannot be written: reported below
    if (f.error())
      break;
  }
  if (f.error()) {
    console.flush();
    report_problem(file_problem("error reading", input_name, f.error_code()));
    status = 1;
  }
  ::close(in_fd);
  g.flush();
  register_fault_outputs(nullptr, &console);
  if (::close(out_fd) != 0 && !g.failed()) {
    console.flush();
    report_problem(file_problem("error writing", output_name, errno));
    status = 1;
  }
  if (g.failed()) {
    console.flush();
    report_problem(file_problem("error writing", output_name, g.error_code()));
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
