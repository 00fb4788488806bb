// Opposing-homozygote counts of 400 animals x 3000 markers with 5 % missing
// (written by plink1.9 --make-bed): against a brute-force count and plink's
// IBS0 of --genome --full, in both layouts, and the edges of the shapes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/opposing_homozygotes.h"
#include "genotypes/packed_code.h"
#include "genotypes/plink_bed.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {
namespace {

using runtime::Matrix;

constexpr int32_t kOhmAnimals = 400, kOhmMarkers = 3000;

// Animals in rows, codes 0, 1, 2 and 5 for missing.
Matrix<double> ohm_genotypes() {
  genotypes::PackedMatrix32 p((kOhmMarkers - 1) / 16 + 1, kOhmAnimals);
  const int st = genotypes::read_plink_bed(std::string(ORVEX_TEST_DATA) + "/genotype_scaling/ohm.bed", kOhmMarkers,
                                           kOhmAnimals, 'T', 'N', p);
  EXPECT_EQ(st, 0);
  Matrix<double> g(kOhmAnimals, kOhmMarkers);
  std::vector<int8_t> row(kOhmMarkers);
  for (int32_t a = 0; a < kOhmAnimals; ++a) {
    genotypes::unpack_genotypes32(kOhmMarkers, row, p.nwords, p.col(a));
    for (int32_t m = 0; m < kOhmMarkers; ++m) g(a, m) = row[static_cast<size_t>(m)];
  }
  return g;
}

TEST(OpposingHomozygotes, AgainstBruteForceAndPlink) {
  const Matrix<double> g = ohm_genotypes();
  Matrix<double> ohm(kOhmAnimals, kOhmAnimals, -1.0);
  EXPECT_EQ(test::capture_stdout([&] { CALCULATE_OHM(g.ref(), ohm.ref(), false); }), "");
  int missing = 0;
  for (int32_t m = 0; m < kOhmMarkers; ++m) missing += g(0, m) == 5.0;
  EXPECT_GT(missing, 0);
  for (int32_t i = 0; i < kOhmAnimals; ++i) {
    EXPECT_EQ(ohm(i, i), 0.0);
    for (int32_t j = 0; j < i; ++j) {
      int count = 0;
      for (int32_t m = 0; m < kOhmMarkers; ++m)
        count += (g(i, m) == 0.0 && g(j, m) == 2.0) || (g(i, m) == 2.0 && g(j, m) == 0.0);
      ASSERT_EQ(ohm(i, j), count) << i << "," << j;
      ASSERT_EQ(ohm(j, i), count) << i << "," << j;
    }
  }
  std::ifstream sample(std::string(ORVEX_TEST_DATA) + "/genotype_scaling/ohm_ibs0_sample.txt");
  int a = 0, b = 0, ibs0 = 0, pairs = 0;
  while (sample >> a >> b >> ibs0) {
    EXPECT_EQ(ohm(a - 1, b - 1), ibs0) << a << "," << b;
    ++pairs;
  }
  EXPECT_GT(pairs, 800);

  // Markers in rows with Mp: the same counts, the note once.
  Matrix<double> t(kOhmMarkers, kOhmAnimals), ohm_t(kOhmAnimals, kOhmAnimals);
  for (int32_t i = 0; i < kOhmAnimals; ++i)
    for (int32_t m = 0; m < kOhmMarkers; ++m) t(m, i) = g(i, m);
  EXPECT_EQ(test::capture_stdout([&] { CALCULATE_OHM(t.ref(), ohm_t.ref(), true); }),
            " not available yet: calculate_omh_Mp\n");
  EXPECT_EQ(ohm_t.data()[0], 0.0);
  for (int32_t j = 0; j < kOhmAnimals; ++j)
    for (int32_t i = 0; i < kOhmAnimals; ++i) ASSERT_EQ(ohm_t(i, j), ohm(i, j));
}

TEST(OpposingHomozygotes, ShapesAndStridedViews) {
  // Animals homozygous 0 and 2 at every marker: n_m both ways; a strided
  // result view gets the same counts.
  const Matrix<double> g = Matrix<double>::from_rows({{0, 0, 0}, {2, 2, 2}, {1, 5, 2}});
  std::vector<double> big(6 * 3, -1.0);
  runtime::MatrixRef<double> strided(big.data(), 3, 3, 2, 6);
  CALCULATE_OHM(g.ref(), strided);
  const double expected[3][3] = {{0, 3, 1}, {3, 0, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(strided(i, j), expected[i][j]) << i << "," << j;
  // Animals without markers: all zeros.
  const Matrix<double> none(3, 0);
  Matrix<double> zero(3, 3, -1.0);
  CALCULATE_OHM(none.ref(), zero.ref());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(zero(i, j), 0.0);
  // No animals: the BLAS argument check stops the run.
  const Matrix<double> no_animals(0, 4);
  Matrix<double> empty(0, 0);
  EXPECT_EQ(test::expect_stop([&] { CALCULATE_OHM(no_animals.ref(), empty.ref()); }),
            " ** On entry to DGEMM parameter number  8 had an illegal value\n");
  const Matrix<double> no_markers_t(0, 3);
  Matrix<double> r3(3, 3);
  EXPECT_NE(test::expect_stop([&] {
              CALCULATE_OHM(no_markers_t.ref(), r3.ref(), true);
            }).find(" ** On entry to DGEMM parameter number  8 had an illegal value\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
