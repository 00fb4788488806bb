// The entries of the genomic library and the driver of its set-up sequence.
// A run changes the OpenMP default team only inside one scope, so every way
// out of it (normal end, no SNP file, restart request) leaves the team it
// found; a stop ends the process and needs nothing back.
#include "genomic/genomic_setup.h"

#include <string>

#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/apy_a22_blocks.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_options_report.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/h_equation_mask.h"
#include "genomic/metafounder_defaults.h"
#include "genomic/reduced_pedigree.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// One instance serves the whole process and is built on the first call. The caller gets a
// reference, so what is written through it outlives the run that wrote it.
GenomicEntryState& genomic_entry_state() {
  static GenomicEntryState state;
  return state;
}

// Assigns fresh contents to the same object, so references already taken stay valid. setup_mode
// returns to 1, which sends SETUP_GENOMIC down the full path again.
void reset_genomic_entry_state() { genomic_entry_state() = GenomicEntryState{}; }

void setup_say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

namespace {

// The version texts stand in five-character fields.
std::string five(std::string_view text) { return rt::fmt("(A5)", std::string(text)); }

// SET_NUMBER_OF_THREADS must come first: it fills `current`, the team size the banner falls back
// on when no thread count was requested.
void legacy_steps(int32_t effect) {
  int32_t current = 0;
  SET_NUMBER_OF_THREADS(genomic_services_state().nthreads, current);
  print_legacy_banner(effect, genomic_entry_state().dist_version, genomic_version,
                      genomic_services_state().nthreads, current);
}

void print_setup_banner(int32_t effect, int32_t threads) {
  setup_say("");
  setup_say(kBannerDashes);
  rt::write_fmt(rt::kStdoutUnit, "(3A)", kBannerDist, five(genomic_version), kBannerVersionEnd);
  setup_say(kBannerBlank);
  rt::write_fmt(rt::kStdoutUnit, "(A,I3,A)", kBannerOpenMp, threads, kBannerThreadsEnd);
  setup_say(kBannerBlank);
  rt::write_fmt(rt::kStdoutUnit, "(A,I3,A)", kBannerEffect, effect, kBannerEffectEnd);
  setup_say(kBannerDashes);
  setup_say("");
}

// Stops the run when the effect has no metafounder structure; option mismatches only print
// warnings.
void check_metafounder_set_up(int32_t effect) {
  const MetafounderState& mf = metafounder_state();
  const GenomicOptions& o = genomic_options_state();
  const bool present = effect >= 1 && static_cast<size_t>(effect) <= mf.group_setup.size();
  // Effects count from 1: with three entries in group_setup, effects 1 to 3 pass and read indexes
  // 0 to 2. `present` is tested first, so 0 or 4 stops the run without touching the vector. An
  // entry whose two counts are both zero is treated as not set up.
  if (!present || (mf.group_setup[static_cast<size_t>(effect - 1)].ngroups == 0 &&
                   mf.group_setup[static_cast<size_t>(effect - 1)].nanimals == 0)) {
    rt::stop_with_lines({kMfNotInitialised1, kMfNotInitialised2});
  }
  if (o.whichfreq != 1)
    for (std::string_view line : kMfWarnWhichfreq) setup_say(line);
  if (o.tunedG != 0)
    for (std::string_view line : kMfWarnTunedG) setup_say(line);
}

// The options of the second run: the clean files, no quality control.
void prepare_restart() {
  // A reference to the shared options, so the next SETUP_GENOMIC_MAIN sees every change made here,
  // and nothing in this sequence puts the old values back.
  GenomicOptions& o = genomic_options_state();
  // Trailing blanks go first, or the suffix would land after them. The cross-reference name builds
  // on the new SNP name, so this order matters: "geno.txt" gives "geno.txt_clean" and then
  // "geno.txt_clean_XrefID".
  o.snp_file = std::string(rt::trim_right(o.snp_file)) + std::string(kCleanSuffix);
  o.xref_file = o.snp_file + std::string(kXrefSuffix);
  setup_say(kRestartStars);
  setup_say(kRestartTitle);
  setup_say(kRestartWhat);
  setup_say(std::string(kRestartSnp) + o.snp_file);
  setup_say(std::string(kRestartXref) + o.xref_file);
  if (o.use_map) {
    o.map_file = std::string(rt::trim_right(o.map_file)) + std::string(kCleanSuffix);
    setup_say(std::string(kRestartMap) + o.map_file);
  }
  setup_say(kRestartNoQc);
  setup_say(kRestartFiles);
  setup_say(kRestartStars);
  o.save_clean_snps = false;
  o.no_quality_control = true;
  o.monomorphic = false;
  o.use_callrate = false;
  o.use_callrate_anim = false;
  o.verify_parentage = 0;
  o.minfreq = 0.0;
  o.exclude_sample = false;
  o.restart_after_qc = false;
  genomic_genotype_store().n_genotyped = 0;
}

}  // namespace

// The team is read before it is changed, so `current` reports the old size. With a team of 8 and n
// = 4, `current` is 8; n of zero or below changes nothing.
void SET_NUMBER_OF_THREADS(int32_t n, int32_t& current) {
  current = rt::caller_team();
  if (n > 0) rt::set_run_threads(n);
}

void print_legacy_banner(int32_t effect, std::string_view dist_version, std::string_view library_version,
                         int32_t requested, int32_t current) {
  setup_say("");
  setup_say(kBannerDashes);
  rt::write_fmt(rt::kStdoutUnit, "(3A)", kBannerDist, five(dist_version), kBannerVersionEnd);
  rt::write_fmt(rt::kStdoutUnit, "(3A)", kBannerLegacy, five(library_version), kBannerVersionEnd);
  setup_say(kBannerBlank);
  // A requested count of 0 prints the team found instead: requested 0 with current 8 shows 8,
  // requested 4 shows 4.
  rt::write_fmt(rt::kStdoutUnit, "(A,I2,A)", kBannerOpenMp, requested >= 1 ? requested : current,
                kBannerThreadsEnd);
  setup_say(kBannerBlank);
  rt::write_fmt(rt::kStdoutUnit, "(A,I3,A)", kBannerEffect, effect, kBannerEffectEnd);
  setup_say(kBannerDashes);
  setup_say("");
}

void SETUP_GENOMIC(int32_t effect, int pedigree_unit) {
  // Any mode other than 2 takes the full set-up. The legacy path never uses pedigree_unit.
  if (genomic_entry_state().setup_mode != 2) {
    setup_genomic_with_restart(effect, pedigree_unit);
    return;
  }
  legacy_steps(effect);
}

void SETUP_GENOMIC2(int32_t effect) { legacy_steps(effect); }

void setup_genomic_with_restart(int32_t effect, int pedigree_unit) {
  // Checked once, before the first run; a repeat does not check again.
  if (metafounder_state().metafounders) check_metafounder_set_up(effect);
  bool restart = false;
  SETUP_GENOMIC_MAIN(effect, pedigree_unit, restart);
  while (restart) {
    // The old run's storage and units are released before the file names change and the next run
    // opens its files. Each further pass would append the clean suffix again, so the loop relies
    // on the repeated run leaving `restart` false.
    free_genomic_storage();
    prepare_restart();
    restart = false;
    SETUP_GENOMIC_MAIN(effect, pedigree_unit, restart);
  }
}

void free_genomic_storage() {
  GenotypeStore& store = genomic_genotype_store();
  store.GenId = {};
  store.NonGenId = {};
  store.GenFlag = {};
  // The counts describe the lists just released; the next run counts afresh.
  store.n_genotyped = 0;
  store.n_non_genotyped = 0;
  store.genotypes = {};
  store.genotypes_t = {};
  store.missing_mask = {};
  store.allele_freq = {};
  // Called once the matrices are emptied, so whatever it does finds the store in its new state.
  genotypes_changed();

  GenomicPedigree& gp = genomic_pedigree();
  gp.ped = {};
  gp.f = {};
  gp.origid = {};
  gp.yob = {};
  gp.parent_role = {};
  gp.reader_id_room = {};

  GenomicSetupState& qc = genomic_setup_state();
  qc.allele_freq = {};
  qc.snp_weight = {};
  qc.snp_weight_file = {};
  GenomicMapState& map = genomic_map_state();
  map.map_table = {};
  map.map_names = {};
  // The flag falls together with the table, so no later run takes an empty map for a loaded one.
  map.present = false;

  GenomicA22iComponents& c = genomic_a22i_components();
  c.A22iD = {};
  c.iperm = {};
  c.Ai11f = {};
  c.Ai21 = {};
  c.Ai22 = {};

  // The A22 statistics of the APY tuning: the reduced pedigree they came from.
  genomic_redped() = reduced_pedigree{};

  // Fields are cleared one by one instead of through reset_genomic_entry_state, so setup_mode and
  // dist_version survive into the next run.
  GenomicEntryState& e = genomic_entry_state();
  e.dense_A_ids = {};
  e.dense_A = {};
  genomic_a22_state().A22 = {};
  e.dense_GmA22 = {};
  e.dense_I_H5 = {};
  e.dense_G_kept = {};
  e.dense_Gi = {};
  dense_a22i_state().dense_A22i = {};
  e.dense_GimA22i = {};
  e.dense_M = {};
  release_h_equation_mask();

  // A later run opens the same files again on the same units.
  rt::close_unit(kSetupSnpUnit);
  rt::close_unit(kSetupXrefUnit);
}

void SETUP_GENOMIC_MAIN(int32_t effect, int pedigree_unit, bool& restart) {
  const GenomicOptions& o = genomic_options_state();
  setup_timer_start("start");
  // Set before any exit, so the return at the gate without a marker input also hands back a
  // defined false.
  restart = false;

  SetupRun run;
  run.effect = effect;
  run.pedigree_unit = pedigree_unit;
  // Must be read before team_scope.set below, which changes the very default it records.
  run.found_team = rt::caller_team();
  const int32_t nthreads = genomic_services_state().nthreads;
  rt::TeamScope team_scope;
  if (nthreads > 0) team_scope.set(nthreads);
  // With nthreads 0 and a default team of 8 the run gets 8; with nthreads 4 it gets 4.
  run.team = nthreads > 0 ? nthreads : run.found_team;
  print_setup_banner(effect, run.team);

  // A repeated run gets the same unit, already read through by the first; without the rewind
  // GET_PED would not start at the first record.
  rt::rewind_unit(pedigree_unit);
  GET_PED(std::nullopt, pedigree_unit);
  if (o.msg > 0) print_genomic_options();

  // Without a marker input there is no file to open nor animal to count:
  // the run ends at the gate with the banner and the pedigree lines alone.
  if (!o.h_method_read) {
    rt::write_list(rt::kStdoutUnit, kNoSnpGate);
    return;
  }
  // The phases share `run` by reference and hand their results on through it and the module
  // states, so their order is part of the contract.
  setup_open_genotyped_animals(run);
  setup_identity_h5(run);
  setup_animal_lists(run);
  setup_t_mode(run);
  setup_apy_partition(run);
  setup_subpedigree(run);
  setup_a22(run);
  setup_genotypes(run);
  // Returning here destroys `run` with its G and work vectors before the caller frees the module
  // storage. The closing box below is therefore printed only by a run that went through all
  // phases.
  if (setup_stop_or_restart(run)) {
    restart = true;
    return;
  }
  setup_qualified_animals(run);

  setup_g(run);
  setup_g_processing(run);
  setup_gma22(run);
  setup_dense_a22i(run);
  setup_g_inverse(run);
  setup_gima22i(run);
  setup_a22i_components(run);
  setup_inverse_diagonal_files(run);
  setup_final_z(run);
  setup_m_and_h_diagonal(run);
  setup_t_matrix(run);
  setup_clean_up(run);

  double seconds = 0.0;
  setup_timer_stop("stop", &seconds);
  setup_say("");
  setup_say(kDoneDashes);
  rt::write_fmt(rt::kStdoutUnit, "(A,F10.3,A)", kDoneText, seconds, " *");
  setup_say(kDoneDashes);
  setup_say("");
}

}  // namespace orvex::genomic
