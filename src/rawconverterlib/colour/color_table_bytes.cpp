/*
 * Defines the single shared table pointer, which starts out null.
 */
#include "rawconverterlib/colour/color_table_bytes.h"

namespace halvex {

uint8_t* g_pColorTableBytes = nullptr;

}  // namespace halvex
