// Formatted and list-directed transfers on numbered units: the format engine
// turns items into records and records into values; this file moves the
// records. Kept apart from units.cpp so that programs using only lines and
// records do not need the format engine.
#include <stdexcept>

#include "runtime/units.h"

namespace orvex::runtime {

namespace {

// Hands the format engine one record of the unit at a time.
class UnitRecords : public RecordSource {
 public:
  explicit UnitRecords(int unit) : unit_(unit) {}
  int next(std::string& line) override { return read_line(unit_, line); }

 private:
  int unit_;
};

}  // namespace

int write_formatted(int unit, const Format& fmt, const std::vector<OutItem>& items) {
  std::vector<std::string> records;
  try {
    records = format_records(fmt, items);
  } catch (const std::invalid_argument&) {
    return kIostatFormat;
  }
  for (const auto& r : records) {
    if (const int st = write_line(unit, r); st != 0) return st;
  }
  return kIostatOk;
}

int write_formatted_text(int unit, std::string_view format_text, const std::vector<OutItem>& items) {
  const Format* fmt = nullptr;
  try {
    fmt = &cached_format(format_text);
  } catch (const std::invalid_argument&) {
    return kIostatFormat;
  }
  return write_formatted(unit, *fmt, items);
}

int read_formatted_unit(int unit, const Format& fmt, const std::vector<InRef>& refs) {
  UnitRecords src(unit);
  try {
    return read_formatted_records(src, fmt, refs);
  } catch (const std::invalid_argument&) {
    return kIostatFormat;
  }
}

int read_formatted_unit_text(int unit, std::string_view format_text, const std::vector<InRef>& refs) {
  const Format* fmt = nullptr;
  try {
    fmt = &cached_format(format_text);
  } catch (const std::invalid_argument&) {
    return kIostatFormat;
  }
  return read_formatted_unit(unit, *fmt, refs);
}

int list_read_unit(int unit, const std::vector<InRef>& refs) {
  UnitRecords src(unit);
  return list_read_records(src, refs);
}

}  // namespace orvex::runtime
