// Timepoint, cumulative and user-coefficient variances of the random-regression
// module. One routine forms the trait-pair quadratic forms phi' B phi of a
// coefficient vector phi with the blocks of G and of the second covariance
// matrix, one the weighted variance of a trait group; the three parts differ in
// the coefficient vectors they pass and in their reports.
#include "model/rr_variances.h"

#include <cmath>
#include <string>
#include <vector>

#include "model/model_parameters.h"
#include "model/rr_module.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

// The sizes the parts rely on, checked before anything is computed or printed.
struct Sizes {
  int32_t nt;   // traits
  int32_t nrr;  // coefficients per trait
  int32_t eff;  // effect whose block of G holds the coefficients
  int32_t nc;   // random_count of that effect
};

// Called by each part before it allocates or prints. The loops that follow index G,
// second_covariance and the trait tables without further checks.
Sizes checked_sizes(std::string_view part) {
  const model_parameters& m = model_state();
  const RrModuleState& s = rr_state();
  const std::string who = "ERROR: " + std::string(part) + ": ";
  Sizes z{m.ntrait, s.rr_ncoef, 0, 0};
  if (s.rr_effects.empty()) runtime::stop_with_list(who + "no regression effects given");
  z.eff = s.rr_effects.front();
  // The allocation test has to come before random_count is read just below.
  if (z.eff < 1 || z.eff > m.neff || !m.random_count.allocated())
    runtime::stop_with_list(who + "regression effect outside the model");
  z.nc = m.random_count(z.eff);
  // Without coefficients nothing of the block is read; otherwise it must fit.
  if (z.nrr > 0 && z.nc > z.nrr)
    runtime::stop_with_list(who + "random_count of the regression effect exceeds rr_ncoef");
  // With no coefficients the block size becomes 0, which switches off the size checks on both
  // covariance matrices.
  if (z.nrr == 0) z.nc = 0;
  // The block has a row for each coefficient and trait: 3 coefficients and 2 traits need 6 x 6.
  // The product is formed in 64 bits.
  const int64_t need = static_cast<int64_t>(z.nc) * z.nt;
  // The first dimension of G is the effect, so the block's rows and columns are extents 1 and 2.
  // second_covariance holds a single block and is checked on extents 0 and 1.
  if (need > 0 && (!m.G.allocated() || m.G.extent(1) < need || m.G.extent(2) < need))
    runtime::stop_with_list(who + "covariance block of the regression effect outside G");
  if (need > 0 && (!s.second_covariance.allocated() || s.second_covariance.extent(0) < need ||
                   s.second_covariance.extent(1) < need))
    runtime::stop_with_list(who + "second_covariance smaller than the covariance block");
  if (s.group_weights.allocated()) {
    for (int64_t g = 1; g <= s.trait_groups.extent(0); ++g)
      for (int64_t c = 1; c <= s.trait_groups.extent(1); ++c)
        if (s.trait_groups(g, c) < 0 || s.trait_groups(g, c) > z.nt)
          runtime::stop_with_list(who + "trait number of a trait group outside 0..ntrait");
  }
  return z;
}

// out(j, l, slice) and out_p(j, l, slice) = phi' B phi for the blocks of traits
// j and l from G and from the second covariance matrix (traits 1..nt, both triangles).
void trait_pair_forms(const Sizes& z, const std::vector<double>& phi, Array<double>& out, Array<double>& out_p,
                      int32_t slice) {
  const model_parameters& m = model_state();
  const RrModuleState& s = rr_state();
  const size_t nrr = static_cast<size_t>(z.nrr);
  // Scratch space reused for all trait pairs. The matrices are nrr x nrr even when the effect has
  // fewer random coefficients; the unused rows and columns stay zero.
  std::vector<double> bg(nrr * nrr), bp(nrr * nrr), q(nrr);
  // Computes phi' b phi in two steps, first q = b phi and then phi' q, with b stored by columns.
  auto form = [&](const std::vector<double>& b) {
    for (size_t r = 0; r < nrr; ++r) {
      double acc = 0.0;
      for (size_t c = 0; c < nrr; ++c) acc += b[r + c * nrr] * phi[c];
      q[r] = acc;
    }
    double v = 0.0;
    for (size_t r = 0; r < nrr; ++r) v += phi[r] * q[r];
    return v;
  };
  for (int32_t j = 1; j <= z.nt; ++j) {
    // Only pairs with l >= j are computed and then mirrored. This relies on both covariance
    // matrices being symmetric: the block of (l, j) is then the transpose of that of (j, l) and
    // gives the same quadratic form.
    for (int32_t l = j; l <= z.nt; ++l) {
      std::fill(bg.begin(), bg.end(), 0.0);
      std::fill(bp.begin(), bp.end(), 0.0);
      for (int32_t a = 1; a <= z.nc; ++a)
        for (int32_t b = 1; b <= z.nc; ++b) {
          // Traits run fastest within a coefficient. With 2 traits, trait 2 of coefficient 3 is
          // row 2 + (3 - 1) * 2 = 6 of the block.
          const int64_t r = j + static_cast<int64_t>(a - 1) * z.nt, c = l + static_cast<int64_t>(b - 1) * z.nt;
          bg[static_cast<size_t>(a - 1) + static_cast<size_t>(b - 1) * nrr] = m.G(z.eff, r, c);
          bp[static_cast<size_t>(a - 1) + static_cast<size_t>(b - 1) * nrr] = s.second_covariance(r, c);
        }
      const double v = form(bg), vp = form(bp);
      // Row and column 0 are never written here and keep the zeros they were allocated with, which
      // group_form relies on for empty positions.
      trait_cov(out, j, l, slice) = trait_cov(out, l, j, slice) = v;
      trait_cov(out_p, j, l, slice) = trait_cov(out_p, l, j, slice) = vp;
    }
  }
}

// w' A w, A the table at trait group g's traits (empty positions read row/column 0).
double group_form(const Array<double>& table, int32_t g, int32_t slice) {
  const RrModuleState& s = rr_state();
  const int64_t nc = s.trait_groups.extent(1);
  // Forms A w first and then w' (A w). For traits 1 and 2 with weights 2 and 1 and a table of 4, 1
  // and 9 (variance, covariance, variance), sv is 9 and 11 and the result is 2 * 9 + 11 = 29.
  std::vector<double> sv(static_cast<size_t>(nc));
  for (int64_t k = 1; k <= nc; ++k) {
    double acc = 0.0;
    for (int64_t c = 1; c <= nc; ++c)
      acc += trait_cov(table, s.trait_groups(g, k), s.trait_groups(g, c), slice) * s.group_weights(g, c);
    sv[static_cast<size_t>(k - 1)] = acc;
  }
  double v = 0.0;
  for (int64_t k = 1; k <= nc; ++k) v += s.group_weights(g, k) * sv[static_cast<size_t>(k - 1)];
  return v;
}

int32_t group_count() {
  const RrModuleState& s = rr_state();
  // add_trait_group sets both tables together, so the weights serve as the switch and the trait
  // table gives the count.
  return s.group_weights.allocated() ? static_cast<int32_t>(s.trait_groups.extent(0)) : 0;
}

// Weights mode: each trait group's variance from a table and from its second
// form, with the group's three report lines (heading and label, value, empty).
void weighted_group_variances(std::string_view heading, const Array<double>& table, const Array<double>& table_p,
                              Array<double>& out, Array<double>& out_p) {
  const int32_t ng = group_count();
  // Without weights the output arrays are not allocated here, and the per-trait tables remain the
  // result.
  if (ng == 0) return;
  out.allocate(ng, 1, 1, 0.0);
  out_p.allocate(ng, 1, 1, 0.0);
  for (int32_t g = 1; g <= ng; ++g) {
    // Made before the group's lines are written, so a label that is too long stops the run before
    // a partial entry appears.
    const std::string label = trait_group_label(g);
    out(g) = group_form(table, g, 1);
    // The second form is not printed; rr_variance_functions adds it to the residual variance to
    // get the group's phenotypic variance.
    out_p(g) = group_form(table_p, g, 1);
    runtime::write_list(runtime::kStdoutUnit, heading, label);
    runtime::write_fmt(runtime::kStdoutUnit, "(F12.4)", out(g));
    runtime::write_list(runtime::kStdoutUnit);
  }
}

std::vector<double> row_of(const Array<double>& t, int32_t j, int32_t nt, int32_t slice = 1) {
  std::vector<double> row(static_cast<size_t>(nt));
  // Starts at trait 1, so the zero row and column for empty positions stay out of the printed
  // report.
  for (int32_t l = 1; l <= nt; ++l) row[static_cast<size_t>(l - 1)] = trait_cov(t, j, l, slice);
  return row;
}

// The normalised Legendre values of orders 0..nrr-1 at time t.
std::vector<double> legendre_values(double t, int32_t nrr) {
  const RrModuleState& s = rr_state();
  // t is a local copy, so the caller's time is unchanged. Equal mintime and maxtime stop the run
  // here, which is why both must be set before time points or cumulative ranges are used.
  standardize_time(t, s.mintime, s.maxtime);
  // Each element starts as the standardized time because legendre_coefficient replaces its
  // argument by the polynomial value. Element k - 1 ends up holding order k - 1.
  std::vector<double> phi(static_cast<size_t>(nrr), t);
  for (int32_t k = 1; k <= nrr; ++k) legendre_coefficient(phi[static_cast<size_t>(k - 1)], k - 1);
  return phi;
}

}  // namespace

void rr_timepoint_variances() {
  RrModuleState& s = rr_state();
  if (!s.timepoints.allocated()) return;
  const Sizes z = checked_sizes("rr_timepoint_variances");
  // Rejects infinities as well as NaN, before a table is allocated or a line printed.
  for (const auto& v : s.timepoints.elements())
    if (!std::isfinite(v))
      runtime::stop_with_list("ERROR: rr_timepoint_variances: time point that is not a number");
  const int32_t ntp = static_cast<int32_t>(s.timepoints.size());
  // The variance tables have one slice per time point and an extra row and column for trait 0.
  s.tp_coeff.allocate(z.nrr, ntp, 1, 0.0);
  s.tp_var.allocate(z.nt + 1, z.nt + 1, ntp, 0.0);
  s.tp_var_p.allocate(z.nt + 1, z.nt + 1, ntp, 0.0);
  for (int32_t i = 1; i <= ntp; ++i) {
    const std::vector<double> phi = legendre_values(s.timepoints(i), z.nrr);
    // Kept in the state because rr_function_ebv applies the same coefficients to each level's
    // solutions and error matrix.
    for (int32_t k = 1; k <= z.nrr; ++k) s.tp_coeff(k, i) = phi[static_cast<size_t>(k - 1)];
    trait_pair_forms(z, phi, s.tp_var, s.tp_var_p, i);
  }
  runtime::write_list(runtime::kStdoutUnit, "Timepoint coefficients");
  for (int32_t i = 1; i <= ntp; ++i) {
    std::vector<double> coeff(static_cast<size_t>(z.nrr));
    for (int32_t k = 1; k <= z.nrr; ++k) coeff[static_cast<size_t>(k - 1)] = s.tp_coeff(k, i);
    runtime::write_fmt(runtime::kStdoutUnit, "(1X,'Day',1X,F8.2,1X,'Coefficients',20F12.4)", s.timepoints(i),
                       coeff);
  }
  runtime::write_list(runtime::kStdoutUnit, "Timepoint variances");
  for (int32_t i = 1; i <= ntp; ++i) {
    runtime::write_fmt(runtime::kStdoutUnit, "(1X,'Day',1X,F8.2)", s.timepoints(i));
    for (int32_t j = 1; j <= z.nt; ++j)
      runtime::write_fmt(runtime::kStdoutUnit, "(3X,20F12.4)", row_of(s.tp_var, j, z.nt, i));
  }
  runtime::write_list(runtime::kStdoutUnit);
  const int32_t ng = group_count();
  if (ng == 0) return;
  // The group variances are formed from tp_var alone; no second form is kept per group here.
  s.tp_var_group.allocate(ng, ntp, 1, 0.0);
  for (int32_t g = 1; g <= ng; ++g) {
    const std::string label = trait_group_label(g);
    for (int32_t i = 1; i <= ntp; ++i) s.tp_var_group(g, i) = group_form(s.tp_var, g, i);
    runtime::write_list(runtime::kStdoutUnit, "Weighted timepoint variances for trait group ", label);
    for (int32_t i = 1; i <= ntp; ++i)
      runtime::write_fmt(runtime::kStdoutUnit, "(1X,'Day',1X,F8.2,1X,'Variance',F12.4)", s.timepoints(i),
                         s.tp_var_group(g, i));
  }
}

void rr_cumulative_variances() {
  RrModuleState& s = rr_state();
  // A cumulative maximum of 0, the default, means the part is switched off. Written as a negation,
  // the test also returns for NaN.
  if (!(s.cumulative_maxtime > 0.0)) return;
  // The cumulative range must lie within mintime to maxtime, so that the standardized times stay
  // between -1 and 1.
  if (s.cumulative_maxtime > s.maxtime || s.mintime > s.cumulative_mintime)
    runtime::stop_with_list("Cumulative values outside of minmax range");
  const Sizes z = checked_sizes("rr_cumulative_variances");
  // The whole times inside the range.
  const double first = std::ceil(s.cumulative_mintime), last = std::floor(s.cumulative_maxtime);
  s.cum_coeff.allocate(z.nrr, 1, 1, 0.0);
  s.cum_var.allocate(z.nt + 1, z.nt + 1, 1, 0.0);
  s.cum_var_p.allocate(z.nt + 1, z.nt + 1, 1, 0.0);
  for (double d = first; d <= last; d += 1.0) {
    const std::vector<double> phi = legendre_values(d, z.nrr);
    // The coefficient vectors are summed before the quadratic form is taken. This gives the
    // variance of the total over the times, including the covariances between them, which a sum of
    // the separate variances would miss.
    for (int32_t k = 1; k <= z.nrr; ++k) s.cum_coeff(k) += phi[static_cast<size_t>(k - 1)];
  }
  trait_pair_forms(z, s.cum_coeff.elements(), s.cum_var, s.cum_var_p, 1);
  runtime::write_list(runtime::kStdoutUnit, "Cumulative coefficients");
  runtime::write_fmt(runtime::kStdoutUnit, "(20(F12.4,1X))", s.cum_coeff.elements());
  runtime::write_list(runtime::kStdoutUnit, "Cumulative variances");
  for (int32_t j = 1; j <= z.nt; ++j)
    runtime::write_fmt(runtime::kStdoutUnit, "(20(F12.4,1X))", row_of(s.cum_var, j, z.nt));
  runtime::write_list(runtime::kStdoutUnit);
  // Comes after trait_pair_forms because the group variances are weighted from the finished
  // per-trait tables.
  weighted_group_variances("Weighted cumulative variance for trait group ", s.cum_var, s.cum_var_p, s.cum_var_group,
                           s.cum_var_group_p);
}

void rr_user_variances() {
  RrModuleState& s = rr_state();
  if (!s.user_coeff.allocated()) return;
  const Sizes z = checked_sizes("rr_user_variances");
  // trait_pair_forms reads exactly nrr entries of the vector, so a shorter one would be read past
  // its end and the tail of a longer one ignored.
  if (s.user_coeff.size() != z.nrr)
    runtime::stop_with_list("ERROR: rr_user_variances: user_coeff length differs from rr_ncoef");
  s.user_var.allocate(z.nt + 1, z.nt + 1, 1, 0.0);
  s.user_var_p.allocate(z.nt + 1, z.nt + 1, 1, 0.0);
  // The user's coefficients are applied as given, without Legendre values, so this part does not
  // need mintime and maxtime. The report still uses those two to scale the residual variance.
  trait_pair_forms(z, s.user_coeff.elements(), s.user_var, s.user_var_p, 1);
  runtime::write_list(runtime::kStdoutUnit, "User variances");
  for (int32_t j = 1; j <= z.nt; ++j)
    runtime::write_fmt(runtime::kStdoutUnit, "(20F12.4)", row_of(s.user_var, j, z.nt));
  runtime::write_list(runtime::kStdoutUnit);
  weighted_group_variances("Weighted user variance for trait group ", s.user_var, s.user_var_p, s.user_var_group,
                           s.user_var_group_p);
}

}  // namespace orvex::model
