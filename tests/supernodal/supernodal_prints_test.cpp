// The solver's debug prints: the factor, its position and supernode maps, the
// ordering, the supernodes, the supernodal tree file, the block and triplet
// listings and the pattern pictures, byte for byte.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "ordering_test_util.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/supernodal_prints.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"
#include "sx2_test_util.h"

// POSIX leaves the declaration of environ to the program. run_dot passes it on so that dot runs in
// the test's environment.
extern char** environ;

namespace orvex::supernodal {
namespace {

using orvex::test::capture_stdout;
using testing::factor_of;
using SupernodalPrintsFiles = orvex::test::InTempFolder;

// One supernode of width w holding its dense w x w block from EXTLNZ 1.
struct OneBlock {
  int32_t n;
  // Both arrays hold 1-based starts and one closing entry. XBSUB {1, 1} therefore means that no
  // rows lie below the block, which is why BSUB stays empty.
  std::vector<int64_t> EXTLNZ, XBSUB{1, 1};
  std::vector<int32_t> BSUB, snode, sol2snode;
  std::vector<double> ELNZ;
  // The caller gives the number of values because it depends on the storage form: w * w for a
  // plain block, or the sum over padded panels when the width exceeds the panel size. Width 3
  // needs 9 values in the first form and 12 with panels of 2.
  explicit OneBlock(int32_t w, int64_t values)
      : n(w),
        EXTLNZ{1, values + 1},
        snode{1, w + 1},
        sol2snode(static_cast<size_t>(w), 1),
        ELNZ(static_cast<size_t>(values), 0.0) {}
};

// Panel size 256 exceeds the width, so the block is plain and stored by columns with leading
// dimension 3. Entry (i, j) sits at i + 3 * (j - 1), which puts (3, 2) at 6. Entries above the
// diagonal print as 0 in both maps.
TEST(SupernodalPrints, PositionAndSupernodeMapsOfOneBlock) {
  OneBlock f(3, 9);
  EXPECT_EQ(capture_stdout([&] {
              print_factor_positions(factor_of(3, 256, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode),
                                     "map", "I5");
            }),
            "map\n    1    0    0\n    2    5    0\n    3    6    9\n");
  EXPECT_EQ(capture_stdout([&] {
              print_factor_snode_map(factor_of(3, 256, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), {},
                                     "I5");
            }),
            "    1    0    0\n    1    1    0\n    1    1    1\n");
  // Without a descriptor: I4, a whole row on one line.
  EXPECT_EQ(capture_stdout([&] {
              print_factor_positions(factor_of(3, 256, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode));
            }),
            "   1   0   0\n   2   5   0\n   3   6   9\n");
}

// Trailing blanks of the title are dropped, and a title of one blank still gives an empty line.
// The descriptor is accepted with parentheses, as here, or without, as in the tests around this
// one.
TEST(SupernodalPrints, FactorPanelFormatsAndLongRows) {
  OneBlock f(2, 4);
  f.ELNZ = {2.5, -1.25, 99.0, 3.0};  // the upper triangle (99) is never read
  EXPECT_EQ(capture_stdout([&] {
              print_factor_panel(factor_of(2, 256, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), "t  ");
            }),
            "t\n   2.50000   0.00000\n  -1.25000   3.00000\n");
  EXPECT_EQ(capture_stdout([&] {
              print_factor_panel(factor_of(2, 256, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), " ",
                                 "(F6.2)");
            }),
            "\n  2.50  0.00\n -1.25  3.00\n");
  // n = 0: only the title line.
  EXPECT_EQ(capture_stdout([&] {
              print_factor_panel(factor_of(0, 256, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode),
                                 "empty");
            }),
            "empty\n");
  // n = 150: every row on two lines of 100 and 50 values.
  OneBlock g(150, 150 * 150);
  const std::string out = capture_stdout(
      [&] { print_factor_panel(factor_of(150, 256, g.EXTLNZ, g.XBSUB, g.BSUB, g.ELNZ, g.sol2snode, g.snode)); });
  const std::vector<std::string> lines = orvex::test::split_lines(out);
  ASSERT_EQ(lines.size(), 300u);
  // Each value takes ten characters, so a row's first 100 values fill 1000 and the other 50 fill
  // 500. Even indices are the first part of a row, odd ones the rest.
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].size(), k % 2 == 0 ? 1000u : 500u) << k;
}

TEST(SupernodalPrints, PanelPackedFactorReadsThePanels) {
  // Width 3, panel size 2: two panels, 2*2*(1+2)... 12 values.
  OneBlock f(3, 12);
  // The values equal their 1-based positions, so the output tells which slot was read. Entry (2,
  // 2) must print 6, one leading dimension of 4 after slot 2; reading a plain 3 x 3 block would
  // give 5.
  for (size_t k = 0; k < f.ELNZ.size(); ++k) f.ELNZ[k] = static_cast<double>(k + 1);
  // Panel 1 (columns 1..2, rows 1..4, ld 4): L11=1 L21=2 L31=3, L22=6 L32=7;
  // panel 2 (column 3, rows 3..4, ld 2) at 9: L33=9.
  EXPECT_EQ(capture_stdout([&] {
              print_factor_panel(factor_of(3, 2, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), {},
                                 "F4.0");
            }),
            "  1.  0.  0.\n  2.  6.  0.\n  3.  7.  9.\n");
}

// The array is a 4 x 3 block stored by columns, of which two rows are printed. With the last flag
// set, each line is a stored column: 1 2, then 5 6, because the next column starts four values on.
// Without the flag, each line is a matrix row, such as 1 5 9.
TEST(SupernodalPrints, DenseBlockByRowsAndColumns) {
  std::vector<double> a(12);
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<double>(k + 1);
  EXPECT_EQ(capture_stdout([&] { print_dense_block(2, 3, a.data(), 4, {}, "F4.0", true); }),
            "  1.  2.\n  5.  6.\n  9. 10.\n");
  EXPECT_EQ(capture_stdout([&] { print_dense_block(2, 3, a.data(), 4, "rows"); }),
            "rows\n   1.00000   5.00000   9.00000\n   2.00000   6.00000  10.00000\n");
  // The other count 0: empty records; the driving count 0: none.
  EXPECT_EQ(capture_stdout([&] { print_dense_block(2, 0, a.data(), 4); }), "\n\n");
  EXPECT_EQ(capture_stdout([&] { print_dense_block(0, 3, a.data(), 4); }), "");
}

// Two supernodes: {1,2} with row 4 below, {3,4} without rows below (g = 8).
struct TwoSnodes {
  int32_t n = 4;
  // Supernode 1 takes four slots for its triangle and two for row 4, so supernode 2 starts at 7
  // and ends at 10. Its two equal XBSUB entries mean no rows below.
  std::vector<int64_t> EXTLNZ{1, 7, 11}, XBSUB{1, 2, 2};
  std::vector<int32_t> BSUB{4}, snode{1, 3, 5}, sol2snode{1, 1, 2, 2};
  std::vector<double> ELNZ{1, 2, 0, 3, 4, 5, 6, 7, 0, 8};
};

// The T record shows the triangle and the B record the rows below. The B start is posT + nt * nt:
// 1 + 4 = 5 and 7 + 4 = 11. The B heading is printed even when nb is 0, without value lines after
// it.
TEST(SupernodalPrints, SnodeBlocksGolden) {
  TwoSnodes f;
  EXPECT_EQ(capture_stdout([&] {
              print_snode_blocks(6, factor_of(f.n, 8, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode),
                                 "blocks");
            }),
            "blocks\n"
            "T nt,nb=  2  1;  SN=    1;  jfst-jlst   1   2;  BI,BJ=  0  0;  posT=    1\n"
            "  1.00  0.00\n"
            "  2.00  3.00\n"
            "B nt,nb=  2  1;  SN=    1;  jfst-jlst   1   2;  BI,BJ=  0  0;  posB=    5\n"
            "  4.00  5.00\n"
            "T nt,nb=  2  0;  SN=    2;  jfst-jlst   3   4;  BI,BJ=  0  0;  posT=    7\n"
            "  6.00  0.00\n"
            "  7.00  8.00\n"
            "B nt,nb=  2  0;  SN=    2;  jfst-jlst   3   4;  BI,BJ=  0  0;  posB=   11\n");
  // Width 5 without rows below, g = 2: three panels of 6, 4 and 2 rows.
  OneBlock p(5, 4 * 6);
  // A packed block prints one D record for each panel, with the panel's row count as second number
  // and the panel's number as BJ. The starts advance by two columns of padded rows: 1 + 2 * 6 =
  // 13, then 13 + 2 * 4 = 21.
  const std::string out = capture_stdout(
      [&] { print_snode_blocks(6, factor_of(5, 2, p.EXTLNZ, p.XBSUB, p.BSUB, p.ELNZ, p.sol2snode, p.snode)); });
  const std::vector<std::string> lines = orvex::test::split_lines(out);
  ASSERT_EQ(lines.size(), 3u + 6 + 4 + 2);
  EXPECT_EQ(lines[0], "D nt,nb=  5  6;  SN=    1;  jfst-jlst   1   5;  BI,BJ=  0  1;  posT=    1");
  EXPECT_EQ(lines[7], "D nt,nb=  5  4;  SN=    1;  jfst-jlst   1   5;  BI,BJ=  0  2;  posT=   13");
  EXPECT_EQ(lines[12], "D nt,nb=  5  2;  SN=    1;  jfst-jlst   1   5;  BI,BJ=  0  3;  posT=   21");
  EXPECT_EQ(lines[1], "  0.00  0.00");
}

// Records run column by column, the triangle entries before the rows below. Rows are numbered as
// in the matrix, so the row below supernode 1 prints as 4 and not as 3, its place in the block.
// The unused upper slots at positions 3 and 9 give no record, which leaves 8 of the 10 values.
TEST_F(SupernodalPrintsFiles, TripletsTextAndUnformatted) {
  TwoSnodes f;
  const std::string text = capture_stdout([&] {
    EXPECT_EQ(print_sx2_factor_triplets(
                  6, factor_of(f.n, 8, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), "tri", "F6.2"),
              0);
  });
  EXPECT_EQ(text,
            "tri\n"
            "       1         1         1  1.00\n"
            "       1         2         1  2.00\n"
            "       1         4         1  4.00\n"
            "       1         2         2  3.00\n"
            "       1         4         2  5.00\n"
            "       2         3         3  6.00\n"
            "       2         4         3  7.00\n"
            "       2         4         4  8.00\n");
  EXPECT_EQ(
      capture_stdout([&] {
        print_sx2_factor_triplets(6, factor_of(1, 8, {1, 2}, {1, 1}, {}, std::vector<double>{0.5}, {1}, {1, 2}));
      }),
      "       1         1         1  5.0000E-01\n");
  // One supernode: header record, then matrix rows and columns in both forms.
  EXPECT_EQ(capture_stdout([&] {
              print_sx2_snode_triplets(
                  6, 1, factor_of(f.n, 8, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), {}, "F6.2");
            }),
            "       1         2         1  0.00\n"
            "       1         1         1  1.00\n"
            "       1         2         1  2.00\n"
            "       1         4         1  4.00\n"
            "       1         2         2  3.00\n"
            "       1         4         2  5.00\n");
  runtime::OpenOptions o;
  o.file = "trip.bin";
  o.status = runtime::OpenStatus::replace;
  o.form = runtime::OpenForm::unformatted;
  ASSERT_EQ(runtime::open_unit(41, o), 0);
  EXPECT_EQ(print_sx2_snode_triplets(
                41, 1, factor_of(f.n, 8, f.EXTLNZ, f.XBSUB, f.BSUB, f.ELNZ, f.sol2snode, f.snode), {}, {}, 1),
            0);
  runtime::rewind_unit(41);
  int32_t k = 0, nt = 0, nb = 0;
  ASSERT_EQ(runtime::RecordTargets().add(k).add(nt).add(nb).read(41), 0);
  // One number checks the three heading words: supernode 1, width 2 and one row below give 100 +
  // 20 + 1. The text form above fills a fourth column with 0.00; this read takes three words.
  EXPECT_EQ(k * 100 + nt * 10 + nb, 121);
  const int32_t rows[] = {1, 2, 4, 2, 4}, cols[] = {1, 1, 1, 2, 2};
  const double vals[] = {1, 2, 4, 3, 5};
  for (int e = 0; e < 5; ++e) {
    int32_t kk = 0, r = 0, c = 0;
    double v = 0;
    ASSERT_EQ(runtime::RecordTargets().add(kk).add(r).add(c).add(v).read(41), 0);
    EXPECT_EQ(kk, 1);
    EXPECT_EQ(r, rows[e]);
    EXPECT_EQ(c, cols[e]);
    EXPECT_EQ(v, vals[e]);
  }
}

// The upper triangle is stored and the picture mirrors it, so (1, 2) also marks row 2, column 1.
// The mark o is a nonzero, z a stored zero and a dot an absent entry. print_pattern_view2 gets no
// values here and marks the stored zero with o.
TEST(SupernodalPrints, PatternViews) {
  // (1,1) = 4, (1,2) = 0, nothing in row 2.
  const std::vector<int32_t> ia{1, 3, 3}, ja{1, 2};
  const std::vector<double> a{4.0, 0.0};
  EXPECT_EQ(capture_stdout([&] { print_pattern_view(2, ia.data(), ja.data(), a.data(), nullptr, "p"); }),
            "p\n o z\n z .\n");
  EXPECT_EQ(capture_stdout([&] { print_pattern_view2(2, ia.data(), ja.data(), nullptr, nullptr, {}, 3); }),
            "  o  o\n  o  .\n");
  // The last argument is the width of a cell. A width of 12 prints like the default of 2.
  EXPECT_EQ(capture_stdout([&] { print_pattern_view(2, ia.data(), ja.data(), a.data(), nullptr, {}, 12); }),
            " o z\n z .\n");
  // idx picks equations 3 and 1, in that order. (3, 3) comes first, (1, 3) fills both off-diagonal
  // cells, and (1, 1) is absent, hence the dot.
  const std::vector<int32_t> ia3{1, 2, 3, 4}, ja3{3, 2, 3}, idx{3, 1};
  const std::vector<double> a3{1.0, 1.0, 2.0};
  EXPECT_EQ(capture_stdout([&] { print_pattern_view(2, ia3.data(), ja3.data(), a3.data(), idx.data(), {}, 1); }),
            "oo\no.\n");
  const std::vector<int64_t> ia8{1, 3, 3};
  EXPECT_EQ(capture_stdout([&] { print_pattern_view_ia8(2, ia8.data(), ja.data(), a.data(), nullptr); }),
            " o z\n z .\n");
  EXPECT_EQ(capture_stdout([&] { print_pattern_view2_ia8(2, ia8.data(), ja.data(), nullptr, nullptr, {}, 3); }),
            "  o  o\n  o  .\n");
}

// The tridiagonal matrix of order 4 ordered as given and analysed: supernodes
// {1}, {2}, {3, 4} with the tree 1 -> 2 -> 3.
void analysed_tridiagonal() {
  // The rows list the upper triangle with its diagonal. The calls must keep this order: both
  // resets, then the ordering, then the symbolic analysis that builds on it.
  const testing::Pattern p = testing::from_rows({{1, 2}, {2, 3}, {3, 4}, {4}});
  reset_vurl_module_state();
  vurl_first_call_reset();
  // Starting at -1 exposes a call that leaves status unset. A failed ASSERT returns from this
  // helper alone, and the calling test goes on.
  int32_t status = -1;
  vurl_order(p.n, p.ia.data(), p.ja.data(), 8, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(p.n, p.ia.data(), p.ja.data(), status);
  ASSERT_EQ(status, 0);
}

bool run_dot(const std::string& file) {
  const std::string out = file + ".svg";
  std::vector<std::string> args{"dot", "-Tsvg", file, "-o", out};
  // argv points into the strings of args, so args must not change before the spawn. The closing
  // null pointer marks the end of the list.
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "dot", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST_F(SupernodalPrintsFiles, SnodeTreeFileOfTheTridiagonalExample) {
  // Nothing while the first-call reset is pending or before the analysis.
  reset_vurl_module_state();
  vurl_write_snode_tree_dot("tree.dot");
  EXPECT_FALSE(runtime::file_exists("tree.dot"));
  analysed_tridiagonal();
  // Each edge line leads from a supernode to its parent. The root, supernode 3, has no line of its
  // own.
  vurl_write_snode_tree_dot("tree.dot");
  EXPECT_EQ(orvex::test::read_file("tree.dot"),
            "digraph tree {\n"
            "  graph [rankdir = BT]\n"
            "         1->         2;\n"
            "         2->         3;\n"
            "}\n");
  // Graphviz is optional: without an executable at this path the syntax check by dot is skipped.
  if (access("/usr/bin/dot", X_OK) == 0) {
    EXPECT_TRUE(run_dot("tree.dot"));
  }
  // An existing file is written from its start.
  vurl_write_snode_tree_dot("tree.dot");
  EXPECT_EQ(orvex::test::split_lines(orvex::test::read_file("tree.dot")).size(), 5u);
}

TEST(SupernodalPrints, StateEntries) {
  analysed_tridiagonal();
  // Status 20: no factor print, but the ordering and the supernodes.
  EXPECT_EQ(capture_stdout([] { vurl_print_factor(); }), "");
  EXPECT_EQ(capture_stdout([] { vurl_print_ordering("ord"); }), "ord\n  1  2  3  4\n  1  2  3  4\n");
  EXPECT_EQ(capture_stdout([] { vurl_print_supernodes(); }), "SuperNodes:\n    1    2    3\n    1    1    2\n");
  VurlModuleState& s = vurl_module_state();
  // No factorization is run. Filling the values and raising the status word by hand is enough to
  // make the factor print give output.
  std::fill(s.ELNZ.begin(), s.ELNZ.end(), 1.0);
  s.IPARM(1) = STAT_FAC;
  const std::string out = capture_stdout([] { vurl_print_factor(); });
  const std::vector<std::string> lines = orvex::test::split_lines(out);
  ASSERT_EQ(lines.size(), 5u);
  // Called without a title, this print still writes an empty title line, so the four rows start at
  // index 1.
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "    1.00000    0.00000    0.00000    0.00000");
  EXPECT_EQ(lines[4], "    0.00000    0.00000    1.00000    1.00000");
  // Positions win over the supernode map.
  EXPECT_EQ(capture_stdout([] { vurl_print_factor("p", {}, true, true); }),
            "p\n    1    0    0    0\n    2    3    0    0\n    0    4    5    0\n    0    0    6    8\n");
  // The last two arguments ask for the positions and for the supernode map. An entry belongs to
  // the supernode of its column, so (2, 1) shows 1 and (3, 2) shows 2. In the positions above, (4,
  // 4) is at 8 and not 7 because supernode 3 keeps an unused upper slot.
  EXPECT_EQ(capture_stdout([] { vurl_print_factor({}, "I2", false, true); }),
            "\n 1 0 0 0\n 1 2 0 0\n 0 2 3 0\n 0 0 3 3\n");
  EXPECT_FALSE(capture_stdout([] { vurl_print_snode_blocks(6); }).empty());
  EXPECT_EQ(orvex::test::split_lines(capture_stdout([] { vurl_print_factor_triplets(6); })).size(), 1u + 7);
  reset_vurl_module_state();
}

TEST(SupernodalPrints, OrderingWrapsAndManySupernodesPrintNothing) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  VurlModuleState& s = vurl_module_state();
  s.IPARM(1) = STAT_SYM;
  s.IPARM(41) = 31;
  s.perm.resize(31);
  s.iperm.resize(31);
  for (int32_t k = 0; k < 31; ++k) s.perm[k] = s.iperm[k] = k + 1;
  // 31 values do not fit on one line, so the permutation and its inverse take two lines each.
  EXPECT_EQ(orvex::test::split_lines(capture_stdout([] { vurl_print_ordering(); })).size(), 4u);
  // snode holds one boundary more than there are supernodes, so 22 entries describe 21 supernodes.
  // That many suppress the whole print, heading included.
  s.snode.resize(22);
  for (int32_t k = 0; k < 22; ++k) s.snode[k] = k + 1;
  EXPECT_EQ(capture_stdout([] { vurl_print_supernodes(); }), "");
  reset_vurl_module_state();
}

}  // namespace
}  // namespace orvex::supernodal
