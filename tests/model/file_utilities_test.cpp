// Free units, line and column counts, integer files, deletion, separators and
// paths from the environment, and clock counts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/file_utilities.h"
#include "model_test_util.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;
using testing::open_for_reading;
using testing::write_text;

// Most checks here work on real files in a temporary folder, opened on numbered units in a table
// that the runtime shares between tests. That is why the fixture resets the table after a test:
// the next one may use the same numbers again. The path tests need no files and set environment
// variables through ScopedEnv, which puts the old values back at the end of its scope. Results
// come back through reference arguments or as the return value, with -1 marking a missing file or
// no free unit.
class FileUtilities : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the unit table is reset while dir still exists.
  void TearDown() override { rt::reset_units_state(); }
  test::TempDir dir{"orvex_model_"};
};

TEST_F(FileUtilities, FreeUnits) {
  write_text(dir.file("a"), "x\n");
  write_text(dir.file("b"), "x\n");
  write_text(dir.file("c"), "x\n");
  open_for_reading(10, dir.file("a"));
  open_for_reading(11, dir.file("b"));
  open_for_reading(10000, dir.file("c"));
  // Units 10, 11 and 10000 are taken, so the search up from 10 gives 12 and the search down from
  // 10000 gives 9999. The range 20 to 15 is empty and 10 to 11 is full, so both give -1.
  struct Case {
    int32_t lowest, highest;
    bool downward;
    int32_t unit;
  } cases[] = {{10, 10000, false, 12}, {10, 10000, true, 9999}, {20, 15, false, -1},
               {20, 15, true, -1},     {10, 11, false, -1},     {10, 11, true, -1}};
  for (const Case& c : cases) EXPECT_EQ(get_free_unit(c.lowest, c.highest, c.downward), c.unit);
  EXPECT_EQ(get_free_unit(), 12);
}

TEST_F(FileUtilities, LineCounts) {
  write_text(dir.file("empty"), "");
  write_text(dir.file("three"), "a\nb\nc\n");
  // The blank line counts, and so does the last line without a newline: "a", "" and "last" make 3.
  write_text(dir.file("open_end"), "a\n\nlast");
  EXPECT_EQ(count_lines_text(dir.file("empty")), 0);
  EXPECT_EQ(count_lines_text(dir.file("three")), 3);
  EXPECT_EQ(count_lines_text(dir.file("open_end")), 3);
  EXPECT_EQ(count_lines_text(dir.file("missing")), -1);
  EXPECT_EQ(count_lines_text(dir.path()), -1);  // a folder is not a text file
}

TEST_F(FileUtilities, CountColumnsSkipsAndRewinds) {
  // One name plus 60000 pairs gives 120001 columns in 240002 characters.
  std::string wide = "id";
  for (int k = 0; k < 60000; ++k) wide += " 1 0";  // far beyond 100,000 characters
  write_text(dir.file("cols"), "first line\nsecond\n  a   b\tc  d    e  \n" + wide + "\n");
  open_for_reading(30, dir.file("cols"));
  int32_t count = 0;
  count_columns(30, count, 2);
  EXPECT_EQ(count, 4);  // TAB is an ordinary character
  // After a count with skipped lines the unit stands at the start again, so this read returns line
  // one and the next count sees "second".
  std::string line;
  ASSERT_EQ(rt::read_line(30, line), rt::kIostatOk);
  EXPECT_EQ(line, "first line");
  count_columns(30, count);  // reads on from the current position
  EXPECT_EQ(count, 1);
  count_columns(30, count, 3);
  EXPECT_EQ(count, 120001);
  // The file has four lines, so skipping nine runs past its end and stops the program.
  const std::string out = test::expect_stop([&] { count_columns(30, count, 9); });
  EXPECT_NE(out.find("End of file"), std::string::npos);
}

TEST_F(FileUtilities, ReadIntFileReadsOn) {
  write_text(dir.file("ints"), "4 x\n\n7\n9 1\n");
  std::vector<int32_t> two(2, 0);
  int32_t count = 0, status = 5;
  // One integer is taken per line: the "x" after 4 is ignored and the blank line is passed over,
  // which gives 4 and 7. The file stays open afterwards.
  read_int_file(dir.file("ints"), two, count, status);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(two, (std::vector<int32_t>{4, 7}));
  EXPECT_GE(rt::unit_of_file(dir.file("ints")), 0);
  two = {0, 0};
  // The second call goes on at "9 1" and then meets the end of the file. Status stays 0, so a
  // short read shows in count alone.
  read_int_file(dir.file("ints"), two, count, status);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(two[0], 9);
  std::vector<double> d(3, -1.0);
  read_int_file_as_double(dir.file("missing"), d, count, status);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, -1);
  write_text(dir.file("mixed"), "3\n2.5\n8\n");
  read_int_file_as_double(dir.file("mixed"), d, count, status);
  EXPECT_EQ(count, 1);  // 2.5 is not an integer: the reading ends there
  EXPECT_EQ(d[0], 3.0);
  EXPECT_EQ(status, 0);
}

TEST_F(FileUtilities, DeleteFileStatuses) {
  write_text(dir.file("gone"), "x\n");
  write_text(dir.file("held"), "x\n");
  open_for_reading(40, dir.file("held"));
  int32_t status = 9;
  delete_file(dir.file("gone"), status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
  delete_file(dir.file("gone"), status);
  EXPECT_EQ(status, -1);
  // Status 1 means the file is open on a unit and was left in place, while -1 above means it did
  // not exist.
  delete_file(dir.file("held"), status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("held")));
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // The value is saved on the first set of a name, so setting TMP twice in one test still
    // restores the original. The copy is needed because setenv may invalidate the pointer from
    // getenv.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // An empty optional records that the variable was not set, so the destructor removes it instead
  // of setting it to "".
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PathSeparator, ByEnvironment) {
  using V = std::optional<std::string>;
  // PATH is looked at first, and a blank PATH or one without a separator leaves the choice to the
  // other variables. In the last row the slash is character 301, beyond the cut at 256, so HOME
  // decides.
  struct Case {
    V path, windir, home;
    char sep;
  } cases[] = {
      {"/usr/bin:C:\\bin", V(), V(), '/'},
      {"C:\\bin;D:\\x", V(), "/home/u", '\\'},
      {V(), "C:\\Windows", "/home/u", '\\'},
      {"   ", "C:/Windows", "D:\\users", '\\'},
      {"plain", V(), "/home/u", '/'},
      {V(), V(), V(), '/'},
      {V(), V(), "nothing", '/'},
      {std::string(300, 'x') + "/", V(), "C:\\u", '\\'},  // PATH is cut to 256 characters
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("PATH", c.path);
    env.set("windir", c.windir);
    env.set("HOME", c.home);
    EXPECT_EQ(path_separator(), c.sep) << c.path.value_or("(unset)");
  }
}

TEST(JoinPath, Cases) {
  ScopedEnv env;
  env.set("PATH", "/usr/bin");
  struct Case {
    std::string dir, file, joined;
  } cases[] = {
      {"/tmp/  ", "a.txt ", "/tmp/a.txt"}, {"/tmp /", "a.txt", "/tmp/a.txt"}, {"/tmp", "a.txt", "/tmp/a.txt"},
      {"    ", "a.txt  ", "a.txt"},        {"/", "a.txt", "//a.txt"},
  };
  for (const Case& c : cases) {
    const std::string r = join_path(c.dir, c.file);
    // The result has a fixed length, padded with blanks: "/tmp/  " and "a.txt " give 7 + 6 + 1 =
    // 14 characters for a path of 10, hence the trim before comparing.
    EXPECT_EQ(r.size(), c.dir.size() + c.file.size() + 1);
    EXPECT_EQ(rt::trim_right(r), c.joined) << c.dir;
  }
}

TEST(TempDirectory, FirstSetVariable) {
  ScopedEnv env;
  // A blank value is passed over like an unset one, so TMP supplies the path, without its leading
  // blanks.
  env.set("TMPPATH", "   ");
  env.set("TEMP", std::nullopt);
  env.set("TMP", "  /scratch/");
  std::string text(20, 'z');
  temp_directory(text);
  EXPECT_EQ(text, "/scratch/" + std::string(11, ' '));
  env.set("TMP", std::nullopt);
  temp_directory(text);
  EXPECT_EQ(text, std::string(20, ' '));
}

TEST(ElapsedClock, WrapAndDefaults) {
  // The count went from 10 back to 4, so the maximum is added: (4 - 10 + 100) / 10 = 9.4.
  EXPECT_DOUBLE_EQ(elapsed_clock_seconds(10, 4, 10, 100), 9.4);
  EXPECT_DOUBLE_EQ(elapsed_clock_seconds(4, 10, 10, 100), 0.6);
  EXPECT_DOUBLE_EQ(elapsed_clock_seconds(0, 1500), 1.5);  // the system clock counts milliseconds
}

}  // namespace
}  // namespace orvex::model
