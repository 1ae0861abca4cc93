#include "controls/interface_images.h"

// The toolkit's headers before the image library's, whose Windows type names
// would otherwise make the toolkit take this for Windows.
#include "controls/gl_control.h"

#include "platform/image_file.h"

#include <mutex>

namespace halvex {

namespace {

// Sizes come from the layouts that place the images: tabs overlap by 8 in a
// 16-high bar; expander headers are 32 high over 256 of a 266-wide section;
// side-panel and toolbar buttons sit on a 20-pixel pitch (16 wide), the
// toolbar's Options button 36 before Delete; the about button fills the 36
// above the adjustment list; stars sit 15 apart; the display draws the
// loading bitmap as a 128 x 32 quad; the dropper's hot spot (0, 16) needs a
// 32-pixel cursor.
constexpr InterfaceImage kImages[] = {
    {"DirectoryTab.bmp", 64, 16},
    {"AdjusmentsTab.bmp", 64, 16},
    {"MetadataTab.bmp", 64, 16},
    {"HueTab.bmp", 64, 16},
    {"SaturationTab.bmp", 64, 16},
    {"LuminanceTab.bmp", 64, 16},
    {"ExposureExpander.bmp", 256, 32},
    {"ExposureExpander2.bmp", 256, 32},
    {"ColorsExpander.bmp", 256, 32},
    {"ColorsExpander2.bmp", 256, 32},
    {"SharpnessExpander.bmp", 256, 32},
    {"SharpnessExpander2.bmp", 256, 32},
    {"NoiseExpander.bmp", 256, 32},
    {"NoiseExpander2.bmp", 256, 32},
    {"CAExpander.bmp", 256, 32},
    {"CAExpander2.bmp", 256, 32},
    {"ToneCurveExpander.bmp", 256, 32},
    {"ToneCurveExpander2.bmp", 256, 32},
    {"SplitToneExpander.bmp", 256, 32},
    {"SplitToneExpander2.bmp", 256, 32},
    {"AdjustIndividualColors_d.bmp", 256, 32},
    {"AdjustIndividualColors_u.bmp", 256, 32},
    {"wb-picker-small-flipped.bmp", 16, 16},
    {"camerawb.bmp", 18, 18},
    {"Checkbox0.bmp", 16, 16},
    {"Checkbox1.bmp", 16, 16},
    {"copy.bmp", 16, 16},
    {"paste.bmp", 16, 16},
    {"undo.bmp", 16, 16},
    {"redo.bmp", 16, 16},
    {"Quillan.bmp", 32, 32},
    {"cog.bmp", 16, 16},
    {"FullScreenArrow.bmp", 12, 16},
    {"star.bmp", 15, 15},
    {"filesave.bmp", 16, 16},
    {"filesaveas.bmp", 16, 16},
    {"handbutton.bmp", 16, 16},
    {"RotateArbitrary.bmp", 16, 16},
    {"CropButton.bmp", 16, 16},
    {"left.bmp", 16, 16},
    {"right.bmp", 16, 16},
    {"Fit.bmp", 16, 16},
    {"1_1.bmp", 16, 16},
    {"1_2.bmp", 16, 16},
    {"!.bmp", 16, 16},
    {"delete.bmp", 16, 16},
    {"Options.bmp", 32, 16},
    {"Loading.bmp", 128, 32},
    {"splash.png", 480, 300},
    {"logo.png", 480, 140},
    {"dropper.ico", 32, 32},
    {"handCursor.ico", 32, 32},
    {"cross.ico", 32, 32},
    {"rotate.ico", 32, 32},
    {"Quillan32x32.ico", 32, 32},
};

}  // namespace

std::span<const InterfaceImage> InterfaceImages() { return kImages; }

bool ReadImageSize(const std::string& path, int* width, int* height) {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_Initialise(FALSE); });
  FIBITMAP* dib = platform::LoadImageFile(path, FIF_UNKNOWN);
  if (dib == nullptr) return false;
  *width = static_cast<int>(FreeImage_GetWidth(dib));
  *height = static_cast<int>(FreeImage_GetHeight(dib));
  FreeImage_Unload(dib);
  return *width > 0 && *height > 0;
}

void CheckInterfaceImages(const std::string& dataFolder) {
  for (const InterfaceImage& image : kImages) {
    const std::string path = dataFolder + "/" + image.fileName;
    int width = 0;
    int height = 0;
    if (!ReadImageSize(path, &width, &height)) throw InterfaceImageError(path);
    if (width != image.width || height != image.height) {
      throw InterfaceImageError(path, "is " + std::to_string(width) + " x " + std::to_string(height) +
                                          ", the layout needs " + std::to_string(image.width) + " x " +
                                          std::to_string(image.height));
    }
  }
}

}  // namespace halvex
