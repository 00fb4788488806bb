// Clocks, the date and the process environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::runtime {

// SYSTEM_CLOCK with 32-bit integers: a tick count that wraps at count_max back
// to 0, ticks per second (1000) and count_max (2^31 - 1).
struct SystemClock {
  int32_t count;
  int32_t rate;
  int32_t max;
};
SystemClock system_clock();
// Seconds elapsed from `start` to `end` with one wrap allowed.
double clock_elapsed(const SystemClock& start, const SystemClock& end);

// A module's stopwatch on the 32-bit system clock: one start count shared by the
// module's users. An action whose first three characters are "sta" or "beg"
// restarts it (elapsed 0); any other action reads the seconds since the start
// without moving it, so several readings measure from one start (one wrap of
// the counter allowed). The first use of a fresh stopwatch also sets the start.
class Stopwatch {
 public:
  void act(std::string_view action, double* elapsed = nullptr);
  // Seconds from `saved` to `current` of a counter with `rate` ticks a second
  // that runs up to `max` and starts again: below `saved` it wrapped once,
  // ((max - saved) + current) / rate.
  static double seconds_between(int32_t saved, int32_t current, int32_t rate, int32_t max);

 private:
  int32_t start_ = 0;
};

// Processor time of the process in seconds (CPU_TIME).
double cpu_time();
// Processor time of the calling thread in seconds.
double thread_cpu_time();
// Wall-clock seconds from an arbitrary origin, as omp_get_wtime gives it.
double wall_time();

struct DateTime {
  int year, month, day, hour, minute, second, millisecond;
};
// The local date and time (DATE_AND_TIME values).
DateTime local_date_time();

// The value of an environment variable, or "" (found = false) when unset.
std::string get_env(std::string_view name, bool* found = nullptr);

// The arguments of the program; set once from main.
void set_command_line(int argc, const char* const* argv);
// Number of arguments after the program name (COMMAND_ARGUMENT_COUNT).
int command_argument_count();
// Argument i (0 is the program name), or "" when out of range.
std::string command_argument(int i);
// The whole command line: program name and arguments joined by one blank.
std::string command_line();

}  // namespace orvex::runtime
