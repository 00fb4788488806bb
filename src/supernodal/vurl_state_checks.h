// Checks of a solver state that comes from outside the process (the state
// file): before it replaces the solver's state, every array must agree with
// the others and with the counts of the parameter block, so that no later
// solve, refactorization, sparse inverse or report indexes outside them.
#pragma once

#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

// True when the snapshot describes a state the solver's own steps could have
// left: a known status word with the arrays that status needs; parameter
// words that their set rules allow; perm and iperm a permutation and its
// inverse of 1..n; snode rising from 1 to n + 1 with sol2snode naming each
// column's supernode; EXTLNZ giving each supernode exactly its block of ELNZ
// and XBSUB its rows of BSUB; the rows below each supernode rising, below its
// columns, within n and inside the structure of the supernode that receives
// them; and snode_etree naming that supernode (0 for a root).
bool stored_state_consistent(const vurl_state& t);

}  // namespace orvex::supernodal
