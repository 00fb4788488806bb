// The genomic identity step on records filled directly (stores, identifier
// table, row index) and on real marker files: the report byte for byte, the
// random and listed marker subsets, the second marker file in the run's
// storage with its header lines skipped, and the failures it diagnoses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_identity.h"
#include "qc/qc_parameters.h"
#include "qc/qc_steps.h"
#include "qc_test_support.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

namespace hs = orvex::hashing;
namespace rt = orvex::runtime;
using Codes = std::vector<std::vector<int>>;

// Reports are compared as whole strings, so the blank before the line break counts too. A run that
// finds no pair leaves exactly this line.
const char* kHeader = "GenID1 GenID2 OrigID1 OrigID2 #match #compared ratio \n";

// A record as the reading steps leave it: store of `storage`, identifiers in
// id_table, id_row from genotype index to slot.
QC_PARAMETERS make_record(const Codes& g, const std::vector<std::string>& ids, const std::string& storage) {
  // g needs at least one animal and one marker, because g[0] gives the marker count. Threshold,
  // threads and subset settings keep their defaults for the tests to change.
  QC_PARAMETERS p;
  p.screen = 0;
  p.log_unit = -1;
  p.lsnpfile = true;
  p.check_identity = true;
  p.marker_storage = storage;
  p.nanimal = static_cast<int32_t>(g.size());
  p.nmarker = static_cast<int32_t>(g[0].size());
  // Sixteen two-bit codes fit in a word and the division rounds up: 16 markers give 15 / 16 + 1 =
  // 1 word, 37 give 36 / 16 + 1 = 3.
  p.nword = (p.nmarker - 1) / 16 + 1;
  const size_t n = g.size(), m = g[0].size();
  if (storage == "pack32") {
    p.genotypes_pack32.assign(static_cast<size_t>(p.nword) * n, 0);
    for (size_t a = 0; a < n; ++a)
      for (size_t k = 0; k < m; ++k) {
        const int c = g[a][k];
        // Codes 0, 1, 2, 5 in the first four markers become 2 + 3 * 4 + 1 * 16 + 0 = 30, the first
        // marker in the lowest bits. Missing is 00, the same as the unused tail of the last word.
        const uint32_t bits = c == 0 ? 2u : c == 1 ? 3u : c == 2 ? 1u : 0u;
        auto& word = p.genotypes_pack32[a * static_cast<size_t>(p.nword) + k / 16];
        // The OR is done unsigned because the sixteenth marker of a word reaches the sign bit of
        // the int32_t storage.
        word = static_cast<int32_t>(static_cast<uint32_t>(word) | (bits << (2 * (k % 16))));
      }
  } else if (storage == "int8") {
    for (const auto& row : g)
      for (int c : row) p.genotypes_int8.push_back(static_cast<int8_t>(c));
  } else {
    p.genotypes_real64.assign(n * m, 0.0);
    for (size_t a = 0; a < n; ++a)
      for (size_t k = 0; k < m; ++k) p.genotypes_real64[a + k * n] = g[a][k];
  }
  hs::hash_table_init(p.id_table, 3, 64, 4, "mem", false);
  // The extra element makes n itself a valid subscript, as entry is used below without subtracting
  // one.
  p.id_row.assign(n + 1, 0);
  for (size_t a = 0; a < n; ++a) {
    const auto key = hs::pack_string_i4(12, ids[a]);
    int32_t entry = 0;
    int64_t slot = 0;
    hs::hash_find_or_insert(key, p.id_table, entry, slot);
    // This lookup overwrites entry and slot, so id_row keeps the place where a plain find locates
    // the identifier once it is inserted.
    hs::hash_find(key, p.id_table, entry, slot);
    p.id_row[static_cast<size_t>(entry)] = slot;
  }
  return p;
}

TEST(QcIdentitySubset, ReducedStoresHoldTheChosenMarkersInOrder) {
  // 37 markers (three packed words), every code, chosen markers across word
  // boundaries: the reduced store equals a store built from the chosen codes.
  Codes g(4, std::vector<int>(37));
  // Missing falls where a + k leaves 1 on division by 4, so at different markers for each animal.
  // Animal 0 reads 0, 0, 1, 5, 1, 2, 0 at the seven chosen markers.
  for (size_t a = 0; a < 4; ++a)
    for (size_t k = 0; k < 37; ++k) g[a][k] = static_cast<int>((a * 7 + k * 3) % 4 == 3 ? 5 : (a + k) % 3);
  std::vector<int32_t> mask(37, 0);
  Codes want(4);
  // Positions 0 and 15 are the ends of the first word, 16 and 31 those of the second, and 36 is
  // the last marker of all. The seven codes fit in one word, so all but the first have to move.
  for (int k : {0, 15, 16, 17, 31, 32, 36}) {
    mask[static_cast<size_t>(k)] = -1;
    for (size_t a = 0; a < 4; ++a) want[a].push_back(g[a][static_cast<size_t>(k)]);
  }
  mask[5] = 2;  // bit 0 clear: not chosen
  const std::vector<std::string> ids = {"A", "B", "C", "D"};
  for (const std::string storage : {"pack32", "int8", "real64"}) {
    const QC_PARAMETERS source = make_record(g, ids, storage);
    const QC_PARAMETERS expected = make_record(want, ids, storage);
    QC_PARAMETERS target;
    EXPECT_EQ(qc_select_marker_subset(source, target, mask), 7);
    EXPECT_EQ(target.genotypes_pack32, expected.genotypes_pack32) << storage;
    EXPECT_EQ(target.genotypes_int8, expected.genotypes_int8) << storage;
    EXPECT_EQ(target.genotypes_real64, expected.genotypes_real64) << storage;
  }
  // A store that does not hold the record's animals is refused.
  QC_PARAMETERS broken = make_record(g, ids, "int8");
  // Four animals with 37 markers need 148 codes. With 10 left the store no longer agrees with
  // nanimal and nmarker, and the call returns -1 in place of a count.
  broken.genotypes_int8.resize(10);
  QC_PARAMETERS target;
  EXPECT_EQ(qc_select_marker_subset(broken, target, mask), -1);
}

// Runs in a private folder (the subset listing goes to the working folder).
class QcIdentityStep : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs even when an ASSERT ends a test early, so neither the working folder nor the throwing
  // stop mode carries over into the next test.
  void TearDown() override {
    std::filesystem::current_path(old_);
    rt::set_stop_throws(false);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string report() const { return testing::read_file(dir_.file("Identical_genotypes")); }
  testing::TempDir dir_;
  std::filesystem::path old_;
};

// The missing call and the single difference both sit at marker 20, so a subset without that
// marker turns both pairs into full matches. Several tests below rely on this.
Codes base_codes() {
  // Five animals on 20 markers: 1 and 4 identical but for one missing call,
  // 2 and 5 differ at one marker of 20 (0.95), 3 unrelated.
  Codes g = {
      {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1},
      {2, 2, 2, 1, 1, 1, 0, 0, 0, 2, 2, 2, 1, 1, 1, 0, 0, 0, 2, 2},
      {1, 0, 0, 2, 2, 0, 1, 2, 1, 1, 0, 1, 2, 2, 0, 2, 2, 1, 1, 0},
      {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 5},
      {2, 2, 2, 1, 1, 1, 0, 0, 0, 2, 2, 2, 1, 1, 1, 0, 0, 0, 2, 0},
  };
  return g;
}
const std::vector<std::string> kIds = {"AN01", "AN0002", "X3", "DUP-OF-1", "B5"};

TEST_F(QcIdentityStep, ReportWithinTheFileInEveryStorage) {
  struct Case {
    // A ratio has to exceed the threshold, not just reach it: 19 / 20 = 0.95 is listed at 0.9 and
    // dropped at 0.95, while 19 / 19 passes in all three cases.
    double threshold;
    std::string want;
  } cases[] = {
      {static_cast<double>(0.99f), std::string(kHeader) + "1 4 AN01 DUP-OF-1 19 19 1.00000\n"},
      {0.9, std::string(kHeader) + "1 4 AN01 DUP-OF-1 19 19 1.00000\n2 5 AN0002 B5 19 20 0.95000\n"},
      {0.95, std::string(kHeader) + "1 4 AN01 DUP-OF-1 19 19 1.00000\n"},
  };
  for (const std::string storage : {"pack32", "int8", "real64"}) {
    for (const auto& c : cases) {
      // Each case gets a fresh record because the step can change the one it is given, as
      // random_markers_identity shows in the listed subset test.
      QC_PARAMETERS p = make_record(base_codes(), kIds, storage);
      p.threshold_identity = c.threshold;
      p.num_threads = 4;
      p.identical_file = file("Identical_genotypes");
      qc_check_genomic_identity(p);
      EXPECT_EQ(report(), c.want) << storage << " " << c.threshold;
    }
  }
}

TEST_F(QcIdentityStep, NoPairLeavesNoStaleReport) {
  testing::write_file(file("Identical_genotypes"), "GenID1 GenID2\n7 8 OLD OLD 1 1 1.00000\n");
  QC_PARAMETERS p = make_record(base_codes(), kIds, "pack32");
  // Even the full match of animals 1 and 4, 19 / 19 = 1, is not above 1, so nothing is listed and
  // the old report must shrink to the bare header.
  p.threshold_identity = 1.0;
  p.identical_file = file("Identical_genotypes");
  qc_check_genomic_identity(p);
  EXPECT_EQ(report(), kHeader);
  // Switched off, or without a marker file: nothing is written at all.
  std::filesystem::remove(file("Identical_genotypes"));
  p.check_identity = false;
  qc_check_genomic_identity(p);
  EXPECT_FALSE(std::filesystem::exists(file("Identical_genotypes")));
}

TEST_F(QcIdentityStep, RandomSubsetComparesOnTheChosenMarkersOnly) {
  // Animals 1 and 2 agree on the ten markers that the generator chooses for
  // 40 markers (3 6 7 13 15 24 25 33 34 36, worked out independently) and
  // nowhere else.
  const std::vector<int> chosen = {3, 6, 7, 13, 15, 24, 25, 33, 34, 36};
  Codes g(3, std::vector<int>(40));
  for (int k = 0; k < 40; ++k) {
    // The same pattern shifted by one step per animal makes the three differ pairwise at every
    // marker, so the only matches are those copied in below.
    g[0][static_cast<size_t>(k)] = k % 3;
    g[1][static_cast<size_t>(k)] = (k + 1) % 3;
    g[2][static_cast<size_t>(k)] = (k + 2) % 3;
  }
  // The chosen numbers count from 1. Animals 1 and 2 now agree on 10 / 40 = 0.25 of all markers
  // but on 10 / 10 of the chosen ones; a single wrong marker in the subset would give 0.9 and lose
  // the pair.
  for (int k : chosen) g[1][static_cast<size_t>(k - 1)] = g[0][static_cast<size_t>(k - 1)];
  for (const std::string storage : {"pack32", "int8", "real64"}) {
    QC_PARAMETERS p = make_record(g, {"A", "B", "C"}, storage);
    p.identical_file = file("Identical_genotypes");
    p.random_markers_identity = 10;
    p.save_markers_identity = true;
    qc_check_genomic_identity(p);
    EXPECT_EQ(report(), std::string(kHeader) + "1 2 A B 10 10 1.00000\n") << storage;
    EXPECT_EQ(testing::read_file(file("Subset_markers_used_in_identity_checks")),
              "3\n6\n7\n13\n15\n24\n25\n33\n34\n36\n");
    // At or above the number of markers: all markers, no listing.
    std::filesystem::remove(file("Subset_markers_used_in_identity_checks"));
    // Asking for 40 of 40 markers reduces nothing, so the ratio is 0.25 again and only the header
    // remains.
    p.random_markers_identity = 40;
    qc_check_genomic_identity(p);
    EXPECT_EQ(report(), kHeader);
    EXPECT_FALSE(std::filesystem::exists(file("Subset_markers_used_in_identity_checks")));
  }
}

TEST_F(QcIdentityStep, ListedSubsetAndItsFailures) {
  Codes g = base_codes();
  g[2] = g[1];
  // From marker 6 on, animal 3 gets a code that always differs from animal 2's, so these two agree
  // on the first five markers only. Animal 5 equals animal 2 there as well, which gives the three
  // pairs among 2, 3 and 5.
  for (int k = 5; k < 20; ++k) g[2][static_cast<size_t>(k)] = (g[1][static_cast<size_t>(k)] + 1) % 3;
  struct Case {
    std::string list;
    int status;  // 0 runs, otherwise the run stops
    std::string want;
  } cases[] = {
      {"1\n2\n3\n4\n5\n", 0,
       std::string(kHeader) + "1 4 AN01 DUP-OF-1 5 5 1.00000\n2 3 AN0002 X3 5 5 1.00000\n"
                              "2 5 AN0002 B5 5 5 1.00000\n3 5 X3 B5 5 5 1.00000\n"},
      {"1\n2\n2\n", 1, ""},  // a marker named twice: 2 marked for 3 lines
      {"1\n99\n", 1, ""},    // no such marker
      {"", 1, ""},           // no line
  };
  for (const auto& c : cases) {
    QC_PARAMETERS p = make_record(g, kIds, "int8");
    p.identical_file = file("Identical_genotypes");
    std::filesystem::remove(p.identical_file);
    p.subset_method = "file";
    p.subset_file_id = file("subset");
    testing::write_file(p.subset_file_id, c.list);
    // With this set, a stop arrives as the StopCalled exception, which EXPECT_THROW can catch
    // while the test program goes on.
    rt::set_stop_throws(true);
    if (c.status == 0) {
      qc_check_genomic_identity(p);
      EXPECT_EQ(report(), c.want);
      // The number of listed markers ends up in the field that otherwise holds the size of a
      // random subset.
      EXPECT_EQ(p.random_markers_identity, 5);
    } else {
      EXPECT_THROW(qc_check_genomic_identity(p), rt::StopCalled) << c.list;
      // A refused list must leave no report, not even one with the header alone. The report of the
      // case before was removed above for this check.
      EXPECT_FALSE(std::filesystem::exists(p.identical_file));
    }
    rt::set_stop_throws(false);
  }
}

TEST_F(QcIdentityStep, ListedSubsetInTheMapsLayout) {
  std::string map;
  for (int k = 1; k <= 20; ++k) map += std::to_string(k) + " 1 " + std::to_string(100 * k) + "\n";
  testing::write_file(file("map"), map);
  testing::write_file(file("subset"), "2 1 200\n4 1 400\n");
  QC_PARAMETERS p = make_record(base_codes(), kIds, "pack32");
  p.lmapfile = true;
  p.mapfile = file("map");
  p.subset_method = "file";
  p.subset_file_id = file("subset");
  p.save_markers_identity = true;
  p.identical_file = file("Identical_genotypes");
  qc_check_genomic_identity(p);
  // At markers 2 and 4, animals 2 and 5 both carry the codes 2 and 1. Their difference at marker
  // 20 is not looked at, so 2 of 2 match.
  EXPECT_EQ(report(), std::string(kHeader) + "1 4 AN01 DUP-OF-1 2 2 1.00000\n2 5 AN0002 B5 2 2 1.00000\n");
  EXPECT_EQ(testing::read_file(file("Subset_markers_used_in_identity_checks")), "2\n4\n");
}

TEST_F(QcIdentityStep, SecondFileInTheRunsStorageWithHeaderLines) {
  // Two marker files with one header line each; the second file's animal 2
  // is the first file's animal 1 genotyped again, its animal 1 unrelated.
  testing::write_file(file("g1"), "header line\nCOW1 0120120120\nCOW2 2221110002\nCOW3 0000011111\n");
  testing::write_file(file("g2"), "a header\n BULL9 1111111111\nAGAIN1 0120120125\n");
  for (const std::string storage : {"pack32", "int8", "real64"}) {
    QC_PARAMETERS p;
    p.screen = 0;
    p.log_unit = -1;
    p.lsnpfile = true;
    p.snpfile = file("g1");
    // This one count serves both files: if the second file's first line were taken as an animal,
    // AGAIN1 would be number 3 in the report and not 2.
    p.snpfile_header = 1;
    p.marker_storage = storage;
    p.check_identity = true;
    p.snpfile_identity = file("g2");
    p.identical_file = file("Identical_genotypes");
    p.num_threads = 2;
    qc_quick_checks(p);
    qc_genomic_checks(p);
    qc_genomic_read(p);
    ASSERT_EQ(p.nanimal, 3);
    qc_check_genomic_identity(p);
    // The last call of AGAIN1 is missing, which leaves 9 compared and 9 equal. BULL9 matches COW1
    // at only 3 of 10. Each number in the report counts within the animal's own file.
    EXPECT_EQ(report(), std::string(kHeader) + "1 2 COW1 AGAIN1 9 9 1.00000\n") << storage;
  }
}

TEST_F(QcIdentityStep, SecondFileThatCannotBeComparedStopsTheRun) {
  testing::write_file(file("g1"), "COW1 0120120120\nCOW2 2221110002\n");
  // The first line has 9 genotypes against 10 in the main file. The second has all ten, but
  // written with two decimals, which the int8 storage of the run does not take.
  struct Case {
    std::string second;
    std::string storage;
    int32_t status;
  } cases[] = {
      {"B1 012012012\n", "pack32", kSecondaryMarkerCount},
      {"B1 0.001.002.000.001.002.000.001.002.000.00\n", "int8", kSecondaryStorage},
  };
  for (const auto& c : cases) {
    testing::write_file(file("g2"), c.second);
    QC_PARAMETERS p;
    p.screen = 0;
    p.log_unit = -1;
    p.lsnpfile = true;
    p.snpfile = file("g1");
    p.marker_storage = c.storage;
    p.snpfile_identity = file("g2");
    qc_quick_checks(p);
    QC_PARAMETERS second;
    int32_t status = -7;
    qc_read_secondary_genomic_data(p, second, status);
    EXPECT_EQ(status, c.status) << c.second;
    // The same record now goes through the whole step, where the failure seen as a status above
    // must become a stop.
    p.check_identity = true;
    p.identical_file = file("Identical_genotypes");
    rt::set_stop_throws(true);
    EXPECT_THROW(qc_check_genomic_identity(p), rt::StopCalled);
    rt::set_stop_throws(false);
  }
}

TEST_F(QcIdentityStep, DryRunOnlyDescribesTheWork) {
  struct Case {
    std::string method;
    int32_t random;
    std::string extra;
  } cases[] = {
      {"rand", 0, ""},
      {"rand", 500, "            A subset of markers (500 will be used for the check.\n"},
      {"file", 0,
       "            A subset of markers, defined with the file \"sub.txt\" will be used for the check.\n"},
  };
  for (const auto& c : cases) {
    // The report name and the threshold keep their defaults here, which is where
    // Identical_genotypes and 0.9900000 in the expected text come from.
    QC_PARAMETERS p = make_record(base_codes(), kIds, "pack32");
    p.dry_run = true;
    p.subset_method = c.method;
    p.subset_file_id = "sub.txt";
    p.random_markers_identity = c.random;
    rt::OpenOptions o;
    o.file = file("screen");
    o.status = rt::OpenStatus::replace;
    ASSERT_EQ(rt::open_unit(6, o), 0);
    qc_check_genomic_identity(p);
    rt::close_unit(6);
    EXPECT_EQ(testing::read_file(file("screen")),
              "  (Dry run) Check identical genotypes.\n"
              "            Identical genotypes will be saved to a file \"Identical_genotypes\".\n" +
                  c.extra + "            Threshold = \"0.9900000\".\n");
    // The default report name has no folder and the working folder is the private one, so a report
    // written by mistake would show up here.
    EXPECT_FALSE(std::filesystem::exists(file("Identical_genotypes")));
  }
}

TEST_F(QcIdentityStep, MessagesOfAWithinFileRunOnTheLog) {
  QC_PARAMETERS p = make_record(base_codes(), kIds, "int8");
  rt::OpenOptions o;
  o.file = file("log");
  o.status = rt::OpenStatus::replace;
  ASSERT_EQ(rt::open_unit(40, o), 0);
  p.log_unit = 40;
  p.num_threads = 3;
  // On all 20 markers animals 2 and 5 reach 0.95 and stay under the default threshold of 0.99. On
  // the ten drawn here they match fully, so the log counts two pairs.
  p.random_markers_identity = 10;
  p.identical_file = file("Identical_genotypes");
  qc_check_genomic_identity(p);
  rt::close_unit(40);
  const auto lines = testing::split_lines(testing::read_file(file("log")));
  ASSERT_GE(lines.size(), 13u);
  const std::vector<std::string> want = {
      "",
      "Check identical genotypes among genotyped animals",
      "",
      "* Genomic identity checks:",
      "   comparison among animals within the same genomic data",
      "   number of genotyped animals = 5",
      "   number of threads           = 3",
      "   threshold of identity       = 0.9900000",
      "   using only random samples (10 markers)",
      "   additional memory usage     = .0 MB",
      "   number of identical pairs   = 2",  // marker 20 is not among the ten
      "   [Warning] animals with the identical genotypes found.",
      "   [Warning] See the file \"" + file("Identical_genotypes") + "\" for details.",
  };
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(lines[k], want[k]) << k;
  // The time itself changes from run to run, so only the start of the line is compared.
  EXPECT_EQ(lines[13].rfind("   elapsed time                = ", 0), 0u);
}

}  // namespace
}  // namespace orvex::qc
