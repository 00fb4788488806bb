// The Cholesky factorization and substitutions of systems of at most
// kFixedOrder equations (block sweeps solve one for every block) in local
// arrays, with the loops of the general road's left-looking factorization and
// substitutions written out for the order: the same operations in the same
// order, so the same factor, rank, dropped rows and stop, without its views,
// buffers and calls. In a header so that a caller that gathers one small
// system at a time inlines them with its gathers.
#pragma once

#include <cmath>
#include <cstdint>

#include "dense/symm_storage.h"

namespace orvex::dense {

constexpr int64_t kFixedOrder = 8;

// The local arrays of every fixed order (the leading N x N used); l[j][i]
// holds element (i, j) of the factor.
template <class T>
using FixedArray = T[kFixedOrder][kFixedOrder];

// The factorization of l (only i >= j of l[j][i] is read) in place; returns
// the rank.
template <class T, int N>
int32_t factor_fixed(FixedArray<T>& l) {
  int32_t rank = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    T s = T(0);
#pragma GCC unroll 8
    for (int j = 0; j < i; ++j) s += l[j][i] * l[j][i];
    const T p = l[i][i] - s;
    if (!std::isfinite(p)) stop_not_semipositive(i + 1);
    if (std::fabs(static_cast<double>(p)) < pivot_tolerance) {
#pragma GCC unroll 8
      for (int j = 0; j <= i; ++j) l[j][i] = T(0);
#pragma GCC unroll 8
      for (int r = i; r < N; ++r) l[i][r] = T(0);
      continue;
    }
    if (p < T(0)) stop_not_semipositive(i + 1);
    const T d = std::sqrt(p);
    l[i][i] = d;
    ++rank;
#pragma GCC unroll 8
    for (int r = i + 1; r < N; ++r) {
      T t = T(0);
#pragma GCC unroll 8
      for (int j = 0; j < i; ++j) t += l[j][r] * l[j][i];
      l[i][r] = (l[i][r] - t) / d;
    }
  }
  return rank;
}

// x(0..N) := the substitutions with the factor l on b(0..N); x may be b.
template <class T, int N>
void substitute_fixed(const FixedArray<T>& l, const T* b, T* x) {
  T z[N] = {};
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    if (!(l[i][i] > T(0))) continue;
    T s = T(0);
#pragma GCC unroll 8
    for (int k = 0; k < i; ++k) s += l[k][i] * z[k];
    z[i] = (b[i] - s) / l[i][i];
  }
  T y[N] = {};
#pragma GCC unroll 8
  for (int i = N - 1; i >= 0; --i) {
    if (!(l[i][i] > T(0))) continue;
    T s = T(0);
#pragma GCC unroll 8
    for (int k = i + 1; k < N; ++k) s += l[i][k] * y[k];
    y[i] = (z[i] - s) / l[i][i];
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = y[i];
}

}  // namespace orvex::dense
