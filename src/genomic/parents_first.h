// The genomic pedigree numbered so that every animal follows its known
// parents, and the inbreeding of every animal computed in that order and
// handed back by animal code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvex::genomic {

inline constexpr std::string_view kRenumSizeMismatch = "RenumParenFirst, size does not match";
inline constexpr std::string_view kRenumParentsFirst = "   Renumber parents first !!";

// perm[k-1] = the animal code of genomic_pedigree() that takes number k: the
// sire's line, then the dam's line, then the animal, starting from the codes
// in increasing order. perm must hold n entries (n the pedigree's animal
// count), else "RenumParenFirst, size does not match" and a stop. An animal
// met again on its own line of ancestors (a loop) stops the program with the
// first animal that cannot be numbered, its four table values and
// "Animal not renumber, possible loop,Check pedigree!!". Lines of ancestors of
// any length are followed.
void RenumParenFirst(std::span<int32_t> perm);

// F[0..n] = the inbreeding of every animal code of genomic_pedigree() (F[0] =
// 0), computed by Meuwissen and Luo in parents-first order. F must hold n + 1
// entries, else a stop. The pedigree's own inbreeding array ends zero-filled
// with entries 0..n.
void inbreeding_parents_first(std::span<double> F);

}  // namespace orvex::genomic
