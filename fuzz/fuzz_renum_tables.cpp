// The renumbering program's field file and table file (the two parts of the
// input, cut at a "----" line). After a successful read every table holds no
// more levels than its file could spell out.
#include "fuzz_support.h"
#include "model/renum_fields.h"

namespace {

namespace md = orvex::model;
using orvex::fuzz::require;

void read_renum_files(const std::string& field_file, const std::string& table_file, size_t table_bytes) {
  int32_t count = 0;
  md::count_field_lines(field_file, count);
  if (count < 0 || count > 1000) return;
  std::vector<md::renum_field> fields(static_cast<size_t>(count));
  md::read_field_file(field_file, fields);
  md::read_table_files(table_file, fields);
  for (size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].ids.status == 0) continue;
    require(static_cast<size_t>(fields[k].ids.nfilled) * 4 <= table_bytes + 4, "more levels than the file holds");
    std::string id(8, ' ');
    bool found = false;
    md::original_id_of_field(fields, static_cast<int32_t>(k + 1), 1, id, found);
    require(id.size() == 8, "an identifier changed its length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::vector<std::string_view> parts = orvex::fuzz::split_parts(input, 2);
  const std::string fields = orvex::fuzz::put_file("renum.fields", parts[0]);
  const std::string tables = orvex::fuzz::put_file("renum.tables", parts[1]);
  orvex::fuzz::guarded([&] { read_renum_files(fields, tables, parts[1].size()); });
  return 0;
}
