// The ICAR parentage rules: class choice, verdicts of one and both parents,
// the call-rate test, the class reduction and guards, and the printed rules.
#include <gtest/gtest.h>

#include <string>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "genomic/genomic_states.h"
#include "genomic/icar_rules.h"

namespace orvex::genomic {
namespace {

// Checks the ICAR rules from class choice to verdict, and the screen text that states the same
// limits. The verdict functions read tables that print_icar_rules creates, so a test must call it
// before asking for verdicts, even with the rules disabled. Enabling the rules in the shared state
// turns on the class guards and the printing, and the call then rewrites the stored class. The
// fixture names reset_genomic_states as its reset because the tests change that state.
class IcarRules : public test::InTempFolderResetting<reset_genomic_states> {};

TEST_F(IcarRules, ClassesVerdictsAndCallRateTest) {
  struct ClassCase {
    int32_t n_snp, cls, expected;
  };
  // Class 4 picks by SNP count: up to 120 gives class 1, up to 220 class 2 and more gives class 3.
  // Class 2 is kept even with 50 SNPs.
  for (const ClassCase c : {ClassCase{120, 4, 1}, {121, 4, 2}, {220, 4, 2}, {221, 4, 3}, {50, 2, 2}})
    EXPECT_EQ(icar_rule_class(c.n_snp, c.cls), c.expected) << c.n_snp << " " << c.cls;

  float rate = 0.0f;
  print_icar_rules(100, rate);  // creates the tables; disabled, it prints nothing
  EXPECT_EQ(rate, 0.0f);
  struct VerdictCase {
    const char* type;
    int32_t n_conflicts, n_compared, cls, verdict;
  };
  // Classes 1 and 2 compare conflict counts, class 3 the percentage with its upper limit included.
  // So 15 of 1000 is 1.5 percent, Doubtful for a pair but still Accepted for a trio, and 40 of
  // 1000 is 4 percent, Excluded for a pair but Doubtful for a trio.
  const VerdictCase verdicts[] = {
      {"pair", 1, 100, 1, 1},   {"pair", 2, 100, 1, 2},   {"pair", 3, 100, 1, 2},   {"pair", 4, 100, 1, 3},
      {"trio", 3, 200, 2, 1},   {"trio", 7, 200, 2, 2},   {"trio", 8, 200, 2, 3},   {"pair", 5, 500, 3, 1},
      {"pair", 15, 1000, 3, 2}, {"trio", 15, 1000, 3, 1}, {"pair", 40, 1000, 3, 3}, {"trio", 40, 1000, 3, 2},
      {"pair", 0, 0, 3, 3},  // no SNPs compared: not a number, Excluded
  };
  for (const VerdictCase& v : verdicts) {
    EXPECT_EQ(icar_test_type(v.n_conflicts, v.n_compared, v.type, v.cls), v.verdict)
        << v.type << " " << v.n_conflicts << "/" << v.n_compared << " class " << v.cls;
    // The entry that takes the type as text must agree with the function for that type called
    // directly.
    const int32_t direct = std::string(v.type) == "pair" ? icar_pair_verdict(v.n_conflicts, v.n_compared, v.cls)
                                                         : icar_trio_verdict(v.n_conflicts, v.n_compared, v.cls);
    EXPECT_EQ(direct, v.verdict);
  }
  // Doubtful fails only under "d"; Excluded fails by default, but an unknown mode such as "x"
  // fails nothing.
  EXPECT_FALSE(icar_verdict_fails(2));
  EXPECT_FALSE(icar_verdict_fails(2, "v"));
  EXPECT_TRUE(icar_verdict_fails(2, "d"));
  EXPECT_TRUE(icar_verdict_fails(3));
  EXPECT_FALSE(icar_verdict_fails(3, "x"));
  EXPECT_EQ(icar_verdict_from_flag(true), 3);
  EXPECT_EQ(icar_verdict_from_flag(false), 1);
  // The chosen text is padded to ten characters.
  EXPECT_EQ(icar_pick_text10("Accepted", "Excluded", true), "Excluded  ");
  EXPECT_EQ(icar_pick_text10("Accepted", "Excluded", false), "Accepted  ");

  struct CallRateCase {
    int32_t n_total, n_test_calls, n_animals, status, min_calls;
  };
  // The minimum takes off the permitted missing calls once per animal: 1000 SNPs at 0.95 allow 50,
  // so two animals need 1000 - 2 * 50 = 900. With 554 SNPs, 526 calls leave 28 missing, and three
  // animals need 554 - 3 * 28 = 470. Reaching the minimum exactly gives status 1.
  for (const CallRateCase c : {CallRateCase{1000, 900, 2, 1, 900}, {1000, 899, 2, 2, 900}, {554, 470, 3, 1, 470}}) {
    int32_t status = 0, min_calls = 0;
    print_icar_parameters(c.n_total, c.n_test_calls, 0.95f, c.n_animals, status, min_calls);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(min_calls, c.min_calls);
  }
  int32_t status = 0, min_calls = 0;
  EXPECT_EQ(test::capture_stdout([&] { print_icar_parameters(1000, 900, 0.95f, 2, status, min_calls, 1); }),
            " Number total SNP:        1000\n"
            " Call Rate thr:  0.9500000    \n"
            " Number of call (by thr):         950\n"
            " Number of min call in test (pair or trio)           2         900\n"
            " Number of call rate test:         900\n");
}

TEST_F(IcarRules, BadClassesAndTypesStop) {
  float rate = 0.0f;
  // Before the tables exist, and with a class below 1, no table is read.
  EXPECT_NE(test::expect_stop([] { icar_pair_verdict(1, 100, 1); }).find(icar_msg::kNoTables), std::string::npos);
  // The rules are still disabled here, so this call only creates the tables; the stops that follow
  // come from the class and the type.
  print_icar_rules(100, rate);
  for (const int32_t cls : {0, -2})
    EXPECT_NE(test::expect_stop([&] { icar_trio_verdict(1, 100, cls); }).find(icar_msg::kBadClass),
              std::string::npos);
  EXPECT_EQ(test::expect_stop([] { icar_test_type(1, 100, "duo", 1); }), " wrong typeduo \n");
  IcarRulesState& s = icar_rules_state();
  // The guards on class and SNP count act once the rules are enabled.
  s.icar_enabled = true;
  struct GuardCase {
    int32_t cls, n_snp;
    const char* screen;
  };
  const GuardCase guards[] = {{0, 100, " ICAR 0 !!!\n"},
                              {1, 94, " ICAR 1 =  100 SNP          94\n"},
                              {2, 211, " ICAR 2 =  200 SNP         211\n"},
                              {554, 553, " ICAR 3 =  554 SNP         553\n"}};
  for (const GuardCase& g : guards) {
    // Set anew for each case because the call stores the reduced class: 554 becomes 3, and 553
    // SNPs are then refused against the 554 needed.
    s.icar_class = g.cls;
    EXPECT_EQ(test::expect_stop([&] { print_icar_rules(g.n_snp, rate); }), g.screen) << g.cls;
  }
  EXPECT_EQ(s.icar_class, 3);  // 554 reduced before the guard
}

TEST_F(IcarRules, PrintedRules) {
  IcarRulesState& s = icar_rules_state();
  s.icar_enabled = true;
  // The class may be given as a SNP count; 200 is reduced to 2, and the call also sets the call
  // rate to 0.95.
  s.icar_class = 200;
  float rate = 0.0f;
  const std::string head = " \n - ICAR Parameters -\n  Call Rate: 0.95\n";
  const std::string rules200 =
      "   One parent\n     Accepted: 0 - 2\n     Doubtful: 3 - 5\n     Excluded: > 5\n\n"
      "   Both parents\n     Accepted: 0 - 3\n     Doubtful: 4 - 7\n     Excluded: > 7\n";
  EXPECT_EQ(test::capture_stdout([&] { print_icar_rules(200, rate); }),
            head + "\n  ICAR Rules - 200 SNP\n" + rules200);
  EXPECT_EQ(s.icar_class, 2);
  EXPECT_EQ(rate, 0.95f);
  // Class 4 leaves the choice to each comparison, so the three rule sets are printed together and
  // even 17 SNPs are accepted.
  s.icar_class = 4;
  const std::string rules100 =
      "   One parent\n     Accepted: 0 - 1\n     Doubtful: 2 - 3\n     Excluded: > 3\n\n"
      "   Both parents\n     Accepted: 0 - 2\n     Doubtful: 3 - 4\n     Excluded: > 4\n";
  const std::string fractions =
      "   One parent\n     Accepted 0.0 - 1.0\n     Doubtful 1.0 - 3.0\n     Excluded > 3.0\n\n"
      "   Both parents\n     Accepted 0.0 - 1.5\n     Doubtful 1.5 - 4.0\n     Excluded > 4.0\n";
  EXPECT_EQ(test::capture_stdout([&] { print_icar_rules(17, rate); }),
            head + "\n  ICAR Rules Parent Verification - 100 SNP\n" + rules100 +
                "\n  ICAR Rules Parent Verification - 200 SNP\n" + rules200 +
                "\n  ICAR Rules Parent Verification - >200 SNP (Percentage)\n" + fractions);
  // Class 3 prints the percentage rules alone, under a heading that differs from the one above by
  // a space before the hyphen.
  s.icar_class = 3;
  EXPECT_EQ(test::capture_stdout([&] { print_icar_rules(600, rate); }),
            head + "\n  ICAR Rules Parent Verification- >200 SNP (Percentage)\n" + fractions);
}

}  // namespace
}  // namespace orvex::genomic
