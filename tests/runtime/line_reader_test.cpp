// The line reader: one carriage-return rule whatever the source, lines longer
// than a block but not than the memory, and a plain file read beside the unit
// that already holds it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/line_reader.h"
#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::TempDir;
using testing::write_file;

std::vector<std::string> all_lines(LineReader& r, bool raw = false) {
  std::vector<std::string> out;
  std::string_view line;
  while (raw ? r.next_raw(line) : r.next(line)) out.emplace_back(line);
  return out;
}

class LineReaderFiles : public ::testing::Test {
 protected:
  void TearDown() override { reset_units_state(); }
  TempDir dir;
};

TEST_F(LineReaderFiles, OneCarriageReturnRuleForUnitsAndPlainFiles) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::string> raw;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"a\nb\n", {"a", "b"}, {"a", "b"}},
      {"a\r\nb", {"a", "b"}, {"a\r", "b"}},
      {"a\r\r\n\r\n", {"a\r", ""}, {"a\r\r", "\r"}},
      {"x\ry\n\n", {"x\ry", ""}, {"x\ry", ""}},
      {"last\r", {"last"}, {"last\r"}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::string f = dir.file("c" + std::to_string(k));
    write_file(f, cases[k].bytes);
    for (const bool through_unit : {true, false}) {
      for (const bool raw : {false, true}) {
        LineReader r;
        ASSERT_EQ(through_unit ? r.open(f + "   ") : r.open(plain_file_bytes(f + "   ")), 0) << k;
        EXPECT_EQ(all_lines(r, raw), raw ? cases[k].raw : cases[k].lines) << k << through_unit;
        EXPECT_FALSE(r.failed());
      }
    }
  }
}

TEST_F(LineReaderFiles, LinesLongerThanABlockComeWhole) {
  const std::string longer(size_t{9} << 20, 'g');  // beyond the largest block
  write_file(dir.file("long"), "head\n" + longer + "\r\ntail");
  LineReader r;
  ASSERT_EQ(r.open(plain_file_bytes(dir.file("long"))), 0);
  const std::vector<std::string> got = all_lines(r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "head");
  EXPECT_TRUE(got[1] == longer);
  EXPECT_EQ(got[2], "tail");
}

// Bytes without end after one short line: a decompressed stream can spell a
// line of gigabytes from a few megabytes.
class EndlessLine final : public ByteSource {
 public:
  int64_t read(char* to, int64_t n) override {
    const std::string_view head = "head\n";
    int64_t k = 0;
    for (; k < n; ++k, ++given_) to[k] = given_ < head.size() ? head[given_] : 'g';
    return k;
  }
  int64_t size() const override { return -1; }

 private:
  size_t given_ = 0;
};

TEST_F(LineReaderFiles, ALineBeyondTheMemoryAvailableIsRefused) {
  memory_limit_state().override_bytes = int64_t{64} << 20;
  LineReader r;
  ASSERT_EQ(r.open(std::make_unique<EndlessLine>()), 0);
  std::string_view line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "head");
  EXPECT_FALSE(r.next(line));  // the part that was read is no line
  EXPECT_TRUE(r.too_long());
  EXPECT_TRUE(r.failed());
  EXPECT_FALSE(r.next(line));
  reset_memory_limit_state();
}

TEST_F(LineReaderFiles, PlainFileBesideTheUnitThatHoldsIt) {
  const std::string f = dir.file("held");
  write_file(f, "one\ntwo\n");
  ASSERT_EQ(open_unit(30, OpenOptions::old_for_reading(f)), 0);
  LineReader through_unit;
  EXPECT_EQ(through_unit.open(f), -1);  // the registry refuses a second connection
  LineReader plain;
  ASSERT_EQ(plain.open(plain_file_bytes(f)), 0);
  EXPECT_EQ(all_lines(plain), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(plain_file_bytes(dir.file("absent")), nullptr);
  LineReader folder;
  ASSERT_EQ(folder.open(plain_file_bytes(dir.path())), 0);
  EXPECT_EQ(all_lines(folder), std::vector<std::string>{});
  EXPECT_TRUE(folder.failed());  // a folder is no empty file
  EXPECT_EQ(plain_file_bytes("   "), nullptr);
  LineReader none;
  EXPECT_EQ(none.open(plain_file_bytes(dir.file("absent"))), -1);
}

// Positioned reads of a plain file: any range, cut at the end of the file,
// the position of the plain reads left alone; a source of another kind has
// none.
TEST_F(LineReaderFiles, PlainFileReadAtAPosition) {
  const std::string f = dir.file("ranges");
  write_file(f, "0123456789\nabc\n");
  const std::unique_ptr<ByteSource> src = plain_file_bytes(f);
  ASSERT_NE(src, nullptr);
  struct Case {
    int64_t pos, n, got;
    const char* bytes;
  };
  const Case cases[] = {{0, 4, 4, "0123"}, {10, 3, 3, "\nab"}, {12, 10, 3, "bc\n"}, {15, 4, 0, ""}, {40, 1, 0, ""}};
  for (const Case& c : cases) {
    std::string to(static_cast<size_t>(c.n), '#');
    EXPECT_EQ(src->read_at(c.pos, to.data(), c.n), c.got) << c.pos;
    EXPECT_EQ(to.substr(0, static_cast<size_t>(c.got)), c.bytes) << c.pos;
  }
  char first[3] = {};
  EXPECT_EQ(src->read(first, 3), 3);
  EXPECT_EQ(std::string(first, 3), "012");
  struct Empty final : ByteSource {
    int64_t read(char*, int64_t) override { return 0; }
  } other;
  char c = 0;
  EXPECT_EQ(other.read_at(0, &c, 1), -1);
}

}  // namespace
}  // namespace orvex::runtime
