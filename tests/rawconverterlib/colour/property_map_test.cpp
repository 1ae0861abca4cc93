/*
 * Checks a map from property names to numeric cells, and how ColorProcessor uses it to expose its
 * adjustment members by name. A key is the address of a string, so the tests pass the same string
 * object again to find its cell. A store writes into the cell already held for the key and makes
 * one only if there is none, which is how stores reach registered members. The fifteen setting
 * names lie in one array, and its order is also the order of iteration.
 */
#include "rawconverterlib/colour/property_map.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rawconverterlib/colour/colorprocessor.h"

namespace halvex {
namespace {

// Both strings need a fixed address for the whole run, as that address is the key.
const std::string kWidth = "Width";
const std::string kAlignment = "HorizontalAlignment";

TEST(PropertyMap, StoresAllocateOneCellPerKeyAndOverwriteIt) {
  PropertyMap map;
  map.SetFloatProperty(&kWidth, 12.5f);
  float* cell = map.GetProperty(&kWidth);
  ASSERT_NE(cell, nullptr);
  map.SetFloatProperty(&kWidth, 7.0f);
  // The same cell after a second store means that a pointer obtained earlier stays valid and sees
  // the new value.
  EXPECT_EQ(map.GetProperty(&kWidth), cell);
  EXPECT_EQ(*cell, 7.0f);
  EXPECT_EQ(map.m_properties.size(), 1u);

  map.SetIntProperty(&kAlignment, -3);
  int32_t value;
  // The cell is reached through a float pointer but holds the integer's bits, so they are copied
  // out unconverted. Read as a float, -3 (0xFFFFFFFD) would be a NaN.
  std::memcpy(&value, map.GetProperty(&kAlignment), sizeof value);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(map.m_properties.size(), 2u);
  EXPECT_EQ(map.GetProperty(&g_strHue), nullptr);
}

TEST(PropertyMap, KeysAreIdentifiedByAddressNotText) {
  PropertyMap map;
  const std::string copy = kWidth;
  map.SetFloatProperty(&kWidth, 1.0f);
  map.SetFloatProperty(&copy, 2.0f);
  EXPECT_EQ(map.m_properties.size(), 2u);
  EXPECT_EQ(*map.GetProperty(&kWidth), 1.0f);
  EXPECT_EQ(*map.GetProperty(&copy), 2.0f);
}

TEST(PropertyMap, RegisteringAKeyTwiceKeepsTheFirstCell) {
  PropertyMap map;
  float first = 1.0f, second = 2.0f;
  map.RegisterProperty(&kWidth, &first);
  map.RegisterProperty(&kWidth, &second);
  // The second registration is ignored: the store below lands in first, and second keeps its 2.0.
  EXPECT_EQ(map.GetProperty(&kWidth), &first);
  map.SetFloatProperty(&kWidth, 5.0f);
  EXPECT_EQ(first, 5.0f);
  EXPECT_EQ(second, 2.0f);
}

TEST(ImageSettingNames, FifteenNamesInKeyOrder) {
  const char* expected[] = {"Brightness",           "Tint",          "Contrast",         "Recovery",
                            "GammaCorrection",      "FillLight",     "Blacks",           "Hue",
                            "Saturation",           "Vibrance",      "SplitToneBalance", "SplitToneSaturation1",
                            "SplitToneSaturation2", "SplitToneHue1", "SplitToneHue2"};
  for (int i = 0; i < kImageSettingNameCount; ++i) {
    EXPECT_EQ(g_aImageSettingNames[i], expected[i]);
    if (i > 0) {
      // std::less orders pointers totally, and elements of one array rise in address, so list
      // order and key order agree.
      EXPECT_TRUE(std::less<PropertyKey>()(&g_aImageSettingNames[i - 1], &g_aImageSettingNames[i]));
    }
  }
  // The single names refer to the array elements themselves. Equal text at another address would
  // be a different key.
  EXPECT_EQ(&g_strBrightness, &g_aImageSettingNames[0]);
  EXPECT_EQ(&g_strSplitToneHue2, &g_aImageSettingNames[14]);
}

TEST(ColorProcessorProperties, NamesReachTheAdjustmentMembers) {
  ColorProcessor processor;
  ASSERT_EQ(processor.m_properties.size(), 15u);
  processor.SetFloatProperty(&g_strContrast, 0.3f);
  EXPECT_EQ(processor.m_contrast, 0.3f);
  // Still fifteen: the store went through the registered cell and added none.
  EXPECT_EQ(processor.m_properties.size(), 15u);

  // Every name reaches its own member.
  const std::pair<const std::string*, float*> members[] = {
      {&g_strBrightness, &processor.m_brightness},
      {&g_strTint, &processor.m_tint},
      {&g_strContrast, &processor.m_contrast},
      {&g_strRecovery, &processor.m_recovery},
      {&g_strGammaCorrection, &processor.m_gammaCorrection},
      {&g_strFillLight, &processor.m_fillLight},
      {&g_strBlacks, &processor.m_blacks},
      {&g_strHue, &processor.m_hue},
      {&g_strSaturation, &processor.m_saturation},
      {&g_strVibrance, &processor.m_vibrance},
      {&g_strSplitToneBalance, &processor.m_splitToneBalance},
      {&g_strSplitToneSaturation1, &processor.m_splitToneSaturation1},
      {&g_strSplitToneSaturation2, &processor.m_splitToneSaturation2},
      {&g_strSplitToneHue1, &processor.m_splitToneHue1},
      {&g_strSplitToneHue2, &processor.m_splitToneHue2}};
  // Addresses are compared, not values, because members with equal values would hide two swapped
  // names.
  for (const auto& [key, member] : members) EXPECT_EQ(processor.GetProperty(key), member) << *key;

  // Iteration yields the names in list order.
  int i = 0;
  for (const auto& [key, cell] : processor.m_properties) {
    EXPECT_EQ(key, &g_aImageSettingNames[i]) << i;
    ++i;
  }

  // A copy of a name is another key and leaves the member alone.
  const std::string copy = "Brightness";
  processor.SetFloatProperty(&copy, 8.0f);
  // The copy received a cell of its own, so the count rises from 15 to 16 while m_brightness keeps
  // its initial 1.0.
  EXPECT_EQ(processor.m_properties.size(), 16u);
  EXPECT_EQ(processor.m_brightness, 1.0f);
}

}  // namespace
}  // namespace halvex
