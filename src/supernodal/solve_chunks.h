// Many right-hand sides solved a slice at a time (a fixed number of them side
// by side per equation), the slices shared out among threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/matrix_ref.h"
#include "supernodal/vurl_solve.h"

namespace orvex::supernodal {

// Where the right-hand sides come from and the solutions go: trans false,
// equation e of right-hand side r at (e, r); trans true at (r, e). perm is the
// factor order (1-based), zero the flags of equations whose right-hand side
// is taken as zero (null: none).
struct SliceIo {
  bool trans = false;
  int32_t nrhs = 0;
  runtime::MatrixRef<const double> rhs;
  runtime::MatrixRef<double> sol;
  const int32_t* perm = nullptr;
  const int32_t* zero = nullptr;
};

// sol := inv(A) rhs for the first n equations and nrhs right-hand sides, on
// team_size(threads) threads (results the same for any count). Returns false,
// with sol untouched, when its work storage cannot be allocated. build picks
// the instruction set of the slices' passes and of the moves in and out, for
// tests (2 AVX-512, 1 AVX2, 0 none; -1 or one the processor lacks: the best
// it has); every build gives the same bits. stream: whether a block moves
// into the slices and the solutions out past the caches where the AVX-512
// build runs, in either layout (-1: always for a factor of mostly wide
// supernodes or with a wide top solved apart, for solutions of 64 MB or more
// otherwise), also for tests; the same bits either way.
// column_runs false sends runs of one-column supernodes through the general
// loops, for tests (the same bits). top_group: on a factor with a wide top
// above narrow supernodes (wide_top_start), -1 solves the top apart from the
// narrow slices below it for a group of a slice per thread, 0 never (the
// whole factor in slices by its shape); k > 0 for any run of wide
// supernodes that ends the factor, in groups of k slices (tests; the same
// bits for every k and team).
bool solve_in_slices(const Sx2Factor& f, const SliceIo& io, bool ldl, int32_t threads, int build = -1,
                     int stream = -1, bool column_runs = true, int32_t top_group = -1);

// The block solves with the solver state's factor keep their work room in
// the state from one call to the next (at most twice the factor's storage,
// or the room of a block of 104 right-hand sides on the team where that is
// more, or 256 MB on a small factor); this gives the state's rooms back. The
// solver's release of its arrays calls it.
void release_slice_rooms();
// The single-vector sweeps' work rooms (vurl_solve.cpp) kept in the same
// rooms: take gives one kept (null when none is) and the rooms' release count,
// keep gives it back unless the rooms were released in between.
struct SweepScratch;
std::shared_ptr<SweepScratch> take_sweep_room(SliceRooms& rooms, uint64_t& generation);
void keep_sweep_room(SliceRooms& rooms, std::shared_ptr<SweepScratch> room, uint64_t generation);
// How many sweep rooms the solver state's rooms keep, for tests.
size_t sweep_rooms_kept();
// The bytes a sweep room holds for long products (defined with the sweeps).
size_t sweep_room_product_bytes(const SweepScratch& room);
// The bytes the solver state's rooms keep for long products, the block
// solves' and the sweeps' alike, for tests.
size_t product_room_bytes();
// What the rooms kept for solves with f on team_size(threads) threads may
// hold in all.
size_t slice_room_limit(const Sx2Factor& f, int32_t threads);
// The bytes the solver state's rooms keep, for tests.
size_t slice_room_bytes();
// The least the rooms may keep on any factor: 256 MB unless a test sets it
// (small, to see rooms trimmed).
void set_slice_room_floor(size_t bytes);
// Below a wide top, the updates between the narrow supernodes and the top's
// rows go apart from the passes, the columns in blocks and the top's rows in
// segments sized to the core's own cache; tests set smaller ones (columns
// a block, rows a segment; 0 for the usual sizes) and see the same bits.
void set_top_stage_sizes(int32_t columns, int32_t rows);

}  // namespace orvex::supernodal
