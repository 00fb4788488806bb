// Flush-to-zero and denormals-are-zero on the SSE unit: the computations are
// meant to run with denormals treated as zero, which also keeps them fast.
#include "runtime/fpmode.h"

#include <omp.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define ORVEX_HAVE_MXCSR 1
#endif

namespace orvex::runtime {

#ifdef ORVEX_HAVE_MXCSR
namespace {
constexpr unsigned kFtzBit = 0x8000;
constexpr unsigned kDazBit = 0x0040;
}  // namespace

void set_ftz_daz() { _mm_setcsr(_mm_getcsr() | kFtzBit | kDazBit); }

bool ftz_daz_enabled() { return (_mm_getcsr() & (kFtzBit | kDazBit)) == (kFtzBit | kDazBit); }

// OpenMP keeps the threads of a team for the later teams of the same
// thread, so every team of the step up to `team` threads meets the modes.
FtzDazScope::FtzDazScope(int team) : saved_(_mm_getcsr()), team_(team < 1 ? 1 : team) {
  set_ftz_daz();
  if (team_ > 1 && !omp_in_parallel()) {
#pragma omp parallel num_threads(team_)
    set_ftz_daz();
  }
}

FtzDazScope::~FtzDazScope() {
  const unsigned modes = saved_ & (kFtzBit | kDazBit);
  auto restore = [modes] { _mm_setcsr((_mm_getcsr() & ~(kFtzBit | kDazBit)) | modes); };
  restore();
  if (team_ > 1 && !omp_in_parallel()) {
#pragma omp parallel num_threads(team_)
    restore();
  }
}
#else
void set_ftz_daz() {}

bool ftz_daz_enabled() { return false; }

FtzDazScope::FtzDazScope(int team) : team_(team) {}
FtzDazScope::~FtzDazScope() = default;
#endif

}  // namespace orvex::runtime
