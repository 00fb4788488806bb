// Pedigree routines that no method of the run calls: the metafounder forms of
// the tabular relationship and of the recursive inbreeding against a dense
// relationship matrix built here, the constant backward pass against its
// siblings, the sub-pedigree inbreeding reader against the plain reader, the
// linked-array growth and the module clock's reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "pedigree/colleau_products.h"
#include "pedigree/inbreeding_linked_list.h"
#include "pedigree/mf_inbreeding.h"
#include "pedigree/subpedigree.h"
#include "pedigree/tabular_relationship.h"
#include "runtime/units.h"

namespace orvex::pedigree {
namespace {

// Animals 1..6 with metafounders coded after them (7, 8); animal 2 out of one
// metafounder twice, animal 6 with an unknown sire.
constexpr int32_t kN = 6, kG = 2;
const std::vector<int32_t> kGroupsAfter = {7, 8, 7, 7, 1, 2, 8, 1, 3, 4, 0, 5};
const std::vector<double> kGamma = {0.6, 0.2, 0.2, 0.5};

// Dense A over the metafounders (first) and the animals, by the tabular rules
// row by row: A(i, j) = (A(s, j) + A(d, j)) / 2, A(i, i) = 1 + A(s, d) / 2.
struct DenseA {
  double a[kG + kN][kG + kN] = {};
  static int at(int32_t code) { return code > kN ? code - kN - 1 : kG + code - 1; }
  double get(int32_t x, int32_t y) const { return x < 1 || y < 1 ? 0.0 : a[at(x)][at(y)]; }
  DenseA() {
    for (int r = 0; r < kG; ++r)
      for (int c = 0; c < kG; ++c) a[r][c] = kGamma[static_cast<size_t>(c * kG + r)];
    for (int32_t i = 1; i <= kN; ++i) {
      const int32_t s = kGroupsAfter[2 * (i - 1)], d = kGroupsAfter[2 * (i - 1) + 1];
      for (int32_t j = 1; j <= kN + kG; ++j) {
        if (j >= i && j <= kN) continue;
        a[at(i)][at(j)] = a[at(j)][at(i)] = 0.5 * (get(s, j) + get(d, j));
      }
      a[at(i)][at(i)] = 1.0 + 0.5 * get(s, d);
    }
  }
};

TEST(PedigreeUncalledEntries, MetafounderRelationshipsAndInbreeding) {
  const DenseA A;
  // The recursive method with Gamma: F = A(i, i) - 1; F(0) = 0.
  std::vector<double> F(kN + 1, -7.0);
  int status = -1;
  subped_inbreeding_recursive_mf(kN, kGroupsAfter, F, status, kGamma, kG);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(F[0], 0.0);
  EXPECT_NEAR(F[2], 0.3, 1e-15);  // half of Gamma(1, 1)
  for (int32_t i = 1; i <= kN; ++i) EXPECT_NEAR(F[i], A.get(i, i) - 1.0, 1e-15) << i;

  // Without Gamma on a table of animals only: the plain recursive method.
  std::vector<int32_t> plain = kGroupsAfter;
  for (int32_t& p : plain)
    if (p > kN) p = 0;
  plain[2 * 4] = plain[2 * 4 + 1] = 3;  // 5 out of 3 and 3: inbred even without metafounders
  std::vector<double> Fm(kN + 1, -7.0), Ft(kN + 1, -7.0);
  int st_m = -1, st_t = -1;
  subped_inbreeding_recursive_mf(kN, plain, Fm, st_m);
  subped_inbreeding_recursive_tabular(kN, plain, Ft, st_t);
  EXPECT_EQ(st_m, 0);
  EXPECT_EQ(st_t, 0);
  EXPECT_EQ(Fm[5], 0.5 * tabular_relationship(3, 3, plain));
  for (int32_t i = 0; i <= kN; ++i) EXPECT_NEAR(Fm[i], Ft[i], 1e-15) << i;

  // Tables the rules could leave are refused with F untouched: a loop, a
  // parent after its progeny, a metafounder code beyond Gamma or without
  // Gamma, F or the table too short.
  struct Bad {
    std::vector<int32_t> ped;
    bool with_gamma;
    size_t f_size;
  } bad[] = {
      {{2, 0, 1, 0}, false, 3}, {{0, 0, 3, 1, 0, 0}, false, 4}, {{7, 9, 1, 1}, true, 3},
      {{7, 8, 1, 1}, false, 3}, {{0, 0, 1, 1}, false, 2},       {{0, 0, 1}, false, 3},
  };
  for (const Bad& b : bad) {
    const int32_t n = static_cast<int32_t>(b.f_size > 3 ? 3 : 2);
    std::vector<double> Fb(b.f_size, -7.0);
    int st = -1;
    if (b.with_gamma) {
      subped_inbreeding_recursive_mf(n, b.ped, Fb, st, kGamma, kG);
    } else {
      subped_inbreeding_recursive_mf(n, b.ped, Fb, st);
    }
    EXPECT_EQ(st, 1) << b.ped[0] << " " << b.f_size;
    EXPECT_EQ(Fb, std::vector<double>(b.f_size, -7.0));
  }
  // A table longer than n: codes above n are metafounders all the same.
  std::vector<int32_t> longer = kGroupsAfter;
  longer.insert(longer.end(), {1, 2, 3, 4});
  std::vector<double> Fl(kN + 1, -7.0);
  subped_inbreeding_recursive_mf(kN, longer, Fl, status, kGamma, kG);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Fl, F);

  // The relationship of a metafounders-first table (metafounders 1..2,
  // animal k as k + 2) against the same dense matrix, every pair.
  auto first_code = [](int32_t code) { return code <= 0 ? 0 : code > kN ? code - kN : code + kG; };
  std::vector<int32_t> mf_first(2 * (kN + kG), 0);
  for (int32_t i = 1; i <= kN; ++i)
    for (int c = 0; c < 2; ++c) mf_first[2 * (i + kG - 1) + c] = first_code(kGroupsAfter[2 * (i - 1) + c]);
  for (int32_t x = 1; x <= kN + kG; ++x)
    for (int32_t y = 1; y <= kN + kG; ++y)
      EXPECT_NEAR(tabular_relationship_mf(first_code(x), first_code(y), mf_first, kG, kGamma), A.get(x, y), 1e-15)
          << x << "," << y;
  EXPECT_EQ(tabular_relationship_mf(0, 3, mf_first, kG, kGamma), 0.0);
}

// The pass of a constant over a range: hand-worked on a trio, and against the
// pass without a constant started from v + c over the range, and against the
// tested form whose limit lets every parent receive (dyadic values: exact).
TEST(PedigreeUncalledEntries, ConstantBackwardPassWithEveryParent) {
  const std::vector<int32_t> trio = {0, 0, 0, 0, 1, 2};
  std::vector<double> v = {0.0, 0.0, 1.0};
  EXPECT_EQ(backward_pass_range_const_mf(trio, 1, 3, 1.0, v), kColleauOk);
  EXPECT_EQ(v, (std::vector<double>{2.0, 2.0, 2.0}));

  // Eight codes, parents always earlier; 4 out of one parent twice.
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 2, 1, 1, 3, 4, 2, 3, 5, 6, 0, 7};
  const std::vector<double> start = {0.25, -1.0, 0.5, 2.0, 0.0, 1.5, -0.75, 3.0};
  for (const auto& [lo, hi] : {std::pair{1, 8}, std::pair{3, 6}, std::pair{5, 5}, std::pair{4, 3}}) {
    std::vector<double> a = start, b = start, c = start;
    EXPECT_EQ(backward_pass_range_const_mf(ped, lo, hi, 0.5, a), kColleauOk);
    for (int32_t i = lo; i <= hi; ++i) b[i - 1] += 0.5;
    EXPECT_EQ(backward_pass_range_mf(ped, lo, hi, b), kColleauOk);
    EXPECT_EQ(backward_pass_range_const(8, ped, lo, hi, 0.5, c), kColleauOk);
    EXPECT_EQ(a, b) << lo << ".." << hi;
    EXPECT_EQ(a, c) << lo << ".." << hi;
  }
  // A parent beyond v: refused before anything is written.
  std::vector<double> short_v(start.begin(), start.begin() + 6), before = short_v;
  std::vector<int32_t> bad = ped;
  bad[2 * 5] = 9;
  EXPECT_EQ(backward_pass_range_const_mf(std::span<const int32_t>(bad).first(12), 1, 6, 0.5, short_v),
            kColleauBadParent);
  EXPECT_EQ(short_v, before);
  EXPECT_EQ(backward_pass_range_const_mf(ped, 1, 9, 0.5, short_v), kColleauBadSize);
  EXPECT_EQ(short_v, before);
}

TEST(PedigreeUncalledEntries, SubpedigreeInbreedingFileThroughItsMap) {
  // 5 <- (3, 4), 3 <- (1, 2); the sub-pedigree of animal 3 holds 1, 2, 3.
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 2, 0, 0, 3, 4};
  const std::vector<int32_t> list = {3};
  SUBPEDIGREE subp;
  ASSERT_EQ(subpedigree_extract(list, ped, subp), kSubpedOk);
  ASSERT_EQ(subp.nsub, 3);
  const orvex::test::TempDir dir("orvex_subped_file_");
  const std::string file = dir.file("inb.txt");
  orvex::test::write_file(file, "3 0.25\n1 0.125\n4 0.5\n9 0.75\n");
  runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(file);
  const int unit = runtime::first_free_unit();
  ASSERT_EQ(runtime::open_unit(unit, o), 0);
  std::vector<double> want(subp.rf.size(), 0.0);
  int want_status = -1, status = -1;
  read_inbreeding_vector(unit, want, want_status, subp.iperm);
  read_subpedigree_inbreeding_file(unit, subp, status);
  EXPECT_EQ(want_status, 3);  // identifier 9 lies beyond the map
  EXPECT_EQ(status, want_status);
  EXPECT_EQ(subp.rf, want);
  EXPECT_EQ(subp.rf[static_cast<size_t>(subp.iperm[2])], 0.25);
  EXPECT_EQ(subp.rf[static_cast<size_t>(subp.iperm[0])], 0.125);
  EXPECT_EQ(subp.rf[0], 0.5);  // animal 4 is outside the sub-pedigree
  // Without a map the identifiers index rf directly (4 is beyond it: status 1).
  subp.iperm.clear();
  std::fill(subp.rf.begin(), subp.rf.end(), 0.0);
  std::vector<double> plain(subp.rf.size(), 0.0);
  read_inbreeding_vector(unit, plain, want_status);
  read_subpedigree_inbreeding_file(unit, subp, status);
  runtime::close_unit(unit);
  EXPECT_EQ(want_status, 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(subp.rf, plain);
  EXPECT_EQ(subp.rf, (std::vector<double>{0.0, 0.125, 0.0, 0.25}));
}

TEST(PedigreeUncalledEntries, LinkedArrayGrowthAndClockReset) {
  struct Case {
    std::vector<int32_t> first, second;
    int64_t size;
    int status;
    int64_t new_size;
    std::vector<int32_t> first_after;
  } cases[] = {
      {{1, 2, 3}, {4, 5, 6}, 3, 0, 6, {1, 2, 3, 0, 0, 0}},
      {{1, 2, 3, 4}, {5, 6, 7, 8}, 2, 0, 4, {1, 2, 0, 0}},  // entries past the old size are cleared
      {{}, {1}, 1, -1, 1, {}},
      {{1, 2}, {1}, 2, -2, 2, {1, 2}},
      {{1}, {2}, 1500000000, 2, 1500000000, {1}},
      {{1}, {2}, -3, 1, -3, {1}},  // a negative size: refused, nothing changed
  };
  for (const Case& c : cases) {
    std::vector<int32_t> first = c.first, second = c.second;
    int64_t size = c.size;
    int status = 99;
    grow_linked_arrays(first, second, size, status);
    EXPECT_EQ(status, c.status) << c.size;
    EXPECT_EQ(size, c.new_size) << c.size;
    EXPECT_EQ(first, c.first_after) << c.size;
    if (c.status == 0) {
      EXPECT_EQ(second.size(), first.size());
      EXPECT_TRUE(std::equal(c.second.begin(), c.second.begin() + c.size, second.begin()));
    }
  }

  // The reset forgets the start, as at program start.
  subped_clock_start("start");
  const SubpedClockState fresh{};
  EXPECT_NE(std::memcmp(&subped_clock_state(), &fresh, sizeof fresh), 0);
  reset_subped_clock_state();
  EXPECT_EQ(std::memcmp(&subped_clock_state(), &fresh, sizeof fresh), 0);
}

}  // namespace
}  // namespace orvex::pedigree
