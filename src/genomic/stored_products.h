// The right-hand-side update of single-step solvers that iterate on data: the
// genotyped animals' solutions solved with G and with A22 by conjugate
// gradients, damped with the products of the previous round kept in the file
// "xAoldxGold", and their difference moved to the right-hand side; with the
// reader and writer of that file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr std::string_view kStoredProductsFile = "xAoldxGold";
inline constexpr int kStoredProductsUnit = 8877;
inline constexpr float kStoredProductsCriterion = 1.0e-20f;

inline constexpr std::string_view kReadingStoredProducts = "Reading Aold, Gold";
inline constexpr std::string_view kNoStoredProducts = "Reading Aold, Gold NOT EXIST quick return";
inline constexpr std::string_view kSavingStoredProducts = "Saving Aold, Gold";
inline constexpr std::string_view kAllSolutionsZero = "all solutions zero, quick return";
inline constexpr std::string_view kSolvingForG = "solving for G";
inline constexpr std::string_view kSolvingForGDone = "solving for G done";
inline constexpr std::string_view kSolvingForA = "solving for A";
inline constexpr std::string_view kSolvingForADone = "solving for A done";
inline constexpr std::string_view kGimA22iUpdateRefused = "doing update rhs by GimA22i not implemented";
inline constexpr std::string_view kStoredProductsShort =
    "read_aold_gold: xAoldxGold holds fewer values than the vectors, record";
inline constexpr std::string_view kStoredProductsUnreadable = "read_aold_gold: cannot read xAoldxGold, status";
inline constexpr std::string_view kStoredProductsUnwritable = "save_aold_gold: cannot write xAoldxGold";

// Sets Aold (and Gold when given) to zero, then reads them from records 1 and
// 2 of "xAoldxGold" when the file exists. A file with fewer records, or
// records with fewer values than the vectors, stops with a message; the
// vectors then stay zero.
void read_aold_gold(std::span<double> Aold, std::optional<std::span<double>> Gold = std::nullopt);
// Writes "xAoldxGold" whole: Aold as record 1, Gold as record 2 when given.
void save_aold_gold(std::span<const double> Aold, std::optional<std::span<const double>> Gold = std::nullopt);

// For each (effect, trait) combination of the group with a variance element
// G(ieff, U, U) (U = ntr·e + t) that is not zero: solves G y = xg and
// A22 z = xg from zero for the gathered solutions xg, damps them with the
// combination's previous products by the option wld, and sets the correction
// at the combination's equations to (z − y)·v; then adds the correction to rhs
// and writes the new products to "xAoldxGold" once. Aold and Gold hold ngen
// values per combination (effect outer, trait inner; a combination passed
// over keeps its block), or ngen values when at most one combination is
// solved. The solver criterion is 1e-20 for these solves only. Without
// `correction` a work vector takes its place; with `by_gima22i` a combination
// to solve stops. Solutions that are all zero return at once.
void update_rhs_g_a(std::span<double> rhs, std::span<const double> x, std::span<const double> Gold,
                    std::span<const double> Aold, int32_t ieff, std::span<const int32_t> off, int32_t ne,
                    int32_t ntr, const sparse::densem& G, const sparse::densem& A22,
                    std::optional<std::span<double>> correction = std::nullopt, bool by_gima22i = false);

}  // namespace orvex::genomic
