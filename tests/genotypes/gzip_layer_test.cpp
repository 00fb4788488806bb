// The gzip layer on zlib: header test (bgzip extra fields accepted), line
// counts of the decompressed text, the interface contract and line readers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "genofiles_test_util.h"
#include "genotypes/gzip_layer.h"
#include "runtime/stop.h"

namespace og = orvex::genotypes;
using namespace genofiles_test;

namespace {

// Builds a byte string from integers, so that values above 127 need no cast at the call and zero
// bytes are kept, where a string literal would end at the first zero.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Four answers are told apart: 0 for a complete gzip header, 1 for bytes that are not one, -2 for
// a header that breaks off, and -1 for a file that is not there.
TEST(GzipLayer, HeaderTestTable) {
  TempDir dir;
  // The fourth byte holds the gzip flags, which say what must follow the first ten bytes. With
  // flag 4 the next two bytes give a length: 2 followed by 'B', 'C' is complete, 6 followed by a
  // single byte is cut. With flag 8 a name must end in a zero byte.
  struct Case {
    std::string content;
    int status;
  } cases[] = {
      {bytes({0x1F, 0x8B, 8, 0, 1, 2, 3, 4, 5, 6}), 0},
      {bytes({0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0, 2, 0, 'B', 'C'}), 0},  // extra field accepted
      {bytes({0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0, 6, 0, 'B'}), -2},      // extra field cut short
      {bytes({0x1F, 0x8B, 9, 0, 0, 0, 0, 0, 0, 0}), 1},
      {bytes({0x1F, 0x8C}), 1},
      {bytes({0x1F, 0x8B, 8}), -2},
      {bytes({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 'b'}), -2},
      {bytes({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 0}), 0},
      {bytes({0x1F, 0x8B, 8, 2, 0, 0, 0, 0, 0, 0, 1}), -2},
      {bytes({0x1F, 0x8B, 8, 1, 0, 0, 0, 0, 0, 0}), 0},
      {bytes({0x1F, 0x8B, 8, 224, 0, 0, 0, 0, 0, 0}), 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string f = dir.file("h" + std::to_string(k++));
    write_file(f, c.content);
    // The counter was already advanced for the file name, so a failure message numbers the cases
    // from 1.
    EXPECT_EQ(og::gzip_header_status(f), c.status) << k;
    EXPECT_EQ(og::is_gzip_file(f), c.status == 0) << k;
  }
  EXPECT_EQ(og::gzip_header_status(dir.file("none")), -1);
  EXPECT_FALSE(og::is_gzip_file(dir.file("none")));
  write_gzip(dir.file("real.gz"), "a\nb\n");
  write_bgzip(dir.file("real.bgz"), "a\nb\n");
  EXPECT_TRUE(og::is_gzip_file(dir.file("real.gz")));
  EXPECT_TRUE(og::is_gzip_file(dir.file("real.bgz")));
}

// A last line without a line feed still counts, so "a\nb" has 2 lines as "a\nb\n" has. A carriage
// return ends no line by itself.
TEST(GzipLayer, LineCountsOfTheText) {
  TempDir dir;
  struct Case {
    std::string text;
    int64_t lines;
  } cases[] = {{"", 0}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}, {"a\r\n", 1}, {"a\r", 1}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string p = dir.file("p" + std::to_string(k)), g = dir.file("g" + std::to_string(k)),
                      b = dir.file("b" + std::to_string(k));
    ++k;
    write_file(p, c.text);
    write_gzip(g, c.text);
    write_bgzip(b, c.text);
    EXPECT_EQ(og::count_lines_stream(p), c.lines);
    EXPECT_EQ(og::count_lines_stream(g), c.lines);
    EXPECT_EQ(og::count_lines_stream(b), c.lines);
  }
  // A missing file gives 0, the same as an empty one; callers cannot tell them apart by the count.
  EXPECT_EQ(og::count_lines_stream(dir.file("none")), 0);
}

TEST(GzipLayer, InterfaceContract) {
  TempDir dir;
  EXPECT_EQ(og::gzip_default_buffer_size(), 131072);
  const std::string v = og::zlib_version_stub();
  // The version comes in a fixed width of 10, so only its leading part is compared with what zlib
  // reports.
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(v.substr(0, std::string(zlibVersion()).size()), zlibVersion());
  EXPECT_NE(v[0], '0');
  EXPECT_EQ(og::gz_open_stub(dir.file("none"), "r"), 0);
  // Write compressed, read back decompressed, rewind, read again.
  const int64_t w = og::gz_open_stub(dir.file("x.gz"), "w9");
  ASSERT_NE(w, 0);
  EXPECT_EQ(og::gz_write_stub(w, "hello\nworld\n", 12), 12);
  // Closing completes the gzip stream, so it has to come before the file is tested and read back.
  EXPECT_EQ(og::gz_close_stub(w), 0);
  EXPECT_TRUE(og::is_gzip_file(dir.file("x.gz")));
  const int64_t h = og::gz_open_stub(dir.file("x.gz"), "r");
  ASSERT_NE(h, 0);
  // The buffer size is set before the first read, since zlib's gzbuffer is refused once reading
  // has begun.
  EXPECT_EQ(og::gz_buffer_stub(h, 131072), 0);
  char buf[32] = {};
  EXPECT_EQ(og::gz_read_stub(h, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Twelve bytes were written and five taken, so a request for 32 gives the remaining 7. A short
  // count is normal at the end and no error.
  EXPECT_EQ(og::gz_read_stub(h, buf, 32), 7);
  EXPECT_LE(og::gz_read_stub(h, buf, 32), 0);
  EXPECT_EQ(og::gz_rewind_stub(h), 0);
  EXPECT_EQ(og::gz_read_stub(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(og::gz_close_stub(h), 0);
  EXPECT_NE(og::gz_close_stub(h), 0);  // a closed handle is refused
  // A plain file reads unchanged.
  write_file(dir.file("plain"), "abc");
  const int64_t p = og::gz_open_stub(dir.file("plain"), "r");
  EXPECT_EQ(og::gz_read_stub(p, buf, 10), 3);
  og::gz_close_stub(p);
}

// The registry's reset closes every handle still open, whose numbers are then
// refused, and the next open starts again at handle 1.
TEST(GzipLayer, RegistryResetClosesOpenHandles) {
  TempDir dir;
  write_gzip(dir.file("a.gz"), "a\n");
  // Handles opened by earlier tests in the same process would shift the numbers, so the registry
  // is emptied first.
  og::reset_gz_registry_state();
  const int64_t h1 = og::gz_open_stub(dir.file("a.gz"), "r");
  const int64_t h2 = og::gz_open_stub(dir.file("a.gz"), "r");
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(og::gz_registry_state().streams.size(), 2u);
  og::reset_gz_registry_state();
  EXPECT_TRUE(og::gz_registry_state().streams.empty());
  char buf[4] = {};
  EXPECT_EQ(og::gz_read_stub(h2, buf, 1), -1);
  EXPECT_EQ(og::gz_close_stub(h1), -1);
  // Number 1 is handed out again, so a handle number kept from before a reset may later name a
  // different stream.
  EXPECT_EQ(og::gz_open_stub(dir.file("a.gz"), "r"), 1);
  og::reset_gz_registry_state();
}

TEST(GzipLayer, RecordLineReader) {
  TempDir dir;
  for (const std::string name : {"plain.txt", "z.gz", "b.bgz"}) {
    const std::string f = dir.file(name);
    // The text holds a CRLF line, a line longer than the record and a last line without a line
    // feed.
    const std::string text = "first line\r\nsecond\nthis line is longer than twelve\nlast";
    if (name == "z.gz") write_gzip(f, text);
    else if (name == "b.bgz") write_bgzip(f, text);
    else write_file(f, text);
    og::GZIP_FILE g;
    // A value the opener would not set by itself, to show that success leaves the status alone.
    int status = 99;
    const int32_t len = 5;  // a small buffer forces refills inside lines
    og::gzip_open_for_reading(g, f, &status, &len);
    EXPECT_EQ(status, 99);  // not written on success
    EXPECT_EQ(g.mode, "r ");
    std::string line;
    int32_t count = 0;
    bool eof = true;
    og::gzip_read_line(g, line, 12, &count, &eof);
    // The record is padded with blanks to 12, the carriage return is dropped, and the count of 10
    // covers the text without the padding.
    EXPECT_EQ(line, "first line  ");
    EXPECT_EQ(count, 10);
    EXPECT_FALSE(eof);
    og::gzip_read_line(g, line, 12, &count, &eof);
    EXPECT_EQ(line, "second      ");
    og::gzip_read_line(g, line, 12, &count, &eof);
    // The record keeps the first twelve characters and drops the rest of the line; the next call
    // returns "last", not " longer than twelve".
    EXPECT_EQ(line, "this line is");
    og::gzip_read_line(g, line, 12, &count, &eof);
    EXPECT_EQ(line, "last        ");
    // The unended last line is delivered as an ordinary record; the end is reported by the call
    // after it.
    EXPECT_FALSE(eof);
    og::gzip_read_line(g, line, 12, &count, &eof);
    EXPECT_TRUE(eof);
    og::gzip_close(g, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.handle, 0);
  }
  og::GZIP_FILE g;
  int status = 0;
  og::gzip_open_for_reading(g, dir.file("missing"), &status);
  EXPECT_EQ(status, og::kGzipOpenMissing);
  // Without a status argument a failed open stops the program. The switch turns that stop into an
  // exception for this one check and is set back, as it is global.
  orvex::runtime::set_stop_throws(true);
  EXPECT_THROW(og::gzip_open_for_reading(g, dir.file("missing")), orvex::runtime::StopCalled);
  orvex::runtime::set_stop_throws(false);
}

// Unlike gzip_read_line, the segment reader returns the rest of a long line on the following
// calls: "abcdefg" at width 3 comes as "abc", "def" and "g".
TEST(GzipLayer, SegmentsDeliverLongLinesInPieces) {
  TempDir dir;
  write_file(dir.file("s"), "abcdefg\nh\n");
  const int64_t h = og::gz_open_stub(dir.file("s"), "r");
  std::vector<char> buffer(4);
  // The state carries the position between calls, so one stream must keep the same state and
  // buffer throughout. The buffer of 4 bytes is shorter than the line, so refills happen inside
  // it.
  og::GzLineState st;
  std::string line;
  int32_t count;
  bool eof;
  og::gzip_read_segment(h, buffer, 4, st, line, 3, count, eof);
  EXPECT_EQ(line, "abc");
  og::gzip_read_segment(h, buffer, 4, st, line, 3, count, eof);
  EXPECT_EQ(line, "def");
  og::gzip_read_segment(h, buffer, 4, st, line, 3, count, eof);
  EXPECT_EQ(line, "g  ");
  // The count is that of the characters delivered, 1, while the piece is padded to 3.
  EXPECT_EQ(count, 1);
  og::gzip_read_segment(h, buffer, 4, st, line, 3, count, eof);
  EXPECT_EQ(line, "h  ");
  og::gzip_read_segment(h, buffer, 4, st, line, 3, count, eof);
  EXPECT_TRUE(eof);
  og::gz_close_stub(h);
}

}  // namespace
