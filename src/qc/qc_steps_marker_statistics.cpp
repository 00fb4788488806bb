// The marker step of the quality-control run: call rates, allele frequencies,
// monomorphism and the Hardy-Weinberg test per marker, the marker flags and
// removal marks, masking of unqualified markers and the marker reports.
#include <string>
#include <vector>

#include "qc/qc_messages.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "qc/qc_stat_markers.h"
#include "qc/qc_stat_reports.h"
#include "qc/qc_steps.h"
#include "runtime/text.h"

namespace orvex::qc {

namespace {

// Computes each marker's call rate, allele frequency and Hardy-Weinberg figures, then lets the
// enabled criteria judge every marker. Results live in local vectors indexed by marker, while
// verdicts go to marker_flag and marker_skip in the shared parameters. MarkerStep bundles those
// parameters with the counts and the message helpers. The criteria run in a fixed order and, after
// the skip list, look only at markers whose flag is still zero, so the first reason found is the
// one reported. Removal comes after all flags are set, and the frequencies are written back at the
// very end. A dry run prints the plan instead of computing.
constexpr std::string_view kOfMarkers = "markers";

struct MarkerStep {
  QC_PARAMETERS& p;
  int32_t log;
  int64_t m;
  int64_t n;

  void say(const std::string& text, int32_t before = 0) const { qc_message(text, p.screen, log, before); }
  // Passes -1 in place of the log unit, the value other steps use when no log is open, so the
  // dry-run plan goes to the screen side only.
  void dry(const std::string& text) const { qc_message(text, p.screen, -1); }
  void count_line(std::string_view label, int64_t count) const {
    say(qc_stat_count_line(label, count, m, kOfMarkers));
  }
  // Recounts from marker_flag instead of keeping a tally, so the figure covers markers that hold
  // this code now. A marker that fails two criteria appears under one code only.
  int64_t count_code(int32_t code) const {
    int64_t c = 0;
    for (int64_t i = 0; i < m; ++i) c += p.marker_flag[static_cast<size_t>(i)] == code ? 1 : 0;
    return c;
  }
  // The code tells the reason and the -1 marks the marker as out. Both must be set together,
  // because the reports per criterion count codes while the final total counts non-zero skip
  // marks.
  void flag(int64_t i, int32_t code) const {
    p.marker_flag[static_cast<size_t>(i)] = code;
    p.marker_skip[static_cast<size_t>(i)] = -1;
  }
  // Guard for the criteria after the skip list: a marker that already has a reason keeps it.
  bool code_is_zero(int64_t i) const { return p.marker_flag[static_cast<size_t>(i)] == 0; }
  // Chromosome numbers above zero count as autosomal. A marker without an entry does too, so with
  // an empty chromosome table every marker takes part in the Hardy-Weinberg counts.
  bool autosomal(int64_t i) const {
    return static_cast<size_t>(i) < p.chromosome.size() ? p.chromosome[static_cast<size_t>(i)] > 0 : true;
  }
  // A list shorter than the marker count is allowed: markers past its end are simply not marked.
  bool mark(const std::vector<int32_t>& v, int64_t i) const {
    return static_cast<size_t>(i) < v.size() && v[static_cast<size_t>(i)] != 0;
  }
};

}  // namespace

void qc_marker_statistics(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  // Negative counts become zero here, since m is cast to size_t below and a negative value would
  // turn into a huge vector size.
  MarkerStep s{p, qc_stat_log(p), p.nmarker > 0 ? p.nmarker : 0, p.nanimal > 0 ? p.nanimal : 0};
  const int64_t m = s.m;
  const int64_t n = s.n;
  const size_t mz = static_cast<size_t>(m);
  s.say("Compute statistics for quality-control step1: markers", 1);

  // Allocated only when empty, so frequencies loaded earlier from a user file survive and can be
  // picked up below.
  if (p.allele_freq.empty()) p.allele_freq.assign(mz, 0.0);
  // Flags and skip marks start from zero on each call; the criteria depend on this because they
  // test for a zero code.
  p.marker_flag.assign(mz, 0);
  p.marker_skip.assign(mz, 0);
  const StatStorage storage = qc_stat_storage(p);
  // The keep mask exists for the packed storage only and has one element per storage word, nword
  // in total, not one per marker.
  if (storage == StatStorage::pack32) p.marker_keep_mask.assign(static_cast<size_t>(p.nword > 0 ? p.nword : 0), 0);
  if (!p.dry_run) qc_stat_require_store(p);

  std::vector<int32_t> called(mz, 0);
  std::vector<double> sums(mz, 0.0);
  std::vector<int32_t> het(mz, 0);
  std::vector<double> call_rate(mz, 0.0);
  std::vector<double> freq(mz, 0.0);
  std::vector<double> pvalue(mz, 0.0);
  std::vector<double> hw_stat(mz, 0.0);
  const std::string freq_name = orvex::runtime::quoted(p.freq_file);
  // Tells whether the counting pass below also filled het. If not, the Hardy-Weinberg part has to
  // count heterozygotes itself.
  bool het_counted = false;

  // Frequencies and call rates.
  if (p.dry_run) {
    s.dry("  (Dry run) Compute allele frequency.");
    if (p.lmaffile) {
      s.dry("            Allele frequency are actually from the user-supplied file.");
    } else {
      s.dry("            Calculated allele frequency will be saved to a file " + freq_name + ".");
    }
  } else {
    qc_timer("start");
    s.say("* Allele frequency and call rate for markers:", 1);
    het_counted = qc_stat_marker_counts(p, called, sums, het);
    for (size_t i = 0; i < mz; ++i) {
      // Without genotyped animals no marker is called: its call rate is 0.
      call_rate[i] = n > 0 ? static_cast<double>(called[i]) / static_cast<double>(n) : 0.0;
      // User-supplied frequencies replace the calculated ones in every later criterion, but call
      // rates still come from the genotypes. Markers beyond the end of the supplied table get 0.
      if (p.lmaffile) {
        freq[i] = i < p.allele_freq.size() ? p.allele_freq[i] : 0.0;
      } else {
        freq[i] = qc_stat_frequency(called[i], sums[i]);
      }
    }
    s.say("   number of markers           = " + qc_stat_int(m));
    s.say("   number of genotyped animals = " + qc_stat_int(n));
    if (n == 0) s.say("   No genotyped animals: every marker call rate is 0.");
    // The classes are cumulative, not separate: a marker with call rate 0.93 is counted under 0.99
    // and under 0.95, but not under 0.90.
    const double cr_limits[3] = {0.99, 0.95, 0.90};
    const char* cr_labels[3] = {"   call rate < 0.99            = ", "   call rate < 0.95            = ",
                                "   call rate < 0.90            = "};
    for (int k = 0; k < 3; ++k) {
      int64_t c = 0;
      for (size_t i = 0; i < mz; ++i) c += call_rate[i] < cr_limits[k] ? 1 : 0;
      s.count_line(cr_labels[k], c);
    }
    // The frequency belongs to one allele, so both ends of the range mean a rare allele. For
    // example, 0.97 adds to low5 but not to low1, and a frequency of exactly 1 adds to all three
    // counters.
    int64_t low5 = 0, low1 = 0, mono = 0;
    for (size_t i = 0; i < mz; ++i) {
      const double f = freq[i];
      low5 += (f < 0.05 || f > 0.95) ? 1 : 0;
      low1 += (f < 0.01 || f > 0.99) ? 1 : 0;
      mono += (f == 0.0 || f == 1.0) ? 1 : 0;
    }
    s.count_line("   allele frequency < 0.05     = ", low5);
    s.count_line("   allele frequency < 0.01     = ", low1);
    s.count_line("   monomorphic markers         = ", mono);
    // With a user-supplied file nothing was calculated, so no frequency file is written.
    if (!p.lmaffile) {
      s.say("   Calculated allele frequency is saved to a file " + freq_name + ".");
      qc_save_marker_statistics(p, freq, true);
    }
    s.say(qc_stat_elapsed_line(qc_timer("end")));
  }

  // Hardy-Weinberg test.
  if (!p.real_genotypes) {
    if (p.dry_run) {
      s.dry("  (Dry run) Compute Hardy-Weinberg statistics.");
      s.dry("            This test will use all available marker data.");
    } else {
      qc_timer("start");
      s.say("* Hardy-Weinberg test:", 1);
      s.say("  This test will use all available marker data.");
      if (!het_counted) qc_stat_heterozygotes(p, het);
      // Depends on the called counts and frequencies from the step above, so this part cannot be
      // moved ahead of it.
      for (size_t i = 0; i < mz; ++i) qc_hardy_weinberg(called[i], het[i], freq[i], pvalue[i], hw_stat[i]);
      s.say("  p-value statistics of the deviation. This is actually not used for qc");
      s.say("  as for large data sets small deviations are highly significant. ");
      // The limits are single precision and widened later, which decides ties: 0.05f is about
      // 0.0500000007, so a p-value of exactly 0.05 still counts as below it.
      const float p_limits[6] = {0.05f, 0.01f, 0.001f, 0.0001f, 0.00001f, 0.000001f};
      const char* p_labels[6] = {"   HWE p < 0.05                = ", "   HWE p < 0.01                = ",
                                 "   HWE p < 0.001               = ", "   HWE p < 0.0001              = ",
                                 "   HWE p < 0.00001             = ", "   HWE p < 0.000001            = "};
      // Shared by the fixed limits and the user's own p-value limit. The comparison is strict and
      // leaves out non-autosomal markers.
      auto count_p = [&](double limit) {
        int64_t c = 0;
        for (int64_t i = 0; i < m; ++i) c += (s.autosomal(i) && pvalue[static_cast<size_t>(i)] < limit) ? 1 : 0;
        return c;
      };
      for (int k = 0; k < 6; ++k) s.count_line(p_labels[k], count_p(static_cast<double>(p_limits[k])));
      s.count_line("   HWE p < " + qc_stat_trim(qc_stat_real(p.hwe_pvalue, "(g10.5)")) + "          = ",
                   count_p(p.hwe_pvalue));
      s.say("  Statistics of abs(observed - expected heterozygotes)");
      s.say("  This *is* actually used for qc");
      s.say("  The threshold used is " + qc_stat_real(p.hwe_threshold, "(f10.6)"));
      // Here too the widened floats settle ties under the strict comparison. 0.15f lies slightly
      // above 0.15, so a deviation of 0.15 is not counted, while 0.01f lies slightly below 0.01,
      // so 0.01 is. The last limit, 0.5, is exact in either precision.
      const double s_limits[7] = {static_cast<double>(0.01f),
                                  static_cast<double>(0.05f),
                                  static_cast<double>(0.15f),
                                  static_cast<double>(0.20f),
                                  static_cast<double>(0.30f),
                                  static_cast<double>(0.40f),
                                  0.5};
      const char* s_labels[7] = {"   >  0.01  = ", "   >  0.05  = ", "   >  0.15  = ", "   >  0.20  = ",
                                 "   >  0.30  = ", "   >  0.40  = ", "   >  0.50  = "};
      for (int k = 0; k < 7; ++k) {
        int64_t c = 0;
        for (int64_t i = 0; i < m; ++i)
          c += (s.autosomal(i) && hw_stat[static_cast<size_t>(i)] > s_limits[k]) ? 1 : 0;
        s.count_line(s_labels[k], c);
      }
      if (p.nsex_chr > 0) s.say("   Note: sex chromosomes excluded ");
      qc_save_hwe_statistics(p, pvalue, hw_stat);
      s.say(qc_stat_elapsed_line(qc_timer("end")));
    }
  }

  if (!p.dry_run) {
    s.say("* Summary of unqualified markers:", 1);
    s.say("   Total number of markers     = " + qc_stat_int(m));
  }

  // Skip list.
  if (p.lskip_marker_list || p.nskip_chr > 0) {
    if (p.dry_run) {
      s.dry("  (Dry run) Put flags to markers due to the individual/chromosome skip list.");
      s.dry("            The markers will be temporarily excluded from the subsequent QC.");
    } else {
      for (int64_t i = 0; i < m; ++i) {
        // Sets the code without asking for a zero flag, which works because this is the first
        // criterion after the reset. The later ones then pass over these markers, provided the
        // skip code is not zero.
        if (s.mark(p.skip_marker_ids, i)) s.flag(i, kMarkerSkipCode);
      }
      s.say("     QC for user-supplied list");
      s.count_line("        skipped                = ", s.count_code(kMarkerSkipCode));
    }
  }

  // Exclude list.
  if (p.lexclude_marker_list || p.nexclude_chr > 0) {
    if (p.dry_run) {
      s.dry("  (Dry run) Put flags to markers due to the individual/chromosome exclusion list.");
      s.dry("            Criterion: user-supplied");
    } else {
      for (int64_t i = 0; i < m; ++i) {
        // A marker on both lists stays skipped and is not counted as excluded.
        if (s.mark(p.exclude_marker_ids, i) && s.code_is_zero(i)) s.flag(i, 4);
      }
      s.say("     QC for user-supplied list");
      s.count_line("        excluded               = ", s.count_code(4));
    }
    // Set in a dry run as well: it records that the criterion was requested, not that a marker
    // failed it.
    p.marker_flag_checked[4] = true;
  }

  // Call rate.
  if (p.lcrm) {
    const std::string crit = qc_stat_trim(qc_stat_real(p.crm_threshold, "(F7.4)"));
    if (p.dry_run) {
      s.dry("  (Dry run) Put flags to unqualified markers due to call rate.");
      s.dry("            Criterion: marker call rate < " + crit);
    } else {
      for (int64_t i = 0; i < m; ++i) {
        // A call rate equal to the threshold passes. With no genotyped animals every rate is 0, so
        // any positive threshold flags all markers that are still unflagged.
        if (s.code_is_zero(i) && call_rate[static_cast<size_t>(i)] < p.crm_threshold) s.flag(i, 1);
      }
      s.say("     QC for call rate: marker call rate < " + crit);
      s.count_line("        unqualified            = ", s.count_code(1));
    }
    p.marker_flag_checked[1] = true;
  }

  // Minor-allele frequency.
  if (p.lmaf) {
    const std::string crit = qc_stat_trim(qc_stat_real(p.maf_threshold, "(F7.4)"));
    if (p.dry_run) {
      s.dry("  (Dry run) Put flags to unqualified markers due to low MAF.");
      s.dry("            Criterion: MAF or (1-MAF) < " + crit);
    } else {
      for (int64_t i = 0; i < m; ++i) {
        const double f = freq[static_cast<size_t>(i)];
        // Tests both ends because the frequency may be that of the common allele: with a threshold
        // of 0.05, a frequency of 0.97 gives 1 - 0.97 = 0.03 and is flagged.
        if (s.code_is_zero(i) && (f < p.maf_threshold || 1.0 - f < p.maf_threshold)) s.flag(i, 2);
      }
      s.say("     QC for minor allele frequency: MAF or (1-MAF) < " + crit);
      s.count_line("        unqualified            = ", s.count_code(2));
    }
    p.marker_flag_checked[2] = true;
  }

  // Monomorphic markers.
  if (p.lmono) {
    if (p.dry_run) {
      s.dry("  (Dry run) Put flags to unqualified markers due to monomorphic.");
      s.dry("            Criterion: MAF=1 or MAF=0 ");
    } else {
      for (int64_t i = 0; i < m; ++i) {
        const double f = freq[static_cast<size_t>(i)];
        // Runs after the MAF criterion, which with a positive threshold has already given
        // frequencies 0 and 1 code 2. This count can therefore be lower than the monomorphic count
        // in the statistics above.
        if (s.code_is_zero(i) && (f == 0.0 || f == 1.0)) s.flag(i, 3);
      }
      s.say("     QC for monomorphic markers: MAF=1 or MAF=0 ");
      s.count_line("        unqualified            = ", s.count_code(3));
      s.say("   Some monomorphic markers may be categozied as \"low MAF\".");
    }
    p.marker_flag_checked[3] = true;
  }

  // Hardy-Weinberg criterion.
  if (p.lhwe && !p.real_genotypes) {
    if (p.dry_run) {
      s.dry("  (Dry run) Put flags to unqualified markers due to HWE.");
      s.dry("            Criterion: HW statistic > " + qc_stat_trim(qc_stat_real(p.hwe_threshold, "(F0.2)")) +
            " or p-value < " + qc_stat_trim(qc_stat_real(p.hwe_pvalue, "(F0.9)")));
    } else {
      for (int64_t i = 0; i < m; ++i) {
        // Only the heterozygote deviation decides here; the p-values are for the report.
        // Non-autosomal markers never receive this code.
        if (s.code_is_zero(i) && s.autosomal(i) && hw_stat[static_cast<size_t>(i)] > p.hwe_threshold) s.flag(i, 6);
      }
      s.count_line("     QC for HW test            = ", s.count_code(6));
    }
    p.marker_flag_checked[6] = true;
  }

  // Totals and removal.
  if (p.dry_run) {
    if (p.remove_markers) {
      s.dry("  (Dry run) Check and remove unqualified markers.");
      s.dry("            The unqualified markers will be excluded from the subsequent quality control.");
    } else {
      s.dry("  (Dry run) Check unqualified markers. Not removed even if unqualified.");
    }
  } else {
    int64_t u = 0;
    // Counts skip marks, not codes, so markers from the user's skip and exclude lists are part of
    // the unqualified total.
    for (size_t i = 0; i < mz; ++i) u += p.marker_skip[i] != 0 ? 1 : 0;
    s.count_line("   Total unqualified markers   = ", u);
    s.count_line("   Total qualified markers     = ", m - u);
    if (p.remove_markers) {
      qc_timer("start");
      // Must follow all criteria, since it works from the finished flags. Without removal the
      // flags and skip marks remain set, but the markers are not masked here.
      qc_stat_mask_flagged_markers(p);
      s.say("   The unqualified markers will be excluded from the subsequent quality control.");
      s.say(qc_stat_elapsed_line(qc_timer("end")));
    } else {
      s.say("   The unqualified markers are NOT REMOVED in this run. Just checking.");
    }
  }

  // Marker call-rate file.
  if (p.outcallrate) {
    const std::string name = orvex::runtime::quoted(p.callrate_file);
    if (p.dry_run) {
      s.dry("  (Dry run) Save call rate for markers to a file " + name);
    } else {
      qc_timer("start");
      s.say("* Saving statistics of markers to files:", 1);
      s.say("   Marker call rate            = " + name);
      // Both vectors were filled before any masking, so the file also shows the call rates of
      // markers that have just been removed.
      qc_save_marker_call_rate(p, call_rate, called);
      s.say(qc_stat_elapsed_line(qc_timer("end")));
    }
  }

  // Hands the frequencies used here back to the shared table and clears entries past the marker
  // count. It stands last so that the criteria and reports all work from the local copy.
  for (size_t i = 0; i < p.allele_freq.size(); ++i) p.allele_freq[i] = i < mz ? freq[i] : 0.0;
}

}  // namespace orvex::qc
