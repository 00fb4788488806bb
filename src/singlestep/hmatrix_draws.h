// Random draws of the H-matrix module and the dense pedigree routines that
// support them: standard normal fills, rows drawn with a trait covariance,
// multi-trait breeding values drawn along a pedigree (parent average plus
// Mendelian sampling), Mendelian sampling variances, the back substitution
// with a sparse square-root factor and a threshold selection.
//
// Every value comes from the process-wide generator (stats::random_std_normal,
// widened to real64) in a fixed order: index order for vectors, column by
// column for matrices, animal by animal and trait by trait along a pedigree;
// one seed and one call order give one result. Trait covariances are factored
// on a private copy by dense::cholesky_inplace_r8, whose pivots below 1e-10
// drop their trait and whose negative pivots stop the run.
#pragma once

#include <cstdint>
#include <span>

#include "pedigree/subpedigree.h"
#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

// x(1..n) := standard normal values, x(1) first; n above the length of x stops.
void fill_std_normal_vec(int32_t n, runtime::VectorRef<double> x);
// Every element of X, column by column, rows in order within a column.
void fill_std_normal_mat(runtime::MatrixRef<double> X);
// The rows of X become independent draws from N(0, C): X := Z L' for Z of
// standard normals (filled as fill_std_normal_mat does) and C = L L'. C must
// be square of the order of X's column count (else a line and a stop).
void draw_mvn_rows(runtime::MatrixRef<const double> C, runtime::MatrixRef<double> X);

// Row j of U (nped rows at least, one column per trait of C) receives the
// breeding values drawn for pedigree animal j: animals in increasing
// sub-pedigree code, each p + sqrt(m) L z with p the parent average of the
// rows drawn so far (parents outside 1..nped unknown) and m its Mendelian
// sampling variance; every other element of U ends as 0. A record whose nsub
// differs from nped, whose newid (iperm) is not one to one onto 1..nped, or a
// U or C of other shapes, writes a line and stops before anything changes.
void draw_bv_along_pedigree(const pedigree::SUBPEDIGREE& subp, runtime::MatrixRef<const double> C,
                            runtime::MatrixRef<double> U);

// msv(i) := (w - F_s - F_d)/4 for animal i of the (2, n) table ped, w = 2
// plus one for each parent outside 1..n, whose F is then taken as 0 (F from
// index 0). A table, F or msv too short writes a line and stops.
void mendelian_sampling_variances(pedigree::PedigreeTable ped, std::span<const double> F, std::span<double> msv);

// x := inv(R) x for R = D^(1/2) U in compressed rows (row i: d_i first, then
// the u_ij of the unit upper triangle), rows n down to 1: x_i/sqrt(d_i) -
// sum u_ij x_j, a zero pivot leaving its row unscaled.
void ija_factor_back_solve(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja,
                           std::span<const double> a, runtime::VectorRef<double> x);

// idx lists, in increasing order, the positions i in 1..n with x(i) > t; the
// rest of idx is 0. n above the length of x, or more positions than idx
// holds, writes a line and stops.
void indices_above_threshold(int32_t n, int32_t t, std::span<const int32_t> x, std::span<int32_t> idx);

}  // namespace orvex::singlestep
