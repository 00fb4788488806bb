// The effects of the genomic OPTION keywords, by group: each sets option
// variables, matrix records or the APY record, echoes itself and stops on its
// errors.
#pragma once

#include <string_view>

#include "genomic/genomic_option_lookup.h"

namespace orvex::genomic {

// Each gives the effect of one keyword of its group, found by its first
// spelling as the reading order names it; nullptr for any other keyword.

// Inputs, map and matrix files, relationship-matrix methods, marker quality
// control and exports.
OptionEffect input_method_qc_keyword_effect(std::string_view name1);
// Post-processing of SNP effects, plots, the sparse package, thread counts and
// the message level.
OptionEffect snp_plot_thread_keyword_effect(std::string_view name1);
// The APY approximation: type, partition, block size, negative diagonals,
// block files, tau factors and the storage of Gpy.
OptionEffect apy_keyword_effect(std::string_view name1);

}  // namespace orvex::genomic
