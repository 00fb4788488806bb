// Per-animal statistics of the quality-control run: call rates over the
// effective markers, the low-call-rate log, the call-rate file, and the
// removal of flagged animals from the genotyped pedigree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Called genotypes of every animal at the markers whose removal mark is not
// set (effective markers); resized to nanimal. Returns the number of
// effective markers.
int64_t qc_stat_called_per_animal(const QC_PARAMETERS& p, std::vector<int32_t>& called);

// Animal call rates, their summary and criterion, the call-rate file and the
// low-call-rate log (the part of the animal step before the Mendelian check).
void qc_animal_call_rate(QC_PARAMETERS& p);

// First blank-separated word of line n of the XrefID file when that line
// (its first 64 characters) holds at least two words, else blank; cut or
// padded to `length` characters.
std::string qc_xrefid_first_word(const QC_PARAMETERS& p, int32_t n, int32_t length);

// Makes the genotyped-pedigree entries of removed animals, and the entries
// that point to removed parents, negative. Calling it again changes nothing.
void qc_mark_removed_parents(QC_PARAMETERS& p);

}  // namespace orvex::qc
