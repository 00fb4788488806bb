// The Hardy-Weinberg p-value table: marker number in 10 characters, the
// p-value and the statistic in 14 characters with 4 significant digits.
#include "qc/qc_hwe_table.h"

#include <algorithm>

#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

void qc_write_hwe_pvalues(const QC_PARAMETERS& p, std::span<const double> pvalues,
                          std::span<const double> statistics) {
  rt::WholeFile out;
  if (out.open(rt::trim(p.hwe_file)) != 0) return;
  out.note(rt::write_fmt(out.unit(), "(A10,2A14)", "SNP", "p-value", "statistic"));
  // Arrays shorter than the marker count end the table early rather than
  // reading past their end.
  const int64_t n =
      std::min<int64_t>({static_cast<int64_t>(std::max(p.nmarker, 0)), static_cast<int64_t>(pvalues.size()),
                         static_cast<int64_t>(statistics.size())});
  for (int64_t i = 0; i < n; ++i) {
    out.note(rt::write_fmt(out.unit(), "(I10,2G14.4E4)", static_cast<int>(i + 1), pvalues[static_cast<size_t>(i)],
                           statistics[static_cast<size_t>(i)]));
  }
  out.commit();
}

}  // namespace orvex::qc
