// The genotypes stay packed throughout: the readers pack as they read, the
// counts and denominators work on the 32-bit words. The readers' own statuses
// are folded into this routine's few, which say what went wrong to a caller
// that cannot know the readers.
#include "singlestep/genotype_scaling.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "genomic/apy_frequencies.h"
#include "genotypes/genotype_format.h"
#include "genotypes/marker_file_readers.h"
#include "genotypes/packed_counts.h"
#include "genotypes/plink_bed.h"
#include "genotypes/text_matrix.h"
#include "runtime/big_alloc.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

// Sixteen markers share a word: 16 markers need 1 word, 17 need 2. Subtracting before dividing
// avoids the overflow that adding 15 to a large count could cause.
int64_t words_for_markers(int32_t n_markers) { return n_markers > 0 ? (n_markers - 1) / 16 + 1 : 0; }

}  // namespace

// The status is set to the failure code of each step before that step runs and cleared only on
// success. 11 means the bed reader failed, 1 that the text file's marker count differs, 2 that
// packing the text failed, and -1 that the format is neither of the two.
void read_genotypes_for_blocks(std::string_view file_name, int32_t n_markers, int32_t n_animals,
                               genotypes::PackedView<uint32_t> genotypes, int32_t& status,
                               std::optional<std::span<const int32_t>> column_of_line) {
  status = 0;
  std::string kind;
  genotypes::detect_genotype_format(file_name, kind);
  if (kind.starts_with("bed")) {
    status = 11;
    const int st = genotypes::read_plink_bed(file_name, n_markers, n_animals, 'T', 'N', genotypes,
                                             column_of_line ? *column_of_line : std::span<const int32_t>{});
    if (st == 0) status = 0;
    return;
  }
  if (kind.starts_with("tex")) {
    status = 1;
    int32_t pw = 0, width = 0, precision = 0, count = 0;
    genotypes::scan_text_matrix_file(file_name, pw, width, precision, count);
    // A wrong marker count returns before any line is packed, so the genotypes are still as the
    // caller passed them.
    if (count != n_markers) return;
    status = 2;
    // Byte ranges of the file on the caller's team, each line packed into its column.
    const int st = genotypes::read_markers_pack32_team(file_name, 'T', 'N', pw, n_markers, n_animals,
                                                       column_of_line, genotypes, runtime::caller_team());
    if (st == 0) status = 0;
    return;
  }
  status = -1;
}

// Counts of called genotypes and of alleles per marker are taken first and turned into frequencies
// afterwards, so freq is unwritten on any failure. A failed allocation is reported as -1 instead
// of an exception.
void allele_frequencies_packed32(int32_t n_markers, genotypes::PackedView<const uint32_t> genotypes,
                                 std::span<double> freq, int32_t& status, int32_t num_threads) {
  status = -1;
  if (n_markers < 0 || freq.size() < static_cast<size_t>(n_markers)) return;
  std::vector<int32_t> called, allele_count;
  try {
    called.assign(static_cast<size_t>(n_markers), 0);
    allele_count.assign(static_cast<size_t>(n_markers), 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  const int st = genotypes::ALLELE_COUNTS_32(genotypes, 'T', called, allele_count, num_threads);
  if (st != 0) {
    status = st;
    return;
  }
  // Each called animal carries two alleles, hence the half: 3 alleles over 4 called animals give
  // 0.5·3/4 = 0.375. A marker nobody was called for gets 0 and so adds nothing to the sum of 2pq.
  for (size_t i = 0; i < called.size(); ++i) freq[i] = called[i] >= 1 ? 0.5 * allele_count[i] / called[i] : 0.0;
  status = 0;
}

// An animal's scale is the square root of the full sum of 2pq over its own denominator: 10 against
// 6.4 gives 1.25. Sizes are checked first, and on -1 no output has been written.
void missing_genotype_scales(int32_t n_markers, int32_t n_animals, genotypes::PackedView<const uint32_t> genotypes,
                             std::span<const double> freq, double& sum_2pq, std::span<double> scales,
                             int32_t& status, double* mean_denominator) {
  status = -1;
  if (n_markers < 0 || n_animals < 0 || freq.size() < static_cast<size_t>(n_markers) ||
      scales.size() < static_cast<size_t>(n_animals) || genotypes.ncols < n_animals ||
      (n_animals > 0 && genotypes.nwords < words_for_markers(n_markers)))
    return;
  std::vector<double> d;
  try {
    d.assign(static_cast<size_t>(n_animals), 0.0);
  } catch (const std::bad_alloc&) {
    return;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < n_markers; ++i)
    sum += 2.0 * freq[static_cast<size_t>(i)] * (1.0 - freq[static_cast<size_t>(i)]);
  int64_t missing = 0;
  genomic::COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(
      n_animals, n_markers, static_cast<int32_t>(words_for_markers(n_markers)), 0, genotypes,
      runtime::VectorRef<const double>(freq.data(), n_markers), runtime::VectorRef<double>(d), sum, missing, 1);
  sum_2pq = sum;
  for (int32_t j = 0; j < n_animals; ++j)
    scales[static_cast<size_t>(j)] = std::sqrt(sum / d[static_cast<size_t>(j)]);
  if (mean_denominator) {
    double total = 0.0;
    for (const double v : d) total += v;
    // No animals: nothing to average, 0 rather than 0/0.
    *mean_denominator = n_animals > 0 ? total / static_cast<double>(n_animals) : 0.0;
  }
  status = 0;
}

void allele_frequencies_and_scales_packed32(int32_t n_markers, int32_t n_animals,
                                            genotypes::PackedView<const uint32_t> genotypes, std::span<double> freq,
                                            double& sum_2pq, std::span<double> scales, int32_t& status,
                                            double* mean_denominator, int32_t num_threads) {
  // The frequencies as the first call gives them (its status when it fails,
  // nothing more written); then, unless the sizes ask for the second call's
  // own checks, every animal's denominator summed in marker order as the
  // second call sums it, on the call's team.
  allele_frequencies_packed32(n_markers, genotypes, freq, status, num_threads);
  if (status != 0) return;
  // Empty sizes and views or spans that are too small go to the serial routine, which accepts or
  // refuses them. Past this point there is at least one marker and one animal, so the mean below
  // has a divisor.
  if (n_markers < 1 || n_animals < 1 || scales.size() < static_cast<size_t>(n_animals) ||
      genotypes.ncols < n_animals || genotypes.nwords < words_for_markers(n_markers)) {
    missing_genotype_scales(n_markers, n_animals, genotypes, freq, sum_2pq, scales, status, mean_denominator);
    return;
  }
  // The frequencies left the status at 0; it returns to -1 so that a failed allocation is
  // reported. freq is already filled by then.
  status = -1;
  std::vector<double> two_pq;
  try {
    two_pq.resize(static_cast<size_t>(n_markers));
  } catch (const std::bad_alloc&) {
    return;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < n_markers; ++i) {
    const double f = freq[static_cast<size_t>(i)];
    two_pq[static_cast<size_t>(i)] = 2.0 * f * (1.0 - f);
    sum += two_pq[static_cast<size_t>(i)];
  }
  // The denominators are built in the caller's scales themselves, so after a failure status its
  // contents must not be used as scales.
  const std::span<double> d = scales.first(static_cast<size_t>(n_animals));
  // The view is narrowed to the animals and words in use but keeps the stride, since the caller's
  // array may be larger.
  const genotypes::PackedView<const uint32_t> animals(genotypes.data, words_for_markers(n_markers), n_animals,
                                                      genotypes.ld);
  const int st = genotypes::sum_weights_called_per_row32(animals, 'T', two_pq, d, num_threads);
  if (st != 0) {
    status = st;
    return;
  }
  sum_2pq = sum;
  double total = 0.0;
  for (double& dj : d) {
    // An animal with no called marker would have a denominator of 0. The floor keeps its scale
    // finite: with a sum of 4 it is sqrt(4/1e-8) = 20000. The mean includes the floored values.
    if (dj < 1e-8) dj = 1e-8;
    total += dj;
  }
  if (mean_denominator) *mean_denominator = total / static_cast<double>(n_animals);
  const int team = runtime::team_size(num_threads);
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("missing-genotype scales");
#pragma omp for schedule(static)
    // Each pass reads one denominator and overwrites that same element, so the threads do not
    // depend on each other.
    for (int32_t j = 0; j < n_animals; ++j)
      scales[static_cast<size_t>(j)] = std::sqrt(sum / d[static_cast<size_t>(j)]);
  }
  status = 0;
}

// The coefficients are for alpha + beta·G. Method 1 takes dg to 1 and og to 0; method 2 takes dg
// to da and og to oa, so 1.1, 0.1, 1.0 and 0.05 give beta = 0.95 and alpha = -0.045. Methods 3 and
// 4 only shift by the difference of the overall means, and any other method leaves G unchanged.
void tuning_coefficients(int32_t method, int32_t n_gen, double dg, double og, double da, double oa, double& alpha,
                         double& beta, int32_t* status) {
  const bool means = method == 1 || method == 2;
  const bool overall = method == 3 || method == 4;
  // These inputs would divide by zero. alpha and beta are then left unassigned.
  if ((means && dg == og) || (overall && n_gen < 1)) {
    // The stop does not return, so the status is written only when the caller supplied one.
    if (!status) rt::stop_with_list(kTuningRefused);
    *status = 1;
    return;
  }
  if (method == 1) {
    beta = 1.0 / (dg - og);
    alpha = 1.0 - dg * beta;
  } else if (method == 2) {
    beta = (da - oa) / (dg - og);
    alpha = da - dg * beta;
  } else if (overall) {
    // As a double, n·n cannot overflow; 50000 squared already exceeds a 32-bit integer.
    const double n = n_gen;
    // Overall mean of a matrix with n diagonal elements averaging da and n(n - 1) others averaging
    // oa: n = 2, da = 1 and oa = 0.5 give 0.75.
    const double mean_a = ((oa * (n - 1.0) + da) * n) / (n * n);
    const double mean_g = ((og * (n - 1.0) + dg) * n) / (n * n);
    beta = 1.0;
    alpha = mean_a - mean_g;
  } else {
    beta = 1.0;
    alpha = 0.0;
  }
  if (status) *status = 0;
}

}  // namespace orvex::singlestep
