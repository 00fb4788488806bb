// Snapshots of the solver state in memory and on file.
#include "supernodal/vurl_snapshots.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "runtime/units.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state_checks.h"

namespace orvex::supernodal {

namespace {

// Copies the ten arrays, the parameter blocks and the flag; each array is
// released before it is filled, so the two copies are never held together.
void copy_state(StoredSolverState& to, const StoredSolverState& from) {
  to.for_each_array_with(from, [](auto& mine, const auto& theirs) {
    std::remove_reference_t<decltype(mine)>().swap(mine);
    if (!theirs.empty()) mine.assign(theirs.begin(), theirs.end());
  });
  to.IPARM = from.IPARM;
  to.RPARM = from.RPARM;
  to.reset_pending = from.reset_pending;
}

// EXIDIAG anew from the supernode arrays, when they are all present.
void rebuild_diagonal_positions(VurlModuleState& s) {
  std::vector<int64_t>().swap(s.EXIDIAG);
  if (s.EXTLNZ.empty() || s.XBSUB.empty() || s.snode.empty() || s.sol2snode.empty()) return;
  s.EXIDIAG.assign(s.sol2snode.size(), 0);
  find_diagonal_positions(static_cast<int32_t>(s.IPARM.order()), s.EXTLNZ, s.XBSUB, s.IPARM.panel_size(),
                          static_cast<int32_t>(s.IPARM.supernodes()), s.snode, s.EXIDIAG);
}

// The unit ready for records: the caller's open unformatted connection, or
// the unit's default file opened here. False when it cannot be used.
bool prepare_unit(int32_t unit, bool for_write, bool& opened_here) {
  opened_here = false;
  if (unit < 1) return false;
  runtime::OpenForm form{};
  if (runtime::unit_form(unit, form)) {
    if (form == runtime::OpenForm::formatted) return false;
  } else {
    runtime::OpenOptions o;
    o.file = "fort." + std::to_string(unit);
    o.form = runtime::OpenForm::unformatted;
    o.status = for_write ? runtime::OpenStatus::replace : runtime::OpenStatus::old;
    if (runtime::open_unit(unit, o) != 0) return false;
    opened_here = true;
  }
  return runtime::rewind_unit(unit) == 0;
}

template <class T, class A>
bool write_block(int32_t unit, const std::vector<T, A>& a) {
  const int32_t len = static_cast<int32_t>(a.size());
  if (runtime::RecordWriter().add(len).write(unit) != 0) return false;
  if (a.empty()) return true;
  return runtime::RecordWriter().add(a).write(unit) == 0;
}

template <class T, class A>
bool read_block(int32_t unit, std::vector<T, A>& a) {
  int32_t len = 0;
  int64_t bytes = 0;
  if (runtime::read_record_parts(unit, {{&len, sizeof len}}, &bytes) != 0 || bytes != sizeof len) return false;
  if (len <= 0) return true;  // stored as absent
  // A length beyond what the file still holds is a damaged file, not a request for memory.
  const int64_t need = static_cast<int64_t>(len) * static_cast<int64_t>(sizeof(T));
  const int64_t size = runtime::unit_file_size(unit);
  const int64_t pos = runtime::unit_position(unit);
  if (size >= 0 && pos >= 1 && need > size - (pos - 1)) return false;
  a.resize(static_cast<size_t>(len));
  if (runtime::read_record_parts(unit, {{a.data(), static_cast<size_t>(need)}}, &bytes) != 0) return false;
  return bytes == need;
}

template <class T>
bool read_fixed(int32_t unit, T* data, size_t bytes) {
  int64_t got = 0;
  return runtime::read_record_parts(unit, {{data, bytes}}, &got) == 0 && got == static_cast<int64_t>(bytes);
}

}  // namespace

void vurl_save_state_memory(vurl_state& state, int32_t& status) {
  status = vurl_status::ok;
  vurl_init_state_object(state);
  copy_state(state, vurl_module_state());
}

void vurl_load_state_memory(const vurl_state& state, int32_t& status) {
  status = vurl_status::ok;
  VurlModuleState& s = vurl_module_state();
  std::vector<int64_t>().swap(s.EXIDIAG);
  copy_state(s, state);
  rebuild_diagonal_positions(s);
}

void vurl_save_state_file(int32_t unit, int32_t& status) {
  status = vurl_status::save_trouble;
  const VurlModuleState& s = vurl_module_state();
  bool too_long = false;
  s.for_each_array(
      [&](const auto& a) { too_long = too_long || static_cast<int64_t>(a.size()) > kMaxStoredElements; });
  if (too_long) return;
  bool opened_here = false;
  if (!prepare_unit(unit, true, opened_here)) return;
  bool ok = runtime::RecordWriter().add_bytes(kVurlVersion.data(), kVurlVersion.size()).write(unit) == 0;
  s.for_each_array([&](const auto& a) { ok = ok && write_block(unit, a); });
  ok = ok && runtime::RecordWriter().add(s.IPARM.w).write(unit) == 0;
  ok = ok && runtime::RecordWriter().add(s.RPARM.w).write(unit) == 0;
  const int32_t flag = s.reset_pending ? kTrue : kFalse;
  ok = ok && runtime::RecordWriter().add(flag).write(unit) == 0;
  // A write error the buffer still holds shows at the flush or the close.
  ok = ok && runtime::flush_unit(unit) == 0;
  if (opened_here && runtime::close_unit(unit) != 0) ok = false;
  if (ok) status = vurl_status::ok;
}

void vurl_load_state_file(int32_t unit, int32_t& status) {
  status = vurl_status::load_trouble;
  bool opened_here = false;
  if (!prepare_unit(unit, false, opened_here)) return;
  vurl_state t;
  vurl_init_state_object(t);
  bool ok = false;
  char version[16];
  if (read_fixed(unit, version, sizeof version) && std::string_view(version, sizeof version) == kVurlVersion) {
    ok = true;
    t.for_each_array([&](auto& a) { ok = ok && read_block(unit, a); });
    ok = ok && read_fixed(unit, t.IPARM.w.data(), sizeof t.IPARM.w);
    ok = ok && read_fixed(unit, t.RPARM.w.data(), sizeof t.RPARM.w);
    int32_t flag = 0;
    ok = ok && read_fixed(unit, &flag, sizeof flag);
    t.reset_pending = is_true(flag);
    ok = ok && stored_state_consistent(t);
  }
  if (opened_here) runtime::close_unit(unit);
  if (!ok) return;
  // The whole file is read and consistent: it becomes the solver's state,
  // its arrays moved in rather than copied (the block solves' kept room
  // goes with the factor it replaces).
  release_slice_rooms();
  VurlModuleState& s = vurl_module_state();
  s.for_each_array_with(t, [](auto& mine, auto& theirs) { mine.swap(theirs); });
  s.IPARM = t.IPARM;
  s.RPARM = t.RPARM;
  s.reset_pending = t.reset_pending;
  rebuild_diagonal_positions(s);
  status = vurl_status::ok;
}

void vurl_get_constraints(int32_t n, int32_t* getc, int32_t& status, int64_t stride) {
  VurlModuleState& s = vurl_module_state();
  if (s.reset_pending) {
    set_default_parameters(s.IPARM, s.RPARM);
    s.reset_pending = false;
  }
  if (s.IPARM.status() < STAT_FAC || s.iszero.empty()) {
    status = vurl_status::bad_step;
    return;
  }
  if (!constraint_map_fits(n)) {
    status = vurl_status::bad_arguments;
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    getc[i * stride] = s.iszero[static_cast<size_t>(s.iperm[static_cast<size_t>(i)] - 1)];
  }
  status = vurl_status::ok;
}

bool constraint_map_fits(int32_t n) {
  const VurlModuleState& s = vurl_module_state();
  if (n != s.IPARM.order() || s.iperm.size() < static_cast<size_t>(std::max(n, 0))) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = s.iperm[static_cast<size_t>(i)];
    if (k < 1 || static_cast<size_t>(k) > s.iszero.size()) return false;
  }
  return true;
}

}  // namespace orvex::supernodal
