// One decoding kernel serves every width, stride and weighting: a slot's code
// picks its value and factor from four-entry tables, so no genotype costs a
// branch. Squares are summed in four running sums by marker number modulo 4,
// which keeps the adds apart without making the 32- and 64-bit forms differ.
// The team decoder sums each marker over the columns in column order after
// the columns are written, so its sums are the same bits on any team.
#include "genotypes/centred_columns.h"

#include <omp.h>

#include <vector>

#include "runtime/threads.h"

namespace orvex::genotypes {

namespace {

// Markers per tile of the row sums: the tile's sums stay in L1 while every
// column adds its values.
constexpr int64_t kRowTile = 256;

// No weights: a stand-in that the unweighted kernel never reads.
struct NoWeights {
  double operator[](int64_t) const { return 1.0; }
};

// Decodes markers 0..n-1 into z and returns the sum of their squares. Words,
// centres, weights and output are anything indexed by [] (pointers for unit
// strides, views otherwise).
template <class W, bool Weighted, class Words, class Centres, class Weights, class Out>
double decode_kernel(const Words& words, int64_t n, const std::array<double, 4>& F, const Centres& c,
                     const Weights& w, const Out& z) {
  constexpr int64_t k = slots_per_word<W>();
  if (n <= 0) return 0.0;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const auto value = [&](W x, int64_t t, int64_t j) {
    const unsigned code = static_cast<unsigned>(x >> (2 * t)) & 3u;
    double v = (kDecodeValueTable[code] - c[j]) * F[code];
    if constexpr (Weighted) v = v * w[j];
    z[j] = v;
    return v;
  };
  // Marker j adds its square to sum j mod 4; words start at multiples of 4.
  const auto four = [&](W x, int64_t t, int64_t j) {
    const double v0 = value(x, t, j), v1 = value(x, t + 1, j + 1);
    const double v2 = value(x, t + 2, j + 2), v3 = value(x, t + 3, j + 3);
    s0 += v0 * v0;
    s1 += v1 * v1;
    s2 += v2 * v2;
    s3 += v3 * v3;
  };
  const int64_t full = (n - 1) / k;
  for (int64_t wi = 0; wi < full; ++wi) {
    const W x = words[wi];
    for (int64_t t = 0; t < k; t += 4) four(x, t, wi * k + t);
  }
  const W x = words[full];
  const int64_t rest = n - full * k;
  int64_t t = 0;
  for (; t + 4 <= rest; t += 4) four(x, t, full * k + t);
  double* const sums[4] = {&s0, &s1, &s2, &s3};
  for (; t < rest; ++t) {
    const double v = value(x, t, full * k + t);
    *sums[t & 3] += v * v;
  }
  return (s0 + s1) + (s2 + s3);
}

// The kernel on a column of the packed matrix into a column of Z.
template <bool Weighted>
double decode_column(const uint32_t* words, int64_t n, double factor, const double* c, const double* w,
                     runtime::MatrixRef<double> Z, int64_t k) {
  const std::array<double, 4> F = {0.0, factor, factor, factor};
  if (Z.row_stride == 1) {
    double* z = Z.data + k * Z.col_stride;
    return Weighted ? decode_kernel<uint32_t, true>(words, n, F, c, w, z)
                    : decode_kernel<uint32_t, false>(words, n, F, c, NoWeights{}, z);
  }
  const VectorRef<double> z = Z.col(k);
  return Weighted ? decode_kernel<uint32_t, true>(words, n, F, c, w, z)
                  : decode_kernel<uint32_t, false>(words, n, F, c, NoWeights{}, z);
}

template <class W, bool Weighted>
int decode_row(VectorRef<const W> words, int64_t n, const std::array<double, 4>& F, VectorRef<const double> c,
               VectorRef<const double> w, VectorRef<double> z, double& sum_squares) {
  if (n <= 0) {
    sum_squares = 0.0;
    return 0;
  }
  if (words.size < words_for<W>(n) || c.size < n || z.size < n || (Weighted && w.size < n)) return -1;
  if (words.stride == 1 && c.stride == 1 && z.stride == 1 && (!Weighted || w.stride == 1)) {
    sum_squares = Weighted ? decode_kernel<W, true>(words.data, n, F, c.data, w.data, z.data)
                           : decode_kernel<W, false>(words.data, n, F, c.data, NoWeights{}, z.data);
  } else {
    sum_squares = Weighted ? decode_kernel<W, true>(words, n, F, c, w, z)
                           : decode_kernel<W, false>(words, n, F, c, NoWeights{}, z);
  }
  return 0;
}

bool weights_fit(const MarkerWeights& w, int64_t n_markers) {
  return !w.has_value() || static_cast<int64_t>(w->size()) >= n_markers;
}

// Without markers no word is read, so any matrix fits.
bool packed_fits(PackedView<const uint32_t> P, int64_t n_markers, int64_t last_column) {
  return n_markers <= 0 ||
         (last_column <= P.ncols && P.nwords >= words_for<uint32_t>(n_markers) && P.ld >= P.nwords);
}

bool output_fits(runtime::MatrixRef<double> Z, int64_t n_markers, int64_t ncols) {
  return Z.rows >= n_markers && Z.cols >= ncols;
}

}  // namespace

int decode_row32(VectorRef<const uint32_t> words, int32_t, int32_t n, const std::array<double, 4>& F,
                 VectorRef<const double> c, VectorRef<double> z, double& sum_squares) {
  return decode_row<uint32_t, false>(words, n, F, c, VectorRef<const double>(), z, sum_squares);
}
int decode_row32_weighted(VectorRef<const uint32_t> words, int32_t, int32_t n, const std::array<double, 4>& F,
                          VectorRef<const double> c, VectorRef<const double> w, VectorRef<double> zw,
                          double& sum_squares) {
  return decode_row<uint32_t, true>(words, n, F, c, w, zw, sum_squares);
}
int decode_row64(VectorRef<const uint64_t> words, int32_t, int32_t n, const std::array<double, 4>& F,
                 VectorRef<const double> c, VectorRef<double> z, double& sum_squares) {
  return decode_row<uint64_t, false>(words, n, F, c, VectorRef<const double>(), z, sum_squares);
}
int decode_row64_weighted(VectorRef<const uint64_t> words, int32_t, int32_t n, const std::array<double, 4>& F,
                          VectorRef<const double> c, VectorRef<const double> w, VectorRef<double> zw,
                          double& sum_squares) {
  return decode_row<uint64_t, true>(words, n, F, c, w, zw, sum_squares);
}

int unpack_genotypes32_i1(VectorRef<const uint32_t> words, int32_t, VectorRef<int8_t> genotypes, int32_t n) {
  return unpack_genotypes32_strided(n, genotypes, words);
}

int decode_zp_block(int64_t first, int64_t width, int64_t offset, int64_t n_markers, int64_t nwords,
                    PackedView<const uint32_t> P, double alpha, std::span<const double> f,
                    std::span<const double> c, runtime::MatrixRef<double> Z, double beta, VectorRef<double> diag,
                    std::span<double> r, double& total) {
  return decode_zp_block_weighted(first, width, offset, n_markers, nwords, P, alpha, f, c, Z, beta, diag, r, total,
                                  std::nullopt);
}

int decode_zp_block_weighted(int64_t first, int64_t width, int64_t offset, int64_t n_markers, int64_t,
                             PackedView<const uint32_t> P, double alpha, std::span<const double> f,
                             std::span<const double> c, runtime::MatrixRef<double> Z, double beta,
                             VectorRef<double> diag, std::span<double> r, double& total, MarkerWeights w) {
  if (width <= 0) return 0;
  const int64_t nm = n_markers < 0 ? 0 : n_markers;
  const int64_t last = offset + first + width - 1;  // last packed column, 1-based
  if (first < 1 || offset < 0 || !packed_fits(P, nm, last) || static_cast<int64_t>(f.size()) < last ||
      static_cast<int64_t>(c.size()) < nm || !output_fits(Z, nm, width) || diag.size < first + width - 1 ||
      static_cast<int64_t>(r.size()) < nm || !weights_fit(w, nm))
    return kDecodeBadSize;
  const double* wp = w.has_value() ? w->data() : nullptr;
  for (int64_t k = 0; k < width; ++k) {
    const int64_t a = offset + first + k;  // 1-based packed column of the block's (k+1)-th animal
    const uint32_t* col = P.column(a - 1);
    const double fa = f[static_cast<size_t>(a - 1)];
    const double s = wp != nullptr ? decode_column<true>(col, nm, fa, c.data(), wp, Z, k)
                                   : decode_column<false>(col, nm, fa, c.data(), nullptr, Z, k);
    for (int64_t j = 0; j < nm; ++j) r[static_cast<size_t>(j)] += Z(j, k);
    double& d = diag[first + k - 1];
    d = alpha * s + beta * d;
    total += alpha * s;
  }
  return 0;
}

int DO_DECODE_ZP(int nthreads, int64_t ncols, int64_t n_markers, int64_t, PackedView<const uint32_t> P,
                 std::span<const double> f, std::span<const double> c, runtime::MatrixRef<double> Z,
                 std::span<double> r, double& total, MarkerWeights w) {
  const int64_t nc = ncols < 0 ? 0 : ncols;
  const int64_t nm = n_markers < 0 ? 0 : n_markers;
  if (!packed_fits(P, nm, nc) || static_cast<int64_t>(f.size()) < nc || static_cast<int64_t>(c.size()) < nm ||
      !output_fits(Z, nm, nc) || static_cast<int64_t>(r.size()) < nm || !weights_fit(w, nm))
    return kDecodeBadSize;
  const double* wp = w.has_value() ? w->data() : nullptr;
  std::vector<double> squares(static_cast<size_t>(nc), 0.0);
  const int team = nthreads < 2 ? 1 : nthreads;
  const int64_t tiles = (nm + kRowTile - 1) / kRowTile;
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("decode Zp");
#pragma omp for schedule(static)
    for (int64_t i = 0; i < nc; ++i) {
      squares[static_cast<size_t>(i)] =
          wp != nullptr ? decode_column<true>(P.column(i), nm, f[static_cast<size_t>(i)], c.data(), wp, Z, i)
                        : decode_column<false>(P.column(i), nm, f[static_cast<size_t>(i)], c.data(), nullptr, Z, i);
    }
    // Each marker sums its values in column order, whichever thread takes it.
#pragma omp for schedule(static)
    for (int64_t t = 0; t < tiles; ++t) {
      const int64_t j0 = t * kRowTile;
      const int64_t j1 = j0 + kRowTile < nm ? j0 + kRowTile : nm;
      double* rt = r.data() + j0;
      for (int64_t j = 0; j < j1 - j0; ++j) rt[j] = 0.0;
      for (int64_t i = 0; i < nc; ++i) {
        if (Z.row_stride == 1) {
          const double* zc = Z.data + i * Z.col_stride + j0;
          for (int64_t j = 0; j < j1 - j0; ++j) rt[j] += zc[j];
        } else {
          for (int64_t j = j0; j < j1; ++j) rt[j - j0] += Z(j, i);
        }
      }
    }
  }
  for (int64_t i = 0; i < nc; ++i) total += squares[static_cast<size_t>(i)];
  return 0;
}

}  // namespace orvex::genotypes
