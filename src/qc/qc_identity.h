// Pieces of the genomic identity step: the second marker file read into a
// record of its own, reduced stores that keep only the chosen markers, views
// of a record's store for the identity kernels, and the report and subset
// listing written from the kernels' pair lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qc/qc_identity_kernels.h"
#include "qc/qc_parameters.h"

namespace orvex::qc {

// Name of the listing of the markers a subset compares on.
inline constexpr std::string_view kSubsetMarkersFile = "Subset_markers_used_in_identity_checks";

// Statuses of qc_read_secondary_genomic_data besides 0.
inline constexpr int32_t kSecondaryMarkerCount = 1;  // the two files differ in their number of markers
inline constexpr int32_t kSecondaryStorage = 2;      // real genotypes in the second file, integer store in the run

// Reads snpfile_identity into `second` (nothing when it is blank; the status
// is then left as it was): screen, log unit, check_format, diagnosis switch,
// header-line count and marker storage come from the run's record, so that
// both files are held in one storage; then the quick checks, file checks and
// genotype read. Status 0; 1 the numbers of markers differ; 2 the second file
// holds real genotypes while the run keeps integer codes (the two cannot share
// one storage). Either mismatch is found before the genotypes are read.
void qc_read_secondary_genomic_data(const QC_PARAMETERS& p, QC_PARAMETERS& second, int32_t& status);

// Fills the store of `target` named by source.marker_storage with the source's
// genotypes of the markers whose mask entry has bit 0 set, in marker order,
// for every animal (the target's other fields are untouched). Returns the
// number of markers kept; -1 when the source's store does not hold its
// nanimal animals of nmarker markers; -255 when the store cannot be allocated.
int64_t qc_select_marker_subset(const QC_PARAMETERS& source, QC_PARAMETERS& target, std::span<const int32_t> mask);

// The three store views of a record for the kernels, given the number of
// markers its store holds. A store smaller than nanimal animals of that size
// gives an empty view.
IdentityStore<uint32_t> qc_identity_view_pack32(const QC_PARAMETERS& p, int64_t nmarker);
IdentityStore<int8_t> qc_identity_view_int8(const QC_PARAMETERS& p, int64_t nmarker);
IdentityStore<double> qc_identity_view_real64(const QC_PARAMETERS& p, int64_t nmarker);

// Identifier of the animal with genotype index k (1-based) in the record:
// its id_table key through id_row, trailing blanks removed; "NA" when the
// record has no such entry.
std::string qc_identity_animal_id(const QC_PARAMETERS& p, int64_t k);

// Writes `file` (through a temporary name in the same folder, then renamed):
// the title line, then one line per pair line read list-directed from the
// start of `scratch_unit`, with the identifiers from `first` and `other`.
// Returns 0, or the status of the failing open, write or rename.
int32_t qc_write_identity_report(int32_t scratch_unit, const std::string& file, const QC_PARAMETERS& first,
                                 const QC_PARAMETERS& other);

// Writes the 1-based positions of the marked markers, one a line, ascending.
int32_t qc_write_subset_markers(const std::string& file, std::span<const int32_t> mask);

}  // namespace orvex::qc
