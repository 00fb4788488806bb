// The diagonal of A22-inverse = Ai22 - Ai21 inv(Ai11) Ai21' from its
// components: exactly, by one scaled forward solve with the factor of Ai11
// per genotyped animal (singly, through the sparse package's inverse factor,
// or in blocks of animals sorted by where their solves start), or estimated
// as the mean of v .* (A22-inverse v) over random sign vectors v from
// xorshift128 streams. Also the sampled diagonal of a record with its NaN
// guard, and the sign-vector routines over loose generator words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"
#include "genomic/a22i_components.h"
#include "runtime/xorshift128.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// ---- sign vectors ----
// Fills v[0], v[stride], ... (n entries) from max(0, (n-1)/31 + 1) steps of g:
// bits 0..30 of step j give entries 31j+0..31j+30, a set bit -1.0 and a clear
// one +1.0; bit 31 and the bits past n are dropped.
void fill_signs(runtime::Xorshift128& g, int64_t n, double* v, int64_t stride = 1);

// One xorshift128 step on words kept as signed integers.
void xorshift128_next(int32_t& x, int32_t& y, int32_t& z, int32_t& w);
// The published default words 123456789, 362436069, 521288629, 88675123.
void xorshift128_default_seed(int32_t& x, int32_t& y, int32_t& z, int32_t& w);
// One step whose output is dropped, then v(1..n) filled as fill_signs does.
// A vector shorter than n prints a message and stops.
void xorshift_fill_signs(int32_t n, std::span<double> v, int32_t& x, int32_t& y, int32_t& z, int32_t& w);
// One dropped step, then rows 1..n of every column of V in turn, one state
// carried across the columns. V with fewer than n rows prints a message and stops.
void xorshift_fill_signs_matrix(int32_t n, dense::MatrixRef<double> V, int32_t& x, int32_t& y, int32_t& z,
                                int32_t& w);

// ---- sampled diagonal of a record ----
// Estimates diag(A22-inverse) into diag (at least n22 = order of Ai22 entries)
// from nsamples sign vectors. The team is team_size(threads); thread k draws
// from its own stream, word j = max(j, |s_j + j + k|) of the seeds (the
// published words when absent), and owns a contiguous share of the samples;
// the shares are added in thread order, so a given count and seeds always
// give the same bits. With m = 0 (no factor) diag is Ai22's diagonal,
// whatever the count. Components that do not fit, a short diag, or (with m
// above 0) nsamples below 1 print a message and stop.
void COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                                         std::span<const int32_t> iperm, int32_t nsamples, std::span<double> diag,
                                         std::optional<std::array<int32_t, 4>> seeds = std::nullopt,
                                         int32_t threads = 1, int32_t verbosity = 0);
// Fills the record's A22iD (n22 entries) by the estimator; a NaN in the
// estimate repeats it once on one thread when more were used, else stops.
// A record without Ai22 prints "ERROR: a22ic is not allocated." and stops.
void get_a22inverse_diagonal(A22INV_COMPONENTS& a22ic, int32_t nsamples,
                             std::optional<std::array<int32_t, 4>> seeds = std::nullopt, int32_t threads = 1,
                             int32_t verbosity = 0);

// ---- diagonals for the preconditioner ----
// n22 is the genomic library's number of genotyped animals
// (genomic_genotype_store().n_genotyped) and m the length of iperm. Every
// method first checks that n22 is Ai22's order and at most A22iD's length and
// that the components fit, printing a message and stopping otherwise; entries
// of A22iD past n22 are never touched. A threads setting of 1 or less runs on
// the calling thread, 2 or more on the OpenMP default team; the exact methods
// give the same bits on any team.

// Runs the method that the option whichA22iDiag selects, after its line.
void calculate_a22i_diagonals(std::span<double> A22iD, sparse::ija& Ai11, const sparse::ija& Ai21,
                              const sparse::ija& Ai22, const sparse::ija& Ai11f, std::span<const int32_t> iperm,
                              int32_t a22i_diag_threads, int32_t nMCrounds, int32_t nmRHS);
// Exact: Ai22(i,i) minus the squared norm of the scaled forward solve of row i
// of Ai21, one animal at a time. A NaN on Ai22's diagonal prints "NaN column="
// and the animal and stops; a negative pivot of the factor stops.
void CALCULATEA22IDIAGONALSEXACT1A(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                   const sparse::ija& Ai22, std::span<const int32_t> iperm,
                                   int32_t a22i_diag_threads);
// The same through the sparse package's product with the inverse Cholesky
// factor of Ai11 (the factorization it holds; it makes one when it holds
// none). The package's ordering must be the one iperm inverts, else a message
// and a stop. Threads only with the supernodal solver, which takes calls from
// many threads at once; the classic package runs on the calling thread.
void CALCULATEA22IDIAGONALSEXACT1(std::span<double> A22iD, sparse::ija& Ai11, const sparse::ija& Ai21,
                                  const sparse::ija& Ai22, std::span<const int32_t> iperm,
                                  int32_t a22i_diag_threads);
// Exact, in blocks of max(nmRHS, 1) animals sorted by the factor position at
// which their solves start; a zero pivot zeroes its row. No NaN test.
void CALCULATEA22IDIAGONALSEXACT2(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                  const sparse::ija& Ai22, std::span<const int32_t> iperm, int32_t nmRHS,
                                  int32_t a22i_diag_threads);
// Monte Carlo over nMCrounds sign vectors, one per round (1A) or in blocks of
// max(nmRHS, 1) (2). S = a22i_diag_threads streams (1 when below 2); stream k
// starts from the option's seeds as (s2, s3, s4, (k+1) xor s1 xor 123456789)
// and owns a contiguous share of the rounds or blocks; the shares are added
// in stream order, so the estimate depends on S and the seeds, not on the
// team. With m = 0 A22iD is Ai22's diagonal exactly; otherwise nMCrounds
// below 1 prints a message and stops.
void CALCULATEA22IDIAGONALSMONTECARLO1A(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                        const sparse::ija& Ai22, std::span<const int32_t> iperm, int32_t nMCrounds,
                                        int32_t a22i_diag_threads);
void CALCULATEA22IDIAGONALSMONTECARLO2(std::span<double> A22iD, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                       const sparse::ija& Ai22, std::span<const int32_t> iperm, int32_t nMCrounds,
                                       int32_t nmRHS, int32_t a22i_diag_threads);

// The part of [0, count) that member k of `parts` takes under a static
// schedule without chunk size: the first count % parts members one more.
struct ShareRange {
  int64_t begin = 0, end = 0;
};
ShareRange static_share(int64_t count, int64_t parts, int64_t k);

// Texts of the diagonals.
inline constexpr std::string_view kA22iDiagNone = "    No A22i diagonals";
inline constexpr std::string_view kA22iDiagSingle = "    Exact computation using repeated solutions (single-rhs)";
inline constexpr std::string_view kA22iDiagMultiple =
    "    Exact computation using repeated solutions (multiple-rhs = ";
inline constexpr std::string_view kA22iDiagMonteCarlo = "    Monre Carlo Approximation (xorshift) rounds=";
inline constexpr std::string_view kA22iDiagMultipleTail = " (multiple-rhs = ";
inline constexpr std::string_view kA22iDiagClose = " )";
inline constexpr std::string_view kA22iDiagExact1a =
    "    Exact method 1a (thread-safe) using OpenMP; proc num threads=";
inline constexpr std::string_view kA22iDiagExact1 = "    Exact method 1 using OpenMP; proc num threads=";
inline constexpr std::string_view kA22iDiagExact2 =
    "    Exact method 2 (thread-safe) using OpenMP; proc num threads=";
inline constexpr std::string_view kA22iDiagMonteCarloThreads =
    "    MonteCarlo method using OpenMP; proc num threads=";
inline constexpr std::string_view kA22iDiagSeeds = "    Seeds for RNG=";
inline constexpr std::string_view kA22iDiagNaNColumn = "NaN column=";
inline constexpr std::string_view kA22iDiagSamples = "     Number of samples=";
inline constexpr std::string_view kA22iDiagThread = "    Thread:";
inline constexpr std::string_view kA22iDiagNoNonGenotyped = "No non-genotyped animals: just return diag(Ai22)";
inline constexpr std::string_view kA22iNotAllocated = "ERROR: a22ic is not allocated.";
inline constexpr std::string_view kA22iNaNCount = "number of NaN found= ";
inline constexpr std::string_view kA22iNaNParallel1 =
    "Warning: NaN is found. It is most likely from parallel computing.";
inline constexpr std::string_view kA22iNaNParallel2 =
    "Warning: It will try the computations again with only 1 thread.";
inline constexpr std::string_view kA22iNaNFound = "ERROR: NaN is found.";
// Our own texts for faults the checks catch.
inline constexpr std::string_view kA22iDiagCounts =
    "ERROR: A22-inverse diagonals: genotyped animals, order of Ai22, length of A22iD:";
inline constexpr std::string_view kA22iDiagMismatch = "ERROR: A22-inverse diagonals: components do not fit:";
inline constexpr std::string_view kA22iDiagRounds =
    "ERROR: A22-inverse diagonals: number of random vectors below 1:";
inline constexpr std::string_view kA22iDiagShort =
    "ERROR: A22-inverse diagonals: output shorter than Ai22's order:";
inline constexpr std::string_view kA22iDiagOrdering =
    "ERROR: CALCULATEA22IDIAGONALSEXACT1: the sparse package's ordering of Ai11 is not the one of iperm";
inline constexpr std::string_view kA22iDiagMemory =
    "ERROR: A22-inverse diagonals: not enough memory for the work arrays";
inline constexpr std::string_view kSignsShort = "ERROR: xorshift_fill_signs: fewer entries than signs asked for:";

}  // namespace orvex::genomic
