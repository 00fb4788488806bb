// Timed driver: solves with the supernodal factor against cholmod_solve with
// CHOLMOD's factor of the same matrix under the same permutation, side by
// side in one process: one right-hand side, 100 at once, and 1,000 at once
// through the level-3 block solve against 1,000 single solves. The blocks
// of 100 and 1,000 are timed in the columns layout (a right-hand side a
// column) and, on lines of their own, in the rows layout (an equation's
// right-hand sides side by side).
//
// Usage: bench_supernodal_solves MATRIX [THREADS] [REPEATS] [ONLY] [ALONE]
//   ONLY    1, 100 or 1000: only that part (0 or absent: all three)
//   ALONE   with ONLY 100 or 1000: that part's blocked solve alone, best of
//           ALONE runs (profiles); at least 1
//   MATRIX  lap3d:M | grid2d:M | ped:N (as bench_supernodal_numeric)
// e.g. for t in 1 2 8; do bench_supernodal_solves ped:200000 $t; done
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_cholmod.h"
#include "bench_matrices.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace {

using orvex::bench::ija;
using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_list;
namespace sn = orvex::supernodal;
using clk = std::chrono::steady_clock;

std::vector<double> random_block(int64_t size) {
  std::mt19937 gen(5u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(size));
  for (double& x : v) x = u(gen);
  return v;
}

// The block b of k right-hand sides of n values each in the rows layout
// (each equation's k values side by side).
std::vector<double> rows_layout(const std::vector<double>& b, int32_t n, int32_t k) {
  std::vector<double> t(b.size());
  for (int32_t r = 0; r < k; ++r)
    for (int32_t i = 0; i < n; ++i) t[static_cast<size_t>(i) * k + r] = b[static_cast<size_t>(r) * n + i];
  return t;
}

// Best of `repeats` timings of f.
template <class F>
double best_of(int repeats, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = clk::now();
    f();
    best = std::min(best, orvex::bench::seconds_since(t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  orvex::bench::restart_with_passive_waits(argc, argv);
  if (argc < 2) {
    write_list(kStdoutUnit, "usage: bench_supernodal_solves MATRIX [THREADS] [REPEATS] [ONLY] [ALONE]");
    return 1;
  }
  const std::string spec = argv[1];
  const int threads = argc > 2 ? std::stoi(argv[2]) : 1;
  const int repeats = argc > 3 ? std::stoi(argv[3]) : 3;
  const int32_t only = argc > 4 ? std::stoi(argv[4]) : 0;
  auto wanted = [&](int32_t part) { return only == 0 || only == part; };
  // ALONE: the blocked solve of part ONLY alone, best of that many runs (0: the part as usual)
  const int alone = argc > 5 ? std::stoi(argv[5]) : 0;
  if (argc > 5 && (alone < 1 || (only != 100 && only != 1000))) {
    write_list(kStdoutUnit, "ALONE must be at least 1 and needs ONLY 100 or 1000");
    return 1;
  }
  orvex::bench::set_all_threads(threads);
  const ija m = orvex::bench::matrix_by_name(spec);
  const int32_t n = m.n;

  sn::reset_vurl_module_state();
  sn::vurl_first_call_reset();
  int32_t status = -1, rank = 0;
  sn::vurl_order(n, m.ia.data(), m.ja.data(), 1, status);
  sn::vurl_symbolic(n, m.ia.data(), m.ja.data(), status);
  const auto tf0 = clk::now();
  sn::vurl_numeric(n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
  const double t_factor = orvex::bench::seconds_since(tf0);
  const std::vector<int32_t> perm = sn::vurl_module_state().perm;
  {
    // The factor's shape: entries below and on the diagonal, supernodes, and
    // how many are at most 4 columns wide.
    const sn::sx2_factor f = sn::state_factor(sn::vurl_module_state());
    int64_t nnz = 0, narrow = 0;
    for (int32_t s = 0; s < f.ns; ++s) {
      const int64_t w = f.snode[s + 1] - f.snode[s], nb = f.XBSUB[s + 1] - f.XBSUB[s];
      nnz += w * (w + 1) / 2 + w * nb;
      narrow += w <= 4 ? 1 : 0;
    }
    write_list(kStdoutUnit, "factor: n=", n, " nnz(L)=", nnz, " supernodes=", f.ns, " of width <= 4:", narrow);
  }

#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  std::vector<int> p = orvex::bench::cholmod_given_order(perm, CHOLMOD_AUTO, &c);
  cholmod_factor* L = cholmod_analyze_p(A, p.data(), nullptr, 0, &c);
  cholmod_factorize(A, L, &c);
  write_list(kStdoutUnit, "cholmod factor: supernodal", L->is_super, " nnz(L)", static_cast<int64_t>(c.lnz));
  auto dense = [&](const std::vector<double>& v, int32_t k) {
    cholmod_dense* d = cholmod_allocate_dense(n, k, n, CHOLMOD_REAL, &c);
    std::copy(v.begin(), v.end(), static_cast<double*>(d->x));
    return d;
  };
  auto cholmod_time = [&](cholmod_dense* d) {
    const auto t0 = clk::now();
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, L, d, &c);
    const double t = orvex::bench::seconds_since(t0);
    cholmod_free_dense(&x, &c);
    return t;
  };
#endif
  // Ours and the peer's timings alternate, and each keeps its best: a load
  // that comes and goes then falls on both alike.
  auto best_pair = [&](auto&& ours, auto&& peer, double& t_ours, double& t_peer) {
    t_ours = t_peer = 1e300;
    for (int r = 0; r < repeats; ++r) {
      t_ours = std::min(t_ours, best_of(1, ours));
      t_peer = std::min(t_peer, peer());
    }
  };

  if (wanted(1)) {
    const std::vector<double> b1 = random_block(n);
    std::vector<double> x1(static_cast<size_t>(n));
    double t_one = 0.0, c_one = 0.0;
#ifdef ORVEX_HAVE_CHOLMOD
    cholmod_dense* d1 = dense(b1, 1);
    best_pair([&] { sn::vurl_solve(b1, x1, status); }, [&] { return cholmod_time(d1); }, t_one, c_one);
    cholmod_free_dense(&d1, &c);
#else
    t_one = best_of(repeats, [&] { sn::vurl_solve(b1, x1, status); });
#endif
    write_list(kStdoutUnit, "1 rhs: orvex s=", t_one, " cholmod s=", c_one, " orvex/cholmod=", t_one / c_one);
  }

  if (wanted(100)) {
    const int32_t k100 = 100;
    const std::vector<double> B100 = random_block(static_cast<int64_t>(n) * k100);
    std::vector<double> X100(B100.size());
    const std::vector<double> T100 = rows_layout(B100, n, k100);
    auto blocked = [&] {
      sn::vurl_msolve_b(false, k100, orvex::runtime::MatrixRef<const double>(B100.data(), n, k100),
                        orvex::runtime::MatrixRef<double>(X100.data(), n, k100), status);
    };
    if (alone > 0) {  // the blocked solve alone, for profiles
      write_list(kStdoutUnit, "100 rhs: blocked s=", best_of(alone, blocked));
      return 0;
    }
    double t_100 = 0.0, c_100 = 0.0;
#ifdef ORVEX_HAVE_CHOLMOD
    cholmod_dense* d100 = dense(B100, k100);
    best_pair(blocked, [&] { return cholmod_time(d100); }, t_100, c_100);
    cholmod_free_dense(&d100, &c);
#else
    t_100 = best_of(repeats, blocked);
#endif
    const double t_100_trans = best_of(repeats, [&] {
      sn::vurl_msolve_b(true, k100, orvex::runtime::MatrixRef<const double>(T100.data(), k100, n),
                        orvex::runtime::MatrixRef<double>(X100.data(), k100, n), status);
    });
    const double t_100_loop = best_of(1, [&] {
      X100 = B100;
      sn::vurl_msolve(false, k100, X100.data(), static_cast<int64_t>(X100.size()), status);
    });
    write_list(kStdoutUnit, "100 rhs: blocked s=", t_100, " cholmod s=", c_100, " blocked/cholmod=", t_100 / c_100,
               " blocked/our factor=", t_100 / t_factor, " transposed s=", t_100_trans,
               " one by one (vurl_msolve) s=", t_100_loop);
    write_list(kStdoutUnit, "100 rhs rows layout: blocked s=", t_100_trans,
               " blocked/cholmod=", t_100_trans / c_100, " blocked/our factor=", t_100_trans / t_factor);
  }

  if (wanted(1000)) {
    const int32_t k1000 = 1000;
    const std::vector<double> B1000 = random_block(static_cast<int64_t>(n) * k1000);
    std::vector<double> X1000(B1000.size());
    auto blocked = [&] {
      sn::vurl_msolve_b(false, k1000, orvex::runtime::MatrixRef<const double>(B1000.data(), n, k1000),
                        orvex::runtime::MatrixRef<double>(X1000.data(), n, k1000), status);
    };
    if (alone > 0) {  // the blocked solve alone, for profiles
      write_list(kStdoutUnit, "1000 rhs: blocked s=", best_of(alone, blocked));
      return 0;
    }
    const double t_1000_blocked = best_of(std::max(1, (repeats + 2) / 3), blocked);
    const double t_1000_single = best_of(1, [&] {
      for (int32_t k = 0; k < k1000; ++k)
        sn::vurl_solve(orvex::runtime::VectorRef<const double>(B1000.data() + static_cast<int64_t>(k) * n, n),
                       orvex::runtime::VectorRef<double>(X1000.data() + static_cast<int64_t>(k) * n, n), status);
    });
    write_list(kStdoutUnit, "1000 rhs: blocked s=", t_1000_blocked, " 1000 single s=", t_1000_single,
               " single/blocked=", t_1000_single / t_1000_blocked);
    // the same right-hand sides in the rows layout (each equation's values
    // side by side), against the same single solves
    {
      const std::vector<double> T1000 = rows_layout(B1000, n, k1000);
      const double t_rows = best_of(std::max(1, (repeats + 2) / 3), [&] {
        sn::vurl_msolve_b(true, k1000, orvex::runtime::MatrixRef<const double>(T1000.data(), k1000, n),
                          orvex::runtime::MatrixRef<double>(X1000.data(), k1000, n), status);
      });
      write_list(kStdoutUnit, "1000 rhs rows layout: blocked s=", t_rows, " 1000 single s=", t_1000_single,
                 " single/blocked=", t_1000_single / t_rows);
    }
  }
  write_list(kStdoutUnit, "factor s=", t_factor, " threads", threads);
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
#endif
  orvex::runtime::flush_unit(6);
  return 0;
}
