// The marker-file module (SNP_MARKERS_COMMON) in one include: free units and
// the byte-stream reader MARKER_FILE_POINTER of whole text genotype files.
#pragma once

#include "genotypes/stream_reader.h"
