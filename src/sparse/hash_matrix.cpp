// The hash matrix's element operations. Insertion grows the table
// geometrically so that assembling a matrix element by element stays
// amortised constant time per element.
#include "sparse/hash_matrix.h"

#include <cmath>
#include <utility>

#include "hashing/hash_functions.h"
#include "runtime/format.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_messages.h"

namespace orvex::sparse {

namespace {

// Keeps matrix elements in a hash table of row, column and value, where row 0 marks a free slot.
// Add, set and get share one slot search, which a global setting switches between two hash
// methods; the setting must not change during a table's life, since a key is found only along the
// sequence that placed it. Adding rebuilds the table at a larger size when it is too full or
// probing fails, so slot numbers do not outlive an add. The storage changes re-add the elements
// they keep into a new table.
constexpr int kProbeLimit = 5000;
// One weight per key component, which is why hash_search_prime refuses keys of more than ten.
// Changing a weight would move the slots of keys already stored.
constexpr int64_t kPrimes[10] = {5813, 1039, 53, 761, 197, 31, 887, 389, 277, 97};

// Grows h to at least `grown` slots, carrying every filled slot over. A probe
// sequence exhausted in the new table (never seen at half fill) grows further
// rather than lose an element.
void grow(sparse_hashm& h) {
  const sparse_settings& st = sparse_settings_state();
  const double factor = static_cast<double>(st.hash_growth);
  double target = factor * static_cast<double>(h.size);
  // Converting a double beyond the int64 range is undefined, so such a target becomes -1 and stops
  // below. A growth that gains no slot stops too: factor 1.5 takes size 5 to 7 but leaves size 1
  // at 1.
  int64_t grown = target < 9.2e18 ? static_cast<int64_t>(target) : -1;
  if (grown <= 0 || grown <= h.size) runtime::stop_with_list(msg::kIndicesOverflow, grown);
  const int64_t reported = grown;
  sparse_hashm bigger;
  for (;;) {
    init_hashm(bigger, h.n, grown, std::string_view(&h.storage, 1));
    bool ok = true;
    for (int64_t k = 1; k <= h.size && ok; ++k) {
      const double r = h.row(k);
      if (r == 0.0) continue;
      // Slots depend on the table size, so each key is placed by a new search instead of being
      // copied to its old position.
      const int64_t s = hashm_slot(bigger, slot_index(r), slot_index(h.col(k)), 1);
      if (s < 1) {
        ok = false;
      } else {
        bigger.val(s) += h.val(k);
      }
    }
    if (ok) break;
    target = factor * static_cast<double>(bigger.size);
    grown = target < 9.2e18 ? static_cast<int64_t>(target) : -1;
    if (grown <= bigger.size) runtime::stop_with_list(msg::kIndicesOverflow, grown);
  }
  // The message reads the old size and fill, so it has to come before the reset.
  runtime::write_fmt(runtime::kStdoutUnit, msg::kGrowthLineFormat, msg::kGrowthFrom, h.size, msg::kGrowthTo,
                     reported, msg::kGrowthFilled, static_cast<double>(h.nel) / static_cast<double>(h.size));
  reset_hashm(h);
  h = std::move(bigger);
  reset_hashm(bigger);
}

}  // namespace

namespace {

// The slot search on a bare table; `nel` is the filled-slot counter.
int64_t slot_search(std::span<double> x, int64_t size, int32_t i, int32_t j, int32_t mode, int64_t& nel) {
  const double key[2] = {static_cast<double>(i), static_cast<double>(j)};
  if (sparse_settings_state().hash_mode == 2) {
    return hashing::hash_lookup_pair_r8(key, x, 3, size, mode, nel);
  }
  // The prime search works with 32-bit sizes; a larger table gives -1, the same answer as an
  // exhausted probe.
  if (size > INT32_MAX || nel > INT32_MAX) return -1;
  int32_t count = static_cast<int32_t>(nel);
  const int32_t s =
      hash_search_prime(std::span<const double>(key, 2), 2, x, 3, static_cast<int32_t>(size), mode, count);
  nel = count;
  return s;
}

}  // namespace

int64_t hashm_slot(sparse_hashm& h, int32_t i, int32_t j, int32_t mode) {
  return slot_search(std::span<double>(h.x), h.size, i, j, mode, h.nel);
}

void hashm_add(double value, int32_t i, int32_t j, sparse_hashm& h) {
  for (;;) {
    if (h.status != 1) runtime::stop_with_list(msg::kNotReadySolving);
    if (h.storage != 'f' && j < i) return;
    const int64_t s = hashm_slot(h, i, j, 1);
    const double limit = static_cast<double>(sparse_settings_state().hash_fill_limit);
    // The fill is tested after the insertion, so it counts the new key: with limit 0.5 and 10
    // slots, the fifth key stays and the sixth (0.6) grows the table. The key just inserted is
    // carried over by grow and found again below.
    const bool full = static_cast<double>(h.nel) / static_cast<double>(h.size) > limit;
    if (s >= 1 && !full) {
      h.val(s) += value;
      return;
    }
    grow(h);
    const int64_t t = hashm_slot(h, i, j, 1);
    if (t >= 1) {
      h.val(t) += value;
      return;
    }
  }
}

void set_hashm(double value, int32_t i, int32_t j, sparse_hashm& h) {
  if (h.status != 1) runtime::stop_with_list(msg::kNotReadySorted);
  if (h.storage != 'f' && j < i) return;
  // Inserts without looking at the fill limit, so nel can pass it here; the next hashm_add then
  // grows the table.
  const int64_t s = hashm_slot(h, i, j, 1);
  if (s < 1) runtime::stop_with_list(msg::kHashTooSmall);
  h.val(s) = value;
}

double get_hashm(int32_t i, int32_t j, const sparse_hashm& h) {
  if (h.status != 1) runtime::stop_with_list(msg::kNotReadySorted);
  if (h.storage != 'f' && j < i) return 0.0;
  // A search (mode 0) writes nothing, so the table is probed as it stands and
  // concurrent reads of one matrix are safe.
  int64_t counter = h.nel;
  std::span<double> table(const_cast<double*>(h.x.data()), h.x.size());
  const int64_t s = slot_search(table, h.size, i, j, 0, counter);
  if (s == -1) runtime::stop_with_list(msg::kGetProbeLimit, i, j);
  return s >= 1 ? h.val(s) : 0.0;
}

void HASHM_UPPER_FULL(sparse_hashm& target, const sparse_hashm& source_arg) {
  if (source_arg.storage != 'u') runtime::stop_with_list(msg::kUpperFullNotUpper);
  // The target's table is rebuilt, so a matrix converted into itself is read from a copy.
  sparse_hashm copy;
  if (&target == &source_arg) copy = source_arg;
  const sparse_hashm& source = (&target == &source_arg) ? copy : source_arg;
  init_hashm(target, source.n, std::nullopt, std::string_view("f"));
  for (int64_t k = 1; k <= source.size; ++k) {
    if (source.row(k) == 0.0) continue;
    const int32_t r = slot_index(source.row(k));
    const int32_t c = slot_index(source.col(k));
    hashm_add(source.val(k), r, c, target);
    // The diagonal is added once, because hashm_add sums and a second add would double it. Element
    // (2,5) gives (2,5) and (5,2).
    if (r < c) hashm_add(source.val(k), c, r, target);
  }
}

void HASHM_FULL_UPPER(sparse_hashm& target, const sparse_hashm& source_arg) {
  if (source_arg.storage != 'f') runtime::stop_with_list(msg::kFullUpperNotFull);
  sparse_hashm copy;
  if (&target == &source_arg) copy = source_arg;
  const sparse_hashm& source = (&target == &source_arg) ? copy : source_arg;
  init_hashm(target, source.n, std::nullopt, std::string_view("u"));
  for (int64_t k = 1; k <= source.size; ++k) {
    if (source.row(k) == 0.0) continue;
    const int32_t r = slot_index(source.row(k));
    const int32_t c = slot_index(source.col(k));
    if (c >= r) hashm_add(source.val(k), r, c, target);
  }
}

int32_t hash_search_prime(std::span<const double> key, int32_t nkey, std::span<double> x, int32_t ld, int32_t size,
                          int32_t mode, int32_t& count) {
  if (nkey > 10 || size < 1 || ld < std::max(nkey, 1) || static_cast<int64_t>(key.size()) < nkey ||
      static_cast<int64_t>(x.size()) < static_cast<int64_t>(ld) * size) {
    return -1;
  }
  if (nkey <= 0) {
    if (mode == 1) count += 1;
    return mode == 0 ? 0 : 1;
  }
  int64_t hv = 0;
  for (int32_t k = 0; k < nkey; ++k) {
    const double sum = static_cast<double>(hv) + static_cast<double>(kPrimes[k]) * key[static_cast<size_t>(k)];
    // Key (3,7) gives 3*5813 + 7*1039 = 24712. A sum near or beyond the int64 range restarts at 0,
    // as the cast could be undefined.
    hv = (std::fabs(sum) < 9.2e18) ? static_cast<int64_t>(sum) : 0;
  }
  // The remainder of a negative sum is negative, hence the absolute value. With 100 slots, 24712
  // starts at slot 13.
  int64_t s = std::llabs(hv % size) + 1;
  for (int p = 0; p < kProbeLimit; ++p) {
    double* col = x.data() + (s - 1) * static_cast<int64_t>(ld);
    bool empty = true;
    for (int32_t k = 0; k < nkey; ++k) {
      if (col[k] != 0.0) {
        empty = false;
        break;
      }
    }
    // A free slot ends the search, because an insertion of this key would have stopped here.
    // Freeing a single slot would break this: keys placed further along could no longer be found.
    if (empty) {
      if (mode == 1) {
        for (int32_t k = 0; k < nkey; ++k) col[k] = key[static_cast<size_t>(k)];
        count += 1;
        return static_cast<int32_t>(s);
      }
      if (mode == 0) return 0;
      return static_cast<int32_t>(s);
    }
    bool match = true;
    for (int32_t k = 0; k < nkey; ++k) {
      if (static_cast<double>(slot_index(col[k])) != key[static_cast<size_t>(k)]) {
        match = false;
        break;
      }
    }
    if (match) return static_cast<int32_t>(s);
    // Advances 17 slots, wrapping within 1..size: with 100 slots, 13 goes to 30 and 90 goes to 7.
    s = ((s + 16) % size) + 1;
  }
  return -1;
}

}  // namespace orvex::sparse
