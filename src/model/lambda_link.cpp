// Lambda factors read as raw doubles, one group per data record, and applied
// in single precision as the observations are held.
#include "model/lambda_link.h"

#include <vector>

#include "model/model_parameters.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

constexpr int32_t kEchoedGroups = 10;

enum class Link { identity, product };

// Each call consumes one group of ntrait doubles from the stream, 24 bytes for three traits, so
// calls must follow the order of the data records. When the file is not open, y is left as it is.
void apply(std::span<float> y, int32_t missing, Link link) {
  LambdaState& s = lambda_state();
  if (!s.lambda_enabled || !s.lambda_is_open) return;
  const int32_t nt = model_state().ntrait;
  // A vector of another length would read a group of the wrong size and shift every later group,
  // so the program stops before reading.
  if (static_cast<int64_t>(y.size()) != nt) {
    rt::stop_with_list("lambda: observation vector of", static_cast<int32_t>(y.size()),
                       "values; the number of traits is", nt);
  }
  std::vector<double> group(y.size());
  if (rt::stream_read(s.lambda_unit, group.data(), group.size() * sizeof(double)) != 0) {
    rt::stop_with_list("file lambda run out of records");
  }
  if (++s.lambda_groups_read <= kEchoedGroups) rt::write_fmt(rt::kStdoutUnit, "(20G20.6)", group);
  const float m = static_cast<float>(missing);
  // A missing trait still uses up its factor, because the whole group has been read. With the
  // product link, missing code -999, y = {2, -999} and factors {1.5, 3}, y becomes {3, -999}.
  for (size_t i = 0; i < y.size(); ++i) {
    if (y[i] == m) continue;
    // The product is formed in double precision and rounded to single once.
    y[i] = link == Link::identity ? static_cast<float>(group[i])
                                  : static_cast<float>(static_cast<double>(y[i]) * group[i]);
  }
}

}  // namespace

LambdaState& lambda_state() {
  static LambdaState s;
  return s;
}

void reset_lambda_state() {
  // The unit must be closed before the state is overwritten, since the open flag and unit number
  // are lost with it.
  if (lambda_state().lambda_is_open) rt::close_unit(lambda_state().lambda_unit);
  lambda_state() = LambdaState{};
}

void lambda_configure(bool enabled, std::string_view link_name) {
  lambda_state().lambda_enabled = enabled;
  // Padding to 10 characters matches the padded names that lambda_link compares with.
  lambda_state().link_function = rt::fixed_length(link_name, 10);
}

void lambda_open() {
  LambdaState& s = lambda_state();
  if (!s.lambda_enabled) return;
  // Without the file the open flag is not set, and the link functions then return before touching
  // y.
  if (!rt::file_exists(kLambdaFile)) {
    rt::write_line(rt::kStdoutUnit, "file lambda does not seem to exist");
    rt::write_line(rt::kStdoutUnit, "lambda will be set to 1: no transformation");
    return;
  }
  s.lambda_is_open = true;
  rt::write_list(rt::kStdoutUnit, "lambda file exists");
  const rt::OpenOptions o =
      rt::OpenOptions::old_for_reading(kLambdaFile, rt::OpenForm::unformatted, rt::OpenAccess::stream);
  std::string reason;
  if (rt::open_unit(s.lambda_unit, o, &reason) != 0) rt::fatal_stop("Cannot open file lambda: " + reason);
  rt::rewind_unit(s.lambda_unit);
  s.lambda_groups_read = 0;
  rt::write_list(rt::kStdoutUnit, "io_lambda", s.lambda_unit);
}

void lambda_link(std::span<float> y, int32_t missing) {
  const LambdaState& s = lambda_state();
  if (!s.lambda_enabled) return;
  // The name is checked even when no file is open, so an unknown link stops the program at the
  // first enabled call.
  if (s.link_function == rt::fixed_length("identity", 10)) {
    lambda_identity(y, missing);
  } else if (s.link_function == rt::fixed_length("product", 10)) {
    lambda_product(y, missing);
  } else {
    rt::stop_with_list("link function not available: ", s.link_function);
  }
}

void lambda_identity(std::span<float> y, int32_t missing) { apply(y, missing, Link::identity); }

void lambda_product(std::span<float> y, int32_t missing) { apply(y, missing, Link::product); }

void lambda_rewind() {
  const LambdaState& s = lambda_state();
  // The next link call starts again at the first group, as a new pass over the data needs. The
  // group counter runs on, so groups are not echoed afresh.
  if (s.lambda_enabled && s.lambda_is_open) rt::rewind_unit(s.lambda_unit);
}

void lambda_close() {
  LambdaState& s = lambda_state();
  if (!s.lambda_enabled || !s.lambda_is_open) return;
  rt::close_unit(s.lambda_unit);
  // Closed means closed: later link calls leave the observations alone.
  s.lambda_is_open = false;
}

}  // namespace orvex::model
