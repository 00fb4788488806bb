// Unknown-parent tests judge an identifier by its characters only, never by a
// numeric value, so that "-17" and "00" behave the same under every locale.
#include "qc/qc_pedigree_rules.h"

#include "runtime/text.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

bool is_upg_zero(std::string_view id) { return rt::trim_right(id) == "0"; }

bool is_upg_negative(std::string_view id) {
  const std::string_view t = rt::trim_right(id);
  if (t.empty()) return true;
  return t[0] == '-' && all_digits(t.substr(1));
}

bool is_upg_zero_or_negative(std::string_view id) {
  const std::string_view t = rt::trim_right(id);
  if (t.size() == 1) return t[0] == '0' || t[0] == '-';
  if (t.size() >= 2) return t[0] == '-' && all_digits(t.substr(1));
  return false;
}

UnknownParentTest qc_unknown_parent_test_for(std::string_view rule) {
  const std::string word = rt::fixed_length(rule, 10);
  if (word == "zero+negat") return &is_upg_zero_or_negative;
  if (word == "negative  ") return &is_upg_negative;
  return &is_upg_zero;
}

void qc_set_upg_rule(QC_PARAMETERS& p) { p.unknown_parent_test = qc_unknown_parent_test_for(p.upg); }

}  // namespace orvex::qc
