// Shared pieces of the selected inversion's gathers and products.
#pragma once

#include <cstdint>

#include "supernodal/snll_factor.h"
#include "supernodal/sx2_positions.h"

namespace orvex::supernodal::spinv_detail {

// Copies C(i..nr-1, i) (0-based i) to dst[0..]: the stored elements
// (rows[k], rows[i]), k >= i. A panel-packed owner is addressed through
// EXIDIAG, or by the panel formula when EXIDIAG is null. A row its owner does
// not store leaves its value unwritten.
void gather_column(const Sx2Factor& l, const double* ELNZ, const int64_t* EXIDIAG, int32_t nr, const int32_t* rows,
                   int32_t i, double* dst);

// The products of panel p (1-based) of a packed C whose diagonal block D has
// leading dimension ld: its diagonal DSYMM and, below it, two DGEMMs.
void panel_products(int32_t nr, int32_t w, double* Z2, int64_t ldz, const double* D, int64_t ld, int32_t p,
                    int32_t Zc, int32_t blksz, const double* T2);

// Z2 (nr x w, leading dimension ldz) := 0.
void clear_block(int32_t nr, int32_t w, double* Z2, int64_t ldz);

}  // namespace orvex::supernodal::spinv_detail

namespace orvex::supernodal::spinv_detail {

// tstep0: T2 = -L_SJ (the nb x w block below V's w x w diagonal block).
void negated_copy(int64_t count, const double* from, double* to);

// tstep1a to tstep5 column by column for supernode block V (w columns, nb
// rows below, Z2 = C T2 already over the rows below): M = -L_JJ and the
// diagonal go to area (w*w + w values).
void column_form_steps(double* V, int64_t w, int64_t nb, const double* T2, double* area);

}  // namespace orvex::supernodal::spinv_detail

namespace orvex::supernodal::spinv_detail {

// One supernode's block in ELNZ: f its first column, w its width, nb its rows
// below, K its panel count when panel-packed.
struct SnodeBlock {
  int64_t f = 0, w = 0, nb = 0, K = 0;
  bool packed = false;
  double* V = nullptr;
  int64_t b = 1;
  SnodeBlock(const Sx2Factor& l, int32_t s, double* ELNZ)
      : f(l.snode[s - 1]),
        w(l.snode[s] - f),
        nb(l.XBSUB[s] - l.XBSUB[s - 1]),
        K((w + l.b - 1) / l.b),
        packed(panel_packed(w, nb, l.b)),
        V(ELNZ + (l.EXTLNZ[s - 1] - 1)),
        b(l.b) {}
  // Local element (i, j), j <= i < w, of the diagonal block.
  double& at(int64_t i, int64_t j) const { return packed ? V[panel_offset(i, j, K, b)] : V[j * w + i]; }
};

}  // namespace orvex::supernodal::spinv_detail
