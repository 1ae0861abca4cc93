// The side panel's control tree (tabs, adjustment sections, buttons, rating),
// the callbacks its buttons call, and the texts and figures its paint shows.
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rawconverterlib/engine/load_pipeline.h"

namespace halvex {

class GLTabControl;
class GLSideScrollPanel;
class GLPanel;
class GLStackPanel;
class GLRatingControl;
class GLNestedExpander;
class GLToggleButton;
class GLExpander;
class GLHostWindow;
class Preferences;

extern GLTabControl* g_pSideTabControl;
extern GLSideScrollPanel* g_pSideScrollPanel;
extern GLPanel* g_pMetadataPage;
extern GLStackPanel* g_pMetadataStack;
extern GLRatingControl* g_pRatingControl;
extern GLNestedExpander* g_pColorSubExpander;
extern GLToggleButton* g_pGrayscaleToggle;
extern int g_iCurrentSideTab;
extern bool g_bAdjustmentsTabShown;
extern bool g_bShowExposureInfo;

// The six top-level sections in list order, once built.
extern std::vector<GLExpander*> g_sideSections;

// Builds the whole tree with `host` as the window of both roots. Needs the
// adjustment sliders; the images load through the control image loader.
void BuildSidePanel(GLHostWindow* host);

// Callbacks of the tree.
void OnSideTabChanged(void* context, int32_t index);
void OnRatingChanged(void* context, class GLControl* control);
void OnCopySettingsButton(void* context, class GLControl* control);
void OnPasteSettingsButton(void* context, class GLControl* control);
void OnResetSettingsButton(void* context, class GLControl* control);
void OnReapplySettingsButton(void* context, class GLControl* control);
void OnAsShotWhiteBalanceButton(void* context, class GLControl* control);

// The decoder's metadata as the panel shows it, copied with every text
// bounded to its field.
using ImageMetadata = ShotDetails;
ImageMetadata ReadImageMetadata();

// "1/250 sec", "2.5 sec".
std::string ExposureText(float exposureTime);
// The six lines of the exposure summary (the first holds make and model).
std::vector<std::string> ExposureSummaryLines(const ImageMetadata& m);
// One row of the metadata list; an empty label draws none.
struct MetadataRow {
  std::string label;
  std::string value;
};
std::vector<MetadataRow> MetadataRows(const ImageMetadata& m);

// Height of one histogram bar for a bin holding `share` of the pixels.
float HistogramBarHeight(float share, float scale);

// Reloads every control from the controller without calling back into it.
void ReloadSidePanelControls();
// The orientation flip of the crop ratio.
void FlipCropRatioOrientation();

}  // namespace halvex
