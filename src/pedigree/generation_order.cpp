// Generation order by passes over progeny lists. Each pass handles exactly the
// animals whose generation was set by the previous pass, so the work is
// proportional to the links walked, not to n times the number of generations.
#include "pedigree/generation_order.h"

#include <algorithm>
#include <vector>

namespace orvex::pedigree {

namespace {
inline bool known(int32_t code, int32_t n) { return code >= 1 && code <= n; }
}  // namespace

void count_progeny(int32_t n, std::span<const int32_t> ped, std::span<int32_t> first, std::span<int32_t> progeny) {
  if (n <= 0) {
    if (!first.empty()) first[0] = 1;
    return;
  }
  std::vector<int32_t> count(static_cast<size_t>(n) + 1, 0);
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t s = ped[2 * static_cast<size_t>(j - 1)];
    const int32_t d = ped[2 * static_cast<size_t>(j - 1) + 1];
    if (known(s, n)) ++count[s];
    if (known(d, n)) ++count[d];
  }
  first[0] = 1;
  for (int32_t i = 1; i <= n; ++i) first[i] = first[i - 1] + count[i];
  const int32_t total = first[n] - 1;
  std::fill(count.begin(), count.end(), 0);
  std::fill(progeny.begin(), progeny.begin() + total, 0);
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t s = ped[2 * static_cast<size_t>(j - 1)];
    const int32_t d = ped[2 * static_cast<size_t>(j - 1) + 1];
    if (known(s, n)) progeny[first[s - 1] - 1 + count[s]++] = j;
    if (known(d, n)) progeny[first[d - 1] - 1 + count[d]++] = j;
  }
}

void order_by_generation(int32_t n, std::span<const int32_t> ped, std::span<const int32_t> first,
                         std::span<const int32_t> progeny, std::span<int32_t> generation, int32_t& loop,
                         std::span<bool> complete) {
  loop = 0;
  const size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  std::vector<char> c(nn + 1, 0);
  c[0] = 1;
  const size_t ngen = std::min(generation.size(), nn);
  std::fill(generation.begin(), generation.begin() + ngen, -1);

  std::vector<int32_t> current;
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t s = ped[2 * static_cast<size_t>(j - 1)];
    const int32_t d = ped[2 * static_cast<size_t>(j - 1) + 1];
    if (!known(s, n) && !known(d, n)) {
      if (static_cast<size_t>(j) <= ngen) generation[j - 1] = 0;
      current.push_back(j);
    }
  }

  int64_t incomplete = static_cast<int64_t>(nn);  // false flags among c(0..n)
  int64_t kept = 0;
  std::vector<int32_t> next;
  std::vector<int32_t> touched_in(nn + 1, -1);  // last pass that set the animal's generation
  for (int32_t r = 0; ngen > 0 && !current.empty(); ++r) {
    for (const int32_t a : current) {
      int32_t s = ped[2 * static_cast<size_t>(a - 1)];
      int32_t d = ped[2 * static_cast<size_t>(a - 1) + 1];
      if (s < 0 || s > n) s = 0;
      if (d < 0 || d > n) d = 0;
      if (c[s] && c[d] && !c[a]) {
        c[a] = 1;
        --incomplete;
      }
    }
    if (incomplete > 0 && incomplete == kept) {
      loop = r;
      break;
    }
    kept = incomplete;
    const int32_t g = r + 1;
    next.clear();
    for (const int32_t a : current) {
      for (int32_t k = first[a - 1]; k < first[a]; ++k) {
        const int32_t p = progeny[k - 1];
        if (static_cast<size_t>(p) <= ngen) generation[p - 1] = g;
        if (touched_in[p] != g) {
          touched_in[p] = g;
          next.push_back(p);
        }
      }
    }
    // The next pass takes the animals whose generation is now g, in code order.
    std::sort(next.begin(), next.end());
    current.swap(next);
  }
  if (!complete.empty()) {
    for (size_t i = 0; i <= nn && i < complete.size(); ++i) complete[i] = c[i] != 0;
  }
}

}  // namespace orvex::pedigree
