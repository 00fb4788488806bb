// File-existence and storage-type guards of the genomic matrix files.
#include "genomic/grm_checks.h"

#include <string>

#include "genomic/grm_files.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Guards the matrix readers in two ways: by the existence of a file and by the storage word a
// matrix record declares. The existence checks build on one another, from a silent test to a
// printed line to a stop, and the type checks share one comparison that ignores trailing blanks
// and ends the run on a mismatch.
void require_storage(const matrix_info& info, std::string_view word) {
  if (rt::trim_right(info.storage) == word) return;
  rt::stop_with_list("Wrong Type: ", rt::trim_right(info.title), " ", rt::trim_right(info.name), " ",
                     rt::trim_right(info.storage));
}

}  // namespace

bool file_is_there(std::string_view file) {
  const std::string_view name = rt::trim_right(file);
  // A name that is empty once its blanks are dropped counts as absent without a file lookup.
  return !name.empty() && rt::file_exists(name);
}

void check_file_or_stop(std::string_view file, bool& exists) {
  exists = file_is_there(file);
  if (!exists) rt::write_line(rt::kStdoutUnit, open_error_line(rt::trim_right(file)));
}

void check_file_or_stop(std::string_view file) {
  bool exists = false;
  check_file_or_stop(file, exists);
  if (!exists) rt::fatal_stop();
}

void check_type_densem(const matrix_info& info) { require_storage(info, "densem"); }
void check_type_dense_symm(const matrix_info& info) { require_storage(info, "dense_symm"); }
void check_type_sparse_hashm(const matrix_info& info) { require_storage(info, "sparse_hashm"); }

}  // namespace orvex::genomic
