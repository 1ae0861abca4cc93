#include "platform/jpeg_reading.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <jpeglib.h>

#include <jerror.h>

#include "support/arithmetic_jpegs.h"
#include "support/jpeg_damage.h"
#include "support/jpeg_streams.h"
#include "support/sample_files.h"

namespace halvex::platform {
namespace {

using test_support::ZeroJpeg;
using test_support::ZeroJpegOptions;

// A photograph's kind of content, encoded as a camera or an editor would.
std::vector<uint8_t> Encoded(int width, int height, int flags, TJPF format = TJPF_RGB, int subsampling = TJSAMP_420) {
  const int channels = tjPixelSize[format];
  std::vector<uint8_t> pixels(size_t(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[(size_t(y) * width + x) * channels + c] = uint8_t((x * (c + 1) + y * (3 - c)) * 255 / (width + height));
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle, pixels.data(), width, 0, height, format, &jpeg, &size,
                                 format == TJPF_GRAY ? TJSAMP_GRAY : subsampling, 90, flags);
  std::vector<uint8_t> out;
  if (!failed) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

int ByEighths(int) { return 8; }

// The JPEG streams inside a file: from each start-of-image marker, its
// segments and scans up to its end marker.
std::vector<std::vector<uint8_t>> EmbeddedJpegs(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> streams;
  const size_t n = bytes.size();
  for (size_t start = 0; start + 3 < n; ++start) {
    if (bytes[start] != 0xFF || bytes[start + 1] != 0xD8 || bytes[start + 2] != 0xFF) continue;
    size_t at = start + 2, end = 0;
    while (at + 4 <= n && bytes[at] == 0xFF) {
      while (at + 4 <= n && bytes[at + 1] == 0xFF) ++at;
      const uint8_t marker = bytes[at + 1];
      if (marker == 0xD9) {
        end = at + 2;
        break;
      }
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD8) break;
      at += 2 + size_t((bytes[at + 2] << 8) | bytes[at + 3]);
      if (marker != 0xDA) continue;
      while (at + 1 < n &&
             !(bytes[at] == 0xFF && bytes[at + 1] != 0 && bytes[at + 1] != 0xFF && (bytes[at + 1] & 0xF8) != 0xD0))
        ++at;
    }
    if (end == 0) continue;
    streams.emplace_back(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(end));
    start = end - 1;
  }
  return streams;
}

// The library's own error of a whole decode of the stream through its
// plain interface; 0 when it decodes it.
int LibraryError(const std::vector<uint8_t>& jpeg) { return test_support::DecodedByTheLibrary(jpeg).error; }

// The same picture as the library's own whole decode, within a level or two.
void ExpectSamePicture(const std::vector<uint8_t>& jpeg, const JpegPicture& picture) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> reference(size_t(picture.width) * picture.height * 3);
  ASSERT_EQ(
      tjDecompress2(handle, jpeg.data(), jpeg.size(), reference.data(), picture.width, 0, picture.height, TJPF_RGB, 0),
      0);
  tjDestroy(handle);
  ASSERT_EQ(picture.rgb.size(), reference.size());
  size_t far = 0;
  for (size_t i = 0; i < reference.size(); ++i) far += std::abs(int(picture.rgb[i]) - int(reference[i])) > 2 ? 1 : 0;
  EXPECT_EQ(far, 0u);
}

// Pixel for pixel the library's own whole decode of the same stream.
void ExpectTheLibrarysOwnDecode(const std::vector<uint8_t>& jpeg, const JpegPicture& picture) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> reference(size_t(picture.width) * size_t(picture.height) * 3);
  const int failed =
      tjDecompress2(handle, jpeg.data(), jpeg.size(), reference.data(), picture.width, 0, picture.height, TJPF_RGB, 0);
  tjDestroy(handle);
  ASSERT_EQ(failed, 0);
  EXPECT_TRUE(picture.rgb == reference);
}

// What cameras, editors and web exports write is read: baseline and
// progressive, colour and grey, whole and reduced.
TEST(JpegReading, PicturesAsEncodersWriteThemAreRead) {
  const struct {
    const char* what;
    std::vector<uint8_t> jpeg;
  } cases[] = {
      {"baseline colour", Encoded(640, 480, 0)},
      {"progressive colour", Encoded(640, 480, TJFLAG_PROGRESSIVE)},
      {"progressive full colour resolution", Encoded(333, 250, TJFLAG_PROGRESSIVE, TJPF_RGB, TJSAMP_444)},
      {"grey", Encoded(300, 200, 0, TJPF_GRAY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.jpeg.empty());
    JpegHeader header;
    ASSERT_EQ(InspectJpeg(c.jpeg.data(), c.jpeg.size(), kPreviewJpegLimits, &header), JpegRefusal::none);
    EXPECT_GT(header.width, 0);
    JpegPicture whole;
    ASSERT_EQ(DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, nullptr, &whole), JpegRefusal::none);
    EXPECT_EQ(whole.width, header.width);
    EXPECT_EQ(whole.height, header.height);
    ExpectSamePicture(c.jpeg, whole);
    JpegPicture reduced;
    ASSERT_EQ(DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPreviewJpegLimits, ByEighths, &reduced), JpegRefusal::none);
    EXPECT_EQ(reduced.width, (header.width + 7) / 8);
    EXPECT_EQ(reduced.height, (header.height + 7) / 8);
  }
}

// A CMYK picture (a print file saved as JPEG) comes out as RGB: no ink is
// white, full black ink is black.
TEST(JpegReading, CmykPicturesComeOutAsRgb) {
  for (const auto& [ink, expected] : {std::pair<uint8_t, uint8_t>{0, 255}, {255, 0}}) {
    // The library's CMYK is Adobe's, stored inverted: 255 is no ink.
    std::vector<uint8_t> cmyk(size_t(32) * 24 * 4, uint8_t(255 - ink));
    for (size_t i = 0; i < cmyk.size(); i += 4) cmyk[i] = cmyk[i + 1] = cmyk[i + 2] = 255;
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, cmyk.data(), 32, 0, 24, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    JpegPicture picture;
    EXPECT_EQ(DecodeJpeg(jpeg, size, kPictureJpegLimits, nullptr, &picture), JpegRefusal::none);
    tjFree(jpeg);
    tjDestroy(handle);
    ASSERT_EQ(picture.rgb.size(), size_t(32) * 24 * 3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(picture.rgb[size_t(12 * 32 + 16) * 3 + c], expected, 3) << int(ink);
  }
}

// Streams a camera's preview or a photograph never are: each is refused by
// the bound it breaks, before the decoder runs or as soon as it sees it,
// and the picture given is left alone; a well-formed kind of JPEG the
// library does not decode is one not read, not damaged. Beside each, the
// stream within the bound that shows the bound is not simply refusing
// everything.
TEST(JpegReading, HostileOrDamagedStreamsAreRefusedByTheBoundTheyBreak) {
  const std::vector<uint8_t> photo = Encoded(640, 480, 0);
  // A 64 x 64 stream whose frame header says another size; its data stays
  // that of 64 x 64.
  auto frame_sized = [](int height, int width) {
    std::vector<uint8_t> jpeg = ZeroJpeg({});
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
        jpeg[i + 5] = uint8_t(height >> 8);
        jpeg[i + 6] = uint8_t(height & 255);
        jpeg[i + 7] = uint8_t(width >> 8);
        jpeg[i + 8] = uint8_t(width & 255);
        break;
      }
    return jpeg;
  };
  const std::vector<uint8_t> huge_over_little = frame_sized(8000, 8000);
  // Bytes that are no marker (sixteen unless said) put in at a place of the
  // stream (the decoder may have read the first few after a scan's data
  // unawares), after a comment segment when `comment`.
  auto with_bytes_at = [](std::vector<uint8_t> jpeg, size_t at, bool comment = false, size_t count = 16,
                          uint8_t byte = 0x5A) {
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), count, byte);
    if (comment) jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), {0xFF, 0xFE, 0x00, 0x02});
    return jpeg;
  };
  test_support::ArithmeticJpegOptions arithmetic_options;
  arithmetic_options.progressive = true;
  const std::vector<uint8_t> arithmetic = test_support::ArithmeticJpeg(arithmetic_options);
  const std::vector<uint8_t> plain = ZeroJpeg({});
  ZeroJpegOptions two_scans;
  two_scans.progressive = true;
  const std::vector<uint8_t> progressive = ZeroJpeg(two_scans);
  ZeroJpegOptions many;
  many.progressive = true;
  many.ac_bands = 63;
  many.refine = true;  // 1 + 126 scans, all consistent
  ZeroJpegOptions enough = many;
  enough.refine = false;  // 64 scans
  ZeroJpegOptions repeated;
  repeated.progressive = true;
  repeated.repeated_scans = 3;
  ZeroJpegOptions big_progressive;
  big_progressive.width = 16384;
  big_progressive.height = 8192;
  big_progressive.progressive = true;
  ZeroJpegOptions two_components;
  two_components.components = 3;
  std::vector<uint8_t> two = ZeroJpeg(two_components);
  for (size_t i = 0; i + 9 < two.size(); ++i)
    if (two[i] == 0xFF && two[i + 1] == 0xC0) {
      two[i + 9] = 2;  // components in the frame
      break;
    }
  ZeroJpegOptions widest;
  widest.width = 65535;
  widest.height = 65535;
  ZeroJpegOptions panorama;
  panorama.width = 65500;
  panorama.height = 4090;
  // Luma sampled 3 x 1, the colours 2 x 1: a well-formed picture, 3 to 2
  // across, which the library does not scale between; the colours at 1 x 1
  // it does.
  ZeroJpegOptions fractional;
  fractional.width = 96;
  fractional.height = 32;
  fractional.components = 3;
  fractional.h_sampling = 3;
  fractional.other_h_sampling = 2;
  ZeroJpegOptions whole_thirds = fractional;
  whole_thirds.other_h_sampling = 1;
  ASSERT_EQ(LibraryError(ZeroJpeg(fractional)), JERR_FRACT_SAMPLE_NOTIMPL);
  ASSERT_EQ(LibraryError(ZeroJpeg(whole_thirds)), 0);

  const struct {
    const char* what;
    std::vector<uint8_t> jpeg;
    JpegLimits limits;
    JpegRefusal expected;
  } cases[] = {
      {"the preview of the fault campaign", test_support::HostilePreviewJpeg(), kPreviewJpegLimits,
       JpegRefusal::too_much_memory},
      {"the same opened as a picture", test_support::HostilePreviewJpeg(), kPictureJpegLimits, JpegRefusal::lost_data},
      {"a huge picture declared over a few bytes", huge_over_little, kPictureJpegLimits, JpegRefusal::lost_data},
      {"cut in the middle of its data", std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() / 2)),
       kPreviewJpegLimits, JpegRefusal::lost_data},
      {"cut just before its end marker", std::vector<uint8_t>(photo.begin(), photo.end() - 2), kPreviewJpegLimits,
       JpegRefusal::lost_data},
      {"127 scans", ZeroJpeg(many), kPictureJpegLimits, JpegRefusal::too_many_scans},
      {"64 scans", ZeroJpeg(enough), kPictureJpegLimits, JpegRefusal::none},
      {"a band sent again", ZeroJpeg(repeated), kPictureJpegLimits, JpegRefusal::lost_data},
      {"a progressive 128-megapixel preview", ZeroJpeg(big_progressive), kPreviewJpegLimits,
       JpegRefusal::too_much_memory},
      {"two colour components", two, kPictureJpegLimits, JpegRefusal::unsupported},
      // The frame's height 0 is given after the data (a form not read); a
      // width of 0 is none at all.
      {"its height given after the data", frame_sized(0, 64), kPictureJpegLimits, JpegRefusal::unsupported},
      {"no width", frame_sized(64, 0), kPictureJpegLimits, JpegRefusal::lost_data},
      {"luma 3 x 1, colours 2 x 1", ZeroJpeg(fractional), kPictureJpegLimits, JpegRefusal::unsupported},
      {"luma 3 x 1, colours 1 x 1", ZeroJpeg(whole_thirds), kPictureJpegLimits, JpegRefusal::none},
      // Well-formed kinds of JPEG the library does not decode: hierarchical
      // (its frames declared first, then a differential frame) and JPEG-LS.
      {"hierarchical", test_support::HierarchicalJpeg(), kPictureJpegLimits, JpegRefusal::unsupported},
      {"hierarchical, of one frame", test_support::HierarchicalJpeg(false), kPictureJpegLimits,
       JpegRefusal::unsupported},
      // A second frame is not read, wherever it stands.
      {"a second frame before the first scan", test_support::TwoFrameJpeg(false), kPictureJpegLimits,
       JpegRefusal::unsupported},
      {"a second frame after a scan", test_support::TwoFrameJpeg(true), kPictureJpegLimits, JpegRefusal::unsupported},
      {"JPEG-LS", test_support::JpegLsStream(), kPictureJpegLimits, JpegRefusal::unsupported},
      {"65535 x 65535", ZeroJpeg(widest), kPictureJpegLimits, JpegRefusal::too_large},
      {"a 65500 x 4090 panorama whole", ZeroJpeg(panorama), kPictureJpegLimits, JpegRefusal::none},
      {"a 65500 x 4090 panorama at an eighth", ZeroJpeg(panorama), kPreviewJpegLimits, JpegRefusal::none},
      {"not a JPEG", std::vector<uint8_t>(5000, 0x5a), kPreviewJpegLimits, JpegRefusal::not_jpeg},
      // Bytes the decoder passes over, reporting them: between two segments
      // after a quantisation table (the rest of it), or left over after a
      // scan's data, before the next scan or the end marker. Some encoders
      // leave padding (zero bytes) before the end marker.
      {"bytes between two segments after a table", with_bytes_at(plain, 4 + size_t((plain[4] << 8) | plain[5])),
       kPictureJpegLimits, JpegRefusal::lost_data},
      {"bytes after a scan's data, before the next scan",
       with_bytes_at(progressive, test_support::ScanData(progressive, 0).second), kPictureJpegLimits,
       JpegRefusal::lost_data},
      {"bytes between two segments after an arithmetic-coded scan",
       with_bytes_at(arithmetic, test_support::ScanData(arithmetic, 0).second, true), kPictureJpegLimits,
       JpegRefusal::lost_data},
      {"two zero bytes before the end marker", with_bytes_at(plain, plain.size() - 2, false, 2, 0), kPictureJpegLimits,
       JpegRefusal::none},
      {"two zero bytes between a comment and the end marker", with_bytes_at(plain, plain.size() - 2, true, 2, 0),
       kPictureJpegLimits, JpegRefusal::none},
      {"three zero bytes between a comment and the end marker", with_bytes_at(plain, plain.size() - 2, true, 3, 0),
       kPictureJpegLimits, JpegRefusal::none},
      {"sixteen bytes before the end marker", with_bytes_at(plain, plain.size() - 2), kPictureJpegLimits,
       JpegRefusal::lost_data},
      {"sixteen bytes between a comment and the end marker", with_bytes_at(plain, plain.size() - 2, true),
       kPictureJpegLimits, JpegRefusal::lost_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JpegPicture picture;
    picture.width = -7;
    // The panorama whole is 800 MB of pixels: its bounds are checked, not its decode.
    const bool whole = c.limits.max_output_pixels > kPreviewJpegLimits.max_output_pixels;
    JpegHeader header;
    const JpegRefusal inspected = InspectJpeg(c.jpeg.data(), c.jpeg.size(), c.limits, &header);
    if (whole && uint64_t(header.width) * uint64_t(header.height) > (uint64_t(1) << 24)) {
      EXPECT_EQ(inspected, c.expected) << JpegRefusalText(inspected);
      continue;
    }
    const JpegRefusal got = DecodeJpeg(c.jpeg.data(), c.jpeg.size(), c.limits, whole ? nullptr : ByEighths, &picture);
    EXPECT_EQ(got, c.expected) << JpegRefusalText(got);
    if (c.expected != JpegRefusal::none) {
      EXPECT_EQ(picture.width, -7) << "a refused stream leaves the picture alone";
    } else {
      // All its coefficients are zero: mid-grey.
      ASSERT_FALSE(picture.rgb.empty());
      EXPECT_NEAR(picture.rgb[picture.rgb.size() / 2], 128, 1);
    }
  }
}

// Arithmetic-coded streams (which the library decodes too) are held to the
// bounds of Huffman-coded ones. The arithmetic coder leaves out the zero
// bytes a scan's code ends in and the decoder supplies them, without a
// warning, also when the data was cut short and closed by an end marker:
// such a stream once came out with its lower half garbled and was read, and
// one declaring 16384 x 16384 pixels over 8 bytes of data took 2.7 GB and
// 15 s. Photographs, with or without a black band at the bottom, and a
// small flat picture are read as the library itself decodes them.
TEST(JpegReading, ArithmeticCodedStreamsAreHeldToTheBoundsOfHuffmanCodedOnes) {
  using test_support::ArithmeticJpeg;
  using test_support::ArithmeticJpegOptions;
  using test_support::CutAndClosed;
  ArithmeticJpegOptions photo;
  ArithmeticJpegOptions progressive = photo;
  progressive.progressive = true;
  ArithmeticJpegOptions restarts = photo;
  restarts.restart_rows = 1;
  ArithmeticJpegOptions black_band = photo;
  black_band.black_rows = 80;
  ArithmeticJpegOptions progressive_black_band = black_band;
  progressive_black_band.progressive = true;
  ArithmeticJpegOptions grey_band = black_band;
  grey_band.components = 1;
  ArithmeticJpegOptions flat;
  flat.width = 640;
  flat.height = 480;
  flat.flat = true;
  ArithmeticJpegOptions huge_flat = flat;
  huge_flat.width = huge_flat.height = 4096;
  huge_flat.components = 1;
  ArithmeticJpegOptions small_flat = flat;
  small_flat.width = small_flat.height = 16;
  small_flat.components = 1;
  const std::vector<uint8_t> whole = ArithmeticJpeg(photo);
  const std::vector<uint8_t> whole_progressive = ArithmeticJpeg(progressive);
  const std::vector<uint8_t> whole_restarts = ArithmeticJpeg(restarts);
  ASSERT_FALSE(whole.empty()) << "the library encodes no arithmetic coding";
  const auto [first_scan, first_scan_end] = test_support::FirstScanData(whole_progressive);
  ASSERT_LT(first_scan + 100, first_scan_end);

  const struct {
    const char* what;
    std::vector<uint8_t> jpeg;
    JpegRefusal expected;
  } cases[] = {
      {"a photograph", whole, JpegRefusal::none},
      {"progressive", whole_progressive, JpegRefusal::none},
      {"with restart markers", whole_restarts, JpegRefusal::none},
      {"its bottom third black", ArithmeticJpeg(black_band), JpegRefusal::none},
      {"progressive, its bottom third black", ArithmeticJpeg(progressive_black_band), JpegRefusal::none},
      {"grey, its bottom third black", ArithmeticJpeg(grey_band), JpegRefusal::none},
      {"flat grey", ArithmeticJpeg(flat), JpegRefusal::none},
      {"flat grey, 4096 x 4096", ArithmeticJpeg(huge_flat), JpegRefusal::too_little_data},
      {"16384 x 16384 declared over a few bytes", test_support::DeclaringSize(ArithmeticJpeg(small_flat), 16384, 16384),
       JpegRefusal::too_little_data},
      // Found as it is decoded: the data ends before the last block.
      {"cut in half, closed by an end marker", CutAndClosed(whole, whole.size() / 2), JpegRefusal::lost_data},
      {"cut a tenth before its end", CutAndClosed(whole, whole.size() * 9 / 10), JpegRefusal::lost_data},
      // The scans and restart intervals it lacks show it damaged.
      {"progressive, cut in its first scan", CutAndClosed(whole_progressive, (first_scan + first_scan_end) / 2),
       JpegRefusal::lost_data},
      {"with restart markers, cut in half", CutAndClosed(whole_restarts, whole_restarts.size() / 2),
       JpegRefusal::lost_data},
      // The decoder reads the restart marker after it as data and decodes the
      // rest of the interval from zeros.
      {"with restart markers, the second half of an interval's data taken out",
       test_support::WithRestartIntervalCut(whole_restarts, 5, 0.5), JpegRefusal::lost_data},
      // Cut short without an end marker, as a Huffman-coded stream is.
      {"cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)),
       JpegRefusal::lost_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.jpeg.size(), 100u);
    JpegHeader header;
    const JpegRefusal inspected = InspectJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, &header);
    // A huge picture is refused by the walk of the markers, before anything
    // is decoded; it is not decoded whole here.
    if (inspected != JpegRefusal::none || uint64_t(header.width) * uint64_t(header.height) > (uint64_t(1) << 24)) {
      EXPECT_EQ(inspected, c.expected) << JpegRefusalText(inspected);
    } else {
      EXPECT_TRUE(header.arithmetic);
      JpegPicture picture;
      picture.width = -7;
      const JpegRefusal got = DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, nullptr, &picture);
      EXPECT_EQ(got, c.expected) << JpegRefusalText(got);
      if (c.expected == JpegRefusal::none) {
        ExpectTheLibrarysOwnDecode(c.jpeg, picture);
      } else {
        EXPECT_EQ(picture.width, -7) << "a refused stream leaves the picture alone";
      }
    }
    // As a preview, decoded at an eighth.
    JpegPicture preview;
    const JpegRefusal reduced = DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPreviewJpegLimits, ByEighths, &preview);
    EXPECT_EQ(reduced, c.expected) << JpegRefusalText(reduced);
  }
}

// A scan or a restart interval that ends before its last block, in every
// coding. A fault campaign took the data of one restart interval out of
// arithmetic-coded streams (each opened with a grey or black band across it)
// and cut progressive ones inside their first scan and closed them with an
// end marker (some opened with their lower third in stripes). Each is
// refused as damaged by the walk of the markers, before anything is
// decoded, as a picture opened whole and as a preview; so is a progressive
// stream closed after its first scan. The same streams whole, with restart
// markers after every row of blocks, are read as the library decodes them.
TEST(JpegReading, AScanOrRestartIntervalEndingBeforeItsLastBlockIsRefusedInEveryCoding) {
  using test_support::ArithmeticJpeg;
  using test_support::ArithmeticJpegOptions;
  using test_support::CutAndClosed;
  for (const bool huffman : {false, true}) {
    for (const bool progressive : {false, true}) {
      ArithmeticJpegOptions o;
      o.huffman = huffman;
      o.progressive = progressive;
      o.restart_rows = 1;
      const std::vector<uint8_t> whole = ArithmeticJpeg(o);
      ASSERT_FALSE(whole.empty());
      const auto [first_scan, first_scan_end] = test_support::FirstScanData(whole);
      const struct {
        const char* what;
        std::vector<uint8_t> jpeg;
        JpegRefusal expected;
      } cases[] = {
          {"whole", whole, JpegRefusal::none},
          {"a restart interval's data taken out", test_support::WithRestartIntervalCut(whole, 3),
           JpegRefusal::lost_data},
          {"the last of its restart intervals' data taken out",
           test_support::WithRestartIntervalCut(whole, test_support::RestartIntervalData(whole, 0).size() - 1),
           JpegRefusal::lost_data},
          {"cut late in its first scan and closed",
           CutAndClosed(whole, first_scan + (first_scan_end - first_scan) * 19 / 20), JpegRefusal::lost_data},
          {"closed after its first scan", CutAndClosed(whole, first_scan_end),
           progressive ? JpegRefusal::lost_data : JpegRefusal::none},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(huffman ? "Huffman" : "arithmetic") + (progressive ? " progressive, " : ", ") +
                     c.what);
        ASSERT_LT(c.jpeg.size(), whole.size() + 3);
        JpegHeader header;
        EXPECT_EQ(InspectJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, &header), c.expected);
        JpegPicture picture;
        picture.width = -7;
        const JpegRefusal got = DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, nullptr, &picture);
        EXPECT_EQ(got, c.expected) << JpegRefusalText(got);
        JpegPicture preview;
        const JpegRefusal reduced = DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPreviewJpegLimits, ByEighths, &preview);
        EXPECT_EQ(reduced, c.expected) << JpegRefusalText(reduced);
        if (c.expected != JpegRefusal::none) {
          EXPECT_EQ(picture.width, -7) << "a refused stream leaves the picture alone";
          continue;
        }
        ASSERT_EQ(got, JpegRefusal::none);
        ExpectTheLibrarysOwnDecode(c.jpeg, picture);
      }
    }
  }
}

// Streams in every coding encoders write: restart markers after every row
// of MCUs or every few MCUs, the luma sampled 1 x 1, 2 x 1, 2 x 2 or 4 x 1
// against the colours, grey, Huffman tables made for the picture,
// progressive, arithmetic-coded, and a panorama 65,500 pixels wide: each
// clean stream is read as the library decodes it. One byte changed in a
// restart interval's data: a fault campaign opened 1,382 of 1,785 such
// files, 686 of which the library itself reports ("Corrupt JPEG data: N
// extraneous bytes before marker 0xDn": the interval's blocks were decoded
// from the wrong bits and ended before its data did), each with a band of
// wrong blocks. In each coding, in the first scan and the last, a change the
// library reports only so is refused as damaged, whole and as a preview; and
// of the first changes of an interval's bytes, every one the library
// reports damage for (data left over, a marker hit inside the data, a
// resynchronisation, a bad code) is refused.
TEST(JpegReading, EveryCodingIsReadCleanAndRefusedWheneverTheLibraryReportsDamage) {
  // Restart markers after every `rows` rows of MCUs, or else every `mcus` MCUs.
  const struct Coding {
    const char* what;
    bool arithmetic, progressive, optimize;
    int components, h_sampling, v_sampling, rows, mcus, width;
  } codings[] = {
      {"baseline 2x2, restarts by rows", false, false, false, 3, 2, 2, 1, 0, 320},
      {"baseline 1x1, restarts every 5 MCUs", false, false, false, 3, 1, 1, 0, 5, 320},
      {"baseline 2x1", false, false, false, 3, 2, 1, 1, 0, 320},
      {"baseline 4x1, restarts every 5 MCUs", false, false, false, 3, 4, 1, 0, 5, 320},
      {"optimised", false, false, true, 3, 2, 2, 1, 0, 320},
      {"optimised 1x1, restarts every 5 MCUs", false, false, true, 3, 1, 1, 0, 5, 320},
      {"progressive", false, true, false, 3, 2, 2, 1, 0, 320},
      {"progressive, restarts every 5 MCUs", false, true, false, 3, 2, 2, 0, 5, 320},
      {"arithmetic", true, false, false, 3, 2, 2, 1, 0, 320},
      {"arithmetic 1x1, restarts every 5 MCUs", true, false, false, 3, 1, 1, 0, 5, 320},
      {"arithmetic progressive", true, true, false, 3, 2, 2, 1, 0, 320},
      {"arithmetic progressive 4x1, restarts every 5 MCUs", true, true, false, 3, 4, 1, 0, 5, 320},
      {"grey", false, false, false, 1, 1, 1, 1, 0, 320},
      {"grey progressive", false, true, false, 1, 1, 1, 1, 0, 320},
      {"grey arithmetic progressive", true, true, false, 1, 1, 1, 1, 0, 320},
      {"a panorama 65,500 pixels wide", false, false, false, 3, 2, 2, 1, 0, 65500},
      {"a progressive panorama", false, true, false, 3, 2, 2, 1, 0, 65500},
      {"an arithmetic-coded panorama", true, false, false, 3, 2, 2, 1, 0, 65500},
  };
  for (const Coding& c : codings) {
    SCOPED_TRACE(c.what);
    test_support::ArithmeticJpegOptions o = test_support::CodingOptions(
        c.arithmetic, c.progressive, c.optimize, c.components, c.h_sampling, c.v_sampling, c.rows, c.mcus);
    o.width = c.width;
    o.height = c.width > 1000 ? 16 : 240;
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(o);
    ASSERT_FALSE(whole.empty());
    const test_support::LibraryDecode clean = test_support::DecodedByTheLibrary(whole);
    ASSERT_TRUE(clean.warnings.empty() && clean.error == 0) << "the library reports the clean stream";
    JpegPicture picture;
    ASSERT_EQ(DecodeJpeg(whole.data(), whole.size(), kPictureJpegLimits, nullptr, &picture), JpegRefusal::none);
    ExpectTheLibrarysOwnDecode(whole, picture);
    JpegPicture preview;
    EXPECT_EQ(DecodeJpeg(whole.data(), whole.size(), kPreviewJpegLimits, ByEighths, &preview), JpegRefusal::none);
    if (c.width > 1000) continue;

    // The first scan and, of a progressive stream, the last.
    std::vector<int> scans = {0};
    if (const int last = test_support::ScanCount(whole) - 1; last > 0) scans.push_back(last);
    for (const int scan : scans) {
      const std::vector<uint8_t> left_over = test_support::WithDataLeftOverBeforeAMarker(whole, scan);
      // Every coding has such a change in its first scan.
      if (scan == 0) {
        ASSERT_FALSE(left_over.empty()) << "no change the library reports as data left over";
      }
      if (left_over.empty()) continue;
      picture.width = -7;
      const JpegRefusal got = DecodeJpeg(left_over.data(), left_over.size(), kPictureJpegLimits, nullptr, &picture);
      EXPECT_EQ(got, JpegRefusal::lost_data) << "scan " << scan << ": " << JpegRefusalText(got);
      EXPECT_EQ(picture.width, -7) << "a refused stream leaves the picture alone";
      const JpegRefusal reduced =
          DecodeJpeg(left_over.data(), left_over.size(), kPreviewJpegLimits, ByEighths, &preview);
      EXPECT_EQ(reduced, JpegRefusal::lost_data) << "scan " << scan << ": " << JpegRefusalText(reduced);
    }

    int changes = 0, reported = 0;
    std::string read;
    test_support::ForEachOneByteChange(whole, 0, [&](const std::vector<uint8_t>& changed) {
      ++changes;
      const test_support::LibraryDecode decode = test_support::DecodedByTheLibrary(changed);
      if (test_support::ReportsDamage(decode)) {
        ++reported;
        JpegPicture damaged;
        if (DecodeJpeg(changed.data(), changed.size(), kPictureJpegLimits, nullptr, &damaged) == JpegRefusal::none)
          read += "\n  change " + std::to_string(changes) + ": " + decode.Text();
      }
      return changes == 48;
    });
    EXPECT_GT(reported, 0);
    EXPECT_TRUE(read.empty()) << "of " << changes << " one-byte changes, " << reported
                              << " reported by the library, these were read:" << read;
  }
}

// The refusals of the stream whole and at an eighth, as a preview is read,
// where they differ from the one expected: empty when both are as expected.
std::string RefusedOtherwise(const std::vector<uint8_t>& jpeg, JpegRefusal expected) {
  std::string said;
  JpegPicture picture;
  const JpegRefusal whole = DecodeJpeg(jpeg.data(), jpeg.size(), kPictureJpegLimits, nullptr, &picture);
  if (whole != expected) said += std::string(" whole: ") + JpegRefusalText(whole) + ";";
  const JpegRefusal reduced = DecodeJpeg(jpeg.data(), jpeg.size(), kPreviewJpegLimits, ByEighths, &picture);
  if (reduced != expected) said += std::string(" at an eighth: ") + JpegRefusalText(reduced) + ";";
  return said;
}

// Data a decoder did not need, left before the end marker, in every coding:
// a sector of zeros lost in a stream without restart markers (the library
// decodes the zeros as thousands of blocks and finishes early: such a file
// once opened with 60 % of its picture one flat colour, 20,462 of its 24,576
// bytes left over), a bit flipped mid-scan (a camera's preview once gave a
// thumbnail with a wrong lower half: "57 extraneous bytes before marker
// 0xd9"), and the stream's own bytes put in again before its end marker.
// Each the library reports is refused whole and as a preview, down to a
// single byte of data; an encoder's padding there (one or two zero bytes, a
// stuffed 0xFF byte) is read.
TEST(JpegReading, DataLeftBeforeTheEndMarkerBeyondAnEncodersPaddingIsRefusedInEveryCoding) {
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(test_support::ReportsDamage(test_support::DecodedByTheLibrary(whole)));
    EXPECT_EQ(RefusedOtherwise(whole, JpegRefusal::none), "");
    for (const std::vector<uint8_t>& padding : {std::vector<uint8_t>{0}, {0, 0}, {0xFF, 0}})
      EXPECT_EQ(RefusedOtherwise(test_support::WithBytesBeforeTheEnd(whole, padding), JpegRefusal::none), "")
          << padding.size() << " bytes of padding";
    std::string read;
    for (const size_t count : {size_t(1), size_t(2), size_t(57), size_t(20462)}) {
      const std::vector<uint8_t> left = test_support::WithDataBeforeTheEnd(whole, count);
      const test_support::LibraryDecode decode = test_support::DecodedByTheLibrary(left);
      // The library does not count the bytes it had read ahead of its last code.
      if (count > 8) {
        ASSERT_TRUE(test_support::ReportsDamage(decode));
      }
      if (decode.warnings.empty()) continue;
      const std::string said = RefusedOtherwise(left, JpegRefusal::lost_data);
      if (!said.empty())
        read += "\n  " + std::to_string(count) + " bytes before the end marker:" + said + " (" + decode.Text() + ")";
    }
    int reported = 0;
    for (const size_t sector : {size_t(512), size_t(4096)})
      for (int percent = 20; percent <= 80; percent += 10) {
        const std::vector<uint8_t> lost = test_support::WithLostSector(whole, percent / 100.0, sector);
        const test_support::LibraryDecode decode = test_support::DecodedByTheLibrary(lost);
        if (!test_support::ReportsDamage(decode)) continue;
        ++reported;
        const std::string said = RefusedOtherwise(lost, JpegRefusal::lost_data);
        if (!said.empty())
          read += "\n  " + std::to_string(sector) + " zero bytes at " + std::to_string(percent) + " %:" + said + " (" +
                  decode.Text() + ")";
      }
    EXPECT_GT(reported, 0);
    const std::vector<uint8_t> changed = test_support::WithDataLeftOverBeforeTheEnd(whole);
    if (!changed.empty()) {
      const std::string said = RefusedOtherwise(changed, JpegRefusal::lost_data);
      if (!said.empty())
        read += "\n  a byte of the last scan changed:" + said + " (" +
                test_support::DecodedByTheLibrary(changed).Text() + ")";
    }
    EXPECT_TRUE(read.empty()) << "damage the library reports was read:" << read;
  }
}

// The stream with a comment segment after its start-of-image marker whose
// length puts the rest of the stream `shift` bytes further on (0: as it is;
// otherwise 4 or more).
std::vector<uint8_t> ShiftedBy(const std::vector<uint8_t>& jpeg, size_t shift) {
  if (shift == 0) return jpeg;
  std::vector<uint8_t> comment = {0xFF, 0xFE, uint8_t((shift - 2) >> 8), uint8_t(shift - 2)};
  comment.resize(shift, 'c');
  return test_support::WithBytesAt(jpeg, 2, comment);
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Bytes between two segments before the first scan hold no picture data. A
// trail camera's firmware writes every photograph with an XMP packet whose
// length misses its closing "?>" (the library: "2 extraneous bytes before
// marker 0xdb", and the whole picture), and an editor left the 14 bytes of a
// comment segment whose marker was lost; both were refused as damaged. In
// every coding, wherever they stand before the first scan (with a stuffed
// 0xFF byte among them too), each is read whole and as a preview, the
// picture the library decodes from the stream without them. Bytes after a
// scan's data stay refused: data the decoder did not need. So do bytes that
// may have held a table the picture is decoded with: bytes after a
// quantisation or Huffman table (the rest of it, or a whole segment, which
// may have defined one of its tables again), a Huffman table segment whose
// marker was lost, the last Huffman table left out of a segment that
// declares the others (the library takes the standard table in its place
// and decodes another picture, reporting only the bytes), and in an
// arithmetic-coded stream a lost segment (it might have held conditioning
// values, for which the library takes defaults).
TEST(JpegReading, StrayBytesBetweenSegmentsBeforeTheFirstScanArePassedOverInEveryCoding) {
  const std::vector<uint8_t> question_end = {'?', '>'};
  const std::vector<uint8_t> stuffed = {0x01, 0xFF, 0x00, 0x7F};
  std::string wrong;
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    JpegPicture clean;
    ASSERT_EQ(DecodeJpeg(whole.data(), whole.size(), kPictureJpegLimits, nullptr, &clean), JpegRefusal::none);
    struct Case {
      std::string what;
      std::vector<uint8_t> jpeg;
      bool read;
    };
    std::vector<Case> cases = {
        {"an XMP packet declaring two bytes less", test_support::WithXmpDeclaringTwoBytesLess(whole), true}};
    const std::vector<size_t> segments = test_support::SegmentsBeforeTheFirstScan(whole);
    for (size_t i = 1; i < segments.size(); ++i) {
      const uint8_t after = whole[segments[i - 1] + 1];
      const bool after_table = after == 0xDB || after == 0xC4 || after == 0xCC;
      const std::string where = " after segment " + Hex(after) + " before " + Hex(whole[segments[i] + 1]);
      cases.push_back({"\"?>\"" + where, test_support::WithBytesAt(whole, segments[i], question_end), !after_table});
      cases.push_back(
          {"a stuffed 0xFF byte" + where, test_support::WithBytesAt(whole, segments[i], stuffed), !after_table});
      cases.push_back({"a comment segment's marker lost" + where,
                       test_support::WithBytesAt(whole, segments[i], test_support::LostCommentSegment()),
                       coding.options.huffman && !after_table});
    }
    const int scans = test_support::ScanCount(whole);
    for (int scan = 0; scan<scans; scan += scans - 1> 0 ? scans - 1 : 1)
      cases.push_back({"a comment segment's marker lost after the data of scan " + std::to_string(scan),
                       test_support::WithBytesAt(whole, test_support::ScanData(whole, scan).second,
                                                 test_support::LostCommentSegment()),
                       false});
    if (coding.options.huffman) {
      cases.push_back({"a Huffman table's marker lost", test_support::WithAHuffmanTableMarkerLost(whole), false});
      // A progressive grey stream defines one table before its first scan.
      if (const std::vector<uint8_t> left_out = test_support::WithTheLastHuffmanTableLeftOutOfItsSegment(whole);
          !left_out.empty())
        cases.push_back({"the last Huffman table left out of its segment", left_out, false});
    }
    for (const Case& c : cases) {
      ASSERT_FALSE(c.jpeg.empty()) << c.what;
      const std::string said = RefusedOtherwise(c.jpeg, c.read ? JpegRefusal::none : JpegRefusal::lost_data);
      if (!said.empty()) wrong += std::string("\n  ") + coding.what + ", " + c.what + ":" + said;
      if (!c.read || !said.empty()) continue;
      JpegPicture picture;
      ASSERT_EQ(DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, nullptr, &picture), JpegRefusal::none);
      ASSERT_EQ(picture.rgb.size(), clean.rgb.size());
      if (picture.rgb != clean.rgb) wrong += std::string("\n  ") + coding.what + ", " + c.what + ": another picture";
    }
    ExpectTheLibrarysOwnDecode(whole, clean);
  }
  EXPECT_TRUE(wrong.empty()) << "read (or refused) otherwise than expected:" << wrong;
}

// Zero bytes before the end marker, as some encoders fill their data, carry
// nothing: the decoder reads zero bits for any data it lacks, and passes
// over those it does not need, less the few it read ahead of its last code.
// Judged by that count, a file was refused or read by where its last code
// ended (4 zero bytes were refused where djpeg reads them without a word; of
// 30 camera JPEGs given 3 zero bytes 28 opened, given 6 15, given 10 none).
// In every coding, 1 to 600 zero bytes (after Huffman-coded data also led
// by a stuffed 0xFF byte of padding bits) are read as the library decodes
// the stream without them, wherever the stream stands against the pieces the decoder is fed:
// at every offset of the 511 bytes it takes at a time, one stream gets one
// answer. Data left there, before the zeros or among them, is refused at
// every offset.
TEST(JpegReading, ZeroBytesBeforeTheEndMarkerGetOneAnswerWhereverTheFeedFalls) {
  std::string wrong;
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    SCOPED_TRACE(coding.what);
    test_support::ArithmeticJpegOptions options = coding.options;
    options.width = 64;
    options.height = 48;
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(options);
    ASSERT_FALSE(whole.empty());
    const std::vector<uint8_t> left_over = test_support::WithDataBeforeTheEnd(whole, 57);
    ASSERT_TRUE(test_support::ReportsDamage(test_support::DecodedByTheLibrary(left_over)));
    struct Case {
      std::string what;
      std::vector<uint8_t> jpeg;
      bool read;
    };
    std::vector<Case> cases = {
        {"1 zero byte", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(1, 0)), true},
        {"2 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(2, 0)), true},
        {"3 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(3, 0)), true},
        {"4 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(4, 0)), true},
        {"6 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(6, 0)), true},
        {"10 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(10, 0)), true},
        {"64 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(64, 0)), true},
        {"600 zero bytes", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(600, 0)), true},
        {"57 bytes of data", left_over, false},
        {"57 bytes of data and 10 zero bytes",
         test_support::WithBytesBeforeTheEnd(left_over, std::vector<uint8_t>(10, 0)), false},
        {"10 zero bytes, 57 bytes of data and 10 zero bytes",
         test_support::WithBytesBeforeTheEnd(
             test_support::WithBytesBeforeTheEnd(
                 test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(10, 0)),
                 std::vector<uint8_t>(left_over.end() - 59, left_over.end() - 2)),
             std::vector<uint8_t>(10, 0)),
         false},
    };
    // A byte of padding bits after Huffman-coded data. (The arithmetic coder
    // leaves out the zero bytes its data ends in, so what follows its data is
    // read as data.)
    if (coding.options.huffman)
      cases.push_back({"a stuffed 0xFF byte and 9 zero bytes",
                       test_support::WithBytesBeforeTheEnd(whole, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const JpegRefusal expected = c.read ? JpegRefusal::none : JpegRefusal::lost_data;
      std::string answers;
      for (size_t shift = 0; shift < 515; shift += shift == 0 ? 4 : 1) {
        const std::vector<uint8_t> jpeg = ShiftedBy(c.jpeg, shift);
        JpegPicture picture;
        const JpegRefusal got = DecodeJpeg(jpeg.data(), jpeg.size(), kPictureJpegLimits, nullptr, &picture);
        if (got != expected && answers.size() < 200)
          answers += " " + std::to_string(shift) + ": " + JpegRefusalText(got) + ";";
      }
      if (!answers.empty()) wrong += std::string("\n  ") + coding.what + ", " + c.what + ", at offsets" + answers;
      const std::string said = RefusedOtherwise(c.jpeg, expected);
      if (!said.empty()) wrong += std::string("\n  ") + coding.what + ", " + c.what + ":" + said;
      JpegPicture picture;
      // A refusal is told above.
      if (c.read &&
          DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPictureJpegLimits, nullptr, &picture) == JpegRefusal::none)
        ExpectTheLibrarysOwnDecode(whole, picture);
    }
  }
  EXPECT_TRUE(wrong.empty()) << "read (or refused) otherwise than expected:" << wrong;
}

// A stream whose last sector was lost: the last 512, 4096 or 16384 bytes of
// its data zeroed, its end marker kept, as a card or a bad copy loses them.
// Where its blocks took more bits than the decoder reads decoding them from
// zeros (a detailed photograph at a camera's finest quality), the decoder
// decodes its last blocks from the first zeros and passes over the rest,
// which look like an encoder's zero fill ("N extraneous bytes before marker
// 0xd9"): a camera's photograph so damaged opened without a word, a band at
// its bottom wrong. In every coding, with and without restart markers, each
// is refused, whole and as a preview, while the same stream with hundreds
// or thousands of zero bytes after its last code is read as the library
// decodes the stream without them.
TEST(JpegReading, ALostLastSectorIsRefusedInEveryCodingWhileZerosAfterTheLastCodeAreRead) {
  std::string wrong;
  int taken_for_padding = 0;
  for (const test_support::JpegCoding& coding : test_support::EveryCodingOfADetailedPhotograph()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    JpegPicture clean_preview;
    ASSERT_EQ(DecodeJpeg(whole.data(), whole.size(), kPreviewJpegLimits, ByEighths, &clean_preview), JpegRefusal::none);
    for (const size_t lost : {size_t(512), size_t(4096), size_t(16384)}) {
      const std::vector<uint8_t> jpeg = test_support::WithTheLastBytesLost(whole, lost);
      const test_support::LibraryDecode decode = test_support::DecodedByTheLibrary(jpeg);
      // What an encoder's zero fill was taken to be.
      if (!decode.warnings.empty() && !test_support::ReportsDamage(decode)) ++taken_for_padding;
      const std::string said = RefusedOtherwise(jpeg, JpegRefusal::lost_data);
      if (!said.empty())
        wrong += "\n  " + coding.what + ", the last " + std::to_string(lost) + " bytes lost:" + said +
                 " (the library: " + (decode.Text().empty() ? "nothing" : decode.Text()) + ")";
    }
    for (const size_t zeros : {size_t(300), size_t(5000)}) {
      const std::vector<uint8_t> jpeg = test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(zeros, 0));
      const std::string what = coding.what + ", " + std::to_string(zeros) + " zero bytes after its data";
      JpegPicture picture, preview;
      const JpegRefusal got = DecodeJpeg(jpeg.data(), jpeg.size(), kPictureJpegLimits, nullptr, &picture);
      const JpegRefusal reduced = DecodeJpeg(jpeg.data(), jpeg.size(), kPreviewJpegLimits, ByEighths, &preview);
      if (got != JpegRefusal::none || reduced != JpegRefusal::none) {
        wrong += "\n  " + what + ": " + JpegRefusalText(got) + ", at an eighth " + JpegRefusalText(reduced);
        continue;
      }
      ExpectTheLibrarysOwnDecode(whole, picture);
      if (preview.rgb != clean_preview.rgb) wrong += "\n  " + what + ": another preview";
    }
  }
  EXPECT_GT(taken_for_padding, 0) << "no lost sector the library reports only as zeros before the end marker";
  EXPECT_TRUE(wrong.empty()) << "read (or refused) otherwise than expected:" << wrong;
}

// A stream whose own codes end in many zero bytes, as a flat picture's do
// when their codes are all zero bits: the decoder needs every one of them,
// and the library reads the stream without a word; it is read, and so it is
// with a byte or two of zeros after it (filled to an even length or a whole
// word). With more zero bytes after its last code it cannot be told from a
// lost sector (blocks decoded from zeros, the rest passed over) and is
// refused.
TEST(JpegReading, AStreamWhoseCodesEndInZeroBytesIsReadUnlessZerosFollowThem) {
  for (const bool progressive : {false, true})
    for (const int components : {1, 3}) {
      ZeroJpegOptions options;
      options.progressive = progressive;
      options.components = components;
      options.h_sampling = components == 3 ? 2 : 1;
      const std::vector<uint8_t> whole = ZeroJpeg(options);
      SCOPED_TRACE(std::string(progressive ? "progressive" : "sequential") + ", " + std::to_string(components) +
                   " components");
      ASSERT_EQ(whole[whole.size() - 3], 0x00) << "its data ends in a zero byte";
      ASSERT_FALSE(test_support::ReportsDamage(test_support::DecodedByTheLibrary(whole)));
      ASSERT_TRUE(test_support::DecodedByTheLibrary(whole).warnings.empty());
      EXPECT_EQ(RefusedOtherwise(whole, JpegRefusal::none), "");
      JpegPicture picture;
      if (DecodeJpeg(whole.data(), whole.size(), kPictureJpegLimits, nullptr, &picture) == JpegRefusal::none)
        ExpectTheLibrarysOwnDecode(whole, picture);
      for (const size_t zeros : {size_t(1), size_t(2), size_t(3), size_t(10), size_t(300)})
        EXPECT_EQ(RefusedOtherwise(test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(zeros, 0)),
                                   zeros <= 2 ? JpegRefusal::none : JpegRefusal::lost_data),
                  "")
            << zeros << " zero bytes after it";
    }
}

// A quantisation table defined twice for one slot, the second segment's
// marker lost: the decoder passes over its bytes (a whole segment, "69
// extraneous bytes before marker") and decodes with the first table, almost
// every pixel wrong. After another table segment, or wherever it stands
// before the first scan, it is refused in every coding, whole and as a
// preview; with its marker the stream is read, another picture than the
// stream without it.
TEST(JpegReading, ARedefinedQuantisationTableWhoseSegmentLostItsMarkerIsRefused) {
  std::string wrong;
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    JpegPicture clean;
    ASSERT_EQ(DecodeJpeg(whole.data(), whole.size(), kPictureJpegLimits, nullptr, &clean), JpegRefusal::none);
    const std::vector<size_t> segments = test_support::SegmentsBeforeTheFirstScan(whole);
    size_t after_table = 0, after_frame = 0;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
      const uint8_t marker = whole[segments[i] + 1];
      if (marker == 0xDB) after_table = segments[i + 1];
      if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA)
        after_frame = segments[i + 1];
    }
    ASSERT_NE(after_table, 0u);
    ASSERT_NE(after_frame, 0u);
    for (const auto& [where, at] : {std::pair<const char*, size_t>{"after the quantisation tables", after_table},
                                    std::pair<const char*, size_t>{"after the frame header", after_frame}}) {
      const std::vector<uint8_t> redefined = test_support::WithSlotZerosQuantisationTableRedefined(whole, at, false);
      const std::vector<uint8_t> lost = test_support::WithSlotZerosQuantisationTableRedefined(whole, at, true);
      ASSERT_FALSE(redefined.empty());
      JpegPicture picture;
      if (DecodeJpeg(redefined.data(), redefined.size(), kPictureJpegLimits, nullptr, &picture) != JpegRefusal::none)
        wrong += std::string("\n  ") + coding.what + ", redefined " + where + ": refused";
      else if (picture.rgb == clean.rgb)
        wrong += std::string("\n  ") + coding.what + ", redefined " + where + ": the same picture";
      const std::string said = RefusedOtherwise(lost, JpegRefusal::lost_data);
      if (!said.empty())
        wrong += std::string("\n  ") + coding.what + ", redefined " + where + ", its marker lost:" + said;
    }
  }
  EXPECT_TRUE(wrong.empty()) << "read (or refused) otherwise than expected:" << wrong;
}

// A bad Huffman code (a code longer than any its table has) in every
// Huffman coding. The library decodes a sequential scan on a fast path
// while its source holds enough bytes, which takes a bad code for a zero
// without a word (here the picture comes out as the clean stream's); a
// damaged stream so read once opened garbled (a component's sampling byte,
// a table selector or a symbol of a table changed; 512 zero bytes at 80 %).
// Its careful path reports the code. Each stream with such a code is
// refused, whole and as a preview; so is every change of a byte of the
// frame header, the Huffman tables and the scan headers that the library
// reports, in the codings without restart markers.
TEST(JpegReading, ABadHuffmanCodeIsRefusedInEveryHuffmanCoding) {
  int silent = 0;
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    if (!coding.options.huffman) continue;
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    const std::vector<uint8_t> bad = test_support::WithBadHuffmanCode(whole);
    ASSERT_FALSE(bad.empty());
    const test_support::LibraryDecode careful = test_support::DecodedByTheLibrary(bad);
    ASSERT_FALSE(careful.warnings.empty()) << "the library's careful path reports nothing";
    EXPECT_EQ(careful.warnings[0].code, JWRN_HUFF_BAD_CODE) << careful.Text();
    // Its fast path, on the streams without restart markers, sees nothing.
    if (!coding.options.progressive && coding.options.restart_rows == 0 && coding.options.restart_mcus == 0) {
      const test_support::LibraryDecode fast = test_support::DecodedByTheLibrary(bad, 0);
      EXPECT_TRUE(fast.warnings.empty() && fast.error == 0) << fast.Text();
      silent += fast.warnings.empty() ? 1 : 0;
    }
    EXPECT_EQ(RefusedOtherwise(bad, JpegRefusal::lost_data), "");
    EXPECT_EQ(RefusedOtherwise(whole, JpegRefusal::none), "");

    if (coding.options.restart_rows != 0 || coding.options.restart_mcus != 0) continue;
    std::string read;
    int reported = 0;
    for (size_t at = 2; at + 4 < whole.size() && whole[at] == 0xFF;) {
      const uint8_t marker = whole[at + 1];
      const size_t end = at + 2 + size_t((whole[at + 2] << 8) | whole[at + 3]);
      if (marker == 0xC0 || marker == 0xC2 || marker == 0xC4 || marker == 0xDA) {
        for (size_t byte = at + 4; byte < end; ++byte) {
          std::vector<uint8_t> changed = whole;
          changed[byte] ^= 0x01;
          const test_support::LibraryDecode decode = test_support::DecodedByTheLibrary(changed);
          if (!test_support::ReportsDamage(decode)) continue;
          ++reported;
          const std::string said = RefusedOtherwise(changed, JpegRefusal::lost_data);
          // A frame or scan header changed may also make a stream of a kind not read.
          if (!said.empty() && said.find("a kind of JPEG that is not read") == std::string::npos)
            read += "\n  byte " + std::to_string(byte - at) + " of the segment at " + std::to_string(at) + ":" + said +
                    " (" + decode.Text() + ")";
        }
      }
      if (marker == 0xDA) break;
      at = end;
    }
    EXPECT_GT(reported, 0);
    EXPECT_TRUE(read.empty()) << "header changes the library reports were read:" << read;
  }
  EXPECT_GT(silent, 0);
}

// One bit flipped in the data of an arithmetic-coded stream at its full
// length, in every arithmetic coding: the decoder wants more data than the
// scan or the interval holds, which is damage; it was once said to be "far
// too short for the size it declares". Any such change refused is refused
// as damaged.
TEST(JpegReading, ABitFlippedInArithmeticCodedDataIsRefusedAsDamaged) {
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    if (coding.options.huffman) continue;
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    int changes = 0, refused = 0;
    std::string otherwise;
    test_support::ForEachOneByteChange(whole, 0, [&](const std::vector<uint8_t>& changed) {
      ++changes;
      JpegPicture picture;
      const JpegRefusal got = DecodeJpeg(changed.data(), changed.size(), kPictureJpegLimits, nullptr, &picture);
      refused += got != JpegRefusal::none ? 1 : 0;
      if (got != JpegRefusal::none && got != JpegRefusal::lost_data)
        otherwise += "\n  change " + std::to_string(changes) + ": " + JpegRefusalText(got);
      return changes == 48;
    });
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(otherwise.empty()) << "of " << changes << " changes, " << refused
                                   << " refused, these not as damaged:" << otherwise;
  }
}

// Every JPEG stream a camera wrote into the sample files (previews and
// thumbnails, found by their markers) that the library decodes without
// reporting damage is read as the library decodes it, whole and as a
// preview. The lossless streams of raw data the library does not decode
// are passed over.
TEST(JpegReading, EveryCameraJpegOfTheSamplesIsRead) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator files(HALVEX_SAMPLES_DIR, error);
  if (error) GTEST_SKIP() << "no sample files at " << HALVEX_SAMPLES_DIR;
  int read = 0;
  for (const auto& entry : files) {
    if (!entry.is_regular_file() || entry.file_size() > (uintmax_t(64) << 20)) continue;
    const std::vector<uint8_t> bytes = testing::read_file(entry.path());
    for (const std::vector<uint8_t>& jpeg : EmbeddedJpegs(bytes)) {
      if (test_support::ReportsDamage(test_support::DecodedByTheLibrary(jpeg))) continue;
      SCOPED_TRACE(entry.path().string() + ", a stream of " + std::to_string(jpeg.size()) + " bytes");
      JpegPicture picture;
      ASSERT_EQ(DecodeJpeg(jpeg.data(), jpeg.size(), kPictureJpegLimits, nullptr, &picture), JpegRefusal::none);
      ExpectTheLibrarysOwnDecode(jpeg, picture);
      JpegPicture preview;
      EXPECT_EQ(DecodeJpeg(jpeg.data(), jpeg.size(), kPreviewJpegLimits, ByEighths, &preview), JpegRefusal::none);
      ++read;
    }
  }
  if (read == 0) GTEST_SKIP() << "no camera JPEG in the sample files at " << HALVEX_SAMPLES_DIR;
  std::printf("%d camera JPEG streams of the samples read\n", read);
}

// Every bound the JPEG library holds a stream to is found by the walk of the
// markers, before the picture's memory is taken: a frame 65,535 pixels wide
// (within 2^28 pixels and the format's own 65,535 a side) once passed the
// walk, had 805 MB taken for its picture, and only then did the library
// refuse any side over 65,500. Each stream here is refused by the library
// itself, with the error beside it; beside the bounds, streams just within
// them that the library reads.
TEST(JpegReading, EveryBoundTheLibraryHoldsAStreamToIsFoundBeforeThePictureIsMade) {
  auto sized = [](int width, int height) {
    ZeroJpegOptions o;
    o.width = width;
    o.height = height;
    return ZeroJpeg(o);
  };
  // The stream with a byte given to the end of the first segment of this
  // marker, its length counting it.
  auto lengthened = [](std::vector<uint8_t> jpeg, uint8_t marker) {
    for (size_t at = 2; at + 4 < jpeg.size();) {
      const size_t length = size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
      if (jpeg[at + 1] == marker) {
        jpeg.insert(jpeg.begin() + std::ptrdiff_t(at + 2 + length), 0);
        jpeg[at + 2] = uint8_t((length + 1) >> 8);
        jpeg[at + 3] = uint8_t(length + 1);
        break;
      }
      at += 2 + length;
    }
    return jpeg;
  };
  ZeroJpegOptions colour;
  colour.components = 3;
  ZeroJpegOptions four_by_four = colour;  // luma 4 x 4: 18 blocks in an MCU
  four_by_four.h_sampling = four_by_four.v_sampling = 4;
  ZeroJpegOptions two_by_two = colour;
  two_by_two.h_sampling = two_by_two.v_sampling = 2;
  ZeroJpegOptions fractional = colour;  // luma 3 x 1, the colours 2 x 1
  fractional.width = 96;
  fractional.height = 32;
  fractional.h_sampling = 3;
  fractional.other_h_sampling = 2;
  ZeroJpegOptions progressive;
  progressive.progressive = true;
  // The first (DC) scan's successive approximation at bit 14, past the
  // decoder's 13.
  std::vector<uint8_t> deep_bit = ZeroJpeg(progressive);
  for (size_t at = 2; at + 4 < deep_bit.size(); at += 2 + size_t((deep_bit[at + 2] << 8) | deep_bit[at + 3]))
    if (deep_bit[at + 1] == 0xDA) {
      deep_bit[at + 2 + size_t((deep_bit[at + 2] << 8) | deep_bit[at + 3]) - 1] = 14;
      break;
    }
  // A colour scan naming its first component twice.
  std::vector<uint8_t> twice = ZeroJpeg(colour);
  for (size_t at = 2; at + 4 < twice.size(); at += 2 + size_t((twice[at + 2] << 8) | twice[at + 3]))
    if (twice[at + 1] == 0xDA) {
      twice[at + 7] = 1;
      break;
    }

  const struct {
    const char* what;
    std::vector<uint8_t> jpeg;
    int library_error;
    JpegRefusal expected;
  } cases[] = {
      {"65,535 x 4,096", sized(65535, 4096), JERR_IMAGE_TOO_BIG, JpegRefusal::too_large},
      {"65,501 x 64", sized(65501, 64), JERR_IMAGE_TOO_BIG, JpegRefusal::too_large},
      {"64 x 65,501", sized(64, 65501), JERR_IMAGE_TOO_BIG, JpegRefusal::too_large},
      {"65,500 x 64", sized(65500, 64), 0, JpegRefusal::none},
      {"luma sampled 4 x 4", ZeroJpeg(four_by_four), JERR_BAD_MCU_SIZE, JpegRefusal::lost_data},
      {"luma sampled 2 x 2", ZeroJpeg(two_by_two), 0, JpegRefusal::none},
      {"luma 3 x 1, colours 2 x 1", ZeroJpeg(fractional), JERR_FRACT_SAMPLE_NOTIMPL, JpegRefusal::unsupported},
      {"a frame header longer than its components", lengthened(ZeroJpeg({}), 0xC0), JERR_BAD_LENGTH,
       JpegRefusal::lost_data},
      {"a scan header longer than its components", lengthened(ZeroJpeg({}), 0xDA), JERR_BAD_LENGTH,
       JpegRefusal::lost_data},
      {"a scan to bit 14", deep_bit, JERR_BAD_PROGRESSION, JpegRefusal::lost_data},
      {"a component twice in a scan", twice, JERR_BAD_COMPONENT_ID, JpegRefusal::lost_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LibraryError(c.jpeg), c.library_error);
    for (const JpegLimits& limits : {kPictureJpegLimits, kPreviewJpegLimits}) {
      const JpegRefusal inspected = InspectJpeg(c.jpeg.data(), c.jpeg.size(), limits);
      EXPECT_EQ(inspected, c.expected) << JpegRefusalText(inspected);
    }
    JpegPicture preview;
    const JpegRefusal reduced = DecodeJpeg(c.jpeg.data(), c.jpeg.size(), kPreviewJpegLimits, ByEighths, &preview);
    EXPECT_EQ(reduced, c.expected) << JpegRefusalText(reduced);
  }
}

}  // namespace
}  // namespace halvex::platform
