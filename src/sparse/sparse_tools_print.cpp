// Debug prints and the dense-to-compressed conversion. Every print builds its
// run-time format once and writes through the run-time layer on unit 6.
#include "sparse/sparse_tools_print.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "sparse/sparse_tools_common.h"
#include "sparse/sparse_tools_factor.h"
#include "sparse/sparse_tools_messages.h"
#include "supernodal/supernodal_prints.h"

namespace orvex::sparse {
namespace {

using runtime::OutItem;

// The parsed print format and the title line; an invalid format stops.
const runtime::Format& begin_print(const OptText& title, const OptText& descriptor,
                                   std::string_view fallback = "(100F10.5)") {
  // The format is settled before the title goes out, so a stop on a bad format leaves no title
  // line behind. Callers keep the returned reference for the whole print.
  const runtime::Format* f = &tools_format(supernodal::hundred_print_format(descriptor, fallback));
  if (title) runtime::write_line(runtime::kStdoutUnit, runtime::trim_right(*title));
  return *f;
}

// Sends one matrix row as a single formatted write. With (100F10.5) the format starts over after
// 100 values, so a row of 250 values fills three lines of 100, 100 and 50.
void write_row(const runtime::Format& f, const std::vector<double>& row) {
  std::vector<OutItem> items;
  items.reserve(row.size());
  for (double v : row) items.push_back(runtime::out_item(v));
  if (runtime::write_formatted(runtime::kStdoutUnit, f, items) != 0)
    runtime::fatal_stop(std::string(msg::kBadPrintFormat) + f.text());
}

// Every value by its own non-advancing write, then the line ends.
void write_row_valuewise(const runtime::Format& f, const std::vector<double>& row) {
  std::string line;
  // Each value is formatted from the beginning of the format, so the pieces are joined here and no
  // line break falls after 100 values. The line goes out after the loop, even when row is empty.
  for (double v : row) {
    try {
      line += runtime::format_nonadvancing(f, {runtime::out_item(v)});
    } catch (const std::invalid_argument&) {
      runtime::fatal_stop(std::string(msg::kBadPrintFormat) + f.text());
    }
  }
  runtime::write_line(runtime::kStdoutUnit, line);
}

// Reads one element of a symmetric matrix held as upper rows by scanning row lo for column hi. The
// caller must pass lo <= hi, since the mirrored position is not tried. Columns need not be sorted;
// the first match wins and a missing entry counts as 0.0.
template <class I>
double upper_value(One<const I> ia, One<const int32_t> ja, One<const double> a, int64_t lo, int64_t hi) {
  for (int64_t k = ia(lo); k <= ia(lo + 1) - 1; ++k) {
    if (ja(k) == hi) return a(k);
  }
  return 0.0;
}

template <class I>
void ija_full(int n, One<const I> ia, One<const int32_t> ja, One<const double> a, const OptText& title,
              const OptText& descriptor) {
  const runtime::Format& f = begin_print(title, descriptor);
  // A negative n would convert to a huge vector size, so it is cut to 0; then only the title is
  // written.
  std::vector<double> row(n > 0 ? n : 0);
  for (int i = 1; i <= n; ++i) {
    // The smaller index picks the row: (3, 1) and (1, 3) both read the stored (1, 3), which fills
    // in the lower half of the print.
    for (int j = 1; j <= n; ++j) row[j - 1] = upper_value(ia, ja, a, std::min(i, j), std::max(i, j));
    write_row(f, row);
  }
}

// Counts first, then fills, so a failing status leaves the three arrays untouched. For n = 2 with
// A(1,1) = 4, A(2,1) = 1, A(2,2) = 0 the result is ia = 1 3 3, ja = 1 2, a = 4 1; with
// keep_diagonal the zero is stored too and ia becomes 1 3 4.
template <class I>
void to_ija_upper(OneM<const double> A, One<I> ia, One<int32_t> ja, One<double> a, int32_t& status,
                  const std::optional<bool>& keep_diagonal) {
  int64_t rows = std::max<int64_t>(A.rows(), 0), cols = std::max<int64_t>(A.cols(), 0);
  if (rows != cols) {
    status = -1;
    return;
  }
  int64_t n = rows;
  int64_t c = count_dense_upper_nonzeros(A.m, keep_diagonal);
  // ia needs n + 1 places because its last element marks the end of row n. Longer arrays are
  // accepted and their tails stay as they were.
  if (ia.size() <= n || ja.size() < c || a.size() < c) {
    status = -2;
    return;
  }
  bool keep = keep_diagonal.value_or(false);
  for (int64_t i = 1; i <= n + 1; ++i) ia(i) = 0;
  for (int64_t k = 1; k <= c; ++k) {
    ja(k) = 0;
    a(k) = 0.0;
  }
  ia(1) = 1;
  int64_t k = 1;
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = i; j <= n; ++j) {
      double v = A(j, i);
      // Must select exactly what count_dense_upper_nonzeros counted, since the length check above
      // relies on that number.
      if (v != 0.0 || (j == i && keep)) {
        ja(k) = static_cast<int32_t>(j);
        a(k) = v;
        ++k;
      }
    }
    // Written for an empty row as well, which then has equal start and end.
    ia(i + 1) = static_cast<I>(k);
  }
  status = 0;
}

// Prints the symmetric matrix in permuted order: place (i, j) shows element (perm(i), perm(j)).
template <class I>
void ija_dense_perm(int n, One<const I> ia, One<const int32_t> ja, One<const double> a,
                    const std::optional<One<const int32_t>>& perm, const OptText& title,
                    const OptText& descriptor) {
  const runtime::Format& f = begin_print(title, descriptor);
  if (n <= 0) return;
  std::vector<double> row(n);
  for (int i = 1; i <= n; ++i) {
    int p = perm ? (*perm)(i) : i;
    for (int j = 1; j <= n; ++j) {
      int q = perm ? (*perm)(j) : j;
      // A permutation can reverse the order of the two indices, so they are sorted again. With
      // perm = 3 1 2, place (1, 2) asks for (3, 1) and reads the stored (1, 3).
      row[j - 1] = upper_value(ia, ja, a, std::min(p, q), std::max(p, q));
    }
    write_row(f, row);
  }
}

}  // namespace

// The column count comes from A but the row count from n, so n must not exceed the rows of A.
void print_matrix_rows(int n, runtime::MatrixRef<const double> A_ref, OptText title, OptText descriptor) {
  const auto A = one_based(A_ref);
  const runtime::Format& f = begin_print(title, descriptor);
  std::vector<double> row(A.cols() > 0 ? A.cols() : 0);
  for (int i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= A.cols(); ++j) row[j - 1] = A(i, j);
    write_row(f, row);
  }
}

void print_square_matrix(int n, const double* A, OptText title, OptText descriptor) {
  print_matrix_rows(n, runtime::MatrixRef<const double>(A, n, n), title, descriptor);
}

// P is consumed in storage order, for n = 3 as (1,1) (2,1) (3,1) (2,2) (3,2) (3,3). Printing goes
// by rows, so the values are first spread into a full column-major square whose upper part stays
// 0.0.
void print_packed_lower(int n, const double* P, OptText title, OptText descriptor) {
  const runtime::Format& f = begin_print(title, descriptor);
  if (n <= 0) return;
  std::vector<double> T(static_cast<size_t>(n) * n, 0.0);
  int64_t next = 0;
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) T[(i - 1) + static_cast<int64_t>(j - 1) * n] = P[next++];
  }
  std::vector<double> row(n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) row[j - 1] = T[(i - 1) + static_cast<int64_t>(j - 1) * n];
    write_row(f, row);
  }
}

// K and b must be the values the block was packed with, since they determine where
// panel_packed_get looks for (i, j).
void print_panel_packed(int n, const double* P, int K, int b, OptText title, OptText descriptor) {
  const runtime::Format& f = begin_print(title, descriptor);
  std::vector<double> row(n > 0 ? n : 0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) row[j - 1] = panel_packed_get(P, K, b, i, j);
    write_row_valuewise(f, row);
  }
}

void print_ija_full(int n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                    runtime::VectorRef<const double> a, OptText title, OptText descriptor) {
  ija_full(n, one_based(ia), one_based(ja), one_based(a), title, descriptor);
}

void print_ija8_full(int n, runtime::VectorRef<const int64_t> ia, runtime::VectorRef<const int32_t> ja,
                     runtime::VectorRef<const double> a, OptText title, OptText descriptor) {
  ija_full(n, one_based(ia), one_based(ja), one_based(a), title, descriptor);
}

void print_vector(int n, runtime::VectorRef<const double> x_ref, OptText title, OptText descriptor,
                  std::optional<bool> column) {
  const auto x = one_based(x_ref);
  const runtime::Format& f = begin_print(title, descriptor);
  bool col = column.value_or(false);
  if (col) {
    // One write per value puts each on its own line; the row form below collects them and writes a
    // single line, which is empty when n is 0.
    for (int i = 1; i <= n; ++i) write_row(f, {x(i)});
    return;
  }
  std::vector<double> row;
  for (int i = 1; i <= n; ++i) row.push_back(x(i));
  write_row_valuewise(f, row);
}

// The row index j starts at the diagonal, so only the lower part of the dense array is examined,
// and A need not be square here.
int32_t count_dense_upper_nonzeros(runtime::MatrixRef<const double> A_ref, std::optional<bool> keep_diagonal) {
  const auto A = one_based(A_ref);
  bool keep = keep_diagonal.value_or(false);
  int32_t c = 0;
  for (int64_t i = 1; i <= A.cols(); ++i) {
    for (int64_t j = i; j <= A.rows(); ++j) {
      double v = A(j, i);
      if (v != 0.0 || (j == i && keep)) ++c;
    }
  }
  return c;
}

void dense_to_ija_upper(runtime::MatrixRef<const double> A, runtime::VectorRef<int32_t> ia,
                        runtime::VectorRef<int32_t> ja, runtime::VectorRef<double> a, int32_t& status,
                        std::optional<bool> keep_diagonal) {
  to_ija_upper(one_based(A), one_based(ia), one_based(ja), one_based(a), status, keep_diagonal);
}

void dense_to_ija8_upper(runtime::MatrixRef<const double> A, runtime::VectorRef<int64_t> ia,
                         runtime::VectorRef<int32_t> ja, runtime::VectorRef<double> a, int32_t& status,
                         std::optional<bool> keep_diagonal) {
  to_ija_upper(one_based(A), one_based(ia), one_based(ja), one_based(a), status, keep_diagonal);
}

void print_ija_dense_perm(int n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                          runtime::VectorRef<const double> a, std::optional<runtime::VectorRef<const int32_t>> perm,
                          OptText title, OptText descriptor) {
  ija_dense_perm(n, one_based(ia), one_based(ja), one_based(a), one_based_or_none(perm), title, descriptor);
}

void print_ija8_dense_perm(int n, runtime::VectorRef<const int64_t> ia, runtime::VectorRef<const int32_t> ja,
                           runtime::VectorRef<const double> a,
                           std::optional<runtime::VectorRef<const int32_t>> perm, OptText title,
                           OptText descriptor) {
  ija_dense_perm(n, one_based(ia), one_based(ja), one_based(a), one_based_or_none(perm), title, descriptor);
}

// Both indices go through perm and A is read as it stands, without sorting them, so an unsymmetric
// array prints correctly too.
void print_dense_perm(int n, runtime::MatrixRef<const double> A_ref,
                      std::optional<runtime::VectorRef<const int32_t>> perm_ref, OptText title,
                      OptText descriptor) {
  const auto A = one_based(A_ref);
  const auto perm = one_based_or_none(perm_ref);
  const runtime::Format& f = begin_print(title, descriptor);
  if (n <= 0) return;
  std::vector<double> row(n);
  for (int i = 1; i <= n; ++i) {
    int p = perm ? (*perm)(i) : i;
    for (int j = 1; j <= n; ++j) row[j - 1] = A(p, perm ? (*perm)(j) : j);
    write_row(f, row);
  }
}

// Always one value per line: v = 10 20 30 with perm = 3 1 2 prints 30, 10, 20.
void print_vector_perm(int n, runtime::VectorRef<const double> v_ref,
                       std::optional<runtime::VectorRef<const int32_t>> perm_ref, OptText title,
                       OptText descriptor) {
  const auto v = one_based(v_ref);
  const auto perm = one_based_or_none(perm_ref);
  const runtime::Format& f = begin_print(title, descriptor);
  for (int i = 1; i <= n; ++i) write_row(f, {v(perm ? (*perm)(i) : i)});
}

}  // namespace orvex::sparse
