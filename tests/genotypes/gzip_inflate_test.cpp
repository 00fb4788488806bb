// The inflate reader under the gzip layer: plain files unchanged, gzip files
// of one or several members, BGZF files over several batches on 1, 2 and 8
// threads, a file made by bgzip itself; cut and corrupt streams are errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/bgzf_writer.h"
#include "genofiles_test_util.h"
#include "genotypes/gzip_inflate.h"
#include "genotypes/gzip_layer.h"
#include "genotypes/marker_file_lines.h"
#include "genotypes/marker_file_scan.h"
#include "runtime/stop.h"

namespace og = orvex::genotypes;
namespace ot = orvex::test;
using namespace genofiles_test;

namespace {

// Text that compresses little, so that a few megabytes of it span several
// input batches of the reader.
std::string rough_text(size_t bytes) {
  std::string s;
  s.reserve(bytes);
  uint64_t x = 88172645463325252ull;
  while (s.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s.push_back(static_cast<char>(' ' + x % 90));
    if (x % 97 == 0) s.push_back('\n');
  }
  return s;
}

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Everything the reader delivers in reads of `chunk` bytes; -1 at an error.
std::string read_all(const std::string& path, int threads, int64_t chunk, bool* failed = nullptr,
                     char* kind = nullptr) {
  og::InflateReader r;
  EXPECT_TRUE(r.open(path, threads));
  if (kind) *kind = r.kind();
  std::string out;
  std::string buf(static_cast<size_t>(chunk), '\0');
  bool bad = false;
  for (;;) {
    const int64_t k = r.read(buf.data(), chunk);
    if (k < 0) {
      bad = true;
      break;
    }
    if (k == 0) break;
    out.append(buf.data(), static_cast<size_t>(k));
  }
  if (failed) *failed = bad;
  return out;
}

TEST(InflateReader, DeliversTheTextOfEveryKind) {
  TempDir dir;
  const std::string text = rough_text(size_t{20} << 20);
  const std::string small = "AN01 012\nAN02 210\n";
  struct Case {
    std::string name, bytes, expected;
    char kind;
  } cases[] = {
      {"plain", text, text, 'p'},
      {"empty", "", "", 'p'},
      {"gzip", ot::gzip_member(text), text, 'g'},
      {"gzip_members", ot::gzip_member(small) + ot::gzip_member(text) + ot::gzip_member(small),
       small + text + small, 'g'},
      {"gzip_trailing_bytes", ot::gzip_member(small) + "not a member", small, 'g'},
      {"bgzf", ot::bgzf_of(text), text, 'b'},
      {"bgzf_small_pieces", ot::bgzf_of(text.substr(0, 3 << 20), 1000), text.substr(0, 3 << 20), 'b'},
      {"bgzf_then_gzip", ot::bgzf_of(small) + ot::gzip_member(text), small + text, 'b'},
      {"bgzf_trailing_bytes", ot::bgzf_of(small) + "xy", small, 'b'},
  };
  for (const Case& c : cases) {
    put(dir.file(c.name), c.bytes);
    for (int threads : {1, 2, 8}) {
      for (int64_t chunk : {int64_t{1} << 20, int64_t{4099}}) {
        if (chunk < (1 << 20) && c.expected.size() > (4u << 20)) continue;
        bool failed = true;
        char kind = '?';
        const std::string got = read_all(dir.file(c.name), threads, chunk, &failed, &kind);
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_TRUE(got == c.expected) << c.name << " threads " << threads << ": " << got.size() << " of "
                                       << c.expected.size() << " bytes";
      }
    }
  }
}

TEST(InflateReader, CutOrCorruptStreamsAreErrors) {
  TempDir dir;
  const std::string text = rough_text(size_t{3} << 20);
  const std::string gz = ot::gzip_member(text);
  const std::string bgzf = ot::bgzf_of(text);
  // Over several batches: the fault lies in a batch made ahead of the reader.
  const std::string long_bgzf = ot::bgzf_of(rough_text(size_t{24} << 20));
  auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x40);
    return s;
  };
  const std::string cases[] = {
      gz.substr(0, gz.size() / 2),                                       // cut inside the data
      gz.substr(0, gz.size() - 3),                                       // cut inside the trailer
      flipped(gz, gz.size() - 6),                                        // bad check value
      bgzf.substr(0, bgzf.size() / 2 + 7),                               // cut inside a member
      bgzf.substr(0, 16),                                                // cut inside the first header
      flipped(bgzf, bgzf.size() / 2),                                    // bad data in a member
      flipped(bgzf, ot::bgzf_member(text.substr(0, 65280)).size() - 2),  // bad size of the first member
      long_bgzf.substr(0, long_bgzf.size() * 3 / 4),                     // cut in a later batch
      flipped(long_bgzf, long_bgzf.size() * 3 / 4),                      // bad data in a later batch
  };
  int k = 0;
  for (const std::string& bytes : cases) {
    const std::string f = dir.file("bad" + std::to_string(k++));
    put(f, bytes);
    for (int threads : {1, 8}) {
      bool failed = false;
      read_all(f, threads, int64_t{1} << 20, &failed);
      EXPECT_TRUE(failed) << "case " << k - 1 << ", threads " << threads;
    }
  }
}

// A BGZF file taken in whole batches: the same text over several batches
// (of 4, 16 and a little over 5 MB of input, the next batch's input read in
// pieces of a megabyte meanwhile, the last piece short) on 1 and 8 threads,
// then 0; a cut or corrupt member or an ordinary gzip member after the BGZF
// ones give -1.
TEST(InflateReader, WholeBatchesHoldTheText) {
  TempDir dir;
  const std::string text = rough_text(size_t{20} << 20);
  const std::string small = "AN01 012\n";
  const std::string bgzf = ot::bgzf_of(text);
  std::string corrupt = bgzf;
  corrupt[corrupt.size() * 3 / 4] ^= 0x40;
  struct Case {
    std::string name, bytes, expected;
    bool fails;
  } cases[] = {
      {"bgzf", bgzf, text, false},
      {"bgzf_trailing_bytes", ot::bgzf_of(small) + "xy", small, false},
      {"bgzf_then_gzip", ot::bgzf_of(small) + ot::gzip_member(small), small, true},
      {"cut", bgzf.substr(0, bgzf.size() * 3 / 4), "", true},
      {"corrupt", corrupt, "", true},
  };
  for (const Case& c : cases) {
    put(dir.file(c.name), c.bytes);
    for (int threads : {1, 8}) {
      for (size_t input : {size_t{0}, size_t{16} << 20, (size_t{5} << 20) + 12345}) {
        og::InflateReader r;
        ASSERT_TRUE(r.open(dir.file(c.name), threads));
        ASSERT_EQ(r.kind(), 'b') << c.name;
        std::string got;
        orvex::runtime::UnsetVector<char> batch;
        int batches = 0;
        int64_t k = 0;
        // Side work shared out with a batch's members runs once each time
        // members came (a corrupt one among them included), else not at all.
        std::vector<int> side_runs(5, 0);
        for (;;) {
          std::fill(side_runs.begin(), side_runs.end(), 0);
          bool ran = false;
          k = r.take_batch(
              batch, input, 5, [&](int64_t j) { ++side_runs[static_cast<size_t>(j)]; }, &ran);
          for (int runs : side_runs) EXPECT_EQ(runs, ran ? 1 : 0) << c.name;
          if (k >= 0) {
            EXPECT_EQ(ran, k > 0) << c.name;
          }
          if (k <= 0) break;
          got.append(batch.data(), static_cast<size_t>(k));
          ++batches;
        }
        const std::string where =
            c.name + ", threads " + std::to_string(threads) + ", input " + std::to_string(input);
        EXPECT_EQ(k, c.fails ? -1 : 0) << where;
        if (!c.fails) {
          EXPECT_TRUE(got == c.expected) << where << ": " << got.size() << " bytes";
        }
        if (c.name == "bgzf") {
          EXPECT_GT(batches, 1) << where;
        }
      }
    }
  }
}

// A BGZF file cut while it is taken in batches (its input read ahead of the
// members in use) is refused, never a shorter text: cut inside a member of a
// later batch, after the first batch came, and cut to nothing there.
TEST(InflateReader, FileCutWhileTakenInBatchesIsRefused) {
  TempDir dir;
  const std::string text = rough_text(size_t{20} << 20);
  const std::string bgzf = ot::bgzf_of(text);
  // The member starts from the first on; a cut 100 bytes into the member
  // that starts past three fifths of the file.
  size_t at = 0;
  while (at < bgzf.size() * 3 / 5) {
    size_t member = 0;
    ASSERT_EQ(
        og::bgzf_member_size(reinterpret_cast<const unsigned char*>(bgzf.data()) + at, bgzf.size() - at, member),
        1);
    at += member;
  }
  for (size_t cut : {at + 100, size_t{0}}) {
    for (int threads : {1, 8}) {
      const std::string f = dir.file("cut");
      put(f, bgzf);
      og::InflateReader r;
      ASSERT_TRUE(r.open(f, threads));
      orvex::runtime::UnsetVector<char> batch;
      int64_t k = r.take_batch(batch, size_t{4} << 20);
      ASSERT_GT(k, 0);
      std::string got(batch.data(), static_cast<size_t>(k));
      std::filesystem::resize_file(f, cut);
      while ((k = r.take_batch(batch, size_t{4} << 20)) > 0) got.append(batch.data(), static_cast<size_t>(k));
      EXPECT_EQ(k, -1) << "cut " << cut << ", threads " << threads;
      EXPECT_LT(got.size(), text.size());
      EXPECT_TRUE(got == text.substr(0, got.size())) << "cut " << cut << ", threads " << threads;
    }
  }
}

// The fixture bgzip wrote (Debian's tabix package) and its text.
TEST(InflateReader, ReadsTheFileBgzipWrote) {
  const std::string base = std::string(ORVEX_TEST_DATA) + "/genotypes/bgzip/";
  std::ifstream in(base + "markers.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  for (int threads : {1, 2, 8}) {
    char kind = '?';
    EXPECT_EQ(read_all(base + "markers.txt.gz", threads, 1 << 16, nullptr, &kind), text);
    EXPECT_EQ(kind, 'b');
  }
  EXPECT_EQ(og::count_lines_stream(base + "markers.txt.gz"), og::count_lines_stream(base + "markers.txt"));
}

// The layer's handles read through it and rewind.
TEST(InflateReader, LayerHandlesReadAndRewind) {
  TempDir dir;
  const std::string text = rough_text(size_t{1} << 20);
  ot::write_bgzf(dir.file("b.gz"), text);
  const int64_t h = og::gz_open_stub(dir.file("b.gz"), "r");
  ASSERT_NE(h, 0);
  std::string got(text.size() + 10, '\0');
  EXPECT_EQ(og::gz_read_stub(h, got.data(), static_cast<int64_t>(got.size())), static_cast<int64_t>(text.size()));
  EXPECT_EQ(got.substr(0, text.size()), text);
  EXPECT_EQ(og::gz_rewind_stub(h), 0);
  EXPECT_EQ(og::gz_read_stub(h, got.data(), 10), 10);
  EXPECT_EQ(got.substr(0, 10), text.substr(0, 10));
  EXPECT_EQ(og::gz_close_stub(h), 0);
}

// The genotype test of a compressed line: every byte of the field a code
// '0'..'5', wherever a wrong byte stands (in the sixteen-byte steps or after).
TEST(InflateReader, GenotypeLinesTestEveryByte) {
  TempDir dir;
  const int n = 37;
  std::string text;
  std::vector<int> expected;
  const char bytes[] = {'0', '5', '6', '9', '/', ' ', 'x', '\x7f', '\xff'};
  for (char b : bytes) {
    for (int at : {0, 15, 16, 31, 32, 36}) {
      std::string field(n, '1');
      field[static_cast<size_t>(at)] = b;
      text += "ID01 " + field + "\n";
      expected.push_back(b >= '0' && b <= '5' ? 0 : og::kLineBadCode);
    }
  }
  put(dir.file("g.gz"), ot::gzip_member(text));
  int64_t h = 0;
  ASSERT_EQ(og::gz_open_read(h, dir.file("g.gz")), 0);
  for (size_t k = 0; k < expected.size(); ++k) {
    int32_t words = 0, extra = 0;
    bool eof = false;
    EXPECT_EQ(og::gz_read_genotype_line(h, 5, n, words, extra, eof), expected[k]) << "line " << k + 1;
  }
  og::gz_close(h);
}

}  // namespace
