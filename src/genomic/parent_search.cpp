// The search for a better parent of a genotyped progeny in conflict with its
// recorded sire or dam: every other genotyped animal is compared with the
// progeny, the matching one with the fewest opposing homozygotes becomes the
// parent in the new pedigree, and a tie or no match removes the parent.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// The code itself is the index into origid, so code 0, written where a parent is unknown or was
// removed, needs an entry of its own there. A negative code or one past the end stops the run.
std::string parentage_stored_id(int32_t code) {
  const auto& ids = genomic_pedigree().origid;
  if (code < 0 || static_cast<size_t>(code) >= ids.size()) rt::stop_with_list(parentage_msg::kNoOrigId, code);
  return rt::fixed_length(ids[static_cast<size_t>(code)], 25);
}

std::string parentage_id(int32_t code) {
  // Without original identifiers the lines name animals by their codes.
  if (!genomic_options_state().lorigID) return rt::fmt("(I0)", code);
  // The std::string is built while the padded identifier still exists, so the caller gets text it
  // owns.
  return std::string(rt::trim_right(parentage_stored_id(code)));
}

namespace {

// |column 5| and the parent role of code k, read with original identifiers.
int32_t pedigree_extra(const std::vector<int32_t>& v, int32_t k) {
  // Here codes count from 1 and entry k - 1 is read: code 1 takes element 0. Code 0 stops the run,
  // unlike in parentage_stored_id.
  if (k < 1 || static_cast<size_t>(k) > v.size()) rt::stop_with_list(parentage_msg::kNoOrigId, k);
  return v[static_cast<size_t>(k - 1)];
}
int32_t col5_value(int32_t k) { return pedigree_extra(genomic_pedigree().yob, k); }
int32_t parent_role(int32_t k) { return pedigree_extra(genomic_pedigree().parent_role, k); }

// Where the search stands after the candidates judged so far. A match with more conflicts than the
// best one leaves it unchanged, and its final value picks the closing screen line.
enum class SearchState { none, assigned, tie };

}  // namespace

// Works in three steps: candidates are picked in code order, their opposing homozygotes are
// counted by the team, and one thread then judges them in the same code order. Only that last step
// writes to new_ped and the report, so neither depends on the team. The best count of row p must
// be kNoBestCount on entry for the search to start afresh.
void seek_parent(int32_t progeny, std::span<const int8_t> snpflag, int32_t parent_column,
                 runtime::Matrix<int32_t>& new_ped, const ParentagePack& pack, QcReportFile& report, int team) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicPedigree& ped = genomic_pedigree();
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t n = ped.n(), p = progeny, c = parent_column;
  if (p < 1 || p > n || (c != 2 && c != 3) || new_ped.rows() < n || new_ped.cols() < 6)
    rt::stop_with_list(parentage_msg::kBadProgeny, p, c);
  // Read only after p has been checked against the pedigree. The position must also have a column
  // in the pack, because gp - 1 indexes it without a further check.
  const int32_t gp = ped.genotype_position(p);
  if (gp < 1 || gp > gs.n_genotyped || gp > pack.words.ncols) rt::stop_with_list(parentage_msg::kBadProgeny, p, c);
  int32_t m = 0;
  const std::vector<uint64_t> mask = usable_snp_mask(snpflag, pack.words.nwords, m);
  const bool ids = o.lorigID;
  const bool screen = o.msg >= 1;
  // Column 5 is read only with original identifiers; pedigree_extra would stop the run on a vector
  // that has no entry for p.
  const int32_t col5_p = ids ? col5_value(p) : 0;

  if (ids) {
    // The number printed after the label is c - 1: 1 when a sire is sought, 2 when a dam is.
    const std::string line = rt::fmt("(A,I0,1X,A,1X,A,1X,A,1X,I0)", parentage_msg::kSeekForParent, c - 1,
                                     parentage_id(p), parentage_id(ped.sire(p)), parentage_id(ped.dam(p)), col5_p);
    if (screen) rt::write_line(rt::kStdoutUnit, line);
    report.fmt("(A)", line);
  } else {
    if (screen) rt::write_list(rt::kStdoutUnit, parentage_msg::kSeekForParent, c - 1, p, ped.sire(p), ped.dam(p));
    report.list(parentage_msg::kSeekForParent, c - 1, p, ped.sire(p), ped.dam(p));
  }

  std::vector<int32_t> candidates;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t gk = ped.genotype_position(k);
    if (gk < 1 || gk > gs.n_genotyped || gk > pack.words.ncols) continue;
    if (gs.GenFlag[static_cast<size_t>(gk - 1)] > 0) continue;
    // Compares genotype positions, not codes, which drops p itself and would also drop another
    // code sharing its genotype.
    if (gk == gp) continue;
    // An animal whose recorded parent in the searched column is p cannot become p's parent. With c
    // = 3 this looks at the dam of k.
    if (ped.ped(k - 1, c - 1) == p) continue;
    if (ids) {
      const int32_t role = parent_role(k);
      // Role 1 goes with column 2 (sire) and role 2 with column 3 (dam); role 0 leaves the
      // candidate open to both.
      if (role != 0 && role + 1 != c) continue;
      const int32_t col5_k = col5_value(k);
      // When both values are known, the candidate's must be strictly lower. With 8 for the
      // progeny, a candidate with 7 stays, one with 8 is dropped, and one with 0 stays because 0
      // counts as unknown.
      if (col5_p != 0 && col5_k != 0 && !(col5_k < col5_p)) continue;
    }
    candidates.push_back(k);
  }
  std::vector<int32_t> counts(candidates.size(), 0);
  const int64_t nc = static_cast<int64_t>(candidates.size());
#pragma omp parallel num_threads(std::max(team, 1))
  {
#pragma omp master
    rt::note_team("parent search");
#pragma omp for schedule(dynamic, 64)
    for (int64_t j = 0; j < nc; ++j) {
      const int32_t gk = ped.genotype_position(candidates[static_cast<size_t>(j)]);
      // Every iteration writes its own slot, so no locking is needed. Genotype positions count
      // from 1 and pack columns from 0, hence the two subtractions.
      counts[static_cast<size_t>(j)] = packed_opposing_count(pack, mask, gp - 1, gk - 1);
    }
  }

  // References into row p, so assignments below change new_ped directly. For a sire (c = 2) the
  // best count is in column index 4 and the parent in 1; for a dam (c = 3) they are in 5 and 2.
  int32_t& best = new_ped(p - 1, c + 2);
  int32_t& parent = new_ped(p - 1, c - 1);
  SearchState state = SearchState::none;
  for (size_t j = 0; j < candidates.size(); ++j) {
    const int32_t k = candidates[j], n_c = counts[j];
    // The rate is only printed; the verdict comes from exceeds_conflict_threshold on the count and
    // m.
    const float r = static_cast<float>(n_c) / static_cast<float>(m);
    const bool match = !exceeds_conflict_threshold(n_c, m);
    // Candidates that do not match are shown on the screen only, so without screen output their
    // text is never built.
    if (!match && !screen) continue;
    if (ids) {
      const std::string tail =
          rt::fmt("(A,1X,A,1X,A,1X,I0,F10.4,1X,I0,1X,I0,1X)", parentage_id(k), parentage_id(ped.sire(k)),
                  parentage_id(ped.dam(k)), n_c, r, col5_value(k), parent_role(k));
      if (screen)
        rt::write_line(rt::kStdoutUnit,
                       std::string(match ? parentage_msg::kMatchScreen : parentage_msg::kNoMatch) + tail);
      if (match) report.fmt("(A,A)", parentage_msg::kMatchFile, tail);
    } else {
      const std::string_view label = match ? parentage_msg::kMatchScreen : parentage_msg::kNoMatch;
      if (screen) rt::write_list(rt::kStdoutUnit, label, k, ped.sire(k), ped.dam(k), n_c, r);
      if (match) report.list(label, k, ped.sire(k), ped.dam(k), n_c, r);
    }
    if (!match) continue;
    // Keeps the count as it stood before this candidate, for both comparisons and the printed
    // lines.
    const int32_t b = best;
    if (n_c < b) {
      rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,1X,A,1X,5(I0,1X))", parentage_msg::kAssign, parentage_id(p),
                    parentage_id(k), p, k, c, n_c, b);
      best = n_c;
      parent = k;
      state = SearchState::assigned;
    } else if (n_c == b) {
      rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,1X,A,1X,4(I0,1X))", parentage_msg::kTie, parentage_id(p),
                    parentage_id(k), parent, ped.ped(p - 1, c - 1), n_c, b);
      best = kNoBestCount;
      parent = 0;
      state = SearchState::tie;
    } else {
      rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,1X,A,1X,4(I0,1X))", parentage_msg::kOtherParent, parentage_id(p),
                    parentage_id(k), parent, ped.ped(p - 1, c - 1), n_c, b);
    }
  }
  // Without original identifiers the code is printed as text, because parentage_stored_id would
  // look it up in origid.
  const std::string stored = ids ? parentage_stored_id(p) : parentage_id(p);
  if (state == SearchState::none) {
    rt::write_list(rt::kStdoutUnit, p, stored, c, parentage_msg::kNotFound);
    // new_ped starts as a copy of the recorded pedigree, so the conflicting parent would remain in
    // it if it were not cleared here.
    parent = 0;
  } else if (state == SearchState::tie) {
    rt::write_list(rt::kStdoutUnit, p, stored, c, parentage_msg::kCannotAssign);
    parent = 0;
  }
}

void seek_parent(int32_t progeny, std::span<const int8_t> snpflag, int32_t parent_column,
                 runtime::Matrix<int32_t>& new_ped, QcReportFile& report, int team) {
  if (const ParentagePack* copy = packed_copy()) {
    seek_parent(progeny, snpflag, parent_column, new_ped, *copy, report, team);
    return;
  }
  const GenotypeMatrixView g = genomic_genotype_view();
  // Every genotyped animal may turn out to be a candidate, so all columns are filled; an unfilled
  // one would read as missing and show no opposing homozygotes.
  const std::vector<uint8_t> all(static_cast<size_t>(g.n_anim()), 1);
  const ParentagePack pack = pack_parentage_genotypes(g, all, team);
  seek_parent(progeny, snpflag, parent_column, new_ped, pack, report, team);
}

}  // namespace orvex::genomic
