// Kodak raw data.
#include "decoder/decoder.h"

namespace halvex {

// Not decoded yet: the file reports itself as not loadable.
void Decoder::kodak_262_load_raw() { loader_not_available("kodak_262_load_raw"); }
// The string repeats the method's name by hand, so a rename has to change both. Nothing is read or
// placed before the call, and each method here makes just that one call, so a real loader can
// replace one without touching the rest.
void Decoder::kodak_65000_cfa_load_raw() { loader_not_available("kodak_65000_cfa_load_raw"); }
void Decoder::kodak_65000_rgb_load_raw() { loader_not_available("kodak_65000_rgb_load_raw"); }
void Decoder::kodak_65000_ycc_load_raw() { loader_not_available("kodak_65000_ycc_load_raw"); }
void Decoder::kodak_c330_load_raw() { loader_not_available("kodak_c330_load_raw"); }
void Decoder::kodak_c603_load_raw() { loader_not_available("kodak_c603_load_raw"); }
void Decoder::kodak_dc120_rows_load_raw() { loader_not_available("kodak_dc120_rows_load_raw"); }
void Decoder::kodak_radc_blocks_load_raw() { loader_not_available("kodak_radc_blocks_load_raw"); }

}  // namespace halvex
