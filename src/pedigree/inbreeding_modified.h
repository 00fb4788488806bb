// Inbreeding by the modified Colleau method (one relationship column per sire
// on the pedigree reduced to parents) and by the modified Meuwissen and Luo
// method (ancestors by generation buckets, with the full-sib shortcut).
#pragma once

#include <cstdint>
#include <span>

namespace orvex::pedigree {

// ped: 2 x n parents-first table, 0 unknown, no codes above n. F: 0..n. status 0.
void subped_inbreeding_modified_colleau(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status);
// maxgen only sizes the first allocation of the buckets: deeper pedigrees are
// handled all the same.
void subped_inbreeding_modified_ml(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status,
                                   int32_t maxgen = 200);

// Stable insertion sort of key[lo-1 .. hi-1] (1-based lo..hi), companion permuted alike.
void insertion_sort_with_companion(int64_t lo, int64_t hi, std::span<int32_t> key, std::span<int32_t> companion);

// Lower Cholesky factor L (n x n column-major) of A's lower triangle; pivots
// below tol in magnitude drop their row and column. Returns 0, or the row of the
// first pivot that is negative beyond tol (that row and column are dropped too,
// never a square root of a negative number).
int cholesky_lower_with_tolerance(std::span<double> L, std::span<const double> A, int32_t n, double tol,
                                  int32_t* rank = nullptr);

}  // namespace orvex::pedigree
