// Two small services of the single-step module HINVERSE: a printer that
// writes a matrix to standard output one row per line, and the module's one
// interval timer, with which the pedigree-inverse builder times its phases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

// Row format of the printers without an edit descriptor.
inline constexpr std::string_view kDefaultRowFormat = "(*(G12.4))";

// The module's process-wide state: one stopwatch for every user, so a start
// for one measurement restarts any other.
struct HinverseState {
  runtime::Stopwatch timer;
};
HinverseState& hinverse_state();
void reset_hinverse_state();

// "(*(" + edit descriptor without trailing blanks + "))", of any length.
std::string row_format(std::string_view edit);

// Rows 1..m of the m x n matrix a, one record each, under an optional title
// line (trailing blanks cut) and with the edit descriptor's row format
// (kDefaultRowFormat when absent). Returns 0, or the write's status when the
// edit descriptor is not a usable format (the title may then stand alone).
int print_matrix_rows_plain(int32_t m, int32_t n, runtime::MatrixRef<const double> a);
int print_matrix_rows_titled(int32_t m, int32_t n, runtime::MatrixRef<const double> a, std::string_view title);
int print_matrix_rows_format(int32_t m, int32_t n, runtime::MatrixRef<const double> a, std::string_view edit);
int print_matrix_rows_titled_format(int32_t m, int32_t n, runtime::MatrixRef<const double> a,
                                    std::string_view title, std::string_view edit);
// The square n x n form: the member that matches the arguments present.
int print_matrix_rows(int32_t n, runtime::MatrixRef<const double> a, std::optional<std::string_view> title = {},
                      std::optional<std::string_view> edit = {});

// The interval timer: a label beginning "sta" or "beg" restarts it (seconds
// 0); any other label gives the wall-clock seconds since the last restart
// without moving it. The first use in either form starts it.
void hinverse_timer_start(std::string_view label);
void hinverse_timer_stop(std::string_view label, double* seconds = nullptr);

}  // namespace orvex::singlestep
