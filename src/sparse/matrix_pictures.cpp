// Tree graph and pattern pictures. Counters are 8-byte throughout.
#include "sparse/matrix_pictures.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/sparse_tools_common.h"

namespace orvex::sparse {

// Numbers the cells of the upper triangle of an m by m grid row by row from 1, with (a, b) and (b,
// a) sharing one number. For m = 4, row 1 takes 1..4, so (2, 3) gives 3 + (8 - 2) * 1 / 2 = 6 and
// (4, 4) gives the last number, 10. The product is always even, so the halving is exact. An index
// of 0 yields a result below 1, which callers must treat as outside.
int64_t packed_cell_index(int64_t a, int64_t b, int64_t m) {
  if (a > m || b > m || a < 0 || b < 0) return 0;
  int64_t lo = std::min(a, b), hi = std::max(a, b);
  return hi + (2 * m - lo) * (lo - 1) / 2;
}

namespace {

// The picture grid and its cell counters (groups counters per cell).
struct Grid {
  // n is the matrix order, count the cells per side, s the rows covered by one cell.
  int64_t n = 0, count = 0, s = 1, groups = 1;
  std::vector<int64_t> cells;

  Grid(int64_t n_, int64_t max_size, int64_t groups_ = 1) : n(n_), groups(groups_) {
    // The picture is never larger than the matrix, so a small matrix gets one cell per element.
    count = std::min(max_size, n);
    if (count < 1) return;
    // This is n / count rounded up, so count cells cover all n rows. For n = 10 and count = 4 it
    // gives 2 + 1 = 3.
    s = std::max<int64_t>(1, n / count) + (n % count != 0 ? 1 : 0);
    // One triangle of cells times the groups, 8 bytes each: 1000 cells a side with 10 groups take
    // 5,005,000 counters, about 40 MB.
    cells.assign(static_cast<size_t>(count * (count + 1) / 2 * groups), 0);
  }
  // x / s rounded up, for x from 1: with s = 3, rows 1..3 fall in cell 1 and row 10 in cell 4.
  int64_t pixel(int64_t x) const { return x / s + (x % s > 0 ? 1 : 0); }
  // Counter slot of the cell of (r, c) and group g, or -1 outside the grid.
  int64_t slot(int64_t r, int64_t c, int64_t g = 1) const {
    if (r < 1 || r > n || c < 1 || c > n || g < 1 || g > groups) return -1;
    int64_t p = packed_cell_index(pixel(r), pixel(c), count);
    if (p < 1) return -1;
    // The groups of a cell lie side by side: with 3 groups, cell number 2 and group 3 give slot 5,
    // counted from 0.
    return (p - 1) * groups + (g - 1);
  }
  // Points at the first of the cell's group counters. r and c are cell coordinates within
  // 1..count, not matrix rows, and are not checked here.
  const int64_t* cell(int64_t r, int64_t c) const {
    return &cells[static_cast<size_t>((packed_cell_index(r, c, count) - 1) * groups)];
  }
};

// Calls f(row, column, position) for each stored entry, after renumbering if asked. ia must hold n
// + 1 positions counted from 1; the position k lets a caller look up data kept per entry.
template <class I, class F>
void each_entry(int32_t n, One<const I> ia, One<const int32_t> ja, const std::optional<One<const int32_t>>& renum,
                F&& f) {
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t k = ia(i); k <= static_cast<int64_t>(ia(i + 1)) - 1; ++k) {
      int64_t c = ja(k);
      int64_t r = i;
      if (renum) {
        // Tested before the lookup, because c is the index into renum. Without renum a column out
        // of range passes through and is dropped by Grid::slot.
        if (c < 1 || c > renum->size()) continue;
        r = (*renum)(i);
        c = (*renum)(c);
      }
      f(r, c, k);
    }
  }
}

// Counts entries per cell and writes a bitmap in which a cell holding at least one entry is a set
// bit. Both halves of the picture are filled from the single stored triangle, since cell folds (r,
// c) and (c, r) together.
template <class I>
void xbm(int32_t unit, int32_t max_size, int32_t n, One<const I> ia, One<const int32_t> ja,
         const std::optional<One<const int32_t>>& renum) {
  if (max_size < 1 || n < 1) return;
  Grid g(n, max_size);
  each_entry(n, ia, ja, renum, [&](int64_t r, int64_t c, int64_t) {
    int64_t p = g.slot(r, c);
    if (p >= 0) ++g.cells[p];
  });
  runtime::write_fmt(unit, "(A,I10)", "#define sparse_width ", static_cast<int32_t>(g.count));
  runtime::write_fmt(unit, "(A,I10)", "#define sparse_height", static_cast<int32_t>(g.count));
  runtime::write_line(unit, "static unsigned sparse_bits[] = {");
  const runtime::Format& hex = runtime::cached_format("(A2,Z2.2)");
  std::string line;
  for (int64_t r = 1; r <= g.count; ++r) {
    line.clear();
    // Every picture row starts a new byte. With 10 cells a side a row takes two bytes, the second
    // using only its two lowest bits.
    for (int64_t col = 1; col <= g.count; col += 8) {
      int32_t byte = 0;
      for (int b = 0; b < 8 && col + b <= g.count; ++b) {
        // The leftmost cell goes to the lowest bit, as the XBM format wants: cells 1 and 3 filled
        // give 1 + 4 = 0x05.
        if (*g.cell(r, col + b) > 0) byte |= 1 << b;
      }
      line += runtime::format_string(hex, runtime::out_items("0x", byte));
      // Only the very last byte of the picture goes without a comma.
      if (!(r == g.count && col + 8 > g.count)) line += ",";
      // Breaks long rows after the bytes that start at columns 81, 161 and so on, so the first
      // line of a row holds 11 bytes and later ones 10.
      if (col > 1 && (col - 1) % 80 == 0) {
        runtime::write_line(unit, line);
        line.clear();
      }
    }
    runtime::write_line(unit, line);
  }
  runtime::write_line(unit, "};");
}

// The pixel characters, matched by position with the columns of kTables; changing the order or the
// number here means changing each table and the 13 in xpm_head.
constexpr char kKeys[13] = {' ', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*'};
constexpr const char* kTables[5][13] = {
    {"#ffffff", "#ffffff", "#000000", "#000000", "#000000", "#000000", "#000000", "#000000", "#000000", "#000000",
     "#000000", "#000000", "#000000"},
    {"#ffffff", "#ffffff", "#777777", "#777777", "#777777", "#777777", "#777777", "#777777", "#333333", "#333333",
     "#333333", "#333333", "#000000"},
    {"#ffffff", "#ffffff", "#eeeeee", "#bbbbbb", "#999999", "#777777", "#666666", "#555555", "#444444", "#333333",
     "#222222", "#111111", "#000000"},
    {"#ffffff", "#ffffff", "#eaeff9", "#d3def1", "#a3bce2", "#88abda", "#6c9bd2", "#187fc4", "#0068b7", "#0062ac",
     "#004077", "#003567", "#000000"},
    {"#ffffff", "#000000", "#999999", "#333333", "#0000ff", "#0000ff", "#0000ff", "#0000ff", "#0000ff", "#0000ff",
     "#0000ff", "#0000ff", "#ff0000"},
};

// The values line is width, height, number of colours and characters per pixel, as XPM expects;
// the colour lines must follow it in that number.
void xpm_head(int32_t unit, std::string_view picture, int64_t count, int table) {
  runtime::write_line(unit, "static char " + std::string(picture) + "[] = {");
  runtime::write_fmt(unit, "(A,4I10,A)", "\"", count, count, int64_t{13}, int64_t{1}, "\",");
  for (int k = 0; k < 13; ++k) {
    runtime::write_line(unit, std::string("\"") + kKeys[k] + " c " + kTables[table][k] + "\",");
  }
}

// Writes one quoted string of count characters per row, asking key_of for each cell. With
// lower_only the cells above the diagonal become blanks without a call, yet still take their
// place, so the row widths agree with the header.
template <class I, class KeyOf>
void xpm_body(int32_t unit, const Grid& g, bool lower_only, KeyOf key_of) {
  std::string line;
  for (int64_t r = 1; r <= g.count; ++r) {
    line = "\"";
    for (int64_t c = 1; c <= g.count; ++c) {
      line += lower_only && r < c ? ' ' : key_of(r, c);
    }
    line += "\",";
    runtime::write_line(unit, line);
  }
  runtime::write_line(unit, "};");
}

// Shows how full each cell is, in tenths of the elements it can hold. An absent or unknown palette
// falls back to table 0.
template <class I>
void density(int32_t unit, int32_t max_size, int32_t n, One<const I> ia, One<const int32_t> ja,
             const std::optional<One<const int32_t>>& renum, const std::optional<int32_t>& palette,
             const std::optional<bool>& lower_only) {
  int table = palette && *palette >= 1 && *palette <= 3 ? *palette : 0;
  if (max_size < 1 || n < 1) return;
  Grid g(n, max_size);
  each_entry(n, ia, ja, renum, [&](int64_t r, int64_t c, int64_t) {
    int64_t p = g.slot(r, c);
    if (p >= 0) ++g.cells[p];
  });
  xpm_head(unit, "sparse_density", g.count, table);
  xpm_body<I>(unit, g, lower_only.value_or(false), [&](int64_t r, int64_t c) {
    const int64_t lo = std::min(r, c), hi = std::max(r, c);
    const int64_t m = *g.cell(lo, hi);
    // The last cell of a side may cover fewer rows. For n = 10 and s = 3, cell 4 covers only row
    // 10, so cell (1, 4) can hold 1 * 3 = 3 elements.
    const int64_t a = std::min(n - (hi - 1) * g.s, g.s), b = std::min(n - (lo - 1) * g.s, g.s);
    // A diagonal cell counts one triangle with its diagonal, so 3 rows hold 6 elements, not 9.
    const int64_t capacity = r == c ? a * (a + 1) / 2 : a * b;
    // Must come before the capacity test: for n = 9 and 6 cells a side, s is 2 and cell 6 lies
    // past the matrix, where a capacity of 0 or less would show as full.
    if (m == 0) return '-';
    if (m >= capacity) return '*';
    // 4 entries of 9 give 4.44 and the digit 4.
    int digit = static_cast<int>(std::floor(static_cast<double>(m) / static_cast<double>(capacity) * 10.0));
    return static_cast<char>('0' + std::clamp(digit, 0, 9));
  });
}

// Colours each cell by the group that has the most entries in it. The group belongs to the stored
// entry at position k, not to a row or column.
template <class I>
void group_picture(int32_t unit, int32_t max_size, int32_t n, One<const I> ia, One<const int32_t> ja,
                   int32_t ngroups, One<const int32_t> group, const std::optional<One<const int32_t>>& renum,
                   const std::optional<int32_t>& palette, const std::optional<bool>& lower_only) {
  if (ngroups < 1) return;
  int table = !palette ? 4 : (*palette >= 1 && *palette <= 4 ? *palette : 0);
  if (max_size < 1 || n < 1) return;
  Grid g(n, max_size, ngroups);
  each_entry(n, ia, ja, renum, [&](int64_t r, int64_t c, int64_t k) {
    // Entries beyond the end of group are left out, and slot drops those whose group lies outside
    // 1..ngroups.
    if (k > group.size()) return;
    int64_t p = g.slot(r, c, group(k));
    if (p >= 0) ++g.cells[p];
  });
  xpm_head(unit, "sparse_group", g.count, table);
  xpm_body<I>(unit, g, lower_only.value_or(false), [&](int64_t r, int64_t c) {
    const int64_t* counts = g.cell(std::min(r, c), std::max(r, c));
    int64_t sum = 0, best = 0;
    int32_t best_group = 0;
    for (int32_t q = 1; q <= ngroups; ++q) {
      sum += counts[q - 1];
      // Strictly greater, so a tie goes to the lowest group: counts 2, 5, 5 choose group 2.
      if (counts[q - 1] > best) {
        best = counts[q - 1];
        best_group = q;
      }
    }
    if (sum == 0) return '-';
    // One character per pixel leaves digits for groups 1..9 only; all higher groups share the
    // star.
    return best_group <= 9 ? static_cast<char>('0' + best_group) : '*';
  });
}

}  // namespace

// The unnamed pointer argument is ignored: the picture depends on the pattern alone.
void write_sparsity_xbm(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int32_t> ia,
                        runtime::VectorRef<const int32_t> ja, const void*,
                        std::optional<runtime::VectorRef<const int32_t>> renum) {
  xbm(unit, max_size, n, one_based(ia), one_based(ja), one_based_or_none(renum));
}
// Differs only in the 8-byte row positions, for which the shared template is instantiated.
void write_sparsity_xbm_ia8(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int64_t> ia,
                            runtime::VectorRef<const int32_t> ja, const void*,
                            std::optional<runtime::VectorRef<const int32_t>> renum) {
  xbm(unit, max_size, n, one_based(ia), one_based(ja), one_based_or_none(renum));
}
void write_density_xpm(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int32_t> ia,
                       runtime::VectorRef<const int32_t> ja, std::optional<runtime::VectorRef<const int32_t>> renum,
                       std::optional<int32_t> palette, std::optional<bool> lower_only) {
  density(unit, max_size, n, one_based(ia), one_based(ja), one_based_or_none(renum), palette, lower_only);
}
void write_density_xpm_ia8(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int64_t> ia,
                           runtime::VectorRef<const int32_t> ja,
                           std::optional<runtime::VectorRef<const int32_t>> renum, std::optional<int32_t> palette,
                           std::optional<bool> lower_only) {
  density(unit, max_size, n, one_based(ia), one_based(ja), one_based_or_none(renum), palette, lower_only);
}
void write_group_xpm(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int32_t> ia,
                     runtime::VectorRef<const int32_t> ja, int32_t ngroups, runtime::VectorRef<const int32_t> group,
                     std::optional<runtime::VectorRef<const int32_t>> renum, std::optional<int32_t> palette,
                     std::optional<bool> lower_only) {
  group_picture(unit, max_size, n, one_based(ia), one_based(ja), ngroups, one_based(group),
                one_based_or_none(renum), palette, lower_only);
}
// The group list is indexed by the 8-byte entry position, just like ja.
void write_group_xpm_ia8(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int64_t> ia,
                         runtime::VectorRef<const int32_t> ja, int32_t ngroups,
                         runtime::VectorRef<const int32_t> group,
                         std::optional<runtime::VectorRef<const int32_t>> renum, std::optional<int32_t> palette,
                         std::optional<bool> lower_only) {
  group_picture(unit, max_size, n, one_based(ia), one_based(ja), ngroups, one_based(group),
                one_based_or_none(renum), palette, lower_only);
}

}  // namespace orvex::sparse
