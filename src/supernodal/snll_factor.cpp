// The supernodal left-looking factorization.
//
// Every target supernode takes the updates of the earlier supernodes that
// have rows in its columns, in increasing order of the updating supernode,
// through level-3 BLAS: one DSYRK for the updating rows that fall into the
// target's columns and one DGEMM for the rows below them, straight into the
// target when those rows are contiguous there, else into a bounded buffer
// (by column blocks) that is subtracted by relative positions. Since a target
// reads only finished supernodes of its own subtree and writes only its own
// block, independent subtrees run as OpenMP tasks; each target's arithmetic
// is the same whatever the team, so the factor does not depend on it.
// Three shapes go otherwise: the top of the tree as one dense block where
// it fits, chains of narrow supernodes with many rows below as one block
// each, and a wide supernode without rows below, which takes its updates
// from below in place by ranges of its panels; each shares fixed pieces of
// its work among the team.
#include "supernodal/snll_factor.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/fpmode.h"
#include "runtime/threads.h"
#include "supernodal/selected_inverse_blas.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

constexpr int64_t kBufferWords = int64_t{1} << 20;  // bound of the scatter buffer (8 MB)
// Widest joint update of updating supernodes with the same rows in a target.
constexpr int64_t kBatchColumns = 64;
// Updates of at most this many multiplications (rows squared times columns)
// are applied by plain loops.
constexpr int64_t kSmallUpdate = 512;
// So are updates that touch few target columns with few updating columns
// (target columns times updating columns at most this), however many rows
// they have: a call and its buffer cost more than their multiplications.
constexpr int64_t kThinUpdate = 4;
// Rows a run of consecutive target rows needs on average for the buffer's
// subtraction to go run by run (else row by row through the row map).
constexpr int64_t kScatterRun = 4;
// Largest ratio of the joint update's entries to the entries it holds.
constexpr double kBatchFill = 2.0;
// The same, and the largest ratio of the rows a joint panel spans to its
// rows for taking it in place, for the updates from below into a wide
// supernode's own panels and into the dense top: on 3-D meshes they are
// many and middling, and padding them further costs more products than the
// fewer calls save (the dense top of a 50^3 mesh under the graph-partition
// order took its updates in 1.3 s with kBatchFill against 0.6 s). The
// chains keep kBatchFill (no gain measured there).
constexpr double kSpanFill = 1.25;
// A supernode joins the update before it only when it has at least this
// many rows in the target's columns or at most this many pending entries.
constexpr int64_t kJoinTargetRows = 8;
constexpr int64_t kJoinCopy = 256;

using spinv_blas::bi;

void syrk_ln(int64_t n, int64_t k, double alpha, const double* a, int64_t lda, double beta, double* c,
             int64_t ldc) {
  if (n < 1) return;
  const BlasInt nn = bi(n), kk = bi(k), la = bi(lda), lc = bi(ldc);
  dsyrk_("L", "N", &nn, &kk, &alpha, a, &la, &beta, c, &lc, 1, 1);
}

void gemm_nt(int64_t m, int64_t n, int64_t k, double alpha, const double* a, int64_t lda, const double* b,
             int64_t ldb, double beta, double* c, int64_t ldc) {
  if (m < 1 || n < 1) return;
  const BlasInt mm = bi(m), nn = bi(n), kk = bi(k), la = bi(lda), lb = bi(ldb), lc = bi(ldc);
  dgemm_("N", "T", &mm, &nn, &kk, &alpha, a, &la, b, &lb, &beta, c, &lc, 1, 1);
}

void trsm_rltn(int64_t m, int64_t n, const double* a, int64_t lda, double* b, int64_t ldb) {
  if (m < 1 || n < 1) return;
  const BlasInt mm = bi(m), nn = bi(n), la = bi(lda), lb = bi(ldb);
  const double one = 1.0;
  dtrsm_("R", "L", "T", "N", &mm, &nn, &one, a, &la, b, &lb, 1, 1, 1, 1);
}

int32_t potrf_l(int64_t n, double* a, int64_t lda) {
  if (n < 1) return 0;
  const BlasInt nn = bi(n), la = bi(lda);
  BlasInt info = 0;
  dpotrf_("L", &nn, a, &la, &info, 1);
  return info;
}

// Large calls are cut into pieces that depend on the sizes alone and shared
// by a team, each piece a call on one thread: the result has the same bits
// on every team, which a call on the library's own threads does not give.
// Calls of at least this many flops are shared (below it a team costs more
// than it saves).
constexpr double kSharedFlops = runtime::TeamScope::kLargeFlops;
// Columns of a tile, rows of a piece of a solve, width of a block of a
// factorization; rows of a tile.
constexpr int64_t kSharedPiece = 256;
constexpr int64_t kSharedRows = 1024;

double call_flops(int64_t m, int64_t n, int64_t k) {
  return 2.0 * static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
}

// C(m x n) = beta C + alpha A B' by tiles of columns and rows.
void gemm_shared(int team, int64_t m, int64_t n, int64_t k, double alpha, const double* a, int64_t lda,
                 const double* b, int64_t ldb, double beta, double* c, int64_t ldc) {
  if (m < 1 || n < 1) return;
  if (call_flops(m, n, k) < kSharedFlops) {
    gemm_nt(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const int64_t col_pieces = ceil_div(n, kSharedPiece), row_pieces = ceil_div(m, kSharedRows);
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1)
  for (int64_t p = 0; p < col_pieces * row_pieces; ++p) {
    const int64_t h0 = (p / row_pieces) * kSharedPiece, r0 = (p % row_pieces) * kSharedRows;
    gemm_nt(std::min(kSharedRows, m - r0), std::min(kSharedPiece, n - h0), k, alpha, a + r0, lda, b + h0, ldb, beta,
            c + r0 + h0 * ldc, ldc);
  }
}

// Lower triangle of C(n x n) = beta C + alpha A A' by pieces of columns, each
// its triangle and runs of rows below it.
void syrk_shared(int team, int64_t n, int64_t k, double alpha, const double* a, int64_t lda, double beta, double* c,
                 int64_t ldc) {
  if (n < 1) return;
  if (call_flops(n, n, k) / 2.0 < kSharedFlops) {
    syrk_ln(n, k, alpha, a, lda, beta, c, ldc);
    return;
  }
  std::vector<std::pair<int64_t, int64_t>> tiles;  // first column and first row
  for (int64_t h0 = 0; h0 < n; h0 += kSharedPiece)
    for (int64_t r0 = h0; r0 < n; r0 += kSharedRows) tiles.push_back({h0, r0});
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1)
  for (size_t ti = 0; ti < tiles.size(); ++ti) {
    const int64_t h0 = tiles[ti].first, r0 = tiles[ti].second;
    const int64_t h1 = std::min(n, h0 + kSharedPiece), r1 = std::min(n, r0 + kSharedRows);
    int64_t from = r0;
    if (r0 == h0) {
      syrk_ln(h1 - h0, k, alpha, a + h0, lda, beta, c + h0 + h0 * ldc, ldc);
      from = h1;
    }
    if (r1 > from)
      gemm_nt(r1 - from, h1 - h0, k, alpha, a + from, lda, a + h0, lda, beta, c + from + h0 * ldc, ldc);
  }
}

// B(m x n) = B L^-T by runs of rows.
void trsm_shared(int team, int64_t m, int64_t n, const double* a, int64_t lda, double* b, int64_t ldb) {
  if (m < 1 || n < 1) return;
  if (call_flops(m, n, n) / 2.0 < kSharedFlops) {
    trsm_rltn(m, n, a, lda, b, ldb);
    return;
  }
  const int64_t pieces = ceil_div(m, kSharedPiece);
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1)
  for (int64_t p = 0; p < pieces; ++p) {
    const int64_t r0 = p * kSharedPiece;
    trsm_rltn(std::min(kSharedPiece, m - r0), n, a, lda, b + r0, ldb);
  }
}

// Cholesky factor of the lower triangle of A(n x n) in place by blocks of
// columns, each updated from the earlier ones; 0 or the LAPACK info.
int32_t potrf_shared(int team, int64_t n, double* A, int64_t lda) {
  if (call_flops(n, n, n) / 6.0 < kSharedFlops) return potrf_l(n, A, lda);
  for (int64_t k0 = 0; k0 < n; k0 += kSharedPiece) {
    const int64_t m = std::min(kSharedPiece, n - k0), q = n - k0 - m;
    double* Dk = A + k0 + k0 * lda;
    syrk_shared(team, m, k0, -1.0, A + k0, lda, 1.0, Dk, lda);
    const int32_t info = potrf_l(m, Dk, lda);
    if (info != 0) return info + static_cast<int32_t>(k0);
    if (q > 0) {
      gemm_shared(team, q, m, k0, -1.0, A + k0 + m, lda, A + k0, lda, 1.0, Dk + m, lda);
      trsm_shared(team, q, m, Dk, lda, Dk + m, lda);
    }
  }
  return 0;
}

// The Kachman step for column c of A (leading dimension lda): P = columns
// p0 .. c-1 of the same rows, R = rows c+1 .. rend-1.
bool kachman_column(double* A, int64_t lda, int64_t c, int64_t p0, int64_t rend, double abs_tol, double rel_tol,
                    double ref) {
  const BlasInt np = bi(c - p0), ld = bi(lda), one = 1;
  const double* row = A + c + p0 * lda;
  const double s = np > 0 ? ddot_(&np, row, &ld, row, &ld) : 0.0;
  const double d = A[c + c * lda] - s;
  const BlasInt nr = bi(rend - c - 1);
  double* below = A + (c + 1) + c * lda;
  if (ref > abs_tol && d > ref * rel_tol) {
    const double root = std::sqrt(d);
    A[c + c * lda] = root;
    if (nr > 0) {
      if (np > 0) {
        const double m1 = -1.0, p1 = 1.0;
        dgemv_("N", &nr, &np, &m1, A + (c + 1) + p0 * lda, &ld, row, &ld, &p1, below, &one, 1);
      }
      const double inv = 1.0 / root;
      dscal_(&nr, &inv, below, &one);
    }
    return true;
  }
  A[c + c * lda] = 1.0;
  for (int64_t i = 0; i < nr; ++i) below[i] = 0.0;
  return false;
}

int32_t diag_block(int32_t n, double* A, int64_t lda, double abs_tol, double rel_tol, const double* a,
                   int32_t* flags, int32_t nb, std::vector<int32_t>* replaced, int team = 1) {
  int32_t count = 0;
  if (n < 1) return 0;
  auto mark = [&](int64_t c) {
    ++count;
    flags[c] = kTrue;
    if (replaced != nullptr) replaced->push_back(static_cast<int32_t>(c));
  };
  if (nb <= 1 || nb >= n) {
    for (int64_t c = 0; c < n; ++c)
      if (!kachman_column(A, lda, c, 0, n, abs_tol, rel_tol, a[c])) mark(c);
    return count;
  }
  std::vector<int64_t> here;
  for (int64_t k0 = 0; k0 < n; k0 += nb) {
    const int64_t m = std::min<int64_t>(nb, n - k0);
    syrk_shared(team, m, k0, -1.0, A + k0, lda, 1.0, A + k0 + k0 * lda, lda);
    here.clear();
    for (int64_t c = k0; c < k0 + m; ++c)
      if (!kachman_column(A, lda, c, k0, k0 + m, abs_tol, rel_tol, a[c])) {
        mark(c);
        here.push_back(c);
      }
    const int64_t q = n - k0 - m;
    if (q > 0) {
      gemm_shared(team, q, m, k0, -1.0, A + k0 + m, lda, A + k0, lda, 1.0, A + (k0 + m) + k0 * lda, lda);
      trsm_shared(team, q, m, A + k0 + k0 * lda, lda, A + (k0 + m) + k0 * lda, lda);
      // A replaced column is zero below its diagonal whatever the block size.
      for (int64_t c : here) std::memset(A + (k0 + m) + c * lda, 0, static_cast<size_t>(q) * sizeof(double));
    }
  }
  return count;
}

// Rows of a tile of the trailing update of a panel-packed block.
constexpr int64_t kPanelTileRows = 1024;

// Panel scheme shared by the plain and the Kachman panel kernels: each
// panel in turn is factored (its diagonal block, then its rows below), and
// the later panels take its update at once, by tiles of one panel's columns
// and a run of rows, shared by the team (fixed tiles, one-thread calls).
template <class Diag>
int32_t panel_scheme(int64_t w, double* block, int64_t b, int64_t k, Diag& diag, int team) {
  std::vector<std::pair<int64_t, int64_t>> tiles;  // panel and first row
  std::vector<int32_t> replaced;
  for (int64_t i = 0; i < k; ++i) {
    const int64_t top = i * b;
    const int64_t ci = std::min(w - top, b);
    const int64_t ldi = (k - i) * b;
    double* Pi = block + panel_offset(top, top, k, b);
    replaced.clear();
    const int32_t info = diag(i, ci, Pi, ldi, replaced);
    if (info != 0) return info;
    if (i == k - 1) break;
    trsm_shared(team, ldi - b, ci, Pi, ldi, Pi + b, ldi);
    for (int32_t c : replaced) std::memset(Pi + b + c * ldi, 0, static_cast<size_t>(ldi - b) * sizeof(double));
    // A panel's first tile holds its triangle and at least kPanelTileRows
    // rows, the later tiles start below it.
    auto first_tile_end = [&](int64_t j) {
      return std::min(w, j * b + std::max(std::min(b, w - j * b), kPanelTileRows));
    };
    tiles.clear();
    for (int64_t j = i + 1; j < k; ++j)
      for (int64_t r0 = j * b; r0 < w; r0 = r0 == j * b ? first_tile_end(j) : r0 + kPanelTileRows)
        tiles.push_back({j, r0});
    const int64_t rest = w - top - b;
    const int threads = call_flops(rest, rest, b) / 2.0 >= kSharedFlops ? team : 1;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
    for (size_t ti = 0; ti < tiles.size(); ++ti) {
      const int64_t j = tiles[ti].first, r0 = tiles[ti].second;
      const int64_t cj = std::min(b, w - j * b), ldj = (k - j) * b;
      const int64_t r1 = r0 == j * b ? first_tile_end(j) : std::min(w, r0 + kPanelTileRows);
      double* Pj = block + panel_offset(j * b, j * b, k, b);
      const double* Bj = Pi + (j * b - top);  // panel i's rows in panel j's columns
      int64_t from = r0;
      if (r0 == j * b) {
        syrk_ln(cj, ci, -1.0, Bj, ldi, 1.0, Pj, ldj);
        from = r0 + cj;
      }
      if (r1 > from)
        gemm_nt(r1 - from, cj, ci, -1.0, Pi + (from - top), ldi, Bj, ldi, 1.0, Pj + (from - j * b), ldj);
    }
  }
  return 0;
}

// A call packs its row operand once for all its columns, and one panel's
// columns are few: on one thread a pedigree's wide root spent about 7 % of
// its time packing. There the panels go in groups of this many columns, each
// group copied into a buffer with one leading dimension, where it takes the
// updates of every earlier panel left-looking by calls as wide as the
// group, is factored panel by panel as above and goes back. Each element
// takes the same products in the same order as panel by panel, and the
// level-3 kernels compute an element by the same operations whatever the
// width of the call, as long as the calls start on multiples of eight rows
// and columns: with such panels the groups give the bits of the team's
// panel-by-panel road (a team keeps that road, whose many tiles it shares
// evenly; a group's few wide tiles would leave most of a team idle).
constexpr int64_t kPanelGroupColumns = 2048;
constexpr int64_t kPanelGroupAlign = 8;
// Largest buffer (512 MB); a block whose group would not fit in it goes
// panel by panel.
constexpr int64_t kPanelGroupWords = int64_t{1} << 26;

// Panels in a group of a block of k panels of size b on a team (below 2:
// none), from the columns asked for (0: the default, below 0: no groups).
int64_t panel_group(int64_t k, int64_t b, int team, int64_t columns) {
  if (columns == 0) columns = kPanelGroupColumns;
  if (columns < 0 || team > 1 || b % kPanelGroupAlign != 0) return 0;
  return std::min(columns / b, kPanelGroupWords / (k * b * b));
}

template <class Diag>
int32_t panel_groups(int64_t w, double* block, int64_t b, int64_t k, int64_t g, double* buf, Diag& diag) {
  const int64_t rows = k * b;
  std::vector<int32_t> replaced;
  for (int64_t p0 = 0; p0 < k; p0 += g) {
    const int64_t p1 = std::min(k, p0 + g), top = p0 * b, L = rows - top, end = std::min(w, p1 * b);
    auto copy = [&](bool in) {
      for (int64_t c = top; c < end; ++c) {
        const int64_t p = c / b;
        double* packed = block + panel_offset(p * b, c, k, b);
        double* mine = buf + (p * b - top) + (c - top) * L;
        const size_t n = static_cast<size_t>((k - p) * b);
        if (in) std::copy(packed, packed + n, mine);
        else std::copy(mine, mine + n, packed);
      }
    };
    // The group's panels j0 .. p1-1 take the updates of panels i0 .. i1-1 in
    // order: each panel's triangle with its rows in the group, then all the
    // rows below the group over all those columns at once.
    auto update = [&](int64_t i0, int64_t i1, int64_t j0) {
      for (int64_t i = i0; i < i1; ++i) {
        // Column 0 of panel i at its row r is S + (r - i b).
        const double* S = i < p0 ? block + panel_offset(i * b, i * b, k, b) : buf + (i * b - top) * (L + 1);
        const int64_t ld = i < p0 ? (k - i) * b : L, ci = std::min(b, w - i * b);
        for (int64_t j = j0; j < p1; ++j) {
          const int64_t cj = std::min(b, w - j * b), from = j * b + cj;
          double* C = buf + (j * b - top) * (L + 1);
          syrk_ln(cj, ci, -1.0, S + (j * b - i * b), ld, 1.0, C, L);
          gemm_nt(end - from, cj, ci, -1.0, S + (from - i * b), ld, S + (j * b - i * b), ld, 1.0, C + cj, L);
        }
        gemm_nt(w - p1 * b, end - j0 * b, ci, -1.0, S + (p1 * b - i * b), ld, S + (j0 * b - i * b), ld, 1.0,
                buf + (p1 * b - top) + (j0 * b - top) * L, L);
      }
    };
    copy(true);
    if (p0 > 0) update(0, p0, p0);
    for (int64_t i = p0; i < p1; ++i) {
      const int64_t ci = std::min(w - i * b, b), below = (k - i) * b - b;
      double* Pi = buf + (i * b - top) * (L + 1);
      replaced.clear();
      const int32_t info = diag(i, ci, Pi, L, replaced);
      if (info != 0) {
        copy(false);
        return info;
      }
      if (i == k - 1) break;
      trsm_shared(1, below, ci, Pi, L, Pi + b, L);
      for (int32_t c : replaced) std::memset(Pi + b + c * L, 0, static_cast<size_t>(below) * sizeof(double));
      if (i + 1 < p1) update(i, i + 1, i + 1);
    }
    copy(false);
  }
  return 0;
}

// The block in groups of panels where a group's buffer can be had, else
// panel by panel.
template <class Diag>
int32_t panels(int64_t w, double* block, int64_t b, int64_t k, Diag diag, int team, int64_t group_columns) {
  const int64_t g = panel_group(k, b, team, group_columns);
  if (g >= 2 && k > g) {
    std::vector<double, runtime::NoInitAllocator<double>> buf;
    try {
      buf.resize(static_cast<size_t>(k * b * g * b));
    } catch (const std::bad_alloc&) {
      return panel_scheme(w, block, b, k, diag, team);
    }
    return panel_groups(w, block, b, k, g, buf.data(), diag);
  }
  return panel_scheme(w, block, b, k, diag, team);
}

int32_t potrf_panels(int64_t w, double* block, int64_t b, int64_t k, int team, int64_t group_columns = 0) {
  if (k < 1) return 0;
  return panels(
      w, block, b, k,
      [](int64_t, int64_t ci, double* Pi, int64_t ldi, std::vector<int32_t>&) { return potrf_l(ci, Pi, ldi); },
      team, group_columns);
}

int32_t kachman_panels(int64_t w, double* block, int64_t b, int64_t k, double abs_tol, double rel_tol,
                       const double* a, int32_t* flags, int team, int64_t group_columns = 0) {
  if (k < 1) return 0;
  int32_t count = 0;
  panels(
      w, block, b, k,
      [&](int64_t i, int64_t ci, double* Pi, int64_t ldi, std::vector<int32_t>& replaced) {
        for (int64_t c = 0; c < ci; ++c) {
          const int64_t col = i * b + c;
          if (!kachman_column(Pi, ldi, c, 0, ci, abs_tol, rel_tol, a[col])) {
            ++count;
            flags[col] = kTrue;
            replaced.push_back(static_cast<int32_t>(c));
          }
        }
        return 0;
      },
      team, group_columns);
  return count;
}

int64_t diag_position(int64_t i, int64_t w, int64_t r, int64_t b) {
  if (panel_packed(w, r, b)) return panel_offset(i, i, ceil_div(w, b), b);
  return i * w + i;
}

// Subtracts the products of a thin update (a target columns, w updating
// columns, a * w at most kThinUpdate) from the target: row i of the n
// pending rows (matrix rows rows[i], target row map[rows[i] - 1]) takes, in
// target column j <= i, the sum over the updating columns k in order of
// P(i, k) P(j, k), started from zero; rows before a go to dcols[j], the
// rest to bcols[j]. A and W fix a and w for the compiler (0: any).
template <int A, int W>
void thin_update_fixed(const double* P, int64_t ldp, int64_t w_any, int64_t a_any, int64_t n, const int32_t* rows,
                       const int32_t* map, double* const* dcols, double* const* bcols) {
  const int64_t a = A > 0 ? A : a_any, w = W > 0 ? W : w_any;
  int64_t i = 0;
  for (; i < a; ++i) {
    const int64_t t = map[rows[i] - 1];
    for (int64_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < w; ++k) s += P[k * ldp + i] * P[k * ldp + j];
      dcols[j][t] -= s;
    }
  }
  double pj[kThinUpdate];
  double* cols[kThinUpdate];
  for (int64_t j = 0; j < a; ++j) cols[j] = bcols[j];
  for (int64_t k = 0; k < w; ++k)
    for (int64_t j = 0; j < a; ++j) pj[k * a + j] = P[k * ldp + j];
  for (; i < n; ++i) {
    const int64_t t = map[rows[i] - 1];
    for (int64_t j = 0; j < a; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < w; ++k) s += P[k * ldp + i] * pj[k * a + j];
      cols[j][t] -= s;
    }
  }
}

void thin_update(const double* P, int64_t ldp, int64_t w, int64_t a, int64_t n, const int32_t* rows,
                 const int32_t* map, double* const* dcols, double* const* bcols) {
  static_assert(kThinUpdate == 4, "thin update cases");
  switch (a * 8 + w) {
    case 9:
      return thin_update_fixed<1, 1>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 10:
      return thin_update_fixed<1, 2>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 11:
      return thin_update_fixed<1, 3>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 12:
      return thin_update_fixed<1, 4>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 17:
      return thin_update_fixed<2, 1>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 18:
      return thin_update_fixed<2, 2>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 25:
      return thin_update_fixed<3, 1>(P, ldp, w, a, n, rows, map, dcols, bcols);
    case 33:
      return thin_update_fixed<4, 1>(P, ldp, w, a, n, rows, map, dcols, bcols);
    default:
      return thin_update_fixed<0, 0>(P, ldp, w, a, n, rows, map, dcols, bcols);
  }
}

// The list of the updates each target receives: for target t, the entries
// upd_ptr[t-1] .. upd_ptr[t]-1 give the updating supernode, the first of its
// rows (0-based among its rows below) that falls into t and how many of its
// rows fall into t's columns, in increasing order of the updating supernode.
struct UpdateLists {
  std::vector<int64_t> ptr;
  std::vector<int32_t> X, first, count;
};

UpdateLists build_update_lists(const Sx2Factor& s) {
  const auto* XB = s.XBSUB;
  const auto* BS = s.BSUB;
  const auto* s2s = s.sol2snode;
  UpdateLists u;
  u.ptr.assign(static_cast<size_t>(s.ns) + 1, 0);
  auto walk = [&](auto&& take) {
    for (int32_t X = 1; X <= s.ns; ++X) {
      const int64_t p0 = XB[X - 1] - 1, p1 = XB[X] - 1;
      int64_t j = p0;
      while (j < p1) {
        const int32_t t = s2s[static_cast<size_t>(BS[j] - 1)];
        int64_t e = j + 1;
        while (e < p1 && s2s[static_cast<size_t>(BS[e] - 1)] == t) ++e;
        take(t, X, j - p0, e - j);
        j = e;
      }
    }
  };
  walk([&](int32_t t, int32_t, int64_t, int64_t) { ++u.ptr[t]; });
  for (int32_t t = 1; t <= s.ns; ++t) u.ptr[t] += u.ptr[t - 1];
  const size_t total = static_cast<size_t>(u.ptr[s.ns]);
  u.X.resize(total);
  u.first.resize(total);
  u.count.resize(total);
  std::vector<int64_t> next(u.ptr.begin(), u.ptr.end() - 1);
  walk([&](int32_t t, int32_t X, int64_t first, int64_t cnt) {
    const size_t q = static_cast<size_t>(next[t - 1]++);
    u.X[q] = X;
    u.first[q] = static_cast<int32_t>(first);
    u.count[q] = static_cast<int32_t>(cnt);
  });
  return u;
}

// Target rows from the first to the last of an update's rows.
int64_t tr_span(const std::vector<int32_t>& tr, int64_t n) { return tr[static_cast<size_t>(n - 1)] - tr[0] + 1; }

struct Workspace {
  std::vector<int32_t> map;  // target row index (0-based) of each matrix row
  std::vector<int32_t> tr;   // target rows of the current update's rows
  std::vector<int32_t> at;   // places of an update's rows in a copy of its columns
  std::vector<double> sum;   // one column of a small update
  // Scatter buffer, each part written before it is read: its pages are
  // mapped only as far as the updates need them.
  std::vector<double, runtime::NoInitAllocator<double>> buf;
  std::vector<double> ref;  // reference diagonal
  std::vector<int32_t> replaced;
  std::vector<double> batch;                 // columns of updating supernodes that go together
  std::vector<int32_t> urows, umerge, upos;  // their rows: union, merge, place by target row
  std::vector<double> padded;                // an update spread over a run of target columns
  std::vector<int32_t> stamp;                // per supernode: the chain that listed it last
  // The team's allowance; every BLAS call runs on one thread (large ones are
  // shared out in pieces), the default team coming back when the workspace
  // goes, on every way out.
  runtime::TeamScope blas;

  explicit Workspace(int blas_allowance) : blas(blas_allowance) {}
};

// A block of the factor that takes the updates from below in place: the
// dense top's square copy, or a panel-packed supernode in its own storage.
// Element (i, j) of the block (0-based, i >= j) lies at col(j)[i]; the team
// shares ranges of `range` columns, and the columns of one range share the
// leading dimension ld of their first.
// Rows are placed by `rows` (matrix row r at rows[r - 1]) or, without it,
// at r - c0; the first `cols` of them are the block's columns.
struct BlockView {
  double* base = nullptr;
  int64_t c0 = 0;     // first matrix column (1-based)
  int64_t m = 0;      // rows
  int64_t range = 0;  // columns of a range
  int64_t K = 0;      // panels (0: leading dimension m)
  int64_t b = 0;      // panel size
  int64_t cols = 0;   // columns (0: m)
  const int32_t* rows = nullptr;
  // The joint panels over all the columns at once, each call cut into
  // pieces of fixed sizes shared by the team (else range by range).
  bool joints_whole = false;
  double* col(int64_t j) const {
    if (K == 0) return base + j * m;
    const int64_t p = j / b;
    return base + panel_offset(p * b, j, K, b) - p * b;
  }
  int64_t ld(int64_t j) const { return K == 0 ? m : (K - j / b) * b; }
  int64_t at(int32_t r) const { return rows != nullptr ? rows[r - 1] : r - c0; }
  int64_t width() const { return cols > 0 ? cols : m; }
};

// An update from below into such a block: supernode X of width w, whose
// rows from the first-th below its diagonal block on (n of them) lie in the
// block.
struct UpdateSource {
  int32_t X;
  int64_t w, first, n;
};

struct Kernel;
void block_updates(const Kernel& kr, const BlockView& v, std::vector<UpdateSource> sources, int team,
                   int64_t batch_words, bool by_span);

// Block rows taken at once by the subtraction of one-column panels: a
// range's columns over this many rows of a pedigree's root (256 x 512
// values, 1 MB) stay in a core's own cache while every panel writes them.
constexpr int64_t kSingleRows = 512;

// Updates ahead whose rows and values the plain loops ask for.
constexpr int64_t kLoopAhead = 8;

// Words of joint panels built at once (2 MB) by the updates into a wide
// block (a panel-packed supernode, a chain, the dense top), beside the one
// panel that passes the bound. Small batches keep reusing the same room:
// its pages are taken once and stay in the caches.
constexpr int64_t kPanelBatchWords = int64_t{1} << 18;

// A wide supernode without rows below builds larger batches: every batch
// sweeps all its panels once more, and the many one-column panels of a
// pedigree's root are each small.
constexpr int64_t kWideBatchWords = int64_t{1} << 21;

// The options' bound of joint panel words built at once, else the default
// (`wide`: for a wide supernode without rows below).
int64_t panel_batch_words(const SnllOptions& opt, bool wide = false) {
  if (opt.panel_batch_words > 0) return opt.panel_batch_words;
  return wide ? kWideBatchWords : kPanelBatchWords;
}

struct Kernel {
  const Sx2Factor& s;
  double* ELNZ;
  const UpdateLists& u;
  bool kachman;
  int32_t* iszero;
  double abs_tol, rel_tol;
  int32_t nb;
  int64_t buffer_words;
  int32_t out_of_memory_at = 0;
  bool thin_by_rows = true;
  int64_t dense_loops_up_to = -1;  // -1: the default
  bool dense_joint_in_place = true;
  bool packed_by_ranges = true;
  int64_t panel_batch_words = kPanelBatchWords;
  int64_t wide_batch_words = kWideBatchWords;
  bool one_column_panels_direct = true;
  int64_t panel_group_columns = 0;
  bool joins_by_cost = true;

  // Applies every update of target t and factors it. Returns the replaced
  // pivot count (Kachman) or the LAPACK info (plain).
  int32_t target(int32_t t, Workspace& ws) const {
    if (t == out_of_memory_at) throw std::bad_alloc();
    // Every call runs on one thread; the team of the workspace shares fixed
    // pieces of the large ones.
    const int team = ws.blas.allowance();
    ws.blas.for_work(0.0);
    const int64_t q_start = u.ptr[t - 1], q_stop = u.ptr[t];
    const auto* SN = s.snode;
    const auto* XB = s.XBSUB;
    const auto* BS = s.BSUB;
    const auto* EX = s.EXTLNZ;
    const int64_t f = SN[t - 1], w = SN[t] - f, r = XB[t] - XB[t - 1];
    const int64_t b = s.b;
    const bool packed = panel_packed(w, r, b);
    const int64_t K = packed ? ceil_div(w, b) : 0;
    double* D = ELNZ + (EX[t - 1] - 1);
    double* B = D + w * w;
    for (int64_t i = 0; i < w; ++i) ws.map[static_cast<size_t>(f - 1 + i)] = static_cast<int32_t>(i);
    for (int64_t m = 0; m < r; ++m)
      ws.map[static_cast<size_t>(BS[XB[t - 1] - 1 + m] - 1)] = static_cast<int32_t>(w + m);
    // Target column c's rows in the diagonal block (dcol) and below it (bcol),
    // each addressed by the target row; one array in a panel-packed target.
    auto column = [&](int64_t c, double*& dcol, double*& bcol) {
      if (packed) {
        const int64_t p = c / b;
        dcol = bcol = D + panel_offset(p * b, c, K, b) - p * b;
      } else {
        dcol = D + c * w;
        bcol = B + c * r - w;
      }
    };
    // Copies the pending columns of the updates q0 .. q1-1 side by side into
    // dst (leading dimension ld), each row at place(its target row), found
    // once for all the columns of its update.
    auto spread = [&](int64_t q0, int64_t q1, double* dst, int64_t ld, auto place) {
      int32_t* at = ws.at.data();
      for (int64_t qq = q0; qq < q1; ++qq) {
        const int32_t Y = u.X[qq];
        const int64_t wY = SN[Y] - SN[Y - 1], rY = XB[Y] - XB[Y - 1], nY = rY - u.first[qq];
        const int32_t* rows_y = BS + (XB[Y - 1] - 1 + u.first[qq]);
        const double* src = ELNZ + (EX[Y - 1] - 1) + wY * wY + u.first[qq];
        for (int64_t i = 0; i < nY; ++i)
          at[i] = static_cast<int32_t>(place(ws.map[static_cast<size_t>(rows_y[i] - 1)]));
        for (int64_t c = 0; c < wY; ++c, dst += ld, src += rY)
          for (int64_t i = 0; i < nY; ++i) dst[at[i]] = src[i];
      }
    };
    if (packed && packed_by_ranges && q_stop > q_start) {
      // A wide target without rows below takes its updates in place by
      // ranges of its panels, shared by the team.
      std::vector<UpdateSource> sources;
      sources.reserve(static_cast<size_t>(q_stop - q_start));
      for (int64_t q = q_start; q < q_stop; ++q) {
        const int32_t X = u.X[q];
        sources.push_back({X, SN[X] - SN[X - 1], u.first[q], XB[X] - XB[X - 1] - u.first[q]});
      }
      block_updates(*this, BlockView{D, f, w, b, K, b}, std::move(sources), team, wide_batch_words, true);
    }
    for (int64_t q = packed && packed_by_ranges ? q_stop : q_start; q < q_stop;) {
      const int32_t X = u.X[q];
      const int64_t rX = XB[X] - XB[X - 1], wX0 = SN[X] - SN[X - 1];
      const int64_t j0 = u.first[q];
      int64_t a = u.count[q], n = rX - j0;
      const int32_t* rows = BS + (XB[X - 1] - 1 + j0);
      if (a * wX0 <= kThinUpdate && thin_by_rows) {
        // A thin update: few target columns from few updating columns over
        // a long tail of rows. One pass over the rows finds each row's place
        // and subtracts its products there; every target entry takes one
        // subtraction of the same sum as by the column-by-column loops.
        const double* Px = ELNZ + (EX[X - 1] - 1) + wX0 * wX0 + j0;
        double* dcols[kThinUpdate];
        double* bcols[kThinUpdate];
        for (int64_t j = 0; j < a; ++j) column(ws.map[static_cast<size_t>(rows[j] - 1)], dcols[j], bcols[j]);
        thin_update(Px, rX, wX0, a, n, rows, ws.map.data(), dcols, bcols);
        ++q;
        continue;
      }
      if (n * n * wX0 <= kSmallUpdate || a * wX0 <= kThinUpdate) {
        // A small update costs less by plain loops than by calls.
        const double* Px = ELNZ + (EX[X - 1] - 1) + wX0 * wX0 + j0;
        for (int64_t i = 0; i < n; ++i) ws.tr[i] = ws.map[static_cast<size_t>(rows[i] - 1)];
        for (int64_t j = 0; j < a; ++j) {
          double* dcol = nullptr;
          double* bcol = nullptr;
          column(ws.tr[j], dcol, bcol);
          // Column by column of the updating supernode into a dense sum, then
          // one pass to the target's rows.
          double* sum = ws.sum.data();
          for (int64_t i = j; i < n; ++i) sum[i] = 0.0;
          for (int64_t k = 0; k < wX0; ++k) {
            const double* Pk = Px + k * rX;
            const double pj = Pk[j];
#pragma omp simd
            for (int64_t i = j; i < n; ++i) sum[i] += Pk[i] * pj;
          }
          const int32_t* trs = ws.tr.data();
          int64_t i = j;
          for (; i < a; ++i) dcol[trs[i]] -= sum[i];
          for (; i < n; ++i) bcol[trs[i]] -= sum[i];
        }
        ++q;
        continue;
      }
      // Consecutive updating supernodes go together while the union of their
      // pending rows stays nearly full: their columns side by side over the
      // union (zero where a supernode has no row) make one wider update, so
      // the target is written once for all of them. The updates of a chain
      // of small supernodes are nested, which makes the union no larger.
      int64_t q_end = q + 1, wX = wX0;
      double held = static_cast<double>(n * wX0);
      ws.urows.assign(rows, rows + n);
      while (q_end < q_stop && wX < kBatchColumns) {
        const int32_t Y = u.X[q_end];
        const int64_t wY = SN[Y] - SN[Y - 1], nY = XB[Y] - XB[Y - 1] - u.first[q_end];
        const int32_t* rows_y = BS + (XB[Y - 1] - 1 + u.first[q_end]);
        // Joining costs a merge of the rows and a copy of the columns; it
        // pays where it saves a call or many target rows.
        if (u.count[q_end] < kJoinTargetRows && nY * wY > kJoinCopy) break;
        ws.umerge.clear();
        std::set_union(ws.urows.begin(), ws.urows.end(), rows_y, rows_y + nY, std::back_inserter(ws.umerge));
        const double add = static_cast<double>(nY * wY);
        if (static_cast<double>(ws.umerge.size()) * static_cast<double>(wX + wY) > kBatchFill * (held + add)) break;
        ws.urows.swap(ws.umerge);
        held += add;
        wX += wY;
        ++q_end;
      }
      const double* P = ELNZ + (EX[X - 1] - 1) + wX0 * wX0 + j0;
      int64_t ldP = rX;
      if (q_end > q + 1) {
        n = static_cast<int64_t>(ws.urows.size());
        rows = ws.urows.data();
        a = std::upper_bound(rows, rows + n, static_cast<int32_t>(f + w - 1)) - rows;
        ws.batch.assign(static_cast<size_t>(n * wX), 0.0);
        for (int64_t i = 0; i < n; ++i)
          ws.upos[static_cast<size_t>(ws.map[static_cast<size_t>(rows[i] - 1)])] = static_cast<int32_t>(i);
        // Each row's place in the union, through its target row.
        spread(q, q_end, ws.batch.data(), n, [&](int32_t tr) { return ws.upos[static_cast<size_t>(tr)]; });
        P = ws.batch.data();
        ldP = n;
      }
      const int64_t q_first = q;
      q = q_end;
      for (int64_t i = 0; i < n; ++i) ws.tr[i] = ws.map[static_cast<size_t>(rows[i] - 1)];
      // A wide target without rows below takes an update whose rows are
      // nearly a run of its columns straight into its panels: the update's
      // columns are spread over the whole run, zero where it has no row.
      if (packed && tr_span(ws.tr, n) != n && static_cast<double>(tr_span(ws.tr, n)) <= kBatchFill * n) {
        const int64_t t0 = ws.tr[0], span = tr_span(ws.tr, n);
        ws.padded.assign(static_cast<size_t>(span * wX), 0.0);
        spread(q_first, q_end, ws.padded.data(), span, [&](int32_t tr) { return tr - t0; });
        P = ws.padded.data();
        ldP = span;
        n = a = span;
        for (int64_t i = 0; i < n; ++i) ws.tr[i] = static_cast<int32_t>(t0 + i);
      }
      const int32_t* tr = ws.tr.data();
      const bool cols_contiguous = tr[a - 1] - tr[0] == a - 1;
      int64_t buffered_from = 0;  // rows from here on go through the buffer; n: none
      if (cols_contiguous && !packed) {
        const int64_t c0 = tr[0];
        syrk_shared(team, a, wX, -1.0, P, ldP, 1.0, D + c0 * w + c0, w);
        buffered_from = n;
        if (n > a) {
          if (tr[n - 1] - tr[a] == n - a - 1) {
            gemm_shared(team, n - a, a, wX, -1.0, P + a, ldP, P, ldP, 1.0, B + c0 * r + (tr[a] - w), r);
          } else {
            buffered_from = a;
          }
        }
      } else if (cols_contiguous) {
        const int64_t c0 = tr[0];
        for (int64_t p = c0 / b; p * b < c0 + a; ++p) {
          const int64_t cs = std::max(c0, p * b), ce = std::min(c0 + a, (p + 1) * b);
          const int64_t ld = (K - p) * b;
          syrk_shared(team, ce - cs, wX, -1.0, P + (cs - c0), ldP, 1.0, D + panel_offset(cs, cs, K, b), ld);
          gemm_shared(team, c0 + a - ce, ce - cs, wX, -1.0, P + (ce - c0), ldP, P + (cs - c0), ldP, 1.0,
                      D + panel_offset(ce, cs, K, b), ld);
        }
        buffered_from = n;
      }
      if (buffered_from < n) {
        // The rows from buffered_from on fall into runs of consecutive target
        // rows (split where the target's columns end): where the runs are
        // long, each column of the buffer is subtracted run by run.
        int32_t* run = ws.at.data();  // first row of each run, then n
        int64_t runs = 0;
        for (int64_t i = buffered_from; i < n; ++i)
          if (i == buffered_from || i == a || tr[i] != tr[i - 1] + 1) run[runs++] = static_cast<int32_t>(i);
        run[runs] = static_cast<int32_t>(n);
        const bool by_runs = (n - buffered_from) >= kScatterRun * runs;
        int64_t k = 0;  // the run of the first row subtracted
        const int64_t cb = std::max<int64_t>(1, std::min<int64_t>(a, buffer_words / n));
        for (int64_t jb = 0; jb < a; jb += cb) {
          const int64_t cw = std::min(cb, a - jb);
          const int64_t i0 = std::max(jb, buffered_from);
          const int64_t m = n - i0;
          double* W = ws.buf.data();
          if (i0 == jb) {
            syrk_shared(team, cw, wX, 1.0, P + jb, ldP, 0.0, W, m);
            gemm_shared(team, m - cw, cw, wX, 1.0, P + jb + cw, ldP, P + jb, ldP, 0.0, W + cw, m);
          } else {
            gemm_shared(team, m, cw, wX, 1.0, P + i0, ldP, P + jb, ldP, 0.0, W, m);
          }
          // Rows before a lie in the target's columns, the rest below them:
          // each part is one column of the target addressed by its row index.
          for (int64_t jj = 0; jj < cw; ++jj) {
            const int64_t c = tr[jb + jj];
            const double* Wc = W + (jj * m - i0);
            const int64_t from = std::max(i0, jb + jj);
            double* dcol = nullptr;
            double* bcol = nullptr;
            column(c, dcol, bcol);
            if (by_runs) {
              while (run[k + 1] <= from) ++k;
              for (int64_t e = k; e < runs; ++e) {
                const int64_t lo = std::max<int64_t>(run[e], from), len = run[e + 1] - lo;
                double* dst = (lo < a ? dcol : bcol) + tr[lo];
                const double* src = Wc + lo;
#pragma omp simd
                for (int64_t i = 0; i < len; ++i) dst[i] -= src[i];
              }
            } else {
              int64_t i = from;
              for (; i < a; ++i) dcol[tr[i]] -= Wc[i];
              for (; i < n; ++i) bcol[tr[i]] -= Wc[i];
            }
          }
        }
      }
    }
    // The diagonal block and the rows below.
    ws.replaced.clear();
    int32_t result = 0;
    if (kachman) {
      for (int64_t i = 0; i < w; ++i) ws.ref[static_cast<size_t>(i)] = D[diag_position(i, w, r, b)];
      int32_t* flags = iszero + (f - 1);
      if (packed) {
        result = kachman_panels(w, D, b, K, abs_tol, rel_tol, ws.ref.data(), flags, team, panel_group_columns);
      } else {
        result = diag_block(static_cast<int32_t>(w), D, w, abs_tol, rel_tol, ws.ref.data(), flags, nb, &ws.replaced,
                            team);
      }
    } else {
      result = packed ? potrf_panels(w, D, b, K, team, panel_group_columns) : potrf_shared(team, w, D, w);
      if (result != 0) return result;
    }
    if (!packed && r > 0) {
      trsm_shared(team, r, w, D, w, B, r);
      for (int32_t c : ws.replaced) std::memset(B + c * r, 0, static_cast<size_t>(r) * sizeof(double));
    }
    return result;
  }
};

// The top of the supernodal tree, where the supernodes are narrow but their
// rows fill most of the trailing block, is factored as one dense block: the
// supernodes from t0 on hold columns c0 .. n, every row of theirs lies in
// that range, and the block takes their values after the updates of the
// supernodes below t0. Groups of consecutive supernodes then go by level-3
// calls as wide as the group; inside a group each supernode's diagonal block
// is updated from the group's earlier columns and factored on its own, so a
// pivot is tested against its diagonal after the updates of every earlier
// column, as supernode by supernode. Entries outside the supernodes' rows
// take only products with a zero factor and stay zero; they are not copied
// back.
struct DenseTop {
  int32_t t0 = 0;  // first supernode of the block (0: none)
  int64_t c0 = 0;  // its first column (1-based)
  int64_t m = 0;   // order of the block
};

// A supernode of width w goes about 1 + kDenseTopNarrow / w times slower
// per multiply-add than the dense block.
constexpr double kDenseTopNarrow = 3.0;
// Smallest block worth the copies, and the width of a group (wider
// supernodes are cut into slices of this width).
constexpr int64_t kDenseTopLeast = 512;
constexpr int64_t kDenseGroup = 256;
// Columns and rows of a tile of the trailing update (each tile is one call,
// which packs its operands once).
constexpr int64_t kDenseTileCols = 512;
constexpr int64_t kDenseTileRows = 1024;
// Updates from below the top of at most this many multiplications (rows
// squared times columns) go by plain loops; the others join into panels of
// at most kDenseJoint columns.
constexpr int64_t kDenseDirect = 4096;
constexpr int64_t kDenseJoint = 512;
// Updates passed over in a row before a joint panel is closed; one that
// comes after one passed over joins only when it has nearly the panel's
// rows: at most 1/kLookNew of the joined rows new or missing from it.
constexpr size_t kJoinLook = 16;
constexpr int64_t kLookNew = 16;
bool nearly_same(int64_t rows, int64_t joined, int64_t n) {
  return (joined - rows) * kLookNew <= joined && (joined - n) * kLookNew <= joined;
}
// What a joint panel costs, in multiply-adds of its calls: besides its
// h(h+1)/2 entries times its columns, each entry of a panel through the
// buffer is subtracted at a scattered place of the block (on one thread
// over a pedigree's root about 0.47 ns against 0.036 ns a multiply-add),
// and each entry of a panel in place is read and written once by its calls.
// A block that does not fit the caches streams every entry of a panel in
// place from memory: a call of fewer columns than kStreamWidth waits on
// that (one-column panels in place over a 16,000-row root took about
// 0.6 ns an entry), so its columns cost as many.
constexpr double kScatterCost = 16.0;
constexpr double kInPlaceCost = 4.0;
constexpr int64_t kStreamWidth = 16;
// Updates of at most this many columns join by the costs. A wider one
// apart would share its scatter with its peers in a panel by their fill,
// which its cost alone does not see (the wide updates of a dense block of
// animals into the dense top lost 6 % in place by their costs).
constexpr int64_t kCostJoinWidth = 4;
double panel_cost(int64_t h, int64_t W, bool in_place) {
  return 0.5 * static_cast<double>(h) * static_cast<double>(h + 1) *
         (in_place ? static_cast<double>(std::max(W, kStreamWidth)) + kInPlaceCost
                   : static_cast<double>(W) + kScatterCost);
}
// The most rows of a panel through the buffer of W columns within a cost.
int64_t rows_within(double cost, int64_t W) {
  const double per = static_cast<double>(W) + kScatterCost;
  return static_cast<int64_t>((std::sqrt(1.0 + 8.0 * cost / per) - 1.0) / 2.0);
}
// Largest block (2 GB).
constexpr double kDenseTopMostWords = static_cast<double>(int64_t{1} << 28);

DenseTop choose_dense_top(const Sx2Factor& s) {
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  DenseTop top;
  // Multiply-adds of the supernodes from t on (each column: its rows
  // squared), weighted by how much slower narrow supernodes go, against
  // those of the dense block; the block goes where it saves the most.
  double work = 0.0, best = 0.0;
  for (int32_t t = s.ns; t >= 1; --t) {
    const double w = static_cast<double>(SN[t] - SN[t - 1]), r = static_cast<double>(XB[t] - XB[t - 1]);
    work += (w * r * r + r * w * (w + 1.0) + w * (w + 1.0) * (2.0 * w + 1.0) / 6.0) * (1.0 + kDenseTopNarrow / w);
    const double m = static_cast<double>(s.n) - static_cast<double>(SN[t - 1]) + 1.0;
    if (m * m > kDenseTopMostWords) break;
    const double dense = m * (m + 1.0) * (2.0 * m + 1.0) / 6.0;
    if (t < s.ns && m >= static_cast<double>(kDenseTopLeast) && work - dense > best) {
      best = work - dense;
      top.t0 = t;
      top.c0 = SN[t - 1];
      top.m = static_cast<int64_t>(m);
    }
  }
  return top;
}

// Copies the block's supernodes between the factor storage and M (leading
// dimension m): to M when `in`, back otherwise (supernodes t0 .. t_end-1).
void dense_top_copy(const Kernel& kr, const DenseTop& top, double* M, bool in, int32_t t_end, int team) {
  const Sx2Factor& s = kr.s;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const auto* BS = s.BSUB;
  const auto* EX = s.EXTLNZ;
  const auto* s2s = s.sol2snode;
  const int64_t m = top.m, b = s.b;
  // Column by column of the block, shared by the team.
  const int64_t columns = SN[t_end - 1] - top.c0;
#pragma omp parallel for num_threads(team) schedule(dynamic, 16)
  for (int64_t j = 0; j < columns; ++j) {
    const int32_t t = s2s[static_cast<size_t>(top.c0 - 1 + j)];
    const int64_t f = SN[t - 1], w = SN[t] - f, r = XB[t] - XB[t - 1], c = top.c0 + j - f;
    const bool packed = panel_packed(w, r, b);
    const int64_t K = packed ? ceil_div(w, b) : 0;
    double* D = kr.ELNZ + (EX[t - 1] - 1);
    const int32_t* rows = BS + (XB[t - 1] - 1);
    double* col = M + j * m;
    double* dcol = packed ? D + panel_offset((c / b) * b, c, K, b) - (c / b) * b : D + c * w;
    double* bcol = D + w * w + c * r;
    if (in) {
      // The rows below the diagonal block ascend: the gaps between them
      // are cleared as they are met.
      std::copy(dcol + c, dcol + w, col + j);
      int64_t at = j + (w - c);
      for (int64_t i = 0; i < r; ++i) {
        const int64_t row = rows[i] - top.c0;
        std::fill(col + at, col + row, 0.0);
        col[row] = bcol[i];
        at = row + 1;
      }
      std::fill(col + at, col + m, 0.0);
    } else {
      std::copy(col + j, col + j + (w - c), dcol + c);
      for (int64_t i = 0; i < r; ++i) bcol[i] = col[rows[i] - top.c0];
    }
  }
}

// Factors the block in M (already copied in). Returns the replaced pivot
// count (Kachman) or the LAPACK info of the failing supernode (plain; then
// *failed is that supernode and the block is finished up to it).
int32_t dense_top_factor(const Kernel& kr, const DenseTop& top, double* M, runtime::TeamScope& blas,
                         int32_t* failed) {
  const Sx2Factor& s = kr.s;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const int64_t m = top.m;
  int32_t count = 0;
  // Groups of columns: consecutive narrow supernodes until the group is
  // wide enough, or slices of one wide supernode, which starts a group.
  struct Piece {
    int32_t t;
    int64_t c0, c1;  // columns of the block (0-based)
  };
  std::vector<Piece> pieces;
  std::vector<size_t> group_end;
  {
    int64_t open = -1;  // first column of the open group (-1: none)
    for (int32_t t = top.t0; t <= s.ns; ++t) {
      const int64_t f = SN[t - 1] - top.c0, e = SN[t] - top.c0;
      for (int64_t c = f; c < e; c += kDenseGroup) {
        const int64_t c1 = std::min(e, c + kDenseGroup);
        if (open >= 0 && c1 - open > 2 * kDenseGroup) {
          group_end.push_back(pieces.size());
          open = -1;
        }
        if (open < 0) open = c;
        pieces.push_back({t, c, c1});
        if (c1 - open >= kDenseGroup) {
          group_end.push_back(pieces.size());
          open = -1;
        }
      }
    }
    if (open >= 0) group_end.push_back(pieces.size());
  }
  std::vector<int32_t> replaced, group_replaced;
  std::vector<double> ref;
  std::vector<std::pair<int64_t, int64_t>> tiles;  // first column and first row
  // Every call runs on one thread; the team shares fixed pieces of the large
  // steps, so the block's bits do not depend on the team.
  const int team = blas.allowance();
  blas.for_work(0.0);
  // Rows from `from` on in the group's columns g0 .. g1-1: solved with their
  // triangle, replaced columns zero.
  auto below = [&](int64_t g0, int64_t g1, int64_t from) {
    const int64_t q = m - from;
    if (q < 1 || g1 <= g0) return;
    const int64_t pieces_below = ceil_div(q, kDenseGroup);
#pragma omp parallel for num_threads(call_flops(q, g1 - g0, g1 - g0) >= kSharedFlops ? team : 1) \
    schedule(dynamic, 1)
    for (int64_t pb = 0; pb < pieces_below; ++pb) {
      const int64_t r0 = from + pb * kDenseGroup, rows = std::min(kDenseGroup, m - r0);
      trsm_rltn(rows, g1 - g0, M + g0 + g0 * m, m, M + r0 + g0 * m, m);
      for (int32_t c : group_replaced) std::memset(M + r0 + c * m, 0, static_cast<size_t>(rows) * sizeof(double));
    }
  };
  size_t p0 = 0;
  for (size_t ge : group_end) {
    const int64_t g0 = pieces[p0].c0, g1 = pieces[ge - 1].c1;
    group_replaced.clear();
    for (size_t pi = p0; pi < ge; ++pi) {
      const Piece& pc = pieces[pi];
      const int32_t t = pc.t;
      const int64_t f = SN[t - 1] - top.c0, c0 = pc.c0, c1 = pc.c1, w = c1 - c0, k = c0 - g0;
      double* Dt = M + c0 + c0 * m;
      if (k > 0) {
        syrk_ln(w, k, -1.0, M + c0 + g0 * m, m, 1.0, Dt, m);
        gemm_nt(g1 - c1, w, k, -1.0, M + c1 + g0 * m, m, M + c0 + g0 * m, m, 1.0, M + c1 + c0 * m, m);
      }
      replaced.clear();
      if (kr.kachman) {
        // The reference diagonal of the whole supernode, taken when its
        // first columns start: every earlier column has reached them then.
        // Its later slices have the trailing updates of the earlier groups;
        // those of the group's columns before it follow below.
        const int64_t wt = SN[t] - SN[t - 1];
        if (c0 == f) {
          ref.resize(static_cast<size_t>(wt));
          for (int64_t i = 0; i < wt; ++i) ref[static_cast<size_t>(i)] = M[(f + i) * (m + 1)];
        }
        count += diag_block(static_cast<int32_t>(w), Dt, m, kr.abs_tol, kr.rel_tol, ref.data() + (c0 - f),
                            kr.iszero + (top.c0 - 1 + c0), kr.nb, &replaced);
      } else {
        int32_t info = potrf_l(w, Dt, m);
        if (info != 0) {
          // Counted as the stored layout counts it: within the supernode's
          // block, or within the failing panel of a panel-packed one.
          info += static_cast<int32_t>(c0 - f);
          if (panel_packed(SN[t] - SN[t - 1], XB[t] - XB[t - 1], s.b))
            info = static_cast<int32_t>((info - 1) % s.b + 1);
          below(g0, c0, g1);
          *failed = t;
          return info;
        }
      }
      if (g1 > c1) trsm_rltn(g1 - c1, w, Dt, m, Dt + w, m);
      for (int32_t c : replaced) {
        std::memset(Dt + w + c * m, 0, static_cast<size_t>(g1 - c1) * sizeof(double));
        group_replaced.push_back(static_cast<int32_t>(c0 + c));
      }
    }
    below(g0, g1, g1);
    // A wide supernode whose first slice ends the group after other
    // columns: its later slices' reference diagonal takes those columns'
    // updates, now that their rows below the group are final.
    if (kr.kachman) {
      const int32_t t = pieces[ge - 1].t;
      const int64_t f = SN[t - 1] - top.c0, e = SN[t] - top.c0;
      if (pieces[ge - 1].c0 == f && f > g0 && e > g1) {
        double* rest = ref.data() + (g1 - f);
        for (int64_t k = g0; k < f; ++k) {
          const double* Lk = M + k * m;
          for (int64_t j = g1; j < e; ++j) rest[j - g1] -= Lk[j] * Lk[j];
        }
      }
    }
    // The trailing block by tiles: column pieces, each cut into runs of
    // rows; a piece's first run holds its triangle.
    const int64_t q = m - g1, kk = g1 - g0;
    const int64_t pieces_right = ceil_div(q, kDenseTileCols);
    tiles.clear();
    for (int64_t pr = 0; pr < pieces_right; ++pr) {
      const int64_t h0 = g1 + pr * kDenseTileCols;
      for (int64_t r0 = h0; r0 < m; r0 += kDenseTileRows) tiles.push_back({h0, r0});
    }
#pragma omp parallel for num_threads(call_flops(q, q, kk) / 2.0 >= kSharedFlops ? team : 1) schedule(dynamic, 1)
    for (size_t ti = 0; ti < tiles.size(); ++ti) {
      const int64_t h0 = tiles[ti].first, r0 = tiles[ti].second;
      const int64_t h1 = std::min(m, h0 + kDenseTileCols), r1 = std::min(m, r0 + kDenseTileRows);
      int64_t from = r0;
      if (r0 == h0) {
        syrk_ln(h1 - h0, kk, -1.0, M + h0 + g0 * m, m, 1.0, M + h0 + h0 * m, m);
        from = h1;
      }
      gemm_nt(r1 - from, h1 - h0, kk, -1.0, M + from + g0 * m, m, M + h0 + g0 * m, m, 1.0, M + from + h0 * m, m);
    }
    p0 = ge;
  }
  return count;
}

// Whether the union of the ascending rows x(1..m) and y(1..n) holds at
// most cap rows, counted by a walk without branches on the rows.
bool union_fits(const int32_t* x, int64_t m, const int32_t* y, int64_t n, int64_t cap) {
  int64_t i = 0, j = 0, count = 0;
  while (i < m && j < n) {
    if (count >= cap) return false;
    const int32_t a = x[i], b = y[j];
    i += a <= b ? 1 : 0;
    j += b <= a ? 1 : 0;
    ++count;
  }
  return count + (m - i) + (n - j) <= cap;
}

// The sorted union of the ascending rows x(1..m) and y(1..n) into `out`,
// unless it would hold more than cap rows (then false, `out` unfinished).
// Most unions tried pass the bound, so they are counted before the merge.
bool union_within(const int32_t* x, int64_t m, const int32_t* y, int64_t n, int64_t cap,
                  std::vector<int32_t>& out) {
  if (!union_fits(x, m, y, n, cap)) return false;
  out.clear();
  std::set_union(x, x + m, y, y + n, std::back_inserter(out));
  return true;
}

// The updates from below into a block, straight into its columns: an
// updating supernode X whose rows in the block are R subtracts P P' over
// R x R, P being its columns on R. Small ones go by plain loops. The others
// are gathered, largest row sets first, into joint panels over the union of
// their rows while that union stays nearly full or the joint panel costs
// less than the panel and the update apart (zero where a supernode has no
// row), so the updates of the many narrow supernodes that reach most of
// the block become a few wide products; a panel passes over a few updates
// that do not fit it to take later ones with nearly its rows. A panel whose
// rows nearly fill a run of the block, or that costs less over the run
// than through the buffer, is spread over the run and applied in place;
// others go through a buffer subtracted by rows. By the costs a tall
// one-column update whose rows are spread over the block joins a wide
// panel in place over all of it: its share of the products costs less
// than subtracting its entries one by one. The team shares
// fixed ranges of the block's columns: each range takes the loops and then
// the joint panels in the same order, each panel by one-thread calls over
// the range's columns, one-column panels through the buffer by plain loops
// over runs of rows (or, for a block marked joints_whole, every panel
// after all the loops, over all the columns by calls cut into fixed
// pieces), so the bits do not depend on the team. The panels are built in
// batches of about batch_words, all of a batch before any of it is applied.
void block_updates(const Kernel& kr, const BlockView& v, std::vector<UpdateSource> sources, int team,
                   int64_t batch_words, bool by_span) {
  const Sx2Factor& s = kr.s;
  const auto* XB = s.XBSUB;
  const auto* BS = s.BSUB;
  const auto* EX = s.EXTLNZ;
  const int64_t cols = v.width();
  // Only the dense top joins by the union of rows alone (by_span false).
  const double fill = v.K > 0 || !by_span ? kSpanFill : kBatchFill;
  const int64_t loops_up_to = kr.dense_loops_up_to >= 0 ? kr.dense_loops_up_to : kDenseDirect;
  std::vector<UpdateSource> small, large;
  auto columns_of = [&](const UpdateSource& x) { return kr.ELNZ + (EX[x.X - 1] - 1) + x.w * x.w + x.first; };
  auto rows_of = [&](const UpdateSource& x) { return BS + (XB[x.X - 1] - 1 + x.first); };
  // A chain's block is small and stays in the caches, where scattered
  // subtractions cost far less: the chains keep the fill bound alone.
  const bool by_cost = kr.joins_by_cost && (v.K > 0 || !by_span);
  // Whether a panel of n rows over a run of `span` block rows and W columns
  // goes in place, and what it costs.
  auto in_place_fits = [&](int64_t n, int64_t span, int64_t W) {
    if (!kr.dense_joint_in_place) return false;
    if (static_cast<double>(span) <= fill * static_cast<double>(n)) return true;
    return by_cost && panel_cost(span, W, true) <= panel_cost(n, W, false);
  };
  auto joint_cost = [&](int64_t n, int64_t span, int64_t W) {
    return in_place_fits(n, span, W) ? panel_cost(span, W, true) : panel_cost(n, W, false);
  };
  // An update apart; with `peers` that would join its panel by the fill,
  // its share of that panel's subtraction.
  auto alone_cost = [&](const UpdateSource& x, int64_t peers = 0) {
    const int32_t* r = rows_of(x);
    const double shared = 0.5 * static_cast<double>(x.n) * static_cast<double>(x.n + 1) *
                          (static_cast<double>(x.w) + kScatterCost / static_cast<double>(1 + peers));
    return std::min(joint_cost(x.n, v.at(r[x.n - 1]) - v.at(r[0]) + 1, x.w), shared);
  };
  double small_work = 0.0;
  for (const UpdateSource& x : sources) {
    if (x.n == 0) continue;
    if (x.n * x.n * x.w > loops_up_to) {
      large.push_back(x);
    } else {
      small.push_back(x);
      small_work += static_cast<double>(x.n * x.n * x.w);
    }
  }
  decltype(sources)().swap(sources);
  // The joint panels.
  struct Joint {
    int64_t W = 0, n = 0, u0 = 0, h = 0;  // columns, rows, first block row, panel rows
    bool in_place = false;
    size_t q0 = 0, q1 = 0;  // its updates: picked[q0 .. q1-1]
    // Rows of the union (none when joined by their run): matrix rows while
    // the panel is built, then their block rows.
    std::vector<int32_t> U;
    int64_t at = 0;  // its h x W values from this word of the batch's room
  };
  std::vector<Joint> joints;
  // The panels of every batch share one room, kept from batch to batch so
  // that its pages are taken once.
  std::vector<double, runtime::NoInitAllocator<double>> room;
  std::stable_sort(large.begin(), large.end(),
                   [](const UpdateSource& a, const UpdateSource& b) { return a.n > b.n; });
  const int64_t ranges = ceil_div(cols, v.range);
  // The loops' supernodes of each range (those with a row among its
  // columns), in the order of `small`, each with its first row there: a
  // supernode whose few rows lie far apart is visited only in the ranges
  // its entries fall into.
  std::vector<int64_t> reach_start(static_cast<size_t>(ranges) + 1, 0);
  std::vector<int32_t> reach, reach_row;
  {
    // Calls at(q, j, range) for the first row j of supernode q in each range
    // of the block's columns its rows meet (block positions ascend along
    // the rows).
    auto each_range = [&](auto&& at) {
      for (size_t q = 0; q < small.size(); ++q) {
        const int32_t* rows = rows_of(small[q]);
        int64_t last = -1;
        for (int64_t j = 0; j < small[q].n; ++j) {
          const int64_t c = v.at(rows[j]);
          if (c >= cols) break;
          if (c / v.range == last) continue;
          last = c / v.range;
          at(q, j, static_cast<size_t>(last));
        }
      }
    };
    each_range([&](size_t, int64_t, size_t rg) { ++reach_start[rg + 1]; });
    for (size_t rg = 0; rg < static_cast<size_t>(ranges); ++rg) reach_start[rg + 1] += reach_start[rg];
    reach.resize(static_cast<size_t>(reach_start.back()));
    reach_row.resize(reach.size());
    std::vector<int64_t> next(reach_start.begin(), reach_start.end() - 1);
    each_range([&](size_t q, int64_t j, size_t rg) {
      const auto e = static_cast<size_t>(next[rg]++);
      reach[e] = static_cast<int32_t>(q);
      reach_row[e] = static_cast<int32_t>(j);
    });
  }
  // The loops' updates by their rows and values.
  struct Loop {
    const int32_t* rows;
    const double* P;
    int64_t ld, n, w;
  };
  std::vector<Loop> lp;
  lp.reserve(small.size());
  for (const UpdateSource& x : small) lp.push_back({rows_of(x), columns_of(x), XB[x.X] - XB[x.X - 1], x.n, x.w});
  std::vector<int32_t> merged;
  std::vector<std::vector<double>> bufs;
  bool with_loops = true;
  // A joint panel takes the first update not yet taken and then those
  // after it that keep it nearly full, passing over up to kJoinLook that do
  // not: the updates of two branches of the tree that reach the block with
  // about as many rows come interleaved in the order by rows. `picked`
  // lists each batch's updates panel by panel; `after` leads past the taken
  // ones.
  std::vector<size_t> picked;
  std::vector<size_t> after(large.size() + 1);
  std::vector<int64_t> peer_count(large.size(), -1);
  for (size_t i = 0; i <= large.size(); ++i) after[i] = i;
  auto untaken = [&](size_t i) {
    size_t root = i;
    while (after[root] != root) root = after[root];
    while (after[i] != root) i = std::exchange(after[i], root);
    return root;
  };
  auto take = [&](size_t i) {
    picked.push_back(i);
    after[i] = i + 1;
  };
  // How many of the next kJoinLook updates not taken would join update j
  // by the fill: a panel of j and its peers shares one subtraction of its
  // entries (the updates of a dense block of animals come in large families
  // with nearly the same rows, whose panels in place over the whole dense
  // top by the costs of each apart lost 6 %). Counted once for each update
  // (at its first weighing), however many panels weigh it after: with
  // 20,000-row updates a count takes up to 16 walks over such rows.
  auto peers = [&](size_t j) {
    if (peer_count[j] >= 0) return peer_count[j];
    const UpdateSource& y = large[j];
    const int32_t* ry = rows_of(y);
    int64_t count = 0;
    size_t k = untaken(j + 1);
    for (size_t seen = 0; k < large.size() && seen < kJoinLook; k = untaken(k + 1), ++seen) {
      const UpdateSource& z = large[k];
      const auto cap =
          static_cast<int64_t>(fill * static_cast<double>(y.n * y.w + z.n * z.w) / static_cast<double>(y.w + z.w));
      if (union_fits(ry, y.n, rows_of(z), z.n, cap)) ++count;
    }
    peer_count[j] = count;
    return count;
  };
  for (size_t q = untaken(0); with_loops || q < large.size(); q = untaken(q)) {
    joints.clear();
    picked.clear();
    double work = with_loops ? small_work : 0.0;
    int64_t words = 0;
    while (q < large.size() && (joints.empty() || words < batch_words)) {
      Joint& J = joints.emplace_back();
      J.q0 = picked.size();
      take(q);
      J.W = large[q].w;
      double held = static_cast<double>(large[q].n * large[q].w);
      const int32_t* r = rows_of(large[q]);
      int64_t lo = v.at(r[0]), hi = v.at(r[large[q].n - 1]);
      if (by_span && in_place_fits(large[q].n, hi - lo + 1, large[q].w)) {
        // Joined while the run of block rows from the first row to the last
        // stays nearly full: no merge of the rows.
        for (size_t j = untaken(q), misses = 0; j < large.size() && misses < kJoinLook; j = untaken(j + 1)) {
          const UpdateSource& y = large[j];
          const int32_t* ry = rows_of(y);
          const int64_t lo1 = std::min(lo, v.at(ry[0])), hi1 = std::max(hi, v.at(ry[y.n - 1]));
          const double add = static_cast<double>(y.n * y.w);
          const bool fits =
              static_cast<double>(hi1 - lo1 + 1) * static_cast<double>(J.W + y.w) <= fill * (held + add) ||
              // (its peers counted only when it joins without them)
              (by_cost && y.w <= kCostJoinWidth &&
               panel_cost(hi1 - lo1 + 1, J.W + y.w, true) <= panel_cost(hi - lo + 1, J.W, true) + alone_cost(y) &&
               panel_cost(hi1 - lo1 + 1, J.W + y.w, true) <=
                   panel_cost(hi - lo + 1, J.W, true) + alone_cost(y, peers(j)));
          if (J.W + y.w > kDenseJoint || !fits || (misses > 0 && !nearly_same(hi - lo + 1, hi1 - lo1 + 1, y.n))) {
            ++misses;
            continue;
          }
          take(j);
          misses = 0;
          lo = lo1;
          hi = hi1;
          held += add;
          J.W += y.w;
        }
        J.in_place = true;
        J.u0 = lo;
        J.n = J.h = hi - lo + 1;
      } else {
        J.U.assign(r, r + large[q].n);
        for (size_t j = untaken(q), misses = 0; j < large.size() && misses < kJoinLook; j = untaken(j + 1)) {
          const UpdateSource& y = large[j];
          const int32_t* ry = rows_of(y);
          const double add = static_cast<double>(y.n * y.w), most = fill * (held + add);
          // The union holds U and the rows of y outside U's first and last
          // row; past the bound, the merge stops at once.
          const auto by_fill = static_cast<int64_t>(most / static_cast<double>(J.W + y.w));
          int64_t cap = by_fill, span1 = 0;
          double now = 0.0;
          if (by_cost && y.w <= kCostJoinWidth) {
            // The union lies in the run of both row sets: in place over it
            // the joint panel may hold any rows there.
            const int64_t u_lo = v.at(J.U.front()), u_hi = v.at(J.U.back());
            span1 = std::max(u_hi, v.at(ry[y.n - 1])) - std::min(u_lo, v.at(ry[0])) + 1;
            now = joint_cost(static_cast<int64_t>(J.U.size()), u_hi - u_lo + 1, J.W);
            const double budget = now + alone_cost(y);
            cap = std::max(cap, kr.dense_joint_in_place && panel_cost(span1, J.W + y.w, true) <= budget
                                    ? span1
                                    : rows_within(budget, J.W + y.w));
          }
          // A union past the fill bound (possible only by the costs) joins
          // with y's peers counted.
          auto cost_join_holds = [&](size_t j) {
            return joint_cost(static_cast<int64_t>(merged.size()), span1, J.W + y.w) <=
                   now + alone_cost(y, peers(j));
          };
          const int64_t outside = (std::lower_bound(ry, ry + y.n, J.U.front()) - ry) +
                                  (ry + y.n - std::upper_bound(ry, ry + y.n, J.U.back()));
          if (J.W + y.w > kDenseJoint || static_cast<int64_t>(J.U.size()) + outside > cap || y.n > cap ||
              !union_within(J.U.data(), static_cast<int64_t>(J.U.size()), ry, y.n, cap, merged) ||
              (static_cast<int64_t>(merged.size()) > by_fill && !cost_join_holds(j)) ||
              (misses > 0 &&
               !nearly_same(static_cast<int64_t>(J.U.size()), static_cast<int64_t>(merged.size()), y.n))) {
            ++misses;
            continue;
          }
          take(j);
          misses = 0;
          J.U.swap(merged);
          held += add;
          J.W += y.w;
        }
        J.n = static_cast<int64_t>(J.U.size());
        J.u0 = v.at(J.U.front());
        const int64_t span = v.at(J.U.back()) - J.u0 + 1;
        J.in_place = in_place_fits(J.n, span, J.W);
        J.h = J.in_place ? span : J.n;
      }
      J.q1 = picked.size();
      J.at = words;  // cleared below
      words += J.h * J.W;
      work += static_cast<double>(J.h) * static_cast<double>(J.h) * static_cast<double>(J.W);
      q = untaken(q);
    }
    const int threads = work >= kSharedFlops ? team : 1;
    if (room.size() < static_cast<size_t>(words)) {
      decltype(room)().swap(room);
      room.resize(static_cast<size_t>(words));
      if (threads == 1) runtime::populate_pages(room.data(), room.size() * sizeof(double));
    }
    // The panels' values, each panel by one thread.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (size_t jn = 0; jn < joints.size(); ++jn) {
      Joint& J = joints[jn];
      double* dst = room.data() + J.at;
      std::fill(dst, dst + J.h * J.W, 0.0);
      for (size_t qq = J.q0; qq < J.q1; ++qq) {
        const UpdateSource& y = large[picked[qq]];
        const double* src = columns_of(y);
        const int64_t ld = XB[y.X] - XB[y.X - 1];
        const int32_t* ry = rows_of(y);
        for (int64_t c = 0; c < y.w; ++c, dst += J.h) {
          if (J.in_place) {
            for (int64_t i = 0; i < y.n; ++i) dst[v.at(ry[i]) - J.u0] = src[c * ld + i];
            continue;
          }
          // Both row lists ascend: each row's place in the union by one walk.
          int64_t at = 0;
          for (int64_t i = 0; i < y.n; ++i) {
            while (J.U[static_cast<size_t>(at)] != ry[i]) ++at;
            dst[at] = src[c * ld + i];
          }
        }
      }
      for (int32_t& r : J.U) r = static_cast<int32_t>(v.at(r));
    }
    // Buffers of the panels that go by rows: a range's columns of one panel
    // (every column of the block when the panels go over all of them).
    int64_t most_rows = 0;
    for (const Joint& J : joints)
      if (!J.in_place) most_rows = std::max(most_rows, J.n);
    if (bufs.size() < static_cast<size_t>(threads)) bufs.resize(static_cast<size_t>(threads));
    const int64_t buf_cols = std::min(most_rows, v.joints_whole ? cols : v.range);
    for (auto& b : bufs) b.resize(std::max(b.size(), static_cast<size_t>(most_rows * buf_cols)));
    const bool loops = with_loops;
    with_loops = false;
    // Panel J over the block's columns a .. b-1: by one-thread calls, or
    // (call_team > 0) by calls cut into pieces of fixed sizes shared by that
    // team.
    auto apply = [&](const Joint& J, int64_t a, int64_t b, double* W, int call_team) {
      auto syrk = [&](int64_t n, int64_t k, double alpha, const double* x, int64_t ldx, double beta, double* c,
                      int64_t ldc) {
        if (call_team > 0) syrk_shared(call_team, n, k, alpha, x, ldx, beta, c, ldc);
        else syrk_ln(n, k, alpha, x, ldx, beta, c, ldc);
      };
      auto gemm = [&](int64_t m, int64_t n, int64_t k, double alpha, const double* x, int64_t ldx, const double* y,
                      int64_t ldy, double beta, double* c, int64_t ldc) {
        if (call_team > 0) gemm_shared(call_team, m, n, k, alpha, x, ldx, y, ldy, beta, c, ldc);
        else gemm_nt(m, n, k, alpha, x, ldx, y, ldy, beta, c, ldc);
      };
      const double* P = room.data() + J.at;
      const int64_t h = J.h;
      if (J.in_place) {
        const int64_t h0 = std::max(a, J.u0) - J.u0, h1 = std::min(b, J.u0 + h) - J.u0;
        if (h0 >= h1) return;
        double* D0 = v.col(J.u0 + h0) + (J.u0 + h0);
        const int64_t ld = v.ld(J.u0 + h0);
        syrk(h1 - h0, J.W, -1.0, P + h0, h, 1.0, D0, ld);
        gemm(h - h1, h1 - h0, J.W, -1.0, P + h1, h, P + h0, h, 1.0, D0 + (h1 - h0), ld);
        return;
      }
      const auto lo = std::lower_bound(J.U.begin(), J.U.end(), a) - J.U.begin();
      const auto hi = std::lower_bound(J.U.begin() + lo, J.U.end(), b) - J.U.begin();
      const int64_t cw = hi - lo, ldb = h - lo;
      if (cw == 0) return;
      syrk(cw, J.W, 1.0, P + lo, h, 0.0, W, ldb);
      gemm(h - hi, cw, J.W, 1.0, P + hi, h, P + lo, h, 0.0, W + cw, ldb);
#pragma omp parallel for num_threads(std::max(1, call_team)) schedule(static) if (call_team > 1)
      for (int64_t jj = 0; jj < cw; ++jj) {
        double* col = v.col(J.U[static_cast<size_t>(lo + jj)]);
        const double* Wc = W + jj * ldb - lo;
        const int32_t* U = J.U.data();
        for (int64_t i = lo + jj; i < h; ++i) col[U[i]] -= Wc[i];
      }
    };
    // Panels jn .. je-1, each one column through the buffer, over the
    // block's columns a .. b-1: the products P(i) P(j) are subtracted
    // straight from the panels' values, by runs of kSingleRows block rows
    // for all the panels in turn, so that the block's rows of a run stay in
    // the caches while every panel writes them. Every entry takes the same
    // rounded products in the same order as through the buffer.
    auto single_columns = [&](size_t jn, size_t je, int64_t a, int64_t b) {
      struct Single {
        const Joint* J;
        int64_t lo, cw, next;  // the range's columns lo .. lo+cw-1 of J.U; next: its first row not yet taken
        size_t at;             // their block columns and values in `cols_at` and `pj`
      };
      std::vector<Single> singles;
      std::vector<double*> cols_at;
      std::vector<double> pj;
      for (size_t k = jn; k < je; ++k) {
        const Joint& J = joints[k];
        const int64_t lo = std::lower_bound(J.U.begin(), J.U.end(), a) - J.U.begin();
        const int64_t hi = std::lower_bound(J.U.begin() + lo, J.U.end(), b) - J.U.begin();
        if (hi == lo) continue;
        singles.push_back({&J, lo, hi - lo, lo, cols_at.size()});
        const double* P = room.data() + J.at;
        for (int64_t i = lo; i < hi; ++i) {
          cols_at.push_back(v.col(J.U[static_cast<size_t>(i)]));
          pj.push_back(P[i]);
        }
      }
      for (int64_t r0 = a; !singles.empty() && r0 < v.m; r0 += kSingleRows) {
        const int64_t r1 = r0 + kSingleRows;
        for (Single& x : singles) {
          const int32_t* U = x.J->U.data();
          const int64_t h = x.J->h;
          int64_t e = x.next;
          while (e < h && U[e] < r1) ++e;
          if (e == x.next) continue;
          const double* P = room.data() + x.J->at;
          // Four columns at a time share each row's place and value; the
          // rows before the fourth column's diagonal go column by column.
          int64_t jj = 0;
          for (; jj + 4 <= x.cw; jj += 4) {
            double* const* c = cols_at.data() + x.at + static_cast<size_t>(jj);
            const double* q = pj.data() + x.at + static_cast<size_t>(jj);
            const int64_t all = std::min(e, std::max(x.next, x.lo + jj + 3));
            for (int64_t i = std::max(x.next, x.lo + jj); i < all; ++i)
              for (int64_t t = 0; t < 4 && x.lo + jj + t <= i; ++t) c[t][U[i]] -= P[i] * q[t];
            double *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
            const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
            for (int64_t i = all; i < e; ++i) {
              const int32_t r = U[i];
              const double pi = P[i];
              c0[r] -= pi * q0;
              c1[r] -= pi * q1;
              c2[r] -= pi * q2;
              c3[r] -= pi * q3;
            }
          }
          for (; jj < x.cw; ++jj) {
            double* col = cols_at[x.at + static_cast<size_t>(jj)];
            const double p = pj[x.at + static_cast<size_t>(jj)];
            for (int64_t i = std::max(x.next, x.lo + jj); i < e; ++i) col[U[i]] -= P[i] * p;
          }
          x.next = e;
        }
      }
    };
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int64_t rg = 0; rg < ranges; ++rg) {
      // Columns a .. b-1 of the block, matrix rows a + c0 .. b + c0 - 1.
      const int64_t a = rg * v.range, b = std::min(cols, a + v.range);
      // Plain loops: each entry takes one subtraction of its sum over X's
      // columns in order.
      const int64_t e0 = loops ? reach_start[static_cast<size_t>(rg)] : 0;
      const int64_t e1 = loops ? reach_start[static_cast<size_t>(rg) + 1] : 0;
      for (int64_t e = e0; e < e1; ++e) {
        // The updates lie scattered over the factor and their entries over
        // the block: the rows and values of an update a few ahead are asked
        // for, and the block's entries of the next one.
        if (e + kLoopAhead < e1) {
          const Loop& z = lp[static_cast<size_t>(reach[static_cast<size_t>(e + kLoopAhead)])];
          const int64_t j = reach_row[static_cast<size_t>(e + kLoopAhead)];
          __builtin_prefetch(z.rows + j);
          __builtin_prefetch(z.P + j);
        }
        if (e + 1 < e1) {
          const Loop& z = lp[static_cast<size_t>(reach[static_cast<size_t>(e + 1)])];
          const int64_t j = reach_row[static_cast<size_t>(e + 1)];
          const int64_t cj = v.at(z.rows[j]);
          if (cj < b) {
            const double* col = v.col(cj);
            for (int64_t i = j; i < z.n; ++i) __builtin_prefetch(col + v.at(z.rows[i]), 1);
          }
        }
        const Loop& x = lp[static_cast<size_t>(reach[static_cast<size_t>(e)])];
        const int32_t* rows = x.rows;
        const double* P = x.P;
        const int64_t ld = x.ld;
        for (int64_t j = reach_row[static_cast<size_t>(e)]; j < x.n; ++j) {
          const int64_t cj = v.at(rows[j]);
          if (cj >= b) break;
          double* col = v.col(cj);
          for (int64_t i = j; i < x.n; ++i) {
            double sum = 0.0;
            for (int64_t k = 0; k < x.w; ++k) sum += P[k * ld + i] * P[k * ld + j];
            col[v.at(rows[i])] -= sum;
          }
        }
      }
      if (v.joints_whole) continue;
      double* W = bufs[static_cast<size_t>(omp_get_thread_num())].data();
      for (size_t jn = 0; jn < joints.size();) {
        if (joints[jn].in_place || joints[jn].W != 1 || !kr.one_column_panels_direct) {
          apply(joints[jn], a, b, W, 0);
          ++jn;
          continue;
        }
        size_t je = jn + 1;
        while (je < joints.size() && !joints[je].in_place && joints[je].W == 1) ++je;
        single_columns(jn, je, a, b);
        jn = je;
      }
    }
    // Every entry takes the loops before the panels, in either way.
    if (v.joints_whole)
      for (const Joint& J : joints) apply(J, 0, cols, bufs[0].data(), team);
  }
}

// The updates of the supernodes below the top into the block M (already
// copied in); they read the factor storage and write M alone.
void dense_top_updates(const Kernel& kr, const DenseTop& top, double* M, int team) {
  const Sx2Factor& s = kr.s;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const auto* BS = s.BSUB;
  std::vector<UpdateSource> sources;
  for (int32_t X = 1; X < top.t0; ++X) {
    const int32_t* r0 = BS + (XB[X - 1] - 1);
    const int32_t* r1 = BS + (XB[X] - 1);
    const int32_t* at = std::lower_bound(r0, r1, static_cast<int32_t>(top.c0));
    if (at != r1) sources.push_back({X, SN[X] - SN[X - 1], at - r0, r1 - at});
  }
  block_updates(kr, BlockView{M, top.c0, top.m, kDenseGroup, 0, 0}, std::move(sources), team, kr.panel_batch_words,
                false);
}

// Runs the top: the block copied in, the updates from below t0 into it, the
// dense factorization and the copy back. Returns as dense_top_factor.
// Without room for the block the top goes on supernode by supernode.
template <class Step>
int32_t run_dense_top(const Kernel& kr, const DenseTop& top, Workspace& ws, int team, int32_t* failed, Step step) {
  const Sx2Factor& s = kr.s;
  *failed = 0;
  auto by_supernodes = [&]() {
    int32_t sum = 0;
    for (int32_t t = top.t0; t <= s.ns; ++t) {
      const int32_t res = step(t, ws);
      if (!kr.kachman && res != 0) {
        *failed = t;
        return res;
      }
      sum += res;
    }
    return sum;
  };
  std::vector<double, runtime::NoInitAllocator<double>> M;
  try {
    if (kr.out_of_memory_at == -1) throw std::bad_alloc();
    M.resize(static_cast<size_t>(top.m * top.m));
  } catch (const std::bad_alloc&) {
    return by_supernodes();
  }
  // The work of a supernode of the top is the block's.
  if (kr.out_of_memory_at >= top.t0) throw std::bad_alloc();
  // Nothing touches the block above its diagonal.
  if (team <= 1) runtime::populate_lower_triangle(M.data(), top.m);
  dense_top_copy(kr, top, M.data(), true, s.ns + 1, team);
  ws.blas.for_work(0.0);
  // The copy in and the updates from below only read the factor storage:
  // without room for the updates' panels the top still goes on supernode
  // by supernode.
  try {
    if (kr.out_of_memory_at == -2) throw std::bad_alloc();
    dense_top_updates(kr, top, M.data(), team);
  } catch (const std::bad_alloc&) {
    decltype(M)().swap(M);
    return by_supernodes();
  }
  const int32_t res = dense_top_factor(kr, top, M.data(), ws.blas, failed);
  dense_top_copy(kr, top, M.data(), false, *failed > 0 ? *failed + 1 : s.ns + 1, team);
  return res;
}

}  // namespace

int32_t dense_top_first(const Sx2Factor& s) { return choose_dense_top(s).t0; }

namespace {

// Chains of narrow supernodes, each the parent of the one before, with many
// rows below: the walk from a wide top down a long pedigree line, where
// every supernode takes the same long updates one at a time. A chain is
// factored as one block: its columns side by side over the rows of its
// last supernode (which hold those of the others below the chain), zero
// where a supernode has no row. The updates from outside the chain go in
// by joint panels, each over the chain's whole width (one packing of its
// rows rather than one for every range of columns), the chain's own columns
// update each other inside the block, and the rows below are solved by one
// call as wide as the chain.
// Every pivot is tested against its diagonal after the updates of every
// earlier column, as supernode by supernode.
constexpr int64_t kChainRows = 256;        // least rows below of a member
constexpr int64_t kChainMemberWidth = 32;  // widest member
constexpr int64_t kChainWidth = 256;       // widest chain
constexpr int64_t kChainRange = 32;        // columns of a range of its plain-loop updates

// The chains (two supernodes or more) among supernodes from .. last, in
// increasing order of their last supernode, each in increasing order. With
// `consecutive` a chain holds consecutive supernodes only, so that a failing
// one leaves every later supernode untouched.
std::vector<std::vector<int32_t>> find_chains(const Sx2Factor& s, const std::vector<int32_t>& parent, int32_t from,
                                              int32_t last, bool consecutive) {
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  std::vector<std::vector<int32_t>> chains;
  std::vector<char> used(static_cast<size_t>(s.ns) + 1, 0);
  auto width = [&](int32_t t) { return static_cast<int64_t>(SN[t] - SN[t - 1]); };
  auto rows = [&](int32_t t) { return XB[t] - XB[t - 1]; };
  auto member = [&](int32_t t) { return width(t) <= kChainMemberWidth && rows(t) >= kChainRows; };
  std::vector<int32_t> chain;
  for (int32_t t = from; t <= last; ++t) {
    if (used[t] || !member(t)) continue;
    chain.assign(1, t);
    int64_t W = width(t);
    double stored = static_cast<double>(W * (W + 1) / 2 + W * rows(t));
    for (int32_t p = parent[t - 1]; p > 0 && p <= last && !used[p] && member(p) && W + width(p) <= kChainWidth;
         p = parent[p - 1]) {
      if (consecutive && p != chain.back() + 1) break;
      const int64_t wp = width(p), W1 = W + wp;
      const double more = stored + static_cast<double>(wp * (wp + 1) / 2 + wp * rows(p));
      if (static_cast<double>(W1 * (W1 + 1) / 2 + W1 * rows(p)) > kBatchFill * more) break;
      chain.push_back(p);
      W = W1;
      stored = more;
    }
    if (chain.size() < 2) continue;
    for (int32_t c : chain) used[c] = 1;
    chains.push_back(chain);
  }
  std::sort(chains.begin(), chains.end(), [](const auto& a, const auto& b) { return a.back() < b.back(); });
  return chains;
}

// Factors a chain. Returns the replaced pivot count (Kachman) or the LAPACK
// info of the failing supernode (plain; then *failed is that supernode, the
// ones before it hold their factor and the later ones are untouched).
int32_t run_chain(const Kernel& kr, const std::vector<int32_t>& chain, Workspace& ws, int team, int32_t* failed) {
  const Sx2Factor& s = kr.s;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const auto* BS = s.BSUB;
  const auto* EX = s.EXTLNZ;
  const auto& u = kr.u;
  *failed = 0;
  if (kr.out_of_memory_at > 0 && std::find(chain.begin(), chain.end(), kr.out_of_memory_at) != chain.end())
    throw std::bad_alloc();
  ws.blas.for_work(0.0);
  const size_t k = chain.size();
  const int32_t last = chain.back();
  std::vector<int64_t> off(k + 1, 0);
  for (size_t i = 0; i < k; ++i) off[i + 1] = off[i] + (SN[chain[i]] - SN[chain[i] - 1]);
  const int64_t W = off[k], rk = XB[last] - XB[last - 1], m = W + rk;
  // Place of each row of the block: the chain's columns, then the rows
  // below its last supernode.
  for (size_t i = 0; i < k; ++i)
    for (int64_t c = 0; c < off[i + 1] - off[i]; ++c)
      ws.map[static_cast<size_t>(SN[chain[i] - 1] - 1 + c)] = static_cast<int32_t>(off[i] + c);
  for (int64_t q = 0; q < rk; ++q)
    ws.map[static_cast<size_t>(BS[XB[last - 1] - 1 + q] - 1)] = static_cast<int32_t>(W + q);
  std::vector<double> G(static_cast<size_t>(m * W), 0.0);
  auto member_copy = [&](size_t i, bool in) {
    const int32_t t = chain[i];
    const int64_t w = SN[t] - SN[t - 1], r = XB[t] - XB[t - 1];
    double* D = kr.ELNZ + (EX[t - 1] - 1);
    const int32_t* rows = BS + (XB[t - 1] - 1);
    for (int64_t c = 0; c < w; ++c) {
      double* col = G.data() + (off[i] + c) * m + off[i];
      double* dcol = D + c * w;
      double* bcol = D + w * w + c * r;
      if (in) {
        std::copy(dcol + c, dcol + w, col + c);
        for (int64_t q = 0; q < r; ++q) col[ws.map[static_cast<size_t>(rows[q] - 1)] - off[i]] = bcol[q];
      } else {
        std::copy(col + c, col + w, dcol + c);
        for (int64_t q = 0; q < r; ++q) bcol[q] = col[ws.map[static_cast<size_t>(rows[q] - 1)] - off[i]];
      }
    }
  };
  for (size_t i = 0; i < k; ++i) member_copy(i, true);
  // The updates from outside the chain, each supernode once from its first
  // row in the chain on.
  if (ws.stamp.size() < static_cast<size_t>(s.ns) + 1) ws.stamp.assign(static_cast<size_t>(s.ns) + 1, 0);
  for (int32_t t : chain) ws.stamp[static_cast<size_t>(t)] = last;
  std::vector<UpdateSource> sources;
  for (int32_t t : chain)
    for (int64_t q = u.ptr[t - 1]; q < u.ptr[t]; ++q) {
      const int32_t X = u.X[q];
      if (ws.stamp[static_cast<size_t>(X)] == last) continue;
      ws.stamp[static_cast<size_t>(X)] = last;
      sources.push_back({X, SN[X] - SN[X - 1], u.first[q], XB[X] - XB[X - 1] - u.first[q]});
    }
  block_updates(kr, BlockView{G.data(), 0, m, kChainRange, 0, 0, W, ws.map.data(), true}, std::move(sources), team,
                kr.panel_batch_words, true);
  // The chain's own columns, supernode by supernode inside the block.
  int32_t count = 0;
  std::vector<int32_t> replaced, zero;
  std::vector<double> ref;
  double* A = G.data();
  for (size_t i = 0; i < k; ++i) {
    const int32_t t = chain[i];
    const int64_t o = off[i], w = off[i + 1] - o;
    double* Dt = A + o + o * m;
    if (o > 0) {
      syrk_ln(w, o, -1.0, A + o, m, 1.0, Dt, m);
      gemm_nt(W - o - w, w, o, -1.0, A + o + w, m, A + o, m, 1.0, Dt + w, m);
    }
    replaced.clear();
    if (kr.kachman) {
      ref.resize(static_cast<size_t>(w));
      for (int64_t c = 0; c < w; ++c) ref[static_cast<size_t>(c)] = Dt[c * (m + 1)];
      count += diag_block(static_cast<int32_t>(w), Dt, m, kr.abs_tol, kr.rel_tol, ref.data(),
                          kr.iszero + (SN[t - 1] - 1), kr.nb, &replaced);
    } else {
      const int32_t info = potrf_l(w, Dt, m);
      if (info != 0) {
        // The chain before t finished, t with the updates of every earlier
        // column, the later supernodes untouched.
        trsm_shared(team, rk, o, A, m, A + W, m);
        gemm_nt(rk, w, o, -1.0, A + W, m, A + o, m, 1.0, A + W + o * m, m);
        for (size_t j = 0; j <= i; ++j) member_copy(j, false);
        *failed = t;
        return info;
      }
    }
    if (W > o + w) trsm_rltn(W - o - w, w, Dt, m, Dt + w, m);
    for (int32_t c : replaced) {
      std::memset(Dt + w + c * m, 0, static_cast<size_t>(W - o - w) * sizeof(double));
      zero.push_back(static_cast<int32_t>(o + c));
    }
  }
  // The rows below the chain.
  trsm_shared(team, rk, W, A, m, A + W, m);
  for (int32_t c : zero) std::memset(A + W + c * m, 0, static_cast<size_t>(rk) * sizeof(double));
  for (size_t i = 0; i < k; ++i) member_copy(i, false);
  return count;
}

// Runs the kernel over all targets. The plain kernel stops at the first
// failing target in supernode order (info); the Kachman one sums its counts.
void run_targets(const Kernel& kr, const Sx2Factor& s, const SnllOptions& opt, int32_t& info, int64_t& replaced) {
  const int32_t threads = opt.threads;
  info = 0;
  replaced = 0;
  const int32_t ns = s.ns;
  if (ns < 1) return;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  // maxr: the most rows an update can have (a joint one spans at most a
  // target's rows).
  int64_t maxr = 1, maxw = 1;
  for (int32_t t = 1; t <= ns; ++t) {
    maxr = std::max(maxr, XB[t] - XB[t - 1] + SN[t] - SN[t - 1]);
    maxw = std::max<int64_t>(maxw, SN[t] - SN[t - 1]);
  }
  const int64_t buf = std::min(maxr * maxr, std::max(kr.buffer_words, maxr));
  auto make_ws = [&](Workspace& ws) {
    ws.map.assign(static_cast<size_t>(s.n), 0);
    ws.tr.assign(static_cast<size_t>(maxr), 0);
    ws.at.assign(static_cast<size_t>(maxr) + 1, 0);
    ws.sum.assign(static_cast<size_t>(maxr), 0.0);
    ws.upos.assign(static_cast<size_t>(maxr), 0);
    ws.buf.resize(static_cast<size_t>(buf));
    ws.ref.assign(static_cast<size_t>(maxw), 0.0);
  };
  const int32_t team = std::max(1, threads);
  // Cost of each supernode's own work and of its subtree.
  std::vector<int32_t> parent(static_cast<size_t>(ns), 0);
  const auto* BS = s.BSUB;
  const auto* s2s = s.sol2snode;
  std::vector<double> cost(static_cast<size_t>(ns), 0.0);
  for (int32_t t = 1; t <= ns; ++t) {
    const double w = static_cast<double>(SN[t] - SN[t - 1]);
    const double r = static_cast<double>(XB[t] - XB[t - 1]);
    if (r > 0) parent[t - 1] = s2s[static_cast<size_t>(BS[XB[t - 1] - 1] - 1)];
    cost[t - 1] += w * w * w / 3.0 + w * r * (w + r);
  }
  double whole = 0.0;
  for (int32_t t = 1; t <= ns; ++t) {
    if (parent[t - 1] > 0) cost[parent[t - 1] - 1] += cost[t - 1];
    else whole += cost[t - 1];
  }
  DenseTop top = opt.dense_top ? choose_dense_top(s) : DenseTop{};
  if (opt.dense_top && opt.dense_top_from > 0 && opt.dense_top_from <= ns) {
    top.t0 = opt.dense_top_from;
    top.c0 = SN[top.t0 - 1];
    top.m = s.n - top.c0 + 1;
  }
  // The last supernode factored one by one.
  const int32_t last_sparse = top.t0 > 0 ? top.t0 - 1 : ns;
  // Chains below the top and inside it (which the top takes unless it finds
  // no room), split where the top starts whether it runs or not.
  std::vector<std::vector<int32_t>> chains;
  if (opt.chains) {
    const int32_t split = opt.dense_top                                        ? top.t0
                          : opt.dense_top_from > 0 && opt.dense_top_from <= ns ? opt.dense_top_from
                                                                               : choose_dense_top(s).t0;
    chains = find_chains(s, parent, 1, split > 0 ? split - 1 : ns, !kr.kachman);
    if (split > 0) {
      std::vector<std::vector<int32_t>> upper = find_chains(s, parent, split, ns, !kr.kachman);
      chains.insert(chains.end(), upper.begin(), upper.end());
    }
  }
  std::vector<int32_t> chain_of(static_cast<size_t>(ns) + 1, 0);
  for (size_t c = 0; c < chains.size(); ++c)
    for (int32_t t : chains[c]) chain_of[static_cast<size_t>(t)] = static_cast<int32_t>(c) + 1;
  // Supernode t's work: a chain is factored at its last supernode. The
  // plain kernel's info, or the Kachman kernel's count.
  auto step = [&](int32_t t, Workspace& ws) {
    const int32_t c = chain_of[static_cast<size_t>(t)];
    if (c == 0) return kr.target(t, ws);
    const auto& chain = chains[static_cast<size_t>(c) - 1];
    if (t != chain.back()) return 0;
    int32_t failed = 0;
    return run_chain(kr, chain, ws, ws.blas.allowance(), &failed);
  };
  auto finish_top = [&](Workspace& ws) {
    if (top.t0 == 0) return;
    int32_t failed = 0;
    const int32_t res = run_dense_top(kr, top, ws, team, &failed, step);
    if (kr.kachman) replaced += res;
    else info = res;
  };
  if (team == 1 || ns < 2 || whole < opt.tree_task_flops) {
    Workspace ws(team);
    make_ws(ws);
    for (int32_t t = 1; t <= last_sparse; ++t) {
      const int32_t res = step(t, ws);
      if (!kr.kachman && res != 0) {
        info = res;
        return;
      }
      replaced += res;
    }
    finish_top(ws);
    return;
  }
  // Tree tasks: the subtrees small enough to run as one task each; what is
  // left (the top of the tree) runs in supernode order with the whole team
  // for the BLAS.
  const double limit = whole / (4.0 * team);
  // A subtree root: small enough, with a parent that is not.
  std::vector<char> small(static_cast<size_t>(ns), 0);
  for (int32_t t = 1; t <= ns; ++t) small[t - 1] = t <= last_sparse && cost[t - 1] <= limit;
  // Chains and their ancestors run after the tasks.
  for (const auto& chain : chains)
    for (int32_t t = chain.front(); t > 0 && small[t - 1]; t = parent[t - 1]) small[t - 1] = 0;
  std::vector<int32_t> roots;
  for (int32_t t = 1; t <= ns; ++t)
    if (small[t - 1] && (parent[t - 1] == 0 || !small[parent[t - 1] - 1])) roots.push_back(t);
  // Members of each subtree in increasing order: a supernode's subtree root
  // is found by walking up; numbers ascend within the subtree, so supernode
  // order is a valid order inside each task.
  std::vector<int32_t> owner(static_cast<size_t>(ns), 0);
  for (int32_t t = ns; t >= 1; --t) {
    if (!small[t - 1]) continue;
    const int32_t p = parent[t - 1];
    owner[t - 1] = (p > 0 && small[p - 1]) ? owner[p - 1] : t;
  }
  std::vector<int64_t> start(static_cast<size_t>(ns) + 1, 0);
  for (int32_t t = 1; t <= ns; ++t)
    if (small[t - 1]) ++start[owner[t - 1]];
  for (int32_t t = 1; t <= ns; ++t) start[t] += start[t - 1];
  std::vector<int32_t> members(static_cast<size_t>(start[ns]));
  {
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int32_t t = 1; t <= ns; ++t)
      if (small[t - 1]) members[static_cast<size_t>(next[owner[t - 1] - 1]++)] = t;
  }
  std::vector<int32_t> task_info(roots.size(), 0);
  std::vector<int32_t> task_first_fail(roots.size(), 0);
  std::vector<int64_t> task_count(roots.size(), 0);
  // A task that runs out of memory must not end the process from inside the
  // team: the first failure is kept, the other tasks stop at their next
  // subtree, and it is thrown again once the team has finished.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    runtime::note_team("supernodal subtrees");
    auto keep = [&] {
#pragma omp critical(snll_factor_failure)
      if (!failure) failure = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    };
    std::optional<Workspace> ws;
    try {
      ws.emplace(1);
      make_ws(*ws);
    } catch (...) {
      keep();
    }
    // An exception may not leave one pass of the shared loop: each pass
    // catches its own.
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < static_cast<int64_t>(roots.size()); ++k) {
      if (failed.load(std::memory_order_relaxed)) continue;
      try {
        const int32_t root = roots[static_cast<size_t>(k)];
        for (int64_t m = start[root - 1]; m < start[root]; ++m) {
          const int32_t t = members[static_cast<size_t>(m)];
          const int32_t res = kr.target(t, *ws);
          if (!kr.kachman && res != 0) {
            task_info[static_cast<size_t>(k)] = res;
            task_first_fail[static_cast<size_t>(k)] = t;
            break;
          }
          task_count[static_cast<size_t>(k)] += res;
        }
      } catch (...) {
        keep();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  // The first failure in supernode order among the tasks; the top of the
  // tree then needs every subtree finished.
  int32_t fail_at = 0;
  for (size_t k = 0; k < roots.size(); ++k) {
    replaced += task_count[k];
    if (task_info[k] != 0 && (fail_at == 0 || task_first_fail[k] < fail_at)) {
      fail_at = task_first_fail[k];
      info = task_info[k];
    }
  }
  if (info != 0) return;
  Workspace ws(team);
  make_ws(ws);
  for (int32_t t = 1; t <= last_sparse; ++t) {
    if (small[t - 1]) continue;
    const int32_t res = step(t, ws);
    if (!kr.kachman && res != 0) {
      info = res;
      return;
    }
    replaced += res;
  }
  finish_top(ws);
}

}  // namespace

SnllMemory simulate_snll_memory(const Sx2Factor& s) {
  SnllMemory out;
  const int32_t ns = s.ns;
  if (ns < 1) return out;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const auto* BS = s.BSUB;
  const auto* s2s = s.sol2snode;
  std::vector<int32_t> rows_left(static_cast<size_t>(ns), 0), snode_link(static_cast<size_t>(ns), 0);
  std::vector<int32_t> index_map(static_cast<size_t>(s.n), 0);
  for (int32_t J = 1; J <= ns; ++J) {
    const int64_t f = SN[J - 1], w = SN[J] - f, r = XB[J] - XB[J - 1];
    for (int64_t i = 0; i < w; ++i) index_map[static_cast<size_t>(f - 1 + i)] = static_cast<int32_t>(w + r - 1 - i);
    for (int64_t m = 0; m < r; ++m)
      index_map[static_cast<size_t>(BS[XB[J - 1] - 1 + m] - 1)] = static_cast<int32_t>(r - 1 - m);
    const bool packed = panel_packed(w, r, s.b);
    const int64_t T = packed ? 0 : w * (w + 1) / 2 + w * r;
    int32_t X = snode_link[J - 1];
    while (X > 0) {
      const int32_t next = snode_link[X - 1];
      const int64_t q = rows_left[X - 1];
      const int64_t end = XB[X] - 1;  // 0-based one past X's last row
      const int64_t p = end - q;      // 0-based first pending row
      int64_t a = 0;
      int32_t beyond = 0;
      for (int64_t k = p; k < end; ++k) {
        if (BS[k] > f + w - 1) {
          beyond = BS[k];
          break;
        }
        ++a;
      }
      const bool contiguous =
          index_map[static_cast<size_t>(BS[p] - 1)] - index_map[static_cast<size_t>(BS[end - 1] - 1)] + 1 == q;
      const int64_t L = (contiguous && packed) ? 0 : q;
      out.TMP = std::max(out.TMP, L);
      out.LJ = std::max(out.LJ, T);
      out.maxMEM = std::max(out.maxMEM, T + L);
      if (a < q) {
        const int32_t sp = s2s[static_cast<size_t>(beyond - 1)];
        snode_link[X - 1] = snode_link[sp - 1];
        snode_link[sp - 1] = X;
      }
      rows_left[X - 1] = static_cast<int32_t>(std::max<int64_t>(q - a, 0));
      X = next;
    }
    out.TMP = std::max(out.TMP, w);
    out.maxMEM = std::max(out.maxMEM, w);
    if (r > 0) {
      const int32_t sp = s2s[static_cast<size_t>(BS[XB[J - 1] - 1] - 1)];
      snode_link[J - 1] = snode_link[sp - 1];
      snode_link[sp - 1] = J;
    }
    rows_left[J - 1] = static_cast<int32_t>(r);
  }
  return out;
}

double logdet_after_factor(const Sx2Factor& s, const double* ELNZ, bool ldl) {
  double sum = 0.0;
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const auto* EX = s.EXTLNZ;
  for (int32_t t = s.ns; t >= 1; --t) {
    const int64_t w = SN[t] - SN[t - 1], r = XB[t] - XB[t - 1];
    for (int64_t i = w - 1; i >= 0; --i) {
      const double d = ELNZ[EX[t - 1] - 1 + diag_position(i, w, r, s.b)];
      if (d > 0.0) sum += ldl ? std::log(d) : 2.0 * std::log(d);
    }
  }
  return sum;
}

int32_t update_stack_sizes(const Sx2Factor& f, const std::vector<int32_t>& snode_etree, int64_t limC,
                           UpdateStackCapacities& out) {
  const int64_t* XBSUB = f.XBSUB;
  const int32_t* snode = f.snode;
  const int32_t ns = f.ns;
  const int64_t b = f.b;
  struct Entry {
    int64_t target = 0, i0 = 0, i1 = 0, v0 = 0, v1 = 0;
  };
  std::vector<Entry> stack;
  try {
    stack.assign(static_cast<size_t>(std::max(ns, 0)) + 1, Entry{});
  } catch (const std::bad_alloc&) {
    return 1;
  }
  UpdateStackCapacities res;
  int64_t top = 0, prevH = 0;
  bool forward = false;
  for (int32_t s = 1; s <= ns; ++s) {
    const int64_t w = snode[s] - snode[s - 1], r = XBSUB[s] - XBSUB[s - 1];
    const bool packed = panel_packed(w, r, b);
    const int32_t par = snode_etree[s - 1];
    int64_t H = 0;
    if (r < limC) {
      H = par > 0 ? r * r : 0;
    } else {
      const int64_t k = ceil_div(r, b);
      H = b * b * k * (k + 1) / 2;
    }
    res.largest_update = std::max(res.largest_update, H);
    res.widest = std::max(res.widest, w);
    res.largest_pair = std::max(res.largest_pair, forward ? H + prevH : H);
    while (top > 0 && stack[static_cast<size_t>(top)].target == s) --top;
    forward = false;
    if (!packed) {
      if (par == s + 1) {
        forward = true;
      } else if (par > 0 && r > 0) {
        const Entry& below = stack[static_cast<size_t>(top)];
        ++top;
        Entry& e = stack[static_cast<size_t>(top)];
        e = Entry{par, below.i1 + 1, below.i1 + r, below.v1 + 1, below.v1 + r * (r + 1) / 2};
        res.stack_depth = std::max(res.stack_depth, top);
        res.index_store = std::max(res.index_store, e.i1);
        res.value_store = std::max(res.value_store, e.v1);
      }
    }
    prevH = H;
  }
  out = res;
  return 0;
}

int32_t potrf_panel_packed(int64_t w, double* block, int64_t b, int64_t k) {
  return potrf_panels(w, block, b, k, 1);
}

void chol_to_ldl(const Sx2Factor& s, double* ELNZ) {
  const auto* SN = s.snode;
  const auto* XB = s.XBSUB;
  const auto* EX = s.EXTLNZ;
  const BlasInt one = 1;
  for (int32_t t = 1; t <= s.ns; ++t) {
    const int64_t w = SN[t] - SN[t - 1], r = XB[t] - XB[t - 1];
    double* D = ELNZ + (EX[t - 1] - 1);
    const bool packed = panel_packed(w, r, s.b);
    for (int64_t i = 0; i < w; ++i) {
      double* d = D + diag_position(i, w, r, s.b);
      const double l = *d;
      if (!(l > 0.0)) continue;
      *d = l * l;
      const double inv = 1.0 / l;
      const BlasInt below = bi(w - 1 - i);
      if (below > 0) dscal_(&below, &inv, d + 1, &one);
      if (!packed && r > 0) {
        const BlasInt rr = bi(r);
        dscal_(&rr, &inv, D + w * w + i * r, &one);
      }
    }
  }
}

int32_t chol_diag_block(int32_t n, double* A, int64_t lda, double abs_tol, double rel_tol, const double* a,
                        int32_t* flags, int32_t nb) {
  return diag_block(n, A, lda, abs_tol, rel_tol, a, flags, nb, nullptr);
}

int32_t chol_diag_panels(int64_t w, double* block, int64_t b, int64_t k, double abs_tol, double rel_tol,
                         const double* a, int32_t* flags) {
  return kachman_panels(w, block, b, k, abs_tol, rel_tol, a, flags, 1);
}

void snll_factor(const Sx2Factor& s, double* ELNZ, const SnllOptions& opt, int32_t& rank, int32_t& info) {
  const runtime::FtzDazScope modes(opt.threads);
  rank = s.n;
  info = 0;
  const UpdateLists u = build_update_lists(s);
  const Kernel kr{s,
                  ELNZ,
                  u,
                  false,
                  nullptr,
                  0.0,
                  0.0,
                  0,
                  kBufferWords,
                  opt.out_of_memory_at,
                  opt.thin_updates_by_rows,
                  opt.dense_top_loops_up_to,
                  opt.dense_top_joint_in_place,
                  opt.packed_updates_by_ranges,
                  panel_batch_words(opt),
                  panel_batch_words(opt, true),
                  opt.one_column_panels_direct,
                  opt.panel_group_columns,
                  opt.joins_by_cost};
  int64_t replaced = 0;
  run_targets(kr, s, opt, info, replaced);
  if (info == 0 && opt.ldl) chol_to_ldl(s, ELNZ);
}

void snll_factor_kachman(const Sx2Factor& s, double* ELNZ, int32_t* iszero, const SnllOptions& opt, double abs_tol,
                         double rel_tol, int32_t nb, int32_t& rank) {
  const runtime::FtzDazScope modes(opt.threads);
  const UpdateLists u = build_update_lists(s);
  const Kernel kr{s,
                  ELNZ,
                  u,
                  true,
                  iszero,
                  abs_tol,
                  rel_tol,
                  nb,
                  kBufferWords,
                  opt.out_of_memory_at,
                  opt.thin_updates_by_rows,
                  opt.dense_top_loops_up_to,
                  opt.dense_top_joint_in_place,
                  opt.packed_updates_by_ranges,
                  panel_batch_words(opt),
                  panel_batch_words(opt, true),
                  opt.one_column_panels_direct,
                  opt.panel_group_columns,
                  opt.joins_by_cost};
  int32_t info = 0;
  int64_t replaced = 0;
  run_targets(kr, s, opt, info, replaced);
  rank = static_cast<int32_t>(s.n - replaced);
  if (opt.ldl) chol_to_ldl(s, ELNZ);
}

}  // namespace orvex::supernodal
