// Relationship-matrix files: every layout written and read back through the
// dispatch, the dense header and records byte for byte, the refusals that
// leave no file, and the readers' rejections of files they cannot place.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_dense_binary.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "hashing/db_hash.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

using test::capture_stdout;
using test::expect_stop;
using test::read_file;
using test::write_file;

constexpr int32_t kGrmOrder = 50;  // genotyped animals
constexpr int32_t kAnimals = 60;   // pedigree animals; codes 1..10 have no genotypes

// Position 1 has code 60 and position 50 has code 11, so codes fall as positions rise. A writer or
// reader that mixes up the two numberings, or assumes they sort alike, therefore gives a visible
// difference.
int32_t code_of(int32_t position) { return kAnimals + 1 - position; }
// The text is at most 13 characters here, for example Cow_475140_DE for code 60, so it fits the
// 25-character OrigID field that SetUp declares.
std::string id_of_code(int32_t code) { return "Cow_" + std::to_string(code * 7919) + "_DE"; }

// The raw bytes are taken in the byte order of the machine, so the expected files built from them
// hold for a little-endian machine, as the literal length word in DenseLayoutBytes also assumes.
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string f64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// A sequential record carries its byte count before and after the data, which adds 8 bytes. A
// triplet of two integers and a double has 16 bytes of data and so takes 24 in the file.
std::string frame(const std::string& data) {
  return i32(static_cast<int32_t>(data.size())) + data + i32(static_cast<int32_t>(data.size()));
}
// The copy through memcpy allows offsets that are not multiples of four. Nothing checks the range,
// so at + 4 must not exceed the size of the string.
int32_t word_at(const std::string& s, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
// As with word_at, the caller must stay inside the string; header values sit at offsets such as
// 18, which are not aligned for a double.
double real_at(const std::string& s, size_t at) {
  double v = 0;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}

// A symmetric matrix of random values; with `eighths` the values are k/256,
// which every text layout holds exactly.
sparse::densem random_symmetric(int32_t n, uint64_t seed, bool eighths = false) {
  // The seed fixes the whole matrix, so a failure can be repeated with the same values.
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.5, 2.5);
  std::uniform_int_distribution<int> k(-511, 511);
  sparse::densem m;
  sparse::init_densem(m, n);
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      // The coarse values run from -511/256 to 511/256 and need at most eight decimals, as 1/256
      // is 0.00390625. The others are scaled by 10 to a power from -2 to 2; the cast to int comes
      // before the subtraction because gen() is unsigned and would wrap below zero.
      const double v = eighths ? k(gen) / 256.0 : u(gen) * std::pow(10.0, static_cast<int>(gen() % 5) - 2);
      m.at(i, j) = v;
      m.at(j, i) = v;
    }
  return m;
}

// An ASSERT here leaves this helper and not the test that called it, so the caller goes on with
// its next statement after a mismatch.
void expect_same(const sparse::densem& got, const sparse::densem& want, double tol, const std::string& what) {
  ASSERT_EQ(got.n, want.n) << what;
  for (int32_t j = 1; j <= want.n; ++j)
    for (int32_t i = 1; i <= want.n; ++i) {
      // Zero tolerance compares the eight bytes of each double, which tells -0.0 from 0.0 and lets
      // equal NaN patterns match. The array a counts from 0 while at() counts from 1, hence the
      // shifted indices.
      if (tol == 0.0) {
        ASSERT_EQ(std::memcmp(&got.a(i - 1, j - 1), &want.a(i - 1, j - 1), 8), 0)
            << what << " at " << i << "," << j;
      } else {
        ASSERT_NEAR(got.at(i, j), want.at(i, j), tol) << what << " at " << i << "," << j;
      }
    }
}

// Writer options: a mode (or none), the binary switch and flags o (origID),
// r (renumbered) and z (skip_zero).
GrmWriteOptions wopt(std::optional<std::string_view> mode, bool binary = false, std::string_view flags = "",
                     std::optional<std::string_view> tag = std::nullopt) {
  // Each flag is looked up by its letter, so the order of the letters does not matter and a letter
  // outside o, r and z has no effect.
  GrmWriteOptions o;
  o.mode = mode;
  o.binary = binary;
  o.origID = flags.find('o') != std::string_view::npos;
  o.renumbered = flags.find('r') != std::string_view::npos;
  o.skip_zero = flags.find('z') != std::string_view::npos;
  o.tag = tag;
  return o;
}

// Gives every test the same small world: a pedigree of 60 animals, of which 50 are genotyped, and
// an identifier database over all of them. Options, matrix records, genotype store and pedigree
// are shared state outside the fixture, so they are reset before the tests fill or change them.
class GrmFiles : public test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_options_state();
    reset_genomic_matrices_state();
    reset_genomic_genotype_store();
    reset_genomic_pedigree();
    // This is the largest 32-bit integer, so no record in these tests is split unless a test
    // lowers the limit itself.
    runtime::set_subrecord_limit(2147483647);
    GenotypeStore& gs = genomic_genotype_store();
    gs.n_genotyped = kGrmOrder;
    GenomicPedigree& gp = genomic_pedigree();
    // Column 0 gets the animal's own code and column 3 its genotype position. The code counts from
    // 1 and the row from 0, hence the k - 1 below.
    gp.ped = runtime::Matrix<int32_t>(kAnimals, 4);
    // One extra slot lets origid be indexed directly by code, with slot 0 holding the text 0.
    gp.origid.assign(kAnimals + 1, "");
    gp.origid[0] = "0";
    // The database maps an original identifier to the renumbered code. Both fields and the index
    // on OrigID are declared before the table is laid out, and the records go in last.
    hashing::init_db(gp.origid_db);
    hashing::add_fields(gp.origid_db, "OrigID", "char", 25);
    hashing::add_fields(gp.origid_db, "ren", "int");
    hashing::set_index(gp.origid_db, "OrigID");
    hashing::align_db(gp.origid_db, 211);
    for (int32_t k = 1; k <= kAnimals; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.origid[static_cast<size_t>(k)] = id_of_code(k);
      hashing::insert_el_char(gp.origid_db, "OrigID", id_of_code(k));
      hashing::insert_el_int(gp.origid_db, "ren", k);
    }
    // GenId leads from position to code and column 3 of ped leads back, so the two must stay
    // inverse. Position 1 stores code 60 in GenId and the value 1 in row 59 of ped; codes 1 to 10
    // get no position.
    for (int32_t i = 1; i <= kGrmOrder; ++i) {
      gs.GenId.push_back(code_of(i));
      gp.ped(code_of(i) - 1, 3) = i;
    }
  }
  // The subrecord limit and the options are process-wide, so they are put back here for whichever
  // test runs next.
  void TearDown() override {
    runtime::set_subrecord_limit(2147483647);
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_genomic_pedigree();
    InTempFolder::TearDown();
  }
  static GenomicOptions& opt() { return genomic_options_state(); }
  // Reads `file` through the dispatch as the record G.
  static sparse::densem read_back(const std::string& file) {
    // Working on a copy keeps the shared G record unchanged while its tag and other settings still
    // apply. The options in force at the call choose the layout, so a caller sets ldense_bin, lbin
    // and the like beforehand.
    matrix_info rec = genomic_matrices_state().G;
    rec.name = file;
    rec.origfile = file;
    sparse::densem m;
    capture_stdout([&] { read_matrix_densem(m, rec, kGrmOrder); });
    return m;
  }
  static bool exists(const std::string& f) { return std::filesystem::exists(f); }
  // Files in the folder (to see that nothing, not even a temporary, was left).
  size_t files_here() const {
    size_t k = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) ++k;
    return k;
  }
};

// Every layout written and read back through the dispatch (one process, so a
// dense file read earlier must not steer a later triplet file).
TEST_F(GrmFiles, EveryLayoutReadsBack) {
  // The matrix g has values of many sizes for the layouts that keep enough digits. The coarse
  // matrix e serves the identifier text layouts, which write fewer decimals and would round g by
  // more than the tolerance.
  const sparse::densem g = random_symmetric(kGrmOrder, 83);
  const sparse::densem e = random_symmetric(kGrmOrder, 38, true);
  struct Case {
    const char* name;
    const sparse::densem* m;
    std::function<void(const std::string&)> write;
    std::function<void()> settings;  // the options of the read
    // Zero asks for identical bits, as binary layouts must give. The text layouts with twelve
    // decimals round by at most 5e-13, which 1e-12 covers.
    double tol;
  };
  // Some modes are padded with blanks and others are not, so the cases also show that trailing
  // blanks in a mode do not matter.
  const auto full = wopt("full      ", true, "", "GMATRIX   ");
  const auto internal_bin = wopt("internal  ", true);
  const auto internal_txt = wopt("internal");
  // Each row pairs a writer with the options that lead the dispatch to the matching reader. The
  // defaults expect a dense binary file; ldense_bin off gives triplets, lbin off gives text,
  // lnewfmt off gives the older triplets with codes, and lorigid_db gives identifiers.
  const Case cases[] = {
      {"dense sequential", &g, [&](auto f) { printGmA22_densem(g, f, full); }, [] {}, 0.0},
      {"dense stream", &g,
       [&](auto f) {
         // The stream switch is on only while the file is written, and the read gets no hint, so
         // the dispatch has to find the access form from the file.
         opt().lsave_stream = true;
         printGmA22_densem(g, f, full);
         opt().lsave_stream = false;
       },
       [] {}, 0.0},
      {"ijval binary", &g, [&](auto f) { printGmA22_densem(g, f, internal_bin); }, [] { opt().ldense_bin = false; },
       0.0},
      {"ijval text", &g, [&](auto f) { printGmA22_densem(g, f, internal_txt); },
       [] {
         opt().ldense_bin = false;
         opt().lbin = false;
       },
       1e-12},
      {"ijlilj binary", &g, [&](auto f) { print_densem_with_ids(g, f, internal_bin); },
       [] {
         opt().ldense_bin = false;
         opt().lnewfmt = false;
       },
       0.0},
      {"ijlilj text", &g, [&](auto f) { print_densem_with_ids(g, f, internal_txt); },
       [] {
         opt().lbin = false;
         opt().lnewfmt = false;
       },
       1e-12},
      {"origid binary", &g, [&](auto f) { printGmA22_densem(g, f, wopt("internal", true, "o")); },
       [] {
         opt().lorigid_db = true;
         opt().lorigID = true;
       },
       0.0},
      {"origid text", &e, [&](auto f) { printGmA22_densem(e, f, wopt("internal", false, "o")); },
       [] {
         opt().lorigid_db = true;
         opt().lbin = false;
       },
       1e-12},
      {"origid older text", &e, [&](auto f) { print_densem_with_ids(e, f, wopt("internal", false, "o")); },
       [] {
         opt().lorigid_db = true;
         opt().lbin = false;
       },
       1e-12},
  };
  for (const Case& c : cases) {
    // A name past 50 characters: writer and reader use all of it.
    const std::string file = std::string("relationship_matrix_file_with_a_long_name_") + c.name + ".dat";
    capture_stdout([&] { c.write(file); });
    ASSERT_TRUE(exists(file)) << c.name;
    // The options go back to their defaults between writing and reading, so that the reader
    // depends on the settings of the case alone and nothing carries over from the writer or the
    // case before.
    reset_genomic_options_state();
    c.settings();
    expect_same(read_back(file), *c.m, c.tol, c.name);
    reset_genomic_options_state();
  }
}

// Upper, lower and diagonal-only triplet files give the same symmetric
// matrix; repeated elements add up.
TEST_F(GrmFiles, TripletTrianglesGiveTheSymmetricMatrix) {
  const sparse::densem g = random_symmetric(kGrmOrder, 5);
  std::string upper, lower, diag, upper_txt;
  sparse::densem d;
  sparse::init_densem(d, kGrmOrder);
  // The three files hold the same values but differ in which elements they list: row before
  // column, column before row, or the diagonal alone. The matrix d is what the last should give,
  // with only its diagonal filled.
  for (int32_t j = 1; j <= kGrmOrder; ++j) {
    diag += frame(i32(j) + i32(j) + f64(g.at(j, j)));
    d.at(j, j) = g.at(j, j);
    for (int32_t i = 1; i <= j; ++i) {
      upper += frame(i32(i) + i32(j) + f64(g.at(i, j)));
      lower += frame(i32(j) + i32(i) + f64(g.at(i, j)));
    }
  }
  write_file("upper.bin", upper);
  write_file("lower.bin", lower);
  write_file("diag.bin", diag);
  // Elements 1 2 and 2 1 lie on opposite sides of the diagonal. Adding them up would double the
  // value, so such a file must be refused and not summed.
  write_file("twice.txt", "1 2 0.25\n2 1 0.25\n3 3 1.0 extra words\n3 3 .5\n");
  opt().ldense_bin = false;
  expect_same(read_back("upper.bin"), g, 0.0, "upper");
  expect_same(read_back("lower.bin"), g, 0.0, "lower");
  expect_same(read_back("diag.bin"), d, 0.0, "diagonal");
  // Repeated elements are summed; both triangles in one file are refused.
  write_file("repeat.txt", "1 2 0.25\n1 2 0.5\n3 3 1.0 extra words\n3 3 .5D0\n");
  opt().lbin = false;
  const sparse::densem r = read_back("repeat.txt");
  // The sums are 0.25 + 0.5 = 0.75 and 1.0 + 0.5 = 1.5. The second also shows that words after the
  // third are ignored and that a D exponent is read as a number.
  EXPECT_EQ(r.at(1, 2), 0.75);
  EXPECT_EQ(r.at(2, 1), 0.75);
  EXPECT_EQ(r.at(3, 3), 1.5);
  matrix_info rec = genomic_matrices_state().G;
  rec.name = "twice.txt";
  sparse::densem m;
  EXPECT_EQ(expect_stop([&] { read_matrix_densem(m, rec, kGrmOrder); }), std::string(grm_msg::kMixed) + "\n");
  // A diagonal element fits either triangle, so the first record decides nothing; the second is
  // below the diagonal and the third above it, which is the conflict.
  write_file("mixed.bin",
             frame(i32(1) + i32(1) + f64(1)) + frame(i32(2) + i32(1) + f64(1)) + frame(i32(1) + i32(3) + f64(1)));
  EXPECT_EQ(expect_stop([&] { read_ijval_densem(m, "mixed.bin", true); }), std::string(grm_msg::kMixed) + "\n");
}

// The dense layout byte for byte: the sequential form, the stream form, the
// default and the given header values, and the T variant.
TEST_F(GrmFiles, DenseLayoutBytes) {
  const int32_t n = 3;
  const sparse::densem g = random_symmetric(n, 7);
  std::string matrix;
  // The values go in column by column. As the matrix is symmetric, the element order is really put
  // to the test only by the T matrix further down.
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i) matrix += f64(g.at(i, j));
  // The header is a 10-character tag, the order, five doubles and five integers: 10 + 4 + 40 + 20
  // = 74 bytes. Values not given by the caller are 1.0 for the doubles and 0 for the integers.
  const std::string default_header = std::string("DUMMY     ") + i32(n) + f64(1.0) + f64(1.0) + f64(1.0) +
                                     f64(1.0) + f64(1.0) + std::string(20, '\0');
  capture_stdout([&] { printGmA22_densem(g, "seq", wopt("full", true)); });
  const std::string seq = read_file("seq");
  // Hexadecimal 4A is 74, the length of the header record. The explicit length 4 is needed because
  // the literal holds zero bytes, at which the string would otherwise end.
  EXPECT_EQ(seq.substr(0, 4), std::string("\x4A\x00\x00\x00", 4));
  EXPECT_EQ(seq.size(), static_cast<size_t>(4 + 74 + 4 + 4 + 8 * n * n + 4));
  EXPECT_EQ(seq, frame(default_header) + frame(matrix));

  // Fewer values than the header has room for are given on purpose: two of five doubles and one of
  // five integers. The rest must keep their defaults, so three 1.0 and sixteen zero bytes follow
  // them.
  const double tuned[2] = {-0.125, 1.0625};
  const int32_t ints[1] = {7};
  opt().lsave_stream = true;
  capture_stdout([&] {
    GrmWriteOptions o = wopt("full", true, "", "GINVERSE");
    o.extra_r_info = tuned;
    o.extra_i_info = ints;
    printGmA22_densem(g, "str", o);
  });
  const std::string str = read_file("str");
  // A stream file has no length words, so it is the 74 header bytes followed directly by the 72
  // bytes of the matrix.
  EXPECT_EQ(str.size(), static_cast<size_t>(74 + 8 * n * n));
  EXPECT_EQ(str, std::string("GINVERSE  ") + i32(n) + f64(-0.125) + f64(1.0625) + f64(1.0) + f64(1.0) + f64(1.0) +
                     i32(7) + std::string(16, '\0') + matrix);
  opt().lsave_stream = false;
  EXPECT_FALSE(is_grm_stream("seq"));
  EXPECT_TRUE(is_grm_stream("str"));

  // T: rows by columns, header word 78, always sequential.
  runtime::Matrix<double> t(2, 3);
  // The six values run from -1.0 to 1.5 in steps of 0.5 and are all different, so a wrong element
  // order or swapped dimensions would change the bytes.
  for (int64_t j = 0; j < 3; ++j)
    for (int64_t i = 0; i < 2; ++i) t(i, j) = 0.5 * static_cast<double>(i + 2 * j) - 1.0;
  opt().lsave_stream = true;
  capture_stdout([&] { print_relmat_r8(t, "tmat", wopt("full", true, "", "TMATRIX   ")); });
  const std::string tm = read_file("tmat");
  // The T header holds a second dimension, which adds four bytes to the 74 of the square header.
  EXPECT_EQ(word_at(tm, 0), 78);
  std::string tvalues;
  for (double v : t.values()) tvalues += f64(v);
  EXPECT_EQ(tm, frame(std::string("TMATRIX   ") + i32(2) + i32(3) + f64(1.0) + f64(1.0) + f64(1.0) + f64(1.0) +
                      f64(1.0) + std::string(20, '\0')) +
                    frame(tvalues));
  // The probe answers true for this file although it was written as sequential records, so a true
  // answer does not by itself show that a file has no length words.
  EXPECT_TRUE(is_grm_stream("tmat"));
  // A view into a larger array is written through one contiguous copy.
  runtime::Matrix<double> wide(4, 3, 9.0);
  // The block starts at row 1 of a 4 by 3 array filled with 9.0. If the writer ignored the gap
  // between columns, some of those nines would land in the file.
  for (int64_t j = 0; j < 3; ++j)
    for (int64_t i = 0; i < 2; ++i) wide(i + 1, j) = t(i, j);
  capture_stdout(
      [&] { print_relmat_r8(wide.ref().block(1, 0, 2, 3), "tview", wopt("full", true, "", "TMATRIX   ")); });
  EXPECT_EQ(read_file("tview"), tm);

  // Six extra values are refused before any file is made.
  const double six[6] = {1, 2, 3, 4, 5, 6};
  // The header has five places for doubles, so six is the smallest count that does not fit.
  GrmWriteOptions six_values = wopt("full", true);
  six_values.extra_r_info = six;
  EXPECT_EQ(expect_stop([&] { printGmA22_densem(g, "six", six_values); }),
            std::string(grm_msg::kExtraTooBig) + "\n");
  EXPECT_FALSE(exists("six"));
}

// Text layouts byte for byte on a 2 by 2 matrix.
TEST_F(GrmFiles, TextLayoutBytes) {
  sparse::densem g;
  sparse::init_densem(g, 2);
  g.at(1, 1) = 1.5;
  g.at(1, 2) = g.at(2, 1) = -0.25;
  g.at(2, 2) = 12.0625;
  // The codes fall from 9 to 4 while the positions rise, so the renumbered output must swap the
  // pair to put the smaller code first.
  genomic_genotype_store().GenId = {9, 4};
  genomic_pedigree().origid[9] = "A9";
  genomic_pedigree().origid[4] = "B4";
  capture_stdout([&] {
    printGmA22_densem(g, "rows", wopt(std::nullopt));
    printGmA22_densem(g, "ijv", wopt("internal", false, "z"));
    printGmA22_densem(g, "ren", wopt("internal", false, "r"));
    printGmA22_densem(g, "orig", wopt("internal", false, "o"));
    print_densem_with_ids(g, "old", wopt("internal"));
    print_densem_with_ids(g, "oldorig", wopt("internal", false, "o"));
    print_densem_with_ids(g, "oldrows", wopt(std::nullopt));
  });
  // Without a mode the text file holds the matrix itself, one row per line, each value twelve
  // characters wide with four decimals.
  EXPECT_EQ(read_file("rows"), "      1.5000     -0.2500\n     -0.2500     12.0625\n");
  EXPECT_EQ(read_file("oldrows"), read_file("rows"));
  EXPECT_EQ(read_file("ijv"), "1 1 1.500000000000\n1 2 -.250000000000\n2 2 12.062500000000\n");
  // Codes 9 and 4: the pair once, smaller code first, and both diagonals.
  EXPECT_EQ(read_file("ren"), "9 9 1.500000000000\n4 9 -.250000000000\n4 4 12.062500000000\n");
  // With identifiers the off-diagonal pair appears in both orders, four lines in all, where the
  // plain triplets above hold one triangle and three lines.
  EXPECT_EQ(read_file("orig"), "A9 A9 1.50000000\nB4 A9 -.25000000\nA9 B4 -.25000000\nB4 B4 12.06250000\n");
  // The older layout lists the full square column by column: row, column, their two codes, then
  // the value. It writes -0.25 with a leading zero, which the newer layout leaves out.
  EXPECT_EQ(read_file("old"),
            "         1         1         9         9      1.500000000000\n"
            "         2         1         4         9     -0.250000000000\n"
            "         1         2         9         4     -0.250000000000\n"
            "         2         2         4         4     12.062500000000\n");
  // Identifiers are padded to 25 characters here. The value keeps ten significant digits, so its
  // decimals change with its size: nine for 1.5, ten for 0.25 and eight for 12.0625.
  const std::string a9 = "A9" + std::string(23, ' '), b4 = "B4" + std::string(23, ' ');
  EXPECT_EQ(read_file("oldorig"), a9 + " " + a9 + " 1.500000000\n" + b4 + " " + a9 + " -0.2500000000\n" + a9 + " " +
                                      b4 + " -0.2500000000\n" + b4 + " " + b4 + " 12.06250000\n");
}

// Text triplets of awkward values (every magnitude, signed zeros, ties,
// values that round up across digits, specials) hold exactly the lines the
// run-time layer's format writes, in all three writers that use it.
TEST_F(GrmFiles, TextTripletsAreTheFormatsLines) {
  constexpr int32_t n = 40;
  std::mt19937_64 gen(83);
  // Several entries sit on an edge of twelve decimals: 0.0001220703125 ends in a 5 at the
  // thirteenth and is an exact tie, 0.9999999999996 rounds up to 1, -99.9999999999996 gains a
  // digit as -100, and -1e-13 rounds to a negative zero.
  const std::array<double, 12> odd = {0.0,
                                      -0.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -1e300,
                                      0.0001220703125,
                                      0.9999999999996,
                                      -99.9999999999996,
                                      8999999.999999999,
                                      9000000.25,
                                      4.9e-324,
                                      -1e-13};
  sparse::densem g;
  sparse::init_densem(g, n);
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      // The top 53 bits scaled by 2 to the power -53 give a fraction from 0 up to but not
      // including 1, and the factor runs from 1e-15 to 1e8. About a quarter of the values are then
      // replaced by an odd one, and about half change sign.
      double v = static_cast<double>(gen() >> 11) * 0x1p-53 * std::pow(10.0, static_cast<int>(gen() % 24) - 15);
      if (gen() % 4 == 0) v = odd[gen() % odd.size()];
      if (gen() & 1) v = -v;
      g.at(i, j) = v;
      g.at(j, i) = v;
    }
  runtime::Matrix<double> t(7, 9);
  // Every eleventh stored value is taken, so the last index is 62 * 11 = 682, well inside the 1600
  // values of g.
  for (int64_t k = 0; k < 63; ++k) t.data()[k] = g.a.data()[k * 11];
  capture_stdout([&] {
    printGmA22_densem(g, "ijv", wopt("internal"));
    printGmA22_densem(g, "ren", wopt("internal", false, "r"));
    print_relmat_r8(t, "t.txt", wopt("internal"));
  });
  // The expected lines come from the general formatter with the same format text, so any shortcut
  // in the writers must agree with it to the last character.
  const runtime::Format& f = runtime::cached_format(kIjvalTextFormat);
  auto add_line = [&](std::string& out, int32_t i, int32_t j, double v) {
    const std::array items{runtime::out_item(i), runtime::out_item(j), runtime::out_item(v)};
    runtime::format_append(out, f, items);
    out.push_back('\n');
  };
  std::string ijv, ren, tt;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) add_line(ijv, i, j, g.at(i, j));
  // All pairs are visited and the one with the smaller code first is kept. Codes fall with
  // position, so these are the elements with i >= j: positions 2 and 1 become the line for codes
  // 59 and 60.
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= n; ++i)
      if (code_of(i) <= code_of(j)) add_line(ren, code_of(i), code_of(j), g.at(i, j));
  // The T text file goes row by row, while the triplets of the square matrix go column by column.
  for (int32_t i = 1; i <= 7; ++i)
    for (int32_t j = 1; j <= 9; ++j) add_line(tt, i, j, t(i - 1, j - 1));
  EXPECT_EQ(read_file("ijv"), ijv);
  EXPECT_EQ(read_file("ren"), ren);
  EXPECT_EQ(read_file("t.txt"), tt);
  // These two checks guard the data: they fail if the random choice left out NaN or a negative
  // zero, in which case the comparisons above would prove less.
  EXPECT_NE(ijv.find("NaN"), std::string::npos);
  EXPECT_NE(ijv.find(" -.000000000000\n"), std::string::npos);
}

// Binary triplets: skip_zero drops +0.0 and -0.0 and keeps NaN; the older
// triplets and the T internal records hold every element.
TEST_F(GrmFiles, TripletRecordCounts) {
  sparse::densem g = random_symmetric(4, 11);
  g.at(1, 2) = g.at(2, 1) = 0.0;
  g.at(2, 3) = g.at(3, 2) = -0.0;
  g.at(3, 4) = g.at(4, 3) = std::numeric_limits<double>::quiet_NaN();
  capture_stdout([&] {
    printGmA22_densem(g, "all", wopt("internal", true));
    printGmA22_densem(g, "skip", wopt("internal", true, "z"));
    print_densem_with_ids(g, "old", wopt("internal", true));
  });
  // The upper triangle of a 4 by 4 matrix has 10 elements, each a 24-byte record. Skipping the two
  // zeros leaves 8.
  EXPECT_EQ(read_file("all").size(), 10u * 24u);
  const std::string skip = read_file("skip");
  ASSERT_EQ(skip.size(), 8u * 24u);
  bool nan_seen = false;
  for (size_t r = 0; r < 8; ++r) {
    // Each record starts with its 4-byte length, so the row is at offset 4, the column at 8 and
    // the value at 12.
    const int32_t i = word_at(skip, 24 * r + 4), j = word_at(skip, 24 * r + 8);
    EXPECT_LE(i, j);
    EXPECT_FALSE((i == 1 && j == 2) || (i == 2 && j == 3));
    nan_seen = nan_seen || (i == 3 && j == 4 && std::isnan(real_at(skip, 24 * r + 12)));
  }
  EXPECT_TRUE(nan_seen);
  const std::string old = read_file("old");
  // The older layout stores all 16 elements. Two indices, two codes and a double make 24 bytes, or
  // 32 with the length words.
  ASSERT_EQ(old.size(), 16u * 32u);
  EXPECT_EQ(old.substr(0, 32), frame(i32(1) + i32(1) + i32(code_of(1)) + i32(code_of(1)) + f64(g.at(1, 1))));
  EXPECT_EQ(old.substr(32, 32), frame(i32(2) + i32(1) + i32(code_of(2)) + i32(code_of(1)) + f64(g.at(2, 1))));
  runtime::Matrix<double> t(2, 2, 0.0);
  t(1, 0) = 3.0;
  // With skip_zero the binary file holds just the one nonzero element, t(1, 0), which is row 2 and
  // column 1 in the file. The text file is written without the flag and so lists the three zeros
  // too.
  capture_stdout([&] {
    print_relmat_r8(t, "tint", wopt("internal", true, "z"));
    print_relmat_r8(t, "tint.txt", wopt("internal"));
  });
  EXPECT_EQ(read_file("tint"), frame(i32(2) + i32(1) + f64(3.0)));
  EXPECT_EQ(read_file("tint.txt"), "1 1 .000000000000\n1 2 .000000000000\n2 1 3.000000000000\n2 2 .000000000000\n");
}

// The exact lines of the usual failures of a read.
TEST_F(GrmFiles, ReadFailureLines) {
  const sparse::densem g = random_symmetric(kGrmOrder, 3);
  capture_stdout([&] { printGmA22_densem(g, "G", wopt("full", true, "", "GMATRIX   ")); });
  sparse::densem m;
  // The Gi record expects the tag GINVERSE, so a file written as GMATRIX must be refused although
  // its layout and size are right.
  matrix_info gi = genomic_matrices_state().Gi;
  gi.name = "G";
  EXPECT_EQ(expect_stop([&] { read_matrix_densem(m, gi, kGrmOrder); }),
            "Wrong file or format\n header in the file:GMATRIX   ; expected header:GINVERSE  \n");
  const matrix_info gr = genomic_matrices_state().G;
  EXPECT_EQ(expect_stop([&] { read_matrix_densem(m, gr, kGrmOrder - 1); }),
            "Wrong file or format\n size of A22:          50 ; the current genotyped animals          49\n");
  // The size is checked before the matrix is set up, so the refused reads leave m empty.
  EXPECT_EQ(m.n, 0);
  matrix_info missing = gr;
  missing.name = "no_such_file";
  EXPECT_EQ(expect_stop([&] { read_matrix_densem(m, missing, kGrmOrder); }),
            "Error in open \"no_such_file\" file not exist\n");
  EXPECT_EQ(expect_stop([] { open_error_stop("absent  "); }), "Error in open \"absent\" file not exist\n");
  // A file without elements is an error and not a matrix of zeros. The message names the format
  // and columns that the called reader expects, so the two readers differ in their last line.
  write_file("empty", "");
  EXPECT_EQ(expect_stop([&] { read_ijval_densem(m, "empty", true); }),
            "            0 elements read from: empty\n No elements read from matrix !!!!\n"
            " Check file to be in BINARY format with columns: i j val\n");
  EXPECT_EQ(expect_stop([&] { READGmA22_DENSEM(m, "empty", false); }),
            "            0 elements read from: empty\n No elements read from matrix !!!!\n"
            " Check file to be in ASCII format delimited with blank with columns: i j li lj val\n");
  // A stream header of the right tag that is cut short asks for a new file.
  write_file("cut", std::string("GMATRIX   ") + i32(kGrmOrder));
  matrix_info cut = gr;
  cut.name = "cut";
  // The file has 14 bytes, the tag and the order, while a full stream header takes 74.
  EXPECT_EQ(expect_stop([&] { read_matrix_densem(m, cut, kGrmOrder); }), std::string(grm_msg::kRecreate) + "\n");
}

// With the dense probe on, a binary triplet file is taken for a stream: one
// of 74 bytes or more meets the dense reader, which refuses its header; a
// shorter one goes on to the triplet reader.
TEST_F(GrmFiles, BinaryTripletsUnderTheDenseProbe) {
  std::string three, four;
  for (int32_t k = 1; k <= 4; ++k) {
    // Every record is 24 bytes, so three make 72 and four make 96, one count on each side of the
    // 74-byte header. Record k holds element (k, k + 1) with the value k / 2.
    const std::string rec = frame(i32(k) + i32(k + 1) + f64(0.5 * k));
    if (k < 4) three += rec;
    four += rec;
  }
  ASSERT_LT(three.size(), 74u);
  ASSERT_GE(four.size(), 74u);
  write_file("three", three);
  write_file("four", four);
  const sparse::densem m3 = read_back("three");
  EXPECT_EQ(m3.at(1, 2), 0.5);
  // The file lists element (3, 4) only, so this also checks that the reader fills the mirrored
  // place.
  EXPECT_EQ(m3.at(4, 3), 1.5);
  matrix_info rec = genomic_matrices_state().G;
  rec.name = "four";
  sparse::densem m;
  const std::string out = expect_stop([&] { read_matrix_densem(m, rec, kGrmOrder); });
  EXPECT_EQ(out.substr(0, 21), "Wrong file or format\n");
  EXPECT_NE(out.find(" header in the file:"), std::string::npos);
  // The same file is read as triplets with the probe off.
  opt().ldense_bin = false;
  EXPECT_EQ(read_back("four").at(5, 4), 2.0);
}

// A matrix record past the subrecord limit is split by the writer and joined
// by the reader, and a dense file read in between does not steer the next.
TEST_F(GrmFiles, SubrecordsOfALongMatrixRecord) {
  const sparse::densem g = random_symmetric(kGrmOrder, 99);
  runtime::set_subrecord_limit(4096);
  capture_stdout([&] { printGmA22_densem(g, "split", wopt("full", true, "", "GMATRIX   ")); });
  const std::string bytes = read_file("split");
  // The matrix takes 8 * 50 * 50 = 20000 bytes, which needs five pieces of at most 4096. Each
  // piece has two length words, so the file has 82 + 20000 + 40 = 20122 bytes, where 82 is the
  // unsplit header record.
  const int64_t payload = 8LL * kGrmOrder * kGrmOrder;
  const int64_t pieces = (payload + 4095) / 4096;
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), 82 + payload + 8 * pieces);
  EXPECT_EQ(word_at(bytes, 82), -4096);  // more subrecords follow
  expect_same(read_back("split"), g, 0.0, "subrecords");
  // The reader must join the pieces by the signs and lengths stored in the file and not by the
  // limit in force, so the same file has to read back under a different limit.
  runtime::set_subrecord_limit(2147483647);
  expect_same(read_back("split"), g, 0.0, "subrecords read under the default limit");
  capture_stdout([&] { printGmA22_densem(g, "after", wopt("internal", true)); });
  opt().ldense_bin = false;
  expect_same(read_back("after"), g, 0.0, "triplets after a dense file");
}

// A write that fails midway (a file-size limit stands in for a full disk)
// stops the run and leaves no file, not even the temporary one.
TEST_F(GrmFiles, FailedWriteLeavesNoFile) {
  const sparse::densem g = random_symmetric(kGrmOrder, 1);
  const size_t before = files_here();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with an error instead, which the writers can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The dense file would take 20090 bytes and the text file more, so both pass the limit after
  // part of the data is out. Only the soft limit is lowered, which lets the old value be restored
  // later.
  small.rlim_cur = 8192;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string dense = expect_stop([&] { printGmA22_densem(g, "G.bin", wopt("full", true)); });
  const std::string text = expect_stop([&] { printGmA22_densem(g, "G.txt", wopt("internal")); });
  // The limit and the signal handler are restored before the results are checked, so they cannot
  // hinder output of the test program itself.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  // The 5 is the length of the file name. The comparison ends there, so any text after the name is
  // left open.
  EXPECT_EQ(dense.substr(0, grm_msg::kWriteFailed.size() + 5), std::string(grm_msg::kWriteFailed) + "G.bin");
  EXPECT_EQ(text.substr(0, grm_msg::kWriteFailed.size() + 5), std::string(grm_msg::kWriteFailed) + "G.txt");
  EXPECT_EQ(files_here(), before);
}

// Requests that would leave an empty or useless file are refused before the
// file is created.
TEST_F(GrmFiles, RefusedRequestsCreateNoFile) {
  const sparse::densem g = random_symmetric(4, 2);
  const runtime::Matrix<double> t(3, 2, 1.0);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string first_line;
  };
  const Case cases[] = {
      {"unknown mode", [&] { printGmA22_densem(g, "f", wopt("sparse", true)); },
       std::string(grm_msg::kUnknownMode) + "sparse"},
      {"no mode, binary", [&] { printGmA22_densem(g, "f", wopt(std::nullopt, true)); },
       std::string(grm_msg::kUndefinedMode)},
      {"internal stream",
       [&] {
         opt().lsave_stream = true;
         printGmA22_densem(g, "f", wopt("internal", true));
       },
       std::string(grm_msg::kInternalStream)},
      {"no file name", [&] { printGmA22_densem(g, "   ", wopt("full", true)); }, std::string(grm_msg::kNoFileName)},
      {"older writer, full", [&] { print_densem_with_ids(g, "f", wopt("full")); },
       std::string(grm_msg::kOldFullMode) + "full"},
      {"older writer, no mode, binary", [&] { print_densem_with_ids(g, "f", wopt(std::nullopt, true)); },
       std::string(grm_msg::kOldNoMode)},
      {"older writer, binary identifiers", [&] { print_densem_with_ids(g, "f", wopt("internal", true, "o")); },
       std::string(grm_msg::kOldBinaryOrigId)},
      {"T text full", [&] { print_relmat_r8(t, "f", wopt("full")); }, std::string(grm_msg::kTTextMode)},
      {"T text, no mode", [&] { print_relmat_r8(t, "f", wopt(std::nullopt)); }, std::string(grm_msg::kTTextMode)},
      {"T renumbered text", [&] { print_relmat_r8(t, "f", wopt("internal", false, "r")); },
       std::string(grm_msg::kTRenumbered)},
      {"T identifiers", [&] { print_relmat_r8(t, "f", wopt("internal", true, "o")); },
       std::string(grm_msg::kTOrigId)},
      {"T no mode, binary", [&] { print_relmat_r8(t, "f", wopt(std::nullopt, true)); },
       std::string(grm_msg::kUndefinedMode)},
      {"identifiers of a matrix larger than the genotyped animals",
       [&] {
         // With 51 rows and 50 genotyped animals the last position has no identifier, so the
         // request must be refused before the first line is written.
         sparse::densem big;
         sparse::init_densem(big, kGrmOrder + 1);
         printGmA22_densem(big, "f", wopt("internal", false, "o"));
       },
       std::string(grm_msg::kIdsMissing)},
  };
  for (const Case& c : cases) {
    const std::string out = expect_stop(c.call);
    // The message must stand at the very start of the first line, or right after one leading blank
    // if the output begins with one. For that reason the position found is compared with 0 or 1
    // and not just tested for a match.
    EXPECT_EQ(out.substr(0, out.find('\n')).find(c.first_line), out[0] == ' ' ? 1u : 0u) << c.name << ": " << out;
    EXPECT_EQ(files_here(), 0u) << c.name;
    // One case turns the stream switch on and its call stops before it could turn it off again, so
    // the loop does it for the next case.
    opt().lsave_stream = false;
  }
}

// Files whose elements cannot be placed are rejected with a message.
TEST_F(GrmFiles, RejectedFiles) {
  // Code 3 is one of the ten without a genotype position, so the database knows the identifier but
  // the matrix has no row for it. This must give a different message from an unknown name.
  const std::string lost = id_of_code(3);  // in the pedigree, without genotypes
  const std::string known = id_of_code(code_of(1));
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(sparse::densem&, const std::string&)> read;
    std::string expected;  // a text the output must hold
  };
  // Each helper fixes one reader and its format, so the cases can go straight to it without
  // setting options. Only probe takes the way through the dispatch, with the default options.
  auto ijv_text = [](sparse::densem& m, const std::string& f) { read_ijval_densem(m, f, false); };
  auto ijv_bin = [](sparse::densem& m, const std::string& f) { read_ijval_densem(m, f, true); };
  auto old_text = [](sparse::densem& m, const std::string& f) { READGmA22_DENSEM(m, f, false); };
  auto old_bin = [](sparse::densem& m, const std::string& f) { READGmA22_DENSEM(m, f, true); };
  auto id_text = [](sparse::densem& m, const std::string& f) { read_ijval_origid_text(m, f); };
  auto id_bin = [](sparse::densem& m, const std::string& f) { read_ijval_origid(m, f, true, true); };
  auto probe = [](sparse::densem& m, const std::string& f) {
    matrix_info rec = genomic_matrices_state().G;
    rec.name = f;
    read_matrix_densem(m, rec, kGrmOrder);
  };
  // Binary identifiers fill 25 characters each, so the 12 characters of this one need 13 blanks.
  const std::string pad = std::string(25 - lost.size(), ' ');
  // The cases cover bad indices, missing words, unreadable numbers, wrong record lengths and
  // unknown identifiers. In the layout case the record has 24 bytes of data where a triplet has
  // 16; in the cut case the length word announces 24 bytes but three follow.
  const Case cases[] = {
      {"index 0", "1 1 1.0\n0 2 1.0\n", ijv_text, std::string(grm_msg::kIndexOutside)},
      {"index past n", frame(i32(1) + i32(kGrmOrder + 1) + f64(1)), ijv_bin, std::string(grm_msg::kIndexOutside)},
      {"two words", "1 1 1.0\n2 2\n", ijv_text, std::string(grm_msg::kFewWords)},
      {"empty line", "1 1 1.0\n\n2 2 1.0\n", ijv_text, std::string(grm_msg::kFewWords)},
      {"not a number", "1 1 1.0\n2 x 1.0\n", ijv_text, "Wrong file format\n in line 2 of file: "},
      {"a value cut by a slash", "1 1 1.0\n2 2 /\n", ijv_text, "Wrong file format\n in line 2 of file: "},
      {"a repeat count", "1 1 1.0\n2 2 2*0.5\n", ijv_text, "Wrong file format\n in line 2 of file: "},
      {"record of another layout", frame(i32(1) + i32(1) + i32(9) + i32(9) + f64(1)), ijv_bin,
       "Wrong file format\n in record 1 of file: "},
      {"old record cut short",
       frame(i32(1) + i32(1) + i32(code_of(1)) + i32(code_of(1)) + f64(1)) + i32(24) + "abc", old_bin,
       "Wrong file format\n in record 2 of file: "},
      {"old index past n", frame(i32(kGrmOrder + 10) + i32(1) + i32(1) + i32(code_of(1)) + f64(1)), old_bin,
       std::string(grm_msg::kIndexOutside)},
      {"old codes that differ", "1 1 11 12 1.0\n", old_text, ""},
      {"old line of four words", "1 1 60 60\n", old_text, std::string(grm_msg::kFewWords)},
      {"identifier without genotypes", lost + " " + known + " 1.0\n", id_text,
       std::string(grm_msg::kOrigIdError) + " " + lost + " " + grm_msg::kNoGenotypes.data() + "\n"},
      {"identifier unknown", "Nobody " + known + " 1.0\n", id_text,
       std::string(grm_msg::kOrigIdError) + " Nobody " + grm_msg::kNotFound.data() + "\n"},
      {"identifier split by a blank", known + " " + "Cow 1 1.0\n", id_text, std::string(grm_msg::kSplitId)},
      {"two identifiers only", known + " " + known + "\n", id_text, std::string(grm_msg::kFewWords)},
      {"binary identifier without genotypes",
       frame(known + std::string(25 - known.size(), ' ') + lost + pad + f64(1)), id_bin,
       std::string(grm_msg::kNoGenotypes)},
      {"file shorter than four bytes", "\x4A", probe, std::string(grm_msg::kShortFile) + "f"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string file = "f" + std::to_string(++k);
    write_file(file, c.bytes);
    sparse::densem m;
    const std::string out = expect_stop([&] { c.read(m, file); });
    // An empty text marks the case whose message contains the file name, which is known only
    // inside the loop. Both positions are 1 there, and position 1 has code 60, not the 11 and 12
    // in the file.
    std::string expected = c.expected;
    // The older triplets name the file and both positions with their codes.
    if (expected.empty()) expected = std::string(grm_msg::kGenIdMismatch) + file + " 1 60 1 60 or other format\n";
    EXPECT_NE(out.find(expected), std::string::npos) << c.name << ": " << out;
    // The readers share this unit number, so a read that stops must still close it or the next
    // case would find it in use.
    EXPECT_FALSE(runtime::unit_is_open(kGrmUnit)) << c.name;
  }
}

// The G-inverse header carries the tuning of G to A22; with a message level
// the dispatch tells its settings, the probe's answer and the header it read.
TEST_F(GrmFiles, TunedHeaderAndReadMessages) {
  const sparse::densem g = random_symmetric(3, 4);
  genomic_genotype_store().n_genotyped = 3;
  opt().tuned_g_a = -0.0625;
  opt().tuned_g_b = 1.125;
  // The five values are the two tuning numbers a and b followed by ones, as the offsets checked
  // below show.
  const std::array<double, 5> extra = tuned_g_extra_r_info();
  GrmWriteOptions o = wopt("full      ", true, "", genomic_matrices_state().Gi.tag);
  o.extra_r_info = extra;
  capture_stdout([&] { printGmA22_densem(g, "Gi", o); });
  const std::string bytes = read_file("Gi");
  EXPECT_EQ(bytes.substr(4, 14), std::string("GINVERSE  ") + i32(3));
  // The first double follows the 4-byte length word, the 10-character tag and the 4-byte order,
  // which puts it at offset 18 and the next ones at 26 and 34.
  EXPECT_EQ(real_at(bytes, 18), -0.0625);
  EXPECT_EQ(real_at(bytes, 26), 1.125);
  EXPECT_EQ(real_at(bytes, 34), 1.0);
  opt().msg = 1;
  sparse::densem m;
  std::string out = capture_stdout([&] { read_matrix_densem(m, genomic_matrices_state().Gi, 3); });
  // The elapsed time differs from run to run, so the text is cut where that line begins and the
  // rest can be compared exactly.
  out = out.substr(0, out.rfind("       elapsed time="));
  // The settings shown are the defaults, as the test changes only the tuning and the message
  // level. The first extra value, -0.0625, is a tie at three decimals and appears as -0.062,
  // rounded to the even digit.
  EXPECT_EQ(out,
            " ldense_bin T\n lnewfmt T\n lbin T\n lorigID F\n lorigid_db F\n lsave_stream F\n"
            " is_grm_stream file: Gi F\n"
            "new format\n"
            "\n Information from dense full storage binary matrix\n"
            "   Access: sequential\n"
            "   Header: GINVERSE  \n"
            "   Size: 3\n"
            "   Extra_r_info: -0.062  1.125  1.000  1.000  1.000\n"
            "   Extra_i_info: 0 0 0 0 0\n");
  expect_same(m, g, 0.0, "G-inverse");
}

}  // namespace
}  // namespace orvex::genomic
