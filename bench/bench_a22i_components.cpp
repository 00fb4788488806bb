// A22-inverse components on a simulated pedigree: build time by step, the
// factorization of Ai11 next to CHOLMOD's on the same matrix, and A22-inverse
// times 64 columns next to CHOLMOD solving 64 right-hand sides with its factor
// of that Ai11, measured in the same run; then the components file written
// and loaded in both encodings next to plain writes and reads of its arrays.
// Usage: bench_a22i_components [animals=1000000] [genotyped=50000] [threads=8] [files: no CHOLMOD]
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_cholmod.h"
#include "bench_util.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_file.h"
#include "pedigree/subpedigree.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"
using orvex::runtime::write_list;
namespace g = orvex::genomic;
namespace sp = orvex::sparse;

namespace {

constexpr int32_t kGroups = 10;

#ifdef ORVEX_HAVE_CHOLMOD
void cholmod_peer(const sp::ija& m, int32_t nrhs) {
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  double t0 = orvex::bench::now();
  cholmod_factor* L = cholmod_analyze(A, &c);
  cholmod_factorize(A, L, &c);
  const double tf = orvex::bench::now() - t0;
  cholmod_dense* B = cholmod_ones(m.n, nrhs, CHOLMOD_REAL, &c);
  t0 = orvex::bench::now();
  cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &c);
  const double ts = orvex::bench::now() - t0;
  write_list(6, "cholmod Ai11: analyze+factorize s=", tf, " solve", nrhs, "right-hand sides s=", ts);
  orvex::runtime::flush_unit(6);
  cholmod_free_dense(&X, &c);
  cholmod_free_dense(&B, &c);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  orvex::runtime::flush_unit(6);
}
#endif

// The components file in both encodings next to its plain counterpart in the
// same run: binary against the same arrays written and read as one record
// each; text against the same numbers as (I10) and (F20.12) lines.
void file_rates(const g::A22INV_COMPONENTS& r) {
  namespace rt = orvex::runtime;
  const std::string name = "bench_a22icomponents";
  const sp::ija* mats[] = {&r.Ai11f, &r.Ai21, &r.Ai22};
  auto ours_write = [&](bool binary) {
    g::a22ic_save_file(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, name, binary, 1.0);
  };
  auto ours_read = [&](bool binary) {
    g::A22INV_COMPONENTS back;
    g::a22ic_load_file_nocheck(back, name, binary);
  };
  auto plain_write = [&](bool binary) {
    rt::OpenOptions o;
    o.file = name + ".plain";
    o.status = rt::OpenStatus::replace;
    o.form = binary ? rt::OpenForm::unformatted : rt::OpenForm::formatted;
    rt::open_unit(457, o);
    for (const sp::ija* m : mats) {
      if (binary) {
        rt::RecordWriter().add(m->ia).write(457);
        rt::RecordWriter().add(m->ja).write(457);
        rt::RecordWriter().add(m->a).write(457);
      } else {
        rt::write_formatted_text(457, "(I10)", rt::out_items(m->ia));
        rt::write_formatted_text(457, "(I10)", rt::out_items(m->ja));
        rt::write_formatted_text(457, "(F20.12)", rt::out_items(m->a));
      }
    }
    rt::close_unit(457);
  };
  auto plain_read = [&](bool binary) {
    rt::OpenOptions o;
    o.file = name + ".plain";
    o.status = rt::OpenStatus::old;
    o.action = rt::OpenAction::read;
    o.form = binary ? rt::OpenForm::unformatted : rt::OpenForm::formatted;
    rt::open_unit(457, o);
    for (const sp::ija* m : mats) {
      std::vector<int32_t> ia(m->ia.size()), ja(m->ja.size());
      std::vector<double> a(m->a.size());
      if (binary) {
        rt::RecordTargets().add(ia).read(457);
        rt::RecordTargets().add(ja).read(457);
        rt::RecordTargets().add(a).read(457);
      } else {
        rt::read_list(457, ia);
        rt::read_list(457, ja);
        rt::read_list(457, a);
      }
    }
    rt::close_unit(457);
  };
  // Best of two alternating runs of each, so that neither side always goes first.
  auto best = [](const std::function<void()>& f, double& t) {
    const double s = orvex::bench::now();
    f();
    t = std::min(t, orvex::bench::now() - s);
  };
  for (bool binary : {true, false}) {
    double tw = 1e30, tr = 1e30, pw = 1e30, pr = 1e30;
    for (int rep = 0; rep < 2; ++rep) {
      best([&] { plain_write(binary); }, pw);
      best([&] { ours_write(binary); }, tw);
      best([&] { ours_read(binary); }, tr);
      best([&] { plain_read(binary); }, pr);
    }
    write_list(6, std::string(binary ? "binary" : "text") + " file: write s", tw, "plain", pw, "rate ratio",
               pw / tw);
    write_list(6, std::string(binary ? "binary" : "text") + " file: load s", tr, "plain", pr, "rate ratio",
               pr / tr);
    rt::flush_unit(6);
  }
  std::remove(name.c_str());
  std::remove((name + ".plain").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::stoi(argv[1]) : 1000000;
  const int32_t n22 = argc > 2 ? std::stoi(argv[2]) : 50000;
  const int threads = argc > 3 ? std::stoi(argv[3]) : 8;
  const bool files_only = argc > 4 && std::string(argv[4]) == "files";
  orvex::bench::SplitMix rng{17};
  const std::vector<int32_t> ped = orvex::bench::herd_pedigree(n, rng, kGroups);
  // Genotyped: a random choice among the youngest 30 % (distinct codes).
  std::vector<int32_t> list = orvex::bench::youngest_genotyped(n, n22, rng);
  // Henderson's structure with any inbreeding below 1 is positive definite; the
  // values do not change the work, so every F is 0.
  const std::vector<double> F(static_cast<size_t>(n) + kGroups + 1, 0.0);
  std::vector<double> gi(kGroups * kGroups, 0.0);
  for (int32_t k = 0; k < kGroups; ++k) gi[k * (kGroups + 1)] = 1.0;
  g::A22iBuildOptions o;
  o.gamma_inv = orvex::dense::MatrixRef<const double>(gi.data(), kGroups, kGroups);

  write_list(6, "animals", n, "genotyped", n22, "groups", kGroups, "threads", threads);
  orvex::runtime::flush_unit(6);
  double t0 = orvex::bench::now();
  orvex::pedigree::SUBPEDIGREE subp;
  orvex::pedigree::subpedigree_extract_with_inbreeding(list, ped, F, subp);
  const double t_extract = orvex::bench::now() - t0;
  t0 = orvex::bench::now();
  sp::sparse_hashm h11, h22, h21;
  g::A22INV_COMPONENTS r;
  g::compute_sparse_ainverse_blocks(n22, subp.rped, subp.ped2gen, subp.rf, h11, h22, h21, r.logdetAinv, o);
  const double t_henderson = orvex::bench::now() - t0;
  r.n22 = n22;
  r.n11 = subp.nsub - n22;
  r.nupg = kGroups;
  t0 = orvex::bench::now();
  g::factorize_a22i_components(n22, r.n11, r.nupg, h11, h21, h22, r.Ai11, r.Ai21, r.Ai22, r.Ai11f, r.iperm,
                               r.logdetAi11);
  const double t_factor = orvex::bench::now() - t0;
  write_list(6, "sub-pedigree", subp.nsub, "Ai11 order", r.Ai11.n, "stored", r.Ai11.nel, "factor stored",
             r.Ai11f.nel);
  write_list(6, "build s: extraction", t_extract, " Henderson", t_henderson, " conversion+factorization", t_factor);
  orvex::runtime::flush_unit(6);

  const int32_t cols = 64;
  orvex::dense::Matrix<double> X(n22, cols), Y(n22, cols);
  for (int32_t j = 0; j < cols; ++j)
    for (int32_t i = 0; i < n22; ++i) X(i, j) = static_cast<double>(rng.next() % 1000) / 1000.0 - 0.5;
  // Best of three runs each (the first also starts the thread team).
  auto best = [&](int team) {
    double b = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
      const double s = orvex::bench::now();
      g::A22IC_TIMES_MATRIX(1.0, r, X, 0.0, Y, team);
      b = std::min(b, orvex::bench::now() - s);
    }
    return b;
  };
  const double t_prod = best(threads);
  const double t_prod1 = best(1);
  write_list(6, "A22-inverse x 64 columns s:", t_prod, "threads;", t_prod1, "on 1 thread");
  orvex::runtime::flush_unit(6);
  orvex::runtime::flush_unit(6);
#ifdef ORVEX_HAVE_CHOLMOD
  if (!files_only) cholmod_peer(r.Ai11, cols);
#endif
  file_rates(r);
  return 0;
}
