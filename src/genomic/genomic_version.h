// Services the family's programs call around the genomic library's set-up: the
// version report, the default OpenMP thread count and the thread-count setters,
// the message-level setter, the genomic and set-up timers, the processor clock
// and the mean of a real vector.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

inline constexpr std::string_view genomic_version = "1.316";

// The threads OpenMP is limited to when OMP_NUM_THREADS is not set (or too long to read).
inline constexpr int32_t kLimitedOmpThreads = 4;

// Process-wide state of these services.
struct GenomicServicesState {
  int32_t nthreads = 0;     // thread count of the genomic computations; 0: not set
  int32_t nthreadsiod = 0;  // thread count of the iteration-on-data programs' products
  runtime::Stopwatch genomic_timer;
  runtime::Stopwatch setup_timer;
};
GenomicServicesState& genomic_services_state();
void reset_genomic_services_state();

// "Genomic module 1.316 no MKL  ", the team of the OpenMP default, the first
// eight characters of OMP_STACKSIZE and the compiler.
void SHOW_GENOMIC_VERSION();

// Makes `requested` (when above 0), else a valid OMP_NUM_THREADS, else the
// current maximum (or kLimitedOmpThreads when the variable is not set) the
// OpenMP default for later regions; verbosity above 0 says which. Returns the
// count set.
int32_t SET_DEFAULT_OMP_NUM_THREADS(std::optional<int32_t> requested = std::nullopt,
                                    std::optional<int32_t> verbosity = std::nullopt);

// previous = OpenMP's current maximum; a request above 0 becomes the default.
void exchange_num_threads(int32_t requested, int32_t& previous);

// nthreads (nthreadsiod) = n when n is 2 or more, else 1.
void set_genomic_num_threads(int32_t n);
void set_second_num_threads(int32_t n);

// Prints "** Setting MSG - old msg:", the level, "new msg:" and `level`
// (list-directed), then makes `level` the library's message level.
void set_msg_level(int32_t level);

// Genomic and set-up timers: a word beginning "sta" or "beg" (case counts)
// restarts the timer (seconds 0); any other word gives the wall-clock seconds
// since the last restart without moving it. The first use starts a timer.
void genomic_timer_start(std::string_view word);
void genomic_timer_stop(std::string_view word, double* seconds = nullptr);
void setup_timer_start(std::string_view word);
void setup_timer_stop(std::string_view word, double* seconds = nullptr);

// Processor time of the process in seconds, single precision.
float genomic_cpu_seconds();

// The mean of the elements (0.0 for none).
double mean_real8(runtime::VectorRef<const double> v);

}  // namespace orvex::genomic
