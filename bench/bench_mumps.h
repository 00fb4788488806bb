// MUMPS (the sequential build) as a peer of the solver benchmarks: its
// analysis (its own default ordering) and its factorization of one symmetric
// positive definite matrix given as our upper triangle by rows.
#pragma once

#include <dmumps_c.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_matrices.h"
#include "bench_util.h"

namespace orvex::bench {

// One MUMPS instance with the matrix it holds; the arrays stay while it lives.
struct MumpsRun {
  DMUMPS_STRUC_C id{};
  std::vector<MUMPS_INT> irn, jcn, perm_in;
  std::vector<double> a;
  double analysis_s = 0.0, factor_s = 0.0;

  static constexpr MUMPS_INT kUseCommWorld = -987654;

  // Analysis (JOB 1) and factorization (JOB 2), each timed. With `order`
  // (our pivot order: order[k] is the 1-based variable eliminated k-th) the
  // analysis takes it instead of choosing its own.
  explicit MumpsRun(const ija& m, const std::vector<int32_t>* order = nullptr) {
    id.comm_fortran = kUseCommWorld;
    id.par = 1;
    id.sym = 1;  // symmetric positive definite
    id.job = -1;
    dmumps_c(&id);
    id.icntl[0] = -1;  // no messages
    id.icntl[1] = -1;
    id.icntl[2] = -1;
    id.icntl[3] = 0;
    // The upper triangle by rows is the lower triangle by columns.
    irn.resize(static_cast<size_t>(m.nel));
    jcn.resize(static_cast<size_t>(m.nel));
    for (int32_t i = 1; i <= m.n; ++i)
      for (int32_t k = m.ia[i - 1]; k < m.ia[i]; ++k) {
        irn[static_cast<size_t>(k - 1)] = i;
        jcn[static_cast<size_t>(k - 1)] = m.ja[k - 1];
      }
    a.assign(m.a.begin(), m.a.begin() + m.nel);
    id.n = m.n;
    id.nnz = m.nel;
    id.irn = irn.data();
    id.jcn = jcn.data();
    id.a = a.data();
    if (order != nullptr) {
      perm_in.resize(order->size());
      for (size_t k = 0; k < order->size(); ++k)
        perm_in[static_cast<size_t>((*order)[k] - 1)] = static_cast<MUMPS_INT>(k + 1);
      id.icntl[6] = 1;  // the given order
      id.perm_in = perm_in.data();
    } else if (const char* own = std::getenv("BENCH_MUMPS_ORDER"); own != nullptr && *own != '\0') {
      id.icntl[6] = static_cast<MUMPS_INT>(std::atoi(own));  // its ordering code (5: METIS, 3: SCOTCH)
    }
    auto t0 = std::chrono::steady_clock::now();
    id.job = 1;
    dmumps_c(&id);
    analysis_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    id.job = 2;
    dmumps_c(&id);
    factor_s = seconds_since(t0);
  }
  MumpsRun(const MumpsRun&) = delete;
  MumpsRun& operator=(const MumpsRun&) = delete;
  ~MumpsRun() {
    id.job = -2;
    dmumps_c(&id);
  }
  // Entries of the factor (INFOG(20), negative counts millions).
  double factor_entries() const {
    return static_cast<double>(id.infog[19] >= 0 ? id.infog[19] : -1e6 * id.infog[19]);
  }
};

}  // namespace orvex::bench
