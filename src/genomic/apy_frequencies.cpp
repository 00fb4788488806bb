// Frequencies from the per-marker called and allele counts, denominators from
// the per-animal called counts or the sums of 2pq over the called markers:
// all from the packed words without unpacking a genotype.
#include "genomic/apy_frequencies.h"

#include <span>
#include <string_view>
#include <vector>

#include "genotypes/packed_counts.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using genotypes::PackedView;

// A genotype takes two bits, so a word holds four per byte: 16 in a 32-bit word, 32 in a 64-bit
// one.
template <class W>
constexpr int64_t slots_of() {
  return static_cast<int64_t>(sizeof(W)) * 4;
}

// The comparison is strict: exactly 5000 animals still run on the calling thread.
int team_for(int64_t nanim) { return nanim > kApyCountsParallelAnimals ? runtime::caller_team() : 1; }

// The matrix cut to the words that nmark genotypes take, after checking that
// it holds them for nanim animals.
template <class W>
PackedView<const W> used_view(std::string_view routine, int64_t nanim, int64_t nmark, PackedView<const W> P) {
  // Rounds up to whole words: with 16 slots, 32 markers take 31 / 16 + 1 = 2 words and 33 take 3.
  // Zero markers need their own branch, because (0 - 1) / 16 truncates to 0 and the formula would
  // ask for one word.
  const int64_t words = nmark > 0 ? (nmark - 1) / slots_of<W>() + 1 : 0;
  // With no animals or no markers nothing will be read, so the test is passed over and an empty
  // view with null data gets through.
  if (nanim > 0 && words > 0 && (P.ncols < nanim || P.nwords < words || P.ld < words || P.data == nullptr))
    runtime::stop_with_list(runtime::fmt("(A,A,A,I0,A,I0,A,I0,A,I0,A)", "ERROR: ", routine,
                                         ": the packed matrix holds ", P.ncols, " animals of ", P.nwords,
                                         " words; ", nanim, " animals of ", words, " words are needed"));
  // The caller's ld is kept so that columns are still found where they are stored, while nwords
  // shrinks to the words needed. compute_denominators relies on this: word nwords - 1 of a column
  // is then the one that holds marker nmark.
  return PackedView<const W>(P.data, words, nanim, P.ld);
}

// A longer vector passes. The callers run this before they write any result.
void require_length(std::string_view routine, std::string_view what, int64_t have, int64_t need) {
  if (have < need)
    runtime::stop_with_list(runtime::fmt("(A,A,A,A,A,I0,A,I0,A)", "ERROR: ", routine, ": the ", what,
                                         " vector has ", have, " entries; ", need, " are needed"));
}

// These overloads pick the 32- or 64-bit count routine from the word type, so that the templates
// below can be written once for both widths.
int allele_counts(PackedView<const uint32_t> P, std::span<int32_t> called, std::span<int32_t> allele, int team) {
  return genotypes::ALLELE_COUNTS_32(P, 'T', called, allele, team);
}
int allele_counts(PackedView<const uint64_t> P, std::span<int32_t> called, std::span<int32_t> allele, int team) {
  return genotypes::ALLELE_COUNTS_64(P, 'T', called, allele, team);
}
int called_counts(PackedView<const uint32_t> P, std::span<int32_t> counts, int team) {
  return genotypes::count_called_per_row32(P, 'T', counts, team);
}
int called_counts(PackedView<const uint64_t> P, std::span<int32_t> counts, int team) {
  return genotypes::count_called_per_row64(P, 'T', counts, team);
}
int called_and_weights(PackedView<const uint32_t> P, std::span<const double> w, std::span<int32_t> counts,
                       std::span<double> sums, int team) {
  return genotypes::count_called_and_weights_per_row32(P, 'T', w, counts, sums, team);
}
int called_and_weights(PackedView<const uint64_t> P, std::span<const double> w, std::span<int32_t> counts,
                       std::span<double> sums, int team) {
  return genotypes::count_called_and_weights_per_row64(P, 'T', w, counts, sums, team);
}

// Called slots of the last word beyond marker nmark: a matrix filled by other
// means may leave bits there, and they are no genotypes.
template <class W>
int32_t called_beyond(W last_word, int64_t nmark) {
  // Slots in use in the last word, 1 to slots_of<W>(). For 35 markers in 32-bit words this is 35 -
  // 34 / 16 * 16 = 3; for 32 markers it is 32 - 16 = 16, a full word.
  const int64_t used = nmark - (nmark - 1) / slots_of<W>() * slots_of<W>();
  // A full word has no slots beyond nmark. Leaving here also keeps the shift below from reaching
  // the whole width of the word, which the language leaves undefined.
  if (used >= slots_of<W>()) return 0;
  // Clears the two low bits of each used slot and keeps the rest: with 3 used slots the lowest 6
  // bits become 0. This rests on the first marker of a word lying in its lowest bits.
  const W beyond = static_cast<W>(~W{0}) << (2 * used);
  // The choice is made at compile time, so each instance contains just the mask and count
  // functions of its own word width.
  if constexpr (sizeof(W) == 4) {
    return genotypes::slot_count32(genotypes::called_mask32(last_word) & beyond);
  } else {
    return genotypes::slot_count64(genotypes::called_mask64(last_word) & beyond);
  }
}

// Takes both counts for all markers in one pass over the matrix and then divides marker by marker.
// Negative counts are treated as 0.
template <class W>
void compute_freq(std::string_view routine, int64_t nanim, int64_t nmark, PackedView<const W> P,
                  runtime::VectorRef<double> freq, bool clear_all) {
  if (nanim < 0) nanim = 0;
  if (nmark < 0) nmark = 0;
  require_length(routine, "frequency", freq.size, nmark);
  const PackedView<const W> used = used_view<W>(routine, nanim, nmark, P);
  // Clearing waits until the length and matrix checks have passed, so a stop there leaves the
  // caller's values as they were. It runs over freq.size, not nmark, and so reaches the entries
  // after the last marker.
  if (clear_all)
    for (int64_t j = 0; j < freq.size; ++j) freq[j] = 0.0;
  // The counts start at 0, so without animals the pass is skipped and each marker gets frequency
  // 0.
  std::vector<int32_t> called(static_cast<size_t>(nmark), 0), allele(static_cast<size_t>(nmark), 0);
  if (nanim > 0) allele_counts(used, called, allele, team_for(nanim));
  for (int64_t j = 0; j < nmark; ++j) {
    // An allele count of 30 over 50 called animals gives 30 * 0.5 / 50 = 0.3, the half standing
    // for the two alleles of an animal. The test of c keeps a marker without calls from becoming 0
    // / 0.
    const int32_t c = called[static_cast<size_t>(j)];
    // The count enters the division as a single-precision real, exact up to 2^24.
    freq[j] = c >= 1 ? static_cast<double>(allele[static_cast<size_t>(j)]) * 0.5 /
                           static_cast<double>(static_cast<float>(c))
                     : 0.0;
  }
}

// Counts first, corrects the counts for slots after the last marker, then derives n_missing and
// the denominators from them. The correction has to come before both uses.
template <class W>
void compute_denominators(std::string_view routine, int64_t nanim, int64_t nmark, PackedView<const W> P,
                          runtime::VectorRef<const double> freq, runtime::VectorRef<double> denom,
                          int64_t& n_missing, int64_t method) {
  if (nanim < 0) nanim = 0;
  if (nmark < 0) nmark = 0;
  require_length(routine, "denominator", denom.size, nanim);
  // The other methods do not read freq, so for them it may be short or empty.
  if (method == 1) require_length(routine, "frequency", freq.size, nmark);
  const PackedView<const W> used = used_view<W>(routine, nanim, nmark, P);
  for (int64_t i = 0; i < denom.size; ++i) denom[i] = 0.0;
  // Set before the early return, so a call without animals still hands back 0 missing and a
  // cleared denom.
  n_missing = 0;
  if (nanim == 0) return;
  const int team = team_for(nanim);
  // Called genotypes per animal give the missing count and the counts of
  // methods 2 to 5; method 1 takes them from the pass that sums its 2pq.
  std::vector<int32_t> called(static_cast<size_t>(nanim), 0);
  // Stays empty unless method is 1; the branch that reads it further down tests the same
  // condition.
  std::vector<double> sums;
  if (method == 1) {
    std::vector<double> w(static_cast<size_t>(nmark));
    // One weight per marker: p = 0.25 gives 0.5 * 0.75 = 0.375. An animal's denominator is the sum
    // of these over its called markers.
    for (int64_t j = 0; j < nmark; ++j) w[static_cast<size_t>(j)] = (2.0 * freq[j]) * (1.0 - freq[j]);
    sums.assign(static_cast<size_t>(nanim), 0.0);
    if (nmark > 0) called_and_weights(used, w, called, sums, team);
  } else if (nmark > 0) {
    called_counts(used, called, team);
  }
  // One word per animal, far apart: on the team, like the pass before it.
  if (nmark > 0) {
#pragma omp parallel for num_threads(team) schedule(static) if (team > 1)
    // The counts cover whole words, so set bits after marker nmark would pass for called genotypes
    // and make the missing count too low. Each iteration changes only its own animal's entry, so
    // the team needs no locking.
    for (int64_t i = 0; i < nanim; ++i)
      called[static_cast<size_t>(i)] -= called_beyond<W>(used.column(i)[used.nwords - 1], nmark);
  }
  // For 100 markers and three animals with 100, 98 and 95 called, this adds 0 + 2 + 5 = 7. The sum
  // is kept in 64 bits because animals times markers can pass the 32-bit range.
  for (int64_t i = 0; i < nanim; ++i) n_missing += nmark - called[static_cast<size_t>(i)];
  if (method == 1) {
    for (int64_t i = 0; i < nanim; ++i) {
      const double d = sums[static_cast<size_t>(i)];
      // The floor keeps a later division by the denominator finite for an animal without usable
      // markers. A NaN sum fails the comparison and is passed on unchanged.
      denom[i] = d < 1e-8 ? 1e-8 : d;
    }
    return;
  }
  // A method outside 1 to 5 is no error here: d becomes 0 and each denominator ends at the floor
  // of 1e-8.
  const bool counts = method >= 2 && method <= 5;
  for (int64_t i = 0; i < nanim; ++i) {
    const double d = counts ? static_cast<double>(called[static_cast<size_t>(i)]) : 0.0;
    denom[i] = d < 1e-8 ? 1e-8 : d;
  }
}

}  // namespace

void COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(int32_t nanim, int32_t nmark, int32_t, PackedView<const uint32_t> P,
                                          runtime::VectorRef<double> freq) {
  compute_freq<uint32_t>("COMPUTE_FREQ_WITH_PACKED_GENOTYPES32", nanim, nmark, P, freq, false);
}
void COMPUTE_FREQ_WITH_PACKED_GENOTYPES64(int32_t nanim, int32_t nmark, int32_t, PackedView<const uint64_t> P,
                                          runtime::VectorRef<double> freq) {
  compute_freq<uint64_t>("COMPUTE_FREQ_WITH_PACKED_GENOTYPES64", nanim, nmark, P, freq, true);
}

void COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(int32_t nanim, int32_t nmark, int32_t, int32_t,
                                            PackedView<const uint32_t> P, runtime::VectorRef<const double> freq,
                                            runtime::VectorRef<double> denom, double, int64_t& n_missing,
                                            int32_t method) {
  compute_denominators<uint32_t>("COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32", nanim, nmark, P, freq, denom, n_missing,
                                 method);
}
void COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64(int32_t nanim, int32_t nmark, int32_t, int32_t,
                                            PackedView<const uint64_t> P, runtime::VectorRef<const double> freq,
                                            runtime::VectorRef<double> denom, double, int64_t& n_missing,
                                            int64_t method) {
  compute_denominators<uint64_t>("COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64", nanim, nmark, P, freq, denom, n_missing,
                                 method);
}

void fill_four_values(std::array<double, 4>& values, double v) { values = {0.0, v, v, v}; }

}  // namespace orvex::genomic
