// The "Current OPTIONS" report of the genomic options: the make, read, save
// and test switches, method, file and storage of the relationship-matrix
// records, then the frequency, scaling and blending options. It also guards
// the set-up's assumption that A22, Gi, A22i, GmA22 and GimA22i are dense.
#pragma once

#include "genomic/matrix_info.h"

namespace orvex::genomic {

// Writes the four lines of one record: an empty line, its title, the heading
// and a line with "Read", "Make" or "None", the method digit (blank for
// "None", "*" when it has more than one digit), save, test, file and storage.
void print_matrix_record(const matrix_info& x);

// Writes the whole report to standard output. A record among A22, Gi, A22i,
// GmA22 and GimA22i whose storage is not "densem" ends the report with a
// "Wrong Type: " line and stops the run.
void print_genomic_options();

}  // namespace orvex::genomic
