// The APY inverse kernels: the blocks Gpp, Gpy and the diagonal Gyy of G turn,
// in place, into the blocks of the APY G-inverse
//   Gpp <- inv(Gpp) + P inv(M) P',  Gpy <- -P inv(M),  Gyy <- inv(M)
// with P = inv(Gpp) Gpy and m_j = Gyy_j - Gpy_j' inv(Gpp) Gpy_j, the Mendelian
// sampling terms. The plain kernel holds P whole; the blocked one holds one
// nCore-row work block and parks the scaled P in Gpy itself. Only the lower
// triangle of Gpp is the result: its strict upper triangle keeps inv(Gpp).
// Also the Cholesky variant, which this system does not offer: it prints why
// and stops.
//
// The Mendelian terms and the column scalings run over the default team one
// column per thread, each column summed in one fixed order, so they give the
// same bits on any team; only the BLAS calls' rounding may follow the team.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// The stop of a zero or negative Mendelian sampling term: the plain kernel's
// text (its spelling), the blocked kernel's, and the line both print after it.
inline constexpr std::string_view kApyZeroMendelianPlain = "zero or negative Mendelian samplig=";
inline constexpr std::string_view kApyZeroMendelianBlocked = "zero or negative Mendelian sampling=";
inline constexpr std::string_view kApyMklNote =
    "This issue is most likely from a specific version of MKL (MKL 11.3 with compiler 15.0.3)";

// The blocked kernel's summary of replaced terms.
inline constexpr std::string_view kApyReplacedCount =
    "zero or negative Mendelian samplig; number of such young animals =";
inline constexpr std::string_view kApyReplacedValue = "gyy replaced with ";
inline constexpr std::string_view kApyAveragePositive = "average of positive gyy (Mi) ";
inline constexpr std::string_view kApyAverageNegative = "average of negative gyy (Mi) ";

// Calls the blocked kernel refuses (their square roots or block counts have
// no meaning), each followed by the value given.
inline constexpr std::string_view kApyBadBlockSize = "ERROR: APY inverse: the block size must be at least 1:";
inline constexpr std::string_view kApyBadNegativeMethod =
    "ERROR: APY inverse: the method for zero or negative Mendelian sampling must be 0 or 1:";
inline constexpr std::string_view kApyBadNegativeValue =
    "ERROR: APY inverse: the value replacing zero or negative Mendelian sampling must not be negative:";

// The four lines of the Cholesky variant.
inline constexpr std::string_view kApyCholeskyLines[] = {
    " Kernel of APY-Cholesky ", " This subroutine experimental. DPOTRF and DTRSM are temporality commented out.",
    " If you want to activate this subroutine, retrieve these 2 BLAS/LAPACK subroutiones",
    " and put a general interfece for the subroutines for non-MKL programs."};

// Prints the four lines of the Cholesky variant and stops the run: the
// variant itself and the option rule that refuses it early.
[[noreturn]] void stop_apy_cholesky();

// The matrix dumps of the kernels need print_level (verbosity) at least 1 and
// fewer than this many core and this many non-core animals.
inline constexpr int32_t kApyKernelDumpLimit = 20;

// The plain kernel: Gpp (nCore x nCore, lower triangle read), Gpy (nCore x
// nYoung) and Gyy (nYoung) become the inverse blocks; `inverse_copy`, when
// given (nCore x nCore), receives inv(Gpp) whole. Prints each phase's
// elapsed time (and the dense wrappers their own lines). Stops at the first
// zero or negative Mendelian term with its index and value, when Gpp is not
// positive definite, and when the extents do not match the counts.
void apy_inverse_kernel(int32_t nCore, int32_t nYoung, runtime::MatrixRef<double> Gpp,
                        runtime::MatrixRef<double> Gpy, std::span<double> Gyy,
                        std::optional<int32_t> print_level = std::nullopt,
                        std::optional<runtime::MatrixRef<double>> inverse_copy = std::nullopt);

// The blocked kernel, `block_size` non-core columns at a time (the same
// results to rounding). A zero or negative Mendelian term stops the run under
// negative_diag_method 0 (the default) and is replaced by negative_diag_value
// (default 1.0) under method 1, the replacements counted and summarised; a
// term of exactly 0.0 gives Gyy 0.0 and a zero Gpy column. A block size below
// 1, another method, or under method 1 a negative (or NaN) value stop the run
// with a message before anything changes. nYoung = 0 leaves inv(Gpp) in Gpp.
void apy_inverse_kernel_v1(int32_t nCore, int32_t nYoung, runtime::MatrixRef<double> Gpp,
                           runtime::MatrixRef<double> Gpy, std::span<double> Gyy, int32_t block_size,
                           std::optional<int32_t> verbosity = std::nullopt,
                           std::optional<int32_t> negative_diag_method = std::nullopt,
                           std::optional<double> negative_diag_value = std::nullopt,
                           std::optional<runtime::MatrixRef<double>> inverse_copy = std::nullopt);

// The blocked kernel with Gpy kept in a block file: the three block files
// (raw doubles: Gpp nCore x nCore, Gpy nCore x nYoung, the Gyy diagonal, by
// columns) on units the caller connected for unformatted stream access are
// read, Gpy streamed through three times in blocks of `block_size` columns
// (rewritten in place at each block's byte position in the first and third), and the inverse blocks
// written back over them: Gpp's lower triangle the inverse block (its upper
// triangle inv(Gpp0)), Gpy -P inv(M), Gyy 1/m. verbosity (default 1) 1 or
// more prints the phases' lines, 2 or more a progress line at most once a
// minute. Refuses what the blocked kernel refuses, and files shorter than
// the counts imply, before anything is read.
void apy_inverse_kernel_v1_files(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit,
                                 int32_t gyy_unit, int32_t block_size,
                                 std::optional<int32_t> verbosity = std::nullopt,
                                 std::optional<int32_t> negative_diag_method = std::nullopt,
                                 std::optional<double> negative_diag_value = std::nullopt);

// Prints the four lines and stops, whatever it is given; the blocks are
// neither read nor changed.
[[noreturn]] void apy_cholesky_kernel(int32_t nCore, int32_t nYoung, runtime::MatrixRef<double> Gpp,
                                      runtime::MatrixRef<double> Gpy, std::span<double> Gyy,
                                      std::optional<int32_t> print_level = std::nullopt);

}  // namespace orvex::genomic
