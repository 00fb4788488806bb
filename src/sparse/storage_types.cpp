// Creation, reset, copy and element access of the storage records.
#include "sparse/storage_types.h"

#include <algorithm>

#include "runtime/matrix_copy.h"
#include "runtime/threads.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_conversions.h"
#include "sparse/storage_messages.h"

namespace orvex::sparse {

namespace {

// The slot count a request turns into. A table needs at least two slots for
// the element operations and growth to work from, so smaller requests get two.
int64_t chosen_slot_count(int64_t requested) {
  int64_t s = std::max<int64_t>(requested, 2);
  // Rounding up comes after the minimum of two, so the zero that next_power_of_two gives for small
  // arguments cannot occur: 1000 becomes 1024 and 1 becomes 2.
  if (sparse_settings_state().hash_pow2_sizes) {
    const int64_t p = next_power_of_two(s);
    if (p < 0) runtime::stop_with_list(msg::kTableTooLarge, requested);
    s = p;
  }
  // Each slot takes three numbers, so this keeps 3 * size within 8 bytes. A count of 2^61 passes,
  // 2^62 stops the run.
  if (s > (INT64_MAX / 3)) runtime::stop_with_list(msg::kTableTooLarge, requested);
  return s;
}

// Prepares an empty table. A given size wins; without one an allocated table keeps its slot count,
// and a new one takes the default from the settings.
void init_hashm_impl(sparse_hashm& h, int32_t n, std::optional<int64_t> size,
                     std::optional<std::string_view> storage) {
  sparse_settings& st = sparse_settings_state();
  // These assignments change the shared settings, so they also hold for later tables. They must
  // precede the size choice, which reads the power-of-two switch.
  if (st.hash_mode == 2) {
    st.hash_pow2_sizes = true;
    st.hash_growth = 2.0f;
    st.hash_fill_limit = 0.8f;
  }
  if (size) {
    h.size = chosen_slot_count(*size);
  } else if (!h.allocated()) {
    h.size = chosen_slot_count(st.default_hash_size);
  }
  // A table is reused only when it has exactly the slot count in force: the
  // slot search computes slots from `size`, so the two must never disagree.
  const size_t want = static_cast<size_t>(3 * h.size);
  if (!(h.allocated() && n == h.n && h.x.size() == want)) {
    // The old room is released before the new is requested, so that both need not exist at the
    // same time.
    h.x.clear();
    h.x.shrink_to_fit();
    h.x.resize(want);
  }
  // A reused table still holds old elements; zero row numbers are what mark its slots as empty.
  std::fill(h.x.begin(), h.x.end(), 0.0);
  h.n = n;
  h.nel = 0;
  h.status = 1;
  // Only a first letter of lower-case f selects full storage; anything else, an empty text
  // included, means upper.
  h.storage = (storage && !storage->empty() && (*storage)[0] == 'f') ? 'f' : 'u';
}

// Ends the run, although its text calls itself a warning.
[[noreturn]] void not_upper() { runtime::fatal_stop(msg::kUpperTriangular); }

// Scans the row from its start, so columns need not be sorted, and returns the first match. An
// element that is not stored reads as 0.0. Indices are not swapped: in an upper-stored matrix,
// asking for (3,1) does not find (1,3).
template <class M>
double get_ija_impl(int32_t i, int32_t j, const M& A) {
  const auto lo = A.ia[static_cast<size_t>(i - 1)];
  const auto hi = A.ia[static_cast<size_t>(i)];
  for (auto k = lo; k < hi; ++k) {
    if (A.ja[static_cast<size_t>(k - 1)] == j) return A.a[static_cast<size_t>(k - 1)];
  }
  return 0.0;
}

}  // namespace

void init_hashm(sparse_hashm& h, int32_t n, std::optional<int64_t> size, std::optional<std::string_view> storage) {
  init_hashm_impl(h, n, size, storage);
}

// The size is mandatory here, so the slot count is chosen anew even for an allocated table.
void init_hashm_n(sparse_hashm& h, int32_t n, int32_t size, std::optional<std::string_view> storage) {
  init_hashm_impl(h, n, static_cast<int64_t>(size), storage);
}

void reset_hashm(sparse_hashm& h) {
  h.n = 0;
  h.size = 0;
  h.nel = 0;
  h.status = 0;
  h.storage = 'u';
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity.
  std::vector<double>().swap(h.x);
}

void reset_ija(ija& A) {
  A.n = 0;
  A.m = 0;
  A.nel = 0;
  A.rows_sorted = false;
  A.inverse = false;
  // The tag and flags return to fixed values as well, so nothing of the former matrix carries over
  // into the next use.
  A.tag = "IJA4";
  std::vector<int32_t>().swap(A.ia);
  std::vector<int32_t>().swap(A.ja);
  std::vector<double>().swap(A.a);
}

void reset_ija8(ija8& A) {
  A.n = 0;
  A.m = 0;
  A.nel = 0;
  A.rows_sorted = false;
  A.inverse = false;
  A.tag = "IJA8";
  std::vector<int64_t>().swap(A.ia);
  std::vector<int32_t>().swap(A.ja);
  std::vector<double>().swap(A.a);
}

// Leaves an unallocated record entirely alone, its header fields included, where reset_ija would
// overwrite them.
void clear_ija(ija& A) {
  if (A.allocated()) reset_ija(A);
}

void clear_ija8(ija8& A) {
  if (A.allocated()) reset_ija8(A);
}

void init_densem(densem& d, int32_t n) {
  const int64_t k = std::max(n, 0);
  // With an unchanged shape the existing room is only zeroed, which avoids a new allocation. A
  // negative order gives a 0 by 0 array while d.n keeps the number passed in.
  if (d.a.rows() == k && d.a.cols() == k && d.n == n) {
    std::fill(d.a.data(), d.a.data() + k * k, 0.0);
  } else {
    d.a = dense::Matrix<double>(k, k, 0.0);
  }
  d.n = n;
  d.aux1 = 0;
  d.aux2 = 0;
}

// For callers that write every element themselves; nothing may be read before it has been written.
void init_densem_unset(densem& d, int32_t n) {
  const int64_t k = std::max(n, 0);
  d.a.assign_unset(k, k);
  d.n = n;
  d.aux1 = 0;
  d.aux2 = 0;
}

void reset_densem(densem& d) {
  d.n = 0;
  d.a = dense::Matrix<double>();
}

void init_dense_symm(dense_symm& s, int32_t n) {
  const size_t len = static_cast<size_t>(dense_symm_length(n));
  // The order is compared as well as the length, so both must agree before the array is reused.
  if (s.a.size() == len && s.n == n) {
    std::fill(s.a.begin(), s.a.end(), 0.0);
  } else {
    s.a.assign(len, 0.0);
  }
  s.n = n;
}

void reset_dense_symm(dense_symm& s) {
  s.n = 0;
  std::vector<double>().swap(s.a);
}

void reset_sparse_ll(sparse_ll& l, int32_t n) {
  // A list that was never set up gets n heads and no nodes; an existing one takes the path below,
  // which keeps its links and only zeroes values.
  if (l.heads.empty() && l.n == 0) {
    l.heads.assign(static_cast<size_t>(std::max(n, 0)), SparseLlNode{});
    l.nodes.clear();
    l.n = n;
    return;
  }
  // The number of heads is fixed once created, so another order ends the run.
  if (n != l.n) runtime::stop_with_list(msg::kSparseLlReset);
  // Walk every row's list along its links; the links index `nodes`, so a
  // cycle cannot make the walk run longer than the node count.
  for (auto& head : l.heads) {
    head.value = 0.0f;
    int64_t k = head.next;
    int64_t steps = 0;
    while (k >= 0 && k < static_cast<int64_t>(l.nodes.size()) && steps++ <= static_cast<int64_t>(l.nodes.size())) {
      l.nodes[static_cast<size_t>(k)].value = 0.0f;
      k = l.nodes[static_cast<size_t>(k)].next;
    }
  }
  l.n = n;
}

void copy_ija(ija& target, const ija& source) {
  // Without this test, copying a matrix onto itself would reset it first and lose its contents.
  if (&target == &source) return;
  if (target.allocated()) reset_ija(target);
  target.n = source.n;
  target.m = source.m;
  target.nel = source.nel;
  target.rows_sorted = source.rows_sorted;
  target.ia = source.ia;
  target.ja = source.ja;
  target.a = source.a;
  target.tag = source.tag;
  target.inverse = source.inverse;
}

void copy_ija8(ija8& target, const ija8& source) {
  if (&target == &source) return;
  if (target.allocated()) reset_ija8(target);
  target.n = source.n;
  target.m = source.m;
  target.nel = source.nel;
  target.rows_sorted = source.rows_sorted;
  target.ia = source.ia;
  target.ja = source.ja;
  target.a = source.a;
  target.tag = source.tag;
  target.inverse = source.inverse;
}

void copy_densem(densem& target, const densem& source) {
  if (&target == &source) return;
  const int64_t rows = source.a.rows();
  const int64_t cols = source.a.cols();
  // The array's shape decides here, not n. When it matches, the room is kept and overwritten.
  if (target.a.rows() != rows || target.a.cols() != cols) {
    // The copy writes every element, so the new room starts unset and is
    // first touched by the copying team; the old one goes first.
    target.a = dense::Matrix<double>();
    target.a = dense::Matrix<double>(rows, cols, runtime::kLeaveUnset);
  }
  runtime::copy_columns(source.a.ref(), target.a.ref(), runtime::caller_team(), "copy_densem");
  target.n = source.n;
  target.aux1 = source.aux1;
  target.aux2 = source.aux2;
}

void copy_dense_symm(dense_symm& target, const dense_symm& source) {
  if (&target == &source) return;
  init_dense_symm(target, source.n);
  target.a = source.a;
}

void add_densem(double value, int32_t i, int32_t j, densem& d) { d.at(i, j) += value; }
void set_densem(double value, int32_t i, int32_t j, densem& d) { d.at(i, j) = value; }
double get_densem(int32_t i, int32_t j, const densem& d) { return d.at(i, j); }

// 1-based position in the upper triangle packed row by row; (i,j) and (j,i) give the same one. For
// n = 4, element (2,3) gives 4 + 3 + 1 - 2 = 6: four places for row 1, then (2,2) at 5. The
// product p * (p - 3) is always even, so the division is exact, and 8-byte arithmetic keeps large
// orders from overflowing.
int64_t dense_symm_position(int32_t i, int32_t j, int32_t n) {
  const int64_t p = std::min(i, j);
  const int64_t q = std::max(i, j);
  return (p - 1) * n + q - p * (p - 3) / 2 - p;
}

void add_dense_symm(double value, int32_t i, int32_t j, dense_symm& s) {
  // The position function would accept swapped indices, but these three accessors insist on row <=
  // column and stop the run otherwise.
  if (i > j) not_upper();
  s.a[static_cast<size_t>(dense_symm_position(i, j, s.n) - 1)] += value;
}

void set_dense_symm(double value, int32_t i, int32_t j, dense_symm& s) {
  if (i > j) not_upper();
  s.a[static_cast<size_t>(dense_symm_position(i, j, s.n) - 1)] = value;
}

double get_dense_symm(int32_t i, int32_t j, const dense_symm& s) {
  if (i > j) not_upper();
  return s.a[static_cast<size_t>(dense_symm_position(i, j, s.n) - 1)];
}

// The 4-byte and 8-byte forms differ only in the type of their row pointers, so both share one
// search.
double get_ija(int32_t i, int32_t j, const ija& A) { return get_ija_impl(i, j, A); }
double get_ija8(int32_t i, int32_t j, const ija8& A) { return get_ija_impl(i, j, A); }

}  // namespace orvex::sparse
