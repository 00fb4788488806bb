// Linkage disequilibrium as the squared correlation of genotype codes over
// pairs of SNPs. The pairs are computed on a team without reading the codes
// this step sets; a pass in map-rank order then applies the LD filter and
// writes "ld_results" exactly as one thread walking the ranks would, so the
// file and the codes do not depend on the team.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "genomic/correlation_helpers.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/marker_redundancy.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// A pair kept by the team: the earlier SNP's map rank (from 0), r², and the
// end of its line in the row's text (lines only for the pairs above the
// output threshold).
struct LdRowPair {
  int32_t q = 0;
  double r2 = 0.0;
  size_t end = 0;
};

// The pairs of one row kept for the pass in rank order, their lines
// formatted by the team.
struct LdRowResult {
  std::vector<LdRowPair> pairs;
  std::string text;
};

// The genotypes of SNP i as one contiguous run: the store's own column when
// it is contiguous, else a copy into `buf`.
const double* ld_snp_values(const GenotypeMatrixView& g, int64_t i, std::vector<double>& buf) {
  const rt::VectorRef<const double> v = g.snp(i);
  if (v.stride == 1) return v.data;
  buf.resize(static_cast<size_t>(v.size));
  for (int64_t k = 0; k < v.size; ++k) buf[static_cast<size_t>(k)] = v[k];
  return buf.data();
}

// r² over the animals where neither genotype is missing, summed in animal
// order as the correlation helpers sum the kept values, so that the bits are
// theirs.
double ld_kernel_r2(const double* x, const double* y, int64_t na, double var_x, double var_y) {
  if (var_x == 0.0 || var_y == 0.0) return 0.0;
  int64_t n = 0;
  double sx = 0.0, sy = 0.0;
  for (int64_t k = 0; k < na; ++k) {
    if (x[k] == kMissingGenotype || y[k] == kMissingGenotype) continue;
    sx += x[k];
    sy += y[k];
    ++n;
  }
  const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int64_t k = 0; k < na; ++k) {
    if (x[k] == kMissingGenotype || y[k] == kMissingGenotype) continue;
    const double dx = x[k] - mx, dy = y[k] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  const double r = sxy / (std::sqrt(sxx * syy) + 1e-20);
  return r * r;
}

// The same through the correlation helpers, whose trace lines the message
// level asks for; one pair's lines stay together on the screen.
double ld_traced_r2(const double* x, const double* y, int64_t na, double var_x, double var_y) {
  std::vector<double> kx, ky;
  for (int64_t k = 0; k < na; ++k) {
    if (x[k] == kMissingGenotype || y[k] == kMissingGenotype) continue;
    kx.push_back(x[k]);
    ky.push_back(y[k]);
  }
  double r = 0.0;
#pragma omp critical(ld_trace_lines)
  r = correlation_xy(rt::VectorRef<const double>(kx.data(), static_cast<int64_t>(kx.size())),
                     rt::VectorRef<const double>(ky.data(), static_cast<int64_t>(ky.size())), 0, var_x, var_y);
  return r * r;
}

// What a SNP without missing genotypes needs for every pair with another
// such SNP: the sum of its genotypes in animal order, their mean and the sum
// of squared deviations from it. These are the sums the pair kernel forms
// over all animals, in the same order, so they are the same bits.
struct LdSnpSums {
  bool complete = false;
  double mean = 0.0;
  double ssq = 0.0;
};

std::vector<LdSnpSums> ld_snp_sums(const GenotypeMatrixView& g, int team) {
  const int64_t ns = g.n_snp(), na = g.n_anim();
  std::vector<LdSnpSums> out(static_cast<size_t>(ns));
#pragma omp parallel num_threads(team)
  {
    std::vector<double> buf;
#pragma omp for schedule(static)
    for (int64_t s = 0; s < ns; ++s) {
      if (s == 0) rt::note_team("CALCULATELD sums");
      const double* x = ld_snp_values(g, s, buf);
      LdSnpSums& t = out[static_cast<size_t>(s)];
      t.complete = na > 0;
      double sum = 0.0;
      for (int64_t k = 0; k < na; ++k) {
        if (x[k] == kMissingGenotype) t.complete = false;
        sum += x[k];
      }
      if (!t.complete) continue;
      t.mean = sum / static_cast<double>(na);
      double ssq = 0.0;
      for (int64_t k = 0; k < na; ++k) {
        const double d = x[k] - t.mean;
        ssq += d * d;
      }
      t.ssq = ssq;
    }
  }
  return out;
}

// One thread's work on one row: the partners' ranks and their r².
struct LdRowWork {
  int32_t s = -1;
  std::vector<int32_t> partners;
  std::vector<size_t> fast;
  std::vector<size_t> single;
  std::vector<double> r2;
  std::vector<double> dx;
  std::array<std::vector<double>, 4> ybuf;
  std::vector<double> xbuf;
};

// Σ dx·(y − mean) for four complete partners at once: four independent
// chains, each summed in animal order.
void ld_cross4(const double* dx, int64_t na, const std::array<const double*, 4>& y, const std::array<double, 4>& m,
               std::array<double, 4>& sxy) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  const double *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3];
  const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  for (int64_t k = 0; k < na; ++k) {
    const double d = dx[k];
    a0 += d * (y0[k] - m0);
    a1 += d * (y1[k] - m1);
    a2 += d * (y2[k] - m2);
    a3 += d * (y3[k] - m3);
  }
  sxy = {a0, a1, a2, a3};
}

// The deviations y - mean of the complete SNPs, eight SNPs of consecutive
// map ranks side by side for every animal (zeros for a SNP with missing
// genotypes), so that one row meets eight partners in one pass of vector
// loads. Only the groups a block of rows can pair with are held, in room
// taken once at the largest block's size: fresh pages are slow to fault in,
// and the groups of a chromosome fit in cache where the whole store does not.
// Built only when the room fits kLdGroupBytes.
inline constexpr int64_t kLdGroupBytes = int64_t{2} << 30;
struct LdGroups {
  bool built = false;
  int64_t na = 0;
  int64_t room = 0;            // groups the room holds
  int64_t first = 0, end = 0;  // the groups held now
  // Group g, animal k, lane l at ((g - first) * na + k) * 8 + l; every
  // element is written by the team before it is read, so the room is never
  // zeroed and its pages are first touched by the threads that fill them.
  std::unique_ptr<double[]> dev;
  const double* group(int64_t g) const { return dev.get() + (g - first) * na * 8; }
};

// Room for `room` groups, or none (not built) when no SNP is complete or the
// room would pass kLdGroupBytes.
LdGroups ld_groups_room(const GenotypeMatrixView& g, const std::vector<LdSnpSums>& sums, int64_t room) {
  LdGroups out;
  const int64_t na = g.n_anim();
  const bool any = std::any_of(sums.begin(), sums.end(), [](const LdSnpSums& t) { return t.complete; });
  if (!any || room <= 0 || room * na * 8 * static_cast<int64_t>(sizeof(double)) > kLdGroupBytes) return out;
  out.built = true;
  out.na = na;
  out.room = room;
  out.dev = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(room * na * 8));
  return out;
}

// Makes groups [first, end) the ones held (end - first <= room). Groups
// already held are moved to the front of the room, the others filled by the
// team, each group's lines in one pass over its eight SNPs.
void ld_groups_hold(LdGroups& out, const GenotypeMatrixView& g, const std::vector<int32_t>& order,
                    const std::vector<LdSnpSums>& sums, int64_t first, int64_t end, int team) {
  if (!out.built) return;
  const int64_t ns = g.n_snp(), na = g.n_anim(), line = na * 8;
  int64_t fill_from = first;
  if (first >= out.first && first < out.end) {
    const int64_t kept = std::min(out.end, end) - first;
    if (first > out.first)
      std::memmove(out.dev.get(), out.dev.get() + (first - out.first) * line,
                   static_cast<size_t>(kept * line) * sizeof(double));
    fill_from = first + kept;
  }
  out.first = first;
  out.end = end;
  if (fill_from >= end) return;
#pragma omp parallel num_threads(team)
  {
    std::array<std::vector<double>, 8> buf;
    std::vector<double> zeros;
#pragma omp for schedule(static)
    for (int64_t q = fill_from; q < end; ++q) {
      if (q == fill_from) rt::note_team("CALCULATELD groups");
      std::array<const double*, 8> y{};
      std::array<double, 8> mean{};
      for (int64_t l = 0; l < 8; ++l) {
        const int64_t rank = q * 8 + l;
        const int32_t u = rank < ns ? order[static_cast<size_t>(rank)] : -1;
        if (u < 0 || !sums[static_cast<size_t>(u)].complete) {
          if (zeros.empty()) zeros.assign(static_cast<size_t>(na), 0.0);
          y[static_cast<size_t>(l)] = zeros.data();
          continue;
        }
        y[static_cast<size_t>(l)] = ld_snp_values(g, u, buf[static_cast<size_t>(l)]);
        mean[static_cast<size_t>(l)] = sums[static_cast<size_t>(u)].mean;
      }
      double* d = out.dev.get() + (q - first) * line;
      for (int64_t k = 0; k < na; ++k)
        for (size_t l = 0; l < 8; ++l) d[k * 8 + static_cast<int64_t>(l)] = y[l][k] - mean[l];
    }
  }
}

// Σ dx·dev over the animals for the eight lanes of a group and up to four
// rows: each lane sums in animal order with the product rounded before the
// add, as the pair kernel does, so the vector builds give its bits.
[[gnu::always_inline]] inline void ld_cross8x4_body(const std::array<const double*, 4>& dx, const double* dev,
                                                    int64_t na, double* out) {
  using runtime::lanes::v4;
  v4 l0 = {}, h0 = {}, l1 = {}, h1 = {}, l2 = {}, h2 = {}, l3 = {}, h3 = {};
  const double *x0 = dx[0], *x1 = dx[1], *x2 = dx[2], *x3 = dx[3];
  for (int64_t k = 0; k < na; ++k) {
    v4 ylo, yhi;
    runtime::lanes::load(ylo, dev + k * 8);
    runtime::lanes::load(yhi, dev + k * 8 + 4);
    const double a = x0[k], b = x1[k], c = x2[k], d = x3[k];
    const v4 da = {a, a, a, a}, db = {b, b, b, b}, dc = {c, c, c, c}, dd = {d, d, d, d};
    const v4 pa = da * ylo, qa = da * yhi, pb = db * ylo, qb = db * yhi;
    const v4 pc = dc * ylo, qc = dc * yhi, pd = dd * ylo, qd = dd * yhi;
    l0 = l0 + pa;
    h0 = h0 + qa;
    l1 = l1 + pb;
    h1 = h1 + qb;
    l2 = l2 + pc;
    h2 = h2 + qc;
    l3 = l3 + pd;
    h3 = h3 + qd;
  }
  runtime::lanes::store(out, l0);
  runtime::lanes::store(out + 4, h0);
  runtime::lanes::store(out + 8, l1);
  runtime::lanes::store(out + 12, h1);
  runtime::lanes::store(out + 16, l2);
  runtime::lanes::store(out + 20, h2);
  runtime::lanes::store(out + 24, l3);
  runtime::lanes::store(out + 28, h3);
}
void ld_cross8x4_plain(const std::array<const double*, 4>& dx, const double* dev, int64_t na, double* out) {
  ld_cross8x4_body(dx, dev, na, out);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void ld_cross8x4_avx2(const std::array<const double*, 4>& dx, const double* dev, int64_t na,
                                              double* out) {
  ld_cross8x4_body(dx, dev, na, out);
}
#endif
void ld_cross8x4(const std::array<const double*, 4>& dx, const double* dev, int64_t na, double* out) {
#if defined(__x86_64__)
  static const rt::CpuBuilds builds = rt::cpu_builds(rt::kCpuNever, rt::kCpuAvx2);
  if (rt::cpu_build(builds) == 1) {
    ld_cross8x4_avx2(dx, dev, na, out);
    return;
  }
#endif
  ld_cross8x4_plain(dx, dev, na, out);
}

// Up to four rows that share the work on the groups of partners.
inline constexpr size_t kLdTile = 4;
struct LdTileWork {
  std::array<LdRowWork, kLdTile> rows;
  std::vector<double> zeros;
  struct Run {
    int32_t group;
    uint32_t row;
    size_t first, end;  // in the row's fast list
  };
  std::vector<Run> runs;
};

// r² of each row's SNP with every partner of the row (ranks in partners).
void ld_tile(const GenotypeMatrixView& g, const std::vector<int32_t>& order, const std::vector<double>& variance,
             const std::vector<LdSnpSums>& sums, const LdGroups& groups, bool trace, LdTileWork& t, size_t nrows) {
  const int64_t na = g.n_anim();
  t.runs.clear();
  for (size_t i = 0; i < nrows; ++i) {
    LdRowWork& w = t.rows[i];
    const double* x = ld_snp_values(g, w.s, w.xbuf);
    const double vs = variance[static_cast<size_t>(w.s)];
    const LdSnpSums& ts = sums[static_cast<size_t>(w.s)];
    w.r2.assign(w.partners.size(), 0.0);
    w.fast.clear();
    w.single.clear();
    const bool complete = ts.complete && !trace;
    if (complete) {
      w.dx.resize(static_cast<size_t>(na));
      for (int64_t k = 0; k < na; ++k) w.dx[static_cast<size_t>(k)] = x[k] - ts.mean;
    }
    for (size_t j = 0; j < w.partners.size(); ++j) {
      const int32_t u = order[static_cast<size_t>(w.partners[j])];
      if (complete && sums[static_cast<size_t>(u)].complete) {
        w.fast.push_back(j);
        continue;
      }
      const double* y = ld_snp_values(g, u, w.ybuf[0]);
      const double vu = variance[static_cast<size_t>(u)];
      w.r2[j] = trace ? ld_traced_r2(x, y, na, vs, vu) : ld_kernel_r2(x, y, na, vs, vu);
    }
    // Both complete: n is every animal, the means and the sums of squares
    // are the SNPs' own; only the cross sum is left. Runs of at least three
    // partners in one group of eight go through the group kernel, the rest
    // four at a time.
    for (size_t f = 0; f < w.fast.size();) {
      const int32_t grp = w.partners[w.fast[f]] / 8;
      size_t e = f;
      while (e < w.fast.size() && w.partners[w.fast[e]] / 8 == grp) ++e;
      if (groups.built && e - f >= 3) t.runs.push_back({grp, static_cast<uint32_t>(i), f, e});
      else
        w.single.insert(w.single.end(), w.fast.begin() + static_cast<std::ptrdiff_t>(f),
                        w.fast.begin() + static_cast<std::ptrdiff_t>(e));
      f = e;
    }
  }
  auto finish = [&](LdRowWork& w, size_t j, double sxy) {
    const int32_t u = order[static_cast<size_t>(w.partners[j])];
    const double r =
        sxy / (std::sqrt(sums[static_cast<size_t>(w.s)].ssq * sums[static_cast<size_t>(u)].ssq) + 1e-20);
    w.r2[j] = r * r;
  };
  std::stable_sort(t.runs.begin(), t.runs.end(),
                   [](const LdTileWork::Run& a, const LdTileWork::Run& b) { return a.group < b.group; });
  if (!t.runs.empty()) t.zeros.assign(static_cast<size_t>(na), 0.0);
  for (size_t a = 0; a < t.runs.size();) {
    size_t b = a;
    std::array<const double*, 4> dx{t.zeros.data(), t.zeros.data(), t.zeros.data(), t.zeros.data()};
    while (b < t.runs.size() && t.runs[b].group == t.runs[a].group) {
      dx[t.runs[b].row] = t.rows[t.runs[b].row].dx.data();
      ++b;
    }
    std::array<double, 32> sxy{};
    ld_cross8x4(dx, groups.group(t.runs[a].group), na, sxy.data());
    for (size_t c = a; c < b; ++c) {
      LdRowWork& w = t.rows[t.runs[c].row];
      for (size_t f = t.runs[c].first; f < t.runs[c].end; ++f)
        finish(w, w.fast[f], sxy[8 * t.runs[c].row + static_cast<size_t>(w.partners[w.fast[f]] % 8)]);
    }
    a = b;
  }
  for (size_t i = 0; i < nrows; ++i) {
    LdRowWork& w = t.rows[i];
    for (size_t f = 0; f < w.single.size(); f += 4) {
      std::array<const double*, 4> y{};
      std::array<double, 4> m{};
      const size_t lanes = std::min<size_t>(4, w.single.size() - f);
      for (size_t l = 0; l < 4; ++l) {
        const int32_t u = order[static_cast<size_t>(w.partners[w.single[f + std::min(l, lanes - 1)]])];
        y[l] = ld_snp_values(g, u, w.ybuf[l]);
        m[l] = sums[static_cast<size_t>(u)].mean;
      }
      std::array<double, 4> sxy{};
      ld_cross4(w.dx.data(), na, y, m, sxy);
      for (size_t l = 0; l < lanes; ++l) finish(w, w.single[f + l], sxy[l]);
    }
  }
}

// The variance of each SNP's non-missing genotypes.
std::vector<double> ld_variances(const GenotypeMatrixView& g, int team) {
  const int64_t ns = g.n_snp();
  std::vector<double> variance(static_cast<size_t>(ns), 0.0);
#pragma omp parallel num_threads(team)
  {
    std::vector<double> kept;
#pragma omp for schedule(static)
    for (int64_t s = 0; s < ns; ++s) {
      if (s == 0) rt::note_team("CALCULATELD variances");
      const rt::VectorRef<const double> v = g.snp(s);
      kept.clear();
      for (int64_t k = 0; k < v.size; ++k)
        if (v[k] != kMissingGenotype) kept.push_back(v[k]);
      variance[static_cast<size_t>(s)] =
          centered_variance(rt::VectorRef<const double>(kept.data(), static_cast<int64_t>(kept.size())));
    }
  }
  return variance;
}

// order[rank - 1] = the SNP of that rank; stops unless the first column of
// the map is a permutation of 1..nSNP.
std::vector<int32_t> ld_order(const GenomicMapState& m, int64_t ns) {
  std::vector<int32_t> order(static_cast<size_t>(ns), -1);
  for (int64_t s = 0; s < ns; ++s) {
    const int32_t rank = m.map_table[static_cast<size_t>(s)][0];
    if (rank < 1 || rank > ns || order[static_cast<size_t>(rank - 1)] >= 0)
      rt::stop_with_list(redundancy_msg::kOrderNotPermutation, static_cast<int32_t>(s + 1), rank,
                         static_cast<int32_t>(ns));
    order[static_cast<size_t>(rank - 1)] = static_cast<int32_t>(s);
  }
  return order;
}

}  // namespace

std::vector<std::vector<double>> ld_rows_r2(const GenotypeMatrixView& g, std::span<const int32_t> rows,
                                            std::span<const int32_t> partners) {
  const int64_t ns = g.n_snp();
  auto inside = [&](int32_t u) { return u >= 0 && u < ns; };
  if (!std::all_of(rows.begin(), rows.end(), inside) || !std::all_of(partners.begin(), partners.end(), inside))
    rt::stop_with_list(redundancy_msg::kSizes, static_cast<int64_t>(rows.size()),
                       static_cast<int64_t>(partners.size()), ns);
  std::vector<int32_t> order(static_cast<size_t>(ns));
  for (int64_t i = 0; i < ns; ++i) order[static_cast<size_t>(i)] = static_cast<int32_t>(i);
  const std::vector<double> variance = ld_variances(g, 1);
  const std::vector<LdSnpSums> sums = ld_snp_sums(g, 1);
  const int64_t ng = (ns + 7) / 8;
  LdGroups groups = ld_groups_room(g, sums, ng);
  ld_groups_hold(groups, g, order, sums, 0, ng, 1);
  const bool trace = genomic_options_state().msg >= 1;
  std::vector<std::vector<double>> out;
  LdTileWork t;
  for (size_t r0 = 0; r0 < rows.size(); r0 += kLdTile) {
    const size_t n = std::min(kLdTile, rows.size() - r0);
    for (size_t i = 0; i < n; ++i) {
      t.rows[i].s = rows[r0 + i];
      t.rows[i].partners.assign(partners.begin(), partners.end());
    }
    ld_tile(g, order, variance, sums, groups, trace, t, n);
    for (size_t i = 0; i < n; ++i) out.push_back(t.rows[i].r2);
  }
  return out;
}

void CALCULATELD(const GenotypeMatrixView& g, std::span<int8_t> snpflag, int team, int64_t block_pairs) {
  const GenomicOptions& o = genomic_options_state();
  const int64_t ns = g.n_snp();
  if (static_cast<int64_t>(snpflag.size()) != ns)
    rt::stop_with_list(redundancy_msg::kSizes, static_cast<int64_t>(snpflag.size()), ns);
  team = rt::team_size(team);
  GenomicMapState& m = genomic_map_state();
  if (!(o.use_map && m.present)) {
    m.map_table.assign(static_cast<size_t>(ns), {0, 1, 1});
    for (int64_t s = 0; s < ns; ++s) m.map_table[static_cast<size_t>(s)][0] = static_cast<int32_t>(s + 1);
  } else if (static_cast<int64_t>(m.map_table.size()) != ns) {
    rt::stop_with_list(redundancy_msg::kMapRows, static_cast<int64_t>(m.map_table.size()), ns);
  }
  const std::vector<int32_t> order = ld_order(m, ns);
  const auto& map = m.map_table;

  rt::write_list(rt::kStdoutUnit, redundancy_msg::kCalculating);
  rt::write_list(rt::kStdoutUnit, redundancy_msg::kVariances);
  const std::vector<double> variance = ld_variances(g, team);

  rt::write_list(rt::kStdoutUnit, redundancy_msg::kGettingR2);
  const std::vector<LdSnpSums> sums = ld_snp_sums(g, team);
  const bool trace = o.msg >= 1;
  // A pair is kept when the pass in rank order may need it: above the
  // output threshold, or above the filter's.
  const double keep_above = o.filter_by_ld ? std::min(o.thr_output_ld, o.ld_filter_threshold) : o.thr_output_ld;
  const int64_t window = o.ld_window_bp;
  const std::vector<double>& freq = genomic_setup_state().allele_freq;
  // Outside the driver the library's frequencies may not be there: 0 then.
  auto freq_of = [&](int32_t s) {
    return static_cast<size_t>(s) < freq.size() ? freq[static_cast<size_t>(s)] : 0.0;
  };
  const rt::Format& line = rt::cached_format("(3i12,f5.2,3i12,f5.2,1x,i12,f5.2)");
  QcReportFile file(kLdResultsFile, -1);
  std::vector<LdRowResult> rows;
  // reach[r]: no rank before it can pair with rank r (with LD by chromosome,
  // the first rank of r's chromosome), so neither the partner scan nor the
  // groups held for a block look further back.
  std::vector<int64_t> reach(static_cast<size_t>(ns), 0);
  if (o.ld_by_chr) {
    std::unordered_map<int32_t, int64_t> first_of;
    for (int64_t r = 0; r < ns; ++r) {
      const int32_t c = map[static_cast<size_t>(order[static_cast<size_t>(r)])][1];
      reach[static_cast<size_t>(r)] = first_of.try_emplace(c, r).first->second;
    }
  }
  // Rows go in blocks of about `block_pairs` candidate pairs: the pairs kept
  // wait only for their block's pass in rank order, so memory stays bounded
  // whatever the thresholds. A block's team reads the codes the passes of
  // the earlier blocks set, which only spares it pairs those passes skip.
  // Block b is rows [cut[b], cut[b + 1]) and pairs with groups
  // [span[b].first, span[b].second).
  std::vector<int64_t> cut{1};
  std::vector<std::pair<int64_t, int64_t>> span;
  int64_t room = 0;
  for (int64_t r0 = 1; r0 < ns;) {
    int64_t r1 = r0, pairs = 0, lo = r0;
    while (r1 < ns && (r1 == r0 || pairs + r1 <= block_pairs)) {
      lo = std::min(lo, reach[static_cast<size_t>(r1)]);
      pairs += r1++;
    }
    span.emplace_back(lo / 8, (r1 - 2) / 8 + 1);
    room = std::max(room, span.back().second - span.back().first);
    cut.push_back(r0 = r1);
  }
  LdGroups groups = trace ? LdGroups{} : ld_groups_room(g, sums, room);
  for (size_t b = 0; b + 1 < cut.size(); ++b) {
    const int64_t r0 = cut[b], r1 = cut[b + 1];
    ld_groups_hold(groups, g, order, sums, span[b].first, span[b].second, team);
    rows.assign(static_cast<size_t>(r1 - r0), {});
    // Tiles of up to four consecutive ranks share their passes over the
    // groups of partners.
    const int64_t ntiles = (r1 - r0 + static_cast<int64_t>(kLdTile) - 1) / static_cast<int64_t>(kLdTile);
#pragma omp parallel num_threads(team)
    {
      LdTileWork tile;
      std::array<int64_t, kLdTile> rank_of{};
#pragma omp for schedule(dynamic, 1)
      for (int64_t ti = 0; ti < ntiles; ++ti) {
        if (ti == 0) rt::note_team("CALCULATELD pairs");
        size_t n = 0;
        const int64_t ta = r0 + ti * static_cast<int64_t>(kLdTile);
        for (int64_t r = ta; r < std::min(r1, ta + static_cast<int64_t>(kLdTile)); ++r) {
          const int32_t s = order[static_cast<size_t>(r)];
          if (snpflag[static_cast<size_t>(s)] != 0 || variance[static_cast<size_t>(s)] == 0.0) continue;
          LdRowWork& work = tile.rows[n];
          const int32_t cs = map[static_cast<size_t>(s)][1];
          const int64_t ps = map[static_cast<size_t>(s)][2];
          work.partners.clear();
          for (int64_t q = reach[static_cast<size_t>(r)]; q < r; ++q) {
            const int32_t u = order[static_cast<size_t>(q)];
            if (snpflag[static_cast<size_t>(u)] != 0 || variance[static_cast<size_t>(u)] == 0.0) continue;
            if (o.ld_by_chr && map[static_cast<size_t>(u)][1] != cs) continue;
            if (o.ld_by_pos && ps - map[static_cast<size_t>(u)][2] > window) continue;
            work.partners.push_back(static_cast<int32_t>(q));
          }
          if (work.partners.empty()) continue;
          work.s = s;
          rank_of[n++] = r;
        }
        ld_tile(g, order, variance, sums, groups, trace, tile, n);
        for (size_t i = 0; i < n; ++i) {
          const LdRowWork& work = tile.rows[i];
          const int32_t s = work.s;
          const auto& ms = map[static_cast<size_t>(s)];
          const int64_t ps = ms[2];
          LdRowResult& out = rows[static_cast<size_t>(rank_of[i] - r0)];
          for (size_t j = 0; j < work.partners.size(); ++j) {
            const double r2 = work.r2[j];
            if (!(r2 > keep_above)) continue;
            const int32_t q = work.partners[j];
            if (r2 > o.thr_output_ld) {
              const int32_t u = order[static_cast<size_t>(q)];
              const auto& mu = map[static_cast<size_t>(u)];
              const auto items = rt::out_items(mu[0], mu[1], mu[2], freq_of(u), ms[0], ms[1], ms[2], freq_of(s),
                                               ps - int64_t{mu[2]}, r2);
              rt::format_append(out.text, line, items);
              out.text.push_back('\n');
            }
            out.pairs.push_back({q, r2, out.text.size()});
          }
        }
      }
    }
    // The rank-order pass: a SNP the filter flags in one row is neither a
    // row nor a partner in the later rows.
    for (int64_t r = r0; r < r1; ++r) {
      const int32_t s = order[static_cast<size_t>(r)];
      LdRowResult& row = rows[static_cast<size_t>(r - r0)];
      if (snpflag[static_cast<size_t>(s)] != 0 || row.pairs.empty()) continue;
      if (!o.filter_by_ld) {
        file.lines(row.text);  // no code changes within the step: every line stands
        continue;
      }
      size_t begin = 0;
      for (const LdRowPair& p : row.pairs) {
        const int32_t u = order[static_cast<size_t>(p.q)];
        if (snpflag[static_cast<size_t>(u)] == 0) {
          if (p.r2 > o.ld_filter_threshold) snpflag[static_cast<size_t>(u)] = 9;
          file.lines(std::string_view(row.text).substr(begin, p.end - begin));
        }
        begin = p.end;
      }
    }
  }
  rt::write_list(rt::kStdoutUnit, redundancy_msg::kLdDone);
  file.close();
  rt::write_list(rt::kStdoutUnit, redundancy_msg::kLdStored);
}

}  // namespace orvex::genomic
