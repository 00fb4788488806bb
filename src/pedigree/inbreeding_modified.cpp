// Modified Colleau and modified Meuwissen-Luo inbreeding, and the small sort
// and Cholesky routines of the pedigree module.
#include "pedigree/inbreeding_modified.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pedigree/renumber.h"
#include "pedigree/subpedigree.h"

namespace orvex::pedigree {

namespace {}  // namespace

// An animal's F is half the relationship between its sire and dam, so one relationship column per
// sire serves all of that sire's progeny. Sires are taken in ascending code: the variances up to
// code s need F only of animals whose own sires lie below s, and those families are finished by
// then. With n of 0 or less F is left untouched.
void subped_inbreeding_modified_colleau(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status) {
  status = 0;
  if (n <= 0) return;
  const size_t nn = static_cast<size_t>(n);
  std::vector<int32_t> progeny(nn + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    ++progeny[sire_of(ped, i)];
    ++progeny[dam_of(ped, i)];
  }
  int32_t e = 0;
  for (size_t k = 1; k <= nn; ++k) e += progeny[k] > 0 ? 1 : 0;
  std::fill(F.begin(), F.begin() + nn + 1, 0.0);
  // With -1 at position 0 the variance formula needs no special cases: two unknown parents give
  // 0.5 + 0.5 = 1, one unknown and one non-inbred parent 0.75, two non-inbred parents 0.5.
  F[0] = -1.0;

  std::vector<int32_t> reduced(nn + 1, 0);
  std::vector<int32_t> rsire(static_cast<size_t>(e) + 1, 0), rdam(static_cast<size_t>(e) + 1, 0);
  std::vector<int32_t> reach(static_cast<size_t>(e) + 1, 0), code_of(static_cast<size_t>(e) + 1, 0);
  int32_t next_r = 0;
  // A parent's own row was scanned before that of any of its progeny, so its parents already hold
  // smaller reduced codes and the reduced table stays parents-first.
  auto enter = [&](int32_t p) {
    if (p <= 0 || reduced[p] != 0) return;
    const int32_t r = ++next_r;
    reduced[p] = r;
    code_of[r] = p;
    rsire[r] = reduced[sire_of(ped, p)];
    rdam[r] = reduced[dam_of(ped, p)];
    reach[r] = r;
  };
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    enter(s);
    enter(d);
    // The highest reduced code among the sire and its mates tells the upward pass where it may
    // stop.
    if (s > 0) reach[reduced[s]] = std::max(reach[reduced[s]], reduced[d]);
  }
  // Animals in ascending sire code; the order within a family does not matter.
  std::vector<int32_t> order(nn);
  for (int32_t i = 0; i < n; ++i) order[i] = i + 1;
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return sire_of(ped, a) < sire_of(ped, b); });

  std::vector<double> msv(static_cast<size_t>(e) + 1, 0.0), x(static_cast<size_t>(e) + 1, 0.0);
  int32_t next_code = 1;
  for (size_t p = 0; p < nn;) {
    const int32_t s = sire_of(ped, order[p]);
    size_t q_end = p;
    while (q_end < nn && sire_of(ped, order[q_end]) == s) ++q_end;
    if (s <= 0) {
      for (size_t k = p; k < q_end; ++k) F[order[k]] = 0.0;
      p = q_end;
      continue;
    }
    const int32_t r = reduced[s];
    x[r] = 1.0;
    if (s >= next_code) {
      for (int32_t k = next_code; k <= s; ++k) {
        const int32_t q = reduced[k];
        if (q > 0) msv[q] = 0.5 - 0.25 * (F[sire_of(ped, k)] + F[dam_of(ped, k)]);
      }
      next_code = s + 1;
    }
    // Going down from the sire, x[q] has received every share from its progeny before it is halved
    // on to its parents and scaled by its variance.
    for (int32_t q = r; q >= 1; --q) {
      if (x[q] != 0.0) {
        if (rsire[q] > 0) x[rsire[q]] += x[q] / 2.0;
        if (rdam[q] > 0) x[rdam[q]] += x[q] / 2.0;
        x[q] *= msv[q];
      }
    }
    // Going up, parents come before progeny, which turns the scaled shares into relationships with
    // the sire. x[0] stays 0, so an unknown dam yields F = 0.
    for (int32_t q = 1; q <= reach[r]; ++q) x[q] = x[q] + (x[rsire[q]] + x[rdam[q]]) / 2.0;
    for (size_t k = p; k < q_end; ++k) F[order[k]] = x[reduced[dam_of(ped, order[k])]] / 2.0;
    std::fill(x.begin() + 1, x.begin() + reach[r] + 1, 0.0);
    p = q_end;
  }
  F[0] = 0.0;
  status = 0;
}

void subped_inbreeding_modified_ml(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status,
                                   int32_t maxgen) {
  status = 0;
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  F[0] = -1.0;
  std::vector<int32_t> generation(nn + 1, 0);
  generation[0] = -1;
  std::vector<double> x(nn + 1, 0.0), msv(nn + 1, 0.0);
  // One last-in-first-out bucket per generation, grown as deeper animals appear.
  std::vector<std::vector<int32_t>> bucket(static_cast<size_t>(std::max(maxgen, 0)) + 1);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    // The variance and the generation are set before either shortcut below, because later animals
    // read them for this one too.
    msv[i] = 0.5 - 0.25 * (F[s] + F[d]);
    generation[i] = std::max(generation[s], generation[d]) + 1;
    if (static_cast<size_t>(generation[i]) >= bucket.size()) bucket.resize(static_cast<size_t>(generation[i]) + 1);
    if (s == 0 || d == 0) {
      F[i] = 0.0;
      continue;
    }
    if (i > 1 && sire_of(ped, i - 1) == s && dam_of(ped, i - 1) == d) {
      F[i] = F[i - 1];
      continue;
    }
    x[i] = 1.0;
    int32_t G = generation[i];
    bucket[G].push_back(i);
    double acc = -1.0;
    // Parents sit in strictly lower generations, so x of a popped animal is final. For progeny of
    // full sibs from unrelated founders the terms are 0.5 + 2 x 0.125 + 2 x 0.25 = 1.25, and less
    // 1 that is F = 0.25.
    while (G >= 0) {
      const int32_t a = bucket[G].back();
      bucket[G].pop_back();
      for (const int32_t p : {sire_of(ped, a), dam_of(ped, a)}) {
        if (p <= 0) continue;
        // A zero contribution marks an ancestor not yet in a bucket; a second path to it only adds
        // to x.
        if (x[p] == 0.0) bucket[generation[p]].push_back(p);
        x[p] += x[a] / 2.0;
      }
      acc += x[a] * x[a] * msv[a];
      x[a] = 0.0;
      while (G >= 0 && bucket[G].empty()) --G;
    }
    F[i] = acc;
  }
  F[0] = 0.0;
}

void insertion_sort_with_companion(int64_t lo, int64_t hi, std::span<int32_t> key, std::span<int32_t> companion) {
  for (int64_t i = lo + 1; i <= hi; ++i) {
    const int32_t t = key[i - 1], u = companion[i - 1];
    int64_t j = i - 1;
    // The strict comparison keeps equal keys in their order; >= would break the stability.
    while (j >= lo && key[j - 1] > t) {
      key[j] = key[j - 1];
      companion[j] = companion[j - 1];
      --j;
    }
    key[j] = t;
    companion[j] = u;
  }
}

int cholesky_lower_with_tolerance(std::span<double> L, std::span<const double> A, int32_t n, double tol,
                                  int32_t* rank) {
  const size_t nn = static_cast<size_t>(n);
  auto l = [&](size_t i, size_t j) -> double& { return L[j * nn + i]; };
  std::fill(L.begin(), L.begin() + nn * nn, 0.0);
  for (size_t j = 0; j < nn; ++j)
    for (size_t i = j; i < nn; ++i) l(i, j) = A[j * nn + i];
  int32_t count = 0;
  int negative = 0;
  for (size_t k = 0; k < nn; ++k) {
    double g = l(k, k);
    for (size_t j = 0; j < k; ++j) g -= l(k, j) * l(k, j);
    if (std::fabs(g) >= tol && g > 0.0) {
      ++count;
      const double r = std::sqrt(g);
      l(k, k) = r;
      for (size_t i = k + 1; i < nn; ++i) {
        double v = l(i, k);
        for (size_t j = 0; j < k; ++j) v -= l(i, j) * l(k, j);
        l(i, k) = v / r;
      }
    } else {
      if (std::fabs(g) >= tol && negative == 0) negative = static_cast<int>(k + 1);
      for (size_t i = k; i < nn; ++i) l(i, k) = 0.0;
      // Clearing the row as well leaves row and column k of L L' zero. With A = [4 2; 2 1] the
      // second pivot is 1 - 1 = 0, so the 1 already stored left of it is erased and the rank is 1.
      for (size_t j = 0; j <= k; ++j) l(k, j) = 0.0;
    }
  }
  if (rank) *rank = count;
  return negative;
}

}  // namespace orvex::pedigree
