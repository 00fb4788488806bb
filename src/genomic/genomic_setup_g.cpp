// The dense G of a set-up run, from its creation (or reading) to its final
// form, and A22 reported alone when no G is made. The numerical work is done
// by the G routines; this file keeps their order and conditions, the flagged
// animals zeroed after each change, and the files written on the way.
#include "genomic/genomic_setup_g.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dense/matrix_print.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_build.h"
#include "genomic/grm_eigenvalues.h"
#include "genomic/grm_files.h"
#include "genomic/grm_plots.h"
#include "genomic/grm_regressions.h"
#include "genomic/grm_tuning.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"
#include "genomic/setup_matrix_saves.h"
#include "runtime/format.h"
#include "runtime/matrix_copy.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;
namespace sg = setup_g_msg;

namespace {

void g_phase_say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

// A22 takes part only when the options made or read it.
bool a22_available() { return genomic_options_state().use_a22; }

std::vector<double> diagonal_of(const sparse::densem& m) {
  std::vector<double> d(static_cast<size_t>(std::max(m.n, 0)));
  for (int32_t i = 0; i < m.n; ++i) d[static_cast<size_t>(i)] = m.a(i, i);
  return d;
}

// The statistics of G when the message level asks for them.
void g_statistics_if_asked(const sparse::densem& G) {
  if (genomic_options_state().msg > 0) matrix_statistics(G, genomic_matrices_state().G);
}

// An intermediate G saved under `file` when every stage of G is to be saved.
void save_g_stage(const sparse::densem& G, std::string_view lead, std::string_view file, bool internal = false) {
  // Stage files need both the save of G and save_all_g. They are written without a tag, while the
  // final G is saved with m.G.tag; internal is only passed on to the save.
  const GenomicOptions& o = genomic_options_state();
  if (!genomic_matrices_state().G.save || !o.save_all_g) return;
  setup_announce(lead, file);
  setup_standard_save(G, file, std::nullopt, internal);
}

void print_g_if_asked(const sparse::densem& G, std::string_view title, std::string_view format) {
  if (genomic_options_state().msg > 100) dense::print_matrix_r8(G.a.ref(), title, format);
}

// Adds shift to G in place, to the diagonal alone for gamma or to the whole matrix for delta. The
// zeroed elements of flagged animals are shifted as well, which is why the caller runs
// RemoveFromGenotyped straight afterwards.
void shift_dense_g(sparse::densem& G, double shift, bool diagonal_only, int team) {
  const int64_t n = G.n;
  double* g = G.a.data();
  const int64_t ld = G.a.rows();
  if (diagonal_only) {
    for (int64_t k = 0; k < n; ++k) g[k + k * ld] += shift;
    return;
  }
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) rt::note_team("shift G");
    for (int64_t i = 0; i < n; ++i) g[i + j * ld] += shift;
  }
}

// The original identifier of genotyped animal i (from 1), trimmed; the run
// stops before the file exists when one is missing.
std::vector<std::string> original_ids_of_genotyped(int32_t n) {
  const GenotypeStore& gs = genomic_genotype_store();
  const GenomicPedigree& gp = genomic_pedigree();
  std::vector<std::string> ids(static_cast<size_t>(std::max(n, 0)));
  for (int32_t i = 1; i <= n; ++i) {
    // Two index bases meet here: GenId is read at i - 1, but origid at the code itself. Animal 3
    // with GenId[2] = 7 takes origid[7], so origid must have at least 8 entries. An animal beyond
    // the end of GenId gets code 0, which the next test rejects.
    const int32_t code = static_cast<size_t>(i) <= gs.GenId.size() ? gs.GenId[static_cast<size_t>(i - 1)] : 0;
    if (code < 1 || static_cast<size_t>(code) >= gp.origid.size()) rt::stop_with_list(sg::kNoOrigId, i);
    ids[static_cast<size_t>(i - 1)] = std::string(rt::trim_right(gp.origid[static_cast<size_t>(code)]));
  }
  return ids;
}

// One line per genotyped animal: its original identifier and the diagonal in G0.10.
void write_diagonal_by_origid(const sparse::densem& m, std::string_view file, std::string_view message) {
  const std::vector<std::string> ids = original_ids_of_genotyped(m.n);
  setup_announce(message, file);
  GrmFileOut out{std::string(file), GrmFileKind::text};
  const rt::Format& f = rt::cached_format("(A,1X,G0.10)");
  for (int32_t i = 0; i < m.n && out.ok(); ++i)
    out.line(f, std::array{rt::out_item(ids[static_cast<size_t>(i)]), rt::out_item(m.a(i, i))});
  out.finish();
}

// The final A22 report and its files.
void final_a22_report(SetupRun& /*run*/, bool diagonal_files) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  const sparse::densem& A22 = genomic_a22_state().A22;
  matrix_statistics(A22, m.A22);
  if (m.A22.save) {
    const std::string name = grm_file_name(m.A22.name);
    setup_announce(sg::kSavingA22, name);
    setup_standard_save(A22, name, m.A22.tag);
  }
  // Without diagonal_files the report ends here, which leaves out the full A22 by original
  // identifiers as well as its diagonal.
  if (!diagonal_files) return;
  if (o.save_diag_a22_orig) write_diagonal_by_origid(A22, sg::kDiagA22OrigFile, sg::kDiagA22Printed);
  if (o.save_a22_orig) {
    setup_announce(sg::kSavingA22Orig, sg::kA22OrigFile);
    setup_origid_save(A22, sg::kA22OrigFile);
  }
}

// Writes up to three files of the same diagonal, which differ in the key: original identifier,
// number in genotype order, or the code in GenId.
void diagonal_files_of_g(const sparse::densem& G) {
  const GenomicOptions& o = genomic_options_state();
  if (o.save_diag_g_orig) write_diagonal_by_origid(G, sg::kDiagGOrigFile, sg::kDiagGPrinted);
  if (o.save_diag_g) {
    setup_announce(sg::kDiagGPrintedBinary, sg::kDiagGFile);
    GrmFileOut out{std::string(sg::kDiagGFile), GrmFileKind::sequential};
    // i counts from 1 because it is itself written: a record is a 4-byte number and an 8-byte
    // value, so element (0, 0) goes out under number 1.
    for (int32_t i = 1; i <= G.n && out.ok(); ++i) {
      const double v = G.a(i - 1, i - 1);
      out.record({{&i, 4}, {&v, 8}});
    }
    out.finish();
  }
  if (o.save_diag_g_ren) {
    const GenotypeStore& gs = genomic_genotype_store();
    setup_announce(sg::kDiagGPrinted, sg::kDiagGRenFile);
    GrmFileOut out{std::string(sg::kDiagGRenFile), GrmFileKind::text};
    const rt::Format& f = rt::cached_format("(I0,1X,F0.12)");
    for (int32_t i = 0; i < G.n && out.ok(); ++i) {
      // A missing code is written as 0 and the run goes on, unlike in the file by original
      // identifiers.
      const int32_t code = static_cast<size_t>(i) < gs.GenId.size() ? gs.GenId[static_cast<size_t>(i)] : 0;
      out.line(f, std::array{rt::out_item(code), rt::out_item(G.a(i, i))});
    }
    out.finish();
  }
}

// The correlation of genomic and pedigree inbreeding from the two diagonals.
void correlate_diagonals(const sparse::densem& G, const sparse::densem& A22) {
  const std::vector<double> dg = diagonal_of(G), da = diagonal_of(A22);
  corr_inbreeding_g_a(dg, da);
}

}  // namespace

// The elements are reached by pointer without a bounds check, so A22 must hold at least G.n rows
// and columns; setup_dense_g_processing tests this before the call.
void blend_dense_g(sparse::densem& G, const sparse::densem& A22, double alpha, double beta, int team) {
  const int64_t n = G.n;
  double* g = G.a.data();
  const double* a = A22.a.data();
  const int64_t ldg = G.a.rows(), lda = A22.a.rows();
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) rt::note_team("blend G");
    double* gj = g + j * ldg;
    const double* aj = a + j * lda;
    // With alpha 0.95 and beta 0.05, an element 1.02 in G and 1.00 in A22 becomes 0.969 + 0.05 =
    // 1.019.
    for (int64_t i = 0; i < n; ++i) gj[i] = alpha * gj[i] + beta * aj[i];
  }
}

// Fills run.G by making or reading it, in that order of precedence. APY blocks are built only when
// neither is asked for, and they go to the shared APY state, not to run.G.
void setup_g(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  const int32_t n = genomic_genotype_store().n_genotyped;
  if (m.G.make) {
    require_setup_block("G", n, n);
    // G is reserved as the genotype store is, after the memory check, and
    // zeroed by the run's team (the old array goes first).
    run.G.a = rt::Matrix<double>();
    run.G.a = rt::reserved_zeros(n, n, run.team, "make G");
    run.G.n = n;
    run.G.aux1 = 0;
    run.G.aux2 = 0;
    if (o.msg > 0) {
      g_phase_say("");
      g_phase_say(sg::kCreatingG);
    }
    calculate_g(run.G, m.G.which);
    g_statistics_if_asked(run.G);
    // This stage is G before any adjustment; the raw file below holds the same values but depends
    // only on its own option, not on G.save or save_all_g.
    save_g_stage(run.G, sg::kSavingG, sg::kGiniFile);
    if (o.save_raw_g_orig) {
      setup_announce(sg::kSavingRawGOrig, sg::kRawGOrigFile);
      setup_origid_save(run.G, sg::kRawGOrigFile);
    }
    print_g_if_asked(run.G, sg::kGTitle, sg::kRowFormat);
  } else if (m.G.read) {
    setup_announce(sg::kReadingG, grm_file_name(m.G.name));
    read_matrix_densem(run.G, m.G, n);
  } else if (m.ApyGi.make) {
    setup_apy_g_blocks(run);
  }
}

void setup_g_processing(SetupRun& run) {
  const GenomicMatrices& m = genomic_matrices_state();
  if (m.G.make) {
    setup_dense_g_processing(run);
  } else if (m.ApyGi.make) {
    setup_apy_g_processing(run);
  } else if (m.A22.make) {
    setup_a22_without_g(run);
  }
}

// Changes G in place, step after step: regression on A22, early tuning, blending, gamma, delta,
// late tuning. Each step takes the result of the one before, so moving one changes the numbers.
// A22 is not const because its flagged animals are zeroed here too.
void setup_dense_g_processing(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  sparse::densem& G = run.G;
  sparse::densem& A22 = genomic_a22_state().A22;
  const bool with_a22 = a22_available();

  // Checks.
  if (o.plotpca) pca_g(G, o.plotpca_print);
  if (o.g_eigen) eigen_matrix(G, m.G);
  RemoveFromGenotyped(G);
  if (with_a22) RemoveFromGenotyped(A22);
  detect_duplicate_samples(G);

  // Comparisons.
  if (with_a22 && o.msg >= 1) {
    if (m.A22.make) correlate_diagonals(G, A22);
    // With false the regression is only reported; the adjustment below passes true to have G
    // changed.
    RegGonA(G, A22, false);
    COR_OFFDIAG(G, A22);
  }

  // Regression adjustment.
  if (o.reg_g_on_a && with_a22) {
    g_phase_say("");
    rt::write_list(rt::kStdoutUnit, sg::kAdjustingGOnA);
    RegGonA(G, A22, true);
    g_statistics_if_asked(G);
    save_g_stage(G, sg::kSavingG, sg::kGadjFile);
    print_g_if_asked(G, sg::kRegTitle, sg::kRegRowFormat);
  }

  // Tuning before blending.
  if (o.tunedG_first) {
    if (with_a22 && o.tune_g) {
      g_phase_say(sg::kTuningPrior);
      tune_g_to_a22(G, A22, o.tunedG);
      RemoveFromGenotyped(G);
      save_g_stage(G, sg::kSavingGSuggested, sg::kGSuggestedFile);
    } else {
      g_phase_say(sg::kNoTuningBefore);
    }
  }

  // Blending.
  if (with_a22 && (o.alpha != 1.0 || o.beta != 0.0 || o.blend_g)) {
    g_phase_say("");
    rt::write_fmt(rt::kStdoutUnit, "(A,2F10.3)", sg::kBlend, o.alpha, o.beta);
    // Orders that differ would read beyond A22: the run ends here.
    if (A22.n != G.n || A22.a.rows() < G.n || A22.a.cols() < G.n) rt::stop_with_list(sg::kBlendOrders);
    blend_dense_g(G, A22, o.alpha, o.beta, run.team);
    RemoveFromGenotyped(G);
    g_statistics_if_asked(G);
    save_g_stage(G, sg::kSavingG, sg::kGAlphaBetaFile);
    print_g_if_asked(G, sg::kBlendTitle, sg::kRowFormat);
  }

  // Gamma and delta.
  if (o.gamma != 0.0) {
    g_phase_say("");
    rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", sg::kGamma, o.gamma);
    shift_dense_g(G, o.gamma, true, run.team);
    RemoveFromGenotyped(G);
    g_statistics_if_asked(G);
    save_g_stage(G, sg::kSavingG, sg::kGGammaFile);
    print_g_if_asked(G, sg::kGamma, sg::kRowFormat);
  }
  // Delta reaches the diagonal too: with gamma 0.01 and delta 0.02 an off-diagonal element gains
  // 0.02 and a diagonal one 0.03.
  if (o.delta != 0.0) {
    g_phase_say("");
    rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", sg::kDelta, o.delta);
    shift_dense_g(G, o.delta, false, run.team);
    RemoveFromGenotyped(G);
    g_statistics_if_asked(G);
    save_g_stage(G, sg::kSavingG, sg::kGDeltaFile, true);
    print_g_if_asked(G, sg::kDeltaTitle, sg::kRowFormat);
  }

  // Tuning after blending.
  if (!o.tunedG_first && with_a22 && o.tune_g) {
    tune_g_to_a22(G, A22, o.tunedG);
    RemoveFromGenotyped(G);
    save_g_stage(G, sg::kSavingGSuggested, sg::kGSuggestedFile);
  }
  if (with_a22) RemoveFromGenotyped(A22);

  // Diagonal histogram and thresholds over the animals in use.
  {
    const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
    std::vector<double> d;
    // Flag 0 marks an animal in use. Flagged ones have a zeroed diagonal and would pile up at 0 in
    // the histogram; animals beyond the end of GenFlag are left out too.
    for (int32_t i = 0; i < G.n; ++i)
      if (static_cast<size_t>(i) < flags.size() && flags[static_cast<size_t>(i)] == 0) d.push_back(G.a(i, i));
    histogram(d, sg::kDiagonalTitle, o.graphics);
    check_diagonal_g(G);
  }

  if (m.A22.make) {
    setup_report_box(sg::kLongDashes, sg::kFinalA22);
    final_a22_report(run, true);
  }

  setup_report_box(sg::kShortDashes, sg::kFinalG);
  matrix_statistics(G, m.G);
  if (with_a22) {
    if (m.G.make && m.A22.make) {
      correlate_diagonals(G, A22);
      RegGonADiag(G, A22);
    }
    RegGonA(G, A22, false);
    COR_OFFDIAG(G, A22);
  }

  diagonal_files_of_g(G);
  if (o.save_g_orig) {
    setup_announce(sg::kSavingGOrig, sg::kGOrigFile);
    setup_origid_save(G, sg::kGOrigFile);
  }
  if (m.G.save) {
    const std::string name = grm_file_name(m.G.name);
    setup_announce(sg::kSavingG, name);
    setup_standard_save(G, name, m.G.tag);
  }
}

// Reached when A22 is made without G. The zeroing depends on use_a22, but the report is printed
// either way.
void setup_a22_without_g(SetupRun& run) {
  setup_report_box(sg::kLongDashes, sg::kFinalA22);
  if (a22_available()) RemoveFromGenotyped(genomic_a22_state().A22);
  final_a22_report(run, false);
}

}  // namespace orvex::genomic
