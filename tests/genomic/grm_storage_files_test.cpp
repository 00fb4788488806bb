// Matrix files of the packed-triangle and hash storages, the T factor's
// readers, the file and storage guards and the original-ID table: files built
// outside the program (Python struct, tests/data/genomic/t_matrix) read
// exactly, text against golden files byte for byte, round trips, and the
// refusals of files and matrices that cannot be placed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_checks.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "genomic/origid_table.h"
#include "genomic/relmat_storage_files.h"
#include "genomic/t_matrix_readers.h"
#include "hashing/db_hash.h"
#include "runtime/big_alloc.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {
namespace {

using test::capture_stdout;
using test::expect_stop;
using test::read_file;
using test::write_file;

const std::string kTData = std::string(ORVEX_TEST_DATA) + "/genomic/t_matrix/";
const std::string kRelmatData = std::string(ORVEX_TEST_DATA) + "/genomic/relmat/";

// Genotyped animals 1..4 carry the pedigree codes 7, 3, 9, 5 of a pedigree of
// ten animals; code 1 has no genotypes.
constexpr int32_t kCodes[] = {7, 3, 9, 5};
constexpr int32_t kGenotyped = 4;

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string framed(const std::string& data) {
  return le32(static_cast<int32_t>(data.size())) + data + le32(static_cast<int32_t>(data.size()));
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The values of the T file built in Python: element (i, j) of the 3 x 4 file.
double t_value(int i, int j) { return static_cast<double>(i * 10 + j) + 0.1 * i - 1.0 / (j + 2); }

// The count line of a reader, as a list-directed 64-bit count and the name.
std::string count_line(int64_t count, const std::string& name) {
  return runtime::list_directed_string(runtime::out_items(count, grm_msg::kElementsRead, name)) + "\n";
}

class GrmStorageFiles : public test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_genomic_pedigree();
    runtime::set_subrecord_limit(2147483647);
    GenotypeStore& gs = genomic_genotype_store();
    gs.n_genotyped = kGenotyped;
    GenomicPedigree& gp = genomic_pedigree();
    gp.ped = runtime::Matrix<int32_t>(10, 4);
    for (int32_t k = 1; k <= 10; ++k) gp.ped(k - 1, 0) = k;
    for (int32_t i = 1; i <= kGenotyped; ++i) {
      gs.GenId.push_back(kCodes[i - 1]);
      gp.ped(kCodes[i - 1] - 1, 3) = i;
    }
  }
  void TearDown() override {
    runtime::set_subrecord_limit(2147483647);
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_genomic_pedigree();
    InTempFolder::TearDown();
  }
  static bool exists(const std::string& f) { return std::filesystem::exists(f); }
};

// ---- guards ----

TEST_F(GrmStorageFiles, FileCheckWithAndWithoutStatus) {
  write_file("here", "x");
  bool status = false;
  EXPECT_EQ(capture_stdout([&] { check_file_or_stop("here   ", status); }), "");
  EXPECT_TRUE(status);
  EXPECT_EQ(capture_stdout([&] { check_file_or_stop("absent   ", status); }),
            "Error in open \"absent\" file not exist\n");
  EXPECT_FALSE(status);
  EXPECT_EQ(capture_stdout([] { check_file_or_stop("here"); }), "");
  EXPECT_EQ(expect_stop([] { check_file_or_stop("absent  "); }), "Error in open \"absent\" file not exist\n");
  // The readers' own check prints the same line.
  EXPECT_EQ(expect_stop([] { open_error_stop("absent  "); }), "Error in open \"absent\" file not exist\n");
  // A long name is used whole.
  const std::string longer(180, 'n');
  write_file(longer, "x");
  EXPECT_EQ(capture_stdout([&] { check_file_or_stop(longer, status); }), "");
  EXPECT_TRUE(status);
  EXPECT_EQ(expect_stop([&] { check_file_or_stop(longer.substr(0, 179)); }),
            "Error in open \"" + longer.substr(0, 179) + "\" file not exist\n");
}

TEST_F(GrmStorageFiles, StorageChecks) {
  const matrix_info g = GenomicMatrices{}.G;
  EXPECT_EQ(capture_stdout([&] { check_type_densem(g); }), "");
  EXPECT_EQ(expect_stop([&] { check_type_dense_symm(g); }), " Wrong Type: Genomic Matrix G densem\n");
  EXPECT_EQ(expect_stop([&] { check_type_sparse_hashm(g); }), " Wrong Type: Genomic Matrix G densem\n");
  matrix_info r = g;
  r.storage = "Densem";
  EXPECT_EQ(expect_stop([&] { check_type_densem(r); }), " Wrong Type: Genomic Matrix G Densem\n");
  r.storage = "dense_symm  ";
  r.title = "Packed   ";
  EXPECT_EQ(capture_stdout([&] { check_type_dense_symm(r); }), "");
  EXPECT_EQ(expect_stop([&] { check_type_densem(r); }), " Wrong Type: Packed G dense_symm\n");
  r.storage = "sparse_hashm";
  EXPECT_EQ(capture_stdout([&] { check_type_sparse_hashm(r); }), "");
}

TEST_F(GrmStorageFiles, OrigIdTableDeclaredOnce) {
  for (int round = 0; round < 2; ++round) {
    init_origid_db();
    const hashing::db_hash& t = genomic_pedigree().origid_db;
    EXPECT_EQ(t.nfields, 2);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.index_field, 1);
    EXPECT_EQ(t.names[0], "OrigID  ");
    EXPECT_EQ(t.names[1], "ren     ");
    EXPECT_EQ(t.fields[0].type, 1);
    EXPECT_EQ(t.fields[0].length, 25);
    EXPECT_EQ(t.fields[1].type, 2);
  }
  // The table then takes records.
  hashing::db_hash& t = genomic_pedigree().origid_db;
  hashing::align_db(t, 11);
  hashing::insert_el_char(t, "OrigID", "DEU000123456789");
  hashing::insert_el_int(t, "ren", 42);
  ASSERT_TRUE(hashing::find_el_char(t, "DEU000123456789"));
  int32_t code = 0;
  hashing::get_el_int(t, "ren", code);
  EXPECT_EQ(code, 42);
}

// ---- T, dense binary ----

TEST_F(GrmStorageFiles, TDenseFileReadExactly) {
  genomic_options_state().msg = 1;
  runtime::Matrix<double> t(2, 2, 9.0);
  const std::string out =
      capture_stdout([&] { read_dense_full_binary_r8(t, kTData + "t_seq.bin", kGenotyped, "TMATRIX   "); });
  ASSERT_EQ(t.rows(), 3);
  ASSERT_EQ(t.cols(), 4);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_TRUE(same_bits(t(i - 1, j - 1), t_value(i, j))) << i << "," << j;
  const std::string head =
      "\n Information from dense full storage binary matrix\n   Header: TMATRIX   \n   Size: 4\n"
      "   Extra_r_info:  0.500  1.250 -2.000  3.000  4.750\n   Extra_i_info: 1 -2 3 40 5\n       elapsed time=";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.size(), head.size() + 9);
  // Without messages only the elapsed time is printed.
  genomic_options_state().msg = 0;
  const std::string quiet =
      capture_stdout([&] { read_dense_full_binary_r8(t, kTData + "t_seq.bin", kGenotyped, "TMATRIX"); });
  EXPECT_EQ(quiet.substr(0, 20), "       elapsed time=");
  // The same values through subrecords of 40, 40 and 16 bytes.
  runtime::Matrix<double> s;
  capture_stdout([&] { read_dense_full_binary_r8(s, kTData + "t_split.bin", kGenotyped, "TMATRIX   "); });
  EXPECT_EQ(s, t);
  // A header of no rows gives T without rows.
  capture_stdout([&] { read_dense_full_binary_r8(s, kTData + "t_rows0.bin", kGenotyped, "TMATRIX   "); });
  EXPECT_EQ(s.rows(), 0);
  EXPECT_EQ(s.cols(), 4);
}

TEST_F(GrmStorageFiles, TDenseFileRefusals) {
  struct Case {
    const char* file;
    int32_t columns;
    const char* out;
  };
  const Case cases[] = {
      {"t_square74.bin", kGenotyped, " Wrong file format\n"},
      {"t_wrong_tag.bin", kGenotyped, " Wrong file or format\n"},
      {"t_wrong_cols.bin", kGenotyped, " Wrong file or format\n"},
      {"t_seq.bin", 5, " Wrong file or format\n"},
      {"t_cut.bin", kGenotyped, " Wrong file format\n"},
      {"t_short.bin", kGenotyped, " Wrong file format\n"},
      {"t_ijv.bin", kGenotyped, " Wrong file format\n"},
  };
  for (const Case& c : cases) {
    runtime::Matrix<double> t(2, 2, 1.0);
    runtime::set_stop_throws(true);
    ::testing::internal::CaptureStdout();
    int status = 0;
    try {
      read_dense_full_binary_r8(t, kTData + c.file, c.columns, "TMATRIX   ");
    } catch (const runtime::StopCalled& s) {
      status = s.status;
    }
    runtime::set_stop_throws(false);
    EXPECT_EQ(test::captured_stdout(), c.out) << c.file;
    EXPECT_EQ(status, 1) << c.file;
    EXPECT_EQ(t.rows() * t.cols(), 0) << c.file;
    EXPECT_FALSE(runtime::unit_is_open(kGrmUnit)) << c.file;
  }
  runtime::Matrix<double> t;
  EXPECT_EQ(expect_stop([&] { read_dense_full_binary_r8(t, "nothing_here", 4, "TMATRIX   "); }),
            "Error in open \"nothing_here\" file not exist\n");
}

// A T written with a lowered subrecord limit reads back through the split.
TEST_F(GrmStorageFiles, TRecordInSubrecords) {
  runtime::Matrix<double> t(37, kGenotyped);
  for (int64_t j = 0; j < t.cols(); ++j)
    for (int64_t i = 0; i < t.rows(); ++i) t(i, j) = 1.0 / static_cast<double>(3 + i + 7 * j);
  runtime::set_subrecord_limit(200);
  GrmWriteOptions o;
  o.mode = "full";
  o.binary = true;
  o.tag = "TMATRIX   ";
  capture_stdout([&] { print_relmat_r8(t, "T.bin", o); });
  const std::string bytes = read_file("T.bin");
  ASSERT_EQ(bytes.substr(86, 4), le32(-200));  // the matrix record is split
  runtime::Matrix<double> back;
  capture_stdout([&] { read_dense_full_binary_r8(back, "T.bin", kGenotyped, "TMATRIX   "); });
  EXPECT_EQ(back, t);
}

// ---- T, triplets ----

TEST_F(GrmStorageFiles, TTripletsTextAndBinary) {
  // Commas separate like blanks; the largest i comes before a smaller last
  // one; (1,2) twice keeps its last value; blank lines hold nothing.
  write_file("t.txt", "1 2 0.5\n5,1,1.5\n\n  1   2   0.7 extra\n2\t4 -0.25\n");
  runtime::Matrix<double> t;
  const std::string out = capture_stdout([&] { read_ijval_r8(t, "t.txt"); });
  EXPECT_EQ(out, count_line(4, "t.txt"));
  runtime::Matrix<double> want(5, kGenotyped);
  want(0, 1) = 0.7;
  want(4, 0) = 1.5;
  want(1, 3) = -0.25;
  EXPECT_EQ(t, want);
  // The same elements as binary records (built in Python).
  runtime::Matrix<double> b;
  EXPECT_EQ(capture_stdout([&] { read_ijval_r8(b, kTData + "t_ijv.bin", true); }),
            count_line(4, kTData + "t_ijv.bin"));
  EXPECT_EQ(b, want);
  // Original identifiers are ignored in text mode.
  capture_stdout([&] { read_ijval_r8_origid(b, "t.txt", false, true); });
  EXPECT_EQ(b, want);
  // A text file the T writer wrote reads back.
  runtime::Matrix<double> w(3, kGenotyped);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) w(i - 1, j - 1) = (i * 4 + j) / 64.0;
  GrmWriteOptions o;
  o.mode = "internal";
  capture_stdout([&] { print_relmat_r8(w, "tw.txt", o); });
  capture_stdout([&] { read_ijval_r8(b, "tw.txt"); });
  EXPECT_EQ(b, w);
}

TEST_F(GrmStorageFiles, TTripletRefusals) {
  write_file("empty", "");
  const std::string no_text =
      " No elements read from matrix !!!!\n"
      " Check file to be in ASCII format delimited with blank with columns: i j val\n";
  const std::string no_binary =
      " No elements read from matrix !!!!\n"
      " Check file to be in BINARY format with columns: i j val\n";
  runtime::Matrix<double> t;
  EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "empty"); }), count_line(0, "empty") + no_text);
  EXPECT_EQ(t.rows(), 0);
  EXPECT_EQ(t.cols(), kGenotyped);
  EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "empty", true); }), count_line(0, "empty") + no_binary);
  // Binary records with original identifiers are refused once, whatever the file holds.
  const std::string ijv = kTData + "t_ijv.bin";
  EXPECT_EQ(expect_stop([&] { read_ijval_r8_origid(t, ijv, true, true); }),
            " Orig ID in T matrix not implemented yet\n" + count_line(0, ijv) + no_binary);
  write_file("broken.bin", framed(le32(1) + le32(1) + le64(1.0)) + framed(le32(2)));
  EXPECT_EQ(expect_stop([&] { read_ijval_r8_origid(t, "broken.bin", true, true); }),
            " Orig ID in T matrix not implemented yet\n Wrong file format\n");
  EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "broken.bin", true); }), " Wrong file format\n");
  // A line that is not three numbers.
  write_file("bad.txt", "1 1 0.5\n2 x 0.5\n");
  EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "bad.txt"); }), " Wrong file format\n");
  write_file("few.txt", "1 1 0.5\n2 2\n");
  EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "few.txt"); }), " Wrong file format\n");
  // Elements outside T name the file and the element; nothing is placed.
  struct Outside {
    const char* text;
    const char* out;
  };
  const Outside outside[] = {{"1 1 1.0\n0 2 1.0\n",
                              " Wrong file format; element outside T; rows, columns:           1           4 ; "
                              "element:           0           2\n"},
                             {"3 0 1.0\n",
                              " Wrong file format; element outside T; rows, columns:           3           4 ; "
                              "element:           3           0\n"},
                             {"2 5 1.0\n",
                              " Wrong file format; element outside T; rows, columns:           2           4 ; "
                              "element:           2           5\n"},
                             {"-4 1 1.0\n",
                              " Wrong file format; element outside T; rows, columns:           0           4 ; "
                              "element:          -4           1\n"}};
  for (const Outside& o : outside) {
    write_file("out.txt", o.text);
    EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "out.txt"); }), std::string(o.out) + " file:out.txt\n") << o.text;
  }
  EXPECT_EQ(expect_stop([&] { read_ijval_r8(t, "nothing_here"); }),
            "Error in open \"nothing_here\" file not exist\n");
}

// ---- packed-triangle and hash files ----

sparse::dense_symm order3() {
  sparse::dense_symm s;
  sparse::init_dense_symm(s, 3);
  s.a = {1.5, -0.25, 0.125, 2.0, 1.0 / 3.0, -3.5};
  return s;
}

sparse::sparse_hashm hash_of(char storage, const std::vector<std::tuple<int32_t, int32_t, double>>& entries) {
  sparse::sparse_hashm h;
  sparse::init_hashm(h, kGenotyped, 64, std::string(1, storage));
  for (const auto& [r, c, v] : entries) sparse::hashm_add(v, r, c, h);
  return h;
}
const std::vector<std::tuple<int32_t, int32_t, double>> kUpper = {
    {3, 7, 0.5}, {7, 7, 1.25}, {5, 9, -0.75}, {3, 3, 2.0}, {9, 9, 1.0 / 3.0}};
const std::vector<std::tuple<int32_t, int32_t, double>> kFull = {
    {3, 7, 0.5}, {7, 3, 0.5}, {9, 5, -0.75}, {5, 5, 1.0}};

TEST_F(GrmStorageFiles, WholeRowsAgainstGoldenText) {
  capture_stdout([&] {
    print_relmat_dense_symm(order3(), "ds_rows");
    print_relmat_sparse_hashm(hash_of('u', kUpper), "hu_rows");
    print_relmat_sparse_hashm(hash_of('f', kFull), "hf_rows");
    print_relmat_dense_symm(order3(), "ds_int", "internal");
  });
  EXPECT_EQ(read_file("ds_rows"), read_file(kRelmatData + "dense_symm_rows.txt"));
  EXPECT_EQ(read_file("hu_rows"), read_file(kRelmatData + "hash_upper_rows.txt"));
  EXPECT_EQ(read_file("hf_rows"), read_file(kRelmatData + "hash_full_rows.txt"));
  EXPECT_EQ(read_file("ds_int"), read_file(kRelmatData + "dense_symm_triplets.txt"));
  // The conversion the hash writer uses.
  sparse::densem d;
  hashm_to_densem_by_position(hash_of('u', kUpper), d);
  ASSERT_EQ(d.n, kGenotyped);
  EXPECT_EQ(d.at(1, 2), 0.5);
  EXPECT_EQ(d.at(2, 1), 0.5);
  EXPECT_EQ(d.at(3, 4), -0.75);
  EXPECT_EQ(d.at(4, 3), -0.75);
  EXPECT_EQ(d.at(4, 4), 0.0);
}

// The symmetric matrix a hash matrix stands for, over codes a <= b: the sum
// of what it stores at (a, b) and, off the diagonal, at (b, a).
double folded(const sparse::sparse_hashm& h, int32_t a, int32_t b) {
  double v = sparse::get_hashm(a, b, h);
  if (a != b && h.storage == 'f') v += sparse::get_hashm(b, a, h);
  return v;
}

TEST_F(GrmStorageFiles, TripletRoundTrips) {
  // Values k/256 survive the twelve decimals of the text lines.
  sparse::dense_symm s;
  sparse::init_dense_symm(s, kGenotyped);
  for (size_t k = 0; k < s.a.size(); ++k) s.a[k] = (static_cast<double>(k) * 37.0 - 100.0) / 256.0;
  const auto upper = hash_of('u', kUpper);
  const auto full = hash_of('f', kFull);
  for (const bool binary : {false, true}) {
    const std::string tag = binary ? ".bin" : ".txt";
    capture_stdout([&] {
      print_relmat_dense_symm(s, "ds" + tag, "int", binary);
      print_relmat_sparse_hashm(upper, "hu" + tag, "internal", binary);
      print_relmat_sparse_hashm(full, "hf" + tag, "internal", binary);
    });
    sparse::dense_symm sb;
    EXPECT_EQ(capture_stdout([&] { read_gma22_dense_symm(sb, "ds" + tag, binary); }), count_line(10, "ds" + tag));
    EXPECT_EQ(sb.n, s.n);
    EXPECT_EQ(sb.a, s.a) << tag;
    for (const auto* h : {&upper, &full}) {
      const std::string f = (h == &upper ? "hu" : "hf") + tag;
      sparse::sparse_hashm hb;
      EXPECT_EQ(capture_stdout([&] { read_gma22_sparse_hashm(hb, f, binary); }), count_line(h->nel, f));
      EXPECT_EQ(hb.storage, 'u');
      for (int32_t a = 1; a <= 10; ++a)
        for (int32_t b = a; b <= 10; ++b)
          EXPECT_NEAR(folded(hb, a, b), folded(*h, a, b), binary ? 0.0 : 1e-12) << f << " " << a << "," << b;
    }
  }
  // Binary records as the layout frames them: positions, codes, value.
  EXPECT_EQ(read_file("ds.bin").substr(0, 32), framed(le32(1) + le32(1) + le32(7) + le32(7) + le64(s.a[0])));
}

TEST_F(GrmStorageFiles, WritersWithoutOutput) {
  const sparse::dense_symm s = order3();
  write_file("kept", "old contents\n");
  for (const char* mode : {"full", "Internal", "xyz"}) {
    capture_stdout([&] {
      print_relmat_dense_symm(s, "kept", mode);
      print_relmat_sparse_hashm(hash_of('u', kUpper), "kept", mode, true);
      print_relmat_dense_symm(s, std::string("new_") + mode, mode);
    });
    EXPECT_EQ(read_file("kept"), "old contents\n") << mode;
    EXPECT_TRUE(exists(std::string("new_") + mode)) << mode;
    EXPECT_EQ(read_file(std::string("new_") + mode), "") << mode;
  }
  // Order 0: empty files in every form.
  sparse::dense_symm empty;
  sparse::sparse_hashm none;
  sparse::init_hashm(none, 0, 16);
  capture_stdout([&] {
    print_relmat_dense_symm(empty, "e1", "int");
    print_relmat_dense_symm(empty, "e2");
    print_relmat_sparse_hashm(none, "e3", "int", true);
    print_relmat_sparse_hashm(none, "e4");
  });
  for (const char* f : {"e1", "e2", "e3", "e4"}) {
    EXPECT_TRUE(exists(f)) << f;
    EXPECT_EQ(read_file(f), "") << f;
  }
  // A name of 60 characters is used whole.
  const std::string name = "relationship_matrix_of_genotyped_animals_packed_upper_tr.txt";
  ASSERT_EQ(name.size(), 60u);
  capture_stdout([&] { print_relmat_dense_symm(s, name, "internal"); });
  EXPECT_EQ(read_file(name), read_file(kRelmatData + "dense_symm_triplets.txt"));
  EXPECT_FALSE(exists(name.substr(0, 50)));
}

TEST_F(GrmStorageFiles, WriterRefusalsLeaveNoFile) {
  const sparse::dense_symm s = order3();
  EXPECT_EQ(expect_stop([&] { print_relmat_dense_symm(s, "f", std::nullopt, true); }),
            " wrong option lbin and matrix not allowed\n");
  EXPECT_EQ(expect_stop([&] { print_relmat_sparse_hashm(hash_of('u', kUpper), "f", std::nullopt, true); }),
            " wrong option lbin and matrix not allowed\n");
  EXPECT_EQ(expect_stop([&] { print_relmat_dense_symm(s, "   ", "int"); }), " error in printGmA22_densem\n");
  // A stored code without a genotyped animal is named instead of addressing row 0.
  const auto stray = hash_of('u', {{3, 7, 0.5}, {1, 9, 2.0}});
  EXPECT_EQ(expect_stop([&] { print_relmat_sparse_hashm(stray, "f", "int"); }),
            " matrix file not written: pedigree code without a genotyped animal:           1\n");
  EXPECT_EQ(expect_stop([&] { print_relmat_sparse_hashm(stray, "f"); }),
            " hashm_to_densem_by_position: pedigree code without a genotyped animal:           1\n");
  // A code beyond the pedigree is no better.
  const auto beyond = hash_of('f', {{11, 3, 1.0}});
  EXPECT_NE(expect_stop([&] { print_relmat_sparse_hashm(beyond, "f", "int", true); }).find("          11"),
            std::string::npos);
  // Whole rows of a hash matrix need a dense temporary that must fit the memory.
  runtime::memory_limit_state().override_bytes = 100;
  EXPECT_EQ(expect_stop([&] { print_relmat_sparse_hashm(hash_of('u', kUpper), "f"); }),
            " matrix file not written: whole rows of the hash matrix need a dense matrix of order           4"
            " bytes available:                  100\n");
  runtime::reset_memory_limit_state();
  // A triangle larger than the genotyped animals has no codes for its last rows.
  sparse::dense_symm big;
  sparse::init_dense_symm(big, 5);
  EXPECT_NE(expect_stop([&] { print_relmat_dense_symm(big, "f", "int"); }).find("fewer pedigree codes"),
            std::string::npos);
  EXPECT_FALSE(exists("f"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 0);
}

TEST_F(GrmStorageFiles, ReadersCheckEveryRecord) {
  // Pair (2,1) is counted but not stored in the triangle; (1,1) twice adds up.
  auto line = [](int32_t i, int32_t j, double v) {
    return std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(kCodes[i - 1]) + " " +
           std::to_string(kCodes[j - 1]) + " " + std::to_string(v) + "\n";
  };
  write_file("m.txt", line(1, 1, 0.25) + line(2, 1, 9.0) + "\n" + line(1, 1, 0.5) + line(1, 3, -1.0));
  sparse::dense_symm s;
  EXPECT_EQ(capture_stdout([&] { read_gma22_dense_symm(s, "m.txt"); }), count_line(4, "m.txt"));
  EXPECT_EQ(sparse::get_dense_symm(1, 1, s), 0.75);
  EXPECT_EQ(sparse::get_dense_symm(1, 2, s), 0.0);
  EXPECT_EQ(sparse::get_dense_symm(1, 3, s), -1.0);
  // In the hash, (2,1) carries codes 3 and 7: stored at (3, 7), not lost.
  sparse::sparse_hashm h;
  capture_stdout([&] { read_gma22_sparse_hashm(h, "m.txt"); });
  EXPECT_EQ(sparse::get_hashm(3, 7, h), 9.0);
  EXPECT_EQ(sparse::get_hashm(7, 7, h), 0.75);
  EXPECT_EQ(sparse::get_hashm(7, 9, h), -1.0);
  // An empty file gives an empty matrix of the genotyped order.
  write_file("empty", "");
  EXPECT_EQ(capture_stdout([&] { read_gma22_dense_symm(s, "empty"); }), count_line(0, "empty"));
  EXPECT_EQ(s.n, kGenotyped);
  EXPECT_EQ(s.a, std::vector<double>(10, 0.0));
  // A code that is not the position's stops at that record.
  write_file("mm.txt", line(1, 1, 0.25) + "2 3 3 5 1.0\n" + line(1, 1, 0.5));
  EXPECT_EQ(expect_stop([&] { read_gma22_dense_symm(s, "mm.txt"); }),
            " READGmA22_DENSEM: vector genId not match data file: mm.txt2 3 3 9\n");
  write_file("mm.bin", framed(le32(4) + le32(4) + le32(5) + le32(7) + le64(1.0)));
  EXPECT_EQ(expect_stop([&] { read_gma22_sparse_hashm(h, "mm.bin", true); }),
            " READGmA22_DENSEM: vector genId not match data file: mm.bin4 5 4 5\n");
  // Positions outside the genotyped animals name the file and the element.
  for (const char* text : {"0 1 7 7 1.0\n", "1 5 7 7 1.0\n", "-2 1 7 7 1.0\n"}) {
    write_file("out.txt", text);
    const std::string got = expect_stop([&] { read_gma22_dense_symm(s, "out.txt"); });
    EXPECT_EQ(got.find(" Wrong file format; element outside the matrix of order"), 0u) << got;
    EXPECT_NE(got.find("\n file:out.txt\n"), std::string::npos) << got;
  }
  // A damaged record stops instead of ending the matrix early.
  write_file("bad.bin", framed(le32(1) + le32(1) + le32(7) + le32(7) + le64(1.0)) + framed(le32(1) + le32(1)));
  EXPECT_EQ(expect_stop([&] { read_gma22_sparse_hashm(h, "bad.bin", true); }),
            " Wrong file format\n in record 2 of file: bad.bin\n");
  write_file("bad.txt", line(1, 1, 0.25) + "1 1 7 7\n");
  EXPECT_EQ(expect_stop([&] { read_gma22_dense_symm(s, "bad.txt"); }),
            " Wrong file format\n in line 2 of file: bad.txt\n");
  EXPECT_EQ(expect_stop([&] { read_gma22_sparse_hashm(h, "gone"); }), "Error in open \"gone\" file not exist\n");
}

}  // namespace
}  // namespace orvex::genomic
