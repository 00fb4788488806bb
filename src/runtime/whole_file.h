// Output files that appear complete or not at all: they are written under a
// temporary name in the same folder (the final name, ".tmp", the process id
// and a counter, so that no file of the user's is ever replaced) and renamed
// onto their final name only after every byte was flushed and the file closed
// without error. On any failure the temporary file is removed and the final
// name is left as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/units.h"

namespace orvex::runtime {

class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();  // an uncommitted file is removed
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Opens a new temporary file beside `final_name` on `unit` (when 0 or more)
  // or on the first free unit in [first, last]; `options` give form and
  // access (file and status are set here; the file may be read back). Returns 0, or the open's
  // error status (no file is left behind; reason() tells why).
  int open(std::string_view final_name, OpenOptions options = {}, int unit = -1, int first = 10, int last = 1000);
  // For writers that create the file themselves (the gzip layer): picks the
  // temporary name without opening a unit; the writer closes its file and
  // passes the close status to note() before commit().
  void reserve(std::string_view final_name);

  int32_t unit() const { return unit_; }
  bool is_open() const { return unit_ >= 0; }
  const std::string& temp_name() const { return temp_; }
  const std::string& final_name() const { return final_; }
  // Records the first failed write (writers pass every write status here).
  void note(int status) {
    if (status != 0 && error_ == 0) error_ = status;
  }
  int error() const { return error_; }
  // Flushes and closes the unit and renames the file onto its final name.
  // Returns 0, or the status of the first failed write, flush, close or
  // rename; the temporary file is then removed and the final name untouched.
  int commit();
  // Closes and removes the temporary file.
  void abandon();
  // The reason of the last failure, for messages.
  const std::string& reason() const { return reason_; }
  // Whether the last commit failed at the rename (everything was written).
  bool rename_failed() const { return rename_failed_; }

 private:
  int32_t unit_ = -1;
  int error_ = 0;
  bool rename_failed_ = false;
  std::string final_;
  std::string temp_;
  std::string reason_;
};

// A temporary name in the folder of `final_name` that no file has yet.
std::string temp_name_for(std::string_view final_name);
// Renames `from` onto `to`; returns 0 or an errno value (reason filled).
int rename_file(const std::string& from, const std::string& to, std::string* reason = nullptr);

}  // namespace orvex::runtime
