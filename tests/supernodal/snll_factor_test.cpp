// The supernodal factorization kernels: random SPD matrices rebuilt from the
// factor and compared with dense LAPACK, the Kachman pivot cases, the team
// independence of the factor, the log-determinant and the work simulation.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "runtime/blas_lapack.h"
#include "runtime/fpmode.h"
#include "runtime/threads.h"
#include "snll_test_util.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {
namespace {

using testing::analyse;
using testing::Layout;
using testing::load;
using testing::random_edges;
using testing::random_spd;
using testing::SymMatrix;
using testing::unload;

// ||A - L D L'||_F / ||A||_F from the dense factor (D on L's diagonal when ldl).
double residual(const SymMatrix& m, const std::vector<double>& L, bool ldl) {
  return testing::rebuild_residual(m.dense, m.dense, L, m.n, ldl);
}

// Largest difference between two factors against the largest entry of the
// second: both agree to rounding when it is about the unit roundoff.
double relative_gap(const std::vector<double>& L, const std::vector<double>& L0) {
  double diff = 0.0, size = 0.0;
  for (size_t k = 0; k < L.size(); ++k) {
    diff = std::max(diff, std::fabs(L[k] - L0[k]));
    size = std::max(size, std::fabs(L0[k]));
  }
  return diff / size;
}

std::vector<double> dense_cholesky(const SymMatrix& m) {
  std::vector<double> L(m.dense);
  const BlasInt nn = m.n;
  BlasInt info = 0;
  const testing::OneBlasThread one;
  dpotrf_("L", &nn, L.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  for (int32_t c = 0; c < m.n; ++c)
    for (int32_t i = 0; i < c; ++i) L[static_cast<size_t>(c) * m.n + i] = 0.0;
  return L;
}

struct Factored {
  Layout l;
  std::vector<double> ELNZ;
  std::vector<int32_t> iszero;
  int32_t rank = -1;
  int32_t info = -1;
};

Factored factor(const SymMatrix& m, int32_t b, bool kachman, bool ldl, int32_t nb = 256, int32_t threads = 1,
                double abs_tol = 1e-10, double rel_tol = 1e-10, double tree_task_flops = 5e7,
                int32_t out_of_memory_at = 0) {
  Factored f;
  f.l = analyse(m, b);
  f.ELNZ = load(f.l, m);
  f.iszero.assign(static_cast<size_t>(m.n), kFalse);
  SnllOptions opt;
  opt.ldl = ldl;
  opt.threads = threads;
  opt.tree_task_flops = tree_task_flops;
  opt.out_of_memory_at = out_of_memory_at;
  if (kachman) {
    snll_factor_kachman(f.l.view(), f.ELNZ.data(), f.iszero.data(), opt, abs_tol, rel_tol, nb, f.rank);
    f.info = 0;
  } else {
    snll_factor(f.l.view(), f.ELNZ.data(), opt, f.rank, f.info);
  }
  return f;
}

struct SpdCase {
  int32_t n;
  double density;
  int32_t b;
  int32_t nb;
};

class RandomSpd : public ::testing::TestWithParam<SpdCase> {};

TEST_P(RandomSpd, BothKernelsRebuildTheMatrixAndMatchDenseCholesky) {
  const SpdCase c = GetParam();
  const SymMatrix m = random_spd(c.n, random_edges(c.n, c.density, 7u + c.n), 11u + c.n);
  const std::vector<double> Lref = dense_cholesky(m);
  for (bool kachman : {false, true}) {
    for (bool ldl : {false, true}) {
      if (c.n > 1000 && ldl == kachman) continue;  // the large order: LL' plain and LDL' Kachman only
      const Factored f = factor(m, c.b, kachman, ldl, c.nb);
      ASSERT_EQ(f.info, 0);
      EXPECT_EQ(f.rank, c.n);
      std::vector<double> L = unload(f.l, f.ELNZ);
      // The large order rebuilds the matrix once; its LDL' factor is compared
      // with the dense one as L sqrt(D).
      if (c.n <= 1000 || !ldl) {
        EXPECT_LE(residual(m, L, ldl), 1e-12) << "kachman " << kachman << " ldl " << ldl;
      }
      if (ldl) {
        for (int32_t j = 0; j < c.n; ++j) {
          const double d = std::sqrt(L[static_cast<size_t>(j) * c.n + j]);
          L[static_cast<size_t>(j) * c.n + j] = 1.0;
          for (int32_t i = j; i < c.n; ++i) L[static_cast<size_t>(j) * c.n + i] *= d;
        }
      }
      double worst = 0.0;
      for (size_t k = 0; k < L.size(); ++k) worst = std::max(worst, std::fabs(L[k] - Lref[k]));
      EXPECT_LE(worst, 1e-11);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomSpd,
                         ::testing::Values(SpdCase{1, 0.0, 256, 256}, SpdCase{10, 0.3, 256, 256},
                                           SpdCase{10, 0.3, 2, 1}, SpdCase{257, 0.02, 256, 2},
                                           SpdCase{257, 0.02, 16, 256}, SpdCase{257, 0.02, 16, 1},
                                           SpdCase{2000, 0.002, 64, 2}));

// Dense roots of width b, b + 1 and 2b + 1: column blocks, then panels with a
// last panel of one column.
TEST(SnllFactor, DenseRootsAtThePanelEdge) {
  const int32_t b = 16;
  for (int32_t w : {b, b + 1, 2 * b + 1}) {
    const SymMatrix m = random_spd(w, random_edges(w, 1.0, 3u + w), 5u + w);
    for (bool kachman : {false, true})
      for (int32_t nb : {1, 2, 256}) {
        const Factored f = factor(m, b, kachman, true, nb);
        ASSERT_EQ(f.l.ns, 1);
        EXPECT_LE(residual(m, unload(f.l, f.ELNZ), true), 1e-12) << w << " " << nb;
      }
  }
}

// Panels wider than a tile of the trailing update (1,024 rows): each later
// panel's triangle is updated once, as by LAPACK on the dense block.
TEST(SnllFactor, PanelsWiderThanATileMatchDenseCholesky) {
  const int64_t b = 1100, w = 2 * b + 5, k = (w + b - 1) / b;
  std::mt19937 gen(29u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(static_cast<size_t>(w * w));
  for (int64_t j = 0; j < w; ++j) {
    A[static_cast<size_t>(j * w + j)] = static_cast<double>(w);
    for (int64_t i = j + 1; i < w; ++i) A[static_cast<size_t>(j * w + i)] = u(gen);
  }
  std::vector<double> packed(static_cast<size_t>(panel_offset(w - 1, w - 1, k, b) + 1));
  for (int64_t j = 0; j < w; ++j)
    for (int64_t i = j; i < w; ++i)
      packed[static_cast<size_t>(panel_offset(i, j, k, b))] = A[static_cast<size_t>(j * w + i)];
  ASSERT_EQ(potrf_panel_packed(w, packed.data(), b, k), 0);
  const BlasInt nn = static_cast<BlasInt>(w);
  BlasInt info = 0;
  dpotrf_("L", &nn, A.data(), &nn, &info, 1);
  ASSERT_EQ(info, 0);
  double gap = 0.0, size = 0.0;
  for (int64_t j = 0; j < w; ++j)
    for (int64_t i = j; i < w; ++i) {
      const double ref = A[static_cast<size_t>(j * w + i)];
      gap = std::max(gap, std::abs(packed[static_cast<size_t>(panel_offset(i, j, k, b))] - ref));
      size = std::max(size, std::abs(ref));
    }
  EXPECT_LE(gap / size, 1e-13);
}

// Running out of memory inside a subtree task, or in the top of the tree
// after the tasks, reaches the caller as bad_alloc (not a terminate from
// inside the team), with the caller's default team restored; the same call
// then succeeds.
TEST(SnllFactor, OutOfMemoryInsideTheTreeReachesTheCaller) {
  const SymMatrix m = random_spd(30 * 30 + 20, testing::forest_edges(30, 30, 20, 9u), 13u);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(3);
  const Factored ok = factor(m, 32, false, true, 256, 4, 1e-10, 1e-10, 0.0);
  ASSERT_EQ(ok.info, 0);
  const int32_t ns = ok.l.view().ns;
  for (bool kachman : {false, true}) {
    for (int32_t at : {1, ns / 2, ns}) {
      SCOPED_TRACE(::testing::Message() << "kachman " << kachman << " at " << at);
      EXPECT_THROW(factor(m, 32, kachman, true, 256, 4, 1e-10, 1e-10, 0.0, at), std::bad_alloc);
      EXPECT_EQ(omp_get_max_threads(), 3);
      EXPECT_THROW(factor(m, 32, kachman, true, 256, 1, 1e-10, 1e-10, 5e7, at), std::bad_alloc);
      EXPECT_EQ(omp_get_max_threads(), 3);
    }
  }
  const Factored again = factor(m, 32, false, true, 256, 4, 1e-10, 1e-10, 0.0);
  EXPECT_EQ(again.ELNZ, ok.ELNZ);
  omp_set_num_threads(saved);
}

TEST(SnllFactor, TreeTasksAndBlasThreadsGiveTheSameBits) {
  // Tree tasks forced on (no work threshold), dependent equations inside the
  // blocks so that replaced pivots are part of the bits.
  SymMatrix m = random_spd(30 * 30 + 20, testing::forest_edges(30, 30, 20, 9u), 13u);
  for (int32_t blk = 0; blk < 30; blk += 3) {
    const int32_t i = blk * 30 + 5, j = blk * 30 + 6;
    for (int32_t k = 0; k < m.n; ++k) m.at(j, k) = m.at(k, j) = m.at(i, k);
    m.at(j, j) = m.at(i, i);
  }
  testing::compress(m);
  const Factored one = factor(m, 32, true, true, 8, 1, 1e-10, 1e-10, 0.0);
  EXPECT_EQ(one.rank, m.n - 10);
  for (int32_t team : {2, 8}) {
    runtime::reset_thread_state();
    runtime::thread_state().record_teams = true;
    const Factored many = factor(m, 32, true, true, 8, team, 1e-10, 1e-10, 0.0);
    ASSERT_EQ(runtime::thread_state().teams.size(), 1u);
    EXPECT_EQ(runtime::thread_state().teams[0].team, team);
    runtime::reset_thread_state();
    ASSERT_EQ(many.ELNZ.size(), one.ELNZ.size());
    EXPECT_EQ(std::memcmp(many.ELNZ.data(), one.ELNZ.data(), one.ELNZ.size() * sizeof(double)), 0) << team;
    EXPECT_EQ(many.iszero, one.iszero);
    EXPECT_EQ(many.rank, one.rank);
  }
  const SymMatrix spd = random_spd(30 * 30 + 20, testing::forest_edges(30, 30, 20, 9u), 13u);
  for (int blas : {1, 4}) {
    openblas_set_num_threads(blas);
    const Factored f = factor(spd, 32, false, false, 256, 8, 1e-10, 1e-10, 0.0);
    EXPECT_LE(residual(spd, unload(f.l, f.ELNZ), false), 1e-12);
  }
  openblas_set_num_threads(1);
}

TEST(SnllFactor, ThinUpdatesByRowsGiveTheColumnLoopsBits) {
  // A sparse random matrix: narrow supernodes whose long row tails update
  // later supernodes one or two columns at a time, plus dependent equations
  // so that replaced pivots take part.
  SymMatrix m = random_spd(600, random_edges(600, 0.006, 21u), 5u);
  for (int32_t i = 0; i < 40; i += 4)
    for (int32_t k = 0; k < m.n; ++k) m.at(i + 1, k) = m.at(k, i + 1) = m.at(i, k);
  for (int32_t i = 0; i < 40; i += 4) m.at(i + 1, i + 1) = m.at(i, i);
  testing::compress(m);
  for (bool kachman : {true, false}) {
    if (!kachman) m = random_spd(600, random_edges(600, 0.006, 21u), 5u);
    std::vector<double> bits[2];
    std::vector<int32_t> flags[2];
    for (int pass = 0; pass < 2; ++pass) {
      const Layout l = analyse(m, 16);
      bits[pass] = load(l, m);
      flags[pass].assign(static_cast<size_t>(m.n), kFalse);
      SnllOptions opt;
      opt.thin_updates_by_rows = pass == 0;
      int32_t rank = -1, info = -1;
      if (kachman) {
        snll_factor_kachman(l.view(), bits[pass].data(), flags[pass].data(), opt, 1e-10, 1e-10, 4, rank);
        EXPECT_EQ(rank, m.n - 10);
      } else {
        snll_factor(l.view(), bits[pass].data(), opt, rank, info);
        EXPECT_EQ(info, 0);
        EXPECT_LE(residual(m, unload(l, bits[pass]), true), 1e-12);
      }
    }
    ASSERT_EQ(bits[0].size(), bits[1].size());
    EXPECT_EQ(std::memcmp(bits[0].data(), bits[1].data(), bits[0].size() * sizeof(double)), 0) << kachman;
    EXPECT_EQ(flags[0], flags[1]);
  }
}

// A sparse part whose columns reach a trailing part that fills in slowly:
// narrow supernodes over a nearly dense top of the tree. With `wide`, the
// top ends in a clique of 300 equations joined to all later ones but the
// last (a supernode 300 wide with rows below) and a dense root of 400.
SymMatrix dense_top_matrix(int32_t sparse, int32_t top, double top_density, unsigned seed, bool wide = false) {
  std::vector<std::pair<int32_t, int32_t>> e = random_edges(sparse, 3.0 / sparse, seed);
  std::mt19937 gen(seed + 1u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int32_t n = sparse + top;
  const int32_t clique = n - 700;  // its first equation
  auto in_clique = [&](int32_t i) { return wide && i >= clique && i < clique + 300; };
  for (int32_t i = 0; i < sparse; ++i)
    if (u(gen) < 0.05) {
      const int32_t j = sparse + static_cast<int32_t>(u(gen) * top);
      if (!in_clique(j)) e.emplace_back(i, j);
    }
  for (int32_t i = sparse; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (u(gen) < top_density && !in_clique(i) && !in_clique(j)) e.emplace_back(i, j);
  if (wide) {
    for (int32_t i = clique; i < n; ++i)
      for (int32_t j = i + 1; j < n; ++j)
        if (!in_clique(i) || j < n - 1) e.emplace_back(i, j);
  }
  return random_spd(n, e, seed + 2u);
}

// Row and column j become copies of row and column i (a dependent equation).
void copy_equation(SymMatrix& m, int32_t i, int32_t j) {
  for (int32_t k = 0; k < m.n; ++k) m.at(j, k) = m.at(k, j) = m.at(i, k);
  m.at(j, j) = m.at(i, i);
}

// On one thread a wide root goes in groups of panels through a buffer; it
// gives the bits of the panel-by-panel road, which the teams keep, plain and
// Kachman (a copied equation), with groups whose last panel is narrower than
// the others or which hold a single panel, and it stops at the same column
// of a block that is not positive definite.
TEST(SnllFactor, PanelGroupsGiveThePanelByPanelBits) {
  struct Case {
    int32_t n, b;
    int64_t group_columns;
  };
  for (const Case c : {Case{300, 16, 48}, Case{263, 8, 64}, Case{200, 16, 32}}) {
    const SymMatrix spd = random_spd(c.n, random_edges(c.n, 1.0, 41u + c.n), 43u + c.n);
    SymMatrix dependent = spd;
    copy_equation(dependent, 5, c.n / 2);
    testing::compress(dependent);
    SymMatrix indefinite = spd;
    indefinite.at(c.n - 20, c.n - 20) = -1.0;
    testing::compress(indefinite);
    const Layout l = analyse(spd, c.b);
    ASSERT_EQ(l.view().ns, 1);
    const std::vector<double> L0 = dense_cholesky(spd);
    for (int kind = 0; kind < 3; ++kind) {
      const bool kachman = kind == 1;
      const SymMatrix& m = kind == 0 ? spd : kind == 1 ? dependent : indefinite;
      std::vector<double> first;
      std::vector<int32_t> first_flags;
      int32_t first_info = 0;
      // Panel by panel, then in groups, then in groups asked for on a team.
      for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(::testing::Message() << c.n << " " << c.b << " kind " << kind << " way " << way);
        std::vector<double> v = load(l, m);
        std::vector<int32_t> flags(static_cast<size_t>(c.n), kFalse);
        SnllOptions opt;
        opt.ldl = false;
        opt.threads = way == 2 ? 3 : 1;
        opt.panel_group_columns = way == 0 ? -1 : c.group_columns;
        int32_t rank = -1, info = -1;
        if (kachman) {
          snll_factor_kachman(l.view(), v.data(), flags.data(), opt, 1e-10, 1e-10, 256, rank);
          EXPECT_EQ(rank, c.n - 1);
        } else {
          snll_factor(l.view(), v.data(), opt, rank, info);
          if (kind == 0) {
            ASSERT_EQ(info, 0);
            EXPECT_LE(relative_gap(unload(l, v), L0), 1e-13);
          } else {
            EXPECT_GT(info, 0);
          }
        }
        if (way == 0) {
          first = v;
          first_flags = flags;
          first_info = info;
        } else if (kind == 2) {
          EXPECT_EQ(info, first_info);
        } else {
          EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0);
          EXPECT_EQ(flags, first_flags);
        }
      }
    }
  }
}

TEST(SnllFactor, DenseTopAgreesWithSupernodeBySupernode) {
  SymMatrix m = dense_top_matrix(500, 1200, 0.02, 31u, true);
  // Dependent equations inside the top: in narrow supernodes, in the wide
  // one and in the wide root, so that replaced pivots fall inside groups and
  // slices.
  for (auto [i, j] : {std::pair{520, 560}, std::pair{650, 880}, std::pair{1100, 1250}, std::pair{1500, 1550},
                      std::pair{1690, 1691}})
    copy_equation(m, i, j);
  testing::compress(m);
  for (int32_t b : {64, 256}) {
    const Layout l = analyse(m, b);
    EXPECT_GT(dense_top_first(l.view()), 0) << b;
    // The top from column 601 on: narrow supernodes too.
    const int32_t t0 = l.view().sol2snode[600];
    ASSERT_LT(t0, l.ns - 8) << b;
    const auto* SN = l.view().snode;
    int32_t widest = 0;
    for (int32_t t = t0; t < l.ns; ++t) widest = std::max(widest, SN[t] - SN[t - 1]);
    EXPECT_EQ(widest, 300);                        // a wide supernode with rows below
    EXPECT_GE(SN[l.ns] - SN[l.ns - 1], 399) << b;  // and a wide root
    for (int32_t nb : {1, 8, 256}) {
      // Passes: the dense top, supernode by supernode, the top that finds
      // no room for its block, and the top that finds none for the panels
      // of the updates from below.
      std::vector<double> v[4];
      std::vector<int32_t> flags[4];
      int32_t rank[4] = {-1, -1, -1, -1};
      for (int pass = 0; pass < 4; ++pass) {
        v[pass] = load(l, m);
        flags[pass].assign(static_cast<size_t>(m.n), kFalse);
        SnllOptions opt;
        opt.ldl = false;
        opt.dense_top = pass != 1;
        opt.dense_top_from = t0;
        opt.out_of_memory_at = pass == 2 ? -1 : pass == 3 ? -2 : 0;
        snll_factor_kachman(l.view(), v[pass].data(), flags[pass].data(), opt, 1e-10, 1e-10, nb, rank[pass]);
      }
      // Without room the top is the one of supernode by supernode.
      EXPECT_EQ(v[3], v[2]) << b << " " << nb;
      EXPECT_EQ(v[2], v[1]) << b << " " << nb;
      EXPECT_EQ(rank[0], m.n - 5) << b << " " << nb;
      // The factors (unused storage, such as the upper triangles of the
      // blocks, left out).
      const std::vector<double> L1 = unload(l, v[1]);
      for (int pass : {0, 2}) {
        EXPECT_EQ(rank[pass], rank[1]) << pass;
        EXPECT_EQ(flags[pass], flags[1]) << pass;
        EXPECT_LE(relative_gap(unload(l, v[pass]), L1), 1e-12) << b << " " << nb << " pass " << pass;
      }
    }
  }
  // Positive definite: the plain kernel's factor rebuilds the matrix, in
  // both forms, and equals LAPACK's.
  const SymMatrix spd = dense_top_matrix(500, 1200, 0.02, 32u, true);
  for (bool ldl : {false, true}) {
    const Layout l = analyse(spd, 64);
    ASSERT_GT(dense_top_first(l.view()), 0);
    std::vector<double> v = load(l, spd);
    SnllOptions opt;
    opt.dense_top_from = l.view().sol2snode[600];
    opt.ldl = ldl;
    int32_t rank = -1, info = -1;
    snll_factor(l.view(), v.data(), opt, rank, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(rank, spd.n);
    EXPECT_LE(residual(spd, unload(l, v), ldl), 1e-12);
    if (!ldl) {
      const std::vector<double> L = dense_cholesky(spd), ours = unload(l, v);
      double diff = 0.0;
      for (size_t k = 0; k < L.size(); ++k) diff = std::max(diff, std::fabs(L[k] - ours[k]));
      EXPECT_LE(diff, 1e-12);
    }
  }
}

// A relative tolerance high enough to replace pivots of ordinary equations:
// each is tested against its supernode's diagonal after the updates of every
// earlier column, so the dense top replaces exactly the pivots that
// supernode by supernode does, in narrow supernodes and in the later slices
// of wide ones (the clique of 300 and the root) alike, on every team.
TEST(SnllFactor, DenseTopTestsPivotsAgainstTheDiagonalOfSupernodeBySupernode) {
  SymMatrix m = dense_top_matrix(500, 1200, 0.02, 35u, true);
  // A strong part of low rank over the clique (equations 1000 .. 1299) and
  // the root (the last 400, but for the last one, which the clique does not
  // reach): once the first columns are factored, the later ones keep a small
  // share of their diagonal, so the root's reference diagonal is far below
  // its loaded one.
  std::mt19937 gen(36u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int32_t from = 1000, to = 1699, k = 330;
  std::vector<double> g(static_cast<size_t>((to - from) * k)), scale(static_cast<size_t>(to - from));
  for (double& x : g) x = u(gen);
  for (int32_t i = from; i < to; ++i) scale[static_cast<size_t>(i - from)] = std::sqrt(m.at(i, i) * 30.0 / k);
  for (int32_t i = from; i < to; ++i)
    for (int32_t j = from; j <= i; ++j) {
      double dot = 0.0;
      for (int32_t q = 0; q < k; ++q)
        dot += g[static_cast<size_t>((i - from) * k + q)] * g[static_cast<size_t>((j - from) * k + q)];
      const double add = dot * scale[static_cast<size_t>(i - from)] * scale[static_cast<size_t>(j - from)];
      m.at(i, j) += add;
      if (i != j) m.at(j, i) += add;
    }
  testing::compress(m);
  const Layout l = analyse(m, 64);
  const int32_t t0 = l.view().sol2snode[600];
  const auto* SN = l.view().snode;
  int32_t later = 0;  // replaced pivots in the later slices of wide supernodes
  for (double rel_tol : {0.2, 0.3, 0.45}) {
    std::vector<double> v[3];
    std::vector<int32_t> flags[3];
    int32_t rank[3] = {-1, -1, -1};
    for (int pass = 0; pass < 3; ++pass) {
      v[pass] = load(l, m);
      flags[pass].assign(static_cast<size_t>(m.n), kFalse);
      SnllOptions opt;
      opt.ldl = false;
      opt.dense_top = pass != 0;
      opt.dense_top_from = t0;
      opt.threads = pass == 2 ? 8 : 1;
      opt.tree_task_flops = 0.0;
      snll_factor_kachman(l.view(), v[pass].data(), flags[pass].data(), opt, 1e-10, rel_tol, 8, rank[pass]);
    }
    for (int32_t t = t0; t <= l.ns; ++t)
      for (int32_t c = SN[t - 1] + 256; c < SN[t]; ++c) later += flags[0][static_cast<size_t>(c - 1)] != kFalse;
    for (int pass : {1, 2}) {
      EXPECT_EQ(rank[pass], rank[0]) << rel_tol << " " << pass;
      EXPECT_EQ(flags[pass], flags[0]) << rel_tol << " " << pass;
      const std::vector<double> L = unload(l, v[pass]), L0 = unload(l, v[0]);
      double diff = 0.0;
      for (size_t k = 0; k < L.size(); ++k) diff = std::max(diff, std::fabs(L[k] - L0[k]));
      EXPECT_LE(diff, 1e-10) << rel_tol << " " << pass;
    }
    EXPECT_EQ(v[2], v[1]) << rel_tol;
  }
  EXPECT_GT(later, 20);
}

// Every road of the updates from below into the dense top: plain loops for
// all, joint panels for all (in place where their rows fill a run, or all
// through the buffer) and the default mix give the factor of the supernode
// by supernode walk to rounding, with the same replaced pivots; each road
// gives the same bits on every team and whether its joint panels are built
// one at a time, all at once or in the default batches. Some sparse equations reach most of
// the top (joint panels over a run), others a scattered part (joint panels
// through the buffer), most a few equations (loops).
TEST(SnllFactor, DenseTopTakesTheUpdatesFromBelowByEveryRoad) {
  SymMatrix m = dense_top_matrix(500, 1200, 0.02, 41u);
  std::mt19937 gen(43u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto join = [&](int32_t i, int32_t j) { m.at(i, j) = m.at(j, i) = 0.01 * (u(gen) - 0.5); };
  for (int32_t i = 0; i < 500; ++i) {
    if (i % 25 == 0) {
      for (int32_t j = 500; j < 1700; ++j)
        if (u(gen) < 0.6) join(i, j);
    } else if (i % 7 == 0) {
      for (int32_t j = 500; j < 1700; ++j)
        if (u(gen) < 0.08) join(i, j);
    }
  }
  for (auto [i, j] : {std::pair{25, 26}, std::pair{520, 1600}, std::pair{700, 701}}) copy_equation(m, i, j);
  testing::compress(m);
  const Layout l = analyse(m, 64);
  // The top from column 301 on: the sparse equations that reach it lie
  // below it, and so do many with a few rows in it.
  const int32_t t0 = l.view().sol2snode[300];
  ASSERT_LT(t0, l.ns - 8);
  struct Road {
    bool dense;
    int64_t loops_up_to;
    bool in_place;
    std::vector<int32_t> teams;
  };
  const Road roads[] = {{false, -1, true, {1}},
                        {true, -1, true, {1, 8}},
                        {true, int64_t{1} << 40, true, {1, 8}},
                        {true, 0, true, {1, 2, 8}},
                        {true, 0, false, {1, 2, 8}}};
  std::vector<double> L0;
  std::vector<int32_t> flags0;
  for (const Road& r : roads) {
    SCOPED_TRACE(::testing::Message() << "dense " << r.dense << " loops " << r.loops_up_to << " in place "
                                      << r.in_place);
    std::vector<double> first;
    std::vector<std::pair<int32_t, int64_t>> runs;  // team, words of panels at once
    for (int32_t team : r.teams) runs.emplace_back(team, 0);
    if (r.dense) runs.insert(runs.end(), {{1, 1}, {r.teams.back(), 1}, {1, int64_t{1} << 40}});
    for (auto [team, batch] : runs) {
      std::vector<double> v = load(l, m);
      std::vector<int32_t> flags(static_cast<size_t>(m.n), kFalse);
      SnllOptions opt;
      opt.ldl = true;
      opt.threads = team;
      opt.tree_task_flops = 0.0;
      opt.dense_top = r.dense;
      opt.dense_top_from = t0;
      opt.dense_top_loops_up_to = r.loops_up_to;
      opt.dense_top_joint_in_place = r.in_place;
      opt.panel_batch_words = batch;
      int32_t rank = -1;
      snll_factor_kachman(l.view(), v.data(), flags.data(), opt, 1e-10, 1e-10, 256, rank);
      EXPECT_EQ(rank, m.n - 3) << team;
      if (first.empty()) {
        first = v;
        const std::vector<double> L = unload(l, v);
        if (L0.empty()) {
          L0 = L;
          flags0 = flags;
          continue;
        }
        EXPECT_EQ(flags, flags0);
        EXPECT_LE(relative_gap(L, L0), 1e-12);
      } else {
        EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0) << team << " " << batch;
      }
    }
  }
}

// Two runs of the plain kernel stopped at the same failing supernode: the
// supernodes before it hold the same factor to rounding, the later ones
// still hold the loaded matrix.
void expect_stopped_alike(const Layout& l, const SymMatrix& m, const std::vector<double> (&v)[2], int32_t failing) {
  const auto* EX = l.view().EXTLNZ;
  const int64_t end = EX[static_cast<size_t>(failing) - 1] - 1;
  double diff = 0.0;
  for (int64_t k = 0; k < end; ++k) diff = std::max(diff, std::fabs(v[0][k] - v[1][k]));
  EXPECT_LE(diff, 1e-12);
  const std::vector<double> loaded = load(l, m);
  const int64_t later = EX[static_cast<size_t>(failing)] - 1;
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_TRUE(std::equal(v[pass].begin() + later, v[pass].end(), loaded.begin() + later)) << pass;
}

// A failure in the root's second slice, or in a narrow supernode of the top.
TEST(SnllFactor, DenseTopStopsAtTheFailingSupernode) {
  for (int32_t bad : {1600, 800}) {
    SCOPED_TRACE(bad);
    SymMatrix m = dense_top_matrix(500, 1200, 0.02, 33u, true);
    m.at(bad, bad) = -50.0;
    testing::compress(m);
    const Layout l = analyse(m, 64);
    ASSERT_GT(dense_top_first(l.view()), 0);
    const int32_t failing = l.view().sol2snode[bad];
    std::vector<double> v[2];
    int32_t info[2] = {-1, -1};
    for (int pass = 0; pass < 2; ++pass) {
      v[pass] = load(l, m);
      SnllOptions opt;
      opt.dense_top = pass == 0;
      opt.dense_top_from = l.view().sol2snode[600];
      int32_t rank = -1;
      snll_factor(l.view(), v[pass].data(), opt, rank, info[pass]);
      EXPECT_EQ(rank, m.n);
    }
    EXPECT_GT(info[0], 0);
    EXPECT_EQ(info[0], info[1]);
    expect_stopped_alike(l, m, v, failing);
    EXPECT_EQ(failing < l.ns, bad == 800);
  }
}

TEST(SnllFactor, DenseTopGivesTheSameBitsOnEveryTeam) {
  // Every large block lies in the top, where the team shares fixed pieces.
  SymMatrix m = dense_top_matrix(500, 1200, 0.02, 31u);
  copy_equation(m, 1300, 1350);
  testing::compress(m);
  const Factored one = factor(m, 64, true, true, 8, 1, 1e-10, 1e-10, 0.0);
  ASSERT_GT(dense_top_first(one.l.view()), 0);
  EXPECT_EQ(one.rank, m.n - 1);
  for (int32_t team : {2, 8}) {
    const Factored many = factor(m, 64, true, true, 8, team, 1e-10, 1e-10, 0.0);
    ASSERT_EQ(many.ELNZ.size(), one.ELNZ.size());
    EXPECT_EQ(std::memcmp(many.ELNZ.data(), one.ELNZ.data(), one.ELNZ.size() * sizeof(double)), 0) << team;
    EXPECT_EQ(many.iszero, one.iszero);
  }
}

// Large supernodes outside the dense top (the clique of 300 below it, or the
// whole top factored supernode by supernode) take calls large enough for a
// team: they are shared in fixed pieces, so the factor has the same bits on
// every team, with tree tasks or without, in both kernels.
// Keeps the factor and flags of the first team (1) and checks those of every
// later team against them bit for bit.
void same_bits_as_first_team(int32_t team, const std::vector<double>& v, const std::vector<int32_t>& flags,
                             std::vector<double>& first, std::vector<int32_t>& first_flags) {
  if (team == 1) {
    first = v;
    first_flags = flags;
    return;
  }
  ASSERT_EQ(v.size(), first.size());
  EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0);
  EXPECT_EQ(flags, first_flags);
}

TEST(SnllFactor, LargeSupernodesBelowTheTopGiveTheSameBitsOnEveryTeam) {
  const SymMatrix spd = dense_top_matrix(500, 1200, 0.02, 37u, true);
  SymMatrix dependent = spd;
  copy_equation(dependent, 1100, 1250);
  testing::compress(dependent);
  struct RunCase {
    int32_t b;
    bool top;
    double tree_flops;
  };
  // Panel size 512 leaves the root of 400 one block, factored in pieces.
  for (const RunCase& c : {RunCase{64, true, 0.0}, RunCase{64, true, 5e7}, RunCase{64, false, 0.0},
                           RunCase{64, false, 5e7}, RunCase{512, false, 0.0}}) {
    const Layout l = analyse(spd, c.b);
    const auto& SN = l.snode;
    int32_t widest_below_top = 0;
    const int32_t t0 = c.top ? dense_top_first(l.view()) : 0;
    for (int32_t t = 1; t < (t0 > 0 ? t0 : l.ns + 1); ++t)
      widest_below_top = std::max(widest_below_top, SN[t] - SN[t - 1]);
    EXPECT_GE(widest_below_top, 150);
    for (bool kachman : {true, false}) {
      std::vector<double> first;
      std::vector<int32_t> first_flags;
      for (int32_t team : {1, 2, 8}) {
        SCOPED_TRACE(::testing::Message()
                     << c.b << " " << c.top << " " << c.tree_flops << " " << kachman << " " << team);
        const SymMatrix& m = kachman ? dependent : spd;
        std::vector<double> v = load(l, m);
        std::vector<int32_t> flags(static_cast<size_t>(m.n), kFalse);
        SnllOptions opt;
        opt.threads = team;
        opt.dense_top = c.top;
        opt.tree_task_flops = c.tree_flops;
        int32_t rank = -1, info = -1;
        if (kachman) {
          snll_factor_kachman(l.view(), v.data(), flags.data(), opt, 1e-10, 1e-10, 32, rank);
          EXPECT_EQ(rank, m.n - 1);
        } else {
          snll_factor(l.view(), v.data(), opt, rank, info);
          EXPECT_EQ(info, 0);
        }
        if (team == 1 && !kachman) {
          EXPECT_LE(residual(m, unload(l, v), true), 1e-12);
        }
        same_bits_as_first_team(team, v, flags, first, first_flags);
      }
    }
  }
}

// Updates through the scatter buffer whose rows below the target's columns
// fall into long runs of consecutive target rows (subtracted run by run),
// rows spread one by one (row by row) and a run that goes on from the
// target's last columns into its rows below, into a supernode with rows
// below and into a panel-packed root: against dense LAPACK, with the same
// bits on every team.
TEST(SnllFactor, BufferedUpdatesByRunsAndByRowsMatchDenseCholesky) {
  // X (columns 0-63), Y (64-127) and Z (128-191) under the target T
  // (192-291), over a root R (292-1091); each of X, Y and Z is too wide to
  // join another's update.
  constexpr int32_t kX = 0, kY = 64, kZ = 128, kT = 192, kR = 292, n = 1092;
  std::vector<std::pair<int32_t, int32_t>> e;
  auto clique = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
      for (int32_t j = i + 1; j < to; ++j) e.emplace_back(i, j);
  };
  auto reach = [&](int32_t from, int32_t to, auto&& rows) {
    for (int32_t i = from; i < to; ++i)
      for (int32_t row : rows) e.emplace_back(i, row);
  };
  clique(kX, kY);
  clique(kY, kZ);
  clique(kZ, kT);
  clique(kT, kR);
  for (int32_t i = kR; i + 1 < n; ++i) e.emplace_back(i, i + 1);
  std::vector<int32_t> x_rows, y_rows, z_rows, t_rows;
  // X: every column of T, then 50 runs of 10 rows of R.
  for (int32_t j = kT; j < kR; ++j) x_rows.push_back(j);
  for (int32_t k = 0; k < 50; ++k)
    for (int32_t i = 0; i < 10; ++i) x_rows.push_back(kR + 16 * k + i);
  // Y: every third column of T and every other row of R.
  for (int32_t j = kT; j < kR; j += 3) y_rows.push_back(j);
  for (int32_t i = kR; i < n; i += 2) y_rows.push_back(i);
  // Z: two runs of T's columns, the second ending at T's last column and
  // going on into R's first rows.
  for (int32_t j = kT + 30; j < kT + 50; ++j) z_rows.push_back(j);
  for (int32_t j = kT + 80; j < kR + 100; ++j) z_rows.push_back(j);
  for (int32_t i = kR + 300; i < kR + 340; ++i) z_rows.push_back(i);
  // T reaches every row of R but the last, which R's first column reaches
  // (so that T and R stay two supernodes).
  for (int32_t i = kR; i < n - 1; ++i) t_rows.push_back(i);
  e.emplace_back(kR, n - 1);
  reach(kX, kY, x_rows);
  reach(kY, kZ, y_rows);
  reach(kZ, kT, z_rows);
  reach(kT, kR, t_rows);
  const SymMatrix spd = random_spd(n, e, 71u);
  SymMatrix dependent = spd;
  copy_equation(dependent, kT + 10, kT + 60);
  testing::compress(dependent);
  const std::vector<double> L0 = dense_cholesky(spd);
  // Panels of 64: the root is panel-packed and, taking its updates one by one,
  // subtracts the buffered ones by runs in its panels too.
  const Layout l = analyse(spd, 64);
  ASSERT_EQ(l.sol2snode[kT], l.sol2snode[kR - 1]);
  ASSERT_NE(l.sol2snode[kT], l.sol2snode[kR]);
  for (bool top : {false, true})
    for (bool by_ranges : {true, false})
      for (bool kachman : {false, true}) {
        std::vector<double> first;
        std::vector<int32_t> first_flags;
        for (int32_t team : {1, 2, 3, 8}) {
          SCOPED_TRACE(::testing::Message() << top << " " << by_ranges << " " << kachman << " " << team);
          const SymMatrix& m = kachman ? dependent : spd;
          std::vector<double> v = load(l, m);
          std::vector<int32_t> flags(static_cast<size_t>(n), kFalse);
          SnllOptions opt;
          opt.ldl = false;
          opt.threads = team;
          opt.dense_top = top;
          opt.packed_updates_by_ranges = by_ranges;
          opt.tree_task_flops = 0.0;
          int32_t rank = -1, info = -1;
          if (kachman) {
            snll_factor_kachman(l.view(), v.data(), flags.data(), opt, 1e-10, 1e-10, 32, rank);
            EXPECT_EQ(rank, n - 1);
          } else {
            snll_factor(l.view(), v.data(), opt, rank, info);
            ASSERT_EQ(info, 0);
            EXPECT_LE(relative_gap(unload(l, v), L0), 1e-13);
          }
          same_bits_as_first_team(team, v, flags, first, first_flags);
        }
      }
}

// A block factored in pieces reports the failing column within the whole
// block, as one LAPACK call over it would, on every team.
TEST(SnllFactor, PlainKernelCountsTheFailingColumnAcrossPieces) {
  SymMatrix m = dense_top_matrix(500, 1200, 0.02, 37u, true);
  const int32_t bad = m.n - 100;  // 0-based, inside the root of 400
  m.at(bad, bad) = -1.0;
  testing::compress(m);
  const Layout l = analyse(m, 512);
  const int32_t root_first = l.snode[l.ns - 1];  // 1-based
  ASSERT_GE(l.snode[l.ns] - root_first, 399);
  for (int32_t team : {1, 8}) {
    std::vector<double> v = load(l, m);
    SnllOptions opt;
    opt.threads = team;
    opt.dense_top = false;
    int32_t rank = -1, info = -1;
    snll_factor(l.view(), v.data(), opt, rank, info);
    EXPECT_EQ(info, bad - (root_first - 1) + 1) << team;
  }
}

// Couplings of the sparse equations to the top about 1e-160 of the
// diagonal: their products, about 1e-320, are too small for normal numbers
// and land in fill of the top and of the supernodes below it. The factor
// has the same bits whether the caller computes with flush-to-zero and
// denormals-are-zero or not, on every team and in both kernels, holds no
// denormal value, and the caller's modes are unchanged after the call.
TEST(SnllFactor, TinyUpdatesGiveTheSameBitsWhateverTheCallersModes) {
  SymMatrix m = dense_top_matrix(500, 1200, 0.02, 37u);
  for (int32_t i = 0; i < 500; ++i)
    for (int32_t j = 500; j < m.n; ++j)
      if (m.at(i, j) != 0.0) m.at(i, j) = m.at(j, i) = m.at(i, j) * 1e-160;
  testing::compress(m);
  for (bool kachman : {true, false}) {
    std::vector<double> first;
    for (bool caller_flushes : {false, true})
      for (int32_t team : {1, 8}) {
        SCOPED_TRACE(::testing::Message() << kachman << " " << caller_flushes << " " << team);
        Factored f;
        bool modes_before = !caller_flushes, modes_after = !caller_flushes;
        std::thread worker([&] {
          if (caller_flushes) runtime::set_ftz_daz();
          modes_before = runtime::ftz_daz_enabled();
          f = factor(m, 64, kachman, true, 8, team, 1e-10, 1e-10, 0.0);
          modes_after = runtime::ftz_daz_enabled();
        });
        worker.join();
        EXPECT_EQ(modes_after, modes_before);
        EXPECT_EQ(f.rank, m.n);
        EXPECT_EQ(f.info, 0);
        EXPECT_TRUE(std::none_of(f.ELNZ.begin(), f.ELNZ.end(),
                                 [](double x) { return std::fpclassify(x) == FP_SUBNORMAL; }));
        if (first.empty()) {
          first = f.ELNZ;
          EXPECT_LE(residual(m, unload(f.l, f.ELNZ), true), 1e-12);
        } else {
          ASSERT_EQ(f.ELNZ.size(), first.size());
          EXPECT_EQ(std::memcmp(f.ELNZ.data(), first.data(), first.size() * sizeof(double)), 0);
        }
      }
  }
}

// Chains of narrow supernodes with many rows below (each the parent of the
// one before) over a wide root without rows below: the chains factored as
// one block each and the root taking its updates by ranges of its panels
// give the factor of the supernode by supernode walk to rounding, with the
// same replaced pivots (one in a chain, one in the root), and the same bits
// on every team and however many joint panels are built at once.
struct ChainCase {
  SymMatrix m;
  Layout l;
  std::vector<int32_t> linked;  // supernodes that may chain with their parent
};

ChainCase chain_matrix(bool dependent) {
  ChainCase c;
  c.m = dense_top_matrix(500, 1200, 0.02, 37u);
  auto linked = [](const Layout& l) {
    const auto* SN = l.view().snode;
    const auto* XB = l.view().XBSUB;
    const auto* s2s = l.view().sol2snode;
    auto narrow = [&](int32_t t) { return SN[t] - SN[t - 1] <= 32 && XB[t] - XB[t - 1] >= 256; };
    std::vector<int32_t> out;
    for (int32_t t = 1; t < l.ns; ++t)
      if (narrow(t) && XB[t] > XB[t - 1] && narrow(s2s[static_cast<size_t>(l.BSUB[XB[t - 1] - 1] - 1)]))
        out.push_back(t);
    return out;
  };
  if (dependent) {
    compress(c.m);
    const Layout l = analyse(c.m, 64);
    const std::vector<int32_t> t = linked(l);
    // A chain member's column copied into its parent's, and a column of the
    // root into the next.
    const int32_t a = t[t.size() / 2];
    const int32_t parent = l.view().sol2snode[static_cast<size_t>(l.BSUB[l.XBSUB[a - 1] - 1] - 1)];
    copy_equation(c.m, l.snode[a - 1] - 1, l.snode[parent - 1] - 1);
    const int32_t root = l.snode[l.ns - 1] - 1;
    copy_equation(c.m, root + 100, root + 101);
  }
  compress(c.m);
  c.l = analyse(c.m, 64);
  c.linked = linked(c.l);
  return c;
}

// The plain kernel on a team, the root (the last supernode) taking its
// updates from below by ranges of its panels or as the dense top.
SnllOptions root_road(const Layout& l, bool top, int32_t team) {
  SnllOptions opt;
  opt.ldl = false;
  opt.threads = team;
  opt.tree_task_flops = 0.0;
  opt.dense_top = top;
  opt.dense_top_from = top ? l.ns : 0;
  return opt;
}

// Two branches of narrow supernodes reach a wide root over two overlapping
// sets of its columns, each member with as many rows there as its partner
// in the other branch: in the order by rows their updates alternate, and a
// joint panel of one branch passes over the other's.
TEST(SnllFactor, InterleavedBranchesIntoAWideRootAgreeWithSupernodeBySupernode) {
  constexpr int32_t kLine = 30, kRoot = 360, r0 = 2 * kLine;
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i < kLine; ++i) {
    const int32_t a = i, b = kLine + i;
    if (i + 1 < kLine) {
      e.emplace_back(a, a + 1);
      e.emplace_back(b, b + 1);
    }
    // The first branch reaches root columns 0..179, the second 120..299;
    // each member adds a column of its own, so that no two merge.
    for (int32_t c = 0; c < 180; ++c) {
      e.emplace_back(a, r0 + c);
      e.emplace_back(b, r0 + 120 + c);
    }
    e.emplace_back(a, r0 + 300 + i);
    e.emplace_back(b, r0 + 330 + i);
  }
  for (int32_t i = r0; i < r0 + kRoot; ++i)
    for (int32_t j = i + 1; j < r0 + kRoot; ++j) e.emplace_back(i, j);
  const SymMatrix m = random_spd(r0 + kRoot, e, 41u);
  const Layout l = analyse(m, 64);
  ASSERT_EQ(l.ns, r0 + 1);  // every line member alone, then the root
  ASSERT_EQ(l.snode[l.ns] - l.snode[l.ns - 1], kRoot);
  std::vector<double> ref = load(l, m);
  {
    SnllOptions opt;
    opt.ldl = false;
    opt.dense_top = false;
    opt.packed_updates_by_ranges = false;
    int32_t rank = -1, info = -1;
    snll_factor(l.view(), ref.data(), opt, rank, info);
    ASSERT_EQ(info, 0);
    EXPECT_LE(residual(m, unload(l, ref), false), 1e-12);
  }
  // The root's updates by ranges of its panels, or as the dense top.
  for (bool top : {false, true}) {
    std::vector<double> first;
    const std::pair<int32_t, int64_t> runs[] = {{1, 0}, {3, 0}, {8, 1}, {1, int64_t{1} << 40}};
    for (auto [team, batch] : runs) {
      SCOPED_TRACE(::testing::Message() << "top " << top << " team " << team << " batch " << batch);
      std::vector<double> v = load(l, m);
      SnllOptions opt = root_road(l, top, team);
      opt.dense_top_loops_up_to = 0;
      opt.panel_batch_words = batch;
      int32_t rank = -1, info = -1;
      snll_factor(l.view(), v.data(), opt, rank, info);
      ASSERT_EQ(info, 0);
      EXPECT_LE(relative_gap(unload(l, v), unload(l, ref)), 1e-13);
      if (first.empty()) first = v;
      else EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0);
    }
  }
}

// Leaves that each reach a random share of a dense root's columns (leaf i
// its shares[i]; edges drawn from edge_seed, values from value_seed): every
// leaf is a supernode of one column below the root.
SymMatrix leaves_into_a_root(const std::vector<double>& shares, int32_t root, unsigned edge_seed,
                             unsigned value_seed) {
  const auto leaves = static_cast<int32_t>(shares.size());
  std::mt19937 gen(edge_seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i < leaves; ++i)
    for (int32_t c = 0; c < root; ++c)
      if (u(gen) < shares[static_cast<size_t>(i)]) e.emplace_back(i, leaves + c);
  for (int32_t i = leaves; i < leaves + root; ++i)
    for (int32_t j = i + 1; j < leaves + root; ++j) e.emplace_back(i, j);
  return random_spd(leaves + root, e, value_seed);
}

// Leaves that each reach a quarter of a wide root's columns, spread over
// all of it, send one-column panels through the buffer (no two join, none
// fills a run of the root): subtracted straight from the panels' values by
// runs of the root's rows, they give the buffer's bits on every team and
// batch bound, and the factor of supernode by supernode to rounding.
TEST(SnllFactor, OneColumnPanelsIntoAWideRootGiveTheBufferBits) {
  constexpr int32_t kLeaves = 60, kRoot = 1100;
  const SymMatrix m = leaves_into_a_root(std::vector<double>(kLeaves, 0.25), kRoot, 23u, 29u);
  const Layout l = analyse(m, 64);
  ASSERT_EQ(l.ns, kLeaves + 1);  // every leaf alone, then the root
  ASSERT_EQ(l.snode[l.ns] - l.snode[l.ns - 1], kRoot);
  auto run = [&](bool direct, bool ranges, int32_t team, int64_t batch) {
    std::vector<double> v = load(l, m);
    SnllOptions opt;
    opt.ldl = false;
    opt.threads = team;
    opt.dense_top = false;
    opt.packed_updates_by_ranges = ranges;
    opt.one_column_panels_direct = direct;
    opt.panel_batch_words = batch;
    int32_t rank = -1, info = -1;
    snll_factor(l.view(), v.data(), opt, rank, info);
    EXPECT_EQ(info, 0);
    return v;
  };
  const std::vector<double> by_supernodes = run(true, false, 1, 0);
  EXPECT_LE(residual(m, unload(l, by_supernodes), false), 1e-12);
  const std::vector<double> buffered = run(false, true, 1, 0);
  EXPECT_LE(relative_gap(unload(l, buffered), unload(l, by_supernodes)), 1e-13);
  const std::pair<int32_t, int64_t> runs[] = {{1, 0}, {3, 0}, {8, 1}, {1, int64_t{1} << 40}};
  for (auto [team, batch] : runs) {
    SCOPED_TRACE(::testing::Message() << "team " << team << " batch " << batch);
    const std::vector<double> v = run(true, true, team, batch);
    EXPECT_EQ(std::memcmp(v.data(), buffered.data(), v.size() * sizeof(double)), 0);
  }
}

// Tall one-column leaves that each reach 60 % of a wide root's columns,
// spread over all of it: by their fill no two join and none goes in place.
// Beside a family of leaves that reach nearly all of the root (joined by
// their fill into a panel in place over the whole root) they join that
// panel by the costs: other bits than without the costs. Alone they stay
// apart, since a panel of few columns in place streams the whole root for
// them: the bits without the costs. Both the packed root's road and the
// dense top's give the dense factor to rounding and the same bits on
// every team.
TEST(SnllFactor, TallOneColumnUpdatesJoinAPanelOverTheWholeRoot) {
  constexpr int32_t kTall = 80, kRoot = 600;
  struct Case {
    int32_t wide;  // leaves reaching 98 % of the root
    bool joined;
  };
  for (const Case c : {Case{24, true}, Case{0, false}}) {
    std::vector<double> shares(static_cast<size_t>(c.wide), 0.98);
    shares.resize(shares.size() + kTall, 0.6);
    const SymMatrix m = leaves_into_a_root(shares, kRoot, 31u, 37u);
    const Layout l = analyse(m, 64);
    ASSERT_EQ(l.ns, c.wide + kTall + 1);  // every leaf alone, then the root
    ASSERT_EQ(l.snode[l.ns] - l.snode[l.ns - 1], kRoot);
    const std::vector<double> dense = dense_cholesky(m);
    for (bool top : {false, true}) {
      auto run = [&](bool by_cost, int32_t team) {
        std::vector<double> v = load(l, m);
        SnllOptions opt = root_road(l, top, team);
        opt.joins_by_cost = by_cost;
        int32_t rank = -1, info = -1;
        snll_factor(l.view(), v.data(), opt, rank, info);
        EXPECT_EQ(info, 0);
        return v;
      };
      SCOPED_TRACE(::testing::Message() << "wide " << c.wide << " top " << top);
      const std::vector<double> by_fill = run(false, 1);
      EXPECT_LE(relative_gap(unload(l, by_fill), dense), 1e-13);
      const std::vector<double> first = run(true, 1);
      EXPECT_LE(relative_gap(unload(l, first), dense), 1e-13);
      EXPECT_EQ(std::memcmp(first.data(), by_fill.data(), first.size() * sizeof(double)) != 0, c.joined);
      for (int32_t team : {2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << "team " << team);
        const std::vector<double> v = run(true, team);
        EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0);
      }
    }
  }
}

TEST(SnllFactor, ChainsAndWideRootsAgreeWithSupernodeBySupernode) {
  const ChainCase c = chain_matrix(true);
  const SymMatrix& m = c.m;
  const Layout& l = c.l;
  ASSERT_GE(c.linked.size(), 20u);
  const int64_t root_width = l.snode[l.ns] - l.snode[l.ns - 1];
  ASSERT_GT(root_width, 2 * 64);
  ASSERT_EQ(l.XBSUB[l.ns], l.XBSUB[l.ns - 1]);  // no rows below the root
  struct Road {
    bool chains, ranges;
  };
  std::vector<double> L0;
  std::vector<int32_t> flags0;
  int32_t rank0 = -1;
  // The Kachman kernel on a team, the options set by `with`.
  std::vector<int32_t> flags;
  int32_t rank = -1;
  auto factor = [&](int32_t team, int32_t nb, auto with) {
    std::vector<double> v = load(l, m);
    flags.assign(static_cast<size_t>(m.n), kFalse);
    SnllOptions opt;
    opt.ldl = false;
    opt.threads = team;
    opt.tree_task_flops = 0.0;
    opt.dense_top = false;
    with(opt);
    rank = -1;
    snll_factor_kachman(l.view(), v.data(), flags.data(), opt, 1e-10, 1e-10, nb, rank);
    return v;
  };
  for (const Road r : {Road{false, false}, Road{true, false}, Road{false, true}, Road{true, true}}) {
    for (int32_t nb : {1, 8}) {
      std::vector<double> first;
      // team, words of joint panels built at once (0: the default)
      const std::pair<int32_t, int64_t> runs[] = {{1, 0}, {2, 0}, {8, 0}, {1, 1}, {8, 1}, {1, int64_t{1} << 40}};
      for (auto [team, batch] : runs) {
        SCOPED_TRACE(::testing::Message() << "chains " << r.chains << " ranges " << r.ranges << " nb " << nb
                                          << " team " << team << " batch " << batch);
        std::vector<double> v = factor(team, nb, [&](SnllOptions& opt) {
          opt.chains = r.chains;
          opt.packed_updates_by_ranges = r.ranges;
          opt.panel_batch_words = batch;
        });
        if (L0.empty()) {
          L0 = unload(l, v);
          flags0 = flags;
          rank0 = rank;
          EXPECT_EQ(rank, m.n - 2);
          first = v;
          break;  // the reference: supernode by supernode, one thread
        }
        EXPECT_EQ(rank, rank0);
        EXPECT_EQ(flags, flags0);
        if (first.empty()) {
          first = v;
          EXPECT_LE(relative_gap(unload(l, v), L0), 1e-12);
        } else {
          EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0);
        }
      }
    }
  }
  // Every joint panel through the buffer, in the chains (over the chain's
  // whole width) as in the root.
  {
    std::vector<double> first;
    for (int32_t team : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << "through the buffer, team " << team);
      std::vector<double> v = factor(team, 8, [](SnllOptions& opt) { opt.dense_top_joint_in_place = false; });
      EXPECT_EQ(rank, rank0);
      EXPECT_EQ(flags, flags0);
      EXPECT_LE(relative_gap(unload(l, v), L0), 1e-12);
      if (first.empty()) first = v;
      else EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0);
    }
  }
  // A replaced pivot in a chain member and one in the root.
  const int32_t root_first = l.snode[l.ns - 1];
  int32_t in_chain = 0, in_root = 0;
  for (int32_t col = 1; col <= m.n; ++col) {
    if (flags0[static_cast<size_t>(col - 1)] == kFalse) continue;
    const int32_t t = l.view().sol2snode[static_cast<size_t>(col - 1)];
    in_root += col >= root_first;
    in_chain += std::find(c.linked.begin(), c.linked.end(), t) != c.linked.end() ||
                std::find(c.linked.begin(), c.linked.end(), t - 1) != c.linked.end();
  }
  EXPECT_EQ(in_root, 1);
  EXPECT_EQ(in_chain, 1);
  // Positive definite: the plain kernel rebuilds the matrix in both forms,
  // with the same bits on every team.
  const ChainCase spd = chain_matrix(false);
  for (bool ldl : {false, true}) {
    std::vector<double> first;
    for (int32_t team : {1, 8}) {
      std::vector<double> v = load(spd.l, spd.m);
      SnllOptions opt;
      opt.ldl = ldl;
      opt.threads = team;
      opt.tree_task_flops = 0.0;
      opt.dense_top = false;
      int32_t rank = -1, info = -1;
      snll_factor(spd.l.view(), v.data(), opt, rank, info);
      EXPECT_EQ(info, 0);
      EXPECT_LE(residual(spd.m, unload(spd.l, v), ldl), 1e-12) << ldl << " " << team;
      if (first.empty()) first = v;
      else EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(double)), 0) << ldl;
    }
  }
}

// The plain kernel failing inside a chain: the same info as supernode by
// supernode, the supernodes before the failing one hold the same factor to
// rounding, the later ones the loaded matrix; a chain member without room
// sends the lack of memory to the caller.
TEST(SnllFactor, ChainsStopAtTheFailingSupernode) {
  ChainCase c = chain_matrix(false);
  const int32_t t_bad = c.linked[c.linked.size() / 2];
  const int32_t bad = c.l.snode[t_bad - 1] - 1;
  c.m.at(bad, bad) = -50.0;
  compress(c.m);
  const Layout l = analyse(c.m, 64);
  const int32_t failing = l.view().sol2snode[static_cast<size_t>(bad)];
  std::vector<double> v[2];
  int32_t info[2] = {-1, -1};
  for (int pass = 0; pass < 2; ++pass) {
    v[pass] = load(l, c.m);
    SnllOptions opt;
    opt.dense_top = false;
    opt.chains = pass == 0;
    int32_t rank = -1;
    snll_factor(l.view(), v[pass].data(), opt, rank, info[pass]);
  }
  EXPECT_GT(info[0], 0);
  EXPECT_EQ(info[0], info[1]);
  expect_stopped_alike(l, c.m, v, failing);
  for (bool kachman : {true, false}) {
    std::vector<double> w = load(c.l, c.m);
    std::vector<int32_t> flags(static_cast<size_t>(c.m.n), kFalse);
    SnllOptions opt;
    opt.dense_top = false;
    opt.out_of_memory_at = c.linked[2];
    int32_t rank = -1, inf = -1;
    if (kachman)
      EXPECT_THROW(snll_factor_kachman(c.l.view(), w.data(), flags.data(), opt, 1e-10, 1e-10, 8, rank),
                   std::bad_alloc);
    else EXPECT_THROW(snll_factor(c.l.view(), w.data(), opt, rank, inf), std::bad_alloc);
  }
}

TEST(SnllFactor, PlainKernelStopsAtTheFirstIndefiniteBlock) {
  SymMatrix m = random_spd(30, random_edges(30, 0.1, 1u), 2u);
  m.at(20, 20) = -5.0;
  testing::compress(m);
  const Factored f = factor(m, 256, false, true);
  EXPECT_GT(f.info, 0);
  EXPECT_EQ(f.rank, 30);
}

// The pivot cases: value(s) of the matrix, tolerances, expected factor (LL'),
// rank and flags.
struct PivotCase {
  int32_t n;
  std::vector<double> a;  // dense, column major
  double abs_tol, rel_tol;
  std::vector<double> L;  // expected lower factor, column major
  int32_t rank;
  std::vector<int32_t> flags;
};

TEST(SnllFactorKachman, PivotCases) {
  const std::vector<PivotCase> cases = {
      {1, {4.0}, 1e-10, 1e-10, {2.0}, 1, {0}},
      {1, {0.0}, 1e-10, 1e-10, {1.0}, 0, {1}},
      {1, {-3.0}, 1e-10, 1e-10, {1.0}, 0, {1}},
      {1, {1e-10}, 1e-10, 1e-10, {1.0}, 0, {1}},
      {1, {1e-9}, 1e-10, 1e-10, {std::sqrt(1e-9)}, 1, {0}},
      {1, {1e-9}, 1e-8, 1e-10, {1.0}, 0, {1}},  // the absolute tolerance set to 1e-8
      {1, {std::nan("")}, 1e-10, 1e-10, {1.0}, 0, {1}},
      {2, {1.0, 1.0, 1.0, 1.0}, 1e-10, 1e-10, {1.0, 1.0, 0.0, 1.0}, 1, {0, 1}},
      {2, {1.0, 1.0, 1.0, 1.0}, 0.0, 0.0, {1.0, 1.0, 0.0, 1.0}, 1, {0, 1}},
      {2, {1e-12, 0.0, 0.0, 2.0}, 0.0, 0.0, {std::sqrt(1e-12), 0.0, 0.0, std::sqrt(2.0)}, 2, {0, 0}},
      {2, {1e-12, 0.0, 0.0, 2.0}, 1e-10, 0.0, {1.0, 0.0, 0.0, std::sqrt(2.0)}, 1, {1, 0}},
      {2, {0.0, 0.0, 0.0, 0.0}, 1e-10, 1e-10, {1.0, 0.0, 0.0, 1.0}, 0, {1, 1}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const PivotCase& c = cases[k];
    SymMatrix m;
    m.n = c.n;
    m.dense = c.a;
    testing::compress(m);
    const Factored f = factor(m, 256, true, false, 256, 1, c.abs_tol, c.rel_tol);
    EXPECT_EQ(f.rank, c.rank) << "case " << k;
    const std::vector<double> L = unload(f.l, f.ELNZ);
    for (size_t i = 0; i < L.size(); ++i) EXPECT_DOUBLE_EQ(L[i], c.L[i]) << "case " << k << " entry " << i;
    for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(is_true(f.iszero[i]), c.flags[i] != 0) << "case " << k;
  }
  // The LDL' form of a replaced 1 x 1 pivot is D = 1; of 4 it is 4.
  for (double v : {4.0, 0.0}) {
    SymMatrix m;
    m.n = 1;
    m.dense = {v};
    testing::compress(m);
    EXPECT_EQ(factor(m, 256, true, true).ELNZ[0], v == 4.0 ? 4.0 : 1.0);
  }
}

// A replaced pivot's column is zero below its diagonal whatever the block
// size and the supernode boundaries: dependent equations inside a dense block.
TEST(SnllFactorKachman, ReplacedColumnsAreZeroBelowTheDiagonalForAnyBlocking) {
  const int32_t n = 40;
  SymMatrix base = random_spd(n, random_edges(n, 1.0, 4u), 6u);
  // Rows 10 and 25 repeat rows 3 and 7: the matrix X X' style dependency.
  std::vector<double> G(static_cast<size_t>(n) * n);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& g : G) g = u(gen);
  for (int32_t j = 0; j < n; ++j) {
    G[static_cast<size_t>(j) * n + 10] = G[static_cast<size_t>(j) * n + 3];
    G[static_cast<size_t>(j) * n + 25] = G[static_cast<size_t>(j) * n + 7];
  }
  SymMatrix m;
  m.n = n;
  m.dense.assign(static_cast<size_t>(n) * n, 0.0);
  const BlasInt nn = n;
  const double one = 1.0, zero = 0.0;
  const testing::OneBlasThread single;
  dgemm_("N", "T", &nn, &nn, &nn, &one, G.data(), &nn, G.data(), &nn, &zero, m.dense.data(), &nn, 1, 1);
  testing::compress(m);
  (void)base;
  std::vector<double> first;
  for (int32_t b : {256, 8}) {
    for (int32_t nb : {1, 2, 7, 256}) {
      const Factored f = factor(m, b, true, false, nb);
      EXPECT_EQ(f.rank, n - 2);
      EXPECT_TRUE(is_true(f.iszero[10]) && is_true(f.iszero[25]));
      const std::vector<double> L = unload(f.l, f.ELNZ);
      for (int32_t c : {10, 25})
        for (int32_t i = c + 1; i < n; ++i) EXPECT_EQ(L[static_cast<size_t>(c) * n + i], 0.0);
      if (first.empty()) {
        first = L;
      } else {
        double worst = 0.0;
        for (size_t k = 0; k < L.size(); ++k) worst = std::max(worst, std::fabs(L[k] - first[k]));
        EXPECT_LE(worst, 1e-9) << b << " " << nb;
      }
    }
  }
}

TEST(SnllFactorKachman, ConnectedLaplacianHasRankNMinusOne) {
  const int32_t n = 500;
  std::vector<std::pair<int32_t, int32_t>> e = random_edges(n, 0.004, 21u);
  for (int32_t i = 0; i + 1 < n; ++i) e.emplace_back(i, i + 1);
  SymMatrix m;
  m.n = n;
  m.dense.assign(static_cast<size_t>(n) * n, 0.0);
  for (auto [i, j] : e) {
    if (m.at(i, j) != 0.0) continue;
    m.at(i, j) = m.at(j, i) = -1.0;
    m.at(i, i) += 1.0;
    m.at(j, j) += 1.0;
  }
  testing::compress(m);
  for (int32_t b : {256, 32}) {
    const Factored f = factor(m, b, true, true);
    EXPECT_EQ(f.rank, n - 1);
    int32_t flagged = 0;
    for (int32_t z : f.iszero) flagged += is_true(z) ? 1 : 0;
    EXPECT_EQ(flagged, 1);
  }
}

TEST(SnllFactor, LogDeterminantEqualsTheDenseOne) {
  const SymMatrix m = random_spd(300, random_edges(300, 0.02, 8u), 9u);
  const std::vector<double> Lref = dense_cholesky(m);
  double dense = 0.0;
  for (int32_t i = m.n - 1; i >= 0; --i) dense += 2.0 * std::log(Lref[static_cast<size_t>(i) * m.n + i]);
  for (bool ldl : {false, true})
    for (int32_t b : {256, 16}) {
      const Factored f = factor(m, b, true, ldl);
      EXPECT_NEAR(logdet_after_factor(f.l.view(), f.ELNZ.data(), ldl), dense, 1e-10 * std::fabs(dense));
    }
  // Hand cases: LDL' 4 gives ln 4, Cholesky 2 gives 2 ln 2, 0 adds nothing.
  Layout one;
  one.n = 2;
  one.ns = 2;
  one.b = 256;
  one.snode = {1, 2, 3};
  one.sol2snode = {1, 2};
  one.XBSUB = {1, 1, 1};
  one.EXTLNZ = {1, 2, 3};
  const std::vector<double> vals = {4.0, 0.0};
  EXPECT_DOUBLE_EQ(logdet_after_factor(one.view(), vals.data(), true), std::log(4.0));
  const std::vector<double> chol = {2.0, -1.0};
  EXPECT_DOUBLE_EQ(logdet_after_factor(one.view(), chol.data(), false), 2.0 * std::log(2.0));
  one.ns = 0;
  EXPECT_EQ(logdet_after_factor(one.view(), vals.data(), true), 0.0);
}

TEST(SnllMemory, SimulationExamples) {
  Layout l;
  l.ns = 0;
  const SnllMemory none = simulate_snll_memory(l.view());
  EXPECT_EQ(none.maxMEM + none.TMP + none.LJ, 0);
  // Diagonal: no updates.
  l.n = 3;
  l.ns = 3;
  l.snode = {1, 2, 3, 4};
  l.sol2snode = {1, 2, 3};
  l.XBSUB = {1, 1, 1, 1};
  l.EXTLNZ = {1, 2, 3, 4};
  SnllMemory d = simulate_snll_memory(l.view());
  EXPECT_EQ(d.maxMEM, 1);
  EXPECT_EQ(d.TMP, 1);
  EXPECT_EQ(d.LJ, 0);
  // Width 3 with rows 4, 5 below, above a supernode of width 2.
  l.n = 5;
  l.ns = 2;
  l.snode = {1, 4, 6};
  l.sol2snode = {1, 1, 1, 2, 2};
  l.XBSUB = {1, 3, 3};
  l.BSUB = {4, 5};
  l.EXTLNZ = {1, 16, 20};
  d = simulate_snll_memory(l.view());
  EXPECT_EQ(d.maxMEM, 5);
  EXPECT_EQ(d.TMP, 3);
  EXPECT_EQ(d.LJ, 3);
  // A panel-packed target (b = 1) updated by contiguous rows adds nothing.
  l.b = 1;
  l.n = 3;
  l.snode = {1, 2, 4};
  l.sol2snode = {1, 2, 2};
  l.XBSUB = {1, 3, 3};
  l.BSUB = {2, 3};
  l.EXTLNZ = {1, 4, 7};
  d = simulate_snll_memory(l.view());
  EXPECT_EQ(d.maxMEM, 2);
  EXPECT_EQ(d.TMP, 2);
  EXPECT_EQ(d.LJ, 0);
}

TEST(SnllMemory, UpdateStackOfAChainStacksNothing) {
  // Four supernodes, each the parent of the one before, with 3, 2, 1, 0 rows below.
  const std::vector<int32_t> snode = {1, 2, 3, 4, 5};
  const std::vector<int64_t> XBSUB = {1, 4, 6, 7, 7};
  const std::vector<int32_t> etree = {2, 3, 4, 0};
  Sx2Factor f;
  f.ns = 4;
  f.b = 256;
  f.snode = snode.data();
  f.XBSUB = XBSUB.data();
  UpdateStackCapacities c;
  ASSERT_EQ(update_stack_sizes(f, etree, 8192, c), 0);
  EXPECT_EQ(c.largest_update, 9);
  EXPECT_EQ(c.largest_pair, 13);
  EXPECT_EQ(c.stack_depth, 0);
  EXPECT_EQ(c.index_store, 0);
  EXPECT_EQ(c.value_store, 0);
  EXPECT_EQ(c.widest, 1);
  // A root with two children: the first child's update is stacked.
  const std::vector<int32_t> s2 = {1, 3, 5, 6};
  const std::vector<int64_t> x2 = {1, 2, 3, 3};
  const std::vector<int32_t> e2 = {3, 3, 0};
  f.ns = 3;
  f.snode = s2.data();
  f.XBSUB = x2.data();
  ASSERT_EQ(update_stack_sizes(f, e2, 8192, c), 0);
  EXPECT_EQ(c.stack_depth, 1);
  EXPECT_EQ(c.index_store, 1);
  EXPECT_EQ(c.value_store, 1);
  EXPECT_EQ(c.widest, 2);
}

}  // namespace
}  // namespace orvex::supernodal
