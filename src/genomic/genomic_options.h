// The genomic library's option state (every variable its OPTION keywords set,
// with the static defaults), its reader `read_genomic_options` with the fixed
// reading order, the two-spelling lookup and a few helpers of the same module.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/word_list.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// Options given as single-precision numbers are stored widened: 0.9 is held
// as 0.8999999761581421, and the static defaults written so carry the same
// widening.
constexpr double widened(float x) { return static_cast<double>(x); }

// Every variable the genomic option reader writes, besides the matrix records
// (matrix_info.h) and the APY record. File names are held without their
// trailing blanks and cut to 100 characters.
struct GenomicOptions {
  std::string calling_program;  // up to 50 characters; blank (empty) when not given
  // The name as the caller passed it (absent when not given): the rules that
  // depend on the program compare it whole, not the copy cut to 50.
  std::optional<std::string> calling_program_argument;

  // Inputs, map and matrix-file switches.
  std::string snp_file;
  std::string xref_file;
  std::string plink_ped_name;
  std::string plink_bed_name;
  bool plink_text_input = false;
  bool plink_binary_input = false;
  double tol_ginv = 1e-10;
  int32_t whichH = 3;
  bool h_method_read = false;
  double wld = 0.6;
  std::string map_file;
  bool use_map = false;
  bool map_has_header = false;
  bool map_has_snp_names = false;
  bool sort_map = false;
  bool check_same_position = false;
  int32_t maxsnp = 400000;
  bool read_snp_file = true;
  bool read_a22i_origid = false;
  bool read_gi_origid = false;
  bool read_gima22i_origid = false;
  bool save_final_z = false;
  bool save_all_g = false;
  bool save_diag_g = false;
  bool save_diag_g_ren = false;
  bool save_diag_g_orig = false;
  bool save_hinv = false;
  bool save_hinv_orig = false;
  bool save_diag_h = false;
  bool save_diag_h_orig = false;
  int32_t method_diag_h = 1;
  bool save_gima22i_orig = false;
  bool save_gima22i_ren = false;
  bool save_diag_gima22i_ren = false;
  int32_t precise_output = 0;
  bool save_diag_apyg = false;
  bool save_diag_apyg_ren = false;
  bool save_diag_apygi_ren = false;
  bool save_diag_a22i_ren = false;
  bool save_ainv = false;
  bool save_ainv_orig = false;
  bool save_g_orig = false;
  bool save_raw_g_orig = false;
  bool save_a22_orig = false;
  bool save_gi_orig = false;
  bool save_a22i_orig = false;
  bool save_diag_a22_orig = false;
  bool lorigID = false;
  bool lorigid_db = false;
  bool save_gma22_stat = false;
  bool lbin = true;
  bool ldense_bin = true;
  bool lnewfmt = true;
  bool lsave_stream = false;
  std::string matrix_save_mode = "full";  // "full" or "internal" (10 characters)

  // Relationship-matrix methods (the method numbers of G, Gi, A22 and A22i
  // are the `which` fields of their matrix records).
  bool reg_g_on_a = false;
  bool weighted_g = false;
  std::string snp_weight_file;
  std::string freq_file = "freqdata";
  int32_t whichfreq = 2;
  int32_t whichfreqScale = 2;
  int32_t whichScale = 1;
  double custom_freq_center = 0.5;
  double custom_freq_scale = 0.5;
  int32_t tunedG = 2;
  bool tune_g = true;
  bool tunedG_first = true;
  bool tunedG_snp_effects = true;
  double tuned_g_a = 0.0;
  double tuned_g_b = 1.0;
  int32_t select_ind_tunedG = 1;
  int32_t whichMatVecMult = 2;
  bool snp_svd = false;
  int32_t snp_svd_mode = 0;
  bool snp_eigen = false;
  bool g_eigen = false;
  bool gma22_eigen = false;
  double wGimA22i = 1.0;
  double wGi = 1.0;
  double wA22i = -1.0;
  bool sameWeights = true;
  double alpha = widened(0.95f);
  double beta = widened(0.05f);
  bool blend_g = false;
  double bandwidth = widened(1.333f);
  int32_t whichEDM = 2;
  double tau = 1.0;
  double omega = 1.0;
  double gamma = 0.0;
  double delta = 0.0;
  int32_t whichA22iDiag = 1;
  int32_t nMCrounds = 1000;
  int32_t nmRHS = 16;
  int32_t a22idiag_threads = 1;
  std::array<int32_t, 4> mc_seeds{123456789, 362436069, 521288629, 88675123};
  int32_t noA22directinv = 0;
  bool noA22directinv_benchmark = false;
  bool debug_noA22directinv = false;
  bool save_redped = false;
  bool a22star = false;
  bool save_a22i_components = false;
  bool read_a22i_components = false;
  std::string a22i_components_file = "A22icomponents";
  bool read_external_inbreeding = false;
  std::string inbreeding_file;

  // Marker quality control and exports.
  double minfreq = widened(0.05f);
  bool use_callrate = true;
  double callrate = widened(0.9f);
  bool use_callrate_anim = true;
  double callrate_anim = widened(0.9f);
  bool out_callrate = false;
  bool out_parent_progeny = false;
  int32_t whichsnpdiv = 2;
  bool monomorphic = true;
  bool no_quality_control = false;
  bool restart_after_qc = false;
  bool stop_after_qc = false;
  bool simple_imputation = false;
  bool save_clean_snps = false;
  bool h2_gene_content = false;
  bool exclude_chr = false;
  bool include_chr = false;
  bool exclude_sample = false;
  std::vector<int32_t> exclude_chr_list;
  std::vector<int32_t> include_chr_list;
  std::vector<int32_t> exclude_sample_list;
  int32_t verify_parentage = 3;
  bool trio = false;
  bool missing_aipl = false;
  bool qmsim = false;
  int32_t sex_chr = 0;
  bool high_correlation = false;
  double highcorr_freq_range = widened(0.025f);
  double highcorr_other_share = widened(0.995f);
  bool output_high_correlation = false;
  bool calculate_ld = false;
  bool ld_by_chr = false;
  bool ld_by_pos = false;
  int32_t ld_window_bp = 200000;
  bool filter_by_ld = false;
  double ld_filter_threshold = widened(0.8f);
  double thr_output_ld = widened(0.1f);
  bool hwe = false;
  double hwe_threshold = widened(0.15f);
  bool check_diagonal_gima22i = false;
  bool use_high_diag_threshold = false;
  double high_diag_threshold = widened(1.6f);
  bool use_low_diag_threshold = false;
  double low_diag_threshold = widened(0.7f);
  bool use_exclusion_threshold_nb = false;
  int32_t exclusion_threshold_nb = 1;
  double exclusion_threshold = widened(0.01f);
  double exclusion_threshold_snp = widened(0.1f);
  int32_t number_parent_progeny_evaluations = 100;
  bool out_snp_exclusion_error_rate = false;
  double thrWarnCorAG = widened(0.5f);
  double thrStopCorAG = widened(0.3f);
  double thrCorAG = widened(0.02f);
  double threshold_duplicate_samples = widened(0.9f);
  bool plotpca = false;
  bool plotpca_all = false;
  bool plotpca_print = true;
  bool extra_info_pca = false;
  std::string extra_info_pca_file;  // up to 50 characters
  int32_t extra_info_pca_column = 0;
  bool hete = false;
  bool save_plink = false;
  bool save_plink_clean = true;
  int32_t save_plink_format = 1;
  bool save_cervus = false;
  bool save_gensel = false;
  bool save_genotype_space = false;
  bool save_hsphase = false;
  bool transpose_markers = false;
  bool force_extract_pedigree = false;

  // SNP-effect post-processing, plots, threads and messages.
  bool snp_effects_from_dgv = false;
  bool snp_effect_dgv = false;
  bool snp_effect_gebv = false;
  bool snp_p_value = false;
  bool snp_var = false;
  bool snp_pev = false;
  std::string solv_method;  // up to 20 characters
  bool use_vurl = false;
  bool snp_moving_average = false;
  int32_t moving_average_snps = 30;
  int32_t which_weight = 1;
  double weight_prior_belief = 4.0;
  double snp_variance_limit = std::numeric_limits<double>::max();
  bool windows_variance = false;
  int32_t windows_variance_snps = 30;
  bool windows_variance_mbp = false;
  int32_t windows_variance_bp = 1000000;
  bool trt_eff_restricted = false;
  int32_t trt_eff_trait = 0;
  int32_t trt_eff_effect = 0;
  int32_t windows_variance_type = 1;
  int32_t whichqtldiv = 4;
  bool testvarqtl = true;
  bool graphics = false;
  int32_t graphics_time = 600;
  bool manhattan_plot = false;
  bool manhattan_plot_r = false;
  bool manhattan_plot_flag_a = false;  // the two further flags of the plot code
  bool manhattan_plot_flag_b = false;
  std::string plot_format = "pdf";  // 3 characters
  int32_t plotsnp = 2;
  bool pev_core = false;
  int32_t msg = 0;

  // APY switches outside the APY record.
  bool use_apy = false;
  int32_t apy_negative_diag = 0;
  double apy_negative_diag_value = 1.0;
  bool save_apy_g = false;
  bool apy_chol = false;
  bool new_blending = true;
  bool tuning_coef_apy = true;
  bool snpapy = false;
  bool snpapy_save = false;
  bool snpapy_read = false;
  bool save_pmatrix = false;
  bool gpy_in_memory = true;
  bool gpy_save_for_mapping = false;
  bool gpy_all_in_disk = false;

  // Set only by the final rules.
  bool apy_full = false;
  bool apy_blocks = false;
  bool stop_after_apy_g = false;
  bool use_a22 = false;
  double adjGmean = 0.0;
  double adjGscale = 1.0;
  bool fastread_flag = false;  // no keyword sets it in this system

  bool operator==(const GenomicOptions&) const = default;
};
GenomicOptions& genomic_options_state();
// Back to the static initial values (a fresh process).
void reset_genomic_options_state();

// Lookup buffers of the reader: 150 numbers and as many words.
inline constexpr int32_t kOptionValues = 150;
// `get_option2`'s own buffers: ten numbers and ten words of 100 characters.
inline constexpr int32_t kOption2Values = 10;
inline constexpr int32_t kOptionTextLength = 100;

// Looks up a keyword that has two spellings. n = -1 when neither is given,
// else the count of the spelling that is given; `values` and `texts` receive
// its first values (as many as they hold, at most ten; the rest 0 / blank),
// each text cut to the list's width (at most 100). Both spellings given:
// prints "Both options were set ", name1, " and ", name2 and stops.
void get_option2(std::string_view name1, std::string_view name2, int32_t& n, std::span<float> values,
                 model::WordList* texts = nullptr);

// Reads the OPTION lines of the parameter file on unit 40 into the option
// state and the matrix records; echoes every option that takes effect and
// stops the run on the errors of the options. `calling_program` (cut or
// padded to 50) enables the program-dependent rules.
void read_genomic_options(std::optional<std::string_view> calling_program = std::nullopt);
// True when the reader was given a program name and that name, without its
// leading and trailing blanks, is one of `programs` (case counts).
bool calling_program_is_one_of(std::span<const std::string_view> programs);

// The keyword list of the genomic options, in registration order (240 words).
std::span<const std::string_view> genomic_option_keywords();
// The keywords the reader reads after tol_ginv, in their fixed order; a
// keyword with two spellings appears as "Upper/lower".
std::vector<std::string> genomic_option_reading_order();
// Appends every genomic keyword to the run time's option list, without help.
void register_genomic_options();

// Published default seed of Marsaglia's xorshift32 generator (2463534242).
void xorshift32_default_seed(uint32_t& state);
// Published default seeds of Marsaglia's xorshift128 generator.
void xorshift128_default_seeds(int32_t& x, int32_t& y, int32_t& z, int32_t& w);

// The index from animal code to cross-reference line: element (code, code)
// holds the line. Process-wide; load_id_index_file fills and empties it.
struct GenomicIdIndex {
  sparse::sparse_hashm index;
};
GenomicIdIndex& genomic_id_index_state();
void reset_genomic_id_index_state();

// With switch "ON": index from animal code to line number of the
// cross-reference file `xref_file`; any other switch empties the index.
void load_id_index_file(std::string_view on_switch);
// Line number of the cross-reference file of animal `code`; 0 when absent.
int32_t lookup_id_index(int32_t code);

// True when any of the first n elements of the strided array equals 17.
bool any_equals_17(int32_t n, const int32_t* values, int64_t stride = 1);

}  // namespace orvex::genomic
