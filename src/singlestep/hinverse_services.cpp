// Matrix printer and interval timer of the single-step module.
#include "singlestep/hinverse_services.h"

#include <string>
#include <vector>

#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

HinverseState& hinverse_state() {
  static HinverseState state;
  return state;
}

// Assigning into the existing object keeps references obtained from hinverse_state() valid; a
// running interval is lost.
void reset_hinverse_state() { hinverse_state() = HinverseState{}; }

// The unlimited repeat lets one format print a row of any width on a single record: "F8.3  "
// becomes "(*(F8.3))".
std::string row_format(std::string_view edit) {
  std::string f = "(*(";
  f += rt::trim_right(edit);
  f += "))";
  return f;
}

namespace {

// The printers below share this loop. Rows go out one at a time and the first failing write ends
// it, so the title and earlier rows stay printed; m below 1 gives at most the title and status 0.
int write_rows(int32_t m, int32_t n, rt::MatrixRef<const double> a, std::optional<std::string_view> title,
               std::string_view format) {
  if (title) rt::write_fmt(rt::kStdoutUnit, "(A)", rt::trim_right(*title));
  std::vector<rt::OutItem> items;
  // A negative n cast to size_t would ask for an enormous reservation.
  items.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (int32_t i = 0; i < m; ++i) {
    items.clear();
    for (int32_t j = 0; j < n; ++j) items.push_back(rt::out_item(a(i, j)));
    const int st = rt::write_formatted_text(rt::kStdoutUnit, format, items);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

int print_matrix_rows_plain(int32_t m, int32_t n, rt::MatrixRef<const double> a) {
  return write_rows(m, n, a, std::nullopt, kDefaultRowFormat);
}

int print_matrix_rows_titled(int32_t m, int32_t n, rt::MatrixRef<const double> a, std::string_view title) {
  return write_rows(m, n, a, title, kDefaultRowFormat);
}

int print_matrix_rows_format(int32_t m, int32_t n, rt::MatrixRef<const double> a, std::string_view edit) {
  return write_rows(m, n, a, std::nullopt, row_format(edit));
}

int print_matrix_rows_titled_format(int32_t m, int32_t n, rt::MatrixRef<const double> a, std::string_view title,
                                    std::string_view edit) {
  return write_rows(m, n, a, title, row_format(edit));
}

int print_matrix_rows(int32_t n, rt::MatrixRef<const double> a, std::optional<std::string_view> title,
                      std::optional<std::string_view> edit) {
  if (title && edit) return print_matrix_rows_titled_format(n, n, a, *title, *edit);
  if (title) return print_matrix_rows_titled(n, n, a, *title);
  if (edit) return print_matrix_rows_format(n, n, a, *edit);
  return print_matrix_rows_plain(n, n, a);
}

// The label decides, not the function called: one beginning "sta" or "beg" restarts the stopwatch
// through hinverse_timer_stop as well.
void hinverse_timer_start(std::string_view label) { hinverse_state().timer.act(label); }

void hinverse_timer_stop(std::string_view label, double* seconds) {
  // The stopwatch writes to a local, so the caller may leave seconds null and still send a label.
  double s = 0.0;
  hinverse_state().timer.act(label, &s);
  if (seconds) *seconds = s;
}

}  // namespace orvex::singlestep
