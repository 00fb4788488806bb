// Flush-to-zero and denormals-are-zero on the SSE unit: the computations are
// meant to run with denormals treated as zero, which also keeps them fast.
#include "runtime/fpmode.h"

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
#else
void set_ftz_daz() {}

bool ftz_daz_enabled() { return false; }
#endif

}  // namespace orvex::runtime
