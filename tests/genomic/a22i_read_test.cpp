// The reader of saved A22-inverse components: files written by the writers
// read back in both forms, the omega notes and the size rules printed byte for
// byte, refused and cut files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genomic/a22i_file.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "runtime/format.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

struct Parts {
  sparse::ija Ai11f, Ai21, Ai22;
  std::vector<int32_t> iperm;
  std::vector<double> diag;
};

// One element in each row, on the diagonal, with row pointers 1 to n + 1. diagonal(3, 3, 3.0)
// holds 3.125, 3.25 and 3.375, eighths that are exact in binary and need three decimals at most,
// so they come back unchanged from text.
sparse::ija diagonal(int32_t n, int32_t m, double v) {
  sparse::ija A;
  A.n = n;
  A.m = m;
  A.nel = n;
  for (int32_t k = 1; k <= n; ++k) {
    A.ia.push_back(k);
    A.ja.push_back(k);
    A.a.push_back(v + 0.125 * k);
  }
  A.ia.push_back(n + 1);
  return A;
}

// g genotyped and s non-genotyped animals; Ai21 has m21 columns and one
// element in its first column per row; `diag` values when with_diag.
Parts parts(int32_t g, int32_t s, int32_t m21, bool with_diag = true) {
  Parts p;
  p.Ai11f = diagonal(s, s, 2.0);
  p.Ai22 = diagonal(g, g, 3.0);
  p.Ai21.n = g;
  p.Ai21.m = m21;
  p.Ai21.nel = m21 > 0 ? g : 0;
  for (int32_t k = 1; k <= g; ++k) {
    // Without columns the rows are empty and every pointer is 1; otherwise row k owns element k.
    // The pointer added after the loop closes the last row: 1 in the first case, g + 1 in the
    // other.
    p.Ai21.ia.push_back(m21 > 0 ? k : 1);
    if (m21 > 0) {
      p.Ai21.ja.push_back(1);
      p.Ai21.a.push_back(-0.5 * k);
    }
  }
  p.Ai21.ia.push_back(p.Ai21.nel + 1);
  // The ordering runs backwards, 5 4 3 2 1 for s = 5, so it is valid but cannot be mistaken for
  // one filled in counting order.
  for (int32_t k = 1; k <= s; ++k) p.iperm.push_back(s + 1 - k);
  if (with_diag)
    for (int32_t k = 1; k <= g; ++k) p.diag.push_back(0.25 * k + 1.0);
  return p;
}

void expect_same(const sparse::ija& a, const sparse::ija& b) {
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.m, b.m);
  EXPECT_EQ(a.nel, b.nel);
  EXPECT_EQ(a.ia, b.ia);
  EXPECT_EQ(a.ja, b.ja);
  EXPECT_EQ(a.a, b.a);
}

class A22iRead : public ::testing::Test {
 protected:
  // The genotype counts and the loaded components are global state that the reader uses, so they
  // are cleared on both sides of a test.
  void SetUp() override { reset_genomic_states(); }
  void TearDown() override { reset_genomic_states(); }
  test::TempDir dir;
};

TEST_F(A22iRead, SavedFilesReadBackWithTheirNotes) {
  // The notes differ with the encoding: three decimals after a binary load, four after a text
  // load.
  const std::string note05_bin =
      "\n * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=   0.500)\n";
  const std::string note05_txt =
      "\n * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=  0.5000)\n";
  const std::string product_bin =
      " *       but omega is also specified in the current parameter file: (omega=   2.000)\n"
      " *       so the final omega should be    1.000.\n";
  const std::string product_txt =
      " *       but omega is also specified in the current parameter file: (omega=  2.0000)\n"
      " *       so the final omega should be   1.0000.\n";
  struct Case {
    const char* name;
    bool binary;
    double saved;  // 0: an old "Sparse" file without omega
    double current;
    std::string out;
  };
  // In these cases the note needs a stored omega other than 1, and the product lines a current one
  // other than 1 as well. A saved 1.0 stays silent even with 2.0 in force.
  const Case cases[] = {
      {"binary, saved 0.5", true, 0.5, 1.0, note05_bin},
      {"text, saved 0.5", false, 0.5, 1.0, note05_txt},
      {"binary, both omegas", true, 0.5, 2.0, note05_bin + product_bin},
      {"text, both omegas", false, 0.5, 2.0, note05_txt + product_txt},
      {"saved 1.0", true, 1.0, 2.0, ""},
      {"binary Sparse", true, 0.0, 2.0, ""},
      {"text Sparse", false, 0.0, 2.0, ""},
  };
  const Parts p = parts(3, 5, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader leaves iperm and n11 in the shared components; without the reset a case could
    // pass on what the case before it left there.
    reset_genomic_states();
    genomic_genotype_store().n_genotyped = 3;
    genomic_genotype_store().n_non_genotyped = 5;
    const std::string file = dir.file("A22icomponents");
    a22ic_save_file(p.Ai11f, p.Ai21, p.Ai22, p.diag, p.iperm, file, c.binary, c.saved == 0.0 ? 1.0 : c.saved);
    if (c.saved == 0.0) {
      // The old magic and no omega: the binary file loses the omega record
      // (16 bytes after the 14 of the magic), the text file its second line.
      std::string bytes = test::read_file(file);
      if (c.binary) {
        // Offset 4 skips the leading length. The new magic also has six letters, so the lengths
        // around it still hold.
        bytes.replace(4, 6, "Sparse");
        bytes.erase(14, 16);
      } else {
        // Start of the second line; the text is kept again from behind the newline that ends it,
        // which drops the omega line.
        const size_t second = bytes.find('\n') + 1;
        bytes = "Sparse\n" + bytes.substr(bytes.find('\n', second) + 1);
      }
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    sparse::ija Ai11f, Ai21, Ai22;
    // Filled with -1, which the saved diagonal never holds, so an entry that was not read would
    // show.
    std::vector<double> diag(3, -1.0);
    bool with_diag = false;
    const std::string out = test::capture_stdout(
        [&] { with_diag = read_a22i_components(Ai11f, Ai21, Ai22, diag, file + "    ", c.binary, c.current); });
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(with_diag);
    expect_same(Ai11f, p.Ai11f);
    expect_same(Ai21, p.Ai21);
    expect_same(Ai22, p.Ai22);
    EXPECT_EQ(genomic_a22i_components().iperm, p.iperm);
    EXPECT_EQ(diag, p.diag);
    EXPECT_EQ(genomic_a22i_components().n11, 5);
  }
}

TEST_F(A22iRead, SizesAndRefusedFiles) {
  const std::string file = dir.file("A22icomponents");
  const std::string cut_bin = dir.file("cut.bin"), cut_txt = dir.file("cut.txt");
  {
    const Parts p = parts(3, 5, 5);
    a22ic_save_file(p.Ai11f, p.Ai21, p.Ai22, p.diag, p.iperm, cut_bin, true, 1.0);
    a22ic_save_file(p.Ai11f, p.Ai21, p.Ai22, p.diag, p.iperm, cut_txt, false, 1.0);
    std::string b = test::read_file(cut_bin), t = test::read_file(cut_txt);
    std::ofstream(cut_bin, std::ios::binary | std::ios::trunc) << b.substr(0, b.size() - 4);
    // Without the final newline, rfind gives the end of the line before, so exactly the last
    // diagonal value is cut off.
    t.pop_back();
    std::ofstream(cut_txt, std::ios::binary | std::ios::trunc) << t.substr(0, t.rfind('\n') + 1);
  }
  struct Case {
    const char* name;
    std::function<void()> write;  // the file under test (none: missing)
    std::string path;
    bool binary;
    size_t diag_size;
    bool stops;
    std::string out;
    int32_t n11;  // the components' count afterwards
  };
  // Copies the parts and the path into the returned function, since it is run later, after the
  // reading loop has removed the old file.
  auto save = [&](Parts p, bool binary) {
    return [p, binary, file] { a22ic_save_file(p.Ai11f, p.Ai21, p.Ai22, p.diag, p.iperm, file, binary, 1.0); };
  };
  // The file may hold fewer non-genotyped animals than the 1200 in the store: 800 is accepted with
  // this message and becomes the count.
  const std::string reduced =
      "\n" + rt::list_fmt(kA22iReducedPedigree) + "\n" + rt::list_fmt(kA22iReducedCount, 800) + "\n";
  // Refused because Ai11f has order 800 but Ai21 has 799 columns; the message gives the store's
  // 1200 beside the 800.
  const std::string mismatch = "\n" + rt::list_fmt(kA22iSizeMismatch) + "\n" +
                               rt::list_fmt(kA22iGenotypedSizes, 3, 3) + "\n" +
                               rt::list_fmt(kA22iNonGenotypedSizes, 1200, 800) + "\n";
  const std::string invalid = rt::list_fmt(kA22iInvalidFile) + "\n";
  // The saved diagonal has three values, so arrays of 2 and 4 are both refused, as is a version 2
  // file. For a case that stops, n11 is not compared.
  const Case cases[] = {
      {"reduced pedigree, binary", save(parts(3, 800, 800), true), file, true, 3, false, reduced, 800},
      {"reduced pedigree, text", save(parts(3, 800, 800), false), file, false, 3, false, reduced, 800},
      {"800 against 799", save(parts(3, 800, 799), true), file, true, 3, true, mismatch, 0},
      {"A22IS2 refused",
       [&] {
         const Parts p = parts(3, 1200, 1200);
         a22ic_save_file_v2(p.Ai11f, p.Ai21, p.Ai22, p.diag, p.iperm, file, true, 1.0);
       },
       file, true, 3, true, invalid, 0},
      {"diagonal longer than the array", save(parts(3, 1200, 1200), true), file, true, 2, true, invalid, 0},
      {"diagonal shorter than the array", save(parts(3, 1200, 1200), false), file, false, 4, true, invalid, 0},
      {"binary file cut", [] {}, cut_bin, true, 3, true,
       std::string(kA22iFileBadRecord) + cut_bin + "\nblock: A22iD\n", 0},
      {"text file cut", [] {}, cut_txt, false, 3, true,
       std::string(kA22iFileBadRecord) + cut_txt + "\nblock: A22iD\n", 0},
      {"no file", [] {}, dir.file("none"), true, 3, true, rt::list_fmt(kA22iNoFile, dir.file("none")) + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_genomic_states();
    genomic_genotype_store().n_genotyped = 3;
    // The cut files were made with 5 of these animals, yet the expected text names only the
    // damaged block: it stops the read before any sizes are reported.
    genomic_genotype_store().n_non_genotyped = 1200;
    std::filesystem::remove(file);
    c.write();
    sparse::ija Ai11f, Ai21, Ai22;
    std::vector<double> diag(c.diag_size, -1.0);
    auto read = [&] { read_a22i_components(Ai11f, Ai21, Ai22, diag, c.path, c.binary, 1.0); };
    EXPECT_EQ(c.stops ? test::expect_stop(read) : test::capture_stdout(read), c.out);
    if (!c.stops) {
      EXPECT_EQ(genomic_a22i_components().n11, c.n11);
    }
  }
}

TEST_F(A22iRead, FileWithoutDiagonalIsReported) {
  const std::string file = dir.file("A22icomponents");
  const Parts p = parts(3, 5, 5, false);
  genomic_genotype_store().n_genotyped = 3;
  genomic_genotype_store().n_non_genotyped = 5;
  for (const bool binary : {true, false}) {
    a22ic_save_file(p.Ai11f, p.Ai21, p.Ai22, p.diag, p.iperm, file, binary, 1.0);
    sparse::ija Ai11f, Ai21, Ai22;
    std::vector<double> diag(3, -1.0);
    // Starts true, so the false expected below must come from the reader.
    bool with_diag = true;
    test::capture_stdout([&] { with_diag = read_a22i_components(Ai11f, Ai21, Ai22, diag, file, binary, 1.0); });
    EXPECT_FALSE(with_diag);
    EXPECT_EQ(diag, std::vector<double>(3, -1.0));
    // Without the check a file of any sizes is taken as it is.
    genomic_genotype_store().n_genotyped = 7;
    test::capture_stdout([&] { read_a22i_components(Ai11f, Ai21, Ai22, diag, file, binary, 1.0, false); });
    genomic_genotype_store().n_genotyped = 3;
  }
}

}  // namespace
}  // namespace orvex::genomic
