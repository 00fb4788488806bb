// Timed driver of the iterative solvers and the parallel forms and traces.
//   PCG on a densem of order n (default 5000) and on a hash matrix of about 10^6
//   elements, seconds per round; the same systems are written to files for
//   bench/bench_iterative_scipy.py (SciPy's cg with the same inverse-diagonal
//   preconditioner), which prints its own seconds per round.
//   SOR on an A-inverse-like matrix (10^6 equations, about 10^7 elements by
//   default): one round next to one plain CSR product over the same elements.
//   QUADR_IJA and a block trace on a large matrix: 1 thread against `threads`.
// Usage: bench_iterative [dense n] [sor equations] [quadr elements] [out dir] [threads]
//   dense n 0 leaves out both PCG systems, quadr elements 0 the forms and traces:
//   "bench_iterative 0 1000000 0" times SOR alone.
//   threads (default 8) is also the team of the PCG products; give SciPy the
//   same count (OPENBLAS_NUM_THREADS) for the side-by-side figure.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"
#include "sparse/krylov_solvers.h"
#include "sparse/sor_solvers.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_algorithms.h"
#include "sparse/storage_conversions.h"

using namespace orvex;
using namespace orvex::sparse;

namespace {

void save(const std::string& file, const std::vector<double>& v) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return;
  std::fwrite(v.data(), sizeof(double), v.size(), f);
  std::fclose(f);
}

// Upper triangle, diagonal first, of an A-inverse-like pattern: each row i links
// to two earlier "parents" and to itself.
ija ainverse_like(int32_t n, int per_row, bench::SplitMix& g) {
  std::vector<std::vector<std::pair<int32_t, double>>> rows(n);
  std::vector<double> diag(n, 1.0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int e = 0; e < per_row && i > 1; ++e) {
      const int32_t p = 1 + static_cast<int32_t>(g.next() % static_cast<uint64_t>(i - 1));
      rows[p - 1].push_back({i, -0.5});
      diag[p - 1] += 0.6;
      diag[i - 1] += 0.6;
    }
  }
  ija A;
  A.n = n;
  A.ia.push_back(1);
  for (int32_t i = 0; i < n; ++i) {
    A.ja.push_back(i + 1);
    A.a.push_back(diag[i]);
    for (auto [j, v] : rows[i]) {
      A.ja.push_back(j);
      A.a.push_back(v);
    }
    A.ia.push_back(static_cast<int32_t>(A.ja.size() + 1));
  }
  A.nel = static_cast<int32_t>(A.ja.size());
  return A;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t nd = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int32_t nsor = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const int64_t nquadr = argc > 3 ? std::atoll(argv[3]) : 120000000;
  const std::string dir = argc > 4 ? argv[4] : "/tmp";
  const int team = argc > 5 ? std::max(std::atoi(argv[5]), 1) : 8;
  omp_set_num_threads(team);
  bench::SplitMix g{42};
  auto unit = [&] { return static_cast<double>(g.next() >> 11) / 9007199254740992.0 * 2.0 - 1.0; };

  double t0 = 0.0;
  int status = 0;
  if (nd > 0) {
    // PCG, dense: diagonally dominant SPD.
    densem D;
    init_densem(D, nd);
    for (int32_t j = 1; j <= nd; ++j)
      for (int32_t i = 1; i <= j; ++i) D.at(i, j) = D.at(j, i) = i == j ? 0.0 : unit() * 0.01;
    for (int32_t i = 1; i <= nd; ++i) D.at(i, i) = 1.0 + std::abs(unit()) * nd * 0.01;
    std::vector<double> b(nd), x(nd);
    for (auto& v : b) v = unit();
    // A fixed number of rounds (the criterion is out of reach), so that the wall
    // time per round is known; the summary line's own time is processor time
    // summed over the threads.
    const int32_t rounds = 10;
    set_sparse_options(1e-30f, rounds);
    // The best of five solves, against the noise of a shared machine.
    double td = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
      t0 = bench::now();
      solve_densem_pcg(D, b, x, {}, rep == 0 ? 1 : 0, {}, &status);
      td = std::min(td, bench::now() - t0);
    }
    save(dir + "/bench_pcg_dense.bin", std::vector<double>(D.a.data(), D.a.data() + static_cast<size_t>(nd) * nd));
    save(dir + "/bench_pcg_dense_b.bin", b);
    runtime::write_fmt(6, "(A,I0,A,F10.6,A,A)", "PCG densem order ", nd, ": ", td / rounds, " s per round (wall)",
                       status == kSolveRoundLimit ? "" : "  [ended before the round limit: not comparable]");

    // PCG, hash matrix of about 10^6 elements.
    const int32_t nh = 200000;
    sparse_hashm H;
    init_hashm(H, nh, int64_t{1} << 22);
    const ija pattern = ainverse_like(nh, 2, g);
    for (int32_t i = 1; i <= nh; ++i)
      for (int32_t k = pattern.ia[i - 1]; k < pattern.ia[i]; ++k)
        hashm_add(pattern.a[k - 1], i, pattern.ja[k - 1], H);
    std::vector<double> bh(nh), xh(nh);
    for (auto& v : bh) v = unit();
    set_sparse_options(1e-30f, 2 * rounds);
    t0 = bench::now();
    SOLVE_SPARSE_HASHM_PCG(H, bh, xh, {}, 1, {}, &status);
    const double th = bench::now() - t0;
    // The set-up (preconditioner, packed terms) alone: one round.
    set_sparse_options(1e-30f, 1);
    t0 = bench::now();
    SOLVE_SPARSE_HASHM_PCG(H, bh, xh, {}, 0);
    const double th1 = bench::now() - t0;
    {
      std::vector<double> trip;
      for (int32_t i = 1; i <= nh; ++i)
        for (int32_t k = pattern.ia[i - 1]; k < pattern.ia[i]; ++k) {
          trip.push_back(i);
          trip.push_back(pattern.ja[k - 1]);
          trip.push_back(pattern.a[k - 1]);
        }
      save(dir + "/bench_pcg_hash.bin", trip);
      save(dir + "/bench_pcg_hash_b.bin", bh);
    }
    runtime::write_fmt(6, "(A,I0,A,I0,A,F10.6,A,A)", "PCG hash order ", nh, ", elements ",
                       static_cast<int32_t>(H.nel), ": ", th / (2 * rounds), " s per round (wall)",
                       status == kSolveRoundLimit ? "" : "  [ended before the round limit: not comparable]");
    runtime::write_fmt(6, "(A,F10.6,A,F10.6,A)", "  of which set-up ", th1, " s once; rounds alone ",
                       (th - th1) / (2 * rounds - 1), " s per round");
  }

  // SOR: one round against one CSR product over the same elements, on the
  // compressed rows with 4-byte pointers (the goal's), and for the record with
  // 8-byte pointers and as a sorted triple table.
  // Its own generator: the same matrix whether or not the PCG systems ran.
  bench::SplitMix gs{43};
  const ija S = ainverse_like(nsor, 9, gs);
  std::vector<double> bs(nsor, 1.0), xs(nsor, 0.0), ys(nsor, 0.0);
  sparse_settings_state().solver_verbosity = 0;
  ija8 S8;
  convert_ija_ija8(S8, S);
  std::vector<double> st;
  st.reserve(3 * static_cast<size_t>(S.nel));
  for (int32_t i = 1; i <= S.n; ++i)
    for (int32_t k = S.ia[i - 1]; k < S.ia[i]; ++k) {
      st.push_back(i);
      st.push_back(S.ja[k - 1]);
      st.push_back(S.a[k - 1]);
    }
  // Repetitions against the noise of a shared machine: each one times the
  // product and then, per layout, solves of 1 and 6 rounds, so that the
  // product and the rounds it is set against see the same load. A solve of
  // one round carries the set-up (input checks, work arrays); a round is the
  // difference between solves of 6 and 1 rounds. Processor time of this thread
  // (all run on one thread). Reported: the median of the repetitions' ratios
  // with its quartiles, and the best times of all repetitions.
  constexpr int kLayouts = 3;
  const char* layout_names[kLayouts] = {"ija (4-byte pointers)", "ija8 (8-byte pointers)", "triples"};
  constexpr int kReps = 9;
  double tsor1[kLayouts], tsor6[kLayouts], tprod = 1e30;
  std::fill(tsor1, tsor1 + kLayouts, 1e30);
  std::fill(tsor6, tsor6 + kLayouts, 1e30);
  std::vector<double> ratios[kLayouts];
  runtime::write_list(6, "");  // the triple sweep's round lines end here
  for (int rep = 0; rep < kReps; ++rep) {
    t0 = bench::thread_seconds();
    for (int32_t i = 1; i <= S.n; ++i) {
      double s = 0.0;
      for (int32_t k = S.ia[i - 1]; k < S.ia[i]; ++k) s += S.a[k - 1] * bs[S.ja[k - 1] - 1];
      ys[i - 1] = s;
    }
    const double tp = bench::thread_seconds() - t0;
    tprod = std::min(tprod, tp);
    for (int l = 0; l < kLayouts; ++l) {
      double t[2];
      for (const int32_t r : {1, 6}) {
        set_sparse_options(1e-30f, r);
        std::fill(xs.begin(), xs.end(), 0.0);
        t0 = bench::thread_seconds();
        if (l == 0) solve_ija_sor(S, bs, xs);
        if (l == 1) solve_ija8_sor(S8, bs, xs);
        if (l == 2) sor_hash_arrays(S.n, st, bs, xs, S.nel);
        t[r == 6] = bench::thread_seconds() - t0;
      }
      tsor1[l] = std::min(tsor1[l], t[0]);
      tsor6[l] = std::min(tsor6[l], t[1]);
      ratios[l].push_back((t[1] - t[0]) / 5 / tp);
    }
  }
  for (int l = 0; l < kLayouts; ++l) {
    std::vector<double>& q = ratios[l];
    std::sort(q.begin(), q.end());
    const double tsor = (tsor6[l] - tsor1[l]) / 5;
    runtime::write_fmt(6, "(A,A,A,I0,A,I0,A,F6.2,A,F6.2,A,F6.2,A,A)", "SOR ", layout_names[l], ", ", S.n,
                       " equations, ", S.nel, " elements: round / CSR product ", q[kReps / 2], " (quartiles ",
                       q[kReps / 4], ",", q[kReps - 1 - kReps / 4], ")", l == 0 ? " goal <= 2" : "");
    runtime::write_fmt(6, "(A,F8.4,A,F8.4,A,F6.2,A,F8.3,A)", "  best times: round ", tsor, " s, CSR product ",
                       tprod, " s, ratio ", tsor / tprod, "; a solve of one round (with the set-up) ", tsor1[l],
                       " s");
  }
  if (nquadr <= 0) return 0;

  // QUADR_IJA and TRACEBLOCK_IJA_DENSE-like traces on a large matrix: 1 thread against the team.
  const int32_t nq = static_cast<int32_t>(std::max<int64_t>(nquadr / 12, 2));
  const ija Q = ainverse_like(nq, 11, g);
  std::vector<double> xq(nq, 0.5), yq(nq, 0.25);
  sparse_settings_state().quadr_element_limit = 1;
  sparse_settings_state().trace_element_limit = 1;
  double tq[2], tt[2];
  for (int k = 0; k < 2; ++k) {
    const int threads = k == 0 ? 1 : team;
    t0 = bench::now();
    QUADR_IJA(xq, Q, yq, threads);
    tq[k] = bench::now() - t0;
    t0 = bench::now();
    TRACEBLOCK_IJA(Q, Q, 1, nq, 1, nq, 1, threads);
    tt[k] = bench::now() - t0;
  }
  // The rows go to the threads in contiguous blocks of nearly equal row counts
  // (the static schedule whose sums the forms keep, so that a thread count
  // always gives the same bits); a plain static loop is bounded by the block
  // with the most elements. It runs here beside the forms, on the team.
  double t_static = 0.0;
  {
    std::vector<double> partial(static_cast<size_t>(team), 0.0);
    t0 = bench::now();
#pragma omp parallel num_threads(team)
    {
      double sum = 0.0;
#pragma omp for schedule(static)
      for (int32_t i = 1; i <= Q.n; ++i)
        for (int32_t k = Q.ia[i - 1]; k < Q.ia[i]; ++k) {
          const int32_t j = Q.ja[k - 1];
          const double v = Q.a[k - 1];
          if (i == j) {
            sum += xq[i - 1] * v * yq[i - 1];
          } else if (i < j) {
            sum += (xq[i - 1] * yq[j - 1] + yq[i - 1] * xq[j - 1]) * v;
          }
        }
      partial[omp_get_thread_num()] = sum;
    }
    double total = 0.0;
    for (const double p : partial) total += p;
    t_static = bench::now() - t0;
    runtime::write_fmt(6, "(A,I0,A,F8.3,A,F6.2,A,L2)", "plain static-schedule loop, ", team, " threads ", t_static,
                       " s, speed-up ", tq[0] / t_static,
                       "; same value as QUADR_IJA on the team:", total == QUADR_IJA(xq, Q, yq, team));
  }
  {
    const int32_t q = nq / team, r = nq % team;
    int64_t largest = 0;
    int32_t first = 0;
    for (int32_t t = 0; t < team; ++t) {
      const int32_t rows = q + (t < r ? 1 : 0);
      largest = std::max<int64_t>(largest, Q.ia[first + rows] - Q.ia[first]);
      first += rows;
    }
    runtime::write_fmt(6, "(A,I0,A,F6.2,A,F6.2)", "largest of ", team, " row blocks holds ",
                       static_cast<double>(largest) / (static_cast<double>(Q.nel) / team),
                       " x the mean elements: speed-up bound ", static_cast<double>(Q.nel) / largest);
  }
  runtime::write_fmt(6, "(A,I0,A,F8.3,A,I0,A,F8.3,A,F6.2,A)", "QUADR_IJA ", Q.nel, " elements: 1 thread ", tq[0],
                     " s, ", team, " threads ", tq[1], " s, speed-up ", tq[0] / tq[1], " (goal >= 4 on 8)");
  runtime::write_fmt(6, "(A,I0,A,F8.3,A,I0,A,F8.3,A,F6.2,A)", "TRACEBLOCK_IJA ", Q.nel, " elements: 1 thread ",
                     tt[0], " s, ", team, " threads ", tt[1], " s, speed-up ", tt[0] / tt[1], " (goal >= 4 on 8)");
  return 0;
}
