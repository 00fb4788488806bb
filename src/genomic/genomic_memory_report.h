// The console report of how much memory the genomic library's large arrays
// hold at the moment of the call: one line per dense matrix and per sparse
// block of the A22-inverse components, the APY blocks, sums over the other
// integer, real, text and record arrays, and the total, in GB of 1024^3 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// 1024^3: the "GB" of the report.
inline constexpr double kBytesPerGib = 1073741824.0;

// Writes the whole report to standard output; reads the module state only.
void print_memory_usage();

// One dense line: label, size and element count of rows x cols reals, or
// "not allocated"; the size is added to `total`. Counts are 64-bit, so a
// matrix of order 46341 or more is still counted right.
void report_dense_memory(const sparse::densem& m, double& total, std::string_view label);
void report_dense_memory(const runtime::Matrix<double>& m, double& total, std::string_view label);
// One sparse line: 8 bytes per value, 4 per row pointer and column index.
void report_ija_memory(const sparse::ija& m, double& total, std::string_view label);

// The text of a dense or sparse line for a given size and count, and of a
// line of a block sum (the label, the size and " GB ").
std::string memory_count_line(std::string_view label, double gib, int64_t elements);
std::string memory_sum_line(std::string_view label, double gib);

// Gibibytes of `count` elements of `bytes` each (a negative count is 0).
double gib_of(int64_t count, int64_t bytes);
// sum += the gibibytes of an array of `count` elements of `bytes` each.
void add_array_memory(double& sum, int64_t count, int64_t bytes);

namespace memory_msg {
inline constexpr std::string_view kNotAllocated = "not allocated";
inline constexpr std::string_view kApy = "   Apy:           ";
inline constexpr std::string_view kTotal = " * Total usage    ";
inline constexpr std::string_view kDenseA = "   dense A:       ";
inline constexpr std::string_view kDenseA22 = "   dense A22:     ";
inline constexpr std::string_view kDenseGmA22 = "   dense GmA22:   ";
inline constexpr std::string_view kDenseXeye = "   dense Xeye:    ";
inline constexpr std::string_view kDenseGpcg = "   dense Gpcg:    ";
inline constexpr std::string_view kDenseGi = "   dense Gi:      ";
inline constexpr std::string_view kDenseA22i = "   dense A22i:    ";
inline constexpr std::string_view kDenseGimA22i = "   dense GimA22i: ";
inline constexpr std::string_view kSparseAi11f = "   sparse Ai11f:  ";
inline constexpr std::string_view kSparseAi21 = "   sparse Ai21:   ";
inline constexpr std::string_view kSparseAi22 = "   sparse Ai22:   ";
inline constexpr std::string_view kApyGpp = "   Apy Gpp:       ";
inline constexpr std::string_view kApyGpy = "   Apy Gpy:       ";
inline constexpr std::string_view kApyGyy = "   Apy Gyy:       ";
inline constexpr std::string_view kApyMp = "   Apy Mp:        ";
inline constexpr std::string_view kApyMiscReal = "   Apy misc real: ";
inline constexpr std::string_view kApyMiscInt = "   Apy misc int:  ";
inline constexpr std::string_view kMiscInt = "   misc int:      ";
inline constexpr std::string_view kMiscReal = "   misc real:     ";
inline constexpr std::string_view kMiscChar = "   misc char:     ";
inline constexpr std::string_view kMiscType = "   misc type:     ";
}  // namespace memory_msg

}  // namespace orvex::genomic
