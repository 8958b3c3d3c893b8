// prep_run.h - the prep tests' way to a run of tavrim-prep's library and a place for its files.
//
// temp_dir: a new empty directory under $TMPDIR (else /tmp), named after what it is for; it and
// everything in it are removed when the test program ends.
// gzip: bytes compressed as a gzip member (level 6).
// slurp: the whole content of a stdio file (rewound first), which it closes.
// options_for: the options of a run with the given arguments on path.
// run_on_path: run_prep on the catalogue at path with the given options, as the program would be
// run with them; its status, standard output and standard error.
//
// Example: const prep_result r = run_on_path(dir + "/t.csv", {"--epoch", "2000"});
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "prep/prep.h"

namespace tavrim_test {

struct prep_result {
  int status = -1;
  std::string out, err;
};

// The directories that temp_dir made, removed with their files when the program ends.
class temp_dirs {
public:
  void add(const std::string &dir) {
    const std::lock_guard<std::mutex> hold(lock_);
    dirs_.push_back(dir);
  }
  ~temp_dirs() {
    for (const std::string &d : dirs_)
      ::nftw(
          d.c_str(),
          [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); },
          16, FTW_DEPTH | FTW_PHYS);
  }

private:
  std::mutex lock_;
  std::vector<std::string> dirs_;
};

inline std::string temp_dir(const char *purpose = "prep") {
  static temp_dirs made;
  const char *base = std::getenv("TMPDIR");
  std::string dir =
      std::string(base != nullptr && *base ? base : "/tmp") + "/tavrim-" + purpose + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  made.add(dir);
  return dir;
}

inline std::string gzip(const std::string &bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string slurp(std::FILE *f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  std::fclose(f);
  return s;
}

// The options of the program run with args on path (a usage error fails the test).
inline tavrim_prep::prep_options options_for(const std::string &path,
                                             const std::vector<const char *> &args) {
  std::vector<const char *> argv{"tavrim-prep"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path.c_str());
  tavrim_prep::prep_options o;
  std::string message;
  EXPECT_TRUE(tavrim_prep::parse_arguments(static_cast<int>(argv.size()), argv.data(), o, message))
      << message;
  return o;
}

inline prep_result run_on_path(const std::string &path, std::vector<const char *> args = {}) {
  const tavrim_prep::prep_options o = options_for(path, args);
  std::FILE *out = std::tmpfile();
  std::FILE *err = std::tmpfile();
  prep_result r;
  r.status = tavrim_prep::run_prep(o, out, err);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

} // namespace tavrim_test
