// Unit buffer: block layout on disk (parsed byte by byte here), reads across
// blocks, memory images, the vector forms, the refusals and stops, and random
// streams on interleaved units against an in-memory model.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "model/unit_buffer.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

using Words = std::vector<uint32_t>;

// A path that cannot be opened gives an empty vector, not an error, so callers notice it through
// the record count or byte comparison that follows.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles a little-endian integer, whatever the byte order of the host. The top byte is cast
// first because an unsigned char promotes to a signed int, and shifting a value of 128 or more by
// 24 would run into the sign bit. Nothing checks bounds: four bytes must exist from pos on.
int32_t int_at(const std::vector<unsigned char>& b, size_t pos) {
  uint32_t v = b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (static_cast<uint32_t>(b[pos + 3]) << 24);
  return static_cast<int32_t>(v);
}

// The records of a record-framed file, checking that both markers agree.
std::vector<std::vector<unsigned char>> file_records(const std::string& path) {
  const std::vector<unsigned char> b = file_bytes(path);
  std::vector<std::vector<unsigned char>> records;
  size_t pos = 0;
  // A record is a 4-byte length, the payload and the same length again, so the step is len + 8: a
  // 16-byte payload moves pos by 24. The walk relies on whole records; a file cut inside a record
  // would be read past its end.
  while (pos < b.size()) {
    const int32_t len = int_at(b, pos);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so cannot be used
    // in a function that returns one.
    EXPECT_EQ(int_at(b, pos + 4 + static_cast<size_t>(len)), len);
    records.emplace_back(b.begin() + static_cast<long>(pos + 4), b.begin() + static_cast<long>(pos + 4 + len));
    pos += static_cast<size_t>(len) + 8;
  }
  return records;
}

// Writes the integers as given, in host byte order and without adding markers, so a caller spells
// out the framing itself and can build damaged files that the unit buffer would not write.
void write_raw(const std::string& path, const std::vector<int32_t>& ints) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(ints.data()), static_cast<std::streamsize>(ints.size() * 4));
}

// With the default start each word equals its 1-based position in the stream, so a mismatch shows
// directly which word was lost, repeated or moved.
Words iota_words(size_t n, uint32_t first = 1) {
  Words w(n);
  for (size_t i = 0; i < n; ++i) w[i] = first + static_cast<uint32_t>(i);
  return w;
}

// The unit table and the stop switch live outside the fixture, so both are set up before each test
// and put back after it; otherwise units left open by one test would be seen by the next. TearDown
// runs before dir_ is destroyed, so the unit state is reset while the directory of the files still
// exists.
class UnitBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the switch on, a stop surfaces as runtime::StopCalled, which a test can catch and carry
    // on from.
    runtime::set_stop_throws(true);
    reset_iob_units();
  }
  void TearDown() override {
    runtime::reset_units_state();
    reset_iob_units();
    runtime::set_stop_throws(false);
  }
  // Runs `f` and returns what it printed.
  static std::string printed(const std::function<void()>& f) { return test::capture_stdout(f); }
  test::TempDir dir_;
};

TEST_F(UnitBufferTest, BlocksOnDiskAndReadsAcrossThem) {
  const std::string path = dir_.file("blocks");
  // Starts at a value the open must overwrite, so the check for 0 proves that the status was set.
  int32_t st = 99;
  iobuf(iob_open, 40, std::nullopt, &st, 4, path);
  EXPECT_EQ(st, 0);
  Words w = iota_words(10);
  iobuf(iob_write, 40, w, &st);
  // After the write two of the ten words are short of a full block. The rewind has to bring them
  // to the file, which is why the records are parsed only after it.
  iobuf(iob_rewind, 40, std::nullopt, &st);
  EXPECT_EQ(st, 0);
  const auto records = file_records(path);
  ASSERT_EQ(records.size(), 6u);
  // Each block is two records: a 4-byte count, then the words. Ten words at block length 4 split
  // into 4, 4 and 2, giving payloads of 16, 16 and 8 bytes.
  const size_t lengths[] = {4, 16, 4, 16, 4, 8};
  const int32_t counts[] = {4, 4, 2};
  for (size_t r = 0; r < 6; ++r) EXPECT_EQ(records[r].size(), lengths[r]);
  for (size_t b = 0; b < 3; ++b) EXPECT_EQ(int_at(records[2 * b], 0), counts[b]);
  EXPECT_EQ(int_at(records[5], 4), 10);

  Words got;
  // Reads of 3 do not line up with blocks of 4: the second takes word 4 from the first block and 5
  // and 6 from the next, the third takes 7 and 8 and then 9 from the last block.
  for (size_t n : {3, 3, 3, 1}) {
    Words part(n, 0);
    iobuf(iob_read, 40, part, &st);
    EXPECT_EQ(st, 0);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, w);
  Words one(1, 0);
  iobuf(iob_read, 40, one, &st);
  EXPECT_EQ(st, -1);
}

TEST_F(UnitBufferTest, ReadPastTheEnd) {
  const std::string path = dir_.file("end");
  Words w = iota_words(10);
  int32_t st = 0;
  // From the file: -1 with the 3 remaining words delivered.
  iobuf(iob_open, 41, std::nullopt, &st, 4, path);
  iobuf(iob_write, 41, w, &st);
  iobuf(iob_rewind, 41);
  Words seven(7, 0);
  iobuf(iob_read, 41, seven, &st);
  Words five(5, 0);
  // Seven of ten words are gone, so three are delivered before the end is met and the last two
  // elements keep their zeros.
  iobuf(iob_read, 41, five, &st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(five, (Words{8, 9, 10, 0, 0}));
  // From memory: -1 and nothing delivered, then a read of 3 succeeds.
  iobuf(iob_mem, 41, std::nullopt, &st);
  EXPECT_EQ(st, 0);
  // The image starts again at word 1 although the file had been read to its end, so these seven
  // words once more leave 8, 9 and 10.
  iobuf(iob_read, 41, seven, &st);
  // Cleared because the read from the file left 8, 9 and 10 here, which would hide whether the
  // image delivered anything.
  five.assign(5, 0);
  iobuf(iob_read, 41, five, &st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(five, Words(5, 0));
  Words three(3, 0);
  // Succeeds only if the failed read before it left the position at word 8.
  iobuf(iob_read, 41, three, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(three, (Words{8, 9, 10}));
}

TEST_F(UnitBufferTest, MemoryImage) {
  const std::string path = dir_.file("mem");
  Words w = iota_words(10, 100);
  int32_t st = 0;
  iobuf(iob_open, 42, std::nullopt, &st, 4, path);
  iobuf(iob_write, 42, w, &st);
  iobuf(iob_mem, 42, std::nullopt, &st);
  EXPECT_EQ(st, 0);
  runtime::flush_unit(42);
  // Once the image is made the file keeps a single count record holding 0: marker 4, value 0,
  // marker 4. The words themselves now exist only in memory.
  EXPECT_EQ(file_bytes(path), (std::vector<unsigned char>{4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}));
  ASSERT_NE(iob_find_unit(42), nullptr);
  // State 2 is a unit served from its image; a unit still served from its file has state 1, as the
  // tests of refused images check.
  EXPECT_EQ(iob_find_unit(42)->state, 2);
  Words all(10, 0);
  iobuf(iob_read, 42, all, &st);
  EXPECT_EQ(all, w);
  iobuf(iob_rewind, 42, std::nullopt, &st);
  Words two(2, 0);
  iobuf(iob_read, 42, two, &st);
  EXPECT_EQ(two, (Words{100, 101}));

  std::string out = test::expect_stop([&] { iobuf(iob_write, 42, w, &st); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgNotWritable, 42) + "\n");
  out = test::expect_stop([&] { iobuf(iob_mem, 42, std::nullopt, &st); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgAlreadyInMemory, 42) + "\n");
  // Set again so that the catch below works whatever state expect_stop leaves the switch in.
  runtime::set_stop_throws(true);
  try {
    iobuf(iob_mem, 42);
    FAIL();
  } catch (const runtime::StopCalled& s) {
    EXPECT_EQ(s.status, 1);
  }

  // Closed and opened again on the same file: the count 0 has no words record.
  iobuf(iob_close, 42, std::nullopt, &st);
  iobuf(iob_open, 42, std::nullopt, &st, 4, path);
  // Closing dropped the image, and the file holds only the count 0, so the first read already
  // meets the end.
  iobuf(iob_read, 42, two, &st);
  EXPECT_EQ(st, -1);
  // An empty stream gives an empty image.
  iobuf(iob_open, 43, std::nullopt, &st, 4, dir_.file("empty"));
  iobuf(iob_mem, 43, std::nullopt, &st);
  EXPECT_EQ(st, 0);
  iobuf(iob_read, 43, two, &st);
  EXPECT_EQ(st, -1);
  Words none;
  // A request for no words succeeds even at the end of the stream, where a request for two has
  // just given -1.
  iobuf(iob_read, 43, none, &st);
  EXPECT_EQ(st, 0);
}

TEST_F(UnitBufferTest, VectorForms) {
  const std::string path = dir_.file("reals");
  std::vector<double> r(10);
  // Sevenths have no finite binary form, so unless i is a multiple of 7 the low-order half of the
  // double is nonzero and a lost or swapped half shows up.
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = std::ldexp(1.0 + static_cast<double>(i) / 7.0, static_cast<int>(i) - 5);
  std::vector<int32_t> ints{-1, 0, 2147483647, -2147483647 - 1};
  int32_t st = 0;
  // An odd block length splits doubles between blocks: the second real is words 3 and 4, so its
  // low half ends the first block and its high half begins the next.
  iobuf(iob_open, 44, std::nullopt, &st, 3, path);
  iobuf_real8(iob_write, 44, r, &st);
  iobuf_int(iob_write, 44, ints, &st);
  iobuf(iob_rewind, 44);
  std::vector<double> back(10, 0.0);
  iobuf_real8(iob_read, 44, back, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(back, r);
  std::vector<int32_t> iback(4, 0);
  iobuf(iob_read, 44, std::span<int32_t>(iback), &st);
  EXPECT_EQ(iback, ints);
  // The same stream as words: 20 for the reals, low-order half first.
  iobuf(iob_rewind, 44);
  Words words(24, 0);
  iobuf(iob_read, 44, words, &st);
  for (size_t i = 0; i < r.size(); ++i) {
    const uint64_t bits = std::bit_cast<uint64_t>(r[i]);
    EXPECT_EQ(words[2 * i], static_cast<uint32_t>(bits));
    EXPECT_EQ(words[2 * i + 1], static_cast<uint32_t>(bits >> 32));
  }
  // The integers follow the 20 words of the reals, so index 22 is the third of them.
  EXPECT_EQ(words[22], 2147483647u);
  // Other operations print one line and change nothing.
  st = 77;
  // The vector forms take only read and write. An open through one must leave the status at 77 and
  // make no entry for the unit.
  std::string out = printed([&] { iobuf_int(iob_open, 45, ints, &st); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgIntOnly, kIobMsgOnlyReadWrite) + "\n");
  EXPECT_EQ(st, 77);
  EXPECT_EQ(iob_find_unit(45), nullptr);
  out = printed([&] { iobuf_real8(iob_rewind, 44, r, &st); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgRealOnly, kIobMsgOnlyReadWrite) + "\n");
  EXPECT_EQ(st, 77);
}

TEST_F(UnitBufferTest, StopsOfTheEntryPoint) {
  Words w(3, 1);
  // Writing to a unit that is not open stops the program after two lines, whereas reading one only
  // prints a message and returns status 0.
  std::string out = test::expect_stop([&] { iobuf(iob_write, 46, w); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgNotOpened1, 46, kIobMsgNotOpened2) + "\n" +
                     runtime::list_fmt(kIobMsgWriteNotOpened, 46) + "\n");
  iobuf(iob_open, 46, std::nullopt, nullptr, std::nullopt, dir_.file("op8"));
  out = test::expect_stop([&] { iobuf(8, 46); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgBadOp1, kIobMsgBadOp2) + "\n" + runtime::list_fmt(kIobMsgBadOp3) + "\n");
  // Checks the literal start of the second line, which a comparison against list_fmt alone would
  // not pin down.
  EXPECT_EQ(out.substr(out.find('\n') + 1, 10), std::string(9, ' ') + "i");
}

TEST_F(UnitBufferTest, DefaultFileAndUnit90000) {
  // A unit opened without a name writes the layer's default file.
  const std::string cwd = std::filesystem::current_path().string();
  // The default file goes to the current directory, so that is moved into the temporary one for
  // the calls. It is restored before the assertions, because a fatal one would return early and
  // leave the process in a directory about to be removed.
  std::filesystem::current_path(dir_.path());
  Words w = iota_words(5);
  int32_t st = 1;
  std::string out = printed([&] {
    iobuf(iob_open, 90000, std::nullopt, &st);
    iobuf(iob_write, 90000, w, &st);
    iobuf(iob_close, 90000, std::nullopt, &st);
  });
  std::filesystem::current_path(cwd);
  EXPECT_EQ(st, 0);
  const std::string range = runtime::list_fmt(kIobMsgUnitRange1, 90000, kIobMsgUnitRange2, 90000) + "\n";
  // Unit 90000 draws the range message on each of the three calls, yet the calls do their work:
  // the status is 0 and the file is written.
  EXPECT_EQ(out, range + range + range);
  const auto records = file_records(dir_.file("fort.90000"));
  // One count record and one words record: the default block length holds all five words in a
  // single block.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(int_at(records[0], 0), 5);
}

// The mended cases: nothing lost, nothing touched outside the table.
TEST_F(UnitBufferTest, RefusedCallsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(int32_t*)> call;
    std::string message;
  };
  Words w(2, 7);
  const Case cases[] = {
      {"unit 0", [&](int32_t* s) { iobuf(iob_open, 0, std::nullopt, s); },
       runtime::list_fmt(kIobMsgUnitRange1, 0, kIobMsgUnitRange2, 90000)},
      {"unit 90001", [&](int32_t* s) { iobuf(iob_write, 90001, w, s); },
       runtime::list_fmt(kIobMsgUnitRange1, 90001, kIobMsgUnitRange2, 90000)},
      {"write without data", [&](int32_t* s) { iobuf(iob_write, 47, std::nullopt, s); },
       runtime::list_fmt(kIobMsgNoData)},
      {"read without data", [&](int32_t* s) { iobuf(iob_read, 47, std::nullopt, s); },
       runtime::list_fmt(kIobMsgNoData)},
      {"block length 0", [&](int32_t* s) { iobuf(iob_open, 48, std::nullopt, s, 0); },
       runtime::list_fmt(kIobMsgBlockLen, 0)},
      {"rewind not open", [&](int32_t* s) { iobuf(iob_rewind, 48, std::nullopt, s); },
       runtime::list_fmt(kIobMsgNotOpened1, 48, kIobMsgNotOpened2)},
      {"close not open", [&](int32_t* s) { iobuf(iob_close, 48, std::nullopt, s); },
       runtime::list_fmt(kIobMsgNotOpened1, 48, kIobMsgNotOpened2)},
      {"delete not open", [&](int32_t* s) { iobuf(iob_delete, 48, std::nullopt, s); },
       runtime::list_fmt(kIobMsgNotOpened1, 48, kIobMsgNotOpened2)},
      {"mem not open", [&](int32_t* s) { iobuf(iob_mem, 48, std::nullopt, s); },
       runtime::list_fmt(kIobMsgNotOpened1, 48, kIobMsgNotOpened2)},
  };
  // Unit 47 holds a stream that the refused calls must leave alone.
  iobuf(iob_open, 47, std::nullopt, nullptr, 4, dir_.file("keep"));
  Words five = iota_words(5);
  // Five words at block length 4 leave one beyond a full block, so the refused calls run while a
  // word may still be pending.
  iobuf(iob_write, 47, five);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t st = 0;
    const std::string out = printed([&] { c.call(&st); });
    EXPECT_EQ(out, c.message + "\n");
    EXPECT_EQ(st, kIobRefused);
    // Checked after every case, since a refused open with block length 0 must not leave a
    // half-made entry or an open file for unit 48.
    EXPECT_EQ(iob_find_unit(48), nullptr);
    EXPECT_FALSE(runtime::unit_is_open(48));
  }
  // Reading a unit that is not open: the message, status 0, data unchanged.
  int32_t st = 5;
  Words data{9, 9};
  EXPECT_EQ(printed([&] { iobuf(iob_read, 49, data, &st); }),
            runtime::list_fmt(kIobMsgNotOpened1, 49, kIobMsgNotOpened2) + "\n");
  EXPECT_EQ(st, 0);
  EXPECT_EQ(data, (Words{9, 9}));
  iobuf(iob_rewind, 47);
  Words back(5, 0);
  // Reading all five back shows that the refused write and read on unit 47 neither dropped nor
  // added words nor moved the stream.
  iobuf(iob_read, 47, back, &st);
  EXPECT_EQ(back, five);
}

TEST_F(UnitBufferTest, CloseAndReopenKeepPendingWords) {
  // 10 words with block length 4, then close: all 10 are on the file.
  const std::string path = dir_.file("pending");
  Words w = iota_words(10);
  iobuf(iob_open, 50, std::nullopt, nullptr, 4, path);
  iobuf(iob_write, 50, w);
  iobuf(iob_close, 50);
  auto records = file_records(path);
  ASSERT_EQ(records.size(), 6u);
  // Record 4 is the count of the third block: the two words that were still pending at the close.
  EXPECT_EQ(int_at(records[4], 0), 2);
  // Opening the unit again while words are pending writes them first.
  iobuf(iob_open, 50, std::nullopt, nullptr, 4, path);
  Words back(10, 0);
  int32_t st = 0;
  iobuf(iob_read, 50, back, &st);
  EXPECT_EQ(back, w);
  Words more{11, 12, 13};
  // The read has consumed all ten words, so the three new ones are appended. They are fewer than a
  // block and stay pending until the next open writes them.
  iobuf(iob_write, 50, more);
  iobuf(iob_open, 50, std::nullopt, nullptr, 4, path);
  Words all(13, 0);
  iobuf(iob_read, 50, all, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(all, iota_words(13));
}

TEST_F(UnitBufferTest, DamagedBlocksStopDelivery) {
  int32_t st = 0;
  // A file written with block length 8, read with 4: its second block does not fit.
  const std::string big = dir_.file("big");
  // First block: count 2, then words 1 and 2 between markers of 8. Second block: count 8, then
  // eight words between markers of 32.
  write_raw(big, {4, 2, 4, 8, 1, 2, 8, 4, 8, 4, 32, 3, 4, 5, 6, 7, 8, 9, 10, 32});
  iobuf(iob_open, 51, std::nullopt, nullptr, 4, big);
  Words out(4, 0);
  // Two of the four words come from the first block; the other two would need the block of 8,
  // which exceeds the unit's length of 4.
  std::string msg = printed([&] { iobuf(iob_read, 51, out, &st); });
  EXPECT_EQ(msg, runtime::list_fmt(kIobMsgBadBlock, 51, 8) + "\n");
  EXPECT_NE(st, 0);
  // Damage must be told apart from a plain end of stream, which is -1.
  EXPECT_NE(st, -1);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  Words again(1, 0);
  // The error stays with the unit: later reads fail too and leave their data alone until a rewind.
  iobuf(iob_read, 51, again, &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(again[0], 0u);
  // After a rewind the first block is delivered again.
  iobuf(iob_rewind, 51);
  Words first(2, 0);
  iobuf(iob_read, 51, first, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(first, (Words{1, 2}));

  // A count record whose words record is cut short.
  const std::string cut = dir_.file("cut");
  // The count 3 promises 12 bytes, but only two words follow and the closing marker is absent.
  write_raw(cut, {4, 3, 4, 12, 1, 2});
  iobuf(iob_open, 52, std::nullopt, nullptr, 4, cut);
  Words two(2, 0);
  iobuf(iob_read, 52, two, &st);
  EXPECT_NE(st, 0);
  const int32_t first_status = st;
  Words one(1, 0);
  iobuf(iob_read, 52, one, &st);
  EXPECT_EQ(st, first_status);
  EXPECT_EQ(one[0], 0u);
  // A memory image is refused on a damaged file, and the file is kept.
  const auto before = file_bytes(cut);
  printed([&] { iobuf(iob_mem, 52, std::nullopt, &st); });
  EXPECT_NE(st, 0);
  EXPECT_EQ(iob_find_unit(52)->state, 1);
  // A successful image cuts the file down to a count of 0, so the whole stream has to be checked
  // before the file is touched, or a refusal would lose data.
  EXPECT_EQ(file_bytes(cut), before);
}

TEST_F(UnitBufferTest, TooManyWordsAreRefused) {
  int32_t st = 0;
  iobuf(iob_open, 53, std::nullopt, nullptr, 4, dir_.file("huge"));
  // Spans that claim more than 2^31-1 words; the refusal comes before any access.
  static double small[2];
  // 2^30 doubles are 2^31 words, one more than the limit. The span only claims that size over an
  // array of two, so touching its elements would go out of bounds.
  std::string out = printed([&] { iobuf_real8(iob_write, 53, std::span<double>(small, size_t{1} << 30), &st); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgTooLarge, 53) + "\n");
  EXPECT_EQ(st, kIobRefused);
  static uint32_t tiny[2];
  printed([&] { iobuf(iob_read, 53, std::span<uint32_t>(tiny, size_t{1} << 31), &st); });
  EXPECT_EQ(st, kIobRefused);
  EXPECT_EQ(iob_find_unit(53)->fill, 0);
  // A block file whose counts add up to 2^31 words cannot become an image.
  const std::string counts = dir_.file("counts");
  // Counts 1 and 2147483647 add up to 2^31, one too many, although each fits an int32_t. The
  // second words record is empty, so the refusal must come from the sum of the counts.
  write_raw(counts, {4, 1, 4, 4, 5, 4, 4, 2147483647, 4, 0, 0});
  iobuf(iob_open, 54, std::nullopt, nullptr, 4, counts);
  out = printed([&] { iobuf(iob_mem, 54, std::nullopt, &st); });
  EXPECT_EQ(out, runtime::list_fmt(kIobMsgTooLarge, 54) + "\n");
  EXPECT_EQ(st, kIobRefused);
  EXPECT_EQ(iob_find_unit(54)->state, 1);
  // A count larger than the file's bytes is damage, not a huge image.
  const std::string lying = dir_.file("lying");
  // 2^30 words stay under the word limit, so this case passes that test and must be caught by
  // comparing the count with the bytes present.
  write_raw(lying, {4, 1 << 30, 4, 0, 0});
  iobuf(iob_open, 55, std::nullopt, nullptr, 4, lying);
  out = printed([&] { iobuf(iob_mem, 55, std::nullopt, &st); });
  EXPECT_EQ(st, runtime::kIostatCorruptFile);
  EXPECT_EQ(iob_find_unit(55)->state, 1);
}

// Random streams on interleaved units against a model of each unit's words.
TEST_F(UnitBufferTest, RandomStreamsRoundTrip) {
  // The fixed seed makes each run draw the same streams, so a failing trial can be repeated.
  std::mt19937 rng(20261214);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const int units = 1 + static_cast<int>(rng() % 4);
    std::map<int, Words> model;
    std::map<int, int32_t> block;
    for (int k = 0; k < units; ++k) {
      const int un = 60 + k;
      block[un] = 1 + static_cast<int32_t>(rng() % 50);
      iobuf(iob_open, un, std::nullopt, nullptr, block[un],
            dir_.file("r" + std::to_string(trial) + "_" + std::to_string(un)));
    }
    for (int step = 0; step < 60; ++step) {
      const int un = 60 + static_cast<int>(rng() % static_cast<unsigned>(units));
      // Lengths run from 0 to 119 against block lengths of 1 to 50, so empty writes, part blocks
      // and writes over several blocks all can occur.
      Words w(rng() % 120);
      for (auto& x : w) x = static_cast<uint32_t>(rng());
      iobuf(iob_write, un, w);
      model[un].insert(model[un].end(), w.begin(), w.end());
    }
    for (int k = 0; k < units; ++k) {
      const int un = 60 + k;
      const bool memory = rng() % 2 == 0;
      iobuf(memory ? iob_mem : iob_rewind, un);
      // The second pass follows a rewind and must give the same words, from the file or from the
      // image.
      for (int pass = 0; pass < 2; ++pass) {
        Words got;
        int32_t st = 0;
        while (got.size() < model[un].size()) {
          // Capped at the words left, so no read here crosses the end and each must return 0. A
          // length of 0 just draws again.
          Words part(std::min<size_t>(rng() % 200, model[un].size() - got.size()), 0);
          iobuf(iob_read, un, part, &st);
          ASSERT_EQ(st, 0);
          got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, model[un]);
        Words one(1, 0);
        iobuf(iob_read, un, one, &st);
        EXPECT_EQ(st, -1);
        iobuf(iob_rewind, un);
      }
      // Both ways of ending a unit free its number, which the next trial opens again on a new
      // file.
      iobuf(trial % 2 ? iob_delete : iob_close, un);
    }
  }
}

}  // namespace
}  // namespace orvex::model
