// The generation-walk family numbering and the keep-groups and two-vector
// forms of applying new codes, against hand-worked tables and the matrix form.
#include <gtest/gtest.h>

#include <vector>

#include "pedigree/generation_order.h"
#include "pedigree/renumber.h"

namespace orvex::pedigree {
namespace {

std::vector<int32_t> generations(int32_t n, const std::vector<int32_t>& ped) {
  std::vector<int32_t> first(static_cast<size_t>(n) + 1), progeny(2 * static_cast<size_t>(n)), generation(n);
  int32_t loop = -1;
  count_progeny(n, ped, first, progeny);
  order_by_generation(n, ped, first, progeny, generation, loop);
  return generation;
}

TEST(RenumberSiblings, FamilyNumberingFromTheLastGenerationDown) {
  // 1, 2, 6 founders; 5 = unknown x 6; 3 = 5 x unknown; 4 = 3 x 2.
  // Generation 3 first: animal 4 after its ancestors, sire line first
  // (6, 5, 3, then dam 2, then 4); later generations are numbered; 1 last.
  const std::vector<int32_t> ped{0, 0, 0, 0, 5, 0, 3, 2, 0, 6, 0, 0};
  const std::vector<int32_t> generation = generations(6, ped);
  ASSERT_EQ(generation, (std::vector<int32_t>{0, 0, 2, 3, 1, 0}));
  std::vector<int32_t> newid(6, -1);
  int32_t count = -1;
  renumber_within_family_by_generation(6, ped, generation, newid, count);
  EXPECT_EQ(newid, (std::vector<int32_t>{6, 4, 3, 5, 2, 1}));
  EXPECT_EQ(count, 6);
  // Animals of no generation (a loop: 3 = 4 x 1, 4 = 3 x 2) get no code.
  const std::vector<int32_t> loop{0, 0, 0, 0, 4, 1, 3, 2};
  const std::vector<int32_t> g2{0, 0, -1, -1};
  std::vector<int32_t> ids(4, -1);
  renumber_within_family_by_generation(4, loop, g2, ids, count);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 0, 0}));
  EXPECT_EQ(count, 2);
}

TEST(RenumberSiblings, KeepGroupsAndTwoVectorsAgreeWithTheTable) {
  // 5 is a group code (above n = 4); new codes reverse the two founders.
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 5, 3, 2};
  const std::vector<int32_t> newid{2, 1, 3, 4};
  std::vector<int32_t> table(8, -1), groups(10, -1), sires(4, -1), dams(4, -1);
  apply_renumbering(4, newid, ped, table);
  apply_renumbering_keep_groups(4, newid, ped, groups, 1);
  apply_renumbering_to_vectors(4, newid, ped, sires, dams);
  EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 0, 0, 2, 0, 3, 1}));
  EXPECT_EQ(groups, (std::vector<int32_t>{0, 0, 0, 0, 2, 5, 3, 1, 0, 0}));
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(sires[k], table[2 * k]) << k;
    EXPECT_EQ(dams[k], table[2 * k + 1]) << k;
  }
}

// Animals left without a code (in a loop) have no column: every form fills
// the columns of the numbered animals and writes nothing else, and a parent
// without a code reads as unknown.
TEST(RenumberSiblings, AnimalsWithoutCodeAreLeftOut) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 4, 1, 3, 2, 1, 3};
  const std::vector<int32_t> newid{1, 2, 0, 0, 3};
  std::vector<int32_t> table(10 + 2, -7), groups(12 + 2, -7), mf(14 + 2, -7), sires(5 + 1, -7), dams(5 + 1, -7);
  apply_renumbering(5, newid, ped, table);
  apply_renumbering_keep_groups(5, newid, ped, groups, 1);
  apply_renumbering_mf(5, newid, ped, mf, 2);
  apply_renumbering_to_vectors(5, newid, ped, sires, dams);
  EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -7, -7}));
  EXPECT_EQ(groups, (std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -7, -7}));
  EXPECT_EQ(mf, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, -7, -7}));
  EXPECT_EQ(sires, (std::vector<int32_t>{0, 0, 1, 0, 0, -7}));
  EXPECT_EQ(dams, (std::vector<int32_t>{0, 0, 0, 0, 0, -7}));
}

}  // namespace
}  // namespace orvex::pedigree
