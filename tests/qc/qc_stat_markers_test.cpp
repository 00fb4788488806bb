// Marker step: statistics, flags, masking and the marker reports, in every
// storage, against direct computations on the unpacked codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "qc/qc_stat_markers.h"
#include "qc/qc_stat_reports.h"
#include "qc/qc_steps.h"
#include "qc_stat_fixture.h"
#include "qc_test_support.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

using testing::Codes;

// Ten animals; markers (0-based):
//  0 all called polymorphic          1 9 of 10 called (call rate exactly 0.9)
//  2 8 of 10 called                  3 monomorphic 0
//  4 monomorphic 2                   5 frequency exactly 0.05
//  6 frequency 0.10                  7 no called genotype
//  8 all heterozygous (HW deviation) 9 skip list, 5 of 10 called
// 10 exclude list                   11 sex chromosome, all heterozygous
// 12..17 mixed with missing values (crossing a 16-marker word)
Codes fixture_codes() {
  Codes c(10, std::vector<int>(18, 0));
  // The table has one row per marker so that it lines up with the list above, and the loop below
  // transposes it to the animal-by-marker order of Codes. With 18 markers a pack32 column takes
  // (18 - 1) / 16 + 1 = 2 words, and markers 16 and 17 fall in the second.
  const int cols[18][10] = {
      {0, 1, 2, 1, 1, 0, 2, 1, 0, 1}, {0, 1, 2, 1, 5, 0, 2, 1, 0, 1}, {0, 1, 5, 1, 5, 0, 2, 1, 0, 1},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {0, 1, 5, 5, 5, 2, 1, 5, 5, 1}, {0, 1, 2, 1, 1, 0, 2, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {2, 1, 0, 1, 2, 1, 0, 1, 1, 1}, {0, 0, 1, 1, 2, 5, 0, 1, 2, 0}, {1, 2, 2, 1, 0, 1, 2, 2, 1, 1},
      {2, 2, 1, 0, 1, 1, 0, 2, 1, 0}, {0, 1, 0, 1, 0, 1, 1, 1, 0, 0}, {1, 2, 1, 0, 1, 2, 1, 1, 1, 5}};
  for (int j = 0; j < 18; ++j)
    for (int a = 0; a < 10; ++a) c[a][j] = cols[j][a];
  return c;
}

// The report paths point into the caller's dir, so dir has to outlive the reading of the reports.
// The log stays off, as set by make_record, unless a test sets log_unit itself.
QC_PARAMETERS fixture_record(const std::string& storage, const testing::TempDir& dir) {
  QC_PARAMETERS p = testing::make_record(fixture_codes(), storage);
  p.lhwe = true;
  p.lskip_marker_list = true;
  p.skip_marker_ids.assign(18, 0);
  // An entry of -1 puts the marker on the list and 0 leaves it off. Marker 9 also fails the call
  // rate with 5 of 10 called, so its expected flag 11 shows that the skip list takes precedence
  // over both code 4 and code 1.
  p.skip_marker_ids[9] = -1;
  p.lexclude_marker_list = true;
  p.exclude_marker_ids.assign(18, 0);
  p.exclude_marker_ids[10] = -1;
  p.exclude_marker_ids[9] = -1;  // the skip code wins
  // Marker 11 has the same genotypes as marker 8 and differs only in this chromosome code. Flag 6
  // for marker 8 and 0 for marker 11 therefore shows that the Hardy-Weinberg criterion leaves sex
  // chromosomes out.
  p.chromosome[11] = -1;
  p.nsex_chr = 1;
  p.outcallrate = true;
  p.freq_file = dir.file("freqdata.count");
  p.hwe_file = dir.file("hwe.count");
  p.callrate_file = dir.file("callrate");
  return p;
}

// Direct Hardy-Weinberg computation: chi-square of the three classes with one
// degree of freedom, tail through erfc.
void direct_hwe(int c, int h, double f, double& pv, double& st) {
  // Expected counts of genotypes 0, 1 and 2 among c called animals. The observed count of 2 is not
  // passed in but follows from the allele count 2cf = h + 2 * o2. For c = 50, h = 20, f = 0.3 that
  // gives 30 alleles, o2 = 5 and 25 animals of genotype 0, against expected 24.5, 21 and 4.5.
  const double e[3] = {(1 - f) * (1 - f) * c, 2 * f * (1 - f) * c, f * f * c};
  const double o2 = (2.0 * c * f - h) * 0.5;
  const double o[3] = {c - h - o2, static_cast<double>(h), o2};
  pv = 0.0;
  // A monomorphic marker, or one without called genotypes, has an expected count of zero. The
  // division is then skipped and the p-value stays 0, which the summary counts among the very
  // small p-values.
  if (e[0] != 0 && e[1] != 0 && e[2] != 0) {
    double x = 0;
    for (int k = 0; k < 3; ++k) x += (o[k] - e[k]) * (o[k] - e[k]) / e[k];
    pv = std::erfc(std::sqrt(x / 2.0));
  }
  // The statistic is the distance between observed and expected heterozygotes per called animal.
  // All ten heterozygous at f = 0.5 gives |10 - 5| / 10 = 0.5.
  st = c != 0 ? std::fabs(h - e[1]) / c : 0.0;
}

TEST(QcStatMarkers, HardyWeinbergOneDegreeOfFreedom) {
  // All ten heterozygous at p = 0.5: X = 2.5 + 5 + 2.5 = 10, q = erfc(sqrt(5)).
  double pv = 0, st = 0;
  qc_hardy_weinberg(10, 10, 0.5, pv, st);
  EXPECT_NEAR(pv, std::erfc(std::sqrt(5.0)), 1e-12);
  EXPECT_DOUBLE_EQ(st, 0.5);
  // The first two cases, monomorphic and nothing called, have zero expected counts and must give
  // finite results. In the last one the derived count of genotype 2 is (4 - 1) / 2 = 1.5, so the
  // class counts have to be handled as real numbers.
  const struct {
    int c, h;
    double f;
  } cases[] = {{
                   10,
                   0,
                   0.0,
               },
               {0, 0, 0.0},
               {50, 20, 0.3},
               {7, 3, 0.5},
               {100, 1, 0.02}};
  for (const auto& k : cases) {
    double a = 0, b = 0, x = 0, y = 0;
    qc_hardy_weinberg(k.c, k.h, k.f, a, b);
    direct_hwe(k.c, k.h, k.f, x, y);
    EXPECT_NEAR(a, x, 1e-10) << k.c << " " << k.h;
    EXPECT_DOUBLE_EQ(b, y);
    EXPECT_FALSE(std::isnan(a));
    EXPECT_FALSE(std::isnan(b));
  }
}

TEST(QcStatMarkers, FlagsFrequenciesAndMaskingInEveryStorage) {
  // Expected values come from this untouched copy, because the marker step overwrites the
  // genotypes of flagged markers in the record's own store.
  const Codes codes = fixture_codes();
  // Flags by hand: skip 11, exclude 4, call rate 1, MAF 2 (monomorphic markers
  // fall under MAF first), HWE 6 (autosomes only).
  const std::vector<int32_t> expected_flags = {0, 0, 1, 2, 2, 2, 0, 1, 6, 11, 4, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& storage : testing::storages()) {
    SCOPED_TRACE(storage);
    testing::TempDir dir;
    QC_PARAMETERS p = fixture_record(storage, dir);
    qc_marker_statistics(p);
    // The fixture leaves marker_flag empty, so the step itself has to size it. The test stops here
    // on a wrong size because the later checks rely on 18 entries.
    ASSERT_EQ(p.marker_flag.size(), 18u);
    // The HW criterion flags markers with statistic > 0.15; compute which of
    // the markers 12..17 do so from the codes.
    std::vector<int32_t> flags = expected_flags;
    std::vector<double> freq(18), pv(18), st(18), cr(18);
    std::vector<int> cc(18);
    for (int j = 0; j < 18; ++j) {
      int c = 0, h = 0, sum = 0;
      for (int a = 0; a < 10; ++a) {
        const int g = codes[a][j];
        if (testing::called(g)) {
          ++c;
          sum += g;
          h += g == 1;
        }
      }
      cc[j] = c;
      cr[j] = c / 10.0;
      freq[j] = c > 0 ? sum * 0.5 / c : 0.0;
      direct_hwe(c, h, freq[j], pv[j], st[j]);
      // Only marker 17 passes the limit here: 6 of 9 are heterozygous at f = 10/18, 4.444 are
      // expected, and 1.556 / 9 = 0.173. Marker 13 stays below it with |3 - 4.278| / 9 = 0.142.
      if (j >= 12 && st[j] > 0.15) flags[j] = 6;
    }
    // Marker 1 at a call rate of exactly 0.9 stays unflagged, while marker 5 at a frequency of
    // exactly 0.05 gets flag 2. This fits strict comparisons with single-precision limits, since
    // the nearest such value lies just below 0.9 but just above 0.05.
    EXPECT_EQ(p.marker_flag, flags);
    for (int j = 0; j < 18; ++j) {
      // Frequencies describe the genotypes before masking: marker 10 is excluded and set to
      // missing, yet keeps 9 * 0.5 / 10 = 0.45.
      EXPECT_DOUBLE_EQ(p.allele_freq[j], freq[j]) << j;
      EXPECT_EQ(p.marker_skip[j] != 0, flags[j] != 0) << j;
    }
    EXPECT_TRUE(p.marker_flag_checked[1] && p.marker_flag_checked[2] && p.marker_flag_checked[3] &&
                p.marker_flag_checked[4] && p.marker_flag_checked[6]);
    // Flagged markers are missing in the store; skipped and kept ones unchanged.
    for (int j = 0; j < 18; ++j)
      for (int a = 0; a < 10; ++a) {
        const int want = (flags[j] != 0 && flags[j] != 11) ? 5 : (testing::called(codes[a][j]) ? codes[a][j] : 5);
        EXPECT_EQ(testing::genotype_at(p, a, j), want) << j << " " << a;
      }
    if (storage == "pack32") {
      // The mask has the layout of one animal's packed genotypes, two bits per marker, with 3 to
      // keep and 0 to clear. Packed code 0 reads back as missing, so ANDing a genotype word with
      // the mask blanks the cleared markers. Marker 17 sits in word 1, bits 2 and 3.
      ASSERT_EQ(p.marker_keep_mask.size(), 2u);
      for (int j = 0; j < 18; ++j) {
        const uint32_t slot = (static_cast<uint32_t>(p.marker_keep_mask[j / 16]) >> (2 * (j % 16))) & 3u;
        EXPECT_EQ(slot, (flags[j] != 0 && flags[j] != 11) ? 0u : 3u) << j;
      }
    }
    // freqdata.count: written before any flag, so every label is OK.
    std::string want_freq;
    for (int j = 0; j < 18; ++j) {
      char line[64];
      std::snprintf(line, sizeof line, "%10d%10.6f OK\n", j + 1, freq[j]);
      want_freq += line;
    }
    EXPECT_EQ(testing::read_file(p.freq_file), want_freq);
    // hwe.count: the header, then both numbers of every marker parsed back.
    const auto hwe = testing::split_lines(testing::read_file(p.hwe_file));
    ASSERT_EQ(hwe.size(), 19u);
    EXPECT_EQ(hwe[0], "       SNP       p-value     statistic");
    for (int j = 0; j < 18; ++j) {
      const std::string& l = hwe[j + 1];
      ASSERT_EQ(l.size(), 38u);
      EXPECT_EQ(std::stoi(l.substr(0, 10)), j + 1);
      // The report carries four significant digits, so a parsed value may be off by 5e-4 of its
      // size. The tiny floor only keeps the tolerance above zero when the p-value is 0.
      EXPECT_NEAR(std::stod(l.substr(10, 14)), pv[j], 5e-4 * std::max(pv[j], 1e-300) + 1e-300) << l;
      EXPECT_NEAR(std::stod(l.substr(24, 14)), st[j], 5e-4 * st[j] + 1e-12) << l;
    }
    EXPECT_EQ(hwe[4], "         4   0.000         0.000      ");  // monomorphic marker
    // callrate: number, single-precision call rate, missing, animals.
    const auto crl = testing::split_lines(testing::read_file(p.callrate_file));
    ASSERT_EQ(crl.size(), 18u);
    for (int j = 0; j < 18; ++j) {
      int idx = 0, miss = 0, nn = 0;
      float r = 0;
      ASSERT_EQ(std::sscanf(crl[j].c_str(), "%d %f %d %d", &idx, &r, &miss, &nn), 4) << crl[j];
      EXPECT_EQ(idx, j + 1);
      EXPECT_FLOAT_EQ(r, static_cast<float>(cr[j]));
      // The missing count also predates masking, so the excluded marker 10 must still show 0
      // missing rather than 10.
      EXPECT_EQ(miss, 10 - cc[j]);
      EXPECT_EQ(nn, 10);
      // Parsing with sscanf ignores the spacing, so the length check is what holds the column
      // widths: a leading blank and fields of 12, 15, 12 and 12.
      EXPECT_EQ(crl[j].size(), 1u + 12 + 15 + 12 + 12);
    }
  }
}

TEST(QcStatMarkers, HweReportLayout) {
  testing::TempDir dir;
  QC_PARAMETERS p = testing::make_record(Codes(1, std::vector<int>(4, 0)), "int8");
  p.hwe_file = dir.file("hwe.count");
  // The values cover the forms of a Fortran G14.4E4 field: zero, a plain decimal with six blanks
  // in place of the exponent, and an exponent of four digits for values below 0.1. 1234.5 keeps
  // four digits and becomes "1234.".
  const std::vector<double> pv = {0.0, 0.5, 0.00001, 0.0015654};
  const std::vector<double> st = {0.0, 0.5, 1234.5, 0.25};
  qc_save_hwe_statistics(p, pv, st);
  EXPECT_EQ(testing::read_file(p.hwe_file),
            "       SNP       p-value     statistic\n"
            "         1   0.000         0.000      \n"
            "         2  0.5000        0.5000      \n"
            "         3  0.1000E-0004   1234.      \n"
            "         4  0.1565E-0002  0.2500      \n");
}

TEST(QcStatMarkers, FrequencyReportLayoutAndLabels) {
  testing::TempDir dir;
  QC_PARAMETERS p = testing::make_record(Codes(1, std::vector<int>(5, 0)), "int8");
  p.marker_flag = {0, 11, 5, 10, 2};
  // Values outside 0 to 1 are written as 0, so 1.2 is not clipped to 1, while 1.0 itself is kept.
  // The labels follow marker_flag, whatever the frequency is.
  const std::vector<double> f = {-0.1, 1.2, 1.0, 0.25, 0.0};
  const std::string name = dir.file("after");
  qc_save_marker_statistics(p, f, true, name);
  EXPECT_EQ(testing::read_file(name),
            "         1  0.000000 OK\n"
            "         2  0.000000 Skipped\n"
            "         3  1.000000 Mendelian_error\n"
            "         4  0.250000 H2_Gene_Content_Test\n"
            "         5  0.000000 MAF\n");
  p.freq_file = dir.file("plain");
  // Without the last two arguments the report goes to p.freq_file and the lines end after the
  // number, with no label.
  qc_save_marker_statistics(p, f);
  EXPECT_EQ(testing::split_lines(testing::read_file(p.freq_file))[3], "         4  0.250000");
}

TEST(QcStatMarkers, SummaryLinesInTheLog) {
  testing::TempDir dir;
  QC_PARAMETERS p = fixture_record("pack32", dir);
  p.log_unit = 77;
  {
    orvex::runtime::OpenOptions o;
    o.file = dir.file("log");
    o.status = orvex::runtime::OpenStatus::replace;
    ASSERT_EQ(orvex::runtime::open_unit(77, o), 0);
  }
  qc_marker_statistics(p);
  // The unit is closed before the file is read, so that buffered lines have reached it.
  orvex::runtime::close_unit(77);
  const std::string log = testing::read_file(dir.file("log"));
  // Percentages are of all 18 markers, listed ones included. Below 0.99 are markers 1, 2, 7, 9, 13
  // and 17, and below 0.90 only 2, 7 and 9. Marker 7 has frequency 0 and so counts as monomorphic
  // with 3 and 4; the same three have p-value 0 and make up the small p-values. Markers 8 and 17
  // exceed 0.15.
  const char* expected[] = {
      "\nCompute statistics for quality-control step1: markers\n",
      "   number of markers           = 18\n   number of genotyped animals = 10\n",
      "   call rate < 0.99            = 6 (33.3 % of markers)\n",
      "   call rate < 0.95            = 6 (33.3 % of markers)\n",
      "   call rate < 0.90            = 3 (16.7 % of markers)\n",
      "   monomorphic markers         = 3 (16.7 % of markers)\n",
      "  The threshold used is   0.150000\n",
      "   Note: sex chromosomes excluded\n",
      "        skipped                = 1 (5.6 % of markers)\n",
      "        excluded               = 1 (5.6 % of markers)\n",
      "     QC for call rate: marker call rate <  0.9000\n",
      "     QC for minor allele frequency: MAF or (1-MAF) <  0.0500\n",
      "   Some monomorphic markers may be categozied as \"low MAF\".\n",
      "        unqualified            = 0 (.0 % of markers)\n",
      "   HWE p < .10000E-08          = 3 (16.7 % of markers)\n",
      "   >  0.15  = 2 (11.1 % of markers)\n",
      "   The unqualified markers will be excluded from the subsequent quality control.\n",
  };
  // Each text is searched for on its own, so the order of the lines in the log is not checked.
  for (const char* e : expected) EXPECT_NE(log.find(e), std::string::npos) << e;
}

TEST(QcStatMarkers, NoAnimalsGiveZerosNotNaN) {
  testing::TempDir dir;
  // The record is filled by hand because make_record takes the marker count from the first animal
  // and would give 0 markers here.
  QC_PARAMETERS p;
  p.screen = 0;
  p.log_unit = -1;
  p.lsnpfile = true;
  p.nmarker = 3;
  p.nword = 1;
  p.nanimal = 0;
  p.lhwe = true;
  p.outcallrate = true;
  p.freq_file = dir.file("f");
  p.hwe_file = dir.file("h");
  p.callrate_file = dir.file("c");
  qc_marker_statistics(p);
  ASSERT_EQ(p.allele_freq.size(), 3u);
  for (double f : p.allele_freq) EXPECT_EQ(f, 0.0);
  // With no animals the call rate counts as 0 instead of 0/0, so each marker fails that criterion
  // first.
  EXPECT_EQ(p.marker_flag, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(testing::read_file(p.hwe_file).find("NaN"), std::string::npos);
  EXPECT_EQ(testing::read_file(p.callrate_file).find("NaN"), std::string::npos);
  // No markers at all: nothing to flag, and the reports are empty.
  QC_PARAMETERS q;
  q.screen = 0;
  q.log_unit = -1;
  q.lsnpfile = true;
  q.freq_file = dir.file("f0");
  q.hwe_file = dir.file("h0");
  qc_marker_statistics(q);
  EXPECT_TRUE(q.marker_flag.empty());
  EXPECT_EQ(testing::read_file(q.freq_file), "");
}

TEST(QcStatMarkers, RemovalOffKeepsTheStore) {
  for (const auto& storage : testing::storages()) {
    SCOPED_TRACE(storage);
    testing::TempDir dir;
    QC_PARAMETERS p = fixture_record(storage, dir);
    // Flags and skip marks are still set with removal off; only the overwriting of genotypes is
    // left out.
    p.remove_markers = false;
    const QC_PARAMETERS before = testing::make_record(fixture_codes(), storage);
    qc_marker_statistics(p);
    EXPECT_EQ(p.marker_flag[2], 1);
    EXPECT_NE(p.marker_skip[2], 0);
    // Only the vector of the current storage is filled and the other two are empty on both sides,
    // so the three comparisons need no branch.
    EXPECT_EQ(p.genotypes_pack32, before.genotypes_pack32);
    EXPECT_EQ(p.genotypes_int8, before.genotypes_int8);
    EXPECT_EQ(p.genotypes_real64, before.genotypes_real64);
    if (storage == "pack32") {
      // Zero words here mean that no mask was built, unlike after a masking run, where a zero slot
      // stands for a marker to clear.
      EXPECT_EQ(p.marker_keep_mask, std::vector<int32_t>(2, 0));
    }
  }
}

TEST(QcStatMarkers, DryRunFlagsNothing) {
  testing::TempDir dir;
  QC_PARAMETERS p = fixture_record("int8", dir);
  p.dry_run = true;
  const auto before = p.genotypes_int8;
  qc_marker_statistics(p);
  // The arrays are still sized and zeroed and the criteria marked as checked, so later steps find
  // a complete record although nothing was computed or written.
  EXPECT_EQ(p.marker_flag, std::vector<int32_t>(18, 0));
  EXPECT_EQ(p.genotypes_int8, before);
  EXPECT_EQ(p.allele_freq, std::vector<double>(18, 0.0));
  EXPECT_TRUE(p.marker_flag_checked[1] && p.marker_flag_checked[6]);
  EXPECT_FALSE(std::filesystem::exists(p.freq_file));
}

TEST(QcStatMarkers, UnwritableReportStopsWithMessage) {
  QC_PARAMETERS p = testing::make_record(Codes(2, std::vector<int>(3, 1)), "pack32");
  p.freq_file = "/nonexistent_orvex_dir/freqdata.count";
  // The stop is turned into an exception so that the test process survives it. The setting is
  // shared by the whole program and has to be switched back for the tests that follow.
  orvex::runtime::set_stop_throws(true);
  bool stopped = false;
  try {
    qc_marker_statistics(p);
  } catch (const orvex::runtime::StopCalled& s) {
    stopped = true;
    EXPECT_EQ(s.status, 1);
  }
  orvex::runtime::set_stop_throws(false);
  // Without this check a step that ignored the failed open and returned normally would pass.
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace orvex::qc
