// Floating-point mode of the vector unit.
#pragma once

namespace orvex::runtime {

// Switches the SSE unit to flush-to-zero and denormals-are-zero (called at the
// program start; the mode holds for the thread that calls it). No-op where the
// processor has no such mode.
void set_ftz_daz();
// True when both modes are on for the calling thread.
bool ftz_daz_enabled();

// The program's arithmetic runs with both modes on. A library step that
// may be called before they are (tests, benchmarks, other programs) holds
// this object while it computes: the calling thread and every thread of an
// OpenMP team of `team` run in the modes, so its results depend neither on
// the caller's modes nor on the threads that do the work. At the end the
// calling thread and the team's threads take the caller's modes back.
class FtzDazScope {
 public:
  explicit FtzDazScope(int team);
  ~FtzDazScope();
  FtzDazScope(const FtzDazScope&) = delete;
  FtzDazScope& operator=(const FtzDazScope&) = delete;

 private:
  unsigned saved_ = 0;
  int team_ = 1;
};

}  // namespace orvex::runtime
