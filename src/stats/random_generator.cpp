// Seeding, restarts, jumps and the selection of the current generator.
#include "stats/random_generator.h"

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::stats {

namespace rt = orvex::runtime;

namespace {

// Keeps 32 generator streams in the process-wide random state and moves the current one between
// three pairs of seeds: the start of its stream, the start of its block, and the position of the
// next draw. A draw made before any set-up comes through detail::rng_first_use, which supplies the
// constants and the default seeds. INITGN, SETSD and GETSD stop instead, so the constants must be
// in place before them. Jumps multiply the seeds with MLTMOD rather than stepping through the
// values.
constexpr int32_t kDefaultSeed1 = 1234567890;
constexpr int32_t kDefaultSeed2 = 123456789;

constexpr std::string_view kCalledBefore = " called before random number generator ";
constexpr std::string_view kAbortTail = " initialized -- abort!";
constexpr std::string_view kSeedsOutOfRange = " Seeds out of range in SETSD - ABORT!";

// The "called before initialisation" stop of INITGN, SETSD and GETSD.
void require_initialized(std::string_view routine) {
  if (random_state().generator.initialized) return;
  const std::string head = " " + std::string(routine) + std::string(kCalledBefore);
  rt::write_list(rt::kStdoutUnit, head, kAbortTail);
  rt::fatal_stop(head + "initialized");
}

// Works only on st.current_generator, which is why set_all_seeds moves that index to reach the
// other streams. The block seeds are reset too, so a later INITGN(0) also returns to the start of
// the stream.
void restart_current_at_initial() {
  rng_state& st = random_state().generator;
  const int g = st.current_generator;
  st.block_seed1[g] = st.initial_seed1[g];
  st.block_seed2[g] = st.initial_seed2[g];
  st.current_seed1[g] = st.block_seed1[g];
  st.current_seed2[g] = st.block_seed2[g];
}

}  // namespace

// Clears the gamma and truncation caches along with the generator, so nothing kept for an earlier
// shape or interval survives.
void reset_random_state() { random_state() = RandomLibraryState{}; }

void detail::rng_first_use() {
  rng_state& st = random_state().generator;
  if (!st.initialized) init_generator_constants();
  if (!st.seeds_set) set_all_seeds(kDefaultSeed1, kDefaultSeed2);
}

void init_generator_constants() {
  rng_state& st = random_state().generator;
  st.modulus1 = 2147483563;
  st.modulus2 = 2147483399;
  st.multiplier1 = 40014;
  st.multiplier2 = 40692;
  st.block_multiplier1 = 1033780774;
  st.block_multiplier2 = 1494757890;
  st.stream_multiplier1 = 2082007225;
  st.stream_multiplier2 = 784306273;
  st.initialized = true;
}

bool set_rng_initialized(bool flag) {
  random_state().generator.initialized = flag;
  return true;
}

bool rng_initialized() { return random_state().generator.initialized; }

void rng_seeds_set(bool& flag) { flag = random_state().generator.seeds_set; }

void set_all_seeds(int32_t seed1, int32_t seed2) {
  rng_state& st = random_state().generator;
  // The loop below borrows current_generator to choose the stream to restart; the caller's choice
  // is put back at the end.
  const int32_t g0 = st.current_generator;
  st.seeds_set = true;
  if (!st.initialized) init_generator_constants();
  st.initial_seed1[1] = seed1;
  st.initial_seed2[1] = seed2;
  st.current_generator = 1;
  restart_current_at_initial();
  for (int g = 2; g <= kGenerators; ++g) {
    // Stream g is derived from stream g - 1, so the order matters. A seed outside 1..modulus - 1
    // is stopped by MLTMOD at g = 2.
    st.initial_seed1[g] = MLTMOD(st.stream_multiplier1, st.initial_seed1[g - 1], st.modulus1);
    st.initial_seed2[g] = MLTMOD(st.stream_multiplier2, st.initial_seed2[g - 1], st.modulus2);
    st.current_generator = g;
    restart_current_at_initial();
  }
  st.current_generator = g0;
}

void INITGN(int32_t isdtyp) {
  require_initialized("INITGN");
  rng_state& st = random_state().generator;
  const int g = st.current_generator;
  if (isdtyp == -1) {
    st.block_seed1[g] = st.initial_seed1[g];
    st.block_seed2[g] = st.initial_seed2[g];
  } else if (isdtyp == 1) {
    // The jump starts from the beginning of the block, not from the current seeds, so it lands on
    // the same place however many values of the block were used.
    st.block_seed1[g] = MLTMOD(st.block_multiplier1, st.block_seed1[g], st.modulus1);
    st.block_seed2[g] = MLTMOD(st.block_multiplier2, st.block_seed2[g], st.modulus2);
  } else if (isdtyp != 0) {
    rt::fatal_stop("ISDTYP NOT IN RANGE");
  }
  st.current_seed1[g] = st.block_seed1[g];
  st.current_seed2[g] = st.block_seed2[g];
}

void SETSD(int32_t seed1, int32_t seed2) {
  require_initialized("SETSD");
  rng_state& st = random_state().generator;
  // A seed of 0 would pin its component at 0 for ever, and one outside the
  // modulus would leave the range that the step keeps.
  if (seed1 < 1 || seed1 >= st.modulus1 || seed2 < 1 || seed2 >= st.modulus2) {
    rt::write_list(rt::kStdoutUnit, kSeedsOutOfRange);
    rt::write_list(rt::kStdoutUnit, " SEED1 = ", seed1, " SEED2 = ", seed2);
    rt::write_list(rt::kStdoutUnit, " SETSD requires: 0 < SEED1 <", st.modulus1, " and 0 < SEED2 <", st.modulus2);
    rt::fatal_stop(kSeedsOutOfRange);
  }
  const int g = st.current_generator;
  st.initial_seed1[g] = seed1;
  st.initial_seed2[g] = seed2;
  restart_current_at_initial();
}

void GETSD(int32_t& seed1, int32_t& seed2) {
  require_initialized("GETSD");
  const rng_state& st = random_state().generator;
  // Given to SETSD later, these seeds resume the sequence here, but the stream and block starts
  // then move here as well.
  seed1 = st.current_seed1[st.current_generator];
  seed2 = st.current_seed2[st.current_generator];
}

void SETCGN(int32_t g) {
  if (g < 1 || g > kGenerators) {
    rt::write_list(rt::kStdoutUnit, " Generator number out of range in SETCGN:", " Legal range is 1 to ",
                   kGenerators, " -- ABORT!");
    rt::fatal_stop(" Generator number out of range in SETCGN");
  }
  random_state().generator.current_generator = g;
}

void get_current_generator(int32_t& g) { g = random_state().generator.current_generator; }

int32_t MLTMOD(int32_t a, int32_t s, int32_t m) {
  if (!(a > 0 && a < m && s > 0 && s < m)) {
    rt::write_list(rt::kStdoutUnit, " A, M, S out of order in MLTMOD - ABORT!");
    rt::write_list(rt::kStdoutUnit, " A = ", a, " S = ", s, " M = ", m);
    rt::write_list(rt::kStdoutUnit, " MLTMOD requires: 0 < A < M; 0 < S < M");
    rt::fatal_stop(" A, M, S out of order in MLTMOD - ABORT!");
  }
  // Both factors are below 2^31, so the product stays below 2^62 and fits 64 bits.
  return static_cast<int32_t>(static_cast<int64_t>(a) * s % m);
}

// An empty or all-blank phrase returns the default seeds. The additions are modulo 2^30, so the
// same characters in another order give the same seeds.
void seeds_from_phrase(std::string_view phrase, int32_t& seed1, int32_t& seed2) {
  static constexpr std::string_view kTable =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+[];:'\"<>?,./";
  static constexpr int32_t kWeight[5] = {1, 64, 4096, 262144, 16777216};
  constexpr int32_t kTwo30 = 1 << 30;
  seed1 = kDefaultSeed1;
  seed2 = kDefaultSeed2;
  const int32_t n = nonblank_length(phrase);
  for (int32_t pos = 0; pos < n; ++pos) {
    const size_t at = kTable.find(phrase[static_cast<size_t>(pos)]);
    int32_t i = at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
    i %= 64;
    // Places from 64 on wrap: '#' is character 65 and shares code 1 with 'a'. '@' at 64 and
    // characters outside the table, inner blanks included, come to 0 and take 63.
    if (i == 0) i = 63;
    int32_t v[6];
    for (int j = 1; j <= 5; ++j) {
      // Keeps v within 1..63: for 'a', i is 1 and v[1] to v[5] become 63, 62, 61, 60 and 59.
      v[j] = i - j;
      if (v[j] < 1) v[j] += 63;
    }
    for (int j = 1; j <= 5; ++j) {
      // No overflow: the largest term is 16777216 * 63 = 1056964608, added to a seed below 2^30.
      // The default seed1 exceeds 2^30, but meets only the weight 1 before its first reduction.
      seed1 = (seed1 + kWeight[j - 1] * v[j]) % kTwo30;
      seed2 = (seed2 + kWeight[j - 1] * v[6 - j]) % kTwo30;
    }
  }
}

int32_t nonblank_length(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return static_cast<int32_t>(n);
}

}  // namespace orvex::stats
