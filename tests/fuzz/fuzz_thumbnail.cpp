// fuzz-links: halvex_thumbnails
// fuzz-options: -close_fd_mask=2
// fuzz-seeds: samples
// The thumbnail strip's path for one file: identification in the thumbnail
// instance (which reads through a C file stream), the embedded-preview
// reader, the JPEG decoding at the scale of the preview's width or the PPM
// pixels, and the fitting to the strip's 256 pixels. The last byte of the
// input chooses the file's extension (the raw extensions, and JPEG and PNG,
// which are decoded whole); the bytes before it are the file, so that the
// heads of the sample files keep their own first bytes. The thumbnail instance
// prints the decoder's diagnostics on the standard error stream, which the
// run closes (sanitizer reports still reach the log).
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/message_box.h"
#include "raw_converter/browse/thumbnail_making.h"
#include "scratch_file.h"

namespace {

constexpr const char* kExtensions[] = {"dng", "cr2", "crw", "pef", "erf", "raw", "orf", "nef", "mrw", "kdc", "dcr",
                                       "arw", "srf", "sr2", "rwl", "rw2", "nrw", "raf", "srw", "jpg", "png"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halvex::fuzzing::ScratchFolder& folder = *[] {
    // A corrupt file is reported through the message box; here it goes nowhere.
    halvex::platform::set_message_box_handler([](const std::string&, const std::string&) {});
    return new halvex::fuzzing::ScratchFolder("thumbnail");
  }();
  if (size < 1 || size > (size_t{1} << 24)) return 0;
  const std::string extension = kExtensions[data[size - 1] % std::size(kExtensions)];
  const std::filesystem::path path = folder.write("image." + extension, data, size - 1);
  if (path.empty()) return 0;
  const auto thumbnail = halvex::MakeThumbnail(path.string(), "", nullptr);
  if (thumbnail && thumbnail->rgba.size() != halvex::kThumbnailBytes) __builtin_trap();
  return 0;
}
