// Harwell-Boeing and text-form matrix files. Blocks are read line by line
// through the block's own format with the run-time layer; a format of the
// usual one-descriptor form "(rXw.d)" also lets the reader see that a line
// holds every value it must supply, so a block cut short is an error rather
// than zeros. Blocks are written in chunks of whole lines.
#include "sparse/hb_files.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/sparse_tools_common.h"

namespace orvex::sparse {
namespace {

using runtime::InRef;

// Repeat count and field width of a format "(r X w.d)" with an optional
// scale factor in front; false for anything more elaborate.
bool simple_format(std::string_view text, int& r, int& w) {
  // Blanks are dropped and letters raised first, so "( 16 i5 )" parses like "(16I5)" and gives r =
  // 16, w = 5; "(1P,4E20.12)" gives 4 and 20.
  std::string t;
  for (char c : text) {
    if (c != ' ') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  size_t i = 0;
  // A number of more than nine digits is no count or width of a real file:
  // the format is then left to the general reader.
  bool too_long = false;
  auto digits = [&](int& v) {
    size_t s = i;
    v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      // Nine digits fit an int; at the tenth the value stops growing, which rules out overflow
      // while the scan still moves past the number.
      if (i - s == 9) too_long = true;
      if (!too_long) v = v * 10 + (t[i] - '0');
      ++i;
    }
    return i > s;
  };
  if (i >= t.size() || t[i++] != '(') return false;
  int v = 0;
  size_t mark = i;
  if ((t[i] == '-' || t[i] == '+') && i + 1 < t.size()) ++i;
  if (digits(v) && i < t.size() && t[i] == 'P') {
    ++i;
    if (i < t.size() && t[i] == ',') ++i;
  } else {
    // The number was no scale factor: for "(16I5)" the 16 is read again as the repeat count.
    i = mark;
  }
  // A missing count means 1, while an explicit 0 is refused below.
  if (!digits(r)) r = 1;
  if (i >= t.size()) return false;
  std::string_view rest(t);
  rest = rest.substr(i);
  // The two-letter forms come first; taken as a plain E, the S or N would stand where the width is
  // expected.
  if (rest.starts_with("ES") || rest.starts_with("EN")) {
    i += 2;
  } else if (std::string_view("IEDFG").find(t[i]) != std::string_view::npos) {
    ++i;
  } else {
    return false;
  }
  if (!digits(w) || w < 1 || r < 1) return false;
  int d;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits(d)) return false;
  }
  if (i < t.size() && t[i] == 'E') {
    ++i;
    if (!digits(d)) return false;
  }
  // Anything left over, such as a second descriptor, makes the result false and sends the block to
  // the general reader.
  return !too_long && i + 1 == t.size() && t[i] == ')';
}

// Feeds read_formatted_records one line of the unit at a time, for the formats that simple_format
// turns down.
class UnitLines : public runtime::RecordSource {
 public:
  explicit UnitLines(int unit) : unit_(unit) {}
  int next(std::string& line) override { return runtime::read_line(unit_, line); }

 private:
  int unit_;
};

template <class T>
InRef ref_of(T& v) {
  return runtime::in_ref(v);
}

// Reads `count` values of type T with the format text; put(k, v) stores value
// k (from 1). An empty block still takes its one line.
template <class T, class Put>
bool read_block(int unit, const std::string& fmt_text, int64_t count, Put put) {
  const runtime::Format* fmt = nullptr;
  // A format text taken from a file may be invalid; the exception becomes an ordinary read
  // failure, so the caller still closes its unit.
  try {
    fmt = &runtime::cached_format(fmt_text);
  } catch (const std::invalid_argument&) {
    return false;
  }
  std::string line;
  if (count <= 0) return runtime::read_line(unit, line) == runtime::kIostatOk;
  int r = 0, w = 0;
  if (!simple_format(fmt_text, r, w)) {
    // This path hands values over only after the whole block is read, so a failure stores nothing;
    // the line-by-line path below may already have stored earlier lines.
    std::vector<T> all(static_cast<size_t>(count));
    std::vector<InRef> refs;
    refs.reserve(all.size());
    for (T& v : all) refs.push_back(ref_of(v));
    UnitLines src(unit);
    try {
      if (runtime::read_formatted_records(src, *fmt, refs) != runtime::kIostatOk) return false;
    } catch (const std::invalid_argument&) {
      return false;
    }
    for (int64_t k = 0; k < count; ++k) put(k + 1, all[k]);
    return true;
  }
  // The buffers grow with the values a line really holds, never with the
  // repeat count the format states.
  std::vector<T> tmp;
  std::vector<InRef> refs;
  int64_t got = 0;
  while (got < count) {
    if (runtime::read_line(unit, line) != runtime::kIostatOk) return false;
    // With r = 16 and 20 values, the lines supply 16 and then 4.
    const int64_t m = std::min<int64_t>(r, count - got);
    // The last value this line must supply has to be there.
    const int64_t start = (m - 1) * w;
    if (static_cast<int64_t>(line.size()) <= start) return false;
    std::string_view last = std::string_view(line).substr(static_cast<size_t>(start), static_cast<size_t>(w));
    if (last.find_first_not_of(' ') == std::string_view::npos) return false;
    if (static_cast<int64_t>(tmp.size()) < m) {
      tmp.resize(static_cast<size_t>(m));
      // Resizing may move the values, so the references into the old storage are rebuilt.
      refs.clear();
      for (T& v : tmp) refs.push_back(ref_of(v));
    }
    // A short last line leaves more references than values, and then only the first m are passed.
    const int st = m == static_cast<int64_t>(refs.size())
                       ? runtime::read_formatted(line, *fmt, refs)
                       : runtime::read_formatted(line, *fmt, std::vector<InRef>(refs.begin(), refs.begin() + m));
    if (st != runtime::kIostatOk) return false;
    for (int64_t k = 0; k < m; ++k) put(got + k + 1, tmp[static_cast<size_t>(k)]);
    got += m;
  }
  return true;
}

// Decoded header lines. The counts are held in 8 bytes whichever width they were read with; the
// format texts later drive read_block, and valcrd and rhscrd tell whether the value and
// right-hand-side blocks exist.
struct Header {
  std::string title, key, mxtype, ptrfmt, indfmt, valfmt, rhsfmt, rhstyp;
  int64_t totcrd = 0, ptrcrd = 0, indcrd = 0, valcrd = 0, rhscrd = 0;
  int64_t nrow = 0, ncol = 0, nnzero = 0, neltvl = 0, nrhs = 0, nrhsix = 0;
};

// Reads header lines 1 .. 5; returns 0 or the 1-based number of the line that
// failed. `narrow` reads the counts as 4-byte integers (nnzero too, unless
// wide_nnz).
int read_header_lines(int unit, Header& h, bool wide_nnz) {
  std::string line;
  auto line_ok = [&](auto&&... refs) { return runtime::read_line(unit, line) == runtime::kIostatOk; };
  int32_t c[5] = {0, 0, 0, 0, 0};
  if (!line_ok() ||
      runtime::read_fmt(line, "(A72,A8)", runtime::in_ref_text(h.title, 72), runtime::in_ref_text(h.key, 8)) != 0) {
    return 1;
  }
  if (!line_ok() || runtime::read_fmt(line, "(5I14)", c[0], c[1], c[2], c[3], c[4]) != 0) return 2;
  h.totcrd = c[0];
  h.ptrcrd = c[1];
  h.indcrd = c[2];
  h.valcrd = c[3];
  h.rhscrd = c[4];
  int32_t nrow = 0, ncol = 0, nelt = 0, nnz4 = 0;
  int64_t nnz8 = 0;
  if (!line_ok()) return 3;
  // The receiving variable sets the range: a 14-column count can exceed 2147483647, so the header
  // query asks for 8 bytes.
  int st = wide_nnz ? runtime::read_fmt(line, "(A3,11X,2I14,I14,I14)", runtime::in_ref_text(h.mxtype, 3), nrow,
                                        ncol, nnz8, nelt)
                    : runtime::read_fmt(line, "(A3,11X,2I14,I14,I14)", runtime::in_ref_text(h.mxtype, 3), nrow,
                                        ncol, nnz4, nelt);
  if (st != 0) return 3;
  h.nrow = nrow;
  h.ncol = ncol;
  h.nnzero = wide_nnz ? nnz8 : nnz4;
  h.neltvl = nelt;
  if (!line_ok() ||
      runtime::read_fmt(line, "(2A16,2A20)", runtime::in_ref_text(h.ptrfmt, 16), runtime::in_ref_text(h.indfmt, 16),
                        runtime::in_ref_text(h.valfmt, 20), runtime::in_ref_text(h.rhsfmt, 20)) != 0) {
    return 4;
  }
  if (h.rhscrd > 0) {
    int32_t nrhs = 0, nrhsix = 0;
    if (!line_ok() ||
        runtime::read_fmt(line, "(A3,11X,2I14)", runtime::in_ref_text(h.rhstyp, 3), nrhs, nrhsix) != 0) {
      return 5;
    }
    h.nrhs = nrhs;
    h.nrhsix = nrhsix;
  }
  return 0;
}

// Opens `name` (without surrounding blanks) for reading on a free unit;
// status -1 or -2 on failure, else 0 with the unit.
int open_for_reading(std::string_view name, int& unit) {
  unit = hb_find_free_unit();
  if (unit < 0) return -1;
  runtime::OpenOptions o;
  o.file = std::string(runtime::trim(name));
  o.status = runtime::OpenStatus::old;
  o.action = runtime::OpenAction::read;
  if (o.file.empty() || runtime::open_unit(unit, o) != 0) return -2;
  return 0;
}

// Status values: -1 and -2 come from opening, -3 from the header, and 1 to 4 name the block that
// failed: pointers, indices, values, right-hand sides.
template <class I>
void read_matrix(std::string_view name, One<I> ia, One<int32_t> ja, One<double> a, int32_t& status,
                 const OneM<double>* rhs, std::string* title, std::string* key) {
  int unit;
  status = open_for_reading(name, unit);
  if (status != 0) return;
  auto fail = [&](int32_t st) {
    runtime::close_unit(unit);
    status = st;
  };
  Header h;
  if (read_header_lines(unit, h, false) != 0) return fail(-3);
  // Pointers.
  if (h.ncol + 1 > ia.size()) return fail(1);
  if (!read_block<I>(unit, h.ptrfmt, h.ncol + 1, [&](int64_t k, I v) { ia(k) = v; })) return fail(1);
  // Sizes are compared before the block is read, because the values are stored straight into the
  // caller's arrays.
  if (h.nnzero > ja.size()) return fail(2);
  if (!read_block<int32_t>(unit, h.indfmt, h.nnzero, [&](int64_t k, int32_t v) { ja(k) = v; })) return fail(2);
  // A file that holds only the pattern has no value lines; a is then left as the caller passed it.
  if (h.valcrd > 0) {
    if (h.nnzero > a.size()) return fail(3);
    if (!read_block<double>(unit, h.valfmt, h.nnzero, [&](int64_t k, double v) { a(k) = v; })) return fail(3);
  }
  // Only right-hand sides of type F (full) are read; with another type the matrix is still
  // delivered and the status is 0.
  if (rhs != nullptr && h.rhscrd > 0 && !h.rhstyp.empty() && h.rhstyp[0] == 'F') {
    const int64_t nrow = std::max<int64_t>(h.nrow, 0), nrhs = std::max<int64_t>(h.nrhs, 0);
    if (nrow * nrhs > 0 && (rhs->rows() < nrow || rhs->cols() < nrhs)) return fail(4);
    // Values come column by column: with nrow = 3, k = 5 is row 2 of column 2. With nrow = 0 the
    // count is 0 and put is not called, so nothing is divided by zero.
    auto put = [&](int64_t k, double v) { (*rhs)((k - 1) % nrow + 1, (k - 1) / nrow + 1) = v; };
    if (!read_block<double>(unit, h.rhsfmt, nrow * nrhs, put)) return fail(4);
  }
  // Reached only after the blocks were read, so a failure leaves the caller's title and key alone.
  if (title != nullptr) *title = h.title;
  if (key != nullptr) *key = h.key;
  runtime::close_unit(unit);
  status = 0;
}

// ---- writing ----

std::string padded(std::string_view s, size_t len) {
  std::string t(s.substr(0, std::min(s.size(), len)));
  t.resize(len, ' ');
  return t;
}

// Writes count values, `per_line` to a line, through the format; chunks of whole lines.
template <class Get>
int write_block(int unit, const runtime::Format& fmt, int64_t count, int per_line, Get get) {
  // An empty block still gets one line, matching the line read_block consumes for it.
  if (count <= 0) return runtime::write_line(unit, "");
  // A multiple of per_line, so that no chunk but the last can end inside a line; at 16 per line it
  // is 32768 values.
  const int64_t chunk = static_cast<int64_t>(per_line) * 2048;
  std::vector<runtime::OutItem> items;
  std::string text;
  for (int64_t first = 1; first <= count; first += chunk) {
    const int64_t last = std::min(count, first + chunk - 1);
    items.clear();
    for (int64_t k = first; k <= last; ++k) items.push_back(runtime::out_item(get(k)));
    text.clear();
    try {
      runtime::format_append(text, fmt, items);
    } catch (const std::invalid_argument&) {
      return runtime::kIostatFormat;
    }
    if (int st = runtime::write_line(unit, text); st != 0) return st;
  }
  return 0;
}

template <class I>
void write_matrix(std::string_view name, std::string_view title, std::string_view key, One<const I> ia,
                  One<const int32_t> ja, One<const double> a, int32_t& status, int32_t nrhs,
                  const std::optional<One<const double>>& rhs, const std::optional<std::string_view>& descriptor) {
  const int64_t n = ia.size() - 1;
  // The last pointer, not the length of ja, fixes the number of elements: ia = 1, 4, 6, 7 gives 6.
  const int64_t nnz = n >= 0 ? static_cast<int64_t>(ia(n + 1)) - 1 : 0;
  I maxptr = 0;
  for (int64_t k = 1; k <= ia.size(); ++k) maxptr = std::max(maxptr, ia(k));
  int32_t maxind = 0;
  for (int64_t k = 1; k <= ja.size(); ++k) maxind = std::max(maxind, ja(k));
  // Five columns hold up to 99999; a larger number would not fit I5, so I10 is used with 8 values
  // per line instead of 16.
  const bool wide_ptr = maxptr >= 100000, wide_ind = maxind >= 100000;
  const std::string ptrfmt = wide_ptr ? "(8I10)" : "(16I5)";
  const std::string indfmt = wide_ind ? "(8I10)" : "(16I5)";
  // Lines needed for n + 1 pointers: at 16 per line, n = 15 gives 1 and n = 16 gives 2.
  const int64_t ptrcrd = wide_ptr ? n / 8 + 1 : n / 16 + 1;
  // Rounds up: at 16 per line, 16 elements give 1 line and 17 give 2. For nnz = 0 the division
  // truncates to 0 and leaves 1, the blank line write_block writes.
  const int64_t indcrd = wide_ind ? (nnz - 1) / 8 + 1 : (nnz - 1) / 16 + 1;
  std::string valfmt = "(4E20.12)";
  if (descriptor) {
    std::string_view d = runtime::trim_right(*descriptor);
    // A longer descriptor would lose its closing parenthesis in the 20 columns.
    if (d.size() > 17) {
      status = -3;
      return;
    }
    // "E20.12" becomes "(4E20.12)"; 17 characters plus these three fill the 20 columns exactly.
    valfmt = "(4" + std::string(d) + ")";
  }
  const runtime::Format* vfmt = nullptr;
  try {
    // Checked before a file is opened, so a bad descriptor ends the call with nothing written.
    vfmt = &runtime::cached_format(valfmt);
  } catch (const std::invalid_argument&) {
    status = -3;
    return;
  }
  const int64_t valcrd = (nnz - 1) / 4 + 1;
  const int64_t rhscrd = rhs ? (static_cast<int64_t>(nrhs) * n - 1) / 4 + 1 : 0;
  const int64_t totcrd = ptrcrd + indcrd + valcrd + rhscrd;

  status = -1;
  int unit = hb_find_free_unit();
  if (unit < 0) return;
  // A name starting with '*' or '-' selects standard output, where lines already written cannot be
  // taken back on failure.
  const bool to_stdout = !name.empty() && (name[0] == '*' || name[0] == '-');
  // A file gets its name only once every block is written: a failed write
  // leaves no half matrix behind (nor spoils an older file of that name).
  runtime::WholeFile file;
  if (to_stdout) {
    unit = runtime::kStdoutUnit;
  } else {
    status = -2;
    const std::string file_name(runtime::trim(name));
    runtime::OpenOptions o;
    o.action = runtime::OpenAction::write;
    if (file_name.empty() || file.open(file_name, o, unit) != 0) return;
  }
  auto fail = [&](int32_t st) {
    if (!to_stdout) file.abandon();
    status = st;
  };
  auto wide = [](int64_t v) { return v; };
  int st = runtime::write_line(unit, padded(title, 72) + padded(key, 8));
  if (st == 0) {
    st = runtime::write_fmt(unit, "(5I14)", wide(totcrd), wide(ptrcrd), wide(indcrd), wide(valcrd), wide(rhscrd));
  }
  // RSA is the format's code for a real, symmetric, assembled matrix. It is written whatever the
  // arrays hold, so they must describe such a matrix.
  if (st == 0) st = runtime::write_fmt(unit, "(A3,11X,4I14)", "RSA", wide(n), wide(n), wide(nnz), wide(0));
  if (st == 0) {
    st = runtime::write_line(
        unit, padded(ptrfmt, 16) + padded(indfmt, 16) + padded(valfmt, 20) + padded(rhs ? valfmt : "", 20));
  }
  if (st == 0 && rhscrd > 0) st = runtime::write_fmt(unit, "(A3,11X,2I14)", "F  ", wide(nrhs), wide(0));
  if (st != 0) return fail(-3);
  if (write_block(unit, runtime::cached_format(ptrfmt), n + 1, wide_ptr ? 8 : 16,
                  [&](int64_t k) { return static_cast<int64_t>(ia(k)); }) != 0) {
    return fail(1);
  }
  if (write_block(unit, runtime::cached_format(indfmt), nnz, wide_ind ? 8 : 16, [&](int64_t k) { return ja(k); }) !=
      0) {
    return fail(2);
  }
  if (valcrd > 0 && write_block(unit, *vfmt, nnz, 4, [&](int64_t k) { return a(k); }) != 0) return fail(3);
  // The right-hand sides are taken as one vector of nrhs * n values, one column after another.
  if (rhscrd > 0 &&
      write_block(unit, *vfmt, static_cast<int64_t>(nrhs) * n, 4, [&](int64_t k) { return (*rhs)(k); }) != 0) {
    return fail(4);
  }
  // Committing is what gives the file its name; if it fails, the blocks were written but the call
  // still reports an error.
  if (!to_stdout && file.commit() != 0) {
    status = 4;
    return;
  }
  if (to_stdout) runtime::flush_unit(runtime::kStdoutUnit);
  status = 0;
}

}  // namespace

int hb_find_free_unit() { return runtime::first_free_unit(10, 1000); }

int hb_find_free_unit_from(std::optional<int> first, std::optional<int> second) {
  // The second argument wins over the first: (7, 20) starts at 20, and with neither the search
  // starts at 10. A negative start is raised to 0.
  int start = second ? *second : first ? *first : 10;
  if (start > 1000) return -1;
  return runtime::first_free_unit(std::max(start, 0), 1000);
}

void read_hb_header(std::string_view name, int32_t& nrow, int32_t& ncol, int64_t& nnz, int32_t& nrhs,
                    int32_t& status) {
  // Cleared first so that the counts are 0 on every failure.
  nrow = ncol = nrhs = 0;
  nnz = 0;
  int unit;
  status = open_for_reading(name, unit);
  if (status != 0) return;
  Header h;
  int bad = read_header_lines(unit, h, true);
  runtime::close_unit(unit);
  if (h.rhscrd > 0 && bad == 0) nrhs = static_cast<int32_t>(h.nrhs);
  if (bad != 0) {
    status = -2 - bad;
    return;
  }
  nrow = static_cast<int32_t>(h.nrow);
  ncol = static_cast<int32_t>(h.ncol);
  nnz = h.nnzero;
  status = 0;
}

void read_hb_matrix_norhs(std::string_view name, runtime::VectorRef<int32_t> ia, runtime::VectorRef<int32_t> ja,
                          runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double>,
                          std::string* title, std::string* key) {
  // The null pointer makes read_matrix skip the right-hand sides, so the matrix argument goes
  // unused.
  read_matrix(name, one_based(ia), one_based(ja), one_based(a), status, nullptr, title, key);
}
void read_hb_matrix_norhs_ia8(std::string_view name, runtime::VectorRef<int64_t> ia, runtime::VectorRef<int32_t> ja,
                              runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double>,
                              std::string* title, std::string* key) {
  read_matrix(name, one_based(ia), one_based(ja), one_based(a), status, nullptr, title, key);
}
void read_hb_matrix(std::string_view name, runtime::VectorRef<int32_t> ia, runtime::VectorRef<int32_t> ja,
                    runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double> rhs,
                    std::string* title, std::string* key) {
  const auto rhs_one = one_based(rhs);
  read_matrix(name, one_based(ia), one_based(ja), one_based(a), status, &rhs_one, title, key);
}
void read_hb_matrix_ia8(std::string_view name, runtime::VectorRef<int64_t> ia, runtime::VectorRef<int32_t> ja,
                        runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double> rhs,
                        std::string* title, std::string* key) {
  const auto rhs_one = one_based(rhs);
  read_matrix(name, one_based(ia), one_based(ja), one_based(a), status, &rhs_one, title, key);
}

void read_ija_text_header(std::string_view name, int32_t& n, int32_t& nnz, int32_t& status) {
  n = nnz = 0;
  int unit;
  status = open_for_reading(name, unit);
  if (status != 0) return;
  int32_t dropped = 0, rn = 0, rnnz = 0;
  // The first record carries a third number that is read but not used.
  if (runtime::read_list(unit, rn, rnnz, dropped) != 0) {
    runtime::close_unit(unit);
    status = -2;
    return;
  }
  runtime::close_unit(unit);
  n = rn;
  nnz = rnnz;
  status = 0;
}

void read_ija_text(std::string_view name, runtime::VectorRef<int32_t> ia_ref, runtime::VectorRef<int32_t> ja_ref,
                   runtime::VectorRef<double> a_ref, int32_t* complete, runtime::VectorRef<double> rhs_ref,
                   int32_t& status) {
  const auto ia = one_based(ia_ref);
  const auto ja = one_based(ja_ref);
  const auto a = one_based(a_ref);
  const auto rhs = one_based(rhs_ref);
  // Stays 0 on every early return; 1 is set after the last right-hand-side value.
  if (complete != nullptr) *complete = 0;
  int unit;
  status = open_for_reading(name, unit);
  if (status != 0) return;
  auto fail = [&](int32_t st) {
    runtime::close_unit(unit);
    status = st;
  };
  int32_t n = 0, nnz = 0, dropped = 0;
  if (runtime::read_list(unit, n, nnz, dropped) != 0) return fail(-3);
  // n + 1 is formed in 8 bytes so that the largest n cannot overflow. The right-hand side is
  // required too: an array shorter than n fails before a value is stored.
  if (static_cast<int64_t>(n) + 1 > ia.size() || nnz > ja.size() || nnz > a.size() || n > rhs.size()) {
    return fail(-4);
  }
  // The order is fixed: n + 1 pointers, nnz pairs of column and value, then n right-hand-side
  // values. A failure part way leaves the earlier values in the arrays.
  for (int64_t j = 1; j <= static_cast<int64_t>(n) + 1; ++j) {
    if (runtime::read_list(unit, ia(j)) != 0) return fail(-4);
  }
  for (int64_t k = 1; k <= nnz; ++k) {
    if (runtime::read_list(unit, ja(k), a(k)) != 0) return fail(-4);
  }
  for (int64_t i = 1; i <= n; ++i) {
    if (runtime::read_list(unit, rhs(i)) != 0) return fail(-4);
  }
  runtime::close_unit(unit);
  if (complete != nullptr) *complete = 1;
  status = 0;
}

void write_hb_matrix(std::string_view name, std::string_view title, std::string_view key,
                     runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                     runtime::VectorRef<const double> a, int32_t& status, int32_t nrhs,
                     std::optional<runtime::VectorRef<const double>> rhs,
                     std::optional<std::string_view> descriptor) {
  // An absent right-hand side stays absent, and nrhs then has no effect on the file.
  write_matrix(name, title, key, one_based(ia), one_based(ja), one_based(a), status, nrhs, one_based_or_none(rhs),
               descriptor);
}

void write_hb_matrix_ia8(std::string_view name, std::string_view title, std::string_view key,
                         runtime::VectorRef<const int64_t> ia, runtime::VectorRef<const int32_t> ja,
                         runtime::VectorRef<const double> a, int32_t& status, int32_t nrhs,
                         std::optional<runtime::VectorRef<const double>> rhs,
                         std::optional<std::string_view> descriptor) {
  // Pointers keep their 8 bytes up to the output, where the ten columns of I10 hold values up to
  // 9999999999.
  write_matrix(name, title, key, one_based(ia), one_based(ja), one_based(a), status, nrhs, one_based_or_none(rhs),
               descriptor);
}

}  // namespace orvex::sparse
