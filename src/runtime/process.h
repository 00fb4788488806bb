// Starting another program: always from an argument vector, never through a
// shell, so that no word of the input can change what runs.
#pragma once

#include <string>
#include <vector>

namespace orvex::runtime {

// Starts argv[0] (looked up on PATH) with the arguments argv[1..] in the
// background and does not wait for it; an already ended child is reaped.
// Returns 0, or the error number of a failed start (EINVAL for an empty argv).
int start_program(const std::vector<std::string>& argv);

}  // namespace orvex::runtime
