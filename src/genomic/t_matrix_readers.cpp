// Readers of the T factor's files. The triplet readers go over the file
// twice, once for the row count and once to fill the matrix, so that T is
// sized once; the dense reader reads the whole matrix record straight into T.
#include "genomic/t_matrix_readers.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_checks.h"
#include "genomic/grm_dense_binary.h"
#include "genomic/grm_files.h"
#include "genomic/grm_text_fields.h"
#include "runtime/big_alloc.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

void open_t_file(const std::string& name, bool binary) {
  if (rt::open_unit(kGrmUnit, rt::OpenOptions::old_for_reading(
                                  name, binary ? rt::OpenForm::unformatted : rt::OpenForm::formatted)) != 0)
    rt::stop_with_lines({std::string(grm_msg::kCannotOpen) + name});
}

[[noreturn]] void t_wrong_format(rt::Matrix<double>& T) {
  rt::close_unit(kGrmUnit);
  T = rt::Matrix<double>();
  rt::stop_with_list(grm_msg::kWrongFileFormat);
}

// Stops unless rows x columns doubles fit the memory of the run.
void require_t_memory(int64_t rows, int64_t cols) {
  const int64_t available = rt::memory_available_bytes();
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double);
  if (available >= 0 && bytes > static_cast<double>(available)) {
    rt::close_unit(kGrmUnit);
    rt::stop_with_list(t_msg::kTooLarge, rows, cols, t_msg::kBytesAvailable, available);
  }
}

// One element of a triplet file.
struct TElement {
  int32_t i = 0;
  int32_t j = 0;
  double v = 0.0;
};

// The elements of a triplet file, text or binary, read in order.
class TripletSource {
 public:
  TripletSource(const std::string& name, bool binary) : name_(name), binary_(binary) { open(); }
  ~TripletSource() {
    if (binary_) rt::close_unit(kGrmUnit);
  }
  TripletSource(const TripletSource&) = delete;
  TripletSource& operator=(const TripletSource&) = delete;

  // kIostatOk with the next element, kIostatEnd at the end, or an error.
  int next(TElement& e) {
    if (binary_) {
      int64_t bytes = 0;
      fields_[0].data = &e.i;
      fields_[1].data = &e.j;
      fields_[2].data = &e.v;
      const int st = rt::read_record_parts(kGrmUnit, fields_, &bytes);
      if (st != 0) return st;
      return bytes == 16 ? rt::kIostatOk : rt::kIostatShortRecord;
    }
    std::string_view line;
    while (lines_.next(line)) {
      if (plain_triplet(line, e.i, e.j, e.v)) return rt::kIostatOk;
      std::array<std::string_view, 3> w;
      const size_t count = words_of(line, w, true);
      // A blank line holds no value: the read goes on with the next one.
      if (count == 0) continue;
      if (count < 3 || !parse_value(w[0], e.i) || !parse_value(w[1], e.j) || !parse_value(w[2], e.v))
        return rt::kIostatError;
      return rt::kIostatOk;
    }
    return lines_.failed() ? rt::kIostatError : rt::kIostatEnd;
  }
  void rewind() {
    if (binary_) {
      rt::rewind_unit(kGrmUnit);
    } else {
      lines_.close();
      open();
    }
  }

 private:
  void open() {
    if (binary_) open_t_file(name_, true);
    else if (lines_.open(name_) != 0) rt::stop_with_lines({std::string(grm_msg::kCannotOpen) + name_});
  }
  const std::string& name_;
  bool binary_;
  rt::LineReader lines_;
  // One list of a record's fields for the whole file, not one per record.
  std::vector<rt::MutableByteRange> fields_{{nullptr, 4}, {nullptr, 4}, {nullptr, 8}};
};

[[noreturn]] void outside(const std::string& name, int32_t rows, int32_t cols, const TElement& e) {
  rt::close_unit(kGrmUnit);
  rt::write_list(rt::kStdoutUnit, t_msg::kOutside, rows, cols, t_msg::kElement, e.i, e.j);
  rt::stop_with_list("file:", name);
}

void read_triplets(rt::Matrix<double>& T, std::string_view file, bool binary, bool origid) {
  T = rt::Matrix<double>();
  const std::string name(rt::trim_right(file));
  check_file_or_stop(name);
  const int32_t cols = std::max(genomic_genotype_store().n_genotyped, 0);
  const bool refused = binary && origid;
  TripletSource source(name, binary);
  // First pass: the row count. A read that fails ends it; the second pass
  // meets the same read and stops there. Elements that could not be placed
  // stop the run before anything is sized.
  int32_t max_i = 0;
  int first_end = rt::kIostatOk;
  TElement e;
  while ((first_end = source.next(e)) == rt::kIostatOk) {
    if (!refused && (e.i < 1 || e.j < 1 || e.j > cols)) outside(name, std::max(max_i, e.i), cols, e);
    max_i = std::max(max_i, e.i);
  }
  require_t_memory(max_i, cols);
  T = rt::Matrix<double>(max_i, cols);
  int64_t count = 0;
  if (refused) {
    // Original identifiers are not read for T: the read of the second pass
    // takes the status that ended the first.
    rt::write_list(rt::kStdoutUnit, grm_msg::kTOrigId);
    if (first_end != rt::kIostatEnd) t_wrong_format(T);
  } else {
    source.rewind();
    int st = rt::kIostatOk;
    while ((st = source.next(e)) == rt::kIostatOk) {
      // The first pass saw every element up to the one that failed, so
      // all of these lie inside T.
      T(e.i - 1, e.j - 1) = e.v;
      ++count;
    }
    if (st != rt::kIostatEnd) t_wrong_format(T);
  }
  rt::write_list(rt::kStdoutUnit, count, grm_msg::kElementsRead, name);
  if (count == 0) {
    rt::close_unit(kGrmUnit);
    rt::stop_with_lines({grm_msg::kNoElements, binary ? grm_msg::kHintBinaryIjv : grm_msg::kHintTextIjv});
  }
}

}  // namespace

void read_dense_full_binary_r8(rt::Matrix<double>& T, std::string_view file, int32_t expected_columns,
                               std::string_view expected_tag) {
  T = rt::Matrix<double>();
  genomic_timer_start("start");
  const std::string name(rt::trim_right(file));
  check_file_or_stop(name);
  open_t_file(name, true);
  DenseBinaryHeader h;
  if (read_dense_header(kGrmUnit, false, h, true) != 0) t_wrong_format(T);
  if (genomic_options_state().msg > 0) print_dense_header_lines(h, h.columns);
  if (h.tag != rt::fixed_length(expected_tag, kDenseTagLength) || h.columns != expected_columns) {
    rt::close_unit(kGrmUnit);
    rt::stop_with_list(grm_msg::kWrongFileOrFormat);
  }
  const int64_t rows = std::max(h.n, 0);
  const int64_t cols = std::max(h.columns, 0);
  // The file must still hold the matrix record before T is sized.
  const int64_t left = rt::unit_file_size(kGrmUnit) - (rt::unit_position(kGrmUnit) - 1);
  if (static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double) + 8.0 > static_cast<double>(left))
    t_wrong_format(T);
  require_t_memory(rows, cols);
  T = rt::Matrix<double>(rows, cols);
  if (read_dense_values(kGrmUnit, false, T.data(), rows * cols, rt::caller_team()) != 0) t_wrong_format(T);
  rt::close_unit(kGrmUnit);
  print_grm_elapsed();
}

void read_ijval_r8(rt::Matrix<double>& T, std::string_view file, bool binary) {
  read_triplets(T, file, binary, false);
}

void read_ijval_r8_origid(rt::Matrix<double>& T, std::string_view file, bool binary, bool origid) {
  read_triplets(T, file, binary, origid);
}

}  // namespace orvex::genomic
