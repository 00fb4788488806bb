// (H - A) x added to a vector of the mixed-model equations, H being the
// single-step relationship matrix conditioned on G - A22:
//   H - A = [A12 A22^-1 ; I] (G - A22) [A22^-1 A21 , I],
// without any matrix over all animals: two Colleau products with the genomic
// pedigree's A and three products with the library's dense A22-inverse and
// G - A22. A caller passing y = 0 gets (H - A) x, one passing y = A x gets H x.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

inline constexpr std::string_view kConditionalHHeader =
    " Computing H matrix operations -  Conditional Genomic Realtionships";
inline constexpr std::string_view kConditionalHUngenotyped = "Equations for UnGenotyped";
inline constexpr std::string_view kConditionalHGenotyped = "Equations for Genotyped";
// Trace labels after the steps of the product (message level 15 and above).
inline constexpr std::string_view kConditionalHAfterColleau = "after colleau";
inline constexpr std::string_view kConditionalHAfterA22i = "after A22invers*v";
inline constexpr std::string_view kConditionalHAfterIdentity = "after [ I  I ] * V";
inline constexpr std::string_view kConditionalHAfterGmA22 = "@ R step GmA22 * s ";
inline constexpr std::string_view kConditionalHAfterY2 = "@ Q step putting result for genotyped in final vector y ";
inline constexpr std::string_view kConditionalHAfterA22iQ = "@ N.1 step  Ainverse times Q ";
inline constexpr std::string_view kConditionalHFinal = "@ final step ";

// y += (H - A) x over the equations ntr·(start(ieff+t) + a - 1) + m of every
// animal a of the genomic pedigree, effects t = 0..ne-1 and traits m of the
// model (start holds entry e-1 for effect e). The equation mask is built for
// this call's layout (size of x, ieff, ne, ntr, the offsets and the animal
// lists) and rebuilt whenever a later call's layout differs or the library
// released it. `msg`, when given, is passed to every product, which makes it
// the library's message level. Stops with a message when y and x differ in
// size, the effects lie outside start or an animal's equation lies outside
// x; the products stop on an empty A22-inverse ("ADelta_times_y_densem: n=0")
// and on missing inbreeding.
void h_operations_conditional(runtime::VectorRef<double> y, runtime::VectorRef<const double> x, int32_t ieff,
                              std::span<const int32_t> start, int32_t ne, int32_t ntr,
                              std::optional<int32_t> msg = std::nullopt);

}  // namespace orvex::singlestep
