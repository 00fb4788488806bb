// The block candidates of the identity kernels: on herds with planted
// duplicates and near-copies right at the threshold, whose differences and
// missing genotypes leave exactly one block on which the pair agrees, the
// pair lines are those of the all-pairs path in every storage, both modes and
// for 1, 2 and 8 threads; leaving that one block out loses the pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qc/qc_genomic.h"
#include "qc_identity_test_util.h"
#include "qc_test_support.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::qc {
namespace {

using namespace identity_test;  // NOLINT

// Runs with the block path forced (or the all-pairs path) and restores the
// kernels' state afterwards.
KernelRun run_with(IdentityMethod method, Kind kind, const Codes& a, const Codes& b, bool within, double threshold,
                   int threads, int64_t left_out = -1, int64_t per_group = 0, int64_t part_keys = 0,
                   int64_t left_out_query = -1) {
  reset_qc_identity_state();
  QcIdentityState& st = qc_identity_state();
  st.method = method;
  st.sample_animals = 64;
  st.words_per_block = 1;
  st.left_out_block = left_out;
  st.left_out_query_block = left_out_query;
  st.blocks_per_group = per_group;
  if (part_keys > 0) st.part_keys = part_keys;
  KernelRun r = run_kernel(kind, a, b, within, threshold, threads);
  if (method == IdentityMethod::blocks && kind != Kind::pack32_v1) {
    EXPECT_TRUE(st.last_used_blocks) << static_cast<int>(kind);
  }
  reset_qc_identity_state();
  return r;
}

IdentityBlockPlan plan_of(const Codes& a, const Codes& b, bool within, double threshold, int64_t per_group = 0) {
  reset_qc_identity_state();
  qc_identity_state().sample_animals = 64;
  qc_identity_state().words_per_block = 1;
  qc_identity_state().blocks_per_group = per_group;
  int64_t wa = 0, wb = 0;
  const auto pa = pack32(a, wa);
  const auto pb = pack32(b, wb);
  const IdentityStore<uint32_t> sa(pa.data(), wa, static_cast<int64_t>(a.size()));
  const IdentityStore<uint32_t> sb(pb.data(), wb, static_cast<int64_t>(b.size()));
  IdentityBlockPlan plan = qc_identity_block_plan(sa, within ? sa : sb, within ? 'S' : 'D', threshold, 1);
  reset_qc_identity_state();
  return plan;
}

// The largest number of unequal genotypes a pair with c genotypes called in
// both can have and still pass.
int most_unequal(int c, double threshold) {
  int x = -1;
  while (x + 1 <= c && static_cast<double>(c - x - 1) / c > threshold) ++x;
  return x;
}

// The used positions (marker indexes) of block k.
std::vector<int> positions_of(const IdentityBlockPlan& plan, int64_t k, int markers) {
  std::vector<int> out;
  for (int64_t q = plan.first[static_cast<size_t>(k)]; q < plan.first[static_cast<size_t>(k) + 1]; ++q) {
    const int64_t w = plan.words[static_cast<size_t>(q)];
    for (int p = 0; p < 16; ++p)
      if ((plan.used[static_cast<size_t>(w)] >> (2 * p)) & 1u) {
        const int pos = static_cast<int>(16 * w + p);
        if (pos < markers) out.push_back(pos);
      }
  }
  return out;
}

// Makes animal j a near-copy of animal i (i fully called) that agrees with
// it on block `keep` only: every other block gets either one unequal
// genotype or four missing genotypes of j, with as many unequal genotypes as
// a passing pair may have (extra = 1: one more, so the pair just fails).
void plant_one_block_copy(Codes& g, const IdentityBlockPlan& plan, int i, int j, int64_t keep, double threshold,
                          int extra) {
  const int markers = static_cast<int>(g[0].size());
  for (int& c : g[static_cast<size_t>(i)])
    if (c == 5) c = 1;
  g[static_cast<size_t>(j)] = g[static_cast<size_t>(i)];
  const int64_t defeat = plan.blocks - 1;
  // x = most_unequal(called_j) with called_j = markers - 4 (defeat - x).
  int x = 0;
  for (int it = 0; it < 100; ++it) {
    const int next = most_unequal(markers - 4 * static_cast<int>(defeat - x), threshold);
    if (next == x) break;
    x = next;
  }
  x += extra;
  ASSERT_GE(x, 0);
  ASSERT_LE(x, defeat);
  int unequal = 0;
  for (int64_t k = 0; k < plan.blocks; ++k) {
    if (k == keep) continue;
    const std::vector<int> pos = positions_of(plan, k, markers);
    ASSERT_GE(pos.size(), 4u);
    auto& row = g[static_cast<size_t>(j)];
    if (unequal < x) {
      row[static_cast<size_t>(pos[0])] = (row[static_cast<size_t>(pos[0])] + 1) % 3;
      ++unequal;
    } else {
      for (int q = 0; q < 4; ++q) row[static_cast<size_t>(pos[static_cast<size_t>(q)])] = 5;
    }
  }
}

// A herd of noisy copies of a few founders (so blocks are not trivially
// rare), 2 % missing, and planted pairs outside the sample animals
// (every tenth animal when 64 are sampled out of 640).
struct Herd {
  Codes g;
  std::vector<std::pair<int, int>> planted;
};

Herd planted_herd(int animals, int markers, uint32_t seed, double threshold, int64_t& keep_block,
                  int64_t per_group = 0) {
  Herd h;
  h.g = random_codes(animals, markers, seed, 0.02);
  const IdentityBlockPlan plan = plan_of(h.g, h.g, true, threshold, per_group);
  EXPECT_TRUE(plan.usable);
  EXPECT_GT(plan.blocks, most_unequal(markers, threshold) + 1);
  // Exact duplicates, duplicates with a few unequal and missing genotypes,
  // and near-copies agreeing on one block only, at the threshold and one
  // beyond.
  h.g[13] = h.g[3];
  h.g[27] = h.g[5];
  for (int k = 0; k < markers; k += 37) h.g[27][static_cast<size_t>(k)] = 5;
  for (int k = 5; k < markers; k += 401) h.g[27][static_cast<size_t>(k)] = (h.g[5][static_cast<size_t>(k)] + 1) % 3;
  keep_block = plan.blocks / 3;
  plant_one_block_copy(h.g, plan, 41, 43, keep_block, threshold, 0);
  plant_one_block_copy(h.g, plan, 51, 55, plan.blocks - 1, threshold, 0);
  plant_one_block_copy(h.g, plan, 61, 67, 0, threshold, 1);
  h.planted = {{4, 14}, {6, 28}, {42, 44}, {52, 56}};
  EXPECT_EQ(plan_of(h.g, h.g, true, threshold, per_group).words,
            plan.words);  // planting left the blocks as they were
  return h;
}

bool has_pair(const std::string& lines, int i, int j) {
  for (const std::string& l : testing::split_lines(lines))
    if (l.size() >= 20 && std::stoi(l.substr(0, 10)) == i && std::stoi(l.substr(10, 10)) == j) return true;
  return false;
}

TEST(QcIdentityBlocks, SamePairLinesAsAllPairsInEveryStorageModeAndThreadCount) {
  const double t = kDefaultThreshold;
  int64_t keep = 0;
  const Herd h = planted_herd(640, 3000, 71, t, keep);
  const std::string within = brute_force(h.g, h.g, true, t);
  for (const auto& [i, j] : h.planted) EXPECT_TRUE(has_pair(within, i, j)) << i << " " << j;
  EXPECT_FALSE(has_pair(within, 62, 68));
  // Mode D: the second store holds copies of some first-store animals.
  Codes other(h.g.begin() + 300, h.g.end());
  other.push_back(h.g[42]);
  other.push_back(h.g[55]);
  const std::string cross = brute_force(h.g, other, false, t);
  for (Kind kind : kAllKinds) {
    for (int threads : {1, 2, 8}) {
      const KernelRun s = run_with(IdentityMethod::blocks, kind, h.g, h.g, true, t, threads);
      EXPECT_EQ(s.lines, within) << static_cast<int>(kind) << " threads " << threads;
      EXPECT_EQ(s.pairs, static_cast<int64_t>(testing::split_lines(within).size()));
      const KernelRun d = run_with(IdentityMethod::blocks, kind, h.g, other, false, t, threads);
      EXPECT_EQ(d.lines, cross) << static_cast<int>(kind) << " threads " << threads;
    }
  }
  EXPECT_EQ(run_with(IdentityMethod::all_pairs, Kind::pack32, h.g, h.g, true, t, 2).lines, within);
  // Each block's keys searched in many parts, as on a large herd.
  for (int threads : {1, 8}) {
    EXPECT_EQ(run_with(IdentityMethod::blocks, Kind::pack32, h.g, h.g, true, t, threads, -1, 0, 25).lines, within);
    EXPECT_EQ(run_with(IdentityMethod::blocks, Kind::pack32, h.g, other, false, t, threads, -1, 0, 25).lines,
              cross);
  }
}

TEST(QcIdentityBlocks, KeysMadeGroupByGroupGiveTheSameLines) {
  // Keys made a few blocks at a time (several passes over the store, the
  // per-thread key lists emptied between them), the shared block of a
  // planted pair in the middle, the first and the last group: the lines of
  // all pairs for 1, 2 and 8 threads; without the one shared block the pair
  // is lost in this layout too.
  const double t = kDefaultThreshold;
  for (int64_t per_group : {1, 5}) {
    int64_t keep = 0;
    const Herd h = planted_herd(640, 3000, 74, t, keep, per_group);
    const std::string want = brute_force(h.g, h.g, true, t);
    for (const auto& [i, j] : h.planted) EXPECT_TRUE(has_pair(want, i, j)) << i << " " << j;
    Codes other(h.g.begin() + 320, h.g.end());
    other.push_back(h.g[42]);
    const std::string cross = brute_force(h.g, other, false, t);
    for (Kind kind : {Kind::pack32, Kind::int8}) {
      for (int threads : {1, 2, 8}) {
        if (per_group == 1 ? kind != Kind::pack32 || threads != 2 : threads == 2) continue;
        EXPECT_EQ(run_with(IdentityMethod::blocks, kind, h.g, h.g, true, t, threads, -1, per_group).lines, want)
            << per_group << " " << static_cast<int>(kind) << " " << threads;
        EXPECT_EQ(run_with(IdentityMethod::blocks, kind, h.g, other, false, t, threads, -1, per_group).lines, cross)
            << per_group << " " << static_cast<int>(kind) << " " << threads;
      }
    }
    const KernelRun broken = run_with(IdentityMethod::blocks, Kind::pack32, h.g, h.g, true, t, 2, keep, per_group);
    EXPECT_FALSE(has_pair(broken.lines, 42, 44));
  }
}

TEST(QcIdentityBlocks, LeavingOutTheOneSharedBlockLosesThePair) {
  // With one block of the partition left out the planted pair whose only
  // agreeing block that is goes missing: the comparison with the all-pairs
  // lines catches a partition short of one block.
  const double t = kDefaultThreshold;
  int64_t keep = 0;
  const Herd h = planted_herd(640, 3000, 72, t, keep);
  const std::string want = brute_force(h.g, h.g, true, t);
  // Each block's keys searched in 64 parts (about 25 keys each) as on a
  // large herd: the pairs whose one shared key lies in any part are found.
  for (int threads : {1, 8})
    EXPECT_EQ(run_with(IdentityMethod::blocks, Kind::pack32, h.g, h.g, true, t, threads, -1, 0, 25).lines, want);
  for (Kind kind : {Kind::pack32, Kind::int8, Kind::real64}) {
    EXPECT_EQ(run_with(IdentityMethod::blocks, kind, h.g, h.g, true, t, 2).lines, want);
    const KernelRun broken = run_with(IdentityMethod::blocks, kind, h.g, h.g, true, t, 2, keep);
    EXPECT_NE(broken.lines, want);
    EXPECT_FALSE(has_pair(broken.lines, 42, 44));
    EXPECT_TRUE(has_pair(broken.lines, 4, 14));
    // Any other block may go: the pair agrees there on nothing it needs.
    EXPECT_EQ(run_with(IdentityMethod::blocks, kind, h.g, h.g, true, t, 2, keep + 1).lines, want);
  }
}

// The genotypes of a generated marker file and the duplicates its truth
// file lists (lines, lower first).
void read_simulated(const std::string& folder, Codes& g, std::vector<std::pair<int, int>>& dups) {
  for (const std::string& line : testing::split_lines(testing::read_file(folder + "/genotypes.txt"))) {
    const size_t k = line.find_last_of(' ');
    ASSERT_NE(k, std::string::npos);
    std::vector<int> row;
    for (size_t q = k + 1; q < line.size(); ++q) row.push_back(line[q] - '0');
    g.push_back(row);
  }
  for (const std::string& line : testing::split_lines(testing::read_file(folder + "/truth.txt"))) {
    std::istringstream w(line);
    std::string key, id1, id2;
    int l1 = 0, l2 = 0;
    if (w >> key >> id1 >> l1 >> id2 >> l2 && key == "duplicate")
      dups.emplace_back(std::min(l1, l2), std::max(l1, l2));
  }
}

// Runs the generator into dir/herd with these arguments and reads what it wrote.
void simulate_herd(testing::TempDir& dir, std::vector<std::string> args, Codes& g,
                   std::vector<std::pair<int, int>>& dups) {
  args.insert(args.begin(), {"--out", dir.file("herd")});
  ASSERT_EQ(testing::run_program(ORVEX_SIMULATE, args, dir.path(), true).status, 0);
  read_simulated(dir.file("herd"), g, dups);
}

// A generated herd of 1,200 animals by 1,500 markers from few sires (400
// progeny a sire and year), with 8 planted duplicates.
void few_sires_herd(Codes& g, std::vector<std::pair<int, int>>& dups) {
  testing::TempDir dir;
  simulate_herd(
      dir,
      {"--animals", "1200", "--markers", "1500", "--seed", "43", "--progeny-per-sire", "400", "--duplicates", "8"},
      g, dups);
}

TEST(QcIdentityBlocks, RelatedHerdWithHeavyKeyRuns) {
  // A generated herd of few sires with many progeny each (half-sibs,
  // inbreeding, long shared segments) and one word per block: many animals
  // share a key of a block. The block path, its keys searched in one part
  // or split into many, and the all-pairs path write the lines of a plain
  // count at 1 and 8 threads, every planted duplicate among them.
  Codes g;
  std::vector<std::pair<int, int>> dups;
  few_sires_herd(g, dups);
  ASSERT_EQ(g.size(), 1200u);
  ASSERT_EQ(dups.size(), 8u);
  const double t = kDefaultThreshold;
  const std::string want = brute_force(g, g, true, t);
  for (const auto& [i, j] : dups) EXPECT_TRUE(has_pair(want, i, j)) << i << " " << j;
  // The candidates (pairs sharing a key of some block) do not depend on how
  // the keys are split up for the search, nor on the thread count.
  int64_t candidates = -1;
  for (int threads : {1, 8}) {
    for (int64_t part_keys : {int64_t{1} << 17, int64_t{64}}) {
      reset_qc_identity_state();
      QcIdentityState& st = qc_identity_state();
      st.method = IdentityMethod::blocks;
      st.words_per_block = 1;
      st.part_keys = part_keys;
      const KernelRun r = run_kernel(Kind::pack32, g, g, true, t, threads);
      EXPECT_TRUE(st.last_used_blocks) << st.last_fallback;
      EXPECT_GE(st.last_longest_run, 20);
      EXPECT_EQ(st.last_part_bits, part_keys == 64 ? 6 : 0);
      EXPECT_EQ(r.lines, want) << threads << " " << part_keys;
      if (candidates < 0) candidates = st.last_candidates;
      EXPECT_EQ(st.last_candidates, candidates) << threads << " " << part_keys;
      EXPECT_GT(st.last_candidates, 1000);
      reset_qc_identity_state();
    }
    EXPECT_EQ(run_with(IdentityMethod::all_pairs, Kind::pack32, g, g, true, t, threads).lines, want);
    // Words per block chosen from the data: the sample's relatives agree
    // on whole blocks far more often than unrelated animals would.
    reset_qc_identity_state();
    qc_identity_state().method = IdentityMethod::blocks;
    const KernelRun r = run_kernel(Kind::pack32, g, g, true, t, threads);
    EXPECT_TRUE(qc_identity_state().last_used_blocks);
    EXPECT_GT(qc_identity_state().last_agreement, 0.0);
    reset_qc_identity_state();
    EXPECT_EQ(r.lines, want) << threads;
    // More candidates than the path may hold: it gives way to all pairs
    // (same lines), saying why.
    reset_qc_identity_state();
    qc_identity_state().method = IdentityMethod::blocks;
    qc_identity_state().words_per_block = 1;
    qc_identity_state().max_candidates = 5000;
    const KernelRun capped = run_kernel(Kind::pack32, g, g, true, t, threads);
    EXPECT_FALSE(qc_identity_state().last_used_blocks);
    EXPECT_STREQ(qc_identity_state().last_fallback, "too many candidate pairs");
    reset_qc_identity_state();
    EXPECT_EQ(capped.lines, want) << threads;
  }
}

TEST(QcIdentityBlocks, CandidatesPastTheCapTryLongerBlocksBeforeAllPairs) {
  // A herd of few sires: relatives agree on many short blocks. With the
  // length chosen from the data and a cap below the candidates it finds, the
  // path tries longer blocks (fewer candidates) before it gives way to all
  // pairs, and writes the lines of a plain count; a length the caller fixed
  // is kept, and the path gives way at once. (The length is chosen here as
  // if the cap were not known, as when the sample misjudges the herd.)
  Codes g;
  std::vector<std::pair<int, int>> dups;
  few_sires_herd(g, dups);
  const double t = kDefaultThreshold;
  const std::string want = brute_force(g, g, true, t);
  const auto blocks_run = [&](int32_t words, int64_t cap, int threads) {
    reset_qc_identity_state();
    QcIdentityState& st = qc_identity_state();
    st.method = IdentityMethod::blocks;
    st.layout_sees_cap = false;  // the tries past the cap are what is tested
    st.words_per_block = words;
    st.max_candidates = cap;
    return run_kernel(Kind::pack32, g, g, true, t, threads);
  };
  QcIdentityState& st = qc_identity_state();
  // Uncapped: the length the data choose and its candidates.
  EXPECT_EQ(blocks_run(0, 0, 1).lines, want);
  ASSERT_TRUE(st.last_used_blocks);
  EXPECT_EQ(st.last_block_tries, 1);
  const int64_t first_length = st.last_words_per_block;
  const int64_t first_candidates = st.last_candidates;
  ASSERT_LT(first_length, 16);
  // One word longer, fixed: fewer candidates.
  EXPECT_EQ(blocks_run(static_cast<int32_t>(first_length + 1), 0, 1).lines, want);
  ASSERT_TRUE(st.last_used_blocks);
  const int64_t longer_candidates = st.last_candidates;
  ASSERT_LT(longer_candidates, first_candidates);
  // Capped between the two: the second try, with longer blocks, holds them.
  const int64_t cap = longer_candidates;
  EXPECT_EQ(blocks_run(0, cap, 1).lines, want);
  EXPECT_TRUE(st.last_used_blocks) << st.last_fallback;
  EXPECT_GE(st.last_block_tries, 2);
  EXPECT_GT(st.last_words_per_block, first_length);
  EXPECT_LE(st.last_candidates, cap);
  // On a team the threads' held counts can only be larger; the lines stay.
  EXPECT_EQ(blocks_run(0, cap, 4).lines, want);
  // The same cap with the first length fixed: all pairs at once.
  EXPECT_EQ(blocks_run(static_cast<int32_t>(first_length), cap, 1).lines, want);
  EXPECT_FALSE(st.last_used_blocks);
  EXPECT_EQ(st.last_block_tries, 1);
  EXPECT_STREQ(st.last_fallback, "too many candidate pairs");
  // A cap no length meets: after the longer tries, all pairs.
  EXPECT_EQ(blocks_run(0, 1, 1).lines, want);
  EXPECT_FALSE(st.last_used_blocks);
  EXPECT_GE(st.last_block_tries, 2);
  EXPECT_LE(st.last_block_tries, 4);
  reset_qc_identity_state();
}

TEST(QcIdentityBlocks, LengthFromTheSampleKeepsTheCandidatesWithinTheCapAtTheFirstTry) {
  // The layout of a large herd comes from a sample of it (a third here,
  // no planted pair wholly in it). The founders' copies agree on many
  // blocks of four words (some 2,000 candidates), far fewer of five. With
  // a cap below the candidates of the length the sample chooses without
  // one, the sample's agreements already show that length holding too
  // many pairs: the path takes longer blocks at once (one try, no work
  // thrown away), holds at most the cap and writes the lines of the
  // all-pairs path, every planted copy among them, at 1 and 8 threads.
  Codes g = family_codes(1500, 4000, 17, 9, 0.02);
  for (int a = 100; a < 1500; a += 150) g[static_cast<size_t>(a + 1)] = g[static_cast<size_t>(a)];
  const double t = kDefaultThreshold;
  const std::string want = run_with(IdentityMethod::all_pairs, Kind::pack32, g, g, true, t, 8).lines;
  for (int a = 100; a < 1500; a += 150) EXPECT_TRUE(has_pair(want, a + 1, a + 2)) << a;
  QcIdentityState& st = qc_identity_state();
  const auto sampled_run = [&](int64_t cap, int threads) {
    reset_qc_identity_state();
    st.method = IdentityMethod::blocks;
    st.sample_animals = 500;
    st.max_candidates = cap;
    return run_kernel(Kind::pack32, g, g, true, t, threads);
  };
  EXPECT_EQ(sampled_run(0, 1).lines, want);
  ASSERT_TRUE(st.last_used_blocks);
  const int64_t free_length = st.last_words_per_block;
  const int64_t free_candidates = st.last_candidates;
  EXPECT_GT(free_candidates, 1000);
  for (int threads : {1, 8}) {
    const int64_t cap = free_candidates - 1;
    EXPECT_EQ(sampled_run(cap, threads).lines, want) << threads;
    EXPECT_TRUE(st.last_used_blocks) << st.last_fallback;
    EXPECT_EQ(st.last_block_tries, 1) << threads;
    EXPECT_GT(st.last_words_per_block, free_length) << threads;
    EXPECT_LE(st.last_candidates, cap) << threads;
  }
  reset_qc_identity_state();
}

// The lines (1-based) of the poorly called animals a generated herd's truth
// file lists.
std::vector<int> poorly_called(const std::string& folder) {
  std::vector<int> out;
  for (const std::string& line : testing::split_lines(testing::read_file(folder + "/truth.txt"))) {
    std::istringstream w(line);
    std::string key, id;
    int l = 0;
    if (w >> key >> id >> l && key == "low_call_rate_animal") out.push_back(l);
  }
  return out;
}

// Makes animal j a copy of animal i (made fully called) on the genotypes j
// has called, with `unequal` of those changed.
void plant_copy_on_called(Codes& g, int i, int j, int unequal, std::mt19937& rng) {
  for (int& c : g[static_cast<size_t>(i)])
    if (c == 5) c = static_cast<int>(rng() % 3);
  std::vector<int> called;
  for (size_t k = 0; k < g[0].size(); ++k) {
    int& c = g[static_cast<size_t>(j)][k];
    if (c == 5) continue;
    c = g[static_cast<size_t>(i)][k];
    called.push_back(static_cast<int>(k));
  }
  std::shuffle(called.begin(), called.end(), rng);
  for (int q = 0; q < unequal; ++q) {
    int& c = g[static_cast<size_t>(j)][static_cast<size_t>(called[static_cast<size_t>(q)])];
    c = (c + 1 + static_cast<int>(rng() % 2)) % 3;
  }
}

TEST(QcIdentityBlocks, PoorlyCalledAnimalsOnGeneratedHerds) {
  // Generated herds with 0 %, 3 % and 10 % missing genotypes besides the
  // generator's faults (1 % of animals called on 50-80 % of markers, 1 %
  // duplicate pairs, 1 % poorly called markers), and planted among the
  // poorly called animals: a copy of a fully called animal with as many
  // unequal genotypes as can pass, one with one more (fails by one), and
  // two poorly called copies of one animal. The block path writes the
  // lines of the all-pairs path at 1 and 8 threads in both modes, and
  // checks far fewer pairs in full than there are pairs; the blocks cannot
  // vouch for the poorly called animals' pairs, which go through the sieve
  // with their own bound (a copy with the most unequal genotypes that can
  // pass is kept by it only with that bound exact).
  const double t = kDefaultThreshold;
  const int animals = 1000;
  std::string counts;
  for (const char* missing : {"0", "0.03", "0.1"}) {
    testing::TempDir dir;
    Codes g;
    std::vector<std::pair<int, int>> dups;
    simulate_herd(dir,
                  {"--animals", std::to_string(animals), "--markers", "2000", "--seed", "61", "--faults",
                   "--marker-missing-max", missing, "--animal-missing-max", missing},
                  g, dups);
    const std::vector<int> poor = poorly_called(dir.file("herd"));
    ASSERT_EQ(g.size(), static_cast<size_t>(animals));
    ASSERT_EQ(dups.size(), 10u);
    ASSERT_EQ(poor.size(), 10u);
    // Animals in no planted pair take the planted copies.
    std::vector<int> free_lines;
    for (int l = 1; l <= animals && free_lines.size() < 3; ++l) {
      bool used = std::find(poor.begin(), poor.end(), l) != poor.end();
      for (const auto& [a, b] : dups) used = used || a == l || b == l;
      if (!used) free_lines.push_back(l);
    }
    std::mt19937 rng(62);
    const int p0 = poor[0] - 1, p1 = poor[1] - 1, p2 = poor[2] - 1, p3 = poor[3] - 1;
    const auto called_of = [&](int a) {
      return static_cast<int>(std::count_if(g[static_cast<size_t>(a)].begin(), g[static_cast<size_t>(a)].end(),
                                            [](int c) { return c != 5; }));
    };
    plant_copy_on_called(g, free_lines[0] - 1, p0, most_unequal(called_of(p0), t), rng);
    plant_copy_on_called(g, free_lines[1] - 1, p1, most_unequal(called_of(p1), t) + 1, rng);
    plant_copy_on_called(g, free_lines[2] - 1, p2, 2, rng);
    plant_copy_on_called(g, free_lines[2] - 1, p3, 3, rng);
    for (int q = 0; q < 4; ++q) ASSERT_LT(called_of(poor[static_cast<size_t>(q)] - 1), 1700) << q;

    reset_qc_identity_state();
    const std::string want = run_kernel(Kind::pack32, g, g, true, t, 8).lines;
    EXPECT_FALSE(qc_identity_state().last_used_blocks);  // small herd: all pairs
    if (std::string(missing) == "0.03") {
      EXPECT_EQ(want, brute_force(g, g, true, t));
    }
    for (const auto& [i, j] : dups) EXPECT_TRUE(has_pair(want, i, j)) << missing << " " << i << " " << j;
    const auto in_order = [](int x, int y) { return std::make_pair(std::min(x, y) + 1, std::max(x, y) + 1); };
    const auto [a0, b0] = in_order(free_lines[0] - 1, p0);
    const auto [a1, b1] = in_order(free_lines[1] - 1, p1);
    const auto [a2, b2] = in_order(p2, p3);
    EXPECT_TRUE(has_pair(want, a0, b0)) << missing;
    EXPECT_FALSE(has_pair(want, a1, b1)) << missing;
    EXPECT_TRUE(has_pair(want, a2, b2)) << missing;
    // Mode D: the second store holds the poorly called animals and the
    // second half of the herd.
    Codes other(g.begin() + animals / 2, g.end());
    for (int l : poor) other.push_back(g[static_cast<size_t>(l - 1)]);
    reset_qc_identity_state();
    const std::string cross = run_kernel(Kind::pack32, g, other, false, t, 8).lines;
    for (int threads : {1, 8}) {
      for (Kind kind : {Kind::pack32, Kind::int8}) {
        if (kind == Kind::int8 && threads == 1) continue;
        reset_qc_identity_state();
        QcIdentityState& st = qc_identity_state();
        st.method = IdentityMethod::blocks;
        const KernelRun r = run_kernel(kind, g, g, true, t, threads);
        EXPECT_TRUE(st.last_used_blocks) << st.last_fallback;
        EXPECT_EQ(r.lines, want) << missing << " threads " << threads;
        const int64_t pairs = int64_t{animals} * (animals - 1) / 2;
        // Every poorly called animal searches for its partners: no pair is
        // left to compare directly.
        EXPECT_GE(st.last_query_animals, 10) << missing;
        EXPECT_EQ(st.last_query_direct_animals, 0) << missing;
        EXPECT_GT(st.last_queries, 10 * most_unequal(1000, t)) << missing;
        EXPECT_EQ(st.last_direct_pairs, 0) << missing;
        EXPECT_LT(st.last_candidates + st.last_direct_full, pairs / 5) << missing;
        if (threads == 1 && kind == Kind::pack32)
          counts += std::string(missing) + ": " + std::to_string(animals) + " animals, " +
                    std::to_string(st.last_candidates) + " candidates, " + std::to_string(st.last_queries) +
                    " searches visiting " + std::to_string(st.last_query_visits) + " ranges; ";
        reset_qc_identity_state();
        st.method = IdentityMethod::blocks;
        EXPECT_EQ(run_kernel(kind, g, other, false, t, threads).lines, cross) << missing << " threads " << threads;
        EXPECT_TRUE(st.last_used_blocks) << st.last_fallback;
        reset_qc_identity_state();
      }
    }
    // The index over the sorted blocks' first positions only saves binary
    // searches: with none, a partial digit's worth or two digits the
    // searches visit the same ranges and find the same animals.
    std::vector<std::array<int64_t, 2>> seen;
    for (int depth : {0, 1, 3, 8}) {
      reset_qc_identity_state();
      QcIdentityState& st = qc_identity_state();
      st.method = IdentityMethod::blocks;
      st.query_index_positions = depth;
      EXPECT_EQ(run_kernel(Kind::pack32, g, g, true, t, 8).lines, want) << missing << " depth " << depth;
      seen.push_back({st.last_query_visits, st.last_query_hits});
      EXPECT_EQ(run_kernel(Kind::pack32, g, other, false, t, 8).lines, cross) << missing << " depth " << depth;
      reset_qc_identity_state();
    }
    for (const auto& v : seen) {
      EXPECT_EQ(v, seen.front()) << missing;
    }
    // Sorted arrays taking the prefix positions in the sample's order give
    // the same lines, and the same ranges and animals whether the order is
    // made by bit extractions or by tables (the plain build), with or
    // without the index and whether the first sorting pass goes through
    // the caches or past them.
    seen.clear();
    for (int depth : {0, 8})
      for (int64_t stream : {int64_t{1} << 16, int64_t{1}})
        for (int cap : {-1, 0}) {
          reset_qc_identity_state();
          QcIdentityState& st = qc_identity_state();
          st.method = IdentityMethod::blocks;
          st.query_prefix_order = 1;
          st.query_index_positions = depth;
          st.query_stream_entries = stream;
          rt::cpu_state().build_cap = cap;
          const std::string tag = std::string(missing) + " depth " + std::to_string(depth) + " stream " +
                                  std::to_string(stream) + " cap " + std::to_string(cap);
          EXPECT_EQ(run_kernel(Kind::pack32, g, g, true, t, 8).lines, want) << tag;
          seen.push_back({st.last_query_visits, st.last_query_hits});
          EXPECT_EQ(run_kernel(Kind::pack32, g, other, false, t, 8).lines, cross) << tag;
          rt::reset_cpu_state();
          reset_qc_identity_state();
        }
    for (const auto& v : seen) {
      EXPECT_EQ(v, seen.front()) << missing;
    }
  }
  RecordProperty("pairs_checked", counts);
}

// Makes animal p poorly called and animal q (fully called) a copy of it
// that only a search can find: p is called on every position of X blocks,
// misses 4 genotypes of block w away from the two positions a search on
// this herd descends first and misses those two and 6 more of every other
// block, so its searches go to those X + 1 blocks and it has keys in X
// blocks only (the pair is one the keys cannot vouch for). q has one
// unequal genotype in each of the X blocks (plus `extra` in another
// block): it agrees with p on block w alone. Returns X.
int plant_searched_copy(Codes& g, const IdentityBlockPlan& plan, int p, int q, int64_t w, double threshold,
                        int extra) {
  const int markers = static_cast<int>(g[0].size());
  std::mt19937 rng(static_cast<uint32_t>(p * 131 + q));
  std::vector<int> base(static_cast<size_t>(markers));
  for (int& c : base) c = static_cast<int>(rng() % 3);
  int x = 10;
  for (int it = 0; it < 50; ++it) {
    g[static_cast<size_t>(p)] = base;
    int64_t full = 0;
    for (int64_t k = 0; k < plan.blocks; ++k) {
      const std::vector<int> pos = positions_of(plan, k, markers);
      EXPECT_GE(pos.size(), 12u);
      auto& row = g[static_cast<size_t>(p)];
      if (k == w) {
        for (int m = 0; m < 4; ++m) row[static_cast<size_t>(pos[static_cast<size_t>(m)])] = 5;
      } else if (full < x) {
        ++full;
      } else {
        for (size_t m = pos.size() - 8; m < pos.size(); ++m) row[static_cast<size_t>(pos[m])] = 5;
      }
    }
    const int called = static_cast<int>(std::count_if(
        g[static_cast<size_t>(p)].begin(), g[static_cast<size_t>(p)].end(), [](int c) { return c != 5; }));
    const int next = most_unequal(called, threshold);
    if (next == x) break;
    x = next;
  }
  g[static_cast<size_t>(q)] = base;
  int64_t full = 0;
  int more = extra;
  for (int64_t k = 0; k < plan.blocks; ++k) {
    if (k == w) continue;
    const std::vector<int> pos = positions_of(plan, k, markers);
    int& c = g[static_cast<size_t>(q)][static_cast<size_t>(pos[0])];
    if (full < x) {
      ++full;
      c = (c + 1) % 3;
    } else if (more > 0) {
      --more;
      c = (c + 1) % 3;
    }
  }
  return x;
}

TEST(QcIdentityBlocks, SearchesOfPoorlyCalledAnimalsFindPartnersTheKeysMiss) {
  // Planted pairs a search alone finds: a poorly called animal and a
  // fully called copy with as many unequal genotypes as can pass, agreeing
  // on one block only (found), the same with one unequal genotype more
  // (fails by one), and two poorly called copies of one animal. The block
  // path writes the all-pairs lines in every storage, both modes (the
  // poorly called animal in either store) and at 1 and 8 threads; when the
  // one block is never searched the first pair goes missing, any other
  // block may go.
  const double t = kDefaultThreshold;
  Codes g = random_codes(640, 2000, 97, 0.02);
  const IdentityBlockPlan plan = plan_of(g, g, true, t);
  ASSERT_TRUE(plan.usable);
  const int64_t w = plan.blocks / 2;
  const int x = plant_searched_copy(g, plan, 41, 43, w, t, 0);
  plant_searched_copy(g, plan, 61, 67, w + 1, t, 1);
  g[53] = g[51] = g[71];
  std::mt19937 rng(98);
  for (int k = 0; k < 2000; ++k) {
    if (rng() % 10 < 4) g[51][static_cast<size_t>(k)] = 5;
    if (rng() % 10 < 4) g[53][static_cast<size_t>(k)] = 5;
  }
  // An animal called on 0.3 % of the markers, too few codes for a search to
  // pay, and a fully called copy: their pairs stay direct beside the
  // searches.
  g[83] = g[81];
  for (int k = 0; k < 2000; ++k)
    if (rng() % 1000 >= 3) g[81][static_cast<size_t>(k)] = 5;
  ASSERT_EQ(plan_of(g, g, true, t).words, plan.words);  // planting left the blocks as they were
  const std::string want = brute_force(g, g, true, t);
  ASSERT_TRUE(has_pair(want, 82, 84));
  ASSERT_TRUE(has_pair(want, 42, 44));
  ASSERT_FALSE(has_pair(want, 62, 68));
  ASSERT_TRUE(has_pair(want, 52, 54));
  // Mode D with the poorly called animals in the first store, then in the
  // second.
  const Codes first(g.begin(), g.begin() + 320), second(g.begin() + 320, g.end());
  Codes with_poor, copies;
  for (int l : {41, 61, 51, 5, 6}) with_poor.push_back(g[static_cast<size_t>(l)]);
  for (int l : {43, 67, 53, 7, 8}) copies.push_back(g[static_cast<size_t>(l)]);
  for (int l = 100; l < 400; ++l) {
    with_poor.push_back(g[static_cast<size_t>(l)]);
    copies.push_back(g[static_cast<size_t>(l + 200)]);
  }
  const std::string want_poor_first = brute_force(with_poor, copies, false, t);
  const std::string want_poor_second = brute_force(copies, with_poor, false, t);
  ASSERT_TRUE(has_pair(want_poor_first, 1, 1));
  ASSERT_TRUE(has_pair(want_poor_second, 1, 1));
  for (Kind kind : {Kind::pack32, Kind::int8, Kind::real64}) {
    for (int threads : {1, 8}) {
      if (kind == Kind::real64 && threads == 1) continue;
      EXPECT_EQ(run_with(IdentityMethod::all_pairs, kind, g, g, true, t, threads).lines, want);
      EXPECT_EQ(run_with(IdentityMethod::blocks, kind, g, g, true, t, threads).lines, want)
          << static_cast<int>(kind) << " " << threads;
      EXPECT_EQ(run_with(IdentityMethod::blocks, kind, with_poor, copies, false, t, threads).lines,
                want_poor_first);
      EXPECT_EQ(run_with(IdentityMethod::blocks, kind, copies, with_poor, false, t, threads).lines,
                want_poor_second);
    }
    reset_qc_identity_state();
    QcIdentityState& st = qc_identity_state();
    st.method = IdentityMethod::blocks;
    st.sample_animals = 64;
    st.words_per_block = 1;
    const KernelRun r = run_kernel(kind, g, g, true, t, 2);
    EXPECT_EQ(r.lines, want);
    EXPECT_GE(st.last_query_animals, 4);
    EXPECT_EQ(st.last_query_direct_animals, 1);
    EXPECT_GT(st.last_direct_pairs, 0);
    EXPECT_LT(st.last_direct_pairs, 640);  // the direct animal's pairs with those that do not search
    EXPECT_GE(st.last_queries, 4 * (x + 1));
    reset_qc_identity_state();
    const KernelRun broken = run_with(IdentityMethod::blocks, kind, g, g, true, t, 2, -1, 0, 0, w);
    EXPECT_FALSE(has_pair(broken.lines, 42, 44));
    EXPECT_TRUE(has_pair(broken.lines, 52, 54));
    EXPECT_EQ(run_with(IdentityMethod::blocks, kind, g, g, true, t, 2, -1, 0, 0, w + 2).lines, want);
    EXPECT_FALSE(
        has_pair(run_with(IdentityMethod::blocks, kind, with_poor, copies, false, t, 2, -1, 0, 0, w).lines, 1, 1));
    EXPECT_FALSE(
        has_pair(run_with(IdentityMethod::blocks, kind, copies, with_poor, false, t, 2, -1, 0, 0, w).lines, 1, 1));
    // Blocks of three words: the searches test the third word apart from
    // the sorted two.
    reset_qc_identity_state();
    st.method = IdentityMethod::blocks;
    st.sample_animals = 64;
    st.words_per_block = 3;
    EXPECT_EQ(run_kernel(kind, g, g, true, t, 8).lines, want);
    EXPECT_EQ(st.last_words_per_block, 3);
    EXPECT_GE(st.last_query_animals, 4);
    EXPECT_EQ(run_kernel(kind, copies, with_poor, false, t, 8).lines, want_poor_second);
    reset_qc_identity_state();
  }
  // The searches' plain build (no vector instructions) and their AVX2
  // build find the same.
  for (int cap : {0, 1}) {
    rt::cpu_state().build_cap = cap;
    EXPECT_EQ(run_with(IdentityMethod::blocks, Kind::pack32, g, g, true, t, 8).lines, want) << cap;
    EXPECT_EQ(run_with(IdentityMethod::blocks, Kind::pack32, with_poor, copies, false, t, 8).lines, want_poor_first)
        << cap;
    rt::reset_cpu_state();
  }
}

TEST(QcIdentityBlocks, TheWordsOfABlockLieFarApart) {
  // Relatives share long stretches of the genome: the words of one block
  // are a third of the used words apart (three words a block) however few
  // blocks a pass over the store makes keys for, and the blocks together
  // hold every used word at most once.
  const Codes g = random_codes(200, 4800, 93, 0.01);
  reset_qc_identity_state();
  qc_identity_state().sample_animals = 64;
  qc_identity_state().words_per_block = 3;
  qc_identity_state().blocks_per_group = 4;
  int64_t words = 0;
  const auto packed = pack32(g, words);
  const IdentityStore<uint32_t> store(packed.data(), words, 200);
  const IdentityBlockPlan plan = qc_identity_block_plan(store, store, 'S', kDefaultThreshold, 2);
  reset_qc_identity_state();
  ASSERT_TRUE(plan.usable);
  ASSERT_EQ(plan.first.back(), 3 * plan.blocks);
  std::vector<int64_t> all(plan.words.begin(), plan.words.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (int64_t k = 0; k < plan.blocks; ++k)
    for (int64_t t = 1; t < 3; ++t)
      EXPECT_GE(plan.words[static_cast<size_t>(plan.first[static_cast<size_t>(k)] + t)] -
                    plan.words[static_cast<size_t>(plan.first[static_cast<size_t>(k)] + t - 1)],
                words / 4)
          << k;
}

TEST(QcIdentityBlocks, AnimalsWithManyMissingGenotypesAreComparedDirectly) {
  // A third of the animals miss 40 % of their genotypes: the blocks cannot
  // vouch for their pairs, which are compared one by one.
  const double t = 0.95;
  Codes g = random_codes(300, 2000, 81, 0.01);
  std::mt19937 rng(82);
  for (int a = 0; a < 300; a += 3)
    for (int& c : g[static_cast<size_t>(a)])
      if (rng() % 10 < 4) c = 5;
  g[30] = g[3];  // a low-call animal and its copy
  g[31] = g[33];
  for (int k = 0; k < 2000; k += 3) g[31][static_cast<size_t>(k)] = 5;
  for (int k = 1; k < 2000; k += 59) g[31][static_cast<size_t>(k)] = (g[33][static_cast<size_t>(k)] + 1) % 3;
  const std::string want = brute_force(g, g, true, t);
  EXPECT_TRUE(has_pair(want, 4, 31));
  EXPECT_TRUE(has_pair(want, 32, 34));
  for (Kind kind : {Kind::pack32, Kind::int8}) {
    for (int threads : {1, 8}) {
      reset_qc_identity_state();
      QcIdentityState& st = qc_identity_state();
      st.method = IdentityMethod::blocks;
      st.sample_animals = 64;
      st.words_per_block = 1;
      const KernelRun r = run_kernel(kind, g, g, true, t, threads);
      EXPECT_TRUE(st.last_used_blocks);
      EXPECT_GT(st.last_direct_pairs, 0);
      EXPECT_EQ(r.lines, want);
      reset_qc_identity_state();
    }
  }
}

TEST(QcIdentityBlocks, TooManyCandidatesFallBackToAllPairs) {
  // Clones: every pair is a candidate, more than the path may hold.
  Codes g = random_codes(200, 800, 91, 0.0);
  for (size_t a = 1; a < g.size(); ++a) g[a] = g[0];
  for (size_t a = 0; a < g.size(); a += 7) g[a][a] = 5;
  const std::string want = brute_force(g, g, true, kDefaultThreshold);
  reset_qc_identity_state();
  QcIdentityState& st = qc_identity_state();
  st.method = IdentityMethod::blocks;
  st.sample_animals = 64;
  st.words_per_block = 1;
  st.max_candidates = 1000;
  const KernelRun r = run_kernel(Kind::pack32, g, g, true, kDefaultThreshold, 4);
  EXPECT_FALSE(st.last_used_blocks);
  EXPECT_STRNE(st.last_fallback, "");  // (here: the clones leave no informative words)
  EXPECT_EQ(r.lines, want);
  EXPECT_EQ(r.pairs, 200 * 199 / 2);
  // The benchmarks' blocks-only mode stops there without comparing.
  st.method = IdentityMethod::blocks_only;
  const KernelRun none = run_kernel(Kind::pack32, g, g, true, kDefaultThreshold, 4);
  EXPECT_FALSE(st.last_used_blocks);
  EXPECT_EQ(none.pairs, 0);
  EXPECT_EQ(none.lines, "");
  reset_qc_identity_state();
}

TEST(QcIdentityBlocks, ThresholdsWhereNoBlocksArePossible) {
  // A threshold of 0.5 needs more blocks than 800 markers give: all pairs;
  // a threshold of 1 or more reports nothing.
  Codes g = family_codes(120, 800, 5);
  g[7] = g[9];
  for (double t : {0.5, 1.0, 2.0}) {
    const KernelRun r = run_with(IdentityMethod::all_pairs, Kind::pack32, g, g, true, t, 2);
    reset_qc_identity_state();
    qc_identity_state().method = IdentityMethod::blocks;
    qc_identity_state().words_per_block = 1;
    const KernelRun b = run_kernel(Kind::pack32, g, g, true, t, 2);
    EXPECT_FALSE(qc_identity_state().last_used_blocks);
    reset_qc_identity_state();
    EXPECT_EQ(b.lines, r.lines);
    EXPECT_EQ(b.lines, brute_force(g, g, true, t));
  }
}

TEST(QcIdentityBlocks, ProgressLinesInTheMinutesForm) {
  // With the interval below zero every check prints: once before each group
  // of blocks and once before each batch of comparisons.
  int64_t keep = 0;
  const Herd h = planted_herd(640, 3000, 73, kDefaultThreshold, keep);
  testing::TempDir dir;
  rt::OpenOptions o;
  o.file = dir.file("screen");
  o.status = rt::OpenStatus::replace;
  ASSERT_EQ(rt::open_unit(6, o), 0);
  reset_qc_identity_state();
  qc_identity_state().method = IdentityMethod::blocks;
  qc_identity_state().sample_animals = 64;
  qc_identity_state().words_per_block = 1;
  qc_identity_set_progress_interval(-1.0);
  const KernelRun r = run_kernel(Kind::pack32, h.g, h.g, true, kDefaultThreshold, 2);
  EXPECT_TRUE(qc_identity_state().last_used_blocks);
  reset_qc_identity_state();
  rt::close_unit(6);
  const std::vector<std::string> lines = testing::split_lines(testing::read_file(dir.file("screen")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "   elapsed 1 min. 0 checked, 0 duplications found.");
  EXPECT_EQ(lines[1].substr(0, 16), "   elapsed 2 min");
  EXPECT_GT(r.pairs, 0);
}

}  // namespace
}  // namespace orvex::qc
