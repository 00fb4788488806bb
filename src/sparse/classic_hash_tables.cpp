// Hash element tables: conversion, packing and sorting in place. The sort is
// a quicksort on an explicit stack that always continues with the smaller
// part, so the stack never holds more ranges than the bits of the count.
#include "sparse/classic_hash_tables.h"

#include <algorithm>
#include <cmath>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::sparse {

// Works in two passes over the slots. The first counts the elements of each row and erases bad
// slots; the second copies each remaining element to its place. Elements of one row keep their
// slot order, so the columns in ja are not sorted.
void hashia(std::span<double> x, int32_t size, int32_t n, std::vector<int32_t>& ia, std::vector<int32_t>& ja,
            std::vector<double>& a, int32_t m) {
  std::vector<int32_t> count(static_cast<size_t>(std::max(n, 0)), 0);
  int32_t bad = 0;  // a default integer, as the summary line prints it
  auto slot = [&](int64_t k, int r) -> double& { return x[static_cast<size_t>(3 * (k - 1) + r)]; };
  for (int64_t k = 1; k <= size; ++k) {
    const double r = slot(k, 0);
    // The clamp keeps a huge row value inside the int32_t range, where the cast is defined; it
    // then fails the range test below.
    const int32_t i = static_cast<int32_t>(std::clamp(std::trunc(r), -2147483647.0, 2147483647.0));
    if (i == 0) continue;
    const double c = slot(k, 1);
    // Written as !(c >= 1.0) so that a NaN column is rejected too. The zeroed row makes the second
    // pass skip this slot, which keeps both passes in agreement.
    if (i < 0 || i > n || !(c >= 1.0) || c > n) {
      slot(k, 0) = 0.0;
      ++bad;
      continue;
    }
    ++count[i - 1];
  }
  ia.assign(static_cast<size_t>(std::max(n, 0)) + 1, 0);
  ia[0] = 1;
  // Running sum of the counts: rows with 2, 0 and 1 elements give ia = 1, 3, 3, 4, so an empty row
  // has equal neighbouring pointers.
  for (int32_t i = 1; i <= n; ++i) ia[i] = ia[i - 1] + count[i - 1];
  if (ia[n] - 1 > m) {
    runtime::stop_with_list("Too small parameter m in hashia:should be > ", ia[n]);
  }
  if (static_cast<int64_t>(ja.size()) < m) ja.resize(static_cast<size_t>(m));
  if (static_cast<int64_t>(a.size()) < m) a.resize(static_cast<size_t>(m));
  std::fill(count.begin(), count.end(), 0);
  for (int64_t k = 1; k <= size; ++k) {
    const int32_t i = static_cast<int32_t>(std::trunc(slot(k, 0)));
    if (i == 0) continue;
    // The counters, reset to zero, now serve as the number of elements already placed in each row.
    const int32_t p = ia[i - 1] + count[i - 1]++;
    ja[p - 1] = static_cast<int32_t>(std::trunc(slot(k, 1)));
    a[p - 1] = slot(k, 2);
  }
  if (bad > 0)
    runtime::write_list(runtime::kStdoutUnit, bad, " elements in HASH->IJA conversion had index(es) over ", n);
}

int pack_hash_table(std::span<double> x, int64_t size, int64_t rows, int64_t nel) {
  auto filled = [&](int64_t k) { return !(x[static_cast<size_t>(rows * (k - 1))] == 0.0); };
  int64_t present = 0;
  for (int64_t k = 1; k <= size; ++k) present += filled(k) ? 1 : 0;
  if (present < nel) return 1;
  int64_t e = 1;
  int64_t f = 1;
  // Each turn settles one filled slot: g is the first empty slot, h the next filled one. If h lies
  // before g it is already in front; otherwise it moves down to g. For slots (empty, A, B), A goes
  // to 1 and B to 2, so the order of the elements is kept. The count check above ensures that h
  // stays inside the table.
  for (int64_t it = 0; it < nel; ++it) {
    int64_t g = e;
    while (g <= size && filled(g)) ++g;
    int64_t h = f;
    while (h <= size && !filled(h)) ++h;
    if (h <= g) {
      f = h + 1;
      e = g;
      continue;
    }
    for (int64_t r = 0; r < rows; ++r) {
      x[static_cast<size_t>(rows * (g - 1) + r)] = x[static_cast<size_t>(rows * (h - 1) + r)];
      x[static_cast<size_t>(rows * (h - 1) + r)] = 0.0;
    }
    e = g;
    f = h;
  }
  return 0;
}

int pack_hash_table_i4(std::span<double> x, int32_t size, int32_t rows, int32_t nel) {
  return pack_hash_table(x, size, rows, nel);
}

namespace {

template <class Key>
void sort_columns(std::span<double> x, int64_t rows, int64_t nel, int64_t m, std::span<const int32_t> keys,
                  int32_t nkeys) {
  if (nel < 2) return;
  auto at = [&](int64_t col, int64_t row) -> double& {
    return x[static_cast<size_t>(rows * (col - 1) + (row - 1))];
  };
  auto key = [&](int64_t col, int32_t j) { return static_cast<Key>(std::trunc(at(col, keys[j]))); };
  // The pivot is held as copied key values because the swaps may move the column it came from.
  std::vector<Key> pivot(static_cast<size_t>(nkeys));
  auto compare = [&](int64_t col) {
    for (int32_t j = 0; j < nkeys; ++j) {
      const Key k = key(col, j);
      if (k < pivot[j]) return -1;
      if (k > pivot[j]) return 1;
    }
    return 0;
  };
  struct Range {
    int64_t lo, hi;
  };
  Range stack[64];
  int top = 0;
  stack[top++] = {1, nel};
  while (top > 0) {
    Range r = stack[--top];
    while (r.lo < r.hi) {
      const int64_t mid = (r.lo + r.hi) / 2;
      for (int32_t j = 0; j < nkeys; ++j) pivot[j] = key(mid, j);
      int64_t i = r.lo;
      int64_t j = r.hi;
      do {
        while (compare(i) < 0) ++i;
        while (compare(j) > 0) --j;
        if (i <= j) {
          // Only rows 1..m travel, so every key row must lie within them; otherwise the keys would
          // stay behind while the data moves. Columns with equal keys may change their order.
          for (int64_t q = 1; q <= m; ++q) std::swap(at(i, q), at(j, q));
          ++i;
          --j;
        }
      } while (i <= j);
      // Keep the larger part for later and go on with the smaller one.
      if (j - r.lo < r.hi - i) {
        if (i < r.hi) stack[top++] = {i, r.hi};
        r.hi = j;
      } else {
        if (r.lo < j) stack[top++] = {r.lo, j};
        r.lo = i;
      }
    }
  }
}

}  // namespace

void sort_real_columns_by_keys(std::span<double> x, int64_t, int64_t rows, int64_t nel, int64_t m,
                               std::span<const int32_t> keys, int32_t nkeys) {
  sort_columns<int64_t>(x, rows, nel, m, keys, nkeys);
}

void sort_real_columns_by_keys_i4(std::span<double> x, int32_t, int32_t rows, int32_t nel, int32_t m,
                                  std::span<const int32_t> keys, int32_t nkeys) {
  // Same sort with 32-bit keys: the truncated key values must fit int32_t.
  sort_columns<int32_t>(x, rows, nel, m, keys, nkeys);
}

}  // namespace orvex::sparse
