// The pedigree file is read here a second time, with its metafounder codes,
// because the genomic pedigree turns group parents into unknown ones. Every
// code is checked before it indexes the table.
#include "genomic/a22_metafounders.h"

#include <algorithm>
#include <string>

#include "genomic/dense_a22_q2.h"
#include "genomic/genomic_options.h"
#include "runtime/clock.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// The three public extractors end here and differ only in `all`. No caller passes the group count:
// it comes from the highest parent code read, so with 100 animals a highest code of 103 means 3
// metafounders. That count has to be settled before F can be checked and the extraction started.
void extract_mf(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma, bool all) {
  const int32_t nmf = Gamma != nullptr && Gamma->rows() > 0 ? static_cast<int32_t>(Gamma->rows()) : 0;
  // Sire and dam of animal a sit side by side at 2(a-1) and 2(a-1)+1, so the records may come in
  // any order. An animal that no record names keeps two zeros.
  std::vector<int32_t> table(2 * static_cast<size_t>(std::max(n, 0)), 0);
  rt::rewind_unit(unit);
  for (int32_t k = 1; k <= n; ++k) {
    int32_t a = 0, s = 0, d = 0;
    if (rt::read_list(unit, a, s, d) != rt::kIostatOk) rt::stop_with_list(kMfUnreadable, k);
    if (a > n) rt::stop_with_lines({kMfInvalidPedigree});
    if (a < 1) rt::stop_with_list(kMfAnimalBelowOne, a);
    table[2 * static_cast<size_t>(a - 1)] = s;
    table[2 * static_cast<size_t>(a - 1) + 1] = d;
  }
  int32_t top = 0;
  for (const int32_t p : table) top = std::max(top, p);
  // The difference is 0 when the highest parent code is n itself and negative when no parent code
  // reaches n, which stops the program. Without Gamma nmf is 0, so only a difference of 0 passes.
  const int64_t g = static_cast<int64_t>(top) - n;
  if (g < 0 || g > nmf) rt::stop_with_lines({kMfGroupCount});
  // F is indexed by code from 0, hence the extra element: 100 animals and 3 metafounders need at
  // least 104 values. A longer F is accepted.
  if (static_cast<int64_t>(F.size()) < static_cast<int64_t>(n) + g + 1)
    rt::stop_with_list(kMfShortF, static_cast<int64_t>(n) + g + 1, static_cast<int64_t>(F.size()));
  const double t0 = rt::cpu_time();
  pedigree::subpedigree_reset(subp);
  if (pedigree::subpedigree_extract_with_inbreeding(genId, table, F, subp, false, all, 0) != pedigree::kSubpedOk)
    rt::stop_with_lines({kMfLoop});
  // The table goes with this call; the record keeps the renumbered copy only.
  subp.ped = {};
  const int32_t ngen = static_cast<int32_t>(genId.size());
  rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i0,a,f10.4)", "    Extracting subset of: ", subp.nsub,
                " animals in pedigrees from: ", subp.nped, " animals ...elapsed time: ", rt::cpu_time() - t0);
  rt::write_fmt(rt::kStdoutUnit, "(a,i0,a)",
                "    The sub-pedigree and the full-pedigree both include those animals _and_ ", subp.ngroups,
                " metafounders");
  // The order of A11 is what remains after the genotyped animals are taken out: 500 animals kept,
  // 3 metafounders and 200 genotyped give 303. ngen is the length of the list as passed.
  rt::write_fmt(rt::kStdoutUnit, "(a,i10,i10)",
                "    Sizes of A11 'ancestors of genotyped + MF' and A22 are respectively ",
                subp.ngroups + subp.nsub - ngen, ngen);
  rt::write_fmt(rt::kStdoutUnit, "(a,i10,i10)",
                "    Sizes of A11 'all      non genotyped + MF' and A22 are respectively ",
                subp.ngroups + subp.nped - ngen, ngen);
}

}  // namespace

void extract_subpedigree_mf(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                            pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma) {
  extract_mf(unit, n, genId, F, subp, Gamma, false);
}

void extract_subpedigree_mf_all(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                                pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma) {
  extract_mf(unit, n, genId, F, subp, Gamma, true);
}

void extract_subpedigree_mf_flag(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                                 pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma,
                                 std::optional<bool> all) {
  extract_mf(unit, n, genId, F, subp, Gamma, all.value_or(false));
}

int createa22mf_threads(int threads) {
  const int team = threads >= 1 ? threads : rt::caller_team();
  rt::note_team("A22 threads");
  return team;
}

// Needs a sub-pedigree that one of the extractors has already filled, because list, parents and
// inbreeding are all read from it in its own numbering. Any earlier content of target is given up
// before the checks.
void CREATEA22MF(const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp, sparse::densem& target,
                 int threads) {
  rt::write_fmt(rt::kStdoutUnit, "(a)", kMfPreparation);
  const int team = createa22mf_threads(threads);
  const double t0 = rt::wall_time();
  sparse::init_densem(target, subp.nlist);
  // The view built below takes a bare pointer and a length of two parents per animal, so a shorter
  // array would be read past its end. The max keeps a negative count from turning into a huge
  // unsigned length.
  if (subp.rgenid.size() < static_cast<size_t>(subp.nlist) ||
      subp.rped.size() < 2 * static_cast<size_t>(std::max(subp.nsub, 0)))
    rt::stop_with_list("ERROR: CREATEA22MF: sub-pedigree not extracted");
  COMPUTE_DENSE_A22_MF(subp.nlist, subp.rgenid,
                       pedigree::PedigreeTable(subp.rped.data(), 2 * static_cast<size_t>(std::max(subp.nsub, 0))),
                       subp.rf, mf.Gamma, target.a.ref(), team);
  rt::write_fmt(rt::kStdoutUnit, "(a,f0.4)", kMfA22Time, rt::wall_time() - t0);
  rt::write_fmt(rt::kStdoutUnit, "(a,2(i0,1x))", "    Numbers of threads=", team);
}

}  // namespace orvex::genomic
