// Complete-or-absent output files: a temporary name beside the final one,
// renamed into place once written and closed without error.
#include "qc/qc_clean_output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// A name that exists is skipped for the next counter value; the counter is shared by all calls in
// the process, so no two calls build the same name.
std::string qc_temp_name_for(std::string_view final_name) {
  static std::atomic<int> counter{0};
  // The pid and a counter keep concurrent runs and repeated calls apart.
  const std::string base = std::string(final_name) + ".tmp" + rt::fmt("(I0)", static_cast<int>(::getpid())) + "_";
  for (;;) {
    std::string name = base + rt::fmt("(I0)", counter.fetch_add(1));
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return name;
  }
}

int qc_rename_file(const std::string& from, const std::string& to, std::string* reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  // A failed rename that left errno at 0 is reported as EIO, so a failure can't return 0 and pass
  // for success.
  const int e = errno != 0 ? errno : EIO;
  if (reason) *reason = std::strerror(e);
  return e;
}

QcTempUnit::~QcTempUnit() { abandon(); }

int QcTempUnit::open(std::string_view final_name, int32_t first_unit) {
  // Reusing the object drops an earlier file that was not committed.
  abandon();
  final_ = std::string(final_name);
  temp_ = qc_temp_name_for(final_);
  rt::OpenOptions o;
  o.file = temp_;
  o.status = rt::OpenStatus::replace;
  o.action = rt::OpenAction::write;
  int unit = -1;
  const int st = rt::open_first_free_unit(o, unit, first_unit, 1000, &reason_);
  if (st != 0) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    // With the name cleared, a later abandon() has nothing left to remove.
    temp_.clear();
    unit_ = -1;
    return st;
  }
  unit_ = unit;
  error_ = 0;
  return 0;
}

int QcTempUnit::commit() {
  if (unit_ < 0) return rt::kIostatBadUnit;
  const int flush_status = rt::flush_unit(unit_);
  const int close_status = rt::close_unit(unit_);
  unit_ = -1;
  // The earliest cause wins: a noted write error, then the flush, then the close. The rename runs
  // only when all three are 0.
  int st = error_ != 0 ? error_ : (flush_status != 0 ? flush_status : close_status);
  if (st == 0) st = qc_rename_file(temp_, final_, &reason_);
  else reason_ = st > 0 && st < 5000 ? std::strerror(st) : "write error";
  if (st != 0) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
  // After a successful rename this keeps the destructor from acting on the old name.
  temp_.clear();
  return st;
}

// Closes before removing and resets both members, so a second call does nothing.
void QcTempUnit::abandon() {
  if (unit_ >= 0) {
    rt::close_unit(unit_);
    unit_ = -1;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

}  // namespace orvex::qc
