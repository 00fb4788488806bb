// Consistency of a solver state read from a file. Each test keeps the next
// one inside the arrays: lengths first, then the starts that index BSUB and
// ELNZ, then the rows those starts reach.
#include "supernodal/vurl_state_checks.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "supernodal/symbolic_supernodes.h"

namespace orvex::supernodal {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// No team is larger; a thread count beyond it is a damaged word, not a choice.
constexpr int64_t kMostInverseThreads = 65536;
// Factor and row-index counts beyond this cannot be held in memory, and
// keeping them below it keeps every sum of starts inside 64 bits.
constexpr int64_t kMostStoredEntries = int64_t{1} << 56;

bool stored_in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The words the steps read, each within what its set rule can store.
bool stored_parameters_allowed(const IparmBlock& p, const RparmBlock& r) {
  const int64_t st = p.status();
  if (st != 0 && st != STAT_INIT && st != STAT_ORD && st != STAT_SYM && st != STAT_FAC && st != STAT_INV) {
    return false;
  }
  if (!stored_in(p.user_constraints(), 0, 1) || !stored_in(p.detect_panel_size(), 0, 1)) return false;
  if (!stored_in(p.inverse_threads(), 0, kMostInverseThreads)) return false;
  if (!stored_in(p.panel_size(), 1, kInt32Max)) return false;
  if (!stored_in(p.numeric_block_size(), 2, kInt32Max) || !stored_in(p.split_threshold(), 2, kInt32Max))
    return false;
  if (!stored_in(p.inverse_block_limit(), 2, kInt32Max) || !stored_in(p.inverse_block_size(), 2, kInt32Max)) {
    return false;
  }
  const int64_t m = p.ordering_method();
  if (m != 0 && m != 1 && m != 2 && m != 3 && m != 4 && m != 5 && m != 8 && m != 9 && m != 11) return false;
  if (p.want_log_determinant() < 0 || p.use_kachman() < 0 || p.values_preloaded() < 0) return false;
  if (!stored_in(p.inverse_spd_option(), 0, kInt32Max)) return false;
  if (p.factor_type() != type_CHOL && p.factor_type() != type_LDL) return false;
  if (p.factorization_algorithm() < 0 || p.inversion_algorithm() < 0) return false;
  for (int k = 0; k < iparm_word::graph_options; ++k) {
    const int64_t v = p.graph_option(k);
    if (v != 0 && !stored_in(v, 2, kInt32Max)) return false;
  }
  if (!stored_in(p.order(), 0, kInt32Max - 1) || !stored_in(p.stored_elements(), 0, kInt32Max)) return false;
  if (!stored_in(p.supernodes(), 0, kInt32Max - 1)) return false;
  if (!stored_in(p.factor_entries(), 0, kMostStoredEntries) || !stored_in(p.row_indices(), 0, kMostStoredEntries)) {
    return false;
  }
  // The tolerances as their set rule stores them (a NaN fails).
  return r.kachman_absolute_tolerance() >= 0.0 && r.kachman_relative_tolerance() >= 0.0 &&
         r.dense_row_factor() >= 0.0;
}

template <class V>
bool stored_length(const V& a, int64_t len) {
  return a.empty() || static_cast<int64_t>(a.size()) == len;
}

// perm and iperm, each when present, a permutation of 1..n, and each other's inverse.
bool stored_permutation_pair(const vurl_state& t, int64_t n) {
  for (const std::vector<int32_t>* p : {&t.perm, &t.iperm}) {
    if (p->empty()) continue;
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (const int32_t v : *p) {
      if (v < 1 || v > n || seen[static_cast<size_t>(v - 1)] != 0) return false;
      seen[static_cast<size_t>(v - 1)] = 1;
    }
  }
  if (t.perm.empty() || t.iperm.empty()) return true;
  for (int64_t k = 0; k < n; ++k) {
    if (t.iperm[static_cast<size_t>(t.perm[static_cast<size_t>(k)] - 1)] != k + 1) return false;
  }
  return true;
}

// Starts of the ns supernodes' pieces in an array of `count` entries: from 1,
// never falling, ending at count + 1.
bool stored_starts(const std::vector<int64_t>& x, int64_t count) {
  if (x.front() != 1 || x.back() != count + 1) return false;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i] < x[i - 1] || x[i] > count + 1) return false;
  }
  return true;
}

// The supernode partition, the row lists below the diagonal blocks, the
// value blocks and the supernodal tree. Lengths are already known to agree.
bool stored_supernodes(const vurl_state& t, int64_t n, int64_t ns, int64_t nlnz, int64_t nbsub, int64_t b) {
  const std::vector<int32_t>& snode = t.snode;
  if (snode.front() != 1 || snode.back() != n + 1) return false;
  for (size_t i = 1; i < snode.size(); ++i) {
    if (snode[i] <= snode[i - 1]) return false;
  }
  for (int64_t s = 0; s < ns; ++s) {
    for (int32_t j = snode[static_cast<size_t>(s)]; j < snode[static_cast<size_t>(s) + 1]; ++j) {
      if (t.sol2snode[static_cast<size_t>(j - 1)] != s + 1) return false;
    }
  }
  if (!stored_starts(t.XBSUB, nbsub) || !stored_starts(t.EXTLNZ, nlnz)) return false;
  for (int64_t s = 0; s < ns; ++s) {
    const auto k = static_cast<size_t>(s);
    const int64_t first = snode[k], w = snode[k + 1] - first;
    const int64_t below = t.XBSUB[k + 1] - t.XBSUB[k];
    if (t.EXTLNZ[k + 1] - t.EXTLNZ[k] != supernode_block_size(w, w + below, static_cast<int32_t>(b))) return false;
    const int32_t* rows = t.BSUB.data() + (t.XBSUB[k] - 1);
    int64_t prev = first + w - 1;
    for (int64_t i = 0; i < below; ++i) {
      if (rows[i] <= prev || rows[i] > n) return false;
      prev = rows[i];
    }
    if (below == 0) {
      if (t.snode_etree[k] != 0) return false;
      continue;
    }
    // The supernode of the first row below receives the whole update: every
    // row must be one of its columns or one of its rows below.
    const int32_t p = t.sol2snode[static_cast<size_t>(rows[0] - 1)];
    if (t.snode_etree[k] != p) return false;
    const auto q = static_cast<size_t>(p - 1);
    const int32_t* target = t.BSUB.data() + (t.XBSUB[q] - 1);
    const int64_t target_rows = t.XBSUB[q + 1] - t.XBSUB[q];
    int64_t at = 0;
    for (int64_t i = 0; i < below; ++i) {
      if (rows[i] < snode[q + 1]) continue;  // one of its columns (rows rise past its first)
      while (at < target_rows && target[at] < rows[i]) ++at;
      if (at == target_rows || target[at] != rows[i]) return false;
    }
  }
  return true;
}

}  // namespace

bool stored_state_consistent(const vurl_state& t) {
  if (!stored_parameters_allowed(t.IPARM, t.RPARM)) return false;
  const int64_t status = t.IPARM.status();
  const int64_t n = t.IPARM.order();
  const int64_t ns = t.IPARM.supernodes();
  const int64_t nlnz = t.IPARM.factor_entries();
  const int64_t nbsub = t.IPARM.row_indices();
  if (!stored_length(t.perm, n) || !stored_length(t.iperm, n) || !stored_length(t.sol2snode, n) ||
      !stored_length(t.iszero, n)) {
    return false;
  }
  if (!stored_length(t.snode, ns + 1) || !stored_length(t.snode_etree, ns) || !stored_length(t.EXTLNZ, ns + 1) ||
      !stored_length(t.XBSUB, ns + 1) || !stored_length(t.BSUB, nbsub) || !stored_length(t.ELNZ, nlnz)) {
    return false;
  }
  // The steps reached need what they produced.
  if (status >= STAT_ORD && (n < 1 || t.perm.empty() || t.iperm.empty())) return false;
  const bool structure = !t.snode.empty();
  if (structure != !t.sol2snode.empty() || structure != !t.snode_etree.empty() || structure != !t.EXTLNZ.empty() ||
      structure != !t.XBSUB.empty()) {
    return false;
  }
  if (status >= STAT_SYM) {
    if (!structure || t.ELNZ.empty() || t.iszero.empty() || ns < 1) return false;
  }
  if (!t.BSUB.empty() && !structure) return false;
  if (structure && (n < 1 || ns < 1 || (nbsub > 0 && t.BSUB.empty()))) return false;
  if (!stored_permutation_pair(t, n)) return false;
  return !structure || stored_supernodes(t, n, ns, nlnz, nbsub, t.IPARM.panel_size());
}

}  // namespace orvex::supernodal
