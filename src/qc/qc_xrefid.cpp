// Reader of the cross-reference file: one renumbered code per genotyped
// animal, in marker-file order.
#include "qc/qc_xrefid.h"

#include <string>

#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Digits from `i`; returns how many.
size_t digits_at(std::string_view t, size_t& i) {
  const size_t start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i - start;
}

// Used both to split the line and to refuse longer words; the two uses must keep the same width.
constexpr size_t kXrefWordWidth = 10;

// Gives the index after a sign, or i itself when there is none. The bound is tested first, so i
// may equal the size, as after the "e" of "1e".
size_t sign_at(std::string_view t, size_t i) { return (i < t.size() && (t[i] == '+' || t[i] == '-')) ? i + 1 : i; }

}  // namespace

// Side-file fields are plain numbers: list-directed forms such as "/" (no
// value), "2*0.3" (a repeat) or "0.4,9" (two values) are no field at all.
bool qc_plain_integer_text(std::string_view text) {
  const std::string_view t = rt::trim(text);
  size_t i = sign_at(t, 0);
  // At least one digit is needed and nothing may follow: "+12" passes, "-" and "12a" do not.
  return digits_at(t, i) > 0 && i == t.size();
}

bool qc_plain_real_text(std::string_view text) {
  const std::string_view t = rt::trim(text);
  size_t i = sign_at(t, 0);
  size_t digits = digits_at(t, i);
  if (i < t.size() && t[i] == '.') {
    ++i;
    // Digits on both sides of the point are added up, so ".5" and "5." pass while "." alone fails.
    digits += digits_at(t, i);
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    // In "1.5d-3" the exponent letter is at index 3, the sign moves i to 5, and one digit brings
    // it to 6, the full length.
    i = sign_at(t, i + 1);
    if (digits_at(t, i) == 0) return false;
  }
  return i == t.size();
}

bool qc_text_to_int(std::string_view text, int32_t& value) {
  if (!qc_plain_integer_text(text)) return false;
  int32_t v = 0;
  if (rt::list_read_str(text, v) != rt::kIostatOk) return false;
  // Set only after both checks succeed, so a refused text leaves the caller's value as it was.
  value = v;
  return true;
}

bool qc_text_to_real(std::string_view text, double& value) {
  if (!qc_plain_real_text(text)) return false;
  double v = 0.0;
  if (rt::list_read_str(text, v) != rt::kIostatOk) return false;
  value = v;
  return true;
}

void qc_genomic_read_xrefid(std::string_view file, std::vector<int32_t>& codes, int32_t screen, int32_t& status,
                            int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  const std::string name(rt::trim_right(file));
  qc_message("* Reading XrefID file", screen, unit, 1);
  status = -1;
  rt::LineReader r;
  if (r.open(name) != 0) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  const int64_t n = static_cast<int64_t>(codes.size());
  status = 0;
  // Number of the last line read, a refused one included.
  int64_t last = 0;
  std::string_view line;
  std::vector<std::string> words(2);
  for (int64_t i = 1;; ++i) {
    if (!qc_next_line(r, line, 1024)) break;
    last = i;
    // Must come before the store below, which would otherwise write past the end of codes. A file
    // with fewer lines leaves the remaining codes as the caller set them.
    if (i > n) {
      qc_message("   [Error]   Illegal XrefID file; More lines than marker files = " + qc_i0(i), screen, unit);
      status = static_cast<int32_t>(i);
      break;
    }
    int32_t count = 0;
    qc_split_words(line, count, words, '\0', kXrefWordWidth);
    int32_t value = 0;
    // A word cut to its first 10 characters would read as another code
    // ("12345678901" as 1234567890): a longer word is no code.
    const size_t b = line.find_first_not_of(' ');
    // For "  123 45" b is 2 and e is 5, so the length is 3; with no blank after the word, e is
    // npos and the line's size takes its place.
    const size_t e = b == std::string_view::npos ? b : line.find(' ', b);
    const size_t length = b == std::string_view::npos ? 0 : std::min(e, line.size()) - b;
    if (length > kXrefWordWidth || !qc_text_to_int(qc_word(words, count, 1), value)) {
      qc_message("   [Error]   Illegal XrefID file; wrong format; line = " + qc_i0(i), screen, unit);
      status = static_cast<int32_t>(i);
      break;
    }
    // Stored line by line, so after an error at line k the codes of the lines before it are
    // already replaced.
    codes[static_cast<size_t>(i - 1)] = value;
  }
  r.close();
  qc_message("   number of lines             = " + qc_i0(last), screen, unit);
}

}  // namespace orvex::qc
