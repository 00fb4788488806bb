// The tabular builders need parents before progeny and check it first: a
// parent coded after its progeny would be read before it is formed.
#include "genomic/whole_relationship.h"

#include <numeric>
#include <vector>

#include "genomic/dense_a22.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "runtime/clock.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"
#include "sparse/storage_print.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Every contribution of the tabular rules, row by row: add(v, i, j) adds v to
// A(i, j), get(i, j) reads it. Contributions of 0.0 are passed too.
template <class Add, class Get>
void tabular_rows(std::span<const int32_t> pairs, int32_t n, Add add, Get get) {
  // Row i is built only from rows of lower codes, which are complete by then if both parents
  // precede i. Contributions are added up, so the target must read as 0 at the start.
  for (int32_t i = 1; i <= n; ++i) {
    // Animal i has its sire at 2(i - 1) and its dam next to it; code 0 is an unknown parent and
    // contributes nothing.
    const int32_t s = pairs[2 * static_cast<size_t>(i - 1)], d = pairs[2 * static_cast<size_t>(i - 1) + 1];
    add(1.0, i, i, true);
    // The inbreeding part of the diagonal. If 3 and 4 are full sibs from unrelated parents 1 and
    // 2, A(3, 4) is 0.5, and their progeny 5 gets 1 + 0.25 = 1.25.
    if (s != 0 && d != 0) add(0.5 * get(s, d), i, i, false);
    for (int32_t j = 1; j < i; ++j) {
      if (s != 0) add(0.5 * get(s, j), i, j, false);
      if (d != 0) add(0.5 * get(d, j), i, j, false);
      // The mirror has to follow both parent halves, when A(i, j) is final. It is needed within
      // the build as well: get(s, j) for a later row may ask for j above s, which lies in the
      // upper triangle.
      add(get(i, j), j, i, false);
    }
  }
}

std::vector<int32_t> checked_whole_pairs(std::string_view who) {
  const GenomicPedigree& gp = genomic_pedigree();
  return parent_pairs(who, sire_column(gp.ped), dam_column(gp.ped), true);
}

}  // namespace

void create_a_colleau(sparse::densem& target) {
  GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  rt::write_list(rt::kStdoutUnit, kWholeAByColleau);
  // Sized before the inbreeding step, with a slot for code 0 besides codes 1 to n.
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
  inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
  std::vector<int32_t> all(static_cast<size_t>(n));
  // Naming every animal, {1, 2, 3} for n = 3, makes the row builder for chosen animals deliver the
  // whole matrix.
  std::iota(all.begin(), all.end(), 1);
  colleau_rows_of_genomic_pedigree("create_a_colleau", all, target, false);
}

void create_a_dense(sparse::densem& target) {
  const int32_t n = genomic_pedigree().n();
  rt::write_list(rt::kStdoutUnit, kWholeA);
  rt::write_list(rt::kStdoutUnit, n);
  const double t0 = rt::cpu_time();
  const std::vector<int32_t> pairs = checked_whole_pairs("create_a_dense");
  sparse::init_densem(target, n);
  tabular_rows(
      pairs, n, [&](double v, int32_t i, int32_t j, bool) { target.at(i, j) += v; },
      [&](int32_t i, int32_t j) { return target.at(i, j); });
  if (genomic_options_state().msg > 150) {
    rt::write_list(rt::kStdoutUnit, "Matrix A");
    sparse::print_densem_fmt(target);
  }
  // CPU time, including the parent check, the set-up of target and, above message level 150, the
  // printing of the matrix.
  rt::write_list(rt::kStdoutUnit, kWholeATime, static_cast<float>(rt::cpu_time() - t0));
}

void NRM_SPARSE_HASHM(sparse::sparse_hashm& target, std::optional<std::string_view> storage) {
  const int32_t n = genomic_pedigree().n();
  rt::write_list(rt::kStdoutUnit, kWholeA);
  const double t0 = rt::cpu_time();
  // Only the first character counts, so "full" is "f"; a missing or empty code also means "f".
  const std::string_view code = storage && !storage->empty() ? storage->substr(0, 1) : "f";
  // tabular_rows writes and reads on both sides of the diagonal, which storage of one triangle
  // does not offer.
  if (code == "u") rt::stop_with_list(kWholeAUpper);
  const std::vector<int32_t> pairs = checked_whole_pairs("NRM_SPARSE_HASHM");
  sparse::init_hashm(target, n, std::nullopt, code);
  tabular_rows(
      pairs, n,
      [&](double v, int32_t i, int32_t j, bool diagonal_one) {
        // Dropping zeros keeps unrelated pairs out of the table. The build therefore relies on
        // get_hashm reading an absent element as 0.
        if (diagonal_one || v != 0.0) sparse::hashm_add(v, i, j, target);
      },
      [&](int32_t i, int32_t j) { return sparse::get_hashm(i, j, target); });
  if (genomic_options_state().msg > 150) {
    rt::write_list(rt::kStdoutUnit, "Matrix A");
    sparse::print_hashm(target);
  }
  rt::write_list(rt::kStdoutUnit, kWholeATime, static_cast<float>(rt::cpu_time() - t0));
}

}  // namespace orvex::genomic
