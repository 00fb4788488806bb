// A factor over arrays a test keeps by name: the pointers go into them, the
// lengths are theirs, so they must outlive the factor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "supernodal/sx2_factor.h"

namespace orvex::supernodal::testing {

inline Sx2Factor factor_of(int32_t n, int64_t b, const std::vector<int64_t>& EXTLNZ,
                           const std::vector<int64_t>& XBSUB, const std::vector<int32_t>& BSUB,
                           std::span<const double> ELNZ, const std::vector<int32_t>& sol2snode,
                           const std::vector<int32_t>& snode, const std::vector<int32_t>* iszero = nullptr) {
  struct {
    const std::vector<int64_t>& EXTLNZ;
    const std::vector<int64_t>& XBSUB;
    const std::vector<int32_t>& BSUB;
    std::span<const double> ELNZ;
    const std::vector<int32_t>& sol2snode;
    const std::vector<int32_t>& snode;
  } arrays{EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode};
  Sx2Factor f = factor_over(arrays, n, b);
  if (iszero != nullptr) {
    f.iszero = iszero->data();
    f.held.iszero = iszero->size();
  }
  return f;
}

}  // namespace orvex::supernodal::testing
