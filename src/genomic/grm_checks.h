// Guards of the genomic library's matrix files: an input file must exist
// before it is opened (one fixed missing-file line for every reader), and a
// relationship matrix's record must declare the storage a routine is about
// to use.
#pragma once

#include <string_view>

#include "genomic/matrix_info.h"

namespace orvex::genomic {

// Returns when `file` (trailing blanks dropped) exists; otherwise prints the
// missing-file line (open_error_line) and stops the run.
void check_file_or_stop(std::string_view file);
// The same without the stop: `exists` tells whether the file exists; the
// missing-file line is printed when it does not.
void check_file_or_stop(std::string_view file, bool& exists);
// Whether `file` (trailing blanks dropped) exists, without a word.
bool file_is_there(std::string_view file);

// Return when the record's storage is "densem", "dense_symm" or
// "sparse_hashm" (exact, case-sensitive); otherwise print "Wrong Type: " with
// the record's title, name and storage, and stop the run.
void check_type_densem(const matrix_info& info);
void check_type_dense_symm(const matrix_info& info);
void check_type_sparse_hashm(const matrix_info& info);

}  // namespace orvex::genomic
