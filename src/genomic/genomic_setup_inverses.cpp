// The later phases of a set-up run: the G-inverse (dense, APY from a whole G,
// or the APY blocks) made or read and scaled by tau, GimA22i, the A22-inverse
// by components for H method 7 scaled by omega, the diagonal files of the
// inverses, the final Z, M with the diagonal of G, T, and the release of the
// run's storage with the memory report.
#include "genomic/genomic_setup_inverses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dense/matrix_print.h"
#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_diagonals.h"
#include "genomic/a22i_file.h"
#include "genomic/apy_elements.h"
#include "genomic/apy_g_block_file.h"
#include "genomic/apy_gi_file.h"
#include "genomic/apy_print.h"
#include "genomic/apy_scaling.h"
#include "genomic/apy_structure.h"
#include "genomic/difference_matrices.h"
#include "genomic/genomic_memory_report.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_apy.h"
#include "genomic/grm_build.h"
#include "genomic/grm_files.h"
#include "genomic/m_matrix.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"
#include "genomic/metafounder_defaults.h"
#include "genomic/relationship_inverses.h"
#include "genomic/setup_matrix_saves.h"
#include "genomic/t_factor.h"
#include "genomic/t_matrix_readers.h"
#include "genomic/wall_time_line.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

void inv_say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

// The option text is trimmed before the comparison, so blanks around the word do not matter, but
// the word itself must match in lower case.
bool inv_internal_mode(std::string_view mode) { return rt::trim(mode) == "internal"; }

// The library's dense A22-inverse, lent as a densem for the routines that
// take one and given back at the end of the scope.
class LentA22i {
 public:
  // The size is taken from the rows before the exchange, since afterwards home_ is an empty
  // matrix. While the object lives, dense_a22i_state() holds nothing, so inv_a22i_allocated()
  // answers false; test for the inverse before lending it.
  LentA22i() : home_(dense_a22i_state().dense_A22i) {
    m_.n = static_cast<int32_t>(home_.rows());
    m_.a = std::exchange(home_, runtime::Matrix<double>{});
  }
  // The matrix goes back by a move, so the scope must end before other code looks for the
  // library's inverse again.
  ~LentA22i() { home_ = std::exchange(m_.a, runtime::Matrix<double>{}); }
  // One owner only: a copy would hand its own matrix back as well, and the last destructor to run
  // would decide what the library keeps.
  LentA22i(const LentA22i&) = delete;
  LentA22i& operator=(const LentA22i&) = delete;
  const sparse::densem& get() const { return m_; }

 private:
  runtime::Matrix<double>& home_;
  sparse::densem m_;
};

// A record counts as held only when n is positive and the storage reaches n by n, so a record with
// n set but no elements behind it is treated as absent.
bool inv_dense_allocated(const sparse::densem& m) { return m.n > 0 && m.a.rows() >= m.n && m.a.cols() >= m.n; }
bool inv_a22i_allocated(int32_t n) {
  const runtime::Matrix<double>& a = dense_a22i_state().dense_A22i;
  return n > 0 && a.rows() >= n && a.cols() >= n;
}

// Columns shared out on the run's team: each element is scaled alone, so the
// bits do not depend on the team.
void inv_scale_dense(sparse::densem& m, double w, int team) {
  const int64_t rows = m.a.rows();
  const int64_t cols = m.a.cols();
  // Elements lie column by column: with 3 rows, element (1, 2) counted from 0 is a[1 + 2 * 3],
  // that is a[7]. Each thread takes whole columns and no two threads write the same element.
  double* a = m.a.data();
#pragma omp parallel for num_threads(rt::team_size(team)) schedule(static)
  for (int64_t j = 0; j < cols; ++j) {
    // Only the thread that gets column 0 makes the note, so it is made once per call, and not at
    // all for a matrix without columns.
    if (j == 0) rt::note_team("tau Gi");
    for (int64_t i = 0; i < rows; ++i) a[i + j * rows] *= w;
  }
}

// Scaling the whole inverse by w comes down to scaling each block by w. Blocks that are absent are
// skipped, so a record holding only some of them is accepted.
void inv_scale_apy_blocks(apy_structure& apy, double w) {
  if (apy.Gpy.present()) {
    runtime::MatrixRef<double> b = apy.Gpy.ref();
    for (int64_t j = 0; j < b.cols; ++j)
      for (int64_t i = 0; i < b.rows; ++i) b(i, j) *= w;
  }
  if (apy.Gpp) {
    runtime::Matrix<double>& b = *apy.Gpp;
    for (int64_t j = 0; j < b.cols(); ++j)
      for (int64_t i = 0; i < b.rows(); ++i) b(i, j) *= w;
  }
  if (apy.Gyy)
    for (double& x : *apy.Gyy) x *= w;
}

// The diagonal of the APY inverse of genotyped animal i (from 1): Gpp(k,k)
// of a core animal, Gyy(k - nCore) of another, k = perm(i). A record whose
// blocks do not reach k stops the run.
double inv_apy_diagonal(const apy_structure& apy, int32_t i) {
  const std::vector<int32_t>* perm = apy.perm ? &*apy.perm : nullptr;
  // k stays 0 when there is no permutation or i is outside it; 0 fails both tests below and ends
  // at the stop, so a bad index never reads a block.
  const int32_t k =
      perm && i >= 1 && static_cast<size_t>(i) <= perm->size() ? (*perm)[static_cast<size_t>(i - 1)] : 0;
  // Core animals take the first nCore positions. With nCore = 100, k = 7 reads Gpp(6, 6) counted
  // from 0.
  if (k >= 1 && k <= apy.nCore && apy.Gpp && apy.Gpp->rows() >= k && apy.Gpp->cols() >= k)
    return (*apy.Gpp)(k - 1, k - 1);
  // Positions after the core count from 1 again in Gyy: with nCore = 100, k = 103 gives y = 3 and
  // reads element 2 of the vector. The subtraction is done in 64 bits.
  const int64_t y = static_cast<int64_t>(k) - apy.nCore;
  if (k > apy.nCore && apy.Gyy && y >= 1 && y <= static_cast<int64_t>(apy.Gyy->size()))
    return (*apy.Gyy)[static_cast<size_t>(y - 1)];
  rt::stop_with_list(setup_inverse_msg::kApyDiagonalMissing, i, k);
}

// The trimmed original identifier of genotyped animal i (from 1), or blanks
// when the pedigree holds none.
std::string inv_original_id(int32_t i) {
  const GenotypeStore& s = genomic_genotype_store();
  const GenomicPedigree& gp = genomic_pedigree();
  if (i < 1 || static_cast<size_t>(i) > s.GenId.size()) return {};
  // Two steps lead to the name: the animal's place in GenId gives its code, and the code is used
  // as it is, without subtracting 1, as the index into origid.
  const int32_t code = s.GenId[static_cast<size_t>(i - 1)];
  if (code < 0 || static_cast<size_t>(code) >= gp.origid.size()) return {};
  return std::string(rt::trim(gp.origid[static_cast<size_t>(code)]));
}

// The pedigree code of genotyped animal i (from 1), or 0 when i is outside GenId, so that a line
// can still be written for it.
int32_t inv_code(int32_t i) {
  const GenotypeStore& s = genomic_genotype_store();
  return i >= 1 && static_cast<size_t>(i) <= s.GenId.size() ? s.GenId[static_cast<size_t>(i - 1)] : 0;
}

// A diagonal file of original identifiers and values in G0.10.
template <class F>
void inv_write_origid_diagonal(std::string_view file, int32_t n, F value) {
  GrmFileOut out{std::string(file), GrmFileKind::text};
  const rt::Format& f = rt::cached_format("(A,1X,G0.10)");
  // value is called with the animal's number from 1, so a callable reading a vector must subtract
  // 1 itself. The loop ends as soon as the file reports a failure, and finish() is still called.
  for (int32_t i = 1; i <= n && out.ok(); ++i) {
    const std::string id = inv_original_id(i);
    out.line(f, std::array<rt::OutItem, 2>{rt::out_item(id), rt::out_item(value(i))});
  }
  out.finish();
}

void inv_tau_line(std::string_view lead, double tau) {
  inv_say("");
  rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", lead, tau);
}

// Gi multiplied by tau, the flagged animals zeroed.
void inv_scale_gi_by_tau(int team) {
  const double tau = genomic_options_state().tau;
  // With tau equal to 1 nothing at all is done here: no message, no scaling and no call of
  // RemoveFromGenotyped.
  if (tau == 1.0) return;
  sparse::densem& gi = genomic_entry_state().dense_Gi;
  inv_tau_line(setup_inverse_msg::kTauGi, tau);
  inv_scale_dense(gi, tau, team);
  RemoveFromGenotyped(gi);
}

void inv_final_gi_box() {
  setup_report_box(setup_inverse_msg::kFinalGiDashes, setup_inverse_msg::kFinalGiTitle);
  matrix_statistics(genomic_entry_state().dense_Gi, genomic_matrices_state().Gi);
}

apy_structure& inv_apy() { return genomic_apy_state(); }
// The print level handed to the APY routines, by integer division: msg from 0 to 100 gives 0, 101
// to 201 gives 1, 202 gives 2.
int32_t inv_apy_level() { return genomic_options_state().msg / 101; }

// Turns run.G into the inverse in the entry state's dense_Gi, then scales, reports and saves it
// there. The caller has to make sure that run.G is held with one row per genotyped animal; nothing
// is checked again here.
void make_dense_g_inverse(SetupRun& run) {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  sparse::densem& gi = genomic_entry_state().dense_Gi;
  inv_say("");
  if (o.apy_full) {
    const apy_structure& apy = inv_apy();
    inv_say(sm::kCreatingApyGi);
    inv_say(sm::kApyReplaces);
    if (o.msg > 100) {
      dense::print_matrix_r8(run.G.a.ref(), sm::kOriginalG, sm::kWideFormat);
      const int32_t n = run.G.n;
      runtime::Matrix<double> r(n, n);
      // The reordered copy is for printing only. iperm counts from 1, so iperm[0] = 5 puts row 4
      // of G (from 0) in the first row of r; rows and columns move together, which keeps r
      // symmetric when G is.
      if (apy.iperm && static_cast<int32_t>(apy.iperm->size()) >= n) {
        const std::vector<int32_t>& ip = *apy.iperm;
        for (int32_t j = 0; j < n; ++j)
          for (int32_t i = 0; i < n; ++i)
            r(i, j) = run.G.a(ip[static_cast<size_t>(i)] - 1, ip[static_cast<size_t>(j)] - 1);
      }
      dense::print_matrix_r8(r.ref(), sm::kOriginalGReordered, sm::kWideFormat);
    }
    apy_gi_from_g_timed(gi, run.G, apy, inv_apy_level());
    if (o.msg > 100) dense::print_matrix_r8(gi.a.ref(), sm::kApyGiTitle, sm::kWideFormat);
  } else {
    inv_say(sm::kCreatingGi);
    create_inverse(gi, run.G, m.Gi.which);
  }
  if (o.msg > 0) matrix_statistics(gi, m.Gi);
  // The scaling routine tests tau too; the test here keeps the second statistics from being
  // printed for a matrix that has not changed.
  if (o.tau != 1.0) {
    inv_scale_gi_by_tau(run.team);
    if (o.msg > 0) matrix_statistics(gi, m.Gi);
  }
  inv_final_gi_box();

  // Saving comes after the scaling, so the file holds the inverse already multiplied by tau.
  if (m.Gi.save) {
    inv_say("");
    setup_announce(sm::kSavingGi, m.Gi.name);
    if (o.lnewfmt) {
      GrmWriteOptions w;
      w.binary = o.lbin;
      if (o.apy_full) {
        // Internal mode leaves out zero elements and sets no tag; any other mode writes all
        // elements under the tag of Gi. An APY inverse has zeros between different non-core
        // animals, so the choice changes the size of the file.
        if (inv_internal_mode(o.matrix_save_mode)) {
          inv_say(sm::kSkipZeros);
          w.mode = "internal";
          w.skip_zero = true;
        } else {
          inv_say(sm::kAllElements);
          w.mode = o.matrix_save_mode;
          w.tag = m.Gi.tag;
        }
        printGmA22_densem(gi, m.Gi.name, w);
      } else {
        if (o.msg > 0) rt::write_list(rt::kStdoutUnit, sm::kSavingExtra, o.tuned_g_a, o.tuned_g_b);
        const std::array<double, 5> extra = tuned_g_extra_r_info();
        setup_standard_save(gi, m.Gi.name, m.Gi.tag, false, extra);
      }
    } else {
      GrmWriteOptions w;
      w.mode = "internal";
      w.binary = o.lbin;
      print_densem_with_ids(gi, m.Gi.name, w);
    }
  }
  // This does not depend on Gi.save: the file with original identifiers can be written alone or
  // beside the other one, from the same scaled matrix.
  if (o.save_gi_orig) {
    setup_announce(sm::kSavingGiOrig, m.Gi.origfile);
    setup_origid_save(gi, m.Gi.origfile);
  }
  if (o.msg > 100) dense::print_matrix_r8(gi.a.ref(), sm::kGiTitle, sm::kNarrowFormat);
  if (m.Gi.test) TESTINVERSE(run.G, gi, m.Gi);
}

void read_dense_g_inverse(int team) {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  sparse::densem& gi = genomic_entry_state().dense_Gi;
  // Only the message depends on lorigid_db here; the same read call below serves both sources and
  // gets the whole Gi record.
  if (o.lorigid_db) {
    setup_announce(sm::kReadingGiOrig, m.Gi.origfile);
  } else {
    setup_announce(sm::kReadingGi, m.Gi.name);
  }
  read_matrix_densem(gi, m.Gi, genomic_genotype_store().n_genotyped);
  if (o.msg > 0) matrix_statistics(gi, m.Gi);
  // What was read goes through the same scaling step as an inverse made in this run, so the final
  // statistics describe the scaled matrix.
  inv_scale_gi_by_tau(team);
  inv_final_gi_box();
}

void write_apy_gi_diagonals() {
  namespace sm = setup_inverse_msg;
  const apy_structure& apy = inv_apy();
  setup_announce(sm::kDiagApyGiMessage, sm::kDiagApyGiFile);
  inv_write_origid_diagonal(sm::kDiagApyGiFile, genomic_genotype_store().n_genotyped,
                            [&apy](int32_t i) { return inv_apy_diagonal(apy, i); });
}

// Replaces the APY blocks of G by the blocks of the inverse inside the one shared record. Before
// create_apy_gi_with_pmatrix the blocks mean G, afterwards its inverse, so steps that need G
// cannot be moved below it.
void make_block_apy_gi() {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  apy_structure& apy = inv_apy();
  const int32_t level = inv_apy_level();
  if (o.apy_chol) {
    // The Cholesky kernel ends the run itself; what follows keeps the order
    // of the steps should it ever return.
    apy_gi_cholesky_timed(apy, level);
    if (o.msg > 100) print_apy_statistics(apy, sm::kAfterFactorization);
    if (m.ApyGi.save) {
      setup_announce(sm::kSavingBlockApyGi, sm::kApyGcholFile);
      save_apy_gi(apy, sm::kApyGcholFile, o.lbin, sm::kApyGiTextFormat, o.tau);
    }
    rt::stop_with_lines({sm::kCholeskyDone});
  }
  create_apy_gi_with_pmatrix(apy, level, apy.blksize, o.apy_negative_diag, o.apy_negative_diag_value);
  // These core matrices are written before tau is applied to the blocks. The extra information is
  // set between the two prints, so it goes with Gppi and not with Gpp.
  if (o.snpapy_save) {
    const ApyCoreMatrices& core = apy_core_matrices_state();
    GrmWriteOptions w;
    w.mode = o.lnewfmt ? std::string_view(o.matrix_save_mode) : std::string_view("internal");
    w.binary = o.lbin;
    printGmA22_densem(core.Gpp, kGppFile, w);
    const std::array<double, 5> extra = tuned_g_extra_r_info();
    w.extra_r_info = extra;
    printGmA22_densem(core.Gppi, kGppiFile, w);
  }
  if (o.msg > 100) print_apy_statistics(apy, sm::kBeforeTau);
  if (o.tau != 1.0) {
    inv_tau_line(sm::kTauApyGi, o.tau);
    inv_scale_apy_blocks(apy, o.tau);
    if (o.msg > 100) print_apy_statistics(apy, sm::kAfterTau);
  }
  // Comes after tau and before the files are written, as it works on the same record; the read
  // path also calls it straight after its tau step.
  apy_g_diagonal(apy);
  // Gi.save on this path writes the dense form built from the blocks, under the name of Gi. It is
  // independent of the block file below, and both can be written in one run.
  if (m.Gi.save) {
    setup_announce(sm::kSavingDenseApyGi, m.Gi.name);
    save_apy_g_blocks(apy, rt::trim(m.Gi.name), o.lbin, kIjvalTextFormat);
  }
  if (m.ApyGi.save) {
    setup_announce(sm::kSavingBlockApyGi, m.ApyGi.name);
    print_wall_time();
    if (o.gpy_save_for_mapping) {
      save_apy_gi(apy, rt::trim(m.ApyGi.name), o.lbin, sm::kApyGiTextFormat, o.tau, 3, o.gpy_all_in_disk);
    } else {
      save_apy_gi(apy, rt::trim(m.ApyGi.name), o.lbin, sm::kApyGiTextFormat, o.tau);
    }
    print_wall_time();
  }
  // Applied after both saves, so the files hold the blocks without it. read_block_apy_gi applies
  // it after reading, so blocks that are saved and read back get it once in the later run.
  apy_special_scaling(apy);
  // Last on purpose: the diagonals written are those of the blocks after tau and after the special
  // scaling.
  if (o.save_diag_apygi_ren) write_apy_gi_diagonals();
}

void read_block_apy_gi() {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  const std::string name(rt::trim(genomic_matrices_state().ApyGi.name));
  apy_structure& apy = inv_apy();
  // Taking five characters from position 0 is valid for shorter names too; such a name simply
  // equals neither prefix.
  const std::string_view head = std::string_view(name).substr(0, 5);
  // Just these two spellings are recognised; "Path:" would be handled as an ordinary file name.
  if (head == "path:" || head == "PATH:") {
    const std::string path(rt::trim(std::string_view(name).substr(5)));
    // For the name "path: run/gi" the text announced and checked is "run/gi", while the reader
    // below still gets the whole name with its prefix. The check comes first, so a file that
    // cannot be opened is reported before the reading starts.
    setup_announce(sm::kReadingApyGiPath, path);
    open_error_stop(path);
  } else {
    setup_announce(sm::kReadingApyGiFile, name);
    open_error_stop(name);
  }
  if (o.gpy_in_memory) {
    readApyGBlocks(apy, name, o.lbin, o.tau, std::nullopt, true);
  } else {
    readApyGBlocks(apy, name, o.lbin, o.tau, 3, false);
  }
  if (o.tau != 1.0) {
    inv_tau_line(sm::kTauApyGi, o.tau);
    inv_scale_apy_blocks(apy, o.tau);
  }
  if (o.msg > 100) print_apy_statistics(apy, sm::kAfterTau);
  // The same order as when the blocks are made: tau, then the diagonal, then the special scaling.
  // Keep the two paths alike, or a run that reads its inverse will differ from one that makes it.
  apy_g_diagonal(apy);
  apy_special_scaling(apy);
}

// The APY blocks of G hold a G: every diagonal element of a relationship
// matrix is positive, and blocks never filled are all zero.
bool inv_apy_blocks_filled() {
  const apy_structure& apy = inv_apy();
  if (!apy.Gpp || apy.Gpp->rows() < apy.nCore || apy.Gpp->cols() < apy.nCore || apy.nCore < 1) return false;
  // One nonzero core diagonal is enough to call the blocks filled. Gpy and Gyy are not looked at,
  // so this tells "never filled" from "filled" and does not prove that the blocks are complete.
  for (int32_t k = 0; k < apy.nCore; ++k)
    if ((*apy.Gpp)(k, k) != 0.0) return true;
  return false;
}

// The metafounder or group set-up of the effect for the component builders.
void inv_effect_check(int32_t effect) {
  const MetafounderState& s = metafounder_state();
  // Effects count from 1, and both vectors must reach the number. Passing this check is what makes
  // the index effect - 1 valid in inv_gamma_inverse and in the choice of the subpedigree.
  if (effect < 1 || static_cast<size_t>(effect) > s.group_setup.size() ||
      static_cast<size_t>(effect) > s.group_subpedigree.size()) {
    rt::stop_with_lines({kMfNotInitialised1, kMfNotInitialised2});
  }
}

// A view of the effect's gamma inverse, valid while the vector in the group set-up is not resized.
// Call inv_effect_check first, since the index is not tested here.
dense::MatrixRef<const double> inv_gamma_inverse(int32_t effect) {
  const pedigree::group_setup& g = metafounder_state().group_setup[static_cast<size_t>(effect - 1)];
  const int64_t m = g.ngroups;
  // An empty view stands for "no gamma inverse": no groups, or fewer values than the square needs,
  // so 3 groups with 8 values instead of 9 also give an empty view.
  if (m <= 0 || static_cast<int64_t>(g.gamma_inverse.size()) < m * m) return {};
  return dense::MatrixRef<const double>(g.gamma_inverse.data(), m, m, 1, m);
}

// Ai22 by w and Ai21 by sqrt(w) through the one scaling routine, on the
// library's blocks lent to a record for the call; A22iD by w beside it.
void inv_scale_components(GenomicA22iComponents& c, double w) {
  A22INV_COMPONENTS rec;
  rec.n22 = c.Ai22.n;
  rec.Ai22 = std::move(c.Ai22);
  rec.Ai21 = std::move(c.Ai21);
  // A22-inverse is Ai22 minus Ai21 times the inverse of Ai11 times Ai12, and Ai21 enters that
  // product twice. With w = 4, Ai22 is multiplied by 4 and Ai21 by 2, so the product also grows by
  // 4 and the factor of Ai11 can stay as it is.
  scale_a22i_components(w, rec);
  // The blocks were moved out, so they have to be moved back; otherwise the library's record would
  // be left without them.
  c.Ai22 = std::move(rec.Ai22);
  c.Ai21 = std::move(rec.Ai21);
  for (double& d : c.A22iD) d *= w;
}

}  // namespace

void setup_g_inverse(SetupRun& run) {
  const GenomicMatrices& m = genomic_matrices_state();
  // At most one source is used, in this order: dense inverse made, dense read, APY blocks made,
  // APY blocks read. A make flag therefore wins over the read flag of the same matrix.
  if (m.Gi.make) {
    // The inverse of a G that this run does not hold would be the inverse of
    // nothing: say so instead.
    if (!inv_dense_allocated(run.G) || run.G.n != genomic_genotype_store().n_genotyped) {
      inv_say(setup_inverse_msg::kNoG);
      // The run goes on without the inverse; setup_gima22i and the diagonal files test for it
      // themselves before using it.
      return;
    }
    make_dense_g_inverse(run);
  } else if (m.Gi.read) {
    read_dense_g_inverse(run.team);
  } else if (m.ApyGi.make) {
    if (!inv_apy_blocks_filled()) {
      inv_say(setup_inverse_msg::kNoApyG);
      return;
    }
    make_block_apy_gi();
  } else if (m.ApyGi.read) {
    read_block_apy_gi();
  }
}

void setup_gima22i(SetupRun& /*run*/) {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  GenomicEntryState& e = genomic_entry_state();
  const int32_t n = genomic_genotype_store().n_genotyped;
  // Worked out before the A22-inverse is lent below, because during the loan the library's matrix
  // is empty. The stored answer is used again for the final statistics.
  const bool inverses_held = inv_dense_allocated(e.dense_Gi) && e.dense_Gi.n == n && inv_a22i_allocated(n);
  if (m.GimA22i.make && !inverses_held) {
    // The difference of inverses this run does not hold would be empty.
    inv_say(sm::kNoInversesForGimA22i);
  } else if (m.GimA22i.make) {
    {
      // The inner block ends the loan as soon as GimA22i is built, so the A22-inverse is back in
      // its place before anything is saved or reported.
      const LentA22i a22i;
      check_diagonal_gima22i(e.dense_Gi, a22i.get());
      if (o.msg > 0) {
        inv_say("");
        inv_say(sm::kCreatingGimA22i);
      }
      create_gma22_densem(e.dense_Gi, a22i.get(), e.dense_GimA22i);
    }
    // The three files are independent of each other and come from the same matrix: the standard
    // one, one with original identifiers and one with renumbered identifiers.
    if (m.GimA22i.save) {
      setup_announce(sm::kSavingGimA22i, m.GimA22i.name);
      setup_standard_save(e.dense_GimA22i, m.GimA22i.name, m.GimA22i.tag);
    }
    if (o.save_gima22i_orig) {
      setup_announce(sm::kSavingGimA22iOrig, m.GimA22i.origfile);
      setup_origid_save(e.dense_GimA22i, m.GimA22i.origfile);
    }
    if (o.save_gima22i_ren) {
      setup_announce(sm::kSavingGimA22iRen, sm::kGimA22iRenFile);
      GrmWriteOptions w;
      w.mode = "internal";
      w.renumbered = true;
      printGmA22_densem(e.dense_GimA22i, sm::kGimA22iRenFile, w);
    }
  } else if (m.GimA22i.read) {
    if (o.lorigid_db) {
      setup_announce(sm::kReadingGimA22iOrig, m.GimA22i.origfile);
    } else {
      setup_announce(sm::kReadingGimA22i, m.GimA22i.name);
    }
    read_matrix_densem(e.dense_GimA22i, m.GimA22i, genomic_genotype_store().n_genotyped);
  }
  // Statistics are printed for a matrix that was made or read; a make request that found no
  // inverses gets only its note.
  if ((m.GimA22i.make && inverses_held) || m.GimA22i.read) {
    setup_report_box(sm::kFinalGimA22iDashes, sm::kFinalGimA22iTitle);
    matrix_statistics(e.dense_GimA22i, m.GimA22i);
  }
}

void setup_a22i_components(SetupRun& run) {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  if (o.whichH != 7) return;
  const GenotypeStore& store = genomic_genotype_store();
  // Flagged animals only cause the box to be printed; the phase goes on and builds or reads the
  // components all the same.
  if (std::any_of(store.GenFlag.begin(), store.GenFlag.end(), [](int32_t f) { return f != 0; }))
    for (std::string_view line : kUnqualifiedBox) inv_say(line);

  GenomicA22iComponents& c = genomic_a22i_components();
  // A negative count becomes 0, as it would turn into a huge size when converted to size_t.
  const int32_t n = std::max(store.n_genotyped, 0);
  // The diagonal has one zero per genotyped animal before the reader or a builder gets it, so its
  // length is right on each path.
  c.A22iD.assign(static_cast<size_t>(n), 0.0);
  const std::string file(rt::trim(o.a22i_components_file));
  if (o.read_a22i_components) {
    inv_say("");
    setup_announce(sm::kReadingComponents, file);
    const bool has_diagonal = read_a22i_components(c.Ai11f, c.Ai21, c.Ai22, c.A22iD, file, o.lbin, o.omega);
    if (!has_diagonal) {
      // A file without the diagonal leaves A22iD as it was; the solvers that
      // read it need the real one.
      inv_say(sm::kComputingDiagonal);
      // Ai11 serves only this calculation and is released at the end of the block; the members of
      // c are what remains.
      sparse::ija Ai11;
      calculate_a22i_diagonals(c.A22iD, Ai11, c.Ai21, c.Ai22, c.Ai11f, c.iperm, o.a22idiag_threads, o.nMCrounds,
                               o.nmRHS);
    }
  } else {
    sparse::ija Ai11;
    if (metafounder_state().metafounders || o.a22star) {
      const bool mf = metafounder_state().metafounders;
      inv_say("");
      inv_say(mf ? sm::kCreatingComponentsMf : sm::kCreatingComponentsStar);
      // Has to come before the next call, which indexes the subpedigree and the gamma inverse by
      // effect - 1.
      inv_effect_check(run.effect);
      compute_a22i_components_by_a22matrix(
          metafounder_state().group_subpedigree[static_cast<size_t>(run.effect - 1)], inv_gamma_inverse(run.effect),
          Ai11, c.Ai22, c.Ai21, c.A22iD, mf);
    } else {
      inv_say("");
      inv_say(sm::kCreatingComponents);
      compute_a22i_components(genomic_matrices_state().A22.which, Ai11, c.Ai22, c.Ai21, c.A22iD);
    }
  }
  // Applies to components just read as well as to those just computed, and it changes the blocks
  // and the diagonal together so that they keep describing the same inverse.
  if (o.omega != 1.0) {
    inv_tau_line(sm::kOmegaA22i, o.omega);
    inv_scale_components(c, o.omega);
  }
  // Components that came from a file are not written again. The blocks are saved after the omega
  // step, with omega handed over beside them; the diagonal A22iD is not among the arguments.
  if (!o.read_a22i_components && o.save_a22i_components) {
    inv_say("");
    setup_announce(sm::kSavingComponents, file);
    save_a22i_components(c.Ai11f, c.Ai21, c.Ai22, file, o.lbin, o.omega);
  }
}

void setup_inverse_diagonal_files(SetupRun& /*run*/) {
  namespace sm = setup_inverse_msg;
  const GenomicOptions& o = genomic_options_state();
  const GenomicEntryState& e = genomic_entry_state();
  const GenomicA22iComponents& c = genomic_a22i_components();
  const int32_t n = std::max(genomic_genotype_store().n_genotyped, 0);
  const bool have_a22i = inv_a22i_allocated(n);
  // An empty vector does not count even when n is 0, and a vector shorter than n is refused, so
  // the index i - 1 below stays inside it.
  const bool have_a22id = !c.A22iD.empty() && static_cast<int64_t>(c.A22iD.size()) >= n;
  const runtime::Matrix<double>& a22i = dense_a22i_state().dense_A22i;
  if (o.save_diag_a22i_ren) {
    setup_announce(sm::kDiagA22iMessage, sm::kDiagA22iFile);
    // The dense inverse is preferred here and A22iD is the fallback for runs that hold only the
    // components. If neither is there, a note is printed and the phase goes on.
    if (have_a22i) {
      inv_write_origid_diagonal(sm::kDiagA22iFile, n, [&a22i](int32_t i) { return a22i(i - 1, i - 1); });
    } else if (have_a22id) {
      inv_write_origid_diagonal(sm::kDiagA22iFile, n,
                                [&c](int32_t i) { return c.A22iD[static_cast<size_t>(i - 1)]; });
    } else {
      inv_say(sm::kNoA22i);
    }
  }
  if (!o.save_diag_gima22i_ren) return;
  GrmFileOut out{std::string(sm::kDiagGimA22iFile), GrmFileKind::text};
  // The sources are tried in order: GimA22i itself, then the APY inverse less A22iD, then the
  // dense G-inverse less either diagonal of the A22-inverse. Only the diagonals are needed, so the
  // difference can be written without ever building GimA22i.
  if (inv_dense_allocated(e.dense_GimA22i) && e.dense_GimA22i.n >= n) {
    setup_announce(sm::kDiagGimA22iMessage, sm::kDiagGimA22iFile);
    const rt::Format& f = rt::cached_format("(I0,1X,F0.12)");
    for (int32_t i = 1; i <= n && out.ok(); ++i)
      out.line(f, std::array<rt::OutItem, 2>{rt::out_item(inv_code(i)), rt::out_item(e.dense_GimA22i.at(i, i))});
  } else if (o.apy_blocks) {
    if (have_a22id) {
      const apy_structure& apy = inv_apy();
      // The precise form adds the two terms after their difference: with 1.5 from the APY inverse
      // and 1.25 from the A22-inverse the values are 0.25, 1.5 and 1.25; otherwise just 0.25
      // follows the code.
      const bool precise = o.precise_output >= 1;
      const rt::Format& f = rt::cached_format(precise ? "(I0,3(1X,G0.10))" : "(I0,1X,G0.10)");
      for (int32_t i = 1; i <= n && out.ok(); ++i) {
        const double d = inv_apy_diagonal(apy, i);
        const double a = c.A22iD[static_cast<size_t>(i - 1)];
        if (precise) {
          out.line(f, std::array<rt::OutItem, 4>{rt::out_item(inv_code(i)), rt::out_item(d - a), rt::out_item(d),
                                                 rt::out_item(a)});
        } else {
          out.line(f, std::array<rt::OutItem, 2>{rt::out_item(inv_code(i)), rt::out_item(d - a)});
        }
      }
    } else {
      inv_say(sm::kNoA22WithApyGi);
    }
  } else if (inv_dense_allocated(e.dense_Gi) && e.dense_Gi.n >= n) {
    const rt::Format& f = rt::cached_format("(I0,1X,G0.10)");
    if (have_a22id || have_a22i) {
      for (int32_t i = 1; i <= n && out.ok(); ++i) {
        // Unlike in the A22-inverse file above, A22iD comes first here and the dense matrix is
        // used only without it.
        const double a = have_a22id ? c.A22iD[static_cast<size_t>(i - 1)] : a22i(i - 1, i - 1);
        out.line(f, std::array<rt::OutItem, 2>{rt::out_item(inv_code(i)), rt::out_item(e.dense_Gi.at(i, i) - a)});
      }
    } else {
      inv_say(sm::kNoA22WithGi);
    }
  } else {
    inv_say(sm::kNoGiNoA22i);
  }
  out.finish();
}

void setup_final_z(SetupRun& /*run*/) {
  namespace sm = setup_inverse_msg;
  if (!genomic_options_state().save_final_z) return;
  GenotypeStore& store = genomic_genotype_store();
  const int32_t n = std::max(store.n_genotyped, 0);
  // Z with one row per animal, or with the markers in rows.
  const bool by_rows = !store.genotypes.empty();
  // The row form wins when both are filled. When neither is, the reference below is to the empty
  // transposed store and allocated becomes false.
  const bool by_columns = !by_rows && !store.genotypes_t.empty();
  const runtime::MatrixRef<double> z = by_rows ? store.genotypes_ref() : store.genotypes_t_ref();
  const bool allocated = (by_rows || by_columns) && z.data != nullptr;
  // Starting from the opposite extremes lets the first element replace both. Without a Z they are
  // printed as they start, because the two lines come before the test for a missing matrix.
  double largest = -std::numeric_limits<double>::max();
  double smallest = std::numeric_limits<double>::max();
  if (allocated) {
    for (int64_t j = 0; j < z.cols; ++j)
      for (int64_t i = 0; i < z.rows; ++i) {
        largest = std::max(largest, z(i, j));
        smallest = std::min(smallest, z(i, j));
      }
  }
  setup_report_box(sm::kFinalZDashes, sm::kFinalZTitle);
  inv_say("");
  rt::write_fmt(rt::kStdoutUnit, "(A,F8.4)", sm::kZMaximum, largest);
  rt::write_fmt(rt::kStdoutUnit, "(A,F8.4)", sm::kZMinimum, smallest);
  inv_say("");
  setup_announce(sm::kFinalZMessage, sm::kFinalZFile);
  if (!allocated) {
    inv_say(sm::kZNotAllocated);
    return;
  }
  // From here on the loops speak of animals and markers, whichever way Z is stored: marker k of
  // animal a is z(a, k) in the row form and z(k, a) in the other.
  const int64_t animals = by_rows ? z.rows : z.cols;
  const int64_t markers = by_rows ? z.cols : z.rows;
  GrmFileOut out{std::string(sm::kFinalZFile), GrmFileKind::text};
  // The unlimited repeat puts all markers of an animal on one line, six columns each with no
  // separator; 0.5 is written as "  0.50".
  const rt::Format& f = rt::cached_format("(*(F6.2))");
  std::vector<rt::OutItem> items(static_cast<size_t>(markers));
  // Never more lines than genotyped animals, even if the store has room for more. The items vector
  // is filled anew for each animal, which saves an allocation per line.
  for (int64_t a = 0; a < std::min<int64_t>(animals, n) && out.ok(); ++a) {
    for (int64_t k = 0; k < markers; ++k) items[static_cast<size_t>(k)] = rt::out_item(by_rows ? z(a, k) : z(k, a));
    out.line(f, items);
  }
  out.finish();
}

void setup_m_and_h_diagonal(SetupRun& run) {
  if (genomic_options_state().method_diag_h != 2) return;
  GenomicEntryState& e = genomic_entry_state();
  {
    // The loan lasts only for the making or reading of M. If the library holds no A22-inverse, the
    // record passed on has n = 0.
    const LentA22i a22i;
    create_or_read_m_mat(e.dense_M, e.dense_GmA22, a22i.get());
  }
  const int32_t n = run.G.n;
  // The diagonal starts as zeros and is filled only when G is really held. This phase has to run
  // before setup_clean_up, which empties run.G.
  e.diag_G.assign(static_cast<size_t>(std::max(n, 0)), 0.0);
  if (inv_dense_allocated(run.G))
    for (int32_t i = 1; i <= n; ++i) e.diag_G[static_cast<size_t>(i - 1)] = run.G.at(i, i);
}

void setup_t_matrix(SetupRun& /*run*/) {
  const GenomicOptions& o = genomic_options_state();
  const matrix_info& t = genomic_matrices_state().T;
  // T.make opens the whole phase: T.read is looked at only when make is set as well, and then
  // means that T comes from a file instead of being computed.
  if (!t.make) return;
  runtime::Matrix<double>& T = genomic_entry_state().T_matrix;
  if (t.read) {
    if (o.lnewfmt) {
      read_dense_full_binary_r8(T, rt::trim(t.name), genomic_genotype_store().n_genotyped, t.tag);
    } else {
      read_ijval_r8(T, rt::trim(t.name), o.lbin);
    }
  } else {
    // The blend with A22 needs the dense A22-inverse unless the factor builds
    // its own components.
    const int32_t n = genomic_genotype_store().n_genotyped;
    // With gamma 0, beta 0.05 and noA22directinv 0, for example, a run without the dense inverse
    // gets the note and leaves T as it was; the return also skips the save.
    if (o.gamma == 0.0 && o.beta != 0.0 && o.noA22directinv == 0 && !inv_a22i_allocated(n)) {
      inv_say(setup_inverse_msg::kNoA22iForT);
      return;
    }
    CREATET(T);
  }
  // Reached after a read too, so a T read from one file can be written again in the format chosen
  // for this run.
  if (t.save) {
    GrmWriteOptions w;
    w.binary = o.lbin;
    if (o.lnewfmt) {
      w.mode = o.matrix_save_mode;
      w.tag = t.tag;
    } else {
      w.mode = "internal";
    }
    print_relmat_r8(T.ref(), t.name, w);
  }
}

void setup_clean_up(SetupRun& run) {
  namespace sm = setup_inverse_msg;
  GenomicEntryState& e = genomic_entry_state();
  run.work_snp1 = {};
  run.work_snp2 = {};
  run.work_gen = {};
  // With keep_genotypes set, the genotypes and their missing mask outlive the set-up. Otherwise
  // they are emptied first and genotypes_changed() is called afterwards, so that it finds the
  // store in its new state.
  if (!e.keep_genotypes) {
    GenotypeStore& store = genomic_genotype_store();
    store.genotypes = {};
    store.genotypes_t = {};
    store.missing_mask = {};
    genotypes_changed();
  }
  const int32_t h = genomic_options_state().whichH;
  // For these three values of whichH G is still wanted after the set-up, so it is moved, not
  // copied, to the entry state. This must precede the reset of run.G below, which would otherwise
  // destroy it.
  if ((h == 4 || h == 5 || h == 6) && inv_dense_allocated(run.G)) e.dense_G_kept = std::move(run.G);
  run.G = {};
  if (genomic_options_state().msg > 0) {
    // The report comes after the releases, so memory given back above is no longer in use when it
    // is printed.
    setup_report_box(sm::kMemoryDashes, sm::kMemoryTitle);
    print_memory_usage();
  }
}

}  // namespace orvex::genomic
