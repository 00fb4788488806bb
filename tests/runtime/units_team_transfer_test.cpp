// Tests of large record and stream transfers shared by a team: the file's
// bytes, the unit's position and the statuses equal those of the one-thread
// path on any team, across subrecord splits and page boundaries; pipes,
// devices and write-only units keep the one-thread path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "runtime/threads.h"
#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Little-endian 4-byte marker, built independently of the unit layer.
std::string le32(int64_t v) {
  const uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(v));
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((w >> (8 * i)) & 0xff);
  return s;
}

// The framed record as the split convention lays it out: each subrecord of at
// most `limit` bytes between markers, the leading one negative when another
// follows, the trailing one negative when one precedes.
std::string framed(const std::string& payload, int64_t limit) {
  std::string out;
  const int64_t n = static_cast<int64_t>(payload.size());
  int64_t at = 0;
  do {
    const int64_t len = std::min(limit, n - at);
    const bool more = at + len < n;
    out += le32(more ? -len : len) + payload.substr(static_cast<size_t>(at), static_cast<size_t>(len)) +
           le32(at == 0 ? len : -len);
    at += len;
  } while (at < n);
  return out;
}

std::string payload_of(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class TeamTransfer : public ::testing::Test {
 protected:
  void SetUp() override { reset_units_state(); }
  void TearDown() override {
    reset_units_state();
    set_subrecord_limit(2147483647);
    reset_thread_state();
  }
  static OpenOptions records(const std::string& f, OpenStatus status = OpenStatus::unknown) {
    OpenOptions o;
    o.file = f;
    o.status = status;
    o.form = OpenForm::unformatted;
    return o;
  }
  TempDir dir;
};

// A record's payload sizes around page boundaries and the subrecord split,
// each written between a short record before and one after. Reads go to the
// team only beyond what the unit's 4 MB buffer holds: the larger cases.
struct SplitCase {
  int64_t limit;       // subrecord limit
  size_t size;         // payload bytes of the large record
  size_t first_part;   // the payload comes as two parts split here
  int64_t team_bytes;  // runs of at least this many bytes go on the team
};
const SplitCase kSplitCases[] = {
    {2147483647, 0, 0, 1},
    {2147483647, 1, 1, 1},
    {2147483647, 4095, 100, 1},
    {2147483647, 4096, 4096, 1},
    {2147483647, 40961, 8191, 1},
    {12289, 12288, 5000, 1},
    {12289, 12289, 12289, 1},
    {12289, 12290, 3, 1},
    {12289, 100003, 50000, 4096},
    {12289, 100003, 99999, 60000},
    {65536, 262147, 131072, 16384},
    {2097169, 5242883, 1048576, 4096},
    {2147483647, 9437189, 3145728, 65536},
};

TEST_F(TeamTransfer, RecordsAreTheSameBytesOnAnyTeam) {
  const std::string f = dir.file("team.bin");
  const std::string head = "HEAD", tail = payload_of(77, 9);
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " size " << c.size << " part " << c.first_part);
    set_subrecord_limit(c.limit);
    const std::string big = payload_of(c.size, static_cast<unsigned>(c.size));
    const std::string expect = framed(head, c.limit) + framed(big, c.limit) + framed(tail, c.limit);
    for (int team : {1, 3, 4}) {
      SCOPED_TRACE(team);
      set_team_transfer_bytes(c.team_bytes);
      ASSERT_EQ(open_unit(60, records(f, OpenStatus::replace)), 0);
      ASSERT_EQ(write_record(60, {{head.data(), head.size()}}), 0);
      ASSERT_EQ(
          write_record(60, {{big.data(), c.first_part}, {big.data() + c.first_part, c.size - c.first_part}}, team),
          0);
      EXPECT_EQ(unit_position(60),
                static_cast<int64_t>(framed(head, c.limit).size() + framed(big, c.limit).size()) + 1);
      ASSERT_EQ(write_record(60, {{tail.data(), tail.size()}}, team), 0);
      ASSERT_EQ(close_unit(60), 0);
      ASSERT_TRUE(read_file(f) == expect);

      // Read back on every team into parts cut elsewhere.
      for (int reader : {1, 3, 4}) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(open_unit(60, records(f, OpenStatus::old)), 0);
        ASSERT_EQ(skip_record(60), 0);
        std::string got(c.size, '\0');
        const size_t cut = c.size / 3;
        int64_t record_bytes = -1;
        ASSERT_EQ(
            read_record_parts(60, {{got.data(), cut}, {got.data() + cut, c.size - cut}}, &record_bytes, reader),
            kIostatOk);
        EXPECT_EQ(record_bytes, static_cast<int64_t>(c.size));
        EXPECT_TRUE(got == big);
        std::vector<char> rec;
        ASSERT_EQ(read_record(60, rec), kIostatOk);
        EXPECT_EQ(std::string(rec.begin(), rec.end()), tail);
        EXPECT_EQ(read_record(60, rec), kIostatEnd);
        ASSERT_EQ(close_unit(60), 0);
      }
    }
  }
}

TEST_F(TeamTransfer, TheTeamIsExactlyTheCountGiven) {
  const std::string f = dir.file("count.bin");
  set_team_transfer_bytes(4096);
  const std::string big = payload_of(6 << 20, 3);  // read past the unit's 4 MB buffer
  thread_state().record_teams = true;
  ASSERT_EQ(open_unit(61, records(f, OpenStatus::replace)), 0);
  ASSERT_EQ(write_record(61, {{big.data(), big.size()}}, 3), 0);
  ASSERT_EQ(close_unit(61), 0);
  ASSERT_EQ(open_unit(61, records(f, OpenStatus::old)), 0);
  std::string got(big.size(), '\0');
  ASSERT_EQ(read_record_parts(61, {{got.data(), got.size()}}, nullptr, 5), 0);
  ASSERT_EQ(close_unit(61), 0);
  EXPECT_TRUE(got == big);
  const std::vector<TeamRecord>& teams = thread_state().teams;
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams[0].team, 3);
  EXPECT_EQ(teams[1].team, 5);

  // Below the size, or with one thread, no team starts.
  thread_state().teams.clear();
  set_team_transfer_bytes(int64_t{8} << 20);
  ASSERT_EQ(open_unit(61, records(f, OpenStatus::replace)), 0);
  ASSERT_EQ(write_record(61, {{big.data(), big.size()}}, 8), 0);
  ASSERT_EQ(close_unit(61), 0);
  EXPECT_TRUE(thread_state().teams.empty());
  EXPECT_TRUE(read_file(f) == framed(big, 2147483647));
}

TEST_F(TeamTransfer, StreamsOverwriteAndReadAtPositions) {
  const std::string f = dir.file("stream.bin");
  set_team_transfer_bytes(1000);
  const std::string old = payload_of(6000000, 1), patch = payload_of(5000001, 2);
  for (int team : {1, 3, 4}) {
    SCOPED_TRACE(team);
    write_file(f, old);
    ASSERT_EQ(open_unit(62, OpenOptions::byte_stream(f)), 0);
    // Inside the file and then past its end: the file grows as one writer makes it grow.
    ASSERT_EQ(stream_write(62, patch.data(), patch.size(), 4099, team), 0);
    ASSERT_EQ(stream_write(62, patch.data(), patch.size(), 4000001, team), 0);
    EXPECT_EQ(unit_position(62), 4000001 + static_cast<int64_t>(patch.size()));
    ASSERT_EQ(close_unit(62), 0);
    std::string expect = old;
    expect.replace(4098, patch.size(), patch);
    expect.resize(4000000);
    expect += patch;
    ASSERT_TRUE(read_file(f) == expect);

    ASSERT_EQ(open_unit(62, OpenOptions::byte_stream(f)), 0);
    std::string got(patch.size(), '\0');
    ASSERT_EQ(stream_read(62, got.data(), got.size(), 4000001, team), kIostatOk);
    EXPECT_TRUE(got == patch);
    ASSERT_EQ(stream_read(62, got.data(), got.size(), 4099, team), kIostatOk);
    EXPECT_TRUE(got == expect.substr(4098, patch.size()));
    EXPECT_EQ(unit_position(62), 4099 + static_cast<int64_t>(patch.size()));
    // A read that runs past the end of the file is short, as one reader finds it.
    std::string tail(7000000, '\0');
    EXPECT_EQ(stream_read(62, tail.data(), tail.size(), 3000001, team), kIostatEnd);
    EXPECT_TRUE(tail.substr(0, 6000001) == expect.substr(3000000));
    EXPECT_EQ(unit_position(62), static_cast<int64_t>(expect.size()) + 1);
    ASSERT_EQ(close_unit(62), 0);
  }
}

TEST_F(TeamTransfer, OtherUnitsKeepTheOneThreadPath) {
  set_team_transfer_bytes(1);
  const std::string big = payload_of(200000, 4);

  // A write-only unit cannot be mapped: the same bytes all the same.
  const std::string f = dir.file("wo.bin");
  OpenOptions wo = records(f, OpenStatus::replace);
  wo.action = OpenAction::write;
  ASSERT_EQ(open_unit(63, wo), 0);
  ASSERT_EQ(write_record(63, {{big.data(), big.size()}}, 4), 0);
  ASSERT_EQ(close_unit(63), 0);
  EXPECT_TRUE(read_file(f) == framed(big, 2147483647));

  // Devices: every byte taken, or the device's own status on any team (a
  // record larger than the unit's buffer goes to the device at the call).
  const std::string huge = payload_of(5 << 20, 6);
  struct Device {
    const char* path;
    int status;
  };
  for (const Device& d : {Device{"/dev/null", 0}, Device{"/dev/full", ENOSPC}}) {
    SCOPED_TRACE(d.path);
    for (int team : {1, 4}) {
      ASSERT_EQ(open_unit(63, records(d.path, OpenStatus::old)), 0);
      EXPECT_EQ(write_record(63, {{huge.data(), huge.size()}}, team), d.status);
      EXPECT_EQ(close_unit(63), d.status);
    }
  }

  // A pipe is read as it comes.
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = framed(big, 65536) + framed("end", 65536);
  std::thread feeder([&] { write_file(fifo, bytes); });
  ASSERT_EQ(open_unit(63, OpenOptions::old_for_reading(fifo, OpenForm::unformatted)), 0);
  std::string got(big.size(), '\0');
  EXPECT_EQ(read_record_parts(63, {{got.data(), got.size()}}, nullptr, 4), kIostatOk);
  std::vector<char> rec;
  EXPECT_EQ(read_record(63, rec), kIostatOk);
  feeder.join();
  ASSERT_EQ(close_unit(63), 0);
  EXPECT_TRUE(got == big);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "end");
}

// A write the system refuses part of the way (the process's file size
// limit) fails with the status, and leaves the file, of the one-thread path.
TEST_F(TeamTransfer, ARefusedWriteFailsAsOnOneThread) {
  set_team_transfer_bytes(1);
  const std::string big = payload_of(5 << 20, 5);  // larger than the unit's buffer: written at the call
  constexpr rlim_t kLimit = 3 << 20;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit) GTEST_SKIP() << "file size limit already low";
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct Outcome {
    int write, close;
    std::string bytes;
  };
  std::vector<Outcome> outcome;
  for (int team : {1, 4}) {
    const std::string f = dir.file("limit" + std::to_string(team) + ".bin");
    ASSERT_EQ(open_unit(64, records(f, OpenStatus::replace)), 0);
    rlimit low = saved;
    low.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const int st = write_record(64, {{big.data(), big.size()}}, team);
    const int cst = close_unit(64);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    outcome.push_back({st, cst, read_file(f)});
  }
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome[0].write, EFBIG);
  EXPECT_EQ(outcome[0].close, EFBIG);
  EXPECT_EQ(outcome[1].write, outcome[0].write);
  EXPECT_EQ(outcome[1].close, outcome[0].close);
  EXPECT_TRUE(outcome[1].bytes == outcome[0].bytes);
  EXPECT_TRUE(outcome[0].bytes == framed(big, 2147483647).substr(0, kLimit));
}

}  // namespace
}  // namespace orvex::runtime
