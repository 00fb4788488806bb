// The supernodal solver's one process-wide state: ordering, supernode
// partition, factor storage and the two parameter blocks, with its reset,
// the caller-owned snapshot type, the step status values and the status
// codes with their fixed 60-character texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/big_alloc.h"
#include "supernodal/vurl_words.h"

namespace orvex::supernodal {

// Step status values of the status word.
inline constexpr int64_t STAT_INIT = 1;
inline constexpr int64_t STAT_ORD = 10;
inline constexpr int64_t STAT_SYM = 20;
inline constexpr int64_t STAT_FAC = 30;
inline constexpr int64_t STAT_INV = 40;

// Factor types of the factor_type word.
inline constexpr int64_t type_CHOL = 1;
inline constexpr int64_t type_LDL = 2;

// Logical words: true is all bits set, readers test the lowest bit.
inline constexpr int32_t kTrue = -1;
inline constexpr int32_t kFalse = 0;
inline bool is_true(int32_t word) { return (word & 1) != 0; }

inline constexpr int kParameterWords = 128;

// Parameter blocks, addressed 1-based as the solver documents them: iparm(k)
// is word k. Code reads a word by its name (the accessors, from the table in
// vurl_words.h); the number serves only the whole-block and get/set views.
struct IparmBlock {
  std::array<int64_t, kParameterWords> w{};
  int64_t& operator()(int k) { return w[static_cast<size_t>(k - 1)]; }
  int64_t operator()(int k) const { return w[static_cast<size_t>(k - 1)]; }
  int64_t& at(int k) { return (*this)(k); }
  int64_t at(int k) const { return (*this)(k); }

  int64_t& status() { return at(iparm_word::status); }
  int64_t status() const { return at(iparm_word::status); }
  int64_t& user_constraints() { return at(iparm_word::user_constraints); }
  int64_t user_constraints() const { return at(iparm_word::user_constraints); }
  int64_t& detect_panel_size() { return at(iparm_word::detect_panel_size); }
  int64_t detect_panel_size() const { return at(iparm_word::detect_panel_size); }
  int64_t& inverse_threads() { return at(iparm_word::inverse_threads); }
  int64_t inverse_threads() const { return at(iparm_word::inverse_threads); }
  int64_t& panel_size() { return at(iparm_word::panel_size); }
  int64_t panel_size() const { return at(iparm_word::panel_size); }
  int64_t& numeric_block_size() { return at(iparm_word::numeric_block_size); }
  int64_t numeric_block_size() const { return at(iparm_word::numeric_block_size); }
  int64_t& split_threshold() { return at(iparm_word::split_threshold); }
  int64_t split_threshold() const { return at(iparm_word::split_threshold); }
  int64_t& ordering_method() { return at(iparm_word::ordering_method); }
  int64_t ordering_method() const { return at(iparm_word::ordering_method); }
  int64_t& want_log_determinant() { return at(iparm_word::want_log_determinant); }
  int64_t want_log_determinant() const { return at(iparm_word::want_log_determinant); }
  int64_t& use_kachman() { return at(iparm_word::use_kachman); }
  int64_t use_kachman() const { return at(iparm_word::use_kachman); }
  int64_t& inverse_block_limit() { return at(iparm_word::inverse_block_limit); }
  int64_t inverse_block_limit() const { return at(iparm_word::inverse_block_limit); }
  int64_t& inverse_block_size() { return at(iparm_word::inverse_block_size); }
  int64_t inverse_block_size() const { return at(iparm_word::inverse_block_size); }
  int64_t& inverse_spd_option() { return at(iparm_word::inverse_spd_option); }
  int64_t inverse_spd_option() const { return at(iparm_word::inverse_spd_option); }
  int64_t& factor_type() { return at(iparm_word::factor_type); }
  int64_t factor_type() const { return at(iparm_word::factor_type); }
  int64_t& factorization_algorithm() { return at(iparm_word::factorization_algorithm); }
  int64_t factorization_algorithm() const { return at(iparm_word::factorization_algorithm); }
  int64_t& inversion_algorithm() { return at(iparm_word::inversion_algorithm); }
  int64_t inversion_algorithm() const { return at(iparm_word::inversion_algorithm); }
  int64_t& values_preloaded() { return at(iparm_word::values_preloaded); }
  int64_t values_preloaded() const { return at(iparm_word::values_preloaded); }
  int64_t& post_order() { return at(iparm_word::post_order); }
  int64_t post_order() const { return at(iparm_word::post_order); }
  int64_t& mmd_delta() { return at(iparm_word::mmd_delta); }
  int64_t mmd_delta() const { return at(iparm_word::mmd_delta); }
  int64_t& order() { return at(iparm_word::order); }
  int64_t order() const { return at(iparm_word::order); }
  int64_t& stored_elements() { return at(iparm_word::stored_elements); }
  int64_t stored_elements() const { return at(iparm_word::stored_elements); }
  int64_t& supernodes() { return at(iparm_word::supernodes); }
  int64_t supernodes() const { return at(iparm_word::supernodes); }
  int64_t& factor_entries() { return at(iparm_word::factor_entries); }
  int64_t factor_entries() const { return at(iparm_word::factor_entries); }
  int64_t& height_sum() { return at(iparm_word::height_sum); }
  int64_t height_sum() const { return at(iparm_word::height_sum); }
  int64_t& row_indices() { return at(iparm_word::row_indices); }
  int64_t row_indices() const { return at(iparm_word::row_indices); }
  int64_t& max_column_count() { return at(iparm_word::max_column_count); }
  int64_t max_column_count() const { return at(iparm_word::max_column_count); }
  int64_t& method_used() { return at(iparm_word::method_used); }
  int64_t method_used() const { return at(iparm_word::method_used); }
  int64_t& factorization_work() { return at(iparm_word::factorization_work); }
  int64_t factorization_work() const { return at(iparm_word::factorization_work); }
  int64_t& inversion_work() { return at(iparm_word::inversion_work); }
  int64_t inversion_work() const { return at(iparm_word::inversion_work); }
  int64_t& rank() { return at(iparm_word::rank); }
  int64_t rank() const { return at(iparm_word::rank); }
  int64_t& flagged_pivots() { return at(iparm_word::flagged_pivots); }
  int64_t flagged_pivots() const { return at(iparm_word::flagged_pivots); }
  int64_t& effective_entries() { return at(iparm_word::effective_entries); }
  int64_t effective_entries() const { return at(iparm_word::effective_entries); }
  int64_t& dense_rows() { return at(iparm_word::dense_rows); }
  int64_t dense_rows() const { return at(iparm_word::dense_rows); }
  int64_t& scaled_update() { return at(iparm_word::scaled_update); }
  int64_t scaled_update() const { return at(iparm_word::scaled_update); }
  // Option k (0 to 7) handed to the graph-partitioning ordering.
  int64_t& graph_option(int k) { return at(iparm_word::first_graph_option + k); }
  int64_t graph_option(int k) const { return at(iparm_word::first_graph_option + k); }
};
struct RparmBlock {
  std::array<double, kParameterWords> w{};
  double& operator()(int k) { return w[static_cast<size_t>(k - 1)]; }
  double operator()(int k) const { return w[static_cast<size_t>(k - 1)]; }
  double& at(int k) { return (*this)(k); }
  double at(int k) const { return (*this)(k); }

  double& kachman_absolute_tolerance() { return at(rparm_word::kachman_absolute_tolerance); }
  double kachman_absolute_tolerance() const { return at(rparm_word::kachman_absolute_tolerance); }
  double& kachman_relative_tolerance() { return at(rparm_word::kachman_relative_tolerance); }
  double kachman_relative_tolerance() const { return at(rparm_word::kachman_relative_tolerance); }
  double& dense_row_factor() { return at(rparm_word::dense_row_factor); }
  double dense_row_factor() const { return at(rparm_word::dense_row_factor); }
  double& log_determinant() { return at(rparm_word::log_determinant); }
  double log_determinant() const { return at(rparm_word::log_determinant); }
  double& ordering_cpu_seconds() { return at(rparm_word::ordering_cpu_seconds); }
  double ordering_cpu_seconds() const { return at(rparm_word::ordering_cpu_seconds); }
  double& ordering_wall_seconds() { return at(rparm_word::ordering_wall_seconds); }
  double ordering_wall_seconds() const { return at(rparm_word::ordering_wall_seconds); }
  double& symbolic_cpu_seconds() { return at(rparm_word::symbolic_cpu_seconds); }
  double symbolic_cpu_seconds() const { return at(rparm_word::symbolic_cpu_seconds); }
  double& symbolic_wall_seconds() { return at(rparm_word::symbolic_wall_seconds); }
  double symbolic_wall_seconds() const { return at(rparm_word::symbolic_wall_seconds); }
  double& numeric_cpu_seconds() { return at(rparm_word::numeric_cpu_seconds); }
  double numeric_cpu_seconds() const { return at(rparm_word::numeric_cpu_seconds); }
  double& numeric_wall_seconds() { return at(rparm_word::numeric_wall_seconds); }
  double numeric_wall_seconds() const { return at(rparm_word::numeric_wall_seconds); }
  double& solve_cpu_seconds() { return at(rparm_word::solve_cpu_seconds); }
  double solve_cpu_seconds() const { return at(rparm_word::solve_cpu_seconds); }
  double& solve_wall_seconds() { return at(rparm_word::solve_wall_seconds); }
  double solve_wall_seconds() const { return at(rparm_word::solve_wall_seconds); }
  double& inversion_cpu_seconds() { return at(rparm_word::inversion_cpu_seconds); }
  double inversion_cpu_seconds() const { return at(rparm_word::inversion_cpu_seconds); }
  double& inversion_wall_seconds() { return at(rparm_word::inversion_wall_seconds); }
  double inversion_wall_seconds() const { return at(rparm_word::inversion_wall_seconds); }
};

// The work rooms that the block solves keep from one call to the next
// (solve_chunks.cpp); a state owns one set, released with its arrays.
struct SliceRooms;
std::shared_ptr<SliceRooms> new_slice_rooms();

// What the state file holds: the ten arrays (in the file's order), the two
// parameter blocks and the first-call flag. The solver's state and a
// caller's snapshot are both one of these; copies, releases and the file
// walk them through for_each_array. Arrays are 1-based in meaning and stored
// from element 0; an empty array is an absent one (never created or
// released): the steps create each array when they first produce it.
struct StoredSolverState {
  std::vector<int32_t> perm;
  std::vector<int32_t> iperm;
  std::vector<int32_t> snode;  // ns + 1 first columns
  std::vector<int32_t> sol2snode;
  std::vector<int32_t> snode_etree;
  std::vector<int64_t> EXTLNZ;  // ns + 1 starts in ELNZ
  std::vector<int64_t> XBSUB;   // ns + 1 starts in BSUB
  std::vector<int32_t> BSUB;    // row indices below the diagonal blocks
  runtime::ZeroedVector<double>
      ELNZ;                     // factor values, or the selected inverse at status 40 (zero pages when created)
  std::vector<int32_t> iszero;  // per pivot in elimination order: constrained or zeroed (logical)
  IparmBlock IPARM;
  RparmBlock RPARM;
  bool reset_pending = true;  // the first-call flag: reset before the next operation

  // f(array) for the ten arrays in the file's order, on this object alone or
  // f(mine, theirs) on this object and another beside it.
  template <class F>
  void for_each_array(F&& f) {
    each_array(*this, f);
  }
  template <class F>
  void for_each_array(F&& f) const {
    each_array(*this, f);
  }
  template <class F>
  void for_each_array_with(const StoredSolverState& other, F&& f) {
    each_array_pair(*this, other, f);
  }
  template <class F>
  void for_each_array_with(StoredSolverState& other, F&& f) {
    each_array_pair(*this, other, f);
  }

  // Every array released, its capacity with it.
  void release_arrays();

 private:
  template <class S, class F>
  static void each_array(S& s, F& f) {
    f(s.perm);
    f(s.iperm);
    f(s.snode);
    f(s.sol2snode);
    f(s.snode_etree);
    f(s.EXTLNZ);
    f(s.XBSUB);
    f(s.BSUB);
    f(s.ELNZ);
    f(s.iszero);
  }
  template <class S, class T, class F>
  static void each_array_pair(S& s, T& t, F& f) {
    f(s.perm, t.perm);
    f(s.iperm, t.iperm);
    f(s.snode, t.snode);
    f(s.sol2snode, t.sol2snode);
    f(s.snode_etree, t.snode_etree);
    f(s.EXTLNZ, t.EXTLNZ);
    f(s.XBSUB, t.XBSUB);
    f(s.BSUB, t.BSUB);
    f(s.ELNZ, t.ELNZ);
    f(s.iszero, t.iszero);
  }
};

// The solver's state: what the file holds and what is rebuilt from it.
struct VurlModuleState : StoredSolverState {
  std::vector<int64_t> EXIDIAG;        // diagonal position of each column inside its supernode's block
  int64_t last_integer_parameter = 0;  // the value most recently given to vurl_set_parameter
  std::shared_ptr<SliceRooms> solve_rooms = new_slice_rooms();  // shared by the factor views taken from it
};

// The one state of the process, and its return to the process start (status
// 0, first-call flag set, no arrays) for tests.
VurlModuleState& vurl_module_state();
void reset_vurl_module_state();

// Snapshot of the state owned by a caller (tasks 71 to 73): the ten arrays
// of the state file, the two blocks and the first-call flag.
struct vurl_state : StoredSolverState {};

// Fills the two blocks with the solver's defaults (status 1).
void set_default_parameters(IparmBlock& iparm, RparmBlock& rparm);

// The reset: releases every array, restores the default parameters, status 1,
// clears the first-call flag.
void vurl_release_all();
void vurl_release_all_b();
// Resets the state when its first-call flag is still set.
void vurl_first_call_reset();

// Task 71: a snapshot without arrays, default parameters and the flag set.
void vurl_init_state_object(vurl_state& s);

// Status 20 or more with factor entries: zero-fills the factor and returns to status 20.
void vurl_clear_factor();

// The 60-character text of a status code.
std::string vurl_status_text(int32_t status);
// "1.1.5" padded to 16 characters.
std::string vurl_version();
inline constexpr std::string_view kVurlVersion = "1.1.5           ";

// " VURLPAK: " and the text (leading blanks removed, trailing cut) on standard output.
void vurlpak_message(std::string_view text);
// The same, only when |verbosity| >= 2.
void vurlpak_progress(int32_t verbosity, std::string_view text);
// Reports a status line under the verbosity rule and stops on a nonzero status
// when the verbosity is negative. `label` may be empty (absent).
void vurlpak_report_status(int32_t status, int32_t verbosity, std::string_view label = {});
// Prints the message, the code's text when given, and stops.
[[noreturn]] void vurl_print_status(std::string_view message, const int32_t* status = nullptr);

}  // namespace orvex::supernodal
