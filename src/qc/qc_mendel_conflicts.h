// Mendelian conflicts between genotyped progeny and their genotyped parents
// (by duo or trio), the marker and parent-progeny criteria built on them, and
// their reports "SNP_Mendelian_error_rate", "Gen_conflicts" and
// "Gen_conflicts_all".
#pragma once

#include <cstdint>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Counts of the genotyped animals whose flag is 0 (effective), of their
// sires and dams with flag 0 and of the trios among them.
void qc_count_parent_pairs(const QC_PARAMETERS& p, int32_t& effective, int32_t& sires, int32_t& dams,
                           int32_t& trios);

// Conflict counts of one kernel run over the markers with a positive
// chromosome code: per animal (2 x nanimal, sire row then dam row), per
// marker, and the number of comparisons.
struct MendelCounts {
  std::vector<int32_t> per_animal;
  std::vector<int32_t> per_marker;
  int32_t comparisons = 0;
};
// Runs the conflict kernel of the storage with `compared` (one entry per
// marker, non-zero for a compared marker) over genotyped_ped.
void qc_mendel_count(const QC_PARAMETERS& p, const std::vector<int32_t>& compared, MendelCounts& counts);

// The check as a whole: runs only with a marker file, a pedigree and the
// parent-progeny item; flags markers (code 5) and progeny (code 2).
void qc_mendelian_conflicts(QC_PARAMETERS& p);

}  // namespace orvex::qc
