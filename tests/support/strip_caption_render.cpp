// halvex-strip-caption-render NAME OUT.pgm
// Draws the strip's caption of a file called NAME (its bytes) as the program
// draws it, and writes its cover (0 to 255 a pixel) as a PGM whose comment
// gives the baseline row. Needs an X display, as the program does.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <string>

#include "platform/file_names.h"
#include "raw_converter/strip/strip_captions.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: halvex-strip-caption-render NAME OUT.pgm\n", stderr);
    return 2;
  }
  const std::string name = argv[1], out = argv[2];
  int toolkit_argc = 1;
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(toolkit_argc, argv) || !wxTheApp->CallOnInit()) return 1;
  halvex::platform::UseFileNameConversion();
  const wxString caption = halvex::StripCaption(halvex::platform::DisplayWxString(name), halvex::CaptionTextWidth);
  const halvex::CaptionPixels pixels = halvex::RenderCaption(caption);
  FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) return 1;
  std::fprintf(file, "P5\n# baseline %d\n%d %d\n255\n", pixels.baseline, pixels.width, pixels.height);
  std::fwrite(pixels.coverage.data(), 1, pixels.coverage.size(), file);
  const bool written = std::fclose(file) == 0;
  wxEntryCleanup();
  return written ? 0 : 1;
}
