// A low-area header that reaches into a later area: the include checker must reject it.
#pragma once

#include "qc/late.h"
