// The parentage verification rules the library prints under the name ICAR:
// the largest conflict counts (panels of about 100 and 200 SNPs) or fractions
// (more than 200 SNPs) that leave a test of one parent or of both parents
// Accepted, Doubtful or Excluded, a call-rate test of the SNPs of such a test,
// and the printed summary of the rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::genomic {

// Verdicts.
inline constexpr int32_t kIcarAccepted = 1;
inline constexpr int32_t kIcarDoubtful = 2;
inline constexpr int32_t kIcarExcluded = 3;

// The module state: the four tables (absent until print_icar_rules), the
// call-rate threshold, the class of the summary and the switch that enables
// it (never set by the system itself).
struct IcarRulesState {
  bool tables_created = false;
  // limits[class - 1] = {largest Accepted count, largest Doubtful count}.
  std::array<std::array<int32_t, 2>, 2> icar_pair_limits{};
  std::array<std::array<int32_t, 2>, 2> icar_trio_limits{};
  std::array<float, 2> icar_pair_fractions{};
  std::array<float, 2> icar_trio_fractions{};
  float icar_call_rate = 0.95f;
  int32_t icar_class = 0;
  bool icar_enabled = false;
};
IcarRulesState& icar_rules_state();
void reset_icar_rules_state();

// Texts of the module, as printed.
namespace icar_msg {
inline constexpr std::string_view kWrongType = "wrong type";
inline constexpr std::string_view kBadClass = "ERROR: ICAR rule class below 1:";
inline constexpr std::string_view kNoTables = "ERROR: ICAR rules used before print_icar_rules";
inline constexpr std::string_view kGuard0 = "ICAR 0 !!!";
inline constexpr std::string_view kGuard1 = "ICAR 1 =  100 SNP";
inline constexpr std::string_view kGuard2 = "ICAR 2 =  200 SNP";
inline constexpr std::string_view kGuard3 = "ICAR 3 =  554 SNP";
inline constexpr std::string_view kParameters = " - ICAR Parameters -";
inline constexpr std::string_view kCallRate = "  Call Rate: ";
inline constexpr std::string_view kRules100 = "  ICAR Rules - 100 SNP";
inline constexpr std::string_view kRules200 = "  ICAR Rules - 200 SNP";
inline constexpr std::string_view kRulesFraction = "  ICAR Rules Parent Verification- >200 SNP (Percentage)";
inline constexpr std::string_view kAllRules100 = "  ICAR Rules Parent Verification - 100 SNP";
inline constexpr std::string_view kAllRules200 = "  ICAR Rules Parent Verification - 200 SNP";
inline constexpr std::string_view kAllRulesFraction = "  ICAR Rules Parent Verification - >200 SNP (Percentage)";
inline constexpr std::string_view kOneParent = "   One parent";
inline constexpr std::string_view kBothParents = "   Both parents";
inline constexpr std::string_view kTotalSnp = "Number total SNP:";
inline constexpr std::string_view kCallRateThr = "Call Rate thr:";
inline constexpr std::string_view kCallsByThr = "Number of call (by thr):";
inline constexpr std::string_view kMinCalls = "Number of min call in test (pair or trio)";
inline constexpr std::string_view kTestCalls = "Number of call rate test:";
}  // namespace icar_msg

// The class of a panel: `cls` itself unless it is 4, which chooses by the
// number of SNPs (1 up to 120, 2 up to 220, 3 above).
int32_t icar_rule_class(int32_t n_snp, int32_t cls);
// The verdict of one test; test_type "pair" (one parent) or "trio" (both
// parents), anything else prints "wrong type" and stops. A class below 1
// stops with a message.
int32_t icar_test_type(int32_t n_conflicts, int32_t n_compared, std::string_view test_type, int32_t cls);
int32_t icar_pair_verdict(int32_t n_conflicts, int32_t n_compared, int32_t cls);
int32_t icar_trio_verdict(int32_t n_conflicts, int32_t n_compared, int32_t cls);
// "v" (the default): the verdict is Excluded; "d": Doubtful or Excluded; any
// other mode: false.
bool icar_verdict_fails(int32_t verdict, std::string_view mode = "v");
int32_t icar_verdict_from_flag(bool flag);
// `second` when the flag is true, else `first`, in 10 characters.
std::string icar_pick_text10(std::string_view first, std::string_view second, bool flag);
// Call-rate test of one test on n_animals animals: status 1 when n_test_calls
// reaches min_calls, else 2; the five report lines when verbosity > 0.
void print_icar_parameters(int32_t n_total, int32_t n_test_calls, float call_rate, int32_t n_animals,
                           int32_t& status, int32_t& min_calls, std::optional<int32_t> verbosity = std::nullopt);
// Creates the tables; when enabled, checks n_snp against the class, prints
// the parameters and rules and returns the call-rate threshold.
void print_icar_rules(int32_t n_snp, float& call_rate_out);

}  // namespace orvex::genomic
