// The symbolic factorization step: one body for 4- and 8-byte row pointers
// and for compressed or full row lists, the post-ordered road on a shared
// subscript pool, and the size report they share.
#include "supernodal/vurl_symbolic.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "supernodal/ordering_graph.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/symbolic_supernodes.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

constexpr double kGigabyte = 1073741824.0;

SymbolicAllocationFaults g_faults;

// Counts one allocation of a symbolic step; the injected one fails.
void allocation_checkpoint() {
  ++g_faults.count;
  if (g_faults.fail_at > 0 && g_faults.count == g_faults.fail_at) throw std::bad_alloc();
}

template <class T>
void allocate(std::vector<T>& v, int64_t size) {
  allocation_checkpoint();
  v.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
}

template <class V>
void release(V& v) {
  V().swap(v);
}

// The partition and storage arrays that a symbolic step creates.
bool result_arrays_absent(const VurlModuleState& s) {
  return s.snode.empty() && s.snode_etree.empty() && s.EXTLNZ.empty() && s.XBSUB.empty() && s.BSUB.empty() &&
         s.sol2snode.empty() && s.EXIDIAG.empty() && s.iszero.empty() && s.ELNZ.empty();
}

void release_result_arrays(VurlModuleState& s) {
  release(s.snode);
  release(s.snode_etree);
  release(s.EXTLNZ);
  release(s.XBSUB);
  release(s.BSUB);
  release(s.sol2snode);
  release(s.EXIDIAG);
  release(s.iszero);
  release(s.ELNZ);
}

// The lines of the step at |verbosity| >= 3; `width` is the field of the
// size report's numbers (18, or 11 for the two other roads).
struct StepReport {
  bool on = false;
  int width = 18;

  void text(const std::string& line) const {
    if (on) runtime::write_line(runtime::kStdoutUnit, line);
  }
  void integer(const char* label, int64_t v) const {
    if (on)
      runtime::write_line(runtime::kStdoutUnit,
                          runtime::fmt("(A,I" + std::to_string(width) + ")", std::string(label), v));
  }
  void real(const char* label, double v) const {
    if (on) {
      runtime::write_line(runtime::kStdoutUnit,
                          runtime::fmt("(A,F" + std::to_string(width) + ".3)", std::string(label), v));
    }
  }
  void gigabytes(const char* label, double bytes) const {
    if (on)
      runtime::write_line(runtime::kStdoutUnit,
                          runtime::fmt("(A,F9.3,A)", std::string(label), bytes / kGigabyte, std::string(" GB")));
  }
};

double single_ratio(int64_t a, int64_t b) {
  return static_cast<double>(static_cast<float>(a) / static_cast<float>(b));
}

// What the partition stage leaves for the storage stage.
struct PartitionResult {
  int32_t ns = 0;
  int32_t b = 1;
  int64_t nLNZ = 0;
  int64_t height_sum = 0;
  int64_t nBSUB = 0;
  int64_t maxcolcnt = 0;
  int64_t L0 = 0;
};

// Stages shared by every road once colcnt and parent are known: maximal
// supernodes, their tree, the panel size, the report's first block, the split
// and the report's second block. `sizes` gives (nLNZ, height sum, nBSUB) for
// the current partition. Writes snode and snode_etree in the state.
template <class Sizes>
PartitionResult partition_stage(int32_t n, int64_t nnz, const int32_t* parent, const int64_t* colcnt,
                                VurlModuleState& s, const StepReport& rep, bool messages, bool postordered,
                                const Sizes& sizes) {
  PartitionResult pr;
  pr.ns = count_maximal_supernodes(n, parent, colcnt);
  allocate(s.snode, int64_t{pr.ns} + 1);
  allocate(s.snode_etree, pr.ns);
  find_maximal_supernode(n, parent, colcnt, s.snode.data());
  if (messages) rep.text(runtime::fmt("(A,I10)", std::string("   * find_maximal_supernode; ns="), pr.ns));
  if (!postordered) {
    const int32_t bad = check_supernodal_structure(pr.ns, s.snode.data());
    if (messages) rep.text("   * check_supernodal_structure");
    if (bad != 0) runtime::fatal_stop();
    find_supernodal_etree_v1(parent, pr.ns, s.snode.data(), s.snode_etree.data());
    if (messages) rep.text("   * find_supernodal_etree_v1");
  } else {
    find_snode_parents(parent, pr.ns, s.snode.data(), s.snode_etree.data());
  }
  const bool detect = static_cast<int32_t>(s.IPARM.detect_panel_size()) != 0;
  if (detect) {
    int32_t widest = 1;
    for (int32_t k = 1; k <= pr.ns; ++k) widest = std::max(widest, s.snode[k] - s.snode[k - 1]);
    pr.b = widest;
    s.IPARM.panel_size() = widest;
  } else {
    pr.b = static_cast<int32_t>(s.IPARM.panel_size());
  }
  sizes(pr);
  for (int32_t j = 0; j < n; ++j) pr.maxcolcnt = std::max(pr.maxcolcnt, colcnt[j]);
  const auto T = static_cast<int32_t>(s.IPARM.split_threshold());
  if (rep.on) {
    if (detect)
      rep.text(runtime::fmt("(A,I11)", std::string("   NOTE: panel size is automatically detecied: SM="), pr.b));
    rep.integer("   ns       =", pr.ns);
    rep.integer("   maxcolcnt=", static_cast<int32_t>(pr.maxcolcnt));
    rep.real("   increase =", single_ratio(pr.nLNZ, nnz));
    rep.integer("   nsplit   =", T);
    if (!postordered) {
      rep.integer("   nLNZ     =", pr.nLNZ);
      if (rep.width == 18) rep.integer("   nBSUB    =", pr.nBSUB);
    }
    std::vector<int32_t> kids;
    allocate(kids, pr.ns);
    int32_t root_width = 0, inner_width = 0, max_kids = 0, max_root_kids = 0;
    for (int32_t k = 1; k <= pr.ns; ++k) {
      const int32_t t = s.snode_etree[k - 1];
      if (t >= 1) ++kids[t - 1];
    }
    for (int32_t k = 1; k <= pr.ns; ++k) {
      const int32_t w = s.snode[k] - s.snode[k - 1];
      if (s.snode_etree[k - 1] <= 0) {
        root_width = std::max(root_width, w);
        max_root_kids = std::max(max_root_kids, kids[k - 1]);
      } else {
        inner_width = std::max(inner_width, w);
      }
      max_kids = std::max(max_kids, kids[k - 1]);
    }
    rep.integer("   |Sm|     =", root_width);
    rep.integer("   max|Sj|  =", inner_width);
    const std::string w = std::to_string(rep.width);
    rep.text(runtime::fmt("(A,2I" + w + ")", std::string("   max_kids ="), max_kids, max_root_kids));
  }
  const PanelSplitCounts split = count_panel_splits(pr.ns, s.snode.data(), s.snode_etree.data(), T);
  if (split.nsplit >= 1) {
    std::vector<int32_t> first;
    allocate(first, int64_t{split.ns2} + 1);
    list_panel_splits(pr.ns, s.snode.data(), s.snode_etree.data(), T, first.data());
    release(s.snode);
    release(s.snode_etree);
    allocate(s.snode, int64_t{split.ns2} + 1);
    allocate(s.snode_etree, split.ns2);
    std::copy(first.begin(), first.end(), s.snode.begin());
    pr.ns = split.ns2;
    find_snode_parents(parent, pr.ns, s.snode.data(), s.snode_etree.data());
    sizes(pr);
  }
  for (int32_t j = 0; j < n; ++j) pr.L0 += colcnt[j];
  if (rep.on) {
    rep.integer("   ntarget  =", split.nsplit);
    rep.integer("   splns    =", split.ns2);
    rep.integer("   |A|      =", nnz);
    rep.integer("   |L0|     =", pr.L0);
    rep.integer("   |Lx|     =", pr.nLNZ);
    rep.integer("   Lx blk   =", pr.b);
    rep.real("   |L0|/|A| =", single_ratio(pr.L0, nnz));
    rep.real("   |Lx|/|A| =", single_ratio(pr.nLNZ, nnz));
    rep.real("   |Lx|/|L0|=", single_ratio(pr.nLNZ, pr.L0));
  }
  return pr;
}

// The result words of a successful step (status 20); word 45 is the height
// sum or, on the post-ordered road, the subscripts stored.
void record_results(VurlModuleState& s, const PartitionResult& pr, int64_t word45, double cpu0, int32_t tick0) {
  s.IPARM.status() = STAT_SYM;
  s.IPARM.supernodes() = pr.ns;
  s.IPARM.factor_entries() = pr.nLNZ;
  s.IPARM.height_sum() = word45;
  s.IPARM.row_indices() = pr.nBSUB;
  s.IPARM.max_column_count() = static_cast<int32_t>(pr.maxcolcnt);
  s.IPARM.effective_entries() = pr.L0;
  s.RPARM.symbolic_cpu_seconds() = runtime::cpu_time() - cpu0;
  s.RPARM.symbolic_wall_seconds() = wall_clock_seconds(tick0, wall_clock_ticks());
}

// The size check, before the largest array is asked for: 90 (the state's
// arrays released) when the value count disagrees with the storage pointers.
// Then iszero (all false) and ELNZ; 0.
int32_t size_check_then_values(VurlModuleState& s, const PartitionResult& pr, int32_t n, const StepReport& rep,
                               bool messages) {
  const int64_t last = s.EXTLNZ[static_cast<size_t>(pr.ns)] - 1;
  if (pr.nLNZ < 0 || pr.nLNZ != last) {
    if (messages) {
      rep.text(runtime::fmt("(A,2I10)", std::string("   ERR_INT_OVERFLOW: nLNZ/=EXTLNZ(ns+1)-1"), pr.nLNZ, last));
    }
    release_result_arrays(s);
    return vurl_status::overflow;
  }
  allocate(s.iszero, n);
  std::fill(s.iszero.begin(), s.iszero.end(), kFalse);
  allocation_checkpoint();
  // The largest array comes as zero pages that nothing touches here: the
  // numeric step's load is their first writer. The block solves' kept room
  // belonged to the factor this replaces.
  release(s.ELNZ);
  release_slice_rooms();
  s.ELNZ.resize(static_cast<size_t>(pr.nLNZ));
  return vurl_status::ok;
}

// Entry checks shared by the roads: 0 to go on, else the status.
int32_t entry_checks(int32_t n, int64_t nnz_given, const VurlModuleState& s, const StepReport& rep, bool messages) {
  if (static_cast<int32_t>(s.IPARM.status()) < STAT_ORD) {
    if (messages) {
      rep.text(runtime::fmt("(A,I10)", std::string("   ERR_STEP: status<STAT_ORD"),
                            static_cast<int32_t>(s.IPARM.status())));
    }
    return vurl_status::bad_step;
  }
  if (n != static_cast<int32_t>(s.IPARM.order()) || s.IPARM.stored_elements() != nnz_given) {
    if (messages) {
      rep.text(runtime::fmt("(A,4I10)", std::string("   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1"), n,
                            static_cast<int32_t>(s.IPARM.order()), s.IPARM.stored_elements(), nnz_given));
    }
    return vurl_status::bad_arguments;
  }
  // A panel size or split threshold below 1 cannot lay out a factor.
  if (static_cast<int32_t>(s.IPARM.panel_size()) < 1 || static_cast<int32_t>(s.IPARM.split_threshold()) < 1)
    return vurl_status::bad_arguments;
  return vurl_status::ok;
}

enum class RowRoad { compressed, uncompressed };

template <class IA>
void symbolic_step(int32_t n, const IA* ia, const int32_t* ja, int32_t& status, const int32_t* verbosity,
                   RowRoad road) {
  VurlModuleState& s = vurl_module_state();
  const bool compressed = road == RowRoad::compressed;
  StepReport rep;
  rep.on = verbosity != nullptr && std::abs(*verbosity) >= 3;
  rep.width = compressed ? 18 : 11;
  const bool messages = compressed;  // the failure lines
  const int64_t nnz_given = n >= 0 ? static_cast<int64_t>(ia[n]) - 1 : 0;
  status = entry_checks(n, nnz_given, s, rep, messages);
  if (status != 0) return;
  const double cpu0 = runtime::cpu_time();
  const int32_t tick0 = wall_clock_ticks();
  status = vurl_status::bad_input;
  int32_t bad = 0;
  if constexpr (std::is_same_v<IA, int32_t>) {
    bad = check_ija_input(n, ia, ja);
  } else {
    bad = check_ija_input_ia8(n, ia, ja);
  }
  if (bad != 0) return;
  status = vurl_status::no_temporary_memory;
  if (!result_arrays_absent(s)) return;
  std::vector<int64_t> colcnt, struct_ptr;
  std::vector<int32_t> parent, struct_ind;
  std::vector<row_index_record> records;
  runtime::UnsetVector<int64_t> upper_ptr;
  runtime::UnsetVector<int32_t> upper_ind;
  PooledRowStructure pooled;
  try {
    allocate(colcnt, n);
    allocate(parent, n);
    allocation_checkpoint();
    if (compressed) {
      // The sorted permuted structure straight from the input; the tree comes
      // with the row lists, which share one pool.
      find_sorted_upper_structure(n, ia, ja, s.iperm.data(), upper_ptr, upper_ind);
      rep.text("   * find_tree");
      allocation_checkpoint();
      rep.text("   * find_permuted_structure2");
      rep.text("   * sort_matrix_indices");
      allocation_checkpoint();
      find_row_structure_pooled(n, upper_ptr, upper_ind, parent.data(), colcnt.data(), pooled);
      release(upper_ptr);
      release(upper_ind);
      if (rep.on) {
        rep.text(runtime::fmt("(A,I10,I18)", std::string("   * find_row_indices_compressed"), pooled.nown,
                              pooled.nstored));
        int64_t uncompressed = 0;
        for (int32_t j = 0; j < n; ++j) uncompressed += colcnt[static_cast<size_t>(j)];
        print_row_index_totals(pooled.nstored, uncompressed);
      }
    } else {
      // The tree's graph gives the permuted upper structure already sorted, so
      // the input is read once.
      if (find_tree(n, ia, ja, s.iperm.data(), parent.data(), &struct_ptr, &struct_ind) != 0)
        throw std::bad_alloc();
      rep.text("   * find_tree");
      allocate(records, n);
      // The permuted structure and its sort came with the tree; their stage
      // lines stay in the report.
      rep.text("   * find_permuted_structure2");
      rep.text("   * sort_matrix_indices");
      allocation_checkpoint();
      find_row_indices(n, struct_ptr, struct_ind, parent.data(), colcnt.data(), records, nullptr);
      rep.text("   * find_row_indices");
    }
    const int64_t nnz = s.IPARM.stored_elements();
    const auto sizes = [&](PartitionResult& pr) {
      const FactorSizes fs = factor_storage_sizes(colcnt.data(), pr.ns, s.snode.data(), pr.b);
      pr.nLNZ = fs.nLNZ;
      pr.height_sum = fs.rowsum;
      pr.nBSUB = fs.nBSUB;
    };
    const PartitionResult pr = partition_stage(n, nnz, parent.data(), colcnt.data(), s, rep, true, false, sizes);
    release(parent);
    if (compressed && rep.on) {
      rep.text("   Tried to allocate memory:");
      rep.gigabytes("   EXTLNZ(ns)     ix:", static_cast<double>(pr.ns) * 8.0);
      rep.gigabytes("   XBSUB(ns)      ix:", static_cast<double>(pr.ns) * 8.0);
      rep.gigabytes("   BSUB(nBSUB)    ik:", static_cast<double>(pr.nBSUB) * 4.0);
      rep.gigabytes("   sol2snode(neq) ik:", static_cast<double>(n) * 4.0);
      rep.gigabytes("   EXIDIAG(neq)   ik:", static_cast<double>(n) * 4.0);
    }
    allocate(s.EXTLNZ, int64_t{pr.ns} + 1);
    allocate(s.XBSUB, int64_t{pr.ns} + 1);
    if (compressed) {
      // The subscripts are written once, as they are appended.
      allocation_checkpoint();
      s.BSUB.reserve(static_cast<size_t>(pr.nBSUB));
    } else {
      allocate(s.BSUB, pr.nBSUB);
    }
    allocate(s.sol2snode, n);
    allocate(s.EXIDIAG, n);
    if (compressed) {
      set_supernode_storage(n, colcnt.data(), pr.ns, s.snode.data(), s.EXTLNZ.data(), s.XBSUB.data(), s.BSUB,
                            s.sol2snode.data(), pr.b, pooled);
      pooled.release();
    } else {
      set_supernode_storage(n, colcnt.data(), pr.ns, s.snode.data(), s.EXTLNZ.data(), s.XBSUB.data(), s.BSUB.data(),
                            s.sol2snode.data(), pr.b, records);
      release_row_index_array(records);
    }
    find_diagonal_positions(n, s.EXTLNZ, s.XBSUB, pr.b, pr.ns, s.snode, s.EXIDIAG);
    release(struct_ptr);
    release(struct_ind);
    if (compressed && rep.on) {
      rep.text("   Tried to allocate memory:");
      rep.gigabytes("   iszero(neq)    lk:", static_cast<double>(n) * 4.0);
      rep.gigabytes("   ELNZ(nLNZ)     r8:", static_cast<double>(pr.nLNZ) * 8.0);
    }
    if (size_check_then_values(s, pr, n, rep, messages) != 0) {
      status = vurl_status::overflow;
      return;
    }
    record_results(s, pr, pr.height_sum, cpu0, tick0);
    status = vurl_status::ok;
  } catch (const std::bad_alloc&) {
    release_row_index_array(records);
    release_result_arrays(s);
    status = vurl_status::no_temporary_memory;
  }
}

// The post-ordered road: its own graph, the post-order of its tree, the
// subscripts in a shared pool. The state's ordering changes on success only.
void postordered_step(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status, const int32_t* verbosity) {
  VurlModuleState& s = vurl_module_state();
  StepReport rep;
  rep.on = verbosity != nullptr && std::abs(*verbosity) >= 3;
  rep.width = 11;
  const int64_t nnz_given = n >= 0 ? static_cast<int64_t>(ia[n]) - 1 : 0;
  status = entry_checks(n, nnz_given, s, rep, false);
  if (status != 0) return;
  const double cpu0 = runtime::cpu_time();
  const int32_t tick0 = wall_clock_ticks();
  status = vurl_status::bad_input;
  if (check_ija_input(n, ia, ja) != 0) return;
  status = vurl_status::no_temporary_memory;
  if (!result_arrays_absent(s)) return;
  const int64_t glen = get_size_for_graph_robust(n, ia, ja);
  if (glen > 2147483646) {
    status = vurl_status::overflow;
    return;
  }
  std::vector<int32_t> xadj, adj, parent, post, perm, iperm;
  std::vector<int64_t> colcnt;
  try {
    allocate(xadj, int64_t{n} + 1);
    allocate(adj, glen);
    allocate(parent, n);
    allocate(post, n);
    allocate(colcnt, n);
    allocate(perm, n);
    allocate(iperm, n);
    std::copy(s.perm.begin(), s.perm.begin() + n, perm.begin());
    std::copy(s.iperm.begin(), s.iperm.begin() + n, iperm.begin());
    allocation_checkpoint();
    build_permuted_graph_p4(n, ia, ja, iperm.data(), xadj.data(), adj.data());
    find_etree_p4(n, xadj.data(), adj.data(), parent.data());
    postorder_etree(n, parent.data(), post.data());
    apply_postorder(n, parent.data(), post.data(), perm.data(), iperm.data());
    build_permuted_graph_p4(n, ia, ja, iperm.data(), xadj.data(), adj.data());
    allocation_checkpoint();
    int64_t pool_size = 0;
    if (find_compressed_subscripts(n, xadj.data(), adj.data(), pool_size, colcnt.data()) != 0) {
      throw std::bad_alloc();
    }
    const auto sizes = [&](PartitionResult& pr) {
      const FactorSizesFromCounts fs =
          factor_storage_sizes_from_counts(n, colcnt.data(), pr.ns, s.snode.data(), s.snode_etree.data(), pr.b);
      pr.nLNZ = fs.nLNZ;
      pr.height_sum = fs.height_sum;
      pr.nBSUB = fs.nBSUB;
    };
    const PartitionResult pr =
        partition_stage(n, s.IPARM.stored_elements(), parent.data(), colcnt.data(), s, rep, false, true, sizes);
    release(parent);
    release(post);
    // A storage failure from here on is status 4, a failed work array still 1.
    status = vurl_status::bad_arguments;
    allocate(s.EXTLNZ, int64_t{pr.ns} + 1);
    allocate(s.XBSUB, int64_t{pr.ns} + 1);
    allocate(s.BSUB, pr.nBSUB);
    allocate(s.sol2snode, n);
    allocate(s.EXIDIAG, n);
    CompressedSubscriptLayout layout{
        pr.ns, s.snode.data(), s.EXTLNZ.data(), s.XBSUB.data(), s.BSUB.data(), s.sol2snode.data(), pr.b};
    pool_size = pr.height_sum;
    allocation_checkpoint();
    if (find_compressed_subscripts(n, xadj.data(), adj.data(), pool_size, colcnt.data(), &layout) != 0) {
      release_result_arrays(s);
      status = vurl_status::no_temporary_memory;
      return;
    }
    find_diagonal_positions(n, s.EXTLNZ, s.XBSUB, pr.b, pr.ns, s.snode, s.EXIDIAG);
    if (size_check_then_values(s, pr, n, rep, false) != 0) {
      status = vurl_status::overflow;
      return;
    }
    s.perm.swap(perm);
    s.iperm.swap(iperm);
    record_results(s, pr, pool_size, cpu0, tick0);
    status = vurl_status::ok;
  } catch (const std::bad_alloc&) {
    release_result_arrays(s);
  }
}

}  // namespace

SymbolicAllocationFaults& symbolic_faults_state() { return g_faults; }
void reset_symbolic_faults_state() { g_faults = SymbolicAllocationFaults{}; }

void release_row_index_array(std::vector<row_index_record>& records) {
  release_row_index_records(records);
  std::vector<row_index_record>().swap(records);
}

void init_panel_positions(int32_t len_a, int32_t len_b, int32_t npan, int32_t p, int32_t len_c, int32_t& flag,
                          int32_t& copy_c, int32_t& copy_a, int32_t& copy_b, int32_t* diag, int32_t* list_b,
                          int64_t* list_c, int64_t* list_a) {
  copy_c = len_c;
  copy_a = len_a;
  copy_b = len_b;
  flag = npan >= 1 ? kTrue : kFalse;
  const int64_t nb = std::max(len_b, 0);
  std::vector<int64_t> positions(static_cast<size_t>(nb), 0);
  if (npan >= 1) panel_packed_diagonal_positions(nb, npan, p, positions.data());
  for (int64_t k = 0; k < nb; ++k) {
    diag[k] = static_cast<int32_t>(positions[static_cast<size_t>(k)]);
    list_b[k] = 0;
  }
  std::fill(list_c, list_c + std::max(len_c, 0), int64_t{0});
  std::fill(list_a, list_a + std::max(len_a, 0), int64_t{0});
}

void vurl_symbolic(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status, const int32_t* verbosity) {
  symbolic_step(n, ia, ja, status, verbosity, RowRoad::compressed);
}

void vurl_symbolic_ia8(int32_t n, const int64_t* ia, const int32_t* ja, int32_t& status, const int32_t* verbosity) {
  symbolic_step(n, ia, ja, status, verbosity, RowRoad::compressed);
}

void vurl_symbolic_uncompressed(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status,
                                const int32_t* verbosity) {
  symbolic_step(n, ia, ja, status, verbosity, RowRoad::uncompressed);
}

}  // namespace orvex::supernodal

namespace orvex::supernodal {

void vurl_symbolic_postordered(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status,
                               const int32_t* verbosity) {
  postordered_step(n, ia, ja, status, verbosity);
}

}  // namespace orvex::supernodal
