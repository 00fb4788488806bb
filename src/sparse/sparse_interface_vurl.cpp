// The supernodal side of the interface's two workers: each long operation
// name becomes a few tasks of the solver's task driver (4-byte row pointers
// for QORDANER4, 8-byte for QORDANER4_IA8), and a failed task becomes the
// interface's messages and a stop.
#include <algorithm>
#include <climits>
#include <string>

#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/sparse_interface_calls.h"
#include "supernodal/sx2_access.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurlpak.h"

namespace orvex::sparse::detail {

using runtime::kStdoutUnit;
using runtime::stop_with_list;
using runtime::write_list;

namespace {

// The status code of the solver for too many factor entries.
constexpr int32_t kTooManyEntries = 90;
// The solver's status code for a matrix of another order.
constexpr int32_t kOtherOrder = 4;

template <class M>
class VurlOperation {
 public:
  using Traits = EntryTraits<M>;
  using index = typename Traits::index;
  using Args = supernodal::BasicVurlpakArgs<index>;

  explicit VurlOperation(CallContext<M>& cx) : cx_(cx), m_(cx.matrix) {}

  void run(std::string_view name);

 private:
  // Sends one task; the task code has the width of the row pointers.
  static void send(int task, const Args& a) { supernodal::VURLPAK(static_cast<index>(task), a); }

  // The matrix's order and arrays (each when the matrix holds it), minus the
  // caller's verbosity and the operation's status.
  Args with_matrix(bool values = true) {
    Args a;
    a.n = &m_.n;
    if (!m_.ia.empty()) a.ia = m_.ia;
    if (!m_.ja.empty()) a.ja = m_.ja;
    if (values && !m_.a.empty()) a.a = m_.a;
    a.verbosity = solver_verbosity();
    a.status = &status_;
    return a;
  }
  // Minus the caller's verbosity; the most negative one, which has no
  // negation in 32 bits, becomes the largest positive one.
  int32_t solver_verbosity() const {
    const int32_t v = cx_.args.verbosity;
    return v == INT32_MIN ? INT32_MAX : -v;
  }
  Args without_matrix() {
    Args a;
    a.verbosity = solver_verbosity();
    a.status = &status_;
    return a;
  }
  // Task 3 for a real parameter (the solver's elapsed seconds of a step).
  static double real_parameter(int32_t code) {
    double value = 0.0;
    Args a;
    a.code = &code;
    a.rvalue = &value;
    send(3, a);
    return value;
  }
  // Task 3 for an integer parameter as a full 8-byte word; the status when given.
  static int64_t integer_parameter(int32_t code, int32_t* status = nullptr) {
    int64_t value = 0;
    Args a;
    a.code = &code;
    a.ivalue8 = &value;
    a.status = status;
    send(3, a);
    return value;
  }
  void vector_task(int task) {
    Args a = with_matrix();
    a.rhs = cx_.work_vector;
    a.sol = cx_.work_vector;
    send(task, a);
  }
  void time_line(std::string_view text, int32_t code) {
    const double t = real_parameter(code);
    if (cx_.args.verbosity >= 2) write_list(kStdoutUnit, text, t);
  }
  void export_factor();
  // Task 74 (save) or 75 (load) on the caller's unit or on the package's own file.
  void state_file(bool save);
  [[noreturn]] void failure();

  CallContext<M>& cx_;
  M& m_;
  int32_t status_ = 0;
};

template <class M>
void VurlOperation<M>::run(std::string_view name) {
  const int32_t verbosity = cx_.args.verbosity;
  auto& s = Traits::state();
  if (name == "import_perm") {
    send(0, Args{});
    int32_t code = 23, value = 2;
    Args p;
    p.code = &code;
    p.ivalue = &value;
    send(2, p);
    // The task orders from the caller's permutation and needs the matrix and
    // room for the inverse; it refuses anything but a permutation of 1..n.
    std::vector<int32_t> iperm(static_cast<size_t>(std::max(m_.n, 0)), 0);
    Args a = with_matrix();
    a.verbosity = 0;
    a.perm = *cx_.args.perm;
    a.iperm = iperm;
    send(11, a);
  } else if (name == "ordering") {
    send(10, with_matrix());
    const double t = real_parameter(52);
    if (verbosity >= 3) write_list(kStdoutUnit, Traits::size_line, m_.n, "  #nonzeroes=", m_.nel);
    if (verbosity >= 2) write_list(kStdoutUnit, "ordering time =", t);
  } else if (name == "symbolic_fact") {
    send(20, with_matrix());
    time_line("symbolic factorization time=", 54);
  } else if (name == "numeric_fact") {
    send(40, with_matrix());
    time_line("numerical factorization time=", 56);
  } else if (name == "solve") {
    vector_task(50);
  } else if (name == "m_inv_fact_t" || name == "m_inv_fact_n") {
    vector_task(product_code(name, cx_.args.pre_perm, cx_.args.post_perm));
  } else if (name == "x_inv_fact_n") {
    const int code = product_code(name, cx_.args.pre_perm, cx_.args.post_perm);
    if (verbosity >= 2) write_list(kStdoutUnit, Traits::opcode_line, code);
    const int32_t nrhs = *cx_.args.nrhs;
    // Its status counts like any task's: a solver without a factor leaves
    // the block untouched, which must not pass for the product.
    supernodal::vurl_mult_block_perm(nrhs, runtime::MatrixRef<double>(cx_.work_block.data(), nrhs, m_.n), status_,
                                     true, false, cx_.args.pre_perm, cx_.args.post_perm, 0);
  } else if (name == "m_fact") {
    vector_task(100);
  } else if (name == "det" || name == "ldet") {
    Args a = with_matrix();
    a.det = cx_.args.det;
    send(name == "det" ? 54 : 55, a);
  } else if (name == "inverse") {
    send(61, with_matrix());
    time_line("inversion time=", 60);
  } else if (name == "statistics") {
    send(80, with_matrix(false));
  } else if (name == "export_perm") {
    cx_.args.perm->assign(static_cast<size_t>(std::max(m_.n, 0)), 0);
    Args a;
    a.perm = *cx_.args.perm;
    a.status = &status_;
    send(12, a);
  } else if (name == "export_fact") {
    export_factor();
  } else if (name == "savem" || name == "loadm") {
    Args a = without_matrix();
    a.state = &s.vurl_snapshot;
    send(name == "savem" ? 72 : 73, a);
    if (name == "loadm") {
      a.status = nullptr;
      send(71, a);
    }
  } else if (name == "savef" || name == "loadf") {
    state_file(name == "savef");
  } else if (name == "dump") {
    write_dump(cx_);
  }
  // The end step.
  if (status_ != 0) failure();
  if (cx_.args.rank != nullptr) {
    int32_t code = 51;
    Args a;
    a.code = &code;
    a.ivalue = &s.last_rank;
    send(3, a);
    *cx_.args.rank = s.last_rank;
  }
}

template <class M>
void VurlOperation<M>::export_factor() {
  // The order is taken before factija is emptied: it may be the matrix itself.
  const int32_t n = m_.n;
  // The entry count is read whole: a factor beyond 2**31 entries must not wrap.
  const int64_t count = integer_parameter(54, &status_);
  if (status_ != 0) return;
  // The export writes the solver's n+1 row pointers: a factor of another
  // order (made through the other entry, or loaded from a caller's file)
  // would not fit the arrays sized for this matrix.
  const supernodal::VurlModuleState& solver = supernodal::vurl_module_state();
  if (solver.IPARM.status() >= supernodal::STAT_SYM && solver.IPARM.order() != n) {
    status_ = kOtherOrder;
    return;
  }
  M& f = *cx_.args.factija;
  if constexpr (std::is_same_v<M, ija>) {
    if (count > INT32_MAX) {
      status_ = kTooManyEntries;
      return;
    }
    reset_ija(f);
    f.nel = static_cast<int32_t>(count);
  } else {
    reset_ija8(f);
    f.nel = count;
  }
  f.n = n;
  const size_t entries = static_cast<size_t>(count > 0 ? count : 0);
  f.ia.assign(static_cast<size_t>(n) + 1, 0);
  f.ja.assign(entries, 0);
  f.a.assign(entries, 0.0);
  if constexpr (std::is_same_v<M, ija>) {
    supernodal::vurl_export_factor(f.ia.data(), f.ja.data(), f.a.data());
  } else {
    supernodal::vurl_export_factor_ia8(f.ia.data(), f.ja.data(), f.a.data());
  }
}

template <class M>
void VurlOperation<M>::state_file(bool save) {
  const int task = save ? 74 : 75;
  const bool own = cx_.args.unit < 1;
  int32_t unit = own ? kQordaneUnit : cx_.args.unit;
  Args a = without_matrix();
  a.unit_or_rank = &unit;
  if (!own) {
    // The caller's file is rewound before and after, never closed.
    runtime::rewind_unit(unit);
    send(task, a);
    runtime::rewind_unit(unit);
  } else if (save) {
    // A failed save leaves no file behind: the finished file replaces the old one only on success.
    runtime::WholeFile out;
    open_whole_or_stop(out, unit, kQordaneFactorFile);
    send(task, a);
    if (status_ == 0) commit_or_stop(out, kQordaneFactorFile);
  } else {
    runtime::OpenOptions o;
    o.file = std::string(kQordaneFactorFile);
    o.form = runtime::OpenForm::unformatted;
    o.status = runtime::OpenStatus::old;
    if (runtime::open_unit(unit, o) != 0) {
      write_list(kStdoutUnit, std::string(Traits::prefix) + ": no intermediate results");
      return;
    }
    send(task, a);
    // The file is used up once loaded; one that failed to load stays for inspection.
    runtime::close_unit(unit, status_ == 0);
  }
}

template <class M>
void VurlOperation<M>::failure() {
  const std::string prefix(Traits::vurl_prefix);
  if (status_ == kTooManyEntries) {
    write_list(kStdoutUnit, prefix + " Too many non-zero elements in the Cholesky factor.");
    write_list(kStdoutUnit, "The index for work vector exceeds the limit of 2**31.");
    write_list(kStdoutUnit, "Non-zeros in the factor:      ", integer_parameter(44));
    runtime::fatal_stop();
  }
  write_list(kStdoutUnit, prefix + " An error occurred.");
  stop_with_list(supernodal::vurl_status_text(status_));
}

}  // namespace

template <class M>
void vurl_worker(CallContext<M>& cx, std::string_view name) {
  VurlOperation<M>(cx).run(name);
}
template void vurl_worker(CallContext<ija>&, std::string_view);
template void vurl_worker(CallContext<ija8>&, std::string_view);

}  // namespace orvex::sparse::detail
