// The slot map is checked on every refresh: the count alone cannot tell a
// re-initialised matrix, or another pair, from the one the map was built for,
// and a gather through a stale map returns values of other elements. The
// check reads the row and column words beside each value, so it costs the
// refresh little.
#include "singlestep/hash_ija_link.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "hashing/hash_functions.h"
#include "runtime/units.h"
#include "singlestep/singlestep_states.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_conversions.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// Gathers S's values through the map; false (S's values then partly
// refreshed) when the map does not fit the pair.
bool refresh_through_map(const HashIjaLinkState& link, const sparse::sparse_hashm& hash, sparse::ija& S) {
  const int64_t len = static_cast<int64_t>(link.map.size());
  if (hash.n != link.n || hash.size != link.size || hash.nel != link.nel || S.n != link.n) return false;
  // Without n + 1 row pointers there is nothing to gather, so only an empty S with an empty map
  // passes as a fit.
  if (static_cast<int64_t>(S.ia.size()) != static_cast<int64_t>(S.n) + 1) return len == 0 && S.n == 0;
  // Row pointers are 1-based, so the last one less 1 is the element count: ia = {1, 3, 4} means 3
  // elements, and the map must have exactly that many entries.
  if (S.ia[0] != 1 || static_cast<int64_t>(S.ia[static_cast<size_t>(S.n)]) - 1 != len) return false;
  if (static_cast<int64_t>(S.ja.size()) < len || static_cast<int64_t>(S.a.size()) < len) return false;
  if (static_cast<int64_t>(hash.x.size()) < 3 * hash.size) return false;
  const double* x = hash.x.data();
  const int32_t* map = link.map.data();
  const int32_t* ja = S.ja.data();
  double* a = S.a.data();
  for (int32_t i = 1; i <= S.n; ++i) {
    const int64_t k0 = S.ia[static_cast<size_t>(i - 1)] - 1;
    const int64_t k1 = S.ia[static_cast<size_t>(i)] - 1;
    if (k0 < 0 || k1 < k0 || k1 > len) return false;
    const double row = static_cast<double>(i);
    for (int64_t k = k0; k < k1; ++k) {
      // Slots are numbered from 1 and take three doubles (row, column, value), so slot 5 starts at
      // x[12].
      const double* slot = x + 3 * (static_cast<int64_t>(map[k]) - 1);
      // Values gathered before a mismatch stay overwritten in S; link_hash_ija then rebuilds S
      // from the hash matrix, so the partial gather does not survive.
      if (slot[0] != row || slot[1] != static_cast<double>(ja[k])) return false;
      a[k] = slot[2];
    }
  }
  return true;
}

// The order matters: S is filled from the hash matrix, the hash matrix is rebuilt from S so that
// added diagonals have slots too, and only then are the slots looked up. Size and fill count are
// recorded after the rebuild, which may change both, because the next refresh compares against
// them.
void build_map(HashIjaLinkState& link, sparse::sparse_hashm& hash, sparse::ija& S) {
  sparse::CONVERT_HASH_IJA(S, hash);
  sparse::convert_ija_hashm(hash, S);
  link.map = hash_ija_slot_map(hash, S);
  link.built = true;
  link.n = hash.n;
  link.size = hash.size;
  link.nel = hash.nel;
}

}  // namespace

void link_hash_ija(sparse::sparse_hashm& hash, sparse::ija& S) {
  // The link state is fetched without naming the pair, so alternating between two pairs with
  // different elements rebuilds the map at each switch.
  HashIjaLinkState& link = hash_ija_link_state();
  if (link.built) {
    if (refresh_through_map(link, hash, S)) return;
    rt::write_list(rt::kStdoutUnit, kLinkReinitialized);
    reset_hash_ija_link_state();
  }
  build_map(link, hash, S);
}

std::vector<int32_t> hash_ija_slot_map(sparse::sparse_hashm& hash, const sparse::ija& S) {
  // The searches below take the table size and fill count as 32-bit integers, so larger values
  // must stop before the casts.
  if (hash.size > std::numeric_limits<int32_t>::max() || hash.nel > std::numeric_limits<int32_t>::max())
    rt::stop_with_list(kLinkConversionProblem);
  const int64_t len = S.n >= 1 && static_cast<int64_t>(S.ia.size()) > S.n ? S.ia[static_cast<size_t>(S.n)] - 1 : 0;
  std::vector<int32_t> map(static_cast<size_t>(std::max<int64_t>(len, 0)), 0);
  const bool pair_hash = sparse::sparse_settings_state().hash_mode == 2;
  const int32_t size = static_cast<int32_t>(hash.size);
  int32_t count = static_cast<int32_t>(hash.nel);
  std::span<double> table(hash.x);
  for (int32_t i = 1; i <= S.n && len > 0; ++i) {
    const int64_t k0 = S.ia[static_cast<size_t>(i - 1)] - 1;
    const int64_t k1 = S.ia[static_cast<size_t>(i)] - 1;
    if (k0 < 0 || k1 < k0 || k1 > len || k1 > static_cast<int64_t>(S.ja.size()))
      rt::stop_with_list(kLinkConversionProblem);
    // With ia = {1, 3, 4}, row 2 has k0 = 2 and k1 = 3, so it fills map[2] alone.
    for (int64_t k = k0; k < k1; ++k) {
      const double key[2] = {static_cast<double>(i), static_cast<double>(S.ja[static_cast<size_t>(k)])};
      const int32_t slot = pair_hash ? hashing::hash_lookup_r8key_i4(key, table, 3, size, 0, count)
                                     : sparse::hash_search_prime(key, 2, table, 3, size, 0, count);
      if (slot < 1) rt::stop_with_list(kLinkConversionProblem);
      map[static_cast<size_t>(k)] = slot;
    }
  }
  return map;
}

void convert_hash_ija_full(sparse::ija& S, const sparse::sparse_hashm& hash) {
  sparse::reset_ija(S);
  sparse::CONVERT_HASH_IJA_GENERAL(S, hash, 1);
}

// Mirroring turns n diagonals and m stored off-diagonals into n + 2m elements (3 and 2 give 7), so
// the full form can outgrow 4-byte row pointers where the upper triangle still fits.
void convert_hash_ija8_full(sparse::ija8& S, const sparse::sparse_hashm& hash) {
  sparse::reset_ija8(S);
  sparse::CONVERT_HASH_IJA_GENERAL8(S, hash, 1);
}

}  // namespace orvex::singlestep
