// The medium-format, Kodak and other makers' own directories and headers,
// chosen by the file's first bytes as identification chooses them: Phase One
// ("IIII" or "MMMM" in the first 32 bytes, then the TIFF around it), Fujifilm
// RAF, Minolta MRW, the layered-sensor sections ("FOVb"), Rollei, Sinar,
// Cine and RED headers. Two entries that only a TIFF tag reaches are entered
// directly: "PKTS" starts Leaf and Mamiya MOS records, "II" or "MM" a Kodak
// private directory at offset 2; anything else is read as a SMaL header.
// fuzz-seeds: samples
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvex::fuzz::FuzzDecoder d(data, size);
  const auto at = [&](size_t offset, const char* text, size_t n) {
    return size >= offset + n && std::memcmp(data + offset, text, n) == 0;
  };
  static const uint8_t kMarkMM[] = {'M', 'M', 'M', 'M'};
  static const uint8_t kMarkII[] = {'I', 'I', 'I', 'I'};
  const size_t head = std::min<size_t>(size, 32);
  const uint8_t* phase_one = halvex::Decoder::find_bytes(data, head, kMarkMM, 4);
  if (!phase_one) phase_one = halvex::Decoder::find_bytes(data, head, kMarkII, 4);
  const int32_t length = d.size();

  d.run([&](halvex::Decoder& dec) {
    if (phase_one) {
      const int32_t position = int32_t(phase_one - data);
      dec.parse_phase_one_header(position);
      if (position != 0 && dec.parse_tiff_file(0)) dec.select_tiff_image();
    } else if (at(0, "FUJIFILM", 8)) {
      dec.input.seek(92, SEEK_SET);
      dec.parse_fuji_raf(int32_t(dec.read_u32()));
    } else if (at(0, "\0MRM", 4)) {
      dec.parse_minolta_mrw(0);
    } else if (at(0, "FOVb", 4)) {
      dec.parse_layered_sensor_sections();
    } else if (at(0, "DSC-Image", 9)) {
      dec.parse_rollei_header();
    } else if (at(0, "PWAD", 4)) {
      dec.parse_sinar_ia_header();
    } else if (at(4, "RED1", 4)) {
      dec.parse_red_cine();
    } else if (at(0, "CI", 2)) {
      dec.parse_cine_header();
    } else if (at(0, "PKTS", 4)) {
      dec.byte_order = 0x4D4D;
      dec.parse_mos_metadata(0);
    } else if (at(0, "II", 2) || at(0, "MM", 2)) {
      std::strcpy(dec.make, "EASTMAN KODAK COMPANY");
      dec.byte_order = dec.read_u16();
      dec.parse_kodak_directory(0);
    } else {
      dec.parse_smal_header(0, length);
    }
  });
  // The kept decoder would hold what the input made it capture until the
  // next input; memory still held after an input makes libFuzzer run it
  // again to look for a leak.
  std::vector<float>().swap(d->hue_sat_map.table1);
  std::vector<float>().swap(d->hue_sat_map.table2);
  std::vector<halvex::CapturedExifTag>().swap(d->exif_tags);
  return 0;
}
