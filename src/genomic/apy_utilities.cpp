// The APY timer, clock arithmetic, unit search and memory account. The words
// of the account are matched as fixed-length texts: an action on its first
// five characters (so "shows" is no "show") and a type code on its first two.
#include "genomic/apy_utilities.h"

#include <string>
#include <string_view>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

// One row of the lookup table: the exact two-character spelling, the bytes one element takes, and
// the name printed in the account line.
struct ElementType {
  std::string_view code;
  int32_t size;
  std::string_view name;
};

// The comparison is case-sensitive, so each accepted spelling has its own row. Only two characters
// are compared: "double" is found as "do" with 8 bytes, "integer" as "in" with 4.
constexpr ElementType kElementTypes[] = {
    {"r4", 4, "real(4)"},    {"R4", 4, "real(4)"},    {"si", 4, "real(4)"},    {"SI", 4, "real(4)"},
    {"Si", 4, "real(4)"},    {"re", 4, "real(4)"},    {"RE", 4, "real(4)"},    {"Re", 4, "real(4)"},
    {"r8", 8, "real(8)"},    {"R8", 8, "real(8)"},    {"do", 8, "real(8)"},    {"DO", 8, "real(8)"},
    {"Do", 8, "real(8)"},    {"i4", 4, "integer(4)"}, {"I4", 4, "integer(4)"}, {"in", 4, "integer(4)"},
    {"IN", 4, "integer(4)"}, {"In", 4, "integer(4)"}, {"i8", 8, "integer(8)"}, {"I8", 8, "integer(8)"},
    {"i1", 1, "integer(1)"}, {"I1", 1, "integer(1)"}, {"i2", 2, "integer(2)"}, {"I2", 2, "integer(2)"},
    {"lo", 4, "logical"},    {"LO", 4, "logical"},    {"Lo", 4, "logical"},
};
// Cut to the ten characters the type name has.
constexpr ElementType kUnknownType = {"", 4, "unknwon_ty"};

enum class Action { reset, add, remove, show, none };

struct ActionWord {
  std::string_view word;  // as five characters, blank-padded
  Action action;
};

// Words must stay exactly five characters, since action_of pads or cuts its input before
// comparing: "new" becomes "new  " and "deallocate" becomes "deall". A shorter entry would never
// match.
constexpr ActionWord kActions[] = {
    {"new  ", Action::reset},  {"reset", Action::reset},  {"add  ", Action::add},  {"alloc", Action::add},
    {"remov", Action::remove}, {"deall", Action::remove}, {"show ", Action::show}, {"print", Action::show},
    {"curre", Action::show},   {"now  ", Action::show},   {"statu", Action::show}, {"stat ", Action::show},
    {"usage", Action::show},   {"memor", Action::show},
};

constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

// An unlisted code does not stop the run; it is accounted at the 4 bytes of kUnknownType. The
// returned reference points to constant data and stays valid.
const ElementType& element_type(std::string_view code) {
  const std::string c = runtime::fixed_length(code, 2);
  for (const auto& t : kElementTypes)
    if (t.code == c) return t;
  return kUnknownType;
}

Action action_of(std::string_view word) {
  const std::string w = runtime::fixed_length(word, 5);
  for (const auto& a : kActions)
    if (a.word == w) return a.action;
  return Action::none;
}

}  // namespace

ApyUtilitiesState& apy_utilities_state() {
  static ApyUtilitiesState state;
  return state;
}

// Restores the timer as well as the account, whereas the "reset" action of memory_usage_account
// clears only the two totals.
void reset_apy_utilities_state() { apy_utilities_state() = ApyUtilitiesState{}; }

void timer_start(std::string_view word) { apy_utilities_state().timer.act(word); }

// Acts on the same stopwatch as timer_start, so a start word given here also moves the start that
// other callers measure from.
void timer_stop(std::string_view word, double* seconds) { apy_utilities_state().timer.act(word, seconds); }

double apy_clock_seconds(int32_t start, int32_t end, std::optional<int32_t> rate, std::optional<int32_t> max) {
  // The clock is read only when a value is missing, and one reading supplies both. A value the
  // caller gave is kept.
  if (!rate || !max) {
    const runtime::SystemClock clock = runtime::system_clock();
    if (!rate) rate = clock.rate;
    if (!max) max = clock.max;
  }
  // In 64 bits: a wrapped difference max + end - start can pass 2^31.
  int64_t ticks = static_cast<int64_t>(end) - start;
  // An end below the start is taken as one wrap of the counter. With start 2147483000, end 500 and
  // max 2147483647, ticks go from -2147482500 to 1147, which is 1.147 seconds at rate 1000.
  if (end < start) ticks += *max;
  return static_cast<double>(ticks) / static_cast<double>(*rate);
}

int32_t apy_free_unit(int32_t low, int32_t high, bool downward) {
  return runtime::first_free_unit(low, high, downward);
}

void memory_usage_account(std::string_view action, std::string_view type_code, int32_t rank,
                          std::span<const int32_t> extents, std::string_view name) {
  const Action act = action_of(action);
  // An unlisted word leaves before anything is changed or printed.
  if (act == Action::none) return;
  ApyUtilitiesState& st = apy_utilities_state();
  if (act == Action::reset) {
    st.memory_current = 0.0;
    st.memory_max = 0.0;
    return;
  }
  if (act == Action::show) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F9.3,A,F9.3,A)",
                       "# MEMORY         max =", st.memory_max / kBytesPerGb,
                       " GB; current =", st.memory_current / kBytesPerGb, " GB");
    return;
  }
  const ElementType& type = element_type(type_code);
  // A rank outside 1..3, or fewer extents than the rank, accounts nothing.
  const bool known = rank >= 1 && rank <= 3 && extents.size() >= static_cast<size_t>(rank);
  int64_t first = 0, second = 0;
  double bytes = 0.0;
  if (known) {
    first = extents[0];
    // Dimensions after the first are folded into one factor, so every rank fits the same "first x
    // second" print. Extents 10, 20, 30 give 10 and 600, and with 8-byte elements 48000 bytes. The
    // cast makes the product 64-bit.
    second = rank == 1 ? 1 : rank == 2 ? extents[1] : static_cast<int64_t>(extents[1]) * extents[2];
    bytes = static_cast<double>(first) * static_cast<double>(second) * type.size;
  }
  const bool add = act == Action::add;
  // Only an addition can raise the peak; a removal leaves memory_max as it was.
  if (add) {
    st.memory_current += bytes;
    if (st.memory_current > st.memory_max) st.memory_max = st.memory_current;
  } else {
    // The bytes come from this call's own extents and type, not from a record of the earlier
    // addition, so both calls must pass the same values for the total to return.
    st.memory_current -= bytes;
  }
  // The line is printed even when nothing was accounted; it then shows 0 x 0 and 0 bytes.
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F9.3,A,F9.3,A,I0,A,I0,A,I0,A,F9.3,A,A,A,A)",
                     add ? "# MEMORY alloc   max =" : "# MEMORY dealloc max =", st.memory_max / kBytesPerGb,
                     " GB; current =", st.memory_current / kBytesPerGb,
                     add ? " GB; this alloc   = " : " GB; this dealloc = ", first, " x ", second, " x ", type.size,
                     " bytes =", bytes / kBytesPerGb, " GB as ", runtime::trim_right(type.name), ": ",
                     runtime::trim_right(name));
}

}  // namespace orvex::genomic
