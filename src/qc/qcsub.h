// The step module of the quality-control run (QCSUB) in one include: the run's
// record, the log file, the build features, the memory report and release, and
// the histogram writer.
#pragma once

#include "qc/qc_features.h"
#include "qc/qc_finalize.h"
#include "qc/qc_histogram.h"
#include "qc/qc_log.h"
#include "qc/qc_parameters.h"
