// Small services of the APY routines: the one wall-clock timer that times their
// phases, the seconds between two clock counts, a free unit number and a
// running account of the memory that arrays take.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/clock.h"

namespace orvex::genomic {

// Process-wide state of these services: one timer start for every caller and
// the memory account in bytes.
struct ApyUtilitiesState {
  runtime::Stopwatch timer;
  double memory_current = 0.0;
  double memory_max = 0.0;
};
ApyUtilitiesState& apy_utilities_state();
void reset_apy_utilities_state();

// A word beginning "sta" or "beg" restarts the timer; the first use of the
// timer in either form also starts it.
void timer_start(std::string_view word);
// As timer_start for "sta"/"beg" (seconds 0); any other word gives the
// wall-clock seconds since the last restart without moving the start.
void timer_stop(std::string_view word, double* seconds = nullptr);

// Seconds from count `start` to count `end` of the system clock at `rate` ticks
// a second, one wrap at `max` allowed; an absent rate or maximum is the clock's.
double apy_clock_seconds(int32_t start, int32_t end, std::optional<int32_t> rate = std::nullopt,
                         std::optional<int32_t> max = std::nullopt);

// The first unit in [low, high] that is not open (from high down with
// `downward`), or -1 when all are open or low > high.
int32_t apy_free_unit(int32_t low = 10, int32_t high = 10000, bool downward = false);

// Accounts for an array of `rank` dimensions (`extents`) of the element type
// `type_code` ("r8", "i4", ...; the first two characters count) under the
// action's first five characters: "new"/"reset" clear the account, "add"/
// "alloc" and "remov"/"deall" add or take away the array's bytes, "show" and
// its companions print the totals; any other word does nothing.
void memory_usage_account(std::string_view action, std::string_view type_code, int32_t rank,
                          std::span<const int32_t> extents, std::string_view name);

}  // namespace orvex::genomic
