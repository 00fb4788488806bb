// The sub-pedigree inbreeding driver: orders a sire/dam table by generation,
// renumbers it parents first, runs the selected inbreeding method and maps the
// coefficients back to the caller's codes.
#pragma once

#include <cstdint>
#include <span>

#include "pedigree/subpedigree.h"

namespace orvex::pedigree {

// Method codes.
inline constexpr int kInbreedingModifiedMl = 2;
inline constexpr int kInbreedingModifiedColleau = 3;
inline constexpr int kInbreedingRecursiveTabular = 4;
inline constexpr int kInbreedingLinkedList = 5;
inline constexpr int kInbreedingHybrid = 6;
inline constexpr int kInbreedingRecursiveSelf = 7;
inline constexpr int kInbreedingMl = 8;
inline constexpr int kInbreedingFromFile = 9;

// Driver statuses.
inline constexpr int kInbreedingOk = 0;
inline constexpr int kInbreedingLoop = 1;
inline constexpr int kInbreedingRenumberIncomplete = 2;
inline constexpr int kInbreedingMethodFailed = 3;
inline constexpr int kInbreedingNotAllocated = -255;

// Optional arguments of the driver; an empty span is an absent argument.
struct InbreedingOptions {
  int method = 1;
  int verbosity = 0;
  int renumbering = 3;
  std::span<int32_t> generation_out;  // n values, caller's order
  std::span<int32_t> rped_out;        // 2 x (n + nmf), written before the method runs
  std::span<int32_t> newid_out;       // up to n values
  std::span<const int32_t> upg;       // not supported: its presence stops the run
  std::span<const double> gamma;      // nmf x nmf, column-major: selects metafounders
  int32_t nmf = 0;
  int threads = 1;  // threads of the parallel methods (team_size)
  int lapthr = 0;
  std::span<const int32_t> self_generations;   // method 7, caller's order
  std::span<double> parents_relationship_out;  // method 7, caller's order
};

// F: positions 0.. (position i = animal i; 0 not written; with metafounders
// n+k = metafounder k when F is long enough). status: see above; method 9
// gives the statuses of read_inb_mf_file (mf_inbreeding.h), -1 with a message
// when "inb_mf.txt" cannot be opened.
void subpedigree_inbreeding_driver(PedigreeTable ped, std::span<double> F, int& status,
                                   const InbreedingOptions& options = {});

// The driver on a SUBPEDIGREE's rped and rf; status -255 when they are missing.
void subpedigree_inbreeding(SUBPEDIGREE& subp, int& status, int method = 1, int verbosity = 0, int renumbering = 3,
                            std::span<const double> gamma = {}, int32_t nmf = 0);

}  // namespace orvex::pedigree
