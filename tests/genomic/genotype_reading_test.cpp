// The genotype store's reader: the same genotypes as SNP text, as PLINK text
// and as PLINK binary files written by plink1.9 give the same store (up to
// PLINK's choice of the counted allele, whole markers at a time) in every
// storage and on 1, 2 and 8 threads; the edge cases and the stops of short
// or broken input, output compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genotypes/packed_words.h"
#include "runtime/line_count.h"
#include "runtime/units.h"
#include "snp_format_texts.h"

namespace orvex::genomic {
namespace {

// The unit that configure opens on the genotype file and read hands to the reader.
constexpr int kReadingUnit = 5555;
enum Input { kText, kPed, kBed };
// Reals with one row per animal, reals with one column per animal, or the packed words of the APY
// record, sixteen genotypes to a 32-bit word.
enum Storage { kRows, kColumns, kPacked };

std::string data_file(const std::string& name) {
  return test::read_file(std::string(ORVEX_TEST_DATA) + "/genomic/genotype_reading/" + name);
}

// Runs for the fixture and again at the start of each configure, so that one loop can read many
// times without the store or options of the previous turn showing through.
void reset_reading_states() {
  reset_genomic_options_state();
  reset_genomic_genotype_store();
  reset_genomic_apy_state();
  reset_snp_line_check_state();
  runtime::reset_line_range_state();
}

// Tests write the input files, call configure, then read, and look at the result through stored
// and missing_bit. The helpers are static so that lambdas without captures can call them.
class GenotypeReading : public test::InTempFolderResetting<reset_reading_states> {
 protected:
  // Options, store and APY record for n animals read from `input` into `storage`.
  static void configure(Input input, Storage storage, int32_t n, std::vector<int32_t> perm = {}) {
    // Everything is cleared here, so settings such as the recodes or the forced range size must be
    // made after configure and before read.
    reset_reading_states();
    GenomicOptions& o = genomic_options_state();
    o.snp_file = input == kText ? "snp.txt" : input == kPed ? "geno.ped" : "geno.bed";
    o.plink_text_input = input == kPed;
    o.plink_binary_input = input == kBed;
    o.plink_ped_name = "geno";
    o.plink_bed_name = "geno";
    o.transpose_markers = storage == kColumns;
    genomic_genotype_store().n_genotyped = n;
    // Packed storage is not an option of its own: it follows from APY being in use with method 2,
    // and the APY record must know the animals and their order before the read.
    if (storage == kPacked) {
      o.use_apy = true;
      apy_structure& apy = genomic_apy_state();
      apy.method = 2;
      apy.nGen = n;
      // Without an order given, line i goes to column i. The entries are 1-based columns indexed
      // by line, so 2, 3, 1 sends the third line to the first column.
      if (perm.empty())
        for (int32_t i = 1; i <= n; ++i) perm.push_back(i);
      apy.perm = perm;
    }
    // The same unit number is opened again by every configure, so the table of units is cleared
    // first. The genotype file must already exist, since it is opened as an old file.
    runtime::reset_units_state();
    runtime::open_unit(kReadingUnit, runtime::OpenOptions::old_for_reading(o.snp_file));
  }

  // The counts and layouts handed back are dropped, as the tests judge the reading by the store
  // and by the printed text.
  static void read(int threads = 1) {
    int32_t n = 0, column = 0, width = 0;
    SnpReadLayouts layouts;
    read_genotypes_to_real(kReadingUnit, n, column, width, layouts, threads);
  }

  // Genotype of animal a (line a + 1), marker k, as the storage holds it.
  static int32_t stored(Storage storage, int32_t a, int32_t k) {
    // The cast cuts off fractions, so a real genotype of 1.5 would come back as 1. Tests of
    // fractional values read the matrices directly.
    GenotypeStore& s = genomic_genotype_store();
    if (storage == kRows) return static_cast<int32_t>(s.genotypes_ref()(a, k));
    if (storage == kColumns) return static_cast<int32_t>(s.genotypes_t_ref()(k, a));
    const apy_structure& apy = genomic_apy_state();
    std::vector<int32_t> codes(static_cast<size_t>(apy.nSNP));
    // Finds the animal's column through the APY order, made 0-based: with perm[0] = 2 and three
    // words per column, animal 0 starts at word 3.
    const auto* col =
        reinterpret_cast<const uint32_t*>(apy.Mp->data()) + static_cast<int64_t>((*apy.perm)[a] - 1) * apy.nWords;
    genotypes::unpack_genotypes32_i4(runtime::VectorRef<const uint32_t>(col, apy.nWords), apy.nWords, codes,
                                     apy.nSNP);
    return codes[static_cast<size_t>(k)];
  }
  static bool missing_bit(Storage storage, int32_t a, int32_t k) {
    const GenotypeStore& s = genomic_genotype_store();
    // The mask has one bit per element in the column-major order of the matrix in use. With 7
    // animals in rows, animal 2 at marker 10 is element 2 + 10 * 7 = 72, which is bit 8 of word 1.
    // Packed storage has no branch here, so callers leave it out.
    const int64_t e =
        storage == kRows ? a + static_cast<int64_t>(k) * s.n_genotyped : k + static_cast<int64_t>(a) * s.n_snp;
    return (s.missing_mask[static_cast<size_t>(e >> 6)] >> (e & 63)) & 1u;
  }
};

// The genotypes of the SNP text file, animal by animal.
std::vector<std::string> truth() {
  // The first ten columns of a line hold the identifier and its blanks; what follows is one digit
  // per marker.
  std::vector<std::string> rows;
  for (const std::string& line : test::split_lines(data_file("snp.txt"))) rows.push_back(line.substr(10));
  return rows;
}

TEST_F(GenotypeReading, SameStoreFromTextPedAndBedInEveryStorageAndTeam) {
  for (const char* name : {"snp.txt", "geno.ped", "geno.map", "geno.bed", "geno.bim"})
    test::write_file(name, data_file(name));
  const std::vector<std::string> t = truth();
  const int32_t N = static_cast<int32_t>(t.size());
  const int32_t M = static_cast<int32_t>(t[0].size());
  ASSERT_EQ(N, 7);
  ASSERT_EQ(M, 37);
  // perm 2, 3, 1, ...: line 1 goes to column 2, line 3 to column 1.
  const std::vector<int32_t> perm{2, 3, 1, 7, 4, 6, 5};
  // Counted for rows on one thread only, so a marker is not counted again for each storage and
  // team; PED and BED still count separately.
  int flipped_markers = 0;
  for (Input input : {kText, kPed, kBed}) {
    for (Storage storage : {kRows, kColumns, kPacked}) {
      for (int threads : {1, 2, 8}) {
        SCOPED_TRACE("input " + std::to_string(input) + " storage " + std::to_string(storage) + " threads " +
                     std::to_string(threads));
        configure(input, storage, N, perm);
        // Cut the text at every few bytes so that many ranges meet.
        runtime::line_range_state().forced_range_bytes = threads > 1 ? 5 : 0;
        test::capture_stdout([&] { read(threads); });
        ASSERT_EQ(genomic_genotype_store().n_snp, M);
        // A marker passes if all animals agree with the text, or if all agree with the other
        // allele counted. A marker where some animals match one way and the rest the other way
        // fails both flags.
        for (int32_t k = 0; k < M; ++k) {
          bool same = true, flip = true;
          for (int32_t a = 0; a < N; ++a) {
            const int32_t x = t[static_cast<size_t>(a)][static_cast<size_t>(k)] - '0';
            const int32_t v = stored(storage, a, k);
            same &= v == x;
            // Counting the other allele swaps 0 and 2 and leaves 1 as it is; a missing 5 stays 5.
            flip &= v == (x == 5 ? 5 : 2 - x);
            // The packed words carry missing genotypes as a code of their own, which stored
            // already compares, so the mask is looked at for the real matrices only.
            if (storage != kPacked) {
              EXPECT_EQ(missing_bit(storage, a, k), x == 5) << a << " " << k;
            }
          }
          // The text input names the counts itself, so no swap is accepted there.
          EXPECT_TRUE(same || (input != kText && flip)) << "marker " << k + 1;
          if (!same && storage == kRows && threads == 1) ++flipped_markers;
        }
        if (storage == kPacked) {
          const apy_structure& apy = genomic_apy_state();
          // 37 genotypes at sixteen to a word fill two words and put five into a third.
          EXPECT_EQ(apy.nWords, 3);
          // The first word of column 2 is line 1's first 16 genotypes.
          std::vector<int32_t> first(16);
          genotypes::unpack_genotypes32_i4(
              runtime::VectorRef<const uint32_t>(reinterpret_cast<const uint32_t*>(apy.Mp->data()) + apy.nWords, 1),
              1, first, 16);
          // Only the text input is sure to hold the same counts as the expected rows, since PLINK
          // may have swapped alleles at some of these markers.
          if (input == kText) {
            for (int k = 0; k < 16; ++k)
              EXPECT_EQ(first[static_cast<size_t>(k)], t[0][static_cast<size_t>(k)] - '0');
          }
        }
      }
    }
  }
  // PLINK chose its own counted allele at some markers (else the test shows nothing).
  EXPECT_GT(flipped_markers, 0);
}

TEST_F(GenotypeReading, FormatLinesOfEachPath) {
  for (const char* name : {"snp.txt", "geno.ped", "geno.map", "geno.bed", "geno.bim"})
    test::write_file(name, data_file(name));
  // The first marker in column 11 gives the 10x of the layout. The format has 14 characters and is
  // padded with 36 blanks to a width of 50.
  const std::string layout =
      "    Column position in file for the first marker: 11\n"
      "    Format to read SNP file: (10x,400000i1)" +
      std::string(36, ' ') + "\n    Number of SNPs: 37\n";
  struct Case {
    Input input;
    Storage storage;
    std::string output;
  };
  // The array size is words by animals, 3 x 7 for 37 markers. The elapsed time is part of the
  // exact text, so these small reads must take a time that prints as 0.0.
  const Case cases[] = {
      {kText, kRows, layout + "    Format: integer genotypes (0 to 5) to double-precision array\n"},
      {kPed, kColumns,
       " Reading \"geno.map\" to find the number of markers.\n    Number of SNPs: 37\n"
       "    Format: PLINK text (ped) to double-precision array\n"},
      {kBed, kRows, "    Number of SNPs: 37\n    Format: PLINK binary (bed) to double-precision array\n"},
      {kText, kPacked,
       layout + "    Format: integer genotypes (0 to 5) to packed-integer array\n    array size: 3 x 7\n"
                "       elapsed time=     0.0\n"},
      {kBed, kPacked,
       "    Number of SNPs: 37\n    Format: PLINK binary (bed) to packed-integer array\n    array size: 3 x 7\n"
       "       elapsed time=     0.0\n"},
  };
  for (const Case& c : cases) {
    configure(c.input, c.storage, 7);
    EXPECT_EQ(test::capture_stdout([] { read(); }), c.output);
    // The unit is open on the genotype file again, at its start.
    EXPECT_EQ(runtime::unit_file_name(kReadingUnit), genomic_options_state().snp_file);
  }
}

// A case of small input: the files, the animals, and what the reading prints
// (and whether it stops), or the genotypes of animal 1 it stores.
struct SmallCase {
  const char* name;
  // The genotype file comes first in each list, because the loop writes the first text once more
  // under the name its input kind opens. Companion files follow.
  std::vector<std::pair<const char*, std::string>> files;
  Input input;
  Storage storage;
  int32_t animals;
  bool qmsim, missing_aipl;
  bool stops;
  // Only the end is compared, so a row need not repeat the layout lines before it. An empty text
  // accepts any output.
  std::string output_tail;        // the end of the output
  // Compared marker by marker for as many values as are listed; rows that stop leave it empty.
  std::vector<int32_t> animal_1;  // when it reads
};

// Builds a PLINK binary file: two fixed signature bytes, the mode byte (1 for marker by marker, 0
// for animal by animal), then the genotype bytes. The string is built from single characters, so a
// mode byte of 0 is kept and does not end it. Four animals fit in one byte, so each byte given is
// one marker of the four-animal cases.
std::string bed(std::initializer_list<unsigned char> rows, unsigned char mode = 1) {
  std::string s{static_cast<char>(108), static_cast<char>(27), static_cast<char>(mode)};
  for (unsigned char b : rows) s += static_cast<char>(b);
  return s;
}

TEST_F(GenotypeReading, EdgeCasesAndShortInput) {
  const std::string bim2 = "1 a 0 1 A C\n1 b 0 2 A C\n";
  const std::string map2 = "1 a 0 1\n1 b 0 2\n";
  // The digits 0345 tell the recodes apart: QMSim turns 3 and 4 into 1, missingAIPL turns them
  // into 5, and with neither the read stops. With both set the result is 0, 1, 1, 5. Rows that
  // differ only in storage are kept apart because their messages, or the output before them,
  // differ.
  const SmallCase cases[] = {
      {"codes 3 and 4 without a recode",
       {{"snp.txt", "A1 0345\n"}},
       kText,
       kRows,
       1,
       false,
       false,
       true,
       "  Genotypes should only contain 0, 1, 2 and 5\n",
       {}},
      {"QMSim", {{"snp.txt", "A1 0345\n"}}, kText, kRows, 1, true, false, false, "", {0, 1, 1, 5}},
      {"missingAIPL", {{"snp.txt", "A1 0345\n"}}, kText, kColumns, 1, false, true, false, "", {0, 5, 5, 5}},
      {"both recodes: QMSim first",
       {{"snp.txt", "A1 0345\n"}},
       kText,
       kPacked,
       1,
       true,
       true,
       false,
       "elapsed time=     0.0\n",
       {0, 1, 1, 5}},
      {"a code above 5",
       {{"snp.txt", "A1 0725\n"}},
       kText,
       kPacked,
       1,
       false,
       false,
       true,
       "  Genotypes should only contain 0, 1, 2 and 5\n",
       {}},
      {"one line more than the cross-reference",
       {{"snp.txt", "A1 0120\nA2 0120\n"}},
       kText,
       kRows,
       1,
       false,
       false,
       true,
       "array\n ERROR: lines mismatch: snp_file and XrefID\n",
       {}},
      {"one line fewer than the cross-reference",
       {{"snp.txt", "A1 0120\nA2 0120\n"}},
       kText,
       kPacked,
       3,
       false,
       false,
       true,
       "array size: 1 x 3\n ERROR: lines mismatch: snp_file and XrefID\n genotype lines read: 2, XrefID lines: 3\n",
       {}},
      {"a record the layout cannot read",
       {{"snp.txt", "A1 0120\nA2 01x0\n"}},
       kText,
       kColumns,
       2,
       false,
       false,
       true,
       "array\n ERROR: lines mismatch: snp_file and XrefID\n record that cannot be read at line 2\n",
       {}},
      // The check of every line comes before the reading of any.
      {"a faulty line after an unreadable record",
       {{"snp.txt", "A1 0120\nA2 01x0\nA33 0120\n"}},
       kText,
       kRows,
       3,
       false,
       false,
       true,
       " SNP pos at genotype: 3 is: 5 numbers of SNP: 4\n" + testing::kSnpFormatExampleTail,
       {}},
      {"a real record shorter than its layout",
       {{"snp.txt", "ID1 2.001.000.00\nID2 2.001.000.0\n"}},
       kText,
       kRows,
       2,
       false,
       false,
       true,
       "precision\nERROR: genotype record shorter than its layout at line 2\n",
       {}},
      {"real genotypes",
       {{"snp.txt", "ID1 2.001.000.00\nID2 0.001.001.50\n"}},
       kText,
       kRows,
       2,
       false,
       false,
       false,
       "precision\n",
       {2, 1, 0}},
      {"real genotypes refused by apy 2",
       {{"snp.txt", "ID1 2.001.000.00\n"}},
       kText,
       kPacked,
       1,
       false,
       false,
       true,
       "  \"Apy 2\" does not support real genotypes. Use integer genotypes.\n",
       {}},
      {"16 markers, one word",
       {{"snp.txt", "A1 0120120120120120\n"}},
       kText,
       kPacked,
       1,
       false,
       false,
       false,
       "array size: 1 x 1\n       elapsed time=     0.0\n",
       {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
      {"17 markers, two words",
       {{"snp.txt", "A1 01201201201201205\n"}},
       kText,
       kPacked,
       1,
       false,
       false,
       false,
       "array size: 2 x 1\n       elapsed time=     0.0\n",
       {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 5}},
      // Rows of animals 1 to 4: 0b11100100 gives 0, 5, 1, 2.
      {"bed byte",
       {{"geno.bed", bed({0xE4, 0xE4})}, {"geno.bim", bim2}},
       kBed,
       kRows,
       4,
       false,
       false,
       false,
       "array\n",
       {0, 0}},
      {"individual-major bed, reals",
       {{"geno.bed", bed({0xE4, 0xE4}, 0)}, {"geno.bim", bim2}},
       kBed,
       kColumns,
       4,
       false,
       false,
       true,
       "SNPs: 2\n ERROR: invalid PLINK bed\n",
       {}},
      {"individual-major bed, packed",
       {{"geno.bed", bed({0xE4, 0xE4}, 0)}, {"geno.bim", bim2}},
       kBed,
       kPacked,
       4,
       false,
       false,
       true,
       "array size: 1 x 4\n ERROR: failed to read PLINK bed\n",
       {}},
      {"bed rows fewer than bim lines, reals",
       {{"geno.bed", bed({0xE4})}, {"geno.bim", bim2}},
       kBed,
       kRows,
       4,
       false,
       false,
       true,
       "array\n ERROR: lines mismatch: PLINK_bfile and bim\n .bed rows read: 1, .bim lines: 2\n",
       {}},
      {"bed rows fewer than bim lines, packed",
       {{"geno.bed", bed({0xE4})}, {"geno.bim", bim2}},
       kBed,
       kPacked,
       4,
       false,
       false,
       true,
       "array size: 1 x 4\n ERROR: lines mismatch: PLINK_bfile and bim\n .bed rows read: 1, .bim lines: 2\n",
       {}},
      {"bed rows more than bim lines",
       {{"geno.bed", bed({0xE4, 0xE4, 0xE4})}, {"geno.bim", bim2}},
       kBed,
       kRows,
       4,
       false,
       false,
       true,
       "array\n ERROR: lines mismatch: PLINK_bfile and bim\n",
       {}},
      {"empty bim",
       {{"geno.bed", bed({})}, {"geno.bim", ""}},
       kBed,
       kRows,
       4,
       false,
       false,
       true,
       " Map file \"geno.bim\" is empty.\n",
       {}},
      {"empty map",
       {{"geno.ped", "f a 0 0 1 -9 A A\n"}, {"geno.map", ""}},
       kPed,
       kRows,
       1,
       false,
       false,
       true,
       " Map file \"geno.map\" is empty.\n",
       {}},
      {"map that cannot be opened",
       {{"geno.ped", "f a 0 0 1 -9 A A\n"}},
       kPed,
       kRows,
       1,
       false,
       false,
       true,
       " Error in open \"geno.map\" file not exist\n",
       {}},
      // G G then A G: 0 and 1; a pair with 0 is missing.
      {"ped alleles",
       {{"geno.ped", "f a 0 0 1 -9 G G 0 C\nf b 0 0 1 -9 A G C C\n"}, {"geno.map", map2}},
       kPed,
       kPacked,
       2,
       false,
       false,
       false,
       "elapsed time=     0.0\n",
       {0, 5}},
      {"a third allele",
       {{"geno.ped", "f a 0 0 1 -9 G G C C\nf b 0 0 1 -9 A G C C\nf c 0 0 1 -9 T T C C\n"}, {"geno.map", map2}},
       kPed,
       kRows,
       3,
       false,
       false,
       true,
       "array\nERROR: wrong format in line=3          4\n",
       {}},
      {"ped lines fewer than the cross-reference",
       {{"geno.ped", "f a 0 0 1 -9 G G C C\n"}, {"geno.map", map2}},
       kPed,
       kColumns,
       2,
       false,
       false,
       true,
       "array\n ERROR: lines mismatch: snp_file and XrefID\n genotype lines read: 1, XrefID lines: 2\n",
       {}},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.files) test::write_file(name, text);
    test::write_file(c.input == kText  ? "snp.txt"
                     : c.input == kPed ? "geno.ped"
                                       : "geno.bed",
                     c.files[0].second);  // the genotype file exists even when a companion is missing
    // The files must be written by now, as configure opens the genotype file. The recode options
    // come after it because it resets them.
    configure(c.input, c.storage, c.animals);
    genomic_options_state().qmsim = c.qmsim;
    genomic_options_state().missing_aipl = c.missing_aipl;
    const std::string out = c.stops ? test::expect_stop([] { read(); }) : test::capture_stdout([] { read(); });
    // Checked first, since the subtraction below is unsigned and would wrap around for an output
    // shorter than the expected end.
    ASSERT_GE(out.size(), c.output_tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.output_tail.size()), c.output_tail) << out;
    // No order was passed to configure, so in packed storage too the first animal is the first
    // column.
    if (!c.stops) {
      for (size_t k = 0; k < c.animal_1.size(); ++k)
        EXPECT_EQ(stored(c.storage, 0, static_cast<int32_t>(k)), c.animal_1[k]) << k;
    }
    // Files left behind would reach the next case: the one whose map cannot be opened follows one
    // that wrote an empty geno.map.
    for (const auto& f : c.files) std::remove(f.first);
  }
}

// 0xE4 is 11 10 01 00 in bits, and the first animal takes the lowest pair: 00 gives 0, 01 gives
// missing, 10 gives 1 and 11 gives 2.
TEST_F(GenotypeReading, BedByteGivesZeroMissingOneTwo) {
  test::write_file("geno.bed", bed({0xE4}));
  test::write_file("geno.bim", "1 a 0 1 A C\n");
  for (Storage storage : {kRows, kColumns, kPacked}) {
    configure(kBed, storage, 4);
    test::capture_stdout([] { read(); });
    EXPECT_EQ((std::vector<int32_t>{stored(storage, 0, 0), stored(storage, 1, 0), stored(storage, 2, 0),
                                    stored(storage, 3, 0)}),
              (std::vector<int32_t>{0, 5, 1, 2}));
  }
}

TEST_F(GenotypeReading, RealsAndTheirTranspose) {
  // Blanks inside a field are passed over.
  test::write_file("snp.txt", "ID1 2.001.000.00\nID2 0.001.001.50\nID3 0.501. 51.00\n");
  // The third line splits into the four-character fields "0.50", "1. 5" and "1.00"; the blank in
  // the middle one is skipped, which makes it 1.5.
  const double expect[3][3] = {{2.0, 1.0, 0.0}, {0.0, 1.0, 1.5}, {0.5, 1.5, 1.0}};
  for (Storage storage : {kRows, kColumns}) {
    configure(kText, storage, 3);
    test::capture_stdout([] { read(2); });
    GenotypeStore& s = genomic_genotype_store();
    EXPECT_TRUE(s.real_genotypes);
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(storage == kRows ? s.genotypes_ref()(a, k) : s.genotypes_t_ref()(k, a), expect[a][k]);
  }
}

// More lines than a block of rows holds, in one range and in many: every
// value and missing bit lands at its row.
TEST_F(GenotypeReading, ManyRowsInBlocks) {
  std::string text;
  std::vector<std::string> rows;
  // A fixed start and unsigned arithmetic that wraps give the same genotypes on every run. The
  // draws use the upper bits, as the low bits of such a generator repeat after few steps.
  uint32_t x = 12345;
  for (int a = 0; a < 150; ++a) {
    std::string g;
    for (int k = 0; k < 70; ++k) {
      x = x * 1103515245u + 12345u;
      // One draw in fifty or so becomes a missing 5; the others spread over 0, 1 and 2.
      const uint32_t r = (x >> 16) % 50;
      g += r == 0 ? '5' : static_cast<char>('0' + r % 3);
    }
    rows.push_back(g);
    // The blanks shrink as the number grows, so every identifier takes seven columns and the
    // genotypes start in column 8 on each line.
    text += "A" + std::to_string(a) + std::string(a < 10 ? 5 : a < 100 ? 4 : 3, ' ') + g + "\n";
  }
  test::write_file("snp.txt", text);
  for (int threads : {1, 3}) {
    configure(kText, kRows, 150);
    // A line has 7 + 70 + 1 = 78 bytes, so ranges of 1000 bytes hold close to 13 lines and the
    // boundaries fall inside lines.
    runtime::line_range_state().forced_range_bytes = threads > 1 ? 1000 : 0;
    test::capture_stdout([threads] { read(threads); });
    for (int a = 0; a < 150; ++a)
      for (int k = 0; k < 70; ++k) {
        const int32_t want = rows[static_cast<size_t>(a)][static_cast<size_t>(k)] - '0';
        // Stops at the first mismatch, as a shifted row could otherwise report thousands of the
        // 10500 values.
        ASSERT_EQ(stored(kRows, a, k), want) << a << " " << k;
        ASSERT_EQ(missing_bit(kRows, a, k), want == 5) << a << " " << k;
      }
  }
}

// The packed store in APY order against words packed by hand (code 0 -> 2,
// 1 -> 3, 2 -> 1, missing -> 0, genotype i at bits 2(i mod 16) of word i/16),
// every byte of it, on teams of 1, 3 and 8 cutting the file into many
// ranges: the columns of lines read hold their genotypes, and those of
// absent lines or of lines that cannot be read are zero, whatever the room
// held before (it is filled with a pattern and given back just before).
TEST_F(GenotypeReading, PackedStoreEveryByteOnAnyTeam) {
  constexpr int32_t kAnimals = 40, kMarkers = 37, kWords = 3;
  std::vector<std::string> rows;
  uint32_t x = 2024;
  for (int a = 0; a < kAnimals; ++a) {
    std::string g;
    for (int k = 0; k < kMarkers; ++k) {
      x = x * 1103515245u + 12345u;
      const uint32_t r = (x >> 16) % 50;
      g += r == 0 ? '5' : static_cast<char>('0' + r % 3);
    }
    rows.push_back(g);
  }
  // APY order: every third line is a core animal, placed first.
  std::vector<int32_t> perm;
  int32_t core = 0, young = (kAnimals + 2) / 3;
  for (int32_t i = 0; i < kAnimals; ++i) perm.push_back(i % 3 == 0 ? ++core : ++young);
  struct Case {
    const char* name;
    int32_t lines;  // lines of the file
    // Counted from 1, so that 0 can stand for no such line.
    int32_t bad;    // a line whose marker 5 is `code` (0: none)
    char code;
    std::string tail;  // the end of the output of a stop ("" reads)
  };
  const Case cases[] = {
      {"every line", kAnimals, 0, ' ', ""},
      {"six lines fewer than the cross-reference", kAnimals - 6, 0, ' ',
       " ERROR: lines mismatch: snp_file and XrefID\n genotype lines read: 34, XrefID lines: 40\n"},
      {"a code above 5", kAnimals, 12, '7', "  Genotypes should only contain 0, 1, 2 and 5\n"},
      {"a character that is no digit", kAnimals, 25, 'x',
       " ERROR: lines mismatch: snp_file and XrefID\n record that cannot be read at line 25\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int32_t a = 0; a < c.lines; ++a) {
      std::string g = rows[static_cast<size_t>(a)];
      // Only the text written to the file is changed; rows keeps the original digits for the
      // comparison below.
      if (a + 1 == c.bad) g[4] = c.code;
      const std::string id = "A" + std::to_string(a + 1);
      text += id + std::string(10 - id.size(), ' ') + g + "\n";
    }
    test::write_file("snp.txt", text);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      configure(kText, kPacked, kAnimals, perm);
      // A line is 48 bytes (10 of identifier, 37 digits and the line end), so 150 bytes cover
      // about three lines and the 40 lines fall into many ranges.
      runtime::line_range_state().forced_range_bytes = threads > 1 ? 150 : 0;
      {
        // Room of the store's size, written over and given back.
        std::vector<std::vector<int32_t>> junk;
        // Each vector is as large as the store, 3 x 40 words, and is freed at the end of this
        // block. The read may then be given the same memory, and a column it did not clear would
        // show the pattern.
        for (int k = 0; k < 6; ++k) junk.emplace_back(kWords * kAnimals, static_cast<int32_t>(0xA5A5A5A5u));
      }
      if (c.tail.empty()) {
        test::capture_stdout([threads] { read(threads); });
      } else {
        const std::string out = test::expect_stop([threads] { read(threads); });
        ASSERT_GE(out.size(), c.tail.size());
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
      }
      const apy_structure& apy = genomic_apy_state();
      // The store is looked at after a stop as well: it must be there at its full size, with the
      // lines before the bad one in place.
      ASSERT_TRUE(apy.Mp.has_value());
      ASSERT_EQ(apy.Mp->rows(), kWords);
      ASSERT_EQ(apy.Mp->cols(), kAnimals);
      const auto* mp = reinterpret_cast<const uint32_t*>(apy.Mp->data());
      for (int32_t a = 0; a < kAnimals; ++a) {
        // Stays zero for lines the file does not have and for the bad line itself, so a partly
        // packed bad line counts as a mismatch.
        std::vector<uint32_t> want(kWords, 0u);
        if (a < c.lines && a + 1 != c.bad) {
          for (int32_t k = 0; k < kMarkers; ++k) {
            const char d = rows[static_cast<size_t>(a)][static_cast<size_t>(k)];
            const uint32_t code = d == '0' ? 2u : d == '1' ? 3u : d == '2' ? 1u : 0u;
            // A 1 at marker index 17 is code 3 in word 1, shifted by 2 * (17 mod 16) = 2 bits,
            // which adds 12 to that word.
            want[static_cast<size_t>(k / 16)] |= code << (2 * (k % 16));
          }
        }
        const uint32_t* col = mp + static_cast<int64_t>(perm[static_cast<size_t>(a)] - 1) * kWords;
        const std::vector<uint32_t> got(col, col + kWords);
        // After a line that cannot be read, the lines after it in its range
        // are not read: their columns are zero.
        const bool zero = got == std::vector<uint32_t>(kWords, 0u);
        // Which lines share a range with the bad one depends on the cutting, so a later column may
        // be zero or complete, but nothing in between.
        if (c.bad > 0 && a + 1 > c.bad && !zero) {
          EXPECT_EQ(got, want) << "line " << a + 1;
        } else if (c.bad == 0 || a + 1 <= c.bad) {
          // With no bad line, or up to and including it, the result does not depend on the
          // cutting: each column must match exactly.
          EXPECT_EQ(got, want) << "line " << a + 1;
        }
      }
    }
  }
}

// Real values in many rows: blocks of lines written a tile of markers at a
// time, on teams of 1, 3 and 8; every value and missing bit at its place.
TEST_F(GenotypeReading, ManyRealRowsInTiles) {
  constexpr int kAnimals = 90, kMarkers = 70;
  // Each text stands at the same index as its number in values. All of the numbers are exact in
  // binary, so the comparison below can ask for equality.
  const char* fields[] = {"0.00", "0.25", "1.00", "1.50", "2.00", "5.00", "0.75"};
  const double values[] = {0.0, 0.25, 1.0, 1.5, 2.0, 5.0, 0.75};
  std::string text;
  // The index drawn for each field, animal after animal, so animal a at marker k is entry a * 70 +
  // k.
  std::vector<int> which;
  uint32_t x = 99;
  for (int a = 0; a < kAnimals; ++a) {
    text += "R" + std::to_string(a) + std::string(a < 10 ? 5 : 4, ' ');
    for (int k = 0; k < kMarkers; ++k) {
      x = x * 1103515245u + 12345u;
      which.push_back(static_cast<int>((x >> 16) % 7));
      text += fields[which.back()];
    }
    text += "\n";
  }
  test::write_file("snp.txt", text);
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    configure(kText, kRows, kAnimals);
    // A line takes 7 + 70 * 4 + 1 = 288 bytes, so 2000 bytes are nearly seven lines and the 90
    // lines are cut into many ranges.
    runtime::line_range_state().forced_range_bytes = threads > 1 ? 2000 : 0;
    test::capture_stdout([threads] { read(threads); });
    GenotypeStore& s = genomic_genotype_store();
    ASSERT_TRUE(s.real_genotypes);
    ASSERT_EQ(s.n_snp, kMarkers);
    for (int a = 0; a < kAnimals; ++a)
      for (int k = 0; k < kMarkers; ++k) {
        const int w = which[static_cast<size_t>(a * kMarkers + k)];
        ASSERT_EQ(s.genotypes_ref()(a, k), values[w]) << a << " " << k;
        // Index 5 is the field 5.00, the missing code, which sets the mask bit for reals as it
        // does for integers and is also kept as the value.
        ASSERT_EQ(missing_bit(kRows, a, k), w == 5) << a << " " << k;
      }
  }
}

// Real values found after a first line of integers: the file is read again
// with the real layout (fields of 4 characters from column 5).
TEST_F(GenotypeReading, RealsAfterAnIntegerFirstLine) {
  // From column 5 the first line splits into "01 1" and "2345". Neither has a decimal point, so
  // the last two digits are taken as decimals: 0.11, with the blank skipped, and 23.45.
  test::write_file("snp.txt", "ID1 01 12345\nID2 1.001.00\n");
  configure(kText, kRows, 2);
  // The expected text is 51 characters long, so only the reported start column is compared and the
  // rest of the output is left open.
  EXPECT_EQ(test::capture_stdout([] { read(4); }).substr(0, 51),
            "    Column position in file for the first marker: 5");
  GenotypeStore& s = genomic_genotype_store();
  EXPECT_TRUE(s.real_genotypes);
  // Compared for equality, so the reader must arrive at the same double as the literal, not merely
  // one close to it.
  EXPECT_EQ(s.genotypes_ref()(0, 0), 0.11);
  EXPECT_EQ(s.genotypes_ref()(0, 1), 23.45);
  EXPECT_EQ(s.genotypes_ref()(1, 0), 1.0);
  EXPECT_EQ(s.genotypes_ref()(1, 1), 1.0);
}

}  // namespace
}  // namespace orvex::genomic
