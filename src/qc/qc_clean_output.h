// Output files that must appear complete or not at all: they are written under
// a temporary name in the same folder and renamed onto their final name only
// when every byte has reached the disk, so a failed run never leaves a half
// file that could be taken for a result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::qc {

// A formatted unit open on a temporary name beside `final_name`.
class QcTempUnit {
 public:
  QcTempUnit() = default;
  ~QcTempUnit();  // an uncommitted file is removed
  QcTempUnit(const QcTempUnit&) = delete;
  QcTempUnit& operator=(const QcTempUnit&) = delete;

  // Opens the temporary file on the first free unit from `first_unit`.
  // Returns 0, or the open's error status (no file is left behind).
  int open(std::string_view final_name, int32_t first_unit = 10);
  int32_t unit() const { return unit_; }
  bool is_open() const { return unit_ >= 0; }
  const std::string& temp_name() const { return temp_; }
  // Records the first failed write (writers pass every write status here).
  void note(int status) {
    if (status != 0 && error_ == 0) error_ = status;
  }
  int error() const { return error_; }
  // Closes the unit and renames the file onto its final name. Returns 0, or
  // a non-zero status when a write, the close or the rename failed; the
  // temporary file is then removed and the final name left as it was.
  int commit();
  // Closes and removes the temporary file.
  void abandon();
  // The reason of the last failure, for messages.
  const std::string& reason() const { return reason_; }

 private:
  int32_t unit_ = -1;
  int error_ = 0;
  std::string final_;
  std::string temp_;
  std::string reason_;
};

// A temporary name in the folder of `final_name` that no other file has.
std::string qc_temp_name_for(std::string_view final_name);
// Renames `from` onto `to`; returns 0 or an errno value (reason filled).
int qc_rename_file(const std::string& from, const std::string& to, std::string* reason = nullptr);

}  // namespace orvex::qc
