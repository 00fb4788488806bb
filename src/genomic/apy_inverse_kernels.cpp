// The APY inverse kernels. Both spend their time in three level-3 calls (the
// Cholesky inverse of Gpp, inv(Gpp) Gpy and the rank update of Gpp); the
// Mendelian terms are one dot product per non-core column, done by columns
// over the team and summed in one fixed order, so a column's result never
// depends on the team. Decisions that run across columns (the first term that
// stops the run, the counts and sums of replaced terms) are taken afterwards
// in column order.
#include "genomic/apy_inverse_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/dense_inverses.h"
#include "dense/eigen_products.h"
#include "genomic/apy_elements.h"
#include "genomic/apy_g_block_rescaling.h"
#include "genomic/apy_print.h"
#include "genomic/apy_utilities.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;
using rt::kStdoutUnit;
using Work = rt::UnsetVector<double>;

// The tolerance the kernels hand the inversion, which it does not use.
constexpr double kInverseTolerance = 1.0e-10;
// Below this many multiplications a column pass stays on the calling thread.
constexpr int64_t kParallelWork = int64_t{1} << 16;

// The sum of a[i] b[i] in eight interleaved partial sums added in a fixed
// tree: one order for every column, whatever thread takes it.
double column_dot(const double* a, const double* b, int64_t n) {
  double s[8] = {};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int q = 0; q < 8; ++q) s[q] = s[q] + a[i + q] * b[i + q];
  for (int q = 0; i < n; ++i, ++q) s[q] = s[q] + a[i] * b[i];
  return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

void elapsed(std::string_view what) {
  double s = 0.0;
  timer_stop("stop", &s);
  rt::write_fmt(kStdoutUnit, "(A,F8.1)", what, s);
}

void apy_line(std::string_view text) { rt::write_fmt(kStdoutUnit, "(A)", text); }

// Counts and extents the kernels rely on before they touch anything.
void check_call(std::string_view routine, int32_t nCore, int32_t nYoung, rt::MatrixRef<const double> Gpp,
                rt::MatrixRef<const double> Gpy, std::span<const double> Gyy,
                const std::optional<rt::MatrixRef<double>>& inverse_copy) {
  if (nCore < 0 || nYoung < 0)
    rt::stop_with_lines(
        {rt::fmt("(A,A,A,I0,A,I0)", "ERROR: ", routine, ": negative counts nCore=", nCore, " nYoung=", nYoung)});
  check_apy_block_extents(nCore, nYoung, Gpp, Gpy, Gyy);
  // The kernels' own column loops walk the columns as the BLAS sees them.
  if (Gpy.cols > 0 && !Gpy.column_major())
    rt::stop_with_lines({rt::fmt("(A,A,A)", "ERROR: ", routine, ": Gpy is not stored by columns")});
  if (inverse_copy && (inverse_copy->rows != nCore || inverse_copy->cols != nCore))
    rt::stop_with_lines({rt::fmt("(A,A,A,2I8)", "ERROR: ", routine, ": inverse copy allocated size mismatch",
                                 inverse_copy->rows, inverse_copy->cols)});
}

// A work matrix of rows x cols, unset; stops when the machine lacks the room.
Work work_matrix(std::string_view routine, std::string_view name, int64_t rows, int64_t cols) {
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double);
  const int64_t available = rt::memory_available_bytes();
  if ((available >= 0 && bytes > static_cast<double>(available)) ||
      bytes > static_cast<double>(std::numeric_limits<int64_t>::max() / 2))
    rt::stop_with_lines({rt::fmt("(A,A,A,A,A,I0,A,I0,A,I0,A)", "ERROR: ", routine, ": not enough memory for ", name,
                                 " (", rows, " x ", cols, " reals; ", available, " bytes available)")});
  Work w;
  w.resize(static_cast<size_t>(rows * cols));
  return w;
}

void copy_matrix(rt::MatrixRef<const double> from, rt::MatrixRef<double> to) {
  for (int64_t j = 0; j < from.cols; ++j)
    for (int64_t i = 0; i < from.rows; ++i) to(i, j) = from(i, j);
}

// Teams for a pass over `columns` columns of `rows` each.
int column_team(int64_t rows, int64_t columns) {
  return rows * columns >= kParallelWork && columns > 1 ? rt::caller_team() : 1;
}

// body(j) for the columns j = 0..columns-1 of `rows` each, shared statically
// over the team column_team gives (named `label`): each column is one
// thread's, so the values are the same on any team.
template <class Body>
void for_each_column_on_team(const char* label, int64_t rows, int64_t columns, Body body) {
  const int team = column_team(rows, columns);
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    rt::note_team(label);
#pragma omp for schedule(static)
    for (int64_t j = 0; j < columns; ++j) body(j);
  }
}

// The whole inverse of a small problem: Gpp as stored (both triangles), Gpy
// and its transpose beside and below it, Gyy on the trailing diagonal.
void print_whole(int32_t nCore, int32_t nYoung, rt::MatrixRef<const double> Gpp, rt::MatrixRef<const double> Gpy,
                 std::span<const double> Gyy) {
  const int64_t n = int64_t{nCore} + nYoung;
  rt::Matrix<double> whole(n, n, 0.0);
  copy_matrix(Gpp, whole.ref().block(0, 0, nCore, nCore));
  for (int64_t j = 0; j < nYoung; ++j) {
    for (int64_t i = 0; i < nCore; ++i) {
      whole(i, nCore + j) = Gpy(i, j);
      whole(nCore + j, i) = Gpy(i, j);
    }
    whole(nCore + j, nCore + j) = Gyy[static_cast<size_t>(j)];
  }
  print_real_matrix_fmt(whole.ref(), " - Whole Gi_apy");
}

void print_vector_record(std::span<const double> v, std::string_view title) {
  print_real_vector_fmt(rt::VectorRef<const double>(v.data(), static_cast<int64_t>(v.size())), title, std::nullopt,
                        true);
}

[[noreturn]] void stop_zero_mendelian(std::string_view text, int64_t k, double m) {
  rt::write_fmt(kStdoutUnit, "(A,I10,ES12.4)", text, k, m);
  rt::stop_with_lines({kApyMklNote});
}

// The Mendelian terms of the `width` non-core columns from `pos`: column j of
// `cols` (stride `stride`) holds g_k on entry and sqrt(1/m) p_j on return, p_j
// column j of W (np rows). A term not positive is left as it is under method 0
// (the stop below names the first one) or stands as `value` under method 1.
// The sums and the stop follow the columns in order: the same on any team.
void mendelian_block(const char* label, double* cols, int64_t stride, const double* W, int64_t np, int64_t width,
                     int64_t pos, double* gyy, int32_t method, double value, std::vector<double>& m, int32_t& count,
                     double& sum_positive, double& sum_negative) {
  for_each_column_on_team(label, np, width, [&](int64_t j) {
    const int64_t k = pos + j;
    double* gk = cols + j * stride;
    const double* wj = W + j * np;
    double mk = gyy[k] - column_dot(gk, wj, np);
    m[static_cast<size_t>(j)] = mk;
    if (!(mk > 0.0)) {
      if (method == 0) return;
      mk = value;
    }
    const double g = mk == 0.0 ? 0.0 : 1.0 / mk;
    gyy[k] = g;
    const double sg = std::sqrt(g);
    for (int64_t i = 0; i < np; ++i) gk[i] = sg * wj[i];
  });
  for (int64_t j = 0; j < width; ++j) {
    const double mk = m[static_cast<size_t>(j)];
    if (mk > 0.0) {
      sum_positive += mk;
      continue;
    }
    ++count;
    sum_negative += mk;
    if (method == 0) stop_zero_mendelian(kApyZeroMendelianBlocked, pos + j + 1, mk);
  }
}

// The last step of the blocked kernels: column j of `cols` (np rows, stride
// `stride`, the scaled P) times -sqrt(g[j]), which makes it -P inv(M); one
// product per value, so any team gives the same bits.
void scale_by_minus_root(const char* label, double* cols, int64_t stride, int64_t np, int64_t width,
                         const double* g) {
  for_each_column_on_team(label, np, width, [&](int64_t j) {
    double* cj = cols + j * stride;
    const double f = -std::sqrt(g[j]);
    for (int64_t i = 0; i < np; ++i) cj[i] = cj[i] * f;
  });
}

}  // namespace

void apy_inverse_kernel(int32_t nCore, int32_t nYoung, rt::MatrixRef<double> Gpp, rt::MatrixRef<double> Gpy,
                        std::span<double> Gyy, std::optional<int32_t> print_level,
                        std::optional<rt::MatrixRef<double>> inverse_copy) {
  constexpr std::string_view routine = "apy_inverse_kernel";
  check_call(routine, nCore, nYoung, Gpp, Gpy, Gyy, inverse_copy);
  const bool debug = print_level.value_or(0) >= 1 && nCore < kApyKernelDumpLimit && nYoung < kApyKernelDumpLimit;
  const int64_t np = nCore, ny = nYoung;
  Work p_store = work_matrix(routine, "P", np, ny);
  const rt::MatrixRef<double> P(p_store.data(), np, ny);

  timer_start("start");
  int32_t rank = 0;
  double logdet = 0.0;
  dense::GETINVERSE(Gpp, kInverseTolerance, rank, &logdet);
  elapsed(" ... Inversion of Gpp elapsed time");
  if (inverse_copy) copy_matrix(Gpp, *inverse_copy);
  if (debug) print_real_matrix_fmt(Gpp, " - inv(Gpp)");

  timer_start("start");
  dense::MYDSYMMLL(Gpp, Gpy, P);
  elapsed(" ... DSYMM elapsed time");
  if (debug) print_real_matrix_fmt(P, " - P = inv(Gpp)*Gpy");

  // Each column on its own: m_j, then Gpy_j := -P_j / m_j and P_j := P_j
  // sqrt(1/m_j) for the columns with m_j > 0; the first other column in
  // increasing order stops the run.
  timer_start("start");
  std::vector<double> m(static_cast<size_t>(ny));
  for_each_column_on_team("APY inverse Mendelian sampling", np, ny, [&](int64_t j) {
    double* gj = Gpy.data + j * Gpy.col_stride;
    double* pj = P.data + j * np;
    const double mj = Gyy[static_cast<size_t>(j)] - column_dot(gj, pj, np);
    m[static_cast<size_t>(j)] = mj;
    if (!(mj > 0.0)) return;
    const double r = 1.0 / mj, sr = std::sqrt(r);
    Gyy[static_cast<size_t>(j)] = r;
    for (int64_t i = 0; i < np; ++i) {
      gj[i] = -(r * pj[i]);
      pj[i] = pj[i] * sr;
    }
  });
  for (int64_t j = 0; j < ny; ++j)
    if (!(m[static_cast<size_t>(j)] > 0.0))
      stop_zero_mendelian(kApyZeroMendelianPlain, j + 1, m[static_cast<size_t>(j)]);
  elapsed(" ... M/P/Gpy Update elapsed time");
  if (debug) {
    print_vector_record(Gyy, " - Mendelian sampling variances M");
    print_real_matrix_fmt(Gpy, " - Updated Gpy = -M*P");
    print_real_matrix_fmt(P, " - Updated P = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy");
  }

  timer_start("start");
  dense::MYDSYRKLN(P, Gpp);
  elapsed(" ... DSYRK elapsed time");
  if (debug) print_real_matrix_fmt(Gpp, " - Updated Gpp = Gpp + P*P'");

  Work().swap(p_store);
  if (debug && np + ny < kApyKernelDumpLimit) print_whole(nCore, nYoung, Gpp, Gpy, Gyy);
}

void apy_inverse_kernel_v1(int32_t nCore, int32_t nYoung, rt::MatrixRef<double> Gpp, rt::MatrixRef<double> Gpy,
                           std::span<double> Gyy, int32_t block_size, std::optional<int32_t> verbosity,
                           std::optional<int32_t> negative_diag_method, std::optional<double> negative_diag_value,
                           std::optional<rt::MatrixRef<double>> inverse_copy) {
  constexpr std::string_view routine = "apy_inverse_kernel_v1";
  check_call(routine, nCore, nYoung, Gpp, Gpy, Gyy, inverse_copy);
  const int32_t method = negative_diag_method.value_or(0);
  const double value = negative_diag_value.value_or(1.0);
  if (block_size < 1) rt::stop_with_lines({rt::fmt("(A,I0)", kApyBadBlockSize, block_size)});
  if (method != 0 && method != 1) rt::stop_with_lines({rt::fmt("(A,I0)", kApyBadNegativeMethod, method)});
  if (method == 1 && !(value >= 0.0)) rt::stop_with_lines({rt::fmt("(A,ES12.4)", kApyBadNegativeValue, value)});

  const bool debug = verbosity.value_or(0) > 0 && nCore < kApyKernelDumpLimit && nYoung < kApyKernelDumpLimit;
  const int64_t np = nCore, ny = nYoung;
  const int32_t bw = std::min(block_size, nYoung);
  // The work block is as wide as the widest block: a block size beyond nYoung
  // asks for room that no block uses.
  Work w_store = work_matrix(routine, "the work block", np, bw);

  rt::write_fmt(kStdoutUnit, "(A,I0)", " Kernel of APY-inverse [v1] block size = ", bw);
  timer_start("start");
  int32_t rank = 0;
  double logdet = 0.0;
  dense::GETINVERSE(Gpp, kInverseTolerance, rank, &logdet);
  elapsed(" ... Inversion of Gpp elapsed time");
  apy_line(" ... Updated Gpp <= inv(Gpp)");
  if (inverse_copy) copy_matrix(Gpp, *inverse_copy);
  if (debug) print_real_matrix_fmt(Gpp, " - inv(Gpp)");

  // Without non-core animals the inverse of the core block is the whole
  // result: there is no block to walk and nothing to update.
  if (ny > 0) {
    const int32_t n_core = dense::blas_size(routine, np);
    const int32_t ld_gpp = dense::blas_ld(routine, Gpp), ld_gpy = dense::blas_ld(routine, Gpy);
    const int32_t ld_w = std::max<int32_t>(n_core, 1);
    timer_start("start");
    int32_t count = 0;
    double sum_positive = 0.0, sum_negative = 0.0;
    std::vector<double> m(static_cast<size_t>(bw));
    const int64_t blocks = (ny - 1) / bw + 1;
    for (int64_t b = 0; b < blocks; ++b) {
      const int64_t pos = b * bw;
      const int64_t width = std::min<int64_t>(bw, ny - pos);
      if (debug)
        rt::write_fmt(kStdoutUnit, "(A,I0,A,I0,A,I0,A)", " * block=", b + 1, "; width=", width,
                      "; abspos=", pos + 1, "---------------");
      double* gpy_block = Gpy.data + pos * Gpy.col_stride;
      {
        // A narrow block is too little work to wake the team for.
        rt::TeamScope scope(rt::caller_team());
        scope.for_work(2.0 * static_cast<double>(np) * static_cast<double>(np) * static_cast<double>(width));
        dense::INTERFACE_BLAS_DSYMM('L', 'L', n_core, static_cast<int32_t>(width), 1.0, Gpp.data, ld_gpp, gpy_block,
                                    ld_gpy, 0.0, w_store.data(), ld_w);
      }
      const rt::MatrixRef<double> W(w_store.data(), np, width);
      if (debug) print_real_matrix_fmt(W, " - P = inv(Gpp)*Gpy");

      // Each column: m, the value that stands for it, Gyy and the scaled P
      // parked in Gpy. Under method 0 an offending column is left as it is:
      // the run stops at the first one below.
      mendelian_block("APY inverse Mendelian sampling by blocks", Gpy.data + pos * Gpy.col_stride, Gpy.col_stride,
                      W.data, np, width, pos, Gyy.data(), method, value, m, count, sum_positive, sum_negative);
      if (debug) {
        print_vector_record(Gyy, " - Mendelian sampling variances inv(M)");
        print_real_matrix_fmt(Gpy, " - Updated Gpy = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy");
      }
    }
    if (count > 0) {
      rt::write_fmt(kStdoutUnit, "(A,I10)", kApyReplacedCount, count);
      rt::write_fmt(kStdoutUnit, "(A,ES12.4)", kApyReplacedValue, value);
      if (count < ny)
        rt::write_fmt(kStdoutUnit, "(A,ES12.4)", kApyAveragePositive,
                      sum_positive / static_cast<double>(ny - count));
      rt::write_fmt(kStdoutUnit, "(A,ES12.4)", kApyAverageNegative, sum_negative / static_cast<double>(count));
    }
    elapsed(" ... Updated Gpy, Gyy elapsed time");
    apy_line(" ... Updated Gpy <= P = inv(Gpp)*Gpy");
    apy_line(" ... Updated Gyy <= inv(M) = inv(diag(Gyy) - diag(Gyp*inv(Gpp)*Gpy))");

    timer_start("start");
    dense::INTERFACE_BLAS_DSYRK('L', 'N', n_core, dense::blas_size(routine, ny), 1.0, Gpy.data, ld_gpy, 1.0,
                                Gpp.data, ld_gpp);
    elapsed(" ... DSYRK updating Gpp, elapsed time");
    apy_line(" ... Updated Gpp +=  P*inv(M)*P'");
    if (debug) print_real_matrix_fmt(Gpp, " - Updated Gpp = Gpp + P*P'");

    timer_start("start");
    scale_by_minus_root("APY inverse Gpy scaling", Gpy.data, Gpy.col_stride, np, ny, Gyy.data());
    elapsed(" ... Updated Gpy elapsed time");
    apy_line(" ... Updated Gpy <= -P*inv(M)");
    if (debug) print_real_matrix_fmt(Gpy, " - Updated Gpy");
  }

  apy_line(" Components of blended matrix G_APY have been overwritten with the sparse components of its inverse");
  Work().swap(w_store);
  if (debug && np + ny < kApyKernelDumpLimit) print_whole(nCore, nYoung, Gpp, Gpy, Gyy);
}

namespace {

[[noreturn]] void stop_kernel_file(std::string_view file, int status) {
  rt::stop_with_lines({rt::fmt("(A,A,A,I0)", "ERROR: apy_inverse_kernel_v1_files: the ", file,
                               " block file cannot be read or written; status ", status)});
}

// The transfers move on the caller's team: a block file in the page cache is
// copied at the team's memory rate rather than one core's.
void kernel_file_read(std::string_view file, int unit, double* p, int64_t n, int64_t pos = 0) {
  if (n == 0) return;
  const int s = rt::stream_read(unit, p, static_cast<size_t>(n) * sizeof(double), pos, rt::caller_team());
  if (s != 0) stop_kernel_file(file, s);
}

void kernel_file_write(std::string_view file, int unit, const double* p, int64_t n, int64_t pos = 0) {
  if (n == 0) return;
  const int s = rt::stream_write(unit, p, static_cast<size_t>(n) * sizeof(double), pos, rt::caller_team());
  if (s != 0) stop_kernel_file(file, s);
}

void kernel_file_rewind(std::string_view file, int unit) {
  const int s = rt::rewind_unit(unit);
  if (s != 0) stop_kernel_file(file, s);
}

int64_t kernel_file_position(int unit) {
  const int64_t pos = rt::unit_position(unit);
  if (pos < 1) stop_kernel_file("Gpy", -1);
  return pos;
}

// Asks the system to bring block b of the Gpy file (columns from b bw) into
// the page cache while the team works on the block before it: a file larger
// than the cache then comes off the disk behind the arithmetic, and no thread
// of the team waits for it. Blocks past the end ask for nothing.
void prefetch_gpy_block(int unit, int64_t np, int64_t ny, int64_t bw, int64_t b) {
  const int64_t pos = b * bw;
  if (pos >= ny) return;
  rt::stream_prefetch(unit, static_cast<size_t>(np * std::min(bw, ny - pos)) * sizeof(double),
                      np * pos * int64_t{sizeof(double)} + 1);
}

// At most one progress line a minute: the columns done and the seconds since
// the pass began.
struct PassProgress {
  bool chatty;
  double t0 = rt::wall_time();
  double last = t0;
  void after(int64_t done) {
    if (!chatty) return;
    const double now = rt::wall_time();
    if (now - last > 60.0) {
      rt::write_fmt(kStdoutUnit, "(A,I0,A,F8.1,A)", " Done ", done, " columns in ", now - t0, " sec.");
      last = now;
    }
  }
};

}  // namespace

void apy_inverse_kernel_v1_files(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit,
                                 int32_t gyy_unit, int32_t block_size, std::optional<int32_t> verbosity,
                                 std::optional<int32_t> negative_diag_method,
                                 std::optional<double> negative_diag_value) {
  constexpr std::string_view routine = "apy_inverse_kernel_v1_files";
  const int32_t method = negative_diag_method.value_or(0);
  const double value = negative_diag_value.value_or(1.0);
  if (block_size < 1) rt::stop_with_lines({rt::fmt("(A,I0)", kApyBadBlockSize, block_size)});
  if (method != 0 && method != 1) rt::stop_with_lines({rt::fmt("(A,I0)", kApyBadNegativeMethod, method)});
  if (method == 1 && !(value >= 0.0)) rt::stop_with_lines({rt::fmt("(A,ES12.4)", kApyBadNegativeValue, value)});
  check_apy_g_block_files(routine, nCore, nYoung, gpp_unit, gpy_unit, gyy_unit, block_size, true);
  const bool verbose = verbosity.value_or(1) >= 1, chatty = verbosity.value_or(1) >= 2;
  const int64_t np = nCore, ny = nYoung;
  const int32_t bw = std::max(std::min(block_size, nYoung), 1);
  const int32_t n_core = dense::blas_size(routine, np);
  const int32_t ld = std::max<int32_t>(n_core, 1);

  Work w_store = work_matrix(routine, "the work block", np, bw);
  if (verbose) rt::write_fmt(kStdoutUnit, "(A,I0)", " Kernel of APY-inverse [v1] with files; block size = ", bw);
  rt::Matrix<double> gpp(np, np);
  Work b_store = work_matrix(routine, "the block buffer", np, bw);
  std::vector<double> gyy(static_cast<size_t>(ny));
  timer_start("start");
  if (verbose) rt::write_list(kStdoutUnit, " ... reading Gpp and Gyy");
  kernel_file_rewind("Gpp", gpp_unit);
  kernel_file_read("Gpp", gpp_unit, gpp.data(), np * np);
  kernel_file_rewind("Gyy", gyy_unit);
  kernel_file_read("Gyy", gyy_unit, gyy.data(), ny);
  double seconds = 0.0;
  timer_stop("stop", &seconds);
  if (verbose) rt::write_fmt(kStdoutUnit, "(A,F8.1)", "     elapsed time = ", seconds);

  timer_start("start");
  int32_t rank = 0;
  double logdet = 0.0;
  dense::GETINVERSE(gpp.ref(), kInverseTolerance, rank, &logdet);
  timer_stop("stop", &seconds);
  if (verbose) rt::write_fmt(kStdoutUnit, "(A,F8.1)", " ... Inversion of Gpp elapsed time", seconds);

  if (ny > 0) {
    const int64_t blocks = (ny - 1) / bw + 1;
    // First pass: P = inv(Gpp) Gpy by blocks, the Mendelian terms, and P
    // scaled by sqrt(1/m) written over the block it came from.
    kernel_file_rewind("Gpy", gpy_unit);
    PassProgress first{chatty};
    timer_start("start");
    int32_t count = 0;
    double sum_positive = 0.0, sum_negative = 0.0;
    std::vector<double> m(static_cast<size_t>(bw));
    for (int64_t b = 0; b < blocks; ++b) {
      const int64_t pos = b * bw, width = std::min<int64_t>(bw, ny - pos);
      const int64_t at = kernel_file_position(gpy_unit);
      kernel_file_read("Gpy", gpy_unit, b_store.data(), np * width);
      // The second pass starts again from the first block.
      prefetch_gpy_block(gpy_unit, np, ny, bw, b + 1 < blocks ? b + 1 : 0);
      {
        rt::TeamScope scope(rt::caller_team());
        scope.for_work(2.0 * static_cast<double>(np) * static_cast<double>(np) * static_cast<double>(width));
        dense::INTERFACE_BLAS_DSYMM('L', 'L', n_core, static_cast<int32_t>(width), 1.0, gpp.data(), ld,
                                    b_store.data(), ld, 0.0, w_store.data(), ld);
      }
      mendelian_block("APY inverse Mendelian sampling through files", b_store.data(), np, w_store.data(), np, width,
                      pos, gyy.data(), method, value, m, count, sum_positive, sum_negative);
      kernel_file_write("Gpy", gpy_unit, b_store.data(), np * width, at);
      first.after(pos + width);
    }
    if (count > 0) {
      rt::write_fmt(kStdoutUnit, "(A,I10)", kApyReplacedCount, count);
      rt::write_fmt(kStdoutUnit, "(A,ES12.4)", kApyReplacedValue, value);
      if (count < ny)
        rt::write_fmt(kStdoutUnit, "(A,ES12.4)", kApyAveragePositive,
                      sum_positive / static_cast<double>(ny - count));
      rt::write_fmt(kStdoutUnit, "(A,ES12.4)", kApyAverageNegative, sum_negative / static_cast<double>(count));
    }
    timer_stop("stop", &seconds);
    if (verbose) rt::write_fmt(kStdoutUnit, "(A,F8.1)", " ... Built Gpp, Gpy, Gyy elapsed time", seconds);

    // Second pass: the lower triangle of Gpp += the scaled P's blocks' P P'.
    kernel_file_rewind("Gpy", gpy_unit);
    PassProgress second{chatty};
    timer_start("start");
    for (int64_t b = 0; b < blocks; ++b) {
      const int64_t pos = b * bw, width = std::min<int64_t>(bw, ny - pos);
      kernel_file_read("Gpy", gpy_unit, b_store.data(), np * width);
      prefetch_gpy_block(gpy_unit, np, ny, bw, b + 1 < blocks ? b + 1 : 0);
      dense::INTERFACE_BLAS_DSYRK('L', 'N', n_core, static_cast<int32_t>(width), 1.0, b_store.data(), ld, 1.0,
                                  gpp.data(), ld);
      second.after(pos + width);
    }
    timer_stop("stop", &seconds);
    if (verbose) rt::write_fmt(kStdoutUnit, "(A,F8.1)", " ... DSYRK elapsed time", seconds);

    // Third pass: Gpy = -P inv(M), each column scaled by its own factor. The
    // columns travel a block at a time (the values are those of a pass column
    // by column: one product per value), which spares a read and a write per
    // column.
    kernel_file_rewind("Gpy", gpy_unit);
    timer_start("start");
    for (int64_t b = 0; b < blocks; ++b) {
      const int64_t pos = b * bw, width = std::min<int64_t>(bw, ny - pos);
      const int64_t at = kernel_file_position(gpy_unit);
      kernel_file_read("Gpy", gpy_unit, b_store.data(), np * width, at);
      prefetch_gpy_block(gpy_unit, np, ny, bw, b + 1);
      scale_by_minus_root("APY inverse Gpy scaling through files", b_store.data(), np, np, width, gyy.data() + pos);
      kernel_file_write("Gpy", gpy_unit, b_store.data(), np * width, at);
    }
    timer_stop("stop", &seconds);
    if (verbose) rt::write_fmt(kStdoutUnit, "(A,F8.1)", " ... Updated Gpy elapsed time", seconds);
  }

  kernel_file_rewind("Gpp", gpp_unit);
  kernel_file_write("Gpp", gpp_unit, gpp.data(), np * np);
  kernel_file_rewind("Gyy", gyy_unit);
  kernel_file_write("Gyy", gyy_unit, gyy.data(), ny);
}

void stop_apy_cholesky() {
  rt::stop_with_lines({kApyCholeskyLines[0], kApyCholeskyLines[1], kApyCholeskyLines[2], kApyCholeskyLines[3]});
}

void apy_cholesky_kernel(int32_t /*nCore*/, int32_t /*nYoung*/, rt::MatrixRef<double> /*Gpp*/,
                         rt::MatrixRef<double> /*Gpy*/, std::span<double> /*Gyy*/,
                         std::optional<int32_t> /*print_level*/) {
  stop_apy_cholesky();
}

}  // namespace orvex::genomic
