// The APY blocks of G from packed genotypes, in three phases that every
// builder shares: the core columns decoded once on the team, the core block
// by DSYRK on its lower triangle, and the non-core columns decoded a block at
// a time, each block multiplied against the core columns by DGEMM. The sum of
// all elements of G comes from the row sums of the decoded columns (the sum of
// G is the squared length of Z times a vector of ones), so neither G nor the
// non-core block is ever formed.
#include "genomic/apy_g_blocks.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/apy_utilities.h"
#include "genotypes/centred_columns.h"
#include "genotypes/packed_code.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using genotypes::MarkerWeights;
using genotypes::PackedView;
using runtime::kStdoutUnit;
using runtime::MatrixRef;
using runtime::VectorRef;
using DecodedColumns = runtime::UnsetVector<double>;

// These names are put in front of every size error by stop_sizes, so a message shows which public
// entry point was running inside the shared helpers.
constexpr std::string_view kStats = "compute_apy_g_blocks_stats";
constexpr std::string_view kWeighted = "compute_apy_g_blocks_weighted";
constexpr std::string_view kRescale = "rescale_apy_g_diagonals";
constexpr std::string_view kPlain = "compute_apy_g_blocks";
constexpr std::string_view kDense = "COMPUTE_DENSE_APYG";

// Texts of the progress lines.
constexpr std::string_view kDecodingZp = "  decoding Zp";
constexpr std::string_view kDecodingZpWeights = "  decoding Zp with marker weights";
constexpr std::string_view kComputingGpp = "  computing Gpp = Zp*Zp'";
constexpr std::string_view kComputingGppPlain = "  computing Gpp = Zp*Zp";
constexpr std::string_view kDecodingZy = "  decoding Zy' and computing Gpy & [diagonal of] Gyy";
constexpr std::string_view kDecodingZyWeights = "  decoding Zy' with weights and computing Gpy & [diagonal of] Gyy";
constexpr std::string_view kRescaling = "  Rescaling diagonal elements of Gpp and gyy";
constexpr std::string_view kElapsed = "     elapsed time = ";

// Sixteen 2-bit codes fit in one 32-bit word, so this is the marker count divided by 16 and
// rounded up: 33 markers give 32 / 16 + 1 = 3 words. Zero or fewer markers need no words, which
// lets an empty problem pass the checks with a null pointer.
int64_t words_for(int64_t n_markers) { return n_markers > 0 ? (n_markers - 1) / 16 + 1 : 0; }

[[noreturn]] void stop_sizes(std::string_view routine, const std::string& what) {
  runtime::stop_with_list(std::string("ERROR: ") + std::string(routine) + ": " + what);
}

std::string count_text(std::string_view what, int64_t have, int64_t need) {
  return runtime::fmt("(A,A,I0,A,I0,A)", what, " holds ", have, " values where ", need, " are needed");
}

// An absent vector is passed in as -1 values, so it fails here even when the need is zero, while a
// vector that is present but empty passes for a need of zero.
void require_count(std::string_view routine, std::string_view what, int64_t have, int64_t need) {
  if (have < need) stop_sizes(routine, count_text(what, have, need));
}

// The shape must match exactly, unlike the vectors, which may be longer than needed. The products
// later hand the column stride to BLAS as the leading dimension, which holds only for storage by
// columns with unit row stride.
void require_matrix(std::string_view routine, std::string_view what, MatrixRef<const double> a, int64_t rows,
                    int64_t cols) {
  // An empty block is never read or written, so a null pointer or odd stride in it does no harm
  // and is not examined.
  if (rows == 0 || cols == 0) return;
  if (a.data == nullptr || a.rows != rows || a.cols != cols || !a.column_major())
    stop_sizes(routine, runtime::fmt("(A,A,I0,A,I0,A,I0,A,I0)", what, " is ", a.rows, " x ", a.cols,
                                     " or not by columns; it must be ", rows, " x ", cols));
}

// Stops before the working arrays are touched when the machine cannot hold them.
void require_decoding_memory(std::string_view routine, double bytes) {
  // A negative answer is treated as "not known" and lets the computation go on. Sizes come in as a
  // double so that a very large product of counts cannot overflow before it is compared.
  const int64_t available = runtime::memory_available_bytes();
  if (available >= 0 && bytes > static_cast<double>(available))
    stop_sizes(routine, runtime::fmt("(A,I0,A,I0,A)", "not enough memory for the decoded genotypes (",
                                     static_cast<int64_t>(bytes), " bytes; ", available, " bytes available)"));
}

// The view may hold more words, a longer column stride or more animals than the run uses; it only
// has to cover the needed ones. With no animals or no markers nothing is read and a null pointer
// is accepted.
void require_packed(std::string_view routine, PackedView<const uint32_t> P, int64_t n_markers, int64_t n_gen) {
  const int64_t words = words_for(n_markers);
  if (n_gen > 0 && words > 0 && (P.data == nullptr || P.nwords < words || P.ld < words || P.ncols < n_gen))
    stop_sizes(routine,
               runtime::fmt("(A,I0,A,I0,A,I0,A,I0,A)", "the packed genotypes hold ", P.ncols, " animals of ",
                            P.nwords, " words; ", n_gen, " animals of ", words, " words are needed"));
}

// The counts and arrays of the record that the builders read.
struct RecordNeeds {
  bool factors = true;       // wjj
  bool denominators = true;  // denomY
  bool frequencies = true;   // freq
  bool blocks = true;        // Gpp, Gpy, Gyy
};

// The order of the tests matters: the counts are proved consistent before they serve as sizes, and
// each optional is tested before it is dereferenced. Callers then use the record's arrays without
// testing them again.
void check_record(std::string_view routine, const apy_structure& apy, RecordNeeds needs) {
  if (apy.nCore < 0 || apy.nYoung < 0 || apy.nSNP < 0 || apy.nGen != apy.nCore + apy.nYoung)
    stop_sizes(routine, runtime::fmt("(A,I0,A,I0,A,I0,A,I0)", "inconsistent counts: nGen ", apy.nGen, ", nCore ",
                                     apy.nCore, ", nYoung ", apy.nYoung, ", nSNP ", apy.nSNP));
  if (!apy.Mp.has_value()) stop_sizes(routine, "the packed genotypes Mp are not allocated");
  require_packed(routine, packed_view(*apy.Mp), apy.nSNP, apy.nGen);
  // Returning -1 for an absent vector keeps it apart from an empty one, so require_count stops on
  // the first and accepts the second when nothing is needed.
  const auto vector_size = [](const std::optional<std::vector<double>>& v) {
    return v.has_value() ? static_cast<int64_t>(v->size()) : int64_t{-1};
  };
  if (needs.frequencies) require_count(routine, "freq", vector_size(apy.freq), apy.nSNP);
  if (needs.factors) require_count(routine, "wjj", vector_size(apy.wjj), apy.nGen);
  if (needs.denominators) require_count(routine, "denomY", vector_size(apy.denomY), apy.nGen);
  // Weights are optional in the record, but once present their length is checked whatever the
  // caller asked for, even by a builder that does not apply them.
  if (apy.snp_weights.has_value()) require_count(routine, "snp_weights", vector_size(apy.snp_weights), apy.nSNP);
  // compute_apy_g_blocks leaves here on its first call, before it has allocated the blocks, and
  // calls again with this need switched on once they exist.
  if (!needs.blocks) return;
  if (apy.nCore > 0 && !apy.Gpp.has_value()) stop_sizes(routine, "Gpp is not allocated");
  if (apy.nCore > 0) require_matrix(routine, "Gpp", apy.Gpp->ref(), apy.nCore, apy.nCore);
  // The product is formed in 64 bits, as core times non-core counts can pass the 32-bit range:
  // 50,000 x 50,000 is 2.5e9.
  if (static_cast<int64_t>(apy.nCore) * apy.nYoung > 0 && !apy.Gpy.present())
    stop_sizes(routine, "Gpy is not allocated");
  if (apy.Gpy.present()) require_matrix(routine, "Gpy", apy.Gpy.ref(), apy.nCore, apy.nYoung);
  if (apy.nYoung > 0) require_count(routine, "Gyy", vector_size(apy.Gyy), apy.nYoung);
}

// The arrays of one computation: the decoded core columns, one block of
// non-core columns, the centres 2p and the row sums.
struct Workspace {
  // Both arrays hold markers down the rows and animals across the columns. zp is filled once and
  // must stay intact through phase 3, since every non-core block is multiplied against it; zy is
  // overwritten by each block.
  DecodedColumns zp, zy;
  std::vector<double> centres;
  int64_t markers = 0;

  Workspace(std::string_view routine, int64_t n_markers, int64_t n_core, int64_t width, std::span<const double> p)
      : markers(n_markers) {
    // The estimate covers both decoded arrays in doubles: 50,000 markers with 10,000 core animals
    // and a width of 1,000 need 50,000 x 11,000 x 8 = 4.4e9 bytes.
    const double values = static_cast<double>(n_markers) * static_cast<double>(n_core + width);
    require_decoding_memory(routine, values * sizeof(double));
    // Gigabytes touched for the first time: huge pages where they pay.
    runtime::reserve_huge(zp, static_cast<size_t>(n_markers * n_core));
    runtime::reserve_huge(zy, static_cast<size_t>(n_markers * width));
    // Resizing comes after both reservations so that the arrays settle in the memory already set
    // aside for them instead of allocating again.
    zp.resize(static_cast<size_t>(n_markers * n_core));
    zy.resize(static_cast<size_t>(n_markers * width));
    centres.resize(static_cast<size_t>(n_markers));
    // The centre is the mean allele count at the marker, so p = 0.3 gives 0.6. The vector p must
    // hold at least n_markers values, which the callers check before building the workspace.
    for (int64_t j = 0; j < n_markers; ++j) centres[static_cast<size_t>(j)] = 2.0 * p[static_cast<size_t>(j)];
  }
  // BLAS demands a leading dimension of at least 1 even for an empty matrix, hence the floor when
  // there are no markers.
  int64_t ld() const { return markers > 0 ? markers : 1; }
  // The argument must be the core count given to the constructor, and the width passed to block()
  // at most the constructor's width; neither view checks this against the storage behind it.
  MatrixRef<double> core(int64_t n_core) { return MatrixRef<double>(zp.data(), markers, n_core, 1, ld()); }
  MatrixRef<double> block(int64_t width) { return MatrixRef<double>(zy.data(), markers, width, 1, ld()); }
};

void elapsed_line(double seconds) { runtime::write_fmt(kStdoutUnit, "(A,F8.1)", kElapsed, seconds); }

// The expansion time is not measured but is what remains of the total: 10 s in all with 6 s of
// products and 1 s of I/O prints 3 s.
void elapsed_io_line(double total, double dgemm, double io) {
  runtime::write_fmt(kStdoutUnit, "(A,F8.1,A,F8.1,A,F8.1,A,F8.1,A)", kElapsed, total,
                     " (expansion:", total - dgemm - io, " + dgemm:", dgemm, " + I/O", io, ")");
}

void elapsed_split_line(double total, double dgemm) {
  runtime::write_fmt(kStdoutUnit, "(A,F8.1,A,F8.1,A,F8.1,A)", kElapsed, total, " (expansion:", total - dgemm,
                     " + dgemm:", dgemm, ")");
}

// Each phase opens its interval with timer_start and closes it here, one after the other; the
// phases are not nested.
double timer_seconds() {
  double s = 0.0;
  timer_stop("stop", &s);
  return s;
}

double sum_of_squares(std::span<const double> r) {
  double s = 0.0;
  for (const double x : r) s += x * x;
  return s;
}

// Phase 1: Zp := the core columns decoded; r := their row sums. Returns the
// sum of squares of Zp.
double decode_core(std::string_view routine, int team, int64_t n_core, PackedView<const uint32_t> P,
                   std::span<const double> f, Workspace& ws, std::span<double> r, const MarkerWeights& w) {
  // The decoder fills the core columns and adds to r and total through references. A nonzero
  // return means that it refused the sizes, and the run stops before any product uses the columns.
  double total = 0.0;
  if (genotypes::DO_DECODE_ZP(team, n_core, ws.markers, P.nwords, P, f, ws.centres, ws.core(n_core), r, total, w) !=
      0)
    stop_sizes(routine, "the core genotypes do not fit the working arrays");
  return total;
}

// Phase 2: the lower triangle of Gpp += alpha Zp'Zp.
void core_product(int64_t n_core, double alpha, Workspace& ws, MatrixRef<double> Gpp, double beta = 1.0) {
  // Only the lower triangle, diagonal included, is touched; the upper one keeps whatever it held,
  // so readers of Gpp must stay at or below the diagonal. With the default beta of 1 the product
  // is added to what is already there.
  if (n_core == 0) return;
  // Without markers the product is zero and only the scaling by beta is left to do. A beta of 0
  // assigns zero rather than multiplying, because 0 times a NaN or infinity in the old values
  // would give NaN.
  if (ws.markers == 0) {
    if (beta != 1.0)
      for (int64_t j = 0; j < n_core; ++j)
        for (int64_t i = j; i < n_core; ++i) Gpp(i, j) = beta == 0.0 ? 0.0 : beta * Gpp(i, j);
    return;
  }
  // With 'T' the routine forms the animal-by-animal product from columns of animals, so the order
  // of the result is n_core and the inner dimension is the marker count.
  dense::INTERFACE_BLAS_DSYRK('L', 'T', static_cast<int32_t>(n_core), static_cast<int32_t>(ws.markers), alpha,
                              ws.zp.data(), static_cast<int32_t>(ws.ld()), beta, Gpp.data,
                              static_cast<int32_t>(Gpp.col_stride));
}

// Phase 3: the non-core columns, `width` at a time: Gyy += alpha (sums of
// squares), ry += row sums, Gpy += alpha Zp'Zy. Returns the seconds spent in
// the products.
struct YoungBlocks {
  // The width must be at least 1 and no larger than the block the workspace was built for. Callers
  // raise it to 1 when there are no non-core animals, in which case no block is started at all.
  int64_t n_core = 0, n_young = 0, width = 1;
  double alpha = 1.0;
  bool progress = false;  // a progress line at most once a minute
  double beta = 1.0;      // factor on the old Gyy and Gpy values
};
// Where the Gpy columns of a block live: in memory (the caller's Gpy) or in a
// block file, fetched before the block's product and put back after it.
class GpyBlockTarget {
 public:
  // For every block, in ascending order, young_blocks calls fetch, adds the product into the
  // returned view, and then calls put_back with the same s and m. The view must therefore stay
  // valid until put_back.
  virtual ~GpyBlockTarget() = default;
  // The columns s..s+m-1 (1-based) to add into.
  virtual MatrixRef<double> fetch(int64_t s, int64_t m) = 0;
  // The default does nothing, which suits a target whose view already points at the final storage.
  virtual void put_back(int64_t /*s*/, int64_t /*m*/, MatrixRef<double> /*block*/) {}
};
class GpyInMemory final : public GpyBlockTarget {
 public:
  explicit GpyInMemory(MatrixRef<double> gpy) : gpy_(gpy) {}
  // The block start counts from 1 and matrix columns from 0, hence s - 1. The result is a view
  // into the caller's matrix, so the product lands there directly.
  MatrixRef<double> fetch(int64_t s, int64_t m) override { return gpy_.block(0, s - 1, gpy_.rows, m); }

 private:
  MatrixRef<double> gpy_;
};
// Each block is decoded into the same zy columns, which also updates Gyy, ry and dy, and is then
// multiplied against the core columns. The blocks tile the animals without overlap, so each one
// enters ry once; store_block_sums and the other totals depend on that.
double young_blocks(std::string_view routine, const YoungBlocks& b, PackedView<const uint32_t> P,
                    std::span<const double> f, Workspace& ws, GpyBlockTarget& target, std::span<double> Gyy,
                    std::span<double> ry, double& dy, const MarkerWeights& w) {
  double dgemm = 0.0;
  const double t0 = runtime::wall_time();
  double last = t0;
  for (const int64_t s : column_block_starts(b.n_young, b.width)) {
    // The last block may be narrower: 10 animals at width 4 start at 1, 5 and 9 and take 4, 4 and
    // 10 - 9 + 1 = 2 columns.
    const int64_t m = std::min(b.width, b.n_young - s + 1);
    const MatrixRef<double> gpy = target.fetch(s, m);
    if (genotypes::decode_zp_block_weighted(s, m, b.n_core, ws.markers, P.nwords, P, b.alpha, f, ws.centres,
                                            ws.block(m), b.beta, VectorRef<double>(Gyy), ry, dy, w) != 0)
      stop_sizes(routine, "the non-core genotypes do not fit the working arrays");
    // The clock is read after the decoding and again before put_back, so the returned seconds
    // cover the product alone and neither expansion nor file writing.
    const int32_t c1 = runtime::system_clock().count;
    if (b.n_core > 0 && ws.markers > 0) {
      dense::INTERFACE_BLAS_DGEMM('T', 'N', static_cast<int32_t>(b.n_core), static_cast<int32_t>(m),
                                  static_cast<int32_t>(ws.markers), b.alpha, ws.zp.data(),
                                  static_cast<int32_t>(ws.ld()), ws.zy.data(), static_cast<int32_t>(ws.ld()),
                                  b.beta, gpy.data, static_cast<int32_t>(gpy.col_stride));
    } else if (b.beta != 1.0) {
      // No product is due, yet the old values must still be scaled by beta, just as DGEMM would
      // have done. For beta 0 they are assigned zero so that stale or non-finite contents do not
      // survive.
      for (int64_t j = 0; j < gpy.cols; ++j)
        for (int64_t i = 0; i < gpy.rows; ++i) gpy(i, j) = b.beta == 0.0 ? 0.0 : b.beta * gpy(i, j);
    }
    const int32_t c2 = runtime::system_clock().count;
    dgemm += elapsed_seconds_apyg(c1, c2);
    target.put_back(s, m, gpy);
    if (b.progress) {
      const double now = runtime::wall_time();
      // The reference time moves only when a line is printed, so the lines are more than 60
      // seconds apart, and a run of short blocks prints nothing in between.
      if (now - last > 60.0) {
        runtime::write_fmt(kStdoutUnit, "(A,I0,A,F8.1,A)", " Done ", s + m - 1, " columns in ", now - t0, " sec.");
        last = now;
      }
    }
  }
  return dgemm;
}

// The sums of the blocks as they stand, stored in the record: sum_G from the
// row sums over every animal, the others from the arrays, and the sum of the
// non-core off-diagonal elements, which are never formed, by difference.
struct BlockSums {
  double all = 0.0;
  std::array<double, 5> by_block{};
};
// The sum of all elements comes from r, while the other parts are read from the blocks. The
// remainder is therefore the non-core off-diagonal sum only if the blocks hold exactly the
// contribution that r describes, which means they were zero before it was added.
BlockSums store_block_sums(apy_structure& apy, double alpha, std::span<const double> r) {
  BlockSums s;
  s.all = alpha * sum_of_squares(r);
  double dpp = 0.0, lower = 0.0, py = 0.0, dyy = 0.0;
  if (apy.nCore > 0) {
    const MatrixRef<const double> g = std::as_const(*apy.Gpp).ref();
    for (int64_t j = 0; j < apy.nCore; ++j) {
      dpp += g(j, j);
      // The core product leaves the upper triangle unset, so only elements below the diagonal are
      // added here, and the sum is doubled afterwards.
      for (int64_t i = j + 1; i < apy.nCore; ++i) lower += g(i, j);
    }
  }
  if (apy.Gpy.present()) {
    const MatrixRef<const double> g = std::as_const(apy.Gpy).ref();
    for (int64_t j = 0; j < g.cols; ++j)
      for (int64_t i = 0; i < g.rows; ++i) py += g(i, j);
  }
  for (int64_t k = 0; k < apy.nYoung; ++k) dyy += (*apy.Gyy)[static_cast<size_t>(k)];
  s.by_block[diag_pp] = dpp;
  s.by_block[offd_pp] = 2.0 * lower;
  // Gpy stands for two mirrored parts of the full matrix, so its sum counts twice.
  s.by_block[offd_py] = 2.0 * py;
  s.by_block[diag_yy] = dyy;
  // With sum 5.4, core diagonal 2, core off-diagonal 0.4, Gpy part 0.6 and non-core diagonal 2,
  // what is left is 5.4 - 2 - 0.4 - 0.6 - 2 = 0.4.
  s.by_block[offd_yy] = s.all - dpp - s.by_block[offd_pp] - s.by_block[offd_py] - dyy;
  apy.sum_all_G = s.all;
  apy.sumG = s.by_block;
  return s;
}

// The counts are turned into doubles before dividing, so an empty core or non-core group prints a
// NaN or infinity instead of raising an integer division error.
void print_block_statistics(const BlockSums& s, double alpha, int64_t n_core, int64_t n_young) {
  const double nc = static_cast<double>(n_core), ny = static_cast<double>(n_young);
  const auto& b = s.by_block;
  runtime::write_list(kStdoutUnit, "weight,sumG(all)", alpha, s.all);
  runtime::write_list(kStdoutUnit, "Gpp sumG(diag),sumG(offdiag)", b[diag_pp], b[offd_pp]);
  runtime::write_list(kStdoutUnit, "Gpy            sumG(offdiag)                 ", b[offd_py]);
  runtime::write_list(kStdoutUnit, "Gyy sumG(diag),sumG(offdiag)", b[diag_yy], b[offd_yy]);
  runtime::write_list(kStdoutUnit, "mean all  Gpp", (b[diag_pp] + b[offd_pp]) / (nc * nc));
  runtime::write_list(kStdoutUnit, "mean diag Gpp", b[diag_pp] / nc);
  // The stored Gpy sum includes the mirrored part, so the divisor is twice the number of elements
  // in Gpy.
  runtime::write_list(kStdoutUnit, "mean Gpy", b[offd_py] / (2.0 * nc * ny));
  runtime::write_list(kStdoutUnit, "mean all  Gyy", (b[diag_yy] + b[offd_yy]) / (ny * ny));
  runtime::write_list(kStdoutUnit, "mean diag Gyy", b[diag_yy] / ny);
}

// check_record lets Gpp be absent when there are no core animals; the empty view returned then is
// harmless because core_product leaves before using it.
MatrixRef<double> core_block(apy_structure& apy) {
  return apy.Gpp.has_value() ? apy.Gpp->ref() : MatrixRef<double>();
}
std::span<double> young_diagonal(apy_structure& apy) {
  return apy.Gyy.has_value() ? std::span<double>(*apy.Gyy) : std::span<double>();
}

// The vector must hold at least n values; any beyond that are ignored. With n = 0 the result is
// NaN.
double mean_of(std::span<const double> v, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += v[static_cast<size_t>(i)];
  return s / static_cast<double>(n);
}

// compute_apy_g_blocks_stats and compute_apy_g_blocks_weighted.
void blocks_in_memory(std::string_view routine, apy_structure& apy, bool weighted) {
  // The default needs ask for everything, so from here on the frequencies, factors, denominators
  // and blocks can be dereferenced directly.
  check_record(routine, apy, RecordNeeds{});
  const int64_t nm = apy.nSNP, n_core = apy.nCore, n_young = apy.nYoung;
  const PackedView<const uint32_t> P = packed_view(*apy.Mp);
  // Without weights in the record a weight of 1 changes no bit: the plain decoding serves.
  const MarkerWeights w = weighted && apy.snp_weights.has_value()
                              ? MarkerWeights(std::span<const double>(*apy.snp_weights))
                              : std::nullopt;
  const double alpha = apy.g_scale;
  const std::span<const double> f(*apy.wjj);
  // This is 0 when there are no non-core animals, which gives an empty zy. The block description
  // below raises it to 1 for the loop.
  const int64_t width = std::min<int64_t>(kApyGBlockColumns, n_young);
  Workspace ws(routine, nm, n_core, width, *apy.freq);
  // One vector serves both decoding phases: after the core it holds the core row sums, and after
  // the last non-core block the row sums over every animal.
  std::vector<double> r(static_cast<size_t>(nm), 0.0);

  runtime::write_list(kStdoutUnit, "sum2pq=", apy.sum2pq, mean_of(*apy.denomY, apy.nGen));
  timer_start("start");
  runtime::write_list(kStdoutUnit, weighted ? kDecodingZpWeights : kDecodingZp);
  decode_core(routine, runtime::caller_team(), n_core, P, f, ws, r, w);
  elapsed_line(timer_seconds());
  // This has to be taken before phase 3 adds the non-core animals to r; afterwards the core part
  // can no longer be separated.
  const double spp = alpha * sum_of_squares(r);
  runtime::write_list(kStdoutUnit, "sumG(pp)", spp, "meanG(pp) ",
                      spp / (static_cast<double>(n_core) * static_cast<double>(n_core)));

  timer_start("start");
  runtime::write_list(kStdoutUnit, kComputingGpp);
  // Nothing zeroes Gpp, Gpy or Gyy here: the products are added to the values the record brings
  // in.
  core_product(n_core, alpha, ws, core_block(apy));
  elapsed_line(timer_seconds());

  timer_start("start");
  runtime::write_list(kStdoutUnit, weighted ? kDecodingZyWeights : kDecodingZy);
  double dy = 0.0;
  const YoungBlocks b{n_core, n_young, std::max<int64_t>(width, 1), alpha, false};
  GpyInMemory target(apy.Gpy.ref());
  const double dgemm = young_blocks(routine, b, P, f, ws, target, young_diagonal(apy), r, dy, w);
  elapsed_split_line(timer_seconds(), dgemm);

  const BlockSums sums = store_block_sums(apy, alpha, r);
  if (weighted) {
    runtime::write_list(kStdoutUnit, "weight,sumG(all)", alpha, sums.all);
  } else {
    print_block_statistics(sums, alpha, n_core, n_young);
  }
}

// Per marker, the diagonal term of each 2-bit code: 0 for missing, else
// s^2 (g^2 - (1 + 2p) g + 2p^2) for the genotype g of the code.
std::vector<std::array<double, 4>> diagonal_terms(std::span<const double> p, const std::vector<double>* weights,
                                                  int64_t n_markers) {
  // The table is indexed by packed code, not by genotype. With p = 0.25 and weight 1, genotypes 2,
  // 0 and 1 give 1.125, 0.125 and -0.375. In Hardy-Weinberg proportions these average to 0.0625 x
  // 1.125 + 0.5625 x 0.125 - 0.375 x 0.375 = 0, so the rescaled diagonals centre on 1.
  std::vector<std::array<double, 4>> t(static_cast<size_t>(n_markers));
  for (int64_t j = 0; j < n_markers; ++j) {
    const double pj = p[static_cast<size_t>(j)];
    const double s = weights != nullptr ? (*weights)[static_cast<size_t>(j)] : 1.0;
    const auto term = [&](double g) { return s * s * ((g * g - (1.0 + 2.0 * pj) * g) + 2.0 * pj * pj); };
    t[static_cast<size_t>(j)] = {0.0, term(2.0), term(0.0), term(1.0)};
  }
  return t;
}

// Sum over markers, in order, of the terms of one packed column.
double diagonal_sum(const uint32_t* column, int64_t n_markers, const std::vector<std::array<double, 4>>& t) {
  double s = 0.0;
  // The word index and the shift follow from the marker number: marker 18 lies in word 1 at shift
  // 2 x 2 = 4. Masking with 3 keeps the index inside the four entries of the table.
  for (int64_t j = 0; j < n_markers; ++j) s += t[static_cast<size_t>(j)][(column[j / 16] >> (2 * (j % 16))) & 3u];
  return s;
}

}  // namespace

// Marker weights present in the record are checked for length but not applied by this variant.
void compute_apy_g_blocks_stats(apy_structure& apy) { blocks_in_memory(kStats, apy, false); }

void compute_apy_g_blocks_weighted(apy_structure& apy) { blocks_in_memory(kWeighted, apy, true); }

// Run this after the blocks have been built, as it replaces their diagonals instead of adding to
// them. It reads the genotypes, frequencies, denominators and any weights again, but not the
// factors wjj.
void rescale_apy_g_diagonals(apy_structure& apy) {
  check_record(kRescale, apy, RecordNeeds{false, true, true, true});
  const int64_t nm = apy.nSNP, n_core = apy.nCore, n_gen = apy.nGen;
  const PackedView<const uint32_t> P = packed_view(*apy.Mp);
  const auto terms = diagonal_terms(*apy.freq, apy.snp_weights.has_value() ? &*apy.snp_weights : nullptr, nm);
  timer_start("start");
  runtime::write_list(kStdoutUnit, kRescaling);
  // Diagonals for all animals are collected here first and then split, core animals first and
  // non-core after them, in the order of the packed columns.
  std::vector<double> diag(static_cast<size_t>(n_gen));
  const std::vector<double>& denom = *apy.denomY;
  const int team = runtime::caller_team();
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("rescale G diagonals");
#pragma omp for schedule(static)
    // Each iteration writes only its own element and adds its markers in a fixed order, so the
    // results do not depend on the number of threads.
    for (int64_t a = 0; a < n_gen; ++a)
      diag[static_cast<size_t>(a)] = 1.0 + diagonal_sum(P.column(a), nm, terms) / denom[static_cast<size_t>(a)];
  }
  // Only diagonals change. The off-diagonal elements and the sums stored in the record stay as the
  // builder left them.
  for (int64_t i = 0; i < n_core; ++i) (*apy.Gpp)(i, i) = diag[static_cast<size_t>(i)];
  for (int64_t k = 0; k < apy.nYoung; ++k)
    (*apy.Gyy)[static_cast<size_t>(k)] = diag[static_cast<size_t>(n_core + k)];
  elapsed_line(timer_seconds());
}

// Frequencies and denominators come from the arguments, not from the record, and missing blocks
// are allocated. Blocks already present are kept and added to.
void compute_apy_g_blocks(apy_structure& apy, std::span<const double> p, std::span<const double> d,
                          int32_t missing_code, double numerator) {
  // The first check covers just the counts and genotypes, since the allocations below are sized
  // from them; the second one, after allocation, covers the shapes of the blocks.
  check_record(kPlain, apy, RecordNeeds{false, false, false, false});
  const int64_t nm = apy.nSNP, n_core = apy.nCore, n_young = apy.nYoung, n_gen = apy.nGen;
  require_count(kPlain, "the frequency vector", static_cast<int64_t>(p.size()), nm);
  require_count(kPlain, "the denominator vector", static_cast<int64_t>(d.size()), n_gen);
  if (!apy.Gpp.has_value()) {
    require_decoding_memory(kPlain, static_cast<double>(n_core) * static_cast<double>(n_core) * sizeof(double));
    apy.Gpp.emplace(n_core, n_core);
  }
  if (!apy.Gpy.present()) apy.Gpy.allocate(n_core, n_young);
  if (!apy.Gyy.has_value()) apy.Gyy.emplace(static_cast<size_t>(n_young), 0.0);
  check_record(kPlain, apy, RecordNeeds{false, false, false, true});

  double S = 0.0;
  for (int64_t j = 0; j < nm; ++j) S += 2.0 * p[static_cast<size_t>(j)] * (1.0 - p[static_cast<size_t>(j)]);
  // S must be positive, because it divides here. It is zero when every frequency is 0 or 1 or when
  // there are no markers.
  const double alpha = numerator / S;
  std::vector<double> f(static_cast<size_t>(n_gen));
  // S cancels between alpha and the two factors, leaving numerator / sqrt(d_i d_j) per element.
  // With S = 100, numerator 1 and denominators 25 and 100, alpha is 0.01 and the factors 2 and 1,
  // giving 0.02 = 1 / sqrt(2500). Each denominator must be positive.
  for (int64_t i = 0; i < n_gen; ++i) f[static_cast<size_t>(i)] = std::sqrt(S / d[static_cast<size_t>(i)]);
  const int64_t width = std::min<int64_t>(apy.blksize > 0 ? apy.blksize : kDenseApygDefaultWidth, n_young);
  Workspace ws(kPlain, nm, n_core, width, p);
  std::vector<double> r(static_cast<size_t>(nm), 0.0);
  const PackedView<const uint32_t> P = packed_view(*apy.Mp);
  // A genotype equal to the missing code decodes to 0, and so does the packed
  // code of a missing genotype, whatever the code given.
  const int8_t missing = static_cast<int8_t>(missing_code & 0xFF);
  // Animal a is a column of the packed genotypes, k the column of Z that receives it. Besides
  // filling that column the lambda adds it to r, so each animal must be decoded exactly once. The
  // returned sum of squares is the unscaled diagonal element.
  const auto decode = [&](int64_t a, MatrixRef<double> Z, int64_t k) {
    const double fa = f[static_cast<size_t>(a)];
    std::array<double, 4> F{};
    // Entry 0, the packed missing code, keeps factor 0. The loop gives each other code the
    // animal's factor unless its genotype equals the given missing code, in which case it
    // contributes nothing either.
    for (int c = 1; c < 4; ++c)
      F[static_cast<size_t>(c)] = genotypes::kDecodeTable[static_cast<size_t>(c)] == missing ? 0.0 : fa;
    double ss = 0.0;
    genotypes::decode_row32(VectorRef<const uint32_t>(P.column(a), P.nwords), P.nwords, static_cast<int32_t>(nm), F,
                            VectorRef<const double>(ws.centres), Z.col(k), ss);
    for (int64_t j = 0; j < nm; ++j) r[static_cast<size_t>(j)] += Z(j, k);
    return ss;
  };

  runtime::write_list(kStdoutUnit, "sum2pq=", S, mean_of(d, n_gen));
  timer_start("start");
  runtime::write_list(kStdoutUnit, kDecodingZp);
  // The returned sum of squares is dropped for core animals because the core product yields their
  // diagonal. The loop is serial, as every call adds to the shared r.
  for (int64_t i = 0; i < n_core; ++i) decode(i, ws.core(n_core), i);
  elapsed_line(timer_seconds());

  timer_start("start");
  runtime::write_list(kStdoutUnit, kComputingGppPlain);
  core_product(n_core, alpha, ws, core_block(apy));
  elapsed_line(timer_seconds());

  timer_start("start");
  runtime::write_list(kStdoutUnit, kDecodingZy);
  const MatrixRef<double> Gpy = apy.Gpy.ref();
  std::vector<double>& gyy = *apy.Gyy;
  // Block starts count from 1, so animal s + k of the non-core group is packed column n_core + s -
  // 1 + k and Gyy element s - 1 + k. With no non-core animals the list is empty and a width of 0
  // is never used.
  for (const int64_t s : column_block_starts(n_young, std::max<int64_t>(width, 1))) {
    const int64_t m = std::min(width, n_young - s + 1);
    const MatrixRef<double> Zy = ws.block(m);
    for (int64_t k = 0; k < m; ++k)
      gyy[static_cast<size_t>(s - 1 + k)] += alpha * decode(n_core + s - 1 + k, Zy, k);
    // The product is added with a beta of 1, so leaving it out when there are no core animals or
    // markers changes nothing in Gpy.
    if (n_core > 0 && nm > 0)
      dense::INTERFACE_BLAS_DGEMM('T', 'N', static_cast<int32_t>(n_core), static_cast<int32_t>(m),
                                  static_cast<int32_t>(nm), alpha, ws.zp.data(), static_cast<int32_t>(ws.ld()),
                                  ws.zy.data(), static_cast<int32_t>(ws.ld()), 1.0,
                                  Gpy.data + (s - 1) * Gpy.col_stride, static_cast<int32_t>(Gpy.col_stride));
  }
  elapsed_line(timer_seconds());

  const BlockSums sums = store_block_sums(apy, alpha, r);
  runtime::write_list(kStdoutUnit, alpha, sums.all);
}

// This variant works on the caller's arrays without a record. Negative counts are taken as zero,
// the unnamed integer is ignored, and the results are added into Gpp, Gpy and Gyy, so these must
// hold zeros or an earlier contribution on entry.
void COMPUTE_DENSE_APYG(int32_t nCore, int32_t nYoung, int32_t nMarkers, int32_t, PackedView<const uint32_t> packed,
                        std::span<const double> p, double alpha, std::span<const double> f, int32_t R,
                        MatrixRef<double> Gpp, MatrixRef<double> Gpy, std::span<double> Gyy,
                        const DenseApygExtras& extras) {
  const int64_t n_core = std::max(nCore, 0), n_young = std::max(nYoung, 0), nm = std::max(nMarkers, 0);
  const int64_t n_gen = n_core + n_young;
  const int64_t block = R > 0 ? R : kDenseApygDefaultWidth;
  const int32_t verbosity = extras.verbosity.value_or(1);
  const int team = compute_dense_apyg_threads(extras.threads.value_or(1));
  // The BLAS products run on the team the call was given, not on whatever
  // default the environment left.
  runtime::TeamScope blas_team;
  blas_team.set(team);
  require_packed(kDense, packed, nm, n_gen);
  require_count(kDense, "the frequency vector", static_cast<int64_t>(p.size()), nm);
  require_count(kDense, "the factor vector", static_cast<int64_t>(f.size()), n_gen);
  require_count(kDense, "the Gyy diagonal", static_cast<int64_t>(Gyy.size()), n_young);
  if (extras.weights.has_value())
    require_count(kDense, "the weight vector", static_cast<int64_t>(extras.weights->size()), nm);
  require_matrix(kDense, "Gpp", Gpp, n_core, n_core);
  require_matrix(kDense, "Gpy", Gpy, n_core, n_young);
  const MarkerWeights w = extras.weights;
  Workspace ws(kDense, nm, n_core, std::min(block, n_young), p);
  // Core and non-core row sums are kept apart here, which is what allows the sum of each block to
  // be worked out without reading Gpp or Gpy.
  std::vector<double> rp(static_cast<size_t>(nm), 0.0), ry(static_cast<size_t>(nm), 0.0);

  timer_start("start");
  if (verbosity >= 1) runtime::write_list(kStdoutUnit, kDecodingZp);
  const double squares = decode_core(kDense, team, n_core, packed, f, ws, rp, w);
  const double seconds_zp = timer_seconds();
  if (verbosity >= 1) elapsed_line(seconds_zp);
  // The sum of squares of the decoded core columns is the trace of their product, so this is the
  // diagonal sum of the new contribution even if Gpp already held values.
  const double dpp = alpha * squares;
  const double spp = alpha * sum_of_squares(rp);

  timer_start("start");
  if (verbosity >= 1) runtime::write_list(kStdoutUnit, kComputingGpp);
  core_product(n_core, alpha, ws, Gpp);
  const double seconds_gpp = timer_seconds();
  if (verbosity >= 1) elapsed_line(seconds_gpp);

  timer_start("start");
  if (verbosity >= 1) runtime::write_list(kStdoutUnit, kDecodingZy);
  // The decoder accumulates the non-core diagonal sum here; it is used below next to sums scaled
  // by alpha without further scaling.
  double dy = 0.0;
  const YoungBlocks b{n_core, n_young, std::max<int64_t>(std::min(block, n_young), 1), alpha, verbosity >= 2};
  GpyInMemory target(Gpy);
  const double dgemm = young_blocks(kDense, b, packed, f, ws, target, Gyy, ry, dy, w);
  const double total = timer_seconds();
  if (verbosity >= 1) elapsed_split_line(total, dgemm);

  // This must be taken before the next loop merges ry into rp, after which rp holds the row sums
  // over all animals.
  const double syy = alpha * sum_of_squares(ry);
  for (int64_t j = 0; j < nm; ++j) rp[static_cast<size_t>(j)] += ry[static_cast<size_t>(j)];
  const double s_all = alpha * sum_of_squares(rp);
  runtime::write_list(kStdoutUnit, dy, dy);
  const double ng = static_cast<double>(n_gen);
  if (extras.mean_diag != nullptr) *extras.mean_diag = (dpp + dy) / ng;
  // There are ng (ng - 1) off-diagonal elements, 12 for 4 animals; a single animal has none, and
  // the division is then by zero.
  if (extras.mean_offd != nullptr) *extras.mean_offd = (s_all - dpp - dy) / (ng * (ng - 1.0));
  if (extras.diag_sums != nullptr) *extras.diag_sums = {dpp, 0.0, dy};
  // The order is core, core by non-core, non-core. For one marker with alpha 1, row sums 3 and 1
  // give spp = 9, syy = 1 and s_all = 16, so the middle entry is 16 - 9 - 1 = 6 = 2 x 3 x 1, both
  // mirrored parts included.
  if (extras.offd_sums != nullptr) *extras.offd_sums = {spp - dpp, s_all - spp - syy, syy - dy};
}

namespace {

constexpr std::string_view kNewFile = "COMPUTE_NEWFILE_APYG";
constexpr std::string_view kUpdatedFile = "COMPUTE_UPDATEDFILE_APYG";

[[noreturn]] void stop_block_file(std::string_view routine, std::string_view file, int status) {
  stop_sizes(routine,
             runtime::fmt("(A,A,A,I0)", "the ", file, " block file cannot be read or written; status ", status));
}

// Reads continue from the unit's current position, so the caller places the unit first. A count of
// zero returns early and never touches the pointer or the unit.
void apyg_read_values(std::string_view routine, std::string_view file, int unit, double* p, int64_t n) {
  if (n == 0) return;
  const int status = runtime::stream_read(unit, p, static_cast<size_t>(n) * sizeof(double));
  if (status != 0) stop_block_file(routine, file, status);
}

// File positions count from 1, which leaves the default of 0 free for writes that go on from the
// unit's current position.
void apyg_write_values(std::string_view routine, std::string_view file, int unit, const double* p, int64_t n,
                       int64_t pos = 0) {
  if (n == 0) return;
  const int status = runtime::stream_write(unit, p, static_cast<size_t>(n) * sizeof(double), pos);
  if (status != 0) stop_block_file(routine, file, status);
}

void rewind_block_file(std::string_view routine, std::string_view file, int unit) {
  const int status = runtime::rewind_unit(unit);
  if (status != 0) stop_block_file(routine, file, status);
}

// Gpy blocks in a file: a block buffer, filled from the file at the block's
// position when updating (or zero for a new file), written back there.
class GpyInFile final : public GpyBlockTarget {
 public:
  // The buffer is sized for the widest block and reused for all of them. For a new file it is not
  // refilled between blocks; the beta of 0 used in that case discards the previous block's values.
  GpyInFile(std::string_view routine, int unit, int64_t n_core, int64_t width, bool update)
      : routine_(routine),
        unit_(unit),
        n_core_(n_core),
        update_(update),
        buffer_(static_cast<size_t>(n_core * width)) {}
  // The block number is ignored: the place comes from the unit itself, so blocks must be visited
  // in ascending order. The position is noted before reading, since reading moves it past the
  // block.
  MatrixRef<double> fetch(int64_t, int64_t m) override {
    pos_ = runtime::unit_position(unit_);
    if (pos_ < 1) stop_block_file(routine_, "Gpy", -1);
    if (update_) apyg_read_values(routine_, "Gpy", unit_, buffer_.data(), n_core_ * m);
    return MatrixRef<double>(buffer_.data(), n_core_, m, 1, std::max<int64_t>(n_core_, 1));
  }
  // Writing goes back to the noted position and ends at the start of the next block: 3 core
  // animals and 2 columns take 48 bytes, so a block at position 1 is followed by one at 49. Only
  // this write is timed; the read in fetch counts as expansion.
  void put_back(int64_t, int64_t m, MatrixRef<double>) override {
    const int32_t c1 = runtime::system_clock().count;
    apyg_write_values(routine_, "Gpy", unit_, buffer_.data(), n_core_ * m, pos_);
    io_seconds += elapsed_seconds_apyg(c1, runtime::system_clock().count);
  }
  double io_seconds = 0.0;

 private:
  std::string_view routine_;
  int unit_;
  int64_t n_core_;
  bool update_;
  std::vector<double> buffer_;
  int64_t pos_ = 1;
};

// The three units share one type and are filled by position, so callers must keep to the order
// Gpp, Gpy, Gyy.
struct BlockFileUnits {
  int32_t gpp, gpy, gyy;
};

// The builders on block files: a new contribution (beta 0 on zeroed local
// blocks) or an update of the stored blocks (beta on the values read).
void apyg_block_files(std::string_view routine, bool update, int32_t nCore, int32_t nYoung, int32_t nMarkers,
                      PackedView<const uint32_t> packed, std::span<const double> p, double alpha,
                      std::span<const double> f, int32_t R, double beta, BlockFileUnits u,
                      const DenseApygExtras& extras) {
  const int64_t n_core = std::max(nCore, 0), n_young = std::max(nYoung, 0), nm = std::max(nMarkers, 0);
  const int64_t n_gen = n_core + n_young;
  const int64_t block = R > 0 ? R : kDenseApygDefaultWidth;
  const int32_t verbosity = extras.verbosity.value_or(1);
  const int team = compute_dense_apyg_threads(extras.threads.value_or(1));
  // The BLAS products run on the team the call was given, not on whatever
  // default the environment left.
  runtime::TeamScope blas_team;
  blas_team.set(team);
  require_packed(routine, packed, nm, n_gen);
  require_count(routine, "the frequency vector", static_cast<int64_t>(p.size()), nm);
  require_count(routine, "the factor vector", static_cast<int64_t>(f.size()), n_gen);
  if (extras.weights.has_value())
    require_count(routine, "the weight vector", static_cast<int64_t>(extras.weights->size()), nm);
  // Both the file buffer and the loop use this width, raised to at least 1. The workspace takes
  // the unraised value, and the two differ only when no block is processed.
  const int64_t width = std::max<int64_t>(std::min(block, n_young), 1);
  // Gpp and Gyy are held whole in memory, while Gpy needs only one block at a time. The decoded
  // genotypes are checked separately by the workspace, after these arrays exist.
  require_decoding_memory(routine,
                          static_cast<double>(n_core * n_core + n_core * width + n_young) * sizeof(double));
  runtime::Matrix<double> gpp(n_core, n_core);
  std::vector<double> gyy(static_cast<size_t>(n_young), 0.0);
  if (update) {
    timer_start("start");
    if (verbosity >= 1) runtime::write_list(kStdoutUnit, "  reading Gpp and Gyy");
    rewind_block_file(routine, "Gpp", u.gpp);
    // The full square is read and later written back, although the update changes only the lower
    // triangle; the stored upper triangle passes through unchanged.
    apyg_read_values(routine, "Gpp", u.gpp, gpp.data(), n_core * n_core);
    rewind_block_file(routine, "Gyy", u.gyy);
    apyg_read_values(routine, "Gyy", u.gyy, gyy.data(), n_young);
    const double seconds = timer_seconds();
    if (verbosity >= 1) elapsed_line(seconds);
  }
  const MarkerWeights w = extras.weights;
  Workspace ws(routine, nm, n_core, std::min(block, n_young), p);
  std::vector<double> rp(static_cast<size_t>(nm), 0.0), ry(static_cast<size_t>(nm), 0.0);

  timer_start("start");
  if (verbosity >= 1) runtime::write_list(kStdoutUnit, kDecodingZp);
  const double squares = decode_core(routine, team, n_core, packed, f, ws, rp, w);
  const double seconds_zp = timer_seconds();
  if (verbosity >= 1) elapsed_line(seconds_zp);
  const double dpp = alpha * squares;
  const double spp = alpha * sum_of_squares(rp);

  timer_start("start");
  if (verbosity >= 1) runtime::write_list(kStdoutUnit, kComputingGpp);
  // For a new file beta is forced to 0, so whatever the local block holds has no part in the
  // result.
  core_product(n_core, alpha, ws, gpp.ref(), update ? beta : 0.0);
  const double seconds_gpp = timer_seconds();
  if (verbosity >= 1) elapsed_line(seconds_gpp);

  // Only an update rewinds its units. A new file is written from wherever the caller has
  // positioned them.
  if (update) rewind_block_file(routine, "Gpy", u.gpy);
  timer_start("start");
  if (verbosity >= 1) runtime::write_list(kStdoutUnit, kDecodingZy);
  double dy = 0.0;
  const YoungBlocks b{n_core, n_young, width, alpha, verbosity >= 2, update ? beta : 0.0};
  GpyInFile target(routine, u.gpy, n_core, width, update);
  const double dgemm = young_blocks(routine, b, packed, f, ws, target, gyy, ry, dy, w);
  const double total = timer_seconds();
  if (verbosity >= 1) elapsed_io_line(total, dgemm, target.io_seconds);

  // Reading left the unit behind the stored values, so it must be rewound for the new values to
  // replace the old ones instead of following them.
  if (update) rewind_block_file(routine, "Gpp", u.gpp);
  apyg_write_values(routine, "Gpp", u.gpp, gpp.data(), n_core * n_core);
  if (update) rewind_block_file(routine, "Gyy", u.gyy);
  apyg_write_values(routine, "Gyy", u.gyy, gyy.data(), n_young);

  // The core, non-core and overall sums come from the columns decoded in this call, so they
  // describe the new contribution and not the stored blocks after an update.
  const double syy = alpha * sum_of_squares(ry);
  for (int64_t j = 0; j < nm; ++j) rp[static_cast<size_t>(j)] += ry[static_cast<size_t>(j)];
  const double s_all = alpha * sum_of_squares(rp);
  const double ng = static_cast<double>(n_gen);
  if (extras.mean_diag != nullptr) *extras.mean_diag = (dpp + dy) / ng;
  if (extras.mean_offd != nullptr) *extras.mean_offd = (s_all - dpp - dy) / (ng * (ng - 1.0));
  if (extras.diag_sums != nullptr) *extras.diag_sums = {dpp, 0.0, dy};
  if (extras.offd_sums != nullptr) *extras.offd_sums = {spp - dpp, s_all - spp - syy, syy - dy};
}

}  // namespace

// The beta of 0.0 passed on is only a filler: with the update flag off, the shared routine uses 0
// in any case.
void COMPUTE_NEWFILE_APYG(int32_t nCore, int32_t nYoung, int32_t nMarkers, int32_t,
                          PackedView<const uint32_t> packed, std::span<const double> p, double alpha,
                          std::span<const double> f, int32_t R, int32_t gpp_unit, int32_t gpy_unit,
                          int32_t gyy_unit, const DenseApygExtras& extras) {
  apyg_block_files(kNewFile, false, nCore, nYoung, nMarkers, packed, p, alpha, f, R, 0.0,
                   {gpp_unit, gpy_unit, gyy_unit}, extras);
}

// Each stored element becomes beta times its old value plus alpha times the new product: an old
// value of 4, beta 0.5, alpha 2 and product 3 give 2 + 6 = 8. The files must already hold blocks
// of exactly these sizes.
void COMPUTE_UPDATEDFILE_APYG(int32_t nCore, int32_t nYoung, int32_t nMarkers, int32_t,
                              PackedView<const uint32_t> packed, std::span<const double> p, double alpha,
                              std::span<const double> f, int32_t R, double beta, int32_t gpp_unit, int32_t gpy_unit,
                              int32_t gyy_unit, const DenseApygExtras& extras) {
  apyg_block_files(kUpdatedFile, true, nCore, nYoung, nMarkers, packed, p, alpha, f, R, beta,
                   {gpp_unit, gpy_unit, gyy_unit}, extras);
}

int32_t compute_newfile_apyg_threads(int32_t requested) { return compute_dense_apyg_threads(requested); }
int32_t compute_updatedfile_apyg_threads(int32_t requested) { return compute_dense_apyg_threads(requested); }

// The result is a view and not a copy, so the matrix must outlive it and must not be reallocated
// meanwhile. Rows are words, columns are animals, and the row count doubles as the column stride.
genotypes::PackedView<const uint32_t> packed_view(const runtime::Matrix<int32_t>& Mp) {
  // Signed and unsigned words of one width may alias.
  return PackedView<const uint32_t>(reinterpret_cast<const uint32_t*>(Mp.data()), Mp.rows(), Mp.cols(), Mp.rows());
}

// Starts count from 1: n = 10 and width 4 give 1, 5 and 9, and n = 0 gives an empty list. A width
// below 1 is raised to 1, as the loop would otherwise never advance.
std::vector<int64_t> column_block_starts(int64_t n, int64_t width) {
  std::vector<int64_t> starts;
  if (width < 1) width = 1;
  for (int64_t s = 1; s <= n; s += width) starts.push_back(s);
  return starts;
}

double elapsed_seconds_apyg(int32_t count1, int32_t count2) { return apy_clock_seconds(count1, count2); }

// A request can be lowered but not raised: asking for 8 where the region allows 4 gives 4, and
// asking for 2 gives 2.
int32_t compute_dense_apyg_threads(int32_t requested) { return std::min(requested, dense::region_thread_count()); }

}  // namespace orvex::genomic
