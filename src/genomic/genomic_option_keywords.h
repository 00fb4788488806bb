// The effects of the genomic OPTION keywords that name the inputs, the map
// and the matrix files, choose the relationship-matrix methods, and set the
// marker quality control and the exports: each sets option variables and
// matrix records, echoes itself and stops on its errors.
#pragma once

#include <string_view>

#include "genomic/genomic_option_lookup.h"

namespace orvex::genomic {

// The effect of one of these keywords, found by its first spelling as the
// reading order names it; nullptr for any other keyword.
OptionEffect input_method_qc_keyword_effect(std::string_view name1);

}  // namespace orvex::genomic
