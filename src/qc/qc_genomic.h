// The identity-kernel module (QC_GENOMIC) in one include: the family of
// kernels that compare animals of one or two genotype stores.
#pragma once

#include "qc/qc_identity_kernels.h"
