// Call-counted matrix-vector products through DGEMV, DSYMV, DGEMM and DSYMM.
#include "dense/matvec.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/symm_storage.h"
#include "runtime/blas_lapack.h"
#include "runtime/clock.h"
#include "runtime/threads.h"

namespace orvex::dense {
namespace {

// Computes y = A x through one of four BLAS routines, with a timing line for early calls. The four
// entry points differ in the routine chosen, the label and the counter cell they pass to matvec,
// which does the rest. Each cell lives in the shared wrapper state and keeps the call count,
// thread counts and print flag between calls, so silencing one entry point leaves the others
// printing. The product goes straight into y where the vectors allow it, otherwise through
// contiguous copies.
enum class Work { kDgemv, kDsymv, kDgemm, kDsymm };

// The vectors overlap in memory.
bool overlapping(VectorRef<const double> x, VectorRef<double> y) {
  // Without this test the address of the last element would be worked out from a size of -1 + 1.
  if (x.size == 0 || y.size == 0) return false;
  const double* x0 = x.data;
  const double* x1 = x.data + (x.size - 1) * x.stride;
  const double* y0 = y.data;
  const double* y1 = y.data + (y.size - 1) * y.stride;
  // A negative stride puts the last element below the first, so the ends are put in order before
  // the ranges are compared.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // Whole address ranges are compared, so interleaved vectors without a common element also count
  // as overlapping. That costs no more than a copy.
  return !(x1 < y0 || y1 < x0);
}

void matvec(const char* routine, Work work, CountedTiming& cell, std::string_view label, MatrixRef<const double> a,
            VectorRef<const double> x, VectorRef<double> y, int32_t print_switch) {
  // The count is 1 on the first call, since it is raised at the end of each call.
  if (cell.call_count == 1) {
    cell.region_threads = region_thread_count();
    cell.mkl_threads = runtime::get_num_threads();
  }
  if (print_switch == 0) cell.print_flag = false;
  require_square(routine, a, a.rows);
  if (x.size < a.rows || y.size < a.rows) stop_bad_argument(routine, "x or y is shorter than the order");
  const BlasInt n = blas_size(routine, a.rows), lda = blas_ld(routine, a);
  const double one = 1.0;
  // Contiguous copies: always for the one-column products; for the others when
  // the caller's vectors are strided beyond BLAS's increments or overlap (y is
  // cleared before x is read).
  std::vector<double> xc, r;
  const bool copy =
      work == Work::kDgemm || work == Work::kDsymm || overlapping(x, y) || x.stride != 1 || y.stride != 1;
  const double* xp = x.data;
  double* yp = y.data;
  if (copy) {
    xc.resize(static_cast<size_t>(n));
    // The products below run with beta = 1 and add to their target, so it has to start at zero.
    r.assign(static_cast<size_t>(n), 0.0);
    for (int64_t i = 0; i < n; ++i) xc[static_cast<size_t>(i)] = x[i];
    xp = xc.data();
    yp = r.data();
  } else {
    // Elements of y after the first n keep their values.
    for (int64_t i = 0; i < n; ++i) y[i] = 0.0;
  }
  const double t0 = cell.print_flag ? runtime::wall_time() : 0.0;
  const BlasInt inc = 1, cols = 1, ld = std::max<BlasInt>(n, 1);
  switch (work) {
    case Work::kDgemv:
      dgemv_("N", &n, &n, &one, a.data, &lda, xp, &inc, &one, yp, &inc, 1);
      break;
    case Work::kDsymv:
      dsymv_("U", &n, &one, a.data, &lda, xp, &inc, &one, yp, &inc, 1);
      break;
    case Work::kDgemm:
      // The vectors are passed as n x 1 matrices, which is why they need a leading dimension
      // instead of an increment.
      dgemm_("N", "N", &n, &cols, &n, &one, a.data, &lda, xp, &ld, &one, yp, &ld, 1, 1);
      break;
    case Work::kDsymm:
      dsymm_("L", "U", &n, &cols, &one, a.data, &lda, xp, &ld, &one, yp, &ld, 1, 1);
      break;
  }
  const double t1 = runtime::wall_time();
  if (cell.print_flag) write_timing_line(label, cell.mkl_threads, cell.region_threads, t1 - t0);
  const int32_t c = cell.call_count;
  // Tested after the timing line and before the count goes up: call 51 still prints, then clears
  // the flag for call 52.
  if (c > 50) cell.print_flag = false;
  cell.call_count = c + 1;
  // y is written after the product is complete, so an overlap with x cannot disturb the input. The
  // copy back falls outside the measured time.
  if (copy)
    for (int64_t i = 0; i < n; ++i) y[i] = r[static_cast<size_t>(i)];
}

}  // namespace

void MYMULT(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch) {
  matvec("MYMULT", Work::kDgemv, dense_wrapper_state().mymult, kLabelMatvecDgemv, a, x, y, print_switch);
}

void MYMULTSYMM(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch) {
  matvec("MYMULTSYMM", Work::kDsymv, dense_wrapper_state().mymultsymm, kLabelMatvecDsymv, a, x, y, print_switch);
}

void MYMULT_MV(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y, int32_t print_switch) {
  matvec("MYMULT_MV", Work::kDgemm, dense_wrapper_state().mymult_mv, kLabelMatvecDgemm, a, x, y, print_switch);
}

void MYMULTSYMM_MV(MatrixRef<const double> a, VectorRef<const double> x, VectorRef<double> y,
                   int32_t print_switch) {
  matvec("MYMULTSYMM_MV", Work::kDsymm, dense_wrapper_state().mymultsymm_mv, kLabelMatvecDsymm, a, x, y,
         print_switch);
}

}  // namespace orvex::dense
