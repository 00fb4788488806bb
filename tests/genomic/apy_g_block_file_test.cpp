// The APY G block file of triplets: the nine triplets of a four-animal
// partition in their order, with the counts line, in both forms; the older
// full form; and the refusal of a permutation that does not fit the counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genomic/apy_g_block_file.h"
#include "genomic/genomic_states.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

using Triplet = std::tuple<int32_t, int32_t, double>;

// nCore 2, nYoung 2, perm (3, 1, 4, 2): animals 2 and 4 are core, 1 and 3
// non-core. Gpp(r, c) = 10 r + c (upper triangle 99), Gpy(r, c) = 100 + 10 r + c,
// Gyy(k) = 200 + k.
apy_structure block_file_four_animals() {
  // The values tell the block and place they came from, so a wrong triplet shows which element was
  // read. The 99 in the upper Gpp marks values that the triplet form must not write.
  apy_structure a;
  a.nCore = a.nYoung = 2;
  a.nGen = 4;
  a.perm = std::vector<int32_t>{3, 1, 4, 2};
  a.iperm = std::vector<int32_t>{2, 4, 1, 3};
  a.Gpp.emplace(2, 2);
  for (int c = 1; c <= 2; ++c)
    for (int r = 1; r <= 2; ++r) (*a.Gpp)(r - 1, c - 1) = r >= c ? 10 * r + c : 99;
  a.Gpy.allocate(2, 2);
  for (int c = 1; c <= 2; ++c)
    for (int r = 1; r <= 2; ++r) a.Gpy.ref()(r - 1, c - 1) = 100 + 10 * r + c;
  a.Gyy = std::vector<double>{201, 202};
  return a;
}

// Each record takes 24 bytes: a length of 4, two codes of 4, a value of 8 and a closing length of
// 4. The leading length covers the 16 bytes of content. The value starts at byte 12, so the fields
// are copied out instead of read through a cast pointer.
std::vector<Triplet> binary_triplets(const std::string& bytes) {
  std::vector<Triplet> t;
  // Leftover bytes shorter than a record are ignored here, so a test that cares about them must
  // check the file size too.
  for (size_t p = 0; p + 24 <= bytes.size(); p += 24) {
    int32_t len = 0, i = 0, j = 0;
    double v = 0;
    std::memcpy(&len, bytes.data() + p, 4);
    EXPECT_EQ(len, 16);
    std::memcpy(&i, bytes.data() + p + 4, 4);
    std::memcpy(&j, bytes.data() + p + 8, 4);
    std::memcpy(&v, bytes.data() + p + 12, 8);
    t.emplace_back(i, j, v);
  }
  return t;
}

class ApyGBlockFile : public ::testing::Test {
 protected:
  void TearDown() override {
    runtime::reset_units_state();
    reset_genomic_states();
  }
  test::TempDir dir;
};

TEST_F(ApyGBlockFile, NineTripletsInOrderWithTheirCounts) {
  const apy_structure a = block_file_four_animals();
  // The pairs run through the upper triangle column by column in genotype order. Pair (1, 3) is
  // absent because both animals are non-core, which leaves 10 - 1 = 9. For (1, 4), animal 4 is
  // core 2 and animal 1 is non-core 1, so the value is Gpy(2, 1) = 121.
  const std::vector<Triplet> want = {{1, 1, 201}, {1, 2, 111}, {2, 2, 11},  {2, 3, 112}, {3, 3, 202},
                                     {1, 4, 121}, {2, 4, 21},  {3, 4, 122}, {4, 4, 22}};
  const std::string f = dir.file("g.bin");
  // The last argument turns on the counts: 3 from the lower Gpp, 4 from Gpy and 2 from Gyy. The
  // text call below leaves it out and must print nothing.
  EXPECT_EQ(test::capture_stdout([&] { save_apy_g_blocks(a, f, true, "(2(i0,x),f0.12)", 1); }),
            "   saved elements in Gpp, Gpy, and Gyy =          3          4          2\n"
            "   total number of elements            =          9\n"
            "   expected number of elements         =          9\n");
  const std::string bytes = test::read_file(f);
  EXPECT_EQ(bytes.size(), 9u * 24u);
  EXPECT_EQ(binary_triplets(bytes), want);
  const std::string t = dir.file("g.txt");
  EXPECT_EQ(test::capture_stdout([&] { save_apy_g_blocks(a, t, false, "(2(i0,x),f0.12)"); }), "");
  EXPECT_EQ(test::read_file(t),
            "1 1 201.000000000000\n1 2 111.000000000000\n2 2 11.000000000000\n2 3 112.000000000000\n"
            "3 3 202.000000000000\n1 4 121.000000000000\n2 4 21.000000000000\n3 4 122.000000000000\n"
            "4 4 22.000000000000\n");
}

TEST_F(ApyGBlockFile, FullFormWritesTheCoreBlockWhole) {
  const apy_structure a = block_file_four_animals();
  const std::string f = dir.file("full");
  save_apy_g_blocks_full(a, f, true, "(2(i0,x),f0.12)");
  const std::vector<Triplet> got = binary_triplets(test::read_file(f));
  // Core positions 1, 2 are animals 2, 4; non-core positions 3, 4 animals 1, 3.
  const std::vector<Triplet> want = {{2, 2, 11},  {4, 2, 21},  {4, 2, 99},  {4, 4, 22},  {2, 1, 111},
                                     {4, 1, 121}, {3, 2, 112}, {4, 3, 122}, {1, 1, 201}, {3, 3, 202}};
  EXPECT_EQ(got, want);
  for (const auto& [i, j, v] : got) EXPECT_GE(i, j);
}

TEST_F(ApyGBlockFile, PermutationThatDoesNotFitIsRefused) {
  // Position 1 is then sent to animal 3, while perm puts animal 2 there. The entry is within 1..4,
  // so a range check alone would not find it.
  apy_structure a = block_file_four_animals();
  (*a.iperm)[0] = 3;
  const std::string f = dir.file("bad");
  EXPECT_NE(test::expect_stop([&] {
              save_apy_g_blocks(a, f, true, "(2(i0,x),f0.12)");
            }).find("ERROR: save_apy_g_blocks() perm and iperm"),
            std::string::npos);
  a = block_file_four_animals();
  a.perm->pop_back();
  EXPECT_NE(test::expect_stop([&] { save_apy_g_blocks_full(a, f, false, "(2(i0,x),f0.12)"); }).find("perm"),
            std::string::npos);
  a = block_file_four_animals();
  // One column for two non-core animals.
  a.Gpy.allocate(2, 1);
  EXPECT_NE(test::expect_stop([&] { save_apy_g_blocks(a, f, false, "(2(i0,x),f0.12)"); }).find("extents"),
            std::string::npos);
  a = block_file_four_animals();
  // The format breaks off after f0, without decimals or closing bracket, and is refused even
  // though the blocks are sound.
  EXPECT_NE(test::expect_stop([&] { save_apy_g_blocks(a, f, false, "(2(i0,x),f0"); }).find("bad value format"),
            std::string::npos);
  // The refusals come before the file is opened, so after four failed calls there is still no
  // file.
  EXPECT_FALSE(runtime::file_exists(f));
}

}  // namespace
}  // namespace orvex::genomic
