/*
 * Keeps setting values by key: numbers in four-byte cells, strings in a map of their own. A
 * numeric store reuses the key's cell, whether registered from outside or allocated here, and
 * allocates one only for a new key. Lookups return the cell itself, so a pointer fetched earlier
 * shows later stores.
 */
#include "rawconverterlib/settings/property_map.h"

#include <cstring>

namespace halvex {

// The order must match kAdjustments: the sidecar code finds a name's index by its address and
// takes the row there, so "Tint" at 1 gets row 1.
const std::string g_aImageSettingNames[kImageSettingNameCount] = {
    "Brightness",           "Tint",          "Contrast",         "Recovery",
    "GammaCorrection",      "FillLight",     "Blacks",           "Hue",
    "Saturation",           "Vibrance",      "SplitToneBalance", "SplitToneSaturation1",
    "SplitToneSaturation2", "SplitToneHue1", "SplitToneHue2",
};

// References, not copies: the address of each must equal that of its array element.
const std::string& g_strBrightness = g_aImageSettingNames[0];
const std::string& g_strTint = g_aImageSettingNames[1];
const std::string& g_strContrast = g_aImageSettingNames[2];
const std::string& g_strRecovery = g_aImageSettingNames[3];
const std::string& g_strGammaCorrection = g_aImageSettingNames[4];
const std::string& g_strFillLight = g_aImageSettingNames[5];
const std::string& g_strBlacks = g_aImageSettingNames[6];
const std::string& g_strHue = g_aImageSettingNames[7];
const std::string& g_strSaturation = g_aImageSettingNames[8];
const std::string& g_strVibrance = g_aImageSettingNames[9];
const std::string& g_strSplitToneBalance = g_aImageSettingNames[10];
const std::string& g_strSplitToneSaturation1 = g_aImageSettingNames[11];
const std::string& g_strSplitToneSaturation2 = g_aImageSettingNames[12];
const std::string& g_strSplitToneHue1 = g_aImageSettingNames[13];
const std::string& g_strSplitToneHue2 = g_aImageSettingNames[14];

const std::string g_strName = "Name";

PropertyMap::~PropertyMap() = default;

float* PropertyMap::CellForStore(PropertyKey key) {
  auto it = m_properties.lower_bound(key);
  if (it != m_properties.end() && it->first == key) return it->second;
  // Allocate and fill first, then add the entry: a failed allocation leaves
  // the map as it was.
  auto cell = std::make_unique<int32_t>(0);
  // With room reserved, the push_back below cannot throw and leave the map pointing at a freed
  // cell.
  m_allocatedCells.reserve(m_allocatedCells.size() + 1);
  float* raw = reinterpret_cast<float*>(cell.get());
  m_properties.emplace_hint(it, key, raw);
  m_allocatedCells.push_back(std::move(cell));
  return raw;
}

void PropertyMap::SetFloatProperty(PropertyKey key, float value) {
  std::memcpy(CellForStore(key), &value, sizeof value);
}

// The bits are stored unconverted: 1 read back as a float is about 1.4e-45.
void PropertyMap::SetIntProperty(PropertyKey key, int32_t value) {
  std::memcpy(CellForStore(key), &value, sizeof value);
}

// The caller keeps ownership of the cell. A key already present keeps its old one.
void PropertyMap::RegisterProperty(PropertyKey key, void* cell) {
  m_properties.emplace(key, static_cast<float*>(cell));
}

float* PropertyMap::GetProperty(PropertyKey key) const {
  auto it = m_properties.find(key);
  return it == m_properties.end() ? nullptr : it->second;
}

// Replacing a value frees the old string, and pointers to it from GetStringProperty dangle.
void PropertyMap::SetStringProperty(PropertyKey key, const std::string& value) {
  auto copy = std::make_unique<std::string>(value);
  m_stringProperties[key] = std::move(copy);
}

const std::string* PropertyMap::GetStringProperty(PropertyKey key) const {
  auto it = m_stringProperties.find(key);
  return it == m_stringProperties.end() ? nullptr : it->second.get();
}

}  // namespace halvex
