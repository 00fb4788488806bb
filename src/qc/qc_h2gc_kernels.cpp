// Gene-content kernels: every marker is one right-hand side of the same
// equations, so each costs a pass over its genotypes and a share of a sparse
// solve with the shared factor, eight markers at a time. The right-hand sides
// are placed straight into the factor's order, so a solve needs no reordering
// and no allocation.
#include "qc/qc_h2gc_kernels.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "runtime/threads.h"
#include "sparse/ija_factor_solve.h"

namespace orvex::qc {

namespace gt = orvex::genotypes;

namespace {

bool is_called(double g) { return g >= 0.0 && g <= 2.0; }
bool is_called(int8_t g) { return g == 0 || g == 1 || g == 2; }

bool flag_at(std::span<const int32_t> flags, int64_t i) {
  return i < static_cast<int64_t>(flags.size()) && flags[static_cast<size_t>(i)] != 0;
}

int64_t n_animals(const H2gcModel& model) { return static_cast<int64_t>(model.pedigree_codes.size()); }

// Where each animal's record goes in the factor's order, checked once.
struct Layout {
  std::vector<int64_t> position;  // per genotyped animal: 0-based factor position, -1 without record
  int64_t mean_position = 0;
  int64_t order = 0;
  int64_t records = 0;
};

int prepare(const H2gcModel& model, Layout& out) {
  const sparse::ija* f = model.factor;
  if (f == nullptr || f->n < 1 || !f->allocated()) return kH2gcBadFactor;
  const int64_t n = f->n;
  if (static_cast<int64_t>(f->ia.size()) < n + 1) return kH2gcBadFactor;
  if (static_cast<int64_t>(model.inv.size()) < n) return kH2gcBadFactor;
  // inv must be a permutation of 1..n, or a record would land on a wrong equation.
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (int64_t e = 0; e < n; ++e) {
    const int32_t p = model.inv[static_cast<size_t>(e)];
    if (p < 1 || p > n || seen[static_cast<size_t>(p - 1)]) return kH2gcBadFactor;
    seen[static_cast<size_t>(p - 1)] = 1;
  }
  const int64_t na = n_animals(model);
  if (static_cast<int64_t>(model.animal_removed.size()) < na) return kH2gcBadSizes;
  out.order = n;
  out.mean_position = model.inv[0] - 1;
  out.position.assign(static_cast<size_t>(na), -1);
  out.records = 0;
  for (int64_t i = 0; i < na; ++i) {
    const int32_t e = qc_h2gc_equation(model, i);
    if (e < 1) continue;
    if (e > n) return kH2gcBadFactor;
    out.position[static_cast<size_t>(i)] = model.inv[static_cast<size_t>(e - 1)] - 1;
    ++out.records;
  }
  return kH2gcOk;
}

// Markers solved together: the factor is read once for the block, and each
// marker's solve does the same operations as it would alone.
constexpr int64_t kBlockMarkers = 8;

// What the residual pass needs of one marker's right-hand side.
struct MarkerRhs {
  double mean = 0.0;
  bool flat = true;  // every record the same value
};

// Right-hand side r of W (W(r, e) at factor position e) from the marker's
// genotypes g (one per animal).
template <class G, class Acc>
MarkerRhs fill_marker(const G* g, const Layout& lay, const H2gcModel& model, Acc W, int64_t r) {
  const int64_t na = n_animals(model);
  double sum = 0.0;
  int64_t count = 0;
  for (int64_t i = 0; i < na; ++i) {
    if (model.animal_removed[static_cast<size_t>(i)] != 0 || !is_called(g[i])) continue;
    sum += static_cast<double>(g[i]);
    ++count;
  }
  MarkerRhs out;
  out.mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
  for (int64_t e = 0; e < lay.order; ++e) W(r, e) = 0.0;
  double total = 0.0;
  double lowest = 0.0;
  double highest = 0.0;
  bool first = true;
  for (int64_t i = 0; i < na; ++i) {
    const int64_t pos = lay.position[static_cast<size_t>(i)];
    if (pos < 0) continue;
    const double y = is_called(g[i]) ? static_cast<double>(g[i]) : out.mean;
    W(r, pos) += y;
    total += y;
    lowest = first ? y : std::min(lowest, y);
    highest = first ? y : std::max(highest, y);
    first = false;
  }
  W(r, lay.mean_position) = total;
  out.flat = lowest == highest;
  return out;
}

// Mean, residual and additive variances of the marker from its solution
// (right-hand side r of W after the solve).
template <class G, class Acc>
void finish_marker(const G* g, const Layout& lay, const H2gcModel& model, double lambda, Acc W, int64_t r,
                   const MarkerRhs& rhs, double& mu, double& ve, double& va) {
  const int64_t na = n_animals(model);
  const double x1 = W(r, lay.mean_position);
  double s = 0.0;
  for (int64_t i = 0; i < na; ++i) {
    const int64_t pos = lay.position[static_cast<size_t>(i)];
    if (pos < 0) continue;
    const double y = is_called(g[i]) ? static_cast<double>(g[i]) : rhs.mean;
    s += y * ((y - x1) - W(r, pos));
  }
  mu = x1;
  // Records without variation have no residual: the sum above is rounding
  // noise, and a tiny positive variance would give a meaningless likelihood.
  if (rhs.flat) s = 0.0;
  ve = lay.records > 1 ? s / static_cast<double>(lay.records - 1) : s;
  va = ve / lambda;
}

struct BlockRows {
  double* p;
  double& operator()(int64_t r, int64_t e) const { return p[r + e * kBlockMarkers]; }
};

// The marker loop shared by the members. make_loader() is called once per
// thread and returns that thread's load(j, g), which fills the genotypes of
// marker j; markers reach a thread in ascending order.
template <class G, class MakeLoader>
void marker_loop(int64_t m, const Layout& lay, const H2gcModel& model, double lambda, std::span<double> mu,
                 std::span<double> ve, std::span<double> va, int threads, const MakeLoader& make_loader) {
  const int64_t na = std::max<int64_t>(n_animals(model), 1);
  // Blocks of markers still in, so that removed markers leave no block short.
  std::vector<int64_t> kept;
  for (int64_t j = 0; j < m; ++j)
    if (model.marker_removed[static_cast<size_t>(j)] == 0) kept.push_back(j);
  const auto nkept = static_cast<int64_t>(kept.size());
  const int64_t nblocks = (nkept + kBlockMarkers - 1) / kBlockMarkers;
  auto run = [&]() {
    auto load = make_loader();
    std::vector<G> g(static_cast<size_t>(na * kBlockMarkers));
    std::vector<double> w(static_cast<size_t>(lay.order * kBlockMarkers));
    const BlockRows W{w.data()};
#pragma omp for schedule(static)
    for (int64_t blk = 0; blk < nblocks; ++blk) {
      std::array<int64_t, kBlockMarkers> markers{};
      std::array<MarkerRhs, kBlockMarkers> rhs{};
      int64_t k = 0;
      for (int64_t q = blk * kBlockMarkers; q < std::min(nkept, (blk + 1) * kBlockMarkers); ++q) {
        const int64_t j = kept[static_cast<size_t>(q)];
        G* gj = g.data() + k * na;
        load(j, gj);
        rhs[static_cast<size_t>(k)] = fill_marker(gj, lay, model, W, k);
        markers[static_cast<size_t>(k)] = j;
        ++k;
      }
      if (k == 0) continue;
      sparse::solve_ija_factor_block(*model.factor, static_cast<int32_t>(k),
                                     dense::MatrixRef<double>(w.data(), k, lay.order, 1, kBlockMarkers));
      for (int64_t r = 0; r < k; ++r) {
        const auto j = static_cast<size_t>(markers[static_cast<size_t>(r)]);
        finish_marker(g.data() + r * na, lay, model, lambda, W, r, rhs[static_cast<size_t>(r)], mu[j], ve[j],
                      va[j]);
      }
    }
  };
  if (threads >= 2) {
#pragma omp parallel num_threads(threads)
    {
      runtime::note_team("gene content");
      run();
    }
  } else {
    run();  // an orphaned worksharing loop runs whole on the calling thread
  }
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
  if (const int st = prepare(model, lay); st != kH2gcOk) return st;
  marker_loop<T>(m, lay, model, lambda, mu, ve, va, threads, [&]() {
    return [&](int64_t j, T* g) {
      for (int64_t i = 0; i < na; ++i) g[i] = by_animal_rows ? store(i, j) : store(j, i);
    };
  });
  return kH2gcOk;
}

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
  if (const int st = prepare(model, lay); st != kH2gcOk) return st;
  // Every animal's word of the current marker block is gathered once and kept
  // for the block's other markers: the columns lie far apart in memory.
  marker_loop<int8_t>(m, lay, model, lambda, mu, ve, va, threads, [&]() {
    return
        [&, words = std::vector<W>(static_cast<size_t>(na)), cached = int64_t{-1}](int64_t j, int8_t* g) mutable {
          const int64_t word = j / slots;
          if (word != cached) {
            for (int64_t i = 0; i < na; ++i) words[static_cast<size_t>(i)] = store.column(i)[word];
            cached = word;
          }
          const int shift = static_cast<int>(2 * (j % slots));
          for (int64_t i = 0; i < na; ++i) {
            const auto code = static_cast<size_t>((words[static_cast<size_t>(i)] >> shift) & W{3});
            g[i] = gt::kDecodeTable[code];
          }
        };
  });
  return kH2gcOk;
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
