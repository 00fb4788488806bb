// The last steps of the genomic quality control: the simple imputation of the
// after-check block, and the turning of the checked genotypes into the
// centred (and, by the method of G, standardised or weighted) matrix Z with
// the SNP weights and per-animal denominators G is built from.
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <omp.h>

#include <algorithm>
#include <cmath>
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

// Per-animal sums of the preparation.
struct DenominatorTally {
  double denominator = 0.0;
  int64_t missing = 0;
  int64_t missing_in_use = 0;  // on SNPs in use
};

// The SNP weights file: one weight per record, exactly one per SNP, each a
// finite value of at least 0 (its square root scales Z).
std::vector<double> read_weights(const std::string& name, int32_t n_snp, int32_t& k) {
  // The lines of a failure follow the heading, as they would after the centring.
  auto fail_heading = [] { rt::write_list(rt::kStdoutUnit, qc_msg::kWeighting); };
  if (!rt::file_exists(name)) fail_heading();
  open_error_stop(name);
  rt::LineReader reader;
  if (reader.open(name) != 0) {
    fail_heading();
    rt::stop_with_lines({std::string(qc_msg::kCannotRead) + name});
  }
  std::vector<double> d(static_cast<size_t>(n_snp), 0.0);
  k = 0;
  std::string_view line;
  while (reader.next(line)) {
    double x = 0.0;
    // A list-directed read of one value takes it from the next record that has one.
    if (rt::trim(line).empty()) continue;
    if (rt::list_read_str(line, x) != rt::kIostatOk) break;
    ++k;
    if (k > n_snp) {
      fail_heading();
      rt::write_list(rt::kStdoutUnit, qc_msg::kMoreWeights);
      rt::stop_with_list(qc_msg::kMultipleTrait);
    }
    if (!(x >= 0.0) || std::isinf(x)) {
      fail_heading();
      rt::stop_with_list(qc_msg::kWeightBad, k, x);
    }
    d[static_cast<size_t>(k - 1)] = x;
  }
  if (k != n_snp) {
    fail_heading();
    rt::write_list(rt::kStdoutUnit, "Read", k, qc_msg::kWeightsRead, name);
    rt::write_fmt(rt::kStdoutUnit, "(/,A,2(I0,1X))", qc_msg::kWeightRows, k, n_snp);
    rt::fatal_stop();
  }
  return d;
}

// Centres one word's 64 genotypes of a column at p (the missing ones become
// 0) and scales the others when asked: g - tw, times sd, times fl, each
// rounded in that order. The factors are one per genotype with kPerRow
// (markers in rows) and one for all otherwise. Returns the word's mask bits.
template <bool kStd, bool kFile, bool kPerRow>
[[gnu::always_inline]] inline uint64_t centre_word(double* p, const double* tw, const double* sd,
                                                   const double* fl) {
  uint64_t bits = 0;
#if defined(__x86_64__)
  const __m128d five = _mm_set1_pd(kMissingGenotype);
  __m128d t = _mm_set1_pd(tw[0]), s = _mm_set1_pd(kStd ? sd[0] : 1.0), f = _mm_set1_pd(kFile ? fl[0] : 1.0);
  for (int j = 0; j < 64; j += 2) {
    __m128d g = _mm_loadu_pd(p + j);
    const __m128d missing = _mm_cmpeq_pd(g, five);
    bits |= static_cast<uint64_t>(_mm_movemask_pd(missing)) << j;
    if constexpr (kPerRow) t = _mm_loadu_pd(tw + j);
    g = _mm_sub_pd(g, t);
    if constexpr (kStd) {
      if constexpr (kPerRow) s = _mm_loadu_pd(sd + j);
      g = _mm_mul_pd(g, s);
    }
    if constexpr (kFile) {
      if constexpr (kPerRow) f = _mm_loadu_pd(fl + j);
      g = _mm_mul_pd(g, f);
    }
    _mm_storeu_pd(p + j, _mm_andnot_pd(missing, g));
  }
#else
  for (int j = 0; j < 64; ++j) {
    const int u = kPerRow ? j : 0;
    double g = p[j];
    const bool missing = g == kMissingGenotype;
    bits |= static_cast<uint64_t>(missing) << j;
    g -= tw[u];
    if constexpr (kStd) g *= sd[u];
    if constexpr (kFile) g *= fl[u];
    p[j] = missing ? 0.0 : g;
  }
#endif
  return bits;
}

// The centring sweep over the words of the mask [w0, w1): whole words inside
// one column take centre_word, the few that cross a column's end go
// genotype by genotype through the same operations.
template <bool kStd, bool kFile>
void centre_words(const runtime::MatrixRef<double>& m, bool snp_rows, int64_t w0, int64_t w1, const double* tw,
                  const double* sd, const double* fl, uint64_t* mask) {
  const int64_t rows = m.rows, elements = rows * m.cols;
  // The row and column of the word's first element, carried along.
  int64_t r0 = (w0 * 64) % rows, c0 = (w0 * 64) / rows;
  for (int64_t wd = w0; wd < w1; ++wd) {
    const int64_t e0 = wd * 64, e1 = std::min(elements, e0 + 64);
    int64_t r = r0, col = c0;
    r0 += 64;
    while (r0 >= rows) {
      r0 -= rows;
      ++c0;
    }
    if (e1 - e0 == 64 && r + 64 <= rows) {
      double* p = m.data + r + col * m.col_stride;
      const int64_t i = snp_rows ? r : col;
      const double* s = kStd ? sd + i : nullptr;
      const double* f = kFile ? fl + i : nullptr;
      mask[wd] = snp_rows ? centre_word<kStd, kFile, true>(p, tw + i, s, f)
                          : centre_word<kStd, kFile, false>(p, tw + i, s, f);
      continue;
    }
    uint64_t bits = 0;
    for (int64_t e = e0; e < e1; ++e) {
      const int64_t i = snp_rows ? r : col;
      double& g = m.data[r + col * m.col_stride];
      const bool missing = g == kMissingGenotype;
      bits |= static_cast<uint64_t>(missing) << (e - e0);
      double z = g - tw[i];
      if constexpr (kStd) z *= sd[i];
      if constexpr (kFile) z *= fl[i];
      g = missing ? 0.0 : z;
      if (++r == rows) {
        r = 0;
        ++col;
      }
    }
    mask[wd] = bits;
  }
}

// One sweep over the matrix in storage order: with `centre`, missing
// genotypes become 0 (and their bits of the store's missing mask are set,
// since blanked SNPs are as missing as the file's gaps and Z shows neither)
// and the others g - 2c; then the genotypes not missing are multiplied by
// `standard` and by `file` of their SNP where given. Whole 64-element words
// of the mask belong to one thread; the mask is written whole by the sweep
// (a mask of another size is replaced without being filled first).
void centre_sweep(QcWork& w, const std::vector<double>& c, const std::vector<double>* standard,
                  const std::vector<double>* file, bool centre) {
  GenotypeStore& gs = genomic_genotype_store();
  const runtime::MatrixRef<double> m = w.g.m;
  const bool snp_rows = w.g.snp_rows;
  const int64_t rows = m.rows;
  const int64_t elements = rows * m.cols;
  const int64_t words = (elements + 63) / 64;
  if (centre && gs.missing_mask.size() != static_cast<size_t>(words)) {
    rt::UnsetVector<uint64_t>().swap(gs.missing_mask);
    gs.missing_mask.resize(static_cast<size_t>(words));
  }
  uint64_t* mask = gs.missing_mask.data();
  const int team = w.team;
  if (centre && m.row_stride == 1) {
    std::vector<double> tw(c.size());
    for (size_t i = 0; i < c.size(); ++i) tw[i] = 2.0 * c[i];
    const double* sd = standard ? standard->data() : nullptr;
    const double* fl = file ? file->data() : nullptr;
#pragma omp parallel num_threads(team)
    {
      const int t = omp_get_thread_num(), nt = omp_get_num_threads();
      if (t == 0) runtime::note_team("centring");
      const int64_t w0 = words * t / nt, w1 = words * (t + 1) / nt;
      if (sd && fl) centre_words<true, true>(m, snp_rows, w0, w1, tw.data(), sd, fl, mask);
      else if (sd) centre_words<true, false>(m, snp_rows, w0, w1, tw.data(), sd, fl, mask);
      else if (fl) centre_words<false, true>(m, snp_rows, w0, w1, tw.data(), sd, fl, mask);
      else centre_words<false, false>(m, snp_rows, w0, w1, tw.data(), sd, fl, mask);
    }
    return;
  }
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

  // Per-animal denominators and the missing genotypes. Each animal adds its
  // SNPs' terms in SNP order, whatever the layout and the team.
  std::vector<DenominatorTally> t(na);
  const std::vector<int8_t>& snpflag = w.snpflag;
  const bool allele_terms = w.whichG == 1;
  std::vector<double> terms(ns);
  for (size_t i = 0; i < ns; ++i) terms[i] = allele_terms ? 2.0 * q[i] * (1.0 - q[i]) : 1.0;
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
    for (const int8_t f : snpflag)
      if (f == 0) ++snps_in_use;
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

  // The weights file is read before Z is formed, so that a bad file stops the
  // run with the genotypes intact; its lines come where they belong, after
  // the centring.
  std::vector<double> file_scale;
  int32_t weights_read = 0;
  if (o.weighted_g) {
    s.snp_weight_file = read_weights(o.snp_weight_file, w.n_snp, weights_read);
    file_scale.resize(ns);
    for (size_t i = 0; i < ns; ++i) file_scale[i] = std::sqrt(s.snp_weight_file[i]);
  }
  for (size_t i = 0; i < ns; ++i) s.snp_weight[i] = 1.0 / s.snp_weight[i];
  const bool standardise = w.whichG == 2 || w.whichG == 3;
  if (standardise)
    for (size_t i = 0; i < ns; ++i) s.snp_weight[i] = std::sqrt(s.snp_weight[i]);

  // Centring, standardisation and file weights, each factor in its own
  // multiplication in that order: one sweep, or two when the centred matrix
  // is to be printed between them (the same bits either way).
  const float before = genomic_cpu_seconds();
  const bool print_centred = o.msg > 150;
  const bool scale = standardise || o.weighted_g;
  centre_sweep(w, c, print_centred ? nullptr : (standardise ? &s.snp_weight : nullptr),
               print_centred ? nullptr : (o.weighted_g ? &file_scale : nullptr), true);
  if (print_centred)
    for (int64_t k = 0; k < w.n_anim; ++k) {
      std::vector<rt::OutItem> items;
      const rt::VectorRef<double> a = w.g.animal(k);
      for (int64_t i = 0; i < a.size; ++i) items.push_back(rt::out_item(a[i]));
      rt::write_formatted_text(rt::kStdoutUnit, "(100F7.2)", items);
    }
  if (o.msg >= 1) rt::write_list(rt::kStdoutUnit, qc_msg::kCentreElapsed, genomic_cpu_seconds() - before);
  if (print_centred && scale)
    centre_sweep(w, c, standardise ? &s.snp_weight : nullptr, o.weighted_g ? &file_scale : nullptr, false);
  if (o.weighted_g) {
    rt::write_list(rt::kStdoutUnit, qc_msg::kWeighting);
    rt::write_list(rt::kStdoutUnit, "Read", weights_read, qc_msg::kWeightsRead, o.snp_weight_file);
  }
}

}  // namespace orvex::genomic
