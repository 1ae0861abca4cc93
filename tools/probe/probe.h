// Identifies (and optionally loads) raw files with the decoder and describes
// what the decoder state holds as one line of JSON per file.
#pragma once

#include <cstdint>
#include <string>

#include "decoder/load_protocol.h"

namespace halvex {
class Decoder;
}

namespace halvex::probe {

enum class Instance { main, thumbnail };

struct ProbeOptions {
  Instance instance = Instance::main;
  bool load = false;
  // After loading: pre-interpolation and this demosaic method (0 and 1
  // bilinear, 2 AHD, 3 PPG, 4 VNG, 5 X-Trans or PPG); -1 for none.
  int demosaic = -1;
  // Where the demosaiced picture goes, as a binary PPM.
  std::string out_path;
};

// Never throws: a file that cannot be identified or loaded gets an "error".
std::string probe_file(const std::string& path, const ProbeOptions& options);

// Runs pre_interpolate and then the decoder's routine for the method as the
// load pipeline chooses it; returns the name of the routine that ran
// ("none" for a picture without a colour filter).
std::string run_demosaic(Decoder& decoder, int method);

// Writes the visible image (channels 0 to 2) as a binary PPM: white-balanced
// by the camera multipliers (1, 1, 1 when one of them is not positive),
// scaled to 8 bits by white_level, or by the image's largest sample when
// white_level is 0. False with a message when the file cannot be written.
bool write_demosaic_ppm(const Decoder& decoder, const std::string& path, std::string* error);

}  // namespace halvex::probe
