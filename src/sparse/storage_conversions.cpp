// Conversions between storage forms. The conversions into compressed rows
// count first and fill second, so their arrays are allocated once.
#include "sparse/storage_conversions.h"

#include <type_traits>

#include "sparse/hash_matrix.h"
#include "sparse/storage_messages.h"
#include "sparse/storage_sorts.h"

namespace orvex::sparse {

namespace {

// Stores the upper triangle only; what the dense source holds below the diagonal is not read. Ptr
// is the type of the row pointers, and `narrow` asks for the element limit of the 4-byte form.
template <class Out, class Ptr>
void densem_to_rows(Out& target, const densem& source, bool narrow) {
  const int64_t n = std::max(source.n, 0);
  std::vector<Ptr> counter(static_cast<size_t>(n), 0);
  int64_t total = 0;
  for (int64_t j = 1; j <= n; ++j) {
    for (int64_t i = 1; i <= j; ++i) {
      // The diagonal is stored even where it is zero, so every row has at least one element and
      // begins with its diagonal. The fill pass must use the same condition, or the counts would
      // not match.
      if (i == j || source.a(i - 1, j - 1) != 0.0) {
        ++counter[static_cast<size_t>(i - 1)];
        ++total;
      }
    }
  }
  // The total is counted in 64 bits and tested before the target is touched and before any pointer
  // is formed in the narrower type.
  if (narrow && total > msg::kMaxIja4Elements) {
    msg::fatal_limit(msg::kDenseIjaTooMany, msg::kMaxIja4Elements, total);
  }
  if constexpr (std::is_same_v<Out, ija>) {
    clear_ija(target);
  } else {
    clear_ija8(target);
  }
  target.n = source.n;
  target.nel = static_cast<decltype(target.nel)>(total);
  target.ia.assign(static_cast<size_t>(n + 1), 0);
  target.ja.assign(static_cast<size_t>(total), 0);
  target.a.assign(static_cast<size_t>(total), 0.0);
  target.ia[0] = 1;
  // Row counts 2, 1, 1 give the 1-based pointers 1, 3, 4, 5.
  for (int64_t i = 1; i <= n; ++i) {
    target.ia[static_cast<size_t>(i)] = target.ia[static_cast<size_t>(i - 1)] + counter[static_cast<size_t>(i - 1)];
  }
  // The counters now serve as the fill position within each row.
  std::fill(counter.begin(), counter.end(), Ptr{0});
  // Rows are filled column by column of the dense array (its contiguous
  // direction); within a row the columns still arrive in ascending order.
  for (int64_t j = 1; j <= n; ++j) {
    for (int64_t i = 1; i <= j; ++i) {
      const double v = source.a(i - 1, j - 1);
      if (i == j || v != 0.0) {
        const int64_t p = target.ia[static_cast<size_t>(i - 1)] + counter[static_cast<size_t>(i - 1)]++;
        target.ja[static_cast<size_t>(p - 1)] = static_cast<int32_t>(j);
        target.a[static_cast<size_t>(p - 1)] = v;
      }
    }
  }
}

template <class M>
void rows_to_densem(densem& target, const M& source, std::string_view who) {
  init_densem(target, source.n);
  for (int64_t i = 1; i <= source.n; ++i) {
    for (auto k = source.ia[static_cast<size_t>(i - 1)]; k < source.ia[static_cast<size_t>(i)]; ++k) {
      const int64_t c = source.ja[static_cast<size_t>(k - 1)];
      // The column is tested before it is used as an index, so a bad one stops the run with its
      // row and column.
      if (c < 1 || c > source.n) runtime::stop_with_list(who, msg::kIndexOutside, i, c, source.n);
      // Elements below the diagonal are skipped because the upper ones are mirrored; taking both
      // would double the value.
      if (c < i) continue;
      const double v = source.a[static_cast<size_t>(k - 1)];
      // Adding lets repeated elements accumulate: 3 and 4 both stored at (1, 2) give 7 at (1, 2)
      // and at (2, 1).
      target.a(i - 1, c - 1) += v;
      if (c != i) target.a(c - 1, i - 1) += v;
    }
  }
}

template <class M>
void rows_to_hashm(sparse_hashm& target, const M& source) {
  init_hashm(target, source.n);
  for (int64_t i = 1; i <= source.n; ++i) {
    for (auto k = source.ia[static_cast<size_t>(i - 1)]; k < source.ia[static_cast<size_t>(i)]; ++k) {
      // Every stored element is handed on as it stands, row by row, whichever side of the diagonal
      // it lies on.
      hashm_add(source.a[static_cast<size_t>(k - 1)], static_cast<int32_t>(i),
                source.ja[static_cast<size_t>(k - 1)], target);
    }
  }
}

}  // namespace

void convert_densem_ija(ija& target, const densem& source) { densem_to_rows<ija, int32_t>(target, source, true); }

void convert_densem_ija8(ija8& target, const densem& source) {
  densem_to_rows<ija8, int64_t>(target, source, false);
}

void convert_densem_dense_symm(dense_symm& target, const densem& source) {
  init_dense_symm(target, source.n);
  int64_t p = 0;
  for (int32_t i = 1; i <= source.n; ++i) {
    // Packs the upper triangle row by row: for n = 3 the order is (1,1), (1,2), (1,3), (2,2),
    // (2,3), (3,3).
    for (int32_t j = i; j <= source.n; ++j) target.a[static_cast<size_t>(p++)] += source.at(i, j);
  }
}

void convert_densem_hashm(sparse_hashm& target, const densem& source) {
  init_hashm(target, source.n);
  for (int32_t i = 1; i <= source.n; ++i) {
    for (int32_t j = 1; j <= source.n; ++j) {
      const double v = source.at(i, j);
      // All positions are visited, those below the diagonal included. A zero on the diagonal is
      // left out, unlike in the compressed-row form.
      if (v != 0.0) hashm_add(v, i, j, target);
    }
  }
}

void convert_ija_densem(densem& target, const ija& source) { rows_to_densem(target, source, "convert_ija_densem"); }
void convert_ija8_densem(densem& target, const ija8& source) {
  rows_to_densem(target, source, "convert_ija8_densem");
}
void convert_ija_hashm(sparse_hashm& target, const ija& source) { rows_to_hashm(target, source); }
void convert_ija8_hashm(sparse_hashm& target, const ija8& source) { rows_to_hashm(target, source); }

// Widening the pointers cannot fail, so no limit is tested here.
void convert_ija_ija8(ija8& target, const ija& source) {
  clear_ija8(target);
  target.n = source.n;
  target.nel = source.nel;
  target.ia.assign(source.ia.begin(), source.ia.end());
  target.ja = source.ja;
  target.a = source.a;
  target.inverse = source.inverse;
}

void CONVERT_IJA8_IJA(ija& target, const ija8& source) {
  clear_ija(target);
  // The last row pointer is the count plus one, so the count itself must stay
  // below 2147483647 for the pointers to fit 4 bytes.
  if (source.nel > msg::kMaxIja4Elements) {
    msg::fatal_limit(msg::kIja8IjaTooMany, msg::kMaxIja4Elements, source.nel);
  }
  // The pointers are tested one by one as well, since a fitting element count does not prove that
  // each of them fits. All tests come before the first narrowing cast.
  for (const int64_t p : source.ia) {
    if (p > INT32_MAX || p < INT32_MIN) msg::fatal_limit(msg::kIja8IjaTooMany, msg::kMaxIja4Elements, p);
  }
  target.n = source.n;
  target.nel = static_cast<int32_t>(source.nel);
  target.ia.resize(source.ia.size());
  for (size_t k = 0; k < source.ia.size(); ++k) target.ia[k] = static_cast<int32_t>(source.ia[k]);
  target.ja = source.ja;
  target.a = source.a;
  target.inverse = source.inverse;
}

// A matrix without arrays has nothing to sort and is still marked as sorted.
void sort_ija_matrix(ija& A) {
  if (A.allocated()) sort_ija_rows(A.n, A.ia, A.ja, A.a);
  A.rows_sorted = true;
}

void sort_ija8_matrix(ija8& A) {
  if (A.allocated()) sort_ija8_rows(A.n, A.ia, A.ja, A.a);
  A.rows_sorted = true;
}

int64_t next_power_of_two(int64_t p) {
  // For 1 and below the result is 0, not 1.
  if (p <= 1) return 0;
  // The next power above 2^62 would not fit a signed 64-bit value; -1 reports this, and the loop
  // below cannot overflow.
  if (p > (int64_t{1} << 62)) return -1;
  int64_t r = 1;
  while (r < p) r <<= 1;
  // The smallest power of two not below p: 5 gives 8, and 8 stays 8.
  return r;
}

}  // namespace orvex::sparse
