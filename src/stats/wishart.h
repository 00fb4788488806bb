// Wishart-type samplers: a Wishart draw around a scale matrix (Bartlett
// construction), its generalized inverse, the inverse with chosen rows
// standardised, and a covariance matrix over two sets of variables whose second
// block is a correlation matrix. Every draw consumes its variates in a fixed
// order from the current generator; degrees of freedom below the order and
// indices out of range are refused before anything is drawn.
#pragma once

#include <cstdint>
#include <span>

#include "dense/matrix_ref.h"

namespace orvex::stats {

// W with E[W] = df S, of order n = the rows of s (diagonal and lower triangle
// read); n gamma then n(n-1)/2 normal variates, column by column.
dense::Matrix<double> sample_wishart(dense::MatrixRef<const double> s, int32_t df);
// Generalized inverse of a draw made as sample_wishart makes it.
dense::Matrix<double> sample_inverse_wishart(dense::MatrixRef<const double> s, int32_t df);
// The same inverse into r (n x n); the rows and columns listed in index (1-based)
// are standardised by sd, which receives their standard deviations (1 for the
// others, 0 for a listed dependent row, which stays zero).
void sample_inverse_wishart_corr(dense::VectorRef<const int32_t> index, dense::MatrixRef<const double> s,
                                 int32_t df, dense::MatrixRef<double> r, std::span<double> sd);
// A covariance matrix over the variables I and J (1-based positions in g and
// out, both p x p) drawn by blocks with nu degrees of freedom; its J block is a
// correlation matrix, and sd(1..nJ) receives the standard deviations it was
// scaled by. Other elements of out keep their values; g and out may be the
// same storage.
void sample_covariance_with_correlation_block(dense::VectorRef<const int32_t> i_set,
                                              dense::VectorRef<const int32_t> j_set,
                                              dense::MatrixRef<const double> g, int32_t nu,
                                              dense::MatrixRef<double> out, std::span<double> sd);

}  // namespace orvex::stats
