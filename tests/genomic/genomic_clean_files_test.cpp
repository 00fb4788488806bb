// The clean copies of the genomic quality control's inputs: the four files
// named after the genotype file and their screen lines byte for byte in both
// layouts, with and without original identifiers; whole identifiers, lines
// and words; real genotypes; the clean map in both layouts and the
// extra-information file; and inputs shorter or longer than the data they
// describe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/run_program.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_clean_files.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "genomic_qc_test_util.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

using testing::fill_store;
using testing::GenotypeRows;

class GenomicCleanFiles : public test::InTempFolderResetting<reset_genomic_states> {};

// Five animals by six SNPs after the checks: SNP 2 removed for its
// minor-allele frequency and SNP 4 as monomorphic; animal 3 excluded by the
// user and animal 4 by its call rate. Animal 1 holds an imputed 1 at SNP 5
// where its file line has a 5.
const GenotypeRows kAfterChecks = {
    {0, 1, 2, 0, 1, 0}, {2, 2, 1, 0, 1, 1}, {1, 0, 0, 0, 2, 5}, {5, 5, 5, 5, 5, 5}, {1, 1, 2, 0, 0, 2},
};
const std::vector<int8_t> kSnpFlags = {0, 2, 0, 3, 0, 0};
const char* const kGenotypeLines =
    "A1         012055\nA2         221011\nA3         100025\nA4         555555\nA5         112002\n";
const char* const kXrefLines = "3 A1\n4 A2\n5 A3\n6 A4\n7 A5\n";

void fill_after_checks(bool transposed) {
  fill_store(kAfterChecks, transposed);
  genomic_genotype_store().GenFlag = {0, 0, 4, 1, 0};
  GenomicOptions& o = genomic_options_state();
  o.snp_file = "geno.txt";
  o.xref_file = "xref.txt";
  test::write_file("geno.txt", kGenotypeLines);
  test::write_file("xref.txt", kXrefLines);
}

const char* const kScreenWithRemovals =
    "\n Number of Animals to be excluded from analysis: 2\n"
    "\n    For calulations in the current analysis number\n"
    "    of genotyped animals are the same but:\n"
    "\n"
    "       Diagonals of G and A22 are set to 1\n"
    "       Off-Diagonals of G and A22 are set to 0\n"
    "\n List of Animals removed in: \"geno.txt_Animals_removed\"\n"
    "\n List of SNPs removed in: \"geno.txt_SNPs_removed\"\n"
    "\n Clean genotype file was created: \"geno.txt_clean\"\n"
    "\n Cross reference ID file was created: \"geno.txt_clean_XrefID\"\n";

TEST_F(GenomicCleanFiles, FourFilesAndScreenByteForByte) {
  for (const bool transposed : {false, true}) {
    for (const bool orig : {false, true}) {
      reset_genomic_states();
      fill_after_checks(transposed);
      genomic_options_state().lorigID = orig;
      const std::string out = test::capture_stdout([] { write_clean_genotype_files(kSnpFlags); });
      EXPECT_EQ(out, kScreenWithRemovals);
      EXPECT_EQ(test::read_file("geno.txt_SNPs_removed"),
                "            2 MAF                 \n"
                "            4 Monomorphic         \n");
      EXPECT_EQ(test::read_file("geno.txt_clean"), "A1         0210\nA2         2111\nA5         1202\n");
      EXPECT_EQ(test::read_file("geno.txt_Animals_removed"),
                orig ? "Animal removed         3         5 ID_5                      Excluded_by_user    \n"
                       "Animal removed         4         6 ID_6                      Call_Rate           \n"
                     : "Animal removed         3         5 Excluded_by_user    \n"
                       "Animal removed         4         6 Call_Rate           \n");
      EXPECT_EQ(test::read_file("geno.txt_clean_XrefID"), "            3 A1\n            4 A2\n            7 A5\n");
    }
  }
}

// Nothing removed: empty lists, every SNP in every line, no animal block.
TEST_F(GenomicCleanFiles, NothingRemovedGivesEmptyListsAndWholeLines) {
  fill_after_checks(false);
  genomic_genotype_store().GenFlag = {0, 0, 0, 0, 0};
  const std::vector<int8_t> none(6, 0);
  const std::string out = test::capture_stdout([&] { write_clean_genotype_files(none); });
  EXPECT_EQ(out, std::string(kScreenWithRemovals).substr(std::string(kScreenWithRemovals).find("\n List of SNPs")));
  EXPECT_TRUE(std::filesystem::exists("geno.txt_SNPs_removed"));
  EXPECT_EQ(test::read_file("geno.txt_SNPs_removed"), "");
  EXPECT_EQ(test::read_file("geno.txt_Animals_removed"), "");
  EXPECT_EQ(test::read_file("geno.txt_clean"),
            "A1         012010\nA2         221011\nA3         100025\nA4         555555\nA5         112002\n");
}

// Identifiers longer than 50 characters, in the genotype and in the
// cross-reference file, are copied whole; a line of a million and one SNPs
// stays one line.
TEST_F(GenomicCleanFiles, LongIdentifiersAndLongLinesStayWhole) {
  const int32_t n = 1000001;
  GenotypeRows rows(2, std::vector<double>(static_cast<size_t>(n), 1.0));
  rows[1][static_cast<size_t>(n - 1)] = 2.0;
  fill_store(rows, true);
  const std::string id1(60, 'x');
  const std::string id2 = "y" + std::string(57, 'z');
  GenomicOptions& o = genomic_options_state();
  o.snp_file = "geno.txt";
  o.xref_file = "xref.txt";
  genomic_setup_state().snp_first_column = 62;
  test::write_file("geno.txt", id1 + " " + std::string(static_cast<size_t>(n), '1') + "\n" + id2 + "   " +
                                   std::string(static_cast<size_t>(n), '1') + "\n");
  test::write_file("xref.txt", "3 " + id1 + "_orig\n4 " + id2 + "\n");
  const std::vector<int8_t> flags(static_cast<size_t>(n), 0);
  test::capture_stdout([&] { write_clean_genotype_files(flags); });
  const std::vector<std::string> lines = test::split_lines(test::read_file("geno.txt_clean"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], id1 + " " + std::string(static_cast<size_t>(n), '1'));
  EXPECT_EQ(lines[1], id2 + "   " + std::string(static_cast<size_t>(n - 1), '1') + "2");
  EXPECT_EQ(test::read_file("geno.txt_clean_XrefID"),
            "            3 " + id1 + "_orig\n            4 " + id2 + "\n");
}

// Six hundred animals, past the blocks of lines the writer fills SNP by SNP:
// each kept line against the store's rows, in both layouts.
TEST_F(GenomicCleanFiles, ManyAnimalsInBothLayouts) {
  const int32_t na = 600, ns = 7;
  GenotypeRows rows(na, std::vector<double>(ns));
  std::string geno, xref, clean;
  const std::vector<int8_t> flags = {0, 1, 0, 0, 9, 0, 0};
  for (int32_t k = 0; k < na; ++k) {
    std::string line = "N" + std::to_string(k);
    line.resize(5, ' ');
    geno += line + "0000000\n";
    xref += std::to_string(k + 3) + " N" + std::to_string(k) + "\n";
    for (int32_t i = 0; i < ns; ++i)
      rows[static_cast<size_t>(k)][static_cast<size_t>(i)] = (k * 7 + i * i) % 4 == 3 ? 5 : (k + i) % 3;
    if (k % 5 == 2) continue;
    clean += line;
    for (int32_t i = 0; i < ns; ++i)
      if (flags[static_cast<size_t>(i)] == 0)
        clean += static_cast<char>('0' + rows[static_cast<size_t>(k)][static_cast<size_t>(i)]);
    clean += "\n";
  }
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    fill_store(rows, transposed);
    for (int32_t k = 2; k < na; k += 5) genomic_genotype_store().GenFlag[static_cast<size_t>(k)] = 1;
    GenomicOptions& o = genomic_options_state();
    o.snp_file = "geno.txt";
    o.xref_file = "xref.txt";
    test::write_file("geno.txt", geno);
    test::write_file("xref.txt", xref);
    test::capture_stdout([&] { write_clean_genotype_files(flags); });
    EXPECT_EQ(test::read_file("geno.txt_clean"), clean) << transposed;
  }
}

// Blocks large enough to be made on a team (with SNPs and animals removed,
// in both layouts, a few stored values no plain code) give the same file on
// one thread and on three, and both equal the lines built here digit by digit.
TEST_F(GenomicCleanFiles, TeamBlocksGiveTheSameFile) {
  // A value and its I1 edit after truncation toward zero.
  const std::vector<std::pair<double, char>> kOddValues = {
      {-0.5, '0'}, {12.0, '*'}, {std::nan(""), '*'}, {9.7, '9'}, {-3.0, '*'}, {10.0, '*'}, {0.99, '0'}};
  // The first block's animals lie side by side (eight at a time through the
  // store); removed animals break the later ones.
  const int32_t na = 300, ns = 6000, kFirstRemoved = 263;
  GenotypeRows rows(na, std::vector<double>(ns));
  std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
  for (int32_t i = 0; i < ns; i += 10) flags[static_cast<size_t>(i)] = 2;
  std::string geno, xref, clean;
  for (int32_t k = 0; k < na; ++k) {
    std::string id = "M" + std::to_string(k);
    id.resize(8, ' ');
    geno += id + std::string(static_cast<size_t>(ns), '0') + "\n";
    xref += std::to_string(k + 3) + " M" + std::to_string(k) + "\n";
    std::string digits;
    for (int32_t i = 0; i < ns; ++i) {
      double& y = rows[static_cast<size_t>(k)][static_cast<size_t>(i)];
      y = (k * 13 + i * 7) % 11 == 0 ? 5 : (k * i + i) % 3;
      char c = static_cast<char>('0' + y);
      if ((k * 31 + i) % 97 == 0) {
        // Now and then a stored value that is no plain code, among digits.
        const auto& [value, edit] = kOddValues[static_cast<size_t>((k + i) % kOddValues.size())];
        y = value;
        c = edit;
      }
      if (flags[static_cast<size_t>(i)] == 0) digits += c;
    }
    if (k >= kFirstRemoved && k % 7 == 4) continue;
    clean += id + digits + "\n";
  }
  test::write_file("geno.txt", geno);
  test::write_file("xref.txt", xref);
  for (const bool transposed : {false, true})
    for (const int team : {1, 3}) {
      reset_genomic_states();
      fill_store(rows, transposed);
      for (int32_t k = kFirstRemoved; k < na; k += 7) genomic_genotype_store().GenFlag[static_cast<size_t>(k)] = 1;
      GenomicOptions& o = genomic_options_state();
      o.snp_file = "geno.txt";
      o.xref_file = "xref.txt";
      runtime::TeamScope scope;
      scope.set(team);
      runtime::thread_state().record_teams = true;
      runtime::thread_state().teams.clear();
      test::capture_stdout([&] { write_clean_genotype_files(flags); });
      bool ran_on_team = false;
      for (const auto& t : runtime::thread_state().teams)
        ran_on_team = ran_on_team || (t.label == "clean genotype lines" && t.team == team);
      runtime::thread_state().record_teams = false;
      EXPECT_TRUE(ran_on_team) << transposed << " " << team;
      EXPECT_TRUE(test::read_file("geno.txt_clean") == clean) << transposed << " " << team;
    }
}

// A whole-number store read through its exact two-bit copy gives the bytes
// of its reals: SNPs removed at the copy's word edges and inside words,
// animals removed, both layouts, one thread and four, every processor build.
TEST_F(GenomicCleanFiles, TwoBitCopyGivesTheBytesOfTheReals) {
  const int32_t na = 300, ns = 5000;
  GenotypeRows rows(na, std::vector<double>(ns));
  std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
  for (const int32_t i : {0, 31, 32, 63, 64, 65, 127, 128, 4999}) flags[static_cast<size_t>(i)] = 2;
  for (int32_t i = 1000; i < 2000; ++i)
    if (i % 7 == 3) flags[static_cast<size_t>(i)] = 3;
  std::string geno, xref, clean;
  for (int32_t k = 0; k < na; ++k) {
    std::string id = "T" + std::to_string(k);
    id.resize(7, ' ');
    geno += id + std::string(static_cast<size_t>(ns), '0') + "\n";
    xref += std::to_string(k + 3) + " T" + std::to_string(k) + "\n";
    std::string digits;
    for (int32_t i = 0; i < ns; ++i) {
      double& y = rows[static_cast<size_t>(k)][static_cast<size_t>(i)];
      y = (k * 5 + i * 3) % 13 == 0 ? 5 : (k + i * i) % 3;
      if (flags[static_cast<size_t>(i)] == 0) digits += static_cast<char>('0' + static_cast<int>(y));
    }
    if (k % 9 == 4) continue;
    clean += id + digits + "\n";
  }
  test::write_file("geno.txt", geno);
  test::write_file("xref.txt", xref);
  for (const bool transposed : {false, true})
    for (const int team : {1, 4})
      for (const int build : {-1, 0, 1, 2}) {
        // build -1: the reals, without a copy; else the copy under that cap.
        const std::string what =
            std::to_string(transposed) + " team " + std::to_string(team) + " build " + std::to_string(build);
        reset_genomic_states();
        fill_store(rows, transposed);
        for (int32_t k = 4; k < na; k += 9) genomic_genotype_store().GenFlag[static_cast<size_t>(k)] = 1;
        GenomicOptions& o = genomic_options_state();
        o.snp_file = "geno.txt";
        o.xref_file = "xref.txt";
        if (build >= 0) {
          const std::vector<uint8_t> all(static_cast<size_t>(na), 1);
          start_packed_copy() = pack_parentage_genotypes(genomic_genotype_view(), all, 2);
          adopt_packed_copy();
          ASSERT_NE(exact_packed_copy(), nullptr) << what;
          runtime::cpu_state().build_cap = build;
        } else {
          ASSERT_EQ(exact_packed_copy(), nullptr) << what;
        }
        runtime::TeamScope scope;
        scope.set(team);
        runtime::thread_state().record_teams = true;
        runtime::thread_state().teams.clear();
        test::capture_stdout([&] { write_clean_genotype_files(flags); });
        bool ran_on_team = false;
        for (const auto& t : runtime::thread_state().teams)
          ran_on_team = ran_on_team || (t.label == "clean genotype lines" && t.team == team);
        runtime::thread_state().record_teams = false;
        runtime::reset_cpu_state();
        EXPECT_TRUE(ran_on_team) << what;
        EXPECT_TRUE(test::read_file("geno.txt_clean") == clean) << what;
      }
}

// The identifier fields are the same whether the lines are fetched by
// position (every line one length, with "\n" or "\r\n" ends) or read whole
// (lines of several lengths, a last line without its end); lines after the
// last animal are noted once either way.
TEST_F(GenomicCleanFiles, IdentifierFieldsOfEveryLineShape) {
  struct Shape {
    const char* name;
    std::string text;
    bool note;
  };
  const std::string lines[5] = {"A1         012055", "A2         221011", "A3         100025", "A4         555555",
                                "A5         112002"};
  auto join = [&](const std::string& end) {
    std::string t;
    for (const std::string& l : lines) t += l + end;
    return t;
  };
  const std::string irregular = join("\n").replace(18, 17, "A2         221011    ");
  const std::string no_last_end = join("\n").substr(0, join("\n").size() - 1);
  const Shape shapes[] = {
      {"one length", join("\n"), false},
      {"carriage returns", join("\r\n"), false},
      {"several lengths", irregular, false},
      {"no last line end", no_last_end, false},
      {"lines after the last animal", join("\n") + "A6         000000\n", true},
      {"a blank line after the last animal", join("\n") + "\n", true},
  };
  for (const Shape& sh : shapes) {
    reset_genomic_states();
    fill_after_checks(false);
    test::write_file("geno.txt", sh.text);
    const std::string out = test::capture_stdout([] { write_clean_genotype_files(kSnpFlags); });
    const std::string note =
        " * NOTE: lines after the last animal or SNP were not read; file, lines used: \"geno.txt\"           5\n";
    EXPECT_EQ(out, (sh.note ? note : std::string()) + kScreenWithRemovals) << sh.name;
    EXPECT_EQ(test::read_file("geno.txt_clean"), "A1         0210\nA2         2111\nA5         1202\n") << sh.name;
  }
}

// Many lines of one length are fetched by position on the team; a file
// whose lines differ in length is read whole; both give the same fields.
TEST_F(GenomicCleanFiles, ManyLinesOfOneLengthFetchedOnTheTeam) {
  const int32_t na = 2100;
  GenotypeRows rows(na, std::vector<double>{1, 0, 2});
  std::string regular, clean;
  for (int32_t k = 0; k < na; ++k) {
    std::string id = "L" + std::to_string(k);
    id.resize(6, ' ');
    regular += id + "102\n";
    clean += id + "12\n";
  }
  std::string xref;
  for (int32_t k = 0; k < na; ++k) xref += std::to_string(k + 3) + " L" + std::to_string(k) + "\n";
  test::write_file("xref.txt", xref);
  // The last line one blank longer: no longer one length.
  for (const bool one_length : {true, false}) {
    reset_genomic_states();
    fill_store(rows, true);
    GenomicOptions& o = genomic_options_state();
    o.snp_file = "geno.txt";
    o.xref_file = "xref.txt";
    genomic_setup_state().snp_first_column = 7;
    test::write_file("geno.txt", one_length ? regular : regular.substr(0, regular.size() - 1) + " \n");
    runtime::TeamScope scope;
    scope.set(3);
    runtime::thread_state().record_teams = true;
    runtime::thread_state().teams.clear();
    test::capture_stdout([] { write_clean_genotype_files(std::vector<int8_t>{0, 1, 0}); });
    bool fetched = false;
    for (const auto& t : runtime::thread_state().teams)
      fetched = fetched || (t.label == "clean genotype identifiers" && t.team == 3);
    runtime::thread_state().record_teams = false;
    EXPECT_EQ(fetched, one_length);
    EXPECT_TRUE(test::read_file("geno.txt_clean") == clean) << one_length;
  }
}

// Real genotypes are written in the file's own field width with two
// decimals; the layout is measured from the first line when the reading did
// not record it.
TEST_F(GenomicCleanFiles, RealGenotypesKeepTheirFieldWidth) {
  fill_store({{0.25, 1.5, 2.0}, {1.0, 5.0, 0.125}}, false);
  genomic_genotype_store().real_genotypes = true;
  GenomicOptions& o = genomic_options_state();
  o.snp_file = "geno.txt";
  o.xref_file = "xref.txt";
  test::write_file("geno.txt", "R1    0.25  1.50  2.00\nR2    1.00  5.00  0.13\n");
  test::write_file("xref.txt", "3 R1\n4 R2\n");
  test::capture_stdout([] { write_clean_genotype_files(std::vector<int8_t>{0, 1, 0}); });
  EXPECT_EQ(test::read_file("geno.txt_clean"), "R1    0.25  2.00\nR2    1.00  0.12\n");
}

// An input shorter than the animals stops before any clean genotype line is
// reported as written; lines after the last animal are reported once.
TEST_F(GenomicCleanFiles, ShortAndLongInputs) {
  fill_after_checks(false);
  test::write_file("geno.txt", "A1         012055\nA2         221011\n");
  std::string out = test::expect_stop([] { write_clean_genotype_files(kSnpFlags); });
  EXPECT_EQ(out,
            " ERROR: the file ends before its last animal or SNP; file, lines read, lines needed: "
            "\"geno.txt\"           2           5\n");
  EXPECT_FALSE(std::filesystem::exists("geno.txt_clean"));

  test::write_file("geno.txt", kGenotypeLines);
  test::write_file("xref.txt", "3 A1\n4 A2\n5 A3\n6\n7 A5\n");
  out = test::expect_stop([] { write_clean_genotype_files(kSnpFlags); });
  EXPECT_NE(out.find(" ERROR: no pedigree code and original ID in the cross-reference file; file, line: "
                     "\"xref.txt\"           4\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists("geno.txt_clean_XrefID"));

  // PLINK lines hold no identifier field to copy: nothing is written.
  for (const bool binary : {false, true}) {
    reset_genomic_states();
    fill_after_checks(false);
    std::filesystem::remove("geno.txt_SNPs_removed");
    (binary ? genomic_options_state().plink_binary_input : genomic_options_state().plink_text_input) = true;
    out = test::expect_stop([] { write_clean_genotype_files(kSnpFlags); });
    EXPECT_EQ(out,
              " ERROR: clean genotype files are copied from a SNP text file only, not from PLINK input: "
              "\"geno.txt\"\n");
    EXPECT_FALSE(std::filesystem::exists("geno.txt_SNPs_removed"));
  }
  reset_genomic_states();
  fill_after_checks(false);
  test::write_file("geno.txt", std::string(kGenotypeLines) + "A6         000000\nA7         000000\n");
  test::write_file("xref.txt", kXrefLines);
  out = test::capture_stdout([] { write_clean_genotype_files(kSnpFlags); });
  EXPECT_EQ(out.find(" * NOTE: lines after the last animal or SNP were not read; file, lines used: "
                     "\"geno.txt\"           5\n"),
            0u)
      << out;
  EXPECT_EQ(test::read_file("geno.txt_clean"), "A1         0210\nA2         2111\nA5         1202\n");
}

// A map with a header: SNPs 2 and 5 removed, words re-joined by single
// blanks, comment lines neither counted nor copied, a blank line counted,
// long words and many words kept whole.
TEST_F(GenomicCleanFiles, MapWithHeader) {
  GenomicOptions& o = genomic_options_state();
  o.map_file = "chip.map";
  std::string many;
  for (int k = 1; k <= 60; ++k) many += " w" + std::to_string(k);
  const std::string long_word(70, 'L');
  test::write_file("chip.map",
                   "SNP_ID   CHR\tx POS\n# a comment\ns1  1 100\ns2 1 200 # removed\n\n"
                   "  s4 2\t3 300 " +
                       long_word + "\ns5 2 400\ns6 2 500" + many + "\n");
  const std::vector<int8_t> flags = {0, 1, 0, 0, 7, 0};
  test::capture_stdout([&] { write_clean_map_file(flags); });
  EXPECT_EQ(test::read_file("chip.map_clean"),
            " SNP_ID CHR\tx POS\n s1 1 100\n\n s4 2\t3 300 " + long_word + "\n s6 2 500" + many + "\n");
}

// Rows not in map order: each kept row keeps its place and takes its rank
// among the SNPs in use in map order.
TEST_F(GenomicCleanFiles, ChromosomeInformationRenumbered) {
  GenomicOptions& o = genomic_options_state();
  o.map_file = "chrinfo.txt";
  test::write_file("chrinfo.txt", "1 2 500 a\n2 1 100\n3 2   100 c\n4 1 300\n5 1 200 e\n");
  // Map order: SNP 2, 5, 4, 3, 1.
  genomic_map_state().map_table = {{5, 2, 500}, {1, 1, 100}, {4, 2, 100}, {3, 1, 300}, {2, 1, 200}};
  const std::vector<int8_t> flags = {0, 0, 0, 5, 0};
  test::capture_stdout([&] { write_clean_chrinfo_file(flags); });
  EXPECT_EQ(test::read_file("chrinfo.txt_clean"), "4 2 500 a\n1 1 100\n3 2 100 c\n2 1 200 e\n");

  // A first column that ranks nothing leaves no numbering to write.
  genomic_map_state().map_table[1][0] = 5;
  const std::string out = test::expect_stop([&] { write_clean_chrinfo_file(flags); });
  EXPECT_NE(out.find("the map order is not a ranking of the SNPs"), std::string::npos) << out;
}

// Extra-information lines are copied whole without their trailing blanks.
TEST_F(GenomicCleanFiles, ExtraInformationLinesWhole) {
  GenomicOptions& o = genomic_options_state();
  o.extra_info_pca_file = "extra.txt";
  const std::string long_line = "a2 " + std::string(3000, 'q');
  test::write_file("extra.txt", "a1 x y   \n" + long_line + "  \na3 z\n");
  const std::vector<int32_t> flags = {0, 0, 2};
  test::capture_stdout([&] { write_clean_extra_info_file(flags); });
  EXPECT_EQ(test::read_file("extra.txt_clean"), "a1 x y\n" + long_line + "\n");

  const std::vector<int32_t> four = {0, 0, 0, 0};
  std::string out = test::expect_stop([&] { write_clean_extra_info_file(four); });
  EXPECT_NE(out.find("\"extra.txt\"           3           4\n"), std::string::npos) << out;

  // A file that cannot be read is no empty file.
  std::filesystem::create_directory("folder");
  o.extra_info_pca_file = "folder";
  out = test::expect_stop([&] { write_clean_extra_info_file(flags); });
  EXPECT_EQ(out, "ERROR: cannot read file folder\n");
  EXPECT_FALSE(std::filesystem::exists("folder_clean"));
}

// Genotype of animal k at SNP i (both from 1) in the file of the set-up run:
// SNP 1 is missing for three animals (call rate), SNP 2 has one copy in
// forty (minor-allele frequency 0.1), SNPs 11 and 12 lie on the excluded
// chromosome 3; animal 4 misses half of the SNPs left (animal call rate 0.8),
// animal 5 is excluded by number, and animal 3 is homozygous opposite its
// sire, animal 1, at SNPs 8 and 9. SNP 7 is 1 for everyone but animal 6,
// whose missing genotype the imputation turns into 1 (p is 0.5 exactly, so
// the frequencies of the restart agree with those after the checks).
int run_genotype(int k, int i) {
  if (i == 2) return k == 10 ? 1 : 0;
  if (i == 7) return k == 6 ? 5 : 1;
  if (i == 1 && k >= 10 && k <= 12) return 5;
  if (k == 4 && i >= 3 && i <= 6) return 5;
  if (k == 1) return 0;
  if (k == 2) return 1;
  if (k == 3) return i == 8 || i == 9 ? 2 : 1;
  return (k + i) % 3;
}

// The frequency fields (columns 11-20) of the lines of a frequency report.
std::vector<std::string> frequency_fields(const std::string& text) {
  std::vector<std::string> f;
  for (const std::string& line : test::split_lines(text)) f.push_back(line.substr(10, 10));
  return f;
}

// A set-up run with every kind of removal it can combine and simple
// imputation (set by the calling program: the option reader refuses it
// beside saveCleanSNPs) writes the four clean files; the restart on them reads back the
// frequencies of the SNPs kept.
TEST(GenomicCleanFilesRun, RemovalsImputationAndRestart) {
  test::TempDir dir("orvex_clean_run_");
  const auto write = [&](const std::string& name, const std::string& text) {
    test::write_file(dir.file(name), text);
  };
  const auto read = [&](const std::string& name) { return test::read_file(dir.file(name)); };
  std::string ped, xref, geno, map = "SNP_ID  CHR POS\n";
  for (int k = 1; k <= 20; ++k) {
    ped += std::to_string(k) + (k == 3 ? " 1 2\n" : " 0 0\n");
    xref += std::to_string(k) + " G" + std::to_string(k) + "\n";
    std::string id = "G" + std::to_string(k);
    id.resize(6, ' ');
    geno += id;
    for (int i = 1; i <= 12; ++i) geno += std::to_string(run_genotype(k, i));
    geno += "\n";
  }
  for (int i = 1; i <= 12; ++i)
    map += "s" + std::to_string(i) + "   " +
           (i <= 5    ? "1"
            : i <= 10 ? "2"
                      : "3") +
           " " + std::to_string(100 * i) + "\n";
  write("ped.txt", ped);
  write("xref.txt", xref);
  write("geno.txt", geno);
  write("chip.map", map);
  const std::string options =
      "OPTION SNP_file geno.txt xref.txt\nOPTION map_file chip.map\nOPTION excludeCHR 3\nOPTION excludeSample 5\n"
      "OPTION minfreq 0.1\nOPTION callrateAnim 0.8\nOPTION saveCleanSNPs\n";

  write("par", options + "OPTION stop_after_quality_control\n");
  test::RunResult r =
      test::run_program(ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2", "--impute"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read("geno.txt_SNPs_removed"),
            "            1 Call Rate           \n            2 MAF                 \n"
            "           11 Excluded_by_user    \n           12 Excluded_by_user    \n");
  EXPECT_EQ(read("geno.txt_Animals_removed"),
            "Animal removed         3         3 Parent-progeny_confl\n"
            "Animal removed         4         4 Call_Rate           \n"
            "Animal removed         5         5 Excluded_by_user    \n");
  std::string clean, clean_xref;
  for (int k = 1; k <= 20; ++k) {
    if (k >= 3 && k <= 5) continue;
    std::string id = "G" + std::to_string(k);
    id.resize(6, ' ');
    clean += id;
    for (int i = 3; i <= 10; ++i) clean += std::to_string(run_genotype(k, i) == 5 ? 1 : run_genotype(k, i));
    clean += "\n";
    std::string code = std::to_string(k);
    clean_xref += std::string(13 - code.size(), ' ') + code + " G" + std::to_string(k) + "\n";
  }
  EXPECT_EQ(read("geno.txt_clean"), clean);
  EXPECT_EQ(read("geno.txt_clean_XrefID"), clean_xref);
  std::string clean_map = " SNP_ID CHR POS\n";
  for (int i = 3; i <= 10; ++i)
    clean_map += " s" + std::to_string(i) + " " + (i <= 5 ? "1" : "2") + " " + std::to_string(100 * i) + "\n";
  EXPECT_EQ(read("chip.map_clean"), clean_map);
  EXPECT_NE(r.out.find("\n Number of Animals to be excluded from analysis: 3\n"), std::string::npos) << r.out;
  const std::vector<std::string> after = frequency_fields(read("freqdata.count.after.clean"));
  ASSERT_EQ(after.size(), 12u);

  write("par", options + "OPTION restart_after_quality_control\n");
  r = test::run_program(ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2", "--impute"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("    New map file:    chip.map_clean\n"), std::string::npos) << r.out;
  EXPECT_EQ(read("geno.txt_clean"), clean);
  const std::vector<std::string> restart = frequency_fields(read("freqdata.count"));
  EXPECT_EQ(restart, std::vector<std::string>(after.begin() + 2, after.begin() + 10));

  // Without imputation the store keeps the codes its two-bit copy spells:
  // the clean lines carry the missing codes as read.
  write("par", options + "OPTION stop_after_quality_control\n");
  r = test::run_program(ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::string as_read;
  for (int k = 1; k <= 20; ++k) {
    if (k >= 3 && k <= 5) continue;
    std::string id = "G" + std::to_string(k);
    id.resize(6, ' ');
    as_read += id;
    for (int i = 3; i <= 10; ++i) as_read += std::to_string(run_genotype(k, i));
    as_read += "\n";
  }
  EXPECT_EQ(read("geno.txt_clean"), as_read);
}

}  // namespace
}  // namespace orvex::genomic
