// Clocks, the local date and the process environment, in the forms the
// Fortran intrinsics SYSTEM_CLOCK, CPU_TIME, DATE_AND_TIME and GET_COMMAND give.
#include "runtime/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace orvex::runtime {

namespace {

// A clock that cannot be read gives 0.0 instead of an error.
double clock_seconds(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The mutex and the word list are function-local statics, built on first use, so they work even
// when called during static initialization. Every access to the words takes this lock.
std::mutex& command_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& command_words() {
  static std::vector<std::string> words;
  return words;
}

}  // namespace

SystemClock system_clock() {
  constexpr int64_t kMax = 2147483647;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Computed in 64 bits, since milliseconds pass the 32-bit range after about 24.9 days; the
  // modulo below then wraps 2147483648 to 0.
  const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return {static_cast<int32_t>(ms % (kMax + 1)), 1000, static_cast<int32_t>(kMax)};
}

double clock_elapsed(const SystemClock& start, const SystemClock& end) {
  int64_t ticks = static_cast<int64_t>(end.count) - start.count;
  // Undoes one wrap: start 2147483000 and end 352 differ by -2147482648, and adding 2147483648
  // gives 1000 ticks, or 1 s at rate 1000.
  if (ticks < 0) ticks += static_cast<int64_t>(end.max) + 1;
  const int32_t rate = end.rate > 0 ? end.rate : 1;
  return static_cast<double>(ticks) / rate;
}

void Stopwatch::act(std::string_view action, double* elapsed) {
  // A start of 0 stands for "not started", so a first call that only reads measures from this
  // moment.
  if (start_ == 0) start_ = system_clock().count;
  // substr accepts actions shorter than three characters, and the comparison is case-sensitive.
  const std::string_view w = action.substr(0, 3);
  if (w == "sta" || w == "beg") {
    start_ = system_clock().count;
    if (elapsed) *elapsed = 0.0;
    return;
  }
  if (!elapsed) return;
  const SystemClock now = system_clock();
  *elapsed = seconds_between(start_, now.count, now.rate, now.max);
}

double Stopwatch::seconds_between(int32_t saved, int32_t current, int32_t rate, int32_t max) {
  if (current >= saved) return static_cast<double>(current - saved) / static_cast<double>(rate);
  // Converting max to double first keeps the sum from overflowing 32 bits.
  return (static_cast<double>(max) + current - saved) / static_cast<double>(rate);
}

double cpu_time() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }

double thread_cpu_time() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }

double wall_time() { return clock_seconds(CLOCK_MONOTONIC); }

DateTime local_date_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  time_t secs = ts.tv_sec;
  // The _r form fills the caller's own tm, so threads do not share a result buffer.
  localtime_r(&secs, &t);
  // tm counts years from 1900 and months from 0; both are shifted to calendar values.
  return {t.tm_year + 1900,
          t.tm_mon + 1,
          t.tm_mday,
          t.tm_hour,
          t.tm_min,
          t.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

std::string get_env(std::string_view name, bool* found) {
  const std::string key(name);
  // getenv needs a terminated string, which a string_view does not promise, hence the copy in key.
  // An empty name counts as unset.
  const char* v = key.empty() ? nullptr : std::getenv(key.c_str());
  // Tells a variable set to the empty string from one that is not set.
  if (found) *found = v != nullptr;
  return v ? std::string(v) : std::string();
}

void set_command_line(int argc, const char* const* argv) {
  std::lock_guard lock(command_mutex());
  auto& words = command_words();
  words.clear();
  // A null entry becomes an empty word so that later arguments keep their positions.
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
}

int command_argument_count() {
  std::lock_guard lock(command_mutex());
  const auto& words = command_words();
  // The program name is not counted; before set_command_line the list is empty and the result is
  // 0, not -1.
  return words.empty() ? 0 : static_cast<int>(words.size()) - 1;
}

std::string command_argument(int i) {
  std::lock_guard lock(command_mutex());
  const auto& words = command_words();
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  if (i < 0 || static_cast<size_t>(i) >= words.size()) return {};
  return words[static_cast<size_t>(i)];
}

// Words are joined without quoting, so an argument that contains blanks cannot be told apart in
// the result.
std::string command_line() {
  std::lock_guard lock(command_mutex());
  const auto& words = command_words();
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace orvex::runtime
