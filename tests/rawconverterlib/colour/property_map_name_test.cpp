#include <gtest/gtest.h>

#include <string>

#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/colour/property_map.h"

namespace halvex {
namespace {

TEST(PropertyMapName, MissingUntilStoredThenAnOwnCopyThatALaterStoreReplaces) {
  PropertyMap map;
  EXPECT_EQ(map.GetStringProperty(&g_strName), nullptr);
  std::string name = "SplitToneExpander";
  map.SetStringProperty(&g_strName, name);
  name = "changed by its owner";
  ASSERT_NE(map.GetStringProperty(&g_strName), nullptr);
  EXPECT_EQ(*map.GetStringProperty(&g_strName), "SplitToneExpander");
  map.SetStringProperty(&g_strName, "ColorSubExpander");
  EXPECT_EQ(*map.GetStringProperty(&g_strName), "ColorSubExpander");
  // The text property is not one of the numeric cells.
  EXPECT_EQ(map.GetProperty(&g_strName), nullptr);
  EXPECT_TRUE(map.m_properties.empty());
  EXPECT_EQ(g_strName, "Name");
}

TEST(ColorProcessorAsShot, TintStartsAtZeroBesideTheTemperature) {
  ColorProcessor processor;
  EXPECT_EQ(processor.m_asShotTint, 0.0f);
  EXPECT_EQ(processor.m_asShotTemperature, 6500.0f);
  processor.m_asShotTint = 0.3f;
  processor.ResetAdjustments();
  EXPECT_EQ(processor.m_asShotTint, 0.3f);  // a reset of the adjustments keeps what the camera recorded
}

}  // namespace
}  // namespace halvex
