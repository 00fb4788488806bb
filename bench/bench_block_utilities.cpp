// The compressed-row copy of a hash matrix and the block Gauss-Seidel sweep,
// each against its reference in the same run, alternating:
//  - link_hash_ija refresh (one checked gather) against a rebuild of the link
//    (conversion, hash rebuild, slot searches) and against the compressed-row
//    assembly alone (CONVERT_HASH_IJA), on a hash matrix of E elements;
//  - one block Gauss-Seidel sweep (blocks of 5, solve and update) over the
//    A-inverse of a simulated pedigree against one plain pass over the same
//    compressed rows (the symmetric product y = A x from the upper triangle).
// Usage: bench_block_utilities [elements, default 100000000] [animals, default 1000000] [rounds, default 3]
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model/relationship_inverse.h"
#include "runtime/format.h"
#include "runtime/matrix_ref.h"
#include "runtime/units.h"
#include "singlestep/block_solve.h"
#include "singlestep/hash_ija_link.h"
#include "singlestep/singlestep_states.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_types.h"

namespace rt = orvex::runtime;
namespace sp = orvex::sparse;
namespace ss = orvex::singlestep;

namespace {

using orvex::bench::seconds_since;

void line(const char* what, double secs) { rt::write_fmt(rt::kStdoutUnit, "(A,T46,F10.4,A)", what, secs, " s"); }

// About E elements of an upper matrix of order E / 8: the diagonal and random
// pairs of each row's neighbourhood.
sp::sparse_hashm random_upper(int64_t elements) {
  const int32_t n = static_cast<int32_t>(std::max<int64_t>(elements / 8, 1));
  sp::sparse_hashm h;
  sp::init_hashm(h, n, elements + elements / 3);
  orvex::bench::SplitMix rng{104};
  for (int32_t i = 1; i <= n; ++i) {
    sp::hashm_add(4.0, i, i, h);
    for (int e = 0; e < 7; ++e) {
      const int32_t j = i + 1 + static_cast<int32_t>(rng.next() % 5000);
      if (j <= n) sp::hashm_add(-0.01, i, j, h);
    }
  }
  return h;
}

// A-inverse of a simulated pedigree of n animals (founders first).
sp::ija ainverse(int32_t n) {
  sp::sparse_hashm h;
  sp::init_hashm(h, n, 6 * static_cast<int64_t>(n));
  orvex::bench::SplitMix rng{119};
  const double dinv[3] = {2.0, static_cast<double>(4.0f / 3.0f), 1.0};
  for (int32_t a = 1; a <= n; ++a) {
    int32_t s = 0, d = 0;
    if (a > 1000) {
      s = 1 + static_cast<int32_t>(rng.next() % static_cast<uint64_t>(a - 1));
      d = 1 + static_cast<int32_t>(rng.next() % static_cast<uint64_t>(a - 1));
    }
    orvex::model::add_henderson_terms(a, s, d, dinv[(s == 0 ? 1 : 0) + (d == 0 ? 1 : 0)], h);
  }
  sp::ija A;
  sp::CONVERT_HASH_IJA(A, h);
  return A;
}

// y = A x from the upper triangle, diagonal first in each row.
void upper_product(const sp::ija& A, const std::vector<double>& x, std::vector<double>& y) {
  std::fill(y.begin(), y.end(), 0.0);
  for (int32_t i = 1; i <= A.n; ++i) {
    const int32_t k0 = A.ia[static_cast<size_t>(i - 1)] - 1;
    const int32_t k1 = A.ia[static_cast<size_t>(i)] - 1;
    double yi = A.a[static_cast<size_t>(k0)] * x[static_cast<size_t>(i - 1)];
    const double xi = x[static_cast<size_t>(i - 1)];
    for (int32_t k = k0 + 1; k < k1; ++k) {
      const int32_t c = A.ja[static_cast<size_t>(k)] - 1;
      const double a = A.a[static_cast<size_t>(k)];
      yi += a * x[static_cast<size_t>(c)];
      y[static_cast<size_t>(c)] += a * xi;
    }
    y[static_cast<size_t>(i - 1)] += yi;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t elements = argc > 1 ? std::atoll(argv[1]) : 100000000;
  const int64_t animals = argc > 2 ? std::atoll(argv[2]) : 1000000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (elements < 1000 || elements > 1000000000 || animals < 2000 || animals > 100000000 || rounds < 1) {
    rt::write_line(rt::kStdoutUnit,
                   "usage: bench_block_utilities [elements 1000..1e9] [animals 2000..1e8] [rounds]");
    return 1;
  }

  // The link.
  sp::sparse_hashm h = random_upper(elements);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", "hash matrix: order ", h.n, ", elements ", h.nel);
  sp::ija S;
  ss::link_hash_ija(h, S);
  double refresh = 0.0, rebuild = 0.0, assembly = 0.0, checksum = 0.0;
  for (int r = 0; r < rounds; ++r) {
    sp::hashm_add(1.0, 1, 1, h);
    auto t0 = std::chrono::steady_clock::now();
    ss::link_hash_ija(h, S);
    const double t_refresh = seconds_since(t0);
    ss::reset_hash_ija_link_state();
    t0 = std::chrono::steady_clock::now();
    ss::link_hash_ija(h, S);
    const double t_rebuild = seconds_since(t0);
    sp::ija D;
    t0 = std::chrono::steady_clock::now();
    sp::CONVERT_HASH_IJA(D, h);
    const double t_assembly = seconds_since(t0);
    line("link_hash_ija refresh", t_refresh);
    line("link_hash_ija rebuild", t_rebuild);
    line("CONVERT_HASH_IJA (assembly alone)", t_assembly);
    refresh += t_refresh;
    rebuild += t_rebuild;
    assembly += t_assembly;
    checksum += S.a[0] + D.a[0];
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.1)", "ratio rebuild / refresh: ", rebuild / refresh);
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.1)", "ratio assembly / refresh: ", assembly / refresh);
  sp::reset_hashm(h);
  ss::reset_singlestep_states();

  // The sweep.
  const sp::ija A = ainverse(static_cast<int32_t>(animals));
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", "A-inverse: order ", A.n, ", stored elements ", A.nel);
  const int32_t n = A.n;
  std::vector<double> b(static_cast<size_t>(n)), sol(static_cast<size_t>(n), 0.0), y(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<double>(i % 17) - 8.0;
  rt::Matrix<double> work5(5, 5);
  double sweep = 0.0, plain = 0.0;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> rhs = b;
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t first = 1; first <= n; first += 5) {
      const int32_t last = std::min(first + 4, n);
      rt::Matrix<double> tail;
      rt::MatrixRef<double> work = work5.ref();
      if (last - first + 1 != 5) {
        tail = rt::Matrix<double>(last - first + 1, last - first + 1);
        work = tail.ref();
      }
      ss::block_solve_update(A, rhs, sol, first, last, work, "solve");
      ss::block_solve_update(A, rhs, sol, first, last, work, "update");
    }
    const double t_sweep = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    upper_product(A, sol, y);
    const double t_plain = seconds_since(t0);
    line("block Gauss-Seidel sweep (blocks of 5)", t_sweep);
    line("plain pass: y = A x over the same rows", t_plain);
    sweep += t_sweep;
    plain += t_plain;
    checksum += sol[static_cast<size_t>(n / 2)] + y[static_cast<size_t>(n / 3)];
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.2)", "speed of the sweep relative to the plain pass: ", plain / sweep);
  rt::write_fmt(rt::kStdoutUnit, "(A,G0)", "checksum: ", checksum);
  return 0;
}
