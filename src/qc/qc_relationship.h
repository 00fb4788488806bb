// The gene-content module (QC_RELATIONSHIP) in one include: the step's
// additions to the run's record, the coefficient matrix of the gene-content
// model with its factorization, and the likelihood kernels per storage.
#pragma once

#include "qc/qc_h2gc.h"
#include "qc/qc_h2gc_ainverse.h"
#include "qc/qc_h2gc_kernels.h"
