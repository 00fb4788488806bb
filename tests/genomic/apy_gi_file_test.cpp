// The ApyGi file: the version-2 and version-1 layouts byte for byte against
// the sizes and bytes worked out by hand from the item table; round trips of
// the three encodings; the optional scale item; the refusals (counts, tags,
// version 3, text in version 2, blocks without the partition's extents); the
// tau note; and the version probe, text files included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genomic/apy_gi_file.h"
#include "genomic/genomic_states.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

// A partition with blocks whose values are exact in binary and in 12
// decimals (multiples of 1/64), different above and below Gpp's diagonal.
apy_structure gi_record(int32_t nc, int32_t ny, double shift = 0.0) {
  apy_structure a;
  a.nCore = nc;
  a.nYoung = ny;
  a.nGen = nc + ny;
  a.Gpp.emplace(nc, nc);
  // The sign flips across the diagonal, so a mirrored or transposed block shows up. With nc = 2
  // and no shift, Gpp(1,0) = 8/64 = 0.125 but Gpp(0,1) = -2/64 = -0.03125.
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nc; ++i) (*a.Gpp)(i, j) = (i >= j ? 1.0 : -1.0) * (i * 7 + j + 1) / 64.0 + shift;
  a.Gpy.allocate(nc, ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nc; ++i) a.Gpy.ref()(i, j) = (3 * i - 2 * j) / 64.0 + shift;
  a.Gyy.emplace();
  for (int k = 0; k < ny; ++k) a.Gyy->push_back(1.0 + k / 64.0 + shift);
  // Of the six statistics only this one moves with shift, which is why gi_target overwrites them
  // all instead of relying on its shift of 100.
  a.sum_all_G = 1.5 + shift;
  a.sum_all_A22 = -2.25;
  a.avg_diag_A22 = 1.015625;
  a.avg_offd_A22 = 0.03125;
  a.avg_diag_G = 0.984375;
  a.avg_offd_G = -0.015625;
  return a;
}

// An empty record of the same partition, its blocks allocated; Gpp's upper
// triangle marked so the test sees the reader leave it.
apy_structure gi_target(int32_t nc, int32_t ny) {
  // The shift of 100 moves every block value away from what gi_record writes by default, so a
  // later match must come from the file and not from the starting contents.
  apy_structure a = gi_record(nc, ny, 100.0);
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < j; ++i) (*a.Gpp)(i, j) = -7.0;
  a.sum_all_G = a.sum_all_A22 = a.avg_diag_A22 = a.avg_offd_A22 = a.avg_diag_G = a.avg_offd_G = 9.0;
  return a;
}

// Takes ints so that values above 127, such as 0xF0, can be listed without a narrowing error.
// Bytes are appended one at a time, so zeros are kept where a C string would end.
std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (const int c : b) s.push_back(static_cast<char>(c));
  return s;
}

class ApyGiFile : public ::testing::Test {
 protected:
  // Runs after each test, including those that went through a stop, so units and genomic state
  // held outside the fixture does not reach the next test.
  void TearDown() override {
    runtime::reset_units_state();
    reset_genomic_states();
  }
  test::TempDir dir;
};

// The size adds up as 6 for the tag, 16 for two 4-byte counts and tau, 3 * (6 + 8) for the
// one-element blocks and 6 + 48 for the scale item: 22 + 42 + 54 = 118.
TEST_F(ApyGiFile, VersionTwoBytesOfTheOneByOneFile) {
  apy_structure a;
  a.nCore = a.nYoung = 1;
  a.Gpp.emplace(1, 1, 2.0);
  a.Gpy.allocate(1, 1);
  a.Gpy.ref()(0, 0) = 0.25;
  a.Gyy.emplace(1, 0.5);
  const std::string f = dir.file("v2");
  // The blanks after the name must be dropped by the save, because the file is read back below
  // under the name without them.
  EXPECT_EQ(test::capture_stdout([&] { save_apy_gi(a, f + "   ", true, "(*(X,f0.12))", 1.0, 2); }),
            " Saved as binary stream (v2)\n");
  // Doubles are little-endian: the header ends in F0 3F for tau = 1.0, and D0 3F, 00 40 and E0 3F
  // close 0.25, 2.0 and 0.5. The statistics were not set above, so 48 zero bytes are expected for
  // them.
  const std::string want = "APYGI2" + bytes_of({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}) + "Gpy   " +
                           bytes_of({0, 0, 0, 0, 0, 0, 0xD0, 0x3F}) + "Gpp   " +
                           bytes_of({0, 0, 0, 0, 0, 0, 0, 0x40}) + "Gyy   " +
                           bytes_of({0, 0, 0, 0, 0, 0, 0xE0, 0x3F}) + "Scale " + std::string(48, '\0');
  ASSERT_EQ(want.size(), 118u);
  EXPECT_EQ(test::read_file(f), want);
  EXPECT_EQ(apygi_v2_bytes(1, 1), 118);
  EXPECT_EQ(detect_apygi_version(f), 2);
}

TEST_F(ApyGiFile, VersionOneBinaryLayout) {
  const apy_structure a = gi_record(2, 1);
  const std::string f = dir.file("v1");
  test::capture_stdout([&] { save_apy_gi(a, f, true, "(*(X,f0.12))", 1.0); });
  const std::string got = test::read_file(f);
  // Each record has a 4-byte length before and after it. Tag and header take 14 + 24, Gpy 14 + 24,
  // Gpp 14 + 40, Gyy 14 + 16 and the scale item 14 + 56, together 230.
  ASSERT_EQ(got.size(), 230u);
  // The slice covers the first tag record (4 + 6 + 4 bytes) and the opening length of the 16-byte
  // header. The next check starts at 34 = 18 + 16, on the header's closing length.
  EXPECT_EQ(got.substr(0, 18), bytes_of({6, 0, 0, 0}) + "APYGI " + bytes_of({6, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(got.substr(34, 18), bytes_of({16, 0, 0, 0, 6, 0, 0, 0}) + "Gpy   " + bytes_of({6, 0, 0, 0}));
  EXPECT_EQ(detect_apygi_version(f), 1);
  // The same data in version 2: 142 bytes.
  test::capture_stdout([&] { save_apy_gi(a, f, true, "", 1.0, 2); });
  // There are no record lengths here, and Gpp takes 24 bytes, three doubles for one triangle of
  // the 2 by 2 block: 22 + 22 + 30 + 14 + 54 = 142.
  EXPECT_EQ(test::read_file(f).size(), 142u);
}

TEST_F(ApyGiFile, RoundTripsRestoreTheBlocks) {
  struct Case {
    bool binary;
    int version;
    const char* saved;
  };
  const Case cases[] = {{true, 1, " Saved as binary unformatted (v1)\n"},
                        {false, 1, " Saved as text format (v1)\n"},
                        {true, 2, " Saved as binary stream (v2)\n"}};
  // Exact comparison also holds for the text case, since a multiple of 1/64 = 0.015625 needs at
  // most six decimals and the format writes twelve.
  for (const Case& c : cases) {
    // No non-core animals: the empty items read back as written.
    const apy_structure e = gi_record(2, 0);
    const std::string g = dir.file("empty");
    test::capture_stdout([&] { save_apy_gi(e, g, c.binary, "(*(X,f0.12))", 1.0, c.version); });
    apy_structure eb = gi_target(2, 0);
    test::capture_stdout([&] { readApyGBlocks(eb, g, c.binary, 1.0); });
    EXPECT_EQ((*eb.Gpp)(1, 0), (*e.Gpp)(1, 0));
    EXPECT_EQ(eb.sum_all_G, e.sum_all_G);

    const apy_structure a = gi_record(3, 4);
    const std::string f = dir.file("rt");
    EXPECT_EQ(test::capture_stdout([&] { save_apy_gi(a, f, c.binary, "(*(X,f0.12))", 1.0, c.version); }), c.saved);
    apy_structure b = gi_target(3, 4);
    // The version is not passed to the reader, so the number it prints must come from probing the
    // file.
    const std::string out = test::capture_stdout([&] { readApyGBlocks(b, f, c.binary, 1.0); });
    EXPECT_EQ(out, " ApyGi file version = " + std::to_string(c.version) + "\n");
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ((*b.Gpp)(i, j), i >= j ? (*a.Gpp)(i, j) : -7.0) << c.version << c.binary;
    EXPECT_EQ(b.Gpy, a.Gpy);
    EXPECT_EQ(*b.Gyy, *a.Gyy);
    EXPECT_EQ(b.sum_all_G, a.sum_all_G);
    EXPECT_EQ(b.avg_offd_G, a.avg_offd_G);
    EXPECT_EQ(b.sum_all_A22, a.sum_all_A22);
  }
}

TEST_F(ApyGiFile, ScaleItemOptionalAndWrongTagsStop) {
  const apy_structure a = gi_record(2, 2);
  const std::string f = dir.file("s");
  test::capture_stdout([&] { save_apy_gi(a, f, true, "", 1.0); });
  std::string bytes = test::read_file(f);
  // Without the last two records (the tag and the six statistics).
  const std::string cut = bytes.substr(0, bytes.size() - (6 + 8) - (48 + 8));
  test::write_file(f, cut);
  apy_structure b = gi_target(2, 2);
  test::capture_stdout([&] { readApyGBlocks(b, f, true, 1.0); });
  EXPECT_EQ(*b.Gyy, *a.Gyy);
  // With no scale item the statistics keep the 9.0 set by gi_target; they are not zeroed.
  EXPECT_EQ(b.sum_all_G, 9.0);
  // A ninth tag other than "Scale ".
  std::string wrong = bytes;
  // Counting back 56 bytes for the statistics record, then 4 for the tag's closing length and 6
  // for its text, lands on the tag's first letter. The record lengths stay valid, so only the text
  // is wrong.
  wrong.replace(wrong.size() - (6 + 4) - (48 + 8), 6, "Scalf ");
  test::write_file(f, wrong);
  EXPECT_EQ(test::expect_stop([&] { readApyGBlocks(b, f, true, 1.0); }),
            " ApyGi file version = 1\nERROR: readApyGblocks_v1() invalid file content\n");
}

TEST_F(ApyGiFile, CountsOfAnotherPartitionStopBeforeAnyBlock) {
  const apy_structure a = gi_record(100, 50);
  const std::string f = dir.file("c");
  test::capture_stdout([&] { save_apy_gi(a, f, true, "", 1.0, 2); });
  // nCore agrees and only nYoung differs, 50 in the file against 51 in memory, so a check of the
  // core count alone would not stop this read.
  apy_structure b = gi_target(100, 51);
  const std::vector<double> before = *b.Gyy;
  EXPECT_EQ(test::expect_stop([&] { readApyGBlocks(b, f, true, 1.0); }),
            " ApyGi file version = 2\nERROR: readApyGblocks_v2() file content incompatible with XrefID\n");
  EXPECT_EQ(*b.Gyy, before);
}

TEST_F(ApyGiFile, TauNote) {
  const apy_structure a = gi_record(1, 1);
  const std::string f = dir.file("t");
  test::capture_stdout([&] { save_apy_gi(a, f, true, "", 0.5); });
  apy_structure b = gi_target(1, 1);
  const std::string note =
      "\n * NOTE: Tau was already applied to the Apy G-inverse on saving this file: (tau=  0.5000)\n";
  // The note depends on the tau stored in the file: 0.5 brings it up even though the current tau
  // is 1.
  EXPECT_EQ(test::capture_stdout([&] { readApyGBlocks(b, f, true, 1.0); }), " ApyGi file version = 1\n" + note);
  // The second part appears when the current tau differs from 1 as well, and the final value is
  // the product 0.5 * 2.0 = 1.0.
  EXPECT_EQ(test::capture_stdout([&] { print_apygi_tau_note(0.5, 2.0); }),
            note +
                " *       but tau is also specified in the current parameter file: (tau=  2.0000)\n"
                " *       so the final tau should be   1.0000.\n");
  test::capture_stdout([&] { save_apy_gi(a, f, true, "", 1.0); });
  // A file saved with tau 1 gives no note, even when the current tau is 2.
  EXPECT_EQ(test::capture_stdout([&] { readApyGBlocks(b, f, true, 2.0); }), " ApyGi file version = 1\n");
}

TEST_F(ApyGiFile, VersionThreeAndMissingFilesAreRefused) {
  const std::string f = dir.file("v3");
  // Only the six-character tag has meaning here; the zeros after it are filler, and the probe
  // still answers 3.
  test::write_file(f, "APYGI3" + std::string(40, '\0'));
  EXPECT_EQ(detect_apygi_version(f), 3);
  apy_structure b = gi_target(1, 1);
  EXPECT_EQ(test::expect_stop([&] { readApyGBlocks(b, f, true, 1.0); }),
            " ApyGi file version = 3\nApy v3 only available in Unix\n");
  const apy_structure a = gi_record(1, 1);
  EXPECT_EQ(test::expect_stop([&] { save_apy_gi(a, dir.file("x"), true, "", 1.0, 3, true); }),
            "Apy v3 only available in Unix systems\n");
  // The refusal must come before the output is opened, so no empty file is left behind.
  EXPECT_FALSE(runtime::file_exists(dir.file("x")));
  const std::string none = dir.file("none");
  EXPECT_EQ(detect_apygi_version(none), 0);
  EXPECT_EQ(test::expect_stop([&] { readApyGBlocks(b, none, true, 1.0); }),
            "ERROR: readApyGBlocks() invalid file format.\n");
  // An explicit version 1 skips the probe, so the version-1 reader reports the missing file
  // itself. Searching with rfind at position 0 tests only the start of the output, as more text
  // may follow.
  EXPECT_EQ(test::expect_stop([&] {
              readApyGBlocks(b, none, true, 1.0, 1);
            }).rfind(" ApyGi file version = 1\nERROR: readApyGblocks_v1() file not found.\n", 0),
            0u);
  // Four bytes are fewer than the six-character tag, and the probe answers 0 just as it does for a
  // missing file.
  test::write_file(f, "APYG");
  EXPECT_EQ(detect_apygi_version(f), 0);
}

TEST_F(ApyGiFile, TextFilesAreProbedAndVersionTwoRefusesText) {
  const apy_structure a = gi_record(2, 3);
  const std::string f = dir.file("txt");
  test::capture_stdout([&] { save_apy_gi(a, f, false, "(*(X,f0.12))", 1.0); });
  EXPECT_EQ(test::split_lines(test::read_file(f))[0], "APYGI ");
  EXPECT_EQ(detect_apygi_version(f), 1);
  apy_structure b = gi_target(2, 3);
  test::capture_stdout([&] { readApyGBlocks(b, f, false, 1.0); });
  EXPECT_EQ(*b.Gyy, *a.Gyy);
  // Calls the version-2 reader directly, because the probe would send this version-1 file
  // elsewhere. That is also why no version line comes before the message.
  EXPECT_EQ(test::expect_stop([&] { readApyGblocks_v2(b, f, false, 1.0); }),
            " ApyGi v2 should be in binary; no text.\n");
  EXPECT_EQ(test::expect_stop([&] { save_apy_gi(a, f, false, "", 1.0, 2); }),
            " ApyGi v2 should be in binary; no text.\n");
}

TEST_F(ApyGiFile, BlocksWithoutThePartitionsExtentsAreRefused) {
  const apy_structure a = gi_record(3, 2);
  const std::string f = dir.file("e");
  test::capture_stdout([&] { save_apy_gi(a, f, true, "", 1.0); });
  apy_structure small = gi_target(3, 2);
  // nCore stays 3 while the block shrinks to 2 by 2, so the extents must be checked against the
  // counts and not taken from the block.
  small.Gpp.emplace(2, 2);
  EXPECT_NE(test::expect_stop([&] { readApyGBlocks(small, f, true, 1.0); })
                .find("ERROR: readApyGblocks_v1() Gpp,Gpy,Gyy do not have the extents of the partition; nCore, "
                      "nYoung: 3 2"),
            std::string::npos);
  apy_structure unallocated = gi_target(3, 2);
  // An empty optional is reported as not allocated, a different message from the one for wrong
  // extents.
  unallocated.Gyy.reset();
  EXPECT_NE(test::expect_stop([&] {
              readApyGBlocks(unallocated, f, true, 1.0);
            }).find("ERROR: readApyGblocks_v1() Gpp,Gpy,Gyy not allocated"),
            std::string::npos);
  apy_structure short_gyy = gi_record(3, 2);
  // Gyy now has one element for nYoung = 2. The save checks extents as the reader does, and before
  // creating the file.
  short_gyy.Gyy->pop_back();
  EXPECT_NE(test::expect_stop([&] { save_apy_gi(short_gyy, dir.file("w"), true, "", 1.0); }).find("extents"),
            std::string::npos);
  EXPECT_FALSE(runtime::file_exists(dir.file("w")));
  // Without Gpy in memory the file is read past it.
  apy_structure no_gpy = gi_target(3, 2);
  no_gpy.Gpy.clear();
  // Version 0 asks for the probe, and the final false leaves Gpy out. Gpy comes before Gpp and Gyy
  // in the file, so the right values in those two show that its data was skipped by the exact
  // length.
  EXPECT_EQ(test::capture_stdout([&] { readApyGBlocks(no_gpy, f, true, 1.0, 0, false); }),
            " ApyGi file version = 1\n Gpy will not be loaded in memory.\n");
  EXPECT_EQ(*no_gpy.Gyy, *a.Gyy);
  EXPECT_EQ((*no_gpy.Gpp)(2, 1), (*a.Gpp)(2, 1));
}

}  // namespace
}  // namespace orvex::genomic
