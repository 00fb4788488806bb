// The stored products are read whole before any vector takes them, and
// written through a whole file, so a short or failed file never leaves half
// a state behind. The solver criterion that the update needs is set for its
// own solves only: later iterative solves of the caller keep theirs.
#include "genomic/stored_products.h"

#include <algorithm>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genotyped_block_products.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/krylov_solvers.h"
#include "sparse/sparse_settings.h"

namespace orvex::genomic {

namespace {

// Names the routine in its stop messages and in the calls that look up the ids and check the
// group.
constexpr const char* kUpdateRoutine = "update_rhs_g_a";

void print_step(std::string_view text) { runtime::write_list(runtime::kStdoutUnit, text); }

// The outcome of each record goes to note(), and the status tested at the end comes from commit(),
// or from open() when that failed. Without Gold the file gets one record, and a later read that
// asks for Gold stops at record 2.
void write_stored_products(std::span<const double> Aold, std::optional<std::span<const double>> Gold) {
  runtime::OpenOptions o;
  o.form = runtime::OpenForm::unformatted;
  runtime::WholeFile out;
  int status = out.open(kStoredProductsFile, o, kStoredProductsUnit);
  if (status == 0) {
    out.note(runtime::RecordWriter().add(Aold).write(out.unit()));
    if (Gold) out.note(runtime::RecordWriter().add(*Gold).write(out.unit()));
    status = out.commit();
  }
  if (status != 0) runtime::stop_with_lines({kStoredProductsUnwritable, out.reason()});
}

// Restores the solver criterion in force before it, at every exit.
class CriterionScope {
 public:
  // The criterion in force is saved by the initializer, before the body replaces it; saving it
  // afterwards would restore the new value.
  explicit CriterionScope(float criterion) : saved_(sparse::sparse_settings_state().conv_crit) {
    sparse::set_sparse_options(criterion);
  }
  ~CriterionScope() { sparse::set_sparse_options(saved_); }
  CriterionScope(const CriterionScope&) = delete;
  CriterionScope& operator=(const CriterionScope&) = delete;

 private:
  float saved_;
};

}  // namespace

void read_aold_gold(std::span<double> Aold, std::optional<std::span<double>> Gold) {
  // Zero stands for no previous round: without a file the caller goes on with these zeros, and the
  // damping in update_rhs_g_a then keeps just the wld share of the new solves.
  std::fill(Aold.begin(), Aold.end(), 0.0);
  if (Gold) std::fill(Gold->begin(), Gold->end(), 0.0);
  print_step(kReadingStoredProducts);
  if (!runtime::file_exists(kStoredProductsFile)) {
    print_step(kNoStoredProducts);
    return;
  }
  const int unit = kStoredProductsUnit;
  int status = runtime::open_unit(
      unit, runtime::OpenOptions::old_for_reading(kStoredProductsFile, runtime::OpenForm::unformatted));
  if (status != 0) runtime::stop_with_list(kStoredProductsUnreadable, status);
  // Both records go to work vectors first, so a good record 1 followed by a bad record 2 cannot
  // leave a new Aold beside a zero Gold.
  std::vector<double> a(Aold.size()), g(Gold ? Gold->size() : 0);
  // Reads the next record in sequence, so the calls must follow the file's order; `record` serves
  // the message only. The unit is closed before either stop.
  const auto read_into = [unit](std::vector<double>& v, int32_t record) {
    const int s = runtime::read_record_parts(unit, {{v.data(), v.size() * sizeof(double)}});
    if (s == 0) return;
    runtime::close_unit(unit);
    if (s == runtime::kIostatEnd || s == runtime::kIostatShortRecord)
      runtime::stop_with_list(kStoredProductsShort, record);
    runtime::stop_with_list(kStoredProductsUnreadable, s);
  };
  read_into(a, 1);
  if (Gold) read_into(g, 2);
  runtime::close_unit(unit);
  std::copy(a.begin(), a.end(), Aold.begin());
  if (Gold) std::copy(g.begin(), g.end(), Gold->begin());
}

void save_aold_gold(std::span<const double> Aold, std::optional<std::span<const double>> Gold) {
  print_step(kSavingStoredProducts);
  write_stored_products(Aold, Gold);
}

void update_rhs_g_a(std::span<double> rhs, std::span<const double> x, std::span<const double> Gold,
                    std::span<const double> Aold, int32_t ieff, std::span<const int32_t> off, int32_t ne,
                    int32_t ntr, const sparse::densem& G, const sparse::densem& A22,
                    std::optional<std::span<double>> correction, bool by_gima22i) {
  const std::string who(kUpdateRoutine);
  const std::span<const int32_t> ids = genotyped_codes_of_order(kUpdateRoutine, G.n);
  const size_t ngen = ids.size();
  if (A22.n != G.n) runtime::stop_with_list(who + ": orders of G and A22 differ", G.n, A22.n);
  if (correction && correction->size() < rhs.size())
    runtime::stop_with_list(who + ": correction shorter than the right-hand side",
                            static_cast<int64_t>(correction->size()), static_cast<int64_t>(rhs.size()));
  const GroupCall g{ieff, off, ne, ntr, 1.0};
  // With no ids minmax_element returns the end, which must not be dereferenced. The smallest and
  // largest id bound the others, and the shorter of x and rhs is the limit because the same
  // positions index x and the correction.
  if (ngen > 0) {
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    check_group_call(kUpdateRoutine, g, *lo, *hi, static_cast<int64_t>(std::min(x.size(), rhs.size())));
  }
  // Combinations to solve, and where each one keeps its previous products.
  const int32_t blocks = g.blocks();
  int32_t solved = 0;
  for (int32_t e = 0; e < g.ne; ++e)
    for (int32_t t = 1; t <= g.ntr; ++t) solved += g.coefficient(e, t, e, t) != 0.0;
  // With 100 genotyped animals, two effects and three traits, 600 values mean one block per
  // combination; 100 values pass only when at most one combination is solved.
  const bool per_combination = Aold.size() == ngen * static_cast<size_t>(blocks);
  if (Aold.size() != Gold.size() || (!per_combination && Aold.size() != ngen))
    runtime::stop_with_list(who + ": Aold and Gold do not hold the genotyped animals' values of each combination",
                            static_cast<int64_t>(Aold.size()), static_cast<int64_t>(Gold.size()));
  if (!per_combination && solved > 1)
    runtime::stop_with_list(who + ": Aold and Gold hold one combination, the group solves", solved);

  std::vector<double> own;
  std::span<double> corr;
  if (correction) {
    corr = *correction;
  } else {
    own.assign(rhs.size(), 0.0);
    corr = own;
  }
  // The correction is added to rhs over its whole length at the end, so equations outside the
  // solved combinations must hold zero, whatever a caller's vector held before.
  std::fill(corr.begin(), corr.end(), 0.0);
  // This exit leaves rhs and the stored file as they were and the correction at zero, before the
  // criterion is touched.
  if (std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; })) {
    print_step(kAllSolutionsZero);
    return;
  }

  const CriterionScope criterion(kStoredProductsCriterion);
  const double wld = genomic_options_state().wld;
  // Starting from copies keeps the block of a combination passed over, since the file is rewritten
  // with all blocks.
  std::vector<double> new_a(Aold.begin(), Aold.end()), new_g(Gold.begin(), Gold.end());
  std::vector<size_t> pos(ngen);
  std::vector<double> xg(ngen), ys(ngen), zs(ngen);
  for (int32_t e = 0; e < g.ne; ++e)
    for (int32_t t = 1; t <= g.ntr; ++t) {
      // Equations count from 1, vector positions from 0.
      for (size_t l = 0; l < ngen; ++l) pos[l] = static_cast<size_t>(g.equation(ids[l], e, t) - 1);
      const double v = g.coefficient(e, t, e, t);
      if (v == 0.0) continue;
      for (size_t l = 0; l < ngen; ++l) xg[l] = x[pos[l]];
      if (by_gima22i) runtime::stop_with_list(kGimA22iUpdateRefused);
      // For 100 animals and three traits, e = 1 and t = 2 give block 1*3 + 1 = 4, values 400 to
      // 499.
      const size_t base = per_combination ? static_cast<size_t>(e * g.ntr + t - 1) * ngen : 0;
      print_step(kSolvingForG);
      std::fill(ys.begin(), ys.end(), 0.0);
      sparse::solve_densem_pcg(G, xg, ys, std::nullopt, 0, std::nullopt);
      // With wld 0.7, a new solution of 10 and a previous product of 8 give 0.7*10 + 0.3*8 = 9.4;
      // wld 1 ignores the previous round.
      for (size_t l = 0; l < ngen; ++l) ys[l] = wld * ys[l] + (1.0 - wld) * Gold[base + l];
      print_step(kSolvingForGDone);
      print_step(kSolvingForA);
      std::fill(zs.begin(), zs.end(), 0.0);
      sparse::solve_densem_pcg(A22, xg, zs, std::nullopt, 0, std::nullopt);
      print_step(kSolvingForADone);
      for (size_t l = 0; l < ngen; ++l) zs[l] = wld * zs[l] + (1.0 - wld) * Aold[base + l];
      std::copy(zs.begin(), zs.end(), new_a.begin() + static_cast<std::ptrdiff_t>(base));
      std::copy(ys.begin(), ys.end(), new_g.begin() + static_cast<std::ptrdiff_t>(base));
      for (size_t l = 0; l < ngen; ++l) corr[pos[l]] = (zs[l] - ys[l]) * v;
    }
  // Written once after the last combination and before rhs changes, so a failed write stops the
  // run with rhs not yet updated.
  if (solved > 0) {
    print_step(kSavingStoredProducts);
    write_stored_products(new_a, std::span<const double>(new_g));
  }
  for (size_t i = 0; i < rhs.size(); ++i) rhs[i] += corr[i];
}

}  // namespace orvex::genomic
