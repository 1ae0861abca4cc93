// Every number a sidecar carries, with the range the side panel's slider
// gives it (brightness as the stored factor 2^EV, the tone values as the
// curve heights the three tone sliders make) and its value when the sidecar
// says nothing usable. The hostile-sidecar tests go through all of them.
#pragma once

#include <string>
#include <vector>

namespace halvex::testing {

struct SidecarNumber {
  std::string name;
  float minimum;
  float maximum;
  float absent;  // the value a fresh image has
  // Outside its range the value reads as 0 instead of the nearest end.
  bool zeroOutside = false;
};

inline std::vector<SidecarNumber> SidecarNumbers() {
  std::vector<SidecarNumber> numbers = {
      {"Brightness", 0.0625f, 16.0f, 1.0f},
      {"Tint", -1.0f, 1.0f, 0.0f},
      {"Contrast", -1.0f, 1.0f, 0.0f},
      {"Recovery", 0.0f, 1.0f, 0.25f},
      {"GammaCorrection", -1.0f, 1.0f, 0.0f},
      {"FillLight", 0.0f, 1.0f, 0.0f},
      {"Blacks", 0.0f, 0.1f, 0.01f},
      {"Hue", -3.0f, 3.0f, 0.0f},
      {"Saturation", 0.0f, 2.0f, 1.0f},
      {"Vibrance", -1.0f, 1.0f, 0.0f},
      {"SplitToneBalance", 0.0f, 1.0f, 0.5f},
      {"SplitToneSaturation1", 0.0f, 1.0f, 0.0f},
      {"SplitToneSaturation2", 0.0f, 1.0f, 0.0f},
      {"SplitToneHue1", 0.0f, 6.0f, 0.0f},
      {"SplitToneHue2", 0.0f, 6.0f, 0.0f},
      {"Sharpen", 0.0f, 1.0f, 0.2f},
      {"NoiseFilterLuminance", 0.0f, 1.0f, 0.0f},
      {"NoiseFilterChrominance", 0.0f, 1.0f, 0.0f},
      // Midtones 0.5 +- 0.4; shadows and highlights around the default midtone.
      {"Shadows", 0.14f, 0.36f, 0.2225f},
      {"Midtones", 0.1f, 0.9f, 0.5f},
      {"Highlights", 0.64f, 0.86f, 0.7775f},
      {"ShadowSeparator", 0.0f, 1.0f, 0.25f},
      {"MidtoneSeparator", 0.0f, 1.0f, 0.5f},
      {"HighlightSeparator", 0.0f, 1.0f, 0.75f},
      {"CARG", -1.0f, 1.0f, 0.0f, true},
      {"CAGB", -1.0f, 1.0f, 0.0f, true},
  };
  for (const char* band : {"Hue", "Saturation", "Luminance"})
    for (int i = 0; i < 16; ++i) numbers.push_back({band + std::to_string(i), -1.0f, 1.0f, 0.0f});
  return numbers;
}

// Values that are not numbers, not finite, not finite once they are floats.
inline const std::vector<std::string>& NonFiniteTexts() {
  static const std::vector<std::string> texts = {"NaN", "inf", "-inf", "1e39", "-1e39"};
  return texts;
}

}  // namespace halvex::testing
