// Fixed critical values of the tests the programs run, held as the constants
// the results were always compared with.
#pragma once

namespace orvex::stats {

// Upper 0.01 point of the mixture of chi-squares with 0 and 1 degree of
// freedom (the likelihood-ratio test of a variance on its boundary, such as
// the gene-content test of a marker), held in single precision.
inline constexpr double kGeneContentCriticalValue = static_cast<double>(4.867771f);

}  // namespace orvex::stats
