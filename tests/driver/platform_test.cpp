// The run's system layer on this system: the error texts are glibc's words wherever the program
// runs, two openings of one file (or a hard link) are the same file and a character device
// never is, a directory is known as one, and a cut moves the file's end but not the next write.
#include "driver/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace platform = tavrim::platform;

#if defined(_WIN32)
constexpr const char *null_device = "NUL";
#else
constexpr const char *null_device = "/dev/null";
#endif

std::string text_of(int code) {
  platform::error_room room;
  return platform::error_text(code, room);
}

TEST(ErrorTexts, AreGlibcsWordsOnEverySystem) {
  const struct {
    int code;
    const char *text;
  } rows[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EISDIR, "Is a directory"},
      {ENOSPC, "No space left on device"},
      {EFBIG, "File too large"},
      {EPIPE, "Broken pipe"},
      {EIO, "Input/output error"},
      {EROFS, "Read-only file system"},
      {ENOMEM, "Cannot allocate memory"},
      {EAGAIN, "Resource temporarily unavailable"},
      {EINVAL, "Invalid argument"},
      {EBADF, "Bad file descriptor"},
      {EMFILE, "Too many open files"},
      {ENAMETOOLONG, "File name too long"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(text_of(r.code), r.text) << r.code;
  EXPECT_EQ(text_of(100000), "Unknown error 100000");
  EXPECT_EQ(text_of(-7), "Unknown error -7");
  EXPECT_EQ(text_of(-2147483647 - 1), "Unknown error -2147483648");
}

#if defined(__GLIBC__)
// Every code the table knows has the words glibc gives it, and those it does not know keep them.
TEST(ErrorTexts, AreTheTextsOfThisGlibc) {
  for (int code = 0; code < 200; ++code) {
    const char *glibc = strerrordesc_np(code);
    if (glibc != nullptr) {
      EXPECT_EQ(text_of(code), glibc) << code;
    }
  }
}
#endif

class Files : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tavrim-platform-" + std::to_string(static_cast<long>(::getpid())) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    for (int fd : opened)
      ::close(fd);
    fs::remove_all(dir);
  }
  std::string make(const char *name, const std::string &bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  platform::file_info describe(int fd) {
    EXPECT_GE(fd, 0) << std::strerror(errno);
    opened.push_back(fd);
    platform::file_info info;
    EXPECT_TRUE(platform::describe(fd, info));
    return info;
  }
  fs::path dir;
  std::vector<int> opened;
};

TEST_F(Files, OneFileThroughAnyOpeningOrLinkIsTheSameFile) {
  const std::string a = make("a", "one\n"), b = make("b", "one\n");
  fs::create_hard_link(a, dir / "link");
  const platform::file_info first = describe(platform::open_input(a.c_str()));
  const platform::file_info again = describe(platform::open_table(a.c_str()));
  const platform::file_info link = describe(platform::open_input((dir / "link").string().c_str()));
  const platform::file_info other = describe(platform::open_input(b.c_str()));
  EXPECT_TRUE(first.regular && !first.directory && !first.character_device);
  EXPECT_EQ(first.size, 4u);
  EXPECT_TRUE(platform::same_file(first, again));
  EXPECT_TRUE(platform::same_file(link, first));
  EXPECT_FALSE(platform::same_file(first, other));
}

TEST_F(Files, CharacterDevicesAreNeverTheSameFile) {
  const platform::file_info a = describe(platform::open_input(null_device));
  const platform::file_info b = describe(platform::open_table(null_device));
  EXPECT_TRUE(a.character_device);
  EXPECT_FALSE(a.regular);
  EXPECT_FALSE(platform::same_file(a, b));
}

// Windows' runtime opens no directory (EACCES there): the run's opening says EISDIR; on POSIX
// systems the directory opens for reading and is described as one.
TEST_F(Files, ADirectoryIsKnownAsOne) {
  const std::string d = (dir / "d").string();
  fs::create_directory(d);
  errno = 0;
  const int in = platform::open_input(d.c_str());
  if (in >= 0) {
    EXPECT_TRUE(describe(in).directory);
  } else {
    EXPECT_EQ(errno, EISDIR);
  }
  errno = 0;
  EXPECT_EQ(platform::open_table(d.c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(Files, TableIsMadeWhenMissingAndKeptWhenThere) {
  const std::string kept = make("kept", "earlier\r\n");
  describe(platform::open_table(kept.c_str()));
  EXPECT_EQ(fs::file_size(kept), 9u);
  const std::string fresh = (dir / "fresh").string();
  EXPECT_EQ(describe(platform::open_table(fresh.c_str())).size, 0u);
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(Files, CutMovesTheEndButNotTheNextWrite) {
  const std::string t = make("t", "");
  const int fd = platform::open_table(t.c_str());
  describe(fd);
  ASSERT_EQ(::write(fd, "0123456789", 10), 10);
  ASSERT_TRUE(platform::cut_file(fd, 4));
  platform::file_info info;
  ASSERT_TRUE(platform::describe(fd, info));
  EXPECT_EQ(info.size, 4u);
  ASSERT_EQ(::write(fd, "ab", 2), 2);
  std::ifstream in(t, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("0123\0\0\0\0\0\0ab", 12));
}

} // namespace
