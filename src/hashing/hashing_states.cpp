/*
 * Clears the hashing code's module state by forwarding to db_hash.
 */
#include "hashing/hashing_states.h"

#include "hashing/db_hash.h"

namespace orvex::hashing {

void reset_hashing_states() { reset_db_hash_state(); }

}  // namespace orvex::hashing
