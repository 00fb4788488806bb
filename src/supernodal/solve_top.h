// Block solves on a factor whose last supernodes make a wide, nearly dense
// top above narrow ones (the inverse of a large relationship matrix: a root
// of thousands of columns over runs of one-column supernodes). The narrow
// part below the top is solved a slice of right-hand sides at a time as on
// any narrow factor; the top is solved once for a whole group of slices side
// by side, so that its triangle is read once per group instead of once per
// slice and its products run over hundreds of right-hand sides at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "supernodal/vurl_solve.h"

namespace orvex::supernodal {

// A factor cut in two at its wide top: `below` is the factor with only the
// supernodes before the top (all n equations, so that their updates reach
// the top's rows); `top` the top's supernodes as a factor of their own,
// equation c of the factor being equation c - (first - 1) of `top`. Both
// share the factor's values and the top its flags.
struct FactorTop {
  int32_t first = 0;       // its first equation
  int64_t widest = 0;      // columns of the top's widest supernode
  int64_t most_below = 0;  // rows below any of the top's supernodes, at most
  Sx2Factor below, top;
  std::vector<int32_t> snode, bsub;
  std::vector<int64_t> xbsub;
  // for each supernode below the top, where its rows in the top start in
  // BSUB (0-based)
  std::vector<int64_t> top_rows;
};

// Entries of supernode s (1-based) of f: its diagonal triangle and the rows
// below it.
inline double supernode_entries(const Sx2Factor& f, int32_t s) {
  const double w = f.snode[s] - f.snode[s - 1];
  return w * (w + 1) / 2 + w * static_cast<double>(f.XBSUB[s] - f.XBSUB[s - 1]);
}

// The first supernode of the factor's wide top, or 0 when it has none that
// pays: the run of supernodes at least kTopLeast columns wide that ends the
// factor, when some supernode comes before it, the run holds at least half
// of the factor's entries and the supernodes before it are mostly narrow
// (their entries in supernodes of 8 columns or more under half of theirs).
// any: every such run with a supernode before it (tests).
constexpr int32_t kTopLeast = 8;
int32_t wide_top_start(const Sx2Factor& f, bool any = false);

// The two parts of f cut before supernode s_top (1 < s_top <= ns). Throws
// std::bad_alloc when its small arrays cannot be had.
void split_at_top(const Sx2Factor& f, int32_t s_top, FactorTop& out);

// How the slices go through a factor with a wide top. Slices (lanes[q]
// values a row, a multiple of 8) are taken in groups of `group`: each
// group's slices are first moved in and solved forward below the top
// (run(q, 1, slot, t) on buffer rows(slot), t the thread of the team, 0 to
// team-1), then the group's top rows are solved side by side, then each
// slice is solved backward below the top and moved out (run(q, 2, slot, t)). team threads share the slices of a
// phase and the top in pieces of whole slices. A right-hand side's values do not depend on the group, the pieces or
// the team: the top's passes never mix lanes. Returns false, before any work, when the room cannot be had.
struct TopSlices {
  const FactorTop* split = nullptr;
  std::vector<int32_t> lanes;
  int32_t group = 1;
  std::function<void(int32_t q, int phase, int32_t slot, int thread)> run;
  std::function<double*(int32_t slot)> rows;
};
bool solve_with_top(const TopSlices& s, bool ldl, int team, int build);

}  // namespace orvex::supernodal
