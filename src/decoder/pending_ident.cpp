// Operations of other areas that identification calls, until their own
// implementations arrive. Each does nothing, so a file whose structure needs
// them is left unnamed and so not loadable.
#include "decoder/decoder.h"

namespace halvex {

void Decoder::apply_canon_sensor_table() {}                                        // Canon corrections
void Decoder::apply_canon_nikon_fujifilm_rule(int) {}                              // Canon, Nikon, Fujifilm corrections

}  // namespace halvex
