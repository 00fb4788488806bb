// The first phases of a set-up run: who the genotyped animals are and in which
// order, T mode, the APY partition and its blocks, the sub-pedigree, A22, the
// genotypes with the library's quality control (or the minimal APY
// preparation), the stop and restart requests and the gate on unqualified
// animals.
#include <cstdint>
#include <string>
#include <vector>

#include "dense/matrix_print.h"
#include "genomic/a22_metafounders.h"
#include "genomic/apy_partition.h"
#include "genomic/apy_products.h"
#include "genomic/apy_structure.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_setup_g.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_animals.h"
#include "genomic/grm_apy.h"
#include "genomic/grm_eigenvalues.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"
#include "genomic/metafounder_defaults.h"
#include "genomic/t_factor.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// The APY routines' message level: the set-up's divided by 101.
int32_t apy_print_level() { return genomic_options_state().msg / 101; }

// Closing the unit first lets a second set-up pass, after a restart, read the file from its first
// record again.
void open_setup_unit(int unit, const std::string& file) {
  rt::close_unit(unit);
  if (rt::open_unit(unit, rt::OpenOptions::old_for_reading(file)) != 0) open_error_stop(file);
}

// Depends on run.apy_on, which setup_t_mode sets, so the answer means nothing before that phase
// has run.
bool apy_type_2(const SetupRun& run) { return run.apy_on && genomic_apy_state().method == 2; }

}  // namespace

// Only checks and allocates nothing, so callers ask before they size a block. The product is
// formed in double, where it cannot overflow: 100000 by 100000 gives 8e10 bytes. A negative amount
// of available memory counts as unknown and lets the block pass.
void require_setup_block(std::string_view block, int64_t rows, int64_t cols) {
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double);
  const int64_t available = rt::memory_available_bytes();
  if (available >= 0 && bytes > static_cast<double>(available))
    rt::stop_with_list(kApyBlockTooLarge, std::string(block), rows, cols);
}

// Effects count from 1. Both lists must reach the effect, because effect_subpedigree indexes the
// second one without a check of its own.
metafounder_setup effect_metafounders(int32_t effect) {
  const MetafounderState& s = metafounder_state();
  if (effect < 1 || static_cast<size_t>(effect) > s.group_setup.size() ||
      static_cast<size_t>(effect) > s.group_subpedigree.size()) {
    rt::stop_with_lines({kMfNotInitialised1, kMfNotInitialised2});
  }
  const pedigree::group_setup& g = s.group_setup[static_cast<size_t>(effect - 1)];
  metafounder_setup mf;
  mf.n = g.nanimals;
  const int64_t m = g.ngroups;
  // Gamma stays without rows when there are no groups or too few values; setup_subpedigree then
  // passes a null pointer in its place.
  if (m > 0 && static_cast<int64_t>(g.gamma.size()) >= m * m) {
    mf.Gamma = runtime::Matrix<double>(m, m);
    // The flat gamma is stored column by column: with m = 3, element (1, 2) comes from position 1
    // + 2 * 3 = 7.
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < m; ++i) mf.Gamma(i, j) = g.gamma[static_cast<size_t>(i + j * m)];
  }
  mf.F = g.inbreeding;
  return mf;
}

// Precondition: effect lies within the list, as effect_metafounders checks. The reference is to
// the shared state, so what setup_subpedigree extracts here is what setup_a22 later uses.
pedigree::SUBPEDIGREE& effect_subpedigree(int32_t effect) {
  return metafounder_state().group_subpedigree[static_cast<size_t>(effect - 1)];
}

// Both names are checked before either unit is opened. The units stay open afterwards:
// setup_genotypes reads the SNP unit, and setup_apy_partition goes back to the cross-reference
// unit.
void setup_open_genotyped_animals(SetupRun& /*run*/) {
  const GenomicOptions& o = genomic_options_state();
  const std::string snp_file(rt::trim_right(o.snp_file));
  const std::string xref_file(rt::trim_right(o.xref_file));
  open_error_stop(snp_file);
  open_error_stop(xref_file);
  open_setup_unit(kSetupSnpUnit, snp_file);
  open_setup_unit(kSetupXrefUnit, xref_file);
  load_genotyped_animals(kSetupXrefUnit, GenotypedLoader::main_setup, false);
}

// Needs the number of genotyped animals, so it must follow setup_open_genotyped_animals. The loop
// writes the diagonal alone; the zeros elsewhere have to come from the matrix's constructor.
void setup_identity_h5(SetupRun& /*run*/) {
  if (genomic_options_state().whichH != 5) return;
  rt::write_list(rt::kStdoutUnit, kIdentityH5);
  const int32_t n = genomic_genotype_store().n_genotyped;
  require_setup_block("I", n, n);
  sparse::densem& I = genomic_entry_state().dense_I_H5;
  I.n = n;
  I.a = runtime::Matrix<double>(n, n);
  for (int32_t i = 0; i < n; ++i) I.a(i, i) = 1.0;
}

void setup_animal_lists(SetupRun& /*run*/) { list_genotyped_animals(); }

// Fixes run.apy_on for the later phases. Without T it simply follows the option; with T the
// options that do not go with it are overridden in the shared state, so this must run before any
// phase that reads them.
void setup_t_mode(SetupRun& run) {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  if (!m.T.make) {
    run.apy_on = o.use_apy;
    return;
  }
  // Exactly one of beta and gamma must be non-zero. With beta 0.05 and gamma 0 the two tests
  // differ and the run goes on; with both zero or both non-zero they agree and it stops.
  if ((o.beta == 0.0) == (o.gamma == 0.0)) rt::stop_with_lines({t_factor_msg::kNoBlend1, t_factor_msg::kNoBlend2});
  o.use_apy = false;
  o.apy_full = false;
  o.apy_blocks = false;
  metafounder_state().metafounders = false;
  o.a22star = false;
  o.snp_svd = false;
  o.snp_eigen = false;
  o.tunedG = 0;
  o.delta = 0.0;
  o.transpose_markers = true;
  for (matrix_info* x : {&m.G, &m.Gi, &m.ApyG, &m.ApyGi, &m.GmA22, &m.GimA22i}) {
    x->make = false;
    x->read = false;
  }
  // A non-zero beta brings in the A22 side. Unless the direct inverse is switched off or A22i is
  // read from file, A22i is made, and A22 with it if that is not read either. With beta zero the
  // A22 requests stay as the options left them.
  if (o.beta != 0.0) {
    if (o.noA22directinv > 0) {
      m.A22.make = m.A22.read = false;
      m.A22i.make = m.A22i.read = false;
    } else if (!m.A22i.read) {
      if (!m.A22.read) m.A22.make = true;
      m.A22i.make = true;
    }
  }
  run.apy_on = false;
}

// Splits the animals into core and non-core, then builds the permutation from that split. Method 2
// also gets its blocks here, since their sizes are the two counts.
void setup_apy_partition(SetupRun& run) {
  if (!run.apy_on) return;
  const GenomicOptions& o = genomic_options_state();
  apy_structure& apy = genomic_apy_state();
  const int32_t level = apy_print_level();
  apy.nGen = genomic_genotype_store().n_genotyped;
  const size_t n = static_cast<size_t>(std::max(apy.nGen, 0));
  // All animals start as proven, and the permutations as zeros, before the classification goes
  // through the cross-reference file.
  apy.is_proven = std::vector<uint8_t>(n, 1);
  apy.perm = std::vector<int32_t>(n, 0);
  apy.iperm = std::vector<int32_t>(n, 0);
  classify_apy_from_xrefid(kSetupXrefUnit, apy, level);
  rt::write_fmt(rt::kStdoutUnit, "(4A,I0,A,I0)",
                " Algorithm P&Y (APY) condition = ", apy.cond_subject == "y " ? "non-core." : "core.",
                apy.cond_relation, ".", apy.cond_value, "; position=", apy.position);
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", "   core/proven animals    =", apy.nCore);
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", "   non-core/young animals =", apy.nYoung);
  if (apy.nCore < 1 || apy.nYoung < 1) rt::stop_with_list("ERROR: No core (or noncore) animals found.");
  build_apy_perm(apy, level);
  if (apy.method != 2) return;

  // Blocks left from an earlier pass are dropped before the memory checks, so that they do not
  // take up the room the new ones need.
  apy.Gpp.reset();
  apy.Gpy.clear();
  apy.Gyy.reset();
  // Gpy is the large block: 10000 core and 90000 non-core animals take 7.2e9 bytes. On disk it is
  // mapped only when ApyGi is to be made.
  if (o.gpy_in_memory) {
    require_setup_block("Gpy", apy.nCore, apy.nYoung);
    apy.Gpy.allocate(apy.nCore, apy.nYoung);
  } else if (o.gpy_all_in_disk) {
    setup_say(kGpyOnDisk);
    if (genomic_matrices_state().ApyGi.make) create_mmap_gpy(apy);
  }
  require_setup_block("Gpp", apy.nCore, apy.nCore);
  apy.Gpp.emplace(apy.nCore, apy.nCore);
  // Gyy holds one value per non-core animal instead of a square block, so it needs no memory check
  // like the others.
  apy.Gyy = std::vector<double>(static_cast<size_t>(apy.nYoung), 0.0);
}

// Leaves the sub-pedigree in the effect's shared slot, where CREATEA22MF finds it. Metafounders
// take precedence over a22star when both are on; with neither, nothing is extracted.
void setup_subpedigree(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const bool mf_on = metafounder_state().metafounders;
  if (!mf_on && !o.a22star) return;
  const metafounder_setup mf = effect_metafounders(run.effect);
  const GenotypeStore& store = genomic_genotype_store();
  const runtime::Matrix<double>* gamma = mf.Gamma.rows() > 0 ? &mf.Gamma : nullptr;
  if (mf_on) {
    extract_subpedigree_mf(run.pedigree_unit, mf.n, store.GenId, mf.F, effect_subpedigree(run.effect), gamma);
  } else {
    extract_subpedigree_mf_all(run.pedigree_unit, mf.n, store.GenId, mf.F, effect_subpedigree(run.effect), gamma);
  }
}

// Making A22 wins over reading it, and with neither request the stored matrix is left alone.
void setup_a22(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  GenomicA22State& a22 = genomic_a22_state();
  const int32_t n = genomic_genotype_store().n_genotyped;
  if (m.A22.make) {
    setup_say("");
    setup_say(kCreatingA22);
    require_setup_block("A22", n, n);
    // The order of these tests matters: metafounders come before A22self, and the method number in
    // m.A22.which counts only when both are off.
    if (metafounder_state().metafounders) {
      CREATEA22MF(effect_metafounders(run.effect), effect_subpedigree(run.effect), a22.A22, run.team);
    } else if (a22.A22self) {
      CREATEA22COLLEAU2_SELF(a22.A22, run.pedigree_unit, run.team);
    } else {
      create_a22_dispatch(a22.A22, m.A22.which, run.team);
    }
    if (o.msg > 0) matrix_statistics(a22.A22, m.A22);
    if (o.msg > 100) dense::print_matrix_r8(a22.A22.a.ref(), kA22Title, kA22RowFormat);
  } else if (m.A22.read) {
    setup_say(std::string(kReadingA22) + "\"" + std::string(rt::trim_right(m.A22.name)) + "\"");
    read_matrix_densem(a22.A22, m.A22, n);
  }
}

// Without read_snp_file it returns before run.snp_read is set and before the work vectors are
// sized.
void setup_genotypes(SetupRun& run) {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  GenotypeStore& store = genomic_genotype_store();
  apy_structure& apy = genomic_apy_state();
  if (!o.read_snp_file) return;
  setup_say("");
  setup_say(kReadingSnp);
  int32_t n_snp = 0, column = 0, width = 0;
  SnpReadLayouts layouts;
  read_genotypes_to_real(kSetupSnpUnit, n_snp, column, width, layouts, run.team);
  store.n_snp = n_snp;
  genomic_setup_state().snp_first_column = column;
  genomic_setup_state().snp_real_width = width;
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kReadGenotyped, store.n_genotyped);
  // The difference is processor time, not wall-clock time, so with several threads it can exceed
  // the time that passed.
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.2)", kReadElapsed,
                static_cast<double>(genomic_cpu_seconds() - store.reading_mark));
  if (o.msg > 99 && apy_type_2(run) && apy.Mp) dense::print_matrix_i4(apy.Mp->ref());
  const size_t snps = static_cast<size_t>(std::max(n_snp, 0));
  // These vectors take their lengths from the counts just read, so they cannot be sized earlier;
  // max guards the conversion to an unsigned size against a negative count.
  run.work_snp1.assign(snps, 0.0);
  run.work_snp2.assign(snps, 0.0);
  run.work_gen.assign(static_cast<size_t>(std::max(store.n_genotyped, 0)), 0.0);
  store.allele_freq.assign(snps, 0.0);
  run.snp_read = true;

  // Method 2 of APY takes the minimal preparation and returns, so PRECREATEG and the
  // decompositions below are never reached for it.
  if (apy_type_2(run)) {
    int32_t input_status = 0;
    calculate_g_apy_minimal(apy, m.G.which, o.whichfreq, genomic_setup_state(), input_status);
    if (o.snpapy_read) {
      GenomicEntryState& e = genomic_entry_state();
      read_dense_full_binary_seq(e.dense_Gpp_in, kGppFile, apy.nCore, kGppTag);
      read_dense_full_binary_seq(e.dense_Gppi_in, kGppiFile, apy.nCore, kGppTag);
    }
    return;
  }
  PRECREATEG(m.G.which, o.whichfreq, run.team);
  // Both decompositions must be given the view that matches the stored layout; eigen_ztz is also
  // told when the markers are transposed.
  if (o.snp_svd) svd_z(o.transpose_markers ? store.genotypes_t_ref() : store.genotypes_ref());
  if (o.snp_eigen) {
    if (o.transpose_markers) {
      eigen_ztz(store.genotypes_t_ref(), true);
    } else {
      eigen_ztz(store.genotypes_ref());
    }
  }
}

// A stop request is handled before a restart request. True tells the caller to restart; both units
// are closed by then, ready for setup_open_genotyped_animals to open them again.
bool setup_stop_or_restart(SetupRun& /*run*/) {
  const GenomicOptions& o = genomic_options_state();
  if (o.stop_after_qc) {
    setup_say("");
    setup_say(kStopByUser);
    setup_say("");
    rt::normal_stop();
  }
  if (!o.restart_after_qc) return false;
  rt::close_unit(kSetupSnpUnit);
  rt::close_unit(kSetupXrefUnit);
  return true;
}

// Flagged animals stop the run only when noA22directinv is above 0; otherwise the count has no
// effect.
void setup_qualified_animals(SetupRun& /*run*/) {
  const GenomicOptions& o = genomic_options_state();
  int64_t flagged = 0;
  for (const int32_t flag : genomic_genotype_store().GenFlag)
    if (flag != 0) ++flagged;
  if (o.noA22directinv > 0 && flagged > 0) rt::stop_with_lines(kUnqualifiedBox);
}

}  // namespace orvex::genomic
