// Colleau's products: the backward pass solves (I - P)' w = x, the diagonal of
// Mendelian sampling variances scales w, and the forward pass solves
// (I - P) y = D w. Parent codes are checked inside the passes (one compare per
// parent), so a table that is not parents-first or holds a stray code gives a
// status instead of a write outside the vectors.
#include "pedigree/colleau_products.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pedigree/subpedigree.h"
#include "runtime/big_alloc.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/threads.h"

namespace orvex::pedigree {

namespace {

// With metafounders every parent of animal i is an earlier animal or a metafounder.
inline bool mf_parent_ok(int64_t p, int64_t i, int64_t n, int64_t N) {
  return (p >= 1 && p < i) || (p > n && p <= N);
}

// t = Gamma * v (g values), accumulated column by column; v is overwritten.
void gamma_times(std::span<const double> gamma, int32_t g, double* v, int64_t stride, std::vector<double>& t) {
  t.assign(static_cast<size_t>(g), 0.0);
  for (int32_t j = 0; j < g; ++j) {
    const double vj = v[j * stride];
    const double* col = gamma.data() + static_cast<size_t>(j) * static_cast<size_t>(g);
    for (int32_t r = 0; r < g; ++r) t[r] += col[r] * vj;
  }
  for (int32_t r = 0; r < g; ++r) v[r * stride] = t[r];
}

bool gamma_fits(std::span<const double> gamma, int32_t g) {
  return g >= 0 && gamma.size() >= static_cast<size_t>(g) * static_cast<size_t>(g);
}

void zero(std::span<double> v, int64_t count) {
  std::fill(v.begin(), v.begin() + std::min<int64_t>(count, static_cast<int64_t>(v.size())), 0.0);
}

// The standard product over any holder of the parent codes: `parents`
// gives sire(i) and dam(i) and says which codes it refuses.
template <class Parents>
int colleau_vector_over(int32_t n, const Parents& parents, std::span<const double> F, std::span<double> y,
                        std::span<const double> x, std::span<double> work) {
  const size_t nn = static_cast<size_t>(n);
  const int64_t fsize = static_cast<int64_t>(F.size());
  std::fill(work.begin(), work.begin() + nn, 0.0);
  for (int64_t i = n; i >= 1; --i) {
    work[i - 1] += x[i - 1];
    const int32_t s = parents.sire(i), d = parents.dam(i);
    for (const int32_t p : {s, d}) {
      if (parents.refused(p, i, n, fsize)) {
        zero(y, n);
        return kColleauBadParent;
      }
    }
    if (s >= 1 && s <= n) work[s - 1] += 0.5 * work[i - 1];
    if (d >= 1 && d <= n) work[d - 1] += 0.5 * work[i - 1];
  }
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = parents.sire(i), d = parents.dam(i);
    double sum = 0.0, w = 2.0;
    if (s >= 1 && s <= n) {
      sum = y[s - 1];
    } else {
      w = 3.0;
    }
    if (d >= 1 && d <= n) {
      sum += y[d - 1];
    } else {
      w += 1.0;
    }
    // Negative codes are unknown parents without an F entry.
    const double fs = s >= 0 ? F[s] : 0.0, fd = d >= 0 ? F[d] : 0.0;
    y[i - 1] = 0.5 * sum + ((w - fs) - fd) * 0.25 * work[i - 1];
  }
  return kColleauOk;
}

struct TableParents {
  PedigreeTable ped;
  int32_t sire(int64_t i) const { return sire_of(ped, i); }
  int32_t dam(int64_t i) const { return dam_of(ped, i); }
  // Known parents must come earlier; group codes must have an F entry.
  static bool refused(int32_t p, int64_t i, int64_t n, int64_t fsize) { return (p >= i && p <= n) || p >= fsize; }
};

struct ColumnParents {
  const int32_t* sires;
  const int32_t* dams;
  int32_t sire(int64_t i) const { return sires[i - 1]; }
  int32_t dam(int64_t i) const { return dams[i - 1]; }
  // Every parent is 0 or an earlier animal (one compare: a negative code is
  // a large unsigned one); F covers them all, as the caller's size check made sure.
  static bool refused(int32_t p, int64_t i, int64_t, int64_t) {
    return static_cast<uint32_t>(p) >= static_cast<uint64_t>(i);
  }
};

}  // namespace

int colleau_a_times_vector(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> y,
                           std::span<const double> x, std::span<double> work) {
  if (n <= 0) return kColleauOk;
  const size_t nn = static_cast<size_t>(n);
  if (ped.size() < 2 * nn || F.empty() || y.size() < nn || x.size() < nn || work.size() < nn)
    return kColleauBadSize;
  return colleau_vector_over(n, TableParents{ped}, F, y, x, work);
}

int colleau_a_times_vector_columns(int32_t n, std::span<const int32_t> sire, std::span<const int32_t> dam,
                                   std::span<const double> F, std::span<double> y, std::span<const double> x,
                                   std::span<double> work) {
  if (n <= 0) return kColleauOk;
  const size_t nn = static_cast<size_t>(n);
  if (sire.size() < nn || dam.size() < nn || F.size() < nn || y.size() < nn || x.size() < nn || work.size() < nn)
    return kColleauBadSize;
  return colleau_vector_over(n, ColumnParents{sire.data(), dam.data()}, F, y, x, work);
}

int colleau_a_times_vector_mf(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> y,
                              std::span<const double> x, std::span<double> work, std::span<const double> gamma,
                              int32_t g) {
  if (n < 0 || !gamma_fits(gamma, g)) return kColleauBadSize;
  const int64_t N = static_cast<int64_t>(n) + g;
  const size_t NN = static_cast<size_t>(N);
  if (ped.size() < 2 * static_cast<size_t>(n) || F.size() < NN + 1 || y.size() < NN || x.size() < NN ||
      work.size() < NN)
    return kColleauBadSize;
  std::fill(work.begin(), work.begin() + NN, 0.0);
  std::fill(y.begin(), y.end(), 0.0);
  for (int64_t j = n; j < N; ++j) work[j] += x[j];
  for (int64_t i = n; i >= 1; --i) {
    work[i - 1] += x[i - 1];
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if (!mf_parent_ok(s, i, n, N) || !mf_parent_ok(d, i, n, N)) {
      std::fill(y.begin(), y.end(), 0.0);
      return kColleauBadParent;
    }
    work[s - 1] += 0.5 * work[i - 1];
    work[d - 1] += 0.5 * work[i - 1];
  }
  if (g > 0) {
    std::vector<double> t;
    gamma_times(gamma, g, work.data() + n, 1, t);
    std::copy(work.begin() + n, work.begin() + N, y.begin() + n);
  }
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    y[i - 1] = 0.5 * (y[s - 1] + y[d - 1]) + ((2.0 - F[s]) - F[d]) * 0.25 * work[i - 1];
  }
  return kColleauOk;
}

int colleau_a_times_vector_mf_first(PedigreeTable ped, std::span<const double> F, std::span<double> y,
                                    std::span<const double> x, std::span<const double> gamma, int32_t g) {
  const int64_t N = static_cast<int64_t>(ped.size() / 2);
  const size_t NN = static_cast<size_t>(N);
  if (!gamma_fits(gamma, g) || g > N || F.size() < NN + 1 || y.size() < NN || x.size() < NN) return kColleauBadSize;
  std::vector<double> w1(x.size(), 0.0), w2(x.size(), 0.0);
  std::fill(y.begin(), y.end(), 0.0);
  for (int64_t i = N; i >= 1; --i) {
    w1[i - 1] += x[i - 1];
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if (s < 0 || s >= i || d < 0 || d >= i) return kColleauBadParent;
    if (s > 0) w1[s - 1] += 0.5 * w1[i - 1];
    if (d > 0) w1[d - 1] += 0.5 * w1[i - 1];
  }
  for (int64_t i = g + 1; i <= N; ++i) w2[i - 1] = 0.5 - (F[sire_of(ped, i)] + F[dam_of(ped, i)]) * 0.25;
  if (g > 0) {
    std::vector<double> t;
    gamma_times(gamma, g, w1.data(), 1, t);
  }
  for (int64_t i = g + 1; i <= N; ++i) w1[i - 1] = w2[i - 1] * w1[i - 1];
  for (int64_t i = 1; i <= N; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    double sum = s >= 1 ? y[s - 1] : 0.0;
    if (d >= 1) sum += y[d - 1];
    y[i - 1] = 0.5 * sum + w1[i - 1];
  }
  return kColleauOk;
}

namespace {

// One backward pass over hi..lo. `limit` is the largest parent code that
// receives (v's length for the untested forms, n for the tested ones).
int range_pass(PedigreeTable ped, int32_t lo, int32_t hi, const double* c, std::span<double> v, int64_t limit,
               bool tested) {
  if (hi < lo) return 0;
  if (lo < 1 || static_cast<size_t>(hi) > v.size() || 2 * static_cast<size_t>(hi) > ped.size())
    return kColleauBadSize;
  const int64_t vsize = static_cast<int64_t>(v.size());
  if (!tested) {
    for (int64_t i = lo; i <= hi; ++i)
      for (const int32_t p : {sire_of(ped, i), dam_of(ped, i)})
        if (p > vsize) return kColleauBadParent;
  }
  for (int64_t i = hi; i >= lo; --i) {
    double m = v[i - 1];
    if (c) {
      m += *c;
      v[i - 1] = m;
    } else if (m == 0.0) {
      continue;
    }
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    // Parents without a place in v (unknown, or beyond the tested range) receive nothing.
    if (s >= 1 && s <= limit) v[s - 1] += m * 0.5;
    if (d >= 1 && d <= limit) v[d - 1] += m * 0.5;
  }
  return 0;
}

}  // namespace

int backward_pass_range_const_mf(PedigreeTable ped, int32_t lo, int32_t hi, double c, std::span<double> v) {
  return range_pass(ped, lo, hi, &c, v, static_cast<int64_t>(v.size()), false);
}
int backward_pass_range_mf(PedigreeTable ped, int32_t lo, int32_t hi, std::span<double> v) {
  return range_pass(ped, lo, hi, nullptr, v, static_cast<int64_t>(v.size()), false);
}
int backward_pass_range_const(int32_t n, PedigreeTable ped, int32_t lo, int32_t hi, double c, std::span<double> v) {
  return range_pass(ped, lo, hi, &c, v, std::min<int64_t>(n, static_cast<int64_t>(v.size())), true);
}
int backward_pass_range(int32_t n, PedigreeTable ped, int32_t lo, int32_t hi, std::span<double> v) {
  return range_pass(ped, lo, hi, nullptr, v, std::min<int64_t>(n, static_cast<int64_t>(v.size())), true);
}

int colleau_mendelian_variances(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> D,
                                bool metafounders) {
  return colleau_mendelian_variances(n, ped, F, D,
                                     metafounders ? MendelianRule::metafounders : MendelianRule::standard);
}

int colleau_mendelian_variances(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> D,
                                MendelianRule rule) {
  if (n < 0 || ped.size() < 2 * static_cast<size_t>(n) || D.size() < static_cast<size_t>(n)) return kColleauBadSize;
  const int64_t fsize = static_cast<int64_t>(F.size());
  const bool metafounders = rule == MendelianRule::metafounders;
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if (rule == MendelianRule::unknown_parents_zero) {
      const bool ks = s >= 1 && s <= n, kd = d >= 1 && d <= n;
      if ((ks && s >= fsize) || (kd && d >= fsize)) return kColleauBadParent;
      const double w = 2.0 + (ks ? 0.0 : 1.0) + (kd ? 0.0 : 1.0);
      D[i - 1] = ((w - (ks ? F[s] : 0.0)) - (kd ? F[d] : 0.0)) * 0.25;
      continue;
    }
    if (s >= fsize || d >= fsize) return kColleauBadParent;
    const double fs = s >= 0 ? F[s] : 0.0, fd = d >= 0 ? F[d] : 0.0;
    if (metafounders) {
      D[i - 1] = 0.5 - (fs + fd) * 0.25;
    } else {
      const double w = 2.0 + ((s >= 1 && s <= n) ? 0.0 : 1.0) + ((d >= 1 && d <= n) ? 0.0 : 1.0);
      D[i - 1] = ((w - fs) - fd) * 0.25;
    }
  }
  return kColleauOk;
}

int colleau_a_column_mf(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t k, std::span<double> y,
                        std::span<double> work, int32_t g, std::span<const double> gamma) {
  if (n < 0 || !gamma_fits(gamma, g)) return kColleauBadSize;
  const int64_t N = static_cast<int64_t>(n) + g;
  const size_t NN = static_cast<size_t>(N);
  if (k < 1 || k > N || ped.size() < 2 * static_cast<size_t>(n) || D.size() < static_cast<size_t>(n) ||
      work.size() < NN || y.size() < (g >= 1 ? NN : static_cast<size_t>(n)))
    return kColleauBadSize;
  const int64_t ycount = g >= 1 ? N : n;
  std::fill(work.begin(), work.begin() + NN, 0.0);
  work[k - 1] = 1.0;
  if (k <= n) {
    for (int64_t i = k; i >= 1; --i) {
      const double m = work[i - 1];
      if (m == 0.0) continue;
      const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
      if (!mf_parent_ok(s, i, n, N) || !mf_parent_ok(d, i, n, N)) {
        zero(y, ycount);
        return kColleauBadParent;
      }
      work[s - 1] += 0.5 * m;
      work[d - 1] += 0.5 * work[i - 1];
    }
  }
  if (g >= 1) {
    std::vector<double> t;
    gamma_times(gamma, g, work.data() + n, 1, t);
    std::copy(work.begin() + n, work.begin() + N, y.begin() + n);
  }
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if (!mf_parent_ok(s, i, n, N) || !mf_parent_ok(d, i, n, N)) {
      zero(y, ycount);
      return kColleauBadParent;
    }
    y[i - 1] = (y[s - 1] + y[d - 1]) * 0.5 + D[i - 1] * work[i - 1];
  }
  return kColleauOk;
}

int colleau_a_column(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t k, std::span<double> y,
                     std::span<double> work, int32_t g, std::span<const double> gamma) {
  if (n < 0 || !gamma_fits(gamma, g)) return kColleauBadSize;
  const int64_t N = static_cast<int64_t>(n) + g;
  const size_t NN = static_cast<size_t>(N);
  if (k < 1 || k > N || ped.size() < 2 * static_cast<size_t>(n) || D.size() < static_cast<size_t>(n) ||
      work.size() < NN || y.size() < (g >= 1 ? NN : static_cast<size_t>(n)))
    return kColleauBadSize;
  const int64_t ycount = g >= 1 ? N : n;
  auto known = [n](int32_t p) { return p >= 1 && p <= n; };
  std::fill(work.begin(), work.begin() + NN, 0.0);
  work[k - 1] = 1.0;
  if (k <= n) {
    for (int64_t i = k; i >= 1; --i) {
      const double m = work[i - 1];
      if (m == 0.0) continue;
      const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
      if (s >= i && s <= n) return zero(y, ycount), kColleauBadParent;
      if (d >= i && d <= n) return zero(y, ycount), kColleauBadParent;
      if (known(s)) work[s - 1] += 0.5 * m;
      if (known(d)) work[d - 1] += 0.5 * work[i - 1];
    }
  }
  if (g >= 1) {
    std::vector<double> t;
    gamma_times(gamma, g, work.data() + n, 1, t);
    std::copy(work.begin() + n, work.begin() + N, y.begin() + n);
  }
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if ((s >= i && s <= n) || (d >= i && d <= n)) return zero(y, ycount), kColleauBadParent;
    double sum = 0.0;
    if (known(s)) sum = y[s - 1];
    if (known(d)) sum += y[d - 1];
    y[i - 1] = D[i - 1] * work[i - 1] + 0.5 * sum;
  }
  return kColleauOk;
}

namespace {

// Steps shared by the block routines once W holds the backward pass: the
// metafounder block, its copy into Y and the forward pass.
void block_finish(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol, double* Y, int64_t ld,
                  double* W, std::span<const double> gamma, int32_t g) {
  const int64_t nc = ncol;
  if (g >= 1) {
    std::vector<double> t;
    for (int64_t c = 0; c < nc; ++c) gamma_times(gamma, g, W + static_cast<int64_t>(n) * nc + c, nc, t);
    for (int64_t j = n; j < static_cast<int64_t>(n) + g; ++j)
      for (int64_t c = 0; c < nc; ++c) Y[j * ld + c] = W[j * nc + c];
  }
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t s = sire_of(ped, i) - 1, d = dam_of(ped, i) - 1;
    double* yi = Y + (i - 1) * ld;
    const double* ys = Y + s * ld;
    const double* yd = Y + d * ld;
    const double* wi = W + (i - 1) * nc;
    const double di = D[i - 1];
    for (int64_t c = 0; c < nc; ++c) yi[c] = (ys[c] + yd[c]) * 0.5 + di * wi[c];
  }
}

int block_checks(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol, size_t ysize, size_t wsize,
                 std::span<const double> gamma, int32_t g, int64_t& ld) {
  if (n < 0 || ncol < 0 || !gamma_fits(gamma, g)) return kColleauBadSize;
  if (ld <= 0) ld = ncol;
  const int64_t N = static_cast<int64_t>(n) + g;
  if (ld < ncol || ped.size() < 2 * static_cast<size_t>(n) || D.size() < static_cast<size_t>(n))
    return kColleauBadSize;
  if (N > 0 && ncol > 0) {
    if (ysize < static_cast<size_t>((N - 1) * ld + ncol) || wsize < static_cast<size_t>(N * ncol))
      return kColleauBadSize;
  }
  for (int64_t i = 1; i <= n; ++i)
    if (!mf_parent_ok(sire_of(ped, i), i, n, N) || !mf_parent_ok(dam_of(ped, i), i, n, N)) return kColleauBadParent;
  return kColleauOk;
}

void zero_block(double* Y, int64_t N, int64_t ld, int32_t ncol) {
  for (int64_t k = 0; k < N; ++k) std::fill(Y + k * ld, Y + k * ld + ncol, 0.0);
}

// Half of animal i's row of W to each of its parents' rows (s, d from 0).
inline void pass_half_to_parents(double* W, int64_t nc, int64_t i, int64_t s, int64_t d) {
  const double* wi = W + (i - 1) * nc;
  double* ws = W + s * nc;
  for (int64_t c = 0; c < nc; ++c) ws[c] += 0.5 * wi[c];
  double* wd = W + d * nc;
  for (int64_t c = 0; c < nc; ++c) wd[c] += 0.5 * wi[c];
}

void backward_block(int32_t n, PedigreeTable ped, int32_t ncol, double* W) {
  for (int64_t i = n; i >= 1; --i) pass_half_to_parents(W, ncol, i, sire_of(ped, i) - 1, dam_of(ped, i) - 1);
}

}  // namespace

int colleau_a_columns_mf(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol,
                         std::span<const int32_t> list, std::span<double> Y, std::span<double> W,
                         std::span<const double> gamma, int32_t g, int64_t ld) {
  int st = block_checks(n, ped, D, ncol, Y.size(), W.size(), gamma, g, ld);
  const int64_t N = static_cast<int64_t>(n) + g;
  if (st == kColleauOk && list.size() < static_cast<size_t>(ncol)) st = kColleauBadSize;
  for (int32_t c = 0; st == kColleauOk && c < ncol; ++c)
    if (list[c] < 1 || list[c] > N) st = kColleauBadSize;
  if (st == kColleauBadParent) zero_block(Y.data(), N, ld, ncol);
  if (st != kColleauOk) return st;
  std::fill(W.begin(), W.begin() + N * ncol, 0.0);
  // Seeding every unit vector before one pass gives the per-column passes'
  // values: nothing reaches a code from codes below it.
  for (int32_t c = 0; c < ncol; ++c) W[static_cast<size_t>(list[c] - 1) * ncol + c] = 1.0;
  backward_block(n, ped, ncol, W.data());
  block_finish(n, ped, D, ncol, Y.data(), ld, W.data(), gamma, g);
  return kColleauOk;
}

int colleau_a_times_matrix_mf(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol,
                              std::span<double> Y, std::span<const double> X, std::span<double> W,
                              std::span<const double> gamma, int32_t g, int64_t ld) {
  int st = block_checks(n, ped, D, ncol, Y.size(), W.size(), gamma, g, ld);
  const int64_t N = static_cast<int64_t>(n) + g;
  if (st == kColleauOk && N > 0 && ncol > 0 && X.size() < static_cast<size_t>((N - 1) * ld + ncol))
    st = kColleauBadSize;
  if (st == kColleauBadParent) zero_block(Y.data(), N, ld, ncol);
  if (st != kColleauOk) return st;
  const int64_t nc = ncol;
  std::fill(W.begin(), W.begin() + N * nc, 0.0);
  for (int64_t j = n; j < N; ++j)
    for (int64_t c = 0; c < nc; ++c) W[j * nc + c] = X[j * ld + c];
  for (int64_t i = n; i >= 1; --i) {
    double* wi = W.data() + (i - 1) * nc;
    const double* xi = X.data() + (i - 1) * ld;
    for (int64_t c = 0; c < nc; ++c) wi[c] += xi[c];
    double* ws = W.data() + (sire_of(ped, i) - 1) * nc;
    for (int64_t c = 0; c < nc; ++c) ws[c] += 0.5 * wi[c];
    double* wd = W.data() + (dam_of(ped, i) - 1) * nc;
    for (int64_t c = 0; c < nc; ++c) wd[c] += 0.5 * wi[c];
  }
  block_finish(n, ped, D, ncol, Y.data(), ld, W.data(), gamma, g);
  return kColleauOk;
}

namespace {

// One vector of a block, in compact vectors: the same operations in the same
// order as the block routine performs for that vector, so the results agree to
// the bit. A single vector's work set stays in cache on large pedigrees, where
// the interleaved block does not.
void times_one_vector(int32_t n, PedigreeTable ped, std::span<const double> D, const double* x, double* y,
                      double* w, std::span<const double> gamma, int32_t g, std::vector<double>& t) {
  const int64_t N = static_cast<int64_t>(n) + g;
  std::fill(w, w + n, 0.0);
  for (int64_t j = n; j < N; ++j) w[j] = x[j];
  for (int64_t i = n; i >= 1; --i) {
    w[i - 1] += x[i - 1];
    w[sire_of(ped, i) - 1] += 0.5 * w[i - 1];
    w[dam_of(ped, i) - 1] += 0.5 * w[i - 1];
  }
  if (g >= 1) {
    gamma_times(gamma, g, w + n, 1, t);
    std::copy(w + n, w + N, y + n);
  }
  for (int64_t i = 1; i <= n; ++i)
    y[i - 1] = (y[sire_of(ped, i) - 1] + y[dam_of(ped, i) - 1]) * 0.5 + D[i - 1] * w[i - 1];
}

}  // namespace

int colleau_a_times_matrix_mf_parallel(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol,
                                       std::span<double> Y, std::span<const double> X,
                                       std::span<const double> gamma, int32_t g, int threads) {
  int64_t ld = ncol;
  const int64_t N = static_cast<int64_t>(n) + g;
  // The checks once for all blocks; each block works in its own compact vectors.
  int st =
      block_checks(n, ped, D, ncol, Y.size(), static_cast<size_t>(std::max<int64_t>(N, 0) * ncol), gamma, g, ld);
  if (st == kColleauOk && N > 0 && ncol > 0 && X.size() < static_cast<size_t>((N - 1) * ld + ncol))
    st = kColleauBadSize;
  if (st == kColleauBadParent) zero_block(Y.data(), N, ld, ncol);
  if (st != kColleauOk || ncol == 0 || N == 0) return st;
  const int nthreads = runtime::team_size(threads);
  // Blocks of 8 vectors: one pass over X's rows gathers a block, one pass
  // scatters its results, and threads write disjoint runs of Y's rows.
  const int32_t width = 8;
  const int32_t nblocks = (ncol + width - 1) / width;
#pragma omp parallel num_threads(nthreads)
  {
    runtime::note_team("relationship products");
    std::vector<double> xs(static_cast<size_t>(N) * width), ys(xs.size()), w(static_cast<size_t>(N)), t;
#pragma omp for schedule(dynamic, 1)
    for (int32_t b = 0; b < nblocks; ++b) {
      const int64_t c0 = static_cast<int64_t>(b) * width, bw = std::min<int64_t>(width, ncol - c0);
      for (int64_t k = 0; k < N; ++k)
        for (int64_t c = 0; c < bw; ++c) xs[c * N + k] = X[k * ld + c0 + c];
      for (int64_t c = 0; c < bw; ++c) times_one_vector(n, ped, D, &xs[c * N], &ys[c * N], w.data(), gamma, g, t);
      for (int64_t k = 0; k < N; ++k)
        for (int64_t c = 0; c < bw; ++c) Y[k * ld + c0 + c] = ys[c * N + k];
    }
  }
  return kColleauOk;
}

bool colleau_ancestor_table(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t g,
                            std::span<const int32_t> cols, std::span<const int32_t> rows, ColleauSubTable& sub) {
  const int64_t N = static_cast<int64_t>(n) + g;
  std::vector<int32_t>& code = sub.code;
  code.assign(static_cast<size_t>(N) + 1, 0);
  for (const std::span<const int32_t> list : {cols, rows})
    for (const int32_t k : list)
      if (k >= 1 && k <= n) code[static_cast<size_t>(k)] = 1;
  // Parents come before their progeny: one sweep down the codes reaches
  // every ancestor after all of its progeny.
  for (int64_t i = n; i >= 1; --i) {
    if (code[static_cast<size_t>(i)] == 0) continue;
    for (const int32_t p : {sire_of(ped, i), dam_of(ped, i)})
      if (p >= 1 && p <= n) code[static_cast<size_t>(p)] = 1;
  }
  int32_t m = 0;
  for (int64_t i = 1; i <= n; ++i)
    if (code[static_cast<size_t>(i)] != 0) code[static_cast<size_t>(i)] = ++m;
  for (int64_t j = static_cast<int64_t>(n) + 1; j <= N; ++j)
    code[static_cast<size_t>(j)] = static_cast<int32_t>(m + (j - n));
  sub.n = m;
  sub.table.clear();
  sub.D.clear();
  if (m == n) return false;
  sub.table.resize(2 * static_cast<size_t>(m));
  sub.D.resize(static_cast<size_t>(m));
  for (int64_t i = 1; i <= n; ++i) {
    const size_t k = static_cast<size_t>(code[static_cast<size_t>(i)]);
    if (k == 0) continue;
    sub.table[2 * (k - 1)] = code[static_cast<size_t>(sire_of(ped, i))];
    sub.table[2 * (k - 1) + 1] = code[static_cast<size_t>(dam_of(ped, i))];
    sub.D[k - 1] = D[static_cast<size_t>(i - 1)];
  }
  return true;
}

namespace {

// The list kernel's passes work in one array Z per thread, an animal's values
// for the pass's columns adjacent. The backward pass leaves in Z the values w of the animals
// it reaches (marked in `reached`): only the ancestors of the block's
// columns, so it touches their rows only. A row reached for the first time
// is set, not added to: +0.0 + x is x for the nonnegative values w takes,
// so Z needs no clearing between blocks and holds what a pass over a zeroed
// W would. The forward pass then replaces each row's w by its y in place
// (y(i) needs w(i) and the rows of earlier codes only); an unreached row
// forms D(i) * 0.0 instead of reading w. The passes clear the marks again.
// Z holding y and w together is half the work set of separate arrays: on
// large pedigrees the passes run out of cache, and the set decides the pace.
// K > 0 fixes the block width at compile time (the full blocks); K = 0 takes
// `ncol` (a short last block).
template <int K>
void seed_reached(int32_t ncol, std::span<const int32_t> at, double* Z, uint8_t* reached) {
  const int64_t nc = K > 0 ? K : ncol;
  for (int64_t c = 0; c < nc; ++c) {
    const int64_t k = at[static_cast<size_t>(c)] - 1;
    double* zk = Z + k * nc;
    if (reached[k] == 0) {
      for (int64_t q = 0; q < nc; ++q) zk[q] = 0.0;
      reached[k] = 1;
    }
    zk[c] = 1.0;
  }
}

// Rows of parents are read at random over arrays larger than the private
// caches: the forward pass asks for the parents' rows of the animal this many
// codes ahead, so that several such reads are under way at once. The
// backward pass asks for none: it reaches a few animals in a pass, and asking
// ahead for them (a test of the mark there at every animal) was measured
// slower on one thread and on eight.
constexpr int64_t kPrefetchAhead = 16;

template <int K>
void backward_reached(int32_t top, PedigreeTable ped, int32_t ncol, double* Z, uint8_t* reached) {
  const int64_t nc = K > 0 ? K : ncol;
  for (int64_t i = top; i >= 1; --i) {
    // Most animals are not reached: eight clear marks are passed at once.
    for (uint64_t eight = 0; i >= 8; i -= 8) {
      std::memcpy(&eight, reached + i - 8, sizeof eight);
      if (eight != 0) break;
    }
    if (i < 1 || reached[i - 1] == 0) continue;
    const int64_t s = sire_of(ped, i) - 1, d = dam_of(ped, i) - 1;
    const double* zi = Z + (i - 1) * nc;
    for (const int64_t p : {s, d}) {
      double* zp = Z + p * nc;
      if (reached[p] != 0) {
        for (int64_t c = 0; c < nc; ++c) zp[c] += 0.5 * zi[c];
      } else {
        for (int64_t c = 0; c < nc; ++c) zp[c] = 0.5 * zi[c];
        reached[p] = 1;
      }
    }
  }
}

template <int K>
void forward_reached(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol, double* Z,
                     uint8_t* reached, std::span<const double> gamma, int32_t g, std::vector<double>& t) {
  const int64_t nc = K > 0 ? K : ncol;
  if (g >= 1) {
    // The metafounders' w: zero where nothing reached them, as in a cleared W.
    for (int64_t j = n; j < static_cast<int64_t>(n) + g; ++j) {
      if (reached[j] == 0) std::fill(Z + j * nc, Z + (j + 1) * nc, 0.0);
      reached[j] = 0;
    }
    for (int64_t c = 0; c < nc; ++c) gamma_times(gamma, g, Z + static_cast<int64_t>(n) * nc + c, nc, t);
  }
  for (int64_t i = 1; i <= n; ++i) {
    if (i + kPrefetchAhead <= n) {
      __builtin_prefetch(Z + (sire_of(ped, i + kPrefetchAhead) - 1) * nc);
      __builtin_prefetch(Z + (dam_of(ped, i + kPrefetchAhead) - 1) * nc);
    }
    const int64_t s = sire_of(ped, i) - 1, d = dam_of(ped, i) - 1;
    double* zi = Z + (i - 1) * nc;
    const double* zs = Z + s * nc;
    const double* zd = Z + d * nc;
    const double di = D[static_cast<size_t>(i - 1)];
    if (reached[i - 1] != 0) {
      for (int64_t c = 0; c < nc; ++c) zi[c] = (zs[c] + zd[c]) * 0.5 + di * zi[c];
      reached[i - 1] = 0;
    } else {
      const double none = di * 0.0;
      for (int64_t c = 0; c < nc; ++c) zi[c] = (zs[c] + zd[c]) * 0.5 + none;
    }
  }
}

template <int K>
void block_passes(int32_t nw, PedigreeTable tw, std::span<const double> Dw, int32_t m, std::span<const int32_t> at,
                  int32_t top, double* Z, uint8_t* reached, std::span<const double> gamma, int32_t g,
                  std::vector<double>& t) {
  seed_reached<K>(m, at, Z, reached);
  // Animals after the block's last animal column receive nothing backwards.
  backward_reached<K>(top, tw, m, Z, reached);
  forward_reached<K>(nw, tw, Dw, m, Z, reached, gamma, g, t);
}

// The team's shared passes. Animals are placed in generations (founders 0,
// any other animal one past its later parent) and each generation's rows lie
// together, so its rows can be worked at once: forwards a row needs only its
// parents', of earlier generations. Backwards each row gathers from its
// progeny, all of later generations, instead of each progeny passing to its
// parents; it takes them in the order the single pass would pass them (the
// progeny's codes downwards, sire before dam), so every row's sum is formed
// in the same order, from the same values: the same bits. Metafounders keep
// rows nw.. after the animals.
struct GenerationPlan {
  std::vector<int32_t> row;          // row of animal code k (1..nw) at [k-1]
  std::vector<int64_t> first;        // generation G holds rows first[G]..first[G+1]-1
  std::vector<int32_t> parents;      // rows of each row's sire and dam
  std::vector<double> D;             // each row's Mendelian sampling variance
  std::vector<int64_t> first_child;  // row r's progeny entries first_child[r]..first_child[r+1]-1
  std::vector<int32_t> children;     // rows of the progeny, in the single pass's order
  std::vector<int32_t> generation;   // generation of each row
};

void plan_generations(int32_t nw, PedigreeTable tw, std::span<const double> Dw, int32_t g, GenerationPlan& p) {
  const int64_t Nw = static_cast<int64_t>(nw) + g;
  std::vector<int32_t> gen(static_cast<size_t>(nw));
  int32_t top = -1;
  const auto gen_of = [&](int32_t k) { return k <= nw ? gen[static_cast<size_t>(k - 1)] : -1; };
  for (int64_t i = 1; i <= nw; ++i) {
    const int32_t v = 1 + std::max(gen_of(sire_of(tw, i)), gen_of(dam_of(tw, i)));
    gen[static_cast<size_t>(i - 1)] = v;
    top = std::max(top, v);
  }
  p.first.assign(static_cast<size_t>(top) + 2, 0);
  for (const int32_t v : gen) ++p.first[static_cast<size_t>(v) + 1];
  for (size_t G = 1; G < p.first.size(); ++G) p.first[G] += p.first[G - 1];
  std::vector<int64_t> next(p.first.begin(), p.first.end() - 1);
  p.row.resize(static_cast<size_t>(nw));
  p.generation.assign(static_cast<size_t>(Nw), -1);
  for (int64_t i = 1; i <= nw; ++i) {
    const int32_t v = gen[static_cast<size_t>(i - 1)];
    const int64_t r = next[static_cast<size_t>(v)]++;
    p.row[static_cast<size_t>(i - 1)] = static_cast<int32_t>(r);
    p.generation[static_cast<size_t>(r)] = v;
  }
  const auto row_of = [&](int32_t k) { return k <= nw ? p.row[static_cast<size_t>(k - 1)] : k - 1; };
  p.parents.resize(2 * static_cast<size_t>(nw));
  p.D.resize(static_cast<size_t>(nw));
  p.first_child.assign(static_cast<size_t>(Nw) + 1, 0);
  for (int64_t i = 1; i <= nw; ++i) {
    const size_t r = static_cast<size_t>(row_of(static_cast<int32_t>(i)));
    p.parents[2 * r] = row_of(sire_of(tw, i));
    p.parents[2 * r + 1] = row_of(dam_of(tw, i));
    p.D[r] = Dw[static_cast<size_t>(i - 1)];
    ++p.first_child[static_cast<size_t>(p.parents[2 * r]) + 1];
    ++p.first_child[static_cast<size_t>(p.parents[2 * r + 1]) + 1];
  }
  for (size_t r = 1; r < p.first_child.size(); ++r) p.first_child[r] += p.first_child[r - 1];
  std::vector<int64_t> fill(p.first_child.begin(), p.first_child.end() - 1);
  p.children.resize(2 * static_cast<size_t>(nw));
  for (int64_t i = nw; i >= 1; --i) {
    const int32_t r = row_of(static_cast<int32_t>(i));
    for (const int32_t q : {p.parents[2 * static_cast<size_t>(r)], p.parents[2 * static_cast<size_t>(r) + 1]})
      p.children[static_cast<size_t>(fill[static_cast<size_t>(q)]++)] = r;
  }
}

// Row q's w gathered from its reached progeny (after its seed, if any).
template <int K>
inline void gather_from_children(const GenerationPlan& p, int64_t q, int64_t nc, double* Z, uint8_t* reached) {
  double* zq = Z + q * nc;
  uint8_t mark = reached[q];
  for (int64_t e = p.first_child[static_cast<size_t>(q)]; e < p.first_child[static_cast<size_t>(q) + 1]; ++e) {
    const int64_t i = p.children[static_cast<size_t>(e)];
    if (reached[i] == 0) continue;
    const double* zi = Z + i * nc;
    if (mark != 0) {
      for (int64_t c = 0; c < nc; ++c) zq[c] += 0.5 * zi[c];
    } else {
      for (int64_t c = 0; c < nc; ++c) zq[c] = 0.5 * zi[c];
      mark = 1;
    }
  }
  reached[q] = mark;
}

// One pass of m columns (seeded at rows `at`) by the whole team; every
// thread of the team calls it, the work shared inside. `top` is the latest
// generation seeded: no row of a later one is reached.
template <int K>
void shared_block_passes(const GenerationPlan& p, int32_t nw, int32_t ncol, std::span<const int32_t> at,
                         int32_t top, double* Z, uint8_t* reached, std::span<const double> gamma, int32_t g,
                         std::span<const uint8_t> gamma_used, std::vector<double>& t) {
  const int64_t nc = K > 0 ? K : ncol;
#pragma omp single
  seed_reached<K>(ncol, at, Z, reached);
  for (int64_t G = top; G >= 0; --G) {
    const int64_t lo = p.first[static_cast<size_t>(G)], hi = p.first[static_cast<size_t>(G) + 1];
#pragma omp for schedule(static)
    for (int64_t q = lo; q < hi; ++q) {
      // The marks of the progeny of a row ahead (the rows of the progeny
      // are read only when marked).
      if (q + kPrefetchAhead < hi) {
        const int64_t e = p.first_child[static_cast<size_t>(q + kPrefetchAhead)];
        if (e < p.first_child[static_cast<size_t>(q + kPrefetchAhead) + 1])
          __builtin_prefetch(reached + p.children[static_cast<size_t>(e)]);
      }
      gather_from_children<K>(p, q, nc, Z, reached);
    }
  }
  // A metafounder's w enters only Gamma times it; with its Gamma column all
  // zero any finite w gives the same products, so it is not gathered.
#pragma omp for schedule(static)
  for (int32_t j = 0; j < g; ++j)
    if (gamma_used[static_cast<size_t>(j)] != 0) gather_from_children<K>(p, nw + j, nc, Z, reached);
#pragma omp single
  if (g >= 1) {
    for (int64_t j = nw; j < static_cast<int64_t>(nw) + g; ++j) {
      if (reached[j] == 0) std::fill(Z + j * nc, Z + (j + 1) * nc, 0.0);
      reached[j] = 0;
    }
    for (int64_t c = 0; c < nc; ++c) gamma_times(gamma, g, Z + static_cast<int64_t>(nw) * nc + c, nc, t);
  }
  for (size_t G = 0; G + 1 < p.first.size(); ++G) {
    const int64_t hi = p.first[G + 1];
#pragma omp for schedule(static)
    for (int64_t q = p.first[G]; q < hi; ++q) {
      if (q + kPrefetchAhead < hi) {
        __builtin_prefetch(Z + p.parents[2 * static_cast<size_t>(q + kPrefetchAhead)] * nc);
        __builtin_prefetch(Z + p.parents[2 * static_cast<size_t>(q + kPrefetchAhead) + 1] * nc);
      }
      const int64_t s = p.parents[2 * static_cast<size_t>(q)], d = p.parents[2 * static_cast<size_t>(q) + 1];
      double* zq = Z + q * nc;
      const double* zs = Z + s * nc;
      const double* zd = Z + d * nc;
      const double dq = p.D[static_cast<size_t>(q)];
      if (reached[q] != 0) {
        for (int64_t c = 0; c < nc; ++c) zq[c] = (zs[c] + zd[c]) * 0.5 + dq * zq[c];
        reached[q] = 0;
      } else {
        const double none = dq * 0.0;
        for (int64_t c = 0; c < nc; ++c) zq[c] = (zs[c] + zd[c]) * 0.5 + none;
      }
    }
  }
}

// The room's array v holding at least `count` values from a 64-byte boundary.
double* room_values(runtime::UnsetVector<double>& v, size_t count) {
  constexpr size_t kLine = 8;
  if (v.size() < count + kLine) runtime::UnsetVector<double>(count + kLine).swap(v);
  return v.data() + (-(reinterpret_cast<uintptr_t>(v.data()) / sizeof(double)) & (kLine - 1));
}

// The room's marks, at least `count` of them, all clear.
uint8_t* room_marks(std::vector<uint8_t>& v, size_t count) {
  if (v.size() < count) v.assign(count, 0);
  return v.data();
}

}  // namespace

int32_t colleau_list_width(int64_t animals, int team, int64_t cache_bytes) {
  const int64_t threads = std::max(team, 1), rows = std::max<int64_t>(animals, 1);
  // Shared by the team: the parents and D (16 bytes an animal); per thread:
  // the marks (1 byte) and the work array (8 bytes a column).
  const int64_t room = cache_bytes - rows * (16 + threads);
  for (const int32_t width : {8, 4, 2, 1})
    if (threads * rows * 8 * width <= room) return width;
  return 8;
}

ColleauListState& colleau_list_state() {
  static ColleauListState s;
  return s;
}

void reset_colleau_list_state() { colleau_list_state() = ColleauListState{}; }

int colleau_a_list_columns(int32_t n, PedigreeTable ped, std::span<const double> D, std::span<const int32_t> cols,
                           std::span<const int32_t> rows, std::span<const double> gamma, int32_t g,
                           dense::MatrixRef<double> out, int threads, const char* label,
                           const std::function<void(int64_t)>& after_block, ColleauListRoom* room,
                           const std::function<void(int64_t, int64_t)>& each_pass) {
  constexpr int32_t kMaxWidth = 8;
  const int64_t N = static_cast<int64_t>(n) + g;
  const int64_t nc = static_cast<int64_t>(cols.size()), nr = static_cast<int64_t>(rows.size());
  int64_t ld = kMaxWidth;
  int st = block_checks(n, ped, D, kMaxWidth, static_cast<size_t>(std::max<int64_t>(N, 0) * kMaxWidth),
                        static_cast<size_t>(std::max<int64_t>(N, 0) * kMaxWidth), gamma, g, ld);
  if (st != kColleauOk) return st;
  for (const int32_t k : cols)
    if (k < 0 || k > N) return kColleauBadSize;
  for (const int32_t k : rows)
    if (k < 0 || k > N) return kColleauBadSize;
  if (out.rows < nr || out.cols < nc || (nr > 0 && nc > 0 && out.data == nullptr)) return kColleauBadSize;
  // The passes need only the lists' animals and their ancestors: on a large
  // pedigree with recent animals listed, a small part of it.
  ColleauSubTable sub;
  const bool reduced = colleau_ancestor_table(n, ped, D, g, cols, rows, sub);
  const int32_t nw = sub.n;
  const PedigreeTable tw = reduced ? PedigreeTable(sub.table) : ped;
  const std::span<const double> Dw = reduced ? std::span<const double>(sub.D) : D;
  const int64_t Nw = static_cast<int64_t>(nw) + g;
  const std::vector<int32_t>& code = sub.code;
  std::vector<int32_t> row_at(static_cast<size_t>(nr));
  for (int64_t j = 0; j < nr; ++j)
    row_at[static_cast<size_t>(j)] = code[static_cast<size_t>(rows[static_cast<size_t>(j)])];
  const int team = runtime::team_size(threads);
  const ColleauListState& state = colleau_list_state();
  const int64_t cache = runtime::shared_cache_bytes();
  const bool shared = state.layout == 2;
  const int32_t width = state.width == 1 || state.width == 2 || state.width == 4 || state.width == 8
                            ? state.width
                            : colleau_list_width(Nw, shared ? 1 : team, cache);
  const int64_t nblocks = (nc + width - 1) / width;
  ColleauListRoom own_room;
  ColleauListRoom& rm = room != nullptr ? *room : own_room;
  const size_t arrays = shared ? 1 : static_cast<size_t>(team);
  if (rm.values.size() < arrays) rm.values.resize(arrays);
  if (rm.marks.size() < arrays) rm.marks.resize(arrays);
  GenerationPlan plan;
  std::vector<uint8_t> gamma_used(static_cast<size_t>(g), 0);
  double* shared_Z = nullptr;
  uint8_t* shared_marks = nullptr;
  if (shared) {
    plan_generations(nw, tw, Dw, g, plan);
    for (int32_t j = 0; j < g; ++j)
      for (int32_t r = 0; r < g; ++r)
        if (gamma[static_cast<size_t>(j) * static_cast<size_t>(g) + static_cast<size_t>(r)] != 0.0)
          gamma_used[static_cast<size_t>(j)] = 1;
    shared_Z = room_values(rm.values[0], static_cast<size_t>(Nw) * width);
    shared_marks = room_marks(rm.marks[0], static_cast<size_t>(Nw));
  }
  // A block's columns at rows of the work array (a code 0 is a zero column):
  // `live` the block's columns that have one, `at` their rows, `top` the
  // latest animal row (or, shared, generation) seeded.
  const auto block_columns = [&](int64_t c0, int64_t bw, std::array<int32_t, kMaxWidth>& live,
                                 std::array<int32_t, kMaxWidth>& at, int32_t& top) {
    int32_t m = 0;
    top = shared ? -1 : 0;
    for (int64_t c = 0; c < bw; ++c) {
      const int32_t k = cols[static_cast<size_t>(c0 + c)];
      if (k == 0) continue;
      const int32_t kw = code[static_cast<size_t>(k)];
      live[static_cast<size_t>(m)] = static_cast<int32_t>(c);
      if (!shared) {
        at[static_cast<size_t>(m)] = kw;
        if (kw <= nw) top = std::max(top, kw);
      } else if (kw <= nw) {
        const int32_t r = plan.row[static_cast<size_t>(kw - 1)];
        at[static_cast<size_t>(m)] = r + 1;
        top = std::max(top, plan.generation[static_cast<size_t>(r)]);
      } else {
        at[static_cast<size_t>(m)] = kw;
      }
      ++m;
    }
    return m;
  };
  // Each listed row's values are read once and go to the block's columns (a
  // code 0 column takes zeros): one pass over the rows j0..j1-1, not one a column.
  const auto gather_rows = [&](int64_t c0, int64_t bw, int32_t m, const std::array<int32_t, kMaxWidth>& live,
                               const double* Z, int64_t j0, int64_t j1) {
    std::array<int32_t, kMaxWidth> from{};
    for (int64_t c = 0, c_live = 0; c < bw; ++c) {
      const bool zero_column = c_live >= m || live[static_cast<size_t>(c_live)] != c;
      from[static_cast<size_t>(c)] = zero_column ? -1 : static_cast<int32_t>(c_live++);
    }
    std::array<double*, kMaxWidth> to{};
    for (int64_t c = 0; nr > 0 && c < bw; ++c) to[static_cast<size_t>(c)] = &out(0, c0 + c);
    const int64_t step = out.row_stride;
    for (int64_t j = j0; j < j1; ++j) {
      const int32_t r = row_at[static_cast<size_t>(j)];
      const double* yr = r == 0 ? nullptr : Z + static_cast<int64_t>(r - 1) * m;
      for (int64_t c = 0; c < bw; ++c) {
        const int32_t f = from[static_cast<size_t>(c)];
        to[static_cast<size_t>(c)][j * step] = f < 0 || yr == nullptr ? 0.0 : yr[f];
      }
    }
  };
  if (shared) {
    // Listed rows at the rows of the generations.
    for (int32_t& r : row_at)
      if (r >= 1 && r <= nw) r = plan.row[static_cast<size_t>(r - 1)] + 1;
  }
#pragma omp parallel num_threads(team)
  {
    runtime::note_team(label);
    std::vector<double> t;
    std::array<int32_t, kMaxWidth> live{}, at{};
    if (shared) {
      for (int64_t b = 0; b < nblocks; ++b) {
        const int64_t c0 = b * width, bw = std::min<int64_t>(width, nc - c0);
        int32_t top = -1;
        const int32_t m = block_columns(c0, bw, live, at, top);
        const std::span<const int32_t> at_m(at.data(), static_cast<size_t>(m));
        double* const Z = shared_Z;
        if (m == 8) shared_block_passes<8>(plan, nw, m, at_m, top, Z, shared_marks, gamma, g, gamma_used, t);
        else if (m == 4) shared_block_passes<4>(plan, nw, m, at_m, top, Z, shared_marks, gamma, g, gamma_used, t);
        else if (m == 2) shared_block_passes<2>(plan, nw, m, at_m, top, Z, shared_marks, gamma, g, gamma_used, t);
        else if (m == 1) shared_block_passes<1>(plan, nw, m, at_m, top, Z, shared_marks, gamma, g, gamma_used, t);
        else if (m > 0) shared_block_passes<0>(plan, nw, m, at_m, top, Z, shared_marks, gamma, g, gamma_used, t);
        const int64_t me = omp_get_thread_num(), share = (nr + team - 1) / team;
        gather_rows(c0, bw, m, live, Z, std::min(nr, me * share), std::min(nr, (me + 1) * share));
#pragma omp barrier
        // Later passes write other columns: no wait after it.
        if (me == 0 && each_pass) each_pass(c0, bw);
        if (team == 1 && after_block) after_block(c0 + bw);
      }
    } else {
      // Each thread's array and marks are its own; the array is first touched
      // here, by the thread that uses it. The marks start and end each block
      // clear, so any thread may take any block: blocks go to threads as they
      // come free.
      const size_t me = static_cast<size_t>(omp_get_thread_num());
      double* const Z = room_values(rm.values[me], static_cast<size_t>(Nw) * width);
      uint8_t* const reached = room_marks(rm.marks[me], static_cast<size_t>(Nw));
#pragma omp for schedule(dynamic, 1)
      for (int64_t b = 0; b < nblocks; ++b) {
        const int64_t c0 = b * width, bw = std::min<int64_t>(width, nc - c0);
        int32_t top = 0;
        const int32_t m = block_columns(c0, bw, live, at, top);
        const std::span<const int32_t> at_m(at.data(), static_cast<size_t>(m));
        if (m == 8) block_passes<8>(nw, tw, Dw, m, at_m, top, Z, reached, gamma, g, t);
        else if (m == 4) block_passes<4>(nw, tw, Dw, m, at_m, top, Z, reached, gamma, g, t);
        else if (m == 2) block_passes<2>(nw, tw, Dw, m, at_m, top, Z, reached, gamma, g, t);
        else if (m == 1) block_passes<1>(nw, tw, Dw, m, at_m, top, Z, reached, gamma, g, t);
        else if (m > 0) block_passes<0>(nw, tw, Dw, m, at_m, top, Z, reached, gamma, g, t);
        gather_rows(c0, bw, m, live, Z, 0, nr);
        if (each_pass) each_pass(c0, bw);
        if (team == 1 && after_block) after_block(c0 + bw);
      }
    }
  }
  return kColleauOk;
}

}  // namespace orvex::pedigree
