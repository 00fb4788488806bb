// Passes over the genomic genotype matrix in either of its layouts (animals
// by markers, or markers by animals when markers are transposed): per-SNP and
// per-animal accumulations and in-place element updates on a team. A step
// writes its body once; the pass walks the matrix in storage order and feeds
// every SNP's genotypes in animal order (every animal's in SNP order) to the
// body, so the result of a step is the same in both layouts and on any team.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "genomic/genotype_store.h"
#include "runtime/big_alloc.h"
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

// missing[j] += 1 where x[j] truncates to the missing code (5 <= x < 6), j < n.
void add_truncated_missing(const double* x, int64_t n, int32_t* missing);
// missing[j] += 1 where x[j] is the missing code, j < n.
void add_missing_codes(const double* x, int64_t n, int32_t* missing);
// How many of x[0..n) truncate to the missing code.
int64_t count_truncated_missing(const double* x, int64_t n);

// den[j] += term and missing[j] += 0 where x[j] is called, den[j] += +0 and
// missing[j] += 1 where it is the missing code, j < n (the sums of the
// plain walk, bit for bit).
void add_called_terms(const double* x, int64_t n, double term, double* den, int32_t* missing);
// The same for four animals side by side (markers in rows): lane a walks
// col[a][0..n) in order, adding terms[i] for a called genotype and counting
// a missing one in missing[a], and in missing_in_use[a] where in_use[i].
void add_called_terms4(const double* const col[4], int64_t n, const double* terms, const int8_t* in_use,
                       double den[4], int64_t missing[4], int64_t missing_in_use[4]);

// The per-SNP factors of the preparation's sweep: a called genotype g becomes
// ((g - twice_p) * standard) * file, each product only where its pointer (or
// flag) is set, each operation rounded on its own; a missing one becomes +0.
struct CentreFactors {
  const double* twice_p = nullptr;
  const double* standard = nullptr;  // null: no standardisation
  const double* file = nullptr;      // null: no file weights
};

// The preparation's sweep over n genotypes of SNP i (animals in rows, x[j]
// the animal of row j): centres each in place with f's factors of SNP i,
// adds terms[i] of a called genotype (+0 of a missing one) to den[j],
// counts a missing one in missing[j], and sets bit e0 + j of the missing
// mask for it. Mask words wholly inside the run are stored; the two at its
// ends, which neighbouring runs share, are OR-ed atomically into words that
// must start at 0. `ahead` (or null) is the run to be swept next, of the
// same length: its lines are fetched while this one is swept.
void centre_snp_run(double* x, int64_t n, int64_t i, const CentreFactors& f, double term, double* den,
                    int32_t* missing, uint64_t* mask, int64_t e0, const double* ahead = nullptr);
// The same sweep over four animals' columns side by side (markers in rows):
// lane a centres col[a][0..n) in place with the factors of each SNP, adds
// terms[i] of its called genotypes to den[a] in SNP order, counts its
// missing ones in missing[a] (in missing_in_use[a] where SNP i is in use:
// bit i % 64 of in_use[i / 64]), and sets bit e0[a] + i of the mask for
// each. The end words of a column are OR-ed atomically, the others OR-ed
// plainly: the mask must start at 0.
void centre_animals4(double* const col[4], int64_t n, const CentreFactors& f, const double* terms,
                     const uint64_t* in_use, double den[4], int64_t missing[4], int64_t missing_in_use[4],
                     uint64_t* mask, const int64_t e0[4]);

// Code tallies of one position packed in a word, 16 bits each: the ones,
// the twos, the missing codes and the values that are none of 0, 1, 2, 5.
inline constexpr uint64_t kTallyOne = 1, kTallyTwo = uint64_t{1} << 16, kTallyMissing = uint64_t{1} << 32,
                          kTallyOther = uint64_t{1} << 48;
// A field holds at most this many additions before it is unpacked.
inline constexpr int64_t kTallyLimit = 65535;
inline int32_t tally_field(uint64_t t, uint64_t unit) { return static_cast<int32_t>((t / unit) & 0xffff); }
// tally[j] += the packed tally of x[j], j < n.
void add_code_tallies(const double* x, int64_t n, uint64_t* tally);

// Whole-number tallies over the columns of m in storage order: every thread
// adds its share of the columns (add(column, c, counts)) into `width` counts
// of its own, and `out` gets their sums over the threads. Whole numbers, so
// the same on any team.
template <class Add>
void column_tallies(const runtime::MatrixRef<double>& m, int64_t width, int team, const char* label,
                    std::span<int32_t> out, Add add) {
  runtime::UnsetVector<int32_t> parts;
#pragma omp parallel num_threads(team)
  {
    const int t = omp_get_thread_num(), nt = omp_get_num_threads();
#pragma omp single
    {
      runtime::note_team(label);
      parts.resize(static_cast<size_t>(nt) * static_cast<size_t>(width));
    }
    int32_t* mine = parts.data() + static_cast<int64_t>(t) * width;
    std::fill(mine, mine + width, 0);
    const int64_t c0 = m.cols * t / nt, c1 = m.cols * (t + 1) / nt;
    for (int64_t c = c0; c < c1; ++c) add(m.data + c * m.col_stride, c, mine);
#pragma omp barrier
#pragma omp for schedule(static)
    for (int64_t j = 0; j < width; ++j) {
      int32_t sum = 0;
      for (int u = 0; u < nt; ++u) sum += parts[static_cast<size_t>(u * width + j)];
      out[static_cast<size_t>(j)] = sum;
    }
  }
}

// The runs [first, last) of consecutive SNPs whose flag is 0.
std::vector<std::pair<int64_t, int64_t>> runs_in_use(std::span<const int8_t> flags);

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
// column is handled by one thread. The store's packed copy is dropped.
template <class Body>
void update_pass(const GenotypeMatrixView& v, int team, const char* label, Body body) {
  note_genotypes_written(v.m.data);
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

// Every genotype of the SNPs listed (ascending) becomes `value`, in the
// store's packed copy as well.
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
  note_genotype_snps_filled(m.data, snps, value, team);
}

}  // namespace orvex::genomic
