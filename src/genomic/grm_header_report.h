// The header of a dense binary relationship-matrix file, read without the
// matrix: how the file was written (framed records or a byte stream), its
// tag, order and extra values, returned and on request printed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex::genomic {

// Outputs of the report; a null pointer or an empty span is an absent output.
struct DenseHeaderOutputs {
  int32_t* size = nullptr;
  std::string* tag = nullptr;     // 10 characters
  std::span<double> extra_r;      // the first elements of extra_r_info
  std::span<int32_t> extra_i;     // the first elements of extra_i_info
  std::string* access = nullptr;  // "stream" or "sequential", 10 characters
};

// Items of a header the file does not hold whole come back as a blank tag,
// size -1 and zero extra values (elements past the fifth are zero too), so
// an unread header is never taken for one of order 0. With `verbosity` above
// 0 the header is printed. A missing file prints the missing-file line and
// stops the run.
void print_dense_binary_header(std::string_view file, const DenseHeaderOutputs& out = {},
                               std::optional<int32_t> verbosity = std::nullopt);

}  // namespace orvex::genomic
