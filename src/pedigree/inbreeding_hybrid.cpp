// Animals of one generation depend only on earlier generations, so each
// generation is a parallel loop with private tracing vectors; every F(i) is
// computed by one thread in a fixed order, so any thread count gives the same bits.
#include "pedigree/inbreeding_hybrid.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "pedigree/inbreeding_ml.h"
#include "pedigree/subpedigree.h"
#include "pedigree/tabular_relationship.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

// One animal of a Meuwissen and Luo generation (columns ordered larger,
// smaller parent): sets d(i) from its parents' coefficients and returns F(i),
// 0 when a parent is unknown. link and L are the calling thread's vectors.
double ml_inbreeding_animal(int32_t i, std::span<const int32_t> ped, std::span<const double> F, std::span<double> d,
                            std::span<int32_t> link, std::span<double> L) {
  const int32_t s = ped[2 * static_cast<size_t>(i - 1)], t = ped[2 * static_cast<size_t>(i - 1) + 1];
  d[i] = 0.5 - 0.25 * (F[s] + F[t]);
  return (s == 0 || t == 0) ? 0.0 : trace_ancestors_ml(i, ped, d, link, L);
}

}  // namespace

void hybrid_inbreeding_solver_standard(int32_t n, std::span<int32_t> ped, std::span<const int32_t> lap,
                                       std::span<double> F, int& status, int verbosity, int threads, int lapthr) {
  status = 0;
  int nthreads = threads;
  nthreads = runtime::team_size(nthreads);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)",
                     "hybrid_inbreeding_solver_standard:    number of threads = ", nthreads);
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  std::fill(F.begin(), F.begin() + nn + 1, -1.0);
  for (size_t i = 0; i < nn; ++i) {
    if (ped[2 * i] < ped[2 * i + 1]) std::swap(ped[2 * i], ped[2 * i + 1]);
  }
  int32_t maxlap = INT32_MIN;
  for (size_t i = 0; i < nn; ++i) maxlap = std::max(maxlap, lap[i]);
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A,I0,A)", "    total ", n, " animals with ", maxlap,
                       " generations");
  int32_t shallow = 0;
  for (size_t i = 0; i < nn; ++i) shallow += lap[i] <= lapthr ? 1 : 0;
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A,I0,A)", "    recursive method for ", shallow,
                       " animals within ", lapthr, " generation");

  std::span<const int32_t> cped(ped.data(), ped.size());
  subped_clock_start("start");
#pragma omp parallel num_threads(nthreads) if (nthreads > 1)
  {
    runtime::note_team("inbreeding");
#pragma omp for schedule(static)
    for (int32_t i = 1; i <= n; ++i) {
      if (lap[i - 1] <= lapthr) F[i] = tabular_relationship(i, i, cped) - 1.0;
    }
  }
  double seconds = 0.0;
  subped_clock_elapsed("end", &seconds);
  if (verbosity > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A,F8.1)", "    elapsed time = ", seconds);

  std::vector<double> d(nn + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    if (lap[i - 1] <= lapthr) d[i] = 0.5 - 0.25 * (F[cped[2 * (i - 1)]] + F[cped[2 * (i - 1) + 1]]);
  }
  std::vector<int32_t> list;
  list.reserve(nn);
  // maxlap can be INT32_MIN (no animals): the loop below does not run then.
  for (int64_t g = static_cast<int64_t>(lapthr) + 1; g <= maxlap; ++g) {
    list.clear();
    for (int32_t i = 1; i <= n; ++i)
      if (lap[i - 1] == g) list.push_back(i);
    subped_clock_start("start");
    const int64_t count = static_cast<int64_t>(list.size());
#pragma omp parallel num_threads(nthreads) if (nthreads > 1)
    {
      runtime::note_team("inbreeding");
      std::vector<int32_t> link(nn + 1, 0);
      std::vector<double> L(nn + 1, 0.0);
#pragma omp for schedule(static)
      for (int64_t k = 0; k < count; ++k) {
        const int32_t i = list[k];
        F[i] = ml_inbreeding_animal(i, cped, F, d, link, L);
      }
    }
    subped_clock_elapsed("end", &seconds);
    if (verbosity > 0)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A,I0,A,F8.1)", "    Meuwissen and Luo for ",
                         static_cast<int32_t>(count), " animals in generation ", static_cast<int32_t>(g),
                         "; elapsed time = ", seconds);
  }
  F[0] = 0.0;
  status = 0;
}

}  // namespace orvex::pedigree
