// L'Ecuyer's combined multiplicative congruential generator with 32 virtual
// generators whose streams start 2^50 steps apart, each cut into blocks of 2^30
// values. Every variate of the library draws from the current generator.
// The state is process-wide and has no lock: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvex::stats {

inline constexpr int kGenerators = 32;

// Seeds of the 32 generators are indexed 1..32 (element 0 is unused).
using GeneratorSeeds = std::array<int32_t, kGenerators + 1>;

struct rng_state {
  int32_t modulus1 = 0, modulus2 = 0;
  int32_t multiplier1 = 0, multiplier2 = 0;
  int32_t block_multiplier1 = 0, block_multiplier2 = 0;    // multiplier^(2^30) mod modulus
  int32_t stream_multiplier1 = 0, stream_multiplier2 = 0;  // multiplier^(2^50) mod modulus
  GeneratorSeeds initial_seed1{}, initial_seed2{};
  GeneratorSeeds block_seed1{}, block_seed2{};
  GeneratorSeeds current_seed1{}, current_seed2{};
  int32_t current_generator = 1;
  bool seeds_set = false;
  bool initialized = false;
};

// What the gamma variate keeps between calls of one shape (shapes of at least 1).
struct GammaCache {
  float a1 = 0, s2 = 0, s = 0, d = 0;
  float a2 = 0, q0 = 0, b = 0, si = 0, c = 0;
};

// The distribution-function values of the last truncated normal interval, so
// that repeated draws on one interval skip them; and the next draws on it,
// made together with the last one: the k-th of them (k = ahead_used ..
// ahead_count - 1) is the draw while the current generator is
// `ahead_generator` at seeds (ahead_from1[k], ahead_from2[k]), which it then
// advances to (ahead_to1[k], ahead_to2[k]), as drawing it would. Draws are made
// ahead only when the generator stands where the last draw left it (`last_*`),
// that is, when draws on the interval follow one another.
struct TruncationCache {
  static constexpr int kAhead = 3;
  bool valid = false;
  double a = 0, b = 0, mean = 0, variance = 0;
  double sigma = 0, pa = 0, pb = 0;
  int32_t last_generator = 0, last_seed1 = 0, last_seed2 = 0;
  int ahead_count = 0, ahead_used = 0;
  int32_t ahead_generator = 0;
  int32_t ahead_from1[kAhead] = {}, ahead_from2[kAhead] = {}, ahead_to1[kAhead] = {}, ahead_to2[kAhead] = {};
  double ahead_value[kAhead] = {};
  bool never_ahead = false;  // tests: every draw made on its own
};

// The generator and the caches: the library's one process-wide state.
struct RandomLibraryState {
  rng_state generator;
  GammaCache gamma;
  TruncationCache truncation;
};

namespace detail {
inline RandomLibraryState g_random_state;
void rng_first_use();
}  // namespace detail

inline RandomLibraryState& random_state() { return detail::g_random_state; }
// Back to the state of a fresh process (for tests).
void reset_random_state();

// One step of a generator with the constants of `st`: the seeds (s1, s2)
// advance and the integer they give, in 1..2147483562, is returned.
inline int32_t rng_step(const rng_state& st, int32_t& s1, int32_t& s2) {
  // Schrage's method keeps every product within 32 bits.
  int32_t k = s1 / 53668;
  s1 = st.multiplier1 * (s1 - k * 53668) - k * 12211;
  if (s1 < 0) s1 += st.modulus1;
  k = s2 / 52774;
  s2 = st.multiplier2 * (s2 - k * 52774) - k * 3791;
  if (s2 < 0) s2 += st.modulus2;
  int32_t z = s1 - s2;
  if (z < 1) z += st.modulus1 - 1;
  return z;
}

// Next integer of the current generator, in 1..2147483562; seeds with the
// defaults on first use.
inline int32_t rng_next_integer() {
  rng_state& st = random_state().generator;
  if (!st.initialized || !st.seeds_set) [[unlikely]]
    detail::rng_first_use();
  const int g = st.current_generator;
  int32_t s1 = st.current_seed1[g];
  int32_t s2 = st.current_seed2[g];
  const int32_t z = rng_step(st, s1, s2);
  st.current_seed1[g] = s1;
  st.current_seed2[g] = s2;
  return z;
}

// The single-precision uniform of an integer of the generator.
inline float uniform01_of(int32_t z) { return static_cast<float>(z) * 4.656613e-10f; }

// Single-precision uniform in (0, 1): never 0 or 1.
inline float random_uniform01() { return uniform01_of(rng_next_integer()); }

// Writes the moduli and the multipliers; the seeds stay.
void init_generator_constants();
bool set_rng_initialized(bool flag);  // result true
bool rng_initialized();
void rng_seeds_set(bool& flag);
// Seeds generator 1 and derives the other 31 from it; restarts all of them.
void set_all_seeds(int32_t seed1, int32_t seed2);
// Restarts the current generator: -1 at its initial seeds, 0 at its current
// block, 1 at its next block.
void INITGN(int32_t isdtyp);
// Sets the initial seeds of the current generator and restarts it there.
// Seeds outside 1..modulus - 1 of their component stop the program.
void SETSD(int32_t seed1, int32_t seed2);
void GETSD(int32_t& seed1, int32_t& seed2);
void SETCGN(int32_t g);
void get_current_generator(int32_t& g);
// (a * s) mod m, exact, for 0 < a < m and 0 < s < m; stops otherwise.
int32_t MLTMOD(int32_t a, int32_t s, int32_t m);
// Two seeds from the characters of a blank-padded phrase.
void seeds_from_phrase(std::string_view phrase, int32_t& seed1, int32_t& seed2);
// Length without trailing blanks.
int32_t nonblank_length(std::string_view text);

}  // namespace orvex::stats
