// The APY record's reset and its core by non-core block, which may be storage
// of its own or a view of storage that another owner keeps.
#include "genomic/apy_structure.h"

#include <algorithm>
#include <utility>

#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {

void ApyGpyBlock::allocate(int64_t rows, int64_t cols) {
  clear();
  rows = std::max<int64_t>(rows, 0);
  cols = std::max<int64_t>(cols, 0);
  // Under overcommit a block too large for the machine would fail only when touched.
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double);
  const int64_t available = runtime::memory_available_bytes();
  if (available >= 0 && bytes > static_cast<double>(available))
    runtime::stop_with_list(runtime::fmt("(A,I0,A,I0,A,I0,A)", "ERROR: not enough memory for the APY block Gpy (",
                                         rows, " x ", cols, " reals; ", available, " bytes available)"));
  // Zero pages that nothing writes until the block is filled: the threads
  // that compute it touch them first, and no one walks gigabytes of zeros.
  storage_ = runtime::ZeroedVector<double>(static_cast<size_t>(rows * cols));
  view_ = runtime::MatrixRef<double>(storage_.data(), rows, cols, 1, rows);
  owned_ = true;
  present_ = true;
}

void ApyGpyBlock::borrow(runtime::MatrixRef<double> view) {
  clear();
  view_ = view;
  owned_ = false;
  present_ = true;
}

ApyGpyBlock::ApyGpyBlock(const ApyGpyBlock& o)
    : present_(o.present_), owned_(o.owned_), storage_(o.storage_), view_(o.view_) {
  if (owned_) view_.data = storage_.data();
}

ApyGpyBlock::ApyGpyBlock(ApyGpyBlock&& o) noexcept
    : present_(o.present_), owned_(o.owned_), storage_(std::move(o.storage_)), view_(o.view_) {
  if (owned_) view_.data = storage_.data();
  o.clear();
}

ApyGpyBlock& ApyGpyBlock::operator=(const ApyGpyBlock& o) {
  if (this != &o) *this = ApyGpyBlock(o);
  return *this;
}

ApyGpyBlock& ApyGpyBlock::operator=(ApyGpyBlock&& o) noexcept {
  if (this != &o) {
    present_ = o.present_;
    owned_ = o.owned_;
    storage_ = std::move(o.storage_);
    view_ = o.view_;
    if (owned_) view_.data = storage_.data();
    o.clear();
  }
  return *this;
}

void ApyGpyBlock::clear() {
  runtime::ZeroedVector<double>().swap(storage_);  // gives the memory back
  view_ = {};
  owned_ = false;
  present_ = false;
}

runtime::MatrixRef<double> ApyGpyBlock::ref() { return present_ ? view_ : runtime::MatrixRef<double>{}; }

runtime::MatrixRef<const double> ApyGpyBlock::ref() const {
  return present_ ? runtime::MatrixRef<const double>(view_) : runtime::MatrixRef<const double>{};
}

bool ApyGpyBlock::operator==(const ApyGpyBlock& o) const {
  if (present_ != o.present_ || owned_ != o.owned_) return false;
  if (!present_) return true;
  if (view_.rows != o.view_.rows || view_.cols != o.view_.cols) return false;
  if (!owned_ && view_.data != o.view_.data) return false;
  for (int64_t j = 0; j < view_.cols; ++j)
    for (int64_t i = 0; i < view_.rows; ++i)
      if (view_(i, j) != o.view_(i, j)) return false;
  return true;
}

// With or without load_gpy the block ends absent: storage of another owner is
// never the record's to free, and storage of its own would be out of every
// caller's reach once let go, so it is freed in both cases.
void init_apy_structure(apy_structure& apy, bool /*load_gpy*/) { apy = apy_structure{}; }

apy_structure& genomic_apy_state() {
  static apy_structure state;
  return state;
}

void reset_genomic_apy_state() { init_apy_structure(genomic_apy_state(), false); }

void stop_apy_not_set_up() { runtime::stop_with_lines({"ERROR: APY structure not set-up"}); }

}  // namespace orvex::genomic
