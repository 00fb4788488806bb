// Frequency table of a vector of reals on the screen and, on request, in the
// file "histout" with a gnuplot script "f1" and gnuplot started on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex::qc {

// The histogram's process-wide state: the class count kept between calls and
// the plot program (tests point it elsewhere).
struct HistogramState {
  int32_t classes = 20;
  std::string program = "gnuplot";
};
HistogramState& histogram_state();

// Prints the table of `values` (every `stride`-th element) with `title`.
// A class count given is kept for later calls without one (20 at start).
// `lower` and `upper` are used only when `upper` is given. With `plot`,
// writes "histout" and "f1" and starts gnuplot without a shell; a gnuplot
// that cannot be started gives a "Warning:" line and nothing else.
void histogram_gnuplot(std::span<const double> values, std::string_view title, bool plot,
                       std::optional<int32_t> classes = std::nullopt, std::optional<double> lower = std::nullopt,
                       std::optional<double> upper = std::nullopt, std::optional<double> width = std::nullopt,
                       int64_t stride = 1);

// The class count kept between calls; reset to 20 (tests).
int32_t histogram_class_count();
void reset_histogram_state();

// The program started for the plot ("gnuplot"); tests may name another.
void histogram_set_plot_program(std::string_view program);

}  // namespace orvex::qc
