// Tests of unformatted sequential records (length framing, subrecords, short
// and corrupt records) and of unformatted stream access.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>

#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::bytes_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Little-endian 4-byte marker, built independently of the unit layer.
std::string le32(int32_t v) {
  // Going through unsigned makes the shifts well defined and gives negative lengths their two's
  // complement bytes: -2 becomes fe ff ff ff.
  const uint32_t w = static_cast<uint32_t>(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((w >> (8 * i)) & 0xff);
  return s;
}

// Besides the connections, this fixture restores the subrecord limit, a global setting that some
// tests lower and that would change the framing of records written later. The value restored,
// 2147483647, is the largest length a signed 4-byte marker can hold.
class Records : public ::testing::Test {
 protected:
  void SetUp() override { reset_units_state(); }
  void TearDown() override {
    reset_units_state();
    set_subrecord_limit(2147483647);
  }
  int open_records(int unit, const std::string& f, OpenStatus status = OpenStatus::unknown) {
    OpenOptions o;
    o.file = f;
    o.status = status;
    o.form = OpenForm::unformatted;
    return open_unit(unit, o);
  }
  int open_stream(int unit, const std::string& f, OpenStatus status = OpenStatus::unknown) {
    OpenOptions o;
    o.file = f;
    o.status = status;
    o.form = OpenForm::unformatted;
    o.access = OpenAccess::stream;
    return open_unit(unit, o);
  }
  TempDir dir;
};

TEST_F(Records, FramingIsLengthPayloadLength) {
  const std::string f = dir.file("rec.bin");
  ASSERT_EQ(open_records(50, f, OpenStatus::replace), 0);
  const int32_t n = 7;
  const std::vector<double> v{1.5, -2.25};
  // The 4-byte integer and two 8-byte doubles form one payload of 20 bytes, with nothing between
  // the parts. The marker 20 stands on both sides, so the record takes 28 bytes.
  ASSERT_EQ(RecordWriter().add(n).add(v).write(50), 0);
  // A record without data still has both markers, both zero, so it takes 8 bytes and reads back as
  // a record of size 0, not as the end of the file.
  ASSERT_EQ(RecordWriter().write(50), 0);  // an empty record
  ASSERT_EQ(close_unit(50), 0);
  std::string payload(reinterpret_cast<const char*>(&n), 4);
  payload.append(reinterpret_cast<const char*>(v.data()), 16);
  const std::string expect = le32(20) + payload + le32(20) + le32(0) + le32(0);
  EXPECT_EQ(read_file(f), expect);

  ASSERT_EQ(open_records(50, f, OpenStatus::old), 0);
  // Constructing a reader takes the next record from the unit, so the three readers here see the
  // first record, the empty one and the end.
  RecordReader r(50);
  ASSERT_EQ(r.status(), kIostatOk);
  EXPECT_EQ(r.size(), 20u);
  int32_t n2 = 0;
  std::vector<double> v2(2);
  ASSERT_TRUE(r.get(n2));
  ASSERT_TRUE(r.get(v2));
  EXPECT_EQ(n2, 7);
  EXPECT_EQ(v2, v);
  EXPECT_EQ(r.remaining(), 0u);
  RecordReader empty(50);
  EXPECT_EQ(empty.status(), kIostatOk);
  EXPECT_EQ(empty.size(), 0u);
  RecordReader end(50);
  EXPECT_EQ(end.status(), kIostatEnd);
}

// The bytes gfortran writes for a 10-byte record followed by a 3-byte record
// when its subrecords are limited to 4 bytes (-fmax-subrecord-length=4).
std::string gfortran_split_file() {
  // Ten bytes split into 4, 4 and 2. A negative leading marker says that another part follows, and
  // a negative trailing marker says that a part came before. The pairs are therefore -4 and 4, -4
  // and -4, then 2 and -2. The 3-byte record fits in one part and has plain markers.
  return bytes_of({0xfc, 0xff, 0xff, 0xff, 1, 2,  3,    4,    4,    0,    0,    0,     //
                   0xfc, 0xff, 0xff, 0xff, 5, 6,  7,    8,    0xfc, 0xff, 0xff, 0xff,  //
                   2,    0,    0,    0,    9, 10, 0xfe, 0xff, 0xff, 0xff,              //
                   3,    0,    0,    0,    1, 2,  3,    3,    0,    0,    0});
}

TEST_F(Records, SplitRecordsMatchGfortranBytes) {
  const std::string f = dir.file("split.bin");
  set_subrecord_limit(4);
  ASSERT_EQ(open_records(51, f, OpenStatus::replace), 0);
  std::vector<int8_t> a(10);
  std::iota(a.begin(), a.end(), int8_t{1});
  ASSERT_EQ(RecordWriter().add(a).write(51), 0);
  // Takes just the first three of the ten values, giving the short record at the end of the
  // expected bytes.
  ASSERT_EQ(RecordWriter().add_bytes(a.data(), 3).write(51), 0);
  ASSERT_EQ(close_unit(51), 0);
  EXPECT_EQ(read_file(f), gfortran_split_file());

  set_subrecord_limit(2147483647);  // readers do not depend on the limit
  ASSERT_EQ(open_records(51, f, OpenStatus::old), 0);
  std::vector<char> rec;
  ASSERT_EQ(read_record(51, rec), kIostatOk);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(read_record(51, rec), kIostatOk);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), bytes_of({1, 2, 3}));
  EXPECT_EQ(read_record(51, rec), kIostatEnd);
}

TEST_F(Records, SplitRecordsRoundTripForManyLimits) {
  const std::string f = dir.file("many.bin");
  // The limits range from one byte per subrecord to 11, so the lengths 0 to 25 fall below, on and
  // above a multiple of the limit.
  for (int64_t limit : {1, 3, 4, 7, 10, 11}) {
    SCOPED_TRACE(limit);
    set_subrecord_limit(limit);
    ASSERT_EQ(open_records(52, f, OpenStatus::replace), 0);
    int64_t expect_size = 0;
    for (int n = 0; n <= 25; ++n) {
      std::string payload(static_cast<size_t>(n), '\0');
      // The start value depends on the length, so records of different lengths do not simply share
      // a prefix. Values beyond a char wrap, and the check below applies the same cast.
      for (int i = 0; i < n; ++i) payload[static_cast<size_t>(i)] = static_cast<char>(n * 31 + i);
      ASSERT_EQ(RecordWriter().add(payload).write(52), 0);
      // Rounds up: 7 bytes with a limit of 3 need (7 + 2) / 3 = 3 subrecords, so the record takes
      // 7 + 8 * 3 = 31 bytes. An empty record still needs one.
      const int64_t subrecords = n == 0 ? 1 : (n + limit - 1) / limit;
      expect_size += n + 8 * subrecords;
    }
    ASSERT_EQ(close_unit(52), 0);
    EXPECT_EQ(file_size(f), expect_size);
    ASSERT_EQ(open_records(52, f, OpenStatus::old), 0);
    std::vector<char> rec;
    for (int n = 0; n <= 25; ++n) {
      ASSERT_EQ(read_record(52, rec), kIostatOk) << n;
      ASSERT_EQ(rec.size(), static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) ASSERT_EQ(rec[static_cast<size_t>(i)], static_cast<char>(n * 31 + i));
    }
    EXPECT_EQ(read_record(52, rec), kIostatEnd);
    // Backspace steps over a whole split record.
    ASSERT_EQ(backspace_unit(52), 0);  // before the end of file only
    // The first step back crossed the end of the file, so this one goes over the 25-byte record.
    ASSERT_EQ(backspace_unit(52), 0);
    ASSERT_EQ(read_record(52, rec), kIostatOk);
    EXPECT_EQ(rec.size(), 25u);
    ASSERT_EQ(backspace_unit(52), 0);
    // The 25-byte record has just been read again, so two steps back lead to the start of the
    // 24-byte one.
    ASSERT_EQ(backspace_unit(52), 0);
    ASSERT_EQ(read_record(52, rec), kIostatOk);
    EXPECT_EQ(rec.size(), 24u);
    ASSERT_EQ(close_unit(52), 0);
  }
}

TEST_F(Records, HandWrittenSplitRecordsAreRead) {
  // Subrecords whose trailing markers are all positive (another writer's
  // convention) are read as well: only the leading sign says "continued".
  const std::string f = dir.file("hand.bin");
  // The leading markers -2 and -3 announce a continuation and 1 ends the record, so "ab", "cde"
  // and "f" join into 6 bytes. The next record starts at the marker of "gh".
  write_file(f, le32(-2) + "ab" + le32(2) + le32(-3) + "cde" + le32(3) + le32(1) + "f" + le32(1) + le32(2) + "gh" +
                    le32(2));
  ASSERT_EQ(open_records(53, f, OpenStatus::old), 0);
  std::vector<char> rec;
  ASSERT_EQ(read_record(53, rec), kIostatOk);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "abcdef");
  ASSERT_EQ(read_record(53, rec), kIostatOk);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "gh");
  EXPECT_EQ(read_record(53, rec), kIostatEnd);
}

TEST_F(Records, ReadingFewerValuesSkipsTheRestMoreIsAnError) {
  const std::string f = dir.file("fm.bin");
  ASSERT_EQ(open_records(54, f, OpenStatus::replace), 0);
  const std::vector<int32_t> first{1, 2, 3, 4};
  const std::vector<int32_t> second{5, 6};
  ASSERT_EQ(RecordWriter().add(first).write(54), 0);
  ASSERT_EQ(RecordWriter().add(second).write(54), 0);
  ASSERT_EQ(RecordWriter().add(second).write(54), 0);
  ASSERT_EQ(rewind_unit(54), 0);
  {
    // One of four values is taken. The next reader still starts at the second record, not at the
    // value 2.
    RecordReader r(54);
    int32_t x = 0;
    ASSERT_TRUE(r.get(x));
    EXPECT_EQ(x, 1);
  }
  {
    RecordReader r(54);
    std::vector<int32_t> three(3);
    // Three integers need 12 bytes and the record holds 8. The request fails instead of running on
    // into the third record.
    EXPECT_FALSE(r.get(three));
    EXPECT_EQ(r.status(), kIostatShortRecord);
    int32_t x = 0;
    // A single integer would fit in this record, but after a failed request the reader refuses
    // further ones.
    EXPECT_FALSE(r.get(x));  // the error stays
  }
  // The short read has not upset the position: exactly the third record is left to skip.
  ASSERT_EQ(skip_record(54), kIostatOk);
  EXPECT_EQ(skip_record(54), kIostatEnd);
}

TEST_F(Records, DirectReadsFillArraysInOrder) {
  const std::string f = dir.file("direct.bin");
  // A record is 4 + 24 = 28 bytes, which makes five subrecords of 5 bytes and one of 3. The first
  // double covers payload bytes 4 to 11 and so spans three of them.
  set_subrecord_limit(5);  // the values straddle subrecords
  ASSERT_EQ(open_records(61, f, OpenStatus::replace), 0);
  const int32_t n = 3;
  const std::vector<double> v{0.5, 1.5, 2.5};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RecordWriter().add(n).add(v).write(61), 0);
  ASSERT_EQ(rewind_unit(61), 0);
  set_subrecord_limit(2147483647);
  int32_t n2 = 0;
  std::vector<double> v2(3);
  ASSERT_EQ(RecordTargets().add(n2).add(v2).read(61), kIostatOk);
  EXPECT_EQ(n2, 3);
  EXPECT_EQ(v2, v);
  n2 = 0;
  ASSERT_EQ(RecordTargets().add(n2).read(61), kIostatOk);  // fewer: the rest is skipped
  EXPECT_EQ(n2, 3);
  std::vector<double> four(4);
  // This asks for 4 + 32 = 36 bytes from a 28-byte record. The record counts as consumed all the
  // same: the next read gets the fourth and last one.
  EXPECT_EQ(RecordTargets().add(n2).add(four).read(61), kIostatShortRecord);  // more: an error
  std::vector<char> empty;
  ASSERT_EQ(RecordTargets().add(empty).add(n2).read(61), kIostatOk);  // empty parts take nothing
  EXPECT_EQ(n2, 3);
  EXPECT_EQ(RecordTargets().add(n2).read(61), kIostatEnd);
}

TEST_F(Records, CorruptFilesGiveErrorStatus) {
  struct Case {
    const char* label;
    std::string bytes;
    int expect;
  };
  // An empty file is a regular end, while the other cases are corrupt. The text case works because
  // "hell" read as a marker is a length of about 1.8 billion, far beyond the file. The most
  // negative marker has no positive counterpart in 32 bits. The continued case has a complete
  // first part, but its sign promises another.
  const Case cases[] = {
      {"empty file", "", kIostatEnd},
      {"partial leading marker", bytes_of({4, 0}), kIostatCorruptFile},
      {"truncated payload", le32(8) + "abc", kIostatCorruptFile},
      {"missing trailing marker", le32(3) + "abc", kIostatCorruptFile},
      {"markers disagree", le32(3) + "abc" + le32(4), kIostatCorruptFile},
      {"length beyond the file", le32(INT32_MAX) + "abcd" + le32(4), kIostatCorruptFile},
      {"most negative marker", le32(INT32_MIN) + "abcd", kIostatCorruptFile},
      {"continued record without its end", le32(-3) + "abc" + le32(3), kIostatCorruptFile},
      {"text file", "hello world\n", kIostatCorruptFile},
  };
  const std::string f = dir.file("bad.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(f, c.bytes);
    ASSERT_EQ(open_records(55, f, OpenStatus::old), 0);
    std::vector<char> rec;
    EXPECT_EQ(read_record(55, rec), c.expect);
    // Rewinding has to work after an error status too. It lets the four ways of reading a record
    // meet the same bytes and agree on the status.
    ASSERT_EQ(rewind_unit(55), 0);
    EXPECT_EQ(skip_record(55), c.expect);
    ASSERT_EQ(rewind_unit(55), 0);
    RecordReader r(55);
    EXPECT_EQ(r.status(), c.expect);
    int32_t x = 0;
    // A reader whose record could not be read hands out no values.
    EXPECT_FALSE(r.get(x));
    ASSERT_EQ(rewind_unit(55), 0);
    EXPECT_EQ(RecordTargets().add(x).read(55), c.expect);
    ASSERT_EQ(close_unit(55), 0);
  }
}

TEST_F(Records, WritingARecordCutsTheFileThere) {
  const std::string f = dir.file("cut.bin");
  ASSERT_EQ(open_records(56, f, OpenStatus::replace), 0);
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(RecordWriter().add(i).write(56), 0);
  ASSERT_EQ(rewind_unit(56), 0);
  ASSERT_EQ(skip_record(56), 0);
  const int32_t k = 42;
  ASSERT_EQ(RecordWriter().add(k).write(56), 0);
  ASSERT_EQ(close_unit(56), 0);
  // Each record takes 4 + 8 = 12 bytes. The five records made 60. After one skipped and one
  // written, 24 remain and the last three are gone.
  EXPECT_EQ(file_size(f), 24);
  ASSERT_EQ(open_records(56, f, OpenStatus::old), 0);
  int32_t a = -1, b = -1;
  // The temporary reader consumes the first record although it is gone after this statement, so
  // the next reader starts at the second.
  ASSERT_TRUE(RecordReader(56).get(a));
  RecordReader r(56);
  ASSERT_TRUE(r.get(b));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(RecordReader(56).status(), kIostatEnd);
}

TEST_F(Records, StreamPositionsAreOneBased) {
  const std::string f = dir.file("stream.bin");
  ASSERT_EQ(open_stream(57, f, OpenStatus::replace), 0);
  ASSERT_EQ(stream_write(57, "abcdef", 6), 0);
  // Positions name the next byte, counted from 1: after 6 bytes the position is 7.
  EXPECT_EQ(unit_position(57), 7);
  ASSERT_EQ(stream_write(57, "XY", 2, 3), 0);  // over bytes 3 and 4, no truncation
  EXPECT_EQ(unit_position(57), 5);
  // A read-ahead hint, even over bytes still in the write buffer or past the
  // end, moves nothing and loses nothing.
  stream_prefetch(57, 4, 2);
  stream_prefetch(57, 100, 40);
  EXPECT_EQ(unit_position(57), 5);
  EXPECT_EQ(unit_file_size(57), 6);
  EXPECT_EQ(file_size(f), 6);  // counts output still buffered
  char buf[8] = {};
  ASSERT_EQ(stream_read(57, buf, 2, 1), kIostatOk);
  EXPECT_EQ(std::string(buf, 2), "ab");
  // Without a position the read goes on after the last transfer, at byte 3, and sees the two
  // overwritten bytes followed by "e".
  ASSERT_EQ(stream_read(57, buf, 3), kIostatOk);
  EXPECT_EQ(std::string(buf, 3), "XYe");
  EXPECT_EQ(stream_read(57, buf, 4), kIostatEnd);  // only "f" is left
  // Unlike stream_read, this call accepts less than was asked for and returns the count: from byte
  // 5 just "ef" is left. At the end it returns 0.
  EXPECT_EQ(stream_read_some(57, buf, 8, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(stream_read_some(57, buf, 8), 0);
  // Position 7 is one past the 6 bytes of the file, so the write extends it without a gap.
  ASSERT_EQ(stream_write(57, "gh", 2, 7), 0);  // appends at the end
  ASSERT_EQ(close_unit(57), 0);
  EXPECT_EQ(read_file(f), "abXYefgh");
  // Stream calls on units of other kinds are refused, never guessed.
  EXPECT_EQ(stream_write(58, "x", 1), kIostatBadUnit);  // not open
  ASSERT_EQ(open_records(58, dir.file("seq.bin")), 0);
  EXPECT_EQ(stream_read(58, buf, 1), kIostatOptionConflict);
  // A refusal is -1 here, because 0 already means that no bytes are left.
  EXPECT_EQ(stream_read_some(58, buf, 1), -1);
  stream_prefetch(58, 1, 1);
  stream_prefetch(60, 1, 1);  // not open
}

TEST_F(Records, LargeStreamTransfersBypassTheBuffer) {
  const std::string f = dir.file("big.bin");
  std::vector<uint32_t> data(3'000'000);
  // Multiplying by an odd constant modulo 2^32 gives distinct values, so a block that is shifted,
  // repeated or lost shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint32_t>(i * 2654435761u);
  ASSERT_EQ(open_stream(59, f, OpenStatus::replace), 0);
  // The single byte comes first so that the 12,000,000 bytes after it must not overtake it in the
  // file. They also start at an odd offset.
  ASSERT_EQ(stream_write(59, "h", 1), 0);
  ASSERT_EQ(stream_write(59, data.data(), data.size() * 4), 0);
  std::vector<uint32_t> back(data.size());
  char h = 0;
  ASSERT_EQ(stream_read(59, &h, 1, 1), 0);
  ASSERT_EQ(stream_read(59, back.data(), back.size() * 4), 0);
  EXPECT_EQ(h, 'h');
  EXPECT_TRUE(back == data);
  // The same bytes as one record, read back through the record layer.
  ASSERT_EQ(open_records(60, dir.file("bigrec.bin"), OpenStatus::replace), 0);
  // The payload is far below the restored subrecord limit, so it is written as one part with one
  // pair of markers.
  ASSERT_EQ(RecordWriter().add(data).write(60), 0);
  ASSERT_EQ(rewind_unit(60), 0);
  RecordReader r(60);
  std::vector<uint32_t> rec(data.size());
  ASSERT_TRUE(r.get(rec));
  EXPECT_TRUE(rec == data);
}

}  // namespace
}  // namespace orvex::runtime
