// The two-bit copy of the genotype store that the parentage check counts on:
// the reading makes it slot for slot as the reals truncate (codes outside
// 0..2 missing); every change to the reals either carries it along (blanked
// SNPs) or drops it, so the check's counts follow the reals; and the check's
// files and flags are the same on the copy and on the reals, on any team.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_reading.h"
#include "genomic/parentage_checks.h"
#include "parentage_test_util.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

using testing::GenotypeRows;
using testing::PedRow;

class ParentagePackedCopy : public test::InTempFolderResetting<reset_genomic_states> {};

constexpr int kSnpUnit = 5556;

// The store's reals in the layout the options chose (the reading leaves the
// animal lists to the set-up, so not through genomic_genotype_view).
GenotypeMatrixView store_view() {
  GenotypeStore& gs = genomic_genotype_store();
  GenotypeMatrixView v;
  v.snp_rows = genomic_options_state().transpose_markers;
  v.m = v.snp_rows ? gs.genotypes_t_ref() : gs.genotypes_ref();
  return v;
}

// The genotype a slot must stand for: the truncated real when that is 0, 1
// or 2, else missing (5).
int expected_genotype(double g) {
  const double t = std::trunc(g);
  return t == 0.0 || t == 1.0 || t == 2.0 ? static_cast<int>(t) : 5;
}

// Every word of the store's copy, padding slots included, against words
// built from the reals one slot at a time.
void expect_copy_matches_reals(const std::string& what) {
  const ParentagePack* p = packed_copy();
  ASSERT_NE(p, nullptr) << what;
  const GenotypeMatrixView v = store_view();
  const int64_t na = v.n_anim(), ns = v.n_snp();
  ASSERT_EQ(p->n_snp, ns) << what;
  ASSERT_EQ(p->words.ncols, na) << what;
  ASSERT_EQ(p->words.nwords, (ns + 31) / 32) << what;
  int64_t bad = 0;
  for (int64_t k = 0; k < na; ++k) {
    for (int64_t w = 0; w < p->words.nwords; ++w) {
      uint64_t want = 0;
      for (int64_t i = 32 * w; i < std::min(ns, 32 * w + 32); ++i)
        want |= uint64_t{genotypes::genotype_code(expected_genotype(v(i, k)))} << (2 * (i - 32 * w));
      bad += p->words(w, k) != want ? 1 : 0;
    }
  }
  EXPECT_EQ(bad, 0) << what;
}

// An exact copy spells every real: slot 00 is 5, the others their genotype.
void expect_exact_copy_spells_reals(const std::string& what) {
  const ParentagePack* p = exact_packed_copy();
  ASSERT_NE(p, nullptr) << what;
  const GenotypeMatrixView v = store_view();
  const double spelled[4] = {5.0, 2.0, 0.0, 1.0};  // slots 00, 01, 10, 11
  int64_t bad = 0;
  for (int64_t k = 0; k < v.n_anim(); ++k)
    for (int64_t i = 0; i < v.n_snp(); ++i)
      bad += spelled[(p->words(i / 32, k) >> (2 * (i % 32))) & 3] != v(i, k) ? 1 : 0;
  EXPECT_EQ(bad, 0) << what;
}

// The copy a reading would leave, made from the reals as they stand.
void make_copy() {
  const GenotypeMatrixView v = store_view();
  const std::vector<uint8_t> all(static_cast<size_t>(v.n_anim()), 1);
  start_packed_copy() = pack_parentage_genotypes(v, all, 2);
  adopt_packed_copy();
}

enum class Input { text, ped, bed };

struct ReadCase {
  const char* name;
  Input input;      // PLINK input: 7 animals, 37 markers
  bool real;        // text fields of four characters ("1.50"), else one digit
  bool transposed;  // markers in rows
  int team;
};

// A SNP text file of `na` animals and `ns` markers, its values drawn from a
// list that holds every kind of code (fractions, 3, values above 2).
std::string snp_text(int32_t na, int32_t ns, bool real) {
  static const char* const kReals[] = {"0.00", "1.00", "2.00", "5.00", "0.50", "1.99", "2.50", "3.00", "9.99"};
  static const char kDigits[] = {'0', '1', '2', '5', '2', '1', '0', '5', '1'};
  std::string s;
  uint64_t x = 12345;
  for (int32_t a = 0; a < na; ++a) {
    std::string id = "AN" + std::to_string(a + 1);
    id.resize(10, ' ');
    s += id;
    for (int32_t i = 0; i < ns; ++i) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      const size_t r = static_cast<size_t>((x >> 33) % 9);
      if (real) s += kReals[r];
      else s += kDigits[r];
    }
    s += '\n';
  }
  return s;
}

// The reading packs what it stores, in both layouts, from integer, real and
// PLINK text and binary input, on any team; asked for no parentage check it
// makes no copy.
TEST_F(ParentagePackedCopy, ReadingPacksEverySlotAsTheRealsTruncate) {
  const ReadCase cases[] = {
      {"integer rows", Input::text, false, false, 1},   {"integer rows", Input::text, false, false, 4},
      {"integer columns", Input::text, false, true, 3}, {"real rows", Input::text, true, false, 4},
      {"real columns", Input::text, true, true, 1},     {"ped rows", Input::ped, false, false, 2},
      {"ped columns", Input::ped, false, true, 1},      {"bed rows", Input::bed, false, false, 2},
      {"bed columns", Input::bed, false, true, 4},
  };
  const std::string dir = std::string(ORVEX_TEST_DATA) + "/genomic/genotype_reading/";
  for (const ReadCase& c : cases) {
    for (const int32_t verify : {0, 1}) {
      reset_genomic_states();
      runtime::reset_units_state();
      GenomicOptions& o = genomic_options_state();
      o.verify_parentage = verify;
      o.transpose_markers = c.transposed;
      int32_t na = 70;
      if (c.input != Input::text) {
        na = 7;
        for (const char* f : {"geno.bed", "geno.bim", "geno.ped", "geno.map"})
          std::filesystem::copy_file(dir + f, f, std::filesystem::copy_options::overwrite_existing);
        const bool bed = c.input == Input::bed;
        o.snp_file = bed ? "geno.bed" : "geno.ped";
        o.plink_binary_input = bed;
        o.plink_text_input = !bed;
        o.plink_bed_name = "geno";
        o.plink_ped_name = "geno";
      } else {
        // 75 markers: three words, the last one part padding; 70 lines: more
        // than one block of rows.
        test::write_file("snp.txt", snp_text(na, 75, c.real));
        o.snp_file = "snp.txt";
      }
      genomic_genotype_store().n_genotyped = na;
      runtime::open_unit(kSnpUnit, runtime::OpenOptions::old_for_reading(o.snp_file));
      int32_t n = 0, column = 0, width = 0;
      SnpReadLayouts layouts;
      test::capture_stdout([&] { read_genotypes_to_real(kSnpUnit, n, column, width, layouts, c.team); });
      runtime::close_unit(kSnpUnit);
      const std::string what = std::string(c.name) + " team " + std::to_string(c.team);
      ASSERT_EQ(store_view().n_anim(), na) << what;
      EXPECT_EQ(genomic_genotype_store().real_genotypes, c.real) << what;
      if (verify == 0) {
        EXPECT_EQ(packed_copy(), nullptr) << what;
        EXPECT_EQ(exact_packed_copy(), nullptr) << what;
      } else {
        expect_copy_matches_reals(what);
        // Whole-number input keeps only 0, 1, 2 and 5: the copy is exact;
        // of real input it is not.
        if (c.real) EXPECT_EQ(exact_packed_copy(), nullptr) << what;
        else expect_exact_copy_spells_reals(what);
      }
    }
  }
}

// Sire 1 and dam 2 of progeny 3; the progeny and the sire are opposing
// homozygotes at SNPs 1-4 (of 40), heterozygous elsewhere.
void set_trio() {
  const std::vector<PedRow> rows = {{0, 0, 1, 0, 1}, {0, 0, 2, 0, 2}, {1, 2, 3, 0, 0}};
  std::vector<double> sire(40, 1.0), dam(40, 1.0), progeny(40, 1.0);
  for (size_t i = 0; i < 4; ++i) {
    sire[i] = 2.0;
    progeny[i] = 0.0;
  }
  testing::set_parentage_data(rows, {sire, dam, progeny}, false);
  GenomicOptions& o = genomic_options_state();
  o.out_parent_progeny = true;
  o.number_parent_progeny_evaluations = 1;
}

// The opposing homozygotes the check reports for progeny 3 and its sire.
int32_t sire_count() {
  std::vector<int8_t> flags(40, 0);
  test::capture_stdout([&] { check_parent_progeny_conflicts(1, flags, 2); });
  for (const auto& w : testing::words_of_lines(test::read_file("Gen_conflicts_all")))
    if (w.size() == 8 && w[2] == "Sire") return std::stoi(w[5]);
  ADD_FAILURE() << "no sire line";
  return -1;
}

TEST_F(ParentagePackedCopy, CountsFollowTheRealsAfterEveryKindOfChange) {
  set_trio();
  GenotypeStore& gs = genomic_genotype_store();
  EXPECT_EQ(sire_count(), 4);  // no copy: the check packs the reals itself
  make_copy();
  expect_copy_matches_reals("made");
  EXPECT_EQ(sire_count(), 4);

  // The check counts on the copy while it is valid: a slot changed in the
  // copy alone shows, until the reals are said to have changed.
  const int64_t slot = 2 * 10;  // SNP 11, progeny column 2
  gs.packed.words(0, 2) =
      (gs.packed.words(0, 2) & ~(uint64_t{3} << slot)) | (uint64_t{genotypes::genotype_code(0)} << slot);
  gs.packed.words(0, 0) =
      (gs.packed.words(0, 0) & ~(uint64_t{3} << slot)) | (uint64_t{genotypes::genotype_code(2)} << slot);
  EXPECT_EQ(sire_count(), 5);
  genotypes_changed();
  EXPECT_EQ(packed_copy(), nullptr);
  EXPECT_EQ(sire_count(), 4);

  // An update pass (imputation, centring, scaling) drops the copy.
  make_copy();
  update_pass(genomic_genotype_view(), 2, "test update", [](int64_t i, int64_t k, double& g) {
    if (i == 10) g = k == 0 ? 2.0 : k == 2 ? 0.0 : g;
  });
  EXPECT_EQ(packed_copy(), nullptr);
  EXPECT_EQ(sire_count(), 5);

  // Blanked SNPs are carried into the copy, which stays in use.
  make_copy();
  const std::vector<int64_t> blank = {0, 1};
  expect_exact_copy_spells_reals("made again");
  fill_snps(genomic_genotype_view(), blank, kMissingGenotype, 2, "test blank");
  expect_copy_matches_reals("after blanking");
  expect_exact_copy_spells_reals("after blanking");
  EXPECT_EQ(sire_count(), 3);

  // A fill with any other value is carried as its code; the copy no longer
  // spells the reals.
  fill_snps(genomic_genotype_view(), std::vector<int64_t>{20}, 1.5, 2, "test fill");
  expect_copy_matches_reals("after a fill");
  EXPECT_EQ(exact_packed_copy(), nullptr);
  EXPECT_EQ(sire_count(), 3);

  // A blank of another matrix leaves the store's copy alone.
  std::vector<double> other(3 * 40, 0.0);
  GenotypeMatrixView ov;
  ov.m = runtime::MatrixRef<double>(other.data(), 3, 40);
  fill_snps(ov, std::vector<int64_t>{2}, kMissingGenotype, 1, "test other");
  EXPECT_NE(packed_copy(), nullptr);

  // Reals moved to other memory, other extents, or released: no copy.
  make_copy();
  runtime::ZeroedVector<double> moved;
  moved.resize(gs.genotypes.size());
  std::copy(gs.genotypes.begin(), gs.genotypes.end(), moved.begin());
  gs.genotypes.swap(moved);
  EXPECT_EQ(packed_copy(), nullptr);
  EXPECT_EQ(exact_packed_copy(), nullptr);
  make_copy();
  EXPECT_NE(packed_copy(), nullptr);
  EXPECT_NE(exact_packed_copy(), nullptr);
  gs.n_snp = 39;
  gs.n_genotyped = 3;
  EXPECT_EQ(packed_copy(), nullptr);
  gs.n_snp = 40;
  EXPECT_NE(packed_copy(), nullptr);
  gs.genotypes = {};
  EXPECT_EQ(packed_copy(), nullptr);
}

// The plink herd with ten wrong sires: options 1, 2 and 3 give the same
// screen, files and flags on the copy and on the reals, on teams 1 and 4;
// option 3 removes SNPs, and the copy follows them.
TEST_F(ParentagePackedCopy, FilesAndFlagsAreTheSameOnTheCopyAndOnTheRealsOnAnyTeam) {
  testing::PlinkData d = testing::read_plink_data();
  for (size_t k = 0; k < d.rows.size(); ++k) {
    d.rows[k].role = k < 20 ? 1 : k < 170 ? 2 : 0;
    d.rows[k].col5 = k < 170 ? 2000 : 2010;
  }
  const int32_t ns = static_cast<int32_t>(d.genotypes[0].size());
  constexpr const char* kFiles[] = {"Gen_conflicts",  "Gen_conflicts_all", "SNP_Mendelian_error_rate",
                                    "Brolimandetyxs", "fort.878",          "fort.879"};
  for (const int32_t verify : {1, 2, 3}) {
    std::map<std::string, std::string> first;
    std::vector<int8_t> first_flags;
    std::vector<int32_t> first_gen_flags;
    for (const bool copy : {false, true}) {
      for (const int team : {1, 4}) {
        reset_genomic_states();
        for (const char* f : kFiles) std::filesystem::remove(f);
        testing::set_parentage_data(d.rows, d.genotypes, copy && team == 4);
        GenomicOptions& o = genomic_options_state();
        o.trio = true;
        o.lorigID = true;
        o.out_snp_exclusion_error_rate = true;
        o.out_parent_progeny = true;
        o.exclusion_threshold_snp = static_cast<double>(0.01f);
        if (copy) make_copy();
        std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
        std::map<std::string, std::string> got;
        got["screen"] = test::capture_stdout([&] { check_parent_progeny_conflicts(verify, flags, team); });
        for (const char* f : kFiles)
          if (std::filesystem::exists(f)) got[f] = test::read_file(f);
        const std::string what =
            "option " + std::to_string(verify) + (copy ? " copy" : " reals") + " team " + std::to_string(team);
        EXPECT_EQ(copy, packed_copy() != nullptr) << what;
        if (copy) expect_copy_matches_reals(what);
        if (first.empty()) {
          first = got;
          first_flags = flags;
          first_gen_flags = genomic_genotype_store().GenFlag;
          EXPECT_EQ(first.count("Brolimandetyxs"), verify == 2 ? 1u : 0u);
          EXPECT_EQ(first.count("SNP_Mendelian_error_rate"), 1u);
          const auto removed = std::count(flags.begin(), flags.end(), int8_t{5});
          if (verify == 3) EXPECT_GT(removed, 0);
          else EXPECT_EQ(removed, 0);
          continue;
        }
        EXPECT_EQ(got, first) << what;
        EXPECT_EQ(flags, first_flags) << what;
        EXPECT_EQ(genomic_genotype_store().GenFlag, first_gen_flags) << what;
      }
    }
  }
}

}  // namespace
}  // namespace orvex::genomic
