// Integer lists written as text.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "model/int_text.h"

namespace orvex::model {
namespace {

// Checks that the numbers go to the front of the caller's buffer with one blank between them, that
// the characters behind them stay as they were, and that the used length is returned separately.
TEST(IntListToText, Cases) {
  struct Case {
    std::vector<int32_t> values;
    int32_t count;
    std::string expected;  // the buffer afterwards (20 characters, 'x' before)
    int32_t length;
  } cases[] = {
      {{12, -7, 0}, 3, "12 -7 0xxxxxxxxxxxxx", 7},  {{12, -7, 0}, 0, std::string(20, 'x'), 0},
      {{12}, -1, std::string(20, 'x'), 0},          {{5}, 1, "5xxxxxxxxxxxxxxxxxxx", 1},
      {{INT32_MAX}, 1, "2147483647xxxxxxxxxx", 10}, {{-2147483647}, 1, "-2147483647xxxxxxxxx", 11},
      {{INT32_MIN}, 1, "-2147483648xxxxxxxxx", 11},
  };
  for (const Case& c : cases) {
    std::string buffer(20, 'x');
    // No call can return -3, so the rows with count 0 or -1 prove that length is set to 0.
    int32_t length = -3;
    int_list_to_text(buffer, length, c.values, c.count);
    EXPECT_EQ(buffer, c.expected);
    EXPECT_EQ(length, c.length);
  }
}

TEST(IntListToText, ShortBufferGrowsAndCountIsCutToTheList) {
  std::string buffer = "ab";
  int32_t length = 0;
  const std::vector<int32_t> v = {123, 45};
  // The count 5 is cut to 2 values, and "123 45" needs 6 characters, so the buffer grows from 2 to
  // 6.
  int_list_to_text(buffer, length, v, 5);
  EXPECT_EQ(buffer, "123 45");
  EXPECT_EQ(length, 6);
}

}  // namespace
}  // namespace orvex::model
