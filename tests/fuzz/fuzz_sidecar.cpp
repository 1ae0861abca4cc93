// fuzz-links: halvex_rawconverterlib
// fuzz-options: -max_len=262144
// The engine's read of an image's XMP sidecar, on the input as the sidecar
// file: the nesting check, the XMP toolkit's parse and every value read
// into the colour processor and the engine's fields. Whatever the bytes, the
// values that come out are finite and inside the side panel's ranges, and
// the file is left as it was.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "scratch_file.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void RequireWithin(float v, float minimum, float maximum) { Require(std::isfinite(v) && v >= minimum && v <= maximum); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halvex::fuzzing::ScratchFolder& folder = *new halvex::fuzzing::ScratchFolder("sidecar");
  const std::filesystem::path sidecar = folder.write("image.xmp", data, size);
  if (sidecar.empty()) return 0;
  const std::filesystem::path image = sidecar.parent_path() / "image.dng";

  static halvex::ColorProcessor& processor = *new halvex::ColorProcessor;
  processor.ResetAdjustments();
  halvex::SidecarFields fields;
  halvex::SidecarFound found;
  std::shared_ptr<halvex::SidecarDocument> held;
  bool failed = false;
  halvex::ReadSidecarFile(image, processor, fields, found, held, &failed);
  Require(held != nullptr && held->Image() == image);

  for (const auto& [key, cell] : processor.m_properties) Require(cell == nullptr || std::isfinite(*cell));
  RequireWithin(processor.m_temperature, 1000.0f, 40000.0f);
  for (const auto* bands :
       {processor.m_hueBands.get(), processor.m_saturationBands.get(), processor.m_luminanceBands.get()}) {
    for (float v : *bands) RequireWithin(v, -1.0f, 1.0f);
  }
  for (const halvex::CurvePoint& p : *processor.m_toneCurve) {
    RequireWithin(p.x, 0.0f, 1.0f);
    RequireWithin(p.y, 0.0f, 1.0f);
  }
  RequireWithin(fields.sharpen, 0.0f, 1.0f);
  RequireWithin(fields.noiseLuminance, 0.0f, 1.0f);
  RequireWithin(fields.noiseChrominance, 0.0f, 1.0f);
  RequireWithin(fields.caRedGreen, -1.0f, 1.0f);
  RequireWithin(fields.caGreenBlue, -1.0f, 1.0f);
  Require(fields.rating >= 0 && fields.rating <= 5);
  Require(std::isfinite(fields.angle));
  Require(std::isfinite(fields.cropCenterX) && std::isfinite(fields.cropCenterY));
  Require(std::isfinite(fields.cropWidth) && fields.cropWidth >= 0);
  Require(std::isfinite(fields.cropHeight) && fields.cropHeight >= 0);

  // Reading never changes the file.
  std::ifstream in(sidecar, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Require(bytes.size() == size &&
          (size == 0 || bytes.compare(0, size, reinterpret_cast<const char*>(data), size) == 0));
  return 0;
}
