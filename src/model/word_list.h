// A list of fixed-width words, stored one after another in one buffer as a
// character array is: each word cut or blank-padded to the list's width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/big_alloc.h"
#include "runtime/text.h"

namespace orvex::model {

class WordList {
 public:
  WordList() = default;
  WordList(size_t count, size_t width) : count_(count), width_(width), data_(count * width, ' ') {}
  // A list whose characters start unset, for a reader that writes every
  // word whole (all `width` characters, padding included) through
  // unnoted_slot before anything reads the list: the list is not walked
  // first to blank it.
  struct Unset {};
  WordList(size_t count, size_t width, Unset) : count_(count), width_(width), written_(count), tails_blank_(false) {
    data_.resize(count * width);
  }

  // Keeps words 0..count-1 (count at most size()); the room stays.
  void keep_first(size_t count) {
    count_ = std::min(count, count_);
    data_.resize(count_ * width_);
    written_ = std::min(written_, count_);
  }

  size_t size() const { return count_; }
  size_t width() const { return width_; }
  // Word k (0-based) with its padding.
  std::string_view operator[](size_t k) const { return {data_.data() + k * width_, width_}; }
  // Word k without trailing blanks.
  std::string_view trimmed(size_t k) const { return runtime::trim_right((*this)[k]); }
  // Stores `w` as word k, cut or padded to the width.
  void set(size_t k, std::string_view w) {
    char* p = slot(k);
    const size_t n = std::min(w.size(), width_);
    if (n > 0) std::memcpy(p, w.data(), n);
    std::fill(p + n, p + width_, ' ');
  }
  // The characters of word k, for splitters that fill blanked words in place.
  char* slot(size_t k) {
    written_ = std::max(written_, k + 1);
    tails_blank_ = false;
    return data_.data() + k * width_;
  }
  // The same without noting word k as written: a splitter that fills words
  // 0..count-1 this way calls note_written(count) before anything else reads
  // or blanks the list.
  char* unnoted_slot(size_t k) { return data_.data() + k * width_; }
  void note_written(size_t count) { written_ = std::max(written_, count); }
  // Whether the characters of every word from position kShortWord on are
  // blank: a splitter may then store a word of at most kShortWord characters
  // by writing its first kShortWord characters alone. A splitter that writes
  // through unnoted slots reports a longer word with note_long_word(), and
  // after writing words 0..count-1 whole (or short onto blank tails) with no
  // word longer than kShortWord among them, calls note_blank_tails(count).
  static constexpr size_t kShortWord = 16;
  bool tails_blank() const { return tails_blank_; }
  void note_long_word() { tails_blank_ = false; }
  void note_blank_tails(size_t count) {
    if (written_ <= count) tails_blank_ = true;
  }
  // Words first..last-1 become blank. Words never written since they were
  // last blanked are left alone, so that splitting short lines into a long
  // list does not clear the whole list each time.
  void blank(size_t first, size_t last) {
    last = std::min(last, written_);
    if (first >= last) return;
    std::fill(data_.data() + first * width_, data_.data() + last * width_, ' ');
    if (last == written_) written_ = first;
    if (written_ == 0) tails_blank_ = true;
  }
  void blank_all() { blank(0, count_); }

 private:
  size_t count_ = 0;
  size_t width_ = 0;
  size_t written_ = 0;  // words from here on are blank
  bool tails_blank_ = true;
  runtime::UnsetVector<char> data_;
};

}  // namespace orvex::model
