// Both writers check the blocks and the permutation before the file exists and
// write through the relationship-matrix files' one triplet writer.
#include "genomic/apy_g_block_file.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "genomic/apy_gi_file.h"
#include "genomic/grm_files.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Resolves the value format before the output file is opened, so a bad format stops the run
// without creating or replacing a file. Both writers call it for binary output too. They hold the
// returned reference through the whole write, so the cached format must stay in place that long.
const rt::Format& triplet_format(std::string_view who, std::string_view value_format) {
  try {
    const rt::Format& f = rt::cached_format(value_format);
    // A trial with two integers and a real, the shape of one triplet. A format that parses but
    // cannot take these items fails here instead of at the first element.
    rt::format_string(f, rt::out_items(1, 1, 0.0));  // the items it must suit
    return f;
  } catch (const std::invalid_argument& e) {
    rt::stop_with_lines(
        {"ERROR: " + std::string(who) + "() bad value format " + std::string(value_format) + ": " + e.what()});
  }
}

// The writers index the blocks and both permutation vectors without further tests, so this has to
// run before they take references to them.
void check_blocks(const apy_structure& apy, std::string_view who) {
  check_apy_block_extents(apy, who, true);
  check_apy_permutation(apy, who);
}

}  // namespace

void check_apy_permutation(const apy_structure& apy, std::string_view who) {
  // Added in 64 bits so that two large counts cannot overflow.
  const int64_t n = static_cast<int64_t>(apy.nCore) + apy.nYoung;
  // Presence is tested before size, and the loop runs only while ok holds, so an absent or short
  // vector is not indexed. Longer vectors are accepted and their tails ignored.
  bool ok = apy.perm && apy.iperm && static_cast<int64_t>(apy.perm->size()) >= n &&
            static_cast<int64_t>(apy.iperm->size()) >= n;
  for (int64_t i = 0; ok && i < n; ++i) {
    const int32_t p = (*apy.perm)[static_cast<size_t>(i)];
    // The range test must precede the lookup it guards. Finding i + 1 at iperm(p) also rules out
    // duplicates, since one entry of iperm cannot equal two positions; n distinct values in 1 to n
    // are then a permutation. For example, perm = (3, 1, 2) requires iperm = (2, 3, 1).
    ok = p >= 1 && p <= n && (*apy.iperm)[static_cast<size_t>(p - 1)] == i + 1;
  }
  if (!ok)
    rt::stop_with_lines(
        {"ERROR: " + std::string(who) +
         "() perm and iperm are not a permutation of the core and non-core animals and its inverse"});
}

void save_apy_g_blocks(const apy_structure& apy, std::string_view file_name, bool binary,
                       std::string_view value_format, std::optional<int32_t> print_level) {
  check_blocks(apy, "save_apy_g_blocks");
  const rt::Format& f = triplet_format("save_apy_g_blocks", value_format);
  const int32_t nc = apy.nCore, n = apy.nCore + apy.nYoung;
  const std::vector<int32_t>& perm = *apy.perm;
  const runtime::Matrix<double>& gpp = *apy.Gpp;
  const rt::MatrixRef<const double> gpy = apy.Gpy.ref();
  const std::vector<double>& gyy = *apy.Gyy;
  int64_t count[3] = {0, 0, 0};
  GrmFileOut out(std::string(rt::trim_right(file_name)), binary ? GrmFileKind::sequential : GrmFileKind::text);
  // The file state is tested once per column, so after a failure the current column is still run
  // through before the loop ends.
  for (int32_t j = 1; j <= n && out.ok(); ++j) {
    // perm turns a genotype index into its position in the blocks, where positions 1 to nc are
    // core and the later ones non-core.
    const int32_t q = perm[static_cast<size_t>(j - 1)];
    for (int32_t i = 1; i <= j; ++i) {
      const int32_t p = perm[static_cast<size_t>(i - 1)];
      // Genotype order says nothing about block order, so the positions are sorted: lo then names
      // the core animal of a mixed pair, and (hi, lo) lies in the lower triangle of Gpp, the only
      // one read here.
      const int32_t lo = std::min(p, q), hi = std::max(p, q);
      // With nc = 2, positions 1 and 2 read gpp(1, 0), positions 1 and 4 read gpy(0, 1), and
      // position 4 with itself reads gyy[1]. Two different non-core animals match no branch and
      // add nothing to the counts.
      if (hi <= nc) {
        out.ijval(i, j, gpp(hi - 1, lo - 1), binary, f);
        ++count[0];
      } else if (lo <= nc) {
        out.ijval(i, j, gpy(lo - 1, hi - nc - 1), binary, f);
        ++count[1];
      } else if (i == j) {
        out.ijval(i, i, gyy[static_cast<size_t>(lo - nc - 1)], binary, f);
        ++count[2];
      }
    }
  }
  out.finish();
  if (print_level.value_or(0) > 0) {
    // Widened before multiplying, since c * (c + 1) passes the 32-bit limit from c = 46341. For 2
    // core and 3 non-core animals the expected number is 3 + 6 + 3 = 12.
    const int64_t c = nc, y = apy.nYoung;
    rt::write_fmt(rt::kStdoutUnit, "(A,3I11)", "   saved elements in Gpp, Gpy, and Gyy =", count[0], count[1],
                  count[2]);
    rt::write_fmt(rt::kStdoutUnit, "(A,I11)",
                  "   total number of elements            =", count[0] + count[1] + count[2]);
    rt::write_fmt(rt::kStdoutUnit, "(A,I11)",
                  "   expected number of elements         =", c * (c + 1) / 2 + c * y + y);
  }
}

// Walks the blocks in their stored order and translates positions to genotype indices through
// iperm, the reverse of what save_apy_g_blocks does, so the triplets come out unsorted.
void save_apy_g_blocks_full(const apy_structure& apy, std::string_view file_name, bool binary,
                            std::string_view value_format) {
  check_blocks(apy, "save_apy_g_blocks_full");
  const rt::Format& f = triplet_format("save_apy_g_blocks_full", value_format);
  const int32_t nc = apy.nCore, ny = apy.nYoung;
  const std::vector<int32_t>& iperm = *apy.iperm;
  // Takes a position counted from 1 over core and then non-core animals.
  const auto id = [&](int32_t pos) { return iperm[static_cast<size_t>(pos - 1)]; };
  const runtime::Matrix<double>& gpp = *apy.Gpp;
  const rt::MatrixRef<const double> gpy = apy.Gpy.ref();
  GrmFileOut out(std::string(rt::trim_right(file_name)), binary ? GrmFileKind::sequential : GrmFileKind::text);
  // Each core pair is written twice under the same indices, once from either triangle: with iperm
  // starting (5, 3), both gpp(1, 0) and gpp(0, 1) go out as element (5, 3).
  for (int32_t c = 1; c <= nc && out.ok(); ++c)
    for (int32_t r = 1; r <= nc; ++r)
      out.ijval(std::max(id(c), id(r)), std::min(id(c), id(r)), gpp(r - 1, c - 1), binary, f);
  // Column c of Gpy belongs to position nc + c. Either animal may have the larger genotype index,
  // hence the max and min.
  for (int32_t c = 1; c <= ny && out.ok(); ++c)
    for (int32_t r = 1; r <= nc; ++r)
      out.ijval(std::max(id(nc + c), id(r)), std::min(id(nc + c), id(r)), gpy(r - 1, c - 1), binary, f);
  for (int32_t k = 1; k <= ny; ++k)
    out.ijval(id(nc + k), id(nc + k), (*apy.Gyy)[static_cast<size_t>(k - 1)], binary, f);
  out.finish();
}

}  // namespace orvex::genomic
