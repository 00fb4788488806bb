// Diagonal reduction and block weights of the APY G-inverse: plain element-wise
// changes in place, the same on any team.
#include "genomic/apy_scaling.h"

#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Works in place and leaves the flags and weights set, so a second call would multiply the blocks
// again. An absent block is passed over without a message.
void apy_special_scaling(apy_structure& apy) {
  const bool gpp_square = apy.Gpp && apy.Gpp->rows() == apy.nCore && apy.Gpp->cols() == apy.nCore;
  if (apy.diag_Gpp && gpp_square) {
    rt::write_list(rt::kStdoutUnit, "Special scaling: extract diagonals only");
    runtime::Matrix<double>& g = *apy.Gpp;
    // Both triangles are cleared, so readers of either half see the same diagonal matrix.
    for (int64_t j = 0; j < apy.nCore; ++j)
      for (int64_t i = 0; i < apy.nCore; ++i)
        if (i != j) g(i, j) = 0.0;
  }
  if (apy.micro_scaling && apy.Gpp && apy.Gpy.present() && apy.Gyy) {
    rt::write_list(rt::kStdoutUnit, "Special scaling: micro-scaling-factors based on inv(Gpp)");
    rt::write_list(rt::kStdoutUnit, "Suggested factors:");
  }
  // The comparison is exact because 1.0 is the record's default, meaning no weight was asked for.
  if (apy.TauGpp != 1.0 && apy.Gpp) {
    rt::write_list(rt::kStdoutUnit, "Special scaling: Gpp wtau_Gpp=", apy.TauGpp);
    runtime::Matrix<double>& g = *apy.Gpp;
    for (int64_t j = 0; j < g.cols(); ++j)
      for (int64_t i = 0; i < g.rows(); ++i) g(i, j) *= apy.TauGpp;
  }
  if (apy.TauGpy != 1.0 && apy.Gpy.present()) {
    rt::write_list(rt::kStdoutUnit, "Special scaling: Gpy wtau_Gpy=", apy.TauGpy);
    // The view writes straight into the block's storage; for a borrowed Gpy that changes the
    // values its owner holds.
    const runtime::MatrixRef<double> g = apy.Gpy.ref();
    for (int64_t j = 0; j < g.cols; ++j)
      for (int64_t i = 0; i < g.rows; ++i) g(i, j) *= apy.TauGpy;
  }
  if (apy.TauGyy != 1.0 && apy.Gyy) {
    rt::write_list(rt::kStdoutUnit, "Special scaling: Gyy wtau_Gyy=", apy.TauGyy);
    for (double& v : *apy.Gyy) v *= apy.TauGyy;
  }
}

}  // namespace orvex::genomic
