// Compressed-row utilities. The builders make two passes over the entries with
// one work vector of counts and no sorting.
#include "sparse/sparse_tools_utilities.h"

#include <algorithm>
#include <new>
#include <vector>

#include "sparse/sparse_tools_common.h"

namespace orvex::sparse {

// Copies, looks up and checks entries through 1-based index vectors, and builds new pointer and
// index arrays from compressed rows. The builders share one pattern: a first pass counts the
// entries of each list, a running sum turns counts into pointers, the counts are reset, and a
// second pass uses them as fill offsets. Both passes must therefore accept exactly the same
// entries. Output arrays belong to the caller and must already be large enough.
void gather_by_index(int n, runtime::VectorRef<const int32_t> idx_ref, runtime::VectorRef<const double> x_ref,
                     runtime::VectorRef<double> y_ref) {
  const auto idx = one_based(idx_ref);
  const auto x = one_based(x_ref);
  const auto y = one_based(y_ref);
  for (int k = 1; k <= n; ++k) y(k) = x(idx(k));
}

// Entries of x that idx does not name keep their values, and when idx repeats a number the last k
// wins.
void scatter_by_index(int n, runtime::VectorRef<const int32_t> idx_ref, runtime::VectorRef<const double> y_ref,
                      runtime::VectorRef<double> x_ref) {
  const auto idx = one_based(idx_ref);
  const auto y = one_based(y_ref);
  const auto x = one_based(x_ref);
  for (int k = 1; k <= n; ++k) x(idx(k)) = y(k);
}

void scatter_rows_or_columns(bool bycol, int n, int m, runtime::VectorRef<const int32_t> idx_ref,
                             runtime::MatrixRef<const double> A_ref, runtime::MatrixRef<double> B_ref) {
  const auto idx = one_based(idx_ref);
  const auto A = one_based(A_ref);
  const auto B = one_based(B_ref);
  for (int i = 1; i <= n; ++i) {
    for (int r = 1; r <= m; ++r) {
      if (bycol) {
        B(r, idx(i)) = A(r, i);
      } else {
        B(idx(i), r) = A(i, r);
      }
    }
  }
}

void scatter_rows_or_columns_ld(bool bycol, int n, int ld, int mcol, runtime::VectorRef<const int32_t> idx_ref,
                                const double* A, double* B) {
  const auto idx = one_based(idx_ref);
  // Column-major offset from 1-based subscripts: with ld = 4, element (2, 3) is at 1 + 2 * 4 = 9.
  // The product is taken in 64 bits so that a large matrix does not overflow int.
  auto at = [ld](int64_t i, int64_t j) { return (i - 1) + (j - 1) * static_cast<int64_t>(ld); };
  for (int i = 1; i <= n; ++i) {
    if (bycol) {
      for (int r = 1; r <= ld; ++r) B[at(r, idx(i))] = A[at(r, i)];
    } else {
      for (int c = 1; c <= mcol; ++c) B[at(idx(i), c)] = A[at(i, c)];
    }
  }
}

void zero_flagged_rows_or_columns(bool bycol, int n, int m, double* A, int ld,
                                  runtime::VectorRef<const int32_t> flag_ref) {
  const auto flag = one_based(flag_ref);
  for (int i = 1; i <= n; ++i) {
    // Only the lowest bit counts as the flag: 1 and -1 select the row or column, 0 and 2 do not.
    if ((flag(i) & 1) == 0) continue;
    for (int r = 1; r <= m; ++r) {
      if (bycol) {
        A[(r - 1) + static_cast<int64_t>(i - 1) * ld] = 0.0;
      } else {
        A[(i - 1) + static_cast<int64_t>(r - 1) * ld] = 0.0;
      }
    }
  }
}

namespace {

// Scans the row from its start, so columns need not be sorted and the first of repeated entries
// wins. Positions start at 1, which leaves 0 free to mean absent. A j below i is not mirrored; the
// caller must swap the two.
template <class I>
int64_t find_upper(int i, int j, One<const I> ia, One<const int32_t> ja) {
  if (j < i) return 0;
  for (int64_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
    if (ja(k) == j) return k;
  }
  return 0;
}

}  // namespace

// pos tells a stored zero from an absent entry, as both return 0.0.
double ija_get_element(int, int i, int j, runtime::VectorRef<const int32_t> ia_ref,
                       runtime::VectorRef<const int32_t> ja_ref, runtime::VectorRef<const double> a_ref,
                       int32_t& pos) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  const auto a = one_based(a_ref);
  pos = static_cast<int32_t>(find_upper(i, j, ia, ja));
  return pos > 0 ? a(pos) : 0.0;
}

double ija8_get_element(int, int i, int j, runtime::VectorRef<const int64_t> ia_ref,
                        runtime::VectorRef<const int32_t> ja_ref, runtime::VectorRef<const double> a_ref,
                        int64_t& pos) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  const auto a = one_based(a_ref);
  pos = find_upper(i, j, ia, ja);
  return pos > 0 ? a(pos) : 0.0;
}

int32_t ija_find_element(int, int i, int j, runtime::VectorRef<const int32_t> ia_ref,
                         runtime::VectorRef<const int32_t> ja_ref) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  return static_cast<int32_t>(find_upper(i, j, ia, ja));
}

int64_t ija8_find_element(int, int i, int j, runtime::VectorRef<const int64_t> ia,
                          runtime::VectorRef<const int32_t> ja) {
  return find_upper(i, j, one_based(ia), one_based(ja));
}

void ija_first_free_slot(int n, runtime::VectorRef<const int32_t> ia_ref, runtime::VectorRef<const int32_t> ja_ref,
                         int32_t& pos) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  pos = 0;
  for (int i = 1; i <= n; ++i) {
    for (int32_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
      if (ja(k) < 1) {
        pos = k;
        return;
      }
    }
  }
}

// The pointer test needs ia(i + 1) of at least 2, so ia(1) = ia(2) = 1 gives -1, while an empty
// row after a filled one passes. Column order and triangle are not tested.
void ija_check_indices(int n, runtime::VectorRef<const int32_t> ia_ref, runtime::VectorRef<const int32_t> ja_ref,
                       int32_t& result) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  result = 0;
  for (int i = 1; i <= n; ++i) {
    if (ia(i) <= 0 || ia(i + 1) - 1 <= 0) {
      result = -i;
      return;
    }
    for (int32_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
      if (ja(k) <= 0 || ja(k) > n) {
        result = k;
        return;
      }
    }
  }
}

// Each stored off-diagonal entry gives two neighbours. For n = 3 with entries (1,2) and (1,3) the
// degrees are 2, 1, 1, xadj becomes 1, 3, 4, 5 and adjncy 2, 3, 1, 1. Repeated entries stay
// repeated.
void build_graph_ia8_p4(int n, const int64_t* ia, runtime::VectorRef<const int32_t> ja_ref, int32_t* xadj,
                        runtime::VectorRef<int32_t> adjncy_ref, int32_t* stat) {
  const auto ja = one_based(ja_ref);
  const auto adjncy = one_based(adjncy_ref);
  if (stat != nullptr) *stat = 0;
  for (int v = 0; v <= std::max(n, 0); ++v) xadj[v] = 0;
  for (int64_t k = 1; k <= adjncy.size(); ++k) adjncy(k) = 0;
  if (n < 1) {
    xadj[0] = 1;
    return;
  }
  std::vector<int32_t> deg;
  try {
    deg.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    // When the work vector cannot be allocated, xadj and adjncy are left all zero.
    if (stat != nullptr) *stat = 1;
    return;
  }
  auto each = [&](auto&& f) {
    for (int i = 1; i <= n; ++i) {
      for (int64_t k = ia[i - 1]; k <= ia[i] - 1; ++k) {
        int j = ja(k);
        if (j != i && j >= 1 && j <= n) f(i, j);
      }
    }
  };
  each([&](int i, int j) {
    ++deg[i - 1];
    ++deg[j - 1];
  });
  xadj[0] = 1;
  for (int v = 1; v <= n; ++v) {
    xadj[v] = xadj[v - 1] + deg[v - 1];
    // From here deg holds how many neighbours of v have been placed.
    deg[v - 1] = 0;
  }
  each([&](int i, int j) {
    adjncy(xadj[i - 1] + deg[i - 1]++) = j;
    adjncy(xadj[j - 1] + deg[j - 1]++) = i;
  });
}

// With map 1, 0, 2, entry (1,3) becomes the edge 1-2 and entry (1,2) is dropped, giving xadj 1, 2,
// 3 and adjncy 2, 1.
void build_reduced_graph_p8(int n, const int32_t* ia, runtime::VectorRef<const int32_t> ja_ref,
                            runtime::VectorRef<const int32_t> map_ref, runtime::VectorRef<int64_t> xadj_ref,
                            runtime::VectorRef<int32_t> adjncy_ref) {
  const auto ja = one_based(ja_ref);
  const auto map = one_based(map_ref);
  const auto xadj = one_based(xadj_ref);
  const auto adjncy = one_based(adjncy_ref);
  std::vector<int64_t> cnt(static_cast<size_t>(std::max(n, 0)) + 1, 0);
  auto each = [&](auto&& f) {
    for (int i = 1; i <= n; ++i) {
      int g = map(i);
      if (g < 1) continue;
      for (int32_t k = ia[i - 1]; k <= ia[i] - 1; ++k) {
        int h = map(ja(k));
        if (h >= 1 && h != g) f(g, h);
      }
    }
  };
  each([&](int g, int h) {
    ++cnt[g];
    ++cnt[h];
  });
  xadj(1) = 1;
  for (int v = 1; v <= n; ++v) {
    int l = map(v);
    if (l >= 1) {
      // xadj(l) must already be set, so map has to number the kept equations 1, 2, 3 and so on in
      // increasing v, each number once.
      xadj(l + 1) = xadj(l) + cnt[l];
      cnt[l] = 0;
    }
  }
  each([&](int g, int h) {
    int lo = std::min(g, h), hi = std::max(g, h);
    adjncy(xadj(lo) + cnt[lo]++) = hi;
    adjncy(xadj(hi) + cnt[hi]++) = lo;
  });
}

// p(i) is the new number of equation i, and an entry goes to the row of the smaller new number:
// with p = 3, 1, 2, entry (1,2) maps to 3 and 1 and is stored in row 1, column 3. Columns within a
// new row follow the input order and are not sorted.
void permute_upper_structure(int n, const int32_t* ia, runtime::VectorRef<const int32_t> ja_ref,
                             runtime::VectorRef<const int32_t> p_ref, int32_t* ia_new,
                             runtime::VectorRef<int32_t> ja_new_ref) {
  const auto ja = one_based(ja_ref);
  const auto p = one_based(p_ref);
  const auto ja_new = one_based(ja_new_ref);
  ia_new[0] = 1;
  if (n < 1) return;
  std::vector<int32_t> cnt(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    for (int32_t k = ia[i - 1]; k <= ia[i] - 1; ++k) ++cnt[std::min(p(i), p(ja(k)))];
  }
  for (int v = 1; v <= n; ++v) {
    ia_new[v] = ia_new[v - 1] + cnt[v];
    cnt[v] = 0;
  }
  for (int i = 1; i <= n; ++i) {
    for (int32_t k = ia[i - 1]; k <= ia[i] - 1; ++k) {
      int lo = std::min(p(i), p(ja(k))), hi = std::max(p(i), p(ja(k)));
      ja_new(ia_new[lo - 1] + cnt[lo]++) = hi;
    }
  }
}

// n is both the length of v and the largest value counted: v = 2, 0, 2, 5 with n = 4 gives counts
// 0, 2, 0, 0 and returns 1.
int count_index_occurrences(int n, runtime::VectorRef<const int32_t> v_ref, runtime::VectorRef<int32_t> cnt_ref,
                            int32_t* nonpos) {
  const auto v = one_based(v_ref);
  const auto cnt = one_based(cnt_ref);
  for (int k = 1; k <= n; ++k) cnt(k) = 0;
  int np = 0;
  for (int i = 1; i <= n; ++i) {
    if (v(i) >= 1) {
      if (v(i) <= n) ++cnt(v(i));
    } else {
      ++np;
    }
  }
  if (nonpos != nullptr) *nonpos = np;
  return np;
}

// Counts 2, 0, 3 give pointers 1, 3, 3, 6: an empty list repeats its pointer, and ptr needs n + 1
// entries.
void counts_to_pointers(int n, int, runtime::VectorRef<const int32_t> cnt_ref,
                        runtime::VectorRef<int32_t> ptr_ref) {
  const auto cnt = one_based(cnt_ref);
  const auto ptr = one_based(ptr_ref);
  ptr(1) = 1;
  for (int k = 1; k <= n; ++k) ptr(k + 1) = ptr(k) + cnt(k);
}

}  // namespace orvex::sparse
