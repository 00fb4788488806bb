// Splitters and line readers: the word and value rules of each splitter, the
// overflow messages, and comment handling of the line readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/text_words.h"
#include "model_test_util.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;
using testing::open_for_reading;
using testing::write_text;

std::vector<std::string> trimmed_words(const WordList& w, size_t n) {
  std::vector<std::string> out;
  for (size_t k = 0; k < n; ++k) out.emplace_back(w.trimmed(k));
  return out;
}

TEST(LeadingInteger, Examples) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"12", 12},
               {"-7", -7},
               {"12abc", 12},
               {"3.7", 3},
               {"-", 0},
               {"abc", 0},
               {"007", 7},
               {"+5", 0},
               {"4294967297", 1},
               {"9999999999", 1410065407},
               {"-2147483648", INT32_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(leading_integer(c.text, static_cast<int32_t>(std::string(c.text).size())), c.value) << c.text;
  }
  EXPECT_EQ(leading_integer("123", 2), 12);
  EXPECT_EQ(leading_integer("123", 0), 0);
}

TEST(Nums, WordsValuesAndStaleValues) {
  WordList w(6, 40);
  std::vector<int32_t> v(6, 99);
  int32_t count = 0;
  nums("abc    12   -7", v, w, 3, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(trimmed_words(w, 3), (std::vector<std::string>{"abc", "12", "-7"}));
  EXPECT_EQ((std::vector<int32_t>(v.begin(), v.begin() + 3)), (std::vector<int32_t>{0, 12, -7}));
  EXPECT_EQ(v[3], 99);

  nums("1 2 3 4 5", v, w, 6, count);
  ASSERT_EQ(count, 5);
  nums("8 9", v, w, 6, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(trimmed_words(w, 6), (std::vector<std::string>{"8", "9", "", "", "", ""}));
  EXPECT_EQ(v, (std::vector<int32_t>{8, 9, 3, 4, 5, 99}));
}

TEST(Nums, ValuesDifferFromNums2) {
  // Word, value by nums, value by nums2.
  struct Case {
    const char* word;
    int32_t by_nums;
    float by_nums2;
  } cases[] = {{"3.5", 3, 3.5f},
               {"12abc", 12, 0.0f},
               {"+5", 0, 5.0f},
               {"1e-3", 1, 0.001f},
               {"2147483647", 2147483647, 2147483647.0f},
               {"12345678901", 0, 12345678901.0f},      // 11 digits: nums gives no number
               {"1234567890123", 0, 123456789012.0f}};  // nums2 reads 12 characters
  for (const Case& c : cases) {
    WordList w(1, 40);
    std::vector<int32_t> v(1, 77);
    std::vector<float> f(1, 77.0f);
    int32_t count = 0;
    nums(c.word, v, w, 1, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(v[0], c.by_nums) << c.word;
    nums2(c.word, count, std::span<float>(f), &w);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(f[0], c.by_nums2) << c.word;
    EXPECT_EQ(w.trimmed(0), c.word);
  }
}

TEST(Nums, ValuesAgreeWithLeadingInteger) {
  // Words of every length up to 12 mixing digits, signs and letters.
  const char alphabet[] = "0123456789-+a.9";
  uint64_t seed = 12345;
  WordList w(1, 16);
  std::vector<int32_t> v(1);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string word;
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const size_t len = 1 + (seed >> 33) % 12;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // Mostly digits, so that long runs of them are tried.
      const size_t pick = (seed >> 33) % 40;
      word.push_back(pick < 26 ? alphabet[pick % 10] : alphabet[pick % 15]);
    }
    int32_t count = 0;
    nums("  " + word + " ", v, w, 1, count);
    const int32_t expected = len <= 10 ? leading_integer(word, static_cast<int32_t>(len)) : 0;
    ASSERT_EQ(v[0], expected) << word;
  }
}

// Lines of random blank runs and words of 1 to 80 characters, so that words
// and blank runs cross the 64-character steps of the scan, against a plain
// word-by-word split of the same line.
TEST(Nums, RandomLinesAgainstAPlainSplit) {
  uint64_t seed = 777;
  auto next = [&seed](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const char alphabet[] = "0123456789-aZ.";
  for (int trial = 0; trial < 3000; ++trial) {
    std::string line(next(3), ' ');
    std::vector<std::string> plain;
    const size_t n_words = next(30);
    for (size_t k = 0; k < n_words; ++k) {
      std::string word;
      const size_t len = next(8) == 0 ? 1 + next(80) : 1 + next(12);
      for (size_t i = 0; i < len; ++i) word.push_back(alphabet[next(k % 3 == 0 ? 14 : 10)]);
      plain.push_back(word);
      line += word;
      line += std::string(1 + (next(6) == 0 ? next(70) : 0), ' ');
    }
    if (next(2) == 0 && !line.empty()) line.pop_back();
    WordList w(40, 20);
    std::vector<int32_t> v(40, -99);
    int32_t count = -5;
    nums(line, v, w, 40, count);
    ASSERT_EQ(count, static_cast<int32_t>(plain.size())) << line;
    for (size_t k = 0; k < plain.size(); ++k) {
      const std::string& word = plain[k];
      ASSERT_EQ(w.trimmed(k), std::string_view(word).substr(0, 20)) << line;
      const int32_t expected = word.size() <= 10 ? leading_integer(word, static_cast<int32_t>(word.size())) : 0;
      ASSERT_EQ(v[k], expected) << line;
    }
    for (size_t k = plain.size(); k < 40; ++k) ASSERT_EQ(w.trimmed(k), "") << line;
  }
}

// The processor-specific split against the portable one, which the state's
// switch forces: random lines of words of every length up to 70 characters
// (digits, signs, letters, points, TABs, bytes above 127) into lists of
// several widths and rooms, with stale values and words from an earlier call;
// words, padding, values and counts must agree exactly, the overflow message
// and the words stored before it included.
TEST(Nums, FastPathAgreesWithThePortableSplit) {
  uint64_t seed = 4242;
  auto next = [&seed](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const std::string alphabet = std::string("0123456789-+.eEaZ#\t,") + '\xC3' + '\xA9' + '\0';
  const size_t widths[] = {1, 4, 10, 15, 16, 17, 40, 52};
  for (int trial = 0; trial < 20000; ++trial) {
    std::string line(next(4) == 0 ? next(70) : next(3), ' ');
    // Some lines are genotype-like: up to 32 words of one or two characters in 64.
    const bool dense = next(5) == 0;
    const size_t n_words = next(4) == 0 ? next(60) : next(12);
    for (size_t k = 0; k < n_words; ++k) {
      const size_t len = dense ? 1 + next(2) : next(6) == 0 ? 1 + next(70) : 1 + next(12);
      const bool numeric = next(3) != 0;
      for (size_t i = 0; i < len; ++i) {
        if (numeric && !(i == 0 && next(4) == 0)) line.push_back(static_cast<char>('0' + next(10)));
        else line.push_back(alphabet[next(alphabet.size())]);
      }
      line += std::string(1 + (!dense && next(5) == 0 ? next(80) : 0), ' ');
    }
    if (next(2) == 0 && !line.empty()) line.pop_back();
    const size_t width = widths[next(std::size(widths))];
    const size_t size = 1 + next(50);
    const int32_t room = static_cast<int32_t>(next(4) == 0 ? next(size + 5) : size);
    // An earlier call leaves words and values behind in both lists.
    const char* earlier_words[] = {"7", "88", "-999", "abc", "12345678901", "5"};
    std::string earlier;
    for (size_t k = 0; k < std::min<size_t>(size, 6); ++k) earlier += std::string(earlier_words[k]) + " ";
    // Paths: the fast one, the fast one without AVX-512, the portable one.
    std::string out[3];
    WordList w[3] = {WordList(size, width), WordList(size, width), WordList(size, width)};
    std::vector<int32_t> v[3] = {std::vector<int32_t>(size + 3, -77), std::vector<int32_t>(size + 3, -77),
                                 std::vector<int32_t>(size + 3, -77)};
    int32_t count[3] = {-5, -5, -5};
    bool stopped[3] = {false, false, false};
    for (int path = 0; path < 3; ++path) {
      word_split_state().avx2_only = path == 1;
      word_split_state().plain_only = path == 2;
      int32_t ignored = 0;
      nums(earlier, v[path], w[path], static_cast<int32_t>(size), ignored);
      const std::span<int32_t> values = std::span<int32_t>(v[path]).first(size);
      if (n_words <= std::min(static_cast<size_t>(std::max(room, 0)), size)) {
        nums(line, values, w[path], room, count[path]);
        continue;
      }
      // Only lines that overflow are run under a capture (it is slow).
      rt::set_stop_throws(true);
      ::testing::internal::CaptureStdout();
      try {
        nums(line, values, w[path], room, count[path]);
      } catch (const rt::StopCalled&) {
        stopped[path] = true;
      }
      rt::flush_unit(6);
      out[path] = ::testing::internal::GetCapturedStdout();
      rt::set_stop_throws(false);
    }
    reset_word_split_state();
    for (int path = 0; path < 2; ++path) {
      ASSERT_EQ(stopped[path], stopped[2]) << path << line;
      ASSERT_EQ(out[path], out[2]) << path << line;
      ASSERT_EQ(count[path], count[2]) << path << line;
      ASSERT_EQ(v[path], v[2]) << path << line;
      for (size_t k = 0; k < size; ++k) ASSERT_EQ(w[path][k], w[2][k]) << path << line;
    }
  }
}

// One list per path kept through many splits, as a reader keeps it line
// after line: words of 1-7, 8-15 and 16-40 characters move from slot to
// slot, so that a short word lands where a long one was (the fast path
// writes only the first characters of a slot whose rest it knows is blank),
// with words also stored by set() between the splits.
TEST(Nums, KeptListAgreesWithThePortableSplit) {
  uint64_t seed = 2024;
  auto next = [&seed](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  for (const size_t width : {size_t{16}, size_t{20}, size_t{40}, size_t{52}}) {
    WordList w[3] = {WordList(48, width), WordList(48, width), WordList(48, width)};
    std::vector<int32_t> v[3] = {std::vector<int32_t>(48, -1), std::vector<int32_t>(48, -1),
                                 std::vector<int32_t>(48, -1)};
    for (int call = 0; call < 3000; ++call) {
      // Mostly short numbers; now and then a line of long words or one long word among short ones.
      const size_t kind = next(6);
      std::string line;
      const size_t n_words = next(48);
      for (size_t k = 0; k < n_words; ++k) {
        const size_t len = kind == 0       ? 1 + next(40)
                           : kind == 1     ? 8 + next(8)
                           : next(12) == 0 ? 16 + next(25)
                                           : 1 + next(7);
        if (next(3) == 0) line.push_back('-');
        for (size_t i = 0; i < len; ++i) line.push_back(next(9) == 0 ? 'x' : static_cast<char>('0' + next(10)));
        line += std::string(1 + (next(10) == 0 ? next(30) : 0), ' ');
      }
      const bool stored = next(20) == 0;
      const size_t at = next(48);
      const std::string word(1 + next(width), 'q');
      int32_t count[3] = {0, 0, 0};
      for (int path = 0; path < 3; ++path) {
        word_split_state().avx2_only = path == 1;
        word_split_state().plain_only = path == 2;
        nums(line, v[path], w[path], 48, count[path]);
        if (stored) w[path].set(at, word);
      }
      reset_word_split_state();
      for (int path = 0; path < 2; ++path) {
        ASSERT_EQ(count[path], count[2]) << path << line;
        ASSERT_EQ(v[path], v[2]) << path << line;
        for (size_t k = 0; k < 48; ++k) ASSERT_EQ(w[path][k], w[2][k]) << path << " width " << width << " " << line;
      }
    }
  }
}

TEST(Nums, LastCharacterAndNarrowWords) {
  WordList w(2, 4);
  std::vector<int32_t> v(2);
  int32_t count = 0;
  nums("  ab 123456", v, w, 2, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(w[1], "1234");
  EXPECT_EQ(v[1], 123456);  // the value of the whole word in the text
}

TEST(Nums, OverflowStopsWithThreeLines) {
  WordList w(3, 40);
  std::vector<int32_t> v(3);
  int32_t count = 0;
  const std::string out = test::expect_stop([&] { nums("abc    12   -7", v, w, 2, count); });
  EXPECT_EQ(out,
            " Error in nums splitting string starting: \n"
            " abc    12   -7\n"
            " into m:           2 items\n");
  const std::string out2 = test::expect_stop([&] {
    std::vector<float> f(2);
    nums2("a b c", count, std::span<float>(f), nullptr);
  });
  EXPECT_EQ(out2,
            " Error in nums2 splitting string starting: \n"
            " a b c\n"
            " into m:           2 items\n");
  const std::string out3 = test::expect_stop([&] { numsx("x y z   ", v, w, 2, count); });
  EXPECT_EQ(out3,
            " Error in numsx splitting string starting: \n"
            " x y z\n"
            " into m:           2 items\n");
}

TEST(Nums, LongTextShowsEightyCharacters) {
  const std::string text = std::string(100, 'x') + " y";
  WordList w(1, 10);
  std::vector<int32_t> v(1);
  int32_t count = 0;
  const std::string out = test::expect_stop([&] { nums(text, v, w, 1, count); });
  EXPECT_NE(out.find("\n " + std::string(80, 'x') + "\n"), std::string::npos) << out;
}

TEST(Nums2, OnlyTheListsGiven) {
  int32_t count = 0;
  WordList w(3, 8);
  nums2("1.5 x", count, std::nullopt, &w);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(trimmed_words(w, 3), (std::vector<std::string>{"1.5", "x", ""}));
  std::vector<float> f(2, 9.0f);
  nums2("4 5", count, std::span<float>(f), nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(f, (std::vector<float>{4.0f, 5.0f}));
  nums2("6", count, std::span<float>(f), nullptr);
  EXPECT_EQ(f, (std::vector<float>{6.0f, 0.0f}));
}

TEST(Numsx, TabsOverflowAndNumbers) {
  WordList w(3, 10);
  std::vector<int32_t> v(3, 5);
  int32_t count = 0;
  numsx("a\tb", v, w, 3, count, true, true);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(trimmed_words(w, 2), (std::vector<std::string>{"a", "b"}));
  numsx("a\tb", v, w, 3, count, true, false);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(w.trimmed(0), "a\tb");

  numsx("p q r s t", v, w, 3, count, false);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(trimmed_words(w, 3), (std::vector<std::string>{"p", "q", "r"}));

  bool flags[3] = {false, false, true};
  numsx("1.5e3 2 abc", v, w, 3, count, true, false, flags);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(flags[0]);
  EXPECT_TRUE(flags[1]);
  EXPECT_FALSE(flags[2]);
  EXPECT_EQ(v, (std::vector<int32_t>{1, 2, 0}));

  // Values are cleared: fewer words leave zeros behind.
  numsx("7", v, w, 3, count);
  EXPECT_EQ(v, (std::vector<int32_t>{7, 0, 0}));
  // No ten-character limit on the value.
  numsx("12345678901", v, w, 3, count);
  EXPECT_EQ(v[0], 1234567890);  // the stored word is cut to the width
}

// Reads the copies of one file named base0.txt, base1.txt, base2.txt line by
// line through the three paths (the fast one, the fast one without AVX-512,
// the portable one) into lists of 80 words of `width`, checking that they
// agree line by line; `lines` receives the lines read, `w` and `v` the lists
// of the fast path. Units first..first+2 are used and closed.
void read_alike(const std::string& base, int first, size_t width, bool keep_comments, int& lines, WordList& w0,
                std::vector<int32_t>& v0) {
  WordList w[3] = {WordList(80, width), WordList(80, width), WordList(80, width)};
  std::vector<int32_t> v[3] = {std::vector<int32_t>(80, -3), std::vector<int32_t>(80, -3),
                               std::vector<int32_t>(80, -3)};
  int32_t count[3] = {0, 0, 0};
  for (int path = 0; path < 3; ++path) open_for_reading(first + path, base + std::to_string(path) + ".txt");
  for (lines = 0; count[2] >= 0; ++lines) {
    for (int path = 0; path < 3; ++path) {
      word_split_state().avx2_only = path == 1;
      word_split_state().plain_only = path == 2;
      read_line_words(first + path, v[path], w[path], count[path], keep_comments);
    }
    reset_word_split_state();
    for (int path = 0; path < 2; ++path) {
      ASSERT_EQ(count[path], count[2]) << path << " line " << lines;
      ASSERT_EQ(v[path], v[2]) << path << " line " << lines;
      for (size_t k = 0; k < 80; ++k) ASSERT_EQ(w[path][k], w[2][k]) << path << " line " << lines << " word " << k;
    }
  }
  for (int path = 0; path < 3; ++path) rt::close_unit(first + path);
  w0 = w[0];
  v0 = v[0];
}

class LineReaders : public ::testing::Test {
 protected:
  void TearDown() override { rt::reset_units_state(); }
  test::TempDir dir{"orvex_model_"};
};

TEST_F(LineReaders, CommentsBlankLinesAndEndOfFile) {
  const std::string long_words = [] {
    std::string s;
    for (int k = 0; k < 1000; ++k) s += "word" + std::to_string(k % 10) + "xyz ";  // 9,000 characters
    return s;
  }();
  ASSERT_EQ(long_words.size(), 9000u);
  write_text(dir.file("in.txt"),
             "# a comment line\n"
             "   12 13 # remark\n"
             "abc#def 4\n"
             "\n" +
                 long_words + "\n");
  open_for_reading(20, dir.file("in.txt"));
  WordList w(1000, 12);
  std::vector<int32_t> v(1000, -5);
  int32_t count = 0;
  read_line_words(20, v, w, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(trimmed_words(w, 3), (std::vector<std::string>{"12", "13", ""}));
  read_line_words(20, v, w, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(w.trimmed(0), "abc");
  read_line_words(20, v, w, count);
  EXPECT_EQ(count, 0);
  read_line_words(20, v, w, count);
  EXPECT_EQ(count, 1000);  // the whole line is split
  EXPECT_EQ(w.trimmed(999), "word9xyz");
  v[0] = 42;
  w.set(0, "kept");
  read_line_words(20, v, w, count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(v[0], 42);
  EXPECT_EQ(w.trimmed(0), "kept");
}

// The line reader blank-pads its own line in place on the fast path: random
// lines with remarks (a '#' with words after it), comment lines, blank lines,
// long lines and lines of several lengths read with and without comment
// handling must give what the portable split gives, line after line through
// one kept buffer (a long line then a short one).
TEST_F(LineReaders, FastPathAgreesWithThePortableSplit) {
  uint64_t seed = 99;
  auto next = [&seed](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const std::string alphabet = "0123456789-abc#.";
  std::string file;
  for (int line = 0; line < 3000; ++line) {
    std::string s(next(4) == 0 ? next(9) : 0, ' ');
    const size_t n_words = next(5) == 0 ? next(70) : next(25);
    for (size_t k = 0; k < n_words; ++k) {
      const size_t len = next(7) == 0 ? 1 + next(40) : 1 + next(9);
      for (size_t i = 0; i < len; ++i)
        s.push_back(next(4) == 0 ? alphabet[next(alphabet.size())] : static_cast<char>('0' + next(10)));
      s += std::string(1 + (next(6) == 0 ? next(70) : 0), ' ');
    }
    if (next(2) == 0 && !s.empty()) s.pop_back();
    file += s + "\n";
  }
  // One copy per path: a file is connected to one unit at a time.
  for (int path = 0; path < 3; ++path) write_text(dir.file("mixed" + std::to_string(path) + ".txt"), file);
  for (const bool keep_comments : {false, true}) {
    for (const size_t width : {size_t{8}, size_t{20}, size_t{40}}) {
      int lines = 0;
      WordList w;
      std::vector<int32_t> v;
      read_alike(dir.file("mixed"), 30, width, keep_comments, lines, w, v);
      ASSERT_FALSE(HasFatalFailure());
    }
  }
}

// A file of over 4 MB (one record lies across the end of the unit's
// buffer): records ending in "\r\n" or "\n", a lone '\r' after a blank,
// comment lines and remarks, blank records, long words and words of 8 to
// 15 characters, up to `most_words` words to most records, the last record
// "12 -34 last" without its newline.
std::string records_across_the_buffer_end(uint64_t seed, uint64_t most_words = 20) {
  auto next = [&seed](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const std::string alphabet = "0123456789-abc#.\t\r";
  std::string file;
  while (file.size() < (size_t{4} << 20) + 300000) {
    std::string s(next(4) == 0 ? next(9) : 0, ' ');
    if (next(15) == 0) s += "#";
    const size_t n_words = next(5) == 0 ? next(70) : next(most_words);
    for (size_t k = 0; k < n_words; ++k) {
      const size_t kind = next(10);
      const size_t len = kind == 0 ? 16 + next(150) : kind == 1 ? 8 + next(8) : 1 + next(7);
      for (size_t i = 0; i < len; ++i)
        s.push_back(next(12) == 0 ? alphabet[next(alphabet.size())] : static_cast<char>('0' + next(10)));
      s += std::string(1 + (next(8) == 0 ? next(20) : 0), ' ');
    }
    if (next(2) == 0 && !s.empty()) s.pop_back();
    if (next(20) == 0) s += " \r";
    file += s + (next(3) == 0 ? "\r\n" : "\n");
  }
  const size_t buffer_end = size_t{4} << 20;
  if (file[buffer_end - 1] == '\n') file.insert(buffer_end - 1, "7");
  return file + "12 -34 last";
}

// The reader splits a record where the unit's buffer holds it and reads it
// whole otherwise: a file of over 4 MB (the buffer's size), so that one
// record lies across the buffer's end, of records ending in "\r\n" or "\n",
// comment lines, remarks after '#', blank records, a lone '\r' after a blank,
// long words and words of 8 to 15 characters, the last record without its
// newline; the three paths must agree record by record, with and without
// comment handling.
TEST_F(LineReaders, InPlaceSplitAgreesAcrossTheBufferEnd) {
  const std::string file = records_across_the_buffer_end(31337, 45);
  for (int path = 0; path < 3; ++path) write_text(dir.file("big" + std::to_string(path) + ".txt"), file);
  for (const bool keep_comments : {false, true}) {
    for (const size_t width : {size_t{16}, size_t{40}}) {
      int lines = 0;
      WordList w;
      std::vector<int32_t> v;
      read_alike(dir.file("big"), 40, width, keep_comments, lines, w, v);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_GT(lines, 10000);
      // The last record, without its newline (end of file leaves the lists as they were).
      EXPECT_EQ(w.trimmed(2), "last");
      EXPECT_EQ(v[1], -34);
    }
  }
}

TEST_F(LineReaders, WithoutCommentHandling) {
  write_text(dir.file("in.txt"), "# first\n12 13 # remark\n1.5 x\n");
  open_for_reading(21, dir.file("in.txt"));
  WordList w(6, 12);
  std::vector<int32_t> v(6);
  int32_t count = 0;
  read_line_values(21, v, w, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(w.trimmed(0), "#");
  read_line_values(21, v, w, count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(w.trimmed(2), "#");
  std::vector<float> f(6);
  read_line_nums2(21, std::span<float>(f), &w, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(f[0], 1.5f);
  read_line_nums2(21, std::span<float>(f), &w, count);
  EXPECT_EQ(count, -1);
}

TEST_F(LineReaders, NumsxReaders) {
  write_text(dir.file("in.txt"), "#c\na\tb # r\n#c\n1 2 3 4 5\n");
  open_for_reading(22, dir.file("in.txt"));
  WordList w(3, 12);
  std::vector<int32_t> v(3);
  bool flags[3] = {};
  int32_t count = 0;
  read_line_numsx(22, v, w, count, false, true, true, flags);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(flags[0]);
  read_line_numsx_keep_comments(22, v, w, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(w.trimmed(0), "#c");
  read_line_numsx_keep_comments(22, v, w, count, false);
  EXPECT_EQ(count, 3);
}

// The word views on a table of lines worked by hand, by the fast split and
// by the portable one: only blanks separate words (a TAB, a comma, a '#' or
// a byte above 127 belongs to its word), values are leading integers modulo
// 2^32, and a word of 11 or more characters gives 0.
TEST(WordViews, TableOfLines) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::vector<int32_t> values;
  };
  std::string many;
  for (int k = 0; k < 70; ++k) many += std::to_string(k % 10) + " ";
  std::vector<std::string> many_words;
  std::vector<int32_t> many_values;
  for (int k = 0; k < 70; ++k) {
    many_words.push_back(std::to_string(k % 10));
    many_values.push_back(k % 10);
  }
  const std::string sixty(60, '7');
  const Case cases[] = {
      {"", {}, {}},
      {"     ", {}, {}},
      {"  12 -7   abc  ", {"12", "-7", "abc"}, {12, -7, 0}},
      {"a\tb 5,6 \t7 #x 1#", {"a\tb", "5,6", "\t7", "#x", "1#"}, {0, 5, 0, 0, 1}},
      {"- --3 -0 12x 0042 \xC3\xA9 8", {"-", "--3", "-0", "12x", "0042", "\xC3\xA9", "8"}, {0, 0, 0, 12, 42, 0, 8}},
      {"4294967296 4294967297 9999999999 -2147483648",
       {"4294967296", "4294967297", "9999999999", "-2147483648"},
       {0, 1, 1410065407, 0}},
      {"1234567890 12345678901 -123456789 -1234567890",
       {"1234567890", "12345678901", "-123456789", "-1234567890"},
       {1234567890, 0, -123456789, 0}},
      {"123456789012345 1234567890123456 " + sixty + " 5",
       {"123456789012345", "1234567890123456", sixty, "5"},
       {0, 0, 0, 5}},
      {many, many_words, many_values},
  };
  for (const Case& c : cases) {
    for (const bool plain : {false, true}) {
      word_split_state().plain_only = plain;
      WordViews views;
      int32_t count = -5;
      split_word_views(c.text, views, 100, count);
      reset_word_split_state();
      ASSERT_EQ(count, static_cast<int32_t>(c.words.size())) << plain << " " << c.text;
      ASSERT_EQ(views.count, c.words.size());
      for (size_t k = 0; k < c.words.size(); ++k) {
        EXPECT_EQ(views[k], c.words[k]) << plain << " " << c.text;
        EXPECT_EQ(views.value(k), c.values[k]) << plain << " " << c.text << " word " << k;
        // A view into the text itself.
        EXPECT_TRUE(views[k].data() >= c.text.data() && views[k].data() < c.text.data() + c.text.size());
      }
    }
  }
}

// The word views against nums on random lines of words of every length up
// to 80 characters (digits, signs, letters, TABs, commas, '#', bytes above
// 127, runs of blanks), by both paths: the same words and values.
TEST(WordViews, RandomLinesAgreeWithNums) {
  uint64_t seed = 8080;
  auto next = [&seed](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const std::string alphabet = std::string("0123456789-+.aZ#\t,\r") + '\xC3' + '\xA9';
  WordViews views[2];
  for (int trial = 0; trial < 5000; ++trial) {
    std::string line(next(4) == 0 ? next(70) : next(3), ' ');
    const size_t n_words = next(4) == 0 ? next(90) : next(16);
    for (size_t k = 0; k < n_words; ++k) {
      const size_t len = next(6) == 0 ? 1 + next(80) : 1 + next(12);
      const bool numeric = next(3) != 0;
      for (size_t i = 0; i < len; ++i) {
        if (numeric && !(i == 0 && next(4) == 0)) line.push_back(static_cast<char>('0' + next(10)));
        else line.push_back(alphabet[next(alphabet.size())]);
      }
      line += std::string(1 + (next(5) == 0 ? next(80) : 0), ' ');
    }
    if (next(2) == 0 && !line.empty()) line.pop_back();
    WordList w(100, 100);
    std::vector<int32_t> v(100, -1);
    int32_t expected = 0;
    nums(line, v, w, 100, expected);
    for (int path = 0; path < 2; ++path) {
      word_split_state().plain_only = path == 1;
      int32_t count = -5;
      split_word_views(line, views[path], 100, count);
      reset_word_split_state();
      ASSERT_EQ(count, expected) << path << " " << line;
      for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        ASSERT_EQ(views[path][k], w.trimmed(k)) << path << " " << line;
        ASSERT_EQ(views[path].value(k), v[k]) << path << " " << line;
      }
    }
  }
}

TEST(WordViews, OverflowStopsAsNumsDoes) {
  WordList w(3, 40);
  std::vector<int32_t> v(3);
  int32_t count = 0;
  const std::string text = "  abc    12   -7 " + std::string(100, 'x');
  const std::string expected = test::expect_stop([&] { nums(text, v, w, 3, count); });
  ASSERT_NE(expected.find("into m:           3 items"), std::string::npos) << expected;
  for (const bool plain : {false, true}) {
    word_split_state().plain_only = plain;
    WordViews views;
    const std::string out = test::expect_stop([&] { split_word_views(text, views, 3, count); });
    reset_word_split_state();
    EXPECT_EQ(out, expected) << plain;
  }
}

// One record's words and values as a view reader gives them.
struct RecordWords {
  std::vector<std::string> words;
  std::vector<int32_t> values;
  bool operator==(const RecordWords&) const = default;
};
RecordWords record_words(const WordViews& views, int32_t count) {
  RecordWords r;
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
    r.words.emplace_back(views[k]);
    r.values.push_back(views.value(k));
  }
  return r;
}

// The view readers against read_line_words record by record, with and
// without comment handling: read_line_word_views by the fast and the
// portable path, and read_lines_word_views over the whole file.
TEST_F(LineReaders, WordViewsAgreeWithReadLineWords) {
  const std::string file = records_across_the_buffer_end(5150);
  for (int path = 0; path < 4; ++path) write_text(dir.file("views" + std::to_string(path) + ".txt"), file);
  for (const bool keep_comments : {false, true}) {
    for (int path = 0; path < 4; ++path)
      open_for_reading(50 + path, dir.file("views" + std::to_string(path) + ".txt"));
    // The reference: read_line_words on its portable path.
    WordList w(80, 200);
    std::vector<int32_t> v(80, -3);
    std::vector<RecordWords> expected;
    word_split_state().plain_only = true;
    for (int32_t count = 0;;) {
      read_line_words(52, v, w, count, keep_comments);
      if (count < 0) break;
      RecordWords r;
      for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        r.words.emplace_back(w.trimmed(k));
        r.values.push_back(v[k]);
      }
      expected.push_back(r);
    }
    reset_word_split_state();
    ASSERT_GT(expected.size(), 10000u);
    ASSERT_EQ(expected.back().words, (std::vector<std::string>{"12", "-34", "last"}));
    for (int path = 0; path < 2; ++path) {
      WordViews views;
      word_split_state().plain_only = path == 1;
      for (size_t line = 0; line <= expected.size(); ++line) {
        int32_t count = 0;
        read_line_word_views(50 + path, views, 80, count, keep_comments);
        if (line == expected.size()) {
          ASSERT_EQ(count, -1) << path;
          break;
        }
        ASSERT_EQ(record_words(views, count), expected[line]) << path << " line " << line;
      }
      reset_word_split_state();
    }
    std::vector<RecordWords> all;
    WordViews views;
    read_lines_word_views(53, views, 80, keep_comments,
                          [&](const WordViews& line, int32_t count) { all.push_back(record_words(line, count)); });
    ASSERT_EQ(all.size(), expected.size());
    for (size_t line = 0; line < all.size(); ++line) ASSERT_EQ(all[line], expected[line]) << "line " << line;
    for (int path = 0; path < 4; ++path) rt::close_unit(50 + path);
  }
}

TEST(SplitAtSeparator, Fields) {
  WordList w(5, 6);
  int32_t count = 0;
  split_at_separator("a, b,,c", count, w, ',');
  EXPECT_EQ(count, 5);
  EXPECT_EQ(trimmed_words(w, 5), (std::vector<std::string>{"a", "b", "", "c", ""}));
  WordList two(2, 6);
  split_at_separator("x y  z", count, two);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(trimmed_words(two, 2), (std::vector<std::string>{"x", "y"}));
  WordList inner(2, 8);
  split_at_separator(" p q ;r", count, inner, ';');
  EXPECT_EQ(trimmed_words(inner, 2), (std::vector<std::string>{"p q", "r"}));
}

}  // namespace
}  // namespace orvex::model
