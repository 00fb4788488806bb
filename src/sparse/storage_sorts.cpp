// The storage module's sorts: median-of-three partitioning with an explicit
// stack, insertion sort for short ranges.
#include "sparse/storage_sorts.h"

#include <string_view>
#include <utility>

#include "sparse/storage_messages.h"

namespace orvex::sparse {

namespace {

// Element access through a stride; a raw pointer serves contiguous arrays.
template <class T>
struct Strided {
  T* p;
  // Distance between neighbouring elements, counted in elements of T and not in bytes.
  int64_t s;
  T& operator[](int64_t i) const { return p[i * s]; }
};

// Stands in for an absent companion.
struct NoCompanion {
  // An empty value whose copy and assignment do nothing, so the sorts can move companions without
  // a separate version for keys alone.
  struct Sink {
    Sink() = default;
    Sink(const Sink&) = default;
    Sink& operator=(const Sink&) { return *this; }
  };
  // Mutable because the access operator is const yet must return something assignable; all indices
  // share this one object.
  mutable Sink sink;
  Sink& operator[](int64_t) const { return sink; }
};

// Moves a key and its companion as a pair; every swap in the partitioning steps goes through here,
// which keeps the two arrays in step.
template <class K, class C>
void exchange(K& key, C& comp, int64_t i, int64_t j) {
  std::swap(key[i], key[j]);
  auto t = comp[i];
  comp[i] = comp[j];
  comp[j] = t;
}

// Insertion sort of positions lo..hi (0-based); equal keys keep their order.
template <class K, class C>
void insertion(K key, C comp, int64_t lo, int64_t hi) {
  for (int64_t k = lo + 1; k <= hi; ++k) {
    // An element already in place costs one comparison. The strict test leaves equal keys where
    // they are.
    if (!(key[k] < key[k - 1])) continue;
    // Key and companion are saved first because the shifting below overwrites position k.
    auto x = key[k];
    auto c = comp[k];
    int64_t j = k - 1;
    // The bound is tested before the key, so the element in front of lo is never read.
    while (j >= lo && key[j] > x) {
      key[j + 1] = key[j];
      comp[j + 1] = comp[j];
      --j;
    }
    key[j + 1] = x;
    comp[j + 1] = c;
  }
}

// Key sort of n elements (0-based access). The smaller part of every split is
// taken next, so the stack never holds more than log2(n) + 2 ranges.
template <class K, class C>
void key_sort(K key, C comp, int64_t n) {
  if (n < 2) return;
  // Far more room than needed: by the log2(n) + 2 bound, even 2^63 elements need about 65 ranges.
  int64_t los[130];
  int64_t his[130];
  int top = 0;
  los[top] = 0;
  his[top++] = n - 1;
  while (top > 0) {
    --top;
    const int64_t lo = los[top];
    const int64_t hi = his[top];
    // Ranges of up to 21 elements go to the insertion sort below.
    if (hi - lo > 20) {
      const int64_t mid = lo + (hi - lo) / 2;
      // The pivot is the median of the first, middle and last key, held by value since the swaps
      // move elements. For keys 9, 4, 7 the first test fails, 4 < 7 holds, and the pivot is 7.
      auto p = key[lo];
      if (key[lo] < key[hi]) {
        p = key[mid] < key[lo] ? key[lo] : std::min(key[mid], key[hi]);
      } else {
        p = key[mid] < key[hi] ? key[hi] : std::min(key[mid], key[lo]);
      }
      // Both indices start one step outside the range because the scans move before they compare.
      // At least two of the three sampled keys are not below the pivot, so i stops before hi and
      // the right part is never empty; this guarantees that the ranges shrink.
      int64_t i = lo - 1;
      int64_t j = hi + 1;
      for (;;) {
        do --j;
        while (key[j] > p);
        do ++i;
        while (key[i] < p);
        // Now lo..j holds keys not above the pivot and j+1..hi keys not below it.
        if (i >= j) break;
        exchange(key, comp, i, j);
      }
      // The larger part is pushed first so that the smaller one lies on top. With lo = 0, hi = 99
      // and j = 9, the range 10..99 waits while 0..9 is sorted.
      if (j - lo < hi - j) {
        los[top] = j + 1;
        his[top++] = hi;
        los[top] = lo;
        his[top++] = j;
      } else {
        los[top] = lo;
        his[top++] = j;
        los[top] = j + 1;
        his[top++] = hi;
      }
    } else if (hi - lo > 0) {
      insertion(key, comp, lo, hi);
    }
  }
}

// Partitioning phase of quicksort_range on positions lo..hi (0-based); ranges
// of at most 33 elements are left for the final insertion pass.
template <class K, class C>
void partition_phase(K key, C comp, int64_t lo, int64_t hi) {
  int64_t los[64];
  int64_t his[64];
  int top = 0;
  for (;;) {
    // A copy, since the exchanges may move the middle element.
    const auto p = key[lo + (hi - lo) / 2];
    int64_t i = lo;
    int64_t j = hi;
    for (;;) {
      while (key[i] < p) ++i;
      while (p < key[j]) --j;
      // When the indices meet on one element, it equals the pivot and is already in its final
      // place, so both parts below leave it out.
      if (i < j) {
        exchange(key, comp, i, j);
        ++i;
        --j;
      } else {
        break;
      }
    }
    int64_t nlo;
    int64_t nhi;
    if (i - lo > hi - j) {
      // A part that is too short, or finds the stack full, is simply not pushed. The callers run
      // an insertion pass over the whole range afterwards, so it still gets sorted, only more
      // slowly.
      if (i - lo > 32 && top < 64) {
        los[top] = lo;
        his[top++] = i - 1;
      }
      nlo = j + 1;
      nhi = hi;
    } else {
      if (hi - j > 32 && top < 64) {
        los[top] = j + 1;
        his[top++] = hi;
      }
      nlo = lo;
      nhi = i - 1;
    }
    // The smaller part is continued directly, and a waiting range is taken only when this one is
    // short enough.
    if (nhi - nlo > 32) {
      lo = nlo;
      hi = nhi;
      continue;
    }
    if (top == 0) return;
    --top;
    lo = los[top];
    hi = his[top];
  }
}

// The sorts below do no bounds checks, so n is compared with the shorter array first: n = 10 with
// lengths 10 and 8 stops the run and reports 10 and 8. A negative n passes and sorts nothing.
template <class K, class C>
void check_length(std::string_view who, int32_t n, std::span<K> key, std::span<C> comp) {
  const int64_t len = static_cast<int64_t>(std::min(key.size(), comp.size()));
  if (n > len) runtime::stop_with_list(who, msg::kShortArray, n, len);
}

// Makes element `first` (0-based) the new position 0, which lets a row be sorted as if it were an
// array of its own.
template <class T>
auto access(dense::VectorRef<T> v, int64_t first) {
  return Strided<T>{v.data + first * v.stride, v.stride};
}

// P is the row pointer type and V the value type, so one body serves all row sorts. With ia = 1,
// 4, 4, 6 the rows start at offsets 0, 3 and 3 and hold 3, 0 and 2 elements; the empty one is
// skipped.
template <class P, class V>
void sort_rows(int32_t n, dense::VectorRef<const P> ia, dense::VectorRef<int32_t> ja, dense::VectorRef<V> a) {
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = static_cast<int64_t>(ia[i]) - 1;
    const int64_t cnt = static_cast<int64_t>(ia[i + 1]) - 1 - lo;
    if (cnt < 2) continue;
    // Contiguous arrays take raw pointers, which saves a multiplication on each access.
    if (ja.stride == 1 && a.stride == 1) {
      key_sort(ja.data + lo, a.data + lo, cnt);
    } else {
      key_sort(access(ja, lo), access(a, lo), cnt);
    }
  }
}

}  // namespace

void sort_int_vector(int32_t n, std::span<int32_t> key, std::span<int32_t> companion) {
  check_length("sort_int_vector", n, key, companion);
  key_sort(key.data(), companion.data(), n);
}
void sort_int_vector_w4a(int32_t n, std::span<int32_t> key, std::span<float> companion) {
  check_length("sort_int_vector_w4a", n, key, companion);
  key_sort(key.data(), companion.data(), n);
}
void sort_int_vector_w4b(int32_t n, std::span<int32_t> key, std::span<int32_t> companion) {
  check_length("sort_int_vector_w4b", n, key, companion);
  key_sort(key.data(), companion.data(), n);
}
void sort_int_vector_w8(int32_t n, std::span<int32_t> key, std::span<double> companion) {
  check_length("sort_int_vector_w8", n, key, companion);
  key_sort(key.data(), companion.data(), n);
}
void sort_int8_vector_w4(int32_t n, std::span<int64_t> key, std::span<int32_t> companion) {
  check_length("sort_int8_vector_w4", n, key, companion);
  key_sort(key.data(), companion.data(), n);
}
void sort_int8_vector_w8(int32_t n, std::span<int64_t> key, std::span<double> companion) {
  check_length("sort_int8_vector_w8", n, key, companion);
  key_sort(key.data(), companion.data(), n);
}

void insertion_sort_range(int32_t first, int32_t last, dense::VectorRef<int32_t> key) {
  if (first >= last) return;
  insertion(access(key, 0), NoCompanion{}, first - 1, last - 1);
}

void insertion_sort_range_w4(int32_t first, int32_t last, dense::VectorRef<int32_t> key,
                             dense::VectorRef<int32_t> companion) {
  if (first >= last) return;
  insertion(access(key, 0), access(companion, 0), first - 1, last - 1);
}

void quicksort_range(int32_t first, int32_t last, dense::VectorRef<int32_t> key) {
  if (first >= last) return;
  // Partitioning only brings elements near their places; the insertion pass finishes the order and
  // does all the work for 33 elements or fewer. Once partitioning has run, equal keys may have
  // changed order.
  if (last - first > 32) partition_phase(access(key, 0), NoCompanion{}, first - 1, last - 1);
  insertion(access(key, 0), NoCompanion{}, first - 1, last - 1);
}

void quicksort_range_w4(int32_t first, int32_t last, dense::VectorRef<int32_t> key,
                        dense::VectorRef<int32_t> companion) {
  if (first >= last) return;
  if (last - first > 32) partition_phase(access(key, 0), access(companion, 0), first - 1, last - 1);
  insertion(access(key, 0), access(companion, 0), first - 1, last - 1);
}

void sort_ija_rows(int32_t n, dense::VectorRef<const int32_t> ia, dense::VectorRef<int32_t> ja,
                   dense::VectorRef<double> a) {
  sort_rows(n, ia, ja, a);
}
void sort_ija_rows_w4(int32_t n, dense::VectorRef<const int32_t> ia, dense::VectorRef<int32_t> ja,
                      dense::VectorRef<float> a) {
  sort_rows(n, ia, ja, a);
}
void sort_ija8_rows(int32_t n, dense::VectorRef<const int64_t> ia, dense::VectorRef<int32_t> ja,
                    dense::VectorRef<double> a) {
  sort_rows(n, ia, ja, a);
}
void sort_ija8_rows_w4(int32_t n, dense::VectorRef<const int64_t> ia, dense::VectorRef<int32_t> ja,
                       dense::VectorRef<float> a) {
  sort_rows(n, ia, ja, a);
}

// Old indices must lie within 1..length of newcol. With newcol = 3, 1, 2, a row with columns 1, 3
// becomes 3, 2 and is then sorted to 2, 3, each value following its column.
void renumber_sort_ija_rows(int32_t n, dense::VectorRef<const int32_t> ia, dense::VectorRef<int32_t> ja,
                            dense::VectorRef<double> a, dense::VectorRef<const int32_t> newcol) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = ia[i] - 1; k < ia[i + 1] - 1; ++k) ja[k] = newcol[ja[k] - 1];
  }
  sort_rows(n, ia, ja, a);
}

}  // namespace orvex::sparse
