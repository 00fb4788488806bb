// Structure check. Column counters are reset only from the current row on, so
// a column index below the row is reported when an earlier row used it.
#include "sparse/sparse_tools_check.h"

#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/sparse_tools_messages.h"

namespace orvex::sparse {
namespace {

template <class I>
void check(int32_t neq, View<const I> ia, View<const int32_t> ja, bool verbose) {
  if (neq < 1) tools_stop(msg::kNeqBelowOne);
  std::vector<int32_t> counts(static_cast<size_t>(neq), 0);
  const runtime::Format& i5 = runtime::cached_format("(I5)");
  const runtime::Format& i4 = runtime::cached_format("(I4)");
  for (int32_t i = 1; i <= neq; ++i) {
    std::fill(counts.begin() + (i - 1), counts.end(), 0);
    int64_t first = ia(i), last = static_cast<int64_t>(ia(i + 1)) - 1;
    if (first > last) tools_stop(msg::kRowBackwards);
    if (first < 1 || last < 1) tools_stop(msg::kNonPositiveIa);
    if (verbose) {
      std::string line = "ia=";
      line += runtime::format_string(i5, runtime::out_items(ia(i)));
      line += runtime::format_string(i5, runtime::out_items(ia(i + 1) - 1));
      line += "; ja=";
      for (int64_t j = first; j <= last; ++j) line += runtime::format_string(i4, runtime::out_items(ja(j)));
      runtime::write_line(6, line);
    }
    for (int64_t j = first; j <= last; ++j) {
      int32_t c = ja(j);
      if (c < 1) tools_stop(msg::kNonPositiveJ);
      if (c > neq) tools_stop(msg::kJAboveNeq);
      if (counts[c - 1] > 0) tools_stop(msg::kJTwice);
      ++counts[c - 1];
    }
  }
}

}  // namespace

void check_ija_structure(int32_t neq, View<const int32_t> ia, View<const int32_t> ja, const void*,
                         std::optional<bool> verbose) {
  check(neq, ia, ja, verbose.value_or(false));
}

void check_ija_structure_ia8(int32_t neq, View<const int64_t> ia, View<const int32_t> ja, const void*,
                             std::optional<bool> verbose) {
  check(neq, ia, ja, verbose.value_or(false));
}

}  // namespace orvex::sparse
