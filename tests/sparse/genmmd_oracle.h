// A frozen copy of the multiple minimum degree ordering as it stood before
// its data structures were reworked for speed: the oracle that the reworked
// routine must match order for order. One mend is applied to the copy as to
// the routine: with delta > 0 a batch no longer reads the degree lists past
// degree n (which gave arbitrary orders or overwrote memory).
#pragma once

#include <cstdint>

namespace orvex::sparse::oracle {

void genmmd_order_oracle(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm,
                         int32_t delta, int32_t* dhead, int32_t* qsize, int32_t* llist, int32_t* marker,
                         int32_t maxint, int32_t& nofsub);

}  // namespace orvex::sparse::oracle
