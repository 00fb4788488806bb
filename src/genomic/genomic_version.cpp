// The version and thread reports, the thread and message setters, the timers
// and the mean. The regions opened here only record the team that runs them.
#include "genomic/genomic_version.h"

#include <omp.h>

#include <string>

#include "dense/blas_frame.h"
#include "genomic/genomic_options.h"
#include "model/model_parameters.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;

// The team the OpenMP default gives a region, as its master thread sees it.
int32_t default_team(const char* label) {
  int32_t team = 1;
#pragma omp parallel
  {
    runtime::note_team(label);
#pragma omp master
    // Only the master thread writes the shared variable, so there is no race, and the end of the
    // region makes the value visible to the return.
    team = omp_get_num_threads();
  }
  return team;
}

// OpenMP's current maximum, read inside a region as the set-up does.
int32_t maximum_in_region(const char* label) {
  int32_t count = 1;
#pragma omp parallel
  {
    runtime::note_team(label);
#pragma omp master
    count = omp_get_max_threads();
  }
  return count;
}

void write_count_note(std::string_view text, int32_t count) {
  runtime::write_line(kStdoutUnit, "");
  runtime::write_fmt(kStdoutUnit, "(A,I0)", text, count);
  runtime::write_line(kStdoutUnit, "");
}

}  // namespace

// The state is built on the first call. A reset assigns into the same object, so references
// obtained earlier stay valid but see the new values.
GenomicServicesState& genomic_services_state() {
  static GenomicServicesState state;
  return state;
}

void reset_genomic_services_state() { genomic_services_state() = GenomicServicesState{}; }

void SHOW_GENOMIC_VERSION() {
  const bool mkl = dense::mkl_in_use();
  // Padding to eight characters leaves two blanks after "no MKL".
  const std::string note = runtime::fixed_length(mkl ? "with MKL" : "no MKL", 8);
  const int32_t mkl_threads = mkl ? dense::mkl_thread_count() : 1;
  const std::string mkl_version = dense::mkl_version_string(198);
  runtime::write_line(kStdoutUnit, "Genomic module " + std::string(genomic_version) + " " + note);
  if (!runtime::trim(mkl_version).empty()) runtime::write_line(kStdoutUnit, runtime::trim_right(mkl_version));
  // The number reported as OMP_NUM_THREADS is the size of a team actually opened, not the text of
  // the variable.
  const int32_t team = default_team("SHOW_GENOMIC_VERSION");
  const std::string stacksize = runtime::fixed_length(runtime::get_env("OMP_STACKSIZE"), 8);
  runtime::write_fmt(kStdoutUnit, "(A,I0,A)", "  OMP_NUM_THREADS=", team, " (supposed to be changed by options)");
  if (mkl) runtime::write_fmt(kStdoutUnit, "(A,I0)", "  MKL_MAX_THREADS=", mkl_threads);
  runtime::write_line(kStdoutUnit, "  OMP_STACKSIZE=" + stacksize);
  model::print_compiler_info();
}

// The sources are tried in order and the first one present decides: the argument, the environment
// variable, then the fixed limit. Each path sets the run's thread count before it returns.
int32_t SET_DEFAULT_OMP_NUM_THREADS(std::optional<int32_t> requested, std::optional<int32_t> verbosity) {
  const int32_t v = verbosity.value_or(0);
  int32_t c = maximum_in_region("SET_DEFAULT_OMP_NUM_THREADS");
  if (requested) {
    // A request of 8 sets 8. A request of 0 or less keeps the current maximum and still returns
    // here, without looking at the variable.
    if (*requested > 0) c = *requested;
    runtime::set_run_threads(c);
    if (v > 0) write_count_note(" * The default number of OpenMP threads = ", c);
    return c;
  }
  bool found = false;
  const std::string value = runtime::get_env("OMP_NUM_THREADS", &found);
  // The variable is read into 16 characters: a longer value counts as unreadable.
  if (found && value.size() <= 16) {
    int32_t n = 0;
    // A value of "6" gives 6, while "0" or text that is no number keeps the current maximum;
    // neither falls through to the limit below.
    if (runtime::list_read_str(value, n) == runtime::kIostatOk && n > 0) c = n;
    runtime::set_run_threads(c);
    if (v > 0) write_count_note(" * The default number of OpenMP threads by \"OMP_NUM_THREADS\" = ", c);
    return c;
  }
  c = kLimitedOmpThreads;
  runtime::set_run_threads(c);
  // Level 1 prints the short note and level 2 or more the full advice; at 0 or below the limit is
  // applied silently.
  if (v == 1) {
    write_count_note(" * The limited number of OpenMP threads = ", c);
  } else if (v >= 2) {
    runtime::write_line(kStdoutUnit, "");
    runtime::write_line(kStdoutUnit, " NOTE: An environment variable \"OMP_NUM_THREADS\" is not found.");
    runtime::write_fmt(kStdoutUnit, "(A,I0,A)", "       This program will use only ", c,
                       " thread(s) to avoid the use");
    for (std::string_view line : {
             "       of all computing cores. This number should be enough in many cases.",
             "       If you still need more threads, set a environmental variable.",
             "       (example with 8 threads)",
             "           export OMP_NUM_THREADS=8   (Bash in Linux/macOS)",
             "           setenv OMP_NUM_THREADS 8   (Csh)",
             "       You can put this command in your start-up script (e.g. \".bash_profile\").",
             "",
         })
      runtime::write_line(kStdoutUnit, line);
  }
  return c;
}

// The old maximum is read before the new one is set, so a caller can restore it later by passing
// previous back as the request.
void exchange_num_threads(int32_t requested, int32_t& previous) {
  previous = runtime::max_threads();
  if (requested > 0) runtime::set_run_threads(requested);
}

// Only the stored count changes, not OpenMP's own setting. Since 0 and negative numbers become 1,
// the "not set" value 0 comes back only through a reset.
void set_genomic_num_threads(int32_t n) { genomic_services_state().nthreads = n >= 2 ? n : 1; }

void set_second_num_threads(int32_t n) { genomic_services_state().nthreadsiod = n >= 2 ? n : 1; }

// The old level must be printed before the assignment, because msg refers to the option itself.
void set_msg_level(int32_t level) {
  int32_t& msg = genomic_options_state().msg;
  runtime::write_list(kStdoutUnit, "** Setting MSG - old msg:", msg, "new msg:", level);
  msg = level;
}

// The word, not the function's name, decides whether the timer restarts; start and stop differ
// only in handing back the seconds.
void genomic_timer_start(std::string_view word) { genomic_services_state().genomic_timer.act(word); }

void genomic_timer_stop(std::string_view word, double* seconds) {
  genomic_services_state().genomic_timer.act(word, seconds);
}

void setup_timer_start(std::string_view word) { genomic_services_state().setup_timer.act(word); }

void setup_timer_stop(std::string_view word, double* seconds) {
  genomic_services_state().setup_timer.act(word, seconds);
}

// Single precision coarsens long runs: near 200000 seconds, neighbouring values lie 1/64 second
// apart.
float genomic_cpu_seconds() { return static_cast<float>(runtime::cpu_time()); }

double mean_real8(runtime::VectorRef<const double> v) {
  // A 64-bit count: a 32-bit one would turn the mean of a longer vector into 0.
  const int64_t n = v.size;
  if (n <= 0) return 0.0;
  // Eight running sums take every eighth element each. With n = 20 they cover the first 16, and
  // the last loop adds the other 4.
  double part[8] = {};
  int64_t i = 0;
  if (v.stride == 1) {
    for (; i + 8 <= n; i += 8)
      for (int k = 0; k < 8; ++k) part[k] += v.data[i + k];
  }
  // The fixed grouping keeps the rounding repeatable. A vector with another stride leaves the
  // partial sums at zero and is summed wholly by the loop below, so its last digits may differ.
  double sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
  for (; i < n; ++i) sum += v[i];
  return sum / static_cast<double>(n);
}

}  // namespace orvex::genomic
