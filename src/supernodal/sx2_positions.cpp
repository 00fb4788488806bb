// The position rules of the supernodal factor storage.
#include "supernodal/sx2_positions.h"

#include <algorithm>

namespace orvex::supernodal {

namespace {

// Offset (0-based) of local element (ii, jj), both 1-based, inside a
// panel-packed block of kk panels of size b.
int64_t panel_packed_offset(int64_t ii, int64_t jj, int64_t kk, int64_t b) {
  // Panel p keeps only its block rows p..kk, so it fills kk - p + 1 blocks of b x b values, and
  // the panels before pj sum to (pj - 1) * (2 * kk - pj + 2) / 2 blocks. One of the two factors is
  // even, so the halving is exact.
  const int64_t pj = (jj - 1) / b + 1;
  const int64_t pi = (ii - 1) / b + 1;
  const int64_t cl = (jj - 1) % b;
  const int64_t rl = (ii - 1) % b;
  // Inside its panel an element lies by columns with leading dimension (kk - pj + 1) * b. With b =
  // 2, kk = 2, element (3, 3) has pj = pi = 2 and cl = rl = 0, giving 4 * 2 = 8: it follows the 4
  // x 2 first panel.
  return b * b * ((pj - 1) * (2 * kk - pj + 2) / 2) + cl * (kk - pj + 1) * b + (pi - pj) * b + rl;
}

}  // namespace

int64_t sx2_element_position(int32_t r, int32_t c, int32_t n, const std::vector<int32_t>& snode,
                             const std::vector<int32_t>& sol2snode, const std::vector<int64_t>& XBSUB,
                             const std::vector<int32_t>& BSUB, const std::vector<int64_t>& EXTLNZ, int64_t b) {
  // ns and ELNZ stay unset because the overload called below reads neither; the lengths must be
  // filled in, since with zeros every lookup would give 0.
  Sx2Factor f;
  f.n = n;
  f.b = b;
  f.snode = snode.data();
  f.sol2snode = sol2snode.data();
  f.XBSUB = XBSUB.data();
  f.BSUB = BSUB.data();
  f.EXTLNZ = EXTLNZ.data();
  f.held.snode = snode.size();
  f.held.sol2snode = sol2snode.size();
  f.held.XBSUB = XBSUB.size();
  f.held.BSUB = BSUB.size();
  f.held.EXTLNZ = EXTLNZ.size();
  return sx2_element_position(f, r, c);
}

int64_t sx2_element_position(const Sx2Factor& fac, int32_t r, int32_t c) {
  const int64_t b = fac.b;
  const Sx2Factor::Lengths& held = fac.held;
  // The column is checked against the held length before it indexes sol2snode, and b < 1 must
  // leave here because the panel arithmetic divides by b.
  if (r < c || c < 1 || r > fac.n || static_cast<size_t>(c) > held.sol2snode || b < 1) return 0;
  const int32_t s = fac.sol2snode[static_cast<size_t>(c - 1)];
  // snode and XBSUB are read at s - 1 and s and so need s + 1 entries; EXTLNZ is read at s - 1
  // alone, so s entries are enough.
  if (s < 1 || static_cast<size_t>(s) >= held.snode || static_cast<size_t>(s) >= held.XBSUB ||
      static_cast<size_t>(s) > held.EXTLNZ) {
    return 0;
  }
  const size_t si = static_cast<size_t>(s);
  const int32_t* snode = fac.snode;
  const int64_t* XBSUB = fac.XBSUB;
  const int64_t f = snode[si - 1];
  const int64_t w = snode[si] - f;
  const int64_t nb = XBSUB[si] - XBSUB[si - 1];
  const int64_t ii = r - f + 1;
  const int64_t jj = c - f + 1;
  const int64_t base = fac.EXTLNZ[si - 1];
  // Catches a sol2snode entry naming a supernode whose columns do not include c.
  if (jj < 1 || jj > w) return 0;
  if (panel_packed(w, nb, b)) {
    // The last panel is padded to a multiple of b, so a row past w would otherwise yield a padding
    // position.
    if (ii > w) return 0;
    return base + panel_packed_offset(ii, jj, ceil_div(w, b), b);
  }
  // The diagonal block is a full w x w square stored by columns, its upper half taking room too.
  if (ii <= w) return base + (jj - 1) * w + ii - 1;
  const int64_t first = XBSUB[si - 1];
  const int64_t last = XBSUB[si] - 1;
  if (first < 1 || last > static_cast<int64_t>(held.BSUB)) return 0;
  for (int64_t k = first; k <= last; ++k) {
    // The rows below form a second block after the w * w square, with leading dimension nb. For w
    // = 2, nb = 3, the second listed row in local column 2 lies at base + 4 + 3 + 1 = base + 8.
    // The scan needs no order in BSUB.
    if (fac.BSUB[static_cast<size_t>(k - 1)] == r) return base + w * w + (jj - 1) * nb + (k - first);
  }
  return 0;
}

void find_diagonal_positions(int32_t /*n*/, const std::vector<int64_t>& /*EXTLNZ*/,
                             const std::vector<int64_t>& XBSUB, int64_t b, int32_t ns,
                             const std::vector<int32_t>& snode, std::vector<int64_t>& EXIDIAG) {
  // Only the supernodes whose bounds both arrays hold are walked.
  const size_t held = std::min(snode.size(), XBSUB.size());
  Sx2Factor f;
  f.b = b;
  // s supernodes need s + 1 starts, hence held - 1; empty arrays are tested first so that the
  // unsigned subtraction cannot wrap.
  f.ns = held < 1 ? 0 : static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(ns, 0)), held - 1));
  f.snode = snode.data();
  f.XBSUB = XBSUB.data();
  find_diagonal_positions(f, EXIDIAG);
}

void find_diagonal_positions(const Sx2Factor& fac, std::vector<int64_t>& EXIDIAG) {
  const int64_t b = fac.b;
  const int32_t* snode = fac.snode;
  const int64_t* XBSUB = fac.XBSUB;
  if (b < 1) return;
  const int64_t ncol = static_cast<int64_t>(EXIDIAG.size());
  for (int32_t s = 1; s <= fac.ns; ++s) {
    const size_t si = static_cast<size_t>(s);
    const int64_t f = snode[si - 1];
    const int64_t w = snode[si] - f;
    const int64_t nb = XBSUB[si] - XBSUB[si - 1];
    if (f < 1 || w < 1) continue;
    // Clips the supernode to the columns EXIDIAG has room for; a supernode starting past its end
    // gives last <= 0 and writes nothing.
    const int64_t last = std::min<int64_t>(w, ncol - f + 1);
    if (panel_packed(w, nb, b)) {
      const int64_t kk = ceil_div(w, b);
      for (int64_t k = 0; k < last; ++k) {
        const int64_t q = k / b;
        const int64_t t = k % b;
        // This is panel_packed_offset for ii = jj = k + 1, with 0-based panel q, plus 1. For b =
        // 2, w = 3, column k = 2 has q = 1, t = 0 and gets 2 * (2 * 2) + 1 = 9.
        EXIDIAG[static_cast<size_t>(f - 1 + k)] = t + b * (t * (kk - q) + b * (q * (2 * kk - q + 1) / 2)) + 1;
      }
    } else {
      // A step along the diagonal passes one column of w values and one row: w = 3 gives 1, 5, 9.
      for (int64_t k = 0; k < last; ++k) EXIDIAG[static_cast<size_t>(f - 1 + k)] = k * (w + 1) + 1;
    }
  }
}

void panel_packed_diagonal_positions(int64_t w, int64_t kk, int64_t b, int64_t* positions) {
  if (w < 1 || kk < 1 || b < 1) return;
  for (int64_t k = 0; k < w; ++k) {
    const int64_t q = k / b;
    const int64_t t = k % b;
    // Must stay the same formula as in find_diagonal_positions; here the caller supplies kk and
    // room for w positions.
    positions[k] = t + b * (t * (kk - q) + b * (q * (2 * kk - q + 1) / 2)) + 1;
  }
}

void copy_dense_diagonal(int64_t n, const double* block, double* d) {
  for (int64_t i = 0; i < n; ++i) d[i] = block[i * n + i];
}

int set_relative_indices(int32_t n, const int32_t* rows, int32_t m, const int32_t* targets, int32_t* ridx) {
  if (m < 1) return 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t found = 0;
    for (int32_t j = 0; j < m; ++j) {
      // Neither list needs an order, and a value repeated in targets resolves to its first place.
      if (targets[j] == rows[i]) {
        found = j + 1;
        break;
      }
    }
    if (found == 0) return 1;
    ridx[i] = found;
  }
  return 0;
}

int set_relative_indices1(int32_t n, const int32_t* rows, int32_t f, int32_t w, int32_t m, const int32_t* targets,
                          int32_t* ridx) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t row = rows[i];
    // The column end is formed in 64 bits because f + w may exceed the 32-bit range.
    if (row >= f && static_cast<int64_t>(row) < static_cast<int64_t>(f) + w) {
      ridx[i] = row - f + 1;
      continue;
    }
    // Without targets such a row is passed over and the result can still be 0, so ridx[i] keeps
    // whatever the caller had there.
    if (m < 1) continue;
    int32_t found = 0;
    for (int32_t j = 0; j < m; ++j) {
      if (targets[j] == row) {
        found = j + 1;
        break;
      }
    }
    if (found == 0) return 1;
    ridx[i] = w + found;
  }
  return 0;
}

int set_relative_indices2(int32_t n, const int32_t* rows, int32_t f, int32_t w, int32_t m, const int32_t* targets,
                          int32_t* ridx) {
  const int64_t column_end = static_cast<int64_t>(f) + w;  // one past the last column
  int64_t next_column = f;                                 // columns before it were passed already
  int32_t e = 0;                                           // 0-based start of the next search in targets
  for (int32_t i = 0; i < n; ++i) {
    const int64_t row = rows[i];
    // With a target list, its first entry separates columns from rows below. A row between
    // column_end and targets[0] therefore takes the column branch and fails there.
    const bool in_columns = m >= 1 ? row < targets[0] : row < column_end;
    if (in_columns) {
      // The column range is a run of consecutive numbers: the bisection finds
      // the row exactly when it lies inside the part not yet passed.
      if (row < next_column || row >= column_end) return 1;
      ridx[i] = static_cast<int32_t>(row - f + 1);
      // Moving past the placed column makes a repeated or descending row fail.
      next_column = row + 1;
      continue;
    }
    if (m < 1) return 1;
    // If the previous find was the last target, lo exceeds hi at once and the row is reported as
    // not placed.
    int32_t lo = e;
    int32_t hi = m - 1;
    int32_t found = -1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (targets[mid] == row) {
        found = mid;
        break;
      }
      if (targets[mid] < row) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    if (found < 0) return 1;
    // For f = 5, w = 3 and targets 9, 12, row 6 gets 2 and row 12, found at index 1, gets 3 + 1 +
    // 1 = 5.
    ridx[i] = w + found + 1;
    e = found + 1;
  }
  return 0;
}

int set_relative_indices2_b(const std::vector<int64_t>& XBSUB, const std::vector<int32_t>& BSUB,
                            const std::vector<int32_t>& snode, int32_t J, int32_t K, int32_t* ridx) {
  const size_t j = static_cast<size_t>(J);
  const size_t k = static_cast<size_t>(K);
  // snode is read for J alone, so K is held only against XBSUB.
  if (J < 1 || K < 1 || j >= snode.size() || j >= XBSUB.size() || k >= XBSUB.size()) return 1;
  const int64_t ks = XBSUB[k - 1];
  const int64_t ke = XBSUB[k];
  const int64_t js = XBSUB[j - 1];
  const int64_t je = XBSUB[j];
  // No rows below K means nothing to place: success, before either range is checked against BSUB.
  if (ke <= ks) return 0;
  if (ks < 1 || ke - 1 > static_cast<int64_t>(BSUB.size()) || js < 1 ||
      je - 1 > static_cast<int64_t>(BSUB.size())) {
    return 1;
  }
  const int32_t f = snode[j - 1];
  const int32_t w = snode[j] - f;
  // ridx needs room for ke - ks entries. If J has no rows below, m is 0 and K's rows can only
  // match J's columns.
  return set_relative_indices2(static_cast<int32_t>(ke - ks), BSUB.data() + (ks - 1), f, w,
                               static_cast<int32_t>(je - js), BSUB.data() + (js - 1), ridx);
}

}  // namespace orvex::supernodal
