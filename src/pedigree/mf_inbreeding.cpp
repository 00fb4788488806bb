// With metafounders the relationship matrix is A = T B T', B holding Gamma for
// the metafounders and the Mendelian sampling variances for the animals. The
// tracing keeps the metafounders' contributions x(1..g) apart and adds
// x' Gamma x at the end as the squared length of L' x.
#include "pedigree/mf_inbreeding.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "pedigree/subpedigree.h"
#include "pedigree/tabular_relationship.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

inline int32_t& sire_ref(std::span<int32_t> ped, int64_t k) { return ped[2 * static_cast<size_t>(k - 1)]; }
inline int32_t& dam_ref(std::span<int32_t> ped, int64_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; }

inline double gamma_at(std::span<const double> gamma, int32_t g, int32_t i, int32_t j) {
  return gamma[static_cast<size_t>(j - 1) * static_cast<size_t>(g) + static_cast<size_t>(i - 1)];
}

// Metafounders have no parents; every animal's parents are 0 or earlier codes.
bool table_ok(std::span<const int32_t> ped, int64_t N, int32_t g) {
  for (int64_t a = 1; a <= N; ++a) {
    const int32_t s = sire_of(ped, a), d = dam_of(ped, a);
    if (a <= g) {
      if (s != 0 || d != 0) return false;
    } else if (s < 0 || s >= a || d < 0 || d >= a) {
      return false;
    }
  }
  return true;
}

// n and g are tested first because a negative value would wrap to a huge size_t. F needs one entry
// more than there are codes, for position 0.
bool sizes_ok(std::span<const int32_t> ped, std::span<const double> F, std::span<const double> gamma, int32_t n,
              int32_t g) {
  if (n < 0 || g < 1) return false;
  const size_t N = static_cast<size_t>(n) + static_cast<size_t>(g);
  return ped.size() >= 2 * N && F.size() >= N + 1 &&
         gamma.size() >= static_cast<size_t>(g) * static_cast<size_t>(g);
}

// A metafounder's F is its self-relationship less one.
void set_metafounder_f(std::span<double> F, std::span<const double> gamma, int32_t g) {
  for (int32_t j = 1; j <= g; ++j) F[j] = gamma_at(gamma, g, j, j) - 1.0;
}

// The metafounders-first table as the tabular rules with groups expect it:
// animals 1..n, metafounders n+1..n+g.
std::vector<int32_t> groups_after_table(std::span<const int32_t> ped, int32_t g) {
  const int64_t N = static_cast<int64_t>(ped.size() / 2), n = N - g;
  std::vector<int32_t> out(2 * static_cast<size_t>(std::max<int64_t>(n, 0)), 0);
  for (int64_t a = g + 1; a <= N; ++a) {
    for (int c = 0; c < 2; ++c) {
      const int32_t p = ped[2 * static_cast<size_t>(a - 1) + c];
      // With g = 2 and n = 3, metafounder 2 becomes 3 + 2 = 5 and animal code 4 becomes 2; unknown
      // parents stay 0.
      out[2 * static_cast<size_t>(a - g - 1) + c] = p <= 0 ? 0 : (p <= g ? static_cast<int32_t>(n) + p : p - g);
    }
  }
  return out;
}

// The mapping of groups_after_table for a single code; the two must agree, or a lookup would
// address another animal's column.
int32_t to_groups_after(int32_t code, int32_t n, int32_t g) {
  if (code <= 0) return 0;
  return code <= g ? n + code : code - g;
}

}  // namespace

// Works column by column on a copy of Gamma's lower triangle; the upper triangle is not read.
// After a bad pivot the remaining columns are still factored, but the status stays set.
int gamma_cholesky_factor(std::span<const double> gamma, int32_t g, std::vector<double>& L) {
  const size_t gg = g > 0 ? static_cast<size_t>(g) : 0;
  L.assign(gg * gg, 0.0);
  if (gamma.size() < gg * gg) return kMfBadGamma;
  auto l = [&](int32_t i, int32_t j) -> double& { return L[static_cast<size_t>(j - 1) * gg + (i - 1)]; };
  for (int32_t j = 1; j <= g; ++j)
    for (int32_t i = j; i <= g; ++i) l(i, j) = gamma_at(gamma, g, i, j);
  int status = 0;
  for (int32_t i = 1; i <= g; ++i) {
    double p = l(i, i);
    for (int32_t k = 1; k < i; ++k) p -= l(i, k) * l(i, k);
    // The negated comparison also catches a NaN pivot, which then reports kMfBadGamma. For Gamma =
    // [1 1; 1 1] the second pivot is 1 - 1 = 0 and its column is dropped, while the 1 to its left
    // stays, so L L' is still Gamma.
    if (std::abs(p) < 1e-10 || !(p > 0.0)) {
      // A dependent metafounder drops out; a clearly negative pivot means
      // Gamma is not a relationship matrix, which the caller must hear about.
      if (!(std::abs(p) < 1e-10)) status = kMfBadGamma;
      // Only the pivot column goes: the dependent row keeps its entries in the
      // earlier columns, so that L L' still reproduces Gamma and x' Gamma x
      // keeps the dependent metafounder's share.
      for (int32_t j = i; j <= g; ++j) l(j, i) = 0.0;
      continue;
    }
    const double r = std::sqrt(p);
    l(i, i) = r;
    for (int32_t j = i + 1; j <= g; ++j) {
      double v = l(j, i);
      for (int32_t k = 1; k < i; ++k) v -= l(j, k) * l(i, k);
      l(j, i) = v / r;
    }
  }
  return status;
}

// The ancestors form a linked list in descending code, starting at i and ended by 0, so each is
// visited once, after all its progeny in the list. Example with g = 1, Gamma = 0.8 and both
// parents metafounder 1: F[1] = -0.2, d = 0.5 + 0.1 = 0.6, x(1) = 1, and the result is -1 + 0.6 +
// 0.8 = 0.4.
double ml_inbreeding_mf_animal(int32_t i, std::span<const int32_t> ped, std::span<const double> F, int32_t g,
                               std::span<const double> L, std::span<int32_t> link, std::span<double> x,
                               std::span<double> d, std::span<double> t) {
  const int32_t s0 = sire_of(ped, i), d0 = dam_of(ped, i);
  // Stored even when the early return below is taken, because traces of descendants read d[i].
  d[i] = 0.5 - 0.25 * (F[s0] + F[d0]);
  if (s0 == 0 || d0 == 0) return 0.0;
  x[i] = 1.0;
  double acc = -1.0;
  int32_t a = i;
  while (a != 0) {
    const int32_t p1 = sire_of(ped, a), p2 = dam_of(ped, a);
    const double half = x[a] / 2.0;
    if (p1 > 0) {
      // Parents have smaller codes than a, so the search for their place can start at a. The
      // second search continues from the first, which is why the pair must be ordered larger
      // first.
      int32_t c = a;
      while (link[c] > p1) c = link[c];
      x[p1] += half;
      if (link[c] != p1) {
        link[p1] = link[c];
        link[c] = p1;
      }
      if (p2 > 0) {
        // Continuing from the place before p1 also covers p2 == p1: it is then
        // the next member already and is not linked a second time.
        while (link[c] > p2) c = link[c];
        x[p2] += half;
        if (link[c] != p2) {
          link[p2] = link[c];
          link[c] = p2;
        }
      }
    }
    // Metafounders keep their x for the quadratic form below; an animal's share is complete here
    // and is cleared for the next trace.
    if (a > g) {
      acc += x[a] * x[a] * d[a];
      x[a] = 0.0;
    }
    const int32_t next = link[a];
    link[a] = 0;
    a = next;
  }
  const size_t gg = static_cast<size_t>(g);
  std::fill(t.begin(), t.begin() + g, 0.0);
  for (int32_t m = 1; m <= g; ++m) {
    const double xm = x[m];
    if (xm == 0.0) continue;
    // L is lower triangular, so row m adds only to t(1..m). x[m] is cleared afterwards to hand the
    // work vector back zeroed.
    for (int32_t c = 1; c <= m; ++c) t[c - 1] += xm * L[static_cast<size_t>(c - 1) * gg + (m - 1)];
    x[m] = 0.0;
  }
  double q2 = 0.0;
  // The squared length of t = L' x equals x' L L' x = x' Gamma x.
  for (int32_t c = 0; c < g; ++c) q2 += t[c] * t[c];
  return acc + q2;
}

// Both checks come before the first write, so on a failure F and the table are unchanged.
void subped_inbreeding_ml_mf(int32_t n, std::span<int32_t> ped, std::span<double> F, std::span<const double> gamma,
                             int32_t g, int& status) {
  status = 0;
  if (!sizes_ok(ped, F, gamma, n, g) || !table_ok(ped, static_cast<int64_t>(n) + g, g)) {
    status = kMfBadTable;
    return;
  }
  std::vector<double> L;
  if (gamma_cholesky_factor(gamma, g, L) != 0) {
    status = kMfBadGamma;
    return;
  }
  const size_t N = static_cast<size_t>(n) + static_cast<size_t>(g);
  std::vector<int32_t> link(N + 1, 0);
  std::vector<double> x(N + 1, 0.0), d(N + 1, 0.0), t(static_cast<size_t>(g), 0.0);
  F[0] = -1.0;
  set_metafounder_f(F, gamma, g);
  // In ascending code every ancestor of i already has its final F and d, and its parent pair is
  // already ordered as the trace requires.
  for (int64_t i = g + 1; i <= static_cast<int64_t>(N); ++i) {
    if (sire_ref(ped, i) < dam_ref(ped, i)) std::swap(sire_ref(ped, i), dam_ref(ped, i));
    F[i] = ml_inbreeding_mf_animal(static_cast<int32_t>(i), ped, F, g, L, link, x, d, t);
  }
  F[0] = 0.0;
}

void subped_inbreeding_colleau_mf(int32_t n, std::span<int32_t> ped, std::span<const int32_t>, std::span<double> F,
                                  std::span<const double> gamma, int32_t g, int& status, int, int, int) {
  status = 0;
  const int64_t N = static_cast<int64_t>(n) + g;
  if (!sizes_ok(ped, F, gamma, n, g) || !table_ok(ped, N, g)) {
    status = kMfBadTable;
    return;
  }
  std::vector<double> L;
  if (gamma_cholesky_factor(gamma, g, L) != 0) {
    status = kMfBadGamma;
    return;
  }
  const size_t NN = static_cast<size_t>(N);
  // Animals with an unknown sire belong to no sire's column and keep this 0.
  std::fill(F.begin(), F.begin() + NN + 1, 0.0);
  F[0] = -1.0;
  set_metafounder_f(F, gamma, g);
  std::vector<char> is_sire(NN + 1, 0);
  // A metafounder used as a sire counts as one and gets its own column. Position 0 collects the
  // unknown sires and is cleared next.
  for (int64_t a = 1; a <= N; ++a) is_sire[sire_of(ped, a)] = 1;
  is_sire[0] = 0;
  int64_t nsires = 0;
  for (size_t s = 1; s <= NN; ++s) nsires += is_sire[s];
  runtime::write_list(runtime::kStdoutUnit, "number of sires: ", static_cast<int32_t>(nsires));
  // Progeny of each sire, so that step 6 does not rescan the whole table.
  std::vector<int64_t> first(NN + 2, 0);
  // Counting one place higher makes the running sums below give starts: the progeny of sire s end
  // up in progeny[first[s]] up to, but not including, progeny[first[s + 1]].
  for (int64_t a = 1; a <= N; ++a) ++first[sire_of(ped, a) + 1];
  for (size_t s = 1; s < first.size(); ++s) first[s] += first[s - 1];
  std::vector<int32_t> progeny(NN);
  {
    // The write positions advance while filling, so they are a copy; first must keep the starts
    // for the loop over sires.
    std::vector<int64_t> fill(first.begin(), first.end() - 1);
    for (int64_t a = 1; a <= N; ++a) progeny[fill[sire_of(ped, a)]++] = static_cast<int32_t>(a);
  }
  std::vector<double> w(NN + 1, 0.0), u(NN + 1, 0.0), dv(NN + 1, 0.0), t;
  int32_t k = 0;
  // Ascending order matters: F of a parent of any code up to s was set in the pass of its own,
  // smaller sire, so the variances taken from F are final.
  for (int64_t s = 1; s <= N; ++s) {
    if (!is_sire[s]) continue;
    ++k;
    if (k % 1000 == 0) runtime::write_list(runtime::kStdoutUnit, "in sire: ", k);
    std::fill(w.begin(), w.end(), 0.0);
    w[s] = 1.0;
    // Nothing above s carries weight: the pass starts there.
    for (int64_t a = s; a >= 1; --a) {
      const double m = w[a];
      const int32_t sa = sire_of(ped, a), da = dam_of(ped, a);
      if (sa >= 1) w[sa] += m / 2.0;
      if (da >= 1) w[da] += m / 2.0;
    }
    for (int64_t a = g + 1; a <= s; ++a) dv[a] = 0.5 - 0.25 * (F[sire_of(ped, a)] + F[dam_of(ped, a)]);
    t.assign(static_cast<size_t>(g), 0.0);
    // The metafounder block of w is multiplied by the whole of Gamma, and the result is gathered
    // in t because every row still needs the old w.
    for (int32_t j = 1; j <= g; ++j)
      for (int32_t r = 1; r <= g; ++r) t[r - 1] += gamma_at(gamma, g, r, j) * w[j];
    for (int32_t r = 1; r <= g; ++r) w[r] = t[r - 1];
    for (int64_t a = g + 1; a <= s; ++a) w[a] *= dv[a];
    u[0] = 0.0;
    // This pass runs to N and not just to s, since a mate may have a higher code than the sire.
    // u[0] = 0 makes unknown parents add nothing.
    for (int64_t a = 1; a <= N; ++a) {
      const int32_t sa = sire_of(ped, a), da = dam_of(ped, a);
      u[a] = w[a] + (u[sa] + u[da]) / 2.0;
    }
    for (int64_t q = first[s]; q < first[s + 1]; ++q) {
      const int32_t a = progeny[q];
      if (a <= g) continue;
      const int32_t da = dam_of(ped, a);
      // F is half the relationship of the parents: if both are metafounder 1 with Gamma = 0.8, it
      // is 0.4, as the tracing gives.
      F[a] = da >= 1 ? u[da] / 2.0 : 0.0;
    }
  }
  F[0] = 0.0;
}

// Each call renumbers the whole table, so its cost grows with the pedigree even for one pair; a
// caller with many pairs does better to build the table once, as the hybrid solver does.
double tabular_relationship_mf(int32_t a, int32_t b, std::span<const int32_t> ped, int32_t g,
                               std::span<const double> gamma) {
  if (a <= 0 || b <= 0) return 0.0;
  const int32_t n = static_cast<int32_t>(ped.size() / 2) - g;
  const auto table = groups_after_table(ped, g);
  return tabular_relationship_with_groups(to_groups_after(a, n, g), to_groups_after(b, n, g), table, gamma, g);
}

// Generations up to lapthr need no F of other animals, so they are computed first and in any
// order. Each later generation is then traced from the finished F and d of the earlier ones, one
// generation at a time.
void hybrid_inbreeding_solver_metafounders(int32_t n, std::span<int32_t> ped, std::span<const int32_t> lap,
                                           std::span<double> F, std::span<const double> gamma, int32_t g,
                                           int& status, int verbosity, int threads, int lapthr) {
  status = 0;
  const int64_t N = static_cast<int64_t>(n) + g;
  const size_t NN = N > 0 ? static_cast<size_t>(N) : 0;
  if (!sizes_ok(ped, F, gamma, n, g) || lap.size() < NN || !table_ok(ped, N, g)) {
    status = kMfBadTable;
    return;
  }
  std::vector<double> L;
  if (gamma_cholesky_factor(gamma, g, L) != 0) {
    status = kMfBadGamma;
    return;
  }
  runtime::write_list(runtime::kStdoutUnit, "    lapthr=", lapthr);
  int nthreads = threads;
  nthreads = runtime::team_size(nthreads);
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)", "    number of threads = ", nthreads);
  // The fill also sets F[0] to the -1 that the variance formula needs for unknown parents; it is
  // turned to 0 only at the end.
  std::fill(F.begin(), F.begin() + NN + 1, -1.0);
  set_metafounder_f(F, gamma, g);
  // All pairs are ordered before any parallel work, so the threads only read the table.
  for (int64_t a = 1; a <= N; ++a)
    if (sire_ref(ped, a) < dam_ref(ped, a)) std::swap(sire_ref(ped, a), dam_ref(ped, a));
  // Parallel generations read their ancestors' final values: every parent
  // must lie in an earlier generation.
  for (int64_t a = g + 1; a <= N; ++a) {
    // Codes up to lapthr are not tested: the tabular rules work from the table and Gamma and do
    // not read F.
    if (lap[a - 1] <= lapthr) continue;
    for (const int32_t p : {sire_of(ped, a), dam_of(ped, a)}) {
      if (p > g && lap[p - 1] >= lap[a - 1]) {
        status = kMfBadTable;
        return;
      }
    }
  }
  int32_t maxlap = INT32_MIN;
  for (size_t i = 0; i < NN; ++i) maxlap = std::max(maxlap, lap[i]);
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A,I0,A)", "    total ", n, " animals with ", maxlap,
                       " generations");
  int32_t shallow = 0;
  for (size_t i = 0; i < NN; ++i) shallow += lap[i] <= lapthr ? 1 : 0;
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A,I0,A)", "    recursive method for ", shallow,
                       " animals within ", lapthr, " generation");

  std::span<const int32_t> cped(ped.data(), ped.size());
  const auto table = groups_after_table(cped, g);
  subped_clock_start("start");
#pragma omp parallel num_threads(nthreads) if (nthreads > 1)
  {
    runtime::note_team("inbreeding");
#pragma omp for schedule(static)
    // Each iteration writes only its own F[i], and the relationship call is not given F, so
    // neither the schedule nor the team size can change a value.
    for (int64_t i = g + 1; i <= N; ++i) {
      if (lap[i - 1] <= lapthr) {
        const int32_t c = static_cast<int32_t>(i - g);
        F[i] = tabular_relationship_with_groups(c, c, table, gamma, g) - 1.0;
      }
    }
  }
  double seconds = 0.0;
  subped_clock_elapsed("end", &seconds);
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A,F8.1)", "    elapsed time = ", seconds);

  // A trace stores d only for the animal it is called for. Codes up to lapthr are not traced, so
  // their variances must be in place before the first later generation reads them.
  std::vector<double> d(NN + 1, 0.0);
  for (int64_t i = 1; i <= N; ++i)
    if (lap[i - 1] <= lapthr) d[i] = 0.5 - 0.25 * (F[sire_of(cped, i)] + F[dam_of(cped, i)]);
  std::vector<int32_t> list;
  list.reserve(NN);
  // The 64-bit counter keeps lapthr + 1 from overflowing. The parallel region ends with each
  // generation, so all its F and d are stored before the next one starts.
  for (int64_t gen = static_cast<int64_t>(lapthr) + 1; gen <= maxlap; ++gen) {
    list.clear();
    for (int64_t i = 1; i <= N; ++i)
      if (lap[i - 1] == gen) list.push_back(static_cast<int32_t>(i));
    subped_clock_start("start");
    const int64_t count = static_cast<int64_t>(list.size());
#pragma omp parallel num_threads(nthreads) if (nthreads > 1)
    {
      runtime::note_team("inbreeding");
      // link, x and t are private to a thread and can serve animal after animal because each trace
      // returns link and x zeroed. F and d are shared: a thread writes them for its own animal and
      // reads them for ancestors in earlier generations.
      std::vector<int32_t> link(NN + 1, 0);
      std::vector<double> x(NN + 1, 0.0), t(static_cast<size_t>(g), 0.0);
#pragma omp for schedule(static)
      for (int64_t q = 0; q < count; ++q) {
        const int32_t a = list[q];
        F[a] = ml_inbreeding_mf_animal(a, cped, F, g, L, link, x, d, t);
      }
    }
    subped_clock_elapsed("end", &seconds);
    if (verbosity > 0)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I12,A,I3,A,F8.1)", "    Meuwissen and Luo for ",
                         static_cast<int32_t>(count), " animals in generation ", static_cast<int32_t>(gen),
                         "; elapsed time = ", seconds);
  }
  F[0] = 0.0;
  status = 0;
  runtime::write_list(runtime::kStdoutUnit, "hybrid_inbreeding_solver_metafounders done");
}

// F is not cleared first: codes absent from the file keep the value they had, and for a repeated
// code the last record wins.
void read_inb_mf_file(int unit, std::span<double> F, int& status) {
  status = kInbFileOk;
  runtime::rewind_unit(unit);
  // With an empty F this is -1, so the first code read is reported as kInbFileBadCode and nothing
  // is stored.
  const int64_t last = static_cast<int64_t>(F.size()) - 1;
  std::string line;
  while (true) {
    const int io = runtime::read_line(unit, line);
    if (io == runtime::kIostatEnd) break;
    // A read error must not look like the end of the file either, so it has the status of a
    // malformed record.
    if (io != runtime::kIostatOk) {
      status = kInbFileUnreadable;
      break;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    int32_t code = 0;
    double value = 0.0;
    // A record that is not a code and a number must not pass for the end of
    // the file: the caller would take a partial vector for a complete one.
    if (runtime::list_read_str(line, code, value) != runtime::kIostatOk) {
      status = kInbFileUnreadable;
      break;
    }
    if (code < 0 || code > last) {
      status = kInbFileBadCode;
      break;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(value >= -1.0 && value <= 1.0)) {
      status = kInbFileBadValue;
      break;
    }
    F[code] = value;
  }
  // Reached after a bad record as well, since the loop is left by break and not by return.
  runtime::rewind_unit(unit);
}

}  // namespace orvex::pedigree
