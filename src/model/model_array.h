// Arrays of the model description: allocated or not, with up to three extents,
// indexed from 1 with the first index running fastest, as the packed forms and
// the files expect.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orvex::model {

template <class T>
class Array {
 public:
  bool allocated() const { return allocated_; }
  int64_t extent(int d) const { return extents_[static_cast<size_t>(d)]; }
  int64_t size() const { return static_cast<int64_t>(data_.size()); }

  // Creates the array with the given extents (negative ones count as 0), every element `fill`.
  void allocate(int64_t n1, int64_t n2 = 1, int64_t n3 = 1, const T& fill = T()) {
    extents_ = {n1 < 0 ? 0 : n1, n2 < 0 ? 0 : n2, n3 < 0 ? 0 : n3};
    data_.assign(static_cast<size_t>(extents_[0] * extents_[1] * extents_[2]), fill);
    allocated_ = true;
  }
  void release() {
    data_.clear();
    data_.shrink_to_fit();
    extents_ = {0, 0, 0};
    allocated_ = false;
  }
  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  T& operator()(int64_t i, int64_t j = 1, int64_t k = 1) { return data_[offset(i, j, k)]; }
  const T& operator()(int64_t i, int64_t j = 1, int64_t k = 1) const { return data_[offset(i, j, k)]; }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  const std::vector<T>& elements() const { return data_; }

  bool operator==(const Array&) const = default;

 private:
  size_t offset(int64_t i, int64_t j, int64_t k) const {
    return static_cast<size_t>((i - 1) + extents_[0] * ((j - 1) + extents_[1] * (k - 1)));
  }

  bool allocated_ = false;
  std::array<int64_t, 3> extents_{0, 0, 0};
  std::vector<T> data_;
};

}  // namespace orvex::model
