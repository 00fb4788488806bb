// Declaration of the original-identifier table.
#include "genomic/origid_table.h"

#include "genomic/genomic_pedigree.h"
#include "genomic/get_ped.h"
#include "hashing/db_hash.h"

namespace orvex::genomic {

void init_origid_db() {
  // Bound by reference, so the fields are declared in the genomic pedigree's own table, not in a
  // copy.
  hashing::db_hash& t = genomic_pedigree().origid_db;
  hashing::init_db(t);
  hashing::add_fields(t, "OrigID", "char", static_cast<int32_t>(kOrigIdLength));
  hashing::add_fields(t, "ren", "int");
  // The index refers to a field by name, so it follows that field's declaration.
  hashing::set_index(t, "OrigID");
}

}  // namespace orvex::genomic
