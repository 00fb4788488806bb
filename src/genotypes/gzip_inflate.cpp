// ISA-L streams the members of an ordinary gzip file several times faster
// than zlib; BGZF members are independent and small, so batches of them are
// decompressed side by side, each member whole in one call, by ISA-L too
// (on genotype text it inflated the members of a bgzip file a quarter
// faster than libdeflate did).
#include "genotypes/gzip_inflate.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/threads.h"

namespace orvex::genotypes {

namespace {
constexpr size_t kInputBytes = size_t{4} << 20;
constexpr size_t kBgzfMaxData = 65536;
constexpr int64_t kMaxCall = int64_t{1} << 30;
// Compressed input read in pieces of a megabyte alongside a batch's members,
// which are decompressed four at a time.
constexpr size_t kReadPiece = size_t{1} << 20;
constexpr int64_t kGroup = 4;

bool gzip_magic(const unsigned char* p, size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }

// One whole gzip member of in_size bytes inflated by ISA-L into exactly
// out_size bytes, its check value and size verified.
bool inflate_member(inflate_state& st, const unsigned char* in, size_t in_size, char* out, size_t out_size) {
  unsigned char none[1];
  isal_inflate_init(&st);
  st.crc_flag = ISAL_GZIP;
  st.next_in = const_cast<unsigned char*>(in);
  st.avail_in = static_cast<uint32_t>(in_size);
  st.next_out = out_size > 0 ? reinterpret_cast<uint8_t*>(out) : none;
  st.avail_out = out_size > 0 ? static_cast<uint32_t>(out_size) : 1;
  const int r = isal_inflate_stateless(&st);
  return (r == ISAL_DECOMP_OK || r == ISAL_END_INPUT) && st.block_state == ISAL_BLOCK_FINISH &&
         st.total_out == out_size;
}
}  // namespace

int bgzf_member_size(const unsigned char* p, size_t n, size_t& member) {
  if (n < 12) return n >= 2 && !gzip_magic(p, n) ? 0 : -1;
  if (!gzip_magic(p, n) || p[2] != 8 || (p[3] & 4) == 0) return 0;
  const size_t xlen = static_cast<size_t>(p[10]) | (static_cast<size_t>(p[11]) << 8);
  if (n < 12 + xlen) return -1;
  for (size_t at = 12; at + 4 <= 12 + xlen;) {
    const size_t slen = static_cast<size_t>(p[at + 2]) | (static_cast<size_t>(p[at + 3]) << 8);
    if (p[at] == 'B' && p[at + 1] == 'C' && slen == 2 && at + 6 <= 12 + xlen) {
      member = (static_cast<size_t>(p[at + 4]) | (static_cast<size_t>(p[at + 5]) << 8)) + 1;
      return member >= 12 + xlen + 8 ? 1 : 0;
    }
    at += 4 + slen;
  }
  return 0;
}

struct InflateReader::State {
  inflate_state stream{};
  bool in_member = false;
  std::vector<std::unique_ptr<inflate_state>> member_states;  // one a thread of the batches' team
};

InflateReader::InflateReader() : state_(std::make_unique<State>()) {}

InflateReader::~InflateReader() {
  close();
  if (worker_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
}

void InflateReader::close() {
  wait_ahead();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool InflateReader::open(const std::string& name, int threads) {
  close();
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  threads_ = runtime::team_size(threads);
  start();
  return true;
}

bool InflateReader::rewind() {
  wait_ahead();
  if (fd_ < 0) return false;
  start();
  return !failed_;
}

void InflateReader::start() {
  failed_ = false;
  done_ = false;
  in_.resize(kInputBytes);
  in_pos_ = in_end_ = 0;
  file_pos_ = 0;
  in_eof_ = false;
  input_failed_ = false;
  out_pos_ = 0;
  current_ = 0;
  batches_[0].size = batches_[1].size = 0;
  batches_[0].result = batches_[1].result = Batch::kMembers;
  state_->in_member = false;
  kind_ = 'p';
  // Enough bytes to see the first member's header.
  while (!in_eof_ && !input_failed_ && in_end_ < 64) fill_input();
  failed_ = input_failed_;
  if (gzip_magic(in_.data(), in_end_)) {
    size_t member = 0;
    kind_ = bgzf_member_size(in_.data(), in_end_, member) == 1 ? 'b' : 'g';
  }
}

bool InflateReader::fill_input() {
  if (in_pos_ > 0) {
    std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
    in_end_ -= in_pos_;
    in_pos_ = 0;
  }
  bool more = false;
  while (!in_eof_ && in_end_ < in_.size()) {
    const ssize_t got = ::pread(fd_, in_.data() + in_end_, in_.size() - in_end_, file_pos_);
    if (got < 0) {
      if (errno == EINTR) continue;
      input_failed_ = true;
      return false;
    }
    if (got == 0) {
      in_eof_ = true;
      break;
    }
    in_end_ += static_cast<size_t>(got);
    file_pos_ += got;
    more = true;
  }
  return more;
}

int64_t InflateReader::read(char* to, int64_t n) {
  if (failed_ || fd_ < 0) return -1;
  if (n <= 0) return 0;
  n = std::min(n, kMaxCall);
  if (kind_ == 'p') {
    if (in_pos_ < in_end_) {
      const size_t k = std::min(static_cast<size_t>(n), in_end_ - in_pos_);
      std::memcpy(to, in_.data() + in_pos_, k);
      in_pos_ += k;
      return static_cast<int64_t>(k);
    }
    if (in_eof_) return 0;
    for (;;) {
      const ssize_t got = ::pread(fd_, to, static_cast<size_t>(n), file_pos_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed_ = true;
      if (got > 0) file_pos_ += got;
      return got < 0 ? -1 : got;
    }
  }
  if (kind_ == 'g') return read_stream(to, n);
  while (out_pos_ == batches_[current_].size) {
    if (done_) return 0;
    if (!next_batch()) return failed_ ? -1 : 0;
    if (kind_ == 'g') return read_stream(to, n);
  }
  const Batch& b = batches_[current_];
  const size_t k = std::min(static_cast<size_t>(n), b.size - out_pos_);
  std::memcpy(to, b.out.data() + out_pos_, k);
  out_pos_ += k;
  return static_cast<int64_t>(k);
}

int64_t InflateReader::read_stream(char* to, int64_t n) {
  inflate_state& st = state_->stream;
  int64_t produced = 0;
  while (produced < n && !done_) {
    if (!state_->in_member) {
      if (produced > 0) break;  // the next member on the next call
      if (in_end_ - in_pos_ < 2 && !in_eof_) fill_input();
      if (input_failed_) {
        failed_ = true;
        return -1;
      }
      // Bytes after a complete member that start no new one end the data.
      if (!gzip_magic(in_.data() + in_pos_, in_end_ - in_pos_)) {
        done_ = true;
        break;
      }
      isal_inflate_init(&st);
      st.crc_flag = ISAL_GZIP;
      state_->in_member = true;
    }
    const size_t avail = in_end_ - in_pos_;
    st.next_in = in_.data() + in_pos_;
    st.avail_in = static_cast<uint32_t>(avail);
    st.next_out = reinterpret_cast<uint8_t*>(to + produced);
    st.avail_out = static_cast<uint32_t>(n - produced);
    const int r = isal_inflate(&st);
    const size_t used = avail - st.avail_in;
    const int64_t made = (n - produced) - static_cast<int64_t>(st.avail_out);
    in_pos_ += used;
    produced += made;
    if (r != ISAL_DECOMP_OK && r != ISAL_END_INPUT && r != ISAL_OUT_OVERFLOW) {
      failed_ = true;
      return -1;
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
      state_->in_member = false;
      continue;
    }
    if (produced == n) break;
    // The member wants more input.
    if (in_pos_ == in_end_ || (used == 0 && made == 0)) {
      if (in_eof_) {
        failed_ = true;  // the file ends inside a member
        return -1;
      }
      fill_input();
      if (input_failed_) {
        failed_ = true;
        return -1;
      }
    }
  }
  return produced;
}

// The next batch of whole BGZF members after the input used so far,
// decompressed on the threads into `b`. Runs on the thread that works ahead
// of the reader: it alone touches the input while the file is read in batches.
void InflateReader::make_batch(Batch& b, int threads, int64_t side_items, const std::function<void(int64_t)>* side,
                               bool read_next) {
  b.size = 0;
  b.result = Batch::kError;
  if (in_end_ - in_pos_ < in_.size() / 2 && !in_eof_) fill_input();
  if (input_failed_) return;
  struct Member {
    size_t in = 0, in_size = 0, out = 0, out_size = 0;
  };
  std::vector<Member> members;
  size_t at = in_pos_;
  size_t total = 0;
  while (at < in_end_) {
    size_t size = 0;
    const int kind = bgzf_member_size(in_.data() + at, in_end_ - at, size);
    if (kind == -1) {
      if (!in_eof_) break;  // the rest comes with the next batch
      if (!members.empty()) break;
      return;  // the file ends inside a header
    }
    const unsigned char* tail = kind == 1 && size <= in_end_ - at ? in_.data() + at + size - 4 : nullptr;
    const size_t isize = tail == nullptr
                             ? 0
                             : static_cast<size_t>(tail[0]) | (static_cast<size_t>(tail[1]) << 8) |
                                   (static_cast<size_t>(tail[2]) << 16) | (static_cast<size_t>(tail[3]) << 24);
    // A marked member larger than BGZF allows is still a gzip member: it is streamed.
    if (kind == 0 || isize > kBgzfMaxData) {
      if (!members.empty()) break;
      in_pos_ = at;
      // An ordinary member is streamed from here on; bytes that start no
      // member end the data.
      b.result = gzip_magic(in_.data() + at, in_end_ - at) ? Batch::kStream : Batch::kEnd;
      return;
    }
    if (size > in_end_ - at) {
      if (!in_eof_) break;
      if (!members.empty()) break;
      return;  // the file ends inside a member
    }
    members.push_back(Member{at, size, total, isize});
    total += isize;
    at += size;
  }
  if (members.empty()) {
    if (in_eof_ && at >= in_end_) b.result = Batch::kEnd;
    return;
  }
  if (b.out.size() < total) {
    b.out.clear();  // nothing in it to keep: the larger room is not filled by a copy
    b.out.resize(total);
  }
  if (side == nullptr) side_items = 0;
  // The input after these members: the rest of in_, then the file from
  // file_pos_ read in pieces into in_next_ on the team alongside the
  // members, so that no thread waits for the read between batches.
  const size_t rest = in_end_ - at;
  const bool prefetch = read_next && !in_eof_ && !input_failed_;
  size_t want = 0;
  int64_t reads = 0;
  std::vector<int64_t> got;  // bytes each read piece gave, -1 when it failed
  if (prefetch) {
    if (in_next_.size() != in_.size()) {
      in_next_.clear();
      in_next_.resize(in_.size());
    }
    std::memcpy(in_next_.data(), in_.data() + at, rest);
    want = in_next_.size() - rest;
    reads = static_cast<int64_t>((want + kReadPiece - 1) / kReadPiece);
    got.assign(static_cast<size_t>(reads), 0);
  }
  auto read_piece = [&](int64_t k) {
    const size_t from = static_cast<size_t>(k) * kReadPiece;
    const size_t length = std::min(kReadPiece, want - from);
    unsigned char* to = in_next_.data() + rest + from;
    size_t done = 0;
    while (done < length) {
      const ssize_t r = ::pread(fd_, to + done, length - done, file_pos_ + static_cast<int64_t>(from + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        got[static_cast<size_t>(k)] = -1;
        return;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    got[static_cast<size_t>(k)] = static_cast<int64_t>(done);
  };
  const int64_t count = static_cast<int64_t>(members.size());
  const int64_t groups = (count + kGroup - 1) / kGroup;
  const int64_t items = side_items + reads + groups;
  const int team = std::max(1, static_cast<int>(std::min<int64_t>(threads, items)));
  while (static_cast<int>(state_->member_states.size()) < team) {
    state_->member_states.push_back(std::make_unique<inflate_state>());
  }
  bool bad = false;
#pragma omp parallel num_threads(team) if (team > 1)
  {
    inflate_state& st = *state_->member_states[static_cast<size_t>(omp_get_thread_num())];
    // One item at a time, the larger first (the caller's pieces, the reads,
    // then groups of members): on a busy machine a thread that starts late
    // takes fewer, and the last items to finish are short.
#pragma omp for schedule(dynamic, 1)
    for (int64_t j = 0; j < items; ++j) {
      if (j < side_items) {
        (*side)(j);
        continue;
      }
      if (j < side_items + reads) {
        read_piece(j - side_items);
        continue;
      }
      const int64_t first = (j - side_items - reads) * kGroup;
      for (int64_t i = first; i < std::min(count, first + kGroup); ++i) {
        const Member& m = members[static_cast<size_t>(i)];
        if (!inflate_member(st, in_.data() + m.in, m.in_size, b.out.data() + m.out, m.out_size)) {
#pragma omp atomic write
          bad = true;
        }
      }
    }
  }
  if (bad) return;
  if (prefetch) {
    // The bytes read form one run up to the first short or failed piece.
    size_t more = 0;
    for (int64_t k = 0; k < reads; ++k) {
      const int64_t g = got[static_cast<size_t>(k)];
      if (g < 0) {
        input_failed_ = true;
        break;
      }
      more += static_cast<size_t>(g);
      if (static_cast<size_t>(g) < std::min(kReadPiece, want - static_cast<size_t>(k) * kReadPiece)) {
        in_eof_ = true;
        break;
      }
    }
    in_.swap(in_next_);
    in_pos_ = 0;
    in_end_ = rest + more;
    file_pos_ += static_cast<int64_t>(more);
  } else {
    in_pos_ = at;
  }
  b.size = total;
  b.result = Batch::kMembers;
}

int64_t InflateReader::take_batch(runtime::UnsetVector<char>& to, size_t input_bytes, int64_t side_items,
                                  const std::function<void(int64_t)>& side, bool* side_ran) {
  if (side_ran != nullptr) *side_ran = false;
  bool ran = false;
  if (failed_ || fd_ < 0 || kind_ != 'b' || ahead_pending_ || out_pos_ != batches_[current_].size) return -1;
  if (done_) return 0;
  if (in_.size() < input_bytes) in_.resize(input_bytes);
  Batch& b = batches_[current_];
  for (;;) {
    // Made here, on the whole team, which shares the caller's side work too.
    const bool with_side = side_items > 0 && side && !ran;
    // Run whenever the batch's members are decompressed, even if one fails.
    std::atomic<bool> called{false};
    const std::function<void(int64_t)> noted = [&](int64_t j) {
      called.store(true, std::memory_order_relaxed);
      side(j);
    };
    make_batch(b, threads_, with_side ? side_items : 0, with_side ? &noted : nullptr, true);
    ran = ran || called.load();
    if (side_ran != nullptr) *side_ran = ran;
    if (b.result == Batch::kEnd) {
      done_ = true;
      return 0;
    }
    if (b.result != Batch::kMembers) {
      failed_ = true;
      return -1;
    }
    if (b.size > 0) break;
  }
  const auto size = static_cast<int64_t>(b.size);
  to.swap(b.out);
  b.size = 0;
  return size;
}

// The batch after the current one: the one made ahead, or one made now;
// while it is read, the thread ahead makes the next.
bool InflateReader::next_batch() {
  const int next = 1 - current_;
  if (ahead_pending_) {
    wait_ahead();
  } else {
    make_batch(batches_[next], threads_);
  }
  current_ = next;
  out_pos_ = 0;
  const Batch& b = batches_[current_];
  switch (b.result) {
    case Batch::kMembers:
      if (threads_ > 1) {
        Batch* following = &batches_[1 - current_];
        // The reader goes on with the current batch meanwhile: the batch
        // ahead takes the other threads of the count.
        start_ahead(following);
      }
      return true;
    case Batch::kStream:
      kind_ = 'g';
      return true;
    case Batch::kEnd:
      done_ = true;
      return false;
    default:
      failed_ = true;
      return false;
  }
}

void InflateReader::start_ahead(Batch* b) {
  if (!worker_.joinable()) worker_ = std::thread([this] { worker_loop(); });
  {
    std::lock_guard lock(mutex_);
    job_ = b;
    busy_ = true;
  }
  ahead_pending_ = true;
  wake_.notify_all();
}

void InflateReader::wait_ahead() {
  if (!ahead_pending_) return;
  ahead_pending_ = false;
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !busy_; });
  if (ahead_error_) std::rethrow_exception(std::exchange(ahead_error_, nullptr));
}

void InflateReader::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
    if (quit_) return;
    Batch* b = std::exchange(job_, nullptr);
    lock.unlock();
    std::exception_ptr error;
    try {
      make_batch(*b, threads_ - 1);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    ahead_error_ = error;
    busy_ = false;
    wake_.notify_all();
  }
}

}  // namespace orvex::genotypes
