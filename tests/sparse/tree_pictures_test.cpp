// Forest statistics, sorts, and the DOT, XBM and XPM pictures against golden
// files built from the documented layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "runtime/units.h"
#include "sparse/matrix_pictures.h"
#include "sparse/sparse_tools_tree.h"
#include "sparse_tools_test_util.h"
#include "supernodal/supernodal_prints.h"

namespace orvex::sparse {
namespace {

using test::view;

using test::slurp;

// Checks the forest statistics, the level searches, the integer sorts and the text pictures of
// trees and sparsity patterns. Trees come as parent arrays numbered from 1, with 0 marking a root,
// and matrices as 1-based row pointers and columns. Printed reports are captured from stdout,
// while pictures go through a numbered unit into a file in the test's folder and are read back.
// The longer expected pictures are read by golden from the test data folder; shorter ones stand in
// the code.
std::string golden(const std::string& name) { return slurp(std::string(ORVEX_TEST_DATA) + "/sparse/" + name); }

// Gives a test its own folder, dir, and the helper that turns a drawing call into a string.
class TreeAndPictures : public test::InTempFolder {
 protected:
  // Runs `draw` on a unit opened on a file and returns the file.
  template <class F>
  std::string picture(F&& draw) {
    runtime::OpenOptions o;
    o.file = dir.file("pic.txt");
    // Several tests draw more than once into the same file name, so each opening has to start from
    // an empty file.
    o.status = runtime::OpenStatus::replace;
    EXPECT_EQ(runtime::open_unit(40, o), 0);
    draw(40);
    // The unit must be closed before the file is read, or buffered text could be missing.
    runtime::close_unit(40);
    return slurp(dir.file("pic.txt"));
  }
};

TEST_F(TreeAndPictures, ChainOfFiveReport) {
  // Node 5 is the root at level 0 and node 1 the deepest at level 4. The report takes node 1 as
  // its example and lists the path from it up to the root.
  std::vector<int32_t> parent = {2, 3, 4, 5, 0};
  std::string out = orvex::test::capture_stdout([&] { tree_statistics(5, view(parent)); });
  EXPECT_EQ(out,
            "Tree Statistics:\n"
            " Levels:\n"
            "  level     0 :         1\n"
            "  level     1 :         1\n"
            "  level     2 :         1\n"
            "  level     3 :         1\n"
            "  level     4 :         1\n"
            "  Total:         5         5\n"
            " Example node=         1\n"
            "     1     2     3     4     5\n");
  // tree_statistics leaves unit 120 open; closing it completes fort.120 before it is read.
  runtime::close_unit(120);
  std::string counts = slurp(dir.file("fort.120"));
  // One child count per node in node order: leaf 1 has none, nodes 2 to 5 have one each.
  EXPECT_EQ(counts, runtime::list_fmt(0) + "\n" + runtime::list_fmt(1) + "\n" + runtime::list_fmt(1) + "\n" +
                        runtime::list_fmt(1) + "\n" + runtime::list_fmt(1) + "\n");
}

TEST_F(TreeAndPictures, ForestCyclesAndEmptyTree) {
  std::vector<int32_t> none;
  std::string out = orvex::test::capture_stdout([&] { tree_statistics(0, view(none)); });
  EXPECT_EQ(out, "Tree Statistics:\n Levels:\n  level     0 :         0\n  Total:         0         0\n");
  // An empty tree writes no child counts, so the file is not even created.
  EXPECT_FALSE(runtime::file_exists(dir.file("fort.120")));
  // Nodes 1 and 2 point at each other; node 3 is a root.
  std::vector<int32_t> cyc = {2, 1, 0};
  out = orvex::test::capture_stdout([&] { tree_statistics(3, view(cyc)); });
  // The total shows the number of nodes and then the number reached from a root. Nodes 1 and 2
  // hang from no root, so just 1 of 3 is reached and the search still ends.
  EXPECT_NE(out.find("  level     0 :         1\n  Total:         3         1\n Example node=         3\n"),
            std::string::npos);
  // The first root heads a deep tree, the last a shallow one: every level is printed.
  std::vector<int32_t> forest = {0, 1, 2, 3, 0, 5};
  out = orvex::test::capture_stdout([&] { tree_statistics(6, view(forest)); });
  // The chain 4, 3, 2, 1 reaches level 3, while the second tree, 5 with child 6, reaches level 1.
  // The example must come from the deeper tree although it is searched first.
  EXPECT_NE(out.find("  level     3 :         1\n  Total:         6         6\n Example node=         4\n"
                     "     4     3     2     1\n"),
            std::string::npos);
}

// Mend: explicit stacks, so a chain of a million nodes needs no deep recursion.
TEST_F(TreeAndPictures, MillionNodeChain) {
  const int32_t n = 1000000;
  std::vector<int32_t> parent(n), nchild(n), ptr(n + 1), children(n), level(n);
  // Node i keeps its parent in slot i - 1, so node 1 points to 2 and the last node is the root.
  for (int32_t i = 1; i < n; ++i) parent[i - 1] = i + 1;
  parent[n - 1] = 0;
  int32_t groups = 0, deepest = 0;
  tree_levels(n, view(parent), view(nchild), view(ptr), view(children), view(level), groups, deepest);
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(deepest, n - 1);
  EXPECT_EQ(level[0], n - 1);
  EXPECT_EQ(level[n - 1], 0);
}

TEST_F(TreeAndPictures, VerboseSearchOfAChain) {
  std::vector<int32_t> parent = {2, 3, 0}, nchild(3), ptr(4), children(3), level(3);
  int32_t groups = 0, deepest = 0;
  std::string out = orvex::test::capture_stdout([&] {
    tree_levels(3, view(parent), view(nchild), view(ptr), view(children), view(level), groups, deepest, 1);
  });
  EXPECT_EQ(out,
            "dfs group\n"
            "one child:       3       2\n"
            "     3     2       1     3     2\n"
            "one child:       2       1\n"
            "     2     1       1     2     1\n");
  // The printing form raises the level at branchings, not at single children, so a plain chain
  // stays at level 0; the silent form would give 2, 1, 0.
  EXPECT_EQ(level, (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(TreeAndPictures, SortsAgreeWithTheStandardSort) {
  std::mt19937 gen(5);
  for (int n : {0, 1, 2, 21, 22, 100, 1000}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<int32_t> v(n);
      for (int i = 0; i < n; ++i) {
        // The four kinds are random with many duplicates, all equal, ascending and descending.
        v[i] = kind == 0 ? static_cast<int32_t>(gen() % 50) : kind == 1 ? 7 : kind == 2 ? i : n - i;
      }
      std::vector<int32_t> want = v;
      std::sort(want.begin(), want.end());
      std::vector<int32_t> a = v;
      quicksort_int4(n, view(a));
      EXPECT_EQ(a, want) << n << " " << kind;
      // The range sorts leave the elements outside the range alone.
      std::vector<int32_t> r = v;
      // The guards are out of order on purpose: -99 is below every key yet stands last, so a sort
      // that reached past the range would move it forward.
      r.insert(r.begin(), 99);
      r.push_back(-99);
      // Bounds are 1-based and inclusive; behind the front guard the n keys sit at 2 to n + 1. For
      // n = 0 this is the empty range 2 to 1.
      quicksort_int_range(2, n + 1, view(r));
      EXPECT_EQ(std::vector<int32_t>(r.begin() + 1, r.end() - 1), want);
      EXPECT_EQ(r.front(), 99);
      EXPECT_EQ(r.back(), -99);
      std::vector<int32_t> ins = v;
      insertion_sort_int_range(1, n, view(ins));
      EXPECT_EQ(ins, want);
      // Keys with companions: each companion stays with its key.
      std::vector<int64_t> key(v.begin(), v.end()), comp(n);
      // The companion is computed from the key, so equal keys have equal companions and the check
      // holds for a sort that is not stable.
      for (int i = 0; i < n; ++i) comp[i] = key[i] * 1000 + 3;
      quicksort_int8_with_companion(n, view(key), view(comp));
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(key[i], want[i]);
        EXPECT_EQ(comp[i], key[i] * 1000 + 3);
      }
    }
  }
}

TEST_F(TreeAndPictures, DotGraphs) {
  std::vector<int32_t> parent = {3, 3, 0};
  supernodal::write_etree_graphviz(dir.file("t.dot"), 3, parent);
  std::string text = slurp(dir.file("t.dot"));
  EXPECT_EQ(text, golden("etree_331.dot"));
  // Neither 0 nor a negative parent gives an edge, so just the header and the closing brace
  // remain.
  std::vector<int32_t> roots = {0, -1};
  supernodal::write_etree_graphviz(dir.file("r.dot"), 2, roots);
  EXPECT_EQ(slurp(dir.file("r.dot")), "digraph tree {\n  graph [rankdir = BT]\n}\n");
  // With every unit taken, no file is made.
  for (int u = 10; u <= 1000; ++u) {
    // Scratch units need no file name, which makes it simple to occupy the 991 units from 10 to
    // 1000.
    runtime::OpenOptions o;
    o.status = runtime::OpenStatus::scratch;
    ASSERT_EQ(runtime::open_unit(u, o), 0);
  }
  supernodal::write_etree_graphviz(dir.file("none.dot"), 3, parent);
  EXPECT_FALSE(runtime::file_exists(dir.file("none.dot")));
}

// Hands the written file to the real dot program, which shows that the syntax is accepted and that
// node 1 is joined to its parent 3. Without Graphviz at this path the test is skipped, not failed.
TEST_F(TreeAndPictures, GraphvizAcceptsTheDotFile) {
  if (!runtime::file_exists("/usr/bin/dot")) GTEST_SKIP() << "Graphviz is not installed";
  std::vector<int32_t> parent = {3, 3, 0};
  supernodal::write_etree_graphviz(dir.file("t.dot"), 3, parent);
  std::string cmd = "/usr/bin/dot -Tplain " + dir.file("t.dot") + " > " + dir.file("t.plain");
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(slurp(dir.file("t.plain")).find("edge 1 3"), std::string::npos);
}

// Cells of the upper triangle are numbered row by row: for order 3, (1,1) to (1,3) are 1 to 3,
// (2,2) is 4, (2,3) is 5 and (3,3) is 6. Swapped indices give the same cell, hence 5 for (3,2),
// and an index beyond the order gives 0.
TEST_F(TreeAndPictures, CellIndexAndGrid) {
  EXPECT_EQ(packed_cell_index(1, 1, 3), 1);
  EXPECT_EQ(packed_cell_index(1, 3, 3), 3);
  EXPECT_EQ(packed_cell_index(3, 2, 3), 5);
  EXPECT_EQ(packed_cell_index(3, 3, 3), 6);
  EXPECT_EQ(packed_cell_index(4, 1, 3), 0);
  // n = 10, max_size 4: cells of 3; index 10 forms pixel 4 alone.
  std::vector<int32_t> ia = {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}, ja = {10, 10};
  // The elements are (1,10) and (10,10). The first sets bit 4 of pixel row 1, which is 0x08, and
  // is mirrored to bit 1 of row 4; the second sets bit 4 there, and 1 + 8 gives 0x09.
  std::string xbm = picture([&](int u) { write_sparsity_xbm(u, 4, 10, view(ia), view(ja)); });
  EXPECT_EQ(xbm,
            "#define sparse_width          4\n#define sparse_height         4\n"
            "static unsigned sparse_bits[] = {\n0x08,\n0x00,\n0x00,\n0x09\n};\n");
}

TEST_F(TreeAndPictures, XbmGoldenFiles) {
  std::vector<int32_t> ia = {1, 2, 3, 4}, ja = {1, 2, 3};
  std::vector<int64_t> ia8 = {1, 2, 3, 4};
  // An order below max_size is drawn with one pixel per index. The 8-byte row pointers of the next
  // call must lead to the same file.
  EXPECT_EQ(picture([&](int u) { write_sparsity_xbm(u, 100, 3, view(ia), view(ja)); }), golden("xbm_diag3.xbm"));
  EXPECT_EQ(picture([&](int u) { write_sparsity_xbm_ia8(u, 100, 3, view(ia8), view(ja)); }),
            golden("xbm_diag3.xbm"));
  // Order 100: the diagonal, (1, 100) in the upper and (5, 1) in the lower triangle.
  std::vector<int32_t> ia100(101), ja100;
  for (int i = 1; i <= 100; ++i) {
    // The row's start is noted before its elements are pushed, as a 1-based position. After the
    // loop one more entry closes the last row: 102 elements give 103.
    ia100[i - 1] = static_cast<int32_t>(ja100.size()) + 1;
    ja100.push_back(i);
    if (i == 1) ja100.push_back(100);
    if (i == 5) ja100.push_back(1);
  }
  ia100[100] = static_cast<int32_t>(ja100.size()) + 1;
  EXPECT_EQ(picture([&](int u) { write_sparsity_xbm(u, 100, 100, view(ia100), view(ja100)); }),
            golden("xbm_100.xbm"));
  // Renumbering reverses the picture of the order-3 diagonal onto itself.
  std::vector<int32_t> rev = {3, 2, 1};
  EXPECT_EQ(picture([&](int u) { write_sparsity_xbm(u, 100, 3, view(ia), view(ja), nullptr, view(rev)); }),
            golden("xbm_diag3.xbm"));
}

TEST_F(TreeAndPictures, XpmGoldenFiles) {
  std::vector<int32_t> ia = {1, 2, 3, 4, 5}, ja = {1, 2, 3, 4};
  std::vector<int64_t> ia8 = {1, 2, 3, 4, 5};
  EXPECT_EQ(picture([&](int u) { write_density_xpm(u, 2, 4, view(ia), view(ja)); }), golden("density_diag4.xpm"));
  // The 8-byte form is called with the palette size given and its last flag set, and is compared
  // with a golden file of its own.
  EXPECT_EQ(picture([&](int u) { write_density_xpm_ia8(u, 2, 4, view(ia8), view(ja), {}, 4, true); }),
            golden("density_diag4_lower.xpm"));
  // Order 7 in cells of 2, palette 2.
  std::vector<int32_t> ia7 = {1, 4, 6, 8, 9, 11, 12, 13}, ja7 = {1, 2, 3, 2, 6, 3, 4, 4, 5, 7, 6, 7};
  // Seven indices in cells of 2 need 4 pixels, with index 7 by itself in the last one.
  EXPECT_EQ(picture([&](int u) { write_density_xpm(u, 4, 7, view(ia7), view(ja7), {}, 2); }),
            golden("density_7.xpm"));
  // Groups: a tie of groups 1 and 2 shows 1, a cell led by group 12 shows "*".
  std::vector<int32_t> iag = {1, 6, 8, 10, 11}, jag = {1, 2, 1, 2, 3, 2, 2, 3, 4, 4};
  // One group number per stored element. In cells of 2, the first diagonal pixel collects groups
  // 2, 2, 1, 1, 2, 1, a tie of three each. The pixel above the diagonal gets group 5, and the last
  // diagonal pixel gets 12, 12, 3, so group 12 leads it.
  std::vector<int32_t> grp = {2, 2, 1, 1, 5, 2, 1, 12, 12, 3};
  EXPECT_EQ(picture([&](int u) { write_group_xpm(u, 2, 4, view(iag), view(jag), 12, view(grp), {}, {}, true); }),
            golden("group_4.xpm"));
  // Nothing at all for max_size 0 or no groups.
  EXPECT_EQ(picture([&](int u) { write_density_xpm(u, 0, 4, view(ia), view(ja)); }), "");
  // The helper still creates the file, so an empty string means that the routine wrote nothing to
  // the unit.
  EXPECT_EQ(picture([&](int u) { write_group_xpm(u, 2, 4, view(ia), view(ja), 0, view(grp)); }), "");
}

// The group picture with 8-byte row pointers draws what the 4-byte form draws.
TEST_F(TreeAndPictures, GroupPictureWithEightBytePointers) {
  std::vector<int32_t> iag = {1, 6, 8, 10, 11}, jag = {1, 2, 1, 2, 3, 2, 2, 3, 4, 4};
  std::vector<int64_t> iag8 = {1, 6, 8, 10, 11};
  std::vector<int32_t> grp = {2, 2, 1, 1, 5, 2, 1, 12, 12, 3};
  EXPECT_EQ(
      picture([&](int u) { write_group_xpm_ia8(u, 2, 4, view(iag8), view(jag), 12, view(grp), {}, {}, true); }),
      golden("group_4.xpm"));
  // With the renumbering and a trailing argument of 2 the two forms are compared with each other,
  // so no golden file is needed for this setting.
  std::vector<int32_t> rev = {4, 3, 2, 1};
  EXPECT_EQ(
      picture([&](int u) { write_group_xpm_ia8(u, 3, 4, view(iag8), view(jag), 12, view(grp), view(rev), 2); }),
      picture([&](int u) { write_group_xpm(u, 3, 4, view(iag), view(jag), 12, view(grp), view(rev), 2); }));
}

// Searches from one node: the silent form counts generations, the printing
// form counts branchings; nodes reached before keep their level.
TEST_F(TreeAndPictures, SearchesFromOneNode) {
  // 7 <- 6 <- {4, 5}; 4 <- {1, 2}; 5 <- 3 (children lists as tree_levels builds them).
  std::vector<int32_t> parent = {4, 4, 5, 6, 6, 7, 0}, nchild(7), ptr(8), children(7), level(7);
  int32_t groups = 0, deepest = 0;
  tree_levels(7, view(parent), view(nchild), view(ptr), view(children), view(level), groups, deepest);
  // Node 7 is the root; 6 follows at level 1, 4 and 5 at level 2, and the leaves 1, 2 and 3 at
  // level 3.
  EXPECT_EQ(level, (std::vector<int32_t>{3, 3, 3, 2, 2, 1, 0}));
  // A case names the search form, the node and level to start from, and the levels, deepest level
  // and text expected afterwards. From node 6 at level 10, node 3 gets 12 in the silent form but
  // 11 in the printing form, because it is the single child of 5.
  struct Case {
    bool verbose;
    int32_t node, start;
    std::vector<int32_t> levels;
    int32_t deepest;
    std::string printed;
  } cases[] = {
      {false, 6, 10, {12, 12, 12, 11, 11, 10, -1}, 12, ""},
      {false, 5, 0, {-1, -1, 1, -1, 0, -1, -1}, 1, ""},
      {true,
       6,
       10,
       {12, 12, 11, 11, 11, 10, -1},
       12,
       "     6     4       2     6     4\n"
       "     4     1       2     3     1\n"
       "     4     2       2     3     1\n"
       "     6     5       2     6     4\n"
       "one child:       5       3\n"
       "     5     3       1     4     3\n"},
  };
  for (const Case& c : cases) {
    // -1 marks a node as not reached yet, and what does not lie below the start node must keep it:
    // node 7 in a search from 6.
    std::vector<int32_t> lv(7, -1);
    // The deepest level is passed in and raised by the search, so it starts at the level of the
    // first node.
    int32_t deep = c.start;
    std::string out = orvex::test::capture_stdout([&] {
      if (c.verbose) {
        tree_levels_dfs_verbose(7, view(ptr), view(children), c.node, view(lv), c.start, deep);
      } else {
        tree_levels_dfs(7, view(ptr), view(children), c.node, view(lv), c.start, deep);
      }
    });
    EXPECT_EQ(lv, c.levels) << c.verbose << c.node;
    EXPECT_EQ(deep, c.deepest) << c.verbose << c.node;
    EXPECT_EQ(out, c.printed) << c.verbose << c.node;
  }
  // A node already reached is not searched again.
  std::vector<int32_t> lv(7, -1);
  // Marks node 4 as reached. The search from 6 then passes it by, so its children 1 and 2 stay at
  // -1, while 5 gets level 6 and 3 gets level 7.
  lv[3] = 0;
  int32_t deep = 0;
  tree_levels_dfs(7, view(ptr), view(children), 6, view(lv), 5, deep);
  EXPECT_EQ(lv, (std::vector<int32_t>{-1, -1, 7, 0, 6, 5, -1}));
  EXPECT_EQ(deep, 7);
}

// Mend: indices and groups outside the grid are skipped; counts are 8-byte.
TEST_F(TreeAndPictures, PicturesSkipWhatLiesOutsideTheGrid) {
  // The order is 2, so column 7 in row 1 lies outside the matrix. With three groups, 40 and -2 are
  // outside too, and the renumbering sends index 1 to 0.
  std::vector<int32_t> ia = {1, 3, 4}, ja = {1, 7, 2}, grp = {1, 40, -2}, bad_renum = {0, 2};
  std::string xbm = picture([&](int u) { write_sparsity_xbm(u, 10, 2, view(ia), view(ja)); });
  // What remains is the diagonal: bit 1 in the first row and bit 2 in the second.
  EXPECT_NE(xbm.find("0x01,\n0x02\n"), std::string::npos) << xbm;
  std::string dens = picture([&](int u) { write_density_xpm(u, 10, 2, view(ia), view(ja), view(bad_renum)); });
  // Index 1 is mapped off the grid, so row 1 stays blank and just (2,2) is drawn.
  EXPECT_NE(dens.find("\"--\",\n\"-*\",\n"), std::string::npos) << dens;
  std::string g = picture([&](int u) { write_group_xpm(u, 10, 2, view(ia), view(ja), 3, view(grp)); });
  // (1,1) shows its group 1; (2,2) has group -2, which is not counted, so its pixel stays blank.
  EXPECT_NE(g.find("\"1-\",\n\"--\",\n"), std::string::npos) << g;
}

}  // namespace
}  // namespace orvex::sparse
