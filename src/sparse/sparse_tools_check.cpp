// Structure check. Column counters are reset only from the current row on, so
// a column index below the row is reported when an earlier row used it.
#include "sparse/sparse_tools_check.h"

#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/sparse_tools_common.h"
#include "sparse/sparse_tools_messages.h"

namespace orvex::sparse {
namespace {

template <class I>
void check(int32_t neq, One<const I> ia, One<const int32_t> ja, bool verbose) {
  if (neq < 1) runtime::fatal_stop(msg::kNeqBelowOne);
  // Sized after the order test, since a negative neq cast to size_t would ask for a huge array.
  std::vector<int32_t> counts(static_cast<size_t>(neq), 0);
  const runtime::Format& i5 = runtime::cached_format("(I5)");
  const runtime::Format& i4 = runtime::cached_format("(I4)");
  for (int32_t i = 1; i <= neq; ++i) {
    // Clearing from column i on keeps the marks of the columns below it. With row 1 holding
    // columns 1 and 2, row 2 may use 2 again, but a 1 in row 2 is a repeat.
    std::fill(counts.begin() + (i - 1), counts.end(), 0);
    int64_t first = ia(i), last = static_cast<int64_t>(ia(i + 1)) - 1;
    // An empty row stops here too: equal pointers 4 and 4 give first 4 and last 3.
    if (first > last) runtime::fatal_stop(msg::kRowBackwards);
    if (first < 1 || last < 1) runtime::fatal_stop(msg::kNonPositiveIa);
    // Listed before the column tests, so a row with a bad index is written out ahead of the stop.
    if (verbose) {
      std::string line = "ia=";
      line += runtime::format_string(i5, runtime::out_items(ia(i)));
      line += runtime::format_string(i5, runtime::out_items(ia(i + 1) - 1));
      line += "; ja=";
      for (int64_t j = first; j <= last; ++j) line += runtime::format_string(i4, runtime::out_items(ja(j)));
      runtime::write_line(runtime::kStdoutUnit, line);
    }
    for (int64_t j = first; j <= last; ++j) {
      int32_t c = ja(j);
      // Both range tests come before counts is indexed with c - 1.
      if (c < 1) runtime::fatal_stop(msg::kNonPositiveJ);
      if (c > neq) runtime::fatal_stop(msg::kJAboveNeq);
      if (counts[c - 1] > 0) runtime::fatal_stop(msg::kJTwice);
      ++counts[c - 1];
    }
  }
}

}  // namespace

void check_ija_structure(int32_t neq, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                         const void*, std::optional<bool> verbose) {
  check(neq, one_based(ia), one_based(ja), verbose.value_or(false));
}

void check_ija_structure_ia8(int32_t neq, runtime::VectorRef<const int64_t> ia,
                             runtime::VectorRef<const int32_t> ja, const void*, std::optional<bool> verbose) {
  check(neq, one_based(ia), one_based(ja), verbose.value_or(false));
}

}  // namespace orvex::sparse
