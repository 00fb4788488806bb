// Builds and factorizes the gene-content equations once per heritability and
// hands the factor to the kernels. Only genotyped animals that are in the
// pedigree and not removed carry records; ancestors enter through the
// relationship inverse alone.
#include "qc/qc_h2gc_ainverse.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "model/relationship_inverse.h"
#include "pedigree/inbreeding_driver.h"
#include "qc/qc_h2gc_kernels.h"
#include "runtime/clock.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/sparse_interface.h"
#include "supernodal/vurl_state.h"

namespace orvex::qc {

namespace pd = orvex::pedigree;
namespace sp = orvex::sparse;
namespace md = orvex::model;

std::vector<int32_t> qc_h2gc_animal_list(std::span<const int32_t> pedigree_codes,
                                         std::span<const int32_t> animal_removed, int32_t nped) {
  std::vector<int32_t> list;
  list.reserve(pedigree_codes.size());
  for (size_t i = 0; i < pedigree_codes.size(); ++i) {
    const int32_t p = pedigree_codes[i];
    if (p < 1 || p > nped) continue;
    if (i < animal_removed.size() && animal_removed[i] != 0) continue;
    list.push_back(p);
  }
  return list;
}

void qc_h2gc_subpedigree_inbreeding(std::span<const int32_t> list, pd::PedigreeTable ped, pd::SUBPEDIGREE& subp,
                                    int& status) {
  if (pd::subpedigree_extract(list, ped, subp, true, 0) != pd::kSubpedOk) {
    status = kH2gcPedigreeLoop;
    return;
  }
  pd::subpedigree_inbreeding(subp, status);
}

int64_t qc_ainverse_to_hashm(std::span<const int32_t> list, std::span<const int32_t> newid,
                             std::span<const int32_t> rped, std::span<const double> rf, double lambda,
                             sp::sparse_hashm& h) {
  const int32_t q = h.n - 1;
  int64_t records = 0;
  for (const int32_t p : list) {
    if (p < 1 || p > static_cast<int64_t>(newid.size())) continue;
    const int32_t k = newid[static_cast<size_t>(p - 1)];
    if (k >= 1 && k <= q) ++records;
  }
  sp::hashm_add(static_cast<double>(records), 1, 1, h);
  for (const int32_t p : list) {
    if (p < 1 || p > static_cast<int64_t>(newid.size())) continue;
    const int32_t k = newid[static_cast<size_t>(p - 1)];
    if (k < 1 || k > q) continue;
    sp::hashm_add(1.0, k + 1, 1, h);
    sp::hashm_add(1.0, 1, k + 1, h);
    sp::hashm_add(1.0, k + 1, k + 1, h);
  }
  if (lambda != 0.0) {
    const int32_t animals = static_cast<int32_t>(std::min<int64_t>(q, static_cast<int64_t>(rped.size() / 2)));
    for (int32_t k = 1; k <= animals; ++k) {
      const int32_t s = rped[2 * static_cast<size_t>(k - 1)];
      const int32_t d = rped[2 * static_cast<size_t>(k - 1) + 1];
      const bool sk = s >= 1 && s <= q;
      const bool dk = d >= 1 && d <= q;
      const double delta = md::henderson_delta(md::henderson_parent_term(sk, sk ? md::inbreeding_at(rf, s) : 0.0),
                                               md::henderson_parent_term(dk, dk ? md::inbreeding_at(rf, d) : 0.0));
      md::add_henderson_terms(k + 1, sk ? s + 1 : 0, dk ? d + 1 : 0, lambda * delta, h);
    }
  }
  return records;
}

void qc_ainverse_groups_to_hashm(std::span<const int32_t> ped, std::span<const double> inbreeding, double lambda,
                                 int32_t offset, bool groups_unknown, sp::sparse_hashm& h) {
  md::add_relationship_inverse(ped, inbreeding, lambda, offset, groups_unknown, h);
}

namespace {

// Off-diagonal entries of a supernodal factor: each supernode's lower
// triangle of its diagonal block and its rows below.
int64_t factor_entries_of(const supernodal::Sx2Factor& f) {
  int64_t count = 0;
  for (int32_t s = 1; s <= f.ns; ++s) {
    const int64_t w = f.snode[s] - f.snode[s - 1];
    const int64_t below = f.XBSUB[s] - f.XBSUB[s - 1];
    count += w * (w - 1) / 2 + w * below;
  }
  return count;
}

// A Cholesky factor exported in rows (row i: l_ii, then l_ji) in the form
// the kernel sweeps: the pivot l_ii^2, then the multipliers l_ji / l_ii.
void cholesky_rows_to_pivots(sp::ija& f) {
  for (int64_t i = 0; i < f.n; ++i) {
    const auto lo = static_cast<size_t>(f.ia[static_cast<size_t>(i)] - 1);
    const auto hi = static_cast<size_t>(f.ia[static_cast<size_t>(i + 1)] - 1);
    const double l = f.a[lo];
    if (l == 0.0) continue;
    for (size_t q = lo + 1; q < hi; ++q) f.a[q] /= l;
    f.a[lo] = l * l;
  }
}

// Selects the package for a pass; what the other one keeps is released first.
void select_package(bool supernodal_package) {
  sp::qordane_interface_state& qs = sp::qordane_state();
  if (qs.use_vurl == supernodal_package) return;
  if (qs.status >= 0) {
    sp::ija none;
    sp::QORDANER4("reset", none);
  }
  sp::set_use_vurl(supernodal_package);
}

}  // namespace

H2gcPass qc_h2gc_factor_ainverse(pd::PedigreeTable ped, std::span<const int32_t> marker_removed,
                                 std::span<const int32_t> animal_removed, std::span<const int32_t> pedigree_codes,
                                 double lambda, std::span<double> mu, std::span<double> ve, std::span<double> va,
                                 const H2gcStore& store, int threads, bool keep_ordering, H2gcSolver solver) {
  H2gcPass pass;
  const bool supernodal = solver != H2gcSolver::classic_export && lambda > 0.0 && std::isfinite(lambda);
  const bool blocked = supernodal && solver == H2gcSolver::supernodal_blocks;
  select_package(supernodal);
  // A pass that keeps nothing leaves the package reset, and the classic
  // package selected, also when it stops early.
  const auto release_package = [keep_ordering]() {
    if (keep_ordering) return;
    // The classic reset also empties the interface's own work storage,
    // which a supernodal reset leaves; the solver is released after it.
    const bool supernodal_package = sp::qordane_state().use_vurl;
    sp::set_use_vurl(false);
    sp::ija none;
    sp::QORDANER4("reset", none);
    if (supernodal_package) supernodal::vurl_release_all();
  };
  const std::vector<int32_t> list = qc_h2gc_animal_list(pedigree_codes, animal_removed, pd::pedigree_size(ped));
  if (list.empty()) {
    pass.status = kH2gcNoRecords;
    release_package();
    return pass;
  }
  pd::SUBPEDIGREE subp;
  qc_h2gc_subpedigree_inbreeding(list, ped, subp, pass.status);
  if (pass.status != 0) {
    pd::subpedigree_reset(subp);
    release_package();
    return pass;
  }
  pass.q = subp.nsub;
  const int32_t n = subp.nsub + 1;

  sp::sparse_hashm h;
  sp::init_hashm(h, n);
  pass.records = qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, lambda, h);
  sp::ija c;
  sp::CONVERT_HASH_IJA(c, h);
  sp::reset_hashm(h);

  H2gcModel model;
  model.marker_removed = marker_removed;
  model.animal_removed = animal_removed;
  model.pedigree_codes = pedigree_codes;
  model.newid = subp.iperm;
  std::vector<int32_t> perm;
  std::vector<int32_t> inv;
  sp::ija factor;
  supernodal::Sx2Factor blocks;
  bool perm_ok = true;
  {
    // The supernodal factorization runs on the pass's team (its factor is
    // the same for any team).
    sp::qordane_interface_state& qs = sp::qordane_state();
    const int32_t caller_threads = qs.vurl_threads;
    if (supernodal) sp::set_vurl_threads(threads);
    sp::QordaneArgs args;
    sp::QORDANER4("factorization", c, args);
    args.det = &pass.logdet;
    sp::QORDANER4("ldet", c, args);
    qs.vurl_threads = caller_threads;
  }
  if (blocked) {
    // The kernel solves with the solver's own factor and order; the package
    // is reset only after it.
    const supernodal::VurlModuleState& vs = supernodal::vurl_module_state();
    blocks = supernodal::state_factor(vs);
    model.blocks = &blocks;
    model.blocks_perm = vs.perm;
    model.blocks_ldl = vs.IPARM.factor_type() != supernodal::type_CHOL;
    pass.factor_entries = factor_entries_of(blocks);
  } else {
    sp::QordaneArgs args;
    args.perm = &perm;
    sp::QORDANER4("perm", c, args);
    args.perm = nullptr;
    args.factija = &factor;
    sp::QORDANER4("export", c, args);
    if (supernodal && supernodal::vurl_module_state().IPARM.factor_type() == supernodal::type_CHOL)
      cholesky_rows_to_pivots(factor);
    // The next pass of the test has the same structure: it then needs only
    // the numeric factorization. Otherwise the package's own factor is no
    // longer needed once exported.
    release_package();
    // The classic ordering leaves its scratch file in the working folder;
    // nothing reads it again, and a later run must not find a stale one.
    std::error_code ignored;
    std::filesystem::remove(std::string(sp::kQordaneOrderingFile), ignored);
    if (factor.n >= 1 && static_cast<int64_t>(factor.ia.size()) > factor.n)
      pass.factor_entries = static_cast<int64_t>(factor.ia[static_cast<size_t>(factor.n)]) - 1 - factor.n;
    inv.assign(static_cast<size_t>(n), 0);
    perm_ok = static_cast<int64_t>(perm.size()) >= n;
    for (int32_t k = 1; perm_ok && k <= n; ++k) {
      const int32_t e = perm[static_cast<size_t>(k - 1)];
      if (e < 1 || e > n || inv[static_cast<size_t>(e - 1)] != 0) {
        perm_ok = false;
      } else {
        inv[static_cast<size_t>(e - 1)] = k;
      }
    }
    model.factor = &factor;
    model.inv = inv;
  }
  sp::reset_ija(c);

  const double start = runtime::wall_time();
  if (!perm_ok) {
    pass.status = kH2gcBadFactor;
  } else if (store.real64.data != nullptr) {
    pass.status = QC_H2GC_KERNEL_REAL64(store.real64, store.layout, lambda, model, mu, ve, va, threads);
  } else if (store.int8.data != nullptr) {
    pass.status = QC_H2GC_KERNEL_INT8(store.int8, store.layout, lambda, model, mu, ve, va, threads);
  } else if (store.pack32.data != nullptr) {
    pass.status = QC_H2GC_KERNEL_32(store.pack32, store.layout, lambda, model, mu, ve, va, threads);
  }
  pass.kernel_seconds = runtime::wall_time() - start;
  if (blocked) release_package();
  pd::subpedigree_reset(subp);
  sp::reset_ija(factor);
  return pass;
}

}  // namespace orvex::qc
