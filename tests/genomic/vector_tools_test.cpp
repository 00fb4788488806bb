// Worked examples of the diagonal and numbering helpers, the vector
// statistics and the deregression, as one table each; the printed lines as
// gfortran prints the same values with the same formats (list-directed
// reals in the run time's 15-digit form); vectors of different lengths used
// over the shorter one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/diagonal_utilities.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/vector_statistics.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

class VectorTools : public ::testing::Test {
 protected:
  void TearDown() override { reset_genomic_states(); }
};

TEST_F(VectorTools, NumberingAndDiagonals) {
  runtime::Matrix<int32_t> table(4, 4, 9);
  const int32_t col4[] = {0, 2, 0, 1};
  for (int k = 0; k < 4; ++k) table(k, 3) = col4[k];
  std::vector<int32_t> numbers(4, -7);
  complete_genotyped_positions(table, 4, 2, numbers);
  EXPECT_EQ(numbers, (std::vector<int32_t>{3, 2, 4, 1}));
  std::vector<int32_t> untouched(2, -7);
  complete_genotyped_positions(table, 0, 2, untouched);
  EXPECT_EQ(untouched, (std::vector<int32_t>{-7, -7}));
  EXPECT_NE(test::expect_stop([&] { complete_genotyped_positions(table, 5, 2, numbers); }).find("shorter"),
            std::string::npos);

  sparse::densem d;
  sparse::init_densem(d, 3);
  d.at(1, 2) = 8.0;
  diagonal_densem(2, d, std::vector<double>{1.5, 2.5});
  EXPECT_EQ(d.n, 2);
  EXPECT_EQ(d.a, runtime::Matrix<double>::from_rows({{1.5, 0}, {0, 2.5}}));

  d.at(2, 2) = 1234.5;
  d.at(1, 1) = -0.25;
  EXPECT_EQ(test::capture_stdout([&] { print_diagonal_densem(runtime::kStdoutUnit, d); }),
            " -0.250000\n**********\n");
}

TEST_F(VectorTools, StatisticsWorkedExamples) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> x, y;
    double cov, var_x, var_plain_x, corr, corr_v2, corr_vectors;
    const char* lines;  // printed at message level 0
  };
  const Case cases[] = {
      {{1, 2, 3}, {2, 4, 6}, 2, 1, 1, 1, 1, 1, ""},
      // Constant x: no correlation; the v2 switch is on at the start.
      {{5, 5, 5}, {1, 2, 4}, 0, 0, 0, 0, 0, 0, "    Variance of 1st is Zero !!\n    Variance of 2nd is Zero !!\n"},
      // Longer x: the message, then the first three values only (the
      // variances of x alone take all four).
      {{1, 2, 3, 100},
       {2, 4, 6},
       2,
       7205.0 / 3,
       7205.0 / 3,
       1,
       1,
       1,
       "lengths of x and y differ, covar\nlengths of x and y differ, corr\nlengths of x and y differ, covar\n"
       "lengths of x and y differ, corr\nlengths of x and y differ, corr\n"},
      {{}, {}, nan, 0, 0, 0, 0, 0, "    Variance of 1st is Zero !!\n    Variance of 2nd is Zero !!\n"},
  };
  for (const Case& c : cases) {
    double cov = 0, corr = 0, v2 = 0, cv = 0;
    std::string out = test::capture_stdout([&] {
      cov = compute_cov(c.x, c.y);
      corr = Compute_corr(c.x, c.y);
      v2 = Compute_corr_v2(c.x, c.y);
      corr_vectors(c.x, c.y, cv);
    });
    // List-directed lines begin with one blank.
    std::string want;
    for (size_t p = 0; c.lines[p];) {
      const std::string_view rest(c.lines + p);
      const size_t e = rest.find('\n');
      want += " " + std::string(rest.substr(0, e + 1));
      p += e + 1;
    }
    EXPECT_EQ(out, want) << c.x.size();
    if (std::isnan(c.cov)) {
      EXPECT_TRUE(std::isnan(cov));
    } else {
      EXPECT_DOUBLE_EQ(cov, c.cov);
    }
    EXPECT_DOUBLE_EQ(compute_var(c.x), c.var_x);
    EXPECT_DOUBLE_EQ(centered_variance(c.x), c.var_x);
    EXPECT_DOUBLE_EQ(compute_var_plain(c.x), c.var_plain_x);
    EXPECT_DOUBLE_EQ(corr, c.corr);
    EXPECT_DOUBLE_EQ(v2, c.corr_v2);
    EXPECT_NEAR(cv, c.corr_vectors, 1e-15);
  }
  // One value: 0/0 in both variances; Compute_corr goes on with them.
  EXPECT_TRUE(std::isnan(compute_var(std::vector<double>{4.0})));
  EXPECT_TRUE(std::isnan(compute_var_plain(std::vector<double>{4.0})));
  EXPECT_TRUE(std::isnan(Compute_corr(std::vector<double>{4.0}, std::vector<double>{1.0})));
  // Supplied variances are used as given.
  EXPECT_DOUBLE_EQ(Compute_corr(std::vector<double>{1, 2, 3}, std::vector<double>{2, 4, 6}, 4.0, 1.0), 1.0);
}

TEST_F(VectorTools, MessageLinesAndTheZeroVarianceSwitch) {
  genomic_options_state().msg = 1;
  const std::vector<double> x{1, 2, 3}, y{2, 4, 6}, k{5, 5, 5};
  EXPECT_EQ(test::capture_stdout([&] { Compute_corr(k, y); }),
            "     compute_cov\n     Sum of 1st variable:   15.0000000000000     \n"
            "     Sum of 2nd variable:   12.0000000000000     \n     Sum  1st*2nd:   60.0000000000000     \n"
            "     Variance of 1st is Zero !!\n");
  EXPECT_EQ(test::capture_stdout([&] { Compute_corr_v2(x, y); }),
            "     Compute_corr v2\n     Sum (x-xbar) of 1st variable:   0.00000000000000     \n"
            "     Sum (y-ybar) of 2nd variable:   0.00000000000000     \n"
            "     Sum (x-xbar)(y-ybar) 1st 2nd:   4.00000000000000     \n");
  genomic_options_state().msg = 0;
  EXPECT_EQ(test::capture_stdout([&] { Compute_corr_v2(k, y, false); }), "");
  EXPECT_EQ(test::capture_stdout([&] { Compute_corr_v2(k, y); }), "");  // the switch stays off
  EXPECT_EQ(test::capture_stdout([&] { Compute_corr_v2(k, y, true); }),
            "     Variance of 1st is Zero !!\n     Variance of 2nd is Zero !!\n");
}

TEST_F(VectorTools, DeregressionWorkedExample) {
  struct Case {
    std::vector<double> rel;
    std::optional<double> c;
    double rel1_after, drp, rel_drp, weight;
  };
  // h2 0.25, ebv (10, 8, 4): lambda 3, PA 6, r_PA 0.2, delta 0.6, alpha 3.3333,
  // Z'paZpa 2.21954, Zi'Zi 2.53173, y* 49.3173.
  const Case cases[] = {
      {{0.5, 0.4, 0.4}, 0.0, 0.5, 19.4797, 0.457674, 2.53173},
      {{0.5, 0.4, 0.4}, 0.5, 0.5, 19.4797, 0.457674, 1.78046},
      {{0.5, 0.4, 0.4}, {}, 0.5, 19.4797, 0.457674, 1.78046},  // c kept from the call before
      {{0.1, 0.4, 0.4}, 0.0, 0.2, 0.0, 0.0, 0.0},              // rel(1) raised to r_PA: Zi'Zi vanishes
  };
  const std::vector<double> ebv{10, 8, 4};
  for (const Case& c : cases) {
    std::vector<double> rel = c.rel;
    double drp = -1, r = -1, w = -1;
    EXPECT_EQ(test::capture_stdout([&] { deregress_garrick(ebv, rel, 0.25, drp, &r, &w, c.c); }), "");
    EXPECT_DOUBLE_EQ(rel[0], c.rel1_after);
    EXPECT_NEAR(drp, c.drp, 5e-5);
    EXPECT_NEAR(r, c.rel_drp, 5e-7);
    EXPECT_NEAR(w, c.weight, 5e-6);
  }
  std::vector<double> rel{0.5, 0.4, 0.4};
  double drp = 0, r = 0, w = 0;
  EXPECT_EQ(test::capture_stdout([&] { deregress_garrick(ebv, rel, 0.25, drp, &r, &w, 0.5, true); }),
            "   0.200000000000000       0.500000000000000       0.400000000000000       0.400000000000000     \n"
            "Deregression Garrick et al 2009 GSE\nlambda (1-h2)/h2  3.00    \npa  6.00    \nrelpa 0.200    \n"
            "alpha  3.33    \ndelta 0.600    \nZ'paZpa  2.22    \nZi'Zi  2.53    \nystar  49.3    \n"
            "Deregress proof  19.5    \nRel Deregress proof     0.458\nWeight     1.780\n");
  EXPECT_EQ(test::capture_stdout([&] { deregress_garrick(ebv, rel, 0.25, drp); }), "");
  EXPECT_NE(test::expect_stop([&] {
              deregress_garrick(std::vector<double>{1, 2}, rel, 0.25, drp);
            }).find(vector_statistics_msg::kShortProof),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
