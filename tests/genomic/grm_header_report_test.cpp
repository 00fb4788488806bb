// The header report of dense binary relationship-matrix files: both access
// forms, outputs shorter than the header, the printed lines and headers that
// the file does not hold whole.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/grm_files.h"
#include "genomic/grm_header_report.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {
namespace {

using test::capture_stdout;

// Every test starts and ends with default options, because the writer takes its access form from
// shared state; a value left there would change the files of later tests.
class HeaderReport : public test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_options_state();
  }
  void TearDown() override {
    reset_genomic_options_state();
    InTempFolder::TearDown();
  }
  // The order-3 matrix written densely, framed or as a stream.
  static void write_dense(const std::string& file, bool stream) {
    sparse::densem m;
    sparse::init_densem(m, 3);
    m.at(2, 3) = 0.5;
    const std::array<double, 2> r{0.125, -2.5};
    const std::array<int32_t, 3> i{7, -8, 9};
    // Two extra reals and three extra integers are fewer than the five of each that the report
    // prints, so the tests also see the fill values, 1.0 for reals and 0 for integers.
    GrmWriteOptions o;
    o.mode = "full";
    o.binary = true;
    o.tag = "GMATRIX   ";
    o.extra_r_info = r;
    o.extra_i_info = i;
    // The flag lives in shared state, so it is put back right after the write; otherwise the next
    // file of the same test would take the same form.
    genomic_options_state().lsave_stream = stream;
    capture_stdout([&] { printGmA22_densem(m, file, o); });
    genomic_options_state().lsave_stream = false;
  }
};

TEST_F(HeaderReport, BothFormsAndTheirLines) {
  for (const bool stream : {false, true}) {
    const std::string file = stream ? "g_stream" : "g_seq";
    write_dense(file, stream);
    int32_t size = 0;
    std::string tag, access;
    std::array<double, 3> r{};
    std::array<int32_t, 7> i{};
    // The 42 shows that entries past the written 7, -8, 9 are really set to 0 and not just left
    // alone.
    i.fill(42);
    DenseHeaderOutputs out;
    out.size = &size;
    out.tag = &tag;
    out.access = &access;
    out.extra_r = r;
    out.extra_i = i;
    // Without the third argument the call fills the outputs and prints nothing.
    EXPECT_EQ(capture_stdout([&] { print_dense_binary_header(file, out); }), "");
    EXPECT_EQ(size, 3);
    EXPECT_EQ(tag, "GMATRIX   ");
    EXPECT_EQ(access, stream ? "stream    " : "sequential");
    EXPECT_EQ(r, (std::array<double, 3>{0.125, -2.5, 1.0}));
    EXPECT_EQ(i, (std::array<int32_t, 7>{7, -8, 9, 0, 0, 0, 0}));
    // Blanks after the file name must not matter, and the printed lines must be complete even when
    // no outputs are asked for.
    EXPECT_EQ(capture_stdout([&] { print_dense_binary_header(file + "  ", {}, 1); }),
              std::string("\n Information from dense full storage binary matrix\n   Access: ") +
                  (stream ? "stream    " : "sequential") +
                  "\n   Header: GMATRIX   \n   Size: 3\n"
                  "   Extra_r_info:  0.125 -2.500  1.000  1.000  1.000\n   Extra_i_info: 7 -8 9 0 0\n");
  }
}

// A header the file does not hold whole gives back what it holds and
// defined values for the rest.
TEST_F(HeaderReport, ShortHeaders) {
  std::string forty = "GMATRIX   ";
  const int32_t n = 12;
  forty.append(reinterpret_cast<const char*>(&n), 4);
  // The 10 tag bytes, 4 size bytes and 26 filler bytes make 40. The filler is too short for five
  // reals of 8 bytes and is not zero, so the zeros expected below cannot come from it.
  forty.append(26, '\x01');
  ASSERT_EQ(forty.size(), 40u);
  test::write_file("forty", forty);
  test::write_file("tiny", "ab");
  struct Case {
    const char* file;
    int32_t size;
    const char* tag;
  };
  // Two bytes do not even fill the tag, so "tiny" must give ten blanks and size -1, while "forty"
  // keeps its tag and its size of 12.
  for (const Case& c : {Case{"forty", 12, "GMATRIX   "}, Case{"tiny", -1, "          "}}) {
    // All outputs start with values that differ from the expected ones, so an output that is left
    // untouched fails the test.
    int32_t size = 99;
    std::string tag = "x", access;
    std::array<double, 5> r{};
    r.fill(3.0);
    DenseHeaderOutputs out;
    out.size = &size;
    out.tag = &tag;
    out.access = &access;
    out.extra_r = r;
    capture_stdout([&] { print_dense_binary_header(c.file, out); });
    EXPECT_EQ(size, c.size) << c.file;
    EXPECT_EQ(tag, c.tag) << c.file;
    EXPECT_EQ(access, "stream    ") << c.file;
    EXPECT_EQ(r, (std::array<double, 5>{})) << c.file;
  }
  // A missing file stops the run, unlike a short one.
  EXPECT_EQ(test::expect_stop([] { print_dense_binary_header("absent"); }),
            "Error in open \"absent\" file not exist\n");
}

}  // namespace
}  // namespace orvex::genomic
