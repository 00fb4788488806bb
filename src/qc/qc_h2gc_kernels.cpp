// Gene-content kernels: every marker is one right-hand side of the same
// equations, so each costs a share of one read of the store and a share of a
// solve with the shared factor, sixteen markers at a time. With the exported
// factor the records enter the forward sweep at their rows (held in the
// factor's order) and are only swept forward: the residual sum is y'y - b'x
// = y'y - z'D^-1 z and the mean a fixed combination of the swept rows. The
// factor's dense top, which holds most of its entries, is solved for a panel
// of a thread's blocks at once by one triangular solve, so that its
// multipliers are read once a panel rather than once a block. With the
// supernodal factor a batch of blocks goes through its level-3 block solves
// at once and a residual pass.
#include "qc/qc_h2gc_kernels.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "sparse/ija_factor_solve.h"
#include "supernodal/solve_chunks.h"

namespace orvex::qc {

namespace gt = orvex::genotypes;

namespace {

bool is_called(double g) { return g >= 0.0 && g <= 2.0; }
bool is_called(int8_t g) { return static_cast<uint8_t>(g) <= 2; }

bool flag_at(std::span<const int32_t> flags, int64_t i) {
  return i < static_cast<int64_t>(flags.size()) && flags[static_cast<size_t>(i)] != 0;
}

int64_t n_animals(const H2gcModel& model) { return static_cast<int64_t>(model.pedigree_codes.size()); }

// Where each animal's record goes in the factor's order, checked once.
struct Record {
  int64_t animal = 0;    // genotype index, 0-based
  int64_t position = 0;  // factor position of its equation, 0-based
};
// A row of the mean's solve weights w = U'^-1 e (e the mean's unit vector in
// the factor's order): mu = x(mean) = w' D^-1 z with z = U'^-1 b, so the
// forward sweep alone gives the mean from the rows where w is not zero (the
// mean's path to the top of the factor).
struct PathRow {
  int64_t position = 0;
  double weight = 0.0;
};
struct Layout {
  std::vector<int64_t> position;     // per genotyped animal: 0-based factor position, -1 without record
  std::vector<Record> records_list;  // the animals with a record, in genotype order
  std::vector<PathRow> mean_path;    // exported factor: the mean's weights, rising positions
  // Per genotyped animal: the row that holds its genotypes in a block, or
  // -1 when it is removed. The records come first, in the order of
  // records_list (supernodal factor) or of record_positions (exported
  // factor, so that the forward sweep meets them in turn); then the other
  // animals (they enter the marker's mean alone): `summed` rows in all.
  std::vector<int64_t> held_row;
  int64_t summed = 0;
  std::vector<int64_t> record_positions;  // exported factor: the held records' positions, rising
  // Exported factor: where the sweep keeps a row's values from its first
  // update to its turn. A row's room (a slot of the block, 16 lanes) is
  // taken by its first update and given back at its turn, so the block
  // needs as many slots as rows wait at once (the front of the elimination,
  // far fewer than the rows) and stays in the caches. Slot 0 stays zero: the
  // rows no earlier row updates read it.
  std::vector<int32_t> slot_of;  // per position
  std::vector<int32_t> to_slot;  // per factor entry: its column's slot (the pivots' entries unused)
  int64_t slots = 1;
  // Exported factor: its dense top (the last rows, each full), solved for a
  // panel of markers at a time; none when `rows` is 0.
  struct Top {
    int64_t rows = 0;            // T
    int64_t first = 0;           // its first position (order - T)
    std::vector<double> lower;   // T x T by columns: multiplier u_ij at (j, i), j > i; unit diagonal
    std::vector<double> pivots;  // d_i of its rows
    int64_t first_record = 0;    // the first held record at or past `first`
    size_t first_path = 0;       // the first row of the mean's path at or past `first`
  } top;
  int64_t mean_position = 0;
  int64_t order = 0;
  int64_t records = 0;
  // Centred records: with positive definite equations (a positive finite
  // ratio and a record) the mean equation takes up any constant taken from
  // the records exactly (C e_mean is the right-hand side of a constant
  // record), so the marker's mean is taken from every record and added back
  // to the solved mean; the animals' solutions and the residual do not change.
  bool centred = false;
};

// w = U'^-1 e_mean over the exported factor (row i: the pivot, then u_ij, j > i).
std::vector<PathRow> mean_path_of(const sparse::ija& f, int64_t mean_position) {
  std::vector<double> w(static_cast<size_t>(f.n), 0.0);
  std::vector<PathRow> path;
  w[static_cast<size_t>(mean_position)] = 1.0;
  for (int64_t i = mean_position; i < f.n; ++i) {
    const double wi = w[static_cast<size_t>(i)];
    if (wi == 0.0) continue;
    path.push_back({i, wi});
    for (int64_t q = f.ia[static_cast<size_t>(i)]; q < f.ia[static_cast<size_t>(i + 1)] - 1; ++q)
      w[static_cast<size_t>(f.ja[static_cast<size_t>(q)] - 1)] -= wi * f.a[static_cast<size_t>(q)];
  }
  return path;
}

// The dense top of the exported factor: the last rows whose multipliers
// reach every later row (in rising order), at most kTopMostRows of them,
// when there are at least qc_h2gc_top_panel_rows(). Their multipliers are
// copied into a unit lower triangle by columns for the panel solves: 8 T^2
// bytes, a third more than the factor holds for these rows (a pedigree of
// 200,000 genotyped animals has a dense top of some 4,500 rows with most of
// the factor's entries: 160 MB).
constexpr int64_t kTopMostRows = 6144;
void dense_top(const sparse::ija& f, Layout& out) {
  const int64_t n = f.n;
  int64_t rows = 0;
  for (int64_t i = n - 1; i >= 0 && rows < kTopMostRows; --i, ++rows) {
    const int64_t lo = f.ia[static_cast<size_t>(i)] - 1;
    const int64_t hi = f.ia[static_cast<size_t>(i + 1)] - 1;
    if (hi - lo - 1 != n - 1 - i) break;
    bool full = true;
    for (int64_t q = lo + 1; q < hi && full; ++q) full = f.ja[static_cast<size_t>(q)] == i + 1 + (q - lo);
    if (!full) break;
  }
  auto& top = out.top;
  top = {};
  const int64_t least = qc_h2gc_top_panel_rows();
  if (least < 1 || rows < least) return;
  top.rows = rows;
  top.first = n - rows;
  top.lower.assign(static_cast<size_t>(rows * rows), 0.0);
  top.pivots.resize(static_cast<size_t>(rows));
  for (int64_t c = 0; c < rows; ++c) {
    const int64_t lo = f.ia[static_cast<size_t>(top.first + c)] - 1;
    top.pivots[static_cast<size_t>(c)] = f.a[static_cast<size_t>(lo)];
    for (int64_t j = c + 1; j < rows; ++j)
      top.lower[static_cast<size_t>(j + c * rows)] = f.a[static_cast<size_t>(lo + (j - c))];
  }
  top.first_record = std::lower_bound(out.record_positions.begin(), out.record_positions.end(), top.first) -
                     out.record_positions.begin();
  while (top.first_path < out.mean_path.size() && out.mean_path[top.first_path].position < top.first)
    ++top.first_path;
}

// The slots of the sweep's rows (see Layout::slot_of): a row's slot is
// given back at its turn before the row updates the later ones, which may
// take it at once; the last one given back is taken first.
void waiting_slots(const sparse::ija& f, Layout& out) {
  const int64_t n = f.n;
  out.slot_of.assign(static_cast<size_t>(n), 0);
  out.to_slot.assign(f.ja.size(), 0);
  std::vector<int32_t> free_slots;
  int32_t next = 1;
  for (int64_t i = 0; i < n; ++i) {
    if (const int32_t own = out.slot_of[static_cast<size_t>(i)]; own != 0) free_slots.push_back(own);
    const int64_t lo = f.ia[static_cast<size_t>(i)] - 1;
    const int64_t hi = f.ia[static_cast<size_t>(i + 1)] - 1;
    for (int64_t q = lo + 1; q < hi; ++q) {
      int32_t& slot = out.slot_of[static_cast<size_t>(f.ja[static_cast<size_t>(q)] - 1)];
      if (slot == 0) {
        if (free_slots.empty()) {
          slot = next++;
        } else {
          slot = free_slots.back();
          free_slots.pop_back();
        }
      }
      out.to_slot[static_cast<size_t>(q)] = slot;
    }
  }
  out.slots = next;
}

// Whether p holds a permutation of 1..n in its first n values.
bool is_permutation(std::span<const int32_t> p, int64_t n) {
  if (static_cast<int64_t>(p.size()) < n) return false;
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (int64_t e = 0; e < n; ++e) {
    const int32_t k = p[static_cast<size_t>(e)];
    if (k < 1 || k > n || seen[static_cast<size_t>(k - 1)]) return false;
    seen[static_cast<size_t>(k - 1)] = 1;
  }
  return true;
}

// With the exported factor the records go straight to their factor
// positions; with the supernodal factor they stay in equation order, and its
// block solves take them into the factor's order and back.
int prepare(const H2gcModel& model, double lambda, Layout& out) {
  const bool blocked = model.blocks != nullptr;
  int64_t n = 0;
  if (blocked) {
    n = model.blocks->n;
    if (n < 1 || !is_permutation(model.blocks_perm, n)) return kH2gcBadFactor;
  } else {
    const sparse::ija* f = model.factor;
    if (f == nullptr || f->n < 1 || !f->allocated()) return kH2gcBadFactor;
    n = f->n;
    if (static_cast<int64_t>(f->ia.size()) < n + 1) return kH2gcBadFactor;
    // inv must be a permutation of 1..n, or a record would land on a wrong equation.
    if (!is_permutation(model.inv, n)) return kH2gcBadFactor;
  }
  const auto position_of = [&](int32_t e) -> int64_t {
    return blocked ? e - 1 : model.inv[static_cast<size_t>(e - 1)] - 1;
  };
  const int64_t na = n_animals(model);
  if (static_cast<int64_t>(model.animal_removed.size()) < na) return kH2gcBadSizes;
  out.order = n;
  out.mean_position = position_of(1);
  out.position.assign(static_cast<size_t>(na), -1);
  out.records = 0;
  for (int64_t i = 0; i < na; ++i) {
    const int32_t e = qc_h2gc_equation(model, i);
    if (e < 1) continue;
    if (e > n) return kH2gcBadFactor;
    out.position[static_cast<size_t>(i)] = position_of(e);
    out.records_list.push_back({i, out.position[static_cast<size_t>(i)]});
    ++out.records;
  }
  out.held_row.assign(static_cast<size_t>(na), -1);
  out.record_positions.clear();
  std::vector<Record> held_records = out.records_list;
  if (!blocked)
    std::stable_sort(held_records.begin(), held_records.end(),
                     [](const Record& x, const Record& y) { return x.position < y.position; });
  for (const Record& rec : held_records) {
    out.held_row[static_cast<size_t>(rec.animal)] = static_cast<int64_t>(out.record_positions.size());
    out.record_positions.push_back(rec.position);
  }
  out.summed = out.records;
  for (int64_t i = 0; i < na; ++i)
    if (out.held_row[static_cast<size_t>(i)] < 0 && model.animal_removed[static_cast<size_t>(i)] == 0)
      out.held_row[static_cast<size_t>(i)] = out.summed++;
  if (!blocked) {
    out.mean_path = mean_path_of(*model.factor, out.mean_position);
    waiting_slots(*model.factor, out);
    dense_top(*model.factor, out);
    out.centred = lambda > 0.0 && std::isfinite(lambda) && out.records > 0;
  }
  return kH2gcOk;
}

// Markers solved together. Each marker's right-hand side is one lane of a
// block row, and every lane goes through the same operations, in the same
// order, as a marker solved alone with the factor (a division by each
// non-zero pivot in the forward sweep, products subtracted one at a time), so
// a marker's results depend neither on its block nor on the team.
constexpr int64_t kBlockMarkers = 16;

// What a block's markers keep between the fill and the residual sums.
struct BlockSums {
  std::array<double, kBlockMarkers> mean{};     // mean of the called genotypes (imputation value)
  std::array<bool, kBlockMarkers> flat{};       // every record the same value
  std::array<double, kBlockMarkers> centre{};   // taken from every record of a centred fill
  std::array<double, kBlockMarkers> squares{};  // sum of the centred records' squares
  std::array<double, kBlockMarkers> total{};    // sum of the centred records (the mean's right-hand side)
};

// Where a block's lanes lie: in groups of `lanes` side by side, group g from
// W + g*group_stride, position e's values of a group at + e*ld. The sweeps
// take one group at a time, so that one group's rows stay in the caches
// while the factor is streamed; the grouping changes no operation of a lane.
struct LaneGroups {
  int64_t lanes = kBlockMarkers;
  int64_t ld = kBlockMarkers;
  int64_t group_stride = 0;
  double* at(double* W, int64_t e, int64_t r) const { return W + (r / lanes) * group_stride + e * ld + r % lanes; }
  const double* at(const double* W, int64_t e, int64_t r) const {
    return W + (r / lanes) * group_stride + e * ld + r % lanes;
  }
};

// The records lie in genotype order and their rows of the block in the
// factor's order, so each record's row is a jump through the block (and its
// genotypes a jump through the held ones): the rows of a record some way
// ahead are asked for early, so that the jumps overlap. No value changes.
constexpr int64_t kRecordsAhead = 16;
template <int Write>
[[gnu::always_inline]] inline void prefetch_record(const Layout& lay, int64_t k, const double* W,
                                                   const LaneGroups& lg) {
  if (k >= static_cast<int64_t>(lay.records_list.size())) return;
  const Record& ahead = lay.records_list[static_cast<size_t>(k)];
  for (int64_t r0 = 0; r0 < kBlockMarkers; r0 += lg.lanes) {
    const double* w = lg.at(W, ahead.position, r0);
    // A group's lanes may straddle one more cache line than they fill.
    for (int64_t r = 0; r < lg.lanes; r += 8) __builtin_prefetch(w + r, Write);
    __builtin_prefetch(w + lg.lanes - 1, Write);
  }
}

// The genotypes of an animal some way ahead are asked for early too, when
// the store can say where they lie.
constexpr int64_t kAnimalsAhead = 32;

// The record of lane r: the genotype, or the marker's mean when it is missing.
template <class G>
[[gnu::always_inline]] inline double record_value(G g, double mean) {
  return is_called(g) ? static_cast<double>(g) : mean;
}

// Reads a block's k markers from geno(i, r), the genotype of animal i for
// lane r, animal by animal in genotype order (the store's own order): the
// store is read once, and the genotypes of animal i wait in row
// lay.held_row[i] of `held` (one row of lanes each; a removed animal is not
// read) for the mean, the records and, on the supernodal path, the residual
// pass. Lanes past k hold 0 and are computed like the others, so that every
// lane loop has the full width.
template <class G, class Geno>
[[gnu::always_inline]] inline void read_block(const Layout& lay, const H2gcModel& model, int64_t k,
                                              const Geno& geno, G* held, BlockSums& out) {
  constexpr int64_t K = kBlockMarkers;
  const int64_t na = n_animals(model);
  double sum[K] = {};
  double count[K] = {};
  // Codes of 0, 1 and 2 add up exactly in integers, to the same sums in any order.
  int32_t isum[K] = {};
  int32_t icount[K] = {};
  // The genotypes are stored byte by byte; the sums read them back as whole
  // rows once every row is written (a row read right after its bytes were
  // stored would wait for them).
  for (int64_t i = 0; i < na; ++i) {
    if constexpr (requires { geno.prefetch(i); }) {
      if (i + kAnimalsAhead < na) geno.prefetch(i + kAnimalsAhead);
    }
    const int64_t row = lay.held_row[static_cast<size_t>(i)];
    if (row < 0) continue;
    G* h = held + row * K;
    for (int64_t r = 0; r < k; ++r) h[r] = geno(i, r);
    for (int64_t r = k; r < K; ++r) h[r] = G{0};
  }
  for (int64_t u = 0; u < lay.summed; ++u) {
    const G* h = held + u * K;
    if constexpr (std::is_same_v<G, int8_t>) {
#pragma omp simd
      for (int64_t r = 0; r < K; ++r) {
        const int32_t called = is_called(h[r]) ? 1 : 0;
        isum[r] += called * h[r];
        icount[r] += called;
      }
    } else {
      for (int64_t r = 0; r < K; ++r) {
        if (!is_called(h[r])) continue;
        sum[r] += static_cast<double>(h[r]);
        count[r] += 1.0;
      }
    }
  }
  if constexpr (std::is_same_v<G, int8_t>) {
    for (int64_t r = 0; r < K; ++r) {
      sum[r] = static_cast<double>(isum[r]);
      count[r] = static_cast<double>(icount[r]);
    }
  }
  for (int64_t r = 0; r < K; ++r) out.mean[static_cast<size_t>(r)] = count[r] > 0.0 ? sum[r] / count[r] : 0.0;
}

// The genotypes of a held row as reals: the record loops below then select
// between the genotype and the mean on reals, which the compiler turns into
// vector code (on bytes it does not).
template <int64_t L, class G>
[[gnu::always_inline]] inline void widen(const G* h, double* g) {
#pragma omp simd
  for (int64_t r = 0; r < L; ++r) g[r] = static_cast<double>(h[r]);
}

// Fills the block W of the supernodal path (lanes placed as lg says, one
// right-hand side per lane, rows in the order of the positions) with the
// records of the genotypes held in genotype order.
template <class G, class Geno>
[[gnu::always_inline]] inline void fill_block(const Layout& lay, const H2gcModel& model, int64_t k,
                                              const Geno& geno, G* held, double* W, const LaneGroups& lg,
                                              BlockSums& out) {
  constexpr int64_t K = kBlockMarkers;
  read_block<G>(lay, model, k, geno, held, out);
  const double* mean = out.mean.data();
  const int64_t L = lg.lanes;
  const int64_t groups = K / L;
  if (lg.ld == L && lg.group_stride == lay.order * L) {
    std::fill(W, W + lay.order * K, 0.0);
  } else {
    for (int64_t g = 0; g < groups; ++g)
      for (int64_t e = 0; e < lay.order; ++e) std::fill(lg.at(W, e, g * L), lg.at(W, e, g * L) + L, 0.0);
  }
  double total[K] = {};
  double first[K] = {};
  double differ[K] = {};
  if (!lay.records_list.empty()) {
    const G* h = held;
    for (int64_t r = 0; r < K; ++r) first[r] = record_value(h[r], mean[r]);
  }
  const auto nrec = static_cast<int64_t>(lay.records_list.size());
  for (int64_t k = 0; k < nrec; ++k) {
    const Record& rec = lay.records_list[static_cast<size_t>(k)];
    prefetch_record<1>(lay, k + kRecordsAhead, W, lg);
    const G* h = held + k * K;
    for (int64_t g = 0; g < groups; ++g) {
      double* w = lg.at(W, rec.position, g * L);
      const int64_t r0 = g * L;
#pragma omp simd
      for (int64_t r = 0; r < L; ++r) {
        const double y = record_value(h[r0 + r], mean[r0 + r]);
        w[r] += y;
        total[r0 + r] += y;
        differ[r0 + r] += y != first[r0 + r] ? 1.0 : 0.0;
      }
    }
  }
  for (int64_t r = 0; r < K; ++r) {
    *lg.at(W, lay.mean_position, r) = total[r];
    out.flat[static_cast<size_t>(r)] = differ[r] == 0.0;
    out.centre[static_cast<size_t>(r)] = 0.0;
    out.squares[static_cast<size_t>(r)] = 0.0;
  }
}

// The exported factor's records, held in the factor's order (row u: the
// record at lay.record_positions[u]): the centred fill takes lay.centred's
// constant (the marker's mean, or 0) from every record and adds up the
// centred records and their squares. The forward sweep adds each record to
// its row when it reaches it, so no block of right-hand sides is written
// beforehand.
template <class G>
[[gnu::always_inline]] inline void record_sums(const Layout& lay, const G* held, BlockSums& out) {
  constexpr int64_t K = kBlockMarkers;
  const double* mean = out.mean.data();
  double* centre = out.centre.data();
  for (int64_t r = 0; r < K; ++r) centre[r] = lay.centred ? mean[r] : 0.0;
  double total[K] = {};
  double squares[K] = {};
  double first[K] = {};
  double differ[K] = {};
  if (lay.records > 0)
    for (int64_t r = 0; r < K; ++r) first[r] = record_value(held[r], mean[r]);
  double g[K];
  for (int64_t u = 0; u < lay.records; ++u) {
    widen<K>(held + u * K, g);
#pragma omp simd
    for (int64_t r = 0; r < K; ++r) {
      const double y = record_value(g[r], mean[r]);
      const double c = y - centre[r];
      total[r] += c;
      squares[r] += c * c;
      differ[r] += y != first[r] ? 1.0 : 0.0;
    }
  }
  for (int64_t r = 0; r < K; ++r) {
    out.total[static_cast<size_t>(r)] = total[r];
    out.flat[static_cast<size_t>(r)] = differ[r] == 0.0;
    out.squares[static_cast<size_t>(r)] = squares[r];
  }
}

// Adds to row i's values t (L lanes) its records, the held ones from `rec`
// on (row rec_row; both move past them), and at the mean the records' total.
template <int64_t L, class G>
[[gnu::always_inline]] inline void add_records(const Layout& lay, int64_t i, const G* held, const double* mean,
                                               const double* centre, const double* total, int64_t& rec,
                                               int64_t& rec_row, double* t) {
  double g[L];
  for (; rec_row == i; rec_row = ++rec < lay.records ? lay.record_positions[static_cast<size_t>(rec)] : lay.order) {
    widen<L>(held + rec * kBlockMarkers, g);
#pragma omp simd
    for (int64_t r = 0; r < L; ++r) t[r] += record_value(g[r], mean[r]) - centre[r];
  }
  if (i == lay.mean_position)
    for (int64_t r = 0; r < L; ++r) t[r] += total[r];
}

// The forward sweep of C x = b for a group of L lanes, C = U'DU held as the
// exported factor (row i: the pivot, then the multipliers): row i's value
// z_i, once the earlier rows have taken their shares from it and its records
// (and, at the mean, the records' total) are added, goes on to the later
// rows, and y_i = z_i / d_i (z_i itself at a zero pivot, as the full solve
// leaves it). Since x = U^-1 y, b'x = z'y and the mean is w'y (the mean's
// path weights): both add up in row order, and no backward sweep is needed.
// Each row is cleared after its turn, so the block is zero for the next
// block. held, mean, centre and total point at the group's first lane.
template <int64_t L, class G>
[[gnu::always_inline]] inline void forward_block(const Layout& lay, int64_t stop, const int32_t* ia,
                                                 const int32_t* to_slot, const double* a, const G* held,
                                                 const double* mean, const double* centre, const double* total,
                                                 double* W, double* zy, double* mw) {
  const int64_t n = lay.order;
  const std::span<const PathRow> path = lay.mean_path;
  const int64_t* rec_pos = lay.record_positions.data();
  const int32_t* slot_of = lay.slot_of.data();
  double t[L];
  double y[L];
  for (int64_t r = 0; r < L; ++r) {
    zy[r] = 0.0;
    mw[r] = 0.0;
  }
  size_t next = 0;
  int64_t path_row = path.empty() ? n : path[0].position;
  int64_t rec = 0;
  int64_t rec_row = lay.records > 0 ? rec_pos[0] : n;
  for (int64_t i = 0; i < stop; ++i) {
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    double* wi = W + static_cast<int64_t>(slot_of[i]) * L;
    for (int64_t r = 0; r < L; ++r) t[r] = wi[r];
    add_records<L>(lay, i, held, mean, centre, total, rec, rec_row, t);
    const double d = a[lo];
    if (d != 0.0) {
#pragma omp simd
      for (int64_t r = 0; r < L; ++r) y[r] = t[r] / d;
    } else {
      for (int64_t r = 0; r < L; ++r) y[r] = t[r];
    }
#pragma omp simd
    for (int64_t r = 0; r < L; ++r) zy[r] += t[r] * y[r];
    if (i == path_row) {
      const double wgt = path[next].weight;
      for (int64_t r = 0; r < L; ++r) mw[r] += wgt * y[r];
      ++next;
      path_row = next < path.size() ? path[next].position : n;
    }
    for (int64_t r = 0; r < L; ++r) wi[r] = 0.0;
    for (int64_t q = lo + 1; q < hi; ++q) {
      double* wc = W + static_cast<int64_t>(to_slot[q]) * L;
      const double aq = a[q];
#pragma omp simd
      for (int64_t r = 0; r < L; ++r) wc[r] -= t[r] * aq;
    }
  }
}

// The residual sums s = y'((y - 1 mu) - Z a) of the block's lanes from the
// solved block, over the records in genotype order.
template <class G>
[[gnu::always_inline]] inline void residual_sums(const Layout& lay, const G* held, const double* W,
                                                 const LaneGroups& lg, const BlockSums& sums, double* x1,
                                                 double* s) {
  constexpr int64_t K = kBlockMarkers;
  const int64_t L = lg.lanes;
  const int64_t groups = K / L;
  for (int64_t r = 0; r < K; ++r) x1[r] = *lg.at(W, lay.mean_position, r);
  const double* mean = sums.mean.data();
  for (int64_t r = 0; r < K; ++r) s[r] = 0.0;
  const auto nrec = static_cast<int64_t>(lay.records_list.size());
  for (int64_t k = 0; k < nrec; ++k) {
    const Record& rec = lay.records_list[static_cast<size_t>(k)];
    prefetch_record<0>(lay, k + kRecordsAhead, W, lg);
    const G* h = held + k * K;
    for (int64_t g = 0; g < groups; ++g) {
      const double* x = lg.at(W, rec.position, g * L);
      const int64_t r0 = g * L;
#pragma omp simd
      for (int64_t r = 0; r < L; ++r) {
        const double y = record_value(h[r0 + r], mean[r0 + r]);
        s[r0 + r] += y * ((y - x1[r0 + r]) - x[r]);
      }
    }
  }
}

// With a panel, a group's rows of the dense top once the rows above have
// taken their shares from them: their records (and the mean's total) are
// added as the sweep would add them, and the values go to the panel's
// columns of the group's lanes (column r at P + r * T); the rows are cleared.
template <int64_t L, class G>
[[gnu::always_inline]] inline void top_to_panel(const Layout& lay, const G* held, const double* mean,
                                                const double* centre, const double* total, double* W, double* P) {
  const Layout::Top& top = lay.top;
  const int64_t* rec_pos = lay.record_positions.data();
  double t[L];
  int64_t rec = top.first_record;
  int64_t rec_row = rec < lay.records ? rec_pos[rec] : lay.order;
  for (int64_t i = top.first; i < lay.order; ++i) {
    double* wi = W + static_cast<int64_t>(lay.slot_of[static_cast<size_t>(i)]) * L;
    for (int64_t r = 0; r < L; ++r) t[r] = wi[r];
    add_records<L>(lay, i, held, mean, centre, total, rec, rec_row, t);
    for (int64_t r = 0; r < L; ++r) {
      P[(i - top.first) + r * top.rows] = t[r];
      wi[r] = 0.0;
    }
  }
}

// Sweeps every group of lanes of a block in turn: every row, or with a
// panel the rows above the dense top, whose rows then go to the panel
// (the block's 16 columns from P).
template <int64_t L, class G>
[[gnu::always_inline]] inline void sweep_groups(const Layout& lay, const sparse::ija& f, const G* held,
                                                const BlockSums& sums, double* W, double* P, double* zy,
                                                double* mw) {
  const int64_t stop = P != nullptr ? lay.top.first : lay.order;
  for (int64_t g = 0; g < kBlockMarkers / L; ++g) {
    const double* mean = sums.mean.data() + g * L;
    const double* centre = sums.centre.data() + g * L;
    const double* total = sums.total.data() + g * L;
    double* Wg = W + g * lay.slots * L;
    forward_block<L>(lay, stop, f.ia.data(), lay.to_slot.data(), f.a.data(), held + g * L, mean, centre, total, Wg,
                     zy + g * L, mw + g * L);
    if (P != nullptr) top_to_panel<L>(lay, held + g * L, mean, centre, total, Wg, P + g * L * lay.top.rows);
  }
}

// One block's work, compiled for each build; every build does the same
// multiplications, divisions and subtractions, each rounded on its own (the
// compiler contracts nothing), so the choice changes no bit. The sweeps take
// `lanes` right-hand sides at a time (2, 4, 8 or 16).
//
// zy and mw get the sums z'y and w'y of the rows swept (every row, or with
// a panel P those above the dense top).
template <class G, class Geno>
[[gnu::always_inline]] inline void solve_block(const Layout& lay, const H2gcModel& model, int64_t k,
                                               const Geno& geno, G* held, double* W, int64_t lanes, double* P,
                                               BlockSums& sums, double* zy, double* mw) {
  read_block<G>(lay, model, k, geno, held, sums);
  record_sums<G>(lay, held, sums);
  const sparse::ija& f = *model.factor;
  switch (lanes) {
    case 2:
      sweep_groups<2>(lay, f, held, sums, W, P, zy, mw);
      break;
    case 4:
      sweep_groups<4>(lay, f, held, sums, W, P, zy, mw);
      break;
    case 8:
      sweep_groups<8>(lay, f, held, sums, W, P, zy, mw);
      break;
    default:
      sweep_groups<16>(lay, f, held, sums, W, P, zy, mw);
      break;
  }
}

// A block's results from its sums z'y and w'y: s = y'(y - 1 mu - Z a) =
// y'y - b'x, both of the centred records, and the mean with the centre back.
void block_results(const BlockSums& sums, const double* zy, const double* mw, double* x1, double* s) {
  for (int64_t r = 0; r < kBlockMarkers; ++r) {
    s[r] = sums.squares[static_cast<size_t>(r)] - zy[r];
    x1[r] = mw[r] + sums.centre[static_cast<size_t>(r)];
  }
}

// The rows of the dense top for a block's columns of a solved panel (from
// P, column r at P + r * T): y_i = z_i / d_i (z_i at a zero pivot), adding
// z_i y_i and the mean's w_i y_i to the sums of the rows above, in row order
// as the sweep would.
void top_sums(const Layout& lay, const double* P, double* zy, double* mw) {
  const Layout::Top& top = lay.top;
  for (int64_t r = 0; r < kBlockMarkers; ++r) {
    const double* z = P + r * top.rows;
    double sz = zy[r];
    double sm = mw[r];
    size_t next = top.first_path;
    int64_t path_row = next < lay.mean_path.size() ? lay.mean_path[next].position : lay.order;
    for (int64_t c = 0; c < top.rows; ++c) {
      const double d = top.pivots[static_cast<size_t>(c)];
      const double y = d != 0.0 ? z[c] / d : z[c];
      sz += z[c] * y;
      if (top.first + c == path_row) {
        sm += lay.mean_path[next].weight * y;
        ++next;
        path_row = next < lay.mean_path.size() ? lay.mean_path[next].position : lay.order;
      }
    }
    zy[r] = sz;
    mw[r] = sm;
  }
}

template <class G, class Geno>
void solve_block_plain(const Layout& lay, const H2gcModel& model, int64_t k, const Geno& geno, G* held, double* W,
                       int64_t lanes, double* P, BlockSums& sums, double* zy, double* mw) {
  solve_block<G>(lay, model, k, geno, held, W, lanes, P, sums, zy, mw);
}
#if defined(__x86_64__)
template <class G, class Geno>
[[gnu::target("avx2")]] void solve_block_avx2(const Layout& lay, const H2gcModel& model, int64_t k,
                                              const Geno& geno, G* held, double* W, int64_t lanes, double* P,
                                              BlockSums& sums, double* zy, double* mw) {
  solve_block<G>(lay, model, k, geno, held, W, lanes, P, sums, zy, mw);
}
template <class G, class Geno>
[[gnu::target("avx512f")]] void solve_block_avx512(const Layout& lay, const H2gcModel& model, int64_t k,
                                                   const Geno& geno, G* held, double* W, int64_t lanes, double* P,
                                                   BlockSums& sums, double* zy, double* mw) {
  solve_block<G>(lay, model, k, geno, held, W, lanes, P, sums, zy, mw);
}
#endif

// The batch path's two passes over a block held in the batch (lanes side by
// side in rows of the batch), compiled for each build like solve_block.
template <class G, class Geno>
void fill_plain(const Layout& lay, const H2gcModel& model, int64_t k, const Geno& geno, G* held, double* W,
                const LaneGroups& lg, BlockSums& sums) {
  fill_block<G>(lay, model, k, geno, held, W, lg, sums);
}
template <class G>
void residual_plain(const Layout& lay, const G* held, const double* W, const LaneGroups& lg, const BlockSums& sums,
                    double* x1, double* s) {
  residual_sums<G>(lay, held, W, lg, sums, x1, s);
}
#if defined(__x86_64__)
template <class G, class Geno>
[[gnu::target("avx2")]] void fill_avx2(const Layout& lay, const H2gcModel& model, int64_t k, const Geno& geno,
                                       G* held, double* W, const LaneGroups& lg, BlockSums& sums) {
  fill_block<G>(lay, model, k, geno, held, W, lg, sums);
}
template <class G>
[[gnu::target("avx2")]] void residual_avx2(const Layout& lay, const G* held, const double* W, const LaneGroups& lg,
                                           const BlockSums& sums, double* x1, double* s) {
  residual_sums<G>(lay, held, W, lg, sums, x1, s);
}
template <class G, class Geno>
[[gnu::target("avx512f")]] void fill_avx512(const Layout& lay, const H2gcModel& model, int64_t k, const Geno& geno,
                                            G* held, double* W, const LaneGroups& lg, BlockSums& sums) {
  fill_block<G>(lay, model, k, geno, held, W, lg, sums);
}
template <class G>
[[gnu::target("avx512f")]] void residual_avx512(const Layout& lay, const G* held, const double* W,
                                                const LaneGroups& lg, const BlockSums& sums, double* x1,
                                                double* s) {
  residual_sums<G>(lay, held, W, lg, sums, x1, s);
}
#endif

// Blocks of a panel of the dense top: 256 markers a triangular solve.
constexpr int64_t kPanelBlocks = 16;

// The least dense top solved in panels: set for tests, else chosen.
std::atomic<int64_t>& top_rows_setting() {
  static std::atomic<int64_t> rows{0};
  return rows;
}

// The lanes a sweep takes at a time: set for benchmarks, else chosen.
std::atomic<int>& sweep_lanes_setting() {
  static std::atomic<int> lanes{0};
  return lanes;
}

int block_build() {
#if defined(__x86_64__)
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  return family.usable(-1);
#else
  return 0;
#endif
}

// The marker loop shared by the members. make_loader() is called once per
// thread and returns that thread's loader: load(markers) prepares the
// block's markers and returns geno(i, r), the genotype of animal i for lane r.
// Writes a block's outputs from its solved mean equation (x1, one value per
// lane) and residual sums.
void block_outputs(const Layout& lay, std::span<const int64_t> markers, const BlockSums& sums, const double* x1,
                   const double* s, double lambda, std::span<double> mu, std::span<double> ve,
                   std::span<double> va) {
  for (size_t u = 0; u < markers.size(); ++u) {
    const auto j = static_cast<size_t>(markers[u]);
    // Records without variation have no residual: the sum is rounding
    // noise, and a tiny positive variance would give a meaningless likelihood.
    const double sr = sums.flat[u] ? 0.0 : s[u];
    mu[j] = x1[u];
    ve[j] = lay.records > 1 ? sr / static_cast<double>(lay.records - 1) : sr;
    va[j] = ve[j] / lambda;
  }
}

// Blocks of sixteen markers per thread in a batch of the supernodal path:
// four of them make two slices of the block solves for each thread.
constexpr int64_t kBatchBlocksPerThread = 4;

// The supernodal path: a batch of blocks is filled by the team (each block
// by one thread, in equation order), solved at once through the factor's
// block solves (level-3 kernels on slices of right-hand sides, the values of
// a right-hand side the same for any slice and team) and its residual sums
// taken by the team from the same batch. Memory: the batch (order x lanes
// reals) and the genotypes its blocks hold, besides the solves' own rooms.
template <class G, class MakeLoader>
int batch_loop(std::span<const int64_t> kept, const Layout& lay, const H2gcModel& model, double lambda,
               std::span<double> mu, std::span<double> ve, std::span<double> va, int threads,
               const MakeLoader& make_loader) {
  constexpr int64_t K = kBlockMarkers;
  const auto nkept = static_cast<int64_t>(kept.size());
  const int64_t nblocks = (nkept + K - 1) / K;
  const int team = threads >= 2 ? threads : 1;
  const int64_t batch_blocks = std::min<int64_t>(nblocks, kBatchBlocksPerThread * team);
  const int64_t ldw = batch_blocks * K;
  const LaneGroups lg{K, ldw, 0};
  const int64_t na = std::max<int64_t>(n_animals(model), 1);
  const int build = block_build();
  // Every value of the batch and of the held genotypes is written by the
  // fill before it is read: the team touches the pages first.
  std::vector<double, runtime::NoInitAllocator<double>> w;
  std::vector<G, runtime::NoInitAllocator<G>> held;
  try {
    w.resize(static_cast<size_t>(lay.order * ldw));
    held.resize(static_cast<size_t>(batch_blocks * na * K));
  } catch (const std::bad_alloc&) {
    return kH2gcNoRoom;
  }
  std::vector<BlockSums> sums(static_cast<size_t>(batch_blocks));
  const supernodal::Sx2Factor& f = *model.blocks;
  for (int64_t b0 = 0; b0 < nblocks; b0 += batch_blocks) {
    const int64_t nb = std::min(batch_blocks, nblocks - b0);
    const int64_t lanes = std::min(nkept, (b0 + nb) * K) - b0 * K;
    auto block_markers = [&](int64_t q) {
      const int64_t first = (b0 + q) * K;
      return kept.subspan(static_cast<size_t>(first), static_cast<size_t>(std::min(nkept, first + K) - first));
    };
    auto fill = [&]() {
      auto load = make_loader();
#pragma omp for schedule(static)
      for (int64_t q = 0; q < nb; ++q) {
        const std::span<const int64_t> markers = block_markers(q);
        const auto k = static_cast<int64_t>(markers.size());
        const auto geno = load(markers);
        G* h = held.data() + q * na * K;
        double* W = w.data() + q * K;
        BlockSums& bs = sums[static_cast<size_t>(q)];
#if defined(__x86_64__)
        if (build == 2) {
          fill_avx512<G>(lay, model, k, geno, h, W, lg, bs);
        } else if (build == 1) {
          fill_avx2<G>(lay, model, k, geno, h, W, lg, bs);
        } else {
          fill_plain<G>(lay, model, k, geno, h, W, lg, bs);
        }
#else
        fill_plain<G>(lay, model, k, geno, h, W, lg, bs);
#endif
      }
    };
    auto residuals = [&]() {
      double s[K];
      double x1[K];
#pragma omp for schedule(static)
      for (int64_t q = 0; q < nb; ++q) {
        const G* h = held.data() + q * na * K;
        const double* W = w.data() + q * K;
        const BlockSums& bs = sums[static_cast<size_t>(q)];
#if defined(__x86_64__)
        if (build == 2) {
          residual_avx512<G>(lay, h, W, lg, bs, x1, s);
        } else if (build == 1) {
          residual_avx2<G>(lay, h, W, lg, bs, x1, s);
        } else {
          residual_plain<G>(lay, h, W, lg, bs, x1, s);
        }
#else
        residual_plain<G>(lay, h, W, lg, bs, x1, s);
#endif
        block_outputs(lay, block_markers(q), bs, x1, s, lambda, mu, ve, va);
      }
    };
    if (team >= 2) {
#pragma omp parallel num_threads(team)
      {
        runtime::note_team("gene content");
        fill();
      }
    } else {
      fill();
    }
    supernodal::SliceIo io;
    io.trans = true;
    io.nrhs = static_cast<int32_t>(lanes);
    io.rhs = runtime::MatrixRef<const double>(w.data(), lanes, lay.order, 1, ldw);
    io.sol = runtime::MatrixRef<double>(w.data(), lanes, lay.order, 1, ldw);
    io.perm = model.blocks_perm.data();
    if (!supernodal::solve_in_slices(f, io, model.blocks_ldl, team)) return kH2gcNoRoom;
    if (team >= 2) {
#pragma omp parallel num_threads(team)
      {
        runtime::note_team("gene content");
        residuals();
      }
    } else {
      residuals();
    }
  }
  return kH2gcOk;
}

template <class G, class MakeLoader>
int marker_loop(int64_t m, const Layout& lay, const H2gcModel& model, double lambda, std::span<double> mu,
                std::span<double> ve, std::span<double> va, int threads, const MakeLoader& make_loader) {
  // Blocks of markers still in, so that removed markers leave no block short.
  std::vector<int64_t> kept;
  for (int64_t j = 0; j < m; ++j)
    if (model.marker_removed[static_cast<size_t>(j)] == 0) kept.push_back(j);
  const auto nkept = static_cast<int64_t>(kept.size());
  const int64_t nblocks = (nkept + kBlockMarkers - 1) / kBlockMarkers;
  if (nblocks == 0) return kH2gcOk;
  if (model.blocks != nullptr) return batch_loop<G>(kept, lay, model, lambda, mu, ve, va, threads, make_loader);
  const int build = block_build();
  const int64_t lanes = qc_h2gc_sweep_lanes();
  const int64_t top_rows = lay.top.rows;
  auto run = [&]() {
    auto load = make_loader();
    std::vector<double> w(static_cast<size_t>(lay.slots * kBlockMarkers));
    std::vector<G> held(static_cast<size_t>(std::max<int64_t>(n_animals(model), 1) * kBlockMarkers));
    double s[kBlockMarkers];
    double x1[kBlockMarkers];
    // With a dense top, a thread's consecutive blocks wait in a panel for
    // one triangular solve of the top's rows; a panel not full is solved
    // with zero columns in the others, so that every solve has the same
    // shape and a marker's values do not depend on its neighbours.
    struct Waiting {
      int64_t first = 0;
      int64_t k = 0;
      BlockSums sums;
      double zy[kBlockMarkers];
      double mw[kBlockMarkers];
    };
    std::vector<Waiting> waiting(static_cast<size_t>(top_rows > 0 ? kPanelBlocks : 1));
    std::vector<double> panel(static_cast<size_t>(top_rows * kPanelBlocks * kBlockMarkers));
    int64_t nwaiting = 0;
    auto solve_panel = [&]() {
      if (nwaiting == 0) return;
      std::fill(panel.begin() + nwaiting * kBlockMarkers * top_rows, panel.end(), 0.0);
      const auto m_rows = static_cast<BlasInt>(top_rows);
      const auto n_cols = static_cast<BlasInt>(kPanelBlocks * kBlockMarkers);
      const double one = 1.0;
      dtrsm_("L", "L", "N", "U", &m_rows, &n_cols, &one, lay.top.lower.data(), &m_rows, panel.data(), &m_rows, 1, 1,
             1, 1);
      for (int64_t b = 0; b < nwaiting; ++b) {
        Waiting& wb = waiting[static_cast<size_t>(b)];
        top_sums(lay, panel.data() + b * kBlockMarkers * top_rows, wb.zy, wb.mw);
        block_results(wb.sums, wb.zy, wb.mw, x1, s);
        const std::span<const int64_t> markers(kept.data() + wb.first, static_cast<size_t>(wb.k));
        block_outputs(lay, markers, wb.sums, x1, s, lambda, mu, ve, va);
      }
      nwaiting = 0;
    };
#pragma omp for schedule(static)
    for (int64_t blk = 0; blk < nblocks; ++blk) {
      const int64_t first = blk * kBlockMarkers;
      const int64_t k = std::min(nkept, first + kBlockMarkers) - first;
      const std::span<const int64_t> markers(kept.data() + first, static_cast<size_t>(k));
      const auto geno = load(markers);
      Waiting& wb = waiting[static_cast<size_t>(nwaiting)];
      wb.first = first;
      wb.k = k;
      double* P = top_rows > 0 ? panel.data() + nwaiting * kBlockMarkers * top_rows : nullptr;
#if defined(__x86_64__)
      if (build == 2) {
        solve_block_avx512<G>(lay, model, k, geno, held.data(), w.data(), lanes, P, wb.sums, wb.zy, wb.mw);
      } else if (build == 1) {
        solve_block_avx2<G>(lay, model, k, geno, held.data(), w.data(), lanes, P, wb.sums, wb.zy, wb.mw);
      } else {
        solve_block_plain<G>(lay, model, k, geno, held.data(), w.data(), lanes, P, wb.sums, wb.zy, wb.mw);
      }
#else
      solve_block_plain<G>(lay, model, k, geno, held.data(), w.data(), lanes, P, wb.sums, wb.zy, wb.mw);
#endif
      if (top_rows > 0) {
        if (++nwaiting == kPanelBlocks) solve_panel();
      } else {
        block_results(wb.sums, wb.zy, wb.mw, x1, s);
        block_outputs(lay, markers, wb.sums, x1, s, lambda, mu, ve, va);
      }
    }
    solve_panel();
  };
  // The panels' solves run on the thread that asks for them.
  runtime::TeamScope scope;
  scope.set(1);
  if (threads >= 2) {
#pragma omp parallel num_threads(threads)
    {
      runtime::note_team("gene content");
      run();
    }
  } else {
    run();  // an orphaned worksharing loop runs whole on the calling thread
  }
  return kH2gcOk;
}

bool outputs_fit(int64_t m, const H2gcModel& model, std::span<double> mu, std::span<double> ve,
                 std::span<double> va) {
  const auto fits = [m](size_t size) { return static_cast<int64_t>(size) >= m; };
  return fits(model.marker_removed.size()) && fits(mu.size()) && fits(ve.size()) && fits(va.size());
}

template <class T>
int matrix_member(gt::MatrixRef<const T> store, char layout, double lambda, const H2gcModel& model,
                  std::span<double> mu, std::span<double> ve, std::span<double> va, int threads) {
  const bool by_animal_rows = layout == 'N' || layout == 'n';
  if (!by_animal_rows && layout != 'T' && layout != 't') return kH2gcBadLayout;
  const int64_t m = by_animal_rows ? store.cols : store.rows;
  const int64_t animals = by_animal_rows ? store.rows : store.cols;
  const int64_t na = n_animals(model);
  if (animals < na || !outputs_fit(m, model, mu, ve, va) || (na > 0 && store.data == nullptr)) return kH2gcBadSizes;
  Layout lay;
  if (const int st = prepare(model, lambda, lay); st != kH2gcOk) return st;
  return marker_loop<T>(m, lay, model, lambda, mu, ve, va, threads, [&]() {
    return [&](std::span<const int64_t> markers) {
      return [&store, markers, by_animal_rows](int64_t i, int64_t r) {
        const int64_t j = markers[static_cast<size_t>(r)];
        return by_animal_rows ? store(i, j) : store(j, i);
      };
    };
  });
}

// A block's genotypes in the packed store: each lane's word and slot in
// every animal's column. The columns lie far apart (a whole marker line
// each), so every animal's words are a jump that the fill asks for early.
template <class W>
struct PackedGeno {
  const gt::PackedView<const W>* store;
  const int64_t* word;
  const int* shift;
  int64_t last_word;  // the word of the block's last marker
  int8_t operator()(int64_t i, int64_t r) const {
    const W* col = store->column(i);
    return gt::kDecodeTable[static_cast<size_t>((col[word[r]] >> shift[r]) & W{3})];
  }
  void prefetch(int64_t i) const {
    const W* col = store->column(i);
    __builtin_prefetch(col + word[0]);
    if (last_word != word[0]) __builtin_prefetch(col + last_word);
  }
};

template <class W>
int packed_member(gt::PackedView<const W> store, char layout, double lambda, const H2gcModel& model,
                  std::span<double> mu, std::span<double> ve, std::span<double> va, int threads) {
  if (layout != 'T' && layout != 't') return kH2gcBadLayout;
  constexpr int64_t slots = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t m = static_cast<int64_t>(model.marker_removed.size());
  const int64_t na = n_animals(model);
  if (store.ncols < na || store.nwords * slots < m || !outputs_fit(m, model, mu, ve, va) ||
      (na > 0 && m > 0 && store.data == nullptr))
    return kH2gcBadSizes;
  Layout lay;
  if (const int st = prepare(model, lambda, lay); st != kH2gcOk) return st;
  // The block's markers lie in a few neighbouring words of every animal's
  // column; each lane keeps the word and slot of its marker.
  return marker_loop<int8_t>(m, lay, model, lambda, mu, ve, va, threads, [&]() {
    return [&, word = std::array<int64_t, kBlockMarkers>{},
            shift = std::array<int, kBlockMarkers>{}](std::span<const int64_t> markers) mutable {
      for (size_t r = 0; r < markers.size(); ++r) {
        word[r] = markers[r] / slots;
        shift[r] = static_cast<int>(2 * (markers[r] % slots));
      }
      return PackedGeno<W>{&store, word.data(), shift.data(), word[markers.size() - 1]};
    };
  });
}

template <class G>
double mean_of(std::span<const G> g, const H2gcModel& model) {
  const int64_t na = std::min<int64_t>(n_animals(model), static_cast<int64_t>(g.size()));
  double sum = 0.0;
  int64_t count = 0;
  for (int64_t i = 0; i < na; ++i) {
    if (flag_at(model.animal_removed, i) || !is_called(g[static_cast<size_t>(i)])) continue;
    sum += static_cast<double>(g[static_cast<size_t>(i)]);
    ++count;
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

template <class G>
void fill_rhs(std::span<const G> g, const H2gcModel& model, double mean, std::span<double> b) {
  std::fill(b.begin(), b.end(), 0.0);
  if (b.empty()) return;
  const int64_t na = std::min<int64_t>(n_animals(model), static_cast<int64_t>(g.size()));
  double total = 0.0;
  for (int64_t i = 0; i < na; ++i) {
    const int32_t e = qc_h2gc_equation(model, i);
    if (e < 1 || e > static_cast<int64_t>(b.size())) continue;
    const G v = g[static_cast<size_t>(i)];
    const double y = is_called(v) ? static_cast<double>(v) : mean;
    b[static_cast<size_t>(e - 1)] += y;
    total += y;
  }
  b[0] = total;
}

template <class G>
double residual_variance(std::span<const G> g, const H2gcModel& model, double mean, std::span<const double> x) {
  if (x.empty()) return 0.0;
  const int64_t na = std::min<int64_t>(n_animals(model), static_cast<int64_t>(g.size()));
  double s = 0.0;
  int64_t c = 0;
  double lowest = 0.0;
  double highest = 0.0;
  for (int64_t i = 0; i < na; ++i) {
    const int32_t e = qc_h2gc_equation(model, i);
    if (e < 1 || e > static_cast<int64_t>(x.size())) continue;
    const G v = g[static_cast<size_t>(i)];
    const double y = is_called(v) ? static_cast<double>(v) : mean;
    s += y * ((y - x[0]) - x[static_cast<size_t>(e - 1)]);
    lowest = c == 0 ? y : std::min(lowest, y);
    highest = c == 0 ? y : std::max(highest, y);
    ++c;
  }
  if (lowest == highest) s = 0.0;
  return c > 1 ? s / static_cast<double>(c - 1) : s;
}

}  // namespace

int32_t qc_h2gc_equation(const H2gcModel& model, int64_t i) {
  if (i < 0 || i >= n_animals(model) || flag_at(model.animal_removed, i)) return 0;
  const int32_t p = model.pedigree_codes[static_cast<size_t>(i)];
  if (p < 1 || p > static_cast<int64_t>(model.newid.size())) return 0;
  const int32_t k = model.newid[static_cast<size_t>(p - 1)];
  return k >= 1 ? k + 1 : 0;
}

int64_t qc_h2gc_record_count(const H2gcModel& model) {
  int64_t c = 0;
  for (int64_t i = 0; i < n_animals(model); ++i) c += qc_h2gc_equation(model, i) >= 1 ? 1 : 0;
  return c;
}

double qc_h2gc_mean_real64(std::span<const double> g, const H2gcModel& model) { return mean_of(g, model); }
double qc_h2gc_mean_int8(std::span<const int8_t> g, const H2gcModel& model) { return mean_of(g, model); }
void qc_h2gc_fill_rhs_real64(std::span<const double> g, const H2gcModel& model, double mean, std::span<double> b) {
  fill_rhs(g, model, mean, b);
}
void qc_h2gc_fill_rhs_int8(std::span<const int8_t> g, const H2gcModel& model, double mean, std::span<double> b) {
  fill_rhs(g, model, mean, b);
}
double qc_h2gc_residual_variance_real64(std::span<const double> g, const H2gcModel& model, double mean,
                                        std::span<const double> x) {
  return residual_variance(g, model, mean, x);
}
double qc_h2gc_residual_variance_int8(std::span<const int8_t> g, const H2gcModel& model, double mean,
                                      std::span<const double> x) {
  return residual_variance(g, model, mean, x);
}

void qc_h2gc_set_top_panel_rows(int64_t rows) { top_rows_setting().store(rows, std::memory_order_relaxed); }

int64_t qc_h2gc_top_panel_rows() {
  const int64_t set = top_rows_setting().load(std::memory_order_relaxed);
  return set == 0 ? kTopPanelRows : set;
}

void qc_h2gc_set_sweep_lanes(int lanes) { sweep_lanes_setting().store(lanes, std::memory_order_relaxed); }

int64_t qc_h2gc_sweep_lanes() {
  const int set = sweep_lanes_setting().load(std::memory_order_relaxed);
  return set == 2 || set == 4 || set == 8 ? set : kBlockMarkers;
}

int QC_H2GC_KERNEL_REAL64(gt::MatrixRef<const double> store, char layout, double lambda, const H2gcModel& model,
                          std::span<double> mu, std::span<double> ve, std::span<double> va, int threads) {
  return matrix_member<double>(store, layout, lambda, model, mu, ve, va, threads);
}

int QC_H2GC_KERNEL_INT8(gt::MatrixRef<const int8_t> store, char layout, double lambda, const H2gcModel& model,
                        std::span<double> mu, std::span<double> ve, std::span<double> va, int threads) {
  return matrix_member<int8_t>(store, layout, lambda, model, mu, ve, va, threads);
}

int QC_H2GC_KERNEL_32(gt::PackedView<const uint32_t> store, char layout, double lambda, const H2gcModel& model,
                      std::span<double> mu, std::span<double> ve, std::span<double> va, int threads) {
  return packed_member<uint32_t>(store, layout, lambda, model, mu, ve, va, threads);
}

int QC_H2GC_KERNEL_64(gt::PackedView<const uint64_t> store, char layout, double lambda, const H2gcModel& model,
                      std::span<double> mu, std::span<double> ve, std::span<double> va, int threads) {
  return packed_member<uint64_t>(store, layout, lambda, model, mu, ve, va, threads);
}

}  // namespace orvex::qc
