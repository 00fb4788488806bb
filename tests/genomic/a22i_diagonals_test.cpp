// Diagonals of A22-inverse from its components against the diagonal of the
// dense inverse of A22 (tabular relationship matrix, LAPACK inverse), the
// estimators against the same sign vectors drawn here and multiplied by the
// dense inverse, their spread against the standard error worked out from the
// dense matrix, the dispatcher's lines byte for byte, and the stops.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "dense/lapack_drivers.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_diagonals.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "sparse/sparse_interface.h"

namespace orvex::genomic {
namespace {

using Mat = dense::Matrix<double>;

// A pedigree of n animals, parents among the 20 animals before each, a fifth
// of the parents unknown; `fraction` of the animals genotyped, in random order.
struct Fixture {
  int32_t n = 0;
  std::vector<int32_t> ped, list;
  std::vector<double> F;
  Mat A22i;  // dense inverse of A22
  A22INV_COMPONENTS r;
};

Fixture make_fixture(unsigned seed, int32_t n, double fraction, bool vurl = false) {
  std::mt19937 rng(seed);
  Fixture f;
  f.n = n;
  f.ped.assign(2 * static_cast<size_t>(n), 0);
  for (int32_t i = 4; i <= n; ++i)
    for (int p = 0; p < 2; ++p)
      if (rng() % 5 != 0)
        f.ped[2 * static_cast<size_t>(i - 1) + p] = std::max(1, i - 1 - static_cast<int32_t>(rng() % 20));
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  pedigree::tabular_relationship_matrix(f.ped, A, n);
  f.F.assign(static_cast<size_t>(n) + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) f.F[i] = A[static_cast<size_t>(i - 1) * (n + 1)] - 1.0;
  std::vector<int32_t> all(n);
  for (int32_t i = 0; i < n; ++i) all[i] = i + 1;
  std::shuffle(all.begin(), all.end(), rng);
  const auto n22 = static_cast<int32_t>(fraction * n);
  f.list.assign(all.begin(), all.begin() + n22);
  Mat A22(n22, n22);
  for (int32_t i = 0; i < n22; ++i)
    for (int32_t j = 0; j < n22; ++j) A22(i, j) = A[(f.list[i] - 1) + static_cast<size_t>(f.list[j] - 1) * n];
  f.A22i = dense::inverse_gesv_r8(A22);
  sparse::set_use_vurl(vurl);
  test::capture_stdout([&] { get_a22_inverse_components(f.list, f.ped, f.F, f.r); });
  sparse::set_use_vurl(false);
  return f;
}

std::vector<double> dense_diagonal(const Fixture& f) {
  std::vector<double> d(static_cast<size_t>(f.r.n22));
  for (int32_t i = 0; i < f.r.n22; ++i) d[i] = f.A22i(i, i);
  return d;
}

// Signs drawn here from the generator's words, bit k of each word for 31
// entries; `drop` steps are taken first.
std::vector<double> signs(runtime::Xorshift128& g, int32_t n) {
  std::vector<double> v(static_cast<size_t>(n));
  uint32_t word = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i % 31 == 0) word = g.next();
    v[i] = (word >> (i % 31)) & 1u ? -1.0 : 1.0;
  }
  if (n == 0) g.next();
  return v;
}

// Sum over the vectors of v .* (A22-inverse v), with the dense inverse.
void add_terms(const Mat& Ai, const std::vector<double>& v, std::vector<double>& sum) {
  const auto n = static_cast<int32_t>(v.size());
  for (int32_t i = 0; i < n; ++i) {
    double p = 0.0;
    for (int32_t j = 0; j < n; ++j) p += Ai(i, j) * v[j];
    sum[i] += v[i] * p;
  }
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol,
                     const std::string& what) {
  ASSERT_GE(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << what << " entry " << i;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::string team_line(std::string_view text, int team) {
  return runtime::fmt("(A,2I4)", text, runtime::num_procs(), team) + "\n";
}

// The builder's ordering step writes its ordering file in the working folder.
class A22iDiagonals : public test::InTempFolder {
 protected:
  void SetUp() override {
    test::InTempFolder::SetUp();
    reset_genomic_options_state();
    reset_genomic_genotype_store();
  }
  void TearDown() override {
    sparse::QORDANER4("reset", empty_);
    sparse::set_use_vurl(false);
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    test::InTempFolder::TearDown();
  }
  static void genotyped(int32_t n22) { genomic_genotype_store().n_genotyped = n22; }
  sparse::ija empty_;
};

// Every exact method on teams of 1 and 8: the diagonal of the dense inverse
// within 1e-10, and the same bits on both teams.
TEST_F(A22iDiagonals, ExactMethodsEqualTheDenseInverseOnAnyTeam) {
  Fixture f = make_fixture(11, 600, 0.3);
  Fixture fv = make_fixture(11, 600, 0.3, true);
  ASSERT_GT(f.r.Ai11f.n, 0);
  const std::vector<double> want = dense_diagonal(f);
  genotyped(f.r.n22);
  struct Method {
    const char* name;
    int nmrhs;  // 0: method 1a; -1: method 1; else method 2 with this nmRHS
  };
  const Method methods[] = {
      {"1a", 0}, {"1 (supernodal)", -1}, {"2, nmRHS 1", 1}, {"2, nmRHS 4", 4}, {"2, nmRHS 1000", 1000}};
  for (const Method& m : methods) {
    std::vector<double> by_team[2];
    for (int t = 0; t < 2; ++t) {
      const int team = t == 0 ? 1 : 8;
      runtime::TeamScope scope;
      scope.set(team);
      std::vector<double>& d = by_team[t];
      d.assign(static_cast<size_t>(f.r.n22), -99.0);
      const std::string out = test::capture_stdout([&] {
        if (m.nmrhs == 0) {
          CALCULATEA22IDIAGONALSEXACT1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, team);
        } else if (m.nmrhs == -2) {
          sparse::QORDANER4("factorization", f.r.Ai11);
          CALCULATEA22IDIAGONALSEXACT1(d, f.r.Ai11, f.r.Ai21, f.r.Ai22, f.r.iperm, team);
          sparse::QORDANER4("reset", f.r.Ai11);
        } else if (m.nmrhs < 0) {
          sparse::set_use_vurl(true);
          sparse::QORDANER4("factorization", fv.r.Ai11);
          CALCULATEA22IDIAGONALSEXACT1(d, fv.r.Ai11, fv.r.Ai21, fv.r.Ai22, fv.r.iperm, team);
          sparse::QORDANER4("reset", fv.r.Ai11);
          sparse::set_use_vurl(false);
        } else {
          CALCULATEA22IDIAGONALSEXACT2(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, m.nmrhs, team);
        }
      });
      const std::string_view text = m.nmrhs == 0  ? kA22iDiagExact1a
                                    : m.nmrhs < 0 ? kA22iDiagExact1
                                                  : kA22iDiagExact2;
      EXPECT_NE(out.find(team_line(text, m.nmrhs == -2 ? 1 : team)), std::string::npos) << m.name << ": " << out;
      expect_near_all(d, want, 1e-10, m.name);
    }
    EXPECT_TRUE(same_bits(by_team[0], by_team[1])) << m.name;
  }
}

// The dispatcher: each value's line and method, nmRHS as written.
TEST_F(A22iDiagonals, DispatcherLinesAndMethods) {
  Fixture f = make_fixture(5, 200, 0.4);
  genotyped(f.r.n22);
  const std::vector<double> exact = dense_diagonal(f);
  const int32_t n22 = f.r.n22;
  auto run_mc = [&](bool blocks) {
    std::vector<double> d(static_cast<size_t>(n22));
    test::capture_stdout([&] {
      if (blocks) CALCULATEA22IDIAGONALSMONTECARLO2(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, 10, 4, 1);
      else CALCULATEA22IDIAGONALSMONTECARLO1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, 10, 1);
    });
    return d;
  };
  const std::string e1a = team_line(kA22iDiagExact1a, 1), e2 = team_line(kA22iDiagExact2, 1),
                    mc = team_line(kA22iDiagMonteCarloThreads, 1);
  const std::string single = std::string(kA22iDiagSingle) + "\n";
  struct Case {
    int32_t which, nmrhs;
    std::string lines;
    std::vector<double> want;  // empty: unchanged
  };
  const std::vector<double> zeros(static_cast<size_t>(n22), 0.0);
  const Case cases[] = {
      {0, 16, "    No A22i diagonals\n", zeros},
      {1, 16, single + e1a, exact},
      {2, 4, "    Exact computation using repeated solutions (multiple-rhs = 4 )\n" + e2, exact},
      {2, 0, "    Exact computation using repeated solutions (multiple-rhs = 0 )\n" + e2, exact},
      {2, -5, "    Exact computation using repeated solutions (multiple-rhs = -5 )\n" + e2, exact},
      {2, 1000, "    Exact computation using repeated solutions (multiple-rhs = 1000 )\n" + e2, exact},
      {3, 16, "", {}},
      {4, 4, "    Monre Carlo Approximation (xorshift) rounds=      10\n" + mc, run_mc(false)},
      {5, 4, "    Monre Carlo Approximation (xorshift) rounds=      10 (multiple-rhs = 4 )\n" + mc, run_mc(true)},
      {7, 16, single + e1a, exact},
      {-1, 16, single + e1a, exact},
  };
  for (const Case& c : cases) {
    genomic_options_state().whichA22iDiag = c.which;
    std::vector<double> d(static_cast<size_t>(n22) + 2, 7.0);
    const std::string out = test::capture_stdout(
        [&] { calculate_a22i_diagonals(d, f.r.Ai11, f.r.Ai21, f.r.Ai22, f.r.Ai11f, f.r.iperm, 1, 10, c.nmrhs); });
    EXPECT_EQ(out, c.lines) << "whichA22iDiag " << c.which << " nmRHS " << c.nmrhs;
    if (c.want.empty()) {
      EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](double x) { return x == 7.0; })) << c.which;
    } else if (c.which >= 4 && c.which <= 5) {
      EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), d.begin())) << c.which;
    } else {
      expect_near_all(d, c.want, 1e-10, "whichA22iDiag " + std::to_string(c.which));
    }
    // Entries past n22 are never touched.
    EXPECT_EQ(d[n22], 7.0);
    EXPECT_EQ(d[n22 + 1], 7.0);
  }
}

// A NaN on Ai22's diagonal stops methods 1a and 1 at that animal and passes
// into method 2's entry.
TEST_F(A22iDiagonals, NaNOnTheDiagonalOfAi22) {
  Fixture f = make_fixture(3, 150, 0.4, true);
  genotyped(f.r.n22);
  f.r.Ai22.a[static_cast<size_t>(f.r.Ai22.ia[4] - 1)] = std::numeric_limits<double>::quiet_NaN();
  const std::string stop = runtime::list_fmt("NaN column=", 5) + "\n";
  std::vector<double> d(static_cast<size_t>(f.r.n22));
  EXPECT_EQ(
      test::expect_stop([&] { CALCULATEA22IDIAGONALSEXACT1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, 8); }),
      stop);
  sparse::set_use_vurl(true);
  EXPECT_EQ(test::expect_stop([&] { CALCULATEA22IDIAGONALSEXACT1(d, f.r.Ai11, f.r.Ai21, f.r.Ai22, f.r.iperm, 8); }),
            stop);
  sparse::set_use_vurl(false);
  test::capture_stdout([&] { CALCULATEA22IDIAGONALSEXACT2(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, 4, 8); });
  const std::vector<double> want = dense_diagonal(f);
  for (int32_t i = 0; i < f.r.n22; ++i) {
    if (i == 4) EXPECT_TRUE(std::isnan(d[i]));
    else EXPECT_NEAR(d[i], want[i], 1e-10) << i;
  }
}

// The published stream and the sign vectors of 31 and 32 entries; n = 0
// advances two steps.
TEST_F(A22iDiagonals, XorshiftWordsAndSignVectors) {
  int32_t x, y, z, w;
  xorshift128_default_seed(x, y, z, w);
  const std::array<int32_t, 4> words{x, y, z, w}, published{123456789, 362436069, 521288629, 88675123};
  EXPECT_EQ(words, published);
  for (uint32_t want : {3701687786u, 458299110u, 2500872618u}) {
    xorshift128_next(x, y, z, w);
    EXPECT_EQ(static_cast<uint32_t>(w), want);
  }
  // Bits 0..30 of 458299110 and 2500872618, a set bit written '-'.
  const std::string second = "+--++---+--+-+++-+++-+-+--+--++", third = "+-+-+-+--++-++-+++++-+++-+-+-++";
  auto text = [](const std::vector<double>& v, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += v[i] < 0 ? '-' : '+';
    return s;
  };
  for (int32_t n : {31, 32}) {
    xorshift128_default_seed(x, y, z, w);
    std::vector<double> v(static_cast<size_t>(n) + 1, 0.0);
    xorshift_fill_signs(n, v, x, y, z, w);
    EXPECT_EQ(text(v, 31), second) << n;
    if (n == 32) {
      EXPECT_EQ(v[31], third[0] == '-' ? -1.0 : 1.0);
    }
    EXPECT_EQ(v[n], 0.0) << n;
    // The state stands at the last word used: the second or the third.
    EXPECT_EQ(static_cast<uint32_t>(w), n == 31 ? 458299110u : 2500872618u) << n;
  }
  xorshift128_default_seed(x, y, z, w);
  std::vector<double> none;
  xorshift_fill_signs(0, none, x, y, z, w);
  EXPECT_EQ(static_cast<uint32_t>(w), 458299110u);
  // Columns of a matrix continue one state after one dropped step: the first
  // column of 31 rows takes the second word, the next the third.
  xorshift128_default_seed(x, y, z, w);
  Mat V(31, 2);
  xorshift_fill_signs_matrix(31, V, x, y, z, w);
  std::vector<double> c0(V.data(), V.data() + 31), c1(V.data() + 31, V.data() + 62);
  EXPECT_EQ(text(c0, 31), second);
  EXPECT_EQ(text(c1, 31), third);
  EXPECT_EQ(test::expect_stop([&] { xorshift_fill_signs(5, std::span<double>(c0.data(), 4), x, y, z, w); }),
            runtime::list_fmt(kSignsShort, 5, size_t{4}) + "\n");
}

// Components whose A22-inverse is itself diagonal: Ai22 diagonal and Ai21
// without elements, Ai11 of order 2.
A22INV_COMPONENTS diagonal_components(int32_t n22) {
  A22INV_COMPONENTS r;
  r.n22 = n22;
  r.Ai22.n = n22;
  for (int32_t i = 1; i <= n22; ++i) {
    r.Ai22.ia.push_back(i);
    r.Ai22.ja.push_back(i);
    r.Ai22.a.push_back(1.0 + 0.25 * i);
  }
  r.Ai22.ia.push_back(n22 + 1);
  r.Ai22.nel = n22;
  r.Ai21.n = n22;
  r.Ai21.m = 2;
  r.Ai21.ia.assign(static_cast<size_t>(n22) + 1, 1);
  r.Ai11f.n = 2;
  r.Ai11f.ia = {1, 3, 4};
  r.Ai11f.ja = {1, 2, 2};
  r.Ai11f.a = {2.0, -0.5, 3.0};
  r.Ai11f.nel = 3;
  r.iperm = {2, 1};
  return r;
}

// The sampled diagonal of a record: exact where no sampling is needed, the
// same as the sign vectors drawn here through the dense inverse otherwise,
// thread k's words, and the output lines.
TEST_F(A22iDiagonals, SampledDiagonalOfARecord) {
  // m = 0: every animal genotyped, diag(Ai22) whatever N (even 0).
  Fixture all = make_fixture(8, 60, 1.0);
  ASSERT_EQ(all.r.Ai11f.n, 0);
  test::capture_stdout([&] { get_a22inverse_diagonal(all.r, 0, std::nullopt, 4); });
  for (int32_t i = 1; i <= all.r.n22; ++i) EXPECT_EQ(all.r.A22iD[i - 1], sparse::get_ija(i, i, all.r.Ai22));
  // A diagonal A22-inverse: exact for every N.
  A22INV_COMPONENTS diag = diagonal_components(40);
  for (int32_t N : {1, 2, 7}) {
    get_a22inverse_diagonal(diag, N, std::nullopt, 3);
    for (int32_t i = 1; i <= 40; ++i) EXPECT_EQ(diag.A22iD[i - 1], 1.0 + 0.25 * i) << N;
  }
  // Two threads: stream k from the seeds plus (1..4) + k, the first
  // ceil(N/2) samples on stream 0, each sample after one dropped step.
  Fixture f = make_fixture(21, 300, 0.3);
  const int32_t n22 = f.r.n22, N = 7;
  std::vector<double> sum(static_cast<size_t>(n22), 0.0);
  const std::array<int32_t, 4> seeds{123456789, 362436069, 521288629, 88675123};
  for (int k = 0; k < 2; ++k) {
    runtime::Xorshift128 g{static_cast<uint32_t>(seeds[0] + 1 + k), static_cast<uint32_t>(seeds[1] + 2 + k),
                           static_cast<uint32_t>(seeds[2] + 3 + k), static_cast<uint32_t>(seeds[3] + 4 + k)};
    for (int s = 0; s < (k == 0 ? 4 : 3); ++s) {
      g.next();
      add_terms(f.A22i, signs(g, n22), sum);
    }
  }
  for (double& s : sum) s /= N;
  const std::string out = test::capture_stdout([&] { get_a22inverse_diagonal(f.r, N, std::nullopt, 2, 1); });
  expect_near_all(f.r.A22iD, sum, 1e-10, "two threads");
  EXPECT_EQ(out,
            "     Number of samples=         7\n"
            "    Seeds for RNG= 123456789 362436069 521288629  88675123\n"
            "    Thread:   0:  123456790  362436071  521288632   88675127\n" +
                team_line(kA22iDiagMonteCarloThreads, 2));
  // Absent seeds are the published ones.
  const std::vector<double> absent = f.r.A22iD;
  get_a22inverse_diagonal(f.r, N, seeds, 2);
  EXPECT_TRUE(same_bits(absent, f.r.A22iD));
  // Words wrap at 32 bits; the magnitude of -2^31 leaves the word at j.
  const std::string wrapped = test::capture_stdout([&] {
    get_a22inverse_diagonal(f.r, 1, std::array<int32_t, 4>{2147483647, -6, 0, -2147483647}, 1, 1);
  });
  EXPECT_NE(wrapped.find("    Thread:   0:          1          4          3 2147483643\n"), std::string::npos)
      << wrapped;
}

// The NaN guard: one repetition on one thread, then the stop; the record
// without components; no samples.
TEST_F(A22iDiagonals, SampledDiagonalGuards) {
  Fixture f = make_fixture(2, 120, 0.4);
  f.r.Ai22.a[static_cast<size_t>(f.r.Ai22.ia[2] - 1)] = std::numeric_limits<double>::quiet_NaN();
  const std::string one = runtime::fmt("(A,I10)", kA22iNaNCount, 1) + "\n";
  const std::string head =
      "     Number of samples=         3\n"
      "    Seeds for RNG= 123456789 362436069 521288629  88675123\n"
      "    Thread:   0:  123456790  362436071  521288632   88675127\n";
  EXPECT_EQ(test::expect_stop([&] { get_a22inverse_diagonal(f.r, 3, std::nullopt, 2, 1); }),
            head + team_line(kA22iDiagMonteCarloThreads, 2) + one + std::string(kA22iNaNParallel1) + "\n" +
                std::string(kA22iNaNParallel2) + "\n" + head + team_line(kA22iDiagMonteCarloThreads, 1) + one +
                std::string(kA22iNaNFound) + "\n");
  EXPECT_EQ(test::expect_stop([&] { get_a22inverse_diagonal(f.r, 3, std::nullopt, 1, 0); }), "");
  A22INV_COMPONENTS empty;
  EXPECT_EQ(test::expect_stop([&] { get_a22inverse_diagonal(empty, 10); }),
            runtime::list_fmt(kA22iNotAllocated) + "\n");
  Fixture g = make_fixture(2, 120, 0.4);
  EXPECT_EQ(test::expect_stop([&] { get_a22inverse_diagonal(g.r, 0, std::nullopt, 2, 1); }),
            runtime::list_fmt(kA22iDiagRounds, 0) + "\n");
}

// Stream k of the Monte-Carlo forms from (s2, s3, s4, (k+1) xor s1 xor
// 123456789), no dropped step; contiguous shares of the rounds or blocks.
std::vector<double> monte_carlo_here(const Mat& Ai, int32_t n22, const std::array<int32_t, 4>& s, int streams,
                                     const std::vector<std::vector<int>>& vectors_of_stream, int32_t rounds) {
  std::vector<double> sum(static_cast<size_t>(n22), 0.0);
  for (int k = 0; k < streams; ++k) {
    runtime::Xorshift128 g{static_cast<uint32_t>(s[1]), static_cast<uint32_t>(s[2]), static_cast<uint32_t>(s[3]),
                           static_cast<uint32_t>(k + 1) ^ static_cast<uint32_t>(s[0]) ^ 123456789u};
    for (int count : vectors_of_stream[k])
      for (int c = 0; c < count; ++c) add_terms(Ai, signs(g, n22), sum);
  }
  for (double& x : sum) x /= rounds;
  return sum;
}

TEST_F(A22iDiagonals, MonteCarloStreamsSeedsAndBlocks) {
  Fixture f = make_fixture(4, 250, 0.4);
  const int32_t n22 = f.r.n22;
  genotyped(n22);
  auto run = [&](bool blocks, int32_t rounds, int32_t nmrhs, int32_t threads) {
    std::vector<double> d(static_cast<size_t>(n22));
    test::capture_stdout([&] {
      if (blocks)
        CALCULATEA22IDIAGONALSMONTECARLO2(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, rounds, nmrhs, threads);
      else CALCULATEA22IDIAGONALSMONTECARLO1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, rounds, threads);
    });
    return d;
  };
  const std::array<int32_t, 4> def{123456789, 362436069, 521288629, 88675123};
  // One stream: both forms use the same ten vectors.
  const std::vector<double> one = monte_carlo_here(f.A22i, n22, def, 1, {{10}}, 10);
  expect_near_all(run(false, 10, 4, 1), one, 1e-10, "one vector a round");
  expect_near_all(run(true, 10, 4, 1), one, 1e-10, "blocks of 4, 4 and 2");
  // Three streams: ten rounds as 4, 3, 3; three blocks of 4, 4 and 2 vectors one to a stream.
  expect_near_all(run(false, 10, 4, 3), monte_carlo_here(f.A22i, n22, def, 3, {{4}, {3}, {3}}, 10), 1e-10,
                  "three streams");
  expect_near_all(run(true, 10, 4, 3), monte_carlo_here(f.A22i, n22, def, 3, {{4}, {4}, {2}}, 10), 1e-10,
                  "three streams of blocks");
  // The first seed takes part.
  genomic_options_state().mc_seeds[0] = 5;
  const std::array<int32_t, 4> s5{5, 362436069, 521288629, 88675123};
  expect_near_all(run(true, 10, 3, 2), monte_carlo_here(f.A22i, n22, s5, 2, {{3, 3}, {3, 1}}, 10), 1e-10,
                  "first seed 5");
  genomic_options_state().mc_seeds[0] = def[0];
  // The same estimate on teams of 1, 2 and 8 for 4 streams.
  for (bool blocks : {false, true}) {
    std::vector<double> first;
    for (int team : {1, 2, 8}) {
      runtime::TeamScope scope;
      scope.set(team);
      const std::vector<double> d = run(blocks, 37, 4, 4);
      if (first.empty()) first = d;
      else EXPECT_TRUE(same_bits(first, d)) << "blocks " << blocks << " team " << team;
    }
  }
  // With the message level above 0 the seeds line comes first.
  genomic_options_state().msg = 1;
  std::vector<double> d(static_cast<size_t>(n22));
  EXPECT_EQ(
      test::capture_stdout(
          [&] { CALCULATEA22IDIAGONALSMONTECARLO1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, 2, 1); }),
      "    Seeds for RNG= 123456789 362436069 521288629  88675123\n" + team_line(kA22iDiagMonteCarloThreads, 1));
}

// At N = 20,000 every entry of both forms lies within four standard errors
// of the exact diagonal; the error of entry i is sqrt(sum_{j != i} a_ij^2 / N).
TEST_F(A22iDiagonals, MonteCarloWithinFourStandardErrors) {
  Fixture f = make_fixture(9, 200, 0.3);
  const int32_t n22 = f.r.n22, N = 20000;
  genotyped(n22);
  for (bool blocks : {false, true}) {
    std::vector<double> d(static_cast<size_t>(n22));
    test::capture_stdout([&] {
      if (blocks) CALCULATEA22IDIAGONALSMONTECARLO2(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, N, 16, 4);
      else CALCULATEA22IDIAGONALSMONTECARLO1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, N, 4);
    });
    for (int32_t i = 0; i < n22; ++i) {
      double v = 0.0;
      for (int32_t j = 0; j < n22; ++j)
        if (j != i) v += f.A22i(i, j) * f.A22i(i, j);
      EXPECT_LE(std::fabs(d[i] - f.A22i(i, i)), 4.0 * std::sqrt(v / N)) << "blocks " << blocks << " entry " << i;
    }
  }
}

// Without Ai11 every method gives Ai22's diagonal exactly, Monte Carlo too.
TEST_F(A22iDiagonals, EmptyAi11GivesTheDiagonalOfAi22) {
  Fixture f = make_fixture(8, 60, 1.0);
  ASSERT_EQ(f.r.iperm.size(), 0u);
  genotyped(f.r.n22);
  std::vector<double> want(static_cast<size_t>(f.r.n22));
  for (int32_t i = 1; i <= f.r.n22; ++i) want[i - 1] = sparse::get_ija(i, i, f.r.Ai22);
  for (int which : {1, 2, 4, 5}) {
    genomic_options_state().whichA22iDiag = which;
    std::vector<double> d(want.size(), 7.0);
    test::capture_stdout(
        [&] { calculate_a22i_diagonals(d, f.r.Ai11, f.r.Ai21, f.r.Ai22, f.r.Ai11f, f.r.iperm, 2, 0, 4); });
    EXPECT_EQ(d, want) << which;
  }
}

// Bad sizes and components stop before any loop, with a message.
TEST_F(A22iDiagonals, InputsThatDoNotFitStop) {
  Fixture f = make_fixture(6, 100, 0.4);
  const int32_t n22 = f.r.n22;
  std::vector<double> d(static_cast<size_t>(n22));
  auto exact1a = [&](const A22INV_COMPONENTS& r, std::vector<double>& out) {
    CALCULATEA22IDIAGONALSEXACT1A(out, r.Ai11f, r.Ai21, r.Ai22, r.iperm, 1);
  };
  genotyped(n22 + 1);
  EXPECT_EQ(test::expect_stop([&] { exact1a(f.r, d); }),
            runtime::list_fmt(kA22iDiagCounts, n22 + 1, n22, d.size()) + "\n");
  genotyped(n22);
  std::vector<double> shorter(static_cast<size_t>(n22) - 1);
  EXPECT_EQ(test::expect_stop([&] { exact1a(f.r, shorter); }),
            runtime::list_fmt(kA22iDiagCounts, n22, n22, shorter.size()) + "\n");
  genomic_options_state().whichA22iDiag = 0;
  EXPECT_EQ(
      test::expect_stop(
          [&] { calculate_a22i_diagonals(shorter, f.r.Ai11, f.r.Ai21, f.r.Ai22, f.r.Ai11f, f.r.iperm, 1, 1, 1); }),
      std::string(kA22iDiagNone) + "\n" + runtime::list_fmt(kA22iDiagCounts, n22, n22, shorter.size()) + "\n");
  for (int32_t rounds : {0, -3}) {
    EXPECT_EQ(test::expect_stop([&] {
                CALCULATEA22IDIAGONALSMONTECARLO2(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, rounds, 4, 1);
              }),
              runtime::list_fmt(kA22iDiagRounds, rounds) + "\n");
    EXPECT_EQ(test::expect_stop([&] {
                CALCULATEA22IDIAGONALSMONTECARLO1A(d, f.r.Ai11f, f.r.Ai21, f.r.Ai22, f.r.iperm, rounds, 1);
              }),
              runtime::list_fmt(kA22iDiagRounds, rounds) + "\n");
  }
  struct Bad {
    const char* what;
    void (*spoil)(A22INV_COMPONENTS&);
  };
  const Bad bad[] = {
      {"Ai21", [](A22INV_COMPONENTS& r) { r.Ai21.ja[0] = r.Ai11f.n + 1; }},
      {"iperm", [](A22INV_COMPONENTS& r) { r.iperm[1] = r.iperm[0]; }},
      {"Ai11f", [](A22INV_COMPONENTS& r) { r.iperm.push_back(static_cast<int32_t>(r.iperm.size()) + 1); }},
      {"Ai22", [](A22INV_COMPONENTS& r) { r.Ai22.ja[0] = 0; }},
  };
  for (const Bad& b : bad) {
    A22INV_COMPONENTS r = f.r;
    b.spoil(r);
    EXPECT_EQ(test::expect_stop([&] { exact1a(r, d); }), runtime::list_fmt(kA22iDiagMismatch, b.what) + "\n")
        << b.what;
  }
  // A negative pivot stops before the threads start.
  A22INV_COMPONENTS neg = f.r;
  neg.Ai11f.a[static_cast<size_t>(neg.Ai11f.ia[2] - 1)] = -1.0;
  EXPECT_NE(test::expect_stop([&] { exact1a(neg, d); }).find("negative pivot"), std::string::npos);
  // The package's ordering must be the one iperm inverts.
  Fixture fv = make_fixture(6, 100, 0.4, true);
  std::swap(fv.r.iperm[0], fv.r.iperm[1]);
  sparse::set_use_vurl(true);
  sparse::QORDANER4("factorization", fv.r.Ai11);
  EXPECT_EQ(
      test::expect_stop([&] { CALCULATEA22IDIAGONALSEXACT1(d, fv.r.Ai11, fv.r.Ai21, fv.r.Ai22, fv.r.iperm, 4); }),
      runtime::list_fmt(kA22iDiagOrdering) + "\n");
}

}  // namespace
}  // namespace orvex::genomic

namespace orvex::genomic {
namespace {

// The products refuse an ordering that takes a factor position twice (the
// solve would give wrong numbers) and a factor row without its pivot (the
// solve would read past the values), as the diagonals do.
TEST_F(A22iDiagonals, ProductsRefuseOrderingsAndFactorsThatDoNotFit) {
  Fixture f = make_fixture(6, 100, 0.4);
  std::vector<double> x(static_cast<size_t>(f.r.n22), 1.0), y(x.size());
  struct Bad {
    const char* what;
    void (*spoil)(A22INV_COMPONENTS&);
  };
  const Bad bad[] = {
      {"iperm", [](A22INV_COMPONENTS& r) { r.iperm[1] = r.iperm[0]; }},
      {"Ai11f",
       [](A22INV_COMPONENTS& r) {
         // The last row loses its pivot.
         r.Ai11f.ia.back() -= 1;
         r.Ai11f.nel -= 1;
       }},
  };
  for (const Bad& b : bad) {
    A22INV_COMPONENTS r = f.r;
    b.spoil(r);
    EXPECT_EQ(test::expect_stop([&] { a22ic_times_vector(1.0, r, x, 0.0, y); }),
              std::string(kA22iMismatch) + "\n" + b.what + "\n");
    std::vector<double> d(x.size());
    EXPECT_EQ(
        test::expect_stop([&] { COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(r.Ai11f, r.Ai21, r.Ai22, r.iperm, 4, d); }),
        runtime::list_fmt(kA22iDiagMismatch, b.what) + "\n");
  }
}

}  // namespace
}  // namespace orvex::genomic
