/*
 * Checks the shared globals' initial values without resetting them, so it passes only if nothing
 * earlier in the process changed them.
 */
#include "raw_converter/state/app_state.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(AppState, StartsWithTheStartPageThePendingMaximiseAndTheDefaultLayout) {
  EXPECT_TRUE(g_bMaximizeRequest.load());
  EXPECT_TRUE(g_bStartPageShown);
  EXPECT_EQ(g_windowSize, wxSize(1000, 596));
  EXPECT_EQ(g_sidePanelWidth, 269);
}

}  // namespace
}  // namespace halvex
