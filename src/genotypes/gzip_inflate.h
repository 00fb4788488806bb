// Decompressed bytes of a file for the gzip layer's readers: a gzip file
// (one member or several) streamed through ISA-L's inflate; a BGZF file (the
// blocked gzip that bgzip writes, every member at most 64 KB and marked with
// its size) decompressed in batches of members on the run's threads, each
// member whole; any other file passed through unchanged, as zlib's transparent
// mode reads it. A stream cut inside a member, or one whose data or check
// is bad, is an error, never a shorter file; bytes after a complete member
// that start no new member end the data, as zlib ignores them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/big_alloc.h"

namespace orvex::genotypes {

class InflateReader {
 public:
  InflateReader();
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Opens the file; false when it cannot be opened.
  bool open(const std::string& name, int threads);
  void close();
  // Up to n bytes; their number, 0 at the end of the data, -1 when the stream
  // is cut or corrupt (or the file cannot be read).
  int64_t read(char* to, int64_t n);
  // Back to the first byte; false on failure.
  bool rewind();
  // How the file is read: 'p' plain, 'g' gzip streamed, 'b' BGZF in batches.
  char kind() const { return kind_; }
  // For a BGZF file read by whole batches instead (read() never called): the
  // next batch of members decompressed side by side on the reader's threads
  // and swapped into `to` (its old buffer is reused for the batch after);
  // the batch's bytes, 0 at the end of the data, -1 when a member is cut or
  // corrupt, an ordinary gzip member follows, or the file is not BGZF. A
  // batch is the members of at most `input_bytes` of compressed input (4 MB
  // when less); larger batches mean fewer parallel regions. The compressed
  // input of the batch after is read on the same team meanwhile.
  // `side(k)` for k < side_items, the caller's own work on the batch before
  // (still in `to` until the swap), is shared out with the members on the
  // same team when there are members to decompress; *side_ran tells whether
  // it ran (else the caller does it). Side items are taken one at a time,
  // before the members, so make them the larger pieces of work.
  int64_t take_batch(runtime::UnsetVector<char>& to, size_t input_bytes = 0, int64_t side_items = 0,
                     const std::function<void(int64_t)>& side = {}, bool* side_ran = nullptr);

 private:
  struct State;
  // A batch of decompressed BGZF members and what ended it.
  struct Batch {
    enum Result { kMembers, kEnd, kStream, kError };
    runtime::UnsetVector<char> out;  // first touched by the threads that decompress into it
    size_t size = 0;
    Result result = kMembers;
  };
  bool fill_input();
  int64_t read_stream(char* to, int64_t n);
  // Decompresses the next run of BGZF members on at most `threads` threads;
  // with `read_next`, the input after those members is read meanwhile.
  void make_batch(Batch& b, int threads, int64_t side_items = 0, const std::function<void(int64_t)>* side = nullptr,
                  bool read_next = false);
  bool next_batch();
  // The batch ahead is made by one worker thread that lives as long as the
  // reader (so its OpenMP team is made once, not per batch).
  void start_ahead(Batch* b);
  void wait_ahead();
  void worker_loop();
  void start();

  int fd_ = -1;
  int threads_ = 1;
  char kind_ = 'p';
  bool failed_ = false;
  bool done_ = false;
  std::unique_ptr<State> state_;
  // Compressed input not yet used: in_[in_pos_, in_end_), the file read up
  // to file_pos_ (every read names its offset). in_next_ receives the input
  // of the batch after while a batch is decompressed.
  runtime::UnsetVector<unsigned char> in_;
  runtime::UnsetVector<unsigned char> in_next_;
  size_t in_pos_ = 0;
  size_t in_end_ = 0;
  int64_t file_pos_ = 0;
  bool in_eof_ = false;
  bool input_failed_ = false;
  // Two batches of BGZF members: the one being read (from out_pos_) and the
  // one the thread ahead makes meanwhile.
  Batch batches_[2];
  int current_ = 0;
  size_t out_pos_ = 0;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Batch* job_ = nullptr;  // the batch the worker is to make next
  bool busy_ = false;     // a batch is being made ahead
  bool quit_ = false;
  std::exception_ptr ahead_error_;
  bool ahead_pending_ = false;  // the reader's own note: a batch was asked for and not yet taken
};

// Whether the n bytes at p start a BGZF member (a gzip header with the BC
// extra field): 1 yes, with the member's size in `member`; 0 no; -1 the
// bytes end before the header does.
int bgzf_member_size(const unsigned char* p, size_t n, size_t& member);

}  // namespace orvex::genotypes
