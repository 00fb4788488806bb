// The sparse package interface and its worker. The entry works out which
// preparatory steps are missing, the worker performs each step with the
// classic package, grows the work storage when the package asks for more and
// turns every failure into messages and a stop.
#include "sparse/sparse_interface.h"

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

namespace orvex::sparse {

using runtime::kStdoutUnit;
using runtime::stop_with_list;
using runtime::write_list;

qordane_interface_state& qordane_state() {
  static qordane_interface_state state;
  return state;
}

void reset_qordane_state() {
  qordane_state() = qordane_interface_state{};
  reset_qorda_state();
}

void set_vurl_threads(int32_t threads) { qordane_state().vurl_threads = runtime::team_size(threads); }

namespace {

std::vector<double> make_work(int64_t words) {
  const int64_t half = words / 2;
  return std::vector<double>(static_cast<size_t>(half >= 0 ? half + 1 : 0), 0.0);
}

// One call of the entry in progress: what the worker reads and writes.
struct call_context {
  ija& matrix;
  const qordane_args& args;
  std::vector<double> work_vector;
  std::vector<double> work_block;
};

// Bad compressed rows would send the package out of its arrays: refuse them.
void validate_matrix(const ija& m) {
  auto bad = [](std::string_view why) {
    stop_with_list("QORDANE: invalid matrix:", why);
  };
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

// True when the matrix has the structure the current ordering was made for.
bool same_structure(const qordane_interface_state& s, const ija& m) {
  if (m.n != s.last_n) return false;
  if (static_cast<int64_t>(s.last_ia.size()) != static_cast<int64_t>(m.n) + 1) return false;
  if (!std::equal(s.last_ia.begin(), s.last_ia.end(), m.ia.begin())) return false;
  const int64_t nze = m.n > 0 ? m.ia[m.n] - 1 : 0;
  if (static_cast<int64_t>(s.last_ja.size()) != nze) return false;
  return std::equal(s.last_ja.begin(), s.last_ja.end(), m.ja.begin());
}

void remember_structure(qordane_interface_state& s, const ija& m) {
  s.last_n = m.n;
  s.last_ia.assign(m.ia.begin(), m.ia.begin() + (static_cast<int64_t>(m.n) + 1));
  const int64_t nze = m.n > 0 ? m.ia[m.n] - 1 : 0;
  s.last_ja.assign(m.ja.begin(), m.ja.begin() + nze);
}

// A classic failure other than a storage shortage ends the program.
[[noreturn]] void classic_failure(call_context& cx, int32_t flag) {
  qordane_interface_state& s = qordane_state();
  if (flag >= 100 && flag <= 999) {
    write_list(kStdoutUnit, "QORDANE (qorda): Too many non-zero elements in the Cholesky factor.");
    write_list(kStdoutUnit, "The index for work vector exceeds the limit of 2**30 (not 2**31).");
    qorda_call c;
    c.option = 81;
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
void run_classic(call_context& cx, int32_t option, double* sol, Before before, After after,
                 qorda_call* extra = nullptr) {
  qordane_interface_state& s = qordane_state();
  for (;;) {
    qorda_call c = extra != nullptr ? *extra : qorda_call{};
    c.option = option;
    c.n = cx.matrix.n;
    c.ia = cx.matrix.ia.data();
    c.ja = cx.matrix.ja.data();
    c.a = cx.matrix.a.data();
    c.sol = sol;
    c.iout = 6;
    c.ioor = kQordaneUnit;
    c.free = s.storage_size;
    c.work = s.work.data();
    c.rank = &s.last_rank;
    before(c);
    qorda_driver(c);
    after(c);
    if (c.flag == 0) break;
    if (c.flag >= 1000) {
      const int32_t need = c.needed;
      if (need <= cx.args.max_storage && need > s.storage_size) {
        if (cx.args.verbosity >= 1) write_list(kStdoutUnit, "memory increased from:", s.storage_size, " to:", need);
        std::vector<double> grown = make_work(need);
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

void run_classic(call_context& cx, int32_t option, double* sol) {
  run_classic(cx, option, sol, [](qorda_call&) {}, [](qorda_call&) {});
}

float cpu_now() { return hashing::cpu_seconds(); }

void open_file_or_stop(int unit, std::string_view file, runtime::OpenForm form,
                       runtime::OpenStatus status) {
  runtime::OpenOptions o;
  o.file = std::string(file);
  o.form = form;
  o.status = status;
  std::string msg;
  if (runtime::open_unit(unit, o, &msg) != 0) {
    stop_with_list("QORDANE: cannot open", std::string(file), msg);
  }
}

// Opens a complete-or-absent file for `file` on `unit`, or stops as a failed open does.
void open_whole_or_stop(runtime::WholeFile& out, int unit, std::string_view file) {
  runtime::OpenOptions o;
  o.form = runtime::OpenForm::unformatted;
  if (out.open(file, o, unit) != 0) {
    stop_with_list("QORDANE: cannot open", std::string(file), out.reason());
  }
}

void write_dump(call_context& cx) {
  const ija& m = cx.matrix;
  if (cx.args.verbosity >= 1) write_list(kStdoutUnit, "qordane: dump ija to ", "\"xx_ija4.bin\"");
  const int32_t nnz = static_cast<int32_t>(m.ja.size());
  write_list(kStdoutUnit, "nnz= ", nnz, "n= ", m.n, " size(ija%ia)= ", static_cast<int32_t>(m.ia.size()));
  int32_t width = 0;
  if (cx.args.rs8 != nullptr) width = 8;
  else if (cx.args.rs != nullptr) width = 4;
  // Written under a temporary name and renamed, so a half file never stands.
  runtime::WholeFile out;
  open_whole_or_stop(out, kQordaneUnit, kQordaneDumpFile);
  const int32_t header[6] = {m.n, nnz, 4, 4, 8, width};
  int st = runtime::RecordWriter().add_bytes("ija4", 4).write(kQordaneUnit);
  st |= runtime::RecordWriter().add_bytes(header, sizeof header).write(kQordaneUnit);
  st |= runtime::RecordWriter().add(m.ia).write(kQordaneUnit);
  st |= runtime::RecordWriter().add(m.ja).write(kQordaneUnit);
  st |= runtime::RecordWriter().add(m.a).write(kQordaneUnit);
  if (width == 8) st |= runtime::RecordWriter().add(*cx.args.rs8).write(kQordaneUnit);
  if (width == 4) st |= runtime::RecordWriter().add(*cx.args.rs).write(kQordaneUnit);
  out.note(st);
  if (out.commit() != 0) {
    stop_with_list("QORDANE: cannot write", std::string(kQordaneDumpFile));
  }
}

// The worker: one step under its long name.
void qordaner4_worker(call_context& cx, std::string_view name) {
  qordane_interface_state& s = qordane_state();
  const int32_t verbosity = cx.args.verbosity;
  const ija& m = cx.matrix;
  if (s.use_vurl && name != "dump") {
    stop_with_list("QORDANE: the supernodal solver is not available in this build");
  }
  double scratch = 0.0;
  auto nothing = [](qorda_call&) {};
  if (name == "ordering") {
    run_classic(
        cx, 10, &scratch,
        [](qorda_call&) {
          open_file_or_stop(kQordaneUnit, kQordaneOrderingFile, runtime::OpenForm::formatted,
                            runtime::OpenStatus::unknown);
        },
        [&](qorda_call&) {
          runtime::close_unit(kQordaneUnit);
          if (verbosity >= 3) write_list(kStdoutUnit, "QORDANE: size=", m.n, "  #nonzeroes=", m.nel);
          if (verbosity >= 2) write_list(kStdoutUnit, "ordering time =", cpu_now());
        });
  } else if (name == "symbolic_fact") {
    run_classic(cx, 20, &scratch, nothing, [&](qorda_call&) {
      if (verbosity >= 2) write_list(kStdoutUnit, "symbolic factorization time=", cpu_now());
    });
  } else if (name == "numeric_fact") {
    run_classic(cx, 40, &scratch, nothing, [&](qorda_call&) {
      if (verbosity >= 2) write_list(kStdoutUnit, "numerical factorization time=", cpu_now());
    });
  } else if (name == "solve") {
    run_classic(cx, 50, cx.work_vector.data());
  } else if (name == "m_inv_fact_t" || name == "m_inv_fact_n") {
    const int base = name == "m_inv_fact_t" ? 90 : 95;
    const int code = base + (cx.args.pre_perm ? 0 : 2) + (cx.args.post_perm ? 0 : 1);
    run_classic(cx, code, cx.work_vector.data());
  } else if (name == "x_inv_fact_n") {
    const int code = 115 + (cx.args.pre_perm ? 0 : 2) + (cx.args.post_perm ? 0 : 1);
    if (verbosity >= 2) write_list(kStdoutUnit, "QORDANE_VURL: qorda opcode=", code);
    int32_t words[2] = {*cx.args.nrhs, 1};
    qorda_call extra;
    extra.nodes_in = words;
    run_classic(cx, code, cx.work_block.data(), nothing, nothing, &extra);
  } else if (name == "m_fact") {
    run_classic(cx, 100, cx.work_vector.data());
  } else if (name == "det" || name == "ldet") {
    run_classic(cx, name == "det" ? 54 : 55, &scratch);
    *cx.args.det = scratch;
  } else if (name == "inverse") {
    run_classic(cx, 61, &scratch, nothing, [&](qorda_call&) {
      if (verbosity >= 2) write_list(kStdoutUnit, "inversion time=", cpu_now());
    });
  } else if (name == "statistics") {
    run_classic(cx, 80, &scratch);
  } else if (name == "export_perm") {
    const int32_t* words = reinterpret_cast<const int32_t*>(s.work.data());
    cx.args.perm->assign(words, words + m.n);
    if (cx.args.rank != nullptr) *cx.args.rank = s.last_rank;
  } else if (name == "export_fact") {
    int32_t sizes[11] = {};
    qorda_call extra;
    extra.nodes_in = sizes;
    run_classic(cx, 81, &scratch, nothing, nothing, &extra);
    if (verbosity >= 2) {
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", "maxju=", sizes[0]);
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", "maxu= ", sizes[1]);
    }
    ija& f = *cx.args.factija;
    reset_ija(f);
    f.n = m.n;
    f.nel = sizes[1] + m.n;
    f.ia.assign(static_cast<size_t>(m.n) + 1, 0);
    f.ja.assign(static_cast<size_t>(std::max(f.nel, 0)), 0);
    f.a.assign(static_cast<size_t>(std::max(f.nel, 0)), 0.0);
    qorda_export_factor(m.n, s.work.data(), sizes[6], sizes[7], sizes[8], sizes[9], sizes[10],
                        f.ia.data(), f.ja.data(), f.a.data());
  } else if (name == "savem") {
    const qorda_layout l = qorda_positions(m.n, qorda_state().nofsub(), qorda_state().maxlnz());
    s.saved_work = make_work(l.end + 4);
    s.saved_qorda_state.assign(50, 0.0);
    s.saved_storage_size = s.storage_size;
    qorda_call extra;
    extra.copy_words = s.saved_work.data();
    extra.copy_slots = s.saved_qorda_state.data();
    run_classic(cx, 72, &scratch, nothing, nothing, &extra);
    s.saved_in_memory = true;
  } else if (name == "loadm") {
    s.storage_size = std::max(s.saved_storage_size, 100);
    s.work = make_work(s.storage_size);
    qorda_call extra;
    extra.copy_words = s.saved_work.data();
    extra.copy_slots = s.saved_qorda_state.data();
    run_classic(cx, 73, &scratch, nothing, nothing, &extra);
    s.saved_work.clear();
    s.saved_qorda_state.clear();
    s.saved_in_memory = false;
  } else if (name == "savef" || name == "loadf") {
    const bool save = name == "savef";
    const bool own = cx.args.unit < 1;
    const int unit = own ? kQordaneUnit : cx.args.unit;
    if (save) s.saved_storage_size = s.storage_size;
    runtime::WholeFile saved;
    if (own) {
      if (save) {
        open_whole_or_stop(saved, unit, kQordaneFactorFile);
      } else {
        open_file_or_stop(unit, kQordaneFactorFile, runtime::OpenForm::unformatted,
                          runtime::OpenStatus::old);
      }
    }
    if (!save) {
      s.storage_size = std::max(s.saved_storage_size, 100);
      s.work = make_work(s.storage_size);
    }
    run_classic(
        cx, save ? 74 : 75, &scratch, [&](qorda_call& c) {
          runtime::rewind_unit(unit);
          c.iout = unit;
          c.ioor = unit;
        },
        [&](qorda_call&) { runtime::rewind_unit(unit); });
    if (own) {
      if (save) {
        if (saved.commit() != 0) {
          stop_with_list("QORDANE: cannot write", std::string(kQordaneFactorFile));
        }
      } else {
        runtime::close_unit(unit, true);
      }
    }
  } else if (name == "dump") {
    write_dump(cx);
    if (cx.args.rank != nullptr) *cx.args.rank = s.last_rank;
  }
}

void qordaner4_ensure_factor(call_context& cx) {
  qordane_interface_state& s = qordane_state();
  if (s.status == -1) {
    s.work = make_work(s.storage_size);
    s.status = 0;
  }
  if (s.status == 0) {
    qordaner4_worker(cx, "ordering");
    qordaner4_worker(cx, "symbolic_fact");
    s.status = 1;
  }
  if (s.status == 1) {
    qordaner4_worker(cx, "numeric_fact");
    s.status = 2;
  }
}

// A saved factorization belongs to the structure it was made for.
bool saved_matches(const qordane_interface_state& s) {
  if (!s.saved_structure_known || (s.saved_ia == s.last_ia && s.saved_ja == s.last_ja)) return true;
  write_list(kStdoutUnit, "QORDANE: the saved factorization belongs to another matrix");
  return false;
}

[[noreturn]] void missing(std::string_view text) {
  stop_with_list(text);
}

void vector_word(call_context& cx, std::string_view name) {
  const int32_t n = cx.matrix.n;
  const qordane_args& a = cx.args;
  cx.work_vector.assign(static_cast<size_t>(n), 0.0);
  if (a.sol8 != nullptr && a.rs8 != nullptr) {
    if (static_cast<int64_t>(a.rs8->size()) < n) missing("QORDANE: right-hand side shorter than the matrix order");
    std::copy(a.rs8->begin(), a.rs8->begin() + n, cx.work_vector.begin());
    qordaner4_ensure_factor(cx);
    qordaner4_worker(cx, name);
    a.sol8->resize(std::max<size_t>(a.sol8->size(), static_cast<size_t>(n)));
    std::copy(cx.work_vector.begin(), cx.work_vector.end(), a.sol8->begin());
  } else if (a.sol != nullptr && a.rs != nullptr) {
    if (static_cast<int64_t>(a.rs->size()) < n) missing("QORDANE: right-hand side shorter than the matrix order");
    for (int32_t i = 0; i < n; ++i) cx.work_vector[i] = static_cast<double>((*a.rs)[i]);
    qordaner4_ensure_factor(cx);
    qordaner4_worker(cx, name);
    a.sol->resize(std::max<size_t>(a.sol->size(), static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; ++i) (*a.sol)[i] = static_cast<float>(cx.work_vector[i]);
  } else {
    missing("QORDANE: optional parameter SOL or RS missing");
  }
}

}  // namespace

int QORDANER4(std::string_view operation, ija& matrix, const qordane_args& args) {
  qordane_interface_state& s = qordane_state();
  call_context cx{matrix, args, {}, {}};
  const std::string word(operation.substr(0, 3));
  const bool uses_matrix = word != "res" && word != "dum";
  if (uses_matrix) {
    validate_matrix(matrix);
    // A new matrix is one of another order or another structure.
    if (!same_structure(s, matrix)) {
      s.status = std::min(s.status, 0);
      remember_structure(s, matrix);
    }
  }
  if (word == "fac") {
    s.status = std::min(s.status, 1);
    qordaner4_ensure_factor(cx);
  } else if (word == "sol") {
    vector_word(cx, "solve");
  } else if (word == "m_i" || word == "mti") {
    vector_word(cx, "m_inv_fact_t");
  } else if (word == "mni") {
    vector_word(cx, "m_inv_fact_n");
  } else if (word == "xni") {
    if (args.nrhs == nullptr) missing("QORDANE: nrhs missing");
    const int64_t size = static_cast<int64_t>(*args.nrhs) * matrix.n;
    if (args.msol8 == nullptr || args.mrs8 == nullptr) missing("QORDANE: optional parameter MSOL8 or MRS8 missing");
    if (*args.nrhs < 1 || static_cast<int64_t>(args.mrs8->size()) < size)
      missing("QORDANE: right-hand sides shorter than nrhs times the matrix order");
    cx.work_block.assign(args.mrs8->begin(), args.mrs8->begin() + size);
    qordaner4_ensure_factor(cx);
    qordaner4_worker(cx, "x_inv_fact_n");
    args.msol8->assign(cx.work_block.begin(), cx.work_block.end());
  } else if (word == "m_f") {
    vector_word(cx, "m_fact");
  } else if (word == "inv") {
    qordaner4_ensure_factor(cx);
    qordaner4_worker(cx, "inverse");
    s.status = 1;
    matrix.inverse = true;
  } else if (word == "res") {
    if (s.status >= 0) s.work.clear();
    s.status = -1;
    s.storage_size = 100;
    s.last_ia.clear();
    s.last_ja.clear();
    s.last_n = 0;
  } else if (word == "det" || word == "lde") {
    if (args.det == nullptr) missing("QORDANE: optional parameter DET missing");
    qordaner4_ensure_factor(cx);
    qordaner4_worker(cx, word == "det" ? "det" : "ldet");
  } else if (word == "sta") {
    qordaner4_worker(cx, "statistics");
  } else if (word == "per" || word == "inp") {
    if (args.perm == nullptr) missing("QORDANE: optional parameter PERM missing");
    if (word == "per") {
      if (s.status < 1) {
        write_list(kStdoutUnit, "QORDANE: no ordering to export");
        return 1;
      }
      qordaner4_worker(cx, "export_perm");
    }
  } else if (word == "exp") {
    if (args.factija == nullptr) missing("QORDANE: optional parameter factija");
    if (s.status < 2) {
      write_list(kStdoutUnit, "QORDANE: no factor to export");
      return 1;
    }
    qordaner4_worker(cx, "export_fact");
  } else if (word == "sme" || word == "sfi") {
    qordaner4_ensure_factor(cx);
    qordaner4_worker(cx, word == "sme" ? "savem" : "savef");
    s.saved_status = s.status;
    s.saved_structure_known = true;
    s.saved_ia = s.last_ia;
    s.saved_ja = s.last_ja;
  } else if (word == "lme") {
    if (!s.saved_in_memory) {
      write_list(kStdoutUnit, "QORDANE: no intermediate results");
      return 1;
    }
    if (!saved_matches(s)) return 1;
    s.status = s.saved_status;
    qordaner4_worker(cx, "loadm");
  } else if (word == "lfi") {
    if (args.unit < 1 && !runtime::file_exists(kQordaneFactorFile)) {
      write_list(kStdoutUnit, "QORDANE: no intermediate results");
      return 1;
    }
    if (!saved_matches(s)) return 1;
    s.status = s.saved_status >= 0 ? s.saved_status : 2;
    qordaner4_worker(cx, "loadf");
  } else if (word == "dum") {
    qordaner4_worker(cx, "dump");
  } else {
    write_list(kStdoutUnit, "QORDANE operation " + std::string(operation) + " unknown");
  }
  return 0;
}

}  // namespace orvex::sparse
