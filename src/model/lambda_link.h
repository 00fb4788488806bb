// The lambda file: one double-precision factor per trait for each data record
// processed, applied to the record's observations by the identity or the
// product link. Everything is inert until lambda_configure turns it on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvex::model {

inline constexpr std::string_view kLambdaFile = "lambda";

struct LambdaState {
  bool lambda_enabled = false;
  std::string link_function = std::string(10, ' ');  // "identity" or "product", blank-padded
  int lambda_unit = 48;
  bool lambda_is_open = false;
  int32_t lambda_groups_read = 0;
};
LambdaState& lambda_state();
void reset_lambda_state();
// The switch and the link name (kept to 10 characters, case-sensitive).
void lambda_configure(bool enabled, std::string_view link_name);

// Connects the file "lambda" of the working directory, or says it is absent.
void lambda_open();
// Applies the configured link to y with the next group of factors.
void lambda_link(std::span<float> y, int32_t missing);
// y(i) = factor i, or y(i) * factor i, except where y(i) is the missing code.
// The length of y must be ntrait of the model description.
void lambda_identity(std::span<float> y, int32_t missing);
void lambda_product(std::span<float> y, int32_t missing);
void lambda_rewind();
void lambda_close();

}  // namespace orvex::model
