// The parent-progeny check of the genotyped animals: Mendelian
// inconsistencies per SNP over every parent-progeny evaluation, then opposing
// homozygotes per progeny-parent pair, with the reports, the removal of SNPs
// and progeny, and the parent search with its new pedigree.
#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "genotypes/packed_compare.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// One evaluation of the SNP pass (genotyped positions from 0; dam -1 for a
// pair), or one pair of the animal pass (dam unused).
struct ParentageEvaluation {
  // The three animals are genotype positions less 1, which lets them index the pack columns, the
  // counters and GenFlag directly.
  int32_t progeny = 0;
  int32_t parent = 0;
  int32_t other = -1;
  int32_t row = 0;     // pedigree code of the progeny
  // A trio evaluation stores 0 here, since it covers both parents at once.
  int32_t column = 2;  // 2 sire, 3 dam
};

// Per-genotyped-animal counters of the summary table.
struct ParentageCounters {
  // The sire and dam fields count the animal's pairs as a parent in that role, the ind fields its
  // pairs as progeny. The tot_ fields count all pairs judged, the others those in conflict: a sire
  // in 40 pairs with 3 conflicts has sire 3 and tot_sire 40.
  int32_t sire = 0, tot_sire = 0, dam = 0, tot_dam = 0, ind = 0, tot_ind = 0;
  // Looks at conflicts alone, so an animal whose pairs all match gets no row in the summary table.
  bool any() const { return sire > 0 || dam > 0 || ind > 0; }
};

// Adds the SNPs of one flag word (low bit of each slot) to the totals.
void add_flag_word(uint64_t f, int64_t w, int64_t n_snp, int32_t* totals) {
  while (f != 0) {
    // A slot takes two bits, so the bit number is halved. With w = 2 and the lowest set bit at 10,
    // the slot is 5 and the SNP 32 * 2 + 5 = 69.
    const int64_t snp = 32 * w + std::countr_zero(f) / 2;
    // The last word may have slots beyond the last SNP; a flag there must not write past the end
    // of totals.
    if (snp < n_snp) ++totals[snp];
    // Clears the lowest set bit, so the loop runs once per flagged SNP rather than over all 32
    // slots.
    f &= f - 1;
  }
}

// Per-SNP totals of the evaluations: each adds 1 at every SNP in use where it
// finds an inconsistency. Integer sums, so the team does not change them.
std::vector<int32_t> snp_conflict_totals(const ParentagePack& pack, std::span<const uint64_t> mask,
                                         const std::vector<ParentageEvaluation>& evals, int team) {
  const int64_t ns = pack.n_snp, nw = pack.words.nwords;
  std::vector<int32_t> totals(static_cast<size_t>(ns), 0);
  const int64_t ne = static_cast<int64_t>(evals.size());
#pragma omp parallel num_threads(std::max(team, 1))
  {
    rt::note_team("SNP Mendelian conflicts");
    // Each thread counts into its own vector and needs no lock per SNP, at the cost of one integer
    // per SNP and thread.
    std::vector<int32_t> local(static_cast<size_t>(ns), 0);
#pragma omp for schedule(dynamic, 8)
    for (int64_t e = 0; e < ne; ++e) {
      const ParentageEvaluation& v = evals[static_cast<size_t>(e)];
      const uint64_t* x = pack.words.column(v.progeny);
      const uint64_t* y = pack.words.column(v.parent);
      // A negative other marks a pair, which is tested for opposing homozygotes; otherwise the
      // word goes through the trio rule with both parents.
      if (v.other < 0) {
        for (int64_t w = 0; w < nw; ++w) {
          const uint64_t f =
              genotypes::flag_opposing_homozygotes_masked64(x[w], y[w], mask[static_cast<size_t>(w)]);
          if (f != 0) add_flag_word(f, w, ns, local.data());
        }
      } else {
        // In the trio call below the two parents come first and the progeny last, the same order
        // as in trio_conflict.
        const uint64_t* z = pack.words.column(v.other);
        for (int64_t w = 0; w < nw; ++w) {
          const uint64_t f =
              genotypes::flag_trio_conflicts_both_parents_masked64(y[w], z[w], x[w], mask[static_cast<size_t>(w)]);
          if (f != 0) add_flag_word(f, w, ns, local.data());
        }
      }
    }
#pragma omp critical(orvex_parentage_totals)
    // The vectors are added one thread at a time because totals is shared. The order in which
    // threads arrive does not matter for integer sums.
    for (int64_t i = 0; i < ns; ++i) totals[static_cast<size_t>(i)] += local[static_cast<size_t>(i)];
  }
  return totals;
}

void write_screen_lines(std::span<const std::string_view> lines) {
  rt::write_line(rt::kStdoutUnit, "");
  for (const std::string_view l : lines) rt::write_line(rt::kStdoutUnit, l);
}

}  // namespace

// The order of the steps matters: the SNP pass may flag and blank SNPs, the animal pass then
// builds its mask from the updated flags, and conflicts found there mark progeny (option 3) or
// start a parent search (option 2). The recorded pedigree is only read; changed parents go into a
// separate matrix.
void check_parent_progeny_conflicts(int32_t verify_parentage, std::span<int8_t> snpflag, int team) {
  namespace msg = parentage_msg;
  const GenomicOptions& o = genomic_options_state();
  const GenomicPedigree& ped = genomic_pedigree();
  GenotypeStore& gs = genomic_genotype_store();
  const GenotypeMatrixView g = genomic_genotype_view();
  team = std::max(team, 1);
  const int32_t n = ped.n(), ngen = gs.n_genotyped;
  const int64_t ns = g.n_snp();
  // A longer vector is accepted, and only its first ns flags are counted as SNPs in use. A shorter
  // one would be read past its end by the SNP loop.
  if (static_cast<int64_t>(snpflag.size()) < ns)
    rt::stop_with_list(qc_msg::kStoreShape, ngen, ns, static_cast<int64_t>(snpflag.size()));
  // After this check every position is 0 or within 1..ngen, which the unchecked GenFlag and
  // counter accesses below rely on.
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t pos = ped.genotype_position(i);
    if (pos < 0 || pos > ngen) rt::stop_with_list(msg::kBadPedigree, ngen, i, pos);
  }
  // Position (from 1) of a parent code, 0 when unknown, a group or not genotyped.
  auto position = [&](int32_t code) { return code >= 1 && code <= n ? ped.genotype_position(code) : 0; };
  // Needs a position of at least 1; 0 would wrap to a huge index. Callers therefore test for 0
  // first, and the order of those conditions must be kept.
  auto flag = [&](int32_t pos) { return gs.GenFlag[static_cast<size_t>(pos - 1)]; };
  const bool ids = o.lorigID;

  std::optional<runtime::Matrix<int32_t>> new_ped;
  if (verify_parentage == 2) {
    // Columns 0 to 3 copy the recorded pedigree. Columns 4 and 5 hold the lowest conflict count
    // found for a new sire and a new dam, starting at the largest value so that the first matching
    // candidate is taken.
    new_ped.emplace(n, 6);
    for (int32_t i = 0; i < n; ++i) {
      for (int j = 0; j < 4; ++j) (*new_ped)(i, j) = ped.ped(i, j);
      (*new_ped)(i, 4) = kNoBestCount;
      (*new_ped)(i, 5) = kNoBestCount;
    }
  }
  QcReportFile conflicts(kGenConflictsFile, kGenConflictsUnit);
  std::optional<QcReportFile> all;
  if (o.out_parent_progeny) all.emplace(kGenConflictsAllFile, kGenConflictsAllUnit);
  std::optional<QcReportFile> search;
  if (verify_parentage == 2) search.emplace(kParentSearchFile, kParentSearchUnit);

  // These counts go over pedigree rows and take animals with flag 0 only. A row with both parents
  // usable adds to the sire pairs, the dam pairs and the trios, whether or not the trio option is
  // on.
  int32_t effective = 0, sire_pairs = 0, dam_pairs = 0, trios = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t pos = ped.genotype_position(i);
    if (pos == 0 || flag(pos) != 0) continue;
    ++effective;
    const int32_t s = position(ped.sire(i)), d = position(ped.dam(i));
    const bool s_ok = s > 0 && flag(s) == 0, d_ok = d > 0 && flag(d) == 0;
    sire_pairs += s_ok ? 1 : 0;
    dam_pairs += d_ok ? 1 : 0;
    trios += s_ok && d_ok ? 1 : 0;
  }
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, msg::kTitleScreen);
  conflicts.fmt("(A)", msg::kTitleFile);
  // The same lines go first to the screen and then to the conflicts file, through one set of
  // formats, so the two cannot drift apart.
  for (const bool to_file : {false, true}) {
    auto put = [&](std::string_view f, auto&&... a) {
      if (to_file) conflicts.fmt(f, a...);
      else rt::write_fmt(rt::kStdoutUnit, f, a...);
    };
    put("(/,A,I0,A,I0,A,I0)", msg::kTotalAnimals, n, msg::kGenotypedAnimals, ngen, msg::kEffective, effective);
    put("(/,A,I0)", msg::kSirePairs, sire_pairs);
    put("(A,I0)", msg::kDamPairs, dam_pairs);
    put("(A,I0)", msg::kTrios, trios);
  }

  // The counts run on the store's packed copy while it matches the reals.
  // Without one the check packs its own: every animal of an evaluation, and
  // every animal when the parent search may look for candidates.
  std::optional<ParentagePack> own;
  const ParentagePack* pack = packed_copy();
  auto pack_here = [&] {
    // With option 2 every animal is wanted from the start, since seek_parent compares the progeny
    // with candidates that may have no recorded relatives.
    std::vector<uint8_t> wanted(static_cast<size_t>(ngen), verify_parentage == 2 ? 1 : 0);
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t pos = ped.genotype_position(i);
      const int32_t s = position(ped.sire(i)), d = position(ped.dam(i));
      if (pos == 0 || (s == 0 && d == 0)) continue;
      // Flags are not looked at here, so the pack may hold more animals than the passes use, but
      // none that they need is left out.
      wanted[static_cast<size_t>(pos - 1)] = 1;
      if (s > 0) wanted[static_cast<size_t>(s - 1)] = 1;
      if (d > 0) wanted[static_cast<size_t>(d - 1)] = 1;
    }
    own = pack_parentage_genotypes(g, wanted, team);
    // pack points into own, which must therefore live as long as the passes do. A filled own also
    // tells the code after the SNP pass that the store's copy is not in use.
    pack = &*own;
  };
  if (pack == nullptr) pack_here();
  const int64_t nwords = pack->words.nwords;

  // Called before either pass builds its mask from snpflag; the matching 'u' call comes at the
  // very end, after the last search has read the flags.
  mask_sex_chromosome(snpflag, 's');
  rt::write_fmt(rt::kStdoutUnit, "(/,A)", msg::kCheckingSnps);

  // SNP pass.
  std::vector<ParentageEvaluation> evals;
  bool any_trio = false;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t pos = ped.genotype_position(i);
    const int32_t s = position(ped.sire(i)), d = position(ped.dam(i));
    if (pos == 0 || (s == 0 && d == 0) || flag(pos) != 0) continue;
    const bool s_ok = s > 0 && flag(s) == 0, d_ok = d > 0 && flag(d) == 0;
    // A progeny with both parents usable gives one evaluation under the trio option and two
    // without it, which changes the number compared with the minimum and the divisor of the SNP
    // rates. With only one usable parent it is a pair in either case.
    if (o.trio && s_ok && d_ok) {
      evals.push_back({pos - 1, s - 1, d - 1, i, 0});
      any_trio = true;
      continue;
    }
    if (s_ok) evals.push_back({pos - 1, s - 1, -1, i, 2});
    if (d_ok) evals.push_back({pos - 1, d - 1, -1, i, 3});
  }
  if (any_trio) build_trio_conflict_table();
  const int32_t evaluations = static_cast<int32_t>(evals.size());
  // Below the minimum number of evaluations no SNP is judged: flags and genotypes stay as they are
  // and no rate file is written.
  if (evaluations >= o.number_parent_progeny_evaluations) {
    int32_t unused = 0;
    // SNPs already flagged are masked out, so their totals stay 0, though they still get a line in
    // the rate file.
    const std::vector<uint64_t> mask = usable_snp_mask(snpflag, nwords, unused);
    const std::vector<int32_t> totals = snp_conflict_totals(*pack, mask, evals, team);
    std::optional<QcReportFile> rates;
    if (o.out_snp_exclusion_error_rate) {
      rates.emplace(kSnpMendelianErrorFile, kSnpMendelianErrorUnit);
      rt::write_fmt(rt::kStdoutUnit, "(/,A)", msg::kStatisticsIn);
    }
    const int32_t in_use = static_cast<int32_t>(std::count(snpflag.begin(), snpflag.begin() + ns, int8_t{0}));
    rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", msg::kEffectiveSnps, in_use);
    conflicts.fmt("(A,I0)", msg::kEffectiveSnps, in_use);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", msg::kEvaluations, evaluations);
    const rt::Format& rate_line = rt::cached_format("(A,3I10,F10.4)");
    std::vector<int64_t> removed;
    for (int64_t j = 0; j < ns; ++j) {
      const int32_t total = totals[static_cast<size_t>(j)];
      // Computed in single precision and widened only for the comparison, which matters at the
      // limit: 1 conflict in 10 evaluations gives about 0.1000000015 and so reaches a threshold of
      // 0.1.
      const float rate = static_cast<float>(total) / static_cast<float>(evaluations);
      if (rates) {
        const std::array<rt::OutItem, 5> items{rt::out_item(msg::kSnpLine), rt::out_item(static_cast<int>(j + 1)),
                                               rt::out_item(total), rt::out_item(evaluations), rt::out_item(rate)};
        rates->line(rate_line, items);
      }
      // The test for total > 0 keeps a threshold of 0 from removing SNPs without conflicts. A SNP
      // that already carries a flag keeps it.
      if (total > 0 && static_cast<double>(rate) >= o.exclusion_threshold_snp && verify_parentage == 3 &&
          snpflag[static_cast<size_t>(j)] == 0) {
        // A nonzero flag takes the SNP out of the mask that the animal pass builds.
        snpflag[static_cast<size_t>(j)] = 5;
        removed.push_back(j);
      }
    }
    // The list is filled under option 3 only and is empty otherwise. A pack made here is not
    // rebuilt after the blanking: it keeps the old codes of these SNPs, but their flags leave them
    // out of every later mask.
    fill_snps(g, removed, kMissingGenotype, team, "Mendelian error SNPs");
    // The store's copy follows the blanked SNPs; should it be gone, pack again.
    if (!own && (pack = packed_copy()) == nullptr) pack_here();
    if (rates) rates->close();
    const int32_t n_removed = static_cast<int32_t>(removed.size());
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", msg::kSnpsWithConflicts, n_removed);
    conflicts.fmt("(A,I0)", msg::kSnpsWithConflicts, n_removed);
  } else {
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", msg::kNotMasked, evaluations);
  }

  // Animal pass. A progeny marked in this pass stays in use, also as a
  // parent, so the pairs are known before any is judged. A progeny with both
  // parents genotyped is judged against each of them whether or not the SNP
  // pass took it as a trio.
  rt::write_fmt(rt::kStdoutUnit, "(/,A)", msg::kCheckingAnimals);
  int32_t m = 0;
  // Built anew because the SNP pass may have flagged more SNPs; the mask of that pass would still
  // count them.
  const std::vector<uint64_t> mask = usable_snp_mask(snpflag, nwords, m);
  rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", msg::kEffectiveSnpsAnimals, m);
  conflicts.fmt("(A,I0,/)", msg::kEffectiveSnpsAnimals, m);
  // The choice changes the rate and so the verdict: 50 opposing homozygotes are 0.0125 of 4000
  // SNPs in use but 0.0100 of all 5000.
  const int32_t divisor = o.whichsnpdiv == 2 ? static_cast<int32_t>(ns) : m;
  // Flag 2 is the mark that option 3 sets on a conflicting progeny below. Animals that arrive with
  // it are also judged here, although the counts at the top and the SNP pass leave them out.
  auto in_pass = [&](int32_t pos) { return flag(pos) == 0 || flag(pos) == 2; };
  std::vector<ParentageEvaluation> pairs;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t pos = ped.genotype_position(i);
    const int32_t s = position(ped.sire(i)), d = position(ped.dam(i));
    if (pos == 0 || (s == 0 && d == 0) || !in_pass(pos)) continue;
    // Pairs are stored in pedigree order, sire before dam, and this order becomes that of the
    // report lines.
    if (s > 0 && in_pass(s)) pairs.push_back({pos - 1, s - 1, -1, i, 2});
    if (d > 0 && in_pass(d)) pairs.push_back({pos - 1, d - 1, -1, i, 3});
  }
  std::vector<int32_t> opposing(pairs.size(), 0);
  const int64_t np = static_cast<int64_t>(pairs.size());
#pragma omp parallel for schedule(dynamic, 16) num_threads(team)
  for (int64_t e = 0; e < np; ++e) {
    if (e == 0) rt::note_team("parent-progeny pairs");
    const ParentageEvaluation& v = pairs[static_cast<size_t>(e)];
    // Each pair writes only its own slot, and nothing is printed or flagged until all counts are
    // done.
    opposing[static_cast<size_t>(e)] = packed_opposing_count(*pack, mask, v.progeny, v.parent);
  }

  std::vector<ParentageCounters> counters(static_cast<size_t>(ngen));
  int32_t total = 0;
  // Runs on one thread, in pair order, because it writes the reports, counters, flags and new
  // pedigree. The searches started from here use the team themselves.
  for (size_t e = 0; e < pairs.size(); ++e) {
    const ParentageEvaluation& v = pairs[e];
    const int32_t k = opposing[e];
    const float rate = static_cast<float>(k) / static_cast<float>(divisor);
    ParentageCounters& par = counters[static_cast<size_t>(v.parent)];
    ParentageCounters& prog = counters[static_cast<size_t>(v.progeny)];
    const bool sire = v.column == 2;
    (sire ? par.tot_sire : par.tot_dam) += 1;
    prog.tot_ind += 1;
    const bool conflict = exceeds_conflict_threshold(k, divisor);
    // The code is read from the pedigree row, since the pair holds only the parent's genotype
    // position.
    const int32_t parent_code = sire ? ped.sire(v.row) : ped.dam(v.row);
    if (all) {
      const std::string_view label = sire ? msg::kSireAll : msg::kDamAll;
      const std::string_view verdict = msg::kMatchLabels[conflict ? 1 : 0];
      if (ids)
        all->fmt("(A,A20,1X,A20,1X,I10,F10.4,1X,A)", label, parentage_id(v.row), parentage_id(parent_code), k, rate,
                 verdict);
      else all->fmt("(A,3I10,F10.4,1X,A)", label, v.row, parent_code, k, rate, verdict);
    }
    // A matching pair has only raised the totals by now and leaves no line in the conflicts file.
    if (!conflict) continue;
    (sire ? par.sire : par.dam) += 1;
    prog.ind += 1;
    ++total;
    // Only the progeny is marked, not the parent. A progeny in conflict with both parents gets the
    // same mark twice and counts as two conflicts.
    if (verify_parentage == 3) gs.GenFlag[static_cast<size_t>(v.progeny)] = 2;
    // A progeny with both parents in conflict is searched once for each column. The two searches
    // use different columns of its new_ped row, so neither overwrites the other's result.
    if (verify_parentage == 2) seek_parent(v.row, snpflag, v.column, *new_ped, *pack, *search, team);
    const std::string_view label = sire ? msg::kSireConflict : msg::kDamConflict;
    if (ids)
      conflicts.fmt("(A,A20,1X,A20,1X,I10,F10.4)", label, parentage_id(v.row), parentage_id(parent_code), k, rate);
    else conflicts.fmt("(A,3I10,F10.4)", label, v.row, parent_code, k, rate);
  }

  rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", msg::kTotalConflictsScreen, total);
  conflicts.fmt("(/,A,I0)", msg::kTotalConflictsFile, total);
  // Everything in this block depends on a conflict having been found; without one, option 2 writes
  // no new pedigree files.
  if (total > 0) {
    conflicts.fmt("(A)", "");
    if (ids)
      conflicts.fmt("(2A12,1X,8A12)", "#_Gen", "Quenty_Id", "OrigId", "#_sire", "tot_#_sire", "#_dam", "tot_#_dam",
                    "#_ind", "tot_#_ind");
    else
      conflicts.fmt("(8A12)", "#_Gen", "Quenty_Id", "#_sire", "tot_#_sire", "#_dam", "tot_#_dam", "#_ind",
                    "tot_#_ind");
    // Goes by genotype position, so the table follows the genotype order and not the pedigree
    // order; k + 1 prints the position from 1.
    for (int32_t k = 0; k < ngen; ++k) {
      const ParentageCounters& c = counters[static_cast<size_t>(k)];
      if (!c.any()) continue;
      const int32_t code = gs.GenId[static_cast<size_t>(k)];
      if (ids)
        conflicts.fmt("(2I12,1X,A12,6I12)", k + 1, code, parentage_id(code), c.sire, c.tot_sire, c.dam, c.tot_dam,
                      c.ind, c.tot_ind);
      else conflicts.fmt("(8I12)", k + 1, code, c.sire, c.tot_sire, c.dam, c.tot_dam, c.ind, c.tot_ind);
    }
    rt::write_list(rt::kStdoutUnit, msg::kOutputStored, rt::quoted(kGenConflictsFile));
    if (all) rt::write_list(rt::kStdoutUnit, msg::kOutputStored, rt::quoted(kGenConflictsAllFile));
    if (verify_parentage == 2) {
      write_screen_lines(msg::kBox2);
      rt::write_line(rt::kStdoutUnit, msg::kGeneratingPedigree);
      QcReportFile out878(kNewPedigreeFile, kNewPedigreeUnit);
      QcReportFile out879(kNewPedigreeIdsFile, kNewPedigreeIdsUnit);
      // The columns are the animal, its sire, its dam, the fourth pedigree column and the best
      // counts for sire and dam. A best count still at 2147483647 means that no candidate was
      // assigned or that a tie reset it.
      const runtime::Matrix<int32_t>& np6 = *new_ped;
      for (int32_t r = 0; r < n; ++r) {
        const int32_t a = np6(r, 0), s = np6(r, 1), d = np6(r, 2);
        if (ids) {
          // Parent codes may be 0 here, so the stored identifiers must include an entry for code
          // 0.
          out878.fmt("(6(I0,1X),3(A,1X))", a, s, d, np6(r, 3), np6(r, 4), np6(r, 5), parentage_stored_id(a),
                     parentage_stored_id(s), parentage_stored_id(d));
          out879.fmt("(3(A,1X))", parentage_id(a), parentage_id(s), parentage_id(d));
        } else {
          // Without identifiers the three codes are repeated in their place, which keeps the line
          // at nine columns.
          out878.fmt("(9(I0,1X))", a, s, d, np6(r, 3), np6(r, 4), np6(r, 5), a, s, d);
          out879.fmt("(3(I0,1X))", a, s, d);
        }
      }
      out878.close();
      out879.close();
    } else if (verify_parentage == 1) {
      write_screen_lines(msg::kBox1);
    } else if (verify_parentage == 3) {
      write_screen_lines(msg::kBox3);
    }
  }
  conflicts.close();
  if (all) all->close();
  if (search) search->close();
  mask_sex_chromosome(snpflag, 'u');
}

}  // namespace orvex::genomic
