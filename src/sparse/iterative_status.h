// What the iterative solvers share: how a solve ended (their optional status
// output) and the check of the vectors they are given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/units.h"

namespace orvex::sparse {

inline constexpr int kSolveConverged = 0;     // the convergence criterion was met (or b = 0: x = 0)
inline constexpr int kSolveRoundLimit = 1;    // the maximum number of rounds was reached first
inline constexpr int kSolveBreakdown = 2;     // a zero divisor ended the loop; x is the last finite iterate
inline constexpr int kSolveZeroDiagonal = 3;  // relaxation skipped a row whose diagonal is 0

// Stops when b or x is shorter than the order n.
inline void check_solve_lengths(std::string_view routine, int32_t n, std::span<const double> b,
                                std::span<double> x) {
  if (static_cast<int64_t>(b.size()) < n || static_cast<int64_t>(x.size()) < n) {
    runtime::stop_with_list("ERROR: " + std::string(routine) + ": b or x shorter than the order", n);
  }
}

}  // namespace orvex::sparse
