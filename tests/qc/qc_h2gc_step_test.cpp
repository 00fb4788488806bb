// The gene-content step end to end: one pass through the sparse package
// interface against the committed numpy results, the report file, flags and
// masking, the single-value report, and the cases in which nothing is done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "genotypes/packed_code.h"
#include "qc/qc_h2gc.h"
#include "qc/qc_h2gc_ainverse.h"
#include "qc/qc_main.h"
#include "qc/qc_messages.h"
#include "qc/qc_steps.h"
#include "qc_h2gc_test_util.h"
#include "qc_stat_fixture.h"
#include "qc_test_support.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/sparse_interface.h"

namespace orvex::qc {
namespace {

namespace gt = orvex::genotypes;
using testing::expect_close;

// Runs the body with the working folder set to a private temporary folder.
class InTempDir {
 public:
  InTempDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InTempDir() { std::filesystem::current_path(old_); }
  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
  std::filesystem::path old_;
};

std::vector<std::vector<std::string>> report_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : testing::split_lines(testing::read_file(path))) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    rows.push_back(words);
  }
  return rows;
}

TEST(QcH2gcPass, ThroughTheSparseInterfaceMatchesDenseReml) {
  const testing::H2gcCase data = testing::load_h2gc_case();
  const int64_t n = static_cast<int64_t>(data.genotypes.size());
  const int64_t m = static_cast<int64_t>(data.marker_removed.size());
  gt::PackedMatrix32 store(gt::n_words_packed(m, 4), n);
  for (int64_t a = 0; a < n; ++a) {
    std::vector<int8_t> row(data.genotypes[static_cast<size_t>(a)].begin(),
                            data.genotypes[static_cast<size_t>(a)].end());
    gt::pack_genotypes32(m, row, store.nwords, store.col(a));
  }
  H2gcStore s;
  s.pack32 = store.view();
  s.layout = 'T';
  InTempDir temp;
  sparse::reset_qordane_state();
  for (const auto& ref : data.passes) {
    std::vector<double> mu(static_cast<size_t>(m)), ve(mu.size()), va(mu.size());
    const H2gcPass pass = qc_h2gc_factor_ainverse(data.ped, data.marker_removed, data.animal_removed, data.codes,
                                                  (1.0 - ref.h2) / ref.h2, mu, ve, va, s, 2);
    ASSERT_EQ(pass.status, 0);
    EXPECT_EQ(pass.q, ref.q);
    EXPECT_EQ(pass.records, ref.records);
    expect_close(ref.logdet, pass.logdet, 1e-10, "log|C|");
    for (size_t j = 0; j < ref.markers.size(); ++j) {
      expect_close(ref.markers[j].mu, mu[j], 1e-9, "mu " + std::to_string(j + 1));
      expect_close(ref.markers[j].ve, ve[j], 1e-9, "ve " + std::to_string(j + 1));
      expect_close(ref.markers[j].logl, qc_h2gc_log_likelihood(pass.records, pass.q, pass.logdet, ve[j], va[j]),
                   1e-8, "logL " + std::to_string(j + 1));
    }
  }
  // Passes that keep the package's ordering for the next pass (the step's two
  // rounds) give the same bits as passes that each order afresh, and the last
  // pass leaves the package reset.
  ASSERT_GE(data.passes.size(), 2u);
  std::vector<std::vector<double>> fresh, chained;
  for (int chain = 0; chain < 2; ++chain) {
    for (size_t k = 0; k < data.passes.size(); ++k) {
      std::vector<double> mu(static_cast<size_t>(m)), ve(mu.size()), va(mu.size());
      const bool keep = chain == 1 && k + 1 < data.passes.size();
      const H2gcPass pass =
          qc_h2gc_factor_ainverse(data.ped, data.marker_removed, data.animal_removed, data.codes,
                                  (1.0 - data.passes[k].h2) / data.passes[k].h2, mu, ve, va, s, 2, keep);
      ASSERT_EQ(pass.status, 0);
      mu.push_back(pass.logdet);
      mu.insert(mu.end(), ve.begin(), ve.end());
      mu.insert(mu.end(), va.begin(), va.end());
      (chain == 0 ? fresh : chained).push_back(mu);
    }
  }
  EXPECT_EQ(fresh, chained);
  EXPECT_EQ(sparse::qordane_state().status, -1);
  EXPECT_TRUE(sparse::qordane_state().work.empty());
  // The package's scratch ordering file is not left behind.
  EXPECT_FALSE(std::filesystem::exists(std::string(sparse::kQordaneOrderingFile)));
  // No animal in the pedigree: nothing to factorize, outputs untouched.
  const std::vector<int32_t> none(data.codes.size(), 0);
  std::vector<double> mu(static_cast<size_t>(m), 3.0), ve(mu), va(mu);
  const H2gcPass empty =
      qc_h2gc_factor_ainverse(data.ped, data.marker_removed, data.animal_removed, none, 1.0, mu, ve, va, s, 1);
  EXPECT_EQ(empty.status, kH2gcNoRecords);
  EXPECT_EQ(mu[0], 3.0);
}

// A record of the reference case in the given storage, quiet, report in `dir`.
QC_PARAMETERS reference_record(const testing::H2gcCase& data, const std::string& storage, const std::string& dir) {
  QC_PARAMETERS p = testing::make_record(data.genotypes, storage);
  p.lpedfile = true;
  p.lh2gc = true;
  p.lxrefid = true;
  p.xref_code = data.codes;
  p.ped = data.ped;
  p.nped = 30;
  p.animal_skip = data.animal_removed;
  p.marker_skip = data.marker_removed;
  p.marker_flag.assign(data.marker_removed.size(), 0);
  p.marker_flag[8] = 1;  // removed by the call-rate check
  p.h2gc_file = dir + "/h2_gc_test";
  return p;
}

TEST(QcH2gcStep, ReportMatchesReferenceInEveryStorage) {
  const testing::H2gcCase data = testing::load_h2gc_case();
  InTempDir temp;
  std::string first;
  for (const std::string& storage : testing::storages()) {
    QC_PARAMETERS p = reference_record(data, storage, temp.dir().path());
    qc_h2_gene_content(p);
    const std::string text = testing::read_file(p.h2gc_file);
    if (first.empty()) first = text;
    EXPECT_EQ(text, first) << storage;
    const auto rows = report_rows(p.h2gc_file);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(
        testing::split_lines(text)[0],
        "snp 0.5mu_0.97 0.5mu_0.98 h2_0.97 h2_0.98 logL_h2_0.97 logL_h2_0.98 LR status ve_h2_0.97 ve_h2_0.98");
    for (size_t j = 0; j < 9; ++j) {
      const auto& r = rows[j + 1];
      ASSERT_EQ(r.size(), j == 8 ? 11u : 11u) << j;
      EXPECT_EQ(r[0], std::to_string(j + 1));
      // The run holds h2 in single precision: compare loosely.
      expect_close(0.5 * data.passes[1].markers[j].mu, std::stod(r[1]), 1e-4, "mu alt");
      expect_close(data.passes[1].markers[j].logl, std::stod(r[5]), 1e-5, "logL alt");
      expect_close(data.passes[0].markers[j].logl, std::stod(r[6]), 1e-5, "logL null");
      EXPECT_EQ(r[8], j == 8 ? "na" : "ok") << j;
    }
    // Markers without residual variance: heritability and variance columns 0.
    EXPECT_EQ(rows[7][3], "0.000");
    EXPECT_EQ(rows[7][9], "0.000000");
    EXPECT_TRUE(p.marker_flag_checked[10]);
    for (size_t j = 0; j < 8; ++j) EXPECT_EQ(p.marker_flag[j], 0);
  }
  EXPECT_FALSE(std::filesystem::exists(std::string(sparse::kQordaneOrderingFile)));
}

// Gene dropping over a pedigree of `generations` x `size` animals (codes in
// order, parents drawn from the previous generation); the last three
// generations are genotyped. Markers < heritable are inherited, the others
// drawn independently for every animal.
struct Simulated {
  std::vector<int32_t> ped;
  std::vector<int32_t> codes;
  std::vector<std::vector<int>> genotypes;
};

Simulated simulate(int generations, int size, int markers, int heritable, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto bit = [&]() { return static_cast<int>(rng() >> 63); };
  auto below = [&](int k) { return static_cast<int>(rng() % static_cast<uint64_t>(k)); };
  Simulated s;
  const int n = generations * size;
  std::vector<std::vector<std::array<int, 2>>> alleles(
      static_cast<size_t>(n), std::vector<std::array<int, 2>>(static_cast<size_t>(markers)));
  for (int a = 0; a < n; ++a) {
    const int g = a / size;
    int sire = 0, dam = 0;
    if (g > 0) {
      sire = (g - 1) * size + below(size / 2) + 1;
      dam = (g - 1) * size + size / 2 + below(size / 2) + 1;
    }
    s.ped.push_back(sire);
    s.ped.push_back(dam);
    for (int j = 0; j < markers; ++j) {
      auto& al = alleles[static_cast<size_t>(a)][static_cast<size_t>(j)];
      if (g == 0 || j >= heritable) {
        al = {bit(), bit()};
      } else {
        al = {alleles[static_cast<size_t>(sire - 1)][static_cast<size_t>(j)][static_cast<size_t>(bit())],
              alleles[static_cast<size_t>(dam - 1)][static_cast<size_t>(j)][static_cast<size_t>(bit())]};
      }
    }
  }
  for (int a = (generations - 3) * size; a < n; ++a) {
    s.codes.push_back(a + 1);
    std::vector<int> row;
    for (int j = 0; j < markers; ++j)
      row.push_back(alleles[static_cast<size_t>(a)][static_cast<size_t>(j)][0] +
                    alleles[static_cast<size_t>(a)][static_cast<size_t>(j)][1]);
    s.genotypes.push_back(row);
  }
  return s;
}

QC_PARAMETERS simulated_record(const Simulated& s, const std::string& storage, const std::string& dir) {
  QC_PARAMETERS p = testing::make_record(s.genotypes, storage);
  p.lpedfile = true;
  p.lh2gc = true;
  p.lxrefid = true;
  p.xref_code = s.codes;
  p.ped = s.ped;
  p.nped = static_cast<int32_t>(s.ped.size() / 2);
  p.animal_skip.assign(s.codes.size(), 0);
  p.marker_skip.assign(static_cast<size_t>(p.nmarker), 0);
  p.marker_flag.assign(static_cast<size_t>(p.nmarker), 0);
  p.h2gc_file = dir + "/h2_gc_test";
  return p;
}

TEST(QcH2gcStep, RandomMarkersAreFlaggedAndInheritedOnesPass) {
  const Simulated sim = simulate(6, 200, 8, 4, 7);
  InTempDir temp;
  for (const bool remove : {true, false}) {
    for (const std::string& storage : testing::storages()) {
      QC_PARAMETERS p = simulated_record(sim, storage, temp.dir().path());
      p.remove_markers = remove;
      p.num_threads = 3;
      qc_h2_gene_content(p);
      const auto rows = report_rows(p.h2gc_file);
      ASSERT_EQ(rows.size(), 9u);
      for (size_t j = 0; j < 8; ++j) {
        const bool inherited = j < 4;
        const double lr = std::stod(rows[j + 1][7]);
        EXPECT_EQ(rows[j + 1][8], inherited ? "ok" : "***") << storage << " marker " << j + 1 << " LR " << lr;
        EXPECT_EQ(p.marker_flag[j], inherited ? 0 : 10);
        EXPECT_EQ(p.marker_skip[j] != 0, !inherited);
        // A flagged marker is masked in the store only when removal is on.
        bool all_missing = true;
        for (int64_t a = 0; a < p.nanimal; ++a)
          all_missing = all_missing && testing::genotype_at(p, a, static_cast<int64_t>(j)) == 5;
        EXPECT_EQ(all_missing, !inherited && remove) << storage << " marker " << j + 1;
      }
    }
  }
}

TEST(QcH2gcStep, SingleValueEqualValuesZerosAndDryRun) {
  const testing::H2gcCase data = testing::load_h2gc_case();
  InTempDir temp;
  {  // One value: estimation only, no flags, no 0/0 for the removed marker.
    QC_PARAMETERS p = reference_record(data, "pack32", temp.dir().path());
    p.bound_h2gc = {0.0, static_cast<double>(0.5f)};
    qc_h2_gene_content(p);
    const auto lines = testing::split_lines(testing::read_file(p.h2gc_file));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "snp 0.5mu_0.50 h2_0.50 logL_h2_0.50");
    EXPECT_EQ(lines[9], "         9 0.00000 0.000  0.0000E+00");
    const auto rows = report_rows(p.h2gc_file);
    for (size_t j = 0; j < 8; ++j)
      expect_close(data.passes[2].markers[j].logl, std::stod(rows[j + 1][3]), 1e-4, "logL");
    EXPECT_TRUE(p.marker_flag_checked[10]);
    for (size_t j = 0; j < 8; ++j) EXPECT_EQ(p.marker_flag[j], 0);
  }
  {  // Equal values: every LR is 0, nothing fails.
    QC_PARAMETERS p = reference_record(data, "int8", temp.dir().path());
    p.bound_h2gc = {static_cast<double>(0.9f), static_cast<double>(0.9f)};
    qc_h2_gene_content(p);
    const auto rows = report_rows(p.h2gc_file);
    for (size_t j = 1; j < rows.size(); ++j) EXPECT_EQ(std::stod(rows[j][7]), 0.0);
    for (size_t j = 0; j < 8; ++j) EXPECT_EQ(p.marker_flag[j], 0);
  }
  for (const bool dry : {false, true}) {  // both values 0, and a dry run: nothing written or flagged
    QC_PARAMETERS p = reference_record(data, "real64", temp.dir().path());
    std::filesystem::remove(p.h2gc_file);
    if (dry) {
      p.dry_run = true;
    } else {
      p.bound_h2gc = {0.0, 0.0};
    }
    qc_h2_gene_content(p);
    EXPECT_FALSE(std::filesystem::exists(p.h2gc_file));
    EXPECT_FALSE(p.marker_flag_checked[10]);
  }
}

// Identifier of pedigree code c in the files of the command-line runs.
std::string program_id(int32_t c) { return c == 0 ? std::string("0") : "ANM" + std::to_string(100000 + c); }

// Writes the pedigree p.txt and the marker file g.txt of `sim` into `dir`, with
// `extra` lines appended to the marker file.
void write_program_files(const Simulated& sim, const testing::TempDir& dir, const std::string& extra) {
  std::string ped, markers;
  for (size_t a = 0; a < sim.ped.size() / 2; ++a)
    ped += program_id(static_cast<int32_t>(a + 1)) + " " + program_id(sim.ped[2 * a]) + " " +
           program_id(sim.ped[2 * a + 1]) + "\n";
  for (size_t i = 0; i < sim.codes.size(); ++i) {
    markers += program_id(sim.codes[i]) + " ";
    for (const int g : sim.genotypes[i]) markers += std::to_string(g);
    markers += "\n";
  }
  testing::write_file(dir.file("p.txt"), ped);
  testing::write_file(dir.file("g.txt"), markers + extra);
}

TEST(QcH2gcProgram, QcH2gcRunsFromTheCommandLine) {
  const Simulated sim = simulate(6, 200, 6, 3, 11);
  testing::TempDir dir;
  // One animal genotyped but not in the pedigree: no record.
  write_program_files(sim, dir, "NOTINPED1 111111\n");
  const testing::RunResult r = testing::run_orvex(
      {"--snpfile", "g.txt", "--pedfile", "p.txt", "--qc", "h2gc", "--num-threads", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // N counts every genotyped animal, the one outside the pedigree included.
  EXPECT_NE(r.out.find("   Number of genotyped animals =            601"), std::string::npos) << r.out;
  const auto rows = report_rows(dir.file("h2_gc_test"));
  ASSERT_EQ(rows.size(), 7u);
  for (size_t j = 0; j < 6; ++j)
    EXPECT_EQ(rows[j + 1][8], j < 3 ? "ok" : "***") << "marker " << j + 1 << " LR " << rows[j + 1][7];
  EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(sparse::kQordaneOrderingFile))));
}

TEST(QcH2gcProgram, GenotypedAnimalCountIncludesRemovedAnimals) {
  // Two animals of the pedigree without a called genotype fail the call-rate
  // check and leave the model; they are still genotyped animals of the run.
  const Simulated sim = simulate(6, 200, 6, 3, 11);
  testing::TempDir dir;
  std::string uncalled;
  int added = 0;
  for (int32_t c = 1; c <= static_cast<int32_t>(sim.ped.size() / 2) && added < 2; ++c) {
    if (std::find(sim.codes.begin(), sim.codes.end(), c) != sim.codes.end()) continue;
    uncalled += program_id(c) + " 555555\n";
    ++added;
  }
  ASSERT_EQ(added, 2);
  write_program_files(sim, dir, uncalled);
  const testing::RunResult r =
      testing::run_orvex({"--snpfile", "g.txt", "--pedfile", "p.txt", "--qc", "cra,h2gc"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   Number of genotyped animals =            602"), std::string::npos) << r.out;
}

// Every parallel region of a whole run, the statistics and gene-content steps
// included, runs on the team --num-threads names: the run is made in this
// process with the thread state's hook recording each team.
TEST(QcThreads, EveryParallelStepRunsOnTheNumThreadsTeam) {
  const Simulated sim = simulate(4, 60, 40, 3, 5);
  testing::TempDir dir;
  write_program_files(sim, dir, "");
  const std::filesystem::path here = std::filesystem::current_path();
  for (const int threads : {1, 3}) {
    const std::vector<std::string> args = {"orvex",
                                           "--snpfile",
                                           "g.txt",
                                           "--pedfile",
                                           "p.txt",
                                           "--qc",
                                           "crm,maf,mono,hwe,cra,par,h2gc",
                                           "--check-identity",
                                           "--num-threads",
                                           std::to_string(threads)};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    runtime::set_command_line(static_cast<int>(argv.size()), argv.data());
    runtime::reset_thread_state();
    runtime::thread_state().record_teams = true;
    std::filesystem::current_path(dir.path());
    int status = -1;
    runtime::set_stop_throws(true);
    ::testing::internal::CaptureStdout();
    try {
      orvex_main();
    } catch (const runtime::StopCalled& s) {
      status = s.status;
    }
    runtime::flush_unit(6);
    const std::string out = ::testing::internal::GetCapturedStdout();
    runtime::set_stop_throws(false);
    std::filesystem::current_path(here);
    const std::vector<runtime::TeamRecord> teams = runtime::thread_state().teams;
    runtime::reset_thread_state();
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> labels;
    for (const runtime::TeamRecord& t : teams) {
      EXPECT_EQ(t.team, threads) << t.label;
      labels.insert(t.label);
    }
    if (threads > 1) {
      for (const char* step :
           {"marker counts", "animal statistics", "Mendelian conflicts", "identity", "gene content"})
        EXPECT_TRUE(labels.count(step)) << step << " not seen";
    }
  }
}

TEST(QcH2gcStep, CriticalValueIsTheSinglePrecisionConstant) { EXPECT_EQ(kH2gcCriticalValue, 4.867771148681641); }

TEST(QcH2gcStep, PedigreeCodesNeverPointOutsideThePedigree) {
  QC_PARAMETERS p;
  p.nanimal = 4;
  p.nped = 3;
  p.ped.assign(6, 0);
  p.lxrefid = true;
  p.xref_code = {3, 0, 4, -1};
  EXPECT_EQ(qc_h2gc_pedigree_codes(p), (std::vector<int32_t>{3, 0, 0, 0}));
  p.xref_code.resize(2);  // a short cross-reference: the rest have no code
  EXPECT_EQ(qc_h2gc_pedigree_codes(p), (std::vector<int32_t>{3, 0, 0, 0}));
  // Identifiers: genotyped animal i is pedigree entry i, when the table has it.
  p.lxrefid = false;
  EXPECT_EQ(qc_h2gc_pedigree_codes(p), (std::vector<int32_t>{1, 2, 3, 0}));
  // Entries 2 and 3 have no pedigree line of their own (negative data words);
  // 3 is named as the sire of 1, so only 2 is outside the pedigree.
  testing::set_ids(p, {"A1", "A2", "A3", "A4"});
  p.ped = {3, 0, 0, 0, 0, 0};
  p.id_table.data(2, 2) = -2;
  p.id_table.data(3, 2) = -2;
  p.id_table.data(2, 3) = -2;
  p.id_table.data(3, 3) = -2;
  EXPECT_EQ(qc_h2gc_pedigree_codes(p), (std::vector<int32_t>{1, 0, 3, 0}));
}

}  // namespace
}  // namespace orvex::qc
