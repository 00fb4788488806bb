// The genomic product with extra equations for solvers that iterate on data:
// y := y + w·(C ⊗ K)·x over the genotyped animals' equations and q extra
// levels of each effect of a group, K = [0, −T; −T', S] never formed. Also the
// dense_symm member of the genomic block products, which is not provided.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr std::string_view kDenseSymmProductRefused = "Ax_g_usr_add_mt_dense_symm  NOT implemeted";

// T is ngen x q (row k the k-th genotyped animal), S q x q symmetric and
// stored full; the extra levels of each effect have the codes l0+1..l0+q.
// Each active (effect, trait) block costs the products −T v and −T'u + S v
// of its column, through BLAS (lower triangle of S) when whichMatVecMult is 2
// and by plain loops otherwise; the covariance coefficients and w enter in
// the combination. q < 1 returns without reading x. Shapes of T and S other
// than these, and equations outside x or y, stop naming the routine.
void ax_g_usr_add_densem_mt_3(runtime::MatrixRef<const double> T, runtime::MatrixRef<const double> S,
                              runtime::VectorRef<double> y, runtime::VectorRef<const double> x, int32_t ieff,
                              std::span<const int32_t> off, int32_t ne, int32_t ntr, double w, int32_t l0,
                              int32_t q, std::optional<int32_t> msg = std::nullopt);

// Not provided: prints "Ax_g_usr_add_mt_dense_symm  NOT implemeted" and stops.
[[noreturn]] void Ax_g_usr_add_mt_dense_symm(const sparse::dense_symm& B, runtime::VectorRef<double> y,
                                             runtime::VectorRef<const double> x, int32_t ieff,
                                             std::span<const int32_t> off, int32_t ne, int32_t ntr, double w,
                                             std::optional<bool> solve = std::nullopt,
                                             std::optional<int32_t> msg = std::nullopt);

}  // namespace orvex::genomic
