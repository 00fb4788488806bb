// Per-marker report files of the statistics steps.
#include "qc/qc_stat_reports.h"

#include <string>

#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "runtime/text.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {
size_t markers_of(const QC_PARAMETERS& p, size_t available) {
  const size_t m = p.nmarker > 0 ? static_cast<size_t>(p.nmarker) : 0;
  // The smaller of nmarker and the array length, so a short array gives a shorter report instead
  // of a read past its end.
  return m < available ? m : available;
}
}  // namespace

void qc_save_marker_statistics(const QC_PARAMETERS& p, std::span<const double> freq, bool with_flags,
                               std::string_view file) {
  // An output name given by the caller comes first; an empty one falls back to freq_file.
  ReportFile out(file.empty() ? std::string_view(p.freq_file) : file, p);
  const size_t m = markers_of(p, freq.size());
  for (size_t i = 0; i < m; ++i) {
    const double f = freq[i];
    // NaN fails both comparisons, so it is also shown as 0.
    const double shown = (f >= 0.0 && f <= 1.0) ? f : 0.0;
    const int32_t number = static_cast<int32_t>(i + 1);
    if (with_flags) {
      const int32_t code = i < p.marker_flag.size() ? p.marker_flag[i] : 0;
      out.fmt("(I10,F10.6,1X,A)", number, shown, std::string(rt::trim_right(qc_marker_flag_label(code))));
    } else {
      out.fmt("(I10,F10.6)", number, shown);
    }
  }
  // Each writer has to end with close(), which gives the report its real name; leaving early would
  // drop it.
  out.close();
}

void qc_save_hwe_statistics(const QC_PARAMETERS& p, std::span<const double> pvalue,
                            std::span<const double> statistic) {
  ReportFile out(p.hwe_file, p);
  // The widths 10, 14 and 14 are those of the data lines, which keeps the headings above their
  // columns.
  out.fmt("(A10,A14,A14)", std::string("SNP"), std::string("p-value"), std::string("statistic"));
  // The shorter of the two arrays sets the limit, since both are read at the same index.
  const size_t m = markers_of(p, pvalue.size() < statistic.size() ? pvalue.size() : statistic.size());
  for (size_t i = 0; i < m; ++i) {
    out.fmt("(I10,2G14.4E4)", static_cast<int32_t>(i + 1), pvalue[i], statistic[i]);
  }
  out.close();
}

void qc_save_marker_call_rate(const QC_PARAMETERS& p, std::span<const double> call_rate,
                              std::span<const int32_t> called) {
  ReportFile out(p.callrate_file, p);
  const int32_t n = p.nanimal > 0 ? p.nanimal : 0;
  const size_t m = markers_of(p, call_rate.size() < called.size() ? call_rate.size() : called.size());
  for (size_t i = 0; i < m; ++i) {
    // The third value is the missing count: 100 animals with 97 called give 3. The cast makes the
    // rate print with single precision.
    out.list(static_cast<int32_t>(i + 1), static_cast<float>(call_rate[i]), n - called[i], n);
  }
  out.close();
}

}  // namespace orvex::qc
