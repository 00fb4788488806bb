// How an iterative solve ended: the optional status output of the solvers.
#pragma once

namespace orvex::sparse {

inline constexpr int kSolveConverged = 0;     // the convergence criterion was met (or b = 0: x = 0)
inline constexpr int kSolveRoundLimit = 1;    // the maximum number of rounds was reached first
inline constexpr int kSolveBreakdown = 2;     // a zero divisor ended the loop; x is the last finite iterate
inline constexpr int kSolveZeroDiagonal = 3;  // relaxation skipped a row whose diagonal is 0

}  // namespace orvex::sparse
