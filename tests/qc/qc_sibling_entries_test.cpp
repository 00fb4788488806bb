// The routines of the option, feature, marker-format and message modules that
// the run itself does not call, each against its sibling or a worked result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../common/stop_capture.h"
#include "qc/qc_args.h"
#include "qc/qc_features.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_messages.h"
#include "qc/qc_quicksort.h"
#include "qc_test_support.h"
#include "runtime/clock.h"
#include "runtime/command_options.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;

void set_args(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"orvex"};
  for (const auto& a : args) argv.push_back(a.c_str());
  rt::set_command_line(static_cast<int>(argv.size()), argv.data());
}

// The getter wrappers against the getter itself, and the message echo on a
// unit and on the screen.
TEST(QcUncalledEntries, OptionGetterWrappersAndMessageEcho) {
  set_args({"--snp", "a.txt", "--pedigree", "p.txt", "3", "--maf"});
  struct Case {
    std::vector<std::string> aliases;
    bool want_numbers, want_words;
    int32_t count;
    std::vector<std::string> words;
    std::vector<float> numbers;
  } cases[] = {
      {{"--x", "--pedigree", "--snp"}, true, true, 2, {"p.txt", "3", ""}, {0.0f, 3.0f, 0.0f}},
      {{"--pedigree"}, true, false, 2, {}, {0.0f, 3.0f, 0.0f}},
      {{"--snp", "--pedigree"}, false, true, 1, {"a.txt", "", ""}, {}},
      {{"--maf", "--snp"}, false, true, 0, {"", "", ""}, {}},
      {{"--x", "--y"}, true, true, -1, {"", "", ""}, {0.0f, 0.0f, 0.0f}},
      {{"--snp"}, false, false, -1, {}, {}},  // neither output: nothing is looked up
  };
  for (const Case& c : cases) {
    std::vector<std::string> words(3, "old");
    std::vector<float> numbers(3, -1.0f);
    int32_t count = 99;
    get_cmdarg_first_alias(c.aliases, count, c.want_numbers ? &numbers : nullptr, c.want_words ? &words : nullptr);
    EXPECT_EQ(count, c.count) << c.aliases[0];
    if (c.want_words) {
      EXPECT_EQ(words, c.words) << c.aliases[0];
    }
    if (c.want_numbers) {
      EXPECT_EQ(numbers, c.numbers) << c.aliases[0];
    }
    // The wrapper and the getter agree on the first alias alone.
    std::vector<std::string> w1(3), w2(3);
    std::vector<float> n1(3), n2(3);
    int32_t c1 = 99, c2 = 99;
    qc_get_cmdarg_values(c.aliases[0], c1, &n1, &w1);
    rt::get_cmdarg_values(c.aliases[0], c2, &n2, &w2);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(n1, n2);
  }
  set_args({});

  TempDir dir;
  const std::string log = dir.file("log.txt");
  rt::OpenOptions o;
  o.file = log;
  o.status = rt::OpenStatus::replace;
  ASSERT_EQ(rt::open_unit(61, o), 0);
  const std::string out = orvex::test::capture_stdout([] {
    qc_print_message_with_list("  --qc", 2, {" crm ", "maf"}, 61);
    qc_print_message_with_list("--x", 1, {"a"});
  });
  rt::close_unit(61);
  EXPECT_EQ(out, "    --qc crm maf\n    --x a\n");
  EXPECT_EQ(read_file(log), "    --qc crm maf\n");
}

TEST(QcUncalledEntries, ListsIntersect) {
  struct Case {
    std::vector<int32_t> a, b;
    bool result;
  } cases[] = {
      {{1, 2, 3}, {7, 3}, true}, {{1, 2}, {}, false},     {{}, {1}, false},
      {{-4, 0}, {0}, true},      {{5, 6}, {7, 8}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qc_lists_intersect(c.a, c.b), c.result);
    EXPECT_EQ(qc_lists_intersect(c.b, c.a), c.result);
  }
}

// The older two-column analysis against the current one (which must agree on
// lines of an identifier and a genotype string only) and hand-worked layouts;
// the byte-stream measure against the first-line check that contains it.
TEST(QcUncalledEntries, TwoColumnLayoutAndFirstLineMeasure) {
  struct Case {
    std::string line;
    int32_t status, id_width, markers, width, precision;
    bool real, same_as_current;
  } cases[] = {
      {"A1  0120", 0, 4, 4, 1, 1, false, true},
      {"X 0.51.52.0", 0, 2, 3, 3, 1, true, true},
      {"X 0.51.5x", 4, 2, 0, 0, 0, false, true},
      {"X -1.25+0.50", 0, 2, 2, 5, 2, true, true},
      {"X 0.5.1", 5, 2, 1, 0, 0, false, true},
      {"A1 7 0120", 4, 3, 0, 0, 0, false, false},  // a further column: the older rule refuses it
      {"", 1, 0, 0, 0, 0, false, true},
      {"ABC", 2, 0, 0, 0, 0, false, true},
      {"ABC   ", 3, 0, 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.line.size());
    MarkerLayout two;
    int32_t status = -9;
    qc_classify_two_column_text(n, c.line, two, status);
    EXPECT_EQ(status, c.status) << c.line;
    EXPECT_EQ(two.id_width, c.id_width) << c.line;
    if (status == 0) {
      EXPECT_EQ(two.n_markers, c.markers) << c.line;
      EXPECT_EQ(two.real_genotypes, c.real) << c.line;
      EXPECT_EQ(two.genotype_width, c.width) << c.line;
      EXPECT_EQ(two.genotype_precision, c.precision) << c.line;
    }
    if (!c.same_as_current) continue;
    MarkerLayout now;
    int32_t now_status = -9;
    qc_classify_genotype_text(n, c.line, now, now_status);
    EXPECT_EQ(now_status, status) << c.line;
    if (status == 0) {
      EXPECT_EQ(now.id_width, two.id_width) << c.line;
      EXPECT_EQ(now.n_markers, two.n_markers) << c.line;
      EXPECT_EQ(now.genotype_width, two.genotype_width) << c.line;
      EXPECT_EQ(now.genotype_precision, two.genotype_precision) << c.line;
    }
  }

  TempDir dir;
  struct FileCase {
    std::string text;
    int32_t header_lines, status, length;
    bool cr;
  } files[] = {
      {"ID 0120\nX 1\n", 0, 0, 7, false},
      {"ID 012\r\nX 1\r\n", 0, 0, 6, true},
      {"h1\nh2\nABC 01", 2, 0, 6, false},
      {"ID\t01\n", 0, -2, 2, false},
      {"ID \x7f"
       "1\n",
       0, -2, 5, false},
      {"ID \xc3\xa9\n", 0, -2, 5, false},
      {"", 0, 0, 0, false},
  };
  int k = 0;
  for (const FileCase& f : files) {
    const std::string path = dir.file("m" + std::to_string(k++) + ".txt");
    write_file(path, f.text);
    int32_t length = -9, status = -9;
    bool cr = !f.cr;
    qc_count_first_line_chars(path, length, status, &cr, f.header_lines);
    EXPECT_EQ(status, f.status) << k;
    if (status == 0) {
      EXPECT_EQ(length, f.length) << k;
      EXPECT_EQ(cr, f.cr) << k;
      MarkerLayout layout;
      int32_t quick = -9;
      qc_genomic_parse_text_quick(path, layout, 0, quick, -1, f.header_lines);
      if (f.length > 0) {
        EXPECT_EQ(layout.line_length, length) << k;
      }
    }
  }
  int32_t length = 5, status = 9;
  qc_count_first_line_chars(dir.file("missing.txt"), length, status);
  EXPECT_EQ(status, -1);
  // A name with trailing blanks names the same file, as in the first-line check.
  qc_count_first_line_chars(dir.file("m0.txt") + "   ", length, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(length, 7);
}

// The strided two-companion sort against the contiguous one, on rows of a
// 3-column array (key, first and second companion interleaved).
TEST(QcUncalledEntries, StridedSortWithTwoCompanions) {
  const std::vector<int32_t> keys = {5, 3, 9, 3, 1, 7, 5, 2, 8, 0, 4};
  const int32_t n = static_cast<int32_t>(keys.size());
  for (const auto& [lo, hi] : {std::pair{1, n}, std::pair{3, 9}, std::pair{4, 4}}) {
    std::vector<int32_t> key = keys, c1(keys.size()), c2(keys.size()), rows(3 * keys.size());
    for (int32_t k = 0; k < n; ++k) {
      c1[static_cast<size_t>(k)] = k + 1;
      c2[static_cast<size_t>(k)] = -10 * (k + 1);
      rows[static_cast<size_t>(3 * k)] = key[static_cast<size_t>(k)];
      rows[static_cast<size_t>(3 * k + 1)] = c1[static_cast<size_t>(k)];
      rows[static_cast<size_t>(3 * k + 2)] = c2[static_cast<size_t>(k)];
    }
    qsort_int_with_two_arrays(lo, hi, key, c1, c2);
    qsort_int_with_two_arrays(lo, hi, IntStrided(rows.data(), 3), IntStrided(rows.data() + 1, 3),
                              IntStrided(rows.data() + 2, 3));
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_EQ(rows[static_cast<size_t>(3 * k)], key[static_cast<size_t>(k)]) << lo << ".." << hi << " " << k;
      EXPECT_EQ(rows[static_cast<size_t>(3 * k + 1)], c1[static_cast<size_t>(k)]) << lo << ".." << hi << " " << k;
      EXPECT_EQ(rows[static_cast<size_t>(3 * k + 2)], c2[static_cast<size_t>(k)]) << lo << ".." << hi << " " << k;
    }
    EXPECT_TRUE(std::is_sorted(key.begin() + lo - 1, key.begin() + hi));
  }
}

TEST(QcUncalledEntries, MessageModuleRoutines) {
  EXPECT_TRUE(qc_true());

  // Lists of 8-byte integers: as the 4-byte form within its range, "NA" beyond it.
  const std::vector<int32_t> small = {1, -29, 300, 0};
  const std::vector<int64_t> small8(small.begin(), small.end());
  for (const std::string_view format : {std::string_view{}, std::string_view{"(I3)"}, std::string_view{"(I5.4)"}}) {
    EXPECT_EQ(qc_int8_list_to_text(small8, format), qc_int_list_to_text(small, format)) << format;
  }
  EXPECT_EQ(qc_int8_list_to_text(std::vector<int64_t>{12345678901, -7}), " NA -7");
  EXPECT_EQ(qc_int8_list_to_text(std::vector<int64_t>{}), " ");
  EXPECT_EQ(qc_int8_list_to_text(std::vector<int64_t>(400, 1234567)).size(), 1000u);

  // A forgotten mark is set again by the next reading, which then reads 0.
  qc_timer("start");
  reset_qc_timer_state();
  EXPECT_EQ(qc_timer("end"), 0.0);

  // The open-error stop: the first line through the message path (log and
  // screen), the second on the screen only.
  TempDir dir;
  const std::string log = dir.file("log.txt");
  rt::OpenOptions o;
  o.file = log;
  o.status = rt::OpenStatus::replace;
  ASSERT_EQ(rt::open_unit(62, o), 0);
  const std::string out = orvex::test::expect_stop([] { qc_open_error_stop("snp.txt  ", "E12  ", 1, 62); });
  rt::close_unit(62);
  EXPECT_EQ(out,
            "ERROR: The file \"snp.txt\" can not be opened.\n"
            "ERROR: Please contact the developer. ERROR CODE = E12\n");
  EXPECT_EQ(read_file(log), "ERROR: The file \"snp.txt\" can not be opened.\n");
  const std::string quiet = orvex::test::expect_stop([] { qc_open_error_stop("a", "1", 0, -1); });
  EXPECT_EQ(quiet, "ERROR: Please contact the developer. ERROR CODE = 1\n");
}

}  // namespace
}  // namespace orvex::qc::testing
