// The genotype-pedigree consistency step: counts of genotyped animals
// outside the pedigree or with an unknown parent, and the pedigree of the
// genotyped animals in genotype indices, with identifiers or XrefID codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_steps.h"
#include "qc_pedigree_test_util.h"
#include "qc_test_support.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;

// What the marker reader leaves: each genotyped identifier entered in file
// order with data words 2 and 3 lowered once.
void insert_genotyped(QC_PARAMETERS& p, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    int32_t entry = 0;
    int64_t slot = 0;
    const std::vector<int32_t> key = hs::pack_string_i4(4 * p.id_table.keylen, id);
    hs::hash_find_or_insert(key, p.id_table, entry, slot);
    hs::hash_find(key, p.id_table, entry, slot);
    p.id_table.data(2, slot) -= 1;
    p.id_table.data(3, slot) -= 1;
  }
  p.lsnpfile = true;
  p.nanimal = static_cast<int32_t>(ids.size());
}

struct StepRun {
  std::string screen;
  std::string log;
};

// Runs the pedigree step quietly, then the consistency step with a log.
StepRun run_steps(QC_PARAMETERS& p, const TempDir& dir) {
  p.screen = 0;
  capture_stdout([&] { qc_pedigree_checks(p); });
  p.screen = 1;
  rt::OpenOptions o;
  o.file = dir.file("run.log");
  o.status = rt::OpenStatus::replace;
  EXPECT_EQ(rt::open_unit(94, o), 0);
  p.log_unit = 94;
  StepRun r;
  r.screen = capture_stdout([&] { qc_genotype_pedigree_consistency(p); });
  rt::close_unit(94);
  p.log_unit = -1;
  r.log = read_file(dir.file("run.log"));
  return r;
}

TEST(GenotypePedigree, CharacterIdentifiers) {
  TempDir dir;
  // G2 is named only as a parent, S9 is in the pedigree but not genotyped.
  write_file(dir.file("p.ped"), "G3 G1 G2\nG1 0 0\nG4 S9 G2\n");
  QC_PARAMETERS p;
  pedigree_params(p, dir.file("p.ped"), dir.file("g.dot"), 1);
  insert_genotyped(p, {"G1", "G2", "G3", "G4"});
  const StepRun r = run_steps(p, dir);
  EXPECT_EQ(r.screen,
            "\nGenotypes-pedigree consistency:\n"
            "   format                      = general character IDs\n"
            "   number of genotypes         = 4\n"
            "   [Warning] see the log file for details.\n"
            "   genotyped not in pedigree   = 1 (25.0 % of genotyped animals)\n"
            "   genotyped w/unknwon parent  = 2 (50.0 % of genotyped animals)\n");
  EXPECT_NE(r.log.find("   [Warning] genotyped animal G2 not found in pedigree.\n"), std::string::npos);
  // Exactly 50 % gives no note.
  EXPECT_EQ(r.log.find("NOTE"), std::string::npos);
  EXPECT_EQ(p.genotyped_ped, (std::vector<int32_t>{0, 0, 0, 0, 1, 2, 0, 2}));
  EXPECT_EQ(p.xref_code, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(GenotypePedigree, NoteWhenMostLackPedigree) {
  TempDir dir;
  write_file(dir.file("p.ped"), "A S D\nB S 0\nC S 0\nE S 0\nF S D\n");
  QC_PARAMETERS p;
  pedigree_params(p, dir.file("p.ped"), dir.file("g.dot"), 1);
  insert_genotyped(p, {"A", "B", "C", "E", "F"});
  const StepRun r = run_steps(p, dir);
  EXPECT_NE(r.screen.find("   genotyped w/unknwon parent  = 3 (60.0 % of genotyped animals)\n"
                          "   NOTE: More than 50% of genotyped animals have missing pedigree.\n"
                          "         Please make sure the pedigree file is correct especially when "
                          "using a XrefID file.\n"),
            std::string::npos)
      << r.screen;
  EXPECT_EQ(r.screen.find("see the log file"), std::string::npos);
}

TEST(GenotypePedigree, XrefIdCodesOutsideThePedigreeAreNeverIndexes) {
  TempDir dir;
  write_file(dir.file("p.ped"), "1 0 0\n2 0 0\n3 1 2\n4 3 2\n");
  QC_PARAMETERS p;
  pedigree_params(p, dir.file("p.ped"), dir.file("g.dot"));
  hash_table_reset(p.id_table);
  p.integer_pedigree = true;
  p.lxrefid = true;
  p.lsnpfile = true;
  p.nanimal = 5;
  // The third animal has no code, the fourth one far beyond the pedigree.
  p.xref_code = {3, 1, 0, 1000000, 4};
  const StepRun r = run_steps(p, dir);
  EXPECT_EQ(r.screen,
            "\nGenotypes-pedigree consistency:\n"
            "   format                      = sequential (renumbered) integer IDs\n"
            "   number of genotypes         = 5\n"
            "   [Error]   Invalid genotyped ID in XrefID\n"
            "   genotyped w/unknwon parent  = 1 (20.0% of genotyped animals)\n");
  // Animal 1 (code 3): sire code 1 is animal 2, dam code 2 is not genotyped.
  // Animal 5 (code 4): sire code 3 is animal 1.
  EXPECT_EQ(p.genotyped_ped, (std::vector<int32_t>{2, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(GenotypePedigree, DryRunAllocatesOnly) {
  QC_PARAMETERS p;
  p.lsnpfile = true;
  p.lpedfile = true;
  p.nanimal = 3;
  p.dry_run = true;
  p.log_unit = -1;
  EXPECT_EQ(capture_stdout([&] { qc_genotype_pedigree_consistency(p); }),
            "\nGenotypes-pedigree consistency:\n"
            "  (Dry run) Check consistency between marker and pedigree files.\n");
  EXPECT_EQ(p.genotyped_ped, std::vector<int32_t>(6, 0));
}

TEST(GenotypePedigree, NothingWithoutBothFiles) {
  QC_PARAMETERS p;
  p.lpedfile = true;
  p.log_unit = -1;
  EXPECT_EQ(capture_stdout([&] { qc_genotype_pedigree_consistency(p); }), "");
  EXPECT_TRUE(p.genotyped_ped.empty());
}

}  // namespace
}  // namespace orvex::qc::testing
