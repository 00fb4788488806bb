// The genomic library's own quality control of markers and genotyped animals
// (`PRECREATEG`): allele frequencies and their reports, the choice of the
// centring and scaling frequencies, the call-rate, minor-allele-frequency and
// monomorphism filters, the after-check reports, and the centring and
// weighting of the genotype matrix that G is built from.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/genotype_passes.h"
#include "runtime/format.h"
#include "runtime/io_item.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

// What the set-up sequence keeps for the quality control and for G: the
// centring and scaling frequencies, the SNP weights and per-animal
// denominators the quality control leaves beside the centred matrix, the
// count of animals below the animal call-rate threshold, the library's
// allele-frequency vector (a copy of the centring frequencies) and the
// weights read from the SNP weights file.
struct GenomicSetupState {
  std::vector<double> centring_freq;
  std::vector<double> scaling_freq;
  std::vector<double> snp_weight;
  std::vector<double> animal_denominator;
  int32_t low_callrate_animals = 0;
  std::vector<double> allele_freq;
  std::vector<double> snp_weight_file;
  // The library's marker weights D of the APY road: 1, or the square roots
  // of the weights file.
  std::vector<double> D;
  // The genotype file's layout its clean copy keeps: the column of the first
  // marker and the width of a real genotype field (0 when the reading did
  // not record them: the clean copy measures the file's first line).
  int32_t snp_first_column = 0;
  int32_t snp_real_width = 0;
};
GenomicSetupState& genomic_setup_state();
void reset_genomic_setup_state();

// The missing genotype code as the genotype matrix holds it.
inline constexpr double kMissingGenotype = 5.0;

// Floors of a zero marker variance and a zero animal denominator (single
// precision constants, widened).
inline constexpr double kZeroVarianceFloor = static_cast<double>(1.0e-5f);
inline constexpr double kZeroDenominatorFloor = static_cast<double>(1.0e-8f);

// Labels of the SNP codes 0..10 and the animal codes 0..5, 20 characters each.
inline constexpr int32_t kQcLabelWidth = 20;
const std::array<std::string, 11>& snp_flag_labels();
const std::array<std::string, 6>& animal_flag_labels();
// The label of a code; blanks for a code outside the table.
const std::string& snp_flag_label(int32_t code);
const std::string& animal_flag_label(int32_t code);

// Texts of the quality control, as printed.
namespace qc_msg {
inline constexpr std::string_view kGMethod = "G method not implemented";
inline constexpr std::string_view kWrongFreq = "Wrong value estfreq";
inline constexpr std::string_view kDimension = "dimension of M:";
inline constexpr std::string_view kFreqNotInOrder = "frequency file not in order";
inline constexpr std::string_view kFreqReadError = "Error reading alle frequencies";
inline constexpr std::string_view kFreqOutside = "Error: allele frequency outside 0..1 in file at SNP";
inline constexpr std::string_view kReadingFreq = "Reading alleles frequencies from file:";
inline constexpr std::string_view kFreqRecordsRead = " records of allele frequencies read";
inline constexpr std::string_view kStatsTitle = " Statistics of alleles frequencies in the current population";
inline constexpr std::string_view kStatsTitleAfter1 =
    " Statistics of alleles frequencies in the current population after";
inline constexpr std::string_view kStatsTitleAfter2 =
    " Quality Control (MAF, monomorphic, call rate, HWE, Mendelian conflicts)";
inline constexpr std::string_view kEffectiveSnps = " Number of effective SNPs (after QC): ";
inline constexpr std::string_view kEffectiveAnimals = " Number of effective Individuals (after QC): ";
inline constexpr std::string_view kCallRateRemoved = " Quality Control - SNPs with Call Rate < callrate (";
inline constexpr std::string_view kWillRemoved = ") will removed: ";
inline constexpr std::string_view kExistNotRemoved = ") Exist - NOT REMOVED: ";
inline constexpr std::string_view kMafRemoved = " Quality Control - SNPs with MAF < minfreq (";
inline constexpr std::string_view kMonoRemoved = " Quality Control - Monomorphic SNPs will be removed: ";
inline constexpr std::string_view kMonoExist = " Quality Control - Monomorphic SNPs Exist - NOT REMOVED: ";
inline constexpr std::string_view kAnimRemoved = " Quality Control - Removed Animals with Call rate < callrate (";
inline constexpr std::string_view kAnimShould =
    " Quality Control - Animals that should be REMOVED for Call rate < callrate (";
inline constexpr std::string_view kLowCallOrig = " Genotyped Animal with low call rate  ";
inline constexpr std::string_view kLowCall = " Genotyped Animal with low call rate REMOVED";
inline constexpr std::string_view kZeroVariance = "!!! Locus with 0. variance,  total=";
inline constexpr std::string_view kAllMissingOrig =
    " All missing SNP for genotyped animal (#gen, renumber Id, Original Id) ";
inline constexpr std::string_view kAllMissing = " All missing SNP for genotyped animal (#gen, renumber Id) ";
inline constexpr std::string_view kMissingPct = " Genotypes missings (%): ";
inline constexpr std::string_view kMissingPctAfter = " Genotypes missings after cleannig (%): ";
inline constexpr std::string_view kAverageDenom = "Average denom. (scale): ";
inline constexpr std::string_view kCentreElapsed = "Center Matrix elapsed: ";
inline constexpr std::string_view kWeighting = "Weighting Z*= Z sqrt(D) => G = Z*Z*' = ZDZ'";
inline constexpr std::string_view kMoreWeights = "More rows in weigth file than the number of SNP";
inline constexpr std::string_view kMultipleTrait = " multiple trait analysis with weights not yet implemented";
inline constexpr std::string_view kWeightsRead = "weights (D) from file: ";
inline constexpr std::string_view kWeightRows = " Number of rows in the weight file not match the number of SNP: ";
inline constexpr std::string_view kWeightBad = "Error: SNP weight negative or not a number in file at row";
inline constexpr std::string_view kStoreShape = "PRECREATEG: the genotype store does not match its counts:";
inline constexpr std::string_view kCannotWrite = "ERROR: cannot write file ";
inline constexpr std::string_view kCannotRead = "ERROR: cannot read file ";
}  // namespace qc_msg

// Report files and their units.
inline constexpr std::string_view kFreqCountFile = "freqdata.count";
inline constexpr std::string_view kFreqAfterCleanFile = "freqdata.count.after.clean";
inline constexpr std::string_view kHeteFile = "hete.count";
inline constexpr std::string_view kHeteAnimFile = "hete.count.anim";
inline constexpr std::string_view kCallRateFile = "callrate";
inline constexpr std::string_view kCallRateAnimFile = "callrate_a";
inline constexpr std::string_view kGenCallRateFile = "Gen_call_rate";

// The driver's working data, shared by its steps.
struct QcWork {
  GenotypeMatrixView g;
  int32_t n_snp = 0;
  int32_t n_anim = 0;
  int32_t whichG = 1;
  int team = 1;
  std::vector<double> freq_computed;
  std::vector<double> freq_file;
  std::vector<double> freq_qc;
  std::vector<int8_t> snpflag;
  // Missing codes of each SNP as qc_frequencies counted them (empty when not
  // counted): qc_snp_call_rate takes them for the SNPs still in use and
  // counts the flagged ones again, so that the steps between may blank the
  // SNPs they flag. A step that changes other genotypes empties them.
  std::vector<int32_t> snp_missing;
  // SNPs in use counted by the after-check block; -1 when it did not run.
  int32_t snps_in_use_after_check = -1;
};

// The genotype matrix of the store in the layout the options chose; stops
// when its extents differ from the store's counts.
GenotypeMatrixView genomic_genotype_view();

// Pedigree code of genotyped animal k (from 0), and its original identifier
// cut or padded to 25 characters (stops when the pedigree has none for it).
int32_t qc_pedigree_code(int64_t k);
std::string qc_original_id(int64_t k);

// Steps of the driver, in their order; each may be called alone by a test
// that fills QcWork itself.
void qc_frequencies(QcWork& w);
void qc_heterozygosity_reports(QcWork& w);
void qc_frequency_statistics(std::span<const double> v, bool after_checks);
void qc_read_frequency_file(QcWork& w);
void qc_choose_frequencies(QcWork& w, int32_t whichfreq);
void qc_snp_call_rate(QcWork& w);
void qc_minor_allele_frequency(QcWork& w);
void qc_monomorphic(QcWork& w);
void qc_animal_call_rate(QcWork& w);
// Half the mean genotype over the animals in use (flag 0), 0 when none.
void qc_frequencies_of_animals_in_use(QcWork& w, std::vector<double>& freq);
// freq_computed over the animals in use, and "freqdata.count.after.clean".
void qc_frequencies_after_checks(QcWork& w);
void qc_after_check_block(QcWork& w);
// Whether the options ask for the after-check block.
bool qc_after_check_requested();
void qc_simple_imputation(QcWork& w);
void qc_prepare_for_g(QcWork& w);

// The driver: `whichG` the method number of G, `whichfreq` the option of that
// name; `threads` the team of its passes (the library's default team when 0).
void PRECREATEG(int32_t& whichG, int32_t& whichfreq, int threads = 0);

// A report file of the quality control on its unit: lines gathered in large
// blocks, the file written under a temporary name and renamed when complete.
// A failure to create or write it prints "ERROR: cannot write file " with
// the name and the reason and stops the run.
class QcReportFile {
 public:
  QcReportFile(std::string_view name, int unit);
  ~QcReportFile();
  QcReportFile(const QcReportFile&) = delete;
  QcReportFile& operator=(const QcReportFile&) = delete;
  // One record through a format, or list-directed.
  template <class... A>
  void fmt(std::string_view format_text, const A&... a) {
    add(format_text, runtime::out_items(a...));
  }
  // One record through a parsed format: the form for long per-SNP files.
  void line(const runtime::Format& f, std::span<const runtime::OutItem> items);
  template <class... A>
  void list(const A&... a) {
    add_list(runtime::out_items(a...));
  }
  // Lines formatted elsewhere, each ending in a newline (a piece of a line
  // is kept until the rest of it comes).
  void lines(std::string_view text);
  // Lines gathered by the caller, passed on (and `text` emptied) once they
  // reach about a megabyte.
  void spill(std::string& text) {
    if (text.size() >= (size_t{1} << 20)) {
      lines(text);
      text.clear();
    }
  }
  void close();

 private:
  void add(std::string_view format_text, const std::vector<runtime::OutItem>& items);
  void add_list(const std::vector<runtime::OutItem>& items);
  void flush_text(bool all = false);
  [[noreturn]] void fail();
  std::string name_;
  std::string text_;
  runtime::WholeFile out_;
  bool closed_ = false;
};

}  // namespace orvex::genomic
