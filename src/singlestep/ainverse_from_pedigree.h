// The pedigree relationship inverse (A-inverse) built straight from a
// pedigree file by Henderson's rules for the animal-model random types, with
// an optional block for unknown parent groups or for metafounders, returned
// as the upper triangle in compressed rows with ascending columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {

// What the builder needs of the metafounder set-up.
struct metafounders_info {
  int32_t nmf = 0;                 // number of metafounders
  int32_t offset = 0;              // they carry the codes offset+1 .. offset+nmf
  runtime::Matrix<double> gammai;  // nmf x nmf, added unchanged into their block
  std::vector<double> D;           // Mendelian sampling variance by pedigree code (index = code)
};

// Statuses of ainverse_from_pedigree_file.
inline constexpr int32_t kAinvFileNotFound = 1;
inline constexpr int32_t kAinvBadFile = 2;  // unreadable, a faulty line, no lines, too large
inline constexpr int32_t kAinvUnknownType = 3;
inline constexpr int32_t kAinvSigmaShape = 4;       // sigmainv not nUPG x nUPG
inline constexpr int32_t kAinvNoMetafounders = 5;   // add_an_meta without metafounders_info
inline constexpr int32_t kAinvBadMetafounders = 6;  // metafounders_info does not fit the file

// Builds ainv from the pedigree file at `path` for the random type
// `effect_type` (3 add_animal, 4 add_an_upg, 5 add_an_upgi, 6 add_sire,
// 11 add_an_bees, 12 add_an_bees_inb, 14 add_an_meta). Every line is checked
// by itself before anything is sized: a line with fewer integers than the
// type reads, a value that is not an integer, a negative code, an animal code
// 0 or (add_an_upg)
// a fourth column outside 1..4 gives kAinvBadFile with the line number on
// standard output (level 1 or more). On any status but 0 ainv is left as it
// was. Progress lines and phase times are printed when level >= 1.
void ainverse_from_pedigree_file(std::string_view path, int32_t effect_type, sparse::ija& ainv, int32_t& status,
                                 const metafounders_info* mf = nullptr,
                                 std::optional<runtime::MatrixRef<const double>> sigmainv = std::nullopt,
                                 int32_t level = 1);

// Reads the pedigree file and adds every line's contributions into `hash`
// (upper storage, order at least the largest code); entries and maxcode are
// the largest codes of column 1 and of columns 1 to 3. `mf` is used only by
// add_an_meta. Returns 0, kAinvBadFile for a faulty line or an unreadable
// file, kAinvNoMetafounders or kAinvBadMetafounders; the hash then holds part
// of the file. A type outside the builder's list prints "not supported yet"
// and stops the program.
int32_t ainverse_animal_contrib(std::string_view path, int32_t effect_type, int32_t& entries, int32_t& maxcode,
                                sparse::sparse_hashm& hash, const metafounders_info* mf = nullptr,
                                int32_t level = 1);

}  // namespace orvex::singlestep
