// The sparse package interface: the two entries and the classic package's
// worker. The entries work out which preparatory steps are missing and hand
// each to their worker; the classic worker grows the work storage when the
// package asks for more and turns every failure into messages and a stop.
// The supernodal side of the workers is in sparse_interface_vurl.cpp.
#include "sparse/sparse_interface.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "hashing/sortmat.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/classic_driver.h"
#include "sparse/sparse_interface_calls.h"
#include "supernodal/vurl_state.h"

namespace orvex::sparse {

using runtime::kStdoutUnit;
using runtime::stop_with_list;
using runtime::write_list;

// The function-local static is built on first use and lives to the end of the program. Callers get
// a reference, so the status, work storage and saved copies one entry call leaves behind are what
// the next one starts from.
qordane_interface_state& qordane_state() {
  static qordane_interface_state state;
  return state;
}

// Assigning a fresh object puts everything back to its defaults, including use_vurl, the thread
// count and the saved copies. The word "res" of the entries is narrower: it keeps those and only
// drops the current matrix and its factorization.
void reset_qordane_state() {
  qordane_state() = qordane_interface_state{};
  reset_qorda_state();
}

void set_use_vurl(bool use_vurl) { qordane_state().use_vurl = use_vurl; }

// The stored count is read again at every entry call, so a change takes effect from the next
// operation on. A stored value below 1 leaves the calling thread's default team as it is.
void set_vurl_threads(int32_t threads) { qordane_state().vurl_threads = runtime::team_size(threads); }

bool return_minus_one() { return true; }

namespace detail {

// Sizes are counted in 4-byte words while the storage is made of doubles, hence the halving; the
// extra element covers an odd count. 100 words give 51 doubles and 101 words also give 51, which
// hold 102 words. A count of -2 or less gives an empty vector.
std::vector<double> make_work(int64_t words) {
  const int64_t half = words / 2;
  return std::vector<double>(static_cast<size_t>(half >= 0 ? half + 1 : 0), 0.0);
}

namespace {

// Bad compressed rows would send the packages out of their arrays: refuse them.
template <class M>
void validate_matrix(const M& m) {
  auto bad = [](std::string_view why) {
    stop_with_list(std::string(EntryTraits<M>::prefix) + ": invalid matrix:", why);
  };
  // The order of the checks matters: ia is read only once its length is known, and nze is taken
  // from its last element only after the pointers are known to start at 1 and never decrease, so
  // nze cannot be negative here. An order of 0 is accepted without looking at ia(1).
  if (m.n < 0) bad("negative order");
  if (static_cast<int64_t>(m.ia.size()) < static_cast<int64_t>(m.n) + 1) bad("row pointers missing");
  if (m.n == 0) return;
  if (m.ia[0] != 1) bad("first row pointer is not 1");
  for (int32_t i = 0; i < m.n; ++i)
    if (m.ia[i + 1] < m.ia[i]) bad("row pointers decrease");
  const int64_t nze = static_cast<int64_t>(m.ia[m.n]) - 1;
  if (static_cast<int64_t>(m.ja.size()) < nze || static_cast<int64_t>(m.a.size()) < nze)
    bad("fewer column indices or values than the row pointers hold");
  for (int64_t k = 0; k < nze; ++k)
    if (m.ja[k] < 1 || m.ja[k] > m.n) bad("column index out of range");
}

// True when the matrix has the structure the current ordering was made for
// (and arrays long enough for it).
template <class M, class S>
bool same_structure(const S& s, const M& m) {
  // Only the order and the pattern are compared; of the values just the length is checked. A
  // matrix with new numbers in the old pattern therefore counts as the same, and the caller has to
  // ask for "fac" to have them factorized.
  if (m.n != s.last_n || m.n < 0) return false;
  // After "res" the remembered pointers are empty, so this length test fails even for a matrix of
  // order 0, whose last_n of 0 would otherwise match.
  if (static_cast<int64_t>(s.last_ia.size()) != static_cast<int64_t>(m.n) + 1) return false;
  if (static_cast<int64_t>(m.ia.size()) < static_cast<int64_t>(m.n) + 1) return false;
  if (!std::equal(s.last_ia.begin(), s.last_ia.end(), m.ia.begin())) return false;
  const int64_t nze = m.n > 0 ? m.ia[m.n] - 1 : 0;
  if (static_cast<int64_t>(s.last_ja.size()) != nze || static_cast<int64_t>(m.ja.size()) < nze) return false;
  if (static_cast<int64_t>(m.a.size()) < nze) return false;
  return std::equal(s.last_ja.begin(), s.last_ja.end(), m.ja.begin());
}

// Must follow validate_matrix: the copies take n + 1 pointers and ia(n+1) - 1 columns without
// checking that the arrays are that long. Unused space at the end of a caller's array is left out,
// so it plays no part in later comparisons.
template <class M, class S>
void remember_structure(S& s, const M& m) {
  s.last_n = m.n;
  s.last_ia.assign(m.ia.begin(), m.ia.begin() + (static_cast<int64_t>(m.n) + 1));
  const int64_t nze = m.n > 0 ? m.ia[m.n] - 1 : 0;
  s.last_ja.assign(m.ja.begin(), m.ja.begin() + nze);
}

// A classic failure other than a storage shortage ends the program.
[[noreturn]] void classic_failure(CallContext<ija>& cx, int32_t flag) {
  qordane_interface_state& s = qordane_state();
  if (flag >= 100 && flag <= 999) {
    write_list(kStdoutUnit, "QORDANE (qorda): Too many non-zero elements in the Cholesky factor.");
    write_list(kStdoutUnit, "The index for work vector exceeds the limit of 2**30 (not 2**31).");
    // Asks the driver for the sizes so that the message can tell how large the factor would be.
    // The driver is called directly here, because run_classic would lead back to this function on
    // another failure.
    QordaCall c;
    c.option = qorda_op::kSizesAndPositions;
    c.n = cx.matrix.n;
    c.ia = cx.matrix.ia.data();
    c.ja = cx.matrix.ja.data();
    c.a = cx.matrix.a.data();
    c.free = s.storage_size;
    c.work = s.work.data();
    int32_t sizes[11] = {};
    c.nodes_in = sizes;
    qorda_driver(c);
    write_list(kStdoutUnit, "Non-zeros in the factor:      ", sizes[1]);
    stop_with_list("Please use simpler models, or try \"OPTION use_vurl\".");
  }
  stop_with_list("qorda: unknown error flag: ", flag);
}

// Runs one driver operation, growing the work storage while the package
// reports a shortage within max_storage. `before` runs before every attempt
// (opening files), `after` after it (closing files, prints).
template <class Before, class After>
void run_classic(CallContext<ija>& cx, int32_t option, double* sol, Before before, After after,
                 QordaCall* extra = nullptr) {
  // The call record is rebuilt on every pass, since growing the storage moves the work array and
  // changes its length. Fields of `extra` survive only where they are not set below, and `before`
  // runs last so that it can still override them, as the file operations do with iout and ioor.
  qordane_interface_state& s = qordane_state();
  for (;;) {
    QordaCall c = extra != nullptr ? *extra : QordaCall{};
    c.option = option;
    c.n = cx.matrix.n;
    c.ia = cx.matrix.ia.data();
    c.ja = cx.matrix.ja.data();
    c.a = cx.matrix.a.data();
    c.sol = sol;
    c.iout = kStdoutUnit;
    c.ioor = kQordaneUnit;
    c.free = s.storage_size;
    c.work = s.work.data();
    c.rank = &s.last_rank;
    before(c);
    qorda_driver(c);
    // Runs before the flag is looked at, so a file opened by `before` is closed again after a
    // failed attempt and can be reopened by the next one. Prints made in `after` appear once per
    // attempt.
    after(c);
    if (c.flag == 0) break;
    if (c.flag >= 1000) {
      const int32_t need = c.needed;
      // The second condition guarantees progress: a request no larger than the present storage
      // would otherwise repeat forever. With 100 words held and max_storage at 1000, a need of 400
      // grows the storage and tries again, while a need of 1200 or of 80 ends in the stop below.
      if (need <= cx.args.max_storage && need > s.storage_size) {
        if (cx.args.verbosity >= 1) write_list(kStdoutUnit, "memory increased from:", s.storage_size, " to:", need);
        std::vector<double> grown = make_work(need);
        // The old contents move along because the work array carries the results of earlier steps:
        // the ordering has to survive a shortage met in the symbolic or numeric step.
        std::copy(s.work.begin(), s.work.end(), grown.begin());
        s.work.swap(grown);
        s.storage_size = need;
        continue;
      }
      write_list(kStdoutUnit, "QORDANE: memory needed:", need);
      stop_with_list("         maxmimum memory allowed:", cx.args.max_storage);
    }
    classic_failure(cx, c.flag);
  }
  if (cx.args.rank != nullptr) *cx.args.rank = s.last_rank;
}

void run_classic(CallContext<ija>& cx, int32_t option, double* sol) {
  run_classic(
      cx, option, sol, [](QordaCall&) {}, [](QordaCall&) {});
}

float cpu_now() { return hashing::cpu_seconds(); }

// Translates a step name into a driver operation and runs it through run_classic. The steps rely
// on the entry for their order: it raises the status through ensure_factor, checks the optional
// pointers dereferenced here, and fills work_vector or work_block, which the driver overwrites
// with the result.
void classic_worker(CallContext<ija>& cx, std::string_view name) {
  qordane_interface_state& s = qordane_state();
  const int32_t verbosity = cx.args.verbosity;
  const ija& m = cx.matrix;
  // Stands in as the vector argument for operations that have no vector, and brings back the value
  // for the two determinant operations.
  double scratch = 0.0;
  auto nothing = [](QordaCall&) {};
  if (name == "ordering") {
    run_classic(
        cx, qorda_op::kOrdering, &scratch,
        [](QordaCall&) {
          open_file_or_stop(kQordaneUnit, kQordaneOrderingFile, runtime::OpenForm::formatted,
                            runtime::OpenStatus::unknown);
        },
        [&](QordaCall&) {
          runtime::close_unit(kQordaneUnit);
          if (verbosity >= 3) write_list(kStdoutUnit, "QORDANE: size=", m.n, "  #nonzeroes=", m.nel);
          if (verbosity >= 2) write_list(kStdoutUnit, "ordering time =", cpu_now());
        });
  } else if (name == "symbolic_fact") {
    run_classic(cx, qorda_op::kSymbolic, &scratch, nothing, [&](QordaCall&) {
      if (verbosity >= 2) write_list(kStdoutUnit, "symbolic factorization time=", cpu_now());
    });
  } else if (name == "numeric_fact") {
    run_classic(cx, qorda_op::kNumeric, &scratch, nothing, [&](QordaCall&) {
      if (verbosity >= 2) write_list(kStdoutUnit, "numerical factorization time=", cpu_now());
    });
  } else if (name == "solve") {
    run_classic(cx, qorda_op::kSolve, cx.work_vector.data());
  } else if (name == "m_inv_fact_t" || name == "m_inv_fact_n") {
    run_classic(cx, product_code(name, cx.args.pre_perm, cx.args.post_perm), cx.work_vector.data());
  } else if (name == "x_inv_fact_n") {
    const int code = product_code(name, cx.args.pre_perm, cx.args.post_perm);
    if (verbosity >= 2) write_list(kStdoutUnit, "QORDANE_VURL: qorda opcode=", code);
    // The number of right-hand sides reaches the driver through nodes_in. Each attempt copies only
    // the pointer, so this array has to stay alive until run_classic returns.
    int32_t words[2] = {*cx.args.nrhs, 1};
    QordaCall extra;
    extra.nodes_in = words;
    run_classic(cx, code, cx.work_block.data(), nothing, nothing, &extra);
  } else if (name == "m_fact") {
    run_classic(cx, qorda_op::kFactorTimes, cx.work_vector.data());
  } else if (name == "det" || name == "ldet") {
    run_classic(cx, name == "det" ? qorda_op::kDeterminant : qorda_op::kLogDeterminant, &scratch);
    *cx.args.det = scratch;
  } else if (name == "inverse") {
    run_classic(cx, qorda_op::kInverseInPlace, &scratch, nothing, [&](QordaCall&) {
      if (verbosity >= 2) write_list(kStdoutUnit, "inversion time=", cpu_now());
    });
  } else if (name == "statistics") {
    run_classic(cx, qorda_op::kStatistics, &scratch);
  } else if (name == "export_perm") {
    // The permutation is read straight from the start of the work array, as n 4-byte integers,
    // without a driver call. This holds only once an ordering has been made, which the entry
    // checks by requiring a status of at least 1.
    const int32_t* words = reinterpret_cast<const int32_t*>(s.work.data());
    cx.args.perm->assign(words, words + m.n);
    if (cx.args.rank != nullptr) *cx.args.rank = s.last_rank;
  } else if (name == "export_fact") {
    int32_t sizes[11] = {};
    QordaCall extra;
    extra.nodes_in = sizes;
    // The sizes have to be known before the target is allocated: sizes[1] counts the factor's
    // elements without the diagonal, and sizes[6] to sizes[10] are handed on to the export.
    run_classic(cx, qorda_op::kSizesAndPositions, &scratch, nothing, nothing, &extra);
    if (verbosity >= 2) {
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", "maxju=", sizes[0]);
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", "maxu= ", sizes[1]);
    }
    // The order is taken before the reset: factija may be the matrix itself.
    const int32_t n = m.n;
    ija& f = *cx.args.factija;
    reset_ija(f);
    f.n = n;
    // The diagonal adds n elements to those counted by the driver: with sizes[1] = 7 and n = 5 the
    // exported factor has room for 12.
    f.nel = sizes[1] + n;
    f.ia.assign(static_cast<size_t>(n) + 1, 0);
    f.ja.assign(static_cast<size_t>(std::max(f.nel, 0)), 0);
    f.a.assign(static_cast<size_t>(std::max(f.nel, 0)), 0.0);
    qorda_export_factor(n, s.work.data(), sizes[6], sizes[7], sizes[8], sizes[9], sizes[10], f.ia.data(),
                        f.ja.data(), f.a.data());
  } else if (name == "savem") {
    // The copy is sized from the current layout rather than from the whole work storage, which may
    // be larger. The full size is remembered separately so that "loadm" can allocate the same room
    // again.
    const QordaLayout l = qorda_positions(m.n, qorda_state().nofsub(), qorda_state().maxlnz());
    s.saved_work = make_work(l.end + 4);
    s.saved_qorda_state.assign(50, 0.0);
    s.saved_storage_size = s.storage_size;
    QordaCall extra;
    extra.copy_words = s.saved_work.data();
    extra.copy_slots = s.saved_qorda_state.data();
    run_classic(cx, qorda_op::kCopyOut, &scratch, nothing, nothing, &extra);
  } else if (name == "loadm") {
    // The present work storage is replaced, not grown, since everything in it is about to be
    // overwritten by the saved state. The floor of 100 words is the size "res" also goes back to.
    s.storage_size = std::max(s.saved_storage_size, 100);
    s.work = make_work(s.storage_size);
    QordaCall extra;
    extra.copy_words = s.saved_work.data();
    extra.copy_slots = s.saved_qorda_state.data();
    run_classic(cx, qorda_op::kCopyIn, &scratch, nothing, nothing, &extra);
    // The saved copy is used up by loading it. The entry clears saved_in_memory to match, so a
    // second "lme" without a new save reports that there is nothing to load.
    s.saved_work.clear();
    s.saved_qorda_state.clear();
  } else if (name == "savef" || name == "loadf") {
    const bool save = name == "savef";
    // A unit below 1 means that the caller has none open: the default file is then opened and
    // closed here. A caller's own unit is only rewound and stays open.
    const bool own = cx.args.unit < 1;
    const int unit = own ? kQordaneUnit : cx.args.unit;
    if (save) s.saved_storage_size = s.storage_size;
    runtime::WholeFile saved;
    if (own) {
      if (save) {
        open_whole_or_stop(saved, unit, kQordaneFactorFile);
      } else {
        open_file_or_stop(unit, kQordaneFactorFile, runtime::OpenForm::unformatted, runtime::OpenStatus::old);
      }
    }
    // As for "loadm", fresh storage is made before reading. When nothing was saved in this run the
    // remembered size may say little, so the floor of 100 words applies and run_classic grows the
    // storage if the driver reports a shortage.
    if (!save) {
      s.storage_size = std::max(s.saved_storage_size, 100);
      s.work = make_work(s.storage_size);
    }
    run_classic(
        cx, save ? qorda_op::kWriteState : qorda_op::kReadState, &scratch,
        [&](QordaCall& c) {
          // Rewinding before each attempt makes a retry after a shortage start at the beginning of
          // the file instead of where the failed attempt stopped. Both unit numbers set by
          // run_classic are redirected to the file.
          runtime::rewind_unit(unit);
          c.iout = unit;
          c.ioor = unit;
        },
        [&](QordaCall&) { runtime::rewind_unit(unit); });
    if (own) {
      if (save) {
        commit_or_stop(saved, kQordaneFactorFile);
      } else {
        runtime::close_unit(unit, true);
      }
    }
  } else {
    // "dump", and the names the classic package does nothing for ("import_perm").
    if (name == "dump") write_dump(cx);
    if (cx.args.rank != nullptr) *cx.args.rank = s.last_rank;
  }
}

}  // namespace

// The two switches add independent offsets to the base operation, giving four codes per product;
// with pre_perm true and post_perm false only kNoPostPermutation is added. Every name other than
// the two m_inv_fact ones gets the block product.
int product_code(std::string_view name, bool pre_perm, bool post_perm) {
  const int base = name == "m_inv_fact_t"   ? qorda_op::kInverseTransposedTimes
                   : name == "m_inv_fact_n" ? qorda_op::kInverseTimes
                                            : qorda_op::kBlockInverseTimes;
  return base + (pre_perm ? 0 : qorda_op::kNoPrePermutation) + (post_perm ? 0 : qorda_op::kNoPostPermutation);
}

void open_file_or_stop(int unit, std::string_view file, runtime::OpenForm form, runtime::OpenStatus status) {
  runtime::OpenOptions o;
  o.file = std::string(file);
  o.form = form;
  o.status = status;
  std::string msg;
  if (runtime::open_unit(unit, o, &msg) != 0) {
    stop_with_list("QORDANE: cannot open", std::string(file), msg);
  }
}

void open_whole_or_stop(runtime::WholeFile& out, int unit, std::string_view file) {
  runtime::OpenOptions o;
  o.form = runtime::OpenForm::unformatted;
  if (out.open(file, o, unit) != 0) {
    stop_with_list("QORDANE: cannot open", std::string(file), out.reason());
  }
}

void commit_or_stop(runtime::WholeFile& out, std::string_view file) {
  if (out.commit() != 0) stop_with_list("QORDANE: cannot write", std::string(file));
}

// Writes the matrix as unformatted records: a tag, a header, ia, ja, a and, when given, one
// right-hand side. The arrays go out at their full length and nnz is the length of ja, not ia(n+1)
// - 1, because the entry does not check the matrix before a dump.
template <class M>
void write_dump(CallContext<M>& cx) {
  using Traits = EntryTraits<M>;
  const M& m = cx.matrix;
  constexpr bool four = std::is_same_v<M, ija>;
  const int64_t nnz = static_cast<int64_t>(m.ja.size());
  if constexpr (four) {
    if (cx.args.verbosity >= 1) write_list(kStdoutUnit, "qordane: dump ija to ", "\"xx_ija4.bin\"");
    write_list(kStdoutUnit, "nnz= ", static_cast<int32_t>(nnz), "n= ", m.n,
               " size(ija%ia)= ", static_cast<int32_t>(m.ia.size()));
  }
  // The header's last number tells a reader whether a right-hand side record follows and how wide
  // its elements are: 8, 4, or 0 for none. When both kinds are given, the double one is written.
  int32_t width = 0;
  if (cx.args.rs8 != nullptr) width = 8;
  else if (cx.args.rs != nullptr) width = 4;
  // Written under a temporary name and renamed, so a half file never stands.
  runtime::WholeFile out;
  open_whole_or_stop(out, kQordaneUnit, Traits::dump_file);
  // The codes of all writes are or-ed together, so one failed record is enough to make the total
  // nonzero. It is handed to the file object before the commit.
  int st = 0;
  if constexpr (four) {
    const int32_t header[6] = {m.n, static_cast<int32_t>(nnz), 4, 4, 8, width};
    st |= runtime::RecordWriter().add_bytes("ija4", 4).write(kQordaneUnit);
    st |= runtime::RecordWriter().add_bytes(header, sizeof header).write(kQordaneUnit);
  } else {
    const int32_t widths[4] = {4, 8, 8, width};
    st |= runtime::RecordWriter().add_bytes("ija8", 4).write(kQordaneUnit);
    st |= runtime::RecordWriter().add(m.n).add(nnz).add_bytes(widths, sizeof widths).write(kQordaneUnit);
  }
  st |= runtime::RecordWriter().add(m.ia).write(kQordaneUnit);
  st |= runtime::RecordWriter().add(m.ja).write(kQordaneUnit);
  st |= runtime::RecordWriter().add(m.a).write(kQordaneUnit);
  if (width == 8) st |= runtime::RecordWriter().add(*cx.args.rs8).write(kQordaneUnit);
  if (width == 4) st |= runtime::RecordWriter().add(*cx.args.rs).write(kQordaneUnit);
  out.note(st);
  commit_or_stop(out, Traits::dump_file);
}
// The template is defined in this source file, so callers in other source files can link only
// against the forms instantiated here.
template void write_dump(CallContext<ija>&);
template void write_dump(CallContext<ija8>&);

void qordaner4_worker(CallContext<ija>& cx, std::string_view name) {
  if (qordane_state().use_vurl) {
    vurl_worker(cx, name);
  } else {
    classic_worker(cx, name);
  }
}

void qordaner4_ia8_worker(CallContext<ija8>& cx, std::string_view name) {
  // The entry never gets here without the flag; the classic package has no 8-byte form.
  if (!qordane_state().use_vurl) stop_with_list("QORDANE_IA8: QORDA is not supported. Something is wrong.");
  vurl_worker(cx, name);
}

}  // namespace detail

namespace {

using detail::CallContext;
using detail::EntryTraits;
using detail::remember_structure;
using detail::same_structure;
using detail::validate_matrix;

// The choice is made at compile time because each worker takes the context of its own matrix type;
// the other branch would not compile.
template <class M>
void worker(CallContext<M>& cx, std::string_view name) {
  if constexpr (std::is_same_v<M, ija>) {
    detail::qordaner4_worker(cx, name);
  } else {
    detail::qordaner4_ia8_worker(cx, name);
  }
}

// Climbs the status ladder from wherever it stands: -1 is no work storage, 0 storage only, 1
// ordering and symbolic factorization done, 2 numeric factorization done. Each rung is recorded
// only after its step has returned. Starting at -1 all steps run, at 1 only the numeric one, at 2
// none. Other code asks for work to be redone by lowering the status.
template <class M>
void ensure_factor(CallContext<M>& cx) {
  auto& s = EntryTraits<M>::state();
  if (s.status == -1) {
    s.work = detail::make_work(s.storage_size);
    s.status = 0;
  }
  if (s.status == 0) {
    worker(cx, "ordering");
    worker(cx, "symbolic_fact");
    s.status = 1;
  }
  if (s.status == 1) {
    worker(cx, "numeric_fact");
    s.status = 2;
  }
}

// A saved factorization belongs to the structure it was made for.
template <class S>
bool saved_matches(const S& s, std::string_view prefix) {
  // Without a recorded structure, as when the file was written by another run, there is nothing to
  // compare and the load goes ahead. Otherwise the comparison is with the matrix of this call,
  // which the entry has already remembered in last_ia and last_ja.
  if (!s.saved_structure_known || (s.saved_ia == s.last_ia && s.saved_ja == s.last_ja)) return true;
  write_list(kStdoutUnit, std::string(prefix) + ": the saved factorization belongs to another matrix");
  return false;
}

[[noreturn]] void missing(std::string_view prefix, std::string_view text) {
  stop_with_list(std::string(prefix) + std::string(text));
}

// Shared by the operations that turn one vector into another. The right-hand side is checked
// before the costly factorization and copied into work_vector, where the worker replaces it by the
// result; RS and SOL may therefore be the same vector. The double pair is used when both its
// pointers are given, otherwise the float pair, which is widened on the way in and rounded on the
// way out.
template <class M>
void vector_word(CallContext<M>& cx, std::string_view name) {
  constexpr std::string_view prefix = EntryTraits<M>::prefix;
  const int32_t n = cx.matrix.n;
  const auto& a = cx.args;
  cx.work_vector.assign(static_cast<size_t>(n), 0.0);
  if (a.sol8 != nullptr && a.rs8 != nullptr) {
    if (static_cast<int64_t>(a.rs8->size()) < n) missing(prefix, ": right-hand side shorter than the matrix order");
    std::copy(a.rs8->begin(), a.rs8->begin() + n, cx.work_vector.begin());
    ensure_factor(cx);
    worker(cx, name);
    // The result vector only ever grows: one longer than n keeps its length and its elements after
    // the first n.
    a.sol8->resize(std::max<size_t>(a.sol8->size(), static_cast<size_t>(n)));
    std::copy(cx.work_vector.begin(), cx.work_vector.end(), a.sol8->begin());
  } else if (a.sol != nullptr && a.rs != nullptr) {
    if (static_cast<int64_t>(a.rs->size()) < n) missing(prefix, ": right-hand side shorter than the matrix order");
    for (int32_t i = 0; i < n; ++i) cx.work_vector[i] = static_cast<double>((*a.rs)[i]);
    ensure_factor(cx);
    worker(cx, name);
    a.sol->resize(std::max<size_t>(a.sol->size(), static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; ++i) (*a.sol)[i] = static_cast<float>(cx.work_vector[i]);
  } else {
    missing(prefix, ": optional parameter SOL or RS missing");
  }
}

// The team a parallel region started here without a count would get: the
// default count, or 1 where no further level of parallelism is active. Read
// from the run time rather than by starting a team on every call.
int default_team() {
  if (omp_get_active_level() >= omp_get_max_active_levels()) return 1;
  return omp_get_max_threads();
}

// While the supernodal solver works the calling thread's default team is
// vurl_threads, when that is set; `team` gives the caller's default back when
// the call ends.
void enter_vurl_team(runtime::TeamScope& team, int32_t verbosity) {
  const qordane_interface_state& s = qordane_state();
  const int32_t threads = s.vurl_threads;
  // Read before the team is changed below, since afterwards the run time would report vurl_threads
  // as the default.
  const int default_threads = default_team();
  if (!s.use_vurl) return;
  if (threads >= 1) team.set(threads);
  if (verbosity >= 1) {
    if (threads >= 1) {
      runtime::write_fmt(kStdoutUnit, "(A,I3,A,I3)", " QORDANE: number of threads for VURL =", threads,
                         "; default =", default_threads);
    } else {
      runtime::write_fmt(kStdoutUnit, "(A,I3,A)", " QORDANE: number of threads for VURL =", default_threads,
                         " by default.");
    }
  }
}

// One call of either entry.
template <class M>
int qordane_entry(std::string_view operation, M& matrix, const QordaneOptionalArgs<M>& args) {
  using Traits = EntryTraits<M>;
  constexpr std::string_view prefix = Traits::prefix;
  qordane_interface_state& shared = qordane_state();
  auto& s = Traits::state();
  CallContext<M> cx{matrix, args, {}, {}};
  // Only the first three characters select the operation, so "solve" and "sol" are the same, and a
  // new word must differ from the others within them. "ldet" is matched as "lde".
  const std::string word(operation.substr(0, 3));
  // Reset and dump must work with a matrix that is empty or malformed, so they neither validate it
  // nor replace the remembered structure.
  const bool uses_matrix = word != "res" && word != "dum";
  if (uses_matrix) {
    // A new matrix is one of another order or another structure; the
    // structure the entry remembers has been checked already.
    if (!same_structure(s, matrix)) {
      validate_matrix(matrix);
      // Drops the factorization of the former structure but keeps the work storage: a status of 2
      // becomes 0, while -1 stays and still leads to an allocation.
      s.status = std::min(s.status, 0);
      remember_structure(s, matrix);
    }
  }
  runtime::TeamScope team;
  enter_vurl_team(team, args.verbosity);
  if (word == "fac") {
    // Forces a new numeric factorization while the ordering is kept: 2 becomes 1. This is how new
    // values in an unchanged pattern are taken up.
    s.status = std::min(s.status, 1);
    ensure_factor(cx);
  } else if (word == "sol") {
    vector_word(cx, "solve");
  } else if (word == "m_i" || word == "mti") {
    vector_word(cx, "m_inv_fact_t");
  } else if (word == "mni") {
    vector_word(cx, "m_inv_fact_n");
  } else if (word == "xni") {
    if (args.nrhs == nullptr) missing(prefix, ": nrhs missing");
    // Multiplied in 64 bits, as the product can exceed 32 bits though both factors fit: 100000
    // right-hand sides of order 100000 make 10^10 elements.
    const int64_t size = static_cast<int64_t>(*args.nrhs) * matrix.n;
    if (args.msol8 == nullptr || args.mrs8 == nullptr)
      missing(prefix, ": optional parameter MSOL8 or MRS8 missing");
    if (*args.nrhs < 1 || static_cast<int64_t>(args.mrs8->size()) < size)
      missing(prefix, ": right-hand sides shorter than nrhs times the matrix order");
    cx.work_block.assign(args.mrs8->begin(), args.mrs8->begin() + size);
    ensure_factor(cx);
    worker(cx, "x_inv_fact_n");
    // Unlike the single-vector operations, this replaces the whole result, leaving exactly nrhs
    // times n elements.
    args.msol8->assign(cx.work_block.begin(), cx.work_block.end());
  } else if (word == "m_f") {
    vector_word(cx, "m_fact");
  } else if (word == "inv") {
    ensure_factor(cx);
    worker(cx, "inverse");
    // After an inversion the state no longer counts as holding a factor. The next solve repeats
    // the numeric step on the kept ordering, and "exp" is refused until then.
    s.status = 1;
    matrix.inverse = true;
  } else if (word == "res") {
    if (shared.use_vurl) {
      supernodal::vurl_release_all();
    } else if (s.status >= 0) {
      s.work.clear();
    }
    // With the status at -1 and the remembered structure emptied, the next operation on a matrix
    // validates it and starts from the allocation. The saved copies are not touched, so "lme"
    // still works after a reset.
    s.status = -1;
    s.storage_size = 100;
    s.last_ia.clear();
    s.last_ja.clear();
    s.last_n = 0;
  } else if (word == "det" || word == "lde") {
    if (args.det == nullptr) missing(prefix, ": optional parameter DET missing");
    ensure_factor(cx);
    worker(cx, word == "det" ? "det" : "ldet");
  } else if (word == "sta") {
    worker(cx, "statistics");
  } else if (word == "per" || word == "inp") {
    if (args.perm == nullptr) missing(prefix, ": optional parameter PERM missing");
    if (word == "per") {
      if (s.status < 1) {
        write_list(kStdoutUnit, std::string(prefix) + ": no ordering to export");
        return 1;
      }
      worker(cx, "export_perm");
    } else {
      worker(cx, "import_perm");
    }
  } else if (word == "exp") {
    if (args.factija == nullptr) stop_with_list(Traits::factija_missing);
    // A matrix of another structure has already lowered the status above, so a factor made for a
    // different pattern is not exported; the caller gets 1 back.
    if (s.status < 2) {
      write_list(kStdoutUnit, std::string(prefix) + ": no factor to export");
      return 1;
    }
    worker(cx, "export_fact");
  } else if (word == "sme" || word == "sfi") {
    // A save completes the factorization first, so the status recorded with it is 2. The structure
    // is stored alongside so that a later load can be refused for another matrix.
    ensure_factor(cx);
    worker(cx, word == "sme" ? "savem" : "savef");
    s.saved_status = s.status;
    s.saved_in_memory = s.saved_in_memory || word == "sme";
    s.saved_structure_known = true;
    s.saved_ia = s.last_ia;
    s.saved_ja = s.last_ja;
  } else if (word == "lme") {
    if (!s.saved_in_memory) {
      write_list(kStdoutUnit, std::string(prefix) + ": no intermediate results");
      return 1;
    }
    if (!saved_matches(s, prefix)) return 1;
    // Loading takes the place of the ordering and factorization steps, so the status jumps to the
    // saved one and the next solve uses the restored factor directly.
    s.status = s.saved_status;
    worker(cx, "loadm");
    s.saved_in_memory = false;
  } else if (word == "lfi") {
    if (args.unit < 1 && !runtime::file_exists(kQordaneFactorFile)) {
      write_list(kStdoutUnit, std::string(prefix) + ": no intermediate results");
      return 1;
    }
    if (!saved_matches(s, prefix)) return 1;
    // A negative saved_status means that this run has saved nothing, so the file stems from
    // elsewhere. It is then taken as a full factorization, the state in which "sfi" writes it.
    s.status = s.saved_status >= 0 ? s.saved_status : 2;
    worker(cx, "loadf");
  } else if (word == "dum") {
    worker(cx, "dump");
  } else {
    write_list(kStdoutUnit, "QORDANE operation " + std::string(operation) + " unknown");
  }
  return 0;
}

}  // namespace

int QORDANER4(std::string_view operation, ija& matrix, const QordaneArgs& args) {
  return qordane_entry(operation, matrix, args);
}

int QORDANER4_IA8(std::string_view operation, ija8& matrix, const QordaneIa8Args& args) {
  // Checked before the common entry is reached, so a refused call leaves the remembered structure
  // and the status alone.
  if (!qordane_state().use_vurl) {
    stop_with_list("QORDANE_IA8: IJA8 is supported only in VURL. Switch from QORDA to VURL.");
  }
  return qordane_entry(operation, matrix, args);
}

namespace {

// Carries over the fields the short form has; the others keep the defaults of QordaneOptionalArgs.
// The pointers are passed on as they are, so results land directly in the caller's vectors.
template <class M>
QordaneOptionalArgs<M> from_short(const QordaneShortArgs& a) {
  QordaneOptionalArgs<M> full;
  full.rs8 = a.rs8;
  full.sol8 = a.sol8;
  full.unit = a.unit;
  full.verbosity = a.verbosity;
  full.pre_perm = a.pre_perm;
  full.post_perm = a.post_perm;
  return full;
}

}  // namespace

int qordaner4_short(std::string_view operation, ija& matrix, const QordaneShortArgs& args) {
  return QORDANER4(operation, matrix, from_short<ija>(args));
}

int qordaner4_ia8_short(std::string_view operation, ija8& matrix, const QordaneShortArgs& args) {
  return QORDANER4_IA8(operation, matrix, from_short<ija8>(args));
}

}  // namespace orvex::sparse
