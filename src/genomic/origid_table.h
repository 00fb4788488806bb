// The genomic library's table from an animal's original identifier to its
// renumbered pedigree code (the `origid_db` of the genomic pedigree).
#pragma once

namespace orvex::genomic {

// Empties `origid_db` and declares its fields, "OrigID" (25 characters, the
// index) and "ren" (the code); the table then waits for align_db.
void init_origid_db();

}  // namespace orvex::genomic
