// Formatted output checked against records written by a Fortran compiler's
// run time (tests/data/runtime/format_golden.txt, made by format_golden_gen.f90).
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/format.h"

namespace orvex::runtime {
namespace {

// Replays recorded cases through the formatter, the list-directed writer and the formatted reader,
// and compares the results with the recorded ones. The loaders split tab-separated lines into
// cases and keep the line number for failure messages; write and read cases share one file and
// differ by their #CASE and #READ marks. Output items pass through decode, which takes reals as
// the hexadecimal digits of their bits, so no decimal rounding enters. Each test first asserts a
// minimum number of cases, because a file that can't be opened loads as an empty list and would
// otherwise pass.
struct ReadCase {
  std::string format, kind, iostat, value, record;
  int line = 0;
};

std::vector<ReadCase> load_reads() {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/runtime/format_golden.txt");
  std::vector<ReadCase> cases;
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (line.rfind("#READ\t", 0) != 0) continue;
    std::vector<std::string> f;
    size_t b = 6;
    // Format, kind, iostat and value each end at a tab. What follows is the record, taken whole,
    // so its blanks and any further tabs survive.
    for (int k = 0; k < 4; ++k) {
      size_t e = line.find('\t', b);
      f.push_back(line.substr(b, e - b));
      b = e + 1;
    }
    cases.push_back({f[0], f[1], f[2], f[3], line.substr(b), no});
  }
  return cases;
}

struct GoldenCase {
  std::string format;
  std::vector<std::string> items;  // encoded kind:value
  // In output order; an empty line between the marks is an empty record.
  std::vector<std::string> records;
  int line = 0;
};

std::vector<GoldenCase> load_golden() {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/runtime/format_golden.txt");
  std::vector<GoldenCase> cases;
  std::string line;
  int no = 0;
  // Points to the open case between #CASE and #END, else null. It points into the vector, which
  // may move when it grows, so it is set again right after each emplace_back.
  GoldenCase* cur = nullptr;
  while (std::getline(in, line)) {
    ++no;
    if (line.rfind("#CASE\t", 0) == 0) {
      cases.emplace_back();
      cur = &cases.back();
      cur->line = no;
      std::string rest = line.substr(6);
      size_t tab = rest.find('\t');
      cur->format = rest.substr(0, tab);
      // Without a tab the whole rest is the format and the case has no items.
      std::string items = tab == std::string::npos ? "" : rest.substr(tab + 1);
      size_t b = 0;
      while (b < items.size()) {
        size_t e = items.find('\t', b);
        if (e == std::string::npos) e = items.size();
        cur->items.push_back(items.substr(b, e - b));
        b = e + 1;
      }
    } else if (line == "#END") {
      cur = nullptr;
    } else if (cur != nullptr) {
      // Lines outside a case, the #READ ones among them, are skipped because cur is null. Inside a
      // case a line is a record unless it reads as one of the marks.
      cur->records.push_back(line);
    }
  }
  return cases;
}

OutItem decode(const std::string& enc) {
  // Only the first colon separates, so a text value may hold colons itself.
  size_t colon = enc.find(':');
  std::string kind = enc.substr(0, colon);
  std::string v = enc.substr(colon + 1);
  OutItem it;
  if (kind == "i4" || kind == "i8") {
    int64_t x = 0;
    std::from_chars(v.data(), v.data() + v.size(), x);
    it.kind = kind == "i4" ? OutItem::Kind::integer : OutItem::Kind::integer8;
    it.i = x;
  } else if (kind == "r8") {
    uint64_t bits = 0;
    // Base 16 digits of the bit pattern: 3ff0000000000000 becomes 1.0.
    std::from_chars(v.data(), v.data() + v.size(), bits, 16);
    it.kind = OutItem::Kind::real8;
    it.r = std::bit_cast<double>(bits);
  } else if (kind == "r4") {
    uint32_t bits = 0;
    std::from_chars(v.data(), v.data() + v.size(), bits, 16);
    it.kind = OutItem::Kind::real4;
    // Widening a float to double is exact, so the item still holds the recorded single-precision
    // value.
    it.r = static_cast<double>(std::bit_cast<float>(bits));
  } else if (kind == "l") {
    it.kind = OutItem::Kind::logical;
    it.i = v == "T" ? 1 : 0;
  } else {
    it.kind = OutItem::Kind::text;
    // The item's text is a view, so it must point into the caller's string and not into the local
    // copy v, which is gone on return. The case must outlive its items.
    it.s = enc;
    it.s.remove_prefix(colon + 1);
  }
  return it;
}

TEST(FormatGolden, MatchesCompilerRunTime) {
  std::vector<GoldenCase> cases = load_golden();
  ASSERT_GT(cases.size(), 4000u);
  int failures = 0;
  for (const GoldenCase& c : cases) {
    std::vector<OutItem> items;
    for (const std::string& e : c.items) items.push_back(decode(e));
    // The whole list is compared, so a missing or extra record fails as well as a wrong one.
    std::vector<std::string> got = format_records(Format(c.format), items);
    if (got != c.records) {
      // Only the first 60 mismatches are printed, but all are counted for the final check.
      if (++failures <= 60) {
        std::string g, w;
        for (const auto& r : got) g += "[" + r + "]";
        for (const auto& r : c.records) w += "[" + r + "]";
        ADD_FAILURE() << "line " << c.line << " format " << c.format << " item "
                      << (c.items.empty() ? "" : c.items[0]) << "\n  got    " << g << "\n  wanted " << w;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

struct ListCase {
  std::vector<std::string> items;  // encoded kind:value
  std::string record;
  int line = 0;
};

std::vector<ListCase> load_list_golden() {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/runtime/list_golden.txt");
  std::vector<ListCase> cases;
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (line.rfind("#LIST\t", 0) == 0) {
      ListCase c;
      c.line = no;
      const std::string items = line.substr(6);
      size_t b = 0;
      while (b < items.size()) {
        size_t e = items.find('\t', b);
        if (e == std::string::npos) e = items.size();
        c.items.push_back(items.substr(b, e - b));
        b = e + 1;
      }
      // The record is the line right after the mark. It is read here, outside the loop's own
      // getline, so the line number must be advanced by hand.
      std::getline(in, c.record);
      ++no;
      cases.push_back(c);
    }
  }
  return cases;
}

// A record as alternating runs: blanks, word, blanks, word, ..., blanks.
std::vector<std::string> runs(const std::string& r) {
  // Starts with one blank run, so an odd size means the current run is blanks. "ab  c" gives "",
  // "ab", two blanks, "c", "".
  std::vector<std::string> out(1);
  for (char ch : r) {
    const bool blank = ch == ' ';
    if (blank != (out.size() % 2 == 1)) out.emplace_back();
    out.back() += ch;
  }
  // Closes with a blank run, empty if need be, so words always sit at odd indexes; the comparison
  // of reals relies on that.
  if (out.size() % 2 == 0) out.emplace_back();
  return out;
}

bool is_numeric(const OutItem& it) { return it.kind != OutItem::Kind::logical && it.kind != OutItem::Kind::text; }

// List-directed records against the compiler's, item kinds in every order. The
// compiler writes more digits for reals, so real words are compared by value;
// every run of blanks between, before and after the words must be the same,
// except that our first numeric item keeps its whole field after the record's
// blank (12, 21, 15 or 24 columns) where the compiler lets that blank stand for
// the field's first column: one blank more at the start, none elsewhere.
TEST(FormatGolden, ListDirectedLikeCompilerRunTime) {
  std::vector<ListCase> cases = load_list_golden();
  ASSERT_GE(cases.size(), 6u + 36u);
  for (const ListCase& c : cases) {
    std::vector<OutItem> items;
    for (const std::string& e : c.items) items.push_back(decode(e));
    const std::string got = list_directed_string(items);
    std::vector<std::string> g = runs(got), w = runs(c.record);
    // front() needs a case with at least one item.
    if (is_numeric(items.front())) w.front() += ' ';
    bool same = g.size() == w.size();
    for (size_t k = 0; same && k < g.size(); ++k) {
      if (g[k] == w[k]) continue;
      auto number = [](const std::string& s, double& v) {
        // The number must fill the whole word and contain a point, so integers and logicals still
        // have to match character by character.
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return r.ec == std::errc{} && r.ptr == s.data() + s.size() && s.find('.') != std::string::npos;
      };
      double x = 0, y = 0;
      // Only words, at odd k, may differ in spelling: 1.50 and 1.5000 are equal here, while blank
      // runs of different length are not.
      same = k % 2 == 1 && number(g[k], x) && number(w[k], y) && x == y;
    }
    EXPECT_TRUE(same) << "line " << c.line << "\n  got    [" << got << "]\n  wanted [" << c.record << "]";
  }
}

// Formatted input against the same run time. Where it reads a field with an
// exponent but no mantissa digits ("e5") or with two signs ("--1") as zero,
// we report an error instead.
TEST(FormatGolden, ReadsLikeCompilerRunTime) {
  std::vector<ReadCase> cases = load_reads();
  ASSERT_GT(cases.size(), 1000u);
  int failures = 0;
  for (const ReadCase& c : cases) {
    Format f(c.format);
    int st = 0;
    std::string got;
    if (c.kind == "r8") {
      // An unlikely start value, so a variable the read left untouched doesn't pass for a zero.
      double v = -77;
      st = read_formatted(c.record, f, in_refs(v));
      char buf[20];
      auto r = std::to_chars(buf, buf + 20, std::bit_cast<uint64_t>(v), 16);
      got.assign(buf, r.ptr);
      // to_chars drops leading zeros, so the digits are padded to the full 16 of a double: 0.0
      // gives "0" and then sixteen zeros.
      got.insert(0, 16 - got.size(), '0');
    } else if (c.kind == "r4") {
      float v = -77;
      st = read_formatted(c.record, f, in_refs(v));
      char buf[20];
      auto r = std::to_chars(buf, buf + 20, std::bit_cast<uint32_t>(v), 16);
      got.assign(buf, r.ptr);
      got.insert(0, 8 - got.size(), '0');
    } else if (c.kind == "i4") {
      int32_t v = -77;
      st = read_formatted(c.record, f, in_refs(v));
      got = std::to_string(v);
    } else if (c.kind == "i8") {
      int64_t v = -77;
      st = read_formatted(c.record, f, in_refs(v));
      got = std::to_string(v);
    } else if (c.kind == "l") {
      bool v = false;
      st = read_formatted(c.record, f, in_refs(v));
      got = v ? "T" : "F";
    } else {
      // The digits after the kind's first character are the length of the text variable.
      size_t len = std::stoul(c.kind.substr(1));
      // The filler shows up in the result wherever the read writes nothing, and the brackets make
      // trailing blanks visible.
      std::string v(len, '#');
      st = read_formatted(c.record, f, {in_ref_text(v, len)});
      got = "[" + v + "]";
    }
    // to_chars writes hexadecimal letters in lower case; both sides are raised to upper case so
    // that only the digits matter.
    for (char& ch : got) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string want_st = c.iostat;
    std::string want = c.value;
    for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Looks at the very start of the record only, and applies whatever the kind.
    if (c.record.rfind("e", 0) == 0 || c.record.rfind("--", 0) == 0) {
      want_st = "error";  // exponent without mantissa
    }
    std::string got_st = st == kIostatOk ? "0" : (st == kIostatError ? "error" : std::to_string(st));
    // The value counts only where success is expected; for an expected error or other status, the
    // status alone must agree.
    bool ok = got_st == want_st && (want_st != "0" || got == want);
    if (!ok && ++failures <= 60) {
      ADD_FAILURE() << "line " << c.line << " format " << c.format << " kind " << c.kind << " record [" << c.record
                    << "]\n  got " << got_st << " " << got << "\n  wanted " << want_st << " " << want;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace orvex::runtime
