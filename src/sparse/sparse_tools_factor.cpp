// Factor-storage tools. Every element is found by one rule: the supernode of
// the smaller index, then its diagonal block, its packed panels or its row
// list. Indices that fall outside the given arrays count as missing, so bad
// input ends with a status instead of a stray access.
#include "sparse/sparse_tools_factor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/sparse_tools_common.h"
#include "sparse/sparse_tools_messages.h"
#include "supernodal/supernodal_prints.h"

namespace orvex::sparse {

// Number of panels of width b that cover m rows, the last one possibly part full: m = 10, b = 4
// gives ceil(2.5) = 3. An m of zero or less gives no panels, which panel_packed_size turns into
// size 0.
int32_t panel_count(int32_t m, int32_t b) {
  return static_cast<int32_t>(std::ceil(static_cast<double>(m) / static_cast<double>(b)));
}

// Room for the lower block triangle with each block a full b by b square, padding included: m =
// 10, b = 4 gives K = 3, six blocks and 96 elements.
int32_t panel_packed_size(int32_t m, int32_t b) {
  int32_t K = panel_count(m, b);
  if (K <= 0) return 0;
  return b * b * K * (K + 1) / 2;
}

// Position of (i, j), i >= j, in a lower triangle packed column by column, counted from 1. For n =
// 4, column 1 takes 1 to 4 and (3, 2) gives 6 * 1 / 2 + 3 = 6.
int32_t packed_lower_index(int32_t i, int32_t j, int32_t n) { return (2 * n - j) * (j - 1) / 2 + i; }

// Start and leading dimension of block (rp, cp), both counted from 1. A block column is stored as
// one tall column-major array, so its blocks share ld and start b apart. A block above the
// diagonal gives 0 and 0.
void panel_block_start(int32_t K, int32_t b, int32_t rp, int32_t cp, int64_t& start, int32_t& ld) {
  if (rp < cp) {
    start = 0;
    ld = 0;
    return;
  }
  // Number of blocks in the block columns before cp. For K = 3, cp = 2 it is 1 * 6 / 2 = 3, so
  // with b = 4 block (3, 2) starts at 48 + 4 + 1 = 53, with ld 8.
  int32_t bracket = (cp - 1) * (2 * K - cp + 2) / 2;
  start = static_cast<int64_t>(b) * b * bracket + (rp - cp) * b + 1;
  ld = (K - cp + 1) * b;
}

// Same arithmetic as panel_packed_position, but pos is also computed for a block above the
// diagonal, where it has no meaning; there ld is 0.
void panel_packed_position_nocheck(int32_t K, int32_t b, int32_t i, int32_t j, int64_t& pos, int32_t& ld) {
  int32_t cp = (j - 1) / b, rp = (i - 1) / b;
  ld = rp < cp ? 0 : (K - cp) * b;
  int64_t start = static_cast<int64_t>(b) * b * (cp * (2 * K - cp + 1) / 2) + (rp - cp) * b + 1;
  pos = start + (i - static_cast<int64_t>(rp) * b) + (j - static_cast<int64_t>(cp) * b - 1) * ld - 1;
}

// Maps element (i, j) to its place in the packed panels, counted from 1, with 0 for a block above
// the diagonal. The test is made on blocks, not elements: (1, 2) lies in a diagonal block and gets
// a place.
void panel_packed_position(int32_t K, int32_t b, int32_t i, int32_t j, int64_t& pos, int32_t& ld) {
  int32_t cp = (j - 1) / b, rp = (i - 1) / b;
  if (rp < cp) {
    pos = 0;
    ld = 0;
    return;
  }
  ld = (K - cp) * b;
  int64_t start = static_cast<int64_t>(b) * b * (cp * (2 * K - cp + 1) / 2) + (rp - cp) * b + 1;
  if (start <= 0) {
    pos = 0;
    return;
  }
  // With K = 3, b = 4, element (10, 6) has cp = 1, rp = 2, ld = 8 and start 53; row 2 of the block
  // and one column step give 53 + 2 + 8 - 1 = 62.
  pos = start + (i - static_cast<int64_t>(rp) * b) + (j - static_cast<int64_t>(cp) * b - 1) * ld - 1;
}

void panel_packed_set(double value, double* P, int32_t K, int32_t b, int32_t i, int32_t j) {
  int64_t pos;
  int32_t ld;
  panel_packed_position(K, b, i, j, pos, ld);
  if (pos > 0) P[pos - 1] = value;
}

double panel_packed_get(const double* P, int32_t K, int32_t b, int32_t i, int32_t j) {
  int64_t pos;
  int32_t ld;
  panel_packed_position(K, b, i, j, pos, ld);
  return pos > 0 ? P[pos - 1] : 0.0;
}

// Returns the place of (p, q) in ELNZ, counted from 1; a result below 1 means missing. The order
// of p and q does not matter, since the lookup is made in the lower triangle. A negative nlnz
// turns off the upper bound.
int64_t sx2_element_position(int64_t n, int64_t p, int64_t q, I8V EXTLNZ_ref, I8V XBSUB_ref, I4V BSUB_ref,
                             int32_t b, I4V sol2snode_ref, I4V snode_ref, int64_t nlnz) {
  const auto EXTLNZ = one_based(EXTLNZ_ref);
  const auto XBSUB = one_based(XBSUB_ref);
  const auto BSUB = one_based(BSUB_ref);
  const auto sol2snode = one_based(sol2snode_ref);
  const auto snode = one_based(snode_ref);
  int64_t hi = std::max(p, q), lo = std::min(p, q);
  if (hi > n || lo < 1 || lo > sol2snode.size()) return 0;
  int64_t s = sol2snode(lo);
  // The sizes of supernode s come from differences with entry s + 1, so all three pointer arrays
  // must reach that far before they are read.
  if (s < 1 || s + 1 > snode.size() || s + 1 > XBSUB.size() || s + 1 > EXTLNZ.size()) return 0;
  int64_t f = snode(s), w = snode(s + 1) - f, nb = XBSUB(s + 1) - XBSUB(s);
  // Row and column inside the supernode, from 1. u drops below 1 when sol2snode names a supernode
  // that starts after lo.
  int64_t t = hi - f + 1, u = lo - f + 1;
  if (u < 1) return 0;
  int64_t pos;
  // Panels are used only when no rows lie below the block and it is wider than b; export_l repeats
  // this rule and must stay in step.
  if (nb <= 0 && w > b) {
    // -1 marks a row past the end of a packed supernode, which has no row list to search; the
    // users of locate treat it like 0.
    if (t > w || u > w) return -1;
    int32_t K = panel_count(static_cast<int32_t>(w), b), ld;
    int64_t pp;
    panel_packed_position(K, b, static_cast<int32_t>(t), static_cast<int32_t>(u), pp, ld);
    if (pp < 1) return 0;
    pos = EXTLNZ(s) - 1 + pp;
  } else if (t > w) {
    pos = 0;
    for (int64_t k = XBSUB(s); k <= XBSUB(s + 1) - 1; ++k) {
      if (k < 1 || k > BSUB.size()) return 0;
      if (BSUB(k) == hi) {
        // The rows below follow the full w by w square, nb values for each column. With EXTLNZ(s)
        // = 11, w = 2, nb = 3, the third listed row in column 2 is at 11 + 4 + 3 + 2 = 20.
        pos = EXTLNZ(s) + w * w + (u - 1) * nb + (k - XBSUB(s));
        break;
      }
    }
  } else {
    // The diagonal block is a full square stored by columns, so a column step is w, even though
    // just t >= u is looked up here.
    pos = EXTLNZ(s) + (u - 1) * w + t - 1;
  }
  if (pos < 1 || (nlnz >= 0 && pos > nlnz)) return 0;
  return pos;
}

namespace {

// The factor's arrays in one value, so that locate takes just the two indices. nlnz is the length
// of ELNZ, or -1 for no bound.
struct Storage {
  int64_t n;
  One<const int64_t> EXTLNZ, XBSUB;
  One<const int32_t> BSUB;
  int32_t b;
  One<const int32_t> sol2snode, snode;
  int64_t nlnz;
  int64_t locate(int64_t p, int64_t q) const {
    return sx2_element_position(n, p, q, EXTLNZ.v, XBSUB.v, BSUB.v, b, sol2snode.v, snode.v, nlnz);
  }
};

// nlnz starts at -1 because ELNZ is not passed; load and read_back set it before the first lookup.
Storage storage_of(int64_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, int32_t b, I4V sol2snode, I4V snode) {
  return {n, one_based(EXTLNZ), one_based(XBSUB), one_based(BSUB), b, one_based(sol2snode), one_based(snode), -1};
}

template <class V>
int64_t entries_of(const V& ia, int64_t n) {
  return n >= 0 && ia.size() > n ? static_cast<int64_t>(ia(n + 1)) - 1 : 0;
}

// Zeroes the records first, so that after an early stop a 0 marks an entry that was not placed.
void clear_positions(runtime::VectorRef<int64_t>* positions, int64_t nnz) {
  if (positions == nullptr || nnz <= 0) return;
  for (int64_t k = 1; k <= std::min(nnz, positions->size); ++k) (*positions)[k - 1] = 0;
}

void keep_position(runtime::VectorRef<int64_t>* positions, int64_t k, int64_t pos) {
  if (positions != nullptr && k <= positions->size) (*positions)[k - 1] = pos;
}

// Entries (i, k) of the matrix in row order: f returns false to stop.
template <class IA, class F>
void each_entry(int64_t n, const IA& ia, F&& f) {
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t k = ia(i); k <= static_cast<int64_t>(ia(i + 1)) - 1; ++k) {
      if (!f(i, k)) return;
    }
  }
}

// Clears the factor, then places the matrix entries one by one through locate. The first entry
// without a place ends the load with status 1, and what was stored before it stays. An entry that
// occurs twice is overwritten, not summed.
template <class IA, class JAV, class PV>
void load(int64_t n, IA ia, JAV ja, One<const double> a, PV iperm, const Storage& st, One<double> ELNZ, int32_t ns,
          const One<const int32_t>* iszero, int32_t& status, runtime::VectorRef<int64_t>* positions) {
  status = 0;
  clear_positions(positions, entries_of(ia, n));
  // The last supernode ends just before EXTLNZ(ns + 1). Everything up to there is zeroed, because
  // fill-in places get no value from the matrix and would keep old contents.
  int64_t nl = ns >= 0 && ns + 1 <= st.EXTLNZ.size() ? st.EXTLNZ(ns + 1) - 1 : 0;
  nl = std::min(nl, ELNZ.size());
  for (int64_t k = 1; k <= nl; ++k) ELNZ(k) = 0.0;
  Storage s = st;
  s.nlnz = ELNZ.size();
  each_entry(n, ia, [&](int64_t i, int64_t k) {
    int64_t p = iperm(i), q = iperm(ja(k));
    double value = a(k);
    if (iszero != nullptr) {
      // Just the lowest bit of a flag counts, and the flags go by permuted index.
      bool zp = p >= 1 && p <= iszero->size() && ((*iszero)(p)&1) != 0;
      bool zq = q >= 1 && q <= iszero->size() && ((*iszero)(q)&1) != 0;
      // Flagged rows and columns become those of the identity: with 3 flagged, (3, 3) loads 1.0
      // and (3, 7) loads 0.0, whatever a holds.
      if (zp || zq) value = p == q ? 1.0 : 0.0;
    }
    int64_t pos = s.locate(p, q);
    if (pos < 1) {
      status = 1;
      return false;
    }
    ELNZ(pos) = value;
    keep_position(positions, k, pos);
    return true;
  });
}

// The reverse of load: copies the factor's values at the matrix's entries into a. The first
// missing entry gets 0.0 and ends the walk with status 1, so later entries of a keep their old
// contents.
template <class IA, class JAV, class PV>
void read_back(int64_t n, IA ia, JAV ja, One<double> a, PV iperm, Storage st, One<const double> ELNZ,
               int32_t& status, runtime::VectorRef<int64_t>* positions) {
  status = 0;
  clear_positions(positions, entries_of(ia, n));
  st.nlnz = ELNZ.size();
  each_entry(n, ia, [&](int64_t i, int64_t k) {
    int64_t pos = st.locate(iperm(i), iperm(ja(k)));
    if (pos < 1) {
      a(k) = 0.0;
      status = 1;
      return false;
    }
    a(k) = ELNZ(pos);
    keep_position(positions, k, pos);
    return true;
  });
}

// Walks the lower factor column by column, so that each column of L becomes one row of the IA/JA/A
// structure, starting from the diagonal.
template <class I>
void export_l(int32_t n, One<const int64_t> EXTLNZ, One<const int64_t> XBSUB, One<const int32_t> BSUB,
              One<const double> ELNZ, int32_t b, One<const int32_t> sol2snode, One<const int32_t> snode,
              const One<const int32_t>* iszero, One<I> IA, One<int32_t> JA, One<double> A,
              const std::optional<bool>& skip_zeros) {
  IA(1) = 1;
  if (n < 1) return;
  bool skip = skip_zeros.value_or(false);
  // The supernode of the last column is also the number of supernodes.
  int32_t ns = sol2snode(n);
  int64_t count = 0;
  auto emit = [&](int64_t row, double v) {
    // The skip test looks at the stored value, before the flag is applied: a flagged row with a
    // nonzero v still gets an entry, holding 0.0.
    if (skip && v == 0.0) return;
    ++count;
    JA(count) = static_cast<int32_t>(row);
    A(count) = iszero != nullptr && ((*iszero)(row)&1) != 0 ? 0.0 : v;
  };
  for (int32_t s = 1; s <= ns; ++s) {
    int64_t f = snode(s), w = snode(s + 1) - f, nb = XBSUB(s + 1) - XBSUB(s);
    bool packed = nb < 1 && w > b;
    int32_t K = packed ? panel_count(static_cast<int32_t>(w), b) : 0;
    for (int64_t u = 1; u <= w; ++u) {
      if (packed) {
        for (int64_t t = u; t <= w; ++t) {
          int64_t pp;
          int32_t ld;
          panel_packed_position(K, b, static_cast<int32_t>(t), static_cast<int32_t>(u), pp, ld);
          emit(f + t - 1, ELNZ(EXTLNZ(s) - 1 + pp));
        }
      } else {
        for (int64_t t = u; t <= w; ++t) emit(f + t - 1, ELNZ(EXTLNZ(s) + (u - 1) * w + t - 1));
        for (int64_t r = 1; r <= nb; ++r) {
          emit(BSUB(XBSUB(s) + r - 1), ELNZ(EXTLNZ(s) + w * w + (u - 1) * nb + r - 1));
        }
      }
      // Column f + u - 1 is finished, so the next one starts after count. With f = 5, w = 2, nb =
      // 3, nothing skipped and IA(5) = 20, the columns hold 5 and 4 entries and give IA(6) = 25,
      // IA(7) = 29.
      IA(f + u) = static_cast<I>(count + 1);
    }
  }
}

}  // namespace

void load_matrix_to_sx2_i8(int64_t n, I8V ia, I8V ja, runtime::VectorRef<const double> a, I8V iperm, I8V EXTLNZ,
                           I8V XBSUB, I4V BSUB, runtime::VectorRef<double> ELNZ, int32_t b, I4V sol2snode,
                           int32_t ns, I4V snode, int32_t& status, runtime::VectorRef<int64_t>* positions) {
  load(n, one_based(ia), one_based(ja), one_based(a), one_based(iperm),
       storage_of(n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode), one_based(ELNZ), ns, nullptr, status, positions);
}

void load_matrix_to_sx2_zero(int64_t n, I4V ia, I4V ja, runtime::VectorRef<const double> a, I4V iperm, I8V EXTLNZ,
                             I8V XBSUB, I4V BSUB, runtime::VectorRef<double> ELNZ, int32_t b, I4V sol2snode,
                             int32_t ns, I4V snode, I4V iszero, int32_t& status,
                             runtime::VectorRef<int64_t>* positions) {
  const auto zero = one_based(iszero);
  load(n, one_based(ia), one_based(ja), one_based(a), one_based(iperm),
       storage_of(n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode), one_based(ELNZ), ns, &zero, status, positions);
}

void load_matrix_to_sx2_zero_ia8(int64_t n, I8V ia, I4V ja, runtime::VectorRef<const double> a, I4V iperm,
                                 I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<double> ELNZ, int32_t b,
                                 I4V sol2snode, int32_t ns, I4V snode, I4V iszero, int32_t& status,
                                 runtime::VectorRef<int64_t>* positions) {
  const auto zero = one_based(iszero);
  load(n, one_based(ia), one_based(ja), one_based(a), one_based(iperm),
       storage_of(n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode), one_based(ELNZ), ns, &zero, status, positions);
}

void get_matrix_from_sx2(int32_t n, I4V ia, I4V ja, runtime::VectorRef<double> a, I4V iperm, I8V EXTLNZ, I8V XBSUB,
                         I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b, I4V sol2snode, int32_t,
                         I4V snode, int32_t& status, runtime::VectorRef<int64_t>* positions) {
  read_back(n, one_based(ia), one_based(ja), one_based(a), one_based(iperm),
            storage_of(n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode), one_based(ELNZ), status, positions);
}

void get_matrix_from_sx2_i8(int64_t n, I8V ia, I8V ja, runtime::VectorRef<double> a, I8V iperm, I8V EXTLNZ,
                            I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b, I4V sol2snode,
                            int32_t, I4V snode, int32_t& status, runtime::VectorRef<int64_t>* positions) {
  read_back(n, one_based(ia), one_based(ja), one_based(a), one_based(iperm),
            storage_of(n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode), one_based(ELNZ), status, positions);
}

void export_sx2_to_ija(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b,
                       I4V sol2snode, I4V snode, runtime::VectorRef<int32_t> IA, runtime::VectorRef<int32_t> JA,
                       runtime::VectorRef<double> A, std::optional<bool> skip_zeros) {
  export_l(n, one_based(EXTLNZ), one_based(XBSUB), one_based(BSUB), one_based(ELNZ), b, one_based(sol2snode),
           one_based(snode), nullptr, one_based(IA), one_based(JA), one_based(A), skip_zeros);
}
void export_sx2_to_ija8(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ,
                        int32_t b, I4V sol2snode, I4V snode, runtime::VectorRef<int64_t> IA,
                        runtime::VectorRef<int32_t> JA, runtime::VectorRef<double> A,
                        std::optional<bool> skip_zeros) {
  export_l(n, one_based(EXTLNZ), one_based(XBSUB), one_based(BSUB), one_based(ELNZ), b, one_based(sol2snode),
           one_based(snode), nullptr, one_based(IA), one_based(JA), one_based(A), skip_zeros);
}
// Rows flagged in iszero are exported as 0.0; the column's own flag is not tested.
void export_sx2_to_ija_zero(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ,
                            int32_t b, I4V sol2snode, I4V snode, I4V iszero, runtime::VectorRef<int32_t> IA,
                            runtime::VectorRef<int32_t> JA, runtime::VectorRef<double> A,
                            std::optional<bool> skip_zeros) {
  const auto zero = one_based(iszero);
  export_l(n, one_based(EXTLNZ), one_based(XBSUB), one_based(BSUB), one_based(ELNZ), b, one_based(sol2snode),
           one_based(snode), &zero, one_based(IA), one_based(JA), one_based(A), skip_zeros);
}
void export_sx2_to_ija8_zero(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ,
                             int32_t b, I4V sol2snode, I4V snode, I4V iszero, runtime::VectorRef<int64_t> IA,
                             runtime::VectorRef<int32_t> JA, runtime::VectorRef<double> A,
                             std::optional<bool> skip_zeros) {
  const auto zero = one_based(iszero);
  export_l(n, one_based(EXTLNZ), one_based(XBSUB), one_based(BSUB), one_based(ELNZ), b, one_based(sol2snode),
           one_based(snode), &zero, one_based(IA), one_based(JA), one_based(A), skip_zeros);
}

// Counts the entries of each row of L from the structure alone, diagonal and stored zeros
// included. The triangle count holds for packed and dense blocks alike.
void count_sx2_row_entries(int64_t n, I8V, I8V XBSUB_ref, I4V BSUB_ref, int32_t, I4V sol2snode_ref, I4V snode_ref,
                           runtime::VectorRef<int32_t> cnt_ref) {
  const auto XBSUB = one_based(XBSUB_ref);
  const auto BSUB = one_based(BSUB_ref);
  const auto sol2snode = one_based(sol2snode_ref);
  const auto snode = one_based(snode_ref);
  const auto cnt = one_based(cnt_ref);
  if (n <= 0) return;
  for (int64_t i = 1; i <= n; ++i) cnt(i) = 0;
  int32_t ns = sol2snode(n);
  for (int32_t s = 1; s <= ns; ++s) {
    int64_t f = snode(s), w = snode(s + 1) - f, nb = XBSUB(s + 1) - XBSUB(s);
    for (int64_t u = 1; u <= w; ++u) {
      for (int64_t t = u; t <= w; ++t) ++cnt(f + t - 1);
      for (int64_t r = 1; r <= nb; ++r) ++cnt(BSUB(XBSUB(s) + r - 1));
    }
  }
}

// ia is a plain pointer read from 0, but its values are positions from 1 in ja and a. nempty and
// nzero count rows, while nother adds up entries.
void check_mme_diagonal(int32_t n, const int32_t* ia, I4V ja_ref, runtime::VectorRef<const double> a_ref,
                        int32_t& nempty, int32_t& nzero, int32_t& nother) {
  const auto ja = one_based(ja_ref);
  const auto a = one_based(a_ref);
  nempty = nzero = nother = 0;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t c = ia[i] - ia[i - 1];
    if (c == 1) {
      // A row's single entry has to be the diagonal, or the program stops; rows with more entries
      // are counted without this test.
      if (ja(ia[i - 1]) == i) {
        if (a(ia[i - 1]) == 0.0) {
          ++nzero;
        } else {
          ++nother;
        }
      } else {
        runtime::write_line(runtime::kStdoutUnit, msg::kNoDiagonal);
        runtime::fatal_stop(msg::kNotMme);
      }
    } else if (c == 0) {
      ++nempty;
    } else {
      nother += c;
    }
  }
}

// Draws the structure, not the values: the ELNZ argument is ignored, and a place that exists is
// marked o even if it holds zero. Columns right of the diagonal get dots without a lookup.
void print_sx2_pattern(int64_t n, I8V EXTLNZ_ref, I8V XBSUB_ref, I4V BSUB_ref, runtime::VectorRef<const double>,
                       int32_t b, I4V sol2snode_ref, I4V snode_ref, std::optional<std::string_view> title,
                       std::optional<std::string_view> descriptor) {
  const auto EXTLNZ = one_based(EXTLNZ_ref);
  const auto XBSUB = one_based(XBSUB_ref);
  const auto BSUB = one_based(BSUB_ref);
  const auto sol2snode = one_based(sol2snode_ref);
  const auto snode = one_based(snode_ref);
  const runtime::Format* f = &tools_format(supernodal::hundred_print_format(descriptor, "(A2)"));
  if (title) runtime::write_line(runtime::kStdoutUnit, runtime::trim_right(*title));
  std::string mark_o = runtime::format_nonadvancing(*f, {runtime::out_item("o")});
  std::string mark_dot = runtime::format_nonadvancing(*f, {runtime::out_item(".")});
  Storage st{n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode, -1};
  std::string line;
  for (int64_t i = 1; i <= n; ++i) {
    line.clear();
    for (int64_t j = 1; j <= n; ++j) line += j <= i && st.locate(i, j) >= 1 ? mark_o : mark_dot;
    runtime::write_line(runtime::kStdoutUnit, line);
  }
}

namespace {

// Units and names pair up by index. The units have to stay consecutive, because note finds the
// file from u - kDumpUnits[0].
constexpr int kDumpUnits[5] = {123, 124, 125, 126, 127};
constexpr const char* kDumpFiles[5] = {"spinv.out3", "spinv.out4", "spinv.out5", "spinv.out6", "spinv.pos"};
constexpr std::string_view kDumpLineFormat = "(4I8,2I10,ES12.4)";

}  // namespace

// Reads the factor back into a as read_back does and records each entry in five files on the way.
// Status 1 means a missing entry ended the walk, 2 a file error.
void dump_spinv_files(int64_t n, I8V ia_ref, I8V ja_ref, runtime::VectorRef<double> a_ref, I8V iperm_ref,
                      I8V EXTLNZ_ref, I8V XBSUB_ref, I4V BSUB_ref, runtime::VectorRef<const double> ELNZ_ref,
                      int32_t b, I4V sol2snode_ref, int32_t, I4V snode_ref, int32_t& status,
                      runtime::VectorRef<int64_t>* positions) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  const auto a = one_based(a_ref);
  const auto iperm = one_based(iperm_ref);
  const auto EXTLNZ = one_based(EXTLNZ_ref);
  const auto XBSUB = one_based(XBSUB_ref);
  const auto BSUB = one_based(BSUB_ref);
  const auto ELNZ = one_based(ELNZ_ref);
  const auto sol2snode = one_based(sol2snode_ref);
  const auto snode = one_based(snode_ref);
  status = 0;
  int64_t nnz = entries_of(ia, n);
  clear_positions(positions, nnz);
  // The dumps take their names only when every record is written: a failed
  // write leaves none of them (status 2), rather than a cut file read as whole.
  runtime::WholeFile files[5];
  for (int f = 0; f < 5; ++f) {
    runtime::OpenOptions o;
    o.form = f < 4 ? runtime::OpenForm::unformatted : runtime::OpenForm::formatted;
    if (files[f].open(kDumpFiles[f], o, kDumpUnits[f]) != 0) {
      status = 2;
      return;
    }
  }
  auto note = [&](int u, int st) { files[u - kDumpUnits[0]].note(st); };
  const int64_t minus_one = -1;
  // These two files open with a record of n, the entry count and -1; after it they get values
  // alone.
  for (int u : {125, 126}) note(u, runtime::RecordWriter().add(n).add(nnz).add(minus_one).write(u));
  Storage st{n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode, ELNZ.size()};
  const runtime::Format& line = runtime::cached_format(kDumpLineFormat);
  each_entry(n, ia, [&](int64_t i, int64_t k) {
    int64_t p = iperm(i), q = iperm(ja(k));
    int64_t pos = st.locate(p, q);
    if (pos < 1) pos = 0;
    double value = pos > 0 ? ELNZ(pos) : 0.0;
    a(k) = value;
    for (int u : {123, 124}) note(u, runtime::RecordWriter().add(pos).add(q).add(p).add(value).write(u));
    for (int u : {125, 126}) note(u, runtime::RecordWriter().add(value).write(u));
    note(127, runtime::write_formatted(
                  127, line, runtime::out_items(ja(k), i, std::max(p, q), std::min(p, q), k, pos, value)));
    // Tested after the writes, so the missing entry is itself recorded, with position 0 and value
    // 0.0, and status 1 does not keep the files from being committed.
    if (pos < 1) {
      status = 1;
      return false;
    }
    keep_position(positions, k, pos);
    return true;
  });
  bool written = true;
  for (const runtime::WholeFile& f : files) written = written && f.error() == 0;
  if (!written) {
    for (runtime::WholeFile& f : files) f.abandon();
    status = 2;
    return;
  }
  for (runtime::WholeFile& f : files) {
    if (f.commit() != 0) status = 2;
  }
}

// Compares factor and matrix entry by entry with exact equality and no tolerance, so it suits
// values copied in unchanged, not recomputed ones. The first difference prints both values and
// stops the program.
void check_factor_against_matrix(int64_t n, I8V ia_ref, I8V ja_ref, runtime::VectorRef<const double> a_ref,
                                 I8V iperm_ref, I8V EXTLNZ_ref, I8V XBSUB_ref, I4V BSUB_ref,
                                 runtime::VectorRef<const double> ELNZ_ref, int32_t b, I4V sol2snode_ref, int32_t,
                                 I4V snode_ref, int32_t& status, runtime::VectorRef<int64_t>* positions) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  const auto a = one_based(a_ref);
  const auto iperm = one_based(iperm_ref);
  const auto EXTLNZ = one_based(EXTLNZ_ref);
  const auto XBSUB = one_based(XBSUB_ref);
  const auto BSUB = one_based(BSUB_ref);
  const auto ELNZ = one_based(ELNZ_ref);
  const auto sol2snode = one_based(sol2snode_ref);
  const auto snode = one_based(snode_ref);
  status = 0;
  clear_positions(positions, entries_of(ia, n));
  Storage st{n, EXTLNZ, XBSUB, BSUB, b, sol2snode, snode, ELNZ.size()};
  bool done = true;
  each_entry(n, ia, [&](int64_t i, int64_t k) {
    int64_t pos = st.locate(iperm(i), iperm(ja(k)));
    double stored = pos >= 1 ? ELNZ(pos) : 0.0;
    if (pos >= 1 && stored == a(k)) {
      keep_position(positions, k, pos);
      return true;
    }
    // A missing place for a zero entry is not reported as a difference: it ends the check with
    // status 1 and no closing line. A missing place for a nonzero a(k) is printed below as 0.0
    // against a(k).
    if (pos < 1 && a(k) == 0.0) {
      status = 1;
      done = false;
      return false;
    }
    runtime::write_fmt(runtime::kStdoutUnit, "(A,2ES24.14)", msg::kDifferentValues, stored, a(k));
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10,2(A,2I9))", "k=", k, "; ii,jj(IJA)=", ja(k), i,
                       ";  i,j(FACT)=", iperm(ja(k)), iperm(i));
    runtime::fatal_stop();
  });
  if (done) runtime::write_line(runtime::kStdoutUnit, msg::kCheckDone);
}

}  // namespace orvex::sparse
