// The task driver: one body for both row-pointer widths, the task table with
// names and labels, the chain of steps with its stale-result rules, and the
// small entries that set constraints and copy arrays out of the state.
#include "supernodal/vurlpak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/selected_inverse.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_parameters.h"
#include "supernodal/vurl_snapshots.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_statistics.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {
namespace {

using runtime::MatrixRef;
using runtime::VectorRef;

// Pairs a task code with its printed name. The views point at string literals, so copying a row
// allocates nothing and the text never expires.
struct TaskRow {
  int32_t task;
  std::string_view name;
};

// Lookups scan from the top and stop at the first match, so both inversion codes need their own
// row although they share a name. The array length is written out: a new row needs the 35 raised
// as well, or the initialiser no longer compiles.
constexpr std::array<TaskRow, 35> kTaskNames = {{
    {vurl_task::initialize, "initialization"},
    {vurl_task::clear, "clear internal memory"},
    {vurl_task::set_parameter, "set a parameter"},
    {vurl_task::get_parameter, "get a parameter"},
    {vurl_task::set_all_parameters, "set all parameters"},
    {vurl_task::get_all_parameters, "get all parameters"},
    {vurl_task::set_constraints, "set constraints on MME"},
    {vurl_task::get_constraints, "get constraints on MME"},
    {vurl_task::order, "ordering"},
    {vurl_task::set_order, "set ordering"},
    {vurl_task::get_order, "get ordering"},
    {vurl_task::symbolic, "symbolic factorization"},
    {vurl_task::numeric, "numerical factorization"},
    {vurl_task::solve, "solution"},
    {vurl_task::determinant, "calculation of the determinant"},
    {vurl_task::log_determinant, "calculation of the log-determinant"},
    {vurl_task::rank, "calculation of the rank"},
    {vurl_task::inverse, "sparse inversion"},
    {vurl_task::inverse_b, "sparse inversion"},
    {vurl_task::init_state, "initialize a state"},
    {vurl_task::save_state, "save the status on memory"},
    {vurl_task::load_state, "load the status from memory"},
    {vurl_task::save_state_file, "save the status on disk"},
    {vurl_task::load_state_file, "load the status from disk"},
    {vurl_task::statistics, "show the statistics"},
    {vurl_task::inverse_transposed_product, "multiply the inv(factor)^T with a vector [preperm,postperm]"},
    {vurl_task::inverse_transposed_product + 1, "multiply the inv(factor)^T with a vector [preperm only]"},
    {vurl_task::inverse_transposed_product + 2, "multiply the inv(factor)^T with a vector [postperm only]"},
    {vurl_task::inverse_transposed_product + 3, "multiply the inv(factor)^T with a vector [no permutation]"},
    {vurl_task::inverse_product, "multiply the inv(factor) with a vector [preperm,postperm]"},
    {vurl_task::inverse_product + 1, "multiply the inv(factor) with a vector [preperm only]"},
    {vurl_task::inverse_product + 2, "multiply the inv(factor) with a vector [postperm only]"},
    {vurl_task::last_inverse_product, "multiply the inv(factor) with a vector [no permutation]"},
    {vurl_task::factor_product, "multiply between the factor and a vector"},
    {-1, "something"},
}};

// The range test comes first because it keeps the closing -1 row from counting as a task. The scan
// then rejects the gaps between codes: 13 and 94 lie inside 0 to 100 but have no row, so both give
// false.
bool known_task(int64_t task) {
  if (task < vurl_task::initialize || task > vurl_task::factor_product) return false;
  for (const TaskRow& r : kTaskNames) {
    if (r.task == task) return true;
  }
  return false;
}

// The stale-result rule of a step task: its progress text and whether the
// whole state is reset (else the factor is cleared).
struct StaleRule {
  // The comparison is strict: a state exactly at this status is kept and reused, and one past it
  // is stale.
  int64_t above;  // the rule applies when the status word is above this
  std::string_view text;
  bool reset;
};

// Ordering and symbolic tasks ask for a full reset, because a new pattern makes the stored
// ordering useless too. Tasks that need a factor drop just the factor and keep ordering and
// symbolic results. For example, a symbolic task on a factorized state starts again from the
// ordering, while a numeric task on it repeats the factorization alone.
StaleRule stale_rule_of(int64_t task) {
  switch (task) {
    case vurl_task::order:
      return {STAT_ORD, "<order>  new matrix: all previous results are deleted (init).", true};
    case vurl_task::set_order:
      return {STAT_ORD, "<setord>  new matrix: all previous results are deleted (init).", true};
    case vurl_task::symbolic:
      return {STAT_SYM, "<sumfac> new matrix: all previous results are deleted (init).", true};
    case vurl_task::numeric:
      return {STAT_SYM, "<numfac> new matrix: previous factor is cleared (zero-filled).", false};
    case vurl_task::solve:
      return {STAT_FAC, "<solve>  new matrix: previous factor is cleared (zero-filled).", false};
    case vurl_task::determinant:
      return {STAT_FAC, "<det>    new matrix: previous factor is cleared (zero-filled).", false};
    case vurl_task::log_determinant:
      return {STAT_FAC, "<logdet> new matrix: previous factor is cleared (zero-filled).", false};
    case vurl_task::rank:
      return {STAT_FAC, "<rank>   new matrix: previous factor is cleared (zero-filled).", false};
    case vurl_task::factor_product:
      return {STAT_FAC, "<mulfac> new matrix: previous factor is cleared (zero-filled).", false};
    case vurl_task::inverse:
    case vurl_task::inverse_b:
      return {STAT_FAC, "<spinv>  new matrix: previous factor is cleared (zero-filled).", false};
    // Among the step tasks this leaves the products with the inverse factor, 90 to 93 and 95 to
    // 98.
    default:
      return {STAT_FAC, "<mulinv> new matrix: previous factor is cleared (zero-filled).", false};
  }
}

// The "[mulinv]" variant line of a product task.
std::string_view mulinv_variant(int64_t task) {
  // The caller has already handled factor_product, so the default case stands for
  // last_inverse_product.
  switch (task) {
    case vurl_task::inverse_transposed_product:
      return "[mulinv] Trans perm - perm";
    case vurl_task::inverse_transposed_product + 1:
      return "[mulinv] Trans perm - noperm";
    case vurl_task::inverse_transposed_product + 2:
      return "[mulinv] Trans noperm - perm";
    case vurl_task::inverse_transposed_product + 3:
      return "[mulinv] Trans noperm - noperm";
    case vurl_task::inverse_product:
      return "[mulinv] Nontrans perm - perm";
    case vurl_task::inverse_product + 1:
      return "[mulinv] Nontrans perm - noperm";
    case vurl_task::inverse_product + 2:
      return "[mulinv] Nontrans noperm - perm";
    default:
      return "[mulinv] Nontrans noperm - noperm";
  }
}

// A null data pointer means the caller omitted the argument. A view of size 0 with a non-null
// pointer still counts as given, so sizes have to be checked separately.
template <class T>
bool given(const VectorRef<T>& v) {
  return v.data != nullptr;
}

// A view's elements in contiguous memory: the caller's own when its stride
// is 1, else a copy (written back by write_back for writable views).
template <class T>
class Contiguous {
 public:
  // An omitted view yields a null get(), which lets optional arrays such as perm pass straight
  // through to the steps. With stride 1 the pointer is the caller's own memory, so a step's writes
  // show there at once, even when the step fails.
  explicit Contiguous(VectorRef<T> v) : view_(v) {
    if (v.data == nullptr || v.stride == 1) {
      ptr_ = v.data;
      return;
    }
    // A negative size is clamped to 0 here, since casting it to size_t would ask for an enormous
    // buffer.
    copy_.resize(static_cast<size_t>(std::max<int64_t>(v.size, 0)));
    for (int64_t i = 0; i < v.size; ++i) copy_[static_cast<size_t>(i)] = v[i];
    ptr_ = copy_.data();
  }
  T* get() const { return ptr_; }
  // The constraint removes this member for const views, so read-only input cannot be written back
  // by mistake. With stride 1 there is nothing to copy, as the step worked on the caller's array
  // itself.
  void write_back() const requires(!std::is_const_v<T>) {
    if (view_.stride == 1 || view_.data == nullptr) return;
    for (int64_t i = 0; i < view_.size; ++i) view_[i] = copy_[static_cast<size_t>(i)];
  }

 private:
  VectorRef<T> view_;
  std::vector<std::remove_const_t<T>> copy_;
  // May point into copy_, so a copied object would still refer to the buffer of its source. The
  // driver therefore uses these objects as locals and does not copy them.
  T* ptr_ = nullptr;
};

// The stored element count of a matrix whose ia holds at least n+1 entries.
template <class Index>
int64_t stored_count(int32_t n, const VectorRef<const Index>& ia) {
  // Row pointers are 1-based, so the last one is one past the stored elements: with n = 2 and ia =
  // {1, 3, 4} the count is 4 - 1 = 3. The value is widened before the subtraction.
  return static_cast<int64_t>(ia[n]) - 1;
}

// Status 4 when the caller's arrays are too short for the matrix they
// describe (the steps read ia(1..n+1), ja and a over ia(n+1)-1 entries);
// 91 when the row pointers decrease, since the ordering step walks each row
// from ia(i) to ia(i+1)-1 and would leave ja. Other malformed input (ia(1),
// column numbers) is left for the steps to reject.
template <class Index>
int32_t check_matrix_extents(const BasicVurlpakArgs<Index>& g, bool with_values) {
  // The order of the tests matters: ia must be known to hold n+1 entries before ia[n] is read for
  // the element count. A negative n passes here and is left to the steps. The sum n + 1 is formed
  // in 64 bits so the largest n cannot overflow.
  const int32_t n = *g.n;
  if (n < 0) return vurl_status::ok;
  if (g.ia.size < int64_t{n} + 1) return vurl_status::bad_arguments;
  const int64_t nnz = stored_count(n, g.ia);
  if (nnz > g.ja.size) return vurl_status::bad_arguments;
  if (with_values && nnz > g.a.size) return vurl_status::bad_arguments;
  for (int32_t i = 0; i < n; ++i) {
    // Equal neighbours are accepted, since they describe an empty row.
    if (g.ia[i + 1] < g.ia[i]) return vurl_status::bad_input;
  }
  return vurl_status::ok;
}

// Runs one task for one call. run() settles resets and argument conflicts, then sends the task
// either to immediate_task(), which needs no factorization, or to step_task(), which first brings
// the shared module state up to the level the task needs. Results persist in that module state
// between calls; the driver object itself holds just the task, the arguments and the status being
// built.
template <class Index>
class VurlpakDriver {
 public:
  // Selects the _ia8 variants of the steps at compile time, so the branch for the other pointer
  // width is never instantiated.
  static constexpr bool kWide = sizeof(Index) == 8;

  // The arguments are held by reference and must outlive the driver. VURLPAK meets this by
  // building and running the driver in a single expression.
  VurlpakDriver(int64_t task, const BasicVurlpakArgs<Index>& g) : task_(task), g_(g), v_(g.verbosity) {}

  void run() {
    // Both the pending flag and the status are noted before anything is reset, because a reset may
    // change them and the later test must see the state as the caller left it. On a first call the
    // noted status is forced to 0, whatever the word holds.
    VurlModuleState& s = vurl_module_state();
    const bool first = s.reset_pending;
    const int64_t noted = first ? 0 : s.IPARM.status();
    if (loud()) task_line();
    if (first) reset();
    // setc and getc in the same call are refused before any task runs, so neither array is used. A
    // pending first-call reset has already happened by then.
    if (given(g_.setc) && given(g_.getc)) {
      status_ = vurl_status::setc_with_getc;
      report("[chkarg]");
      return finish();
    }
    // A noted status of 0 means there is nothing worth keeping, so the state is released before
    // the task starts.
    if (noted == 0) reset();
    // Read after the possible reset, so the method comes from the parameter block as the task will
    // find it.
    method_ = static_cast<int32_t>(s.IPARM.ordering_method());
    if (!known_task(task_)) {
      status_ = vurl_status::unknown_task;
      if (loud()) vurlpak_message("Invalid command of task.");
      return finish();
    }
    if (is_step_task()) {
      step_task();
    } else {
      immediate_task();
    }
    finish();
  }

 private:
  // Two comparisons instead of an absolute value, so the smallest 32-bit verbosity needs no
  // negation, which would overflow.
  bool loud() const { return v_ >= 2 || v_ <= -2; }
  void report(std::string_view label) const { vurlpak_report_status(status_, v_, label); }
  // The status pointer is optional. The caller's variable is written once, here, which is why each
  // path through run() ends in finish().
  void finish() const {
    if (g_.status) *g_.status = status_;
  }
  // The status is cleared first so that the line reported for the reset does not carry an older
  // code.
  void reset() {
    status_ = vurl_status::ok;
    vurl_release_all();
    report("[init  ]");
  }
  // The lookup pads names to 64 characters; trimming keeps the closing parenthesis next to the
  // name.
  void task_line() const {
    const std::string name(runtime::trim_right(vurlpak_task_name(static_cast<int32_t>(task_))));
    runtime::write_line(runtime::kStdoutUnit, " VURLPAK: task=" + runtime::fmt("(I3)", task_) + "(" + name + ")");
  }
  // Lists the tasks that work on the chain of ordering, symbolic and numeric steps. A known task
  // missing here goes to immediate_task(), so a new code has to be added to one of the two
  // switches as well as to the name table.
  bool is_step_task() const {
    switch (task_) {
      case vurl_task::order:
      case vurl_task::set_order:
      case vurl_task::symbolic:
      case vurl_task::numeric:
      case vurl_task::solve:
      case vurl_task::determinant:
      case vurl_task::log_determinant:
      case vurl_task::rank:
      case vurl_task::inverse:
      case vurl_task::inverse_b:
      case vurl_task::inverse_transposed_product:
      case vurl_task::inverse_transposed_product + 1:
      case vurl_task::inverse_transposed_product + 2:
      case vurl_task::inverse_transposed_product + 3:
      case vurl_task::inverse_product:
      case vurl_task::inverse_product + 1:
      case vurl_task::inverse_product + 2:
      case vurl_task::last_inverse_product:
      case vurl_task::factor_product:
        return true;
      default:
        return false;
    }
  }
  bool has_matrix() const { return g_.n && given(g_.ia) && given(g_.ja); }

  void immediate_task();
  void set_parameter();
  void get_parameter();
  void all_parameters(bool set);
  void get_ordering();
  void step_task();
  bool check_arguments(bool need_order, bool need_sym, bool need_num);
  void constraints_out();
  void multiple_solve();
  void task_action();

  int64_t task_;
  const BasicVurlpakArgs<Index>& g_;
  int32_t v_;
  int32_t status_ = vurl_status::ok;
  int32_t method_ = order_method::amd;
};

// Handles the tasks that run no step of the chain. Missing pointers are turned into
// missing_arguments before they are dereferenced, and nearly every case reports under its own
// label before returning.
template <class Index>
void VurlpakDriver<Index>::immediate_task() {
  status_ = vurl_status::ok;
  switch (task_) {
    case vurl_task::initialize:
      vurl_release_all();
      report("[init  ]");
      return;
    case vurl_task::clear:
      vurl_clear_factor();
      report("[clear ]");
      return;
    case vurl_task::set_parameter:
      set_parameter();
      report("[setpar]");
      return;
    case vurl_task::get_parameter:
      get_parameter();
      report("[setpar]");
      return;
    case vurl_task::set_all_parameters:
      all_parameters(true);
      report("[setall]");
      return;
    case vurl_task::get_all_parameters:
      all_parameters(false);
      report("[getall]");
      return;
    case vurl_task::set_constraints:
      if (!given(g_.setc) || !g_.n) {
        status_ = vurl_status::missing_arguments;
      } else {
        vurl_set_constraints(*g_.n, g_.setc, status_);
      }
      report("[setc  ]");
      return;
    case vurl_task::get_constraints:
      if (!given(g_.getc) || !g_.n) {
        status_ = vurl_status::missing_arguments;
      } else {
        constraints_out();
      }
      report("[getc  ]");
      return;
    case vurl_task::get_order:
      get_ordering();  // no report
      return;
    case vurl_task::init_state:
    case vurl_task::save_state:
    case vurl_task::load_state:
      if (!g_.state) {
        status_ = vurl_status::missing_arguments;
      } else if (task_ == vurl_task::init_state) {
        vurl_init_state_object(*g_.state);
      } else if (task_ == vurl_task::save_state) {
        vurl_save_state_memory(*g_.state, status_);
      } else {
        vurl_load_state_memory(*g_.state, status_);
      }
      report(task_ == vurl_task::init_state ? "[initst]" : task_ == vurl_task::save_state ? "[save  ]" : "[load ]");
      return;
    case vurl_task::save_state_file:
    case vurl_task::load_state_file:
      // The same argument serves two purposes: here it is the file unit to read or write, while
      // the numeric step and the rank task store the rank in it.
      if (!g_.unit_or_rank) {
        status_ = vurl_status::missing_arguments;
      } else if (task_ == vurl_task::save_state_file) {
        vurl_save_state_file(*g_.unit_or_rank, status_);
      } else {
        vurl_load_state_file(*g_.unit_or_rank, status_);
      }
      report(task_ == vurl_task::save_state_file ? "[savef ]" : "[loadf ]");
      return;
    case vurl_task::statistics: {
      const int32_t width = kWide ? 8 : 4;
      vurl_statistics(&width);
      report("[stat  ]");
      return;
    }
    // Not reached through run(): the known tasks that are not step tasks all have a case above.
    default:
      return;
  }
}

template <class Index>
void VurlpakDriver<Index>::set_parameter() {
  // The first value pointer present decides the type, in the order ivalue8, ivalue, rvalue2,
  // rvalue, and the rest are ignored. A call with both ivalue and rvalue therefore sets an integer
  // word. A code without a value counts as missing arguments.
  if (!g_.code) {
    status_ = vurl_status::missing_arguments;
  } else if (g_.ivalue8) {
    vurl_set_parameter(*g_.code, nullptr, g_.ivalue8, &status_);
  } else if (g_.ivalue) {
    vurl_set_parameter(*g_.code, g_.ivalue, nullptr, &status_);
  } else if (g_.rvalue2) {
    vurl_set_real_parameter(*g_.code, *g_.rvalue2, &status_);
  } else if (g_.rvalue) {
    vurl_set_real_parameter(*g_.code, *g_.rvalue, &status_);
  } else {
    status_ = vurl_status::missing_arguments;
  }
}

template <class Index>
void VurlpakDriver<Index>::get_parameter() {
  // Uses the same precedence as set_parameter(), so one output is filled per call even when
  // several are given.
  if (!g_.code) {
    status_ = vurl_status::missing_arguments;
  } else if (g_.ivalue8) {
    vurl_get_parameter(*g_.code, nullptr, g_.ivalue8, &status_);
  } else if (g_.ivalue) {
    vurl_get_parameter(*g_.code, g_.ivalue, nullptr, &status_);
  } else if (g_.rvalue2) {
    vurl_get_real_parameter(*g_.code, g_.rvalue2, &status_);
  } else if (g_.rvalue) {
    vurl_get_real_parameter(*g_.code, g_.rvalue, &status_);
  } else {
    status_ = vurl_status::missing_arguments;
  }
}

// Tasks 4 and 5: each given block in the order iparm_all, iparm_all8,
// rparm_all, rparm_all2. A block shorter than 128 entries is refused (4)
// before any is applied.
template <class Index>
void VurlpakDriver<Index>::all_parameters(bool set) {
  // An omitted block does not count as short. All four are tested up front so that a refused call
  // leaves the parameters as they were.
  const auto short_block = [](const auto& v) { return given(v) && v.size < kParameterWords; };
  if (short_block(g_.iparm_all) || short_block(g_.iparm_all8) || short_block(g_.rparm_all) ||
      short_block(g_.rparm_all2)) {
    status_ = vurl_status::bad_arguments;
    return;
  }
  // Goes through a local 128-word array because the parameter calls take a plain pointer while the
  // caller's view may have a stride.
  const auto apply = [set](auto view, auto call) {
    if (!given(view)) return;
    using T = std::remove_cvref_t<decltype(view[0])>;
    std::array<T, kParameterWords> block{};
    // Loaded for the get direction too, so a word that the call does not write returns to the
    // caller with the value it had.
    for (int k = 0; k < kParameterWords; ++k) block[static_cast<size_t>(k)] = view[k];
    call(block.data());
    if (!set) {
      for (int k = 0; k < kParameterWords; ++k) view[k] = block[static_cast<size_t>(k)];
    }
  };
  if (set) {
    // Order matters when both blocks of a kind are given: the call for iparm_all8 comes after the
    // one for iparm_all, and rparm_all2 after rparm_all.
    apply(g_.iparm_all, [](int32_t* p) { vurl_set_all_parameters(p, nullptr, nullptr); });
    apply(g_.iparm_all8, [](int64_t* p) { vurl_set_all_parameters(nullptr, nullptr, p); });
    apply(g_.rparm_all, [](double* p) { vurl_set_all_parameters(nullptr, p, nullptr); });
    apply(g_.rparm_all2, [](double* p) { vurl_set_all_parameters(nullptr, p, nullptr); });
  } else {
    apply(g_.iparm_all, [](int32_t* p) { vurl_get_all_parameters(p, nullptr, nullptr); });
    apply(g_.iparm_all8, [](int64_t* p) { vurl_get_all_parameters(nullptr, nullptr, p); });
    apply(g_.rparm_all, [](double* p) { vurl_get_all_parameters(nullptr, p, nullptr); });
    apply(g_.rparm_all2, [](double* p) { vurl_get_all_parameters(nullptr, p, nullptr); });
  }
}

// Task 12: at most the state's n entries of perm and iperm; 3 when the
// state holds no ordering.
template <class Index>
void VurlpakDriver<Index>::get_ordering() {
  const VurlModuleState& s = vurl_module_state();
  const auto copy = [&](VectorRef<int32_t> out, const std::vector<int32_t>& from) {
    if (!given(out)) return;
    // An empty source sets the status but does not stop the other copy, since perm and iperm are
    // handled one after the other.
    if (from.empty()) {
      status_ = vurl_status::bad_step;
      return;
    }
    // The smallest of three lengths is used, so neither side is overrun: with room for 5, a stored
    // array of 10 and an order of 8, five entries are copied. A negative order counts as 0.
    const int64_t m =
        std::min({out.size, static_cast<int64_t>(from.size()), std::max<int64_t>(s.IPARM.order(), 0)});
    for (int64_t k = 0; k < m; ++k) out[k] = from[static_cast<size_t>(k)];
  };
  copy(g_.perm, s.perm);
  copy(g_.iperm, s.iperm);
}

// getc receives the flags of the state's n equations (n the argument, else
// the state's order).
template <class Index>
void VurlpakDriver<Index>::constraints_out() {
  // The fallback to the state's order serves step tasks, which may run without n once a factor
  // exists. The immediate task has already insisted on n.
  const int32_t n = g_.n ? *g_.n : static_cast<int32_t>(vurl_module_state().IPARM.order());
  if (n > g_.getc.size) {
    status_ = vurl_status::bad_arguments;
    return;
  }
  // The stride is handed on, so this array needs no contiguous copy.
  vurl_get_constraints(n, g_.getc.data, status_, g_.getc.stride);
}

template <class Index>
bool VurlpakDriver<Index>::check_arguments(bool need_order, bool need_sym, bool need_num) {
  // Decides from the steps still to be run which arguments are required. Missing pointers give 20;
  // the extents are examined only once the pointers are known to be there, since that check
  // dereferences n and reads ia. Returns false to stop the task, with the status already reported.
  bool ok = true;
  // The inversion needs the matrix even when the factor exists, because it takes the pattern again
  // and uses a for its result.
  bool matrix = need_order || need_sym || need_num || task_ == vurl_task::inverse || task_ == vurl_task::inverse_b;
  bool values = need_num || task_ == vurl_task::inverse || task_ == vurl_task::inverse_b;
  if (matrix && !has_matrix()) ok = false;
  if (values && !given(g_.a)) ok = false;
  if (task_ == vurl_task::set_order && (!has_matrix() || !given(g_.perm) || !given(g_.iperm))) ok = false;
  if (task_ == vurl_task::solve) {
    // Either the vector pair or the complete block form will do; nrhs belongs to the block form.
    const bool one = given(g_.rhs) && given(g_.sol);
    const bool block = g_.nrhs && g_.B.data != nullptr && g_.X.data != nullptr;
    if (!one && !block) ok = false;
  }
  if ((task_ == vurl_task::determinant || task_ == vurl_task::log_determinant) && !g_.det) ok = false;
  if (task_ == vurl_task::rank && !g_.unit_or_rank) ok = false;
  // Covers the products 90 to 98 as well as factor_product, 100, which all read rhs and write sol.
  if (task_ >= vurl_task::inverse_transposed_product && (!given(g_.rhs) || !given(g_.sol))) ok = false;
  status_ = ok ? vurl_status::ok : vurl_status::missing_arguments;
  if (ok && matrix) status_ = check_matrix_extents(g_, values);
  // perm and iperm are optional for a computed ordering, but one that is given must hold n entries
  // because the ordering step receives it. need_order implies that the matrix was required, so n
  // can be dereferenced here.
  if (ok && status_ == 0 && need_order && *g_.n > 0) {
    if ((given(g_.perm) && g_.perm.size < *g_.n) || (given(g_.iperm) && g_.iperm.size < *g_.n))
      status_ = vurl_status::bad_arguments;
  }
  report("[chkarg]");
  return status_ == 0;
}

// Walks the chain from the current status up to what the task needs: ordering, symbolic,
// constraints, numeric, then the task's own action. Steps whose results are already in the state
// are skipped, and a failing step ends the walk with its status.
template <class Index>
void VurlpakDriver<Index>::step_task() {
  VurlModuleState& s = vurl_module_state();
  int64_t st = s.IPARM.status();
  const StaleRule rule = stale_rule_of(task_);
  if (st > rule.above) {
    vurlpak_progress(v_, rule.text);
    if (rule.reset) {
      reset();
    } else {
      status_ = vurl_status::ok;
      vurl_clear_factor();
      report("[clear ]");
    }
    // The status is read again because the clean-up may have lowered it, and the needs computed
    // below depend on the new level.
    st = s.IPARM.status();
  }
  const bool ordering_task = task_ == vurl_task::order || task_ == vurl_task::set_order;
  // These flags say which input must be present. A solve on a state at STAT_ORD gives need_order
  // false but need_sym and need_num true, so ia, ja and a are all required. The symbolic and
  // numeric tasks demand their input even when their result is already there.
  const bool need_order = ordering_task || st < STAT_ORD;
  const bool need_sym = task_ == vurl_task::symbolic || (!ordering_task && st < STAT_SYM);
  const bool need_num =
      task_ == vurl_task::numeric || (!ordering_task && task_ != vurl_task::symbolic && st < STAT_FAC);
  if (!check_arguments(need_order, need_sym, need_num)) return;

  // n may be missing when the factor already exists and the task does not need the matrix; 0 then
  // stands for "not given".
  const int32_t n = g_.n ? *g_.n : 0;
  Contiguous<const Index> ia(g_.ia);
  Contiguous<const int32_t> ja(g_.ja);
  const int32_t* verbosity = &v_;

  // Ordering.
  status_ = vurl_status::ok;
  // An ordering task on a state that is already at STAT_ORD skips this block, so the stored
  // ordering stays and perm and iperm are not filled.
  if (st < STAT_ORD) {
    if (task_ == vurl_task::set_order) {
      // The method is also stored in the parameter word, so it remains there after this call.
      method_ = order_method::user;
      s.IPARM.ordering_method() = order_method::user;
    }
    vurlpak_progress(v_, "[order ] Computing...");
    Contiguous<int32_t> perm(g_.perm);
    Contiguous<int32_t> iperm(g_.iperm);
    if constexpr (kWide) {
      vurl_order_ia8(n, ia.get(), ja.get(), method_, status_, perm.get(), iperm.get(), verbosity);
    } else {
      vurl_order(n, ia.get(), ja.get(), method_, status_, perm.get(), iperm.get(), verbosity);
    }
    // Strided perm and iperm change on success only; a failed ordering leaves the caller's
    // elements as they were.
    if (status_ == 0) {
      perm.write_back();
      iperm.write_back();
    }
    report("[order ]");
    if (status_ != 0) return;
  }
  if (ordering_task) return;

  // Symbolic factorization.
  if (s.IPARM.status() < STAT_SYM) {
    vurlpak_progress(v_, "[symfac] Computing...");
    if constexpr (kWide) {
      vurl_symbolic_ia8(n, ia.get(), ja.get(), status_, verbosity);
    } else {
      vurl_symbolic(n, ia.get(), ja.get(), status_, verbosity);
    }
    report("[symfac]");
    if (status_ != 0) return;
  }
  if (task_ == vurl_task::symbolic) return;

  // Constraints given with the task take effect in the factorization that follows.
  if (given(g_.setc)) {
    // An n of 0 falls back to the order held by the state.
    vurl_set_constraints(n ? n : static_cast<int32_t>(s.IPARM.order()), g_.setc, status_);
    report("[setc  ]");
    if (loud()) {
      vurlpak_message("Constraints are supplied.");
      vurlpak_message("Kachman modification will be turned off in the factorization.");
    }
    if (status_ != 0) return;
  }

  // Numeric factorization.
  if (s.IPARM.status() < STAT_FAC) {
    vurlpak_progress(v_, "[numfac] Computing...");
    // Converting to a const view picks the read-only form of the wrapper, so the values are never
    // copied back to the caller here.
    Contiguous<const double> a(VectorRef<const double>(g_.a));
    int32_t rank = 0;
    if constexpr (kWide) {
      vurl_numeric_ia8(n, ia.get(), ja.get(), a.get(), rank, status_, nullptr, verbosity);
    } else {
      vurl_numeric(n, ia.get(), ja.get(), a.get(), rank, status_, nullptr, verbosity);
    }
    report("[numfac]");
    // Stored before the status test, so the caller receives the rank even from a failed
    // factorization. It is written whenever this step runs, also for a task such as solve.
    if (g_.unit_or_rank) *g_.unit_or_rank = rank;
    if (status_ != 0) return;
  }
  if (task_ == vurl_task::numeric) return;

  // Reached by tasks that go beyond the factorization, since the ordering, symbolic and numeric
  // tasks have returned by now.
  if (given(g_.getc)) {
    constraints_out();
    report("[getc  ]");
    if (status_ != 0) return;
  }
  task_action();
}

template <class Index>
void VurlpakDriver<Index>::multiple_solve() {
  runtime::write_line(runtime::kStdoutUnit, "NOTE: Solution with multiple-rhs is experimental.");
  vurlpak_progress(v_, "[msolve] Computing...");
  const MatrixRef<double>& X = g_.X;
  const MatrixRef<const double>& B = g_.B;
  // X fixes the shape of the solve and B has to cover it. Extra rows or columns of B are ignored,
  // and a zero-sized X passes.
  if (B.rows < X.rows || B.cols < X.cols || X.rows < 0 || X.cols < 0) {
    status_ = vurl_status::bad_arguments;
    return;
  }
  // The block solved in place, contiguous column-major over X's shape.
  std::vector<double> W(static_cast<size_t>(X.rows * X.cols));
  for (int64_t j = 0; j < X.cols; ++j)
    for (int64_t i = 0; i < X.rows; ++i) W[static_cast<size_t>(i + j * X.rows)] = B(i, j);
  // Only the lowest bit counts, as for a logical value: 1 and -1 mean transposed, 0 and 2 do not.
  const bool trans = g_.trans && (*g_.trans & 1) != 0;
  vurl_msolve(trans, *g_.nrhs, W.data(), X.rows * X.cols, status_, true, true, v_);
  // The solve overwrites W, so leaving here keeps X unchanged after a failure.
  if (status_ != 0) return;
  for (int64_t j = 0; j < X.cols; ++j)
    for (int64_t i = 0; i < X.rows; ++i) X(i, j) = W[static_cast<size_t>(i + j * X.rows)];
}

// Performs the task itself on a state that has been through the numeric step. The order of the
// branches matters: factor_product has to be caught before the test for codes of 90 and above,
// which it would also satisfy.
template <class Index>
void VurlpakDriver<Index>::task_action() {
  status_ = vurl_status::ok;
  if (task_ == vurl_task::solve) {
    // The vector pair takes precedence when the block form is given as well.
    if (given(g_.rhs) && given(g_.sol)) {
      vurlpak_progress(v_, "[solve ] Computing...");
      vurl_solve(g_.rhs, g_.sol, status_);
      report("[solve ]");
    } else {
      multiple_solve();
      report("[msolve]");
    }
  } else if (task_ == vurl_task::determinant || task_ == vurl_task::log_determinant) {
    vurlpak_progress(v_, task_ == vurl_task::determinant ? "[det   ] Computing..." : "[logdet] Computing...");
    double logdet = 0.0;
    vurl_logdet(logdet, status_);
    // The determinant is derived from the logarithm, so a logdet of 0 gives 1, and one above
    // roughly 709.78 exceeds the double range and gives infinity. On failure det keeps its old
    // value.
    if (status_ == 0) *g_.det = task_ == vurl_task::determinant ? std::exp(logdet) : logdet;
    report(task_ == vurl_task::determinant ? "[det   ]" : "[logdet]");
  } else if (task_ == vurl_task::rank) {
    *g_.unit_or_rank = static_cast<int32_t>(vurl_module_state().IPARM.rank());
    report("[rank  ]");
  } else if (task_ == vurl_task::factor_product) {
    vurlpak_progress(v_, "[mulfac] Computing...");
    vurl_mult_inv_factor(g_.rhs, g_.sol, status_, false);
    report("[mulfac]");
  } else if (task_ >= vurl_task::inverse_transposed_product) {
    vurlpak_progress(v_, "[mulinv] Computing...");
    vurlpak_progress(v_, mulinv_variant(task_));
    // The position within the group of four selects the permutations. Task 97 has base 95 and
    // offset 2, so pre is false and post is true: the permutation is applied after the product
    // only.
    const int64_t offset = task_ - (task_ >= vurl_task::inverse_product ? vurl_task::inverse_product
                                                                        : vurl_task::inverse_transposed_product);
    const bool pre = offset == 0 || offset == 1;
    const bool post = offset == 0 || offset == 2;
    vurl_mult_inv_factor(g_.rhs, g_.sol, status_, true, task_ < vurl_task::inverse_product, pre, post);
    report("[mulinv]");
  } else {  // 60, 61
    vurlpak_progress(v_, "[spinv ] Computing...");
    Contiguous<const Index> ia(g_.ia);
    Contiguous<const int32_t> ja(g_.ja);
    Contiguous<double> a(g_.a);
    if constexpr (kWide) {
      vurl_spinv_ia8(*g_.n, ia.get(), ja.get(), a.get(), status_, &v_);
    } else {
      vurl_spinv(*g_.n, ia.get(), ja.get(), a.get(), status_, &v_);
    }
    // Done whatever the status, so a strided array ends up with the same contents a contiguous one
    // would have after a failure.
    a.write_back();
    report("[spinv ]");
  }
}

// Checks shared by the constraint entries: the caller's arrays against n and
// the matrix, and n against a state that records flags. 0, 4 or 91.
template <class Index>
int32_t check_constraint_input(int32_t n, const VectorRef<const Index>& ia, const VectorRef<const int32_t>& ja,
                               const VectorRef<double>& a, const VectorRef<const int32_t>& setc,
                               const VectorRef<double>& rhs) {
  // Runs before the first write to a, so a rejected call leaves matrix, right-hand side and flags
  // untouched. The size of n against a recorded constraint map is tested even for n <= 0.
  const VurlModuleState& s = vurl_module_state();
  if (!s.iszero.empty() && !constraint_map_fits(n)) return vurl_status::bad_arguments;
  if (n <= 0) return vurl_status::ok;
  if (setc.size < n || ia.size < int64_t{n} + 1 || (given(rhs) && rhs.size < n)) return vurl_status::bad_arguments;
  // Together with the non-decreasing pointers below, this guarantees that element positions start
  // at 1, so indexing with k - 1 never goes below 0.
  if (ia[0] != 1) return vurl_status::bad_input;
  for (int32_t i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return vurl_status::bad_input;
  }
  const int64_t nnz = static_cast<int64_t>(ia[n]) - 1;
  if (nnz > ja.size || nnz > a.size) return vurl_status::bad_arguments;
  for (int64_t k = 0; k < nnz; ++k) {
    // Column numbers index setc in apply_constraints(), so they must lie in 1 to n.
    if (ja[k] < 1 || ja[k] > n) return vurl_status::bad_input;
  }
  return vurl_status::ok;
}

template <class Index>
void apply_constraints(int32_t n, const VectorRef<const Index>& ia, const VectorRef<const int32_t>& ja,
                       const VectorRef<double>& a, const VectorRef<const int32_t>& setc, double value,
                       int32_t& status, const VectorRef<double>& rhs) {
  // Must come before the check, which already reads the module state.
  vurl_first_call_reset();
  status = check_constraint_input(n, ia, ja, a, setc, rhs);
  if (status != 0) return;
  bool any = false;
  for (int32_t i = 1; i <= n; ++i) {
    const bool row = is_true(setc[i - 1]);
    any = any || row;
    // An element is touched when its row or its column is flagged. With n = 3 and setc = {0, 1,
    // 0}, elements (1,2), (2,1), (2,3) and (3,2) become 0, (2,2) becomes value, and rhs(2) becomes
    // 0. Only stored elements change: a flagged row without a stored diagonal does not gain one.
    for (int64_t k = static_cast<int64_t>(ia[i - 1]); k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t c = ja[k - 1];
      if (row || is_true(setc[c - 1])) a[k - 1] = c == i ? value : 0.0;
    }
    if (row && given(rhs)) rhs[i - 1] = 0.0;
  }
  VurlModuleState& s = vurl_module_state();
  // Without a recorded constraint map the work is finished: the matrix has been changed and there
  // is nothing to keep in step with it.
  if (s.iszero.empty()) return;
  // The flags are kept in the permuted order. iperm holds 1-based positions, so iperm[0] = 3 puts
  // the flag of equation 1 into iszero[2].
  for (int32_t i = 0; i < n; ++i) s.iszero[static_cast<size_t>(s.iperm[static_cast<size_t>(i)] - 1)] = setc[i];
  // Set when at least one row was flagged. With no flag set the word keeps its earlier value and
  // is not cleared.
  if (any) s.IPARM.user_constraints() = 1;
}

}  // namespace

// Returns exactly 64 characters, padded with blanks; a code outside the table gives "something".
// Callers that print the name trim it.
std::string vurlpak_task_name(int32_t task) {
  std::string_view name = "something";
  for (const TaskRow& r : kTaskNames) {
    if (r.task == task) {
      name = r.name;
      break;
    }
  }
  std::string out(name);
  out.resize(64, ' ');
  return out;
}

void VURLPAK(int32_t task, const VurlpakArgs& args) { VurlpakDriver<int32_t>(task, args).run(); }

void VURLPAK(int64_t task, const VurlpakArgsIa8& args) { VurlpakDriver<int64_t>(task, args).run(); }

// Replaces the flags of all n equations, so flags from an earlier call do not survive. The state
// must have passed the symbolic step, which is when the permutation and the flag array are
// available.
void vurl_set_constraints(int32_t n, VectorRef<const int32_t> flags, int32_t& status) {
  vurl_first_call_reset();
  VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() < STAT_SYM || s.iszero.empty()) {
    status = vurl_status::bad_step;
    return;
  }
  if (!constraint_map_fits(n) || flags.size < n) {
    status = vurl_status::bad_arguments;
    return;
  }
  for (int32_t i = 0; i < n; ++i) s.iszero[static_cast<size_t>(s.iperm[static_cast<size_t>(i)] - 1)] = flags[i];
  // Set even when all flags are zero, unlike in apply_constraints(): here the call itself counts
  // as constraints being supplied.
  s.IPARM.user_constraints() = 1;
  status = vurl_status::ok;
}

// Goes through the driver instead of writing the word directly, so a pending first-call reset
// happens before the value is stored and not after it. No status pointer is passed, so a rejected
// value is not returned to the caller.
void vurl_set_ordering_method(int32_t method) {
  const int32_t code = iparm_word::ordering_method;
  int32_t value = method;
  VurlpakArgs args;
  args.code = &code;
  args.ivalue = &value;
  VURLPAK(vurl_task::set_parameter, args);
}

void vurl_apply_constraints(int32_t n, VectorRef<const int32_t> ia, VectorRef<const int32_t> ja,
                            VectorRef<double> a, VectorRef<const int32_t> setc, double value, int32_t& status,
                            VectorRef<double> rhs) {
  apply_constraints(n, ia, ja, a, setc, value, status, rhs);
}

void vurl_apply_constraints_ia8(int32_t n, VectorRef<const int64_t> ia, VectorRef<const int32_t> ja,
                                VectorRef<double> a, VectorRef<const int32_t> setc, double value, int32_t& status,
                                VectorRef<double> rhs) {
  apply_constraints(n, ia, ja, a, setc, value, status, rhs);
}

// Asks for a state that has passed the symbolic step, which is stricter than the driver's
// get_order task. Below that level it returns silently and the outputs keep their contents.
void vurl_get_ordering(VectorRef<int32_t> perm_out, VectorRef<int32_t> iperm_out) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  if (s.IPARM.status() < STAT_SYM) return;
  const int64_t n = std::max<int64_t>(s.IPARM.order(), 0);
  const auto copy = [n](VectorRef<int32_t> out, const std::vector<int32_t>& from) {
    const int64_t m = std::min({out.size, n, static_cast<int64_t>(from.size())});
    for (int64_t k = 0; k < m; ++k) out[k] = from[static_cast<size_t>(k)];
  };
  if (given(perm_out)) copy(perm_out, s.perm);
  if (given(iperm_out)) copy(iperm_out, s.iperm);
}

// All or nothing: the map is copied when it exists and the output has room for n entries;
// otherwise the whole output is zeroed. An output of 5 for an order of 8 thus receives five zeros,
// not a partial map.
void vurl_get_sol2snode(VectorRef<int32_t> snode_out) {
  const VurlModuleState& s = vurl_module_state();
  const int32_t n = static_cast<int32_t>(s.IPARM.order());
  const int64_t m = snode_out.data ? snode_out.size : 0;
  if (!s.sol2snode.empty() && n > 0 && m >= n && static_cast<int64_t>(s.sol2snode.size()) >= n) {
    for (int32_t k = 0; k < n; ++k) snode_out[k] = s.sol2snode[static_cast<size_t>(k)];
    return;
  }
  for (int64_t k = 0; k < m; ++k) snode_out[k] = 0;
}

void vurl_default_parameters(int32_t count, VectorRef<int64_t> iparm_out, VectorRef<double> rparm_out) {
  // Word numbers are 1-based. The size test drops words beyond the caller's array, so short arrays
  // receive the part that fits.
  const auto put_i = [&](int k, int64_t value) {
    if (k <= iparm_out.size) iparm_out[k - 1] = value;
  };
  const auto put_r = [&](int k, double value) {
    if (k <= rparm_out.size) rparm_out[k - 1] = value;
  };
  // count limits the zeroing alone. With count = 50 and arrays of 128, words 1 to 50 are cleared,
  // but word 90 still receives its default below.
  for (int k = 1; k <= count; ++k) {
    put_i(k, 0);
    put_r(k, 0.0);
  }
  // The defaults are built in local blocks, so the parameters of the current state are neither
  // read nor changed.
  IparmBlock iparm;
  RparmBlock rparm;
  set_default_parameters(iparm, rparm);
  namespace iw = iparm_word;
  namespace rw = rparm_word;
  // Result words such as order or rank are left out and keep the zero written above if count
  // reaches them. method_used is listed because its default is taken from the block as well.
  for (int k : {iw::status,
                iw::user_constraints,
                iw::detect_panel_size,
                iw::inverse_threads,
                iw::want_log_determinant,
                iw::inverse_spd_option,
                iw::values_preloaded,
                iw::mmd_delta,
                iw::panel_size,
                iw::numeric_block_size,
                iw::split_threshold,
                iw::ordering_method,
                iw::use_kachman,
                iw::inverse_block_limit,
                iw::inverse_block_size,
                iw::factor_type,
                iw::factorization_algorithm,
                iw::inversion_algorithm,
                iw::post_order,
                iw::method_used,
                iw::scaled_update}) {
    put_i(k, iparm(k));
  }
  // The option index starts at 0 while words start at 30, so k = 0 to 7 fills words 30 to 37.
  for (int k = 0; k < iw::graph_options; ++k) put_i(iw::first_graph_option + k, iparm.graph_option(k));
  for (int k : {rw::kachman_absolute_tolerance, rw::kachman_relative_tolerance, rw::dense_row_factor})
    put_r(k, rparm(k));
}

}  // namespace orvex::supernodal
