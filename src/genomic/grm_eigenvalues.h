// Eigenvalues of Z'Z, singular values of Z and eigenvalues of a relationship
// matrix, each written with its explained-variance columns and summarised on
// standard output.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "genomic/matrix_info.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr int32_t kEigenReportUnit = 888;
inline constexpr int32_t kSvdScratchUnit = 889;
inline constexpr std::string_view kSnpEigenFile = "snp_eigen";
inline constexpr std::string_view kSnpSvdFile = "snp_svd";
inline constexpr std::string_view kSvdScratchFile = "svdZ.tmp";
inline constexpr std::string_view kEigenvaluesSuffix = "_eigenvalues";

// Counts of the largest values whose share of the sum of all values first
// reaches 90, 95, 98 and 99 %: over all values, and at a positive value only
// (0 when never reached).
struct ThresholdCounts {
  std::array<int32_t, 4> all{};
  std::array<int32_t, 4> positive{};
};
// `values` in descending order, `percent` their shares of the sum of all.
ThresholdCounts threshold_counts(std::span<const double> values, std::span<const double> percent);

// Eigenvalues of Z'Z through a rank-k update and DSYEV; Z holds animals by
// markers, or markers by animals when `transposed`. Writes "snp_eigen".
void eigen_ztz(runtime::MatrixRef<const double> z, bool transposed = false);
// Singular values of Z (column-major, contiguous); Z is decomposed in place
// and restored from memory or "svdZ.tmp" by the SVD save mode of the
// options, or the run ends after "snp_svd" in the "stop" mode. Writes "snp_svd".
void svd_z(runtime::MatrixRef<double> z);
// Eigenvalues of a copy of the matrix; writes "<name>_eigenvalues".
void eigen_matrix(const sparse::densem& matrix, const matrix_info& info);

}  // namespace orvex::genomic
