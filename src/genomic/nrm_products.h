// Products of the numerator relationship matrix of the genomic pedigree (or of
// a reduced pedigree) with vectors by Colleau's method, for several blocks of
// one long vector and several interleaved vectors per animal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "genomic/reduced_pedigree.h"

namespace orvex::genomic {

// For each block c = first .. first+count-1 (1-based into `addresses`) with
// offset o = addresses[c-1] >= 0: the v values of animal i (j = 1..v) sit at
// x[v(o+i-1) + j-1]; y receives A x there and keeps every other position.
// `msg`, when given, becomes the library's message level first. The pedigree
// is `record`'s when given, else the genomic pedigree; its f must hold n + 1
// values. Parents must come before their progeny and every block must lie
// within x and y; anything else stops with a message. Blocks of several
// vectors run on `threads` threads (below 0: the genomic thread count), with
// the same bits on any team.
void NRM_times_w8(std::span<double> y, std::span<const double> x, int32_t first, std::span<const int32_t> addresses,
                  int32_t count, int32_t v, std::optional<int32_t> msg = std::nullopt,
                  const reduced_pedigree* record = nullptr, int threads = -1);

// Stops unless v >= 1, blocks first .. first+count-1 lie within `addresses`
// and each block's n animals of v values lie within vectors of nx and ny
// values, as NRM_times_w8 needs of its arguments.
void check_nrm_w8_blocks(size_t ny, size_t nx, int32_t first, std::span<const int32_t> addresses, int32_t count,
                         int32_t v, int32_t n);

}  // namespace orvex::genomic
