// Draws with covariance H: the genomic factor on the genotyped rows, the
// pedigree conditioning on the others.
#include "singlestep/hmatrix_draw_h.h"

#include <string>
#include <vector>

#include "pedigree/colleau_products.h"
#include "runtime/units.h"
#include "singlestep/hmatrix_blas.h"
#include "singlestep/hmatrix_draws.h"
#include "singlestep/hmatrix_products.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// The non-genotyped animals (sub-pedigree codes with order above nlist, in
// increasing code) and the pedigree code of each sub-pedigree code.
struct SubpedRows {
  std::vector<int32_t> nongenotyped;
  std::vector<int32_t> row_of;  // [sub code - 1] -> pedigree code
};

// The threshold separates listed from other animals: split and merge pass nlist,
// a12_a22inv_times_mat passes the row count of X2, which is the same number within draw_bv_from_H.
SubpedRows hmatrix_subped_rows(const pedigree::SUBPEDIGREE& s, int64_t threshold) {
  SubpedRows r;
  for (int32_t j = 1; j <= s.nsub; ++j)
    if (s.ped2gen[static_cast<size_t>(j - 1)] > threshold) r.nongenotyped.push_back(j);
  r.row_of.assign(static_cast<size_t>(s.nsub), 0);
  // This inverts iperm, which must be a permutation of 1..nsub: iperm {3, 1, 2} gives row_of {2,
  // 3, 1}, since pedigree code 1 has sub-pedigree code 3 and so row_of[2] = 1.
  for (int32_t k = 1; k <= s.nsub; ++k) r.row_of[static_cast<size_t>(s.iperm[static_cast<size_t>(k - 1)] - 1)] = k;
  return r;
}

// The refusals after the three checks of the routine, in this order: newid,
// the rest of the record, the genomic factor, the components.
void hmatrix_check_draw_inputs(const pedigree::SUBPEDIGREE& s, const genomic::A22INV_COMPONENTS& a22ic,
                               const sparse::densem* dense_factor, const genomic::apy_structure* apy) {
  const int64_t nsub = s.nsub, nlist = s.nlist;
  bool ok = nsub >= 0 && static_cast<int64_t>(s.iperm.size()) >= nsub;
  if (ok) {
    // Codes start at 1, hence the extra element. nsub codes within 1..nsub and without a repeat
    // must form a permutation, so no second pass is needed to look for gaps.
    std::vector<char> seen(static_cast<size_t>(nsub) + 1, 0);
    for (int64_t k = 0; k < nsub && ok; ++k) {
      const int32_t c = s.iperm[static_cast<size_t>(k)];
      ok = c >= 1 && c <= nsub && !seen[static_cast<size_t>(c)];
      if (ok) seen[static_cast<size_t>(c)] = 1;
    }
  }
  if (!ok) rt::stop_with_list(kDrawBadNewid);

  // The lengths come first because the loops below index these arrays. rped holds two parents per
  // animal, and rf is indexed by code from 0, hence nsub + 1.
  ok = nlist >= 0 && nlist <= nsub && static_cast<int64_t>(s.rgenid.size()) >= nlist &&
       static_cast<int64_t>(s.ped2gen.size()) >= nsub && static_cast<int64_t>(s.rped.size()) >= 2 * nsub &&
       static_cast<int64_t>(s.rf.size()) >= nsub + 1;
  for (int64_t i = 0; i < nlist && ok; ++i) {
    const int32_t c = s.rgenid[static_cast<size_t>(i)];
    // rgenid and ped2gen must undo each other on the listed animals. This also rules out a
    // repeated code in rgenid, as one ped2gen entry cannot equal two list positions.
    ok = c >= 1 && c <= nsub && s.ped2gen[static_cast<size_t>(c - 1)] == i + 1;
  }
  if (ok) {
    int64_t others = 0;
    for (int64_t j = 0; j < nsub; ++j)
      if (s.ped2gen[static_cast<size_t>(j)] > nlist) ++others;
    // The nongenotyped list must have exactly as many entries as X1 has rows. With nsub = 5 and
    // nlist = 2, three orders above 2 are needed; an unlisted animal with order 0 would leave two
    // and be refused.
    ok = others == nsub - nlist;
  }
  if (!ok) rt::stop_with_list(kDrawBadSubped);

  // The caller has made sure that exactly one factor is present, so a null dense_factor means that
  // apy can be dereferenced. The APY sum is taken in 64 bits to avoid overflow.
  if (dense_factor != nullptr)
    ok = dense_factor->n == nlist && dense_factor->a.rows() == nlist && dense_factor->a.cols() == nlist;
  else ok = apy->nCore >= 0 && apy->nYoung >= 0 && static_cast<int64_t>(apy->nCore) + apy->nYoung == nlist;
  if (!ok) rt::stop_with_list(kDrawBadFactorOrder);

  const int64_t m = nsub - nlist;
  // An empty result from the misfit test means that the components agree among themselves; the
  // other terms tie them to this sub-pedigree, with Ai22 on the listed animals and Ai11f on the
  // rest.
  ok = genomic::a22i_components_misfit(&a22ic.Ai11f, a22ic.Ai21, a22ic.Ai22, a22ic.iperm).empty() &&
       a22ic.Ai22.n == nlist && a22ic.Ai11f.n == m && static_cast<int64_t>(a22ic.iperm.size()) == m;
  if (!ok) rt::stop_with_list(kDrawBadComponents);
}

}  // namespace

// The factor count is settled before the input check, which relies on it. All the work is done in
// X1 and X2, and U is written only by the final merge, which is why a stop on the way leaves it as
// it was.
void draw_bv_from_H(const pedigree::SUBPEDIGREE& subped, const genomic::A22INV_COMPONENTS& a22ic,
                    rt::MatrixRef<double> U, const sparse::densem* chol_G, const sparse::densem* chol_Gi,
                    const genomic::apy_structure* apy) {
  const int factors = (chol_G != nullptr) + (chol_Gi != nullptr) + (apy != nullptr);
  if (factors == 0) rt::stop_with_list(kDrawNoFactor);
  if (factors > 1) rt::stop_with_list(kDrawSeveralFactors);
  if (U.rows != subped.nsub) rt::stop_with_list(kDrawSizeMismatch);
  hmatrix_check_draw_inputs(subped, a22ic, chol_G != nullptr ? chol_G : chol_Gi, apy);

  const int64_t nlist = subped.nlist, nnon = subped.nsub - subped.nlist;
  rt::Matrix<double> X1(nnon, U.cols), X2(nlist, U.cols);
  subped_split_mat(subped, U, X1, X2);
  if (chol_G != nullptr) {
    densem_factor_times_mat(*chol_G, X2);
  } else if (chol_Gi != nullptr) {
    // For standard normal z, inv(L') z has covariance inv(L') inv(L) = inv(L L') = G, so the
    // factor of inv(G) serves without forming G.
    densem_factor_t_solve_mat(*chol_Gi, X2);
  } else {
    apygi_t_solve_mat_input_order(*apy, X2);
  }
  // This must follow the genomic step: X2 has to hold the finished u2 here, while X1 still holds
  // plain deviates.
  condition_nongenotyped_draws(subped, a22ic, X2, X1);
  subped_merge_mat(subped, X1, X2, U);
}

void subped_split_mat(const pedigree::SUBPEDIGREE& subped, rt::MatrixRef<const double> U, rt::MatrixRef<double> X1,
                      rt::MatrixRef<double> X2) {
  const SubpedRows r = hmatrix_subped_rows(subped, subped.nlist);
  for (int64_t c = 0; c < U.cols; ++c) {
    // Two lookups lead from list position to row of U: rgenid gives the sub-pedigree code, row_of
    // the pedigree code, less 1 for the zero-based row. With rgenid[0] = 3 and row_of[2] = 1, row
    // 0 of X2 comes from row 0 of U.
    for (int64_t i = 0; i < subped.nlist; ++i)
      X2(i, c) = U(r.row_of[static_cast<size_t>(subped.rgenid[static_cast<size_t>(i)] - 1)] - 1, c);
    for (size_t k = 0; k < r.nongenotyped.size(); ++k)
      X1(static_cast<int64_t>(k), c) = U(r.row_of[static_cast<size_t>(r.nongenotyped[k] - 1)] - 1, c);
  }
}

void subped_merge_mat(const pedigree::SUBPEDIGREE& subped, rt::MatrixRef<const double> X1,
                      rt::MatrixRef<const double> X2, rt::MatrixRef<double> U) {
  // The maps are rebuilt exactly as in subped_split_mat, so each value returns to the row its
  // deviate came from.
  const SubpedRows r = hmatrix_subped_rows(subped, subped.nlist);
  for (int64_t c = 0; c < U.cols; ++c) {
    for (int64_t i = 0; i < subped.nlist; ++i)
      U(r.row_of[static_cast<size_t>(subped.rgenid[static_cast<size_t>(i)] - 1)] - 1, c) = X2(i, c);
    for (size_t k = 0; k < r.nongenotyped.size(); ++k)
      U(r.row_of[static_cast<size_t>(r.nongenotyped[k] - 1)] - 1, c) = X1(static_cast<int64_t>(k), c);
  }
}

void condition_nongenotyped_draws(const pedigree::SUBPEDIGREE& subped, const genomic::A22INV_COMPONENTS& a22ic,
                                  rt::MatrixRef<const double> X2, rt::MatrixRef<double> X1) {
  rt::Matrix<double> T1(X1.rows, X1.cols), T2(X2.rows, X2.cols);
  // The conditional mean goes to T1 because X1 still holds the deviates that the next step needs.
  a12_a22inv_times_mat(subped, a22ic, X2, T2, T1);
  // The solve comes before the addition; adding T1 first would send the mean through the factor as
  // well.
  ai11_factor_solve_mat(a22ic, X1);
  for (int64_t c = 0; c < X1.cols; ++c)
    for (int64_t i = 0; i < X1.rows; ++i) X1(i, c) += T1(i, c);
}

void a12_a22inv_times_mat(const pedigree::SUBPEDIGREE& subped, const genomic::A22INV_COMPONENTS& a22ic,
                          rt::MatrixRef<const double> X2, rt::MatrixRef<double> T2, rt::MatrixRef<double> T1) {
  const SubpedRows r = hmatrix_subped_rows(subped, X2.rows);
  for (int64_t c = 0; c < T2.cols; ++c)
    for (int64_t i = 0; i < T2.rows; ++i) T2(i, c) = 0.0;
  genomic::A22IC_TIMES_MATRIX(1.0, a22ic, X2, 0.0, T2);
  // With mf_flag 0 the callee never reads gamma, so a one-element view fills the argument.
  const double zero_gamma = 0.0;
  a12_times_mat_colleau(subped.nlist, subped.nsub - subped.nlist, subped.rped, subped.rgenid, r.nongenotyped,
                        subped.rf, T2, T1, 0, rt::MatrixRef<const double>(&zero_gamma, 1, 1));
}

void a12_times_mat_colleau(int32_t ngen, int32_t nnon, std::span<const int32_t> rped,
                           std::span<const int32_t> listpos, std::span<const int32_t> nongenotyped,
                           std::span<const double> rf, rt::MatrixRef<const double> T2, rt::MatrixRef<double> T1,
                           int32_t mf_flag, rt::MatrixRef<const double> gamma) {
  constexpr std::string_view routine = "a12_times_mat_colleau";
  const int64_t n = static_cast<int64_t>(ngen) + nnon;
  const bool mf = mf_flag > 0;
  // Without metafounders g is 0, which leaves gam empty and the vectors at length n.
  const int64_t g = mf ? gamma.rows : 0;
  bool ok = ngen >= 0 && nnon >= 0 && static_cast<int64_t>(listpos.size()) >= ngen &&
            static_cast<int64_t>(nongenotyped.size()) >= nnon && T2.rows >= ngen && T1.rows >= nnon &&
            T1.cols >= T2.cols && (!mf || gamma.cols == g);
  for (int64_t j = 0; j < ngen && ok; ++j)
    ok = listpos[static_cast<size_t>(j)] >= 1 && listpos[static_cast<size_t>(j)] <= n;
  for (int64_t k = 0; k < nnon && ok; ++k)
    ok = nongenotyped[static_cast<size_t>(k)] >= 1 && nongenotyped[static_cast<size_t>(k)] <= n;
  if (!ok) stop_hmatrix_shape(routine, "the lists or matrices do not fit the animals");
  // The copy is column-major without gaps, whatever the strides of the gamma view.
  std::vector<double> gam(static_cast<size_t>(g * g));
  for (int64_t j = 0; j < g; ++j)
    for (int64_t i = 0; i < g; ++i) gam[static_cast<size_t>(i + j * g)] = gamma(i, j);
  const auto len = static_cast<size_t>(n + g);
  std::vector<double> y(len), x(len), work(len);
  // A12 is never formed. Each column of T2 is spread over the genotyped positions of x with zeros
  // elsewhere, the whole A multiplies x, and the nongenotyped entries of y are the wanted rows.
  // The zeros keep nongenotyped animals and groups out of the sum.
  for (int64_t c = 0; c < T2.cols; ++c) {
    std::fill(x.begin(), x.end(), 0.0);
    for (int64_t j = 0; j < ngen; ++j) x[static_cast<size_t>(listpos[static_cast<size_t>(j)] - 1)] = T2(j, c);
    const int st = mf ? pedigree::colleau_a_times_vector_mf(static_cast<int32_t>(n), rped, rf, y, x, work, gam,
                                                            static_cast<int32_t>(g))
                      : pedigree::colleau_a_times_vector(static_cast<int32_t>(n), rped, rf, y, x, work);
    if (st != pedigree::kColleauOk) stop_hmatrix_shape(routine, "the pedigree does not fit the Colleau product");
    for (int64_t k = 0; k < nnon; ++k) T1(k, c) = y[static_cast<size_t>(nongenotyped[static_cast<size_t>(k)] - 1)];
  }
}

void ai11_factor_solve_mat(const genomic::A22INV_COMPONENTS& a22ic, rt::MatrixRef<double> X1) {
  const int64_t m = X1.rows;
  // With no rows there is nothing to solve, and the components are not looked at.
  if (m == 0) return;
  if (a22ic.Ai11f.n != m || static_cast<int64_t>(a22ic.iperm.size()) != m ||
      !genomic::a22i_components_misfit(&a22ic.Ai11f, a22ic.Ai21, a22ic.Ai22, a22ic.iperm).empty())
    stop_hmatrix_shape("ai11_factor_solve_mat", "the factor of Ai11 does not fit the rows");
  const std::vector<int32_t>& ip = a22ic.iperm;
  std::vector<double> w(static_cast<size_t>(m));
  for (int64_t c = 0; c < X1.cols; ++c) {
    // The scatter puts row i at place ip[i] of the factor's ordering, and the gather after the
    // solve reads through the same map, so results return to their own rows. With ip = {2, 3, 1},
    // row 0 goes to w[1] and comes back from there.
    for (int64_t i = 0; i < m; ++i) w[static_cast<size_t>(ip[static_cast<size_t>(i)] - 1)] = X1(i, c);
    ija_factor_back_solve(static_cast<int32_t>(m), a22ic.Ai11f.ia, a22ic.Ai11f.ja, a22ic.Ai11f.a, w);
    for (int64_t i = 0; i < m; ++i) X1(i, c) = w[static_cast<size_t>(ip[static_cast<size_t>(i)] - 1)];
  }
}

}  // namespace orvex::singlestep
