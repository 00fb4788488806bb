// What the statistics steps share: the log unit they may write to, counting
// and elapsed-time lines, views of the marker store in its three storages,
// the thread count of the counting kernels, and report files that appear
// whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"
#include "qc/qc_parameters.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

enum class StatStorage { pack32, int8, real64 };

// "real64" and "int8" select those stores; any other word the pack32 store.
StatStorage qc_stat_storage(const QC_PARAMETERS& p);
// The log unit when it is open, else -1.
int32_t qc_stat_log(const QC_PARAMETERS& p);
// Threads handed to the parallel kernels: the run's count, --num-threads (the
// counts do not depend on it).
int qc_stat_threads(const QC_PARAMETERS& p);

// count * 100 / total with one decimal, trimmed; "NA" when total is 0.
std::string qc_stat_percent(int64_t count, int64_t total);
// label + count + " (" + percentage + " % of " + what + ")".
std::string qc_stat_count_line(std::string_view label, int64_t count, int64_t total, std::string_view what);
// "   elapsed time                = " + seconds (F0.1) + " sec.".
std::string qc_stat_elapsed_line(double seconds);
// Integer in its shortest form, trimmed.
std::string qc_stat_int(int64_t value);
// Real through a format (or F0.1), not trimmed (10 characters).
std::string qc_stat_real(double value, std::string_view format = {});
// Trimmed text.
std::string qc_stat_trim(std::string_view text);

// True when the store of the chosen storage holds nmarker x nanimal genotypes.
bool qc_stat_store_ok(const QC_PARAMETERS& p);
// Stops the run with a message when the store does not fit the counts.
void qc_stat_require_store(const QC_PARAMETERS& p);

orvex::genotypes::PackedView<const uint32_t> qc_stat_pack32(const QC_PARAMETERS& p);
orvex::genotypes::PackedView<uint32_t> qc_stat_pack32_mut(QC_PARAMETERS& p);
orvex::genotypes::MatrixRef<const int8_t> qc_stat_int8(const QC_PARAMETERS& p);
orvex::genotypes::MatrixRef<int8_t> qc_stat_int8_mut(QC_PARAMETERS& p);
orvex::genotypes::MatrixRef<const double> qc_stat_real64(const QC_PARAMETERS& p);
orvex::genotypes::MatrixRef<double> qc_stat_real64_mut(QC_PARAMETERS& p);

// A report file written under a temporary name in its folder and renamed
// when closed, so that a half-written report never carries the real name.
// Any failure (open, write, close, rename) prints
// "ERROR: The report file "name" cannot be written." through the message
// routine and stops the run.
class ReportFile {
 public:
  ReportFile(std::string_view name, const QC_PARAMETERS& p);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  int32_t unit() const { return file_.unit(); }
  // Checks the status of a write on this unit.
  void check(int status);
  void line(std::string_view text) { check(write_text(text)); }
  template <class... A>
  void fmt(std::string_view format_text, const A&... a);
  template <class... A>
  void list(const A&... a);
  // Closes and renames; nothing more may be written.
  void close();

 private:
  int write_text(std::string_view text);
  [[noreturn]] void fail();

  std::string name_;
  int32_t screen_ = 1;
  int32_t log_ = -1;
  orvex::runtime::WholeFile file_;
};

}  // namespace orvex::qc

#include "runtime/units.h"

namespace orvex::qc {

template <class... A>
void ReportFile::fmt(std::string_view format_text, const A&... a) {
  check(orvex::runtime::write_fmt(file_.unit(), format_text, a...));
}
template <class... A>
void ReportFile::list(const A&... a) {
  check(orvex::runtime::write_list(file_.unit(), a...));
}

}  // namespace orvex::qc
