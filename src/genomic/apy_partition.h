// The split of the genotyped animals into core and non-core animals: the
// condition language ("core.eq.1", "young.ge.20", ...), the classification of
// the animals from one integer column of the cross-reference file, the
// permutation that puts the core animals first, and the set-up that runs it
// all on an APY record and allocates its blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/apy_structure.h"

namespace orvex::genomic {

// The five lines that answer a condition that cannot be read.
inline constexpr std::string_view kApyConditionHelp[] = {
    "ERROR: invalid condition specified",
    " condition: (core|noncore|proven|young)(.ge.|.gt.|.eq.|.ne.|.lt.|.le.)number",
    " example 1: core.eq.1   = core animal has the number equals to 1.",
    " example 2: young.ge.20 = noncore animal has the number greater than or equal to 20.",
    " example 3: proven.ne.0 = core animal has the any number except 0."};

// Longest line, longest word and most words of a cross-reference line that the
// classification looks at.
inline constexpr size_t kApyXrefLineLength = 1024;
inline constexpr size_t kApyXrefWordLength = 128;
inline constexpr int32_t kApyXrefMaxWords = 64;

// Reads a condition into its subject ("p " core, "y " non-core), relation
// ("ge", "gt", "eq", "ne", "lt", "le") and value. A condition beginning "def"
// keeps "y ", "eq", 0. One that cannot be read stops with the five lines.
void parse_apy_condition(std::string_view condition, std::string& subject, std::string& relation, int32_t& value);

// Whether an animal whose column holds v is a core animal under the condition.
// An unknown relation stops with "ERROR: invalid operator in the condition".
bool apy_condition_holds(int32_t v, std::string_view subject, std::string_view relation, int32_t value);

// The first `max_words` blank-separated words of `line`, each cut to
// kApyXrefWordLength characters; `count` receives their number.
void apy_split_words(std::string_view line, int32_t& count, std::vector<std::string>& words,
                     int32_t max_words = kApyXrefMaxWords);

// Sets is_proven, nCore and nYoung from column `position` of the
// cross-reference file open on `unit` (rewound first), one line per genotyped
// animal. Needs nGen >= 1 and is_proven of nGen elements; a line with too few
// columns, a column that is not an integer, or a line past nGen stops with a
// message naming the line. With print_level above 0 each animal is listed.
void classify_apy_from_xrefid(int unit, apy_structure& apy, std::optional<int32_t> print_level = std::nullopt);

// perm and iperm from is_proven: core animals first, each group in genotype
// order. Needs the three arrays of nGen elements and nCore equal to the number
// of core flags. With print_level above 0 the table and both permutations are
// printed.
void build_apy_perm(apy_structure& apy, std::optional<int32_t> print_level = std::nullopt);

// Resets `apy`, stores the position and the parsed condition, classifies the
// animals of the cross-reference file `xref_file`, builds the permutation and,
// when `blocks` is true (method 2), allocates zero blocks Gpp, Gyy and (with
// load_gpy) Gpy. The file is left rewound, open only if it was open before.
void setup_apy_from_condition(std::string_view xref_file, int32_t position, std::string_view condition, bool blocks,
                              bool load_gpy, apy_structure& apy, std::optional<int32_t> print_level = std::nullopt);

}  // namespace orvex::genomic
