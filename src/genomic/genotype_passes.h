// Passes over the genomic genotype matrix in either of its layouts (animals
// by markers, or markers by animals when markers are transposed): per-SNP and
// per-animal accumulations and in-place element updates on a team. A step
// writes its body once; the pass walks the matrix in storage order and feeds
// every SNP's genotypes in animal order (every animal's in SNP order) to the
// body, so the result of a step is the same in both layouts and on any team.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/matrix_ref.h"
#include "runtime/threads.h"

namespace orvex::genomic {

// The genotype matrix as the quality-control steps see it.
struct GenotypeMatrixView {
  runtime::MatrixRef<double> m;
  bool snp_rows = false;  // markers in rows (transposed store)

  int64_t n_snp() const { return snp_rows ? m.rows : m.cols; }
  int64_t n_anim() const { return snp_rows ? m.cols : m.rows; }
  // Genotype of animal k at SNP i (both from 0).
  double& operator()(int64_t i, int64_t k) const { return snp_rows ? m(i, k) : m(k, i); }
  runtime::VectorRef<double> snp(int64_t i) const { return snp_rows ? m.row(i) : m.col(i); }
  runtime::VectorRef<double> animal(int64_t k) const { return snp_rows ? m.col(k) : m.row(k); }
};

// Strided walks keep this many SNPs (animals) of one column in flight.
inline constexpr int64_t kPassSnpBlock = 1024;
inline constexpr int64_t kPassAnimalBlock = 512;

// How many of n genotypes side by side are each of the codes 0, 1, 2 and the
// missing 5; `other` counts the rest (fractions, other numbers, NaN). Whole
// numbers: the same on every processor build and in any order.
struct GenotypeCodeCounts {
  int64_t zeros = 0, ones = 0, twos = 0, missing = 0, other = 0;
};
GenotypeCodeCounts count_genotype_codes(const double* x, int64_t n);

// missing[j] += 1 where x[j] truncates to the missing code (5 <= x < 6),
// j < n; n at most kPassAnimalBlock.
void add_truncated_missing(const double* x, int64_t n, int32_t* missing);

// body(acc[i], k, g) for every SNP i and animal k = 0, 1, ... in order.
template <class Acc, class Body>
void snp_pass(const GenotypeMatrixView& v, std::span<Acc> acc, int team, const char* label, Body body) {
  const int64_t ns = v.n_snp(), na = v.n_anim();
  const runtime::MatrixRef<double> m = v.m;
  if (!v.snp_rows) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (int64_t i = 0; i < ns; ++i) {
      if (i == 0) runtime::note_team(label);
      Acc& a = acc[static_cast<size_t>(i)];
      const double* col = m.data + i * m.col_stride;
      for (int64_t k = 0; k < na; ++k) body(a, k, col[k * m.row_stride]);
    }
  } else {
    const int64_t nb = (ns + kPassSnpBlock - 1) / kPassSnpBlock;
#pragma omp parallel for schedule(static) num_threads(team)
    for (int64_t b = 0; b < nb; ++b) {
      if (b == 0) runtime::note_team(label);
      const int64_t i0 = b * kPassSnpBlock, i1 = std::min(ns, i0 + kPassSnpBlock);
      for (int64_t k = 0; k < na; ++k) {
        const double* col = m.data + k * m.col_stride;
        for (int64_t i = i0; i < i1; ++i) body(acc[static_cast<size_t>(i)], k, col[i * m.row_stride]);
      }
    }
  }
}

// body(acc[k], i, g) for every animal k and SNP i = 0, 1, ... in order.
template <class Acc, class Body>
void animal_pass(const GenotypeMatrixView& v, std::span<Acc> acc, int team, const char* label, Body body) {
  const int64_t ns = v.n_snp(), na = v.n_anim();
  const runtime::MatrixRef<double> m = v.m;
  if (v.snp_rows) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (int64_t k = 0; k < na; ++k) {
      if (k == 0) runtime::note_team(label);
      Acc& a = acc[static_cast<size_t>(k)];
      const double* col = m.data + k * m.col_stride;
      for (int64_t i = 0; i < ns; ++i) body(a, i, col[i * m.row_stride]);
    }
  } else {
    const int64_t nb = (na + kPassAnimalBlock - 1) / kPassAnimalBlock;
#pragma omp parallel for schedule(static) num_threads(team)
    for (int64_t b = 0; b < nb; ++b) {
      if (b == 0) runtime::note_team(label);
      const int64_t k0 = b * kPassAnimalBlock, k1 = std::min(na, k0 + kPassAnimalBlock);
      for (int64_t i = 0; i < ns; ++i) {
        const double* col = m.data + i * m.col_stride;
        for (int64_t k = k0; k < k1; ++k) body(acc[static_cast<size_t>(k)], i, col[k * m.row_stride]);
      }
    }
  }
}

// body(i, k, g) may change g, for every element, column after column; each
// column is handled by one thread.
template <class Body>
void update_pass(const GenotypeMatrixView& v, int team, const char* label, Body body) {
  const runtime::MatrixRef<double> m = v.m;
  const bool rows_are_snps = v.snp_rows;
#pragma omp parallel for schedule(static) num_threads(team)
  for (int64_t c = 0; c < m.cols; ++c) {
    if (c == 0) runtime::note_team(label);
    double* col = m.data + c * m.col_stride;
    for (int64_t r = 0; r < m.rows; ++r) {
      if (rows_are_snps) body(r, c, col[r * m.row_stride]);
      else body(c, r, col[r * m.row_stride]);
    }
  }
}

// Every genotype of the SNPs listed (ascending) becomes `value`.
inline void fill_snps(const GenotypeMatrixView& v, std::span<const int64_t> snps, double value, int team,
                      const char* label) {
  if (snps.empty()) return;
  const runtime::MatrixRef<double> m = v.m;
  const int64_t n = static_cast<int64_t>(snps.size());
  if (!v.snp_rows) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (int64_t j = 0; j < n; ++j) {
      if (j == 0) runtime::note_team(label);
      double* col = m.data + snps[static_cast<size_t>(j)] * m.col_stride;
      for (int64_t k = 0; k < m.rows; ++k) col[k * m.row_stride] = value;
    }
  } else {
#pragma omp parallel for schedule(static) num_threads(team)
    for (int64_t k = 0; k < m.cols; ++k) {
      if (k == 0) runtime::note_team(label);
      double* col = m.data + k * m.col_stride;
      for (int64_t j = 0; j < n; ++j) col[snps[static_cast<size_t>(j)] * m.row_stride] = value;
    }
  }
}

}  // namespace orvex::genomic
