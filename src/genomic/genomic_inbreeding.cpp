// Meuwissen and Luo runs on a copy of the parents: the shared routine rewrites
// each pair as (larger, smaller parent), and the tables here keep telling sire
// from dam. The copy also checks every code before the routine indexes with it.
#include "genomic/genomic_inbreeding.h"

#include <algorithm>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/clock.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// The team of a call given `threads` (0: the caller's).
int ml_team(int threads) { return threads >= 1 ? threads : rt::caller_team(); }

// The shared routine on the given team, over every animal or over the
// parents only.
void meuwissen_luo(int32_t n, std::span<int32_t> pairs, std::span<double> f, int threads, bool parents_only) {
  // A count below 1 resolves here to the caller's team, so both branches hand the routine a
  // definite team size.
  const int team = ml_team(threads);
  if (parents_only) {
    pedigree::subped_inbreeding_ml_parents(n, pairs, f, team);
  } else {
    int flag = 0;
    pedigree::subped_inbreeding_ml(n, pairs, f, flag, team);
  }
}

// The whole pedigree's f by `compute` (parent pairs, f), with the checks and
// lines of inbreeding_meuwissen_luo.
template <class Compute>
void whole_pedigree_inbreeding(std::span<const int32_t> sire, std::span<const int32_t> dam,
                               const Compute& compute) {
  const double t0 = rt::cpu_time();
  const int msg = genomic_options_state().msg;
  const int32_t n = static_cast<int32_t>(sire.size());
  if (dam.size() != sire.size())
    rt::stop_with_list("inbreeding_meuwissen_luo: sire and dam vectors of different lengths:",
                       static_cast<int64_t>(sire.size()), static_cast<int64_t>(dam.size()));
  // A reference to the genomic pedigree's own vector, so the computation writes its results in
  // place.
  std::vector<double>& f = genomic_pedigree().f;
  // Slot 0 belongs to code 0, so 50 animals need 51 values. A longer vector passes; a shorter one
  // stops here, before anything is written to it.
  if (f.size() < static_cast<size_t>(n) + 1)
    rt::stop_with_list("inbreeding_meuwissen_luo: inbreeding vector shorter than the pedigree:",
                       static_cast<int64_t>(f.size()), n);
  std::vector<int32_t> pairs = parent_pairs("inbreeding_meuwissen_luo", sire, dam, true);
  // The progress lines come before the animals they name; the computation
  // between them prints nothing, so they are written first.
  const int32_t tenth = n / 10;
  // With 50 animals tenth is 5 and the lines run from 10% at animal 5 to 100% at animal 50. Fewer
  // than ten animals give a tenth of 0, which would leave the loop stepping by nothing, so they
  // print no progress lines.
  if (msg > 0 && tenth > 0) {
    for (int32_t j = tenth; j <= n; j += tenth)
      rt::write_fmt(rt::kStdoutUnit, "(a,i5,a,i10,a)", " at", 10 * (j / tenth), "% - ", j, " animals");
  }
  compute(n, pairs, f);
  if (msg > 0)
    rt::write_list(rt::kStdoutUnit, "   Calculating Inbreeding by M&L, elapsed time",
                   static_cast<float>(rt::cpu_time() - t0));
}

}  // namespace

void inbreeding_meuwissen_luo(std::span<const int32_t> sire, std::span<const int32_t> dam, int threads) {
  whole_pedigree_inbreeding(sire, dam, [&](int32_t n, std::vector<int32_t>& pairs, std::vector<double>& f) {
    meuwissen_luo(n, pairs, f, threads, false);
  });
}

void inbreeding_meuwissen_luo_of_ancestors(std::span<const int32_t> sire, std::span<const int32_t> dam,
                                           std::span<const int32_t> list, int threads) {
  // The lambda captures list and threads by reference; this holds because it runs inside this call
  // and is not kept.
  whole_pedigree_inbreeding(sire, dam, [&](int32_t n, std::vector<int32_t>& pairs, std::vector<double>& f) {
    pedigree::subped_inbreeding_ml_ancestors(n, pairs, list, f, ml_team(threads));
  });
}

namespace {

// Common body of the two reduced-pedigree entries, which differ only in parents_only. It works on
// r's own table and f and prints only the elapsed time.
void reduced_inbreeding(reduced_pedigree& r, int threads, bool parents_only) {
  const double t0 = rt::cpu_time();
  const int32_t n = static_cast<int32_t>(r.ped.rows());
  // The length must match exactly here, whereas the genomic pedigree's f may be longer than its
  // animals need.
  if (r.f.size() != static_cast<size_t>(n) + 1) rt::stop_with_list(kInbreedingSizeMismatch);
  std::vector<int32_t> pairs = parent_pairs("inbreeding_ml_function", sire_column(r.ped), dam_column(r.ped), true);
  // The routine is told n and expects two codes per animal, so this check has to precede it. The
  // product is formed in 64 bits because 2 * n can exceed the 32-bit range.
  if (static_cast<int64_t>(pairs.size()) != 2 * static_cast<int64_t>(n))
    rt::stop_with_list("inbreeding_ml_function: pedigree table without sire and dam columns");
  meuwissen_luo(n, pairs, r.f, threads, parents_only);
  if (genomic_options_state().msg > 0)
    rt::write_list(rt::kStdoutUnit, "   Calculating Inbreeding by M&L function.. elapsed time",
                   static_cast<float>(rt::cpu_time() - t0));
}

}  // namespace

void inbreeding_ml_function(reduced_pedigree& r, int threads) { reduced_inbreeding(r, threads, false); }

void inbreeding_ml_of_parents(reduced_pedigree& r, int threads) { reduced_inbreeding(r, threads, true); }

// Inverts r.oldid into a table from genomic-pedigree code to reduced code, then reads the file
// once and stores the values whose code is in that table.
void read_inbreeding_file(reduced_pedigree& r, std::string_view name) {
  // Bounded by both the animal count and the code list, so neither loop below reads past the end
  // of oldid.
  const int32_t n = std::min<int32_t>(r.n, static_cast<int32_t>(r.oldid.size()));
  int32_t b = 0;
  for (int32_t k = 0; k < n; ++k) b = std::max(b, r.oldid[static_cast<size_t>(k)]);
  std::vector<int32_t> lookup(static_cast<size_t>(b) + 1, 0);
  // With oldid = {7, 3}, lookup[7] is 1 and lookup[3] is 2, so a record for animal 3 fills f[2].
  // Codes left at 0 are not in the reduced pedigree; a code listed twice keeps its last position.
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t old = r.oldid[static_cast<size_t>(k - 1)];
    if (old >= 1) lookup[static_cast<size_t>(old)] = k;
  }
  // Animals the file does not name keep this 0, and so does slot 0, which no record can reach.
  r.f.assign(static_cast<size_t>(std::max(r.n, 0)) + 1, 0.0);
  const std::string_view file = rt::trim_right(name);
  if (rt::open_unit(kInbreedingUnit, rt::OpenOptions::old_for_reading(file)) != 0)
    rt::stop_with_list(kInbreedingFileMissing);
  // The whole name is compared, so the same file given with a directory in front is read in the
  // two-column layout.
  const bool quenty = file == kQuentyInb;
  if (quenty && genomic_options_state().msg > 0)
    rt::write_list(rt::kStdoutUnit, "    Read inbreeding from quenty.inb");
  int32_t count = 0;
  std::string id;
  while (true) {
    // Fresh for each record: one that leaves c unset is skipped by the range test below instead of
    // repeating the previous animal.
    int32_t c = 0;
    double v = 0.0;
    // The quenty layout has an identification text, the coefficient and then the code; the other
    // has the code first and the coefficient second.
    const int st =
        quenty ? rt::list_read_unit(kInbreedingUnit, {rt::in_ref_text(id, 20), rt::in_ref(v), rt::in_ref(c)})
               : rt::read_list(kInbreedingUnit, c, v);
    if (st != 0) break;
    // Must come before the lookup, whose last valid index is b.
    if (c < 1 || c > b) continue;
    const int32_t k = lookup[static_cast<size_t>(c)];
    if (k < 1 || k > n) continue;
    r.f[static_cast<size_t>(k)] = v;
    // Counts stored records, not distinct animals: an animal given twice counts twice and keeps
    // the later value.
    ++count;
  }
  rt::close_unit(kInbreedingUnit);
  rt::write_fmt(rt::kStdoutUnit, "(a,i8,a)", "    inbreeding coefficients read for", count, " animals");
}

void reset_inbreeding_array(double value) {
  GenomicPedigree& gp = genomic_pedigree();
  gp.f.assign(static_cast<size_t>(gp.n()) + 1, value);
  // Has to follow the assignment above, which also puts value into slot 0.
  gp.f[0] = 0.0;
}

}  // namespace orvex::genomic
