// Quicksorts of 32-bit keys with companion arrays, and the random marker
// subset of the identity check built on them.
#include "qc/qc_quicksort.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "runtime/xorshift128.h"

namespace orvex::qc {

namespace {

// Exchanges entries a and b (1-based) of the keys and of every companion.
template <class... C>
inline void exchange(int64_t a, int64_t b, IntStrided key, C... comp) {
  std::swap(key[a - 1], key[b - 1]);
  (std::swap(comp[a - 1], comp[b - 1]), ...);
}

// Moves entry s to e (1-based) and every entry between one place down.
inline void rotate_left(int64_t s, int64_t e, IntStrided c) {
  const int32_t first = c[s - 1];
  for (int64_t k = s; k < e; ++k) c[k - 1] = c[k];
  c[e - 1] = first;
}

// On a non-decreasing range the partitioning below leaves the keys in place
// and turns every run of equal keys (c1, c2, ..., cL) into (c2, ..., cL, c1):
// the first element of the run goes to the run's end, and the rest, all equal
// to the pivot, is a run of the same kind one shorter. Finishing such ranges
// in one pass gives the same order without the quadratic cost that sorted
// input (chromosome numbers of a map) would otherwise have.
template <class... C>
bool finish_if_ordered(int64_t lo, int64_t hi, IntStrided key, C... comp) {
  for (int64_t k = lo; k < hi; ++k)
    if (key[k - 1] > key[k]) return false;
  int64_t s = lo;
  while (s <= hi) {
    int64_t e = s;
    while (e < hi && key[e] == key[s - 1]) ++e;
    if (e > s) (rotate_left(s, e, comp), ...);
    s = e + 1;
  }
  return true;
}

template <class... C>
void quicksort(int32_t lo0, int32_t hi0, IntStrided key, C... comp) {
  if (lo0 >= hi0 || lo0 < 1) return;
  // The two parts of a range are disjoint, so the order in which they are
  // finished does not change the result; taking the smaller one first keeps
  // the stack at most log2(length) entries deep.
  std::vector<std::pair<int64_t, int64_t>> stack;
  stack.emplace_back(lo0, hi0);
  while (!stack.empty()) {
    const auto [lo, hi] = stack.back();
    stack.pop_back();
    if (lo >= hi) continue;
    if (finish_if_ordered(lo, hi, key, comp...)) continue;
    const int32_t p = key[lo - 1];
    int64_t i = lo + 1;
    int64_t j = hi;
    while (i <= j) {
      if (key[i - 1] <= p) {
        ++i;
      } else if (key[j - 1] >= p) {
        --j;
      } else {
        exchange(i, j, key, comp...);
        ++i;
        --j;
      }
    }
    exchange(lo, j, key, comp...);
    const std::pair<int64_t, int64_t> left{lo, j - 1};
    const std::pair<int64_t, int64_t> right{j + 1, hi};
    if (left.second - left.first < right.second - right.first) {
      stack.push_back(right);
      stack.push_back(left);
    } else {
      stack.push_back(left);
      stack.push_back(right);
    }
  }
}

}  // namespace

void qsort_int_with_index(int32_t lo, int32_t hi, IntStrided key, IntStrided comp) { quicksort(lo, hi, key, comp); }

void qsort_int_with_two_arrays(int32_t lo, int32_t hi, IntStrided key, IntStrided comp1, IntStrided comp2) {
  quicksort(lo, hi, key, comp1, comp2);
}

void qsort_int_with_index(int32_t lo, int32_t hi, std::span<int32_t> key, std::span<int32_t> comp) {
  if (lo < 1 || static_cast<size_t>(std::max(hi, 0)) > std::min(key.size(), comp.size())) return;
  quicksort(lo, hi, IntStrided(key), IntStrided(comp));
}

void qsort_int_with_two_arrays(int32_t lo, int32_t hi, std::span<int32_t> key, std::span<int32_t> comp1,
                               std::span<int32_t> comp2) {
  if (lo < 1 || static_cast<size_t>(std::max(hi, 0)) > std::min({key.size(), comp1.size(), comp2.size()})) {
    return;
  }
  quicksort(lo, hi, IntStrided(key), IntStrided(comp1), IntStrided(comp2));
}

void qc_xorshift128_keys(int64_t count, std::span<int32_t> keys) {
  // Restarted from the published seeds on every call so that a subset depends
  // on nothing but its sizes.
  runtime::Xorshift128 g;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(keys.size()));
  for (int64_t k = 0; k < n; ++k) keys[static_cast<size_t>(k)] = static_cast<int32_t>(g.next());
}

void qc_random_marker_subset(std::span<int32_t> mask, int32_t n) {
  const int64_t m = static_cast<int64_t>(mask.size());
  if (m == 0) return;
  if (n >= m) {
    std::fill(mask.begin(), mask.end(), -1);
    return;
  }
  std::vector<int32_t> key(static_cast<size_t>(m));
  std::vector<int32_t> position(static_cast<size_t>(m));
  qc_xorshift128_keys(m, key);
  for (int64_t k = 0; k < m; ++k) position[static_cast<size_t>(k)] = static_cast<int32_t>(k + 1);
  quicksort(1, static_cast<int32_t>(m), IntStrided(key), IntStrided(position));
  std::fill(mask.begin(), mask.end(), 0);
  for (int32_t k = 0; k < n; ++k) mask[static_cast<size_t>(position[static_cast<size_t>(k)] - 1)] = -1;
}

}  // namespace orvex::qc
