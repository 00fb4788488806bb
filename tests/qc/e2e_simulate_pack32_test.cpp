// The generator's packed store (--pack32), which lets a herd too large for
// its text marker file reach the identity benchmark: with the same seed it
// holds exactly the genotypes of the text file, packed by hand here, and the
// identity kernel (block candidates or all pairs) writes the lines of a
// plain count, among them the duplicates the truth file lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qc_identity_test_util.h"
#include "qc_test_support.h"

namespace orvex::qc {
namespace {

using namespace identity_test;  // NOLINT

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> w;
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

TEST(SimulatePack32, SameGenotypesAsTheMarkerFileAndTheDuplicatesAreFound) {
  testing::TempDir dir;
  // 1,003 markers: the last word and the last byte are both partly used.
  const std::vector<std::string> common{"--animals", "400", "--markers",    "1003",
                                        "--seed",    "31",  "--duplicates", "6"};
  std::vector<std::string> text_args{"--out", dir.file("text")},
      packed_args{"--out", dir.file("packed"), "--pack32"};
  text_args.insert(text_args.end(), common.begin(), common.end());
  packed_args.insert(packed_args.end(), common.begin(), common.end());
  ASSERT_EQ(testing::run_program(ORVEX_SIMULATE, text_args, dir.path(), true).status, 0);
  ASSERT_EQ(testing::run_program(ORVEX_SIMULATE, packed_args, dir.path(), true).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("packed") + "/genotypes.txt"));
  // Everything but the marker file is the same.
  for (const char* f : {"xrefid.txt", "map.txt", "pedigree.txt", "freq.txt"})
    EXPECT_EQ(testing::read_file(dir.file("text") + "/" + f), testing::read_file(dir.file("packed") + "/" + f))
        << f;

  Codes g;
  for (const std::string& line : testing::split_lines(testing::read_file(dir.file("text") + "/genotypes.txt"))) {
    const auto w = words_of(line);
    ASSERT_EQ(w.size(), 2u);
    std::vector<int> row;
    for (char c : w[1]) row.push_back(c - '0');
    g.push_back(row);
  }
  ASSERT_EQ(g.size(), 400u);
  ASSERT_EQ(g[0].size(), 1003u);
  int64_t words = 0;
  const std::vector<uint32_t> want = pack32(g, words);
  const std::string store = testing::read_file(dir.file("packed") + "/genotypes.txt.pack32");
  ASSERT_EQ(store.size(), 24 + 4 * want.size());
  int64_t head[3];
  std::memcpy(head, store.data(), sizeof head);
  EXPECT_EQ(head[0], 400);
  EXPECT_EQ(head[1], 1003);
  EXPECT_EQ(head[2], words);
  std::vector<uint32_t> got(want.size());
  std::memcpy(got.data(), store.data() + 24, 4 * got.size());
  EXPECT_EQ(got, want);

  // The truth file names the packed store and the planted duplicates by line.
  const std::string truth = testing::read_file(dir.file("packed") + "/truth.txt");
  EXPECT_NE(truth.find("marker_file genotypes.txt.pack32\n"), std::string::npos);
  std::vector<std::pair<int, int>> dups;
  for (const std::string& line : testing::split_lines(truth)) {
    const auto w = words_of(line);
    if (w.size() == 5 && w[0] == "duplicate") {
      const int x = std::stoi(w[2]), y = std::stoi(w[4]);
      dups.emplace_back(std::min(x, y), std::max(x, y));
    }
  }
  ASSERT_EQ(dups.size(), 6u);
  const std::string lines = brute_force(g, g, true, kDefaultThreshold);
  for (const auto& [i, j] : dups)
    EXPECT_NE(lines.find(rt::fmt("(2I10)", i, j)), std::string::npos) << i << " " << j;
  // The block candidates on this herd too (it is small enough that the
  // kernel would otherwise compare all pairs).
  for (int threads : {1, 8}) {
    reset_qc_identity_state();
    qc_identity_state().method = IdentityMethod::blocks;
    const KernelRun r = run_kernel(Kind::pack32, g, g, true, kDefaultThreshold, threads);
    EXPECT_TRUE(qc_identity_state().last_used_blocks);
    reset_qc_identity_state();
    EXPECT_EQ(r.lines, lines) << threads;
  }
  EXPECT_EQ(run_kernel(Kind::pack32, g, g, true, kDefaultThreshold, 2).lines, lines);
}

}  // namespace
}  // namespace orvex::qc
