// Snapshots of the model description and its packed forms.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "model/model_parameters.h"
#include "runtime/text.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;

// A model of nt traits and ne effects with recognisable values.
void make_model(int32_t nt, int32_t ne) {
  model_parameters& m = model_state();
  // A fresh object drops the values and arrays of an earlier call. The counts must be set before
  // allocate_model, which is given nothing but this record to take its sizes from.
  m = model_parameters{};
  m.ntrait = nt;
  m.neff = ne;
  m.missing_value = -9;
  allocate_model(m);
  for (int32_t t = 1; t <= nt; ++t) {
    m.obs_pos(t) = 10 + t;
    m.weight_pos(t) = 7;
    for (int32_t e = 1; e <= ne; ++e) {
      m.eff_pos(e, t) = 10 * e + t;  // effect e, trait t
      m.nested_pos(e, t) = 100 * e + t;
    }
    for (int32_t u = 1; u <= nt; ++u) {
      // Row and column give different values, R(1, 2) = 1.2 against R(2, 1) = 2.1, so a transposed
      // packing shows; aux_matrix holds the same numbers negated, which tells the two matrices
      // apart.
      m.R(t, u) = t + 0.1 * u;
      m.aux_matrix(t, u) = -(t + 0.1 * u);
    }
  }
  for (int32_t e = 1; e <= ne; ++e) {
    m.nlev(e) = 50 + e;
    m.effect_type(e) = e % 2;
    m.random_count(e) = e == 1 ? 1 : 0;
  }
}

class Snapshot : public ::testing::Test {
 protected:
  // The model is process-wide, so the arrays of one test would otherwise reach the next.
  void TearDown() override { reset_model_state(); }
};

TEST_F(Snapshot, Lengths) {
  // Integers are 4 leading values, 2 * nt for observations and weights, 2 * nt * ne for eff_pos
  // and nested_pos and 3 * ne per-effect values: 4 + 4 + 12 + 9 = 29 for 2 traits and 3 effects.
  // Reals are two nt by nt matrices, here 8.
  struct Case {
    int32_t nt, ne, ints, reals;
  } cases[] = {{2, 3, 29, 8}, {1, 1, 11, 2}};
  for (const Case& c : cases) {
    make_model(c.nt, c.ne);
    int32_t il = 0, rl = 0;
    model_state_pack(&il, &rl);
    EXPECT_EQ(il, c.ints);
    EXPECT_EQ(rl, c.reals);
  }
  reset_model_state();
  int32_t il = 0, rl = 0;
  // For an empty model the length is still reported as 4, yet nothing is written: the -1 marks
  // must survive.
  std::vector<int32_t> ints(8, -1);
  std::vector<double> reals(8, -1.0);
  model_state_pack(&il, &rl, ints, reals);
  EXPECT_EQ(il, 4);
  EXPECT_EQ(rl, 0);
  EXPECT_EQ(ints, std::vector<int32_t>(8, -1));
  EXPECT_EQ(reals, std::vector<double>(8, -1.0));
}

TEST_F(Snapshot, PackedVectors) {
  make_model(2, 3);
  // Two integers and one real more than the packed lengths 29 and 8, so a write past the end
  // changes a mark.
  std::vector<int32_t> ints(31, -1);
  std::vector<double> reals(9, -1.0);
  model_state_pack(nullptr, nullptr, ints, reals);
  const std::vector<int32_t> expected = {2,   3,   -9,  0,              // counts, missing value, switch
                                         11,  12,                       // observations
                                         7,   0,                        // one weight for all traits
                                         11,  21,  31,  12,  22,  32,   // eff_pos, effect index fastest
                                         101, 201, 301, 102, 202, 302,  // nested_pos
                                         51,  52,  53,                  // nlev
                                         1,   0,   1,                   // effect_type
                                         1,   0,   0,                   // random_count
                                         -1,  -1};                      // past the packed length
  EXPECT_EQ(ints, expected);
  EXPECT_EQ(reals, (std::vector<double>{1.1, 2.1, 1.2, 2.2, -1.1, -2.1, -1.2, -2.2, -1.0}));
}

TEST_F(Snapshot, WeightSlot) {
  make_model(3, 1);
  model_parameters& m = model_state();
  m.weight_pos(1) = 4;
  m.weight_pos(2) = 4;
  m.weight_pos(3) = 4;
  std::vector<int32_t> ints(4 + 6 + 3 + 6);
  // Picks the switch at index 3 and the three weights, which start at index 7, after 4 leading
  // values and 3 observation positions.
  auto slot = [&] {
    model_state_pack(nullptr, nullptr, ints);
    return std::vector<int32_t>{ints[3], ints[7], ints[8], ints[9]};
  };
  EXPECT_EQ(slot(), (std::vector<int32_t>{0, 4, 0, 0}));
  // Weights that differ are packed per trait even with the switch off.
  m.weight_pos(2) = 5;
  EXPECT_EQ(slot(), (std::vector<int32_t>{1, 4, 5, 4}));
  // The switch on: the per-trait values.
  m.aux_count = 3;
  m.aux_values.allocate(3);
  m.aux_values(1) = 8;
  m.aux_values(2) = 9;
  m.aux_values(3) = 10;
  EXPECT_EQ(slot(), (std::vector<int32_t>{1, 8, 9, 10}));
}

TEST_F(Snapshot, CopyIsIndependentAndClearReleases) {
  make_model(2, 3);
  model_snapshot s;
  model_state_copy(s);
  EXPECT_EQ(static_cast<const model_parameters&>(s), model_state());
  EXPECT_FALSE(s.aux_values.allocated());
  EXPECT_TRUE(s.G.allocated());
  EXPECT_EQ(s.G.extent(1), 70);

  make_model(1, 1);  // a later model
  EXPECT_EQ(s.ntrait, 2);
  // The value 10 * 3 + 2 = 32 belongs to the first model; arrays shared with the state would have
  // changed with the second.
  EXPECT_EQ(s.eff_pos(3, 2), 32);
  EXPECT_EQ(s.nlev.size(), 3);

  model_state_copy(s);  // into a record holding arrays of other sizes
  EXPECT_EQ(s.nlev.size(), 1);
  EXPECT_EQ(s.eff_pos.size(), 1);

  model_state_clear(s);
  EXPECT_EQ(s.ntrait, 0);
  EXPECT_EQ(s.parfile, std::string(250, ' '));
  EXPECT_FALSE(s.eff_pos.allocated());
  EXPECT_FALSE(s.G.allocated());
  // Clearing a record that is already empty is allowed.
  model_state_clear(s);
  EXPECT_EQ(s.aux_count, 0);
}

}  // namespace
}  // namespace orvex::model
