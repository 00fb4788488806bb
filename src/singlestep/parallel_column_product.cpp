// Each thread owns a contiguous run of result columns and sums every element
// with k ascending, so no element is written by two threads and the additions
// into it come in one order on any team.
#include "singlestep/parallel_column_product.h"

#include "runtime/threads.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

constexpr const char* kColumnProductLabel = "parallel column product";

// lcol(k) returns a callable l(r) giving L(r, k).
template <class ColumnOfL>
void column_product_over_team(int64_t rows, int64_t K, ColumnOfL lcol, rt::MatrixRef<const double> R,
                              rt::MatrixRef<double> C, int threads) {
  const int team = rt::team_size(threads);
  const int64_t ncol = C.cols;
  if (rows <= 0 || ncol <= 0) return;
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kColumnProductLabel);
#pragma omp for schedule(static)
    for (int64_t j = 0; j < ncol; ++j) {
      double* cj = &C(0, j);
      const int64_t cs = C.row_stride;
      for (int64_t k = 0; k < K; ++k) {
        const double rkj = R(k, j);
        const auto l = lcol(k);
        if (cs == 1) {
          for (int64_t r = 0; r < rows; ++r) cj[r] += l(r) * rkj;
        } else {
          for (int64_t r = 0; r < rows; ++r) cj[r * cs] += l(r) * rkj;
        }
      }
    }
  }
}

}  // namespace

void parallel_column_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                             runtime::MatrixRef<double> C, int threads) {
  const auto lcol = [&L](int64_t k) {
    const double* base = L.data + k * L.col_stride;
    const int64_t rs = L.row_stride;
    return [base, rs](int64_t r) { return base[r * rs]; };
  };
  column_product_over_team(C.rows, L.cols, lcol, R, C, threads);
}

void parallel_column_product_gathered(runtime::MatrixRef<const double> A, std::span<const int32_t> row_codes,
                                      std::span<const int32_t> col_codes, runtime::MatrixRef<const double> R,
                                      runtime::MatrixRef<double> C, int threads) {
  const int32_t* rows = row_codes.data();
  const auto lcol = [&A, &col_codes, rows](int64_t k) {
    const double* base = A.data + (col_codes[static_cast<size_t>(k)] - 1) * A.col_stride;
    const int64_t rs = A.row_stride;
    return [base, rs, rows](int64_t r) { return base[(rows[r] - 1) * rs]; };
  };
  column_product_over_team(static_cast<int64_t>(row_codes.size()), static_cast<int64_t>(col_codes.size()), lcol, R,
                           C, threads);
}

}  // namespace orvex::singlestep
