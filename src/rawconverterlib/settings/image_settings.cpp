#include "rawconverterlib/settings/image_settings.h"

namespace halvex {

ImageSettings::ImageSettings()
    : m_toneCurve(MakeDefaultToneCurve()),
      m_hueBands(std::make_shared<std::vector<float>>(g_nColorBandCount, 0.0f)),
      m_saturationBands(std::make_shared<std::vector<float>>(g_nColorBandCount, 0.0f)),
      m_luminanceBands(std::make_shared<std::vector<float>>(g_nColorBandCount, 0.0f)) {}

ImageSettings::~ImageSettings() = default;

ImageSettings& ImageSettings::CopyFrom(const ImageSettings& other) {
  // Copies are made before any is installed, so copying onto itself is safe.
  auto copyOf = [](const auto& vector) {
    using Vector = typename std::decay_t<decltype(vector)>::element_type;
    return vector ? std::make_shared<Vector>(*vector) : std::make_shared<Vector>();
  };
  m_toneCurve = copyOf(other.m_toneCurve);
  m_hueBands = copyOf(other.m_hueBands);
  m_saturationBands = copyOf(other.m_saturationBands);
  m_luminanceBands = copyOf(other.m_luminanceBands);

  m_temperature = other.m_temperature;
  m_tint = other.m_tint;
  m_brightness = other.m_brightness;
  m_contrast = other.m_contrast;
  m_recovery = other.m_recovery;
  m_gammaCorrection = other.m_gammaCorrection;
  m_blacks = other.m_blacks;
  m_hue = other.m_hue;
  m_saturation = other.m_saturation;
  m_vibrance = other.m_vibrance;
  m_fillLight = other.m_fillLight;
  m_splitToneBalance = other.m_splitToneBalance;
  m_splitToneHue1 = other.m_splitToneHue1;
  m_splitToneHue2 = other.m_splitToneHue2;
  m_splitToneSaturation1 = other.m_splitToneSaturation1;
  m_splitToneSaturation2 = other.m_splitToneSaturation2;
  m_caRG = other.m_caRG;
  m_caGB = other.m_caGB;
  m_grayscale = other.m_grayscale;
  m_sharpen = other.m_sharpen;
  m_noiseFilterLuminance = other.m_noiseFilterLuminance;
  m_noiseFilterChrominance = other.m_noiseFilterChrominance;
  return *this;
}

}  // namespace halvex
