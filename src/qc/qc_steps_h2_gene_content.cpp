// The heritability-of-gene-content step: every marker's gene content is a
// trait of the genotyped animals in an animal model over the pedigree; its
// restricted likelihood is evaluated at a high (null) and a lower
// (alternative) heritability, and markers that fit the lower one clearly
// better are flagged, reported in "h2_gc_test" and masked in the store.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "qc/qc_messages.h"
#include "qc/qc_relationship.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "qc/qc_stat_markers.h"
#include "qc/qc_steps.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "stats/gene_content_likelihood.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Serves both as the value stored in marker_flag for a failed marker and as the index into
// marker_flag_checked.
constexpr int32_t kH2gcFlag = 10;

// Results of one pass at a fixed heritability, with one entry per marker in each vector. The
// solver fills mu, ve and va; logl is computed from them afterwards.
struct PassVectors {
  std::vector<double> mu, ve, va, logl;
  H2gcPass info;
};

// A flag array of exactly n entries (a shorter or absent one counts as all false).
std::vector<int32_t> flags_of(const std::vector<int32_t>& v, size_t n) {
  std::vector<int32_t> out(n, 0);
  std::copy_n(v.begin(), std::min(n, v.size()), out.begin());
  return out;
}

// The layout letter must agree with how the read step filled the store: 'N' for animals by markers
// in the real store, 'T' for the two transposed stores with markers by animals. Only the pointer
// of the storage in use is set.
H2gcStore store_of(const QC_PARAMETERS& p) {
  H2gcStore s;
  switch (qc_stat_storage(p)) {
    case StatStorage::real64:
      s.real64 = qc_stat_real64(p);
      s.layout = 'N';
      break;
    case StatStorage::int8:
      s.int8 = qc_stat_int8(p);
      s.layout = 'T';
      break;
    case StatStorage::pack32:
      s.pack32 = qc_stat_pack32(p);
      s.layout = 'T';
      break;
  }
  return s;
}

// Solves the model for all markers at one heritability, then turns each marker's variances into a
// likelihood. The two passes of a test must get the same removed markers, animals and codes, or
// their likelihoods cannot be compared.
void run_pass(const QC_PARAMETERS& p, double h2, int round, std::span<const int32_t> marker_removed,
              std::span<const int32_t> animal_removed, std::span<const int32_t> codes, PassVectors& out,
              bool another_pass_follows) {
  const int32_t log = qc_stat_log(p);
  const double start = rt::wall_time();
  const size_t m = marker_removed.size();
  // The ratio of residual to genetic variance: h2 = 0.5 gives 1 and h2 = 0.99 gives about 0.0101.
  // The caller has made sure that h2 lies strictly between 0 and 1.
  const double lambda = (1.0 - h2) / h2;
  // Zeros stand for no result: a marker whose variances stay at 0 gets a likelihood and a
  // heritability of 0 from the helpers below.
  out.mu.assign(m, 0.0);
  out.ve.assign(m, 0.0);
  out.va.assign(m, 0.0);
  out.logl.assign(m, 0.0);
  // The pedigree is a flat list of parent pairs, so nped is limited to the complete pairs present:
  // with nped = 10 but 14 entries only 7 animals are used.
  const size_t nped = std::min(static_cast<size_t>(std::max(p.nped, 0)), p.ped.size() / 2);
  const pedigree::PedigreeTable ped(p.ped.data(), 2 * nped);
  out.info = qc_h2gc_factor_ainverse(ped, marker_removed, animal_removed, codes, lambda, out.mu, out.ve, out.va,
                                     store_of(p), p.num_threads, another_pass_follows);
  const H2gcPass& r = out.info;
  qc_message(rt::fmt("(A,ES12.4)", "   log|C| = ", r.logdet), p.screen, log);
  // N counts every genotyped animal of the run, removed ones and those outside
  // the pedigree included (the model's records are fewer then).
  qc_message(rt::fmt("(A,I15)", "   Number of genotyped animals =", static_cast<long long>(animal_removed.size())),
             p.screen, log);
  qc_message(rt::fmt("(A,I15)", "   Number of genotyped animals + ancestors =", r.q), p.screen, log);
  // In both failure cases logl keeps its zeros for all markers.
  if (r.status == kH2gcNoRecords) {
    qc_message("   [Warning] No genotyped animal is in the pedigree; no likelihood is computed.", p.screen, log);
  } else if (r.status != 0) {
    qc_message("   [Warning] The mixed model equations could not be solved (status " +
                   qc_stat_trim(qc_i4_to_text(r.status)) + "); no likelihood is computed.",
               p.screen, log);
  } else {
    // Records, equation count and log determinant are shared by all markers of the pass; only the
    // two variances differ.
    for (size_t j = 0; j < m; ++j)
      out.logl[j] = qc_h2gc_log_likelihood(r.records, r.q, r.logdet, out.ve[j], out.va[j]);
  }
  const double elapsed = rt::wall_time() - start;
  auto seconds = [](double s) { return qc_stat_trim(qc_real_to_text(s)) + " sec."; };
  qc_message("   [round " + std::to_string(round) + "] elapsed time      = " + seconds(elapsed), p.screen, log);
  // All time outside the solver's kernel is counted here, the likelihood loop included.
  qc_message("           > prep (sparse op)  = " + seconds(elapsed - r.kernel_seconds), p.screen, log);
  qc_message("           > REML computation  = " + seconds(r.kernel_seconds), p.screen, log);
}

// Writes one line for each marker, removed ones too, numbered from 1. Half the mean gene content
// is the allele frequency, so a mean of 0.6 is written as 0.3.
void single_value_report(const QC_PARAMETERS& p, double h2, const PassVectors& v) {
  ReportFile rep(p.h2gc_file, p);
  rep.fmt("(A,1(A,F4.2),1(A,F4.2),1(A,F4.2))", "snp", " 0.5mu_", h2, " h2_", h2, " logL_h2_", h2);
  for (size_t j = 0; j < v.mu.size(); ++j) {
    rep.fmt("(I10,F8.5,F6.3,ES12.4)", static_cast<long long>(j + 1), 0.5 * v.mu[j], qc_h2gc_ratio(v.ve[j], v.va[j]),
            v.logl[j]);
  }
  rep.close();
}

}  // namespace

// Gives each genotyped animal its row number in the pedigree, or 0 if it has none. With an XrefID
// file the codes are taken from there, and a missing or out-of-range code becomes 0.
std::vector<int32_t> qc_h2gc_pedigree_codes(const QC_PARAMETERS& p) {
  const size_t n = static_cast<size_t>(std::max(p.nanimal, 0));
  const int32_t nped = static_cast<int32_t>(std::min(static_cast<size_t>(std::max(p.nped, 0)), p.ped.size() / 2));
  std::vector<int32_t> codes(n, 0);
  if (p.lxrefid) {
    for (size_t i = 0; i < n; ++i) {
      const int32_t c = i < p.xref_code.size() ? p.xref_code[i] : 0;
      codes[i] = (c >= 1 && c <= nped) ? c : 0;
    }
    return codes;
  }
  // Identifiers: genotyped animal i is entry i of the identifier table that
  // the pedigree was loaded into. It is in the pedigree when the pedigree has
  // a line of its own (data words 2 and 3 then hold its parents, 0 or more)
  // or names it as a parent; otherwise the entry comes from the marker file alone.
  std::vector<char> parent(static_cast<size_t>(nped) + 1, 0);
  // Entries 2k and 2k+1 are the parents of animal k+1, so one walk over the flat array marks each
  // animal named as a parent. An unknown parent fails the range test and marks nothing.
  for (size_t k = 0; k < 2 * static_cast<size_t>(nped); ++k) {
    const int32_t c = p.ped[k];
    if (c >= 1 && c <= nped) parent[static_cast<size_t>(c)] = 1;
  }
  const auto& t = p.id_table;
  for (size_t i = 0; i < n; ++i) {
    const int32_t c = static_cast<int32_t>(i + 1);
    if (c > nped) continue;
    // If the table or the index entry is missing, nothing speaks against the animal and it keeps
    // its code. With a slot, a negative parent word drops it: code 5 with words of -2 gives 0, but
    // stays 5 if some animal names 5 as a parent.
    if (t.allocated() && i + 1 < p.id_row.size() && !parent[static_cast<size_t>(c)]) {
      const int64_t slot = p.id_row[i + 1];
      if (slot >= 1 && slot <= t.nentry && (t.data(2, slot) < 0 || t.data(3, slot) < 0)) continue;
    }
    codes[i] = c;
  }
  return codes;
}

double qc_h2gc_log_likelihood(int64_t records, int32_t q, double logdet, double ve, double va) {
  // Written as a negated comparison so that a NaN variance also gives 0, which a test for ve <= 0
  // would let through.
  if (!(ve > 0.0) || !(va > 0.0)) return 0.0;
  return stats::gene_content_log_likelihood(records, q, logdet, ve, va);
}

// The genetic share of the total variance: ve = 0.3 and va = 0.1 give 0.25. Variances that are
// zero, negative or NaN give 0.
double qc_h2gc_ratio(double ve, double va) { return (ve > 0.0 && va > 0.0) ? va / (ve + va) : 0.0; }

// Two nonzero bounds run the likelihood ratio test, a single one only writes estimates, and none
// skips the step.
void qc_h2_gene_content(QC_PARAMETERS& p) {
  if (!p.lsnpfile || !p.lpedfile || !p.lh2gc) return;
  const double b1 = p.bound_h2gc[0];
  const double b2 = p.bound_h2gc[1];
  const int k = (b1 != 0.0 ? 1 : 0) + (b2 != 0.0 ? 1 : 0);
  if (k == 0) return;
  // The order of the two bounds does not matter: 0.5 and 0.99 in either order give high 0.99 and
  // low 0.5. A single bound serves as both.
  const double high = k == 1 ? (b1 != 0.0 ? b1 : b2) : std::max(b1, b2);
  const double low = k == 1 ? high : std::min(b1, b2);
  // The option reader keeps the values inside (0, 1); a record filled any
  // other way must not reach the equations with a variance ratio of 0 or less.
  auto usable = [](double h) { return h > 0.0 && h < 1.0; };
  // Stands before the dry-run branch, so a dry run rejects bad values too. A negative bound counts
  // as given above and is caught here.
  if (!usable(high) || !usable(low)) {
    qc_error_stop("invalid value or out of range; 0<h2gc<1.0 (--bound-h2gc)");
  }

  if (p.dry_run) {
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Check heritability of gene content and compute likelihood");
    if (k == 2) {
      rt::write_fmt(rt::kStdoutUnit, "(A,F6.3)", "            Null hypothesis with h2 =", high);
      rt::write_fmt(rt::kStdoutUnit, "(A,F6.3)", "            Alternative hypothesis with h2 =", low);
      rt::write_line(rt::kStdoutUnit, "            Likelihood ratio test (LRT); degree of freedom =1/2");
    } else {
      rt::write_fmt(rt::kStdoutUnit, "(A,F6.3)",
                    "            Simply estimate variance components and likelihood with h2 =", high);
    }
    return;
  }

  const int32_t log = qc_stat_log(p);
  qc_stat_require_store(p);
  qc_message("Compute statistics for quality-control step3: heritability of gene content", p.screen, log, 1);
  qc_message("* Solving mixed model equations for gene content", p.screen, log, 1);
  qc_timer("start");
  qc_message(
      rt::fmt("(A,F6.3)",
              k == 2 ? "   Null hypothesis with h2 =" : "   Estimate variance components and likelihood with h2 =",
              high),
      p.screen, log);

  const size_t m = static_cast<size_t>(std::max(p.nmarker, 0));
  const size_t n = static_cast<size_t>(std::max(p.nanimal, 0));
  // The arrays only ever grow, so flags set by earlier steps are kept and new entries start at 0.
  p.marker_flag.resize(std::max(p.marker_flag.size(), m), 0);
  p.marker_skip.resize(std::max(p.marker_skip.size(), m), 0);
  // A copy of the state on entry. The loop below changes p.marker_skip, while both passes and the
  // "na" status must go by the markers removed before this test.
  const std::vector<int32_t> marker_removed = flags_of(p.marker_skip, m);
  const std::vector<int32_t> animal_removed = flags_of(p.animal_skip, n);
  const std::vector<int32_t> codes = qc_h2gc_pedigree_codes(p);

  PassVectors null_pass;
  run_pass(p, high, 1, marker_removed, animal_removed, codes, null_pass, k != 1);

  if (k == 1) {
    qc_message("   Estimates of heritability of gene content and related information", p.screen, log);
    // With one value there is nothing to compare, so no marker is flagged or masked.
    single_value_report(p, high, null_pass);
  } else {
    qc_message(rt::fmt("(A,F6.3)", "   Alternative hypothesis with h2 =", low), p.screen, log);
    PassVectors alt;
    run_pass(p, low, 2, marker_removed, animal_removed, codes, alt, false);
    qc_message("   Likelihood ratio test (LRT); degree of freedom = 1/2", p.screen, log);
    qc_message("   The result is saved to a file \"" + qc_stat_trim(p.h2gc_file) + "\".", p.screen, log);

    ReportFile rep(p.h2gc_file, p);
    // In each pair of columns the lower, alternative heritability comes first. The rows below
    // follow the same order and must change together with this header.
    rep.fmt("(A,2(A,F4.2),2(A,F4.2),2(A,F4.2),A,2(A,F4.2))", "snp", " 0.5mu_", low, " 0.5mu_", high, " h2_", low,
            " h2_", high, " logL_h2_", low, " logL_h2_", high, " LR status", " ve_h2_", low, " ve_h2_", high);
    int64_t failed = 0;
    for (size_t j = 0; j < m; ++j) {
      // Positive when the lower heritability fits better: log-likelihoods of -100 for it and -104
      // for the null give 8.
      const double lr = 2.0 * (alt.logl[j] - null_pass.logl[j]);
      std::string status = "ok ";
      if (marker_removed[j] != 0) {
        // Tested first, so a marker removed earlier is neither flagged again nor counted as
        // failed, whatever its ratio.
        status = "na ";
      } else if (lr > kH2gcCriticalValue) {
        status = "***";
        p.marker_flag[j] = kH2gcFlag;
        p.marker_skip[j] = -1;
        ++failed;
      }
      // If the null pass gave no positive variances, the alternative's heritability and variance
      // are also written as 0. The likelihoods and their ratio are written as they are.
      const bool null_usable = null_pass.ve[j] > 0.0 && null_pass.va[j] > 0.0;
      const double h2_alt = null_usable ? qc_h2gc_ratio(alt.ve[j], alt.va[j]) : 0.0;
      const double h2_null = null_usable ? qc_h2gc_ratio(null_pass.ve[j], null_pass.va[j]) : 0.0;
      const double ve_alt = null_usable ? alt.ve[j] : 0.0;
      const double ve_null = null_usable ? null_pass.ve[j] : 0.0;
      rep.fmt("(I10,2F10.5,2F7.3,2(G20.10,1X),F10.6,1X,A,2(F10.6,1X))", static_cast<long long>(j + 1),
              0.5 * alt.mu[j], 0.5 * null_pass.mu[j], h2_alt, h2_null, alt.logl[j], null_pass.logl[j], lr, status,
              ve_alt, ve_null);
    }
    rep.close();

    if (failed > 0) {
      if (p.remove_markers) {
        // Changes the genotype store, so it has to wait until both passes have read it and the
        // loop has set the flags.
        qc_stat_mask_flagged_markers(p);
        int64_t effective = 0;
        // Markers flagged by earlier tests are left out too, because any nonzero flag counts.
        for (size_t j = 0; j < m; ++j) effective += p.marker_flag[j] == 0 ? 1 : 0;
        qc_message("   The unqualified markers will be excluded from the subsequent quality control.", p.screen,
                   log);
        qc_message("   Number of effective markers = " + qc_stat_int(effective), p.screen, log);
      } else {
        qc_message("   The unqualified markers are NOT REMOVED in this run. Just checking.", p.screen, log);
      }
    }
    qc_message("     QC based on h2 of gene content: p < 0.01", p.screen, log);
    // The share is taken of all markers, those removed earlier included: 25 failures among 50000
    // print as 0.05 %.
    const double percent = m > 0 ? static_cast<double>(failed) * 100.0 / static_cast<double>(m) : 0.0;
    qc_message("        unqualified            = " + qc_stat_int(failed) + " (" +
                   qc_stat_trim(qc_real_to_text(percent)) + " % of markers)",
               p.screen, log);
  }

  // Set after a run with a single heritability as well, but not on a dry run or when the step is
  // skipped.
  p.marker_flag_checked[kH2gcFlag] = true;
  qc_message("   elapsed time                = " + qc_stat_trim(qc_real_to_text(qc_timer("end"))) + " sec.",
             p.screen, log);
}

}  // namespace orvex::qc
