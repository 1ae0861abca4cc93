#include "raw_converter/app/display_canvas.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// The render thread's last word on a frame that failed: spelt right, with
// the reason on its own line, in UTF-8 also when the reason carries a file
// name that is not.
TEST(RenderThreadFailure, TheMessageCarriesTheReasonAsUtf8) {
  EXPECT_EQ(RenderThreadFailureMessage(nullptr), "An error occurred (Render thread).");
  EXPECT_EQ(RenderThreadFailureMessage(""), "An error occurred (Render thread).");
  EXPECT_EQ(RenderThreadFailureMessage("No space left on device: /photos/caf\xC3\xA9.tif"),
            "An error occurred (Render thread).\nNo space left on device: /photos/caf\xC3\xA9.tif");
  EXPECT_EQ(RenderThreadFailureMessage("cannot open /photos/pic\xFF.dng"),
            "An error occurred (Render thread).\ncannot open /photos/pic\xEF\xBF\xBD.dng");
}

}  // namespace
}  // namespace halvex
