// The dense symmetric matrix library in one include: storage forms, Cholesky
// with pivot zeroing and its companions, LAPACK drivers, printers, small
// operations and positive-definite repair.
#pragma once

#include "dense/cholesky.h"
#include "dense/lapack_drivers.h"
#include "dense/matrix_print.h"
#include "dense/matrix_ref.h"
#include "dense/pd_repair.h"
#include "dense/small_ops.h"
#include "dense/symm_storage.h"
