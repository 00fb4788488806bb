// Timing frame, counters, bounds, tiled mirror and pass-throughs of the dense
// wrappers.
#include "dense/blas_frame.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>

#include "dense/symm_storage.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::dense {

// The function-local static is built on the first call and lives until the program ends. Callers
// get a reference to the one object, so a count changed through it is seen by every wrapper.
DenseWrapperState& dense_wrapper_state() {
  static DenseWrapperState state;
  return state;
}

// Assigns into the existing object, so references obtained earlier stay valid and read the
// defaults again.
void reset_dense_wrapper_state() { dense_wrapper_state() = DenseWrapperState{}; }

int32_t region_thread_count() {
  int32_t n = 1;
#pragma omp parallel
  {
#pragma omp master
    // Outside a parallel region this call would give 1, so it has to run inside one. Only the
    // master thread writes the shared n, and the region's closing barrier makes the value visible
    // to the return.
    n = omp_get_num_threads();
  }
  return n;
}

std::string timing_line(std::string_view label, int32_t mkl_threads, int32_t region_threads, double seconds) {
  // With counts 4 and 8 and 1.5 seconds, the label is followed by "    4    8", the fixed text and
  // "    1.5000".
  return runtime::fmt("(A,2I5,A,F10.4)", label, mkl_threads, region_threads, " Elapsed omp_get_time: ", seconds);
}

void write_timing_line(std::string_view label, int32_t mkl_threads, int32_t region_threads, double seconds) {
  runtime::write_line(runtime::kStdoutUnit, timing_line(label, mkl_threads, region_threads, seconds));
}

void write_lu_team_line(std::string_view label) {
  // Tested before the team is counted, so a quiet run starts no parallel region here.
  if (dense_wrapper_state().lu_verbosity <= 0) return;
  const int32_t team = region_thread_count();
  runtime::write_list(runtime::kStdoutUnit, label, team, omp_get_max_threads());
}

BlasInt blas_size(std::string_view routine, int64_t n) {
  // The range is tested on the 64-bit value, before the cast: 2147483647 passes, 2147483648 stops.
  if (n < 0 || n > INT_MAX) stop_bad_argument(routine, "the order or count is out of BLAS's 32-bit range");
  return static_cast<BlasInt>(n);
}

BlasInt blas_ld(std::string_view routine, MatrixRef<const double> a) {
  // An empty view has no elements to lay out, so its strides are not held against it.
  if (a.rows > 0 && a.cols > 0 && !a.column_major())
    stop_bad_argument(routine, "the matrix is not stored column by column");
  // Called for the range check alone; the converted values are dropped.
  blas_size(routine, a.rows);
  blas_size(routine, a.cols);
  // BLAS wants a leading dimension of at least max(1, rows), even for an empty matrix. Five rows
  // with stride 8 give 8; no rows with stride 0 give 1.
  return blas_size(routine, std::max<int64_t>({1, a.rows, a.col_stride}));
}

void require_square(std::string_view routine, MatrixRef<const double> a, int64_t n) {
  if (a.rows != n || a.cols != n) stop_bad_argument(routine, "the matrix is not of the expected order");
}

namespace {
constexpr int64_t kTile = 64;
}

void mirror_lower_to_upper(MatrixRef<double> a) {
  // Only a.rows is passed on as the order, so the view must be square.
  if (a.rows == 0) return;
  if (!a.column_major()) stop_bad_argument("mirror_lower_to_upper", "the matrix is not stored column by column");
  mirror_lower_tiled(a.data, a.rows, a.col_stride);
}

namespace {

// True when every element of the column-major a is zero (of either sign): read
// column by column, without the transposed reads of the pairwise comparison.
// A column holding anything else (a NaN too) settles it.
bool all_zero(const double* p, int64_t n, int64_t ld) {
  std::atomic<bool> other{false};
#pragma omp parallel for schedule(static) if (n > 256)
  for (int64_t j = 0; j < n; ++j) {
    // An OpenMP loop cannot be left with break, so the remaining columns are skipped one by one.
    if (other.load(std::memory_order_relaxed)) continue;
    const double* col = p + j * ld;
    uint64_t bits = 0;
    // The shift drops the sign bit: -0.0 adds nothing, while any other nonzero pattern, NaN
    // included, leaves a bit set.
    for (int64_t i = 0; i < n; ++i) bits |= std::bit_cast<uint64_t>(col[i]) << 1;
    if (bits != 0) other.store(true, std::memory_order_relaxed);
  }
  return !other.load();
}

}  // namespace

// Compares each tile of the upper triangle with its mirror image. The diagonal is never compared,
// and a.rows serves as the order.
bool exactly_symmetric(MatrixRef<const double> a) {
  const int64_t n = a.rows;
  // Rounds up so that a partial last tile counts: n = 130 gives 3 tiles.
  const int64_t nt = (n + kTile - 1) / kTile;
  const bool column_major = a.column_major();
  const double* p = a.data;
  const int64_t ld = a.col_stride;
  // Callers mostly pass a zeroed matrix: one plain pass shows it.
  if (column_major && all_zero(p, n, ld)) return true;
  // One mismatch settles it: every thread stops at its next tile.
  std::atomic<bool> differs{false};
  // Tile column jb holds jb + 1 tiles: the largest go first.
#pragma omp parallel for schedule(dynamic, 1) if (n > 256)
  for (int64_t kb = 0; kb < nt; ++kb) {
    // With nt = 3 the columns are taken as 2, 1, 0.
    const int64_t jb = nt - 1 - kb;
    const int64_t j0 = jb * kTile, j1 = std::min(n, j0 + kTile);
    for (int64_t ib = 0; ib <= jb; ++ib) {
      if (differs.load(std::memory_order_relaxed)) break;
      const int64_t i0 = ib * kTile, i1 = std::min(n, i0 + kTile);
      bool same = true;
      if (column_major) {
        for (int64_t j = j0; j < j1; ++j) {
          const double* col = p + j * ld;
          const double* row = p + j;
          // Stops short of the diagonal: in the tile starting at 64, column 66 compares rows 64
          // and 65 only.
          const int64_t iend = std::min(i1, j);
          for (int64_t i = i0; i < iend; ++i) same &= col[i] == row[i * ld];
        }
      } else {
        for (int64_t j = j0; j < j1; ++j)
          for (int64_t i = i0; i < std::min(i1, j); ++i) same &= a(i, j) == a(j, i);
      }
      if (!same) differs.store(true, std::memory_order_relaxed);
    }
  }
  return !differs.load();
}

void INTERFACE_BLAS_DPOTRF(char uplo, int32_t n, double* a, int32_t lda, int32_t& info) {
  // The count is dropped; only the region itself is wanted.
  region_thread_count();
  // The trailing 1 is the hidden length Fortran expects for a character argument, one per
  // character.
  dpotrf_(&uplo, &n, a, &lda, &info, 1);
}

void INTERFACE_BLAS_DSYRK(char uplo, char trans, int32_t n, int32_t k, double alpha, const double* a, int32_t lda,
                          double beta, double* c, int32_t ldc) {
  region_thread_count();
  dsyrk_(&uplo, &trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
}

void INTERFACE_BLAS_DSYMM(char side, char uplo, int32_t m, int32_t n, double alpha, const double* a, int32_t lda,
                          const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
  region_thread_count();
  dsymm_(&side, &uplo, &m, &n, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

void INTERFACE_BLAS_DTRTRI(char uplo, char diag, int32_t n, double* a, int32_t lda, int32_t& info) {
  region_thread_count();
  dtrtri_(&uplo, &diag, &n, a, &lda, &info, 1, 1);
}

void INTERFACE_BLAS_DLAUUM(char uplo, int32_t n, double* a, int32_t lda, int32_t& info) {
  region_thread_count();
  dlauum_(&uplo, &n, a, &lda, &info, 1);
}

void INTERFACE_BLAS_DTRMM(char side, char uplo, char transa, char diag, int32_t m, int32_t n, double alpha,
                          const double* a, int32_t lda, double* b, int32_t ldb) {
  region_thread_count();
  dtrmm_(&side, &uplo, &transa, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}

void interface_blas_dpotrs(char uplo, int32_t n, int32_t nrhs, const double* a, int32_t lda, double* b, int32_t ldb,
                           int32_t& info) {
  dpotrs_(&uplo, &n, &nrhs, a, &lda, b, &ldb, &info, 1);
}

bool mkl_in_use() { return false; }

int32_t mkl_thread_count() { return runtime::get_num_threads(); }

std::string mkl_version_string(size_t length) {
  std::string v(length, ' ');
  runtime::blank_string(v);
  return v;
}

}  // namespace orvex::dense
