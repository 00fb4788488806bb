// The frame every timed BLAS/LAPACK wrapper of the genomic library follows: a
// short parallel region that records its team size, the "MKL" thread count,
// wall-clock readings around the work and one timing line. Also the wrappers'
// process-wide counters and settings, the thread scope of the LU routines,
// the bare pass-throughs and the report functions of the version report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "dense/matrix_ref.h"
#include "runtime/blas_lapack.h"

namespace orvex::dense {

// Labels of the timing lines, as the wrappers print them.
inline constexpr std::string_view kLabelDgemm = "    Dgemm MKL #threads= ";
inline constexpr std::string_view kLabelInverse = "    Inverse LAPACK MKL dpotrf/i  #threads=";
inline constexpr std::string_view kLabelEigen = " Eigenvalue Decomposition DSYEV LAPACK MKL #threads=";
inline constexpr std::string_view kLabelSvd = "    Singular Value Decomposition DGESV LAPACK MKL #threads=";
inline constexpr std::string_view kLabelDsymm = " Multiplication DSYMM LAPACK MKL #threads=";
inline constexpr std::string_view kLabelDsyrk = " Rank-k Update DSYRK LAPACK MKL #threads=";
inline constexpr std::string_view kLabelMatvecDgemv = " Dgemv MKL #threads=";
inline constexpr std::string_view kLabelMatvecDsymv = " Dsymv MKL #threads=";
inline constexpr std::string_view kLabelMatvecDgemm = " Dgemm MKL #threads=";
inline constexpr std::string_view kLabelMatvecDsymm = " Dsymm MKL #threads=";

// Call counter, print flag and thread counts of one call-counted entry point.
struct CountedTiming {
  int32_t call_count = 1;
  bool print_flag = true;
  int32_t mkl_threads = 1;
  int32_t region_threads = 0;
};

// Process-wide counters and settings of the dense wrappers. Not locked: callers
// enter from one thread at a time.
struct DenseWrapperState {
  // Shared by GETINVERSE and BLASINVERSESYM: only their first three calls print.
  CountedTiming inverse;
  // One set per matrix-vector entry point: each prints on its first 51 calls.
  CountedTiming mymult, mymultsymm, mymult_mv, mymultsymm_mv;
  // LU family: verbose lines when positive.
  int32_t lu_verbosity = 0;
};
DenseWrapperState& dense_wrapper_state();
// Back to the state at program start (for tests).
void reset_dense_wrapper_state();

// Team size of a parallel region with the default number of threads, as its
// master thread sees it (1 when no further threads start).
int32_t region_thread_count();

// The timing line: label, the two counts in I5 and " Elapsed omp_get_time: "
// with the seconds in F10.4.
std::string timing_line(std::string_view label, int32_t mkl_threads, int32_t region_threads, double seconds);
// Writes it to standard output.
void write_timing_line(std::string_view label, int32_t mkl_threads, int32_t region_threads, double seconds);

// The verbose line of GetLU, SolveLU and InvertLU when lu_verbosity is
// positive: "label", the team a region of theirs runs on (the caller's) and
// the default team.
void write_lu_team_line(std::string_view label);

// ---- Bounds shared by the wrappers.

// n as a BLAS integer; an order or count beyond 32 bits stops the program with
// an "ERROR: " line naming the routine.
BlasInt blas_size(std::string_view routine, int64_t n);
// Leading dimension of a column-major view (at least 1); a view that is not
// column-major, or too large for BLAS, stops the program.
BlasInt blas_ld(std::string_view routine, MatrixRef<const double> a);
// Stops unless a is square of order n.
void require_square(std::string_view routine, MatrixRef<const double> a, int64_t n);

// a(j, i) := a(i, j) for i > j: the lower triangle copied onto the upper one,
// in cache-sized tiles over the default team.
template <class T>
void mirror_lower_tiled(T* a, int64_t n, int64_t lda) {
  constexpr int64_t kTile = 64;
  const int64_t nt = (n + kTile - 1) / kTile;
  // Tile column jb of the upper triangle is the transpose of tile row jb of the lower one.
  const auto tile_column = [a, n, lda](int64_t jb) {
    const int64_t j0 = jb * kTile, j1 = std::min(n, j0 + kTile);
    for (int64_t ib = 0; ib <= jb; ++ib) {
      const int64_t i0 = ib * kTile, i1 = std::min(n, i0 + kTile);
      for (int64_t j = j0; j < j1; ++j)
        for (int64_t i = i0; i < std::min(i1, j); ++i) a[i + j * lda] = a[j + i * lda];
    }
  };
  // Small matrices stay on the calling thread, without entering the team.
  if (n <= 256) {
    for (int64_t jb = 0; jb < nt; ++jb) tile_column(jb);
    return;
  }
  // Tile column jb holds jb + 1 tiles: the largest go first, so that the team
  // ends together.
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t kb = 0; kb < nt; ++kb) tile_column(nt - 1 - kb);
}
void mirror_lower_to_upper(MatrixRef<double> a);
// True when a(i, j) == a(j, i) for every pair (no NaN anywhere off the diagonal).
bool exactly_symmetric(MatrixRef<const double> a);

// ---- Pass-throughs: the BLAS or LAPACK routine with the caller's arguments,
// after the thread-count region; nothing printed, status through info.
void INTERFACE_BLAS_DPOTRF(char uplo, int32_t n, double* a, int32_t lda, int32_t& info);
void INTERFACE_BLAS_DSYRK(char uplo, char trans, int32_t n, int32_t k, double alpha, const double* a, int32_t lda,
                          double beta, double* c, int32_t ldc);
void INTERFACE_BLAS_DSYMM(char side, char uplo, int32_t m, int32_t n, double alpha, const double* a, int32_t lda,
                          const double* b, int32_t ldb, double beta, double* c, int32_t ldc);
void INTERFACE_BLAS_DTRTRI(char uplo, char diag, int32_t n, double* a, int32_t lda, int32_t& info);
void INTERFACE_BLAS_DLAUUM(char uplo, int32_t n, double* a, int32_t lda, int32_t& info);
void INTERFACE_BLAS_DTRMM(char side, char uplo, char transa, char diag, int32_t m, int32_t n, double alpha,
                          const double* a, int32_t lda, double* b, int32_t ldb);
// DPOTRS directly, without the region.
void interface_blas_dpotrs(char uplo, int32_t n, int32_t nrhs, const double* a, int32_t lda, double* b, int32_t ldb,
                           int32_t& info);

// ---- Report functions of the genomic version report. OpenBLAS is the BLAS:
// no MKL is claimed, its thread count is get_num_threads(), its version blank.
bool mkl_in_use();
int32_t mkl_thread_count();
// `length` blanks.
std::string mkl_version_string(size_t length = 198);

}  // namespace orvex::dense
