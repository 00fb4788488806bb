// G is formed in place from Z as the quality control left it: the BLAS
// rank-k update for methods 1 to 3 (one triangle, mirrored), the tiled
// weighted product for method 4 and the distance kernel for method 5, each
// in the storage orientation of Z, so Z is never copied or transposed.
#include "genomic/grm_build.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dense/cross_products.h"
#include "dense/distances.h"
#include "dense/tiled_products.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/wall_time_line.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Builds the genomic relationship matrix from the centred genotypes Z and then checks or edits
// finished matrices. calculate_g takes Z, the marker weights and the animal denominators from
// shared state, forms the raw product, scales it, renews the diagonal for method 3 and leaves the
// scale both in the shared build state and on disk. check_diagonal_g can set flags in the genotype
// store, which detect_duplicate_samples and RemoveFromGenotyped read, so the order of these calls
// changes their results. Matrices are indexed from 1 through at(), the store's vectors from 0.
GrmBuildState& grm_build_state() {
  static GrmBuildState state;
  return state;
}

void reset_grm_build_state() { grm_build_state() = GrmBuildState{}; }

// Fits a beta distribution to the frequencies by their mean e and sample variance u. For q = 0.2,
// 0.4, 0.6: e = 0.4, u = 0.04, c = 0.24/0.04 - 1 = 5, alpha = 2, beta = 3, h = 0.2133, x = 0.04 +
// 2·0.2133·7/5 = 0.6373, and the result is 3x = 1.912. The fit needs at least two frequencies that
// differ, because u divides by k - 1 and c divides by u.
double scale_gianola(rt::VectorRef<const double> q) {
  const int64_t k = q.size;
  const double kk = static_cast<double>(k);
  double s = 0.0;
  for (int64_t j = 0; j < k; ++j) s += q[j];
  const double e = s / kk;
  double u = 0.0, h = 0.0;
  for (int64_t j = 0; j < k; ++j) {
    u += (q[j] - e) * (q[j] - e);
    h += q[j] * (1.0 - q[j]);
  }
  u /= kk - 1.0;
  h /= kk;
  const double c = e * (1.0 - e) / u - 1.0;
  const double beta = (1.0 - e) * c, alpha = e * c;
  const double p0 = alpha / (alpha + beta), q0 = beta / (alpha + beta);
  const double x = (p0 - q0) * (p0 - q0) + 2.0 * h * (alpha + beta + 2.0) / (alpha + beta);
  if (genomic_options_state().msg > 10) {
    const int u6 = rt::kStdoutUnit;
    rt::write_fmt(u6, "(a)", "   Computing scale (not necessarily applied) using correction by Gianola et al 2009");
    rt::write_fmt(u6, "(a25,10f12.4)", "      Mean Freq:         ", e);
    rt::write_fmt(u6, "(a25,10f12.4)", "      Var Freq:          ", u);
    rt::write_fmt(u6, "(a25,10f12.4)", "      Alpha & Beta:      ", alpha, beta);
    rt::write_fmt(u6, "(a25,10f12.4)", "      p0 & q0;           ", p0, q0);
    // The second number, 2·k·h, equals the plain sum of 2q(1 - q), so it can be compared directly
    // with k·x on the next line.
    rt::write_fmt(u6, "(a25,10f12.4)", "      H: (sum(p*(1-p)/k):", h, 2.0 * kk * h);
    rt::write_fmt(u6, "(a25,10f12.4)", "      Scale x & x*k:     ", x, kk * x);
  }
  return kk * x;
}

namespace {

// The UAR diagonal of method 3 needs the unscaled centred genotypes: Z holds
// them multiplied by w(k), so each marker is divided by its weight for the
// kernel and multiplied back after.
void scale_markers(const GenotypeMatrixView& z, const std::vector<double>& w, bool divide) {
  // The marker index of each element picks its weight, so w needs one entry per marker whichever
  // way Z is stored.
  update_pass(z, rt::caller_team(), "UAR marker scaling", [&](int64_t i, int64_t, double& g) {
    if (divide) g /= w[static_cast<size_t>(i)];
    else g *= w[static_cast<size_t>(i)];
  });
}

}  // namespace

void calculate_g(sparse::densem& G, int32_t whichG) {
  // Methods outside 1 to 5 end here, which is why the default branch of the method switch can
  // stand for method 5 alone.
  if (whichG < 1 || whichG > 5) rt::stop_with_list(qc_msg::kGMethod, whichG);
  const GenomicOptions& o = genomic_options_state();
  const GenotypeStore& gs = genomic_genotype_store();
  const GenomicSetupState& s = genomic_setup_state();
  const GenotypeMatrixView zv = genomic_genotype_view();
  const int64_t n = zv.n_anim(), m = zv.n_snp();
  if (G.n != n || G.a.rows() != n || G.a.cols() != n)
    rt::stop_with_list(grm_build_msg::kGShape, static_cast<int64_t>(G.n), n);
  // The kernels and the scaling below pair these vectors with markers or animals by position, so a
  // length left over from another data set must end the run before G is touched.
  if (static_cast<int64_t>(s.snp_weight.size()) != m || static_cast<int64_t>(s.animal_denominator.size()) != n ||
      static_cast<int64_t>(s.centring_freq.size()) != m || static_cast<int64_t>(s.scaling_freq.size()) != m)
    rt::stop_with_list(grm_build_msg::kGShape, m, static_cast<int64_t>(s.snp_weight.size()), n,
                       static_cast<int64_t>(s.animal_denominator.size()));
  const rt::MatrixRef<double> g = G.a.ref();
  const rt::MatrixRef<const double> z = zv.m;
  const bool t = zv.snp_rows;

  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, grm_build_msg::kCalculating);
  if (o.msg >= 1) print_wall_time();
  switch (whichG) {
    // No marker weight is passed for these methods; for method 3, Z already carries it.
    case 1:
    case 2:
    case 3:
      if (t) dense::MMP_MP(g, z);
      else dense::MMP(g, z);
      break;
    case 4:
      if (t) dense::weighted_cross_product_t(g, z, s.snp_weight);
      else dense::weighted_cross_product_n(g, z, s.snp_weight);
      break;
    default:
      if (t) dense::EDM_MP(g, z, o.bandwidth, o.whichEDM);
      else dense::EDM(g, z, o.bandwidth, o.whichEDM);
  }
  if (o.msg >= 1) print_wall_time();

  // The trace is taken from the raw product, before the scaling changes the diagonal. Dividing by
  // a makes the mean diagonal 1: diagonals 2, 4 and 6 give a = 12/3 = 4 and become 0.5, 1 and 1.5.
  double trace = 0.0;
  for (int64_t i = 0; i < n; ++i) trace += g(i, i);
  const double a = trace / static_cast<double>(gs.n_genotyped);
  // Evaluated for every whichScale as long as whichfreqScale is not 1, so its working values can
  // be printed at high msg even when x is not the divisor used.
  const double x = o.whichfreqScale != 1 ? scale_gianola(s.scaling_freq) : 0.0;
  const double markers = static_cast<double>(gs.n_snp);
  double scale = 0.0;
  auto divide_all = [&](double by) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) g(i, j) /= by;
  };
  switch (o.whichScale) {
    case 1:
      // Each animal has its own denominator here, so there is no single divisor; the mean of the
      // denominators is recorded as the scale instead.
      dense::scale_by_sqrt_diagonals(g, s.animal_denominator);
      scale = mean_real8(s.animal_denominator);
      rt::write_line(rt::kStdoutUnit, "");
      rt::write_list(rt::kStdoutUnit, grm_build_msg::kScaleSum2pq, scale);
      break;
    case 2:
      divide_all(a);
      scale = a;
      rt::write_line(rt::kStdoutUnit, "");
      rt::write_list(rt::kStdoutUnit, grm_build_msg::kScaleTrace, a, a / markers);
      break;
    case 3:
      divide_all(x);
      scale = x;
      rt::write_line(rt::kStdoutUnit, "");
      rt::write_list(rt::kStdoutUnit, grm_build_msg::kScaleGianola, x, x / markers);
      break;
    case 4:
      // G stays as the raw product, and a scale of 1 records that nothing was divided.
      scale = 1.0;
      break;
    default:
      // The stop comes before the state and the file are updated, so a wrong option leaves the
      // previously recorded scale as it was.
      rt::stop_with_list(grm_build_msg::kWrongScale, o.whichScale);
  }
  grm_build_state().scale = scale;

  // This has to follow the scaling: a diagonal set earlier would be divided again and would also
  // change the trace that scaling 2 relies on.
  if (whichG == 3) {
    // Every called genotype adds its term, one equal to 2p included; only
    // the missing ones (the store's mask) add nothing.
    std::vector<double> v(static_cast<size_t>(m));
    // v is the expected variance 2p(1 - p), for example 0.42 at p = 0.3. A fixed marker (p of 0 or
    // 1) gives exactly 0 and takes the floor instead, so that v holds no zero.
    for (size_t k = 0; k < v.size(); ++k) {
      const double p = s.centring_freq[k];
      v[k] = 2.0 * p * (1.0 - p);
      if (v[k] == 0.0) v[k] = kZeroVarianceFloor;
    }
    // Z is changed in place, not copied, so this pass and the one after the kernel form a pair. An
    // early return between them would leave the shared genotypes without their weights.
    scale_markers(zv, s.snp_weight, true);
    if (t) dense::uar_diagonal_t(g, z, v, s.centring_freq, s.animal_denominator, gs.missing_mask);
    else dense::uar_diagonal_n(g, z, v, s.centring_freq, s.animal_denominator, gs.missing_mask);
    scale_markers(zv, s.snp_weight, false);
  }

  // Written last, once G is complete, so the file is not renewed when a step above stops the run.
  write_g_scale_file(scale);
}

void write_g_scale_file(double scale) {
  QcReportFile out(kSum2pqFile, -1);
  out.list(scale);
  out.close();
}

// Only sets flags and prints; G itself is not altered. The rows of a removed animal stay in the
// matrix until RemoveFromGenotyped turns them into identity rows.
void check_diagonal_g(const sparse::densem& G) {
  GenomicOptions& o = genomic_options_state();
  GenotypeStore& gs = genomic_genotype_store();
  const int u6 = rt::kStdoutUnit;
  rt::write_line(u6, "");
  rt::write_line(u6, " Check for diagonal of genomic relationship matrix");
  rt::write_line(u6, "");
  int32_t removed = 0, reported = 0;
  const int32_t n = G.n;
  // Both vectors are indexed by animal in the report, so the shorter one sets the limit.
  const int32_t flags = static_cast<int32_t>(std::min(gs.GenFlag.size(), gs.GenId.size()));
  if (flags < n) rt::stop_with_list(grm_build_msg::kNotMatch, n, flags);
  auto report = [&](int32_t i, double d, bool high, bool remove) {
    const std::string ending = remove ? " Removed" : (o.lorigID ? " not Removed" : " Not Removed");
    const std::string_view kind = high ? " ** High Diagonal of genotype " : " ** Low Diagonal of genotype ";
    if (o.lorigID)
      rt::write_fmt(u6, "(a,a,i0,a,i0,a,a,a,f5.2,a)", kind, "(#genotype, renumber ID, original ID) ", i, " ",
                    qc_pedigree_code(i - 1), " ", rt::trim(qc_original_id(i - 1)), " ", d, ending);
    else rt::write_fmt(u6, "(a,i0,a,f5.2,a)", kind, i, " ", d, ending);
    if (remove) {
      // Code 3 replaces whatever flag the animal had before, since the diagonal is tested without
      // looking at earlier flags.
      gs.GenFlag[static_cast<size_t>(i - 1)] = 3;
      ++removed;
    } else {
      ++reported;
    }
  };
  for (int32_t i = 1; i <= n; ++i) {
    const double d = G.at(i, i);
    // Both comparisons are strict, so a diagonal equal to a threshold passes: with limits 0.6 and
    // 1.6, a value of 1.6 is accepted and 1.61 is reported as high. Each side has its own removal
    // switch.
    if (d > o.high_diag_threshold) report(i, d, true, o.use_high_diag_threshold);
    if (o.low_diag_threshold > d) report(i, d, false, o.use_low_diag_threshold);
  }
  rt::write_line(u6, "");
  // With either switch on, the total counts removals only; outliers on a side whose switch is off
  // still have their own line above.
  if (o.use_high_diag_threshold || o.use_low_diag_threshold)
    rt::write_fmt(u6, "(a,i0)", " Check for diagonal of genomic relationship matrix, genotypes removed: ", removed);
  else
    rt::write_fmt(u6, "(a,i0)",
                  " Check for diagonal of genomic relationship matrix, genotypes not removed: ", reported);
}

// Runs over the pairs twice: the first pass only finds out whether there is something to report,
// the second prints the pairs under a heading. Flagged animals are left out of both passes, so
// removals made earlier by check_diagonal_g do not show up here.
void detect_duplicate_samples(const sparse::densem& G) {
  const GenomicOptions& o = genomic_options_state();
  const GenotypeStore& gs = genomic_genotype_store();
  const int u6 = rt::kStdoutUnit;
  const int32_t n = G.n;
  if (static_cast<int32_t>(std::min(gs.GenFlag.size(), gs.GenId.size())) < n)
    rt::stop_with_list(grm_build_msg::kNotMatch, n, static_cast<int32_t>(gs.GenFlag.size()));
  const double t = o.threshold_duplicate_samples;
  auto in_use = [&](int32_t k) { return gs.GenFlag[static_cast<size_t>(k - 1)] == 0; };
  // Dividing by the root of both diagonals turns G into a correlation, which makes one threshold
  // fit animals with different diagonals: G(a,b) = 0.9 with diagonals 1 and 0.81 gives 0.9/0.9 =
  // 1.
  auto r = [&](int32_t a, int32_t b) { return G.at(a, b) / std::sqrt(G.at(a, a) * G.at(b, b)); };
  rt::write_line(u6, "");
  rt::write_line(u6, " Detecting samples with similar genotypes");
  genomic_timer_start("start");
  int32_t count = 0;
  for (int32_t j = 1; j <= n; ++j) {
    if (!in_use(j)) continue;
    // All k are scanned, not just later ones, so count is the number of animals with at least one
    // match, not the number of pairs. The break keeps an animal from counting twice.
    for (int32_t k = 1; k <= n; ++k)
      if (k != j && in_use(k) && r(j, k) > t) {
        ++count;
        break;
      }
  }
  double seconds = 0.0;
  genomic_timer_stop("stop", &seconds);
  rt::write_fmt(u6, "(a,f8.1)", "    elapsed time=", seconds);
  if (count == 0) return;
  rt::write_line(u6, "");
  rt::write_line(u6, " *****************************************");
  rt::write_line(u6, " *  Possible genotype duplicates samples *");
  rt::write_line(u6, " *****************************************");
  rt::write_line(u6, "");
  genomic_timer_start("start");
  if (o.lorigID)
    rt::write_line(u6,
                   "    i-j number of sample , i-j renumber Id, i-j original Id,  G(i,j), G(i,i),G(j,j), r(i,j) ");
  else rt::write_line(u6, "    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) ");
  for (int32_t j = 1; j < n; ++j) {
    if (!in_use(j)) continue;
    // Starting at j + 1 gives each pair one line.
    for (int32_t k = j + 1; k <= n; ++k) {
      // Written as a negated "greater than" so that an undefined correlation is skipped, in
      // agreement with the first pass.
      if (!in_use(k) || !(r(j, k) > t)) continue;
      const int32_t i = k;
      if (o.lorigID)
        rt::write_fmt(u6, "(4i8,1x,a,1x,a,1x,4f8.4)", i, j, qc_pedigree_code(i - 1), qc_pedigree_code(j - 1),
                      qc_original_id(i - 1), qc_original_id(j - 1), G.at(i, j), G.at(i, i), G.at(j, j), r(i, j));
      else
        rt::write_fmt(u6, "(4x,4i8,4f8.4)", i, j, qc_pedigree_code(i - 1), qc_pedigree_code(j - 1), G.at(i, j),
                      G.at(i, i), G.at(j, j), r(i, j));
    }
  }
  genomic_timer_stop("stop", &seconds);
  rt::write_fmt(u6, "(a,f8.1)", "    elapsed time=", seconds);
}

void check_diagonal_gima22i(const sparse::densem& Gi, const sparse::densem& A22i) {
  const GenomicOptions& o = genomic_options_state();
  const int u6 = rt::kStdoutUnit;
  rt::write_line(u6, "");
  rt::write_line(u6, " Check for diagonal of Inverse Genomic - Inverse of pedigree relationship matrix");
  rt::write_line(u6, "");
  const int32_t n = Gi.n;
  // A22i may be larger than Gi; only its leading n diagonals are compared, so both must list the
  // animals in the same order.
  if (A22i.n < n) rt::stop_with_list(grm_build_msg::kNotMatch, n, A22i.n);
  if (static_cast<int32_t>(genomic_genotype_store().GenId.size()) < n)
    rt::stop_with_list(grm_build_msg::kNotMatch, n, static_cast<int32_t>(genomic_genotype_store().GenId.size()));
  // Counting first means the report file is opened only when it will have at least one line.
  int32_t count = 0;
  for (int32_t i = 1; i <= n; ++i)
    if (Gi.at(i, i) < A22i.at(i, i)) ++count;
  if (count == 0) return;
  QcReportFile out(kCheckGimA22iFile, -1);
  rt::write_fmt(u6, "(a,i0)", " Number of genotypes with G^ii < A22^ii: ", count);
  rt::write_line(u6, " Genotype number, renumber id and Gi-A22i print in file: \"Check_Diagonal_GimA22i\"");
  for (int32_t i = 1; i <= n; ++i) {
    if (!(Gi.at(i, i) < A22i.at(i, i))) continue;
    // Negative for every line written, because of the test above: 1.2 against 1.5 gives -0.3.
    const double diff = Gi.at(i, i) - A22i.at(i, i);
    if (o.lorigID)
      out.fmt("(a,i0,a,i0,a,a,a,f10.5)", " ** G Inverse lower than A22 Inverse - Diagonal of genotype ", i, " ",
              qc_pedigree_code(i - 1), " ", rt::trim(qc_original_id(i - 1)), " ", diff);
    else
      out.fmt("(a,i0,a,i0,a,f10.5)", " ** G Inverse lower than A22 Inverse - Diagonal of genotype ", i, " ",
              qc_pedigree_code(i - 1), " ", diff);
  }
  out.close();
}

// Turns each flagged animal into an identity row and column, so the order of the matrix is kept
// and the animal no longer relates to the others. With animal 2 of 3 flagged, row and column 2
// become 0 1 0. Leaving the diagonal at 0 would make the matrix singular.
void RemoveFromGenotyped(sparse::densem& M) {
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t ng = gs.n_genotyped;
  if (genomic_options_state().msg > 0) {
    int32_t flagged = 0;
    // The length of GenFlag is tested inside the loop because this count runs before the size
    // check further down.
    for (int32_t k = 0; k < ng && static_cast<size_t>(k) < gs.GenFlag.size(); ++k)
      if (gs.GenFlag[static_cast<size_t>(k)] > 0) ++flagged;
    rt::write_list(rt::kStdoutUnit, grm_build_msg::kZeroOut, flagged);
  }
  if (M.n != ng || M.a.rows() != ng || M.a.cols() != ng || gs.GenFlag.size() < static_cast<size_t>(ng))
    rt::stop_with_list(grm_build_msg::kNotMatch, M.n, ng);
  for (int32_t m = 1; m <= ng; ++m) {
    // Every positive flag counts here, not just code 3 from the diagonal check.
    if (gs.GenFlag[static_cast<size_t>(m - 1)] <= 0) continue;
    for (int32_t j = 1; j <= ng; ++j) {
      M.at(m, j) = 0.0;
      M.at(j, m) = 0.0;
    }
    // Must follow the loop, which also clears the diagonal when j equals m.
    M.at(m, m) = 1.0;
  }
}

}  // namespace orvex::genomic
