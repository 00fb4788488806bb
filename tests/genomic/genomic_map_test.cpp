// The map readers, the chromosome lists, the masking of sex-chromosome SNPs,
// the Hardy-Weinberg heterozygosity check and the excluded samples: screen
// lines byte for byte, ranks against a sort by hand, removals against counts
// made here from the genotypes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic_qc_test_util.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {
namespace {

using testing::fill_store;
using testing::GenotypeRows;
using testing::stored;

// The tests write their input files by bare name and set options, map and genotypes through
// process-wide records, so each one counts on a folder of its own and on cleared records. The
// fixture does this once per test. A loop that needs fresh records for every case therefore calls
// reset_genomic_states itself.
class GenomicMap : public test::InTempFolderResetting<reset_genomic_states> {};

// Prepares a read but does not start it: the caller runs read_map_file afterwards. Nothing is
// cleared here, so a second call in one test shows what the reader replaces by itself. A msg of 1
// adds the column list and the line echo to the screen.
void header_map(const std::string& text, int32_t n_snp, int32_t msg = 0) {
  test::write_file("map.txt", text);
  GenomicOptions& o = genomic_options_state();
  o.map_file = "map.txt";
  o.use_map = true;
  o.map_has_header = true;
  o.msg = msg;
  // The reader compares its count of data lines with this number, and no genotypes are needed for
  // that. A test can set it wrong on purpose, as with ten lines against 11.
  genomic_genotype_store().n_snp = n_snp;
}

// Returns a copy in the order of the file's lines. Each row holds three numbers: the rank, the
// chromosome and the position. A chromosome file read without sorting keeps its own SNP index in
// place of the rank.
std::vector<std::array<int32_t, 3>> table() { return genomic_map_state().map_table; }

TEST_F(GenomicMap, HeaderFilesThatStop) {
  struct Case {
    const char* text;
    int32_t n_snp;
    const char* tail;  // the end of the screen
  };
  const Case cases[] = {
      {"Chip SNPNAME CHR POS\nc a 1 1\n", 1, " SNP_ID, CHR or POS  column not found\n"},
      {"SNP_ID\tCHR\tPOS\na 1 1\n", 1, " SNP_ID, CHR or POS  column not found\n"},
      {"", 1, " SNP_ID, CHR or POS  column not found\n"},
      {"SNP_ID CHR POS\na X 1\n", 1, " CHR Number equal 0, and should be > 0\n"},
      {"SNP_ID CHR POS\na 1 1\nb 2 12.5\n", 2, " POS sould be integer not real\n            2           2 12.5\n"},
      {"SNP_ID CHR POS\na 1 5\n\nb 1 6\n", 3,
       " Error in reading MAP file: a column is missing on data line           2\n"},
      {"SNP_ID CHR POS\na 1 5\nb 1\n", 2,
       " Error in reading MAP file: a column is missing on data line           2\n"},
  };
  for (const Case& c : cases) {
    // Every case starts from cleared records, so whatever a stopped read left behind cannot change
    // the next message.
    reset_genomic_states();
    header_map(c.text, c.n_snp);
    const std::string out = test::expect_stop([] { read_map_file(); });
    // This has to come before the substr below. The sizes are unsigned, so an output shorter than
    // the tail would wrap the difference to a huge start and substr would throw instead of
    // reporting the case.
    ASSERT_GE(out.size(), std::string(c.tail).size()) << c.text;
    EXPECT_EQ(out.substr(out.size() - std::string(c.tail).size()), c.tail) << c.text;
  }
  // Ten lines for eleven SNPs: the reading line, then the count error.
  reset_genomic_states();
  // The ten lines are complete, so the stop can come only after the whole file is read. The
  // summary line is then already printed, and the full output is compared instead of its end.
  std::string ten = "SNP_ID CHR POS\n";
  for (int k = 1; k <= 10; ++k) ten += "s" + std::to_string(k) + " 1 " + std::to_string(k) + "\n";
  header_map(ten, 11);
  EXPECT_EQ(test::expect_stop([] { read_map_file(); }),
            "\n Reading MAP file: \"map.txt\" - 10 SNPs out of 11\n"
            " Error in reading CHRINFO: different number of SNP           10          11\n");
}

TEST_F(GenomicMap, HeaderFileRanksByChromosomePositionAndName) {
  // Lower-case names, other columns, POS and POSITION (the rightmost
  // counts), comments, 12a read as 12, equal places ranked by name as text.
  header_map(
      "# a comment\n"
      "snp_id extra chr pos position\n"
      "rs3 x 2 999 12a # rest\n"
      "rs20 x 2 1 12\n"
      "b x 1 1 40\n"
      "a x 1 1 40\n",
      4, 1);
  const std::string out = test::capture_stdout([] { read_map_file(); });
  // Names are filled with blanks to 52 characters: 48 after rs20, 49 after rs3 and 51 after a
  // one-letter name.
  const std::string pad(48, ' ');
  EXPECT_EQ(out,
            " Columns\n"
            "  SNP_ID            1\n"
            "  CHR            3\n"
            "  POS            5\n"
            "\n Reading MAP file: \"map.txt\" - 4 SNPs out of 4\n"
            "         1          2         12 rs3" +
                std::string(49, ' ') +
                "\n"
                "         2          2         12 rs20" +
                pad +
                "\n"
                "         3          1         40 b" +
                std::string(51, ' ') +
                "\n"
                "         4          1         40 a" +
                std::string(51, ' ') +
                "\n"
                "\n    Min and max # of chromosome: 1 2\n"
                "    Min and max # of SNP: 1 4\n");
  // Rows stay in file order and only the first number ranks them. Chromosome 1 comes first, where
  // a and b tie at 40 and a goes before b, giving 1 and 2. On chromosome 2 both SNPs sit at 12,
  // and rs20 goes before rs3 because the character 2 is below 3, giving 3 and 4.
  const std::vector<std::array<int32_t, 3>> want = {{4, 2, 12}, {3, 2, 12}, {2, 1, 40}, {1, 1, 40}};
  EXPECT_EQ(table(), want);
  // The stored name keeps its filling blanks, so a comparison needs either the full width or a
  // prefix.
  EXPECT_EQ(genomic_map_state().map_names[1], "rs20" + pad);
  // A second read in the same run replaces the table and the names.
  header_map("SNP_ID CHR POS\nz 3 7\nq 3 5\n", 2);
  test::capture_stdout([] { read_map_file(); });
  // Both SNPs are on chromosome 3, so position decides: q at 5 gets rank 1 and z at 7 gets rank 2,
  // against their order in the file.
  const std::vector<std::array<int32_t, 3>> second = {{2, 3, 7}, {1, 3, 5}};
  EXPECT_EQ(table(), second);
  // Four names were stored by the first read, so a size of 2 shows that the list was replaced and
  // not extended.
  ASSERT_EQ(genomic_map_state().map_names.size(), 2u);
  EXPECT_EQ(genomic_map_state().map_names[0].substr(0, 2), "z ");
}

TEST_F(GenomicMap, HeaderFileEchoesTwentyLines) {
  // The header uses a second set of accepted column names. Positions fall from 99 to 75 while the
  // lines go up, so the ranks must run exactly against the file order.
  std::string text = "NAME CHROMOSOME BPPOS\n";
  for (int k = 1; k <= 25; ++k) text += "m" + std::to_string(k) + " 1 " + std::to_string(100 - k) + "\n";
  header_map(text, 25, 1);
  const std::string out = test::capture_stdout([] { read_map_file(); });
  EXPECT_NE(out.find("        20          1         80 m20 "), std::string::npos);
  EXPECT_EQ(out.find("        21          1"), std::string::npos);
  for (int k = 1; k <= 25; ++k) EXPECT_EQ(table()[static_cast<size_t>(k - 1)][0], 26 - k);
  // With msg 0 the same file prints neither columns nor lines, while the summary and the ranges
  // stay.
  header_map(text, 25, 0);
  EXPECT_EQ(test::capture_stdout([] { read_map_file(); }),
            "\n Reading MAP file: \"map.txt\" - 25 SNPs out of 25\n"
            "\n    Min and max # of chromosome: 1 1\n"
            "    Min and max # of SNP: 1 25\n");
}

TEST_F(GenomicMap, ChromosomeInformationFile) {
  // This format has no header: each line gives SNP index, chromosome and position. The last line
  // shows that commas separate values as blanks do.
  test::write_file("chr.txt", "3 2 10\n1 1 50\n2,1,20\n");
  GenomicOptions& o = genomic_options_state();
  o.map_file = "chr.txt";
  o.use_map = true;
  genomic_genotype_store().n_snp = 3;
  EXPECT_EQ(test::capture_stdout([] { read_genomic_map(); }),
            "\n Reading MAP file: \"chr.txt\" - 3 SNPs out of 3\n"
            "\n    Min and max # of chromosome: 1 2\n"
            "    Min and max # of SNP: 1 3\n");
  // Without sort_map the first number is the index from the file, and the rows are not reordered.
  const std::vector<std::array<int32_t, 3>> as_read = {{3, 2, 10}, {1, 1, 50}, {2, 1, 20}};
  EXPECT_EQ(table(), as_read);
  o.sort_map = true;
  test::capture_stdout([] { read_genomic_map(); });
  // With sort_map the index gives way to the rank by chromosome and position: chromosome 1 at 20
  // is first, at 50 second, and chromosome 2 third. The first row shows 3 both times only because
  // its index equals its rank.
  const std::vector<std::array<int32_t, 3>> ranked = {{3, 2, 10}, {2, 1, 50}, {1, 1, 20}};
  EXPECT_EQ(table(), ranked);
  // Stops: index 0, index above the SNP count, a real position, X.
  const std::pair<const char*, const char*> bad[] = {
      {"0 1 1\n1 1 2\n3 1 3\n", " SNP index equal 0, and should be > 0\n"},
      {"1 1 1\n2 1 2\n9 1 3\n", " Error in reading CHRINFO: SNP id > # SNP           9           3\n"},
      {"1 1 1\n2 1 2.5\n3 1 3\n", " POS sould be integer not real\n            2           1 2.5\n"},
      {"1 1 1\n2 X 2\n3 1 3\n", " Error in reading CHRINFO: different number of SNP            1           3\n"},
  };
  // The last case differs from the header format: an X ends the reading instead of counting as 0,
  // so one line is counted against three SNPs. The options, with sort_map on, carry over from
  // above.
  for (const auto& [text, tail] : bad) {
    test::write_file("chr.txt", text);
    const std::string out = test::expect_stop([] { read_genomic_map(); });
    ASSERT_GE(out.size(), std::string(tail).size()) << text;
    EXPECT_EQ(out.substr(out.size() - std::string(tail).size()), tail) << text;
  }
}

// A map of `chrs[i]` for SNP i on every animal of a small store.
void map_of(const std::vector<int32_t>& chrs, int32_t n_anim = 2) {
  // Every genotype starts as 1, so a SNP that is dropped stands out by its stored 5.
  fill_store(GenotypeRows(static_cast<size_t>(n_anim), std::vector<double>(chrs.size(), 1.0)), false);
  GenomicMapState& m = genomic_map_state();
  m.present = true;
  // Rows are appended below, so the table is emptied first. SNP i gets i + 1 both as rank and as
  // position.
  m.map_table.clear();
  for (size_t i = 0; i < chrs.size(); ++i)
    m.map_table.push_back({static_cast<int32_t>(i + 1), chrs[i], static_cast<int32_t>(i + 1)});
  genomic_options_state().use_map = true;
}

TEST_F(GenomicMap, IncludeAndExcludeChromosomes) {
  std::vector<int32_t> chrs;
  // Two SNPs for each of 29 chromosomes make 58. Keeping chromosomes 1 to 3 leaves 6, so 52 SNPs
  // on 26 chromosomes go.
  for (int32_t c = 1; c <= 29; ++c) chrs.insert(chrs.end(), {c, c});
  map_of(chrs);
  GenomicOptions& o = genomic_options_state();
  o.include_chr = true;
  o.include_chr_list = {1, 2, 3};
  std::vector<int8_t> flags(chrs.size(), 0);
  // Index 10 is the first SNP of chromosome 6, which is dropped. Its earlier flag 1 must be
  // overwritten by 4, and the SNP still counts among the 52.
  flags[10] = 1;
  const std::string out = test::capture_stdout([&] {
    // The order matters: the first call turns the include list into entries of the exclude list,
    // and the second call acts on that list.
    include_chromosomes();
    exclude_chromosomes(genomic_genotype_view(), flags);
  });
  std::string list = "4";
  for (int32_t c = 5; c <= 29; ++c) list += " " + std::to_string(c);
  EXPECT_EQ(out, "\n Excluded 52 SNPs from 26 chromosomes: " + list + "\n");
  for (size_t i = 0; i < chrs.size(); ++i) {
    EXPECT_EQ(flags[i], chrs[i] >= 4 ? 4 : 0) << i;
    EXPECT_EQ(stored(1, static_cast<int32_t>(i)), chrs[i] >= 4 ? 5.0 : 1.0);
  }
  // Every chromosome included: nothing dropped.
  o.exclude_chr = false;
  // The first pass left 4 to 29 in this list. Chromosomes already listed for exclusion are kept
  // when the include list is worked through, as the next test shows, so the list has to be emptied
  // here.
  o.exclude_chr_list.clear();
  o.include_chr_list.clear();
  for (int32_t c = 1; c <= 29; ++c) o.include_chr_list.push_back(c);
  std::vector<int8_t> none(chrs.size(), 0);
  EXPECT_EQ(test::capture_stdout([&] {
              include_chromosomes();
              exclude_chromosomes(genomic_genotype_view(), none);
            }),
            "\n Excluded 0 SNPs from 0 chromosomes: \n");
  // Only the flags can tell here, since the store still holds the 5s written by the first pass.
  EXPECT_EQ(std::count(none.begin(), none.end(), 0), static_cast<long>(chrs.size()));
}

TEST_F(GenomicMap, BothListsAndScatteredChromosomes) {
  // Chromosome 3 in two runs, a chromosome below 1, a listed chromosome
  // absent from the map.
  map_of({1, 3, 2, 3, -1, 4});
  GenomicOptions& o = genomic_options_state();
  o.msg = 1;
  o.include_chr = true;
  o.include_chr_list = {1, 2, 3, 4};
  o.exclude_chr = true;
  o.exclude_chr_list = {9, 3, -1, 3};
  std::vector<int8_t> flags(6, 0);
  const std::string out = test::capture_stdout([&] {
    include_chromosomes();
    exclude_chromosomes(genomic_genotype_view(), flags);
  });
  // The given list comes back in rising order with the repeated 3 removed. The include list adds
  // nothing to it, because 1 to 4 are all included.
  EXPECT_EQ(o.exclude_chr_list, (std::vector<int32_t>{-1, 3, 9}));
  // The lines for single chromosomes follow the map, so 3 comes before -1 and its second run
  // prints no new line. Chromosome 9 has no SNP and gets no line, yet it counts among the three
  // chromosomes.
  EXPECT_EQ(out,
            "\n Include Chromosomes from analysis: 1 2 3 4\n"
            "\n Exclude Chromosomes from analysis: -1 3 9\n"
            "   Exclude chr: 3\n"
            "   Exclude chr: -1\n"
            "\n Excluded 3 SNPs from 3 chromosomes: -1 3 9\n");
  EXPECT_EQ(flags, (std::vector<int8_t>{0, 4, 0, 4, 4, 0}));
  // Without a map both stop before changing anything.
  genomic_map_state().present = false;
  o.use_map = false;
  EXPECT_NE(test::expect_stop([] { include_chromosomes(); }).find("Map file not given"), std::string::npos);
}

TEST_F(GenomicMap, SexChromosomeMasking) {
  std::vector<int32_t> chrs;
  for (int32_t c = 1; c <= 29; ++c) chrs.push_back(c);
  // Chromosomes 30 and 31 alternate, and all 500 SNPs are expected to be masked with sex_chr at
  // 30. The option is thus a lower bound and not a single chromosome.
  for (int k = 0; k < 500; ++k) chrs.push_back(30 + k % 2);
  map_of(chrs, 1);
  genomic_options_state().sex_chr = 30;
  std::vector<int8_t> flags(chrs.size(), 0);
  // The flags fall on indices 29, 36 and so on up to 162, all within the sex chromosomes, which
  // leaves 480 of the 500 without a flag.
  for (int k = 0; k < 20; ++k) flags[29 + 7 * static_cast<size_t>(k)] = 1;
  std::vector<int8_t> before = flags;
  const std::string out = test::capture_stdout([&] {
    // Mode s hides the sex SNPs and mode u brings their own flags back. Mode x prints nothing and
    // changes nothing. The flag set between the two calls has to survive, so unmasking must not
    // restore the whole vector.
    mask_sex_chromosome(flags, 's');
    flags[0] = 6;  // the check flags an autosomal SNP
    mask_sex_chromosome(flags, 'u');
    mask_sex_chromosome(flags, 'x');
  });
  EXPECT_EQ(out,
            "\n    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 500\n"
            "    SNPs from sex chr with no flags: 480\n"
            "\n    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: 500\n"
            "    SNPs from sex chr with no flags: 480\n");
  before[0] = 6;
  EXPECT_EQ(flags, before);
  // With 0 or a negative number there is nothing to mask: the pair of calls prints the notice once
  // and leaves the flags alone.
  for (const int32_t sex : {0, -3}) {
    genomic_options_state().sex_chr = sex;
    EXPECT_EQ(test::capture_stdout([&] {
                mask_sex_chromosome(flags, 's');
                mask_sex_chromosome(flags, 'u');
              }),
              "\n    No sex Chromosome information is available !!\n"
              "    QC for parent-progeny conflicts, HWE or heritability of gene content, could eliminate SNPs in "
              "sex Chr\n"
              "    Provide map information and sex Chr to perform QC using autosomes\n");
    EXPECT_EQ(flags, before);
  }
}

TEST_F(GenomicMap, HardyWeinbergAgainstCountsByHand) {
  // 100 animals. SNP 0: 20 heterozygotes of 100 at p 0.5 (removed). SNP 1:
  // 50 of 60 typed (0.833, removed); SNP 2: 30 of 60 typed (0.5, kept); SNP
  // 3: 25 of 100 at threshold 0.25 exactly (kept); SNP 4: all missing (not
  // tested); SNP 5 on the sex chromosome, 0 of 100 (masked, kept); SNP 6
  // already flagged.
  const int32_t na = 100;
  GenotypeRows rows(na, std::vector<double>(7, 0.0));
  for (int32_t k = 0; k < na; ++k) {
    auto& r = rows[static_cast<size_t>(k)];
    r[0] = k < 20 ? 1 : (k % 2 == 0 ? 0 : 2);
    // The missing code 5 from animal 60 on tests the divisor: 50 of 60 is 0.833, but 50 of all 100
    // would be exactly the expected 0.5 and the SNP would stay.
    r[1] = k >= 60 ? 5 : (k < 50 ? 1 : 0);
    r[2] = k >= 60 ? 5 : (k < 30 ? 1 : 2);
    // 0.25 against an expected 0.5 differs by exactly 0.25, with no rounding in binary, so this
    // SNP shows that only a difference above the threshold removes.
    r[3] = k < 25 ? 1 : 0;
    r[4] = 5;
    r[5] = k % 2 == 0 ? 0 : 2;
    r[6] = 0;
  }
  for (const bool transposed : {false, true}) {
    for (const int team : {1, 3}) {
      reset_genomic_states();
      fill_store(rows, transposed);
      GenomicOptions& o = genomic_options_state();
      o.hwe = true;
      o.hwe_threshold = 0.25;
      o.sex_chr = 30;
      o.use_map = true;
      GenomicMapState& m = genomic_map_state();
      m.present = true;
      for (int32_t i = 0; i < 7; ++i) m.map_table.push_back({i + 1, i == 5 ? 30 : 1, i});
      std::vector<int8_t> flags = {0, 0, 0, 0, 0, 0, 1};
      // The frequencies are handed in and not derived from the genotypes. At 0.5 the expected
      // share of heterozygotes is 2 x 0.5 x 0.5 = 0.5 for each SNP under test.
      const std::vector<double> freq = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0};
      const std::string out = test::capture_stdout([&] { qc_hwe(genomic_genotype_view(), freq, flags, team); });
      EXPECT_EQ(out,
                "\n    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 1\n"
                "    SNPs from sex chr with no flags: 1\n"
                "\n    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: 1\n"
                "    SNPs from sex chr with no flags: 1\n"
                "\n Quality control - HWE SNPs removed: 2\n");
      // SNP 5 would differ by 0.5 if it were tested, so its 0 shows that the mask held and was
      // taken off again. SNP 6 keeps flag 1 and is not among the two counted.
      EXPECT_EQ(flags, (std::vector<int8_t>{6, 6, 0, 0, 0, 0, 1}));
      for (int32_t k = 0; k < na; ++k) {
        // A removal also overwrites the SNP's genotypes with 5 for every animal, while a kept SNP
        // stays as it was.
        EXPECT_EQ(stored(k, 0), 5.0);
        EXPECT_EQ(stored(k, 1), 5.0);
        EXPECT_EQ(stored(k, 3), rows[static_cast<size_t>(k)][3]);
      }
    }
  }
}

// Animal counts that leave 0 to 3 genotypes beyond the vector width, every
// build the processor runs, both layouts: the flags are those of counting
// each SNP's heterozygotes and calls one genotype at a time.
TEST_F(GenomicMap, HardyWeinbergCountsOnEveryBuildAndWidth) {
  // The fixed seed gives the same genotypes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // 36 to 39 leave 0 to 3 animals after groups of four, and 1 and 3 never fill a group.
  for (const int32_t na : {1, 3, 36, 37, 38, 39}) {
    const int32_t ns = 40;
    GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns), 0.0));
    for (auto& r : rows)
      for (double& g : r) g = static_cast<double>(std::array<int, 5>{0, 1, 1, 2, 5}[rng() % 5]);
    std::vector<double> freq(static_cast<size_t>(ns));
    for (double& p : freq) p = static_cast<double>(rng() % 101) / 100.0;
    std::vector<int8_t> want(static_cast<size_t>(ns), 0);
    for (int32_t i = 0; i < ns; ++i) {
      int32_t het = 0, calls = 0;
      for (const auto& r : rows) {
        het += r[static_cast<size_t>(i)] == 1.0 ? 1 : 0;
        calls += r[static_cast<size_t>(i)] != 5.0 ? 1 : 0;
      }
      const double p = freq[static_cast<size_t>(i)];
      // A SNP without a call stays unflagged and must not reach the division; with one animal a
      // single missing genotype is enough for that. The comparison is strict, as in the check
      // under test.
      if (calls > 0 && std::abs(static_cast<double>(het) / calls - 2.0 * p * (1.0 - p)) > 0.25)
        want[static_cast<size_t>(i)] = 6;
    }
    for (const int cap : {0, -1})
      for (const bool transposed : {false, true}) {
        reset_genomic_states();
        runtime::cpu_state().build_cap = cap;
        fill_store(rows, transposed);
        genomic_options_state().hwe = true;
        genomic_options_state().hwe_threshold = 0.25;
        std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
        test::capture_stdout([&] { qc_hwe(genomic_genotype_view(), freq, flags, 2); });
        // The cap is process-wide, so it is put back before the result is judged and cannot reach
        // the next round or another test.
        runtime::reset_cpu_state();
        EXPECT_EQ(flags, want) << na << " " << cap << " " << transposed;
      }
  }
}

TEST_F(GenomicMap, ExcludedSamples) {
  fill_store(GenotypeRows(10, std::vector<double>(2, 0.0)), false);
  GenomicOptions& o = genomic_options_state();
  o.exclude_sample = true;
  // Animals are numbered from 1 to 10 here. Numbers 3 and 7 are valid, 3 is repeated, and 0, 11
  // and -2 match no animal.
  o.exclude_sample_list = {3, 7, 0, 11, 3, -2};
  // Index 6 is animal 7: its earlier flag must give way to 4.
  genomic_genotype_store().GenFlag[6] = 1;
  // The 6 is the length of the list, with the repeat and the unknown numbers included, although
  // just two animals are flagged.
  EXPECT_EQ(test::capture_stdout([] { exclude_samples(); }),
            "\n Excluded samples from analysis: 6\n"
            " excludeSample: no genotyped animal with number, ignored: 0\n"
            " excludeSample: no genotyped animal with number, ignored: 11\n"
            " excludeSample: no genotyped animal with number, ignored: -2\n");
  EXPECT_EQ(genomic_genotype_store().GenFlag, (std::vector<int32_t>{0, 0, 4, 0, 0, 0, 4, 0, 0, 0}));
}

}  // namespace
}  // namespace orvex::genomic

namespace orvex::genomic {
namespace {

// 200 animals by 60 SNPs drawn with heterozygote excess or deficit, complete
// and with 10 % missing; the ".removed" lists are the SNPs (from 1) with
// |O(HET) - E(HET)| > 0.15 in the report of plink1.9 --hardy --nonfounders on
// the same genotypes.
TEST_F(GenomicMap, HardyWeinbergAgreesWithPlink) {
  for (const std::string name : {"complete", "missing10"}) {
    const std::string dir = std::string(ORVEX_TEST_DATA) + "/genomic/hwe/";
    std::istringstream lines(test::read_file(dir + name + ".txt"));
    GenotypeRows rows;
    for (std::string line; std::getline(lines, line);) {
      rows.emplace_back();
      // One line is one animal and each character one genotype, so a blank or any other separator
      // in the data would be taken for a genotype.
      for (const char c : line) rows.back().push_back(c - '0');
    }
    std::istringstream listed(test::read_file(dir + name + ".removed"));
    std::vector<int8_t> want(rows[0].size(), 0);
    // The list counts SNPs from 1 and the flags from 0.
    for (int32_t i; listed >> i;) want[static_cast<size_t>(i - 1)] = 6;
    std::vector<double> freq(rows[0].size(), 0.0);
    for (size_t i = 0; i < freq.size(); ++i) {
      double sum = 0.0, calls = 0.0;
      for (const auto& r : rows)
        if (r[i] != 5.0) {
          sum += r[i];
          calls += 1.0;
        }
      // The frequency rests on called genotypes alone: 0, 1, 2 and a missing one give 3 / 6 = 0.5.
      // Each SNP needs at least one call, or this divides zero by zero.
      freq[i] = sum / (2.0 * calls);
    }
    for (const bool transposed : {false, true}) {
      for (const int team : {1, 4}) {
        reset_genomic_states();
        fill_store(rows, transposed);
        // The threshold stays at its default. The lists were made for 0.15, so another default
        // would need new lists.
        genomic_options_state().hwe = true;
        std::vector<int8_t> flags(rows[0].size(), 0);
        const std::string out = test::capture_stdout([&] { qc_hwe(genomic_genotype_view(), freq, flags, team); });
        EXPECT_EQ(out,
                  "\n    No sex Chromosome information is available !!\n"
                  "    QC for parent-progeny conflicts, HWE or heritability of gene content, could eliminate SNPs "
                  "in sex Chr\n"
                  "    Provide map information and sex Chr to perform QC using autosomes\n"
                  "\n Quality control - HWE SNPs removed: 24\n")
            << name;
        EXPECT_EQ(flags, want) << name << transposed << team;
        // One animal's whole row is compared: 5 at each removed SNP and the original genotype
        // elsewhere.
        for (size_t i = 0; i < want.size(); ++i)
          EXPECT_EQ(stored(7, static_cast<int32_t>(i)), want[i] == 6 ? 5.0 : rows[7][i]) << name << i;
      }
    }
  }
}

}  // namespace
}  // namespace orvex::genomic

namespace orvex::genomic {
namespace {

// The driver reads the map, drops chromosomes 2 to 29 before the heterozygosity
// check (so that the check does not count the all-heterozygous SNP of
// chromosome 2), masks
// the sex chromosome around the check, and flags the listed animal.
TEST_F(GenomicMap, DriverRunsTheMapChecksInOrder) {
  GenotypeRows rows;
  // The second SNP has 5 heterozygotes, 3 zeros and 2 twos, so p is 9 / 20 = 0.45 and the expected
  // 0.495 is close to the observed 0.5. The other three are all heterozygous, 1 against 0.5, and
  // would be removed if tested.
  for (int32_t k = 0; k < 10; ++k) rows.push_back({1, k % 2 == 0 ? 1.0 : (k % 4 == 1 ? 0.0 : 2.0), 1, 1});
  fill_store(rows, false);
  test::write_file("map.txt", "SNP_ID CHR POS\ns1 1 10\ns2 1 20\ns3 2 5\ns4 30 1\n");
  GenomicOptions& o = genomic_options_state();
  o.map_file = "map.txt";
  o.use_map = true;
  o.map_has_header = true;
  o.include_chr = true;
  o.include_chr_list = {1, 30};
  o.sex_chr = 30;
  o.hwe = true;
  o.exclude_sample = true;
  o.exclude_sample_list = {2, 99};
  int32_t g = 1, f = 2;
  const std::string out = test::capture_stdout([&] { PRECREATEG(g, f, 2); });
  std::string dropped = "2";
  // The screen names every number from 2 to 29, although the map has a SNP on chromosome 2 alone:
  // 28 chromosomes but one SNP.
  for (int32_t c = 3; c <= 29; ++c) dropped += " " + std::to_string(c);
  // This is one unbroken text, so it also fixes the order of mask, check and sample list and
  // allows no other output between them.
  const std::string expected =
      "\n    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 1\n"
      "    SNPs from sex chr with no flags: 1\n"
      "\n    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: 1\n"
      "    SNPs from sex chr with no flags: 1\n"
      "\n Quality control - HWE SNPs removed: 1\n"
      "\n Excluded samples from analysis: 2\n"
      " excludeSample: no genotyped animal with number, ignored: 99\n";
  const size_t dropped_at = out.find("\n Excluded 1 SNPs from 28 chromosomes: " + dropped + "\n");
  ASSERT_NE(dropped_at, std::string::npos) << out;
  // A failed find gives npos, which is greater than any position and would pass here, so the next
  // line checks for the text itself.
  EXPECT_GT(out.find(expected), dropped_at) << out;
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // Of four SNPs, s3 goes with its chromosome and s1 by the heterozygosity check, which leaves s2
  // and s4.
  EXPECT_NE(out.find(" Number of effective SNPs (after QC): 2\n"), std::string::npos) << out;
  EXPECT_EQ(genomic_genotype_store().GenFlag, (std::vector<int32_t>{0, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  // SNP s4 has the lowest position but the highest chromosome, so it ranks last.
  EXPECT_EQ(genomic_map_state().map_table[3], (std::array<int32_t, 3>{4, 30, 1}));
}

}  // namespace
}  // namespace orvex::genomic
