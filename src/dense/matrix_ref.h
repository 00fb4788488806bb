// The dense routines' names for the shared matrix and vector views and the
// owned column-major matrix of the run-time layer.
#pragma once

#include "runtime/matrix_ref.h"

namespace orvex::dense {

using runtime::Matrix;
using runtime::MatrixRef;
using runtime::VectorRef;

}  // namespace orvex::dense
