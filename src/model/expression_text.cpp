// Syntax rules, notation normalisation and blank removal of formula texts, and
// the entry points that run them before the compiler.
#include "model/expression_text.h"

#include "runtime/text.h"

namespace orvex::model {

namespace {

// Position of the last non-blank character (1-based; 0 for a blank field).
size_t last_nonblank(const std::string& text) { return runtime::trim_right(text).size(); }

// Replaces `count` characters at `pos` (0-based) by `with`; the field keeps its length.
void replace_in_field(std::string& text, size_t pos, size_t count, std::string_view with) {
  const size_t length = text.size();
  text.replace(pos, count, with);
  text.resize(length, ' ');
}

void write_marker(std::string& text) { text = runtime::fixed_length(kParserSyntaxMarker, text.size()); }

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Characters that end a word of the formula.
bool is_word_boundary(char c) {
  return c == ' ' || std::string_view("+-*/^()[]{},").find(c) != std::string_view::npos;
}

// The two characters at `i` form a whole word that equals `word` without regard to case.
bool whole_word_at(const std::string& text, size_t i, std::string_view word) {
  if (i + 2 > text.size() || runtime::to_lower(std::string_view(text).substr(i, 2)) != word) return false;
  const bool before = i == 0 || is_word_boundary(text[i - 1]);
  const bool after = i + 2 >= text.size() || is_word_boundary(text[i + 2]);
  return before && after;
}

// A function name must be followed by "(" (after blanks), with the exceptions
// of the longer names that begin with a shorter one.
bool function_names_ok(const std::string& text, size_t L) {
  static constexpr std::string_view kNames5[] = {"log10", "anint", "floor"};
  static constexpr std::string_view kNames4[] = {"asin", "acos", "atan", "sinh", "cosh", "tanh",
                                                 "sind", "cosd", "tand", "nint", "aint", "sqrt"};
  static constexpr std::string_view kNames3[] = {"sin", "cos", "tan", "log", "exp", "abs"};
  auto scan = [&](std::span<const std::string_view> names, size_t len) {
    if (L < len) return true;
    for (size_t j = 0; j + len <= L; ++j) {
      for (std::string_view name : names) {
        if (text.compare(j, len, name) != 0) continue;
        size_t p = j + len;
        while (p < text.size() && text[p] == ' ') ++p;
        if (p + 1 >= L) return false;  // nothing can follow the name
        if (text[p] == '(') continue;
        const bool trig = name == "sin" || name == "cos" || name == "tan";
        if (trig && (text[p] == 'd' || text[p] == 'h')) continue;
        if (name == "log" && p + 1 < L - 1 && text.compare(p, 2, "10") == 0) continue;
        return false;
      }
    }
    return true;
  };
  return scan(kNames5, 5) && scan(kNames4, 4) && scan(kNames3, 3);
}

// The syntax rules; true when the text was replaced by the marker.
bool check_syntax(std::string& text) {
  const size_t L = last_nonblank(text);
  if (L == 0) return false;
  text.replace(0, L, runtime::to_lower(std::string_view(text).substr(0, L)));
  auto fail = [&] {
    write_marker(text);
    return true;
  };
  if (std::string_view("-+/*").find(text[L - 1]) != std::string_view::npos) return fail();
  if (text[0] == '*' || text[0] == '/') return fail();
  static constexpr std::string_view kBadPairs[] = {"--", "-+", "-/", "-*", "+-", "++", "+/", "+*",
                                                   "*-", "*+", "*/", "/-", "/+", "//", "/*"};
  for (size_t j = 0; j + 1 < L; ++j)
    for (std::string_view pair : kBadPairs)
      if (text.compare(j, 2, pair) == 0) return fail();
  for (size_t j = 0; j + 1 < L; ++j)
    if (text[j] == ')' && is_lower_or_digit(text[j + 1])) return fail();
  for (size_t j = 0; j + 1 < L; ++j)
    if (is_lower_or_digit(text[j]) && std::string_view("0dghnprst").find(text[j]) == std::string_view::npos &&
        text[j + 1] == '(')
      return fail();
  if (!function_names_ok(text, L)) return fail();
  return false;
}

// Step 3 of a compile: letters lowered and every "**" turned into "^".
void lower_and_join_powers(std::string& text) {
  const size_t L = last_nonblank(text);
  size_t from = 0;  // a joined "^" never forms a new "**", so the search goes on from there
  for (size_t i = 0; i < L; ++i) {
    text.replace(i, 1, runtime::to_lower(std::string_view(text).substr(i, 1)));
    if (size_t k = text.find("**", from); k != std::string::npos) {
      replace_in_field(text, k, 2, "^");
      from = k;
    }
  }
}

// Steps 1 to 5 of a compile.
void prepare_and_compile(std::string& text, const std::vector<std::string>& names) {
  const bool marker = check_syntax(text);
  parser_normalise_text(text);
  lower_and_join_powers(text);
  parser_remove_blanks(text);
  // The marker is no formula: it never matches a variable, not even one named "erro".
  parser_compile(text, &names, {.fold_case = true, .match_names = !marker});
}

}  // namespace

void parser_check_syntax(std::string& text) { check_syntax(text); }

void parser_normalise_text(std::string& text) {
  const size_t L = last_nonblank(text);
  for (size_t i = 0; i < L; ++i) {
    if (text[i] == '[' || text[i] == '{') text[i] = '(';
    if (text[i] == ']' || text[i] == '}') text[i] = ')';
  }
  for (;;) {
    const std::string before = text;
    const size_t n = last_nonblank(text);
    for (size_t i = 0; i + 1 < n; ++i) {
      if (text[i] == '^') replace_in_field(text, i, 1, "**");
      if (whole_word_at(text, i, "ln")) replace_in_field(text, i, 2, "log");
      if (whole_word_at(text, i, "pi")) replace_in_field(text, i, 2, "3.14159");
      if (text[i] == ',') text[i] = '.';
    }
    const size_t m = last_nonblank(text);
    if (m >= 3 && text[m - 2] == '^') replace_in_field(text, m - 2, 1, "**");
    if (m >= 3 && text[m - 2] == ',') text[m - 2] = '.';
    if (m >= 2 && text[m - 1] == ',') text[m - 1] = '.';
    if (text == before) break;
  }
}

void parser_remove_blanks(std::string& text) {
  const size_t length = text.size();
  std::string packed;
  packed.reserve(length);
  for (char c : text)
    if (c != ' ') packed.push_back(c);
  packed.resize(length, ' ');
  text = std::move(packed);
}

void parser_compile_expression(std::string& text, const std::vector<std::string>& names, std::string& status,
                               parser_function* record) {
  prepare_and_compile(text, names);
  status = expression_state().status;
  if (record) parser_store_function(*record, text);
}

void parser_compile_to_record(std::string& text, const std::vector<std::string>& names, parser_function* record) {
  prepare_and_compile(text, names);
  if (record) parser_store_function(*record, text);
  parser_release();
}

}  // namespace orvex::model
