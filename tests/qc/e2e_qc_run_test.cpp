// End-to-end runs of the orvex program on data sets made by orvex_simulate:
// every fault the generator plants and the steps of the program can see must
// be reported, and nothing else. Expected flags come from the test's own count
// over the generated files (call rates, allele frequencies, opposite
// homozygotes, a topological sort of the pedigree), not from the program.
//
// Checks that depend on a step activate when that step shows itself (its
// heading on the screen, its output file); every test prints which checks ran
// and which did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/bgzf_writer.h"
#include "qc_test_support.h"

namespace orvex::qc::testing {
namespace {

// Standard output and error of a run, as the generator reports on both.
RunResult run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(program, args, cwd, true);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The planted faults, as the generator lists them.
struct Truth {
  int64_t animals = 0, markers = 0;
  std::set<int64_t> monomorphic, low_call_markers;  // 1-based marker numbers
  std::set<std::string> low_call_animals, wrong_sire_progeny, missing_parents, sire_as_dam;
  std::set<std::pair<std::string, std::string>> duplicates;  // (duplicate, original)
  std::vector<std::vector<std::string>> loops;
};

Truth read_truth(const std::string& path) {
  Truth t;
  for (const std::string& line : split_lines(read_file(path))) {
    const auto w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "animals") t.animals = std::stoll(w[1]);
    if (w[0] == "markers") t.markers = std::stoll(w[1]);
    if (w[0] == "monomorphic_marker") t.monomorphic.insert(std::stoll(w[1]));
    if (w[0] == "low_call_rate_marker") t.low_call_markers.insert(std::stoll(w[1]));
    if (w[0] == "low_call_rate_animal") t.low_call_animals.insert(w[1]);
    if (w[0] == "duplicate") t.duplicates.insert({w[1], w[3]});
    if (w[0] == "wrong_sire") t.wrong_sire_progeny.insert(w[1]);
    if (w[0] == "missing_parent") t.missing_parents.insert(w[1]);
    if (w[0] == "sire_as_dam") t.sire_as_dam.insert(w[1]);
    if (w[0] == "loop") t.loops.emplace_back(w.begin() + 1, w.end());
  }
  return t;
}

struct MarkerData {
  std::vector<std::string> ids;
  std::vector<std::string> genotypes;  // one string per line, '5' missing
};

MarkerData read_markers(const std::string& path) {
  MarkerData d;
  for (const std::string& line : split_lines(read_file(path))) {
    const auto w = words(line);
    if (w.size() < 2) continue;
    d.ids.push_back(w.front());
    d.genotypes.push_back(w.back());
  }
  return d;
}

// animal -> (sire, dam) as written, "0" unknown.
std::map<std::string, std::pair<std::string, std::string>> read_pedigree(const std::string& path) {
  std::map<std::string, std::pair<std::string, std::string>> ped;
  for (const std::string& line : split_lines(read_file(path))) {
    const auto w = words(line);
    if (w.size() >= 3) ped[w[0]] = {w[1], w[2]};
  }
  return ped;
}

// The flags a run with the default criteria must give, computed here from
// the files: markers by call rate, minor-allele frequency and Mendelian
// conflicts; animals by call rate over the kept markers and by opposite
// homozygotes with a genotyped recorded parent (duo mode).
struct Expected {
  std::vector<int> marker_flag;
  std::vector<int> animal_flag;
};

Expected expected_flags(const MarkerData& d,
                        const std::map<std::string, std::pair<std::string, std::string>>& ped) {
  const size_t n = d.ids.size();
  const size_t m = n ? d.genotypes[0].size() : 0;
  Expected e;
  e.marker_flag.assign(m, 0);
  e.animal_flag.assign(n, 0);
  const double crm = static_cast<double>(0.90f), maf = static_cast<double>(0.05f);
  for (size_t j = 0; j < m; ++j) {
    int64_t called = 0, sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = d.genotypes[i][j];
      if (c != '5') {
        ++called;
        sum += c - '0';
      }
    }
    const double rate = static_cast<double>(called) / static_cast<double>(n);
    const double p = called ? 0.5 * static_cast<double>(sum) / static_cast<double>(called) : 0.0;
    if (rate < crm) {
      e.marker_flag[j] = 1;
    } else if (p < maf || 1.0 - p < maf) {
      e.marker_flag[j] = 2;
    } else if (p == 0.0 || p == 1.0) {
      e.marker_flag[j] = 3;
    }
  }
  auto kept_markers = [&]() {
    int64_t k = 0;
    for (int f : e.marker_flag) k += (f == 0);
    return k;
  };
  const int64_t effective = kept_markers();
  for (size_t i = 0; i < n; ++i) {
    int64_t called = 0;
    for (size_t j = 0; j < m; ++j) called += (e.marker_flag[j] == 0 && d.genotypes[i][j] != '5');
    if (static_cast<double>(called) / static_cast<double>(effective) < static_cast<double>(0.90f)) {
      e.animal_flag[i] = 1;
    }
  }
  // Genotyped parent pairs between animals that both take part.
  std::map<std::string, size_t> line_of;
  for (size_t i = 0; i < n; ++i) line_of[d.ids[i]] = i;
  std::vector<std::pair<size_t, size_t>> pairs;  // (progeny, parent)
  for (size_t i = 0; i < n; ++i) {
    auto it = ped.find(d.ids[i]);
    if (it == ped.end()) continue;
    for (const std::string& parent : {it->second.first, it->second.second}) {
      auto p = line_of.find(parent);
      if (p == line_of.end()) continue;
      if (e.animal_flag[i] == 1 || e.animal_flag[p->second] == 1) continue;
      pairs.push_back({i, p->second});
    }
  }
  auto opposite = [&](size_t a, size_t b, size_t j) {
    const char x = d.genotypes[a][j], y = d.genotypes[b][j];
    return (x == '0' && y == '2') || (x == '2' && y == '0');
  };
  if (pairs.size() >= 100) {
    for (size_t j = 0; j < m; ++j) {
      if (e.marker_flag[j] != 0) continue;
      int64_t c = 0;
      for (const auto& [a, b] : pairs) c += opposite(a, b, j);
      if (static_cast<double>(c) / static_cast<double>(pairs.size()) > static_cast<double>(0.10f)) {
        e.marker_flag[j] = 5;
      }
    }
  }
  for (const auto& [a, b] : pairs) {
    if (e.animal_flag[a] != 0) continue;
    int64_t c = 0;
    for (size_t j = 0; j < m; ++j) c += (e.marker_flag[j] == 0 && opposite(a, b, j));
    const float ratio = static_cast<float>(c) / static_cast<float>(m);
    if (static_cast<double>(ratio) > static_cast<double>(0.01f)) e.animal_flag[a] = 2;
  }
  return e;
}

// Animals that a generation ordering cannot place: those in a loop and their
// descendants (Kahn's algorithm on the written pedigree).
std::set<std::string> unplaced_animals(const std::map<std::string, std::pair<std::string, std::string>>& ped) {
  std::map<std::string, int> pending;
  std::map<std::string, std::vector<std::string>> progeny;
  for (const auto& [a, sd] : ped) {
    pending[a];
    for (const std::string& p : {sd.first, sd.second}) {
      if (p == "0") continue;
      ++pending[a];
      progeny[p].push_back(a);
      pending[p];
    }
  }
  std::vector<std::string> ready;
  for (const auto& [a, k] : pending) {
    if (k == 0) ready.push_back(a);
  }
  std::set<std::string> placed;
  while (!ready.empty()) {
    const std::string a = ready.back();
    ready.pop_back();
    placed.insert(a);
    for (const std::string& c : progeny[a]) {
      if (--pending[c] == 0) ready.push_back(c);
    }
  }
  std::set<std::string> out;
  for (const auto& [a, k] : pending) {
    if (!placed.count(a)) out.insert(a);
  }
  return out;
}

struct StatusFile {
  std::vector<int> marker_flag, animal_flag;
  std::vector<std::string> animal_id;
};

StatusFile read_status(const std::string& path) {
  StatusFile s;
  int block = 0;
  for (const std::string& line : split_lines(read_file(path))) {
    if (line.rfind("MARKER_STATUS", 0) == 0) {
      block = 1;
      continue;
    }
    if (line.rfind("ANIMAL_STATUS", 0) == 0) {
      block = 2;
      continue;
    }
    if (line.empty() || line[0] == '#') {
      block = line.empty() ? block : 0;
      continue;
    }
    const auto w = words(line);
    if (block == 1 && w.size() >= 2) s.marker_flag.push_back(std::stoi(w[1]));
    if (block == 2 && w.size() >= 3) {
      s.animal_flag.push_back(std::stoi(w[1]));
      s.animal_id.push_back(w[2]);
    }
  }
  return s;
}

// Lines the program writes to its log about one kind of pedigree finding.
std::set<std::string> reported(const std::string& log, const std::string& prefix) {
  std::set<std::string> out;
  for (const std::string& line : split_lines(log)) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) {
      const auto w = words(line.substr(at + prefix.size()));
      if (!w.empty()) out.insert(w[0]);
    }
  }
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    std::string summary = "checks run:";
    for (const auto& c : ran_) summary += " [" + c + "]";
    summary += "; not run (step absent):";
    for (const auto& c : absent_) summary += " [" + c + "]";
    std::cout << summary << "\n";
    RecordProperty("checks", summary);
  }
  void simulate(const std::string& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--out", dir_.file(folder), "--animals", "300", "--markers",
                                  "1000",  "--seed",          "20261214"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run_tool(ORVEX_SIMULATE, args, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out;
  }
  RunResult orvex(const std::string& folder, const std::vector<std::string>& args) {
    return run_tool(ORVEX_BINARY, args, dir_.file(folder));
  }
  std::string path(const std::string& folder, const std::string& name) const {
    return dir_.file(folder) + "/" + name;
  }
  bool exists(const std::string& folder, const std::string& name) const {
    return std::filesystem::exists(path(folder, name));
  }
  void ran(const std::string& c) { ran_.push_back(c); }
  void absent(const std::string& c) { absent_.push_back(c); }

  // The checks shared by every run that goes through to its end.
  void check_full_run(const std::string& folder, const RunResult& r, const Truth& t, const std::string& pedfile,
                      const std::string& label);

  TempDir dir_;
  std::vector<std::string> ran_, absent_;
};

const std::vector<std::string> kFaults = {"--monomorphic",      "12", "--low-call-markers", "10",
                                          "--low-call-animals", "4",  "--duplicates",       "3",
                                          "--wrong-sires",      "4",  "--missing-parents",  "3"};

void EndToEnd::check_full_run(const std::string& folder, const RunResult& r, const Truth& t,
                              const std::string& pedfile, const std::string& label) {
  const MarkerData d = read_markers(path(folder, "genotypes.txt"));
  ASSERT_EQ(static_cast<int64_t>(d.ids.size()), t.animals);
  const auto ped = read_pedigree(path(folder, pedfile));

  // Loops: none planted, none reported.
  ASSERT_TRUE(exists(folder, "qc_pedigree_loop.dot")) << r.out;
  EXPECT_EQ(read_file(path(folder, "qc_pedigree_loop.dot")), "digraph pedigreeloop{\n// no loops found.\n}\n");
  EXPECT_FALSE(contains(r.out, "Loops found"));
  ran(label + ": no loop reported");

  // Identity: exactly the planted duplicate pairs.
  if (contains(r.out, "Check identical genotypes")) {
    ASSERT_TRUE(exists(folder, "Identical_genotypes")) << r.out;
    std::set<std::pair<std::string, std::string>> found;
    const auto lines = split_lines(read_file(path(folder, "Identical_genotypes")));
    for (size_t k = 1; k < lines.size(); ++k) {
      const auto w = words(lines[k]);
      ASSERT_GE(w.size(), 4u) << lines[k];
      // Either order: the report names the pair by marker-file line order.
      if (w[2][0] == 'D') {
        found.insert({w[2], w[3]});
      } else {
        found.insert({w[3], w[2]});
      }
    }
    EXPECT_EQ(found, t.duplicates);
    ran(label + ": identity pairs == planted duplicates");
  } else {
    absent(label + ": identity check");
  }

  const Expected e = expected_flags(d, ped);
  // The planted faults are among what the independent count expects.
  for (int64_t j : t.low_call_markers) EXPECT_EQ(e.marker_flag[j - 1], 1) << "marker " << j;
  for (int64_t j : t.monomorphic) EXPECT_EQ(e.marker_flag[j - 1], 2) << "marker " << j;
  std::map<std::string, size_t> line_of;
  for (size_t i = 0; i < d.ids.size(); ++i) line_of[d.ids[i]] = i;
  for (const auto& id : t.low_call_animals) EXPECT_EQ(e.animal_flag[line_of.at(id)], 1) << id;
  for (const auto& id : t.wrong_sire_progeny) EXPECT_EQ(e.animal_flag[line_of.at(id)], 2) << id;
  // Beyond them, markers fail only by a naturally low allele frequency (the
  // founder frequencies are U-shaped), never by call rate or conflicts.
  for (size_t j = 0; j < e.marker_flag.size(); ++j) {
    const int64_t marker = static_cast<int64_t>(j) + 1;
    EXPECT_EQ(e.marker_flag[j] == 1, t.low_call_markers.count(marker) == 1) << "marker " << marker;
    EXPECT_NE(e.marker_flag[j], 5) << "marker " << marker;
  }
  // And nothing beyond them among the animals: other animals are sound.
  for (size_t i = 0; i < d.ids.size(); ++i) {
    const bool planted = t.low_call_animals.count(d.ids[i]) || t.wrong_sire_progeny.count(d.ids[i]);
    EXPECT_EQ(e.animal_flag[i] != 0, planted) << d.ids[i];
  }

  if (exists(folder, "orvex.status")) {
    const StatusFile s = read_status(path(folder, "orvex.status"));
    EXPECT_EQ(s.marker_flag, e.marker_flag);
    EXPECT_EQ(s.animal_flag, e.animal_flag);
    EXPECT_EQ(s.animal_id, d.ids);
    ran(label + ": status file flags == independent count");
  } else {
    absent(label + ": status file");
  }
  if (exists(folder, "Gen_conflicts")) {
    std::set<std::string> conflicted;
    for (const std::string& line : split_lines(read_file(path(folder, "Gen_conflicts")))) {
      if (contains(line, "Conflict") && !contains(line, "Number")) conflicted.insert(words(line).at(4));
    }
    std::set<std::string> expected;
    for (size_t i = 0; i < d.ids.size(); ++i) {
      if (e.animal_flag[i] == 2) expected.insert(d.ids[i]);
    }
    EXPECT_EQ(conflicted, expected);
    ran(label + ": Mendelian conflict report == wrong sires");
  } else {
    absent(label + ": Mendelian conflicts");
  }

  if (contains(r.out, "* Call rate for animals:") && exists(folder, "Gen_call_rate")) {
    std::set<std::string> low;
    for (const std::string& line : split_lines(read_file(path(folder, "Gen_call_rate")))) {
      // The identifier follows "rate" (and "REMOVED" when there is no cross-reference).
      const auto w = words(line);
      auto k = std::find(w.begin(), w.end(), "rate");
      if (k != w.end() && ++k != w.end() && *k == "REMOVED") ++k;
      if (k != w.end()) low.insert(*k);
    }
    std::set<std::string> expected;
    for (size_t i = 0; i < d.ids.size(); ++i) {
      if (e.animal_flag[i] == 1) expected.insert(d.ids[i]);
    }
    EXPECT_EQ(low, expected);
    ran(label + ": low call-rate log == planted animals");
  } else {
    absent(label + ": animal call rate");
  }

  if (exists(folder, "genotypes.txt_clean")) {
    const MarkerData c = read_markers(path(folder, "genotypes.txt_clean"));
    std::vector<std::string> kept_ids, kept_rows;
    for (size_t i = 0; i < d.ids.size(); ++i) {
      if (e.animal_flag[i] != 0) continue;
      std::string row;
      for (size_t j = 0; j < e.marker_flag.size(); ++j) {
        if (e.marker_flag[j] == 0) row += d.genotypes[i][j];
      }
      kept_ids.push_back(d.ids[i]);
      kept_rows.push_back(row);
    }
    EXPECT_EQ(c.ids, kept_ids);
    EXPECT_TRUE(c.genotypes == kept_rows) << "clean genotypes differ from the kept markers of the kept animals";
    ran(label + ": clean marker file == kept animals x kept markers");
  } else {
    absent(label + ": clean files");
  }
  // The lists of removed animals and markers name exactly the flagged ones.
  if (exists(folder, "genotypes.txt_Animals_removed") && exists(folder, "genotypes.txt_SNPs_removed")) {
    std::set<std::string> animals, want_animals;
    for (const std::string& line : split_lines(read_file(path(folder, "genotypes.txt_Animals_removed")))) {
      for (const std::string& w : words(line)) {
        if (line_of.count(w)) animals.insert(w);
      }
    }
    for (size_t i = 0; i < d.ids.size(); ++i) {
      if (e.animal_flag[i] != 0) want_animals.insert(d.ids[i]);
    }
    EXPECT_EQ(animals, want_animals);
    std::set<int64_t> markers, want_markers;
    for (const std::string& line : split_lines(read_file(path(folder, "genotypes.txt_SNPs_removed")))) {
      const size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first]))) {
        markers.insert(std::stoll(line.substr(first)));
      }
    }
    for (size_t j = 0; j < e.marker_flag.size(); ++j) {
      if (e.marker_flag[j] != 0) want_markers.insert(static_cast<int64_t>(j) + 1);
    }
    EXPECT_EQ(markers, want_markers);
    ran(label + ": removed-animal and removed-marker lists == flagged");
  } else {
    absent(label + ": removed-animal and removed-marker lists");
  }
  // The clean side files keep the lines of the kept markers and animals.
  struct Side {
    std::string input, clean;
    const std::vector<int>& flags;
  };
  for (const Side& f :
       {Side{"map.txt", "map.txt_clean", e.marker_flag}, Side{"xrefid.txt", "xrefid.txt_clean", e.animal_flag}}) {
    if (!exists(folder, f.clean)) continue;
    const auto in = split_lines(read_file(path(folder, f.input)));
    const auto out = split_lines(read_file(path(folder, f.clean)));
    std::vector<std::vector<std::string>> want, got;
    // The clean map numbers its markers anew: 1, 2, ... in the clean marker file.
    const bool renumbered = f.input == "map.txt";
    for (size_t k = 0; k < in.size() && k < f.flags.size(); ++k) {
      if (f.flags[k] != 0) continue;
      want.push_back(words(in[k]));
      if (renumbered) want.back()[0] = std::to_string(want.size());
    }
    for (const auto& line : out) got.push_back(words(line));
    EXPECT_EQ(got, want) << f.clean;
    ran(label + ": " + f.clean + " == kept lines");
  }
}

// The generator: the same seed gives the same files, another seed other
// genotypes; its planted duplicates really agree; bad options are refused.
TEST_F(EndToEnd, GeneratorIsDeterministicAndChecksItsOptions) {
  simulate("a", kFaults);
  simulate("b", kFaults);
  for (const char* f :
       {"genotypes.txt", "pedigree.txt", "pedigree_renum.txt", "xrefid.txt", "map.txt", "freq.txt", "truth.txt"}) {
    EXPECT_EQ(read_file(path("a", f)), read_file(path("b", f))) << f;
  }
  const RunResult other =
      run_tool(ORVEX_SIMULATE, {"--out", dir_.file("c"), "--animals", "300", "--markers", "1000", "--seed", "7"},
               dir_.path());
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_NE(read_file(path("a", "genotypes.txt")), read_file(path("c", "genotypes.txt")));

  const Truth t = read_truth(path("a", "truth.txt"));
  const MarkerData d = read_markers(path("a", "genotypes.txt"));
  std::map<std::string, size_t> line_of;
  for (size_t i = 0; i < d.ids.size(); ++i) line_of[d.ids[i]] = i;
  for (const auto& [dup, orig] : t.duplicates) {
    const std::string& x = d.genotypes.at(line_of.at(dup));
    const std::string& y = d.genotypes.at(line_of.at(orig));
    int64_t same = 0, both = 0;
    for (size_t j = 0; j < x.size(); ++j) {
      if (x[j] == '5' || y[j] == '5') continue;
      ++both;
      same += x[j] == y[j];
    }
    EXPECT_GT(static_cast<double>(same) / static_cast<double>(both), 0.99) << dup << " " << orig;
  }
  for (int64_t j : t.monomorphic) {
    std::set<char> seen;
    for (const auto& row : d.genotypes) {
      if (row[j - 1] != '5') seen.insert(row[j - 1]);
    }
    EXPECT_EQ(seen.size(), 1u) << "marker " << j;
    EXPECT_TRUE(seen.count('1') == 0) << "marker " << j;
  }
  ran("generator: deterministic, duplicates and monomorphic markers as listed");

  struct Bad {
    std::vector<std::string> args;
    std::string text;
  };
  const Bad bad[] = {
      {{"--animals", "x"}, "--animals: expected an integer"},
      {{"--markers", "0"}, "--markers: expected an integer from 1"},
      {{"--error-rate", "0.9"}, "--error-rate: expected a number from 0 to 0.5"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--seed"}, "--seed: value missing"},
      {{"--animals", "10", "--duplicates", "5"}, "--duplicates must be below half of --animals"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args{"--out", dir_.file("bad")};
    args.insert(args.end(), b.args.begin(), b.args.end());
    const RunResult r = run_tool(ORVEX_SIMULATE, args, dir_.path());
    EXPECT_EQ(r.status, 2) << b.text;
    EXPECT_TRUE(contains(r.out, b.text)) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bad") + "/genotypes.txt"));
  ran("generator: bad options refused");
}

// Character identifiers: the pedigree's missing parents are reported, and
// the statistics, identity and clean files see exactly the planted faults.
TEST_F(EndToEnd, IdentifierPedigreeFindsEveryPlantedFault) {
  simulate("id", kFaults);
  const Truth t = read_truth(path("id", "truth.txt"));
  ASSERT_EQ(t.duplicates.size(), 3u);
  ASSERT_EQ(t.wrong_sire_progeny.size(), 4u);
  ASSERT_EQ(t.missing_parents.size(), 3u);
  const RunResult r = orvex("id", {"--snpfile", "genotypes.txt", "--pedfile", "pedigree.txt", "--mapfile",
                                   "map.txt", "--check-identity", "--save-clean"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Done."));
  const std::string log = read_file(path("id", "orvex.log"));
  EXPECT_EQ(reported(log, "Warning parent not present as animal = "), t.missing_parents);
  ran("id: missing parents == planted");
  EXPECT_FALSE(contains(log, "found as"));
  ran("id: no sire-dam warning");
  check_full_run("id", r, t, "pedigree.txt", "id");
}

// Renumbered codes with the cross-reference file: the same findings, and the
// same flags as a run by identifier on a compressed copy of the marker file.
TEST_F(EndToEnd, RenumberedPedigreeAndGzipGiveTheSameFindings) {
  simulate("xref", kFaults);
  const Truth t = read_truth(path("xref", "truth.txt"));
  const RunResult r = orvex("xref", {"--snpfile", "genotypes.txt", "--pedfile", "pedigree_renum.txt", "--xrefid",
                                     "xrefid.txt", "--mapfile", "map.txt", "--check-identity", "--save-clean"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "sequential (renumbered) integer IDs"));
  check_full_run("xref", r, t, "pedigree.txt", "xref");

  std::vector<std::string> gz = kFaults;
  gz.push_back("--gzip");
  simulate("gz", gz);
  EXPECT_EQ(read_file(path("gz", "truth.txt")), [&] {
    std::string s = read_file(path("xref", "truth.txt"));
    const std::string from = "marker_file genotypes.txt\n";
    s.replace(s.find(from), from.size(), "marker_file genotypes.txt.gz\n");
    return s;
  }());
  const RunResult z =
      orvex("gz", {"--snpfile", "genotypes.txt.gz", "--pedfile", "pedigree.txt", "--mapfile", "map.txt"});
  if (contains(z.out, "file container              = gzip") && z.status == 0) {
    if (exists("gz", "orvex.status") && exists("xref", "orvex.status")) {
      EXPECT_EQ(read_status(path("gz", "orvex.status")).marker_flag,
                read_status(path("xref", "orvex.status")).marker_flag);
      ran("gz: status flags == plain run");
    } else {
      EXPECT_EQ(read_file(path("gz", "freqdata.count")), read_file(path("xref", "freqdata.count")));
      ran("gz: allele frequencies == plain run");
    }
  } else {
    ADD_FAILURE() << "the compressed marker file was not read:\n" << z.out;
  }
}

// Loops stop the run at the loop check; the graph holds every animal that
// cannot be ordered, and sires recorded as dams are warned about first.
TEST_F(EndToEnd, LoopsAndSireDamInconsistenciesAreReported) {
  simulate("loop", {"--loops", "2", "--sire-as-dam", "2", "--missing-parents", "2"});
  const Truth t = read_truth(path("loop", "truth.txt"));
  ASSERT_EQ(t.loops.size(), 2u);
  ASSERT_EQ(t.sire_as_dam.size(), 2u);
  for (const auto& [pedfile, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"pedigree.txt", {}}, {"pedigree_renum.txt", {"--xrefid", "xrefid.txt"}}}) {
    std::vector<std::string> args{"--snpfile", "genotypes.txt", "--pedfile", pedfile};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = orvex("loop", args);
    EXPECT_NE(r.status, 0) << "a pedigree with loops must halt the run";
    EXPECT_TRUE(contains(r.out, " Loops found - Problematic animals:")) << r.out;
    if (pedfile != "pedigree.txt") continue;  // renumbered names are codes; the identifier run checks names

    const auto ped = read_pedigree(path("loop", pedfile));
    const std::set<std::string> expected = unplaced_animals(ped);
    for (const auto& cycle : t.loops) {
      for (const auto& id : cycle) EXPECT_TRUE(expected.count(id)) << id;
    }
    std::set<std::string> in_dot;
    std::set<std::pair<std::string, std::string>> edges;
    const auto lines = split_lines(read_file(path("loop", "qc_pedigree_loop.dot")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "digraph pedigreeloop{");
    EXPECT_EQ(lines.back(), "}");
    for (size_t k = 1; k + 1 < lines.size(); ++k) {
      const auto w = words(lines[k]);
      ASSERT_EQ(w.size(), 3u) << lines[k];
      EXPECT_EQ(w[1], "->");
      // Names may stand bare or as DOT quoted strings.
      auto name = [](std::string x) {
        if (x.size() >= 2 && x.front() == '"' && x.back() == '"') x = x.substr(1, x.size() - 2);
        return x;
      };
      in_dot.insert(name(w[2]));
      edges.insert({name(w[0]), name(w[2])});
    }
    EXPECT_EQ(in_dot, expected);
    for (const auto& id : expected) {  // every known parent of a reported animal is an edge
      const auto& [s, d] = ped.at(id);
      if (s != "0") {
        EXPECT_TRUE(edges.count({s, id})) << s << " -> " << id;
      }
      if (d != "0") {
        EXPECT_TRUE(edges.count({d, id})) << d << " -> " << id;
      }
    }
    ran("loop: DOT graph == animals a generation order cannot place");

    const std::string log = read_file(path("loop", "orvex.log"));
    std::set<std::string> sd = reported(log, "dam found as sire = ");
    for (const auto& id : reported(log, "sire found as dam = ")) sd.insert(id);
    EXPECT_EQ(sd, t.sire_as_dam);
    ran("loop: sire-dam warnings == planted");
    EXPECT_EQ(reported(log, "Warning parent not present as animal = "), t.missing_parents);
    ran("loop: missing parents == planted");
  }
}

// The run's text as the plain file's run on one thread would print it: the
// lines that name the container or the reading mode put back in their plain
// form, times, dates and the thread count left out.
std::string as_plain_run(const std::string& text) {
  const std::pair<std::string, std::string> plain[] = {
      {"genotypes.txt.gz", "genotypes.txt"},
      {"file container              = gzip", "file container              = plain"},
      {"Reading mode                = fast with zlib", "Reading mode                = standard"},
      {" with zlib", ""},
      {"number of characters of ID  =", "number of ID characters     ="},
      {"* Counting lines of a (gzipped) text file", "* Counting lines of a file"},
      {"faster read with streaming  = yes", "faster read with streaming  = no"},
  };
  std::string out;
  for (std::string line : split_lines(text)) {
    if (contains(line, "elapsed") || contains(line, "logs on") || contains(line, "saving logs") ||
        contains(line, "--num-threads") || contains(line, "gzip file detected") ||
        contains(line, "reading mode beging changed")) {
      continue;
    }
    for (const auto& [from, to] : plain) {
      const auto at = line.find(from);
      if (at != std::string::npos) line.replace(at, from.size(), to);
    }
    out += line + "\n";
  }
  return out;
}

// A whole default run on the marker file plain, gzip and BGZF, on 1 and 8
// threads: the same files byte for byte (the status file apart from its date
// and the marker file's name), and the same screen text apart from the lines
// that name the container.
TEST_F(EndToEnd, CompressedMarkerFilesGiveTheRunOfThePlainFile) {
  const RunResult made =
      run_tool(ORVEX_SIMULATE,
               {"--out", dir_.file("made"), "--animals", "2000", "--markers", "5000", "--seed", "20261216",
                "--duplicates", "3", "--wrong-sires", "4", "--low-call-animals", "4"},
               dir_.path());
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string text = read_file(path("made", "genotypes.txt"));
  const std::string outputs[] = {"Gen_call_rate", "Gen_conflicts",        "freqdata.count",
                                 "hwe.count",     "qc_pedigree_loop.dot", "freqdata.count.after.clean",
                                 "orvex.status"};
  struct Copy {
    std::string folder, marker, bytes, threads;
  };
  const Copy copies[] = {
      {"plain", "genotypes.txt", text, "1"},
      {"gzip1", "genotypes.txt.gz", orvex::test::gzip_member(text), "1"},
      {"gzip8", "genotypes.txt.gz", orvex::test::gzip_member(text), "8"},
      {"bgzf1", "genotypes.txt.gz", orvex::test::bgzf_of(text), "1"},
      {"bgzf8", "genotypes.txt.gz", orvex::test::bgzf_of(text), "8"},
  };
  std::map<std::string, std::string> want;
  std::string want_text;
  for (const Copy& c : copies) {
    std::filesystem::create_directories(dir_.file(c.folder));
    for (const char* side : {"pedigree.txt", "map.txt"}) {
      std::filesystem::copy_file(path("made", side), path(c.folder, side));
    }
    write_file(path(c.folder, c.marker), c.bytes);
    const RunResult r = orvex(c.folder, {"--snpfile", c.marker, "--pedfile", "pedigree.txt", "--mapfile", "map.txt",
                                         "--num-threads", c.threads});
    ASSERT_EQ(r.status, 0) << c.folder << "\n" << r.out;
    const std::string shown = as_plain_run(r.out);
    if (want_text.empty()) want_text = shown;
    EXPECT_EQ(shown, want_text) << c.folder;
    for (const std::string& name : outputs) {
      ASSERT_TRUE(exists(c.folder, name)) << c.folder << " " << name;
      std::string bytes = read_file(path(c.folder, name));
      if (name == "orvex.status") bytes = as_plain_run(bytes.substr(bytes.find("\n#\n")));
      if (want.count(name) == 0) want[name] = bytes;
      EXPECT_EQ(bytes, want[name]) << c.folder << " " << name;
    }
  }
  ran("plain, gzip and BGZF runs alike");
}

}  // namespace
}  // namespace orvex::qc::testing
