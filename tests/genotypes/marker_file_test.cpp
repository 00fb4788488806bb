// Marker-file lines, scan, line checks, record readers and whole-file readers
// against hand-made fixtures, each in plain, gzip and bgzip form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "genofiles_test_util.h"
#include "genotypes/marker_file_lines.h"
#include "genotypes/marker_file_readers.h"
#include "genotypes/marker_file_scan.h"
#include "genotypes/packed_code.h"
#include "runtime/line_count.h"
#include "runtime/threads.h"

namespace og = orvex::genotypes;
using namespace genofiles_test;

namespace {

// The three forms in which a fixture is stored; most tests repeat their checks over all of them,
// since the result must not depend on the form.
enum class Box { plain, gzip, bgzip };
constexpr Box kBoxes[] = {Box::plain, Box::gzip, Box::bgzip};

// The form decides the extension, so one name gives three separate files. Writing the same name
// and form again replaces the file, which later cases use.
std::string put(const TempDir& dir, const std::string& name, const std::string& text, Box box) {
  const std::string f = dir.file(name + (box == Box::plain ? ".txt" : box == Box::gzip ? ".gz" : ".bgz"));
  if (box == Box::plain) write_file(f, text);
  else if (box == Box::gzip) write_gzip(f, text);
  else write_bgzip(f, text);
  return f;
}

TEST(MarkerFileLines, OpenStatusesAndPrimitives) {
  TempDir dir;
  int64_t h = 0;
  EXPECT_EQ(og::gz_open(h, dir.file("missing")), og::kGzMissing);
  write_file(dir.file("empty"), "");
  // An empty file is told apart from a missing one when it is opened for reading.
  EXPECT_EQ(og::gz_open(h, dir.file("empty")), og::kGzEmpty);
  // Writing skips the existence test.
  ASSERT_EQ(og::gz_open(h, dir.file("out.gz"), std::nullopt, std::string_view("w6")), 0);
  EXPECT_EQ(og::gz_close(h), 0);
  for (Box box : kBoxes) {
    const std::string f = put(dir, "p", "ab\n  ab cd \nx\n", box);
    ASSERT_EQ(og::gz_open_read(h, f), 0);
    EXPECT_EQ(og::gz_skip_chars(h, 5), -2);  // the line feed is consumed
    int32_t words = 0;
    bool last_blank = false;
    // The second line, "  ab cd ", is 8 characters long, so the field covers all of it: two words,
    // with a blank as its last character.
    EXPECT_EQ(og::gz_count_words(h, 8, words, last_blank), 0);
    EXPECT_EQ(words, 2);
    EXPECT_TRUE(last_blank);
    int32_t count = 0;
    og::gz_count_nonblank(h, count);
    EXPECT_EQ(count, 0);      // only the trailing blank was left
    og::gz_skip_lines(h, 3);  // one line left: stops at the end without error
    // The end of the file gives -1, whereas a line that is too short gave -2 above.
    EXPECT_EQ(og::gz_skip_chars(h, 1), -1);
    EXPECT_EQ(og::gz_close(h), 0);
  }
}

TEST(MarkerFileLines, IdentifiersAndIntegerWords) {
  TempDir dir;
  for (Box box : kBoxes) {
    // Each line tests one outcome of a 10-character prefix: an indented identifier, ten blanks, a
    // line of only 4 characters, a control character, and a plain identifier after them.
    const std::string f =
        put(dir, "id", "  A123    01210\n          01210\nB1 0\n\x01X        01\nC9        012\n", box);
    int64_t h = 0;
    ASSERT_EQ(og::gz_open_read(h, f), 0);
    std::string id;
    EXPECT_EQ(og::gz_read_id(h, 10, id, 8), 0);
    // Leading blanks are removed and the identifier is padded to the width of 8.
    EXPECT_EQ(id, "A123    ");
    EXPECT_EQ(og::gz_read_id(h, 10, id, 8), og::kIdBlank);
    EXPECT_EQ(og::gz_read_id(h, 10, id, 8), og::kIdShortLine);  // shorter than the prefix
    EXPECT_EQ(og::gz_read_id(h, 10, id, 8), og::kIdControl);
    EXPECT_EQ(og::gz_read_id(h, 10, id, 8), 0);  // the short line did not eat this one
    EXPECT_EQ(id, "C9      ");
    EXPECT_EQ(og::gz_read_id(h, 10, id, 8), og::kIdEnd);
    og::gz_close(h);

    // One word per line is read first, then several per line; the lines are spent in order by the
    // calls below.
    const std::string g = put(dir, "w", "42\n42 17\n\n1 2 3\n7 x\n", box);
    ASSERT_EQ(og::gz_open_read(h, g), 0);
    int32_t value = -1, found = 0;
    std::string word;
    og::gz_read_int_word(h, value, word, 10, found);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(found, 1);
    og::gz_read_int_word(h, value, word, 10, found);
    // This is the 42 of the second line. The 17 behind it is dropped with the rest of the line, as
    // the next call already meets the empty one.
    EXPECT_EQ(value, 42);
    og::gz_read_int_word(h, value, word, 10, found);
    // An empty line is reported as -1 and the value is set to 0, so the earlier 42 cannot be taken
    // for a new result.
    EXPECT_EQ(found, -1);
    EXPECT_EQ(value, 0);
    std::vector<int32_t> values(2);
    std::vector<std::string> words(2);
    int32_t nwords = 0;
    og::gz_read_int_words(h, values, words, 5, nwords);
    // The line has three words but there is room for two, so the third is passed over and the
    // following call starts on a new line.
    EXPECT_EQ(nwords, 2);
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2}));
    og::gz_read_int_words(h, values, words, 5, nwords);
    // A word that is no integer gives the value 0.
    EXPECT_EQ(values, (std::vector<int32_t>{7, 0}));
    og::gz_close(h);
  }
}

TEST(MarkerFileScan, FirstLineTable) {
  TempDir dir;
  struct Case {
    std::string text;
    int header;
    int32_t id_width, pw, w, d, nm;
  } cases[] = {
      {"A1 0125\nA2 0125\n", 0, 3, 3, 0, 0, 4},
      {" A1  X 0125 \n", 0, 3, 7, 0, 0, 4},
      {"A1 1.001.500.25\n", 0, 3, 3, 4, 2, 3},
      {"A1 -1.00+0.50\n", 0, 3, 3, 5, 2, 2},
      {"A1 1.25\n", 0, 0, 0, 0, 0, 0},
      {"A1 1.0012.50\n", 0, 0, 0, 0, 0, 0},
      {"# header one\n# header two\nID7 01\n", 2, 4, 4, 0, 0, 2},
      {"A1\t0125\n", 0, 0, 0, 0, 0, 0},
      {"A1 0125\r\n", 0, 3, 3, 0, 0, 4},
      {"A1\n", 0, 0, 0, 0, 0, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    for (Box box : kBoxes) {
      const std::string f = put(dir, "s" + std::to_string(k), c.text, box);
      // The outputs start at -1, so that an expected 0 proves the scan wrote it.
      int32_t idw = -1, pw = -1, w = -1, d = -1, nm = -1;
      int64_t lines = -1;
      og::scan_marker_file(f, idw, pw, w, d, nm, &lines, c.header);
      EXPECT_EQ(idw, c.id_width) << k;
      EXPECT_EQ(pw, c.pw) << k;
      EXPECT_EQ(w, c.w) << k;
      EXPECT_EQ(d, c.d) << k;
      EXPECT_EQ(nm, c.nm) << k;
      if (c.nm > 0) {
        // The line count includes the header lines: the case with two of them expects 3. It is
        // checked only where a layout was recognised.
        EXPECT_EQ(lines, std::count(c.text.begin(), c.text.end(), '\n')) << k;
      }
    }
    ++k;
  }
  int32_t idw, pw, w, d, nm;
  og::scan_marker_file(dir.file("missing"), idw, pw, w, d, nm);
  // A missing file raises no error here; the zero prefix width is the sign that nothing was found.
  EXPECT_EQ(pw, 0);
}

TEST(MarkerFileScan, LineChecks) {
  TempDir dir;
  for (Box box : kBoxes) {
    const std::string f =
        put(dir, "c", "A1  01259\nA1  01255\nA1  01255\r\n\nA10001255\nA1  012\nA1  01255\n", box);
    int64_t h = 0;
    ASSERT_EQ(og::gz_open_read(h, f), 0);
    // One entry per line of the fixture, read with a prefix of 4 and 5 codes. The carriage return
    // counts as one extra character, not as an error. "A100" leaves no blank before the codes, and
    // the three codes of "012" are reported as a bad code.
    struct Expect {
      int status;
      int32_t extra;
    } expect[] = {{og::kLineBadCode, 0}, {0, 0}, {0, 1}, {og::kLineShortPrefix, 0}, {og::kLineNoBlank, 0},
                  {og::kLineBadCode, 0}, {0, 0}};
    for (const Expect& e : expect) {
      int32_t nwords, extra;
      bool eof;
      EXPECT_EQ(og::gz_read_genotype_line(h, 4, 5, nwords, extra, eof), e.status);
      EXPECT_EQ(extra, e.extra);
      // A bad line is not the end of the file; the flag is raised by the call after the last line.
      EXPECT_FALSE(eof);
    }
    int32_t nwords, extra;
    bool eof = false;
    EXPECT_EQ(og::gz_read_genotype_line(h, 4, 5, nwords, extra, eof), og::kLineEof);
    EXPECT_TRUE(eof);
    og::gz_close(h);
    int64_t nlines = 0;
    // The bad first line does not stop the check, which goes on to count all seven lines.
    EXPECT_EQ(og::check_marker_lines(f, 4, 5, nlines), og::kLineBadCode);
    EXPECT_EQ(nlines, 7);  // one line per call: a bad line never spills into the next
    const std::string good = put(dir, "good", "#h\nA1  01255\nB2  00000\n", box);
    EXPECT_TRUE(og::check_marker_file(good, 4, 5, 1));
    // Without the header count, "#h" is checked as a marker line and is shorter than the prefix.
    EXPECT_FALSE(og::check_marker_file(good, 4, 5));
  }
  // Fields of 5 characters with 2 decimals behind a prefix of 2: a good line, a point in the wrong
  // column (1.000), a blank inside a number, and a last field with 4 of its 5 characters.
  const std::string r = put(dir, "r", "A +1.00-0.50\nB 1.000-0.50\nC 1 .00-0.50\nD +1.00-0.5", Box::plain);
  int64_t nlines = 0;
  int64_t h = 0;
  ASSERT_EQ(og::gz_open_read(h, r), 0);
  int32_t nw, ex;
  bool eof;
  EXPECT_EQ(og::gz_read_real_genotype_line(h, 2, 5, 2, 2, nw, ex, eof), 0);
  EXPECT_EQ(og::gz_read_real_genotype_line(h, 2, 5, 2, 2, nw, ex, eof), og::kLineBadReal);
  EXPECT_EQ(og::gz_read_real_genotype_line(h, 2, 5, 2, 2, nw, ex, eof), og::kLineBadReal);
  EXPECT_EQ(og::gz_read_real_genotype_line(h, 2, 5, 2, 2, nw, ex, eof), og::kLineTruncated);
  og::gz_close(h);
  EXPECT_EQ(og::check_real_marker_lines(r, 2, 5, 2, 2, nlines), og::kLineTruncated);
  EXPECT_EQ(nlines, 4);
  EXPECT_EQ(og::check_marker_lines(dir.file("missing"), 2, 2, nlines), -1);
  // A prefix width below 1 fails at once instead of never consuming a line.
  for (const int32_t pw : {0, -3}) {
    EXPECT_EQ(og::check_marker_lines(r, pw, 2, nlines), og::kLineNoWord);
    // The count was 4 from the earlier check and must come back as 0, since no line was read.
    EXPECT_EQ(nlines, 0);
    EXPECT_EQ(og::check_real_marker_lines(r, pw, 5, 2, 2, nlines), og::kLineNoWord);
    EXPECT_FALSE(og::check_marker_file(r, pw, 2));
  }
}

TEST(MarkerFileReaders, Records) {
  TempDir dir;
  for (Box box : kBoxes) {
    // Two records of codes and two of reals share one file; each call takes one whole line, so the
    // reader can change between them.
    const std::string f = put(dir, "rec", "A1  012345\nB2  x12\nC3  +1.25-0.50\nD4  01.25 1.00\n", box);
    int64_t h = 0;
    ASSERT_EQ(og::gz_open_read(h, f), 0);
    std::string id;
    std::vector<int8_t> g(6, 9);
    int status = 0;
    og::gz_read_genotype_record(h, 4, 6, id, 8, g, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(id, "A1      ");
    // The record reader keeps codes 3 and 4 as they stand and does not turn them into 5.
    EXPECT_EQ(g, (std::vector<int8_t>{0, 1, 2, 3, 4, 5}));
    og::gz_read_genotype_record(h, 4, 6, id, 8, g, status);
    EXPECT_EQ(status, og::kRecordShort);  // a short line is an error, not bytes of the next line
    status = 0;
    std::vector<double> v(2, 9.0);
    og::gz_read_real_genotype_record(h, 4, 5, 2, 2, id, 8, v, status);
    EXPECT_EQ(status, 0);
    // Both fields carry their sign within the width of 5, "+1.25" and "-0.50", and no separator
    // stands between them.
    EXPECT_EQ(v, (std::vector<double>{1.25, -0.5}));
    og::gz_read_real_genotype_record(h, 4, 5, 2, 2, id, 8, v, status);
    // The second field is " 1.00": a leading blank is enough to refuse it.
    EXPECT_EQ(status, og::kRecordBadReal);  // a blank inside a real field
    status = 0;
    og::gz_read_genotype_record(h, 4, 6, id, 8, g, status);
    EXPECT_EQ(status, og::kRecordEnd);
    og::gz_close(h);
  }
  std::vector<int8_t> c = {'0', '1', '2', '3', '4', '5', 'x'};
  // The conversion works in place on characters: '0' to '5' become 0 to 5, and 'x' becomes 5, the
  // missing code.
  og::convert_genotype_chars(7, c);
  EXPECT_EQ(c, (std::vector<int8_t>{0, 1, 2, 3, 4, 5, 5}));
}

TEST(MarkerFileReaders, WholeFileIntoInt8AndReal64) {
  TempDir dir;
  for (Box box : kBoxes) {
    const std::string f = put(dir, "w", "# header\nA1  0125\nA2  3x20\n", box);
    og::Matrix<int8_t> t(4, 2, 9);
    EXPECT_EQ(og::read_markers_i1(f, 'T', 'N', 4, 4, 2, t.ref(), 1), 0);
    // With layout 'T' each line fills one column, and the values lie column by column. The int8
    // store keeps the 3, while the 'x' becomes 5.
    EXPECT_EQ(t.values(), (std::vector<int8_t>{0, 1, 2, 5, 3, 5, 2, 0}));
    og::Matrix<int8_t> c(4, 2, 9);
    // A positive result is the number of the failed line, not counting the header: 'C' refuses the
    // 'x' in the second marker line, which 'N' took as missing.
    EXPECT_EQ(og::read_markers_i1(f, 'T', 'C', 4, 4, 2, c.ref(), 1), 2);
    // The failed line was stored up to the bad character, so after an error the matrix holds part
    // of it and must not be used as if it were complete.
    EXPECT_EQ(c(0, 1), 3);
    og::Matrix<double> r(2, 4, -1.0);
    EXPECT_EQ(og::read_markers_r8(f, 'N', 'N', 4, 4, 2, r.ref(), 1), 0);
    EXPECT_EQ(r(1, 0), 5.0);  // '3' is missing in the double store
    EXPECT_EQ(r(1, 1), 5.0);  // an unknown character is missing, never a stale value
    EXPECT_EQ(r(0, 2), 2.0);
    EXPECT_EQ(og::read_markers_r8(f, 'N', 'C', 4, 4, 2, r.ref(), 1), 2);
    EXPECT_EQ(og::read_markers_r8(f, 'x', 'N', 4, 4, 2, r.ref()), og::kReadBadLayout);
    EXPECT_EQ(og::read_markers_r8(f, 'N', 'x', 4, 4, 2, r.ref()), og::kReadBadKind);
    EXPECT_EQ(og::read_markers_r8(dir.file("none"), 'N', 'N', 4, 4, 2, r.ref()), og::kReadOpen);
    // Three lines are asked for and two are there, so the first absent line, 3, is reported.
    EXPECT_EQ(og::read_markers_i1(f, 'T', 'N', 4, 4, 3, og::Matrix<int8_t>(4, 3).ref(), 1), 3);
    // Four markers do not fit into three rows; this is refused with a status of its own instead of
    // a line number.
    EXPECT_EQ(og::read_markers_i1(f, 'T', 'N', 4, 4, 2, og::Matrix<int8_t>(3, 2).ref(), 1), og::kReadSmallMatrix);
    // A short line fails at its number instead of reading the next line.
    const std::string s = put(dir, "short", "A1  01\nA2  0120\n", box);
    EXPECT_EQ(og::read_markers_i1(s, 'T', 'N', 4, 4, 2, t.ref()), 1);
    // A file that ends inside the field fails too.
    const std::string e = put(dir, "end", "A1  0120\nA2  01", box);
    // The last line stops after "01" without a line feed; the result is its number, 2, just as for
    // a short line within the file.
    EXPECT_EQ(og::read_markers_r8(e, 'N', 'N', 4, 4, 2, r.ref()), 2);
  }
  // With a prefix of 2 and fields 5 wide, the lines split into -0.50 and 01.25, 01.25 and 10.00,
  // "1 .00" and 01.00.
  const std::string rf = put(dir, "real", "A -0.5001.25\nB 01.2510.00\nC 1 .0001.00\n", Box::plain);
  og::Matrix<double> r(3, 2, 0.0);
  EXPECT_EQ(og::read_real_markers_r8(rf, 'N', 'N', 2, 5, 2, 2, 2, r.ref()), 0);
  EXPECT_EQ(r(0, 0), -0.5);
  EXPECT_EQ(r(1, 1), 10.0);
  EXPECT_EQ(og::read_real_markers_r8(rf, 'N', 'C', 2, 5, 2, 2, 2, r.ref()), 1);
  EXPECT_EQ(og::read_real_markers_r8(rf, 'N', 'N', 2, 5, 2, 2, 3, r.ref()), 3);  // blank in a field
}

TEST(MarkerFileReaders, WholeFileIntoPacked) {
  TempDir dir;
  for (Box box : kBoxes) {
    const std::string f = put(dir, "p", "A  0125\nB  2222\nC  3410\n", box);
    og::PackedMatrix32 m(1, 3);
    EXPECT_EQ(og::read_markers_pack32(f, 'T', 'N', 3, 4, 3, m.view()), 0);
    // Genotype 0 is packed as 2, 1 as 3, 2 as 1 and missing as 0, two bits each with the first
    // marker lowest. "0125" gives 2 + 3 * 4 + 1 * 16 + 0 * 64 = 30, and "2222" gives 1 + 4 + 16 +
    // 64 = 0x55.
    EXPECT_EQ(m(0, 0), 30u);  // codes 2, 3, 1, 0 from bit 0 up
    EXPECT_EQ(m(0, 1), 0x55u);
    EXPECT_EQ(m(0, 2), (3u << 4) | (2u << 6));
    og::PackedMatrix32 idx(1, 3);
    const std::vector<int32_t> index = {3, 1, 2};
    // Kind 'C' accepts the digits 3 and 4 of the third line; the '9' further down is what it
    // refuses.
    EXPECT_EQ(og::read_markers_pack32_indexed(f, 'T', 'C', 3, 4, 3, index, idx.view()), 0);
    EXPECT_EQ(idx(0, 2), 30u);
    EXPECT_EQ(idx(0, 0), 0x55u);
    // Layout 'N' is a known letter that the packed store does not offer, so it has a status apart
    // from that of an unknown letter.
    EXPECT_EQ(og::read_markers_pack32(f, 'N', 'N', 3, 4, 3, m.view()), og::kReadLayoutN);
    EXPECT_EQ(og::read_markers_pack32(f, 'x', 'N', 3, 4, 3, m.view()), og::kReadBadLayout);
    EXPECT_EQ(og::read_markers_pack32(f, 'T', 'x', 3, 4, 3, m.view()), og::kReadBadKind);
    EXPECT_EQ(og::read_markers_pack32(f, 'T', 'N', 3, 4, 4, og::PackedMatrix32(1, 4).view()), 4);
    // Column 4 does not exist in a matrix of three columns.
    const std::vector<int32_t> bad = {3, 1, 4};
    EXPECT_EQ(og::read_markers_pack32_indexed(f, 'T', 'N', 3, 4, 3, bad, idx.view()), og::kReadBadIndex);
    const std::string c = put(dir, "c", "A  0129\n", box);
    og::PackedMatrix32 one(1, 1);
    EXPECT_EQ(og::read_markers_pack32(c, 'T', 'C', 3, 4, 1, one.view()), 1);
    // Unlike the int8 reader, the packed reader leaves nothing of a failed line in the matrix.
    EXPECT_EQ(one(0, 0), 0u);  // its column is not written
    // 17 markers need two words per column.
    const std::string l = put(dir, "l", "A  01201201201201202\n", box);
    EXPECT_EQ(og::read_markers_pack32(l, 'T', 'N', 3, 17, 1, og::PackedMatrix32(1, 1).view()),
              og::kReadSmallMatrix);
    og::PackedMatrix32 two(2, 1);
    EXPECT_EQ(og::read_markers_pack32(l, 'T', 'N', 3, 17, 1, two.view()), 0);
    // The seventeenth marker is a 2, packed as 1 in the lowest bits of the second word. In the
    // 64-bit store the same marker sits at bit 32, so its upper half is 1 and its lower half
    // equals the first 32-bit word.
    EXPECT_EQ(two(1, 0), 1u);
    og::PackedMatrix64 w64(1, 1);
    EXPECT_EQ(og::read_markers_pack64(l, 'T', 'N', 3, 17, 1, w64.view()), 0);
    EXPECT_EQ(static_cast<uint32_t>(w64(0, 0)), two(0, 0));
    EXPECT_EQ(w64(0, 0) >> 32, 1u);
  }
}

// The one-thread reader gives the reference, and the team reader must match its status and columns
// for each range size and team size. The last part compares with a separate packing of the digits,
// so an error shared by both readers would show too.
TEST(MarkerFileReaders, PackedOnATeamGivesTheOneThreadColumns) {
  // 60 lines of 37 markers behind a 5-character identifier; codes 0, 1, 2
  // and 5, with a few 3, 4 and 9 (missing to kind 'N').
  TempDir dir;
  // 37 markers need 36 / 16 + 1 = 3 words per column, the last holding 5 markers. That is where
  // the 3 in the matrices below comes from.
  constexpr int32_t kLines = 60, kMarkers = 37, kPw = 5;
  std::vector<std::string> fields;
  uint64_t r = 99;
  for (int32_t i = 0; i < kLines; ++i) {
    std::string f;
    for (int32_t m = 0; m < kMarkers; ++m) {
      // Unsigned arithmetic wraps, so the sequence is the same on every platform. The upper bits
      // pick one of 16 characters, of which 3, 4 and 9 appear once each.
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      f += "0125012501250349"[(r >> 33) % 16];
    }
    fields.push_back(f);
  }
  // Line numbers here count from 1, so 0 for short_at or nine_at means no such line. The lambda
  // refers to fields, so a call made after they are changed gives the new text.
  auto text_of = [&](const std::string& eol, int32_t header, int32_t short_at, int32_t nine_at) {
    std::string t;
    for (int32_t h = 0; h < header; ++h) t += "header line\n";
    for (int32_t i = 0; i < kLines; ++i) {
      std::string f = fields[static_cast<size_t>(i)];
      if (i + 1 == short_at) f.resize(20);
      if (i + 1 == nine_at) f[7] = '9';
      char id[8];
      // "A0001" is exactly the 5 prefix characters, so the codes follow directly without a blank.
      std::snprintf(id, sizeof id, "A%04d", i + 1);
      t += id + f + eol;
    }
    return t;
  };
  std::vector<int32_t> reversed(kLines), twice(kLines);
  for (int32_t i = 0; i < kLines; ++i) {
    reversed[static_cast<size_t>(i)] = kLines - i;
    twice[static_cast<size_t>(i)] = i % 50 + 1;
  }
  // Codes 3, 4, 9 are packed as missing by kind 'N' and refused by kind 'C'.
  auto clean = [](std::string f) {
    for (char& c : f)
      if (c == '3' || c == '4' || c == '9') c = '5';
    return f;
  };
  struct Case {
    const char* name;
    std::string text;
    Box box;
    char kind;
    int32_t header, nlines;
    const std::vector<int32_t>* index;
    int want;
  } cases[] = {
      {"plain", text_of("\n", 0, 0, 0), Box::plain, 'N', 0, kLines, nullptr, 0},
      {"indexed", text_of("\n", 0, 0, 0), Box::plain, 'N', 0, kLines, &reversed, 0},
      {"header", text_of("\n", 2, 0, 0), Box::plain, 'N', 2, kLines, nullptr, 0},
      {"crlf", text_of("\r\n", 0, 0, 0), Box::plain, 'N', 0, kLines, nullptr, 0},
      {"fewer lines read", text_of("\n", 0, 0, 0), Box::plain, 'N', 0, 30, nullptr, 0},
      {"short line", text_of("\n", 0, 41, 0), Box::plain, 'N', 0, kLines, nullptr, 41},
      {"bad code", text_of("\n", 0, 0, 23), Box::plain, 'C', 0, kLines, nullptr, 23},
      {"lines missing", text_of("\n", 0, 0, 0), Box::plain, 'N', 0, kLines + 10, nullptr, kLines + 1},
      {"column twice", text_of("\n", 0, 0, 0), Box::plain, 'N', 0, kLines, &twice, 0},
      {"gzip", text_of("\n", 0, 0, 0), Box::gzip, 'N', 0, kLines, nullptr, 0},
  };
  // "bad code" under kind 'C' needs a file of codes 0..5 elsewhere.
  for (auto& f : fields) f = clean(f);
  // Index 6 is the "bad code" row, so adding or moving a row above it means changing this number
  // too.
  cases[6].text = text_of("\n", 0, 0, 23);
  for (const Case& c : cases) {
    const std::string file = put(dir, "team", c.text, c.box);
    // Ten columns more than the file has lines, both to show that nothing is written past the last
    // line and to give "lines missing" room for the 70 it asks for.
    const int64_t cols = kLines + 10;
    std::optional<std::span<const int32_t>> index;
    if (c.index) index = std::span<const int32_t>(*c.index);
    og::PackedMatrix32 alone(3, cols);
    const int st_alone =
        c.index ? og::read_markers_pack32_indexed(file, 'T', c.kind, kPw, kMarkers, c.nlines, *c.index,
                                                  alone.view(), c.header)
                : og::read_markers_pack32(file, 'T', c.kind, kPw, kMarkers, c.nlines, alone.view(), c.header);
    ASSERT_EQ(st_alone, c.want) << c.name;
    // A plain line is 5 + 37 + 1 = 43 bytes, so a limit of 97 bytes falls inside the third line
    // and tests how a split line is handed over; 1000 bytes cuts the 2580-byte file into only a
    // few parts.
    for (const int64_t range : {int64_t{0}, int64_t{97}, int64_t{1000}}) {
      orvex::runtime::line_range_state().forced_range_bytes = range;
      for (const int team : {1, 2, 4}) {
        og::PackedMatrix32 got(3, cols);
        EXPECT_EQ(og::read_markers_pack32_team(file, 'T', c.kind, kPw, kMarkers, c.nlines, index, got.view(), team,
                                               c.header),
                  c.want)
            << c.name << " " << range << " " << team;
        // Every column of a line before the failed one (all when none failed)
        // is the one-thread read's; none beyond the lines read is written.
        const int32_t good = c.want == 0 ? c.nlines : c.want - 1;
        for (int32_t i = 0; i < good && i < kLines; ++i) {
          const int64_t j = c.index ? (*c.index)[static_cast<size_t>(i)] - 1 : i;
          for (int64_t w = 0; w < 3; ++w) EXPECT_EQ(got(w, j), alone(w, j)) << c.name << " " << i << " " << w;
        }
        if (c.want == 0 && !c.index) {
          for (int64_t j = c.nlines; j < cols; ++j)
            for (int64_t w = 0; w < 3; ++w) EXPECT_EQ(got(w, j), 0u) << c.name << " " << j;
        }
      }
    }
    // The forced size is global and would otherwise act on the reads of the next case.
    orvex::runtime::reset_line_range_state();
  }
  // The columns against the codes packed straight from the digits, read by
  // three threads over byte ranges (not the one-thread fallback).
  og::PackedMatrix32 got(3, kLines);
  orvex::runtime::line_range_state().forced_range_bytes = 97;
  // Recording is needed to prove that threads were used: the one-thread fallback would give the
  // same columns and pass unnoticed.
  orvex::runtime::thread_state().record_teams = true;
  ASSERT_EQ(og::read_markers_pack32_team(put(dir, "direct", text_of("\n", 0, 0, 0), Box::plain), 'T', 'C', kPw,
                                         kMarkers, kLines, std::nullopt, got.view(), 3),
            0);
  bool ranged = false;
  for (const auto& t : orvex::runtime::thread_state().teams)
    ranged = ranged || (t.label == "read_markers_pack" && t.team == 3);
  EXPECT_TRUE(ranged);
  orvex::runtime::reset_thread_state();
  orvex::runtime::reset_line_range_state();
  for (int32_t i = 0; i < kLines; ++i) {
    std::vector<int8_t> codes(kMarkers);
    for (int32_t m = 0; m < kMarkers; ++m)
      codes[static_cast<size_t>(m)] =
          static_cast<int8_t>(fields[static_cast<size_t>(i)][static_cast<size_t>(m)] - '0');
    std::vector<uint32_t> want(3, 0);
    og::pack_genotypes32(kMarkers, codes, 3, want);
    for (int64_t w = 0; w < 3; ++w) EXPECT_EQ(got(w, i), want[static_cast<size_t>(w)]) << i;
  }
}

// Random text with odd characters goes through both packed readers, and their words are compared
// with those of the packing functions applied to the cleaned codes.
TEST(MarkerFileReaders, PackedWordsMatchTheCommonPacker) {
  TempDir dir;
  const int M = 101, A = 9;
  std::string text;
  std::vector<std::vector<int8_t>> g(A, std::vector<int8_t>(M));
  const char chars[] = "012345x9 ";
  unsigned seed = 12345;
  for (int a = 0; a < A; ++a) {
    // The identifier and three blanks make the prefix of 6, which holds only while the animal
    // number has one digit.
    text += "ID" + std::to_string(a) + "   ";
    for (int m = 0; m < M; ++m) {
      seed = seed * 1103515245u + 12345u;
      const char c = chars[(seed >> 16) % 9];
      text += c;
      // The reference maps 3, 4, 5, 'x', '9' and a blank within the field to missing, as kind 'N'
      // is expected to do.
      g[a][m] = (c >= '0' && c <= '2') ? static_cast<int8_t>(c - '0') : 5;
    }
    text += "\n";
  }
  for (Box box : kBoxes) {
    const std::string f = put(dir, "big", text, box);
    // 101 markers need 100 / 16 + 1 = 7 words of 32 bits, or 100 / 32 + 1 = 4 of 64 bits.
    og::PackedMatrix32 p32((M - 1) / 16 + 1, A);
    og::PackedMatrix64 p64((M - 1) / 32 + 1, A);
    ASSERT_EQ(og::read_markers_pack32(f, 'T', 'N', 6, M, A, p32.view()), 0);
    ASSERT_EQ(og::read_markers_pack64(f, 'T', 'N', 6, M, A, p64.view()), 0);
    og::PackedMatrix32 e32((M - 1) / 16 + 1, A);
    og::PackedMatrix64 e64((M - 1) / 32 + 1, A);
    for (int a = 0; a < A; ++a) {
      og::pack_genotypes32(M, g[a], e32.nwords, e32.col(a));
      og::pack_genotypes64(M, g[a], e64.nwords, e64.col(a));
    }
    // Whole words are compared, unused bits included: the seventh 32-bit word has 5 markers in its
    // low 10 bits, and the other 22 must match as well.
    EXPECT_EQ(p32.words, e32.words);
    EXPECT_EQ(p64.words, e64.words);
  }
}

}  // namespace
