// Multi-key sort of the columns (records) of a 32-bit integer matrix, the
// record comparison it uses, the splitter of blank-separated field lists, and
// the processor-time clock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::hashing {

// Sorts columns 1..count (all n when count < 0) of the column-major m x n
// matrix in place by the key rows `keys` (1-based, first key decides first).
// `order`: first character "a" ascending, "d" descending (absent: ascending).
// `types`: one letter per key, "i" signed integer, "r" single-precision real
// (a NaN passes to the next key), "a" four characters in memory order
// (absent: all "i"). The sort is not stable. Bad arguments (an order or type
// letter not allowed, a types text shorter than the keys, a key row outside
// 1..m, count > n, a matrix span shorter than m * n) print a message and stop
// the run; count 0 sorts nothing.
void sortmat(std::span<int32_t> matrix, int32_t m, int64_t n, std::span<const int32_t> keys, int64_t count = -1,
             std::optional<std::string_view> order = std::nullopt,
             std::optional<std::string_view> types = std::nullopt);

// Compares the key values a and b (k each): 1 a before b, 2 equal, 3 after;
// descending exchanges 1 and 3. `types` as for sortmat (absent or shorter than
// k: the missing letters count as "i").
int32_t sortmat_compare(std::span<const int32_t> a, std::span<const int32_t> b, bool descending,
                        std::optional<std::string_view> types = std::nullopt);

// The blank-separated words of `text` in order, each cut to `name_length`
// characters (blank-padded to it when pad is true). Returns their count.
int32_t split_field_list(std::string_view text, std::vector<std::string>& names, size_t name_length = 50,
                         bool pad = false);

// Processor time used by the process so far, in seconds.
float cpu_seconds();

}  // namespace orvex::hashing
