// Status file and clean files through whole runs of the program: a computing
// run and a later run from its status file give the same clean files, and
// both equal a filter of the inputs computed here from the status flags.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qc_test_support.h"

namespace orvex::qc::testing {
namespace {

// The broken status cases below write 61 markers, 29 animals and animal index 31 as plain text,
// each one off from these counts. Change them together.
constexpr int kAnimals = 30;
constexpr int kMarkers = 60;

// Splits at runs of white space, so the column widths of a status or map line do not matter.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Right-aligns a number. A number wider than the field is kept whole, since cutting it would
// change its value.
std::string right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Left-aligns text and, unlike right, cuts what is too long.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

// Entry i of ids, genotypes and xref_lines belongs to the same animal, and entry j of map_lines,
// chr and pos to the same marker. filter relies on this pairing.
struct Inputs {
  std::vector<std::string> ids;
  std::vector<std::string> genotypes;  // one string of kMarkers codes per animal
  std::vector<std::string> xref_lines;
  std::vector<std::string> map_lines;
  std::vector<int> chr, pos;
};

// Deterministic data with planted failures: marker 7 monomorphic, marker 13
// mostly missing, animals 4 and 17 mostly missing.
Inputs make_inputs() {
  Inputs in;
  // The xorshift state must not be 0, or it would stay 0 for good. The data depend on the seed and
  // on the order of the calls to next, so an added call changes all values drawn after it.
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < kAnimals; ++i) {
    in.ids.push_back("ANI" + std::to_string(1000 + i));
    std::string g;
    // Code 2 is listed twice and so comes up about half the time, and 0 and 1 about a quarter
    // each. Missing codes come only from the steps below.
    for (int j = 0; j < kMarkers; ++j) g += "0122"[next() % 4];
    // Marker 7 is 0 here for all animals; the block below turns it into 5 for the two mostly
    // missing animals.
    g[6] = '0';
    // Only the first three animals keep a genotype for marker 13, so 27 of 30 are missing.
    if (i > 2) g[12] = '5';
    // Markers at index 0, 7, 14 up to 56 keep their code, which leaves these two animals 9
    // genotypes out of 60. This has to come after the marker edits, as it overwrites them.
    if (i == 3 || i == 16) {
      for (int j = 0; j < kMarkers; j += 1) {
        if (j % 7 != 0) g[j] = '5';
      }
    }
    in.genotypes.push_back(g);
    // Long lines with many words: the clean copy must keep them whole.
    std::string tail;
    for (int w = 0; w < 14; ++w) tail += " word" + std::to_string(w) + std::string(8, 'x');
    // The code in the first column is 101 plus the animal index; filter computes the same number
    // for the removed-animal list.
    in.xref_lines.push_back(std::to_string(101 + i) + " " + in.ids.back() + tail);
  }
  // Positions are redrawn until they are unique over all chromosomes. Ties would leave the rank of
  // a marker open, and the map comparison needs a single right answer.
  std::vector<int> used;
  for (int j = 0; j < kMarkers; ++j) {
    in.chr.push_back(1 + static_cast<int>(next() % 3));
    int p;
    do {
      p = 1 + static_cast<int>(next() % 1000000);
    } while (std::find(used.begin(), used.end(), p) != used.end());
    used.push_back(p);
    in.pos.push_back(p);
    // Every fifth map line carries extra words, to show that columns after the position reach the
    // clean map.
    std::string extra = j % 5 == 0 ? " a b c d e f g h i j k l" : "";
    in.map_lines.push_back(std::to_string(j + 1) + " " + std::to_string(in.chr.back()) + " " + std::to_string(p) +
                           extra);
  }
  return in;
}

// All identifiers have 7 characters ("ANI1000" to "ANI1029"), so the genotypes start in the same
// column on each line.
std::string marker_text(const Inputs& in) {
  std::string s;
  for (int i = 0; i < kAnimals; ++i) s += in.ids[i] + " " + in.genotypes[i] + "\n";
  return s;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Flags by index, from 0, in the order of the status file: marker[12] belongs to marker 13.
struct Flags {
  std::vector<int> marker, animal;
};

// Flags as the status file holds them, read here by its documented layout.
Flags parse_status(const std::string& text) {
  Flags f;
  const auto lines = split_lines(text);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k] == "MARKER_STATUS") {
      // The first line of the block follows its heading directly, and the second word of a line is
      // the flag. The text must hold all kMarkers lines after the heading, so the tests check that
      // the run ended with status 0 before they parse its file.
      for (int j = 0; j < kMarkers; ++j) f.marker.push_back(std::stoi(words_of(lines[k + 1 + j])[1]));
    }
    if (lines[k] == "ANIMAL_STATUS") {
      for (int j = 0; j < kAnimals; ++j) f.animal.push_back(std::stoi(words_of(lines[k + 1 + j])[1]));
    }
  }
  return f;
}

// Indexed by the flag itself, so the order is part of the test: flag 1 is Call_Rate and flag 10 is
// H2_Gene_Content_Test.
const char* const kMarkerLabels[] = {
    "OK",  "Call_Rate",        "MAF",           "Monomorphic", "Excluded_by_user",    "Mendelian_error",
    "HWE", "High_Correlation", "Same_Position", "LD",          "H2_Gene_Content_Test"};
// Indexed by the animal flag, 0 to 4; flag 2 is Parent-progeny_confl.
const char* const kAnimalLabels[] = {"OK", "Call_Rate", "Parent-progeny_confl", "Diagonal_outlier",
                                     "Excluded_by_user"};

// Expected text of the five output files, built in memory and compared byte for byte.
struct CleanExpected {
  std::string markers, xref, map, snps_removed, animals_removed;
};

// Works out the clean files from the inputs and the flags alone, without the code under test. Call
// it with with_xref false when the run had no cross-reference file: the code column of the
// removed-animal list is then 0 instead of 101 + i.
CleanExpected filter(const Inputs& in, const Flags& f, bool with_xref = true) {
  CleanExpected e;
  size_t longest = 0;
  for (const auto& id : in.ids) longest = std::max(longest, id.size());
  // Rounds the longest identifier up to a multiple of 4. Here 7 gives (7 + 3) / 4 * 4 = 8, so
  // identifiers are padded to 8 characters.
  const size_t k = (longest + 3) / 4 * 4;
  std::vector<bool> drop_m(kMarkers), drop_a(kAnimals);
  // The upper bounds, 10 here and 4 for animals, are the last entries of the label tables, so the
  // lookups below stay inside them.
  for (int j = 0; j < kMarkers; ++j) drop_m[j] = f.marker[j] >= 1 && f.marker[j] <= 10;
  for (int i = 0; i < kAnimals; ++i) drop_a[i] = f.animal[i] >= 1 && f.animal[i] <= 4;
  for (int i = 0; i < kAnimals; ++i) {
    if (drop_a[i]) {
      // Fields are the animal number counted from 1 in 10 characters, the cross-reference code in
      // 10, the identifier in k and the reason in 20.
      e.animals_removed += "Animal removed" + right(std::to_string(i + 1), 10) +
                           right(std::to_string(with_xref ? 101 + i : 0), 10) + " " + pad(in.ids[i], k) + " " +
                           pad(kAnimalLabels[f.animal[i]], 20) + "\n";
      continue;
    }
    std::string g;
    for (int j = 0; j < kMarkers; ++j) {
      if (!drop_m[j]) g += in.genotypes[i][j];
    }
    e.markers += pad(in.ids[i], k) + " " + g + "\n";
    // Cross-reference lines are copied whole; just the blanks at their end are dropped.
    e.xref += rtrim(in.xref_lines[i]) + "\n";
  }
  // Ranks by (chromosome, position) among kept markers; positions are distinct.
  std::vector<int> order;
  for (int j = 0; j < kMarkers; ++j) {
    if (!drop_m[j]) order.push_back(j);
  }
  // The pair compares the chromosome first and the position second, so chromosome 1 is numbered
  // through before chromosome 2 starts.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return std::make_pair(in.chr[a], in.pos[a]) < std::make_pair(in.chr[b], in.pos[b]);
  });
  std::map<int, int> rank;
  // Ranks start at 1 and have no gaps, because removed markers were never put into order.
  for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<int>(r + 1);
  for (int j = 0; j < kMarkers; ++j) {
    if (drop_m[j]) {
      // The blank after the 12-character number keeps number and reason apart as two words, which
      // the script-style check in the round-trip test depends on.
      e.snps_removed += " " + right(std::to_string(j + 1), 12) + " " + pad(kMarkerLabels[f.marker[j]], 20) + "\n";
      continue;
    }
    auto w = words_of(in.map_lines[j]);
    // The rank replaces the first word of the map line. The other words follow with single blanks
    // between them.
    std::string line = " " + std::to_string(rank[j]);
    for (size_t t = 1; t < w.size(); ++t) line += " " + w[t];
    e.map += line + "\n";
  }
  return e;
}

// A file that cannot be opened gives a text that no expected content equals, so the comparison
// fails with a readable message instead of a crash.
std::string gunzip(const std::string& path) {
  gzFile g = gzopen(path.c_str(), "rb");
  if (g == nullptr) return "<cannot open>";
  std::string s;
  char buf[4096];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  gzclose(g);
  return s;
}

// The length is passed to gzwrite as an unsigned int, which is ample for the small texts used
// here.
void gzip_to(const std::string& path, const std::string& text) {
  gzFile g = gzopen(path.c_str(), "wb");
  gzwrite(g, text.data(), static_cast<unsigned>(text.size()));
  gzclose(g);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder holding
// just the cross-reference and map files. The marker file is left to the test, which may want it
// plain or gzipped.
class CleanProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in = make_inputs();
    write_file(dir.file("xref.txt"), joined(in.xref_lines));
    write_file(dir.file("map.txt"), joined(in.map_lines));
  }
  // Runs the program in the test folder, which is why arguments and output names can be given
  // without a path.
  RunResult run(const std::vector<std::string>& args) { return run_orvex(args, dir.path()); }
  std::string file(const std::string& name) { return read_file(dir.file(name)); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
  // Every file of the folder whose name holds ".tmp": none may be left.
  int temp_files() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      n += e.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
    }
    return n;
  }
  TempDir dir;
  Inputs in;
};

TEST_F(CleanProgramTest, StatusRoundTripGivesTheSameCleanFilesAsAFilter) {
  write_file(dir.file("markers.txt"), marker_text(in));
  const std::vector<std::string> files = {"markers.txt", "xref.txt", "map.txt"};
  const RunResult first =
      run({"--snpfile", "markers.txt", "--xrefid", "xref.txt", "--mapfile", "map.txt", "--save-clean"});
  // Must stop the test here: after a failed run there may be no status file for parse_status to
  // read.
  ASSERT_EQ(first.status, 0) << first.out;
  const Flags flags = parse_status(file("orvex.status"));
  ASSERT_EQ(flags.marker.size(), static_cast<size_t>(kMarkers));
  ASSERT_EQ(flags.animal.size(), static_cast<size_t>(kAnimals));
  // The planted failures are flagged.
  EXPECT_NE(flags.marker[6], 0);  // monomorphic: caught by the MAF or the monomorphism check
  // Marker 13 is missing in 27 of 30 animals, so the call rate is its reason.
  EXPECT_EQ(flags.marker[12], 1);
  EXPECT_EQ(flags.animal[3], 1);
  EXPECT_EQ(flags.animal[16], 1);
  const CleanExpected e = filter(in, flags);
  // Pairs of file name and expected text; both the first and the second run are checked against
  // this list.
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"markers.txt_clean", e.markers},
      {"xref.txt_clean", e.xref},
      {"map.txt_clean", e.map},
      {"markers.txt_SNPs_removed", e.snps_removed},
      {"markers.txt_Animals_removed", e.animals_removed}};
  std::map<std::string, std::string> computed;
  for (const auto& [name, want] : outputs) {
    computed[name] = file(name);
    EXPECT_EQ(computed[name], want) << name;
    // Deleting each file makes sure that the second run has to write it again. Otherwise an old
    // copy could pass the comparison below.
    std::filesystem::remove(dir.file(name));
  }
  // A script reads the removed-marker list back into marker numbers and
  // reasons by splitting each line at blanks (awk '{print $1, $2}').
  std::vector<std::pair<int, std::string>> removed, want_removed;
  std::istringstream lines(computed["markers.txt_SNPs_removed"]);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream split(line);
    std::vector<std::string> w;
    for (std::string word; split >> word;) w.push_back(word);
    // Exactly two words means that the number and the reason never run together and that no reason
    // contains a blank.
    ASSERT_EQ(w.size(), 2u) << "[" << line << "]";
    removed.emplace_back(std::stoi(w[0]), w[1]);
  }
  for (int j = 0; j < kMarkers; ++j) {
    if (flags.marker[j] != 0) want_removed.emplace_back(j + 1, kMarkerLabels[flags.marker[j]]);
  }
  EXPECT_EQ(removed, want_removed);
  // Without this, two empty lists would count as equal and the check above would prove nothing.
  EXPECT_FALSE(removed.empty());
  // The second run gets its flags from the status file. The option order also differs from the
  // first run.
  const RunResult second = run({"--statfile", "orvex.status", "--save-clean", "--snpfile", "markers.txt",
                                "--xrefid", "xref.txt", "--mapfile", "map.txt"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("Read a status file"), std::string::npos);
  // Compares with the bytes saved from the first run, which already passed against the filter.
  for (const auto& [name, want] : outputs) EXPECT_EQ(file(name), computed[name]) << name;
  EXPECT_EQ(temp_files(), 0);
}

TEST_F(CleanProgramTest, GzipMarkerFileGivesGzipCleanFileInBothRuns) {
  gzip_to(dir.file("markers.txt.gz"), marker_text(in));
  const RunResult first = run({"--snpfile", "markers.txt.gz", "--xrefid", "xref.txt", "--save-clean"});
  ASSERT_EQ(first.status, 0) << first.out;
  const CleanExpected e = filter(in, parse_status(file("orvex.status")));
  // The suffix goes in front of .gz for the clean file, but after the whole name for the
  // removed-animal list: "markers.txt_clean.gz" beside "markers.txt.gz_Animals_removed".
  ASSERT_TRUE(exists("markers.txt_clean.gz"));
  EXPECT_EQ(gunzip(dir.file("markers.txt_clean.gz")), e.markers);
  EXPECT_EQ(file("markers.txt.gz_Animals_removed"), e.animals_removed);
  // Removed so that the check after the second run sees a newly written file.
  std::filesystem::remove(dir.file("markers.txt_clean.gz"));
  const RunResult second =
      run({"--statfile", "orvex.status", "--save-clean", "--snpfile", "markers.txt.gz", "--xrefid", "xref.txt"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(gunzip(dir.file("markers.txt_clean.gz")), e.markers);
  EXPECT_EQ(temp_files(), 0);
}

// Status files that cannot be used stop the run with a message, and no clean
// file appears.
TEST_F(CleanProgramTest, BrokenStatusFilesStopTheRun) {
  write_file(dir.file("markers.txt"), marker_text(in));
  // This run has no --save-clean, so it leaves a good status file but no clean file. The checks
  // for a missing clean file below depend on that.
  ASSERT_EQ(run({"--snpfile", "markers.txt"}).status, 0);
  const std::string good = file("orvex.status");
  const auto lines = split_lines(good);
  // Applies one edit to a copy of the good lines, so the cases do not affect each other.
  auto rebuild = [&](auto edit) {
    std::vector<std::string> l = lines;
    edit(l);
    return joined(l);
  };
  // Finds the first line that starts with the given text, or returns the size when there is none.
  // The edits use the result as an index at once, so the text must be present in the good file.
  auto index_of = [&](const std::vector<std::string>& l, const std::string& start) {
    for (size_t k = 0; k < l.size(); ++k) {
      if (l[k].rfind(start, 0) == 0) return k;
    }
    return l.size();
  };
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"block before count", rebuild([&](std::vector<std::string>& l) {
         const size_t c = index_of(l, "NUMBER_OF_MARKERS");
         const std::string count = l[c];
         // The count line is taken out first and the place of ANIMAL_STATUS looked up afterwards,
         // as the erase moves later lines up by one. The line then stands behind the whole marker
         // block.
         l.erase(l.begin() + static_cast<long>(c));
         l.insert(l.begin() + static_cast<long>(index_of(l, "ANIMAL_STATUS")), count);
       }),
       "MARKER_STATUS is found before NUMBER_OF_MARKERS"},
      {"other marker count", rebuild([&](std::vector<std::string>& l) {
         l[index_of(l, "NUMBER_OF_MARKERS")] = "NUMBER_OF_MARKERS   61";
       }),
       "The QC file is not applicable to the current marker file."},
      {"other animal count", rebuild([&](std::vector<std::string>& l) {
         l[index_of(l, "NUMBER_OF_GENOTYPES")] = "NUMBER_OF_GENOTYPES 29";
       }),
       "The QC file is not applicable to the current marker file."},
      {"status line missing", rebuild([&](std::vector<std::string>& l) {
         // Five lines below the heading is the line of marker 5; without it the block has 59 lines
         // for 60 markers.
         l.erase(l.begin() + static_cast<long>(index_of(l, "MARKER_STATUS") + 5));
       }),
       "The QC file is broken. Invalid format. Status=8"},
      {"index out of range",
       rebuild([&](std::vector<std::string>& l) { l[index_of(l, "ANIMAL_STATUS") + 2] = "     31  0 X OK"; }),
       "The QC file is broken. Invalid format. Status=4"},
      {"comments only", "# earlier run\n", "The QC file is broken. Invalid format. Status=12"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("old.status"), c.text);
    const RunResult r = run({"--statfile", "old.status", "--save-clean", "--snpfile", "markers.txt"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    // Holds for each case only because the successful run with --save-clean comes after the loop.
    EXPECT_FALSE(exists("markers.txt_clean")) << c.name;
  }
  // The comment header is not needed.
  write_file(dir.file("old.status"), rebuild([](std::vector<std::string>& l) {
               l.erase(
                   std::remove_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind('#', 0) == 0; }),
                   l.end());
             }));
  EXPECT_EQ(run({"--statfile", "old.status", "--save-clean", "--snpfile", "markers.txt"}).status, 0);
  EXPECT_TRUE(exists("markers.txt_clean"));
}

}  // namespace
}  // namespace orvex::qc::testing

namespace orvex::qc::testing {
namespace {

// Every marker store gives the same clean marker file.
TEST_F(CleanProgramTest, EveryStorageGivesTheFilteredMarkerFile) {
  write_file(dir.file("markers.txt"), marker_text(in));
  // The inputs hold only the codes 0, 1, 2 and 5. Codes 3 and 4 would turn into 5 in a packed
  // store and make the files differ.
  for (const char* storage : {"pack", "int", "real"}) {
    const RunResult r = run({"--snpfile", "markers.txt", "--marker-storage", storage, "--save-clean"});
    ASSERT_EQ(r.status, 0) << storage << r.out;
    // The flags are parsed anew after each run, since each run writes its own status file. There
    // is no cross-reference file here, hence false.
    const CleanExpected e = filter(in, parse_status(file("orvex.status")), false);
    EXPECT_EQ(file("markers.txt_clean"), e.markers) << storage;
    EXPECT_EQ(file("markers.txt_Animals_removed"), e.animals_removed) << storage;
  }
}

}  // namespace
}  // namespace orvex::qc::testing

namespace orvex::qc::testing {
namespace {

TEST_F(CleanProgramTest, DryRunDescribesAndWritesNothing) {
  write_file(dir.file("markers.txt"), marker_text(in));
  // An ordinary run first, to create the status file that the dry run names.
  ASSERT_EQ(run({"--snpfile", "markers.txt"}).status, 0);
  const RunResult r = run({"--dry-run", "--statfile", "orvex.status", "--save-clean", "--snpfile", "markers.txt",
                           "--xrefid", "xref.txt", "--mapfile", "map.txt", "--cleanup-marker-flags", "1,3"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  (Dry run) Read a QC status file: \"orvex.status\"\n"), std::string::npos) << r.out;
  // The block is searched as one string, so the order of the lines and their indentation are
  // checked too, not just the wording.
  EXPECT_NE(r.out.find("Write clean files without unqualified markers and animals\n"
                       "  (Dry run) Check which markers and animals to be removed\n"
                       "            No markers will be removed.\n"
                       "            No animals will be removed.\n"
                       "  (Dry run) Write a clean marker file: \"markers.txt_clean\"\n"
                       "            Write a list of removed markers: \"markers.txt_SNPs_removed\"\n"
                       "            Write a list of removed animals: \"markers.txt_Animals_removed\"\n"
                       "  (Dry run) Write a clean XrefID file: \"xref.txt_clean\"\n"
                       "  (Dry run) Write a clean map file: \"map.txt_clean\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists("markers.txt_clean"));
}

TEST_F(CleanProgramTest, CleanupSelectionRemovesOnlyTheChosenFlags) {
  write_file(dir.file("markers.txt"), marker_text(in));
  ASSERT_EQ(run({"--snpfile", "markers.txt"}).status, 0);
  Flags f = parse_status(file("orvex.status"));
  // Each selection replaces the default of removing every flagged entry: markers leave for flag 1
  // alone and animals for flag 2 alone.
  const RunResult r = run({"--statfile", "orvex.status", "--save-clean", "--snpfile", "markers.txt",
                           "--cleanup-marker-flags", "1", "--cleanup-animal-flags", "2"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Only call-rate markers leave; no animal leaves (none has flag 2).
  for (auto& m : f.marker) m = m == 1 ? 1 : 0;
  // Animals 4 and 17 have flag 1, which is not selected, so they stay in the expected file in
  // spite of their missing genotypes.
  for (auto& a : f.animal) a = 0;
  const CleanExpected e = filter(in, f, false);
  EXPECT_EQ(file("markers.txt_clean"), e.markers);
  EXPECT_EQ(file("markers.txt_SNPs_removed"), e.snps_removed);
  EXPECT_EQ(file("markers.txt_Animals_removed"), "");
  // The one marker is number 13, planted as mostly missing.
  EXPECT_NE(r.out.find("     flag 1: 1 markers to be removed by Call_Rate\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     flag 2: 0 animals to be removed by Parent-progeny_confl\n"), std::string::npos)
      << r.out;
  // Reasons that were not selected must not be reported, not even with a count.
  EXPECT_EQ(r.out.find("markers to be removed by MAF"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvex::qc::testing

namespace orvex::qc::testing {
namespace {

TEST_F(CleanProgramTest, StatusFileWriterSwitchAndUnwritableName) {
  write_file(dir.file("markers.txt"), marker_text(in));
  const RunResult off = run({"--snpfile", "markers.txt", "--no-save-status"});
  EXPECT_EQ(off.status, 0);
  EXPECT_FALSE(exists("orvex.status"));
  EXPECT_EQ(off.out.find("Write a status file"), std::string::npos);
  // The folder does not exist, so the status file cannot be created.
  const RunResult bad = run({"--snpfile", "markers.txt", "--save-status", "no_folder/x.status"});
  // The run goes on after the error lines, but ends non-zero with a last line.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("  ERROR: The file \"no_folder/x.status\" is not opened\n         Status is not saved.\n"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("Done."), std::string::npos);
  // The error is repeated as the very last line, after "Done.", so that a user who looks only at
  // the end of the output still sees it.
  EXPECT_EQ(split_lines(bad.out).back(), "ERROR: The status file \"no_folder/x.status\" was not saved.");
  // A folder in the way of the status file.
  std::filesystem::create_directory(dir.file("taken.status"));
  // A folder already has the wanted name. The run must report the failure, leave the folder in
  // place and clear away its temporary file.
  const RunResult folder = run({"--snpfile", "markers.txt", "--save-status", "taken.status"});
  EXPECT_EQ(folder.status, 1) << folder.out;
  EXPECT_EQ(split_lines(folder.out).back(), "ERROR: The status file \"taken.status\" was not saved.");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.status")));
  EXPECT_EQ(temp_files(), 0);
}

}  // namespace
}  // namespace orvex::qc::testing
