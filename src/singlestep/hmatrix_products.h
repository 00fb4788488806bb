// Products and solves of the H-matrix module with the genomic factors, for
// real64 column-major right-hand sides whose rows are the genotyped animals
// (one column per vector or sample), all in place:
// - the APY factor of G (left by CHOLESKY_APYG), L = [Lpp, 0; B', diag(s)] in
//   APY order: X := L X and X := L' X;
// - the APY factor of G-inverse (left by cholesky_ApyGi), R = [diag(d), 0;
//   B, Lpp] in non-core-first order: X := inv(R) X and X := inv(R') X;
// - a dense lower factor held in a densem: X := L X and X := inv(L') X.
// For standard normal columns Z, L Z and inv(R') Z both have covariance G.
// Rows after nCore + nYoung are never changed; a matrix of no columns is
// left as it is. Every block goes to one level-3 BLAS call for all columns.
//
// Checks: blocks whose extents differ from nCore and nYoung, a right-hand
// side with fewer rows than nCore + nYoung, and a dense factor whose order
// differs from the rows write "<routine>: <what>" and stop. An empty core
// block (nCore 0) is refused by BLAS's argument check, which stops the run.
#pragma once

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

// X := L X in APY order: X_y := B' X_c(old) + diag(s) X_y(old), the product
// formed whole before the diagonal term is added, then X_c := Lpp X_c.
void apyg_times_mat_apy_order(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
// The same for X in input order (permute to APY order, multiply, permute back).
void apyg_times_mat_input_order(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);

// X := L X in APY order without a copy: scale X_y, add B' X_c, then Lpp X_c.
void apyg_factor_times_mat(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
void apyg_factor_times_vec(const genomic::apy_structure& apy, runtime::VectorRef<double> x);
// X := L' X in APY order: X_c := Lpp' X_c + B X_y, then X_y := diag(s) X_y.
void apyg_factor_t_times_mat(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
void apyg_factor_t_times_vec(const genomic::apy_structure& apy, runtime::VectorRef<double> x);

// X := inv(R') X in non-core-first order: X_c := inv(Lpp') X_c, then
// X_y := (X_y - B' X_c) / d.
void apygi_t_solve_mat_young_first(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
void apygi_t_solve_vec_young_first(const genomic::apy_structure& apy, runtime::VectorRef<double> x);
// The same for X in input order: to APY order, swap the blocks, solve, swap
// back, back to input order.
void apygi_t_solve_mat_input_order(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
// X := inv(R) X in non-core-first order: X_y := X_y / d, then
// X_c := inv(Lpp) (X_c - B X_y).
void apygi_solve_mat_young_first(const genomic::apy_structure& apy, runtime::MatrixRef<double> X);
void apygi_solve_vec_young_first(const genomic::apy_structure& apy, runtime::VectorRef<double> x);

// With the lower triangle of L.a (the strict upper triangle is not read):
// X := L X and X := inv(L') X.
void densem_factor_times_mat(const sparse::densem& L, runtime::MatrixRef<double> X);
void densem_factor_t_solve_mat(const sparse::densem& L, runtime::MatrixRef<double> X);

}  // namespace orvex::singlestep
