// Cross-products Z diag(w) Z' without BLAS, tiled for the caches, and the
// kernels that set or rescale the diagonal of a relationship matrix G.
//
// Z is stored animals by markers ('N', n x m) or markers by animals ('T', m x n);
// C is n x n and is overwritten. For storage 'N' every element receives its
// terms (Z(i,k) Z(j,k)) w(k) one at a time in increasing marker order, so C is
// bit for bit the plain triple loop on a zeroed C, whatever the team size.
#pragma once

#include <cstdint>
#include <span>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// C := Z Z' for Z stored 'N'; they write "MMP - OPTML" / "MMP - OPTMLP" first.
void OPTML(MatrixRef<double> c, MatrixRef<const double> z);
void OPTMLP(MatrixRef<double> c, MatrixRef<const double> z);
// C := Z diag(w) Z' for Z stored 'N' (n = rows of Z).
void weighted_cross_product_n(MatrixRef<double> c, MatrixRef<const double> z, VectorRef<const double> w);
// C := Z' diag(w) Z for Z stored 'T' (n = columns of Z); sums within blocks of
// 128 markers, so results may differ from the plain loop in the last bits.
void weighted_cross_product_t(MatrixRef<double> c, MatrixRef<const double> z, VectorRef<const double> w);

// G(i,i) := S(i)/c(i) + 1 with S(i) the sum over markers k of
// ((x - (2p(k) + 1)) x + 2p(k)p(k)) / d(k), x = z + 2p(k), z the centred
// genotype of animal i; writes "UAR" first. Without a mask a centred genotype
// of exactly 0 adds nothing; with `missing` (one bit per entry of Z in Z's own
// column-major order, set where the genotype is missing) every called genotype
// adds its term and only missing ones add nothing. A zero c(i), or a zero d(k)
// at a marker that adds a term, stops the program with an "ERROR: " line.
void uar_diagonal_n(MatrixRef<double> g, MatrixRef<const double> z, VectorRef<const double> d,
                    VectorRef<const double> p, VectorRef<const double> c, std::span<const uint64_t> missing = {});
void uar_diagonal_t(MatrixRef<double> g, MatrixRef<const double> z, VectorRef<const double> d,
                    VectorRef<const double> p, VectorRef<const double> c, std::span<const uint64_t> missing = {});

// G(i,j) := G(i,j) / sqrt(d(i) d(j)); a product d(i) d(j) that is not positive
// stops the program (with an "ERROR: " line) before G is changed.
void scale_by_sqrt_diagonals(MatrixRef<double> g, VectorRef<const double> d);

}  // namespace orvex::dense
