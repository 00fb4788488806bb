// Normal fills, draws with a trait covariance, draws along a pedigree, and the
// small dense and sparse routines beside them.
#include "singlestep/hmatrix_draws.h"

#include <cmath>
#include <string>
#include <vector>

#include "dense/cholesky.h"
#include "pedigree/colleau_products.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"
#include "singlestep/hmatrix_blas.h"
#include "sparse/ija_factor_solve.h"
#include "stats/random_variates.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// A private copy of the trait covariance, factored: L with C = L L'.
rt::Matrix<double> hmatrix_trait_factor(std::string_view routine, rt::MatrixRef<const double> C) {
  // draw_mvn_rows compares only C.rows with the columns of X and leaves the test for squareness to
  // this line.
  if (C.rows != C.cols) stop_hmatrix_shape(routine, "the covariance matrix is not square");
  rt::Matrix<double> L(C.rows, C.cols);
  for (int64_t j = 0; j < C.cols; ++j)
    for (int64_t i = 0; i < C.rows; ++i) L(i, j) = C(i, j);
  dense::cholesky_inplace_r8(L.ref());
  return L;
}

// The mends of the draw along a pedigree: the record must map the pedigree
// one to one onto a sub-pedigree of the same size, with its arrays complete.
void hmatrix_check_whole_subpedigree(const pedigree::SUBPEDIGREE& subp) {
  constexpr std::string_view routine = "draw_bv_along_pedigree";
  const int64_t n = subp.nped;
  if (subp.nsub != subp.nped) stop_hmatrix_shape(routine, "nsub differs from nped");
  if (n < 0 || static_cast<int64_t>(subp.iperm.size()) < n)
    stop_hmatrix_shape(routine, "newid is not one to one onto 1..nped");
  // Codes index this array directly from 1, so it has one element more than there are animals.
  std::vector<char> seen(static_cast<size_t>(n) + 1, 0);
  for (int64_t k = 0; k < n; ++k) {
    const int32_t code = subp.iperm[static_cast<size_t>(k)];
    if (code < 1 || code > n || seen[static_cast<size_t>(code)])
      stop_hmatrix_shape(routine, "newid is not one to one onto 1..nped");
    seen[static_cast<size_t>(code)] = 1;
  }
  // rped needs two parents per animal; rf is read at the parent's code itself, up to n, so it
  // needs n + 1 values.
  if (static_cast<int64_t>(subp.rped.size()) < 2 * n || static_cast<int64_t>(subp.rf.size()) < n + 1)
    stop_hmatrix_shape(routine, "rped or rf shorter than the sub-pedigree");
}

}  // namespace

void fill_std_normal_vec(int32_t n, rt::VectorRef<double> x) {
  // Only the upper bound is tested; n of 0 or less fills nothing and takes no value from the
  // generator.
  if (n > x.size) stop_hmatrix_shape("fill_std_normal_vec", "n exceeds the length of x");
  for (int64_t i = 0; i < n; ++i) x[i] = static_cast<double>(stats::random_std_normal());
}

void fill_std_normal_mat(rt::MatrixRef<double> X) {
  for (int64_t j = 0; j < X.cols; ++j)
    for (int64_t i = 0; i < X.rows; ++i) X(i, j) = static_cast<double>(stats::random_std_normal());
}

void draw_mvn_rows(rt::MatrixRef<const double> C, rt::MatrixRef<double> X) {
  constexpr std::string_view routine = "draw_mvn_rows";
  if (C.rows != X.cols) stop_hmatrix_shape(routine, "the order of the covariance differs from the columns");
  const rt::Matrix<double> L = hmatrix_trait_factor(routine, C);
  // X is filled only after the factorization, so a covariance that stops the run has not used up
  // any random values.
  fill_std_normal_mat(X);
  BlasOperand x(X);
  const BlasInt m = static_cast<BlasInt>(X.rows), nt = static_cast<BlasInt>(X.cols), ld = x.ld();
  const double one = 1.0, dummy = 0.0;
  // This forms X := X L' in place, reading only the lower triangle of L. With L = [2 0; 1 3], a
  // row (1, 1) becomes (2, 4), which is L z written as a row.
  dtrmm_("R", "L", "T", "N", &m, &nt, &one, nt > 0 ? L.data() : &dummy, &nt, x.data(), &ld, 1, 1, 1, 1);
  x.write_back();
}

void draw_bv_along_pedigree(const pedigree::SUBPEDIGREE& subp, rt::MatrixRef<const double> C,
                            rt::MatrixRef<double> U) {
  constexpr std::string_view routine = "draw_bv_along_pedigree";
  hmatrix_check_whole_subpedigree(subp);
  const int64_t n = subp.nped, nt = C.rows;
  if (C.cols != nt) stop_hmatrix_shape(routine, "the covariance matrix is not square");
  if (U.rows < n || U.cols < nt) stop_hmatrix_shape(routine, "U has fewer rows than nped or columns than traits");
  const rt::Matrix<double> L = hmatrix_trait_factor(routine, C);
  // The whole of U is cleared because the loop below reads parent rows from it, and because
  // surplus rows and columns must end as 0.
  for (int64_t j = 0; j < U.cols; ++j)
    for (int64_t i = 0; i < U.rows; ++i) U(i, j) = 0.0;

  std::vector<double> z(static_cast<size_t>(nt)), w(static_cast<size_t>(nt));
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = subp.sire(static_cast<int32_t>(i)), d = subp.dam(static_cast<int32_t>(i));
    const bool ks = s >= 1 && s <= n, kd = d >= 1 && d <= n;
    // m starts at 1 for an animal without known parents. Two parents with F = 0 give 0.5, one
    // gives 0.75; with F of 0.5 and 0 for two parents, m = 0.5 - 0.25 * 0.5 = 0.375.
    double m = 1.0;
    if (ks && kd) {
      m = 0.5 - 0.25 * (subp.rf[static_cast<size_t>(s)] + subp.rf[static_cast<size_t>(d)]);
    } else if (ks || kd) {
      m = 0.75 - 0.25 * subp.rf[static_cast<size_t>(ks ? s : d)];
    }
    // The deviates are drawn animal by animal, nt at a time, so changing the loop order would
    // change the results for a given seed.
    fill_std_normal_vec(static_cast<int32_t>(nt), z);
    for (int64_t r = 0; r < nt; ++r) {
      double sum = 0.0;
      // The sum ends at the diagonal, so whatever the factorization leaves above it has no effect.
      for (int64_t c = 0; c <= r; ++c) sum += L(r, c) * z[static_cast<size_t>(c)];
      w[static_cast<size_t>(r)] = sum;
    }
    // A parent with a larger code still holds zeros here and adds nothing.
    const double root = std::sqrt(m);
    for (int64_t t = 0; t < nt; ++t) {
      double p = 0.0;
      if (ks && kd) {
        p = 0.5 * (U(s - 1, t) + U(d - 1, t));
      } else if (ks || kd) {
        p = 0.5 * U((ks ? s : d) - 1, t);
      }
      // An animal with no known parent takes w unscaled, as its m is 1.
      U(i - 1, t) = (ks || kd) ? p + root * w[static_cast<size_t>(t)] : w[static_cast<size_t>(t)];
    }
  }

  // Up to here the rows of U follow sub-pedigree codes. The copy is needed to put them in pedigree
  // order: with iperm {2, 3, 1}, working in place would overwrite row 0 before row 2 had taken it.
  rt::Matrix<double> drawn(n, nt);
  for (int64_t t = 0; t < nt; ++t)
    for (int64_t i = 0; i < n; ++i) drawn(i, t) = U(i, t);
  for (int64_t t = 0; t < nt; ++t)
    for (int64_t j = 0; j < n; ++j) U(j, t) = drawn(subp.iperm[static_cast<size_t>(j)] - 1, t);
}

void mendelian_sampling_variances(pedigree::PedigreeTable ped, std::span<const double> F, std::span<double> msv) {
  // The table holds two parents per animal, so half its size is the number of animals.
  const auto n = static_cast<int32_t>(ped.size() / 2);
  if (pedigree::colleau_mendelian_variances(n, ped, F, msv, pedigree::MendelianRule::unknown_parents_zero) !=
      pedigree::kColleauOk)
    stop_hmatrix_shape("mendelian_sampling_variances", "F or msv shorter than the pedigree");
}

void ija_factor_back_solve(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja,
                           std::span<const double> a, rt::VectorRef<double> x) {
  // The pivot must divide x_i before the sum is subtracted, since the u_ij are not scaled by it.
  // With d = 4, x_i = 6, u = 0.5 and x_j = 2 the result is 6/2 - 1 = 2, whereas dividing last
  // would give 2.5.
  sparse::backward_ija_factor_sqrt(n, ia, ja, a, x, sparse::SqrtBackForm::divide_first);
}

void indices_above_threshold(int32_t n, int32_t t, std::span<const int32_t> x, std::span<int32_t> idx) {
  constexpr std::string_view routine = "indices_above_threshold";
  if (n > static_cast<int64_t>(x.size())) stop_hmatrix_shape(routine, "n exceeds the length of x");
  // Counting in a first pass lets the routine stop before idx is touched. For x = {5, 1, 7}, t = 4
  // and an idx of four elements, the count is 2 and idx ends as {1, 3, 0, 0}.
  size_t count = 0;
  for (int64_t i = 0; i < n; ++i)
    if (x[static_cast<size_t>(i)] > t) ++count;
  if (count > idx.size()) stop_hmatrix_shape(routine, "idx is shorter than the positions selected");
  std::fill(idx.begin(), idx.end(), 0);
  size_t next = 0;
  for (int64_t i = 0; i < n; ++i)
    if (x[static_cast<size_t>(i)] > t) idx[next++] = static_cast<int32_t>(i + 1);
}

}  // namespace orvex::singlestep
