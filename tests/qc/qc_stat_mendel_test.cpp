// Mendelian conflicts: marker and parent-progeny criteria in duo and trio
// mode and every storage against a direct count on the unpacked codes, and
// the exact layout of the conflict reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qc/qc_mendel_conflicts.h"
#include "qc/qc_steps.h"
#include "qc_stat_fixture.h"
#include "qc_test_support.h"

namespace orvex::qc {
namespace {

using testing::called;
using testing::Codes;

// A code that is not called on either side rules a conflict out, and two called codes conflict
// only as 0 against 2, so a heterozygote fits any parent.
bool duo_conflict(int a, int b) { return called(a) && called(b) && ((a == 0 && b == 2) || (a == 2 && b == 0)); }
// Judges the progeny against both parents at once. A missing parent needs no test of its own: with
// o = 0, s = 5, d = 2 the dam alone proves the conflict, while o = 1, s = 0, d = 5 proves nothing.
// A heterozygote from two equal homozygotes is the conflict that duo mode cannot see.
bool trio_conflict(int o, int s, int d) {
  if (o == 0) return s == 2 || d == 2;
  if (o == 2) return s == 0 || d == 0;
  if (o == 1) return (s == 0 && d == 0) || (s == 2 && d == 2);
  return false;
}

constexpr int kM = 40;
constexpr int kN = 8;
// Sire and dam genotype indices of animals 1..8.
const int kPed[kN][2] = {{0, 0}, {0, 0}, {1, 2}, {1, 0}, {0, 2}, {1, 2}, {3, 0}, {3, 2}};

// Rows are animals and columns markers, with 5 for a missing code. The fixed seed gives every run
// the same data; adding or moving one call of next() shifts all draws after it.
Codes mendel_codes() {
  uint32_t state = 12345;
  auto next = [&]() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  };
  Codes c(kN, std::vector<int>(kM, 0));
  auto gamete = [&](int g) { return g == 0 ? 0 : g == 2 ? 1 : static_cast<int>(next() % 2); };
  // Parents must stand in earlier rows than their progeny, because a gamete is drawn from parent
  // codes that are already filled in.
  for (int a = 0; a < kN; ++a)
    for (int j = 0; j < kM; ++j) {
      const int s = kPed[a][0], d = kPed[a][1];
      // An unknown parent (index 0) gives a random allele. Sire and dam are drawn in separate
      // statements so that the order of draws is fixed; inside one sum it would be unspecified.
      const int gs = s > 0 ? gamete(c[s - 1][j]) : static_cast<int>(next() % 2);
      const int gd = d > 0 ? gamete(c[d - 1][j]) : static_cast<int>(next() % 2);
      c[a][j] = gs + gd;
    }
  // Planted: animal 6 opposes its sire at markers 0..9; marker 20 opposes
  // every progeny's sire.
  for (int j = 0; j < 10; ++j) c[5][j] = 2 - c[0][j] == 1 ? 1 : 2 - c[0][j];
  // Later rows overwrite earlier ones. Animal 3 first gets 2 as progeny, then 0 as the sire of
  // animals 7 and 8, so the sire conflicts left at index 20 are those of animals 4, 6, 7 and 8.
  for (int a = 2; a < kN; ++a)
    if (kPed[a][0] > 0) {
      c[kPed[a][0] - 1][20] = 0;
      c[a][20] = 2;
    }
  // About one code in twenty becomes missing. next() stands first in the condition, so a number is
  // drawn for marker index 20 too, although that marker keeps all its codes.
  for (int a = 0; a < kN; ++a)
    for (int j = 0; j < kM; ++j)
      if (next() % 20 == 0 && j != 20) c[a][j] = 5;
  return c;
}

struct Pair {
  int progeny, role, parent, count;
};

TEST(QcStatMendel, ConflictsAgainstDirectCount) {
  const Codes codes = mendel_codes();
  for (const bool trio : {false, true}) {
    for (const auto& storage : testing::storages()) {
      SCOPED_TRACE(storage + (trio ? " trio" : " duo"));
      testing::TempDir dir;
      QC_PARAMETERS p = testing::make_record(codes, storage);
      p.lpedfile = true;
      p.trio = trio;
      p.chromosome[38] = -1;  // sex chromosome markers are not compared
      p.chromosome[39] = 0;
      p.genotyped_ped.assign(2 * kN, 0);
      for (int a = 0; a < kN; ++a) {
        p.genotyped_ped[2 * a] = kPed[a][0];
        p.genotyped_ped[2 * a + 1] = kPed[a][1];
      }
      p.marker_flag.assign(kM, 0);
      p.marker_skip.assign(kM, 0);
      p.animal_flag.assign(kN, 0);
      p.animal_skip.assign(kN, 0);
      p.number_parent_progeny_evaluations = 5;
      // Single-precision 0.3 widened to double lies slightly above the double 0.3, so the direct
      // count below has to compare with the same widened value.
      p.exclusion_threshold_snp = static_cast<double>(0.3f);
      p.out_snp_exclusion_error_rate = true;
      p.outparent_progeny = true;
      p.snp_mendelian_file = dir.file("snp");
      p.gen_conflicts_file = dir.file("conf");
      p.gen_conflicts_all_file = dir.file("all");
      testing::set_ids(p, {"s1", "d2", "o3", "o4", "o5", "o6", "o7", "o8"});

      // Direct count of the first run.
      std::vector<int> per_marker(kM, 0);
      int comparisons = 0;
      // With both parents known in trio mode the role makes no difference: the sire line and the
      // dam line of that animal carry the same trio count.
      auto pair_count = [&](int a, int role, const std::vector<bool>& use) {
        const int s = kPed[a][0], d = kPed[a][1];
        int c = 0;
        for (int j = 0; j < kM; ++j) {
          if (!use[j]) continue;
          const int o = codes[a][j];
          if (trio && s > 0 && d > 0) {
            c += trio_conflict(o, codes[s - 1][j], codes[d - 1][j]);
          } else {
            c += duo_conflict(o, codes[(role == 1 ? s : d) - 1][j]);
          }
        }
        return c;
      };
      for (int a = 0; a < kN; ++a) {
        const int s = kPed[a][0], d = kPed[a][1];
        // Stops before indices 38 and 39, which their chromosome codes take out; their report
        // lines still show the full number of comparisons, with 0 conflicts.
        for (int j = 0; j < 38; ++j) {
          const int o = codes[a][j];
          if (trio && s > 0 && d > 0) {
            per_marker[j] += trio_conflict(o, codes[s - 1][j], codes[d - 1][j]);
          } else {
            if (s > 0) per_marker[j] += duo_conflict(o, codes[s - 1][j]);
            if (d > 0) per_marker[j] += duo_conflict(o, codes[d - 1][j]);
          }
        }
        // Counted from the pedigree alone, so missing codes do not lower it. Animals 3, 6 and 8
        // have two parents and 4, 5 and 7 have one: duo mode gives 3 * 2 + 3 = 9, trio mode 3 + 3
        // = 6, both above the minimum of 5.
        comparisons += (s > 0 && d > 0) ? (trio ? 1 : 2) : (s > 0 || d > 0) ? 1 : 0;
      }
      std::vector<int32_t> flags(kM, 0);
      std::vector<bool> use(kM, false);
      for (int j = 0; j < kM; ++j) {
        if (j < 38 && static_cast<double>(per_marker[j]) / comparisons > static_cast<double>(0.3f)) flags[j] = 5;
        use[j] = j < 38 && flags[j] == 0;
      }
      // Guards the fixture: the four planted sire conflicts give at least 4/9 = 0.44 in duo and
      // 4/6 = 0.67 in trio mode, both above 0.3. With no marker flagged, the recount below would
      // not differ from the first count.
      ASSERT_EQ(flags[20], 5);

      qc_mendelian_conflicts(p);
      EXPECT_EQ(p.marker_flag, flags);
      EXPECT_TRUE(p.marker_flag_checked[5] && p.animal_flag_checked[2]);

      const auto snp = testing::split_lines(testing::read_file(p.snp_mendelian_file));
      ASSERT_EQ(snp.size(), static_cast<size_t>(kM));
      for (int j = 0; j < kM; ++j) {
        char want[80];
        std::snprintf(want, sizeof want, " Snp %10d%10d%10d%10.4f", j + 1, per_marker[j], comparisons,
                      static_cast<double>(per_marker[j]) / comparisons);
        EXPECT_EQ(snp[j], want);
      }

      // Pairs judged after the recount without the flagged markers.
      std::vector<Pair> pairs;
      std::vector<int32_t> animal_flags(kN, 0);
      for (int a = 0; a < kN; ++a) {
        for (int role = 1; role <= 2; ++role) {
          const int par = kPed[a][role - 1];
          if (par <= 0) continue;
          const int c = pair_count(a, role, use);
          pairs.push_back({a + 1, role, par, c});
          // The rate is taken over all 40 markers, not just those compared, and in single
          // precision before widening. One conflict gives 1/40 = 0.025, above 0.01, so a single
          // one flags the progeny; the parent gets no flag for it.
          if (static_cast<double>(static_cast<float>(c) / static_cast<float>(kM)) > static_cast<double>(0.01f))
            animal_flags[a] = 2;
        }
      }
      EXPECT_EQ(p.animal_flag, animal_flags);
      EXPECT_EQ(animal_flags[5], 2);
      const auto all = testing::split_lines(testing::read_file(p.gen_conflicts_all_file));
      ASSERT_EQ(all.size(), pairs.size());
      for (size_t k = 0; k < pairs.size(); ++k) {
        const Pair& q = pairs[k];
        const double r = static_cast<double>(static_cast<float>(q.count) / static_cast<float>(kM));
        char want[160];
        std::snprintf(want, sizeof want, "%s%20s %20s %10d%10.4f %s",
                      q.role == 1 ? "Animal - Sire " : "Animal - Dam  ", ("o" + std::to_string(q.progeny)).c_str(),
                      (q.parent == 1   ? std::string("s1")
                       : q.parent == 2 ? std::string("d2")
                                       : "o" + std::to_string(q.parent))
                          .c_str(),
                      q.count, r, r > static_cast<double>(0.01f) ? "No_Match  " : "Match     ");
        EXPECT_EQ(all[k], want);
      }
    }
  }
}

std::string right(const std::string& s, size_t w) {
  return s.size() >= w ? s.substr(0, w) : std::string(w - s.size(), ' ') + s;
}

// C and A are 2 and 0 at marker 1, which gives 1/4 = 0.2500 and No_Match. C and B oppose nowhere,
// so the report has no dam line.
TEST(QcStatMendel, ConflictReportLayout) {
  testing::TempDir dir;
  // A = sire, B = dam, C = (A, B); duo mode; C opposes A at marker 1 only.
  Codes codes = {{0, 0, 0, 1}, {2, 2, 1, 1}, {2, 1, 0, 1}};
  QC_PARAMETERS p = testing::make_record(codes, "pack32");
  p.lpedfile = true;
  p.nped = 5;
  p.genotyped_ped = {0, 0, 0, 0, 1, 2};
  p.marker_flag.assign(4, 0);
  p.marker_skip.assign(4, 0);
  p.animal_flag.assign(3, 0);
  p.animal_skip.assign(3, 0);
  p.gen_conflicts_file = dir.file("Gen_conflicts");
  testing::set_ids(p, {"A1", "B2", "C3"});
  qc_mendelian_conflicts(p);
  std::string want;
  want += " Quality Control - Check Parent-Progeny Mendelian  conflicts\n";
  want += "\n    Total animals: 5 - Genotyped animals: 3 - Effective: 3\n";
  want += "\n    Number of pairs Individual - Sire: 1\n";
  want += "    Number of pairs Individual - Dam: 1\n";
  want += "    Number of trios Individual - Sire - Dam: 1\n";
  want += "    Total number of effective SNP for checks on Animals: 4\n\n";
  want += "   Animal - Sire Conflict" + right("C3", 20) + " " + right("A1", 20) + " " + right("1", 10) +
          "    0.2500 No_Match  \n";
  want += "\n   Number of Parent-Progeny Mendelian Conflicts: 1\n";
  want += " \n";
  want += right("#_Gen", 12) + right("Orig_Id", 20) + right("#_sire", 12) + right("tot_#_sire", 12) +
          right("#_dam", 12) + right("tot_#_dam", 12) + right("#_ind", 12) + right("tot_#_ind", 12) + "\n";
  // The number columns come in pairs, conflicts and total, as sire, as dam and as individual. A1
  // has 1 of 1 as sire and C3 has 1 of 2 as individual; B2 has no conflict and gets no row.
  auto row = [&](int g, const std::string& id, std::vector<int> v) {
    std::string r = right(std::to_string(g), 12) + right(id, 20);
    for (int x : v) r += right(std::to_string(x), 12);
    return r + "\n";
  };
  want += row(1, "A1", {1, 1, 0, 0, 0, 0});
  want += row(3, "C3", {0, 0, 0, 0, 1, 2});
  EXPECT_EQ(testing::read_file(p.gen_conflicts_file), want);
  EXPECT_EQ(p.animal_flag, (std::vector<int32_t>{0, 0, 2}));
  EXPECT_EQ(p.marker_flag, (std::vector<int32_t>{0, 0, 0, 0}));  // 2 comparisons: too few
  // Both parent links of the flagged animal turn negative but keep their index, even the dam's,
  // which had no conflict.
  EXPECT_EQ(p.genotyped_ped, (std::vector<int32_t>{0, 0, 0, 0, -1, -2}));
}

// Markers are judged before animals, and a marker flag changes the animal check only if flagged
// markers are removed. With minimum 3 no marker is judged and C fails with 1 conflict in 4. With
// minimum 2 the rate 1/2 flags marker 1; C then passes if the marker is dropped and fails if it
// stays.
TEST(QcStatMendel, MarkerCriterionNeedsTheMinimumOfComparisons) {
  // The fixture of the layout test has 2 comparisons; marker 1 conflicts in one.
  const struct {
    int32_t minimum;
    bool remove;
    std::vector<int32_t> marker_flags, animal_flags;
    const char* header;
  } cases[] = {
      {3, true, {0, 0, 0, 0}, {0, 0, 2}, "    Total number of effective SNP for checks on Animals: 4\n\n"},
      {2,
       true,
       {5, 0, 0, 0},
       {0, 0, 0},
       "    Total number of effective SNP: 4\n    Number of SNPs with Mendelian conflicts: 1\n"
       "    Total number of effective SNP for checks on Animals: 3\n\n"},
      {2,
       false,
       {5, 0, 0, 0},
       {0, 0, 2},
       "    Total number of effective SNP: 4\n    Number of SNPs with Mendelian conflicts: 1\n"
       "    Total number of effective SNP for checks on Animals: 4\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum);
    testing::TempDir dir;
    QC_PARAMETERS p = testing::make_record({{0, 0, 0, 1}, {2, 2, 1, 1}, {2, 1, 0, 1}}, "int8");
    p.lpedfile = true;
    p.genotyped_ped = {0, 0, 0, 0, 1, 2};
    p.marker_flag.assign(4, 0);
    p.marker_skip.assign(4, 0);
    p.animal_flag.assign(3, 0);
    p.animal_skip.assign(3, 0);
    p.number_parent_progeny_evaluations = c.minimum;
    p.remove_markers = c.remove;
    p.gen_conflicts_file = dir.file("conf");
    qc_mendelian_conflicts(p);
    EXPECT_EQ(p.marker_flag, c.marker_flags);
    EXPECT_EQ(p.animal_flag, c.animal_flags);
    // Searching for the header text right behind the dam and trio lines also proves that the first
    // case prints no marker conflict lines in between.
    EXPECT_NE(testing::read_file(p.gen_conflicts_file)
                  .find(std::string("Dam: 1\n    Number of trios Individual - Sire - Dam: 1\n") + c.header),
              std::string::npos);
    // Removed markers are missing in the store; kept ones are not.
    EXPECT_EQ(p.genotypes_int8[0], c.remove && c.minimum == 2 ? 5 : 0);
  }
}

TEST(QcStatMendel, NoComparisonsWriteNotANumberMarker) {
  testing::TempDir dir;
  QC_PARAMETERS p = testing::make_record(Codes(2, std::vector<int>(2, 1)), "int8");
  p.lpedfile = true;
  p.genotyped_ped = {0, 0, 0, 0};
  p.marker_flag.assign(2, 0);
  p.marker_skip.assign(2, 0);
  p.animal_flag.assign(2, 0);
  p.animal_skip.assign(2, 0);
  // With a minimum of 0, having no comparisons does not count as too few, so 0/0 must be caught
  // separately: no marker is flagged and the rate column holds NA.
  p.number_parent_progeny_evaluations = 0;
  p.out_snp_exclusion_error_rate = true;
  p.snp_mendelian_file = dir.file("snp");
  p.gen_conflicts_file = dir.file("conf");
  qc_mendelian_conflicts(p);
  EXPECT_EQ(testing::read_file(p.snp_mendelian_file),
            " Snp          1         0         0        NA\n Snp          2         0         0        NA\n");
  EXPECT_EQ(p.marker_flag, (std::vector<int32_t>{0, 0}));
}

}  // namespace
}  // namespace orvex::qc
