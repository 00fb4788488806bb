// Keyed-table data files (text and binary form) read into a table of a fixed
// set-up: a 12-character index, an integer and a real field. A read that
// succeeds fills no more records than the table holds.
#include "fuzz_support.h"
#include "hashing/db_hash.h"

namespace {

namespace h = orvex::hashing;
using orvex::fuzz::require;

const std::string& setup_file() {
  static const std::string file = [] {
    h::db_hash t;
    h::init_db(t);
    h::add_fields(t, "id", "char", 12);
    h::add_fields(t, "n", "int");
    h::add_fields(t, "x", "real");
    h::set_index(t, "id");
    h::align_db(t, 16);
    const std::string name = orvex::fuzz::scratch("table.setup");
    h::write_setup(t, name);
    return name;
  }();
  return file;
}

void read_table(const std::string& data, const char* form) {
  h::db_hash t;
  h::read_setup(t, setup_file());
  h::read_data(t, data, form, 64);
  require(t.nfilled >= 0 && t.nfilled <= t.nrec, "more records filled than the table holds");
  for (bool more = h::move_rec(t, "f"); more; more = h::move_rec(t, "n")) {
    int32_t n = 0;
    h::get_el_int(t, "n", n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("table.data", input);
  orvex::fuzz::guarded([&] { setup_file(); });
  for (const char* form : {"", "binary"}) {
    orvex::fuzz::guarded([&] { read_table(file, form); });
    orvex::hashing::reset_db_hash_state();
  }
  return 0;
}
