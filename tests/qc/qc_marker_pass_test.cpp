// The whole-file check read in byte ranges on several threads, packing the
// store for the read step: the same messages, line numbers, statuses, store
// and identifier table as the one-thread check and read, wherever the ranges
// are cut (down to one byte, so that every line end is a cut).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/bgzf_writer.h"
#include "../common/stop_capture.h"
#include "genotypes/digit_pack.h"
#include "hashing/hash_table.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_marker_read.h"
#include "qc/qc_parameters.h"
#include "qc/qc_steps.h"
#include "qc_test_support.h"
#include "runtime/line_count.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

namespace rt = orvex::runtime;
using testing::TempDir;

std::string genotypes(int markers, int seed) {
  std::string s;
  for (int m = 0; m < markers; ++m) s += static_cast<char>('0' + (m * 7 + seed * 3) % 3);
  return s;
}

std::string lines_of(int animals, int markers, const std::string& end = "\n") {
  std::string s;
  for (int a = 1; a <= animals; ++a) s += "AN" + std::to_string(100 + a) + " " + genotypes(markers, a) + end;
  return s;
}

struct Fixture {
  std::string name;
  std::string text;
  int32_t header = 0;
};

// The fixture table: good files and the faults each step must find.
std::vector<Fixture> fixtures() {
  const std::string good = lines_of(40, 37);
  std::string short_line = good;
  short_line.insert(short_line.find("AN111"), "AN999 0120\n");
  std::string bad_char = lines_of(12, 37);
  bad_char[bad_char.find("AN105") + 12] = 'x';
  bad_char[bad_char.find("AN109") + 8] = '-';
  std::string cut = lines_of(9, 37);
  cut.resize(cut.size() - 10);  // the last line ends inside its genotypes
  std::string tab = lines_of(9, 37);
  tab[tab.find("AN104") + 5] = '\t';
  std::string control_id = lines_of(9, 37);
  control_id[control_id.find("AN106") + 1] = '\x01';
  std::string trailing = lines_of(9, 37);
  trailing.insert(trailing.find("AN106") + 5 + 1 + 37, "   ");
  std::string letters = lines_of(9, 37);
  letters.insert(letters.find("AN106") + 5 + 1 + 37, " x");
  std::string duplicated = lines_of(9, 37);
  duplicated.replace(duplicated.find("AN107"), 5, "AN102");
  const std::string huge_id = std::string(3000, 'H');
  std::string huge = huge_id + " " + genotypes(37, 1) + "\n" + huge_id.substr(0, 2999) + "J " + genotypes(37, 2) +
                     "\n" + huge_id.substr(0, 2999) + "K " + genotypes(37, 3) + "\n";
  return {
      {"good", good},
      {"good_no_last_line_end", good.substr(0, good.size() - 1)},
      {"short_line", short_line},
      {"bad_character", bad_char},
      {"end_inside_a_field", cut},
      {"header_lines", "# a header\n# another\n" + lines_of(12, 37), 2},
      {"header_lines_bad", "# a header\n" + bad_char, 1},
      {"cr_lf", lines_of(12, 37, "\r\n")},
      {"tab", tab},
      {"control_byte_in_id", control_id},
      {"blanks_after_genotypes", trailing},
      {"letters_after_genotypes", letters},
      {"duplicated_id", duplicated},
      {"huge_identifier", huge},
      {"blank_line", lines_of(5, 20) + "\n" + lines_of(3, 20)},
      {"long_lines", lines_of(23, 1001)},
      {"long_lines_cr_lf_header", "#h\n" + lines_of(17, 130, "\r\n"), 1},
      {"long_lines_one_bad",
       [] {
         std::string t = lines_of(23, 1001);
         t[t.find("AN117") + 6 + 700] = '/';
         return t;
       }()},
      {"cr_in_one_line_only", lines_of(5, 80) + "AN999 " + genotypes(80, 9) + "\r\n" + lines_of(4, 80)},
      {"blank_identifier_field", lines_of(5, 70) + "      " + genotypes(70, 3) + "\n"},
  };
}

struct Outcome {
  std::string text;
  int32_t status = -99;
  int32_t lines = 0;
  std::vector<int32_t> store;
  std::vector<std::vector<int32_t>> table;  // every slot's key and data words
  bool held = false;                        // the read took the store the check packed
};

std::vector<std::vector<int32_t>> table_of(const orvex::hashing::hash_table& t) {
  std::vector<std::vector<int32_t>> out;
  if (!t.allocated()) return out;
  for (int64_t s = 1; s <= t.nentry; ++s) {
    std::vector<int32_t> e(t.column(s), t.column(s) + t.keylen);
    for (int k = 1; k <= 4; ++k) e.push_back(t.data(k, s));
    out.push_back(e);
  }
  return out;
}

// Elapsed times depend on the machine.
std::string without_times(const std::string& text) {
  std::string out;
  for (const auto& line : testing::split_lines(text)) {
    if (line.find("elapsed") == std::string::npos) out += line + "\n";
  }
  return out;
}

// The check and the read of `file`, as the steps call them, with or without
// the pass (threads, cut size) and the store it holds for the read.
Outcome check_and_read(const std::string& file, int32_t header, bool with_pass, int threads, bool gzip = false,
                       int64_t expected_lines = -1) {
  Outcome o;
  MarkerLayout l;
  HeldMarkerStore held;
  MarkerCheckPass pass;
  pass.threads = threads;
  pass.held = &held;
  pass.expected_lines = expected_lines;
  o.text = orvex::test::capture_stdout([&] {
    if (gzip) {
      qc_genomic_parse_gzip_text_all(file, l, o.lines, 1, false, o.status, -1, header, with_pass ? &pass : nullptr);
    } else {
      qc_genomic_parse_text_all(file, l, o.lines, 1, false, o.status, -1, header, with_pass ? &pass : nullptr);
    }
  });
  o.text = without_times(o.text);
  if (o.status != 0) return o;
  const int64_t words = (l.n_markers - 1) / 16 + 1;
  rt::UnsetVector<int32_t> store;
  o.held = held.valid;
  if (with_pass && held.valid) {
    store = std::move(held.store);
  } else {
    EXPECT_FALSE(held.valid);
    store.assign(static_cast<size_t>(words * o.lines), 0);
  }
  MarkerStores stores;
  stores.pack32 = &store;
  orvex::hashing::hash_table table;
  int32_t status = 0;
  o.text += orvex::test::capture_stdout([&] {
    qc_genomic_read_text_markers(file, table, l.id_width, l.leading_columns, l.n_markers, false, 1, 0, o.lines, 1,
                                 status, stores, gzip, -1, header, with_pass && held.valid ? &held : nullptr);
  });
  o.text = without_times(o.text);
  o.status = status;
  o.store.assign(store.begin(), store.end());
  o.table = table_of(table);
  return o;
}

// A run's record for the marker file alone.
QC_PARAMETERS marker_record(const std::string& file, int32_t header, int threads) {
  QC_PARAMETERS p;
  p.screen = 1;
  p.log_unit = -1;
  p.lsnpfile = true;
  p.snpfile = file;
  p.snpfile_header = header;
  p.num_threads = threads;
  return p;
}

// The quick checks, file checks and read of the record, their output in
// `out`; the status of the stop that ended them (0: none). With
// `record_read` the teams of the read step are recorded.
int32_t run_input_steps(QC_PARAMETERS& p, std::string& out, bool record_read = false) {
  int32_t status = 0;
  rt::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  try {
    qc_quick_checks(p);
    qc_genomic_checks(p);
    rt::thread_state().teams.clear();
    rt::thread_state().record_teams = record_read;
    qc_genomic_read(p);
  } catch (const rt::StopCalled& s) {
    status = s.status;
  }
  rt::thread_state().record_teams = false;
  out = orvex::test::captured_stdout();
  rt::set_stop_throws(false);
  return status;
}

// The three input steps of a run on `file` print, stop, count and store
// alike with and without the one-shape passes.
void expect_steps_alike_with_and_without_pass(const std::string& file, int32_t header, int threads,
                                              const std::string& where) {
  std::string text[2];
  int32_t status[2] = {0, 0};
  int32_t animals[2] = {0, 0};
  std::vector<int32_t> store[2];
  std::vector<std::vector<int32_t>> table[2];
  for (int with : {0, 1}) {
    regular_pass_state().enabled = with == 1;
    QC_PARAMETERS p = marker_record(file, header, threads);
    status[with] = run_input_steps(p, text[with]);
    text[with] = without_times(text[with]);
    animals[with] = p.nanimal;
    store[with].assign(p.genotypes_pack32.begin(), p.genotypes_pack32.end());
    table[with] = table_of(p.id_table);
  }
  regular_pass_state().enabled = true;
  EXPECT_EQ(text[1], text[0]) << where;
  EXPECT_EQ(status[1], status[0]) << where;
  EXPECT_EQ(animals[1], animals[0]) << where;
  EXPECT_EQ(store[1], store[0]) << where;
  EXPECT_EQ(table[1], table[0]) << where;
}

// The store and identifiers held alike.
void expect_same_held(const HeldMarkerStore& got, const HeldMarkerStore& want, const std::string& where) {
  EXPECT_TRUE(std::vector<int32_t>(got.store.begin(), got.store.end()) ==
              std::vector<int32_t>(want.store.begin(), want.store.end()))
      << where;
  EXPECT_EQ(got.ids, want.ids) << where;
  EXPECT_EQ(got.n_animals, want.n_animals) << where;
}

// The store the compressed check packs while it reads a file of `lines`
// data lines that passes it.
HeldMarkerStore compressed_check_store(const std::string& file, int32_t header, int64_t lines) {
  HeldMarkerStore want;
  MarkerCheckPass pass;
  pass.held = &want;
  pass.expected_lines = lines;
  MarkerLayout l;
  int32_t n = 0;
  int32_t status = 0;
  orvex::test::capture_stdout(
      [&] { qc_genomic_parse_gzip_text_all(file, l, n, 1, false, status, -1, header, &pass); });
  EXPECT_EQ(status, 0) << file;
  EXPECT_TRUE(want.valid) << file;
  return want;
}

void expect_same(const Outcome& got, const Outcome& want, const std::string& where) {
  EXPECT_EQ(got.text, want.text) << where;
  EXPECT_EQ(got.status, want.status) << where;
  EXPECT_EQ(got.lines, want.lines) << where;
  EXPECT_EQ(got.store, want.store) << where;
  EXPECT_EQ(got.table, want.table) << where;
}

class MarkerPass : public ::testing::Test {
 protected:
  void TearDown() override {
    rt::reset_line_range_state();
    reset_regular_pass_state();
    orvex::genotypes::reset_digit_pack_state();
  }
  TempDir dir;
};

TEST_F(MarkerPass, SameChecksStoreAndTableWhateverTheThreadsAndCuts) {
  for (const Fixture& f : fixtures()) {
    const std::string file = dir.file(f.name);
    testing::write_file(file, f.text);
    const Outcome one = check_and_read(file, f.header, false, 1);
    for (int64_t cut : {int64_t{1}, int64_t{3}, int64_t{0}}) {
      rt::line_range_state().forced_range_bytes = cut;
      for (int threads : {1, 2, 8}) {
        const Outcome many = check_and_read(file, f.header, true, threads);
        const std::string where = f.name + ", cut " + std::to_string(cut) + ", threads " + std::to_string(threads);
        if (many.text.find("number of errors            = 0") != std::string::npos) {
          EXPECT_TRUE(many.held) << where;
        }
        expect_same(many, one, where);
      }
    }
  }
}

// gzip and BGZF copies: the store packed from the check's decompressed text
// gives the read's messages, status, store and table, on 1, 2 and 8 threads.
TEST_F(MarkerPass, CompressedStorePackedWhileChecking) {
  for (const Fixture& f : fixtures()) {
    const std::string gz = dir.file(f.name + ".gz");
    const std::string bgz = dir.file(f.name + ".bgz");
    testing::write_file(gz, orvex::test::gzip_member(f.text));
    orvex::test::write_bgzf(bgz, f.text, 100);
    for (const std::string& file : {gz, bgz}) {
      const Outcome one = check_and_read(file, f.header, false, 1, true);
      for (int threads : {1, 2, 8}) {
        rt::set_run_threads(threads);
        const Outcome many = check_and_read(file, f.header, true, threads, true, one.lines);
        const std::string where = file + ", threads " + std::to_string(threads);
        if (one.lines > 0 && many.text.find("number of errors            = 0") != std::string::npos) {
          EXPECT_TRUE(many.held) << where;
        }
        expect_same(many, one, where);
      }
    }
  }
  rt::reset_thread_state();
}

// The faults of the table are found where the one-thread loop finds them.
TEST_F(MarkerPass, FaultsKeepTheirLineNumbers) {
  struct Expect {
    std::string name;
    std::string line;
  } expected[] = {
      {"short_line", "   [Error]   Different number of markers compared with the first line; line = 11"},
      {"bad_character", "   [Error]   White spaces or non-numeric characters; line = 5"},
      {"header_lines_bad", "   [Error]   White spaces or non-numeric characters; line = 5"},
      {"control_byte_in_id", "   [Error]   Illegal marker file format; line = 6"},
      {"letters_after_genotypes", "   [Error]   Illegal marker file format; line = 6"},
      {"duplicated_id", "   [DUPLICATED ID] appeared 1 time(s); line=2; ID=\"AN102\""},
  };
  rt::line_range_state().forced_range_bytes = 1;
  for (const Fixture& f : fixtures()) {
    const std::string file = dir.file(f.name);
    testing::write_file(file, f.text);
    const Outcome many = check_and_read(file, f.header, true, 8);
    for (const auto& e : expected) {
      if (e.name == f.name) {
        EXPECT_NE(many.text.find(e.line + "\n"), std::string::npos) << f.name << "\n" << many.text;
      }
    }
  }
}

// The steps of a run: the quick checks' count is the pass's index, the
// check packs the store and the read step takes it over.
TEST_F(MarkerPass, StepsHandTheStoreToTheReadStep) {
  const std::string text = lines_of(30, 40);
  testing::write_file(dir.file("g"), text);
  std::vector<std::string> outputs;
  std::vector<int32_t> first_store;
  for (int64_t cut : {int64_t{0}, int64_t{1}, int64_t{3}}) {
    rt::line_range_state().forced_range_bytes = cut;
    for (int threads : {1, 2, 8}) {
      QC_PARAMETERS p = marker_record(dir.file("g"), 0, threads);
      std::string out = orvex::test::capture_stdout([&] {
        qc_quick_checks(p);
        qc_genomic_checks(p);
      });
      EXPECT_TRUE(p.held_markers.valid);
      EXPECT_EQ(p.marker_line_index.lines(), 30);
      out += orvex::test::capture_stdout([&] { qc_genomic_read(p); });
      EXPECT_FALSE(p.held_markers.valid);
      outputs.push_back(without_times(out));
      std::vector<int32_t> store(p.genotypes_pack32.begin(), p.genotypes_pack32.end());
      if (first_store.empty()) first_store = store;
      EXPECT_EQ(store, first_store);
      ASSERT_EQ(p.id_row.size(), 31u);
      for (int a = 1; a <= 30; ++a) EXPECT_EQ(p.id_table.data(1, p.id_row[static_cast<size_t>(a)]), a);
    }
  }
  for (const auto& o : outputs) EXPECT_EQ(o, outputs.front());
  // Packed as the one-thread read packs it.
  const Outcome one = check_and_read(dir.file("g"), 0, false, 1);
  EXPECT_EQ(first_store, one.store);
}

// A store packed for a file that changed since is not used.
TEST_F(MarkerPass, ChangedFileIsReadAgain) {
  testing::write_file(dir.file("g"), lines_of(6, 20));
  QC_PARAMETERS p = marker_record(dir.file("g"), 0, 2);
  p.screen = 0;
  qc_quick_checks(p);
  qc_genomic_checks(p);
  ASSERT_TRUE(p.held_markers.valid);
  std::string changed = lines_of(6, 20);
  changed[changed.find("AN103") + 6] = '0' + (changed[changed.find("AN103") + 6] == '0' ? 1 : 0);
  // Same size, a later modification time (whatever the file system's clock tick).
  const auto before = std::filesystem::last_write_time(dir.file("g"));
  testing::write_file(dir.file("g"), changed);
  std::filesystem::last_write_time(dir.file("g"), before + std::chrono::seconds(2));
  EXPECT_FALSE(p.held_markers.matches(dir.file("g"), 0, p.id_width, p.leading_columns, p.nmarker, p.nanimal));
  qc_genomic_read(p);
  const Outcome fresh = check_and_read(dir.file("g"), 0, false, 1);
  EXPECT_EQ(std::vector<int32_t>(p.genotypes_pack32.begin(), p.genotypes_pack32.end()), fresh.store);
}

// Other storages and a status-file run keep the separate read.
TEST_F(MarkerPass, OnlyThePackedStoreIsHeld) {
  testing::write_file(dir.file("g"), lines_of(6, 20));
  for (const std::string storage : {"int8", "real64", "pack32"}) {
    QC_PARAMETERS p = marker_record(dir.file("g"), 0, 2);
    p.screen = 0;
    p.marker_storage = storage;
    p.lstatfile = storage == "pack32";  // a status-file run reads no genotypes
    qc_quick_checks(p);
    qc_genomic_checks(p);
    EXPECT_FALSE(p.held_markers.valid) << storage;
    EXPECT_TRUE(p.held_markers.store.empty()) << storage;
  }
}

// gzip and BGZF copies of the fixtures read alike on 1, 2 and 8 threads (the
// compressed check has rules of its own: the one-thread gzip run is the
// reference), and a copy that passes gives the plain file's store and table.
TEST_F(MarkerPass, CompressedCopiesReadAsThePlainFile) {
  struct Run {
    int32_t status = 0;
    std::vector<std::string> errors;
    std::vector<int32_t> store;
    std::vector<std::vector<int32_t>> table;
  };
  auto run = [&](const std::string& file, int32_t header, int threads) {
    rt::set_run_threads(threads);
    QC_PARAMETERS p = marker_record(file, header, threads);
    Run r;
    std::string out;
    r.status = run_input_steps(p, out);
    for (const auto& line : testing::split_lines(out)) {
      if (line.find("[Error]") != std::string::npos || line.find("[DUPLICATED") != std::string::npos) {
        r.errors.push_back(line);
      }
    }
    r.store.assign(p.genotypes_pack32.begin(), p.genotypes_pack32.end());
    r.table = table_of(p.id_table);
    return r;
  };
  for (const Fixture& f : fixtures()) {
    const std::string plain = dir.file(f.name);
    testing::write_file(plain, f.text);
    testing::write_file(dir.file(f.name + ".gz"), orvex::test::gzip_member(f.text));
    orvex::test::write_bgzf(dir.file(f.name + ".bgz"), f.text, 100);
    const Run want_plain = run(plain, f.header, 1);
    const Run want = run(plain + ".gz", f.header, 1);
    if (want.status == 0 && want_plain.status == 0) {
      EXPECT_EQ(want.store, want_plain.store) << f.name;
      EXPECT_EQ(want.table, want_plain.table) << f.name;
    }
    for (int threads : {1, 2, 8}) {
      for (const std::string& copy : {plain + ".gz", plain + ".bgz"}) {
        const Run got = run(copy, f.header, threads);
        const std::string where = copy + ", threads " + std::to_string(threads);
        EXPECT_EQ(got.status, want.status) << where;
        EXPECT_EQ(got.errors, want.errors) << where;
        EXPECT_EQ(got.store, want.store) << where;
        EXPECT_EQ(got.table, want.table) << where;
      }
    }
  }
  rt::reset_thread_state();
}

// Without the whole-file check the read step packs the file in ranges
// itself: the same messages, status, store and table as the one-thread read.
TEST_F(MarkerPass, ReadStepPacksInRangesWithoutTheCheck) {
  for (const Fixture& f : fixtures()) {
    const std::string file = dir.file(f.name);
    testing::write_file(file, f.text);
    std::string first_text;
    for (int64_t cut : {int64_t{1}, int64_t{0}}) {
      rt::line_range_state().forced_range_bytes = cut;
      for (int threads : {1, 2, 8}) {
        QC_PARAMETERS p = marker_record(file, f.header, threads);
        p.check_format = false;
        std::string text;
        const int32_t status = run_input_steps(p, text, true);
        text = without_times(text);
        const std::string where = f.name + ", cut " + std::to_string(cut) + ", threads " + std::to_string(threads);
        if (first_text.empty()) first_text = text;
        EXPECT_EQ(text, first_text) << where;
        if (p.nanimal < 1 || status != 0) continue;
        // The store and table of the one-thread read of the same layout.
        rt::UnsetVector<int32_t> store;
        store.assign(static_cast<size_t>(p.nword) * static_cast<size_t>(p.nanimal), 0);
        MarkerStores stores;
        stores.pack32 = &store;
        orvex::hashing::hash_table table;
        int32_t read_status = 0;
        orvex::test::capture_stdout([&] {
          qc_genomic_read_text_markers(file, table, p.id_width, p.leading_columns, p.nmarker, false, 1, 0,
                                       p.nanimal, 0, read_status, stores, false, -1, f.header);
        });
        EXPECT_EQ(read_status, 0) << where;
        // Packed in ranges (the team of the range pass), not read as a stream.
        bool ranges = false;
        for (const auto& t : rt::thread_state().teams) ranges |= t.label == "qc_genomic_parse_text_all";
        EXPECT_TRUE(ranges) << where;
        EXPECT_EQ(std::vector<int32_t>(p.genotypes_pack32.begin(), p.genotypes_pack32.end()),
                  std::vector<int32_t>(store.begin(), store.end()))
            << where;
      }
    }
  }
}

// Lines that are not where the index says (a file changed between the count
// and the check) are never packed from: the file is read as a stream, with
// the one-thread messages.
TEST_F(MarkerPass, IndexThatDoesNotFitTheFileIsNotUsed) {
  const std::string file = dir.file("g");
  testing::write_file(file, lines_of(20, 30));
  const Outcome one = check_and_read(file, 0, false, 1);
  rt::line_range_state().forced_range_bytes = 64;
  rt::LineFeedIndex index;
  int error = 0;
  ASSERT_EQ(rt::count_file_lines(file, &error, 2, &index), 20);
  index.feeds.back() += 1;  // one line too many in the last range
  MarkerLayout l;
  HeldMarkerStore held;
  MarkerCheckPass pass;
  pass.threads = 2;
  pass.index = &index;
  pass.held = &held;
  int32_t lines = 0;
  int32_t status = -9;
  const std::string text = without_times(orvex::test::capture_stdout(
      [&] { qc_genomic_parse_text_all(file, l, lines, 1, false, status, -1, 0, &pass); }));
  EXPECT_FALSE(held.valid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, 20);
  EXPECT_EQ(text, one.text.substr(0, text.size()));
}

// A store the read fills as a stream (a gzip file without the whole-file
// check) starts unset: every word is written, zeros after a refused line,
// as in a zeroed store.
TEST_F(MarkerPass, StreamReadWritesEveryWordOfAnUnsetStore) {
  for (const Fixture& f : fixtures()) {
    const std::string gz = dir.file(f.name + ".gz");
    testing::write_file(gz, orvex::test::gzip_member(f.text));
    QC_PARAMETERS p = marker_record(gz, f.header, 2);
    p.check_format = false;
    std::string out;
    run_input_steps(p, out);
    if (p.genotypes_pack32.empty()) continue;
    // The same read into a plain store zeroed first.
    std::vector<int32_t> store(p.genotypes_pack32.size(), 0);
    MarkerStores stores;
    stores.pack32 = &store;
    orvex::hashing::hash_table table;
    int32_t status = 0;
    orvex::test::capture_stdout([&] {
      qc_genomic_read_text_markers(gz, table, p.id_width, p.leading_columns, p.nmarker, false, 1, 0, p.nanimal, 0,
                                   status, stores, true, -1, f.header);
    });
    EXPECT_EQ(std::vector<int32_t>(p.genotypes_pack32.begin(), p.genotypes_pack32.end()), store) << f.name;
  }
}

// Files whose data lines all have the first one's shape are counted, checked
// and packed in one pass: the same lines, line index, store and identifiers
// as the count and the check in ranges, with every build of the digit
// packing, on 1, 2 and 8 threads and pieces down to one line; any other file
// is left to them (nothing held).
TEST_F(MarkerPass, OneShapePassGivesTheCountIndexAndStoreOfTheRangePass) {
  const std::vector<std::string> one_shape = {
      "good", "header_lines", "cr_lf", "duplicated_id", "huge_identifier", "long_lines", "long_lines_cr_lf_header"};
  for (const Fixture& f : fixtures()) {
    const std::string file = dir.file(f.name);
    testing::write_file(file, f.text);
    const bool regular = std::find(one_shape.begin(), one_shape.end(), f.name) != one_shape.end();
    for (int64_t cut : {int64_t{1}, int64_t{200}, int64_t{0}}) {
      rt::line_range_state().forced_range_bytes = cut;
      rt::LineFeedIndex want_index;
      int error = 0;
      const int64_t want_lines = rt::count_file_lines(file, &error, 2, &want_index);
      HeldMarkerStore want;
      if (regular) {
        MarkerCheckPass pass;
        pass.threads = 2;
        pass.index = &want_index;
        pass.held = &want;
        MarkerLayout l;
        int32_t lines = 0;
        int32_t status = 0;
        orvex::test::capture_stdout(
            [&] { qc_genomic_parse_text_all(file, l, lines, 1, false, status, -1, f.header, &pass); });
        ASSERT_TRUE(want.valid) << f.name;
        ASSERT_EQ(status, 0) << f.name;
      }
      for (int build : {0, 1, 2}) {
        orvex::genotypes::reset_digit_pack_state();
        orvex::genotypes::digit_pack_state().plain_only = build == 0;
        orvex::genotypes::digit_pack_state().avx2_only = build == 1;
        for (int threads : {1, 2, 8}) {
          const std::string where = f.name + ", cut " + std::to_string(cut) + ", build " + std::to_string(build) +
                                    ", threads " + std::to_string(threads);
          HeldMarkerStore held;
          MarkerCheckPass pass;
          pass.threads = threads;
          pass.held = &held;
          rt::LineFeedIndex index;
          const int64_t lines = qc_pack_regular_marker_file(file, f.header, pass, &index);
          if (!regular) {
            EXPECT_EQ(lines, -1) << where;
            EXPECT_FALSE(held.valid) << where;
            EXPECT_TRUE(held.store.empty()) << where;
            continue;
          }
          ASSERT_EQ(lines, want_lines) << where;
          EXPECT_EQ(index.feeds, want_index.feeds) << where;
          EXPECT_EQ(index.range_bytes, want_index.range_bytes) << where;
          EXPECT_EQ(index.lines(), want_lines) << where;
          ASSERT_TRUE(held.valid) << where;
          EXPECT_EQ(std::vector<int32_t>(held.store.begin(), held.store.end()),
                    std::vector<int32_t>(want.store.begin(), want.store.end()))
              << where;
          EXPECT_EQ(held.ids, want.ids) << where;
          EXPECT_EQ(held.n_animals, want.n_animals) << where;
          EXPECT_EQ(held.id_width, want.id_width) << where;
          EXPECT_EQ(held.leading_columns, want.leading_columns) << where;
          EXPECT_EQ(held.first_refused, 0) << where;
        }
      }
    }
  }
}

// The three input steps of a run print, stop and store alike with and
// without the one-shape pass, for every fixture, thread count and cut.
TEST_F(MarkerPass, InputStepsAlikeWithAndWithoutTheOneShapePass) {
  for (const Fixture& f : fixtures()) {
    const std::string file = dir.file(f.name);
    testing::write_file(file, f.text);
    for (int64_t cut : {int64_t{1}, int64_t{0}}) {
      rt::line_range_state().forced_range_bytes = cut;
      for (int threads : {1, 2, 8}) {
        const std::string where = f.name + ", cut " + std::to_string(cut) + ", threads " + std::to_string(threads);
        expect_steps_alike_with_and_without_pass(file, f.header, threads, where);
      }
    }
  }
}

// A file changed between the quick checks and the file checks is checked
// again in full: the held pass no longer stands for it.
TEST_F(MarkerPass, OneShapePassOfAChangedFileIsNotTrusted) {
  const std::string file = dir.file("g");
  testing::write_file(file, lines_of(8, 70));
  QC_PARAMETERS p = marker_record(file, 0, 2);
  p.screen = 0;
  qc_quick_checks(p);
  ASSERT_TRUE(p.held_markers.valid);
  ASSERT_EQ(p.held_markers.checked_length, 76);
  std::string changed = lines_of(8, 70);
  changed[changed.find("AN105") + 6 + 33] = 'x';
  const auto before = std::filesystem::last_write_time(file);
  testing::write_file(file, changed);
  std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
  p.screen = 1;
  int32_t status = 0;
  rt::set_stop_throws(true);
  const std::string out = orvex::test::capture_stdout([&] {
    try {
      qc_genomic_checks(p);
    } catch (const rt::StopCalled& s) {
      status = s.status;
    }
  });
  rt::set_stop_throws(false);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("   [Error]   White spaces or non-numeric characters; line = 5\n"), std::string::npos) << out;
}

// The compressed copies of a fixture: gzip, gzip in two members, BGZF; and,
// of the good file, a corrupt member, a stream cut short and a genotype code
// the compressed check refuses (a digit above 5).
std::vector<Fixture> compressed_copies(const Fixture& f) {
  const size_t half = f.text.size() / 2;
  std::vector<Fixture> out = {
      {f.name + ".gz", orvex::test::gzip_member(f.text), f.header},
      {f.name + ".two.gz",
       orvex::test::gzip_member(f.text.substr(0, half)) + orvex::test::gzip_member(f.text.substr(half)), f.header},
      {f.name + ".bgz", orvex::test::bgzf_of(f.text, 100), f.header},
  };
  if (f.name == "good") {
    // A byte of the first member's compressed data changed.
    std::string corrupt = orvex::test::bgzf_of(f.text, 300);
    corrupt[18 + 6] ^= 0x55;
    std::string corrupt_gz = orvex::test::gzip_member(f.text);
    corrupt_gz[10 + 6] ^= 0x55;
    const std::string gz = orvex::test::gzip_member(f.text);
    std::string seven = f.text;
    seven[seven.find("AN107") + 6 + 20] = '7';
    out.push_back({"corrupt_member.bgz", corrupt});
    out.push_back({"corrupt_member.gz", corrupt_gz});
    out.push_back({"truncated_stream.gz", gz.substr(0, gz.size() - 30)});
    out.push_back({"truncated_trailer.gz", gz.substr(0, gz.size() - 3)});
    out.push_back({"code_above_five.gz", orvex::test::gzip_member(seven)});
    out.push_back({"code_above_five.bgz", orvex::test::bgzf_of(seven, 100)});
  }
  return out;
}

// Compressed files of the first line's shape throughout are inflated once
// by the quick checks' pass, which packs the store for the read; every
// other one (a fault, a code the compressed check refuses, a cut or corrupt
// stream) goes through the earlier steps. Either way the three input steps
// print, stop, count and store alike with and without the pass, at 1, 2 and
// 8 threads and pieces down to one line.
TEST_F(MarkerPass, CompressedInputStepsAlikeWithAndWithoutTheOneShapePass) {
  const std::vector<std::string> one_shape = {
      "good", "header_lines", "cr_lf", "duplicated_id", "huge_identifier", "long_lines", "long_lines_cr_lf_header"};
  int taken = 0;
  for (const Fixture& plain : fixtures()) {
    const bool regular = std::find(one_shape.begin(), one_shape.end(), plain.name) != one_shape.end();
    for (const Fixture& f : compressed_copies(plain)) {
      const std::string file = dir.file(f.name);
      testing::write_file(file, f.text);
      const bool fault = f.name.find('.') != plain.name.size();
      // Pieces of one line on two threads, the usual pieces on 1 and 8.
      for (const auto& [cut, threads] : {std::pair<int64_t, int>{1, 2}, {0, 1}, {0, 8}}) {
        rt::line_range_state().forced_range_bytes = cut;
        rt::set_run_threads(threads);
        const std::string where = f.name + ", cut " + std::to_string(cut) + ", threads " + std::to_string(threads);
        // The pass is taken exactly for the files of one shape.
        QC_PARAMETERS q = marker_record(file, f.header, threads);
        q.screen = 0;
        rt::set_stop_throws(true);
        try {
          qc_quick_checks(q);
        } catch (const rt::StopCalled&) {
        }
        rt::set_stop_throws(false);
        EXPECT_EQ(q.held_markers.valid, regular && !fault) << where;
        taken += q.held_markers.valid ? 1 : 0;
        expect_steps_alike_with_and_without_pass(file, f.header, threads, where);
      }
    }
  }
  EXPECT_EQ(taken, 7 * 3 * 3);
  rt::reset_thread_state();
}

// The pass's store and identifiers are those the compressed check packs
// while it reads, and its count the lines of the file, on 1, 2 and 8
// threads; the file check then reports its lines and no error without
// reading the file again.
TEST_F(MarkerPass, CompressedOneShapePassGivesTheCheckStore) {
  for (const Fixture& plain : {fixtures()[0], fixtures()[5], fixtures()[16]}) {
    for (const Fixture& f : compressed_copies(plain)) {
      if (f.name.find('.') != plain.name.size()) continue;
      const std::string file = dir.file(f.name);
      testing::write_file(file, f.text);
      const int64_t lines = static_cast<int64_t>(std::count(plain.text.begin(), plain.text.end(), '\n'));
      const HeldMarkerStore want = compressed_check_store(file, f.header, lines - f.header);
      // Pieces of one line on two threads, the usual pieces on 1 and 8.
      for (const auto& [cut, threads] : {std::pair<int64_t, int>{1, 2}, {0, 1}, {0, 8}}) {
        rt::line_range_state().forced_range_bytes = cut;
        const std::string where = f.name + ", cut " + std::to_string(cut) + ", threads " + std::to_string(threads);
        HeldMarkerStore held;
        MarkerCheckPass pass;
        pass.threads = threads;
        pass.held = &held;
        ASSERT_EQ(qc_pack_regular_compressed_file(file, f.header, pass), lines) << where;
        ASSERT_TRUE(held.valid) << where;
        expect_same_held(held, want, where);
        EXPECT_EQ(held.first_refused, 0) << where;
        // The check takes the pass's word for every line.
        MarkerLayout l;
        int32_t n = 0;
        int32_t status = -9;
        const std::string text = orvex::test::capture_stdout(
            [&] { qc_genomic_parse_gzip_text_all(file, l, n, 1, false, status, -1, f.header, &pass); });
        EXPECT_EQ(status, 0) << where;
        EXPECT_EQ(n, lines - f.header) << where;
        EXPECT_TRUE(held.valid) << where;
        EXPECT_NE(text.find("   number of errors            = 0\n"), std::string::npos) << where;
      }
    }
  }
}

// A one-shape file over several BGZF batches (lines cut by a batch's end)
// and a gzip file over many pieces: the pass's store and identifiers are
// those the compressed check packs, on 1, 2 and 8 threads.
TEST_F(MarkerPass, CompressedOneShapePassAcrossBatches) {
  std::string text;
  uint64_t x = 88172645463325252ull;
  for (int a = 1; a <= 900; ++a) {
    text += "LONG" + std::to_string(10000 + a) + " ";
    for (int m = 0; m < 20000; ++m) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      text.push_back(static_cast<char>('0' + (x % 16 == 0 ? 5 : x % 3)));
    }
    text += "\n";
  }
  const std::string gz = dir.file("long.gz");
  const std::string bgz = dir.file("long.bgz");
  testing::write_file(gz, orvex::test::gzip_member(text, 1));
  orvex::test::write_bgzf(bgz, text);
  ASSERT_GT(std::filesystem::file_size(bgz), size_t{4} << 20);  // more than one batch
  for (const std::string& file : {gz, bgz}) {
    const HeldMarkerStore want = compressed_check_store(file, 0, 900);
    rt::line_range_state().forced_range_bytes = 100000;
    for (int threads : {1, 2, 8}) {
      HeldMarkerStore held;
      MarkerCheckPass pass;
      pass.threads = threads;
      pass.held = &held;
      ASSERT_EQ(qc_pack_regular_compressed_file(file, 0, pass), 900) << file << ", threads " << threads;
      expect_same_held(held, want, file + ", threads " + std::to_string(threads));
    }
    rt::reset_line_range_state();
  }
}

}  // namespace
}  // namespace orvex::qc
