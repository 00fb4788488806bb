// Selection of the markers and animals removed from the clean files.
#include "qc/qc_clean_select.h"

#include <algorithm>

namespace orvex::qc {

bool qc_marker_removal_code(const QC_PARAMETERS& p, int32_t k) {
  if (k < 1 || k > kMarkerFlagCodes) return false;
  // The two arrays are indexed differently: the user's selection starts at 0, the checked marks at
  // the code itself. Code 3 reads cleanup_marker_flags[2] and marker_flag_checked[3].
  return p.cleanup_marker_flags[static_cast<size_t>(k - 1)] != 0 && p.marker_flag_checked[static_cast<size_t>(k)];
}

bool qc_animal_removal_code(const QC_PARAMETERS& p, int32_t k) {
  if (k < 1 || k > kAnimalFlagCodes) return false;
  return p.cleanup_animal_flags[static_cast<size_t>(k - 1)] != 0 && p.animal_flag_checked[static_cast<size_t>(k)];
}

void qc_select_removed(const QC_PARAMETERS& p, std::vector<int32_t>& marker_removed,
                       std::vector<int32_t>& animal_removed) {
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
  const auto nm = static_cast<size_t>(std::max(p.nmarker, 0));
  const auto na = static_cast<size_t>(std::max(p.nanimal, 0));
  marker_removed.assign(nm, 0);
  animal_removed.assign(na, 0);
  // Markers beyond the end of the flag vector keep the 0 from assign and so stay in the clean
  // files.
  for (size_t i = 0; i < nm && i < p.marker_flag.size(); ++i) {
    if (qc_marker_removal_code(p, p.marker_flag[i])) marker_removed[i] = -1;
  }
  for (size_t i = 0; i < na && i < p.animal_flag.size(); ++i) {
    if (qc_animal_removal_code(p, p.animal_flag[i])) animal_removed[i] = -1;
  }
}

}  // namespace orvex::qc
