// fuzz-links: halvex_rawconverterlib
// fuzz-options: -max_len=262144
// The engine's read of an image's XMP sidecar, on the input as the sidecar
// file: the markup limits, the XMP toolkit's parse and every value read
// into the colour processor and the engine's fields. Whatever the bytes, the
// values that come out are finite and inside the side panel's ranges, and
// the file is left as it was. The limits hold every encoding alike: an input
// read as UTF-8 counts the same once its characters are written in UTF-16
// or UTF-32 of either byte order, with or without a byte-order mark, and
// the input is read a second time in one of the UTF-16 forms. The same text
// gets the same answer in every encoding: an input of valid UTF-8 (without
// an XML declaration of its encoding, which the forms would contradict)
// reads the same values, with the same result and the same warning or
// none, once its characters are written in one of the UTF-16 forms and in
// one of the UTF-32 forms.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/settings/xmp_sidecar.h"
#include "scratch_file.h"
#include "support/text_forms.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void require_within(float v, float minimum, float maximum) {
  require(std::isfinite(v) && v >= minimum && v <= maximum);
}

// The bytes as characters, one each, in UTF-16 (units of 2 bytes) or UTF-32
// (4), with a byte-order mark when asked.
std::string Widened(const uint8_t* data, size_t size, int unit, bool big, bool mark) {
  std::string text;
  text.reserve((size + 1) * size_t(unit));
  auto put = [&](uint32_t c) {
    for (int i = 0; i < unit; ++i) text += char((c >> (8 * (big ? unit - 1 - i : i))) & 0xFF);
  };
  if (mark) put(0xFEFF);
  for (size_t i = 0; i < size; ++i) put(data[i]);
  return text;
}

// The characters of valid UTF-8 (no surrogate, nothing past U+10FFFF, no
// longer form than a character needs); false for any other bytes.
bool DecodeUtf8(const uint8_t* data, size_t size, std::u32string* characters) {
  for (size_t i = 0; i < size;) {
    const uint8_t lead = data[i];
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    if (length == 0 || i + length > size) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (data[i + k] & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    characters->push_back(c);
    i += length;
  }
  return true;
}

// Reads the file as the image's sidecar, checks what comes out and returns
// every value read, the read's result, whether it failed and why, as numbers.
std::vector<float> ReadAndCheck(const std::filesystem::path& image) {
  static halvex::ColorProcessor& processor = *new halvex::ColorProcessor;
  processor.ResetAdjustments();
  halvex::SidecarFields fields;
  halvex::SidecarFound found;
  std::shared_ptr<halvex::SidecarDocument> held;
  bool failed = false;
  std::string why;
  const halvex::SidecarReadResult result =
      halvex::ReadSidecarFile(image, processor, fields, found, held, &failed, &why);
  require(held != nullptr && held->Image() == image);

  for (const auto& [key, cell] : processor.m_properties) require(cell == nullptr || std::isfinite(*cell));
  require_within(processor.m_temperature, 1000.0f, 40000.0f);
  for (const auto* bands :
       {processor.m_hueBands.get(), processor.m_saturationBands.get(), processor.m_luminanceBands.get()}) {
    for (float v : *bands) require_within(v, -1.0f, 1.0f);
  }
  for (const halvex::CurvePoint& p : *processor.m_toneCurve) {
    require_within(p.x, 0.0f, 1.0f);
    require_within(p.y, 0.0f, 1.0f);
  }
  require_within(fields.m_sharpen, 0.0f, 1.0f);
  require_within(fields.m_noiseFilterLuminance, 0.0f, 1.0f);
  require_within(fields.m_noiseFilterChrominance, 0.0f, 1.0f);
  require_within(fields.m_caRG, -1.0f, 1.0f);
  require_within(fields.m_caGB, -1.0f, 1.0f);
  require(fields.rating >= 0 && fields.rating <= 5);
  require(std::isfinite(fields.angle));
  require(std::isfinite(fields.cropCenterX) && std::isfinite(fields.cropCenterY));
  require(std::isfinite(fields.cropWidth) && fields.cropWidth >= 0);
  require(std::isfinite(fields.cropHeight) && fields.cropHeight >= 0);

  std::vector<float> values = {float(result), float(failed), float(std::hash<std::string>{}(why)),
                               processor.m_temperature};
  for (const auto& [key, cell] : processor.m_properties) values.push_back(cell ? *cell : 0.0f);
  for (const auto* bands :
       {processor.m_hueBands.get(), processor.m_saturationBands.get(), processor.m_luminanceBands.get()})
    values.insert(values.end(), bands->begin(), bands->end());
  for (const halvex::CurvePoint& p : *processor.m_toneCurve) values.insert(values.end(), {p.x, p.y});
  values.insert(values.end(),
                {fields.m_sharpen, fields.m_noiseFilterLuminance, fields.m_noiseFilterChrominance, fields.m_caRG,
                 fields.m_caGB, float(fields.rating), fields.angle, fields.cropCenterX, fields.cropCenterY,
                 fields.cropWidth, fields.cropHeight, float(fields.cropSelection), float(processor.m_grayscale)});
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static halvex::fuzzing::ScratchFolder& folder = *new halvex::fuzzing::ScratchFolder("sidecar");
  const std::filesystem::path sidecar = folder.write("image.xmp", data, size);
  if (sidecar.empty()) return 0;
  const std::filesystem::path image = sidecar.parent_path() / "image.dng";
  const std::vector<float> read = ReadAndCheck(image);

  // Reading never changes the file.
  std::ifstream in(sidecar, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  require(bytes.size() == size &&
          (size == 0 || bytes.compare(0, size, reinterpret_cast<const char*>(data), size) == 0));

  // An input that starts as UTF-8 does (an ASCII character, then no zero
  // byte) is UTF-8 to the toolkit; each of its bytes is a character of its
  // own to the limits, as it is once widened.
  if (size < 2 || data[0] == 0 || data[0] >= 0x80 || data[1] == 0) return 0;
  const halvex::SidecarMarkup markup = halvex::MeasureMarkup(bytes);
  for (const int unit : {2, 4}) {
    for (const bool big : {false, true}) {
      for (const bool mark : {false, true}) {
        const halvex::SidecarMarkup wide = halvex::MeasureMarkup(Widened(data, size, unit, big, mark));
        require(wide.deepest == markup.deepest && wide.elements == markup.elements &&
                wide.attributes == markup.attributes);
      }
    }
  }
  const std::string utf16 = Widened(data, size, 2, (size & 1) != 0, (size & 2) != 0);
  if (folder.write("image.xmp", reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size()).empty()) return 0;
  ReadAndCheck(image);

  std::u32string characters;
  if (!DecodeUtf8(data, size, &characters) || bytes.find("encoding") != std::string::npos) return 0;
  const halvex::testing::TextForm sixteen = {"UTF-16", 2, (size & 1) != 0, (size & 2) != 0};
  const halvex::testing::TextForm thirtyTwo = {"UTF-32", 4, (size & 4) != 0, (size & 8) != 0};
  for (const halvex::testing::TextForm& form : {sixteen, thirtyTwo}) {
    const std::string text = halvex::testing::Encoded(characters, form);
    if (text.size() > halvex::kMaxSidecarBytes) return 0;
    if (folder.write("image.xmp", reinterpret_cast<const uint8_t*>(text.data()), text.size()).empty()) return 0;
    // The same values, NaN nowhere (ReadAndCheck holds them all finite).
    require(ReadAndCheck(image) == read);
  }
  return 0;
}
