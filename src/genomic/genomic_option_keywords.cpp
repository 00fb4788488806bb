// The effects of the genomic OPTION keywords for the inputs, the map, the
// matrix records and their file formats, the relationship-matrix methods, the
// marker quality control and the exports. Each is run by the option reader at
// its place in the fixed reading order, so a later keyword overrides what an
// earlier one set whatever the order of the lines. Echo texts are the
// system's own, wrong defaults and typos included.
#include "genomic/genomic_option_keywords.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "genomic/matrix_info.h"
#include "model/options.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Cuts toward zero and clamps, since converting an out-of-range or NaN value to an integer is
// undefined in C++. So 3.9 gives 3, -3.9 gives -3, 3e9 gives 2147483647 and NaN gives 0. The
// comparison is made in double because a float cannot hold 2147483647 exactly.
int32_t integer_of(float value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(static_cast<double>(value));
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}

// Only the first 10 characters are read, so "12345678901" gives 1234567890. On failure the target
// is left alone, which lets callers pass a setting directly and keep its default when the text is
// no integer.
bool try_read_i10(std::string_view text, int32_t& value) {
  int32_t v = 0;
  if (rt::read_fmt(text.substr(0, std::min<size_t>(text.size(), 10)), "(I10)", v) != 0) return false;
  value = v;
  return true;
}

// Finds the spelling to show in an error message. With two accepted names the first is looked up
// again: n1 stays negative when that name was not given, and then the second must be the one in
// use.
std::string given_keyword(const OptionLookup& r) {
  if (r.name2.empty()) return std::string(r.name1);
  int32_t n1 = -1;
  model::get_option(r.name1, n1);
  return std::string(n1 >= 0 ? r.name1 : r.name2);
}

// Reads the text of value k rather than its single-precision number, so large integers keep all
// their digits. Text that is no integer stops the run, and the caller needs no check of its own; k
// must be below the number of values.
int32_t read_i10(const OptionLookup& r, size_t k) {
  int32_t v = 0;
  if (!try_read_i10(r.text(k), v)) {
    rt::stop_with_lines(
        {"OPTION " + given_keyword(r) + ": the value \"" + std::string(r.text(k)) + "\" is not an integer"});
  }
  return v;
}

// Differs from read_i10 in passing the whole text to the list-directed reader instead of a field
// of 10 characters; the stop on failure is the same.
int32_t read_list_integer(const OptionLookup& r, size_t k) {
  int32_t v = 0;
  if (rt::list_read_str(r.text(k), v) != 0) {
    rt::stop_with_lines(
        {"OPTION " + given_keyword(r) + ": the value \"" + std::string(r.text(k)) + "\" is not an integer"});
  }
  return v;
}

// The double is read from the text itself, so it does not lose digits by passing through the
// single-precision numbers in r.values.
double read_list_real(const OptionLookup& r, size_t k) {
  double v = 0.0;
  if (rt::list_read_str(r.text(k), v) != 0) {
    rt::stop_with_lines(
        {"OPTION " + given_keyword(r) + ": the value \"" + std::string(r.text(k)) + "\" is not a number"});
  }
  return v;
}

void echo(std::string_view text) { rt::write_line(rt::kStdoutUnit, text); }

// An absent keyword, or one without a value, leaves the target at its default and echoes nothing.
// Further values are ignored.
void set_i10(const OptionLookup& r, int32_t& target, std::string_view text) {
  if (!r.with_value()) return;
  target = read_i10(r, 0);
  echo(text, target);
}

// Takes the number already parsed as single precision and truncates it, so 2.7 is accepted as 2,
// where set_i10 reads the text as an integer. Above 16777216 single precision no longer holds all
// integers: 16777217 arrives as 16777216.
void set_integer(const OptionLookup& r, int32_t& target, std::string_view text) {
  if (!r.with_value()) return;
  target = integer_of(r.values[0]);
  echo(text, target);
}

// The target is a double, but the echo prints the single-precision number it came from, so no
// extra digits from the wider type appear in the output.
void set_single(const OptionLookup& r, double& target, std::string_view text) {
  if (!r.with_value()) return;
  target = widened(r.values[0]);
  echo(text, r.values[0]);
}

// The text is cut to kOptionTextLength first and trimmed afterwards, so blanks that end up at the
// cut are removed too. Leading blanks are kept.
std::string option_file_name(std::string_view s) {
  return std::string(rt::trim_right(s.substr(0, std::min<size_t>(s.size(), kOptionTextLength))));
}

namespace {

// A reference to the shared records; the keyword functions change the matrix switches in place
// through it.
GenomicMatrices& mat() { return genomic_matrices_state(); }

// The reals that arrive as single-precision numbers are echoed as that value.
float single(double stored) { return static_cast<float>(stored); }

// ---- keywords that set one switch ----

enum class When { present, alone };

// One row stands for one keyword that stores a fixed value in one switch. The member pointer names
// the switch, so a new keyword of this kind needs a row in the table and no function.
struct FlagKeyword {
  std::string_view name1;
  // With "alone" a keyword that carries a value is ignored; with "present" its values are accepted
  // and disregarded.
  When when;
  bool GenomicOptions::*flag;
  // This is usually true, but a pair such as new_format and old_format writes opposite values to
  // the same switch, and the one that runs later decides.
  bool value;
  std::string_view echo1;
  std::string_view echo2 = {};
  bool echo_value = false;  // the switch follows the first echo text
};

// Shared by the keywords for the separate weights and for sameWeights, which print it after their
// own echo.
constexpr std::string_view kOldOption = "* Old option !! USE CAREFULLY ONLY IN APPLICATIONS PROGRAMS !!!";

// clang-format off
constexpr FlagKeyword kFlagKeywords[] = {
    {"check_same_position", When::present, &GenomicOptions::check_same_position, true, "* Check SNPs in same position: "},
    {"SaveFinalZ", When::alone, &GenomicOptions::save_final_z, true, "* Save the final Z-matrix (default=.false.)"},
    {"saveDiagG", When::alone, &GenomicOptions::save_diag_g, true, "* Save Diagonal elements (binary) of G matrix (default=.false.)"},
    {"saveDiagGRen", When::alone, &GenomicOptions::save_diag_g_ren, true, "* Save Diagonal elements of G matrix with renumID (default=.false.)"},
    {"saveHinv", When::alone, &GenomicOptions::save_hinv, true, "* Save H Inverse matrix (default=.false.)"},
    {"saveHinvOrig", When::alone, &GenomicOptions::save_hinv_orig, true, "* Save H Inverse matrix with original ID (default=.false.)"},
    {"saveDiagH", When::alone, &GenomicOptions::save_diag_h, true, "* Save diag(H)  (default=.false.)"},
    {"saveDiagHOrig", When::alone, &GenomicOptions::save_diag_h_orig, true, "* Save diag(H) with original id  (default=.false.)"},
    {"saveGimA22iOrig", When::alone, &GenomicOptions::save_gima22i_orig, true, "* Save GimA22i matrix with original ID (default=.false.)"},
    {"saveGimA22iRen", When::alone, &GenomicOptions::save_gima22i_ren, true, "* Save GimA22i matrix with renum ID (default=.false.)"},
    {"saveDiagApyG", When::alone, &GenomicOptions::save_diag_apyg, true, "* Save Diag ApyG matrix (default=.false.)"},
    {"saveDiagApyGRen", When::alone, &GenomicOptions::save_diag_apyg_ren, true, "* Save Diag ApyG matrix with renum ID (default=.false.)"},
    {"saveDiagApyGiRen", When::alone, &GenomicOptions::save_diag_apygi_ren, true, "* Save Diag ApyGi matrix with renum ID (default=.false.)"},
    {"saveDiagA22iRen", When::alone, &GenomicOptions::save_diag_a22i_ren, true, "* Save Diag A22i matrix with renum ID (default=.false.)"},
    {"saveAinv", When::alone, &GenomicOptions::save_ainv, true, "* Save A Inverse matrix (default=.false.)"},
    {"saveAinvOrig", When::alone, &GenomicOptions::save_ainv_orig, true, "* Save A Inverser matrix with origianl ID (default=.false.)"},
    {"saveGOrig", When::alone, &GenomicOptions::save_g_orig, true, "* Save G matrix with original ID (default=.false.)"},
    {"saveRawGOrig", When::alone, &GenomicOptions::save_raw_g_orig, true, "* Save raw G matrix with original ID (default=.false.)"},
    {"saveA22Orig", When::alone, &GenomicOptions::save_a22_orig, true, "* Save A22 matrix with Original ID (default=.false.)"},
    {"saveGInverseOrig", When::alone, &GenomicOptions::save_gi_orig, true, "* Save G-Inverse matrix with original ID (default=.false.)"},
    {"saveA22InverseOrig", When::alone, &GenomicOptions::save_a22i_orig, true, "* Save A22-Inverse matrix with Original ID (default=.false.)"},
    {"saveDiagGOrig", When::alone, &GenomicOptions::save_diag_g_orig, true, "* Save Diagonal of G matrix with original ID (default=.false.)"},
    {"saveDiagA22Orig", When::alone, &GenomicOptions::save_diag_a22_orig, true, "* Save Diagonal of A22 matrix with original ID (default=.false.)"},
    {"readOrigId", When::alone, &GenomicOptions::lorigID, true, "* read original ID from col #10 in murdexxx.ped (default=.false.)"},
    {"SaveGmA22stat", When::alone, &GenomicOptions::save_gma22_stat, true, "* Save AvgOffdiag(G - A22) (default=.false.)"},
    {"RegGonA", When::alone, &GenomicOptions::reg_g_on_a, true, "* RegGonA (default=.false.)"},
    {"simpleImputation", When::present, &GenomicOptions::simple_imputation, true, "* Performs a simple imputation based on allele frequency"},
    {"saveCleanSNPs", When::alone, &GenomicOptions::save_clean_snps, true, "* Save Clean SNP data to (SNP_file)_clean file (default .false.)"},
    {"h2_gene_content", When::alone, &GenomicOptions::h2_gene_content, true, "* Test Heretability of gene content (default .false.)"},
    {"trio", When::present, &GenomicOptions::trio, true, " * Verify parent-progeny using trio information: "},
    {"missingAIPL", When::present, &GenomicOptions::missing_aipl, true, " * Recode genotype file '3' and '4' codes treat as missing '5' "},
    {"QMSim", When::present, &GenomicOptions::qmsim, true, " * Read Input from QMSim codes '0' '2' '5' , '3' | '4'  -> '1' "},
    {"output_high_correlation", When::present, &GenomicOptions::output_high_correlation, true, " * Output high correlation resultsMethod to do highcorr (default .false.) "},
    {"calculate_LD", When::present, &GenomicOptions::calculate_ld, true, " * Calculate LD as Rsq (default .false.) "},
    {"check_diagonal_GimA22i", When::present, &GenomicOptions::check_diagonal_gima22i, true, " * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): "},
    {"out_snp_exclusion_error_rate", When::present, &GenomicOptions::out_snp_exclusion_error_rate, true, " * Generate statistics of SNP Mendelian error rate"},
    {"hete", When::present, &GenomicOptions::hete, true, "* hete output: "},
    {"saveCERVUS", When::present, &GenomicOptions::save_cervus, true, "* Save data in Cervus format (default=.false.)"},
    {"saveGENSEL", When::present, &GenomicOptions::save_gensel, true, "* Save data in GENSEL format (default=.false.)"},
    {"save_genotype_space", When::present, &GenomicOptions::save_genotype_space, true, " * Save genotype in delimited with space (default=.false.)"},
    {"save_hsphase", When::present, &GenomicOptions::save_hsphase, true, " * Save genotype and map in hsphase format delimited with space (default=.false.)"},
    {"transpose_markers", When::alone, &GenomicOptions::transpose_markers, true, "* Storage Marker in transpose format  (default=.false.)"},
    {"force_extract_pedigree", When::alone, &GenomicOptions::force_extract_pedigree, true, "* force_extract_pedigree (default=.false.): force run for the looped pedigree"},
    {"tunedG_first", When::present, &GenomicOptions::tunedG_first, true, " * Scale G and then blend with A22"},
    {"tunedG_snp_effects", When::present, &GenomicOptions::tunedG_snp_effects, true, "* tunedG_snp_effects"},
    {"snp_eigen", When::present, &GenomicOptions::snp_eigen, true, "* Calculate eigenvalues for the SNP matrix Z'Z (default .false): ", {}, true},
    {"G_eigen", When::present, &GenomicOptions::g_eigen, true, "* Calculate eigenvalues for the raw G matrix (default .false): ", {}, true},
    {"debug_noA22directinv", When::present, &GenomicOptions::debug_noA22directinv, true, "* Debug mode for noA22directinv", "  NOTE: this option will use huge memory area."},
    {"saveRedped", When::present, &GenomicOptions::save_redped, true, "* save the reduced pedigree on whichA22==3 or 4"},
    {"new_format", When::alone, &GenomicOptions::lnewfmt, true, "* New format (default=.false.)"},
    {"old_format", When::alone, &GenomicOptions::lnewfmt, false, "* Set OLD format to read and save matrices"},
    {"save_stream", When::alone, &GenomicOptions::lsave_stream, true, "* Full binary format stream"},
    {"no_save_stream", When::alone, &GenomicOptions::lsave_stream, false, "* Full binary format sequential "},
};
// clang-format on

bool takes_effect(When when, const OptionLookup& r) { return when == When::alone ? r.alone() : r.present(); }

// An effect receives only the lookup, so the table row is bound at compile time through the index.
// Each row thus gets a function of its own that fits the same pointer type.
template <size_t I>
void flag_effect(const OptionLookup& r) {
  const FlagKeyword& k = kFlagKeywords[I];
  if (!takes_effect(k.when, r)) return;
  // The member access with .* binds more loosely than the plain dot, so this reads as
  // opt().*(k.flag) and needs no parentheses.
  opt().*k.flag = k.value;
  if (k.echo_value) {
    echo(k.echo1, k.value);
  } else {
    echo(k.echo1);
  }
  // Rows that leave the second text out have an empty view here and print a single line.
  if (!k.echo2.empty()) echo(k.echo2);
}

// Switches of the matrix records that their keyword sets alone.
struct RecordKeyword {
  std::string_view name1;
  // Two member pointers address the switch: the first picks the matrix record, the second the
  // field within it. SaveA22Inverse and CheckA22Inverse share the record A22i and differ in the
  // field.
  matrix_info GenomicMatrices::*record;
  bool matrix_info::*field;
  bool value;
  std::string_view echo1;
};

// clang-format off
constexpr RecordKeyword kRecordKeywords[] = {
    {"SaveA22", &GenomicMatrices::A22, &matrix_info::save, true, "* Save A22 matrix (default=.false.)"},
    {"SaveA22Inverse", &GenomicMatrices::A22i, &matrix_info::save, true, "* Save A22 Inverse  matrix (default=.false.)"},
    {"SaveGInverse", &GenomicMatrices::Gi, &matrix_info::save, true, "* Save G Inverse matrix (default=.false.)"},
    {"SaveGmA22Inverse", &GenomicMatrices::GimA22i, &matrix_info::save, true, "* Save GmA22 Inverse matrix (default=.false.)"},
    {"skipGimA22i", &GenomicMatrices::GimA22i, &matrix_info::save, false, "* Skip Save GmA22 Inverse matrix (default=.true.)"},
    {"SaveM_mat", &GenomicMatrices::M_mat, &matrix_info::save, true, "* Save M_matrix matrix (default=.false.)"},
    {"CheckA22Inverse", &GenomicMatrices::A22i, &matrix_info::test, true, "* CheckA22Inverse (default=.false.)"},
    {"CheckGInverse", &GenomicMatrices::Gi, &matrix_info::test, true, "* CheckGInverse (default=.false.)"},
};
// clang-format on

template <size_t I>
void record_effect(const OptionLookup& r) {
  const RecordKeyword& k = kRecordKeywords[I];
  // All record keywords need to stand without values; "SaveA22 1", for instance, changes nothing.
  if (!r.alone()) return;
  (mat().*k.record).*k.field = k.value;
  echo(k.echo1);
}

// ---- Create keywords: alone or "1" switch make on, "0" off ----

struct CreateKeyword {
  std::string_view name1;
  // The record whose make switch the keyword turns on or off; its read switch is tested but not
  // changed.
  matrix_info GenomicMatrices::*record;
  // The texts for the bare keyword and for the value "1" are kept apart because some keywords word
  // the two differently, as CreateGmA22 does.
  std::string_view echo_alone, echo_one, echo_off;
  std::string_view read_stop_alone, read_stop_one;  // empty: no stop on the record's read switch
  // Records one of whose make or read switches must be on (GmA22, GimA22i).
  matrix_info GenomicMatrices::*needs1 = nullptr;
  // The stop text when the first needed record is neither made nor read. A row without needs
  // leaves the pointer null and this text empty.
  std::string_view needs1_stop = {};
  matrix_info GenomicMatrices::*needs2 = nullptr;
  std::string_view needs2_stop = {};
};

// clang-format off
constexpr CreateKeyword kCreateKeywords[] = {
    {"CreateG", &GenomicMatrices::G, "* CreateG (default=.false.)", "* CreateG (default=.false.)",
     "* NOT CreateG (default=.false.)", "Wrong option CreateG - ReadG was also selected",
     "Wrong option CreateG - ReadG was also selected"},
    {"CreateGInverse", &GenomicMatrices::Gi, "* CreateGInverse (default=.false.)", "* CreateGInverse (default=.false.)",
     "* NOT CreateGInverse (default=.false.)", "Wrong option CreateGInverse ReadGInverse was also selected",
     "Wrong option CreateGInverse - ReadGInverse was also selected"},
    {"CreateA22", &GenomicMatrices::A22, "* CreateA22 (default=.false.)", "* CreateA22 (default=.false.)",
     "* NOT CreateA22 (default=.false.)", "Wrong option CreateA22 ReadA22 was also selected",
     "Wrong option CreateA22 - ReadA22 was also selected"},
    {"CreateA22Inverse", &GenomicMatrices::A22i, "* CreateA22Inverse (default=.false.)",
     "* CreateA22Inverse (default=.false.)", "* NOT CreateA22Inverse (default=.false.)",
     "Wrong option CreateA22Inverse ReadA22Inverse was also selected",
     "Wrong option CreateA22Inverse - ReadA22Inverse was also selected"},
    {"CreateGmA22", &GenomicMatrices::GmA22, "* Create GmA22 (default=.false.)", "* CreateGmA22 (default=.false.)",
     "* NOT CreateGmA22 (default=.false.)", {}, {},
     &GenomicMatrices::G, "Wrong option Create GmA22 either createG or readG",
     &GenomicMatrices::A22, "Wrong option Create GmA22 either createA22 or readA22"},
    {"CreateGimA22i", &GenomicMatrices::GimA22i, "* Create GimA22i (default=.false.)",
     "* CreateGimA22i (default=.false.)", "* NOT CreateGimA22i (default=.false.)", {}, {},
     &GenomicMatrices::Gi, "Wrong option Create GimA22i either createGi or readGi",
     &GenomicMatrices::A22i, "Wrong option Create GimA22i either createA22i or readA22i"},
};
// clang-format on

template <size_t I>
void create_effect(const OptionLookup& r) {
  // The checks run before the make switch is set and look at the switches as they stand at this
  // moment. The Read keywords and the Create keywords of the input matrices must therefore have
  // had their turn before a row that depends on them.
  const CreateKeyword& k = kCreateKeywords[I];
  matrix_info& x = mat().*k.record;
  // Only the exact text "1" or "0" counts. Any other value, such as "yes" or "01", is neither on
  // nor off, and the keyword then changes and echoes nothing.
  const bool on = r.alone() || (r.with_value() && r.text(0) == "1");
  const bool off = r.with_value() && r.text(0) == "0";
  if (on) {
    // Making and reading the same matrix exclude each other. Rows with empty stop texts, those of
    // GmA22 and GimA22i, skip this test.
    if (!k.read_stop_alone.empty() && x.read)
      rt::stop_with_lines({r.alone() ? k.read_stop_alone : k.read_stop_one});
    // Either way of obtaining an input will do. For CreateGimA22i with Gi made but A22i neither
    // made nor read, the first pass goes through and the second stops with the text about A22i.
    for (const auto& [needs, stop] : {std::pair{k.needs1, k.needs1_stop}, std::pair{k.needs2, k.needs2_stop}}) {
      if (needs && !(mat().*needs).make && !(mat().*needs).read) rt::stop_with_lines({stop});
    }
    x.make = true;
    echo(r.alone() ? k.echo_alone : k.echo_one);
  } else if (off) {
    // Switching off needs no checks, and the record's read switch stays as it was.
    x.make = false;
    echo(k.echo_off);
  }
}

// ---- Read keywords: the matrix is read from its file instead of made ----

// Sets the record's read switch and, with a value, the file name shown.
void read_matrix(const OptionLookup& r, matrix_info& x, std::string& file, std::string_view echo1,
                 std::string_view echo2) {
  // The make switch is not touched here; the callers clear it first. The file argument refers to
  // the record's name or to its origfile, so without a value the echo shows the default held
  // there.
  x.read = true;
  if (r.with_value()) file = option_file_name(r.text(0));
  echo(echo1);
  echo(std::string(echo2) + file);
}

void read_g(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // G comes from its file, so the SNP file need not be read for it. The same switch is cleared by
  // the other keywords that replace G or something computed from it.
  opt().read_snp_file = false;
  m.G.make = false;
  read_matrix(r, m.G, m.G.name, "* ReadG (default=.false.)", " * G file (default \"G\"): ");
}

void read_a22(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // Only A22 itself is replaced, so G is still made from the markers and read_snp_file keeps its
  // value.
  m.A22.make = false;
  read_matrix(r, m.A22, m.A22.name, "* Read A22 (default=.false.)", " * A22 file (default \"A22\"): ");
}

void read_a22_inverse(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // With the inverse at hand neither A22 nor its inverse has to be made. Saving GimA22i is turned
  // off as well; a keyword that runs later can turn it on again.
  m.A22i.make = m.A22.make = m.GimA22i.save = false;
  read_matrix(r, m.A22i, m.A22i.name, "* Read A22 Inverse (default=.false.)",
              " * A22 Inverse file (default \"A22i\"): ");
}

void read_a22_inverse_orig(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // The flag marks the file as one with original identifiers. Its name goes to origfile, so the
  // name of the ordinary A22i file is not overwritten.
  opt().read_a22i_origid = true;
  m.A22i.make = m.A22.make = m.GimA22i.save = false;
  read_matrix(r, m.A22i, m.A22i.origfile, "* Read A22 Inverse OrigID(default=.false.)",
              " * A22 Inverse file (default \"A22i_Orig.txt\"): ");
}

void read_g_inverse(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // One chained assignment clears all four switches: G and its inverse are not made, GimA22i is
  // not saved and the SNP file is not read.
  m.Gi.make = m.G.make = m.GimA22i.save = opt().read_snp_file = false;
  read_matrix(r, m.Gi, m.Gi.name, "* ReadGInverse (default=.false.)", " * G Inverse file (default \"Gi\"): ");
}

void read_g_inverse_orig(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  opt().read_gi_origid = true;
  m.Gi.make = m.G.make = m.GimA22i.save = opt().read_snp_file = false;
  // Same switches as in read_g_inverse, but the file name is kept in origfile next to the flag for
  // original identifiers.
  read_matrix(r, m.Gi, m.Gi.origfile, "* ReadGInverseOrig (default=.false.)",
              " * G Inverse file (default \"Gi_Orig.txt\"): ");
}

void read_gma22(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // The difference is read ready-made, so making it, its two inputs, their inverses and GimA22i is
  // switched off in one go.
  m.GmA22.make = m.GimA22i.make = m.Gi.make = m.A22i.make = m.G.make = m.A22.make = false;
  // The matrix was just read from a file, so saving it again is switched off together with the SNP
  // file.
  m.GmA22.save = opt().read_snp_file = false;
  read_matrix(r, m.GmA22, m.GmA22.name, "* Read GmA22 (default=.false.)", " * GmA22 file (default \"GmA22\"): ");
}

// ReadGimA22i and its original-identifier form: one weight for GimA22i.
void read_gima22i_common() {
  GenomicMatrices& m = mat();
  opt().sameWeights = true;
  // GimA22i replaces the whole chain G, A22, Gi and A22i, none of which is then made. GmA22 is not
  // touched here.
  m.GimA22i.make = m.Gi.make = m.A22i.make = m.G.make = m.A22.make = false;
  m.GimA22i.save = opt().read_snp_file = false;
}

void read_gima22i(const OptionLookup& r) {
  if (!r.present()) return;
  // The common part runs first because it clears the make switches; read_matrix only sets the read
  // switch and the file name.
  read_gima22i_common();
  GenomicMatrices& m = mat();
  read_matrix(r, m.GimA22i, m.GimA22i.name, "* Read GimA22i (default=.false.)",
              " * GimA22i file (default \"GimA22i\"): ");
}

void read_gima22i_orig(const OptionLookup& r) {
  if (!r.present()) return;
  read_gima22i_common();
  // The only differences from ReadGimA22i are this flag and the use of origfile for the name.
  opt().read_gima22i_origid = true;
  GenomicMatrices& m = mat();
  read_matrix(r, m.GimA22i, m.GimA22i.origfile, "* Read GimA22i OrigID(default=.false.)",
              " * GimA22i file (default \"GimA22i_Orig.txt\"): ");
}

void read_m_mat(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicMatrices& m = mat();
  // Only the switches of M_mat change; the matrices it is built from keep theirs.
  m.M_mat.make = m.M_mat.save = false;
  read_matrix(r, m.M_mat, m.M_mat.name, "* Read M_mat (default=.false.)",
              " * A22i (G -A22 ) A22i  file (default \"M_mat\"): ");
}

// ---- values of one kind ----

// With a value: the first text read list-directed.
void set_list_real(const OptionLookup& r, double& target, std::string_view text) {
  // The number is read from its text in double precision and echoed as stored, unlike set_single,
  // which works on the single-precision value.
  if (!r.with_value()) return;
  target = read_list_real(r, 0);
  echo(text, target);
}

// With a value: a file name.
void set_file(const OptionLookup& r, std::string& target, std::string_view text) {
  // Without a value the default file name stays and is not echoed.
  if (!r.with_value()) return;
  target = option_file_name(r.text(0));
  echo(std::string(text) + target);
}

// ---- inputs, map and matrix files ----

void h_method(const OptionLookup& r) { set_i10(r, opt().whichH, "* H Genomic Relationship method (WhichH=3): "); }

void wld(const OptionLookup& r) { set_single(r, opt().wld, "* wld: "); }

// Unlike map_file, this form sets neither the header switch nor sorting; sorting has to be asked
// for with sort_chrinfo.
void chrinfo(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  o.map_file = option_file_name(r.text(0));
  o.use_map = true;
  std::string line = "* Map file: " + o.map_file;
  // The number of values alone decides: with exactly two, names are read from the map, whatever
  // the second value says.
  if (r.n == 2) {
    o.map_has_snp_names = true;
    line += " - Read SNP names in the 4th column";
  }
  echo(line);
}

void map_file(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  o.map_file = option_file_name(r.text(0));
  // The map_info and map_file keywords both end here. They describe a file with a header and SNP
  // names, and they also request sorting, so no sort_chrinfo is needed.
  o.use_map = o.map_has_header = o.map_has_snp_names = o.sort_map = true;
  echo("* Map file: " + o.map_file);
}

void sort_chrinfo(const OptionLookup& r) {
  if (!r.present()) return;
  opt().sort_map = true;
  // The echo shows the file name as it stands when this keyword runs, so the name must be set
  // before it to appear here.
  echo("* Sort Map file: " + opt().map_file + " by CHR, POS [and Name]");
}

void maxsnp(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  // The old limit is kept for the echo, which shows it as the default; it has to be copied before
  // the new value is stored.
  const int32_t previous = o.maxsnp;
  o.maxsnp = integer_of(r.values[0]);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", " * Maximun number of SNP (default=", previous, "): ", o.maxsnp);
}

void save_g(const OptionLookup& r) {
  if (!r.present()) return;
  mat().G.save = true;
  // The comparison is exact, so "all" saves all G matrices and any other value is treated like the
  // bare keyword. The switch is assigned either way and does not keep an earlier true.
  opt().save_all_g = r.with_value() && r.text(0) == "all";
  echo(opt().save_all_g ? "* Save all G Matrices (default=.false.)" : "* Save G Matrix (default=.false.)");
}

void save_gma22(const OptionLookup& r) {
  if (!r.alone()) return;
  // Making is switched on with saving, since the matrix has to exist before it can be written.
  mat().GmA22.save = mat().GmA22.make = true;
  echo("* Save GmA22 matrix (default=.false.)");
}

void save_diag_gima22i_ren(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  o.save_diag_gima22i_ren = true;
  echo("* Save Diag GimA22i matrix with renum ID (default=.false.)");
  // Only the beginning of the word counts: "details" and "precise" both match. Taking substr from
  // position 0 is valid for shorter and empty text too, which then simply does not match.
  if (r.with_value() && (r.text(0).substr(0, 6) == "detail" || r.text(0).substr(0, 4) == "prec")) {
    o.precise_output = 1;
    echo("  More precise output: ", o.precise_output);
  }
}

void method_diag_h(const OptionLookup& r) { set_integer(r, opt().method_diag_h, "* method diag(H)  (default=1)"); }

void binaries_files(const OptionLookup& r) {
  if (!r.with_value()) return;
  const int32_t v = read_i10(r, 0);
  // Values other than 0 and 1 leave the switch alone; the echo shows the setting that results.
  if (v == 0) opt().lbin = false;
  if (v == 1) opt().lbin = true;
  echo("* Matrix in binary format(default=.true.) :", opt().lbin);
}

void save_ascii(const OptionLookup& r) {
  if (!r.alone()) return;
  GenomicOptions& o = opt();
  // Text output needs three settings to agree: the save mode and the two binary switches.
  o.matrix_save_mode = "internal";
  o.lbin = o.ldense_bin = false;
  echo("* Matrix in Ascii format(default=binary)");
}

void full_binary(const OptionLookup& r) {
  if (!r.alone()) return;
  // The dense switch and the save mode are set as a pair. The no_full_binary keyword writes the
  // same two fields, so the later of the two decides.
  opt().ldense_bin = true;
  opt().matrix_save_mode = "full";
  echo("* Full binary format (default=.false.)");
}

void no_full_binary(const OptionLookup& r) {
  if (!r.alone()) return;
  opt().ldense_bin = false;
  opt().matrix_save_mode = "internal";
  echo("* Full binary format (default=.false.)");
}

// ---- relationship-matrix methods ----

void which_g(const OptionLookup& r) { set_i10(r, mat().G.which, " * Which method to get G (default whichG=1): "); }

void weighted_g(const OptionLookup& r) {
  // This guard is needed although set_file has its own: without it, the bare keyword would turn
  // weighting on with no file named.
  if (!r.with_value()) return;
  opt().weighted_g = true;
  set_file(r, opt().snp_weight_file, " * Weights for SNPs to create  G  ZDZ': ");
}

void freq_file(const OptionLookup& r) {
  set_file(r, opt().freq_file, " * Frequency file (default freqfile=\"freqdata\"): ");
}

// Method 4 takes its common frequency from the second value.
int32_t frequency_method(const OptionLookup& r, double& custom, std::string_view text,
                         std::string_view custom_text) {
  // Used for centring and for scaling alike; the caller passes the field that receives the common
  // frequency and stores the returned method itself.
  const int32_t method = read_i10(r, 0);
  if (method == 4) {
    // A second value of 0 is treated as missing. "4 0.5" stores 0.5, while "4" and "4 0" both
    // stop. For other methods the custom frequency is left unchanged and a second value is
    // ignored.
    if (r.n < 2 || r.values[1] == 0.0f) rt::stop_with_lines({"wrong input, two parameter are needed"});
    custom = widened(r.values[1]);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0,1X,G0)", custom_text, method, r.values[1]);
  } else {
    echo(text, method);
  }
  return method;
}

void which_freq(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  o.whichfreq = frequency_method(r, o.custom_freq_center,
                                 " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ",
                                 " * custom Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ");
  // The scaling method follows the centring method. To let them differ, whichfreqScale has to run
  // after this keyword, or its choice would be overwritten here.
  o.whichfreqScale = o.whichfreq;
}

// Changes only the scaling side; the centring method chosen by whichfreq remains.
void which_freq_scale(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  o.whichfreqScale = frequency_method(
      r, o.custom_freq_scale, " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ",
      " * custom Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ");
}

void which_scale(const OptionLookup& r) {
  set_i10(r, opt().whichScale, " * Method to scale G =ZZ'/k (default whichScale = 1): ");
}

// An empty text contains none of the characters and gives false, so callers need no separate test
// for it.
bool has_any_of(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// The first value is either a word for serial mode or a method number. After a number come
// arguments whose meaning depends on the method, and last an optional thread count. "4 5000 8"
// means method 4, 5000 rounds and 8 threads, capped by the threads available.
void which_a22i_diag(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  const auto serial = [&o] {
    o.a22idiag_threads = 1;
    echo("   Serial mode - no OpenMP-parallelization");
  };
  // Only the first letter is examined, in either case. In this form the method keeps its current
  // value and just the thread count becomes 1.
  if (has_any_of(r.text(0).substr(0, 1), "sSnN")) {
    serial();
  } else {
    o.whichA22iDiag = read_i10(r, 0);
    echo(" * Method to calculate diagonals of A22i (default whichA22iDiag = 1): ", o.whichA22iDiag);
    const auto rounds = [&r, &o] {
      // The setting is passed directly: try_read_i10 writes it only on success, and without a
      // second value the current number of rounds stays and is echoed.
      if (r.n >= 2 && !try_read_i10(r.text(1), o.nMCrounds)) {
        rt::stop_with_lines({"ERROR: The 2nd argument must be an integer (the number of iteration)."});
      }
      echo("   Monte Carlo approximation (default nMCrounds = 2500): ", o.nMCrounds);
    };
    const auto rhs_line = [&o] { echo("   Multiple RHS (default nmRHS = 16): ", o.nmRHS); };
    // The position moves with the number of arguments before it: 2 for method 1, 3 for methods 2
    // and 4, and 4 for method 5.
    int32_t thread_value = 0;  // 1-based position of the thread argument
    switch (o.whichA22iDiag) {
      case 1:
        thread_value = 2;
        break;
      case 2:
        if (r.n >= 2) o.nmRHS = read_i10(r, 1);
        rhs_line();
        thread_value = 3;
        break;
      case 3:
        // There is no break because the stop does not return; if it did, control would run on into
        // method 4.
        rt::stop_with_lines({"ERROR: This option \"whichA22iDiag 3\" is removed. Please use 4 instead of 3."});
      case 4:
        rounds();
        thread_value = 3;
        break;
      case 5:
        // Method 5 takes the rounds second and the number of right-hand sides third. The third is
        // checked first, but the echo keeps the order of the arguments.
        if (r.n >= 3 && !try_read_i10(r.text(2), o.nmRHS)) {
          rt::stop_with_lines({"ERROR: The 3rd argument must be an integer (the number of RHS)."});
        }
        rounds();
        rhs_line();
        thread_value = 4;
        break;
      default:
        rt::stop_with_lines({" ERROR: illegal number for whichA22iDiag"});
    }
    // Without this argument the thread count keeps the value it had.
    if (r.n >= thread_value) {
      const std::string_view t = r.text(static_cast<size_t>(thread_value - 1));
      // Here a letter s or n anywhere in the word selects serial mode, while the test on the first
      // value looks at its first letter only. Text with neither such a letter nor a digit from 1
      // to 9, for example "0", changes nothing.
      if (has_any_of(t, "sSnN")) {
        serial();
      } else if (has_any_of(t, "123456789")) {
        // A count below one (a negative value, or a word that is no number)
        // would leave the diagonal without a thread: it runs on one.
        o.a22idiag_threads = std::max(1, std::min(integer_of(r.values[thread_value - 1]), rt::max_threads()));
      }
    }
  }
  // Printed for the serial word and for the numbered methods alike, after the count has its final
  // value.
  echo("   The number of threads to be used for this purpose: ", o.a22idiag_threads);
}

void seed_a22i_diag(const OptionLookup& r) {
  if (!r.present()) return;
  std::array<int32_t, 4>& seeds = opt().mc_seeds;
  // The fourth seed packs the date and time as month, day, hour, minute and second, two digits
  // each. The largest value, 31 December 23:59:59, is 1231235959 and still fits a 32-bit integer.
  const auto clock_seeds = [&seeds] {
    const rt::DateTime t = rt::local_date_time();
    seeds = {t.minute, t.second, t.millisecond,
             t.month * 100000000 + t.day * 1000000 + t.hour * 10000 + t.minute * 100 + t.second};
  };
  if (r.n == 0) {
    clock_seeds();
  } else if (r.n == 1) {
    // An empty text is replaced by a blank so that the first character can be examined; the blank
    // then leads to the clock, like any word.
    const char c = r.text(0).empty() ? ' ' : r.text(0).front();
    if (c >= '0' && c <= '9') {
      const int32_t v = read_i10(r, 0);
      // Zero stands for "keep": the seed retains its current value. With a single number only the
      // first seed can change, and the other three stay as they are.
      if (v != 0) seeds[0] = v;
    } else {
      clock_seeds();
    }
  } else if (r.n <= 20) {
    // Up to 20 values are accepted, but only the first four are used. "11 0 13 14 15" sets the
    // first, third and fourth seed and leaves the second alone.
    for (size_t k = 0; k < std::min<size_t>(static_cast<size_t>(r.n), 4); ++k) {
      const int32_t v = read_i10(r, k);
      if (v != 0) seeds[k] = v;
    }
  } else {
    // The seeds are left as they were, and the line after the branches prints them as in the other
    // cases.
    echo(" too many seeds: default values will be used.");
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,3(1X,I0))",
                " * Seeds for Monte Carlo simulation in noA22directinv: ", seeds[0], seeds[1], seeds[2], seeds[3]);
}

void tuned_g(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  // Switched on first and taken back for method 0, so any other number, negative ones included,
  // requests tuning.
  o.tune_g = true;
  o.tunedG = read_i10(r, 0);
  if (o.tunedG == 0) o.tune_g = false;
  // Method 9 takes its two coefficients from the second and third value. With fewer values the
  // coefficients already stored remain in force.
  if (o.tunedG == 9 && r.n >= 3) {
    o.tuned_g_a = widened(r.values[1]);
    o.tuned_g_b = widened(r.values[2]);
  }
  echo(" * Create a tuned G (default = 2): ", o.tunedG);
}

void no_tuned_g_first(const OptionLookup& r) {
  if (!r.present()) return;
  // Both switches are cleared together, here and in the next function, so either "no" keyword
  // undoes both; the two differ in what they echo.
  opt().tunedG_first = opt().tunedG_snp_effects = false;
  echo(" * Blend with A22 and ScaleG");
  echo("* No tunedG_snp_effects");
}

void no_tuned_g_snp_effects(const OptionLookup& r) {
  if (!r.present()) return;
  opt().tunedG_snp_effects = opt().tunedG_first = false;
  echo("* No tunedG_snp_effects");
}

void select_ind_tuned_g(const OptionLookup& r) {
  set_i10(r, opt().select_ind_tunedG, " * Select Individual for tunnig G (default = 1): ");
}

void which_mat_vec_mult(const OptionLookup& r) {
  set_i10(r, opt().whichMatVecMult, " * Method to compute matrix-vector multiplication (whichMatVec = 2): ");
}

void snp_svd(const OptionLookup& r) {
  // The bare keyword is refused rather than ignored, because the user has to say what happens to
  // Z, which the computation destroys.
  if (r.alone()) {
    rt::stop_with_lines({"OPTION snp_svd needs one more argument: stop, file, or memory",
                         "stop = stop after the svd computation; file or memory = use temporary file or memory"});
  }
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  o.snp_svd = true;
  // Four letters are enough to tell the words apart, so "memory" and "memo" are the same. An
  // unknown word is not an error: it selects mode 0, as "stop" does.
  const std::string_view word = r.text(0).substr(0, 4);
  echo("* Calculate squared singular values for the matrix Z (default .false): ", o.snp_svd);
  if (word == "stop" || word == "only") {
    o.snp_svd_mode = 0;
    echo("  Option=\"stop\"; the program will stop just after the svd computation.");
  } else if (word == "memo") {
    o.snp_svd_mode = 1;
    echo("  Option=\"memory\"; the program will save Z in temporary memory because it will be destroyed.");
  } else if (word == "file") {
    o.snp_svd_mode = 2;
    echo("  Option=\"file\"; the program will save Z in a temporary file because it will be destroyed.");
  } else {
    o.snp_svd_mode = 0;
    echo("  By default; the program will stop just after the svd computation.");
  }
}

void gma22_eigen(const OptionLookup& r) {
  if (!r.present()) return;
  // The eigenvalues need the matrix itself, so making GmA22 is switched on along with the
  // computation.
  opt().gma22_eigen = mat().GmA22.make = true;
  echo("* Calculate eigenvalues for the GmA22 matrix (default .false): ", true);
}

void w_gima22i(const OptionLookup& r) {
  // The guard keeps the two notes below from being printed when set_list_real would store nothing.
  if (!r.with_value()) return;
  set_list_real(r, opt().wGimA22i, "* weight GimA22i (default wGimA22i=1):");
  echo(kOldOption);
  echo("* GimA22i MAY BE ALREADY WEIGHTED");
}

void lambda(const OptionLookup& r) {
  if (!r.with_value()) return;
  // Lambda is another name for the weight wGimA22i, but it also requests one common weight. If
  // wGimA22i is given too, the keyword that runs later sets the number.
  opt().sameWeights = true;
  set_list_real(r, opt().wGimA22i, "* weight lambda (default lambda=1):");
}

// This sets the number alone. Whether the separate weights apply is decided by sameWeights, which
// is not changed here or in w_a22i.
void w_gi(const OptionLookup& r) {
  if (!r.with_value()) return;
  set_list_real(r, opt().wGi, "* weight Gi (default wGi=1):");
  echo(kOldOption);
}

void w_a22i(const OptionLookup& r) {
  if (!r.with_value()) return;
  set_list_real(r, opt().wA22i, "* weight A22i (default wA22i=1):");
  echo(kOldOption);
}

void same_weights(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  const int32_t v = read_i10(r, 0);
  // Only 0 and 1 change the switch; another integer leaves it and goes on to the echo of the
  // current setting.
  if (v == 0) o.sameWeights = false;
  if (v == 1) o.sameWeights = true;
  echo("* Weights to GimA22i equal or different (default=.true.) :", o.sameWeights);
  echo(kOldOption);
  // The weights are printed as they stand at this point, so the weight keywords must have run
  // before for their values to show.
  if (o.sameWeights) {
    echo("Weight is  wGmiA22i*GimA22i:", o.wGimA22i);
  } else {
    echo("Weights are wGi*Gi + (wA22i)*A22i");
    echo("    - wGi*Gi:", o.wGi);
    echo("    - wA22i*A22i:", o.wA22i);
  }
}

void alpha(const OptionLookup& r) {
  if (!r.with_value()) return;
  // Giving alpha at all requests blending, even with the value 1. That differs from AlphaBeta,
  // where the weights 1 and 0 make no request.
  opt().blend_g = true;
  set_single(r, opt().alpha, "* alpha (default=0.95) :");
}

void beta(const OptionLookup& r) {
  if (!r.with_value()) return;
  // As with alpha, the request is made by the keyword having a value, whatever the number is.
  opt().blend_g = true;
  set_single(r, opt().beta, "* beta (default=0.05) :");
}

void bandwidth(const OptionLookup& r) { set_single(r, opt().bandwidth, "* theta bandwidth (default=1.333) :"); }

void which_edm(const OptionLookup& r) { set_integer(r, opt().whichEDM, "* EDM type (default=2) :"); }

// A keyword that takes exactly two values; returns false when absent.
bool two_values(const OptionLookup& r, std::string_view stop) {
  // A bare keyword counts as absent and is passed over silently, while one value or three stop the
  // run with the caller's text.
  if (!r.with_value()) return false;
  if (r.n != 2) rt::stop_with_lines({stop});
  return true;
}

void alpha_beta(const OptionLookup& r) {
  if (!two_values(r, "OPTION AlphaBeta: Two paremeters are need")) return;
  GenomicOptions& o = opt();
  // Both weights are stored in any case. The condition below only ever turns blend_g on: weights 1
  // and 0 do not clear a request already made by alpha or beta.
  o.alpha = widened(r.values[0]);
  o.beta = widened(r.values[1]);
  // Weights 1 and 0 leave G as it is: no blending requested.
  if (!(r.values[0] == 1.0f && r.values[1] == 0.0f)) o.blend_g = true;
  rt::write_fmt(rt::kStdoutUnit, "(A,G0,1X,G0)", " * AlphaBeta defaults alpha=0.95, beta=0.05) :", r.values[0],
                r.values[1]);
}

void tau_omega(const OptionLookup& r) {
  if (!two_values(r, "OPTION TauOmega: Two paremeters are need")) return;
  // The stored values are widened, while the echo prints the single-precision numbers as read;
  // GammaDelta works the same way.
  opt().tau = widened(r.values[0]);
  opt().omega = widened(r.values[1]);
  rt::write_fmt(rt::kStdoutUnit, "(A,G0,1X,G0)", " * TauOmega (defaults tau=1.0, omega=1.0) :", r.values[0],
                r.values[1]);
}

void gamma_delta(const OptionLookup& r) {
  if (!two_values(r, "OPTION GammaDelta: Two paremeters are need")) return;
  opt().gamma = widened(r.values[0]);
  opt().delta = widened(r.values[1]);
  rt::write_fmt(rt::kStdoutUnit, "(A,G0,1X,G0)", " * GammaDelta (defaults gamma=0.0, delta=0.0) :", r.values[0],
                r.values[1]);
}

void no_a22_direct_inverse(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  // Method 1 is the setting for the bare keyword and for the benchmark word; a numeric value
  // replaces it below.
  o.noA22directinv = 1;
  echo("* Which method to avoid direct inversion of A22 (noA22directinv=0):", o.noA22directinv);
  bool benchmark = false;
  if (r.with_value()) {
    // The first letter tells a word from a number. Any text starting with b or B selects the
    // benchmark, and other text must be an integer or read_i10 stops.
    const char c = r.text(0).front();
    if (c == 'b' || c == 'B') {
      o.noA22directinv_benchmark = benchmark = true;
    } else {
      o.noA22directinv = read_i10(r, 0);
    }
  }
  echo("  NOTE: coupled with this option, whichH=7 will be set implicitly.");
  if (benchmark) echo("  NOTE: benchmark mode - skip G-matrix stuff.");
}

void a22_star(const OptionLookup& r) {
  if (!r.present()) return;
  // The method must already be positive, so NoA22directinv has to run first; a method of 0 given
  // there leads to this stop as well.
  if (opt().noA22directinv <= 0) {
    rt::stop_with_lines({"This option should be combined with \"OPTION noA22directinv\"."});
  }
  opt().a22star = true;
  echo("* Create A22star");
}

// Shared by the save and the read keyword, each passing its own switch. The file name is a single
// field for both, so when each gives a name, the one that runs later holds for saving and reading.
void a22i_components(const OptionLookup& r, bool& flag, std::string_view echo1) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  flag = true;
  if (r.with_value()) o.a22i_components_file = option_file_name(r.text(0));
  echo(echo1);
  echo(" * A22-Inverse components file (default \"A22icomponents\"): " + o.a22i_components_file);
}

void save_a22i_components_option(const OptionLookup& r) {
  a22i_components(r, opt().save_a22i_components, "* Save components of A22-inverse (default=.false.)");
}

void read_a22i_components(const OptionLookup& r) {
  a22i_components(r, opt().read_a22i_components, "* Read components of A22-inverse (default=.false.)");
}

void read_external_inbreeding(const OptionLookup& r) {
  // Checked before the switch is set, so that external inbreeding is not requested without a file
  // to read.
  if (!r.with_value()) return;
  opt().read_external_inbreeding = true;
  echo("* Read external ibreeding file (default=.false.)");
  set_file(r, opt().inbreeding_file, " * Inbreeding coefficients file: ");
}

// The method numbers for A22, its inverse and the inverse of G are kept in the matrix records, not
// among the general options.
void which_a22(const OptionLookup& r) { set_i10(r, mat().A22.which, "* Which method to get A22(whichA22=2):"); }

void which_a22i(const OptionLookup& r) {
  set_i10(r, mat().A22i.which, "* Which method to get A22 Inverse (whichA22i=3):");
}

void which_gi(const OptionLookup& r) { set_i10(r, mat().Gi.which, "* Which method to get G Inverse (whichGi=3):"); }

// ---- marker quality control and exports ----

void minfreq(const OptionLookup& r) {
  set_single(r, opt().minfreq, " * Use only SNP with allele freq > minfreq (default minfreq = 0.05): ");
}

// Present turns the check on; exactly one value also sets its threshold.
void check_with_threshold(const OptionLookup& r, bool& use, double& threshold, std::string_view text) {
  if (!r.present()) return;
  // With two or more values the threshold is left alone, although the check is still turned on.
  // "callrate 0.95" sets it; "callrate 0.95 1" does not.
  if (r.n == 1) threshold = widened(r.values[0]);
  use = true;
  echo(text, single(threshold));
}

void callrate(const OptionLookup& r) {
  check_with_threshold(r, opt().use_callrate, opt().callrate,
                       " * Use only SNP with call rate > callrate (default call rate = 0.9): ");
}

void callrate_anim(const OptionLookup& r) {
  check_with_threshold(r, opt().use_callrate_anim, opt().callrate_anim,
                       " * Use Animals with  call rate > call rate (default call rate = 0.9): ");
}

// Present switches on, unless exactly one value "0" switches off.
void output_switch(const OptionLookup& r, bool& flag, std::string_view text) {
  if (!r.present()) return;
  // The zero has to be the only value: "0" switches off, while "0 1" switches on. The comparison
  // is on the text, so "00" also switches on.
  flag = !(r.n == 1 && r.text(0) == "0");
  echo(text);
}

void outcallrate(const OptionLookup& r) {
  output_switch(r, opt().out_callrate, " * print call rate information for Locus and Individuals");
}

void outparent_progeny(const OptionLookup& r) {
  output_switch(r, opt().out_parent_progeny, " * print parent_progeny information");
}

void whichsnpdiv(const OptionLookup& r) {
  set_integer(r, opt().whichsnpdiv, " * which #snp divisor for parent progeny 1-effective, 2-total: ");
}

// Present switches on, unless a first value "0" switches off; echoes the switch.
void run_switch(const OptionLookup& r, bool& flag, std::string_view text) {
  if (!r.present()) return;
  // In contrast to output_switch, a first value "0" is enough here, so "0 1" switches off as well.
  flag = !(r.with_value() && r.text(0) == "0");
  echo(text, flag);
}

void monomorphic(const OptionLookup& r) {
  run_switch(r, opt().monomorphic, "* Clean monomorphic SNPs (default .true.): ");
}

void no_quality_control(const OptionLookup& r) {
  run_switch(r, opt().no_quality_control, "* No Quality Control Checks !!!!! (default .false.): ");
}

void restart_after_qc(const OptionLookup& r) {
  run_switch(r, opt().restart_after_qc, "* Restart after Quality Control !!!!! (default .false.): ");
}

void stop_after_qc(const OptionLookup& r) {
  run_switch(r, opt().stop_after_qc, "* Stop after Quality Control !!!!! (default .false.): ");
}

// With a value: the switch and a list of the integers of every value. A list
// longer than the reader's buffers is looked up again whole, so that no
// chromosome or sample is dropped.
void integer_list(const OptionLookup& r, bool& flag, std::vector<int32_t>& list, std::string_view text) {
  if (!r.with_value()) return;
  flag = true;
  // The list is replaced, not extended, and has one entry for each value given. "excludeCHR 1 5 7"
  // yields the list 1, 5, 7.
  list.assign(static_cast<size_t>(r.n), 0);
  if (r.n <= kOptionValues) {
    for (size_t k = 0; k < list.size(); ++k) list[k] = integer_of(r.values[k]);
  } else {
    // The buffer is sized from the count in r.n, so the second lookup has room for all values;
    // those in r would end at kOptionValues.
    std::vector<float> all(static_cast<size_t>(r.n));
    int32_t n = -1;
    model::get_option(r.name1, n, std::span<float>(all));
    for (size_t k = 0; k < list.size(); ++k) list[k] = integer_of(all[k]);
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,*(1X,I0))", text, list);
}

// The switch and the list are written by the same call, so turning the switch on here comes with
// at least one chromosome in the list.
void exclude_chr(const OptionLookup& r) {
  integer_list(r, opt().exclude_chr, opt().exclude_chr_list, " * Exclude Chromosomes (default .false.): ");
}

void include_chr(const OptionLookup& r) {
  integer_list(r, opt().include_chr, opt().include_chr_list, " * Include Chromosomes (default .false.): ");
}

void exclude_sample(const OptionLookup& r) {
  integer_list(r, opt().exclude_sample, opt().exclude_sample_list, " * Exclude Samples (default .false.): ");
}

void verify_parentage(const OptionLookup& r) {
  set_i10(r, opt().verify_parentage, " * Verify parent-progeny (default 3): ");
}

void sex_chr(const OptionLookup& r) { set_integer(r, opt().sex_chr, " * Sex Chromosome(s) (default 0) >="); }

void high_correlation(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  o.high_correlation = true;
  // The values are taken in order and are both optional: the first is the frequency range, the
  // second the share of animals. To set the share, the range has to be given too.
  if (r.n >= 1) o.highcorr_freq_range = widened(r.values[0]);
  if (r.n >= 2) o.highcorr_other_share = widened(r.values[1]);
  echo(" * Verify high correlated SNPs (default .false.). ");
  rt::write_fmt(rt::kStdoutUnit, "(A,G0,1X,G0)",
                "   Allele freq range, % animals with other genotypes combinations:", single(o.highcorr_freq_range),
                single(o.highcorr_other_share));
}

void ld_by_chr(const OptionLookup& r) {
  if (!r.present()) return;
  // Restricting LD to chromosomes implies calculating it, so calculate_LD need not be given
  // separately.
  opt().calculate_ld = opt().ld_by_chr = true;
  echo(" * Calculate LD within CHR (default .false.) ");
}

void ld_by_pos(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  // A window in positions makes sense only within one chromosome, so this turns on ld_by_chr and
  // the calculation as well.
  o.calculate_ld = o.ld_by_chr = o.ld_by_pos = true;
  // The window is truncated to whole base positions; without a value the stored window is used and
  // echoed.
  if (r.with_value()) o.ld_window_bp = integer_of(r.values[0]);
  echo(" * Calculate LD within CHR by Position (default .false.) ", o.ld_window_bp);
}

void filter_by_ld(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  o.filter_by_ld = true;
  // Without a value the filter is still turned on, with the threshold already stored.
  if (r.with_value()) o.ld_filter_threshold = widened(r.values[0]);
  echo(" * Filter SNP by LD  (default .false.) ", single(o.ld_filter_threshold));
}

void thr_output_ld(const OptionLookup& r) {
  set_single(r, opt().thr_output_ld, " * Threshold to printout LD   (default 0.1) ");
}

void hwe(const OptionLookup& r) {
  check_with_threshold(r, opt().hwe, opt().hwe_threshold, " * Verify HWE for SNPs (default .false.): ");
}

// Two keywords lead here, threshold_diagonal_g and high_threshold_diagonal_g; both set the upper
// limit, and the lower one has its own pair of fields.
void high_threshold_diagonal_g(const OptionLookup& r) {
  check_with_threshold(r, opt().use_high_diag_threshold, opt().high_diag_threshold,
                       " * Set the exclusion threshold for diagonal of G (default .false.): ");
}

void low_threshold_diagonal_g(const OptionLookup& r) {
  check_with_threshold(r, opt().use_low_diag_threshold, opt().low_diag_threshold,
                       " * Set the exclusion threshold for low diagonal of G (default .false.): ");
}

void exclusion_threshold_nb(const OptionLookup& r) {
  // The guard stands before the switch for the same reason as elsewhere: a bare keyword must not
  // activate a threshold nobody gave.
  if (!r.with_value()) return;
  opt().use_exclusion_threshold_nb = true;
  set_integer(r, opt().exclusion_threshold_nb,
              " * Set the exclusion threshold (nb conflicts) to determine parent-progeny conflict (default 1): ");
}

// The option gives percent: divided by 100 in single precision, then widened;
// the echo multiplies the stored share by 100 again.
void percent(const OptionLookup& r, double& share, std::string_view text) {
  if (!r.with_value()) return;
  // An input of 10 is stored as the share 0.1, so code that uses the field compares with a
  // fraction and not with a percentage.
  share = widened(r.values[0] / 100.0f);
  // Rounding back to single precision hides the widening: 0.1 held as a single is about
  // 0.10000000149, times 100 is 10.000000149, and the nearest single is 10.
  echo(text, single(share * 100.0));
}

void exclusion_threshold(const OptionLookup& r) {
  percent(r, opt().exclusion_threshold,
          " * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): ");
}

void exclusion_threshold_snp(const OptionLookup& r) {
  percent(r, opt().exclusion_threshold_snp,
          " * Set the exclusion threshold to determine parent-progeny conflict for SNP locus (default 10 %): ");
}

void number_parent_progeny_evaluations(const OptionLookup& r) {
  set_integer(r, opt().number_parent_progeny_evaluations,
              " * Set the number of paretn-progeny evaluations for exclusion of SNPS with parent-progeny conflicts "
              "(default 100): ");
}

void thr_warn_cor_ag(const OptionLookup& r) {
  set_single(r, opt().thrWarnCorAG, " * Set the threshold to issue a warning if low cor(A22,G) (default 0.5): ");
}

void thr_stop_cor_ag(const OptionLookup& r) {
  set_single(r, opt().thrStopCorAG, " * Set the threshold to Stop the analysis if low cor(A22,G) (default 0.3): ");
}

void threshold_duplicate_samples(const OptionLookup& r) {
  set_single(r, opt().threshold_duplicate_samples,
             " * Set the threshold to check duplicate samples (default 0.9): ");
}

void thr_cor_ag(const OptionLookup& r) {
  set_single(r, opt().thrCorAG, " * Set the threshold of A22 to calculate cor(A22,G) (default 0.02): ");
}

// The print word of the principal-component plots; false for any other word
// (or none).
bool pca_print_word(const OptionLookup& r, bool& print) {
  // Without a value the word is empty and matches nothing, so the result is false and the print
  // switch is not written. The words are compared exactly, in lower case.
  const std::string_view w = r.with_value() ? r.text(0) : std::string_view{};
  if (w == "print") {
    print = true;
    return true;
  }
  if (w == "noprint" || w == "no-print") {
    print = false;
    return true;
  }
  return false;
}

constexpr std::string_view kPcaNotPrinted = "* PCA plot will be saved but not printed in screen";

void plotpca(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  // The word is checked before the plot is switched on, and it is mandatory: the bare keyword
  // stops just like an unknown word.
  if (!pca_print_word(r, o.plotpca_print)) {
    rt::stop_with_lines({"Wrong option plotpca, missing parameter <print or noprint>"});
  }
  o.plotpca = true;
  echo("* Plot principal components G (default .false): ", o.plotpca);
  if (!o.plotpca_print) echo(kPcaNotPrinted);
}

void plotpca_all(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  // Both plot keywords write the same print switch, so when both are given the later one decides
  // about the screen for the two.
  if (!pca_print_word(r, o.plotpca_print)) rt::stop_with_lines({"wrong option plotpca"});
  // The plot of all individuals includes the request for the plot itself, so plotpca need not be
  // given as well.
  o.plotpca = o.plotpca_all = true;
  echo("* Plot principal components G for all individuals (included removed) (default .false): ", o.plotpca_all);
  if (!o.plotpca_print) echo(kPcaNotPrinted);
}

void extra_info_pca(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  o.extra_info_pca = true;
  // Kept in a named string because the view taken in the next statement refers to its characters.
  // Leading blanks are removed before the cut to 50 characters, so they do not use up the length.
  const std::string file = rt::adjustl(r.text(0));
  o.extra_info_pca_file =
      std::string(rt::trim_right(std::string_view(file).substr(0, std::min<size_t>(file.size(), 50))));
  o.extra_info_pca_column = integer_of(r.values[1]);
  echo("* Extra Information to Plot principal components");
}

void save_plink(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  o.save_plink = true;
  echo("* Save clean data in PLINK format (default=.false.)");
  // With no value, or with more than one, PLINK output is on and the clean and format settings
  // keep what they had.
  if (r.n != 1) return;
  const std::string_view w = r.text(0);
  if (w == "clean" || w == "CLEAN" || w == "Clean") {
    o.save_plink_clean = true;
    echo("* Save clean data in PLINK format (default=.false.)");
  } else if (w == "no-clean" || w == "NO-CLEAN" || w == "No-Clean") {
    // The raw data are written instead of the cleaned ones; save_plink itself stays on.
    o.save_plink_clean = false;
    echo("* Save no-clean (raw) data in PLINK format (default=.false.)");
  } else {
    // Any other single value is taken as the format number, truncated to an integer; the clean
    // switch is not changed in that case.
    o.save_plink_format = integer_of(r.values[0]);
    echo("* Save data in PLINK format (default=.false.)", o.save_plink_format);
  }
}

void fastread(const OptionLookup& r) {
  // Only the bare keyword stops the run.
  if (r.alone()) rt::stop_with_lines({" This system does not support \"fastread\"."});
}

// clang-format off
constexpr NamedOptionEffect kNamedEffects[] = {
    {"H_method", h_method}, {"wld", wld}, {"chrinfo", chrinfo}, {"map_info", map_file}, {"map_file", map_file},
    {"sort_chrinfo", sort_chrinfo}, {"maxsnp", maxsnp},
    {"ReadG", read_g}, {"ReadA22", read_a22}, {"ReadA22Inverse", read_a22_inverse},
    {"ReadA22InverseOrig", read_a22_inverse_orig}, {"ReadGInverse", read_g_inverse},
    {"ReadGInverseOrig", read_g_inverse_orig}, {"ReadGmA22", read_gma22}, {"ReadGimA22i", read_gima22i},
    {"ReadGimA22iOrig", read_gima22i_orig}, {"ReadM_mat", read_m_mat},
    {"SaveG", save_g}, {"SaveGmA22", save_gma22}, {"saveDiagGimA22iRen", save_diag_gima22i_ren},
    {"methodDiagH", method_diag_h}, {"binaries_files", binaries_files}, {"saveAscii", save_ascii},
    {"full_binary", full_binary}, {"no_full_binary", no_full_binary},
    {"whichG", which_g}, {"weightedG", weighted_g}, {"FreqFile", freq_file}, {"whichfreq", which_freq},
    {"whichfreqScale", which_freq_scale}, {"whichScale", which_scale}, {"whichA22iDiag", which_a22i_diag},
    {"seedA22iDiag", seed_a22i_diag}, {"tunedG", tuned_g}, {"no_tunedG_first", no_tuned_g_first},
    {"no_tunedG_snp_effects", no_tuned_g_snp_effects}, {"select_ind_tunedG", select_ind_tuned_g},
    {"whichMatVecMult", which_mat_vec_mult}, {"snp_svd", snp_svd}, {"GmA22_eigen", gma22_eigen},
    {"wGimA22i", w_gima22i}, {"lambda", lambda}, {"wGi", w_gi}, {"wA22i", w_a22i}, {"sameWeights", same_weights},
    {"alpha", alpha}, {"beta", beta}, {"bandwidth", bandwidth}, {"whichEDM", which_edm},
    {"AlphaBeta", alpha_beta}, {"TauOmega", tau_omega}, {"GammaDelta", gamma_delta},
    {"NoA22directinv", no_a22_direct_inverse}, {"A22star", a22_star},
    {"SaveA22InverseComponents", save_a22i_components_option}, {"ReadA22InverseComponents", read_a22i_components},
    {"ReadExternalInbreeding", read_external_inbreeding}, {"whichA22", which_a22}, {"whichA22i", which_a22i},
    {"whichGi", which_gi},
    {"minfreq", minfreq}, {"callrate", callrate}, {"callrateAnim", callrate_anim}, {"outcallrate", outcallrate},
    {"outparent_progeny", outparent_progeny}, {"whichsnpdiv", whichsnpdiv}, {"monomorphic", monomorphic},
    {"no_quality_control", no_quality_control}, {"restart_after_quality_control", restart_after_qc},
    {"stop_after_quality_control", stop_after_qc}, {"excludeCHR", exclude_chr}, {"includeCHR", include_chr},
    {"excludeSample", exclude_sample}, {"verify_parentage", verify_parentage}, {"sex_chr", sex_chr},
    {"high_correlation", high_correlation}, {"LD_by_chr", ld_by_chr}, {"LD_by_pos", ld_by_pos},
    {"filter_by_LD", filter_by_ld}, {"thr_output_LD", thr_output_ld}, {"hwe", hwe},
    {"threshold_diagonal_g", high_threshold_diagonal_g}, {"high_threshold_diagonal_g", high_threshold_diagonal_g},
    {"low_threshold_diagonal_g", low_threshold_diagonal_g}, {"exclusion_threshold_nb", exclusion_threshold_nb},
    {"exclusion_threshold", exclusion_threshold}, {"exclusion_threshold_snp", exclusion_threshold_snp},
    {"number_parent_progeny_evaluations", number_parent_progeny_evaluations}, {"thrWarnCorAG", thr_warn_cor_ag},
    {"thrStopCorAG", thr_stop_cor_ag}, {"threshold_duplicate_samples", threshold_duplicate_samples},
    {"thrCorAG", thr_cor_ag}, {"plotpca", plotpca}, {"plotpca_all", plotpca_all},
    {"extra_info_pca", extra_info_pca}, {"savePLINK", save_plink}, {"fastread", fastread},
};
// clang-format on

template <size_t... I>
constexpr std::array<OptionEffect, sizeof...(I)> flag_effects(std::index_sequence<I...>) {
  // The expansion gives the pointers in index order, so entry k belongs to row k of the keyword
  // table. The lookup relies on this when it finds a name in one array and takes the function from
  // the other.
  return {&flag_effect<I>...};
}
template <size_t... I>
constexpr std::array<OptionEffect, sizeof...(I)> record_effects(std::index_sequence<I...>) {
  // Built like the array of the flag keywords, from the rows of the record table.
  return {&record_effect<I>...};
}
template <size_t... I>
constexpr std::array<OptionEffect, sizeof...(I)> create_effects(std::index_sequence<I...>) {
  return {&create_effect<I>...};
}

// The length comes from the table itself, so a row added there gets its function without any
// change here, and the two arrays cannot differ in length.
constexpr auto kFlagEffects = flag_effects(std::make_index_sequence<std::size(kFlagKeywords)>());
constexpr auto kRecordEffects = record_effects(std::make_index_sequence<std::size(kRecordKeywords)>());
constexpr auto kCreateEffects = create_effects(std::make_index_sequence<std::size(kCreateKeywords)>());

}  // namespace

// The named functions are searched first, so a name found there would hide a row of the same name
// in the tables below. The table comparisons are exact, including upper and lower case.
OptionEffect input_method_qc_keyword_effect(std::string_view name1) {
  if (const OptionEffect e = find_option_effect(kNamedEffects, name1)) return e;
  for (size_t k = 0; k < std::size(kFlagKeywords); ++k) {
    // The names live in one array and the functions in a parallel one, joined by the same index.
    if (kFlagKeywords[k].name1 == name1) return kFlagEffects[k];
  }
  for (size_t k = 0; k < std::size(kRecordKeywords); ++k) {
    if (kRecordKeywords[k].name1 == name1) return kRecordEffects[k];
  }
  for (size_t k = 0; k < std::size(kCreateKeywords); ++k) {
    if (kCreateKeywords[k].name1 == name1) return kCreateEffects[k];
  }
  // An unknown name gives a null pointer, which the caller must test before calling it; the APY
  // keywords, for example, are found through apy_keyword_effect and not here.
  return nullptr;
}

}  // namespace orvex::genomic
