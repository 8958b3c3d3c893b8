// Runs a fuzz target over saved inputs without libFuzzer, so that any compiler's build replays
// the corpus as an ordinary test.
//
// Usage: reader_fuzz_replay PATH...   (a file is one input; a directory, each regular file in it)
// Exit status 0 when every input ran (a broken property aborts), 1 when a path cannot be read or
// no input was found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

bool run_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that the sanitizers see any read beyond it.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return true;
}

} // namespace

int main(int argc, char **argv) {
  std::size_t inputs = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      ok = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ok = run_file(path) && ok;
      ++inputs;
      continue;
    }
    std::vector<std::string> names;
    if (DIR *d = ::opendir(path.c_str())) {
      while (const dirent *e = ::readdir(d)) {
        const std::string file = path + "/" + e->d_name;
        struct stat fs;
        if (::stat(file.c_str(), &fs) == 0 && S_ISREG(fs.st_mode))
          names.push_back(file);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &file : names) {
      ok = run_file(file) && ok;
      ++inputs;
    }
  }
  std::printf("replay: %zu inputs\n", inputs);
  return ok && inputs > 0 ? 0 : 1;
}
