// The sparse-matrix tools' own message texts, kept in one place so that tests
// can compare them.
#pragma once

#include <string_view>

namespace orvex::sparse::msg {

// Stop texts of the product routines, handed to fatal_stop when a vector length or an index range
// does not fit. The two subset texts also serve for an index that falls outside an array during
// the summation, so one text covers several causes.
inline constexpr std::string_view kMatmulSize = "ERROR: vurl_matmul() size mismatch";
inline constexpr std::string_view kQuadformSize = "ERROR: vurl_quadform() size mismatch";
inline constexpr std::string_view kBilinearSize = "ERROR: vurl_bilinear() size mismatch";
inline constexpr std::string_view kQuadformSubsetSize = "ERROR: vurl_quadform_subset() size mismatch";
inline constexpr std::string_view kBilinearSubsetSize = "ERROR: vurl_bilinear_subset() size mismatch";
// Shared by trace_ac and trace_diag, so the text alone does not tell which of the two stopped.
inline constexpr std::string_view kTraceSize = "ERROR: vurl_trace_ac() size mismatch";

inline constexpr std::string_view kNeqBelowOne = "ERROR: neq < 1";
inline constexpr std::string_view kRowBackwards = "ERROR: ia(i) > ia(i+1)-1";
inline constexpr std::string_view kNonPositiveIa = "ERROR: zero or negative ia";
inline constexpr std::string_view kNonPositiveJ = "ERROR: zero or negative j";
inline constexpr std::string_view kJTwice = "ERROR: j found twice or more";
inline constexpr std::string_view kJAboveNeq = "ERROR: j greater than neq";

inline constexpr std::string_view kNoDiagonal = "There is no diagonal element within the column.";
inline constexpr std::string_view kNotMme = "The matrix seems not to be a MME.";
inline constexpr std::string_view kDifferentValues = "different values between L and A:";
inline constexpr std::string_view kCheckDone = "check: done.";

// Ends in a blank because the print routines append the text of the rejected format directly to
// it.
inline constexpr std::string_view kBadPrintFormat = "ERROR: invalid print format: ";

}  // namespace orvex::sparse::msg
