// The unknown-parent rules of the pedigree loader: the tests that decide
// whether a sire or dam field names no parent, and the choice among them by
// the rule word of the run.
#pragma once

#include <string_view>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// True for the identifier "0" only (trailing blanks ignored).
bool is_upg_zero(std::string_view id);
// True for a blank identifier, a lone "-", or "-" followed by digits only.
bool is_upg_negative(std::string_view id);
// True for "0", a lone "-", or "-" followed by digits only; a blank is known.
bool is_upg_zero_or_negative(std::string_view id);

// The test that a rule word selects: "zero+negat" and "negative" (compared as
// blank-padded 10-character words) their tests, anything else is_upg_zero.
UnknownParentTest qc_unknown_parent_test_for(std::string_view rule);
// Stores the test chosen by p.upg in p.unknown_parent_test.
void qc_set_upg_rule(QC_PARAMETERS& p);

}  // namespace orvex::qc
