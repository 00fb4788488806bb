// The eigen and SVD drivers leave the work of BLAS and LAPACK to the dense
// wrappers and keep only the reports here. A divisor of 0 (no value, no
// positive value) gives shares of 0 rather than undefined numbers in the files.
#include "genomic/grm_eigenvalues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/eigen_products.h"
#include "dense/matrix_print.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/matrix_copy.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

namespace eigen_texts {
// Reports the eigenvalues of Z'Z, the singular values of Z and the eigenvalues of a relationship
// matrix, in files and on standard output. eigen_ztz and svd_z share one path: descending values
// go to write_value_report, which writes the file and fills the percentages that threshold_counts
// and print_summary then use, so the report has to come first. eigen_matrix writes its own file
// and statistics. LAPACK overwrites its input, so eigen_matrix works on a copy, eigen_ztz on the
// product, and svd_z saves and restores Z or ends the run.
constexpr std::string_view kZtzMemory = " Calculating Z'Z; extra memory requiment=";
constexpr std::string_view kGb = " GB";
constexpr std::string_view kZtzEigen = " Calculating eigenvalues for Z'Z";
constexpr std::string_view kPositiveEigen = "    Number of positive eigenvalues: ";
constexpr std::string_view kOutOf = " out of ";
constexpr std::string_view kSavingEigen = " Saving eigenvalues to \"snp_eigen\"";
constexpr std::string_view kComputingSvd = " Computing singular values of Z";
constexpr std::string_view kToMemory = "    Evacuating Z to temporary memory; extra memory requiment =";
constexpr std::string_view kToFile = "    Evacuating Z to a temporary file; extra disk requiment =";
constexpr std::string_view kPositiveSvd = "    Number of positive singular values: ";
constexpr std::string_view kSavingSvd = " Saving singular values to \"snp_svd\"";
constexpr std::string_view kFromMemory = " Recovering the original Z from memory.";
constexpr std::string_view kFromFile = " Recovering the original Z from a file; the file will be removed.";
constexpr std::string_view kStopDestroyed = "Program stops; The Z matrix was destroyed with the svd computations.";
constexpr std::string_view kStopIntended = "This is the intended stop.";
constexpr std::string_view kSummaryHead =
    "    Number of the largest eigenvalues [EVs] of Z'Z explaining xx% of variation:";
constexpr std::string_view kSummaryNote = "    NOTE: The eigenvalues are calculated as the squared singlar values.";
constexpr std::string_view kSummaryColumns = "             ";
constexpr std::string_view kAllEvs = "All EVs incl.zero";
constexpr std::string_view kPositiveEvs = "Positive EVs excl.zero";
constexpr std::array<std::string_view, 4> kEigRows = {"    EIG 90%  ", "    EIG 95%  ", "    EIG 98%  ",
                                                      "    EIG 99%  "};
constexpr std::string_view kFileHeadTail = " excluding_zero_eigenvalues";
constexpr std::string_view kCalculatingFor = " Calculating eigenvalues for ";
constexpr std::string_view kNoteMatrix = " NOTE: the matrix ";
constexpr std::string_view kDuplicated = " is duplicated; this would consume a lot of memory.";
constexpr std::string_view kStoredIn = " Eigenvalues stored in ";
constexpr std::string_view kTotal = "   Total number of eigenvalues       =";
constexpr std::string_view kNegative = "   Number of negative eigenvalues    =";
constexpr std::string_view kNonnegative = "   Nonnegative number of eigenvalues =";
constexpr std::string_view kMaximum = "   the maximum eigenvalue            =";
constexpr std::string_view kMinimum = "   the minimum eigenvalue            =";
constexpr std::string_view kStatistics = "   Statistics based on the nonnegative eigenvalues:";
constexpr std::string_view kTheFirst = "   The first";
constexpr std::array<std::string_view, 3> kAccounted = {" eigenvalues accounted for 90% of variation in ",
                                                        " eigenvalues accounted for 95% of variation in ",
                                                        " eigenvalues accounted for 99% of variation in "};
constexpr std::string_view kUnwritable = "ERROR: cannot write the file ";
constexpr std::string_view kNotContiguous = "ERROR: svd_z needs Z with contiguous columns";
constexpr std::string_view kNoMemory = ": not enough memory for ";
constexpr std::string_view kBytesNeeded = " bytes needed, ";
constexpr std::string_view kBytesAvailable = " bytes available";
}  // namespace eigen_texts

namespace {

namespace et = eigen_texts;
using runtime::kStdoutUnit;

void print_eigen_line(std::string_view text) { runtime::write_line(kStdoutUnit, text); }

// Divides by 1024³, so a GB in the messages is a binary one.
double gigabytes(double bytes) { return bytes / 1073741824.0; }

double share(double part, double whole) { return whole != 0.0 ? 100.0 * part / whole : 0.0; }

// A failed open skips the commit, and both kinds of failure end in the same stop. Code after this
// call can therefore rely on the file being in place.
void commit_or_stop(runtime::WholeFile& out, int open_status, std::string_view name) {
  const int status = open_status == 0 ? out.commit() : open_status;
  if (status != 0) runtime::stop_with_lines({std::string(et::kUnwritable) + std::string(name), out.reason()});
}

// Writes "snp_eigen" or "snp_svd" from the values in descending order: field 2
// is the root or the singular value, field 3 the eigenvalue.
void write_value_report(std::string_view name, std::span<const double> root, std::span<const double> e,
                        std::span<double> percent) {
  // Rounding can turn a zero eigenvalue of Z'Z into a slightly negative one. Such values enter
  // total but not total_positive, which is why the two sets of percentages can differ.
  double total = 0.0, total_positive = 0.0;
  for (double v : e) {
    total += v;
    if (v > 0.0) total_positive += v;
  }
  runtime::WholeFile out;
  const int status = out.open(name, {}, kEigenReportUnit);
  if (status == 0) {
    out.note(runtime::write_fmt(out.unit(), "(A7,A14,A14,A10,A12,A)", "Number", "singular_val", "eigZ'Z", "eigZ'Z%",
                                "cum_eigZ'Z%", et::kFileHeadTail));
    double cum = 0.0, cum_positive = 0.0, positive_share = 0.0;
    for (size_t k = 0; k < e.size(); ++k) {
      // Also the output of this function for the caller's summary: values 6, 3 and 1 give 60, 30
      // and 10, with cum running 60, 90, 100. `percent` must be as long as `e`.
      percent[k] = share(e[k], total);
      cum += percent[k];
      if (e[k] > 0.0) {
        positive_share = share(e[k], total_positive);
        cum_positive += positive_share;
      }
      out.note(runtime::write_fmt(out.unit(), "(I7,ES14.5,ES14.5,ES10.2,F12.5,ES10.2,F12.5)",
                                  static_cast<int32_t>(k + 1), root[k], e[k], percent[k], cum, positive_share,
                                  cum_positive));
    }
  }
  // If the open failed, `percent` was not filled; the stop in here keeps the callers from using
  // it.
  commit_or_stop(out, status, name);
}

// The note is for the SVD route, where the eigenvalues were not computed directly.
void print_summary(const ThresholdCounts& c, bool note) {
  print_eigen_line(et::kSummaryHead);
  if (note) print_eigen_line(et::kSummaryNote);
  print_eigen_line("");
  runtime::write_fmt(kStdoutUnit, "(A,A22,1X,A22)", et::kSummaryColumns, et::kAllEvs, et::kPositiveEvs);
  for (size_t t = 0; t < 4; ++t)
    runtime::write_fmt(kStdoutUnit, "(A,I22,1X,I22)", et::kEigRows[t], c.all[t], c.positive[t]);
}

// Under overcommit a work array beyond the machine's memory would be granted
// and the run killed when it is touched: the noted size is checked first.
void require_eigen_memory(std::string_view routine, std::string_view what, double bytes) {
  const int64_t available = runtime::memory_available_bytes();
  // A negative figure for the available memory skips the check and lets the run go on.
  if (available >= 0 && bytes > static_cast<double>(available))
    runtime::stop_with_lines({runtime::fmt("(A,A,A,A,ES12.4,A,I0,A)", "ERROR: ", routine, et::kNoMemory, what,
                                           bytes, et::kBytesNeeded, available, et::kBytesAvailable)});
}

int32_t count_positive(std::span<const double> v) {
  return static_cast<int32_t>(std::count_if(v.begin(), v.end(), [](double x) { return x > 0.0; }));
}

}  // namespace

// Finds how many leading values are needed to reach each threshold. Percentages 60, 32, 5 and 3
// accumulate to 60, 92, 97 and 100, so the counts are 2 for 90%, 3 for 95% and 4 for both 98% and
// 99%. The values must be in descending order for this to mean the largest ones, and `percent`
// must be as long as `values`.
ThresholdCounts threshold_counts(std::span<const double> values, std::span<const double> percent) {
  static constexpr std::array<double, 4> kThresholds = {90.0, 95.0, 98.0, 99.0};
  ThresholdCounts c;
  double p = 0.0;
  for (size_t k = 0; k < values.size(); ++k) {
    p += percent[k];
    for (size_t t = 0; t < 4; ++t) {
      if (p < kThresholds[t]) continue;
      // A count of 0 means not reached yet, so only the first crossing is stored. When all
      // percentages are 0, the counts stay 0.
      if (c.all[t] == 0) c.all[t] = static_cast<int32_t>(k + 1);
      // Uses the same running sum as the other column, but waits for a position whose own value is
      // positive.
      if (c.positive[t] == 0 && values[k] > 0.0) c.positive[t] = static_cast<int32_t>(k + 1);
    }
  }
  return c;
}

void eigen_ztz(runtime::MatrixRef<const double> z, bool transposed) {
  // m is the order of the product and k the length summed over. With `transposed` the rows of z
  // take the place of the columns, so m is the row count.
  const int64_t m = transposed ? z.rows : z.cols;
  const int64_t k = transposed ? z.cols : z.rows;
  print_eigen_line("");
  // Computed in double because the size grows with the square of m: 50,000 gives 2·10¹⁰ bytes,
  // printed as 18.6 GB.
  const double work_bytes = 8.0 * static_cast<double>(m) * static_cast<double>(m);
  runtime::write_fmt(kStdoutUnit, "(A,F6.1,A)", et::kZtzMemory, gigabytes(work_bytes), et::kGb);
  // Has to come before the allocation below, as that is the array being checked for.
  require_eigen_memory("eigen_ztz", "Z'Z", work_bytes);
  // DSYRK with beta 0 sets the lower triangle and DSYEV reads only that, so
  // the work array starts unset: its pages are first touched by the BLAS team.
  runtime::UnsetVector<double> work(static_cast<size_t>(m * m));
  std::vector<double> w(static_cast<size_t>(m));
  // A non-contiguous view is gathered first: DSYRK needs a leading dimension.
  std::vector<double> packed;
  const double* a = z.data;
  int32_t lda = static_cast<int32_t>(std::max<int64_t>(1, z.rows));
  if (!z.column_major()) {
    packed.resize(static_cast<size_t>(z.rows * z.cols));
    for (int64_t j = 0; j < z.cols; ++j)
      for (int64_t i = 0; i < z.rows; ++i) packed[static_cast<size_t>(i + j * z.rows)] = z(i, j);
    a = packed.data();
  } else if (z.cols > 0) {
    // A column-major view may still be a block of a larger matrix, so the leading dimension is its
    // column stride, not its row count.
    lda = static_cast<int32_t>(std::max<int64_t>(1, z.col_stride));
  }
  // 'N' forms A·A' and 'T' forms A'·A, so both orientations give the same m x m product without
  // transposing Z.
  dense::INTERFACE_BLAS_DSYRK('L', transposed ? 'N' : 'T', static_cast<int32_t>(m), static_cast<int32_t>(k), 1.0, a,
                              lda, 0.0, work.data(), static_cast<int32_t>(std::max<int64_t>(1, m)));
  print_eigen_line(et::kZtzEigen);
  int32_t info = 0;
  dense::INTERFACE_LAPACK_DSYEV('N', 'L', static_cast<int32_t>(m), work.data(),
                                static_cast<int32_t>(std::max<int64_t>(1, m)), w.data(), info);
  // When LAPACK reports a failure the values in w are not usable, so neither the file nor the
  // table is written.
  if (info != 0) return;
  // Frees the m x m array before the reports, which need only vectors of length m.
  work = {};
  // DSYEV returns ascending values, while the report and the threshold counts expect the largest
  // first.
  std::reverse(w.begin(), w.end());
  runtime::write_fmt(kStdoutUnit, "(A,I0,A,I0)", et::kPositiveEigen, count_positive(w), et::kOutOf,
                     static_cast<int32_t>(m));
  print_eigen_line(et::kSavingEigen);
  std::vector<double> root(w.size()), percent(w.size());
  // A slightly negative eigenvalue gets root 0, as its square root would be undefined.
  for (size_t i = 0; i < w.size(); ++i) root[i] = w[i] >= 0.0 ? std::sqrt(w[i]) : 0.0;
  write_value_report(kSnpEigenFile, root, w, percent);
  print_summary(threshold_counts(w, percent), false);
}

// The option snp_svd_mode decides what becomes of Z: 1 keeps a copy in memory, 2 keeps it in a
// scratch file, and with other values the run ends after the reports because Z cannot be brought
// back. Callers can go on using Z only after modes 1 and 2.
void svd_z(runtime::MatrixRef<double> z) {
  // The factorization overwrites Z before it is put back.
  note_genotypes_written(z.data);
  const int64_t r = z.rows, c = z.cols;
  const int64_t g = std::min(r, c);
  print_eigen_line("");
  print_eigen_line(et::kComputingSvd);
  // DGESVD is given r as the leading dimension, and the scratch file takes Z as one block of r·c
  // values; both need columns that follow each other without gaps.
  if (r > 0 && c > 0 && !(z.row_stride == 1 && z.col_stride == r)) runtime::stop_with_lines({et::kNotContiguous});
  // Sized by the longer side, but only the first g entries hold singular values; the rest stay 0
  // and are kept out of the reports by the span `sv`.
  std::vector<double> s(static_cast<size_t>(std::max(r, c)), 0.0);
  const int32_t mode = genomic_options_state().snp_svd_mode;
  const size_t count = static_cast<size_t>(r * c);
  const double size_gb = gigabytes(8.0 * static_cast<double>(r) * static_cast<double>(c));
  runtime::Matrix<double> saved;
  const int unit = kSvdScratchUnit;
  const int team = runtime::caller_team();
  if (mode == 1) {
    runtime::write_fmt(kStdoutUnit, "(A,F6.1,A)", et::kToMemory, size_gb, et::kGb);
    require_eigen_memory("svd_z", "the copy of Z", 8.0 * static_cast<double>(count));
    // The copy must be complete before DGESVD runs, since the factorization destroys Z.
    saved = runtime::copy_on_team(z, team, "svd_z save");
  } else if (mode == 2) {
    runtime::write_fmt(kStdoutUnit, "(A,F6.1,A)", et::kToFile, size_gb, et::kGb);
    runtime::OpenOptions o;
    o.file = std::string(kSvdScratchFile);
    o.status = runtime::OpenStatus::replace;
    o.form = runtime::OpenForm::unformatted;
    int status = runtime::open_unit(unit, o);
    if (status == 0) status = runtime::write_record(unit, {{z.data, count * sizeof(double)}});
    // Stopping here, with Z still intact, avoids starting a factorization that could not be
    // undone.
    if (status != 0) {
      runtime::close_unit(unit, true);
      runtime::stop_with_lines({std::string(et::kUnwritable) + std::string(kSvdScratchFile)});
    }
  }
  int32_t info = 0;
  const int32_t ld = static_cast<int32_t>(std::max<int64_t>(1, r));
  // No singular vectors are asked for, so LAPACK needs only a placeholder for them, with the
  // smallest leading dimension it accepts, 1.
  double none = 0.0;
  dense::INTERFACE_LAPACK_DGESVD('N', 'N', static_cast<int32_t>(r), static_cast<int32_t>(c), z.data, ld, s.data(),
                                 &none, 1, &none, 1, info);
  // Z is already overwritten at this point, so the run ends instead of returning; the flush first
  // brings out what was printed so far.
  if (info != 0) {
    runtime::flush_all_units();
    runtime::fatal_stop();
  }
  // DGESVD gives the values in descending order, so no reversal is needed as in eigen_ztz.
  const std::span<const double> sv(s.data(), static_cast<size_t>(g));
  if (g <= 10) {
    std::vector<runtime::OutItem> items;
    for (double v : sv) items.push_back(runtime::out_item(v));
    runtime::write_formatted_text(kStdoutUnit, "(10ES12.3)", items);
  }
  runtime::write_fmt(kStdoutUnit, "(A,I0,A,I0)", et::kPositiveSvd, count_positive(sv), et::kOutOf,
                     static_cast<int32_t>(g));
  print_eigen_line(et::kSavingSvd);
  std::vector<double> squares(sv.size()), percent(sv.size());
  // The squared singular values are the eigenvalues of Z'Z: singular values 3 and 1 give 9 and 1,
  // or 90% and 10%.
  for (size_t i = 0; i < sv.size(); ++i) squares[i] = sv[i] * sv[i];
  write_value_report(kSnpSvdFile, sv, squares, percent);
  // The summary counts by the positive singular values, whose squares may
  // underflow to 0 while the value itself is positive.
  print_summary(threshold_counts(sv, percent), true);
  // `sv` points into this vector and must not be used below this line.
  s = {};
  print_eigen_line("");
  if (mode == 1) {
    print_eigen_line(et::kFromMemory);
    runtime::copy_columns(saved.ref(), z, team, "svd_z restore");
  } else if (mode == 2) {
    print_eigen_line(et::kFromFile);
    // The unit stands behind the record just written, so it has to be rewound before Z can be read
    // back.
    int status = runtime::rewind_unit(unit);
    if (status == 0) status = runtime::read_record_parts(unit, {{z.data, count * sizeof(double)}});
    // Closed before the status is tested, so the scratch unit is released on both outcomes.
    runtime::close_unit(unit, true);
    if (status != 0) runtime::stop_with_list(et::kUnwritable, kSvdScratchFile, status);
  } else {
    // Without a saved copy, returning would hand the caller a destroyed Z.
    print_eigen_line(et::kStopDestroyed);
    print_eigen_line(et::kStopIntended);
    runtime::normal_stop();
  }
}

// Decomposes a copy of the leading n x n block, so the caller's matrix is unchanged. Negative
// eigenvalues are listed and counted but stay out of the total and the shares, so the shares
// describe only the nonnegative part.
void eigen_matrix(const sparse::densem& matrix, const matrix_info& info) {
  const std::string name(runtime::trim(info.name));
  const int32_t n = matrix.n;
  print_eigen_line("");
  print_eigen_line(std::string(et::kCalculatingFor) + std::string(runtime::trim(info.title)));
  print_eigen_line(std::string(et::kNoteMatrix) + name + std::string(et::kDuplicated));
  runtime::Matrix<double> copy =
      runtime::copy_on_team(matrix.a.ref().block(0, 0, n, n), runtime::caller_team(), "eigen_matrix copy");
  std::vector<double> w(static_cast<size_t>(n));
  if (genomic_options_state().msg > 0 && n < 15) dense::print_matrix_r8(copy.ref(), "G:");
  int32_t status = 0;
  // Only the upper triangle of the copy is read, so the matrix is taken to be symmetric.
  dense::INTERFACE_LAPACK_DSYEV('N', 'U', n, copy.data(), std::max(1, n), w.data(), status);
  if (status != 0) return;
  // The copy has been overwritten and only w is needed from here on, so its memory is given back
  // before the reports.
  copy = runtime::Matrix<double>();
  double total = 0.0;
  for (double e : w)
    if (e >= 0.0) total += e;
  print_eigen_line(std::string(et::kStoredIn) + "\"" + name + std::string(kEigenvaluesSuffix) + "\"");
  const std::string file = name + std::string(kEigenvaluesSuffix);
  runtime::WholeFile out;
  const int open_status = out.open(file, {}, kEigenReportUnit);
  int32_t nonnegative = 0;
  if (open_status == 0) {
    double running = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      // w is ascending, so reading it from the end lists the largest eigenvalue first.
      const double e = w[static_cast<size_t>(n - 1 - k)];
      if (e >= 0.0) {
        running += e;
        ++nonnegative;
      }
      // The last column is the share reached so far. Eigenvalues 6, 3, 1 and -1 have total 10 and
      // give 0.6, 0.9, 1.0 and again 1.0, as the negative one adds nothing.
      out.note(runtime::write_fmt(out.unit(), "(I8,ES12.4,F10.4)", k + 1, e, total != 0.0 ? running / total : 0.0));
    }
  }
  // A failed open ends the run here, so the counts below are not printed with `nonnegative` still
  // at 0.
  commit_or_stop(out, open_status, file);
  runtime::write_fmt(kStdoutUnit, "(A,I10)", et::kTotal, n);
  runtime::write_fmt(kStdoutUnit, "(A,I10)", et::kNegative, n - nonnegative);
  runtime::write_fmt(kStdoutUnit, "(A,I10)", et::kNonnegative, nonnegative);
  // The ends of the ascending w are the extremes; an order of 0 has no elements and prints 0.
  runtime::write_fmt(kStdoutUnit, "(A,ES12.4)", et::kMaximum, n > 0 ? w.back() : 0.0);
  runtime::write_fmt(kStdoutUnit, "(A,ES12.4)", et::kMinimum, n > 0 ? w.front() : 0.0);
  print_eigen_line("");
  print_eigen_line(et::kStatistics);
  static constexpr std::array<double, 3> kFractions = {0.9, 0.95, 0.99};
  std::array<bool, 3> printed{};
  double f = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const double e = w[static_cast<size_t>(n - 1 - k)];
    if (e >= 0.0 && total != 0.0) f += e / total;
    // One eigenvalue can pass several marks at once, so all are tested, and `printed` limits each
    // to one line. Shares 0.70, 0.22, 0.05 and 0.03 reach 90% at 2, 95% at 3 and 99% at 4. With a
    // total of 0, f stays 0 and no line appears.
    for (size_t t = 0; t < 3; ++t) {
      if (printed[t] || f < kFractions[t]) continue;
      printed[t] = true;
      runtime::write_fmt(kStdoutUnit, "(A,I10,A,A)", et::kTheFirst, k + 1, et::kAccounted[t], name);
    }
  }
  print_eigen_line("");
}

}  // namespace orvex::genomic
