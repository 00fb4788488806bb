// Extraction of the genotyped animals and their ancestors. Marking and
// numbering walk the ancestry on an explicit stack (the shared family
// numbering), so a long line of ancestors costs memory, not call depth; a
// loop is recognised exactly, as an ancestor met again while still on the
// walk's path.
#include "genomic/reduced_pedigree.h"

#include <string>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "pedigree/subpedigree.h"
#include "runtime/clock.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Position 0 means not genotyped. fill_row uses the position as an index into genid without
// testing it again, so a value outside the range has to stop here.
void check_genotype_column(std::string_view who, const GenomicPedigree& gp, int32_t ngen) {
  const int32_t N = gp.n();
  for (int32_t a = 1; a <= N; ++a) {
    const int32_t g = gp.genotype_position(a);
    if (g < 0 || g > ngen)
      rt::stop_with_list(std::string(who) + ": genotype index outside 0 .. ngen; animal, index:", a, g);
  }
}

// Marks the ancestors of each genotyped animal (marks[a-1] >= 1), keeping the
// marks from one animal to the next; returns the number whose ancestry loops.
int32_t mark_genotyped(std::span<const int32_t> genid, std::span<const int32_t> pairs, int32_t N,
                       std::vector<int32_t>& marks, int msg, bool report_each) {
  // One set of marks serves all genotyped animals, so ancestry shared between them is numbered
  // once. The genotyped animal receives a mark as well. Callers test only whether a mark is at
  // least 1, as the numbers follow genotype order rather than the final rows.
  marks.assign(static_cast<size_t>(N), 0);
  int32_t counter = 0, failed = 0;
  for (size_t i = 1; i <= genid.size(); ++i) {
    const int32_t a = genid[i - 1];
    if (msg > 150) rt::write_list(rt::kStdoutUnit, "Getting ancestors for GenId(i)", static_cast<int32_t>(i), a);
    if (!pedigree::number_ancestors(a, pairs, N, marks, counter)) {
      ++failed;
      if (report_each && msg > 150)
        rt::write_list(rt::kStdoutUnit, "Loop in family of GenId(i)", static_cast<int32_t>(i), a);
    }
  }
  return failed;
}

// Does not return, and the callers depend on that: what follows them assumes that every genotyped
// animal was marked.
[[noreturn]] void loop_report(int32_t failed, int32_t ngen) {
  rt::write_list(rt::kStdoutUnit, kFailedCount, failed, "/", ngen);
  rt::write_list(rt::kStdoutUnit, "There may be loops in the pedigree.");
  rt::write_list(rt::kStdoutUnit, "Check YOB between progeny and parents.");
  rt::write_list(rt::kStdoutUnit, "And check *all* the sire_id and dam_id appear in the 1st column");
  rt::write_list(rt::kStdoutUnit, "in the pedigree file.");
  rt::stop_with_list("If you want to know what animals are failed, please use ", "\"OPTION msg 200\".");
}

// The zeros matter: fill_row skips unknown parents and leaves their 0 in place, and a genid entry
// stays 0 until its animal's row is filled. f has one extra entry, for code 0.
void allocate(reduced_pedigree& r, int32_t n, int32_t ngen) {
  r.n = n;
  r.ped = rt::Matrix<int32_t>(n, 4, 0);
  r.oldid.assign(static_cast<size_t>(n), 0);
  r.genid.assign(static_cast<size_t>(ngen), 0);
  r.f.assign(static_cast<size_t>(n) + 1, 0.0);
}

int32_t count_marked(const std::vector<int32_t>& marks) {
  int32_t n = 0;
  for (const int32_t m : marks) n += m >= 1 ? 1 : 0;
  return n;
}

// Fills row I of the record from genomic animal a, with `code` the new codes.
void fill_row(reduced_pedigree& r, const GenomicPedigree& gp, int32_t a, int32_t I,
              const std::vector<int32_t>& code, int msg) {
  r.oldid[static_cast<size_t>(I - 1)] = a;
  r.ped(I - 1, 0) = I;
  for (int c = 1; c <= 2; ++c) {
    const int32_t p = gp.ped(a - 1, c);
    if (p == 0) continue;
    const int32_t q = code[static_cast<size_t>(p - 1)];
    // A parent must already have a new code smaller than I, which keeps the reduced pedigree
    // parents first. A parent that was not marked, or not numbered yet, still has code 0 and stops
    // the run here.
    if (q < 1 || q >= I) rt::stop_with_list(kParentNotRenumbered);
    r.ped(I - 1, c) = q;
  }
  const int32_t g = gp.genotype_position(a);
  // genid stays in genotype order: the animal at genotype position g finds its new row in entry g.
  if (g != 0) r.genid[static_cast<size_t>(g - 1)] = I;
  if (msg > 150) rt::write_list(rt::kStdoutUnit, "id, newid", a, I);
}

void finish(const reduced_pedigree& r, std::span<const int32_t> genid, int32_t N, double t0, int msg,
            std::string_view label) {
  if (msg > 150) {
    for (size_t i = 1; i <= genid.size(); ++i)
      rt::write_list(rt::kStdoutUnit, "genId(i) redped%genid(i)", genid[i - 1], r.genid[i - 1]);
  }
  rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i0,a,f10.4)", "    Extracting subset of: ", r.n, " pedigrees from: ", N,
                label, rt::cpu_time() - t0);
}

// What both extractions start from: the checked parent pairs, the genotyped
// codes and the marks of their ancestors (loops counted in `failed`).
struct Marked {
  // gp refers to the shared pedigree and genid is a view of codes held elsewhere, so both must
  // outlive this object. The pairs and marks are its own.
  explicit Marked(const GenomicPedigree& p) : gp(p) {}
  const GenomicPedigree& gp;
  int msg = 0;
  int32_t N = 0;
  std::vector<int32_t> pairs;
  std::span<const int32_t> genid;
  int32_t ngen = 0;
  std::vector<int32_t> marks;
  int32_t failed = 0;
};

// check_loops only decides whether each failing animal is named when msg is above 150; failures
// are counted either way, and the caller decides what to do about them.
Marked mark_ancestors_of_genotyped(std::string_view who, bool check_loops) {
  Marked m(genomic_pedigree());
  m.msg = genomic_options_state().msg;
  m.N = m.gp.n();
  m.pairs = parent_pairs(who, sire_column(m.gp.ped), dam_column(m.gp.ped), false);
  m.genid = checked_genotyped_codes(who, m.N);
  m.ngen = static_cast<int32_t>(m.genid.size());
  check_genotype_column(who, m.gp, m.ngen);
  m.failed = mark_genotyped(m.genid, m.pairs, m.N, m.marks, m.msg, check_loops);
  return m;
}

}  // namespace

// Keeps the marked animals in their existing code order, so it works only where parents have
// smaller codes than their progeny; get_ancestors_with_loop_check lifts that condition by
// renumbering.
void get_ancestors_genotyped(reduced_pedigree& r) {
  const double t0 = rt::cpu_time();
  const Marked m = mark_ancestors_of_genotyped("get_ancestors_genotyped", false);
  const GenomicPedigree& gp = m.gp;
  const int msg = m.msg;
  const int32_t N = m.N, ngen = m.ngen, failed = m.failed;
  const std::span<const int32_t> genid = m.genid;
  const std::vector<int32_t>& marks = m.marks;
  // Stops before r is allocated or filled, so a pedigree with loops leaves the record as it was.
  if (failed > 0) loop_report(failed, ngen);
  allocate(r, count_marked(marks), ngen);
  std::vector<int32_t> code(static_cast<size_t>(N), 0);
  int32_t L = 0;
  for (int32_t a = 1; a <= N; ++a) {
    if (marks[static_cast<size_t>(a - 1)] < 1) continue;
    // The code is set just before the row is filled, so a parent with a larger code than its
    // progeny is still 0 when fill_row looks. Marked animals 2, 5 and 9 become 1, 2 and 3.
    code[static_cast<size_t>(a - 1)] = ++L;
    fill_row(r, gp, a, L, code, msg);
  }
  finish(r, genid, N, t0, msg, " ...elapsed time: ");
}

void get_ancestors_with_loop_check(reduced_pedigree& r) {
  const double t0 = rt::cpu_time();
  const Marked m = mark_ancestors_of_genotyped("get_ancestors_with_loop_check", true);
  const GenomicPedigree& gp = m.gp;
  const int msg = m.msg;
  const int32_t N = m.N, ngen = m.ngen, failed = m.failed;
  const std::span<const int32_t> genid = m.genid;
  const std::vector<int32_t>& pairs = m.pairs;
  const std::vector<int32_t>& marks = m.marks;
  const int32_t n = count_marked(marks);
  r.n = n;
  if (failed > 0) loop_report(failed, ngen);
  allocate(r, n, ngen);
  if (msg > 0) rt::write_list(rt::kStdoutUnit, "   Renumber parents first !!");
  // Renumbered again in code order of the marked animals, each after its
  // ancestors: a parents-first pedigree keeps its order.
  std::vector<int32_t> code(static_cast<size_t>(N), 0);
  // Numbering restarts from zero because the marks were handed out in genotype order, which need
  // not match code order.
  int32_t counter = 0;
  for (int32_t a = 1; a <= N; ++a)
    if (marks[static_cast<size_t>(a - 1)] >= 1) pedigree::number_ancestors(a, pairs, N, code, counter);
  // Rows are filled in a separate pass, once all codes are known, because a parent may have the
  // larger old code. If animal 3 has parent 7, then 7 becomes 1 and 3 becomes 2, and row 2 names
  // parent 1.
  for (int32_t a = 1; a <= N; ++a) {
    if (marks[static_cast<size_t>(a - 1)] < 1) continue;
    const int32_t I = code[static_cast<size_t>(a - 1)];
    // The code is used as a row index, so it must lie within the n rows allocated from the marks.
    if (I < 1 || I > n) {
      rt::stop_with_list(a, gp.ped(a - 1, 0), gp.ped(a - 1, 1), gp.ped(a - 1, 2), gp.ped(a - 1, 3),
                         kAnimalNotRenumbered);
    }
    fill_row(r, gp, a, I, code, msg);
  }
  finish(r, genid, N, t0, msg, " elapsed time: ");
}

// Without the force option this is the plain extraction that stops on loops. With it, genotyped
// animals whose ancestry loops temporarily lose both parents, and the same extraction then runs on
// the cut pedigree.
void get_ancestors_force(reduced_pedigree& r) {
  constexpr std::string_view who = "get_ancestors_force";
  if (!genomic_options_state().force_extract_pedigree) {
    get_ancestors_with_loop_check(r);
    return;
  }
  rt::write_list(rt::kStdoutUnit, kForceMode);
  GenomicPedigree& gp = genomic_pedigree();
  const int msg = genomic_options_state().msg;
  const int32_t N = gp.n();
  std::vector<int32_t> pairs = parent_pairs(who, sire_column(gp.ped), dam_column(gp.ped), false);
  const std::span<const int32_t> genid = checked_genotyped_codes(who, N);
  const int32_t ngen = static_cast<int32_t>(genid.size());
  // A full copy, taken before the first cut, from which the pedigree is put back at the end.
  const rt::Matrix<int32_t> saved = gp.ped;
  std::vector<int32_t> marks(static_cast<size_t>(N), 0);
  int32_t counter = 0, failed = 0;
  for (int32_t i = 1; i <= ngen; ++i) {
    const int32_t a = genid[static_cast<size_t>(i - 1)];
    if (msg > 150) rt::write_list(rt::kStdoutUnit, "Getting ancestors for GenId(i)", i, a);
    // The loop is walked here instead of in mark_genotyped because each cut has to take effect
    // before the next animal is tried.
    if (pedigree::number_ancestors(a, pairs, N, marks, counter)) continue;
    ++failed;
    rt::write_list(rt::kStdoutUnit, "Loop in family of GenId(i)", i, a, "; Its parents will be \"0\".");
    // Both copies must be cut: pairs so that later walks in this loop see the change, and gp.ped
    // because the extraction below builds its own pairs from it.
    gp.ped(a - 1, 1) = 0;
    gp.ped(a - 1, 2) = 0;
    pairs[2 * static_cast<size_t>(a - 1)] = 0;
    pairs[2 * static_cast<size_t>(a - 1) + 1] = 0;
  }
  if (failed > 0) {
    rt::write_list(rt::kStdoutUnit, "*** WARINING ***");
    rt::write_list(rt::kStdoutUnit, kFailedCount, failed, "/", ngen);
    rt::write_list(rt::kStdoutUnit, "There are loops in the pedigree.");
    rt::write_list(rt::kStdoutUnit,
                   "The animals in the loops will have unknown parents. It will result in incorrect A22.");
  }
  // The cuts live only in the reduced pedigree, also when the extraction stops.
  struct Restore {
    // The destructor runs on a normal return and when an exception unwinds the function. It uses
    // saved, which is declared earlier and therefore still exists at that point.
    GenomicPedigree& gp;
    const rt::Matrix<int32_t>& saved;
    ~Restore() { gp.ped = saved; }
  } restore{gp, saved};
  // Marks everything again from the cut pedigree, so the marks and counter above served only to
  // find the animals to cut.
  get_ancestors_with_loop_check(r);
}

}  // namespace orvex::genomic
