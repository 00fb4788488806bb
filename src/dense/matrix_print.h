// Printers of small dense matrices (full and packed storage) and of eigenvalue
// vectors through the run-time formats, to standard output or an open unit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::dense {

// Default row formats.
inline constexpr std::string_view kIntegerRowFormat = "(10I12/)";
inline constexpr std::string_view kRealRowFormat = "(10g12.4/)";
// Formats longer than this are cut to it.
inline constexpr int kPrintFormatWidth = 40;

// Writes the optional title (with a unit: as "(A)"; on standard output:
// list-directed, so after one blank), then the rows (i,1..n) of the n x n
// leading block (n = rows), each row with one formatted write of `fmt` (cut or
// blank-padded to 40 characters; the member's default when absent). Returns 0
// or the write status of the unit. A format text that does not parse stops the
// program with an "ERROR: " line.
int print_matrix_i4(MatrixRef<const int32_t> a, std::optional<std::string_view> title = {},
                    std::optional<std::string_view> fmt = {}, std::optional<int> unit = {});
int print_matrix_i8(MatrixRef<const int64_t> a, std::optional<std::string_view> title = {},
                    std::optional<std::string_view> fmt = {}, std::optional<int> unit = {});
int print_matrix_r4(MatrixRef<const float> a, std::optional<std::string_view> title = {},
                    std::optional<std::string_view> fmt = {}, std::optional<int> unit = {});
int print_matrix_r8(MatrixRef<const double> a, std::optional<std::string_view> title = {},
                    std::optional<std::string_view> fmt = {}, std::optional<int> unit = {});
// The symmetric matrix of a packed upper triangle, printed as print_matrix_r4/r8.
int print_packed_r4(std::span<const float> packed, std::optional<std::string_view> title = {},
                    std::optional<std::string_view> fmt = {}, std::optional<int> unit = {});
int print_packed_r8(std::span<const double> packed, std::optional<std::string_view> title = {},
                    std::optional<std::string_view> fmt = {}, std::optional<int> unit = {});

// Nine values to a line with "(100G13.5)" on standard output; nothing for an
// empty vector.
int print_eigenvalues(VectorRef<const double> v);

}  // namespace orvex::dense
