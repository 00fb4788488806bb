// The metafounder and Sigma set-up of the random effects. A failing set-up of
// either kind stops the run: a record left as a failed set-up leaves it (no
// groups, arrays released) would otherwise reach the A22 builders as if it
// held Sigma.
#include "genomic/metafounder_defaults.h"

#include <algorithm>

#include "dense/matrix_print.h"
#include "genomic/genomic_options.h"
#include "model/model_parameters.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

bool blank_text(std::string_view s) { return rt::trim(s).empty(); }

// `name`, then padded with blanks to the caller's length when shorter: the
// caller's text keeps its width and never loses the end of a name.
void write_back(std::string& text, const std::string& name) {
  // The width is taken before the assignment overwrites it. An 8-character name put into a
  // 20-character text gains 12 blanks; put into a 5-character text it stays at 8.
  const size_t width = text.size();
  text = name;
  if (text.size() < width) text.resize(width, ' ');
}

// Blanks around the pedigree name are dropped first, since otherwise the suffix would land after
// the padding.
std::string derived_name(std::string_view pedigree_file, std::string_view suffix) {
  return std::string(rt::trim(pedigree_file)) + std::string(suffix);
}

// Codes without a case of their own, other negative ones included, fall to the general set-up
// message.
std::string_view gamma_status_text(int status) {
  switch (status) {
    case 1:
      return kMfNoMetafounders;
    case 2:
      return kMfGammaReadError;
    case 3:
      return kMfInbreedingFailed;
    case -2:
      return kMfGammaNotFound;
    default:
      return kMfSetupFailed;
  }
}

// The D x D block of effect i (1-based) in the (neff, 70, 70) matrices.
rt::MatrixRef<double> effect_block(model::Array<double>& g, int32_t i, int32_t D) {
  // The effect index varies fastest, so neighbouring rows of a block lie e0 elements apart and
  // neighbouring columns e0 * extent(1). With 3 effects and extents of 70, element (1, 2) from 0
  // of effect 2 is at 1 + 1*3 + 2*210 = 424. The result is a view: writing to it changes the
  // caller's array.
  const int64_t e0 = g.extent(0);
  return rt::MatrixRef<double>(g.data() + (i - 1), D, D, e0, e0 * g.extent(1));
}

// Divides the block by k in place, so a second call on the same block would scale it again. Both
// printouts depend on v, the division does not.
void scale_effect_block(model::Array<double>& g, int32_t i, int32_t D, double k, int v) {
  if (D <= 0) return;
  rt::MatrixRef<double> block = effect_block(g, i, D);
  if (v > 0) {
    rt::write_fmt(rt::kStdoutUnit, "(A,G12.4)", kMfScaledWithK, k);
    dense::print_matrix_r8(rt::MatrixRef<const double>(block), " Original G", kMfBlockFormat);
  }
  const int team = rt::caller_team();
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    // One thread reports the team. The loop then shares out whole columns, so no two threads write
    // the same element.
    rt::note_team("metafounder covariance scaling");
#pragma omp for schedule(static)
    for (int32_t c = 0; c < D; ++c)
      for (int32_t r = 0; r < D; ++r) block(r, c) /= k;
  }
  if (v > 0) dense::print_matrix_r8(rt::MatrixRef<const double>(block), " Scaled G", kMfBlockFormat);
}

// The cast needs neff to be non-negative, as a negative count would turn into a huge size; the
// caller returns for neff below 1 before it gets here.
void require_entries(int32_t neff, size_t entries) {
  if (entries < static_cast<size_t>(neff))
    rt::stop_with_list(kMfShortArguments, neff, static_cast<int64_t>(entries));
}

}  // namespace

// One state for the whole process: what a set-up call stores here stays until the next call or a
// reset.
MetafounderState& metafounder_state() {
  static MetafounderState state;
  return state;
}

void reset_metafounder_state() { metafounder_state() = MetafounderState{}; }

pedigree::group_setup fresh_group_setup() {
  pedigree::group_setup rec;
  rec.scale_k = 1.0;
  rec.compute_k = true;  // the first trailing integer, -1, read as a logical
  rec.spare = -1;
  return rec;
}

// Rebuilds the group records, then handles each effect by its type: metafounder effects get their
// gamma set up and their covariances rescaled, while unknown-parent-group effects get Sigma only
// if a22star is on. Other types keep a fresh record. Names chosen for blank gamma_file entries go
// back to the caller, and global options may change.
void DEFAULTS_AND_CHECKS_MF(int32_t neff, std::span<const int32_t> random_type,
                            std::span<const int32_t> random_count, std::span<const std::string> random_file,
                            std::span<std::string> gamma_file, std::span<const std::string> format,
                            const MetafounderCallOptions& opt) {
  MetafounderState& s = metafounder_state();
  GenomicOptions& o = genomic_options_state();
  // The save file is forgotten on every call, whereas the integer setting and the inbreeding
  // switch keep their earlier values when the caller passes none.
  s.mf_inbreeding_save_file.clear();
  const int v = opt.verbosity.value_or(1);
  if (opt.int_setting) s.mf_int_setting = *opt.int_setting;
  if (opt.inbreeding_save_file && !blank_text(*opt.inbreeding_save_file))
    s.mf_inbreeding_save_file = *opt.inbreeding_save_file;
  if (opt.inbreeding_switch && !blank_text(*opt.inbreeding_switch)) s.mf_inbreeding_switch = *opt.inbreeding_switch;

  const int32_t count = std::max(neff, 0);
  s.group_setup.assign(static_cast<size_t>(count), fresh_group_setup());
  // Clearing before resizing makes every element new; a resize alone would keep those of an
  // earlier call.
  s.group_subpedigree.clear();
  s.group_subpedigree.resize(static_cast<size_t>(count));
  // Set even when there are no effects, so a true value can go with empty arrays.
  s.allocated = true;
  if (neff < 1) return;
  // All lengths are checked before the loop, which indexes these spans without further tests.
  for (const size_t entries :
       {random_type.size(), random_count.size(), random_file.size(), gamma_file.size(), format.size()})
    require_entries(neff, entries);
  if (opt.covariances != nullptr) require_entries(neff, static_cast<size_t>(opt.covariances->extent(0)));

  const int32_t ntrait = model::model_state().ntrait;
  for (int32_t i = 1; i <= neff; ++i) {
    const size_t e = static_cast<size_t>(i - 1);
    const int32_t type = random_type[e];
    const std::string_view fmt = rt::trim_right(format[e]);
    pedigree::group_setup& rec = s.group_setup[e];
    if (type == kRandomAddAnMeta) {
      // Set here and not cleared by later calls, only by a reset of the state.
      s.metafounders = true;
      if (blank_text(gamma_file[e])) write_back(gamma_file[e], derived_name(random_file[e], kMfGammaSuffix));
      // This view points into gamma_file[e], so it is taken only after write_back, which may
      // replace the string's storage.
      const std::string_view name = rt::trim_right(gamma_file[e]);
      if (v > 0) {
        rt::write_list(rt::kStdoutUnit);
        rt::write_fmt(rt::kStdoutUnit, "(A,I0,4A)", " Metafounders: effect=", i, " gamma_file=", name,
                      " format=", fmt);
      }
      rt::write_list(rt::kStdoutUnit);
      for (const std::string_view line : {kMfOptionChanges, kMfWhichfreq, kMfWhichfreqScale, kMfTunedG})
        rt::write_line(rt::kStdoutUnit, line);
      // These settings are global and are overwritten whatever the user chose, for the whole run
      // and not just this effect; the lines above announce it at any verbosity.
      o.whichfreq = 1;
      o.whichfreqScale = 1;
      o.tunedG = 0;
      o.tune_g = false;

      pedigree::GammaSetupOptions g;
      g.layout = std::string(format[e]);
      // With no verbosity given, the set-up runs at 0 although this routine itself prints as if it
      // were 1.
      g.verbosity = opt.verbosity.value_or(0);
      g.compute_k = s.mf_int_setting != 0;
      g.inbreeding_output = s.mf_inbreeding_save_file;
      g.inbreeding_input_marker = s.mf_inbreeding_switch;
      int status = 0;
      pedigree::prepare_metafounder_gamma(random_file[e], gamma_file[e], rec, status, g);
      // The stop precedes the scaling, so scale_k is used as a divisor only after a successful
      // set-up.
      if (status != pedigree::kSetupOk) rt::stop_with_list(gamma_status_text(status));

      if (opt.covariances != nullptr) {
        // Multiplied in 64 bits so that a large product cannot wrap and pass the check below. With
        // extents of 70, 3 traits and 20 groups give D = 60 and fit; 30 groups give 90 and stop
        // the run.
        const int64_t D = static_cast<int64_t>(ntrait) * random_count[e];
        model::Array<double>& cov = *opt.covariances;
        if (D > cov.extent(1) || D > cov.extent(2)) rt::stop_with_list(kMfBlockOutside, i, D);
        scale_effect_block(cov, i, static_cast<int32_t>(std::max<int64_t>(D, 0)), rec.scale_k, v);
      }
    } else if ((type == kRandomAddAnUpg || type == kRandomAddAnUpgInb) && o.a22star) {
      // Only a name derived from the pedigree file is looked up on disk. A name from the caller or
      // from upg_sigma_file counts as present, so read_sigma stays true for it.
      bool exists = true;
      if (blank_text(gamma_file[e])) {
        std::string name;
        if (blank_text(s.upg_sigma_file)) {
          name = derived_name(random_file[e], kMfSigmaSuffix);
          exists = rt::file_exists(name);
        } else {
          name = std::string(rt::trim(s.upg_sigma_file));
        }
        // The derived name is stored even if its file was not found; exists, not the name, decides
        // whether Sigma is read.
        write_back(gamma_file[e], name);
      }
      const std::string_view name = rt::trim_right(gamma_file[e]);
      if (v > 0) {
        if (exists) {
          rt::write_fmt(rt::kStdoutUnit, "(A,I0,4A)", " A22star: effect=", i, " sigma_file=", name,
                        " format=", fmt);
        } else {
          rt::write_fmt(rt::kStdoutUnit, "(A,I0,A)", " A22star: effect=", i, kMfNoSigmaFile);
        }
      }
      pedigree::SigmaSetupOptions g;
      if (o.read_external_inbreeding) g.inbreeding_input = o.inbreeding_file;
      g.layout = std::string(format[e]);
      g.verbosity = opt.verbosity.value_or(0);
      g.read_sigma = exists;
      g.compute_k = false;
      int status = 0;
      pedigree::prepare_upg_sigma(random_file[e], gamma_file[e], rec, status, g);
      if (status != pedigree::kSetupOk) rt::stop_with_list(kMfA22starFailed);
    }
  }
}

}  // namespace orvex::genomic
