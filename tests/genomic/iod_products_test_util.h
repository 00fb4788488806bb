// What the tests of the genomic products for iterating solvers share: the
// numpy references of tests/data/genomic_iod_products (make_expected.py) and
// the calling program's set-up they were computed for: two traits, effect 1
// fixed with 3 levels, effects 2 and 3 a correlated group of 22 levels each,
// six genotyped animals among a pedigree of ten.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic::iod_testing {

inline constexpr int32_t kIeff = 2;
inline constexpr int32_t kNe = 2;
inline constexpr int32_t kNtr = 2;
inline constexpr double kW = 0.7;
inline const std::vector<int32_t> kOff = {0, 3, 25};
inline const std::vector<int32_t> kIds = {7, 2, 9, 4, 1, 5};
inline const std::vector<int32_t> kIds10 = {3, 8, 1, 10, 5, 2, 7, 4, 9, 6};

// The blocks of the reference file by name ("v_" names are column vectors).
inline const std::map<std::string, runtime::Matrix<double>>& references() {
  static const std::map<std::string, runtime::Matrix<double>> blocks = [] {
    std::map<std::string, runtime::Matrix<double>> b;
    std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic_iod_products/iod_products.txt");
    std::string name;
    int64_t rows = 0, cols = 0;
    while (in >> name >> rows >> cols) {
      runtime::Matrix<double> m(rows, cols);
      for (int64_t j = 0; j < cols; ++j)
        for (int64_t i = 0; i < rows; ++i) in >> m(i, j);
      b.emplace(name, std::move(m));
    }
    return b;
  }();
  return blocks;
}
inline const runtime::Matrix<double>& ref(const std::string& name) {
  const auto& b = references();
  const auto it = b.find(name);
  EXPECT_NE(it, b.end()) << name;
  static const runtime::Matrix<double> empty;
  return it == b.end() ? empty : it->second;
}
inline std::vector<double> ref_vector(const std::string& name) { return ref(name).values(); }
inline sparse::densem ref_densem(const std::string& name) {
  const auto& m = ref(name);
  sparse::densem d;
  sparse::init_densem(d, static_cast<int32_t>(m.rows()));
  for (int64_t j = 0; j < m.cols(); ++j)
    for (int64_t i = 0; i < m.rows(); ++i) d.a(i, j) = m(i, j);
  return d;
}

// The model description with the group's covariance block C, the genotyped
// animals `ids` and a genomic pedigree of ten animals.
inline void set_iod_program(const std::vector<int32_t>& ids = kIds) {
  reset_genomic_options_state();
  auto& gs = genomic_genotype_store();
  gs = GenotypeStore{};
  gs.GenId = ids;
  gs.n_genotyped = static_cast<int32_t>(ids.size());
  reset_genomic_pedigree();
  genomic_pedigree().ped = runtime::Matrix<int32_t>(10, 4);
  model::reset_model_state();
  auto& m = model::model_state();
  m.ntrait = 2;
  m.neff = 3;
  model::allocate_model(m);
  const auto& C = ref("C");
  for (int64_t i = 0; i < C.rows(); ++i)
    for (int64_t j = 0; j < C.cols(); ++j) m.G(kIeff, i + 1, j + 1) = C(i, j);
}
inline void reset_iod_program() {
  model::reset_model_state();
  reset_genomic_genotype_store();
  reset_genomic_pedigree();
  reset_genomic_options_state();
}

// y against the reference: entries the product leaves alone exactly as y0,
// the others within `tolerance` relative to 1 + |expected|.
inline void expect_product(const std::vector<double>& y, const std::vector<double>& expected,
                           const std::vector<double>& y0, double tolerance, const std::string& what) {
  ASSERT_EQ(y.size(), expected.size()) << what;
  for (size_t i = 0; i < y.size(); ++i) {
    if (expected[i] == y0[i]) EXPECT_EQ(y[i], y0[i]) << what << " untouched equation " << i + 1;
    else
      EXPECT_NEAR(y[i], expected[i], tolerance * (1.0 + std::fabs(expected[i]))) << what << " equation " << i + 1;
  }
}

}  // namespace orvex::genomic::iod_testing
