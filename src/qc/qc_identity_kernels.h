// The identity kernels: every pair of animals of one genotype store (or every
// animal of one store against every animal of another) compared on the
// markers both carry, and one line "(4I10,F8.5)" written for each pair whose
// share of equal genotypes exceeds a threshold. One kernel per storage.
#pragma once

#include <cstdint>
#include <vector>

#include "genotypes/genotype_matrix.h"

namespace orvex::qc {

// Column-major genotype store as the kernels see it (element (r, c) 0-based).
template <class T>
using IdentityStore = orvex::genotypes::MatrixRef<const T>;

// Kernel statuses besides 0.
inline constexpr int32_t kIdentityBadLayout = -1;       // layout letter not accepted by the kernel
inline constexpr int32_t kIdentityBadMode = -2;         // mode letter other than S, s, D, d
inline constexpr int32_t kIdentityLengthMismatch = -3;  // the two stores' animals differ in length
inline constexpr int32_t kIdentityWriteFailed = -4;     // a pair line could not be written

// Every kernel takes: the first store; the second store (the same store for
// mode S); the layout letter ('N': an animal is a row, 'T': a column); the
// mode letter ('S': pairs i < j within the first store, 'D': every i of the
// first against every j of the second); the threshold (a pair is written when
// matched / compared > threshold); the pair count (out, set to 0 first); the
// unit of an open formatted file that receives the pair lines (genotype
// indices 1-based); the status (out: 0 or one of the values above; the mode
// is checked before the layout); the thread count (1 or less: serial).
//
// The pair lines are written in ascending order of the first index, then the
// second, whatever the thread count: the pairs are found in parallel, held
// in bounded batches and written in order. On large herds the pairs to
// compare come from keys of blocks of genotypes, which provably include every
// pair that passes; the partners of poorly called animals, whose pairs the
// keys cannot vouch for, come from searches of sorted blocks that provably
// find every one that passes, or else through a sieve with a bound that
// provably keeps every pair that passes (qc_identity_kernels.cpp); the
// lines are those of the all-pairs comparison.

// 32-bit packed words ('T' only); progress "   elapsed k min. ..." lines.
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char layout,
                                         char mode, double threshold, int64_t& npairs, int32_t unit,
                                         int32_t& status, int32_t num_threads = 1);
// One-byte codes ('N' or 'T'); progress "   Checked n individuals in s seconds." lines.
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(IdentityStore<int8_t> g1, IdentityStore<int8_t> g2, char layout,
                                           char mode, double threshold, int64_t& npairs, int32_t unit,
                                           int32_t& status, int32_t num_threads = 1);
// Double-precision values ('N' or 'T'); progress as the one-byte kernel.
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(IdentityStore<double> g1, IdentityStore<double> g2, char layout,
                                             char mode, double threshold, int64_t& npairs, int32_t unit,
                                             int32_t& status, int32_t num_threads = 1);
// 64-bit packed words ('T' only); no progress lines.
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_64(IdentityStore<uint64_t> g1, IdentityStore<uint64_t> g2, char layout,
                                         char mode, double threshold, int64_t& npairs, int32_t unit,
                                         int32_t& status, int32_t num_threads = 1);
// 32-bit packed words ('T' only); no progress lines.
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32_V1(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char layout,
                                            char mode, double threshold, int64_t& npairs, int32_t unit,
                                            int32_t& status, int32_t num_threads = 1);

// How the pairs to compare in full are found.
enum class IdentityMethod {
  automatic,    // blocks where they are expected to be faster, all pairs otherwise
  all_pairs,    // every pair goes through the quick sieve
  blocks,       // the block candidates wherever the data allow them
  blocks_only,  // benchmarks: the block candidates, and where they give up no comparison at all
};

// The kernels' process-wide state, its accessor and its reset.
struct QcIdentityState {
  double progress_interval = 60.0;  // seconds between progress lines; tests lower it
  IdentityMethod method = IdentityMethod::automatic;
  int64_t sample_animals = 1024;         // animals whose genotypes shape the blocks
  int32_t words_per_block = 0;           // 16-genotype words in a block; 0: from the data
  int64_t max_candidates = 0;            // candidate pairs held before giving up; 0: from the herd size
  bool layout_sees_cap = true;           // test hook: false chooses the words per block as if there were no cap
  int64_t part_keys = int64_t{1} << 17;  // keys of one block searched together (about); tests lower it
  int64_t left_out_block = -1;           // test hook: a block whose keys are never made (breaks the guarantee)
  int64_t blocks_per_group = 0;          // blocks whose keys are made in one pass; 0: from a memory budget
  int64_t left_out_query_block = -1;     // test hook: a block that poorly called animals never search
  int32_t query_index_positions = -1;    // positions indexed over each sorted block (0 to 8); -1: from its size
  // Order of the sorted blocks' prefix positions: 1 the sample's, 0 as
  // stored, -1 from the herd size.
  int32_t query_prefix_order = -1;
  int64_t query_stream_entries = int64_t{1} << 16;  // sorted blocks this large write a pass past the caches
  // Figures of the last kernel call, for tests and benchmarks.
  bool last_used_blocks = false;
  int64_t last_blocks = 0;
  int64_t last_words_per_block = 0;
  int32_t last_block_tries = 0;  // tries of the block path (longer blocks after too many candidates)
  double last_agreement =
      0.0;  // share of a sample's pairs agreeing on a whole block (words per block chosen from the data)
  int64_t last_candidates = 0;            // distinct pairs found by the blocks and compared
  int64_t last_direct_pairs = 0;          // pairs checked because the blocks could not vouch for them
  int64_t last_direct_full = 0;           // of those, pairs the sieve kept and compared in full
  int64_t last_query_animals = 0;         // poorly called animals that searched for their partners
  int64_t last_query_direct_animals = 0;  // poorly called animals that kept their direct pairs
  int64_t last_queries = 0;               // searches, one per such animal and block it chose
  int64_t last_query_visits = 0;          // ranges of sorted animals the searches visited
  int64_t last_query_hits = 0;            // animals they found that the keys did not vouch for
  int64_t last_query_pairs = 0;           // distinct pairs among those, compared in full
  double last_query_seconds = 0.0;        // sorting the blocks and searching them
  int64_t last_keys = 0;                  // keys made over all blocks
  int64_t last_key_survivors = 0;         // keys that shared a table slot with another key
  int64_t last_longest_run = 0;           // most animals sharing one key of one block
  int32_t last_part_bits = 0;             // a block's keys were searched in 2^last_part_bits parts
  double last_seconds[3] = {0, 0, 0};     // block path: layout and animals, keys, full comparisons
  double last_key_cpu[2] = {0, 0};        // block path: thread processor seconds making keys, finding repeated ones
  const char* last_fallback = "";  // why the block path gave way to all pairs (empty: it did not, or was not tried)
  // Block path, thread processor seconds comparing candidates and direct
  // pairs in full, and wall seconds of the tries given up before the last.
  double last_compare_cpu[2] = {0, 0};
  double last_retry_seconds = 0.0;
};

// The partition of the genotype positions that the block path uses for a
// store of 32-bit packed words ('T') and a threshold, as the kernels build
// it (tests plant pairs against it). Block b holds the 16-genotype words
// words[first[b]] .. words[first[b + 1] - 1]; of each word only the
// positions whose two bits are set in used[word] count.
struct IdentityBlockPlan {
  bool usable = false;
  int64_t blocks = 0;
  std::vector<int64_t> first;
  std::vector<int64_t> words;
  std::vector<uint32_t> used;
};
IdentityBlockPlan qc_identity_block_plan(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char mode,
                                         double threshold, int32_t num_threads = 1);
QcIdentityState& qc_identity_state();
void reset_qc_identity_state();
// Seconds between progress lines (60 by default); tests lower it and reset it.
void qc_identity_set_progress_interval(double seconds);
void qc_identity_reset_progress_interval();

}  // namespace orvex::qc
