// The classic sparse package: one driver that performs one operation per call
// on a caller-owned work storage of 4-byte words (ordering, symbolic and
// numeric factorization, solves, products, determinants, selected inverse,
// copies of its state), and the package's process-wide record of counters.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/units.h"

namespace orvex::sparse {

// The package's process-wide record: 50 slots of 8 bytes, whose numbers the
// state file and the copies fix. Integer slots hold a 32-bit value in their
// first 4 bytes; the others hold counts and CPU seconds as float64. Slots
// without a name stay zero.
struct QordaStateRecord {
  std::array<double, 50> slots{};
  // Integer slots.
  int32_t nofsub() const { return get_int(1); }  // compressed subscripts
  void set_nofsub(int32_t v) { set_int(1, v); }
  int32_t maxlnz() const { return get_int(2); }  // off-diagonal factor values
  void set_maxlnz(int32_t v) { set_int(2, v); }
  int32_t max_needed() const { return get_int(3); }  // largest storage need checked
  void set_max_needed(int32_t v) { set_int(3, v); }
  int32_t nze() const { return get_int(4); }  // nze of the last call
  void set_nze(int32_t v) { set_int(4, v); }
  // Real slots (counts go up by 1.0).
  double& numeric_factorizations() { return slots[10]; }  // numeric factorizations
  double numeric_factorizations() const { return slots[10]; }
  double& solves() { return slots[11]; }  // solves
  double solves() const { return slots[11]; }
  double& sparse_solves() { return slots[12]; }  // sparse solves
  double sparse_solves() const { return slots[12]; }
  double& determinants() { return slots[13]; }  // determinant and log-determinant calls
  double determinants() const { return slots[13]; }
  double& inverses() { return slots[14]; }  // selected-inverse calls
  double inverses() const { return slots[14]; }
  double& cpu_total() { return slots[19]; }  // CPU seconds of all completed calls
  double cpu_total() const { return slots[19]; }
  double& cpu_ordering() { return slots[20]; }  // CPU seconds of the ordering
  double cpu_ordering() const { return slots[20]; }
  double& cpu_symbolic() { return slots[21]; }  // CPU seconds of the symbolic step
  double cpu_symbolic() const { return slots[21]; }
  double& cpu_numeric() { return slots[23]; }  // CPU seconds of the numeric step
  double cpu_numeric() const { return slots[23]; }
  double& cpu_solve() { return slots[24]; }  // CPU seconds of solves
  double cpu_solve() const { return slots[24]; }
  double& cpu_inverse() { return slots[25]; }  // CPU seconds of selected inverses
  double cpu_inverse() const { return slots[25]; }
  double& cpu_sparse_solve() { return slots[26]; }  // CPU seconds of sparse solves
  double cpu_sparse_solve() const { return slots[26]; }
  double& max_nodes_in() { return slots[29]; }  // largest n_in of a sparse solve
  double max_nodes_in() const { return slots[29]; }
  double& max_path() { return slots[30]; }  // largest path of a sparse solve
  double max_path() const { return slots[30]; }
  double& sum_nodes_in() { return slots[31]; }  // sum of n_in over sparse solves
  double sum_nodes_in() const { return slots[31]; }
  double& sum_nodes_out() { return slots[32]; }  // sum of n_out over sparse solves
  double sum_nodes_out() const { return slots[32]; }
  double& sum_forward_path() { return slots[33]; }  // sum of forward path lengths
  double sum_forward_path() const { return slots[33]; }
  double& sum_backward_path() { return slots[34]; }  // sum of backward path lengths
  double sum_backward_path() const { return slots[34]; }

  // Raw slot access, for the state file and the copies: slot 1..50.
  int32_t get_int(int slot) const;
  void set_int(int slot, int32_t value);

  // Not a slot (neither saved nor copied): what the work storage lacks after
  // a refused restore left the refused words in it. kStorageHoldsAll: nothing
  // lacks; kStorageHoldsOrdering: an ordering but no factor structure (after
  // 10 or 70); kStorageHoldsNothing: neither.
  int32_t storage_holds = 0;
};
inline constexpr int32_t kStorageHoldsAll = 0;
inline constexpr int32_t kStorageHoldsOrdering = 1;
inline constexpr int32_t kStorageHoldsNothing = 2;

// The one record of the process.
QordaStateRecord& qorda_state();
// Back to the start of the process (all slots zero).
void reset_qorda_state();

// Pivot tolerance of the factorization, the solves and the solution check.
inline constexpr double kQordaTolerance = 1e-8;
// Absolute lower bound of a kept pivot: 1e-8 in single precision, widened.
inline constexpr double kQordaAbsolutePivot = static_cast<double>(1e-8f);
// Marker bound of the ordering.
inline constexpr int32_t kQordaMaxint = 9999999;

// The operation codes of a driver call (QordaCall::option). A product or
// block code is its base plus kNoPrePermutation when the operand is already
// in factor order and kNoPostPermutation when the result stays in it.
namespace qorda_op {
inline constexpr int32_t kOrdering = 10;
inline constexpr int32_t kSymbolic = 20;
inline constexpr int32_t kNumeric = 40;
inline constexpr int32_t kSolve = 50;
inline constexpr int32_t kEliminationTree = 51;  // the tree of the sparse solves
inline constexpr int32_t kSparseSolve = 52;
inline constexpr int32_t kDeterminant = 54;
inline constexpr int32_t kLogDeterminant = 55;
inline constexpr int32_t kCheckSolution = 56;
inline constexpr int32_t kInverseKeepingFactor = 60;
inline constexpr int32_t kInverseInPlace = 61;
inline constexpr int32_t kReadOrdering = 70;
inline constexpr int32_t kCopyOut = 72;
inline constexpr int32_t kCopyIn = 73;
inline constexpr int32_t kWriteState = 74;
inline constexpr int32_t kReadState = 75;
inline constexpr int32_t kStatistics = 80;
inline constexpr int32_t kSizesAndPositions = 81;
inline constexpr int32_t kInverseTransposedTimes = 90;  // 90 to 93
inline constexpr int32_t kInverseTimes = 95;            // 95 to 98
inline constexpr int32_t kFactorTimes = 100;
inline constexpr int32_t kBlockInverseTimes = 115;  // 115 to 118
inline constexpr int32_t kNoPrePermutation = 2;
inline constexpr int32_t kNoPostPermutation = 1;
}  // namespace qorda_op

// The arguments of one driver call. Arrays are 0-based C++ arrays holding the
// 1-based vectors of the package (element 0 is position 1).
struct QordaCall {
  int32_t option = 0;
  int32_t n = 0;
  const int32_t* ia = nullptr;
  const int32_t* ja = nullptr;
  double* a = nullptr;                  // values; receives inverse elements from 61
  double* sol = nullptr;                // vector operand / scalar result
  int32_t flag = 0;                     // out
  int32_t iout = runtime::kStdoutUnit;  // messages, report and state file
  int32_t ioor = 99;                    // ordering file
  int32_t free = 0;                     // words available in work
  int32_t needed = 0;                   // out
  double* work = nullptr;               // the work storage: `free` 4-byte words, 8-byte aligned
  int32_t* nodes_in = nullptr;          // 81: 11 words out; 115-118: m and k0
  double* copy_words = nullptr;         // 72/73: copy of the work storage, same word positions
  double* copy_slots = nullptr;         // 72/73: copy of the 50 slots
  int32_t* rank = nullptr;              // written by 40
  // Sparse solves (51, 52) and the solution check (56).
  const int32_t* nodes_out = nullptr;  // 52: wanted nodes
  int32_t n_in = 0;
  int32_t n_out = 0;
  const double* values_in = nullptr;  // 52: values at nodes_in; 56: right-hand side b
  int32_t same_nodes = 0;
  // 60: the inverse on the full symmetric pattern of the input.
  int32_t* ia_out = nullptr;  // n+1
  int32_t* ja_out = nullptr;  // out_capacity
  double* a_out = nullptr;    // out_capacity
  int64_t out_capacity = 0;
  int64_t out_count = 0;  // out: elements written (or needed, flag 2)
};

// Performs one operation (codes 10, 20, 40, 50 to 52, 54 to 56, 60, 61, 70, 72 to 75, 80,
// 81, 90 to 93, 95 to 98, 100, 115 to 118). flag: 0 success; option*100+1 too
// little storage (needed set); option*10+1 layout index overflow; 7201 copy
// storage too small; -1/-2 unusable ordering file; -99 unknown code; 1 symbolic
// capacity exceeded, unreadable or inconsistent state file (75: the work
// storage then holds no usable factor) or inaccurate solution (56); 2 the
// output arrays of 60 are too short (out_count tells the room needed).
// After a refused 75 every operation that reads the ordering or the factor
// from the storage gives flag 1 and touches nothing, until 10 or 70 (then 20)
// rebuild them or 73 or 75 restore a whole factor.
void qorda_driver(QordaCall& c);

// First word positions of the persistent pieces for order n and nofsub.
struct QordaLayout {
  int64_t perm, invp, xlnz, xnzsub, nzsub, diag, lnz, end;
};
QordaLayout qorda_positions(int32_t n, int32_t nofsub, int32_t maxlnz);

// The factor D + L' in elimination order as compressed rows, read from the
// work storage at the given word positions. ia gets n+1 pointers, ja and a
// n + maxlnz elements.
void qorda_export_factor(int32_t n, const double* work, int64_t p_xlnz, int64_t p_xnzsub, int64_t p_nzsub,
                         int64_t p_diag, int64_t p_lnz, int32_t* ia, int32_t* ja, double* a);

// Field width of the permutation records of the ordering file for order n:
// 7 characters as long as every value fits, wider beyond.
int ordering_field_width(int32_t n);

}  // namespace orvex::sparse
