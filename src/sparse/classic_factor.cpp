// Numeric kernels of the classic sparse package. A pivot that is too small is
// zeroed rather than reported, so singular and semi-definite matrices give a
// generalized factor whose zeroed equations drop out of every later use.
#include "sparse/classic_factor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/matrix_ref.h"
#include "sparse/classic_driver.h"

namespace orvex::sparse {

namespace {

// Lets subscripts 1 to n address the n elements starting at p. Writes through the result reach the
// caller's array.
template <class T>
runtime::OneBasedVector<T, 1> numbered_from_one(T* p, int64_t n) {
  return runtime::one_based<1>(runtime::VectorRef<T>(p, n));
}

// Column j of the factor below its diagonal, numbered from 1: entry q (1 to
// len) sits at position first + q - 1 of lnz, in row rows(q). Inner loops
// walk it as two plain arrays.
struct FactorColumn {
  // Position in lnz, counted from 1, of the column's first entry. qorda_numeric_factor subtracts
  // it from a running position to get q.
  int32_t first = 0;
  int32_t len = 0;
  runtime::OneBasedVector<const int32_t, 1> rows;
  runtime::OneBasedVector<double, 1> values;
};

// The factor's arrays numbered from 1, as the package numbers them.
struct FactorArrays {
  runtime::OneBasedVector<const int32_t, 1> perm, invp, xlnz, xnzsub;
  runtime::OneBasedVector<double, 1> diag;
  // nzsub and lnz stay plain pointers to their first element, since ClassicFactor carries no
  // length for them; column() takes 1 off each 1-based start.
  const int32_t* nzsub;
  double* lnz;
  explicit FactorArrays(const ClassicFactor& f)
      : perm(numbered_from_one<const int32_t>(f.perm, f.n)),
        invp(numbered_from_one<const int32_t>(f.invp, f.n)),
        xlnz(numbered_from_one<const int32_t>(f.xlnz, int64_t{f.n} + 1)),
        xnzsub(numbered_from_one<const int32_t>(f.xnzsub, f.n)),
        diag(numbered_from_one<double>(f.diag, f.n)),
        nzsub(f.nzsub),
        lnz(f.lnz) {}
  // Column j ends where column j + 1 starts, hence the n + 1 entries of xlnz: starts 4 and 7 give
  // first = 4, len = 3, and equal starts an empty column. Row subscripts have their own start in
  // xnzsub, so columns may share stretches of nzsub while their values stay separate. The values
  // remain writable although this method is const.
  FactorColumn column(int32_t j) const {
    const int32_t first = xlnz(j), len = xlnz(j + 1) - first;
    return {first, len, numbered_from_one<const int32_t>(nzsub + (xnzsub(j) - 1), len),
            numbered_from_one<double>(lnz + (first - 1), len)};
  }
};

}  // namespace

// Works in two passes over the input: the first counts the off-diagonal elements per new row, the
// second places them. Each element lands in the row of its endpoint that is eliminated first,
// whichever triangle it came from. Within a row the columns keep input order and are not sorted,
// which qorda_load_values does not need.
void qorda_permute_matrix(ClassicFactor& f, const int32_t* ia0, const int32_t* ja0, const double* a0, int32_t* xa0,
                          int32_t* ja2_0, double* a2_0, int32_t* counters0) {
  if (f.n <= 0) {
    xa0[0] = 1;
    return;
  }
  const FactorArrays v(f);
  const int32_t n = f.n;
  const int32_t* ia = ia0 - 1;
  const int32_t* ja = ja0 - 1;
  const double* a = a0 - 1;
  int32_t* xa = xa0 - 1;
  int32_t* ja2 = ja2_0 - 1;
  double* a2 = a2_0 - 1;
  int32_t* cnt = counters0 - 1;
  for (int32_t i = 1; i <= n; ++i) cnt[i] = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t ii = v.invp(i);
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) {
      const int32_t jj = v.invp(ja[k]);
      // A diagonal element goes straight to diag. If the input has none for a node, diag keeps its
      // previous content; of several, the last one stays.
      if (jj == ii) v.diag(ii) = a[k];
      else ++cnt[std::min(ii, jj)];
    }
  }
  xa[1] = 1;
  for (int32_t r = 1; r <= n; ++r) xa[r + 1] = xa[r] + cnt[r];
  // From here cnt[r] is the number of elements already placed in row r, so xa[r] + cnt[r] is its
  // next free position.
  for (int32_t i = 1; i <= n; ++i) cnt[i] = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t ii = v.invp(i);
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) {
      const int32_t jj = v.invp(ja[k]);
      if (jj == ii) continue;
      const int32_t r = std::min(ii, jj);
      const int32_t p = xa[r] + cnt[r]++;
      // An element whose endpoints have new numbers 5 and 2 is stored in row 2 with column 5.
      ja2[p] = std::max(ii, jj);
      a2[p] = a[k];
    }
  }
}

// Row j of the permuted upper triangle is column j of the lower one, so it is spread over temp by
// row number and collected in the order of the factor's structure. Fill positions, absent from the
// matrix, collect 0.
void qorda_load_values(ClassicFactor& f, const int32_t* xa0, const int32_t* ja2_0, const double* a2_0,
                       double* temp0) {
  const FactorArrays v(f);
  const int32_t* xa = xa0 - 1;
  const int32_t* ja2 = ja2_0 - 1;
  const double* a2 = a2_0 - 1;
  double* temp = temp0 - 1;
  for (int32_t i = 1; i <= f.n; ++i) temp[i] = 0.0;
  for (int32_t j = 1; j <= f.n; ++j) {
    for (int32_t k = xa[j]; k < xa[j + 1]; ++k) temp[ja2[k]] = a2[k];
    const FactorColumn c = v.column(j);
    for (int32_t q = 1; q <= c.len; ++q) {
      const int32_t r = c.rows(q);
      c.values(q) = temp[r];
      // Clearing on collection leaves temp zero for the next column. This relies on the factor's
      // structure covering every element of the row; a value outside it would stay and turn up in
      // a later column.
      temp[r] = 0.0;
    }
  }
}

// Column j is built from the finished columns k < j that have an entry in row j. link chains them:
// link[j] is the head of the list for row j, and for a column k already in a list, link[k] is its
// successor. first[k] is the position in lnz of the entry that put k in that list. Row subscripts
// must ascend within a column, so that a column always moves on to a later row.
int32_t qorda_numeric_factor(ClassicFactor& f, int32_t* link0, int32_t* first0, double* temp0) {
  const FactorArrays v(f);
  const int32_t n = f.n;
  int32_t* link = link0 - 1;
  int32_t* first = first0 - 1;
  double* temp = temp0 - 1;
  if (n <= 0) return 0;
  for (int32_t i = 1; i <= n; ++i) {
    link[i] = 0;
    temp[i] = 0.0;
  }
  int32_t kept = 0;
  for (int32_t j = 1; j <= n; ++j) {
    double s = 0.0;
    int32_t k = link[j];
    while (k != 0) {
      // Read the successor now, because moving column k to another list overwrites link[k].
      const int32_t next = link[k];
      const FactorColumn c = v.column(k);
      // With c.first = 10 and first[k] = 12, p is 3; first[k] then advances to 13, the position of
      // entry 4.
      const int32_t p = first[k] - c.first + 1;  // column k's entry in row j
      const double ljk = c.values(p);
      s += ljk * ljk;
      if (p + 1 <= c.len) {
        first[k] = c.first + p;
        const int32_t r = c.rows(p + 1);
        link[k] = link[r];
        link[r] = k;
        // temp[r] sums the products L(r,k) * L(j,k) for the rows below j; s holds the same sum for
        // the diagonal.
        for (int32_t q = p + 1; q <= c.len; ++q) temp[c.rows(q)] += c.values(q) * ljk;
      }
      k = next;
    }
    const double c = v.diag(j);
    double e = 0.0;
    // The remainder c - s is judged relative to the original diagonal c, so a pivot lost to
    // cancellation is dropped. With c = 25 and s = 9, a kept pivot stores 4 and scales its column
    // by e = 0.25. A NaN fails the comparison and is dropped too.
    if (c >= kQordaAbsolutePivot && c - s >= c * kQordaTolerance) {
      v.diag(j) = std::sqrt(c - s);
      e = 1.0 / std::sqrt(c - s);
      ++kept;
    } else {
      v.diag(j) = 0.0;
    }
    const FactorColumn cj = v.column(j);
    // A column with a zeroed pivot is linked as well; e = 0 has made its entries 0, so it adds
    // nothing to later columns.
    if (cj.len > 0) {
      first[j] = cj.first;
      const int32_t r = cj.rows(1);
      link[j] = link[r];
      link[r] = j;
      for (int32_t q = 1; q <= cj.len; ++q) {
        const int32_t t = cj.rows(q);
        cj.values(q) = (cj.values(q) - temp[t]) * e;
        // temp must be all zero again before column j + 1 starts summing.
        temp[t] = 0.0;
      }
    }
  }
  return kept;
}

// Must run once, after qorda_numeric_factor and before the solves. A Cholesky diagonal b = 2 with
// an entry 3 below it becomes diag = 0.25 and entry -1.5. A zeroed pivot keeps diag = 0 and its
// column of zeros.
void qorda_to_ldl(ClassicFactor& f) {
  const FactorArrays v(f);
  for (int32_t i = 1; i <= f.n; ++i) {
    const double b = v.diag(i);
    if (!(b > kQordaTolerance)) continue;
    const FactorColumn c = v.column(i);
    for (int32_t q = 1; q <= c.len; ++q) c.values(q) = c.values(q) / (-b);
    v.diag(i) = 1.0 / (b * b);
  }
}

// The stored entries are negated, so both sweeps add where a textbook solve subtracts. The forward
// sweep applies the inverse of L, the middle loop the inverse of D, the backward sweep the inverse
// of L'. A zeroed equation is multiplied by diag = 0 and has a zero column, so its solution
// component is 0.
void qorda_solve(const ClassicFactor& f, double* w0) {
  const FactorArrays v(f);
  double* w = w0 - 1;
  const int32_t n = f.n;
  for (int32_t j = 1; j <= n; ++j) {
    const double c = w[j];
    const FactorColumn col = v.column(j);
    for (int32_t q = 1; q <= col.len; ++q) w[col.rows(q)] += col.values(q) * c;
  }
  for (int32_t i = 1; i <= n; ++i) w[i] *= v.diag(i);
  for (int32_t j = n; j >= 1; --j) {
    double e = w[j];
    const FactorColumn col = v.column(j);
    for (int32_t q = 1; q <= col.len; ++q) e += col.values(q) * w[col.rows(q)];
    w[j] = e;
  }
}

// Column j of L is row j of L', so each step gathers from components below j, which are already
// final. The square root of diag(j) = 1/d(j) supplies the inverse of D^(1/2).
void qorda_solve_lt(const ClassicFactor& f, double* w0) {
  const FactorArrays v(f);
  double* w = w0 - 1;
  for (int32_t j = f.n; j >= 1; --j) {
    double e = std::sqrt(v.diag(j)) * w[j];
    const FactorColumn col = v.column(j);
    for (int32_t q = 1; q <= col.len; ++q) e += col.values(q) * w[col.rows(q)];
    w[j] = e;
  }
}

void qorda_solve_l(const ClassicFactor& f, double* w0) {
  const FactorArrays v(f);
  double* w = w0 - 1;
  for (int32_t j = 1; j <= f.n; ++j) {
    const double x = w[j];
    if (x == 0.0) continue;
    if (v.diag(j) <= kQordaTolerance) {
      w[j] = 0.0;
      continue;
    }
    // The rows below are updated with the unscaled x, because the stored column belongs to unit L.
    // With diag = 0.25, entry -1.5 and x = 6, w[j] becomes 3 and the row below changes by -9.
    w[j] = std::sqrt(v.diag(j)) * x;
    const FactorColumn col = v.column(j);
    for (int32_t q = 1; q <= col.len; ++q) w[col.rows(q)] += col.values(q) * x;
  }
}

// The m values of one equation lie side by side, equation j starting at w + (j - 1) * m. Equations
// before k0 are neither read nor changed, so the result is complete only if they would contribute
// nothing, as when they are zero.
void qorda_solve_l_block(const ClassicFactor& f, int32_t m, int32_t k0, double* w) {
  const FactorArrays v(f);
  const int64_t mm = m;
  std::vector<double> t(static_cast<size_t>(m));
  for (int32_t j = k0; j <= f.n; ++j) {
    double* wj = w + (j - 1) * mm;
    // t keeps the unscaled values for the rows below, since wj is scaled in place first.
    std::copy(wj, wj + mm, t.begin());
    if (v.diag(j) <= kQordaTolerance) {
      std::fill(wj, wj + mm, 0.0);
      continue;
    }
    const double s = std::sqrt(v.diag(j));
    for (int64_t q = 0; q < mm; ++q) wj[q] *= s;
    const FactorColumn col = v.column(j);
    for (int32_t k = 1; k <= col.len; ++k) {
      double* wr = w + (col.rows(k) - 1) * mm;
      const double l = col.values(k);
      for (int64_t q = 0; q < mm; ++q) wr[q] += l * t[q];
    }
  }
}

// Undoes qorda_solve_l for kept pivots: diag = 0.25, entry -1.5 and w1[j] = 3 give s = -2, adding
// 9 to the row below and 6 to w2[j]. Columns of zeroed pivots are left out. w1 and w2 must not
// overlap, as w2 is cleared before w1 is read.
void qorda_mult_factor(const ClassicFactor& f, const double* w1_0, double* w2_0) {
  const FactorArrays v(f);
  const double* w1 = w1_0 - 1;
  double* w2 = w2_0 - 1;
  for (int32_t i = 1; i <= f.n; ++i) w2[i] = 0.0;
  for (int32_t j = 1; j <= f.n; ++j) {
    if (!(v.diag(j) > kQordaTolerance)) continue;
    const double s = -1.0 / std::sqrt(v.diag(j));
    const FactorColumn col = v.column(j);
    for (int32_t q = 1; q <= col.len; ++q) w2[col.rows(q)] += s * col.values(q) * w1[j];
  }
  for (int32_t j = 1; j <= f.n; ++j)
    if (v.diag(j) > kQordaTolerance) w2[j] += w1[j] / std::sqrt(v.diag(j));
}

// Divides because diag holds 1/d(i). Zeroed pivots are skipped, so pivots 4 and 0 give 4; n = 0
// gives 1.
double qorda_det(const ClassicFactor& f) {
  const FactorArrays v(f);
  double r = 1.0;
  for (int32_t i = 1; i <= f.n; ++i)
    if (v.diag(i) != 0.0) r = r / v.diag(i);
  return r;
}

// Summing logarithms avoids the overflow or underflow that the product in qorda_det can run into
// for large n.
double qorda_logdet(const ClassicFactor& f) {
  const FactorArrays v(f);
  double r = 0.0;
  for (int32_t i = 1; i <= f.n; ++i)
    if (v.diag(i) != 0.0) r -= std::log(v.diag(i));
  return r;
}

// Relies on ascending row subscripts, which make the first one the smallest. A column without
// entries is a root and gets parent 0.
void qorda_etree(const ClassicFactor& f, int32_t* parent) {
  const FactorArrays v(f);
  for (int32_t j = 1; j <= f.n; ++j) {
    const FactorColumn col = v.column(j);
    parent[j - 1] = col.len > 0 ? col.rows(1) : 0;
  }
}

// Each path climbs until a root or a node collected earlier. With parent = {3, 3, 0} and list =
// {1, 2}, path is {1, 3, 2} and xpath {1, 3, 4}. A repeated list node gives an empty segment. All
// ancestors of a node therefore lie later in its own segment or in an earlier one, the order
// qorda_sparse_solve depends on.
int32_t qorda_reach(const int32_t* list, int32_t count, int32_t* xpath, int32_t* path, const int32_t* parent,
                    int32_t* mark) {
  int32_t pos = 1;
  for (int32_t j = 0; j < count; ++j) {
    xpath[j] = pos;
    int32_t node = list[j];
    while (node != 0 && mark[node - 1] == 0) {
      mark[node - 1] = 1;
      path[pos - 1] = node;
      ++pos;
      node = parent[node - 1];
    }
  }
  xpath[count] = pos;
  // Only the visited marks are reset, so the cost follows the paths and not n.
  for (int32_t k = 0; k < pos - 1; ++k) mark[path[k] - 1] = 0;
  return pos - 1;
}

// path1 must reach every nonzero of w, and w must be 0 elsewhere. Solution values are complete at
// the nodes of path2 only; other nodes of path1 are left with intermediate values.
void qorda_sparse_solve(const ClassicFactor& f, const int32_t* path1, const int32_t* xpath1, int32_t n1,
                        const int32_t* path2, const int32_t* xpath2, int32_t n2, double* w0) {
  const FactorArrays v(f);
  double* w = w0 - 1;
  // Segments run last to first, so descendants come before their ancestors.
  for (int32_t seg = n1 - 1; seg >= 0; --seg) {
    for (int32_t q = xpath1[seg]; q < xpath1[seg + 1]; ++q) {
      const int32_t p = path1[q - 1];
      const double c = w[p];
      const FactorColumn col = v.column(p);
      for (int32_t k = 1; k <= col.len; ++k) w[col.rows(k)] += col.values(k) * c;
    }
    // Scaling can follow directly, because the segments still to come update only their own nodes
    // and those of earlier segments.
    for (int32_t q = xpath1[seg]; q < xpath1[seg + 1]; ++q) w[path1[q - 1]] *= v.diag(path1[q - 1]);
  }
  for (int32_t seg = 0; seg < n2; ++seg) {
    // The reverse order: ancestors are final before a node gathers from them.
    for (int32_t q = xpath2[seg + 1] - 1; q >= xpath2[seg]; --q) {
      const int32_t p = path2[q - 1];
      double e = w[p];
      const FactorColumn col = v.column(p);
      for (int32_t k = 1; k <= col.len; ++k) e += col.values(k) * w[col.rows(k)];
      w[p] = e;
    }
  }
}

namespace {

// Takahashi's recurrence from the last column back, in place of the factor.
void invert_in_place(ClassicFactor& f, double* w12) {
  // Going back from column n, the columns after j already hold inverse elements. w1 holds the
  // negated column j of L, and w2 builds column j of the inverse as the finished part times w1.
  // With diag = {0.25, 1} and entry -0.5, w2[2] is -0.5 and diag(1) becomes 0.25 + 0.25 = 0.5.
  const FactorArrays v(f);
  const int32_t n = f.n;
  double* w1 = w12 - 1;
  double* w2 = w12 + n - 1;
  for (int32_t i = 1; i <= n; ++i) {
    w1[i] = 0.0;
    w2[i] = 0.0;
  }
  // Takahashi's recurrence from the last column back, in place of the factor.
  for (int32_t j = n; j >= 1; --j) {
    const FactorColumn cj = v.column(j);
    if (cj.len <= 0) continue;
    for (int32_t k = 1; k <= cj.len; ++k) {
      const int32_t r = cj.rows(k);
      w1[r] = cj.values(k);
      // Must assign, not add: the products below can leave values in w2 at rows outside column j,
      // and this overwrites them before a later column uses those rows.
      w2[r] = cj.values(k) * v.diag(r);
    }
    for (int32_t k = 1; k <= cj.len; ++k) {
      const int32_t t = cj.rows(k);
      const FactorColumn ct = v.column(t);
      // Each inverse element (u, t) is stored once but stands for two symmetric positions, hence
      // the two updates. Rows outside column j have w1 = 0 and add nothing to w2[t].
      for (int32_t q = 1; q <= ct.len; ++q) {
        const int32_t u = ct.rows(q);
        w2[t] += w1[u] * ct.values(q);
        w2[u] += ct.values(q) * w1[t];
      }
    }
    double d = v.diag(j);
    for (int32_t k = 1; k <= cj.len; ++k) d += cj.values(k) * w2[cj.rows(k)];
    v.diag(j) = d;
    for (int32_t k = 1; k <= cj.len; ++k) {
      const int32_t r = cj.rows(k);
      cj.values(k) = w2[r];
      w1[r] = 0.0;
      w2[r] = 0.0;
    }
  }
}

}  // namespace

// The factor is inverted before the size is known, so f is overwritten even when only the count is
// returned. A second call with larger outputs needs a fresh copy of the factor.
int64_t qorda_selected_inverse_keep(ClassicFactor& f, double* w12, int32_t* tp0, int32_t* ti0, int32_t* mark0,
                                    const int32_t* ia0, const int32_t* ja0, int32_t* ia_out, int32_t* ja_out,
                                    double* a_out, int64_t capacity) {
  invert_in_place(f, w12);
  const FactorArrays v(f);
  const int32_t n = f.n;
  const int32_t* ia = ia0 - 1;
  const int32_t* ja = ja0 - 1;
  int32_t* tp = tp0 - 1;
  int32_t* ti = ti0 - 1;
  int32_t* mark = mark0 - 1;
  // Transposed input pattern, so that the neighbours of a node in either
  // triangle are at hand.
  for (int32_t i = 1; i <= n + 1; ++i) tp[i] = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) ++tp[ja[k] + 1];
  tp[1] = 1;
  for (int32_t i = 1; i <= n; ++i) tp[i + 1] += tp[i];
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) ti[tp[ja[k]]++] = i;
  // Filling has moved each tp[c] to the start of column c + 1; shifting by one place restores the
  // starts.
  for (int32_t i = n; i >= 1; --i) tp[i + 1] = tp[i];
  tp[1] = 1;
  for (int32_t i = 1; i <= n; ++i) mark[i] = 0;
  // Visits the kept elements of factor column I (rows r, nodes perm(r)
  // adjacent to perm(I) in the input).
  auto for_kept = [&](int32_t I, auto&& fn) {
    // Neighbours from both triangles are stamped with I, then the factor column is walked. A pair
    // given as both (u, w) and (w, u) is thus visited once, from its endpoint eliminated first.
    const int32_t u = v.perm(I);
    for (int32_t k = ia[u]; k < ia[u + 1]; ++k) mark[ja[k]] = I;
    for (int32_t k = tp[u]; k < tp[u + 1]; ++k) mark[ti[k]] = I;
    const FactorColumn col = v.column(I);
    for (int32_t k = 1; k <= col.len; ++k) {
      const int32_t w = v.perm(col.rows(k));
      if (mark[w] == I && w != u) fn(w, col.values(k));
    }
    for (int32_t k = ia[u]; k < ia[u + 1]; ++k) mark[ja[k]] = 0;
    for (int32_t k = tp[u]; k < tp[u + 1]; ++k) mark[ti[k]] = 0;
  };
  // Count per row, then fill in the new order of the columns.
  std::vector<int64_t> count(static_cast<size_t>(n) + 1, 1);
  for (int32_t I = 1; I <= n; ++I) {
    const int32_t u = v.perm(I);
    for_kept(I, [&](int32_t w, double) {
      ++count[u];
      ++count[w];
    });
  }
  int64_t total = 0;
  for (int32_t i = 1; i <= n; ++i) total += count[i];
  // total + 1 is the last pointer and has to fit in the 32-bit ia_out.
  if (ia_out == nullptr || ja_out == nullptr || a_out == nullptr || total > capacity || total + 1 > 2147483647)
    return total;
  std::vector<int64_t> next(static_cast<size_t>(n) + 1, 0);
  ia_out[0] = 1;
  for (int32_t i = 1; i <= n; ++i) {
    next[i] = ia_out[i - 1];
    ia_out[i] = static_cast<int32_t>(ia_out[i - 1] + count[i]);
  }
  for (int32_t I = 1; I <= n; ++I) {
    const int32_t u = v.perm(I);
    ja_out[next[u] - 1] = u;
    a_out[next[u] - 1] = v.diag(I);
    ++next[u];
    for_kept(I, [&](int32_t w, double z) {
      ja_out[next[u] - 1] = w;
      a_out[next[u] - 1] = z;
      ++next[u];
      ja_out[next[w] - 1] = u;
      a_out[next[w] - 1] = z;
      ++next[w];
    });
  }
  return total;
}

// a is only written, never read; ia and ja alone select the elements.
void qorda_selected_inverse(ClassicFactor& f, double* w12, int32_t* counters0, int32_t* order0, const int32_t* ia0,
                            const int32_t* ja0, double* a0) {
  invert_in_place(f, w12);
  const FactorArrays v(f);
  const int32_t n = f.n;
  double* w1 = w12 - 1;
  // Elements grouped under the endpoint that comes first in the new order, so
  // that one scatter of a column of the inverse serves the whole group.
  const int32_t* ia = ia0 - 1;
  const int32_t* ja = ja0 - 1;
  double* a = a0 - 1;
  int32_t* cnt = counters0 - 1;  // n+1 words
  int32_t* order = order0 - 1;
  for (int32_t i = 1; i <= n + 1; ++i) cnt[i] = 0;
  auto group = [&](int32_t row, int32_t col) { return v.invp(col) < v.invp(row) ? col : row; };
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) ++cnt[group(i, ja[k]) + 1];
  cnt[1] = 1;
  for (int32_t g = 1; g <= n; ++g) cnt[g + 1] += cnt[g];
  // order lists the element numbers group by group, leaving the caller's arrays unmoved.
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) order[cnt[group(i, ja[k])]++] = k;
  // cnt[g] now points past group g: group g runs from cnt[g-1] (cnt[0] = 1).
  int32_t begin = 1;
  for (int32_t g = 1; g <= n; ++g) {
    const int32_t end = cnt[g];
    if (begin < end) {
      const int32_t c = v.invp(g);
      const FactorColumn col = v.column(c);
      // Scattered under input node numbers, so ja can index w1 directly. This needs w1 to be all
      // zero, as invert_in_place leaves it.
      for (int32_t k = 1; k <= col.len; ++k) w1[v.perm(col.rows(k))] = col.values(k);
      w1[g] = v.diag(c);
      for (int32_t p = begin; p < end; ++p) {
        const int32_t k = order[p];
        // The first pointer greater than k marks the end of k's row, which also steps over empty
        // rows: pointers {1, 3, 3, 5} and k = 3 give row 3.
        const int32_t i = std::upper_bound(ia + 1, ia + n + 2, k) - (ia + 1);
        // For a diagonal element both endpoints are g, so w1[g] supplies the diagonal of the
        // inverse.
        const int32_t other = ja[k] == g ? i : ja[k];
        a[k] = w1[other];
      }
      for (int32_t k = 1; k <= col.len; ++k) w1[v.perm(col.rows(k))] = 0.0;
      w1[g] = 0.0;
    }
    begin = end;
  }
}

}  // namespace orvex::sparse
