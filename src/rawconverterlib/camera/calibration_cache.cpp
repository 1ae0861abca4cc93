#include "rawconverterlib/camera/calibration_cache.h"

#include <cstring>

#include "core/app_globals.h"
#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"

namespace halvex {

CalibrationCache& calibration_cache() {
  static CalibrationCache cache;
  return cache;
}

std::filesystem::path CalibrationProfilePath(const char* model) {
  // The model text's bytes, as the file is named.
  return g_strDataFolder / "Kalib" / model;
}

void CalibrationCache::Lookup(const char* model, HueSatMap& target) {
  const std::string key(model);
  auto found = m_entries.find(key);
  if (found != m_entries.end()) {
    if (found->second) target = found->second->map;
    return;
  }
  // A model text holding a folder separator names no profile file.
  RawFileStream* stream = nullptr;
  if (!key.empty() && key.find('/') == std::string::npos && key != "." && key != "..") {
    ++m_openAttempts;
    stream = raw_stream_open_mapped(CalibrationProfilePath(model), "rb");
  }
  if (!stream) {
    m_entries.emplace(key, nullptr);
    return;
  }
  Decoder& c = calibration_decoder();
  c.auto_white_balance = c.camera_white_balance = 0;
  c.hue_sat_map_enabled = 1;
  c.channel_count = c.black_level = c.cfa_pattern = 0;
  std::memset(c.channel_black, 0, sizeof c.channel_black);
  // A profile without map tags yields no map rather than the previous profile's.
  c.hue_sat_map = HueSatMap();
  c.input = DecoderInput(stream);
  struct CloseStream {
    Decoder& c;
    RawFileStream* s;
    ~CloseStream() {
      c.input = DecoderInput();
      raw_stream_close(s);
    }
  } closer{c, stream};
  c.identify_guarded();
  auto entry = std::make_unique<CalibrationEntry>();
  entry->map = c.hue_sat_map;
  target = entry->map;
  m_entries.emplace(key, std::move(entry));
}

}  // namespace halvex
