// The last steps of the genomic quality control: the simple imputation of the
// after-check block, and the turning of the checked genotypes into the
// centred (and, by the method of G, standardised or weighted) matrix Z with
// the SNP weights and per-animal denominators G is built from.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>

#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Animals of a thread's block in the denominators of a store with animals
// in rows: each column's run of them is read whole, its sums stay in cache.
constexpr int64_t kDenominatorBlock = 16384;
// Runs of at most this many animals fetch the next SNP's run along.
constexpr int64_t kFetchAlong = 4096;

// Per-animal sums of the preparation.
struct DenominatorTally {
  double denominator = 0.0;
  int64_t missing = 0;
  int64_t missing_in_use = 0;  // on SNPs in use
};

// The SNP weights file as read, or how it failed. The file is read before
// the sweep that forms Z, but the run's screen reaches it only after the
// denominators' lines: `fail` prints the failure's lines and stops, and is
// called there.
struct WeightsFile {
  std::vector<double> d;
  int32_t k = 0;
  bool heading_first = false;  // no file of the name as given: the heading is printed at once
  std::function<void()> fail;
};

void weighting_heading() { rt::write_list(rt::kStdoutUnit, qc_msg::kWeighting); }

// The SNP weights file: one weight per record, exactly one per SNP, each a
// finite value of at least 0 (its square root scales Z). Prints nothing.
WeightsFile read_weights(const std::string& name, int32_t n_snp) {
  WeightsFile r;
  // The lines of a failure follow the heading, as they would after the centring.
  r.heading_first = !rt::file_exists(name);
  if (!open_error_passes(name)) {
    r.fail = [name] { open_error_stop(name); };
    return r;
  }
  rt::LineReader reader;
  if (reader.open(name) != 0) {
    r.fail = [name] {
      weighting_heading();
      rt::stop_with_lines({std::string(qc_msg::kCannotRead) + name});
    };
    return r;
  }
  r.d.assign(static_cast<size_t>(n_snp), 0.0);
  int32_t k = 0;
  std::string_view line;
  while (reader.next(line)) {
    double x = 0.0;
    // A list-directed read of one value takes it from the next record that has one.
    if (rt::trim(line).empty()) continue;
    if (rt::list_read_str(line, x) != rt::kIostatOk) break;
    ++k;
    if (k > n_snp) {
      r.fail = [] {
        weighting_heading();
        rt::write_list(rt::kStdoutUnit, qc_msg::kMoreWeights);
        rt::stop_with_list(qc_msg::kMultipleTrait);
      };
      return r;
    }
    if (!(x >= 0.0) || std::isinf(x)) {
      r.fail = [k, x] {
        weighting_heading();
        rt::stop_with_list(qc_msg::kWeightBad, k, x);
      };
      return r;
    }
    r.d[static_cast<size_t>(k - 1)] = x;
  }
  r.k = k;
  if (k != n_snp)
    r.fail = [name, k, n_snp] {
      weighting_heading();
      rt::write_list(rt::kStdoutUnit, "Read", k, qc_msg::kWeightsRead, name);
      rt::write_fmt(rt::kStdoutUnit, "(/,A,2(I0,1X))", qc_msg::kWeightRows, k, n_snp);
      rt::fatal_stop();
    };
  return r;
}

// The store's missing mask sized for m (a mask of another size is replaced
// without being filled: the sweeps write every word).
uint64_t* sized_mask(const runtime::MatrixRef<double>& m) {
  GenotypeStore& gs = genomic_genotype_store();
  const int64_t words = (m.rows * m.cols + 63) / 64;
  if (gs.missing_mask.size() != static_cast<size_t>(words)) {
    rt::UnsetVector<uint64_t>().swap(gs.missing_mask);
    gs.missing_mask.resize(static_cast<size_t>(words));
  }
  return gs.missing_mask.data();
}

// One sweep over the matrix in storage order, element by element (any
// strides): with `centre`, missing genotypes become 0 (and their bits of the
// store's missing mask are set, since blanked SNPs are as missing as the
// file's gaps and Z shows neither) and the others g - 2c; then the genotypes
// not missing are multiplied by `standard` and by `file` of their SNP where
// given. Whole 64-element words of the mask belong to one thread. Without
// `centre` the mask tells which genotypes were missing.
void centre_sweep(QcWork& w, const std::vector<double>& c, const std::vector<double>* standard,
                  const std::vector<double>* file, bool centre) {
  GenotypeStore& gs = genomic_genotype_store();
  const runtime::MatrixRef<double> m = w.g.m;
  note_genotypes_written(m.data);
  const bool snp_rows = w.g.snp_rows;
  const int64_t rows = m.rows;
  const int64_t elements = rows * m.cols;
  const int64_t words = (elements + 63) / 64;
  uint64_t* mask = centre ? sized_mask(m) : gs.missing_mask.data();
  const int team = w.team;
#pragma omp parallel for schedule(static) num_threads(team)
  for (int64_t wd = 0; wd < words; ++wd) {
    if (wd == 0) runtime::note_team("centring");
    const int64_t e0 = wd * 64, e1 = std::min(elements, e0 + 64);
    uint64_t bits = 0;
    const uint64_t old_bits = centre ? 0 : mask[wd];
    int64_t r = e0 % rows, col = e0 / rows;
    for (int64_t e = e0; e < e1;) {
      const int64_t seg = std::min(e1 - e, rows - r);
      double* p = m.data + r * m.row_stride + col * m.col_stride;
      for (int64_t j = 0; j < seg; ++j, p += m.row_stride) {
        const size_t i = static_cast<size_t>(snp_rows ? r + j : col);
        const int bit = static_cast<int>(e - e0 + j);
        double& g = *p;
        const bool missing = centre ? g == kMissingGenotype : ((old_bits >> bit) & 1) != 0;
        if (missing) {
          g = 0.0;
          bits |= uint64_t{1} << bit;
        } else {
          if (centre) g -= 2.0 * c[i];
          if (standard) g *= (*standard)[i];
          if (file) g *= (*file)[i];
        }
      }
      e += seg;
      r += seg;
      if (r == rows) {
        r = 0;
        ++col;
      }
    }
    if (centre) mask[wd] = bits;
  }
}

// The denominators and missing counts alone, the store left as it is: each
// animal adds its SNPs' terms in SNP order, whatever the layout and the team.
void animal_denominators(QcWork& w, const std::vector<double>& terms, std::vector<DenominatorTally>& t) {
  const std::vector<int8_t>& snpflag = w.snpflag;
  const size_t ns = snpflag.size();
  const runtime::MatrixRef<double> gm = w.g.m;
  if (!w.g.snp_rows && gm.row_stride == 1) {
    // Each thread walks every SNP over a block of animals (one block a thread
    // where they fit in cache), its sums in arrays of its own: long runs of
    // each column read in order.
    const int64_t n_anim = w.g.n_anim();
    const int64_t share = (n_anim + w.team - 1) / w.team;
    const int64_t block = std::clamp<int64_t>((share + 7) / 8 * 8, 8, kDenominatorBlock);
    const int64_t nb = (n_anim + block - 1) / block;
#pragma omp parallel num_threads(w.team)
    {
      rt::UnsetVector<double> den(static_cast<size_t>(block));
      rt::UnsetVector<int32_t> used(static_cast<size_t>(block)), unused(static_cast<size_t>(block));
#pragma omp for schedule(static)
      for (int64_t b = 0; b < nb; ++b) {
        if (b == 0) runtime::note_team("animal denominators");
        const int64_t k0 = b * block, n = std::min(n_anim, k0 + block) - k0;
        double* d = den.data();
        std::fill(d, d + n, 0.0);
        std::fill(used.begin(), used.begin() + n, 0);
        std::fill(unused.begin(), unused.begin() + n, 0);
        for (int64_t i = 0; i < w.n_snp; ++i) {
          const double term = terms[static_cast<size_t>(i)];
          const double* col = gm.data + i * gm.col_stride + k0;
          // Missing genotypes of SNPs in use and of the others apart.
          int32_t* ms = snpflag[static_cast<size_t>(i)] == 0 ? used.data() : unused.data();
          add_called_terms(col, n, term, d, ms);
        }
        for (int64_t k = 0; k < n; ++k) {
          const size_t u = static_cast<size_t>(k);
          t[static_cast<size_t>(k0 + k)] = {d[u], used[u] + static_cast<int64_t>(unused[u]), used[u]};
        }
      }
    }
  } else if (gm.row_stride == 1) {
    // Markers in rows: each animal's genotypes lie side by side. Four animals
    // at a time, so that four running sums advance together.
    std::vector<int8_t> in_use(ns);
    for (size_t i = 0; i < ns; ++i) in_use[i] = snpflag[i] == 0 ? 1 : 0;
    const int64_t n_anim = w.g.n_anim(), groups = (n_anim + 3) / 4;
#pragma omp parallel for schedule(static) num_threads(w.team)
    for (int64_t b = 0; b < groups; ++b) {
      if (b == 0) runtime::note_team("animal denominators");
      const int64_t k0 = 4 * b, n = std::min<int64_t>(4, n_anim - k0);
      const double* col[4];
      for (int64_t a = 0; a < 4; ++a) col[a] = gm.data + (k0 + std::min(a, n - 1)) * gm.col_stride;
      double d[4] = {0.0, 0.0, 0.0, 0.0};
      int64_t ms[4] = {0, 0, 0, 0}, mu[4] = {0, 0, 0, 0};
      add_called_terms4(col, w.n_snp, terms.data(), in_use.data(), d, ms, mu);
      for (int64_t a = 0; a < n; ++a) t[static_cast<size_t>(k0 + a)] = {d[a], ms[a], mu[a]};
    }
  } else {
    animal_pass(w.g, std::span<DenominatorTally>(t), w.team, "animal denominators",
                [&](DenominatorTally& a, int64_t i, double g) {
                  if (g != kMissingGenotype) {
                    a.denominator += terms[static_cast<size_t>(i)];
                    return;
                  }
                  ++a.missing;
                  if (snpflag[static_cast<size_t>(i)] == 0) ++a.missing_in_use;
                });
  }
}

// One animal's column of a store with markers in rows, genotype by genotype:
// the sweep of centre_animals4 for the animals left over by its groups of four.
void centre_animal_column(double* x, int64_t n, const CentreFactors& f, const std::vector<double>& terms,
                          const std::vector<uint64_t>& in_use, DenominatorTally& t, uint64_t* mask, int64_t e0) {
  double d = 0.0;
  int64_t ms = 0, mu = 0;
  for (int64_t i = 0; i < n; ++i) {
    const size_t u = static_cast<size_t>(i);
    const double g = x[i];
    const bool missing = g == kMissingGenotype;
    d += missing ? 0.0 : terms[u];
    double z = g - f.twice_p[i];
    if (f.standard) z *= f.standard[i];
    if (f.file) z *= f.file[i];
    x[i] = missing ? 0.0 : z;
    if (!missing) continue;
    ++ms;
    mu += static_cast<int64_t>((in_use[u / 64] >> (u % 64)) & 1);
    // Words at the column's ends are shared with the neighbouring columns.
    const int64_t e = e0 + i;
    std::atomic_ref<uint64_t>(mask[e >> 6]).fetch_or(uint64_t{1} << (e & 63), std::memory_order_relaxed);
  }
  t = {d, ms, mu};
}

// The preparation's one sweep over a store in storage order (unit row
// stride): for every genotype the denominator term of its animal, its
// missing counts, its element of Z (centred, then scaled by f) and its bit
// of the missing mask, as centre_sweep and animal_denominators give them
// apart. Each animal's sums run in SNP order: animals in rows, a thread
// takes a block of animals through every SNP's column; markers in rows, four
// animals' columns side by side. The mask is zeroed on the team first: the
// words that runs share are OR-ed into.
void centre_and_count(QcWork& w, const CentreFactors& f, const std::vector<double>& terms,
                      std::vector<DenominatorTally>& t) {
  const runtime::MatrixRef<double> m = w.g.m;
  note_genotypes_written(m.data);
  const int64_t rows = m.rows, words = (rows * m.cols + 63) / 64;
  uint64_t* mask = sized_mask(m);
  const std::vector<int8_t>& snpflag = w.snpflag;
  const int64_t n_anim = w.g.n_anim(), n_snp = w.g.n_snp();
  if (!w.g.snp_rows) {
    // One block a thread where the animals fit in cache, its sums in arrays of its own.
    const int64_t share = (n_anim + w.team - 1) / w.team;
    const int64_t block = std::clamp<int64_t>((share + 7) / 8 * 8, 8, kDenominatorBlock);
    const int64_t nb = (n_anim + block - 1) / block;
#pragma omp parallel num_threads(w.team)
    {
      const int th = omp_get_thread_num(), nt = omp_get_num_threads();
      if (th == 0) runtime::note_team("centring");
      std::fill(mask + words * th / nt, mask + words * (th + 1) / nt, uint64_t{0});
      rt::UnsetVector<double> den(static_cast<size_t>(block));
      rt::UnsetVector<int32_t> used(static_cast<size_t>(block)), unused(static_cast<size_t>(block));
#pragma omp barrier
#pragma omp for schedule(static)
      for (int64_t b = 0; b < nb; ++b) {
        const int64_t k0 = b * block, n = std::min(n_anim, k0 + block) - k0;
        double* d = den.data();
        std::fill(d, d + n, 0.0);
        std::fill(used.begin(), used.begin() + n, 0);
        std::fill(unused.begin(), unused.begin() + n, 0);
        for (int64_t i = 0; i < n_snp; ++i) {
          // Missing genotypes of SNPs in use and of the others apart.
          int32_t* ms = snpflag[static_cast<size_t>(i)] == 0 ? used.data() : unused.data();
          // The next SNP's run lies a column away: a short one is fetched
          // along, so that it does not wait for the processor's own prefetch
          // to find it.
          double* x = m.data + i * m.col_stride + k0;
          centre_snp_run(x, n, i, f, terms[static_cast<size_t>(i)], d, ms, mask, i * rows + k0,
                         i + 1 < n_snp && n <= kFetchAlong ? x + m.col_stride : nullptr);
        }
        for (int64_t k = 0; k < n; ++k) {
          const size_t u = static_cast<size_t>(k);
          t[static_cast<size_t>(k0 + k)] = {d[u], used[u] + static_cast<int64_t>(unused[u]), used[u]};
        }
      }
    }
    return;
  }
  // The SNPs in use as bits, 64 to a word.
  std::vector<uint64_t> in_use((snpflag.size() + 63) / 64, 0);
  for (size_t i = 0; i < snpflag.size(); ++i)
    if (snpflag[i] == 0) in_use[i / 64] |= uint64_t{1} << (i % 64);
  const int64_t groups = n_anim / 4;
#pragma omp parallel num_threads(w.team)
  {
    const int th = omp_get_thread_num(), nt = omp_get_num_threads();
    if (th == 0) runtime::note_team("centring");
    std::fill(mask + words * th / nt, mask + words * (th + 1) / nt, uint64_t{0});
#pragma omp barrier
#pragma omp for schedule(static) nowait
    for (int64_t b = 0; b < groups; ++b) {
      double* col[4];
      int64_t e0[4];
      for (int64_t a = 0; a < 4; ++a) {
        col[a] = m.data + (4 * b + a) * m.col_stride;
        e0[a] = (4 * b + a) * rows;
      }
      double d[4] = {0.0, 0.0, 0.0, 0.0};
      int64_t ms[4] = {0, 0, 0, 0}, mu[4] = {0, 0, 0, 0};
      centre_animals4(col, n_snp, f, terms.data(), in_use.data(), d, ms, mu, mask, e0);
      for (int64_t a = 0; a < 4; ++a) t[static_cast<size_t>(4 * b + a)] = {d[a], ms[a], mu[a]};
    }
#pragma omp for schedule(static)
    for (int64_t k = 4 * groups; k < n_anim; ++k)
      centre_animal_column(m.data + k * m.col_stride, n_snp, f, terms, in_use, t[static_cast<size_t>(k)], mask,
                           k * rows);
  }
}

}  // namespace

void qc_simple_imputation(QcWork& w) {
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
  const std::vector<int8_t>& snpflag = w.snpflag;
  const std::vector<double>& p = w.freq_computed;
  w.snp_missing.clear();
  update_pass(w.g, w.team, "simple imputation", [&](int64_t i, int64_t k, double& g) {
    if (g != kMissingGenotype || snpflag[static_cast<size_t>(i)] != 0 || flags[static_cast<size_t>(k)] != 0) return;
    g = std::trunc(2.0 * p[static_cast<size_t>(i)]);
  });
}

void qc_prepare_for_g(QcWork& w) {
  const GenomicOptions& o = genomic_options_state();
  GenomicSetupState& s = genomic_setup_state();
  GenotypeStore& gs = genomic_genotype_store();
  const size_t ns = static_cast<size_t>(w.n_snp), na = static_cast<size_t>(w.n_anim);
  const std::vector<double>& c = s.centring_freq;
  const std::vector<double>& q = s.scaling_freq;
  w.snp_missing.clear();

  // Marker variances.
  s.snp_weight.assign(ns, 0.0);
  if (o.msg >= 1) rt::write_fmt(rt::kStdoutUnit, "(/,5A10)", "Locus", "Freq", "0-2p", "1-2p", "2-2p");
  int32_t zero_variance = 0;
  for (size_t i = 0; i < ns; ++i) {
    const double v = 2.0 * c[i] * (1.0 - c[i]);
    s.snp_weight[i] = v;
    if (v == 0.0) {
      s.snp_weight[i] = kZeroVarianceFloor;
      ++zero_variance;
    }
  }
  if (o.msg >= 1)
    for (int32_t i = 1; i <= std::min(w.n_snp, 10); ++i)
      rt::write_fmt(rt::kStdoutUnit, "(I10,F10.6,1X,A)", i, c[static_cast<size_t>(i - 1)],
                    snp_flag_label(w.snpflag[static_cast<size_t>(i - 1)]));
  if (zero_variance >= 1 && o.msg >= 1) rt::write_list(rt::kStdoutUnit, qc_msg::kZeroVariance, zero_variance);

  // What the sweep needs: the denominators' terms (from the scaling
  // frequencies, not the weights file), the weights and the file's weights.
  const std::vector<int8_t>& snpflag = w.snpflag;
  const bool allele_terms = w.whichG == 1;
  std::vector<double> terms(ns);
  for (size_t i = 0; i < ns; ++i) terms[i] = allele_terms ? 2.0 * q[i] * (1.0 - q[i]) : 1.0;
  WeightsFile weights;
  if (o.weighted_g) weights = read_weights(o.snp_weight_file, w.n_snp);
  std::vector<double> file_scale;
  if (o.weighted_g && !weights.fail) {
    file_scale.resize(ns);
    for (size_t i = 0; i < ns; ++i) file_scale[i] = std::sqrt(weights.d[i]);
  }
  for (size_t i = 0; i < ns; ++i) s.snp_weight[i] = 1.0 / s.snp_weight[i];
  const bool standardise = w.whichG == 2 || w.whichG == 3;
  if (standardise)
    for (size_t i = 0; i < ns; ++i) s.snp_weight[i] = std::sqrt(s.snp_weight[i]);
  const std::vector<double>* standard = standardise ? &s.snp_weight : nullptr;
  const std::vector<double>* by_file = o.weighted_g ? &file_scale : nullptr;

  // Denominators, missing counts and Z in one sweep over the store. The
  // centring, standardisation and file weights are each a rounding of its
  // own in that order; when the centred matrix is to be printed, the scaling
  // waits for a second sweep after it (the same bits either way). A bad
  // weights file stops the run after the denominators' lines, with the
  // genotypes left as they are.
  std::vector<DenominatorTally> t(na);
  const bool print_centred = o.msg > 150;
  const bool scale = standardise || o.weighted_g;
  const bool one_sweep = !weights.fail && w.g.m.row_stride == 1;
  float before = 0.0f;
  if (one_sweep) {
    before = genomic_cpu_seconds();
    std::vector<double> tw(ns);
    for (size_t i = 0; i < ns; ++i) tw[i] = 2.0 * c[i];
    CentreFactors f;
    f.twice_p = tw.data();
    if (!print_centred) {
      f.standard = standard ? standard->data() : nullptr;
      f.file = by_file ? by_file->data() : nullptr;
    }
    centre_and_count(w, f, terms, t);
  } else {
    animal_denominators(w, terms, t);
  }
  s.animal_denominator.assign(na, 0.0);
  int64_t missing = 0, missing_in_use = 0;
  int32_t animals_in_use = 0;
  for (size_t k = 0; k < na; ++k) {
    missing += t[k].missing;
    // Only the animals in use, as the denominator of the percentage counts them.
    if (gs.GenFlag[k] == 0) {
      missing_in_use += t[k].missing_in_use;
      ++animals_in_use;
    }
    s.animal_denominator[k] = t[k].denominator;
    if (t[k].denominator != 0.0) continue;
    s.animal_denominator[k] = kZeroDenominatorFloor;
    const int32_t kk = static_cast<int32_t>(k + 1);
    if (o.lorigID)
      rt::write_fmt(rt::kStdoutUnit, "(A,2(I0,1X),A)", qc_msg::kAllMissingOrig, kk, qc_pedigree_code(kk - 1),
                    rt::trim_right(qc_original_id(kk - 1)));
    else rt::write_fmt(rt::kStdoutUnit, "(A,2(I0,1X))", qc_msg::kAllMissing, kk, qc_pedigree_code(kk - 1));
  }
  int32_t snps_in_use = w.snps_in_use_after_check;
  if (snps_in_use < 0) {
    snps_in_use = 0;
    for (const int8_t flag : snpflag)
      if (flag == 0) ++snps_in_use;
  }
  const float pct =
      100.0f * static_cast<float>(missing) / static_cast<float>(w.n_anim) / static_cast<float>(w.n_snp);
  rt::write_fmt(rt::kStdoutUnit, "(/,A,F6.3)", qc_msg::kMissingPct, pct);
  if (snps_in_use != w.n_snp) {
    const float after = 100.0f * static_cast<float>(missing_in_use) / static_cast<float>(animals_in_use) /
                        static_cast<float>(snps_in_use);
    rt::write_fmt(rt::kStdoutUnit, "(/,A,F6.3)", qc_msg::kMissingPctAfter, after);
  }
  if (o.msg >= 1)
    rt::write_fmt(rt::kStdoutUnit, "(/,A,F0.5)", qc_msg::kAverageDenom, mean_real8(s.animal_denominator));

  // The weights file's lines of a failure come here, before Z; those of a
  // success where they belong, after the centring.
  if (o.weighted_g) {
    if (weights.heading_first) weighting_heading();
    if (weights.fail) weights.fail();
    s.snp_weight_file = weights.d;
  }
  if (!one_sweep) {
    before = genomic_cpu_seconds();
    centre_sweep(w, c, print_centred ? nullptr : standard, print_centred ? nullptr : by_file, true);
  }
  if (print_centred)
    for (int64_t k = 0; k < w.n_anim; ++k) {
      std::vector<rt::OutItem> items;
      const rt::VectorRef<double> a = w.g.animal(k);
      for (int64_t i = 0; i < a.size; ++i) items.push_back(rt::out_item(a[i]));
      rt::write_formatted_text(rt::kStdoutUnit, "(100F7.2)", items);
    }
  if (o.msg >= 1) rt::write_list(rt::kStdoutUnit, qc_msg::kCentreElapsed, genomic_cpu_seconds() - before);
  if (print_centred && scale) centre_sweep(w, c, standard, by_file, false);
  if (o.weighted_g) {
    rt::write_list(rt::kStdoutUnit, qc_msg::kWeighting);
    rt::write_list(rt::kStdoutUnit, "Read", weights.k, qc_msg::kWeightsRead, o.snp_weight_file);
  }
}

}  // namespace orvex::genomic
