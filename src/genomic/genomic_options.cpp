// The genomic option state and its reader: entry values, the marker-input
// test, the keywords in their fixed reading order, the repetition keyword and
// the final rules; the two-spelling lookup, the keyword registration, the
// published xorshift seeds and the index from animal code to cross-reference
// line.
#include "genomic/genomic_options.h"

#include <algorithm>
#include <vector>

#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "model/options.h"
#include "runtime/command_options.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/xorshift128.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

constexpr int kStdout = rt::kStdoutUnit;
constexpr size_t kFileNameLength = 100;
constexpr size_t kCallingProgramLength = 50;

constexpr std::string_view kExclusiveInput = " Exclusively specify either SNP_file, PLINK_file, or PLINK_bfile.";
constexpr std::string_view kOptionsHeader = " Options read from parameter file for genomic";
constexpr std::string_view kBothSet = "Both options were set ";
constexpr std::string_view kTolerance = "* tolerance (default=1d-10):";
constexpr std::string_view kFormatPedText = " * SNP format: PLINK ped (text)";
constexpr std::string_view kFormatBedBinary = " * SNP format: PLINK bed (binary)";
constexpr std::string_view kFormatStandard = " * SNP format: NAVORIN standard (text)";
constexpr std::string_view kSnpFileEcho = " * SNP file: ";
constexpr std::string_view kXrefFileEcho = " * SNP Xref file: ";
constexpr std::string_view kOpenError = "Error in open ";
constexpr std::string_view kFileNotExist = " file not exist";
constexpr std::string_view kBadXrefLine = "Error reading an animal code in the cross-reference file at line ";
constexpr std::string_view kBadXrefCode = "Animal code out of range in the cross-reference file at line ";

constexpr std::array<std::string_view, 240> kRegisteredKeywords{
    "tol_ginv", "SNP_file", "H_method", "chrinfo", "map_info", "map_file", "sort_chrinfo", "maxsnp", "CreateG",
    "createG", "CreateGInverse", "createGInverse", "ReadG", "readG", "CreateA22", "createA22",
    "CreateA22Inverse", "createA22Inverse", "ReadA22", "readA22", "ReadA22Inverse", "readA22Inverse",
    "ReadGInverse", "readGInverse", "CreateGmA22", "createGmA22", "CreateGimA22i", "createGimA22i",
    "ReadGmA22", "readGmA22", "ReadGimA22i", "readGimA22i", "SaveFinalZ", "savefinalZ", "SaveA22", "saveA22",
    "SaveA22Inverse", "saveA22Inverse", "SaveG", "saveG", "SaveGInverse", "saveGInverse", "SaveGmA22Inverse",
    "saveGmA22Inverse", "SaveGmA22", "saveGmA22", "skipGimA22i", "saveHinv", "saveHinvOrig", "saveDiagH",
    "saveDiagHOrig", "methodDiagH", "saveGimA22iOrig", "saveGimA22iRen", "saveDiagGimA22iRen", "saveAinv",
    "saveAinvOrig", "saveRawGOrig", "saveGOrig", "saveA22Orig", "saveGInverseOrig", "saveA22InverseOrig",
    "saveDiagG", "saveDiagGRen", "saveDiagGOrig", "saveDiagA22Orig", "readOrigId", "readGInverseOrig",
    "readA22InverseOrig", "readGimA22iOrig", "whichG", "RegGonA", "weightedG", "FreqFile", "whichfreq",
    "whichfreqScale", "whichScale", "minfreq", "callrate", "outcallrate", "outparent_progeny", "whichsnpdiv",
    "monomorphic", "no_quality_control", "callrateAnim", "saveCleanSNPs", "h2_gene_content", "excludeCHR",
    "includeCHR", "excludeSample", "verify_parentage", "trio", "sex_chr", "high_correlation", "calculate_LD",
    "LD_by_chr", "LD_by_pos", "filter_by_LD", "thr_output_LD", "output_high_correlation", "snp_effect_dgv",
    "snp_effect_gebv", "snp_p_value", "snp_var", "snp_pev", "SNP_moving_average", "which_weight",
    "windows_variance", "windows_variance_mbp", "windows_variance_type", "mirando_trt_eff", "whichqtldiv",
    "hwe", "threshold_diagonal_g", "high_threshold_diagonal_g", "low_threshold_diagonal_g",
    "check_diagonal_GimA22i", "exclusion_threshold_nb", "exclusion_threshold", "exclusion_threshold_snp",
    "number_parent_progeny_evaluations", "out_snp_exclusion_error_rate", "thrWarnCorAG", "thrStopCorAG",
    "threshold_duplicate_samples", "thrCorAG", "plotpca", "plotpca_all", "extra_info_pca", "hete", "savePLINK",
    "saveCERVUS", "saveGENSEL", "save_genotype_space", "save_hsphase", "tunedG", "tunedG_first",
    "tunedG_snp_effects", "no_tunedG_first", "no_tunedG_snp_effects", "select_ind_tunedG", "whichMatVecMult",
    "wGimA22i", "lambda", "wGi", "wA22i", "sameWeights", "alpha", "beta", "bandwidth", "whichEDM", "AlphaBeta",
    "TauOmega", "GammaDelta", "whichA22", "whichA22i", "whichGi", "graphics", "Manhattan_plot_R_format",
    "Manhattan_plot", "Manhattan_plot_R", "plotsnp", "nthreads", "nthreadsiod", "num_threads_halvo",
    "num_threads_iod", "msg", "binaries_files", "saveAscii", "new_format", "full_binary", "no_full_binary",
    "save_stream", "no_save_stream", "old_format", "CheckA22Inverse", "checkA22Inverse", "CheckGInverse",
    "checkGInverse", "testvarqtl", "missingAIPL", "QMSim", "check_same_position", "solutions_mirando",
    "use_vurl", "noA22directinv", "whichA22iDiag", "SaveA22InverseComponents", "saveA22InverseComponents",
    "ReadA22InverseComponents", "readA22InverseComponents", "debug_noA22directinv", "saveRedped", "Apy", "apy",
    "apy_chol", "apy_Chol", "Apy_blksize", "apy_blksize", "Apy_negative_diag", "apy_negative_diag", "SaveApyG",
    "saveApyG", "SaveApyGInverse", "saveApyGInverse", "ReadApyGInverse", "readApyGInverse", "snp_eigen",
    "G_eigen", "SaveGmA22stat", "saveGmA22stat", "saveDiagApyG", "saveDiagApyGRen", "saveDiagApyGiRen",
    "saveDiagA22iRen", "ReadExternalInbreeding", "readExternalInbreeding", "read_mf_inbreeding",
    "save_mf_inbreeding", "simpleImputation", "snp_svd", "restart_after_quality_control",
    "stop_after_quality_control", "SNP_variance_limit", "snp_variance_limit", "fastread", "transpose_markers",
    "gammafile", "PLINK_file", "PLINK_bfile", "a22star", "sigmafile", "GmA22_eigen", "new_blending",
    "tuning_coef_apy", "snpapy", "pev_core", "savePmatrix", "store_pev_pec", "Gpy"};

// The answer of one lookup: the count (-1 absent, 0 alone, else the number of
// values), the values as single-precision numbers and as words.
struct OptionLookup {
  int32_t n = -1;
  std::array<float, kOptionValues> values{};
  model::WordList texts{kOptionValues, kOptionTextLength};

  bool present() const { return n >= 0; }
  bool with_value() const { return n > 0; }
  bool alone() const { return n == 0; }
  std::string_view text(size_t k) const { return texts.trimmed(k); }
};

// One keyword of the reading order: one or two spellings, the effect of the
// keyword once it has been looked up (none yet for most), and what is reset
// just before the lookup.
using OptionEffect = void (*)(const OptionLookup&);
using OptionPrepare = void (*)();
struct OptionKeyword {
  std::string_view name1;
  std::string_view name2{};
  OptionEffect effect = nullptr;
  OptionPrepare prepare = nullptr;
};

// A character(100) value: cut to 100 characters, without trailing blanks.
std::string file_name(std::string_view s) {
  return std::string(rt::trim_right(s.substr(0, std::min(s.size(), kFileNameLength))));
}

void look_up(std::string_view name, OptionLookup& r) {
  model::get_option(name, r.n, std::span<float>(r.values), &r.texts);
}

// The lookup of the marker input decided by the marker-input test; the
// SNP_file entry of the reading order applies it.
OptionLookup& marker_input() {
  static OptionLookup lookup;
  return lookup;
}

void apply_marker_input(const OptionLookup&) {
  GenomicOptions& o = genomic_options_state();
  const OptionLookup& in = marker_input();
  if (!in.with_value()) return;
  if (o.plink_text_input) {
    o.snp_file = file_name(o.plink_ped_name + ".ped");
    rt::write_line(kStdout, kFormatPedText);
  } else if (o.plink_binary_input) {
    o.snp_file = file_name(o.plink_bed_name + ".bed");
    rt::write_line(kStdout, kFormatBedBinary);
  } else {
    o.snp_file = file_name(in.text(0));
    rt::write_line(kStdout, kFormatStandard);
  }
  o.xref_file = file_name(o.snp_file + "_XrefID");
  if (in.n == 2) o.xref_file = file_name(in.text(1));
  rt::write_line(kStdout, std::string(kSnpFileEcho) + o.snp_file);
  rt::write_line(kStdout, std::string(kXrefFileEcho) + o.xref_file);
}

void reset_h_method() {
  GenomicOptions& o = genomic_options_state();
  o.h_method_read = true;
  o.whichH = 3;
}

// The keywords after tol_ginv in the order they are read: a later keyword
// overrides what an earlier one set, whatever the order of the lines.
const std::vector<OptionKeyword>& reading_order() {
  static const std::vector<OptionKeyword> order{
    {"SNP_file", {}, apply_marker_input, nullptr},
    {"H_method", {}, nullptr, reset_h_method},
    {"wld"},
    {"chrinfo"},
    {"map_info"},
    {"map_file"},
    {"sort_chrinfo"},
    {"check_same_position"},
    {"maxsnp"},
    {"CreateG", "createG"},
    {"CreateGInverse", "createGInverse"},
    {"ReadG", "readG"},
    {"CreateA22", "createA22"},
    {"CreateA22Inverse", "createA22Inverse"},
    {"ReadA22", "readA22"},
    {"ReadA22Inverse", "readA22Inverse"},
    {"ReadA22InverseOrig", "readA22InverseOrig"},
    {"ReadGInverse", "readGInverse"},
    {"ReadGInverseOrig", "readGInverseOrig"},
    {"CreateGmA22", "createGmA22"},
    {"CreateGimA22i", "createGimA22i"},
    {"ReadGmA22", "readGmA22"},
    {"ReadGimA22i", "readGimA22i"},
    {"ReadGimA22iOrig", "readGimA22iOrig"},
    {"ReadM_mat", "readM_mat"},
    {"SaveFinalZ", "savefinalZ"},
    {"SaveA22", "saveA22"},
    {"SaveA22Inverse", "saveA22Inverse"},
    {"SaveG", "saveG"},
    {"SaveGInverse", "saveGInverse"},
    {"SaveGmA22Inverse", "saveGmA22Inverse"},
    {"skipGimA22i"},
    {"SaveGmA22", "saveGmA22"},
    {"saveDiagG"},
    {"saveDiagGRen"},
    {"saveHinv"},
    {"saveHinvOrig"},
    {"saveDiagH"},
    {"saveDiagHOrig"},
    {"methodDiagH"},
    {"SaveM_mat", "saveM_mat"},
    {"saveGimA22iOrig"},
    {"saveGimA22iRen"},
    {"saveDiagGimA22iRen"},
    {"saveDiagApyG"},
    {"saveDiagApyGRen"},
    {"saveDiagApyGiRen"},
    {"saveDiagA22iRen"},
    {"saveAinv"},
    {"saveAinvOrig"},
    {"saveGOrig"},
    {"saveRawGOrig"},
    {"saveA22Orig"},
    {"saveGInverseOrig"},
    {"saveA22InverseOrig"},
    {"saveDiagGOrig"},
    {"saveDiagA22Orig"},
    {"readOrigId"},
    {"SaveGmA22stat", "saveGmA22stat"},
    {"whichG"},
    {"RegGonA"},
    {"weightedG"},
    {"FreqFile"},
    {"whichfreq"},
    {"whichfreqScale"},
    {"whichScale"},
    {"whichA22iDiag"},
    {"seedA22iDiag"},
    {"minfreq"},
    {"callrate"},
    {"outcallrate"},
    {"outparent_progeny"},
    {"whichsnpdiv"},
    {"monomorphic"},
    {"no_quality_control"},
    {"restart_after_quality_control"},
    {"stop_after_quality_control"},
    {"callrateAnim"},
    {"simpleImputation"},
    {"saveCleanSNPs"},
    {"h2_gene_content"},
    {"excludeCHR"},
    {"includeCHR"},
    {"excludeSample"},
    {"verify_parentage"},
    {"trio"},
    {"missingAIPL"},
    {"QMSim"},
    {"sex_chr"},
    {"high_correlation"},
    {"output_high_correlation"},
    {"snp_effect_dgv"},
    {"snp_effect_gebv"},
    {"snp_p_value"},
    {"snp_pev"},
    {"snp_var"},
    {"calculate_LD"},
    {"LD_by_chr"},
    {"LD_by_pos"},
    {"filter_by_LD"},
    {"thr_output_LD"},
    {"SNP_moving_average"},
    {"which_weight"},
    {"SNP_variance_limit", "snp_variance_limit"},
    {"windows_variance"},
    {"windows_variance_mbp"},
    {"mirando_trt_eff"},
    {"windows_variance_type"},
    {"whichqtldiv"},
    {"testvarqtl"},
    {"hwe"},
    {"check_diagonal_GimA22i"},
    {"threshold_diagonal_g"},
    {"high_threshold_diagonal_g"},
    {"low_threshold_diagonal_g"},
    {"exclusion_threshold_nb"},
    {"exclusion_threshold"},
    {"exclusion_threshold_snp"},
    {"number_parent_progeny_evaluations"},
    {"out_snp_exclusion_error_rate"},
    {"thrWarnCorAG"},
    {"thrStopCorAG"},
    {"threshold_duplicate_samples"},
    {"thrCorAG"},
    {"plotpca"},
    {"plotpca_all"},
    {"extra_info_pca"},
    {"hete"},
    {"savePLINK"},
    {"saveCERVUS"},
    {"saveGENSEL"},
    {"save_genotype_space"},
    {"save_hsphase"},
    {"tunedG"},
    {"tunedG_first"},
    {"no_tunedG_first"},
    {"tunedG_snp_effects"},
    {"no_tunedG_snp_effects"},
    {"select_ind_tunedG"},
    {"whichMatVecMult"},
    {"snp_svd"},
    {"snp_eigen"},
    {"G_eigen"},
    {"GmA22_eigen"},
    {"wGimA22i"},
    {"lambda"},
    {"wGi"},
    {"wA22i"},
    {"sameWeights"},
    {"alpha"},
    {"beta"},
    {"bandwidth"},
    {"whichEDM"},
    {"AlphaBeta"},
    {"TauOmega"},
    {"GammaDelta"},
    {"use_vurl"},
    {"num_threads_vurl"},
    {"debug_noA22directinv"},
    {"saveRedped"},
    {"NoA22directinv", "noA22directinv"},
    {"A22star", "a22star"},
    {"SaveA22InverseComponents", "saveA22InverseComponents"},
    {"ReadA22InverseComponents", "readA22InverseComponents"},
    {"ReadExternalInbreeding", "readExternalInbreeding"},
    {"Apy", "apy"},
    {"Apy_blksize", "apy_blksize"},
    {"Apy_negative_diag", "apy_negative_diag"},
    {"SaveApyGInverse", "saveApyGInverse"},
    {"SaveApyG", "saveApyG"},
    {"ReadApyGInverse", "readApyGInverse"},
    {"apy_diag_gpp", "apy_diag_Gpp"},
    {"apy_chol", "apy_Chol"},
    {"apy_microtau", "apy_microTau"},
    {"new_blending"},
    {"tuning_coef_apy"},
    {"snpapy"},
    {"pev_core"},
    {"savePmatrix"},
    {"whichA22"},
    {"whichA22i"},
    {"whichGi"},
    {"graphics"},
    {"Manhattan_plot"},
    {"Manhattan_plot_R"},
    {"Manhattan_plot_R_format"},
    {"plotsnp"},
    {"nthreads"},
    {"nthreadsiod"},
    {"num_threads_halvo"},
    {"num_threads_iod"},
    {"fastread"},
    {"transpose_markers"},
    {"msg"},
    {"binaries_files"},
    {"saveAscii"},
    {"new_format"},
    {"old_format"},
    {"full_binary"},
    {"no_full_binary"},
    {"save_stream"},
    {"no_save_stream"},
    {"CheckA22Inverse", "checkA22Inverse"},
    {"CheckGInverse", "checkGInverse"},
    {"force_extract_pedigree"},
    {"Gpy", "gpy"},
  };
  return order;
}

void reset_entry_values() {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices();
  m.G.make = m.Gi.make = m.A22.make = m.A22i.make = m.GimA22i.make = true;
  o.read_snp_file = true;
  o.ldense_bin = o.lbin = true;
  o.matrix_save_mode = "full";
  o.lsave_stream = false;
  o.tune_g = o.tunedG_first = o.tunedG_snp_effects = true;
  o.tunedG = 2;
  o.snp_effects_from_dgv = false;
  o.use_callrate = o.use_callrate_anim = o.monomorphic = true;
  o.callrate = o.callrate_anim = widened(0.9f);
  o.minfreq = widened(0.05f);
  o.alpha = widened(0.95f);
  o.beta = widened(0.05f);
  o.tau = o.omega = 1.0;
  o.gamma = o.delta = 0.0;
  o.adjGmean = 0.0;
  o.adjGscale = 1.0;
  o.wGimA22i = o.wGi = 1.0;
  o.wA22i = -1.0;
  o.bandwidth = widened(1.333f);
  o.custom_freq_center = o.custom_freq_scale = 0.5;
  o.whichfreq = 2;
  o.whichfreqScale = 2;
  o.whichScale = 1;
  o.exclusion_threshold_nb = 1;
  o.exclusion_threshold = widened(0.01f);
  o.exclusion_threshold_snp = widened(0.1f);
  o.thrWarnCorAG = widened(0.5f);
  o.thrStopCorAG = widened(0.3f);
  o.thrCorAG = widened(0.02f);
  o.hwe_threshold = widened(0.15f);
  o.highcorr_freq_range = widened(0.025f);
  o.highcorr_other_share = widened(0.995f);
  xorshift128_default_seeds(o.mc_seeds[0], o.mc_seeds[1], o.mc_seeds[2], o.mc_seeds[3]);
}

// Stops when more than one marker input is given.
void marker_input_test() {
  OptionLookup snp, ped, bed;
  look_up("SNP_file", snp);
  look_up("PLINK_file", ped);
  look_up("PLINK_bfile", bed);
  if ((snp.with_value() && (ped.with_value() || bed.with_value())) ||
      (!snp.with_value() && ped.with_value() && bed.with_value())) {
    rt::fatal_stop(kExclusiveInput);
  }
  rt::write_list(kStdout);
}

void read_tol_ginv() {
  OptionLookup r;
  look_up("tol_ginv", r);
  if (!r.with_value()) return;
  genomic_options_state().tol_ginv = widened(r.values[0]);
  rt::write_fmt(kStdout, "(A,G0)", kTolerance, r.values[0]);
}

// Finds the marker input; false when none is given (then nothing after
// tol_ginv is read).
bool find_marker_input() {
  GenomicOptions& o = genomic_options_state();
  OptionLookup& in = marker_input();
  look_up("SNP_file", in);
  if (!in.with_value()) {
    look_up("PLINK_file", in);
    if (in.with_value()) {
      o.plink_text_input = true;
      o.plink_ped_name = file_name(in.text(0));
    } else {
      look_up("PLINK_bfile", in);
      if (!in.with_value()) return false;
      o.plink_binary_input = true;
      o.plink_bed_name = file_name(in.text(0));
    }
  }
  rt::write_line(kStdout, kOptionsHeader);
  return true;
}

void read_keywords_in_order() {
  OptionLookup r;
  for (const OptionKeyword& k : reading_order()) {
    if (k.prepare) k.prepare();
    if (k.name2.empty()) {
      look_up(k.name1, r);
    } else {
      get_option2(k.name1, k.name2, r.n, std::span<float>(r.values), &r.texts);
    }
    if (k.effect) k.effect(r);
  }
}

// The rules that combine options, once every keyword has been read.
void apply_final_rules() {}

// The id index of the cross-reference file: a hash matrix holding, at
// element (code, code), the line of the animal with that code.
sparse::sparse_hashm& id_index() {
  static sparse::sparse_hashm index;
  return index;
}

}  // namespace

GenomicOptions& genomic_options_state() {
  static GenomicOptions state;
  return state;
}

void reset_genomic_options_state() {
  genomic_options_state() = GenomicOptions{};
  marker_input() = OptionLookup{};
}

void get_option2(std::string_view name1, std::string_view name2, int32_t& n, std::span<float> values,
                 model::WordList* texts) {
  n = -1;
  std::fill(values.begin(), values.end(), 0.0f);
  if (texts) {
    for (size_t k = 0; k < texts->size(); ++k) texts->set(k, {});
  }
  // Each spelling gets buffers as large as the caller's (at least ten), so a
  // value the caller has room for is never dropped and none is written past.
  const size_t nvalues = std::max<size_t>(kOption2Values, values.size());
  const size_t ntexts = std::max<size_t>(kOption2Values, texts ? texts->size() : 0);
  std::vector<float> v1(nvalues), v2(nvalues);
  model::WordList t1(ntexts, kOptionTextLength), t2(ntexts, kOptionTextLength);
  int32_t n1 = -1;
  int32_t n2 = -1;
  model::get_option(name1, n1, std::span<float>(v1), &t1);
  model::get_option(name2, n2, std::span<float>(v2), &t2);
  if (n1 >= 0 && n2 >= 0) rt::stop_with_list(kBothSet, name1, " and ", name2);
  if (n1 < 0 && n2 < 0) return;
  const bool first = n1 >= 0;
  n = first ? n1 : n2;
  const std::vector<float>& v = first ? v1 : v2;
  const model::WordList& t = first ? t1 : t2;
  std::copy_n(v.begin(), values.size(), values.begin());
  if (texts) {
    for (size_t k = 0; k < texts->size(); ++k) texts->set(k, t[k]);
  }
}

void read_genomic_options(std::optional<std::string_view> calling_program) {
  GenomicOptions& o = genomic_options_state();
  if (calling_program) {
    const std::string_view p = *calling_program;
    o.calling_program = std::string(rt::trim_right(p.substr(0, std::min(p.size(), kCallingProgramLength))));
  }
  reset_entry_values();
  marker_input_test();
  // OPTION end with a value asks for a second reading of the unchanged file;
  // one more reading gives the same state, so the file is read at most twice.
  for (int reading = 0; reading < 2; ++reading) {
    read_tol_ginv();
    if (find_marker_input()) read_keywords_in_order();
    OptionLookup end;
    look_up("end", end);
    if (!end.with_value()) break;
  }
  apply_final_rules();
}

std::span<const std::string_view> genomic_option_keywords() { return kRegisteredKeywords; }

void register_genomic_options() {
  for (const std::string_view word : kRegisteredKeywords) rt::register_cmd_option(word);
}

void xorshift32_default_seed(uint32_t& state) { state = 2463534242u; }

void xorshift128_default_seeds(int32_t& x, int32_t& y, int32_t& z, int32_t& w) {
  const rt::Xorshift128 published;
  x = static_cast<int32_t>(published.x);
  y = static_cast<int32_t>(published.y);
  z = static_cast<int32_t>(published.z);
  w = static_cast<int32_t>(published.w);
}

void load_id_index_file(std::string_view on_switch) {
  sparse::sparse_hashm& index = id_index();
  if (rt::trim_right(on_switch) != "ON") {
    sparse::reset_hashm(index);
    return;
  }
  const std::string& file = genomic_options_state().xref_file;
  int unit = rt::unit_of_file(file);
  const bool was_open = unit > 0;
  if (was_open) {
    rt::rewind_unit(unit);
  } else {
    unit = rt::first_free_unit(25, 100);
    if (unit <= 0 || !rt::file_exists(file) ||
        rt::open_unit(unit, rt::OpenOptions::old_for_reading(file)) != 0) {
      rt::stop_with_list(std::string(kOpenError) + "\"" + file + "\"" + std::string(kFileNotExist));
    }
  }
  const GenotypeStore& store = genomic_genotype_store();
  const int64_t order = static_cast<int64_t>(store.n_genotyped) + store.n_non_genotyped;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(order, INT32_MAX));
  sparse::init_hashm(index, n);
  for (int32_t k = 1;; ++k) {
    int32_t code = 0;
    const int status = rt::read_list(unit, code);
    if (status == rt::kIostatEnd) break;
    if (status != rt::kIostatOk) {
      if (!was_open) rt::close_unit(unit);
      rt::stop_with_list(kBadXrefLine, k);
    }
    if (code < 1 || code > n) {
      if (!was_open) rt::close_unit(unit);
      rt::stop_with_list(kBadXrefCode, k);
    }
    // A code on two lines keeps its first line, not a sum of line numbers.
    if (sparse::get_hashm(code, code, index) == 0.0) sparse::hashm_add(static_cast<double>(k), code, code, index);
  }
  if (was_open) {
    rt::rewind_unit(unit);
  } else {
    rt::close_unit(unit);
  }
}

int32_t lookup_id_index(int32_t code) {
  const sparse::sparse_hashm& index = id_index();
  if (!index.allocated() || code < 1) return 0;
  return static_cast<int32_t>(sparse::get_hashm(code, code, index));
}

bool any_equals_17(int32_t n, const int32_t* values, int64_t stride) {
  for (int32_t i = 0; i < n; ++i) {
    if (values[i * stride] == 17) return true;
  }
  return false;
}

}  // namespace orvex::genomic
