// Principal components of G and frequency tables, printed and, on request,
// written as gnuplot data files and scripts with gnuplot started on them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr int32_t kPcaDataUnit = 88;
inline constexpr int32_t kPcaAllDataUnit = 89;
inline constexpr int32_t kPlotScriptUnit = 234;
inline constexpr int32_t kPlotAllScriptUnit = 235;
inline constexpr int32_t kHistogramTableUnit = 432;

// The plots' process-wide state: the class count kept between histograms and
// the program started on a script (tests name a double).
struct GrmPlotState {
  int32_t classes = 20;
  std::string program = "gnuplot";
};
GrmPlotState& grm_plot_state();
void reset_grm_plot_state();

// A label as a text inside single quotes of a gnuplot script: every single
// quote doubled.
std::string gnuplot_quoted(std::string_view text);

// Eigen-decomposition of a copy of G: the first six components (as many as
// there are for a smaller G) on standard output, PC1 and PC2 in "pc1vspc2"
// with "f2", or grouped by the labels of the extra-information file in
// "pc1vspc2t" ("pc1vspc2t_all" with every animal) with "f3" ("f4");
// with `print` gnuplot is started on each script.
void pca_g(const sparse::densem& g, bool print);

// Frequency table of x on standard output; with `plot` also "histout" and
// "f1" with gnuplot started on it. A class count given is kept for later
// calls; `lower` is used only with `upper`.
void histogram(std::span<const double> x, std::string_view title, bool plot,
               std::optional<int32_t> classes = std::nullopt, std::optional<int32_t> lower = std::nullopt,
               std::optional<int32_t> upper = std::nullopt, std::optional<int32_t> width = std::nullopt);

}  // namespace orvex::genomic
