// Dense mixed-model equations whose animal rows are premultiplied by a
// relationship matrix H instead of being rebuilt with its inverse: H from A
// raised by G-A22 at the genotyped block, H conditioned on G-A22 (the
// G-A22 given dense or as a packed triangle), or H = A. The system becomes
// unsymmetric. Entry points for other storages of the equations only say
// that they are not implemented and stop.
//
// For each effect e of the random group that begins at animal_effect, the
// block of equations runs from s_e t + 1 to (s_e + nlev(e)) t (s_e the levels
// of the effects before e, t = ntrait; a level's traits are adjacent). Within
// the block, the rows of each trait are premultiplied by H, that is the block
// by H (x) I_t; every column of LHS takes part. With one trait the block's
// rows become H times the old rows and the block of RHS H times the old one.
//
// The calls are checked before anything is written or changed: an
// animal_effect outside 1..neff, a group that runs past the last effect, an
// effect of the group whose number of levels differs from the order of A, a
// block past the end of LHS or RHS, a G-A22 or A22-inverse of another order
// than the genotyped animals, animal codes outside 1..n, and matrices whose
// storage does not match their order stop with a line that names the entry
// point; so do work arrays larger than the memory the process can use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

// The state of the GENOMICUNSYM entry points: the effect number of the
// animal effect, set by the calling program (0 at start).
struct GenomicUnsymState {
  int32_t animal_effect = 0;
  // LHS columns premultiplied per pass (0: about a thousand columns on the
  // roads through threaded BLAS, as many as keep a work array within the
  // size of H on the conditioned roads); tests set a few to run several
  // passes.
  int64_t pass_columns = 0;
};
GenomicUnsymState& genomic_unsym_state();
void reset_genomic_unsym_state();

// The lines the entry points write.
inline constexpr std::string_view kTitleGmA22 = "Setting up matrix using  G-A22";
inline constexpr std::string_view kTitleConditioned = "Setting up matrix using H conditioning on G-A22";
inline constexpr std::string_view kTitleNoGenotypes =
    "Setting up matrix using H conditioning on G-A22 WITH NO GENOTYPES H=A";
inline constexpr std::string_view kLabelGenotyped = "Index vector ID genotyped";
inline constexpr std::string_view kLabelUngenotyped = "Index vector ID un-genotyped";
inline constexpr std::string_view kLabelH = "Matrix H";
inline constexpr std::string_view kLabelA22i = "Matrix A22-1";
inline constexpr std::string_view kLabelBlock = "block of equations";
inline constexpr std::string_view kLabelMme = "Matrix MME ";
inline constexpr std::string_view kLabelMmeModified = "Matrix MME Modified";
inline constexpr std::string_view kLabelLhs = "Calculating H*LHS ...";
inline constexpr std::string_view kLabelLhsTime = "Calculating H*LHS ... elapsed time";
inline constexpr std::string_view kLabelRhs = "Calculating H*RHS ...";
inline constexpr std::string_view kLabelRhsTime = "Calculating H*RHS ... elapsed time";
inline constexpr std::string_view kLabelEnd = "End Genomic update ...";
inline constexpr std::string_view kLabelDgemm = "dgemm";
inline constexpr std::string_view kLabelDgemmLhs = "dgemm for H*LHS";
// The block labels of the conditioned H built through BLAS, in their order.
inline constexpr std::string_view kStepA12A22i = "A12A22i";
inline constexpr std::string_view kStepHA = "H=A";
inline constexpr std::string_view kStepH22 = "H(22,22)";
inline constexpr std::string_view kStepX = "A12A22i*GmA22";
inline constexpr std::string_view kStepH12 = "H(1,2)";
inline constexpr std::string_view kStepH21 = "H(2,1)";
inline constexpr std::string_view kStepH11 = "H(1,1)";

// The refusals, "<entry point>: <text>" followed by the values named.
inline constexpr std::string_view kRefuseAnimalEffect = ": animal_effect outside 1..neff; animal_effect, neff:";
inline constexpr std::string_view kRefuseGroup =
    ": the random group runs past the last effect; animal_effect, group size, neff:";
inline constexpr std::string_view kRefuseLevels =
    ": an effect of the group has not one level per animal; effect, levels, order of A:";
inline constexpr std::string_view kRefuseEquations =
    ": the block of equations ends outside LHS or RHS; effect, last equation, LHS order, RHS length:";
inline constexpr std::string_view kRefuseGmA22 = ": G-A22 is not of the order of the genotyped animals; order, ng:";
inline constexpr std::string_view kRefuseA22i =
    ": the A22-inverse is not of the order of the genotyped animals; order, ng:";
inline constexpr std::string_view kRefuseCode = ": an animal code lies outside 1..n; code, n:";
inline constexpr std::string_view kRefuseRepeatedCode = ": an animal code is listed twice; code:";
inline constexpr std::string_view kRefuseCodeCount =
    ": fewer animal codes than animals; genotyped codes, ng, un-genotyped codes, nu:";
inline constexpr std::string_view kRefusePedigree =
    ": the genomic pedigree holds fewer animals than are genotyped; animals, ng:";
inline constexpr std::string_view kRefuseStorage = ": a matrix does not hold the elements its order needs; order:";
inline constexpr std::string_view kRefuseMemory =
    ": not enough memory for the work arrays; bytes needed, bytes available:";
inline constexpr std::string_view kRefuseModel = ": the model description does not hold neff effects; neff:";

// The local H and the work arrays of the entry points below. Without one
// they are built and released inside each call; a caller that passes the
// same room to call after call keeps their storage (and so saves the first
// touch of fresh pages, n^2 values and more, on each call). What it holds
// between calls has no meaning.
struct PremultiplyRoom {
  sparse::densem H;
  runtime::Matrix<double> first, second, runs, R;
};

// H = A raised by G-A22 at the genotyped block, stored into A (so a second
// call with the same A adds G-A22 again: pass a fresh A each time), then the
// effect loop with products through BLAS. GmA22 is in the order of genId.
void modMMEGmA22_densem(sparse::densem& LHS, std::span<double> RHS, sparse::densem& A, const sparse::densem& GmA22,
                        PremultiplyRoom* room = nullptr);

// H = A + [A12 A22i; I] GmA22 [A22i A21, I] in a local copy of A, built and
// applied through one-thread DGEMM calls on runs of result rows on the
// OpenMP default team, so the result is the same on any team; A, GmA22 and
// A22i are unchanged.
void modMME_C_GmA22_densem(sparse::densem& LHS, std::span<double> RHS, const sparse::densem& A,
                           const sparse::densem& GmA22, const sparse::densem& A22i,
                           PremultiplyRoom* room = nullptr);
// The same with H = A; reads no genotyped-animal data.
void modMME_C_GmA22_no_genotypes(sparse::densem& LHS, std::span<double> RHS, const sparse::densem& A,
                                 PremultiplyRoom* room = nullptr);

// The conditioned H from a packed G-A22 and the library's dense A22-inverse,
// through one-thread DGEMM calls on runs of result rows on `threads` (the
// OpenMP default team when absent); the products with the equations are
// split the same way, so the result is the same on any team.
void modMME_C_GmA22_dense_symm(sparse::densem& LHS, std::span<double> RHS, const sparse::densem& A,
                               const sparse::dense_symm& GmA22, std::optional<int32_t> threads = std::nullopt,
                               PremultiplyRoom* room = nullptr);

// Other storages: each writes "<name>: not yet implemented" and stops.
[[noreturn]] void modMMEGmA22_sparse_hashm();
[[noreturn]] void modMMEGmA22_dense_symm();
[[noreturn]] void modMMEGmA22_dense_symm_hash();
[[noreturn]] void modMMEGmA22_sparse_hashmB();
[[noreturn]] void modMME_C_GmA22_sparse_hashm();
[[noreturn]] void modMME_C_GmA22_dense_symm_hashm();
[[noreturn]] void modMME_C_GmA22_sparse_hashmB();

}  // namespace orvex::singlestep
