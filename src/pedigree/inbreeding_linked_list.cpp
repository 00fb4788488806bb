// Linked-list inbreeding. Element numbers start at 3; a diagonal slot above 2.0
// holds the element number of the animal's parent pair until it is evaluated.
#include "pedigree/inbreeding_linked_list.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

struct Pool {
  int32_t n = 0;
  int64_t m = 0;      // capacity: highest usable element number
  int64_t count = 2;  // highest element number used
  std::vector<int32_t> partner, link;
  std::vector<int32_t> head, finger, stamp;
  int verbosity = 0;

  double memory_mb(int64_t cap) const { return (28.0 * n + 8.0 * static_cast<double>(cap) + 16.0) / 1048576.0; }

  // Doubles the pool's capacity; false when the storage cannot grow.
  bool grow_pair_pool() {
    const int64_t cap = static_cast<int64_t>(2.0f * static_cast<float>(m));
    try {
      link.resize(static_cast<size_t>(cap) + 1, 0);
      partner.resize(static_cast<size_t>(cap) + 1, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (verbosity > 0)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,F10.1,A)", "  - current required memory = ", memory_mb(cap),
                         " MB");
    m = cap;
    return true;
  }

  int32_t new_element(int32_t hi) {
    const int32_t k = static_cast<int32_t>(++count);
    partner[k] = hi;
    link[k] = 0;
    return k;
  }

  // Finds or creates the element of the pair (a, b); `found` is unchanged for
  // a or b 0, or a = b. Returns false when the pool could not grow.
  bool find_or_insert_pair(int32_t a, int32_t b, int32_t& found) {
    if (a == 0 || b == 0 || a == b) return true;
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    int32_t p = finger[lo];
    int32_t e = p != 0 ? link[p] : 0;
    if (partner[e] < hi) {
      p = 0;
      e = head[lo];
    }
    if (e == 0) {
      found = new_element(hi);
      head[lo] = found;
      return count < m || grow_pair_pool();
    }
    while (hi < partner[e]) {
      finger[lo] = p;
      p = e;
      e = link[e];
    }
    if (e != 0 && partner[e] == hi) {
      found = e;
      return true;
    }
    found = new_element(hi);
    link[found] = e;
    if (p == 0) {
      head[lo] = found;
    } else {
      link[p] = found;
    }
    return count < m || grow_pair_pool();
  }
};

// The work of one call: the pair pool and the per-animal vectors.
struct LinkedListWork {
  Pool pool;
  std::vector<double> work, diag, value;
  std::vector<int32_t> selfed;
};

// Steps 1 to 6: collect every needed pair and turn the lists for evaluation.
// Returns false when work storage could not be allocated (F is then as the
// caller's failure handling leaves it).
bool collect_pairs(int32_t n, std::span<const int32_t> ped, std::span<double> F, int verbosity, LinkedListWork& w) {
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  auto sire = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; };
  Pool& pool = w.pool;
  pool.n = n;
  pool.m = std::max<int64_t>(n, 3);
  pool.verbosity = verbosity;
  try {
    pool.partner.assign(static_cast<size_t>(pool.m) + 1, 0);
    pool.link.assign(static_cast<size_t>(pool.m) + 1, 0);
    pool.head.assign(nn + 1, 0);
    pool.finger.assign(nn + 1, 0);
    pool.stamp.assign(nn + 1, 0);
    w.work.assign(nn + 1, 0.0);
    w.diag.assign(nn + 1, 0.0);
    w.selfed.assign(nn + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F10.1,A)",
                       "  - initial required memory = ", pool.memory_mb(pool.m), " MB");
  std::fill(F.begin(), F.begin() + nn + 1, 0.0);
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  - Step 1-3 - done.");

  // Step 4: the parent pair of every animal with two known parents.
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t s = sire(k), d = dam(k);
    if (s == 0 || d == 0) {
      w.diag[k] = 1.0;
    } else if (s == d) {
      // Selfing: the self-relationship of the one parent decides.
      w.diag[k] = 1.0;
      w.selfed[k] = s;
    } else {
      int32_t e = 2;
      if (!pool.find_or_insert_pair(s, d, e)) return false;
      w.diag[k] = static_cast<double>(e);
    }
  }
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  - Step 4   - done.");

  // Step 5: collect every pair that an evaluation will need.
  for (int32_t i = n; i >= 1; --i) {
    pool.stamp[i] = i;
    for (int32_t e = pool.head[i]; e != 0; e = pool.link[e]) pool.stamp[pool.partner[e]] = i;
    for (int32_t e = pool.head[i]; e != 0; e = pool.link[e]) {
      const int32_t c = pool.partner[e];
      for (const int32_t p : {sire(c), dam(c)}) {
        if (p == 0 || pool.stamp[p] == i) continue;
        int32_t found = 0;
        if (!pool.find_or_insert_pair(p, i, found)) return false;
        pool.stamp[p] = i;
      }
    }
  }
  if (verbosity > 0) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  - Step 5   - done.");
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", "  - allocated linked list elements =", pool.m);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", "  - actual number of elements      =", pool.count);
  }
  try {
    w.value.assign(static_cast<size_t>(pool.count) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (verbosity > 0) {
    const double mb = (8.0 * static_cast<double>(pool.m + pool.count) + 28.0 * n + 16.0) / 1048576.0;
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F10.1,A)", "  - final required memory   = ", mb, " MB");
  }

  // Step 6: received lists empty, own lists in increasing partner order.
  std::fill(pool.stamp.begin(), pool.stamp.end(), 0);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t prev = 0, e = pool.head[i];
    while (e != 0) {
      const int32_t next = pool.link[e];
      pool.link[e] = prev;
      prev = e;
      e = next;
    }
    pool.head[i] = prev;
  }
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  - Step 6   - done.");
  return true;
}

// Step 7: evaluate from the oldest animal forward. `missing_diagonal` gives the
// diagonal of an animal with a missing parent.
template <class MissingDiagonal>
void evaluate_pairs(int32_t n, std::span<const int32_t> ped, LinkedListWork& w,
                    const MissingDiagonal& missing_diagonal) {
  auto sire = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; };
  Pool& pool = w.pool;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t e = pool.stamp[i]; e != 0; e = pool.link[e]) w.work[pool.partner[e]] = w.value[e];
    if (w.selfed[i] != 0) {
      w.diag[i] = 1.0 + 0.5 * w.diag[w.selfed[i]];
    } else if (w.diag[i] > 2.0) {
      w.diag[i] = 1.0 + 0.5 * w.value[static_cast<size_t>(w.diag[i])];
    } else if (sire(i) == 0 || dam(i) == 0) {
      w.diag[i] = missing_diagonal(i);
    }
    w.work[i] = w.diag[i];
    for (int32_t e = pool.head[i]; e != 0;) {
      const int32_t next = pool.link[e];
      const int32_t c = pool.partner[e];
      const double v = 0.5 * (w.work[sire(c)] + w.work[dam(c)]);
      pool.link[e] = pool.stamp[c];
      pool.stamp[c] = e;
      w.work[c] = v;
      w.value[e] = v;
      pool.partner[e] = i;
      e = next;
    }
    pool.head[i] = 0;
  }
}

}  // namespace

void subped_inbreeding_linked_list(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status,
                                   int verbosity) {
  status = 1;
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  LinkedListWork w;
  if (!collect_pairs(n, ped, F, verbosity, w)) {
    std::fill(F.begin(), F.begin() + nn + 1, 0.0);
    return;
  }
  evaluate_pairs(n, ped, w, [](int32_t) { return 1.0; });
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  - Step 7   - done.");
  for (int32_t i = 1; i <= n; ++i) F[i] = std::max(w.diag[i] - 1.0, 0.0);
  F[0] = 0.0;
  status = 0;
}

void subped_inbreeding_linked_list_rounds(int32_t n, std::span<const int32_t> ped, std::span<const int32_t> klass,
                                          std::span<double> F, int& status, int verbosity) {
  status = 1;
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  int32_t cmin = 0, cmax = -1;
  if (n > 0) {
    cmin = *std::min_element(klass.begin(), klass.begin() + n);
    cmax = *std::max_element(klass.begin(), klass.begin() + n);
  }
  const size_t nclass = cmax >= cmin ? static_cast<size_t>(static_cast<int64_t>(cmax) - cmin + 1) : 0;
  std::vector<int64_t> counts(nclass, 0);
  for (size_t i = 0; i < nn; ++i) ++counts[static_cast<size_t>(klass[i] - cmin)];
  // Two rows of class means (animals missing their sire, their dam); both hold
  // the mean inbreeding of the class from the previous round.
  std::vector<double> mean_sire(nclass, 0.0), mean_dam(nclass, 0.0);
  LinkedListWork w;
  if (!collect_pairs(n, ped, F, verbosity, w)) {
    std::fill(F.begin(), F.begin() + nn + 1, 0.0);
    return;
  }
  const std::vector<int32_t> link0(w.pool.link.begin(), w.pool.link.begin() + w.pool.count + 1);
  const std::vector<int32_t> partner0(w.pool.partner.begin(), w.pool.partner.begin() + w.pool.count + 1);
  const std::vector<int32_t> stamp0 = w.pool.stamp, head0 = w.pool.head;
  const std::vector<double> diag0 = w.diag;
  auto sire = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; };
  // An animal with a missing parent takes 1 + the mean inbreeding of its own
  // class, so that its diagonal stays 1 + F like every other.
  auto missing_diagonal = [&](int32_t i) {
    const size_t c = static_cast<size_t>(klass[i - 1] - cmin);
    const bool no_sire = sire(i) == 0, no_dam = dam(i) == 0;
    const double m =
        no_sire && no_dam ? std::max(mean_sire[c], mean_dam[c]) : (no_sire ? mean_sire[c] : mean_dam[c]);
    return 1.0 + m;
  };
  for (int round = 1; round <= 100; ++round) {
    evaluate_pairs(n, ped, w, missing_diagonal);
    double diff = 0.0;
    for (int32_t i = 1; i <= n; ++i) diff += std::fabs((w.diag[i] - 1.0) - F[i]);
    diff = n > 0 ? diff / n : 0.0;
    if (verbosity > 0)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I3,A,EN10.2)", "  - Step 7   - done;  round=", round,
                         ";  mean diff =", diff);
    for (int32_t i = 1; i <= n; ++i) F[i] = std::max(w.diag[i] - 1.0, 0.0);
    std::vector<double> sums(nclass, 0.0);
    for (int32_t i = 1; i <= n; ++i) sums[static_cast<size_t>(klass[i - 1] - cmin)] += F[i];
    for (size_t c = 0; c < nclass; ++c) mean_sire[c] = mean_dam[c] = counts[c] > 0 ? sums[c] / counts[c] : 0.0;
    if (diff < 1e-8) break;
    std::copy(link0.begin(), link0.end(), w.pool.link.begin());
    std::copy(partner0.begin(), partner0.end(), w.pool.partner.begin());
    w.pool.stamp = stamp0;
    w.pool.head = head0;
    w.diag = diag0;
  }
  F[0] = 0.0;
  status = 0;
}

void grow_linked_arrays(std::vector<int32_t>& first, std::vector<int32_t>& second, int64_t& size, int& status) {
  if (first.empty() || second.empty()) {
    status = -1;
    return;
  }
  if (first.size() != second.size()) {
    status = -2;
    return;
  }
  const int64_t upper = static_cast<int64_t>(2.0f * static_cast<float>(size));
  if (upper > 2147483648LL) {
    status = 2;
    return;
  }
  status = 1;
  // A negative extent cannot be allocated: refused as a failed allocation,
  // both arrays untouched.
  if (upper < 0) return;
  // Entries up to the old size are kept and everything after them is cleared,
  // also where an array held more than `size` entries.
  const size_t keep = static_cast<size_t>(std::max<int64_t>(size, 0));
  try {
    for (std::vector<int32_t>* v : {&first, &second}) {
      v->resize(static_cast<size_t>(upper), 0);
      if (keep < v->size()) std::fill(v->begin() + static_cast<std::ptrdiff_t>(keep), v->end(), 0);
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  size = upper;
  status = 0;
}

}  // namespace orvex::pedigree
