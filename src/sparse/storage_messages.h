// The storage module's own message texts, kept in one place so that tests can
// compare them, and the helper that prints a fatal message and stops.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::sparse::msg {

// Supplies constant pieces of output lines. Some are whole lines, others are fragments that a
// caller completes with a routine name in front or with numbers behind: a text starting with a
// colon leaves room for the name, one ending in a colon leads up to values. The views refer to
// string literals, so they stay valid for the whole run. The one function joins a refusal text
// with a limit and a count and does not return, so its callers need no path after it.
inline constexpr std::string_view kUpperTriangular = "Warning !!! this is an upper-triangular matrix";
inline constexpr std::string_view kSparseLlReset = "reset in sparse_ll not yet implemented";
inline constexpr std::string_view kNotReadySolving =
    "Structure sparse_hashm not ready; probably destroyed by solving";
inline constexpr std::string_view kNotReadySorted = "Structure sparse_hashm not ready; probably sorted";
inline constexpr std::string_view kHashTooSmall = "hash matrix too small";
inline constexpr std::string_view kIndicesOverflow = "hash matrix: indices overflow";
// Text and number fields alternate three times, in step with the three growth texts below; the
// last number has four decimals, the other two are integers 15 wide.
inline constexpr std::string_view kGrowthLineFormat = "(a,i15,a,i15,a,f10.4)";
inline constexpr std::string_view kGrowthFrom = "hash matrix increased from ";
inline constexpr std::string_view kGrowthTo = " to ";
inline constexpr std::string_view kGrowthFilled = " % filled: ";
inline constexpr std::string_view kUpperFullNotUpper = "HASHM_UPPER_FULL: original matrix not upper";
inline constexpr std::string_view kFullUpperNotFull = "HASHM_FULL_UPPER: original matrix not full storage";
inline constexpr std::string_view kGetProbeLimit =
    "get_hashm: probe limit reached; the element may be stored. Row, column:";
inline constexpr std::string_view kTableTooLarge = "init_hashm: table size too large:";

inline constexpr std::string_view kConvGeneralFull =
    "CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix";
inline constexpr std::string_view kConvFull = "CONVERT_HASH_IJA: not yet implemented for full-stored hash matrix";
inline constexpr std::string_view kConvGeneral8Full =
    "CONVERT_HASH_IJA_GENERAL8: not yet implemented for full-stored matrix";
inline constexpr std::string_view kConv8Full = "CONVERT_HASH_IJA8: not yet implemented for full-stored hash matrix";
inline constexpr std::string_view kConvBlockFull =
    "CONVERT_HASH_IJA_BLOCK: not yet implemented for full-stored matrix";
inline constexpr std::string_view kConvGeneralTooMany =
    "CONVERT_HASH_IJA_GENERAL: too many elements found in a hash matrix";
inline constexpr std::string_view kConvBlockTooMany =
    "CONVERT_HASH_IJA_BLOCK: too many elements found in a hash matrix";
// Names its two numbers in print order, limit first and count second, so the argument order in
// fatal_limit has to stay the same.
inline constexpr std::string_view kUpperLimitLine = "The upper limit & actual number of elements";
inline constexpr std::string_view kBlockRange = "CONVERT_HASH_IJA_BLOCK: abnormal range specified";
inline constexpr std::string_view kHashmEmpty = "sparse_hashm matrix empty";
inline constexpr std::string_view kIja8IjaTooMany = "CONVERT_IJA8_IJA: too many elements found in a ija8 matrix";
inline constexpr std::string_view kDenseIjaTooMany =
    "convert_densem_ija: too many elements for 4-byte row pointers";
// Printed after the routine name and before row, column and order, as the printers do: print_ija
// with row 2, column 9 and order 5 gives the name, this text, then 2 9 5.
inline constexpr std::string_view kIndexOutside = ": element index outside the matrix order; row, column, order:";
inline constexpr std::string_view kMakeitspinvUplo = "Wrong uplo parameter makeitspinv";
inline constexpr std::string_view kNegativePivot =
    ": negative pivot (matrix not semipositive-definite); row, pivot:";
// The length printed after the order is that of the shorter array when a sort checks a key and its
// companion together.
inline constexpr std::string_view kShortArray = ": array shorter than the matrix order; order, length:";
inline constexpr std::string_view kBadPermutation = ": ordering entry outside 1..n; position, entry:";
inline constexpr std::string_view kBadFormat = "ERROR: invalid print format: ";

// Largest element count whose last row pointer (count + 1) still fits 4 bytes.
inline constexpr int32_t kMaxIja4Elements = 2147483646;

// Prints a refusal line, then "The upper limit & actual number of elements"
// with the limit and the count, and stops the run.
[[noreturn]] inline void fatal_limit(std::string_view text, int32_t limit, int64_t actual) {
  // The refusal has to be written first, because the next call ends the run.
  runtime::write_list(runtime::kStdoutUnit, text);
  // The count is 8 bytes wide because it may lie beyond the 4-byte range that the limit protects.
  runtime::stop_with_list(kUpperLimitLine, limit, actual);
}

}  // namespace orvex::sparse::msg
