// Parents-first numbering of the genomic pedigree and the inbreeding computed
// in that order, against hand-worked numberings and the diagonal of the dense
// tabular relationship matrix of the same pedigree in its own order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/parents_first.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

// genomic_pedigree() with animals 1..n, sire[k-1] and dam[k-1] of animal k.
void set_pedigree(const std::vector<int32_t>& sire, const std::vector<int32_t>& dam) {
  GenomicPedigree& gp = genomic_pedigree();
  // Cases in a loop call this again without a fixture reset in between, so the whole record is
  // replaced first and nothing of the previous pedigree stays behind.
  gp = GenomicPedigree{};
  const int32_t n = static_cast<int32_t>(sire.size());
  gp.ped = rt::Matrix<int32_t>(n, 4, 0);
  for (int32_t k = 1; k <= n; ++k) {
    gp.ped(k - 1, 0) = k;
    gp.ped(k - 1, 1) = sire[k - 1];
    gp.ped(k - 1, 2) = dam[k - 1];
  }
  // One entry more than there are animals, because f is indexed by code and code 0 stands for an
  // unknown parent.
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
}

// Entry i - 1 of the result is the old code of the animal at new position i: with animal 1 out of
// 2 x 3 it is {2, 3, 1}. The fill value -7 is no valid code, so an entry that is never written
// fails the comparison.
std::vector<int32_t> renumber() {
  std::vector<int32_t> perm(static_cast<size_t>(genomic_pedigree().n()), -7);
  RenumParenFirst(perm);
  return perm;
}

// The pedigree and the options are shared by the whole process, so both are reset before as well
// as after a test.
class ParentsFirstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_genomic_pedigree();
    reset_genomic_options_state();
  }
  void TearDown() override {
    reset_genomic_pedigree();
    reset_genomic_options_state();
    rt::reset_units_state();
  }
};

struct RenumCase {
  const char* name;
  std::vector<int32_t> sire, dam;
  std::vector<int32_t> perm;  // expected; empty with a stop
  const char* stop = nullptr;
};

TEST_F(ParentsFirstTest, NumberingTable) {
  // A line of descent this long would take one nested call per generation in a plain recursive
  // numbering, so the case also tries the depth that can be handled.
  const int32_t chain = 150000;
  std::vector<int32_t> chain_sire(chain, 0), chain_dam(chain, 0), chain_perm(chain);
  // Listed youngest first: animal k is the son of k + 1, the founder last.
  for (int32_t k = 1; k < chain; ++k) chain_sire[k - 1] = k + 1;
  for (int32_t k = 1; k <= chain; ++k) chain_perm[k - 1] = chain + 1 - k;
  // The expected stop text gives the animal and then its four pedigree columns: for the self sire,
  // 3 followed by 3 3 1 0.
  const std::vector<RenumCase> cases = {
      {"parents first", {0, 0, 1, 1, 3, 5}, {0, 0, 2, 0, 4, 2}, {1, 2, 3, 4, 5, 6}},
      {"three animals", {2, 0, 0}, {3, 0, 0}, {2, 3, 1}},
      // The dam line of animal 1 is numbered after the whole sire line.
      {"sire line first", {3, 0, 4, 0}, {2, 0, 0, 0}, {4, 3, 2, 1}},
      {"empty", {}, {}, {}},
      {"chain youngest first", chain_sire, chain_dam, chain_perm},
      {"self sire",
       {0, 0, 3, 3},
       {0, 0, 1, 0},
       {},
       "            3           3           3           1           0 "
       "Animal not renumber, possible loop,Check pedigree!!\n"},
      // Animals 2 and 3 form a loop; 1 descends from it and is reported first.
      {"two-animal loop",
       {2, 3, 2, 0},
       {0, 4, 0, 0},
       {},
       "            1           1           2           0           0 "
       "Animal not renumber, possible loop,Check pedigree!!\n"},
  };
  for (const RenumCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_pedigree(c.sire, c.dam);
    if (c.stop == nullptr) {
      EXPECT_EQ(renumber(), c.perm);
      // Numbering again must give the same result, so the first call may leave neither a changed
      // pedigree nor marks that disturb the next one.
      EXPECT_EQ(renumber(), c.perm) << "second call";
    } else {
      EXPECT_EQ(test::expect_stop([] { renumber(); }), c.stop);
      // The stop is run once more in a child process to see the real exit with status 1. Text
      // already buffered is flushed before descriptor 1 is pointed at /dev/null, which keeps the
      // message out of the test output.
      EXPECT_EXIT(
          {
            std::fflush(stdout);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            renumber();
          },
          ::testing::ExitedWithCode(1), "");
    }
  }
}

TEST_F(ParentsFirstTest, MessagesAndSizes) {
  set_pedigree({2, 0, 0}, {3, 0, 0});
  genomic_options_state().msg = 1;
  EXPECT_EQ(test::capture_stdout([] { renumber(); }), "    Renumber parents first !!\n");
  std::vector<int32_t> short_perm(2);
  EXPECT_EQ(test::expect_stop([&] { RenumParenFirst(short_perm); }), " RenumParenFirst, size does not match\n");
  // Three animals need four entries, F[0] included, so this vector is one short and must stop.
  std::vector<double> F(3);
  test::expect_stop([&] { inbreeding_parents_first(F); });
}

TEST_F(ParentsFirstTest, EmptyPedigreeInbreeding) {
  set_pedigree({}, {});
  // The 0.5 shows that F[0] is written even when there are no animals.
  std::vector<double> F(1, 0.5);
  test::capture_stdout([&] { inbreeding_parents_first(F); });
  EXPECT_EQ(F, std::vector<double>{0.0});
  EXPECT_EQ(genomic_pedigree().f, std::vector<double>{0.0});
}

// A random parents-first pedigree with inbreeding, its codes shuffled.
TEST_F(ParentsFirstTest, InbreedingOfShuffledPedigree) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    const int32_t n = 80;
    std::vector<int32_t> ped(2 * n, 0);
    // Animals 1 to 5 are founders. Later ones have each parent known with chance 5/6, drawn from
    // the twelve animals before them and held at 1 or above: for i = 8 a draw of 11 gives -4,
    // hence 1. The narrow window makes related matings frequent.
    for (int32_t i = 6; i <= n; ++i)
      for (int r = 0; r < 2; ++r)
        if (rng() % 6 != 0) ped[2 * (i - 1) + r] = std::max(1, i - 1 - static_cast<int32_t>(rng() % 12));
    std::vector<double> A(static_cast<size_t>(n) * n);
    // The tabular method needs parents ahead of their progeny, which holds here since a parent is
    // at most i - 1.
    pedigree::tabular_relationship_matrix(ped, A, n);
    std::vector<int32_t> code(n);  // new code of original animal k at [k-1]
    std::iota(code.begin(), code.end(), 1);
    std::shuffle(code.begin(), code.end(), rng);
    std::vector<int32_t> sire(n, 0), dam(n, 0);
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t s = ped[2 * (k - 1)], d = ped[2 * (k - 1) + 1];
      // Both the row and the parent codes are translated, so the relationships stay the same while
      // a parent may now have a higher code than its progeny.
      sire[code[k - 1] - 1] = s > 0 ? code[s - 1] : 0;
      dam[code[k - 1] - 1] = d > 0 ? code[d - 1] : 0;
    }
    set_pedigree(sire, dam);
    genomic_pedigree().f.assign(n + 1, 0.25);
    std::vector<double> F(n + 1, -1.0);
    test::capture_stdout([&] { inbreeding_parents_first(F); });
    EXPECT_EQ(F[0], 0.0);
    double largest = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
      // Step n + 1 walks along the diagonal, which holds 1 + F: with n = 80, animal 3 is at 2 * 81
      // = 162.
      const double expected = A[static_cast<size_t>(k - 1) * (n + 1)] - 1.0;
      largest = std::max(largest, expected);
      EXPECT_NEAR(F[code[k - 1]], expected, 1e-13) << "animal " << k;
    }
    EXPECT_GT(largest, 0.1) << "the pedigree should be inbred";
    // The 0.25 put into f beforehand must neither affect the results nor survive; the coefficients
    // are returned in F alone.
    EXPECT_EQ(genomic_pedigree().f, std::vector<double>(n + 1, 0.0));
  }
}

}  // namespace
}  // namespace orvex::genomic
