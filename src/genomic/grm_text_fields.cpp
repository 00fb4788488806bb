// Number fields of relationship-matrix text files.
#include "genomic/grm_text_fields.h"

#include <charconv>
#include <system_error>

#include "runtime/format.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Whether the list-directed reader may have the word: a number with an
// exponent letter D or Q or a bare exponent sign. Words with a slash, a
// repeat star or quotes would leave the value unset or take part of the word.
bool numeric_word(std::string_view w) {
  return !w.empty() && w.find_first_not_of("0123456789+-.eEdDqQ") == std::string_view::npos;
}

}  // namespace

// The plain forms directly, the rest (exponent letters D or Q, a bare
// exponent sign) through the run-time layer.
bool parse_value(std::string_view w, int32_t& v) {
  // Plain decimal digits with an optional sign, within 32 bits.
  size_t p = !w.empty() && (w[0] == '+' || w[0] == '-') ? 1 : 0;
  if (p < w.size() && w.size() - p <= 9) {
    int32_t x = 0;
    for (; p < w.size() && w[p] >= '0' && w[p] <= '9'; ++p) x = 10 * x + (w[p] - '0');
    if (p == w.size()) {
      v = w[0] == '-' ? -x : x;
      return true;
    }
  }
  return numeric_word(w) && rt::list_read_string(w, rt::in_refs(v)) == rt::kIostatOk;
}

bool parse_value(std::string_view w, double& v) {
  std::string_view d = w;
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  const auto r = std::from_chars(d.data(), d.data() + d.size(), v);
  if (r.ec == std::errc() && r.ptr == d.data() + d.size() && !d.empty()) return true;
  return numeric_word(w) && rt::list_read_string(w, rt::in_refs(v)) == rt::kIostatOk;
}

bool plain_triplet(std::string_view line, int32_t& i, int32_t& j, double& v) {
  const char* p = line.data();
  const char* end = p + line.size();
  auto digits = [&](int32_t& x) {
    const char* first = p;
    int32_t value = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - first < 9) value = 10 * value + (*p++ - '0');
    x = value;
    return p > first && p < end && *p == ' ';
  };
  if (!digits(i)) return false;
  ++p;
  if (!digits(j)) return false;
  ++p;
  if (p == end || *p == ' ' || *p == '+') return false;
  const auto r = std::from_chars(p, end, v);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace orvex::genomic
