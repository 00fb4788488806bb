// The sub-pedigree of a list of animals (the animals and all their ancestors),
// numbered so that every parent comes before its offspring, with the maps
// between pedigree codes, sub-pedigree codes and list positions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/clock.h"

namespace orvex::pedigree {

// A pedigree table is 2 x n 32-bit codes stored column by column: entries
// 2(k-1) and 2(k-1)+1 are the sire and dam of animal k. Codes 1..n are
// animals, 0 or negative codes unknown parents, codes above n unknown parent
// groups (group g = n + g).
using PedigreeTable = std::span<const int32_t>;

// Parents of animal k (1-based) in a two-column table; 0 for unknown.
inline int32_t sire_of(PedigreeTable ped, int64_t k) { return ped[2 * static_cast<size_t>(k - 1)]; }
inline int32_t dam_of(PedigreeTable ped, int64_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; }

inline int32_t pedigree_size(PedigreeTable ped) { return static_cast<int32_t>(ped.size() / 2); }

// Status of the extraction routines.
inline constexpr int kSubpedOk = 0;
inline constexpr int kSubpedLoop = 1;  // an animal is its own ancestor

struct SUBPEDIGREE {
  int32_t nlist = 0;
  int32_t nped = 0;
  int32_t ngroups = 0;
  int32_t nsub = 0;
  PedigreeTable ped;               // the caller's table (not owned)
  std::span<const int32_t> genid;  // the caller's list (not owned)
  std::vector<int32_t> iperm;      // nped entries: sub-pedigree code of pedigree animal k at [k-1]
  std::vector<int32_t> rgenid;     // nlist entries: sub-pedigree code at list position k at [k-1]
  std::vector<int32_t> rped;       // 2 x nsub: sire and dam of sub-pedigree animal k
  std::vector<int32_t> ped2gen;    // nsub + ngroups entries: list position of sub-pedigree animal k at [k-1]
  std::vector<double> rf;          // indices 0 .. nsub + ngroups

  int32_t sire(int32_t k) const { return rped[2 * static_cast<size_t>(k - 1)]; }
  int32_t dam(int32_t k) const { return rped[2 * static_cast<size_t>(k - 1) + 1]; }
};

// Fills `subp` with the sub-pedigree of `list`; rf all 0. Returns kSubpedOk, or
// kSubpedLoop (with `subp` reset) when the ancestors of a listed animal loop.
int subpedigree_extract(std::span<const int32_t> list, PedigreeTable ped, SUBPEDIGREE& subp,
                        bool groups_unknown = false, int verbosity = 0);

// The same, with rf taken from F (the inbreeding of the full pedigree in its
// own codes, indices 0 .. nped + ngroups). With include_all every animal of
// the table is in the sub-pedigree.
int subpedigree_extract_with_inbreeding(std::span<const int32_t> list, PedigreeTable ped, std::span<const double> F,
                                        SUBPEDIGREE& subp, bool groups_unknown = false, bool include_all = false,
                                        int verbosity = 0);

// Gives every animal of the sub-pedigree a code in iperm (nped entries), 0 to
// the others. With `numbering` the codes become list positions first, then the
// other animals in ascending pedigree code. Returns kSubpedOk or kSubpedLoop.
int subpedigree_mark_ancestors(std::span<const int32_t> list, PedigreeTable ped, std::span<int32_t> iperm,
                               bool numbering = true, bool include_all = false);

// Numbers the unnumbered ancestors of `code` (sire line first, then dam line)
// and then the animal itself, post-order, with an explicit stack. Returns true,
// or false when the ancestors loop back to an animal being numbered (the
// animals on the path of that walk are left unnumbered). Codes outside 1..n
// are unknown parents. (The sub-pedigree extraction calls this step
// number_after_ancestors.)
bool number_ancestors(int32_t code, PedigreeTable ped, int32_t n, std::span<int32_t> iperm, int32_t& counter);
// The same without n: only code 0 is an unknown parent, so every code must be
// 0 or an animal of the table (1..its columns, within iperm); any other code
// stops the run with a message instead of being read.
bool number_ancestors_unchecked(int32_t code, PedigreeTable ped, std::span<int32_t> iperm, int32_t& counter);

// Fills rgenid, rped (2 x nsub, nsub = rped.size()/2) and ped2gen from iperm.
// List entries outside 1..nped are ignored.
void subpedigree_renumber(std::span<const int32_t> list, PedigreeTable ped, std::span<const int32_t> iperm,
                          std::span<int32_t> rgenid, std::span<int32_t> rped, std::span<int32_t> ped2gen);

void subpedigree_reset(SUBPEDIGREE& subp);

// The whole pedigree as its own sub-pedigree, renumbered parents first, with its
// inbreeding in rf (new codes). Returns the inbreeding driver's status.
int subpedigree_whole_with_inbreeding(PedigreeTable ped, SUBPEDIGREE& subp, int verbosity = 0);

// Reads identifier/value pairs (list-directed, one pair a record) from `unit`
// into F (indices 0..F.size()-1), through `map` when it is not empty. Status 0,
// 1 (code outside F), 2 (value outside -1..1), 3 (identifier beyond the map or
// below 1 with a map). The unit is rewound before and after.
void read_inbreeding_vector(int unit, std::span<double> F, int& status, std::span<const int32_t> map = {});
// The same into subp.rf, through subp.iperm when it is allocated.
void read_subpedigree_inbreeding_file(int unit, SUBPEDIGREE& subp, int& status);

// First unit in first..last (or last..first downward) that is not open, or -1.
int subped_free_unit(int first = 10, int last = 10000, bool downward = false);

// The module's wall clock: "sta..."/"beg..." restart it; elapsed readings refer
// to the last restart. Its state is the module's stopwatch.
struct SubpedClockState {
  runtime::Stopwatch clock;
};
SubpedClockState& subped_clock_state();
void reset_subped_clock_state();
void subped_clock_start(std::string_view name);
void subped_clock_elapsed(std::string_view name, double* seconds = nullptr);

// Records in gen, for `code` and its ancestors within `maximum` generations,
// the smallest generation distance (starting at `depth`). gen has one entry per
// animal (gen[k-1]); the caller sets it negative first.
void mark_ancestor_depth(int32_t code, PedigreeTable ped, int32_t depth, int32_t maximum, std::span<int32_t> gen);

}  // namespace orvex::pedigree
