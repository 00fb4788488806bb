// Pieces shared by the fuzz targets: the input written to scratch files (the
// readers take file names), fatal stops turned into exceptions, the
// program's own output sent to the null device, and invariant checks that
// end the process so that libFuzzer and the replay both report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::fuzz {

// Sets up the process once (stops throw, standard output to /dev/null unless
// ORVEX_FUZZ_VERBOSE is set, a scratch folder) and returns the input as text.
std::string_view start(const uint8_t* data, size_t size);

// Path of `name` in the process's scratch folder.
std::string scratch(std::string_view name);
// Writes `bytes` to the scratch file `name` and returns its path.
std::string put_file(std::string_view name, std::string_view bytes);

// The input cut at lines that hold only "----", at most `parts` pieces (the
// last takes the rest); missing pieces are empty.
std::vector<std::string_view> split_parts(std::string_view input, size_t parts);

// Ends the process with `what` when `ok` is false.
void require(bool ok, const char* what);

// Runs `f` and returns the status of a fatal stop it made, or -1 when it did
// not stop; the units it left open are closed either way.
template <class F>
int guarded(F&& f) {
  int status = -1;
  try {
    f();
  } catch (const runtime::StopCalled& s) {
    status = s.status;
  }
  runtime::reset_units_state();
  return status;
}

// Number of lines in `text` the way a line reader counts them: every line
// end, and a last line without one when it is not empty.
int64_t count_lines(std::string_view text);

}  // namespace orvex::fuzz
