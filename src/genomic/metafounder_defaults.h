// The genomic library's set-up of the random effects whose pedigree has
// metafounders, or unknown parent groups with Sigma under A22star: derived
// Gamma and Sigma file names, the options metafounders force, one group
// set-up record and sub-pedigree per effect, and the covariance block
// divided by the scale k.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_array.h"
#include "pedigree/gamma_sigma.h"
#include "pedigree/subpedigree.h"

namespace orvex::genomic {

// Random-type codes the set-up acts on.
inline constexpr int32_t kRandomAddAnMeta = 14;
inline constexpr int32_t kRandomAddAnUpg = 4;
inline constexpr int32_t kRandomAddAnUpgInb = 5;

// Texts of the set-up.
inline constexpr std::string_view kMfGammaSuffix = "_gamma";
inline constexpr std::string_view kMfSigmaSuffix = "_sigma";
inline constexpr std::string_view kMfOptionChanges = " Option changes for metafounders:";
inline constexpr std::string_view kMfWhichfreq =
    " * whichfreq      = 1 (allele frequency set to 0.5 for centering)";
inline constexpr std::string_view kMfWhichfreqScale =
    " * whichfreqScale = 1 (allele frequency set to 0.5 for scaling)";
inline constexpr std::string_view kMfTunedG = " * tunedG         = 0 (no tuning on G)";
inline constexpr std::string_view kMfNoMetafounders = "No metafounders in pedigree.";
inline constexpr std::string_view kMfGammaReadError = "Error in reading the gamma file.";
inline constexpr std::string_view kMfInbreedingFailed = "Failed in computing inbreeding coefficients.";
inline constexpr std::string_view kMfGammaNotFound = "Gamma file is not found.";
inline constexpr std::string_view kMfSetupFailed = "Failed to setup metafounders.";
inline constexpr std::string_view kMfA22starFailed = "Failed to setup a22star.";
inline constexpr std::string_view kMfScaledWithK = " * Matrix G (genetic covariances) is scaled with k=";
inline constexpr std::string_view kMfNoSigmaFile = " no sigma_file - using the identity matrix for Sigma";
inline constexpr std::string_view kMfBlockFormat = "(100G12.4)";
// Arguments that do not fit the effects they describe.
inline constexpr std::string_view kMfShortArguments =
    "ERROR: DEFAULTS_AND_CHECKS_MF: fewer entries than random effects; effects, entries:";
inline constexpr std::string_view kMfBlockOutside =
    "ERROR: DEFAULTS_AND_CHECKS_MF: covariance block outside the matrices; effect, order:";

// The metafounder and group state of the random effects, for the process.
struct MetafounderState {
  // One record and one sub-pedigree per random effect; `allocated` tells an
  // empty pair made for no effect from pairs never made.
  std::vector<pedigree::group_setup> group_setup;
  std::vector<pedigree::SUBPEDIGREE> group_subpedigree;
  bool allocated = false;
  bool metafounders = false;            // some effect has metafounders; never cleared by the set-up
  int32_t mf_int_setting = -1;          // handed to the Gamma set-up, kept in the record
  std::string mf_inbreeding_save_file;  // not blank: the Gamma set-up saves the inbreeding here
  std::string mf_inbreeding_switch;     // not blank: inbreeding by the alternative method
  std::string upg_sigma_file;           // common Sigma file; no routine of the library sets it
};
MetafounderState& metafounder_state();
void reset_metafounder_state();

// A record as the set-up creates it: k = 1.0 and the trailing integers -1, so
// that a block is never divided by 0.
pedigree::group_setup fresh_group_setup();

// The optional arguments of DEFAULTS_AND_CHECKS_MF.
struct MetafounderCallOptions {
  model::Array<double>* covariances = nullptr;  // (neff, 70, 70): the effect's block is divided by k
  std::optional<int32_t> verbosity;             // 1 when absent here; absent for the set-ups (0)
  std::optional<int32_t> int_setting;
  std::optional<std::string> inbreeding_save_file;
  std::optional<std::string> inbreeding_switch;
};

// Rebuilds the per-effect records and, for each effect of random type 14
// (and 4 or 5 with a22star), derives a blank Gamma or Sigma file name (written
// back into `gamma_file`), forces the options of metafounders, runs the
// Gamma or Sigma set-up and divides the effect's covariance block by k. A
// failing set-up prints its line and stops the run. Extents of the arguments
// that do not cover the effects stop the run with a message.
void DEFAULTS_AND_CHECKS_MF(int32_t neff, std::span<const int32_t> random_type,
                            std::span<const int32_t> random_count, std::span<const std::string> random_file,
                            std::span<std::string> gamma_file, std::span<const std::string> format,
                            const MetafounderCallOptions& opt = {});

}  // namespace orvex::genomic
