// The genomic pedigree on a deep simulated pedigree (orvex_simulate --years 25),
// each measure side by side with its bound, alternating, best of the rounds:
// the reader with original identifiers against inserting the same identifiers
// into a keyed table alone; the reader without them against a line reader on
// the same file; Meuwissen and Luo through the genomic pedigree against the
// shared routine alone; relationship products with 1 and 16 vectors against
// the shared Colleau routines alone, at 1 and 8 threads.
// Usage: bench_genomic_pedigree DIR [rounds (3)] [products | reader | codes]  (DIR
// holds pedigree.txt and pedigree_renum.txt of orvex_simulate;
// genomic_pedigree.txt is written there; "products" measures the products
// alone, "reader" the reader alone, "codes" its codes-only reads in a row)
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/get_ped.h"
#include "genomic/nrm_products.h"
#include "hashing/db_hash.h"
#include "pedigree/colleau_products.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace {

namespace g = orvex::genomic;
namespace rt = orvex::runtime;
using orvex::bench::now;

// The renumbered pedigree with the identifiers in the tenth field.
std::vector<std::string> write_genomic_file(const std::string& dir, const std::string& out) {
  rt::LineReader ids, codes;
  if (ids.open(dir + "/pedigree.txt") != 0 || codes.open(dir + "/pedigree_renum.txt") != 0) {
    rt::write_list(rt::kStdoutUnit, "cannot read the simulated pedigree in", dir);
    std::exit(1);
  }
  std::ofstream f(out);
  std::vector<std::string> names;
  std::string_view a, b;
  while (ids.next(a) && codes.next(b)) {
    const auto w = rt::split_words(a);
    names.emplace_back(w[0]);
    f << b << " 0 2000 0 0 0 0 " << w[0] << "\n";
  }
  return names;
}

void line(const char* what, double mine, double bound, const char* ratio_name) {
  rt::write_fmt(rt::kStdoutUnit, "(a,t44,a,f8.3,a,f8.3,a,a,f6.3)", what, " time", mine, " s, bound", bound, " s  ",
                ratio_name, bound / mine);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    rt::write_list(rt::kStdoutUnit, "usage: bench_genomic_pedigree DIR [rounds]");
    return 1;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // A third argument "products" measures the products alone (the file read once), "reader" the reader alone.
  const bool products_only = argc > 3 && std::string(argv[3]) == "products";
  const bool reader_only = argc > 3 && std::string(argv[3]) == "reader";
  // "codes" runs only the codes-only reads in a row (for a profile).
  const bool codes_only = argc > 3 && std::string(argv[3]) == "codes";
  const std::string file = dir + "/genomic_pedigree.txt";
  const std::vector<std::string> names = write_genomic_file(dir, file);
  const int32_t n = static_cast<int32_t>(names.size());
  rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i0)", "animals: ", n, ", rounds: ", rounds);
  rt::open_unit(6, rt::OpenOptions{"/dev/null"});  // the reader's notices
  double read_orig = 1e30, hash_alone = 1e30, read_plain = 1e30, lines_alone = 1e30;
  g::GenomicOptions& opt = g::genomic_options_state();
  // One read without identifiers, then the same file through the line reader
  // alone; each keeps its best time.
  auto codes_then_lines = [&](double& read_best, double& lines_best) {
    double t = now();
    g::GET_PED(file, 41);
    read_best = std::min(read_best, now() - t);
    rt::close_unit(41);
    t = now();
    {
      rt::LineReader in;
      in.open(file);
      std::string_view l;
      size_t bytes = 0;
      while (in.next(l)) bytes += l.size();
      if (bytes == 0) rt::write_list(rt::kStdoutUnit, "empty");
    }
    lines_best = std::min(lines_best, now() - t);
  };
  for (int r = 0; r < (products_only || codes_only ? 0 : rounds); ++r) {
    opt.lorigID = opt.lorigid_db = true;
    double t = now();
    g::GET_PED(file, 41);
    read_orig = std::min(read_orig, now() - t);
    rt::close_unit(41);
    t = now();
    {
      orvex::hashing::db_hash db;
      orvex::hashing::init_db(db);
      orvex::hashing::add_fields(db, "OrigID", "char", 25);
      orvex::hashing::add_fields(db, "ren", "int");
      orvex::hashing::set_index(db, "OrigID");
      orvex::hashing::align_db(db, static_cast<int32_t>(static_cast<float>(n) * 1.7f));
      for (int32_t k = 0; k < n; ++k) {
        orvex::hashing::insert_el_char(db, "OrigID", names[static_cast<size_t>(k)]);
        orvex::hashing::insert_el_int(db, "ren", k + 1);
      }
    }
    hash_alone = std::min(hash_alone, now() - t);
    opt.lorigID = opt.lorigid_db = false;
    codes_then_lines(read_plain, lines_alone);
  }
  if (products_only) {
    g::GET_PED(file, 41);
    rt::close_unit(41);
  }
  if (!reader_only && !codes_only) rt::close_unit(6);
  if (reader_only || codes_only) {
    // The same pair again with codes-only reads in a row: the alternation
    // above hands each codes-only read the identifiers and keyed table of
    // the read before, which it frees.
    double again = 1e30, lines_again = 1e30;
    opt.lorigID = opt.lorigid_db = false;
    for (int r = 0; r < rounds; ++r) {
      codes_then_lines(again, lines_again);
    }
    rt::close_unit(6);
    if (reader_only) {
      line("reader, original IDs / keyed table alone", read_orig, hash_alone, "rate ratio");
      line("reader, codes only / line reader alone", read_plain, lines_alone, "rate ratio");
    }
    line("codes only after codes only / line reader", again, lines_again, "rate ratio");
    return 0;
  }

  g::GenomicPedigree& gp = g::genomic_pedigree();
  std::vector<int32_t> pairs(2 * static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    pairs[2 * static_cast<size_t>(k - 1)] = gp.sire(k);
    pairs[2 * static_cast<size_t>(k - 1) + 1] = gp.dam(k);
  }
  double ml_mine = 1e30, ml_alone = 1e30;
  std::vector<double> F(static_cast<size_t>(n) + 1);
  for (int r = 0; r < (products_only ? 1 : rounds); ++r) {
    double t = now();
    g::inbreeding_meuwissen_luo(g::sire_column(gp.ped), g::dam_column(gp.ped));
    ml_mine = std::min(ml_mine, now() - t);
    std::vector<int32_t> copy(pairs);
    t = now();
    int flag = 0;
    orvex::pedigree::subped_inbreeding_ml(n, copy, F, flag);
    ml_alone = std::min(ml_alone, now() - t);
  }
  rt::write_fmt(rt::kStdoutUnit, "(a,l1)", "same inbreeding: ", F == gp.f);

  if (!products_only) {
    line("reader, original IDs / keyed table alone", read_orig, hash_alone, "rate ratio");
    line("reader, codes only / line reader alone", read_plain, lines_alone, "rate ratio");
    line("Meuwissen and Luo / shared routine alone", ml_mine, ml_alone, "rate ratio");
  }

  // Products: the shared routines on tables prepared outside the timing.
  const std::vector<int32_t> zero = {0};
  std::vector<double> D(static_cast<size_t>(n));
  orvex::pedigree::colleau_mendelian_variances(n, pairs, gp.f, D, false);
  std::vector<int32_t> table(pairs);
  for (int32_t& p : table)
    if (p == 0) p = n + 1;
  const std::vector<double> no_relationship = {0.0};
  orvex::bench::SplitMix rng{5};
  for (const int threads : {1, 8}) {
    for (const int32_t v : {1, 16}) {
      const size_t len = static_cast<size_t>(n) * v;
      std::vector<double> x(len), y(len), X((static_cast<size_t>(n) + 1) * v), Y(X.size()), work(n);
      for (double& e : x) e = static_cast<double>(rng.next() % 1000) / 1000.0;
      std::copy(x.begin(), x.end(), X.begin());
      double mine = 1e30, alone = 1e30;
      for (int r = 0; r < rounds; ++r) {
        double t = now();
        g::NRM_times_w8(y, x, 1, zero, 1, v, std::nullopt, nullptr, threads);
        mine = std::min(mine, now() - t);
        t = now();
        if (v == 1) {
          orvex::pedigree::colleau_a_times_vector(n, pairs, gp.f, Y, x, work);
        } else {
          orvex::pedigree::colleau_a_times_matrix_mf_parallel(n, table, D, v, Y, X, no_relationship, 1, threads);
        }
        alone = std::min(alone, now() - t);
      }
      const std::string what = "NRM_times_w8 v=" + std::to_string(v) + ", " + std::to_string(threads) +
                               (v == 1 ? " thread (serial)" : " threads");
      line(what.c_str(), mine, alone, "rate ratio");
    }
  }
  return 0;
}
