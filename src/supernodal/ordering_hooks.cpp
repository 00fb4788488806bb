// Ordering entries that hand the graph to another routine: multiple minimum
// degree, METIS, the 8-byte placeholders and the joining of dense rows.
#include <metis.h>

#include <cstdint>
#include <new>
#include <vector>

#include "runtime/units.h"
#include "supernodal/ordering_mmd.h"

namespace orvex::supernodal {

// Adapts graphs with 1-based indices to the ordering routines and returns an ordering as an
// inverse pair: perm[k-1] is the node at position k, iperm[node-1] its position. The two real
// orderings report failure only through their return value, and an empty graph succeeds with the
// outputs untouched. The 8-byte entries ignore the graph, print an error and write the identity.
// join_dense_rows takes iperm as the ordering of a reduced graph and rewrites both arrays for the
// full one.
bool order_mmd(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* perm, int32_t* iperm, const int32_t* delta,
               int32_t* subscript_count) {
  if (n < 1) return true;
  std::vector<int32_t> w1, w2, w3, w4;
  try {
    w1.resize(static_cast<size_t>(n));
    w2.resize(static_cast<size_t>(n));
    w3.resize(static_cast<size_t>(n));
    w4.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  int32_t nofsub = 0;
  // The ordering's element lists grow as it goes.
  try {
    // The inverse goes in before perm, the reverse of this function's own order. The caller's
    // adjncy is overwritten as the elimination proceeds.
    genmmd_order(n, xadj, adjncy, iperm, perm, delta != nullptr ? *delta : 0, w1.data(), w2.data(), w3.data(),
                 w4.data(), 2147483647, nofsub);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (subscript_count != nullptr) *subscript_count = nofsub;
  return true;
}

// The version check wins over the return code: a major of 4 gives 71 even with METIS_OK.
int32_t metis_status(int major, int rc) {
  if (major != 5) return 71;
  return rc == METIS_OK ? 0 : 70;
}

int32_t order_metis(int32_t n, const int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm,
                    const int32_t* options) {
  static_assert(sizeof(idx_t) == sizeof(int32_t), "METIS built with 4-byte indices is required");
  int32_t words[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (options != nullptr) {
    for (int k = 0; k < 8; ++k) words[k] = options[k];
  }
  // Tested before n, so a wrong major version is reported even for an empty graph.
  if (METIS_VER_MAJOR != 5) return metis_status(METIS_VER_MAJOR, 0);
  if (n < 1) return 0;
  idx_t opts[METIS_NOPTIONS];
  METIS_SetDefaultOptions(opts);
  opts[METIS_OPTION_NUMBERING] = 1;
  opts[METIS_OPTION_SEED] = 4321;
  // A zero first word keeps the defaults and ignores the rest; otherwise only positive words
  // override. Numbering and seed stay fixed either way.
  if (words[0] != 0) {
    if (words[1] > 0) opts[METIS_OPTION_CTYPE] = words[1];
    if (words[3] > 0) opts[METIS_OPTION_RTYPE] = words[3];
    if (words[5] > 0) opts[METIS_OPTION_COMPRESS] = words[5];
    if (words[7] > 0) opts[METIS_OPTION_NSEPS] = words[7];
  }
  idx_t nv = n;
  // METIS takes non-const arrays but does not change the graph.
  const int rc =
      METIS_NodeND(&nv, const_cast<idx_t*>(xadj), const_cast<idx_t*>(adjncy), nullptr, opts, perm, iperm);
  return metis_status(METIS_VER_MAJOR, rc);
}

void METIS_NodeND8(int64_t n, const int64_t*, const int64_t*, int64_t* perm, int64_t* iperm) {
  runtime::write_line(runtime::kStdoutUnit, "ERROR: METIS_NodeND8 is not implemented yet.");
  for (int64_t k = 1; k <= n; ++k) perm[k - 1] = iperm[k - 1] = k;
}

void GENMMD8(int64_t n, const int64_t*, const int64_t*, int64_t* perm, int64_t* iperm, const int64_t*,
             int64_t* flag) {
  runtime::write_line(runtime::kStdoutUnit, "ERROR: GENMMD8 is not implemented yet.");
  for (int64_t k = 1; k <= n; ++k) perm[k - 1] = iperm[k - 1] = k;
  if (flag != nullptr) *flag = 1;
}

void join_dense_rows(int32_t n, const int32_t* new_index, const int32_t* dense_list, int32_t* perm, int32_t* iperm,
                     int32_t ndense, int32_t offset) {
  if (n < 1) return;
  std::vector<char> placed(static_cast<size_t>(n), 0);
  for (int32_t k = 0; k < n; ++k) perm[k] = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // Rows whose reduced index falls outside 1..n are skipped here and placed by a later step.
    const int32_t r = new_index[i - 1];
    if (r < 1 || r > n) continue;
    const int32_t k = iperm[r - 1];
    if (k >= 1 && k <= n && perm[k - 1] == 0 && !placed[i - 1]) {
      perm[k - 1] = i;
      placed[i - 1] = 1;
    }
  }
  for (int32_t j = 1; j <= ndense; ++j) {
    const int32_t k = offset + j;
    // The list is read from its end: with offset 3 and dense rows {2, 4}, row 4 takes position 4
    // and row 2 position 5.
    const int32_t row = dense_list[ndense - j];
    if (k >= 1 && k <= n && row >= 1 && row <= n && perm[k - 1] == 0 && !placed[row - 1]) {
      perm[k - 1] = row;
      placed[row - 1] = 1;
    }
  }
  // Inconsistent input leaves gaps: the rows not placed fill them in order.
  int32_t next_row = 1;
  // Each placement fills one position and uses one row, so gaps and unplaced rows are equal in
  // number and next_row cannot run past n.
  for (int32_t k = 0; k < n; ++k) {
    if (perm[k] != 0) continue;
    while (placed[next_row - 1]) ++next_row;
    perm[k] = next_row;
    placed[next_row - 1] = 1;
  }
  // iperm is input until here, so it may be overwritten only once perm is complete.
  for (int32_t k = 1; k <= n; ++k) iperm[perm[k - 1] - 1] = k;
}

}  // namespace orvex::supernodal
