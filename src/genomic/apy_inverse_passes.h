// The products of the APY inverse's blocks Gpp (core by core, symmetric, its
// lower triangle) and Gpy (core by non-core) with a few columns at once, each
// in one pass over its block: while a column is at hand it gives its dot
// products with the columns and its share of the other rows' sums, so that
// each block is read from memory once per call, on the caller's team, with
// the same bits on any team.
#pragma once

#include <cstdint>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Rows of the core animals one task of the pass takes (the last strip may
// be shorter): about a thirty-second of nc, a multiple of eight within
// 128 .. 512. It depends on nc alone, and so do the pass's results.
int64_t gpy_strip_rows(int64_t nc);

// With Q and P of nc + ny rows and na columns (leading dimension ld), the
// first nc rows core and the rest non-core animals:
//   P(0..nc-1, :) += Gpy · Q(nc.., :)   and   P(nc.., :) := Gpy' · Q(0..nc-1, :),
// Gpy (nc × ny, by columns) taken in passes of `width` columns in column
// order (at least 1; ny for the whole block), on `team` threads. A pass is
// cut into up to sixteen chunks of columns by its width alone (fewer for a
// very large core with many columns); each thread reads a chunk's columns
// from memory side by side, eight at a time, and sums the chunk's products
// for the core rows in column order (chunk c of every pass into the same
// sums); after the last pass the chunks' sums are added in chunk order.
// Each dot product adds the strips' sums in row order. The results are the same bits for any team; two
// widths differ by rounding. `build` picks the processor build (-1 the best; tests compare them).
void gpy_products(runtime::MatrixRef<const double> gpy, const double* q, double* p, int64_t ld, int32_t na,
                  int64_t width, int team, int build = -1);

// P(0..nc-1, :) := Gpp · Q(0..nc-1, :) for the symmetric Gpp (nc × nc, by
// columns) of which only the lower triangle is read, on `team` threads: each
// element adds the products of the columns before its row in column order,
// then the diagonal's, then the strips' dot products below it in row order;
// the same bits for any team. `build` as for gpy_products; `width` (columns
// a pass takes, 0: as many as 2 MB of dot products hold) lets tests cut the
// passes short.
void gpp_product(runtime::MatrixRef<const double> gpp, const double* q, double* p, int64_t ld, int32_t na, int team,
                 int build = -1, int64_t width = 0);

}  // namespace orvex::genomic
