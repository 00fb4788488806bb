// The APY road from packed genotypes to the APY G-inverse: the minimal
// preparation of frequencies and factors, the APY G blocks, and the drivers of
// the inverse kernels with the file of P.
#include "genomic/grm_apy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "genomic/apy_dense_inverse.h"
#include "genomic/apy_frequencies.h"
#include "genomic/apy_g_blocks.h"
#include "genomic/apy_inverse_kernels.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_build.h"
#include "genomic/grm_files.h"
#include "genomic/wall_time_line.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;
using rt::kStdoutUnit;

namespace {

// The choice of frequencies 0..4 shared by the centring and the scaling
// (5, all 0, only for the centring).
std::vector<double> chosen_frequencies(int32_t which, bool allow_zero, const std::vector<double>& computed,
                                       const std::vector<double>& from_file, double mean_computed, double fixed) {
  // The result has one entry per marker in each accepted case, its length taken from the computed
  // frequencies; from_file must therefore already be that long when choice 0 is used.
  const size_t n = computed.size();
  switch (which) {
    case 0:
      return from_file;
    case 1:
      return std::vector<double>(n, 0.5);
    case 2:
      return computed;
    case 3:
      return std::vector<double>(n, mean_computed);
    case 4:
      return std::vector<double>(n, fixed);
    case 5:
      // Without allow_zero a choice of 5 leaves the switch and ends in the same stop as an unknown
      // number.
      if (allow_zero) return std::vector<double>(n, 0.0);
      break;
    default:
      break;
  }
  rt::stop_with_list(qc_msg::kWrongFreq, which);
}

// The weights file of the APY road: one value per record, exactly n of
// them, each finite and at least 0 (its square root scales the markers).
std::vector<double> read_apy_weights(const std::string& name, int32_t n, int32_t& input_status) {
  open_error_stop(name);
  rt::LineReader reader;
  if (reader.open(name) != 0) rt::stop_with_lines({std::string(qc_msg::kCannotRead) + name});
  // A negative n gives an empty vector instead of a huge unsigned size; the count check at the end
  // then stops.
  std::vector<double> w(static_cast<size_t>(std::max(n, 0)), 0.0);
  int32_t k = 0;
  int64_t line_number = 0;
  std::string_view line;
  // Starting from end-of-file makes a file without values report the end of input rather than a
  // successful read.
  input_status = rt::kIostatEnd;
  while (reader.next(line)) {
    ++line_number;
    // A list-directed read of one value takes it from the next record that has one.
    if (rt::trim(line).empty()) continue;
    double x = 0.0;
    input_status = rt::list_read_str(line, x);
    // An unreadable value ends the loop with its own status kept, and k then counts the values
    // stored before it.
    if (input_status != rt::kIostatOk) break;
    ++k;
    // Tested before the store, so the index k - 1 stays inside w: with n = 3 a fourth value stops
    // here.
    if (k > n) {
      rt::write_list(kStdoutUnit, qc_msg::kMoreWeights);
      rt::stop_with_list(qc_msg::kMultipleTrait);
    }
    // The square root of a negative weight would put NaN into every block.
    if (!(x >= 0.0) || std::isinf(x)) rt::stop_with_list(qc_msg::kWeightBad, line_number, x);
    w[static_cast<size_t>(k - 1)] = x;
  }
  // An OK status here means that the lines ran out, not that parsing failed, so it becomes
  // end-of-file, or an error if the reader itself failed.
  if (input_status == rt::kIostatOk) input_status = reader.failed() ? rt::kIostatError : rt::kIostatEnd;
  rt::write_list(kStdoutUnit, "Read", k, qc_msg::kWeightsRead, rt::trim(name));
  if (k != n) {
    rt::write_fmt(kStdoutUnit, "(/,A,2(I0,1X))", qc_msg::kWeightRows, k, n);
    rt::fatal_stop();
  }
  return w;
}

// Writes one row per marker: its 1-based number and its computed frequency, whichever frequencies
// are later chosen for centring.
void write_computed_frequencies(const std::vector<double>& q) {
  QcReportFile out(grm_apy_msg::kFreqFileName, -1);
  const rt::Format& f = rt::cached_format("(I10,F10.6)");
  for (size_t i = 0; i < q.size(); ++i) {
    const std::array<rt::OutItem, 2> items{rt::out_item(static_cast<int32_t>(i + 1)), rt::out_item(q[i])};
    out.line(f, items);
  }
  out.close();
}

// The record's counts and arrays that the minimal preparation reads.
void check_packed_record(const apy_structure& apy) {
  // The presence of Mp is settled here because the size test below dereferences it.
  if (apy.nGen < 0 || apy.nSNP < 0 || !apy.Mp.has_value())
    rt::stop_with_list("ERROR: calculate_g_apy_minimal: the APY record holds no packed genotypes:", apy.nGen,
                       apy.nSNP);
  // One 32-bit word holds 16 markers, so this rounds up: 16 markers need 15 / 16 + 1 = 1 word, 17
  // need 16 / 16 + 1 = 2, and no markers need none.
  const int64_t words = apy.nSNP > 0 ? (static_cast<int64_t>(apy.nSNP) - 1) / 16 + 1 : 0;
  if (apy.Mp->rows() < words || apy.Mp->cols() < apy.nGen)
    rt::stop_with_list("ERROR: calculate_g_apy_minimal: the packed genotypes are smaller than the counts:",
                       apy.Mp->rows(), apy.Mp->cols(), words, apy.nGen);
}

// An absent core block becomes an empty view, so callers can pass it on or test its dimensions
// without dereferencing the optional.
rt::MatrixRef<double> core_ref(apy_structure& apy) {
  return apy.Gpp.has_value() ? apy.Gpp->ref() : rt::MatrixRef<double>();
}

std::span<double> young_ref(apy_structure& apy) {
  return apy.Gyy.has_value() ? std::span<double>(*apy.Gyy) : std::span<double>();
}

// A fresh G: the builders add into the blocks, so they start as zeros.
void fresh_apy_blocks(apy_structure& apy) {
  if (apy.nCore < 0 || apy.nYoung < 0) return;  // the builders stop on the counts
  try {
    // A block of the right shape is cleared in place, which avoids a second allocation of nCore by
    // nCore; another shape is replaced.
    if (!apy.Gpp.has_value() || apy.Gpp->rows() != apy.nCore || apy.Gpp->cols() != apy.nCore)
      apy.Gpp.emplace(apy.nCore, apy.nCore);
    else std::fill(apy.Gpp->data(), apy.Gpp->data() + apy.Gpp->rows() * apy.Gpp->cols(), 0.0);
    if (apy.Gpy.rows() != apy.nCore || apy.Gpy.cols() != apy.nYoung || !apy.Gpy.present()) {
      apy.Gpy.allocate(apy.nCore, apy.nYoung);
    } else {
      const rt::MatrixRef<double> g = apy.Gpy.ref();
      for (int64_t j = 0; j < g.cols; ++j)
        for (int64_t i = 0; i < g.rows; ++i) g(i, j) = 0.0;
    }
    apy.Gyy.emplace(static_cast<size_t>(apy.nYoung), 0.0);
  } catch (const std::bad_alloc&) {
    rt::stop_with_list("ERROR: calculate_g_apy: no memory for the APY blocks:", apy.nCore, apy.nYoung);
  }
}

// Lower triangle onto the upper one.
void mirror_lower(sparse::densem& m) {
  // The diagonal is left as it is. For n = 3 the copies are (2,1) to (1,2), (3,1) to (1,3) and
  // (3,2) to (2,3).
  for (int32_t j = 1; j <= m.n; ++j)
    for (int32_t i = 1; i < j; ++i) m.at(i, j) = m.at(j, i);
}

}  // namespace

// One process-wide record, created on first use. create_apy_gi_with_pmatrix fills it when snpapy
// is on, and its contents stay until the next such run or a reset.
ApyCoreMatrices& apy_core_matrices_state() {
  static ApyCoreMatrices s;
  return s;
}
void reset_apy_core_matrices_state() { apy_core_matrices_state() = ApyCoreMatrices{}; }

// Has to run before calculate_g_apy, which reads the sum2pq and denomY stored here. Results go to
// two places: the APY record for the block builders, and work for the frequencies, weights and
// denominators.
void calculate_g_apy_minimal(apy_structure& apy, int32_t which_g, int32_t whichfreq, GenomicSetupState& work,
                             int32_t& input_status) {
  const GenomicOptions& o = genomic_options_state();
  rt::write_list(kStdoutUnit, grm_apy_msg::kMinimalOptions);
  if (which_g != 1 && which_g != 3) rt::stop_with_list(qc_msg::kGMethod, which_g);
  check_packed_record(apy);
  const int32_t ns = apy.nSNP, na = apy.nGen;
  const auto nsz = static_cast<size_t>(ns), naz = static_cast<size_t>(na);

  std::vector<double> q(nsz, 0.0);
  const genotypes::PackedView<const uint32_t> P = packed_view(*apy.Mp);
  // The frequencies are computed even when others are chosen, because the report file, the
  // statistics and the mean for choice 3 come from them.
  COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(na, ns, apy.nWords, P, rt::VectorRef<double>(q.data(), ns));
  write_computed_frequencies(q);
  qc_frequency_statistics(q, false);
  const double mean_q = mean_real8(rt::VectorRef<const double>(q.data(), ns));

  // The scaling frequencies may come from the file too: read it for either.
  std::vector<double> f(nsz, 0.0);
  // If neither choice is 0, f stays a vector of zeros that chosen_frequencies does not select.
  if (whichfreq == 0 || o.whichfreqScale == 0) {
    QcWork w;
    w.n_snp = ns;
    w.freq_file.assign(nsz, 0.0);
    qc_read_frequency_file(w);
    f = std::move(w.freq_file);
    input_status = rt::kIostatEnd;
  }
  std::vector<double> p = chosen_frequencies(whichfreq, true, q, f, mean_q, o.custom_freq_center);
  work.allele_freq = p;
  work.scaling_freq = chosen_frequencies(o.whichfreqScale, false, q, f, mean_q, o.custom_freq_scale);

  read_genomic_map();
  if (o.msg >= 1) rt::write_fmt(kStdoutUnit, "(/,5A10)", "Locus", "Freq", "0-2p", "1-2p", "2-2p");

  std::vector<double>& v = work.snp_weight;
  // v refers to work.snp_weight, so the later change for method 3 alters the stored vector too.
  v.assign(nsz, 0.0);
  int32_t zero_variance = 0;
  double k = 0.0;
  for (size_t i = 0; i < nsz; ++i) {
    v[i] = 2.0 * p[i] * (1.0 - p[i]);
    if (v[i] == 0.0) {
      // The floor keeps 1 / x finite when method 3 inverts the variances below. It does not enter
      // k, to which a marker with p = 0 or 1 adds 0.
      v[i] = kZeroVarianceFloor;
      ++zero_variance;
    }
    // Sum of 2p(1-p) over the markers: frequencies 0.5 and 0.25 give 0.5 + 0.375 = 0.875.
    k += p[i] * (2.0 * (1.0 - p[i]));
  }
  if (zero_variance >= 1 && o.msg >= 1) rt::write_list(kStdoutUnit, qc_msg::kZeroVariance, zero_variance);

  std::vector<double>& d = work.animal_denominator;
  d.assign(naz, 0.0);
  apy.freq = p;
  apy.sum2pq = k;
  int64_t missing = 0;
  // Fills d with one denominator per animal and counts the missing genotypes for the percentage
  // below.
  COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(na, ns, apy.nWords, 5, P, rt::VectorRef<const double>(p.data(), ns),
                                         rt::VectorRef<double>(d.data(), na), k, missing, which_g);
  apy.denomY = d;
  std::vector<double> scale(naz);
  // Per-animal factors as square roots. Method 1 relates k to the animal's own denominator: k =
  // 100 and d = 25 give 2. Method 3 uses the denominator alone: d = 4 gives 0.5.
  for (size_t j = 0; j < naz; ++j) scale[j] = which_g == 1 ? std::sqrt(k / d[j]) : std::sqrt(1.0 / d[j]);
  apy.wjj = std::move(scale);
  if (which_g == 3) {
    // Turns each variance into one over its standard deviation: 0.25 becomes 2.
    for (double& x : v) x = std::sqrt(1.0 / x);
    apy.snp_weights = v;
  }

  // Single precision, as the line has always been computed.
  const float cells = static_cast<float>(na) * static_cast<float>(ns);
  // The guard avoids dividing by zero when there are no animals or markers. With 100 animals, 1000
  // markers and 5000 missing genotypes the result is 5.
  const float percent =
      cells > 0.0f ? static_cast<float>(missing) * 100.0f / static_cast<float>(na) / static_cast<float>(ns) : 0.0f;
  rt::write_fmt(kStdoutUnit, "(/,A,F7.3)", qc_msg::kMissingPct, percent);

  // Ones are the neutral factor, so work.D is usable without a weights file.
  work.D.assign(nsz, 1.0);
  if (o.weighted_g) {
    rt::write_list(kStdoutUnit, qc_msg::kWeighting);
    const std::vector<double> w = read_apy_weights(o.snp_weight_file, ns, input_status);
    for (size_t i = 0; i < nsz; ++i) work.D[i] = std::sqrt(w[i]);
    // Method 3 keeps its standardisation under the weights.
    std::vector<double> s = work.D;
    // By now v holds the inverse standard deviations, so a weight of 4 and a variance of 0.25 give
    // 2 * 2 = 4. The product replaces the snp_weights stored earlier for method 3.
    if (which_g == 3)
      for (size_t i = 0; i < nsz; ++i) s[i] *= v[i];
    apy.snp_weights = std::move(s);
  }
  // The move comes last because p is read throughout the steps above and is empty afterwards.
  work.centring_freq = std::move(p);
}

// Builds the core, core-by-young and young diagonal blocks from a record prepared by
// calculate_g_apy_minimal, then publishes the scale in the shared build state and in a file.
void calculate_g_apy(apy_structure& apy, int32_t which_g) {
  const GenomicOptions& o = genomic_options_state();
  if (which_g < 1 || which_g > 5) rt::stop_with_list(qc_msg::kGMethod, which_g);
  rt::write_line(kStdoutUnit, "");
  rt::write_line(kStdoutUnit, grm_apy_msg::kCalculatingG);
  if (o.msg > 0) print_wall_time();
  // Methods 2, 4 and 5 pass the range check above and stop here, after the heading has been
  // printed.
  if (which_g != 1 && which_g != 3) rt::stop_with_list(grm_apy_msg::kUnsupportedMethod);
  // Written as a negated comparison so that a NaN sum stops as well as zero or a negative one.
  if (which_g == 1 && !(apy.sum2pq > 0.0)) rt::stop_with_list(grm_apy_msg::kZeroSum2pq);

  fresh_apy_blocks(apy);

  double s = 0.0;
  if (which_g == 1) {
    apy.g_scale = 1.0 / apy.sum2pq;
    if (o.weighted_g) compute_apy_g_blocks_weighted(apy);
    else compute_apy_g_blocks_stats(apy);
    // The reported scale of method 1 is the mean of the animals' denominators, not the sum2pq used
    // in g_scale: denominators 90 and 110 report 100.
    double total = 0.0;
    for (const double x : *apy.denomY) total += x;
    s = apy.nGen > 0 ? total / static_cast<double>(apy.nGen) : 0.0;
  } else {
    // Method 3 carries its standardisation in the marker weights, so the common factor is 1. The
    // diagonals are rescaled once the blocks exist, and sum2pq is the scale reported.
    apy.g_scale = 1.0;
    compute_apy_g_blocks_weighted(apy);
    rescale_apy_g_diagonals(apy);
    s = apy.sum2pq;
  }
  if (o.msg > 0) print_wall_time();
  grm_build_state().scale = s;
  write_g_scale_file(s);
}

// Runs the inverse kernel on the blocks left by calculate_g_apy. The kernel works in those blocks,
// so G itself is no longer there afterwards.
void create_apy_gi_with_pmatrix(apy_structure& apy, int32_t verbosity, std::optional<int32_t> block_size,
                                std::optional<int32_t> negative_diag_method,
                                std::optional<double> negative_diag_value) {
  const GenomicOptions& o = genomic_options_state();
  if (o.msg > 0) print_wall_time();
  std::optional<rt::MatrixRef<double>> inverse_copy;
  ApyCoreMatrices& core = apy_core_matrices_state();
  const rt::MatrixRef<double> gpp = core_ref(apy);
  if (o.snpapy) {
    // An absent core block arrives as an empty view and stops here unless nCore is 0.
    if (gpp.rows != apy.nCore || gpp.cols != apy.nCore)
      rt::stop_with_list("ERROR: APY inverse: the core block does not match nCore:", gpp.rows, gpp.cols, apy.nCore);
    sparse::init_densem(core.Gpp, apy.nCore);
    // The core block is copied before the kernel runs, since the kernel receives gpp as a writable
    // view.
    for (int64_t j = 0; j < gpp.cols; ++j)
      for (int64_t i = 0; i < gpp.rows; ++i) core.Gpp.a(i, j) = gpp(i, j);
    sparse::init_densem(core.Gppi, apy.nCore);
    // This is a view into the shared record, so the kernel writes the core inverse directly there.
    // With snpapy off the optional stays empty and no copy is requested.
    inverse_copy = core.Gppi.a.ref();
  }
  // The presence of a block size selects the kernel. The settings for negative diagonals reach the
  // second one alone, with 0 and 1.0 as defaults.
  if (!block_size.has_value()) {
    apy_inverse_kernel(apy.nCore, apy.nYoung, gpp, apy.Gpy.ref(), young_ref(apy), verbosity, inverse_copy);
  } else {
    apy_inverse_kernel_v1(apy.nCore, apy.nYoung, gpp, apy.Gpy.ref(), young_ref(apy), *block_size, verbosity,
                          negative_diag_method.value_or(0), negative_diag_value.value_or(1.0), inverse_copy);
  }
  if (o.snpapy) {
    // Mirroring waits until the kernel has filled the inverse, as it copies from the lower
    // triangles.
    mirror_lower(core.Gpp);
    mirror_lower(core.Gppi);
  }
  // Must follow the kernel: P is recovered from the Gpy and Gyy that it leaves behind.
  if (o.save_pmatrix) PRINTPMATRIX(apy);
  if (o.msg > 0) print_wall_time();
}

// Writes P as one row per core and young pair: both positions, both identifiers and the value. It
// expects the blocks as the inverse kernel leaves them, not a freshly built G.
void PRINTPMATRIX(const apy_structure& apy) {
  const int64_t nc = apy.nCore, ny = apy.nYoung;
  const std::vector<int32_t>& gen_id = genomic_genotype_store().GenId;
  const rt::MatrixRef<const double> gpy = apy.Gpy.ref();
  // Absent vectors count as size 0, so the check below stops before they are dereferenced.
  const int64_t n_gyy = apy.Gyy.has_value() ? static_cast<int64_t>(apy.Gyy->size()) : 0;
  const int64_t n_iperm = apy.iperm.has_value() ? static_cast<int64_t>(apy.iperm->size()) : 0;
  // The shape of Gpy matters only when there are both core and young animals; the 64-bit counts
  // keep nc * ny from overflowing.
  if (nc < 0 || ny < 0 || (nc * ny > 0 && (gpy.rows != nc || gpy.cols != ny)) || n_gyy < ny || n_iperm < nc + ny)
    rt::stop_with_list(grm_apy_msg::kPmatrixRecord, nc, ny, gpy.rows, gpy.cols, n_gyy, n_iperm);
  std::vector<int32_t> ids(static_cast<size_t>(nc + ny));
  for (int64_t a = 0; a < nc + ny; ++a) {
    // iperm lists the core animals first and then the young, as 1-based positions in GenId. With
    // nc = 3, the first young animal is at a = 3.
    const int32_t g = (*apy.iperm)[static_cast<size_t>(a)];
    if (g < 1 || g > static_cast<int64_t>(gen_id.size()))
      rt::stop_with_list(grm_apy_msg::kPmatrixRecord, "iperm", a + 1, g, static_cast<int64_t>(gen_id.size()));
    ids[static_cast<size_t>(a)] = gen_id[static_cast<size_t>(g - 1)];
  }

  // P(i, j) = -(Gpy(i, j) r(j)) with r(j) = 1/Gyy(j) undoes the kernel's
  // -P inv(M); a Gyy of 0 (a replaced Mendelian term of 0) leaves no P to
  // recover, and its column is written as 0 rather than Inf or NaN. Each
  // value is formed as it is written: no second block the size of Gpy.
  std::vector<double> r(static_cast<size_t>(ny));
  int64_t zero_columns = 0;
  for (int64_t j = 0; j < ny; ++j) {
    const double gyy = (*apy.Gyy)[static_cast<size_t>(j)];
    if (gyy == 0.0) ++zero_columns;
    // A Gyy of 2 gives r = 0.5, so a Gpy value of -0.6 is written as 0.3.
    r[static_cast<size_t>(j)] = gyy == 0.0 ? 0.0 : 1.0 / gyy;
  }
  QcReportFile out(grm_apy_msg::kPmatrixName, -1);
  out.fmt("(A)", grm_apy_msg::kPmatrixHeader);
  const rt::Format& f = rt::cached_format("(4I12,F20.8)");
  // The core animal is the outer loop, so the young animals of one core animal stand together in
  // the file.
  for (int64_t i = 0; i < nc; ++i)
    for (int64_t j = 0; j < ny; ++j) {
      const std::array<rt::OutItem, 5> items{
          rt::out_item(static_cast<int32_t>(i + 1)), rt::out_item(static_cast<int32_t>(j + 1)),
          rt::out_item(ids[static_cast<size_t>(i)]), rt::out_item(ids[static_cast<size_t>(nc + j)]),
          rt::out_item(r[static_cast<size_t>(j)] == 0.0 ? 0.0 : -(gpy(i, j) * r[static_cast<size_t>(j)]))};
      out.line(f, items);
    }
  out.close();
  if (zero_columns > 0) rt::write_list(kStdoutUnit, grm_apy_msg::kPmatrixZeroGyy, zero_columns);
}

// Passes the same three blocks to the Cholesky kernel as writable views; an absent Gpp or Gyy goes
// in as an empty view.
void apy_gi_cholesky_timed(apy_structure& apy, int32_t verbosity) {
  if (genomic_options_state().msg > 0) print_wall_time();
  apy_cholesky_kernel(apy.nCore, apy.nYoung, core_ref(apy), apy.Gpy.ref(), young_ref(apy), verbosity);
}

void apy_gi_from_g_timed(sparse::densem& Gi, const sparse::densem& G, const apy_structure& apy, int32_t verbosity) {
  const int32_t msg = genomic_options_state().msg;
  const int32_t n = genomic_genotype_store().n_genotyped;
  if (n < 0) rt::stop_with_list("ERROR: apy_gi_from_g_timed: no genotyped animals:", n);
  // Gi is sized by the genotype store's number of genotyped animals, and before its view is taken
  // for the call below.
  sparse::init_densem(Gi, n);
  if (msg > 0) print_wall_time();
  compute_apy_gi_from_g(Gi.a.ref(), G.a.ref(), apy, verbosity);
  if (msg > 0) print_wall_time();
}

}  // namespace orvex::genomic
