// Dense matrices of the pedigree for a list of animals: A22, the relationships
// among the listed animals, column by column from Colleau products; Q, the shares
// of each animal's genes that come from each unknown parent group or metafounder;
// a dense printer of compressed-row blocks and the module's stopwatch.
//
// Pedigree tables follow the system's convention (codes 1..n, sire then dam of
// code k at ped[2(k-1)], ped[2(k-1)+1], 0 unknown, n+g group g); F holds code k at
// [k]. Sizes, list codes and loops are checked: a fault prints a message and
// stops the run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"
#include "pedigree/subpedigree.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

using pedigree::PedigreeTable;

// A22(j, i) = A(list(j), list(i)), i, j = 1..n22 (A22 at least n22 x n22, both
// triangles written, no symmetrisation; a list code of 0 gives a zero row and
// column). Parent codes above n (the table's columns) are unknown; F holds
// codes 0..n at least (and any group code that occurs as a parent). Runs on
// exactly `threads` threads (at least 1).
void COMPUTE_DENSE_A22_STANDARD(int32_t n22, std::span<const int32_t> list, PedigreeTable ped,
                                std::span<const double> F, dense::MatrixRef<double> A22, int threads = 1);
// The same with metafounders coded n+1..n+ng, related by the square Gamma (ng =
// its rows); F must have more than n + ng entries, else "vectors size mismatch".
void COMPUTE_DENSE_A22_MF(int32_t n22, std::span<const int32_t> list, PedigreeTable ped, std::span<const double> F,
                          dense::MatrixRef<const double> Gamma, dense::MatrixRef<double> A22, int threads = 1);

// Q2(k, g) = share of group g in list(k) (a list entry above n is itself a group;
// one below 1 gives a zero row); ng = columns of Q2. Rows in parallel on exactly
// `threads` threads.
void COMPUTE_DENSE_Q2_FULL(PedigreeTable ped, std::span<const int32_t> list, dense::MatrixRef<double> Q2,
                           int threads = 1, int verbosity = 0);
// The same, with faults named after `routine`.
void dense_q2_rows(std::string_view routine, PedigreeTable ped, std::span<const int32_t> list,
                   dense::MatrixRef<double> Q2, int threads = 1, int verbosity = 0);
// Adds the group shares of `code` (an animal 1..n or a group n+g), weighted by w,
// into q (ng entries, group g at q[g-1]): every ancestral path is walked.
void accumulate_q2_column(int32_t code, PedigreeTable ped, int32_t n, double w, std::span<double> q);
// Q(i, g) for every animal i = 1..n of the table (Q at least n rows), rows in a
// parents-first order whatever the coding.
void compute_dense_q_all(PedigreeTable ped, dense::MatrixRef<double> Q);
// The group shares of the sub-pedigree's animals 1..nsub (group g coded nsub + g
// in its renumbered table); Q2 at least nsub x ngroups.
void compute_dense_q2_subped(const pedigree::SUBPEDIGREE& subp, dense::MatrixRef<double> Q2, int verbosity = 0);

// Prints A densely on standard output in (100G12.4), one record per row; a block
// without a column count (m < 1) is the upper triangle of a symmetric matrix.
void print_ija_dense(const sparse::ija& A, std::optional<std::string_view> title = {});
// Rows 1..nrows of A in (100F12.5), columns 1..ncols: the element stored in
// row i for column j, else 0 (only the stored triangle shows).
void print_ija_as_dense(const sparse::ija& A, int32_t nrows, int32_t ncols);

// The module's stopwatch: "start" (or "begin") restarts it; any other action
// reads the elapsed seconds into `elapsed` when given.
void section_timer(std::string_view action, double* elapsed = nullptr);
// Forgets the stopwatch's mark.
void reset_section_timer_state();

}  // namespace orvex::genomic
