// Which of the three compiled builds of a kernel runs: 2 AVX-512, 1 AVX2,
// 0 plain. Each kernel family states what its two vector builds need of the
// processor; a build asked for that the processor lacks (or -1) gives way to
// the best one it has.
#pragma once

namespace orvex::supernodal {

struct cpu_builds {
  bool has2 = false;  // the processor has what build 2 needs
  bool has1 = false;  // ... and what build 1 needs
  int best() const { return has2 ? 2 : has1 ? 1 : 0; }
  bool runs(int build) const { return build == 0 || (build == 1 && has1) || (build == 2 && has2); }
  int usable(int build) const { return runs(build) ? build : best(); }
};

}  // namespace orvex::supernodal
