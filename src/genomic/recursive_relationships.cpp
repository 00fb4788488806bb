// The recursive coefficients are the shared tabular rules, which walk the
// ancestry on an explicit stack, with f of the genomic pedigree as the memo of
// self-relationships. Ancestor counting walks slots on an explicit stack too.
#include "genomic/recursive_relationships.h"

#include <algorithm>
#include <string>
#include <vector>

#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "pedigree/tabular_relationship.h"
#include "runtime/clock.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// The parents as pairs, checked (parents first, codes 0..n), with f present.
std::vector<int32_t> checked_pairs(std::string_view who) {
  // f needs n + 1 entries because it is indexed by animal code, with entry 0 for the unknown
  // parent. Callers that refill f must do so before calling this.
  const GenomicPedigree& gp = genomic_pedigree();
  if (gp.f.empty()) rt::stop_with_list(kCffaNoF);
  if (gp.f.size() != static_cast<size_t>(gp.n()) + 1)
    rt::stop_with_list(std::string(who) + ": size of f not match pedigree", static_cast<int64_t>(gp.f.size()),
                       gp.n());
  return parent_pairs(who, sire_column(gp.ped), dam_column(gp.ped), true);
}

// Code 0, the unknown parent, is accepted; callers that can't handle it must test for it
// themselves.
void check_code(std::string_view who, int32_t a, int32_t n) {
  if (a < 0 || a > n) rt::stop_with_list(std::string(who) + ": animal code outside 0 ..", n, a);
}

// Half the relationship between the two parents, or the stored value if f(a) is already known.
// Needs a >= 1, since pairs has no entry for code 0. The result is returned without being stored
// in f(a); inbreeding_recursive does that itself.
double inbreeding_of(int32_t a, std::span<const int32_t> pairs, std::span<double> f) {
  if (f[static_cast<size_t>(a)] != -1.0) return f[static_cast<size_t>(a)];
  const int32_t s = pairs[2 * static_cast<size_t>(a - 1)], d = pairs[2 * static_cast<size_t>(a - 1) + 1];
  if (s == 0 || d == 0) return 0.0;
  auto rel = [&](int32_t x, int32_t y) { return pedigree::tabular_relationship_memo(x, y, pairs, f); };
  // One animal is both parents: its relationship with itself is 1 + f(s), and half of that is the
  // result. f(s) = 0 gives 0.5 and f(s) = 0.25 gives 0.625. A missing f(s) is first formed from
  // the parents of s and kept.
  if (s == d) {
    if (f[static_cast<size_t>(s)] == -1.0)
      f[static_cast<size_t>(s)] =
          0.5 * rel(pairs[2 * static_cast<size_t>(s - 1)], pairs[2 * static_cast<size_t>(s - 1) + 1]);
    return (f[static_cast<size_t>(s)] + 1) / 2;
  }
  // Parents come first, so the larger code can't be an ancestor of the smaller and is the one
  // replaced by its own parents. That averaging and the half for inbreeding make the division by
  // 4. For full sibs 3 and 4 from unrelated, non-inbred parents 1 and 2, both terms are 0.5 and
  // the result is 0.25.
  const int32_t lo = s < d ? s : d, hi = s < d ? d : s;
  return (rel(lo, pairs[2 * static_cast<size_t>(hi - 1)]) + rel(lo, pairs[2 * static_cast<size_t>(hi - 1) + 1])) /
         4;
}

}  // namespace

double CFFA(int32_t a, int32_t b) {
  const std::vector<int32_t> pairs = checked_pairs("CFFA");
  GenomicPedigree& gp = genomic_pedigree();
  check_code("CFFA", a, gp.n());
  check_code("CFFA", b, gp.n());
  // Values left in f by earlier calls are reused, so after a change of parents f must be set back
  // to -1 before asking again.
  return pedigree::tabular_relationship_memo(a, b, pairs, gp.f);
}

double cffa_inbreeding(int32_t a) {
  const std::vector<int32_t> pairs = checked_pairs("cffa_inbreeding");
  GenomicPedigree& gp = genomic_pedigree();
  check_code("cffa_inbreeding", a, gp.n());
  // Answered here because inbreeding_of would index the pairs before their start.
  if (a == 0) return gp.f[0];
  return inbreeding_of(a, pairs, gp.f);
}

void inbreeding_recursive() {
  GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  // Discards all earlier coefficients, and has to precede checked_pairs, which stops on an absent
  // or wrongly sized f.
  gp.f.assign(static_cast<size_t>(n) + 1, -1.0);
  gp.f[0] = 0.0;
  rt::write_list(rt::kStdoutUnit, "Calculating Inbreeding by recursive function");
  const double t0 = rt::cpu_time();
  const std::vector<int32_t> pairs = checked_pairs("inbreeding_recursive");
  const int32_t step = n / 10;
  for (int32_t i = 1; i <= n; ++i) {
    // Below ten animals step is 0; testing n first keeps the remainder from dividing by zero.
    if (n >= 10 && i % step == 0)
      rt::write_fmt(rt::kStdoutUnit, "(a,i5,a,i10,a)", " about", 10 * (i / step), "% - ", i, " animals");
    // f(i) may already have been filled while an earlier animal was worked out, and is then kept.
    if (gp.f[static_cast<size_t>(i)] == -1.0) gp.f[static_cast<size_t>(i)] = inbreeding_of(i, pairs, gp.f);
  }
  rt::write_list(rt::kStdoutUnit, "   Calculating Inbreeding by recursive function .. elapsed time",
                 static_cast<float>(rt::cpu_time() - t0));
  // The mean of the animals' coefficients: f(0) stands for an unknown parent.
  double sum = 0.0;
  for (int32_t i = 1; i <= n; ++i) sum += gp.f[static_cast<size_t>(i)];
  rt::write_list(rt::kStdoutUnit, "   Mean inbreeding: ", n > 0 ? sum / n : 0.0, n);
}

void create_a22_cffa(sparse::densem& target) {
  GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t ngen = gs.n_genotyped;
  if (ngen < 0 || gs.GenId.size() < static_cast<size_t>(ngen))
    rt::stop_with_list("create_a22_cffa: fewer genotyped codes than genotyped animals:",
                       static_cast<int64_t>(gs.GenId.size()), ngen);
  // All codes are checked before target is set up or f is cleared, so a bad code stops the run
  // with both untouched.
  for (int32_t i = 0; i < ngen; ++i) check_code("create_a22_cffa", gs.GenId[static_cast<size_t>(i)], n);
  sparse::init_densem(target, ngen);
  gp.f.assign(static_cast<size_t>(n) + 1, -1.0);
  gp.f[0] = 0.0;
  const double t0 = rt::cpu_time();
  const std::vector<int32_t> pairs = checked_pairs("create_a22_cffa");
  for (int32_t i = 1; i <= ngen; ++i) {
    const int32_t a = gs.GenId[static_cast<size_t>(i - 1)];
    // Both triangles are computed, each element by its own call. f saves only self-relationships,
    // so the work grows with the square of the number of genotyped animals.
    for (int32_t j = 1; j <= ngen; ++j) {
      const int32_t b = gs.GenId[static_cast<size_t>(j - 1)];
      target.at(i, j) = pedigree::tabular_relationship_memo(a, b, pairs, gp.f);
    }
  }
  rt::write_list(rt::kStdoutUnit, "   Calculating A22 recursive Matrix...elapsed time",
                 static_cast<float>(rt::cpu_time() - t0));
}

// Counts places in the ancestry, not distinct animals: an ancestor reached along two lines is
// counted twice. It adds to cnt without clearing it. If both parents of a are known and only the
// sire's parents are known beyond that, G = 2 adds 2 and 2.
void count_known_ancestors_gen(int32_t a, int32_t n, int32_t g, int32_t G, std::span<const int32_t> sire,
                               std::span<const int32_t> dam, std::span<int32_t> cnt) {
  // Each entry: an animal whose parents count in generation g.
  struct Slot {
    int32_t animal, g;
  };
  std::vector<Slot> stack;
  auto known = [n](int32_t p) { return p >= 1 && p <= n; };
  if (known(a) && g >= 1 && g <= G) stack.push_back({a, g});
  while (!stack.empty()) {
    const Slot s = stack.back();
    stack.pop_back();
    // Dam pushed first so that the sire's line is walked first.
    const int32_t parents[2] = {sire[static_cast<size_t>(s.animal - 1)], dam[static_cast<size_t>(s.animal - 1)]};
    for (int k = 1; k >= 0; --k) {
      const int32_t p = parents[k];
      if (!known(p)) continue;
      ++cnt[static_cast<size_t>(s.g - 1)];
      // Parents in generation G are counted but not followed, which also ends the walk if the
      // ancestry loops.
      if (s.g < G) stack.push_back({p, s.g + 1});
    }
  }
}

void count_known_ancestors(int32_t i, int32_t n, int32_t /*unused*/, int32_t G, std::span<const int32_t> sire,
                           std::span<const int32_t> dam, std::span<int32_t> cnt) {
  count_known_ancestors_gen(i, n, 1, G, sire, dam, cnt);
}

void pedigree_completeness(int32_t n, std::span<const int32_t> sire, std::span<const int32_t> dam, int32_t G,
                           std::span<double> pc) {
  // The divisor 2^g is formed in a 32-bit signed integer, where 2^30 is the largest power of two
  // that fits.
  if (G < 1 || G > 30) rt::stop_with_list("pedigree_completeness: generations outside 1 .. 30:", G);
  if (n < 0 || sire.size() < static_cast<size_t>(n) || dam.size() < static_cast<size_t>(n) ||
      pc.size() < static_cast<size_t>(n))
    rt::stop_with_list("pedigree_completeness: vectors shorter than the animals:", n);
  std::vector<int32_t> cnt(static_cast<size_t>(G));
  std::vector<double> share(static_cast<size_t>(G));
  for (int32_t i = 1; i <= n; ++i) {
    // The counter only adds, so the previous animal's counts have to go first.
    std::fill(cnt.begin(), cnt.end(), 0);
    count_known_ancestors(i, n, 0, G, sire, dam, cnt);
    double total = 0.0;
    for (int32_t g = 1; g <= G; ++g) {
      // Generation g has 2^g places. Counts of 2 and 2 with G = 2 give shares of 1 and 0.5, so the
      // index is 0.75.
      share[static_cast<size_t>(g - 1)] =
          static_cast<double>(cnt[static_cast<size_t>(g - 1)]) / static_cast<double>(int32_t{1} << g);
      total += share[static_cast<size_t>(g - 1)];
    }
    pc[static_cast<size_t>(i - 1)] = total / G;
  }
}

}  // namespace orvex::genomic
