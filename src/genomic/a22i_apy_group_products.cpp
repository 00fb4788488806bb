// Both products gather the active blocks of the group into columns and put
// every column through each product together, so that the sparse factor or
// the APY blocks are traversed once per call and not once per block; the
// combination into y is that of the dense genomic block products.
#include "genomic/a22i_apy_group_products.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "dense/cross_products.h"
#include "genomic/a22i_components.h"
#include "genomic/apy_inverse_passes.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotyped_block_products.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

// Looks only at the lowest and the highest code, since every other code lies between them, and
// measures them against the shorter of y and x so that one check serves both vectors.
void check_group_codes(std::string_view routine, const GroupCall& g, std::span<const int32_t> codes,
                       runtime::VectorRef<double> y, runtime::VectorRef<const double> x) {
  // With no codes minmax_element returns the end iterator, which must not be dereferenced.
  if (codes.empty()) return;
  const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
  check_group_call(routine, g, *lo, *hi, std::min(y.size, x.size));
}

// A size as sysfs writes it ("32K", "8192K", "16M") in kilobytes; 0 when unreadable.
int64_t sysfs_kilobytes(const std::string& text) {
  size_t used = 0;
  int64_t v = 0;
  // stoll throws on text without a leading number and on a value that is too large; both become 0,
  // which the caller's maximum ignores.
  try {
    v = std::stoll(text, &used);
  } catch (...) {
    return 0;
  }
  if (v <= 0) return 0;
  // `used` is the index of the first character after the digits: "32K" gives 2 and so 'K'. Text
  // that ends with the digits counts as bytes, so "524288" becomes 512.
  const char unit = used < text.size() ? text[used] : 'B';
  switch (unit) {
    case 'K':
      return v;
    case 'M':
      return v * 1024;
    case 'G':
      return v * 1024 * 1024;
    default:
      return v / 1024;
  }
}

}  // namespace

// Copies the active blocks of x into the columns of U, applies the A22-inverse to all of them at
// once into V, and lets the combining step add the result to y. The size and code checks come
// first, so a stop there leaves y as it was.
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                           const sparse::ija& Ai22, std::optional<std::span<const int32_t>> iperm,
                                           runtime::VectorRef<double> y, runtime::VectorRef<const double> x,
                                           int32_t ieff, std::span<const int32_t> off, int32_t ne, int32_t ntr,
                                           double w, std::optional<int32_t> msg) {
  const std::string who(kA22iGroupProductLabel);
  const int32_t level = open_group_product(kA22iGroupProductLabel, Ai11f.n, y.size, x.size, msg);
  // Without non-genotyped animals the A22-inverse is Ai22 itself.
  if (Ai22.n == 0) runtime::stop_with_list(who + ": n=0");
  // A factor of order 0 fits only with an Ai21 that has no entries and an empty ordering. The row
  // starts count from one, so a last value above 1 means that entries exist.
  if (Ai11f.n == 0 && ((!Ai21.ia.empty() && Ai21.ia.back() > 1) || (iperm && !iperm->empty())))
    runtime::stop_with_list(who + ": non-genotyped animals without the factor of their block");
  const GroupCall g{ieff, off, ne, ntr, w};
  const std::span<const int32_t> ids = genotyped_codes_of_order(who, Ai22.n);
  check_group_codes(who, g, ids, y, x);
  const ActiveColumns active = active_columns(g);
  const int64_t ngen = Ai22.n;
  runtime::Matrix<double> U(ngen, active.nactive), V(ngen, active.nactive);
  // The orders differ, for example, when the builder has added its placeholder animal: 200
  // genotyped animals then give 1 + 200 against a pedigree of 200. This only prints a note; the
  // product goes on.
  if (static_cast<int64_t>(Ai11f.n) + Ai22.n != genomic_pedigree().n() && level > 2)
    runtime::write_list(runtime::kStdoutUnit, kAllAnimalsGenotypedNote);
  gather_active_columns(g, active, ids, x, U.ref());
  std::vector<int32_t> natural;
  // The factor's ordering counts from one, so the natural order is 1, 2, 3 and so on. The vector
  // is declared outside this branch because `order` only views it and is used after the branch
  // ends.
  if (!iperm) {
    natural.resize(static_cast<size_t>(std::max(Ai11f.n, 0)));
    std::iota(natural.begin(), natural.end(), 1);
  }
  const std::span<const int32_t> order = iperm ? *iperm : std::span<const int32_t>(natural);
  if (active.nactive > 0) A22I_TIMES_MATRIX(1.0, Ai11f, Ai21, Ai22, order, U.ref(), 0.0, V.ref(), 1);
  combine_active_columns(g, active, ids, V.ref(), y);
}

// Takes the maximum over the caches listed for cpu0 and turns to sysconf only when that scan
// yields nothing.
int64_t largest_cache_kilobytes() {
  int64_t best = 0;
  for (int index = 0; index < 32; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    std::ifstream level_file(dir + "level"), type_file(dir + "type"), size_file(dir + "size");
    int level = 0;
    std::string type, size;
    if (!(level_file >> level) || !(type_file >> type) || !(size_file >> size)) {
      // A level file that cannot be opened marks the end of the numbered directories. One that
      // opens but has an unreadable entry is passed over, so that later caches still count.
      if (!level_file.is_open()) break;
      continue;
    }
    // Instruction caches hold no matrix data, so they must not set the block width.
    if (level >= 1 && level <= 3 && (type == "Data" || type == "Unified"))
      best = std::max(best, sysfs_kilobytes(size));
  }
  if (best > 0) return best;
#if defined(_SC_LEVEL1_DCACHE_SIZE) && defined(_SC_LEVEL2_CACHE_SIZE) && defined(_SC_LEVEL3_CACHE_SIZE)
  for (const int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE}) {
    const long bytes = sysconf(name);
    if (bytes > 0) best = std::max<int64_t>(best, bytes / 1024);
  }
#endif
  return best;
}

// A kilobyte holds 128 doubles, so 8192 KB with 10000 core animals give 1048576 / 10000 = 104
// columns. An unknown cache size of 0 gives width 1. The early return for ny also keeps the
// clamp's bounds in order, as 1 must not exceed ny.
int64_t gpy_block_width(int64_t nc, int64_t ny, int64_t cache_kilobytes) {
  if (ny <= 0) return 0;
  if (nc <= 0) return ny;
  const int64_t fit = std::max<int64_t>(cache_kilobytes, 0) * (1024 / 8) / nc;
  return std::clamp<int64_t>(fit, 1, ny);
}

// Reorders the gathered columns so that core animals come first, forms the product from Gpp, Gpy
// and Gyy in that order, and then puts the rows back in genotyped order for y. All blocks are
// checked before the first value of x is read.
void Ax_g_usr_add_mt_apy_blocks(const apy_structure& apy, runtime::VectorRef<double> y,
                                runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> off,
                                int32_t ne, int32_t ntr, double w, std::optional<int32_t> msg,
                                std::optional<int64_t> cache_kilobytes) {
  const std::string who(kApyGroupProductLabel);
  open_group_product(kApyGroupProductLabel, apy.nGen, y.size, x.size, msg);
  if (apy.nGen == 0) runtime::stop_with_list(who + ": n=0");
  const int64_t nc = apy.nCore, ny = apy.nYoung;
  const std::span<const int32_t> ids = genotyped_codes_of_order(who, apy.nGen);
  const int64_t ngen = static_cast<int64_t>(ids.size());
  if (nc < 0 || ny < 0 || nc + ny != ngen)
    runtime::stop_with_list(who + ": core and non-core animals are not the genotyped animals", apy.nCore,
                            apy.nYoung);
  if (!apy.iperm || static_cast<int64_t>(apy.iperm->size()) != ngen)
    runtime::stop_with_list(who + ": iperm does not order the genotyped animals");
  // ngen entries, each within 1..ngen and none repeated, must form a permutation. Both reorderings
  // rely on this: a repeated entry would leave some row of the result unwritten.
  std::vector<char> seen(static_cast<size_t>(ngen), 0);
  for (const int32_t p : *apy.iperm) {
    if (p < 1 || p > ngen || seen[static_cast<size_t>(p - 1)])
      runtime::stop_with_list(who + ": iperm does not order the genotyped animals");
    seen[static_cast<size_t>(p - 1)] = 1;
  }
  if (!apy.Gpp || apy.Gpp->rows() != nc || apy.Gpp->cols() != nc)
    runtime::stop_with_list(who + ": Gpp is not core by core animals");
  if (!apy.Gyy || static_cast<int64_t>(apy.Gyy->size()) != ny)
    runtime::stop_with_list(who + ": Gyy does not hold the non-core animals");
  if (!apy.Gpy.present()) runtime::stop_with_list(who + ": Gpy is absent");
  const runtime::MatrixRef<const double> gpy = apy.Gpy.ref();
  if (gpy.rows != nc || gpy.cols != ny || (ny > 0 && !gpy.column_major()))
    runtime::stop_with_list(who + ": Gpy is not core by non-core animals");
  const GroupCall g{ieff, off, ne, ntr, w};
  check_group_codes(who, g, ids, y, x);

  const ActiveColumns active = active_columns(g);
  const int32_t na = active.nactive;
  runtime::Matrix<double> P(ngen, na), Q(ngen, na);
  gather_active_columns(g, active, ids, x, P.ref());
  const std::vector<int32_t>& iperm = *apy.iperm;
  // Row i of Q is the animal at APY place i. With iperm = {3, 1, 2} and one core animal, the third
  // genotyped animal becomes the core row and the first and second follow.
  for (int32_t j = 0; j < na; ++j)
    for (int64_t i = 0; i < ngen; ++i) Q(i, j) = P(iperm[static_cast<size_t>(i)] - 1, j);
  if (na > 0) {
    const int64_t ld = ngen;
    const int32_t n = na;
    const int team = runtime::caller_team();
    double* p = P.data();
    const double* q = Q.data();
    // From here P collects the result in APY order, and the values gathered from x survive only in
    // Q.
    gpp_product(runtime::MatrixRef<const double>(apy.Gpp->data(), nc, nc), q, p, ld, n, team);
    if (ny > 0) {
      // Gpy is read once: each of its columns gives its dot products and its
      // share of the core sums together, the blocks of the option's path
      // bounding how much of it one pass of the team has in use.
      const int64_t width =
          genomic_options_state().gpy_in_memory
              ? ny
              : gpy_block_width(nc, ny, cache_kilobytes ? *cache_kilobytes : largest_cache_kilobytes());
      gpy_products(gpy, q, p, ld, n, width, team);
    }
    const std::vector<double>& gyy = *apy.Gyy;
    // Gyy is held as a diagonal, one value per non-core animal. Its term is added on top of what P
    // already holds in the rows after the core, so it has to follow the Gpy step.
    for (int32_t j = 0; j < na; ++j)
      for (int64_t i = 0; i < ny; ++i) P(nc + i, j) += gyy[static_cast<size_t>(i)] * Q(nc + i, j);
    // Q is no longer needed as input and takes the result. Writing to row iperm(i) undoes the
    // earlier reading from it: with {3, 1, 2}, APY row 1 returns to genotyped row 3.
    for (int32_t j = 0; j < na; ++j)
      for (int64_t i = 0; i < ngen; ++i) Q(iperm[static_cast<size_t>(i)] - 1, j) = P(i, j);
  }
  combine_active_columns(g, active, ids, Q.ref(), y);
}

}  // namespace orvex::genomic
