// The thread-count query and the blanking of texts.
#include "runtime/threads.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <string>

namespace orvex::runtime {
namespace {

TEST(ThreadCountQuery, IsOneWhateverTheTeam) {
  const int saved = omp_get_max_threads();
  for (int t : {1, 3, 8}) {
    omp_set_num_threads(t);
    EXPECT_EQ(get_num_threads(), 1);
    int inside = 0;
#pragma omp parallel
    {
#pragma omp master
      inside = get_num_threads();
    }
    EXPECT_EQ(inside, 1);
    int32_t n = -5;
    query_num_threads(n);
    EXPECT_EQ(n, 1);
  }
  omp_set_num_threads(saved);
}

TEST(BlankString, KeepsLengthAndBlanksEveryCharacter) {
  std::string s(198, 'x');
  s.replace(0, 5, "MKL 1");
  blank_string(s);
  EXPECT_EQ(s, std::string(198, ' '));
  std::string empty;
  blank_string(empty);
  EXPECT_TRUE(empty.empty());
  std::array<char, 4> a{'a', 'b', '\0', 'c'};
  blank_string(std::span<char>(a));
  EXPECT_EQ(std::string(a.data(), a.size()), "    ");
}

}  // namespace
}  // namespace orvex::runtime
