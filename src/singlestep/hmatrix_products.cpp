// Products and solves with the APY factors and with a dense factor: one
// level-3 BLAS call per block for all columns, a plain loop for the diagonal
// of the non-core block.
#include "singlestep/hmatrix_products.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "runtime/blas_lapack.h"
#include "singlestep/hmatrix_blas.h"
#include "singlestep/hmatrix_orders.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// The blocks of the factor after the shape checks every APY operation makes.
ApyBlasBlocks hmatrix_apy_operands(std::string_view routine, const genomic::apy_structure& apy,
                                   rt::MatrixRef<const double> X) {
  ApyBlasBlocks b = apy_blas_blocks(routine, apy);
  if (X.rows < static_cast<int64_t>(b.nc) + b.ny) stop_hmatrix_shape(routine, "fewer rows than nCore + nYoung");
  return b;
}

// Rows r0..r0+n-1 of every column multiplied (or divided) by v(0..n-1), a
// column per step on the caller's team.
void hmatrix_scale_rows(BlasOperand& x, int64_t r0, int64_t n, int64_t cols, const double* v, bool divide) {
  hmatrix_for_each("hmatrix_scale_rows", hmatrix_loop_team(n * cols), cols, [&](int64_t k) {
    double* c = x.at(r0, k);
    if (divide) {
      for (int64_t i = 0; i < n; ++i) c[i] /= v[i];
    } else {
      for (int64_t i = 0; i < n; ++i) c[i] *= v[i];
    }
  });
}

void hmatrix_check_dense_factor(std::string_view routine, const sparse::densem& L, int64_t rows) {
  if (L.n < 0 || L.a.rows() != L.n || L.a.cols() != L.n)
    stop_hmatrix_shape(routine, "the values are not of the order n");
  if (rows != L.n) stop_hmatrix_shape(routine, "the order of the factor differs from the rows");
}

// The dense factor's values as a BLAS operand (they are never written).
rt::MatrixRef<double> hmatrix_dense_values(const sparse::densem& L) {
  return rt::MatrixRef<double>(const_cast<double*>(L.a.data()), L.a.rows(), L.a.cols());
}

const double kHmatrixOne = 1.0;
const double kHmatrixMinusOne = -1.0;
const double kHmatrixZero = 0.0;

}  // namespace

void apyg_times_mat_apy_order(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  constexpr std::string_view routine = "apyg_times_mat_apy_order";
  const ApyBlasBlocks b = hmatrix_apy_operands(routine, apy, X);
  const BlasInt nc = b.nc, ny = b.ny, cols = static_cast<BlasInt>(X.cols);
  BlasOperand x(X), gpp(b.gpp), gpy(b.gpy);
  const BlasInt ld = x.ld(), ldpp = gpp.ld(), ldpy = gpy.ld();
  if (nc == 0) {
    // BLAS's argument check refuses the empty core block; the call only
    // reaches its error handler.
    dtrmm_("L", "L", "N", "N", &nc, &cols, &kHmatrixOne, gpp.data(), &ldpp, x.data(), &ld, 1, 1, 1, 1);
  }
  // B' X_c is formed whole first and the diagonal term added to it after,
  // from the old non-core rows: only the non-core block of the product needs
  // room of its own, and DGEMM writes all of it before anything reads it.
  const int64_t young_values = static_cast<int64_t>(ny) * X.cols;
  rt::UnsetVector<double> t = hmatrix_unset_array(routine, young_values);
  double dummy = 0.0;
  double* tdata = t.empty() ? &dummy : t.data();
  const BlasInt ldt = std::max<BlasInt>(ny, 1);
  dgemm_("T", "N", &ny, &cols, &nc, &kHmatrixOne, gpy.data(), &ldpy, x.data(), &ld, &kHmatrixZero, tdata, &ldt, 1,
         1);
  dtrmm_("L", "L", "N", "N", &nc, &cols, &kHmatrixOne, gpp.data(), &ldpp, x.data(), &ld, 1, 1, 1, 1);
  hmatrix_for_each(routine.data(), hmatrix_loop_team(young_values), X.cols, [&](int64_t k) {
    double* c = x.at(nc, k);
    const double* p = tdata + k * ldt;
    for (int64_t j = 0; j < ny; ++j) c[j] = p[j] + b.gyy[j] * c[j];
  });
  x.write_back();
}

void apyg_times_mat_input_order(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  permute_mat_to_apy(apy, X);
  apyg_times_mat_apy_order(apy, X);
  permute_mat_from_apy(apy, X);
}

void apyg_factor_times_mat(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  const ApyBlasBlocks b = hmatrix_apy_operands("apyg_factor_times_mat", apy, X);
  const BlasInt nc = b.nc, ny = b.ny, cols = static_cast<BlasInt>(X.cols);
  BlasOperand x(X), gpp(b.gpp), gpy(b.gpy);
  const BlasInt ld = x.ld(), ldpp = gpp.ld(), ldpy = gpy.ld();
  hmatrix_scale_rows(x, nc, ny, X.cols, b.gyy, false);
  // B' X_c goes in before Lpp changes the core rows.
  dgemm_("T", "N", &ny, &cols, &nc, &kHmatrixOne, gpy.data(), &ldpy, x.data(), &ld, &kHmatrixOne, x.at(nc), &ld, 1,
         1);
  dtrmm_("L", "L", "N", "N", &nc, &cols, &kHmatrixOne, gpp.data(), &ldpp, x.data(), &ld, 1, 1, 1, 1);
  x.write_back();
}

void apyg_factor_times_vec(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  apyg_factor_times_mat(apy, hmatrix_column(x));
}

void apyg_factor_t_times_mat(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  const ApyBlasBlocks b = hmatrix_apy_operands("apyg_factor_t_times_mat", apy, X);
  const BlasInt nc = b.nc, ny = b.ny, cols = static_cast<BlasInt>(X.cols);
  BlasOperand x(X), gpp(b.gpp), gpy(b.gpy);
  const BlasInt ld = x.ld(), ldpp = gpp.ld(), ldpy = gpy.ld();
  dtrmm_("L", "L", "T", "N", &nc, &cols, &kHmatrixOne, gpp.data(), &ldpp, x.data(), &ld, 1, 1, 1, 1);
  // B X_y goes in before the non-core rows are scaled.
  dgemm_("N", "N", &nc, &cols, &ny, &kHmatrixOne, gpy.data(), &ldpy, x.at(nc), &ld, &kHmatrixOne, x.data(), &ld, 1,
         1);
  hmatrix_scale_rows(x, nc, ny, X.cols, b.gyy, false);
  x.write_back();
}

void apyg_factor_t_times_vec(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  apyg_factor_t_times_mat(apy, hmatrix_column(x));
}

void apygi_t_solve_mat_young_first(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  const ApyBlasBlocks b = hmatrix_apy_operands("apygi_t_solve_mat_young_first", apy, X);
  const BlasInt nc = b.nc, ny = b.ny, cols = static_cast<BlasInt>(X.cols);
  BlasOperand x(X), gpp(b.gpp), gpy(b.gpy);
  const BlasInt ld = x.ld(), ldpp = gpp.ld(), ldpy = gpy.ld();
  dtrsm_("L", "L", "T", "N", &nc, &cols, &kHmatrixOne, gpp.data(), &ldpp, x.at(ny), &ld, 1, 1, 1, 1);
  // The non-core rows take the core values after the solve.
  dgemm_("T", "N", &ny, &cols, &nc, &kHmatrixMinusOne, gpy.data(), &ldpy, x.at(ny), &ld, &kHmatrixOne, x.data(),
         &ld, 1, 1);
  hmatrix_scale_rows(x, 0, ny, X.cols, b.gyy, true);
  x.write_back();
}

void apygi_t_solve_vec_young_first(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  apygi_t_solve_mat_young_first(apy, hmatrix_column(x));
}

void apygi_t_solve_mat_input_order(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  permute_mat_to_apy(apy, X);
  swap_mat_core_young(apy, X);
  apygi_t_solve_mat_young_first(apy, X);
  swap_mat_young_core(apy, X);
  permute_mat_from_apy(apy, X);
}

void apygi_solve_mat_young_first(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  const ApyBlasBlocks b = hmatrix_apy_operands("apygi_solve_mat_young_first", apy, X);
  const BlasInt nc = b.nc, ny = b.ny, cols = static_cast<BlasInt>(X.cols);
  BlasOperand x(X), gpp(b.gpp), gpy(b.gpy);
  const BlasInt ld = x.ld(), ldpp = gpp.ld(), ldpy = gpy.ld();
  hmatrix_scale_rows(x, 0, ny, X.cols, b.gyy, true);
  dgemm_("N", "N", &nc, &cols, &ny, &kHmatrixMinusOne, gpy.data(), &ldpy, x.data(), &ld, &kHmatrixOne, x.at(ny),
         &ld, 1, 1);
  dtrsm_("L", "L", "N", "N", &nc, &cols, &kHmatrixOne, gpp.data(), &ldpp, x.at(ny), &ld, 1, 1, 1, 1);
  x.write_back();
}

void apygi_solve_vec_young_first(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  apygi_solve_mat_young_first(apy, hmatrix_column(x));
}

void densem_factor_times_mat(const sparse::densem& L, rt::MatrixRef<double> X) {
  hmatrix_check_dense_factor("densem_factor_times_mat", L, X.rows);
  BlasOperand x(X), l(hmatrix_dense_values(L));
  const BlasInt n = L.n, cols = static_cast<BlasInt>(X.cols), ld = x.ld(), ldl = l.ld();
  dtrmm_("L", "L", "N", "N", &n, &cols, &kHmatrixOne, l.data(), &ldl, x.data(), &ld, 1, 1, 1, 1);
  x.write_back();
}

void densem_factor_t_solve_mat(const sparse::densem& L, rt::MatrixRef<double> X) {
  hmatrix_check_dense_factor("densem_factor_t_solve_mat", L, X.rows);
  BlasOperand x(X), l(hmatrix_dense_values(L));
  const BlasInt n = L.n, cols = static_cast<BlasInt>(X.cols), ld = x.ld(), ldl = l.ld();
  dtrsm_("L", "L", "T", "N", &n, &cols, &kHmatrixOne, l.data(), &ldl, x.data(), &ld, 1, 1, 1, 1);
  x.write_back();
}

}  // namespace orvex::singlestep
