// Matrix-file probes and the dense binary matrix file: the kinds of files
// built outside the program (Python struct, tests/data/singlestep/
// matrix_kinds), byte layout of the writer, statuses of the readers and the
// writer, cross-reads with the relationship-matrix files, text kinds and
// the word splitter.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/matrix_file_probes.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {
namespace {

// The trailing slash matters, because the tests append bare file names to it.
const std::string kKinds = std::string(ORVEX_TEST_DATA) + "/singlestep/matrix_kinds/";

// Reads a native-order 32-bit integer at any byte offset. memcpy is used because offsets such as
// 14 and 78 are not multiples of 4. There is no bounds check, so at + 4 must not pass the end of
// s.
int32_t word_of(const std::string& s, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Element (i, j) is shift + i - 1/(j + 3), which is not symmetric, so a reader or writer that
// swapped rows and columns would fail the comparisons. With shift 0.5, a(2, 1) is 0.5 + 2 - 1/4 =
// 2.25.
runtime::Matrix<double> sample(int64_t n, double shift) {
  runtime::Matrix<double> a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) a(i, j) = shift + static_cast<double>(i) - 1.0 / static_cast<double>(j + 3);
  return a;
}

using ProbeFiles = test::InTempFolder;

// The statuses met here are 0 for success, 1 for a file that is absent or already held open, 2 for
// a first record that is not a matrix header, 3 for a shape that does not fit, and 4 for a good
// header without its matrix record.
TEST_F(ProbeFiles, DenseBinaryFileWrittenAndRead) {
  const runtime::Matrix<double> a = sample(3, 0.5);
  int32_t status = -9;
  write_dense_binary_matrix("m.bin", a, status);
  ASSERT_EQ(status, 0);
  const std::string bytes = test::read_file("m.bin");
  // Two records, each between 4-byte length markers: the header takes 4 + 74 + 4 = 82 bytes and
  // the 3 x 3 matrix 4 + 72 + 4 = 80, together 162. The header payload is the 10-character tag,
  // the order at byte 14 and 60 bytes for five reals and five integers.
  ASSERT_EQ(bytes.size(), 162u);
  EXPECT_EQ(word_of(bytes, 0), 74);
  EXPECT_EQ(bytes.substr(4, 10), "HEADER    ");
  EXPECT_EQ(word_of(bytes, 14), 3);
  EXPECT_EQ(word_of(bytes, 78), 74);
  EXPECT_EQ(word_of(bytes, 82), 72);
  // The matrix record starts at byte 82, so its values follow the marker at 86. They are the
  // column-major memory of the matrix, copied bit for bit.
  EXPECT_EQ(std::memcmp(bytes.data() + 86, a.data(), 72), 0);
  // Trailing blanks in a path are ignored, and a kind comes back padded with blanks to 12
  // characters, so comparisons must include the padding.
  EXPECT_EQ(matrix_file_kind("m.bin  "), "newdense    ");
  int32_t nrow = -1, ncol = -1, extra = -1;
  std::string tag;
  double extra_real = 0.0;
  matrix_file_dimensions("m.bin", nrow, ncol, extra, &tag, &extra_real);
  EXPECT_EQ(nrow, 3);
  EXPECT_EQ(ncol, 3);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(tag, "HEADER    ");
  // Without caller values the header holds 1 in each real and 0 in each integer; the full read
  // below shows all five of both.
  EXPECT_EQ(extra_real, 1.0);

  // The fills of -1 here and 9 in the integers differ from what the file holds, so a read that
  // left them alone would be caught.
  runtime::Matrix<double> b(3, 3, -1.0);
  std::array<double, 5> r{};
  std::array<int32_t, 5> k{9, 9, 9, 9, 9};
  read_dense_binary_matrix("m.bin", b, status, &tag, &r, &k);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(b, a);
  EXPECT_EQ(r, (std::array<double, 5>{1, 1, 1, 1, 1}));
  EXPECT_EQ(k, (std::array<int32_t, 5>{0, 0, 0, 0, 0}));
  // Into a matrix of another order: status 3 and nothing changed.
  runtime::Matrix<double> four(4, 4, 7.0);
  tag = "untouched";
  read_dense_binary_matrix("m.bin", four, status, &tag);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(four, runtime::Matrix<double>(4, 4, 7.0));
  EXPECT_EQ(tag, "untouched");
  // A strided section reads through a temporary.
  runtime::Matrix<double> big(5, 5, 0.0);
  read_dense_binary_matrix("m.bin", big.ref().block(1, 1, 3, 3), status);
  EXPECT_EQ(status, 0);
  // The section starts at (1, 1), so file element (i, j) lands in big(i + 1, j + 1): big(3, 2)
  // receives a(2, 1), and the border outside the section keeps its zeros.
  EXPECT_EQ(big(3, 2), a(2, 1));
  EXPECT_EQ(big(0, 0), 0.0);

  // The caller's header values.
  const std::array<double, 5> er{0.25, 2, 3, 4, 5};
  const std::array<int32_t, 5> ei{1, 2, 3, 4, -5};
  write_dense_binary_matrix("t.bin", a, status, "GMATRIX", &er, &ei);
  ASSERT_EQ(status, 0);
  matrix_file_dimensions("t.bin", nrow, ncol, extra, &tag, &extra_real);
  // A tag shorter than 10 characters is padded with blanks on writing. The real reported with the
  // dimensions is the first of the five, here 0.25.
  EXPECT_EQ(tag, "GMATRIX   ");
  EXPECT_EQ(extra_real, 0.25);
  read_dense_binary_matrix("t.bin", b, status, &tag, &r, &k);
  EXPECT_EQ(r, er);
  EXPECT_EQ(k, ei);

  // A 3 x 4 matrix is refused and leaves no file; so is a path held open.
  const runtime::Matrix<double> wide(3, 4, 1.0);
  write_dense_binary_matrix("wide.bin", wide, status);
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(std::filesystem::exists("wide.bin"));
  ASSERT_EQ(runtime::open_unit(31, runtime::OpenOptions::byte_stream("m.bin")), 0);
  write_dense_binary_matrix("m.bin", sample(3, 9.0), status);
  EXPECT_EQ(status, 1);
  runtime::close_unit(31);
  // The earlier contents survive in full, so the refused write neither truncated nor partly
  // replaced the file.
  EXPECT_EQ(test::read_file("m.bin"), bytes);
  // Missing files and damaged records.
  read_dense_binary_matrix("absent", b, status);
  EXPECT_EQ(status, 1);
  read_dense_binary_matrix(kKinds + "t_factor.bin", b, status);
  EXPECT_EQ(status, 2);
  read_dense_binary_matrix(kKinds + "header_only.bin", b, status);
  EXPECT_EQ(status, 4);
  // The last successful read put a into b from t.bin, so this equality shows that the three failed
  // reads left the destination unchanged.
  EXPECT_EQ(b, a);
}

// The kinds as one table; the last two rows probe paths held open.
TEST_F(ProbeFiles, KindsOfFiles) {
  struct Case {
    std::string path;
    const char* kind;
    int32_t nrow, ncol;
  };
  // Only the triplet file and the files with a dense header report dimensions; the other kinds
  // give 0 x 0. For header_only.bin the order comes from the header alone, although its matrix
  // cannot be read.
  const std::vector<Case> cases = {
      {kKinds + "apy_v1.bin", "blockapygi  ", 0, 0}, {kKinds + "apy_v2.bin", "blockapygi2 ", 0, 0},
      {kKinds + "a22isp.bin", "a22invc     ", 0, 0}, {kKinds + "triplets.bin", "dense       ", 7, 9},
      {kKinds + "ijlilj.bin", "unknown     ", 0, 0}, {kKinds + "t_factor.bin", "unknown     ", 0, 0},
      {kKinds + "empty.bin", "unknown     ", 0, 0},  {kKinds + "header_only.bin", "newdense    ", 3, 3},
      {"no_such_file", "nonexistent ", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matrix_file_kind(c.path), c.kind) << c.path;
    int32_t nrow = -1, ncol = -1, extra = -1;
    matrix_file_dimensions(c.path, nrow, ncol, extra);
    EXPECT_EQ(nrow, c.nrow) << c.path;
    EXPECT_EQ(ncol, c.ncol) << c.path;
    EXPECT_EQ(extra, 0);
  }
  // Held open formatted: not read. Held open unformatted: probed through
  // the caller's connection, which stays open, rewound.
  std::filesystem::copy_file(kKinds + "triplets.bin", "held.bin");
  ASSERT_EQ(runtime::open_unit(41, runtime::OpenOptions::old_for_reading("held.bin")), 0);
  EXPECT_EQ(matrix_file_kind("held.bin"), "unknown     ");
  runtime::close_unit(41);
  ASSERT_EQ(
      runtime::open_unit(41, runtime::OpenOptions::old_for_reading("held.bin", runtime::OpenForm::unformatted)), 0);
  std::vector<char> first;
  // Reading one record moves the connection off the start, so that the same record coming back
  // after the probes proves the rewind.
  ASSERT_EQ(runtime::read_record(41, first), 0);
  EXPECT_EQ(matrix_file_kind("held.bin"), "dense       ");
  int32_t nrow = 0, ncol = 0, extra = 0;
  matrix_file_dimensions("held.bin", nrow, ncol, extra);
  EXPECT_EQ(nrow, 7);
  EXPECT_EQ(ncol, 9);
  EXPECT_TRUE(runtime::unit_is_open(41));
  ASSERT_EQ(runtime::read_record(41, first), 0);
  EXPECT_EQ(word_of(std::string(first.begin(), first.end()), 0), 2);  // the first record again
  // A binary triplet file reads through the held connection too.
  runtime::Matrix<double> m(9, 9, 0.0);
  int32_t status = -1;
  read_binary_triplets_dense("held.bin", true, m, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(m(6, 2), 1.0);
  EXPECT_EQ(m(2, 6), 1.0);
  EXPECT_TRUE(runtime::unit_is_open(41));
  runtime::close_unit(41);
}

TEST_F(ProbeFiles, BinaryTriplets) {
  // Builds one 24-byte unformatted record: a length marker of 16, the 1-based row and column, the
  // 8-byte value, and the marker again.
  auto rec = [](int32_t i, int32_t j, double v) {
    std::string d(reinterpret_cast<const char*>(&i), 4);
    d.append(reinterpret_cast<const char*>(&j), 4).append(reinterpret_cast<const char*>(&v), 8);
    const int32_t len = 16;
    const std::string m(reinterpret_cast<const char*>(&len), 4);
    return m + d + m;
  };
  // Entry (1, 2) appears twice, and the later value replaces the earlier one instead of being
  // added: a(0, 1) ends as 0.75, not 1.25. The fill of 9 shows that elements absent from the file
  // are not cleared.
  test::write_file("t.bin", rec(1, 2, 0.5) + rec(3, 1, 1.5) + rec(1, 2, 0.75));
  runtime::Matrix<double> a(3, 3, 9.0);
  int32_t status = -1;
  read_binary_triplets_dense("t.bin", false, a, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a(0, 1), 0.75);
  EXPECT_EQ(a(2, 0), 1.5);
  EXPECT_EQ(a(1, 0), 9.0);  // not mirrored
  read_binary_triplets_dense("t.bin", true, a, status);
  EXPECT_EQ(a(1, 0), 0.75);
  EXPECT_EQ(a(0, 2), 1.5);
  // Each pair puts one index outside 1..3, by 0 or by 4. Reading stops at that record with status
  // 2: the (2, 2) value before it stays stored, and the (1, 1) value after it is never reached.
  for (const auto& [i, j] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {4, 1}, {1, 0}, {2, 4}}) {
    test::write_file("bad.bin", rec(2, 2, 3.0) + rec(i, j, 1.0) + rec(1, 1, 4.0));
    runtime::Matrix<double> b(3, 3, 0.0);
    read_binary_triplets_dense("bad.bin", true, b, status);
    EXPECT_EQ(status, 2) << i << "," << j;
    EXPECT_EQ(b(1, 1), 3.0);
    EXPECT_EQ(b(0, 0), 0.0);
  }
  read_binary_triplets_dense("absent", true, a, status);
  EXPECT_EQ(status, 1);
}

// Files of the relationship-matrix writer read here, and the reverse.
TEST_F(ProbeFiles, CrossReadsWithRelationshipMatrixFiles) {
  genomic::reset_genomic_options_state();
  sparse::densem g;
  sparse::init_densem(g, 4);
  // The at() accessor counts from 1 while Matrix counts from 0, hence the i - 1 and j - 1 in the
  // comparison below.
  for (int32_t j = 1; j <= 4; ++j)
    for (int32_t i = 1; i <= 4; ++i) g.at(i, j) = 1.0 / (i + j) + (i == j ? 1.0 : 0.0);
  genomic::GrmWriteOptions o;
  o.mode = "full";
  o.binary = true;
  o.tag = "GMATRIX   ";
  test::capture_stdout([&] { genomic::printGmA22_densem(g, "G.bin", o); });
  EXPECT_EQ(matrix_file_kind("G.bin"), "newdense    ");
  runtime::Matrix<double> a(4, 4);
  std::string tag;
  int32_t status = -1;
  read_dense_binary_matrix("G.bin", a, status, &tag);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tag, "GMATRIX   ");
  for (int32_t j = 1; j <= 4; ++j)
    for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(a(i - 1, j - 1), g.at(i, j));
  write_dense_binary_matrix("G2.bin", a, status, "GMATRIX");
  ASSERT_EQ(status, 0);
  sparse::densem back;
  test::capture_stdout([&] { genomic::read_dense_full_binary_seq(back, "G2.bin", 4, "GMATRIX   "); });
  EXPECT_EQ(back.a, g.a);
  // A matrix record split into subrecords reads back.
  runtime::set_subrecord_limit(80);
  const runtime::Matrix<double> s = sample(6, 0.25);
  write_dense_binary_matrix("split.bin", s, status);
  // Put back before the assertion that may leave the test, so a failure does not carry the small
  // limit into later tests. The read then runs under the large limit and must follow the markers
  // in the file.
  runtime::set_subrecord_limit(2147483647);
  ASSERT_EQ(status, 0);
  // A negative leading marker says that another subrecord follows; its magnitude is the length of
  // this one.
  EXPECT_EQ(word_of(test::read_file("split.bin"), 82), -80);
  runtime::Matrix<double> sb(6, 6);
  read_dense_binary_matrix("split.bin", sb, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sb, s);
}

// The matrix record moved by the caller's team (runs lowered to 4 KB; the
// order passes the unit's 4 MB buffer so that the read goes to the team too)
// is the same file, split into subrecords or not, and reads back on any team.
TEST_F(ProbeFiles, DenseBinaryFileOnTeams) {
  // Order 800 gives 8 * 800 * 800 = 5120000 bytes, above the 4194304 of a 4 MB buffer.
  const runtime::Matrix<double> a = sample(800, 0.125);
  // The second limit is 2^20 + 7, not a multiple of 8, so subrecord boundaries fall inside
  // doubles.
  for (int64_t limit : {int64_t{2147483647}, int64_t{1048583}}) {
    SCOPED_TRACE(limit);
    runtime::set_subrecord_limit(limit);
    runtime::set_team_transfer_bytes(4096);
    int32_t status = -1;
    std::string one;
    for (int team : {1, 3, 4}) {
      SCOPED_TRACE(team);
      runtime::TeamScope scope;
      scope.set(team);
      write_dense_binary_matrix("team.bin", a, status);
      ASSERT_EQ(status, 0);
      const std::string bytes = test::read_file("team.bin");
      // Team 1 must come first in the list, since its file is the reference for the others.
      if (team == 1) one = bytes;
      EXPECT_TRUE(bytes == one);
      runtime::Matrix<double> back(800, 800);
      read_dense_binary_matrix("team.bin", back, status);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(back == a);
    }
    // Rounded up: one subrecord under the large limit, and five under 1048583. Each adds two
    // 4-byte markers, so the files have 5120090 and 5120122 bytes.
    const int64_t subrecords = (8 * 800 * 800 + limit - 1) / limit;
    EXPECT_EQ(static_cast<int64_t>(one.size()), 4 + 74 + 4 + 8 * 800 * 800 + 8 * subrecords);
  }
  runtime::set_subrecord_limit(2147483647);
  runtime::reset_units_state();
}

TEST_F(ProbeFiles, TextKinds) {
  struct Case {
    const char* text;
    const char* kind;
    int32_t nrow, ncol;
  };
  // Three words per line with whole numbers in the first two make triplets, sized by the largest
  // row and column: rows 1, 3, 2 and columns 2, 1, 7 give 3 x 7. The second case is therefore 7 x
  // 8, not a full 3 x 3. A leading 1.5 or a two-word line makes a full matrix, sized by lines and
  // words. Commas separate words but tabs do not, so the tabbed lines count as one column. In the
  // last case the line read before the bad word is still counted.
  const Case cases[] = {
      {"1 2 0.5\n3 1 0.25\n2,7,1\n", "texttriplet ", 3, 7},
      {"1 2 3\n4 5 6\n7 8 9\n", "texttriplet ", 7, 8},
      {"1.5 2 3\n4 5 6\n", "textfull    ", 2, 3},
      {"0.5 0.25\n0.25 0.5\n", "textfull    ", 2, 2},
      {"1\t2\t0.5\n3\t1\t0.25\n", "textfull    ", 2, 1},
      {"1 2 x\n", "unknown     ", 0, 0},
      {"", "unknown     ", 0, 0},
      {"1.0 2.0\n3.0 x\n", "unknown     ", 1, 0},
  };
  for (const Case& c : cases) {
    test::write_file("m.txt", c.text);
    std::string kind;
    int32_t nrow = -1, ncol = -1, extra = 0;
    text_matrix_file_kind("m.txt", kind, nrow, ncol, extra);
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(nrow, c.nrow) << c.text;
    EXPECT_EQ(ncol, c.ncol) << c.text;
    // Text probes set this to -1, where the binary probe gives 0.
    EXPECT_EQ(extra, -1);
  }
  std::string kind;
  int32_t nrow = 0, ncol = 0, extra = 0;
  text_matrix_file_kind("absent", kind, nrow, ncol, extra);
  EXPECT_EQ(kind, "nonexistent ");
  // Uses m.txt as the last table case left it. A held file is reported as opened here, whereas the
  // binary probe calls a file held open formatted unknown.
  ASSERT_EQ(runtime::open_unit(33, runtime::OpenOptions::old_for_reading("m.txt")), 0);
  text_matrix_file_kind("m.txt", kind, nrow, ncol, extra);
  EXPECT_EQ(kind, "opened      ");
  runtime::close_unit(33);
}

TEST_F(ProbeFiles, SplitLineWords) {
  std::vector<std::string> w(4);
  int32_t count = -1;
  // Words are cut or padded to the given width, and an empty field between two delimiters is
  // skipped, so four fields give three words.
  split_line_words("a,b,,c", count, w, 3, ',');
  EXPECT_EQ(count, 3);
  EXPECT_EQ(w[0], "a  ");
  EXPECT_EQ(w[1], "b  ");
  EXPECT_EQ(w[2], "c  ");
  std::vector<std::string> two(2);
  // The vector's size caps the count: c is dropped without an error.
  split_line_words("a,b,,c", count, two, 1, ',');
  EXPECT_EQ(count, 2);
  EXPECT_EQ(two[1], "b");
  split_line_words("  alpha   beta_longer  ", count, w, 5);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(w[0], "alpha");
  EXPECT_EQ(w[1], "beta_");
  split_line_words("    ", count, w, 5);
  EXPECT_EQ(count, 0);
  split_line_words("x\ty z", count, w, 4);
  EXPECT_EQ(count, 2);
  // With the default delimiter a tab is an ordinary character, so it stays inside the word.
  EXPECT_EQ(w[0], "x\ty ");
}

// With every unit the probes may take in use, the readers and the writer
// return status 1 and the probes "unknown"; nothing stops.
TEST_F(ProbeFiles, NoFreeUnit) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // The loop below holds 9991 scratch files open at once, and 10200 leaves room for descriptors
  // already in use. The soft limit can only be raised as far as the hard limit allows; the result
  // is read back, and the test is skipped if it is still too low.
  if (files.rlim_cur < 10200 && files.rlim_max >= 10200) {
    files.rlim_cur = 10200;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 10200) GTEST_SKIP() << "too few file descriptors for every unit";
  int32_t status = -1;
  // Both input files must exist before the units are taken, since nothing can be opened through a
  // free unit afterwards.
  write_dense_binary_matrix("m.bin", sample(2, 1.0), status);
  ASSERT_EQ(status, 0);
  test::write_file("m.txt", "1 2 0.5\n");
  runtime::OpenOptions scratch;
  scratch.status = runtime::OpenStatus::scratch;
  for (int u = 10; u <= 10000; ++u) ASSERT_EQ(runtime::open_unit(u, scratch), 0) << u;
  EXPECT_EQ(matrix_file_kind("m.bin"), "unknown     ");
  int32_t nrow = -1, ncol = -1, extra = -1;
  matrix_file_dimensions("m.bin", nrow, ncol, extra);
  EXPECT_EQ(nrow, 0);
  runtime::Matrix<double> a(2, 2, 0.0);
  read_dense_binary_matrix("m.bin", a, status);
  EXPECT_EQ(status, 1);
  read_binary_triplets_dense("m.bin", false, a, status);
  EXPECT_EQ(status, 1);
  write_dense_binary_matrix("n.bin", a, status);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(std::filesystem::exists("n.bin"));
  std::string kind;
  text_matrix_file_kind("m.txt", kind, nrow, ncol, extra);
  EXPECT_EQ(kind, "unknown     ");
  // Frees the units taken above; the successful read that follows shows that the earlier failures
  // came from the lack of units, not from the file.
  runtime::reset_units_state();
  read_dense_binary_matrix("m.bin", a, status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orvex::singlestep
