// The right-hand-side adjustment members. The size checks count entries, not
// levels: with ntr equations a level, a solution vector as long as the number
// of levels passes a level count and is then read far beyond its end.
#include "singlestep/rhs_block_adjust.h"

#include <algorithm>
#include <vector>

#include "runtime/blas_lapack.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// The level's row i (1-based), or 0 when the call changes nothing; stops on
// vectors too short for the block's levels or a v that is not square.
int32_t checked_row(int32_t level, int32_t n, int64_t ntr, int64_t v_cols, size_t rhs_size, size_t sol_size,
                    int32_t row_offset, int32_t col_offset) {
  // Levels outside the block's rows get 0 before the vectors are measured, so short vectors do no
  // harm there; with row_offset = 3 and n = 4 only levels 4 to 7 go further.
  if (level <= row_offset) return 0;
  if (static_cast<int64_t>(level) > static_cast<int64_t>(row_offset) + n) return 0;
  const int64_t sol_entries = static_cast<int64_t>(sol_size);
  // With ntr = 2, row_offset = 3, col_offset = 0 and n = 4, sol needs 14 entries, and level 5
  // needs 10 in rhs. The tests on level and col_offset keep a negative offset from giving a
  // pointer before the start of rhs or sol.
  if (sol_entries < ntr * (static_cast<int64_t>(row_offset) + n) ||
      sol_entries < ntr * (static_cast<int64_t>(col_offset) + n) ||
      static_cast<int64_t>(rhs_size) < ntr * static_cast<int64_t>(level) || level < 1 || col_offset < 0)
    rt::stop_with_list(kAdjustOffsetsTooLarge);
  // ntr comes from the rows of v, while its columns have to match a solution block, which also
  // holds ntr entries.
  if (v_cols != ntr) rt::stop_with_list(kAdjustVNotSquare, ntr, v_cols);
  return level - row_offset;
}

// Positions k0..k1-1 (from 0) of row i, checked against the arrays.
template <class Mat>
void row_positions(const Mat& mat, int32_t i, int64_t& k0, int64_t& k1) {
  const int64_t nel = static_cast<int64_t>(std::min(mat.ja.size(), mat.a.size()));
  if (static_cast<int64_t>(mat.ia.size()) <= mat.n) rt::stop_with_list(kAdjustColumnOutside, i, 0);
  // The stored pointers count from 1 and the end is exclusive: ia = {1, 3, 4} gives row 2 the
  // positions k0 = 2, k1 = 3, one element. Equal pointers are an empty row and pass.
  k0 = static_cast<int64_t>(mat.ia[static_cast<size_t>(i - 1)]) - 1;
  k1 = static_cast<int64_t>(mat.ia[static_cast<size_t>(i)]) - 1;
  if (k0 < 0 || k1 < k0 || k1 > nel) rt::stop_with_list(kAdjustColumnOutside, i, 0);
}

// The column is tested as it is visited, before it turns into an offset into sol; columns of other
// rows are not looked at.
template <class Mat>
int32_t checked_column(const Mat& mat, int32_t i, int64_t k) {
  const int32_t c = mat.ja[static_cast<size_t>(k)];
  if (c < 1 || c > mat.n) rt::stop_with_list(kAdjustColumnOutside, i, c);
  return c;
}

// Subtracts a v s from rhs element by element, so an element costs about ntr squared
// multiplications. A column found out of range stops the call after the earlier elements have
// already changed rhs.
template <class Mat>
void byelement(int32_t level, const Mat& mat, rt::MatrixRef<const double> v, std::span<double> rhs,
               std::span<const double> sol, int32_t row_offset, int32_t col_offset) {
  const int64_t ntr = v.rows;
  const int32_t i = checked_row(level, mat.n, ntr, v.cols, rhs.size(), sol.size(), row_offset, col_offset);
  if (i == 0 || ntr < 1) return;
  int64_t k0 = 0, k1 = 0;
  row_positions(mat, i, k0, k1);
  double* r = rhs.data() + ntr * (level - 1);
  for (int64_t k = k0; k < k1; ++k) {
    const int32_t c = checked_column(mat, i, k);
    const double a = mat.a[static_cast<size_t>(k)];
    // Only an exact zero is skipped, and after its column was tested. An infinite or NaN solution
    // behind a stored zero therefore does not reach rhs here, while rowsum and ADJUST_RHS_BLOCK
    // multiply it in.
    if (a == 0.0) continue;
    const double* s = sol.data() + ntr * (static_cast<int64_t>(col_offset) + c - 1);
    for (int64_t p = 0; p < ntr; ++p) {
      double dot = 0.0;
      for (int64_t q = 0; q < ntr; ++q) dot += v(p, q) * s[q];
      r[p] -= a * dot;
    }
  }
}

// Since v is the same for the whole row, the sum of a s can be formed first and multiplied by v
// once: ntr multiplications an element and ntr squared for the row. rhs is written only at the
// end, so a stop on a bad column leaves it as it was.
template <class Mat>
void rowsum(int32_t level, const Mat& mat, rt::MatrixRef<const double> v, std::span<double> rhs,
            std::span<const double> sol, int32_t row_offset, int32_t col_offset) {
  const int64_t ntr = v.rows;
  const int32_t i = checked_row(level, mat.n, ntr, v.cols, rhs.size(), sol.size(), row_offset, col_offset);
  if (i == 0 || ntr < 1) return;
  int64_t k0 = 0, k1 = 0;
  row_positions(mat, i, k0, k1);
  std::vector<double> t(static_cast<size_t>(ntr), 0.0);
  for (int64_t k = k0; k < k1; ++k) {
    const int32_t c = checked_column(mat, i, k);
    const double a = mat.a[static_cast<size_t>(k)];
    const double* s = sol.data() + ntr * (static_cast<int64_t>(col_offset) + c - 1);
    for (int64_t m = 0; m < ntr; ++m) t[static_cast<size_t>(m)] += a * s[m];
  }
  std::vector<double> s(static_cast<size_t>(ntr), 0.0);
  for (int64_t m = 0; m < ntr; ++m)
    for (int64_t p = 0; p < ntr; ++p) s[static_cast<size_t>(p)] += t[static_cast<size_t>(m)] * v(p, m);
  double* r = rhs.data() + ntr * (level - 1);
  for (int64_t p = 0; p < ntr; ++p) r[p] -= s[static_cast<size_t>(p)];
}

}  // namespace

// Does the per-element update and also gathers the level's own coefficients into diag, which is
// added to and not cleared, so the caller sets its start value.
void ADJUST_RHS_BLOCK(int32_t level, const sparse::ija& mat, rt::MatrixRef<const double> v, std::span<double> rhs,
                      std::span<const double> sol, rt::MatrixRef<double> diag, int32_t row_offset,
                      int32_t col_offset) {
  const int64_t ntr = v.rows;
  // Leaving here means that i is at least 1 below, and that the shape of diag is not judged for a
  // level outside the block.
  if (level <= row_offset || static_cast<int64_t>(level) > static_cast<int64_t>(row_offset) + mat.n) return;
  const int32_t i = checked_row(level, mat.n, ntr, v.cols, rhs.size(), sol.size(), row_offset, col_offset);
  if (diag.rows != v.rows || diag.cols != v.cols) rt::stop_with_list(kAdjustDiagDimensions);
  int64_t k0 = 0, k1 = 0;
  row_positions(mat, i, k0, k1);
  double* r = rhs.data() + ntr * (level - 1);
  std::vector<double> s(static_cast<size_t>(ntr));
  for (int64_t k = k0; k < k1; ++k) {
    const int32_t c = checked_column(mat, i, k);
    const double a = mat.a[static_cast<size_t>(k)];
    const int64_t lc = static_cast<int64_t>(col_offset) + c;
    const double* x = sol.data() + ntr * (lc - 1);
    std::fill(s.begin(), s.end(), 0.0);
    for (int64_t m = 0; m < v.cols; ++m)
      for (int64_t p = 0; p < ntr; ++p) s[static_cast<size_t>(p)] += v(p, m) * x[m];
    for (int64_t p = 0; p < ntr; ++p) r[p] -= a * s[static_cast<size_t>(p)];
    // Levels are compared, not row and column numbers: with row_offset = 0, col_offset = 5 and
    // level 7, column 2 is the match. The element's product with the current solution is
    // subtracted from rhs all the same, so the caller has to allow for it when it solves with
    // diag.
    if (lc == level)
      for (int64_t m = 0; m < diag.cols; ++m)
        for (int64_t p = 0; p < diag.rows; ++p) diag(p, m) += a * v(p, m);
  }
}

void adjust_rhs_block_ija_byelement(int32_t level, const sparse::ija& mat, rt::MatrixRef<const double> v,
                                    std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                    int32_t col_offset) {
  byelement(level, mat, v, rhs, sol, row_offset, col_offset);
}

void adjust_rhs_block_ija8_byelement(int32_t level, const sparse::ija8& mat, rt::MatrixRef<const double> v,
                                     std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                     int32_t col_offset) {
  byelement(level, mat, v, rhs, sol, row_offset, col_offset);
}

void adjust_rhs_block_ija_rowsum(int32_t level, const sparse::ija& mat, rt::MatrixRef<const double> v,
                                 std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                 int32_t col_offset) {
  rowsum(level, mat, v, rhs, sol, row_offset, col_offset);
}

void adjust_rhs_block_ija8_rowsum(int32_t level, const sparse::ija8& mat, rt::MatrixRef<const double> v,
                                  std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                                  int32_t col_offset) {
  rowsum(level, mat, v, rhs, sol, row_offset, col_offset);
}

// Reads column i in place of row i, which gives the same sum only for a symmetric matrix with both
// triangles filled.
void adjust_rhs_block_dense(int32_t level, const sparse::densem& mat, rt::MatrixRef<const double> v,
                            std::span<double> rhs, std::span<const double> sol, int32_t row_offset,
                            int32_t col_offset) {
  const int64_t ntr = v.rows;
  const int32_t n = mat.n;
  const int32_t i = checked_row(level, n, ntr, v.cols, rhs.size(), sol.size(), row_offset, col_offset);
  if (i == 0 || ntr < 1) return;
  if (mat.a.rows() < n || mat.a.cols() < n) rt::stop_with_list(kAdjustColumnOutside, i, n);
  double* r = rhs.data() + ntr * (level - 1);
  // b is the ntr by n matrix B without a copy: solution blocks lie next to each other, so the
  // leading dimension is ntr.
  const double* b = sol.data() + ntr * static_cast<int64_t>(col_offset);
  if (ntr == 1) {
    double sum = 0.0;
    for (int32_t j = 1; j <= n; ++j) sum += mat.at(j, i) * b[j - 1];
    r[0] -= v(0, 0) * sum;
    return;
  }
  // W = v B: v goes to the BLAS as a contiguous copy when it is a strided view.
  std::vector<double> vc(static_cast<size_t>(ntr * ntr));
  for (int64_t q = 0; q < ntr; ++q)
    for (int64_t p = 0; p < ntr; ++p) vc[static_cast<size_t>(p + q * ntr)] = v(p, q);
  std::vector<double> w(static_cast<size_t>(ntr) * static_cast<size_t>(n));
  const BlasInt m = static_cast<BlasInt>(ntr), cols = n, k = static_cast<BlasInt>(ntr);
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &m, &cols, &k, &one, vc.data(), &m, b, &k, &zero, w.data(), &m, 1, 1);
  std::vector<double> s(static_cast<size_t>(ntr), 0.0);
  for (int32_t j = 1; j <= n; ++j) {
    const double a = mat.at(j, i);
    const double* wj = w.data() + ntr * (j - 1);
    for (int64_t p = 0; p < ntr; ++p) s[static_cast<size_t>(p)] += a * wj[p];
  }
  for (int64_t p = 0; p < ntr; ++p) r[p] -= s[static_cast<size_t>(p)];
}

}  // namespace orvex::singlestep
