// The packed-genotype kernels module (BITWISE_MARKERS_CORE) in one include:
// the packed matrix and its codes, word-level rules, comparisons, counts and
// keep masks, genomic relationships and Mendelian conflicts on packed words.
#pragma once

#include "genotypes/packed_bits.h"
#include "genotypes/packed_code.h"
#include "genotypes/packed_compare.h"
#include "genotypes/packed_counts.h"
#include "genotypes/packed_grm.h"
#include "genotypes/packed_mendel.h"
