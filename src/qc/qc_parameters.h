// The one record of a quality-control run: every option value, the layout of
// the input files, the derived output names, the marker store, the flags of
// markers and animals, the pedigree tables and the identifier hash table.
// The main program owns it and hands it by reference to every step.
//
// Conventions of the record: texts hold their value without trailing blanks
// (an empty string is a blank field) and are never cut, whatever their
// length; "flag arrays" hold one 32-bit value per item, 0 false and any other
// value (usually -1) true; two-dimensional arrays are stored column by column
// with the first index running fastest; an empty vector is an array that is
// not allocated.
//
// The file readers know several fields under longer names; they are these:
// snp_file snpfile, snp_file_header snpfile_header, snp_container
// marker_container, snp_format marker_format, n_markers nmarker, n_genotyped
// nanimal, words_per_animal nword, pack32_store / int8_store / real64_store
// genotypes_pack32 / genotypes_int8 / genotypes_real64, fast_read fastread,
// pedigree_file pedfile, pedigree_given lpedfile, pedigree_positions
// ped_position, pedigree_renumbered integer_pedigree, upg_rule upg,
// pedigree_table ped, pedigree_entries nped, id_rows id_row, map_file mapfile,
// map_given lmapfile, marker_chr chromosome, n_sex_chr / n_exclude_chr /
// n_skip_chr nsex_chr / nexclude_chr / nskip_chr, xrefid_file xrefid,
// xrefid_given lxrefid, xrefid_codes xref_code, maf_file maffile, maf_given
// lmaffile, exclude_/skip_marker_flags exclude_/skip_marker_ids,
// exclude_/skip_animal_flags exclude_/skip_animal_ids, identity_marker_file
// snpfile_identity, identity_subset_method subset_method, identity_subset_file
// subset_file_id, identity_report_file identical_file, screen_output screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_held_markers.h"
#include "runtime/big_alloc.h"
#include "runtime/line_count.h"

namespace orvex::qc {

// Marker flag codes run from 1 to 10, animal flag codes from 1 to 4; 0 is "OK".
inline constexpr int kMarkerFlagCodes = 10;
inline constexpr int kAnimalFlagCodes = 4;

// Test that tells whether a pedigree identifier stands for an unknown parent.
using UnknownParentTest = bool (*)(std::string_view id);

struct QC_PARAMETERS {
  // ---- marker file and its layout ----
  std::string marker_container = "plain";  // "plain" or "gzip"
  std::string marker_format = "text";      // the only format the run reads
  std::string marker_storage = "pack32";   // "pack32", "int8" or "real64"
  std::string snpfile;                     // marker file
  std::string mapfile;                     // map file
  std::string xrefid;                      // cross-reference (XrefID) file
  int32_t snpfile_header = 0;              // header lines at the top of the marker file
  int32_t line_length = 0;                 // characters in a marker-file line
  int32_t id_width = 0;                    // characters of the animal identifier
  int32_t leading_columns = 0;             // characters before the first genotype
  int32_t nmarker = 0;                     // number of markers
  int32_t genotype_width = 0;              // characters of one genotype
  int32_t genotype_precision = 0;          // decimals of a real genotype
  bool real_genotypes = false;             // genotypes are real numbers
  int32_t nword = 0;                       // 32-bit words per animal in "pack32": (nmarker-1)/16+1
  int32_t nanimal = 0;                     // genotyped animals

  // ---- marker store: only the one named by marker_storage is filled ----
  // The packed store starts unset: the threads that fill it touch it first.
  orvex::runtime::UnsetVector<int32_t> genotypes_pack32;  // (nword, nanimal), 16 two-bit genotypes a word
  std::vector<int8_t> genotypes_int8;                     // (nmarker, nanimal)
  // Line feeds of the marker file per byte range, from the quick checks'
  // count, and the store the whole-file check packed for the read step.
  orvex::runtime::LineFeedIndex marker_line_index;
  HeldMarkerStore held_markers;
  std::vector<double> genotypes_real64;  // (nanimal, nmarker)
  std::vector<int32_t> xref_code;        // (nanimal) codes from the XrefID file, marker-file order

  // ---- input switches ----
  bool lsnpfile = false;
  bool lxrefid = false;
  bool lmapfile = false;
  bool check_format = true;  // check the whole marker file, not only its first line
  bool diagnosis = true;     // failures are explained and halt the run
  bool fastread = false;
  bool check_identity = false;
  bool map_header = false;       // the first map line is a header
  std::string snpfile_identity;  // second marker file of the identity check; empty: within
  std::string maffile;           // allele-frequency file
  bool lmaffile = false;

  // ---- map and chromosomes ----
  std::vector<double> allele_freq;  // (nmarker)
  std::vector<int32_t> chromosome;  // (nmarker)
  std::vector<int32_t> sex_chr;
  int32_t nsex_chr = 0;
  std::vector<int32_t> exclude_chr;
  int32_t nexclude_chr = 0;
  std::vector<int32_t> skip_chr;
  int32_t nskip_chr = 0;
  bool map_extra_columns = false;  // some map line has more than three columns
  int32_t map_chr_column = 2;
  int32_t map_pos_column = 3;
  int32_t map_name_column = 0;  // 0: no name column

  // ---- flags of markers and animals ----
  std::vector<int32_t> marker_flag;       // (nmarker) 0 "OK", 1..10, or 11 skipped on request
  std::vector<int32_t> animal_flag;       // (nanimal) 0 "OK", 1..4, or 6 skipped on request
  std::vector<int32_t> marker_keep_mask;  // (nword) pack32 mask: 11 keeps a marker, 00 rejects it
  std::vector<int32_t> marker_skip;       // (nmarker) skipped by the quality control
  std::vector<int32_t> animal_skip;       // (nanimal) left out of the quality control
  // Counts of the pack32 store kept for later steps. Per marker over every
  // animal: called and allele counts taken by the marker step and zeroed for
  // the markers a masking clears, so that the frequencies after cleaning read
  // only the columns of the animals left out (`store`: the store's first word
  // when they were taken; null when none are kept). Per animal: called
  // genotypes of the markers in `kept_markers` (1 kept), taken by the masking
  // pass for the animal call rates (`masked_store` likewise).
  struct StoreCounts {
    const int32_t* store = nullptr;
    std::vector<int32_t> called;
    std::vector<int32_t> allele;
    const int32_t* masked_store = nullptr;
    std::vector<uint8_t> kept_markers;
    std::vector<int32_t> animal_called;
  } store_counts;

  // ---- genomic identity check ----
  int32_t random_markers_identity = 0;  // markers drawn at random; 0: all
  std::string subset_method = "rand";   // "rand" or "file"
  std::string subset_file_id;           // fixed marker subset
  bool save_markers_identity = false;

  // ---- run mode, items and thresholds ----
  bool lstatfile = false;  // a status file of an earlier run is read
  bool remove_markers = true;
  bool remove_animals = true;
  bool lcrm = true;                                              // marker call rate
  bool lmaf = true;                                              // minor-allele frequency
  bool lmono = true;                                             // monomorphic markers
  bool lhwe = false;                                             // Hardy-Weinberg equilibrium
  bool lcra = true;                                              // animal call rate
  bool lpar = true;                                              // parent-progeny conflicts
  bool trio = false;                                             // Mendelian checks by trios; false: by duos
  bool lh2gc = false;                                            // heritability of gene content
  std::array<bool, kMarkerFlagCodes + 1> marker_flag_checked{};  // indexed by flag code 0..10
  std::array<bool, kAnimalFlagCodes + 1> animal_flag_checked{};  // indexed by flag code 0..4
  // Thresholds hold single-precision constants widened to double.
  double crm_threshold = static_cast<double>(0.9f);
  double maf_threshold = static_cast<double>(0.05f);
  double hwe_threshold = 0.15;
  double hwe_pvalue = static_cast<double>(1e-9f);
  double cra_threshold = static_cast<double>(0.9f);
  double exclusion_threshold = static_cast<double>(0.01f);
  double exclusion_threshold_snp = static_cast<double>(0.1f);
  double threshold_identity = static_cast<double>(0.99f);
  std::array<double, 2> bound_h2gc{static_cast<double>(0.97f), static_cast<double>(0.98f)};

  // ---- exclude and skip lists ----
  bool lexclude_marker_list = false;
  bool lexclude_animal_list = false;
  std::string exclude_marker_list;
  std::string exclude_animal_list;
  std::vector<int32_t> exclude_marker_ids;  // (nmarker) flag array
  std::vector<int32_t> exclude_animal_ids;  // (nanimal) flag array
  bool lskip_marker_list = false;
  bool lskip_animal_list = false;
  std::string skip_marker_list;
  std::string skip_animal_list;
  std::vector<int32_t> skip_marker_ids;  // (nmarker) flag array
  std::vector<int32_t> skip_animal_ids;  // (nanimal) flag array

  // ---- parentage report switches ----
  bool outcallrate = false;
  int32_t number_parent_progeny_evaluations = 100;
  bool outparent_progeny = false;
  bool out_snp_exclusion_error_rate = false;

  // ---- pedigree ----
  std::string pedfile;
  bool lpedfile = false;
  int32_t ped_depth = 2147483647;
  std::array<int32_t, 3> ped_position{1, 2, 3};  // columns of animal, sire, dam
  int32_t ped_id_width = 20;
  // Characters of an identifier key of id_table: the wider of the pedigree's
  // and the marker file's identifiers, a multiple of 4 and at least 4 (set
  // by the quick checks).
  int32_t pedigree_key_chars = 0;
  bool integer_pedigree = false;        // identifiers are integer codes (with an XrefID file)
  orvex::hashing::hash_table id_table;  // identifiers of pedigree and genotyped animals
  std::string upg = "zero+negat";       // "zero+negat", "negative" or "zero"
  UnknownParentTest unknown_parent_test = nullptr;
  std::vector<int64_t> id_row;         // indexed 0..nped: slot of id_table per animal code
  std::vector<int32_t> ped;            // (2, nped): sire code, dam code
  std::vector<int32_t> genotyped_ped;  // (2, nanimal): genotype indices of sire and dam
  int32_t nped = 0;
  std::string id_table_storage = "fil";
  std::string dot_file = "qc_pedigree_loop.dot";

  // ---- run control ----
  int32_t screen = 1;    // progress lines on the screen when above 0
  int32_t log_unit = 9;  // log unit; below 1: no log
  bool dry_run = false;
  bool halt_on_warning = false;
  int32_t num_threads = 1;
  int32_t gzip_level = -1;  // -1: the library default
  bool save_status = true;
  std::string log_file = "orvex.log";

  // ---- output file names ----
  std::string freq_file = "freqdata.count";
  std::string hwe_file = "hwe.count";
  std::string callrate_file = "callrate";
  std::string callrate_a_file = "callrate_a";
  std::string gen_call_rate_file = "Gen_call_rate";
  std::string snp_mendelian_file = "SNP_Mendelian_error_rate";
  std::string gen_conflicts_file = "Gen_conflicts";
  std::string gen_conflicts_all_file = "Gen_conflicts_all";
  std::string h2gc_file = "h2_gc_test";
  std::string identical_file = "Identical_genotypes";
  // The status file to write; in a status-file run (lstatfile) the status
  // file to read. In such a run the options that name the status file to
  // write never change it, so that the earlier run's file is the one read
  // and nothing is written over it.
  std::string status_file = "orvex.status";
  bool status_not_saved = false;  // the status file could not be written: the run ends non-zero
  bool save_clean = false;
  std::string clean_suffix = "_clean";
  std::string clean_snpfile;
  std::string clean_mapfile;
  std::string clean_xrefid;
  std::string freq_after_clean_file = "freqdata.count.after.clean";
  std::string snps_removed_file;
  std::string animals_removed_file;

  // ---- clean-file selection and debugging ----
  // Entry k-1 belongs to flag code k; -1 (true) removes items with that code.
  std::array<int32_t, kMarkerFlagCodes> cleanup_marker_flags{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int32_t, kAnimalFlagCodes> cleanup_animal_flags{-1, -1, -1, -1};
  int32_t debug = 0;
};

// Empties the arrays that a new run fills (not animal_skip, the list-entry
// arrays, ped and genotyped_ped), takes the first free unit from 10 as the log
// unit (-1 when none) and marks flag code 0 as checked.
void qc_init_parameters(QC_PARAMETERS& p);
// The same emptying without touching log_unit and the checked flags.
void qc_init_parameters_v2(QC_PARAMETERS& p);
// Releases every array the finalisation releases, in its order; silent.
void qc_free_parameters(QC_PARAMETERS& p);

}  // namespace orvex::qc
