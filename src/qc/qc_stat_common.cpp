// Shared helpers of the statistics steps.
#include "qc/qc_stat_common.h"

#include <filesystem>
#include <system_error>

#include "qc/qc_messages.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

// The word is compared after trimming, so blanks around it do not matter, but case does: "INT8"
// would select pack32.
StatStorage qc_stat_storage(const QC_PARAMETERS& p) {
  const std::string_view s = rt::trim(p.marker_storage);
  if (s == "real64") return StatStorage::real64;
  if (s == "int8") return StatStorage::int8;
  return StatStorage::pack32;
}

int32_t qc_stat_log(const QC_PARAMETERS& p) {
  // The sign is tested first, so unit_is_open is not asked about a negative unit.
  return (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
}

int qc_stat_threads(const QC_PARAMETERS& p) { return rt::team_size(p.num_threads); }

std::string qc_stat_trim(std::string_view text) { return std::string(rt::trim_right(text)); }

std::string qc_stat_int(int64_t value) { return qc_stat_trim(qc_i8_to_text(value)); }

std::string qc_stat_real(double value, std::string_view format) { return qc_real_to_text(value, format); }

std::string qc_stat_percent(int64_t count, int64_t total) {
  // Guards the division and also covers a negative total. Otherwise 3 of 8 gives 37.5.
  if (total <= 0) return "NA";
  return qc_stat_trim(qc_real_to_text(static_cast<double>(count) * 100.0 / static_cast<double>(total)));
}

std::string qc_stat_count_line(std::string_view label, int64_t count, int64_t total, std::string_view what) {
  return std::string(label) + qc_stat_int(count) + " (" + qc_stat_percent(count, total) + " % of " +
         std::string(what) + ")";
}

std::string qc_stat_elapsed_line(double seconds) {
  return "   elapsed time                = " + qc_stat_trim(qc_real_to_text(seconds)) + " sec.";
}

namespace {
// Negative counts are taken as zero here and in n_of, so the products cast to size_t in
// qc_stat_store_ok cannot wrap around.
int64_t m_of(const QC_PARAMETERS& p) { return p.nmarker > 0 ? p.nmarker : 0; }
int64_t n_of(const QC_PARAMETERS& p) { return p.nanimal > 0 ? p.nanimal : 0; }
// A 32-bit word holds 16 markers, rounded up: 16 markers need (16 - 1) / 16 + 1 = 1 word, 17
// markers need 2.
int64_t w_of(const QC_PARAMETERS& p) { return m_of(p) > 0 ? (m_of(p) - 1) / 16 + 1 : 0; }
}  // namespace

bool qc_stat_store_ok(const QC_PARAMETERS& p) {
  const auto need = [&](int64_t per_animal) { return static_cast<size_t>(per_animal * n_of(p)); };
  switch (qc_stat_storage(p)) {
    case StatStorage::real64:
      return p.genotypes_real64.size() >= need(m_of(p));
    case StatStorage::int8:
      return p.genotypes_int8.size() >= need(m_of(p));
    case StatStorage::pack32:
      // nword may be larger than the markers need, but not smaller. The size is then checked
      // against nword itself, because the packed views step from animal to animal by nword words.
      // With 40 markers at least 3 words are needed; with nword = 4 the store must hold 4 words
      // per animal.
      return p.nword >= w_of(p) && p.genotypes_pack32.size() >= need(p.nword > 0 ? p.nword : 0);
  }
  return false;
}

void qc_stat_require_store(const QC_PARAMETERS& p) {
  if (qc_stat_store_ok(p)) return;
  qc_message("ERROR: The marker store does not hold " + qc_stat_int(m_of(p)) + " markers of " +
                 qc_stat_int(n_of(p)) + " genotyped animals.",
             p.screen, qc_stat_log(p));
  // The kernels get only pointers and dimensions from the views below, so a store that is too
  // small has to be caught here.
  rt::fatal_stop();
}

gt::PackedView<const uint32_t> qc_stat_pack32(const QC_PARAMETERS& p) {
  const int64_t w = p.nword > 0 ? p.nword : 0;
  return gt::PackedView<const uint32_t>(reinterpret_cast<const uint32_t*>(p.genotypes_pack32.data()), w, n_of(p),
                                        w);
}
gt::PackedView<uint32_t> qc_stat_pack32_mut(QC_PARAMETERS& p) {
  const int64_t w = p.nword > 0 ? p.nword : 0;
  return gt::PackedView<uint32_t>(reinterpret_cast<uint32_t*>(p.genotypes_pack32.data()), w, n_of(p), w);
}
gt::MatrixRef<const int8_t> qc_stat_int8(const QC_PARAMETERS& p) {
  // Markers are the first dimension and animals the second, as in the packed store.
  return gt::MatrixRef<const int8_t>(p.genotypes_int8.data(), m_of(p), n_of(p));
}
gt::MatrixRef<int8_t> qc_stat_int8_mut(QC_PARAMETERS& p) {
  return gt::MatrixRef<int8_t>(p.genotypes_int8.data(), m_of(p), n_of(p));
}
gt::MatrixRef<const double> qc_stat_real64(const QC_PARAMETERS& p) {
  // Here the dimensions are the other way round, animals first. That is why the marker kernels are
  // called with 'N' for real64 and with 'T' for the other two storages; a new caller must keep
  // that pairing.
  return gt::MatrixRef<const double>(p.genotypes_real64.data(), n_of(p), m_of(p));
}
gt::MatrixRef<double> qc_stat_real64_mut(QC_PARAMETERS& p) {
  return gt::MatrixRef<double>(p.genotypes_real64.data(), n_of(p), m_of(p));
}

// ---- ReportFile ----

ReportFile::ReportFile(std::string_view name, const QC_PARAMETERS& p)
    : name_(rt::trim(name)), screen_(p.screen), log_(qc_stat_log(p)) {
  // An empty name and a failed open both end in fail(), so a report that has been constructed has
  // an open unit.
  if (name_.empty() || file_.open(name_) != 0) fail();
}

ReportFile::~ReportFile() = default;  // an unfinished report is removed

int ReportFile::write_text(std::string_view text) { return rt::write_line(file_.unit(), text); }

void ReportFile::check(int status) {
  if (status != 0) fail();
}

void ReportFile::close() {
  // A second call does nothing. Without a successful close() the report never gets its real name.
  if (!file_.is_open()) return;
  if (file_.commit() != 0) fail();
}

void ReportFile::fail() {
  // The temporary file is given up before the message and the stop, because fail() does not return
  // to a caller that could tidy up. The name and both output units were copied at construction, so
  // the parameters are not needed here.
  file_.abandon();
  qc_message("ERROR: The report file \"" + name_ + "\" cannot be written.", screen_, log_);
  rt::fatal_stop();
}

}  // namespace orvex::qc
