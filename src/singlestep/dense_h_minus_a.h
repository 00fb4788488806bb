// H - A as one dense matrix over all animals of the genomic pedigree, H the
// single-step relationship matrix conditioned on G - A22,
//   Delta = [A12 A22^-1 D A22^-1 A21 , A12 A22^-1 D ; D A22^-1 A21 , D],
// D = G - A22, built from the library's dense A, A22-inverse and G - A22
// with one-thread DGEMM calls on runs of result columns (the same bits on
// any team), then applied to the block of equations of each effect of a run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

inline constexpr std::string_view kDenseHSetting = "Setting up matrix using H conditioning on G-A22";
inline constexpr std::string_view kDenseHAnimals = "animals";
inline constexpr std::string_view kDenseHBlock = "block of equations";
inline constexpr std::string_view kDenseHCalculating = "Calculating H*LHS ...";
inline constexpr std::string_view kDenseHEnd = "End matrix multiplications DeltaConditional_times_x ...";

// For each effect e = ieff..ieff+ne-1 with s the levels of the effects
// before e (the model's nlev): y(s·ntr + r) := (Delta x(s·ntr + 1 ..))(r),
// r = 1..nlev(e)·ntr; y outside these blocks is untouched. The fourth
// argument is accepted beside the iterative products' level offsets and not
// read. Runs its products on the OpenMP default team. Refused with a
// message before any work: a block that does not hold exactly one equation
// per animal of the genomic pedigree or does not lie within x and y, effects
// outside the model, animal lists that do not split the pedigree's codes, and
// A, A22-inverse or G - A22 of the wrong order.
void H_TIMES_X_DENSE(runtime::VectorRef<double> y, runtime::VectorRef<const double> x, int32_t ieff,
                     std::span<const int32_t> start, int32_t ne, int32_t ntr);

// Delta itself (nanim by nanim, by animal code) on `threads` threads, after
// the same checks of the matrices and lists; the lines of its set-up are
// written as H_TIMES_X_DENSE writes them.
runtime::Matrix<double> dense_h_minus_a(int threads);

// Delta (M) and the work arrays of its products, kept by a caller that forms
// Delta again: their storage is used again when large enough, which saves
// the first touch of fresh pages on every call.
struct DenseHRoom {
  runtime::Matrix<double> M, T, Q;
  std::vector<runtime::Matrix<double>> runs;  // a thread's columns of M11
};
// Delta into room.M, the work arrays in the room.
void dense_h_minus_a(int threads, DenseHRoom& room);

}  // namespace orvex::singlestep
