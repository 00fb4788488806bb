// The parameter-file reader: the model part of the file, keyword line by
// keyword line in the order the programs require, into the one process-wide
// model description. Every structural fault stops with its message; value
// lines are checked so that a missing or non-numeric value is never replaced
// by a stale one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/file_utilities.h"
#include "model/model_parameters.h"
#include "model/options.h"
#include "model/text_words.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

constexpr int kParUnit = kParameterFileUnit;
constexpr int32_t kDiagonal = 2;
constexpr int32_t kRefusedMf = 13;

// Random-type words in the order they are tried; `prefix` words match any
// type word that begins with them, the others only themselves.
struct RandomTypeWord {
  std::string_view word;
  int32_t code;
};
constexpr RandomTypeWord kRandomTypes[] = {
    {"diagonal", 2},      {"AR(1)", 16},       {"add_animal", 3},       {"add_an_mf", 13},   {"add_an_meta", 14},
    {"add_an_upg", 4},    {"add_an_upgi", 5},  {"add_sire", 6},         {"par_domin", 7},    {"user_file", 8},
    {"user_file_i", 9},   {"add_an_usym", 10}, {"add_an_bees_inb", 12}, {"add_an_bees", 11}, {"add_an_auto", 15},
    {"add_an_exact", 15}, {"add_an_self", 17}};

// The file name that the unit was opened with, from after its last '/'.
std::string short_name(int unit) {
  const std::string name(rt::trim_right(rt::unit_file_name(unit)));
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Stops with advice when a record holds a carriage return or a TAB.
void tabs_and_cr_test(int unit, std::string_view record) {
  if (record.find('\r') != std::string_view::npos) {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, " Mac old newline format detected in file: \"" + short_name(unit) + "\"");
    rt::write_line(rt::kStdoutUnit, " Convert it to Unix newline format, e.g. \"flip -u <file>\"");
    rt::fatal_stop();
  }
  if (record.find('\t') != std::string_view::npos) {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit,
                   " TAB was found, Use spaces to separeate columns in file: \"" + short_name(unit) + "\"");
    rt::write_line(rt::kStdoutUnit, " Convert to TAB to spaces, e.g. \"expand file > newfile\"");
    rt::fatal_stop();
  }
}

// read_model_line that also keeps the line's first word whole (file names
// are not cut to the word width).
void read_model_line_keep(int unit, std::span<int32_t> values, WordList& words, int32_t& count,
                          std::string* first_word) {
  std::string line;
  std::string_view text;
  if (!read_split_line(unit, true, line, text, [unit](std::string_view r) { tabs_and_cr_test(unit, r); })) {
    count = -1;
    if (first_word) first_word->clear();
    return;
  }
  nums(text, values, words, static_cast<int32_t>(values.size()), count);
  if (first_word) first_word->assign(text.substr(0, std::min(text.find(' '), text.size())));
}

// True when the word is a whole 32-bit integer (optional minus sign, digits).
bool is_integer_word(std::string_view w) {
  size_t i = w.size() > 0 && w[0] == '-' ? 1 : 0;
  if (i == w.size() || w.size() - i > 10) return false;
  int64_t v = 0;
  for (; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return false;
    v = v * 10 + (w[i] - '0');
  }
  return v <= 2147483648LL && (w[0] == '-' || v <= 2147483647LL);
}

// The lists of the reading, reused for every line.
class ModelLines {
 public:
  void next() { read_model_line_keep(kParUnit, values_, words_, count_, &first_word_); }
  int32_t count() const { return count_; }
  // Word k and value k, counted from 1.
  std::string_view word(int32_t k) const { return words_.trimmed(static_cast<size_t>(k - 1)); }
  std::string_view padded_word(int32_t k) const { return words_[static_cast<size_t>(k - 1)]; }
  int32_t value(int32_t k) const { return values_[static_cast<size_t>(k - 1)]; }
  const std::string& first_word() const { return first_word_; }

  // The keyword line: its first word must be `keyword`, else `missing` and a stop.
  void keyword(std::string_view keyword, std::string_view missing) {
    next();
    if (count_ < 1 || word(1) != keyword) rt::stop_with_list(missing);
  }
  // Words first..last must be whole integers (positions, counts).
  void require_numbers(std::string_view keyword, int32_t first, int32_t last) const {
    for (int32_t k = first; k <= last; ++k) {
      if (!is_integer_word(word(k))) {
        rt::stop_with_list("not a number after " + std::string(keyword) + ": ", word(k));
      }
    }
  }
  // The value line of a count that must be at least 1.
  int32_t positive_count(std::string_view keyword) {
    next();
    if (count_ < 1) rt::stop_with_list("value missing after " + std::string(keyword));
    require_numbers(keyword, 1, 1);
    if (value(1) < 1) {
      rt::stop_with_list(std::string(keyword) + " should be at least 1; it is ", value(1));
    }
    return value(1);
  }
  // The value line of a file name: its first word, whole, at most 250 characters.
  std::string file_name(std::string_view keyword) {
    next();
    // The system would open the file named by the part before the NUL.
    if (first_word_.find('\0') != std::string::npos) {
      rt::stop_with_list("file name after " + std::string(keyword) + " holds a NUL byte");
    }
    if (first_word_.size() > kFileNameWidth) {
      rt::stop_with_list("file name after " + std::string(keyword) + " longer than 250 characters: ", first_word_);
    }
    return first_word_;
  }

 private:
  std::vector<int32_t> values_ = std::vector<int32_t>(kModelLineWords, 0);
  WordList words_{kModelLineWords, kModelWordWidth};
  int32_t count_ = 0;
  std::string first_word_;
};

// The parameter file's name: the argument, else the first program argument,
// else a line read from standard input after a prompt.
std::string parameter_file_name(std::optional<std::string_view> name) {
  std::string parfile;
  if (name) {
    parfile = rt::fixed_length(*name, kFileNameWidth);
  } else {
    const std::string arg = rt::command_argument_count() >= 1 ? rt::command_argument(1) : std::string();
    if (arg.empty() || arg.size() > kFileNameWidth || arg.rfind("--", 0) == 0) {
      rt::write_nonadvancing(rt::kStdoutUnit, " name of parameter file?");
      std::string line;
      const int st = rt::read_line(rt::kStdinUnit, line);
      if (st != rt::kIostatOk) read_failure_stop(rt::kStdinUnit, st);
      parfile = rt::fixed_length(line, kFileNameWidth);
    } else {
      parfile = rt::fixed_length(arg, kFileNameWidth);
    }
  }
  if (parfile.find('\0') != std::string::npos) rt::stop_with_list("name of parameter file holds a NUL byte");
  return rt::adjustl(parfile);
}

void open_text_file(int unit, const std::string& file) {
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(file);
  std::string reason;
  if (rt::open_unit(unit, o, &reason) != 0) rt::fatal_stop("Cannot open file " + file + ": " + reason);
}

// True when the list-directed value `word` (a repeat "r*" allowed) is a
// number other than NaN.
bool is_number_value(std::string_view word) {
  const size_t star = word.find('*');
  if (star != std::string_view::npos) {
    const std::string_view repeat = word.substr(0, star);
    if (repeat.empty() || repeat.find_first_not_of("0123456789") != std::string_view::npos) return false;
    word.remove_prefix(star + 1);
  }
  double v = 0.0;
  return !word.empty() && rt::list_read_str(word, v) == rt::kIostatOk && !std::isnan(v);
}

// True when a line of a free-format block holds something that is not a
// number: a slash, an empty value between commas, or a word that does not read.
bool line_has_non_number(std::string_view line) {
  if (line.find('/') != std::string_view::npos) return true;
  bool value_since_comma = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == ',') {
      if (!value_since_comma) return true;
      value_since_comma = false;
      ++i;
    } else {
      const size_t b = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',') ++i;
      if (!is_number_value(line.substr(b, i - b))) return true;
      value_since_comma = true;
    }
  }
  return false;
}

// The line of the parameter file, between the byte positions `from` and `to`
// (1-based, as the unit reports them), that stopped a block; 0 when none of
// them shows the fault (a block cut by the end of the file).
int64_t block_fault_line(const std::string& parfile, int64_t from, int64_t to) {
  // Read beside unit 40, which holds the file and refuses a second connection.
  rt::LineReader lines;
  if (lines.open(rt::plain_file_bytes(parfile)) != 0) return 0;
  std::string_view line;
  int64_t pos = 1;
  for (int64_t number = 1; lines.next_raw(line); ++number) {
    const int64_t next = pos + static_cast<int64_t>(line.size()) + 1;
    if (next > from && (to < 0 || pos < to) && line_has_non_number(rt::trim_right(line))) return number;
    if (to >= 0 && next >= to) break;
    pos = next;
  }
  return 0;
}

// Reads n values in free format from the parameter file into `out`. A slash,
// an empty value or a NaN would leave a value unread, which the programs
// would take for a variance of 0: each is refused with the block's message
// and the line that holds it.
void read_block(std::vector<double>& out, int64_t n, const std::string& parfile, std::string_view message,
                int32_t effect = 0) {
  out.assign(static_cast<size_t>(n), std::numeric_limits<double>::quiet_NaN());
  if (n == 0) return;
  const int64_t from = rt::unit_position(kParUnit);
  const int st = rt::read_list(kParUnit, out);
  const bool read = st == rt::kIostatOk;
  if (read && std::none_of(out.begin(), out.end(), [](double v) { return std::isnan(v); })) return;
  // A read that failed keeps its one line; a read that left values unset
  // names the line that did it.
  const int64_t line = read ? block_fault_line(parfile, from, rt::unit_position(kParUnit)) : 0;
  if (line > 0) {
    if (effect > 0) {
      rt::write_list(rt::kStdoutUnit, message, effect);
    } else {
      rt::write_list(rt::kStdoutUnit, message);
    }
    rt::stop_with_list("a value that is not a number in line " + rt::fmt("(I0)", line) + " of " + parfile);
  }
  if (effect > 0) rt::stop_with_list(message, effect);
  rt::stop_with_list(message);
}

// The arrays of a model of `neff` effects and `ntrait` traits, in bytes.
double model_bytes(int32_t ntrait, int32_t neff) {
  const double nt = ntrait, ne = neff;
  const double per_effect = 8.0 * kMaxCorr * kMaxCorr + 2 * kFileNameWidth + kAuxFormWidth + 4 * 4.0;
  return ne * per_effect + 2 * 8.0 * nt * nt + 2 * 4.0 * ne * nt + 2 * 4.0 * nt;
}

void read_effects(ModelLines& in, model_parameters& m) {
  const int32_t nt = m.ntrait;
  in.keyword("EFFECTS:", " EFFECTS: not found");
  for (int32_t e = 1; e <= m.neff; ++e) {
    in.next();
    const int32_t count = in.count();
    if (count != nt + 2 && count != 2 * nt + 2) {
      rt::stop_with_list("too few or too many numbers for effect ", e, ". Was ", count);
    }
    in.require_numbers("EFFECTS:", 1, nt + 1);
    for (int32_t t = 1; t <= nt; ++t) m.eff_pos(e, t) = in.value(t);
    m.nlev(e) = in.value(nt + 1);
    const std::string_view type = in.word(nt + 2).substr(0, 3);
    if (type == "cro") {
      m.effect_type(e) = 0;
    } else if (type == "cov") {
      m.effect_type(e) = 1;
      if (count == 2 * nt + 2) {
        in.require_numbers("EFFECTS:", nt + 3, 2 * nt + 2);
        for (int32_t t = 1; t <= nt; ++t) m.nested_pos(e, t) = in.value(nt + 2 + t);
      }
    } else {
      rt::stop_with_list("Unknown type of effect: ", in.padded_word(nt + 2));
    }
  }
}

[[noreturn]] void unknown_random_type(std::string_view word) {
  rt::write_list(rt::kStdoutUnit, "unknown RANDOM-TYPE: ", word);
  rt::write_list(rt::kStdoutUnit, " Should be diagonal, AR(1), add_animal, add_sire",
                 " add_an_upg, add_an_upginb, add_an_usym, ");
  rt::write_list(rt::kStdoutUnit, " add_an_metafounders, add_an_bees, add_an_bees_inb,");
  rt::write_list(rt::kStdoutUnit, " add_an_auto, add_an_exact,");
  rt::stop_with_list(" user_file, user_file_inv, or par_domin");
}

// One random group after its RANDOM_GROUP line.
void read_group(ModelLines& in, model_parameters& m) {
  in.next();
  const int32_t k = in.count();
  if (k < 1 || k > m.neff) rt::stop_with_list("line after RANDOM_GROUP has too few or too many numbers");
  std::vector<int32_t> numbers(static_cast<size_t>(k));
  for (int32_t j = 1; j <= k; ++j) numbers[static_cast<size_t>(j - 1)] = in.value(j);
  const int32_t first = numbers.front();
  if (first < 1 || numbers.back() > m.neff) {
    rt::stop_with_list("number ", numbers, " after RANDOM_GROUP out of range");
  }
  for (int32_t j = 1; j <= k; ++j) {
    if (numbers[static_cast<size_t>(j - 1)] != first + j - 1) {
      rt::stop_with_list(" correlated effects:", numbers, " should be consecutive");
    }
  }
  m.random_count(first) = k;

  in.keyword("RANDOM_TYPE", " RANDOM_TYPE not found");
  in.next();
  const std::string type_word =
      in.count() >= 1 ? std::string(in.padded_word(1)) : std::string(kModelWordWidth, ' ');
  const int32_t code = random_type_code(type_word);
  if (code == kRefusedMf) {
    rt::write_list(rt::kStdoutUnit, "add_an_mf is not well implemented");
    rt::stop_with_list("use add_an_meta instead");
  }
  if (code == 0) unknown_random_type(type_word);
  m.random_type(first) = code;

  in.next();
  if (in.count() < 1 || in.word(1) != "FILE") {
    rt::stop_with_list(" FILE for random effect ", first, " not found");
  }
  const std::string file = in.file_name("FILE");
  m.random_file(first) = rt::fixed_length(file, kFileNameWidth);
  if (code != kDiagonal) {
    if (!rt::file_exists(file)) {
      rt::write_line(rt::kStdoutUnit, " Error in the FILE statement:");
      rt::write_line(rt::kStdoutUnit, "");
      rt::write_line(rt::kStdoutUnit, " There is no such pedigree/user-supplied file: " + file);
      rt::fatal_stop();
    }
    open_text_file(kRandomFileUnitBase + first, file);
  }

  in.keyword("(CO)VARIANCES", " (CO)VARIANCES not found");
  const int32_t s = m.ntrait * k;
  if (s > kMaxCorr) {
    rt::stop_with_list("maxcorr should be increased to at least ", s);
  }
  std::vector<double> block;
  read_block(block, int64_t{s} * s, std::string(rt::trim_right(m.parfile)), "error reading variances for effect ",
             first);
  for (int32_t j = 1; j <= s; ++j) {
    for (int32_t i = 1; i <= s; ++i) m.G(first, i, j) = block[static_cast<size_t>((i - 1) + (j - 1) * s)];
  }
}

}  // namespace

void allocate_model(model_parameters& m) {
  const int32_t nt = m.ntrait, ne = m.neff;
  m.obs_pos.allocate(nt);
  m.weight_pos.allocate(nt);
  m.eff_pos.allocate(ne, nt);
  m.nlev.allocate(ne);
  m.effect_type.allocate(ne);
  m.nested_pos.allocate(ne, nt);
  m.random_type.allocate(ne, 1, 1, 1);
  m.random_count.allocate(ne);
  m.random_file.allocate(ne, 1, 1, std::string(kFileNameWidth, ' '));
  m.aux_file.allocate(ne, 1, 1, std::string(kFileNameWidth, ' '));
  m.aux_form.allocate(ne, 1, 1, rt::fixed_length("matrix", kAuxFormWidth));
  m.R.allocate(nt, nt);
  m.aux_matrix.allocate(nt, nt);
  m.G.allocate(ne, kMaxCorr, kMaxCorr);
}

model_parameters& model_state() {
  static model_parameters m;
  return m;
}

void reset_model_state() { model_state() = model_parameters{}; }

int32_t random_type_code(std::string_view word) {
  const std::string w = rt::fixed_length(word, std::max<size_t>(word.size(), 11));
  const std::string_view first11 = rt::trim_right(std::string_view(w).substr(0, 11));
  for (const RandomTypeWord& t : kRandomTypes) {
    const bool matches =
        t.word.size() < 11 ? first11 == t.word : std::string_view(w).substr(0, t.word.size()) == t.word;
    if (matches) return t.code;
  }
  return 0;
}

void check_tabs_and_cr(int unit) {
  std::string record;
  const int st = rt::read_line(unit, record);
  if (st != rt::kIostatOk) read_failure_stop(unit, st);
  tabs_and_cr_test(unit, record);
  rt::rewind_unit(unit);
}

void read_model_line(int unit, std::span<int32_t> values, WordList& words, int32_t& count) {
  read_model_line_keep(unit, values, words, count, nullptr);
}

void count_random_groups(int unit, int32_t& count) {
  count = 0;
  rt::rewind_unit(unit);
  for (;;) {
    std::string item;
    if (rt::read_list(unit, item) != rt::kIostatOk) break;
    const std::string_view w = rt::trim(item);
    if (w.substr(0, 6) == "OPTION") break;
    if (w.substr(0, 12) == "RANDOM_GROUP") ++count;
  }
  rt::rewind_unit(unit);
}

void read_parameter_file(std::optional<std::string_view> name, int32_t echo) {
  model_parameters& m = model_state();
  m.parfile = parameter_file_name(name);
  const std::string parfile(rt::trim_right(m.parfile));
  if (echo > 0) {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, parfile);
  }
  if (!rt::file_exists(parfile)) rt::stop_with_list("There is no such parameter file.\"" + parfile + "\"");
  rt::close_unit(kParUnit);
  open_text_file(kParUnit, parfile);
  check_tabs_and_cr(kParUnit);
  int32_t expected_groups = 0;
  count_random_groups(kParUnit, expected_groups);

  ModelLines in;
  in.next();
  if (in.count() == -1) rt::stop_with_list("INPUT FILE EMPTY");
  if (in.count() < 1 || in.word(1) != "DATAFILE") rt::stop_with_list("DATAFILE not found");
  const std::string datafile = in.file_name("DATAFILE");
  m.datafile = rt::fixed_length(datafile, kFileNameWidth);
  if (!rt::file_exists(datafile)) {
    rt::stop_with_list("There is no such data file: ", datafile);
  }

  in.keyword("NUMBER_OF_TRAITS", "NUMBER_OF_TRAITS not found");
  m.ntrait = in.positive_count("NUMBER_OF_TRAITS");
  in.keyword("NUMBER_OF_EFFECTS", "NUMBER_OF_EFFECTS not found");
  m.neff = in.positive_count("NUMBER_OF_EFFECTS");
  const int32_t nt = m.ntrait;
  // The counts alone size the model: weigh it before a wrong count asks for
  // gigabytes that overcommit grants and the first touch then fails.
  const double need = model_bytes(m.ntrait, m.neff);
  const int64_t available = rt::memory_available_bytes();
  if (available >= 0 && need > static_cast<double>(available)) {
    rt::stop_with_list("NUMBER_OF_TRAITS " + rt::fmt("(I0)", m.ntrait) + " and NUMBER_OF_EFFECTS " +
                       rt::fmt("(I0)", m.neff) + " need " + rt::fmt("(I0)", static_cast<int64_t>(need)) +
                       " bytes; the memory available is " + rt::fmt("(I0)", available) + " bytes");
  }
  allocate_model(m);

  in.keyword("OBSERVATION(S)", " OBSERVATION(S) not found");
  in.next();
  if (in.count() != nt) {
    rt::stop_with_list(nt, " numbers expected after OBSERVATION(S)");
  }
  in.require_numbers("OBSERVATION(S)", 1, nt);
  for (int32_t t = 1; t <= nt; ++t) m.obs_pos(t) = in.value(t);

  in.keyword("WEIGHT(S)", " WEIGHT(S) not found");
  in.next();
  if (in.count() == 0) {
    m.weight_pos.fill(0);
  } else if (in.count() == 1) {
    in.require_numbers("WEIGHT(S)", 1, 1);
    m.weight_pos.fill(in.value(1));
  } else if (in.count() == nt) {
    in.require_numbers("WEIGHT(S)", 1, nt);
    for (int32_t t = 1; t <= nt; ++t) m.weight_pos(t) = in.value(t);
  } else {
    rt::write_list(
        rt::kStdoutUnit,
        "Values for WEIGHT can be 'empty line' (no weight), a single number (same weight for all lines)");
    rt::stop_with_list("or 'ntrait' numbers (different weights for each trait)");
  }

  read_effects(in, m);

  in.keyword("RANDOM_RESIDUAL", " RANDOM_RESIDUAL not found");
  std::vector<double> block;
  read_block(block, int64_t{nt} * nt, parfile, "error reading RANDOM_RESIDUAL variances");
  std::copy(block.begin(), block.end(), m.R.data());

  int32_t groups = 0;
  for (;;) {
    in.next();
    if (in.count() < 1 || in.word(1) != "RANDOM_GROUP") break;
    ++groups;
    read_group(in, m);
  }
  if (groups != expected_groups) {
    rt::write_line(rt::kStdoutUnit, "ERROR: The program could not read all RANDOM_GROUP in the parameter file - ");
    rt::write_line(rt::kStdoutUnit,
                   "       just read the first " + rt::fmt("(I0)", groups) + " random effect(s) only.");
    rt::write_line(rt::kStdoutUnit,
                   "       There may be a mismatch between the number of effects in a RANDOM_GROUP");
    rt::write_line(rt::kStdoutUnit,
                   "       and the order of (CO)VARIANCES. Please make sure that all the correlated");
    rt::write_line(rt::kStdoutUnit, "       effects are specified in each RANDOM_GROUP.");
    rt::fatal_stop();
  }
}

}  // namespace orvex::model
