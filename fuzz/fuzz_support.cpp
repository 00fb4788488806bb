// Scratch files, quiet output and invariant checks for the fuzz targets.
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/threads.h"

namespace orvex::fuzz {

namespace {

std::string& scratch_folder() {
  static std::string folder;
  return folder;
}

}  // namespace

std::string_view start(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    runtime::set_stop_throws(true);
    // One thread: the fuzzer runs several targets side by side, and a BLAS
    // team spinning on a busy machine turns small inputs into timeouts.
    runtime::set_run_threads(1);
    if (std::getenv("ORVEX_FUZZ_VERBOSE") == nullptr) {
      std::fflush(stdout);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
      }
    }
    const auto base = std::filesystem::temp_directory_path() / ("orvex_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(base);
    scratch_folder() = base.string();
    // Readers that spill to files of their own (hash tables on file) write
    // them here, not where the fuzzer was started.
    std::filesystem::current_path(base);
    // The folder goes when the process ends normally.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return true;
  }();
  (void)ready;
  return {reinterpret_cast<const char*>(data), size};
}

std::string scratch(std::string_view name) { return scratch_folder() + "/" + std::string(name); }

std::string put_file(std::string_view name, std::string_view bytes) {
  const std::string path = scratch(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // A short scratch file would test the readers on input the fuzzer never
  // gave: stop the run instead.
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write the scratch file %s\n", path.c_str());
    std::abort();
  }
  return path;
}

std::vector<std::string_view> split_parts(std::string_view input, size_t parts) {
  std::vector<std::string_view> out;
  constexpr std::string_view sep = "\n----\n";
  while (out.size() + 1 < parts) {
    const size_t at = input.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at + 1));
    input.remove_prefix(at + sep.size());
  }
  out.push_back(input);
  out.resize(parts);
  return out;
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
  std::abort();
}

int64_t count_lines(std::string_view text) {
  int64_t n = 0;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

}  // namespace orvex::fuzz
