// Uses an earlier area that its target does not name: the checker must reject it.
#pragma once

#include "hashing/table.h"
