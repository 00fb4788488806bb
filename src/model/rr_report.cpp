// The random-regression report: per level the EBV of each function (its
// coefficient vector times the level's coefficient solutions) and its
// reliability (1 - prediction-error variance / ((1 + F) x genetic variance)),
// per trait or per trait group, then heritabilities and phenotypic variances.
#include "model/rr_report.h"

#include <cmath>
#include <string>
#include <vector>

#include "model/file_utilities.h"
#include "model/model_parameters.h"
#include "model/rr_module.h"
#include "model/rr_variances.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

// The PEV file on a free unit, one record of one level per read.
class PevFile {
 public:
  // Opens the file at its first record. Each report pass builds its own PevFile, and the
  // destructor frees the unit before the next pass opens the file again.
  PevFile(std::string_view routine, std::string_view name, int32_t n) : name_(name), values_(tri(n)) {
    unit_ = get_free_unit();
    const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(name);
    if (unit_ < 0 || runtime::open_unit(unit_, o) != 0)
      runtime::stop_with_list("ERROR: " + std::string(routine) + ": cannot open PEV file " + name_);
    n_ = n;
  }
  ~PevFile() { runtime::close_unit(unit_); }
  PevFile(const PevFile&) = delete;
  PevFile& operator=(const PevFile&) = delete;

  // Reads the record of `level` and unfolds the triangle into P (n x n).
  void read(int32_t level, std::vector<double>& P) {
    // The leading integer must be present but is not compared with the level. Records are taken in
    // file order, so callers have to ask for levels 1, 2, 3 and so on in turn; the level argument
    // serves the error message.
    int32_t id = 0;
    std::vector<runtime::InRef> refs;
    refs.reserve(values_.size() + 1);
    refs.push_back(runtime::in_ref(id));
    for (double& v : values_) refs.push_back(runtime::in_ref(v));
    if (runtime::list_read_unit(unit_, refs) != runtime::kIostatOk)
      runtime::stop_with_list("ERROR: PEV file " + name_ + ": record of level " + runtime::fmt("(I0)", level) +
                              " is missing, short or holds a value that is not a number");
    const size_t n = static_cast<size_t>(n_);
    P.assign(n * n, 0.0);
    // The triangle is stored row by row from the diagonal. For n = 3 the values fill (0,0), (0,1),
    // (0,2), (1,1), (1,2), (2,2), so values_[4] goes to both P[7] and P[5]. Filling both halves
    // lets later code index P without ordering row and column.
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i; j < n; ++j) P[i + j * n] = P[j + i * n] = values_[k++];
  }

 private:
  // Number of values in an upper triangle with its diagonal: n = 6 gives 21. The product is formed
  // in size_t so that it does not overflow int32_t.
  static size_t tri(int32_t n) { return static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2; }
  std::string name_;
  std::vector<double> values_;
  int unit_ = -1;
  int32_t n_ = 0;
};

// Sizes shared by the two EBV routines: nt traits, nrr coefficients per trait, eff the first
// regression effect, c its random_count, and ntp time points (0 when none are allocated). c may be
// smaller than nrr; the coefficients beyond it then count as zero.
struct Dims {
  int32_t nt, nrr, eff, c, ntp;
};

// Validates the state before a PEV file is opened or an output written. The later loops index the
// solutions, the inbreeding values and the trait tables on the strength of these checks.
Dims checked_dims(std::string_view routine, bool uses_inbreeding) {
  const model_parameters& m = model_state();
  const RrModuleState& s = rr_state();
  const std::string who = "ERROR: " + std::string(routine) + ": ";
  if (s.rr_effects.empty()) runtime::stop_with_list(who + "no regression effects given");
  Dims d{m.ntrait, s.rr_ncoef, s.rr_effects.front(), 0,
         s.timepoints.allocated() ? static_cast<int32_t>(s.timepoints.size()) : 0};
  if (d.eff < 1 || d.eff > m.neff) runtime::stop_with_list(who + "regression effect outside the model");
  d.c = m.random_count(d.eff);
  // The level's coefficient vectors have nrr entries, and loops up to c write into them, so c must
  // not be larger.
  if (d.c > d.nrr) runtime::stop_with_list(who + "random_count of the regression effect exceeds rr_ncoef");
  // The inbreeding values are required only when a reliability will be computed and there is at
  // least one level.
  if (uses_inbreeding && s.rr_nlevels > 0 &&
      (!s.rr_inbreeding.allocated() || s.rr_inbreeding.size() < s.rr_nlevels))
    runtime::stop_with_list(who + "rr_inbreeding does not cover every level");
  // Trait 0 is accepted because it marks an empty position, which the trait tables hold as a zero
  // row and column.
  if (s.group_weights.allocated())
    for (int64_t g = 1; g <= s.trait_groups.extent(0); ++g)
      for (int64_t k = 1; k <= s.trait_groups.extent(1); ++k)
        if (s.trait_groups(g, k) < 0 || s.trait_groups(g, k) > d.nt)
          runtime::stop_with_list(who + "trait number of a trait group outside 0..ntrait");
  return d;
}

// a' V_t a over coefficients 1..c of trait t, V the level's N x N matrix.
double trait_pev(const std::vector<double>& V, int32_t N, int32_t nt, int32_t c, int32_t nrr,
                 const std::vector<double>& a, int32_t t) {
  // V orders its rows by coefficient and, within a coefficient, by trait. With nt = 2, trait 2 of
  // coefficient 3 sits at zero-based index (3 - 1) * 2 + 2 - 1 = 5. Entries of va beyond c stay 0,
  // so the final sum can run over all nrr coefficients.
  std::vector<double> va(static_cast<size_t>(nrr), 0.0);
  for (int32_t m = 1; m <= c; ++m) {
    double acc = 0.0;
    for (int32_t n = 1; n <= c; ++n)
      acc += V[static_cast<size_t>((m - 1) * nt + t - 1) + static_cast<size_t>((n - 1) * nt + t - 1) * N] *
             a[static_cast<size_t>(n - 1)];
    va[static_cast<size_t>(m - 1)] = acc;
  }
  double pev = 0.0;
  for (int32_t m = 1; m <= nrr; ++m) pev += a[static_cast<size_t>(m - 1)] * va[static_cast<size_t>(m - 1)];
  return pev;
}

std::vector<double> as_vector(const Array<double>& a) { return a.elements(); }

// Whole times of the cumulative range (as the cumulative variances sum them).
double cumulative_time_count() {
  const RrModuleState& s = rr_state();
  // Must count the same times that rr_cumulative_variances sums, as this count scales the residual
  // variance. A range of 4.5 to 10.2 covers 5 to 10 and gives 6; a range of 4.2 to 4.8 contains no
  // whole time and gives 0.
  const double first = std::ceil(s.cumulative_mintime), last = std::floor(s.cumulative_maxtime);
  return last >= first ? last - first + 1.0 : 0.0;
}

}  // namespace

int32_t equation_address(int32_t effect, int32_t level, int32_t trait) {
  RrModuleState& s = rr_state();
  const model_parameters& m = model_state();
  // The start positions are built once and kept in the module state, so a change of model needs
  // reset_rr_state() before the next call.
  if (!s.effect_start.allocated()) {
    s.effect_start.allocate(m.neff, 1, 1, 0);
    // First adds up the levels of the preceding effects, then scales all starts by the number of
    // traits. The scaling needs its own loop because the running sum works on unscaled counts.
    // With 2 traits and effects of 3 and 10 levels the starts are 0 and 6, so effect 2, level 4,
    // trait 2 is equation 6 + 2 * 3 + 2 = 14.
    for (int32_t e = 2; e <= m.neff; ++e) s.effect_start(e) = s.effect_start(e - 1) + m.nlev(e - 1);
    for (int32_t e = 1; e <= m.neff; ++e) s.effect_start(e) *= m.ntrait;
  }
  if (effect < 1 || effect > s.effect_start.size())
    runtime::stop_with_list("ERROR: equation_address: effect outside the model");
  return static_cast<int32_t>(s.effect_start(effect) + static_cast<int64_t>(m.ntrait) * (level - 1) + trait);
}

void rr_function_ebv(std::span<const double> solutions, Array<double>& ebv_out, Array<double>& rel_out,
                     std::string_view pev_file) {
  // Needs the coefficient vectors and variances already left in the state by the rr_variances
  // routines, and outputs already allocated with a row for level 0 and nt * (ntp + 1) columns. Row
  // 0 is not written here.
  const RrModuleState& s = rr_state();
  const bool cumulative = s.cumulative_maxtime > 0.0, user = s.user_coeff.allocated();
  const Dims d = checked_dims("rr_function_ebv", s.timepoints.allocated() || cumulative || user);
  const int32_t N = d.nrr * d.nt;
  PevFile pev("rr_function_ebv", pev_file, N);
  // Without time points the cumulative or user function of trait t is column t;
  // with them it takes the columns after the timepoint functions.
  const int32_t base = s.timepoints.allocated() ? d.nt * d.ntp : 0;
  std::vector<double> S(static_cast<size_t>(d.nrr) * static_cast<size_t>(std::max(d.nt, 0))), V;
  for (int32_t level = 1; level <= s.rr_nlevels; ++level) {
    // S is reused between levels. Clearing it keeps coefficients beyond d.c at zero, so ebv_of can
    // sum over all nrr entries.
    std::fill(S.begin(), S.end(), 0.0);
    for (int32_t m = 1; m <= d.c; ++m)
      for (int32_t t = 1; t <= d.nt; ++t) {
        // Each coefficient is an effect of its own: coefficient m is read from effect eff + m - 1,
        // so the regression effects must be numbered consecutively from the first one.
        const int32_t q = equation_address(d.eff + m - 1, level, t);
        if (q < 1 || static_cast<size_t>(q) > solutions.size())
          runtime::stop_with_list("ERROR: rr_function_ebv: equation outside the solution vector");
        S[static_cast<size_t>(m - 1) + static_cast<size_t>(t - 1) * d.nrr] = solutions[static_cast<size_t>(q - 1)];
      }
    pev.read(level, V);
    // Inside this loop the inbreeding array can be unallocated only if no function was selected,
    // since checked_dims demands it otherwise. The fallback of 0 therefore never enters a
    // reliability.
    const double scale = 1.0 + (s.rr_inbreeding.allocated() ? s.rr_inbreeding(level) : 0.0);
    // Captures S by reference, so one definition serves all functions of the current level.
    auto ebv_of = [&](const std::vector<double>& a, int32_t t) {
      double e = 0.0;
      for (int32_t m = 1; m <= d.nrr; ++m)
        e += a[static_cast<size_t>(m - 1)] * S[static_cast<size_t>(m - 1) + static_cast<size_t>(t - 1) * d.nrr];
      return e;
    };
    if (s.timepoints.allocated()) {
      for (int32_t t = 1; t <= d.nt; ++t)
        for (int32_t p = 1; p <= d.ntp; ++p) {
          std::vector<double> a(static_cast<size_t>(d.nrr));
          for (int32_t m = 1; m <= d.nrr; ++m) a[static_cast<size_t>(m - 1)] = s.tp_coeff(m, p);
          // Time runs fastest within a trait: with 5 time points, trait 2 at point 3 goes to
          // column (2 - 1) * 5 + 3 = 8. The heritabilities use the same layout.
          const int32_t j = (t - 1) * d.ntp + p;
          level_value(ebv_out, level, j) = ebv_of(a, t);
          level_value(rel_out, level, j) =
              1.0 - trait_pev(V, N, d.nt, d.c, d.nrr, a, t) / (scale * trait_cov(s.tp_var, t, t, p));
        }
    }
    // Pass 0 is the cumulative function and pass 1 the user function. Both write the same columns,
    // so when both are selected the order of the passes leaves the user function's values in the
    // output.
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0 && !cumulative) || (pass == 1 && !user)) continue;
      const std::vector<double> a = as_vector(pass == 0 ? s.cum_coeff : s.user_coeff);
      const Array<double>& var = pass == 0 ? s.cum_var : s.user_var;
      for (int32_t t = 1; t <= d.nt; ++t) {
        level_value(ebv_out, level, base + t) = ebv_of(a, t);
        // The reliability compares the level's error variance with the genetic variance scaled by
        // 1 + F. An error variance of 3 against a genetic variance of 10 and F = 0.25 gives 1 - 3
        // / 12.5 = 0.76.
        level_value(rel_out, level, base + t) =
            1.0 - trait_pev(V, N, d.nt, d.c, d.nrr, a, t) / (scale * trait_cov(var, t, t));
      }
    }
  }
}

void rr_funcebv(const Array<double>& trait_ebv, Array<double>& ebv_out, Array<double>& rel_out,
                std::string_view pev_file) {
  const RrModuleState& s = rr_state();
  // Without weights the outputs stay untouched and the PEV file is not opened.
  if (!s.group_weights.allocated()) return;
  const bool cumulative = s.cumulative_maxtime > 0.0, user = s.user_coeff.allocated();
  // Inbreeding is demanded unconditionally because the reliability below reads it without a
  // fallback.
  const Dims d = checked_dims("rr_funcebv", true);
  const int32_t N = d.nrr * d.nt;
  PevFile pev("rr_funcebv", pev_file, N);
  const int64_t ng = s.trait_groups.extent(0), nc = s.trait_groups.extent(1);
  // f[0] is never assigned and stays 0, so an empty position, trait 0, adds nothing to a group's
  // value.
  std::vector<double> P, f(static_cast<size_t>(d.nt) + 1, 0.0);
  Array<double> Vt;
  // One extra row and column hold trait 0. The level loop rewrites entries 1 to nt only, so those
  // zeros last through all levels.
  Vt.allocate(d.nt + 1, d.nt + 1, 1, 0.0);
  for (int32_t level = 1; level <= s.rr_nlevels; ++level) {
    pev.read(level, P);
    if (s.timepoints.allocated()) runtime::stop_with_list("funcebv not implemented for timepoints");
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0 && !cumulative) || (pass == 1 && !user)) continue;
      const std::vector<double> y = as_vector(pass == 0 ? s.cum_coeff : s.user_coeff);
      const Array<double>& var = pass == 0 ? s.cum_var_group : s.user_var_group;
      // The trait values are read from columns 1 to nt, which is where rr_function_ebv puts the
      // cumulative or user function when there are no time points.
      for (int32_t t = 1; t <= d.nt; ++t) f[static_cast<size_t>(t)] = level_value(trait_ebv, level, t);
      for (int64_t g = 1; g <= ng; ++g) {
        double e = 0.0;
        for (int64_t c = 1; c <= nc; ++c) e += s.group_weights(g, c) * f[static_cast<size_t>(s.trait_groups(g, c))];
        level_value(ebv_out, level, static_cast<int32_t>(g)) = e;
      }
      // V(i, j) = y' B(i, j) y over the blocks of every trait pair.
      for (int32_t i = 1; i <= d.nt; ++i)
        for (int32_t j = 1; j <= d.nt; ++j) {
          // Covariances between different traits are needed as well as the diagonal, since a group
          // combines several traits. Rows of P use trait i and columns trait j, with the
          // coefficient step of nt described in trait_pev.
          double v = 0.0;
          for (int32_t r = 1; r <= d.c; ++r) {
            double acc = 0.0;
            for (int32_t q = 1; q <= d.c; ++q)
              acc +=
                  P[static_cast<size_t>(i - 1 + (r - 1) * d.nt) + static_cast<size_t>(j - 1 + (q - 1) * d.nt) * N] *
                  y[static_cast<size_t>(q - 1)];
            v += y[static_cast<size_t>(r - 1)] * acc;
          }
          trait_cov(Vt, i, j) = v;
        }
      for (int64_t g = 1; g <= ng; ++g) {
        // The group's error variance is w' Vt w over its positions. A trait listed twice counts
        // with the sum of its two weights, just as it does in the group value above.
        double pw = 0.0;
        for (int64_t r = 1; r <= nc; ++r) {
          double sr = 0.0;
          for (int64_t c = 1; c <= nc; ++c)
            sr += trait_cov(Vt, s.trait_groups(g, r), s.trait_groups(g, c)) * s.group_weights(g, c);
          pw += s.group_weights(g, r) * sr;
        }
        // var(g) must come from the variance step run on the same groups, so
        // rr_cumulative_variances or rr_user_variances has to run first.
        level_value(rel_out, level, static_cast<int32_t>(g)) = 1.0 - pw / ((1.0 + s.rr_inbreeding(level)) * var(g));
      }
    }
  }
}

void rr_variance_functions(std::span<const double> solutions, Array<double>& ebv_out, Array<double>& rel_out,
                           int32_t /*ignored*/, std::string_view pev_file, Array<double>& h2_out,
                           Array<double>& phenvar_out) {
  RrModuleState& s = rr_state();
  // Checked before the state is changed, so a rejected call leaves rr_ncoef and the variance
  // tables as they were.
  if (ebv_out.allocated() || rel_out.allocated() || h2_out.allocated() || phenvar_out.allocated())
    runtime::stop_with_list("ERROR: rr_variance_functions: output arrays must not be allocated on entry");
  // The variance routines size their coefficient vectors with rr_ncoef, so it has to be set before
  // they run. They in turn must finish before rr_function_ebv, which divides by their variances.
  s.rr_ncoef = static_cast<int32_t>(s.rr_effects.size());
  rr_timepoint_variances();
  rr_cumulative_variances();
  rr_user_variances();
  const model_parameters& m = model_state();
  const int32_t nt = m.ntrait;
  const int32_t ntp = s.timepoints.allocated() ? static_cast<int32_t>(s.timepoints.size()) : 0;
  // Each trait gets a column per time point plus one for the cumulative or user function; that
  // last one is reserved even when neither is selected.
  s.rr_ncols = ntp + 1;
  ebv_out.allocate(s.rr_nlevels + 1, static_cast<int64_t>(nt) * s.rr_ncols, 2, 0.0);
  rel_out.allocate(s.rr_nlevels + 1, static_cast<int64_t>(nt) * s.rr_ncols, 2, 0.0);
  rr_function_ebv(solutions, ebv_out, rel_out, pev_file);
  const bool weights = s.group_weights.allocated();
  if (weights) {
    // A copy is required: ebv_out is allocated anew with one column per group, while rr_funcebv
    // still needs the per-trait values.
    const Array<double> trait_ebv = ebv_out;
    const int64_t ng = s.trait_groups.extent(0);
    ebv_out.allocate(s.rr_nlevels + 1, ng, 2, 0.0);
    rel_out.allocate(s.rr_nlevels + 1, ng, 2, 0.0);
    rr_funcebv(trait_ebv, ebv_out, rel_out, pev_file);
  }
  // The number of columns follows the mode: groups with weights, nt * (ntp + 1) functions without.
  const int32_t n = static_cast<int32_t>(ebv_out.extent(1));
  h2_out.allocate(2, n, 1, 0.0);
  phenvar_out.allocate(n, 1, 1, 0.0);
  const bool cumulative = s.cumulative_maxtime > 0.0, user = s.user_coeff.allocated();
  const double times = cumulative_time_count();
  if (weights) {
    const int64_t nc = s.trait_groups.extent(1);
    // Residual variance of a group, the sum of w_i * w_k * R over its trait pairs. Weights 2 and 1
    // with R(1,1) = 3, R(1,2) = 0.5 and R(2,2) = 4 give 12 + 2 + 4 = 18. Empty positions are
    // skipped because R, unlike the trait_cov tables, has no row for trait 0.
    auto resvar = [&](int32_t g) {
      double r = 0.0;
      for (int64_t i = 1; i <= nc; ++i)
        for (int64_t k = 1; k <= nc; ++k) {
          const int32_t ti = s.trait_groups(g, i), tk = s.trait_groups(g, k);
          if (ti == 0 || tk == 0) continue;
          r += s.group_weights(g, i) * s.group_weights(g, k) * m.R(tk, ti);
        }
      return r;
    };
    if (cumulative && n >= 1)
      for (int32_t g = 1; g <= n; ++g) {
        // The residual counts once per summed time, and the other part of the denominator comes
        // from second_covariance; the variance from G appears in the numerator alone.
        phenvar_out(g) = resvar(g) * times + s.cum_var_group_p(g);
        h2_out(1, g) = s.cum_var_group(g) / phenvar_out(g);
      }
    if (user) {
      runtime::write_list(runtime::kStdoutUnit);
      runtime::write_list(runtime::kStdoutUnit, "*** Warning ***");
      runtime::write_list(runtime::kStdoutUnit, "h2 for user_coeff is calculated using resvar *(maxtime-mintime)");
      runtime::write_list(runtime::kStdoutUnit,
                          "use OPTION minmaxrr mintime maxtime to specify cumulative residual variance");
      runtime::write_list(runtime::kStdoutUnit);
      // Runs after the cumulative part and overwrites its results, in line with the order of
      // passes in the EBV routines.
      for (int32_t g = 1; g <= n; ++g) {
        const double r = resvar(g);
        // Here the residual is scaled by the length of the time range, not by a count of whole
        // times: 5 to 305 gives a factor of 300. With equal limits the residual is used once,
        // which avoids a phenotypic variance without any residual.
        const double sv = s.maxtime != s.mintime ? r * (s.maxtime - s.mintime) : r;
        phenvar_out(g) = sv + s.user_var_group_p(g);
        h2_out(1, g) = s.user_var_group(g) / phenvar_out(g);
      }
    }
    return;
  }
  // A time point is a single occasion, so the residual enters once and unscaled. The denominator
  // is formed in place, and phenvar_out keeps its initial 0 in these columns.
  if (s.timepoints.allocated() && n >= 1)
    for (int32_t t = 1; t <= nt; ++t)
      for (int32_t p = 1; p <= ntp; ++p)
        h2_out(1, (t - 1) * ntp + p) = trait_cov(s.tp_var, t, t, p) / (trait_cov(s.tp_var_p, t, t, p) + m.R(t, t));
  // Must match the column offset in rr_function_ebv, or the heritabilities would stand under other
  // functions than their EBVs.
  const int32_t base = s.timepoints.allocated() ? nt * ntp : 0;
  if (cumulative && n >= 1)
    for (int32_t t = 1; t <= nt; ++t) {
      phenvar_out(base + t) = m.R(t, t) * times + trait_cov(s.cum_var_p, t, t);
      h2_out(1, base + t) = trait_cov(s.cum_var, t, t) / phenvar_out(base + t);
    }
  // Same columns as the cumulative part, so the user function's values remain when both are
  // selected.
  if (user && n >= 1)
    for (int32_t t = 1; t <= nt; ++t) {
      const double sv = s.maxtime != s.mintime ? m.R(t, t) * (s.maxtime - s.mintime) : m.R(t, t);
      phenvar_out(base + t) = sv + trait_cov(s.user_var_p, t, t);
      h2_out(1, base + t) = trait_cov(s.user_var, t, t) / phenvar_out(base + t);
    }
}

}  // namespace orvex::model
