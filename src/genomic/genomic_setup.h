// The genomic library's entry points and its set-up sequence: the banners,
// the run for one random effect with its optional second pass on the clean
// files of the library's quality control, the release of one run's storage,
// and the module state the sequence leaves for the calling program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// Units of the SNP file and of the cross-reference file during a run.
inline constexpr int kSetupSnpUnit = 5555;
inline constexpr int kSetupXrefUnit = 5556;

// Texts of the sequence, as printed.
inline constexpr std::string_view kBannerDashes =
    " *--------------------------------------------------------------*";
inline constexpr std::string_view kBannerBlank =
    " *                                                              *";
inline constexpr std::string_view kBannerDist = " *                 Genomic Library: Dist Version ";
inline constexpr std::string_view kBannerLegacy = " *                         Legacy Module Version ";
inline constexpr std::string_view kBannerVersionEnd = "          *";
inline constexpr std::string_view kBannerOpenMp = " *             Optimized OpenMP Version - ";
inline constexpr std::string_view kBannerThreadsEnd = " threads            *";
inline constexpr std::string_view kBannerEffect = " *  Modified relationship matrix (H) created for effect: ";
inline constexpr std::string_view kBannerEffectEnd = "    *";
inline constexpr std::string_view kMfNotInitialised1 =
    "For developers: the structure of metafounders must be initialized";
inline constexpr std::string_view kMfNotInitialised2 = "before calling setup_genomic().";
inline constexpr std::string_view kMfWarnWhichfreq[] = {
    "WARNING: Allele frequencies should be 0.5 with metafounders, but",
    "         this is not the current option. Use \"OPTION whichfreq 1\"", "         to change the behavior."};
inline constexpr std::string_view kMfWarnTunedG[] = {
    "WARNING: Tuning should be off with metafounders, but this is not",
    "         the current option. Use \"OPTION tunedG 0\"", "         to change the behavior."};
inline constexpr std::string_view kRestartStars =
    " **************************************************************************";
inline constexpr std::string_view kRestartTitle = " RESTART!";
inline constexpr std::string_view kRestartWhat =
    " The program perfroms the genomic computations again using the clean files.";
inline constexpr std::string_view kRestartSnp = "    New SNP file:    ";
inline constexpr std::string_view kRestartXref = "    New XrefID file: ";
inline constexpr std::string_view kRestartMap = "    New map file:    ";
inline constexpr std::string_view kRestartNoQc = " In the next round, the quality control is not applied.";
inline constexpr std::string_view kRestartFiles = " All the resulting files will be from the clean files.";
inline constexpr std::string_view kCleanSuffix = "_clean";
inline constexpr std::string_view kXrefSuffix = "_XrefID";
inline constexpr std::string_view kNoSnpGate = "setting G-A22 = 0 for compatibility with naive approach";
inline constexpr std::string_view kIdentityH5 = "Creation of I matrix for H Method 5 ";
inline constexpr std::string_view kGpyOnDisk = " NOTE: Gpy will not be loaded in memory.";
inline constexpr std::string_view kCreatingA22 = " Creating A22 ";
inline constexpr std::string_view kA22Title = "A22 matrix";
inline constexpr std::string_view kA22RowFormat = "(100(f7.2,x))";
inline constexpr std::string_view kReadingA22 = " Reading A22 from file: ";
inline constexpr std::string_view kReadingSnp = " Reading SNP file";
inline constexpr std::string_view kReadGenotyped = "    Number of Genotyped animals: ";
inline constexpr std::string_view kReadElapsed = "    Reading SNP file elapsed time: ";
inline constexpr std::string_view kGppFile = "Gpp";
inline constexpr std::string_view kGppiFile = "Gppi";
inline constexpr std::string_view kGppTag = "DUMMY     ";
inline constexpr std::string_view kStopByUser = "Program stops due to the request by the user.";
inline constexpr std::string_view kUnqualifiedBox[] = {
    " **************************************************************************",
    " ERROR: Animals with unqualified genotypes were found.",
    "   On noA22directinv mode, all genotyped animals must be qualified.",
    "   To generate \"clean\" data, add OPTION saveCleanSNPs to a parameter file.",
    "   Please run the program again after preparing the new data file,",
    "   or just turn off quality-control with \"no_quality_control\" option.",
    " **************************************************************************"};
inline constexpr std::string_view kDoneDashes = "*--------------------------------------------------*";
inline constexpr std::string_view kDoneText = "* Setup Genomic Done !!!, elapsed time: ";
// An APY block larger than memory allows: the block, its rows and columns.
inline constexpr std::string_view kApyBlockTooLarge =
    "ERROR: the APY block does not fit in memory; block, rows, columns:";

// Module state of the entries and of the sequence besides the states of the
// routines it drives (genotype store, genomic pedigree, A22, APY record, ...).
struct GenomicEntryState {
  int32_t setup_mode = 1;              // 2: SETUP_GENOMIC takes the legacy path
  std::string dist_version = "1.900";  // printed by the legacy banner
  bool keep_genotypes = false;         // no option sets it
  // The conditional H products' matrix and its character vector: released by
  // free_genomic_storage, counted by the memory report.
  sparse::densem dense_A;
  std::vector<std::string> dense_A_ids;
  sparse::densem dense_GmA22;
  sparse::densem dense_I_H5;
  sparse::densem dense_G_kept;
  sparse::densem dense_Gi;
  sparse::densem dense_GimA22i;
  // The core blocks read back for OPTION snpapy read.
  sparse::densem dense_Gpp_in;
  sparse::densem dense_Gppi_in;
  // M = A22i (G - A22) A22i for the second method of the H diagonal.
  sparse::densem dense_M;
  runtime::Matrix<double> T_matrix;
  std::vector<double> diag_G;
};
GenomicEntryState& genomic_entry_state();
void reset_genomic_entry_state();

// What one run of the sequence holds and releases when it returns: the dense
// G while it is processed and the work vectors allocated after the reading.
struct SetupRun {
  int32_t effect = 0;
  int pedigree_unit = 0;
  int32_t team = 1;        // the team every routine of the run is given
  int32_t found_team = 1;  // the OpenMP default team when the run began
  bool apy_on = false;     // APY is used in this run (off in T mode)
  bool snp_read = false;   // the genotypes were read in this run
  sparse::densem G;
  std::vector<double> work_snp1;
  std::vector<double> work_snp2;
  std::vector<double> work_gen;
};

// SETUP_GENOMIC: the full set-up (setup_genomic_with_restart) for `effect`
// with the renumbered pedigree open on `pedigree_unit`; with setup_mode 2
// only the legacy steps (thread count, legacy banner).
void SETUP_GENOMIC(int32_t effect, int pedigree_unit);
// The legacy steps alone.
void SETUP_GENOMIC2(int32_t effect);
// current = the OpenMP default team; n above 0 becomes the run's count.
void SET_NUMBER_OF_THREADS(int32_t n, int32_t& current);
// The ten lines of the legacy banner.
void print_legacy_banner(int32_t effect, std::string_view dist_version, std::string_view library_version,
                         int32_t requested, int32_t current);
// The metafounder checks, one run of the sequence and, when it asks for it,
// a second run on the clean files without quality control.
void setup_genomic_with_restart(int32_t effect, int pedigree_unit);
// Releases the storage of one run (the genotyped animals, the genomic
// pedigree's arrays, the genotypes, frequencies, weights and map, the
// A22-inverse components, the module's dense matrices), zeroes the counts of
// genotyped animals and closes the SNP and cross-reference units, so that
// another run can start in the same process.
void free_genomic_storage();
// One run of the sequence; restart is set true when the run asks to be
// repeated on the clean files.
void SETUP_GENOMIC_MAIN(int32_t effect, int pedigree_unit, bool& restart);

// A block of rows x cols reals must fit in the memory left before it is
// sized; otherwise the run stops naming the block.
void require_setup_block(std::string_view block, int64_t rows, int64_t cols);
// One line of the set-up's screen text.
void setup_say(std::string_view line);

// The phases of one run, in the order the sequence calls them.
void setup_open_genotyped_animals(SetupRun& run);  // files, positions, counts, lists
void setup_identity_h5(SetupRun& run);
void setup_animal_lists(SetupRun& run);
void setup_t_mode(SetupRun& run);
void setup_apy_partition(SetupRun& run);
void setup_subpedigree(SetupRun& run);
void setup_a22(SetupRun& run);
void setup_genotypes(SetupRun& run);
// True when the run ends here with a restart request (the units closed).
bool setup_stop_or_restart(SetupRun& run);
void setup_qualified_animals(SetupRun& run);
// The later phases: G and its processing, GmA22, the inverses, the
// components, the diagonal files, Z, M, T and the clean-up with its report.
void setup_g(SetupRun& run);
void setup_g_processing(SetupRun& run);
void setup_gma22(SetupRun& run);
void setup_dense_a22i(SetupRun& run);
void setup_g_inverse(SetupRun& run);
void setup_gima22i(SetupRun& run);
void setup_a22i_components(SetupRun& run);
void setup_inverse_diagonal_files(SetupRun& run);
void setup_final_z(SetupRun& run);
void setup_m_and_h_diagonal(SetupRun& run);
void setup_t_matrix(SetupRun& run);
void setup_clean_up(SetupRun& run);

}  // namespace orvex::genomic
