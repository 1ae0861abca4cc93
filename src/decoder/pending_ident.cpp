// Operations of other areas that identification calls, until their own
// implementations arrive. Each does nothing, so a file whose structure needs
// them is left unnamed and so not loadable.
#include "decoder/decoder.h"

namespace halvex {

void Decoder::parse_phase_one_header(int32_t) {}                                   // Phase One metadata
void Decoder::parse_fuji_raf(int32_t) {}                                           // Fuji directory
void Decoder::parse_rollei_header() {}                                             // other headers
void Decoder::parse_sinar_ia_header() {}                                           // other headers
void Decoder::parse_cine_header() {}                                               // other headers
void Decoder::parse_red_cine() {}                                                  // other headers
void Decoder::parse_smal_header(int32_t, int32_t) {}                               // other headers
void Decoder::parse_layered_sensor_sections() {}                                   // layered-sensor sections
void Decoder::parse_riff_chunks() {}                                               // container walkers
void Decoder::parse_cr3_boxes(int32_t) {}                                          // container walkers
void Decoder::parse_quicktime_atoms(int32_t) {}                                    // container walkers
void Decoder::parse_jpeg_markers(int32_t) {}                                       // container walkers
void Decoder::apply_other_camera_rule(int) {}                                      // other cameras' corrections

}  // namespace halvex
