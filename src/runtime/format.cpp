// Fortran edit-descriptor formatting: a format text is parsed once into a flat
// list of nodes, then walked (with an explicit stack for groups) to write
// values into records or to read values out of records; list-directed output
// and input live here too.
#include "runtime/format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "runtime/text.h"

namespace orvex::runtime {

namespace {

enum class Op : uint8_t {
  I,
  F,
  E,
  ES,
  EN,
  D,
  G,
  A,
  L,
  Z,  // data edit descriptors
  X,
  T,
  TL,
  TR,
  Slash,
  Colon,
  Lit,
  P,
  SP,
  SS,
  S,
  BN,
  BZ,
  GroupBegin,
  GroupEnd
};

bool is_data(Op op) { return op <= Op::Z; }

constexpr int32_t kUnlimited = -1;
constexpr int32_t kMaxWidth = 10'000'000;     // sanity bound on w, d, e, m and positions
constexpr int64_t kMaxIdleSteps = 1'000'000;  // format steps in a row without a data edit descriptor

}  // namespace

struct FormatNode {
  Op op;
  bool has_w = false;   // A: width given; G/E: w present
  bool has_d = false;   // I: m given; G: d given
  int32_t rep = 1;      // repeat count (kUnlimited for *( ))
  int32_t w = 0;        // width, or n of nX/Tn/TLn/TRn, or k of kP
  int32_t d = 0;        // decimals, or m of Iw.m
  int32_t e = -1;       // exponent digits; -1 = not given
  int32_t match = 0;    // group begin <-> group end
  int32_t lit_off = 0;  // literal text in Impl::pool
  int32_t lit_len = 0;
};

struct Format::Impl {
  std::string text;
  std::vector<FormatNode> nodes;
  std::string pool;
  int32_t reversion = 1;  // node where format reversion restarts
  bool reversion_has_data = false;
};

namespace {

using Node = FormatNode;

[[noreturn]] void bad_format(std::string_view text, const std::string& why) {
  throw std::invalid_argument("invalid format \"" + std::string(text) + "\": " + why);
}

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

class FormatParser {
 public:
  FormatParser(std::string_view text, Format::Impl& impl) : t_(text), impl_(impl) {}

  void parse() {
    skip();
    if (i_ >= t_.size() || t_[i_] != '(') fail("it must begin with '('");
    ++i_;
    std::vector<int32_t> open;  // explicit stack of group begins
    open.push_back(push({Op::GroupBegin}));
    std::vector<int32_t> top_groups;
    while (true) {
      skip();
      if (i_ >= t_.size()) fail("missing ')'");
      char c = t_[i_];
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == ')') {
        ++i_;
        int32_t b = open.back();
        open.pop_back();
        Node n{Op::GroupEnd};
        n.match = b;
        int32_t e = push(n);
        impl_.nodes[b].match = e;
        if (open.empty()) break;
        if (impl_.nodes[b].rep == kUnlimited && !group_has_data(b, e))
          fail("an unlimited group needs a data edit descriptor");
        if (open.size() == 1) top_groups.push_back(b);
        continue;
      }
      if (c == '\'' || c == '"') {
        literal(c);
        continue;
      }
      if (c == ':') {
        ++i_;
        push({Op::Colon});
        continue;
      }
      if (c == '/') {
        ++i_;
        push({Op::Slash});
        continue;
      }
      if (c == '*') {
        ++i_;
        skip();
        if (i_ >= t_.size() || t_[i_] != '(') fail("'*' must be followed by a group");
        ++i_;
        Node n{Op::GroupBegin};
        n.rep = kUnlimited;
        open.push_back(push(n));
        continue;
      }
      bool has_num = false;
      bool neg = false;
      if (c == '-' || c == '+') {
        neg = c == '-';
        ++i_;
        skip();
        if (i_ >= t_.size() || !is_ascii_digit(t_[i_])) fail("a sign must be followed by a scale factor");
      }
      int32_t num = 1;
      if (i_ < t_.size() && is_ascii_digit(t_[i_])) {
        num = number();
        has_num = true;
      }
      skip();
      if (i_ >= t_.size()) fail("missing ')'");
      c = up(t_[i_]);
      if (neg && c != 'P') fail("a sign is allowed only before P");
      if (c == 'P') {
        ++i_;
        if (!has_num) fail("P needs a scale factor");
        Node n{Op::P};
        n.w = neg ? -num : num;
        push(n);
        continue;
      }
      if (has_num && num == 0 && c != 'P') fail("a repeat count must be positive");
      if (c == '(') {
        ++i_;
        Node n{Op::GroupBegin};
        n.rep = num;
        open.push_back(push(n));
        continue;
      }
      if (c == 'X') {
        ++i_;
        Node n{Op::X};
        n.w = num;
        push(n);
        continue;
      }
      if (c == '/') {
        ++i_;
        Node n{Op::Slash};
        n.rep = num;
        push(n);
        continue;
      }
      if (c == 'H') {
        ++i_;
        if (!has_num) fail("H needs a character count");
        if (t_.size() - i_ < static_cast<size_t>(num)) fail("Hollerith text runs past the end");
        Node n{Op::Lit};
        n.lit_off = static_cast<int32_t>(impl_.pool.size());
        n.lit_len = num;
        impl_.pool.append(t_.substr(i_, num));
        i_ += num;
        push(n);
        continue;
      }
      Node n = descriptor(c);
      if (has_num) {
        if (!is_data(n.op)) fail("a repeat count is allowed only before data edit descriptors, groups, X and /");
        n.rep = num;
      }
      push(n);
    }
    skip();
    if (i_ != t_.size()) fail("text after the closing ')'");
    // Reversion restarts at the last top-level group (with its repeat count)
    // or, without one, at the beginning.
    impl_.reversion = top_groups.empty() ? 1 : top_groups.back();
    for (size_t k = static_cast<size_t>(impl_.reversion); k < impl_.nodes.size(); ++k)
      if (is_data(impl_.nodes[k].op)) impl_.reversion_has_data = true;
  }

 private:
  [[noreturn]] void fail(const std::string& why) { bad_format(t_, why); }

  void skip() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }

  int32_t push(const Node& n) {
    impl_.nodes.push_back(n);
    return static_cast<int32_t>(impl_.nodes.size() - 1);
  }

  bool group_has_data(int32_t b, int32_t e) const {
    for (int32_t k = b + 1; k < e; ++k)
      if (is_data(impl_.nodes[k].op)) return true;
    return false;
  }

  int32_t number() {
    int64_t v = 0;
    bool any = false;
    while (i_ < t_.size() && (is_ascii_digit(t_[i_]) || t_[i_] == ' ')) {
      if (t_[i_] != ' ') {
        v = v * 10 + (t_[i_] - '0');
        if (v > std::numeric_limits<int32_t>::max()) fail("number too large");
        any = true;
      }
      ++i_;
    }
    if (!any) fail("number expected");
    return static_cast<int32_t>(v);
  }

  bool peek_digit() {
    skip();
    return i_ < t_.size() && is_ascii_digit(t_[i_]);
  }
  bool peek_char(char c) {
    skip();
    if (i_ < t_.size() && up(t_[i_]) == c) {
      ++i_;
      return true;
    }
    return false;
  }
  int32_t width(const char* what) {
    if (!peek_digit()) fail(std::string(what) + " needs a width");
    int32_t v = number();
    if (v > kMaxWidth) fail("width too large");
    return v;
  }

  void literal(char q) {
    ++i_;
    Node n{Op::Lit};
    n.lit_off = static_cast<int32_t>(impl_.pool.size());
    while (true) {
      if (i_ >= t_.size()) fail("unterminated character literal");
      if (t_[i_] == q) {
        if (i_ + 1 < t_.size() && t_[i_ + 1] == q) {
          impl_.pool.push_back(q);
          i_ += 2;
          continue;
        }
        ++i_;
        break;
      }
      impl_.pool.push_back(t_[i_++]);
    }
    n.lit_len = static_cast<int32_t>(impl_.pool.size()) - n.lit_off;
    push(n);
  }

  // w.d and the optional Ee of F, E, ES, EN, D and G.
  void real_parts(Node& n, const char* what, bool need_d) {
    n.w = width(what);
    n.has_w = true;
    if (peek_char('.')) {
      if (!peek_digit()) fail(std::string(what) + " needs digits after '.'");
      n.d = number();
      if (n.d > kMaxWidth) fail("too many digits");
      n.has_d = true;
    } else if (need_d) {
      fail(std::string(what) + " needs w.d");
    }
    if (n.op != Op::F && n.op != Op::D && n.has_d && peek_char('E')) {
      if (!peek_digit()) fail("exponent width expected");
      n.e = number();
      if (n.e == 0 || n.e > 1000) fail("bad exponent width");
    }
  }

  Node descriptor(char c) {
    size_t at = i_;
    ++i_;
    Node n{Op::I};
    switch (c) {
      case 'I':
        n.op = Op::I;
        n.w = width("I");
        n.has_w = true;
        if (peek_char('.')) {
          if (!peek_digit()) fail("I needs digits after '.'");
          n.d = number();
          if (n.d > kMaxWidth) fail("too many digits");
          n.has_d = true;
        }
        return n;
      case 'F':
        n.op = Op::F;
        real_parts(n, "F", true);
        return n;
      case 'E':
        n.op = Op::E;
        if (peek_char('S')) n.op = Op::ES;
        else if (peek_char('N')) n.op = Op::EN;
        real_parts(n, "E", true);
        return n;
      case 'D':
        n.op = Op::D;
        real_parts(n, "D", true);
        return n;
      case 'G':
        n.op = Op::G;
        real_parts(n, "G", false);
        return n;
      case 'A':
        n.op = Op::A;
        if (peek_digit()) {
          n.w = number();
          if (n.w == 0 || n.w > kMaxWidth) fail("A needs a positive width");
          n.has_w = true;
        }
        return n;
      case 'L':
        n.op = Op::L;
        n.w = width("L");
        if (n.w == 0) fail("L needs a positive width");
        return n;
      case 'Z':
        n.op = Op::Z;
        n.w = width("Z");
        n.has_w = true;
        if (peek_char('.')) {
          if (!peek_digit()) fail("Z needs digits after '.'");
          n.d = number();
          if (n.d > kMaxWidth) fail("too many digits");
          n.has_d = true;
        }
        return n;
      case 'T':
        if (peek_char('L')) n.op = Op::TL;
        else if (peek_char('R')) n.op = Op::TR;
        else n.op = Op::T;
        n.w = width("T");
        if (n.op == Op::T && n.w == 0) fail("T needs a positive position");
        return n;
      case 'S':
        if (peek_char('P')) n.op = Op::SP;
        else if (peek_char('S')) n.op = Op::SS;
        else n.op = Op::S;
        return n;
      case 'B':
        if (peek_char('N')) n.op = Op::BN;
        else if (peek_char('Z')) n.op = Op::BZ;
        else fail("binary (B) editing is not supported");
        return n;
      default:
        break;
    }
    i_ = at;
    fail(std::string("unknown edit descriptor '") + t_[at] + "'");
  }

  std::string_view t_;
  Format::Impl& impl_;
  size_t i_ = 0;
};

// Walks the nodes of a format: groups with their repeat counts, repeated
// descriptors, and reversion. Group nesting uses an explicit stack.
class Walker {
 public:
  enum class Ev { node, end };

  explicit Walker(const Format::Impl& f) : f_(f), nodes_(f.nodes.data()) { push({0, 1}); }

  // The next node to act on, or Ev::end at the final ')'.
  Ev next(const Node*& out) {
    while (true) {
      // Repeat counts of groups and slashes without data edit descriptors
      // multiply ("(99999999(99999999/))"): bounded, such a format is a fault
      // of its own instead of an endless loop.
      if (++idle_ > kMaxIdleSteps) {
        throw std::invalid_argument("format repeats edits without data too often: " + f_.text);
      }
      const Node& n = nodes_[pc_];
      if (n.op == Op::GroupBegin) {
        push({pc_, n.rep == kUnlimited ? std::numeric_limits<int64_t>::max() : n.rep});
        ++pc_;
        continue;
      }
      if (n.op == Op::GroupEnd) {
        if (depth_ == 1) {
          out = &n;  // the caller decides between stopping and reversion
          return Ev::end;
        }
        Frame& fr = top();
        if (--fr.remaining > 0) {
          pc_ = fr.begin + 1;
        } else {
          --depth_;
          ++pc_;
        }
        continue;
      }
      if (n.rep > 1) {
        if (rep_left_ == 0) rep_left_ = n.rep;
        if (--rep_left_ == 0) ++pc_;
      } else {
        ++pc_;
      }
      if (is_data(n.op)) idle_ = 0;
      out = &n;
      return Ev::node;
    }
  }

  // Format reversion; a format whose reverted part has no data edit
  // descriptor would loop forever, so it is refused.
  void revert() {
    if (!f_.reversion_has_data)
      throw std::invalid_argument("format has no data edit descriptor for the remaining items: " + f_.text);
    depth_ = 1;
    pc_ = f_.reversion;
    rep_left_ = 0;
  }

 private:
  struct Frame {
    int32_t begin;
    int64_t remaining;
  };
  // Groups rarely nest deeply: a few frames in place, more on the heap.
  void push(Frame f) {
    if (depth_ < kInline) {
      inline_[depth_] = f;
    } else {
      if (deep_.size() < depth_ - kInline + 1) deep_.resize(depth_ - kInline + 1);
      deep_[depth_ - kInline] = f;
    }
    ++depth_;
  }
  Frame& top() { return depth_ <= kInline ? inline_[depth_ - 1] : deep_[depth_ - 1 - kInline]; }

  static constexpr size_t kInline = 8;
  const Format::Impl& f_;
  const Node* nodes_;
  std::array<Frame, kInline> inline_{};
  std::vector<Frame> deep_;
  size_t depth_ = 0;
  int32_t pc_ = 1;
  int32_t rep_left_ = 0;
  int64_t idle_ = 0;  // steps since the last data edit descriptor
};

// ---------------------------------------------------------------------------
// Number formatting helpers.

// Significant digits of a (finite, >= 0) rounded to n digits (ties to even on
// the exact binary value): a = 0.D1..Dn * 10^exp10. Zero gives exp10 = 0.
void sci_digits(double a, int n, std::string& digits, int& exp10) {
  digits.clear();
  if (a == 0.0) {
    digits.assign(static_cast<size_t>(n), '0');
    exp10 = 0;
    return;
  }
  char small[128];
  std::string big;
  char* buf = small;
  size_t cap = sizeof small;
  if (static_cast<size_t>(n) + 32 > cap) {
    big.resize(static_cast<size_t>(n) + 32);
    buf = big.data();
    cap = big.size();
  }
  auto r = std::to_chars(buf, buf + cap, a, std::chars_format::scientific, n - 1);
  const char* p = buf;
  const char* end = r.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') digits.push_back(*p);
    ++p;
  }
  int ex = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, ex);
  exp10 = ex + 1;
}

__extension__ typedef unsigned __int128 uint128;

constexpr uint64_t kPow10[20] = {1ULL,
                                 10ULL,
                                 100ULL,
                                 1000ULL,
                                 10000ULL,
                                 100000ULL,
                                 1000000ULL,
                                 10000000ULL,
                                 100000000ULL,
                                 1000000000ULL,
                                 10000000000ULL,
                                 100000000000ULL,
                                 1000000000000ULL,
                                 10000000000000ULL,
                                 100000000000000ULL,
                                 1000000000000000ULL,
                                 10000000000000000ULL,
                                 100000000000000000ULL,
                                 1000000000000000000ULL,
                                 10000000000000000000ULL};

// |a| * 10^dec rounded to an integer with ties to even, in integer
// arithmetic: a = m * 2^e exactly, so a * 10^dec = m * 10^dec * 2^e. Zero and
// subnormals give 0 (below half a unit for dec <= 19). Returns false when the
// value or the decimals are out of its range (NaN and infinities included).
bool scaled_round(double a, int dec, uint64_t& q) {
  a = std::fabs(a);
  if (dec < 0 || dec > 19 || !(a < 9.0e18 / static_cast<double>(kPow10[dec]))) return false;
  const uint64_t bits = std::bit_cast<uint64_t>(a);
  const int be = static_cast<int>((bits >> 52) & 0x7ff);
  if (be == 0) {
    q = 0;
    return true;
  }
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int e = be - 1075;
  uint128 n = static_cast<uint128>(m) * kPow10[dec];
  if (e >= 0) {
    q = static_cast<uint64_t>(n << e);  // an integer already; the range check keeps it in 64 bits
  } else {
    const int sh = -e;
    if (sh >= 118) {
      q = 0;  // n < 2^117 is below half a unit
    } else {
      uint128 qq = n >> sh;
      uint128 rem = n - (qq << sh);
      uint128 half = static_cast<uint128>(1) << (sh - 1);
      if (rem > half || (rem == half && (qq & 1) != 0)) ++qq;
      q = static_cast<uint64_t>(qq);
    }
  }
  return true;
}

// The common case of fixed_digits through scaled_round.
bool fixed_digits_fast(double a, int dec, std::string& ip, std::string& fp) {
  if (a == 0.0 || std::fpclassify(a) == FP_SUBNORMAL) return false;  // the general path keeps their digits
  uint64_t q;
  if (!scaled_round(a, dec, q)) return false;
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, q);
  const size_t len = static_cast<size_t>(r.ptr - buf);
  const size_t ud = static_cast<size_t>(dec);
  if (len > ud) {
    ip.assign(buf, len - ud);
    fp.assign(buf + (len - ud), ud);
    if (ip == "0") ip.clear();
  } else {
    ip.clear();
    fp.assign(ud - len, '0');
    fp.append(buf, len);
  }
  return true;
}

// |a| rounded to `dec` decimals (ties to even on the exact value), as integer
// digits (no leading zeros; empty when zero) and exactly `dec` fraction digits.
void fixed_digits(double a, int dec, std::string& ip, std::string& fp) {
  if (fixed_digits_fast(a, dec, ip, fp)) return;
  ip.clear();
  fp.clear();
  char small[400];
  std::string big;
  char* buf = small;
  size_t cap = sizeof small;
  if (static_cast<size_t>(dec) + 330 > cap) {
    big.resize(static_cast<size_t>(dec) + 330);
    buf = big.data();
    cap = big.size();
  }
  auto r = std::to_chars(buf, buf + cap, a, std::chars_format::fixed, dec);
  const char* p = buf;
  const char* end = r.ptr;
  while (p < end && *p != '.') ip.push_back(*p++);
  if (p < end) fp.assign(p + 1, end);
  size_t z = 0;
  while (z < ip.size() && ip[z] == '0') ++z;
  ip.erase(0, z);
}

int count_digits(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Output.

// Work strings of the writer, kept per thread so that writing a record
// allocates nothing once they have grown.
struct WriterScratch {
  std::string field, digits, ip, fp;
};

class Writer {
 public:
  // `ends` (optional) receives the end offset of every record in `out`.
  Writer(std::string& out, WriterScratch& scratch, std::vector<size_t>* ends = nullptr)
      : out_(out),
        rec_start_(out.size()),
        record_ends_(ends),
        field_(scratch.field),
        digits_(scratch.digits),
        ip_(scratch.ip),
        fp_(scratch.fp) {}

  void new_record() {
    out_.push_back('\n');
    if (record_ends_ != nullptr) record_ends_->push_back(out_.size() - 1);
    rec_start_ = out_.size();
    pos_ = 0;
  }
  void finish() {
    if (record_ends_ != nullptr) record_ends_->push_back(out_.size());
  }

  // Writes n characters at the current position.
  void put(const char* s, size_t n) {
    size_t len = out_.size() - rec_start_;
    if (pos_ > len) out_.append(pos_ - len, ' ');
    len = out_.size() - rec_start_;
    if (pos_ == len) {
      out_.append(s, n);
    } else {
      size_t over = std::min(n, len - pos_);
      std::memcpy(&out_[rec_start_ + pos_], s, over);
      if (over < n) out_.append(s + over, n - over);
    }
    pos_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void blanks(size_t n) {
    size_t len = out_.size() - rec_start_;
    if (pos_ == len) {
      out_.append(n, ' ');
      pos_ += n;
    } else {
      field_.assign(n, ' ');
      put(field_.data(), n);
    }
  }
  // Right-justifies s in w columns (w = 0: s as it is).
  void field(std::string_view s, int w) {
    if (w > 0 && static_cast<int>(s.size()) < w) blanks(static_cast<size_t>(w) - s.size());
    put(s);
  }
  void stars(int w) {
    field_.assign(static_cast<size_t>(std::max(w, 1)), '*');
    put(field_.data(), field_.size());
  }

  void move_to(int64_t p) { pos_ = static_cast<size_t>(std::max<int64_t>(p, 0)); }
  // Blanks up to the current position (the end of a non-advancing write).
  void fill_to_position() {
    size_t len = out_.size() - rec_start_;
    if (pos_ > len) out_.append(pos_ - len, ' ');
  }
  size_t pos() const { return pos_; }

  void write_item(const Node& n, const OutItem& it);
  void write_list_item(const OutItem& it, const OutItem* previous);

  bool plus = false;  // SP in effect
  int scale = 0;      // kP in effect

 private:
  void write_int(int64_t v, int w, int m, bool has_m);
  void write_hex(uint64_t v, int w, int m, bool has_m);
  void write_real(const Node& n, const OutItem& it);
  void write_special(double v, int w);
  bool real_f(double v, int w, int d, int k, bool minimal, int room = 0);
  bool real_e(Op op, double v, int w, int d, int e, int k, int room = 0);
  void real_g(double v, int w, int d, int e, int k, bool zero_width, bool single);
  void write_text(std::string_view s, int w, bool has_w);
  void write_logical(bool v, int w);

  std::string& out_;
  size_t rec_start_;
  size_t pos_ = 0;
  std::vector<size_t>* record_ends_;
  std::string &field_, &digits_, &ip_, &fp_;
};

WriterScratch& writer_scratch() {
  thread_local WriterScratch scratch;
  return scratch;
}

[[noreturn]] void kind_mismatch(char desc, const OutItem& it) {
  static const char* names[] = {
      "an integer", "an 8-byte integer", "a single-precision real", "a double-precision real", "a logical",
      "a text"};
  throw std::invalid_argument(std::string("edit descriptor ") + desc + " cannot write " +
                              names[static_cast<int>(it.kind)] + " item");
}

bool is_int(const OutItem& it) { return it.kind == OutItem::Kind::integer || it.kind == OutItem::Kind::integer8; }
bool is_real(const OutItem& it) { return it.kind == OutItem::Kind::real4 || it.kind == OutItem::Kind::real8; }

void Writer::write_int(int64_t v, int w, int m, bool has_m) {
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  size_t nd = static_cast<size_t>(r.ptr - buf);
  if (has_m && m == 0 && v == 0) nd = 0;  // Iw.0 writes a zero as blanks
  size_t digits = std::max(nd, has_m ? static_cast<size_t>(m) : size_t{0});
  bool sign = v < 0 || plus;
  size_t len = digits + (sign ? 1 : 0);
  if (w > 0 && len > static_cast<size_t>(w)) {
    stars(w);
    return;
  }
  field_.clear();
  if (w > 0) field_.append(static_cast<size_t>(w) - len, ' ');
  if (sign) field_.push_back(v < 0 ? '-' : '+');
  field_.append(digits - nd, '0');
  field_.append(buf, nd);
  put(field_.data(), field_.size());
}

// Z editing: the bits of the integer's own kind in upper-case hexadecimal.
void Writer::write_hex(uint64_t v, int w, int m, bool has_m) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  size_t nd = static_cast<size_t>(r.ptr - buf);
  for (size_t k = 0; k < nd; ++k) buf[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[k])));
  if (has_m && m == 0 && v == 0) nd = 0;
  size_t digits = std::max(nd, has_m ? static_cast<size_t>(m) : size_t{0});
  if (w > 0 && digits > static_cast<size_t>(w)) {
    stars(w);
    return;
  }
  field_.clear();
  if (w > 0) field_.append(static_cast<size_t>(w) - digits, ' ');
  field_.append(digits - nd, '0');
  field_.append(buf, nd);
  put(field_.data(), field_.size());
}

void Writer::write_special(double v, int w) {
  bool neg = std::signbit(v);
  std::string_view s;
  if (std::isnan(v)) {
    s = "NaN";
  } else {
    bool sgn = neg || plus;
    if (w >= 8 + (sgn ? 1 : 0)) s = neg ? "-Infinity" : (plus ? "+Infinity" : "Infinity");
    else s = neg ? "-Inf" : (plus ? "+Inf" : "Inf");
  }
  if (w > 0 && static_cast<int>(s.size()) > w) {
    stars(w);
    return;
  }
  field(s, w);
}

// F editing of v with d decimals and scale factor k. Returns false when w is too small.
// room > 0 (with w = 0): the leading zero is written only when the field
// with it stays within `room` characters.
bool Writer::real_f(double v, int w, int d, int k, bool minimal, int room) {
  double a = std::fabs(v);
  if (k == 0 || a == 0.0) {
    fixed_digits(a, d, ip_, fp_);
  } else {
    int p = d + k;
    if (p >= 0) {
      fixed_digits(a, p, ip_, fp_);
    } else {
      // Rounding to the left of the decimal point: few enough digits go through scientific form.
      int ex;
      sci_digits(a, 1, digits_, ex);
      int n = ex + p;  // significant digits kept
      if (n <= 0) {
        ip_.clear();
        fp_.clear();
      } else {
        sci_digits(a, n, digits_, ex);
        ip_ = digits_;
        ip_.append(static_cast<size_t>(ex - n), '0');
        fp_.clear();
      }
      p = 0;
    }
    // Multiply by 10^k: move the decimal point k places right.
    std::string all = ip_ + fp_;
    int point = static_cast<int>(ip_.size()) + k;
    if (point < 0) {
      all.insert(0, static_cast<size_t>(-point), '0');
      point = 0;
    }
    if (point > static_cast<int>(all.size())) all.append(static_cast<size_t>(point) - all.size(), '0');
    ip_ = all.substr(0, static_cast<size_t>(point));
    fp_ = all.substr(static_cast<size_t>(point));
    fp_.resize(static_cast<size_t>(d), '0');
    size_t z = 0;
    while (z < ip_.size() && ip_[z] == '0') ++z;
    ip_.erase(0, z);
  }
  bool neg = std::signbit(v);
  bool sign = neg || plus;
  size_t len = (sign ? 1 : 0) + ip_.size() + 1 + static_cast<size_t>(d);
  bool lead_zero = false;
  if (ip_.empty()) {
    // "0." keeps its zero; otherwise the zero is written only where it fits.
    if (d == 0) lead_zero = true;
    else if (room > 0) lead_zero = len + 1 <= static_cast<size_t>(room);
    else lead_zero = !minimal && w != 0 && len + 1 <= static_cast<size_t>(w);
    if (lead_zero) ++len;
  }
  if (w > 0 && len > static_cast<size_t>(w)) return false;
  field_.clear();
  if (w > 0) field_.append(static_cast<size_t>(w) - len, ' ');
  if (sign) field_.push_back(neg ? '-' : '+');
  if (lead_zero) field_.push_back('0');
  field_ += ip_;
  field_.push_back('.');
  field_ += fp_;
  put(field_.data(), field_.size());
  return true;
}

// E, ES, EN and D editing. e = -1: default exponent (two digits, or three
// without the letter); e = 0: as few exponent digits as needed (for G0).
bool Writer::real_e(Op op, double v, int w, int d, int e, int k, int room) {
  double a = std::fabs(v);
  int ex10 = 0;
  std::string mant;
  if (op == Op::ES) {
    sci_digits(a, d + 1, digits_, ex10);
    mant = digits_.substr(0, 1) + "." + digits_.substr(1);
    ex10 -= (a == 0.0 ? 0 : 1);
  } else if (op == Op::EN) {
    if (a == 0.0) {
      sci_digits(a, d + 1, digits_, ex10);
      mant = digits_.substr(0, 1) + "." + digits_.substr(1);
      ex10 = 0;
    } else {
      // The exponent is a multiple of 3 chosen from the unrounded value; a
      // rounding that reaches the next power of ten moves it on.
      sci_digits(a, 20, digits_, ex10);
      int et = ex10 - 1;
      auto floor3 = [](int x) { return (x >= 0 ? x / 3 : -((-x + 2) / 3)) * 3; };
      int e3 = floor3(et);
      int lead = et - e3 + 1;
      sci_digits(a, lead + d, digits_, ex10);
      if (ex10 - 1 > et) {
        ++et;
        e3 = floor3(et);
        lead = et - e3 + 1;
        digits_ = "1" + std::string(static_cast<size_t>(lead + d - 1), '0');
      }
      mant = digits_.substr(0, static_cast<size_t>(lead)) + "." + digits_.substr(static_cast<size_t>(lead));
      ex10 = e3;
    }
  } else {
    if (k <= -d || k >= d + 2) return false;  // scale factor out of range for this field
    if (k <= 0) {
      sci_digits(a, d + k, digits_, ex10);
      mant = "." + std::string(static_cast<size_t>(-k), '0') + digits_;
      if (a != 0.0) ex10 -= k;
    } else {
      sci_digits(a, d + 1, digits_, ex10);
      mant = digits_.substr(0, static_cast<size_t>(k)) + "." + digits_.substr(static_cast<size_t>(k));
      if (a != 0.0) ex10 -= k;
    }
  }
  // Exponent part.
  char ebuf[16];
  int ae = std::abs(ex10);
  int nd = count_digits(static_cast<uint64_t>(ae));
  std::string expo;
  char letter = op == Op::D ? 'D' : 'E';
  if (w == 0 && ex10 == 0 && e <= 0) {
    // A zero-width field leaves out a zero exponent altogether.
  } else if (w == 0 && e < 0) {
    expo.push_back(letter);
    expo.push_back(ex10 < 0 ? '-' : '+');
    auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, ae);
    expo.append(ebuf, r.ptr);
  } else if (e < 0) {
    if (nd <= 2) {
      expo.push_back(letter);
      expo.push_back(ex10 < 0 ? '-' : '+');
      expo.push_back(static_cast<char>('0' + ae / 10));
      expo.push_back(static_cast<char>('0' + ae % 10));
    } else if (nd == 3) {
      expo.push_back(ex10 < 0 ? '-' : '+');
      auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, ae);
      expo.append(ebuf, r.ptr);
    } else {
      return false;
    }
  } else {
    int width = e == 0 ? nd : e;
    if (nd > width) return false;
    expo.push_back(letter);
    expo.push_back(ex10 < 0 ? '-' : '+');
    expo.append(static_cast<size_t>(width - nd), '0');
    auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, ae);
    expo.append(ebuf, r.ptr);
  }
  bool neg = std::signbit(v);
  bool sign = neg || plus;
  size_t len = (sign ? 1 : 0) + mant.size() + expo.size();
  bool lead_zero = false;
  if (mant[0] == '.') {
    lead_zero = room > 0 ? len + 1 <= static_cast<size_t>(room) : (w == 0 || len + 1 <= static_cast<size_t>(w));
    if (lead_zero) ++len;
  }
  if (w > 0 && len > static_cast<size_t>(w)) return false;
  field_.clear();
  if (w > 0) field_.append(static_cast<size_t>(w) - len, ' ');
  if (sign) field_.push_back(neg ? '-' : '+');
  if (lead_zero) field_.push_back('0');
  field_ += mant;
  field_ += expo;
  put(field_.data(), field_.size());
  return true;
}

// The s of G editing: 10^(s-1) <= |v| rounded to d digits < 10^s, when
// 0 <= s <= d; -1 when the E form is due. The bounds are computed in the
// value's own precision, as the compiler run time does, which decides values
// that sit on a bound the same way.
template <class T>
int g_magnitude(T m, int d) {
  T rexp = 1;
  for (int i = 0; i < d; ++i) rexp /= 10;
  const T r = T(0.5);
  if (m < T(0.1) - T(0.1) * r * rexp) return -1;
  T ps = 1;
  for (int s = 0; s <= d; ++s) {
    if (m < ps * (T(1) - r * rexp)) return s;
    ps *= 10;
  }
  return -1;
}

// G editing of a real: F form when the rounded value lies in [0.1, 10^d),
// else E form. zero_width: G0 / G0.d.
void Writer::real_g(double v, int w, int d, int e, int k, bool zero_width, bool single) {
  if (zero_width && !std::isfinite(v)) {
    write_special(v, 0);
    return;
  }
  if (zero_width) {
    // G0 and G0.d: no blanks and no asterisks. The leading zero of a value
    // below 1 is written only when the field stays within 16 (single
    // precision) or 25 (double precision) characters, the widths G0 needs at
    // its default precision, as the compiler run time does.
    if (d < 0) d = single ? 9 : 17;
    const int room = single ? 16 : 25;
    double a = std::fabs(v);
    int s =
        d == 0
            ? -1
            : (a == 0.0 ? 0 : (single ? g_magnitude<float>(static_cast<float>(a), d) : g_magnitude<double>(a, d)));
    if (s >= 0) real_f(v, 0, a == 0.0 ? d - 1 : d - s, 0, false, room);
    else real_e(Op::E, v, 0, d, e < 0 ? 0 : e, k, room);
    return;
  }
  if (!std::isfinite(v)) {
    write_special(v, w);
    return;
  }
  int nblank = e < 0 ? 4 : e + 2;
  double a = std::fabs(v);
  if (d == 0) {
    if (!real_e(Op::E, v, w, d, e, k)) stars(w);
    return;
  }
  int s = a == 0.0 ? 0 : (single ? g_magnitude<float>(static_cast<float>(a), d) : g_magnitude<double>(a, d));
  if (s >= 0) {
    int dec = a == 0.0 ? d - 1 : d - s;
    int fw = w - nblank;
    if (fw <= 0 || !real_f(v, fw, dec, 0, false)) {
      stars(w);
      return;
    }
    blanks(static_cast<size_t>(nblank));
    return;
  }
  if (!real_e(Op::E, v, w, d, e, k)) stars(w);
}

void Writer::write_text(std::string_view s, int w, bool has_w) {
  if (!has_w) {
    put(s);
    return;
  }
  if (static_cast<int>(s.size()) >= w) {
    put(s.data(), static_cast<size_t>(w));
  } else {
    blanks(static_cast<size_t>(w) - s.size());
    put(s);
  }
}

void Writer::write_logical(bool v, int w) {
  if (w > 1) blanks(static_cast<size_t>(w - 1));
  put(v ? "T" : "F", 1);
}

void Writer::write_real(const Node& n, const OutItem& it) {
  double v = it.r;
  bool single = it.kind == OutItem::Kind::real4;
  if (n.op == Op::G) {
    if (n.w == 0) {
      real_g(v, 0, n.has_d ? n.d : -1, n.e, scale, true, single);
    } else {
      if (!n.has_d) throw std::invalid_argument("G editing of a real needs Gw.d");
      real_g(v, n.w, n.d, n.e, scale, false, single);
    }
    return;
  }
  if (!std::isfinite(v)) {
    write_special(v, n.w);
    return;
  }
  bool ok;
  if (n.op == Op::F) {
    ok = real_f(v, n.w, n.d, scale, n.w == 0);
  } else {
    ok = real_e(n.op, v, n.w, n.d, n.e, scale);
  }
  if (!ok) stars(n.w);
}

void Writer::write_item(const Node& n, const OutItem& it) {
  switch (n.op) {
    case Op::I:
      if (!is_int(it)) kind_mismatch('I', it);
      write_int(it.i, n.w, n.d, n.has_d);
      return;
    case Op::Z:
      if (!is_int(it)) kind_mismatch('Z', it);
      write_hex(it.kind == OutItem::Kind::integer ? static_cast<uint32_t>(it.i) : static_cast<uint64_t>(it.i), n.w,
                n.d, n.has_d);
      return;
    case Op::F:
    case Op::E:
    case Op::ES:
    case Op::EN:
    case Op::D:
      if (!is_real(it)) kind_mismatch(n.op == Op::F ? 'F' : (n.op == Op::D ? 'D' : 'E'), it);
      write_real(n, it);
      return;
    case Op::G:
      switch (it.kind) {
        case OutItem::Kind::integer:
        case OutItem::Kind::integer8:
          write_int(it.i, n.w, 0, false);
          return;
        case OutItem::Kind::logical:
          write_logical(it.i != 0, n.w == 0 ? 1 : n.w);
          return;
        case OutItem::Kind::text:
          write_text(it.s, n.w, n.w != 0);
          return;
        default:
          write_real(n, it);
          return;
      }
    case Op::A:
      if (it.kind != OutItem::Kind::text) kind_mismatch('A', it);
      write_text(it.s, n.w, n.has_w);
      return;
    case Op::L:
      if (it.kind != OutItem::Kind::logical) kind_mismatch('L', it);
      write_logical(it.i != 0, n.w);
      return;
    default:
      return;
  }
}

void Writer::write_list_item(const OutItem& it, const OutItem* previous) {
  switch (it.kind) {
    case OutItem::Kind::integer:
      write_int(it.i, 12, 0, false);
      return;
    case OutItem::Kind::integer8:
      write_int(it.i, 21, 0, false);
      return;
    case OutItem::Kind::real4:
      real_g(it.r, 15, 7, 2, 0, false, true);
      return;
    case OutItem::Kind::real8:
      real_g(it.r, 24, 15, 3, 0, false, false);
      return;
    case OutItem::Kind::logical:
      // A blank separates a logical from what precedes it; the record's own
      // leading blank serves for the first item.
      if (previous != nullptr) put(" ", 1);
      put(it.i != 0 ? "T" : "F", 1);
      return;
    case OutItem::Kind::text:
      // A blank separates a text from a number or logical before it, so that
      // "3 MAF" splits into its words; texts in a row run together.
      if (previous != nullptr && previous->kind != OutItem::Kind::text) put(" ", 1);
      put(it.s);
      return;
  }
}

void run_output(const Format& fmt, std::span<const OutItem> items, Writer& w) {
  const Format::Impl& f = fmt.impl();
  Walker walk(f);
  size_t next = 0;
  const Node* n = nullptr;
  // Columns that literals and position edits add since the last data item:
  // few steps of nested repeats ("(9998((999991X)),I1)") would otherwise
  // write gigabytes of blanks before the next item.
  int64_t idle_columns = 0;
  const auto add_idle = [&](int64_t columns) {
    idle_columns += std::max<int64_t>(columns, 0);
    if (idle_columns > kMaxWidth) {
      throw std::invalid_argument("format writes too many columns without data: " + f.text);
    }
  };
  while (true) {
    if (walk.next(n) == Walker::Ev::end) {
      if (next >= items.size()) break;
      walk.revert();
      w.new_record();
      continue;
    }
    switch (n->op) {
      case Op::I:
      case Op::F:
      case Op::E:
      case Op::ES:
      case Op::EN:
      case Op::D:
      case Op::G:
      case Op::A:
      case Op::L:
      case Op::Z:
        if (next >= items.size()) goto done;
        w.write_item(*n, items[next++]);
        idle_columns = 0;
        break;
      case Op::Colon:
        if (next >= items.size()) goto done;
        break;
      case Op::Lit:
        add_idle(n->lit_len);
        w.put(f.pool.data() + n->lit_off, static_cast<size_t>(n->lit_len));
        break;
      case Op::X:
      case Op::TR:
        add_idle(n->w);
        w.move_to(static_cast<int64_t>(w.pos()) + n->w);
        break;
      case Op::TL:
        w.move_to(static_cast<int64_t>(w.pos()) - n->w);
        break;
      case Op::T:
        add_idle(int64_t{n->w} - 1 - static_cast<int64_t>(w.pos()));
        w.move_to(n->w - 1);
        break;
      case Op::Slash:
        w.new_record();
        break;
      case Op::P:
        w.scale = n->w;
        break;
      case Op::SP:
        w.plus = true;
        break;
      case Op::SS:
      case Op::S:
        w.plus = false;
        break;
      default:
        break;
    }
  }
done:
  w.finish();
}

// ---------------------------------------------------------------------------
// Input.

class MemorySource : public RecordSource {
 public:
  explicit MemorySource(std::string_view text) : text_(text) {}
  int next(std::string& line) override {
    if (used_) return kIostatEnd;
    used_ = true;
    line.assign(text_);
    return kIostatOk;
  }

 private:
  std::string_view text_;
  bool used_ = false;
};

template <class T>
bool store_int(int64_t v, void* p) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
  *static_cast<T*>(p) = static_cast<T>(v);
  return true;
}

// Parses an optionally signed integer with blank handling (bn: blanks ignored,
// else zeros). Returns false for anything else or overflow of int64.
bool parse_int_field(std::string_view f, bool bz, int64_t& out) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  if (i == f.size()) {
    out = 0;
    return true;
  }
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') {
    neg = f[i] == '-';
    ++i;
  }
  uint64_t v = 0;
  bool any = false;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < f.size(); ++i) {
    char c = f[i];
    int dgt;
    if (c >= '0' && c <= '9') {
      dgt = c - '0';
    } else if (c == ' ') {
      if (!bz) continue;
      dgt = 0;
      if (!any) continue;  // leading zeros change nothing
    } else {
      return false;
    }
    any = true;
    if (v > (limit - static_cast<uint64_t>(dgt)) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(dgt);
  }
  if (!any) return false;  // a sign alone
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool iequal_prefix(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (up(s[i + k]) != word[k]) return false;
  return true;
}

// Parses a real field: sign, digits with an optional point, an optional
// exponent (E, D or Q with an optional sign, or a bare sign). Without a point
// the last `implied` digits are decimals; without an exponent the scale factor
// k divides the value by 10^k. Infinity and NaN are accepted.
template <class T>
bool parse_real_field(std::string_view f, bool bz, int implied, int k, T& out, std::string& buf) {
  size_t i = 0;
  const size_t n = f.size();
  while (i < n && f[i] == ' ') ++i;
  if (i == n) {
    out = 0;
    return true;
  }
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') {
    neg = f[i] == '-';
    ++i;
  }
  while (i < n && f[i] == ' ') ++i;
  if (i < n && (up(f[i]) == 'I' || up(f[i]) == 'N')) {
    size_t j;
    T v;
    if (iequal_prefix(f, i, "INFINITY")) {
      j = i + 8;
      v = std::numeric_limits<T>::infinity();
    } else if (iequal_prefix(f, i, "INF")) {
      j = i + 3;
      v = std::numeric_limits<T>::infinity();
    } else if (iequal_prefix(f, i, "NAN")) {
      j = i + 3;
      if (j < n && f[j] == '(') {
        size_t close = f.find(')', j);
        if (close == std::string_view::npos) return false;
        j = close + 1;
      }
      v = std::numeric_limits<T>::quiet_NaN();
    } else {
      return false;
    }
    while (j < n && f[j] == ' ') ++j;
    if (j != n) return false;
    out = neg ? -v : v;
    return true;
  }
  buf.clear();
  bool point = false;
  bool any = false;
  int64_t frac_digits = 0;
  for (; i < n; ++i) {
    char c = f[i];
    if (c >= '0' && c <= '9') {
      if (!(c == '0' && buf.empty())) buf.push_back(c);
      if (point) ++frac_digits;
      any = true;
    } else if (c == ' ') {
      if (!bz) continue;
      if (!buf.empty()) buf.push_back('0');
      if (point) ++frac_digits;
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else {
      break;
    }
  }
  bool has_exp = false;
  int64_t ex = 0;
  if (i < n) {
    char c = up(f[i]);
    if (c == 'E' || c == 'D' || c == 'Q' || c == '+' || c == '-') {
      if (!any) return false;  // an exponent without a mantissa
      has_exp = true;
      if (c != '+' && c != '-') ++i;
      while (i < n && f[i] == ' ') ++i;
      bool eneg = false;
      if (i < n && (f[i] == '+' || f[i] == '-')) {
        eneg = f[i] == '-';
        ++i;
      }
      bool edig = false;
      for (; i < n; ++i) {
        char d = f[i];
        if (d >= '0' && d <= '9') {
          if (ex < 100'000'000) ex = ex * 10 + (d - '0');
          edig = true;
        } else if (d == ' ') {
          if (bz && edig && ex < 100'000'000) ex *= 10;
        } else {
          return false;
        }
      }
      if (!edig) return false;
      if (eneg) ex = -ex;
    } else {
      return false;
    }
  }
  int64_t total = ex - frac_digits;
  if (!point) total -= implied;
  if (!has_exp) total -= k;
  if (buf.empty()) {
    out = (neg && any) ? -T(0) : T(0);  // a sign without digits reads as zero
    return true;
  }
  const size_t digit_count = buf.size();
  buf.push_back('e');
  char eb[24];
  auto r = std::to_chars(eb, eb + sizeof eb, total);
  buf.append(eb, r.ptr);
  T v{};
  auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the range of T: overflow gives infinity, underflow zero, as IEEE rounding does.
    v = total + static_cast<int64_t>(digit_count) > 0 ? std::numeric_limits<T>::infinity() : T(0);
  } else if (res.ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

// L editing and list-directed logicals: optional blanks and '.', then T or F.
bool parse_logical(std::string_view f, bool& out) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  if (i < f.size() && f[i] == '.') ++i;
  if (i >= f.size()) return false;
  char c = up(f[i]);
  if (c == 'T') out = true;
  else if (c == 'F') out = false;
  else return false;
  return true;
}

// Assigns text to a target of declared length len (0: any length).
void assign_text(const InRef& r, std::string_view s) {
  auto& t = *static_cast<std::string*>(r.p);
  if (r.len == 0) {
    t.assign(s);
  } else if (s.size() >= r.len) {
    t.assign(s.substr(0, r.len));
  } else {
    t.assign(s);
    t.append(r.len - s.size(), ' ');
  }
}

class Reader {
 public:
  // With a source, every record comes from it; without one, `first` is the
  // only record and any further record reads as blanks.
  Reader(RecordSource* src, std::string_view first, const Format& fmt) : src_(src), rec_(first), f_(fmt.impl()) {}

  int run(const std::vector<InRef>& refs) {
    int st;
    if (src_ != nullptr) {
      if ((st = src_->next(store_)) != kIostatOk) return st;
      rec_ = store_;
    }
    pos_ = 0;
    Walker walk(f_);
    size_t next = 0;
    const Node* n = nullptr;
    while (true) {
      if (walk.next(n) == Walker::Ev::end) {
        if (next >= refs.size()) break;
        walk.revert();
        if ((st = next_record()) != kIostatOk) return st;
        continue;
      }
      switch (n->op) {
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::ES:
        case Op::EN:
        case Op::D:
        case Op::G:
        case Op::A:
        case Op::L:
        case Op::Z:
          if (next >= refs.size()) return kIostatOk;
          if (!read_item(*n, refs[next++])) return kIostatError;
          break;
        case Op::Colon:
          if (next >= refs.size()) return kIostatOk;
          break;
        case Op::Lit:
          pos_ += static_cast<size_t>(n->lit_len);  // a literal is skipped on input
          break;
        case Op::X:
        case Op::TR:
          pos_ += static_cast<size_t>(n->w);
          break;
        case Op::TL:
          pos_ = pos_ > static_cast<size_t>(n->w) ? pos_ - static_cast<size_t>(n->w) : 0;
          break;
        case Op::T:
          pos_ = static_cast<size_t>(n->w - 1);
          break;
        case Op::Slash:
          if ((st = next_record()) != kIostatOk) return st;
          break;
        case Op::P:
          scale_ = n->w;
          break;
        case Op::BN:
          bz_ = false;
          break;
        case Op::BZ:
          bz_ = true;
          break;
        default:
          break;
      }
    }
    return kIostatOk;
  }

 private:
  int next_record() {
    pos_ = 0;
    if (src_ == nullptr) {
      rec_ = std::string_view();
      return kIostatOk;
    }
    int st = src_->next(store_);
    rec_ = store_;
    return st;
  }

  // The next w characters of the record. Past the record end a short record
  // counts as padded with blanks: numeric fields just end there (so BZ does
  // not turn the padding into zeros), text fields get the blanks.
  std::string_view take(size_t w, bool pad = false) {
    size_t len = rec_.size();
    size_t start = pos_;
    pos_ += w;
    if (start + w <= len) return rec_.substr(start, w);
    std::string_view have = start < len ? rec_.substr(start) : std::string_view();
    if (!pad) return have;
    pad_.assign(have);
    pad_.resize(w, ' ');
    return pad_;
  }

  bool read_int(const Node& n, const InRef& r) {
    if (n.w == 0) return false;
    int64_t v;
    if (!parse_int_field(take(static_cast<size_t>(n.w)), bz_, v)) return false;
    if (r.kind == InRef::Kind::int32) return store_int<int32_t>(v, r.p);
    *static_cast<int64_t*>(r.p) = v;
    return true;
  }

  bool read_real(const Node& n, const InRef& r) {
    if (n.w == 0) return false;
    std::string_view fld = take(static_cast<size_t>(n.w));
    int implied = n.has_d || n.op != Op::G ? n.d : 0;
    if (r.kind == InRef::Kind::real4)
      return parse_real_field(fld, bz_, implied, scale_, *static_cast<float*>(r.p), buf_);
    return parse_real_field(fld, bz_, implied, scale_, *static_cast<double*>(r.p), buf_);
  }

  bool read_text(const Node& n, const InRef& r) {
    if (!n.has_w || (n.op == Op::G && n.w == 0)) {
      if (r.len == 0) {
        // No declared length: the rest of the record.
        std::string_view rest = pos_ < rec_.size() ? rec_.substr(pos_) : std::string_view();
        pos_ += rest.size();
        static_cast<std::string*>(r.p)->assign(rest);
        return true;
      }
      assign_text(r, take(r.len, true));
      return true;
    }
    std::string_view fld = take(static_cast<size_t>(n.w), true);
    if (r.len != 0 && fld.size() > r.len) fld = fld.substr(fld.size() - r.len);  // rightmost len characters
    assign_text(r, fld);
    return true;
  }

  // Z input: hexadecimal digits (blanks ignored, an all-blank field is 0)
  // taken as the bits of the target's kind.
  bool read_hex(const Node& n, const InRef& r) {
    if (n.w == 0) return false;
    uint64_t v = 0;
    int digits = 0;
    for (char c : take(static_cast<size_t>(n.w))) {
      if (c == ' ') continue;
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                          : -1;
      if (d < 0) return false;
      if (v >> 60) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      ++digits;
    }
    if (r.kind == InRef::Kind::int32) {
      if (v > 0xFFFFFFFFu) return false;
      *static_cast<int32_t*>(r.p) = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else {
      *static_cast<int64_t*>(r.p) = static_cast<int64_t>(v);
    }
    return digits >= 0;
  }

  bool read_logical(const Node& n, const InRef& r) {
    if (n.w == 0) return false;
    bool v;
    if (!parse_logical(take(static_cast<size_t>(n.w)), v)) return false;
    *static_cast<bool*>(r.p) = v;
    return true;
  }

  bool read_item(const Node& n, const InRef& r) {
    const bool is_i = r.kind == InRef::Kind::int32 || r.kind == InRef::Kind::int64;
    const bool is_r = r.kind == InRef::Kind::real4 || r.kind == InRef::Kind::real8;
    switch (n.op) {
      case Op::I:
        return is_i && read_int(n, r);
      case Op::F:
      case Op::E:
      case Op::ES:
      case Op::EN:
      case Op::D:
        return is_r && read_real(n, r);
      case Op::G:
        if (is_i) return read_int(n, r);
        if (is_r) return read_real(n, r);
        if (r.kind == InRef::Kind::logical) return read_logical(n, r);
        return read_text(n, r);
      case Op::A:
        return r.kind == InRef::Kind::text && read_text(n, r);
      case Op::L:
        return r.kind == InRef::Kind::logical && read_logical(n, r);
      case Op::Z:
        return (r.kind == InRef::Kind::int32 || r.kind == InRef::Kind::int64) && read_hex(n, r);
      default:
        return false;
    }
  }

  RecordSource* src_;
  std::string_view rec_;
  std::string store_;
  const Format::Impl& f_;
  std::string pad_, buf_;
  size_t pos_ = 0;
  bool bz_ = false;
  int scale_ = 0;
};

// ---------------------------------------------------------------------------
// List-directed input.

class ListReader {
 public:
  explicit ListReader(RecordSource& src) : src_(src) {}

  int run(const std::vector<InRef>& refs) {
    int st = src_.next(rec_);
    if (st != kIostatOk) return st;
    pos_ = 0;
    size_t item = 0;
    bool after_value = false;  // a comma now is the separator of the value just read
    while (item < refs.size()) {
      // Skip blanks and record ends up to the next value.
      while (true) {
        while (pos_ < rec_.size() && (rec_[pos_] == ' ' || rec_[pos_] == '\t')) ++pos_;
        if (pos_ < rec_.size()) break;
        st = src_.next(rec_);
        pos_ = 0;
        if (st != kIostatOk) return st;
      }
      char c = rec_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_value) {
          after_value = false;
        } else {
          ++item;  // null value: the item keeps its value
        }
        continue;
      }
      if (c == '/') return kIostatOk;
      // A value, possibly with a repeat factor r*.
      int64_t repeat = 1;
      size_t p = pos_;
      while (p < rec_.size() && is_ascii_digit(rec_[p])) ++p;
      if (p > pos_ && p < rec_.size() && rec_[p] == '*') {
        int64_t r = 0;
        for (size_t k = pos_; k < p; ++k) {
          r = r * 10 + (rec_[k] - '0');
          if (r > 1'000'000'000'000) return kIostatError;
        }
        if (r == 0) return kIostatError;
        repeat = r;
        pos_ = p + 1;
        if (pos_ >= rec_.size() || rec_[pos_] == ' ' || rec_[pos_] == '\t' || rec_[pos_] == ',' ||
            rec_[pos_] == '/') {
          // r* alone: r null values.
          item = static_cast<size_t>(
              std::min<int64_t>(static_cast<int64_t>(item) + repeat, static_cast<int64_t>(refs.size())));
          end_of_value();
          after_value = true;
          continue;
        }
      }
      bool quoted = false;
      st = token(quoted);
      if (st != kIostatOk) return st;
      for (int64_t k = 0; k < repeat && item < refs.size(); ++k) {
        if (!assign(refs[item++], quoted)) return kIostatError;
      }
      end_of_value();
      after_value = true;
    }
    return kIostatOk;
  }

 private:
  // After a value: blanks, then one comma if there is one, on this record.
  void end_of_value() {
    while (pos_ < rec_.size() && (rec_[pos_] == ' ' || rec_[pos_] == '\t')) ++pos_;
    // The comma (if any) is consumed by the main loop with after_value set.
  }

  // Reads the value at pos_ into tok_.
  int token(bool& quoted) {
    tok_.clear();
    char q = rec_[pos_];
    if (q == '\'' || q == '"') {
      quoted = true;
      ++pos_;
      while (true) {
        if (pos_ >= rec_.size()) {
          // The text goes on in the next record.
          int st = src_.next(rec_);
          pos_ = 0;
          if (st != kIostatOk) return st;
          continue;
        }
        char c = rec_[pos_++];
        if (c == q) {
          if (pos_ < rec_.size() && rec_[pos_] == q) {
            tok_.push_back(q);
            ++pos_;
            continue;
          }
          return kIostatOk;
        }
        tok_.push_back(c);
      }
    }
    size_t b = pos_;
    while (pos_ < rec_.size()) {
      char c = rec_[pos_];
      if (c == ' ' || c == '\t' || c == ',' || c == '/') break;
      ++pos_;
    }
    tok_.assign(rec_, b, pos_ - b);
    return kIostatOk;
  }

  bool assign(const InRef& r, bool quoted) {
    switch (r.kind) {
      case InRef::Kind::int32:
      case InRef::Kind::int64: {
        if (quoted || tok_.empty()) return false;
        int64_t v;
        if (!parse_int_field(tok_, false, v)) return false;
        if (r.kind == InRef::Kind::int32) return store_int<int32_t>(v, r.p);
        *static_cast<int64_t*>(r.p) = v;
        return true;
      }
      case InRef::Kind::real4:
        return !quoted && !tok_.empty() && parse_real_field(tok_, false, 0, 0, *static_cast<float*>(r.p), buf_);
      case InRef::Kind::real8:
        return !quoted && !tok_.empty() && parse_real_field(tok_, false, 0, 0, *static_cast<double*>(r.p), buf_);
      case InRef::Kind::logical: {
        if (quoted) return false;
        bool v;
        if (!parse_logical(tok_, v)) return false;
        *static_cast<bool*>(r.p) = v;
        return true;
      }
      case InRef::Kind::text:
        assign_text(r, tok_);
        return true;
    }
    return false;
  }

  RecordSource& src_;
  std::string rec_, tok_, buf_;
  size_t pos_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Public interface.

Format::Format(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->text.assign(text);
  FormatParser(impl_->text, *impl_).parse();
}
Format::~Format() = default;
Format::Format(const Format& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Format& Format::operator=(const Format& o) {
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
Format::Format(Format&&) noexcept = default;
Format& Format::operator=(Format&&) noexcept = default;

const std::string& Format::text() const { return impl_->text; }

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct FormatCache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Format>, TextHash, TextEq> map;
};

FormatCache& format_cache() {
  static FormatCache* cache = new FormatCache();  // never destroyed: references stay valid at exit
  return *cache;
}

}  // namespace

const Format& cached_format(std::string_view text) {
  // A few recent formats per thread avoid the hash and the lock in loops.
  struct Recent {
    std::string text;
    const Format* f = nullptr;
  };
  thread_local std::array<Recent, 8> recent;
  thread_local size_t victim = 0;
  for (const Recent& r : recent)
    if (r.f != nullptr && r.text.size() == text.size() && std::memcmp(r.text.data(), text.data(), text.size()) == 0)
      return *r.f;
  FormatCache& c = format_cache();
  const Format* found = nullptr;
  {
    std::shared_lock lock(c.mutex);
    auto it = c.map.find(text);
    if (it != c.map.end()) found = it->second.get();
  }
  if (found == nullptr) {
    auto parsed = std::make_unique<Format>(text);  // may throw: nothing is cached then
    std::unique_lock lock(c.mutex);
    auto [it, inserted] = c.map.try_emplace(std::string(text), nullptr);
    if (inserted) it->second = std::move(parsed);
    found = it->second.get();
  }
  Recent& slot = recent[victim];
  victim = (victim + 1) % recent.size();
  slot.text.assign(text);
  slot.f = found;
  return *found;
}

void format_append(std::string& out, const Format& fmt, std::span<const OutItem> items) {
  Writer w(out, writer_scratch());
  run_output(fmt, items, w);
}

void append_i0(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_f0(std::string& out, double v, int d) {
  uint64_t q;
  if (d < 1 || !scaled_round(v, d, q)) {
    // Specials, huge values and F0.0 are rare: the format's own editing writes them.
    char text[16];
    const auto r = std::to_chars(text, text + sizeof text, d);
    std::string f = "(F0.";
    f.append(text, r.ptr);
    f.push_back(')');
    const OutItem item = out_item(v);
    format_append(out, cached_format(f), std::span<const OutItem>(&item, 1));
    return;
  }
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, q);
  const size_t len = static_cast<size_t>(r.ptr - digits);
  const size_t ud = static_cast<size_t>(d);
  // Sign, digits and the point: at most 1 + 20 + 1 + 19 characters.
  char buf[48];
  char* p = buf;
  if (std::signbit(v)) *p++ = '-';
  if (len > ud) {
    // No leading zeros: q >= 10^d starts with a non-zero digit.
    std::memcpy(p, digits, len - ud);
    p += len - ud;
    *p++ = '.';
    std::memcpy(p, digits + (len - ud), ud);
    p += ud;
  } else {
    // F0.d drops the zero before the point.
    *p++ = '.';
    std::memset(p, '0', ud - len);
    p += ud - len;
    std::memcpy(p, digits, len);
    p += len;
  }
  out.append(buf, p);
}

std::vector<std::string> format_records(const Format& fmt, const std::vector<OutItem>& items) {
  std::string out;
  std::vector<size_t> ends;
  Writer w(out, writer_scratch(), &ends);
  run_output(fmt, items, w);
  std::vector<std::string> recs;
  recs.reserve(ends.size());
  size_t start = 0;
  for (size_t end : ends) {
    recs.emplace_back(out, start, end - start);
    start = end + 1;
  }
  return recs;
}

std::string format_nonadvancing(const Format& fmt, const std::vector<OutItem>& items) {
  std::string out;
  Writer w(out, writer_scratch());
  run_output(fmt, items, w);
  w.fill_to_position();
  return out;
}

std::string format_string(const Format& fmt, const std::vector<OutItem>& items) {
  std::string out;
  format_append(out, fmt, items);
  return out;
}

void list_directed_append(std::string& out, std::span<const OutItem> items) {
  if (items.empty()) return;
  Writer w(out, writer_scratch());
  w.put(" ", 1);
  const OutItem* previous = nullptr;
  for (const OutItem& it : items) {
    w.write_list_item(it, previous);
    previous = &it;
  }
}

std::string list_directed_string(const std::vector<OutItem>& items) {
  std::string out;
  list_directed_append(out, items);
  return out;
}

int read_formatted(std::string_view record, const Format& fmt, const std::vector<InRef>& refs) {
  return Reader(nullptr, record, fmt).run(refs);
}

int read_formatted_records(RecordSource& src, const Format& fmt, const std::vector<InRef>& refs) {
  return Reader(&src, std::string_view(), fmt).run(refs);
}

int list_read_records(RecordSource& src, const std::vector<InRef>& refs) { return ListReader(src).run(refs); }

int list_read_string(std::string_view text, const std::vector<InRef>& refs) {
  MemorySource src(text);
  return ListReader(src).run(refs);
}

}  // namespace orvex::runtime
