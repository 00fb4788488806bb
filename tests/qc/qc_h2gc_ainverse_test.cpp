// The coefficient matrix of the gene-content equations against a dense
// inverse of the tabular relationship matrix (computed with numpy and
// committed), the list of animals with records, and the group variant.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pedigree/subpedigree.h"
#include "qc/qc_h2gc_ainverse.h"
#include "qc_h2gc_test_util.h"
#include "sparse/hash_matrix.h"

namespace orvex::qc {
namespace {

using testing::H2gcCase;
using testing::load_h2gc_case;

// The list takes the codes in genotype order and keeps one entry per record, so a code that occurs
// twice stays twice.
TEST(QcH2gcAnimalList, KeepsOnlyAnimalsInThePedigreeAndNotRemoved) {
  struct Case {
    std::vector<int32_t> codes, removed;
    int32_t nped;
    std::vector<int32_t> expected;
  };
  // In the first row 0, -3 and 31 fall outside 1..30 and 7 is marked removed with -1, which leaves
  // 5. The last row holds the int32 extremes; the minimum is written as a difference because its
  // magnitude does not fit an int literal.
  const Case cases[] = {
      {{5, 0, -3, 31, 7}, {0, 0, 0, 0, -1}, 30, {5}},
      {{1, 2, 3}, {}, 3, {1, 2, 3}},      // no removal marks at all
      {{3, 3, 4}, {0, 0, 0}, 3, {3, 3}},  // a repeated code keeps both records; 4 is outside
      {{2147483647, -2147483647 - 1}, {0, 0}, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qc_h2gc_animal_list(c.codes, c.removed, c.nped), c.expected);
  }
}

// Equation 1 is the mean and sub-pedigree animal k has equation k + 1. The fixture inverts iperm
// so that the tests can look up each equation's reference value by pedigree code.
class QcH2gcAinverse : public ::testing::Test {
 protected:
  void SetUp() override {
    data = load_h2gc_case();
    // Two parents for each of 30 animals; the literal 30 below relies on this size.
    ASSERT_EQ(data.ped.size(), 60u);
    list = qc_h2gc_animal_list(data.codes, data.animal_removed, 30);
    int status = -1;
    qc_h2gc_subpedigree_inbreeding(list, data.ped, subp, status);
    ASSERT_EQ(status, 0);
    // Pedigree code of every equation (0: the mean).
    code_of.assign(static_cast<size_t>(subp.nsub) + 2, -1);
    // Slot 0 stays unused because equations count from 1, and -1 marks an equation that no animal
    // claimed.
    code_of[1] = 0;
    for (int32_t c = 1; c <= 30; ++c)
      if (subp.iperm[static_cast<size_t>(c - 1)] >= 1) code_of[static_cast<size_t>(subp.iperm[c - 1]) + 1] = c;
  }
  void TearDown() override { pedigree::subpedigree_reset(subp); }

  // The sub-pedigree may order two animals differently from their codes, so the pair is looked up
  // both ways round. A pair absent from the reference is a structural zero.
  double expected(int32_t i, int32_t j) const {
    const int32_t a = code_of[static_cast<size_t>(i)];
    const int32_t b = code_of[static_cast<size_t>(j)];
    auto it = data.cmatrix.find({a, b});
    if (it == data.cmatrix.end()) it = data.cmatrix.find({b, a});
    return it == data.cmatrix.end() ? 0.0 : it->second;
  }

  H2gcCase data;
  std::vector<int32_t> list;
  pedigree::SUBPEDIGREE subp;
  std::vector<int32_t> code_of;
};

TEST_F(QcH2gcAinverse, MatchesDenseInverseOfTabularRelationships) {
  EXPECT_EQ(subp.nsub, data.passes[0].q);
  const int32_t n = subp.nsub + 1;
  sparse::sparse_hashm h;
  sparse::init_hashm(h, n);
  const int64_t records = qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, 0.5, h);
  EXPECT_EQ(records, data.passes[0].records);
  for (int32_t i = 1; i <= n; ++i) {
    ASSERT_GE(code_of[static_cast<size_t>(i)], 0) << "equation " << i << " has no animal";
    for (int32_t j = i; j <= n; ++j) {
      EXPECT_NEAR(sparse::get_hashm(i, j, h), expected(i, j), 1e-11)
          << "codes " << code_of[static_cast<size_t>(i)] << ", " << code_of[static_cast<size_t>(j)];
    }
  }
  // The removed animal 29 is no ancestor of a record: it has no equation.
  EXPECT_EQ(subp.iperm[28], 0);
  // The removed animal 14 is an ancestor: it has an equation but no record.
  const int32_t k14 = subp.iperm[13];
  // With k14 at 0 the next line would read element (1, 1), the record count, instead of an
  // incidence.
  ASSERT_GE(k14, 1);
  EXPECT_EQ(sparse::get_hashm(1, k14 + 1, h), 0.0);
}

// A ratio of 0 cancels the relationship part, leaving the total count at (1, 1) and each animal's
// own record count both beside the mean and on its diagonal.
TEST_F(QcH2gcAinverse, ZeroRatioHoldsOnlyMeanAndIncidences) {
  const int32_t n = subp.nsub + 1;
  sparse::sparse_hashm h;
  sparse::init_hashm(h, n);
  const int64_t records = qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, 0.0, h);
  EXPECT_EQ(sparse::get_hashm(1, 1, h), static_cast<double>(records));
  for (int32_t i = 2; i <= n; ++i) {
    const double incidence = sparse::get_hashm(1, i, h);
    EXPECT_EQ(sparse::get_hashm(i, i, h), incidence);
    for (int32_t j = i + 1; j <= n; ++j) EXPECT_EQ(sparse::get_hashm(i, j, h), 0.0);
  }
}

TEST_F(QcH2gcAinverse, GroupVariantWithGroupsUnknownEqualsTheInverseBlock) {
  const int32_t n = subp.nsub + 1;
  sparse::sparse_hashm with_records;
  sparse::init_hashm(with_records, n);
  qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, 0.5, with_records);
  sparse::sparse_hashm only_inverse;
  sparse::init_hashm(only_inverse, n);
  // The offset of 1 leaves equation 1 free for the mean, so both matrices number the animals
  // alike.
  qc_ainverse_groups_to_hashm(subp.rped, subp.rf, 0.5, 1, true, only_inverse);
  for (int32_t i = 2; i <= n; ++i) {
    const double incidence = sparse::get_hashm(1, i, with_records);
    // Records add to an animal's diagonal as well as to the mean's row, so the incidence is
    // subtracted before comparing. Off-diagonals between animals carry no record term.
    EXPECT_NEAR(sparse::get_hashm(i, i, only_inverse), sparse::get_hashm(i, i, with_records) - incidence, 1e-12);
    for (int32_t j = i + 1; j <= n; ++j)
      EXPECT_NEAR(sparse::get_hashm(i, j, only_inverse), sparse::get_hashm(i, j, with_records), 1e-12);
  }
  EXPECT_EQ(sparse::get_hashm(1, 1, only_inverse), 0.0);
}

TEST(QcH2gcGroups, GroupParentGetsItsOwnEquation) {
  // Animal 1 a founder, animal 2 from sire 1 and group 3 (F of the group 0.2).
  const std::vector<int32_t> ped = {0, 0, 1, 3};
  // Indexed by code, with entry 0 for an unknown parent, hence four values for codes up to 3.
  const std::vector<double> f = {0.0, 0.0, 0.0, 0.2};
  sparse::sparse_hashm h;
  sparse::init_hashm(h, 3);
  const double lambda = 2.0;
  qc_ainverse_groups_to_hashm(ped, f, lambda, 0, false, h);
  // The known sire with F = 0 gives 1 and the group gives 2 (1 - 0.2) = 1.6, so delta = 4 / 2.6,
  // about 1.538.
  const double delta = 4.0 / (1.0 + 2.0 * (1.0 - 0.2));
  // The founder's own term is lambda, and its progeny adds a quarter of lambda * delta: 2 + 0.769
  // = 2.769.
  EXPECT_NEAR(sparse::get_hashm(1, 1, h), lambda + lambda * delta / 4, 1e-14);
  EXPECT_NEAR(sparse::get_hashm(2, 2, h), lambda * delta, 1e-14);
  EXPECT_NEAR(sparse::get_hashm(1, 2, h), -lambda * delta / 2, 1e-14);
  EXPECT_NEAR(sparse::get_hashm(2, 3, h), -lambda * delta / 2, 1e-14);
  EXPECT_NEAR(sparse::get_hashm(1, 3, h), lambda * delta / 4, 1e-14);
  EXPECT_NEAR(sparse::get_hashm(3, 3, h), lambda * delta / 4, 1e-14);

  // With groups unknown the group parent adds nothing and delta = 4/3.
  sparse::sparse_hashm u;
  sparse::init_hashm(u, 3);
  qc_ainverse_groups_to_hashm(ped, f, lambda, 0, true, u);
  // The denominator becomes 1 + 2 = 3, as the group's F of 0.2 is ignored, giving 2 * 4 / 3 =
  // 2.667.
  EXPECT_NEAR(sparse::get_hashm(2, 2, u), lambda * 4.0 / 3.0, 1e-14);
  EXPECT_EQ(sparse::get_hashm(3, 3, u), 0.0);
}

}  // namespace
}  // namespace orvex::qc
