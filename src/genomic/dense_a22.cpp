// Every Colleau method here runs on the one list-of-columns kernel of the
// pedigree area: unknown parents become one extra code whose relationship is
// 0, so every animal has two parent codes and the Mendelian sampling variance
// keeps its unknown-parent terms; columns are independent, hence the same bits
// on any team. A genotyped code of 0 is an empty column of the kernel.
#include "genomic/dense_a22.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic/nrm_products.h"
#include "genomic/recursive_relationships.h"
#include "pedigree/colleau_products.h"
#include "runtime/clock.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Sire/dam pairs of a table with animals in rows (parents first, else a stop)
// and the Mendelian sampling variances from f, or the given D.
struct KernelTable {
  int32_t n = 0;
  std::vector<int32_t> table;  // unknown parents mapped to n + 1
  std::vector<double> D;
};

KernelTable kernel_table(std::string_view who, const rt::Matrix<int32_t>& ped, std::span<const double> f,
                         std::span<const double> D) {
  KernelTable k;
  k.n = static_cast<int32_t>(ped.rows());
  k.table = parent_pairs(who, sire_column(ped), dam_column(ped), true);
  if (D.empty()) {
    k.D.assign(static_cast<size_t>(k.n), 0.0);
    pedigree::colleau_mendelian_variances(k.n, k.table, f, k.D, false);
  } else {
    k.D.assign(D.begin(), D.begin() + k.n);
  }
  for (int32_t& p : k.table)
    if (p == 0) p = k.n + 1;
  return k;
}

void columns(std::string_view who, const KernelTable& k, std::span<const int32_t> cols,
             std::span<const int32_t> rows, dense::MatrixRef<double> out, int threads,
             const std::function<void(int64_t)>& after_block = {}) {
  static const std::vector<double> no_relationship = {0.0};
  const int st = pedigree::colleau_a_list_columns(k.n, k.table, k.D, cols, rows, no_relationship, 1, out, threads,
                                                  "dense A22", after_block);
  if (st != pedigree::kColleauOk)
    rt::stop_with_list(std::string(who) + ": pedigree or genotyped codes do not fit the relationship products");
}

void check_f(const std::vector<double>& f, int32_t n) {
  if (f.size() != static_cast<size_t>(n) + 1)
    rt::stop_with_list("NRM_times_w8: size of F not match pedigree", static_cast<int32_t>(f.size()), n);
}

// The reduced codes of the genotyped animals must name the animals of genId:
// the extraction takes them from the genotype column of the pedigree.
void check_reduced_genid(std::string_view who, const reduced_pedigree& r, std::span<const int32_t> genid) {
  if (r.genid.size() != genid.size())
    rt::stop_with_list(std::string(who) + ": reduced pedigree without every genotyped animal");
  for (size_t i = 0; i < genid.size(); ++i) {
    const int32_t k = r.genid[i];
    const bool fits =
        genid[i] == 0 ? k == 0 : k >= 1 && k <= r.n && r.oldid[static_cast<size_t>(k - 1)] == genid[i];
    if (!fits)
      rt::stop_with_list(std::string(who) + ": genotype index of the pedigree does not match genotyped animal",
                         static_cast<int32_t>(i + 1), genid[i]);
  }
}

void extract(reduced_pedigree& r, std::optional<int32_t> whichA22) {
  const int32_t which = whichA22 ? *whichA22 : genomic_matrices_state().A22.which;
  if (which == 4) get_ancestors_force(r);
  else get_ancestors_genotyped(r);
}

void finish_parallel(double t0, int team) {
  rt::write_fmt(rt::kStdoutUnit, "(a,f0.4)", kA22OpenMpTime, rt::wall_time() - t0);
  rt::write_fmt(rt::kStdoutUnit, "(a,2(i0,1x))", kA22Threads, 1, team);
}

}  // namespace

GenomicA22State& genomic_a22_state() {
  static GenomicA22State s;
  return s;
}

void reset_genomic_a22_state() { genomic_a22_state() = GenomicA22State{}; }

void fill_reduced_inbreeding(reduced_pedigree& r, int threads, bool parents_only) {
  const GenomicOptions& o = genomic_options_state();
  if (o.read_external_inbreeding) {
    rt::write_fmt(rt::kStdoutUnit, "(a)", kA22ExternalInbreeding);
    read_inbreeding_file(r, o.inbreeding_file);
  } else if (parents_only && o.msg <= 150) {
    inbreeding_ml_of_parents(r, threads);
  } else {
    inbreeding_ml_function(r, threads);
  }
  if (o.msg > 150)
    for (int32_t k = 1; k <= r.n; ++k)
      rt::write_list(rt::kStdoutUnit, r.oldid[static_cast<size_t>(k - 1)], r.f[static_cast<size_t>(k)], k,
                     r.sire(k), r.dam(k));
}

void create_a22_dispatch(sparse::densem& target, int32_t whichA22, int threads) {
  if (whichA22 < 1 || whichA22 > 4) rt::stop_with_list(kA22BadMethod, whichA22);
  GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  switch (whichA22) {
    case 1:
      create_a22_cffa(target);
      break;
    case 2: {
      // The columns pass only through the genotyped animals and their
      // ancestors, and read the inbreeding of their parents only (the
      // Mendelian sampling variances); f is cleared after them.
      // A wrong genotyped list stops in the columns, after these lines.
      const GenotypeStore& gs = genomic_genotype_store();
      const size_t listed = std::min(gs.GenId.size(), static_cast<size_t>(std::max(gs.n_genotyped, 0)));
      gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
      inbreeding_meuwissen_luo_of_ancestors(sire_column(gp.ped), dam_column(gp.ped),
                                            std::span<const int32_t>(gs.GenId.data(), listed), 0);
      create_a22_colleau(target);
      break;
    }
    default:
      CREATEA22COLLEAU2(target, threads, whichA22);
      break;
  }
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
}

void create_a22_colleau(sparse::densem& target) {
  constexpr std::string_view who = "create_a22_colleau";
  colleau_rows_of_genomic_pedigree(who, checked_genotyped_codes(who, genomic_pedigree().n()), target, true);
}

void colleau_rows_of_genomic_pedigree(std::string_view who, std::span<const int32_t> list, sparse::densem& target,
                                      bool print_count) {
  const GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  check_f(gp.f, n);
  const int32_t m = static_cast<int32_t>(list.size());
  const KernelTable k = kernel_table(who, gp.ped, gp.f, {});
  int32_t& msg = genomic_options_state().msg;
  const int32_t saved = msg;
  rt::write_list(rt::kStdoutUnit, kA22SetMsg, saved, "new msg:", 0);
  msg = 0;
  if (print_count) rt::write_list(rt::kStdoutUnit, m);
  // The kernel writes every element, a code 0 as a zero row and column.
  sparse::init_densem_unset(target, m);
  const double t0 = rt::cpu_time();
  // Row i holds the column of list(i): the kernel writes through a transposed
  // view. A progress line for every multiple of the step the columns passed.
  const int32_t step = m / 10;
  int32_t reported = 0;
  auto progress = [&](int64_t done) {
    if (m <= 10) return;
    for (int32_t i = (reported / step + 1) * step; i <= done; i += step) {
      rt::write_fmt(rt::kStdoutUnit, "(a,i5,a,i10,a)", " at", 10 * (i / step), "% - ", i, " animals");
      reported = i;
    }
  };
  columns(who, k, list, list, dense::MatrixRef<double>(target.a.data(), m, m, m, 1), 1, progress);
  rt::write_list(rt::kStdoutUnit, kA22ColleauTime, static_cast<float>(rt::cpu_time() - t0));
  rt::write_list(rt::kStdoutUnit, kA22SetMsg, msg, "new msg:", saved);
  msg = saved;
}

int createa22colleau2_threads(int threads) {
  const int team = threads >= 1 ? threads : rt::caller_team();
  rt::note_team("A22 threads");
  return team;
}

int createa22colleau2_self_threads(int threads) { return createa22colleau2_threads(threads); }

void createa22colleau2_par(sparse::densem& target, const reduced_pedigree& r, int threads) {
  constexpr std::string_view who = "CREATEA22COLLEAU2";
  check_f(r.f, r.n);
  const KernelTable k = kernel_table(who, r.ped, r.f, {});
  columns(who, k, r.genid, r.genid, target.a.ref(), threads);
}

void createa22colleau2_self_par(sparse::densem& target, const reduced_pedigree& r, int threads) {
  constexpr std::string_view who = "CREATEA22COLLEAU2_SELF";
  check_f(r.f, r.n);
  if (r.Dself.size() < static_cast<size_t>(r.n)) rt::stop_with_list(std::string(who) + ": Dself not read");
  const KernelTable k = kernel_table(who, r.ped, r.f, r.Dself);
  columns(who, k, r.genid, r.genid, target.a.ref(), threads);
}

void CREATEA22COLLEAU2(sparse::densem& target, int threads, std::optional<int32_t> whichA22) {
  reduced_pedigree r;
  const int team = createa22colleau2_threads(threads);
  const GenomicOptions& o = genomic_options_state();
  if (o.msg > 150) rt::write_list(rt::kStdoutUnit, kA22Alternative);
  extract(r, whichA22);
  const std::span<const int32_t> genid = checked_genotyped_codes("CREATEA22COLLEAU2", genomic_pedigree().n());
  check_reduced_genid("CREATEA22COLLEAU2", r, genid);
  // The record is this call's own and its columns read the parents'
  // inbreeding only: the youngest genotyped animals, whose traces are the
  // longest, are not traced.
  fill_reduced_inbreeding(r, team, true);
  // The team's columns write every element: the pages are theirs to touch.
  sparse::init_densem_unset(target, static_cast<int32_t>(genid.size()));
  const double t0 = rt::wall_time();
  createa22colleau2_par(target, r, team);
  finish_parallel(t0, team);
}

void CREATEA22COLLEAU2_SELF(sparse::densem& target, int unit, int threads, std::optional<int32_t> whichA22) {
  reduced_pedigree r;
  const int team = createa22colleau2_self_threads(threads);
  const GenomicOptions& o = genomic_options_state();
  if (o.msg > 150) rt::write_list(rt::kStdoutUnit, kA22Alternative);
  extract(r, whichA22);
  const std::span<const int32_t> genid = checked_genotyped_codes("CREATEA22COLLEAU2_SELF", genomic_pedigree().n());
  check_reduced_genid("CREATEA22COLLEAU2_SELF", r, genid);
  read_dself_coefficients(r, unit);
  if (o.msg > 150)
    for (int32_t k = 1; k <= r.n; ++k)
      rt::write_list(rt::kStdoutUnit, r.oldid[static_cast<size_t>(k - 1)], r.Dself[static_cast<size_t>(k - 1)], k,
                     r.sire(k), r.dam(k));
  sparse::init_densem_unset(target, static_cast<int32_t>(genid.size()));
  const double t0 = rt::wall_time();
  createa22colleau2_self_par(target, r, team);
  finish_parallel(t0, team);
}

void read_dself_coefficients(reduced_pedigree& r, int unit) {
  int32_t m = 0;
  for (const int32_t a : r.oldid) m = std::max(m, a);
  std::vector<int32_t> lookup(static_cast<size_t>(m), 0);
  for (int32_t k = 1; k <= r.n; ++k) lookup[static_cast<size_t>(r.oldid[static_cast<size_t>(k - 1)] - 1)] = k;
  r.Dself.assign(static_cast<size_t>(r.n), 0.0);
  std::vector<uint8_t> seen(static_cast<size_t>(r.n), 0);
  rt::rewind_unit(unit);
  int32_t count = 0;
  while (true) {
    int32_t a = 0, s = 0, d = 0, c = 0;
    if (rt::read_list(unit, a, s, d, c) != rt::kIostatOk) break;
    if (a < 1 || a > m) continue;
    const int32_t k = lookup[static_cast<size_t>(a - 1)];
    if (k < 1 || k > r.n) continue;
    // A code of 0 would divide by zero and a negative one gives a negative
    // variance: neither is a coefficient.
    if (c <= 0) rt::stop_with_list(kA22BadDselfCode, a, c);
    r.Dself[static_cast<size_t>(k - 1)] = 1.0 / (static_cast<double>(c) / 1000.0);
    seen[static_cast<size_t>(k - 1)] = 1;
    ++count;
  }
  rt::write_fmt(rt::kStdoutUnit, "(a,i8,a)", kA22DselfRead, count, " individuals");
  for (int32_t k = 1; k <= r.n; ++k)
    if (!seen[static_cast<size_t>(k - 1)])
      rt::stop_with_list(kA22MissingDself, r.oldid[static_cast<size_t>(k - 1)]);
}

void NRM_times_w8_self(std::span<double> y, std::span<const double> x, int32_t first,
                       std::span<const int32_t> addresses, int32_t count, int32_t v, std::optional<int32_t> msg,
                       const reduced_pedigree& record) {
  constexpr std::string_view who = "NRM_times_w8_self";
  if (msg) genomic_options_state().msg = *msg;
  const int32_t n = static_cast<int32_t>(record.ped.rows());
  check_f(record.f, n);
  if (count <= 0 || n == 0) return;
  if (record.Dself.size() < static_cast<size_t>(n)) rt::stop_with_list(std::string(who) + ": Dself not read");
  check_nrm_w8_blocks(y.size(), x.size(), first, addresses, count, v, n);
  const KernelTable k = kernel_table(who, record.ped, record.f, record.Dself);
  static const std::vector<double> no_relationship = {0.0};
  const size_t nn = static_cast<size_t>(n), width = static_cast<size_t>(v);
  std::vector<double> X((nn + 1) * width, 0.0), Y(X.size());
  for (int32_t c = first; c < first + count; ++c) {
    const size_t o = static_cast<size_t>(addresses[static_cast<size_t>(c - 1)]) * width;
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(o), x.begin() + static_cast<std::ptrdiff_t>(o + nn * width),
              X.begin());
    pedigree::colleau_a_times_matrix_mf_parallel(n, k.table, k.D, v, Y, X, no_relationship, 1, 1);
    std::copy(Y.begin(), Y.begin() + static_cast<std::ptrdiff_t>(nn * width),
              y.begin() + static_cast<std::ptrdiff_t>(o));
  }
}

}  // namespace orvex::genomic
