// Builds the A22-inverse components: the sub-pedigree of the genotyped animals,
// its A-inverse by Henderson's rules split into three hash matrices by block
// (genotyped positions come first, so an element between a genotyped and a
// non-genotyped position is stored with the genotyped one as row), the block
// conversion and one factorization of Ai11 through the sparse package
// interface, whose exported factor is all that is kept.
#include "genomic/a22i_components.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "dense/lapack_drivers.h"
#include "genomic/dense_a22_q2.h"
#include "model/relationship_inverse.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/sparse_interface.h"
#include "sparse/storage_print.h"
#include "sparse/storage_sorts.h"

namespace orvex::genomic {

namespace {

// Groups of a table: the largest parent code beyond the animals (never negative).
int32_t count_groups(std::span<const int32_t> ped, int32_t animals) {
  // Starting from the number of animals keeps the result at zero when no parent code goes beyond
  // them. With 5 animals and a largest code of 7 the result is 2, even if code 6 never occurs, so
  // group codes are taken to run on directly after the animals.
  int32_t largest = animals;
  for (const int32_t c : ped) largest = std::max(largest, c);
  return largest - animals;
}

// Prints the label, then all values on one line. The repeat count in the format is the length of
// the list, "(3I4)" for three values; an empty list gets a blank line instead, since a repeat
// count of zero is not a valid format.
void print_ints(std::string_view label, std::span<const int32_t> v) {
  runtime::write_fmt(runtime::kStdoutUnit, "(A)", label);
  if (v.empty()) {
    runtime::write_line(runtime::kStdoutUnit, "");
    return;
  }
  std::vector<runtime::OutItem> items;
  items.reserve(v.size());
  for (const int32_t c : v) items.push_back(runtime::out_item(c));
  runtime::write_formatted_text(runtime::kStdoutUnit, "(" + std::to_string(v.size()) + "I4)", items);
}

void print_maps(const pedigree::SUBPEDIGREE& subp) {
  std::vector<int32_t> old_ids(static_cast<size_t>(subp.nsub));
  for (int32_t k = 0; k < subp.nsub; ++k) old_ids[k] = k + 1;
  print_ints("oldID", old_ids);
  print_ints("newID = iperm(oldPedID)", subp.iperm);
  print_ints("newGenID", subp.rgenid);
  print_ints("ped2gen(newPedID)=GenID+x", subp.ped2gen);
  // Starts at 0 because rf is indexed by the code itself, with entry 0 for the unknown parent,
  // while the maps above are indexed by code - 1.
  for (size_t l = 0; l < subp.rf.size(); ++l)
    runtime::write_fmt(runtime::kStdoutUnit, "(I4,F9.6)", static_cast<int32_t>(l), subp.rf[l]);
}

// Henderson's rules over the combined positions; each element goes to the
// block its two positions select.
void henderson_loop(int32_t n22, std::span<const int32_t> rped, std::span<const int32_t> order,
                    std::span<const double> rf, sparse::sparse_hashm& h11, sparse::sparse_hashm& h21,
                    sparse::sparse_hashm& h22, double& logdetAinv, bool mf, bool remove_upg) {
  // The two options contradict each other: mf needs every parent code to stand for an animal or a
  // group, whereas remove_upg turns group codes into unknown parents.
  if (mf && remove_upg) runtime::stop_with_lines({kA22iMfRemoveUpgHenderson});
  const int32_t nsub = static_cast<int32_t>(rped.size() / 2);
  // Positions up to n22 are the genotyped ones. With n22 = 3, the pair (2,3) goes to h22, (2,5) to
  // h21 and (5,6) to h11.
  auto route = [&](double value, int32_t p, int32_t q) {
    const bool gp = p <= n22, gq = q <= n22;
    if (gp && gq) sparse::hashm_add(value, p, q, h22);
    else if (gp || gq) sparse::hashm_add(value, p, q, h21);
    else sparse::hashm_add(value, p, q, h11);
  };
  // Set here rather than added to, so any Gamma term has to be added after this loop has run.
  logdetAinv = 0.0;
  for (int32_t i = 1; i <= nsub; ++i) {
    int32_t pos[2] = {0, 0};
    double term[2] = {0.0, 0.0};
    for (int r = 0; r < 2; ++r) {
      // rped holds two parent codes per animal in one flat list: animal 3 reads entries 4 and 5.
      const int32_t code = rped[2 * static_cast<size_t>(i - 1) + r];
      bool present = true;
      double weight = 1.0;
      // With metafounders an animal and a group are treated alike, with weight 1 and their own
      // inbreeding, and a code below 1 stops the run because no parent may be unknown.
      if (mf) {
        if (code < 1) runtime::stop_with_lines({kA22iUnknownParentMf});
      } else if (code < 1 || (code > nsub && remove_upg)) {
        // The parent is left out: its position stays 0 and it gets no element of its own. Group
        // codes come here only when remove_upg is set.
        present = false;
        weight = 2.0;
      } else if (code > nsub) {
        // An unknown parent group keeps its position and so gets its own rows in the blocks, but
        // its term is doubled: with inbreeding 0 it is 2, where a known animal with inbreeding
        // 0.25 gives 0.75.
        weight = 2.0;
      }
      if (present) {
        // order is indexed by code - 1 but rf by the code, so rf needs one entry more than order.
        pos[r] = order[static_cast<size_t>(code - 1)];
        term[r] = weight * (1.0 - rf[static_cast<size_t>(code)]);
      } else {
        term[r] = model::henderson_parent_term(false, 0.0);
      }
    }
    const double alpha = model::henderson_delta(term[0], term[1]);
    // A-inverse is a product of unit triangular factors and a diagonal of these alphas, so without
    // groups its log-determinant is the sum of their logarithms.
    logdetAinv += std::log(alpha);
    model::for_each_henderson_term(order[static_cast<size_t>(i - 1)], pos[0], pos[1], alpha, route);
  }
  runtime::write_list(runtime::kStdoutUnit, "logdetAinv after Henderson's rules=", logdetAinv);
}

void empty_ija(sparse::ija& A) { sparse::reset_ija(A); }

// An empty matrix is skipped and its flag left alone; otherwise rows_sorted is set so that the
// record tells readers of the matrix about the order.
void sort_rows(sparse::ija& A) {
  if (A.n < 1) return;
  sparse::sort_ija_rows(A.n, A.ia, A.ja, A.a);
  A.rows_sorted = true;
}

}  // namespace

// One record shared by all callers, created on the first call. A reset replaces its contents, not
// the object, so references to it stay valid.
GenomicA22iComponents& genomic_a22i_components() {
  static GenomicA22iComponents state;
  return state;
}

void reset_genomic_a22i_components() { genomic_a22i_components() = GenomicA22iComponents{}; }

void get_a22_inverse_components(std::span<const int32_t> list, pedigree::PedigreeTable ped,
                                std::span<const double> F, A22INV_COMPONENTS& a22ic,
                                const A22iBuildOptions& options) {
  const int32_t n = pedigree::pedigree_size(ped);
  // F has an entry for code 0, hence the - 1: with 10 animals and 2 groups it needs 13 entries.
  // The check is skipped when groups are removed, because no group inbreeding is read then.
  if (!options.remove_upg) {
    const int32_t groups = count_groups(ped, n);
    if (groups > 0 && static_cast<int64_t>(F.size()) - 1 < static_cast<int64_t>(n) + groups)
      runtime::stop_with_lines({kA22iMissingInbreeding, kA22iAddInbreeding});
  }
  // Every listed animal must be an animal of the table, once: the positions of
  // the genotyped block are the list positions.
  std::vector<uint8_t> seen(static_cast<size_t>(n) + 1, 0);
  for (const int32_t c : list) {
    if (c < 1 || c > n || seen[static_cast<size_t>(c)]) runtime::stop_with_lines({kA22iBadList});
    seen[static_cast<size_t>(c)] = 1;
  }
  pedigree::SUBPEDIGREE subp;
  pedigree::subpedigree_reset(subp);
  if (pedigree::subpedigree_extract_with_inbreeding(list, ped, F, subp, options.remove_upg, options.include_all,
                                                    options.verbosity) != pedigree::kSubpedOk)
    runtime::stop_with_lines({kA22iLoop});
  compute_a22_inverse_components(subp, a22ic, options);
  pedigree::subpedigree_reset(subp);
}

// Takes the sub-pedigree through the whole build: hash blocks in local matrices, then conversion
// and factorization into the record. The codes in rped are turned into positions by ped2gen, which
// puts the nlist genotyped animals first.
void compute_a22_inverse_components(const pedigree::SUBPEDIGREE& subp, A22INV_COMPONENTS& a22ic,
                                    const A22iBuildOptions& options) {
  if (options.mf && options.remove_upg) runtime::stop_with_lines({kA22iMfRemoveUpg});
  const int32_t nsub = static_cast<int32_t>(subp.rped.size() / 2);
  const int32_t n22 = subp.nlist;
  if (n22 > nsub) runtime::stop_with_lines({kA22iBadList});
  const int32_t groups = options.remove_upg ? 0 : count_groups(subp.rped, nsub);
  if (groups > 0 && static_cast<int64_t>(subp.rf.size()) - 1 < static_cast<int64_t>(nsub) + groups)
    runtime::stop_with_lines({kA22iMissingInbreedingCompute, kA22iAddInbreeding});
  if (options.verbosity > 1) print_maps(subp);

  sparse::sparse_hashm h11, h22, h21;
  double logdetAinv = 0.0;
  compute_sparse_ainverse_blocks(n22, subp.rped, subp.ped2gen, subp.rf, h11, h22, h21, logdetAinv, options);

  // Has to come before the assignments below, since it also sets the counts, mf and omega back to
  // their defaults.
  free_a22i_components(a22ic);
  a22ic.n22 = n22;
  // Counts the animals without genotypes only; groups are kept apart in nupg. With nsub = 8, n22 =
  // 3 and 2 groups, n11 is 5 and Ai11 has order 7, covering positions 4 to 10.
  a22ic.n11 = nsub - n22;
  a22ic.nupg = groups;
  a22ic.mf = options.mf;
  a22ic.omega = 1.0;
  a22ic.logdetAinv = logdetAinv;
  a22ic.iperm.assign(static_cast<size_t>(a22ic.n11) + groups, 0);
  factorize_a22i_components(n22, a22ic.n11, groups, h11, h21, h22, a22ic.Ai11, a22ic.Ai21, a22ic.Ai22, a22ic.Ai11f,
                            a22ic.iperm, a22ic.logdetAi11, options.verbosity);
  runtime::write_list(runtime::kStdoutUnit, "logdetAinv", a22ic.logdetAinv);
  runtime::write_list(runtime::kStdoutUnit, "logdetAi11", a22ic.logdetAi11);
  // By the Schur complement, det(A-inverse) = det(Ai11) * det(A22-inverse), so log det A22 is the
  // difference. With 0.9 for Ai11 and 1.5 for A-inverse it is -0.6.
  runtime::write_list(runtime::kStdoutUnit, "logdetA22", a22ic.logdetAi11 - a22ic.logdetAinv);
  sparse::reset_hashm(h11);
  sparse::reset_hashm(h21);
  sparse::reset_hashm(h22);
}

// Clears and sets up the three matrices itself, then runs Henderson's rules and adds the
// Gamma-inverse if there is one. Mind the argument order: h22 comes before h21 here, unlike in the
// other functions; all are of the same type, so the compiler cannot catch a swap.
void compute_sparse_ainverse_blocks(int32_t n22, std::span<const int32_t> rped, std::span<const int32_t> order,
                                    std::span<const double> rf, sparse::sparse_hashm& h11,
                                    sparse::sparse_hashm& h22, sparse::sparse_hashm& h21, double& logdetAinv,
                                    const A22iBuildOptions& options) {
  const int32_t nsub = static_cast<int32_t>(rped.size() / 2);
  const int32_t groups = options.remove_upg ? 0 : count_groups(rped, nsub);
  // Every position and inbreeding value the loop reads must exist.
  if (static_cast<int64_t>(order.size()) < static_cast<int64_t>(nsub) + groups ||
      static_cast<int64_t>(rf.size()) < static_cast<int64_t>(nsub) + groups + 1)
    runtime::stop_with_lines({kA22iMissingInbreedingCompute, kA22iAddInbreeding});
  const bool gamma = options.gamma_inv.data != nullptr;
  // One row and column per group is required. With remove_upg the count is 0, so a Gamma-inverse
  // of any other size stops here.
  if (gamma && (options.gamma_inv.rows != groups || options.gamma_inv.cols != groups))
    runtime::stop_with_lines({kA22iGammaSize});
  for (sparse::sparse_hashm* h : {&h11, &h21, &h22}) sparse::reset_hashm(*h);
  sparse::init_hashm(h11, nsub + groups);
  sparse::init_hashm(h21, nsub + groups);
  sparse::init_hashm(h22, n22);
  henderson_loop(n22, rped, order, rf, h11, h21, h22, logdetAinv, options.mf, options.remove_upg);
  if (options.verbosity > 1) {
    for (const auto& [label, h] : {std::pair{"Ai11h", &h11}, std::pair{"Ai21h", &h21}, std::pair{"Ai22h", &h22}}) {
      runtime::write_list(runtime::kStdoutUnit, label);
      sparse::print_hashm(*h, "int");
    }
  }
  if (gamma) {
    // Added whatever its sign: a Gamma-inverse with a negative log-determinant
    // still changes the determinant of the A-inverse.
    logdetAinv += dense::logdet_syev_r8(options.gamma_inv);
    runtime::write_list(runtime::kStdoutUnit, "logdetAinv after Gamma=", logdetAinv);
    // Group k is taken to sit at position nsub + k, so order must map code nsub + k to that same
    // position for these values to meet the Henderson elements of the group. These positions lie
    // beyond n22, so only h11 is touched.
    for (int32_t k = 1; k <= groups; ++k)
      for (int32_t j = 1; j <= groups; ++j)
        sparse::hashm_add(options.gamma_inv(k - 1, j - 1), nsub + k, nsub + j, h11);
    if (options.verbosity > 1) {
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", "Add Gammainv to Ai11");
      runtime::write_list(runtime::kStdoutUnit, "Ai11h + gammainv");
      sparse::print_hashm(h11, "int");
    }
  }
}

// Runs the same rules as compute_sparse_ainverse_blocks, but neither clears nor sets up the
// matrices and adds no Gamma-inverse. The elements are added to what the matrices hold, so the
// caller prepares them.
void compute_sparse_ainverse(int32_t n22, std::span<const int32_t> rped, std::span<const int32_t> order,
                             std::span<const double> rf, sparse::sparse_hashm& h11, sparse::sparse_hashm& h21,
                             sparse::sparse_hashm& h22, double& logdetAinv, bool mf, bool remove_upg) {
  const int32_t nsub = static_cast<int32_t>(rped.size() / 2);
  const int32_t groups = remove_upg ? 0 : count_groups(rped, nsub);
  if (static_cast<int64_t>(order.size()) < static_cast<int64_t>(nsub) + groups ||
      static_cast<int64_t>(rf.size()) < static_cast<int64_t>(nsub) + groups + 1)
    runtime::stop_with_lines({kA22iMissingInbreedingCompute, kA22iAddInbreeding});
  henderson_loop(n22, rped, order, rf, h11, h21, h22, logdetAinv, mf, remove_upg);
}

// Cuts the blocks out by position: with n22 = 3 and m = 7, Ai11 takes rows and columns 4 to 10,
// Ai21 rows 1 to 3 with columns 4 to 10, and Ai22 rows and columns 1 to 3. All three outputs are
// emptied first, so a block that is not converted comes back empty and not with old contents.
void convert_a22i_blocks(int32_t n22, int32_t m, bool block1, const sparse::sparse_hashm& h11,
                         const sparse::sparse_hashm& h21, const sparse::sparse_hashm& h22, sparse::ija& Ai11,
                         sparse::ija& Ai21, sparse::ija& Ai22, const A22iBlockLabels& labels, int verbosity) {
  const int32_t last = n22 + m;
  empty_ija(Ai11);
  empty_ija(Ai21);
  empty_ija(Ai22);
  if (block1) {
    sparse::CONVERT_HASH_IJA_BLOCK(Ai11, h11, n22 + 1, last, n22 + 1, last, labels.ai11);
    if (verbosity > 1) print_ija_dense(Ai11, "IJA Ai11");
    if (n22 >= 1) {
      sparse::CONVERT_HASH_IJA_BLOCK(Ai21, h21, 1, n22, n22 + 1, last, labels.ai21);
      if (verbosity > 1) print_ija_dense(Ai21, "IJA Ai21");
    }
  }
  if (n22 >= 1) {
    sparse::CONVERT_HASH_IJA_BLOCK(Ai22, h22, 1, n22, 1, n22, labels.ai22);
    if (verbosity > 1) print_ija_dense(Ai22, "IJA Ai22");
  }
  if (block1) {
    sort_rows(Ai21);
    sort_rows(Ai22);
  }
}

// Leaves the factorization in the sparse package interface, where the caller's later requests find
// it; the caller is the one to reset the interface.
void factorize_ai11(sparse::ija& Ai11, std::vector<int32_t>& iperm, int32_t message_level) {
  const int32_t m = Ai11.n;
  sparse::QordaneArgs args;
  args.verbosity = message_level;
  sparse::QORDANER4("factorization", Ai11, args);
  std::vector<int32_t> perm;
  sparse::QordaneArgs pa;
  pa.perm = &perm;
  sparse::QORDANER4("perm", Ai11, pa);
  iperm.assign(static_cast<size_t>(m), 0);
  // Inverts the permutation, both being 1-based: perm = 3, 1, 2 gives iperm = 2, 3, 1, so iperm
  // tells where each original row went.
  for (int32_t k = 1; k <= m; ++k) iperm[static_cast<size_t>(perm[static_cast<size_t>(k - 1)] - 1)] = k;
}

void factorize_a22i_components(int32_t n22, int32_t n11, int32_t nupg, sparse::sparse_hashm& h11,
                               sparse::sparse_hashm& h21, sparse::sparse_hashm& h22, sparse::ija& Ai11,
                               sparse::ija& Ai21, sparse::ija& Ai22, sparse::ija& Ai11f,
                               std::vector<int32_t>& iperm, double& logdetAi11, int verbosity) {
  const int32_t m = n11 + nupg;
  // With every animal genotyped n11 is 0, yet groups can still have put elements in h11; the block
  // is then built from the groups alone, with order nupg.
  const bool block1 = (n11 >= 1 || h11.nel > 0) && m >= 1;
  convert_a22i_blocks(n22, m, block1, h11, h21, h22, Ai11, Ai21, Ai22, kA22iRecordLabels, verbosity);
  empty_ija(Ai11f);
  // The hash matrices are no longer needed once converted; emptying them before the factorization
  // keeps both forms from taking memory together. The caller gets them back empty.
  sparse::reset_hashm(h11);
  sparse::reset_hashm(h21);
  sparse::reset_hashm(h22);
  if (!block1) {
    // An empty block has log-determinant 0; a value of an earlier build would
    // make the reported log-determinant of A22 wrong.
    iperm.clear();
    logdetAi11 = 0.0;
    return;
  }
  factorize_ai11(Ai11, iperm, 2);
  if (verbosity > 0) sparse::QORDANER4("stat", Ai11);
  int32_t rank = 0;
  sparse::QordaneArgs la;
  la.det = &logdetAi11;
  la.rank = &rank;
  // The log-determinant and the export both work on the factorization held by the interface, so
  // they come after factorize_ai11 and before the reset.
  sparse::QORDANER4("ldet", Ai11, la);
  runtime::write_list(runtime::kStdoutUnit, "logdetAi11,rankAi11", logdetAi11, rank);
  sparse::QordaneArgs ea;
  ea.factija = &Ai11f;
  sparse::QORDANER4("export", Ai11, ea);
  // Comes last, once the factor has been copied to Ai11f, and leaves the interface free for the
  // next matrix.
  sparse::QORDANER4("reset", Ai11);
}

// Empties the matrices and vectors and restores the defaults of the counts, mf and omega. The
// log-determinants are not touched; compute_a22_inverse_components sets both again on its next
// build.
void free_a22i_components(A22INV_COMPONENTS& a22ic) {
  a22ic.iperm = {};
  a22ic.A22iD = {};
  empty_ija(a22ic.Ai11f);
  empty_ija(a22ic.Ai11);
  empty_ija(a22ic.Ai22);
  empty_ija(a22ic.Ai21);
  a22ic.n22 = a22ic.n11 = a22ic.nupg = 0;
  a22ic.mf = false;
  a22ic.omega = 1.0;
}

}  // namespace orvex::genomic
