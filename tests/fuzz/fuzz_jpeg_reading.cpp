// The bounded JPEG reader on its own: the walk of the markers, then, when it
// passes, the decode within small limits (a decoded picture of at most
// 128 x 128 pixels, at most 16 scans and 4 MiB of coefficients), so that an
// input costs little whatever it declares, at the scale a function gives for
// its width. The last byte of the input chooses the function (none, a fixed
// 1, 2, 4 or 8, the thumbnail's rule by width, or one that gives no valid
// scale); the bytes before it are the stream, Huffman- or arithmetic-coded.
// What the reader promises holds: a header that passed is within the limits
// and is found alike under the larger limits of a whole picture, a decoded picture is the inspected size
// at its scale, a refusal is one of the reasons, a refused decode leaves
// its output alone, and the library refuses for its size or kind no stream
// the walk passed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "platform/jpeg_reading.h"

namespace {

using halvex::platform::JpegHeader;
using halvex::platform::JpegLimits;
using halvex::platform::JpegPicture;
using halvex::platform::JpegRefusal;
using halvex::platform::JpegScaleForWidthFunction;

// Declared pictures up to 4096 x 4096 are walked (an arithmetic-coded one of
// a few bytes is refused for its data); the decode keeps to 128 x 128 output
// pixels, which at an eighth is a picture of 1024 x 1024.
constexpr JpegLimits kLimits{uint64_t(1) << 24, 16, uint64_t(4) << 20, uint64_t(1) << 14};

int whole(int) { return 1; }
int half(int) { return 2; }
int quarter(int) { return 4; }
int eighth(int) { return 8; }
// As the thumbnail strip chooses it.
int by_width(int width) { return width < 512 ? 1 : width < 1024 ? 2 : width < 2048 ? 4 : 8; }
// No scale the decoder has: the stream is refused as unsupported.
int no_scale(int width) {
  constexpr int kInvalid[] = {0, 3, 16, -1};
  return kInvalid[width % 4];
}

constexpr JpegScaleForWidthFunction kScales[] = {nullptr, whole, half, quarter, eighth, by_width, no_scale};

bool is_scale(int scale) { return scale == 1 || scale == 2 || scale == 4 || scale == 8; }

bool is_refusal(JpegRefusal r) {
  switch (r) {
    case JpegRefusal::not_jpeg:
    case JpegRefusal::unsupported:
    case JpegRefusal::too_large:
    case JpegRefusal::too_many_scans:
    case JpegRefusal::too_much_memory:
    case JpegRefusal::lost_data:
    case JpegRefusal::too_little_data:
      return true;
    case JpegRefusal::none:
      return false;
  }
  return false;
}

bool same_header(const JpegHeader& a, const JpegHeader& b) {
  return a.width == b.width && a.height == b.height && a.components == b.components && a.progressive == b.progressive &&
         a.arithmetic == b.arithmetic && a.scans == b.scans && a.coefficient_bytes == b.coefficient_bytes;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const JpegScaleForWidthFunction scale_for_width = kScales[data[size - 1] % std::size(kScales)];
  const size_t length = size - 1;

  JpegHeader header;
  const JpegRefusal inspected = halvex::platform::InspectJpeg(data, length, kLimits, &header);
  if (halvex::platform::InspectJpeg(data, length, kLimits) != inspected)
    fail("the walk refuses differently without a header to fill");
  // The sentinel a refused decode must leave as it was.
  JpegPicture picture;
  picture.width = -7;
  picture.height = -9;
  picture.rgb = {1, 2, 3};
  if (inspected != JpegRefusal::none) {
    if (!is_refusal(inspected)) fail("the walk gave no reason of the list");
    if (halvex::platform::DecodeJpeg(data, length, kLimits, scale_for_width, &picture) == JpegRefusal::none)
      fail("a stream the walk refuses is decoded");
    if (picture.width != -7 || picture.height != -9 || picture.rgb != std::vector<uint8_t>{1, 2, 3})
      fail("a refused decode changed its output");
    return 0;
  }

  // What the walk found is within the limits, and the same under larger ones.
  if (header.width < 1 || header.width > 65535 || header.height < 1 || header.height > 65535)
    fail("a size the format cannot declare");
  if (header.components != 1 && header.components != 3 && header.components != 4)
    fail("a number of components the reader does not read");
  if (uint64_t(header.width) * uint64_t(header.height) > kLimits.max_pixels) fail("more pixels than the limit");
  if (header.scans < 1 || header.scans > kLimits.max_scans) fail("a number of scans outside the limit");
  if (header.coefficient_bytes > kLimits.max_working_bytes) fail("more working memory than the limit");
  if (header.progressive && header.coefficient_bytes == 0) fail("a progressive stream kept in no memory");
  JpegHeader unbounded;
  if (halvex::platform::InspectJpeg(data, length, halvex::platform::kPictureJpegLimits, &unbounded) !=
          JpegRefusal::none ||
      !same_header(header, unbounded))
    fail("larger limits refuse the stream or find another header");

  const int scale = scale_for_width ? scale_for_width(header.width) : 1;
  const int width = is_scale(scale) ? (header.width + scale - 1) / scale : 0;
  const int height = is_scale(scale) ? (header.height + scale - 1) / scale : 0;
  const bool output_within = uint64_t(width) * uint64_t(height) <= kLimits.max_output_pixels;
  const JpegRefusal decoded = halvex::platform::DecodeJpeg(data, length, kLimits, scale_for_width, &picture);
  if (decoded != JpegRefusal::none) {
    if (!is_refusal(decoded)) fail("the decode gave no reason of the list");
    if (picture.width != -7 || picture.height != -9 || picture.rgb != std::vector<uint8_t>{1, 2, 3})
      fail("a refused decode changed its output");
    if (!is_scale(scale) && decoded != JpegRefusal::unsupported) fail("a scale the decoder lacks not refused as such");
    // Every bound the library holds a stream to was found by the walk: the
    // library refuses no size or kind of a stream the walk passed.
    if (decoded == JpegRefusal::too_large && output_within) fail("the library refused a size the walk passed");
    if (decoded == JpegRefusal::unsupported && is_scale(scale)) fail("the library refused a kind the walk passed");
    return 0;
  }
  if (!is_scale(scale)) fail("decoded at a scale the decoder lacks");
  if (picture.width != width || picture.height != height) fail("the picture is not the header's size at its scale");
  if (picture.rgb.size() != size_t(width) * size_t(height) * 3) fail("the samples do not fill the picture");
  if (uint64_t(width) * uint64_t(height) > kLimits.max_output_pixels) fail("more output pixels than the limit");
  return 0;
}
