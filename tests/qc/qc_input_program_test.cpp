// Runs of the real program on the input fixtures: each failure of the quick
// checks, file checks, genotype reading and list steps ends with its exact
// "[Error]" lines and diagnosis text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qc_test_support.h"

namespace orvex::qc::testing {
namespace {

const std::string kInput = std::string(ORVEX_TEST_DATA) + "/qc/input/";

std::vector<std::string> fixture_cases() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kInput)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Elapsed times depend on the machine: the seconds of an "elapsed time" line
// read as "#" in both the output and the golden text.
std::string mask_elapsed(const std::string& line) {
  const size_t at = line.find("elapsed time");
  if (at == std::string::npos) return line;
  const size_t eq = line.find('=', at);
  const size_t sec = line.find(" sec.", eq);
  if (eq == std::string::npos || sec == std::string::npos) return line;
  return line.substr(0, eq + 1) + " #" + line.substr(sec);
}

// From the first "[Error]" or ">>> Diagnosis" line to the end, then the exit status.
std::string failure_block(const std::string& text, int status) {
  std::string out;
  bool on = false;
  for (const auto& line : split_lines(text)) {
    if (!on && (line.find("[Error]") != std::string::npos || line.find(">>> Diagnosis") != std::string::npos))
      on = true;
    if (on) out += mask_elapsed(line) + "\n";
  }
  return out + "exit=" + std::to_string(status) + "\n";
}

std::string failure_block(const RunResult& r) { return failure_block(r.out, r.status); }

// The golden text with its elapsed times masked the same way.
std::string expected_block(const std::string& path) {
  std::string out;
  for (const auto& line : split_lines(read_file(path))) out += mask_elapsed(line) + "\n";
  return out;
}

class InputFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(InputFailure, EndsWithItsErrorLinesAndDiagnosis) {
  TempDir dir;
  const std::string src = kInput + GetParam() + "/";
  std::vector<std::string> args;
  for (const auto& e : std::filesystem::directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    if (name == "args" || name == "expected") continue;
    std::filesystem::copy_file(e.path(), dir.file(name));
  }
  for (const auto& a : split_lines(read_file(src + "args"))) args.push_back(a);
  const RunResult r = run_orvex(args, dir.path());
  EXPECT_EQ(failure_block(r), expected_block(src + "expected")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InputFailure, ::testing::ValuesIn(fixture_cases()),
                         [](const auto& info) { return info.param; });

TEST(InputProgram, UnknownSexChromosomeIsAWarning) {
  TempDir dir;
  write_file(dir.file("g.txt"), "AN01 0125\nAN02 0000\n");
  write_file(dir.file("m.txt"), "1 1 1\n2 1 2\n3 30 3\n4 30 4\n");
  const std::vector<std::string> args = {"--snpfile", "g.txt", "--mapfile",    "m.txt",
                                         "--sex-chr", "31",    "--no-save-log"};
  RunResult r = run_orvex(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   [Error]   No such sex chromosome = 31\n   markers on autosomal chr.   = 4\n"
                       "   markers on sex chr.         = 0\n\n>>> Diagnosis\n"
                       "Specified sex-chromosome numbers are not included in the map file.\n"),
            std::string::npos)
      << r.out;
  std::vector<std::string> halting = args;
  halting.push_back("--halt-on-warning");
  r = run_orvex(halting, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Specified sex-chromosome numbers are not included in the map file.\n\nProgram halted.\n"),
            std::string::npos);
}

TEST(InputProgram, HeaderLinesAreNeverAnimals) {
  TempDir dir;
  write_file(dir.file("g.txt"), "# chip A\n# v2\nAN01 0125\nAN02 0000\n");
  write_file(dir.file("x.txt"), "1 AN01\n2 AN02\n");
  const RunResult r =
      run_orvex({"--snpfile", "g.txt", "--snpfile-header", "2", "--xrefid", "x.txt", "--no-save-log"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("      number of header lines   = 2\n   format                      = (A5,4I1)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[Error]"), std::string::npos);
}

}  // namespace
}  // namespace orvex::qc::testing
