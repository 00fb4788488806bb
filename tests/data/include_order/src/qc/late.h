// A late-area header; including it from here is fine.
#pragma once

#include "runtime/early.h"
