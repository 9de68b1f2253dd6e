// Integers as the bytes a stored file holds, for hand-built fixtures.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/byte_order.h"

// The low width bytes (1 to 8) of v in this machine's order, or in the other
// one when swapped.
inline std::string StoredBytes(uint64_t v, unsigned width, bool swapped = false) {
    std::string s(width, '\0');
    StoreN(s.data(), v, width, swapped);
    return s;
}
