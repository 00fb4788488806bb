// The solver's process-wide state, its reset and the status texts.
#include "supernodal/vurl_state.h"

#include <algorithm>
#include <type_traits>

#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/sx2_factor.h"

namespace orvex::supernodal {

namespace {

// Keeps the single solver state of the process and the operations that reset it, fill its
// parameter defaults, clear its factor or expose it as a factor view. The state starts with
// reset_pending set, so the first vurl_first_call_reset releases the arrays and loads the
// defaults; it then does nothing while the flag stays clear. The remaining functions turn status
// codes into fixed-width text and write it to standard output, and some of them stop the program
// afterwards.
VurlModuleState g_state;

// Texts of the status codes; codes without a row give the unknown-code text.
struct StatusRow {
  int32_t code;
  std::string_view text;
};
constexpr StatusRow kStatusTexts[] = {
    {0, "Completed successfully."},
    {1, "No temporary memory available."},
    {2, "No enough memory for the factorization."},
    {3, "Invalid step of operation: ordering>symfac>numfac>sol>spinv."},
    {4, "Abnormal parameters or arguments."},
    {5, "Size mismatch."},
    {6, "Trouble in ordering (inconsistent perm and iperm)."},
    {7, "Trouble in symbolic fact."},
    {8, "Trouble in numerical fact (maybe BLAS/LAPACK error)."},
    {9, "Trouble in sparse inversion (maybe BLAS/LAPACK error)."},
    {10, "A trouble in computing the log-determinant."},
    {11, "Invalid factor type - LDL or Cholesky."},
    {12, "Mismatch kind of variables."},
    {13, "A trouble in solution (unexpected modification on the factor)."},
    {14, "A trouble in saving the current state to file."},
    {15, "Trouble in loading the state from a file."},
    {16, "Unknown algorithm specified for factorization."},
    {17, "Unknown algorithm specified for sparse inversion."},
    {20, "A trouble in VURLPAK: the lack of argument(s)."},
    {21, "A trouble in VURLPAK: setc and getc are exclusive options."},
    {22, "A trouble in VURLPAK: invalid parameter code."},
    {23, "A trouble in VURLPAK: unknwon task code."},
    {70, "METIS: error in METIS"},
    {71, "METIS: unsupported version of METIS"},
    {80, "PARDISO: error in PARDISO"},
    {81, "PARDISO: unsupported version of PARDISO"},
    {90, "OVERFLOW: too many elements / too huge matrix."},
    {91, "INPUT ERROR: illegal format of input matrix (ia, ja, a)."},
    {92, "OVERFLOW: too many elements to order the matrix."},
};

constexpr size_t kStatusTextWidth = 60;

// Pads or cuts to exactly 60 characters. The text of code 13 has 62, so it ends at "factor". The
// unknown-code prefix takes 50, which leaves room for ten characters of number.
std::string fixed_width(std::string text) {
  text.resize(kStatusTextWidth, ' ');
  return text;
}

// Leading blanks removed, trailing blanks cut.
std::string trimmed(std::string_view text) { return std::string(runtime::trim(text)); }

}  // namespace

void StoredSolverState::release_arrays() {
  // Swapping with an empty temporary gives the memory back, while clear() would keep the capacity.
  // decltype(a) is a reference here, so the reference must be stripped before a temporary can be
  // built.
  for_each_array([](auto& a) { std::remove_reference_t<decltype(a)>().swap(a); });
}

VurlModuleState& vurl_module_state() { return g_state; }

// Unlike vurl_release_all, this leaves the parameter blocks all zero (status 0, not STAT_INIT) and
// the first-call flag set, and it installs a new solve_rooms set.
void reset_vurl_module_state() {
  g_state = VurlModuleState{};
  release_slice_rooms();
}

void set_default_parameters(IparmBlock& iparm, RparmBlock& rparm) {
  // Words without a default below, such as order and factor_entries, must read 0 after a reset;
  // vurl_clear_factor relies on that to return early.
  iparm.w.fill(0);
  rparm.w.fill(0.0);
  iparm.panel_size() = 256;
  iparm.numeric_block_size() = 256;
  iparm.split_threshold() = 2147483647;
  iparm.ordering_method() = order_method::amd;
  iparm.use_kachman() = 1;
  iparm.inverse_block_limit() = 8192;
  iparm.inverse_block_size() = 256;
  iparm.factor_type() = type_LDL;
  iparm.factorization_algorithm() = 2;
  iparm.inversion_algorithm() = 3;
  iparm.post_order() = 1;
  iparm.method_used() = -1;
  iparm.scaled_update() = 1;
  rparm.kachman_absolute_tolerance() = 1e-10;
  rparm.kachman_relative_tolerance() = 1e-10;
  rparm.dense_row_factor() = 1.0;
  iparm.status() = STAT_INIT;
}

void vurl_release_all() {
  VurlModuleState& s = g_state;
  s.release_arrays();
  // EXIDIAG belongs to the derived state, so release_arrays does not reach it.
  std::vector<int64_t>().swap(s.EXIDIAG);
  release_slice_rooms();
  set_default_parameters(s.IPARM, s.RPARM);
  s.reset_pending = false;
}

void vurl_release_all_b() { vurl_release_all(); }

void vurl_first_call_reset() {
  if (g_state.reset_pending) vurl_release_all();
}

void vurl_init_state_object(vurl_state& s) {
  s.release_arrays();
  set_default_parameters(s.IPARM, s.RPARM);
  s.reset_pending = true;
}

// Only ELNZ and the status change; the partition and index arrays stay for another factorization.
// At STAT_INV this wipes the selected inverse, which occupies the same array.
void vurl_clear_factor() {
  VurlModuleState& s = g_state;
  const int64_t nlnz = s.IPARM.factor_entries();
  if (s.IPARM.status() < STAT_SYM || nlnz <= 0) return;
  if (!s.ELNZ.empty()) {
    // The fill is bounded by what is really stored: 100 recorded entries with 80 held values clear
    // 80.
    const size_t k = static_cast<size_t>(std::min<int64_t>(nlnz, static_cast<int64_t>(s.ELNZ.size())));
    std::fill(s.ELNZ.begin(), s.ELNZ.begin() + static_cast<std::ptrdiff_t>(k), 0.0);
  }
  s.IPARM.status() = STAT_SYM;
}

std::string vurl_status_text(int32_t status) {
  for (const StatusRow& r : kStatusTexts) {
    if (r.code == status) return fixed_width(std::string(r.text));
  }
  return fixed_width("Unknown error --- please contact the author; code=" + std::to_string(status));
}

std::string vurl_version() { return std::string(kVurlVersion); }

void vurlpak_message(std::string_view text) {
  runtime::write_line(runtime::kStdoutUnit, " VURLPAK: " + trimmed(text));
}

void vurlpak_progress(int32_t verbosity, std::string_view text) {
  if (verbosity >= 2 || verbosity <= -2) vurlpak_message(text);
}

void vurlpak_report_status(int32_t status, int32_t verbosity, std::string_view label) {
  // Widened before negating, because the lowest int32 value has no positive int32 counterpart.
  const int64_t level = verbosity < 0 ? -static_cast<int64_t>(verbosity) : verbosity;
  // Status 5 prints at verbosity 1 or -1; status 0 prints nothing at 2 but does at 3 or -3.
  if ((status != 0 && level > 0) || (status == 0 && level >= 3)) {
    const std::string text = vurl_status_text(status);
    const std::string line = label.empty() ? text : std::string(label) + " " + text;
    runtime::write_line(runtime::kStdoutUnit, " VURLPAK: " + trimmed(line));
  }
  // A negative verbosity gives a level of at least 1, so the error line has been written before
  // the stop.
  if (status != 0 && verbosity < 0) runtime::fatal_stop();
}

void vurl_print_status(std::string_view message, const int32_t* status) {
  runtime::write_line(runtime::kStdoutUnit, std::string(runtime::trim_right(message)));
  // A null status leaves out the error line; the stop follows either way.
  if (status)
    runtime::write_line(runtime::kStdoutUnit,
                        "ERROR: " + std::string(runtime::trim_right(vurl_status_text(*status))));
  runtime::fatal_stop();
}

// The view copies no arrays: its pointers hold only until the state's arrays are resized or
// released, so take a new one after such a step.
Sx2Factor state_factor(const VurlModuleState& s) {
  Sx2Factor f;
  f.n = static_cast<int32_t>(s.IPARM.order());
  f.ns = static_cast<int32_t>(s.IPARM.supernodes());
  f.b = s.IPARM.panel_size();
  f.EXTLNZ = s.EXTLNZ.data();
  f.XBSUB = s.XBSUB.data();
  f.BSUB = s.BSUB.data();
  // An empty vector's data() need not be null, so absence is passed on explicitly.
  f.EXIDIAG = s.EXIDIAG.empty() ? nullptr : s.EXIDIAG.data();
  f.ELNZ = s.ELNZ.data();
  f.snode = s.snode.data();
  f.sol2snode = s.sol2snode.data();
  f.iszero = s.iszero.data();
  f.rooms = s.solve_rooms;
  // Element counts of the arrays behind the pointers, in this fixed order; EXIDIAG is not among
  // them.
  f.held = {s.EXTLNZ.size(), s.XBSUB.size(),     s.BSUB.size(),  s.ELNZ.size(),
            s.snode.size(),  s.sol2snode.size(), s.iszero.size()};
  return f;
}

}  // namespace orvex::supernodal
