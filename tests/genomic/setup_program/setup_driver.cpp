// Plays a calling program of the family around the genomic set-up, for the
// set-up tests: the parameter file on unit 40, the option reader with a
// program name, the metafounder set-up for a metafounder model, the renumbered
// pedigree open on a unit, SETUP_GENOMIC, and then the module state written
// to a file for the tests to compare with their own computations.
//
//   setup_driver PARAMETER_FILE PEDIGREE_FILE [options]
//     --program NAME   program name given to the option reader
//     --effect N       random effect of the set-up (1)
//     --mf GAMMA       a metafounder model: effect 1 of type add_an_meta with Gamma in GAMMA
//     --mf-switch      metafounders on without any set-up record
//     --whichfreq N    options the calling program changes after the reader
//     --tunedG N
//     --impute         simple imputation on (the reader refuses it beside saveCleanSNPs)
//     --legacy         setup_mode 2
//     --make-t         the T matrix to be made (no option asks for it)
//     --team N         OpenMP default team before the set-up
//     --twice          free_genomic_storage and a second SETUP_GENOMIC
//     --free-after     free_genomic_storage before the state is written
//     --state FILE     write the module state to FILE after the set-up
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/apy_structure.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic/metafounder_defaults.h"
#include "model/model_parameters.h"
#include "model/options.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace genomic = orvex::genomic;
namespace rt = orvex::runtime;

namespace {

constexpr int kPedigreeUnit = 20;
constexpr int kStateUnit = 21;

struct DriverArgs {
  std::string parameter_file;
  std::string pedigree_file;
  std::optional<std::string> program;
  int32_t effect = 1;
  std::optional<std::string> gamma_file;
  bool mf_switch = false;
  std::optional<int32_t> whichfreq;
  std::optional<int32_t> tunedG;
  bool impute = false;
  bool legacy = false;
  bool make_t = false;
  std::optional<int32_t> team;
  bool twice = false;
  bool free_after = false;
  std::optional<std::string> state_file;
};

[[noreturn]] void usage() { rt::stop_with_lines({"usage: setup_driver PARAMETER_FILE PEDIGREE_FILE [options]"}); }

int32_t integer_argument(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') usage();
  return static_cast<int32_t>(v);
}

DriverArgs parse(int argc, char** argv) {
  if (argc < 3) usage();
  DriverArgs a;
  a.parameter_file = argv[1];
  a.pedigree_file = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string_view w = argv[i];
    const bool has_value = i + 1 < argc;
    if (w == "--program" && has_value) {
      a.program = argv[++i];
    } else if (w == "--effect" && has_value) {
      a.effect = integer_argument(argv[++i]);
    } else if (w == "--mf" && has_value) {
      a.gamma_file = argv[++i];
    } else if (w == "--mf-switch") {
      a.mf_switch = true;
    } else if (w == "--whichfreq" && has_value) {
      a.whichfreq = integer_argument(argv[++i]);
    } else if (w == "--tunedG" && has_value) {
      a.tunedG = integer_argument(argv[++i]);
    } else if (w == "--impute") {
      a.impute = true;
    } else if (w == "--legacy") {
      a.legacy = true;
    } else if (w == "--make-t") {
      a.make_t = true;
    } else if (w == "--team" && has_value) {
      a.team = integer_argument(argv[++i]);
    } else if (w == "--free-after") {
      a.free_after = true;
    } else if (w == "--twice") {
      a.twice = true;
    } else if (w == "--state" && has_value) {
      a.state_file = argv[++i];
    } else {
      usage();
    }
  }
  return a;
}

void write_ints(std::string_view label, const std::vector<int32_t>& v) {
  std::string line(label);
  for (const int32_t x : v) line += rt::fmt("(1X,I0)", x);
  rt::write_line(kStateUnit, line);
}

void write_state(const std::string& file) {
  rt::OpenOptions out;
  out.file = file;
  out.status = rt::OpenStatus::replace;
  if (rt::open_unit(kStateUnit, out) != 0) rt::fatal_stop("setup_driver: cannot write " + file);
  const genomic::GenotypeStore& s = genomic::genomic_genotype_store();
  const genomic::GenomicPedigree& gp = genomic::genomic_pedigree();
  const genomic::GenomicOptions& o = genomic::genomic_options_state();
  const genomic::GenomicMatrices& m = genomic::genomic_matrices_state();
  const genomic::apy_structure& apy = genomic::genomic_apy_state();
  rt::write_fmt(kStateUnit, "(A,I0)", "n_genotyped ", s.n_genotyped);
  rt::write_fmt(kStateUnit, "(A,I0)", "n_non_genotyped ", s.n_non_genotyped);
  write_ints("GenId", s.GenId);
  write_ints("NonGenId", s.NonGenId);
  std::vector<int32_t> positions;
  if (gp.ped.cols() >= 4)
    for (int32_t k = 1; k <= gp.n(); ++k) positions.push_back(gp.genotype_position(k));
  write_ints("position", positions);
  write_ints("GenFlag", s.GenFlag);
  rt::write_fmt(kStateUnit, "(A,I0)", "n_snp ", s.n_snp);
  rt::write_fmt(kStateUnit, "(A,I0)", "threads ", rt::caller_team());
  rt::write_fmt(kStateUnit, "(A,2(1X,L1))", "units_open", rt::unit_is_open(genomic::kSetupSnpUnit),
                rt::unit_is_open(genomic::kSetupXrefUnit));
  rt::write_fmt(kStateUnit, "(A,7(1X,L1))", "make A22 A22i G Gi ApyGi use_apy transpose", m.A22.make, m.A22i.make,
                m.G.make, m.Gi.make, m.ApyGi.make, o.use_apy, o.transpose_markers);
  rt::write_line(kStateUnit, "files " + o.snp_file + " " + o.xref_file);
  rt::write_fmt(kStateUnit, "(A,2(1X,I0))", "apy", apy.nCore, apy.nYoung);
  if (apy.perm) write_ints("perm", *apy.perm);
  rt::write_fmt(kStateUnit, "(A,5(1X,I0))", "blocks", apy.Gpp ? apy.Gpp->rows() : -1, apy.Gpy.rows(),
                apy.Gpy.cols(), apy.Gyy ? static_cast<int64_t>(apy.Gyy->size()) : -1, apy.Mp ? apy.Mp->rows() : -1);
  const orvex::sparse::densem& a22 = genomic::genomic_a22_state().A22;
  rt::write_fmt(kStateUnit, "(A,I0)", "A22 ", a22.n);
  for (int32_t i = 0; i < a22.n; ++i) {
    std::string line;
    for (int32_t j = 0; j < a22.n; ++j) line += rt::fmt("(1X,ES23.16)", a22.a(i, j));
    rt::write_line(kStateUnit, line);
  }
  rt::close_unit(kStateUnit);
}

}  // namespace

int main(int argc, char** argv) {
  const DriverArgs a = parse(argc, argv);
  if (rt::open_unit(orvex::model::kParameterFileUnit, rt::OpenOptions::old_for_reading(a.parameter_file)) != 0)
    rt::fatal_stop("setup_driver: cannot open " + a.parameter_file);
  genomic::read_genomic_options(a.program);
  if (a.gamma_file) {
    const std::vector<int32_t> type{genomic::kRandomAddAnMeta};
    const std::vector<int32_t> count{0};
    const std::vector<std::string> random_file{a.pedigree_file};
    std::vector<std::string> gamma{*a.gamma_file};
    const std::vector<std::string> format{"list"};
    orvex::model::model_state().ntrait = 1;
    genomic::DEFAULTS_AND_CHECKS_MF(1, type, count, random_file, gamma, format);
  }
  if (a.mf_switch) genomic::metafounder_state().metafounders = true;
  if (a.whichfreq) genomic::genomic_options_state().whichfreq = *a.whichfreq;
  if (a.tunedG) genomic::genomic_options_state().tunedG = *a.tunedG;
  if (a.impute) genomic::genomic_options_state().simple_imputation = true;
  if (a.legacy) genomic::genomic_entry_state().setup_mode = 2;
  if (a.make_t) genomic::genomic_matrices_state().T.make = true;
  if (a.team) rt::set_run_threads(*a.team);

  if (rt::open_unit(kPedigreeUnit, rt::OpenOptions::old_for_reading(a.pedigree_file)) != 0)
    rt::fatal_stop("setup_driver: cannot open " + a.pedigree_file);
  genomic::SETUP_GENOMIC(a.effect, kPedigreeUnit);
  if (a.twice) {
    genomic::free_genomic_storage();
    genomic::SETUP_GENOMIC(a.effect, kPedigreeUnit);
  }
  if (a.free_after) genomic::free_genomic_storage();
  if (a.state_file) write_state(*a.state_file);
  rt::normal_stop();
}
