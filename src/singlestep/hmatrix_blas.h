// How the H-matrix routines hand their blocks and right-hand sides to BLAS: a
// view that BLAS can take as it stands is passed in place; any other (rows not
// adjacent in memory) goes through a contiguous copy, written back when the
// call changed it. Also the shape checks that keep a call with blocks of the
// wrong size from reading outside them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "genomic/apy_structure.h"
#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"

namespace orvex::singlestep {

// A column-major operand for one BLAS call: the caller's storage when its
// rows are adjacent, otherwise a contiguous copy (of the values, when
// `copy_in`), which `write_back` returns into the caller's view.
class BlasOperand {
 public:
  BlasOperand(runtime::MatrixRef<double> view, bool copy_in = true) : view_(view) {
    const bool adjacent_rows = view.row_stride == 1 || view.rows <= 1;
    const bool columns_apart = view.cols <= 1 || view.col_stride >= std::max<int64_t>(1, view.rows);
    if (adjacent_rows && columns_apart) {
      data_ = view.rows > 0 && view.cols > 0 ? view.data : &dummy_;
      // BLAS wants a leading dimension of at least the row count; a single
      // column's stride does not matter.
      ld_ = view.cols > 1 ? std::max(view.col_stride, view.rows) : view.rows;
      return;
    }
    copied_ = true;
    copy_.assign(static_cast<size_t>(view.rows * view.cols), 0.0);
    if (copy_in)
      for (int64_t j = 0; j < view.cols; ++j)
        for (int64_t i = 0; i < view.rows; ++i) copy_[static_cast<size_t>(i + j * view.rows)] = view(i, j);
    data_ = copy_.empty() ? &dummy_ : copy_.data();
    ld_ = view.rows;
  }
  BlasOperand(runtime::MatrixRef<const double> view)  // NOLINT(google-explicit-constructor)
      : BlasOperand(runtime::MatrixRef<double>(const_cast<double*>(view.data), view.rows, view.cols,
                                               view.row_stride, view.col_stride)) {}

  BlasOperand(const BlasOperand&) = delete;
  BlasOperand& operator=(const BlasOperand&) = delete;

  double* data() { return data_; }
  // Element (i, j) of the operand, for the start of a block of rows.
  double* at(int64_t i, int64_t j = 0) { return data_ + i + j * ld_; }
  BlasInt ld() const { return static_cast<BlasInt>(ld_); }
  void write_back() {
    if (!copied_) return;
    for (int64_t j = 0; j < view_.cols; ++j)
      for (int64_t i = 0; i < view_.rows; ++i) view_(i, j) = copy_[static_cast<size_t>(i + j * view_.rows)];
  }

 private:
  runtime::MatrixRef<double> view_;
  std::vector<double> copy_;
  double dummy_ = 0.0;
  double* data_ = nullptr;
  int64_t ld_ = 0;
  bool copied_ = false;
};

// The three blocks of an APY record as BLAS operands, after a check that
// each has the extents nCore and nYoung give it (a block may be absent when
// it has no elements). A mismatch writes "<routine>: the APY blocks do not
// match nCore and nYoung" and stops.
struct ApyBlasBlocks {
  int32_t nc = 0;
  int32_t ny = 0;
  runtime::MatrixRef<double> gpp;
  runtime::MatrixRef<double> gpy;
  double* gyy = nullptr;
};
ApyBlasBlocks apy_blas_blocks(std::string_view routine, genomic::apy_structure& apy);
ApyBlasBlocks apy_blas_blocks(std::string_view routine, const genomic::apy_structure& apy);

// The one-line stops of the shape checks, "<routine>: <what>".
[[noreturn]] void stop_hmatrix_shape(std::string_view routine, std::string_view what);

// A work array of `count` zeros; when the machine lacks the memory, writes
// "<routine>: not enough memory for a work array of <count> reals" and stops.
std::vector<double> hmatrix_work_array(std::string_view routine, int64_t count);
// The same without the zero fill, for an array written whole before it is
// read: its pages are first touched by the threads that fill it, not walked
// by one thread beforehand.
runtime::UnsetVector<double> hmatrix_unset_array(std::string_view routine, int64_t count);

// The team for a loop over `elements` values: `team` once the loop is large
// enough to gain from it, else one; without a team, the caller's.
int hmatrix_loop_team(int64_t elements, int team);
int hmatrix_loop_team(int64_t elements);

// f(j) for j = 0 .. n-1 on `team` threads (static shares). Each f(j) does
// the same arithmetic whichever thread runs it, so the bits never depend on
// the team.
template <class F>
void hmatrix_for_each(const char* label, int team, int64_t n, const F& f) {
  if (team >= 2 && n >= 2) {
#pragma omp parallel num_threads(team)
    {
#pragma omp master
      runtime::note_team(label);
#pragma omp for schedule(static)
      for (int64_t j = 0; j < n; ++j) f(j);
    }
    return;
  }
  runtime::note_team(label);
  for (int64_t j = 0; j < n; ++j) f(j);
}

}  // namespace orvex::singlestep
