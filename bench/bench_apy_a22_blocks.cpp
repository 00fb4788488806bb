// Timed driver: the APY blocks of A22 in a large pedigree on 1, 2 and 8 threads,
// side by side in one run: the block builder (one column per core animal)
// against the per-animal builder (one column per genotyped animal), and the
// list-of-columns kernel computing the same core columns alone. The pedigree
// is herd-structured (bench_util.h's herd_pedigree), the genotyped animals the
// youngest; or it is read from a folder that orvex_simulate wrote
// (pedigree_renum.txt, the genotyped animals those xrefid.txt lists).
// Usage: bench_apy_a22_blocks [animals|DIR] [genotyped] [core] [threads] [width] [kinds] [layout]
//        (default 200000 10000 1000 "1 2 8" 0 "kba" 0): with DIR the genotyped
//        count is xrefid.txt's; a width of 1, 2, 4 or 8 fixes the columns of a
//        kernel pass (0: the kernel's choice); kinds picks the kernel alone
//        (k), BLOCK_APY (b), APY1 (a), BLOCK_APY2 on the reduced pedigree made
//        here (2: the block products without inbreeding and sums), the floor
//        passes over Gpy (f: one plain parallel write and one plain
//        read-add-write of its 8 nCore nYoung bytes) and a hash of the blocks
//        after BLOCK_APY (h); a layout of 0 or 1 gives each kernel thread its
//        own work array, 2 one array shared by the team, a generation at a time.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/apy_a22_blocks.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "pedigree/colleau_products.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

// The first `words` words of each line of a file as codes (0 where a line has
// fewer): an orvex_simulate folder's pedigree_renum.txt and xrefid.txt.
std::vector<int32_t> read_codes(const std::string& file, int words) {
  runtime::LineReader in;
  if (in.open(file) != 0) {
    runtime::write_list(6, "cannot read", file);
    std::exit(1);
  }
  std::vector<int32_t> codes;
  std::string_view line;
  while (in.next(line)) {
    const std::vector<std::string_view> w = runtime::split_words(line);
    for (int q = 0; q < words; ++q)
      codes.push_back(q < static_cast<int>(w.size()) ? std::atoi(std::string(w[static_cast<size_t>(q)]).c_str())
                                                     : 0);
  }
  return codes;
}

// The genomic pedigree from sire/dam pairs (code k at [2(k-1)]); `genotyped`
// lists the genotyped animals' codes in genotype order.
void set_pedigree(int32_t n, const std::vector<int32_t>& ped, const std::vector<int32_t>& genotyped) {
  const int32_t ngen = static_cast<int32_t>(genotyped.size());
  genomic::GenomicPedigree& gp = genomic::genomic_pedigree();
  gp.ped = runtime::Matrix<int32_t>(n, 4, 0);
  for (int32_t i = 1; i <= n; ++i) {
    gp.ped(i - 1, 0) = i;
    gp.ped(i - 1, 1) = ped[2 * static_cast<size_t>(i - 1)];
    gp.ped(i - 1, 2) = ped[2 * static_cast<size_t>(i - 1) + 1];
  }
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
  genomic::GenotypeStore& gs = genomic::genomic_genotype_store();
  gs.n_genotyped = ngen;
  gs.GenId.resize(static_cast<size_t>(ngen));
  for (int32_t k = 0; k < ngen; ++k) {
    gs.GenId[static_cast<size_t>(k)] = genotyped[static_cast<size_t>(k)];
    gp.ped(genotyped[static_cast<size_t>(k)] - 1, 3) = k + 1;
  }
  gs.n_non_genotyped = n - ngen;
}

// A herd-structured pedigree whose youngest ngen animals are genotyped, or
// the simulated one in folder `dir`.
int32_t load_pedigree(const std::string& dir, int32_t n, int32_t ngen, uint64_t seed) {
  std::vector<int32_t> ped, genotyped;
  if (dir.empty()) {
    bench::SplitMix rng{seed};
    ped = bench::herd_pedigree(n, rng);
    for (int32_t k = 0; k < ngen; ++k) genotyped.push_back(n - ngen + 1 + k);
  } else {
    const std::vector<int32_t> lines = read_codes(dir + "/pedigree_renum.txt", 3);
    n = static_cast<int32_t>(lines.size() / 3);
    ped.assign(2 * static_cast<size_t>(n), 0);
    for (size_t l = 0; l < lines.size(); l += 3) {
      const size_t k = static_cast<size_t>(lines[l] - 1);
      ped[2 * k] = lines[l + 1];
      ped[2 * k + 1] = lines[l + 2];
    }
    genotyped = read_codes(dir + "/xrefid.txt", 1);
  }
  set_pedigree(n, ped, genotyped);
  return n;
}

genomic::apy_structure make_apy(int32_t ngen, int32_t ncore, bool touch) {
  genomic::apy_structure apy;
  apy.nGen = ngen;
  apy.nCore = ncore;
  apy.nYoung = ngen - ncore;
  apy.is_proven = std::vector<uint8_t>(static_cast<size_t>(ngen), 0);
  apy.perm = std::vector<int32_t>(static_cast<size_t>(ngen));
  apy.iperm = std::vector<int32_t>(static_cast<size_t>(ngen));
  // Every tenth animal (up to ncore) is core.
  int32_t p = 0, y = ncore;
  for (int32_t i = 0; i < ngen; ++i) {
    const bool core = p < ncore && (i % 10 == 0 || ngen - i <= ncore - p);
    (*apy.is_proven)[static_cast<size_t>(i)] = core ? 1 : 0;
    const int32_t pos = core ? ++p : ++y;
    (*apy.perm)[static_cast<size_t>(i)] = pos;
    (*apy.iperm)[static_cast<size_t>(pos - 1)] = i + 1;
  }
  apy.Gpp = runtime::Matrix<double>(ncore, ncore, 0.0);
  apy.Gpy.allocate(ncore, ngen - ncore);
  // Gpy's zero pages are touched here, on every core, so that no timed call
  // pays the first touch of gigabytes (only the first call would).
  const runtime::MatrixRef<double> gpy = apy.Gpy.ref();
#pragma omp parallel for schedule(static) if (touch)
  for (int64_t j = 0; j < (touch ? gpy.cols : 0); ++j)
    for (int64_t i = 0; i < gpy.rows; ++i) gpy(i, j) = 0.0;
  apy.Gyy = std::vector<double>(static_cast<size_t>(ngen - ncore), 0.0);
  return apy;
}

// A hash of the blocks and the A22 sums, to compare builds bit for bit:
// each column of Gpp and Gpy hashed on its own, the hashes in column order.
uint64_t blocks_hash(const genomic::apy_structure& apy) {
  const runtime::MatrixRef<const double> gpy = apy.Gpy.ref();
  const runtime::Matrix<double>& gpp = *apy.Gpp;
  const int64_t cp = gpp.cols(), cy = gpy.rows > 0 ? gpy.cols : 0;
  std::vector<uint64_t> h(static_cast<size_t>(cp + cy));
#pragma omp parallel for schedule(static)
  for (int64_t j = 0; j < cp + cy; ++j)
    h[static_cast<size_t>(j)] =
        j < cp ? bench::fnv1a(bench::kFnvStart, &gpp(0, j), static_cast<size_t>(gpp.rows()) * sizeof(double))
               : bench::fnv1a(bench::kFnvStart, &gpy(0, j - cp), static_cast<size_t>(gpy.rows) * sizeof(double));
  uint64_t t = bench::fnv1a(bench::kFnvStart, h.data(), h.size() * sizeof(uint64_t));
  t = bench::fnv1a(t, apy.Gyy->data(), apy.Gyy->size() * sizeof(double));
  return bench::fnv1a(t, apy.sumA22.data(), apy.sumA22.size() * sizeof(double));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "200000";
  const bool from_dir = first.find_first_not_of("0123456789") != std::string::npos;
  int32_t n = from_dir ? 0 : std::atoi(first.c_str());
  int32_t ngen = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int32_t ncore = argc > 3 ? std::atoi(argv[3]) : 1000;
  const std::vector<int> teams = bench::team_list(argc > 4 ? argv[4] : "1 2 8");
  pedigree::colleau_list_state().width = argc > 5 ? std::atoi(argv[5]) : 0;
  const std::string kinds = argc > 6 ? argv[6] : "kba";
  pedigree::colleau_list_state().layout = argc > 7 ? std::atoi(argv[7]) : 0;
  const auto runs = [&](char k) { return kinds.find(k) != std::string::npos; };
  n = load_pedigree(from_dir ? first : std::string(), n, ngen, 21);
  ngen = genomic::genomic_genotype_store().n_genotyped;
  runtime::write_fmt(6, "(A,A,I0,A,I0,A,I0)", from_dir ? "simulated " : "herd ", "animals ", n, "  genotyped ",
                     ngen, "  core ", ncore);
  genomic::apy_structure apy = make_apy(ngen, ncore, runs('b') || runs('a') || runs('2') || runs('f'));
  // The kernel alone on the core columns, over the reduced pedigree.
  genomic::reduced_pedigree r;
  const double s0 = bench::now();
  genomic::get_ancestors_genotyped(r);
  runtime::write_fmt(6, "(A,I0,A,F9.2,A)", "reduced pedigree ", r.n, " animals, extracted in", bench::now() - s0,
                     " s");
  runtime::flush_unit(6);
  r.f.assign(static_cast<size_t>(r.n) + 1, 0.0);
  std::vector<int32_t> table(2 * static_cast<size_t>(r.n));
  for (int32_t k = 1; k <= r.n; ++k) {
    table[2 * static_cast<size_t>(k - 1)] = r.sire(k) == 0 ? r.n + 1 : r.sire(k);
    table[2 * static_cast<size_t>(k - 1) + 1] = r.dam(k) == 0 ? r.n + 1 : r.dam(k);
  }
  std::vector<double> D(static_cast<size_t>(r.n), 0.0), gamma = {0.0};
  for (int32_t k = 1; k <= r.n; ++k)
    D[static_cast<size_t>(k - 1)] = 0.25 * (2 + (r.sire(k) == 0) + (r.dam(k) == 0));
  std::vector<int32_t> idx(static_cast<size_t>(ngen)), cols(static_cast<size_t>(ncore));
  for (int32_t k = 0; k < ngen; ++k)
    idx[static_cast<size_t>(k)] = r.genid[static_cast<size_t>((*apy.iperm)[k] - 1)];
  std::copy(idx.begin(), idx.begin() + ncore, cols.begin());
  double block1 = 0.0;
  // The kernel's output room is made once, outside the timings.
  runtime::Matrix<double> out(ngen, std::min<int32_t>(ncore, 1024));
  for (const int threads : teams) {
    double t0 = bench::now();
    pedigree::ColleauListRoom room;
    for (int32_t c0 = 0; runs('k') && c0 < ncore; c0 += 1024) {
      const int32_t m = std::min<int32_t>(1024, ncore - c0);
      pedigree::colleau_a_list_columns(r.n, table, D, std::span<const int32_t>(cols).subspan(c0, m), idx, gamma, 1,
                                       dense::MatrixRef<double>(out.data(), ngen, m), threads, "kernel", {}, &room);
    }
    const double tk = bench::now() - t0;
    t0 = bench::now();
    if (runs('b')) genomic::CREATEA22COLLEAU2_BLOCK_APY(apy, 0.05, threads);
    const double tb = bench::now() - t0;
    if (runs('b') && runs('h'))
      runtime::write_fmt(6, "(A,I2,A,Z16)", "threads ", threads, "  blocks hash after BLOCK_APY ",
                         blocks_hash(apy));
    t0 = bench::now();
    if (runs('a')) genomic::CREATEA22COLLEAU2_APY1(apy, 0.05, threads);
    const double ta = bench::now() - t0;
    t0 = bench::now();
    if (runs('2')) genomic::CREATEA22COLLEAU2_BLOCK_APY2(apy, 0.05, r, threads);
    const double t2 = bench::now() - t0;
    // The floors: Gpy written once, and read, added to and written once.
    const runtime::MatrixRef<double> gpy = apy.Gpy.ref();
    const bool floors = runs('f') && gpy.rows > 0 && gpy.cols > 0;
    t0 = bench::now();
#pragma omp parallel for num_threads(threads) schedule(static) if (floors)
    for (int64_t j = 0; j < (floors ? gpy.cols : 0); ++j)
      for (int64_t i = 0; i < gpy.rows; ++i) gpy(i, j) = 0.0;
    const double tw = bench::now() - t0;
    t0 = bench::now();
#pragma omp parallel for num_threads(threads) schedule(static) if (floors)
    for (int64_t j = 0; j < (floors ? gpy.cols : 0); ++j)
      for (int64_t i = 0; i < gpy.rows; ++i) gpy(i, j) += 0.05 * static_cast<double>(i);
    const double trw = bench::now() - t0;
    if (block1 == 0.0) block1 = tb;
    runtime::write_fmt(6, "(A,I2,A,F9.2,A,F9.2,A,F9.2,A,F9.2,A,F7.3,A,F7.3)", "threads ", threads, "  kernel ", tk,
                       "  BLOCK_APY ", tb, "  APY1 ", ta, "  BLOCK_APY2 ", t2, "  Gpy write ", tw, "  Gpy add ",
                       trw);
    runtime::write_fmt(6, "(A,I2,A,F6.2,A,F6.2,A,F6.2,A,F6.2,A,F6.2)", "threads ", threads, "  APY1/BLOCK ",
                       ta / tb, "  BLOCK/kernel ", tb / tk, "  BLOCK2/kernel ", t2 / tk, "  BLOCK2/(kernel+add) ",
                       t2 / (tk + trw), "  speed-up ", block1 / tb);
    runtime::flush_unit(6);
  }
  return 0;
}
