// Printers of the storage types for inspection: a dense table of the matrix
// (sparse and packed forms are expanded first) or, for the sparse forms with
// option "int", one line per stored element. Output goes to unit 6 unless
// another open unit is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dense/matrix_ref.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

namespace orvex::sparse {

inline constexpr std::string_view kDenseTableFormat = "(20F12.4)";
inline constexpr std::string_view kHashListFormat = "(2I8,F30.18)";
inline constexpr std::string_view kIjaListFormat = "(2I8,F12.4)";
inline constexpr std::string_view kReal4ColumnsFormat = "(20F8.2)";

// Each returns 0 or the write status of the unit. A format text that does not
// parse, or does not suit the values, prints "ERROR: invalid print format: "
// with the text and stops the run.
// Always (20F12.4); option and fmt are accepted and not used.
int print_densem(const densem& d, std::optional<std::string_view> option = {},
                 std::optional<std::string_view> fmt = {}, int unit = runtime::kStdoutUnit);
// Rows with fmt when given, else (20F12.4).
int print_densem_fmt(const densem& d, std::optional<std::string_view> option = {},
                     std::optional<std::string_view> fmt = {}, int unit = runtime::kStdoutUnit);
int print_dense_symm(const dense_symm& s, std::optional<std::string_view> option = {},
                     std::optional<std::string_view> fmt = {}, int unit = runtime::kStdoutUnit);
// Option starting "int": element listing; otherwise the dense table.
int print_hashm(const sparse_hashm& h, std::optional<std::string_view> option = {},
                std::optional<std::string_view> fmt = {}, int unit = runtime::kStdoutUnit);
int print_ija(const ija& A, std::optional<std::string_view> option = {}, std::optional<std::string_view> fmt = {},
              int unit = runtime::kStdoutUnit);
int print_ija8(const ija8& A, std::optional<std::string_view> option = {}, std::optional<std::string_view> fmt = {},
               int unit = runtime::kStdoutUnit);
// Column j of x (x(1..m, j)) per write, (20F8.2).
int print_real4_columns(dense::MatrixRef<const float> x, int unit = runtime::kStdoutUnit);

// Dense expansion of a hash matrix: upper storage mirrors off-diagonal slots.
// Indices outside 1..n stop the run with a message.
void convert_hashm_densem(densem& target, const sparse_hashm& source);

}  // namespace orvex::sparse
