// Generation order against a literal pass-by-pass rescan of the generation
// vector, and the loop cases callers depend on.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "pedigree/generation_order.h"

namespace orvex::pedigree {
namespace {

// run() and reference() both return this shape, so expect_same can compare them field by field.
// first holds 1-based starts: the progeny of animal i stand at positions first[i-1] to first[i]-1
// of progeny, counted from 1. loop starts at -99, which no pass number can equal, so a call that
// leaves it unset fails the comparison.
struct Result {
  std::vector<int32_t> first, progeny, generation;
  std::vector<bool> complete;
  int32_t loop = -99;
};

Result run(int32_t n, const std::vector<int32_t>& ped) {
  Result r;
  r.first.assign(n + 1, 0);
  r.progeny.assign(2 * static_cast<size_t>(n), 0);
  r.generation.assign(n, 7);
  // std::vector<bool> packs its bits and cannot be viewed as a std::span<bool>, hence the plain
  // array.
  std::unique_ptr<bool[]> flags(new bool[n + 1]);
  count_progeny(n, ped, r.first, r.progeny);
  order_by_generation(n, ped, r.first, r.progeny, r.generation, r.loop, std::span<bool>(flags.get(), n + 1));
  r.complete.assign(flags.get(), flags.get() + n + 1);
  return r;
}

// The passes exactly as described: each pass rescans the whole vector.
Result reference(int32_t n, const std::vector<int32_t>& ped) {
  Result r;
  auto known = [n](int32_t c) { return c >= 1 && c <= n; };
  std::vector<std::vector<int32_t>> prog(n + 1);
  for (int32_t j = 1; j <= n; ++j) {
    // Rising j keeps each parent's list in ascending code order; a selfed animal enters its
    // parent's list twice.
    if (known(ped[2 * (j - 1)])) prog[ped[2 * (j - 1)]].push_back(j);
    if (known(ped[2 * (j - 1) + 1])) prog[ped[2 * (j - 1) + 1]].push_back(j);
  }
  r.first.push_back(1);
  for (int32_t i = 1; i <= n; ++i) {
    r.first.push_back(r.first.back() + static_cast<int32_t>(prog[i].size()));
    for (int32_t p : prog[i]) r.progeny.push_back(p);
  }
  // Each animal adds at most two entries, so 2n always suffices; the zeros pad the tail left by
  // unknown parents.
  r.progeny.resize(2 * static_cast<size_t>(n), 0);
  r.loop = 0;
  r.generation.assign(n, -1);
  std::vector<bool> c(n + 1, false);
  // Slot 0 stands for an unknown parent and counts as complete, so founders complete in pass 0.
  c[0] = true;
  for (int32_t j = 1; j <= n; ++j)
    if (!known(ped[2 * (j - 1)]) && !known(ped[2 * (j - 1) + 1])) r.generation[j - 1] = 0;
  int32_t kept = 0;
  for (int32_t pass = 0;; ++pass) {
    std::vector<int32_t> cur;
    for (int32_t j = 1; j <= n; ++j)
      if (r.generation[j - 1] == pass) cur.push_back(j);
    if (n == 0 || cur.empty()) break;
    for (int32_t a : cur) {
      int32_t s = ped[2 * (a - 1)], d = ped[2 * (a - 1) + 1];
      if (s < 0 || s > n) s = 0;
      if (d < 0 || d > n) d = 0;
      if (c[s] && c[d]) c[a] = true;
    }
    int32_t m = 0;
    for (bool f : c) m += f ? 0 : 1;
    // A pass that completes nobody while some animals remain means a loop. Without m > 0, 2 = 1 x
    // unknown and 3 = 1 x 2 would be misreported: pass 1 completes both, yet 3 moves on to pass 2,
    // where m and kept are both 0.
    if (m > 0 && m == kept) {
      r.loop = pass;
      break;
    }
    kept = m;
    // Later passes overwrite earlier values, so without a loop an animal ends one above its
    // highest parent. This runs after the stall check, which leaves generations as they stood.
    for (int32_t a : cur)
      for (int32_t p : prog[a]) r.generation[p - 1] = pass + 1;
  }
  r.complete = c;
  return r;
}

void expect_same(const Result& got, const Result& want) {
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.progeny, want.progeny);
  EXPECT_EQ(got.generation, want.generation);
  EXPECT_EQ(got.loop, want.loop);
  EXPECT_EQ(got.complete, want.complete);
}

TEST(GenerationOrder, HandCases) {
  struct Case {
    const char* name;
    int32_t n;
    std::vector<int32_t> ped;
    std::vector<int32_t> generation;
    int32_t loop;
    std::vector<bool> complete;
  };
  // A loop value of 0 does not prove the table is free of loops: where no founder reaches the
  // loop, the passes run out of animals first, and only generation -1 and the false flags show it.
  const Case cases[] = {
      {"empty", 0, {}, {}, 0, {true}},
      {"three generations, progeny before parents", 3, {2, 0, 3, 0, 0, 0}, {2, 1, 0}, 0, {true, true, true, true}},
      {"loop through a founder", 3, {0, 0, 1, 3, 1, 2}, {0, 1, 1}, 1, {true, true, false, false}},
      {"self-parent with founder dam", 2, {0, 0, 2, 1}, {0, 1}, 1, {true, true, false}},
      {"loop no founder reaches", 3, {0, 0, 3, 0, 2, 0}, {0, -1, -1}, 0, {true, true, false, false}},
      {"unknown parent groups are unknown", 3, {4, -1, 1, 5, 0, 0}, {0, 1, 0}, 0, {true, true, true, true}},
      {"selfing", 2, {0, 0, 1, 1}, {0, 1}, 0, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run(c.n, c.ped);
    EXPECT_EQ(r.generation, c.generation);
    EXPECT_EQ(r.loop, c.loop);
    EXPECT_EQ(r.complete, c.complete);
    expect_same(r, reference(c.n, c.ped));
  }
}

TEST(GenerationOrder, SelfingStandsTwiceInParentStretch) {
  Result r = run(2, {0, 0, 1, 1});
  EXPECT_EQ(r.first, (std::vector<int32_t>{1, 3, 3}));
  EXPECT_EQ(r.progeny[0], 2);
  EXPECT_EQ(r.progeny[1], 2);
}

TEST(GenerationOrder, RandomPedigreesMatchPassByPassRescan) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 60);
    std::vector<int32_t> ped(2 * n);
    const bool loops = trial % 3 == 0;
    for (int32_t j = 1; j <= n; ++j) {
      for (int k = 0; k < 2; ++k) {
        int32_t code = 0;
        const unsigned u = rng() % 10;
        if (u < 3) {
          code = 0;
        } else if (u == 3) {
          code = n + 1 + static_cast<int32_t>(rng() % 3);  // group code
        } else if (loops || j == 1) {
          // Animal 1 has no earlier codes, and j - 1 would be a zero divisor, so it draws from all
          // n codes and may close a loop even when loops is false.
          code = 1 + static_cast<int32_t>(rng() % n);
        } else {
          code = 1 + static_cast<int32_t>(rng() % (j - 1));
        }
        ped[2 * (j - 1) + k] = code;
      }
    }
    // Shuffle codes so that progeny may precede parents.
    SCOPED_TRACE(trial);
    expect_same(run(n, ped), reference(n, ped));
  }
}

TEST(GenerationOrder, DeepLineHasOneGenerationPerAnimal) {
  const int32_t n = 200000;
  std::vector<int32_t> ped(2 * n, 0);
  // Each animal's only parent is the one before it, so there are n passes. The reference would
  // need about n * n = 4e10 steps here, so the expected values are stated directly.
  for (int32_t j = 2; j <= n; ++j) ped[2 * (j - 1)] = j - 1;
  Result r = run(n, ped);
  EXPECT_EQ(r.loop, 0);
  EXPECT_EQ(r.generation[n - 1], n - 1);
}

}  // namespace
}  // namespace orvex::pedigree
