// The genotype exports: every file byte for byte against lines worked out by
// hand from a small pedigree and store, plink1.9 reading the PLINK pairs back
// to the same genotypes, the driver's two PLINK calls, one line per animal
// for a line of more than a million SNPs, and the lines spelled from the
// packed copy of a whole-number store the same bytes as from its reals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/run_program.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/export_packed_text.h"
#include "genomic/genomic_exports.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "genomic_qc_test_util.h"
#include "parentage_test_util.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

using testing::GenotypeRows;
using testing::PedRow;

class GenomicExports : public test::InTempFolderResetting<reset_genomic_states> {};

// Codes 1 and 2 are parents without genotypes, 3 to 6 genotyped (positions
// 1 to 4; 3 is also a sire, 6 never a parent); 7 is a sire and later a dam,
// 10 a dam and later a sire.
std::vector<PedRow> exports_pedigree() {
  return {{0, 0, 0}, {0, 0, 0}, {1, 2, 1}, {1, 0, 2}, {3, 2, 3},  {0, 0, 4},
          {0, 0, 0}, {7, 0, 0}, {0, 7, 0}, {0, 0, 0}, {0, 10, 0}, {10, 0, 0}};
}

const GenotypeRows& exports_rows() {
  static const GenotypeRows rows{{0, 1, 2, 5}, {2, 2, 1, 0}, {1.6, 5, 0, 2}, {5, 5, 5, 5}};
  return rows;
}

void exports_setup(const GenotypeRows& rows, bool transposed) {
  testing::set_parentage_data(exports_pedigree(), rows, transposed);
}

// A ranked map of the SNPs: {rank, chromosome, position} and names "rs<j>".
void exports_map(const std::vector<std::array<int32_t, 3>>& table, bool names) {
  genomic_options_state().use_map = true;
  genomic_options_state().map_has_snp_names = names;
  GenomicMapState& m = genomic_map_state();
  m.present = true;
  m.map_table = table;
  m.map_names.clear();
  for (size_t j = 0; j < table.size(); ++j)
    m.map_names.push_back(runtime::fixed_length("rs" + std::to_string(j + 1), kMapNameWidth));
}

const char* const kSexLines =
    " error in sex           7           1\n"
    " error in sex          10           2\n";

TEST_F(GenomicExports, PlinkRawAndCleanPairs) {
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    exports_setup(exports_rows(), transposed);
    std::vector<int8_t> flags{0, 3, 0, 0};
    genomic_genotype_store().GenFlag[1] = 1;
    // Raw, plink_mode 2, codes: nothing skipped, one line per parent
    // without genotypes after its first progeny.
    const std::string screen = test::capture_stdout([&] { export_plink(2, flags, 0); });
    EXPECT_EQ(screen, std::string("\n Extract data and store in PLINK format\n") + kSexLines);
    EXPECT_EQ(test::read_file("toPlink_raw.ped"),
              "0 3 1 2 1 1  1 1 1 2 2 2 0 0\n"
              "1 1 0 0 1 1  0 0 0 0 0 0 0 0\n"
              "1 2 0 0 2 1  0 0 0 0 0 0 0 0\n"
              "0 4 1 0 0 1  2 2 2 2 1 2 1 1\n"
              "0 5 3 2 0 1  1 2 0 0 1 1 2 2\n"
              "0 6 0 0 0 1  0 0 0 0 0 0 0 0\n")
        << transposed;
    EXPECT_EQ(test::read_file("toPlink_raw.map"), "1 1 0 1 \n1 2 0 2 \n1 3 0 3 \n1 4 0 4 \n");

    // Clean, original identifiers, a ranked map: SNP 2 and animal 4 gone;
    // the parent lines keep their phenotype in two columns.
    genomic_options_state().lorigID = true;
    exports_map({{{2, 1, 200}, {1, 1, 100}, {3, 2, 50}, {4, 2, 70}}}, true);
    test::capture_stdout([&] { export_plink(2, flags); });
    EXPECT_EQ(test::read_file("toPlink.ped"),
              "0 ANIMAL_3 ANIMAL_1 ANIMAL_2 1 1  1 1 2 2 0 0\n"
              "1 ANIMAL_1 0 0 1  1 0 0 0 0 0 0\n"
              "1 ANIMAL_2 0 0 2  1 0 0 0 0 0 0\n"
              "0 ANIMAL_5 ANIMAL_3 ANIMAL_2 0 1  1 2 1 1 2 2\n"
              "0 ANIMAL_6 0 0 0 1  0 0 0 0 0 0\n");
    EXPECT_EQ(test::read_file("toPlink.map"), "1 2 0 200 \n2 3 0 50 \n2 4 0 70 \n");

    // An odd raw value is a clean call; plink_mode 1 writes no parent lines;
    // every SNP removed: lines end after the phenotype, the map is empty.
    genomic_options_state().lorigID = false;
    flags.assign(4, 1);
    test::capture_stdout([&] { export_plink(1, flags, 3); });
    EXPECT_EQ(test::read_file("toPlink.ped"), "0 3 1 2 1 1 \n0 5 3 2 0 1 \n0 6 0 0 0 1 \n");
    EXPECT_EQ(test::read_file("toPlink.map"), "");
  }
}

// Sexes follow the last role; a genotyped animal that is never a parent has 0.
TEST_F(GenomicExports, SexesFromParentRoles) {
  exports_setup(exports_rows(), false);
  std::vector<int32_t> sex;
  const std::string screen = test::capture_stdout([&] { sex = export_sexes(); });
  EXPECT_EQ(screen, kSexLines);
  EXPECT_EQ(sex, (std::vector<int32_t>{0, 1, 2, 1, 0, 0, 0, 2, 0, 0, 1, 0, 0}));
}

TEST_F(GenomicExports, CervusAndSpaceDelimited) {
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    exports_setup(exports_rows(), transposed);
    genomic_genotype_store().GenFlag[1] = 2;
    const std::vector<int8_t> flags{0, 3, 0, 0};
    const std::string screen = test::capture_stdout([&] {
      export_cervus(flags);
      export_snps_space(flags);
    });
    EXPECT_EQ(screen, std::string("\n Extract data and store in CERVUS format\n") + kSexLines +
                          "\n Extract data and store genotypes with space delimiters\n");
    EXPECT_EQ(test::read_file("toCervus.csv"),
              "ID,Locus.1_A,Locus.1_B,Locus.3_A,Locus.3_B,Locus.4_A,Locus.4_B\n"
              "3,1,1,2,2,0,0,\n"
              "5,1,2,1,1,2,2,\n"
              "6,0,0,0,0,0,0,\n");
    // Every animal and SNP, 1.6 truncated.
    EXPECT_EQ(test::read_file("snps_sp"), " 0 1 2 5\n 2 2 1 0\n 1 5 0 2\n 5 5 5 5\n");
  }
  // The last SNP removed: no trailing comma in the header; original identifiers.
  genomic_options_state().lorigID = true;
  test::capture_stdout([] { export_cervus(std::vector<int8_t>{0, 0, 0, 4}); });
  EXPECT_EQ(test::read_file("toCervus.csv"),
            "ID,Locus.1_A,Locus.1_B,Locus.2_A,Locus.2_B,Locus.3_A,Locus.3_B\n"
            "ANIMAL_3,1,1,1,2,2,2,\n"
            "ANIMAL_5,1,2,0,0,1,1,\n"
            "ANIMAL_6,0,0,0,0,0,0,\n");
}

// Five SNPs, SNP 2 removed, animal 4 removed (it still counts in the fill):
// fills -5 (p = 0.25), 0, trunc(-2.5) = -2, trunc(7.5) = 7, and 0 for a SNP
// with no genotype at all.
const GenotypeRows& gensel_rows() {
  static const GenotypeRows rows{{0, 1, 2, 5, 5}, {2, 2, 1, 0, 5}, {1.6, 5, 0, 2, 5}, {5, 5, 5, 5, 5}};
  return rows;
}

void gensel_setup(bool transposed) {
  exports_setup(gensel_rows(), transposed);
  genomic_genotype_store().GenFlag[1] = 1;
  genomic_setup_state().allele_freq = {0.25, 0.5, 0.375, 0.875, 0.5};
}

TEST_F(GenomicExports, GenselWithAndWithoutMap) {
  const std::vector<int8_t> flags{0, 3, 0, 0, 0};
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    gensel_setup(transposed);
    // Without a map the SNPs in use are numbered in genotype order on
    // chromosome 1 at their positions in the genotypes.
    const std::string screen = test::capture_stdout([&] { export_gensel(flags); });
    EXPECT_EQ(screen, "Creating files for GENSEL\nFiles gentoypes_2_gensel & map_2_gensel created\n");
    EXPECT_EQ(test::read_file("genotypes_2_gensel"),
              "id X1 X2 X3 X4  \n"
              "3 -10  10   7   0 \n"
              "5   0 -10  10   0 \n"
              "6  -5  -2   7   0 \n");
    EXPECT_EQ(test::read_file("map_2_gensel"),
              "id index MAP_chr MAP_pos\nX1 1 1 1 \nX2 2 1 3 \nX3 3 1 4 \nX4 4 1 5 \n");
  }
  // A ranked map whose rows are not in rank order: the removed SNP 2 has
  // rank 1 and takes no index.
  exports_map({{{3, 1, 300}, {1, 1, 100}, {2, 1, 200}, {5, 2, 50}, {4, 1, 400}}}, true);
  genomic_options_state().lorigID = true;
  test::capture_stdout([&] { export_gensel(flags); });
  EXPECT_EQ(test::read_file("genotypes_2_gensel"),
            "id rs1 rs3 rs4 rs5  \n"
            "ANIMAL_3 -10  10   7   0 \n"
            "ANIMAL_5   0 -10  10   0 \n"
            "ANIMAL_6  -5  -2   7   0 \n");
  EXPECT_EQ(test::read_file("map_2_gensel"),
            "id index MAP_chr MAP_pos\nrs1 2 1 300 \nrs3 1 1 200 \nrs4 4 2 50 \nrs5 3 1 400 \n");
}

TEST_F(GenomicExports, HsphaseWithAndWithoutMap) {
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    gensel_setup(transposed);
    exports_map({{{3, 1, 300}, {1, 1, 100}, {2, 1, 200}, {5, 2, 50}, {4, 1, 400}}}, true);
    const std::string screen = test::capture_stdout([] { export_hsphase(std::vector<int8_t>{0, 3, 0, 0, 0}); });
    EXPECT_EQ(screen, "");
    EXPECT_EQ(test::read_file("genotypes_2_hsphase"), "rs1 rs3 rs4 rs5\n3 0 2 9 9\n5 1 0 2 9\n6 9 9 9 9\n");
    EXPECT_EQ(test::read_file("map_2_hsphase"),
              "Name Chr Position\nrs1 2 1 300 \nrs3 1 1 200 \nrs4 4 2 50 \nrs5 3 1 400 \n");
  }
  // Without a map: generated names, no map file; the last SNP of the
  // genotypes removed leaves a blank at the end of the header.
  reset_genomic_states();
  std::filesystem::remove("map_2_hsphase");
  gensel_setup(false);
  test::capture_stdout([] { export_hsphase(std::vector<int8_t>{0, 3, 0, 0, 1}); });
  EXPECT_EQ(test::read_file("genotypes_2_hsphase"), "X1 X2 X3 \n3 0 2 9\n5 1 0 2\n6 9 9 9\n");
  EXPECT_FALSE(std::filesystem::exists("map_2_hsphase"));
}

// Stored values other than 0, 1, 2 and 5 go through the same formulas and
// fields (asterisks when too wide); a value that is not a number is missing.
TEST_F(GenomicExports, OtherStoredValues) {
  const GenotypeRows rows{{-1, 3, 150, std::nan(""), 5.5}};
  testing::set_parentage_data({{0, 0, 1}}, rows, false);
  genomic_setup_state().allele_freq.assign(5, 0.5);
  const std::vector<int8_t> flags(5, 0);
  test::capture_stdout([&] {
    export_plink(1, flags, 0);
    export_cervus(flags);
    export_snps_space(flags);
    export_gensel(flags);
    export_hsphase(flags);
  });
  EXPECT_EQ(test::read_file("toPlink_raw.ped"), "0 1 0 0 0 1  0 1 2 37676 0 0 3 4\n");
  EXPECT_EQ(test::last_line(test::read_file("toCervus.csv")), "1,0,1,2,3,*,*,0,0,3,4,");
  EXPECT_EQ(test::read_file("snps_sp"), "-1 3** 5 5\n");
  EXPECT_EQ(test::last_line(test::read_file("genotypes_2_gensel")), "1  -1   3 150   0   0 ");
  EXPECT_EQ(test::last_line(test::read_file("genotypes_2_hsphase")), "1 -1 3 150 9 9");
}

// States the exports cannot describe stop with a message instead of
// reading outside the map or the flags.
TEST_F(GenomicExports, RefusesInconsistentMapAndFlags) {
  gensel_setup(false);
  const std::vector<int8_t> flags{0, 0, 0, 0, 0};
  exports_map({{{1, 1, 1}, {1, 1, 2}, {2, 1, 3}, {3, 1, 4}, {4, 1, 5}}}, false);
  std::string out = test::expect_stop([&] { export_gensel(flags); });
  EXPECT_NE(out.find("map ranks are not a permutation of 1..nSNP; rank, SNP:           1           2"),
            std::string::npos)
      << out;
  exports_map({{{1, 1, 1}, {2, 1, 2}}}, false);
  out = test::expect_stop([&] { export_plink(1, flags); });
  EXPECT_NE(out.find("map rows and SNPs in the genotypes differ:                    2                    5"),
            std::string::npos)
      << out;
  out = test::expect_stop([] { export_cervus(std::vector<int8_t>{0, 0}); });
  EXPECT_NE(out.find("SNP flags and genotype store differ in size"), std::string::npos) << out;
}

// Genotype codes of a PLINK ped line from its seventh word on: the number of
// allele "2" in each pair, 5 for "0 0".
std::vector<int> exports_codes_of(const std::string& line) {
  std::istringstream in(line);
  std::string w;
  for (int k = 0; k < 6; ++k) in >> w;
  std::vector<int> codes;
  std::string a, b;
  while (in >> a >> b) codes.push_back(a == "0" ? 5 : (a == "2") + (b == "2"));
  return codes;
}

// plink1.9 --recode reads both pairs and writes back the same genotypes (a
// heterozygote may come back with its alleles in the other order).
TEST_F(GenomicExports, Plink19ReadsBothPairsBack) {
  GenotypeRows rows(30, std::vector<double>(40));
  for (size_t k = 0; k < rows.size(); ++k)
    for (size_t i = 0; i < rows[k].size(); ++i)
      rows[k][i] = static_cast<double>((k * 7 + i * 3 + k * i) % 4 == 3 ? 5 : (k + 2 * i) % 3);
  std::vector<PedRow> ped;
  for (int32_t k = 1; k <= 30; ++k) ped.push_back({k > 2 ? 1 : 0, k > 2 ? 2 : 0, k});
  testing::set_parentage_data(ped, rows, false);
  std::vector<int8_t> flags(40, 0);
  flags[5] = 1;
  flags[39] = 4;
  genomic_genotype_store().GenFlag[7] = 1;
  test::capture_stdout([&] { export_plink(1, flags, 0); });
  std::vector<std::array<int32_t, 3>> table;
  for (int32_t i = 0; i < 40; ++i) table.push_back({i + 1, i < 20 ? 1 : 2, 1000 * (i + 1)});
  exports_map(table, false);
  test::capture_stdout([&] { export_plink(1, flags); });
  for (const bool raw : {true, false}) {
    const std::string in = raw ? "toPlink_raw" : "toPlink";
    const int status = test::run_plink({"--file", in, "--recode", "--allow-no-sex", "--out", "back"});
    if (status == -1) GTEST_SKIP() << "plink1.9 is not installed";
    ASSERT_EQ(status, 0) << in;
    const std::vector<std::string> ours = test::split_lines(test::read_file(in + ".ped"));
    const std::vector<std::string> back = test::split_lines(test::read_file("back.ped"));
    ASSERT_EQ(back.size(), raw ? 30u : 29u);
    ASSERT_EQ(ours.size(), back.size());
    for (size_t k = 0; k < ours.size(); ++k) {
      const std::vector<int> codes = exports_codes_of(ours[k]);
      EXPECT_EQ(codes.size(), raw ? 40u : 38u);
      EXPECT_EQ(exports_codes_of(back[k]), codes) << in << " line " << k;
    }
    // Our codes are the stored genotypes of the SNPs written.
    for (size_t k = 0, pos = 0; k < ours.size(); ++k, ++pos) {
      if (!raw && pos == 7) ++pos;
      const std::vector<int> codes = exports_codes_of(ours[k]);
      for (size_t i = 0, c = 0; i < 40; ++i) {
        if (!raw && flags[i] != 0) continue;
        EXPECT_EQ(codes[c++], static_cast<int>(rows[pos][i])) << k << " " << i;
      }
    }
    EXPECT_EQ(test::split_lines(test::read_file("back.map")).size(), raw ? 40u : 38u);
  }
}

// With the options the driver writes the raw pair before the checks and the
// clean pair and the other exports after them.
TEST_F(GenomicExports, DriverWritesEveryExport) {
  exports_setup(exports_rows(), false);
  GenomicOptions& o = genomic_options_state();
  o.use_callrate = o.use_callrate_anim = o.monomorphic = false;
  o.callrate = o.callrate_anim = 0.0;
  o.verify_parentage = 0;
  o.minfreq = 0.3;  // removes SNP 2 (p = 0.75, MAF 0.25 < 0.3) only
  o.save_plink = o.save_cervus = o.save_gensel = o.save_genotype_space = o.save_hsphase = true;
  int32_t g = 1, f = 2;
  test::capture_stdout([&] { PRECREATEG(g, f, 1); });
  EXPECT_EQ(test::read_file("toPlink_raw.map"), "1 1 0 1 \n1 2 0 2 \n1 3 0 3 \n1 4 0 4 \n");
  EXPECT_EQ(test::read_file("toPlink.map"), "1 1 0 1 \n1 3 0 3 \n1 4 0 4 \n");
  EXPECT_EQ(test::split_lines(test::read_file("toPlink_raw.ped")).front(), "0 3 1 2 1 1  1 1 1 2 2 2 0 0");
  EXPECT_EQ(test::split_lines(test::read_file("toPlink.ped")).front(), "0 3 1 2 1 1  1 1 2 2 0 0");
  // The removed SNP was blanked by its check; this export does not filter.
  EXPECT_EQ(test::read_file("snps_sp"), " 0 5 2 5\n 2 5 1 0\n 1 5 0 2\n 5 5 5 5\n");
  for (const char* name : {"toPlink.ped", "toPlink_raw.ped", "toCervus.csv", "genotypes_2_gensel", "map_2_gensel",
                           "genotypes_2_hsphase"})
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  EXPECT_EQ(test::split_lines(test::read_file("genotypes_2_hsphase")).front(), "X1 X2 X3");
}

// The lines are formatted on the caller's team: the files are the same
// bytes on one thread and on three, in both layouts, with removed animals.
TEST_F(GenomicExports, SameFilesOnAnyTeam) {
  const int32_t na = 150, ns = 20000;
  GenotypeRows rows(na, std::vector<double>(ns));
  for (int32_t k = 0; k < na; ++k)
    for (int32_t i = 0; i < ns; ++i) rows[k][i] = (k * 31 + i * 17) % 11 == 0 ? 5 : (k + i * i) % 3;
  rows[7][11] = 1.5;
  std::vector<PedRow> ped;
  for (int32_t k = 1; k <= na; ++k) ped.push_back({0, 0, k});
  std::vector<int8_t> flags(ns, 0);
  for (int32_t i = 0; i < ns; i += 13) flags[i] = 2;
  const char* names[] = {"toPlink.ped", "toCervus.csv", "snps_sp", "genotypes_2_gensel", "genotypes_2_hsphase"};
  std::vector<std::string> first;
  for (const bool transposed : {false, true})
    for (const int team : {1, 3}) {
      reset_genomic_states();
      testing::set_parentage_data(ped, rows, transposed);
      for (int32_t k = 0; k < na; k += 10) genomic_genotype_store().GenFlag[k] = 1;
      genomic_setup_state().allele_freq.assign(ns, 0.4);
      runtime::TeamScope scope;
      scope.set(team);
      runtime::thread_state().teams.clear();
      runtime::thread_state().record_teams = true;
      test::capture_stdout([&] {
        export_plink(1, flags);
        export_cervus(flags);
        export_snps_space(flags);
        export_gensel(flags);
        export_hsphase(flags);
      });
      runtime::thread_state().record_teams = false;
      int widest = 0;
      for (const auto& r : runtime::thread_state().teams)
        if (r.label == "export_animal_lines") widest = std::max(widest, r.team);
      EXPECT_EQ(widest, team);
      for (size_t f = 0; f < std::size(names); ++f) {
        if (first.size() < std::size(names)) first.push_back(test::read_file(names[f]));
        else EXPECT_EQ(test::read_file(names[f]), first[f]) << names[f] << " team " << team << " " << transposed;
      }
    }
  EXPECT_EQ(test::split_lines(first[0]).size(), static_cast<size_t>(na - 15));
}

// The two-bit copy of the store as the reading makes it; it spells the reals
// only when they are all 0, 1, 2 or 5.
void exports_make_packed_copy(int team) {
  const GenotypeMatrixView v = genomic_genotype_view();
  const std::vector<uint8_t> all(static_cast<size_t>(v.n_anim()), 1);
  start_packed_copy() = pack_parentage_genotypes(v, all, team);
  adopt_packed_copy();
}

// Every export (PLINK raw with parent lines and clean, CERVUS, space, GENSEL,
// hsphase), the files' texts in that order, and whether a labelled team
// region ran.
std::vector<std::string> exports_all_files(const std::vector<int8_t>& flags, int team, bool& packed_used) {
  runtime::TeamScope scope;
  scope.set(team);
  runtime::thread_state().teams.clear();
  runtime::thread_state().record_teams = true;
  std::vector<std::string> texts;
  test::capture_stdout([&] {
    export_plink(2, flags, 0);
    export_plink(1, flags);
    export_cervus(flags);
    export_snps_space(flags);
    export_gensel(flags);
    export_hsphase(flags);
  });
  runtime::thread_state().record_teams = false;
  packed_used = false;
  for (const auto& r : runtime::thread_state().teams)
    if (r.label == "export_packed_lines") packed_used = true;
  for (const char* name :
       {"toPlink_raw.ped", "toPlink.ped", "toCervus.csv", "snps_sp", "genotypes_2_gensel", "genotypes_2_hsphase"})
    texts.push_back(test::read_file(name));
  return texts;
}

// A whole-number store with an exact packed copy is spelled from the copy:
// the same bytes as from the reals, with SNPs removed at the edges of words
// and bytes and inside them, in lines of several blocks, in both layouts and
// on teams of 1 and 4. Parents 1 to 4 have no genotypes (the parent lines of
// plink_mode 2); every ninth animal is removed; the GENSEL fill differs from
// SNP to SNP.
TEST_F(GenomicExports, PackedCopySpellsTheSameBytesAsTheReals) {
  enum class Removed { none, edges, inside, all };
  const struct Case {
    int32_t na, ns;
    Removed removed;
    bool transposed;
    int team;
  } cases[] = {{9, 203, Removed::none, false, 1},       {9, 203, Removed::edges, true, 4},
               {9, 203, Removed::all, false, 1},        {9, 1, Removed::none, true, 1},
               {150, 20003, Removed::inside, false, 4}, {150, 20003, Removed::edges, true, 1},
               {150, 20003, Removed::inside, true, 4}};
  for (const Case& c : cases) {
    const std::string what = "animals " + std::to_string(c.na) + " SNPs " + std::to_string(c.ns) + " removed " +
                             std::to_string(static_cast<int>(c.removed)) + " transposed " +
                             std::to_string(c.transposed) + " team " + std::to_string(c.team);
    GenotypeRows rows(static_cast<size_t>(c.na), std::vector<double>(static_cast<size_t>(c.ns)));
    for (int32_t k = 0; k < c.na; ++k)
      for (int32_t i = 0; i < c.ns; ++i)
        rows[k][i] = (k * 31 + i * 17) % 11 == 0 || i % 97 == 5 ? 5 : (k + i * i + i / 7) % 3;
    std::vector<PedRow> ped(4);
    for (int32_t k = 1; k <= c.na; ++k) ped.push_back({1 + k % 2, 3 + (k / 2) % 2, k});
    std::vector<int8_t> flags(static_cast<size_t>(c.ns), 0);
    for (int32_t i = 0; i < c.ns; ++i) {
      const bool edge = i % 32 == 0 || i % 32 == 31 || i == c.ns - 1;
      const bool inside = i % 13 == 7 || (i >= 40 && i < 44) || (i >= 96 && i < 128) || (i >= 130 && i < 133);
      if (c.removed == Removed::all || (c.removed == Removed::edges && edge) ||
          (c.removed == Removed::inside && inside))
        flags[static_cast<size_t>(i)] = 2;
    }
    std::vector<double> freq(static_cast<size_t>(c.ns));
    for (int32_t i = 0; i < c.ns; ++i) freq[static_cast<size_t>(i)] = 0.05 * (i % 21);

    std::vector<std::string> files[2];
    for (const bool copy : {false, true}) {
      reset_genomic_states();
      testing::set_parentage_data(ped, rows, c.transposed);
      for (int32_t k = 0; k < c.na; k += 9) genomic_genotype_store().GenFlag[static_cast<size_t>(k)] = 1;
      genomic_setup_state().allele_freq = freq;
      if (copy) exports_make_packed_copy(c.team);
      ASSERT_EQ(exact_packed_copy() != nullptr, copy) << what;
      bool packed_used = false;
      files[copy] = exports_all_files(flags, c.team, packed_used);
      EXPECT_EQ(packed_used, copy) << what;
    }
    for (size_t f = 0; f < files[0].size(); ++f) EXPECT_EQ(files[1][f], files[0][f]) << what << " file " << f;
    // Parent lines: each of the four parents once, blank in every SNP.
    EXPECT_EQ(test::split_lines(files[1][0]).size(), static_cast<size_t>(c.na + 4)) << what;
  }
}

// The called genotypes per SNP from the copy (lanes emptied every 255
// animals) against a count over the rows, on teams of 1 and 3; SNP 5 is
// missing in every animal, SNP 70 in none.
TEST_F(GenomicExports, CalledCountsFromTheCopy) {
  const int32_t na = 700, ns = 77;
  GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns)));
  std::vector<int64_t> expected(static_cast<size_t>(ns), 0);
  for (int32_t k = 0; k < na; ++k)
    for (int32_t i = 0; i < ns; ++i) {
      const bool missing = i == 5 || (i != 70 && (k * 7 + i * i) % (3 + i % 5) == 0);
      rows[static_cast<size_t>(k)][static_cast<size_t>(i)] = missing ? 5 : (k + i) % 3;
      expected[static_cast<size_t>(i)] += missing ? 0 : 1;
    }
  std::vector<PedRow> ped;
  for (int32_t k = 1; k <= na; ++k) ped.push_back({0, 0, k});
  testing::set_parentage_data(ped, rows, true);
  exports_make_packed_copy(2);
  ASSERT_NE(exact_packed_copy(), nullptr);
  for (const int team : {1, 3}) {
    std::vector<int64_t> called;
    packed_called_counts(*exact_packed_copy(), called, team);
    EXPECT_EQ(called, expected) << "team " << team;
  }
  EXPECT_EQ(expected[5], 0);
  EXPECT_EQ(expected[70], na);
}

// A store that is not all 0, 1, 2 and 5 has no exact copy: the reals are read.
TEST_F(GenomicExports, InexactCopyIsNotSpelled) {
  exports_setup(exports_rows(), false);  // holds 1.6
  exports_make_packed_copy(1);
  EXPECT_NE(packed_copy(), nullptr);
  genomic_genotype_store().real_genotypes = true;
  EXPECT_EQ(exact_packed_copy(), nullptr);
  test::capture_stdout([] { export_snps_space(std::vector<int8_t>(4, 0)); });
  EXPECT_EQ(test::read_file("snps_sp"), " 0 1 2 5\n 2 2 1 0\n 1 5 0 2\n 5 5 5 5\n");
}

// Many short lines pass the report file's 1 MB gathering block several
// times: every line whole, each identifier with its own codes, from the
// reals and from the copy, against lines spelled here.
TEST_F(GenomicExports, ShortLinesPastTheGatheringBlock) {
  const int32_t na = 120000, ns = 3;
  GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns)));
  std::vector<PedRow> ped;
  std::string cervus = "ID,Locus.1_A,Locus.1_B,Locus.2_A,Locus.2_B,Locus.3_A,Locus.3_B\n", hsphase = "X1 X2 X3\n";
  const char* const alleles[] = {"1,1,", "1,2,", "2,2,", "", "", "0,0,"};
  for (int32_t k = 0; k < na; ++k) {
    ped.push_back({0, 0, k + 1});
    cervus += std::to_string(k + 1) + ",";
    hsphase += std::to_string(k + 1);
    for (int32_t i = 0; i < ns; ++i) {
      const int g = (k + i) % 4 == 3 ? 5 : (k * i + k) % 3;
      rows[static_cast<size_t>(k)][static_cast<size_t>(i)] = g;
      cervus += alleles[g];
      hsphase += " " + std::to_string(g == 5 ? 9 : g);
    }
    cervus += "\n";
    hsphase += "\n";
  }
  for (const bool copy : {false, true}) {
    reset_genomic_states();
    testing::set_parentage_data(ped, rows, false);
    if (copy) exports_make_packed_copy(2);
    const std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
    test::capture_stdout([&] {
      export_cervus(flags);
      export_hsphase(flags);
    });
    EXPECT_TRUE(test::read_file("toCervus.csv") == cervus) << "copy " << copy;
    EXPECT_TRUE(test::read_file("genotypes_2_hsphase") == hsphase) << "copy " << copy;
  }
}

// A line of 1,000,001 SNPs stays one line per animal in every export.
TEST_F(GenomicExports, MillionSnpLinesStayWhole) {
  const int32_t ns = 1000001;
  GenotypeRows rows(2, std::vector<double>(static_cast<size_t>(ns)));
  for (int32_t i = 0; i < ns; ++i) {
    rows[0][static_cast<size_t>(i)] = i % 3;
    rows[1][static_cast<size_t>(i)] = i % 7 == 0 ? 5 : 2 - i % 3;
  }
  testing::set_parentage_data({{0, 0, 1}, {1, 0, 2}}, rows, false);
  genomic_setup_state().allele_freq.assign(static_cast<size_t>(ns), 0.5);
  const std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
  test::capture_stdout([&] {
    export_plink(1, flags);
    export_cervus(flags);
    export_snps_space(flags);
    export_gensel(flags);
    export_hsphase(flags);
  });
  const struct {
    const char* name;
    size_t lines;
    size_t last_length;
  } files[] = {{"toPlink.ped", 2, 12 + 4 * static_cast<size_t>(ns)},
               {"toCervus.csv", 3, 2 + 4 * static_cast<size_t>(ns)},
               {"snps_sp", 2, 2 * static_cast<size_t>(ns)},
               {"genotypes_2_gensel", 3, 2 + 4 * static_cast<size_t>(ns)},
               {"genotypes_2_hsphase", 3, 1 + 2 * static_cast<size_t>(ns)}};
  for (const auto& f : files) {
    const std::string text = test::read_file(f.name);
    ASSERT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), f.lines) << f.name;
    ASSERT_EQ(text.back(), '\n') << f.name;
    EXPECT_EQ(text.size() - 1 - (text.rfind('\n', text.size() - 2) + 1), f.last_length) << f.name;
  }
  const std::string map = test::read_file("toPlink.map");
  EXPECT_EQ(static_cast<size_t>(std::count(map.begin(), map.end(), '\n')), static_cast<size_t>(ns));
}

}  // namespace
}  // namespace orvex::genomic
