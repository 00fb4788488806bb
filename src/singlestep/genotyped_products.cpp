// The dense product gathers the genotyped animals' equations of x and y once
// and runs over B column by column; each y entry still receives its terms in
// the order of B's columns, so the sums are those of the row-by-row loop,
// whichever thread owns the entry.
#include "singlestep/genotyped_products.h"

#include <omp.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "genomic/equation_groups.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace {

using genomic::equation_number;

int32_t opening(const char* routine, int32_t n, std::optional<int32_t> msg) {
  if (msg) genomic::genomic_options_state().msg = *msg;
  const int32_t level = genomic::genomic_options_state().msg;
  if (level >= 1) runtime::write_list(runtime::kStdoutUnit, routine, n);
  if (n == 0) runtime::stop_with_list(std::string(routine) + ": n=0");
  return level;
}

void check_effects(const char* routine, int32_t ieff, int32_t ne, std::span<const int32_t> start) {
  if (ne < 1) return;
  if (ieff < 1 || static_cast<int64_t>(ieff) + ne - 1 > static_cast<int64_t>(start.size()))
    runtime::stop_with_list(std::string(routine) + ": effect outside the level offsets", ieff, ne);
}

int64_t vector_room(runtime::VectorRef<double> y, runtime::VectorRef<const double> x) {
  return std::min(y.size, x.size);
}

// The equations of every genotyped animal (1..n), effect and trait 1..nt, animal
// after animal: K = ne·nt of them per animal. Stops when one falls outside x or y.
std::vector<int64_t> animal_equations(const char* routine, int32_t n, int32_t ieff, std::span<const int32_t> start,
                                      int32_t ne, int32_t ntr, int32_t nt, int64_t room) {
  int64_t lo = 0, hi = 0;
  genomic::genotyped_code_range(routine, n, lo, hi);
  check_effects(routine, ieff, ne, start);
  if (ne < 1 || nt < 1) return {};
  for (int32_t t = 0; t < ne; ++t) {
    const int64_t k = start[static_cast<size_t>(ieff + t - 1)];
    genomic::check_equation_range(routine, equation_number(ntr, k, lo, 1), equation_number(ntr, k, hi, nt), room);
  }
  const auto& ids = genomic::genomic_genotype_store().GenId;
  const int64_t K = static_cast<int64_t>(ne) * nt;
  std::vector<int64_t> eq(static_cast<size_t>(n * K));
  size_t p = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t t = 0; t < ne; ++t) {
      const int64_t k = start[static_cast<size_t>(ieff + t - 1)];
      for (int32_t m = 1; m <= nt; ++m) eq[p++] = equation_number(ntr, k, ids[static_cast<size_t>(i)], m);
    }
  return eq;
}

bool distinct(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) == v.end();
}

bool overlapping(runtime::VectorRef<double> y, runtime::VectorRef<const double> x) {
  if (y.size < 1 || x.size < 1) return false;
  const auto span_of = [](const double* d, int64_t size, int64_t stride) {
    const double* a = d;
    const double* b = d + (size - 1) * stride;
    return std::pair{std::min(a, b), std::max(a, b)};
  };
  const auto [y0, y1] = span_of(y.data, y.size, y.stride);
  const auto [x0, x1] = span_of(x.data, x.size, x.stride);
  return !(std::less<const double*>()(y1, x0) || std::less<const double*>()(x1, y0));
}

// yg(i, ·) += B(i, j)·xg(j, ·) for the gathered K values of each animal, four
// columns of B at a time: each y entry still takes its terms in column order,
// but is loaded and stored once per four columns. KK > 0 fixes K when compiling.
// Rows [i0, i1) of y take the n columns of B.
template <int KK>
void apply_columns(const double* b, int64_t ld, int32_t n, const double* xg, double* yg, int64_t i0, int64_t i1,
                   int64_t k_run = KK) {
  const int64_t K = KK > 0 ? KK : k_run;
  const int64_t nn = n;
  int64_t j = 0;
  for (; j + 4 <= nn; j += 4) {
    const double* b0 = b + j * ld;
    const double* b1 = b0 + ld;
    const double* b2 = b1 + ld;
    const double* b3 = b2 + ld;
    const double* x0 = xg + j * K;
    const double* x1 = x0 + K;
    const double* x2 = x1 + K;
    const double* x3 = x2 + K;
    for (int64_t i = i0; i < i1; ++i) {
      double* yi = yg + i * K;
      const double c0 = b0[i], c1 = b1[i], c2 = b2[i], c3 = b3[i];
      for (int64_t tm = 0; tm < K; ++tm) {
        double v = yi[tm];
        v += c0 * x0[tm];
        v += c1 * x1[tm];
        v += c2 * x2[tm];
        v += c3 * x3[tm];
        yi[tm] = v;
      }
    }
  }
  for (; j < nn; ++j) {
    const double* bj = b + j * ld;
    const double* xj = xg + j * K;
    for (int64_t i = i0; i < i1; ++i) {
      double* yi = yg + i * K;
      const double c = bj[i];
      for (int64_t tm = 0; tm < K; ++tm) yi[tm] += c * xj[tm];
    }
  }
}

// Values of B from which the dense product runs on the caller's team.
constexpr int64_t kDenseTeamValues = int64_t{1} << 20;

// The dense product over a view whose columns are contiguous or not; B is n by n.
void dense_view_product(runtime::MatrixRef<const double> B, int32_t n, runtime::VectorRef<double> y,
                        runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                        int32_t ne, int32_t ntr) {
  constexpr const char* routine = "ADelta_times_y_densem";
  const int32_t nt = model::model_state().ntrait;
  const std::vector<int64_t> eq = animal_equations(routine, n, ieff, start, ne, ntr, nt, vector_room(y, x));
  if (eq.empty()) return;
  const int64_t K = static_cast<int64_t>(ne) * nt;
  const auto at = [](auto v, int64_t e) -> auto& { return v[e - 1]; };
  if (!distinct(eq) || overlapping(y, x) || B.row_stride != 1) {
    // Shared equations: apply each term in place, in the loop's own order.
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) {
        const double b = B(i, j);
        for (int64_t tm = 0; tm < K; ++tm)
          at(y, eq[static_cast<size_t>(i * K + tm)]) += b * at(x, eq[static_cast<size_t>(j * K + tm)]);
      }
    return;
  }
  std::vector<double> yg(eq.size()), xg(eq.size());
  for (size_t p = 0; p < eq.size(); ++p) {
    yg[p] = at(y, eq[p]);
    xg[p] = at(x, eq[p]);
  }
  const int64_t ld = B.col_stride;
  // Rows of y split over the team for a large B (the product reads B once
  // and is bound by memory): each row still takes B's columns in order, so
  // the sums do not depend on the team.
  const int team = static_cast<int64_t>(n) * n >= kDenseTeamValues ? runtime::caller_team() : 1;
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    runtime::note_team("ADelta_times_y_densem");
    const int nt = omp_get_num_threads(), id = omp_get_thread_num();
    const int64_t i0 = static_cast<int64_t>(n) * id / nt, i1 = static_cast<int64_t>(n) * (id + 1) / nt;
    switch (K) {
      case 1:
        apply_columns<1>(B.data, ld, n, xg.data(), yg.data(), i0, i1);
        break;
      case 2:
        apply_columns<2>(B.data, ld, n, xg.data(), yg.data(), i0, i1);
        break;
      case 4:
        apply_columns<4>(B.data, ld, n, xg.data(), yg.data(), i0, i1);
        break;
      default:
        apply_columns<0>(B.data, ld, n, xg.data(), yg.data(), i0, i1, K);
    }
  }
  for (size_t p = 0; p < eq.size(); ++p) at(y, eq[p]) = yg[p];
}

}  // namespace

void ADelta_times_y_densem(const sparse::densem& B, runtime::VectorRef<double> y,
                           runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                           int32_t ne, int32_t ntr, std::optional<int32_t> msg) {
  const int32_t n = B.n;
  opening("ADelta_times_y_densem", n, msg);
  if (B.a.rows() < n || B.a.cols() < n)
    runtime::stop_with_list("ADelta_times_y_densem: matrix smaller than its order", n);
  dense_view_product(runtime::MatrixRef<const double>(B.a.data(), n, n, 1, B.a.rows()), n, y, x, ieff, start, ne,
                     ntr);
}

void ADelta_times_y_densem(runtime::MatrixRef<const double> B, runtime::VectorRef<double> y,
                           runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                           int32_t ne, int32_t ntr, std::optional<int32_t> msg) {
  const int64_t n64 = B.rows;
  opening("ADelta_times_y_densem", static_cast<int32_t>(std::min<int64_t>(n64, INT32_MAX)), msg);
  if (B.cols != n64 || n64 > INT32_MAX)
    runtime::stop_with_list("ADelta_times_y_densem: matrix not square", n64, B.cols);
  dense_view_product(B, static_cast<int32_t>(n64), y, x, ieff, start, ne, ntr);
}

void ADelta_times_y_dense_symm(const sparse::dense_symm& B, runtime::VectorRef<double> y,
                               runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                               int32_t ne, int32_t ntr, std::optional<int32_t> msg) {
  constexpr const char* routine = "ADelta_times_y_dense_symm";
  const int32_t n = B.n;
  opening(routine, n, msg);
  if (n > 0 && static_cast<int64_t>(B.a.size()) < sparse::dense_symm_length(n))
    runtime::stop_with_list(std::string(routine) + ": packed matrix shorter than its order", n);
  const int32_t nt = model::model_state().ntrait;
  const std::vector<int64_t> eq = animal_equations(routine, n, ieff, start, ne, ntr, nt, vector_room(y, x));
  if (eq.empty()) return;
  const int64_t K = static_cast<int64_t>(ne) * nt;
  size_t p = 0;  // the packed rows of the upper triangle follow each other
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < n; ++j) {
      const double b = B.a[p++];
      for (int64_t tm = 0; tm < K; ++tm) {
        const int64_t ei = eq[static_cast<size_t>(i * K + tm)];
        const int64_t ej = eq[static_cast<size_t>(j * K + tm)];
        if (i == j) {
          y[ei - 1] += b * x[ei - 1];
        } else {
          y[ei - 1] += b * x[ej - 1];
          y[ej - 1] += b * x[ei - 1];
        }
      }
    }
}

void ADelta_times_y_sparse_hashm(const sparse::sparse_hashm& B, runtime::VectorRef<double> y,
                                 runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> start,
                                 int32_t ne, int32_t ntr, std::optional<int32_t> msg) {
  constexpr const char* routine = "ADelta_times_y_sparse_hashm";
  const int32_t n = B.n;
  if (msg) genomic::genomic_options_state().msg = *msg;
  const int32_t level = genomic::genomic_options_state().msg;
  if (level >= 1 || ne >= 1) check_effects(routine, ieff, 1, start);
  if (level >= 1)
    runtime::write_list(runtime::kStdoutUnit, routine, n, B.size, ieff, start[static_cast<size_t>(ieff - 1)]);
  if (n == 0) runtime::stop_with_list(std::string(routine) + ": n=0");
  check_effects(routine, ieff, ne, start);
  if (B.size > 0 && static_cast<int64_t>(B.x.size()) < 3 * B.size)
    runtime::stop_with_list(std::string(routine) + ": hash table shorter than its size", B.size);
  const int64_t room = vector_room(y, x);
  for (int64_t s = 1; s <= B.size; ++s) {
    const double row = B.row(s), col = B.col(s);
    if (row == 0.0 || col == 0.0) continue;
    if (!(row >= 1.0 && col >= 1.0 && row <= 2147483647.0 && col <= 2147483647.0))
      runtime::stop_with_list(std::string(routine) + ": animal code outside the vectors", row, col);
    const double v = B.val(s);
    const int64_t a = static_cast<int64_t>(row), c = static_cast<int64_t>(col);
    for (int32_t t = 0; t < ne; ++t) {
      const int64_t k = start[static_cast<size_t>(ieff + t - 1)];
      for (int32_t m = 1; m <= ntr; ++m) {
        const int64_t r = equation_number(ntr, k, a, m), q = equation_number(ntr, k, c, m);
        if (r > q) continue;
        if (r < 1 || q > room)
          runtime::stop_with_list(std::string(routine) + ": equation outside the vectors", r, q);
        if (r == q) {
          y[r - 1] += v * x[q - 1];
        } else {
          y[r - 1] += v * x[q - 1];
          y[q - 1] += v * x[r - 1];
        }
      }
    }
  }
}

}  // namespace orvex::singlestep
