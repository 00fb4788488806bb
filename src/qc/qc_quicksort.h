// Integer quicksorts that carry companion arrays along with their keys, and
// the reproducible random choice of a marker subset that the identity check
// compares on (the clean map writer orders its lines with the same sorts).
#pragma once

#include <cstdint>
#include <span>

namespace orvex::qc {

// Strided view of 32-bit integers: element k (0-based) at data[k * stride].
struct IntStrided {
  int32_t* data = nullptr;
  int64_t stride = 1;
  IntStrided() = default;
  IntStrided(int32_t* d, int64_t s = 1) : data(d), stride(s) {}
  IntStrided(std::span<int32_t> s) : data(s.data()), stride(1) {}  // NOLINT(google-explicit-constructor)
  int32_t& operator[](int64_t k) const { return data[k * stride]; }
};

// Sorts key(lo..hi) (1-based, inclusive: element k is key[k-1]) into ascending
// order with the first element of each range as pivot, moving comp exactly as
// the keys. Where keys are equal the resulting order is the one this
// partitioning gives (it is not stable). Elements outside lo..hi are not
// touched; lo >= hi, lo < 1 or hi beyond an array leaves everything as it is.
// The nesting is bounded by log2 of the length, and ranges already in
// non-decreasing order are finished in one pass.
void qsort_int_with_index(int32_t lo, int32_t hi, std::span<int32_t> key, std::span<int32_t> comp);
// The same with two companion arrays.
void qsort_int_with_two_arrays(int32_t lo, int32_t hi, std::span<int32_t> key, std::span<int32_t> comp1,
                               std::span<int32_t> comp2);
// Strided forms (the caller guarantees that hi elements exist in each array).
void qsort_int_with_index(int32_t lo, int32_t hi, IntStrided key, IntStrided comp);
void qsort_int_with_two_arrays(int32_t lo, int32_t hi, IntStrided key, IntStrided comp1, IntStrided comp2);

// Marks n of the mask.size() markers: -1 for a chosen marker, 0 otherwise
// (every element is written). The choice depends only on the number of
// markers and n: one xorshift128 key per marker from the generator's fixed
// published seeds, positions sorted by key, the n smallest keys chosen. With
// n >= mask.size() every marker is chosen and no key is drawn; n <= 0 chooses
// none. Subsets are nested: the markers chosen for n are chosen for n + 1.
void qc_random_marker_subset(std::span<int32_t> mask, int32_t n);

// The first `count` outputs of the generator, read as signed values (tests).
void qc_xorshift128_keys(int64_t count, std::span<int32_t> keys);

}  // namespace orvex::qc
