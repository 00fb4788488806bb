// The APY inverse kernels and the dense APY inverse against two independent
// computations: numpy (tests/data/genomic/apy_inverse/make_reference.py, a
// sample of the elements) and a long-double Gauss-Jordan elimination here
// (every element). G = (Z Z' + 64 I) / 256 with Z in {-1, 0, 1} is rebuilt
// exactly on both sides; the upper triangle of Gpp starts as NaN, which must
// never be read. The Mendelian stops, replacements and refusals use blocks of
// dyadic numbers, so their m are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_dense_inverse.h"
#include "genomic/apy_inverse_kernels.h"
#include "genomic/apy_partition.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

using runtime::Matrix;
using runtime::MatrixRef;
using LMatrix = std::vector<std::vector<long double>>;
// Marks entries that must not take part. Arithmetic carries a NaN on into the results and Compare
// counts a NaN as a mismatch, so a forbidden read and an output element left unwritten both show
// up as failures.
constexpr double kKernelNaN = std::numeric_limits<double>::quiet_NaN();

// Each call adds a constant to the state, modulo 2^64, and returns a mixed copy of it, so a draw
// depends on the seed and on how many calls came before. Adding or dropping one call shifts all
// later draws.
uint64_t splitmix(uint64_t& s) {
  s += 0x9E3779B97F4A7C15ull;
  uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Inverse of a nonsingular matrix by Gauss-Jordan with partial pivoting.
LMatrix inverse_long(LMatrix a) {
  const size_t n = a.size();
  // x starts as the identity and takes the same row operations as a; once a has become the
  // identity, x holds the inverse.
  LMatrix x(n, std::vector<long double>(n, 0.0L));
  for (size_t i = 0; i < n; ++i) x[i][i] = 1.0L;
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[p], a[c]);
    std::swap(x[p], x[c]);
    // Copied, because the division at k == c turns a[c][c] into 1 while the later columns still
    // need the old pivot.
    const long double d = a[c][c];
    for (size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      x[c][k] /= d;
    }
    // Rows above the pivot are cleared as well as those below it, so no back substitution follows.
    for (size_t r = 0; r < n; ++r) {
      if (r == c || a[r][c] == 0.0L) continue;
      // Copied as well: at k == c the pivot row holds 1 and a[r][c] becomes zero, but the later
      // columns still need the factor.
      const long double f = a[r][c];
      for (size_t k = 0; k < n; ++k) {
        a[r][k] -= f * a[c][k];
        x[r][k] -= f * x[c][k];
      }
    }
  }
  return x;
}

// The exact G, its partition and the expected results of both computations.
struct Problem {
  int n = 0, ncore = 0;
  Matrix<double> G;
  std::vector<int> core, young;  // genotype indices, 0-based, in order
  apy_structure apy;             // partition only
  // Long-double references.
  LMatrix igpp, gpp, gpy, gi;
  std::vector<long double> gyy;
  // numpy's samples by section.
  std::map<std::string, std::vector<double>> numpy;
};

// Built at the first call and shared by both tests, so the long-double eliminations run once.
// Tests must copy whatever a kernel overwrites, as blocks_of does.
const Problem& problem() {
  static const Problem p = [] {
    Problem r;
    std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/apy_inverse/reference.txt");
    in >> r.n >> r.ncore;
    // Each section is a name, a count and that many values; the loop ends when no further name can
    // be read.
    std::string name;
    size_t count = 0;
    while (in >> name >> count) {
      std::vector<double>& v = r.numpy[name];
      v.resize(count);
      for (double& x : v) in >> x;
    }
    const int n = r.n, nsnp = 256;
    uint64_t s = 88;
    std::vector<double> z(static_cast<size_t>(n * nsnp));
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < nsnp; ++k) z[static_cast<size_t>(i * nsnp + k)] = double((splitmix(s) >> 33) % 3) - 1.0;
    r.G = Matrix<double>(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // The sum of 256 products of -1, 0 and 1 is an integer, and the divisor is a power of two,
        // so G carries no rounding. An animal with 170 nonzero genotypes gets (170 + 64) / 256 =
        // 0.9140625 on the diagonal.
        double t = 0.0;
        for (int k = 0; k < nsnp; ++k)
          t += z[static_cast<size_t>(i * nsnp + k)] * z[static_cast<size_t>(j * nsnp + k)];
        r.G(i, j) = (t + (i == j ? 64.0 : 0.0)) / 256.0;
      }
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // A Fisher-Yates shuffle on the stream that drew the genotypes: a change of n or nsnp
    // therefore also changes which animals are core.
    for (int i = n - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[splitmix(s) % uint64_t(i + 1)]);
    // Going through flags, rather than taking the first ncore entries of order directly, leaves
    // core and young in ascending order.
    std::vector<uint8_t> flag(static_cast<size_t>(n), 0);
    for (int k = 0; k < r.ncore; ++k) flag[static_cast<size_t>(order[static_cast<size_t>(k)])] = 1;
    for (int i = 0; i < n; ++i) (flag[static_cast<size_t>(i)] ? r.core : r.young).push_back(i);

    // build_apy_perm needs the counts, the flags and both arrays of nGen elements in place before
    // the call.
    r.apy.nGen = n;
    r.apy.nCore = r.ncore;
    r.apy.nYoung = n - r.ncore;
    r.apy.is_proven = flag;
    r.apy.perm = r.apy.iperm = std::vector<int32_t>(static_cast<size_t>(n));
    build_apy_perm(r.apy);

    const int nc = r.ncore, ny = n - nc;
    LMatrix gpp0(static_cast<size_t>(nc), std::vector<long double>(static_cast<size_t>(nc)));
    for (int a = 0; a < nc; ++a)
      for (int b = 0; b < nc; ++b) gpp0[size_t(a)][size_t(b)] = r.G(r.core[size_t(a)], r.core[size_t(b)]);
    r.igpp = inverse_long(gpp0);
    // P = inv(Gpp) Gpy, one column for each non-core animal. Together with igpp and m it gives the
    // APY blocks below.
    LMatrix P(size_t(nc), std::vector<long double>(size_t(ny), 0.0L));
    for (int a = 0; a < nc; ++a)
      for (int c = 0; c < ny; ++c) {
        long double t = 0.0L;
        for (int b = 0; b < nc; ++b) t += r.igpp[size_t(a)][size_t(b)] * r.G(r.core[size_t(b)], r.young[size_t(c)]);
        P[size_t(a)][size_t(c)] = t;
      }
    std::vector<long double> m(static_cast<size_t>(ny));
    for (int c = 0; c < ny; ++c) {
      long double t = 0.0L;
      for (int a = 0; a < nc; ++a) t += r.G(r.core[size_t(a)], r.young[size_t(c)]) * P[size_t(a)][size_t(c)];
      m[size_t(c)] = r.G(r.young[size_t(c)], r.young[size_t(c)]) - t;
    }
    // The core block is inv(Gpp) + P inv(M) P' with M = diag(m): starting from igpp, each non-core
    // animal adds one rank-one term.
    r.gpp = r.igpp;
    for (int a = 0; a < nc; ++a)
      for (int b = 0; b < nc; ++b)
        for (int c = 0; c < ny; ++c)
          r.gpp[size_t(a)][size_t(b)] += P[size_t(a)][size_t(c)] * P[size_t(b)][size_t(c)] / m[size_t(c)];
    r.gpy = P;
    for (int a = 0; a < nc; ++a)
      for (int c = 0; c < ny; ++c) r.gpy[size_t(a)][size_t(c)] = -P[size_t(a)][size_t(c)] / m[size_t(c)];
    r.gyy.resize(size_t(ny));
    for (int c = 0; c < ny; ++c) r.gyy[size_t(c)] = 1.0L / m[size_t(c)];

    // G with its non-core block replaced by Gyp inv(Gpp) Gpy + M, inverted.
    LMatrix gapy(static_cast<size_t>(n), std::vector<long double>(static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) gapy[size_t(i)][size_t(j)] = r.G(i, j);
    // On the diagonal, m[c] plus the product gives back G's own element. Between different
    // non-core animals just the part explained by the core remains, which is the APY assumption.
    for (int c = 0; c < ny; ++c)
      for (int d = 0; d < ny; ++d) {
        long double t = c == d ? m[size_t(c)] : 0.0L;
        for (int a = 0; a < nc; ++a) t += r.G(r.young[size_t(c)], r.core[size_t(a)]) * P[size_t(a)][size_t(d)];
        gapy[size_t(r.young[size_t(c)])][size_t(r.young[size_t(d)])] = t;
      }
    // The result is in genotype order, core and non-core mixed, as the dense inverse is compared.
    r.gi = inverse_long(gapy);
    return r;
  }();
  return p;
}

// |got - want| <= tol * the largest |want| of the section, element by element.
struct Compare {
  Compare(const char* w, double t) : what(w), tol(t) {}
  const char* what;
  double tol;
  double scale = 0.0;
  std::vector<std::pair<double, long double>> pairs;
  void add(double got, long double want) { pairs.emplace_back(got, want); }
  // Call it after the last add, because the scale is the maximum over the stored pairs: with a
  // largest |want| of 4 and tol 1e-10, an element may be off by 4e-10. The negated <= makes a NaN
  // count as bad. Mismatches are all counted, but just the first five are printed.
  void check() {
    for (const auto& [g, w] : pairs) scale = std::max(scale, static_cast<double>(std::fabs(w)));
    ASSERT_FALSE(pairs.empty()) << what;
    int bad = 0;
    for (size_t k = 0; k < pairs.size(); ++k)
      if (!(std::fabs(pairs[k].first - static_cast<double>(pairs[k].second)) <= tol * scale) && ++bad <= 5)
        ADD_FAILURE() << what << " element " << k << ": " << pairs[k].first << " against "
                      << static_cast<double>(pairs[k].second);
    EXPECT_EQ(bad, 0) << what;
  }
};

// The kernels work in place: Gpp, Gpy and Gyy go in as parts of G and come out as parts of the
// inverse, with Gyy as 1 / m. copy receives inv(Gpp).
struct KernelBlocks {
  Matrix<double> Gpp, Gpy, copy;
  std::vector<double> Gyy;
};

// The blocks of G by the partition, Gpp's upper triangle NaN.
KernelBlocks blocks_of(const Problem& p) {
  const int nc = p.ncore, ny = p.n - nc;
  KernelBlocks b{Matrix<double>(nc, nc), Matrix<double>(nc, ny), Matrix<double>(nc, nc, kKernelNaN),
                 std::vector<double>(size_t(ny))};
  for (int a = 0; a < nc; ++a)
    for (int c = 0; c < nc; ++c) b.Gpp(a, c) = a >= c ? p.G(p.core[size_t(a)], p.core[size_t(c)]) : kKernelNaN;
  for (int a = 0; a < nc; ++a)
    for (int c = 0; c < ny; ++c) b.Gpy(a, c) = p.G(p.core[size_t(a)], p.young[size_t(c)]);
  for (int c = 0; c < ny; ++c) b.Gyy[size_t(c)] = p.G(p.young[size_t(c)], p.young[size_t(c)]);
  return b;
}

// The kernel's blocks against both references at `tol`.
void check_blocks(const Problem& p, const KernelBlocks& b, double tol, const std::string& label) {
  const int nc = p.ncore, ny = p.n - nc;
  const std::vector<double>& np_lower = p.numpy.at("gpp_lower");
  const std::vector<double>& np_upper = p.numpy.at("gpp_upper");
  const std::vector<double>& np_gpy = p.numpy.at("gpy");
  const std::vector<double>& np_gyy = p.numpy.at("gyy");
  Compare lower{"lower Gpp", tol}, upper{"upper Gpp", tol}, gpy{"Gpy", tol}, gyy{"Gyy", tol}, copy{"copy", tol};
  Compare n_lower{"numpy lower Gpp", tol}, n_upper{"numpy upper Gpp", tol}, n_gpy{"numpy Gpy", tol},
      n_gyy{"numpy Gyy", tol};
  // Positions in numpy's samples, which are stored in loop order, column by column; the loops and
  // the modulus conditions must stay in step with that order. at() throws when a sample is too
  // short, and the size checks after the loops catch one that is too long.
  size_t kl = 0, ku = 0, kp = 0;
  for (int j = 0; j < nc; ++j) {
    for (int i = 0; i < nc; ++i) {
      copy.add(b.copy(i, j), p.igpp[size_t(i)][size_t(j)]);
      // The two triangles hold different matrices after a run: the lower one with the diagonal has
      // the APY core block, the strict upper one still has inv(Gpp).
      if (i >= j) {
        lower.add(b.Gpp(i, j), p.gpp[size_t(i)][size_t(j)]);
        // Takes about one element in 17: rows 0, 17, 34 of column 0, but rows 10, 27, 44 of column
        // 1, since 10 * 151 + 37 = 1547 = 17 * 91.
        if ((i * 151 + j * 37) % 17 == 0) n_lower.add(b.Gpp(i, j), np_lower.at(kl++));
      } else {
        upper.add(b.Gpp(i, j), p.igpp[size_t(i)][size_t(j)]);
        if ((i + j) % 29 == 0) n_upper.add(b.Gpp(i, j), np_upper.at(ku++));
      }
    }
  }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nc; ++i) {
      gpy.add(b.Gpy(i, j), p.gpy[size_t(i)][size_t(j)]);
      if ((i * 151 + j * 37) % 83 == 0) n_gpy.add(b.Gpy(i, j), np_gpy.at(kp++));
    }
  for (int j = 0; j < ny; ++j) {
    gyy.add(b.Gyy[size_t(j)], p.gyy[size_t(j)]);
    n_gyy.add(b.Gyy[size_t(j)], np_gyy.at(size_t(j)));
  }
  EXPECT_EQ(kl, np_lower.size());
  EXPECT_EQ(ku, np_upper.size());
  EXPECT_EQ(kp, np_gpy.size());
  SCOPED_TRACE(label);
  for (Compare* c : {&lower, &upper, &gpy, &gyy, &copy, &n_lower, &n_upper, &n_gpy, &n_gyy}) c->check();
}

TEST(ApyInverseKernels, BothKernelsGiveTheApyInverseBlocks) {
  const Problem& p = problem();
  // nc is 150 and ny 450, so among the block sizes 7 divides neither, 150 divides both and 4096
  // exceeds both.
  const int nc = p.ncore, ny = p.n - nc;
  // 0: the plain kernel; otherwise the blocked kernel's block size. On one
  // thread and on a team of three.
  for (int team : {1, 3})
    for (int block : {0, 1, 7, 150, 4096}) {
      runtime::TeamScope scope;
      scope.set(team);
      // Fresh blocks for each run, since the previous kernel overwrote its input.
      KernelBlocks b = blocks_of(p);
      test::capture_stdout([&] {
        if (block == 0) apy_inverse_kernel(nc, ny, b.Gpp.ref(), b.Gpy.ref(), b.Gyy, 0, b.copy.ref());
        else apy_inverse_kernel_v1(nc, ny, b.Gpp.ref(), b.Gpy.ref(), b.Gyy, block, 0, 0, 1.0, b.copy.ref());
      });
      check_blocks(p, b, 1e-10, "block size " + std::to_string(block) + ", team " + std::to_string(team));
    }
}

TEST(ApyInverseKernels, DenseApyInverseOfAFullG) {
  const Problem& p = problem();
  Matrix<double> Gi(p.n, p.n, 0.0);
  const std::string out = test::capture_stdout([&] { compute_apy_gi_from_g(Gi.ref(), p.G.ref(), p.apy); });
  // Keeps the text up to and including the second newline; output after that is not compared.
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1), " np         150\n ny         450\n");
  Compare all{"Gi", 1e-8}, sample{"numpy Gi", 1e-8};
  const std::vector<double>& np_gi = p.numpy.at("gi");
  size_t k = 0;
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i) {
      // Both triangles are compared, so Gi must come back as a full matrix.
      all.add(Gi(i, j), p.gi[size_t(i)][size_t(j)]);
      if ((i * 151 + j * 37) % 211 == 0) sample.add(Gi(i, j), np_gi.at(k++));
    }
  EXPECT_EQ(k, np_gi.size());
  all.check();
  sample.check();

  // Without a partition the dense inverse stops before anything is written.
  apy_structure bare;
  bare.nGen = p.n;
  bare.nCore = p.ncore;
  bare.nYoung = p.n - p.ncore;
  Matrix<double> untouched(p.n, p.n, 0.0);
  EXPECT_EQ(test::expect_stop([&] { compute_apy_gi_from_g(untouched.ref(), p.G.ref(), bare); }),
            " ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.\n");
  EXPECT_EQ(untouched, Matrix<double>(p.n, p.n, 0.0));
}

}  // namespace
}  // namespace orvex::genomic
