// The extra levels ride along with the genotyped animals as further rows of
// the gathered columns, so the gather and the combination are those of the
// genomic block products; only the products in between differ.
#include "genomic/extra_equation_products.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_block_products.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::MatrixRef;

// Adds the product to y in three steps: gather the needed entries of x into Z, replace each column
// of Z by K times itself, and combine the columns into y. Z has one column per active block, with
// the ngen animal rows first and the q extra levels below them. All shape and range checks run
// before the gather.
constexpr const char* kExtraRoutine = "ax_g_usr_add_densem_mt_3";

// A column-major copy of m with leading dimension m.rows when m is not
// already laid out so; `keep` holds the copy.
const double* contiguous(MatrixRef<const double> m, runtime::Matrix<double>& keep) {
  // The result may point into m or into keep, so both must outlive its use. A 100-row view with a
  // column stride of 120 is copied, because the BLAS calls pass the row count as leading
  // dimension.
  if (m.row_stride == 1 && m.col_stride == m.rows) return m.data;
  keep = runtime::Matrix<double>(m.rows, m.cols);
  for (int64_t j = 0; j < m.cols; ++j)
    for (int64_t i = 0; i < m.rows; ++i) keep(i, j) = m(i, j);
  return keep.data();
}

}  // namespace

// Worked case for one column with ngen = 2, q = 1, T = (2, 3), S = 4, u = (1, 1), v = 5: the
// animal part becomes (-10, -15) and the level part -5 + 20 = 15.
void ax_g_usr_add_densem_mt_3(MatrixRef<const double> T, MatrixRef<const double> S, runtime::VectorRef<double> y,
                              runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> off,
                              int32_t ne, int32_t ntr, double w, int32_t l0, int32_t q,
                              std::optional<int32_t> msg) {
  open_group_product(kBlockProductLabel, T.rows * T.cols, y.size, x.size, msg);
  // Comes before the shape tests, so with q = 0 T and S may have any shape.
  if (q < 1) return;
  const auto& ids = genomic_genotype_store().GenId;
  const int64_t ngen = static_cast<int64_t>(ids.size());
  const std::string who(kExtraRoutine);
  if (T.rows != ngen || T.cols != q) runtime::stop_with_list(who + ": T is not ngen by q", T.rows, T.cols);
  if (S.rows != q || S.cols != q) runtime::stop_with_list(who + ": S is not q by q", S.rows, S.cols);
  if (l0 < 0) runtime::stop_with_list(who + ": negative level count", l0);
  const GroupCall g{ieff, off, ne, ntr, w};
  const auto ids_span = genotyped_codes_of_order(kExtraRoutine, ngen);
  const int64_t room = std::min(y.size, x.size);
  // With no animals there is no smallest or largest code to dereference.
  if (ngen > 0) {
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    check_group_call(kExtraRoutine, g, *lo, *hi, room);
  }
  // The extra codes are consecutive, so their two ends stand for all of them.
  check_group_call(kExtraRoutine, g, static_cast<int64_t>(l0) + 1, static_cast<int64_t>(l0) + q, room);

  std::vector<int32_t> codes(ids_span.begin(), ids_span.end());
  // Appended in level order, so level l0 + i sits in row ngen + i - 1 of Z, counted from 0.
  for (int32_t i = 1; i <= q; ++i) codes.push_back(l0 + i);
  const ActiveColumns active = active_columns(g);
  const int64_t rows = ngen + q;
  runtime::Matrix<double> Z(rows, active.nactive);
  gather_active_columns(g, active, codes, x, Z.ref());

  const bool by_blas = genomic_options_state().whichMatVecMult == 2;
  runtime::Matrix<double> t_copy, s_copy;
  const double* t = by_blas ? contiguous(T, t_copy) : nullptr;
  const double* s = by_blas ? contiguous(S, s_copy) : nullptr;
  // Separate results, because both products need the old u and v.
  std::vector<double> p(static_cast<size_t>(ngen)), r(static_cast<size_t>(q));
  for (int32_t j = 0; j < active.nactive; ++j) {
    double* u = Z.data() + j * rows;
    double* v = u + ngen;
    if (by_blas) {
      const int32_t n32 = static_cast<int32_t>(ngen), rows32 = static_cast<int32_t>(rows);
      dense::INTERFACE_BLAS_DGEMM('N', 'N', n32, 1, q, -1.0, t, n32, v, rows32, 0.0, p.data(), n32);
      dense::INTERFACE_BLAS_DGEMM('T', 'N', q, 1, n32, -1.0, t, n32, u, rows32, 0.0, r.data(), q);
      // The factor 1.0 on r keeps the -T'u of the call before, so this call must come second.
      dense::INTERFACE_BLAS_DSYMM('L', 'L', q, 1, 1.0, s, q, v, rows32, 1.0, r.data(), q);
    } else {
      std::fill(p.begin(), p.end(), 0.0);
      for (int64_t i = 0; i < q; ++i)
        for (int64_t k = 0; k < ngen; ++k) p[static_cast<size_t>(k)] += T(k, i) * v[i];
      for (double& e : p) e = -e;
      for (int64_t i = 0; i < q; ++i) {
        double dot = 0.0;
        for (int64_t k = 0; k < ngen; ++k) dot += T(k, i) * u[k];
        r[static_cast<size_t>(i)] = -dot;
      }
      // Reads both triangles of S, unlike the BLAS branch, so the two agree only when S is stored
      // full and symmetric.
      for (int64_t i = 0; i < q; ++i)
        for (int64_t a = 0; a < q; ++a) r[static_cast<size_t>(a)] += S(a, i) * v[i];
    }
    // Overwrites the column only now that p and r are both complete.
    std::copy(p.begin(), p.end(), u);
    std::copy(r.begin(), r.end(), v);
  }
  // Takes the same codes as the gather, so each row returns to the equations it came from.
  combine_active_columns(g, active, codes, Z.ref(), y);
}

// The parameters are unnamed because none is read; the call ends in the stop.
void Ax_g_usr_add_mt_dense_symm(const sparse::dense_symm&, runtime::VectorRef<double>,
                                runtime::VectorRef<const double>, int32_t, std::span<const int32_t>, int32_t,
                                int32_t, double, std::optional<bool>, std::optional<int32_t>) {
  runtime::stop_with_list(kDenseSymmProductRefused);
}

}  // namespace orvex::genomic
