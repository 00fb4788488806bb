// Tuning of G to A22: G becomes a + b·G so that chosen means of G (diagonal,
// off-diagonal, all elements) over a selection of genotyped animals agree
// with those of A22. The dense form works on whole matrices; the APY form
// takes its means from the block sums the APY object holds and transforms
// the stored blocks. The coefficients applied last stay in the options state
// (tuned_g_a, tuned_g_b), which method 9 applies as given.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "genomic/apy_structure.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// Positions (from 1, ascending) of the genotyped animals of selection
// `method`: 1 all, 2 with a known parent, 3 with both parents known; any
// other method selects none. An animal whose code is outside the genomic
// pedigree counts as having unknown parents.
std::vector<int32_t> select_individuals_a22(int32_t method);

// Means of the selection's elements: diagonal, off-diagonal and all.
struct SelectionMeans {
  double diagonal = 0.0;
  double off_diagonal = 0.0;
  double all = 0.0;
};
// The means of the selected rows and columns (positions from 1) of the
// leading block of `x`, summed by columns in column order on `team`
// threads, so that they do not depend on the team.
SelectionMeans selection_means(const sparse::densem& x, const std::vector<int32_t>& selection, int team);

// The coefficients of tuning `method` from the means of A22 (da, oa, allA)
// and of G (dg, og, allG); a method outside 1-4 and 9 prints "wrong option"
// and stops; equal diagonal and off-diagonal means of G under methods 1 and
// 2 stop too, as the scale would be infinite.
struct TuningCoefficients {
  double a = 0.0;
  double b = 1.0;
};
TuningCoefficients tuning_coefficients(int32_t method, double da, double oa, double allA, double dg, double og,
                                       double allG);
// x transformed by tuning `method` with a and b.
double tuned_value(int32_t method, const TuningCoefficients& c, double x);

// Dense G tuned to A22 over the selection of `select_ind_tunedG`, with its
// report; the options state keeps the a and b applied. G and A22 of
// different orders, or fewer than two selected animals, stop the run before
// anything changes.
void tune_g_to_a22(sparse::densem& G, const sparse::densem& A22, int32_t method);
// The APY blocks of G tuned from the whole-population means and block sums of
// `apy`, with the report by blocks; sum_all_G, the block sums and the means
// of G follow the tuned blocks.
void tune_g_to_a22_core(apy_structure& apy, int32_t method);

namespace grm_tuning_msg {
inline constexpr std::string_view kHeader = " Tuning: Scale G matrix according to A22 -  Method: ";
inline constexpr std::string_view kWrongOption = "wrong option";
inline constexpr std::string_view kOrders = "tune_g_to_a22: error matrix dimension not match";
inline constexpr std::string_view kFewSelected =
    "tune_g_to_a22: fewer than two animals selected to tune G; method, number selected:";
inline constexpr std::string_view kFlatG =
    "tune_g_to_a22: mean diagonal and mean off-diagonal of G are equal, G cannot be tuned; dg, og:";
inline constexpr std::string_view kSelectionBeyondG =
    "tune_g_to_a22: a selected animal lies beyond the order of G; position, order:";
inline constexpr std::string_view kFewCore =
    "tune_g_to_a22_core: fewer than two genotyped animals to tune G; nGen:";
}  // namespace grm_tuning_msg

}  // namespace orvex::genomic
