// The supernodal solver's task driver VURLPAK, one entry for 4-byte and one
// for 8-byte row pointers over one body: each call runs one task on the
// process-wide state, first running the ordering, symbolic and numeric steps
// the task needs and has not got yet, and discarding results a repeated step
// makes stale. Also the constraint setter, the ordering-method setter and the
// small copy and constraint entries around the state.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/matrix_ref.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

// Optional arguments of VURLPAK; a null pointer (or a view without data) is
// an absent argument. `Index` is the element type of the row pointers `ia`
// (int32_t for the 4-byte entry, int64_t for the 8-byte one). Logical arrays
// hold one 4-byte word per equation (true = all bits set; the lowest bit is
// read). Views may be strided: the driver copies them into contiguous
// temporaries where a step needs that.
template <class Index>
struct BasicVurlpakArgs {
  const int32_t* n = nullptr;              // order of the matrix
  runtime::VectorRef<const Index> ia;      // n+1 row pointers of the upper triangle, ia(1) = 1
  runtime::VectorRef<const int32_t> ja;    // column indices
  runtime::VectorRef<double> a;            // values; tasks 60, 61 write the inverse's entries
  runtime::VectorRef<int32_t> perm;        // caller's order (task 11) / the order found
  runtime::VectorRef<int32_t> iperm;       // inverse order
  runtime::VectorRef<const double> rhs;    // right-hand side or input vector
  runtime::VectorRef<double> sol;          // solution or product
  const int32_t* trans = nullptr;          // several right-hand sides: odd = one per row (nrhs x n)
  const int32_t* nrhs = nullptr;           // number of right-hand sides
  runtime::MatrixRef<const double> B;      // right-hand sides
  runtime::MatrixRef<double> X;            // solutions (the shape of the block solved)
  runtime::VectorRef<const int32_t> setc;  // constraints to set (caller's numbering)
  runtime::VectorRef<int32_t> getc;        // constraints found
  runtime::VectorRef<int32_t> iparm_all;   // whole IPARM, low 32 bits (128 entries)
  runtime::VectorRef<double> rparm_all;    // whole RPARM, 128 entries
  const int32_t* code = nullptr;           // parameter code 1..128 (tasks 2, 3)
  int32_t* ivalue = nullptr;               // integer parameter value
  double* rvalue = nullptr;                // real parameter value
  runtime::VectorRef<int64_t> iparm_all8;  // whole IPARM, 64-bit (128 entries)
  runtime::VectorRef<double> rparm_all2;   // second form of the whole RPARM
  int64_t* ivalue8 = nullptr;              // integer parameter value, 64-bit
  double* rvalue2 = nullptr;               // second form of the real value
  int32_t* unit_or_rank = nullptr;         // state-file unit (74, 75); receives the rank
  double* det = nullptr;                   // determinant (54) or log-determinant (55)
  vurl_state* state = nullptr;             // snapshot object (71 to 73)
  int32_t verbosity = 0;                   // |v| >= 2 task lines, >= 3 every report; < 0 stops on failure
  int32_t* status = nullptr;               // the task's status code (0 = success)
};
using VurlpakArgs = BasicVurlpakArgs<int32_t>;
using VurlpakArgsIa8 = BasicVurlpakArgs<int64_t>;

// Runs task `task` (4-byte row pointers; statistics report with width 4).
void VURLPAK(int32_t task, const VurlpakArgs& args);
// Runs task `task` (8-byte row pointers; statistics report with width 8).
void VURLPAK(int64_t task, const VurlpakArgsIa8& args);

// The 64-character blank-padded name of a task; "something" for codes without one.
std::string vurlpak_task_name(int32_t task);

// Stores flags(i) into iszero(iperm(i)) for i = 1..n and marks user
// constraints present (user_constraints = 1). Status 0; 3 below status 20 or
// without iszero; 4 when n is not the order of the state or a flag array is short.
void vurl_set_constraints(int32_t n, runtime::VectorRef<const int32_t> flags, int32_t& status);

// Task 2 with code 13: the ordering method of the next ordering.
void vurl_set_ordering_method(int32_t method);

// Empties the rows and columns of the constrained equations of a matrix in
// compressed upper rows (diagonal := value, right-hand side := 0) and
// records the flags in the state as vurl_set_constraints does when the
// state has them. Status 0, or 4 (nothing changed) when the state records
// flags for another order or `ia`, `ja`, `a`, `setc` or `rhs` are too short.
void vurl_apply_constraints(int32_t n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                            runtime::VectorRef<double> a, runtime::VectorRef<const int32_t> setc, double value,
                            int32_t& status, runtime::VectorRef<double> rhs = {});
void vurl_apply_constraints_ia8(int32_t n, runtime::VectorRef<const int64_t> ia,
                                runtime::VectorRef<const int32_t> ja, runtime::VectorRef<double> a,
                                runtime::VectorRef<const int32_t> setc, double value, int32_t& status,
                                runtime::VectorRef<double> rhs = {});

// Copies of the state's arrays (at most the state's n entries each; the rest
// of a longer array is left alone). vurl_get_ordering needs status 20.
void vurl_get_ordering(runtime::VectorRef<int32_t> perm_out, runtime::VectorRef<int32_t> iperm_out);
void vurl_get_sol2snode(runtime::VectorRef<int32_t> snode_out);
// The defaults of IPARM and RPARM into a caller's arrays (see the definition
// for what count clears); iparm_out needs 90 and rparm_out 12 entries at least.
void vurl_default_parameters(int32_t count, runtime::VectorRef<int64_t> iparm_out,
                             runtime::VectorRef<double> rparm_out);

}  // namespace orvex::supernodal
