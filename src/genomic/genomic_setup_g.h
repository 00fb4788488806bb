// The G phases of a set-up run: the dense G made or read and processed
// (checks, regression on A22, tuning, blending, gamma and delta, final
// reports, diagonal files and saves), the APY blocks of G processed the same
// way with the partial A22, A22 alone when no G is made, GmA22 and the dense
// A22-inverse. The phases themselves are declared with the sequence.
#pragma once

#include <cstdint>
#include <string_view>

#include "genomic/a22_metafounders.h"
#include "genomic/genomic_setup.h"
#include "pedigree/subpedigree.h"

namespace orvex::genomic {

// The metafounder set-up of the effect as the A22 builders read it, and the
// effect's sub-pedigree. An effect without a set-up record stops as an
// uninitialised one does.
metafounder_setup effect_metafounders(int32_t effect);
pedigree::SUBPEDIGREE& effect_subpedigree(int32_t effect);

// The three variants of G processing.
void setup_dense_g_processing(SetupRun& run);
void setup_apy_g_blocks(SetupRun& run);
void setup_apy_g_processing(SetupRun& run);
void setup_a22_without_g(SetupRun& run);

// Every element of G (order G.n) becomes alpha G + beta A22, on `team`
// threads; element by element, so the result does not depend on the team.
void blend_dense_g(sparse::densem& G, const sparse::densem& A22, double alpha, double beta, int team);

// Texts of the G phases, as printed.
namespace setup_g_msg {
inline constexpr std::string_view kCreatingG = " Creating G Matrix";
inline constexpr std::string_view kSavingG = " Saving G in file: ";
inline constexpr std::string_view kSavingRawGOrig = " Saving Raw G with OriginalID in file: ";
inline constexpr std::string_view kSavingGSuggested = " Saving G suggested in file: ";
inline constexpr std::string_view kSavingGOrig = " Saving G with OriginalID in file: ";
inline constexpr std::string_view kSavingA22 = " Saving A22 in file: ";
inline constexpr std::string_view kSavingA22Orig = " Saving A22 with OriginalID in file: ";
inline constexpr std::string_view kReadingG = " Reading G from file: ";
inline constexpr std::string_view kGiniFile = "Gini";
inline constexpr std::string_view kRawGOrigFile = "G_Raw_Orig.txt";
inline constexpr std::string_view kGadjFile = "Gadj";
inline constexpr std::string_view kGSuggestedFile = "G_sugest";
inline constexpr std::string_view kGAlphaBetaFile = "G_Alpha_Beta";
inline constexpr std::string_view kGGammaFile = "G_gamma";
inline constexpr std::string_view kGDeltaFile = "G_delta";
inline constexpr std::string_view kGOrigFile = "G_Orig.txt";
inline constexpr std::string_view kA22OrigFile = "A22_Orig.txt";
inline constexpr std::string_view kDiagA22OrigFile = "DiagA22Orig.txt";
inline constexpr std::string_view kDiagGOrigFile = "DiagGOrig.txt";
inline constexpr std::string_view kDiagGFile = "DiagG";
inline constexpr std::string_view kDiagGRenFile = "DiagGRen.txt";
inline constexpr std::string_view kDiagA22Printed = "Diagonals of A22 printed in file ";
inline constexpr std::string_view kDiagGPrinted = "Diagonals of G printed in file ";
inline constexpr std::string_view kDiagGPrintedBinary = "Diagonals of G printed in file (binary) ";
inline constexpr std::string_view kGTitle = "Gmatrix";
inline constexpr std::string_view kRowFormat = "(100(f7.2,x))";
inline constexpr std::string_view kRegRowFormat = "(100(f8.3,x))";
inline constexpr std::string_view kAdjustingGOnA = "Adjusting G on A";
inline constexpr std::string_view kRegTitle = "G RegOn A";
inline constexpr std::string_view kTuningPrior = " Tuning G prior to blending with A22";
inline constexpr std::string_view kNoTuningBefore = " No tuning before blending";
inline constexpr std::string_view kBlend = " Blend G as alpha*G + beta*A22: (alpha,beta)";
inline constexpr std::string_view kBlendOrders = "Blend G and A22, Matrices with different dimesions";
inline constexpr std::string_view kBlendTitle = "Blend  alpha*G + beta*A22 ";
inline constexpr std::string_view kGamma = "Adjust G as G + I gamma ";
inline constexpr std::string_view kDelta = "Adjust G as G + delta ";
inline constexpr std::string_view kDeltaTitle = "Adjust G as G + delta  ";
inline constexpr std::string_view kDiagonalTitle = "Diagonal of G";
inline constexpr std::string_view kLongDashes = " ------------------------------";
inline constexpr std::string_view kShortDashes = " ----------------------";
inline constexpr std::string_view kFinalA22 = "  Final Pedigree-Based Matrix ";
inline constexpr std::string_view kFinalG = "  Final Genomic Matrix ";
inline constexpr std::string_view kFinalA22i = "  Final A22 Inv Matrix ";
// A diagonal file by original identifiers needs them for every animal.
inline constexpr std::string_view kNoOrigId =
    "diagonal file not written: no original identifier for genotyped animal";

// APY.
inline constexpr std::string_view kWjj = "wjj   :";
inline constexpr std::string_view kDenomY = "denomY:";
inline constexpr std::string_view kTuningFirstApy = " Tuning first for APY";
inline constexpr std::string_view kPartialA22Mf = " Creating partial A22 for APY with metafounders";
inline constexpr std::string_view kPartialA22MfBlend =
    " and blending on-the-fly with already computed Gpp, Gpy, [diagonal of] Gyy ";
inline constexpr std::string_view kPartialA22 = " Creating partial A22 for APY";
inline constexpr std::string_view kStatsA22Tuned = " Calculating stats(A22) for tuned G without blending with A22";
inline constexpr std::string_view kSumA22Mf = " Calculating sum(A22) for tuned G with metafounders";
inline constexpr std::string_view kSumA22 = " Calculating sum(A22) for tuned G";
inline constexpr std::string_view kBeforeTuning = "before tuning";
inline constexpr std::string_view kAfterTuning = "after tuning";
inline constexpr std::string_view kSavingDenseApyG = " Saving dense APY-G (sorted) in file: ";
inline constexpr std::string_view kSavingBlockApyG = " Saving block APY G in file: ";
inline constexpr std::string_view kApyGFile = "ApyG";
inline constexpr std::string_view kApyGTripletFormat = "(2(i0,x),f0.12)";
inline constexpr std::string_view kApyGValueFormat = "(*(X,f0.12))";
inline constexpr std::string_view kDiagApyGFile = "DiagApyG";
inline constexpr std::string_view kDiagApyGRenFile = "DiagApyGRen.txt";
inline constexpr std::string_view kDiagApyGPrintedBinary = "Diagonals of ApyG printed in (binary) file ";
inline constexpr std::string_view kDiagApyGPrinted = "Diagonals of ApyG printed in file ";
inline constexpr std::string_view kStopsByRequest = " This program stops by request.";

// GmA22 and the A22-inverse.
inline constexpr std::string_view kCreatingGmA22 = " Creating GmA22";
inline constexpr std::string_view kSavingGmA22 = " Saving GmA22 in file: ";
inline constexpr std::string_view kReadingGmA22 = " Reading GmA22 from file: ";
inline constexpr std::string_view kAvgOffdiag = " * Calculating AvgOffdiag(G-A22)";
inline constexpr std::string_view kGmA22StatFile = "GmA22stat";
inline constexpr std::string_view kNoAvgOffdiag = "* No support to calculate AvgOffdiag(G-A22), just skip.";
inline constexpr std::string_view kCreatingA22i = " Creating A22-inverse ";
inline constexpr std::string_view kOmega = " Adjusting A22-inverse : Omega * A22-inverse ";
inline constexpr std::string_view kSavingA22i = " Saving A22-inverse in file: ";
inline constexpr std::string_view kSavingA22iOrig = " Saving A22-inverse with OriginalID in file: ";
inline constexpr std::string_view kA22iTitle = "A22 Inverse";
inline constexpr std::string_view kReadingA22iOrig = " Reading A22-inverse with OrigID from file: ";
inline constexpr std::string_view kReadingA22i = " Reading A22-inverse from file: ";
}  // namespace setup_g_msg

}  // namespace orvex::genomic
