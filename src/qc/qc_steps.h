// The steps of a quality-control run, called in a fixed order by the main
// program. Each step receives the run's record, decides by itself whether it
// has work (its item switched on, its file given, a dry run), reports every
// failure through qc_diagnosis and otherwise returns.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qc/qc_parameters.h"
#include "runtime/units.h"

namespace orvex::qc {

// One line of a step's dry-run listing, on the screen.
inline void dry_line(std::string_view text) { runtime::write_line(runtime::kStdoutUnit, text); }

// How many marks are set (non-zero): removed animals or markers.
inline int64_t count_set(const std::vector<int32_t>& marks) {
  int64_t c = 0;
  for (int32_t m : marks) c += m != 0 ? 1 : 0;
  return c;
}

// Line counts, pedigree identifier width, marker-file container, format and
// first line, side-file line counts, the identifier hash table.
void qc_quick_checks(QC_PARAMETERS& p);
// Map, sex chromosomes, the whole marker file, XrefID and allele-frequency files.
void qc_genomic_checks(QC_PARAMETERS& p);
// Reads the status file of an earlier run (only when lstatfile is set).
void qc_read_quality_status(QC_PARAMETERS& p);
// Every genotype into the marker store, identifiers into the hash table.
void qc_genomic_read(QC_PARAMETERS& p);
// Pedigree load and its missing-parent, sire-dam and loop checks.
void qc_pedigree_checks(QC_PARAMETERS& p);
// Genotyped animals against the pedigree.
void qc_genotype_pedigree_consistency(QC_PARAMETERS& p);
// Exclude and skip lists of markers, animals and chromosomes.
void qc_additional_file_checks(QC_PARAMETERS& p);
// Identical genotypes within the marker file or against a second one.
void qc_check_genomic_identity(QC_PARAMETERS& p);
// Per-marker statistics and flags.
void qc_marker_statistics(QC_PARAMETERS& p);
// Per-animal call rates and Mendelian conflicts.
void qc_animal_statistics(QC_PARAMETERS& p);
// Allele frequencies without the rejected markers and animals.
void qc_recalculate_allele_frequency(QC_PARAMETERS& p);
// A step kept in the sequence for the statistics module; it has no work.
void qc_reserved_step(QC_PARAMETERS& p);
// Heritability-of-gene-content test.
void qc_h2_gene_content(QC_PARAMETERS& p);
// Writes the quality status file.
void qc_write_quality_status(QC_PARAMETERS& p);
// Writes the clean files (only with save_clean).
void qc_write_clean_files(QC_PARAMETERS& p);

}  // namespace orvex::qc
