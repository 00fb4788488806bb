/*
 * Adds update matrices into target blocks and applies column updates to factor storage. Two
 * scatter templates do the extend-add: small index functors say where element (j, i) sits in
 * source and target, so the public variants mostly pick a pair of forms, and the source is zeroed
 * as it is read. Updates waiting on a stack go through the same templates, or are sorted by key
 * and merged in one pass. A second family multiplies source columns and subtracts the products
 * directly or gathers them in scratch first; scratch must be zero on entry and is zero again on
 * return. The rest packs triangles, builds index tables and factors a small diagonal block.
 */
#include "supernodal/snll_update_kernels.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "runtime/blas_lapack.h"
#include "supernodal/snll_factor.h"

namespace orvex::supernodal {

namespace {

// Index (0-based) of U(j, i), j >= i, both 0-based, in each update form.
struct DenseForm {
  // Both the column length and the leading dimension: the whole m x m square has room, and the
  // part above the diagonal is not addressed while j >= i.
  int64_t m;
  int64_t operator()(int64_t j, int64_t i) const { return i * m + j; }
};
// Lower triangle by columns without gaps. With m = 4 the columns start at 0, 4, 7 and 9, so
// element (3, 2) is at 7 + 1 = 8.
struct PackedForm {
  int64_t m;
  int64_t operator()(int64_t j, int64_t i) const { return i * (2 * m - i + 1) / 2 + (j - i); }
};
struct PanelForm {
  int64_t np, pb;
  int64_t operator()(int64_t j, int64_t i) const { return panel_offset(j, i, np, pb); }
};
// ptr holds the 1-based position of each column's diagonal, hence the - 1; the rows below must
// follow it without gaps.
struct ColptrForm {
  const int64_t* ptr;
  int64_t operator()(int64_t j, int64_t i) const { return ptr[i] - 1 + (j - i); }
};

// Leading entries of ridx at most nt (the count stops at the first above).
int64_t leading_in_d(int64_t m, const int32_t* ridx, int64_t nt) {
  // The count equals the number of indices inside D only if ridx ascends: with nt = 3, {1, 3, 5,
  // 2} gives 2 because the 5 ends the scan.
  int64_t t = 0;
  while (t < m && ridx[t] <= nt) ++t;
  return t;
}

// The scatter into D, B and C: by the value of each relative index, or split
// by the count of leading indices inside D.
template <class UForm, class CForm>
void scatter_dbc(int64_t nt, int64_t nb, double* D, double* B, double* C, int64_t m, const int32_t* ridx, double* U,
                 UForm u, CForm cpos, bool split) {
  // For ascending ridx both modes choose the same blocks. Split mode compares positions with t
  // instead of index values with nt.
  const int64_t t = split ? leading_in_d(m, ridx, nt) : 0;
  for (int64_t i = 0; i < m; ++i) {
    const int64_t c = ridx[i];
    for (int64_t j = i; j < m; ++j) {
      const int64_t r = ridx[j];
      double& src = U[u(j, i)];
      const double v = src;
      // Cleared in the same step as it is read, so the update storage is zero afterwards and can
      // gather a new update without a separate pass.
      src = 0.0;
      // Ascending ridx means r >= c, so the column alone decides for C, and a column inside D
      // sends its later rows to B. With nt = 3 and ridx = {2, 3, 5}, the pair (5, 2) goes to B and
      // (5, 5) to C.
      const bool inC = split ? i >= t : c > nt;
      const bool inB = split ? j >= t : r > nt;
      if (inC) {
        C[cpos(r - nt - 1, c - nt - 1)] += v;
      } else if (inB) {
        // B has nb rows and nt columns. For nt = 3, nb = 2, r = 5, c = 2 the slot is 1 * 2 + 1 =
        // 3.
        B[(c - 1) * nb + (r - nt - 1)] += v;
      } else {
        D[(c - 1) * nt + (r - 1)] += v;
      }
    }
  }
}

// The scatter into one block addressed by tpos(r, c) (0-based frontal indices).
template <class UForm, class TForm>
void scatter_single(double* T, int64_t m, const int32_t* ridx, double* U, UForm u, TForm tpos) {
  // The target is one block with a single numbering, so no region test is needed; ridx must ascend
  // here too, or tpos would be asked for a place above the diagonal.
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = i; j < m; ++j) {
      double& src = U[u(j, i)];
      T[tpos(ridx[j] - 1, ridx[i] - 1)] += src;
      src = 0.0;
    }
}

// Like ColptrForm, but on the target side: dp[c] is the 1-based position of column c's diagonal,
// so columns may have any spacing between them.
struct DiagposForm {
  const int64_t* dp;
  int64_t operator()(int64_t r, int64_t c) const { return dp[c] - 1 + (r - c); }
};

// Entries of `target` on top of the stack: adds each through `add` and pops it.
template <class Add>
void pop_run(int64_t& top, const UpdateStackEntry* stack, const int32_t* stack_indices, double* stack_values,
             int32_t target, Add add) {
  // Slot 0 is not used, top = 0 means an empty stack. Only the unbroken run on top is taken: an
  // entry for this target lying under another target's entry stays where it is.
  while (top >= 1 && stack[top].target == target) {
    const UpdateStackEntry& e = stack[top];
    // i0..i1 is an inclusive 1-based range, so i0 = 5, i1 = 7 gives order 3 and indices from
    // element 4. The values start at the 1-based v0.
    add(e.i1 - e.i0 + 1, stack_indices + (e.i0 - 1), stack_values + (e.v0 - 1));
    --top;
  }
}

}  // namespace

void add_update_packed_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PackedForm{m}, DenseForm{nb}, false);
}
void add_update_packed_dbc_split(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m,
                                 const int32_t* ridx, double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PackedForm{m}, DenseForm{nb}, true);
}
void add_update_dense_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                          double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, DenseForm{m}, DenseForm{nb}, false);
}
void add_update_panel_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t np, int32_t pb,
                          int32_t m, const int32_t* ridx, double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PanelForm{np, pb}, DenseForm{nb}, false);
}
void add_update_colptr_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* U, const int64_t* ptrU) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, ColptrForm{ptrU}, DenseForm{nb}, false);
}
void add_update_packed_dbc_panel(int32_t nt, int32_t nb, int32_t npC, int32_t pbC, double* D, double* B, double* C,
                                 int32_t m, const int32_t* ridx, double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PackedForm{m}, PanelForm{npC, pbC}, false);
}
void add_update_panel_dbc_panel(int32_t nt, int32_t nb, int32_t np, int32_t pb, double* D, double* B, double* C,
                                int32_t m, const int32_t* ridx, double* U) {
  // One panel shape (np, pb) addresses both U and C, so the two blocks must share it even where
  // their orders differ.
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PanelForm{np, pb}, PanelForm{np, pb}, false);
}
void add_update_packed_dbc_diagpos(int32_t nt, int32_t nb, double* D, double* B, double* C, const int64_t* dpC,
                                   int32_t m, const int32_t* ridx, double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PackedForm{m}, DiagposForm{dpC}, false);
}
void add_update_packed_dbc_diagpos_split(int32_t nt, int32_t nb, double* D, double* B, double* C,
                                         const int64_t* dpC, int32_t m, const int32_t* ridx, double* U) {
  scatter_dbc(nt, nb, D, B, C, m, ridx, U, PackedForm{m}, DiagposForm{dpC}, true);
}
void add_update_packed_panel(int32_t np, int32_t pb, double* T, int32_t m, const int32_t* ridx, double* U) {
  scatter_single(T, m, ridx, U, PackedForm{m}, PanelForm{np, pb});
}
void add_update_dense_panel(int32_t np, int32_t pb, double* T, int32_t m, const int32_t* ridx, double* U) {
  scatter_single(T, m, ridx, U, DenseForm{m}, PanelForm{np, pb});
}
void add_update_panel_panel(int32_t npT, int32_t pbT, double* T, int32_t m, int32_t npU, int32_t pbU,
                            const int32_t* ridx, double* U) {
  scatter_single(T, m, ridx, U, PanelForm{npU, pbU}, PanelForm{npT, pbT});
}
void add_update_packed_diagpos(double* T, const int64_t* dp, int32_t m, const int32_t* ridx, double* U) {
  scatter_single(T, m, ridx, U, PackedForm{m}, DiagposForm{dp});
}
void add_update_colptr_diagpos(double* T, const int64_t* dp, int32_t m, const int32_t* ridx, double* U,
                               const int64_t* ptrU) {
  scatter_single(T, m, ridx, U, ColptrForm{ptrU}, DiagposForm{dp});
}

void pop_update_stack_dbc(int32_t nt, int32_t nb, int64_t& top, const UpdateStackEntry* stack,
                          const int32_t* stack_indices, double* stack_values, int32_t target, double* D, double* B,
                          double* C) {
  pop_run(top, stack, stack_indices, stack_values, target, [&](int64_t m, const int32_t* ridx, double* U) {
    scatter_dbc(nt, nb, D, B, C, m, ridx, U, PackedForm{m}, DenseForm{nb}, false);
  });
}

void pop_update_stack_pp(int64_t& top, const UpdateStackEntry* stack, const int32_t* stack_indices,
                         double* stack_values, int32_t target, int32_t np, int32_t pb, double* T) {
  pop_run(top, stack, stack_indices, stack_values, target, [&](int64_t m, const int32_t* ridx, double* U) {
    scatter_single(T, m, ridx, U, PackedForm{m}, PanelForm{np, pb});
  });
}

// Merges the whole run for the target at once instead of scattering entry by entry. keys runs
// parallel to stack_values and must be filled beforehand for the same positions; both are
// reordered, and the values are not zeroed.
void pop_update_stack_sorted(int32_t nt, int32_t nb, int64_t& top, const UpdateStackEntry* stack,
                             double* stack_values, int64_t* keys, int32_t target, double* D, double* B, double* C) {
  if (top < 1 || stack[top].target != target) return;
  int64_t low = top;
  while (low > 1 && stack[low - 1].target == target) --low;
  // From the first value of the lowest entry to the last of the top one: the run's values must lie
  // back to back, since a gap would be sorted in as if it held updates.
  const int64_t v0 = stack[low].v0, v1 = stack[top].v1, count = v1 - v0 + 1;
  sort_keys_values(count, keys + (v0 - 1), stack_values + (v0 - 1));
  add_sorted_updates_dbc(nt, nb, D, B, C, count, keys + (v0 - 1), stack_values + (v0 - 1));
  top = low - 1;
}

// Quicksort with its own list of pending ranges instead of recursion. Equal keys may change their
// relative order, so the rounding of a later sum over duplicates can depend on the sort.
void sort_keys_values(int64_t count, int64_t* keys, double* values) {
  if (count < 2) return;
  auto swap_at = [&](int64_t a, int64_t b) {
    std::swap(keys[a], keys[b]);
    std::swap(values[a], values[b]);
  };
  std::vector<std::pair<int64_t, int64_t>> pending{{0, count - 1}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    // Short ranges are finished by insertion sort. Empty ranges, which a split at either end
    // produces, also end here and do nothing.
    if (hi - lo + 1 <= 21) {
      for (int64_t i = lo + 1; i <= hi; ++i)
        for (int64_t j = i; j > lo && keys[j - 1] > keys[j]; --j) swap_at(j - 1, j);
      continue;
    }
    // Median of the first, middle and last key moved to lo as the pivot.
    const int64_t mid = lo + (hi - lo) / 2;
    if (keys[mid] < keys[lo]) swap_at(mid, lo);
    if (keys[hi] < keys[lo]) swap_at(hi, lo);
    if (keys[hi] < keys[mid]) swap_at(hi, mid);
    swap_at(lo, mid);
    const int64_t pivot = keys[lo];
    // The pivot at lo stops the downward scan of j, which has no bound of its own, while i needs
    // the test against hi. Both scans stop at keys equal to the pivot, which keeps splits balanced
    // when there are many duplicates.
    int64_t i = lo, j = hi + 1;
    while (true) {
      do ++i;
      while (i <= hi && keys[i] < pivot);
      do --j;
      while (keys[j] > pivot);
      if (i >= j) break;
      swap_at(i, j);
    }
    // j now marks the last key not above the pivot, so this puts the pivot in its final place and
    // neither remaining range includes it.
    swap_at(lo, j);
    pending.emplace_back(lo, j - 1);
    pending.emplace_back(j + 1, hi);
  }
}

void add_sorted_updates_dbc(int32_t nt, int32_t nb, double* D, double* B, double* C, int64_t count,
                            const int64_t* keys, const double* values) {
  const int64_t N = static_cast<int64_t>(nt) + nb;
  int64_t next = 0;
  // 1-based packed position of (r, c) in a lower triangle of order N. For N = 5, (1, 1) is 1, (2,
  // 2) is 1 * 8 / 2 + 2 = 6 and (3, 3) is 10.
  auto code = [N](int64_t r, int64_t c) { return (c - 1) * (2 * N - c) / 2 + r; };
  auto take = [&](int64_t r, int64_t c, double& target) {
    // Positions without an update are passed over. A key matching no position visited from here on
    // keeps next where it is, so nothing after it is added; keys must therefore be sorted and come
    // from the same N and nt.
    if (next >= count || std::llabs(keys[next]) != code(r, c)) return;
    double sum = 0.0;
    // Compares the signed key, not its absolute value, and adds up the whole run of duplicates
    // before touching the target once.
    const int64_t k = keys[next];
    while (next < count && keys[next] == k) sum += values[next++];
    target += sum;
  };
  // Keys inside D are negative, so ascending order begins with the largest position. The walk must
  // go backwards, from (nt, nt) to (1, 1), to meet them in order.
  for (int64_t c = nt; c >= 1 && next < count; --c)
    for (int64_t r = nt; r >= c && next < count; --r) take(r, c, D[(c - 1) * nt + (r - 1)]);
  // The positive keys follow in ascending order: rows below D column by column, then the triangle
  // of C.
  for (int64_t c = 1; c <= nt && next < count; ++c)
    for (int64_t r = nt + 1; r <= N && next < count; ++r) take(r, c, B[(c - 1) * nb + (r - nt - 1)]);
  for (int64_t c = nt + 1; c <= N && next < count; ++c)
    for (int64_t r = c; r <= N && next < count; ++r) take(r, c, C[(c - nt - 1) * nb + (r - nt - 1)]);
}

// Builds the keys add_sorted_updates_dbc expects, in the order of a packed update, so the k-th key
// belongs to the k-th packed value. The minus sign makes entries of D sort before those of B and
// C.
void update_keys_signed(int32_t m, int32_t N, int32_t nt, const int32_t* ridx, int64_t* keys) {
  int64_t k = 0;
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = i; j < m; ++j) {
      const int64_t c = ridx[i], r = ridx[j];
      const int64_t v = (c - 1) * (2 * static_cast<int64_t>(N) - c) / 2 + r;
      keys[k++] = (r <= nt && c <= nt) ? -v : v;
    }
}

void update_keys(int32_t m, int32_t a, const int32_t* ridx, int64_t* keys) {
  int64_t k = 0;
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = i; j < m; ++j) {
      const int64_t c = ridx[i], r = ridx[j];
      // The same position formula with a equal to the order less 1 and no sign: a = 4 gives (2, 2)
      // the key 1 * 8 / 2 + 2 = 6, as order 5 does.
      keys[k++] = (c - 1) * (2 * static_cast<int64_t>(a) - c + 2) / 2 + r;
    }
}

namespace {

// Columns first..n of a source addressed by spos(r, c) (0-based) packed by columns.
template <class SForm>
void gather_columns(int64_t first, int64_t n, double* S, SForm spos, double* P, bool clear) {
  // first is 1-based and values below 1 count as 1. Each column goes to its place in the full
  // packed triangle, so the room of skipped columns in P stays untouched.
  for (int64_t c = std::max<int64_t>(first, 1) - 1; c < n; ++c) {
    double* out = P + c * (2 * n - c + 1) / 2;
    for (int64_t r = c; r < n; ++r) {
      double& v = S[spos(r, c)];
      out[r - c] = v;
      if (clear) v = 0.0;
    }
  }
}

}  // namespace

void pack_dense_lower(int32_t n, double* S, double* P) { gather_columns(1, n, S, DenseForm{n}, P, true); }
void pack_diagpos_columns(int32_t first, int32_t n, double* S, const int64_t* dp, double* P) {
  gather_columns(first, n, S, DiagposForm{dp}, P, true);
}
void copy_dense_columns_packed(int32_t first, int32_t n, const double* S, double* P) {
  // The cast is only for the shared template; with clear false nothing is written through S.
  gather_columns(first, n, const_cast<double*>(S), DenseForm{n}, P, false);
}
void copy_dense_columns_packed_blas(int32_t first, int32_t n, const double* S, double* P) {
  const BlasInt one = 1;
  for (int64_t c = std::max(first, 1) - 1; c < n; ++c) {
    const auto len = static_cast<BlasInt>(n - c);
    // Starts at the diagonal in both arrays. c is 64-bit, so c * n does not overflow for large
    // fronts.
    dcopy_(&len, S + c * n + c, &one, P + c * (2 * static_cast<int64_t>(n) - c + 1) / 2, &one);
  }
}
void copy_panel_columns_packed(int32_t first, int32_t n, int32_t np, int32_t pb, const double* S, double* P) {
  gather_columns(first, n, const_cast<double*>(S), PanelForm{np, pb}, P, false);
}
void copy_diagpos_columns_packed_blas(int32_t first, int32_t n, const double* S, const int64_t* dp, double* P) {
  const BlasInt one = 1;
  for (int64_t c = std::max(first, 1) - 1; c < n; ++c) {
    const auto len = static_cast<BlasInt>(n - c);
    dcopy_(&len, S + (dp[c] - 1), &one, P + c * (2 * static_cast<int64_t>(n) - c + 1) / 2, &one);
  }
}

// Lists the 1-based (row, column) pairs of a lower triangle of order x + y in packed order; pairs
// needs N * (N + 1) entries. N = 2 gives 1 1, 2 1, 2 2.
void lower_pair_table(int32_t x, int32_t y, int32_t* pairs) {
  const int32_t N = x + y;
  int64_t k = 0;
  for (int32_t c = 1; c <= N; ++c)
    for (int32_t r = c; r <= N; ++r) {
      pairs[2 * k] = r;
      pairs[2 * k + 1] = c;
      ++k;
    }
}

// ---- update cases ----

namespace {

// A view of the updating columns with 1-based row j and column t; pos is the 1-based position of
// element (1, 1) in S and ld the distance between columns.
struct Source {
  const double* S;
  int64_t pos, ld;
  double operator()(int64_t j, int64_t t) const { return S[pos - 1 + (j - 1) + (t - 1) * ld]; }
};

// scratch(1..al-j+1) += S(j,t) S(j..al,t) over the source's columns.
void accumulate(const Source& s, int64_t al, int64_t nupd, int64_t j, double* scratch) {
  // Adds to what scratch already holds, so callers must hand it over zeroed and clear the al - j +
  // 1 entries after using them.
  for (int64_t t = 1; t <= nupd; ++t) {
    const double f = s(j, t);
    for (int64_t i = j; i <= al; ++i) scratch[i - j] += f * s(i, t);
  }
}

// 1-based counterpart of panel_offset for a diagonal element. With np = 2, b = 3, c = 5: panel 1,
// row 2 within it, 2 + 18 + 3 = 23.
int64_t panel_diag_position(int64_t c, int64_t np, int64_t b) {
  const int64_t q = (c - 1) / b;
  return (c - q * b) + b * b * q * (2 * np - q + 1) / 2 + (c - q * b - 1) * (np - q) * b;
}

// Subtracts the products straight into the target without scratch. This works only where the
// source rows map to consecutive target rows, since row i lands i - j places below the diagonal.
template <class Position>
void consecutive(int32_t al, int32_t nupd, int32_t m, const Source& s, double* T, Position position) {
  if (m < 1 || al < 1) return;
  for (int64_t j = 1; j <= m; ++j) {
    double* out = T + (position(j) - 1);
    for (int64_t t = 1; t <= nupd; ++t) {
      const double f = s(j, t);
      for (int64_t i = j; i <= al; ++i) out[i - j] -= f * s(i, t);
    }
  }
}

}  // namespace

void update_consecutive_diagpos(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t nrel, int32_t ld,
                                const int64_t* dpos, const double* S, double* T, const int32_t* rel_index) {
  // Relative indices count from the end, so a larger one means an earlier column: nrel = 10 and
  // index 7 give column 3, read from dpos[2].
  consecutive(al, nupd, m, Source{S, pos, ld}, T, [&](int64_t j) { return dpos[nrel - rel_index[j - 1] - 1]; });
}

void update_consecutive_panel(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t nrel, int32_t ld,
                              const double* S, double* T, int32_t np, int32_t b, const int32_t* rel_index) {
  consecutive(al, nupd, m, Source{S, pos, ld}, T,
              [&](int64_t j) { return panel_diag_position(nrel - rel_index[j - 1], np, b); });
}

void update_consecutive_trapezoid(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t ld, double alpha2,
                                  const double* S, double* trapezoid, int64_t length, double* scratch) {
  if (m < 1 || al < 1) return;
  const Source s{S, pos, ld};
  int64_t e = 1;
  for (int64_t j = 1; j <= m; ++j) {
    const int64_t len = al - j + 1;
    accumulate(s, al, nupd, j, scratch);
    for (int64_t i = 0; i < len; ++i) {
      trapezoid[e - 1 + i] += alpha2 * scratch[i];
      scratch[i] = 0.0;
    }
    // Column j of the trapezoid has length - (j - 1) entries, of which only the first al - j + 1
    // are updated. With length = 6 the columns start at 1, 7 and 12.
    e += length - (j - 1);
  }
}

void update_scatter_panel(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t nrel, int32_t ld,
                          const int64_t* dpos, const double* S, double* T, const int32_t* rel_index,
                          double* scratch) {
  if (m < 1 || al < 1) return;
  const Source s{S, pos, ld};
  for (int64_t j = 1; j <= std::min<int64_t>(m, al); ++j) {
    accumulate(s, al, nupd, j, scratch);
    const int64_t c = nrel - rel_index[j - 1];
    // Adding column j's own index here and subtracting row i's below gives the distance from the
    // diagonal. With nrel = 10 and indices 7 and 4, the column is 3, the row is 6 and the entry
    // sits 3 below the diagonal.
    const int64_t base = dpos[c - 1] + rel_index[j - 1];
    for (int64_t i = j; i <= al; ++i) {
      T[base - rel_index[i - 1] - 1] -= scratch[i - j];
      scratch[i - j] = 0.0;
    }
  }
}

void update_scatter_trapezoid(int32_t al, int32_t nupd, int32_t m, int64_t pos, int32_t w, int32_t r, int32_t ld,
                              const double* S, double* trapezoid, const int32_t* rel_index, double* scratch) {
  if (m < 1 || al < 1) return;
  const Source s{S, pos, ld};
  for (int64_t j = 1; j <= std::min<int64_t>(m, al); ++j) {
    accumulate(s, al, nupd, j, scratch);
    const int64_t c = static_cast<int64_t>(w) + r - rel_index[j - 1];
    // Position of the last entry of column c, from which the relative index counts back. For w =
    // 3, r = 2 and index 3, c = 2 and e = 4 + 5 = 9; the diagonal is at 9 - 3 = 6.
    const int64_t e = c * r + c * (2 * static_cast<int64_t>(w) - c + 1) / 2;
    for (int64_t i = j; i <= al; ++i) {
      trapezoid[e - rel_index[i - 1] - 1] += scratch[i - j];
      scratch[i - j] = 0.0;
    }
  }
}

// Second step after sums were gathered in a trapezoid with a positive sign: takes them off the
// factor block and leaves the trapezoid zero. The trapezoid keeps each column in one piece, while
// T holds a w x w square followed by an r x w rectangle.
void subtract_update_trapezoid(int32_t w, int32_t r, double* T, double* trapezoid) {
  int64_t k = 0;
  for (int64_t c = 1; c <= w; ++c) {
    for (int64_t p = (c - 1) * w + c; p <= c * w; ++p) {
      T[p - 1] -= trapezoid[k];
      trapezoid[k++] = 0.0;
    }
    // With w = 3 and r = 2, column 2 takes entries 5 to 6 of the square and then 12 to 13 of the
    // rectangle, while k simply runs on.
    for (int64_t p = static_cast<int64_t>(w) * w + (c - 1) * r + 1; p <= static_cast<int64_t>(w) * w + c * r; ++p) {
      T[p - 1] -= trapezoid[k];
      trapezoid[k++] = 0.0;
    }
  }
}

void gather_relative_indices(int64_t first, int32_t count, runtime::VectorRef<const int32_t> index_list,
                             runtime::VectorRef<const int32_t> map, runtime::VectorRef<int32_t> result) {
  const auto list = runtime::one_based(index_list);
  const auto to = runtime::one_based(map);
  const auto out = runtime::one_based(result);
  for (int64_t i = 1; i <= count; ++i) out(i) = to(list(first + i - 1));
}

void update_columns_by_positions(int32_t tc, int32_t sc, int32_t len1, int32_t nsrc, int32_t ncols,
                                 const int32_t* P, double* V, const int32_t* Q) {
  for (int64_t i = 1; i <= ncols; ++i) {
    const int64_t len = len1 - i + 1;
    const int64_t y = P[tc + i - 2];
    for (int64_t j = 1; j <= nsrc; ++j) {
      const int64_t k = sc + j - 1;
      // Picks the last len of the Q entries that begin at P. With P = 1, Q = 6 and len = 4, x = 3;
      // as len shrinks by one per target column, x moves down a row, so V[x - 1] is the multiplier
      // for that column's diagonal.
      const int64_t x = static_cast<int64_t>(P[k - 1]) + Q[k - 1] - len;
      const double f = V[x - 1];
      for (int64_t l = 0; l < len; ++l) V[y - 1 + l] -= f * V[x - 1 + l];
    }
  }
}

// Unblocked left-looking form of the pivot rule: each column first takes off the products of the
// columns before it. info is 0 on every return; count tells how many pivots were replaced.
void chol_diag_block_unblocked(int32_t n, double* A, int32_t lda, double abs_tol, double rel_tol, int32_t& count,
                               const double* a, int32_t* flags, int32_t& info) {
  count = 0;
  info = 0;
  if (n < 1) return;
  auto at = [&](int64_t i, int64_t j) -> double& { return A[(i - 1) + (j - 1) * static_cast<int64_t>(lda)]; };
  for (int64_t j = 1; j <= n; ++j) {
    double d = at(j, j);
    for (int64_t k = 1; k < j; ++k) d -= at(j, k) * at(j, k);
    const double ref = a[j - 1];
    // Both tests must hold, and a NaN in d or ref fails them, so such a pivot is replaced rather
    // than passed to the square root.
    if (ref > abs_tol && d > ref * rel_tol) {
      const double s = std::sqrt(d);
      at(j, j) = s;
      for (int64_t i = j + 1; i <= n; ++i) {
        double v = at(i, j);
        for (int64_t k = 1; k < j; ++k) v -= at(i, k) * at(j, k);
        // Multiplying by the reciprocal can round differently from v / s; a change here changes
        // result bits.
        at(i, j) = v * (1.0 / s);
      }
    } else {
      // The unit pivot keeps later divisions defined, and the zeros below it make this column add
      // nothing to the columns that follow.
      at(j, j) = 1.0;
      ++count;
      // Only replaced pivots are written, so flags must be cleared beforehand. All bits of -1 are
      // set, so the low-bit test in zero_flagged_diagonal sees it.
      flags[j - 1] = -1;
      for (int64_t i = j + 1; i <= n; ++i) at(i, j) = 0.0;
    }
  }
}

void zero_flagged_diagonal(int32_t n, double* A, int32_t lda, const int32_t* flags) {
  for (int64_t i = 0; i < n; ++i) {
    if ((flags[i] & 1) == 0) continue;
    double& d = A[i + i * static_cast<int64_t>(lda)];
    // Turns the unit put in for a replaced pivot into zero. The negated comparison also catches a
    // NaN.
    if (!(d == 0.0)) d = 0.0;
  }
}

int32_t extend_add_update_block(bool single_array, bool column_pointer, bool packed_C, bool packed_U, int32_t nt,
                                int32_t nb, double* F1, double* F2, double* F3, const int64_t* ptrF,
                                const int64_t* ptrC, int32_t n, double* U, const int32_t* ridx,
                                const int64_t* ptrU) {
  // A single target array can be addressed only through column positions. This comes before the
  // empty check, so the combination returns 1 even for n < 1; with three arrays column_pointer has
  // no effect.
  if (single_array && !column_pointer) return 1;
  if (n < 1) return 0;
  if (single_array) {
    if (packed_U) {
      scatter_single(F1, n, ridx, U, ColptrForm{ptrU}, DiagposForm{ptrF});
    } else {
      scatter_single(F1, n, ridx, U, DenseForm{n}, DiagposForm{ptrF});
    }
    return 0;
  }
  if (packed_U) {
    if (packed_C) {
      // The three-array cases use the split scatter, so ridx must ascend with the indices inside
      // the first block leading.
      scatter_dbc(nt, nb, F1, F2, F3, n, ridx, U, ColptrForm{ptrU}, DiagposForm{ptrC}, true);
    } else {
      scatter_dbc(nt, nb, F1, F2, F3, n, ridx, U, ColptrForm{ptrU}, DenseForm{nb}, true);
    }
  } else if (packed_C) {
    scatter_dbc(nt, nb, F1, F2, F3, n, ridx, U, DenseForm{n}, DiagposForm{ptrC}, true);
  } else {
    scatter_dbc(nt, nb, F1, F2, F3, n, ridx, U, DenseForm{n}, DenseForm{nb}, true);
  }
  return 0;
}

void find_snode_block_sizes(int32_t ns, runtime::VectorRef<const int32_t> first,
                            runtime::VectorRef<const int64_t> start, int32_t* sizes) {
  const auto col = runtime::one_based(first);
  const auto pos = runtime::one_based(start);
  for (int64_t s = 1; s <= ns; ++s) {
    // Writes a pair per supernode: its number of columns, then the length of its stretch in start.
    // Both inputs need ns + 1 entries, the last one closing supernode ns, and the length must fit
    // in 32 bits.
    sizes[2 * (s - 1)] = col(s + 1) - col(s);
    sizes[2 * (s - 1) + 1] = static_cast<int32_t>(pos(s + 1) - pos(s));
  }
}

}  // namespace orvex::supernodal

namespace orvex::supernodal {

void add_pending_update_dd(int32_t w, int32_t r, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* P) {
  scatter_dbc(w, r, D, B, C, m, ridx, P, DenseForm{m}, DenseForm{r}, false);
}
void add_pending_update_pd(int32_t w, int32_t r, double* D, double* B, double* C, int32_t m, const int32_t* ridx,
                           double* P, const int64_t* dpP) {
  // The pending update is addressed by its 1-based diagonal positions dpP; like the other variants
  // here it is zero afterwards.
  scatter_dbc(w, r, D, B, C, m, ridx, P, ColptrForm{dpP}, DenseForm{r}, false);
}
void add_pending_update_dp(int32_t w, int32_t r, double* D, double* B, double* C, const int64_t* dpU, int32_t m,
                           const int32_t* ridx, double* P) {
  scatter_dbc(w, r, D, B, C, m, ridx, P, DenseForm{m}, DiagposForm{dpU}, false);
}
void add_pending_update_pp(int32_t w, int32_t r, double* D, double* B, double* C, const int64_t* dpU, int32_t m,
                           const int32_t* ridx, double* P, const int64_t* dpP) {
  scatter_dbc(w, r, D, B, C, m, ridx, P, ColptrForm{dpP}, DiagposForm{dpU}, false);
}
void add_pending_update_panel_d(double* block, const int64_t* dp, int32_t m, const int32_t* ridx, double* P) {
  scatter_single(block, m, ridx, P, DenseForm{m}, DiagposForm{dp});
}
void add_pending_update_panel_p(double* block, const int64_t* dp, int32_t m, const int32_t* ridx, double* P,
                                const int64_t* dpP) {
  scatter_single(block, m, ridx, P, ColptrForm{dpP}, DiagposForm{dp});
}

void pop_update_stack_d(int32_t w, int32_t r, int64_t& top, const UpdateStackEntry* stack,
                        const int32_t* stack_indices, double* stack_values, int32_t s, double* D, double* B,
                        double* C) {
  // The stacked updates are packed triangles; top comes back below the run that was added.
  pop_update_stack_dbc(w, r, top, stack, stack_indices, stack_values, s, D, B, C);
}
void pop_update_stack_p(int32_t w, int32_t r, int64_t& top, const UpdateStackEntry* stack,
                        const int32_t* stack_indices, double* stack_values, int32_t s, double* D, double* B,
                        double* C, const int64_t* dpU) {
  pop_run(top, stack, stack_indices, stack_values, s, [&](int64_t m, const int32_t* ridx, double* U) {
    scatter_dbc(w, r, D, B, C, m, ridx, U, PackedForm{m}, DiagposForm{dpU}, false);
  });
}
void pop_update_stack_panel(int64_t& top, const UpdateStackEntry* stack, const int32_t* stack_indices,
                            double* stack_values, int32_t s, double* block, const int64_t* dp) {
  pop_run(top, stack, stack_indices, stack_values, s, [&](int64_t m, const int32_t* ridx, double* U) {
    scatter_single(block, m, ridx, U, PackedForm{m}, DiagposForm{dp});
  });
}

void pack_update_d(int32_t m, double* C, double* out) { pack_dense_lower(m, C, out); }
void pack_update_p(int32_t m, double* C, const int64_t* dpU, double* out) {
  // Starts at column 1, so the whole triangle is packed, and C is zeroed on the way through.
  pack_diagpos_columns(1, m, C, dpU, out);
}

void copy_panel_diagonal(int32_t w, const double* block, double* out, int32_t k, int32_t b) {
  // Diagonal entries are not evenly spaced: the step is (k - p) * b + 1 inside panel p and changes
  // from panel to panel, so each offset is computed anew.
  for (int64_t c = 0; c < w; ++c) out[c] = block[panel_offset(c, c, k, b)];
}

void swap_int8(int64_t& x, int64_t& y) { std::swap(x, y); }

}  // namespace orvex::supernodal
