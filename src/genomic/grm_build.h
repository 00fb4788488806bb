// The genomic relationship matrix G of the genotyped animals from the
// centred genotype matrix Z (five methods, four scalings), and the checks
// that act on finished relationship matrices: diagonal outliers, possible
// duplicate samples, inverse diagonals against those of A22, and the removal
// of flagged animals from a matrix.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// The scale of the last G built (0 before any), as "sum2pq" records it.
struct GrmBuildState {
  double scale = 0.0;
};
GrmBuildState& grm_build_state();
void reset_grm_build_state();

inline constexpr std::string_view kSum2pqFile = "sum2pq";
inline constexpr std::string_view kCheckGimA22iFile = "Check_Diagonal_GimA22i";

namespace grm_build_msg {
inline constexpr std::string_view kWrongScale = "wrong whichscale";
inline constexpr std::string_view kCalculating = " Calculating G Matrix ";
inline constexpr std::string_view kScaleSum2pq = "Scale by Sum(2pq). Average:";
inline constexpr std::string_view kScaleTrace = "Scale by Trace: ";
inline constexpr std::string_view kScaleGianola = "Scale by Gianola et al. 2009";
inline constexpr std::string_view kNotMatch = "RemoveFromGenotyped: Error matrices not match!!!";
inline constexpr std::string_view kZeroOut = "Zero out in flaged samples:";
inline constexpr std::string_view kGShape = "calculate_g: the vectors of the quality control do not match Z:";
}  // namespace grm_build_msg

// The scale of Gianola et al. (2009) from the allele frequencies q: k·x with
// x = (p0 − q0)² + 2H(α + β + 2)/(α + β); its working values at msg above 10.
double scale_gianola(runtime::VectorRef<const double> q);

// G (zero-filled, of order the genotyped animals) from the store's Z and the
// vectors the quality control left (centring frequencies, SNP weights,
// animal denominators, scaling frequencies), by method `whichG` and the
// scaling of option whichScale; writes "sum2pq".
void calculate_g(sparse::densem& G, int32_t whichG);

// Writes the scale of a G just built to "sum2pq" (whole or not at all).
void write_g_scale_file(double scale);

// Diagonal outliers against the two thresholds, flagged (code 3) when their
// removal is on.
void check_diagonal_g(const sparse::densem& G);
// Pairs of animals in use whose genomic correlation exceeds the duplicate
// threshold, the later animal first.
void detect_duplicate_samples(const sparse::densem& G);
// Animals whose diagonal of the G inverse is below that of the A22 inverse,
// into "Check_Diagonal_GimA22i".
void check_diagonal_gima22i(const sparse::densem& Gi, const sparse::densem& A22i);
// Rows and columns of the flagged animals set to 0, their diagonal to 1.
void RemoveFromGenotyped(sparse::densem& M);

}  // namespace orvex::genomic
