// Every process-wide state of this area back to what a fresh process holds.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::singlestep {

// The slot map of link_hash_ija: entry k (from 0) is the 1-based slot of the
// hash matrix that holds the element at position k of the linked compressed
// rows; with the order, table size and fill count it was built for. One pair
// of matrices is linked at a time, from one thread.
struct HashIjaLinkState {
  bool built = false;
  std::vector<int32_t> map;
  int32_t n = 0;
  int64_t size = 0;
  int64_t nel = 0;
};
HashIjaLinkState& hash_ija_link_state();
void reset_hash_ija_link_state();

// Test programs call it before and after each round of tests; a library user
// that runs several independent jobs in one process calls it between them.
void reset_singlestep_states();

}  // namespace orvex::singlestep
