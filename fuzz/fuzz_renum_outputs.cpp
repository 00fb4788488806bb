// The renumbering program's outputs read back whole: field file, table file
// and the renumbered pedigree that the field file names ("ped.txt"), cut at
// "----" lines. After a read that did not stop, no table holds more entries
// than its file can spell out (for a pedigree: its records and at most two
// unknown parent groups per record).
#include "fuzz_support.h"
#include "model/model_parameters.h"
#include "model/renum_fields.h"

namespace {

namespace md = orvex::model;
using orvex::fuzz::require;

void read_outputs(const std::string& fields_file, const std::string& tables_file, size_t table_bytes,
                  int64_t pedigree_lines) {
  std::vector<md::renum_field> fields;
  md::Array<int32_t> eff_pos, nested_pos, effect_type, random_type;
  md::Array<std::string> random_file;
  md::read_original_ids_info(fields, 0, eff_pos, nested_pos, effect_type, random_file, fields_file, tables_file,
                             random_type);
  for (size_t k = 0; k < fields.size(); ++k) {
    const md::renum_field& f = fields[k];
    if (f.ids.status == 0) continue;
    const int64_t filled = f.ids.nfilled;
    if (f.file.empty()) {
      require(filled * 4 <= static_cast<int64_t>(table_bytes) + 4, "more levels than the table file holds");
    } else {
      require(filled <= 3 * pedigree_lines, "more entries than the pedigree can name");
    }
    std::string id(12, ' ');
    bool found = false;
    md::original_id_of_field(fields, static_cast<int32_t>(k + 1), 1, id, found);
    require(id.size() == 12, "an identifier changed its length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::vector<std::string_view> parts = orvex::fuzz::split_parts(input, 3);
  const std::string fields = orvex::fuzz::put_file("renum.fields", parts[0]);
  const std::string tables = orvex::fuzz::put_file("renum.tables", parts[1]);
  orvex::fuzz::put_file("ped.txt", parts[2]);
  orvex::fuzz::guarded([&] { read_outputs(fields, tables, parts[1].size(), orvex::fuzz::count_lines(parts[2])); });
  return 0;
}
