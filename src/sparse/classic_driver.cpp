// Driver of the classic sparse package. Everything the package keeps lives in
// the caller's work storage, placed by position arithmetic: integer arrays on
// any word, real arrays on odd words so that each value is 8-byte aligned.
#include "sparse/classic_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "hashing/sortmat.h"
#include "runtime/units.h"
#include "sparse/classic_extras.h"
#include "sparse/classic_factor.h"
#include "sparse/classic_ordering.h"

namespace orvex::sparse {

namespace {

constexpr int64_t kMaxWord = std::numeric_limits<int32_t>::max();

// Moves an even position up by one and leaves an odd one: 6 gives 7, 7 gives 7. Word 1 starts on a
// double, so odd words do too.
int64_t odd(int64_t x) { return 2 * (x / 2) + 1; }

// Views into the work storage by 1-based word position.
struct WordView {
  // A real position must be odd, or (pos - 1) / 2 would fall back to the word before; position 7
  // is base + 3, the same address as integer word 7.
  double* base;
  int32_t* ints(int64_t pos) const { return reinterpret_cast<int32_t*>(base) + (pos - 1); }
  double* reals(int64_t pos) const { return base + (pos - 1) / 2; }
};

double now() { return static_cast<double>(hashing::cpu_seconds()); }

}  // namespace

// Slots count from 1 and are 8 bytes wide; an integer takes the first four, copied as bytes.
int32_t QordaStateRecord::get_int(int slot) const {
  int32_t v = 0;
  std::memcpy(&v, &slots[slot - 1], sizeof v);
  return v;
}

// The other four bytes are written as zero, so nothing of an earlier real value stays in the slot
// when the record is copied or written to a file.
void QordaStateRecord::set_int(int slot, int32_t value) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, &value, sizeof value);
  std::memcpy(&slots[slot - 1], bytes, 8);
}

// One record serves the process, so its sizes describe a single work storage at a time; changing
// to another storage needs its record brought along, which codes 72 and 73 do.
QordaStateRecord& qorda_state() {
  static QordaStateRecord record;
  return record;
}

void reset_qorda_state() { qorda_state() = QordaStateRecord{}; }

// Computes the places from the sizes alone, so that a later call finds what an earlier one left.
// With n = 4, nofsub = 5 and maxlnz = 6: invp at 5, xlnz at 9, xnzsub at 14 (both n + 1 long),
// nzsub at 19, diag at odd(24) = 25, lnz at 33 and end at 45. The places of perm to nzsub depend
// on n only, and end is always odd.
QordaLayout qorda_positions(int32_t n, int32_t nofsub, int32_t maxlnz) {
  QordaLayout l{};
  const int64_t nn = n;
  l.perm = 1;
  l.invp = nn + 1;
  l.xlnz = 2 * nn + 1;
  l.xnzsub = 3 * nn + 2;
  l.nzsub = 4 * nn + 3;
  l.diag = odd(4 * nn + 3 + nofsub);
  l.lnz = odd(l.diag + 2 * nn);
  l.end = l.lnz + 2 * static_cast<int64_t>(maxlnz);
  return l;
}

// Writer and reader both take the width from n, so a file goes with the order it was written for;
// 9999999 is the largest number seven columns hold.
int ordering_field_width(int32_t n) { return n <= 9999999 ? 7 : 12; }

void qorda_export_factor(int32_t n, const double* work, int64_t p_xlnz, int64_t p_xnzsub, int64_t p_nzsub,
                         int64_t p_diag, int64_t p_lnz, int32_t* ia, int32_t* ja, double* a) {
  const WordView w{const_cast<double*>(work)};
  qorda_export_factor_arrays(n, w.ints(p_xlnz), w.ints(p_xnzsub), w.ints(p_nzsub), w.reals(p_diag), w.reals(p_lnz),
                             ia, ja, a);
}

namespace {

// Writes the ordering file: a header record with n and nofsub, then perm and
// invp in records of ten fixed-width fields.
void write_ordering_file(int unit, int32_t n, int32_t nofsub, const int32_t* perm, const int32_t* invp) {
  // perm and invp are cut into tens as one run: with n = 7 the first record holds perm and three
  // entries of invp, the second the remaining four.
  runtime::rewind_unit(unit);
  runtime::write_list(unit, n, nofsub);
  const int w = ordering_field_width(n);
  const std::string format = "(10I" + std::to_string(w) + ")";
  int32_t buf[10];
  int cnt = 0;
  const int64_t total = 2 * static_cast<int64_t>(n);
  for (int64_t k = 0; k < total; ++k) {
    buf[cnt++] = k < n ? perm[k] : invp[k - n];
    if (cnt == 10 || k + 1 == total) {
      runtime::write_fmt(unit, format, std::span<const int32_t>(buf, cnt));
      cnt = 0;
    }
  }
  runtime::flush_unit(unit);
}

// Reads an ordering file written by write_ordering_file. Returns the flag.
int32_t read_ordering_file(int unit, int iout, int32_t n, int32_t* perm, int32_t* invp) {
  // Gives 0, -1 for an ordering of another size, or -2 for a unit that cannot be read or holds no
  // valid ordering. perm and invp may be partly filled when it fails.
  runtime::rewind_unit(unit);
  int32_t count = 0;
  int32_t nofsub = 0;
  int st = runtime::read_list(unit, count, nofsub);
  qorda_state().set_nofsub(nofsub);
  if (st != 0) {
    runtime::write_list(iout, "error in unit IOOR ");
    return -2;
  }
  if (count != n) {
    if (count != 0) {
      runtime::write_list(iout, "incorrect size of permutation vector");
      runtime::write_list(iout, "size ", count, " found; size ", n, " required");
    }
    return -1;
  }
  const int w = ordering_field_width(n);
  const std::string format = "(10I" + std::to_string(w) + ")";
  const int64_t total = 2 * static_cast<int64_t>(n);
  std::string line;
  for (int64_t k = 0; k < total; k += 10) {
    const int64_t cnt = std::min<int64_t>(10, total - k);
    int32_t buf[10] = {};
    std::vector<runtime::InRef> refs;
    for (int64_t j = 0; j < cnt; ++j) refs.push_back(runtime::in_ref(buf[j]));
    if (runtime::read_formatted_unit_text(unit, format, refs) != 0) {
      runtime::write_list(iout, "error in unit IOOR ");
      return -2;
    }
    for (int64_t j = 0; j < cnt; ++j) {
      const int64_t p = k + j;
      // The range has to hold before the inverse test below uses perm as a subscript.
      if (buf[j] < 1 || buf[j] > n) {
        runtime::write_list(iout, "error in unit IOOR ");
        return -2;
      }
      if (p < n) perm[p] = buf[j];
      else invp[p - n] = buf[j];
    }
  }
  // Values in range are not enough: a repeated one would send two rows to
  // one place in the factorization. perm and invp must be inverse permutations.
  for (int32_t i = 0; i < n; ++i) {
    // perm = {2, 2} shows why this suffices: it would need invp[1] to be 1 and 2 at once.
    if (invp[perm[i] - 1] != i + 1) {
      runtime::write_list(iout, "error in unit IOOR ");
      runtime::write_list(iout, "the ordering is not a permutation");
      return -2;
    }
  }
  return 0;
}

// A factor read back from a file is used by every later solve to index the
// work storage: the permutation, the column pointers and the compressed
// subscripts must hold together before anything relies on them.
bool restored_factor_consistent(int32_t n, int32_t nofsub, int32_t maxlnz, const int32_t* perm, const int32_t* invp,
                                const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub) {
  for (int32_t i = 0; i < n; ++i) {
    if (perm[i] < 1 || perm[i] > n || invp[i] < 1 || invp[i] > n) return false;
  }
  for (int32_t i = 0; i < n; ++i)
    if (invp[perm[i] - 1] != i + 1) return false;
  if (xlnz[0] != 1) return false;
  // Pointers that never fall, from 1 up to maxlnz + 1, keep the columns' positions inside lnz.
  for (int32_t j = 0; j < n; ++j)
    if (xlnz[j + 1] < xlnz[j]) return false;
  if (static_cast<int64_t>(xlnz[n]) - 1 != maxlnz) return false;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t len = static_cast<int64_t>(xlnz[j + 1]) - xlnz[j];
    if (len == 0) continue;
    // Column j+1 has its row subscripts at xnzsub(j+1) .. xnzsub(j+1)+len-1,
    // rising and below the column (the elimination order runs 1..n).
    if (xnzsub[j] < 1 || static_cast<int64_t>(xnzsub[j]) + len - 1 > nofsub) return false;
    int32_t prev = j + 1;
    for (int64_t k = 0; k < len; ++k) {
      const int32_t r = nzsub[xnzsub[j] - 1 + k];
      // prev starts at the column's own number, so this refuses the diagonal, rows above it,
      // repeats and falling order. Column 2 may hold 3, 5 but not 2, 5 or 5, 3.
      if (r <= prev || r > n) return false;
      prev = r;
    }
  }
  return true;
}

bool write_word_records(int unit, const int32_t* words, int64_t count) {
  for (int64_t k = 0; k < count; ++k)
    if (runtime::RecordWriter().add(words[k]).write(unit) != 0) return false;
  return true;
}

bool read_word_records(int unit, int32_t* words, int64_t count) {
  for (int64_t k = 0; k < count; ++k) {
    std::vector<char> rec;
    if (runtime::read_record(unit, rec) != 0 || rec.size() != 4) return false;
    std::memcpy(&words[k], rec.data(), 4);
  }
  return true;
}

// The statistics report: sizes, call counts, sparse-solve paths and times.
void qorda_statistics(const QordaCall& c, const QordaStateRecord& st) {
  const int u = c.iout;
  auto line_i = [&](std::string_view label, int64_t v) {
    runtime::write_fmt(u, "(A,I25)", label, static_cast<int32_t>(v));
  };
  auto line_f = [&](std::string_view label, std::string_view f, double v) { runtime::write_fmt(u, f, label, v); };
  runtime::write_line(u, "               **************");
  runtime::write_line(u, "               **** QORDA ***");
  runtime::write_line(u, "               **************");
  runtime::write_line(u, "");
  runtime::write_line(u, "              SPARSE STATISTICS");
  line_i("      DIMENSION OF MATRIX     =", c.n);
  line_i("      RANK                    =", c.rank != nullptr ? *c.rank : 0);
  line_i("      STORAGE AVAILABLE       =", c.free);
  line_i("      MAXIMUM NEEDED          =", st.max_needed());
  line_i("      NZE IN UPPER TRIANGULAR =", static_cast<int64_t>(c.n) + st.nze());
  line_i("      NZE IN FACTOR           =", st.maxlnz());
  line_i("      NO. OF CALLS NUM FACT   =", static_cast<int32_t>(st.numeric_factorizations()));
  line_i("      NO. OF CALLS SOLVE      =", static_cast<int32_t>(st.solves()));
  line_i("      NO. OF CALLS SPARS SOLV =", static_cast<int32_t>(st.sparse_solves()));
  line_i("      NO. OF CALLS DET / LDET =", static_cast<int32_t>(st.determinants()));
  line_i("      NO. OF CALLS SPARS INV  =", static_cast<int32_t>(st.inverses()));
  const double solves = st.sparse_solves();
  if (solves != 0.0) {
    line_i("      MAX NO. NODES           =", static_cast<int32_t>(st.max_nodes_in()));
    line_i("      MAX PATH LENGTH         =", static_cast<int32_t>(st.max_path()));
    line_f("      AVG NO. NODES FPATH     =", "(A,F25.3)", st.sum_nodes_in() / solves);
    line_f("      AVG NO. NODES BPATH     =", "(A,F25.3)", st.sum_nodes_out() / solves);
    line_f("      AVG FPATH LENGTH        =", "(A,F25.3)", st.sum_forward_path() / solves);
    line_f("      AVG BPATH LENGTH        =", "(A,F25.3)", st.sum_backward_path() / solves);
  }
  line_f("      TOTAL CPU TIME IN QORDA =", "(A,F25.6)", st.cpu_total());
  line_f("      TIME FOR FINDING ORDER  =", "(A,F25.6)", st.cpu_ordering());
  line_f("      TIME FOR SYMBOLIC FAC   =", "(A,F25.6)", st.cpu_symbolic());
  line_f("      TIME FOR NUMERICAL FAC  =", "(A,F25.6)", st.cpu_numeric());
  line_f("      TIME FOR SOLVE          =", "(A,F25.6)", st.cpu_solve());
  line_f("      TIME FOR SPARSE SOLVE   =", "(A,F25.6)", st.cpu_sparse_solve());
  line_f("      TIME FOR SPARSE INVERSE =", "(A,F25.6)", st.cpu_inverse());
}

// One call of the driver: its arguments, the package's record, the work
// storage and, for the operations on a factor, where the factor's pieces lie.
// Each operation code has a member of its own; it returns false when it ends
// early on an error whose time is not counted.
struct DriverStep {
  QordaCall& c;
  QordaStateRecord& st;
  const WordView w;
  const int32_t n;
  const int32_t nze;
  const int64_t free_words;
  // Operations on a factor: the sizes of the recorded slots, the positions
  // they give, E (the first word after the persistent pieces, where scratch
  // starts) and the factor's pieces.
  int32_t nofsub = 0;
  int32_t maxlnz = 0;
  QordaLayout l{};
  int64_t e = 0;
  ClassicFactor f{};

  // The need goes to `needed` first so the caller can grow the storage.
  bool qorda_check_storage(int64_t need) {
    // Two refusals with different meanings: for code 50 a need beyond 32 bits gives flag 501,
    // which more storage cannot mend, and a need above free_words gives 5001, after which the
    // caller can enlarge the storage and call again. The largest need is recorded even when it is
    // refused for lack of room.
    if (need > kMaxWord) {
      c.flag = c.option * 10 + 1;
      return false;
    }
    c.needed = static_cast<int32_t>(need);
    if (need > st.max_needed()) st.set_max_needed(static_cast<int32_t>(need));
    if (free_words < need) {
      c.flag = c.option * 100 + 1;
      return false;
    }
    return true;
  }

  // Places the persistent pieces for the recorded sizes; false (and the
  // index-overflow flag) when the layout does not increase or does not fit
  // 32-bit word positions.
  bool place_factor() {
    nofsub = st.nofsub();
    maxlnz = st.maxlnz();
    l = qorda_positions(n, nofsub, maxlnz);
    const int64_t seq[] = {l.invp, l.xlnz, l.xnzsub, l.nzsub, l.diag, l.lnz, l.end};
    int64_t prev = 1;
    for (int64_t p : seq) {
      // Places are summed in 64 bits, so one past the 32-bit range is seen here; a negative n puts
      // invp below perm and is refused too.
      if (p < prev || p > kMaxWord) {
        c.flag = c.option * 10 + 1;
        return false;
      }
      prev = p;
    }
    e = l.end;
    f = ClassicFactor{n,       w.ints(l.perm), w.ints(l.invp), w.ints(l.xlnz), w.ints(l.xnzsub), w.ints(l.nzsub),
                      nullptr, nullptr};
    return true;
  }
  // The real pieces, for the operations that use the numeric factor.
  void bind_reals() {
    f.diag = w.reals(l.diag);
    f.lnz = w.reals(l.lnz);
  }

  bool ordering();
  bool read_ordering();
  bool symbolic_factorization();
  bool numeric_factorization();
  bool solve();
  bool sparse_solve();
  bool check_solution();
  bool determinant();
  bool inverse_keeping_factor();
  bool inverse_in_place();
  bool copy_out();
  bool copy_in();
  bool write_state();
  bool read_state();
  bool statistics();
  bool sizes_and_positions();
  bool factor_product();
  bool block_solve();
  bool unknown_code();
};

// 10: adjacency structure, multiple minimum degree ordering, ordering file.
bool DriverStep::ordering() {
  // Room for both directions of each stored element. With n = 4 and nze = 3: s = 6, xadj at 9,
  // adjncy at 14, the four arrays of n words from 20 to 35, and a need of 36.
  const int64_t s = 2 * static_cast<int64_t>(nze);
  const int64_t p_xadj = 2 * static_cast<int64_t>(n) + 1;
  const int64_t p_adj = 3 * static_cast<int64_t>(n) + 2;
  const int64_t p_dhead = s + 3 * static_cast<int64_t>(n) + 2;
  if (!qorda_check_storage(s + 7 * static_cast<int64_t>(n) + 2)) return false;
  // perm and invp go straight to their lasting places; what lies behind them is scratch that the
  // symbolic step later writes over.
  int32_t* perm = w.ints(1);
  int32_t* invp = w.ints(n + 1);
  int32_t* xadj = w.ints(p_xadj);
  int32_t* adjncy = w.ints(p_adj);
  int32_t* dhead = w.ints(p_dhead);
  int32_t* qsize = dhead + n;
  int32_t* llist = qsize + n;
  int32_t* marker = llist + n;
  qorda_adjacency(n, c.ia, c.ja, xadj, adjncy, dhead);
  const double t0 = now();
  int32_t nofsub = 0;
  try {
    genmmd_order(n, xadj, adjncy, invp, perm, 0, dhead, qsize, llist, marker, kQordaMaxint, nofsub);
  } catch (const std::bad_alloc&) {
    // The ordering's own element lists found no memory: like a need past
    // the word limit, more work space cannot help.
    c.flag = c.option * 10 + 1;
    // The flag is set yet true is returned, so the time spent still counts; the recorded nofsub
    // and the ordering file stay as they were.
    return true;
  }
  st.cpu_ordering() += now() - t0;
  // nofsub goes to the record and to the file header, so the symbolic step can follow either this
  // code or a later code 70.
  st.set_nofsub(nofsub);
  write_ordering_file(c.ioor, n, nofsub, perm, invp);
  return true;
}

// 70: the ordering read back from the ordering file.
bool DriverStep::read_ordering() {
  c.flag = read_ordering_file(c.ioor, c.iout, n, w.ints(1), w.ints(n + 1));
  return true;
}

// 20: symbolic factorization.
bool DriverStep::symbolic_factorization() {
  // Scratch starts right behind nzsub, on the places of diag and lnz, so a numeric factor in the
  // storage is lost.
  const int64_t s0 = 4 * static_cast<int64_t>(n) + 3 + nofsub;
  const int64_t p_adj = s0 + n + 1;
  const int64_t p_rch = p_adj + 2 * static_cast<int64_t>(nze);
  if (!qorda_check_storage(2 * static_cast<int64_t>(nze) + 8 * static_cast<int64_t>(n) + 4 + nofsub)) return false;
  const double t0 = now();
  int32_t* xadj = w.ints(s0);
  int32_t* adjncy = w.ints(p_adj);
  int32_t* rchlnk = w.ints(p_rch);
  int32_t* mrglnk = rchlnk + n;
  int32_t* marker = mrglnk + n;
  qorda_adjacency(n, c.ia, c.ja, xadj, adjncy, rchlnk);
  // maxsub goes in as the room in nzsub and comes out as the length used. Recording it can move
  // diag and lnz but not nzsub, whose start depends on n alone.
  int32_t maxsub = nofsub;
  int32_t lnzcount = 0;
  int32_t sflag = 0;
  symbolic_factor(n, xadj, adjncy, f.perm, f.invp, f.xlnz, lnzcount, f.xnzsub, f.nzsub, maxsub, rchlnk, mrglnk,
                  marker, sflag);
  st.cpu_symbolic() += now() - t0;
  if (sflag != 0) {
    c.flag = 1;
  } else {
    st.set_nofsub(maxsub);
    st.set_maxlnz(lnzcount);
  }
  return true;
}

// 40: numeric factorization, in two phases of scratch.
bool DriverStep::numeric_factorization() {
  // Phase one holds the permuted matrix, phase two the factorization's lists, both from e on. With
  // e = 45, n = 4 and nze = 3, ja2 is at 50, a2 at 53, temp at 59 and the need is 67.
  const int64_t p_ja2 = e + n + 1;
  const int64_t p_a2 = odd(p_ja2 + nze);
  const int64_t p_t = odd(p_a2 + 2 * static_cast<int64_t>(nze));
  if (!qorda_check_storage(p_t + 2 * static_cast<int64_t>(n))) return false;
  const double t0 = now();
  bind_reals();
  int32_t* xa = w.ints(e);
  int32_t* ja2 = w.ints(p_ja2);
  double* a2 = w.reals(p_a2);
  double* temp = w.reals(p_t);
  qorda_permute_matrix(f, c.ia, c.ja, c.a, xa, ja2, a2, reinterpret_cast<int32_t*>(temp));
  qorda_load_values(f, xa, ja2, a2, temp);
  // The permuted matrix is no longer needed once its values are loaded into the factor, so its
  // words are used again. The second check is not idle: with few elements phase two is the larger,
  // as for n = 10 and nze = 0, where it needs 40 words from e and phase one 32.
  const int64_t p_t2 = odd(e + 2 * static_cast<int64_t>(n));
  if (!qorda_check_storage(p_t2 + 2 * static_cast<int64_t>(n))) return false;
  int32_t* link = w.ints(e);
  int32_t* first = w.ints(e + n);
  const int32_t kept = qorda_numeric_factor(f, link, first, w.reals(p_t2));
  qorda_to_ldl(f);
  if (c.rank != nullptr) *c.rank = kept;
  st.cpu_numeric() += now() - t0;
  st.numeric_factorizations() += 1.0;
  return true;
}

// 50: solve A x = b.
bool DriverStep::solve() {
  const int32_t* const perm = f.perm;
  const int32_t* const invp = f.invp;
  if (!qorda_check_storage(e + 2 * static_cast<int64_t>(n))) return false;
  const double t0 = now();
  bind_reals();
  double* wv = w.reals(e);
  // invp sends an equation to its place in the elimination order and perm brings it back. With
  // perm = {3, 1, 2}, invp = {2, 3, 1} and sol = {10, 20, 30}, wv becomes {30, 10, 20}, and after
  // the solve wv[0] returns to sol[2].
  for (int32_t i = 0; i < n; ++i) wv[invp[i] - 1] = c.sol[i];
  qorda_solve(f, wv);
  for (int32_t i = 0; i < n; ++i) c.sol[perm[i] - 1] = wv[i];
  st.cpu_solve() += now() - t0;
  st.solves() += 1.0;
  return true;
}

// 51: the elimination tree for sparse solves; 52: a sparse solve.
bool DriverStep::sparse_solve() {
  // Code 51 leaves parent, mark and the vector in the scratch that starts at e, and code 52 reads
  // them from there. A code that writes scratch in between, such as a solve (50), destroys the
  // tree, and 51 has to run again.
  const int32_t* const invp = f.invp;
  const int64_t w0 = odd(e + 2 * static_cast<int64_t>(n));
  const int64_t x1 = w0 + 2 * static_cast<int64_t>(n);
  const int64_t p1 = x1 + 2 * static_cast<int64_t>(c.n_in) + 1;
  // Set by hand so that a need past the word limit, where the check returns without setting it,
  // still reports a value.
  c.needed = static_cast<int32_t>(std::min<int64_t>(p1, kMaxWord));
  if (!qorda_check_storage(p1 + 200)) return false;
  c.needed = static_cast<int32_t>(p1);
  bind_reals();
  int32_t* parent = w.ints(e);
  int32_t* mark = w.ints(e + n);
  double* wv = w.reals(w0);
  // mark is zeroed here once and handed to qorda_reach by later calls without being cleared again.
  if (c.option == qorda_op::kEliminationTree) {
    std::fill(wv, wv + n, 0.0);
    std::fill(mark, mark + n, 0);
    qorda_etree(f, parent);
    return true;
  }
  const double t0 = now();
  int32_t* xpath1 = w.ints(x1);
  int32_t* nodes1 = w.ints(x1 + c.n_in + 1);
  int32_t* path1 = w.ints(p1);
  for (int32_t i = 0; i < c.n_in; ++i) nodes1[i] = invp[c.nodes_in[i] - 1];
  // The paths are at most n long: check the room before collecting them.
  if (!qorda_check_storage(p1 + n)) return false;
  const int32_t l1 = qorda_reach(nodes1, c.n_in, xpath1, path1, parent, mark);
  st.sum_forward_path() += l1;
  // With the same nodes in and out one path serves both directions, and the results come back in
  // the order of nodes_in.
  if (c.same_nodes == 1) {
    if (!qorda_check_storage(p1 + l1)) return false;
    // Only the path's entries are cleared, so the work follows the path and not n; the input
    // values go in afterwards because their nodes can lie on it.
    for (int32_t k = 0; k < l1; ++k) wv[path1[k] - 1] = 0.0;
    for (int32_t i = 0; i < c.n_in; ++i) wv[nodes1[i] - 1] = c.values_in[i];
    qorda_sparse_solve(f, path1, xpath1, c.n_in, path1, xpath1, c.n_in, wv);
    for (int32_t i = 0; i < c.n_in; ++i) c.sol[i] = wv[nodes1[i] - 1];
    st.max_path() = std::max(st.max_path(), static_cast<double>(l1));
    st.sum_backward_path() += l1;
  } else {
    // The second set of arrays starts right after the l1 words path1 really uses: with l1 = 5 and
    // n_out = 2, x2 = p1 + 5 and p2 = x2 + 5.
    const int64_t x2 = p1 + l1;
    int32_t* xpath2 = w.ints(x2);
    int32_t* nodes2 = w.ints(x2 + c.n_out + 1);
    const int64_t p2 = x2 + 2 * static_cast<int64_t>(c.n_out) + 1;
    if (!qorda_check_storage(p2 + n)) return false;
    int32_t* path2 = w.ints(p2);
    for (int32_t i = 0; i < c.n_out; ++i) nodes2[i] = invp[c.nodes_out[i] - 1];
    const int32_t l2 = qorda_reach(nodes2, c.n_out, xpath2, path2, parent, mark);
    c.needed = static_cast<int32_t>(p2 + l2);
    // Both paths are cleared before the first input value is stored; a node on both would
    // otherwise lose its value.
    for (int32_t k = 0; k < l2; ++k) wv[path2[k] - 1] = 0.0;
    for (int32_t k = 0; k < l1; ++k) wv[path1[k] - 1] = 0.0;
    for (int32_t i = 0; i < c.n_in; ++i) wv[nodes1[i] - 1] = c.values_in[i];
    qorda_sparse_solve(f, path1, xpath1, c.n_in, path2, xpath2, c.n_out, wv);
    for (int32_t i = 0; i < c.n_out; ++i) c.sol[i] = wv[nodes2[i] - 1];
    st.sum_backward_path() += l2;
    st.max_path() = std::max(st.max_path(), static_cast<double>(l2));
  }
  st.sparse_solves() += 1.0;
  st.cpu_sparse_solve() += now() - t0;
  st.max_nodes_in() = std::max(st.max_nodes_in(), static_cast<double>(c.n_in));
  st.max_path() = std::max(st.max_path(), static_cast<double>(c.n_out));
  st.sum_nodes_in() += c.n_in;
  st.sum_nodes_out() += c.n_out;
  return true;
}

// 56: check of a solution.
bool DriverStep::check_solution() {
  if (!qorda_check_storage(e + 2 * static_cast<int64_t>(n))) return false;
  double* wv = w.reals(e);
  std::fill(wv, wv + n, 0.0);
  double dev = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    double s = 0.0;
    // An element right of the diagonal counts for its own row and, mirrored, for row col. With
    // rows (2, 1) and (-, 3) and sol = (1, 2), row 1 gets 2 + 2 = 4 and row 2 gets 1 + 6 = 7.
    for (int32_t k = c.ia[i - 1]; k < c.ia[i]; ++k) {
      const int32_t col = c.ja[k - 1];
      s += c.sol[col - 1] * c.a[k - 1];
      if (col > i) wv[col - 1] += c.sol[i - 1] * c.a[k - 1];
    }
    // Added, not assigned: earlier rows may already have left their mirrored parts here.
    wv[i - 1] += s;
  }
  for (int32_t i = 1; i <= n; ++i) {
    runtime::write_list(c.iout, i, wv[i - 1], c.values_in[i - 1]);
    // Rows with no stored element are printed but do not count; the others add to a mean over n,
    // so one row off by 0.5 among 10 gives 0.05.
    if (c.ia[i] > c.ia[i - 1]) dev += std::fabs(wv[i - 1] - c.values_in[i - 1]) / n;
  }
  if (dev > kQordaTolerance) {
    c.flag = 1;
    runtime::write_list(c.iout, "ERROR in CHECKB: not accurate solution");
    runtime::write_list(c.iout, "observed deviation = ", dev);
    runtime::write_list(c.iout, "maximum allowed    = ", kQordaTolerance);
  }
  return true;
}

// 54: determinant; 55: log-determinant.
bool DriverStep::determinant() {
  bind_reals();
  c.sol[0] = c.option == qorda_op::kDeterminant ? qorda_det(f) : qorda_logdet(f);
  st.determinants() += 1.0;
  return true;
}

// 60: selected inverse, keeping the factor.
bool DriverStep::inverse_keeping_factor() {
  // A copy of the factor is inverted in scratch, so the factor stays.
  const int64_t p_zd = odd(e);
  const int64_t p_zl = p_zd + 2 * static_cast<int64_t>(n);
  const int64_t p_w = p_zl + 2 * static_cast<int64_t>(maxlnz);
  const int64_t p_cnt = p_w + 4 * static_cast<int64_t>(n);
  const int64_t p_ord = p_cnt + n + 1;
  const int64_t p_tp = p_ord + nze;
  const int64_t p_ti = p_tp + n + 1;
  const int64_t p_mark = p_ti + nze;
  if (!qorda_check_storage(p_mark + n)) return false;
  const double t0 = now();
  bind_reals();
  double* zd = w.reals(p_zd);
  double* zl = w.reals(p_zl);
  std::copy(f.diag, f.diag + n, zd);
  std::copy(f.lnz, f.lnz + maxlnz, zl);
  // z shares the factor's integer arrays and differs only in its real ones, so writing values
  // through it leaves f.diag and f.lnz alone.
  ClassicFactor z = f;
  z.diag = zd;
  z.lnz = zl;
  c.out_count = qorda_selected_inverse_keep(z, w.reals(p_w), w.ints(p_tp), w.ints(p_ti), w.ints(p_mark), c.ia, c.ja,
                                            c.ia_out, c.ja_out, c.a_out, c.out_capacity);
  // out_count is stored before this test, so a caller whose arrays are too small learns the size
  // to offer; the call then ends uncounted, with flag 2.
  if (c.out_count > c.out_capacity || c.ia_out == nullptr) {
    c.flag = 2;
    return false;
  }
  st.inverses() += 1.0;
  st.cpu_inverse() += now() - t0;
  return true;
}

// 61: selected inverse in place of the factor.
bool DriverStep::inverse_in_place() {
  // The factor's real values are given up, so a new numeric factorization (40) has to come before
  // the next solve or determinant.
  if (!qorda_check_storage(e + 5 * static_cast<int64_t>(n) + 1 + nze)) return false;
  const double t0 = now();
  bind_reals();
  qorda_selected_inverse(f, w.reals(e), w.ints(e + 4 * static_cast<int64_t>(n)),
                         w.ints(e + 5 * static_cast<int64_t>(n) + 1), c.ia, c.ja, c.a);
  st.inverses() += 1.0;
  st.cpu_inverse() += now() - t0;
  return true;
}

// 72: the persistent storage and the record copied to the caller's arrays.
bool DriverStep::copy_out() {
  const int64_t need = e + 4;
  c.needed = static_cast<int32_t>(std::min<int64_t>(need, kMaxWord));
  if (free_words < need) {
    c.flag = 7201;
    return false;
  }
  std::copy(st.slots.begin(), st.slots.end(), c.copy_slots);
  // Words 1 to e - 1 are the persistent pieces with the gaps between them; with e = 45 that is 44
  // words or 176 bytes. The caller's copy_words needs that room.
  std::memcpy(c.copy_words, c.work, static_cast<size_t>(e - 1) * 4);
  return true;
}

// 73: the persistent storage and the record restored from the caller's arrays.
bool DriverStep::copy_in() {
  // The record comes first because the layout has to be computed from the restored sizes; l and e
  // of this step belong to the sizes before the call.
  std::copy(c.copy_slots, c.copy_slots + 50, st.slots.begin());
  const QordaLayout r = qorda_positions(n, st.nofsub(), st.maxlnz());
  if (free_words < r.end - 1) {
    c.needed = static_cast<int32_t>(std::min<int64_t>(r.end - 1, kMaxWord));
    c.flag = 7301;
    return false;
  }
  std::memcpy(c.work, c.copy_words, static_cast<size_t>(r.end - 1) * 4);
  return true;
}

// 74: the state file written on iout.
bool DriverStep::write_state() {
  bool ok = true;
  for (int s = 1; s <= 50 && ok; ++s) ok = runtime::RecordWriter().add(st.slots[s - 1]).write(c.iout) == 0;
  // head covers perm to nzsub without a gap. The pad word that odd() may leave before diag is not
  // written, so the reader must place diag and lnz by position and not by running count.
  const int64_t head = 4 * static_cast<int64_t>(n) + 2 + nofsub;
  if (ok) ok = write_word_records(c.iout, w.ints(1), head);
  if (ok) ok = write_word_records(c.iout, w.ints(l.diag), 2 * static_cast<int64_t>(n));
  if (ok) ok = write_word_records(c.iout, w.ints(l.lnz), 2 * static_cast<int64_t>(maxlnz));
  if (!ok) c.flag = 1;
  runtime::flush_unit(c.iout);
  return true;
}

// 75: the state file read from iout.
bool DriverStep::read_state() {
  // Read into a local record, which replaces the shared one only after the tests have passed, so a
  // refused file leaves the record's sizes and counts alone.
  QordaStateRecord loaded;
  bool ok = true;
  for (int s = 1; s <= 50 && ok; ++s) {
    std::vector<char> rec;
    ok = runtime::read_record(c.iout, rec) == 0 && rec.size() == 8;
    if (ok) std::memcpy(&loaded.slots[s - 1], rec.data(), 8);
  }
  if (!ok) {
    c.flag = 1;
    return false;
  }
  const QordaLayout r = qorda_positions(n, loaded.nofsub(), loaded.maxlnz());
  if (loaded.nofsub() < 0 || loaded.maxlnz() < 0 || r.end - 1 > kMaxWord) {
    c.flag = 1;
    return false;
  }
  // Nothing has been written to the work storage yet, so this refusal keeps what it holds; flag
  // 7501 rather than 1 tells note_storage_contents so.
  if (free_words < r.end - 1) {
    c.needed = static_cast<int32_t>(r.end - 1);
    c.flag = 7501;
    return false;
  }
  const int64_t head = 4 * static_cast<int64_t>(n) + 2 + loaded.nofsub();
  if (!read_word_records(c.iout, w.ints(1), head) ||
      !read_word_records(c.iout, w.ints(r.diag), 2 * static_cast<int64_t>(n)) ||
      !read_word_records(c.iout, w.ints(r.lnz), 2 * static_cast<int64_t>(loaded.maxlnz()))) {
    c.flag = 1;
    return false;
  }
  if (n < 0 || !restored_factor_consistent(n, loaded.nofsub(), loaded.maxlnz(), w.ints(r.perm), w.ints(r.invp),
                                           w.ints(r.xlnz), w.ints(r.xnzsub), w.ints(r.nzsub))) {
    c.flag = 1;
    return false;
  }
  st = loaded;
  return true;
}

// 80: the statistics report.
bool DriverStep::statistics() {
  qorda_statistics(c, st);
  return true;
}

// 81: sizes and first word positions into nodes_in.
bool DriverStep::sizes_and_positions() {
  // nodes_in is an output here and needs 11 entries; place_factor has already limited the
  // positions to 32 bits.
  const int64_t v[11] = {nofsub, maxlnz,   st.max_needed(), st.nze(), l.perm, l.invp,
                         l.xlnz, l.xnzsub, l.nzsub,         l.diag,   l.lnz};
  for (int k = 0; k < 11; ++k) c.nodes_in[k] = static_cast<int32_t>(v[k]);
  return true;
}

// 90 to 93, 95 to 98, 100: products of a vector with the Cholesky-type factor or its inverses.
bool DriverStep::factor_product() {
  const int32_t* const perm = f.perm;
  const int32_t* const invp = f.invp;
  const bool lt = c.option <= qorda_op::kInverseTransposedTimes + 3;
  const bool mult = c.option == qorda_op::kFactorTimes;
  // off, 0 to 3, says where the ordering is applied: 0 on the way in and out, 1 only in, 2 only
  // out, 3 not at all. The product with the factor itself acts as 0.
  const int off = mult ? 0 : c.option - (lt ? qorda_op::kInverseTransposedTimes : qorda_op::kInverseTimes);
  if (!qorda_check_storage(e + (mult ? 4 : 2) * static_cast<int64_t>(n))) return false;
  bind_reals();
  double* wv = w.reals(e);
  if (off <= 1) {
    for (int32_t i = 0; i < n; ++i) wv[invp[i] - 1] = c.sol[i];
  } else {
    std::copy(c.sol, c.sol + n, wv);
  }
  double* result = wv;
  if (mult) {
    // The product is formed in a second vector, hence the need of 4n words instead of 2n.
    result = w.reals(e + 2 * static_cast<int64_t>(n));
    qorda_mult_factor(f, wv, result);
  } else if (lt) {
    qorda_solve_lt(f, wv);
  } else {
    qorda_solve_l(f, wv);
  }
  if (off == 0 || off == 2) {
    for (int32_t i = 0; i < n; ++i) c.sol[perm[i] - 1] = result[i];
  } else {
    std::copy(result, result + n, c.sol);
  }
  return true;
}

// 115 to 118: a block of vectors times the inverse of the Cholesky-type factor.
bool DriverStep::block_solve() {
  const int32_t* const perm = f.perm;
  const int32_t* const invp = f.invp;
  // The values of the m vectors lie together row by row: with m = 3, row index i = 2 is sol[6] to
  // sol[8], moved to wv[0] to wv[2] when invp[2] = 1.
  const int32_t m = c.nodes_in[0];
  const int32_t k0 = c.nodes_in[1];
  const int off = c.option - qorda_op::kBlockInverseTimes;
  runtime::write_list(runtime::kStdoutUnit, m, k0);
  // With no vectors or a k0 below 1 the call succeeds and leaves sol unchanged.
  if (m < 1 || k0 < 1) return true;
  if (!qorda_check_storage(e + 2 * static_cast<int64_t>(m) * n)) return false;
  bind_reals();
  double* wv = w.reals(e);
  const int64_t mm = m;
  if (off <= 1) {
    runtime::write_list(runtime::kStdoutUnit, "xperm");
    for (int32_t i = 0; i < n; ++i) std::copy(c.sol + i * mm, c.sol + (i + 1) * mm, wv + (invp[i] - 1) * mm);
  } else {
    runtime::write_list(runtime::kStdoutUnit, "xnoperm");
    std::copy(c.sol, c.sol + mm * n, wv);
  }
  qorda_solve_l_block(f, m, k0, wv);
  if (off == 0 || off == 2) {
    for (int32_t i = 0; i < n; ++i) std::copy(wv + i * mm, wv + (i + 1) * mm, c.sol + (perm[i] - 1) * mm);
  } else {
    runtime::write_list(runtime::kStdoutUnit, "xnoperm");
    std::copy(wv, wv + mm * n, c.sol);
  }
  return true;
}

// Any other code.
bool DriverStep::unknown_code() {
  runtime::write_list(c.iout, "option no. ", c.option, " not implemented");
  c.flag = -99;
  return true;
}

}  // namespace

namespace {

// Whether the operation can run on a storage that holds only `holds`: the
// symbolic step needs an ordering, and the operations that read the factor
// or copy the storage out need a whole factor; the others build an ordering,
// restore a whole storage or read nothing of it.
bool storage_serves(int32_t holds, int32_t option) {
  if (holds == kStorageHoldsAll) return true;
  switch (option) {
    case qorda_op::kSymbolic:
      return holds == kStorageHoldsOrdering;
    case qorda_op::kNumeric:
    case qorda_op::kSolve:
    case qorda_op::kEliminationTree:
    case qorda_op::kSparseSolve:
    case qorda_op::kDeterminant:
    case qorda_op::kLogDeterminant:
    case qorda_op::kCheckSolution:
    case qorda_op::kInverseKeepingFactor:
    case qorda_op::kInverseInPlace:
    case qorda_op::kCopyOut:
    case qorda_op::kWriteState:
    case qorda_op::kInverseTransposedTimes:
    case qorda_op::kInverseTransposedTimes + 1:
    case qorda_op::kInverseTransposedTimes + 2:
    case qorda_op::kInverseTransposedTimes + 3:
    case qorda_op::kInverseTimes:
    case qorda_op::kInverseTimes + 1:
    case qorda_op::kInverseTimes + 2:
    case qorda_op::kInverseTimes + 3:
    case qorda_op::kFactorTimes:
    case qorda_op::kBlockInverseTimes:
    case qorda_op::kBlockInverseTimes + 1:
    case qorda_op::kBlockInverseTimes + 2:
    case qorda_op::kBlockInverseTimes + 3:
      return false;
    default:
      return true;
  }
}

// What the storage holds after the operation.
void note_storage_contents(QordaStateRecord& st, int32_t option, int32_t flag) {
  // Tested before the general flag test, which would leave the old mark in place. Flags 751 and
  // 7501 come from steps before any word was read, so they keep the mark.
  if (option == qorda_op::kReadState && flag == 1) {
    st.storage_holds = kStorageHoldsNothing;  // the refused words may be in it
  } else if (flag != 0) {
    return;
  } else if (option == qorda_op::kCopyIn || option == qorda_op::kReadState || option == qorda_op::kSymbolic) {
    st.storage_holds = kStorageHoldsAll;
  } else if ((option == qorda_op::kOrdering || option == qorda_op::kReadOrdering) &&
             st.storage_holds == kStorageHoldsNothing) {
    st.storage_holds = kStorageHoldsOrdering;
  }
}

}  // namespace

// Control runs from the record and the storage mark to one member of DriverStep, then to the time
// total and the mark. A factor is built by codes 10 or 70, then 20, then 40, before the codes that
// use it; codes 73 and 75 bring a stored one back in one step.
void qorda_driver(QordaCall& c) {
  QordaStateRecord& st = qorda_state();
  c.flag = 0;
  const double t_start = now();
  const int32_t n = c.n;
  // ia counts from 1, so its last pointer less one is the number of stored elements; with a null
  // ia, as a code that reads no matrix may have, nze is 0.
  const int32_t nze = n >= 0 && c.ia != nullptr ? c.ia[n] - 1 : 0;
  st.set_nze(nze);
  DriverStep d{c, st, WordView{c.work}, n, nze, c.free};
  if (!storage_serves(st.storage_holds, c.option)) {
    c.flag = 1;
    return;
  }
  bool counted = false;
  // These two run ahead of place_factor because perm and invp need only n, and the recorded sizes
  // may not describe a factor yet.
  if (c.option == qorda_op::kOrdering) {
    counted = d.ordering();
  } else if (c.option == qorda_op::kReadOrdering) {
    // When the layout fails the flag is already set and counted stays false, so no time is added.
    counted = d.read_ordering();
  } else if (d.place_factor()) {
    switch (c.option) {
      case qorda_op::kSymbolic:
        counted = d.symbolic_factorization();
        break;
      case qorda_op::kNumeric:
        counted = d.numeric_factorization();
        break;
      case qorda_op::kSolve:
        counted = d.solve();
        break;
      case qorda_op::kEliminationTree:
      case qorda_op::kSparseSolve:
        counted = d.sparse_solve();
        break;
      case qorda_op::kCheckSolution:
        counted = d.check_solution();
        break;
      case qorda_op::kDeterminant:
      case qorda_op::kLogDeterminant:
        counted = d.determinant();
        break;
      case qorda_op::kInverseKeepingFactor:
        counted = d.inverse_keeping_factor();
        break;
      case qorda_op::kInverseInPlace:
        counted = d.inverse_in_place();
        break;
      case qorda_op::kCopyOut:
        counted = d.copy_out();
        break;
      case qorda_op::kCopyIn:
        counted = d.copy_in();
        break;
      case qorda_op::kWriteState:
        counted = d.write_state();
        break;
      case qorda_op::kReadState:
        counted = d.read_state();
        break;
      case qorda_op::kStatistics:
        counted = d.statistics();
        break;
      case qorda_op::kSizesAndPositions:
        counted = d.sizes_and_positions();
        break;
      case qorda_op::kInverseTransposedTimes:
      case qorda_op::kInverseTransposedTimes + 1:
      case qorda_op::kInverseTransposedTimes + 2:
      case qorda_op::kInverseTransposedTimes + 3:
      case qorda_op::kInverseTimes:
      case qorda_op::kInverseTimes + 1:
      case qorda_op::kInverseTimes + 2:
      case qorda_op::kInverseTimes + 3:
      case qorda_op::kFactorTimes:
        counted = d.factor_product();
        break;
      case qorda_op::kBlockInverseTimes:
      case qorda_op::kBlockInverseTimes + 1:
      case qorda_op::kBlockInverseTimes + 2:
      case qorda_op::kBlockInverseTimes + 3:
        counted = d.block_solve();
        break;
      default:
        counted = d.unknown_code();
        break;
    }
  }
  if (counted) st.cpu_total() += now() - t_start;
  note_storage_contents(st, c.option, c.flag);
}

}  // namespace orvex::sparse
