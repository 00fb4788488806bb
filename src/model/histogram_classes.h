// Class counting of the frequency tables that the quality-control run and the
// genomic library print and plot.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::model {

// Counts of `values` in the classes [b(j-1), b(j)), j = 1..K, of `bounds`
// b(0..K): a value below b(0) counts once in class 1, one at or above b(K)
// in class K, a NaN nowhere. Returns K+1 counts (the last one 0); with fewer
// than two bounds nothing is counted.
std::vector<int32_t> histogram_class_counts(dense::VectorRef<const double> values, std::span<const double> bounds);

}  // namespace orvex::model
