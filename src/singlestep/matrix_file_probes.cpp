// Matrix-file probes and the dense binary matrix file. The binary kinds are
// told apart by the exact length of the first record where the layout fixes
// it (the dense header's 74 bytes, a triplet's 16), so a file of another
// layout whose first record happens to be long enough is never read as a
// matrix. The dense records go through the relationship-matrix files' own
// header and record routines, so a file written here reads there and back.
#include "singlestep/matrix_file_probes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "genomic/grm_dense_binary.h"
#include "genotypes/text_matrix.h"
#include "model/file_utilities.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

constexpr int64_t kTripletBytes = 16;
constexpr size_t kMagicLength = 6;

// The path's connection for one call: the caller's when the path is open
// already (rewound before use and after, left open), or one of ours on a
// free unit, closed at the end.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // False when the path cannot be connected (no free unit, open refused).
  bool open(const std::string& name, rt::OpenAccess access = rt::OpenAccess::sequential) {
    close();
    const int held = rt::unit_of_file(name);
    if (held >= 0) {
      unit_ = held;
      own_ = false;
      rt::rewind_unit(unit_);
      return true;
    }
    const int32_t u = model::get_free_unit();
    if (u < 0) return false;
    if (rt::open_unit(u, rt::OpenOptions::old_for_reading(name, rt::OpenForm::unformatted, access)) != 0)
      return false;
    unit_ = u;
    own_ = true;
    return true;
  }
  void close() {
    if (unit_ < 0) return;
    if (own_) rt::close_unit(unit_);
    else rt::rewind_unit(unit_);
    unit_ = -1;
  }
  int unit() const { return unit_; }
  bool own() const { return own_; }

 private:
  int unit_ = -1;
  bool own_ = false;
};

// The next record's length with its first `cap` bytes in `to`, or -1 when
// no whole record can be read.
int64_t next_record(int unit, void* to, size_t cap) {
  int64_t bytes = 0;
  const int st = rt::read_record_parts(unit, {{to, cap}}, &bytes);
  return st == rt::kIostatOk || st == rt::kIostatShortRecord ? bytes : -1;
}

std::string kind_through(const std::string& name, Connection& c) {
  char first[genomic::kDenseHeaderBytes];
  const int64_t len = next_record(c.unit(), first, sizeof first);
  if (len == genomic::kDenseHeaderBytes) return std::string(file_kind::kNewDense);
  if (len == kTripletBytes) return std::string(file_kind::kDense);
  if (len >= static_cast<int64_t>(kMagicLength)) {
    const std::string_view magic(first, kMagicLength);
    char second[12];
    if (magic == "APYGI " && next_record(c.unit(), second, 12) >= 12) return std::string(file_kind::kBlockApyGi);
    if (magic == "A22ISP" && next_record(c.unit(), second, 8) >= 8) return std::string(file_kind::kA22InvC);
  }
  // The stream form: through a connection of ours opened again for stream
  // access, or through the caller's when it is one.
  if (c.own() && !c.open(name, rt::OpenAccess::stream)) return std::string(file_kind::kUnknown);
  rt::rewind_unit(c.unit());
  char head[kMagicLength + 12];
  if (rt::stream_read_some(c.unit(), head, sizeof head) == static_cast<int64_t>(sizeof head) &&
      std::string_view(head, kMagicLength) == "APYGI2")
    return std::string(file_kind::kBlockApyGi2);
  return std::string(file_kind::kUnknown);
}

// Words 1..3 of a line as the kind probe takes them: left-adjusted, cut at
// the first blank, 12 characters each.
std::array<std::string, 3> three_words(std::string text) {
  std::array<std::string, 3> w;
  for (std::string& word : w) {
    text = rt::adjustl(text);
    const size_t p = text.find(' ');
    const size_t end = p == std::string::npos ? text.size() : p;
    word = rt::fixed_length(text.substr(0, end), 12);
    std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
  }
  return w;
}

// Opens the text file on a free unit (formatted, existing); -1 when it cannot.
int open_text(const std::string& name) {
  const int32_t u = model::get_free_unit();
  if (u < 0) return -1;
  return rt::open_unit(u, rt::OpenOptions::old_for_reading(name)) == 0 ? u : -1;
}

}  // namespace

std::string matrix_file_kind(std::string_view path) {
  const std::string name(rt::trim_right(path));
  if (name.empty() || !rt::file_exists(name)) return std::string(file_kind::kNonexistent);
  const int held = rt::unit_of_file(name);
  rt::OpenForm form = rt::OpenForm::unformatted;
  if (held >= 0 && rt::unit_form(held, form) && form == rt::OpenForm::formatted)
    return std::string(file_kind::kUnknown);
  Connection c;
  if (!c.open(name)) return std::string(file_kind::kUnknown);
  return kind_through(name, c);
}

void matrix_file_dimensions(std::string_view path, int32_t& nrow, int32_t& ncol, int32_t& extra, std::string* tag,
                            double* extra_real) {
  nrow = ncol = extra = 0;
  if (tag) *tag = std::string(genomic::kDenseTagLength, ' ');
  if (extra_real) *extra_real = 0.0;
  const std::string kind = matrix_file_kind(path);
  const bool newdense = kind == file_kind::kNewDense;
  if (!newdense && kind != file_kind::kDense) return;
  const std::string name(rt::trim_right(path));
  Connection c;
  if (!c.open(name)) return;
  if (newdense) {
    genomic::DenseBinaryHeader h;
    if (genomic::read_dense_header(c.unit(), false, h) != 0) return;
    nrow = ncol = h.n;
    if (tag) *tag = h.tag;
    if (extra_real) *extra_real = h.extra_r_info[0];
    return;
  }
  int32_t ij[4];
  while (next_record(c.unit(), ij, sizeof ij) == kTripletBytes) {
    nrow = std::max(nrow, ij[0]);
    ncol = std::max(ncol, ij[1]);
  }
}

void read_binary_triplets_dense(std::string_view path, bool symmetric, rt::MatrixRef<double> a, int32_t& status) {
  status = 1;
  const std::string name(rt::trim_right(path));
  if (name.empty() || !rt::file_exists(name)) return;
  Connection c;
  if (!c.open(name)) return;
  status = 0;
  const int64_t n = a.rows;
  while (true) {
    int32_t i = 0, j = 0;
    double v = 0.0;
    int64_t bytes = 0;
    if (rt::read_record_parts(c.unit(), {{&i, 4}, {&j, 4}, {&v, 8}}, &bytes) != 0) break;
    // Both triangles of an element must lie inside the matrix.
    if (i < 1 || i > n || j < 1 || j > n || i > a.cols || j > a.cols) {
      status = 2;
      break;
    }
    a(i - 1, j - 1) = v;
    if (symmetric) a(j - 1, i - 1) = v;
  }
}

void read_dense_binary_matrix(std::string_view path, rt::MatrixRef<double> a, int32_t& status, std::string* tag,
                              std::array<double, 5>* extra_r_info, std::array<int32_t, 5>* extra_i_info) {
  status = 1;
  const std::string name(rt::trim_right(path));
  if (name.empty() || !rt::file_exists(name)) return;
  Connection c;
  if (!c.open(name)) return;
  status = 2;
  genomic::DenseBinaryHeader h;
  if (genomic::read_dense_header(c.unit(), false, h) != 0) return;
  status = 3;
  if (h.n != a.rows || h.n != a.cols) return;
  status = 4;
  const int64_t count = static_cast<int64_t>(h.n) * h.n;
  if (a.row_stride == 1 && a.col_stride == a.rows) {
    if (genomic::read_dense_values(c.unit(), false, a.data, count, rt::caller_team()) != 0) return;
  } else {
    std::vector<double> v(static_cast<size_t>(count));
    if (genomic::read_dense_values(c.unit(), false, v.data(), count) != 0) return;
    for (int64_t j = 0; j < a.cols; ++j)
      for (int64_t i = 0; i < a.rows; ++i) a(i, j) = v[static_cast<size_t>(i + j * a.rows)];
  }
  if (tag) *tag = h.tag;
  if (extra_r_info) *extra_r_info = h.extra_r_info;
  if (extra_i_info) *extra_i_info = h.extra_i_info;
  status = 0;
}

void write_dense_binary_matrix(std::string_view path, rt::MatrixRef<const double> a, int32_t& status,
                               std::optional<std::string_view> tag, const std::array<double, 5>* extra_r_info,
                               const std::array<int32_t, 5>* extra_i_info) {
  status = 1;
  const std::string name(rt::trim_right(path));
  if (name.empty() || rt::unit_of_file(name) >= 0) return;
  const int32_t unit = model::get_free_unit();
  if (unit < 0) return;
  rt::WholeFile out;
  rt::OpenOptions o;
  o.form = rt::OpenForm::unformatted;
  if (out.open(name, o, unit) != 0) return;
  genomic::DenseBinaryHeader h;
  h.tag = rt::fixed_length(tag.value_or("HEADER    "), genomic::kDenseTagLength);
  if (extra_r_info) h.extra_r_info = *extra_r_info;
  if (extra_i_info) h.extra_i_info = *extra_i_info;
  status = 3;
  if (a.rows != a.cols || a.rows > INT32_MAX) return out.abandon();
  h.n = static_cast<int32_t>(a.rows);
  status = 2;
  if (genomic::write_dense_header(unit, false, h) != 0) return out.abandon();
  status = 4;
  out.note(genomic::write_dense_values(unit, false, a, rt::caller_team()));
  if (out.error() != 0) return out.abandon();
  if (out.commit() != 0) return;
  status = 0;
}

void text_matrix_file_kind(std::string_view path, std::string& kind, int32_t& nrow, int32_t& ncol, int32_t& extra) {
  kind = std::string(12, ' ');
  nrow = ncol = 0;
  extra = -1;
  const std::string name(rt::trim_right(path));
  if (name.empty() || !rt::file_exists(name)) {
    kind = file_kind::kNonexistent;
    return;
  }
  if (rt::unit_of_file(name) >= 0) {
    kind = file_kind::kOpened;
    return;
  }
  kind = file_kind::kUnknown;
  int unit = open_text(name);
  if (unit < 0) return;
  int32_t p = 0;
  genotypes::count_line_chars(unit, p);
  rt::close_unit(unit);
  if (p == 0) return;
  if (p == 3) {
    unit = open_text(name);
    if (unit < 0) return;
    std::string line;
    const int st = rt::read_line(unit, line);
    rt::close_unit(unit);
    if (st != rt::kIostatOk) return;
    line.resize(128, ' ');
    const std::array<std::string, 3> w = three_words(line);
    // Row and column indices are whole numbers: a first or second word that
    // is a number but not a whole one makes the file a full matrix of three
    // columns (the integer read of such a word fails, which is no reason to
    // give the file up).
    bool whole = true;
    for (int k = 0; k < 2; ++k) {
      int32_t as_int = 0;
      double as_real = 0.0;
      if (rt::list_read_string(w[static_cast<size_t>(k)], rt::in_refs(as_real)) != rt::kIostatOk) return;
      if (rt::list_read_string(w[static_cast<size_t>(k)], rt::in_refs(as_int)) != rt::kIostatOk ||
          as_real != static_cast<double>(as_int))
        whole = false;
    }
    if (whole) {
      double value = 0.0;
      if (rt::list_read_string(w[2], rt::in_refs(value)) != rt::kIostatOk) return;
      unit = open_text(name);
      if (unit < 0) return;
      int32_t i = 0, j = 0;
      int st2 = 0;
      while ((st2 = rt::read_list(unit, i, j, value)) == rt::kIostatOk) {
        nrow = std::max(nrow, i);
        ncol = std::max(ncol, j);
      }
      rt::close_unit(unit);
      if (st2 == rt::kIostatEnd) kind = file_kind::kTextTriplet;
      return;
    }
  }
  unit = open_text(name);
  if (unit < 0) return;
  std::vector<double> values(static_cast<size_t>(p));
  int st = 0;
  while ((st = rt::read_list(unit, values)) == rt::kIostatOk) ++nrow;
  rt::close_unit(unit);
  if (st == rt::kIostatEnd) {
    kind = file_kind::kTextFull;
    ncol = p;
  }
}

void split_line_words(std::string_view line, int32_t& count, std::span<std::string> words, size_t length,
                      std::optional<char> delimiter) {
  count = 0;
  std::string work(line);
  if (delimiter) std::replace(work.begin(), work.end(), *delimiter, ' ');
  for (std::string& word : words) {
    work = rt::adjustl(work);
    const size_t p = work.find(' ');
    if (work.empty() || p == 0) break;
    const size_t end = p == std::string::npos ? work.size() : p;
    word = rt::fixed_length(std::string_view(work).substr(0, end), length);
    std::fill(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    ++count;
  }
}

}  // namespace orvex::singlestep
