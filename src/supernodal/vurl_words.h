// The supernodal solver's numbered words and codes in one table: the words of
// the two 128-word parameter blocks (numbered from 1 as the state file, the
// get and set tasks and the whole-block views number them), the step status
// codes, the driver's task codes and the ordering method codes.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Words of the integer block IPARM.
namespace iparm_word {
inline constexpr int status = 1;                 // step status word: one of the STAT_ values
inline constexpr int user_constraints = 2;       // 1 when the caller has stored constraints
inline constexpr int detect_panel_size = 3;      // 1: the symbolic step chooses the panel size itself
inline constexpr int inverse_threads = 4;        // threads of the selected inversion (0: the default team)
inline constexpr int panel_size = 10;            // columns per panel of a wide supernode
inline constexpr int numeric_block_size = 11;    // second block size of the numeric factorization's kernels
inline constexpr int split_threshold = 12;       // width at which the symbolic step splits a supernode
inline constexpr int ordering_method = 13;       // ordering method the driver hands to the ordering step
inline constexpr int want_log_determinant = 14;  // > 0: the numeric factorization also takes the log-determinant
inline constexpr int use_kachman = 15;          // > 0: Kachman modification of failing pivots (no user constraints)
inline constexpr int inverse_block_limit = 16;  // size limit of the selected inversion's dense blocks
inline constexpr int inverse_block_size = 17;   // block size of the selected inversion
inline constexpr int inverse_spd_option = 18;   // selected inversion: option for positive definite panels
inline constexpr int factor_type = 19;          // type_CHOL or type_LDL
inline constexpr int factorization_algorithm = 20;  // factorization algorithm label, shown by the statistics only
inline constexpr int inversion_algorithm = 21;      // inversion algorithm label, shown by the statistics only
inline constexpr int values_preloaded = 22;         // > 0: the caller filled the factor storage; no values loaded
inline constexpr int post_order = 23;               // > 0: post-order the ordering along its elimination tree
inline constexpr int mmd_delta = 29;                // delta of the multiple-minimum-degree ordering
inline constexpr int first_graph_option = 30;       // 30 to 37: options of the graph-partitioning ordering
inline constexpr int graph_options = 8;
inline constexpr int order = 41;               // result: order n of the ordered matrix
inline constexpr int stored_elements = 42;     // result: stored elements of the ordered matrix, ia(n+1) - 1
inline constexpr int supernodes = 43;          // result: number of supernodes ns
inline constexpr int factor_entries = 44;      // result: allocated factor entries nLNZ
inline constexpr int height_sum = 45;          // result: sum of the supernodes' heights
inline constexpr int row_indices = 46;         // result: stored row indices nBSUB
inline constexpr int max_column_count = 47;    // result: largest column count of L
inline constexpr int method_used = 48;         // result: ordering method used (-1 before any ordering)
inline constexpr int factorization_work = 49;  // result: work memory of the numeric factorization in 8-byte words
inline constexpr int inversion_work = 50;      // result: work memory of the selected inversion in 8-byte words
inline constexpr int rank = 51;                // result: pivots kept by the numeric factorization
inline constexpr int flagged_pivots = 53;      // result: equations marked in iszero after the factorization
inline constexpr int effective_entries = 54;   // result: structural entries of L, without the blocks' padding
inline constexpr int dense_rows = 56;          // result: dense rows set aside by the dense-row pre-pass
inline constexpr int scaled_update = 90;       // > 0: the numeric factorization's own scaled vector update
}  // namespace iparm_word

// Words of the real block RPARM. Each step leaves its processor and wall
// seconds in a pair of neighbouring words.
namespace rparm_word {
inline constexpr int kachman_absolute_tolerance = 10;  // a pivot is kept when its matrix diagonal exceeds it
inline constexpr int kachman_relative_tolerance = 11;  // ... and its updated diagonal exceeds it times that
inline constexpr int dense_row_factor = 12;            // factor of the dense-row threshold of the pre-pass ordering
inline constexpr int log_determinant = 41;  // result: log-determinant taken during the numeric factorization
inline constexpr int ordering_cpu_seconds = 51;
inline constexpr int ordering_wall_seconds = 52;
inline constexpr int symbolic_cpu_seconds = 53;
inline constexpr int symbolic_wall_seconds = 54;
inline constexpr int numeric_cpu_seconds = 55;
inline constexpr int numeric_wall_seconds = 56;
inline constexpr int solve_cpu_seconds = 57;
inline constexpr int solve_wall_seconds = 58;
inline constexpr int inversion_cpu_seconds = 59;
inline constexpr int inversion_wall_seconds = 60;
}  // namespace rparm_word

// Status codes of the steps and the driver, each with a fixed text
// (vurl_status_text).
namespace vurl_status {
inline constexpr int32_t ok = 0;
inline constexpr int32_t no_temporary_memory = 1;
inline constexpr int32_t no_factor_memory = 2;
inline constexpr int32_t bad_step = 3;  // the status word does not allow the step
inline constexpr int32_t bad_arguments = 4;
inline constexpr int32_t size_mismatch = 5;
inline constexpr int32_t ordering_trouble = 6;
inline constexpr int32_t symbolic_trouble = 7;
inline constexpr int32_t numeric_trouble = 8;
inline constexpr int32_t inversion_trouble = 9;
inline constexpr int32_t log_determinant_trouble = 10;
inline constexpr int32_t bad_factor_type = 11;
inline constexpr int32_t kind_mismatch = 12;
inline constexpr int32_t solve_trouble = 13;
inline constexpr int32_t save_trouble = 14;
inline constexpr int32_t load_trouble = 15;
inline constexpr int32_t unknown_factorization = 16;
inline constexpr int32_t unknown_inversion = 17;
inline constexpr int32_t missing_arguments = 20;
inline constexpr int32_t setc_with_getc = 21;
inline constexpr int32_t bad_parameter_code = 22;
inline constexpr int32_t unknown_task = 23;
inline constexpr int32_t metis_error = 70;
inline constexpr int32_t metis_version = 71;
inline constexpr int32_t pardiso_error = 80;
inline constexpr int32_t pardiso_version = 81;
inline constexpr int32_t overflow = 90;
inline constexpr int32_t bad_input = 91;  // malformed ia, ja or a
inline constexpr int32_t ordering_overflow = 92;
}  // namespace vurl_status

// Task codes of the driver.
namespace vurl_task {
inline constexpr int32_t initialize = 0;
inline constexpr int32_t clear = 1;
inline constexpr int32_t set_parameter = 2;
inline constexpr int32_t get_parameter = 3;
inline constexpr int32_t set_all_parameters = 4;
inline constexpr int32_t get_all_parameters = 5;
inline constexpr int32_t set_constraints = 6;
inline constexpr int32_t get_constraints = 7;
inline constexpr int32_t order = 10;
inline constexpr int32_t set_order = 11;
inline constexpr int32_t get_order = 12;
inline constexpr int32_t symbolic = 20;
inline constexpr int32_t numeric = 40;
inline constexpr int32_t solve = 50;
inline constexpr int32_t determinant = 54;
inline constexpr int32_t log_determinant = 55;
inline constexpr int32_t rank = 56;
inline constexpr int32_t inverse = 60;
inline constexpr int32_t inverse_b = 61;  // the same inversion under a second code
inline constexpr int32_t init_state = 71;
inline constexpr int32_t save_state = 72;
inline constexpr int32_t load_state = 73;
inline constexpr int32_t save_state_file = 74;
inline constexpr int32_t load_state_file = 75;
inline constexpr int32_t statistics = 80;
// Products with the inverse factor: transposed 90 to 93, plain 95 to 98;
// within each four: both permutations, before only, after only, none.
inline constexpr int32_t inverse_transposed_product = 90;
inline constexpr int32_t inverse_product = 95;
inline constexpr int32_t last_inverse_product = 98;
inline constexpr int32_t factor_product = 100;
}  // namespace vurl_task

// Ordering methods of the ordering step (IPARM words ordering_method and
// method_used).
namespace order_method {
inline constexpr int32_t graph_partition = 0;
inline constexpr int32_t amd = 1;
inline constexpr int32_t quasi_dense_amd = 2;
inline constexpr int32_t amf = 3;
inline constexpr int32_t mmd = 4;
inline constexpr int32_t dense_prepass = 5;
inline constexpr int32_t natural = 8;
inline constexpr int32_t user = 9;
inline constexpr int32_t older_dense_prepass = 11;
}  // namespace order_method

}  // namespace orvex::supernodal
