// Throughput of the model area's text utilities on generated files:
// read_line_words (split with nums) next to the unit layer's read_line alone
// on the same file of 40-word lines (goal: at least 1 GB/s on one thread), and
// count_lines_text next to `wc -l` on a file in the page cache (goal: at most
// 1.2 times its time).
// Usage: bench_text_utilities [words megabytes] [count megabytes] [folder]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model/file_utilities.h"
#include "model/text_words.h"
#include "runtime/format.h"
#include "runtime/units.h"

// Measures two text routines against a baseline each, on files it generates in a chosen folder and
// removes after timing. The main program writes a file of words and times plain line reading, then
// line splitting, on it. It then writes a second file and times line counting in turn with an
// external wc process. Each timing is the smallest of three passes, which filters out passes
// slowed by other load, and the rates and ratios come from those minima.
extern char** environ;

namespace rt = orvex::runtime;
namespace md = orvex::model;
using orvex::bench::now;

namespace {

// Writes about `megabytes` of lines of 40 words (identifiers and genotype-like numbers).
int64_t write_words_file(const std::string& path, int64_t megabytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  // The fixed seed makes the same file for the same size on each run, so timings can be compared
  // between runs.
  orvex::bench::SplitMix rng{42};
  std::string line;
  int64_t bytes = 0;
  const int64_t goal = megabytes * 1000000;
  // The size is tested only between whole lines, so the file ends with a complete line and passes
  // the goal by less than one line.
  while (bytes < goal) {
    line.clear();
    line += "ANIMAL" + std::to_string(rng.next() % 1000000);
    for (int w = 1; w < 40; ++w) {
      line += ' ';
      line += std::to_string(static_cast<int64_t>(rng.next() % 200000) - 1000);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
    bytes += static_cast<int64_t>(line.size());
  }
  std::fclose(f);
  return bytes;
}

// Repeats one prebuilt block of 4096 lines until the size is reached, so the line count is a
// multiple of 4096. The block has 150442 bytes: a request for 5000 megabytes takes 33236 blocks,
// or 136134656 lines. Returns the bytes written, or -1 if the file cannot be created.
int64_t write_count_file(const std::string& path, int64_t megabytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::string block;
  for (int k = 0; k < 4096; ++k) block += "ID" + std::to_string(k) + " 0 1 2 1 0 2 2 1 0 1 0 2 1 1 0\n";
  int64_t bytes = 0;
  while (bytes < megabytes * 1000000) {
    std::fwrite(block.data(), 1, block.size(), f);
    bytes += static_cast<int64_t>(block.size());
  }
  std::fclose(f);
  return bytes;
}

// Runs `wc -l file` (no shell) with its output thrown away; returns seconds or -1.
double time_wc(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirection takes place in the child only, so this program's own standard output stays
  // usable for the report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string prog = "wc", opt = "-l", name = file;
  char* argv[] = {prog.data(), opt.data(), name.data(), nullptr};
  pid_t pid = 0;
  const double t0 = now();
  const int st = posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (st != 0) return -1.0;
  int status = 0;
  // Waits for the child to end, so the time covers process start, counting and exit.
  waitpid(pid, &status, 0);
  const double secs = now() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1.0;
}

// Opens an existing file for reading on a free unit and returns the unit number, or -1 if the open
// fails.
int open_read(const std::string& path) {
  rt::OpenOptions o;
  o.file = path;
  o.status = rt::OpenStatus::old;
  o.action = rt::OpenAction::read;
  int unit = -1;
  return rt::open_first_free_unit(o, unit) == 0 ? unit : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t words_mb = argc > 1 ? std::atoll(argv[1]) : 1000;
  const int64_t count_mb = argc > 2 ? std::atoll(argv[2]) : 5000;
  const std::string folder = argc > 3 ? argv[3] : ".";
  // Text that is not a number becomes 0 in atoll, so it ends here with the usage line too.
  if (words_mb <= 0 || count_mb <= 0) {
    rt::write_line(6, "usage: bench_text_utilities [words megabytes] [count megabytes] [folder]");
    return 1;
  }

  // Lines split into words.
  const std::string words_file = folder + "/bench_text_words.txt";
  const int64_t wbytes = write_words_file(words_file, words_mb);
  if (wbytes < 0) {
    rt::write_line(6, "cannot create the files in " + folder);
    return 1;
  }
  double best_read = 1e30, best_words = 1e30;
  int64_t lines = 0, words = 0;
  for (int rep = 0; rep < 3; ++rep) {
    int unit = open_read(words_file);
    std::string line;
    double t0 = now();
    lines = 0;
    while (rt::read_line(unit, line) == rt::kIostatOk) ++lines;
    best_read = std::min(best_read, now() - t0);
    rt::close_unit(unit);

    // Reopening puts the second reader back at the first line, so both handle the same bytes.
    unit = open_read(words_file);
    md::WordList list(64, 40);
    std::vector<int32_t> values(64);
    int32_t count = 0;
    // Reset in each pass, so the total reported is that of one pass and not of three.
    words = 0;
    t0 = now();
    for (;;) {
      md::read_line_words(unit, values, list, count);
      // A negative count ends the loop before it can be added to the total.
      if (count < 0) break;
      words += count;
    }
    best_words = std::min(best_words, now() - t0);
    rt::close_unit(unit);
  }
  std::remove(words_file.c_str());
  const double gb = static_cast<double>(wbytes) / 1e9;
  rt::write_fmt(6, "(A,F8.3,A,I0,A,I0,A)", "words file: ", gb, " GB, ", lines, " lines, ", words, " words");
  rt::write_fmt(6, "(A,T32,F8.3,A)", "runtime::read_line", gb / best_read, " GB/s");
  // The goal is 1 GB/s, so the same quotient serves as rate and as multiple of the goal: 1 GB in
  // 0.8 s prints 1.25 twice.
  rt::write_fmt(6, "(A,T32,F8.3,A,F6.2,A)", "read_line_words with nums", gb / best_words, " GB/s  (goal >= 1, ",
                gb / best_words, " x goal)");

  // Line counts.
  const std::string count_file = folder + "/bench_text_count.txt";
  const int64_t cbytes = write_count_file(count_file, count_mb);
  md::count_lines_text(count_file);  // into the page cache
  time_wc(count_file);
  double best_count = 1e30, best_wc = 1e30;
  int32_t counted = 0;
  for (int rep = 0; rep < 3; ++rep) {
    double t0 = now();
    counted = md::count_lines_text(count_file);
    best_count = std::min(best_count, now() - t0);
    const double w = time_wc(count_file);
    // A failed run returns -1, which would win the minimum. Skipping it leaves 1e30 in place when
    // no run succeeds, and the report below tests for that.
    if (w > 0) best_wc = std::min(best_wc, w);
  }
  std::remove(count_file.c_str());
  rt::write_fmt(6, "(A,F8.3,A,I0,A)", "count file: ", static_cast<double>(cbytes) / 1e9, " GB, ", counted,
                " lines");
  rt::write_fmt(6, "(A,T32,F8.3,A)", "count_lines_text", best_count, " s");
  if (best_wc < 1e30) {
    rt::write_fmt(6, "(A,T32,F8.3,A)", "wc -l", best_wc, " s");
    rt::write_fmt(6, "(A,T32,F8.3,A)", "ratio to wc -l", best_count / best_wc, "  (goal <= 1.2)");
  } else {
    rt::write_line(6, "wc -l not available: no ratio");
  }
  return 0;
}
