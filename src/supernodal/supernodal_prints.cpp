/*
 * Turns a supernodal factor, its ordering, partition and tree into readable text, and draws the
 * pattern of a symmetric sparse matrix. The printers that take a factor reach its values in two
 * ways: the dense and map prints ask for the position of one (row, column) pair at a time, while
 * the block and triplet prints walk the storage supernode by supernode from the geometry that
 * block_of derives. The entries on the solver state check how far the solver has come, build a
 * factor view of that state and hand it to the same printers. Row, column and supernode numbers
 * count from 1, so array accesses subtract 1.
 */
#include "supernodal/supernodal_prints.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "supernodal/snll_factor.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

// An absent title writes nothing, but a present empty one still writes a line.
void title_line(int unit, OptionalText title) {
  if (title) runtime::write_line(unit, runtime::trim_right(*title));
}

// The state entries pass texts of 80 characters: a longer one is cut.
std::string state_text(OptionalText t) {
  // An absent text becomes an empty string, which the printers then receive as a present title, so
  // title_line writes an empty line for it.
  std::string s(t.value_or(""));
  if (s.size() > 80) s.resize(80);
  return s;
}

int64_t element_position(const Sx2Factor& f, int32_t i, int32_t j) {
  // Only the lower triangle is looked up; a pair above the diagonal counts as not stored.
  if (j > i) return 0;
  return sx2_element_position(f, i, j);
}

// One supernode's block geometry.
struct SnodeBlock {
  // First and last column (both inclusive), the width, and below it the number of rows under the
  // diagonal block.
  int32_t jfst = 0, jlst = 0, nt = 0;
  int64_t nb = 0, p0 = 0;  // p0: 1-based start in ELNZ
  int64_t nn = 0;          // panels of a panel-packed supernode, else 0
};
// Supernode k ends where k + 1 begins, so snode and XBSUB need one entry more than there are
// supernodes. With snode = {1, 4, 6}, k = 1 gives jfst 1, jlst 3 and nt 3.
SnodeBlock block_of(int32_t k, const Sx2Factor& f, int32_t g) {
  const int32_t* snode = f.snode;
  const int64_t* XBSUB = f.XBSUB;
  const int64_t* EXTLNZ = f.EXTLNZ;
  SnodeBlock s;
  s.jfst = snode[k - 1];
  s.jlst = snode[k] - 1;
  s.nt = s.jlst - s.jfst + 1;
  s.nb = XBSUB[k] - XBSUB[k - 1];
  s.p0 = EXTLNZ[k - 1];
  // A supernode with no rows below it and wider than g is stored in panels of g columns: nt = 10
  // and g = 4 give 3 panels. At nt = g it stays a plain column block and nn stays 0.
  if (s.nb == 0 && s.nt > g) s.nn = static_cast<int64_t>(std::ceil(static_cast<double>(s.nt) / g));
  return s;
}
// Start (1-based) of panel p (1-based) of a panel-packed supernode.
int64_t panel_start(const SnodeBlock& s, int64_t p, int64_t g) {
  // Panel q holds nn - q + 1 blocks of g x g values, and the quotient sums these over the panels
  // before p. With nn = 3 and g = 4, panel 2 starts 3 * 16 = 48 values after p0 and panel 3 starts
  // 5 * 16 = 80 after it. The division is exact because one of the two factors is even.
  return s.p0 + ((p - 1) * (2 * s.nn - p + 2) / 2) * g * g;
}

// Draws n x n marks by searching the compressed row for each cell. The lookup goes to row min(p,
// q) and column max(p, q), so the matrix must hold its upper triangle; an entry stored below the
// diagonal is not found.
template <class IA>
void pattern_view(int32_t n, const IA* ia, const int32_t* ja, const double* a, const int32_t* idx,
                  OptionalText title, std::optional<int32_t> width, bool values_required) {
  // A width outside 1 to 9 falls back to 2 columns a mark.
  const int32_t w = (width && *width >= 1 && *width <= 9) ? *width : 2;
  const std::string cell = "(A" + std::to_string(w) + ")";
  title_line(runtime::kStdoutUnit, title);
  if (n < 1) return;
  (void)values_required;
  for (int32_t i = 1; i <= n; ++i) {
    std::string line;
    for (int32_t l = 1; l <= n; ++l) {
      // idx reorders the picture, not the matrix: with idx = {3, 1, 2}, the cell in row 1, column
      // 2 shows the matrix entry (3, 1), which is looked up as row 1, column 3.
      const int32_t p = idx ? idx[i - 1] : i, q = idx ? idx[l - 1] : l;
      const int32_t r = std::min(p, q), c = std::max(p, q);
      const char* mark = ".";
      for (int64_t k = ia[r - 1]; k < ia[r]; ++k) {
        if (ja[k - 1] != c) continue;
        if (!a) {
          mark = "o";
        } else {
          const double v = a[k - 1];
          mark = (v != 0.0 || std::isnan(v)) ? "o" : "z";
        }
        // The first match decides the mark, so a duplicate entry later in the row has no effect.
        break;
      }
      line += runtime::fmt_nonadvancing(cell, mark);
    }
    runtime::write_line(runtime::kStdoutUnit, line);
  }
}

// Shared loop of the two maps. The callback gets the format, the column and the position (0 where
// nothing is stored) and returns the text of one cell. Cells are formatted singly and appended, so
// the repeat count of 100 does not break a long row.
template <class Value>
void print_map(const Sx2Factor& fac, OptionalText title, OptionalText descriptor, Value value) {
  const int32_t n = fac.n;
  const std::string f = descriptor ? hundred_print_format(*descriptor) : std::string("(I4)");
  title_line(runtime::kStdoutUnit, title);
  for (int32_t i = 1; i <= n; ++i) {
    std::string line;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t pos = element_position(fac, i, j);
      line += value(f, j, pos);
    }
    runtime::write_line(runtime::kStdoutUnit, line);
  }
}

}  // namespace

std::string hundred_print_format(const OptionalText& descriptor, std::string_view fallback) {
  if (!descriptor) return std::string(fallback);
  std::string f = "(100";
  // The descriptor may bring its own parentheses: "(G13.5)" gives "(100(G13.5))". The fallback is
  // a whole format and is returned as it is.
  f += runtime::trim(*descriptor);
  f += ")";
  if (f.size() > 32) f.resize(32);
  return f;
}

void write_etree_graphviz(std::string_view name, int32_t n, runtime::VectorRef<const int32_t> parent) {
  const auto up = runtime::one_based(parent);
  // The graph takes its name only when whole: a cut tree would draw as a forest.
  runtime::WholeFile file;
  runtime::OpenOptions o;
  o.action = runtime::OpenAction::write;
  if (file.open(name, o, -1, 10, 1000) != 0) return;
  const int unit = file.unit();
  // The result of each write is handed to the file before commit; a record added here needs the
  // same treatment.
  file.note(runtime::write_line(unit, "digraph tree {"));
  file.note(runtime::write_line(unit, "  graph [rankdir = BT]"));
  for (int32_t j = 1; j <= n; ++j) {
    // A parent of 0 or less marks a root, which gets no edge. Parents {3, 3, 0} give the edges
    // 1->3 and 2->3, and rankdir = BT draws node 3 above its children.
    if (up(j) > 0) file.note(runtime::write_fmt(unit, "(I10,A,I10,A)", j, "->", up(j), ";"));
  }
  file.note(runtime::write_line(unit, "}"));
  file.commit();
}

void print_factor_panel(const Sx2Factor& fac, OptionalText title, OptionalText value_format) {
  const int64_t n = fac.n;
  const std::string f = value_format ? hundred_print_format(*value_format) : std::string("(100F10.5)");
  title_line(runtime::kStdoutUnit, title);
  std::vector<runtime::OutItem> row;
  for (int64_t i = 1; i <= n; ++i) {
    row.clear();
    for (int64_t j = 1; j <= n; ++j) {
      const int64_t pos = element_position(fac, static_cast<int32_t>(i), static_cast<int32_t>(j));
      // Elements above the diagonal and elements missing from the structure both print as 0.0,
      // just like a stored zero; the position map tells them apart.
      row.push_back(runtime::out_item(pos > 0 ? fac.ELNZ[static_cast<size_t>(pos - 1)] : 0.0));
    }
    runtime::write_formatted_text(runtime::kStdoutUnit, f, row);
  }
}

void print_factor_positions(const Sx2Factor& f, OptionalText title, OptionalText descriptor) {
  print_map(f, title, descriptor,
            [](const std::string& f, int32_t, int64_t pos) { return runtime::fmt_nonadvancing(f, pos); });
}

void print_factor_snode_map(const Sx2Factor& fac, OptionalText title, OptionalText descriptor) {
  print_map(fac, title, descriptor, [sol2snode = fac.sol2snode](const std::string& f, int32_t j, int64_t pos) {
    // The column alone fixes the supernode, because a stored element belongs to the supernode of
    // its column, whatever its row.
    const int32_t s = pos > 0 ? sol2snode[static_cast<size_t>(j - 1)] : 0;
    return runtime::fmt_nonadvancing(f, s);
  });
}

void print_dense_block(int32_t m, int32_t n, const double* a, int32_t lda, OptionalText title,
                       OptionalText descriptor, std::optional<bool> by_columns, int32_t unit) {
  const std::string f = descriptor ? hundred_print_format(*descriptor) : std::string("(100F10.5)");
  title_line(unit, title);
  const bool cols = by_columns.value_or(false);
  // A record is a matrix row by default, or a matrix column when by_columns is set; the two counts
  // swap and the index mapping below follows.
  const int32_t records = cols ? n : m, values = cols ? m : n;
  std::vector<runtime::OutItem> rec;
  for (int32_t r = 1; r <= records; ++r) {
    rec.clear();
    for (int32_t v = 1; v <= values; ++v) {
      const int64_t i = cols ? v : r, j = cols ? r : v;
      // The column offset is computed in 64 bits, so a large block does not overflow the 32-bit
      // product of column and lda.
      rec.push_back(runtime::out_item(a[(i - 1) + (j - 1) * static_cast<int64_t>(lda)]));
    }
    // With no values per record, a line is still written for each record, which keeps the number
    // of lines equal to the number of records.
    if (rec.empty()) {
      runtime::write_line(unit, "");
    } else {
      runtime::write_formatted_text(unit, f, rec);
    }
  }
}

void print_snode_blocks(int32_t unit, const Sx2Factor& f, OptionalText title, OptionalText /*value_format*/) {
  title_line(unit, title);
  const int32_t n = f.n;
  const auto g = static_cast<int32_t>(f.b);
  const double* ELNZ = f.ELNZ;
  if (n < 1) return;
  // Supernodes are numbered in column order, so the number that the last column carries is also
  // their count.
  const int32_t ns = f.sol2snode[static_cast<size_t>(n - 1)];
  constexpr std::string_view head = "(A,2I3,A,I5,A,2I4,A,2I3,A,I5)";
  for (int32_t k = 1; k <= ns; ++k) {
    const SnodeBlock s = block_of(k, f, g);
    if (s.nn == 0) {
      const auto nb = static_cast<int32_t>(s.nb);
      runtime::write_fmt(runtime::kStdoutUnit, head, "T nt,nb=", s.nt, nb, ";  SN=", k, ";  jfst-jlst", s.jfst,
                         s.jlst, ";  BI,BJ=", 0, 0, ";  posT=", s.p0);
      print_dense_block(s.nt, s.nt, ELNZ + (s.p0 - 1), s.nt, {}, "F6.2");
      // The nt x nt diagonal block comes first and the nb x nt block follows at once: with p0 = 1
      // and nt = 3, the second starts at position 10.
      const int64_t posB = s.p0 + static_cast<int64_t>(s.nt) * s.nt;
      runtime::write_fmt(runtime::kStdoutUnit, head, "B nt,nb=", s.nt, nb, ";  SN=", k, ";  jfst-jlst", s.jfst,
                         s.jlst, ";  BI,BJ=", 0, 0, ";  posB=", posB);
      // Without rows below, the header line above still appears but no block follows it.
      if (nb > 0) print_dense_block(nb, s.nt, ELNZ + (posB - 1), nb, {}, "F6.2");
    } else {
      for (int64_t p = 1; p <= s.nn; ++p) {
        // Panel p reaches from its own diagonal block to the bottom, in whole blocks of g rows.
        // With nt = 10 and g = 4 the panels have 12, 8 and 4 rows, so the padding beyond row 10 is
        // printed too.
        const auto rows = static_cast<int32_t>((s.nn - p + 1) * g);
        const int64_t start = panel_start(s, p, g);
        runtime::write_fmt(runtime::kStdoutUnit, head, "D nt,nb=", s.nt, rows, ";  SN=", k, ";  jfst-jlst", s.jfst,
                           s.jlst, ";  BI,BJ=", 0, static_cast<int32_t>(p), ";  posT=", start);
        print_dense_block(rows, g, ELNZ + (start - 1), rows, {}, "F6.2");
      }
    }
  }
}

namespace {

// Carries the output form and the first error through a run of records, so the loops that feed it
// need no checks of their own.
struct TripletWriter {
  int32_t unit;
  bool unformatted;
  std::string format;
  int32_t error = 0;
  void record(int32_t k, int32_t row, int32_t col, double v) {
    // After a failure the remaining records are dropped, which keeps the first error code for the
    // caller.
    if (error != 0) return;
    error = unformatted ? runtime::RecordWriter().add(k).add(row).add(col).add(v).write(unit)
                        : runtime::write_fmt(unit, format, k, row, col, v);
  }
};

TripletWriter make_writer(int32_t unit, OptionalText title, OptionalText value_format,
                          std::optional<int32_t> unformatted) {
  // Only the lowest bit of the flag counts: 1 and 3 select unformatted records, 0 and 2 formatted
  // ones.
  TripletWriter w{unit, (unformatted.value_or(0) & 1) != 0, {}};
  // "F11.5" gives "(I8,2I10,F11.5)". The fixed parts take 10 of the 32 characters allowed, which
  // leaves 22 for the trimmed descriptor.
  w.format = value_format ? "(I8,2I10," + std::string(runtime::trim(*value_format)) + ")"
                          : std::string("(I8,2I10,ES12.4)");
  if (w.format.size() > 32) w.format.resize(32);
  // For unformatted output the title goes to standard output, so that the unit holds nothing but
  // binary records. A failed title write already counts as the first error and suppresses the
  // records.
  if (title)
    w.error = runtime::write_line(w.unformatted ? runtime::kStdoutUnit : unit, runtime::trim_right(*title));
  return w;
}

void snode_triplets(TripletWriter& w, int32_t k, const Sx2Factor& f) {
  const auto g = static_cast<int32_t>(f.b);
  const SnodeBlock s = block_of(k, f, g);
  // V starts at the supernode's first value, so the offsets below count from 0.
  const double* V = f.ELNZ + (s.p0 - 1);
  for (int64_t c = 0; c < s.nt; ++c) {
    const auto col = static_cast<int32_t>(s.jfst + c);
    if (s.nn == 0) {
      // Starting at r = c leaves out the upper half of the square diagonal block, which takes up
      // space but is not part of the factor.
      for (int64_t r = c; r < s.nt; ++r) w.record(k, static_cast<int32_t>(s.jfst + r), col, V[c * s.nt + r]);
      // The rows below are named by BSUB and their values follow the diagonal block. With nt = 3
      // and nb = 2, column c = 1 has its first such value at offset 9 + 2 = 11.
      for (int64_t q = 0; q < s.nb; ++q)
        w.record(k, f.BSUB[static_cast<size_t>(f.XBSUB[k - 1] - 1 + q)], col,
                 V[static_cast<int64_t>(s.nt) * s.nt + c * s.nb + q]);
    } else {
      // The bound nt, not the padded panel height, keeps padding rows out of the output.
      for (int64_t r = c; r < s.nt; ++r)
        w.record(k, static_cast<int32_t>(s.jfst + r), col, V[panel_offset(r, c, s.nn, g)]);
    }
  }
}

}  // namespace

int32_t print_sx2_factor_triplets(int32_t unit, const Sx2Factor& f, OptionalText title, OptionalText value_format,
                                  std::optional<int32_t> unformatted) {
  TripletWriter w = make_writer(unit, title, value_format, unformatted);
  // An order below 1 gives no supernodes and avoids reading sol2snode; the title is still written.
  const int32_t ns = f.n >= 1 ? f.sol2snode[static_cast<size_t>(f.n - 1)] : 0;
  for (int32_t k = 1; k <= ns; ++k) snode_triplets(w, k, f);
  return w.error;
}

int32_t print_sx2_snode_triplets(int32_t unit, int32_t k, const Sx2Factor& f, OptionalText title,
                                 OptionalText value_format, std::optional<int32_t> unformatted) {
  TripletWriter w = make_writer(unit, title, value_format, unformatted);
  // k is used as an index without a range check, so it must lie between 1 and the number of
  // supernodes.
  const SnodeBlock s = block_of(k, f, static_cast<int32_t>(f.b));
  const auto nb = static_cast<int32_t>(s.nb);
  // The formatted header reuses the record format, so 0.0 fills its value field; the unformatted
  // one needs no filler.
  if (w.error == 0)
    w.error = w.unformatted ? runtime::RecordWriter().add(k).add(s.nt).add(nb).write(unit)
                            : runtime::write_fmt(unit, w.format, k, s.nt, nb, 0.0);
  snode_triplets(w, k, f);
  return w.error;
}

void print_pattern_view(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, const int32_t* idx,
                        OptionalText title, std::optional<int32_t> width) {
  pattern_view(n, ia, ja, a, idx, title, width, true);
}
void print_pattern_view_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, const int32_t* idx,
                            OptionalText title, std::optional<int32_t> width) {
  pattern_view(n, ia, ja, a, idx, title, width, true);
}
void print_pattern_view2(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, const int32_t* idx,
                         OptionalText title, std::optional<int32_t> width) {
  pattern_view(n, ia, ja, a, idx, title, width, false);
}
void print_pattern_view2_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, const int32_t* idx,
                             OptionalText title, std::optional<int32_t> width) {
  pattern_view(n, ia, ja, a, idx, title, width, false);
}

// ---- on the solver state ----

void vurl_print_factor(OptionalText title, OptionalText descriptor, std::optional<bool> positions,
                       std::optional<bool> snode_map) {
  // The first-call reset comes before the status is read, so the test below sees the state after
  // it.
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() < STAT_FAC) return;
  const Sx2Factor f = state_factor(s);
  const std::string t = state_text(title);
  // When both flags are set, the position map wins.
  if (positions.value_or(false) || snode_map.value_or(false)) {
    const std::string d = state_text(descriptor ? *descriptor : std::string_view("I5"));
    if (positions.value_or(false)) {
      print_factor_positions(f, t, d);
    } else {
      print_factor_snode_map(f, t, d);
    }
    return;
  }
  const std::string d = state_text(descriptor ? *descriptor : std::string_view("F11.5"));
  print_factor_panel(f, t, d);
}

void vurl_print_ordering(OptionalText title, OptionalText format) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() < STAT_SYM) return;
  const auto n = static_cast<size_t>(s.IPARM.order());
  title_line(runtime::kStdoutUnit, title);
  // Unlike the other descriptors, this text is used as a complete format and is not wrapped.
  const std::string f(format ? *format : std::string_view("(30I3)"));
  for (const std::vector<int32_t>* v : {&s.perm, &s.iperm}) {
    std::vector<runtime::OutItem> items;
    // The length test guards against a vector shorter than the order; it then prints what it has.
    for (size_t k = 0; k < n && k < v->size(); ++k) items.push_back(runtime::out_item((*v)[k]));
    runtime::write_formatted_text(runtime::kStdoutUnit, f, items);
  }
}

void vurl_print_supernodes() {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  if (s.snode.empty()) return;
  // snode holds one boundary more than there are supernodes: {1, 4, 6} means two supernodes of
  // widths 3 and 2.
  const auto ns = static_cast<int32_t>(s.snode.size()) - 1;
  if (ns > 20 || ns < 0) return;
  runtime::write_fmt(runtime::kStdoutUnit, "(A)", "SuperNodes:");
  std::vector<runtime::OutItem> numbers, widths;
  for (int32_t k = 1; k <= ns; ++k) {
    numbers.push_back(runtime::out_item(k));
    widths.push_back(runtime::out_item(s.snode[k] - s.snode[k - 1]));
  }
  runtime::write_formatted_text(runtime::kStdoutUnit, "(100I5)", numbers);
  runtime::write_formatted_text(runtime::kStdoutUnit, "(100I5)", widths);
}

void vurl_write_snode_tree_dot(std::string_view name) {
  const VurlModuleState& s = vurl_module_state();
  // Tests the pending reset instead of running it, so this call leaves the solver state unchanged.
  if (s.reset_pending || s.IPARM.status() < STAT_SYM) return;
  const auto ns =
      static_cast<int32_t>(std::min<size_t>(s.snode_etree.size(), static_cast<size_t>(s.IPARM.supernodes())));
  write_etree_graphviz(name, ns, runtime::VectorRef<const int32_t>(s.snode_etree.data(), ns));
}

void vurl_print_snode_blocks(int32_t unit, OptionalText title, OptionalText descriptor) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() < STAT_FAC) return;
  // The strings made here live until the call ends, so the views taken from them stay valid
  // throughout the print.
  print_snode_blocks(unit, state_factor(s), state_text(title),
                     state_text(descriptor ? *descriptor : std::string_view("F11.5")));
}

void vurl_print_factor_triplets(int32_t unit, OptionalText title, OptionalText descriptor,
                                std::optional<int32_t> unformatted) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() < STAT_FAC) return;
  // The default passed here is F11.5, so the ES12.4 default of the called printer does not apply
  // on this path.
  print_sx2_factor_triplets(unit, state_factor(s), state_text(title),
                            state_text(descriptor ? *descriptor : std::string_view("F11.5")),
                            unformatted.value_or(0));
}

}  // namespace orvex::supernodal
