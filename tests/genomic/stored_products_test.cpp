// The right-hand-side update with stored products against numpy's solves and
// damping (tests/data/genomic_iod_products/make_expected.py), and the file
// "xAoldxGold" byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "genomic/stored_products.h"
#include "iod_products_test_util.h"
#include "runtime/units.h"
#include "sparse/sparse_settings.h"

namespace orvex::genomic {
namespace {

using namespace iod_testing;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, which the size checks then report.
std::vector<char> file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test runs on the ten-animal program and with a convergence criterion of 3.0e-7. The tests
// read that criterion again after the updates to show that a call leaves it unchanged.
class StoredProducts : public test::InTempFolder {
 protected:
  void SetUp() override {
    test::InTempFolder::SetUp();
    set_iod_program(kIds10);
    sparse::reset_sparse_settings_state();
    sparse::set_sparse_options(3.0e-7f);
  }
  void TearDown() override {
    reset_iod_program();
    sparse::reset_sparse_settings_state();
    test::InTempFolder::TearDown();
  }
  // The tolerance is absolute near zero and relative for large values: 1e-10 at 0, about 1e-7 at
  // 1000. A length mismatch leaves only this helper, and the calling test goes on.
  void expect_near(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], expected[i], 1e-10 * (1.0 + std::fabs(expected[i]))) << what << " " << i;
  }
  // Members are built before SetUp runs, so the matrices are loaded before the program and the
  // sparse settings are in place.
  const sparse::densem G = ref_densem("G10"), A22 = ref_densem("A10");
};

TEST_F(StoredProducts, FirstRoundStoresTheDampedSolvesAndMovesTheirDifference) {
  const std::vector<double> zeros(10, 0.0);
  // The correction starts at 5 so that an entry the update fails to overwrite breaks the sum check
  // at the end.
  std::vector<double> rhs = ref_vector("v_rhs0"), correction(rhs.size(), 5.0);
  const std::string out = test::capture_stdout(
      [&] { update_rhs_g_a(rhs, ref_vector("v_x1"), zeros, zeros, kIeff, kOff, 1, 1, G, A22, correction); });
  EXPECT_EQ(out, " solving for G\n solving for G done\n solving for A\n solving for A done\n Saving Aold, Gold\n");
  EXPECT_EQ(sparse::sparse_settings_state().conv_crit, 3.0e-7f);
  expect_near(rhs, ref_vector("v_rhs1"), "rhs");
  const std::vector<char> bytes = file_bytes("xAoldxGold");
  // Each record is 80 bytes of data between two 4-byte length marks, 88 bytes in all, and two
  // records make 176.
  ASSERT_EQ(bytes.size(), 176u);
  int32_t first = 0;
  std::memcpy(&first, bytes.data(), 4);
  EXPECT_EQ(first, 80);
  std::vector<double> rec1(10), rec2(10);
  std::memcpy(rec1.data(), bytes.data() + 4, 80);
  // The second record's data begin after the first record and its own leading mark, at 88 + 4 =
  // 92. Copying avoids reading doubles at addresses that may not be aligned for them.
  std::memcpy(rec2.data(), bytes.data() + 92, 80);
  expect_near(rec1, ref_vector("v_rec1"), "record 1");
  expect_near(rec2, ref_vector("v_rec2"), "record 2");
  std::vector<double> a(10, 7.0), g(10, 7.0);
  EXPECT_EQ(test::capture_stdout([&] { read_aold_gold(a, std::span<double>(g)); }), " Reading Aold, Gold\n");
  // Exact equality is right here, as both sides come from the same stored bytes; only the
  // comparison with the reference needs a tolerance.
  EXPECT_EQ(a, rec1);
  EXPECT_EQ(g, rec2);
  // The correction holds (rec1 - rec2)·v at the animals' equations, 0 elsewhere.
  const std::vector<double> rhs0 = ref_vector("v_rhs0");
  int touched = 0;
  for (size_t i = 0; i < rhs.size(); ++i) {
    // The comparison is exact, so the right-hand side must have moved by the very values returned
    // as the correction.
    EXPECT_EQ(rhs0[i] + correction[i], rhs[i]) << i;
    touched += correction[i] != 0.0;
  }
  EXPECT_EQ(touched, 10);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("xAoldxGold").concat(".tmp")));
  // The data file must be the only entry in the folder, which also catches leftovers under names
  // other than the one tested above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST_F(StoredProducts, ThreeRoundsOfTwoTraitsDampEachCombinationWithItsOwnProducts) {
  std::vector<double> aold(20), gold(20);
  // With no file yet the read returns without a stop, and the first round starts from products of
  // zero.
  EXPECT_EQ(test::capture_stdout([&] { read_aold_gold(aold, std::span<double>(gold)); }),
            " Reading Aold, Gold\n Reading Aold, Gold NOT EXIST quick return\n");
  for (int r = 0; r < 3; ++r) {
    // The right-hand side starts afresh in each round, so only the products read back from the
    // file carry over to the next.
    std::vector<double> rhs = ref_vector("v_rhs0");
    test::capture_stdout([&] {
      // No correction vector: the update keeps its own.
      update_rhs_g_a(rhs, ref_vector("v_round" + std::to_string(r)), gold, aold, kIeff, kOff, 1, 2, G, A22);
      read_aold_gold(aold, std::span<double>(gold));
    });
    EXPECT_EQ(sparse::sparse_settings_state().conv_crit, 3.0e-7f);
    expect_near(rhs, ref_vector("v_rhs_round" + std::to_string(r)), "rhs round " + std::to_string(r));
  }
  expect_near(aold, ref_vector("v_aold3"), "Aold");
  expect_near(gold, ref_vector("v_gold3"), "Gold");
  // Ten animals and two combinations give 20 doubles, or 160 bytes, per record, plus 8 bytes of
  // length marks.
  EXPECT_EQ(file_bytes("xAoldxGold").size(), 2u * (8 + 160));
}

TEST_F(StoredProducts, RefusedAndQuickCallsLeaveRhsFileAndCriterionAsTheyWere) {
  std::vector<double> rhs = ref_vector("v_rhs0");
  // The vectors ten and twenty are named for their lengths; both hold zeros.
  const std::vector<double> rhs0 = rhs, ten(10, 0.0), x1 = ref_vector("v_x1");
  // Solutions all zero: the line only, the correction zeroed.
  std::vector<double> correction(rhs.size(), 5.0);
  const std::vector<double> twenty(20, 0.0);
  EXPECT_EQ(test::capture_stdout([&] {
              update_rhs_g_a(rhs, std::vector<double>(94, 0.0), twenty, twenty, kIeff, kOff, 1, 2, G, A22,
                             correction);
            }),
            " all solutions zero, quick return\n");
  EXPECT_EQ(correction, std::vector<double>(rhs.size(), 0.0));
  // One block of products for two combinations to solve.
  EXPECT_EQ(test::expect_stop([&] { update_rhs_g_a(rhs, x1, ten, ten, kIeff, kOff, 1, 2, G, A22); }),
            " update_rhs_g_a: Aold and Gold hold one combination, the group solves           2\n");
  // The update by GimA22i is not provided.
  EXPECT_EQ(test::expect_stop([&] { update_rhs_g_a(rhs, x1, ten, ten, kIeff, kOff, 1, 1, G, A22, {}, true); }),
            " doing update rhs by GimA22i not implemented\n");
  EXPECT_EQ(rhs, rhs0);
  EXPECT_EQ(sparse::sparse_settings_state().conv_crit, 3.0e-7f);
  // This must come before the save below, which creates the file.
  EXPECT_FALSE(std::filesystem::exists("xAoldxGold"));
  // A stored file with one record, or records shorter than the vectors.
  save_aold_gold(std::vector<double>(10, 1.5));
  std::vector<double> a(10, 7.0), g(10, 7.0), longer(11, 7.0);
  EXPECT_EQ(
      test::expect_stop([&] { read_aold_gold(a, std::span<double>(g)); }),
      " Reading Aold, Gold\n read_aold_gold: xAoldxGold holds fewer values than the vectors, record           2\n");
  // Record 1 would have fitted, yet after the stop both vectors hold zeros, neither the stored 1.5
  // nor the old 7.
  EXPECT_EQ(a, ten);
  EXPECT_EQ(g, ten);
  EXPECT_EQ(
      test::expect_stop([&] { read_aold_gold(longer); }),
      " Reading Aold, Gold\n read_aold_gold: xAoldxGold holds fewer values than the vectors, record           1\n");
  EXPECT_EQ(longer, std::vector<double>(11, 0.0));
  // Without a second vector only record 1 is needed, so the same file is now accepted.
  read_aold_gold(a);
  EXPECT_EQ(a, std::vector<double>(10, 1.5));
}

}  // namespace
}  // namespace orvex::genomic
