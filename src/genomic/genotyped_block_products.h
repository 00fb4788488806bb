// Genomic block products for the family's solvers that iterate on data:
// y := y + w·(C ⊗ M)·x at the genotyped animals' equations of a group of
// correlated effects, C the group's covariance block and M a dense block over
// the genotyped animals or its inverse (applied by conjugate gradients, never
// formed). Also the pieces every product of this kind shares: the group's
// checks, the gather of its active (effect, trait) blocks into columns and the
// combination of the product columns back into y.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/model_array.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr std::string_view kBlockProductLabel = "Ax_g_usr_add_densem_mt";
inline constexpr std::string_view kProductSizesLabel = "Ay=z size y, z";
inline constexpr std::string_view kMatVecOptionRefused = "Matrix- Vector multiplication option not available (1-5)";

// A group of ne correlated effects ieff..ieff+ne-1 with ntr traits, as a
// product call names it: `off` holds the level offset of effect e at entry
// e-1, w is the call's weight.
struct GroupCall {
  int32_t ieff = 1;
  std::span<const int32_t> off;
  int32_t ne = 0;
  int32_t ntr = 0;
  double w = 0.0;

  // ntr·(off(ieff+e) + code − 1) + t, from 1.
  int64_t equation(int64_t code, int32_t e, int32_t t) const;
  // G(ieff, ra·ntr + ta, rb·ntr + tb) of the model description.
  double coefficient(int32_t ra, int32_t ta, int32_t rb, int32_t tb) const;
  int32_t blocks() const { return ne > 0 && ntr > 0 ? ne * ntr : 0; }
};

// The number of (effect, trait) blocks e = 0..ne-1, t = 1..ntr whose diagonal
// G(ieff, e·ntr + t, e·ntr + t) is not zero (a NaN counts); 0 when ne or ntr
// is below 1. G is laid out as the model description's covariance array.
int32_t count_nonzero_g_diagonal(int32_t ieff, int32_t ne, int32_t ntr, const model::Array<double>& G);

// Replaces the genomic message level by msg when given and returns the level
// in force; above 2 prints `label` and `shown`, above 9 (with sizes_line) the
// lengths of y and x.
int32_t open_group_product(std::string_view label, int64_t shown, int64_t y_size, int64_t x_size,
                           std::optional<int32_t> msg, bool sizes_line = true);

// Stops with "<routine>: ..." unless the group's covariance positions lie in
// the model's covariance array and its effects in the level offsets, and the
// equations of codes lo..hi of every effect and trait lie within 1..room.
void check_group_call(std::string_view routine, const GroupCall& g, int64_t lo, int64_t hi, int64_t room);
// The genotyped animals' codes, after stopping with "<routine>: ..." unless
// there are exactly n of them, each at least 1.
std::span<const int32_t> genotyped_codes_of_order(std::string_view routine, int64_t n);

// The active blocks of a group: map[e·ntr + t − 1] is the column (from 1) of
// block (e, t), or 0 when it is inactive; columns follow e outer, t inner.
struct ActiveColumns {
  std::vector<int32_t> map;
  int32_t nactive = 0;
};
ActiveColumns active_columns(const GroupCall& g);

// Z(k, j) := x(eq(codes[k], e, t)) for the active block (e, t) of column j and
// every k; Z has codes.size() rows and nactive columns.
void gather_active_columns(const GroupCall& g, const ActiveColumns& a, std::span<const int32_t> codes,
                           runtime::VectorRef<const double> x, runtime::MatrixRef<double> Z);
// For every block (ey, ty), active or not: y(eq(codes[k], ey, ty)) += a(k),
// a the sum over the active (ex, tx) with a coefficient
// c = G(ieff, ey·ntr + ty, ex·ntr + tx) that is not zero of (c·w)·Z(k, column),
// added in the order ex outer, tx inner.
void combine_active_columns(const GroupCall& g, const ActiveColumns& a, std::span<const int32_t> codes,
                            runtime::MatrixRef<const double> Z, runtime::VectorRef<double> y);

// The pairwise form: for every pair of (effect, trait) blocks with a coefficient
// G(ieff, ex·ntr + tx, ey·ntr + ty) that is not zero, y's block (ey, ty) grows by
// (c·w) B x-block or (with solve) (c·w) B⁻¹ x-block. The multiply routine is
// chosen by the option whichMatVecMult (1-5); a solve of an all-zero x block
// prints ngen and its count of zeros and skips that pair only. B's order must
// be the number of genotyped animals; 0 stops with "Ax_g_usr_add_densem_mt: n=0".
void Ax_g_usr_add_densem_mt(const sparse::densem& B, runtime::VectorRef<double> y,
                            runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> off,
                            int32_t ne, int32_t ntr, double w, std::optional<bool> solve = std::nullopt,
                            std::optional<int32_t> msg = std::nullopt);
// The gathered-columns form: one product (all active columns together) or one
// solve per active block, then the combination; the x blocks of inactive blocks
// are never read.
void ax_g_usr_add_densem_mt_2(const sparse::densem& B, runtime::VectorRef<double> y,
                              runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> off,
                              int32_t ne, int32_t ntr, double w, std::optional<bool> solve = std::nullopt,
                              std::optional<int32_t> msg = std::nullopt);
// The pairwise form with a two-letter selector of the y-side and x-side codes
// ("0": the animal's own code, "A": N + k, "G": N + ngen + k, N the genomic
// pedigree's animals); any other selector is refused with a message.
void ax_g_usr_add_densem_mt_4(const sparse::densem& B, runtime::VectorRef<double> y,
                              runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> off,
                              int32_t ne, int32_t ntr, double w, std::string_view selector,
                              std::optional<bool> solve = std::nullopt, std::optional<int32_t> msg = std::nullopt);

}  // namespace orvex::genomic
