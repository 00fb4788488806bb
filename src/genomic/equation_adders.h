// Genomic blocks added into a caller's pedigree inverse or stored mixed-model
// equations, one routine per storage type of the target: w·GimA22i at the
// genotyped animals' codes, a genomic block expanded over a group of
// correlated effects and traits, extra-equation blocks, and single elements.
// Every routine checks that what it reaches lies inside the target and the
// model description before it adds anything, and stops naming itself if not.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// target(code(i), code(j)) += w·block(i, j) for i, j = 1..order of block;
// with skip_zero true a zero product is not added. An upper hash keeps the
// pairs whose row code is not above the column code.
void add_gima22i_ainv_sparse_hashm(const sparse::densem& block, double w, sparse::sparse_hashm& target,
                                   std::optional<bool> skip_zero = std::nullopt);
void add_gima22i_ainv_densem(const sparse::densem& block, double w, sparse::densem& target,
                             std::optional<bool> skip_zero = std::nullopt);
// Not provided: prints "AddGimA22i_ainv_dense_symm: not implemented" and stops.
[[noreturn]] void AddGimA22i_ainv_dense_symm();

// Adds w·c·block(C, D) at the equations of animals code(C), code(D) for every
// pair of effects ieff+j, ieff+k of the group and traits m, g present for
// them (c their covariance coefficient). `offsets` holds entry e-1 for effect
// e. With skip true, elements with |E| <= threshold (0 when absent) or not a
// number are counted and not added; a message level of 1 or more (0 when
// absent; when given it also becomes the library's level) prints the count.
void add_g_usr_gs_hash_densem(sparse::sparse_hashm& target, int32_t ieff, std::span<const int32_t> offsets,
                              int32_t ne, int32_t ntr, const sparse::densem& block, double w,
                              std::optional<bool> skip = std::nullopt,
                              std::optional<double> threshold = std::nullopt,
                              std::optional<int32_t> msg = std::nullopt);
void add_g_usr_densem_densem(sparse::densem& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                             int32_t ntr, const sparse::densem& block, double w);
// Not provided: print "<name>: not implemented" and stop.
[[noreturn]] void add_g_usr_gs_densem_densem();
[[noreturn]] void add_g_usr_gs_densem_dense_symm();

// Extra equations: the last q levels of each effect of the group (q = columns
// of T, nlev the levels of each effect). Adds −w·c·T(A, v) between animal
// code(A)'s equation and extra level v, in both triangles (an upper hash keeps
// the upper one), and w·c·S(A', v) among the extra levels. T is p x q over the
// genotyped animals 1..p; S at least q x q.
void add_g_usr_extra_hash(sparse::sparse_hashm& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                          int32_t ntr, int32_t nlev, runtime::MatrixRef<const double> T,
                          runtime::MatrixRef<const double> S, double w);
void add_g_usr_extra_densem(sparse::densem& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                            int32_t ntr, int32_t nlev, runtime::MatrixRef<const double> T,
                            runtime::MatrixRef<const double> S, double w);

// Single elements at positions i, j: the dense forms use them as they are
// (dense_symm only for i <= j, else nothing), the hash form adds at the
// genotyped animals' codes code(i), code(j).
void add_g_elem_densem(double value, int32_t i, int32_t j, sparse::densem& target);
void add_g_elem_dense_symm(double value, int32_t i, int32_t j, sparse::dense_symm& target);
void add_g_elem_hashm(double value, int32_t i, int32_t j, sparse::sparse_hashm& target);

}  // namespace orvex::genomic
