// Broken and hostile input through whole runs of the program: cut or corrupt
// compressed files, outputs that would replace inputs, list entries longer
// than the keys, damaged status files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qc/qc_xrefid.h"
#include "qc_test_support.h"

namespace orvex::qc::testing {
namespace {

// Gives whole runs input that is damaged in one chosen place; where the damage is fatal, the run
// must end with status 1, name the trouble and leave no output behind. marker_text() and
// map_text() build a sound data set, SetUp writes it, and the tests alter a copy of the text or of
// its compressed bytes, so the expected line numbers follow from the generator. Several tests also
// run sound data, to show that the refusal comes from the damage. SideFileFields alone starts no
// run and calls the number converters directly.
constexpr int kAnimals = 30;
// Used for the genotypes on each animal's line, the map rows and the MAF rows alike, so that the
// files agree with one another.
constexpr int kMarkers = 40;

// The zero in front keeps each identifier at eight characters for 1 to 99, as in ANIMAL05.
// ReaderRefusesALineThatDoesNotEndWithItsGenotypes counts on this when it replaces the character
// at index 8.
std::string animal(int i) { return "ANIMAL" + std::string(i < 10 ? "0" : "") + std::to_string(i); }
// k counts from 0 but the program reports positions from 1, so marker(3) is S1003 at position 4.
std::string marker(int k) { return "S" + std::to_string(1000 + k); }

// Deterministic genotypes, codes 0..2 (5 missing now and then).
std::string marker_text() {
  std::string s;
  // A constant start gives the same text on each call, so a test may build it again and still
  // match a status file from an earlier run. It must not be 0, because the shifts and xors below
  // would then yield 0 for ever.
  uint32_t x = 2463534242u;
  for (int i = 1; i <= kAnimals; ++i) {
    s += animal(i) + " ";
    for (int k = 0; k < kMarkers; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // r lies in 0 to 49: 0 gives the missing code, about one genotype in fifty, and the others
      // give r % 3, so 7 becomes '1'.
      const uint32_t r = x % 50;
      s += static_cast<char>(r == 0 ? '5' : '0' + static_cast<int>(r % 3));
    }
    s += "\n";
  }
  return s;
}

std::string map_text() {
  std::string s = "SNP_ID CHR POS\n";
  // Positions rise by 1000 with each marker, so marker(3) lies at 4000. The header is row 0 of the
  // text and marker k is row k + 1.
  for (int k = 0; k < kMarkers; ++k) s += marker(k) + " 1 " + std::to_string(1000 * (k + 1)) + "\n";
  return s;
}

// Compresses `text` with a full flush after `cut_lines` lines and returns the
// bytes up to that flush point only: a stream that ends on a line end but
// lacks the rest of its data and its trailer.
std::string gzip_cut_at_flush(const std::string& text, size_t cut_lines) {
  // Leaves `at` just behind the last line end to keep. The text must have at least cut_lines line
  // ends, since npos + 1 wraps to 0 and would start again at the front.
  size_t at = 0;
  for (size_t n = 0; n < cut_lines; ++n) at = text.find('\n', at) + 1;
  z_stream z{};
  // 15 is the window size in bits, and adding 16 makes zlib write a gzip header and trailer
  // instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() * 2 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(at);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Only the first `at` bytes were offered. The full flush pushes all of them out to a byte
  // boundary without ending the stream, and the roomy buffer lets one call do it.
  deflate(&z, Z_FULL_FLUSH);
  // Taken before deflateEnd, which closes a stream that was never finished; its error result is
  // expected and not looked at.
  const size_t cut = out.size() - z.avail_out;
  deflateEnd(&z);
  return out.substr(0, cut);
}

std::string gzip_whole(const std::string& text) {
  // compressBound counts the smaller zlib wrapper, so 64 bytes are added for the gzip header and
  // trailer. With that much room a single Z_FINISH call completes the stream.
  uLongf n = compressBound(static_cast<uLong>(text.size())) + 64;
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(n, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Starts each test with a sound marker file and map. Runs within a test share the directory, so a
// file that one run writes is visible to later exists() checks.
class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("markers.txt"), marker_text());
    write_file(dir.file("map.txt"), map_text());
  }
  RunResult run(const std::vector<std::string>& args) { return run_orvex(args, dir.path()); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
  TempDir dir;
};

TEST_F(RobustnessTest, CutOrCorruptGzipMarkerFileStopsTheRun) {
  const std::string whole = gzip_whole(marker_text());
  // The last eight bytes of a gzip stream are the CRC and the length of the plain data, four bytes
  // each. Changing one of them leaves the genotypes intact, so only a check at the end of the
  // stream can notice. XOR with a value other than 0 is sure to change the byte.
  std::string bad_crc = whole;
  bad_crc[bad_crc.size() - 8] ^= 0x5a;  // the trailer's CRC
  std::string bad_length = whole;
  bad_length[bad_length.size() - 4] ^= 0x01;  // the trailer's length
  // The first entry unpacks to ten complete lines and so looks like a sound file of ten animals,
  // while the second stops halfway through the compressed bytes.
  const std::string cuts[] = {gzip_cut_at_flush(marker_text(), 10), whole.substr(0, whole.size() / 2), bad_crc,
                              bad_length};
  for (const std::string& bytes : cuts) {
    write_file(dir.file("markers.txt.gz"), bytes);
    // The damage must be found with the default settings, with the format check asked for and with
    // it switched off, so the detection cannot rest on that check alone.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--check-format"},
          std::vector<std::string>{"--no-check-format"}}) {
      std::vector<std::string> args = {"--snpfile", "markers.txt.gz", "--save-clean", "--no-save-log"};
      args.insert(args.end(), extra.begin(), extra.end());
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out.find("Done."), std::string::npos);
      EXPECT_EQ(last_line(r.out).rfind("ERROR: the compressed file is cut or corrupt", 0), 0u) << r.out;
      EXPECT_FALSE(exists("orvex.status"));
      EXPECT_FALSE(exists("markers.txt_clean.gz"));
    }
  }
  // The whole file still runs to its end.
  write_file(dir.file("markers.txt.gz"), whole);
  // Runs last because a successful run leaves orvex.status in the directory, which would make the
  // checks in the loop above fail.
  const RunResult ok = run({"--snpfile", "markers.txt.gz", "--no-save-log"});
  EXPECT_EQ(ok.status, 0) << ok.out;
}

TEST_F(RobustnessTest, OutputsNeverReplaceInputs) {
  write_file(dir.file("ped.txt"), "ANIMAL03 ANIMAL01 ANIMAL02\n");
  write_file(dir.file("hwe.count"), "ANIMAL03 ANIMAL01 ANIMAL02\n");
  // The short names are chosen so that name and suffix join to the name of an input: "m" with
  // "ap.txt" gives map.txt, and "ped" with ".txt" gives ped.txt.
  write_file(dir.file("m"), marker_text());
  write_file(dir.file("ped"), marker_text());
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string input;
  };
  // The first row spells the same file in two ways and expects both spellings in the message. The
  // last row names no output at all: hwe.count is a name the program writes to by itself, and here
  // it is the pedigree.
  const Case cases[] = {
      {{"--pedfile", "ped.txt", "--save-status", "./ped.txt"}, "./ped.txt", "ped.txt"},
      {{"--snpfile", "ped", "--pedfile", "ped.txt", "--save-clean", ".txt"}, "ped.txt", "ped.txt"},
      {{"--snpfile", "m", "--mapfile", "map.txt", "--save-clean", "ap.txt"}, "map.txt", "map.txt"},
      {{"--snpfile", "markers.txt", "--pedfile", "hwe.count"}, "hwe.count", "hwe.count"},
  };
  for (const Case& c : cases) {
    const std::string ped = read_file(dir.file("ped.txt"));
    const std::string map = read_file(dir.file("map.txt"));
    const std::string hwe = read_file(dir.file("hwe.count"));
    std::vector<std::string> args = c.args;
    args.push_back("--no-save-log");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(last_line(r.out), "ERROR: The output file \"" + c.output + "\" is the input file \"" + c.input +
                                    "\" of this run; nothing is written.")
        << r.out;
    // All three inputs are compared with their content from before the run, since a message alone
    // would not prove that nothing was opened for writing.
    EXPECT_EQ(read_file(dir.file("ped.txt")), ped);
    EXPECT_EQ(read_file(dir.file("map.txt")), map);
    EXPECT_EQ(read_file(dir.file("hwe.count")), hwe);
    EXPECT_FALSE(exists("orvex.status"));
  }
}

TEST_F(RobustnessTest, ListEntriesLongerThanTheKeysMatchNothing) {
  // S10000 begins with S1000, the marker at position 1. If the entry were cut to the length of the
  // real names it would hit that marker, which the check for "Marker position 1:" rules out.
  write_file(dir.file("markers.list"), "S10000\nS1003\nS1007\n");
  // Two entries begin with the real identifiers ANIMAL02 and ANIMAL03, one slightly and one much
  // longer. ANIMAL05 is exact and must be the only one found.
  write_file(dir.file("animals.list"), "ANIMAL02XYZ\nANIMAL03XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\nANIMAL05\n");
  // `kind` is the front half of the option names, so both the exclude and the skip lists go
  // through the same checks.
  for (const std::string kind : {"--exclude", "--skip"}) {
    const RunResult r = run({"--snpfile", "markers.txt", "--mapfile", "map.txt", kind + "-marker-list",
                             "markers.list", kind + "-animal-list", "animals.list", "--no-save-log"});
    // An entry that matches nothing is reported, but the run goes on to status 0.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("List entry not found: S10000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("List entry not found: ANIMAL02XYZ"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Marker position 1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Marker position 4: map entry S1003"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("List entry not found: ANIMAL03XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"), std::string::npos);
    EXPECT_NE(r.out.find("Marker position 8: map entry S1007"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Animal position 2:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Animal position 3:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Animal position 5: ID ANIMAL05"), std::string::npos) << r.out;
  }
}

TEST_F(RobustnessTest, RepeatedCountLineOrUnknownAnimalCodeInTheStatusFileStops) {
  // Makes the sound status file from which the broken ones are cut. It is fatal because nothing
  // below has meaning without that file.
  ASSERT_EQ(run({"--snpfile", "markers.txt", "--no-save-log"}).status, 0);
  const std::string good = read_file(dir.file("orvex.status"));
  const size_t block = good.find("MARKER_STATUS\n");
  const size_t animals = good.find("ANIMAL_STATUS\n");
  ASSERT_NE(block, std::string::npos);
  ASSERT_NE(animals, std::string::npos);
  // 14 is the length of "ANIMAL_STATUS" with its line end, so this is the start of the first
  // animal's row.
  const size_t first_animal = animals + 14;
  const size_t line_end = good.find('\n', first_animal);
  const std::string code5 = good.substr(0, first_animal) + "      1  5 ANIMAL01" + good.substr(line_end);
  // The repeated count lines carry the true numbers, 40 and 30, so it is the repetition that must
  // be refused and not a wrong count. One stands between the blocks and one at the end of the
  // file.
  const std::string broken[] = {
      good.substr(0, animals) + "NUMBER_OF_MARKERS   " + std::to_string(kMarkers) + "\n" + good.substr(animals),
      good + "NUMBER_OF_GENOTYPES " + std::to_string(kAnimals) + "\n",
      code5,
  };
  for (const std::string& text : broken) {
    write_file(dir.file("bad.status"), text);
    const RunResult r =
        run({"--statfile", "bad.status", "--save-clean", "--snpfile", "markers.txt", "--no-save-log"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("The QC file is broken. Invalid format."), std::string::npos) << r.out;
    EXPECT_FALSE(exists("markers.txt_clean"));
  }
}

TEST_F(RobustnessTest, ControlByteInAnIdentifierIsRefusedOnEveryLine) {
  // Takes the zero byte, both ends of the range 0x01 to 0x1f, and 0x7f, the control code above the
  // printable characters.
  for (const char bad : {'\0', '\x01', '\x1f', '\x7f'}) {
    for (const size_t line : {size_t{2}, size_t{17}}) {
      std::string text = marker_text();
      size_t at = 0;
      for (size_t n = 1; n < line; ++n) at = text.find('\n', at) + 1;
      text[at + 3] = bad;  // inside "ANIxAL.."
      write_file(dir.file("bad.txt"), text);
      // The same message and line number are expected with and without the format check, so the
      // reader itself has to refuse the byte.
      for (const std::string check : {"--check-format", "--no-check-format"}) {
        const RunResult r = run({"--snpfile", "bad.txt", "--save-clean", "--no-save-log", check});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Illegal marker file format; line = " + std::to_string(line)), std::string::npos)
            << check << " " << line << "\n"
            << r.out;
        EXPECT_FALSE(exists("orvex.status"));
        EXPECT_FALSE(exists("bad.txt_clean"));
      }
    }
  }
}

// A status-file run skips the read step: its clean writer is where the
// identifiers are read, plain or compressed, and it refuses them there.
TEST_F(RobustnessTest, ControlByteInAnIdentifierIsRefusedInAStatusFileRun) {
  // Leaves an orvex.status that fits the sound data. The altered file has the same animals and
  // markers, so its counts agree and only the identifier is at fault.
  ASSERT_EQ(run({"--snpfile", "markers.txt", "--no-save-log"}).status, 0);
  for (const bool gzip : {false, true}) {
    for (const size_t line : {size_t{2}, size_t{17}}) {
      std::string text = marker_text();
      size_t at = 0;
      for (size_t n = 1; n < line; ++n) at = text.find('\n', at) + 1;
      text[at + 3] = '\0';
      const std::string name = gzip ? "bad.txt.gz" : "bad.txt";
      write_file(dir.file(name), gzip ? gzip_whole(text) : text);
      const RunResult r = run({"--statfile", "orvex.status", "--snpfile", name, "--save-clean", "--no-save-log"});
      EXPECT_EQ(r.status, 1) << r.out;
      // The marker file has no header, so the number of the animal equals the number of its line.
      EXPECT_NE(r.out.find("The identifier of animal " + std::to_string(line) + " in the marker file \"" + name +
                           "\" holds a control character."),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(exists(name + "_clean"));
      EXPECT_FALSE(exists(name + "_clean.gz"));
      EXPECT_FALSE(exists(name + "_Animals_removed"));
    }
  }
}

TEST_F(RobustnessTest, SaveDotWritesTheGraphToTheNamedFile) {
  // a has c as a parent and c has a as a parent, which closes a loop and gives the program a graph
  // to write.
  write_file(dir.file("loop.ped"), "a c 0\nb 0 0\nc a b\n");
  const RunResult named = run({"--pedfile", "loop.ped", "--save-dot", "my_loops.dot", "--no-save-log"});
  EXPECT_TRUE(exists("my_loops.dot")) << named.out;
  // Has to be checked before the second run, because --save-dot without a name writes to this very
  // file.
  EXPECT_FALSE(exists("qc_pedigree_loop.dot"));
  EXPECT_NE(read_file(dir.file("my_loops.dot")).find("digraph pedigreeloop{"), std::string::npos);
  const RunResult plain = run({"--pedfile", "loop.ped", "--save-dot", "--no-save-log"});
  EXPECT_TRUE(exists("qc_pedigree_loop.dot")) << plain.out;
  EXPECT_EQ(read_file(dir.file("qc_pedigree_loop.dot")), read_file(dir.file("my_loops.dot")));
}

TEST_F(RobustnessTest, ReaderRefusesALineThatDoesNotEndWithItsGenotypes) {
  const auto lines = split_lines(marker_text());
  // In the third entry index 8 is the blank behind the eight-character identifier, so replacing it
  // joins identifier and genotypes into one word of 49 characters.
  const std::string replacements[] = {
      lines[4] + "JUNK",                         // junk after the genotypes
      "X" + std::string(kMarkers + 200, '1'),    // no separator, a long line
      std::string(lines[4]).replace(8, 1, "1"),  // identifier runs into the genotypes
  };
  for (const std::string& bad : replacements) {
    std::string text;
    // Index 4 is the fifth line, hence "line = 5" in the message below.
    for (size_t k = 0; k < lines.size(); ++k) text += (k == 4 ? bad : lines[k]) + "\n";
    write_file(dir.file("bad.txt"), text);
    const RunResult r = run({"--snpfile", "bad.txt", "--no-check-format", "--save-clean", "--no-save-log"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Illegal marker file format; line = 5"), std::string::npos) << bad << "\n" << r.out;
    EXPECT_FALSE(exists("bad.txt_clean"));
  }
  // Blanks after the genotypes are no fault.
  std::string text;
  for (const auto& l : lines) text += l + "   \n";
  write_file(dir.file("blanks.txt"), text);
  const RunResult ok = run({"--snpfile", "blanks.txt", "--no-check-format", "--no-save-log"});
  EXPECT_EQ(ok.status, 0) << ok.out;
}

TEST(SideFileFields, OnlyPlainNumbers) {
  struct Case {
    const char* text;
    bool integer, real;
  };
  // What counts as an integer also counts as a real. A slash, "2*0.3" and a comma have a meaning
  // in Fortran list input but are refused here, while the D exponent is accepted. C's strtod would
  // take "0x10" and "nan", which must fail too.
  const Case cases[] = {
      {"12", true, true},    {" -3 ", true, true},    {"+7", true, true},    {"0.25", false, true},
      {".5", false, true},   {"5.", false, true},     {"1e-3", false, true}, {"2.5D+2", false, true},
      {"/", false, false},   {"2*0.3", false, false}, {"1*7", false, false}, {"0.4,9", false, false},
      {"", false, false},    {"-", false, false},     {".", false, false},   {"1e", false, false},
      {"1 2", false, false}, {"0x10", false, false},  {"nan", false, false}, {"1.2.3", false, false},
  };
  for (const Case& c : cases) {
    int32_t i = -99;
    double r = -99.0;
    EXPECT_EQ(qc_text_to_int(c.text, i), c.integer) << c.text;
    EXPECT_EQ(qc_text_to_real(c.text, r), c.real) << c.text;
  }
  double r = 0.0;
  ASSERT_TRUE(qc_text_to_real("2.5D+2", r));
  // 250 can be held exactly in a double, so an exact comparison is right here.
  EXPECT_EQ(r, 250.0);
}

TEST_F(RobustnessTest, SideFileFieldsThatAreNoPlainNumbersStopWithTheirLine) {
  const auto map_lines = split_lines(map_text());
  auto map_with = [&](const std::string& line4) {
    std::string t;
    for (size_t k = 0; k < map_lines.size(); ++k) t += (k == 4 ? line4 : map_lines[k]) + "\n";
    return t;
  };
  std::string maf_ok;
  for (int k = 1; k <= kMarkers; ++k) maf_ok += std::to_string(k) + " 0.3\n";
  // This text has no header, so the fourth line is k == 3.
  auto maf_with = [&](const std::string& line4) {
    const auto l = split_lines(maf_ok);
    std::string t;
    for (size_t k = 0; k < l.size(); ++k) t += (k == 3 ? line4 : l[k]) + "\n";
    return t;
  };
  std::string xref_ok;
  for (int k = 1; k <= kAnimals; ++k) xref_ok += std::to_string(k) + "\n";
  struct Case {
    std::string file, text, option, message;
  };
  const Case cases[] = {
      {"m.map", map_with(marker(3) + " / 4000"), "--mapfile",
       "(chromosome ID) should be positive integer. line = 4"},
      {"m.map", map_with(marker(3) + " 1*7 4000"), "--mapfile",
       "(chromosome ID) should be positive integer. line = 4"},
      {"m.map", map_with(marker(3) + " 1 4*0"), "--mapfile", "(physical location) must be integer. line = 4"},
      {"m.maf", maf_with("4 /"), "--maffile", "should be positive real number. line = 4"},
      {"m.maf", maf_with("4 0.4,9"), "--maffile", "should be positive real number. line = 4"},
      {"m.maf", maf_with("4 2*0.3"), "--maffile", "should be positive real number. line = 4"},
      {"m.xref", std::string("1\n2\n3\n/\n") + xref_ok.substr(8), "--xrefid", "wrong format; line = 4"},
  };
  for (const Case& c : cases) {
    write_file(dir.file(c.file), c.text);
    const RunResult r = run({"--snpfile", "markers.txt", c.option, c.file, "--no-save-log"});
    EXPECT_EQ(r.status, 1) << c.option << " " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.option << "\n" << r.out;
  }
}

}  // namespace
}  // namespace orvex::qc::testing
