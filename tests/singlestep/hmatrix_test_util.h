// The genomic matrix of the H-matrix tests, rebuilt exactly as
// tests/data/singlestep/hmatrix/make_reference.py builds it (dyadic values
// from splitmix64), its APY record, and the reader of numpy's references.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"

namespace orvex::singlestep::hmx {

struct HmatrixSplitMix {
  uint64_t s;
  uint64_t next() {
    s += 0x9E3779B97F4A7C15ULL;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// G (40 x 40), the core flags and the right-hand sides X (40 x 3), input order.
struct HmatrixCase {
  static constexpr int n = 40, nsnp = 64, ncore = 10, ncol = 3;
  runtime::Matrix<double> G{n, n};
  std::vector<bool> is_core = std::vector<bool>(n, false);
  runtime::Matrix<double> X{n, ncol};

  HmatrixCase() {
    HmatrixSplitMix rng{122};
    runtime::Matrix<double> Z(n, nsnp);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < nsnp; ++k) Z(i, k) = static_cast<double>((rng.next() >> 33) % 3) - 1.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = i == j ? 16.0 : 0.0;
        for (int k = 0; k < nsnp; ++k) s += Z(i, k) * Z(j, k);
        G(i, j) = s / 64.0;
      }
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    for (int i = n - 1; i > 0; --i) {
      const auto j = static_cast<int>(rng.next() % static_cast<uint64_t>(i + 1));
      std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
    }
    for (int i = 0; i < ncore; ++i) is_core[static_cast<size_t>(order[static_cast<size_t>(i)])] = true;
    for (int c = 0; c < ncol; ++c)
      for (int i = 0; i < n; ++i) X(i, c) = (static_cast<double>((rng.next() >> 33) % 17) - 8.0) / 4.0;
  }

  // The APY G blocks of G (core animals and non-core animals each in input
  // order), with iperm; the strict upper triangle of Gpp holds `upper`.
  genomic::apy_structure apy_g(double upper = 0.0) const {
    genomic::apy_structure a;
    std::vector<int32_t> core, young;
    for (int i = 0; i < n; ++i) (is_core[static_cast<size_t>(i)] ? core : young).push_back(i);
    a.nGen = n;
    a.nCore = static_cast<int32_t>(core.size());
    a.nYoung = static_cast<int32_t>(young.size());
    a.iperm.emplace();
    for (int32_t i : core) a.iperm->push_back(i + 1);
    for (int32_t i : young) a.iperm->push_back(i + 1);
    a.Gpp.emplace(a.nCore, a.nCore);
    for (int c = 0; c < a.nCore; ++c)
      for (int r = 0; r < a.nCore; ++r)
        (*a.Gpp)(r, c) = r >= c ? G(core[static_cast<size_t>(r)], core[static_cast<size_t>(c)]) : upper;
    a.Gpy.allocate(a.nCore, a.nYoung);
    for (int c = 0; c < a.nYoung; ++c)
      for (int r = 0; r < a.nCore; ++r)
        a.Gpy.ref()(r, c) = G(core[static_cast<size_t>(r)], young[static_cast<size_t>(c)]);
    a.Gyy.emplace();
    for (int32_t i : young) a.Gyy->push_back(G(i, i));
    return a;
  }

  // X in APY order, or in non-core-first order when young_first.
  runtime::Matrix<double> rows_of_x(const std::vector<int32_t>& iperm, bool young_first, int32_t nc) const {
    runtime::Matrix<double> y(n, ncol);
    for (int c = 0; c < ncol; ++c)
      for (int i = 0; i < n; ++i) {
        const int apy_row = young_first ? (i < n - nc ? nc + i : i - (n - nc)) : i;
        y(i, c) = X(iperm[static_cast<size_t>(apy_row)] - 1, c);
      }
    return y;
  }
};

// The sections of a reference file of tests/data/singlestep by name.
inline std::map<std::string, std::vector<double>> read_hmatrix_reference(
    const std::string& file = "hmatrix/reference.txt") {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/singlestep/" + file);
  std::string name;
  size_t count = 0;
  while (in >> name >> count) {
    std::vector<double>& v = out[name];
    v.resize(count);
    for (double& x : v) in >> x;
  }
  EXPECT_FALSE(out.empty()) << "reference.txt not read";
  return out;
}

// A column-major matrix against a section stored column by column, to
// `tol` times the largest reference value.
inline void expect_columns_near(runtime::MatrixRef<const double> a, const std::vector<double>& ref, double tol,
                                const std::string& what) {
  ASSERT_EQ(static_cast<size_t>(a.rows * a.cols), ref.size()) << what;
  double scale = 0.0;
  for (double v : ref) scale = std::max(scale, std::abs(v));
  for (int64_t j = 0; j < a.cols; ++j)
    for (int64_t i = 0; i < a.rows; ++i)
      ASSERT_NEAR(a(i, j), ref[static_cast<size_t>(i + j * a.rows)], tol * scale)
          << what << " (" << i << ", " << j << ")";
}

// The diagonal and lower triangle of a symmetric matrix against a "lower" section.
inline void expect_lower_near(runtime::MatrixRef<const double> a, const std::vector<double>& ref, double tol,
                              const std::string& what) {
  const int64_t n = a.rows;
  ASSERT_EQ(static_cast<size_t>(n * (n + 1) / 2), ref.size()) << what;
  double scale = 0.0;
  for (double v : ref) scale = std::max(scale, std::abs(v));
  size_t p = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i, ++p)
      ASSERT_NEAR(a(i, j), ref[p], tol * scale) << what << " (" << i << ", " << j << ")";
}

// APY blocks of nc core and ny non-core animals drawn from `seed`: Gpp with
// off-diagonal values in [-1, 1) and nc + extra added to the diagonal, Gpy in
// [-1, 1), Gyy in [1.25, 1.75). With extra 0 the blocks factor as APY G
// blocks; with extra ny / 2 the core update of the inverse stays positive
// definite. The strict upper triangle of Gpp holds 7.
inline genomic::apy_structure random_apy_blocks(int32_t nc, int32_t ny, double extra, uint64_t seed) {
  HmatrixSplitMix rng{seed};
  const auto uniform = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1.0p-52 - 1.0; };
  genomic::apy_structure a;
  a.nCore = nc;
  a.nYoung = ny;
  a.nGen = nc + ny;
  a.Gpp.emplace(nc, nc, 7.0);
  for (int32_t j = 0; j < nc; ++j) {
    for (int32_t i = j; i < nc; ++i) (*a.Gpp)(i, j) = uniform();
    (*a.Gpp)(j, j) += nc + extra;
  }
  a.Gpy.allocate(nc, ny);
  a.Gyy.emplace(static_cast<size_t>(ny));
  for (int32_t j = 0; j < ny; ++j) {
    for (int32_t i = 0; i < nc; ++i) a.Gpy.ref()(i, j) = uniform();
    (*a.Gyy)[static_cast<size_t>(j)] = 1.5 + 0.25 * uniform();
  }
  return a;
}

// M M' of a lower-triangular matrix (only the lower triangle of M read).
inline runtime::Matrix<double> lower_times_transpose(const runtime::Matrix<double>& M) {
  const int64_t n = M.rows();
  runtime::Matrix<double> P(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k <= std::min(i, j); ++k) s += M(i, k) * M(j, k);
      P(i, j) = s;
    }
  return P;
}

}  // namespace orvex::singlestep::hmx
