// Companion routines of the classic sparse package without a caller.
#include "sparse/classic_extras.h"

#include <algorithm>
#include <utility>

#include "runtime/units.h"

namespace orvex::sparse {

int64_t check_empty_rows(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, int unit) {
  int64_t off = 0;
  int64_t empty = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int64_t first = ia[i - 1], last = ia[i];
    if (last == first) ++empty;
    for (int64_t k = first; k < last; ++k)
      if (ja[k - 1] != i) ++off;
  }
  if (empty > 0) runtime::write_list(unit, "WARNING! ", static_cast<int32_t>(empty), " empty rows");
  return off;
}

void qorda_export_factor_arrays(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                                const double* diag, const double* lnz, int32_t* ia, int32_t* ja, double* a) {
  // The factor's arrays are 1-based in their own indices.
  xlnz -= 1;
  xnzsub -= 1;
  nzsub -= 1;
  diag -= 1;
  lnz -= 1;
  ia[0] = 1;
  int64_t pos = 0;
  for (int32_t i = 1; i <= n; ++i) {
    ja[pos] = i;
    a[pos] = diag[i] != 0.0 ? 1.0 / diag[i] : 0.0;
    ++pos;
    for (int32_t k = xlnz[i]; k < xlnz[i + 1]; ++k) {
      const int32_t r = nzsub[xnzsub[i] + k - xlnz[i]];
      ja[pos] = r;
      // Entries in the row or column of a zeroed pivot are exported as 0.
      a[pos] = (diag[r] != 0.0 && diag[i] != 0.0) ? -lnz[k] : 0.0;
      ++pos;
    }
    ia[i] = static_cast<int32_t>(pos + 1);
  }
}

void qorda_transpose(std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                     std::span<int32_t> iat, std::span<int32_t> jat, std::span<double> at,
                     std::span<int32_t> counters, int32_t n) {
  iat[0] = 1;
  if (n <= 0) return;
  std::fill(counters.begin(), counters.begin() + n, 0);
  const int32_t nel = ia[n] - 1;
  for (int32_t k = 0; k < nel; ++k) ++counters[ja[k] - 1];
  for (int32_t c = 1; c <= n; ++c) iat[c] = iat[c - 1] + counters[c - 1];
  std::fill(counters.begin(), counters.begin() + n, 0);
  for (int32_t r = 1; r <= n; ++r) {
    for (int32_t k = ia[r - 1]; k < ia[r]; ++k) {
      const int32_t c = ja[k - 1];
      const int32_t dest = iat[c - 1] - 1 + counters[c - 1]++;
      jat[dest] = r;
      at[dest] = a[k - 1];
    }
  }
}

void qorda_sort_by_rank(int32_t n, std::span<const int32_t> rank, std::span<int32_t> ia, std::span<int32_t> ja,
                        std::span<double> values, std::span<int32_t> counters, std::span<int32_t> destinations) {
  if (n <= 0) return;
  const int32_t nel = ia[n] - 1;
  std::fill(counters.begin(), counters.begin() + n, 0);
  // Group of each element: the endpoint that comes first by rank.
  for (int32_t l = 1; l <= n; ++l) {
    for (int32_t k = ia[l - 1]; k < ia[l]; ++k) {
      const int32_t c = ja[k - 1];
      int32_t group = l;
      if (rank[c - 1] < rank[l - 1]) {
        ja[k - 1] = l;
        group = c;
      }
      destinations[k - 1] = group;
      ++counters[group - 1];
    }
  }
  for (int32_t g = 1; g <= n; ++g) ia[g] = ia[g - 1] + counters[g - 1];
  // Fill every group from its end, last element first, so the previous order
  // stays within a group.
  for (int32_t g = 1; g <= n; ++g) counters[g - 1] = ia[g];
  for (int32_t k = nel; k >= 1; --k) {
    const int32_t g = destinations[k - 1];
    destinations[k - 1] = --counters[g - 1];
  }
  // Move the elements along the cycles of the permutation.
  for (int32_t k = 1; k <= nel; ++k) {
    while (destinations[k - 1] != k) {
      const int32_t d = destinations[k - 1];
      std::swap(ja[k - 1], ja[d - 1]);
      std::swap(values[k - 1], values[d - 1]);
      std::swap(destinations[k - 1], destinations[d - 1]);
    }
  }
}

}  // namespace orvex::sparse
