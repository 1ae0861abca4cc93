// The crop tool's floating ratio dialog and the table of crop ratios.
// Free of Qt headers: the window code includes it.
#pragma once

namespace halvex {

struct CropRatioEntry {
  const char* text;  // null for the separator
  float width;       // 0 for "arbitrary" and the separator
  float height;
};
inline constexpr int kCropRatioCount = 21;
// Entry of a combo index; null beyond the table.
const CropRatioEntry* CropRatioAt(int index);

extern int g_iCropRatioIndex;

// Stores the index and sends its ratio to the controller.
void SetCropAspectRatio(int index);
// Builds and shows the dialog in crop mode, or closes it otherwise.
void ShowCropRatioDialog();
void CloseCropRatioDialog();
// Whether the dialog exists, and hiding or showing it.
bool CropRatioDialogExists();
void HideCropRatioDialog();
void ShowExistingCropRatioDialog();
// Selects the index in the dialog's combo box when it exists.
void SelectCropRatioInDialog(int index);
// The combo box's current index; -1 without a dialog.
int CropRatioDialogIndex();

}  // namespace halvex
