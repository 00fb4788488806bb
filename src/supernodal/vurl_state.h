// The supernodal solver's one process-wide state: ordering, supernode
// partition, factor storage and the two parameter blocks, with its reset,
// the caller-owned snapshot type, the step status values and the status
// codes with their fixed 60-character texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/big_alloc.h"

namespace orvex::supernodal {

// Step status values of IPARM(1).
inline constexpr int64_t STAT_INIT = 1;
inline constexpr int64_t STAT_ORD = 10;
inline constexpr int64_t STAT_SYM = 20;
inline constexpr int64_t STAT_FAC = 30;
inline constexpr int64_t STAT_INV = 40;

// Factor types of IPARM(19).
inline constexpr int64_t type_CHOL = 1;
inline constexpr int64_t type_LDL = 2;

// Logical words: true is all bits set, readers test the lowest bit.
inline constexpr int32_t kTrue = -1;
inline constexpr int32_t kFalse = 0;
inline bool is_true(int32_t word) { return (word & 1) != 0; }

inline constexpr int kParameterWords = 128;

// Parameter blocks, addressed 1-based as the solver documents them: iparm(k)
// is word k, so that the indices read as the solver's tables write them.
struct iparm_block {
  std::array<int64_t, kParameterWords> w{};
  int64_t& operator()(int k) { return w[static_cast<size_t>(k - 1)]; }
  int64_t operator()(int k) const { return w[static_cast<size_t>(k - 1)]; }
};
struct rparm_block {
  std::array<double, kParameterWords> w{};
  double& operator()(int k) { return w[static_cast<size_t>(k - 1)]; }
  double operator()(int k) const { return w[static_cast<size_t>(k - 1)]; }
};

// The solver's state. An empty array is an absent one (never created or
// released); the steps create each array when they first produce it.
// Arrays are 1-based in meaning and stored from element 0.
struct vurl_module_state_t {
  bool reset_pending = true;     // the first-call flag: reset before the next operation
  std::vector<int32_t> iszero;   // per pivot in elimination order: constrained or zeroed (logical)
  runtime::ZeroedVector<double> ELNZ;  // factor values, or the selected inverse at status 40 (zero pages when created)
  std::vector<int64_t> EXIDIAG;  // diagonal position of each column inside its supernode's block
  std::vector<int32_t> BSUB;     // row indices below the diagonal blocks
  std::vector<int64_t> XBSUB;    // ns + 1 starts in BSUB
  std::vector<int64_t> EXTLNZ;   // ns + 1 starts in ELNZ
  std::vector<int32_t> snode_etree;
  std::vector<int32_t> sol2snode;
  std::vector<int32_t> snode;    // ns + 1 first columns
  std::vector<int32_t> iperm;
  std::vector<int32_t> perm;
  iparm_block IPARM;
  rparm_block RPARM;
  int64_t last_integer_parameter = 0;  // the value most recently given to vurl_set_parameter
};

// The one state of the process, and its return to the process start (status
// 0, first-call flag set, no arrays) for tests.
vurl_module_state_t& vurl_module_state();
void reset_vurl_module_state();

// Snapshot of the state owned by a caller (tasks 71 to 73): the ten arrays
// of the state file, the two blocks and the first-call flag.
struct vurl_state {
  std::vector<int32_t> perm;
  std::vector<int32_t> iperm;
  std::vector<int32_t> snode;
  std::vector<int32_t> sol2snode;
  std::vector<int32_t> snode_etree;
  std::vector<int64_t> EXTLNZ;
  std::vector<int64_t> XBSUB;
  std::vector<int32_t> BSUB;
  runtime::ZeroedVector<double> ELNZ;
  std::vector<int32_t> iszero;
  iparm_block IPARM;
  rparm_block RPARM;
  bool reset_pending = true;
};

// Fills the two blocks with the solver's defaults (status 1).
void set_default_parameters(iparm_block& iparm, rparm_block& rparm);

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
