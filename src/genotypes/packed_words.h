// The APY routines' names for one animal's packed row: words per row, packing
// 8- and 32-bit genotype vectors into 32- and 64-bit words and unpacking them
// into 8-bit, 32-bit or real values. They are thin names over the packers and
// unpackers of packed_code.h, in the APY calling sequence (words first, the
// caller's word count, then the genotypes and their number); the word count
// is not read except where a routine says so.
//
// Every vector is strided. A routine returns 0, or -1 (nothing written) when
// a vector is shorter than the count asks for.
#pragma once

#include <cstdint>

#include "genotypes/packed_code.h"

namespace orvex::genotypes {

// (n-1)/16 + 1 words of 16 genotypes for a row of n (1 for n = 0).
int32_t n_words32(int32_t n);
// (n-1)/32 + 1 words of 32 genotypes.
int32_t n_words64(int32_t n);

// Pack genotypes 1..n into words 1..n_words(n); the slots after n are 00 and
// n <= 0 writes one zero word. Genotypes 3, 4, 5 and any value outside 0..5
// pack as missing (00).
int pack_genotypes32_i1(VectorRef<uint32_t> words, int32_t nwords, VectorRef<const int8_t> genotypes, int32_t n);
int pack_genotypes64_i1(VectorRef<uint64_t> words, int32_t nwords, VectorRef<const int8_t> genotypes, int32_t n);
int pack_genotypes32_i4(VectorRef<uint32_t> words, int32_t nwords, VectorRef<const int32_t> genotypes, int32_t n);
int pack_genotypes64_i4(VectorRef<uint64_t> words, int32_t nwords, VectorRef<const int32_t> genotypes, int32_t n);

// values(1..min(n, 16 nwords)) := 5.0, 2.0, 0.0, 1.0 by code; the word count
// is read here: only the genotypes its words cover are written.
int unpack_genotypes32_r8(VectorRef<const uint32_t> words, int32_t nwords, VectorRef<double> values, int32_t n);
// genotypes(1..n) := 5, 2, 0, 1 by code; n <= 0 writes nothing.
int unpack_genotypes64_i1(VectorRef<const uint64_t> words, int32_t nwords, VectorRef<int8_t> genotypes, int32_t n);
int unpack_genotypes32_i4(VectorRef<const uint32_t> words, int32_t nwords, VectorRef<int32_t> genotypes, int32_t n);
int unpack_genotypes64_i4(VectorRef<const uint64_t> words, int32_t nwords, VectorRef<int32_t> genotypes, int32_t n);

}  // namespace orvex::genotypes
