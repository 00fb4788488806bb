// The metafounder pedigree module. The table is indexed by animal code, so the
// reader refuses any file that would leave a code without its row or give a
// row twice; the numbering walks ancestors on an explicit stack, so loops are
// found exactly instead of by a call limit.
#include "pedigree/mf_pedigree.h"

#include <algorithm>
#include <array>

#include "dense/cholesky.h"
#include "dense/matrix_print.h"
#include "dense/pd_repair.h"
#include "pedigree/mf_inbreeding.h"
#include "pedigree/subpedigree.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

// Every parameterless routine below works on this one object, so a second pedigree can only be
// handled after the first, never beside it.
mf_pedigree_state g_state;

// A carriage return counts as blank, so an empty line of a file with CRLF line ends is skipped
// too.
bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Every record of three integers from the top of `unit`; the unit is rewound
// before and after. A record that is not three integers stops the run: taking
// it for the end of the file would lose the rest of the pedigree unnoticed.
std::vector<std::array<int32_t, 3>> read_pedigree_records(int unit) {
  runtime::rewind_unit(unit);
  std::vector<std::array<int32_t, 3>> recs;
  std::string line;
  int64_t lineno = 0;
  while (true) {
    const int io = runtime::read_line(unit, line);
    if (io == runtime::kIostatEnd) break;
    // Blank lines are counted as well, so the number in the message is the line's position in the
    // file.
    ++lineno;
    std::array<int32_t, 3> r{0, 0, 0};
    // The read status is tested first, so the parser never sees text from a failed read, and a
    // blank line passes without being parsed.
    if (io != runtime::kIostatOk ||
        (!blank(line) && runtime::list_read_str(line, r[0], r[1], r[2]) != runtime::kIostatOk)) {
      runtime::rewind_unit(unit);
      runtime::stop_with_list("unreadable record in the pedigree file, line", static_cast<long long>(lineno));
    }
    if (!blank(line)) recs.push_back(r);
  }
  runtime::rewind_unit(unit);
  return recs;
}

// Compares the number of records with the largest code in any of the three columns, so a parent
// that has no line of its own shows up as a hole: records 1 0 0 and 3 1 1 give 2 lines against
// code 3 and stop. Codes 1, 1, 3 would pass here with 3 and 3; the duplicate test in
// mf_read_pedigree catches that case. An empty file gives 0 and 0 and passes.
int32_t check_hole(const std::vector<std::array<int32_t, 3>>& recs) {
  int32_t largest = 0;
  for (const auto& r : recs) largest = std::max({largest, r[0], r[1], r[2]});
  const int32_t count = static_cast<int32_t>(recs.size());
  if (count != largest)
    runtime::stop_with_list(count, "lines read", largest, "max id do not match, there is a hole in the pedigree");
  return largest;
}

// Takes 1-based new numbers, not file codes, with i as the row. With nmf = 3, element (2,1) is at
// index 1 and element (1,2) at index 3.
double& gamma_ref(mf_pedigree_state& s, int32_t i, int32_t j) {
  return s.gamma[static_cast<size_t>(j - 1) * static_cast<size_t>(s.nmf) + static_cast<size_t>(i - 1)];
}

// Numbers row r after its unnumbered ancestors, sire line first, then dam
// line; false when they loop. The explicit stack of number_ancestors stands in
// for a recursion bounded by a call limit.
bool mf_number_parents_first(int32_t r, PedigreeTable ped, int32_t n, std::span<int32_t> newnum, int32_t& counter) {
  return number_ancestors(r, ped, n, newnum, counter);
}

}  // namespace

mf_pedigree_state& mf_state() { return g_state; }

// Also clears what the user set, such as pedigree_unit, gamma_file_name and the switches, so these
// must be set again before the next run.
void reset_mf_state() { g_state = mf_pedigree_state{}; }

// Runs the same checks on records and holes as the full read but leaves the table and the rest of
// the state as they are.
int32_t mf_count_pedigree_lines(int unit) { return check_hole(read_pedigree_records(unit)); }

// Places each record by its code and not by its position in the file, so lines may come in any
// order. gamma is left alone because the user may have set it before the read.
void mf_read_pedigree() {
  mf_pedigree_state& s = g_state;
  const auto recs = read_pedigree_records(s.pedigree_unit);
  const int32_t n = check_hole(recs);
  // A new pedigree makes every derived array stale.
  s.n = n;
  // Zero in the code column marks a row not yet filled; the duplicate test below relies on it.
  s.table.assign(4 * static_cast<size_t>(n), 0);
  s.posinped.clear();
  s.order.clear();
  s.inverse_order.clear();
  s.F.clear();
  s.D.clear();
  for (const auto& [u, sire, dam] : recs) {
    // Together with check_hole, which bounds u by n, this keeps the row index inside the table, so
    // it has to come before the row is addressed.
    if (u < 1 || sire < 0 || dam < 0)
      runtime::stop_with_list("animal or parent code below the allowed range in ped line", u, sire, dam);
    int32_t* row = &s.table[4 * static_cast<size_t>(u - 1)];
    if (row[0] != 0) runtime::stop_with_list("animal", u, "has more than one line in the pedigree file");
    row[0] = u;
    row[1] = sire;
    row[2] = dam;
    // Two zero parents make a metafounder and two known parents an individual: 3 0 0 gets flag 1,
    // 4 1 2 keeps flag 0, and 4 1 0 stops the run.
    if (sire == 0 && dam == 0) {
      row[3] = 1;
    } else if (sire == 0 || dam == 0) {
      runtime::stop_with_list("individual in ped line", u, row[0], row[1], row[2],
                              "is neither a metafounder nor an individual");
    }
  }
  // With as many lines as codes and no code twice, every code has its row;
  // the check stays as a guard for the table's invariant.
  for (int32_t u = 1; u <= n; ++u)
    if (s.table[4 * static_cast<size_t>(u - 1)] != u)
      runtime::stop_with_list("animal", u, "has no line in the pedigree file");
  s.nmf = 0;
  for (int32_t u = 1; u <= n; ++u) s.nmf += s.flag(u) == 1 ? 1 : 0;
  s.real_individuals = n - s.nmf;
  runtime::write_list(runtime::kStdoutUnit, "number of metafounders: ", s.nmf, " real individuals ", n - s.nmf);
  runtime::rewind_unit(s.pedigree_unit);
}

bool mf_is_metafounder(int32_t code) {
  if (code < 1 || code > g_state.n) return false;
  return g_state.flag(code) == 1;
}

// Must run after each read, because mf_read_pedigree empties the index. For a table filled by that
// read, the row of code c is c itself.
void mf_build_posinped() {
  mf_pedigree_state& s = g_state;
  s.posinped.assign(static_cast<size_t>(s.n), -1);
  for (int32_t k = 1; k <= s.n; ++k) {
    const int32_t c = s.table[4 * static_cast<size_t>(k - 1)];
    if (c >= 1 && c <= s.n) s.posinped[c - 1] = k;
  }
}

int32_t mf_posinped(int32_t code) {
  const mf_pedigree_state& s = g_state;
  // An index that was never built has size 0, so any code then yields -1 and ends in the stop
  // below.
  const int32_t r = (code >= 1 && code <= static_cast<int32_t>(s.posinped.size())) ? s.posinped[code - 1] : -1;
  if (r < 1 || r > s.n) runtime::stop_with_list("animal", code, "not found in posinped");
  return r;
}

void mf_reset_inbreeding() { g_state.F.assign(static_cast<size_t>(g_state.n), kMfNotComputed); }

void mf_reset_mendelian_terms() { g_state.D.assign(static_cast<size_t>(g_state.n), 0.0); }

// Needs F in file numbering, as mf_inbreeding leaves it, since parents are looked up by file code.
// The exact comparison with the marker works because -5 is represented exactly in a double.
void mf_check_inbreeding() {
  mf_pedigree_state& s = g_state;
  if (s.F.size() != static_cast<size_t>(s.n) ||
      std::any_of(s.F.begin(), s.F.end(), [](double f) { return f == kMfNotComputed; }))
    runtime::stop_with_list("F not allocated or computed, stop");
  // Metafounders are skipped by the loop below and keep D = 0.
  s.D.assign(static_cast<size_t>(s.n), 0.0);
  auto f = [&](int32_t c) { return c >= 1 && c <= s.n ? s.F[c - 1] : 0.0; };
  // Parents with F = 0 and 0.25 give 0.5 - 0.25 * 0.25 = 0.4375. Two metafounder parents with a
  // gamma diagonal of 0 have F = -1 each and give 0.5 + 0.5 = 1.
  for (int32_t i = 1; i <= s.n; ++i)
    if (s.flag(i) != 1) s.D[i - 1] = 0.5 - (f(s.sire(i)) + f(s.dam(i))) * 0.25;
}

float mf_cpu_time() { return static_cast<float>(runtime::cpu_time()); }

// The caller sizes order to n beforehand. The result is a list of file codes by new number, the
// inverse of the newnum array built here.
void RenumParenFirst(std::vector<int32_t>& order) {
  mf_pedigree_state& s = g_state;
  const int32_t n = s.n;
  if (order.size() != static_cast<size_t>(n)) runtime::stop_with_list("RenumParenFirst, size does not match");
  std::fill(order.begin(), order.end(), 0);
  runtime::write_list(runtime::kStdoutUnit, "   Renumber parents first !!");
  std::vector<int32_t> newnum(static_cast<size_t>(n), 0);
  int32_t counter = 0;
  // Metafounders take 1..nmf before any walk starts, because Gamma is indexed by new number and
  // mf_inbreeding_meuwissen_luo takes the first nmf numbers for metafounders.
  for (int32_t r = 1; r <= n; ++r)
    if (s.flag(r) == 1) newnum[r - 1] = ++counter;
  runtime::write_list(runtime::kStdoutUnit, counter, "metafounders");
  // Only the sire and dam columns are copied, giving the two-per-animal layout that
  // number_ancestors works on.
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  for (int32_t r = 1; r <= n; ++r) {
    ped[2 * static_cast<size_t>(r - 1)] = s.sire(r);
    ped[2 * static_cast<size_t>(r - 1) + 1] = s.dam(r);
  }
  // Sire line first, then the dam line, then the row itself.
  for (int32_t r = 1; r <= n; ++r) mf_number_parents_first(r, ped, n, newnum, counter);
  // A number still at 0 would index order at -1 below, so such a row has to stop the run first.
  for (int32_t r = 1; r <= n; ++r) {
    if (newnum[r - 1] < 1) {
      const int32_t* row = &s.table[4 * static_cast<size_t>(r - 1)];
      runtime::stop_with_list(r, row[0], row[1], row[2], row[3],
                              "Animal not renumber, possible loop,Check pedigree!!");
    }
    order[newnum[r - 1] - 1] = r;
  }
}

// Needs nmf from the read and, for the code/code/value layout, inverse_order from the numbering,
// so mf_inbreeding calls it after both.
void mf_read_gamma_coefficients() {
  mf_pedigree_state& s = g_state;
  const int32_t m = s.nmf;
  const size_t mm = static_cast<size_t>(m) * static_cast<size_t>(m);
  s.gamma_inverse.assign(mm, 0.0);
  const std::string name(runtime::trim(s.gamma_file_name));
  if (name.empty()) {
    // Without a file the user must have set Gamma: a zero or stale matrix would
    // silently give every metafounder F = -1.
    if (s.gamma.size() != mm)
      runtime::stop_with_list("ERROR: no Gamma file given and no Gamma set for metafounders:", m);
  } else {
    // Starting from zero lets pairs that the file omits count as 0, and lets the conflict test
    // below tell a new pair from a repeated one.
    s.gamma.assign(mm, 0.0);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,A)", "reading gamma coefficients from ", name);
    const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(name);
    std::string reason;
    if (runtime::open_unit(kMfGammaUnit, o, &reason) != 0)
      runtime::stop_with_list("ERROR: cannot open gamma file", name, reason);
    if (s.gamma_rows_layout) {
      std::vector<double> row(static_cast<size_t>(m));
      for (int32_t k = 1; k <= m; ++k) {
        if (runtime::read_list(kMfGammaUnit, row) != runtime::kIostatOk) {
          runtime::close_unit(kMfGammaUnit);
          runtime::stop_with_list("ERROR: gamma file ends or cannot be read at row", k);
        }
        // Row and column k belong to the metafounder with new number k, which follows ascending
        // code: with metafounders 2 and 7, row 1 is for code 2 and row 2 for code 7.
        for (int32_t j = 1; j <= m; ++j) gamma_ref(s, k, j) = row[j - 1];
      }
    } else {
      std::string line;
      int32_t count = 0;
      while (runtime::read_line(kMfGammaUnit, line) == runtime::kIostatOk) {
        if (blank(line)) continue;
        int32_t i = 0, j = 0;
        double v = 0.0;
        if (runtime::list_read_str(line, i, j, v) != runtime::kIostatOk) {
          runtime::close_unit(kMfGammaUnit);
          runtime::stop_with_list("ERROR: unreadable record in the gamma file after values read:", count);
        }
        ++count;
        // Without a numbering of the right length both positions stay 0 and the record is refused
        // instead of indexing an empty array.
        const bool numbered = s.inverse_order.size() == static_cast<size_t>(s.n);
        const int32_t a = (numbered && i >= 1 && i <= s.n) ? s.inverse_order[i - 1] : 0;
        const int32_t b = (numbered && j >= 1 && j <= s.n) ? s.inverse_order[j - 1] : 0;
        // Individuals have new numbers above m, so this test refuses their codes as well as codes
        // outside 1..n.
        if (a < 1 || a > m || b < 1 || b > m) {
          runtime::close_unit(kMfGammaUnit);
          runtime::stop_with_list("ERROR: gamma given for codes that are not metafounders", i, j);
        }
        // Both triangles are filled from each record, so the mirrored pair is checked too: 1 2 0.3
        // followed by 2 1 0.3 passes, while 2 1 0.4 stops.
        const double old = gamma_ref(s, a, b);
        if (old != v && old != 0.0) {
          runtime::close_unit(kMfGammaUnit);
          runtime::stop_with_list("incoherent values for gamma", i, j, old, v);
        }
        if (v > 1.0 || v < -1.0) {
          runtime::close_unit(kMfGammaUnit);
          runtime::stop_with_list("incoherent values for gamma", i, j, v);
        }
        gamma_ref(s, a, b) = v;
        gamma_ref(s, b, a) = v;
      }
      runtime::write_list(runtime::kStdoutUnit, "number of values read", count);
    }
    runtime::close_unit(kMfGammaUnit);
  }
  dense::MatrixRef<double> g(s.gamma.data(), m, m);
  // The repair precedes the k correction and the Cholesky factor taken in
  // mf_inbreeding_meuwissen_luo, so both work from the repaired Gamma.
  dense::fix_positive_definite(g, "  --> Warning !!! Gamma not positive definite: fixed <-- ", 1e-50);
  // From 10 metafounders on, gamma_inverse stays all zero and must not be used as an inverse.
  if (m >= 10) return;
  dense::print_matrix_r8(g, "Gamma matrix");
  const auto inv = dense::cholesky_ginv_r8(dense::MatrixRef<const double>(s.gamma.data(), m, m));
  s.gamma_inverse = inv.values();
  dense::print_matrix_r8(dense::MatrixRef<const double>(s.gamma_inverse.data(), m, m), "Gamma^-1 matrix");
}

// Without the switch, metafounders or a Gamma of matching size, k is 1, which means no correction.
void mf_k_correction() {
  mf_pedigree_state& s = g_state;
  if (!s.k_correction_switch || s.nmf < 1 || s.gamma.size() != static_cast<size_t>(s.nmf) * s.nmf) {
    s.k = 1.0;
    return;
  }
  const int32_t m = s.nmf;
  double trace = 0.0, sum = 0.0;
  for (int32_t j = 1; j <= m; ++j) {
    trace += gamma_ref(s, j, j);
    for (int32_t i = 1; i <= m; ++i) sum += gamma_ref(s, i, j);
  }
  // Half the mean diagonal plus 1 minus the mean of all elements. For two metafounders with
  // diagonal 1 and covariance 0.5 this is 0.5 + 1 - 3/4 = 0.75. The cast keeps m * m out of 32-bit
  // arithmetic.
  s.k = (trace / m) * 0.5 + 1.0 - sum / (static_cast<double>(m) * m);
  runtime::write_list(runtime::kStdoutUnit, "k correction factor, varu_related = varu_unrelated/k", s.k);
}

// Goes through the animals in ascending new number, so the F of every ancestor is ready when its
// descendant needs it. This holds only if parents have smaller numbers than their progeny.
void mf_inbreeding_meuwissen_luo(const std::vector<int32_t>& sires, const std::vector<int32_t>& dams) {
  mf_pedigree_state& s = g_state;
  const int32_t n = s.n, m = s.nmf;
  if (sires.size() != static_cast<size_t>(n) || dams.size() != static_cast<size_t>(n) ||
      s.gamma.size() != static_cast<size_t>(m) * static_cast<size_t>(m))
    runtime::stop_with_list("ERROR: mf_inbreeding_meuwissen_luo: parents or Gamma do not match the pedigree", n, m);
  const auto Lm = dense::cholesky_factor_r8(dense::MatrixRef<const double>(s.gamma.data(), m, m));
  const std::vector<double>& L = Lm.values();
  const float t0 = mf_cpu_time();
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i) {
    // The larger number goes first, as is usual in the Meuwissen and Luo method: sire 4 and dam 7
    // are stored as 7, 4.
    ped[2 * static_cast<size_t>(i - 1)] = std::max(sires[i - 1], dams[i - 1]);
    ped[2 * static_cast<size_t>(i - 1) + 1] = std::min(sires[i - 1], dams[i - 1]);
  }
  // The extra element lets these arrays be indexed directly by new number, with slot 0 for an
  // unknown parent. The work arrays are allocated once and handed on from animal to animal.
  std::vector<double> F(static_cast<size_t>(n) + 1, static_cast<double>(kMfNotComputed)), x(F.size(), 0.0),
      d(F.size(), 0.0), t(static_cast<size_t>(m), 0.0);
  std::vector<int32_t> link(F.size(), 0);
  F[0] = -1.0;
  // A metafounder's relationship with itself is its gamma diagonal, equal to 1 + F, so a diagonal
  // of 0.6 gives F = -0.4.
  for (int32_t k = 1; k <= m; ++k) F[k] = gamma_ref(s, k, k) - 1.0;
  for (int32_t i = m + 1; i <= n; ++i) {
    if (i % n == 0) runtime::write_list(runtime::kStdoutUnit, " at", i, " animals");
    const int32_t si = sires[i - 1], ti = dams[i - 1];
    if (si == 0 || ti == 0) runtime::stop_with_list("missing genealogy for non-metafounder", i, si, ti);
    F[i] = ml_inbreeding_mf_animal(i, ped, F, m, L, link, x, d, t);
  }
  runtime::write_list(runtime::kStdoutUnit, "   Calculating Inbreeding by M&L, elapsed time", mf_cpu_time() - t0);
  // Slot 0 is dropped. F is in new numbering at this point, until mf_inbreeding puts it back by
  // file code.
  s.F.assign(F.begin() + 1, F.end());
}

// The order of steps is fixed: the numbering gives the positions for Gamma, Gamma gives k and the
// metafounders' F, and only then can the individuals be computed.
void mf_inbreeding() {
  mf_pedigree_state& s = g_state;
  const int32_t n = s.n;
  s.order.assign(static_cast<size_t>(n), 0);
  RenumParenFirst(s.order);
  s.inverse_order.assign(static_cast<size_t>(n), 0);
  for (int32_t k = 1; k <= n; ++k) s.inverse_order[s.order[k - 1] - 1] = k;
  std::vector<int32_t> sires(static_cast<size_t>(n), 0), dams(static_cast<size_t>(n), 0);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t j = s.inverse_order[s.table[4 * static_cast<size_t>(r - 1)] - 1];
    const int32_t sr = s.sire(r), dr = s.dam(r);
    // Both the position and the parent are translated: if code 5 becomes 4 and its sire 2 becomes
    // 1, sires[3] is set to 1.
    if (sr >= 1 && sr <= n) sires[j - 1] = s.inverse_order[sr - 1];
    if (dr >= 1 && dr <= n) dams[j - 1] = s.inverse_order[dr - 1];
  }
  mf_read_gamma_coefficients();
  mf_k_correction();
  mf_inbreeding_meuwissen_luo(sires, dams);
  std::vector<double> work(static_cast<size_t>(n));
  // A separate array is needed, since permuting F in place would overwrite values not yet moved.
  for (int32_t k = 1; k <= n; ++k) work[s.order[k - 1] - 1] = s.F[k - 1];
  s.F = work;
  if (n <= 20) {
    runtime::write_list(runtime::kStdoutUnit, "inbreeding coefficients");
    runtime::write_list(runtime::kStdoutUnit, s.F);
  }
}

// Before the call, pedigree_unit must be an opened unit, and either gamma_file_name or gamma
// itself must be set.
void mf_pedigree_inbreeding() {
  mf_read_pedigree();
  mf_inbreeding();
  mf_check_inbreeding();
}

}  // namespace orvex::pedigree
