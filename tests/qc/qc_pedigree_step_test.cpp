// The pedigree step end to end on fixtures with each kind of fault (golden
// screen output and DOT graph), the DOT graph read back by Graphviz, and the
// loop and sire-dam checks against brute-force computations on random
// pedigrees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qc/qc_pedigree_checks.h"
#include "qc/qc_pedigree_common.h"
#include "qc/qc_steps.h"
#include "qc_pedigree_test_util.h"
#include "qc_test_support.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;

const std::string kData = std::string(ORVEX_TEST_DATA) + "/qc/pedigree/";

struct FaultCase {
  const char* name;
};

class PedigreeFaultFixture : public ::testing::TestWithParam<FaultCase> {};

// Each fixture holds one kind of fault; the screen output and the DOT file
// are compared byte for byte with hand-written golden files.
TEST_P(PedigreeFaultFixture, ReportAndGraphMatchGolden) {
  const std::string name = GetParam().name;
  TempDir dir;
  QC_PARAMETERS p;
  pedigree_params(p, kData + name + ".ped", dir.file("loops.dot"));
  const std::string out = capture_stdout([&] { qc_pedigree_checks(p); });
  // The pedigree path differs from run to run, so the golden text has @PEDFILE@ in its place, and
  // elapsed times are masked in the real output. Everything else must agree exactly.
  const std::string want = replace_all(read_file(kData + name + ".out"), "@PEDFILE@", p.pedfile);
  EXPECT_EQ(without_times(out), want);
  EXPECT_EQ(read_file(dir.file("loops.dot")), read_file(kData + name + ".dot"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("loops.dot.tmp")));
}

INSTANTIATE_TEST_SUITE_P(Faults, PedigreeFaultFixture,
                         ::testing::Values(FaultCase{"missing_parent"}, FaultCase{"sire_as_dam"},
                                           FaultCase{"loop_founders"}, FaultCase{"loop_no_founders"},
                                           FaultCase{"self_parent"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PedigreeStep, TablesLeftForLaterSteps) {
  TempDir dir;
  QC_PARAMETERS p;
  pedigree_params(p, kData + "loop_founders.ped", dir.file("g.dot"));
  capture_stdout([&] { qc_pedigree_checks(p); });
  // F 1, A 2, B 3, C 4 in order of first appearance.
  ASSERT_EQ(p.nped, 4);
  // Pairs are sire and dam by code: A has sire B and dam F, B has sire A, and C has sire A. A and
  // B form the loop, with C below it.
  EXPECT_EQ(p.ped, (std::vector<int32_t>{0, 0, 3, 1, 2, 0, 2, 0}));
  // One element per code plus element 0. id_row leads from a code to its slot in the identifier
  // table, and row 1 of the data at that slot has to lead back to the same code.
  ASSERT_EQ(p.id_row.size(), 5u);
  EXPECT_EQ(p.id_row[0], 0);
  for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(p.id_table.data(1, p.id_row[static_cast<size_t>(c)]), c);
  EXPECT_EQ(p.unknown_parent_test("-5"), true);
}

TEST(PedigreeStep, IntegerPedigreeNamesAnimalsByCode) {
  TempDir dir;
  write_file(dir.file("int.ped"), "1 0 0\n2 3 1\n3 2 0\n4 9 0\n");
  QC_PARAMETERS p;
  pedigree_params(p, dir.file("int.ped"), dir.file("g.dot"));
  p.integer_pedigree = true;
  // The identifier table is emptied first, so the names on the screen and in the graph cannot come
  // from it and have to be the codes themselves.
  hash_table_reset(p.id_table);
  const std::string out = without_times(capture_stdout([&] { qc_pedigree_checks(p); }));
  EXPECT_EQ(p.id_table.keylen, 3);
  EXPECT_EQ(p.nped, 4);
  // The sire 9 lies beyond the table and is stored as unknown.
  EXPECT_EQ(p.ped, (std::vector<int32_t>{0, 0, 3, 1, 2, 0, 0, 0}));
  EXPECT_EQ(out,
            "\nPedigree reads and checks:\n"
            "\n* Loading pedigree to intager table in memory\n"
            "   pedigree file               = " +
                p.pedfile +
                "\n"
                "   number of lines             = 4\n"
                "   elapsed time                = @ sec.\n"
                "\n* Checking sire-dam inconsistency in pedigree\n"
                " warnings on sd out limited to 50 lines, check your log file\n"
                "   elapsed time                = @ sec.\n"
                "\n* Checking loops in pedigree\n"
                " Loops found - Problematic animals:\n"
                "  2 3 1\n"
                "  3 2 0\n"
                "   elapsed time                = @ sec.\n");
  // Edges run from parent to child. Animals 2 and 3 are each other's sire, which gives two edges;
  // the third comes from 1, the dam of 2, although 1 is not in the loop. Animal 4 has no known
  // parent left and does not appear.
  EXPECT_EQ(read_file(dir.file("g.dot")),
            "digraph pedigreeloop{\n  \"3\" -> \"2\"\n  \"1\" -> \"2\"\n  \"2\" -> \"3\"\n}\n");
}

TEST(PedigreeStep, DryRunLinesOnly) {
  struct Case {
    bool integer;
    std::string want;
  };
  const Case cases[] = {
      {false,
       "\nPedigree reads and checks:\n"
       "  (Dry run) Load pedigree data to a hash table in memory.\n"
       "  (Dry run) Check parents not found in the \"animal\" colum.\n"
       "  (Dry run) Check if sires/dams apper in the both columns.\n"
       "  (Dry run) Check pedigree loops (cyclic references).\n"},
      {true,
       "\nPedigree reads and checks:\n"
       "  (Dry run) Load pedigree data to an integer table in memory.\n"
       "  (Dry run) Check if sires/dams apper in the both columns.\n"
       "  (Dry run) Check pedigree loops (cyclic references).\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    QC_PARAMETERS p;
    // The file does not exist, so a dry run that tried to read it could not give the expected
    // lines. The unknown-parent rule is still chosen, while the pedigree stays empty and no graph
    // is written.
    pedigree_params(p, dir.file("absent.ped"), dir.file("g.dot"));
    p.integer_pedigree = c.integer;
    p.dry_run = true;
    EXPECT_EQ(capture_stdout([&] { qc_pedigree_checks(p); }), c.want);
    EXPECT_TRUE(p.ped.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("g.dot")));
    EXPECT_NE(p.unknown_parent_test, nullptr);
  }
}

// Without a pedigree file the step returns before choosing the unknown-parent rule, so the
// function pointer stays null and must not be called afterwards.
TEST(PedigreeStep, NoPedigreeNoOutput) {
  QC_PARAMETERS p;
  EXPECT_EQ(capture_stdout([&] { qc_pedigree_checks(p); }), "");
  EXPECT_EQ(p.unknown_parent_test, nullptr);
}

TEST(PedigreeMissing, FiftyOnScreenAllInLog) {
  TempDir dir;
  std::string ped;
  for (int k = 0; k < 60; ++k) ped += "K" + std::to_string(k) + " P" + std::to_string(k) + " 0\n";
  write_file(dir.file("p.ped"), ped);
  QC_PARAMETERS p;
  pedigree_params(p, dir.file("p.ped"), dir.file("g.dot"), 1, 512);
  p.screen = 0;
  // The full step is run for the tables it leaves in p, and its output is dropped. The
  // missing-parent check is then repeated alone with its own log unit, so that screen and log can
  // be counted apart.
  capture_stdout([&] { qc_pedigree_checks(p); });
  rt::OpenOptions o;
  o.file = dir.file("m.log");
  o.status = rt::OpenStatus::replace;
  ASSERT_EQ(rt::open_unit(95, o), 0);
  int32_t status = -9;
  const std::string out = capture_stdout([&] { qc_pedigree_check_missing(p.id_table, p.id_row, 1, status, 95); });
  rt::close_unit(95);
  // Status counts the missing parents, all 60, and is not capped at the 50 warnings shown on the
  // screen.
  EXPECT_EQ(status, 60);
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string warning = " Warning parent not present as animal = P";
  EXPECT_EQ(count(out, warning), 50);
  EXPECT_EQ(count(read_file(dir.file("m.log")), warning), 60);
  EXPECT_EQ(count(out, " ...I won't print more warnings about this, check the log file\n"), 1);
  EXPECT_EQ(count(read_file(dir.file("m.log")), "I won't print"), 0);
  // The fiftieth warning comes right before the notice.
  EXPECT_NE(out.find("\n ...I won't"), std::string::npos);
}

// ---- Graphviz reads the graph back ----

std::string find_program(const std::string& name) {
  // getenv returns null when PATH is unset, and a null pointer must not reach the stream, hence
  // the fallback. The first match in PATH order wins; an empty result makes the calling tests
  // skip.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    const std::string candidate = d + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a program without a shell; returns its exit status (-1 when it did not exit).
int run_program(const std::vector<std::string>& args, const std::string& out_file, const std::string& err_file) {
  // execv takes pointers to non-const characters, so the arguments are copied. The pointers refer
  // to strings owned by a, which must not change before the call, and the list has to end with a
  // null pointer.
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit ends the child at once, without running exit handlers or flushing output buffers
    // inherited from the parent, which could print test output twice. The value 127 follows the
    // shell custom for a command that could not be run.
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // The test for a failed fork comes first, because waitpid with -1 would wait for any child. A
  // program killed by a signal has no exit status and also gives -1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PedigreeDot, GraphvizParsesAnyIdentifier) {
  const std::string dot = find_program("dot");
  if (dot.empty()) GTEST_SKIP() << "Graphviz dot is not installed";
  TempDir dir;
  // Identifiers that would break a bare DOT name: quotes, backslashes (also
  // last, before the closing quote), braces, arrows, keywords, semicolons.
  const std::vector<std::string> ids = {"a\"b", "back\\slash\\", "{x}",  "p->q", "digraph", "node;edge",
                                        "--",   "[]=",           "\\\"", "plain"};
  std::string ped;
  // A ring through every identifier plus one founder-fed edge: all are in
  // the loop and every link is an edge of the graph.
  ped += "F0 0 0\n";
  // The sire of each animal is the next name in the list, and the modulo sends the last one back
  // to the first, which closes the ring. F0 is the dam of the first animal.
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& sire = ids[(i + 1) % ids.size()];
    ped += ids[i] + "\t" + sire + "\t" + (i == 0 ? "F0" : "0") + "\n";
  }
  write_file(dir.file("odd.ped"), ped);
  QC_PARAMETERS p;
  pedigree_params(p, dir.file("odd.ped"), dir.file("odd.dot"), 4);
  capture_stdout([&] { qc_pedigree_checks(p); });
  ASSERT_TRUE(std::filesystem::exists(dir.file("odd.dot")));
  const int rc = run_program({dot, "-Tplain", dir.file("odd.dot")}, dir.file("plain.txt"), dir.file("err.txt"));
  EXPECT_EQ(rc, 0) << read_file(dir.file("err.txt"));
  // Graphviz sees every identifier as one node and every parent link as an edge.
  int nodes = 0;
  int edges = 0;
  for (const std::string& line : split_lines(read_file(dir.file("plain.txt")))) {
    if (line.rfind("node ", 0) == 0) ++nodes;
    if (line.rfind("edge ", 0) == 0) ++edges;
  }
  // Ten ring members and F0 make 11 nodes; ten sire links and the one from F0 make 11 edges. A
  // name that was quoted wrongly could split, merge with another or stop the parser.
  EXPECT_EQ(nodes, static_cast<int>(ids.size()) + 1);
  EXPECT_EQ(edges, static_cast<int>(ids.size()) + 1);
}

TEST(PedigreeDot, GoldenGraphsParse) {
  const std::string dot = find_program("dot");
  if (dot.empty()) GTEST_SKIP() << "Graphviz dot is not installed";
  TempDir dir;
  for (const char* name : {"missing_parent", "loop_founders", "loop_no_founders", "self_parent"}) {
    const int rc = run_program({dot, "-Tcanon", kData + name + ".dot"}, dir.file("c.txt"), dir.file("e.txt"));
    EXPECT_EQ(rc, 0) << name << ": " << read_file(dir.file("e.txt"));
  }
}

TEST(PedigreeDot, QuotedNames) {
  EXPECT_EQ(dot_quoted_name("A1"), "\"A1\"");
  EXPECT_EQ(dot_quoted_name("a\"b"), "\"a\\\"b\"");
  // Quotes and backslashes each get a backslash in front. Without the doubling, the last backslash
  // of this name would escape the closing quote, and the name would run on into the text after it.
  EXPECT_EQ(dot_quoted_name("x\\"), "\"x\\\\\"");
  EXPECT_EQ(dot_quoted_name(""), "\"\"");
}

// ---- brute force ----

// ped(2, n) with parent codes drawn from 0..n, so loops and selfing occur.
std::vector<int32_t> random_pedigree(std::mt19937& rng, int32_t n, double unknown_share) {
  std::uniform_int_distribution<int32_t> code(1, n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    // Mostly older parents, now and then any animal.
    for (int k = 0; k < 2; ++k) {
      if (u(rng) < unknown_share) continue;
      const bool any = u(rng) < 0.15;
      // The first animal has no older one to draw from, and a range from 1 to 0 would break the
      // precondition of the distribution.
      if (!any && i == 0) continue;
      // i counts from 0, so the animal's own code is i + 1 and the range 1 to i holds strictly
      // lower codes, which cannot form a loop by themselves. The other draw covers all codes, the
      // animal itself included.
      ped[2 * static_cast<size_t>(i) + static_cast<size_t>(k)] =
          any ? code(rng) : std::uniform_int_distribution<int32_t>(1, i)(rng);
    }
  }
  return ped;
}

// Animals that are their own ancestor or descend from one, by transitive closure.
std::set<int32_t> in_or_below_loop(const std::vector<int32_t>& ped, int32_t n) {
  // anc[i][q] is set when q is an ancestor of i. Row and column 0 stay empty because code 0 means
  // an unknown parent.
  std::vector<std::vector<char>> anc(static_cast<size_t>(n) + 1, std::vector<char>(static_cast<size_t>(n) + 1, 0));
  for (int32_t i = 1; i <= n; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int32_t q = ped[2 * static_cast<size_t>(i - 1) + static_cast<size_t>(k)];
      if (q >= 1) anc[static_cast<size_t>(i)][static_cast<size_t>(q)] = 1;
    }
  }
  // The intermediate animal k has to be the outer loop: after its pass, chains whose inner members
  // are among 1 to k are known, so one sweep is enough. With k further in, longer chains could be
  // missed.
  for (int32_t k = 1; k <= n; ++k)
    for (int32_t i = 1; i <= n; ++i)
      if (anc[i][k])
        for (int32_t j = 1; j <= n; ++j)
          if (anc[k][j]) anc[i][j] = 1;
  std::set<int32_t> out;
  for (int32_t i = 1; i <= n; ++i) {
    bool bad = anc[i][i] != 0;
    // Adds animals below a loop. If 2 and 3 are each other's sire and 4 has sire 2, then 4 is not
    // its own ancestor, but its ancestor 2 is.
    for (int32_t a = 1; a <= n && !bad; ++a) bad = anc[i][a] && anc[a][a];
    if (bad) out.insert(i);
  }
  return out;
}

TEST(PedigreeLoops, MatchTransitiveClosure) {
  std::mt19937 rng(20261214);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t n = 1 + trial % 15;
    // Sizes run from 1 to 15. Every third trial leaves few parents unknown, which makes loops more
    // likely.
    const std::vector<int32_t> ped = random_pedigree(rng, n, trial % 3 == 0 ? 0.05 : 0.3);
    orvex::hashing::hash_table none;
    const std::vector<int64_t> no_rows;
    int32_t status = -9;
    TempDir dir;
    rt::OpenOptions o;
    o.file = dir.file("t.dot");
    o.status = rt::OpenStatus::replace;
    ASSERT_EQ(rt::open_unit(91, o), 0);
    const std::string out =
        capture_stdout([&] { qc_pedigree_check_loops(none, ped, no_rows, 1, status, -1, 91, false); });
    rt::close_unit(91);
    std::set<int32_t> reported;
    int32_t edges_expected = 0;
    for (const std::string& line : split_lines(out)) {
      // Exactly two leading blanks mark an animal line; the heading starts with one blank and the
      // timing line with three.
      if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
        std::istringstream in(line);
        int32_t a = 0, s = 0, d = 0;
        in >> a >> s >> d;
        EXPECT_EQ(s, ped[2 * static_cast<size_t>(a - 1)]);
        EXPECT_EQ(d, ped[2 * static_cast<size_t>(a - 1) + 1]);
        reported.insert(a);
        edges_expected += (s > 0) + (d > 0);
      }
    }
    const std::set<int32_t> want = in_or_below_loop(ped, n);
    EXPECT_EQ(reported, want) << "trial " << trial;
    // Status says whether a loop was found, not how many animals are affected.
    EXPECT_EQ(status, want.empty() ? 0 : 1);
    int32_t edges = 0;
    for (const std::string& line : split_lines(read_file(dir.file("t.dot"))))
      edges += line.find(" -> ") != std::string::npos;
    EXPECT_EQ(edges, edges_expected);
  }
}

TEST(PedigreeSireDam, MatchCodesUsedBothWays) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    // With at most 20 animals there are at most 20 codes to warn about, below the limit of 50
    // warnings on the screen, so none is held back.
    const int32_t n = 1 + trial % 20;
    const std::vector<int32_t> ped = random_pedigree(rng, n, 0.2);
    std::set<int32_t> sires, dams;
    std::vector<int32_t> first_use(static_cast<size_t>(n) + 1, 0);  // 1 sire, 2 dam
    // Uses are recorded in table order, sire before dam, because the wording depends on which came
    // first. If animal 1 has dam 5 and animal 4 has sire 5, the first use of 5 is 2 and the
    // message is sire found as dam = 5.
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t s = ped[2 * static_cast<size_t>(i - 1)];
      const int32_t d = ped[2 * static_cast<size_t>(i - 1) + 1];
      if (s > 0) {
        sires.insert(s);
        if (first_use[static_cast<size_t>(s)] == 0) first_use[static_cast<size_t>(s)] = 1;
      }
      if (d > 0) {
        dams.insert(d);
        if (first_use[static_cast<size_t>(d)] == 0) first_use[static_cast<size_t>(d)] = 2;
      }
    }
    std::set<std::string> want;
    for (int32_t c : sires) {
      if (dams.count(c) == 0) continue;
      want.insert((first_use[static_cast<size_t>(c)] == 2 ? "   [Warning]   sire found as dam = "
                                                          : "   [Warning]   dam found as sire = ") +
                  std::to_string(c));
    }
    orvex::hashing::hash_table none;
    int32_t status = -9;
    const std::string out = capture_stdout([&] { qc_pedigree_check_siredam(none, ped, {}, 1, status, -1, false); });
    std::set<std::string> got;
    for (const std::string& line : split_lines(out)) {
      if (line.rfind("   [Warning]", 0) == 0) got.insert(line);
    }
    EXPECT_EQ(got, want) << "trial " << trial;
    EXPECT_EQ(status, static_cast<int32_t>(want.size()));
  }
}

}  // namespace
}  // namespace orvex::qc::testing
