// Renumbering of a pedigree so that parents precede progeny. The family
// numbering walks ancestors with an explicit stack (number_ancestors), so
// a loop leaves its animals unnumbered instead of recursing without end.
#include "pedigree/renumber.h"

#include <algorithm>
#include <vector>

#include "pedigree/generation_order.h"
#include "pedigree/subpedigree.h"
#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

// Numbers animal t after its unnumbered ancestors when it has no code yet.
void number_in_family(int32_t t, int32_t n, PedigreeTable ped, std::span<int32_t> newid, int32_t& count) {
  // An animal may already have its number as an ancestor of one handled earlier; numbering it
  // again would use up a second code.
  if (newid[t - 1] >= 1) return;
  number_ancestors(t, ped, n, newid, count);
}

// Animals the numbering could not reach (in or below a loop) keep code 0: they
// have no column, and as parents they read as unknown.
bool has_code(int32_t k, int32_t n) { return k >= 1 && k <= n; }

}  // namespace

// A counting sort on generation: older generations get the lower numbers, so parents come first
// provided their generation is lower than that of their progeny. An animal with a negative
// generation keeps 0 and is left out of count.
void renumber_by_generation(int32_t n, PedigreeTable, std::span<const int32_t> generation, std::span<int32_t> newid,
                            int32_t& count) {
  std::fill(newid.begin(), newid.begin() + n, 0);
  count = 0;
  int32_t gmax = -1;
  for (int32_t i = 0; i < n; ++i) gmax = std::max(gmax, generation[i]);
  // Bucket the animals by generation, ascending code within each.
  std::vector<int32_t> start(static_cast<size_t>(std::max(gmax, 0)) + 2, 0);
  for (int32_t i = 0; i < n; ++i)
    if (generation[i] >= 0) ++start[generation[i] + 1];
  // After this sum start[g] holds the number of animals in generations before g. Generations 1, 0,
  // 0, 1 give start 0, 2, 4 and then new codes 3, 1, 2, 4.
  for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t g = generation[i - 1];
    if (g >= 0) newid[i - 1] = ++start[g];
  }
  for (int32_t i = 0; i < n; ++i) count += newid[i] > 0 ? 1 : 0;
}

// Takes animals by ascending code, each pulling in its unnumbered ancestors first, which keeps
// families close together. A loop shows as count below n.
void renumber_within_family(int32_t n, PedigreeTable ped, std::span<int32_t> newid, int32_t& count) {
  std::fill(newid.begin(), newid.begin() + n, 0);
  count = 0;
  for (int32_t i = 1; i <= n; ++i) number_in_family(i, n, ped, newid, count);
}

// Starts from the latest generation and works back, so each animal brings its whole ancestry with
// it. The order within a generation is whatever the sort leaves, so a change to the sort can
// change the numbering.
void renumber_within_family_lap(int32_t n, PedigreeTable ped, std::span<const int32_t> generation,
                                std::span<int32_t> newid, int32_t& count) {
  std::vector<int32_t> keys(generation.begin(), generation.begin() + n);
  std::vector<int32_t> companion(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) companion[i] = i + 1;
  std::fill(newid.begin(), newid.begin() + n, 0);
  sort_keys_with_companion(1, n, keys, companion);
  count = 0;
  for (int32_t p = n; p >= 1; --p) number_in_family(companion[p - 1], n, ped, newid, count);
}

// Like the lap variant, but with ascending code within a generation. Animals of negative
// generation are not starting points, though they can still be numbered as ancestors.
void renumber_within_family_by_generation(int32_t n, PedigreeTable ped, std::span<const int32_t> generation,
                                          std::span<int32_t> newid, int32_t& count) {
  std::fill(newid.begin(), newid.begin() + n, 0);
  count = 0;
  int32_t gmax = -1;
  for (int32_t i = 0; i < n; ++i) gmax = std::max(gmax, generation[i]);
  if (gmax < 0) return;
  std::vector<std::vector<int32_t>> by_gen(static_cast<size_t>(gmax) + 1);
  for (int32_t i = 1; i <= n; ++i)
    if (generation[i - 1] >= 0) by_gen[generation[i - 1]].push_back(i);
  for (int32_t g = gmax; g >= 0; --g)
    for (const int32_t t : by_gen[g]) number_in_family(t, n, ped, newid, count);
}

// Sorts keys ascending over the 1-based inclusive range and moves companion along. Ranges of 12 or
// more are first split by quicksort into short pieces; one insertion pass over the whole range
// then finishes the order. Equal keys may change places in the quicksort stage.
void sort_keys_with_companion(int64_t first, int64_t last, std::span<int32_t> keys, std::span<int32_t> companion) {
  auto key = [&](int64_t p) -> int32_t& { return keys[p - 1]; };
  auto swap_at = [&](int64_t a, int64_t b) {
    std::swap(keys[a - 1], keys[b - 1]);
    std::swap(companion[a - 1], companion[b - 1]);
  };
  if (last - first >= 11) {
    std::vector<std::pair<int64_t, int64_t>> stack;
    int64_t lo = first, hi = last;
    while (true) {
      // Held by value, because the swaps may move the pivot element.
      const int32_t pivot = key((lo + hi) / 2);
      int64_t i = lo, j = hi;
      while (true) {
        while (key(i) < pivot) ++i;
        while (key(j) > pivot) --j;
        if (j <= i) break;
        swap_at(i, j);
        ++i;
        --j;
      }
      // Larger part to the stack when it is long, smaller part on at once.
      if (i - lo > hi - j) {
        // Short parts are dropped here on purpose and left to the insertion pass. Going on with
        // the smaller part keeps the stack to about log2 of the range length.
        if (i - lo > 10) stack.emplace_back(lo, i - 1);
        lo = j + 1;
      } else {
        if (hi - j > 10) stack.emplace_back(j + 1, hi);
        hi = i - 1;
      }
      if (hi - lo < 11) {
        if (stack.empty()) break;
        lo = stack.back().first;
        hi = stack.back().second;
        stack.pop_back();
      }
    }
  }
  for (int64_t p = first + 1; p <= last; ++p) {
    const int32_t k = key(p);
    const int32_t c = companion[p - 1];
    int64_t q = p - 1;
    // The bound is tested before the key, so nothing below first is read. For keys 2 5 3 at p = 3,
    // the 5 moves up, the 2 ends the search, and 3 lands in between.
    while (q >= first && key(q) > k) {
      keys[q] = keys[q - 1];
      companion[q] = companion[q - 1];
      --q;
    }
    keys[q] = k;
    companion[q] = c;
  }
}

// Writes sire and dam pairs in new codes at the animal's new position. A parent outside 1..n, or
// one without a new code, becomes 0.
void apply_renumbering(int32_t n, std::span<const int32_t> newid, PedigreeTable ped, std::span<int32_t> rped) {
  std::fill(rped.begin(), rped.begin() + 2 * static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = newid[i - 1];
    if (!has_code(k, n)) continue;
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if (s >= 1 && s <= n) rped[2 * static_cast<size_t>(k - 1)] = newid[s - 1];
    if (d >= 1 && d <= n) rped[2 * static_cast<size_t>(k - 1) + 1] = newid[d - 1];
  }
}

// Metafounders take columns 1..nmf, which stay zero, and animals follow, so rped must hold n + nmf
// pairs. With n = 5 and nmf = 2, parent 6 becomes 1, and a parent whose new code is 2 becomes 4.
void apply_renumbering_mf(int32_t n, std::span<const int32_t> newid, PedigreeTable ped, std::span<int32_t> rped,
                          int32_t nmf) {
  std::fill(rped.begin(), rped.begin() + 2 * (static_cast<size_t>(n) + nmf), 0);
  auto code = [&](int32_t p) -> int32_t {
    if (p >= 1 && p <= n) return has_code(newid[p - 1], n) ? nmf + newid[p - 1] : 0;
    if (p > n) return p - n;
    return 0;
  };
  for (int32_t i = 1; i <= n; ++i) {
    if (!has_code(newid[i - 1], n)) continue;
    const size_t k = static_cast<size_t>(nmf) + newid[i - 1];
    rped[2 * (k - 1)] = code(sire_of(ped, i));
    rped[2 * (k - 1) + 1] = code(dam_of(ped, i));
  }
}

void apply_renumbering_keep_groups(int32_t n, std::span<const int32_t> newid, PedigreeTable ped,
                                   std::span<int32_t> rped, int32_t ngroups) {
  std::fill(rped.begin(), rped.begin() + 2 * (static_cast<size_t>(n) + ngroups), 0);
  // Group codes above n stay as they are, since animals keep 1..n and cannot collide with them:
  // with n = 5, group 6 remains 6.
  auto code = [&](int32_t p) { return (p >= 1 && p <= n) ? newid[p - 1] : p; };
  for (int32_t i = 1; i <= n; ++i) {
    if (!has_code(newid[i - 1], n)) continue;
    const size_t k = static_cast<size_t>(newid[i - 1]);
    rped[2 * (k - 1)] = code(sire_of(ped, i));
    rped[2 * (k - 1) + 1] = code(dam_of(ped, i));
  }
}

// Gives the same result as apply_renumbering, split into two vectors indexed by new code.
void apply_renumbering_to_vectors(int32_t n, std::span<const int32_t> newid, PedigreeTable ped,
                                  std::span<int32_t> sires, std::span<int32_t> dams) {
  std::fill(sires.begin(), sires.begin() + n, 0);
  std::fill(dams.begin(), dams.begin() + n, 0);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = newid[i - 1];
    if (!has_code(k, n)) continue;
    const int32_t s = sire_of(ped, i), d = dam_of(ped, i);
    if (s >= 1 && s <= n) sires[k - 1] = newid[s - 1];
    if (d >= 1 && d <= n) dams[k - 1] = newid[d - 1];
  }
}

// Sets status to 1 for a loop and to 2 when some animal got no number; on success status is not
// written, so the caller must initialise it. After either failure rped is untouched. It needs room
// for n + nmf pairs when nmf is positive, otherwise for n.
void renumber_subpedigree(PedigreeTable ped, int& status, int verbosity, int method, std::span<int32_t> rped,
                          std::span<int32_t> newid, int32_t nmf) {
  const int32_t n = pedigree_size(ped);
  subped_clock_start("start");
  if (verbosity >= 1) runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  - renumbering animal IDs");
  std::vector<int32_t> generation(static_cast<size_t>(n));
  int32_t loop = 0;
  {
    // Only the generation ordering needs these lists, so the block frees them before the numbering
    // allocates its own memory.
    std::vector<int32_t> first(static_cast<size_t>(n) + 1), progeny(2 * static_cast<size_t>(n));
    count_progeny(n, ped, first, progeny);
    order_by_generation(n, ped, first, progeny, generation, loop);
  }
  if (loop != 0) {
    status = 1;
    return;
  }
  if (verbosity >= 1) {
    const int32_t gmax = n > 0 ? *std::max_element(generation.begin(), generation.end()) : 0;
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)", "  - maximum generation = ", gmax);
  }
  int32_t count = 0;
  if (method == kRenumberWithinFamilyLap) {
    if (verbosity >= 1)
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", "    method = renumber within family with lap");
    renumber_within_family_lap(n, ped, generation, newid, count);
  } else if (method == kRenumberWithinFamily) {
    if (verbosity >= 1)
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", "    method = renumber renumber within family");
    renumber_within_family(n, ped, newid, count);
  } else {
    if (verbosity >= 1)
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", "    method = renumber based on generation");
    renumber_by_generation(n, ped, generation, newid, count);
  }
  // The parent tables are built only from a complete numbering, since an animal without a code
  // would have no column.
  if (count != n) {
    status = 2;
    return;
  }
  if (nmf < 1) {
    apply_renumbering(n, newid, ped, rped);
  } else {
    apply_renumbering_mf(n, newid, ped, rped, nmf);
  }
  double seconds = 0.0;
  subped_clock_elapsed("stop", &seconds);
  if (verbosity >= 1)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F6.1,A)", "  - renumbering done; elapsed time=", seconds, " sec.");
}

}  // namespace orvex::pedigree
