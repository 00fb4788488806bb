// Complete-or-absent output files: the final name changes only at a clean
// commit, a failure leaves it untouched, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

int files_in(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(WholeFile, FailureLeavesTheFinalNameUntouched) {
  TempDir dir;
  const std::string name = dir.file("report.txt");
  write_file(name, "old\n");
  // A write error noted on the way, a unit closed under the writer, an open that cannot succeed.
  for (int round = 0; round < 2; ++round) {
    WholeFile out;
    ASSERT_EQ(out.open(name), 0);
    EXPECT_EQ(out.temp_name().rfind(name + ".tmp", 0), 0u);
    write_line(out.unit(), "half");
    if (round == 0) out.note(28);
    EXPECT_EQ(out.commit() != 0, round == 0);
  }
  EXPECT_EQ(read_file(name), "half\n");
  EXPECT_EQ(files_in(dir.path()), 1);
  WholeFile failed;
  ASSERT_EQ(failed.open(name), 0);
  write_line(failed.unit(), "never");
  failed.note(-1);
  EXPECT_EQ(failed.commit(), -1);
  EXPECT_EQ(failed.reason(), "write error");
  EXPECT_EQ(read_file(name), "half\n");
  EXPECT_EQ(files_in(dir.path()), 1);
  WholeFile nowhere;
  EXPECT_NE(nowhere.open(dir.file("no/such/folder/x")), 0);
  EXPECT_FALSE(nowhere.is_open());
}

TEST(WholeFile, TemporaryNamesNeverMeetAUsersFile) {
  TempDir dir;
  const std::string name = dir.file("out.bin");
  const std::string first = temp_name_for(name);
  write_file(first, "user's\n");  // a file that happens to carry the next name
  WholeFile a;
  WholeFile b;
  ASSERT_EQ(a.open(name, OpenOptions::byte_stream()), 0);
  ASSERT_EQ(b.open(name), 0);
  EXPECT_NE(a.temp_name(), first);
  EXPECT_NE(a.temp_name(), b.temp_name());
  EXPECT_EQ(stream_write(a.unit(), "ab", 2), 0);
  EXPECT_EQ(a.commit(), 0);
  b.abandon();
  EXPECT_EQ(read_file(name), "ab");
  EXPECT_EQ(read_file(first), "user's\n");
  EXPECT_EQ(files_in(dir.path()), 2);
}

TEST(WholeFile, ReservedNameForWritersOfTheirOwn) {
  TempDir dir;
  const std::string name = dir.file("g.gz");
  WholeFile out;
  out.reserve(name);
  EXPECT_FALSE(out.is_open());
  write_file(out.temp_name(), "packed");
  EXPECT_EQ(out.commit(), 0);
  EXPECT_EQ(read_file(name), "packed");
  WholeFile bad;
  bad.reserve(name);
  write_file(bad.temp_name(), "cut");
  bad.note(-1);  // the writer's close failed
  EXPECT_NE(bad.commit(), 0);
  EXPECT_EQ(read_file(name), "packed");
  EXPECT_EQ(files_in(dir.path()), 1);
}

TEST(WholeFile, RenameFailureIsReportedAndCleanedUp) {
  TempDir dir;
  const std::string name = dir.file("taken");
  std::filesystem::create_directories(name + "/inside");  // a non-empty folder cannot be replaced
  WholeFile out;
  ASSERT_EQ(out.open(name), 0);
  write_line(out.unit(), "x");
  EXPECT_NE(out.commit(), 0);
  EXPECT_TRUE(out.rename_failed());
  EXPECT_TRUE(std::filesystem::is_directory(name));
  EXPECT_EQ(files_in(dir.path()), 0);
}

}  // namespace
}  // namespace orvex::runtime
