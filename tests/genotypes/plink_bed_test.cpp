// PLINK bed files: hand-built files from the published layout, statuses,
// write and read back, and plink1.9 as a peer in both directions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "genofiles_test_util.h"
#include "genotypes/genotype_chars.h"
#include "genotypes/genotype_format.h"
#include "genotypes/plink_bed.h"
#include "runtime/units.h"

namespace og = orvex::genotypes;
using namespace genofiles_test;
using orvex::test::run_plink;

namespace {

// Turns genotypes given as g[marker][animal] into one packed column per animal, the layout the bed
// readers are expected to produce. The result is the reference for the read and write tests. g
// needs at least one row, because g[0] sets the animal count.
og::PackedMatrix32 pack(const std::vector<std::vector<int>>& g) {
  const int M = static_cast<int>(g.size()), A = static_cast<int>(g[0].size());
  // Sixteen two-bit genotypes fit in a word, so the division rounds up: 16 markers take 1 word, 17
  // take 2 and 20 take 2.
  og::PackedMatrix32 p((M - 1) / 16 + 1, A);
  std::vector<int8_t> col(M);
  for (int a = 0; a < A; ++a) {
    // g runs marker by marker, but the packer wants all markers of one animal side by side, so
    // each animal is gathered into col first.
    for (int m = 0; m < M; ++m) col[m] = static_cast<int8_t>(g[m][a]);
    og::pack_genotypes32(M, col, p.nwords, p.col(a));
  }
  return p;
}

TEST(PlinkBed, SizesAndCodeConversions) {
  // Even a count of zero yields one byte. Below, four animals fill a byte and the fifth starts a
  // second.
  EXPECT_EQ(og::bed_row_bytes(0, 0, true), 1);
  EXPECT_EQ(og::bed_row_bytes(9, 4, true), 1);
  EXPECT_EQ(og::bed_row_bytes(9, 5, true), 2);
  // Marker-major: 10 rows of 2 bytes for 7 animals, plus the 3 header bytes, make 23.
  // Individual-major: 7 rows of 3 bytes for 10 markers, plus 3, make 24.
  EXPECT_EQ(og::bed_file_size(10, 7, true), 23);
  EXPECT_EQ(og::bed_file_size(10, 7, false), 24);
  // The total is about 75 billion bytes, beyond 32 bits, so the LL suffix keeps the expected
  // product in 64-bit arithmetic.
  EXPECT_EQ(og::bed_file_size64(100000, 3000000, true), 750000LL * 100000 + 3);
  // 0x1B holds the four bed codes 00 01 10 11 from the top pair down. They become 10 00 11 01,
  // which is 0x8D, so one byte covers the whole mapping, with bed's missing code 01 turning into
  // packed 00.
  uint8_t b = 0x1B;
  og::bed_to_packed_code(b);
  EXPECT_EQ(b, 0x8D);
  og::packed_to_bed_code(b);
  EXPECT_EQ(b, 0x1B);
  b = 0x8D;
  // The two bits inside each pair trade places: 10 00 11 01 becomes 01 00 11 10, or 0x4E.
  og::swap_genotype_pairs(b);
  EXPECT_EQ(b, 0x4E);
  // Wider words convert every byte alike, so a repeated 0x1B must give a repeated 0x8D.
  uint64_t w = 0x1B1B1B1B1B1B1B1BULL;
  og::bed_to_packed_code(w);
  EXPECT_EQ(w, 0x8D8D8D8D8D8D8D8DULL);
  uint16_t h = 0x1B1B;
  og::bed_to_packed_code(h);
  EXPECT_EQ(h, 0x8D8D);
}

TEST(PlinkBed, CheckStatuses) {
  TempDir dir;
  struct Case {
    std::string bytes;
    int status;
    bool snp_major;
  } cases[] = {{"", 2, true},
               {std::string{char(108), char(27), char(1)}, 2, true},
               {std::string{char(108), char(27), char(1), 'x'}, 0, true},
               {std::string{char(108), char(27), char(0), 'x'}, 0, false},
               {std::string{char(108), char(27), char(2), 'x'}, 5, true},
               {std::string{char(108), char(28), char(1), 'x'}, 4, true}};
  // k is raised while the file name is built, so a failure message shows the case number counted
  // from 1, while the file names count from 0.
  int k = 0;
  for (const Case& c : cases) {
    const std::string f = dir.file("c" + std::to_string(k++));
    write_file(f, c.bytes);
    // The start values are chosen to be wrong for most cases: a true flag or a real size can only
    // come from the call, even when it returns an error status.
    bool snp = false;
    int64_t size = -5;
    EXPECT_EQ(og::check_plink_bed(f, snp, size), c.status) << k;
    EXPECT_EQ(snp, c.snp_major) << k;
    EXPECT_EQ(size, static_cast<int64_t>(c.bytes.size())) << k;
  }
  bool snp;
  int64_t size;
  EXPECT_EQ(og::check_plink_bed(dir.file("missing"), snp, size), og::kBedMissing);
  // Unit numbers depend on what is already open in the process, so the table is reset before an
  // exact number is expected.
  orvex::runtime::reset_units_state();
  EXPECT_EQ(og::plink_free_unit(), 7);
  EXPECT_EQ(og::plink_free_unit(1001), -1);
}

TEST(PlinkBed, HandBuiltFilesReadIntoEveryMatrix) {
  TempDir dir;
  // Twenty markers spill into a second 32-bit word but fit in one 64-bit word, and seven animals
  // leave one unused slot in the second byte of each row.
  const auto g = random_marker_rows(20, 7, 1);
  const std::string f = dir.file("h.bed");
  write_file(f, bed_bytes(g));
  const og::PackedMatrix32 expect = pack(g);
  og::PackedMatrix32 p(2, 7);
  ASSERT_EQ(og::read_plink_bed(f, 20, 7, 't', 'p', p.view()), 0);
  EXPECT_EQ(p.words, expect.words);
  og::PackedMatrix64 p64(1, 7);
  ASSERT_EQ(og::read_plink_bed_i8(f, 20, 7, 'T', 'N', p64.view()), 0);
  for (int a = 0; a < 7; ++a) {
    // The low half of the 64-bit word holds markers 1 to 16 and the high half markers 17 to 20,
    // matching the two 32-bit words in that order.
    EXPECT_EQ(static_cast<uint32_t>(p64(0, a)), expect(0, a));
    EXPECT_EQ(static_cast<uint32_t>(p64(0, a) >> 32), expect(1, a));
  }
  // With 'X' the one-byte reader stores one genotype per byte; 'T' puts markers in rows and 'N'
  // puts animals in rows.
  og::Matrix<int8_t> t(20, 7), n(7, 20);
  ASSERT_EQ(og::read_plink_bed_i1(f, 20, 7, 'T', 'X', t.ref()), 0);
  ASSERT_EQ(og::read_plink_bed_i1(f, 20, 7, 'N', 'x', n.ref()), 0);
  // With 'N' as the last letter the same reader stores packed code, four genotypes to a byte, so
  // 20 markers need 5 rows.
  og::Matrix<int8_t> b(5, 7);
  ASSERT_EQ(og::read_plink_bed_i1(f, 20, 7, 'T', 'N', b.ref()), 0);
  for (int m = 0; m < 20; ++m)
    for (int a = 0; a < 7; ++a) {
      EXPECT_EQ(t(m, a), g[m][a]);
      EXPECT_EQ(n(a, m), g[m][a]);
      EXPECT_EQ(og::get_genotype8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&b(0, a)), 5), m + 1),
                g[m][a]);
    }
  // Indexed: animal e of the file goes to column index(e).
  const std::vector<int32_t> index = {3, 1, 2, 7, 6, 5, 4};
  // Index entries count from 1: file animal 0 has index 3 and lands in column 2 of q, hence the
  // minus one in the check.
  og::PackedMatrix32 q(2, 7);
  ASSERT_EQ(og::read_plink_bed(f, 20, 7, 'T', 'N', q.view(), index), 0);
  for (int e = 0; e < 7; ++e) EXPECT_EQ(q(0, index[e] - 1), expect(0, e));
  // The row reader on a unit the caller opens.
  const int unit = og::plink_free_unit();
  orvex::runtime::OpenOptions o;
  o.file = f;
  o.status = orvex::runtime::OpenStatus::old;
  o.form = orvex::runtime::OpenForm::unformatted;
  o.access = orvex::runtime::OpenAccess::stream;
  ASSERT_EQ(orvex::runtime::open_unit(unit, o), 0);
  // The header must be consumed first, since the row reader carries on from the unit's current
  // position.
  ASSERT_EQ(og::read_bed_magic(unit), 0);
  std::vector<int8_t> row(7, 9);
  int rows = 0;
  // The loop stops at any nonzero status, so the row count afterwards is what tells a full read
  // from an early failure.
  while (og::read_bed_packed_row(unit, 7, row) == 0) {
    for (int a = 0; a < 7; ++a) EXPECT_EQ(row[a], g[rows][a]);
    ++rows;
  }
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(og::read_bed_packed_row(unit, 0, row), -2);
  og::Matrix<uint8_t> im(7, 5);
  // The row loop has left the unit at the end of the file, so this call must find its own way back
  // to the data.
  ASSERT_EQ(og::read_bed_individual_major(unit, 20, 7, true, im.ref()), 0);
  // The bytes keep bed codes rather than packed ones. Marker 6, for example, sits in byte 1 at
  // bits 4 and 5.
  for (int a = 0; a < 7; ++a)
    for (int m = 0; m < 20; ++m) EXPECT_EQ((im(a, m / 4) >> (2 * (m % 4))) & 3u, bed_code(g[m][a]));
  orvex::runtime::close_unit(unit);
}

TEST(PlinkBed, ReaderStatusesAndRowLimits) {
  TempDir dir;
  const auto g40 = random_marker_rows(40, 3, 2);
  const std::string f = dir.file("f40.bed");
  write_file(f, bed_bytes(g40));
  og::PackedMatrix32 p(2, 3);
  // Rows beyond the requested 20 are not read into the last word.
  ASSERT_EQ(og::read_plink_bed(f, 20, 3, 'T', 'N', p.view()), 0);
  // Markers 17 to 20 take the low 8 bits of the second word; anything above them would be row 21
  // or later leaking in.
  for (int a = 0; a < 3; ++a) EXPECT_EQ(p(1, a) >> 8, 0u);
  // An unknown letter gives -1, whereas 'X' and 'N' below are valid letters elsewhere that this
  // packed reader declines with a separate status.
  EXPECT_EQ(og::read_plink_bed(f, 20, 3, 'T', 'Q', p.view()), -1);
  EXPECT_EQ(og::read_plink_bed(f, 20, 3, 'T', 'X', p.view()), og::kBedNotServed);
  EXPECT_EQ(og::read_plink_bed(f, 20, 3, 'N', 'N', p.view()), og::kBedNotServed);
  // Seventeen markers need two words and only one is offered; the next call has enough words but
  // one column too few.
  EXPECT_EQ(og::read_plink_bed(f, 17, 3, 'T', 'N', og::PackedMatrix32(1, 3).view()), og::kBedSmallMatrix);
  EXPECT_EQ(og::read_plink_bed(f, 20, 3, 'T', 'N', og::PackedMatrix32(2, 2).view()), og::kBedSmallMatrix);
  EXPECT_EQ(og::read_plink_bed(dir.file("none.bed"), 20, 3, 'T', 'N', p.view()), og::kBedMissing);
  // A truncated file is an error.
  og::PackedMatrix32 big(3, 3);
  EXPECT_EQ(og::read_plink_bed(f, 41, 3, 'T', 'N', big.view()), og::kBedTruncated);
  og::Matrix<int8_t> t(41, 3);
  EXPECT_EQ(og::read_plink_bed_i1(f, 41, 3, 'T', 'X', t.ref()), og::kBedTruncated);
  std::string cut = bed_bytes(g40);
  // With 3 animals a row is a single byte, so dropping one byte removes exactly the last marker.
  cut.resize(cut.size() - 1);
  write_file(dir.file("cut.bed"), cut);
  EXPECT_EQ(og::read_plink_bed(dir.file("cut.bed"), 40, 3, 'T', 'N', big.view()), og::kBedTruncated);
  // Individual-major files are not served.
  write_file(dir.file("im.bed"), bed_bytes(g40, 0));
  EXPECT_EQ(og::read_plink_bed(dir.file("im.bed"), 20, 3, 'T', 'N', p.view()), og::kBedNotServed);
}

TEST(PlinkBed, WriteAndReadBack) {
  TempDir dir;
  // These counts cover the row padding: one slot used, a byte exactly full, one slot into a second
  // byte, and 203 animals, which leave one slot free in byte 51.
  for (int animals : {1, 4, 5, 203}) {
    const auto g = random_marker_rows(37, animals, 3 + animals);
    const og::PackedMatrix32 p = pack(g);
    const std::string f = dir.file("w" + std::to_string(animals) + ".bed");
    write_file(f, std::string(100000, 'z'));  // an existing longer file is replaced whole
    ASSERT_EQ(og::write_plink_bed(37, animals, p.view(), true, f), 0);
    // Comparing whole files also checks the header and the unused bits at the end of each row,
    // which reading back would not show.
    EXPECT_EQ(read_file(f), bed_bytes(g));
    og::PackedMatrix32 back(3, animals);
    ASSERT_EQ(og::read_plink_bed(f, 37, animals, 'T', 'N', back.view()), 0);
    EXPECT_EQ(back.words, p.words);
  }
  // 20 markers, 5 animals: 43 bytes; surplus word rows write nothing.
  const auto g = random_marker_rows(20, 5, 9);
  og::PackedMatrix32 p3(3, 5);
  const og::PackedMatrix32 p = pack(g);
  for (int a = 0; a < 5; ++a)
    for (int w = 0; w < 2; ++w) p3(w, a) = p(w, a);
  ASSERT_EQ(og::write_plink_bed(20, 5, p3.view(), true, dir.file("s.bed")), 0);
  EXPECT_EQ(read_file(dir.file("s.bed")).size(), 43u);
  // A file open on a unit of this process is left alone.
  const int unit = og::plink_free_unit();
  orvex::runtime::OpenOptions o;
  o.file = dir.file("s.bed");
  o.form = orvex::runtime::OpenForm::unformatted;
  o.access = orvex::runtime::OpenAccess::stream;
  ASSERT_EQ(orvex::runtime::open_unit(unit, o), 0);
  EXPECT_EQ(og::write_plink_bed(20, 5, p.view(), true, dir.file("s.bed")), og::kBedWriteOpenInProcess);
  // The unit is closed before the next call, so the refusal that follows comes from the requested
  // layout and not from the open file.
  orvex::runtime::close_unit(unit);
  EXPECT_EQ(og::write_plink_bed(20, 5, p.view(), false, dir.file("s.bed")), og::kBedWriteIndividualMajor);
}

TEST(PlinkBed, CompanionFiles) {
  TempDir dir;
  og::write_plink_fam(2, dir.file("x.fam"));
  og::write_plink_bim(3, dir.file("x.bim"));
  og::write_plink_map(1, dir.file("x.map"));
  EXPECT_EQ(read_file(dir.file("x.fam")), "1 1 0 0 0 0\n1 2 0 0 0 0\n");
  EXPECT_EQ(read_file(dir.file("x.bim")), "0 snp1 0 1 C A\n0 snp2 0 2 C A\n0 snp3 0 3 C A\n");
  EXPECT_EQ(read_file(dir.file("x.map")), "0 snp1 0 1\n");
}

TEST(PlinkBed, AlleleStringLines) {
  // The table keeps two allele characters per marker, blank until seen, and carries over from line
  // to line.
  std::string table(6, ' ');
  std::vector<int8_t> g(3, 9);
  // AG is a heterozygote, GG repeats the first allele seen and gives 0, and 00 is missing, so it
  // leaves its table entry blank.
  EXPECT_EQ(og::parse_genotype_text("id1 AGGG00", 3, table, g), 0);
  EXPECT_EQ(g, (std::vector<int8_t>{1, 0, 5}));
  EXPECT_EQ(table, "AGG   ");
  // T becomes the second allele of marker 2, so GT gives 1. A half-missing call such as 0G counts
  // as missing.
  EXPECT_EQ(og::parse_genotype_text("id2,AAGT0G", 3, table, g), 0);
  EXPECT_EQ(g, (std::vector<int8_t>{0, 1, 5}));
  // Marker 1 already has A and G on record, so C is a third allele and the line is refused.
  EXPECT_EQ(og::parse_genotype_text("id3 CAGG00", 3, table, g), og::kAlleleThird);
  EXPECT_EQ(og::parse_genotype_text("id3", 3, table, g), og::kAlleleNoWords);
  EXPECT_EQ(og::parse_genotype_text_minor("x TTCTCC", 3, g), 0);
  EXPECT_EQ(g, (std::vector<int8_t>{2, 1, 0}));
  // This form takes no table. A, C and G together are one letter too many for the line, although
  // no single marker shows three.
  EXPECT_EQ(og::parse_genotype_text_minor("x AC0CGG", 3, g), og::kAlleleThreeChars);
  EXPECT_EQ(og::parse_genotype_text_minor("x ACG", 3, g), og::kAlleleBlank);
  // No fixed line limit: 300,000 markers (600,000 allele characters).
  const int n = 300000;
  std::string line = "big " + std::string(2 * n, 'A');
  // Only the last character differs, so the final genotype is AG and gives 1; a reader that
  // stopped early would miss it.
  line[4 + 2 * n - 1] = 'G';
  std::string big_table(2 * n, ' ');
  std::vector<int8_t> big(n);
  EXPECT_EQ(og::parse_genotype_text(line, n, big_table, big), 0);
  EXPECT_EQ(big[n - 1], 1);
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(og::genotype_char_to_int('6'), -1);
  EXPECT_EQ(og::genotype_char_to_int('5'), 5);
  EXPECT_TRUE(og::is_printable_char(static_cast<char>(200)));
  EXPECT_FALSE(og::is_printable_char('\t'));
}

// Runs plink1.9 without a shell; returns its exit status (-1 when absent).
// Genotypes of a plink1.9 --recode A file: copies of the first allele, -1 for NA.
std::vector<std::vector<int>> read_raw(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<int>> rows;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string w;
    // Six columns of identifiers, parents, sex and phenotype come before the genotypes. Each row
    // is one animal, so the result is indexed [animal][marker].
    for (int i = 0; i < 6; ++i) ss >> w;
    std::vector<int> r;
    while (ss >> w) r.push_back(w == "NA" ? -1 : std::stoi(w));
    rows.push_back(r);
  }
  return rows;
}

TEST(PlinkBed, Plink19ReadsWhatOrvexWrites) {
  if (access("/usr/bin/plink1.9", X_OK) != 0) GTEST_SKIP() << "plink1.9 not installed";
  TempDir dir;
  const int M = 45, A = 23;
  const auto g = random_marker_rows(M, A, 77);
  const og::PackedMatrix32 p = pack(g);
  ASSERT_EQ(og::write_plink_bed(M, A, p.view(), true, dir.file("o.bed")), 0);
  og::write_plink_bim(M, dir.file("o.bim"));
  og::write_plink_fam(A, dir.file("o.fam"));
  // Without --keep-allele-order plink may swap the alleles by frequency, and the copies counted
  // would then belong to the other allele.
  ASSERT_EQ(run_plink({"--bfile", dir.file("o"), "--recode", "A", "--keep-allele-order", "--allow-no-sex", "--out",
                       dir.file("r")}),
            0);
  const auto raw = read_raw(dir.file("r.raw"));
  ASSERT_EQ(raw.size(), static_cast<size_t>(A));
  for (int a = 0; a < A; ++a) {
    ASSERT_EQ(raw[a].size(), static_cast<size_t>(M));
    for (int m = 0; m < M; ++m) {
      // .bed 00 is homozygous for the first allele: two copies, orvex genotype 0.
      const int expected = g[m][a] == 5 ? -1 : 2 - g[m][a];
      EXPECT_EQ(raw[a][m], expected) << a << " " << m;
    }
  }
}

TEST(PlinkBed, OrvexReadsWhatPlink19Writes) {
  if (access("/usr/bin/plink1.9", X_OK) != 0) GTEST_SKIP() << "plink1.9 not installed";
  TempDir dir;
  const int M = 33, A = 17;
  std::mt19937 rng(4);
  const char alleles[][2] = {{'A', 'G'}, {'C', 'T'}, {'G', 'T'}};
  std::vector<std::vector<std::string>> calls(A, std::vector<std::string>(M));
  {
    // The inner block closes both streams, so their contents are on disk before plink opens the
    // files.
    std::ofstream ped(dir.file("t.ped")), map(dir.file("t.map"));
    for (int m = 0; m < M; ++m) map << "1 m" << m + 1 << " 0 " << 1000 * (m + 1) << "\n";
    for (int a = 0; a < A; ++a) {
      ped << "F" << a << " I" << a << " 0 0 1 -9";
      for (int m = 0; m < M; ++m) {
        const auto& al = alleles[m % 3];
        std::string c;
        if (rng() % 7 == 0) c = "00";
        else c = {al[rng() % 2], al[rng() % 2]};
        calls[a][m] = c;
        ped << " " << c[0] << " " << c[1];
      }
      ped << "\n";
    }
  }
  ASSERT_EQ(run_plink({"--file", dir.file("t"), "--make-bed", "--allow-no-sex", "--out", dir.file("b")}), 0);
  // First allele of each marker as plink recorded it.
  std::vector<char> a1(M);
  {
    std::ifstream bim(dir.file("b.bim"));
    std::string chr, name, cm, pos, x1, x2;
    for (int m = 0; m < M && bim >> chr >> name >> cm >> pos >> x1 >> x2; ++m) a1[m] = x1[0];
  }
  std::string format;
  og::detect_genotype_format(dir.file("b.bed"), format);
  // The format name may be padded with blanks, so only its first three letters are compared.
  EXPECT_EQ(format.substr(0, 3), "bed");
  og::PackedMatrix32 p((M - 1) / 16 + 1, A);
  ASSERT_EQ(og::read_plink_bed(dir.file("b.bed"), M, A, 'T', 'N', p.view()), 0);
  og::Matrix<int8_t> t(M, A);
  ASSERT_EQ(og::read_plink_bed_i1(dir.file("b.bed"), M, A, 'T', 'X', t.ref()), 0);
  for (int a = 0; a < A; ++a)
    for (int m = 0; m < M; ++m) {
      const std::string& c = calls[a][m];
      // The genotype is 2 minus the copies of the first allele. If that is G, then GG gives 0, AG
      // gives 1 and AA gives 2.
      const int expected = c == "00" ? 5 : 2 - ((c[0] == a1[m]) + (c[1] == a1[m]));
      EXPECT_EQ(t(m, a), expected) << a << " " << m;
      EXPECT_EQ(og::get_genotype32(p.col(a), m + 1), expected);
    }
}

TEST(PlinkBed, TextMarkersConvertedForPlink19) {
  TempDir dir;
  const std::string text = "ANIMAL1 01250\nANIMAL2 22105\nANIMAL3 10012\n";
  write_file(dir.file("m.txt"), text);
  ASSERT_EQ(og::convert_markers_to_bed(dir.file("m.txt"), dir.file("m.bed")), 0);
  ASSERT_EQ(og::write_fam_for_text_markers(dir.file("m.txt"), dir.file("m.fam")), 0);
  ASSERT_EQ(og::write_bim_for_text_markers(dir.file("m.txt"), dir.file("m.bim")), 0);
  // The text has one animal per line, and here each inner list is one marker: the first digits 0,
  // 2 and 1 of the three lines form the first list.
  const std::vector<std::vector<int>> g = {{0, 2, 1}, {1, 2, 0}, {2, 1, 0}, {5, 0, 1}, {0, 5, 2}};
  EXPECT_EQ(read_file(dir.file("m.bed")), bed_bytes(g));
  std::string format;
  og::detect_genotype_format(dir.file("m.txt"), format);
  EXPECT_EQ(format, "text   ");
  og::detect_genotype_format(dir.file("missing"), format);
  EXPECT_EQ(format, "unknown");
  // The preset 9 shows that the expected kind 0 was really written by the call.
  int32_t kind = 9, markers = 0, animals = 0;
  og::report_genotype_file_format(dir.file("m.bed"), kind, markers, &animals, 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(markers, 5);
  EXPECT_EQ(animals, 3);
  // Decimal genotypes such as 0.125 and 1.000 cannot become two-bit codes, and the converter
  // answers with 1.
  write_file(dir.file("r.txt"), "A 0.1251.000\n");
  EXPECT_EQ(og::convert_markers_to_bed(dir.file("r.txt"), dir.file("r.bed")), 1);
  // The skip comes this late so that the conversion checks above run even where plink is absent.
  if (access("/usr/bin/plink1.9", X_OK) != 0) GTEST_SKIP() << "plink1.9 not installed";
  ASSERT_EQ(run_plink({"--bfile", dir.file("m"), "--recode", "A", "--keep-allele-order", "--allow-no-sex", "--out",
                       dir.file("mr")}),
            0);
  const auto raw = read_raw(dir.file("mr.raw"));
  ASSERT_EQ(raw.size(), 3u);
  for (int a = 0; a < 3; ++a)
    for (int m = 0; m < 5; ++m) EXPECT_EQ(raw[a][m], g[m][a] == 5 ? -1 : 2 - g[m][a]);
}

}  // namespace
