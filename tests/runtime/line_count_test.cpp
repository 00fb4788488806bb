// Block line counts and the downward free-unit search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/line_count.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

// The lines of a text as a one-thread reader cuts them: line feeds end
// lines, a last line without one is a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Ranges of any size, down to one byte: the counts, and the lines that
// start in each range with the number of the first, give back the file.
TEST(CountFileLines, RangesOnThreads) {
  testing::TempDir dir;
  const std::string texts[] = {"",
                               "\n",
                               "a",
                               "a\nb\r\nc\n",
                               "a\n\nb",
                               "\n\n\nxyz\n\n",
                               std::string(3000, 'x') + "\nshort\n" + std::string(70, 'y')};
  for (const std::string& text : texts) {
    const std::string f = dir.file("t");
    std::ofstream(f, std::ios::binary) << text;
    const std::vector<std::string> expected = lines_of(text);
    for (int64_t range : {int64_t{1}, int64_t{2}, int64_t{7}, int64_t{0}}) {
      line_range_state().forced_range_bytes = range;
      for (int threads : {1, 2, 8}) {
        LineFeedIndex index;
        int error = -1;
        ASSERT_EQ(count_file_lines(f, &error, threads, &index), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(index.lines(), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(index.size, static_cast<int64_t>(text.size()));
        const int fd = ::open(f.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<std::string> got;
        std::vector<char> buffer;
        int64_t before = 0;
        for (size_t k = 0; k < index.feeds.size(); ++k) {
          const int64_t begin = static_cast<int64_t>(k) * index.range_bytes;
          RangeLines lines(fd, index.size, begin, begin + index.range_bytes, buffer);
          std::string_view line;
          bool first = true;
          while (lines.next(line)) {
            // The first line of a range is line `before` (0-based) when the
            // range starts a line, else the next one.
            if (first) {
              EXPECT_EQ(static_cast<int64_t>(got.size()), before + (lines.starts_at_begin() ? 0 : 1));
            }
            first = false;
            got.emplace_back(line);
          }
          EXPECT_FALSE(lines.failed());
          before += index.feeds[k];
        }
        ::close(fd);
        EXPECT_EQ(got, expected) << "range " << range << ", threads " << threads;
      }
    }
  }
  reset_line_range_state();
}

TEST(CountFileLines, Cases) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    int64_t lines;
  } cases[] = {{"", 0},       {"\n", 1},
               {"a", 1},      {"a\nb\r\nc\n", 3},
               {"a\n\nb", 3}, {std::string(100000, 'x') + "\n" + std::string(5000, '\n'), 5001}};
  for (const Case& c : cases) {
    const std::string f = dir.file("t");
    std::ofstream(f, std::ios::binary) << c.text;
    EXPECT_EQ(count_file_lines(f), c.lines);
  }
  // Large enough to span several blocks, with line feeds at block edges.
  const std::string big = dir.file("big");
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line(4095, 'g');
    for (int k = 0; k < 3000; ++k) out << line << '\n';
  }
  EXPECT_EQ(count_file_lines(big), 3000);
  int error = 0;
  EXPECT_EQ(count_file_lines(dir.file("missing"), &error), -1);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(count_file_lines(dir.path(), &error), -1);
  EXPECT_NE(error, 0);
}

TEST(FirstFreeUnit, Downward) {
  testing::TempDir dir;
  OpenOptions o;
  o.file = dir.file("f");
  ASSERT_EQ(open_unit(1000, o), 0);
  EXPECT_EQ(first_free_unit(10, 1000, true), 999);
  EXPECT_EQ(first_free_unit(1000, 1000, true), -1);
  EXPECT_EQ(first_free_unit(20, 10, true), -1);
  reset_units_state();
}

}  // namespace
}  // namespace orvex::runtime

namespace orvex::runtime {
namespace {

TEST(WriteNoAdvance, LeavesTheRecordOpen) {
  testing::TempDir dir;
  OpenOptions o;
  o.file = dir.file("p");
  ASSERT_EQ(open_unit(77, o), 0);
  EXPECT_EQ(write_nonadvancing(77, " name?"), 0);
  EXPECT_EQ(write_line(77, "x"), 0);
  EXPECT_EQ(write_nonadvancing(77, "end"), 0);
  ASSERT_EQ(close_unit(77), 0);
  EXPECT_EQ(testing::read_file(dir.file("p")), " name?x\nend");
}

}  // namespace
}  // namespace orvex::runtime
