// Tests of the multi-key column sort against an independent sort, including an
// input whose partitions would pile up more than 100 pending ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../common/stop_capture.h"
#include "hashing/sortmat.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace h = orvex::hashing;
namespace rt = orvex::runtime;

namespace {

using orvex::test::captured_stdout;

using Column = std::vector<int32_t>;

// Splits the column-major matrix into its n columns of m words, so that whole records can be
// compared and sorted. With m = 4, column index 1 is made of words 4 to 7.
std::vector<Column> columns(const std::vector<int32_t>& mat, int m, int64_t n) {
  std::vector<Column> out;
  for (int64_t c = 0; c < n; ++c) out.emplace_back(mat.begin() + c * m, mat.begin() + (c + 1) * m);
  return out;
}

// Independent key for one column: (text of row 1 as 4 bytes, int of row 3, real of row 2).
std::tuple<std::string, int32_t, float> key_of(const Column& c) {
  std::string s(4, ' ');
  for (int b = 0; b < 4; ++b)
    s[static_cast<size_t>(b)] = static_cast<char>((static_cast<uint32_t>(c[0]) >> (8 * b)) & 0xFF);
  // Tuples compare member by member, so the order text, row 3, row 2 mirrors the key list {1, 3,
  // 2} with types "air" used below. It has to change together with that list.
  return {s, c[2], std::bit_cast<float>(c[1])};
}

}  // namespace

TEST(Sortmat, MatchesIndependentSortOnTextIntRealKeys) {
  std::mt19937 rng(42);
  const int m = 4;
  const int64_t n = 3000;
  std::vector<int32_t> mat(static_cast<size_t>(m * n));
  // Seven characters give 7^4 = 2401 possible texts for 3000 columns, so some texts must repeat
  // and the later keys get to decide.
  const char letters[] = "abcAB z";
  for (int64_t c = 0; c < n; ++c) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b)
      w |= static_cast<uint32_t>(static_cast<unsigned char>(letters[rng() % 7])) << (8 * b);
    mat[static_cast<size_t>(c * m)] = static_cast<int32_t>(w);
    // The reals run from -2.0 to 2.0 in steps of 0.5 and are stored as their bit pattern, since
    // the matrix holds integers only.
    mat[static_cast<size_t>(c * m + 1)] =
        std::bit_cast<int32_t>(static_cast<float>(static_cast<int>(rng() % 9) - 4) * 0.5f);
    mat[static_cast<size_t>(c * m + 2)] = static_cast<int32_t>(rng() % 5) - 2;
    // The column number makes each record unique, so a record that is lost, doubled or mixed with
    // another shows up in the final comparison.
    mat[static_cast<size_t>(c * m + 3)] = static_cast<int32_t>(c);  // identity of the record
  }
  for (bool desc : {false, true}) {
    std::vector<int32_t> work = mat;
    const std::vector<int32_t> keys{1, 3, 2};
    // A count of -1 sorts all n columns, and a missing order means ascending.
    h::sortmat(work, m, n, keys, -1, desc ? std::optional<std::string_view>("desc") : std::nullopt,
               std::string_view("air"));
    auto expect = columns(mat, m, n);
    // Descending order swaps the two arguments of the comparison. Negating its result would call
    // equal keys smaller and break the ordering that std::stable_sort needs.
    std::stable_sort(expect.begin(), expect.end(), [&](const Column& a, const Column& b) {
      return desc ? key_of(b) < key_of(a) : key_of(a) < key_of(b);
    });
    const auto got = columns(work, m, n);
    for (int64_t c = 0; c < n; ++c) {
      // Only the keys are compared position by position, because records with equal keys may come
      // out of sortmat in a different order than from the stable sort.
      ASSERT_EQ(key_of(got[static_cast<size_t>(c)]), key_of(expect[static_cast<size_t>(c)])) << c;
    }
    // The same records, each moved whole.
    auto a = got, b = columns(mat, m, n);
    // Sorting both sides by their full contents removes the order, leaving a comparison of the two
    // sets of records.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

TEST(Sortmat, CountLimitsTheRangeAndSmallCases) {
  std::vector<int32_t> mat{5, 4, 3, 2, 1, 0};
  // The count of 3 limits the sort to the first three columns: 5, 4, 3 become 3, 4, 5, while 2, 1,
  // 0 stay behind them although they are smaller.
  h::sortmat(mat, 1, 6, std::vector<int32_t>{1}, 3);
  EXPECT_EQ(mat, (std::vector<int32_t>{3, 4, 5, 2, 1, 0}));
  std::vector<int32_t> one{7, 8};
  h::sortmat(one, 2, 1, std::vector<int32_t>{2});
  EXPECT_EQ(one, (std::vector<int32_t>{7, 8}));
  std::vector<int32_t> sorted{1, 2, 3, 4};
  h::sortmat(sorted, 1, 4, std::vector<int32_t>{1}, -1, std::string_view("a"));
  EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(Sortmat, RealKeysWithNaNPassToNextKey) {
  const float nan = std::nanf("");
  const float vals[] = {2.0f, -1.5f, 0.0f};
  std::vector<int32_t> mat;
  for (float v : vals) {
    // Each column is a real followed by a zero word, so after sorting the reals are found at
    // indexes 0, 2 and 4.
    mat.push_back(std::bit_cast<int32_t>(v));
    mat.push_back(0);
  }
  h::sortmat(mat, 2, 3, std::vector<int32_t>{1}, -1, std::nullopt, std::string_view("r"));
  EXPECT_EQ(std::bit_cast<float>(mat[0]), -1.5f);
  EXPECT_EQ(std::bit_cast<float>(mat[2]), 0.0f);
  EXPECT_EQ(std::bit_cast<float>(mat[4]), 2.0f);
  const int32_t a[] = {std::bit_cast<int32_t>(nan), 1};
  const int32_t b[] = {std::bit_cast<int32_t>(3.0f), 2};
  // NaN is neither below nor above 3.0, so the first key counts as a tie and the integer key
  // decides: 1 < 2 gives 1. The results are 1 for in order, 2 for equal and 3 for out of order.
  EXPECT_EQ(h::sortmat_compare(a, b, false, std::string_view("ri")), 1);
  // Descending order turns the decision of the second key round, from 1 to 3. The tie on the NaN
  // key stays a tie.
  EXPECT_EQ(h::sortmat_compare(a, b, true, std::string_view("ri")), 3);
  EXPECT_EQ(h::sortmat_compare(a, a, false, std::string_view("ri")), 2);
  // With no keys nothing can differ, so the answer is equal.
  EXPECT_EQ(h::sortmat_compare(std::span<const int32_t>(), std::span<const int32_t>(), false), 2);
}

TEST(Sortmat, BadArgumentsStopWithMessage) {
  rt::set_stop_throws(true);
  struct Case {
    std::optional<std::string_view> order;
    std::optional<std::string_view> types;
    std::vector<int32_t> keys;
    const char* message;
  };
  // The rows cover an unknown order letter, an unknown type letter, and one type given for two
  // keys.
  const Case cases[] = {
      {std::string_view("x"),
       std::nullopt,
       {1},
       " sortmat: sort order is either 'a' for ascending or 'd' for descending\n"},
      {std::nullopt, std::string_view("iq"), {1, 1}, " sortmat: types should contain only characters 'iar'\n"},
      {std::nullopt,
       std::string_view("i"),
       {1, 1},
       " sortmat: ordering types of wrong length:'\\           1 <           2\n"},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> mat{3, 1, 2};
    testing::internal::CaptureStdout();
    EXPECT_THROW(h::sortmat(mat, 1, 3, c.keys, -1, c.order, c.types), rt::StopCalled);
    EXPECT_EQ(captured_stdout(), c.message);
    // The arguments are checked before any column moves, so a refused call leaves the matrix in
    // its old order.
    EXPECT_EQ(mat, (std::vector<int32_t>{3, 1, 2}));
  }
  std::vector<int32_t> mat{3, 1, 2};
  testing::internal::CaptureStdout();
  // The matrix has a single row, so key row 2 does not exist. Only the stop is checked here; the
  // captured text is dropped.
  EXPECT_THROW(h::sortmat(mat, 1, 3, std::vector<int32_t>{2}), rt::StopCalled);
  captured_stdout();
  rt::set_stop_throws(false);
}

// Builds keys on which the partition scheme (push the right range, go on with
// the left one) keeps pushing small right ranges: at each partition the pivot
// and the two last records get the largest values not yet given. Returns the
// key of each column and the deepest stack that scheme reaches.
static std::vector<int32_t> deep_keys(int64_t n, int64_t& max_depth) {
  // Position and column are kept apart: item tells which original column now stands at a position,
  // while value belongs to the column and follows it through the swaps. Both count from 1.
  std::vector<int64_t> item(static_cast<size_t>(n + 1));
  std::vector<int64_t> value(static_cast<size_t>(n + 1), -1);  // -1: not yet given, below all
  for (int64_t c = 1; c <= n; ++c) item[static_cast<size_t>(c)] = c;
  // Values are handed out downwards from n, so each new one is below those given before and above
  // the -1 of the columns still open. In the end the keys are the numbers 1 to n, each once.
  int64_t next = n;
  auto give = [&](int64_t pos) {
    int64_t& v = value[static_cast<size_t>(item[static_cast<size_t>(pos)])];
    if (v < 0) v = next--;
  };
  auto val = [&](int64_t pos) { return value[static_cast<size_t>(item[static_cast<size_t>(pos)])]; };
  std::vector<std::pair<int64_t, int64_t>> stack{{1, n}};
  max_depth = 1;
  while (!stack.empty()) {
    auto [lo, hi] = stack.back();
    stack.pop_back();
    while (true) {
      const int64_t mid = (lo + hi) / 2;
      // For n = 900 the first round gives 900 to position 900, 899 to 899 and 898 to the middle,
      // 450. With pivot 898 the right range is 898 to 900 and the left 1 to 897, so each round
      // pushes one short range and goes on with three columns less.
      if (hi - lo + 1 >= 4) {
        give(hi);
        give(hi - 1);
        give(mid);
      } else {
        for (int64_t p = lo; p <= hi; ++p) give(p);
      }
      // The pivot is kept as a value because the swaps below can move the column it came from.
      const int64_t pivot = val(mid);
      int64_t i = lo, j = hi;
      do {
        while (val(i) < pivot) ++i;
        while (val(j) > pivot) --j;
        if (i <= j) {
          // Only the columns change places. Swapping the values too would undo the move.
          std::swap(item[static_cast<size_t>(i)], item[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      // The right range waits on the stack while the loop stays with the left one. This order
      // makes the stack deep, to about n / 3 ranges here.
      if (i < hi) {
        stack.emplace_back(i, hi);
        max_depth = std::max<int64_t>(max_depth, static_cast<int64_t>(stack.size()));
      }
      if (lo < j) {
        hi = j;
      } else {
        break;
      }
    }
  }
  // Columns that were never picked take the values left over, so that no key stays at -1.
  for (int64_t c = 1; c <= n; ++c) {
    if (value[static_cast<size_t>(c)] < 0) value[static_cast<size_t>(c)] = next--;
  }
  std::vector<int32_t> keys(static_cast<size_t>(n));
  for (int64_t c = 1; c <= n; ++c)
    keys[static_cast<size_t>(c - 1)] = static_cast<int32_t>(value[static_cast<size_t>(c)]);
  return keys;
}

TEST(Sortmat, DeepPartitionsDoNotStop) {
  int64_t depth = 0;
  const int64_t n = 900;
  const auto keys = deep_keys(n, depth);
  // Makes sure the input is hard enough before the sort runs; shallow keys would let the test pass
  // without showing anything.
  ASSERT_GT(depth, 100);  // a fixed stack of 100 ranges would have stopped here
  std::vector<int32_t> mat = keys;
  h::sortmat(mat, 1, n, std::vector<int32_t>{1});
  std::vector<int32_t> expect = keys;
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(mat, expect);
}

TEST(SplitFieldList, WordsBetweenBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"  ren   OrigID  ", {"ren", "OrigID"}},
      {"a b", {"a", "b"}},
      {"", {}},
      {"    ", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    // The returned count and the list must agree. Leading, trailing and repeated blanks give no
    // empty words, and a blank text gives 0.
    EXPECT_EQ(h::split_field_list(c.text, names), static_cast<int32_t>(c.words.size()));
    EXPECT_EQ(names, c.words);
  }
  std::vector<std::string> names;
  // The third argument is a length limit, which cuts "abcdef" after three characters.
  h::split_field_list("abcdef", names, 3);
  EXPECT_EQ(names, std::vector<std::string>{"abc"});
}

TEST(CpuSeconds, NeverDecreases) {
  float last = h::cpu_seconds();
  // Being volatile, the variable forces each addition to be carried out, so the loop uses
  // processor time and can't be optimized away.
  volatile double sink = 0;
  for (int k = 0; k < 2000; ++k) {
    for (int i = 0; i < 1000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
    const float now = h::cpu_seconds();
    // Equal readings are accepted, since a short step may be finer than the clock can show.
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_GE(last, 0.0f);
}
