// The quick checks, file checks, genotype reading and list steps on a record:
// the fields they fill, the identifier table they size and the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "hashing/hash_table.h"
#include "qc/qc_parameters.h"
#include "qc/qc_steps.h"
#include "qc_test_support.h"
#include "runtime/big_alloc.h"

namespace orvex::qc {
namespace {

using testing::TempDir;
namespace rt = orvex::runtime;

// Drives the input steps on a `QC_PARAMETERS` record and checks what they leave in it. A test sets
// file names and switches on a record with screen and log output off, then calls
// `qc_quick_checks`, `qc_genomic_checks` and `qc_genomic_read` in that order, as far as it needs
// them. The first sets the counts and sizes the identifier table, the second loads codes,
// frequencies and chromosomes, and the third fills the genotype store and the table.
// `qc_additional_file_checks` comes last because its lists are resolved against chromosomes and
// identifiers already loaded.
QC_PARAMETERS quiet_record() {
  QC_PARAMETERS p;
  p.screen = 0;
  p.log_unit = -1;
  return p;
}

// The key width is the longest identifier of both files rounded up to a multiple of four, with one
// key word per four characters: 10 gives 12 and 3, 8 stays 8 and 2. One line in each file gives 2
// / 0.7 = 2.86, truncated to 2 entries.
TEST(QcInputSteps, QuickChecksSizeTheIdentifierTable) {
  TempDir dir;
  struct C {
    std::string ped;
    std::string genotypes;
    int32_t key_chars, key_words;
    int64_t entries;
  } cases[] = {
      // 9-character pedigree identifiers, 10-character marker identifiers: 12 and 3.
      {"ABCDEFGHI 0 0\n", "ABCDEFGHIJ 012\n", 12, 3, 2},
      {"ABCDEFGH 0 0\n", "ABCDEFGH x 012\n", 8, 2, 2},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file("ped"), c.ped);
    testing::write_file(dir.file("g"), c.genotypes);
    QC_PARAMETERS p = quiet_record();
    p.lpedfile = true;
    p.pedfile = dir.file("ped");
    p.lsnpfile = true;
    p.snpfile = dir.file("g");
    qc_quick_checks(p);
    EXPECT_EQ(p.ped_id_width, c.key_chars);
    EXPECT_EQ(p.pedigree_key_chars, c.key_chars);
    EXPECT_EQ(p.id_table.keylen, c.key_words);
    EXPECT_EQ(p.id_table.nentry, c.entries);
  }
  // 70 pedigree lines and 30 marker lines: 100 / 0.7f truncated is 142.
  std::string ped, geno;
  for (int i = 0; i < 70; ++i) ped += "P" + std::to_string(100 + i) + " 0 0\n";
  for (int i = 0; i < 30; ++i) geno += "G" + std::to_string(100 + i) + " 012\n";
  testing::write_file(dir.file("ped"), ped);
  testing::write_file(dir.file("g"), geno);
  QC_PARAMETERS p = quiet_record();
  p.lpedfile = p.lsnpfile = true;
  p.pedfile = dir.file("ped");
  p.snpfile = dir.file("g");
  qc_quick_checks(p);
  EXPECT_EQ(p.id_table.nentry, 142);
}

TEST(QcInputSteps, ChecksAndReadFillTheRecord) {
  TempDir dir;
  testing::write_file(dir.file("g"), "head\nAN01 x 01250120501201205\nAN02 y 22222000001111155\n");
  testing::write_file(
      dir.file("m"), "SNP_ID CHR POS\n" + [] {
        std::string s;
        // Markers 16 and 17 go on chromosome 30, which the record lists as a sex chromosome; the
        // others go on 1.
        for (int i = 1; i <= 17; ++i)
          s += "rs" + std::to_string(i) + (i > 15 ? " 30 " : " 1 ") + std::to_string(i) + "\n";
        return s;
      }());
  testing::write_file(dir.file("x"), "11 AN01\n12 AN02\n");
  testing::write_file(dir.file("f"), [] {
    std::string s;
    for (int i = 1; i <= 17; ++i) s += std::to_string(i) + " 0.5\n";
    return s;
  }());
  QC_PARAMETERS p = quiet_record();
  p.lsnpfile = p.lmapfile = p.lxrefid = p.lmaffile = true;
  p.snpfile = dir.file("g");
  p.snpfile_header = 1;
  p.mapfile = dir.file("m");
  p.xrefid = dir.file("x");
  p.maffile = dir.file("f");
  p.sex_chr = {30};
  p.nsex_chr = 1;
  qc_quick_checks(p);
  EXPECT_EQ(p.nanimal, 2);
  EXPECT_EQ(p.nmarker, 17);
  // A word holds 16 markers, so the seventeenth opens a second: (17 - 1) / 16 + 1 = 2.
  EXPECT_EQ(p.nword, 2);
  EXPECT_TRUE(p.map_header);
  EXPECT_EQ(p.map_name_column, 1);
  qc_genomic_checks(p);
  EXPECT_EQ(p.xref_code, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(p.allele_freq.size(), 17u);
  ASSERT_EQ(p.chromosome.size(), 17u);
  EXPECT_EQ(p.chromosome[0], 1);
  EXPECT_EQ(p.chromosome[16], -30);
  qc_genomic_read(p);
  // Two animals of two words each, an animal's words side by side, so index 1 is the second word
  // of animal 1.
  ASSERT_EQ(p.genotypes_pack32.size(), 4u);
  // Animal 1, marker 17 ('5') is missing: word 2 of animal 1 is 0.
  EXPECT_EQ(p.genotypes_pack32[1], 0);
  // Entry 0 is a filler so that animals are indexed from 1. The other entries give the animal's
  // table slot, whose first data word leads back to the animal number.
  ASSERT_EQ(p.id_row.size(), 3u);
  EXPECT_EQ(p.id_row[0], 0);
  EXPECT_EQ(p.id_table.data(1, p.id_row[1]), 1);
  EXPECT_EQ(p.id_table.data(1, p.id_row[2]), 2);

  // Lists: marker names through the map's header, animals through the XrefID layout.
  testing::write_file(dir.file("ex"), "rs2\nrs17\n");
  testing::write_file(dir.file("sa"), "12 AN02\n");
  p.lexclude_marker_list = true;
  p.exclude_marker_list = dir.file("ex");
  p.lskip_animal_list = true;
  p.skip_animal_list = dir.file("sa");
  p.exclude_chr = {1};
  p.nexclude_chr = 1;
  qc_additional_file_checks(p);
  int32_t excluded = 0;
  for (int32_t v : p.exclude_marker_ids) excluded += v == -1 ? 1 : 0;
  EXPECT_EQ(excluded, 16);  // rs17 from the list, 1..15 on chromosome 1, rs2 once
  EXPECT_EQ(p.skip_animal_ids, (std::vector<int32_t>{0, -1}));
}

TEST(QcInputSteps, RealGenotypesSwitchTheStorage) {
  TempDir dir;
  testing::write_file(dir.file("g"), "AN01 0.501.25\nAN02 2.000.00\n");
  QC_PARAMETERS p = quiet_record();
  p.lsnpfile = true;
  p.snpfile = dir.file("g");
  qc_quick_checks(p);
  EXPECT_EQ(p.marker_storage, "real64");
  EXPECT_TRUE(p.real_genotypes);
  qc_genomic_checks(p);
  qc_genomic_read(p);
  // Values are four characters wide without separators, so `0.501.25` is 0.50 and 1.25. They are
  // stored marker by marker, unlike the packed words, which are grouped by animal.
  EXPECT_EQ(p.genotypes_real64, (std::vector<double>{0.5, 2.0, 1.25, 0.0}));
}

TEST(QcInputSteps, RunThatCannotFitInMemoryStopsBeforeTouchingItsArrays) {
  TempDir dir;
  testing::write_file(dir.file("g"), "AN01 " + std::string(1000, '1') + "\nAN02 " + std::string(1000, '0') + "\n");
  QC_PARAMETERS p = quiet_record();
  p.lsnpfile = true;
  p.snpfile = dir.file("g");
  qc_quick_checks(p);
  qc_genomic_checks(p);
  // 1000 markers need about 130 KB beside the store: 100 KB cannot hold them.
  rt::memory_limit_state().override_bytes = 100000;
  // The screen is switched on because the stop's message is looked for in the captured output.
  p.screen = 1;
  const std::string out = orvex::test::expect_stop([&] { qc_genomic_read(p); });
  // The limit is shared state outside the record; left in place it would also bind later tests.
  rt::reset_memory_limit_state();
  EXPECT_NE(out.find("no memory available"), std::string::npos) << out;
  // The store is still empty after the stop, so the same record can be read again below.
  EXPECT_TRUE(p.genotypes_pack32.empty());
  // With room enough the same read goes through.
  rt::memory_limit_state().override_bytes = 1000000;
  p.screen = 0;
  qc_genomic_read(p);
  rt::reset_memory_limit_state();
  // Each of the two animals needs (1000 - 1) / 16 + 1 = 63 words.
  EXPECT_EQ(p.genotypes_pack32.size(), 2u * 63u);
  EXPECT_GT(rt::memory_available_bytes(), 0);
}

TEST(QcInputSteps, DryRunLeavesTheRecordAlone) {
  TempDir dir;
  testing::write_file(dir.file("g"), "AN01 012\n");
  QC_PARAMETERS p = quiet_record();
  p.lsnpfile = true;
  p.snpfile = dir.file("g");
  p.dry_run = true;
  qc_quick_checks(p);
  qc_genomic_checks(p);
  qc_genomic_read(p);
  EXPECT_EQ(p.id_table.nentry, -1);
  EXPECT_EQ(p.nmarker, 0);
  EXPECT_TRUE(p.genotypes_pack32.empty());
}

}  // namespace
}  // namespace orvex::qc
