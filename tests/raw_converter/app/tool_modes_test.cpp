// The image view's tool modes: selecting the active tool again returns to the hand.
#include "raw_converter/app/tool_modes.h"

#include <gtest/gtest.h>

#include "core/app_state.h"

namespace halvex {
namespace {

TEST(ToolModesTest, SelectingAToolTwiceReturnsToTheHand) {
  g_iToolMode = kToolHand;
  const struct {
    int selected;
    int expected;
  } steps[] = {{kToolCrop, kToolCrop},         {kToolCrop, kToolHand},     {kToolRotate, kToolRotate},
               {kToolCrop, kToolCrop},         {kToolRotate, kToolRotate}, {kToolWhiteBalance, kToolWhiteBalance},
               {kToolWhiteBalance, kToolHand}, {kToolHand, kToolHand}};
  for (const auto& step : steps) {
    SetToolMode(step.selected);
    EXPECT_EQ(g_iToolMode, step.expected) << "after selecting " << step.selected;
  }
  CropToolCommand();
  EXPECT_EQ(g_iToolMode, kToolCrop);
  CropToolCommand();
  EXPECT_EQ(g_iToolMode, kToolHand);
}

}  // namespace
}  // namespace halvex
