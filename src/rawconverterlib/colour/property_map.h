// Name-keyed value store shared by the controls, the image settings and the
// colour processor. A key is a process-wide name object, identified by its
// address and never by its text: two strings with the same text are two keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rawconverterlib/colour/adjustments.h"

namespace halvex {

class PropertyMapBase {
 public:
  virtual ~PropertyMapBase() = default;
};

// A property's key: the address of its process-wide name.
using PropertyKey = const std::string*;

class PropertyMap : public PropertyMapBase {
 public:
  PropertyMap() = default;
  ~PropertyMap() override;
  PropertyMap(const PropertyMap&) = delete;
  PropertyMap& operator=(const PropertyMap&) = delete;

  // Writes into the key's cell; a key without an entry gets a new 4-byte cell.
  void SetFloatProperty(PropertyKey key, float value);
  void SetIntProperty(PropertyKey key, int32_t value);
  // Adds (key, cell) with storage the owner provides; a key that already has
  // an entry keeps it, and the given cell is not recorded.
  void RegisterProperty(PropertyKey key, void* cell);
  // The cell of a key that has an entry; null for a key without one.
  float* GetProperty(PropertyKey key) const;
  // Text properties ("Name"): the map keeps its own copy, replaced by a
  // later store. Null for a key that was never stored.
  void SetStringProperty(PropertyKey key, const std::string& value);
  const std::string* GetStringProperty(PropertyKey key) const;

  // Entries in ascending key order; the key's text is the property's name.
  std::map<PropertyKey, float*> m_properties;

 private:
  float* CellForStore(PropertyKey key);

  // Cells that the setters allocated; the map's entries never own a cell, but
  // these blocks end with the map instead of leaking.
  std::vector<std::unique_ptr<int32_t>> m_allocatedCells;
  std::map<PropertyKey, std::unique_ptr<std::string>> m_stringProperties;
};

// The optional identifier of a control that some containers look for.
extern const std::string g_strName;

// The colour processor's named values (the colour-table rows of the
// adjustments' list), in key order. They are the elements of one array, so
// that their addresses (and thus the map's iteration order) follow the list.
inline constexpr int kImageSettingNameCount = kColorAdjustmentCount;
extern const std::string g_aImageSettingNames[kImageSettingNameCount];

// g_strBrightness, ...: the name of each colour-table row.
#define HALVEX_SETTING_NAME(Name, ...) extern const std::string& g_str##Name;
HALVEX_COLOR_ADJUSTMENTS(HALVEX_SETTING_NAME)
#undef HALVEX_SETTING_NAME

}  // namespace halvex
