// Plain array views of the sparse-matrix tools: 1-based element access over a
// pointer, a length and a stride, so that callers can hand in array sections.
// The tools take compressed rows and factor-storage arrays only through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvex::runtime {
class Format;
}

namespace orvex::sparse {

template <class T>
struct View {
  T* p = nullptr;
  int64_t n = 0;
  int64_t s = 1;  // distance between consecutive elements
  T& operator()(int64_t i) const { return p[(i - 1) * s]; }
  int64_t size() const { return n; }
  // A view of changeable elements passes where a read-only one is asked for.
  operator View<const T>() const
    requires(!std::is_const_v<T>)
  {
    return {p, n, s};
  }
};

template <class T>
View<T> view(std::vector<T>& v, int64_t stride = 1) {
  return {v.data(), static_cast<int64_t>(v.size()) / stride + (static_cast<int64_t>(v.size()) % stride != 0), stride};
}
template <class T>
View<const T> view(const std::vector<T>& v, int64_t stride = 1) {
  return {v.data(), static_cast<int64_t>(v.size()) / stride + (static_cast<int64_t>(v.size()) % stride != 0), stride};
}
template <class T>
View<const T> cview(View<T> v) {
  return {v.p, v.n, v.s};
}

// A two-dimensional array section: element (i, j) at p[(i-1)*rs + (j-1)*cs].
template <class T>
struct MatView {
  T* p = nullptr;
  int64_t rows = 0, cols = 0;
  int64_t rs = 1, cs = 0;
  T& operator()(int64_t i, int64_t j) const { return p[(i - 1) * rs + (j - 1) * cs]; }
};
template <class T>
MatView<T> colmajor(T* p, int64_t rows, int64_t cols, int64_t ld = 0) {
  return {p, rows, cols, 1, ld > 0 ? ld : rows};
}

// The parsed print format of `text`; one that does not parse prints
// "ERROR: invalid print format: " with the text and stops the program.
const runtime::Format& tools_format(const std::string& text);
// Prints `message` alone on its line on standard output and stops the program.
[[noreturn]] void tools_stop(std::string_view message);

}  // namespace orvex::sparse
