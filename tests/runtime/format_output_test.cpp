// Formatted and list-directed output: layouts worked out by hand from the
// rules, format errors, kind errors and the format cache.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/format.h"

namespace orvex::runtime {
namespace {

TEST(ListDirectedOutput, FieldLayouts) {
  struct Case {
    std::string got, want;
  };
  const std::string b = " ";  // the blank every record starts with
  std::vector<Case> cases = {
      {list_fmt(1), b + "           1"},
      {list_fmt(-2147483647 - 1), b + " -2147483648"},
      {list_fmt(int64_t{7}), b + std::string(20, ' ') + "7"},
      {list_fmt(int64_t{-9223372036854775807LL - 1}), b + " -9223372036854775808"},
      // G24.15E3: F19.14 and five blanks, or E24.15E3.
      {list_fmt(1.0), b + "   1.00000000000000     "},
      {list_fmt(-2.5), b + "  -2.50000000000000     "},
      {list_fmt(0.0), b + "   0.00000000000000     "},
      {list_fmt(1e-5), b + "  0.100000000000000E-004"},
      {list_fmt(1e14), b + "   100000000000000.     "},
      {list_fmt(1e15), b + "  0.100000000000000E+016"},
      {list_fmt(1e16), b + "  0.100000000000000E+017"},
      // G15.7E2: F11.6 and four blanks, or E15.7E2.
      {list_fmt(1.0f), b + "   1.000000    "},
      {list_fmt(0.1f), b + "  0.1000000    "},
      {list_fmt(1e-5f), b + "  0.1000000E-04"},
      {list_fmt(1.5e20f), b + "  0.1500000E+21"},
      // Logicals: a blank before each, the record's blank serving the first.
      {list_fmt(true), " T"},
      {list_fmt(true, false), " T F"},
      {list_fmt(3, true), b + "           3 T"},
      // Texts in a row and a number after a text take no separator.
      {list_fmt("ab", 5, "cd"), " ab           5 cd"},
      // A blank between a number or logical and a text after it, as compilers write it.
      {list_fmt(3, "MAF"), b + "           3 MAF"},
      {list_fmt(true, "x"), " T x"},
      {list_fmt(1.5f, "x"), b + "   1.500000     x"},
      {list_fmt("table with ", 1500, " elements sorted"), " table with         1500  elements sorted"},
      {list_fmt("QORDANE operation ", std::string("xyz"), " unknown"), " QORDANE operation xyz unknown"},
      {list_fmt("x", 1.5f), " x   1.500000    "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ListDirectedOutput, EmptyWriteIsAnEmptyLine) { EXPECT_EQ(list_fmt(), ""); }

TEST(ListDirectedOutput, ArraysExpandInOrder) {
  std::vector<int> v = {1, 2};
  EXPECT_EQ(list_fmt("n", v), " n           1           2");
}

TEST(FormattedOutput, HandWorkedLayouts) {
  struct Case {
    std::string got, want;
  };
  std::vector<int> three = {1, 22, 333};
  std::vector<Case> cases = {
      {fmt("(I5,':',3I4)", 1, 2, 3, 4), "    1:   2   3   4"},
      {fmt("(3I4)", three), "   1  22 333"},
      {fmt("(A8,'|')", "abc"), "     abc|"},
      {fmt("(A2,'|')", "abc"), "ab|"},
      {fmt("(A,I0)", "n=", 42), "n=42"},
      {fmt("(8I10)", 1, 2), "         1         2"},
      {fmt("(I3)", 1000), "***"},
      {fmt("(F5.2)", 123.456), "*****"},
      {fmt("(E8.2E1)", 1e5), " 0.10E+6"},
      {fmt("(E8.2E1)", 1e-10), " 0.10E-9"},
      {fmt("(E8.2E1)", 1e-11), "********"},
      {fmt("(L3,L1)", true, false), "  TF"},
      {fmt("(F7.4)", 0.1234567f), " 0.1235"},
      {fmt("(g0.4,1x)", 3.14159274f), "3.142"},  // trailing positioning writes nothing
      {fmt("(g0.4,1x,g0.4)", 3.14159274f, 2.0f), "3.142 2.000"},
      {fmt("(2(i0,x),f0.12)", 1, 2, 0.1), "1 2 .100000000000"},
      {fmt("(100F10.5)", 1.0, -1.0), "   1.00000  -1.00000"},
      {fmt("(10I12/)", 1), "           1"},
      {fmt("(4i10,f20.12)", 1, 2, 3, 4, 0.5), "         1         2         3         4      0.500000000000"},
      {fmt("(8x,a)", "t"), "        t"},
      {fmt("('''a''',\"\"\"\")"), "'a'\""},
      {fmt("(BN,BZ,I3)", 5), "  5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormattedOutput, RecordsAndReversion) {
  std::vector<std::string> want = {"  1  2", "  3  4", "  5"};
  EXPECT_EQ(format_records(Format("(2I3)"), out_items(1, 2, 3, 4, 5)), want);
  // Reversion goes back to the last top-level group and its repeat count.
  want = {"a  1  2", "  3  4", "  5"};
  EXPECT_EQ(format_records(Format("('a',2(I3))"), out_items(1, 2, 3, 4, 5)), want);
  EXPECT_EQ(format_string(Format("(I2/I2)"), out_items(1, 2)), " 1\n 2");
  // "(10I12/)" with all ten values ends with an empty record.
  std::vector<int> ten(10, 0);
  EXPECT_EQ(format_records(Format("(10I12/)"), out_items(ten)).size(), 2u);
  // An unlimited group keeps one record.
  EXPECT_EQ(format_records(Format("(*(I2,1X))"), out_items(1, 2, 3)).size(), 1u);
  // Nothing to write: literals up to the first data edit descriptor.
  EXPECT_EQ(fmt("('x=',I3,'y')"), "x=");
  EXPECT_EQ(fmt("(A)"), "");
}

TEST(FormattedOutput, NonAdvancingKeepsTrailingPosition) {
  // Successive non-advancing writes of one record, as a compiler run time lays them out.
  EXPECT_EQ(fmt_nonadvancing("(g0.4,1x)", 3.14159f) + fmt_nonadvancing("(g0.4,1x)", 2.0f), "3.142 2.000 ");
  EXPECT_EQ(fmt_nonadvancing("(I2,3X)", 5), " 5   ");
  EXPECT_EQ(fmt_nonadvancing("(I2,T6)", 5), " 5   ");
  EXPECT_EQ(fmt_nonadvancing("(I2,TL1)", 5), " 5");
}

TEST(FormattedOutput, AppendMatchesString) {
  Format f("(I10,F12.4)");
  std::string out = "pre:";
  std::vector<OutItem> items = out_items(7, 2.5);
  format_append(out, f, items);
  EXPECT_EQ(out, "pre:" + format_string(f, items));
  std::string list = "x";
  list_directed_append(list, items);
  EXPECT_EQ(list, "x" + list_directed_string(items));
}

TEST(FormattedOutput, KindMismatchThrows) {
  EXPECT_THROW(fmt("(I5)", 1.5), std::invalid_argument);
  EXPECT_THROW(fmt("(F5.2)", 1), std::invalid_argument);
  EXPECT_THROW(fmt("(E12.4)", int64_t{1}), std::invalid_argument);
  EXPECT_THROW(fmt("(A)", 1), std::invalid_argument);
  EXPECT_THROW(fmt("(L2)", 1), std::invalid_argument);
  EXPECT_THROW(fmt("(I3)", true), std::invalid_argument);
  EXPECT_THROW(fmt("(G12)", 1.5), std::invalid_argument);  // a real needs Gw.d
  // G takes any kind.
  EXPECT_EQ(fmt("(G5,G3,G4)", 12, true, "ab"), "   12  T  ab");
}

TEST(FormattedOutput, FormatsThatWouldLoopThrow) {
  EXPECT_THROW(fmt("('x')", 1), std::invalid_argument);
  EXPECT_THROW(fmt("(I3,('x'))", 1, 2), std::invalid_argument);
}

TEST(FormatParse, MalformedFormatsThrow) {
  const char* bad[] = {"I5",   "(I5",    "(I5))",  "(Q5)",   "(F5)",     "(E10)", "(I)",
                       "(A0)", "(L0)",   "(T0)",   "('abc)", "(*('a'))", "(0I5)", "(-2I5)",
                       "(B5)", "(3HAB)", "(2(I3)", "(I5.)",  "(F5.2E2)", "(*I3)", "(I3) x"};
  for (const char* t : bad) EXPECT_THROW(Format{t}, std::invalid_argument) << t;
  const char* good[] = {"( I5 , F10.3 )",
                        "(i5,f10.3)",
                        "(1PE12.4)",
                        "(-1P,E12.4)",
                        "(X,A)",
                        "(2X,A,TR3,TL2,T1,A)",
                        "(SP,SS,S,BN,BZ,I3)",
                        "(10g12.4/)",
                        "(5HHello)",
                        "(G0,G0.5,G12.4E3)",
                        "(ES10.3E3,EN12.4,D12.4)",
                        "(I5:I5)",
                        "(2/)",
                        "(A,*(1X,I0))"};
  for (const char* t : good) EXPECT_NO_THROW(Format{t}) << t;
}

TEST(FormatParse, CopiesAreIndependent) {
  Format a("(I3)");
  Format b = a;
  a = Format("(I5)");
  EXPECT_EQ(b.text(), "(I3)");
  EXPECT_EQ(format_string(b, out_items(1)), "  1");
  EXPECT_EQ(format_string(a, out_items(1)), "    1");
}

TEST(FormatCache, SameObjectForSameTextAcrossThreads) {
  const char* texts[] = {"(I1)", "(I2)", "(I3)", "(I4)", "(I5)", "(I6)", "(I7)", "(I8)", "(I9)", "(I10)", "(I11)"};
  std::vector<std::vector<const Format*>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (const char* x : texts) seen[t].push_back(&cached_format(x));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
  for (size_t k = 0; k < std::size(texts); ++k) EXPECT_EQ(seen[0][k]->text(), texts[k]);
  // A text built at run time finds the same entry.
  std::string built = "(I" + std::to_string(5) + ")";
  EXPECT_EQ(&cached_format(built), seen[0][4]);
  EXPECT_THROW(cached_format("(I5"), std::invalid_argument);
}

TEST(FormattedOutput, NestedGroups) {
  EXPECT_EQ(fmt("(2(2(I1,'a'),'b'))", 1, 2, 3, 4), "1a2ab3a4ab");
  // Deeper than the walker keeps in place: twenty nested groups.
  std::string deep = "(";
  for (int k = 0; k < 20; ++k) deep += "1(";
  deep += "I2";
  for (int k = 0; k < 20; ++k) deep += ")";
  deep += ")";
  std::vector<std::string> want = {" 1", " 2", " 3"};
  EXPECT_EQ(format_records(Format(deep), out_items(1, 2, 3)), want);
  std::string deep2 = "(";
  for (int k = 0; k < 20; ++k) deep2 += "2(";
  deep2 += "I1";
  for (int k = 0; k < 20; ++k) deep2 += ")";
  deep2 += ")";
  std::vector<int> v(40, 7);
  EXPECT_EQ(fmt(deep2, v), std::string(40, '7'));
}

// A xorshift sequence for the many-value checks below.
struct XorShift {
  uint64_t state;
  uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// F editing against the digits of std::to_chars for many values: a check of
// the integer-arithmetic rounding against an independent conversion.
TEST(FormattedOutput, FixedDigitsAgreeWithExactConversion) {
  XorShift next{88172645463325252ULL};
  int failures = 0;
  for (int k = 0; k < 200000 && failures < 10; ++k) {
    int dec = static_cast<int>(next() % 20);
    int scale = static_cast<int>(next() % 40) - 20;
    double v = static_cast<double>(next() >> 11) / 9007199254740992.0 * std::pow(10.0, scale);
    if (k % 7 == 0) v = static_cast<double>(next() % 100000) / 1024.0;  // many exact ties
    if (k % 2) v = -v;
    std::string want(400, '\0');
    auto r = std::to_chars(want.data(), want.data() + want.size(), v, std::chars_format::fixed, dec);
    want.resize(static_cast<size_t>(r.ptr - want.data()));
    if (dec == 0) want += ".";
    if (want.rfind("0.", 0) == 0) want.erase(0, 1);
    if (want.rfind("-0.", 0) == 0) want.erase(1, 1);
    std::string got = fmt("(F0." + std::to_string(dec) + ")", v);
    if (dec == 0 && (want == "." || want == "-.")) want.insert(want.size() - 1, "0");
    if (got != want) {
      ++failures;
      ADD_FAILURE() << "value " << v << " decimals " << dec << " got " << got << " wanted " << want;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The single edits write what the formats "(I0)" and "(F0.d)" write: worked
// cases, then random values of every magnitude against the format and, for
// finite values, against the digits of std::to_chars.
TEST(FormattedOutput, SingleEditsMatchTheFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int d;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0.0, 12, ".000000000000"},
      {-0.0, 12, "-.000000000000"},
      {1.0, 12, "1.000000000000"},
      {-0.5, 12, "-.500000000000"},
      {12.0625, 12, "12.062500000000"},
      {0.9999999999996, 12, "1.000000000000"},      // rounds up across the point
      {99.9999999999996, 12, "100.000000000000"},   // and gains a digit
      {-9.99999999999951, 12, "-10.000000000000"},  // negative, gains a digit
      {1e-13, 12, ".000000000000"},
      {-1e-13, 12, "-.000000000000"},  // rounds to zero and keeps its sign
      {4.9406564584124654e-324, 12, ".000000000000"},
      {-2.2250738585072014e-308, 12, "-.000000000000"},
      {0.0001220703125, 12, ".000122070312"},  // 2^-13: a tie, to the even digit
      {0.0003662109375, 12, ".000366210938"},  // 3 x 2^-13: a tie, up to the even digit
      {8999999.999999999, 12, "8999999.999999998137"},
      {9000000.25, 12, "9000000.250000000000"},
      {123.456, 1, "123.5"},
      {0.05, 1, ".1"},  // 0.05 is a little above the tie
      {0.25, 1, ".2"},
      {2.5, 0, "2."},
      {0.4, 0, "0."},
      {1.0 / 3.0, 19, ".3333333333333333148"},
      {1.0 / 3.0, 20, ".33333333333333331483"},
      {nan, 12, "NaN"},
      {inf, 12, "Inf"},
      {-inf, 12, "-Inf"},
  };
  for (const Case& c : cases) {
    std::string got = "x";
    append_f0(got, c.v, c.d);
    EXPECT_EQ(got, "x" + c.want) << c.v << " with " << c.d << " decimals";
    EXPECT_EQ(c.want, fmt("(F0." + std::to_string(c.d) + ")", c.v)) << c.v;
  }
  std::string big;
  append_f0(big, -1e300, 12);
  EXPECT_EQ(big, fmt("(F0.12)", -1e300));
  const std::vector<int64_t> ints = {0,
                                     1,
                                     -1,
                                     9,
                                     10,
                                     2147483647,
                                     -2147483647 - 1,
                                     int64_t{1} << 40,
                                     std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<int64_t>::max()};
  for (int64_t v : ints) {
    std::string got;
    append_i0(got, v);
    EXPECT_EQ(got, fmt("(I0)", v));
    EXPECT_EQ(got, std::to_string(v));
  }

  XorShift next{0x9e3779b97f4a7c15ULL};
  int failures = 0;
  for (int k = 0; k < 300000 && failures < 10; ++k) {
    const int d = k % 3 == 0 ? 12 : static_cast<int>(next() % 21);
    double v;
    switch (k % 5) {
      case 0:  // any bit pattern: subnormals, huge values, NaN and infinities included
        v = std::bit_cast<double>(next());
        break;
      case 1:  // exact ties at the last decimal kept
        v = static_cast<double>(next() % 2000001) / 2.0 * std::pow(10.0, -d);
        break;
      case 2:  // just below a power of ten: round up across digits
        v = std::pow(10.0, static_cast<int>(next() % 14) - 6) * (1.0 - std::ldexp(1.0, -30 - int(next() % 20)));
        break;
      default:
        v = static_cast<double>(next() >> 11) * 0x1p-53 * std::pow(10.0, static_cast<int>(next() % 44) - 30);
    }
    if (next() & 1) v = -v;
    std::string got;
    append_f0(got, v, d);
    const std::string want = fmt("(F0." + std::to_string(d) + ")", v);
    bool ok = got == want;
    if (ok && std::isfinite(v) && std::fabs(v) < 1e25) {
      std::string exact(400, '\0');
      const auto r =
          std::to_chars(exact.data(), exact.data() + exact.size(), std::fabs(v), std::chars_format::fixed, d);
      exact.resize(static_cast<size_t>(r.ptr - exact.data()));
      if (d == 0) exact += ".";
      if (exact.rfind("0.", 0) == 0 && d > 0) exact.erase(0, 1);
      if (std::signbit(v)) exact.insert(0, "-");
      ok = got == exact;
    }
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "value " << v << " decimals " << d << " got " << got << " format " << want;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace orvex::runtime
