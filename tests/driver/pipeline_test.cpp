// The threaded record loop against the loop of one thread on the same bytes, where the file
// fails in the middle: a read error after some records, inside a record, after records that
// cannot be used. The source is a socket whose reads give up after a pause (SO_RCVTIMEO): its
// data, then a read error (EAGAIN), as a failing disk would give a part of a file and then EIO.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "datafiles/text_stream.h"
#include "driver/pipeline.h"

namespace {

using tavrim::record_tally;

int append(void *context, const unsigned char *data, std::size_t n, int *) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(data), n);
  return 0;
}

struct outcome {
  std::string console, table, err;
  record_tally tally;
};

// Standard error, for the problems of records, into a file while the loop runs.
class captured_error {
public:
  captured_error() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  std::string text() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::string s;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;)
      s += static_cast<char>(c);
    std::fclose(file_);
    return s;
  }

private:
  std::FILE *file_;
  int saved_;
};

// threads 1: record_loop on the stream of one thread; else the pipeline.
outcome run_failing(const std::string &data, unsigned threads, std::size_t block) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // Long enough that a loaded machine never pauses the writer so long mid-data.
  const struct timeval pause = {0, 200000};
  EXPECT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &pause, sizeof pause), 0);
  std::thread writer([&data, &ends] {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(ends[1], data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
  });
  outcome o;
  {
    captured_error err;
    tavrim::output_stream console(append, &o.console);
    tavrim::output_stream table(append, &o.table);
    if (threads == 1) {
      int fd = ends[0];
      tavrim::input_stream f(tavrim::fd_read, &fd);
      tavrim::record_loop(f, console, table, o.tally);
    } else {
      tavrim::record_pipeline pipeline(threads, block);
      EXPECT_TRUE(pipeline.ready());
      pipeline.run(ends[0], console, table, o.tally);
    }
    console.flush();
    table.flush();
    o.err = err.text();
  }
  // A run that stops at a Ctrl-Z leaves the rest unread: the writer gives up.
  ::shutdown(ends[0], SHUT_RDWR);
  writer.join();
  ::close(ends[0]);
  ::close(ends[1]);
  return o;
}

std::string star(int i) {
  char line[96];
  std::snprintf(line, sizeof line, "Star%06d %.2f %.1f %.3f %.3f %.3f %.1f\n", i, 0.25 * (i % 96),
                0.5 * (i % 181) - 45.0, 0.125 * (1 + i % 7), 0.01 * (i % 9 - 4), 0.01 * (i % 5 - 2),
                1.0 * (i % 101 - 50));
  return line;
}

std::string stars(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i)
    s += i % 997 == 5 ? std::string("Bad 1 x\n") : star(i);
  return s;
}

struct failing_case {
  const char *name;
  std::string data;
};

// About 300 KB each: the reads of one thread take it in several pieces of run_block - 1 bytes.
const failing_case failing_cases[] = {
    {"AfterWholeRecords", stars(0, 6000)},
    // The error cuts the last record short: it is not reported, the lines before it stay.
    {"InsideARecord", stars(0, 6000) + "Cut 1 2 0."},
    {"InsideAName", stars(0, 6000) + "Cu"},
    // After a last number whose end the error hides: the record is complete only if the data
    // say where its number ends.
    {"RightAfterANumber", stars(0, 6000) + "End 1 2 0.5 0.1 0.1 10"},
    // A Ctrl-Z ends the data before the error: nothing after it is read.
    {"CtrlZBefore", stars(0, 3000) + "\x1a" + stars(3000, 6000)},
};

void PrintTo(const failing_case &c, std::ostream *os) { *os << c.name; }

class FailingRead : public ::testing::TestWithParam<failing_case> {};

TEST_P(FailingRead, ThreadsEndAsOneThread) {
  const std::string &data = GetParam().data;
  const outcome one = run_failing(data, 1, 0);
  const bool ctrl_z = data.find('\x1a') != std::string::npos;
  EXPECT_EQ(one.tally.read_failed, !ctrl_z);
  if (!ctrl_z) {
    EXPECT_EQ(one.tally.read_error, EAGAIN);
  }
  EXPECT_NE(one.err, "");
  const struct {
    unsigned threads;
    std::size_t block;
  } runs[] = {{2, 100}, {3, 4096}, {8, tavrim::default_block}, {8, 70000}};
  for (const auto &r : runs) {
    SCOPED_TRACE("threads " + std::to_string(r.threads) + " block " + std::to_string(r.block));
    const outcome got = run_failing(data, r.threads, r.block);
    EXPECT_EQ(got.tally.read_failed, one.tally.read_failed);
    EXPECT_EQ(got.tally.read_error, one.tally.read_error);
    EXPECT_EQ(got.tally.status, one.tally.status);
    EXPECT_EQ(got.tally.unusable, one.tally.unusable);
    EXPECT_EQ(got.err, one.err);
    EXPECT_EQ(got.console, one.console);
    EXPECT_EQ(got.table, one.table);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, FailingRead, ::testing::ValuesIn(failing_cases),
                         [](const ::testing::TestParamInfo<failing_case> &i) {
                           return std::string(i.param.name);
                         });

} // namespace
