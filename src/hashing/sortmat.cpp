// Column sort by several typed keys with an explicit range stack (Hoare
// partition around the middle record), the field-list splitter and the
// processor-time clock.
#include "hashing/sortmat.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::hashing {

namespace rt = orvex::runtime;

namespace {

// -1 less, 0 equal (or unordered), 1 greater, for key i of type t.
inline int compare_word(int32_t x, int32_t y, char t) {
  // The word holds the bits of a single-precision number. A NaN makes both tests false and so
  // counts as equal, which lets the next key decide.
  if (t == 'r') {
    const float fx = std::bit_cast<float>(x);
    const float fy = std::bit_cast<float>(y);
    if (fx < fy) return -1;
    if (fx > fy) return 1;
    return 0;
  }
  // Bytes are compared unsigned from the lowest up, because the first character of a packed text
  // sits in the lowest byte. Comparing whole integers would give the last character the most
  // weight: "az" comes before "ba" here, though its word is the larger number.
  if (t == 'a') {
    const uint32_t ux = static_cast<uint32_t>(x);
    const uint32_t uy = static_cast<uint32_t>(y);
    for (int byte = 0; byte < 4; ++byte) {
      const uint32_t bx = (ux >> (8 * byte)) & 0xFFu;
      const uint32_t by = (uy >> (8 * byte)) & 0xFFu;
      if (bx != by) return bx < by ? -1 : 1;
    }
    return 0;
  }
  // Compared rather than subtracted, since the difference of two int32 values can overflow.
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

// The column's key values against the pivot's: -1, 0, 1 as above, ascending.
inline int compare_column(const int32_t* col, const std::vector<int32_t>& key_rows,
                          const std::vector<int32_t>& pivot, const std::string& types) {
  // The first key that differs decides. The key rows are 0-based here, and pivot[i] holds the
  // pivot's value for key_rows[i].
  for (size_t i = 0; i < key_rows.size(); ++i) {
    const int r = compare_word(col[key_rows[i]], pivot[i], types[i]);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int32_t sortmat_compare(std::span<const int32_t> a, std::span<const int32_t> b, bool descending,
                        std::optional<std::string_view> types) {
  // The comparison covers the common length, so spans that agree over it, or an empty span, give
  // 2.
  const size_t k = std::min(a.size(), b.size());
  for (size_t i = 0; i < k; ++i) {
    char t = 'i';
    if (types && i < types->size()) t = (*types)[i];
    const int r = compare_word(a[i], b[i], t);
    if (r < 0) return descending ? 3 : 1;
    if (r > 0) return descending ? 1 : 3;
  }
  return 2;
}

void sortmat(std::span<int32_t> matrix, int32_t m, int64_t n, std::span<const int32_t> keys, int64_t count,
             std::optional<std::string_view> order, std::optional<std::string_view> types) {
  bool descending = false;
  if (order) {
    const char first = order->empty() ? ' ' : (*order)[0];
    if (first == 'd') {
      descending = true;
    } else if (first != 'a') {
      rt::stop_with_list("sortmat: sort order is either 'a' for ascending or 'd' for ", "descending");
    }
  }
  const int32_t k = static_cast<int32_t>(keys.size());
  std::string letters(static_cast<size_t>(k), 'i');
  if (types) {
    if (static_cast<int32_t>(types->size()) < k) {
      // Letters beyond the text do not exist: refuse rather than guess them.
      rt::stop_with_list("sortmat: ordering types of wrong length:'\\", static_cast<int32_t>(types->size()), "<",
                         k);
    }
    for (int32_t i = 0; i < k; ++i) {
      const char t = (*types)[static_cast<size_t>(i)];
      if (t != 'a' && t != 'i' && t != 'r') {
        rt::stop_with_list("sortmat: types should contain only characters 'iar'");
      }
      letters[static_cast<size_t>(i)] = t;
    }
  }
  // The product is formed in 64 bits, because m * n can pass the int32 range.
  if (m < 1 || n < 0 || static_cast<int64_t>(matrix.size()) < int64_t{m} * n) {
    rt::stop_with_list("ERROR: sortmat: the matrix is smaller than its rows and columns:", m,
                       static_cast<long long>(n));
  }
  std::vector<int32_t> key_rows(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) {
    if (keys[static_cast<size_t>(i)] < 1 || keys[static_cast<size_t>(i)] > m) {
      rt::stop_with_list("ERROR: sortmat: key row outside the matrix:", keys[static_cast<size_t>(i)], m);
    }
    key_rows[static_cast<size_t>(i)] = keys[static_cast<size_t>(i)] - 1;
  }
  if (count < 0) count = n;
  if (count > n) {
    rt::stop_with_list("ERROR: sortmat: more records to sort than columns:", static_cast<long long>(count),
                       static_cast<long long>(n));
  }
  if (count < 2) return;

  // Descending order reverses every comparison with the pivot.
  const int sign = descending ? -1 : 1;
  int32_t* base = matrix.data();
  auto col = [&](int64_t c) { return base + (c - 1) * static_cast<int64_t>(m); };
  // The pivot's key values are copied, because the exchanges below may move the middle column
  // while the scans still compare against it.
  std::vector<int32_t> pivot(static_cast<size_t>(k));
  std::vector<int32_t> tmp(static_cast<size_t>(m));

  // Ranges left to partition are disjoint, so the order in which they are
  // taken does not change the result; taking the smaller one first keeps the
  // stack logarithmic, where a fixed-size stack would stop on deep inputs.
  std::vector<std::pair<int64_t, int64_t>> stack;
  stack.emplace_back(1, count);
  while (!stack.empty()) {
    auto [lo, hi] = stack.back();
    stack.pop_back();
    while (lo < hi) {
      const int32_t* pc = col((lo + hi) / 2);
      for (int32_t i = 0; i < k; ++i) pivot[static_cast<size_t>(i)] = pc[key_rows[static_cast<size_t>(i)]];
      int64_t i = lo;
      int64_t j = hi;
      // Both scans stop on columns equal to the pivot, which are then exchanged, so equal records
      // can change their order. Keys 3,1,2: the pivot is 1, columns 1 and 2 are exchanged to give
      // 1,3,2, then i = 2 and j = 1, and the range 2..3 is left to sort.
      do {
        while (i < hi && sign * compare_column(col(i), key_rows, pivot, letters) < 0) ++i;
        while (j > lo && sign * compare_column(col(j), key_rows, pivot, letters) > 0) --j;
        // Both indices step on even when i == j, otherwise the loop would not end; the exchange is
        // skipped then, as it would copy a column onto itself.
        if (i <= j) {
          if (i != j) {
            int32_t* ci = col(i);
            int32_t* cj = col(j);
            std::memcpy(tmp.data(), ci, sizeof(int32_t) * static_cast<size_t>(m));
            std::memcpy(ci, cj, sizeof(int32_t) * static_cast<size_t>(m));
            std::memcpy(cj, tmp.data(), sizeof(int32_t) * static_cast<size_t>(m));
          }
          ++i;
          --j;
        }
      } while (i <= j);
      // Left range (lo, j) and right range (i, hi).
      const bool has_left = lo < j;
      // Columns lo..j now compare no greater than the pivot and i..hi no less, in the chosen
      // order. A column left between them equals the pivot and needs no more work.
      const bool has_right = i < hi;
      if (has_left && has_right) {
        if (j - lo < hi - i) {
          stack.emplace_back(i, hi);
          hi = j;
        } else {
          stack.emplace_back(lo, j);
          lo = i;
        }
      } else if (has_left) {
        hi = j;
      } else if (has_right) {
        lo = i;
      } else {
        break;
      }
    }
  }
}

int32_t split_field_list(std::string_view text, std::vector<std::string>& names, size_t name_length, bool pad) {
  names.clear();
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size()) break;
    size_t e = p;
    while (e < text.size() && text[e] != ' ') ++e;
    // A long word is cut, but p moves past the whole word, so its rest does not become another
    // name: "alpha b" with length 3 gives "alp" and "b".
    std::string w(text.substr(p, std::min(e - p, name_length)));
    if (pad && w.size() < name_length) w.append(name_length - w.size(), ' ');
    names.push_back(std::move(w));
    p = e;
  }
  return static_cast<int32_t>(names.size());
}

float cpu_seconds() { return static_cast<float>(rt::cpu_time()); }

}  // namespace orvex::hashing
