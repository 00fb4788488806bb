// Hash matrix to compressed rows. Each conversion reads the table twice,
// counting and then filling, so the result arrays are allocated once at their
// final length with one counter per row as the only other memory.
#include "sparse/hash_to_ija.h"

#include <cmath>
#include <string>

#include "runtime/text.h"
#include "sparse/hash_matrix.h"
#include "sparse/storage_messages.h"

namespace orvex::sparse {

namespace {

// Turns a hash table into compressed rows with 1-based pointers. Each conversion passes over the
// slots twice: the first pass counts the entries of each row, the counts become row pointers, and
// the second writes indices and values through the same counters reused as offsets. Both passes
// must accept exactly the same elements, or rows would overlap or keep gaps. Whole matrices share
// one template for 4-byte and 8-byte pointers, the block form repeats the scheme with shifted
// indices, and the copy routine uses the whole conversion to rebuild a table from a matrix of
// status 2.
constexpr int32_t kSlotLimit = 2147483647;

// Stops on an index outside 1..n: placing it would write outside the result.
void check_index(std::string_view who, int64_t r, int64_t c, int64_t n) {
  if (r < 1 || r > n || c < 1 || c > n) runtime::stop_with_list(who, msg::kIndexOutside, r, c, n);
}

// Shared body of the square conversions. Rows are counted by the elements
// that are placed (row < column), so a stray element below the diagonal can
// never leave a counted position unfilled.
template <class Out, class Ptr>
void convert_square(Out& target, const sparse_hashm& source, int32_t mirror, std::string_view who,
                    std::string_view limit_text, bool narrow) {
  const int64_t n = source.n;
  if (narrow) {
    if (source.nel > kSlotLimit) msg::fatal_limit(limit_text, kSlotLimit, source.nel);
    // Every row takes at least its diagonal position, so n alone can exceed the limit.
    if (n > msg::kMaxIja4Elements) msg::fatal_limit(limit_text, msg::kMaxIja4Elements, n);
  }
  // Holds the off-diagonal entries per row; the diagonal position is added when the pointers are
  // built.
  std::vector<Ptr> counter(static_cast<size_t>(std::max<int64_t>(n, 0)), 0);
  int64_t off = 0;
  for (int64_t k = 1; k <= source.size; ++k) {
    const double rv = source.row(k);
    // The negated test also skips a NaN row, along with free slots and negative rows.
    if (!(rv > 0.0)) continue;
    const int64_t r = slot_index64(rv);
    const int64_t c = slot_index64(source.col(k));
    check_index(who, r, c, n);
    if (r < c) {
      ++counter[static_cast<size_t>(r - 1)];
      ++off;
      if (mirror == 1) {
        ++counter[static_cast<size_t>(c - 1)];
        ++off;
      }
    }
  }
  // For n = 3 with (1,2), (1,3) and (2,3) stored this is 3 + 3 = 6, or 9 when mirrored.
  const int64_t nel = std::max<int64_t>(n, 0) + off;
  if (narrow && nel > msg::kMaxIja4Elements) {
    msg::fatal_limit(limit_text, msg::kMaxIja4Elements, nel);
  }
  if constexpr (std::is_same_v<Out, ija>) {
    clear_ija(target);
  } else {
    clear_ija8(target);
  }
  target.n = source.n;
  target.nel = static_cast<decltype(target.nel)>(nel);
  target.ia.assign(static_cast<size_t>(std::max<int64_t>(n, 0) + 1), 0);
  target.ja.assign(static_cast<size_t>(nel), 0);
  target.a.assign(static_cast<size_t>(nel), 0.0);
  target.ia[0] = 1;
  // Running sum from 1: row counts 2, 1, 0 give ia = 1, 4, 6, 7, with the diagonals at positions
  // 1, 4 and 6. Their column indices are set here even when the table holds no diagonal element.
  for (int64_t r = 1; r <= n; ++r) {
    const auto p = target.ia[static_cast<size_t>(r - 1)];
    target.ja[static_cast<size_t>(p - 1)] = static_cast<int32_t>(r);
    target.ia[static_cast<size_t>(r)] = p + static_cast<Ptr>(counter[static_cast<size_t>(r - 1)]) + 1;
  }
  // From here on each counter is the next free offset in its row; starting at 1 skips the
  // diagonal.
  std::fill(counter.begin(), counter.end(), Ptr{1});
  for (int64_t k = 1; k <= source.size; ++k) {
    const double rv = source.row(k);
    if (!(rv > 0.0)) continue;
    const int64_t r = slot_index64(rv);
    const int64_t c = slot_index64(source.col(k));
    const double v = source.val(k);
    if (r == c) {
      target.a[static_cast<size_t>(target.ia[static_cast<size_t>(r - 1)] - 1)] = v;
    } else if (r < c) {
      // With ia = 1, 4, 6, 7, the first off-diagonal element of row 2 goes to position 4 + 1 = 5,
      // and the counter then moves on.
      const int64_t p = target.ia[static_cast<size_t>(r - 1)] + counter[static_cast<size_t>(r - 1)]++;
      target.ja[static_cast<size_t>(p - 1)] = static_cast<int32_t>(c);
      target.a[static_cast<size_t>(p - 1)] = v;
      if (mirror == 1) {
        // The mirrored entry goes into row c with column r, so a row can then hold columns on both
        // sides of its diagonal.
        const int64_t q = target.ia[static_cast<size_t>(c - 1)] + counter[static_cast<size_t>(c - 1)]++;
        target.ja[static_cast<size_t>(q - 1)] = static_cast<int32_t>(r);
        target.a[static_cast<size_t>(q - 1)] = v;
      }
    }
  }
}

}  // namespace

void CONVERT_HASH_IJA_GENERAL(ija& target, const sparse_hashm& source, std::optional<int32_t> mirror) {
  // The conversion places nothing from below the diagonal and would silently drop that half of a
  // full matrix, so full storage is refused.
  if (source.storage == 'f') runtime::stop_with_list(msg::kConvGeneralFull);
  convert_square<ija, int32_t>(target, source, mirror.value_or(0), "CONVERT_HASH_IJA_GENERAL",
                               msg::kConvGeneralTooMany, true);
}

void CONVERT_HASH_IJA(ija& target, const sparse_hashm& source) {
  if (source.storage == 'f') runtime::stop_with_list(msg::kConvFull);
  convert_square<ija, int32_t>(target, source, 0, "CONVERT_HASH_IJA", msg::kConvGeneralTooMany, true);
}

void CONVERT_HASH_IJA_GENERAL8(ija8& target, const sparse_hashm& source, std::optional<int32_t> mirror) {
  if (source.storage == 'f') runtime::stop_with_list(msg::kConvGeneral8Full);
  // The limit text stays empty because it is read only when narrow is true.
  convert_square<ija8, int64_t>(target, source, mirror.value_or(0), "CONVERT_HASH_IJA_GENERAL8", {}, false);
}

void CONVERT_HASH_IJA8(ija8& target, const sparse_hashm& source) {
  if (source.storage == 'f') runtime::stop_with_list(msg::kConv8Full);
  convert_square<ija8, int64_t>(target, source, 0, "CONVERT_HASH_IJA8", {}, false);
}

void CONVERT_HASH_IJA_BLOCK(ija& target, const sparse_hashm& source, int32_t ifst, int32_t ilst, int32_t jfst,
                            int32_t jlst, std::optional<std::string_view> context_text) {
  constexpr std::string_view who = "CONVERT_HASH_IJA_BLOCK";
  const int64_t n = source.n;
  if (source.storage == 'f') runtime::stop_with_list(msg::kConvBlockFull);
  if (source.nel > kSlotLimit) {
    msg::fatal_limit(msg::kConvBlockTooMany, kSlotLimit, source.nel);
  }
  const int32_t nrows = ilst - ifst + 1;
  const int32_t ncols = jlst - jfst + 1;
  // Checked before any allocation, as nrows sizes the counters and an inverted range would make it
  // zero or negative.
  if (!(ifst >= 1 && jfst >= 1 && ilst <= n && jlst <= n && nrows >= 1 && nrows <= n && ncols >= 1 && ncols <= n)) {
    if (context_text) runtime::write_list(runtime::kStdoutUnit, std::string(runtime::trim(*context_text)));
    runtime::write_list(runtime::kStdoutUnit, msg::kBlockRange);
    runtime::write_list(runtime::kStdoutUnit, "nrows=", nrows, "; ncols=", ncols, "; n=", source.n);
    runtime::write_list(runtime::kStdoutUnit, "ifst,ilst=", ifst, ilst);
    runtime::stop_with_list("jfst,jlst=", jfst, jlst);
  }
  const bool diagonal = ifst == jfst && ilst == jlst;
  auto in_range = [&](int64_t r, int64_t c) { return r >= ifst && r <= ilst && c >= jfst && c <= jlst; };
  std::vector<int64_t> counter(static_cast<size_t>(nrows), 0);
  int64_t off = 0;
  for (int64_t k = 1; k <= source.size; ++k) {
    const double rv = source.row(k);
    if (!(rv > 0.0)) continue;
    const int64_t r = slot_index64(rv);
    const int64_t c = slot_index64(source.col(k));
    check_index(who, r, c, n);
    // Only elements above the diagonal are placed, so only they are counted:
    // an overlapping off-diagonal block then has no unfilled positions.
    if (in_range(r, c) && r < c) {
      ++counter[static_cast<size_t>(r - ifst)];
      ++off;
    }
  }
  const int64_t nel = (diagonal ? nrows : 0) + off;
  if (nel > msg::kMaxIja4Elements) {
    msg::fatal_limit(msg::kConvBlockTooMany, msg::kMaxIja4Elements, nel);
  }
  clear_ija(target);
  target.n = nrows;
  if (!diagonal) target.m = ncols;
  target.nel = static_cast<int32_t>(nel);
  target.ia.assign(static_cast<size_t>(nrows) + 1, 0);
  target.ja.assign(static_cast<size_t>(nel), 0);
  target.a.assign(static_cast<size_t>(nel), 0.0);
  target.ia[0] = 1;
  // An off-diagonal block reserves no diagonal position, so its offsets begin at 0. Rows 1..2 with
  // columns 2..3 and stored (1,2), (1,3), (2,3) give ia = 1, 3, 4, with columns 2 and 3 renumbered
  // to 1 and 2.
  const int32_t first = diagonal ? 1 : 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    const int32_t p = target.ia[static_cast<size_t>(r - 1)];
    if (diagonal) target.ja[static_cast<size_t>(p - 1)] = r;
    target.ia[static_cast<size_t>(r)] = p + static_cast<int32_t>(counter[static_cast<size_t>(r - 1)]) + first;
  }
  std::fill(counter.begin(), counter.end(), first);
  for (int64_t k = 1; k <= source.size; ++k) {
    const double rv = source.row(k);
    if (!(rv > 0.0)) continue;
    const int64_t r = slot_index64(rv);
    const int64_t c = slot_index64(source.col(k));
    // No index check is needed here: the first pass already stopped the run for an element outside
    // 1..n.
    if (!in_range(r, c)) continue;
    const int64_t tr = r - ifst + 1;
    if (r == c) {
      // In a block whose ranges merely overlap, a diagonal element has no reserved position and is
      // left out, as it was in the count.
      if (diagonal) target.a[static_cast<size_t>(target.ia[static_cast<size_t>(tr - 1)] - 1)] = source.val(k);
    } else if (r < c) {
      const int64_t p = target.ia[static_cast<size_t>(tr - 1)] + counter[static_cast<size_t>(tr - 1)]++;
      target.ja[static_cast<size_t>(p - 1)] = static_cast<int32_t>(c - jfst + 1);
      target.a[static_cast<size_t>(p - 1)] = source.val(k);
    }
  }
}

void copy_hashm(sparse_hashm& target, const sparse_hashm& source) {
  // Initialising the target would otherwise clear the source.
  if (&target == &source) return;
  if (source.status == 1) {
    init_hashm(target, source.n, std::nullopt, std::string_view(&source.storage, 1));
    target.status = source.status;
    target.n = source.n;
    target.size = source.size;
    target.nel = source.nel;
    target.storage = source.storage;
    // The raw slots are valid only together with the source's size, which fixes where each search
    // starts.
    target.x = source.x;
    return;
  }
  if (source.status == 2) {
    ija tmp;
    // A matrix of this status is read through compressed rows and added element by element, which
    // builds a new hash table. Full storage stops inside the conversion, and each row's diagonal
    // is added even when it is 0.0.
    CONVERT_HASH_IJA(tmp, source);
    init_hashm(target, source.n);
    for (int32_t r = 1; r <= tmp.n; ++r) {
      for (int32_t k = tmp.ia[static_cast<size_t>(r - 1)]; k < tmp.ia[static_cast<size_t>(r)]; ++k) {
        hashm_add(tmp.a[static_cast<size_t>(k - 1)], r, tmp.ja[static_cast<size_t>(k - 1)], target);
      }
    }
    reset_ija(tmp);
    return;
  }
  runtime::stop_with_list(msg::kHashmEmpty);
}

}  // namespace orvex::sparse
