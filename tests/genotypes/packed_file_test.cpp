// Packed genotype files and text genotype readers into packed columns, with
// files written to a temporary directory of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genotypes/packed_file.h"
#include "genotypes/packed_text_reader.h"
#include "packed_reference.h"

namespace orvex::genotypes {
namespace {

namespace fs = std::filesystem;
using testref::pack_reference;
using testref::random_genotypes;
using testref::words_needed;

// Writes packed and text genotype files into a temporary directory, reads them back and compares
// the matrices with packing done slot by slot. SetUp creates the directory before path() can name
// files in it, and each test uses file names local to that directory. For text input, text_file
// renders a genotype matrix as lines, and read_with sends one set of arguments to the chosen
// reader, so that the same expectations run over the whole of kReaders. Sentinel values placed in
// spare words and columns show whether a reader writes outside its range.
class PackedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_packed_");
    dir_ = tmp_->path();
  }
  void TearDown() override { tmp_.reset(); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write_text(const std::string& name, const std::string& text) const {
    orvex::test::write_file(path(name), text);
  }
  std::string read_file(const std::string& name) const { return orvex::test::read_file(path(name)); }
  fs::path dir_;
  std::unique_ptr<orvex::test::TempDir> tmp_;
};

TEST_F(PackedFiles, WriteReadRoundTripAcrossWordWidths) {
  // The sizes sit on and just past storage boundaries: 4 genotypes fill a byte and 5 start a
  // second, 16 fill a 32-bit word and 17 start another, and 33 spill into a second 64-bit word.
  for (int64_t n : {1, 4, 5, 16, 17, 20, 33, 40, 100}) {
    auto g = random_genotypes(n, 3, 0.2, static_cast<uint32_t>(n));
    auto P32 = pack_reference<uint32_t>(g, n, words_needed<uint32_t>(n));
    auto P64 = pack_reference<uint64_t>(g, n, words_needed<uint64_t>(n));
    ASSERT_EQ(write_packed_stream32(path("a.bin"), n, P32), 0);
    ASSERT_EQ(write_packed_stream64(path("b.bin"), n, P64), 0);
    const std::string a = read_file("a.bin"), b = read_file("b.bin");
    // Bytes per column, four genotypes to a byte and rounded up: n = 4 gives 1, n = 5 gives 2, n =
    // 17 gives 5. The file has no padding to whole words, which is why both widths can give the
    // same bytes.
    const int64_t r = (n - 1) / 4 + 1;
    EXPECT_EQ(static_cast<int64_t>(a.size()), 3 * r);
    EXPECT_EQ(a, b) << "the two word widths write different bytes, n=" << n;
    // Byte image: genotype i of animal k in byte (i-1)/4 of row k.
    for (int64_t k = 0; k < 3; ++k)
      for (int64_t i = 0; i < n; ++i) {
        // For n = 17, r is 5, so k = 1 and i = 6 look at byte 5 + 1 = 6, shifted right by 4 bits.
        const auto byte = static_cast<uint8_t>(a[static_cast<size_t>(k * r + i / 4)]);
        EXPECT_EQ((byte >> (2 * (i % 4))) & 3u,
                  testref::code_of(g[static_cast<size_t>(k)][static_cast<size_t>(i)]));
      }
    // Read back into the other width, with a spare word and column that stay untouched.
    PackedMatrix64 Q64(words_needed<uint64_t>(n) + 1, 4);
    // The pattern also fills the words that are to be read, so leftovers from a partial overwrite
    // would show there.
    std::fill(Q64.words.begin(), Q64.words.end(), 0xABABABABABABABABull);
    ASSERT_EQ(read_packed_stream64(path("a.bin"), n, Q64), 0);
    PackedMatrix32 Q32(words_needed<uint32_t>(n), 3);
    ASSERT_EQ(read_packed_stream32(path("b.bin"), n, Q32), 0);
    // Q32 has the same shape as P32, so the whole storage can be compared at once.
    EXPECT_EQ(Q32.words, P32.words);
    for (int64_t k = 0; k < 3; ++k) {
      // The bits above the last genotype must come out as zero. With n = 1 the file holds one byte
      // per column, yet the whole 64-bit word has to equal the reference.
      for (int64_t i = 0; i < P64.nwords; ++i) EXPECT_EQ(Q64(i, k), P64(i, k));
      // P64.nwords is the index of the one spare word in Q64.
      EXPECT_EQ(Q64(P64.nwords, k), 0xABABABABABABABABull);
    }
    EXPECT_EQ(Q64(0, 3), 0xABABABABABABABABull);
  }
}

TEST_F(PackedFiles, WriterReplacesLongerFile) {
  PackedMatrix32 big(1, 10), small(1, 2);
  std::fill(big.words.begin(), big.words.end(), 0xFFFFFFFFu);
  ASSERT_EQ(write_packed_stream32(path("f.bin"), 16, big), 0);
  ASSERT_EQ(write_packed_stream32(path("f.bin"), 16, small), 0);
  // 16 genotypes take 4 bytes per column, so the first write leaves 40 bytes and the second must
  // leave 2 * 4 = 8. Overwriting in place without shortening the file would keep 40.
  EXPECT_EQ(fs::file_size(path("f.bin")), 8u);
  PackedMatrix32 back(1, 2);
  EXPECT_EQ(read_packed_stream32(path("f.bin"), 16, back), 0);
  EXPECT_EQ(back.words, small.words);
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(PackedFiles, ReaderStatuses) {
  // 0x55 is the code 01 in four slots, which is genotype 2.
  write_text("eleven.bin", std::string(11, '\x55'));
  write_text("three_rows.bin", std::string(15, '\x55'));
  write_text("empty.bin", "");
  PackedMatrix32 P(2, 2);
  // With n = 20 a row takes 5 bytes and a column needs two 32-bit words. A missing file gives a
  // status that depends on n: bad size for 20, where rows have 5 bytes, but open failure for 4,
  // where a row is a single byte.
  struct Case {
    std::string file;
    int64_t n;
    int64_t nw, nc;
    int status;
  } cases[] = {
      {"eleven.bin", 20, 2, 2, kPackedFileBadSize},          // 11 bytes, rows of 5
      {"three_rows.bin", 20, 2, 2, kPackedFileSmallMatrix},  // 3 rows, 2 columns
      {"three_rows.bin", 20, 1, 3, kPackedFileSmallMatrix},  // 1 word, 2 needed
      {"three_rows.bin", 20, 2, 3, 0},
      {"missing.bin", 20, 2, 2, kPackedFileBadSize},
      {"missing.bin", 4, 1, 2, kPackedFileOpen},
      {"empty.bin", 20, 2, 2, 0},
      {"three_rows.bin", 0, 2, 3, kPackedFileBadCount},
  };
  for (const auto& c : cases) {
    PackedMatrix32 M(c.nw, c.nc);
    std::fill(M.words.begin(), M.words.end(), 7u);
    EXPECT_EQ(read_packed_stream32(path(c.file), c.n, M), c.status) << c.file << " n=" << c.n;
    // An empty file counts as zero rows: the read succeeds and the matrix keeps its fill.
    if (c.file == "empty.bin") {
      EXPECT_EQ(M(0, 0), 7u);
    }
  }
  PackedMatrix32 narrow(1, 2);
  EXPECT_EQ(write_packed_stream32(path("w.bin"), 20, narrow), kPackedFileSmallMatrix);
  // Four genotypes fit the single word of narrow, so the size check passes and the absent
  // directory decides the status.
  EXPECT_EQ(write_packed_stream32(path("nodir/w.bin"), 4, narrow), kPackedFileOpen);
  // A wider matrix writes only the first r bytes of each column.
  PackedMatrix32 wide(3, 2);
  std::fill(wide.words.begin(), wide.words.end(), 0x01020304u);
  ASSERT_EQ(write_packed_stream32(path("wide.bin"), 20, wide), 0);
  // On a little-endian machine each word is stored as 04 03 02 01. Five bytes per column are the
  // first word and the lowest byte of the second, and the third word is not written.
  EXPECT_EQ(read_file("wide.bin"), std::string("\x04\x03\x02\x01\x04\x04\x03\x02\x01\x04", 10));
}

// ---- text genotype readers -------------------------------------------------

std::string text_file(const std::vector<std::vector<int8_t>>& g, int w, const std::string& eol = "\n") {
  std::string s;
  int id = 0;
  for (const auto& row : g) {
    std::string ident = std::to_string(++id);
    // Pads with blanks or cuts to exactly w characters: for w = 4 the first line starts with "1"
    // and three blanks, and for w = 0 the identifier vanishes.
    ident.resize(static_cast<size_t>(w), ' ');
    s += ident;
    // Missing values 3, 4 and 5 are written as those digits, so the readers have to turn them into
    // the missing code.
    for (int8_t v : row) s += static_cast<char>('0' + v);
    // Text after the last genotype checks that a reader stops after n genotypes and still finds
    // the next line.
    s += "  trailing" + eol;
  }
  return s;
}

// bytes32_recode is the same function as bytes32, called with an extra last argument of 1.
enum class Reader { text32, text64, bytes32, bytes32_recode, stream32, stream64 };

// Only the matrix of the reader's own width is passed on; the other stays as the caller left it,
// so callers must check the one that matches.
int read_with(Reader r, const std::string& file, char layout, char option, int w, int n, int m, PackedMatrix32& P32,
              PackedMatrix64& P64) {
  switch (r) {
    case Reader::text32:
      return read_genotype_text32(file, layout, option, w, n, m, P32);
    case Reader::text64:
      return read_genotype_text64(file, layout, option, w, n, m, P64);
    case Reader::bytes32:
      return read_genotype_stream_bytes32(file, layout, option, w, n, m, P32);
    case Reader::bytes32_recode:
      return read_genotype_stream_bytes32(file, layout, option, w, n, m, P32, 1);
    case Reader::stream32:
      return read_genotype_stream32(file, layout, option, w, n, m, P32);
    case Reader::stream64:
      return read_genotype_stream64(file, layout, option, w, n, m, P64);
  }
  // Reached only for a value outside the enumeration.
  return 99;
}

// A new enumerator needs an entry here as well as a case in read_with, or the loops below will not
// exercise it.
const Reader kReaders[] = {Reader::text32,         Reader::text64,   Reader::bytes32,
                           Reader::bytes32_recode, Reader::stream32, Reader::stream64};

TEST_F(PackedFiles, TextReadersAgainstReferencePacking) {
  for (int n : {1, 16, 17, 20, 33, 100})
    for (int w : {0, 4})
      for (const std::string eol : {"\n", "\r\n"}) {
        auto g = random_genotypes(n, 7, 0.2, static_cast<uint32_t>(n + w));
        write_text("g.txt", text_file(g, w, eol));
        const auto ref32 = pack_reference<uint32_t>(g, n, words_needed<uint32_t>(n));
        const auto ref64 = pack_reference<uint64_t>(g, n, words_needed<uint64_t>(n));
        for (Reader r : kReaders)
          for (char option : {'N', 'c'}) {
            PackedMatrix32 P32(ref32.nwords, 8);
            PackedMatrix64 P64(ref64.nwords, 8);
            // Seven lines are read into eight columns, so this mark in the last column must
            // survive.
            P32(0, 7) = 99u;
            P64(0, 7) = 99u;
            ASSERT_EQ(read_with(r, path("g.txt"), 't', option, w, n, 7, P32, P64), 0)
                << "reader " << static_cast<int>(r) << " n=" << n << " w=" << w;
            if (r == Reader::text64 || r == Reader::stream64) {
              for (int64_t j = 0; j < 7; ++j)
                for (int64_t k = 0; k < ref64.nwords; ++k) EXPECT_EQ(P64(k, j), ref64(k, j));
              EXPECT_EQ(P64(0, 7), 99u);
            } else {
              for (int64_t j = 0; j < 7; ++j)
                for (int64_t k = 0; k < ref32.nwords; ++k) EXPECT_EQ(P32(k, j), ref32(k, j));
              EXPECT_EQ(P32(0, 7), 99u);
            }
          }
      }
}

TEST_F(PackedFiles, TwentyGenotypesFourCharacterIdentifier) {
  write_text("g.txt", "ABCD01201201201201201201\n");
  PackedMatrix32 P(2, 1);
  PackedMatrix64 Q(1, 1);
  ASSERT_EQ(read_genotype_stream32(path("g.txt"), 'T', 'N', 4, 20, 1, P), 0);
  // The first genotype, 0, has code 10 and sits in the lowest two bits of the first word.
  EXPECT_EQ(P(0, 0) & 3u, 2u);
  // Genotypes 17 to 20 take the low 8 bits of the second word; the rest must be zero.
  EXPECT_EQ(P(1, 0) >> 8, 0u);
  EXPECT_EQ(P(1, 0), 0xE7u);  // genotypes 1, 2, 0, 1 -> codes 11, 01, 10, 11
}

// Bad lines are errors with the line's number in every reader: a short line,
// a blank in the genotype field, a character that is no genotype, a missing line.
TEST_F(PackedFiles, TextReaderLineErrors) {
  struct Case {
    std::string text;
    int status_text;    // formatted readers
    int status_stream;  // stream readers
  } cases[] = {
      {"ID0120\nID01\n", 2, 2},     // line 2 short
      {"ID0120\nID0 20\n", 2, 2},   // blank in the field
      {"ID0129\nID0120\n", 0, 1},   // 9: missing for the formatted readers, an error for the stream readers
      {"ID01x0\nID0120\n", 1, 1},   // not a digit
      {"ID0120\n", 2, 2},           // file ends before line 2
      {"ID0120\nI\r0120\n", 0, 2},  // CR inside the identifier
  };
  for (const auto& c : cases) {
    write_text("bad.txt", c.text);
    for (Reader r : kReaders) {
      PackedMatrix32 P32(1, 2);
      PackedMatrix64 P64(1, 2);
      const bool formatted = r == Reader::text32 || r == Reader::text64;
      EXPECT_EQ(read_with(r, path("bad.txt"), 'T', 'N', 2, 4, 2, P32, P64),
                formatted ? c.status_text : c.status_stream)
          << c.text << " reader " << static_cast<int>(r);
    }
  }
  // A 9 read by a formatted reader is missing.
  write_text("nine.txt", "ID0129\n");
  PackedMatrix32 P(1, 1);
  ASSERT_EQ(read_genotype_text32(path("nine.txt"), 'T', 'C', 2, 4, 1, P), 0);
  // The result is 5 rather than 9 because missing values share one packed code and the digit
  // itself is not kept.
  EXPECT_EQ(get_genotype32(P.col(0), 4), 5);
}

TEST_F(PackedFiles, TextReaderArgumentStatuses) {
  write_text("g.txt", "ID0120\nID0120\n");
  write_text("empty.txt", "");
  for (Reader r : kReaders) {
    PackedMatrix32 P32(1, 2), small32(1, 1);
    PackedMatrix64 P64(1, 2), small64(1, 1);
    PackedMatrix32 none32(0, 2);
    PackedMatrix64 none64(0, 2);
    const auto g = path("g.txt");
    // Layout N has a status of its own, in either case of the letter, apart from the one for an
    // unknown letter such as X.
    EXPECT_EQ(read_with(r, g, 'N', 'N', 2, 4, 2, P32, P64), kTextLayoutN);
    EXPECT_EQ(read_with(r, g, 'n', 'N', 2, 4, 2, P32, P64), kTextLayoutN);
    EXPECT_EQ(read_with(r, g, 'X', 'N', 2, 4, 2, P32, P64), kTextBadLayout);
    EXPECT_EQ(read_with(r, g, 'T', 'Q', 2, 4, 2, P32, P64), kTextBadOption);
    EXPECT_EQ(read_with(r, path("missing.txt"), 'T', 'N', 2, 4, 2, P32, P64), kTextOpen);
    // The first pair of matrices has one column for two lines, the next has columns without words;
    // both are refused with the same status.
    EXPECT_EQ(read_with(r, g, 'T', 'N', 2, 4, 2, small32, small64), kTextSmallMatrix);
    EXPECT_EQ(read_with(r, g, 'T', 'N', 2, 4, 2, none32, none64), kTextSmallMatrix);
    EXPECT_EQ(read_with(r, g, 'T', 'N', -1, 4, 2, P32, P64), kTextBadArgs);
    const bool formatted = r == Reader::text32 || r == Reader::text64;
    EXPECT_EQ(read_with(r, path("empty.txt"), 'T', 'N', 2, 4, 1, P32, P64), formatted ? 1 : kTextOpen);
  }
}

TEST_F(PackedFiles, OneLineReaders) {
  write_text("g.txt", "ID0120\nID01\nID0x\nID\n");
  MARKER_FILE_POINTER r;
  ASSERT_EQ(stream_reader_open(r, path("g.txt"), 3), 0);
  // Four genotypes use 8 bits, so the set bits 8 to 15 show whether the reader clears the rest of
  // the word.
  std::vector<uint32_t> col(1, 0xFFFFu);
  EXPECT_EQ(read_genotype_digits32(r, 2, 4, col), 0);
  EXPECT_EQ(col[0], 0x9Eu);  // 0, 1, 2, 0 -> 10, 11, 01, 10
  // The second line, "ID01", ends after two of its four genotypes.
  EXPECT_EQ(read_genotype_digits32(r, 2, 4, col), 1);
  stream_reader_close(r);
  ASSERT_EQ(stream_reader_open(r, path("g.txt"), 64), 0);
  std::vector<uint64_t> c64(1);
  EXPECT_EQ(read_genotype_digits64(r, 2, 4, c64), 0);
  stream_reader_skip_line(r);  // past "ID01"
  EXPECT_EQ(read_genotype_digits64(r, 2, 4, c64), 2);
  // After the bad character the reader is still on that line, so it has to be skipped to reach
  // "ID".
  stream_reader_skip_line(r);
  EXPECT_EQ(read_genotype_digits64(r, 3, 4, c64), 1);  // the line ends inside the identifier
  // A value the call must replace. The returned character 0 is not enough to recognise the end of
  // the file; the status tells it.
  int status = -9;
  EXPECT_EQ(read_genotype_char(r, status), 0);
  EXPECT_EQ(status, 1);  // end of file
  stream_reader_close(r);
}

}  // namespace
}  // namespace orvex::genotypes
