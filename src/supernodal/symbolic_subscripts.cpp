// The two other ways to the row structure of L: full sorted lists per column,
// and the column counts and subscripts kept in one shared pool where a
// column reuses a stretch that another column stored before it.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "runtime/format.h"
#include "runtime/units.h"
#include "supernodal/symbolic_supernodes.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {

void find_row_indices(int32_t n, const std::vector<int64_t>& struct_ptr, const std::vector<int32_t>& struct_ind,
                      const int32_t* parent, int64_t* colcnt, std::vector<row_index_record>& records,
                      const int32_t* verbosity) {
  const bool verbose = verbosity != nullptr && std::abs(*verbosity) > 2;
  int64_t n_elem = 0;
  if (n >= 1) {
    release_row_index_records(records);
    const size_t sz = static_cast<size_t>(n) + 2;
    // Children in increasing order: first_child, next_sibling, last_child.
    std::vector<int32_t> first_child(sz, 0), next_sibling(sz, 0), last_child(sz, 0);
    std::vector<int32_t> links(sz, n + 1), scratch(sz, 0);
    int64_t threshold = 2147483648LL, approx_gb = 0;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t lo = struct_ptr[static_cast<size_t>(j) - 1], hi = struct_ptr[static_cast<size_t>(j)];
      merge_into_row_links(static_cast<int32_t>(hi - lo), struct_ind.data() + (lo - 1), j, links.data());
      for (int32_t c = first_child[static_cast<size_t>(j)]; c != 0; c = next_sibling[static_cast<size_t>(c)]) {
        const row_index_record& rec = records[static_cast<size_t>(c) - 1];
        merge_into_row_links(rec.nrows, rec.row_list.data(), j, links.data());
      }
      int32_t g = 0;
      for (int32_t x = j; x != n + 1;) {
        scratch[static_cast<size_t>(g++)] = x;
        const int32_t next = links[static_cast<size_t>(x)];
        links[static_cast<size_t>(x)] = n + 1;
        x = next;
      }
      store_row_index_list_plain(records, j, g, scratch.data());
      colcnt[j - 1] = g;
      n_elem += g;
      if (verbose && n_elem > threshold) {
        approx_gb += 8;
        threshold += 2147483648LL;
        runtime::write_fmt(6, "(A,A,F6.2,A,A,I15,A,I6,A)", std::string("find_row_indices:"), std::string("finished"),
                           100.0 * static_cast<double>(j) / static_cast<double>(n), std::string("%; "),
                           std::string("n_elem="), n_elem, std::string("; approx. "), approx_gb, std::string("GB"));
      }
      const int32_t p = parent[j - 1];
      if (p != 0) {
        if (first_child[static_cast<size_t>(p)] == 0)
          first_child[static_cast<size_t>(p)] = j;
        else
          next_sibling[static_cast<size_t>(last_child[static_cast<size_t>(p)])] = j;
        last_child[static_cast<size_t>(p)] = j;
      }
    }
  }
  if (verbose) {
    runtime::write_fmt(6, "(A,I20,A,F6.1,A)", std::string("find_row_indices: elements="), n_elem,
                       std::string("; approx. "), static_cast<double>(n_elem) / 268435456.0, std::string("GB"));
  }
}

}  // namespace orvex::supernodal
