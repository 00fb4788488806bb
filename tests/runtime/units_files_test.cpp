// Tests of unit bookkeeping and formatted sequential files: open statuses,
// free-unit search, file queries, line reading and the surfacing of write errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::ChangeDir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Unit connections are process-wide state, so the fixture resets them on both sides of a test and
// unit numbers opened by one cannot leak into the next. The directory member outlives TearDown, so
// the reset runs while the test's files still exist.
class UnitFiles : public ::testing::Test {
 protected:
  void SetUp() override { reset_units_state(); }
  void TearDown() override { reset_units_state(); }
  TempDir dir;
};

OpenOptions opts(const std::string& file, OpenStatus status = OpenStatus::unknown) {
  OpenOptions o;
  o.file = file;
  o.status = status;
  return o;
}

// The default search range has to begin at 10 or 11 for these answers: unit 1 is free, as the
// search from 0 shows, yet the default call returns 12 while 10 and 11 are taken, and 11 once that
// unit is closed.
TEST_F(UnitFiles, FirstFreeUnitSkipsOpenUnits) {
  for (int u : {10, 11, 13}) ASSERT_EQ(open_unit(u, opts(dir.file("f" + std::to_string(u)))), 0);
  EXPECT_EQ(first_free_unit(), 12);
  EXPECT_EQ(first_free_unit(13, 20), 14);
  // A range with no free unit gives -1, and so does an inverted range such as 20 to 10, which
  // holds no unit at all.
  EXPECT_EQ(first_free_unit(10, 11), -1);
  EXPECT_EQ(first_free_unit(5, 6), -1);  // standard input and output are always open
  // Unit 0 is connected from the start, just like 5 and 6, so a search from 0 answers 1.
  EXPECT_EQ(first_free_unit(0, 3), 1);
  EXPECT_EQ(first_free_unit(20, 10), -1);
  EXPECT_TRUE(unit_is_open(11));
  EXPECT_FALSE(unit_is_open(12));
  for (int u : {0, 5, 6}) EXPECT_TRUE(unit_is_open(u));
  EXPECT_EQ(close_unit(11), 0);
  EXPECT_EQ(first_free_unit(), 11);
  EXPECT_EQ(close_unit(77), 0);  // not open: not an error
}

TEST_F(UnitFiles, OpenStatusSemantics) {
  struct Case {
    const char* label;
    OpenStatus status;
    bool exists;
    int expect;
    int64_t size_after;  // -1: file absent
  };
  // The present file holds "hello\n", 6 bytes. A size of 6 afterwards means the contents survived,
  // and 0 means the file was created or emptied. The refused "new present" case must also keep its
  // 6 bytes.
  const Case cases[] = {
      {"old missing", OpenStatus::old, false, ENOENT, -1},  {"old present", OpenStatus::old, true, 0, 6},
      {"new missing", OpenStatus::new_file, false, 0, 0},   {"new present", OpenStatus::new_file, true, EEXIST, 6},
      {"replace present", OpenStatus::replace, true, 0, 0}, {"replace missing", OpenStatus::replace, false, 0, 0},
      {"unknown present", OpenStatus::unknown, true, 0, 6}, {"unknown missing", OpenStatus::unknown, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string f = dir.file("status.txt");
    // The cases share one file name, so the file of the previous case has to go first. Removing a
    // path that does not exist is not an error.
    std::filesystem::remove(f);
    if (c.exists) write_file(f, "hello\n");
    std::string msg;
    EXPECT_EQ(open_unit(20, opts(f, c.status), &msg), c.expect);
    if (c.expect != 0) {
      EXPECT_FALSE(msg.empty());
      EXPECT_FALSE(unit_is_open(20));
    }
    // This close also runs after a refused open, where it relies on closing an unconnected unit
    // giving 0.
    EXPECT_EQ(close_unit(20), 0);
    EXPECT_EQ(file_size(f), c.size_after);
    EXPECT_EQ(file_exists(f), c.size_after >= 0);
  }
}

TEST_F(UnitFiles, ScratchFileIsReadableAndLeavesNothing) {
  const char* old_tmp = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned. After that
  // the pointer serves just to tell whether the variable was set.
  const std::string saved = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  OpenOptions o;
  o.status = OpenStatus::scratch;
  ASSERT_EQ(open_unit(30, o), 0);
  // The environment goes back as soon as the unit is open, so the writes and reads below show that
  // the scratch unit no longer needs TMPDIR.
  if (old_tmp) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(write_line(30, "line " + std::to_string(i)), 0);
  ASSERT_EQ(rewind_unit(30), 0);
  std::string line;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(read_line(30, line), kIostatOk);
    ASSERT_EQ(line, "line " + std::to_string(i));
  }
  EXPECT_EQ(read_line(30, line), kIostatEnd);
  EXPECT_EQ(close_unit(30), 0);
  // TMPDIR pointed here during the open, so a scratch file that kept its directory entry would
  // show up.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A scratch file has no name of its own, so combining that status with a file name is refused.
  o.file = "named";
  EXPECT_EQ(open_unit(30, o), kIostatBadOption);
}

TEST_F(UnitFiles, NamelessOpenAndImplicitConnectionUseFortN) {
  // Default names are relative, so the working directory moves into the temporary one and fort.N
  // files land there.
  ChangeDir cd(dir.path());
  OpenOptions o;
  ASSERT_EQ(open_unit(21, o), 0);
  EXPECT_EQ(unit_file_name(21), "fort.21");
  ASSERT_EQ(write_line(21, "x"), 0);
  ASSERT_EQ(close_unit(21), 0);
  EXPECT_EQ(read_file("fort.21"), "x\n");
  // A write to a unit nobody opened goes to its default file.
  ASSERT_EQ(write_line(22, "implicit"), 0);
  ASSERT_EQ(close_unit(22), 0);
  EXPECT_EQ(read_file("fort.22"), "implicit\n");
  // A read needs the default file to exist.
  std::string line;
  // The failed read must have no side effects: the unit stays unconnected and no empty fort.23
  // appears.
  EXPECT_EQ(read_line(23, line), ENOENT);
  EXPECT_FALSE(unit_is_open(23));
  EXPECT_FALSE(file_exists("fort.23"));
  EXPECT_EQ(read_line(-3, line), kIostatBadUnit);
}

TEST_F(UnitFiles, UnitOfFileComparesTheFileNotTheName) {
  ChangeDir cd(dir.path());
  write_file("a.txt", "1\n");
  ASSERT_EQ(open_unit(12, opts("a.txt", OpenStatus::old)), 0);
  EXPECT_EQ(unit_of_file("a.txt"), 12);
  EXPECT_EQ(unit_of_file("./a.txt"), 12);
  EXPECT_EQ(unit_of_file(dir.file("a.txt")), 12);
  EXPECT_EQ(unit_of_file("a.txt   "), 12);  // trailing blanks of a Fortran name
  // The link is another name for the same file, so a comparison of path text alone would miss it.
  std::filesystem::create_symlink("a.txt", "link.txt");
  EXPECT_EQ(unit_of_file("link.txt"), 12);
  EXPECT_EQ(unit_of_file("b.txt"), -1);
  // The same file on a second unit is refused; the same unit keeps it.
  EXPECT_EQ(open_unit(13, opts("./a.txt")), kIostatAlreadyOpen);
  // Same unit, same file and same form: the open succeeds and is not mistaken for a second
  // connection to the file.
  EXPECT_EQ(open_unit(12, opts("a.txt")), 0);
  OpenOptions unf = opts("a.txt", OpenStatus::old);
  unf.form = OpenForm::unformatted;
  ASSERT_EQ(open_unit(12, unf), 0);  // a new form: a fresh connection
  // The refused line write proves that the unformatted form took effect. Had the old formatted
  // connection been kept, this write would have succeeded.
  EXPECT_EQ(write_line(12, "x"), kIostatOptionConflict);
  // Reopening a unit on another file closes the first.
  ASSERT_EQ(open_unit(12, opts("b.txt")), 0);
  EXPECT_EQ(unit_of_file("a.txt"), -1);
  EXPECT_EQ(unit_of_file("b.txt"), 12);
}

TEST_F(UnitFiles, ReadLineSplitsRecords) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A newline ends a record and does not start another, so "\n\n" is two empty lines, not three.
  // One carriage return is dropped before a newline or before the end of the file, which is why
  // "a\r\r\n" keeps one of its two.
  const Case cases[] = {
      {"empty file", "", {}},
      {"plain", "a\nbb\n", {"a", "bb"}},
      {"crlf", "a\r\nbb\r\n", {"a", "bb"}},
      {"no final newline", "a\nlast", {"a", "last"}},
      {"no final newline after crlf", "a\r\nlast\r", {"a", "last"}},
      {"empty lines", "\n\n", {"", ""}},
      {"one carriage return only is removed", "a\r\r\n", {"a\r"}},
      {"blanks kept", "  x  \n", {"  x  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string f = dir.file("lines.txt");
    write_file(f, c.bytes);
    ASSERT_EQ(open_unit(14, opts(f, OpenStatus::old)), 0);
    std::string line;
    for (const auto& want : c.lines) {
      ASSERT_EQ(read_line(14, line), kIostatOk);
      EXPECT_EQ(line, want);
    }
    EXPECT_EQ(read_line(14, line), kIostatEnd);
    // The end status repeats: a second read past the end gives it again rather than a different
    // error.
    EXPECT_EQ(read_line(14, line), kIostatEnd);
    EXPECT_EQ(close_unit(14), 0);
  }
}

TEST_F(UnitFiles, ReadLineHandlesLongLinesAcrossBuffers) {
  // Lines of 1 MB and lines that straddle the read buffer's refills, checked
  // against a split of the same bytes done here.
  std::string bytes;
  std::vector<std::string> expect;
  // A fixed seed gives the same lengths on each run. The unsigned arithmetic wraps modulo 2^32,
  // which is well defined.
  uint32_t seed = 12345;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1103515245u + 12345u;
    size_t len = (i % 7 == 3) ? (size_t{1} << 20) + i : (seed >> 8) % 700000;
    std::string line(len, static_cast<char>('a' + i % 26));
    // With more than 10 characters the middle is never the last one, so this carriage return
    // cannot be taken for part of a line ending.
    if (i % 5 == 0 && len > 10) line[len / 2] = '\r';  // an inner carriage return stays
    expect.push_back(line);
    bytes += line;
    bytes += (i % 3 == 0) ? "\r\n" : "\n";
  }
  const std::string f = dir.file("long.txt");
  write_file(f, bytes);
  // Guards the test itself: if the generator were changed to give little data, the reads would no
  // longer cover many refills.
  ASSERT_GT(bytes.size(), size_t{8} << 20);
  ASSERT_EQ(open_unit(15, opts(f, OpenStatus::old)), 0);
  std::string line;
  for (size_t i = 0; i < expect.size(); ++i) {
    ASSERT_EQ(read_line(15, line), kIostatOk) << i;
    ASSERT_EQ(line.size(), expect[i].size()) << i;
    // Comparing inside ASSERT_TRUE keeps a failure from printing strings of up to a megabyte.
    ASSERT_TRUE(line == expect[i]) << i;
  }
  EXPECT_EQ(read_line(15, line), kIostatEnd);
}

TEST_F(UnitFiles, WriteOverLongerFileCutsAfterLastRecord) {
  const std::string f = dir.file("over.txt");
  write_file(f, "old line one\nold line two\nold line three\n");
  ASSERT_EQ(open_unit(16, opts(f)), 0);
  // The open leaves the position at the start. "new\n" covers just the 4 bytes "old ", so without
  // the cut the file would go on with "line one".
  ASSERT_EQ(write_line(16, "new"), 0);
  ASSERT_EQ(close_unit(16), 0);
  EXPECT_EQ(read_file(f), "new\n");
  // Reading one record and then writing makes the written record the last.
  write_file(f, "keep\ndrop 1\ndrop 2\n");
  ASSERT_EQ(open_unit(16, opts(f)), 0);
  std::string line;
  ASSERT_EQ(read_line(16, line), 0);
  // The record must land at offset 5, right after "keep\n", however far the read has buffered
  // ahead.
  ASSERT_EQ(write_line(16, "added"), 0);
  ASSERT_EQ(close_unit(16), 0);
  EXPECT_EQ(read_file(f), "keep\nadded\n");
}

TEST_F(UnitFiles, AppendPositionAndDeleteAtClose) {
  const std::string f = dir.file("app.txt");
  write_file(f, "first\n");
  OpenOptions o = opts(f, OpenStatus::old);
  // Without this the write would start at the first byte and cut off "first", as in the overwrite
  // test above.
  o.position = OpenPosition::append;
  ASSERT_EQ(open_unit(17, o), 0);
  ASSERT_EQ(write_line(17, "second"), 0);
  ASSERT_EQ(close_unit(17), 0);
  EXPECT_EQ(read_file(f), "first\nsecond\n");
  ASSERT_EQ(open_unit(17, opts(f, OpenStatus::old)), 0);
  // The second argument asks for the file to be deleted at close.
  ASSERT_EQ(close_unit(17, true), 0);
  EXPECT_FALSE(file_exists(f));
}

TEST_F(UnitFiles, RewindAfterWritingReadsBack) {
  const std::string f = dir.file("rw.txt");
  ASSERT_EQ(open_unit(18, opts(f, OpenStatus::replace)), 0);
  ASSERT_EQ(write_line(18, "alpha"), 0);
  ASSERT_EQ(write_line(18, ""), 0);
  ASSERT_EQ(write_line(18, "gamma"), 0);
  // Going from writing to reading must make the buffered lines visible, including the empty one,
  // which is a record of its own.
  ASSERT_EQ(rewind_unit(18), 0);
  std::string line;
  ASSERT_EQ(read_line(18, line), 0);
  EXPECT_EQ(line, "alpha");
  ASSERT_EQ(read_line(18, line), 0);
  EXPECT_EQ(line, "");
  ASSERT_EQ(read_line(18, line), 0);
  EXPECT_EQ(line, "gamma");
  EXPECT_EQ(read_line(18, line), kIostatEnd);
  // 6 bytes for "alpha\n", 1 for the empty line and 6 for "gamma\n".
  EXPECT_EQ(unit_file_size(18), 13);
}

TEST_F(UnitFiles, BackspaceMovesOneRecordBack) {
  const std::string f = dir.file("bs.txt");
  write_file(f, "a\nbb\nccc");
  ASSERT_EQ(open_unit(19, opts(f, OpenStatus::old)), 0);
  std::string line;
  ASSERT_EQ(read_line(19, line), 0);
  ASSERT_EQ(read_line(19, line), 0);
  // Two records are read, so the position is 5. Stepping back puts it at 2, the start of "bb".
  ASSERT_EQ(backspace_unit(19), 0);
  ASSERT_EQ(read_line(19, line), 0);
  EXPECT_EQ(line, "bb");
  ASSERT_EQ(read_line(19, line), 0);
  EXPECT_EQ(line, "ccc");
  ASSERT_EQ(backspace_unit(19), 0);  // over a last line without newline
  ASSERT_EQ(read_line(19, line), 0);
  EXPECT_EQ(line, "ccc");
  // Read to the end, step back before the end and write: the record is
  // appended as a record of its own, not glued to the unterminated last line.
  EXPECT_EQ(read_line(19, line), kIostatEnd);
  // After an end status the step back crosses just the end of the file and not "ccc", so the next
  // write appends instead of replacing that line.
  ASSERT_EQ(backspace_unit(19), 0);
  ASSERT_EQ(write_line(19, "dddd"), 0);
  ASSERT_EQ(close_unit(19), 0);
  EXPECT_EQ(read_file(f), "a\nbb\nccc\ndddd\n");
  write_file(f, "a\nbb\n");
  ASSERT_EQ(open_unit(19, opts(f, OpenStatus::old)), 0);
  while (read_line(19, line) == 0) {
  }
  ASSERT_EQ(backspace_unit(19), 0);
  ASSERT_EQ(write_line(19, "c"), 0);
  ASSERT_EQ(backspace_unit(19), 0);  // over the record just written
  ASSERT_EQ(read_line(19, line), 0);
  EXPECT_EQ(line, "c");
  ASSERT_EQ(rewind_unit(19), 0);
  ASSERT_EQ(backspace_unit(19), 0);  // at the start: stays
  ASSERT_EQ(read_line(19, line), 0);
  EXPECT_EQ(line, "a");
  ASSERT_EQ(close_unit(19), 0);
  // The last position was after "a", yet "bb" and "c" are still there: closing cuts the file after
  // a write, not after a rewind and a read.
  EXPECT_EQ(read_file(f), "a\nbb\nc\n");
}

TEST_F(UnitFiles, WriteErrorsAreReported) {
  // Linux provides this device, on which writes fail with ENOSPC. Systems without it skip the
  // test.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(open_unit(40, opts("/dev/full", OpenStatus::old)), 0);
  // A short line may stay in the buffer until the close, so the error may come from either call,
  // but one of them has to report it.
  const int w = write_line(40, "this line cannot be stored");
  const int c = close_unit(40);
  EXPECT_TRUE(w != 0 || c != 0);
  EXPECT_EQ(w != 0 ? w : c, ENOSPC);
  // A large write fails at the call itself, and the close reports it again.
  ASSERT_EQ(open_unit(40, opts("/dev/full", OpenStatus::old)), 0);
  std::string big(size_t{5} << 20, 'x');
  EXPECT_EQ(write_line(40, big), ENOSPC);
  // The failure stays with the unit: flush and close both return it although neither is given new
  // data.
  EXPECT_EQ(flush_unit(40), ENOSPC);
  EXPECT_EQ(close_unit(40), ENOSPC);
}

TEST_F(UnitFiles, ActionAndFormMismatchesAreStatuses) {
  const std::string f = dir.file("ro.txt");
  write_file(f, "x\n");
  OpenOptions o = opts(f, OpenStatus::old);
  o.action = OpenAction::read;
  ASSERT_EQ(open_unit(41, o), 0);
  EXPECT_EQ(write_line(41, "no"), kIostatBadAction);
  // This unit is both read-only and formatted. For a record write the form conflict is the one
  // reported, not the action.
  EXPECT_EQ(write_record(41, {}), kIostatOptionConflict);
  std::vector<char> rec;
  EXPECT_EQ(read_record(41, rec), kIostatOptionConflict);
  ASSERT_EQ(close_unit(41), 0);
  EXPECT_EQ(read_file(f), "x\n");
  std::string line;
  // The preconnected units have one direction each: 6 cannot be read and 5 cannot be written.
  EXPECT_EQ(read_line(6, line), kIostatBadAction);
  EXPECT_EQ(write_line(5, "x"), kIostatBadAction);
  EXPECT_EQ(open_unit(42, opts(dir.path())), EISDIR);
  EXPECT_EQ(open_unit(-1, opts(f)), kIostatBadUnit);
}

TEST_F(UnitFiles, StandardOutputCanBeRedirectedAndRestored) {
  const std::string f = dir.file("screen.txt");
  ASSERT_EQ(open_unit(6, opts(f)), 0);
  ASSERT_EQ(write_line(6, "to the file"), 0);
  ASSERT_EQ(close_unit(6), 0);
  // Closing the redirected unit reconnects it to standard output, which has an empty file name,
  // instead of leaving 6 unconnected.
  EXPECT_TRUE(unit_is_open(6));
  EXPECT_EQ(unit_file_name(6), "");
  EXPECT_EQ(read_file(f), "to the file\n");
  EXPECT_EQ(close_unit(6), 0);  // closing standard output leaves it usable
  EXPECT_EQ(flush_unit(6), 0);
}

}  // namespace
}  // namespace orvex::runtime

namespace orvex::runtime {
namespace {

// This test has no fixture, so it resets the unit state itself at both ends.
TEST(UnitThreads, ParallelOpenWriteReadClose) {
  reset_units_state();
  testing::TempDir dir;
  constexpr int kThreads = 8;
  // Each thread writes just its own element, so no lock is needed. A thread that gives up early
  // leaves -1, which the check after the joins reports.
  std::vector<int> status(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop counter is captured by value because it changes while the threads run.
    threads.emplace_back([&, t] {
      OpenOptions o;
      o.file = dir.file("t" + std::to_string(t) + ".txt");
      o.status = OpenStatus::replace;
      int unit = -1;
      // Finding and connecting the unit is one call. With a separate search and open, two threads
      // could be given the same number.
      if (open_first_free_unit(o, unit) != 0) return;
      for (int i = 0; i < 2000; ++i) {
        // The number ranges do not overlap: thread 1 writes 100000 to 101999 and thread 2 starts
        // at 200000. A line that strayed to another thread's unit would be noticed on reading.
        if (write_line(unit, std::to_string(t * 100000 + i)) != 0) return;
      }
      if (rewind_unit(unit) != 0) return;
      std::string line;
      for (int i = 0; i < 2000; ++i) {
        if (read_line(unit, line) != 0 || line != std::to_string(t * 100000 + i)) return;
      }
      status[t] = close_unit(unit);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(status[t], 0) << t;
  int unit = -1;
  OpenOptions o;
  o.file = dir.file("x");
  EXPECT_EQ(open_first_free_unit(o, unit, 5, 6), kIostatBadUnit);
  // When the range has no free unit, the output argument keeps its old value.
  EXPECT_EQ(unit, -1);
  reset_units_state();
}

}  // namespace
}  // namespace orvex::runtime
