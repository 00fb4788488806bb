// Dense A22 by every method, with self-fertilisation coefficients and with
// metafounders, and the whole A, against dense matrices formed independently:
// the tabular rules of the pedigree area over the whole pedigree, and
// T diag(D) T' computed with numpy for the self-fertilisation case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "genomic/a22_metafounders.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/reduced_pedigree.h"
#include "genomic/whole_relationship.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

using Parents = std::vector<std::pair<int32_t, int32_t>>;

class GenomicA22 : public ::testing::Test {
 protected:
  void SetUp() override { reset_genomic_states(); }
  void TearDown() override {
    rt::close_unit(kUnit);
    reset_genomic_states();
  }
  static constexpr int kUnit = 77;

  // The genomic pedigree of `parents` with genotyped animals `genid` (0: no
  // animal), the genotype column filled to match, f zeros.
  static void set_pedigree(const Parents& parents, const std::vector<int32_t>& genid) {
    GenomicPedigree& gp = genomic_pedigree();
    const int32_t n = static_cast<int32_t>(parents.size());
    gp.ped = rt::Matrix<int32_t>(n, 4, 0);
    for (int32_t k = 1; k <= n; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.ped(k - 1, 1) = parents[static_cast<size_t>(k - 1)].first;
      gp.ped(k - 1, 2) = parents[static_cast<size_t>(k - 1)].second;
    }
    for (size_t i = 0; i < genid.size(); ++i)
      if (genid[i] != 0) gp.ped(genid[i] - 1, 3) = static_cast<int32_t>(i + 1);
    gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
    GenotypeStore& gs = genomic_genotype_store();
    gs.n_genotyped = static_cast<int32_t>(genid.size());
    gs.GenId = genid;
    gs.n_non_genotyped = n - gs.n_genotyped;
  }

  // A by the tabular rules (parents first), (n+g) x (n+g) column-major.
  static std::vector<double> tabular(const Parents& parents, const std::vector<double>& gamma = {}, int32_t g = 0) {
    std::vector<int32_t> pairs;
    for (const auto& [s, d] : parents) {
      pairs.push_back(s);
      pairs.push_back(d);
    }
    const int64_t N = static_cast<int64_t>(parents.size()) + g;
    std::vector<double> A(static_cast<size_t>(N * N));
    pedigree::tabular_relationship_matrix(pairs, A, N, gamma, g);
    return A;
  }

  // Largest |target(i, j) - A(code_i, code_j)| (0 for a code 0).
  static double misfit(const sparse::densem& target, const std::vector<double>& A, int64_t N,
                       const std::vector<int32_t>& codes) {
    const int32_t m = static_cast<int32_t>(codes.size());
    EXPECT_EQ(target.n, m);
    double worst = 0.0;
    for (int32_t i = 1; i <= m; ++i)
      for (int32_t j = 1; j <= m; ++j) {
        const int32_t a = codes[static_cast<size_t>(i - 1)], b = codes[static_cast<size_t>(j - 1)];
        const double want = a == 0 || b == 0 ? 0.0 : A[static_cast<size_t>((a - 1) + (b - 1) * N)];
        worst = std::max(worst, std::abs(target.at(i, j) - want));
      }
    return worst;
  }

  void open_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ASSERT_EQ(rt::open_unit(kUnit, rt::OpenOptions::old_for_reading(path)), 0);
  }
};

// 40 animals, parents first: founders, one known parent, full-sib and
// parent-progeny matings and a selfing, so inbreeding enters every method.
Parents inbred_pedigree() {
  Parents p(6, {0, 0});
  uint32_t x = 12345;
  auto next = [&](int32_t below) {
    x = x * 1103515245u + 12345u;
    return static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(below));
  };
  for (int32_t k = 7; k <= 40; ++k) {
    const int32_t s = 1 + next(k - 1), d = 1 + next(k - 1);
    if (k % 9 == 0) p.push_back({s, 0});
    else if (k == 20) p.push_back({s, s});
    else p.push_back({s, d});
  }
  return p;
}

TEST_F(GenomicA22, EveryMethodGivesAOfTheGenotyped) {
  const Parents parents = inbred_pedigree();
  const std::vector<double> A = tabular(parents);
  // Out of code order, with a position that holds no animal.
  const std::vector<int32_t> genid = {40, 17, 0, 33, 9, 38, 20, 12, 39};
  for (int32_t which = 1; which <= 4; ++which) {
    SCOPED_TRACE(which);
    set_pedigree(parents, genid);
    // A target of the right order holding NaN: an element the builder
    // leaves unwritten would show.
    sparse::densem a22;
    a22.n = static_cast<int32_t>(genid.size());
    a22.a = rt::Matrix<double>(a22.n, a22.n, std::nan(""));
    test::capture_stdout([&] { create_a22_dispatch(a22, which, 3); });
    for (int64_t k = 0; k < int64_t{a22.n} * a22.n; ++k) ASSERT_FALSE(std::isnan(a22.a.data()[k])) << k;
    EXPECT_LT(misfit(a22, A, 40, genid), 1e-12);
    for (const double f : genomic_pedigree().f) ASSERT_EQ(f, 0.0);
  }
}

TEST_F(GenomicA22, PedigreeOutOfParentsFirstOrder) {
  // The same pedigree with codes reversed: every parent after its progeny.
  const Parents parents = inbred_pedigree();
  const std::vector<double> A = tabular(parents);
  const int32_t n = 40;
  auto flip = [&](int32_t c) { return c == 0 ? 0 : n + 1 - c; };
  Parents reversed(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k)
    reversed[static_cast<size_t>(flip(k) - 1)] = {flip(parents[static_cast<size_t>(k - 1)].first),
                                                  flip(parents[static_cast<size_t>(k - 1)].second)};
  const std::vector<int32_t> genid = {40, 17, 0, 33, 9};
  std::vector<int32_t> flipped;
  for (const int32_t c : genid) flipped.push_back(flip(c));
  set_pedigree(reversed, flipped);
  sparse::densem a22;
  test::capture_stdout([&] { create_a22_dispatch(a22, 4, 2); });
  EXPECT_LT(misfit(a22, A, n, genid), 1e-12);
  // The methods that need parents first refuse it with a message.
  for (int32_t which = 1; which <= 3; ++which) {
    set_pedigree(reversed, flipped);
    const std::string out = test::expect_stop([&] { create_a22_dispatch(a22, which, 1); });
    EXPECT_TRUE(out.find("parent") != std::string::npos) << out;
  }
}

TEST_F(GenomicA22, ParallelMethodGivesTheSameBitsOnAnyTeam) {
  const Parents parents = inbred_pedigree();
  std::vector<int32_t> genid;
  for (int32_t k = 40; k >= 8; k -= 2) genid.push_back(k);
  sparse::densem one, eight;
  set_pedigree(parents, genid);
  test::capture_stdout([&] { create_a22_dispatch(one, 3, 1); });
  set_pedigree(parents, genid);
  test::capture_stdout([&] { create_a22_dispatch(eight, 3, 8); });
  ASSERT_EQ(one.n, eight.n);
  EXPECT_EQ(std::memcmp(one.a.data(), eight.a.data(), sizeof(double) * one.n * one.n), 0);
}

// Methods 2 and 3 trace the inbreeding of parents only: the genotyped
// youngest animals below have none of their own progeny but inbred parents,
// and the columns must keep the bits they have with every animal traced.
TEST_F(GenomicA22, ParentsInbreedingAloneGivesTheSameBits) {
  const Parents parents = inbred_pedigree();
  const std::vector<int32_t> genid = {40, 39, 38, 37, 36, 20, 9};
  // Method 2 against its columns on every animal's inbreeding.
  set_pedigree(parents, genid);
  GenomicPedigree& gp = genomic_pedigree();
  sparse::densem want2, got2;
  test::capture_stdout([&] {
    inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
    create_a22_colleau(want2);
  });
  ASSERT_NE(gp.f[40], 0.0);
  set_pedigree(parents, genid);
  test::capture_stdout([&] { create_a22_dispatch(got2, 2); });
  ASSERT_EQ(got2.n, want2.n);
  EXPECT_EQ(std::memcmp(got2.a.data(), want2.a.data(), sizeof(double) * got2.n * got2.n), 0);
  // Method 3 against the kernel on the reduced pedigree with every animal traced.
  for (const int team : {1, 3}) {
    SCOPED_TRACE(team);
    set_pedigree(parents, genid);
    reduced_pedigree r;
    get_ancestors_genotyped(r);
    sparse::densem want3, got3;
    test::capture_stdout([&] {
      inbreeding_ml_function(r, team);
      sparse::init_densem(want3, static_cast<int32_t>(genid.size()));
      createa22colleau2_par(want3, r, team);
      create_a22_dispatch(got3, 3, team);
    });
    ASSERT_EQ(got3.n, want3.n);
    EXPECT_EQ(std::memcmp(got3.a.data(), want3.a.data(), sizeof(double) * got3.n * got3.n), 0);
  }
}

TEST_F(GenomicA22, MethodOutsideOneToFourStops) {
  for (const int32_t which : {0, 5}) {
    set_pedigree({{0, 0}, {0, 0}, {1, 2}}, {3});
    sparse::densem a22;
    EXPECT_EQ(test::expect_stop([&] { create_a22_dispatch(a22, which); }),
              rt::list_fmt(kA22BadMethod, which) + "\n");
  }
}

TEST_F(GenomicA22, OneColumnPerAnimalPrintsItsLines) {
  // 100 unrelated founders, all genotyped: A22 = I, a progress line every tenth.
  std::vector<int32_t> genid;
  for (int32_t k = 1; k <= 100; ++k) genid.push_back(k);
  set_pedigree(Parents(100, {0, 0}), genid);
  genomic_options_state().msg = 7;
  sparse::densem a22;
  const std::string out = test::capture_stdout([&] { create_a22_dispatch(a22, 2); });
  std::string head = rt::list_fmt(kA22SetMsg, 7, "new msg:", 0) + "\n" + rt::list_fmt(100) + "\n";
  for (int32_t k = 1; k <= 10; ++k)
    head += rt::fmt("(a,i5,a,i10,a)", " at", 10 * k, "% - ", 10 * k, " animals") + "\n";
  const std::string tail = rt::list_fmt(kA22SetMsg, 0, "new msg:", 7) + "\n";
  ASSERT_GT(out.size(), head.size() + tail.size());
  // Between them: the progress of the inbreeding and the elapsed time.
  EXPECT_NE(out.find(head), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_NE(out.find(kA22ColleauTime), std::string::npos);
  EXPECT_EQ(genomic_options_state().msg, 7);
  for (int32_t i = 1; i <= 100; ++i)
    for (int32_t j = 1; j <= 100; ++j) ASSERT_EQ(a22.at(i, j), i == j ? 1.0 : 0.0);
}

TEST_F(GenomicA22, SelfFertilisationAgainstTDTransposeByNumpy) {
  // Column 4: 1000 / D_Self; animal 8 is no ancestor of a genotyped animal.
  const Parents parents = {{0, 0}, {0, 0}, {1, 2}, {1, 0}, {3, 3}, {5, 4}, {5, 5}, {0, 0}};
  const std::vector<int32_t> genid = {6, 0, 7, 3};
  set_pedigree(parents, genid);
  test::TempDir dir;
  open_file(dir.file("ped"),
            "1 0 0 1000\n2 0 0 1000\n3 1 2 2000\n4 1 0 1333\n5 3 3 4000 x\n6 5 4 2000\n7 5 5 4000\n8 0 0 1000\n");
  genomic_pedigree().f.assign(9, 0.5);  // left alone by this builder
  sparse::densem a22;
  const std::string out = test::capture_stdout([&] { CREATEA22COLLEAU2_SELF(a22, kUnit, 2); });
  EXPECT_NE(out.find(rt::fmt("(a,i8,a)", kA22DselfRead, 7, " individuals")), std::string::npos) << out;
  // T diag(Dself) T' of the whole pedigree at the genotyped codes (numpy).
  const double want[4][4] = {
      {1.1875468867216803, 0.0, 0.75, 0.625}, {0.0, 0.0, 0.0, 0.0}, {0.75, 0.0, 1.5, 1.0}, {0.625, 0.0, 1.0, 1.0}};
  for (int32_t i = 1; i <= 4; ++i)
    for (int32_t j = 1; j <= 4; ++j) EXPECT_NEAR(a22.at(i, j), want[i - 1][j - 1], 1e-14) << i << " " << j;
  for (const double f : genomic_pedigree().f) ASSERT_EQ(f, 0.5);
}

TEST_F(GenomicA22, SelfProductsByHand) {
  // 1, 2 founders (Dself 1 and 0.5), 3 = 1 x 2 with Dself 0.25: A = [[1, 0, 0.5],
  // [0, 0.5, 0.25], [0.5, 0.25, 0.625]] (A33 = (1 + 0.5) / 4 + 0.25).
  reduced_pedigree r;
  r.n = 3;
  r.ped = rt::Matrix<int32_t>::from_rows({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 2, 0}});
  r.f.assign(4, 0.0);
  r.Dself = {1.0, 0.5, 0.25};
  // Two vectors interleaved (e3 and e1) in a block at offset 1 (one animal's
  // two values): the positions before it are kept.
  const std::vector<double> x = {7.0, 7.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0};
  std::vector<double> y(8, -1.0);
  const std::vector<int32_t> offsets = {1};
  NRM_times_w8_self(y, x, 1, offsets, 1, 2, std::nullopt, r);
  EXPECT_EQ(y, (std::vector<double>{-1.0, -1.0, 0.5, 1.0, 0.25, 0.0, 0.625, 0.5}));
  const std::vector<int32_t> zero = {0};
  std::vector<double> e3 = {0.0, 0.0, 1.0}, y1(3);
  NRM_times_w8_self(y1, e3, 1, zero, 1, 1, std::nullopt, r);
  EXPECT_EQ(y1, (std::vector<double>{0.5, 0.25, 0.625}));
  r.f.assign(3, 0.0);
  EXPECT_EQ(test::expect_stop([&] { NRM_times_w8_self(y1, e3, 1, zero, 1, 1, std::nullopt, r); }),
            rt::list_fmt("NRM_times_w8: size of F not match pedigree", 3, 3) + "\n");
}

TEST_F(GenomicA22, SelfFertilisationCodesThatAreNoCoefficients) {
  const Parents parents = {{0, 0}, {0, 0}, {1, 2}};
  struct Case {
    std::string file;
    std::string text;
  };
  const Case cases[] = {
      {"1 0 0 1000\n2 0 0 0\n3 1 2 2000\n", rt::list_fmt(kA22BadDselfCode, 2, 0)},
      {"1 0 0 1000\n2 0 0 -5\n3 1 2 2000\n", rt::list_fmt(kA22BadDselfCode, 2, -5)},
      {"1 0 0 1000\n3 1 2 2000\n", rt::list_fmt(kA22MissingDself, 2)},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    set_pedigree(parents, {3});
    open_file(dir.file("ped"), c.file);
    sparse::densem a22;
    const std::string out = test::expect_stop([&] { CREATEA22COLLEAU2_SELF(a22, kUnit, 1); });
    EXPECT_EQ(out.substr(out.size() - c.text.size() - 1), c.text + "\n");
    rt::close_unit(kUnit);
  }
}

TEST_F(GenomicA22, MetafoundersAgainstDenseAWithGamma) {
  // Animals 1..6, metafounders 7 and 8; every founder has metafounder parents.
  const std::string file = "1 7 7\n2 7 8\n3 8 8\n4 1 2\n5 4 3\n6 4 5\n";
  const Parents parents = {{7, 7}, {7, 8}, {8, 8}, {1, 2}, {4, 3}, {4, 5}};
  const std::vector<double> gamma = {0.6, 0.2, 0.2, 0.4};
  const std::vector<double> A = tabular(parents, gamma, 2);
  metafounder_setup mf;
  mf.n = 6;
  mf.Gamma = rt::Matrix<double>::from_rows({{0.6, 0.2}, {0.2, 0.4}});
  for (int32_t k = 0; k <= 8; ++k) mf.F.push_back(k == 0 ? 0.0 : A[static_cast<size_t>((k - 1) * 9)] - 1.0);
  const std::vector<int32_t> genid = {6, 2, 0, 5};
  test::TempDir dir;
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all);
    open_file(dir.file("ped"), file);
    pedigree::SUBPEDIGREE subp;
    const std::string out = test::capture_stdout([&] {
      if (all) extract_subpedigree_mf_all(kUnit, 6, genid, mf.F, subp, &mf.Gamma);
      else extract_subpedigree_mf(kUnit, 6, genid, mf.F, subp, &mf.Gamma);
    });
    EXPECT_NE(out.find("_and_ 2 metafounders"), std::string::npos) << out;
    if (all) {
      const std::string line =
          rt::fmt("(a,i10,i10)", "    Sizes of A11 'ancestors of genotyped + MF' and A22 are respectively ", 4, 4);
      EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    sparse::densem a22;
    test::capture_stdout([&] { CREATEA22MF(mf, subp, a22, 3); });
    EXPECT_LT(misfit(a22, A, 8, genid), 1e-12);
    rt::close_unit(kUnit);
  }
}

// The entry that takes the all-animals choice as a flag extracts what the
// entry of that choice extracts (absent: the genotyped and their ancestors).
TEST_F(GenomicA22, MetafounderExtractionByFlagFollowsItsFlag) {
  const std::string file = "1 7 7\n2 7 8\n3 8 8\n4 1 2\n5 4 3\n6 4 5\n";
  const Parents parents = {{7, 7}, {7, 8}, {8, 8}, {1, 2}, {4, 3}, {4, 5}};
  const std::vector<double> A = tabular(parents, {0.6, 0.2, 0.2, 0.4}, 2);
  metafounder_setup mf;
  mf.n = 6;
  mf.Gamma = rt::Matrix<double>::from_rows({{0.6, 0.2}, {0.2, 0.4}});
  for (int32_t k = 0; k <= 8; ++k) mf.F.push_back(k == 0 ? 0.0 : A[static_cast<size_t>((k - 1) * 9)] - 1.0);
  const std::vector<int32_t> genid = {4, 0, 2};  // ancestors: 1 and 2 only
  test::TempDir dir;
  struct Run {
    std::string out;
    pedigree::SUBPEDIGREE subp;
  };
  auto run = [&](auto&& extract) {
    open_file(dir.file("ped"), file);
    Run r;
    r.out = test::capture_stdout([&] { extract(r.subp); });
    rt::close_unit(kUnit);
    // The extraction's clock reading is the one part of its lines that may differ.
    r.out = std::regex_replace(r.out, std::regex("elapsed time: *[0-9.]+"), "elapsed time: t");
    return r;
  };
  const Run ancestors =
      run([&](pedigree::SUBPEDIGREE& s) { extract_subpedigree_mf(kUnit, 6, genid, mf.F, s, &mf.Gamma); });
  const Run every =
      run([&](pedigree::SUBPEDIGREE& s) { extract_subpedigree_mf_all(kUnit, 6, genid, mf.F, s, &mf.Gamma); });
  EXPECT_EQ(ancestors.subp.nsub, 3);
  EXPECT_EQ(every.subp.nsub, 6);
  for (const std::optional<bool> flag :
       {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    SCOPED_TRACE(flag.has_value() ? (*flag ? "true" : "false") : "absent");
    const Run& want = flag.value_or(false) ? every : ancestors;
    const Run got = run(
        [&](pedigree::SUBPEDIGREE& s) { extract_subpedigree_mf_flag(kUnit, 6, genid, mf.F, s, &mf.Gamma, flag); });
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.subp.nsub, want.subp.nsub);
    EXPECT_EQ(got.subp.ngroups, want.subp.ngroups);
    EXPECT_EQ(got.subp.iperm, want.subp.iperm);
    EXPECT_EQ(got.subp.rgenid, want.subp.rgenid);
    EXPECT_EQ(got.subp.rped, want.subp.rped);
    EXPECT_EQ(got.subp.ped2gen, want.subp.ped2gen);
    EXPECT_EQ(got.subp.rf, want.subp.rf);
    sparse::densem a22;
    test::capture_stdout([&] { CREATEA22MF(mf, got.subp, a22, 2); });
    EXPECT_LT(misfit(a22, A, 8, genid), 1e-12);
  }
}

TEST_F(GenomicA22, MetafounderPedigreeFilesThatDoNotFit) {
  struct Case {
    std::string file;
    int32_t gamma_order;
    std::string text;
  };
  const Case cases[] = {
      {"1 7 7\n2 7 8\n3 1 2\n4 1 2\n5 3 4\n6 3 8\n", 1, std::string(kMfGroupCount)},  // two metafounders
      {"1 7 7\n2 7 8\n3 1 2\n4 1 2\n5 3 4\n6 3 8\n", 0, std::string(kMfGroupCount)},  // no Gamma
      {"1 0 0\n2 0 0\n3 1 2\n4 1 2\n5 3 4\n6 3 4\n", 2, std::string(kMfGroupCount)},  // largest parent below n
      {"1 7 7\n2 7 8\n9 1 2\n4 1 2\n5 3 4\n6 3 8\n", 2, std::string(kMfInvalidPedigree)},
      {"1 7 7\n0 7 8\n3 1 2\n4 1 2\n5 3 4\n6 3 8\n", 2, rt::list_fmt(kMfAnimalBelowOne, 0)},
      {"1 7 7\n2 7 8\n3 1 2\n", 2, rt::list_fmt(kMfUnreadable, 4)},
  };
  test::TempDir dir;
  const std::vector<double> F(9, 0.0);
  const std::vector<int32_t> genid = {6};
  for (const Case& c : cases) {
    open_file(dir.file("ped"), c.file);
    rt::Matrix<double> gamma(c.gamma_order, c.gamma_order, 0.5);
    pedigree::SUBPEDIGREE subp;
    EXPECT_EQ(test::expect_stop([&] { extract_subpedigree_mf(kUnit, 6, genid, F, subp, &gamma); }), c.text + "\n");
    rt::close_unit(kUnit);
  }
}

TEST_F(GenomicA22, WholeAInEveryStorage) {
  const Parents parents = inbred_pedigree();
  const std::vector<double> A = tabular(parents);
  std::vector<int32_t> all;
  for (int32_t k = 1; k <= 40; ++k) all.push_back(k);
  set_pedigree(parents, {});
  sparse::densem colleau, dense;
  test::capture_stdout([&] { create_a_colleau(colleau); });
  EXPECT_LT(misfit(colleau, A, 40, all), 1e-12);
  EXPECT_GT(genomic_pedigree().f[20], 0.0);  // the inbreeding stays
  test::capture_stdout([&] { create_a_dense(dense); });
  EXPECT_LT(misfit(dense, A, 40, all), 1e-12);
  sparse::sparse_hashm h;
  test::capture_stdout([&] { NRM_SPARSE_HASHM(h); });
  sparse::densem from_hash;
  sparse::init_densem(from_hash, 40);
  int64_t zeros = 0;
  for (int32_t i = 1; i <= 40; ++i)
    for (int32_t j = 1; j <= 40; ++j) {
      from_hash.at(i, j) = sparse::get_hashm(i, j, h);
      zeros += A[static_cast<size_t>((i - 1) + (j - 1) * 40)] == 0.0 ? 1 : 0;
    }
  EXPECT_LT(misfit(from_hash, A, 40, all), 1e-12);
  EXPECT_EQ(h.nel, 40 * 40 - zeros);
  // Unrelated founders: the n diagonal ones only; upper storage refused.
  set_pedigree(Parents(5, {0, 0}), {});
  test::capture_stdout([&] { NRM_SPARSE_HASHM(h, "f"); });
  EXPECT_EQ(h.nel, 5);
  EXPECT_EQ(test::expect_stop([&] { NRM_SPARSE_HASHM(h, "u"); }),
            rt::list_fmt(kWholeA) + "\n" + rt::list_fmt(kWholeAUpper) + "\n");
}

}  // namespace
}  // namespace orvex::genomic
