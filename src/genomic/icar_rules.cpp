// The ICAR parentage verification rules: tables, verdicts, the call-rate test
// of a pair or trio test and the printed summary.
#include "genomic/icar_rules.h"

#include <algorithm>
#include <cmath>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// The single instance is built on the first call and handed out by reference, so print_icar_rules
// fills the same tables the verdict functions read. Nothing here locks it.
IcarRulesState& icar_rules_state() {
  static IcarRulesState state;
  return state;
}

// Overwrites the object in place, so references already held stay valid. It also clears
// tables_created, and verdicts then stop until print_icar_rules runs again.
void reset_icar_rules_state() { icar_rules_state() = IcarRulesState{}; }

// Only class 4 looks at the panel size: 150 SNPs with class 4 give 2, while class 1 stays 1 for
// any size. The verdict functions do not call this, and a 4 passed to them takes the fraction
// branch.
int32_t icar_rule_class(int32_t n_snp, int32_t cls) {
  if (cls != 4) return cls;
  if (n_snp <= 120) return 1;
  if (n_snp <= 220) return 2;
  return 3;
}

namespace {

int32_t icar_verdict(int32_t n_conflicts, int32_t n_compared, int32_t cls,
                     const std::array<std::array<int32_t, 2>, 2>& limits, const std::array<float, 2>& fractions) {
  // A class below 1 names no row of the count tables.
  if (cls < 1) rt::stop_with_list(icar_msg::kBadClass, cls);
  // Before creation the limits are all zero, which would accept 0 conflicts and exclude everything
  // else without a sign that the rules were absent.
  if (!icar_rules_state().tables_created) rt::stop_with_list(icar_msg::kNoTables);
  if (cls <= 2) {
    // Limits are inclusive. With the class 1 pair row {1, 3}, 1 conflict is Accepted, 3 is
    // Doubtful and 4 is Excluded; n_compared plays no part.
    const auto& row = limits[static_cast<size_t>(cls - 1)];
    if (n_conflicts <= row[0]) return kIcarAccepted;
    if (n_conflicts <= row[1]) return kIcarDoubtful;
    return kIcarExcluded;
  }
  // For a pair, 10 conflicts in 500 give 0.02, above 0.01 but within 0.03, so Doubtful. With
  // n_compared 0 the quotient is NaN or infinite, both comparisons fail and the result is
  // Excluded.
  const float r = static_cast<float>(n_conflicts) / static_cast<float>(n_compared);
  if (r <= fractions[0]) return kIcarAccepted;
  if (r <= fractions[1]) return kIcarDoubtful;
  return kIcarExcluded;
}

}  // namespace

int32_t icar_pair_verdict(int32_t n_conflicts, int32_t n_compared, int32_t cls) {
  const IcarRulesState& s = icar_rules_state();
  return icar_verdict(n_conflicts, n_compared, cls, s.icar_pair_limits, s.icar_pair_fractions);
}

int32_t icar_trio_verdict(int32_t n_conflicts, int32_t n_compared, int32_t cls) {
  const IcarRulesState& s = icar_rules_state();
  return icar_verdict(n_conflicts, n_compared, cls, s.icar_trio_limits, s.icar_trio_fractions);
}

int32_t icar_test_type(int32_t n_conflicts, int32_t n_compared, std::string_view test_type, int32_t cls) {
  const std::string t = rt::fixed_length(test_type, 4);
  if (t == "pair") return icar_pair_verdict(n_conflicts, n_compared, cls);
  if (t == "trio") return icar_trio_verdict(n_conflicts, n_compared, cls);
  // No return follows, so this function relies on stop_with_list not coming back.
  rt::stop_with_list(icar_msg::kWrongType, t);
}

bool icar_verdict_fails(int32_t verdict, std::string_view mode) {
  // Only the first character counts. The blank stands in for an empty mode, where front() would be
  // undefined, and matches neither letter.
  const char m = mode.empty() ? ' ' : mode.front();
  // The comparisons rely on the verdict constants rising from Accepted to Excluded.
  if (m == 'v') return verdict >= kIcarExcluded;
  if (m == 'd') return verdict >= kIcarDoubtful;
  return false;
}

int32_t icar_verdict_from_flag(bool flag) { return flag ? kIcarExcluded : kIcarAccepted; }

std::string icar_pick_text10(std::string_view first, std::string_view second, bool flag) {
  return rt::fixed_length(flag ? second : first, 10);
}

void print_icar_parameters(int32_t n_total, int32_t n_test_calls, float call_rate, int32_t n_animals,
                           int32_t& status, int32_t& min_calls, std::optional<int32_t> verbosity) {
  status = 2;
  const float by_thr = static_cast<float>(n_total) * call_rate;
  // Rounding down favours the test: 150 SNPs at 0.95 give 142.5, hence 142 required calls and 8
  // allowed misses per animal. For 200 SNPs and three animals, min_calls is 200 - 3 * 10 = 170.
  const int32_t n_by_thr = static_cast<int32_t>(std::floor(by_thr));
  // Each animal of the test may miss the SNPs the threshold lets it miss.
  min_calls = n_total - n_animals * (n_total - n_by_thr);
  if (verbosity && *verbosity > 0) {
    rt::write_list(rt::kStdoutUnit, icar_msg::kTotalSnp, n_total);
    rt::write_list(rt::kStdoutUnit, icar_msg::kCallRateThr, call_rate);
    rt::write_list(rt::kStdoutUnit, icar_msg::kCallsByThr, n_by_thr);
    rt::write_list(rt::kStdoutUnit, icar_msg::kMinCalls, n_animals, min_calls);
    rt::write_list(rt::kStdoutUnit, icar_msg::kTestCalls, n_test_calls);
  }
  if (n_test_calls >= min_calls) status = 1;
}

namespace {

void count_block(std::string_view heading, const std::array<int32_t, 2>& row) {
  rt::write_line(rt::kStdoutUnit, heading);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,I0)", "     Accepted:", "0 - ", row[0]);
  // Counts are whole numbers, so Doubtful starts one above the Accepted limit: {2, 5} prints 3 -
  // 5.
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,I0,A,I0)", "     Doubtful:", row[0] + 1, " - ", row[1]);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,I0)", "     Excluded:", "> ", row[1]);
}

void fraction_block(std::string_view heading, const std::array<float, 2>& f) {
  // Fractions are shown as percentages, 0.015 as 1.5. F3.1 leaves one digit before the point, so
  // the limits must stay below 10 percent.
  const float p1 = 100.0f * f[0], p2 = 100.0f * f[1];
  rt::write_line(rt::kStdoutUnit, heading);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,F3.1)", "     Accepted", "0.0 - ", p1);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,F3.1,A,F3.1)", "     Doubtful", p1, " - ", p2);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,A,F3.1)", "     Excluded", "> ", p2);
}

// `row` is the class number, counted from 1, and must be 1 or 2.
void count_section(std::string_view title, int32_t row) {
  const IcarRulesState& s = icar_rules_state();
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, title);
  count_block(icar_msg::kOneParent, s.icar_pair_limits[static_cast<size_t>(row - 1)]);
  rt::write_line(rt::kStdoutUnit, "");
  count_block(icar_msg::kBothParents, s.icar_trio_limits[static_cast<size_t>(row - 1)]);
}

void fraction_section(std::string_view title) {
  const IcarRulesState& s = icar_rules_state();
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, title);
  fraction_block(icar_msg::kOneParent, s.icar_pair_fractions);
  rt::write_line(rt::kStdoutUnit, "");
  fraction_block(icar_msg::kBothParents, s.icar_trio_fractions);
}

}  // namespace

void print_icar_rules(int32_t n_snp, float& call_rate_out) {
  IcarRulesState& s = icar_rules_state();
  // A second call recreates the tables with the same values.
  s.icar_pair_limits = {{{1, 3}, {2, 5}}};
  s.icar_trio_limits = {{{2, 4}, {3, 7}}};
  s.icar_pair_fractions = {0.01f, 0.03f};
  s.icar_trio_fractions = {0.015f, 0.04f};
  s.tables_created = true;
  // The tables are already filled here, so verdicts work with the summary disabled; call_rate_out
  // is then left untouched.
  if (!s.icar_enabled) return;
  // A class given as a panel size is reduced and stored back: 100 becomes 1, 200 becomes 2, and
  // 554 gives 5, capped to 3.
  if (s.icar_class >= 100) s.icar_class = std::min(s.icar_class / 100, 3);
  switch (s.icar_class) {
    // Zero is the initial class, so enabling the summary without choosing one stops here.
    case 0:
      rt::stop_with_list(icar_msg::kGuard0);
    case 1:
      if (n_snp < 95 || n_snp > 105) rt::stop_with_list(icar_msg::kGuard1, n_snp);
      break;
    case 2:
      if (n_snp < 190 || n_snp > 210) rt::stop_with_list(icar_msg::kGuard2, n_snp);
      break;
    case 3:
      if (n_snp < 554) rt::stop_with_list(icar_msg::kGuard3, n_snp);
      break;
    // Class 4 prints every table and so has no size check.
    default:
      break;
  }
  rt::write_line(rt::kStdoutUnit, " ");
  rt::write_line(rt::kStdoutUnit, icar_msg::kParameters);
  rt::write_fmt(rt::kStdoutUnit, "(A,F4.2)", icar_msg::kCallRate, s.icar_call_rate);
  call_rate_out = s.icar_call_rate;
  switch (s.icar_class) {
    case 1:
      count_section(icar_msg::kRules100, 1);
      break;
    case 2:
      count_section(icar_msg::kRules200, 2);
      break;
    case 3:
      fraction_section(icar_msg::kRulesFraction);
      break;
    case 4:
      count_section(icar_msg::kAllRules100, 1);
      count_section(icar_msg::kAllRules200, 2);
      fraction_section(icar_msg::kAllRulesFraction);
      break;
    default:
      break;
  }
}

}  // namespace orvex::genomic
