// Printers of the storage types through the run-time formats.
#include "sparse/storage_print.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/dense_fill.h"
#include "sparse/storage_messages.h"

namespace orvex::sparse {

namespace {

// Turns each storage form into formatted output, either as a full square table or as one line per
// stored element. Packed, compressed-row and hash matrices are first expanded into a temporary
// dense matrix, and one shared routine then writes that row by row; the listing skips the
// expansion and shows the elements as stored. Format texts are parsed through a cache, and a text
// that cannot be parsed or does not fit the values ends the run. Other write failures come back as
// a non-zero status, which stops the output at once and is handed to the caller.
const runtime::Format& parsed(std::string_view text) {
  try {
    return runtime::cached_format(text);
  } catch (const std::invalid_argument&) {
    runtime::stop_with_list(msg::kBadFormat, text);
  }
}

// Separates two kinds of failure: a mismatch between format and values is fatal here, while any
// other status is returned for the caller to act on.
int write_items(int unit, std::string_view fmt_text, const std::vector<runtime::OutItem>& items) {
  const int st = runtime::write_formatted(unit, parsed(fmt_text), items);
  if (st == runtime::kIostatFormat) runtime::stop_with_list(msg::kBadFormat, fmt_text);
  return st;
}

// Each matrix row is a separate write, so a new row starts on a new line. An order below 1 writes
// nothing and counts as success.
int table(const densem& d, std::string_view fmt_text, int unit) {
  if (d.n < 1) return 0;
  // One buffer of n items serves all rows; each pass of the inner loop overwrites it completely.
  std::vector<runtime::OutItem> items(static_cast<size_t>(d.n));
  for (int32_t i = 1; i <= d.n; ++i) {
    for (int32_t j = 1; j <= d.n; ++j) items[static_cast<size_t>(j - 1)] = runtime::out_item(d.at(i, j));
    const int st = write_items(unit, fmt_text, items);
    if (st != 0) return st;
  }
  return 0;
}

// Only the first three characters count and case matters: "int" and "integer" choose the listing,
// "in", "INT" or no option the table.
bool listing(std::optional<std::string_view> option) { return option && option->substr(0, 3) == "int"; }

// Expands compressed rows into a full symmetric table. Row pointers are 1-based: with ia = 1, 3,
// 4, row 1 owns positions 1 and 2, and row 2 owns position 3. Values are added, so a position
// stored twice shows its sum.
template <class M>
void rows_to_table(densem& t, const M& A, std::string_view who) {
  init_densem(t, A.n);
  for (int64_t i = 1; i <= A.n; ++i) {
    for (auto k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k) {
      const int64_t j = A.ja[static_cast<size_t>(k - 1)];
      // Has to come before the writes below, which use j as a subscript of t. It also covers
      // elements left of the diagonal, which are skipped only afterwards.
      if (j < 1 || j > A.n) runtime::stop_with_list(who, msg::kIndexOutside, i, j, A.n);
      // The upper element already fills both mirrored places, so adding a stored lower one would
      // count the pair twice.
      if (j < i) continue;
      const double v = A.a[static_cast<size_t>(k - 1)];
      t.a(i - 1, j - 1) += v;
      if (j != i) t.a(j - 1, i - 1) += v;
    }
  }
}

// The listing shows what is stored, including elements below the diagonal and repeated positions,
// which the table form drops or sums.
template <class M>
int print_rows(const M& A, std::optional<std::string_view> option, std::optional<std::string_view> fmt, int unit,
               std::string_view who) {
  if (listing(option)) {
    for (int64_t i = 1; i <= A.n; ++i) {
      for (auto k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k) {
        const int st =
            write_items(unit, kIjaListFormat,
                        runtime::out_items(i, A.ja[static_cast<size_t>(k - 1)], A.a[static_cast<size_t>(k - 1)]));
        if (st != 0) return st;
      }
    }
    return 0;
  }
  if (A.n < 1) return 0;
  densem t;
  rows_to_table(t, A, who);
  return table(t, fmt.value_or(kDenseTableFormat), unit);
}

}  // namespace

void convert_hashm_densem(densem& target, const sparse_hashm& source) {
  init_densem(target, source.n);
  // A matrix without a table becomes an all-zero dense matrix of its order.
  if (!source.allocated()) return;
  for (int64_t k = 1; k <= source.size; ++k) {
    // A zero row number marks an empty slot.
    if (source.row(k) == 0.0) continue;
    const int32_t i = slot_index(source.row(k));
    const int32_t j = slot_index(source.col(k));
    if (i < 1 || i > source.n || j < 1 || j > source.n) {
      runtime::stop_with_list("convert_hashm_densem", msg::kIndexOutside, i, j, source.n);
    }
    target.at(i, j) += source.val(k);
    // Full storage holds (i,j) and (j,i) in separate slots, so only upper storage is mirrored; the
    // diagonal is excluded or it would be doubled.
    if (i != j && source.storage == 'u') target.at(j, i) += source.val(k);
  }
}

int print_densem(const densem& d, std::optional<std::string_view>, std::optional<std::string_view>, int unit) {
  return table(d, kDenseTableFormat, unit);
}

int print_densem_fmt(const densem& d, std::optional<std::string_view>, std::optional<std::string_view> fmt,
                     int unit) {
  return table(d, fmt.value_or(kDenseTableFormat), unit);
}

int print_dense_symm(const dense_symm& s, std::optional<std::string_view>, std::optional<std::string_view> fmt,
                     int unit) {
  if (s.n < 1) return 0;
  densem t;
  convert_dense_symm_densem(t, s);
  return table(t, fmt.value_or(kDenseTableFormat), unit);
}

int print_hashm(const sparse_hashm& h, std::optional<std::string_view> option, std::optional<std::string_view> fmt,
                int unit) {
  if (!h.allocated()) return 0;
  if (listing(option)) {
    // Lines come out in slot order, which need not follow rows or columns.
    for (int64_t k = 1; k <= h.size; ++k) {
      if (h.row(k) == 0.0) continue;
      const int st = write_items(unit, kHashListFormat,
                                 runtime::out_items(slot_index(h.row(k)), slot_index(h.col(k)), h.val(k)));
      if (st != 0) return st;
    }
    return 0;
  }
  if (h.n < 1) return 0;
  densem t;
  convert_hashm_densem(t, h);
  return table(t, fmt.value_or(kDenseTableFormat), unit);
}

int print_ija(const ija& A, std::optional<std::string_view> option, std::optional<std::string_view> fmt, int unit) {
  return print_rows(A, option, fmt, unit, "print_ija");
}

int print_ija8(const ija8& A, std::optional<std::string_view> option, std::optional<std::string_view> fmt,
               int unit) {
  return print_rows(A, option, fmt, unit, "print_ija8");
}

int print_real4_columns(dense::MatrixRef<const float> x, int unit) {
  // A negative row count is raised to zero before it is converted to an unsigned size.
  std::vector<runtime::OutItem> items(static_cast<size_t>(std::max<int64_t>(x.rows, 0)));
  for (int64_t j = 0; j < x.cols; ++j) {
    for (int64_t i = 0; i < x.rows; ++i) items[static_cast<size_t>(i)] = runtime::out_item(x(i, j));
    const int st = write_items(unit, kReal4ColumnsFormat, items);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace orvex::sparse
