// Complete-or-absent output files: a fresh temporary name beside the final
// one, renamed into place once written, flushed and closed without error.
#include "runtime/whole_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/format.h"

namespace orvex::runtime {

namespace {

void remove_quietly(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(name, ec);
}

std::string reason_of(int status) {
  // Statuses 1 to 4999 are read as errno values and get the system's text; a negative one, or one
  // from 5000 up, gets the fixed words instead.
  return status > 0 && status < 5000 ? std::string(std::strerror(status)) : std::string("write error");
}

}  // namespace

std::string temp_name_for(std::string_view final_name) {
  static std::atomic<int> counter{0};
  // The pid and a counter keep concurrent runs and repeated calls apart.
  const std::string base = std::string(final_name) + ".tmp" + fmt("(I0)", static_cast<int>(::getpid())) + "_";
  for (;;) {
    std::string name = base + fmt("(I0)", counter.fetch_add(1));
    std::error_code ec;
    // symlink_status does not follow links, so a link to a missing target still counts as taken.
    // The name is only free at this moment; the new_file open decides.
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  }
}

int rename_file(const std::string& from, const std::string& to, std::string* reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  // The fallback to EIO keeps a failed rename from returning 0, which callers take as success.
  const int e = errno != 0 ? errno : EIO;
  if (reason) *reason = std::strerror(e);
  return e;
}

WholeFile::~WholeFile() { abandon(); }

int WholeFile::open(std::string_view final_name, OpenOptions options, int unit, int first, int last) {
  abandon();
  final_ = std::string(final_name);
  error_ = 0;
  reason_.clear();
  options.status = OpenStatus::new_file;  // never over a file that appeared meanwhile
  if (options.action == OpenAction::read) options.action = OpenAction::readwrite;
  for (int attempt = 0;; ++attempt) {
    temp_ = temp_name_for(final_);
    options.file = temp_;
    int st = 0;
    if (unit >= 0) {
      st = open_unit(unit, options, &reason_);
      if (st == 0) unit_ = unit;
    } else {
      int u = -1;
      st = open_first_free_unit(options, u, first, last, &reason_);
      if (st == 0) unit_ = u;
    }
    if (st == 0) return 0;
    // Forgetting the name matters: a later abandon() would otherwise remove a file this object did
    // not create.
    temp_.clear();
    unit_ = -1;
    // EEXIST means that the name was taken between the check and the open. The counter has moved
    // on, so the next round tries another name, up to 101 attempts in all.
    if (st != EEXIST || attempt >= 100) return st;
  }
}

void WholeFile::reserve(std::string_view final_name) {
  abandon();
  final_ = std::string(final_name);
  error_ = 0;
  reason_.clear();
  temp_ = temp_name_for(final_);
}

int WholeFile::commit() {
  // An empty name means nothing was opened or reserved, or that commit() or abandon() already ran.
  if (temp_.empty()) return kIostatBadUnit;
  int st = error_;
  rename_failed_ = false;
  if (unit_ >= 0) {
    const int flush_status = flush_unit(unit_);
    const int close_status = close_unit(unit_);
    unit_ = -1;
    // The close runs even after a failed flush, and the earliest failure wins: a noted write, then
    // the flush, then the close.
    if (st == 0) st = flush_status != 0 ? flush_status : close_status;
  }
  if (st == 0) {
    st = rename_file(temp_, final_, &reason_);
    rename_failed_ = st != 0;
  } else {
    reason_ = reason_of(st);
  }
  if (st != 0) remove_quietly(temp_);
  // With the name cleared, the destructor's abandon() has nothing left to remove, so the committed
  // file stays.
  temp_.clear();
  return st;
}

void WholeFile::abandon() {
  if (unit_ >= 0) {
    close_unit(unit_);
    unit_ = -1;
  }
  if (!temp_.empty()) {
    remove_quietly(temp_);
    temp_.clear();
  }
}

}  // namespace orvex::runtime
