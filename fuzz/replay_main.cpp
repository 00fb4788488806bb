// Runs a fuzz target over files and folders of inputs without libFuzzer, so
// that any compiler can replay the committed corpora as a regression test.
// A failed invariant or a crash ends the program abnormally.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t replayed = 0;
  int failures = 0;
  for (int k = 1; k < argc; ++k) {
    // Absolute: the target may change the working folder.
    const std::filesystem::path arg = std::filesystem::absolute(argv[k]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    if (files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[k]);
      ++failures;
    }
    for (const auto& f : files) {
      failures += replay_file(f);
      ++replayed;
    }
  }
  std::fprintf(stderr, "replayed %lld inputs\n", static_cast<long long>(replayed));
  return failures == 0 ? 0 : 1;
}
