// Alternative entries of the supernodal factorization: the Kachman kernel
// with notes on its LDL' switch, a traced left-looking factorization for
// small matrices, and two factorizations that forward each supernode's whole
// update matrix along the supernodal tree (dense, or panel-packed from a
// threshold on). All give the factor, rank and pivot flags of
// snll_factor_kachman on the same input, up to rounding.
//
// Arrays are 1-based in meaning and stored from element 0; positions inside
// ELNZ are 1-based.
#pragma once

#include <cstdint>
#include <vector>

#include "supernodal/snll_factor.h"

namespace orvex::supernodal {

// snll_factor_kachman that first prints "SNLL LDL=" with its LDL' switch and,
// when the switch is off, ends with "* LDL conversion is not performed.".
void snll_ldl_convert(const Sx2Factor& s, double* ELNZ, int32_t* iszero, const SnllOptions& opt, double abs_tol,
                      double rel_tol, int32_t nb, int32_t& rank);

// The update-list walk of one target t (last column `last_column`) of the
// factor f (sol2snode, XBSUB and BSUB read): the
// supernodes queued for t, each moved on to its next target; count receives
// their number, sources and rows_left_after (at least ns entries) the
// supernodes and their pending rows afterwards.
void collect_update_sources(int32_t t, std::vector<int32_t>& snode_link, std::vector<int32_t>& rows_left,
                            int32_t& count, int32_t* sources, int32_t* rows_left_after, const Sx2Factor& f,
                            int32_t last_column);

// The Kachman factorization traced supernode by supernode: "OMP_TEST_VERSION",
// the factor printed before, between and after the updates, a summary line
// per supernode and a timing line per supernode on unit 100 (a failed write
// there is reported once on standard output). For small matrices.
void snode_update_omp_test(const Sx2Factor& s, double* ELNZ, int32_t* iszero, bool ldl, double abs_tol,
                           double rel_tol, int32_t nb, int32_t& rank);

// Capacities of the forwarded-update factorizations (see update_stack_sizes).
struct VariantCapacities {
  int64_t ridx_length = 0;  // at least the most rows below a supernode
  int64_t work = 0;         // variant 1: each half; variant 2: the shared buffer
  int64_t stack_depth = 0;  // highest update stack entry
  int64_t index_store = 0;  // relative indices of the stacked updates
  int64_t value_store = 0;  // packed values of the stacked updates
  int64_t widest = 0;       // reference diagonal
};
// The capacities a structure needs: variant 1 (threshold above every update)
// or variant 2 with threshold tau. Status 0, 1 (no memory), 4 (supernodes not
// post-ordered).
int32_t variant_capacities_needed(const Sx2Factor& s, const std::vector<int32_t>& snode_etree, int64_t tau,
                                  bool variant2, VariantCapacities& out);

// Forwarded dense updates. status: 0; 1 when the work storage cannot be
// allocated; 4 when the supernodes are not post-ordered or a capacity is
// short (a line on standard output says which; nothing changed). A trace of
// nine lines ends every call that got its storage.
void snll_factor_variant1(const Sx2Factor& s, const std::vector<int32_t>& snode_etree, double* ELNZ,
                          int32_t* iszero, bool ldl, double abs_tol, double rel_tol, int32_t nb,
                          const VariantCapacities& cap, int32_t& rank, int32_t& status);
// Updates of order tau or more panel-packed, pending and new updates sharing
// one buffer.
void snll_factor_variant2(const Sx2Factor& s, const std::vector<int32_t>& snode_etree, double* ELNZ,
                          int32_t* iszero, bool ldl, double abs_tol, double rel_tol, int32_t nb, int32_t tau,
                          const VariantCapacities& cap, int32_t& rank, int32_t& status);

// C := beta*C + alpha*A*A' on the lower triangle of the panel-packed C (order
// n, kC panels of size b); A is n x k with leading dimension lda.
void syrk_panel_packed(int64_t n, int64_t k, double alpha, const double* A, int64_t lda, double beta, double* C,
                       int64_t b, int64_t kC);
// The dense step of one normal supernode: the reference diagonal of D (w x w)
// into a, the Kachman factorization of D (count: replaced pivots, flags in
// iszero), then, when r > 0, the r rows below (B, r x w) solved and their
// rank-w update subtracted from C: panel-packed (kU panels of size b) when
// panel is set, else dense of order r. status is 0. The caller subtracts
// count from its rank.
void factor_snode_block(int64_t w, int64_t r, double* D, double* B, double* C, double* a, bool panel, int64_t b,
                        int64_t kU, double abs_tol, double rel_tol, int32_t nb, int32_t* iszero, int32_t& count,
                        int32_t& status);
// Storage of an update of order m: dense below tau (k = 0, size m*m, or 1 for
// m = 0), else panel-packed (k panels, b*b*k*(k+1)/2 values).
void update_storage_size(int64_t m, int64_t b, int64_t tau, int64_t& k, int64_t& size);

}  // namespace orvex::supernodal
