// Shared services of the steps (messages, number texts, word splits, line
// counts, free units), the parameter record's defaults and life cycle, the
// memory report and the input checks' derived names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "qc/qc_check_inputs.h"
#include "qc/qc_messages.h"
#include "qc/qcsub.h"
#include "qc_test_support.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;

std::string captured(const std::function<void()>& body) { return orvex::test::output_of(body); }

// The numeric arguments after the text are a screen switch, a log unit (-1 for no log), then the
// blank lines before and after.
TEST(QcMessages, MessageGoesToLogThenScreen) {
  TempDir dir;
  const std::string log = dir.file("m.log");
  rt::OpenOptions o;
  o.file = log;
  o.status = rt::OpenStatus::replace;
  ASSERT_EQ(rt::open_unit(77, o), 0);
  const std::string out = captured([] {
    qc_message("first   ", 1, 77, 1, 0);
    // Trailing blanks go from each line, but an embedded newline still counts: the text ending in
    // a newline gives two, lines and then an empty line. A text of blanks only likewise prints one
    // empty line.
    qc_message("two\nlines  \n", 1, 77);
    qc_message("log only", 0, 77);
    qc_message("screen only", 1, -1, 0, 1);
    qc_message("nowhere", 0, -1);
    qc_message("      ", 1, -1);
  });
  // The unit must be closed before read_file looks at the log, so that everything written to it is
  // in the file.
  rt::close_unit(77);
  EXPECT_EQ(out, "\nfirst\ntwo\nlines\n\nscreen only\n\n\n");
  EXPECT_EQ(read_file(log), "\nfirst\ntwo\nlines\n\nlog only\n");
}

// Number texts fill a field of ten characters, left-aligned and padded with blanks. A value or
// format that needs more gives NA: -1234567890 takes eleven characters, while 1234567890 just
// fits.
TEST(QcMessages, NumberTexts) {
  EXPECT_EQ(qc_i4_to_text(1234567890), "1234567890");
  EXPECT_EQ(qc_i4_to_text(-1234567890), "NA        ");
  EXPECT_EQ(qc_i4_to_text(-7), "-7        ");
  EXPECT_EQ(qc_i8_to_text(int64_t{12345678901}), "NA        ");
  EXPECT_EQ(qc_i8_to_text(int64_t{-123456789}), "-123456789");
  EXPECT_EQ(qc_real_to_text(12.34), "12.3      ");
  EXPECT_EQ(qc_real_to_text(7.6), "7.6       ");
  // The default format keeps one decimal, so 123456789.0 needs eleven characters and no longer
  // fits.
  EXPECT_EQ(qc_real_to_text(123456789.0), "NA        ");
  EXPECT_EQ(qc_real_to_text(0.5, "(F9.7)"), "0.5000000 ");
  // A format wider than ten characters and an unknown edit descriptor both end in NA, whereas a
  // number too wide for its own valid format, as in the I3 case below, fills that width with
  // asterisks.
  EXPECT_EQ(qc_real_to_text(0.5, "(F12.7)"), "NA        ");
  EXPECT_EQ(qc_real_to_text(0.5, "(Q9)"), "NA        ");
  EXPECT_EQ(qc_i4_to_text(12345, "(I3)"), "***       ");
  const std::vector<int32_t> list{1, 29, 30};
  EXPECT_EQ(qc_int_list_to_text(list), " 1 29 30");
  EXPECT_EQ(qc_int_list_to_text(std::vector<int32_t>{7}), " 7");
  EXPECT_EQ(qc_int_list_to_text(std::vector<int32_t>{}), " ");
  // Each entry takes eight characters here, a blank and seven digits, so 400 entries would need
  // 3200; the text is cut at 1000.
  const std::vector<int32_t> many(400, 1234567);
  EXPECT_EQ(qc_int_list_to_text(many).size(), 1000u);
}

// A delimiter of '\0' splits at blanks only, so a tab stays inside its word. Repeated delimiters
// make no empty words, and the count covers stored words, not found ones: three words with two
// slots give 2.
TEST(QcMessages, WordSplits) {
  struct Case {
    std::string line;
    char delimiter;
    size_t slots;
    int32_t count;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"  a  bb c", '\0', 2, 2, {"a", "bb"}},
      {"crm,maf", ',', 16, 2, {"crm", "maf"}},
      {"1,,2", ',', 16, 2, {"1", "2"}},
      {"a\tb c", '\0', 4, 2, {"a\tb", "c"}},
      {"     ", '\0', 4, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words(c.slots, "old");
    int32_t n = -1;
    qc_split_words(c.line, n, words, c.delimiter);
    EXPECT_EQ(n, c.count) << c.line;
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(words[static_cast<size_t>(k)], c.words[static_cast<size_t>(k)]);
    // When the words fill all slots there is no element at index n to look at. Otherwise the slot
    // after the last word must keep its previous content.
    if (static_cast<size_t>(n) < c.slots) {
      EXPECT_EQ(words[static_cast<size_t>(n)], "old");
    }
  }
  // Unlike the word splitter, the length routine overwrites unused slots: the 9s beyond the third
  // word become 0.
  std::vector<int32_t> lengths(5, 9);
  int32_t n = 0;
  qc_word_lengths("ID1 12 3", n, lengths);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(lengths, (std::vector<int32_t>{3, 2, 1, 0, 0}));
}

// A last line without a newline counts as a line, so "a\nb" and "a\nb\n" both give 2.
TEST(QcMessages, LineCounts) {
  TempDir dir;
  struct Case {
    std::string content;
    int32_t lines;
  };
  const Case cases[] = {{"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}, {"", 0}, {"x", 1}};
  for (const Case& c : cases) {
    const std::string plain = dir.file("plain.txt");
    write_file(plain, c.content);
    int32_t count = -5, status = -5;
    captured([&] { qc_count_line(plain, count, 0, status); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, c.lines) << c.content;
    const std::string packed = dir.file("packed.gz");
    gzFile gz = gzopen(packed.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    if (!c.content.empty()) gzwrite(gz, c.content.data(), static_cast<unsigned>(c.content.size()));
    // Closing writes out the compressed data still held by zlib, so it has to come before the
    // count.
    gzclose(gz);
    captured([&] { qc_count_gzip_line(packed, count, 0, status); });
    EXPECT_EQ(count, c.lines) << c.content;
    // The gzip counter treats a file without lines as a failure with status -1, while the plain
    // counter returns 0 for the same content.
    EXPECT_EQ(status, c.lines < 1 ? -1 : 0);
  }
  int32_t count = -5, status = 0;
  const std::string out = captured([&] { qc_count_line(dir.file("missing"), count, 1, status); });
  EXPECT_EQ(count, 0);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "\n* Counting lines of a file\n   file = " + dir.file("missing") + "\n");
  captured([&] { qc_count_gzip_line(dir.file("missing"), count, 0, status); });
  EXPECT_EQ(status, -1);
}

// A search starting at 1001 finds no unit and gives -1. Asking does not occupy a unit, which is
// why the second search from 500 returns the same number.
TEST(QcMessages, FreeUnits) {
  EXPECT_EQ(qc_free_unit(1001), -1);
  EXPECT_EQ(qc_free_unit(-1, 1001), -1);
  const int32_t u = qc_free_unit(500);
  EXPECT_GE(u, 500);
  EXPECT_EQ(qc_free_unit(5, 500), u);
}

TEST(QcMessages, ErrorStopWritesOneLineAndStopsWithStatusOne) {
  // The stop now throws StopCalled instead of ending the test process. The setting is global and
  // must be switched back afterwards.
  rt::set_stop_throws(true);
  int status = 0;
  const std::string out = captured([&] {
    // Catching inside the captured body lets the capture end normally and return the text written
    // before the stop.
    try {
      qc_error_stop("Something failed.   ");
    } catch (const rt::StopCalled& s) {
      status = s.status;
    }
  });
  rt::set_stop_throws(false);
  EXPECT_EQ(out, "ERROR: Something failed.\n");
  EXPECT_EQ(status, 1);
}

// Status 1 means the unit is not open, 2 that the file ended before enough lines were skipped, and
// 0 success with the unit placed at the next unread line.
TEST(QcMessages, HeaderSkips) {
  TempDir dir;
  const std::string file = dir.file("h.txt");
  write_file(file, "h1\nh2\ndata\n");
  int32_t status = 0;
  qc_skip_header_lines(321, 1, status);
  EXPECT_EQ(status, 1);
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::old;
  ASSERT_EQ(rt::open_unit(321, o), 0);
  qc_skip_header_lines(321, 2, status);
  EXPECT_EQ(status, 0);
  std::string line;
  ASSERT_EQ(rt::read_line(321, line), 0);
  EXPECT_EQ(line, "data");
  qc_skip_header_lines(321, 5, status);
  EXPECT_EQ(status, 2);
  rt::close_unit(321);
  o.form = rt::OpenForm::unformatted;
  o.access = rt::OpenAccess::stream;
  ASSERT_EQ(rt::open_unit(322, o), 0);
  qc_skip_header_lines_stream(322, 1, status);
  EXPECT_EQ(status, 0);
  char c = 0;
  ASSERT_EQ(rt::stream_read(322, &c, 1), 0);
  EXPECT_EQ(c, 'h');
  qc_skip_header_lines_stream(322, 9, status);
  EXPECT_EQ(status, 2);
  rt::close_unit(322);
}

TEST(QcMessages, PackedGenotypeWords) {
  // Codes 0,1,2,5 pack to 10,11,01,00; the 17th genotype starts a second word.
  std::vector<int8_t> codes{0, 1, 2, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0};
  std::vector<int32_t> words;
  qc_pack_genotypes32(static_cast<int64_t>(codes.size()), codes.data(), 1, words);
  ASSERT_EQ(words.size(), 2u);
  uint32_t expected = 0;
  // Indexed by code 0, 1 or 2; code 5 lies outside the table and is handled separately. The first
  // genotype takes the lowest two bits, so 0,1,2,5 give 2 + 3*4 + 1*16 + 0 = 30 in the low byte.
  const uint32_t bits[] = {2, 3, 1, 0};
  for (size_t g = 0; g < 16; ++g) {
    const int8_t c = codes[g];
    expected |= (c == 5 ? 0u : bits[c]) << (2 * g);
  }
  // The sixteenth code sets the top two bits, making the signed word negative, so the comparison
  // is done unsigned.
  EXPECT_EQ(static_cast<uint32_t>(words[0]), expected);
  EXPECT_EQ(static_cast<uint32_t>(words[1]), 2u);
}

TEST(QcParameters, DefaultsAndInitialisation) {
  QC_PARAMETERS p;
  EXPECT_EQ(p.log_unit, 9);
  qc_init_parameters(p);
  EXPECT_GE(p.log_unit, 10);
  EXPECT_TRUE(p.marker_flag_checked[0]);
  EXPECT_TRUE(p.animal_flag_checked[0]);
  for (int k = 1; k <= 10; ++k) EXPECT_FALSE(p.marker_flag_checked[static_cast<size_t>(k)]);
  // These defaults are single precision constants widened to double. The comparison is exact, so a
  // double 0.9 would not match.
  EXPECT_EQ(p.crm_threshold, 0.89999997615814209);
  EXPECT_EQ(p.maf_threshold, 0.05000000074505806);
  EXPECT_EQ(p.hwe_pvalue, 9.9999997171806854e-10);
  EXPECT_EQ(p.exclusion_threshold, 0.0099999997764825821);
  EXPECT_EQ(p.threshold_identity, 0.99000000953674316);
  EXPECT_EQ(p.bound_h2gc[0], 0.97000002861022949);
  EXPECT_EQ(p.status_file, "orvex.status");
  EXPECT_EQ(p.log_file, "orvex.log");
  EXPECT_EQ(p.id_table.nentry, -1);
  EXPECT_EQ(p.id_table.storage, "fil");

  p.marker_flag = {1, 2};
  p.animal_skip = {1};
  p.ped = {0, 0};
  // Initialising again empties marker_flag but leaves animal_skip and ped alone.
  qc_init_parameters(p);
  EXPECT_TRUE(p.marker_flag.empty());
  EXPECT_EQ(p.animal_skip.size(), 1u);
  EXPECT_EQ(p.ped.size(), 2u);
  p.log_unit = 55;
  p.marker_flag = {1};
  // This variant also empties marker_flag, yet keeps the log unit the caller has set.
  qc_init_parameters_v2(p);
  EXPECT_TRUE(p.marker_flag.empty());
  EXPECT_EQ(p.log_unit, 55);
  qc_free_parameters(p);
  // Freeing twice must be harmless. It empties ped but not animal_skip.
  qc_free_parameters(p);
  EXPECT_TRUE(p.ped.empty());
  EXPECT_EQ(p.animal_skip.size(), 1u);
}

TEST(QcParameters, MemoryReportAndFinalisation) {
  QC_PARAMETERS p;
  p.log_unit = -1;
  // Counted at eight bytes an entry: 8000008 / 1048576 gives 7.6 MB. The total is 7.63 + 1 + 1,
  // shown as 9.6.
  p.id_row.assign(1000001, 0);
  p.genotypes_int8.assign(1024 * 1024, 0);
  p.allele_freq.assign(1024 * 128, 0.0);
  const std::string out = captured([&] { qc_memory_usage(p); });
  EXPECT_EQ(out,
            "\n   Memory usage:\n"
            "      integer variables        = 7.6 MB\n"
            "      real variables           = 1.0 MB\n"
            "      genotypes                = 1.0 MB\n"
            "      Total memory usage       = 9.6 MB\n");
  const std::string fin = captured([&] { qc_finalize(p); });
  EXPECT_EQ(fin, "\nFinalizing the program.\nDone.\n");
  EXPECT_TRUE(p.id_row.empty());
  EXPECT_TRUE(p.genotypes_int8.empty());

  // In a dry run the memory report prints nothing and finalising leaves the arrays in place.
  QC_PARAMETERS dry;
  dry.log_unit = -1;
  dry.dry_run = true;
  dry.id_row.assign(3, 0);
  EXPECT_EQ(captured([&] { qc_memory_usage(dry); }), "");
  EXPECT_EQ(captured([&] { qc_finalize(dry); }), "\nFinalizing the program.\n  (Dry run) Done.\n");
  EXPECT_EQ(dry.id_row.size(), 3u);
}

// The suffix goes before a .gz ending so the name keeps it, but a bare .gz has no stem and gets
// the suffix appended. Names for removed items are appended to the full input name.
TEST(QcCheckInputs, DerivedCleanNames) {
  struct Case {
    std::string snpfile, suffix, clean, snps_removed;
  };
  const Case cases[] = {
      {"geno.txt", "_clean", "geno.txt_clean", "geno.txt_SNPs_removed"},
      {"ab.gz", "_ok", "ab_ok.gz", "ab.gz_SNPs_removed"},
      {"x.gz", "_ok", "x_ok.gz", "x.gz_SNPs_removed"},
      {".gz", "_ok", ".gz_ok", ".gz_SNPs_removed"},
  };
  for (const Case& c : cases) {
    QC_PARAMETERS p;
    p.lsnpfile = true;
    p.snpfile = c.snpfile;
    p.save_clean = true;
    p.clean_suffix = c.suffix;
    p.lmapfile = true;
    p.mapfile = "map.txt";
    qc_check_inputs(p);
    EXPECT_EQ(p.clean_snpfile, c.clean);
    EXPECT_EQ(p.snps_removed_file, c.snps_removed);
    EXPECT_EQ(p.animals_removed_file, c.snpfile + "_Animals_removed");
    EXPECT_EQ(p.clean_mapfile, "map.txt" + c.suffix);
    EXPECT_EQ(p.clean_xrefid, "");
  }
  // Without save_clean no clean name is derived.
  QC_PARAMETERS off;
  off.lsnpfile = true;
  off.snpfile = "geno.txt";
  qc_check_inputs(off);
  EXPECT_EQ(off.clean_snpfile, "");
}

// The flag only decides whether a blank follows the comma. The day is not padded, while the time
// parts have two digits.
TEST(QcLog, DateTimeTexts) {
  const rt::DateTime t{2026, 12, 3, 9, 5, 7, 0};
  EXPECT_EQ(qc_date_time_text(t, true), "Dec 3, 2026 09:05:07");
  EXPECT_EQ(qc_date_time_text(t, false), "Dec 3,2026 09:05:07");
  const rt::DateTime u{2027, 1, 25, 23, 59, 0, 0};
  EXPECT_EQ(qc_date_time_text(u, true), "Jan 25, 2027 23:59:00");
}

}  // namespace
}  // namespace orvex::qc::testing
