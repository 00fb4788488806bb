// Line primitives over the compression interface. Each routine takes the
// handle's stream once and then works on its look-ahead buffer.
#include "genotypes/marker_file_lines.h"

#include <algorithm>
#include <charconv>

#include "genotypes/gzip_layer.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genotypes {
namespace {

// Integer of a word in free form (optional sign, digits); 0 when it is not one.
int32_t word_value(std::string_view w) {
  // std::from_chars takes a minus sign but no plus sign, so a plus is removed first. The whole
  // word must be used up: "+12" gives 12, while "12a", an empty word and a number beyond int32_t
  // give 0.
  w = runtime::trim(w);
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  int32_t v = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return 0;
  return v;
}

}  // namespace

int gz_open(int64_t& handle, std::string_view file, std::optional<int32_t> buffer_size,
            std::optional<std::string_view> mode) {
  handle = 0;
  std::string mode_text = "r";
  bool writing = false;
  if (mode) {
    // The mode is shifted left and cut to two characters, so " w9 " becomes "w9".
    std::string m = runtime::adjustl(*mode);
    m = std::string(runtime::trim_right(m.substr(0, std::min<size_t>(2, m.size()))));
    writing = !m.empty() && (m[0] == 'w' || m[0] == 'W');
    mode_text = m;
  }
  const std::string name(runtime::trim_right(file));
  if (!writing) {
    // These two tests apply to reading alone, since a file opened for writing need not exist yet.
    if (!runtime::file_exists(name)) return kGzMissing;
    if (runtime::file_size(name) < 1) return kGzEmpty;
  }
  if (writing) mode_text[0] = 'w';
  handle = gz_open_stub(name, mode_text);
  if (handle == 0) return kGzOpenFailed;
  // The buffer size has to be set right after the open, before any data moves through the handle.
  if (gz_buffer_stub(handle, buffer_size.value_or(gzip_default_buffer_size())) != 0) {
    gz_close_stub(handle);
    return kGzBufferRefused;
  }
  return 0;
}

int gz_open_read(int64_t& handle, std::string_view file, std::optional<int32_t> buffer_size) {
  return gz_open(handle, file, buffer_size, std::nullopt);
}

int gz_close(int64_t handle) { return gz_close_stub(handle) != 0 ? -1 : 0; }

void gz_skip_lines(int64_t handle, int64_t n) {
  if (GzStream* s = gz_stream(handle)) s->skip_lines(n);
}

void gz_skip_line(int64_t handle) {
  if (GzStream* s = gz_stream(handle)) s->skip_line();
}

// A word starts at a non-blank byte that follows a blank or the start, so "ab c " with n = 5 gives
// 2 words and last_blank true. A tab counts as a word byte. A handle without a stream acts like
// the end of the data.
int gz_count_words(int64_t handle, int32_t n, int32_t& words, bool& last_blank) {
  words = 0;
  last_blank = false;
  GzStream* s = gz_stream(handle);
  bool prev_blank = true;
  for (int32_t i = 0; i < n; ++i) {
    const int c = s ? s->getc() : -1;
    if (c < 0) return i == 0 ? -1 : -2;
    if (c == '\n') return -2;
    const bool blank = c == ' ';
    if (!blank && prev_blank) ++words;
    prev_blank = blank;
    if (i == n - 1) last_blank = blank;
  }
  return 0;
}

int gz_skip_chars(int64_t handle, int32_t n) {
  int32_t w;
  bool b;
  return gz_count_words(handle, n, w, b);
}

void gz_count_nonblank(int64_t handle, int32_t& count) {
  count = 0;
  if (GzStream* s = gz_stream(handle)) count = static_cast<int32_t>(s->skip_line());
}

int gz_read_id(int64_t handle, int32_t pw, std::string& identifier, int32_t id_length) {
  identifier.assign(static_cast<size_t>(std::max(id_length, 0)), ' ');
  GzStream* s = gz_stream(handle);
  if (s == nullptr || pw < 0) return kIdEnd;
  std::string prefix(static_cast<size_t>(pw), ' ');
  bool at_lf = false;
  const int64_t got = s->read_in_line(prefix.data(), pw, at_lf);
  // Nothing read and no line feed met means the data has ended. In the other cases the line is too
  // short, and skipping its remainder puts the stream at the next line.
  if (got < pw) {
    if (got == 0 && !at_lf) return kIdEnd;
    s->skip_line();
    return kIdShortLine;
  }
  int status = kIdBlank;
  size_t copied = 0;
  // The scan covers no more bytes than the identifier can hold, which also keeps the write index
  // `copied` within it.
  const size_t look = std::min<size_t>(static_cast<size_t>(pw), identifier.size());
  for (size_t i = 0; i < look; ++i) {
    const unsigned char c = static_cast<unsigned char>(prefix[i]);
    if (c == ' ') {
      if (copied > 0) break;
      continue;
    }
    // Such a byte ends an identifier that has begun, and the call still succeeds; before the first
    // character it turns the status into kIdControl.
    if (c < 32 || c > 127) {
      if (copied == 0) status = kIdControl;
      break;
    }
    identifier[copied++] = static_cast<char>(c);
  }
  s->skip_line();
  return copied > 0 ? 0 : status;
}

// The end of the data also returns 0, so callers must look at `found`, which stays -1 until a
// character is stored. A word is cut at word_length before conversion: with length 3, "12345"
// gives 123.
int gz_read_int_word(int64_t handle, int32_t& value, std::string& word, int32_t word_length, int32_t& found) {
  value = 0;
  found = -1;
  const size_t cap = static_cast<size_t>(std::max(word_length, 0));
  word.assign(cap, ' ');
  GzStream* s = gz_stream(handle);
  if (s == nullptr) return -1;
  size_t len = 0;
  bool at_lf = false;
  for (;;) {
    const int c = s->getc();
    if (c < 0) break;
    if (c == '\n') {
      at_lf = true;
      break;
    }
    if (c == '\r' || c < 32 || c > 127) break;
    if (c == ' ') {
      if (len > 0) break;
      continue;
    }
    if (len >= cap) break;
    word[len++] = static_cast<char>(c);
    found = 1;
  }
  // A line feed already taken means the stream is at the next line, and skipping again would lose
  // that line.
  if (!at_lf) s->skip_line();
  value = word_value(std::string_view(word).substr(0, len));
  return 0;
}

// The line "12 x 7" gives the values 12, 0, 7 and nwords 3. Elements past the last word hold 0 and
// blank text, because both vectors are cleared first.
int gz_read_int_words(int64_t handle, std::vector<int32_t>& values, std::vector<std::string>& words,
                      int32_t word_length, int32_t& nwords) {
  const size_t cap = static_cast<size_t>(std::max(word_length, 0));
  const size_t max_words = std::min(values.size(), words.size());
  std::fill(values.begin(), values.end(), 0);
  for (auto& w : words) w.assign(cap, ' ');
  nwords = -1;
  GzStream* s = gz_stream(handle);
  if (s == nullptr) return -1;
  std::vector<size_t> len(max_words, 0);
  bool in_word = false, at_lf = false;
  int32_t count = 0;
  for (;;) {
    const int c = s->getc();
    if (c < 0) break;
    if (c == '\n') {
      at_lf = true;
      break;
    }
    if (c == '\r' || c < 32) break;
    if (c == ' ') {
      // Once the last available element has its complete word, the rest of the line is of no use
      // and is skipped below.
      if (in_word && static_cast<size_t>(count) >= max_words) break;
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (static_cast<size_t>(count) >= max_words) break;
      in_word = true;
      ++count;
    }
    const size_t k = static_cast<size_t>(count - 1);
    // Characters beyond word_length are dropped but still belong to the word, so a long word does
    // not spill into the next element.
    if (len[k] < cap) words[k][len[k]++] = static_cast<char>(c);
  }
  if (!at_lf) s->skip_line();
  nwords = count > 0 ? count : -1;
  for (int32_t k = 0; k < count; ++k)
    values[static_cast<size_t>(k)] =
        word_value(std::string_view(words[static_cast<size_t>(k)]).substr(0, len[static_cast<size_t>(k)]));
  return 0;
}

// The power is kept in an int32_t, which holds 10^9 but not 10^10, so both loops stop multiplying
// there. As a result decimal[9] repeats 10^-9; usable() limits d to 9, so a valid field reaches
// decimal[8] at most.
RealFieldScale::RealFieldScale(int32_t w, int32_t dd) : ni(w - dd - 1), d(dd) {
  int32_t p = 1;
  for (int k = 0; k < 10; ++k) {
    place[k] = static_cast<double>(p);
    if (k < 9) p *= 10;
  }
  p = 10;
  for (int k = 0; k < 10; ++k) {
    decimal[k] = 1.0 / static_cast<double>(p);
    if (k < 8) p *= 10;
  }
}

// The usable() test comes first because the indexes below depend on ni and d being in range. For w
// = 5 and d = 2, ni is 2, so "+1.25" passes and a blank-padded " 1.25" does not.
bool real_field_valid(const char* p, const RealFieldScale& s) {
  if (!s.usable()) return false;
  const char c0 = p[0];
  if (!(runtime::is_ascii_digit(c0) || c0 == '+' || c0 == '-')) return false;
  for (int32_t k = 1; k < s.ni; ++k)
    if (!runtime::is_ascii_digit(p[k])) return false;
  if (p[s.ni] != '.') return false;
  for (int32_t k = 0; k < s.d; ++k)
    if (!runtime::is_ascii_digit(p[s.ni + 1 + k])) return false;
  return true;
}

// For "-1.25" with ni = 2 and d = 2, the sign is set at k = 0, then 1 * place[0] + 2 * decimal[0]
// + 5 * decimal[1] makes 1.25, and the result is -1.25. Call real_field_valid first, since other
// characters would enter the sum as digits.
double real_field_value(const char* p, const RealFieldScale& s) {
  double sign = 1.0, v = 0.0;
  for (int32_t k = 0; k < s.ni; ++k) {
    const char c = p[k];
    if (k == 0 && c == '-') sign = -1.0;
    else if (k == 0 && c == '+') sign = 1.0;
    else v += static_cast<double>(c - '0') * s.place[std::clamp(s.ni - 1 - k, 0, 9)];
  }
  for (int32_t k = 0; k < s.d && k < 10; ++k) v += static_cast<double>(p[s.ni + 1 + k] - '0') * s.decimal[k];
  return sign * v;
}

}  // namespace orvex::genotypes
