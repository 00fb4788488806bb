// Shape checks and work arrays of the H-matrix routines.
#include "singlestep/hmatrix_blas.h"

#include <new>
#include <string>

#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

// Guards the memory handed to BLAS by the H-matrix code: block extents are checked before raw
// pointers go out, and a work array that does not fit ends in a one-line stop. The APY check
// carries one flag through its three blocks, so a failed block skips the later tests and ends in
// stop_hmatrix_shape. Both array functions share one template, which compares the count with the
// available memory before it allocates. The loop team functions decide when a loop is long enough
// for several threads.
ApyBlasBlocks apy_blas_blocks(std::string_view routine, genomic::apy_structure& apy) {
  ApyBlasBlocks b;
  b.nc = apy.nCore;
  b.ny = apy.nYoung;
  const int64_t nc = apy.nCore, ny = apy.nYoung;
  bool ok = nc >= 0 && ny >= 0;
  if (ok && apy.Gpp) {
    ok = apy.Gpp->rows() == nc && apy.Gpp->cols() == nc;
    b.gpp = apy.Gpp->ref();
  } else if (ok) {
    ok = nc == 0;
  }
  if (ok && apy.Gpy.present()) {
    ok = apy.Gpy.rows() == nc && apy.Gpy.cols() == ny;
    b.gpy = apy.Gpy.ref();
  } else if (ok) {
    ok = nc == 0 || ny == 0;
    // An absent Gpy still gets its extents nc by ny; one of them must be 0 here, so the null
    // pointer has no element to read.
    b.gpy = rt::MatrixRef<double>(nullptr, nc, ny);
  }
  if (ok && apy.Gyy) {
    // A longer Gyy passes; b.gyy carries no length, so ny is the bound for reading it.
    ok = static_cast<int64_t>(apy.Gyy->size()) >= ny;
    b.gyy = apy.Gyy->data();
  } else if (ok) {
    ok = ny == 0;
  }
  if (!ok) stop_hmatrix_shape(routine, "the APY blocks do not match nCore and nYoung");
  return b;
}

ApyBlasBlocks apy_blas_blocks(std::string_view routine, const genomic::apy_structure& apy) {
  // The blocks are only read through the result.
  return apy_blas_blocks(routine, const_cast<genomic::apy_structure&>(apy));
}

void stop_hmatrix_shape(std::string_view routine, std::string_view what) {
  std::string line(routine);
  line += ": ";
  line += what;
  rt::stop_with_lines({line});
}

namespace {

// Whether `count` reals fit the memory the run can use. Under overcommit an
// array too large for the machine would fail only when touched.
bool hmatrix_array_fits(int64_t count) {
  const int64_t available = rt::memory_available_bytes();
  // A negative figure counts as no limit. The size is formed in double because 2^61 reals are 2^64
  // bytes, which would wrap to 0 in 64-bit integers.
  return available < 0 || static_cast<double>(count) * sizeof(double) <= static_cast<double>(available);
}

[[noreturn]] void stop_hmatrix_array(std::string_view routine, int64_t count) {
  rt::stop_with_lines(
      {rt::fmt("(A,A,I0,A)", std::string(routine), ": not enough memory for a work array of ", count, " reals")});
}

template <class Vector>
Vector hmatrix_array(std::string_view routine, int64_t count, bool zero) {
  // A negative count gives an empty array.
  count = count > 0 ? count : 0;
  Vector v;
  bool fits = hmatrix_array_fits(count);
  if (fits) {
    try {
      if (zero) {
        v.assign(static_cast<size_t>(count), 0.0);
      } else {
        v.resize(static_cast<size_t>(count));
      }
    } catch (const std::bad_alloc&) {
      fits = false;
    }
  }
  if (!fits) stop_hmatrix_array(routine, count);
  return v;
}

// Below this many values a loop stays on the calling thread.
constexpr int64_t kHmatrixParallelValues = int64_t{1} << 16;

}  // namespace

std::vector<double> hmatrix_work_array(std::string_view routine, int64_t count) {
  return hmatrix_array<std::vector<double>>(routine, count, true);
}

rt::UnsetVector<double> hmatrix_unset_array(std::string_view routine, int64_t count) {
  return hmatrix_array<rt::UnsetVector<double>>(routine, count, false);
}

int hmatrix_loop_team(int64_t elements, int team) {
  // 65535 values stay on one thread; 65536 get the team.
  return elements >= kHmatrixParallelValues ? rt::team_size(team) : 1;
}

int hmatrix_loop_team(int64_t elements) { return hmatrix_loop_team(elements, rt::caller_team()); }

}  // namespace orvex::singlestep
