// The metafounder pedigree module: reading and checking the pedigree, Gamma in
// both layouts, the k correction, inbreeding against a hand-worked case and the
// dense relationship matrix with Gamma, refusals, and repeated use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/mf_pedigree.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::pedigree {
namespace {

// Writes small pedigree and Gamma files, runs the module on them and checks the results it leaves
// in mf_state(). That state and the unit table are global, so they are reset around each test. A
// test calls use_pedigree, sets Gamma by file name or by value, then passes the module call to
// run, which returns the printed text and tells whether the module stopped. Expected values come
// from hand calculation or from the dense matrix.
class MfPedigree : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_mf_ped_");
    dir_ = tmp_->path();
    reset_mf_state();
    // A refusal must arrive as an exception that run can catch; otherwise the messages of refused
    // input could not be checked.
    runtime::set_stop_throws(true);
  }
  void TearDown() override {
    runtime::set_stop_throws(false);
    runtime::reset_units_state();
    reset_mf_state();
    tmp_.reset();
  }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    orvex::test::write_file(path, text);
    return path;
  }
  // Opens the pedigree text on a unit and points the module at it.
  void use_pedigree(const std::string& text) {
    // Tests that loop reuse the same unit, so the previous pedigree has to be closed before the
    // next is opened.
    runtime::close_unit(unit_);
    runtime::OpenOptions o;
    o.file = write("ped.txt", text);
    o.status = runtime::OpenStatus::old;
    // A googletest ASSERT needs a function returning void, and on failure it leaves this helper
    // without ending the calling test.
    ASSERT_EQ(runtime::open_unit(unit_, o), 0);
    mf_state().pedigree_unit = unit_;
  }
  // Runs f and returns what it printed; `stopped` tells whether it stopped.
  template <class Fn>
  std::string run(Fn f, bool& stopped) {
    testing::internal::CaptureStdout();
    stopped = false;
    try {
      f();
    } catch (const runtime::StopCalled&) {
      stopped = true;
    }
    return testing::internal::GetCapturedStdout();
  }
  std::filesystem::path dir_;
  std::unique_ptr<orvex::test::TempDir> tmp_;
  int unit_ = 20;
};

TEST_F(MfPedigree, HandCaseWithMetafoundersAfterTheirProgeny) {
  const char* gamma_files[][2] = {{"4 4 0.5\n4 5 0.1\n5 4 0.1\n5 5 0.3\n", "list"}, {"0.5 0.1\n0.1 0.3\n", "rows"}};
  // The second layout runs without a reset in between, so results left by the first must not leak
  // into it.
  for (const auto& gf : gamma_files) {
    use_pedigree("1 4 5\n2 1 4\n3 1 2\n4 0 0\n5 0 0\n");
    mf_state().gamma_file_name = write("gamma.txt", gf[0]);
    mf_state().gamma_rows_layout = std::string(gf[1]) == "rows";
    bool stopped = true;
    const std::string out = run([] { mf_pedigree_inbreeding(); }, stopped);
    ASSERT_FALSE(stopped) << out;
    const auto& s = mf_state();
    EXPECT_EQ(s.nmf, 2);
    EXPECT_EQ(s.real_individuals, 3);
    EXPECT_EQ(s.order, (std::vector<int32_t>{4, 5, 1, 2, 3}));
    // Both vectors are indexed by file code minus one. a(1,4) = (0.5 + 0.1)/2 = 0.3 gives F2 =
    // 0.15, and a(1,2) = (1.05 + 0.3)/2 = 0.675 gives F3 = 0.3375. D is 0.5 - (Fs + Fd)/4, for
    // animal 1 0.5 + 1.2/4 = 0.8; metafounders get 0.
    const std::vector<double> F{0.05, 0.15, 0.3375, -0.5, -0.7}, D{0.8, 0.6125, 0.45, 0, 0};
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(s.F[i], F[i], 1e-15) << i;
      EXPECT_NEAR(s.D[i], D[i], 1e-15) << i;
    }
    // This is 1 plus half the mean diagonal of Gamma minus the mean of all its elements: 1 + 0.4/2
    // - 0.25.
    EXPECT_NEAR(s.k, 0.95, 1e-15);
    EXPECT_NE(out.find(" number of metafounders:            2  real individuals            3"), std::string::npos)
        << out;
    EXPECT_NE(out.find("k correction factor, varu_related = varu_unrelated/k"), std::string::npos);
    EXPECT_NE(out.find("Gamma matrix"), std::string::npos);
    EXPECT_NE(out.find("Gamma^-1 matrix"), std::string::npos);
    EXPECT_NE(out.find(" inbreeding coefficients"), std::string::npos);
    if (std::string(gf[1]) == "list") {
      EXPECT_NE(out.find(runtime::list_fmt("number of values read", 4)), std::string::npos);
    }
    EXPECT_TRUE(mf_is_metafounder(4));
    EXPECT_FALSE(mf_is_metafounder(1));
    // A code beyond the pedigree gets a plain false; it must not be used as an index.
    EXPECT_FALSE(mf_is_metafounder(99));
    mf_build_posinped();
    EXPECT_EQ(mf_posinped(3), 3);
  }
}

TEST_F(MfPedigree, RandomPedigreesMatchDenseGammaAndRunAgain) {
  std::mt19937 rng(77);
  // The state is not reset between trials, so each run has to replace the arrays of a pedigree of
  // another size.
  for (int trial = 0; trial < 4; ++trial) {
    const int32_t n = 10 + static_cast<int32_t>(rng() % 40), g = 1 + trial, N = n + g;
    std::vector<int32_t> ordered(2 * static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i)
      for (int c = 0; c < 2; ++c)
        ordered[2 * (i - 1) + c] = (i < 3 || rng() % 4 == 0) ? n + 1 + static_cast<int32_t>(rng() % g)
                                                             : 1 + static_cast<int32_t>(rng() % (i - 1));
    std::vector<double> gamma(static_cast<size_t>(g) * g);
    for (int32_t i = 0; i < g; ++i)
      for (int32_t j = 0; j < g; ++j) gamma[i + j * g] = i == j ? 0.6 + 0.1 * i : 0.05 * (i + j);
    std::vector<int32_t> perm(N);
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<std::string> lines(N);
    for (int32_t k = 1; k <= N; ++k) {
      const int32_t s = k <= n ? perm[ordered[2 * (k - 1)] - 1] : 0,
                    d = k <= n ? perm[ordered[2 * (k - 1) + 1] - 1] : 0;
      // Each line goes to the place of its new code, so the file runs from 1 to N while parents
      // may stand after their progeny. Metafounders are shuffled in as well.
      lines[perm[k - 1] - 1] =
          std::to_string(perm[k - 1]) + " " + std::to_string(s) + " " + std::to_string(d) + "\n";
    }
    std::string gtext;
    // One triangle is written, so the module has to fill in the other. The elements have at most
    // two decimals, so the six digits of to_string lose nothing that a tolerance of 1e-12 would
    // notice.
    for (int32_t a = 1; a <= g; ++a)
      for (int32_t b = a; b <= g; ++b)
        gtext += std::to_string(perm[n + a - 1]) + "," + std::to_string(perm[n + b - 1]) + " " +
                 std::to_string(gamma[(a - 1) + (b - 1) * g]) + "\n";
    // Metafounders take new numbers in ascending file code: Gamma follows.
    use_pedigree(std::accumulate(lines.begin(), lines.end(), std::string()));
    mf_state().gamma_file_name = write("g.txt", gtext);
    bool stopped = true;
    run([] { mf_pedigree_inbreeding(); }, stopped);
    ASSERT_FALSE(stopped);
    std::vector<double> A(static_cast<size_t>(N) * N);
    tabular_relationship_matrix(ordered, A, N, gamma, g);
    for (int32_t k = 1; k <= N; ++k)
      ASSERT_NEAR(mf_state().F[perm[k - 1] - 1], A[static_cast<size_t>(k - 1) * (N + 1)] - 1.0, 1e-12) << k;
  }
}

TEST_F(MfPedigree, GammaSetByValueAndKSwitchOff) {
  use_pedigree("1 0 0\n2 1 1\n");
  mf_state().gamma = {0.8};
  mf_state().k_correction_switch = false;
  bool stopped = true;
  const std::string out = run([] { mf_pedigree_inbreeding(); }, stopped);
  ASSERT_FALSE(stopped) << out;
  // With the switch on, the same formula would give 1 + 0.4 - 0.8 = 0.6, so 1.0 shows that no
  // correction was made.
  EXPECT_EQ(mf_state().k, 1.0);
  EXPECT_EQ(out.find("k correction"), std::string::npos);
  EXPECT_DOUBLE_EQ(mf_state().F[1], 0.4);
}

TEST_F(MfPedigree, RefusalsStopWithTheirMessage) {
  struct Case {
    const char* pedigree;
    const char* gamma;  // nullptr: no file name and no Gamma set
    const char* message;
  };
  // Each input is meant to reach one particular check. Codes 1, 2, 3, 5 on four lines reveal the
  // hole; repeating 3 makes five lines for a largest code of 5, so the duplicate needs its own
  // test. A single unknown parent is refused, and so are two different values for the same pair of
  // metafounders.
  const Case cases[] = {
      {"1 0 0\n2 1 1\n3 1 2\n5 1 3\n", "1 1 0.5\n", "max id do not match, there is a hole in the pedigree"},
      {"1 0 0\n2 1 1\n3 1 2\n3 1 1\n5 1 3\n", "1 1 0.5\n", "has more than one line in the pedigree file"},
      {"1 0 0\n2 1 0\n", "1 1 0.5\n", "is neither a metafounder nor an individual"},
      {"1 0 0\n2 1 x\n", "1 1 0.5\n", "unreadable record in the pedigree file, line"},
      {"1 0 0\n2 1 3\n3 1 2\n", "1 1 0.5\n", "Animal not renumber, possible loop,Check pedigree!!"},
      {"1 0 0\n2 0 0\n3 1 2\n", "1 2 0.1\n2 1 0.2\n", "incoherent values for gamma"},
      {"1 0 0\n2 0 0\n3 1 2\n", "1 2 1.5\n", "incoherent values for gamma"},
      {"1 0 0\n2 0 0\n3 1 2\n", "1 3 0.1\n", "gamma given for codes that are not metafounders"},
      {"1 0 0\n2 1 1\n", nullptr, "no Gamma file given and no Gamma set"},
      {"-1 0 0\n2 1 1\n", "1 1 0.5\n", "below the allowed range"},
  };
  for (const auto& c : cases) {
    // The reset comes first because the pedigree unit and the Gamma file name set next live in the
    // same state.
    reset_mf_state();
    use_pedigree(c.pedigree);
    if (c.gamma) mf_state().gamma_file_name = write("g.txt", c.gamma);
    bool stopped = false;
    const std::string out = run([] { mf_pedigree_inbreeding(); }, stopped);
    EXPECT_TRUE(stopped) << c.pedigree;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.pedigree << out;
  }
  reset_mf_state();
  use_pedigree("1 0 0\n2 1 1\n");
  mf_state().gamma_file_name = (dir_ / "missing.txt").string();
  bool stopped = false;
  std::string out = run([] { mf_pedigree_inbreeding(); }, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_NE(out.find("cannot open gamma file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.txt")) << "no empty Gamma file is created";
  // Services on a fresh read.
  out = run([] { mf_read_pedigree(); }, stopped);
  ASSERT_FALSE(stopped);
  // Code 1 is in the pedigree, yet the lookup stops until mf_build_posinped has been called.
  out = run([] { mf_posinped(1); }, stopped);
  EXPECT_TRUE(stopped) << "posinped not built";
  EXPECT_NE(out.find("not found in posinped"), std::string::npos);
  mf_reset_inbreeding();
  out = run([] { mf_check_inbreeding(); }, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_NE(out.find("F not allocated or computed, stop"), std::string::npos);
  mf_reset_mendelian_terms();
  EXPECT_EQ(mf_state().D, (std::vector<double>{0, 0}));
  int32_t largest = 0;
  // The unit has been read before and is not reopened, so the count has to start from the first
  // record by itself.
  run([&] { largest = mf_count_pedigree_lines(unit_); }, stopped);
  EXPECT_EQ(largest, 2);
}

}  // namespace
}  // namespace orvex::pedigree
