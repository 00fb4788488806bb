// The special scaling as one table: each case sets the flags, weights and
// blocks, and gives the screen lines (list-directed, as gfortran writes a
// double in G24.15E3) and the blocks expected afterwards, worked by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_scaling.h"

namespace orvex::genomic {
namespace {

using runtime::Matrix;

// The nine values are distinct and not symmetric, so a transposed block or a weight applied to one
// triangle only would show.
const Matrix<double> kGpp = Matrix<double>::from_rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
const Matrix<double> kGpy = Matrix<double>::from_rows({{1, 2}, {3, 4}, {5, 6}});
const std::vector<double> kGyy{10, 20};

// Flags and weights keep their defaults (false and 1.0), so a case changes only what its set
// function touches. The extents agree with the counts: 3 core, 2 non-core, 5 in all.
apy_structure blocks() {
  apy_structure apy;
  apy.nCore = 3;
  apy.nYoung = 2;
  apy.nGen = 5;
  apy.Gpp = kGpp;
  apy.Gpy.allocate(3, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) apy.Gpy.ref()(i, j) = kGpy(i, j);
  apy.Gyy = kGyy;
  return apy;
}

// Copies the block out element by element so that it can be compared as a Matrix; an absent block
// has no rows or columns and comes back empty.
Matrix<double> gpy_of(const apy_structure& apy) {
  Matrix<double> m(apy.Gpy.rows(), apy.Gpy.cols());
  for (int64_t i = 0; i < m.rows(); ++i)
    for (int64_t j = 0; j < m.cols(); ++j) m(i, j) = apy.Gpy.ref()(i, j);
  return m;
}

TEST(ApySpecialScaling, FlagsAndWeightsCaseByCase) {
  // One row of the table: set changes a fresh record before the call, and the other fields are the
  // exact output and the blocks afterwards.
  struct Case {
    const char* name;
    std::function<void(apy_structure&)> set;
    std::string lines;
    Matrix<double> gpp;  // expected; empty: absent
    Matrix<double> gpy;
    std::vector<double> gyy;
  };
  const Matrix<double> diag = Matrix<double>::from_rows({{1, 0, 0}, {0, 5, 0}, {0, 0, 9}});
  const Case cases[] = {
      {"nothing to do", [](apy_structure&) {}, "", kGpp, kGpy, kGyy},
      {"diagonal only", [](apy_structure& a) { a.diag_Gpp = true; }, " Special scaling: extract diagonals only\n",
       diag, kGpy, kGyy},
      {"Gpy halved", [](apy_structure& a) { a.TauGpy = 0.5; },
       " Special scaling: Gpy wtau_Gpy=  0.500000000000000     \n", kGpp,
       Matrix<double>::from_rows({{0.5, 1}, {1.5, 2}, {2.5, 3}}), kGyy},
      {"diagonal doubled",
       [](apy_structure& a) {
         // The diagonal line is expected before the weight line. The diagonal 1, 5, 9 becomes 2,
         // 10, 18 and the zeros stay zero.
         a.diag_Gpp = true;
         a.TauGpp = 2.0;
       },
       " Special scaling: extract diagonals only\n Special scaling: Gpp wtau_Gpp=   2.00000000000000     \n",
       Matrix<double>::from_rows({{2, 0, 0}, {0, 10, 0}, {0, 0, 18}}), kGpy, kGyy},
      {"all three weights",
       [](apy_structure& a) {
         // Each weight reaches its own block only: 6 * 2 = 12 in Gpp, 3 * 0.5 = 1.5 in Gpy, 20 *
         // 0.25 = 5 in Gyy. The weights are powers of two, so the products are exact and can be
         // compared with ==.
         a.TauGpp = 2.0;
         a.TauGpy = 0.5;
         a.TauGyy = 0.25;
       },
       " Special scaling: Gpp wtau_Gpp=   2.00000000000000     \n"
       " Special scaling: Gpy wtau_Gpy=  0.500000000000000     \n"
       " Special scaling: Gyy wtau_Gyy=  0.250000000000000     \n",
       Matrix<double>::from_rows({{2, 4, 6}, {8, 10, 12}, {14, 16, 18}}),
       Matrix<double>::from_rows({{0.5, 1}, {1.5, 2}, {2.5, 3}}),
       {2.5, 5}},
      {"micro-scaling announces only", [](apy_structure& a) { a.micro_scaling = true; },
       " Special scaling: micro-scaling-factors based on inv(Gpp)\n Suggested factors:\n", kGpp, kGpy, kGyy},
      {"micro-scaling without Gyy",
       [](apy_structure& a) {
         // The flag alone is not enough: with Gyy absent not even the announcement is printed.
         a.micro_scaling = true;
         a.Gyy.reset();
       },
       "",
       kGpp,
       kGpy,
       {}},
      {"weights of absent blocks skipped",
       [](apy_structure& a) {
         // A weight other than 1 on an absent block must neither print its line nor create the
         // block.
         a.Gpy.clear();
         a.Gyy.reset();
         a.TauGpy = 3.0;
         a.TauGyy = 3.0;
       },
       "",
       kGpp,
       Matrix<double>(),
       {}},
      // A Gpp of other extents than nCore by nCore is left as it is by the
      // diagonal step; the weight still covers the whole block.
      {"diagonal step skipped on a wrong Gpp",
       [](apy_structure& a) {
         // Lowering nCore after the blocks are built leaves Gpp at 3 by 3, which no longer
         // matches; the skipped step prints no line either.
         a.nCore = 2;
         a.diag_Gpp = true;
         a.TauGpp = 2.0;
       },
       " Special scaling: Gpp wtau_Gpp=   2.00000000000000     \n",
       Matrix<double>::from_rows({{2, 4, 6}, {8, 10, 12}, {14, 16, 18}}), kGpy, kGyy},
      {"diagonal step skipped without Gpp",
       [](apy_structure& a) {
         // With no Gpp to work on, the flag must print nothing and leave Gpp absent.
         a.diag_Gpp = true;
         a.Gpp.reset();
       },
       "", Matrix<double>(), kGpy, kGyy},
  };
  for (const Case& c : cases) {
    apy_structure apy = blocks();
    // The case is applied to a newly built record, so nothing carries over from the case before.
    c.set(apy);
    // The scaling itself runs inside this capture, so the block checks have to follow it.
    EXPECT_EQ(orvex::test::capture_stdout([&] { apy_special_scaling(apy); }), c.lines) << c.name;
    // An absent block is compared as an empty matrix, which is how the table writes it; Gyy below
    // is treated the same way with an empty vector.
    EXPECT_EQ(apy.Gpp ? *apy.Gpp : Matrix<double>(), c.gpp) << c.name;
    EXPECT_EQ(gpy_of(apy), c.gpy) << c.name;
    EXPECT_EQ(apy.Gyy ? *apy.Gyy : std::vector<double>(), c.gyy) << c.name;
  }
}

}  // namespace
}  // namespace orvex::genomic
