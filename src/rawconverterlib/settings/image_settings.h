// The adjustments of one image as the user interface sees them. The controller
// keeps three: the current ones, the copied ones and the ones saved before a
// reset. The record never touches a file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/settings/property_map.h"

namespace halvex {

using ToneCurvePoint = CurvePoint;

class ImageSettings : public PropertyMap {
 public:
  ImageSettings();
  ~ImageSettings() override;
  ImageSettings(const ImageSettings&) = delete;
  ImageSettings& operator=(const ImageSettings&) = delete;

  // Deep copy: new curve and band vectors with the other record's contents,
  // so that later changes to the other record's vectors do not reach this one.
  ImageSettings& CopyFrom(const ImageSettings& other);

  float m_temperature = 6500.0f;
  float m_tint = 0.0f;
  float m_brightness = 0.0f;  // EV
  float m_contrast = 0.0f;
  float m_recovery = 0.25f;
  float m_gammaCorrection = 0.0f;
  float m_blacks = 0.01f;
  float m_hue = 0.0f;
  float m_saturation = 1.0f;
  float m_vibrance = 0.0f;
  float m_fillLight = 0.0f;
  float m_splitToneBalance = 0.5f;
  float m_splitToneHue1 = 0.0f;
  float m_splitToneHue2 = 0.0f;
  float m_splitToneSaturation1 = 0.0f;
  float m_splitToneSaturation2 = 0.0f;
  float m_caRG = 0.0f;
  float m_caGB = 0.0f;
  uint8_t m_grayscale = 0;
  ToneCurve m_toneCurve;
  // g_nColorBandCount values each.
  std::shared_ptr<std::vector<float>> m_hueBands;
  std::shared_ptr<std::vector<float>> m_saturationBands;
  std::shared_ptr<std::vector<float>> m_luminanceBands;
  float m_sharpen = 0.2f;
  float m_noiseFilterLuminance = 0.0f;
  float m_noiseFilterChrominance = 0.0f;
};

}  // namespace halvex
