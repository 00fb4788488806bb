// The supernodal left-looking factorization of the factor storage: the plain
// Cholesky kernel, the Kachman kernel that replaces small pivots instead of
// failing, their dense and panel-packed diagonal-block kernels, the in-place
// conversion to the LDL' form, the work-size simulation and the
// log-determinant of a finished factor.
//
// Arrays are 1-based in meaning and stored from element 0; positions inside
// ELNZ are 1-based (ELNZ[EXTLNZ(s) - 1] is supernode s's first value).
// Every kernel reads the structure through a factor object (Sx2Factor),
// takes the values it writes as an argument and reads no solver state.
#pragma once

#include <cstdint>
#include <vector>

#include "supernodal/sx2_factor.h"

namespace orvex::supernodal {

// The work sizes of the left-looking walk, in 8-byte words.
struct SnllMemory {
  int64_t maxMEM = 0;
  int64_t TMP = 0;
  int64_t LJ = 0;
};
SnllMemory simulate_snll_memory(const Sx2Factor& s);

// Sum of the logarithms of the factor's positive diagonal values (twice each
// for the Cholesky form), column n first.
double logdet_after_factor(const Sx2Factor& s, const double* ELNZ, bool ldl);

// Capacities of the update stack of the factorizations that forward update
// matrices along the supernodal tree.
struct UpdateStackCapacities {
  int64_t largest_update = 0;
  int64_t largest_pair = 0;
  int64_t stack_depth = 0;
  int64_t index_store = 0;
  int64_t value_store = 0;
  int64_t widest = 0;
};
// Status 0, or 1 when the stack cannot be allocated (out untouched).
int32_t update_stack_sizes(const Sx2Factor& f, const std::vector<int32_t>& snode_etree, int64_t limC,
                           UpdateStackCapacities& out);

// Offset (0-based) of element (i, j), i >= j, both 0-based, in a panel-packed
// block of k panels of size b.
inline int64_t panel_offset(int64_t i, int64_t j, int64_t k, int64_t b) {
  const int64_t p = j / b;
  return b * b * (p * (2 * k - p + 1) / 2) + (j - p * b) * (k - p) * b + (i - p * b);
}

// Cholesky factor of a panel-packed block of width w (k panels of size b) in
// place; 0 or the LAPACK info of the failing panel.
int32_t potrf_panel_packed(int64_t w, double* block, int64_t b, int64_t k);

// Converts a whole Cholesky factor to the LDL' form in place; a column whose
// diagonal is not positive stays as it is.
void chol_to_ldl(const Sx2Factor& s, double* ELNZ);

// Kachman factorization of the n x n lower triangle of A (leading dimension
// lda) in place: a pivot is kept when a(c) > abs_tol and the reduced pivot d >
// a(c) * rel_tol, else replaced by 1 with its column zero below the diagonal
// and flags(c) set true. a holds the reference diagonal. Blocked by nb columns
// when 1 < nb < n. Returns the number of replaced pivots.
int32_t chol_diag_block(int32_t n, double* A, int64_t lda, double abs_tol, double rel_tol, const double* a,
                        int32_t* flags, int32_t nb);
// The same for a panel-packed block of width w, k panels of size b.
int32_t chol_diag_panels(int64_t w, double* block, int64_t b, int64_t k, double abs_tol, double rel_tol,
                         const double* a, int32_t* flags);

// Options shared by both kernels.
struct SnllOptions {
  bool ldl = true;
  int32_t threads = 1;  // team of the call: tree tasks and BLAS share it
  // Work (flops) from which independent subtrees run as tasks; smaller
  // factorizations run on the calling thread (tests lower it).
  double tree_task_flops = 5e7;
  // Test hook: the target supernode whose work runs out of memory (0: none;
  // -1: only the dense block of the top of the tree finds no room; -2: only
  // the panels of the updates from below into that block find none).
  int32_t out_of_memory_at = 0;
  // Test hook: false sends thin updates (few target and updating columns over
  // many rows) through the column-by-column loops instead of one row pass.
  bool thin_updates_by_rows = true;
  // Test hook: false factors the top of the tree supernode by supernode even
  // where its supernodes fill most of the trailing block.
  bool dense_top = true;
  // Test hook: the first supernode of the dense top (0: chosen by its work).
  int32_t dense_top_from = 0;
  // Test hooks: updates from below into the dense top of at most this many
  // multiplications go by plain loops, the others through joint panels (-1:
  // the default); false sends every joint panel through the buffer.
  int64_t dense_top_loops_up_to = -1;
  bool dense_top_joint_in_place = true;
  // Test hook: false sends the updates into a wide supernode without rows
  // below one by one instead of by ranges of its panels.
  bool packed_updates_by_ranges = true;
  // Test hook: the words of joint panels of the updates into a wide block
  // built at once (0: the default); any bound gives the same bits.
  int64_t panel_batch_words = 0;
  // Test hook: false factors chains of narrow supernodes with many rows
  // below supernode by supernode instead of as one block each.
  bool chains = true;
  // Test hook: false sends the one-column joint panels of the updates from
  // below through the buffer like the wider ones.
  bool one_column_panels_direct = true;
  // Test hook: the columns of a group of panels of a wide supernode without
  // rows below, factored together (0: the default; below 0: panel by panel).
  int64_t panel_group_columns = 0;
  // Test hook: false joins the updates from below into a wide block into
  // panels by their fill alone, without weighing the panels' costs.
  bool joins_by_cost = true;
};

// The first supernode of the top of the tree that the kernels factor as one
// dense block (0: none): from it on the supernodes hold the last columns and
// fill most of their lower triangle.
int32_t dense_top_first(const Sx2Factor& s);

// Both kernels compute with flush-to-zero and denormals-are-zero on, the
// program's modes, whatever the caller's (which come back at the end): an
// update too small for a normal number is zero, and fast, on every team.

// Plain kernel: rank = n; info 0, or the LAPACK info of the first block that
// is not positive definite (no LDL' conversion; supernodes before it hold L,
// later ones are untouched).
void snll_factor(const Sx2Factor& s, double* ELNZ, const SnllOptions& opt, int32_t& rank, int32_t& info);

// Kachman kernel: never fails; rank = n less the replaced pivots, which it
// flags in iszero (factor order).
void snll_factor_kachman(const Sx2Factor& s, double* ELNZ, int32_t* iszero, const SnllOptions& opt, double abs_tol,
                         double rel_tol, int32_t nb, int32_t& rank);

}  // namespace orvex::supernodal
