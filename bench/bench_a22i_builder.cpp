// The genomic library's own A22-inverse builder on a simulated pedigree: the
// genotyped animals and their ancestors (whichA22 3) next to the record
// builder of the same animals with the same inbreeding, alternating, in one
// run; then the whole pedigree (whichA22 1) for the record. Each builder's
// step times are its own printed lines; the totals are wall seconds here.
// Then the ordering step alone (the classic package's multiple minimum
// degree) on the same Ai11 numbered two ways: in code order, as the library's
// builder assembles it (it renumbers it along the ancestor walk before the
// classic package orders it), and in the ancestor walk's order, as the record
// builder assembles it; alternating in the same run.
// Usage: bench_a22i_builder [animals=1000000] [genotyped=50000] [rounds=2] [whole=1]
#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/reduced_pedigree.h"
#include "runtime/units.h"
#include "sparse/classic_ordering.h"
#include "sparse/hash_matrix.h"
#include "sparse/storage_types.h"
#include "supernodal/ordering_mmd.h"
using orvex::runtime::write_list;
namespace g = orvex::genomic;
namespace sp = orvex::sparse;

namespace {

// Seconds of the multiple minimum degree ordering of A's graph, as the
// classic package builds and orders it (the graph is made outside the timing).
double ordering_seconds(const sp::ija& A, int32_t& nofsub) {
  const int32_t n = A.n;
  std::vector<int32_t> xadj(static_cast<size_t>(n) + 2), adjncy(2 * static_cast<size_t>(A.nel) + 2);
  std::vector<int32_t> perm(static_cast<size_t>(n) + 1), invp(perm.size()), dhead(perm.size()), qsize(perm.size()),
      llist(perm.size()), marker(perm.size());
  sp::qorda_adjacency(n, A.ia.data(), A.ja.data(), xadj.data(), adjncy.data(), dhead.data());
  const double t0 = orvex::bench::now();
  orvex::supernodal::genmmd_order(n, xadj.data(), adjncy.data(), invp.data(), perm.data(), 0, dhead.data(),
                                  qsize.data(), llist.data(), marker.data(), 2147483647, nofsub);
  return orvex::bench::now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::stoi(argv[1]) : 1000000;
  const int32_t n22 = argc > 2 ? std::stoi(argv[2]) : 50000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 2;
  const bool whole = argc > 4 ? std::stoi(argv[4]) != 0 : true;
  orvex::bench::SplitMix rng{17};
  const std::vector<int32_t> ped = orvex::bench::herd_pedigree(n, rng);
  // Genotyped: a random choice among the youngest 30 % (distinct codes).
  std::vector<int32_t> list = orvex::bench::youngest_genotyped(n, n22, rng);
  auto install = [&] {
    g::reset_genomic_states();
    g::GenomicPedigree& gp = g::genomic_pedigree();
    gp.ped = orvex::runtime::Matrix<int32_t>(n, 4, 0);
    for (int32_t k = 1; k <= n; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.ped(k - 1, 1) = ped[2 * static_cast<size_t>(k - 1)];
      gp.ped(k - 1, 2) = ped[2 * static_cast<size_t>(k - 1) + 1];
    }
    for (int32_t i = 1; i <= n22; ++i) gp.ped(list[static_cast<size_t>(i - 1)] - 1, 3) = i;
    gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
    g::GenotypeStore& gs = g::genomic_genotype_store();
    gs.n_genotyped = n22;
    gs.GenId = list;
  };
  install();
  // The record builder reads the inbreeding of the sub-pedigree's animals
  // only: those of the genotyped animals and their ancestors, in full codes.
  std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  {
    g::reduced_pedigree r;
    g::get_ancestors_genotyped(r);
    g::inbreeding_ml_function(r);
    for (int32_t k = 1; k <= r.n; ++k) F[static_cast<size_t>(r.oldid[static_cast<size_t>(k - 1)])] = r.f[k];
  }
  write_list(6, "animals", n, "genotyped", n22, "(machine shared with other jobs)");
  orvex::runtime::flush_unit(6);

  double best_ours = 1e30, best_record = 1e30, best_rest = 1e30;
  for (int round = 0; round < rounds; ++round) {
    install();
    // The builder's first step alone: the record builder is handed its
    // inbreeding, so the steps after it are what the two share.
    double t0 = orvex::bench::now();
    {
      g::reduced_pedigree r;
      g::get_ancestors_genotyped(r);
      g::inbreeding_ml_of_parents(r);
    }
    const double first_step = orvex::bench::now() - t0;
    install();
    t0 = orvex::bench::now();
    {
      sp::ija Ai11;
      g::GenomicA22iComponents& m = g::genomic_a22i_components();
      g::compute_a22i_components(3, Ai11, m.Ai22, m.Ai21);
    }
    const double ours = orvex::bench::now() - t0;
    t0 = orvex::bench::now();
    {
      g::A22INV_COMPONENTS r;
      g::get_a22_inverse_components(list, ped, F, r);
    }
    const double record = orvex::bench::now() - t0;
    write_list(6, "round", round + 1, "whichA22 3 s", ours, "of which extraction and inbreeding s", first_step,
               "get_a22_inverse_components s", record);
    orvex::runtime::flush_unit(6);
    best_ours = std::min(best_ours, ours);
    best_rest = std::min(best_rest, ours - first_step);
    best_record = std::min(best_record, record);
  }
  write_list(6, "best: whichA22 3 s", best_ours, "record builder s", best_record, "ratio", best_ours / best_record);
  write_list(6, "best: whichA22 3 after its inbreeding s", best_rest, "ratio", best_rest / best_record);
  orvex::runtime::flush_unit(6);
  {
    // Ai11 as the library's builder makes it: positions genotyped first, then
    // the other animals in code order of the working pedigree.
    install();
    g::reduced_pedigree w;
    g::get_ancestors_genotyped(w);
    g::inbreeding_ml_function(w);
    const int32_t nA = w.n;
    sp::sparse_hashm h11, h21, h22;
    sp::init_hashm(h11, nA);
    sp::init_hashm(h21, nA);
    sp::init_hashm(h22, n22);
    std::vector<int32_t> positions(static_cast<size_t>(nA));
    g::genotyped_first_positions(w.genid, nA, n22, positions);
    g::add_ainverse_henderson(w.ped.ref(), w.n, n22, positions, w.f, h11, h21, h22);
    sp::ija ours, Ai21, Ai22;
    g::convert_a22i_blocks(n22, nA - n22, true, h11, h21, h22, ours, Ai21, Ai22, g::kA22iRecordLabels);
    g::A22INV_COMPONENTS r;
    g::get_a22_inverse_components(list, ped, F, r);
    double best_lib = 1e30, best_rec = 1e30;
    int32_t sub_lib = 0, sub_rec = 0;
    for (int round = 0; round < rounds; ++round) {
      best_lib = std::min(best_lib, ordering_seconds(ours, sub_lib));
      best_rec = std::min(best_rec, ordering_seconds(r.Ai11, sub_rec));
    }
    write_list(6, "ordering of Ai11 (order", ours.n, "): code order s", best_lib, "walk order s", best_rec, "ratio",
               best_lib / best_rec);
    write_list(6, "  factor subscripts bound: code order", sub_lib, "walk order", sub_rec);
    orvex::runtime::flush_unit(6);
  }
  if (whole) {
    install();
    const double t0 = orvex::bench::now();
    sp::ija Ai11;
    g::GenomicA22iComponents& m = g::genomic_a22i_components();
    g::compute_a22i_components(1, Ai11, m.Ai22, m.Ai21);
    write_list(6, "whichA22 1 (whole pedigree) s", orvex::bench::now() - t0);
  }
  return 0;
}
