// Breeding values with covariance H drawn from standard normal deviates: the
// genotyped animals of a sub-pedigree through one genomic factor (u2, with
// covariance G), the others conditioned on them through the pedigree,
//   u1 = A12 inv(A22) u2 + e1,  e1 with covariance inv(Ai11),
// A12 inv(A22) by the A22-inverse components and a Colleau product, e1 by a
// back substitution with the factor of Ai11. Nothing is drawn here: the
// caller fills U with independent standard normals.
//
// Field names of the sub-pedigree record: newid is iperm (sub-pedigree code
// of each pedigree code), listpos is rgenid (sub-pedigree code of each listed
// animal), order is ped2gen (list position of a listed animal, above nlist
// for the others).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "genomic/a22i_components.h"
#include "genomic/apy_structure.h"
#include "pedigree/subpedigree.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

inline constexpr std::string_view kDrawNoFactor = "ERROR in draw_bv_from_H: no genomic factor";
inline constexpr std::string_view kDrawSeveralFactors = "ERROR in draw_bv_from_H: more than 1 genomic factor";
inline constexpr std::string_view kDrawSizeMismatch = "ERROR in draw_bv_from_H: size mismatch between subped and U";
// Our own refusals of records that do not fit together, after those three.
inline constexpr std::string_view kDrawBadNewid = "ERROR in draw_bv_from_H: newid is not a permutation of 1..nsub";
inline constexpr std::string_view kDrawBadSubped =
    "ERROR in draw_bv_from_H: the sub-pedigree record does not fit nlist and nsub";
inline constexpr std::string_view kDrawBadFactorOrder =
    "ERROR in draw_bv_from_H: the order of the genomic factor differs from the genotyped animals";
inline constexpr std::string_view kDrawBadComponents =
    "ERROR in draw_bv_from_H: A22-inverse components of other sizes than the sub-pedigree";

// U (nsub rows, one column per sample; row k for pedigree code k) becomes the
// draws. Exactly one factor: chol_G (L L' = G, applied as L X), chol_Gi
// (L L' = inv(G), applied as inv(L') X) or apy (the APY factor of G-inverse,
// input order = list order). The stops: see the texts above; U is unchanged
// when the routine stops.
void draw_bv_from_H(const pedigree::SUBPEDIGREE& subped, const genomic::A22INV_COMPONENTS& a22ic,
                    runtime::MatrixRef<double> U, const sparse::densem* chol_G = nullptr,
                    const sparse::densem* chol_Gi = nullptr, const genomic::apy_structure* apy = nullptr);

// X2 (nlist rows) := the rows of U of the listed animals in list order; X1
// (nsub - nlist rows) := those of the other animals in increasing
// sub-pedigree code.
void subped_split_mat(const pedigree::SUBPEDIGREE& subped, runtime::MatrixRef<const double> U,
                      runtime::MatrixRef<double> X1, runtime::MatrixRef<double> X2);
// The reverse: X1 and X2 written back into their rows of U.
void subped_merge_mat(const pedigree::SUBPEDIGREE& subped, runtime::MatrixRef<const double> X1,
                      runtime::MatrixRef<const double> X2, runtime::MatrixRef<double> U);
// X1 := inv(D^(1/2) S) X1 (with the factor's ordering) + A12 inv(A22) X2.
void condition_nongenotyped_draws(const pedigree::SUBPEDIGREE& subped, const genomic::A22INV_COMPONENTS& a22ic,
                                  runtime::MatrixRef<const double> X2, runtime::MatrixRef<double> X1);
// T2 := inv(A22) X2 and T1 := A12 T2.
void a12_a22inv_times_mat(const pedigree::SUBPEDIGREE& subped, const genomic::A22INV_COMPONENTS& a22ic,
                          runtime::MatrixRef<const double> X2, runtime::MatrixRef<double> T2,
                          runtime::MatrixRef<double> T1);
// T1 := A12 T2, one Colleau product over the n = ngen + nnon animals of rped
// per column (the metafounder form, groups n+1..n+g related by gamma (g x g),
// when mf_flag is positive). A pedigree the product refuses stops with a line.
void a12_times_mat_colleau(int32_t ngen, int32_t nnon, std::span<const int32_t> rped,
                           std::span<const int32_t> listpos, std::span<const int32_t> nongenotyped,
                           std::span<const double> rf, runtime::MatrixRef<const double> T2,
                           runtime::MatrixRef<double> T1, int32_t mf_flag, runtime::MatrixRef<const double> gamma);
// Every column z of X1 := inv(D^(1/2) S) z through Ai11f and its ordering:
// covariance inv(Ai11) for standard normal z.
void ai11_factor_solve_mat(const genomic::A22INV_COMPONENTS& a22ic, runtime::MatrixRef<double> X1);

}  // namespace orvex::singlestep
