// The genomic option state and its reader: entry values, the marker-input
// test, the keywords in their fixed reading order, the repetition keyword and
// the final rules; the two-spelling lookup, the keyword registration, the
// published xorshift seeds and the index from animal code to cross-reference
// line.
#include "genomic/genomic_options.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "genomic/apy_platform_refusals.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_option_keywords.h"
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

// Length limit for the stored calling_program. The untrimmed, uncut name goes to
// calling_program_argument, and that copy is the one program checks compare with.
constexpr size_t kCallingProgramLength = 50;

constexpr std::string_view kExclusiveInput = " Exclusively specify either SNP_file, PLINK_file, or PLINK_bfile.";
constexpr std::string_view kOptionsHeader = " Options read from parameter file for genomic";
// First piece of the message get_option2 stops with when a parameter file uses both spellings of
// one keyword.
constexpr std::string_view kBothSet = "Both options were set ";
constexpr std::string_view kTolerance = "* tolerance (default=1d-10):";
constexpr std::string_view kFormatPedText = " * SNP format: PLINK ped (text)";
constexpr std::string_view kFormatBedBinary = " * SNP format: PLINK bed (binary)";
constexpr std::string_view kFormatStandard = " * SNP format: NAVORIN standard (text)";
constexpr std::string_view kSnpFileEcho = " * SNP file: ";
constexpr std::string_view kXrefFileEcho = " * SNP Xref file: ";
constexpr std::string_view kOpenError = "Error in open ";
constexpr std::string_view kFileNotExist = " file not exist";
// The line number follows this text directly. It is the counter k of load_id_index_file, which
// starts at 1.
constexpr std::string_view kBadXrefLine = "Error reading an animal code in the cross-reference file at line ";
constexpr std::string_view kBadXrefCode = "Animal code out of range in the cross-reference file at line ";

// clang-format off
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
// clang-format on

// One keyword of the reading order: one or two spellings, the effect of the
// keyword once it has been looked up, and what is reset just before the
// lookup.
using OptionPrepare = void (*)();
// A null effect in the table means that with_group_effects asks the keyword groups for one. If
// none answers, it stays null: the keyword is still looked up, so a clash of its two spellings
// still stops the run, but its values go unused.
struct OptionKeyword {
  std::string_view name1;
  std::string_view name2{};
  OptionEffect effect = nullptr;
  OptionPrepare prepare = nullptr;
};

// Looks up a keyword with one spelling. name2 is cleared because read_keywords_in_order reuses one
// OptionLookup, and the second spelling of the previous keyword would otherwise remain in it.
void look_up(std::string_view name, OptionLookup& r) {
  r.name1 = name;
  r.name2 = {};
  model::get_option(name, r.n, std::span<float>(r.values), &r.texts);
}

// The SNP_file entry of the reading order: the file names and echo of the
// marker input that the reader found before the header (SNP_file, PLINK_file
// or PLINK_bfile), whose lookup it is given.
void apply_marker_input(const OptionLookup& in) {
  // Relies on find_marker_input having set the PLINK flag and base name that match the lookup
  // passed in. For PLINK the file name is built from that base name, while a standard file uses
  // the first text of the lookup.
  GenomicOptions& o = genomic_options_state();
  if (!in.with_value()) return;
  if (o.plink_text_input) {
    o.snp_file = option_file_name(o.plink_ped_name + ".ped");
    rt::write_line(rt::kStdoutUnit, kFormatPedText);
  } else if (o.plink_binary_input) {
    o.snp_file = option_file_name(o.plink_bed_name + ".bed");
    rt::write_line(rt::kStdoutUnit, kFormatBedBinary);
  } else {
    o.snp_file = option_file_name(in.text(0));
    rt::write_line(rt::kStdoutUnit, kFormatStandard);
  }
  // The default name is built from the finished SNP file name, so PLINK_file with "panel" gives
  // "panel.ped" and then "panel.ped_XrefID". The next line replaces it when the lookup holds
  // exactly two values; this holds for the PLINK keywords too.
  o.xref_file = option_file_name(o.snp_file + "_XrefID");
  if (in.n == 2) o.xref_file = option_file_name(in.text(1));
  rt::write_line(rt::kStdoutUnit, std::string(kSnpFileEcho) + o.snp_file);
  rt::write_line(rt::kStdoutUnit, std::string(kXrefFileEcho) + o.xref_file);
}

// Runs just before H_method is looked up, whether or not the keyword is in the file. whichH
// therefore starts from 3 on each pass, and the H_method effect or later rules work from that
// value.
void reset_h_method() {
  GenomicOptions& o = genomic_options_state();
  o.h_method_read = true;
  o.whichH = 3;
}

// Each keyword without an effect of its own here gets the one its group's
// file gives it.
std::vector<OptionKeyword> with_group_effects(std::vector<OptionKeyword> order) {
  // The groups are asked in a fixed order and the first non-null answer is kept, so a name known
  // to two groups would get its effect from the earlier one. Effects already set in the table are
  // left as they are.
  for (OptionKeyword& k : order) {
    if (!k.effect) k.effect = input_method_qc_keyword_effect(k.name1);
    if (!k.effect) k.effect = snp_plot_thread_keyword_effect(k.name1);
    if (!k.effect) k.effect = apy_keyword_effect(k.name1);
  }
  return order;
}

// The keywords after tol_ginv in the order they are read: a later keyword
// overrides what an earlier one set, whatever the order of the lines.
const std::vector<OptionKeyword>& reading_order() {
  // Built once, on the first call, and shared afterwards. The position of an entry is part of its
  // behaviour: tunedG_first stands before no_tunedG_first, so when a file gives both, the effect
  // of no_tunedG_first runs last even if its line comes first. Moving an entry can change the
  // outcome of existing parameter files.
  static const std::vector<OptionKeyword> order = with_group_effects({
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
  });
  return order;
}

// Assigns just the fields named here. Other fields keep the value they had, so a caller that needs
// a completely fresh record must use reset_genomic_options_state first. It has to run before any
// keyword is read, since it would overwrite what keywords set.
void reset_entry_values() {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  m.G.make = m.Gi.make = m.A22.make = m.A22i.make = m.GimA22i.make = true;
  o.read_snp_file = true;
  // Both binary switches start on together. apply_final_rules stops the run if lbin is later off
  // while ldense_bin is still on.
  o.ldense_bin = o.lbin = true;
  o.matrix_save_mode = "full";
  o.lsave_stream = false;
  o.tune_g = o.tunedG_first = o.tunedG_snp_effects = true;
  o.tunedG = 2;
  o.snp_effects_from_dgv = false;
  o.use_callrate = o.use_callrate_anim = o.monomorphic = true;
  // The defaults pass through single precision like the values of an option. A float 0.9 is about
  // 0.89999998 as a double, so writing the plain double 0.9 here would make the default differ
  // slightly from a typed 0.9.
  o.callrate = o.callrate_anim = widened(0.9f);
  o.minfreq = widened(0.05f);
  o.alpha = widened(0.95f);
  o.beta = widened(0.05f);
  o.tau = o.omega = 1.0;
  o.gamma = o.delta = 0.0;
  // adjGmean 0 and adjGscale 1 are the values that the RegGonA rule compares with exactly. Any
  // other value counts as an adjustment and is refused together with RegGonA.
  o.adjGmean = 0.0;
  o.adjGscale = 1.0;
  // The weights 1 and -1 are the pair that the sameWeights rule in apply_final_rules tests for
  // exactly, so a change of these defaults must be made there as well.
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
  // Runs before find_marker_input, which takes the first input it finds and would silently pass
  // over a second one. A keyword without a value does not count as an input here.
  OptionLookup snp, ped, bed;
  look_up("SNP_file", snp);
  look_up("PLINK_file", ped);
  look_up("PLINK_bfile", bed);
  // The first part catches SNP_file together with either PLINK keyword, the second the two PLINK
  // keywords without SNP_file. Between them, every combination of two or three inputs stops the
  // run.
  if ((snp.with_value() && (ped.with_value() || bed.with_value())) ||
      (!snp.with_value() && ped.with_value() && bed.with_value())) {
    rt::fatal_stop(kExclusiveInput);
  }
  rt::write_list(rt::kStdoutUnit);
}

// Read ahead of the marker input, so the tolerance takes effect even when no marker file is given
// and the other keywords are skipped.
void read_tol_ginv() {
  OptionLookup r;
  look_up("tol_ginv", r);
  if (!r.with_value()) return;
  genomic_options_state().tol_ginv = widened(r.values[0]);
  // The echo passes the single-precision value rather than the widened field, so the line shows
  // the number in its single-precision form without the extra digits of widening.
  rt::write_fmt(rt::kStdoutUnit, "(A,G0)", kTolerance, r.values[0]);
}

// Finds the marker input; false when none is given (then nothing after
// tol_ginv is read).
bool find_marker_input(OptionLookup& in) {
  // Tries the keywords in turn and leaves in `in` the lookup that succeeded, which
  // apply_marker_input later uses for the file names. For PLINK it also records the format flag
  // and base name.
  GenomicOptions& o = genomic_options_state();
  look_up("SNP_file", in);
  if (!in.with_value()) {
    look_up("PLINK_file", in);
    if (in.with_value()) {
      o.plink_text_input = true;
      o.plink_ped_name = option_file_name(in.text(0));
    } else {
      look_up("PLINK_bfile", in);
      // Returns before the header line is written, so a run without marker input prints no heading
      // for genomic options.
      if (!in.with_value()) return false;
      o.plink_binary_input = true;
      o.plink_bed_name = option_file_name(in.text(0));
    }
  }
  rt::write_line(rt::kStdoutUnit, kOptionsHeader);
  return true;
}

// One OptionLookup serves the whole loop and each lookup overwrites it, so an effect must copy
// whatever it wants to keep.
void read_keywords_in_order(const OptionLookup& marker_input) {
  OptionLookup r;
  for (const OptionKeyword& k : reading_order()) {
    // Must come before the lookup and runs for absent keywords too. This is how whichH gets its
    // starting value when H_method is not given.
    if (k.prepare) k.prepare();
    // This entry is recognised by its effect and gets the lookup made earlier. A fresh lookup of
    // SNP_file would come back absent when the input was given as PLINK_file or PLINK_bfile.
    if (k.effect == apply_marker_input) {
      apply_marker_input(marker_input);
      continue;
    }
    if (k.name2.empty()) {
      look_up(k.name1, r);
    } else {
      // get_option2 fills the count, values and texts but not the spellings, so both names are
      // stored afterwards for the messages of the effect.
      get_option2(k.name1, k.name2, r.n, std::span<float>(r.values), &r.texts);
      r.name1 = k.name1;
      r.name2 = k.name2;
    }
    // The effect is called even for an absent keyword, with n at -1. Each effect therefore has to
    // test present(), with_value() or alone() itself before it changes anything.
    if (k.effect) k.effect(r);
  }
}

void say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

// The APY summary and the switches it sets by APY type; it needs the APY
// record's method, so it joins the rules with that record.
void apply_apy_summary() {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  say(" *** Summary for the Apy option:");
  switch (genomic_apy_state().method) {
    // Type 1 works with the full inverse, so the block files of ApyGi are refused, and so is a
    // G-inverse read from a file.
    case 1:
      say("   -- create/read full Apy-Gi");
      o.apy_full = true;
      o.apy_blocks = false;
      if (m.ApyGi.read || m.ApyGi.save) {
        rt::stop_with_lines({"ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option."});
      }
      if (m.Gi.read) {
        rt::stop_with_lines({"ERROR: Remove \"OPTION apy\" when you read G-inverse with \"OPTION readGInverse\"."});
      }
      break;
    // Type 2 works by blocks. It insists on noA22directinv above 0, which also means that
    // apply_no_a22_direct_inverse_rules runs right after this summary and sees the flags cleared
    // here.
    case 2:
      o.apy_full = false;
      o.apy_blocks = true;
      o.whichH = 7;
      if (o.noA22directinv <= 0) {
        rt::stop_with_lines({"ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\"."});
      }
      if (!o.no_quality_control) {
        rt::stop_with_lines({"ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",",
                             "       i.e. snp data should be cleaned prior to this analysis."});
      }
      // This test has to stay ahead of the loop below. The loop clears both make flags, and tested
      // after it the condition would hold for every type 2 run, so each one would be marked to
      // stop after Apy-G.
      if (!m.Gi.make && !m.A22i.make) {
        say("NOTE: This program will stop after creating Apy-G because of options");
        say("      \"createGInverse 0\" and \"createA22Inverse 0\".");
        o.stop_after_apy_g = true;
      }
      // Turns off making and reading of the ordinary matrices, whatever the keywords asked for. In
      // debug mode the noA22directinv rules that follow switch making of A22 and A22i on again,
      // because they find neither marked as read.
      for (matrix_info* x : {&m.G, &m.A22, &m.Gi, &m.A22i, &m.GimA22i}) {
        x->make = false;
        x->read = false;
      }
      // Saving is cleared for these three; the save flags of G and Gi are left as the keywords set
      // them.
      for (matrix_info* x : {&m.A22, &m.A22i, &m.GimA22i}) x->save = false;
      // With the block inverse coming from a file, neither the SNP file nor the making of ApyGi is
      // needed, so both are switched off.
      if (m.ApyGi.read) {
        say("   -- read block Apy-Gi (skip reading a SNP file)");
        o.read_snp_file = false;
        m.ApyGi.make = false;
      } else {
        say("   -- create block Apy-Gi from SNP data");
      }
      say("   -- no quality control for SNP genotypes");
      break;
    default:
      rt::stop_with_lines({"ERROR: invalid APY type"});
  }
}

// Program names for which noA22directinv is accepted. They are matched whole and with case against
// the trimmed calling-program argument.
constexpr std::array<std::string_view, 7> kNoA22directinvPrograms{
    "tramwixel", "tramwixel2", "halvotur", "mirandolk", "ctramwixel2", "dremulika2", "cdremulika2"};

// Called when noA22directinv is above 0. It settles which of G, Gi, A22 and A22i are made or read
// and turns GimA22i off in every case. Benchmark comes first because the branches after it depend
// on m.G.make.
void apply_no_a22_direct_inverse_rules() {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  o.whichH = 7;
  if (o.omega < 0.0) rt::stop_with_lines({"ERROR: Omega should be 0 or positive value in noA22directinv"});
  // A run that passed no calling program also fails this test and stops, since
  // calling_program_is_one_of answers false without an argument.
  if (!calling_program_is_one_of(kNoA22directinvPrograms)) {
    rt::stop_with_lines({"ERROR: The \"noA22directinv\" option is not supported in this program.",
                         "       Please remove the option from the parameter file."});
  }
  say(" *** Summary for the noA22directinv option:");
  if (o.noA22directinv_benchmark) {
    say("   -- benchmark ON: no SNP, G, Gi");
    // Clearing m.G.make here also steers the part below: without debug mode, A22 is then neither
    // made nor read.
    o.read_snp_file = m.G.make = m.G.read = m.Gi.make = m.Gi.read = false;
  } else {
    say("   -- create/read G & Gi");
  }
  // Debug mode keeps A22i, either read or made. For example, with A22i read, G made and A22 not
  // read, A22 is made because G needs it and A22i.make is cleared. With neither matrix read, both
  // are made, even when G is not.
  if (o.debug_noA22directinv) {
    if (m.A22i.read) {
      if (m.G.make) {
        if (m.A22.read) {
          say("   -- debug ON: read A22 (for G) and read A22i");
          m.A22.make = false;
        } else {
          say("   -- debug ON: create A22 (for G) and read A22i");
          m.A22.make = true;
        }
      } else {
        say("   -- debug ON: no A22 and read A22i");
        m.A22.make = false;
      }
      m.A22i.make = false;
    } else if (m.A22.read) {
      say("   -- debug ON: read A22, create A22i");
      m.A22.make = false;
      m.A22i.make = true;
    } else {
      say("   -- debug ON: create A22 & A22i");
      m.A22.make = m.A22i.make = true;
    }
  } else {
    say("   -- no A22 & A22i");
    // Without debug mode A22 is kept just for the sake of G: read if a file was given, otherwise
    // made. A22i is dropped in either case.
    if (m.G.make) {
      if (m.A22.read) {
        say("   -- read A22 (for G), no A22i");
        m.A22.make = false;
      } else {
        say("   -- create A22 (for G), no A22i");
        m.A22.make = true;
      }
    } else {
      say("   -- no A22 & A22i");
      m.A22.make = m.A22.read = false;
    }
    m.A22i.make = m.A22i.read = false;
  }
  say("   -- no GimA22i");
  // With GimA22i.make off, the later check that GimA22i has a Gi or A22i to work from does not
  // apply to these runs.
  m.GimA22i.make = m.GimA22i.read = false;
}

// The rules that combine options, once every keyword has been read; each
// sees what the ones before it set.
void apply_final_rules() {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  // This choice needs GmA22 and M_mat, so each is made unless it is already being read. The eigen
  // route for GmA22 cannot be combined with it.
  if (o.method_diag_h == 2) {
    if (!m.GmA22.read) m.GmA22.make = true;
    if (!m.M_mat.read) m.M_mat.make = true;
    if (o.gma22_eigen) rt::stop_with_lines({"Eigen GmA22 and CreateM diagH not available"});
  }
  // These choices of G fix the frequency and scale settings and override what whichfreq,
  // whichfreqScale and whichScale gave. They are applied before the check on whichfreqScale and
  // whichScale further down.
  if (m.G.which >= 2 && m.G.which <= 4) {
    o.whichScale = 1;
    o.whichfreq = 2;
    o.whichfreqScale = 2;
  } else if (m.G.which == 5) {
    o.whichfreq = 1;
    o.whichfreqScale = 1;
    o.whichScale = 4;
  }
  // The APY rules go first: type 2 requires noA22directinv and clears matrix flags, and the
  // noA22directinv rules then decide from the cleared flags. Both can set whichH to 7, which the
  // whichH rule below must see.
  if (o.use_apy) apply_apy_summary();
  if (o.noA22directinv > 0) apply_no_a22_direct_inverse_rules();
  if (o.restart_after_qc && !o.save_clean_snps) {
    rt::stop_with_lines({"OPTION restart_after_quality_control must be with saveCleanSNPs. Stop."});
  }
  // Methods 4 to 6 drop the inverses and need G and A22 themselves. Method 2 needs GmA22 and A22i,
  // and A22 is made along with A22i when the inverse is not read. A run with noA22directinv has
  // whichH at 7 by now and takes neither branch.
  if (o.whichH >= 4 && o.whichH <= 6) {
    m.A22i.make = m.Gi.make = m.GimA22i.make = false;
    if (!m.G.read) m.G.make = true;
    if (!m.A22.read) m.A22.make = true;
  } else if (o.whichH == 2) {
    if (!m.GmA22.read) m.GmA22.make = true;
    if (!m.A22i.read) m.A22.make = m.A22i.make = true;
  }
  if (o.qmsim && o.missing_aipl) rt::stop_with_lines({" QMSim and missingAIPL can not be used at the same time "});
  if (o.qmsim && o.fastread_flag) rt::stop_with_lines({" Option QMSim not available with fastread  "});
  // Not an error: the run continues, and the note tells the user that fastread decides how
  // genotypes 3 and 4 are treated.
  if (o.missing_aipl && o.fastread_flag) {
    say("OPTION fastread -> NOTE: Genotypes 3 and 4 will be treated as 5 (missing) regardless of option "
        "missingAIPL");
  }
  if ((o.ld_by_chr || o.ld_by_pos) && !o.use_map) {
    rt::stop_with_lines({" LD calculation by CHR/Pos buy no Map information is provided"});
  }
  // Repaired rather than refused. If the keywords leave tunedG_snp_effects on and tunedG_first
  // off, tunedG_first is switched back on and the run says so.
  if (o.tunedG_snp_effects && !o.tunedG_first) {
    say(" OPTION tunedG_snp_effects needs OPTION tunedG_first");
    say("  this run will use OPTION tunedG_first !!");
    say(" * Scale G and then blend with A22");
    o.tunedG_first = true;
  }
  // A map is accepted only if it was given in the form with a header, so any use of a map without
  // one ends here with the instructions for map_file.
  if (o.use_map && !o.map_has_header) {
    constexpr std::string_view kStars = " *********************************************************";
    rt::stop_with_lines({kStars, " ** OPTION chrinfo <file> is deprecated  !!             **",
                         " **                                                     **",
                         " ** Use OPTION map_file <file> instead !!               **",
                         " **                                                     **",
                         " ** The <file> should has a header with the             **",
                         " **  following column names (no specific order):        **",
                         " **     SNP_ID identification of the SNP (alphanumeric) **",
                         " **     CHR chromosome (numeric)                        **",
                         " **     POS position (bp )                              **",
                         " ** Extra columns are possible                          **", kStars});
  }
  // Stops when neither Gi nor A22i is made or read; one of the two is enough to pass. The flags
  // are printed first so that the user can see which are off. Methods 4 to 6 and noA22directinv
  // have already cleared GimA22i.make.
  if (m.GimA22i.make && !m.Gi.make && !m.Gi.read && !m.A22i.make && !m.A22i.read) {
    rt::write_list(rt::kStdoutUnit, "gicreate", m.Gi.make, "giread", m.Gi.read, "a22icreate", m.A22i.make,
                   "A22iread", m.A22i.read);
    rt::stop_with_lines({"GimA22i create but not Gi or A22i are created"});
  }
  // Derived from the flags as the APY, noA22directinv and whichH rules left them, so it must stay
  // below those rules.
  o.use_a22 = m.A22.make || m.A22.read;
  if (m.G.make && !m.A22.make && !m.A22.read) {
    say("Creation of G but not A22 (read nor created)");
    say("Options for blending and tunedG will be ignored !!!");
  }
  // Reading GimA22i turns sameWeights on, and the next rule may turn it off again. With wGi 1 and
  // wA22i -1 it stays on; with wGi at 0.5 the run prints both weights and goes on with sameWeights
  // false.
  if (m.GimA22i.read) o.sameWeights = true;
  if (!(o.wGi == 1.0 && o.wA22i == -1.0) && o.sameWeights) {
    rt::write_fmt(rt::kStdoutUnit, "(A,G0,A,G0)", "Different weights are used but sameWeight is TRUE. wGi:", o.wGi,
                  "wA22i:", o.wA22i);
    say(" sameWeights set to false");
    o.sameWeights = false;
  }
  // The settings forced for m.G.which 2 to 5 give whichScale 1 or 4, so this pair can come about
  // only when none of those was chosen.
  if (o.whichfreqScale == 1 && o.whichScale == 3) {
    rt::stop_with_lines({" Checks options 0.5 AF and Scale as in Morvanti is not valid"});
  }
  if (o.reg_g_on_a && (o.adjGmean != 0.0 || o.adjGscale != 1.0)) {
    rt::stop_with_lines({"adjGmean or adjGscale options not valid with RegGonA "});
  }
  if (o.snp_effect_dgv && o.snp_effect_gebv) {
    rt::stop_with_lines({"OPTIONs snp_effect_dgv and snp_effect_gebv not allowed"});
  }
  if (o.sex_chr > 0 && !o.use_map) {
    rt::stop_with_lines({" Sex chromosome was set but not map information was provided !! "});
  }
  if (o.windows_variance_mbp && o.windows_variance) {
    rt::stop_with_lines({"Error Windows Variance and Mb Windows variance", "can not be used at the same time"});
  }
  if (o.save_gensel && !o.use_map) rt::stop_with_lines({"saveGENSEL - No map file was provided"});
  // Sets the quality-control switches and the frequency limit to values that filter nothing. It
  // must come before the check on verify_parentage below: a value of 2 is reset to 0 here and no
  // longer stops the run, whereas trio still does.
  if (o.no_quality_control) {
    o.monomorphic = o.use_callrate = o.use_callrate_anim = false;
    o.verify_parentage = 0;
    o.minfreq = 0.0;
  }
  // Catches whichH 7 chosen by another route. The rules above that set 7 run with noA22directinv
  // above 0 or demand it, so they do not trip this test.
  if (o.whichH == 7 && o.noA22directinv <= 0) {
    rt::stop_with_lines({"The option noA22directinv needs an argument (1 or grater)."});
  }
  if (o.read_a22i_components && o.save_a22i_components) {
    rt::stop_with_lines({"remove simultaneous use: readA22InverseComponents & saveA22InverseComponents"});
  }
  if (o.noA22directinv <= 0 && (o.debug_noA22directinv || o.noA22directinv_benchmark)) {
    rt::stop_with_lines({"no noA22directinv for debug/benchmark mode"});
  }
  // Any output in original animal codes needs those codes loaded, so one such option is enough to
  // switch lorigID on. lorigID is part of the condition itself, which keeps a value that is
  // already set.
  if (o.save_diag_g_orig || o.save_diag_a22_orig || o.save_hinv_orig || o.save_diag_h_orig || o.save_g_orig ||
      o.save_raw_g_orig || o.save_a22_orig || o.save_gi_orig || o.save_a22i_orig || o.save_ainv_orig || o.lorigID ||
      o.save_gima22i_orig || o.save_diag_gima22i_ren || o.save_diag_a22i_ren || o.save_diag_apygi_ren) {
    o.lorigID = true;
  }
  // Both binary switches are cleared together. Clearing lbin alone would make the saveAscii check
  // below stop every run that reads matrices by original codes.
  if (o.read_a22i_origid || o.read_gi_origid || o.read_gima22i_origid) {
    o.lorigid_db = true;
    o.lbin = o.ldense_bin = false;
  }
  if (o.trio || o.verify_parentage == 2) {
    rt::stop_with_lines({" Parent progeny options not available", " ",
                         " Please use brolimandetyx program to detect and clean conflicts"});
  }
  if (!o.lbin && o.ldense_bin) {
    rt::stop_with_lines({" SaveAscii and full_binary options are incompatible",
                         " to use OPTION saveAscii use also OPTION no_full_binary"});
  }
  if (o.simple_imputation && o.save_clean_snps) {
    rt::stop_with_lines({" Options simpleImputation and saveCleanSNPs not supported"});
  }
  if ((o.plink_text_input || o.plink_binary_input) && o.save_clean_snps) {
    rt::stop_with_lines({"Currently, clean files will not be saved with PLINK format."});
  }
  // Mode 0 ends the run after the SVD, so the flags of G and A22 are cleared to keep those
  // matrices from being built or read for nothing.
  if (o.snp_svd && o.snp_svd_mode == 0) {
    say("The program stops just after SVD of Z is calculated.");
    say("Any relationship matrix will NOT be computed.");
    m.A22.make = m.A22.read = m.G.make = m.G.read = false;
  }
  // Called last so that it sees the options and matrix flags in their final state.
  refuse_apy_routes_this_platform_lacks();
}

}  // namespace

// The single option record of the process, created on first use and returned by reference, so a
// change made through one caller is seen by all. Access is not locked.
GenomicOptions& genomic_options_state() {
  static GenomicOptions state;
  return state;
}

// Assigns a fresh record over the old one in place, so references obtained earlier stay valid and
// see the reset values.
void reset_genomic_options_state() { genomic_options_state() = GenomicOptions{}; }

// Looks up both spellings separately and passes on the one that is present. Giving both stops the
// run, even if neither has a value. With neither present, n is -1, the values are 0 and the texts
// are blank.
void get_option2(std::string_view name1, std::string_view name2, int32_t& n, std::span<float> values,
                 model::WordList* texts) {
  // The outputs are cleared first because the caller reuses its buffers, and the early return for
  // an absent keyword would otherwise leave the values of the previous one in place.
  n = -1;
  std::fill(values.begin(), values.end(), 0.0f);
  if (texts) {
    for (size_t k = 0; k < texts->size(); ++k) texts->set(k, {});
  }
  // Each spelling gets buffers as large as the caller's (at least ten), so a
  // value the caller has room for is never dropped and none is written past.
  const size_t nvalues = std::max<size_t>(kOption2Values, values.size());
  // texts may be null, in which case the minimum size is used and no texts are copied back.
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
  // Copies as many entries as the caller has room for. The local buffer is at least that long, so
  // the copy stays within both.
  std::copy_n(v.begin(), values.size(), values.begin());
  if (texts) {
    for (size_t k = 0; k < texts->size(); ++k) texts->set(k, t[k]);
  }
}

// Runs the whole reading: entry values, the test for a single marker input, one or two passes over
// the keywords, then the combining rules. The order matters, because keywords override entry
// values and the final rules judge the result of all keywords.
void read_genomic_options(std::optional<std::string_view> calling_program) {
  GenomicOptions& o = genomic_options_state();
  o.calling_program.clear();
  o.calling_program_argument.reset();
  if (calling_program) {
    const std::string_view p = *calling_program;
    // The stored name is cut to 50 characters and loses its trailing blanks. The full argument is
    // kept beside it, so a longer name cannot match a listed program merely through being cut.
    o.calling_program = std::string(rt::trim_right(p.substr(0, std::min(p.size(), kCallingProgramLength))));
    o.calling_program_argument = std::string(p);
  }
  reset_entry_values();
  marker_input_test();
  // OPTION end with a value sends the reader back over the unchanged file,
  // which would find it again and again without end: it is obeyed once, so
  // the file is read at most twice.
  for (int reading = 0; reading < 2; ++reading) {
    // A second pass does not restore the entry values, so it works on top of what the first one
    // set. Without marker input a pass reads just tol_ginv and end, and apply_final_rules still
    // runs afterwards.
    read_tol_ginv();
    OptionLookup input;
    if (find_marker_input(input)) read_keywords_in_order(input);
    OptionLookup end;
    look_up("end", end);
    if (!end.with_value()) break;
  }
  apply_final_rules();
}

// Compares the whole name, with case, after trimming blanks at both ends. The answer is false when
// read_genomic_options was given no calling program.
bool calling_program_is_one_of(std::span<const std::string_view> programs) {
  const std::optional<std::string>& given = genomic_options_state().calling_program_argument;
  return given && std::find(programs.begin(), programs.end(), rt::trim(*given)) != programs.end();
}

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> genomic_option_keywords() { return kRegisteredKeywords; }

// Names the entries in the order their effects run, joining two spellings with a slash, as in
// "CreateG/createG". tol_ginv and end are not among them, since they are read outside this table.
std::vector<std::string> genomic_option_reading_order() {
  std::vector<std::string> names;
  for (const OptionKeyword& k : reading_order()) {
    names.push_back(k.name2.empty() ? std::string(k.name1) : std::string(k.name1) + "/" + std::string(k.name2));
  }
  return names;
}

// Registers the words of kRegisteredKeywords, a list kept separately from reading_order(). A new
// keyword has to be entered in each: the one makes it known as an option, the other gives it an
// effect.
void register_genomic_options() {
  for (const std::string_view word : kRegisteredKeywords) rt::register_cmd_option(word);
}

// The seed must not be 0: xorshift uses shifts and exclusive-ors alone, so a zero state would
// produce zeros for ever.
void xorshift32_default_seed(uint32_t& state) { state = 2463534242u; }

// Takes the seeds from a default-constructed generator, so there is one place that defines them.
// The cast keeps the 32 bits, and a seed above 2147483647 therefore appears as a negative number.
void xorshift128_default_seeds(int32_t& x, int32_t& y, int32_t& z, int32_t& w) {
  const rt::Xorshift128 published;
  x = static_cast<int32_t>(published.x);
  y = static_cast<int32_t>(published.y);
  z = static_cast<int32_t>(published.z);
  w = static_cast<int32_t>(published.w);
}

// Shared index from animal code to cross-reference line, filled by load_id_index_file and read by
// lookup_id_index.
GenomicIdIndex& genomic_id_index_state() {
  static GenomicIdIndex state;
  return state;
}

void reset_genomic_id_index_state() { genomic_id_index_state() = GenomicIdIndex{}; }

// Builds the index when the switch is "ON", trailing blanks ignored, and empties it for any other
// text. The options must have been read first for xref_file, and the genotype store filled for its
// animal counts.
void load_id_index_file(std::string_view on_switch) {
  sparse::sparse_hashm& index = genomic_id_index_state().index;
  if (rt::trim_right(on_switch) != "ON") {
    sparse::reset_hashm(index);
    return;
  }
  const std::string& file = genomic_options_state().xref_file;
  int unit = rt::unit_of_file(file);
  // Remembers who opened the file. A unit already open is rewound before and after the reading and
  // left open for its user; a unit opened here is closed again, also ahead of an error stop.
  const bool was_open = unit > 0;
  if (was_open) {
    rt::rewind_unit(unit);
  } else {
    unit = rt::first_free_unit(25, 100);
    // No free unit, a missing file and a failed open all end with the same message. The checks run
    // in this order, so no open is tried without a unit or a file.
    if (unit <= 0 || !rt::file_exists(file) || rt::open_unit(unit, rt::OpenOptions::old_for_reading(file)) != 0) {
      rt::stop_with_list(std::string(kOpenError) + "\"" + file + "\"" + std::string(kFileNotExist));
    }
  }
  const GenotypeStore& store = genomic_genotype_store();
  // Added in 64 bits, so that two large counts cannot overflow, and then capped at the 32-bit
  // maximum. The result is both the order of the index and the highest code accepted.
  const int64_t order = static_cast<int64_t>(store.n_genotyped) + store.n_non_genotyped;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(order, INT32_MAX));
  sparse::init_hashm(index, n, std::nullopt, "upper");
  // Stores line number k on the diagonal entry (code, code). Lines holding 7, 3 and 7 give 7 the
  // value 1 and 3 the value 2, and the third line changes nothing. Counting from 1 leaves 0 free
  // to mean that a code is absent.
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

// Gives the cross-reference line of a code, counted from 1. The answer is 0 when the index is not
// loaded, the code is below 1 or the code is not in the file, so callers must test for 0 before
// using it as a position.
int32_t lookup_id_index(int32_t code) {
  const sparse::sparse_hashm& index = genomic_id_index_state().index;
  if (!index.allocated() || code < 1) return 0;
  return static_cast<int32_t>(sparse::get_hashm(code, code, index));
}

// Looks at n elements that lie stride apart: n 3 and stride 4 read positions 0, 4 and 8. The
// position is computed in 64 bits, so large matrices do not overflow it. With n at 0 or below
// nothing is read and the answer is false.
bool any_equals_17(int32_t n, const int32_t* values, int64_t stride) {
  for (int32_t i = 0; i < n; ++i) {
    if (values[i * stride] == 17) return true;
  }
  return false;
}

}  // namespace orvex::genomic
