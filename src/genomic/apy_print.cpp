// The APY printers write through the run-time formats, one record per row;
// the report's sums run once over the stored blocks.
#include "genomic/apy_print.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/symm_storage.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;

// A dumped row has fewer than 100 values, because blocks are dumped only below kApyDumpLimit
// animals, so the repeat count of 100 keeps each row in one record.
constexpr std::string_view kBlockFormat = "(100F10.5)";

// The caller's format as the printers' 32-character text (blanks after the
// closing parenthesis do not change it, so they are dropped), parsed.
runtime::Format print_format(std::string_view routine, std::optional<std::string_view> format) {
  // A format longer than 32 characters is cut before it is parsed. If the cut takes the closing
  // parenthesis, the parse below fails and the run stops rather than printing in another layout.
  const std::string text(
      runtime::trim_right(runtime::fixed_length(format ? *format : kApyDefaultPrintFormat, kApyPrintFormatWidth)));
  // The parser reports a bad format by exception. It is turned here into the stop that names the
  // calling printer, so no exception leaves the printers for this reason.
  try {
    return runtime::Format(text);
  } catch (const std::invalid_argument& e) {
    dense::stop_bad_argument(routine, "bad format " + text + " (" + e.what() + ")");
  }
}

// One call is one output statement, so the caller decides the grouping by how many values it
// passes. A format that parsed can still fail here when its descriptors do not suit reals.
void write_values(std::string_view routine, const runtime::Format& format, const std::vector<double>& values) {
  if (runtime::write_formatted(kStdoutUnit, format, runtime::out_items(values)) == runtime::kIostatFormat)
    dense::stop_bad_argument(routine, "format " + format.text() + " does not suit the values");
}

void print_title(std::optional<std::string_view> title) {
  if (title) runtime::write_fmt(kStdoutUnit, "(A)", runtime::trim_right(*title));
}

}  // namespace

void print_real_matrix_fmt(runtime::MatrixRef<const double> a, std::optional<std::string_view> title,
                           std::optional<std::string_view> format) {
  // The title goes out before the format is parsed, so a run stopped by a bad format has already
  // shown which matrix it was printing.
  print_title(title);
  const runtime::Format f = print_format("print_real_matrix_fmt", format);
  // One buffer serves all rows. Elements are copied through the view because the values of a row
  // need not be adjacent in storage; a negative column count gives an empty buffer.
  std::vector<double> row(static_cast<size_t>(std::max<int64_t>(a.cols, 0)));
  for (int64_t i = 0; i < a.rows; ++i) {
    for (int64_t j = 0; j < a.cols; ++j) row[static_cast<size_t>(j)] = a(i, j);
    write_values("print_real_matrix_fmt", f, row);
  }
}

void print_real_vector_fmt(runtime::VectorRef<const double> v, std::optional<std::string_view> title,
                           std::optional<std::string_view> format, std::optional<bool> one_record) {
  print_title(title);
  const runtime::Format f = print_format("print_real_vector_fmt", format);
  if (one_record.value_or(false)) {
    std::vector<double> all(static_cast<size_t>(std::max<int64_t>(v.size, 0)));
    for (int64_t i = 0; i < v.size; ++i) all[static_cast<size_t>(i)] = v[i];
    write_values("print_real_vector_fmt", f, all);
    return;
  }
  for (int64_t i = 0; i < v.size; ++i) write_values("print_real_vector_fmt", f, {v[i]});
}

void print_packed_genotypes32(std::span<const int32_t> words, int32_t n) {
  static constexpr char kDigit[4] = {'5', '2', '0', '1'};
  // A negative n gives no digits, and an n beyond the data is cut: two words with n = 40 print 32
  // genotypes.
  const int64_t count = std::clamp<int64_t>(n, 0, static_cast<int64_t>(words.size()) * 16);
  std::string line = " ";
  for (int64_t k = 0; k < count; ++k) {
    const auto word = static_cast<uint32_t>(words[static_cast<size_t>(k / 16)]);
    // Genotype k sits in bits 2(k mod 16) and up of word k / 16. A word of 228, binary 11100100,
    // holds codes 0, 1, 2, 3 from the low end and prints as 5201.
    line.push_back(kDigit[(word >> (2 * (k % 16))) & 3u]);
  }
  runtime::write_line(kStdoutUnit, line);
}

void print_apy_statistics(const apy_structure& apy, std::optional<std::string_view> title) {
  print_title(title);
  runtime::write_fmt(kStdoutUnit, "(A)", "APY structure");
  runtime::write_fmt(kStdoutUnit, "(A,I10)", "   number of animals         =", apy.nGen);
  runtime::write_fmt(kStdoutUnit, "(A,I10)", "   number of core (proven)   =", apy.nCore);
  runtime::write_fmt(kStdoutUnit, "(A,I10)", "   number of noncore (young) =", apy.nYoung);

  if (apy.nGen < kApyDumpLimit) {
    if (apy.Gpp) print_real_matrix_fmt(apy.Gpp->ref(), "Gpp", kBlockFormat);
    if (apy.Gpy.present()) print_real_matrix_fmt(apy.Gpy.ref(), "Gpy", kBlockFormat);
    if (apy.Gyy) print_real_vector_fmt(*apy.Gyy, "Gyy", kBlockFormat);
  }

  // The non-core off-diagonal sum is found by subtraction from the other four, so one absent block
  // would make it wrong; the report then ends after the counts and dumps.
  if (!apy.Gpp || !apy.Gpy.present() || !apy.Gyy) return;
  runtime::write_fmt(kStdoutUnit, "(A)", "precise statistics of APY G");
  const runtime::Matrix<double>& gpp = *apy.Gpp;
  // The smaller extent keeps the loops inside Gpp even if it is not square.
  const int64_t order = std::min(gpp.rows(), gpp.cols());
  double sum_diag_pp = 0.0, sum_offd_pp = 0.0, sum_offd_py = 0.0, sum_diag_yy = 0.0;
  for (int64_t j = 0; j < order; ++j) {
    sum_diag_pp += gpp(j, j);
    for (int64_t i = j + 1; i < order; ++i) sum_offd_pp += gpp(i, j);
  }
  // Only the strict lower triangle was added, so doubling counts both halves: a two-animal core
  // with 0.5 off the diagonal contributes 1.0.
  sum_offd_pp *= 2.0;
  const runtime::MatrixRef<const double> gpy = apy.Gpy.ref();
  for (int64_t j = 0; j < gpy.cols; ++j)
    for (int64_t i = 0; i < gpy.rows; ++i) sum_offd_py += gpy(i, j);
  sum_offd_py *= 2.0;
  for (double g : *apy.Gyy) sum_diag_yy += g;
  // These elements are not stored, so sum_all_G must describe the same G as the blocks. With Gpp =
  // 1, Gpy = (0.5, 0.25), Gyy = (1, 1) and a total of 5, the remainder is 5 - 1 - 0 - 1.5 - 2 =
  // 0.5, an average of 0.25 over two elements.
  const double sum_offd_yy = apy.sum_all_G - sum_diag_pp - sum_offd_pp - sum_offd_py - sum_diag_yy;

  // Averages over empty or one-animal groups are left to the arithmetic (Inf or NaN).
  const double np = apy.nCore, ny = apy.nYoung;
  runtime::write_list(kStdoutUnit, apy.sum_all_G);
  runtime::write_fmt(kStdoutUnit, "(A,2ES14.6)", "   sum_diag_pp & avg_diag_pp", sum_diag_pp, sum_diag_pp / np);
  // The counts were converted to double first, so np * np does not overflow 32 bits for a core of
  // 50000 animals.
  runtime::write_fmt(kStdoutUnit, "(A,2ES14.6)", "   sum_offd_pp & avg_offd_pp", sum_offd_pp,
                     sum_offd_pp / (np * np - np));
  runtime::write_fmt(kStdoutUnit, "(A,2ES14.6)", "   sum_offd_py & avg_offd_py", sum_offd_py,
                     sum_offd_py / (2.0 * np * ny));
  runtime::write_fmt(kStdoutUnit, "(A,2ES14.6)", "   sum_diag_yy & avg_diag_yy", sum_diag_yy, sum_diag_yy / ny);
  runtime::write_fmt(kStdoutUnit, "(A,2ES14.6)", "   sum_offd_yy & avg_offd_yy", sum_offd_yy,
                     sum_offd_yy / (ny * ny - ny));
}

}  // namespace orvex::genomic
