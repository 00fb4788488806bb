// Equations premultiplied by H: every entry point against numpy's products
// (tests/data/singlestep/premultiplied/make_reference.py builds the same
// inputs from the same integer formulas), the conditioned H of the BLAS and
// the packed road against each other and against numpy's H - A on a
// 403-animal pedigree, the same bits on one and four threads, the lines
// written, and the refusals and stubs. Any symmetric matrix serves as the
// A22-inverse here: the algebra of H does not need the true inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "hmatrix_test_util.h"
#include "model/model_parameters.h"
#include "runtime/big_alloc.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "singlestep/dense_h_minus_a.h"
#include "singlestep/premultiplied_equations.h"
#include "singlestep/singlestep_states.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;
using sparse::densem;

// The inputs of make_reference.py.
Matrix<double> formula_relationship(int n) {
  const int nf = std::max(1, n / 10);
  std::vector<int> sire(static_cast<size_t>(n + 1)), dam(static_cast<size_t>(n + 1));
  for (int i = nf + 1; i <= n; ++i) {
    const int s = 1 + (i * 37 + 11) % (i - 1);
    const int d = 1 + (i * 53 + 7) % (i - 1);
    sire[static_cast<size_t>(i)] = s;
    dam[static_cast<size_t>(i)] = d == s ? 0 : d;
  }
  Matrix<double> A(n + 1, n + 1);  // row and column 0 stand for an unknown parent
  for (int i = 1; i <= n; ++i) {
    const int s = sire[static_cast<size_t>(i)], d = dam[static_cast<size_t>(i)];
    for (int j = 1; j < i; ++j) A(i, j) = A(j, i) = 0.5 * (A(j, s) + A(j, d));
    A(i, i) = 1.0 + 0.5 * A(s, d);
  }
  Matrix<double> out(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) out(i, j) = A(i + 1, j + 1);
  return out;
}

template <class F>
densem formula_densem(int n, F f) {
  densem d;
  d.n = n;
  d.a = Matrix<double>(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) d.a(i, j) = f(i, j);
  return d;
}

densem gma22(int ng) {
  return formula_densem(ng, [](int i, int j) { return (((i + 1) * (j + 1) * 7 + (i + j) * 3) % 19 - 9) / 64.0; });
}
densem a22i(int ng) {
  return formula_densem(ng, [](int i, int j) {
    return (((i + 1) * (j + 1) * 5 + (i + j) * 11) % 23 - 11) / 128.0 + (i == j ? 2.0 : 0.0);
  });
}
densem lhs(int neq) {
  return formula_densem(neq, [](int i, int j) {
    return (((i + 1) * (j + 1) * 13 + (i + j) * 5) % 29 - 14) / 32.0 + (i == j ? 8.0 : 0.0);
  });
}
std::vector<double> rhs(int neq) {
  std::vector<double> r(static_cast<size_t>(neq));
  for (int i = 0; i < neq; ++i) r[static_cast<size_t>(i)] = ((i * 7) % 13 - 6) / 8.0;
  return r;
}
sparse::dense_symm packed(const densem& d) {
  sparse::dense_symm s;
  s.n = d.n;
  for (int i = 0; i < d.n; ++i)
    for (int j = i; j < d.n; ++j) s.a.push_back(d.a(i, j));
  return s;
}

// n animals, every step-th one genotyped, in the order step (1 + (k mult) mod ng).
struct Animals {
  densem A;
  std::vector<int32_t> gen, others;
};

Animals set_animals(int n, int step, int mult) {
  Animals a;
  a.A.n = n;
  a.A.a = formula_relationship(n);
  const int ng = n / step;
  for (int k = 0; k < ng; ++k) a.gen.push_back(step * (1 + (k * mult) % ng));
  for (int i = 1; i <= n; ++i)
    if (i % step != 0) a.others.push_back(i);
  genomic::GenotypeStore& store = genomic::genomic_genotype_store();
  store.n_genotyped = ng;
  store.n_non_genotyped = n - ng;
  store.GenId = a.gen;
  store.NonGenId = a.others;
  genomic::genomic_pedigree().ped = Matrix<int32_t>(n, 4);
  genomic::dense_a22i_state().dense_A22i = a22i(ng).a;
  return a;
}

void set_model(int32_t ntrait, const std::vector<int32_t>& nlev, const std::vector<int32_t>& random_count,
               int32_t animal_effect) {
  model::model_parameters& m = model::model_state();
  m.ntrait = ntrait;
  m.neff = static_cast<int32_t>(nlev.size());
  model::allocate_model(m);
  for (size_t e = 0; e < nlev.size(); ++e) {
    m.nlev(static_cast<int64_t>(e + 1)) = nlev[e];
    m.random_count(static_cast<int64_t>(e + 1)) = random_count[e];
  }
  genomic_unsym_state().animal_effect = animal_effect;
}

class PremultipliedEquations : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    model::reset_model_state();
    genomic::reset_genomic_states();
    reset_singlestep_states();
    runtime::reset_memory_limit_state();
  }
};

enum class Road { raised, conditioned, packed, no_genotypes };

// Runs one entry point quietly; returns what it wrote.
std::string run(Road road, densem& L, std::vector<double>& R, densem& A, int32_t threads = 4,
                PremultiplyRoom* room = nullptr) {
  const int ng = genomic::genomic_genotype_store().n_genotyped;
  return test::capture_stdout([&] {
    switch (road) {
      case Road::raised:
        modMMEGmA22_densem(L, R, A, gma22(ng), room);
        break;
      case Road::conditioned:
        modMME_C_GmA22_densem(L, R, A, gma22(ng), a22i(ng), room);
        break;
      case Road::packed:
        modMME_C_GmA22_dense_symm(L, R, A, packed(gma22(ng)), threads, room);
        break;
      case Road::no_genotypes:
        modMME_C_GmA22_no_genotypes(L, R, A, room);
        break;
    }
  });
}

struct NumpyCase {
  Road road;
  const char* reference;
};
constexpr NumpyCase kNumpyCases[] = {{Road::raised, "raised"},
                                     {Road::conditioned, "conditioned"},
                                     {Road::packed, "conditioned"},
                                     {Road::no_genotypes, "a"}};

// One trait, the animal and maternal effects a group of two after a fixed
// effect of 3 levels: both blocks premultiplied by the same H, the fixed
// rows untouched; two traits: the block premultiplied by H (x) I_2. Also
// with three LHS columns per pass, so that several passes run.
TEST_F(PremultipliedEquations, EveryEntryPointMatchesNumpy) {
  const auto ref = hmx::read_hmatrix_reference("premultiplied/reference.txt");
  struct Model {
    const char* prefix;
    int32_t ntrait;
    std::vector<int32_t> nlev, random_count;
  };
  const Model models[] = {{"one_trait_", 1, {3, 8, 8}, {0, 2, 0}}, {"two_traits_", 2, {3, 8}, {0, 1}}};
  for (const int64_t pass_columns : {0, 3})
    for (const Model& m : models)
      for (const NumpyCase& c : kNumpyCases) {
        const std::string name = std::string(m.prefix) + c.reference;
        Animals animals = set_animals(8, 2, 3);
        set_model(m.ntrait, m.nlev, m.random_count, 2);
        genomic_unsym_state().pass_columns = pass_columns;
        int neq = 0;
        for (int32_t l : m.nlev) neq += l * m.ntrait;
        densem L = lhs(neq);
        std::vector<double> R = rhs(neq);
        const densem A0 = animals.A;
        run(c.road, L, R, animals.A);
        hmx::expect_columns_near(L.a, ref.at(name + "_lhs"), 1e-14, name);
        hmx::expect_columns_near(runtime::MatrixRef<const double>(R.data(), neq, 1), ref.at(name + "_rhs"), 1e-14,
                                 name);
        if (c.road != Road::raised) {
          EXPECT_EQ(animals.A.a, A0.a) << name;
        }
      }
}

// The raised H is left in the caller's A: G at the genotyped animals, A
// elsewhere; a second call adds G - A22 again.
TEST_F(PremultipliedEquations, RaisedHReplacesTheCallersA) {
  Animals animals = set_animals(403, 5, 33);
  set_model(1, {403}, {1}, 1);
  const densem A0 = animals.A;
  densem L = lhs(403);
  std::vector<double> R = rhs(403);
  const densem D = gma22(80);
  std::vector<int> position(404, -1);
  for (size_t k = 0; k < animals.gen.size(); ++k)
    position[static_cast<size_t>(animals.gen[k])] = static_cast<int>(k);
  for (int round = 1; round <= 2; ++round) {
    run(Road::raised, L, R, animals.A);
    for (int j = 1; j <= 403; ++j)
      for (int i = 1; i <= 403; ++i) {
        const int pi = position[static_cast<size_t>(i)], pj = position[static_cast<size_t>(j)];
        double expected = A0.at(i, j);
        for (int r = 0; r < round && pi >= 0 && pj >= 0; ++r) expected += D.a(pi, pj);
        ASSERT_EQ(animals.A.at(i, j), expected) << i << " " << j << " round " << round;
      }
  }
}

// H of the BLAS road equals H of the packed road and numpy's H - A plus A;
// H = A without genotypes. H is read off as H times an identity LHS.
TEST_F(PremultipliedEquations, ConditionedHOfBothRoadsOn403Animals) {
  Animals animals = set_animals(403, 5, 33);
  set_model(1, {403}, {1}, 1);
  const densem identity = formula_densem(403, [](int i, int j) { return i == j ? 1.0 : 0.0; });
  std::vector<densem> H(3, identity);
  std::vector<double> R(403);
  run(Road::conditioned, H[0], R, animals.A);
  run(Road::packed, H[1], R, animals.A, 3);
  run(Road::no_genotypes, H[2], R, animals.A);
  EXPECT_EQ(H[2].a, animals.A.a);
  for (int j = 0; j < 403; ++j)
    for (int i = 0; i < 403; ++i) ASSERT_NEAR(H[0].a(i, j), H[1].a(i, j), 1e-12) << i << " " << j;
  // The off-diagonal blocks are exact transposes of each other.
  for (int32_t g : animals.gen)
    for (int32_t u : animals.others) {
      ASSERT_EQ(H[0].at(u, g), H[0].at(g, u));
      ASSERT_EQ(H[1].at(u, g), H[1].at(g, u));
    }
  const auto ref = hmx::read_hmatrix_reference("premultiplied/reference.txt");
  Matrix<double> V(403, 4), delta_v(403, 4);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 403; ++i) V(i, c) = (((i + 1) * (c + 3) * 7) % 11 - 5) / 4.0;
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 403; ++i) {
      double s = 0.0;
      for (int k = 0; k < 403; ++k) s += (H[1].a(i, k) - animals.A.a(i, k)) * V(k, c);
      delta_v(i, c) = s;
    }
  hmx::expect_columns_near(delta_v, ref.at("large_delta_probes"), 1e-12, "(H - A) V");
  // The dense H - A of the single-step products, on the same module data,
  // gives the same products: H of the packed road is A plus that Delta.
  genomic::GenomicEntryState& e = genomic::genomic_entry_state();
  e.dense_A = animals.A;
  e.dense_GmA22 = gma22(80);
  for (int c = 0; c < 4; ++c) {
    std::vector<double> x(403), y(403, 0.0);
    for (int i = 0; i < 403; ++i) x[static_cast<size_t>(i)] = V(i, c);
    test::capture_stdout(
        [&] { H_TIMES_X_DENSE(runtime::VectorRef<double>(y), runtime::VectorRef<const double>(x), 1, {}, 1, 1); });
    for (int i = 0; i < 403; ++i)
      EXPECT_NEAR(y[static_cast<size_t>(i)], delta_v(i, c), 1e-12 * (1.0 + std::abs(delta_v(i, c))))
          << i << " " << c;
  }
}

// Without genotyped animals every road premultiplies by A itself.
TEST_F(PremultipliedEquations, WithoutGenotypedAnimalsHIsA) {
  for (const Road road : {Road::raised, Road::conditioned, Road::packed, Road::no_genotypes}) {
    Animals animals = set_animals(8, 2, 3);
    genomic::GenotypeStore& store = genomic::genomic_genotype_store();
    store.n_genotyped = 0;
    store.GenId.clear();
    store.NonGenId = {1, 2, 3, 4, 5, 6, 7, 8};
    genomic::dense_a22i_state().dense_A22i = Matrix<double>();
    set_model(1, {8}, {1}, 1);
    densem L = formula_densem(8, [](int i, int j) { return i == j ? 1.0 : 0.0; });
    std::vector<double> R(8, 0.0);
    run(road, L, R, animals.A);
    EXPECT_EQ(L.a, animals.A.a);
  }
}

// The packed road gives the same bits on one and on four threads.
TEST_F(PremultipliedEquations, PackedRoadSameBitsOnOneAndFourThreads) {
  Animals animals = set_animals(403, 5, 33);
  set_model(1, {3, 403}, {0, 1}, 2);
  densem L1 = lhs(406), L4 = lhs(406);
  std::vector<double> R1 = rhs(406), R4 = rhs(406);
  run(Road::packed, L1, R1, animals.A, 1);
  run(Road::packed, L4, R4, animals.A, 4);
  EXPECT_EQ(L1.a, L4.a);
  EXPECT_EQ(R1, R4);
  EXPECT_NE(L1.a, lhs(406).a);
}

// The packed road is given its team: the copy of A into H takes it too,
// not the default team in force.
TEST_F(PremultipliedEquations, PackedRoadCopiesAOnItsOwnTeam) {
  Animals animals = set_animals(403, 5, 33);
  set_model(1, {3, 403}, {0, 1}, 2);
  densem L = lhs(406);
  std::vector<double> R = rhs(406);
  runtime::set_run_threads(1);
  runtime::thread_state().record_teams = true;
  run(Road::packed, L, R, animals.A, 5);
  std::vector<int> copies;
  for (const runtime::TeamRecord& t : runtime::thread_state().teams)
    if (t.label == "copy_densem") copies.push_back(t.team);
  runtime::reset_thread_state();
  EXPECT_EQ(copies, std::vector<int>{5});
}

// The conditioned H from a dense G-A22 and its products with the equations
// split their rows over the caller's team: the same bits on teams of 1, 4 and
// 8, for one trait and two; also with five LHS columns a pass, so that on a
// team the rooms of the products are used again while other chunks are formed.
TEST_F(PremultipliedEquations, ConditionedRoadSameBitsOnAnyTeam) {
  Animals animals = set_animals(403, 5, 33);
  for (const int32_t traits : {1, 2}) {
    set_model(traits, {3, 403}, {0, 1}, 2);
    const int32_t neq = 406 * traits;
    std::vector<densem> L;
    std::vector<std::vector<double>> R;
    for (const int64_t pass_columns : {0, 5})
      for (const int team : {1, 4, 8}) {
        runtime::TeamScope scope;
        scope.set(team);
        genomic_unsym_state().pass_columns = pass_columns;
        L.push_back(lhs(neq));
        R.push_back(rhs(neq));
        run(Road::conditioned, L.back(), R.back(), animals.A);
      }
    for (size_t k = 1; k < L.size(); ++k) {
      EXPECT_EQ(L[k].a, L[0].a) << traits << " traits, case " << k;
      EXPECT_EQ(R[k], R[0]) << traits << " traits, case " << k;
    }
    EXPECT_NE(L[0].a, lhs(neq).a);
  }
}

// More LHS columns than one default pass takes (1,103 equations against
// passes of H's order): the default passes cover every column with the bits
// of passes of five columns, on one thread and on a team, for both
// conditioned roads.
TEST_F(PremultipliedEquations, DefaultPassesCoverEveryColumn) {
  Animals animals = set_animals(403, 5, 33);
  set_model(1, {700, 403}, {0, 1}, 2);
  const int32_t neq = 1103;
  for (const Road road : {Road::conditioned, Road::packed}) {
    std::vector<densem> L;
    std::vector<std::vector<double>> R;
    for (const auto& [pass_columns, team] : {std::pair<int64_t, int>{5, 1}, {0, 1}, {0, 4}}) {
      runtime::TeamScope scope;
      scope.set(team);
      genomic_unsym_state().pass_columns = pass_columns;
      L.push_back(lhs(neq));
      R.push_back(rhs(neq));
      run(road, L.back(), R.back(), animals.A, team);
    }
    for (size_t k = 1; k < L.size(); ++k) {
      EXPECT_EQ(L[k].a, L[0].a) << static_cast<int>(road) << ", case " << k;
      EXPECT_EQ(R[k], R[0]) << static_cast<int>(road) << ", case " << k;
    }
    const densem before = lhs(neq);
    EXPECT_NE(L[0].a(neq - 1, neq - 1), before.a(neq - 1, neq - 1));
  }
}

// A room kept from call to call (first filled by a larger problem) changes
// nothing: every entry point gives the bits of a call without one.
TEST_F(PremultipliedEquations, KeptRoomGivesTheSameBits) {
  for (const Road road : {Road::raised, Road::conditioned, Road::packed, Road::no_genotypes}) {
    PremultiplyRoom room;
    {
      Animals big = set_animals(403, 5, 33);
      set_model(1, {3, 403}, {0, 1}, 2);
      densem L = lhs(406);
      std::vector<double> R = rhs(406);
      run(road, L, R, big.A, 4, &room);
    }
    Animals animals = set_animals(150, 3, 7);
    set_model(1, {3, 150}, {0, 1}, 2);
    densem A0 = animals.A, A1 = animals.A, A2 = animals.A;
    densem L0 = lhs(153), L1 = lhs(153), L2 = lhs(153);
    std::vector<double> R0 = rhs(153), R1 = rhs(153), R2 = rhs(153);
    run(road, L0, R0, A0, 4);
    run(road, L1, R1, A1, 4, &room);
    run(road, L2, R2, A2, 4, &room);
    EXPECT_EQ(L1.a, L0.a) << static_cast<int>(road);
    EXPECT_EQ(R1, R0) << static_cast<int>(road);
    EXPECT_EQ(L2.a, L0.a) << static_cast<int>(road);
    EXPECT_EQ(R2, R0) << static_cast<int>(road);
    EXPECT_EQ(A1.a, A0.a) << static_cast<int>(road);
    EXPECT_NE(L0.a, lhs(153).a) << static_cast<int>(road);
  }
}

// Hides the processor seconds of the timing lines.
std::string without_times(const std::string& out) {
  return std::regex_replace(out, std::regex("elapsed time[^\n]*"), "elapsed time <t>");
}

// A group size below 1 leaves the equations as they were; the lines of
// each entry point byte for byte.
TEST_F(PremultipliedEquations, GroupSizeBelowOneLeavesTheEquations) {
  struct Case {
    Road road;
    std::string lines;
  };
  const Case cases[] = {
      {Road::raised, " Setting up matrix using  G-A22\n"},
      {Road::conditioned,
       " Setting up matrix using H conditioning on G-A22\n A12A22i\n H=A\n H(22,22)\n A12A22i*GmA22\n H(1,2)\n"
       " H(2,1)\n H(1,1)\n            0\n"},
      {Road::packed, " Setting up matrix using H conditioning on G-A22\n            0\n"},
      {Road::no_genotypes,
       " Setting up matrix using H conditioning on G-A22 WITH NO GENOTYPES H=A\n            0\n"},
  };
  for (const Case& c : cases) {
    Animals animals = set_animals(8, 2, 3);
    set_model(1, {3, 8}, {0, 0}, 2);
    densem L = lhs(11);
    std::vector<double> R = rhs(11);
    EXPECT_EQ(run(c.road, L, R, animals.A), c.lines);
    EXPECT_EQ(L.a, lhs(11).a);
    EXPECT_EQ(R, rhs(11));
  }
}

TEST_F(PremultipliedEquations, LinesOfAGroupOfTwo) {
  Animals animals = set_animals(8, 2, 3);
  set_model(1, {3, 8, 8}, {0, 2, 0}, 2);
  const std::string pass_lines =
      " Calculating H*LHS ...\n dgemm\n Calculating H*LHS ... elapsed time <t>\n Calculating H*RHS ...\n"
      " Calculating H*RHS ... elapsed time <t>\n End Genomic update ...\n";
  densem L = lhs(19);
  std::vector<double> R = rhs(19);
  EXPECT_EQ(without_times(run(Road::conditioned, L, R, animals.A)),
            " Setting up matrix using H conditioning on G-A22\n A12A22i\n H=A\n H(22,22)\n A12A22i*GmA22\n"
            " H(1,2)\n H(2,1)\n H(1,1)\n            2\n block of equations           4          11\n" +
                pass_lines + " block of equations          12          19\n" + pass_lines);
}

// Debug prints: index vectors, H and the equations from level 15 on the
// packed road, the A22-inverse from 16; above 5 on the other roads.
TEST_F(PremultipliedEquations, MessageLevelsOfThePrints) {
  struct Case {
    Road road;
    int32_t level;
    bool vectors, a22i, mme;
  };
  const Case cases[] = {{Road::packed, 14, false, false, false},    {Road::packed, 15, true, false, true},
                        {Road::packed, 16, true, true, true},       {Road::conditioned, 5, false, false, false},
                        {Road::conditioned, 6, true, true, true},   {Road::raised, 6, true, false, true},
                        {Road::no_genotypes, 6, false, false, true}};
  for (const Case& c : cases) {
    Animals animals = set_animals(8, 2, 3);
    set_model(1, {3, 8}, {0, 1}, 2);
    genomic::genomic_options_state().msg = c.level;
    densem L = lhs(11);
    std::vector<double> R = rhs(11);
    const std::string out = run(c.road, L, R, animals.A);
    EXPECT_EQ(out.find(" Index vector ID genotyped\n            2           8           6           4\n"
                       " Index vector ID un-genotyped\n            1           3           5           7\n"
                       " Matrix H\n") != std::string::npos,
              c.vectors)
        << c.level;
    EXPECT_EQ(out.find(" Matrix A22-1\n") != std::string::npos, c.a22i) << c.level;
    EXPECT_EQ(out.find(" Matrix MME \n") != std::string::npos, c.mme) << c.level;
    EXPECT_EQ(out.find(" Matrix MME Modified\n") != std::string::npos, c.mme) << c.level;
  }
}

// Calls that do not conform stop naming the entry point before anything is
// written or changed.
TEST_F(PremultipliedEquations, NonConformingCallsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Animals&)> spoil;
    std::string text;
    bool every_road;  // else only the roads that read the animals without genotypes
  };
  const Case cases[] = {
      {"animal effect 0", [](Animals&) { genomic_unsym_state().animal_effect = 0; },
       std::string(kRefuseAnimalEffect) + "           0           3", true},
      {"animal effect past neff", [](Animals&) { genomic_unsym_state().animal_effect = 4; },
       std::string(kRefuseAnimalEffect) + "           4           3", true},
      {"group past neff", [](Animals&) { model::model_state().random_count(2) = 3; },
       std::string(kRefuseGroup) + "           2           3           3", true},
      {"levels differ", [](Animals&) { model::model_state().nlev(3) = 7; },
       std::string(kRefuseLevels) + "           3           7           8", true},
      {"genotyped code outside", [](Animals&) { genomic::genomic_genotype_store().GenId[1] = 9; },
       std::string(kRefuseCode) + "           9           8", true},
      {"other code outside", [](Animals&) { genomic::genomic_genotype_store().NonGenId[0] = 0; },
       std::string(kRefuseCode) + "           0           8", false},
      {"genotyped code repeated", [](Animals&) { genomic::genomic_genotype_store().GenId[1] = 2; },
       std::string(kRefuseRepeatedCode) + "           2", true},
      {"code both genotyped and not", [](Animals&) { genomic::genomic_genotype_store().NonGenId[0] = 8; },
       std::string(kRefuseRepeatedCode) + "           8", false},
      {"too few codes", [](Animals&) { genomic::genomic_genotype_store().NonGenId.pop_back(); },
       std::string(kRefuseCodeCount) + "           4           4           3           4", false},
      {"pedigree not read", [](Animals&) { genomic::genomic_pedigree().ped = Matrix<int32_t>(3, 4); },
       std::string(kRefusePedigree) + "           3           4", false},
      {"A's storage", [](Animals& a) { a.A.n = 9; }, std::string(kRefuseStorage) + "           9", true},
  };
  for (const Road road : {Road::raised, Road::conditioned, Road::packed, Road::no_genotypes}) {
    const char* routine = road == Road::raised        ? "modMMEGmA22_densem"
                          : road == Road::conditioned ? "modMME_C_GmA22_densem"
                          : road == Road::packed      ? "modMME_C_GmA22_dense_symm"
                                                      : "modMME_C_GmA22_no_genotypes";
    for (const Case& c : cases) {
      const bool reads_others = road == Road::conditioned || road == Road::packed;
      if (!c.every_road && !reads_others) continue;
      if (road == Road::no_genotypes && std::string(c.what).find("code") != std::string::npos) continue;
      Animals animals = set_animals(8, 2, 3);
      set_model(1, {3, 8, 8}, {0, 2, 0}, 2);
      c.spoil(animals);
      const densem A0 = animals.A;
      densem L = lhs(19);
      std::vector<double> R = rhs(19);
      const int ng = 4;
      const std::string out = test::expect_stop([&] {
        switch (road) {
          case Road::raised:
            modMMEGmA22_densem(L, R, animals.A, gma22(ng));
            break;
          case Road::conditioned:
            modMME_C_GmA22_densem(L, R, animals.A, gma22(ng), a22i(ng));
            break;
          case Road::packed:
            modMME_C_GmA22_dense_symm(L, R, animals.A, packed(gma22(ng)), 2);
            break;
          case Road::no_genotypes:
            modMME_C_GmA22_no_genotypes(L, R, animals.A);
            break;
        }
      });
      EXPECT_EQ(out, " " + std::string(routine) + c.text + "\n") << c.what;
      EXPECT_EQ(L.a, lhs(19).a) << c.what;
      EXPECT_EQ(R, rhs(19)) << c.what;
      EXPECT_EQ(animals.A.a, A0.a) << c.what;
    }
  }
  // Matrices of another order than the genotyped animals, and equations too short.
  Animals animals = set_animals(8, 2, 3);
  set_model(1, {3, 8, 8}, {0, 2, 0}, 2);
  densem L = lhs(19);
  std::vector<double> R = rhs(19), short_r = rhs(18);
  const std::string gma22_line =
      " modMME_C_GmA22_densem" + std::string(kRefuseGmA22) + "           3           4\n";
  EXPECT_EQ(test::expect_stop([&] { modMME_C_GmA22_densem(L, R, animals.A, gma22(3), a22i(4)); }), gma22_line);
  EXPECT_EQ(test::expect_stop([&] { modMME_C_GmA22_densem(L, R, animals.A, gma22(4), a22i(5)); }),
            " modMME_C_GmA22_densem" + std::string(kRefuseA22i) + "           5           4\n");
  EXPECT_EQ(test::expect_stop([&] { modMMEGmA22_densem(L, R, animals.A, gma22(5)); }),
            " modMMEGmA22_densem" + std::string(kRefuseGmA22) + "           5           4\n");
  EXPECT_EQ(test::expect_stop([&] { modMME_C_GmA22_dense_symm(L, R, animals.A, packed(gma22(3))); }),
            " modMME_C_GmA22_dense_symm" + std::string(kRefuseGmA22) + "           3           4\n");
  genomic::dense_a22i_state().dense_A22i = a22i(3).a;
  EXPECT_EQ(test::expect_stop([&] { modMME_C_GmA22_dense_symm(L, R, animals.A, packed(gma22(4))); }),
            " modMME_C_GmA22_dense_symm" + std::string(kRefuseA22i) + "           3           4\n");
  EXPECT_EQ(test::expect_stop([&] { modMME_C_GmA22_no_genotypes(L, short_r, animals.A); }),
            " modMME_C_GmA22_no_genotypes" + std::string(kRefuseEquations) +
                "           3                   19                   19                   18\n");
  EXPECT_EQ(L.a, lhs(19).a);
  // Work arrays beyond the memory the process can use.
  genomic::dense_a22i_state().dense_A22i = a22i(4).a;
  runtime::memory_limit_state().override_bytes = 2000;
  const std::string memory_line = std::string(kRefuseMemory) + "                 2432                 2000\n";
  EXPECT_EQ(test::expect_stop([&] { modMME_C_GmA22_no_genotypes(L, R, animals.A); }),
            " modMME_C_GmA22_no_genotypes" + memory_line);
  for (const auto& call :
       std::vector<std::function<void()>>{[&] { modMMEGmA22_densem(L, R, animals.A, gma22(4)); },
                                          [&] { modMME_C_GmA22_densem(L, R, animals.A, gma22(4), a22i(4)); },
                                          [&] { modMME_C_GmA22_dense_symm(L, R, animals.A, packed(gma22(4))); }})
    EXPECT_NE(test::expect_stop(call).find(kRefuseMemory), std::string::npos);
  runtime::reset_memory_limit_state();
  EXPECT_EQ(L.a, lhs(19).a);
  EXPECT_EQ(R, rhs(19));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(modMME_C_GmA22_no_genotypes(L, short_r, animals.A), ::testing::ExitedWithCode(1), "");
}

TEST_F(PremultipliedEquations, OtherStoragesAreNotImplemented) {
  struct Case {
    void (*entry)();
    const char* name;
  };
  const Case cases[] = {{modMMEGmA22_sparse_hashm, "modMMEGmA22_sparse_hashm"},
                        {modMMEGmA22_dense_symm, "modMMEGmA22_dense_symm"},
                        {modMMEGmA22_dense_symm_hash, "modMMEGmA22_dense_symm_hash"},
                        {modMMEGmA22_sparse_hashmB, "modMMEGmA22_sparse_hashmB"},
                        {modMME_C_GmA22_sparse_hashm, "modMME_C_GmA22_sparse_hashm"},
                        {modMME_C_GmA22_dense_symm_hashm, "modMME_C_GmA22_dense_symm_hashm"},
                        {modMME_C_GmA22_sparse_hashmB, "modMME_C_GmA22_sparse_hashmB"}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    EXPECT_EQ(test::expect_stop(c.entry), " " + std::string(c.name) + ": not yet implemented\n");
    EXPECT_EXIT(c.entry(), ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
}  // namespace orvex::singlestep
