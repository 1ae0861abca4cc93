// The adjustments of one image as the user interface sees them. The controller
// keeps three: the current ones, the copied ones and the ones saved before a
// reset. The record never touches a file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rawconverterlib/colour/adjustments.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/colour/property_map.h"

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

  // The rows of the adjustments' list (brightness in EV).
#define HALVEX_SETTING_MEMBER(Name, member, key, minimum, maximum, initial, ...) float member = initial;
  HALVEX_ADJUSTMENTS(HALVEX_SETTING_MEMBER)
#undef HALVEX_SETTING_MEMBER
  float m_temperature = 6500.0f;
  uint8_t m_grayscale = 0;
  ToneCurve m_toneCurve;
  // g_nColorBandCount values each.
  std::shared_ptr<std::vector<float>> m_hueBands;
  std::shared_ptr<std::vector<float>> m_saturationBands;
  std::shared_ptr<std::vector<float>> m_luminanceBands;
};

}  // namespace halvex
