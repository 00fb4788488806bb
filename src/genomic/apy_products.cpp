// Products and columns of the matrix the APY blocks hold. The core block goes
// through the symmetric product (lower triangle, no copy of the upper one),
// the core by non-core block through two general products (each one pass over
// Gpy, which dominates the memory traffic), the non-core block as a diagonal.
#include "genomic/apy_products.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/apy_elements.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

// A column-major view of `m`: the view itself when it is one, else a
// contiguous copy in `work`.
struct Columns {
  const double* data = nullptr;
  int32_t ld = 1;
};

int32_t blas_count(std::string_view what, int64_t n) {
  if (n < 0 || n > std::numeric_limits<int32_t>::max())
    rt::stop_with_list(rt::fmt("(A,A,A,I0)", "ERROR: APY product: ", what, " out of the 32-bit range: ", n));
  return static_cast<int32_t>(n);
}

Columns columns_of(runtime::MatrixRef<const double> m, std::vector<double>& work) {
  if (m.rows > 0 && m.cols > 0 && m.row_stride == 1 && m.col_stride >= m.rows &&
      m.col_stride <= std::numeric_limits<int32_t>::max())
    return {m.data, static_cast<int32_t>(m.col_stride)};
  work.assign(static_cast<size_t>(std::max<int64_t>(m.rows, 1) * std::max<int64_t>(m.cols, 1)), 0.0);
  for (int64_t j = 0; j < m.cols; ++j)
    for (int64_t i = 0; i < m.rows; ++i) work[static_cast<size_t>(i + j * m.rows)] = m(i, j);
  return {work.data(), static_cast<int32_t>(std::max<int64_t>(m.rows, 1))};
}

// The blocks and counts every product and column needs: positive counts
// adding up to nGen and blocks of their extents.
void require_blocks(const apy_structure& apy) {
  if (apy.nCore < 1 || apy.nYoung < 1 || int64_t{apy.nCore} + apy.nYoung != apy.nGen)
    rt::stop_with_lines({"ERROR: APY structure not set-up"});
  check_apy_block_extents(apy.nCore, apy.nYoung, apy.Gpp ? apy.Gpp->ref() : runtime::MatrixRef<const double>{},
                          apy.Gpy.ref(), apy.Gyy ? std::span<const double>(*apy.Gyy) : std::span<const double>{});
}

// perm and iperm must be inverse permutations of 1..nGen before rows are
// moved by them.
void require_permutation(const apy_structure& apy) {
  const size_t n = static_cast<size_t>(apy.nGen);
  if (!apy.perm || !apy.iperm || apy.perm->size() != n || apy.iperm->size() != n)
    rt::stop_with_list("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.");
  const std::vector<int32_t>& perm = *apy.perm;
  const std::vector<int32_t>& iperm = *apy.iperm;
  for (size_t k = 0; k < n; ++k) {
    const int32_t g = iperm[k];
    if (g < 1 || static_cast<size_t>(g) > n || perm[static_cast<size_t>(g - 1)] != static_cast<int32_t>(k + 1))
      rt::stop_with_list("ERROR: apy%perm and apy%iperm are not inverse permutations.");
  }
}

// Y := alpha B X + beta Y in core-first order on column-major storage.
void core_first_product(double alpha, const apy_structure& apy, const double* x, int32_t ldx, double beta,
                        double* y, int32_t ldy, int32_t c) {
  const int32_t np = apy.nCore, ny = apy.nYoung;
  std::vector<double> gpy_work;
  const Columns gpy = columns_of(apy.Gpy.ref(), gpy_work);
  dense::INTERFACE_BLAS_DSYMM('L', 'L', np, c, alpha, apy.Gpp->data(), np, x, ldx, beta, y, ldy);
  dense::INTERFACE_BLAS_DGEMM('N', 'N', np, c, ny, alpha, gpy.data, gpy.ld, x + np, ldx, 1.0, y, ldy);
  dense::INTERFACE_BLAS_DGEMM('T', 'N', ny, c, np, alpha, gpy.data, gpy.ld, x, ldx, beta, y + np, ldy);
  const std::vector<double>& gyy = *apy.Gyy;
  for (int32_t j = 0; j < c; ++j) {
    const double* xj = x + static_cast<int64_t>(j) * ldx + np;
    double* yj = y + static_cast<int64_t>(j) * ldy + np;
    for (int32_t k = 0; k < ny; ++k) yj[k] += alpha * gyy[static_cast<size_t>(k)] * xj[k];
  }
}

// Row k of y goes to row iperm(k), one column at a time through one column
// of work, so that the random accesses stay within a column.
void rows_to_genotype_order(runtime::MatrixRef<double> y, const std::vector<int32_t>& iperm) {
  const int64_t r = y.rows;
  std::vector<double> column(static_cast<size_t>(r));
  for (int64_t j = 0; j < y.cols; ++j) {
    double* yj = y.data + j * y.col_stride;
    for (int64_t k = 0; k < r; ++k) column[static_cast<size_t>(iperm[static_cast<size_t>(k)] - 1)] = yj[k];
    std::copy(column.begin(), column.end(), yj);
  }
}

}  // namespace

void apy_g_times_matrix(double alpha, const apy_structure& apy, runtime::MatrixRef<const double> X, double beta,
                        runtime::MatrixRef<double> Y, bool genotype_order) {
  require_blocks(apy);
  if (X.rows != apy.nGen || Y.rows != apy.nGen || X.cols != Y.cols)
    rt::stop_with_list(rt::fmt("(A,I0,A,I0,A,I0,A,I0,A,I0)", "ERROR: APY product: X is ", X.rows, " x ", X.cols,
                               " and Y ", Y.rows, " x ", Y.cols, ", both need nGen = ", apy.nGen));
  const int32_t c = blas_count("columns", X.cols);
  if (genotype_order) require_permutation(apy);
  if (c == 0) return;
  const int64_t r = apy.nGen;

  if (!genotype_order) {
    std::vector<double> x_work, y_work;
    const Columns x = columns_of(X, x_work);
    const bool y_direct =
        Y.row_stride == 1 && Y.col_stride >= Y.rows && Y.col_stride <= std::numeric_limits<int32_t>::max();
    if (y_direct) {
      core_first_product(alpha, apy, x.data, x.ld, beta, Y.data, static_cast<int32_t>(Y.col_stride), c);
      return;
    }
    y_work.assign(static_cast<size_t>(r * c), 0.0);
    if (beta != 0.0)
      for (int64_t j = 0; j < c; ++j)
        for (int64_t i = 0; i < r; ++i) y_work[static_cast<size_t>(i + j * r)] = Y(i, j);
    core_first_product(alpha, apy, x.data, x.ld, beta, y_work.data(), static_cast<int32_t>(r), c);
    for (int64_t j = 0; j < c; ++j)
      for (int64_t i = 0; i < r; ++i) Y(i, j) = y_work[static_cast<size_t>(i + j * r)];
    return;
  }

  // Genotype order: rows gathered into core-first order, the product, rows
  // scattered back. The old Y is gathered only when beta asks for it; with
  // beta = 0 the product goes straight into Y's storage, whose rows are then
  // moved to genotype order in place.
  const std::vector<int32_t>& iperm = *apy.iperm;
  std::vector<double> xc(static_cast<size_t>(r * c));
  for (int64_t j = 0; j < c; ++j) {
    double* xj = xc.data() + j * r;
    for (int64_t k = 0; k < r; ++k) xj[k] = X(iperm[static_cast<size_t>(k)] - 1, j);
  }
  const bool y_direct =
      Y.row_stride == 1 && Y.col_stride >= Y.rows && Y.col_stride <= std::numeric_limits<int32_t>::max();
  if (beta == 0.0 && y_direct) {
    core_first_product(alpha, apy, xc.data(), static_cast<int32_t>(r), 0.0, Y.data,
                       static_cast<int32_t>(Y.col_stride), c);
    xc = std::vector<double>();
    rows_to_genotype_order(Y, iperm);
    return;
  }
  std::vector<double> yc(static_cast<size_t>(r * c), 0.0);
  if (beta != 0.0)
    for (int64_t j = 0; j < c; ++j) {
      double* yj = yc.data() + j * r;
      for (int64_t k = 0; k < r; ++k) yj[k] = Y(iperm[static_cast<size_t>(k)] - 1, j);
    }
  core_first_product(alpha, apy, xc.data(), static_cast<int32_t>(r), beta, yc.data(), static_cast<int32_t>(r), c);
  for (int64_t j = 0; j < c; ++j) {
    const double* yj = yc.data() + j * r;
    for (int64_t k = 0; k < r; ++k) Y(iperm[static_cast<size_t>(k)] - 1, j) = yj[k];
  }
}

void apy_g_times_vector(double alpha, const apy_structure& apy, std::span<const double> x, double beta,
                        std::span<double> y, bool genotype_order) {
  apy_g_times_matrix(alpha, apy, runtime::MatrixRef<const double>(x.data(), static_cast<int64_t>(x.size()), 1),
                     beta, runtime::MatrixRef<double>(y.data(), static_cast<int64_t>(y.size()), 1), genotype_order);
}

void get_apy_g_column(const apy_structure& apy, int32_t i, std::span<double> out) {
  if (i < 1 || i > apy.nGen) rt::stop_with_lines({rt::fmt("(A,I0,A)", "index ", i, ": out of range")});
  require_blocks(apy);
  get_apy_g_column_from_blocks(
      i, apy.nCore, apy.nYoung,
      apy.is_proven ? std::span<const uint8_t>(*apy.is_proven) : std::span<const uint8_t>{},
      apy.perm ? std::span<const int32_t>(*apy.perm) : std::span<const int32_t>{}, apy.Gpp->ref(), apy.Gpy.ref(),
      *apy.Gyy, out);
}

void get_apy_g_column_from_blocks(int32_t i, int32_t nCore, int32_t nYoung, std::span<const uint8_t> is_proven,
                                  std::span<const int32_t> perm, runtime::MatrixRef<const double> Gpp,
                                  runtime::MatrixRef<const double> Gpy, std::span<const double> Gyy,
                                  std::span<double> out) {
  check_apy_block_extents(nCore, nYoung, Gpp, Gpy, Gyy);
  const int64_t n = int64_t{nCore} + nYoung;
  if (i < 1 || i > n) rt::stop_with_lines({rt::fmt("(A,I0,A)", "index ", i, ": out of range")});
  if (static_cast<int64_t>(is_proven.size()) < n || static_cast<int64_t>(perm.size()) < n ||
      static_cast<int64_t>(out.size()) < n)
    rt::stop_with_lines({"ERROR: APY structure not set-up"});
  // Every position is checked against the animal's group before any block is read.
  for (int64_t j = 0; j < n; ++j) {
    const int32_t k = perm[static_cast<size_t>(j)];
    const bool ok = is_proven[static_cast<size_t>(j)] ? k >= 1 && k <= nCore : k > nCore && k <= n;
    if (!ok) rt::stop_with_lines({"ERROR: APY structure not set-up"});
  }
  const int32_t g = perm[static_cast<size_t>(i - 1)];
  const bool core_i = is_proven[static_cast<size_t>(i - 1)] != 0;
  for (int64_t j = 0; j < n; ++j) {
    const int32_t k = perm[static_cast<size_t>(j)];
    const bool core_j = is_proven[static_cast<size_t>(j)] != 0;
    double v;
    if (core_i && core_j) {
      v = Gpp(std::max(g, k) - 1, std::min(g, k) - 1);
    } else if (core_i) {
      v = Gpy(g - 1, k - nCore - 1);
    } else if (core_j) {
      v = Gpy(k - 1, g - nCore - 1);
    } else {
      v = j == i - 1 ? Gyy[static_cast<size_t>(g - nCore - 1)] : 0.0;
    }
    out[static_cast<size_t>(j)] = v;
  }
}

void create_mmap_gpy(apy_structure& /*apy*/) {
  rt::stop_with_list("create_mmap_gpy only available in Unix systems");
}

}  // namespace orvex::genomic
