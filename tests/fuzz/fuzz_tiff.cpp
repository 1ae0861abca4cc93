// The TIFF directory walk on a whole file: the directory chain with its
// sub-directories, EXIF, GPS and maker-note pointers, the DNG tags and the
// private blocks they lead to, then the choice of raw image and preview
// among the directories found, as identification runs them.
// fuzz-seeds: samples
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvex::fuzz::FuzzDecoder d(data, size);
  // The main instance reads the DNG hue and saturation maps.
  d->hue_sat_map_enabled = 1;
  d.run([](halvex::Decoder& dec) {
    if (dec.parse_tiff_file(0)) dec.select_tiff_image();
  });
  // The kept decoder would hold the input's tables until the next input;
  // memory still held after an input makes libFuzzer run it again to look
  // for a leak.
  std::vector<float>().swap(d->hue_sat_map.table1);
  std::vector<float>().swap(d->hue_sat_map.table2);
  std::vector<halvex::CapturedExifTag>().swap(d->exif_tags);
  return 0;
}
