// The display's byte copy of the colour look-up table: 128^3 entries of four
// unsigned bytes (R, G, B, A) in the table's entry order. Null until the
// display creates it; the table build writes every entry it computes into it.
#pragma once

#include <cstdint>

namespace halvex {

extern uint8_t* g_pColorTableBytes;

}  // namespace halvex
