/*
 * Builds a neutral set of adjustments and copies one set into another without sharing any curve or
 * band vector between them.
 */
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
    // A null source becomes an empty vector, so the copy's pointers are set in either case.
    return vector ? std::make_shared<Vector>(*vector) : std::make_shared<Vector>();
  };
  m_toneCurve = copyOf(other.m_toneCurve);
  m_hueBands = copyOf(other.m_hueBands);
  m_saturationBands = copyOf(other.m_saturationBands);
  m_luminanceBands = copyOf(other.m_luminanceBands);

#define HALVEX_COPY_SETTING(Name, member, ...) member = other.member;
  // Expands to one assignment for each row of the list, so a new row is copied without a change
  // here; members outside it need their own line.
  HALVEX_ADJUSTMENTS(HALVEX_COPY_SETTING)
#undef HALVEX_COPY_SETTING
  m_temperature = other.m_temperature;
  m_grayscale = other.m_grayscale;
  return *this;
}

}  // namespace halvex
