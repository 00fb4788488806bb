// Diagonals of A22-inverse for the preconditioner. Exactly: with a_i row i of
// Ai21 placed in the factor's order, A22iD(i) = Ai22(i,i) - ||z_i||^2 where
// z_i = D^(-1/2) U'^(-1) a_i; the forward solve starts at a_i's first
// position, so animals linked late in the order cost little. Each animal's
// sum is formed by one thread over the same rows in the same order, so any
// division of the animals gives the same bits. By Monte Carlo: S streams of
// sign vectors, S fixed by the option, each stream's share and sum fixed by
// its number and the sums added in stream order, so the estimate does not
// depend on the team that runs the streams.
#include "genomic/a22i_diagonals.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/classic_products.h"
#include "sparse/ija_factor_solve.h"
#include "sparse/sparse_interface.h"
#include "sparse/storage_messages.h"
#include "sparse/storage_sorts.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;

// Right-hand sides carried through one pass over the factor. A block of the
// option's size is solved in panels of at most this many columns, all from
// the block's start: each column sees the same operations as in one pass of
// the whole block, and the work storage stays small whatever the option says.
constexpr int64_t kPanel = 32;
// The default first word, which the Monte-Carlo streams mix with the first seed.
constexpr uint32_t kDefaultFirstWord = 123456789u;

// The team of a threads setting: the calling thread for 1 or less, else the
// OpenMP default team.
int diag_team(int32_t threads) { return threads < 2 ? 1 : runtime::caller_team(); }

// n22 and m after the checks every method makes before its loops.
struct Sizes {
  int32_t n22 = 0;
  int32_t m = 0;
};

Sizes check_inputs(std::span<const double> A22iD, const sparse::ija* Ai11f, const sparse::ija& Ai21,
                   const sparse::ija& Ai22, std::span<const int32_t> iperm) {
  const int32_t n22 = genomic_genotype_store().n_genotyped;
  if (n22 < 0 || n22 != Ai22.n || static_cast<int64_t>(A22iD.size()) < n22)
    runtime::stop_with_list(kA22iDiagCounts, n22, Ai22.n, A22iD.size());
  if (iperm.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    runtime::stop_with_list(kA22iDiagMismatch, "iperm");
  const auto m = static_cast<int32_t>(iperm.size());
  if (Ai11f != nullptr && Ai11f->n != m) runtime::stop_with_list(kA22iDiagMismatch, "Ai11f");
  const std::string_view misfit = a22i_components_misfit(Ai11f, Ai21, Ai22, iperm);
  if (!misfit.empty()) runtime::stop_with_list(kA22iDiagMismatch, misfit);
  return {n22, m};
}

// The scaled solves take square roots of the pivots: a negative one is
// refused here, before any thread starts.
void check_pivots(std::string_view who, const sparse::ija& F) {
  for (int32_t r = 0; r < F.n; ++r) {
    const double d = F.a[static_cast<size_t>(F.ia[static_cast<size_t>(r)] - 1)];
    if (d < 0.0) runtime::stop_with_list(who, sparse::msg::kNegativePivot, r + 1, d);
  }
}

// A22iD(i) = Ai22(i,i); with nan_test the first NaN stops the run.
void start_from_ai22(std::span<double> A22iD, const sparse::ija& Ai22, int32_t n22, bool nan_test) {
  for (int32_t i = 1; i <= n22; ++i) {
    const double d = sparse::get_ija(i, i, Ai22);
    A22iD[static_cast<size_t>(i - 1)] = d;
    if (nan_test && std::isnan(d)) runtime::stop_with_list(kA22iDiagNaNColumn, i);
  }
}

template <class F>
void allocate_or_stop(F&& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    runtime::stop_with_list(kA22iDiagMemory);
  }
}

// The master thread's line at the start of a region.
void team_line(std::string_view text) {
  if (omp_get_thread_num() == 0)
    runtime::write_fmt(kStdoutUnit, "(A,2I4)", text, runtime::num_procs(), omp_get_num_threads());
}

// Row i (0-based) of Ai21 scattered into w at factor positions; returns the
// first position touched (1-based), or 0 for an empty row.
int32_t scatter_row(const sparse::ija& Ai21, std::span<const int32_t> iperm, int32_t i, double* w) {
  const int32_t lo = Ai21.ia[static_cast<size_t>(i)] - 1, hi = Ai21.ia[static_cast<size_t>(i) + 1] - 1;
  int32_t first = 0;
  for (int32_t k = lo; k < hi; ++k) {
    const int32_t p = iperm[static_cast<size_t>(Ai21.ja[static_cast<size_t>(k)] - 1)];
    w[p - 1] = Ai21.a[static_cast<size_t>(k)];
    if (first == 0 || p < first) first = p;
  }
  return first;
}

// Sum of w(r)^2 over r = first..m (1-based), clearing w as it goes.
double take_square_sum(double* w, int32_t first, int32_t m) {
  double sum = 0.0;
  for (int32_t r = first - 1; r < m; ++r) {
    sum += w[r] * w[r];
    w[r] = 0.0;
  }
  return sum;
}

// The exact single-vector methods share everything but the solve.
template <class Solve>
void exact_single(std::span<double> A22iD, const sparse::ija& Ai21, std::span<const int32_t> iperm, Sizes sz,
                  int team, std::string_view line, Solve&& solve) {
  std::vector<std::vector<double>> work;
  allocate_or_stop([&] { work.assign(static_cast<size_t>(team), std::vector<double>(static_cast<size_t>(sz.m))); });
#pragma omp parallel num_threads(team)
  {
    runtime::note_team("A22-inverse exact diagonal");
    team_line(line);
    std::vector<double>& w = work[static_cast<size_t>(omp_get_thread_num())];
    // Animals cost very different amounts: they are dealt out a few at a time.
#pragma omp for schedule(dynamic, 16)
    for (int32_t i = 0; i < (sz.m > 0 ? sz.n22 : 0); ++i) {
      const int32_t first = scatter_row(Ai21, iperm, i, w.data());
      if (first == 0) continue;
      solve(w, first);
      A22iD[static_cast<size_t>(i)] -= take_square_sum(w.data(), first, sz.m);
    }
  }
}

// Per-stream sums of the Monte-Carlo forms, added in stream order into A22iD
// and divided by the number of vectors.
void finish_monte_carlo(std::span<double> A22iD, const std::vector<std::vector<double>>& sums, int32_t n22,
                        int32_t rounds) {
  std::fill(A22iD.begin(), A22iD.begin() + n22, 0.0);
  for (const auto& s : sums)
    for (int32_t j = 0; j < n22; ++j) A22iD[static_cast<size_t>(j)] += s[static_cast<size_t>(j)];
  const auto count = static_cast<double>(rounds);
  for (int32_t j = 0; j < n22; ++j) A22iD[static_cast<size_t>(j)] /= count;
}

// Everything the Monte-Carlo forms do before sampling; false when m = 0, after
// A22iD has been given Ai22's diagonal.
bool monte_carlo_setup(std::span<double> A22iD, const sparse::ija& Ai22, Sizes sz, int32_t rounds,
                       std::array<uint32_t, 4>& seeds) {
  if (sz.m == 0) {
    // Without Ai11 A22-inverse is Ai22: its diagonal needs no sampling.
    start_from_ai22(A22iD, Ai22, sz.n22, false);
    return false;
  }
  if (rounds < 1) runtime::stop_with_list(kA22iDiagRounds, rounds);
  const auto& s = genomic_options_state().mc_seeds;
  if (genomic_options_state().msg > 0)
    runtime::write_fmt(kStdoutUnit, "(A,4I10)", kA22iDiagSeeds, s[0], s[1], s[2], s[3]);
  for (int j = 0; j < 4; ++j) seeds[static_cast<size_t>(j)] = static_cast<uint32_t>(s[static_cast<size_t>(j)]);
  return true;
}

runtime::Xorshift128 stream_start(const std::array<uint32_t, 4>& s, int k) {
  return runtime::Xorshift128{s[1], s[2], s[3], (static_cast<uint32_t>(k) + 1u) ^ s[0] ^ kDefaultFirstWord};
}

// Streams and the team that runs them: no more threads than streams.
struct StreamTeam {
  int streams = 1;
  int team = 1;
};
StreamTeam stream_team(int32_t threads) {
  StreamTeam t;
  t.streams = threads < 2 ? 1 : threads;
  t.team = std::min(diag_team(threads), t.streams);
  return t;
}

}  // namespace

void CALCULATEA22IDIAGONALSEXACT1A(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                   const sparse::ija& Ai22, std::span<const int32_t> iperm,
                                   int32_t a22i_diag_threads) {
  const Sizes sz = check_inputs(A22iD, &Ai11f, Ai21, Ai22, iperm);
  check_pivots("CALCULATEA22IDIAGONALSEXACT1A", Ai11f);
  start_from_ai22(A22iD, Ai22, sz.n22, true);
  exact_single(A22iD, Ai21, iperm, sz, diag_team(a22i_diag_threads), kA22iDiagExact1a,
               [&](std::vector<double>& w, int32_t first) {
                 sparse::forward_ija_factor_sqrt(sz.m, Ai11f.ia, Ai11f.ja, Ai11f.a, w, first);
               });
}

void CALCULATEA22IDIAGONALSEXACT1(std::span<double> A22iD, sparse::ija& Ai11, const sparse::ija& Ai21,
                                  const sparse::ija& Ai22, std::span<const int32_t> iperm,
                                  int32_t a22i_diag_threads) {
  const Sizes sz = check_inputs(A22iD, nullptr, Ai21, Ai22, iperm);
  if (sz.m > 0 && Ai11.n != sz.m) runtime::stop_with_list(kA22iDiagMismatch, "Ai11");
  start_from_ai22(A22iD, Ai22, sz.n22, true);
  if (sz.m > 0) {
    // One call on this thread makes sure the package holds the factor before
    // threads share it; its ordering must be the one iperm inverts.
    std::vector<double> w(static_cast<size_t>(sz.m), 0.0);
    sparse::QordaneArgs args;
    args.rs8 = &w;
    args.sol8 = &w;
    args.pre_perm = false;
    args.post_perm = false;
    sparse::QORDANER4("mninverse", Ai11, args);
    std::vector<int32_t> perm;
    sparse::QordaneArgs pa;
    pa.perm = &perm;
    bool same = sparse::QORDANER4("perm", Ai11, pa) == 0 && perm.size() == iperm.size();
    for (int32_t k = 0; same && k < sz.m; ++k) {
      const int32_t row = perm[static_cast<size_t>(k)];
      same = row >= 1 && row <= sz.m && iperm[static_cast<size_t>(row - 1)] == k + 1;
    }
    if (!same) runtime::stop_with_list(kA22iDiagOrdering);
  }
  // The classic package keeps one work area: only the supernodal solver is
  // called from several threads.
  const int team = sparse::qordane_state().use_vurl ? diag_team(a22i_diag_threads) : 1;
  exact_single(A22iD, Ai21, iperm, sz, team, kA22iDiagExact1, [&](std::vector<double>& w, int32_t) {
    sparse::QordaneArgs args;
    args.rs8 = &w;
    args.sol8 = &w;
    args.pre_perm = false;
    args.post_perm = false;
    sparse::QORDANER4("mninverse", Ai11, args);
  });
}

void CALCULATEA22IDIAGONALSEXACT2(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                  const sparse::ija& Ai22, std::span<const int32_t> iperm, int32_t nmRHS,
                                  int32_t a22i_diag_threads) {
  const Sizes sz = check_inputs(A22iD, &Ai11f, Ai21, Ai22, iperm);
  check_pivots("CALCULATEA22IDIAGONALSEXACT2", Ai11f);
  const int32_t n22 = sz.n22, m = sz.m;
  const int64_t nb = nmRHS > 1 ? nmRHS : 1;
  const int64_t panel = std::min<int64_t>(nb, kPanel);
  start_from_ai22(A22iD, Ai22, n22, false);
  // Animals sorted by the first factor position of their row of Ai21 (1 for
  // an empty row), so that a block starts as late as its first animal allows.
  std::vector<int32_t> order, start;
  // Panels are taken here, without touching them, and cleared by the thread
  // that uses each one, its rows on cache-line boundaries.
  constexpr int64_t kLine = 64 / sizeof(double);
  std::vector<std::unique_ptr<double[]>> work(static_cast<size_t>(diag_team(a22i_diag_threads)));
  const int team = static_cast<int>(work.size());
  allocate_or_stop([&] {
    order.resize(static_cast<size_t>(n22));
    start.resize(static_cast<size_t>(n22));
    for (auto& w : work) w = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(panel * m + kLine));
  });
  for (int32_t i = 0; i < n22; ++i) {
    order[static_cast<size_t>(i)] = i + 1;
    int32_t first = 0;
    if (m > 0) {
      for (int32_t k = Ai21.ia[static_cast<size_t>(i)] - 1; k < Ai21.ia[static_cast<size_t>(i) + 1] - 1; ++k) {
        const int32_t p = iperm[static_cast<size_t>(Ai21.ja[static_cast<size_t>(k)] - 1)];
        if (first == 0 || p < first) first = p;
      }
    }
    start[static_cast<size_t>(i)] = first < 1 || first > m ? 1 : first;
  }
  sparse::sort_int_vector(n22, start, order);
  const int64_t blocks = (static_cast<int64_t>(n22) + nb - 1) / nb;
#pragma omp parallel num_threads(team)
  {
    runtime::note_team("A22-inverse exact diagonal in blocks");
    team_line(kA22iDiagExact2);
    double* const base = work[static_cast<size_t>(omp_get_thread_num())].get();
    const auto misfit = static_cast<int64_t>(reinterpret_cast<uintptr_t>(base) % 64 / sizeof(double));
    const std::span<double> W(base + (kLine - misfit) % kLine, static_cast<size_t>(panel * m));
    std::fill(W.begin(), W.end(), 0.0);
    std::vector<double> s(static_cast<size_t>(panel));
    // Later blocks start later and cost less: they are dealt out one at a time.
#pragma omp for schedule(dynamic, 1)
    for (int64_t b = 0; b < (m > 0 ? blocks : 0); ++b) {
      const int64_t b0 = b * nb, u = std::min<int64_t>(nb, n22 - b0);
      int32_t block_start = m + 1;
      for (int64_t c = 0; c < u; ++c) block_start = std::min(block_start, start[static_cast<size_t>(b0 + c)]);
      if (block_start < 1 || block_start > m) block_start = 1;
      for (int64_t p0 = 0; p0 < u; p0 += panel) {
        const int64_t pu = std::min(panel, u - p0);
        for (int64_t c = 0; c < pu; ++c) {
          const int32_t animal = order[static_cast<size_t>(b0 + p0 + c)] - 1;
          for (int32_t k = Ai21.ia[static_cast<size_t>(animal)] - 1;
               k < Ai21.ia[static_cast<size_t>(animal) + 1] - 1; ++k) {
            const int32_t p = iperm[static_cast<size_t>(Ai21.ja[static_cast<size_t>(k)] - 1)];
            W[static_cast<size_t>(c + (p - 1) * panel)] = Ai21.a[static_cast<size_t>(k)];
          }
        }
        // Squares summed and rows cleared as the solve finishes them.
        std::fill(s.begin(), s.end(), 0.0);
        sparse::forward_ija_factor_sqrt_block_squares(m, Ai11f.ia, Ai11f.ja, Ai11f.a, W,
                                                      static_cast<int32_t>(panel), static_cast<int32_t>(pu),
                                                      block_start, s);
        for (int64_t c = 0; c < pu; ++c)
          A22iD[static_cast<size_t>(order[static_cast<size_t>(b0 + p0 + c)] - 1)] -= s[static_cast<size_t>(c)];
      }
    }
  }
}

void CALCULATEA22IDIAGONALSMONTECARLO1A(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                        const sparse::ija& Ai22, std::span<const int32_t> iperm, int32_t nMCrounds,
                                        int32_t a22i_diag_threads) {
  const Sizes sz = check_inputs(A22iD, &Ai11f, Ai21, Ai22, iperm);
  std::array<uint32_t, 4> seeds{};
  if (!monte_carlo_setup(A22iD, Ai22, sz, nMCrounds, seeds)) return;
  const int32_t n22 = sz.n22, m = sz.m;
  const size_t len = static_cast<size_t>(n22);
  const StreamTeam st = stream_team(a22i_diag_threads);
  std::vector<std::vector<double>> sums;
  allocate_or_stop([&] { sums.assign(static_cast<size_t>(st.streams), std::vector<double>(len, 0.0)); });
#pragma omp parallel num_threads(st.team)
  {
    runtime::note_team("A22-inverse Monte-Carlo diagonal");
    team_line(kA22iDiagMonteCarloThreads);
    std::vector<double> v(len), t1(static_cast<size_t>(m)), t2(len);
#pragma omp for schedule(static, 1)
    for (int k = 0; k < st.streams; ++k) {
      runtime::Xorshift128 g = stream_start(seeds, k);
      std::vector<double>& acc = sums[static_cast<size_t>(k)];
      const ShareRange share = static_share(nMCrounds, st.streams, k);
      for (int64_t round = share.begin; round < share.end; ++round) {
        fill_signs(g, n22, v.data());
        const std::vector<double> y = sparse::ija_sym_times_vector(Ai22, v);
        std::fill(t1.begin(), t1.end(), 0.0);
        sparse::ija_times_vector_add(true, 1.0, Ai21, v, t1);
        sparse::solve_ija_factor(Ai11f, t1, {}, iperm);
        std::fill(t2.begin(), t2.end(), 0.0);
        sparse::ija_times_vector_add(false, 1.0, Ai21, t1, t2);
        for (size_t j = 0; j < len; ++j) acc[j] += (y[j] - t2[j]) * v[j];
      }
    }
  }
  finish_monte_carlo(A22iD, sums, n22, nMCrounds);
}

void CALCULATEA22IDIAGONALSMONTECARLO2(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                       const sparse::ija& Ai22, std::span<const int32_t> iperm, int32_t nMCrounds,
                                       int32_t nmRHS, int32_t a22i_diag_threads) {
  const Sizes sz = check_inputs(A22iD, &Ai11f, Ai21, Ai22, iperm);
  std::array<uint32_t, 4> seeds{};
  if (!monte_carlo_setup(A22iD, Ai22, sz, nMCrounds, seeds)) return;
  const int32_t n22 = sz.n22, m = sz.m;
  const size_t len = static_cast<size_t>(n22);
  const int64_t nb = nmRHS > 1 ? nmRHS : 1;
  const int64_t panel = std::min<int64_t>(nb, kPanel);
  const int64_t blocks = (static_cast<int64_t>(nMCrounds) + nb - 1) / nb;
  const StreamTeam st = stream_team(a22i_diag_threads);
  std::vector<std::vector<double>> sums;
  allocate_or_stop([&] { sums.assign(static_cast<size_t>(st.streams), std::vector<double>(len, 0.0)); });
#pragma omp parallel num_threads(st.team)
  {
    runtime::note_team("A22-inverse Monte-Carlo diagonal in blocks");
    team_line(kA22iDiagMonteCarloThreads);
    // X, Y and T2 hold the panel's values of one animal together, T1 those
    // of one row of Ai11; block_sum(j) gathers the block's terms of animal j.
    std::vector<double> X(static_cast<size_t>(panel) * len), T1(static_cast<size_t>(panel * m)),
        T2(static_cast<size_t>(panel) * len), block_sum(len);
#pragma omp for schedule(static, 1)
    for (int k = 0; k < st.streams; ++k) {
      runtime::Xorshift128 g = stream_start(seeds, k);
      std::vector<double>& acc = sums[static_cast<size_t>(k)];
      const ShareRange share = static_share(blocks, st.streams, k);
      for (int64_t b = share.begin; b < share.end; ++b) {
        const int64_t J = std::min<int64_t>(nb, nMCrounds - b * nb);
        std::fill(block_sum.begin(), block_sum.end(), 0.0);
        for (int64_t p0 = 0; p0 < J; p0 += panel) {
          const int64_t pj = std::min(panel, J - p0);
          for (int64_t c = 0; c < pj; ++c) fill_signs(g, n22, X.data() + c, pj);
          const std::span<const double> Xs(X.data(), static_cast<size_t>(pj) * len);
          const std::vector<double> Y = sparse::ija_times_matrix(Ai22, Xs, pj);
          const std::span<double> T1s(T1.data(), static_cast<size_t>(pj * m));
          std::fill(T1s.begin(), T1s.end(), 0.0);
          sparse::ija_times_matrix_add(true, 1.0, Ai21, Xs, T1s, pj);
          sparse::solve_ija_factor_block(Ai11f, static_cast<int32_t>(pj),
                                         dense::MatrixRef<double>(T1.data(), pj, m), {}, iperm);
          const std::span<double> T2s(T2.data(), static_cast<size_t>(pj) * len);
          std::fill(T2s.begin(), T2s.end(), 0.0);
          sparse::ija_times_matrix_add(false, 1.0, Ai21, T1s, T2s, pj);
          for (size_t j = 0; j < len; ++j) {
            double s = block_sum[j];
            for (int64_t c = 0; c < pj; ++c) {
              const size_t q = j * static_cast<size_t>(pj) + static_cast<size_t>(c);
              s += (Y[q] - T2s[q]) * Xs[q];
            }
            block_sum[j] = s;
          }
        }
        for (size_t j = 0; j < len; ++j) acc[j] += block_sum[j];
      }
    }
  }
  finish_monte_carlo(A22iD, sums, n22, nMCrounds);
}

void calculate_a22i_diagonals(std::span<double> A22iD, sparse::ija& Ai11, const sparse::ija& Ai21,
                              const sparse::ija& Ai22, const sparse::ija& Ai11f, std::span<const int32_t> iperm,
                              int32_t a22i_diag_threads, int32_t nMCrounds, int32_t nmRHS) {
  switch (genomic_options_state().whichA22iDiag) {
    case 0: {
      runtime::write_fmt(kStdoutUnit, "(A)", kA22iDiagNone);
      const int32_t n22 = genomic_genotype_store().n_genotyped;
      if (n22 < 0 || n22 != Ai22.n || static_cast<int64_t>(A22iD.size()) < n22)
        runtime::stop_with_list(kA22iDiagCounts, n22, Ai22.n, A22iD.size());
      std::fill(A22iD.begin(), A22iD.begin() + n22, 0.0);
      return;
    }
    case 2:
      runtime::write_fmt(kStdoutUnit, "(A,I0,A)", kA22iDiagMultiple, nmRHS, kA22iDiagClose);
      CALCULATEA22IDIAGONALSEXACT2(A22iD, Ai11f, Ai21, Ai22, iperm, nmRHS, a22i_diag_threads);
      return;
    case 3:
      return;
    case 4:
      runtime::write_fmt(kStdoutUnit, "(A,I8)", kA22iDiagMonteCarlo, nMCrounds);
      CALCULATEA22IDIAGONALSMONTECARLO1A(A22iD, Ai11f, Ai21, Ai22, iperm, nMCrounds, a22i_diag_threads);
      return;
    case 5:
      runtime::write_fmt(kStdoutUnit, "(A,I8,A,I0,A)", kA22iDiagMonteCarlo, nMCrounds, kA22iDiagMultipleTail, nmRHS,
                         kA22iDiagClose);
      CALCULATEA22IDIAGONALSMONTECARLO2(A22iD, Ai11f, Ai21, Ai22, iperm, nMCrounds, nmRHS, a22i_diag_threads);
      return;
    default:
      runtime::write_fmt(kStdoutUnit, "(A)", kA22iDiagSingle);
      if (sparse::qordane_state().use_vurl && sparse::return_minus_one()) {
        CALCULATEA22IDIAGONALSEXACT1(A22iD, Ai11, Ai21, Ai22, iperm, a22i_diag_threads);
      } else {
        CALCULATEA22IDIAGONALSEXACT1A(A22iD, Ai11f, Ai21, Ai22, iperm, a22i_diag_threads);
      }
      return;
  }
}

}  // namespace orvex::genomic
