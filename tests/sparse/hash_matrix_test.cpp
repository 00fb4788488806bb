// The hash matrix's element operations, growth, storage changes and slot searches.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_print.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::SparseTest;

// Upper storage is the default, as h shows; f asks for full storage, where (3, 2) and (2, 3) are
// separate elements. Reading an element that was not stored gives 0.0 and is no error while the
// table has room.
TEST_F(SparseTest, AddSetGetBasics) {
  sparse_hashm h;
  init_hashm(h, 5);
  hashm_add(1.5, 2, 3, h);
  hashm_add(2.0, 2, 3, h);
  EXPECT_EQ(get_hashm(2, 3, h), 3.5);
  set_hashm(-1.0, 2, 3, h);
  EXPECT_EQ(get_hashm(2, 3, h), -1.0);
  EXPECT_EQ(get_hashm(4, 5, h), 0.0);
  // Upper storage ignores the lower triangle and does not mirror.
  hashm_add(9.0, 3, 2, h);
  set_hashm(9.0, 3, 2, h);
  EXPECT_EQ(get_hashm(3, 2, h), 0.0);
  EXPECT_EQ(h.nel, 1);
  // A zero value occupies a slot.
  hashm_add(0.0, 1, 1, h);
  EXPECT_EQ(h.nel, 2);

  sparse_hashm f;
  init_hashm(f, 5, std::nullopt, std::string_view("f"));
  hashm_add(1.0, 3, 2, f);
  hashm_add(2.0, 2, 3, f);
  EXPECT_EQ(get_hashm(3, 2, f), 1.0);
  EXPECT_EQ(get_hashm(2, 3, f), 2.0);
  EXPECT_EQ(f.nel, 2);
}

// Random additions with repeats, in both storages, against an ordered map;
// the table grows several times on the way.
TEST_F(SparseTest, MatchesMapUnderGrowth) {
  for (const char* storage : {"u", "f"}) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int32_t> idx(1, 3000);
    std::uniform_int_distribution<int> val(-5, 5);
    sparse_hashm h;
    std::string out;
    std::map<std::pair<int32_t, int32_t>, double> ref;
    out = testing::capture_stdout([&] {
      // Starting from 16 slots makes the table grow repeatedly, so elements must survive being
      // moved.
      init_hashm(h, 3000, 16, std::string_view(storage));
      for (int e = 0; e < 60000; ++e) {
        const int32_t i = idx(rng);
        // A third of the additions hit the diagonal: 20000 draws on 3000 positions guarantee many
        // repeated keys.
        const int32_t j = (e % 3 == 0) ? i : idx(rng);
        // Small whole numbers add up exactly in a double, so the sums can be compared for
        // equality. Zeros are drawn too and must take up an element just as they do in the map.
        const double v = val(rng);
        hashm_add(v, i, j, h);
        // In upper storage the map leaves out i > j, as the matrix is expected to do.
        if (storage[0] == 'f' || i <= j) ref[{i, j}] += v;
      }
    });
    EXPECT_NE(out.find("hash matrix increased from "), std::string::npos);
    EXPECT_EQ(h.nel, static_cast<int64_t>(ref.size()));
    // A power of two shares no bit with its predecessor: 8192 & 8191 is 0.
    EXPECT_EQ(h.size & (h.size - 1), 0) << "size stays a power of two";
    EXPECT_LE(static_cast<double>(h.nel) / static_cast<double>(h.size), 0.8);
    for (const auto& [key, v] : ref) EXPECT_EQ(get_hashm(key.first, key.second, h), v);
    // Every filled slot holds one of the reference keys.
    int64_t filled = 0;
    // Slots are counted from 1, and a row of 0 marks an empty one. Together with the lookups
    // above, the equal counts show that no key sits in two slots.
    for (int64_t k = 1; k <= h.size; ++k) {
      if (h.row(k) == 0.0) continue;
      ++filled;
      const auto it = ref.find({static_cast<int32_t>(h.row(k)), static_cast<int32_t>(h.col(k))});
      ASSERT_NE(it, ref.end());
      EXPECT_EQ(h.val(k), it->second);
    }
    EXPECT_EQ(filled, h.nel);
  }
}

// The limit is a fill of 0.8: 6553 of 8192 slots are 0.79993 and stay silent, while 6554 would be
// 0.80005, so the addition of that element doubles the table. The printed share is rounded to four
// decimals.
TEST_F(SparseTest, GrowthAtTheFillLimit) {
  sparse_hashm h;
  init_hashm(h, 100000);
  ASSERT_EQ(h.size, 8192);
  int32_t added = 0;
  const std::string quiet = testing::capture_stdout([&] {
    for (; added < 6553; ++added) hashm_add(1.0, added + 1, added + 1, h);
  });
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(h.size, 8192);
  const std::string line = testing::capture_stdout([&] { hashm_add(3.25, 6554, 6554, h); });
  EXPECT_EQ(line, "hash matrix increased from            8192 to           16384 % filled:     0.8000\n");
  EXPECT_EQ(h.size, 16384);
  EXPECT_EQ(h.nel, 6554);
  EXPECT_EQ(get_hashm(6554, 6554, h), 3.25);
  EXPECT_EQ(get_hashm(1, 1, h), 1.0);
}

TEST_F(SparseTest, StatusAndProbeLimitStops) {
  sparse_hashm h;
  init_hashm(h, 3);
  // The status is set by hand to stand for a matrix that no longer accepts element access;
  // additions stop with a different message from set and get.
  h.status = 2;
  struct Case {
    std::function<void()> f;
    const char* text;
  };
  const Case cases[] = {
      {[&] { hashm_add(1.0, 1, 1, h); }, "Structure sparse_hashm not ready; probably destroyed by solving"},
      {[&] { set_hashm(1.0, 1, 1, h); }, "Structure sparse_hashm not ready; probably sorted"},
      {[&] { get_hashm(1, 1, h); }, "Structure sparse_hashm not ready; probably sorted"},
  };
  for (const Case& c : cases) EXPECT_NE(testing::expect_stop(c.f).find(c.text), std::string::npos) << c.text;

  // A two-slot table filled by set_hashm (which never grows): a further key
  // finds neither itself nor an empty slot.
  sparse_hashm t;
  init_hashm(t, 9, 2);
  set_hashm(1.0, 1, 1, t);
  set_hashm(2.0, 1, 2, t);
  ASSERT_EQ(t.nel, 2);
  EXPECT_EQ(get_hashm(1, 2, t), 2.0);
  std::string out = testing::expect_stop([&] { set_hashm(3.0, 2, 2, t); });
  EXPECT_NE(out.find("hash matrix too small"), std::string::npos);
  // The lookup of an absent element in a full table is an error, not a silent 0.0.
  out = testing::expect_stop([&] { get_hashm(5, 7, t); });
  EXPECT_NE(out.find("Pb 5000 collisions"), std::string::npos);
  EXPECT_NE(out.find("get_hashm: probe limit reached"), std::string::npos);
  // hashm_add grows instead.
  testing::capture_stdout([&] { hashm_add(4.0, 5, 7, t); });
  EXPECT_EQ(get_hashm(5, 7, t), 4.0);
  EXPECT_EQ(get_hashm(1, 1, t), 1.0);
}

// Going to full storage mirrors the off-diagonal elements but not the diagonal, so 2 elements
// become 3. Going back keeps the upper triangle and drops the lower one without averaging or
// comparing them.
TEST_F(SparseTest, UpperFullConversions) {
  sparse_hashm u;
  init_hashm(u, 2);
  hashm_add(4.0, 1, 1, u);
  hashm_add(1.0, 1, 2, u);
  sparse_hashm f;
  HASHM_UPPER_FULL(f, u);
  EXPECT_EQ(f.storage, 'f');
  EXPECT_EQ(f.nel, 3);
  EXPECT_EQ(get_hashm(1, 1, f), 4.0);
  EXPECT_EQ(get_hashm(1, 2, f), 1.0);
  EXPECT_EQ(get_hashm(2, 1, f), 1.0);
  // Element (2, 1) becomes 6 while (1, 2) stays 1, so the 1.0 expected after the conversion back
  // shows which triangle was read.
  hashm_add(5.0, 2, 1, f);  // only the lower element changes
  sparse_hashm back;
  HASHM_FULL_UPPER(back, f);
  EXPECT_EQ(back.storage, 'u');
  EXPECT_EQ(back.nel, 2);
  EXPECT_EQ(get_hashm(1, 1, back), 4.0);
  EXPECT_EQ(get_hashm(1, 2, back), 1.0);

  // In place: the matrix converted into itself.
  sparse_hashm self = u;
  HASHM_UPPER_FULL(self, self);
  EXPECT_EQ(self.storage, 'f');
  EXPECT_EQ(get_hashm(2, 1, self), 1.0);
  HASHM_FULL_UPPER(self, self);
  EXPECT_EQ(self.storage, 'u');
  EXPECT_EQ(self.nel, 2);
  EXPECT_EQ(get_hashm(1, 2, self), 1.0);

  EXPECT_NE(
      testing::expect_stop([&] { HASHM_UPPER_FULL(back, f); }).find("HASHM_UPPER_FULL: original matrix not upper"),
      std::string::npos);
  EXPECT_NE(testing::expect_stop([&] {
              HASHM_FULL_UPPER(f, u);
            }).find("HASHM_FULL_UPPER: original matrix not full storage"),
            std::string::npos);
}

TEST_F(SparseTest, PrimeSearchProbeSequence) {
  // The two key values of slot k lie next to each other at x[2 * (k - 1)] and the entry after it;
  // a pair of zeros is an empty slot.
  std::vector<double> x(2 * 1000, 0.0);
  const double key[2] = {1.0, 1.0};
  int32_t count = 0;
  // (5813 + 1039) mod 1000 + 1 = 853.
  EXPECT_EQ(hash_search_prime(key, 2, x, 2, 1000, 0, count), 0);
  EXPECT_EQ(hash_search_prime(key, 2, x, 2, 1000, 1, count), 853);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(hash_search_prime(key, 2, x, 2, 1000, 0, count), 853);
  // Another key placed at 853 pushes (1,1) on to 870, then 887.
  std::vector<double> y(2 * 1000, 0.0);
  // Slot 853 starts at index 2 * 852. With 853 and 870 taken, steps of 17 lead to 887.
  y[2 * 852] = 5.0;
  y[2 * 852 + 1] = 5.0;
  y[2 * 869] = 6.0;
  y[2 * 869 + 1] = 6.0;
  count = 0;
  // Mode 2 reports the slot without raising count, so the entry in mode 1 that follows still finds
  // 887 and counts it as new.
  EXPECT_EQ(hash_search_prime(key, 2, y, 2, 1000, 2, count), 887);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(hash_search_prime(key, 2, y, 2, 1000, 1, count), 887);
  EXPECT_EQ(count, 1);
}

TEST_F(SparseTest, PrimeSearchModeDrivesHashMatrix) {
  sparse_settings_state().hash_mode = 1;
  sparse_hashm h;
  // The loops below add 442 different elements to these 100 slots, so growth is exercised in this
  // search mode as well.
  init_hashm(h, 50, 100);
  EXPECT_EQ(h.size, 100);  // no power-of-two rounding
  std::map<std::pair<int, int>, double> ref;
  testing::capture_stdout([&] {
    for (int i = 1; i <= 50; ++i)
      for (int j = i; j <= 50; j += 3) {
        // The values are multiples of one half, which a double holds exactly, so the comparison
        // with the map needs no tolerance.
        hashm_add(i + 0.5 * j, i, j, h);
        ref[{i, j}] += i + 0.5 * j;
      }
  });
  EXPECT_EQ(h.nel, static_cast<int64_t>(ref.size()));
  for (const auto& [k, v] : ref) EXPECT_EQ(get_hashm(k.first, k.second, h), v);
}

}  // namespace
}  // namespace orvex::sparse
