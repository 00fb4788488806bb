/*
 * Keeps one integer in a function-local static, built on first use.
 */
#pragma once

namespace orvex::stats {

struct OrphanState {
  int n = 0;
};
inline OrphanState& orphan_state() {
  static OrphanState s;
  return s;
}

}  // namespace orvex::stats
