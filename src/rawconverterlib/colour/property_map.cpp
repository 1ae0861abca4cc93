/*
 * Maps name addresses to pointers to four-byte cells, which either the map allocated or an owner
 * registered. Setters and readers follow the same pointer, so a store under a registered key
 * changes the owner's variable directly, and that variable must outlive its use through the map.
 * Text values live in a separate map.
 */
#include "rawconverterlib/colour/property_map.h"

#include <cstring>

namespace halvex {

#define HALVEX_SETTING_KEY(Name, member, key, ...) key,
const std::string g_aImageSettingNames[kImageSettingNameCount] = {HALVEX_COLOR_ADJUSTMENTS(HALVEX_SETTING_KEY)};
#undef HALVEX_SETTING_KEY

// These are references to the array's elements, not second strings, so their addresses are the
// same keys.
#define HALVEX_SETTING_NAME(Name, ...) const std::string& g_str##Name = g_aImageSettingNames[int(Adjustment::k##Name)];
HALVEX_COLOR_ADJUSTMENTS(HALVEX_SETTING_NAME)
#undef HALVEX_SETTING_NAME

const std::string g_strName = "Name";

PropertyMap::~PropertyMap() = default;

float* PropertyMap::CellForStore(PropertyKey key) {
  auto it = m_properties.lower_bound(key);
  if (it != m_properties.end() && it->first == key) return it->second;
  // Allocate and fill first, then add the entry: a failed allocation leaves
  // the map as it was.
  auto cell = std::make_unique<int32_t>(0);
  // Reserving now keeps push_back from allocating after the entry exists; a throw there would free
  // the cell while the map still pointed at it.
  m_allocatedCells.reserve(m_allocatedCells.size() + 1);
  float* raw = reinterpret_cast<float*>(cell.get());
  m_properties.emplace_hint(it, key, raw);
  m_allocatedCells.push_back(std::move(cell));
  return raw;
}

void PropertyMap::SetFloatProperty(PropertyKey key, float value) {
  std::memcpy(CellForStore(key), &value, sizeof value);
}

// The bits are stored unconverted: an integer 1 read back as a float is about 1.4e-45.
void PropertyMap::SetIntProperty(PropertyKey key, int32_t value) {
  std::memcpy(CellForStore(key), &value, sizeof value);
}

void PropertyMap::RegisterProperty(PropertyKey key, void* cell) {
  m_properties.emplace(key, static_cast<float*>(cell));
}

float* PropertyMap::GetProperty(PropertyKey key) const {
  auto it = m_properties.find(key);
  return it == m_properties.end() ? nullptr : it->second;
}

void PropertyMap::SetStringProperty(PropertyKey key, const std::string& value) {
  auto copy = std::make_unique<std::string>(value);
  // The old string is freed here, so a pointer obtained earlier from GetStringProperty for this
  // key dangles.
  m_stringProperties[key] = std::move(copy);
}

const std::string* PropertyMap::GetStringProperty(PropertyKey key) const {
  auto it = m_stringProperties.find(key);
  return it == m_stringProperties.end() ? nullptr : it->second.get();
}

}  // namespace halvex
