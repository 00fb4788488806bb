// Clean XrefID and map copies on small files: whole lines and words kept,
// header-less maps renumbered by chromosome and position (checked against a
// sort done here), and every unreadable or misaligned input refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qc/qc_clean_side_files.h"
#include "qc_test_support.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;

// One input and one output unit in a folder of their own, as the copy functions take open units
// and not names. Write the input through the constructor, call the function with in and out, then
// call result once.
struct Files {
  TempDir dir;
  int in = -1;
  int out = -1;
  // Failures are reported with EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  Files(const std::string& input) {
    write_file(dir.file("in.txt"), input);
    rt::OpenOptions o;
    o.file = dir.file("in.txt");
    o.status = rt::OpenStatus::old;
    EXPECT_EQ(rt::open_first_free_unit(o, in), 0);
    rt::OpenOptions w;
    w.file = dir.file("out.txt");
    w.status = rt::OpenStatus::replace;
    EXPECT_EQ(rt::open_first_free_unit(w, out), 0);
  }
  // Both units are closed before reading, so that all written lines have reached the file. The
  // units cannot be used afterwards.
  std::string result() {
    rt::close_unit(in);
    rt::close_unit(out);
    return read_file(dir.file("out.txt"));
  }
};

std::string lines(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& x : l) s += x + "\n";
  return s;
}

TEST(CleanMapSorted, ShuffledMapGetsRanksOfAnIndependentSort) {
  std::mt19937 gen(7);
  const int n = 500;
  std::vector<int> chr(n), pos(n);
  std::vector<std::string> in;
  std::vector<int32_t> removed(n, 0);
  for (int j = 0; j < n; ++j) {
    chr[j] = 1 + static_cast<int>(gen() % 29);
    pos[j] = static_cast<int>(gen() % 100000000);
    // About one marker in five is removed, in random places, so ranks and line numbers drift
    // apart.
    removed[j] = gen() % 5 == 0 ? -1 : 0;
    std::string line = "  m" + std::to_string(j) + "   " + std::to_string(chr[j]) + " " + std::to_string(pos[j]);
    // Long lines with many words show that neither a line length nor a word count cuts the copy.
    if (j % 3 == 0) line += " extra words w1 w2 w3 w4 w5 w6 w7 w8 w9 " + std::string(150, 'z');
    if (removed[j] != 0 && j % 2 == 0) line = "gone X Y";  // never read
    // The added blanks at the end must not reach the output; the expected line is built from words
    // and has none.
    in.push_back(line + "   ");
  }
  std::vector<int> kept;
  for (int j = 0; j < n; ++j) {
    if (removed[j] == 0) kept.push_back(j);
  }
  // Positions come from a range wide enough that no two kept markers of a
  // chromosome share one (the seed is fixed), so the order is unique.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](int a, int b) { return std::make_pair(chr[a], pos[a]) < std::make_pair(chr[b], pos[b]); });
  std::map<int, int> rank;
  for (size_t r = 0; r < kept.size(); ++r) rank[kept[r]] = static_cast<int>(r + 1);
  Files f(lines(in));
  // Starts at a value that is no expected result, so a function that forgets to set the status is
  // noticed.
  int32_t status = 99;
  qc_write_clean_map_sorted(f.in, f.out, false, removed, status);
  EXPECT_EQ(status, 0);
  const auto out = split_lines(f.result());
  ASSERT_EQ(out.size(), kept.size());
  // j walks the input lines and k the output lines; k moves only for kept markers.
  size_t k = 0;
  for (int j = 0; j < n; ++j) {
    if (removed[j] != 0) continue;
    std::istringstream words(in[j]);
    std::string w, rest;
    // Drops the marker name, whose place the rank takes.
    words >> w;
    while (words >> w) rest += " " + w;
    EXPECT_EQ(out[k], " " + std::to_string(rank[j]) + rest) << "marker " << j + 1;
    ++k;
  }
}

TEST(CleanMapSorted, OrderedMapWithRemovedMarkersCountsInLineOrder) {
  Files f(lines({"1 1 10", "2 1 20", "3 1 30", "4 2 5", "5 2 6", "6 3 1"}));
  int32_t status = 99;
  qc_write_clean_map_sorted(f.in, f.out, false, {0, -1, 0, 0, -1, 0}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f.result(), " 1 1 10\n 2 1 30\n 3 2 5\n 4 3 1\n");
}

// By chromosome and position the order is d, c, a, b. The output keeps the line order a, b, c, d,
// which gives the numbers 3, 4, 2, 1.
TEST(CleanMapSorted, ChromosomeTwoBeforeOneNumbersChromosomeOneFirst) {
  Files f(lines({"a 2 1", "b 2 2", "c 1 9", "d 1 3"}));
  int32_t status = 99;
  qc_write_clean_map_sorted(f.in, f.out, false, {0, 0, 0, 0}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f.result(), " 3 2 1\n 4 2 2\n 2 1 9\n 1 1 3\n");
}

TEST(CleanMapSorted, RefusedInputs) {
  struct Case {
    const char* name;
    std::vector<std::string> map;
    std::vector<int32_t> removed;
    int32_t status;
  };
  // A chromosome or position has to be a whole number, but just on kept lines: "2 X 6" is refused
  // when kept and accepted when removed. The number of lines must match the markers, apart from
  // blank lines at the end.
  const std::vector<Case> cases = {
      {"letter chromosome on a kept line", {"1 1 5", "2 X 6"}, {0, 0}, kMapBadChrPos},
      {"tab separated", {"1\t1\t5", "2 1 6"}, {0, 0}, kMapBadChrPos},
      {"missing position", {"1 1", "2 1 6"}, {0, 0}, kMapBadChrPos},
      {"real position", {"1 1 5.5", "2 1 6"}, {0, 0}, kMapBadChrPos},
      {"fewer lines than markers", {"1 1 5"}, {0, 0}, kSideFileUnread},
      {"further non-blank lines", {"1 1 5", "2 1 6", "3 1 7"}, {0, 0}, kSideFileUnread},
      {"letter on a removed line", {"1 1 5", "2 X 6"}, {0, -1}, 0},
      {"trailing blank line", {"1 1 5", "2 1 6", ""}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    Files f(lines(c.map));
    int32_t status = 99;
    qc_write_clean_map_sorted(f.in, f.out, false, c.removed, status);
    EXPECT_EQ(status, c.status) << c.name;
    const std::string out = f.result();
    if (c.status != 0) {
      EXPECT_EQ(out, "") << c.name;  // both failures are found before any line is written
    }
  }
}

// With a header the map is copied and not renumbered. The header does not count as a marker, so
// the first -1 removes m1.
TEST(CleanMapCopy, HeaderAndLongLinesKeptWhole) {
  const std::string long_line = "m2 1 20 " + std::string(300, 'q') + " a b c d e f g h i j k l m n";
  Files f(lines({"SNP_ID CHR POS   ", "m1 1 10", long_line + "  ", "m3 2 5"}));
  int32_t status = 99;
  qc_write_clean_map_copy(f.in, f.out, true, {-1, 0, 0}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f.result(), "SNP_ID CHR POS\n" + long_line + "\nm3 2 5\n");
}

TEST(CleanXrefid, KeptLinesWholeAndMisalignmentRefused) {
  const std::string long_line = "2 ID2 " + std::string(200, 'y') + " w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11";
  {
    Files f(lines({"1 ID1", long_line + "   ", "3 ID3"}));
    int64_t written = 0;
    EXPECT_EQ(qc_write_clean_xrefid_copy(f.in, f.out, {-1, 0, 0}, written), 0);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(f.result(), long_line + "\n3 ID3\n");
  }
  {
    // Two lines for three animals: flags and lines would no longer belong together, so the copy is
    // refused.
    Files f(lines({"1 ID1", "2 ID2"}));
    int64_t written = 0;
    EXPECT_EQ(qc_write_clean_xrefid_copy(f.in, f.out, {0, 0, 0}, written), kSideFileUnread);
  }
}

TEST(TempUnit, FinalNameAppearsOnlyAtCommit) {
  TempDir dir;
  const std::string name = dir.file("result.txt");
  write_file(name, "old\n");
  {
    rt::WholeFile t;
    ASSERT_EQ(t.open(name), 0);
    rt::write_line(t.unit(), "half");
    // The old content is still there while the new text is being written, so a reader never sees
    // half a file under the final name.
    EXPECT_EQ(read_file(name), "old\n");
  }  // dropped without commit
  EXPECT_EQ(read_file(name), "old\n");
  rt::WholeFile t;
  ASSERT_EQ(t.open(name), 0);
  rt::write_line(t.unit(), "new");
  EXPECT_EQ(t.commit(), 0);
  EXPECT_EQ(read_file(name), "new\n");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // One regular file in the folder shows that neither the dropped nor the committed attempt left a
  // temporary file behind.
  EXPECT_EQ(files, 1);
  rt::WholeFile bad;
  // A missing folder is already reported by open, before any line has been written.
  EXPECT_NE(bad.open(dir.file("no/such/folder/x")), 0);
}

}  // namespace
}  // namespace orvex::qc::testing
