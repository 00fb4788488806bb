// Classes are tried in order, so that the first class whose half-open range
// holds a value takes it even when a given width makes the bounds fall.
#include "model/histogram_classes.h"

namespace orvex::model {

std::vector<int32_t> histogram_class_counts(dense::VectorRef<const double> values, std::span<const double> bounds) {
  std::vector<int32_t> count(bounds.size(), 0);
  if (bounds.size() < 2) return count;
  const size_t k = bounds.size() - 1;
  for (int64_t i = 0; i < values.size; ++i) {
    const double v = values.data[i * values.stride];
    for (size_t c = 0; c < k; ++c) {
      if (bounds[c] <= v && v < bounds[c + 1]) {
        ++count[c];
        break;
      }
      if (v < bounds[0]) {
        ++count[0];
        break;
      }
      if (v >= bounds[k]) {
        ++count[k - 1];
        break;
      }
    }
  }
  return count;
}

}  // namespace orvex::model
