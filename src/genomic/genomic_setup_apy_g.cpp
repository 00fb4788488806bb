// The APY blocks of G in a set-up run: built from the packed genotypes, tuned
// to A22 before or after blending, blended with the partial A22 (computed
// only for the blocks), shifted by gamma and delta, saved and their diagonals
// written. The block sums follow every change by formula so that the means
// and the statistics report describe the blocks as they are left.
#include <cstdint>
#include <string>
#include <vector>

#include "genomic/apy_a22_blocks.h"
#include "genomic/apy_g_block_file.h"
#include "genomic/apy_g_statistics.h"
#include "genomic/apy_gi_file.h"
#include "genomic/apy_print.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_setup_g.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_apy.h"
#include "genomic/grm_files.h"
#include "genomic/grm_tuning.h"
#include "genomic/matrix_info.h"
#include "genomic/metafounder_defaults.h"
#include "genomic/setup_matrix_saves.h"
#include "genomic/wall_time_line.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;
namespace sg = setup_g_msg;

namespace {

void apy_phase_say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

// x := scale x + shift over every stored element of the blocks, with
// diagonal_shift added to the diagonals of Gpp and to Gyy; Gpy only when held
// in memory. Element by element: the same on any team.
void transform_apy_blocks(apy_structure& apy, double scale, double shift, double diagonal_shift, int team) {
  if (apy.Gpp) {
    runtime::Matrix<double>& p = *apy.Gpp;
    const int64_t rows = p.rows(), cols = p.cols();
    double* a = p.data();
#pragma omp parallel for num_threads(team) schedule(static)
    for (int64_t j = 0; j < cols; ++j) {
      if (j == 0) rt::note_team("APY Gpp");
      for (int64_t i = 0; i < rows; ++i) a[i + j * rows] = scale * a[i + j * rows] + shift;
    }
    const int64_t m = std::min(rows, cols);
    for (int64_t k = 0; k < m; ++k) a[k + k * rows] += diagonal_shift;
  }
  if (apy.Gpy.present()) {
    runtime::MatrixRef<double> q = apy.Gpy.ref();
#pragma omp parallel for num_threads(team) schedule(static)
    for (int64_t j = 0; j < q.cols; ++j) {
      if (j == 0) rt::note_team("APY Gpy");
      for (int64_t i = 0; i < q.rows; ++i) q(i, j) = scale * q(i, j) + shift;
    }
  }
  if (apy.Gyy)
    for (double& v : *apy.Gyy) v = scale * v + shift + diagonal_shift;
}

// The diagonal of G of genotyped animal i (from 1, cross-reference order).
double apy_g_diagonal_of(const apy_structure& apy, int32_t i) {
  const size_t k = static_cast<size_t>(i - 1);
  const int32_t position = (*apy.perm)[k];
  if ((*apy.is_proven)[k] != 0) return (*apy.Gpp)(position - 1, position - 1);
  return (*apy.Gyy)[static_cast<size_t>(position - 1 - apy.nCore)];
}

// Every animal's diagonal must be held before a diagonal file is begun.
void check_apy_diagonals_held(const apy_structure& apy) {
  const size_t n = static_cast<size_t>(std::max(apy.nGen, 0));
  const bool ok = apy.perm && apy.perm->size() >= n && apy.is_proven && apy.is_proven->size() >= n && apy.Gpp &&
                  apy.Gyy && apy.Gpp->rows() >= apy.nCore && apy.Gpp->cols() >= apy.nCore &&
                  static_cast<int64_t>(apy.Gyy->size()) >= apy.nYoung;
  if (!ok) stop_apy_not_set_up();
  for (size_t k = 0; k < n; ++k) {
    const int32_t p = (*apy.perm)[k];
    const bool core = (*apy.is_proven)[k] != 0;
    if (core ? (p < 1 || p > apy.nCore) : (p <= apy.nCore || p > apy.nCore + apy.nYoung)) stop_apy_not_set_up();
  }
}

void apy_diagonal_files(const apy_structure& apy) {
  const GenomicOptions& o = genomic_options_state();
  if (!o.save_diag_apyg && !o.save_diag_apyg_ren) return;
  check_apy_diagonals_held(apy);
  if (o.save_diag_apyg) {
    setup_announce(sg::kDiagApyGPrintedBinary, sg::kDiagApyGFile);
    GrmFileOut out{std::string(sg::kDiagApyGFile), GrmFileKind::sequential};
    for (int32_t i = 1; i <= apy.nGen && out.ok(); ++i) {
      const double v = apy_g_diagonal_of(apy, i);
      out.record({{&i, 4}, {&v, 8}});
    }
    out.finish();
  }
  if (o.save_diag_apyg_ren) {
    const std::vector<int32_t>& ids = genomic_genotype_store().GenId;
    setup_announce(sg::kDiagApyGPrinted, sg::kDiagApyGRenFile);
    GrmFileOut out{std::string(sg::kDiagApyGRenFile), GrmFileKind::text};
    const rt::Format& f = rt::cached_format("(I0,1X,F0.12)");
    for (int32_t i = 1; i <= apy.nGen && out.ok(); ++i) {
      const int32_t code = static_cast<size_t>(i) <= ids.size() ? ids[static_cast<size_t>(i - 1)] : 0;
      out.line(f, std::array{rt::out_item(code), rt::out_item(apy_g_diagonal_of(apy, i))});
    }
    out.finish();
  }
}

}  // namespace

void setup_apy_g_blocks(SetupRun& /*run*/) {
  const GenomicOptions& o = genomic_options_state();
  apy_structure& apy = genomic_apy_state();
  calculate_g_apy(apy, genomic_matrices_state().G.which);
  if (o.msg >= 101) {
    rt::write_list(rt::kStdoutUnit, sg::kWjj, apy.wjj ? *apy.wjj : std::vector<double>{});
    rt::write_list(rt::kStdoutUnit, sg::kDenomY, apy.denomY ? *apy.denomY : std::vector<double>{});
    print_apy_statistics(apy);
  }
}

void setup_apy_g_processing(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  apy_structure& apy = genomic_apy_state();
  const bool mf = metafounder_state().metafounders;
  const int team = run.team;
  bool a22_statistics = false;  // the A22 sums of this run are in the record

  if (o.tune_g && o.tunedG_first) {
    apy_phase_say("");
    apy_phase_say(sg::kTuningFirstApy);
    recompute_apy_g_means(apy);
    OBTAINVALUES_APY(apy, genomic_redped(), team);
    a22_statistics = true;
    tune_g_to_a22_core(apy, o.tunedG);
  }

  if (o.alpha != 1.0 || o.beta != 0.0 || o.blend_g) {
    apy_phase_say("");
    rt::write_fmt(rt::kStdoutUnit, "(A,2F10.3)", sg::kBlend, o.alpha, o.beta);
    transform_apy_blocks(apy, o.alpha, 0.0, 0.0, team);
    if (mf) {
      apy_phase_say("");
      apy_phase_say(sg::kPartialA22Mf);
      apy_phase_say(sg::kPartialA22MfBlend);
      const metafounder_setup setup = effect_metafounders(run.effect);
      const pedigree::SUBPEDIGREE& subp = effect_subpedigree(run.effect);
      if (o.new_blending) {
        CREATEA22COLLEAU2_BLOCK_APYMF(setup, subp, apy, o.beta, team);
      } else {
        CREATEA22COLLEAU2_APY1MF(setup, subp, apy, o.beta, team);
      }
    } else {
      apy_phase_say("");
      apy_phase_say(sg::kPartialA22);
      if (o.new_blending && o.tunedG_first) {
        // The blend by the statistics' reduced pedigree leaves the A22 sums
        // alone: without tuning first they are taken here, so that the sums
        // of the blended blocks can follow.
        if (!a22_statistics) OBTAINVALUES_APY(apy, genomic_redped(), team);
        CREATEA22COLLEAU2_BLOCK_APY2(apy, o.beta, genomic_redped(), team);
      } else if (o.new_blending) {
        CREATEA22COLLEAU2_BLOCK_APY(apy, o.beta, team);
      } else {
        CREATEA22COLLEAU2_APY1(apy, o.beta, team);
      }
    }
    apy_g_sums_blend(apy, o.alpha, o.beta);
  } else if (o.tune_g && !o.tunedG_first) {
    apy_phase_say("");
    if (o.tuning_coef_apy) {
      apy_phase_say(sg::kStatsA22Tuned);
      OBTAINVALUES_APY(apy, genomic_redped(), team);
    } else if (mf) {
      apy_phase_say(sg::kSumA22Mf);
      CREATEA22COLLEAU2_APY1MF(effect_metafounders(run.effect), effect_subpedigree(run.effect), apy, 0.0, team);
    } else {
      apy_phase_say(sg::kSumA22);
      if (o.new_blending) {
        CREATEA22COLLEAU2_BLOCK_APY(apy, 0.0, team);
      } else {
        CREATEA22COLLEAU2_APY1(apy, 0.0, team);
      }
    }
  }

  if (o.gamma != 0.0) {
    apy_phase_say("");
    rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", sg::kGamma, o.gamma);
    transform_apy_blocks(apy, 1.0, 0.0, o.gamma, team);
    apy_g_sums_affine(apy, 1.0, 0.0, o.gamma);
  }
  if (o.delta != 0.0) {
    apy_phase_say("");
    rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", sg::kDelta, o.delta);
    transform_apy_blocks(apy, 1.0, o.delta, 0.0, team);
    apy_g_sums_affine(apy, 1.0, o.delta, 0.0);
  }
  recompute_apy_g_means(apy);

  if (o.msg > 100) print_apy_statistics(apy, sg::kBeforeTuning);
  if (o.tune_g && !o.tunedG_first) tune_g_to_a22_core(apy, o.tunedG);
  if (o.msg > 100) print_apy_statistics(apy, sg::kAfterTuning);

  if (m.G.save) {
    const std::string name = grm_file_name(m.G.name);
    setup_announce(sg::kSavingDenseApyG, name);
    save_apy_g_blocks(apy, name, o.lbin, sg::kApyGTripletFormat);
  }
  if (o.save_apy_g) {
    setup_announce(sg::kSavingBlockApyG, sg::kApyGFile);
    print_wall_time();
    save_apy_gi(apy, sg::kApyGFile, o.lbin, sg::kApyGValueFormat, 1.0);
    print_wall_time();
  }
  apy_diagonal_files(apy);

  if (o.stop_after_apy_g) {
    apy_phase_say(sg::kStopsByRequest);
    rt::normal_stop();
  }
}

}  // namespace orvex::genomic
