// Texts of the later set-up phases (the G-inverse and the APY G-inverse,
// GimA22i, the A22-inverse components, the diagonal files, Z, M, T and the
// end of the run), as printed. The phases themselves are declared with the
// sequence in genomic_setup.h.
#pragma once

#include <string_view>

namespace orvex::genomic::setup_inverse_msg {

// Blanks at either end of these texts are part of the printed line, so trimming them changes the
// output.
inline constexpr std::string_view kCreatingApyGi = " Creating APY G-inverse ";
inline constexpr std::string_view kApyReplaces =
    " The G-inverse will be completely replaced with an \"APY\" G-inverse.";
inline constexpr std::string_view kOriginalG = "ORIGINAL G";
inline constexpr std::string_view kOriginalGReordered = "ORIGINAL G (reordered)";
inline constexpr std::string_view kApyGiTitle = "APY G-INVERSE";
// A Fortran format of 100 numbers a line, ten columns each: 1.5 prints as "   1.50000". A number
// such as 12345.678 needs eleven columns and shows as asterisks.
inline constexpr std::string_view kWideFormat = "(100F10.5)";
inline constexpr std::string_view kCreatingGi = " Creating G-inverse ";
// inv_tau_line prints the factor straight after this text in ten columns with three decimals, so
// 0.95 follows as "     0.950".
inline constexpr std::string_view kTauGi = " Adjusting G-inverse : Tau * G-inverse ";
// Goes to setup_report_box together with the title below; change the two together to keep the box
// even.
inline constexpr std::string_view kFinalGiDashes = " --------------------------";
inline constexpr std::string_view kFinalGiTitle = "  Final Genomic Inv Matrix ";
inline constexpr std::string_view kSavingGi = " Saving G-inverse in file: ";
inline constexpr std::string_view kSkipZeros = " Skip nonzero elements for APY-G-inverse ";
inline constexpr std::string_view kAllElements = " All elements including zero for APY-G-inverse ";
// Followed by the two tuning values in list-directed output, which puts its own blank in front,
// hence no leading blank here.
inline constexpr std::string_view kSavingExtra = "saving Gi with extra_r";
inline constexpr std::string_view kSavingGiOrig = " Saving G-inverse with OriginalID in file: ";
inline constexpr std::string_view kGiTitle = "G Inverse";
// Each number takes seven columns with two decimals and is followed by a blank; narrower than
// kWideFormat and used for the final G-inverse only.
inline constexpr std::string_view kNarrowFormat = "(100(f7.2,x))";
inline constexpr std::string_view kReadingGiOrig = " Reading G-inverse with OrigID from file: ";
inline constexpr std::string_view kReadingGi = " Reading G-inverse from file: ";

inline constexpr std::string_view kAfterFactorization = "after factorization";
inline constexpr std::string_view kSavingBlockApyGi = " Saving block APY G-inverse in file: ";
// A fixed name: the Cholesky path saves here and not under the name set for the block APY inverse.
inline constexpr std::string_view kApyGcholFile = "ApyGchol";
// One blank before each value, no padding and twelve decimals, repeated without limit, so a row of
// any length stays on one line; 2.5 is written as " 2.500000000000".
inline constexpr std::string_view kApyGiTextFormat = "(*(X,f0.12))";
inline constexpr std::string_view kCholeskyDone = " Done with Cholesky G_apy - stop.";
// This and the next text label the APY statistics. The read path prints the second label even when
// tau is 1 and nothing was scaled.
inline constexpr std::string_view kBeforeTau = "before tau";
inline constexpr std::string_view kAfterTau = "after tau";
inline constexpr std::string_view kTauApyGi = " Adjusting APY G-inverse : Tau * G-inverse ";
inline constexpr std::string_view kSavingDenseApyGi = " Saving dense APY G-inverse (sorted) in file: ";
inline constexpr std::string_view kDiagApyGiMessage = "Diagonals of ApyGi printed in file ";
// Each line holds the animal's original identifier and its value; DiagGimA22i_ren.txt has the code
// from GenId in that place.
inline constexpr std::string_view kDiagApyGiFile = "DiagApyGi_ren.txt";
inline constexpr std::string_view kReadingApyGiPath = " Reading block ApyGi from path: ";
inline constexpr std::string_view kReadingApyGiFile = " Reading block ApyGi from file: ";

inline constexpr std::string_view kCreatingGimA22i = " Creating GimA22i ";
inline constexpr std::string_view kSavingGimA22i = " Saving GimA22i in file: ";
inline constexpr std::string_view kSavingGimA22iOrig = " Saving GimA22i with OriginalID in file: ";
inline constexpr std::string_view kSavingGimA22iRen = " Saving GimA22i with renum ID in file: ";
inline constexpr std::string_view kGimA22iRenFile = "GimA22i_ren.txt";
inline constexpr std::string_view kReadingGimA22iOrig = " Reading GimA22i OrigID from file: ";
inline constexpr std::string_view kReadingGimA22i = " Reading GimA22i from file: ";
inline constexpr std::string_view kFinalGimA22iDashes = " ------------------------------";
inline constexpr std::string_view kFinalGimA22iTitle = "  Final G Inv - A22 Inv Matrix ";

inline constexpr std::string_view kReadingComponents = " Reading components of A22-inverse from file: ";
// One of three openings for the same work: this one when metafounders are in use, the next for
// a22star without them, and the third in the ordinary case.
inline constexpr std::string_view kCreatingComponentsMf =
    " Creating Submatrices Ai22, Ai21, and the factor of Ai11 with metafounders";
inline constexpr std::string_view kCreatingComponentsStar =
    " Creating Submatrices Ai22, Ai21, and the factor of Ai11 for A22star";
inline constexpr std::string_view kCreatingComponents = " Creating Submatrices Ai22, Ai21, and the factor of Ai11 ";
// Printed by the same helper as the tau lines, so omega appears in the same ten columns.
inline constexpr std::string_view kOmegaA22i = " Adjusting A22-inverse : Omega * A22-inverse ";
inline constexpr std::string_view kSavingComponents = " Saving components of A22-inverse in file: ";

inline constexpr std::string_view kDiagA22iMessage = "Diagonals of A22i printed in file ";
inline constexpr std::string_view kDiagA22iFile = "DiagA22i_ren.txt";
inline constexpr std::string_view kNoA22i = "... No A22-inverse in this situation.";
inline constexpr std::string_view kDiagGimA22iMessage = "Diagonals of GimA22i printed in file ";
// The layout depends on the source: the code and the difference, or the code and three values when
// the APY blocks are the source and precise_output is at least 1.
inline constexpr std::string_view kDiagGimA22iFile = "DiagGimA22i_ren.txt";
// This and the two notes after it separate the reasons for a skip: APY blocks without an
// A22-inverse diagonal, a dense G-inverse without one, and no usable G-inverse at all.
inline constexpr std::string_view kNoA22WithApyGi =
    " ... saveDiagGimA22iRen (with ApyGi): no A22 is allocated - skip.";
inline constexpr std::string_view kNoA22WithGi =
    " ... saveDiagGimA22iRen (with dense Gi): no A22 is allocated - skip.";
inline constexpr std::string_view kNoGiNoA22i = " ... saveDiagGimA22iRen: no Gi and A22i - skip.";

inline constexpr std::string_view kFinalZDashes = " ----------------";
inline constexpr std::string_view kFinalZTitle = "  Final Z Matrix ";
// The extremes follow in eight columns with four decimals, so 1.25 prints as "  1.2500".
inline constexpr std::string_view kZMaximum = " maximum value: ";
inline constexpr std::string_view kZMinimum = " minimum value: ";
inline constexpr std::string_view kFinalZMessage = " The final Z-matrix printed in file ";
inline constexpr std::string_view kFinalZFile = "finalZ.txt";
// Continues the message that names the file, which is printed first even when there is no Z to
// write.
inline constexpr std::string_view kZNotAllocated = " ... but Z-matrix is not allocated - skip.";

inline constexpr std::string_view kMemoryDashes = " ------------------------------";
inline constexpr std::string_view kMemoryTitle = "  Current Memory Usage ";

// Our own texts: a components file without the diagonal, and APY inverse
// blocks that do not reach an animal's diagonal.
inline constexpr std::string_view kComputingDiagonal =
    " The components file holds no diagonal of the A22-inverse: computing it by OPTION whichA22iDiag";
// A phase whose input matrix the run does not hold.
inline constexpr std::string_view kNoG = " NOTE: no G in this run: the G-inverse is not made.";
// Given when the core block is missing, too small or has only zeros on its diagonal; the run
// continues.
inline constexpr std::string_view kNoApyG =
    " NOTE: the APY blocks of G are not filled in this run: the APY G-inverse is not made.";
// Either inverse missing, or a G-inverse whose size differs from the number of genotyped animals,
// leads to this note.
inline constexpr std::string_view kNoInversesForGimA22i =
    " NOTE: no G-inverse or no A22-inverse in this run: GimA22i is not made.";
inline constexpr std::string_view kNoA22iForT = " NOTE: no A22-inverse in this run: T is not made.";
// The animal's number and its position k follow. A position of 0 usually means that the
// permutation has no entry for the animal; a larger one lies beyond the blocks held.
inline constexpr std::string_view kApyDiagonalMissing =
    "ERROR: the APY inverse blocks hold no diagonal for genotyped animal; animal, core-first position:";

}  // namespace orvex::genomic::setup_inverse_msg
