// Parent-progeny Mendelian conflict check of the quality-control run and its
// report files.
#include "qc/qc_mendel_conflicts.h"

#include <optional>
#include <string>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"
#include "genotypes/packed_mendel.h"
#include "qc/qc_messages.h"
#include "qc/qc_stat_animals.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "qc/qc_stat_markers.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace gt = orvex::genotypes;
namespace rt = orvex::runtime;

namespace {

// Sire (role 1) or dam (role 2) entry of genotyped animal i (1-based).
int32_t parent_of(const QC_PARAMETERS& p, int64_t i, int role) {
  // Each animal has two neighbouring entries, sire then dam: the dam of animal 3 is at 2 * 2 + 1 =
  // 5. An index beyond the table gives 0, which callers take as no parent.
  const size_t k = static_cast<size_t>(2 * (i - 1) + (role - 1));
  return k < p.genotyped_ped.size() ? p.genotyped_ped[k] : 0;
}

std::string id_of(const QC_PARAMETERS& p, int32_t g) { return qc_stat_trim(qc_animal_id_text(g, p)); }

// State of the pair loop shared by the pair judgements.
struct PairLoop {
  // The loop keeps references, so the parameters, the counts and the report must outlive it. The
  // parameters are also written to, since a conflict can set animal_flag and animal_skip.
  QC_PARAMETERS& p;
  const MendelCounts& counts;
  int64_t m;
  ReportFile& report;
  // Null when the listing of all pairs was not asked for; conflicts still go to the main report.
  ReportFile* all;
  // The n_ vectors count conflicts and the tot_ vectors count judged pairs. The sire and dam
  // vectors are indexed by the parent, the ind vectors by the progeny.
  std::vector<int32_t> n_sire, tot_sire, n_dam, tot_dam, n_ind, tot_ind;
  int32_t pairs = 0;

  PairLoop(QC_PARAMETERS& rec, const MendelCounts& c, ReportFile& r, ReportFile* a)
      : p(rec), counts(c), m(rec.nmarker > 0 ? rec.nmarker : 0), report(r), all(a) {
    const size_t n = static_cast<size_t>(rec.nanimal > 0 ? rec.nanimal : 0);
    for (auto* v : {&n_sire, &tot_sire, &n_dam, &tot_dam, &n_ind, &tot_ind}) v->assign(n, 0);
  }

  // Judges one progeny-parent pair from counts made beforehand by qc_mendel_count; no genotype is
  // read here. Both i and parent must lie in 1..nanimal, because they index the counters
  // unchecked.
  void qc_check_parent_pair(int32_t i, int role, int32_t parent) {
    const size_t ii = static_cast<size_t>(i - 1);
    const size_t pp = static_cast<size_t>(parent - 1);
    // The conflict counts have the same layout as the pedigree table: the sire count of animal i
    // at 2 * (i - 1), the dam count right after it.
    const int32_t c = counts.per_animal[2 * ii + static_cast<size_t>(role - 1)];
    // The ratio is formed in single precision over every marker of the file.
    const double r = m > 0 ? static_cast<double>(static_cast<float>(c) / static_cast<float>(m)) : 0.0;
    // The comparison is strict, so a ratio equal to the threshold is a match. With 50 conflicts
    // over 1000 markers the ratio is about 0.05, a conflict under a threshold of 0.02.
    const bool conflict = r > p.exclusion_threshold;
    if (conflict) {
      ++pairs;
      ++n_ind[ii];
      if (role == 1) {
        ++n_sire[pp];
      } else {
        ++n_dam[pp];
      }
      // The progeny is the one flagged, never the parent. Without remove_animals the conflict is
      // counted and reported, but the flags stay as they were.
      if (p.remove_animals) {
        p.animal_flag[ii] = 2;
        p.animal_skip[ii] = -1;
      }
      report.fmt("(A,2(A20,1X),I10,F10.4,1X,A)",
                 std::string(role == 1 ? "   Animal - Sire Conflict" : "   Animal - Dam Conflict "), id_of(p, i),
                 id_of(p, parent), c, r, std::string("No_Match  "));
    }
    if (all != nullptr) {
      all->fmt("(A,2(A20,1X),I10,F10.4,1X,A)", std::string(role == 1 ? "Animal - Sire " : "Animal - Dam  "),
               id_of(p, i), id_of(p, parent), c, r, std::string(conflict ? "No_Match  " : "Match     "));
    }
    // Totals grow for matches as well as conflicts, so each n_ count stays at or below its tot_
    // count.
    if (role == 1) {
      ++tot_sire[pp];
    } else {
      ++tot_dam[pp];
    }
    ++tot_ind[ii];
  }
};

}  // namespace

void qc_count_parent_pairs(const QC_PARAMETERS& p, int32_t& effective, int32_t& sires, int32_t& dams,
                           int32_t& trios) {
  effective = sires = dams = trios = 0;
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  // The range is tested before the flag is read, so a missing parent (0) or one beyond the
  // genotyped animals is false and never indexes animal_flag.
  auto flag0 = [&](int32_t a) {
    return a >= 1 && a <= n && static_cast<size_t>(a - 1) < p.animal_flag.size() &&
           p.animal_flag[static_cast<size_t>(a - 1)] == 0;
  };
  for (int64_t i = 1; i <= n; ++i) {
    if (!flag0(static_cast<int32_t>(i))) continue;
    ++effective;
    const int32_t s = parent_of(p, i, 1);
    const int32_t d = parent_of(p, i, 2);
    // An animal with both parents unflagged adds one to sires, dams and trios alike, so trios are
    // contained in the two pair counts and not separate from them.
    if (flag0(s)) {
      ++sires;
      if (flag0(d)) {
        ++dams;
        ++trios;
      }
    } else if (flag0(d)) {
      ++dams;
    }
  }
}

// Fills counts from scratch on each call, so a repeated call replaces the earlier result. The
// vector compared needs an entry for each of the nmarker markers; non-zero means the marker takes
// part.
void qc_mendel_count(const QC_PARAMETERS& p, const std::vector<int32_t>& compared, MendelCounts& counts) {
  const int64_t m = p.nmarker > 0 ? p.nmarker : 0;
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  counts.per_animal.assign(static_cast<size_t>(2 * n), 0);
  counts.per_marker.assign(static_cast<size_t>(m), 0);
  counts.comparisons = 0;
  if (m == 0 || n == 0) return;
  // A pedigree table that does not cover every animal gives no parents.
  std::vector<int32_t> none;
  const std::vector<int32_t>* ped = &p.genotyped_ped;
  // The loop below reads 2 * n entries, so a shorter table is replaced as a whole by zeros instead
  // of being used in part.
  if (p.genotyped_ped.size() < static_cast<size_t>(2 * n)) {
    none.assign(static_cast<size_t>(2 * n), 0);
    ped = &none;
  }
  // Entries above n would not name a genotyped animal: they mean no parent.
  std::vector<int32_t> clean;
  // The table is copied only once an entry above n turns up; otherwise the original is passed on.
  // With n = 100 an entry of 250 becomes 0. The copy is declared outside the loop because ped
  // still points to it during the count.
  for (int64_t k = 0; k < 2 * n; ++k) {
    if ((*ped)[static_cast<size_t>(k)] > n) {
      clean.assign(ped->begin(), ped->begin() + 2 * n);
      for (auto& e : clean) e = e > n ? 0 : e;
      ped = &clean;
      break;
    }
  }
  const char mode = p.trio ? 'T' : 'D';
  switch (qc_stat_storage(p)) {
    case StatStorage::pack32: {
      const auto P = qc_stat_pack32(p);
      // The packed count takes one bit per marker. The mask is first reduced to 0 or 1, because
      // compared marks a marker in use with -1, and then packed into as many words as a column of
      // the store.
      std::vector<uint8_t> flags(static_cast<size_t>(m));
      for (int64_t i = 0; i < m; ++i) flags[static_cast<size_t>(i)] = compared[static_cast<size_t>(i)] != 0 ? 1 : 0;
      std::vector<uint32_t> packed(static_cast<size_t>(P.nwords), 0);
      gt::pack_mask32(m, flags, P.nwords, packed);
      gt::CHECK_MENDEL_32(P, 'T', mode, *ped, packed, counts.per_animal, counts.per_marker, counts.comparisons,
                          qc_stat_threads(p));
      break;
    }
    case StatStorage::int8:
      gt::mendel_conflicts_i1(qc_stat_int8(p), 'T', mode, *ped, compared, counts.per_animal, counts.per_marker,
                              counts.comparisons);
      break;
    // The letter follows the layout of the store: animals are rows in real64 and columns in int8
    // and pack32, hence 'N' here and 'T' in the other two cases.
    case StatStorage::real64:
      gt::mendel_conflicts_r8(qc_stat_real64(p), 'N', mode, *ped, compared, counts.per_animal, counts.per_marker,
                              counts.comparisons);
      break;
  }
}

void qc_mendelian_conflicts(QC_PARAMETERS& p) {
  if (!p.lsnpfile || !p.lpedfile || !p.lpar) return;
  const int32_t log = qc_stat_log(p);
  const int64_t m = p.nmarker > 0 ? p.nmarker : 0;
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  const size_t mz = static_cast<size_t>(m);
  const size_t nz = static_cast<size_t>(n);
  auto say = [&](const std::string& text, int32_t before = 0) { qc_message(text, p.screen, log, before); };
  auto dry = [&](const std::string& text) { qc_message(text, p.screen, -1); };
  // Flag and skip vectors are only ever lengthened, with zeros, so earlier flags survive and the
  // loops below can index up to nmarker and nanimal without a test.
  if (p.marker_flag.size() < mz) p.marker_flag.resize(mz, 0);
  if (p.marker_skip.size() < mz) p.marker_skip.resize(mz, 0);
  if (p.animal_flag.size() < nz) p.animal_flag.resize(nz, 0);
  if (p.animal_skip.size() < nz) p.animal_skip.resize(nz, 0);

  // A dry run describes the settings on the screen, with no log unit, and returns before the store
  // is required or a report file is opened. It still marks both checks as done.
  if (p.dry_run) {
    dry(p.trio ? "  (Dry run) Check Mendelian inconsistency between parents and progeny with trio."
               : "  (Dry run) Check Mendelian inconsistency between parents and progeny with duo.");
    dry(rt::fmt("(A,F6.3,A)", std::string("            Markers will be labeled as \"conflict\" if error ratio >"),
                p.exclusion_threshold_snp, std::string(" by marker.")));
    dry(rt::fmt("(A,I0,A)",
                std::string("            Skip this labeling if the number of parent-offspring combinations < "),
                p.number_parent_progeny_evaluations, std::string(".")));
    if (p.remove_markers)
      dry("            The unqualified markers will be removed from the subsequent quality control.");
    dry("            If the markers are removed, the inconsistency will be checked again.");
    if (p.out_snp_exclusion_error_rate) {
      dry("            Detailed information for marker inconsistency will be saved to " +
          rt::quoted(p.snp_mendelian_file));
    }
    dry(rt::fmt("(A,F6.3,A)", std::string("            A progeny has labeled as \"conflict\" if error ratio >"),
                p.exclusion_threshold, std::string(" by animal.")));
    if (p.remove_animals)
      dry("            The unqualified animals will be removed from the subsequent quality control.");
    dry("            Parent-offspring conflicts will be saved to " + rt::quoted(p.gen_conflicts_file));
    if (p.outparent_progeny) {
      dry("            All parent-offspring checks will be saved to " + rt::quoted(p.gen_conflicts_all_file));
    }
    p.marker_flag_checked[5] = true;
    p.animal_flag_checked[2] = true;
    return;
  }
  qc_stat_require_store(p);

  // Markers.
  qc_timer("start");
  say("* Mendelian conflicts for markers:", 1);
  std::vector<int32_t> compared(mz, 0);
  int64_t excluded = 0;
  for (size_t j = 0; j < mz; ++j) {
    // A marker takes part when its chromosome number is above 0. Markers beyond the end of the
    // chromosome list take part too, so a run without that list excludes none.
    const bool on = j < p.chromosome.size() ? p.chromosome[j] > 0 : true;
    compared[j] = on ? -1 : 0;
    excluded += on ? 0 : 1;
  }
  if (excluded == 0) {
    say("   The sex chromosomes will not be excluded.");
  } else {
    say("   The sex chromosomes will be excluded; markers = " + qc_stat_int(excluded));
  }
  // Reads marker_flag at the time of the call, so a second call after flagging gives the reduced
  // number although compared itself has not changed.
  auto count_effective = [&]() {
    int64_t k = 0;
    for (size_t j = 0; j < mz; ++j) k += (p.marker_flag[j] == 0 && compared[j] != 0) ? 1 : 0;
    return k;
  };
  const int64_t compared_markers = count_effective();
  int64_t effective_markers = compared_markers;
  say("   Number of compared markers  = " + qc_stat_int(compared_markers));
  say(p.trio ? "   Comparison mode             = Trio" : "   Comparison mode             = Duo");

  MendelCounts counts;
  qc_mendel_count(p, compared, counts);
  // The minimum is held against the comparisons of the whole run, not those of one marker. With 99
  // comparisons and a minimum of 100 no marker is flagged here, and this check is not marked as
  // done.
  const int32_t minimum = p.number_parent_progeny_evaluations;
  // Without any comparison the marker ratios do not exist: judged as too few.
  const bool judged = counts.comparisons >= minimum && counts.comparisons > 0;
  int64_t flagged = 0;
  if (!judged) {
    say("   Marker conflicts are not checked because of few comparisons.");
  } else {
    const double c = static_cast<double>(counts.comparisons);
    for (size_t j = 0; j < mz; ++j) {
      // Every marker shares the same divisor: 12 conflicts in 400 comparisons give 0.03, which is
      // flagged under a threshold of 0.02. Markers that already carry a flag keep it and are not
      // counted in flagged.
      if (static_cast<double>(counts.per_marker[j]) / c > p.exclusion_threshold_snp && p.marker_flag[j] == 0) {
        p.marker_flag[j] = 5;
        p.marker_skip[j] = -1;
        ++flagged;
      }
    }
    say("     QC for marker Mendelian conflicts: > " + qc_stat_real(p.exclusion_threshold_snp, "(F7.4)"));
    say(qc_stat_count_line("        unqualified            = ", flagged, m, "all markers"));
    p.marker_flag_checked[5] = true;
  }
  // Written even when the markers were not judged. The counts are those from before any masking,
  // and the ratio column shows NA when there was no comparison to divide by.
  if (p.out_snp_exclusion_error_rate) {
    say("     Detailed marker-error log = " + rt::quoted(p.snp_mendelian_file));
    ReportFile out(p.snp_mendelian_file, p);
    for (size_t j = 0; j < mz; ++j) {
      const int32_t number = static_cast<int32_t>(j + 1);
      if (counts.comparisons > 0) {
        out.fmt("(A,3I10,F10.4)", std::string(" Snp "), number, counts.per_marker[j], counts.comparisons,
                static_cast<double>(counts.per_marker[j]) / static_cast<double>(counts.comparisons));
      } else {
        out.fmt("(A,3I10,A10)", std::string(" Snp "), number, counts.per_marker[j], counts.comparisons,
                std::string("NA"));
      }
    }
    out.close();
  }
  if (flagged > 0) {
    if (p.remove_markers) {
      // Masking must come before the recount for the animals, which reads the store again; setting
      // marker_flag alone does not alter the compared mask handed to it.
      qc_stat_mask_flagged_markers(p);
      say("   The unqualified markers will be excluded from the subsequent quality control.");
      effective_markers = count_effective();
      say("   Number of effective markers = " + qc_stat_int(effective_markers));
    } else {
      say("   The unqualified markers are NOT REMOVED in this run. Just checking.");
    }
  }
  say(qc_stat_elapsed_line(qc_timer("end")));

  // Animals.
  say("* Mendelian conflicts for animals:", 1);
  qc_timer("start");
  // The animals are judged on these new counts, while the marker flags and the marker-error file
  // rest on the first ones. If no marker was flagged, the first counts are used again.
  if (flagged > 0) {
    say("   Recalculate conflicts after removing unqualified markers.");
    qc_mendel_count(p, compared, counts);
  }
  say("   Animal Mendelian conflicts  = " + rt::quoted(p.gen_conflicts_file));
  ReportFile report(p.gen_conflicts_file, p);
  std::optional<ReportFile> all;
  if (p.outparent_progeny) {
    say("   Detailed animal conflicts   = " + rt::quoted(p.gen_conflicts_all_file));
    all.emplace(p.gen_conflicts_all_file, p);
  }
  int32_t effective = 0, sires = 0, dams = 0, trios = 0;
  // Has to run before the pair loop, which may set animal_flag to 2; counted afterwards, the
  // conflicting animals would be missing from the numbers in the report header.
  qc_count_parent_pairs(p, effective, sires, dams, trios);
  report.fmt("(A)", std::string(" Quality Control - Check Parent-Progeny Mendelian  conflicts"));
  report.fmt("(/,A,I0,A,I0,A,I0)", std::string("    Total animals: "), p.nped,
             std::string(" - Genotyped animals: "), static_cast<int32_t>(n), std::string(" - Effective: "),
             effective);
  report.fmt("(/,A,I0)", std::string("    Number of pairs Individual - Sire: "), sires);
  report.fmt("(A,I0)", std::string("    Number of pairs Individual - Dam: "), dams);
  report.fmt("(A,I0)", std::string("    Number of trios Individual - Sire - Dam: "), trios);
  // Uses the number of markers from before flagging, to go with the number flagged; the line after
  // this block gives the number left for the animals.
  if (judged) {
    report.fmt("(A,I0)", std::string("    Total number of effective SNP: "),
               static_cast<int32_t>(compared_markers));
    report.fmt("(A,I0)", std::string("    Number of SNPs with Mendelian conflicts: "),
               static_cast<int32_t>(flagged));
  }
  report.fmt("(A,I0,/)", std::string("    Total number of effective SNP for checks on Animals: "),
             static_cast<int32_t>(effective_markers));

  say("   Number of genotyped animals = " + qc_stat_int(n));
  say("   Number of effective animals = " + qc_stat_int(effective));
  say("   Number of compared sires    = " + qc_stat_int(sires));
  say("   Number of compared dams     = " + qc_stat_int(dams));
  say("   Number of compared trios    = " + qc_stat_int(trios));
  say("   Number of effective markers = " + qc_stat_int(effective_markers));

  PairLoop loop(p, counts, report, all ? &*all : nullptr);
  for (int64_t i = 1; i <= n; ++i) {
    // The flag is tested once, ahead of both pairs, so a progeny flagged by its sire is still
    // checked against its dam. The flag of the parent is not looked at here.
    if (p.animal_flag[static_cast<size_t>(i - 1)] != 0) continue;
    const int32_t s = parent_of(p, i, 1);
    const int32_t d = parent_of(p, i, 2);
    // Keeps the parent inside the counters of the pair loop, which have nanimal entries; 0 and
    // numbers above n are skipped.
    const bool has_s = s >= 1 && s <= n;
    const bool has_d = d >= 1 && d <= n;
    if (has_s) loop.qc_check_parent_pair(static_cast<int32_t>(i), 1, s);
    if (has_d) loop.qc_check_parent_pair(static_cast<int32_t>(i), 2, d);
  }

  report.fmt("(/,A,I0)", std::string("   Number of Parent-Progeny Mendelian Conflicts: "), loop.pairs);
  report.list(std::string());
  report.fmt("(A12,A20,20A12)", std::string("#_Gen"), std::string("Orig_Id"), std::string("#_sire"),
             std::string("tot_#_sire"), std::string("#_dam"), std::string("tot_#_dam"), std::string("#_ind"),
             std::string("tot_#_ind"));
  for (size_t g = 0; g < nz; ++g) {
    // Lists an animal if it has a conflict in any role, as sire, dam or progeny; those without one
    // are left out even when they were compared.
    if (loop.n_sire[g] + loop.n_dam[g] + loop.n_ind[g] <= 0) continue;
    report.fmt("(I12,A20,6I12)", static_cast<int32_t>(g + 1), id_of(p, static_cast<int32_t>(g + 1)), loop.n_sire[g],
               loop.tot_sire[g], loop.n_dam[g], loop.tot_dam[g], loop.n_ind[g], loop.tot_ind[g]);
  }

  int64_t unqualified = 0;
  // Counts animals, not pairs: with remove_animals on, a progeny that conflicts with both parents
  // adds 2 to the pairs but 1 here.
  for (size_t i = 0; i < nz; ++i) unqualified += p.animal_flag[i] == 2 ? 1 : 0;
  say("   Number of conflict pairs    = " + qc_stat_int(loop.pairs));
  say("     QC for animal Mendelian conflicts: > " + qc_stat_real(p.exclusion_threshold, "(F7.4)"));
  say(qc_stat_count_line("        unqualified            = ", unqualified, n, "all animals"));
  report.close();
  if (all) all->close();
  p.animal_flag_checked[2] = true;
  if (p.remove_animals) {
    say("   The animals will be removed from the subsequent quality control.");
    // Comes after the pair loop because only then are the animal flags of this check complete.
    if (p.lpedfile) qc_mark_removed_parents(p);
  } else {
    say("   The animals are NOT REMOVED in this run. Just checking.");
  }
  say("   Number of effective animals = " + qc_stat_int(effective - unqualified));
  say(qc_stat_elapsed_line(qc_timer("end")));
}

}  // namespace orvex::qc
