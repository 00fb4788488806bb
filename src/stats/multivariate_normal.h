// Multivariate normal vectors: the generator library's single-precision form
// (a parameter array holding the mean and an upper Cholesky factor) and the
// double-precision sampler that the other samplers call, which keeps a
// process-wide workspace between calls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::stats {

// ---- single precision, parameter array (P, mean(1..P), R by rows) ----
// Packs P, the mean and the upper factor R (R'R = covm) into parm; covm is
// P x P by columns and its upper triangle is overwritten by R. P <= 0 or a
// matrix that is not positive definite stops the program.
void SETGMN(std::span<const float> meanv, std::span<float> covm, int32_t p, std::span<float> parm);
// One vector x(1..P) from a parameter array; work holds the P normal variates.
// A parameter array with P < 1 draws nothing.
void random_mvn_from_parameters(std::span<const float> parm, std::span<float> x, std::span<float> work);
// SETGMN on an array of its own, then one draw.
void random_multivariate_normal_lib(std::span<const float> meanv, std::span<float> covm, int32_t p,
                                    std::span<float> x);
// Upper Cholesky factor in place of the n x n upper triangle of a (leading
// dimension lda); info 0, or the first column whose pivot is not positive.
void cholesky_upper_r4(float* a, int32_t lda, int32_t n, int32_t& info);

// ---- double precision ----
// The sampler's workspace: a factor store and a draw store of the largest
// order seen so far (grown, never shrunk).
struct MvnWorkspace {
  std::vector<double> factor;
  std::vector<double> draws;
  int32_t capacity = 0;
};
MvnWorkspace& multivariate_normal_state();
void reset_multivariate_normal_state();

// mean + L z, with L the lower Cholesky factor of v (pivots below 1e-10 in
// magnitude dropped) and z the next n standard normal variates, drawn first.
std::vector<double> sample_multivariate_normal(dense::VectorRef<const double> mean,
                                               dense::MatrixRef<const double> v);

}  // namespace orvex::stats
