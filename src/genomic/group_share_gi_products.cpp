// The APY G-inverse times a matrix, the A22-inverse from its components by
// columns and by elements, and the Gi and A22-inverse products with Q2.
#include <algorithm>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/a22i_components.h"
#include "genomic/apy_print.h"
#include "genomic/group_share_products.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

// True when the elements lie in one unbroken run. Three rows with a column step of 5 have gaps,
// but with a single column the step is never used and may be anything.
bool gap_free(const dense::MatrixRef<const double>& a) {
  return a.row_stride == 1 && (a.col_stride == a.rows || a.cols <= 1);
}

// A gap-free column-major copy of a (empty when a is already gap-free).
std::vector<double> packed_copy(const dense::MatrixRef<const double>& a) {
  // The empty result is the signal packed_data reads as "use the original".
  if (gap_free(a)) return {};
  std::vector<double> out(static_cast<size_t>(a.rows) * static_cast<size_t>(a.cols));
  for (int64_t j = 0; j < a.cols; ++j)
    for (int64_t i = 0; i < a.rows; ++i) out[static_cast<size_t>(i + j * a.rows)] = a(i, j);
  return out;
}

// The pointer belongs to a or to copy, so both must outlive its use, and copy must come from
// packed_copy of the same a.
const double* packed_data(const dense::MatrixRef<const double>& a, const std::vector<double>& copy) {
  return copy.empty() ? a.data : copy.data();
}

void print_rows(dense::MatrixRef<const double> a, std::string_view format) {
  // A row's elements lie a column step apart in storage, so they are gathered before printing.
  std::vector<double> row(static_cast<size_t>(a.cols));
  for (int64_t i = 0; i < a.rows; ++i) {
    for (int64_t j = 0; j < a.cols; ++j) row[static_cast<size_t>(j)] = a(i, j);
    runtime::write_formatted_text(runtime::kStdoutUnit, format, runtime::out_items(row));
  }
}

void print_label(std::string_view label) { runtime::write_fmt(runtime::kStdoutUnit, "(A)", label); }

// Narrows without a range check for the 32-bit counts of the BLAS calls, so the value must fit.
int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

// Computes C = alpha·Gi·B from the blocks: Gpp among core animals, Gpy between core and young, and
// the diagonal Gyy among young. The rows of C stay in APY order even when B was reordered;
// apy_gi_products puts them back itself.
void ApyGi_times_Q(dense::MatrixRef<double> C, double alpha, const apy_structure& apy,
                   dense::MatrixRef<const double> B, std::optional<bool> reorder, std::optional<bool> check) {
  // The test is on by default and applies even without young animals; a caller with nYoung = 0 and
  // no Gpy has to pass check as false.
  if (check.value_or(true) && !apy.Gpy.present()) runtime::stop_with_list(kApyGiNoGpy);
  const int64_t c = apy.nCore, y = apy.nYoung, n = B.rows, m = B.cols;
  const bool permute = reorder.value_or(true);
  // Counts, blocks and shapes are checked before anything is read: a misfit
  // would otherwise read or write outside the blocks.
  const bool fits = c >= 1 && y >= 0 && n == c + y && C.rows == n && C.cols == m && apy.Gpp &&
                    apy.Gpp->rows() >= c && apy.Gpp->cols() >= c &&
                    (y == 0 || (apy.Gpy.present() && apy.Gpy.rows() == c && apy.Gpy.cols() >= y && apy.Gyy &&
                                static_cast<int64_t>(apy.Gyy->size()) >= y)) &&
                    (!permute || (apy.iperm && static_cast<int64_t>(apy.iperm->size()) >= n)) &&
                    (m == 0 || (B.data != nullptr && C.data != nullptr));
  if (!fits) runtime::stop_with_list(kApyGiMisfit);
  if (m == 0) return;
  // T: B's rows in APY order (row i is B's row iperm(i)), gap-free.
  std::vector<double> t;
  const double* T = nullptr;
  if (permute) {
    // Every entry must lie in 1..n and occur once, which makes iperm a true permutation. With 2,
    // 2, 3 the second 2 stops the run, before C is touched.
    std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; ++i) {
      const int32_t r = (*apy.iperm)[static_cast<size_t>(i)];
      if (r < 1 || r > n || seen[static_cast<size_t>(r - 1)]) runtime::stop_with_list(kApyGiMisfit);
      seen[static_cast<size_t>(r - 1)] = 1;
    }
    // With iperm = 3, 1, 2 the rows of T are rows 3, 1 and 2 of B.
    t.resize(static_cast<size_t>(n) * static_cast<size_t>(m));
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < n; ++i)
        t[static_cast<size_t>(i + j * n)] = B((*apy.iperm)[static_cast<size_t>(i)] - 1, j);
    T = t.data();
  } else {
    // A gap-free B is used in place. C must then not overlap it, because T is read again after the
    // first product has been written.
    t = packed_copy(B);
    T = packed_data(B, t);
  }
  // C is written through a gap-free buffer when the caller's view has gaps.
  std::vector<double> cbuf;
  const bool c_direct = gap_free(dense::MatrixRef<const double>(C));
  if (!c_direct) cbuf.assign(static_cast<size_t>(n) * static_cast<size_t>(m), 0.0);
  double* Cd = c_direct ? C.data : cbuf.data();
  const int32_t ldn = i32(n);
  const dense::MatrixRef<const double> gpp(apy.Gpp->data(), apy.Gpp->rows(), apy.Gpp->cols());
  // Only the lower triangle of Gpp is read. The factor 0.0 overwrites the core rows of the result,
  // so this call must precede the one that adds the young part to them.
  dense::INTERFACE_BLAS_DSYMM('L', 'L', i32(c), i32(m), alpha, gpp.data, i32(gpp.rows), T, ldn, 0.0, Cd, ldn);
  if (y > 0) {
    const dense::MatrixRef<const double> gpy_view = apy.Gpy.ref();
    const dense::MatrixRef<const double> gpy(gpy_view.data, c, y, gpy_view.row_stride, gpy_view.col_stride);
    const std::vector<double> gpy_copy = packed_copy(gpy);
    const double* G = packed_data(gpy, gpy_copy);
    // A single column counts as gap-free whatever its step, yet BLAS needs a leading dimension of
    // at least c, hence the maximum.
    const int32_t ldg = gpy_copy.empty() ? i32(std::max<int64_t>(gpy.col_stride, c)) : i32(c);
    // Adds the young animals' share to the core rows; T + c is the first young row.
    dense::INTERFACE_BLAS_DGEMM('N', 'N', i32(c), i32(m), i32(y), alpha, G, ldg, T + c, ldn, 1.0, Cd, ldn);
    // Sets the young rows from the core part, and the diagonal term is added afterwards. With one
    // core and one young animal, Gpp = 2, Gpy = -1, Gyy = 4, T = (1, 3) and alpha = 1, the core
    // row is 2 - 3 = -1 and the young row is -1 + 12 = 11.
    dense::INTERFACE_BLAS_DGEMM('T', 'N', i32(y), i32(m), i32(c), alpha, G, ldg, T, ldn, 0.0, Cd + c, ldn);
    const std::vector<double>& gyy = *apy.Gyy;
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < y; ++i) Cd[c + i + j * n] += alpha * gyy[static_cast<size_t>(i)] * T[c + i + j * n];
  }
  if (!c_direct)
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < n; ++i) C(i, j) = cbuf[static_cast<size_t>(i + j * n)];
}

void a22ic_times_matrix_add(dense::MatrixRef<double> C, double alpha, const sparse::ija& Ai11f,
                            const sparse::ija& Ai21, const sparse::ija& Ai22, std::span<const int32_t> iperm,
                            dense::MatrixRef<const double> Q) {
  a22i_times_matrix_add(C, alpha, Ai11f, Ai21, Ai22, iperm, Q, 1);
}

// Multiplies the inverse by the unit vector of i, which yields its column i, and returns entry j.
// Each call costs a whole product, so a caller needing many elements of one column does better
// with a single product.
double get_a22inverse_element_from(int32_t i, int32_t j, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                   const sparse::ija& Ai22, std::span<const int32_t> iperm) {
  const int32_t ng = Ai22.n;
  if (i < 1 || i > ng || j < 1 || j > ng) runtime::stop_with_list(kA22iElementIndex, i, j);
  std::vector<double> x(static_cast<size_t>(ng), 0.0), r(static_cast<size_t>(ng), 0.0);
  x[static_cast<size_t>(i - 1)] = 1.0;
  a22i_times_vector(1.0, Ai11f, Ai21, Ai22, iperm, x, 0.0, r);
  return r[static_cast<size_t>(j - 1)];
}

double get_a22inverse_element(int32_t i, int32_t j) {
  const GenomicA22iComponents& a = genomic_a22i_components();
  return get_a22inverse_element_from(i, j, a.Ai11f, a.Ai21, a.Ai22, a.iperm);
}

// Forms GQ = alphaG·Gi·Q2 + alphaA·A22i·Q2, then QGQ = Q2'·GQ. A dense Gi takes precedence over
// the APY form, and a dense A22i over the components; a term with no form given is left out.
void apy_gi_products(dense::MatrixRef<const double> Q2, dense::MatrixRef<double> GQ, dense::MatrixRef<double> QGQ,
                     double alphaG, double alphaA, const GiProductForms& forms, std::optional<bool> clear,
                     std::optional<int32_t> print_level) {
  const int64_t ngen = Q2.rows, g = Q2.cols;
  const bool fits = GQ.rows == ngen && GQ.cols == g && QGQ.rows == g && QGQ.cols == g &&
                    (!forms.Gi || (forms.Gi->a.rows() == ngen && forms.Gi->a.cols() == ngen)) &&
                    (!forms.A22i || (forms.A22i->a.rows() == ngen && forms.A22i->a.cols() == ngen));
  if (!fits) runtime::stop_with_list(kGiProductsMisfit);
  for (int64_t j = 0; j < g; ++j)
    for (int64_t i = 0; i < g; ++i) QGQ(i, j) = 0.0;
  // Keeping the old GQ matters only when no form of Gi is given, since either Gi branch overwrites
  // every row. The A22-inverse term is then added to what the caller passed in.
  if (clear.value_or(true))
    for (int64_t j = 0; j < g; ++j)
      for (int64_t i = 0; i < ngen; ++i) GQ(i, j) = 0.0;
  if (g == 0) return;
  const int level = print_level.value_or(0);
  const bool show = level > 0 && ngen < 10;
  const int32_t ld = i32(ngen);
  const std::vector<double> q_copy = packed_copy(Q2);
  // Q is read again after R has been written, so Q2 and GQ must not share storage.
  const double* Q = packed_data(Q2, q_copy);
  // GQ goes through a gap-free buffer when the caller's view has gaps.
  std::vector<double> gq_buf;
  const bool gq_direct = gap_free(dense::MatrixRef<const double>(GQ));
  // The buffer starts from GQ's present contents, so values kept by clear = false are not lost.
  if (!gq_direct) gq_buf = packed_copy(dense::MatrixRef<const double>(GQ));
  double* R = gq_direct ? GQ.data : gq_buf.data();
  const dense::MatrixRef<double> Rv(R, ngen, g);
  if (forms.Gi) {
    // With no animals the leading dimension would be 0, which BLAS rejects.
    if (ngen > 0)
      dense::INTERFACE_BLAS_DSYMM('L', 'L', ld, i32(g), alphaG, forms.Gi->a.data(), ld, Q, ld, 0.0, R, ld);
  } else if (forms.apy) {
    // The APY product comes in APY order; row i belongs to the caller's row
    // iperm(i), where it is put back before the A22-inverse term is added.
    std::vector<double> apy_rows(static_cast<size_t>(ngen) * static_cast<size_t>(g));
    ApyGi_times_Q(dense::MatrixRef<double>(apy_rows.data(), ngen, g), alphaG, *forms.apy,
                  dense::MatrixRef<const double>(Q, ngen, g), true);
    // ApyGi_times_Q has already stopped on a missing or invalid iperm, so its entries can index
    // rows here. With iperm = 3, 1, 2 the first APY row goes to row 3.
    const std::vector<int32_t>& perm = *forms.apy->iperm;
    for (int64_t j = 0; j < g; ++j)
      for (int64_t i = 0; i < ngen; ++i)
        Rv(perm[static_cast<size_t>(i)] - 1, j) = apy_rows[static_cast<size_t>(i + j * ngen)];
  }
  // Printed before the A22-inverse term joins R, so these rows are the Gi part alone.
  if (show) {
    if (forms.Gi) {
      print_label("denseGi");
      print_rows(dense::MatrixRef<const double>(forms.Gi->a.data(), ngen, ngen), "(100G12.4)");
    } else if (forms.apy) {
      print_apy_statistics(*forms.apy, "ApyGi");
    }
    print_label("temporary Gi*Q");
    print_rows(Rv, "(100G12.4)");
  }
  if (forms.A22i) {
    // The factor 1.0 in this call adds to R, where the Gi call used 0.0 to replace it.
    if (ngen > 0)
      dense::INTERFACE_BLAS_DSYMM('L', 'L', ld, i32(g), alphaA, forms.A22i->a.data(), ld, Q, ld, 1.0, R, ld);
  } else if (forms.Ai11f && forms.Ai21 && forms.Ai22 && forms.iperm) {
    a22ic_times_matrix_add(Rv, alphaA, *forms.Ai11f, *forms.Ai21, *forms.Ai22, *forms.iperm,
                           dense::MatrixRef<const double>(Q, ngen, g));
  }
  // BLAS needs a gap-free target and QGQ may have gaps, so the product is built here and copied.
  // It stays zero when there are no animals.
  std::vector<double> qgq(static_cast<size_t>(g) * static_cast<size_t>(g), 0.0);
  if (ngen > 0)
    dense::INTERFACE_BLAS_DGEMM('T', 'N', i32(g), i32(g), ld, 1.0, Q, ld, R, ld, 0.0, qgq.data(), i32(g));
  for (int64_t j = 0; j < g; ++j)
    for (int64_t i = 0; i < g; ++i) QGQ(i, j) = qgq[static_cast<size_t>(i + j * g)];
  // Must follow the last change to R; without it a caller's view with gaps would never receive the
  // result.
  if (!gq_direct)
    for (int64_t j = 0; j < g; ++j)
      for (int64_t i = 0; i < ngen; ++i) GQ(i, j) = Rv(i, j);
  if (show) {
    print_label("Q2");
    print_rows(dense::MatrixRef<const double>(Q, ngen, g), "(100F9.5)");
    print_label("GimA22i*Q2");
    print_rows(Rv, "(100F9.5)");
    print_label("Q2*GimA22i*Q2");
    print_rows(dense::MatrixRef<const double>(qgq.data(), g, g), "(100F9.5)");
  }
}

}  // namespace orvex::genomic
