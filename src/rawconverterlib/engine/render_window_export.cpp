// The engine's side of the export: it hands the export its finished picture,
// the view and the save options, and shows what went wrong.
#include <filesystem>
#include <string>

#include "decoder/decoder.h"
#include "rawconverterlib/engine/image_blocks.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/export/export.h"

namespace halvex {

namespace {

// The export's own rows in the engine's image memory: fresh pages, so that
// the buffer pool keeps its block for the next load.
class EngineExportMemory final : public ExportMemory {
 public:
  void* Take(uint64_t bytes) override { return TakeFreshImageBlock(bytes); }
  void Give(void* block) override { ReturnImageBlock(block); }
};

}  // namespace

std::string RenderWindow::ExportImage(std::filesystem::path file, ExportRows rows, bool report) {
  ExportPicture picture;
  picture.imageFile = m_imageFile;
  picture.pixels = m_finalImage;
  picture.width = m_width;
  picture.height = m_height;
  picture.border = g_imageBorder;
  picture.processor = m_colorProcessor;
  picture.clutDecoder = &ClutDecoderState();
  picture.view = CurrentExportView();
  picture.caRedGreen = m_caRedGreen;
  picture.caGreenBlue = m_caGreenBlue;
  // A file read through the image library carries no camera data; the
  // decoder may still hold an earlier raw file's.
  if (m_isRawImage) picture.shotDecoder = &main_decoder();
  // The options are read once: the dialogs may change them meanwhile.
  ExportOptions options = ExportOptionsNow();
  options.rows = rows;
  EngineExportMemory memory;
  bool colorSpaceSwitched = false;
  const std::string message = WriteExport(file, picture, options, memory, &colorSpaceSwitched);
  if (colorSpaceSwitched) m_bClutDirty = true;
  if (report && !message.empty()) ReportEngineMessage(message, "ERROR");
  return message;
}

}  // namespace halvex
