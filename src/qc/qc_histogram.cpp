// Histogram writer: class counts over equal-width classes, printed and
// optionally handed to gnuplot, which runs in the background without a shell.
#include "qc/qc_histogram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model/histogram_classes.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Summarises a strided series of values as a printed header and class table, and can also write
// the table and a plotting script to files and launch a plot program on them. The class count and
// the program name live in one process-wide state, so what a call or the setter puts there holds
// for later calls until it is reset. The table file is closed before the script is written, and
// the script is closed before the program starts, since the program reads both.
constexpr int kHistUnit = 432;
constexpr int kScriptUnit = 234;

// Returns 0 when the unit is open; callers must test this before they write to it.
int open_output(int unit, const char* name) {
  rt::OpenOptions o;
  o.file = name;
  o.status = rt::OpenStatus::unknown;
  return rt::open_unit(unit, o);
}

// Starts the plot program on the script in the background. Its exit code is
// not looked at; a failed start is a warning.
void start_plot() {
  const std::string& program = histogram_state().program;
  // A non-zero result is taken as an errno value, which the warning turns into text.
  const int st = rt::start_program({program, "f1"});
  if (st != 0) {
    rt::write_line(rt::kStdoutUnit, "Warning: " + program + " could not be started (" + std::strerror(st) +
                                        "); the histogram is in the file \"histout\".");
  }
}

}  // namespace

// The function-local static is built on first use, and the reference lets callers change it in
// place.
HistogramState& histogram_state() {
  static HistogramState state;
  return state;
}
int32_t histogram_class_count() { return histogram_state().classes; }
void reset_histogram_state() { histogram_state() = HistogramState{}; }
void histogram_set_plot_program(std::string_view program) { histogram_state().program = std::string(program); }

void histogram_gnuplot(std::span<const double> values, std::string_view title, bool plot,
                       std::optional<int32_t> classes, std::optional<double> lower, std::optional<double> upper,
                       std::optional<double> width, int64_t stride) {
  // A class count given here is stored, so later calls without one reuse it.
  if (classes) histogram_state().classes = *classes;
  const int32_t k = histogram_state().classes;
  // Keeps the division below defined and the index moving forward.
  if (stride < 1) stride = 1;
  // Counts the elements the stride reaches: 10 values with stride 3 give 9 / 3 + 1 = 4, at indices
  // 0, 3, 6 and 9.
  const int64_t n = values.empty() ? 0 : (static_cast<int64_t>(values.size()) - 1) / stride + 1;
  auto value = [&](int64_t i) { return values[static_cast<size_t>(i * stride)]; };
  double vmax = -std::numeric_limits<double>::max();
  double vmin = std::numeric_limits<double>::max();
  // A lower limit counts only together with an upper one; without an upper limit both ends come
  // from the data.
  if (upper) {
    vmax = *upper;
    vmin = lower.value_or(0.0);
  } else if (n > 0) {
    vmax = value(0);
    vmin = value(0);
    for (int64_t i = 1; i < n; ++i) {
      vmax = std::max(vmax, value(i));
      vmin = std::min(vmin, value(i));
    }
  }
  const double w = width ? *width : (vmax - vmin) / static_cast<double>(k);
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += value(i);
  const double mean = sum / static_cast<double>(n);
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, " Frequency - " + std::string(title));
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,I6)", "    N:     ", static_cast<int>(n));
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,F10.3)", "    Mean:  ", mean);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,F10.3)", "    Min:   ", vmin);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,F10.3)", "    Max:   ", vmax);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,F10.3)", "    Range: ", w);
  rt::write_fmt(rt::kStdoutUnit, "(A,I6)", "    Class: ", k);
  const int64_t kk = std::max<int32_t>(k, 0);
  std::vector<double> bound(static_cast<size_t>(kk + 1));
  // There is one more bound than classes: from 0 to 2 with 4 classes the width is 0.5 and the
  // bounds are 0, 0.5, 1, 1.5 and 2. Multiplying by the index avoids piling up rounding from
  // repeated addition.
  for (int64_t i = 0; i <= kk; ++i) bound[static_cast<size_t>(i)] = vmin + static_cast<double>(i) * w;
  const std::vector<int32_t> count =
      model::histogram_class_counts(dense::VectorRef<const double>(values.data(), n, stride), bound);
  const bool table_open = plot && open_output(kHistUnit, "histout") == 0;
  rt::write_fmt(rt::kStdoutUnit, "(1X,A8,A12,A8)", "#Class", "Class", "Count");
  for (int64_t i = 0; i <= kk; ++i) {
    const std::string row = rt::fmt("(I8,E12.4,I8)", static_cast<int>(i + 1), bound[static_cast<size_t>(i)],
                                    count[static_cast<size_t>(i)]);
    // The file gets the rows without the heading; if it could not be opened, the printed table
    // still appears in full.
    if (table_open) rt::write_line(kHistUnit, row);
    rt::write_line(rt::kStdoutUnit, row);
  }
  rt::write_line(rt::kStdoutUnit, " ");
  if (table_open) rt::close_unit(kHistUnit);
  if (!plot) return;
  if (open_output(kScriptUnit, "f1") != 0) {
    rt::write_line(rt::kStdoutUnit, "Warning: the gnuplot script \"f1\" could not be written.");
    return;
  }
  rt::write_line(kScriptUnit, "set title '" + std::string(title) + " - Histogram '");
  rt::write_line(kScriptUnit, " set nokey");
  // Columns 2 and 3 of a row are the class bound and its count.
  rt::write_fmt(kScriptUnit, "(A24,A)", "plot 'histout'", " using 2:3 w boxes");
  rt::write_line(kScriptUnit, "pause 0");
  rt::write_line(kScriptUnit, " exit");
  // The close is checked too, so a script that failed at this point is not handed to the program.
  if (rt::close_unit(kScriptUnit) != 0) {
    rt::write_line(rt::kStdoutUnit, "Warning: the gnuplot script \"f1\" could not be written.");
    return;
  }
  start_plot();
}

}  // namespace orvex::qc
