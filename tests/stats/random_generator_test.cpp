// Combined generator: the documented values from a fresh process, the integer
// stream, exact jumps and the seeds of all 32 generators against Python's exact
// integers, restarts, seeds from a phrase, and every stop.
#include <gtest/gtest.h>

#include <climits>

#include "random_test_util.h"
#include "reference_table.h"
#include "stats/random_generator.h"

namespace orvex::stats {
namespace {

using test::current_seeds;
using test::expect_fatal;
using test::read_reference;

// These tests need the untouched default state at the start, because the first draw seeds the
// generators and lifts the stops that some of them expect.
class CombinedGenerator : public test::FreshRandomState {};

TEST_F(CombinedGenerator, FreshProcessDrawsTheDocumentedValues) {
  EXPECT_EQ(rng_next_integer(), 695163044);
  // The integer drawn is the difference of the two seeds after the step: 1435150771 - 739987727 =
  // 695163044.
  EXPECT_EQ(current_seeds(), std::make_pair(1435150771, 739987727));
  EXPECT_EQ(rng_next_integer(), 696626468);
  EXPECT_EQ(rng_next_integer(), 1059541850);
  // Back to the start, so the uniforms come from the same integers: 695163044 / 2^31 is about
  // 0.32371.
  reset_random_state();
  EXPECT_EQ(random_uniform01(), 0.32371053f);
  EXPECT_EQ(random_uniform01(), 0.32439199f);
  EXPECT_EQ(random_uniform01(), 0.49338761f);
  bool seeded = false;
  rng_seeds_set(seeded);
  EXPECT_TRUE(seeded);
  EXPECT_TRUE(rng_initialized());
}

TEST_F(CombinedGenerator, MillionIntegersMatchExactArithmetic) {
  // Row 0 holds the number of draws, their sum, the last integer and the two final seeds; the next
  // 1000 rows hold the first 1000 draws.
  const auto rows = read_reference("random_integers.txt");
  ASSERT_EQ(rows.size(), 1001u);
  const int64_t n = static_cast<int64_t>(rows[0][0]);
  // A million draws below 2^31 can add up to about 2.1e15, far beyond 32 bits but under 2^53, so
  // the double in the table can hold the sum exactly.
  int64_t sum = 0;
  int32_t z = 0;
  for (int64_t i = 0; i < n; ++i) {
    z = rng_next_integer();
    if (i < 1000) {
      ASSERT_EQ(z, static_cast<int32_t>(rows[static_cast<size_t>(i) + 1][0])) << "draw " << i;
    }
    sum += z;
  }
  // Draws after the first 1000 are not compared one by one; the sum, the last value and the final
  // seeds cover them.
  EXPECT_EQ(sum, static_cast<int64_t>(rows[0][1]));
  EXPECT_EQ(z, static_cast<int32_t>(rows[0][2]));
  EXPECT_EQ(current_seeds(), std::make_pair(static_cast<int32_t>(rows[0][3]), static_cast<int32_t>(rows[0][4])));
}

TEST_F(CombinedGenerator, UniformEnds) {
  // z = 1 gives 2^-31, z = 2147483562 gives 1 - 2^-24, and z near 2^30 gives 0.5.
  struct Case {
    int64_t z;
    float u;
  } cases[] = {{1, 0x1p-31f}, {2147483562, 1.0f - 0x1p-24f}, {(1 << 30) - 32, 0.5f}, {(1 << 30) + 64, 0.5f}};
  // The last two cases sit on float rounding ties: floats are 64 apart just below 2^30 and 128
  // apart just above, so 2^30 - 32 and 2^30 + 64 both round to 2^30.
  for (const auto& c : cases) {
    test::seed_for_integer(c.z);
    EXPECT_EQ(random_uniform01(), c.u) << c.z;
  }
}

TEST_F(CombinedGenerator, MultiplyModuloIsExact) {
  const auto rows = read_reference("random_mltmod.txt");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    EXPECT_EQ(MLTMOD(static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), static_cast<int32_t>(r[2])),
              static_cast<int32_t>(r[3]))
        << r[0] << " " << r[1] << " " << r[2];
  }
  // The product is about 2.57e18, far past 32 bits. The result is also the first initial seed of
  // generator 2, as the seed table test expects.
  EXPECT_EQ(MLTMOD(2082007225, 1234567890, 2147483563), 1270879355);
}

TEST_F(CombinedGenerator, MultipliersAndInitialSeedsOfAllGenerators) {
  const auto rows = read_reference("random_seeds.txt");
  // Two rows come before the 32 generators: the multipliers, and the seeds one block ahead that
  // the next-block test reads.
  ASSERT_EQ(rows.size(), 34u);
  // The first draw fills in the seeds and multipliers, so one is made before the state is read.
  static_cast<void>(rng_next_integer());
  const rng_state& st = random_state().generator;
  EXPECT_EQ(st.block_multiplier1, static_cast<int32_t>(rows[0][0]));
  EXPECT_EQ(st.block_multiplier2, static_cast<int32_t>(rows[0][1]));
  EXPECT_EQ(st.stream_multiplier1, static_cast<int32_t>(rows[0][2]));
  EXPECT_EQ(st.stream_multiplier2, static_cast<int32_t>(rows[0][3]));
  for (size_t r = 2; r < rows.size(); ++r) {
    const int g = static_cast<int>(rows[r][0]);
    EXPECT_EQ(st.initial_seed1[g], static_cast<int32_t>(rows[r][1])) << g;
    EXPECT_EQ(st.initial_seed2[g], static_cast<int32_t>(rows[r][2])) << g;
    // Generator 1 is left out because the draw above moved its current seeds on by one step.
    if (g > 1) {
      EXPECT_EQ(st.current_seed1[g], st.initial_seed1[g]);
      EXPECT_EQ(st.block_seed2[g], st.initial_seed2[g]);
    }
  }
  // The values the documentation gives.
  EXPECT_EQ(st.initial_seed1[2], 1270879355);
  EXPECT_EQ(st.initial_seed2[2], 1392541422);
  EXPECT_EQ(st.initial_seed1[5], 470640713);
  EXPECT_EQ(st.initial_seed2[5], 1749155820);
  EXPECT_EQ(st.initial_seed1[32], 1844176911);
  EXPECT_EQ(st.initial_seed2[32], 1084490152);
}

TEST_F(CombinedGenerator, NextBlockLandsWhereSingleStepsLand) {
  const auto rows = read_reference("random_seeds.txt");
  // The constants come first, since INITGN stops without them; set_all_seeds then gives known
  // seeds to jump from.
  init_generator_constants();
  set_all_seeds(1234567890, 123456789);
  INITGN(1);
  const auto block = current_seeds();
  EXPECT_EQ(block, std::make_pair(1267896677, 2132533026));
  EXPECT_EQ(block, std::make_pair(static_cast<int32_t>(rows[1][0]), static_cast<int32_t>(rows[1][1])));
  // From the initial seeds again, 2^30 single steps must reach the pair that the jump gave, which
  // checks the block multipliers without using them.
  INITGN(-1);
  for (int64_t i = 0; i < (int64_t{1} << 30); ++i) static_cast<void>(rng_next_integer());
  EXPECT_EQ(current_seeds(), block);
}

TEST_F(CombinedGenerator, RestartsOfStreamAndBlock) {
  static_cast<void>(rng_next_integer());
  // The jump starts from the first seeds of the block, not the current ones, so the draw before it
  // does not shift the result.
  INITGN(1);
  EXPECT_EQ(current_seeds(), std::make_pair(1267896677, 2132533026));
  for (int i = 0; i < 1000; ++i) static_cast<void>(rng_next_integer());
  // 0 returns to the start of the current block, while -1 below goes back to the initial seeds of
  // the generator.
  INITGN(0);
  EXPECT_EQ(current_seeds(), std::make_pair(1267896677, 2132533026));
  INITGN(-1);
  EXPECT_EQ(current_seeds(), std::make_pair(1234567890, 123456789));
}

TEST_F(CombinedGenerator, GeneratorChosenBeforeTheFirstDraw) {
  // The choice must survive the seeding done by the first draw, or the integer would come from
  // generator 1.
  SETCGN(5);
  const int32_t z = rng_next_integer();
  // One step of generator 5 from its documented initial seeds, by 64-bit products.
  const int64_t s1 = int64_t{470640713} * 40014 % test::kM1, s2 = int64_t{1749155820} * 40692 % test::kM2;
  int64_t want = s1 - s2;
  // Outputs run from 1 to kM1 - 1, so a difference of 0 becomes kM1 - 1 and negative ones wrap the
  // same way.
  if (want < 1) want += test::kM1 - 1;
  EXPECT_EQ(z, want);
  int32_t g = 0;
  get_current_generator(g);
  EXPECT_EQ(g, 5);
  const rng_state& st = random_state().generator;
  // Only the selected generator advances; generator 1 still holds the default seeds.
  EXPECT_EQ(st.current_seed1[1], 1234567890);
  EXPECT_EQ(st.current_seed2[1], 123456789);
  SETCGN(32);
  get_current_generator(g);
  EXPECT_EQ(g, 32);
}

TEST_F(CombinedGenerator, GetSeedsThenSetSeedsContinuesTheStream) {
  for (int i = 0; i < 17; ++i) static_cast<void>(rng_next_integer());
  int32_t s1 = 0, s2 = 0;
  // The saved pair is the position after 17 draws. Five draws are recorded and nine more move the
  // stream away, so a match after SETSD shows that the pair alone fixes what follows.
  GETSD(s1, s2);
  std::vector<int32_t> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(rng_next_integer());
  for (int i = 0; i < 9; ++i) static_cast<void>(rng_next_integer());
  SETSD(s1, s2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rng_next_integer(), expected[static_cast<size_t>(i)]);
  const rng_state& st = random_state().generator;
  // SETSD also makes the pair the new initial and block seeds, so later restarts return here and
  // not to the defaults.
  EXPECT_EQ(st.initial_seed1[1], s1);
  EXPECT_EQ(st.block_seed2[1], s2);
}

TEST_F(CombinedGenerator, ConstantsAloneStillSeedWithTheDefaults) {
  init_generator_constants();
  bool seeded = true;
  rng_seeds_set(seeded);
  EXPECT_FALSE(seeded);
  // Setting up the constants must not block the default seeding, so the first draw is the same as
  // in a fresh process.
  EXPECT_EQ(rng_next_integer(), 695163044);
  // Clearing the flag makes the seed operations stop again; the seeds stay.
  EXPECT_TRUE(set_rng_initialized(false));
  EXPECT_FALSE(rng_initialized());
  EXPECT_EQ(current_seeds(), std::make_pair(1435150771, 739987727));
}

TEST_F(CombinedGenerator, SeedsFromPhrase) {
  struct Case {
    std::string phrase;
    int32_t s1, s2;
  } cases[] = {{"abc", 8241812, 190815113},
               {"abc     ", 8241812, 190815113},
               {"", 1234567890, 123456789},
               {"        ", 1234567890, 123456789}};
  // Trailing blanks do not count, so both forms of abc agree; an empty or blank phrase gives the
  // default seeds.
  for (const auto& c : cases) {
    int32_t s1 = 0, s2 = 0;
    seeds_from_phrase(c.phrase, s1, s2);
    EXPECT_EQ(s1, c.s1) << '"' << c.phrase << '"';
    EXPECT_EQ(s2, c.s2) << '"' << c.phrase << '"';
  }
  // A blank inside, '!', '@' and a character outside the table all count as 63.
  int32_t a1, a2, b1, b2, c1, c2, d1, d2;
  seeds_from_phrase("x y", a1, a2);
  seeds_from_phrase("x!y", b1, b2);
  seeds_from_phrase("x@y", c1, c2);
  seeds_from_phrase("x~y", d1, d2);
  EXPECT_EQ(std::make_pair(a1, a2), std::make_pair(b1, b2));
  EXPECT_EQ(std::make_pair(a1, a2), std::make_pair(c1, c2));
  EXPECT_EQ(std::make_pair(a1, a2), std::make_pair(d1, d2));
  EXPECT_EQ(nonblank_length("ab  "), 2);
  EXPECT_EQ(nonblank_length("   "), 0);
}

TEST_F(CombinedGenerator, SeedsFromPhraseAgainstDirectSums) {
  // "zZ9/" by the folding rule worked by hand: positions 26, 52, 62, 86 -> 26, 52, 62, 22.
  int64_t s1 = 1234567890, s2 = 123456789;
  const int64_t w[5] = {1, 64, 4096, 262144, 16777216};
  for (int64_t i : {26, 52, 62, 22}) {
    int64_t v[5];
    // Five values are made per character: 26 gives 25, 24, 23, 22, 21. A value below 1 gets 63
    // added, so 3 would give 2, 1, 63, 62, 61.
    for (int j = 0; j < 5; ++j) v[j] = i - (j + 1) < 1 ? i - (j + 1) + 63 : i - (j + 1);
    for (int j = 0; j < 5; ++j) {
      s1 = (s1 + w[j] * v[j]) % (1 << 30);
      // The second seed takes the five values in reverse order, and reducing modulo 2^30 at each
      // step keeps both seeds below the moduli of the generators.
      s2 = (s2 + w[j] * v[4 - j]) % (1 << 30);
    }
  }
  int32_t g1 = 0, g2 = 0;
  seeds_from_phrase("zZ9/", g1, g2);
  EXPECT_EQ(g1, s1);
  EXPECT_EQ(g2, s2);
}

TEST_F(CombinedGenerator, Stops) {
  const std::string before = " called before random number generator  initialized -- abort!\n ";
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string out;
  } cases[] = {
      {"SETCGN 0", [] { SETCGN(0); },
       "  Generator number out of range in SETCGN: Legal range is 1 to           32  -- ABORT!\n"
       " Generator number out of range in SETCGN\n"},
      {"SETCGN 33", [] { SETCGN(33); },
       "  Generator number out of range in SETCGN: Legal range is 1 to           32  -- ABORT!\n"
       " Generator number out of range in SETCGN\n"},
      {"INITGN first", [] { INITGN(0); },
       "  INITGN" + before + "INITGN called before random number generator initialized\n"},
      {"SETSD first", [] { SETSD(1, 1); },
       "  SETSD" + before + "SETSD called before random number generator initialized\n"},
      {"GETSD first",
       [] {
         int32_t a, b;
         GETSD(a, b);
       },
       "  GETSD" + before + "GETSD called before random number generator initialized\n"},
      {"GETSD after clearing",
       [] {
         // The draw initialises the generator, so the stop that follows comes from the cleared
         // flag alone.
         static_cast<void>(rng_next_integer());
         set_rng_initialized(false);
         int32_t a, b;
         GETSD(a, b);
       },
       "  GETSD" + before + "GETSD called before random number generator initialized\n"},
      {"INITGN 2",
       [] {
         // With the constants in place INITGN gets past its initialisation check and reaches the
         // one on its argument.
         init_generator_constants();
         INITGN(2);
       },
       "ISDTYP NOT IN RANGE\n"},
      {"MLTMOD A = M", [] { MLTMOD(7, 5, 7); },
       "  A, M, S out of order in MLTMOD - ABORT!\n  A =            7  S =            5  M =            7\n"
       "  MLTMOD requires: 0 < A < M; 0 < S < M\n A, M, S out of order in MLTMOD - ABORT!\n"},
      {"MLTMOD A = 0", [] { MLTMOD(0, 5, 7); },
       "  A, M, S out of order in MLTMOD - ABORT!\n  A =            0  S =            5  M =            7\n"
       "  MLTMOD requires: 0 < A < M; 0 < S < M\n A, M, S out of order in MLTMOD - ABORT!\n"},
      {"MLTMOD S = 0", [] { MLTMOD(3, 0, 7); },
       "  A, M, S out of order in MLTMOD - ABORT!\n  A =            3  S =            0  M =            7\n"
       "  MLTMOD requires: 0 < A < M; 0 < S < M\n A, M, S out of order in MLTMOD - ABORT!\n"},
      {"set_all_seeds 0", [] { set_all_seeds(0, 5); },
       "  A, M, S out of order in MLTMOD - ABORT!\n  A =   2082007225  S =            0  M =   2147483563\n"
       "  MLTMOD requires: 0 < A < M; 0 < S < M\n A, M, S out of order in MLTMOD - ABORT!\n"},
      // Mended: seeds outside 1..modulus - 1 are refused instead of a generator
      // stuck at 0.99999994 or one that leaves the valid range.
      {"SETSD 0 0",
       [] {
         // SETSD also stops when nothing is initialised, so the constants are set up to reach the
         // range check on the seeds.
         init_generator_constants();
         SETSD(0, 0);
       },
       "  Seeds out of range in SETSD - ABORT!\n  SEED1 =            0  SEED2 =            0\n"
       "  SETSD requires: 0 < SEED1 <  2147483563  and 0 < SEED2 <  2147483399\n"
       " Seeds out of range in SETSD - ABORT!\n"},
      {"SETSD modulus",
       [] {
         init_generator_constants();
         SETSD(2147483563, 5);
       },
       "  Seeds out of range in SETSD - ABORT!\n  SEED1 =   2147483563  SEED2 =            5\n"
       "  SETSD requires: 0 < SEED1 <  2147483563  and 0 < SEED2 <  2147483399\n"
       " Seeds out of range in SETSD - ABORT!\n"},
      {"SETSD second modulus",
       [] {
         init_generator_constants();
         // 2147483399 would be in range as the first seed; it is refused here because it equals
         // the second modulus, and the bounds are exclusive.
         SETSD(5, 2147483399);
       },
       "  Seeds out of range in SETSD - ABORT!\n  SEED1 =            5  SEED2 =   2147483399\n"
       "  SETSD requires: 0 < SEED1 <  2147483563  and 0 < SEED2 <  2147483399\n"
       " Seeds out of range in SETSD - ABORT!\n"},
      {"SETSD negative",
       [] {
         init_generator_constants();
         SETSD(-4, 9);
       },
       "  Seeds out of range in SETSD - ABORT!\n  SEED1 =           -4  SEED2 =            9\n"
       "  SETSD requires: 0 < SEED1 <  2147483563  and 0 < SEED2 <  2147483399\n"
       " Seeds out of range in SETSD - ABORT!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_fatal(c.f, c.out);
  }
}

TEST_F(CombinedGenerator, SelectionAndConstantsNeedNoInitialisation) {
  // Selecting a generator works before anything is set up; 32 and 1 are the two ends of the legal
  // range.
  SETCGN(32);
  SETCGN(1);
  init_generator_constants();
  INITGN(-1);  // seeds still zero: the restart only copies them
  int32_t a = -1, b = -1;
  GETSD(a, b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // The smallest first seed and the largest second seed that SETSD accepts.
  SETSD(1, 2147483398);
  GETSD(a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2147483398);
}

}  // namespace
}  // namespace orvex::stats
