// Shape checks and work arrays of the H-matrix routines.
#include "singlestep/hmatrix_blas.h"

#include <new>
#include <string>

#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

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
    b.gpy = rt::MatrixRef<double>(nullptr, nc, ny);
  }
  if (ok && apy.Gyy) {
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

std::vector<double> hmatrix_work_array(std::string_view routine, int64_t count) {
  count = count > 0 ? count : 0;
  const int64_t available = rt::memory_available_bytes();
  // Under overcommit an array too large for the machine would fail only when touched.
  bool fits = available < 0 || static_cast<double>(count) * sizeof(double) <= static_cast<double>(available);
  std::vector<double> v;
  if (fits) {
    try {
      v.assign(static_cast<size_t>(count), 0.0);
    } catch (const std::bad_alloc&) {
      fits = false;
    }
  }
  if (!fits)
    rt::stop_with_lines(
        {rt::fmt("(A,A,I0,A)", std::string(routine), ": not enough memory for a work array of ", count, " reals")});
  return v;
}

}  // namespace orvex::singlestep
