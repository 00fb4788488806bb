/*
 * Turns a matrix pattern into a permutation pair held in the shared solver state and, when asked,
 * copied out to the caller. Both public entries forward to one template, which validates the
 * input, sizes the graph and then either fills the pair directly or has a graph method build the
 * adjacency graph, run a kernel and post-order the result. Each stage presets the status to the
 * failure it could meet, so an early return already carries the right code. The state only
 * advances to STAT_ORD after the pair has proved to be mutually inverse.
 */
#include "supernodal/ordering_step.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_amdpre.h"
#include "supernodal/ordering_graph.h"
#include "supernodal/ordering_mmd.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {
namespace {

// One below the int32_t maximum, because 1-based pointers end at length + 1: a graph of 2147483646
// entries has the last pointer 2147483647, which still fits.
constexpr int64_t kLargest4 = 2147483646;

// Swapping with an empty vector gives the memory back, which clear() need not do. Both halves go
// together so that no half pair remains.
void release_order(VurlModuleState& s) {
  std::vector<int32_t>().swap(s.perm);
  std::vector<int32_t>().swap(s.iperm);
}

// Graph arrays of one call, in the width the method needs.
template <typename XA>
struct GraphArrays {
  // xadj and adjncy serve twice: first for the graph the kernel orders, then for the permuted
  // graph of the post-ordering. parent and post are used by the second phase only, but are
  // obtained up front so that a shortage shows before the kernel runs.
  std::vector<XA> xadj;
  std::vector<int32_t> adjncy, parent, post;
  bool allocate(int32_t n, int64_t glen) {
    try {
      xadj.resize(static_cast<size_t>(n) + 1);
      adjncy.resize(static_cast<size_t>(glen));
      parent.resize(static_cast<size_t>(n));
      post.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

// The body is empty for 8-byte row pointers. That combination is compiled but not run, since
// ordering_size_rules sets wide whenever ia8 holds.
template <typename IA>
void build_full_graph(int32_t n, const IA* ia, const int32_t* ja, GraphArrays<int32_t>& g, int64_t glen) {
  if constexpr (std::is_same_v<IA, int32_t>) {
    build_graph_p4(n, ia, ja, g.xadj.data(), g.adjncy.data(), glen);
  }
}
// Row pointers of 4 bytes also arrive here, when the workspace estimate of methods 1 to 3 passes
// kLargest4.
template <typename IA>
void build_full_graph(int32_t n, const IA* ia, const int32_t* ja, GraphArrays<int64_t>& g, int64_t glen) {
  if constexpr (std::is_same_v<IA, int32_t>) {
    build_graph_p8(n, ia, ja, g.xadj.data(), g.adjncy.data(), glen);
  } else {
    build_graph_ia8(n, ia, ja, g.xadj.data(), g.adjncy.data(), glen);
  }
}

// Needs the kernel's finished s.iperm and refines the pair in place: permuted graph, elimination
// tree, postorder of the tree, then the renumbering. The graph is rebuilt from ia and ja because g
// may no longer hold the original one; order_mmd, for instance, destroys adjncy.
template <typename IA>
void post_order(int32_t n, const IA* ia, const int32_t* ja, GraphArrays<int32_t>& g, VurlModuleState& s) {
  if constexpr (std::is_same_v<IA, int32_t>) {
    build_permuted_graph_p4(n, ia, ja, s.iperm.data(), g.xadj.data(), g.adjncy.data());
  } else {
    build_permuted_graph_ia8_p4(n, ia, ja, s.iperm.data(), g.xadj.data(), g.adjncy.data());
  }
  find_etree_p4(n, g.xadj.data(), g.adjncy.data(), g.parent.data());
  postorder_etree(n, g.parent.data(), g.post.data());
  apply_postorder(n, g.parent.data(), g.post.data(), s.perm.data(), s.iperm.data());
}
template <typename IA>
void post_order(int32_t n, const IA* ia, const int32_t* ja, GraphArrays<int64_t>& g, VurlModuleState& s) {
  if constexpr (std::is_same_v<IA, int32_t>) {
    build_permuted_graph_p8(n, ia, ja, s.iperm.data(), g.xadj.data(), g.adjncy.data());
  } else {
    build_permuted_graph_ia8(n, ia, ja, s.iperm.data(), g.xadj.data(), g.adjncy.data());
  }
  find_etree_p8(n, g.xadj.data(), g.adjncy.data(), g.parent.data());
  postorder_etree(n, g.parent.data(), g.post.data());
  apply_postorder(n, g.parent.data(), g.post.data(), s.perm.data(), s.iperm.data());
}

// Runs one graph method in the graph width XA; the status of a failure (1
// when an array cannot be had), else 0.
template <typename XA, typename IA>
int32_t run_graph_method(int32_t n, const IA* ia, const int32_t* ja, int64_t glen, int32_t method, bool verbose,
                         const int32_t* verbosity, bool post, int32_t width, int32_t& ndense, VurlModuleState& s) {
  constexpr bool wide = std::is_same_v<XA, int64_t>;
  GraphArrays<XA> g;
  if (!g.allocate(n, glen)) return vurl_status::no_temporary_memory;
  build_full_graph(n, ia, ja, g, glen);
  // Indexed by the method code, so the order must follow codes 0 to 5. Code 11 would run past the
  // end and gets its name separately; codes 8 and 9 do not come here.
  static const char* const names4[] = {" METIS", " AMD4", " QAMD4", " AMF4", " MMD", " AMDPRE int(4)"};
  static const char* const names8[] = {" METIS", " AMD8", " QAMD8", " AMF8", " MMD", " AMDPRE int(8)"};
  if (verbose) {
    std::string name =
        method == order_method::older_dense_prepass ? " AMDpre0" : (wide || width == 8 ? names8 : names4)[method];
    runtime::write_line(runtime::kStdoutUnit, "   Ordering =" + name);
  }
  bool ok = true;
  int32_t* perm = s.perm.data();
  int32_t* iperm = s.iperm.data();
  XA* x = g.xadj.data();
  const int32_t* adj = g.adjncy.data();
  // Only the three minimum-degree and minimum-fill kernels have 8-byte forms. The offered test and
  // the size rules keep other methods out of this branch; one that slipped in would leave the
  // zero-filled pair, which the final check rejects.
  if constexpr (wide) {
    if (method == order_method::amd) ok = order_amd8(n, x, adj, perm, iperm);
    if (method == order_method::quasi_dense_amd) ok = order_qamd8(n, x, adj, perm, iperm);
    if (method == order_method::amf) ok = order_amf8(n, x, adj, perm, iperm);
  } else {
    if (method == order_method::amd) ok = order_amd4(n, x, adj, perm, iperm);
    if (method == order_method::quasi_dense_amd) ok = order_qamd4(n, x, adj, perm, iperm);
    if (method == order_method::amf) ok = order_amf4(n, x, adj, perm, iperm);
    if constexpr (std::is_same_v<IA, int32_t>) {
      if (method == order_method::dense_prepass) {
        const double factor = s.RPARM.dense_row_factor();
        ok = order_amdpre(n, ia, ja, x, g.adjncy.data(), perm, iperm, &factor, &ndense, verbosity, &width);
      }
      if (method == order_method::older_dense_prepass) {
        // Not offered: its lines, then status 6 rather than an end of the run.
        order_amdpre_original(n, x, adj, perm, iperm);
        return vurl_status::ordering_trouble;
      }
      // The classic routine and METIS need each neighbour once.
      if (method == order_method::graph_partition || method == order_method::mmd)
        remove_repeated_neighbours(n, x, g.adjncy.data());
      if (method == order_method::mmd) {
        const auto delta = static_cast<int32_t>(s.IPARM.mmd_delta());
        ok = order_mmd(n, x, g.adjncy.data(), perm, iperm, &delta);
      }
      if (method == order_method::graph_partition) {
        int32_t options[iparm_word::graph_options];
        for (int k = 0; k < iparm_word::graph_options; ++k)
          options[k] = static_cast<int32_t>(s.IPARM.graph_option(k));
        // METIS codes such as 70 and 71 go back unchanged, whereas a false ok from the other
        // kernels always means that memory ran out.
        const int32_t rc = order_metis(n, x, adj, perm, iperm, options);
        if (rc != 0) return rc;
      }
    }
  }
  if (!ok) return vurl_status::no_temporary_memory;
  if (post) {
    if (verbose) runtime::write_line(runtime::kStdoutUnit, "   postordering...");
    try {
      post_order(n, ia, ja, g, s);
    } catch (const std::bad_alloc&) {
      return vurl_status::no_temporary_memory;
    }
  }
  return vurl_status::ok;
}

template <typename IA>
void order_step(int32_t n, const IA* ia, const int32_t* ja, int32_t method, int32_t& status, int32_t* perm,
                int32_t* iperm, const int32_t* verbosity) {
  constexpr bool ia8 = std::is_same_v<IA, int64_t>;
  vurl_first_call_reset();
  VurlModuleState& s = vurl_module_state();
  const bool verbose = verbosity != nullptr && std::abs(*verbosity) >= 3;
  if (n < 1) {
    if (verbose)
      runtime::write_line(runtime::kStdoutUnit, runtime::fmt("(A,I10)", std::string("   ERR_PARAM: n<1"), n));
    status = vurl_status::bad_arguments;
    return;
  }
  // A state already at STAT_ORD passes, so an ordering can be repeated and replaces the earlier
  // one. A state beyond it is refused before the stored pair is released.
  if (s.IPARM.status() > STAT_ORD) {
    if (verbose) {
      runtime::write_line(runtime::kStdoutUnit,
                          runtime::fmt("(A,I10)", std::string("   ERR_STEP: status>STAT_ORD"), s.IPARM.status()));
    }
    status = vurl_status::bad_step;
    return;
  }
  const double cpu0 = runtime::cpu_time();
  const int32_t tick0 = wall_clock_ticks();
  status = vurl_status::bad_input;
  // Both arms compile for either pointer width but only the matching one runs, so the cast changes
  // nothing where it executes. The check has to come before the sizing and graph routines, which
  // read the same arrays.
  if ((ia8 ? check_ija_input_ia8(n, reinterpret_cast<const int64_t*>(ia), ja)
           : check_ija_input(n, reinterpret_cast<const int32_t*>(ia), ja)) != 0) {
    return;
  }
  // A pair left by an earlier failed call is released rather than blocking
  // every later ordering until a reset.
  status = vurl_status::no_temporary_memory;
  release_order(s);
  try {
    // Growing from empty fills with zeros, so a position that no method writes holds 0 and fails
    // the final range test.
    s.perm.resize(static_cast<size_t>(n));
    s.iperm.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    release_order(s);
    return;
  }
  const int64_t glen = ia8 ? get_size_for_graph_robust_ia8(n, reinterpret_cast<const int64_t*>(ia), ja)
                           : get_size_for_graph_robust(n, reinterpret_cast<const int32_t*>(ia), ja);
  const OrderingSizes sizes = ordering_size_rules(n, glen, static_cast<int64_t>(ia[n]) - 1, method, ia8);
  if (verbose) {
    runtime::write_line(runtime::kStdoutUnit, runtime::fmt("(A,3I14)", std::string("   glen/iwlen/iwlen8"), glen,
                                                           sizes.iwlen, sizes.iwlen8));
  }
  const bool offered = ia8 ? ((method >= order_method::amd && method <= order_method::amf) ||
                              method == order_method::natural || method == order_method::user)
                           : ((method >= order_method::graph_partition && method <= order_method::dense_prepass) ||
                              method == order_method::natural || method == order_method::user ||
                              method == order_method::older_dense_prepass);
  if (!offered) {
    status = vurl_status::ordering_trouble;
    release_order(s);
    return;
  }
  int32_t ndense = 0;
  // The natural and the caller's order are kept exactly as given, so they are not post-ordered.
  const bool post = s.IPARM.post_order() > 0 && method != order_method::natural && method != order_method::user;
  if (method == order_method::natural || method == order_method::user) {
    for (int32_t k = 1; k <= n; ++k) s.perm[k - 1] = k;
    // Without a perm array the user method keeps the identity set just above.
    if (method == order_method::user && perm != nullptr) {
      for (int32_t k = 0; k < n; ++k) s.perm[k] = perm[k];
    }
    // A caller's order outside 1..n is left for the check to reject.
    for (int32_t k = 1; k <= n; ++k) {
      // Inverts the order: perm 2, 3, 1 gives iperm 3, 1, 2. With a repeat such as 2, 2, 1 the
      // later k wins, so iperm(2) is 2 and the check fails at i = 1.
      const int32_t v = s.perm[k - 1];
      if (v >= 1 && v <= n) s.iperm[v - 1] = k;
    }
    if (verbose)
      runtime::write_line(runtime::kStdoutUnit,
                          method == order_method::natural ? "   Ordering = natural" : "   Ordering = user");
  } else {
    if (sizes.too_long) {
      status = vurl_status::ordering_overflow;
      release_order(s);
      return;
    }
    const int32_t w = sizes.prepass_width;
    const int32_t rc =
        sizes.wide ? run_graph_method<int64_t>(n, ia, ja, glen, method, verbose, verbosity, post, w, ndense, s)
                   : run_graph_method<int32_t>(n, ia, ja, glen, method, verbose, verbosity, post, w, ndense, s);
    if (rc != 0) {
      status = rc;
      release_order(s);
      return;
    }
  }
  if (verbose) runtime::write_line(runtime::kStdoutUnit, "   checking...");
  status = vurl_status::no_temporary_memory;
  std::vector<char> seen;
  try {
    seen.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Each i must map to a k in 1..n whose inverse leads back to i. With n such matches over n rows,
  // the two arrays are permutations and inverses of each other.
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = s.perm[i - 1];
    if (k < 1 || k > n || s.iperm[k - 1] != i || seen[k - 1]) {
      status = vurl_status::ordering_trouble;
      release_order(s);
      return;
    }
    seen[k - 1] = 1;
  }
  // The caller's arrays are written only after the check, so a rejected order leaves them as they
  // were.
  if (perm != nullptr) {
    for (int32_t k = 0; k < n; ++k) perm[k] = s.perm[k];
  }
  if (iperm != nullptr) {
    for (int32_t k = 0; k < n; ++k) iperm[k] = s.iperm[k];
  }
  s.IPARM.method_used() = method;
  s.IPARM.dense_rows() = ia8 ? 0 : ndense;
  s.IPARM.status() = STAT_ORD;
  s.IPARM.order() = n;
  s.IPARM.stored_elements() = static_cast<int64_t>(ia[n]) - 1;
  s.RPARM.ordering_cpu_seconds() = runtime::cpu_time() - cpu0;
  s.RPARM.ordering_wall_seconds() = wall_clock_seconds(tick0, wall_clock_ticks());
  status = vurl_status::ok;
}

}  // namespace

OrderingSizes ordering_size_rules(int32_t n, int64_t glen, int64_t nnz, int32_t method, bool ia8) {
  OrderingSizes z;
  const bool kernel_method =
      ia8 ? (method >= order_method::amd && method <= order_method::amf)
          : ((method >= order_method::amd && method <= order_method::amf) ||
             method == order_method::dense_prepass || method == order_method::older_dense_prepass);
  z.iwlen8 = glen;
  if (kernel_method) {
    // The larger of 25 percent slack and room for two more words per node. With n = 1000, glen =
    // 4000 gives max(5001, 6001) = 6001, while glen = 20000 gives max(25001, 22001) = 25001.
    z.iwlen8 = std::max(static_cast<int64_t>(1.25 * static_cast<double>(glen + 1)), glen + 2 * int64_t{n} + 1);
  }
  // Going through uint32_t keeps the low 32 bits: 4294967301 becomes 5.
  z.iwlen = static_cast<int32_t>(static_cast<uint32_t>(z.iwlen8));
  // The pre-pass builds its graph with 4-byte pointers, which cannot hold more.
  z.too_long = !ia8 && ((method == order_method::older_dense_prepass && z.iwlen8 > kLargest4) ||
                        ((method == order_method::graph_partition || method == order_method::mmd ||
                          method == order_method::dense_prepass) &&
                         glen > kLargest4));
  // Methods 1 to 3 turn to the 8-byte kernels instead of failing, and the estimate decides rather
  // than glen. With n = 1000000 and glen = 1800000000 the estimate is 2250000001, so they run
  // wide, while method 4 stays at 4 bytes.
  z.wide = ia8 || (method >= order_method::amd && method <= order_method::amf && z.iwlen8 > kLargest4);
  // The product is formed in 64 bits. The width changes at nnz = 107374183, where it reaches
  // 2147483660.
  if (method == order_method::dense_prepass && 20 * nnz > 2147483647) z.prepass_width = 8;
  return z;
}

void vurl_order(int32_t n, const int32_t* ia, const int32_t* ja, int32_t method, int32_t& status, int32_t* perm,
                int32_t* iperm, const int32_t* verbosity) {
  order_step(n, ia, ja, method, status, perm, iperm, verbosity);
}

void vurl_order_ia8(int32_t n, const int64_t* ia, const int32_t* ja, int32_t method, int32_t& status, int32_t* perm,
                    int32_t* iperm, const int32_t* verbosity) {
  order_step(n, ia, ja, method, status, perm, iperm, verbosity);
}

}  // namespace orvex::supernodal
