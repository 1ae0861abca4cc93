// Per-model calibration profiles: a file named exactly like the decoder's
// model text in the "Kalib" folder of the data folder, whose hue and
// saturation map the colour-table build applies. Each model's profile is read
// once per process through the calibration decoder instance; the cache keeps
// its own copy of the map, and remembers models without a profile.
// Used on the load thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "decoder/decoder_state.h"

namespace halvex {

// One model's map; null in the cache for a model whose profile did not open.
struct CalibrationEntry {
  HueSatMap map;
};

class CalibrationCache {
 public:
  // Fills target (the main instance's cleared map) for this model, reading
  // its profile the first time. A failure of the profile's identification
  // propagates and the model is tried again next time.
  void Lookup(const char* model, HueSatMap& target);
  // Profile files the cache tried to open so far.
  int32_t ProfileOpenAttempts() const { return m_openAttempts; }
  void Clear() { m_entries.clear(); }

 private:
  std::map<std::string, std::unique_ptr<CalibrationEntry>> m_entries;
  int32_t m_openAttempts = 0;
};

// The process's cache.
CalibrationCache& calibration_cache();

// data folder + "/Kalib/" + model.
std::filesystem::path CalibrationProfilePath(const char* model);

}  // namespace halvex
