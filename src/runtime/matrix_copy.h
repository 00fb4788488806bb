// Copies of large matrices on a team of threads. A fresh destination is first
// touched by its writer; on a virtual machine that first touch, not the
// copying, is the larger cost, so one thread copying gigabytes into new room
// is several times slower than a team doing it.
#pragma once

#include "runtime/matrix_ref.h"

namespace orvex::runtime {

// Copies `from` into `to` (the same extents) on team_size(team) threads,
// columns shared out in fixed blocks; `label` names the region for
// note_team. The copy is exact, so the result does not depend on the team.
void copy_columns(MatrixRef<const double> from, MatrixRef<double> to, int team, const char* label);

// A new matrix with the elements of `from`, copied as copy_columns does.
Matrix<double> copy_on_team(MatrixRef<const double> from, int team, const char* label);

// A new rows x cols matrix of zeros whose room is reserved as the large
// stores are (huge pages where they pay, see advise_huge_pages) and first
// touched by team_size(team) threads setting it to zero.
Matrix<double> reserved_zeros(int64_t rows, int64_t cols, int team, const char* label);

}  // namespace orvex::runtime
