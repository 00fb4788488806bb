// Linkage disequilibrium as the squared correlation of genotype codes over
// pairs of SNPs. The pairs are computed on a team without reading the codes
// this step sets; a pass in map-rank order then applies the LD filter and
// writes "ld_results" exactly as one thread walking the ranks would, so the
// file and the codes do not depend on the team.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "genomic/correlation_helpers.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/marker_redundancy.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// A pair kept by the team: the earlier SNP's map rank (from 0) and r².
struct LdRowPair {
  int32_t q = 0;
  double r2 = 0.0;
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

double ld_pair_r2(const GenotypeMatrixView& g, int64_t s, int64_t u, double var_s, double var_u,
                  std::vector<double>& x, std::vector<double>& y) {
  const double* xs = ld_snp_values(g, s, x);
  const double* yu = ld_snp_values(g, u, y);
  return ld_kernel_r2(xs, yu, g.n_anim(), var_s, var_u);
}

void CALCULATELD(const GenotypeMatrixView& g, std::span<int8_t> snpflag, int team) {
  const GenomicOptions& o = genomic_options_state();
  const int64_t ns = g.n_snp(), na = g.n_anim();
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

  rt::write_list(rt::kStdoutUnit, redundancy_msg::kGettingR2);
  // A pair is kept when the pass in rank order may need it: above the
  // output threshold, or above the filter's.
  const double keep_above =
      o.filter_by_ld ? std::min(o.thr_output_ld, o.ld_filter_threshold) : o.thr_output_ld;
  const bool trace = o.msg >= 1;
  const int64_t window = o.ld_window_bp;
  std::vector<std::vector<LdRowPair>> rows(static_cast<size_t>(ns));
#pragma omp parallel num_threads(team)
  {
    std::vector<double> xbuf, ybuf;
#pragma omp for schedule(dynamic, 4)
    for (int64_t r = 1; r < ns; ++r) {
      if (r == 1) rt::note_team("CALCULATELD pairs");
      const int32_t s = order[static_cast<size_t>(r)];
      const double vs = variance[static_cast<size_t>(s)];
      if (snpflag[static_cast<size_t>(s)] != 0 || vs == 0.0) continue;
      const double* x = ld_snp_values(g, s, xbuf);
      const int32_t cs = map[static_cast<size_t>(s)][1];
      const int64_t ps = map[static_cast<size_t>(s)][2];
      std::vector<LdRowPair>& out = rows[static_cast<size_t>(r)];
      for (int64_t q = 0; q < r; ++q) {
        const int32_t u = order[static_cast<size_t>(q)];
        const double vu = variance[static_cast<size_t>(u)];
        if (snpflag[static_cast<size_t>(u)] != 0 || vu == 0.0) continue;
        if (o.ld_by_chr && map[static_cast<size_t>(u)][1] != cs) continue;
        if (o.ld_by_pos && ps - map[static_cast<size_t>(u)][2] > window) continue;
        const double* y = ld_snp_values(g, u, ybuf);
        const double r2 = trace ? ld_traced_r2(x, y, na, vs, vu) : ld_kernel_r2(x, y, na, vs, vu);
        if (r2 > keep_above) out.push_back({static_cast<int32_t>(q), r2});
      }
    }
  }

  // The rank-order pass: a SNP the filter flags in one row is neither a row
  // nor a partner in the later rows.
  const std::vector<double>& freq = genomic_setup_state().allele_freq;
  // Outside the driver the library's frequencies may not be there: 0 then.
  auto freq_of = [&](int32_t s) { return static_cast<size_t>(s) < freq.size() ? freq[static_cast<size_t>(s)] : 0.0; };
  const rt::Format& line = rt::cached_format("(3i12,f5.2,3i12,f5.2,1x,i12,f5.2)");
  QcReportFile file(kLdResultsFile, -1);
  for (int64_t r = 1; r < ns; ++r) {
    const int32_t s = order[static_cast<size_t>(r)];
    if (snpflag[static_cast<size_t>(s)] != 0) continue;
    const auto& ms = map[static_cast<size_t>(s)];
    for (const LdRowPair& p : rows[static_cast<size_t>(r)]) {
      const int32_t u = order[static_cast<size_t>(p.q)];
      if (snpflag[static_cast<size_t>(u)] != 0) continue;
      if (o.filter_by_ld && p.r2 > o.ld_filter_threshold) snpflag[static_cast<size_t>(u)] = 9;
      if (p.r2 > o.thr_output_ld) {
        const auto& mu = map[static_cast<size_t>(u)];
        const int64_t distance = int64_t{ms[2]} - int64_t{mu[2]};
        const auto items = rt::out_items(mu[0], mu[1], mu[2], freq_of(u), ms[0], ms[1], ms[2], freq_of(s),
                                         distance, p.r2);
        file.line(line, items);
      }
    }
    std::vector<LdRowPair>().swap(rows[static_cast<size_t>(r)]);
  }
  rt::write_list(rt::kStdoutUnit, redundancy_msg::kLdDone);
  file.close();
  rt::write_list(rt::kStdoutUnit, redundancy_msg::kLdStored);
}

}  // namespace orvex::genomic
