// File services of the library. Files are worked on through the unit layer
// where a unit is part of the contract (read_int_file leaves its file open,
// delete_file refuses an open file) and directly otherwise.
#include "model/file_utilities.h"

#include <algorithm>
#include <string>

#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/line_count.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

constexpr size_t kShortEnvWidth = 256;  // PATH, windir, HOME
constexpr size_t kLongEnvWidth = 512;   // TMPPATH, TEMP, TMP

// The variable's value cut to the buffer width, or nothing when it is unset.
std::optional<std::string> env_value(std::string_view name, size_t width) {
  bool found = false;
  std::string v = rt::get_env(name, &found);
  if (!found) return std::nullopt;
  // Only the first width characters are kept, so path_separator never sees a slash that stands
  // further along a long PATH.
  if (v.size() > width) v.resize(width);
  return v;
}

bool is_blank(std::string_view s) { return rt::trim_right(s).empty(); }

// Shared by the integer and double readers. Values are parsed as 32-bit integers in both cases and
// converted afterwards, so the double list receives whole numbers too.
template <class T>
void read_int_list(std::string_view file, std::span<T> list, int32_t& count, int32_t& status) {
  count = 0;
  status = -1;
  const std::string name(rt::trim_right(file));
  if (!rt::file_exists(name)) return;
  // A file that is already connected is read on from its present position, which is what lets a
  // second call continue. Only an unconnected file is opened here, on the first free unit from 10
  // to 10000.
  int unit = rt::unit_of_file(name);
  if (unit < 0) {
    const rt::OpenOptions o = rt::OpenOptions::old_for_reading(name);
    std::string reason;
    if (rt::open_first_free_unit(o, unit, 10, 10000, &reason) != 0) {
      rt::fatal_stop("Cannot open file " + name + ": " + reason);
    }
  }
  // The count moves only after a successful read. If the fourth read fails, count is 3 and list
  // elements from the fourth on keep their old values. End of file and a bad value both end the
  // loop with status 0, so a short count is the caller's only sign.
  for (size_t k = 0; k < list.size(); ++k) {
    int32_t v = 0;
    if (rt::read_list(unit, v) != rt::kIostatOk) break;
    list[k] = static_cast<T>(v);
    count = static_cast<int32_t>(k + 1);
  }
  status = 0;
}

}  // namespace

int32_t get_free_unit(int32_t lowest, int32_t highest, bool downward) {
  return rt::first_free_unit(lowest, highest, downward);
}

int32_t count_lines_text(std::string_view file) {
  const int64_t lines = rt::count_file_lines(file);
  if (lines < 0) return -1;
  // The 64-bit count is capped at INT32_MAX, so the narrowing cannot turn a huge file into a
  // negative number that reads as an error.
  return static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX));
}

void read_failure_stop(int unit, int status) {
  if (status == rt::kIostatEnd) rt::fatal_stop("End of file on unit " + rt::fmt("(I0)", unit));
  rt::fatal_stop("Read error on unit " + rt::fmt("(I0)", unit) + ", status " + rt::fmt("(I0)", status));
}

void count_columns(int unit, int32_t& count, int32_t skip) {
  count = 0;
  std::string line;
  // Runs skip + 1 times and keeps the last line read: with skip 2 the third line is counted. A
  // negative skip acts as 0.
  for (int32_t i = 0; i <= std::max(skip, 0); ++i) {
    const int st = rt::read_line(unit, line);
    if (st != rt::kIostatOk) read_failure_stop(unit, st);
  }
  count = static_cast<int32_t>(rt::split_words(line, false, false).size());
  // The unit goes back to the start of the file, not to where it stood before the call.
  rt::rewind_unit(unit);
}

void read_int_file(std::string_view file, std::span<int32_t> list, int32_t& count, int32_t& status) {
  read_int_list(file, list, count, status);
}

void read_int_file_as_double(std::string_view file, std::span<double> list, int32_t& count, int32_t& status) {
  read_int_list(file, list, count, status);
}

void delete_file(std::string_view file, int32_t& status) {
  const std::string name(rt::trim_right(file));
  if (!rt::file_exists(name)) {
    status = -1;
    return;
  }
  if (rt::unit_of_file(name) >= 0) {
    status = 1;
    return;
  }
  // Status is set to the failure code of the coming step before that step runs, so an early return
  // already carries the right code.
  status = 2;
  const rt::OpenOptions o =
      rt::OpenOptions::old_for_reading(name, rt::OpenForm::unformatted, rt::OpenAccess::stream);
  int unit = -1;
  if (rt::open_first_free_unit(o, unit, 10, 10000) != 0) return;
  status = 3;
  // Success needs both a clean close and the file gone from disk.
  if (rt::close_unit(unit, true) == 0 && !rt::file_exists(name)) status = 0;
}

char path_separator() {
  if (const auto path = env_value("PATH", kShortEnvWidth); path && !is_blank(*path)) {
    // A forward slash is looked for first, so a PATH holding both kinds gives '/'.
    if (path->find('/') != std::string::npos) return '/';
    if (path->find('\\') != std::string::npos) return '\\';
  }
  if (const auto windir = env_value("windir", kShortEnvWidth); windir && windir->find('\\') != std::string::npos) {
    return '\\';
  }
  if (const auto home = env_value("HOME", kShortEnvWidth); home && !is_blank(*home)) {
    if (home->find('/') != std::string::npos) return '/';
    if (home->find('\\') != std::string::npos) return '\\';
  }
  return '/';
}

std::string join_path(std::string_view directory, std::string_view file) {
  // The length comes from the untrimmed arguments. With separator '/', a directory of "data" plus
  // two blanks and the file "a.txt" give 6 + 5 + 1 = 12 characters: "data/a.txt" and two blanks.
  const size_t length = directory.size() + file.size() + 1;
  const std::string_view name = rt::trim_right(file);
  std::string out;
  if (is_blank(directory)) {
    out = name;
  } else {
    const char sep = path_separator();
    std::string_view dir = rt::trim_right(directory);
    // One trailing separator is dropped before one is added, so "data/" and "data" join alike.
    if (dir.size() > 1 && dir.back() == sep) dir = rt::trim_right(dir.substr(0, dir.size() - 1));
    out.append(dir).push_back(sep);
    out.append(name);
  }
  return rt::fixed_length(out, length);
}

void temp_directory(std::string& text) {
  std::fill(text.begin(), text.end(), ' ');
  for (const char* name : {"TMPPATH", "TEMP", "TMP"}) {
    const auto v = env_value(name, kLongEnvWidth);
    if (!v || is_blank(*v)) continue;
    text = rt::fixed_length(rt::adjustl(*v), text.size());
    return;
  }
}

double elapsed_clock_seconds(int32_t start, int32_t end, std::optional<int32_t> rate,
                             std::optional<int32_t> max_count) {
  const rt::SystemClock clock = rt::system_clock();
  // A rate of zero or less becomes 1, which keeps the division below defined.
  const int64_t r = std::max<int64_t>(rate.value_or(clock.rate), 1);
  const int64_t m = max_count.value_or(clock.max);
  // The subtraction is done in 64 bits, because a negative start and a large end can differ by
  // more than 32 bits hold.
  const int64_t ticks = end >= start ? static_cast<int64_t>(end) - start : m - start + end;
  return static_cast<double>(ticks) / static_cast<double>(r);
}

}  // namespace orvex::model
