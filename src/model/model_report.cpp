// The model description report: the model as read, with the residual and
// random-group (co)variance matrices checked for symmetry and positive
// definiteness on the way; and three small console routines.
#include <string>
#include <vector>

#include "dense/matrix_print.h"
#include "dense/pd_repair.h"
#include "dense/small_ops.h"
#include "model/model_parameters.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

// Passed to the repair routine for the residual matrix and for every random-group matrix alike, so
// a change here alters both checks.
constexpr double kDefiniteTolerance = 1e-18;
constexpr size_t kPerLine = 20;

struct RandomTypeText {
  std::string_view text;
  std::string_view file_label;  // empty: no file line
};
constexpr std::string_view kPedigree = " Pedigree File:";
constexpr std::string_view kUserFile = " User File:";
// By random-type code 2..17.
constexpr RandomTypeText kRandomTypeTexts[] = {
    {"diagonal", ""},
    {"additive animal", kPedigree},
    {"additive animal with unknown parent groups", kPedigree},
    {"additive animal with unknown parent groups and inbreeding", kPedigree},
    {"additive sire", kPedigree},
    {"parental dominance", kPedigree},
    {"user defined from file", kUserFile},
    {"user defined from file and inverted", kUserFile},
    {"additive animal unsymmetric", kPedigree},
    {"additive animal for BEES", kPedigree},
    {"additive animal for BEES and inbreeding", kPedigree},
    {"additive animal with metafounders", kPedigree},
    {"additive animal with metafounders (new)", kPedigree},
    {"additive animal with detection of unknown parent groups (if any) and inbreeding computed internally",
     kPedigree},
    {"AR(1)", ""},
    {"additive animal with self-breeding generations", kPedigree},
};

std::string effect_type_text(int32_t type) {
  return rt::fixed_length(type == 0 ? "cross-classified" : type == 1 ? "covariable" : "???", 20);
}

// A label with integers from column 30, 20 to a line; each further line
// repeats the label.
void labelled_list(std::string_view label, const std::vector<int32_t>& values) {
  // The loop tests at its end, so an empty list still prints its label once. With 45 values the
  // lines hold 20, 20 and 5.
  size_t i = 0;
  do {
    const size_t n = std::min(kPerLine, values.size() - i);
    // The repeat count 20 in this format and kPerLine have to agree, because each call passes at
    // most kPerLine values for one line.
    rt::write_fmt(rt::kStdoutUnit, "(A,T30,20I3)", label,
                  std::vector<int32_t>(values.begin() + static_cast<std::ptrdiff_t>(i),
                                       values.begin() + static_cast<std::ptrdiff_t>(i + n)));
    i += n;
  } while (i < values.size());
}

std::vector<int32_t> elements(const Array<int32_t>& a) { return a.elements(); }

// Stops unless the matrix is symmetric and positive definite.
void check_matrix(dense::MatrixRef<double> a, std::string_view not_symmetric, std::string_view not_definite) {
  if (!dense::is_symmetric_r8(a)) {
    rt::stop_with_list(not_symmetric);
  }
  bool fixed = false;
  const int status = dense::fix_positive_definite(a, not_definite, kDefiniteTolerance, &fixed);
  if (status == dense::kRepairImpossible) {
    // No positive eigenvalue at all: the repair prints nothing of ours.
    rt::stop_with_list(not_definite);
  }
  // A successful repair still ends the run. The report therefore never continues with a matrix
  // that differs from the one that was read.
  if (fixed) rt::fatal_stop();
}

}  // namespace

// One instance, built on the first call and shared by all callers. Its print_matrices switch
// outlives a single report.
ReportSettings& report_settings_state() {
  static ReportSettings s;
  return s;
}

void reset_report_settings_state() { report_settings_state() = ReportSettings{}; }

void print_model(std::string_view title, std::optional<int32_t> option) {
  // Option 1 turns matrix printing off for this report and for later ones too, until the settings
  // are reset. Another value, or no option, leaves the switch as it was.
  if (option && *option == 1) report_settings_state().print_matrices = false;
  model_parameters& m = model_state();
  const int32_t nt = m.ntrait;
  rt::write_list(rt::kStdoutUnit, "    ", title);
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_fmt(rt::kStdoutUnit, "(A,T30,A)", " Parameter file:", rt::trim_right(m.parfile));
  rt::write_fmt(rt::kStdoutUnit, "(A,T30,A)", " Data file:", rt::trim_right(m.datafile));
  rt::write_fmt(rt::kStdoutUnit, "(A,T30,I2)", " Number of Traits", nt);
  rt::write_fmt(rt::kStdoutUnit, "(A,T30,I2)", " Number of Effects", m.neff);
  labelled_list(" Position of Observations", elements(m.obs_pos));
  labelled_list(" Position of Weights ", elements(m.weight_pos));
  rt::write_fmt(rt::kStdoutUnit, "(A,T40,I8)", " Value of Missing Trait/Observation", m.missing_value);

  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, "EFFECTS");
  rt::write_fmt(rt::kStdoutUnit, "(A,T25,A,T45,A)", " #  type", "position (2)", "levels   [positions for nested]");
  const std::string n = rt::fmt("(I5)", nt);
  // The trait count is spliced in as a repeat factor, padded to width 5. For 3 traits the format
  // becomes (i5,2x,a19,    3i5,i10,2x,    3i4), and the items below must be pushed in exactly that
  // order.
  const std::string effect_format = "(i5,2x,a19," + n + "i5,i10,2x," + n + "i4)";
  for (int32_t e = 1; e <= m.neff; ++e) {
    std::vector<rt::OutItem> items = rt::out_items(e);
    const std::string type = effect_type_text(m.effect_type(e));
    items.push_back(rt::out_item(type));
    for (int32_t t = 1; t <= nt; ++t) items.push_back(rt::out_item(m.eff_pos(e, t)));
    items.push_back(rt::out_item(m.nlev(e)));
    // The nested position of trait 1 decides for the row: nonzero appends the positions of all nt
    // traits, zero ends the row after the number of levels.
    if (m.nested_pos(e, 1) != 0) {
      for (int32_t t = 1; t <= nt; ++t) items.push_back(rt::out_item(m.nested_pos(e, t)));
    }
    rt::write_formatted_text(rt::kStdoutUnit, effect_format, items);
  }

  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, " Residual (co)variance Matrix");
  // A view on the model's own storage, not a copy, so the check and the printing below work on the
  // same numbers.
  const dense::MatrixRef<double> R(m.R.data(), nt, nt);
  check_matrix(R, "R Matrix not symmetric", "R  Matrix not positive definite");
  // The switch affects printing only; the matrix has already passed its check, even when it is
  // left out of the log.
  if (report_settings_state().print_matrices) {
    dense::print_matrix_r8(R, std::nullopt, "(20g12.5)");
  } else {
    rt::write_list(rt::kStdoutUnit, "Residual matrix skipped from log");
  }

  for (int32_t e = 1; e <= m.neff; ++e) {
    const int32_t k = m.random_count(e);
    // read_group stores the group size at the group's first effect only, so effects without a
    // positive count, such as the later members of a correlated group, get no section of their
    // own.
    if (k <= 0) continue;
    rt::write_line(rt::kStdoutUnit, "");
    if (k == 1) {
      rt::write_fmt(rt::kStdoutUnit, "(A,T20,I3)", " Random Effect(s)", e);
    } else {
      std::vector<int32_t> effects;
      // The reader accepts only consecutive effect numbers in a group, so the first number and the
      // count are enough: e = 2 and k = 3 give 2, 3, 4.
      for (int32_t j = 0; j < k; ++j) effects.push_back(e + j);
      labelled_list(" correlated random effects", effects);
    }
    const int32_t code = m.random_type(e);
    // This guards the table index below, where code 2 is entry 0 and code 17 is entry 15. A new
    // type code needs both a table entry and a wider range here.
    if (code < 2 || code > 17) {
      rt::stop_with_list("unknown RANDOM-TYPE");
    }
    const RandomTypeText& rtype = kRandomTypeTexts[code - 2];
    rt::write_fmt(rt::kStdoutUnit, "(A,T30,A)", " Type of Random Effect:", rtype.text);
    if (!rtype.file_label.empty()) rt::write_fmt(rt::kStdoutUnit, "(A,T30,A)", rtype.file_label, m.random_file(e));

    const int32_t s = k * nt;
    // G is stored with the effect index running fastest, so neighbouring rows of one group's
    // matrix lie neff elements apart and neighbouring columns neff * kMaxCorr. The view picks out
    // the s by s corner in place; the column step is computed in 64 bits.
    const dense::MatrixRef<double> B(&m.G(e, 1, 1), s, s, m.neff, int64_t{m.neff} * kMaxCorr);
    check_matrix(B, "G Matrix not symmetric", "G  Matrix not positive definite");
    rt::write_line(rt::kStdoutUnit, " trait   effect    (CO)VARIANCES");
    if (report_settings_state().print_matrices) {
      for (int32_t j = 1; j <= k; ++j) {
        for (int32_t t = 1; t <= nt; ++t) {
          // Traits run fastest within each effect of the group. With 2 traits, the second effect's
          // first trait is row (2 - 1) * 2 + 1 = 3.
          const int32_t row = (j - 1) * nt + t;
          std::vector<double> values;
          for (int32_t c = 1; c <= s; ++c) values.push_back(m.G(e, row, c));
          rt::write_fmt(rt::kStdoutUnit, "(I3,I8,2X,70F12.4)", t, e + j - 1, values);
        }
      }
    } else {
      rt::write_list(rt::kStdoutUnit, "G Matrix skipped from log");
    }
  }

  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, " REMARKS");
  rt::write_list(rt::kStdoutUnit, " (1) Weight position 0 means no weights utilized");
  rt::write_list(rt::kStdoutUnit, " (2) Effect positions of 0 for some effects and traits means that such");
  rt::write_list(rt::kStdoutUnit, "     effects are missing for specified traits");
  rt::write_list(rt::kStdoutUnit);
}

void check_single_weight() {
  const std::vector<int32_t>& w = model_state().weight_pos.elements();
  // On an empty list all_of is true without calling the lambda, so front() is not evaluated and
  // the routine returns normally.
  if (std::all_of(w.begin(), w.end(), [&](int32_t v) { return v == w.front(); })) {
    rt::write_list(rt::kStdoutUnit, "This program uses same weight for all traits");
    return;
  }
  rt::write_list(rt::kStdoutUnit, "This program does not support separate weights per each trait");
  rt::stop_with_list("Use a single weight or the same weight for all of them");
}

void print_compiler_info() {
#if defined(__GNUC__)
  rt::write_line(rt::kStdoutUnit, "GCC " + rt::fmt("(I0)", __GNUC__));
#else
  rt::write_line(rt::kStdoutUnit, "C++ compiler " + rt::fmt("(I0)", 0));
#endif
  // The date and time are those at which this source file was compiled, not those of the link or
  // of the run.
  rt::write_line(rt::kStdoutUnit, std::string("Compiled on ") + __DATE__ + " " + __TIME__);
}

// Trailing blanks of each part are dropped and leading ones kept. A third part that is present but
// blank still adds its separating blank, while an absent one adds nothing.
void print_joined_line(std::string_view first, std::string_view second, std::optional<std::string_view> third) {
  std::string line(rt::trim_right(first));
  line.append(" ").append(rt::trim_right(second));
  if (third) line.append(" ").append(rt::trim_right(*third));
  rt::write_line(rt::kStdoutUnit, line);
}

}  // namespace orvex::model
