// Genotype text straight from a 2-bit packed column (the parentage copy of
// the store): the digits 0, 1, 2 of the genotype files, and 5 for a missing
// slot. Writers of whole-number genotype lines read a column of 32-SNP words
// here instead of eight bytes of real per genotype.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::genomic {

// The SNPs `snps` (from 0, each below n_snp) as bits, 64 SNPs to a word:
// SNP i at bit i % 64 of word i / 64; (n_snp + 63) / 64 words.
std::vector<uint64_t> snp_bits(std::span<const int64_t> snps, int64_t n_snp);

// The digits of the slots whose bit is set in `kept` (from snp_bits over
// n_snp SNPs), in SNP order at `out`, one byte each and nothing past them:
// slot code 10 -> '0', 11 -> '1', 01 -> '2', 00 -> '5'. `column` holds the
// (n_snp + 31) / 32 words of 32 slots of one animal (slot i in word i / 32
// at bits 2 (i % 32)). Returns the bytes written. `build` asks for a
// processor build (-1 the best; see packed_text_build).
int64_t packed_kept_digits(const uint64_t* column, int64_t n_snp, std::span<const uint64_t> kept, char* out,
                           int build = -1);

// The build packed_kept_digits takes for a request: 2 AVX-512 (byte
// shifts and compression), 1 AVX2, 0 plain, under the processor and the
// test cap.
int packed_text_build(int requested = -1);

}  // namespace orvex::genomic
