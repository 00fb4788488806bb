// Meuwissen and Luo: for each animal its ancestors are traced in descending code
// order, each receiving its share of the animal's genes before its own turn.
#include "pedigree/inbreeding_ml.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/threads.h"

namespace orvex::pedigree {

namespace {

// The ancestors still to visit, as bits by code with a second level of one
// bit per nonzero word. Every ancestor joins below the code just visited, so
// the largest waiting code only falls: the search for it moves down the
// second level from where it last stood, and a visit costs a few word
// operations instead of a heap's compares, whose unpredictable branches cost
// as much as the rest of the trace together on deep pedigrees. The set is
// empty again when the trace ends.
class DescendingCodes {
 public:
  void start(int32_t top) {
    const size_t words = static_cast<size_t>(top) / 64 + 1;
    if (bits_.size() < words) {
      bits_.resize(words, 0);
      summary_.resize(words / 64 + 1, 0);
    }
    at_ = static_cast<int64_t>(words / 64);
  }
  bool empty() const { return count_ == 0; }
  // Adds k unless it waits already; true when it was added.
  bool add(int32_t k) {
    const size_t w = static_cast<size_t>(k) >> 6;
    const uint64_t bit = uint64_t{1} << (k & 63);
    if ((bits_[w] & bit) != 0) return false;
    bits_[w] |= bit;
    summary_[w >> 6] |= uint64_t{1} << (w & 63);
    ++count_;
    return true;
  }
  // Removes and returns the largest waiting code (the set must not be empty).
  int32_t take_largest() {
    while (summary_[static_cast<size_t>(at_)] == 0) --at_;
    uint64_t& sum = summary_[static_cast<size_t>(at_)];
    const size_t w = static_cast<size_t>(at_) * 64 + static_cast<size_t>(63 - __builtin_clzll(sum));
    const int32_t k = static_cast<int32_t>(w * 64 + static_cast<size_t>(63 - __builtin_clzll(bits_[w])));
    bits_[w] &= ~(uint64_t{1} << (k & 63));
    if (bits_[w] == 0) sum &= ~(uint64_t{1} << (w & 63));
    --count_;
    return k;
  }

 private:
  std::vector<uint64_t> bits_, summary_;
  int64_t at_ = 0, count_ = 0;
};

}  // namespace

double trace_ancestors_ml(int32_t i, std::span<const int32_t> rped, std::span<const double> D,
                          std::span<int32_t> link, std::span<double> L) {
  auto sire = [&](int32_t k) { return rped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) { return rped[2 * static_cast<size_t>(k - 1) + 1]; };
  // The ancestors are visited largest code first, so each has received every
  // share from its progeny before its own turn; the sums are formed in that
  // order whatever holds the waiting codes. link[k] = 1 marks a waiting one.
  thread_local DescendingCodes waiting;
  waiting.start(i);
  auto join = [&](int32_t k, double r) {
    L[k] += r;
    if (link[k] == 0) {
      link[k] = 1;
      waiting.add(k);
    }
  };
  L[i] = 1.0;
  double f = -1.0;
  link[i] = 1;
  waiting.add(i);
  while (!waiting.empty()) {
    const int32_t j = waiting.take_largest();
    const double r = 0.5 * L[j];
    const int32_t ks = sire(j), kd = dam(j);
    if (ks > 0) {
      join(ks, r);
      if (kd > 0) join(kd, r);
    }
    f += L[j] * L[j] * D[j];
    L[j] = 0.0;
    link[j] = 0;
  }
  return f;
}

namespace {

// The trace of trace_ancestors_ml on a parents-first table, its waiting
// ancestors held as bits by code and taken a word at a time from the top.
// Every ancestor joins below the code being visited, so the words are met in
// descending order, and a word is read again while it has bits (for parents
// that join within it); the trace ends with the word of the animal's lowest
// ancestor. The joins carry no branch: an unknown parent takes its share at
// code 0, never visited. The sums are those of trace_ancestors_ml, in its
// order, in both forms:
// - every word: each word from the animal's down to the lowest ancestor's is
//   read, the fastest where the ancestors fill the words they span;
// - words in use: a second level marks the words joined, one more write per
//   join but never read at a join, so a trace reads only the words its
//   ancestors use (a few ancestors spread over a long pedigree).
class AncestorTrace {
 public:
  explicit AncestorTrace(size_t n) : L_(n + 1, 0.0), bits_(n / 64 + 1, 0), marks_(n / 4096 + 1, 0) {}
  // F(i) of animal i with both parents known, whose lowest ancestor is `low`.
  template <bool kEveryWord>
  double trace(int32_t i, int32_t low, std::span<const int32_t> rped, std::span<const double> D) {
    const int32_t* ped = rped.data();
    uint64_t* bits = bits_.data();
    uint64_t* marks = marks_.data();
    double* L = L_.data();
    auto join = [&](int32_t k, double r) {
      L[k] += r;
      const size_t w = static_cast<size_t>(k) >> 6;
      const uint64_t known = static_cast<uint64_t>(k > 0);
      bits[w] |= known << (k & 63);
      if constexpr (!kEveryWord) marks[w >> 6] |= known << (w & 63);
    };
    double f = -1.0;
    int64_t count = 0;
    join(i, 1.0);
    const size_t last = static_cast<size_t>(low) >> 6;
    size_t w = static_cast<size_t>(i) >> 6, at = w >> 6;
    for (;;) {
      if constexpr (!kEveryWord) {
        while (marks[at] == 0) --at;
        w = at * 64 + static_cast<size_t>(63 - __builtin_clzll(marks[at]));
      }
      uint64_t b = 0;
      while ((b = bits[w]) != 0) {
        const int bit = 63 - __builtin_clzll(b);
        bits[w] = b & ~(uint64_t{1} << bit);
        const size_t j = w * 64 + static_cast<size_t>(bit);
        const double r = 0.5 * L[j];
        join(ped[2 * (j - 1)], r);
        join(ped[2 * (j - 1) + 1], r);
        f += L[j] * L[j] * D[j];
        L[j] = 0.0;
        ++count;
      }
      // Cleared after the visit: joins within the word mark it again.
      if constexpr (!kEveryWord) marks[at] &= ~(uint64_t{1} << (w & 63));
      if (w <= last) break;
      if constexpr (kEveryWord) --w;
    }
    L[0] = 0.0;
    visits_ = count;
    return f;
  }
  // The animals the last trace visited, its own animal included.
  int64_t last_visits() const { return visits_; }

 private:
  std::vector<double> L_;
  std::vector<uint64_t> bits_, marks_;
  int64_t visits_ = 0;
};

std::atomic<MlTraceForm> forced_form{MlTraceForm::kByRule};

// Meuwissen and Luo over the whole table; with `parents_only` an animal that
// is no one's parent is not traced.
void inbreeding_ml(int32_t n, std::span<int32_t> rped, std::span<double> F, int threads, bool parents_only) {
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  std::vector<double> D(nn + 1, 0.0);
  auto sire = [&](int32_t k) -> int32_t& { return rped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) -> int32_t& { return rped[2 * static_cast<size_t>(k - 1) + 1]; };
  // An animal's coefficient reads only its ancestors' D, and D only the
  // parents' F: animals of one generation (one more than their deeper
  // parent) are independent. Each is traced exactly as in a one-thread pass,
  // so F has the same bits on any team.
  std::vector<int32_t> depth(nn + 1, 0), lowest(nn + 1, 0);
  int32_t deepest = 0;
  bool parents_first = true;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t s = sire(i), d = dam(i);
    if (s < d) std::swap(s, d);
    sire(i) = s;
    dam(i) = d;
    if (s >= i || d < 0) {
      parents_first = false;
      s = d = 0;
    }
    depth[static_cast<size_t>(i)] = 1 + std::max(depth[static_cast<size_t>(s)], depth[static_cast<size_t>(d)]);
    // Its lowest ancestor, where its trace ends (d > 0 implies s > 0).
    int32_t low = i;
    if (s > 0) low = std::min(low, lowest[static_cast<size_t>(s)]);
    if (d > 0) low = std::min(low, lowest[static_cast<size_t>(d)]);
    lowest[static_cast<size_t>(i)] = low;
    deepest = std::max(deepest, depth[static_cast<size_t>(i)]);
  }
  // Animals grouped by generation, in code order within each.
  std::vector<int64_t> start(static_cast<size_t>(deepest) + 2, 0);
  for (int32_t i = 1; i <= n; ++i) ++start[static_cast<size_t>(depth[static_cast<size_t>(i)]) + 1];
  for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
  std::vector<int32_t> order(nn);
  {
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int32_t i = 1; i <= n; ++i)
      order[static_cast<size_t>(next[static_cast<size_t>(depth[static_cast<size_t>(i)])]++)] = i;
  }
  depth = {};
  std::vector<uint8_t> traced;
  if (parents_only) {
    traced.assign(nn + 1, 0);
    for (const int32_t p : rped)
      if (p >= 1 && p <= n) traced[static_cast<size_t>(p)] = 1;
  }
  F[0] = -1.0;
  auto mendelian = [&](int32_t i) {
    D[static_cast<size_t>(i)] = 0.5 - 0.25 * (F[static_cast<size_t>(sire(i))] + F[static_cast<size_t>(dam(i))]);
  };
  auto skip = [&](int32_t i) {
    return sire(i) == 0 || dam(i) == 0 || (parents_only && traced[static_cast<size_t>(i)] == 0);
  };
  const int team = runtime::team_size(threads);
  // A table breaking parents-first order is traced in code order by the
  // one-sweep trace, as ever: generations would not separate it.
  if (!parents_first) {
    std::vector<int32_t> link(nn + 1, 0);
    std::vector<double> L(nn + 1, 0.0);
    for (int32_t i = 1; i <= n; ++i) {
      mendelian(i);
      F[static_cast<size_t>(i)] = skip(i) ? 0.0 : trace_ancestors_ml(i, rped, D, link, L);
    }
    F[0] = 0.0;
    return;
  }
  // Work rooms per thread, made by the thread that uses them; the traces
  // leave them clear, so they serve every generation.
  std::vector<std::optional<AncestorTrace>> rooms(static_cast<size_t>(team));
  // A trace reads every word of its span when that is small beside the
  // visits of the room's last trace: neighbours in code order have ancestors
  // of about as many animals. The choice costs no read of another animal's.
  constexpr int64_t kWordsPerVisit = 4;
  const MlTraceForm form = forced_form.load();
  auto trace = [&](int32_t i, int t) {
    const size_t u = static_cast<size_t>(i);
    if (skip(i)) {
      F[u] = 0.0;
      return;
    }
    std::optional<AncestorTrace>& room = rooms[static_cast<size_t>(t)];
    if (!room) room.emplace(nn);
    const int64_t span = (i >> 6) - (lowest[u] >> 6) + 1;
    const bool every_word = form == MlTraceForm::kByRule ? span <= kWordsPerVisit * room->last_visits()
                                                         : form == MlTraceForm::kEveryWord;
    F[u] = every_word ? room->trace<true>(i, lowest[u], rped, D) : room->trace<false>(i, lowest[u], rped, D);
  };
  if (team == 1 || nn < 2) {
    for (int32_t i = 1; i <= n; ++i) {
      mendelian(i);
      trace(i, 0);
    }
    F[0] = 0.0;
    return;
  }
  // Only generations wide enough to share go to the team: a narrow one (a
  // long chain has one animal per generation) costs less traced at once
  // than the team's start and wait.
  constexpr int64_t kWideGeneration = 256;
  for (int32_t g = 1; g <= deepest; ++g) {
    const int64_t lo = start[static_cast<size_t>(g)], hi = start[static_cast<size_t>(g) + 1];
    if (hi - lo < kWideGeneration) {
      for (int64_t k = lo; k < hi; ++k) mendelian(order[static_cast<size_t>(k)]);
      for (int64_t k = lo; k < hi; ++k) trace(order[static_cast<size_t>(k)], 0);
      continue;
    }
    // D first and then the traces: while ancestors' D is read everywhere
    // only F is written, which nobody reads until the next generation.
#pragma omp parallel num_threads(team)
    {
      const int t = omp_get_thread_num();
#pragma omp for schedule(static)
      for (int64_t k = lo; k < hi; ++k) mendelian(order[static_cast<size_t>(k)]);
#pragma omp for schedule(dynamic, 16)
      for (int64_t k = lo; k < hi; ++k) trace(order[static_cast<size_t>(k)], t);
    }
  }
  F[0] = 0.0;
}

}  // namespace

void force_ml_trace_form(MlTraceForm form) { forced_form.store(form); }

void subped_inbreeding_ml(int32_t n, std::span<int32_t> rped, std::span<double> F, int& flag, int threads) {
  flag = 0;
  inbreeding_ml(n, rped, F, threads, false);
}

void subped_inbreeding_ml_parents(int32_t n, std::span<int32_t> rped, std::span<double> F, int threads) {
  inbreeding_ml(n, rped, F, threads, true);
}

void subped_inbreeding_ml_ancestors(int32_t n, std::span<const int32_t> rped, std::span<const int32_t> list,
                                    std::span<double> F, int threads) {
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  // Marked, then renumbered in code order: one sweep down the codes reaches
  // every ancestor after all of its progeny when parents come first.
  std::vector<int32_t> code(nn + 1, 0);
  for (const int32_t k : list)
    if (k >= 1 && k <= n) code[static_cast<size_t>(k)] = 1;
  for (int32_t i = n; i >= 1; --i) {
    const int32_t s = rped[2 * static_cast<size_t>(i - 1)], d = rped[2 * static_cast<size_t>(i - 1) + 1];
    if (s >= i || d >= i || s < 0 || d < 0) {
      std::vector<int32_t> copy(rped.begin(), rped.begin() + 2 * static_cast<std::ptrdiff_t>(nn));
      inbreeding_ml(n, copy, F, threads, true);
      return;
    }
    if (code[static_cast<size_t>(i)] == 0) continue;
    code[static_cast<size_t>(s)] = 1;
    code[static_cast<size_t>(d)] = 1;
  }
  code[0] = 0;
  int32_t m = 0;
  for (size_t i = 1; i <= nn; ++i)
    if (code[i] != 0) code[i] = ++m;
  std::vector<int32_t> cut(2 * static_cast<size_t>(m));
  for (size_t i = 1; i <= nn; ++i) {
    if (code[i] == 0) continue;
    const size_t k = static_cast<size_t>(code[i] - 1);
    cut[2 * k] = code[static_cast<size_t>(rped[2 * (i - 1)])];
    cut[2 * k + 1] = code[static_cast<size_t>(rped[2 * (i - 1) + 1])];
  }
  std::vector<double> f(static_cast<size_t>(m) + 1, 0.0);
  inbreeding_ml(m, cut, f, threads, true);
  for (size_t i = 0; i <= nn; ++i) F[i] = code[i] != 0 ? f[static_cast<size_t>(code[i])] : 0.0;
}

void tabular_relationship_matrix(std::span<const int32_t> ped, std::span<double> A, int64_t lda,
                                 std::span<const double> gamma, int32_t g) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  auto a = [&](int32_t i, int32_t j) -> double& {
    return A[static_cast<size_t>(j - 1) * static_cast<size_t>(lda) + static_cast<size_t>(i - 1)];
  };
  const int32_t total = gamma.empty() ? n : n + g;
  for (int32_t j = 1; j <= total; ++j)
    for (int32_t i = 1; i <= total; ++i) a(i, j) = 0.0;
  auto sire = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; };
  if (gamma.empty()) {
    auto known = [n](int32_t p) { return p >= 1 && p <= n; };
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t s = sire(i), d = dam(i);
      a(i, i) = (known(s) && known(d)) ? 1.0 + a(s, d) / 2.0 : 1.0;
      for (int32_t j = i + 1; j <= n; ++j) {
        const double x = (known(sire(j)) ? a(sire(j), i) : 0.0) + (known(dam(j)) ? a(dam(j), i) : 0.0);
        a(i, j) = a(j, i) = x / 2.0;
      }
    }
    return;
  }
  for (int32_t q = 1; q <= g; ++q)
    for (int32_t p = 1; p <= g; ++p)
      a(n + p, n + q) = gamma[static_cast<size_t>(q - 1) * static_cast<size_t>(g) + static_cast<size_t>(p - 1)];
  for (int32_t k = 1; k <= g; ++k) {
    for (int32_t j = 1; j <= n; ++j) {
      a(j, n + k) = a(n + k, j) = (a(sire(j), n + k) + a(dam(j), n + k)) / 2.0;
    }
  }
  for (int32_t i = 1; i <= n; ++i) {
    a(i, i) = 1.0 + a(sire(i), dam(i)) / 2.0;
    for (int32_t j = i + 1; j <= n; ++j) a(i, j) = a(j, i) = (a(sire(j), i) + a(dam(j), i)) / 2.0;
  }
}

}  // namespace orvex::pedigree
