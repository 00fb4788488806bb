// The mask marks each equation once per layout, so that every call then
// moves values between x, y and the two work vectors with plain masked
// passes. The mask depends on nothing but the layout and the two animal
// lists; comparing them on each call costs one pass, as each masked pass
// does, and a stale mask can never be read.
#include "singlestep/conditional_h_products.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "genomic/a22i_builder.h"
#include "genomic/equation_groups.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_setup.h"
#include "genomic/genotype_store.h"
#include "genomic/h_equation_mask.h"
#include "genomic/nrm_products.h"
#include "model/model_parameters.h"
#include "runtime/units.h"
#include "singlestep/genotyped_products.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

constexpr std::string_view kConditionalHRoutine = "h_operations_conditional";

// This never returns, so a failed check needs no path of its own afterwards. The two numbers are
// printed after the message: the offending value and, in most checks, the bound it broke.
[[noreturn]] void conditional_h_stop(std::string_view what, int64_t a, int64_t b) {
  rt::stop_with_list(std::string(kConditionalHRoutine) + ": " + std::string(what), a, b);
}

// The layout of this call without the animal lists, which are compared in
// place against the library's.
genomic::HEquationLayout conditional_h_layout(int64_t n, int32_t ieff, std::span<const int32_t> start, int32_t ne,
                                              int32_t ntr) {
  genomic::HEquationLayout l;
  l.n = n;
  l.ieff = ieff;
  l.ne = ne;
  l.ntr = ntr;
  l.ntrait = model::model_state().ntrait;
  // With no effects the offsets stay empty and start is never read; the range check and the
  // marking then have nothing to do.
  if (ne >= 1) {
    // The effect number counts from 1, so ieff = 2 with ne = 2 needs at least 3 entries in start.
    // The sum is taken in 64 bits so that large arguments cannot wrap round and pass.
    if (ieff < 1 || static_cast<int64_t>(ieff) + ne - 1 > static_cast<int64_t>(start.size()))
      conditional_h_stop("effect outside the level offsets", ieff, ne);
    l.offsets.assign(start.begin() + (ieff - 1), start.begin() + (ieff - 1 + ne));
  }
  return l;
}

// The lists are compared by content with the library's current ones, so an animal list edited in
// place also forces a rebuild. The mask's length is compared too, because the masked passes index
// it up to n without a check.
bool conditional_h_mask_fits(const genomic::HEquationMaskState& s, const genomic::HEquationLayout& l) {
  if (!s.built) return false;
  const genomic::HEquationLayout& b = s.layout;
  const auto& store = genomic::genomic_genotype_store();
  return b.n == l.n && b.ieff == l.ieff && b.ne == l.ne && b.ntr == l.ntr && b.ntrait == l.ntrait &&
         b.offsets == l.offsets && b.genotyped == store.GenId && b.ungenotyped == store.NonGenId &&
         static_cast<int64_t>(s.mask.size()) == l.n;
}

// Every equation of every listed code must lie in 1..n before anything is marked.
void conditional_h_check_list(const genomic::HEquationLayout& l, const std::vector<int32_t>& codes) {
  // An empty list must leave here: its smallest and largest code would be read through an end
  // iterator.
  if (l.ne < 1 || l.ntrait < 1 || codes.empty()) return;
  const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
  for (const int32_t k : l.offsets) {
    const int64_t first = genomic::equation_number(l.ntr, k, *lo, 1);
    const int64_t last = genomic::equation_number(l.ntr, k, *hi, l.ntrait);
    if (first < 1 || first > l.n) conditional_h_stop("equation outside x", first, l.n);
    if (last < 1 || last > l.n) conditional_h_stop("equation outside x", last, l.n);
    // The equation is linear in the code and in the trait: its extremes lie
    // at the four corners.
    const int64_t a = genomic::equation_number(l.ntr, k, *lo, l.ntrait);
    const int64_t b = genomic::equation_number(l.ntr, k, *hi, 1);
    if (a < 1 || a > l.n) conditional_h_stop("equation outside x", a, l.n);
    if (b < 1 || b > l.n) conditional_h_stop("equation outside x", b, l.n);
  }
}

// The layout must already be stored in the state, since the offsets and trait count are taken from
// there. Writes into the mask are unchecked and rely on the range check having passed for the same
// codes.
void conditional_h_mark_list(genomic::HEquationMaskState& s, const std::vector<int32_t>& codes, char mark,
                             std::string_view label, int32_t level) {
  const genomic::HEquationLayout& l = s.layout;
  if (level > 10) rt::write_line(rt::kStdoutUnit, label);
  if (l.ne < 1 || l.ntrait < 1) return;
  for (size_t i = 0; i < codes.size(); ++i)
    for (const int32_t k : l.offsets)
      for (int32_t m = 1; m <= l.ntrait; ++m) {
        const int64_t e = genomic::equation_number(l.ntr, k, codes[i], m);
        // Equation numbers count from 1 and the mask from 0.
        s.mask[static_cast<size_t>(e - 1)] = mark;
        if (level >= 16)
          rt::write_list(rt::kStdoutUnit, static_cast<int32_t>(i + 1), static_cast<int32_t>(e), codes[i]);
      }
}

// Both lists are checked before the state is touched. The built flag is then dropped first and
// raised last, so a build that is cut short, say by a failed allocation, is not taken for a
// finished mask by a later call.
void conditional_h_build_mask(genomic::HEquationMaskState& s, genomic::HEquationLayout layout) {
  const auto& store = genomic::genomic_genotype_store();
  conditional_h_check_list(layout, store.NonGenId);
  conditional_h_check_list(layout, store.GenId);
  s.built = false;
  s.layout = std::move(layout);
  // These must be copies: the next call compares them with the live lists to notice a change.
  s.layout.genotyped = store.GenId;
  s.layout.ungenotyped = store.NonGenId;
  // Equations of neither list keep '0', which no masked pass selects, so y is left as it was
  // there.
  s.mask.assign(static_cast<size_t>(s.layout.n), '0');
  // This is the level in force before the call's own msg reaches any product.
  const int32_t level = genomic::genomic_options_state().msg;
  conditional_h_mark_list(s, s.layout.ungenotyped, '1', kConditionalHUngenotyped, level);
  conditional_h_mark_list(s, s.layout.genotyped, '2', kConditionalHGenotyped, level);
  s.built = true;
}

// Above message level 14: the label, then e with two values per equation.
void conditional_h_trace(std::string_view label, const std::vector<double>& a, const std::vector<double>& b) {
  if (genomic::genomic_options_state().msg < 15) return;
  rt::write_line(rt::kStdoutUnit, label);
  for (size_t e = 0; e < a.size(); ++e) rt::write_list(rt::kStdoutUnit, static_cast<int32_t>(e + 1), a[e], b[e]);
}

}  // namespace

// The product is applied from right to left, the mask selecting the genotyped or the other rows
// between steps. For one animal of each kind with A12 = 0.5, A22-inverse = 1, G - A22 = 0.1 and x
// = (2, 3), the genotyped value becomes 0.5·2 + 3 = 4, then 0.1·4 = 0.4, which is added to its y;
// the other animal's y gains 0.5·0.4 = 0.2. x is last read before y is first written.
void h_operations_conditional(runtime::VectorRef<double> y, runtime::VectorRef<const double> x, int32_t ieff,
                              std::span<const int32_t> start, int32_t ne, int32_t ntr, std::optional<int32_t> msg) {
  genomic::HEquationMaskState& s = genomic::h_equation_mask_state();
  if (s.first_call) {
    rt::write_line(rt::kStdoutUnit, kConditionalHHeader);
    s.first_call = false;
  }
  if (y.size != x.size) conditional_h_stop("y and x differ in size", y.size, x.size);
  const int64_t n = x.size;
  genomic::HEquationLayout layout = conditional_h_layout(n, ieff, start, ne, ntr);
  if (!conditional_h_mask_fits(s, layout)) conditional_h_build_mask(s, std::move(layout));
  const std::vector<char>& mask = s.mask;
  const auto& a22i = genomic::dense_a22i_state().dense_A22i;
  const sparse::densem& gma22 = genomic::genomic_entry_state().dense_GmA22;

  std::vector<double> w1(static_cast<size_t>(n), 0.0), w2(static_cast<size_t>(n), 0.0);
  // Positions count from 0 here, as in the mask, x and y.
  const auto masked = [&mask, n](char mark, auto&& f) {
    for (int64_t e = 0; e < n; ++e)
      if (mask[static_cast<size_t>(e)] == mark) f(e);
  };
  const auto zero = [](std::vector<double>& w) { std::fill(w.begin(), w.end(), 0.0); };

  // Genotyped equations stay zero in w2, so the product with A yields A21 x1 in the genotyped
  // rows, without any A22 x2 mixed in.
  masked('1', [&](int64_t e) { w2[static_cast<size_t>(e)] = x[e]; });
  genomic::NRM_times_w8(w1, w2, ieff, start, ne, ntr, msg);
  // Only the genotyped rows go on; the A11 x1 part in the other rows has no place in H - A.
  zero(w2);
  masked('2', [&](int64_t e) { w2[static_cast<size_t>(e)] = w1[static_cast<size_t>(e)]; });
  conditional_h_trace(kConditionalHAfterColleau, w2, w1);
  // Each product is handed a cleared result vector, so nothing of an earlier step remains in it.
  zero(w1);
  ADelta_times_y_densem(a22i.ref(), w1, w2, ieff, start, ne, ntr, msg);
  conditional_h_trace(kConditionalHAfterA22i, w1, w2);
  // This is the identity block: w1 now holds A22^-1 A21 x1 + x2.
  masked('2', [&](int64_t e) { w1[static_cast<size_t>(e)] += x[e]; });
  // The level is read again at each trace, because a product given msg changes it. The test here
  // also spares the copy of x when nothing is printed.
  if (genomic::genomic_options_state().msg >= 15) {
    std::vector<double> xs(static_cast<size_t>(n));
    for (int64_t e = 0; e < n; ++e) xs[static_cast<size_t>(e)] = x[e];
    conditional_h_trace(kConditionalHAfterIdentity, w1, xs);
  }
  zero(w2);
  ADelta_times_y_densem(gma22, w2, w1, ieff, start, ne, ntr, msg);
  conditional_h_trace(kConditionalHAfterGmA22, w2, w1);
  // The genotyped rows are finished here, but w2 must survive until the next product, which takes
  // it as input.
  masked('2', [&](int64_t e) { y[e] += w2[static_cast<size_t>(e)]; });
  const auto y_copy = [&y, n] {
    std::vector<double> v(static_cast<size_t>(n));
    for (int64_t e = 0; e < n; ++e) v[static_cast<size_t>(e)] = y[e];
    return v;
  };
  if (genomic::genomic_options_state().msg >= 15) conditional_h_trace(kConditionalHAfterY2, y_copy(), w2);
  zero(w1);
  ADelta_times_y_densem(a22i.ref(), w1, w2, ieff, start, ne, ntr, msg);
  if (genomic::genomic_options_state().msg >= 15) conditional_h_trace(kConditionalHAfterA22iQ, y_copy(), w1);
  zero(w2);
  // w1 holds values for genotyped equations only, so the ungenotyped rows of this product are A12
  // A22^-1 times the previous w2.
  genomic::NRM_times_w8(w2, w1, ieff, start, ne, ntr, msg);
  masked('1', [&](int64_t e) { y[e] += w2[static_cast<size_t>(e)]; });
  if (genomic::genomic_options_state().msg >= 15) conditional_h_trace(kConditionalHFinal, y_copy(), w2);
}

}  // namespace orvex::singlestep
