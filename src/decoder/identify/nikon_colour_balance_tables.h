// The two fixed tables that give the key of the encrypted Nikon colour-balance
// block. Generated at build time from data/nikon-colour-balance-tables.tsv.
#pragma once

#include <cstdint>

namespace halvex {

// Indexed by the low 8 bits of the camera's serial number.
extern const uint8_t nikon_color_balance_serial_table[256];
// Indexed by the XOR of the four bytes of the shutter-count entry.
extern const uint8_t nikon_color_balance_value_table[256];

}  // namespace halvex
