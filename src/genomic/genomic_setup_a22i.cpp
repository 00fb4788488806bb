// GmA22 and the dense A22-inverse of a set-up run: made or read, the average
// squared off-diagonal difference and the eigenvalues on request, the
// inverse scaled by omega, reported, saved and checked against A22.
#include <cstdint>
#include <string>
#include <utility>

#include "dense/matrix_print.h"
#include "genomic/a22i_builder.h"
#include "genomic/dense_a22.h"
#include "genomic/difference_matrices.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_setup_g.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_build.h"
#include "genomic/grm_eigenvalues.h"
#include "genomic/grm_files.h"
#include "genomic/grm_regressions.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"
#include "genomic/relationship_inverses.h"
#include "genomic/setup_matrix_saves.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;
namespace sg = setup_g_msg;

namespace {

void a22i_phase_say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

// The inverse times omega, the flagged animals zeroed; announced first.
void scale_a22i_by_omega(sparse::densem& A22i, double omega, int team) {
  a22i_phase_say("");
  rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", sg::kOmega, omega);
  // The order n and the column stride ld are kept apart, since the array may hold more rows than
  // the matrix uses: with ld 5, element (1, 2) lies at 1 + 2 * 5 = 11.
  const int64_t n = A22i.n;
  const int64_t ld = A22i.a.rows();
  double* a = A22i.a.data();
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) rt::note_team("omega A22i");
    for (int64_t i = 0; i < n; ++i) a[i + j * ld] *= omega;
  }
  RemoveFromGenotyped(A22i);
}

void final_a22i_box(const sparse::densem& A22i) {
  setup_report_box(sg::kShortDashes, sg::kFinalA22i);
  matrix_statistics(A22i, genomic_matrices_state().A22i);
}

}  // namespace

// Takes run.G and A22 as they stand at the call, so any change to G that the difference should
// show has to come first. Making has precedence over reading, and with neither asked for
// dense_GmA22 keeps its former contents.
void setup_gma22(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  GenomicEntryState& e = genomic_entry_state();
  const sparse::densem& A22 = genomic_a22_state().A22;
  const int32_t n = genomic_genotype_store().n_genotyped;
  if (m.GmA22.make) {
    a22i_phase_say(sg::kCreatingGmA22);
    DifferenceFactors weight;
    // A22 enters with factor -1 and is thus subtracted; anything else in DifferenceFactors keeps
    // its default.
    weight.b = -1.0;
    create_gma22_densem(run.G, A22, e.dense_GmA22, weight);
    if (m.GmA22.save) {
      const std::string name = grm_file_name(m.GmA22.name);
      setup_announce(sg::kSavingGmA22, name);
      setup_standard_save(e.dense_GmA22, name, m.GmA22.tag);
    }
  } else if (m.GmA22.read) {
    setup_announce(sg::kReadingGmA22, grm_file_name(m.GmA22.name));
    read_matrix_densem(e.dense_GmA22, m.GmA22, n);
  }

  if (o.save_gma22_stat) {
    // The average needs both matrices, each made or read in this run. It works from G and A22
    // directly and does not need GmA22; without them the request is skipped with a message and the
    // run goes on.
    if ((m.G.make || m.G.read) && (m.A22.make || m.A22.read)) {
      a22i_phase_say("");
      a22i_phase_say(sg::kAvgOffdiag);
      avg_sq_diff_offdiag(sg::kGmA22StatFile, run.G, A22);
    } else {
      a22i_phase_say(sg::kNoAvgOffdiag);
    }
  }

  if (o.gma22_eigen) {
    // A matrix the run neither made nor read (order 0) has no eigenvalues to write.
    const std::pair<const sparse::densem*, const matrix_info*> matrices[] = {
        {&run.G, &m.G}, {&A22, &m.A22}, {&e.dense_GmA22, &m.GmA22}};
    for (const auto& [matrix, record] : matrices)
      if (matrix->n > 0) eigen_matrix(*matrix, *record);
  }
}

// The inverse is worked on in a local matrix and handed to the shared state only at the end, so
// dense_A22i changes once, in its final form. The saves come after the scaling, so the files hold
// omega times the inverse.
void setup_dense_a22i(SetupRun& run) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  const sparse::densem& A22 = genomic_a22_state().A22;
  const int32_t n = genomic_genotype_store().n_genotyped;
  sparse::densem A22i;
  if (m.A22i.make) {
    a22i_phase_say("");
    a22i_phase_say(sg::kCreatingA22i);
    create_inverse(A22i, A22, m.A22i.which);
    if (o.msg > 0) matrix_statistics(A22i, m.A22i);
    // Omega 1 would change no value, so the step and its second statistics report are left out;
    // otherwise the first report shows the plain inverse and the second the scaled one.
    if (o.omega != 1.0) {
      scale_a22i_by_omega(A22i, o.omega, run.team);
      if (o.msg > 0) matrix_statistics(A22i, m.A22i);
    }
    final_a22i_box(A22i);
    if (m.A22i.save) {
      const std::string name = grm_file_name(m.A22i.name);
      setup_announce(sg::kSavingA22i, name);
      setup_standard_save(A22i, name, m.A22i.tag);
    }
    if (o.save_a22i_orig) {
      const std::string name = grm_file_name(m.A22i.origfile);
      setup_announce(sg::kSavingA22iOrig, name);
      setup_origid_save(A22i, name);
    }
    if (o.msg > 100) dense::print_matrix_r8(A22i.a.ref(), sg::kA22iTitle, sg::kRowFormat);
    if (m.A22i.test) TESTINVERSE(A22, A22i, m.A22i);
  } else if (m.A22i.read) {
    // lorigid_db only picks the name announced here; the read itself gets the same record and
    // order in both cases.
    if (o.lorigid_db) {
      setup_announce(sg::kReadingA22iOrig, grm_file_name(m.A22i.origfile));
    } else {
      setup_announce(sg::kReadingA22i, grm_file_name(m.A22i.name));
    }
    read_matrix_densem(A22i, m.A22i, n);
    if (o.msg > 0) matrix_statistics(A22i, m.A22i);
    // Omega multiplies whatever the file holds, just as it does a made inverse.
    if (o.omega != 1.0) scale_a22i_by_omega(A22i, o.omega, run.team);
    final_a22i_box(A22i);
  } else {
    // Neither made nor read: dense_A22i in the shared state is left as it was.
    return;
  }
  // Only the array is moved on; the order and the other fields end with the local matrix, whose
  // elements must not be used after this.
  dense_a22i_state().dense_A22i = std::move(A22i.a);
}

}  // namespace orvex::genomic
