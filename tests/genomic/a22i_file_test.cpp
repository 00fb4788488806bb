// The A22icomponents file: records and text lines checked byte for byte,
// round trips of built components in both versions and encodings, loads by
// tag in any order, the omega note and the stops.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genomic/a22i_file.h"

namespace orvex::genomic {
namespace {

// The records of a framed binary file (no subrecords here).
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t p = 0;
  // Each record is a 4-byte length, the data and the same length again, so the six characters of a
  // tag move p by 14. A length of zero gives an empty string, which is how empty vectors show up
  // in the checks.
  while (p + 4 <= bytes.size()) {
    int32_t len = 0, tail = 0;
    std::memcpy(&len, bytes.data() + p, 4);
    out.push_back(bytes.substr(p + 4, static_cast<size_t>(len)));
    std::memcpy(&tail, bytes.data() + p + 4 + len, 4);
    EXPECT_EQ(len, tail);
    p += 8 + static_cast<size_t>(len);
  }
  // The loop ends with fewer than four bytes left, so stray bytes at the end would otherwise go
  // unseen.
  EXPECT_EQ(p, bytes.size());
  return out;
}

std::string frame(const std::string& data) {
  const int32_t len = static_cast<int32_t>(data.size());
  std::string s(reinterpret_cast<const char*>(&len), 4);
  return s + data + s;
}
// The memory image of a vector without its length: three int32 values give 12 bytes, one double
// gives 8. The element type has to match the file's.
template <class T>
std::string raw(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// A small built record: 4 animals of which 2 genotyped, one group.
A22INV_COMPONENTS small_record() {
  // Two parents for each animal in turn, 0 for none: animal 3 has parents 1 and 2, animal 4 has 1
  // and 5. Number 5 lies just past the four animals and so stands for the group.
  const std::vector<int32_t> ped = {0, 0, 5, 0, 1, 2, 1, 5};
  const std::vector<int32_t> list = {3, 4};
  const std::vector<double> F = {0, 0, 0, 0, 0, 0};
  const std::vector<double> gi = {1.5};
  A22iBuildOptions o;
  o.gamma_inv = dense::MatrixRef<const double>(gi.data(), 1, 1);
  A22INV_COMPONENTS r;
  test::capture_stdout([&] { get_a22_inverse_components(list, ped, F, r, o); });
  r.A22iD = {1.25, -3.5};
  return r;
}

// Sizes and index lists must agree exactly, the values within tol. The ASSERT on the lengths
// leaves this helper before the loop could index past the shorter list, but the calling test goes
// on.
void expect_same(const sparse::ija& a, const sparse::ija& b, double tol) {
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.m, b.m);
  EXPECT_EQ(a.nel, b.nel);
  EXPECT_EQ(a.ia, b.ia);
  EXPECT_EQ(a.ja, b.ja);
  ASSERT_EQ(a.a.size(), b.a.size());
  for (size_t k = 0; k < a.a.size(); ++k) EXPECT_NEAR(a.a[k], b.a[k], tol);
}

// Building the components runs the ordering step, which writes its file in the
// working folder.
class A22iFile : public test::InTempFolder {};

TEST_F(A22iFile, Version1BinaryRecordByRecord) {
  test::TempDir dir;
  const A22INV_COMPONENTS r = small_record();
  const std::string f = dir.file("a22ic");
  a22ic_save_file(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, f, true, 1.0);
  const std::vector<std::string> rec = records_of(test::read_file(f));
  // Two leading records, then five for each matrix (tag, sizes, row pointers, columns, values) and
  // three for each vector (tag, count, values): 2 + 15 + 6 = 23. It is an ASSERT because the fixed
  // indices below reach up to 22.
  ASSERT_EQ(rec.size(), 2u + 3 * 5 + 2 * 3);
  EXPECT_EQ(rec[0], "A22ISP");
  EXPECT_EQ(rec[1].size(), 8u);
  const char* tags[] = {"Ai11f ", "Ai21  ", "Ai22  "};
  const sparse::ija* mats[] = {&r.Ai11f, &r.Ai21, &r.Ai22};
  for (int b = 0; b < 3; ++b) {
    // The blocks start at records 2, 7 and 12, which puts the iperm tag at 17 and the A22iD tag at
    // 20. Tags are padded with blanks to six characters, and the blanks count in the comparison.
    const size_t p = 2 + 5 * b;
    EXPECT_EQ(rec[p], tags[b]);
    EXPECT_EQ(rec[p + 1], raw(std::vector<int32_t>{mats[b]->n, mats[b]->m, mats[b]->nel}));
    EXPECT_EQ(rec[p + 2], raw(mats[b]->ia));
    EXPECT_EQ(rec[p + 3], raw(mats[b]->ja));
    EXPECT_EQ(rec[p + 4], raw(mats[b]->a));
  }
  EXPECT_EQ(rec[17], "iperm ");
  EXPECT_EQ(rec[18], raw(std::vector<int32_t>{static_cast<int32_t>(r.iperm.size())}));
  EXPECT_EQ(rec[19], raw(r.iperm));
  EXPECT_EQ(rec[20], "A22iD ");
  EXPECT_EQ(rec[22], raw(r.A22iD));
  // The library's writer gives the same bytes.
  GenomicA22iComponents& g = genomic_a22i_components();
  // save_a22i_components has no arguments for the ordering and the diagonal; it takes them from
  // the shared components, which must therefore be filled first.
  g.iperm = r.iperm;
  g.A22iD = r.A22iD;
  // The blanks after the name are dropped by the writer: the bytes are read back from the plain
  // name.
  save_a22i_components(r.Ai11f, r.Ai21, r.Ai22, dir.file("lib") + "   ", true, 1.0);
  EXPECT_EQ(test::read_file(dir.file("lib")), test::read_file(f));
  save_a22i_components(r.Ai11f, r.Ai21, r.Ai22, dir.file("libt"), false, 1.0);
  a22ic_save_file(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, dir.file("t"), false, 1.0);
  EXPECT_EQ(test::read_file(dir.file("libt")), test::read_file(dir.file("t")));
  // The shared components outlive this test, so they are emptied before another one can pick them
  // up.
  reset_genomic_a22i_components();
  EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
}

TEST_F(A22iFile, TextBlockLineForLine) {
  test::TempDir dir;
  sparse::ija Ai22;
  Ai22.n = 2;
  Ai22.nel = 3;
  // The row pointers count from 1: row 1 owns elements 1 and 2, row 2 owns element 3, and the last
  // pointer is nel + 1 = 4.
  Ai22.ia = {1, 3, 4};
  Ai22.ja = {1, 2, 2};
  Ai22.a = {2.5, -0.5, 1.5};
  sparse::ija none;
  a22ic_save_file_v2(none, none, Ai22, {}, {}, dir.file("t"), false, 1.0);
  // Integers take 10 characters and reals 20 with 12 decimals; the three sizes share a line. The
  // two empty matrices leave no trace, while an empty iperm or A22iD still writes its tag, a count
  // of 0 and a blank line.
  const std::string want =
      std::string("A22IS2\n") + "      1.000000000000\n" + "Ai22  \n" + "         2         0         3\n" +
      "         1\n         3\n         4\n" + "         1\n         2\n         2\n" + "      2.500000000000\n" +
      "     -0.500000000000\n" + "      1.500000000000\n" + "iperm \n         0\n\n" + "A22iD \n         0\n\n";
  EXPECT_EQ(test::read_file(dir.file("t")), want);
}

TEST_F(A22iFile, RoundTripsInBothVersionsAndEncodings) {
  test::TempDir dir;
  A22INV_COMPONENTS r = small_record();
  // Scaling by 2 leaves omega at 2.0 in the record, and that is the value both versions have to
  // store and give back.
  scale_a22i_components(2.0, r);
  // Written with 12 decimals, 20000000.000000000000 needs 21 characters, one more than the field's
  // 20.
  r.A22iD[1] = 2.0e7;  // beyond the real field: exponent form in text
  for (bool binary : {true, false})
    for (int version : {1, 2}) {
      SCOPED_TRACE(std::string(binary ? "binary v" : "text v") + std::to_string(version));
      const std::string f = dir.file("c" + std::to_string(version) + (binary ? "b" : "t"));
      if (version == 1) a22ic_save_file(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, f, binary, r.omega);
      else a22ic_save_checked(r, f, binary);
      // Text keeps 12 decimals, so rounding moves a value by at most half of 1e-12, which is
      // 5e-13; binary has to return equal values.
      const double tol = binary ? 0.0 : 5e-13;
      A22INV_COMPONENTS back;
      back.nupg = 9;
      a22ic_load_file_nocheck(back, f, binary);
      expect_same(back.Ai11f, r.Ai11f, tol);
      expect_same(back.Ai21, r.Ai21, tol);
      expect_same(back.Ai22, r.Ai22, tol);
      EXPECT_EQ(back.iperm, r.iperm);
      ASSERT_EQ(back.A22iD.size(), 2u);
      EXPECT_NEAR(back.A22iD[0], r.A22iD[0], tol);
      EXPECT_EQ(back.A22iD[1], 2.0e7);
      EXPECT_EQ(back.omega, 2.0);
      // The two animal counts have no record of their own in the file; they have to match the
      // orders of the loaded matrices.
      EXPECT_EQ(back.n22, r.Ai22.n);
      EXPECT_EQ(back.n11, r.Ai11f.n);
      EXPECT_EQ(back.nupg, 0);
      sparse::ija a, b, c;
      // This loader fills arrays the caller has already sized and stops when a count in the file
      // differs, so both vectors get their lengths here.
      std::vector<double> d(2);
      std::vector<int32_t> ip(r.iperm.size());
      double omega = 0.0;
      const std::string out = test::capture_stdout([&] { a22ic_load_file(a, b, c, d, ip, f, binary, omega); });
      EXPECT_NE(out.find("(omega=   2.000)"), std::string::npos) << out;
      expect_same(c, r.Ai22, tol);
      EXPECT_EQ(ip, r.iperm);
      EXPECT_EQ(omega, 2.0);
    }
}

TEST_F(A22iFile, Version2LeavesOutEmptyMatrices) {
  test::TempDir dir;
  sparse::ija Ai11f, Ai21, Ai22;
  Ai21.n = 2;  // rows but no columns
  Ai21.ia = {1, 1, 1};
  Ai22.n = 1;
  Ai22.nel = 1;
  Ai22.ia = {1, 2};
  Ai22.ja = {1};
  Ai22.a = {4.0};
  a22ic_save_file_v2(Ai11f, Ai21, Ai22, {}, {}, dir.file("b"), true, 1.0);
  const std::vector<std::string> rec = records_of(test::read_file(dir.file("b")));
  // The two leading records, five for Ai22 and three for each vector make 13; Ai11f and Ai21 add
  // none, so Ai22 begins at record 2.
  ASSERT_EQ(rec.size(), 2u + 5 + 3 + 3);
  EXPECT_EQ(rec[2], "Ai22  ");
  EXPECT_EQ(rec[7], "iperm ");
  EXPECT_EQ(rec[10], "A22iD ");
  EXPECT_EQ(rec[12], "");  // A22iD never allocated
  // Loaded by tag: the matrices left out keep what they held.
  sparse::ija keep;
  keep.n = 3;
  keep.ia = {1, 1, 1, 1};
  sparse::ija k2 = keep, got;
  double omega = 5.0;
  // The empty arguments match the zero counts stored for iperm and A22iD, so neither size check
  // stops the load.
  a22ic_load_file(keep, k2, got, {}, {}, dir.file("b"), true, omega);
  EXPECT_EQ(keep.n, 3);
  EXPECT_EQ(k2.n, 3);
  EXPECT_EQ(got.a, std::vector<double>{4.0});
  // Version 1 writes a never-filled matrix of order 0 with its one row pointer.
  a22ic_save_file(Ai11f, Ai21, Ai22, {}, {}, dir.file("v1"), true, 1.0);
  const std::vector<std::string> r1 = records_of(test::read_file(dir.file("v1")));
  // Ai11f has its tag at record 2 and its sizes at 3, so record 4 holds the row pointers: n + 1 =
  // 1 of them.
  EXPECT_EQ(r1[4], raw(std::vector<int32_t>{1}));
  A22INV_COMPONENTS back;
  a22ic_load_file_nocheck(back, dir.file("v1"), true);
  EXPECT_EQ(back.Ai11f.n, 0);
  EXPECT_TRUE(back.A22iD.empty());
}

TEST_F(A22iFile, TagsInAnyOrderOldFilesAndTheOmegaNote) {
  test::TempDir dir;
  const std::vector<int32_t> h = {1, 0, 1}, ia = {1, 2}, ja = {1}, one = {1};
  const std::vector<double> a = {3.0}, diag = {0.5}, omega25 = {2.5};
  const std::string ai22 = frame("Ai22  ") + frame(raw(h)) + frame(raw(ia)) + frame(raw(ja)) + frame(raw(a));
  const std::string body = frame("A22iD ") + frame(raw(one)) + frame(raw(diag)) + ai22 + frame("iperm ") +
                           frame(raw(std::vector<int32_t>{0})) + frame("");
  // The old magic is followed directly by the blocks, with no omega record. That is why omega must
  // keep the 3.0 set below and no note is printed.
  test::write_file(dir.file("old"), frame("Sparse") + body);
  test::write_file(dir.file("v2"), frame("A22IS2") + frame(raw(omega25)) + body);
  test::write_file(dir.file("short"), frame("A22IS2") + frame(raw(omega25)));
  A22INV_COMPONENTS r;
  r.omega = 3.0;
  std::string out = test::capture_stdout([&] { a22ic_load_file_nocheck(r, dir.file("old"), true, 1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(r.omega, 3.0);
  EXPECT_EQ(r.A22iD, diag);
  EXPECT_EQ(r.Ai22.a, a);
  EXPECT_EQ(r.n22, 1);
  out = test::capture_stdout([&] { a22ic_load_file_nocheck(r, dir.file("v2"), true, 1); });
  EXPECT_EQ(out, "\n * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=   2.500)\n");
  A22INV_COMPONENTS q;
  // The last argument decides on the note: 1 printed it above, 0 keeps quiet, yet omega is still
  // taken from the file.
  out = test::capture_stdout([&] { a22ic_load_file_nocheck(q, dir.file("v2"), true, 0); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(q.omega, 2.5);
  A22INV_COMPONENTS s;
  test::capture_stdout([&] { a22ic_load_file_nocheck(s, dir.file("short"), true); });
  EXPECT_EQ(s.omega, 2.5);
  EXPECT_EQ(s.Ai22.n, 0);
  // Text read whatever the spacing.
  test::write_file(dir.file("text"), "A22IS2\n 1.0\nAi21  \n 1, 1 ,1\n1\n2\n1\n  7.5\n");
  A22INV_COMPONENTS t;
  a22ic_load_file_nocheck(t, dir.file("text"), false);
  EXPECT_EQ(t.Ai21.m, 1);
  EXPECT_EQ(t.Ai21.a, std::vector<double>{7.5});
}

TEST_F(A22iFile, Stops) {
  test::TempDir dir;
  const std::vector<int32_t> two = {2};
  test::write_file(dir.file("bad"), frame("A22IXX"));
  test::write_file(dir.file("ai33"), frame("A22ISP") + frame(raw(std::vector<double>{1.0})) + frame("Ai33  "));
  // Holds two values while ip below has room for three; the dg file likewise meets an array of
  // one.
  test::write_file(dir.file("ip"),
                   frame("Sparse") + frame("iperm ") + frame(raw(two)) + frame(raw(std::vector<int32_t>{1, 2})));
  test::write_file(dir.file("dg"),
                   frame("Sparse") + frame("A22iD ") + frame(raw(two)) + frame(raw(std::vector<double>{1, 2})));
  // An order of 2 needs three row pointers. This file has two of them and the next has four, so a
  // record must fit exactly, neither short nor long.
  test::write_file(dir.file("cut"), frame("Sparse") + frame("Ai22  ") + frame(raw(std::vector<int32_t>{2, 0, 3})) +
                                        frame(raw(std::vector<int32_t>{1, 3})));
  test::write_file(dir.file("long"), frame("Sparse") + frame("Ai22  ") + frame(raw(std::vector<int32_t>{2, 0, 3})) +
                                         frame(raw(std::vector<int32_t>{1, 3, 4, 9})));
  test::write_file(dir.file("neg"), frame("Sparse") + frame("Ai22  ") + frame(raw(std::vector<int32_t>{-1, 0, 0})));
  std::vector<int32_t> ip(3);
  std::vector<double> dg(1);
  double omega = 1.0;
  sparse::ija a, b, c;
  auto load = [&](const std::string& name) { a22ic_load_file(a, b, c, dg, ip, dir.file(name), true, omega); };
  EXPECT_EQ(test::expect_stop([&] { load("bad"); }), std::string(kA22iFileInvalid) + "\n");
  EXPECT_EQ(test::expect_stop([&] { load("ai33"); }), std::string(kA22iFileUnknownHeader) + "\nAi33  \n");
  EXPECT_NE(test::expect_stop([&] { load("ip"); }).find(kA22iFileIpermMismatch), std::string::npos);
  EXPECT_NE(test::expect_stop([&] { load("dg"); }).find(kA22iFileDiagMismatch), std::string::npos);
  for (const char* name : {"cut", "long", "neg", "missing"}) {
    const std::string out = test::expect_stop([&] { load(name); });
    EXPECT_NE(out.find(dir.file(name)), std::string::npos) << out;
  }
  EXPECT_NE(test::expect_stop([&] { load("cut"); }).find("block: Ai22"), std::string::npos);
  A22INV_COMPONENTS empty;
  EXPECT_EQ(test::expect_stop([&] { a22ic_save_checked(empty, dir.file("x")); }),
            std::string(kA22iFileNotAllocated) + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  // A folder that does not exist: a message naming the file, and no file.
  sparse::ija none;
  EXPECT_NE(test::expect_stop([&] {
              a22ic_save_file(none, none, none, {}, {}, dir.file("no/f"), true, 1.0);
            }).find(std::string(kA22iFileCannotWrite) + dir.file("no/f")),
            std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
            7);  // the seven files this test wrote, nothing beside them
}

// Damaged blocks stop the load with the file and the block before anything
// is sized from them or handed on: counts beyond the bytes left (a 64-byte
// file asking for 2^31 row pointers), a factor row without its pivot, columns
// outside the block and an iperm that is no ordering.
TEST_F(A22iFile, DamagedBlocksStopWithTheFileAndTheBlock) {
  test::TempDir dir;
  using I = std::vector<int32_t>;
  using D = std::vector<double>;
  // The sizes in h (n, m, nel) are given apart from the lists, so a case can claim more than it
  // holds or point outside the matrix.
  auto block = [](const char* tag, const I& h, const I& ia, const I& ja, const D& a) {
    return frame(tag) + frame(raw(h)) + frame(raw(ia)) + frame(raw(ja)) + frame(raw(a));
  };
  const std::string v1 = frame("A22ISP") + frame(raw(D{1.0}));
  // The sound blocks fit together: Ai11f has order 2, Ai22 order 1, and Ai21 one row and two
  // columns. A case such as no_pivot swaps out one of them.
  const std::string ai11f = block("Ai11f ", {2, 0, 2}, {1, 2, 3}, {1, 2}, {1.0, 1.0});
  const std::string ai21 = block("Ai21  ", {1, 2, 1}, {1, 2}, {2}, {0.5});
  const std::string ai22 = block("Ai22  ", {1, 0, 1}, {1, 2}, {1}, {2.0});
  auto vec = [](const char* tag, const std::string& values, int32_t size) {
    return frame(tag) + frame(raw(I{size})) + frame(values);
  };
  const std::string diag = vec("A22iD ", raw(D{0.75}), 1);
  struct Case {
    const char* name;
    std::string bytes;
    const char* block;
    const char* fixed_order_block = nullptr;  // the block's place in a version-1 file, when not its tag
  };
  // In huge, an order of 2147483646 asks for 2147483647 row pointers and no record follows. In
  // huge_values the pointers agree with 400000000 elements, but no columns follow; the file opens
  // with Ai22, so the reader that wants Ai11f first names that block. In no_pivot the pointers 2
  // and 2 leave row 2 empty. The column cases use column 2 where there is one, column 0, and
  // column 3 where there are two.
  const Case cases[] = {
      {"huge", v1 + frame("Ai11f ") + frame(raw(I{2147483646, 0, 0})), "Ai11f"},
      {"huge_values", v1 + frame("Ai22  ") + frame(raw(I{1, 0, 400000000})) + frame(raw(I{1, 400000001})), "Ai22",
       "Ai11f"},
      {"no_pivot", v1 + block("Ai11f ", {2, 0, 1}, {1, 2, 2}, {1}, {1.0}) + ai21 + ai22, "Ai11f"},
      {"column_beyond", v1 + ai11f + ai21 + block("Ai22  ", {1, 0, 1}, {1, 2}, {2}, {2.0}), "Ai22"},
      {"column_zero", v1 + block("Ai11f ", {2, 0, 2}, {1, 2, 3}, {1, 0}, {1.0, 1.0}), "Ai11f"},
      {"ai21_column", v1 + ai11f + block("Ai21  ", {1, 2, 1}, {1, 2}, {3}, {0.5}) + ai22, "Ai21"},
      {"iperm_repeats", v1 + ai11f + ai21 + ai22 + vec("iperm ", raw(I{2, 2}), 2) + diag, "iperm"},
      {"iperm_zero", v1 + ai11f + ai21 + ai22 + vec("iperm ", raw(I{0, 1}), 2) + diag, "iperm"},
      {"iperm_huge", v1 + ai11f + ai21 + ai22 + frame("iperm ") + frame(raw(I{2000000000})), "iperm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(c.name);
    test::write_file(file, c.bytes);
    const std::string expected = std::string(kA22iFileBadRecord) + file + "\nblock: " + c.block + "\n";
    A22INV_COMPONENTS r;
    EXPECT_EQ(test::expect_stop([&] { a22ic_load_file_nocheck(r, file); }), expected);
    sparse::ija a, b, d;
    // Sized for the sound vectors, two and one, so that a size message does not come before the
    // damage is found, save for iperm_huge.
    std::vector<int32_t> ip(2);
    std::vector<double> dg(1);
    double omega = 1.0;
    const std::string by_tag = test::expect_stop([&] { a22ic_load_file(a, b, d, dg, ip, file, true, omega); });
    if (std::string_view(c.name) == "iperm_huge") {  // not the caller's size: that message first
      EXPECT_NE(by_tag.find(kA22iFileIpermMismatch), std::string::npos) << by_tag;
    } else {
      EXPECT_EQ(by_tag, expected);
    }
    const std::string fixed = c.fixed_order_block == nullptr ? expected
                                                             : std::string(kA22iFileBadRecord) + file +
                                                                   "\nblock: " + c.fixed_order_block + "\n";
    EXPECT_EQ(test::expect_stop([&] { read_a22i_components(a, b, d, dg, file, true, 1.0, false); }), fixed);
  }
  // The same file with a good iperm loads by every loader.
  const std::string file = dir.file("good");
  test::write_file(file, v1 + ai11f + ai21 + ai22 + vec("iperm ", raw(I{2, 1}), 2) + diag);
  A22INV_COMPONENTS r;
  a22ic_load_file_nocheck(r, file);
  EXPECT_EQ(r.iperm, (I{2, 1}));
  std::vector<double> dg(1);
  sparse::ija a, b, d;
  EXPECT_TRUE(read_a22i_components(a, b, d, dg, file, true, 1.0, false));
  EXPECT_EQ(dg, D{0.75});
  EXPECT_EQ(b.ja, I{2});
  // Text: a count beyond the lines left stops the same way.
  const std::string text = dir.file("text");
  test::write_file(text, "Sparse\nAi22  \n2147483646         0         0\n");
  EXPECT_EQ(test::expect_stop([&] { a22ic_load_file_nocheck(r, text, false); }),
            std::string(kA22iFileBadRecord) + text + "\nblock: Ai22\n");
}

}  // namespace
}  // namespace orvex::genomic
