/*
 * Writes generated pictures with TiffWriter::SaveFile, reads them back through libtiff and
 * compares pixels, tags and profile bytes with what went in. NoiseImage supplies seeded noise, its
 * Rows() view goes to the writer, and Read() turns the file into a ReadBack of plain values. The
 * strip test compares whole files instead, with the row-by-row mode as the reference for the
 * default one. The failure test provokes write errors and checks both the message and that the
 * folder stays empty. The last test checks the bytes that EmbeddableIccProfile hands out for 0 and
 * 1.
 */
#include "rawconverterlib/export/tiff_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/file_faults.h"
#include "support/openmp_test_threads.h"
#include "support/run_tool.h"
#include "support/sample_files.h"

namespace halvex {
namespace {

using testing::ScratchFolder;

// Noise hardly shrinks under LZW, which the size limit test relies on, and the same seed gives the
// same picture. Rows() points into `bytes`, so the image must outlive every view taken from it.
struct NoiseImage {
  NoiseImage(int32_t w, int32_t h, int32_t bits, uint32_t seed) : width(w), height(h), bits(bits) {
    // For a width of 101 at 8 bits a row is 303 bytes of pixels and 4 of padding, 307 in all. A
    // writer that stepped by the pixel bytes alone would drift 4 bytes further with each row. The
    // padding is filled with noise too, so it shows if it reaches the file.
    stride = size_t(w) * 3 * (bits / 8) + 4;  // padded rows, as a bitmap has
    bytes.resize(stride * h);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = uint8_t(random());
  }
  // `bgr` only tells the writer how to read the samples; the bytes stay as they are.
  RgbImageRows Rows(bool bgr = false) const { return {bytes.data(), ptrdiff_t(stride), width, height, bits, bgr}; }
  int32_t width, height, bits;
  size_t stride;
  std::vector<uint8_t> bytes;
};

// The zeros are what a test sees when the file cannot be opened, so its expectations fail instead
// of reading garbage. Fewer rows than `height` means that a scanline could not be decoded.
struct ReadBack {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, compression = 0, predictor = 0, photometric = 0;
  bool hasPredictor = false;
  std::vector<uint8_t> icc;
  std::vector<std::vector<uint8_t>> rows;
};

ReadBack Read(const std::filesystem::path& path) {
  ReadBack r;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return r;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &r.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &r.height);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &r.bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &r.compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &r.photometric);
  // Needs the compression read above: a predictor value counts only for an LZW file, whatever
  // libtiff returns for the others.
  r.hasPredictor = TIFFGetField(tiff, TIFFTAG_PREDICTOR, &r.predictor) == 1 && r.compression == COMPRESSION_LZW;
  uint32_t iccSize = 0;
  void* icc = nullptr;
  // The profile bytes belong to the open handle, so they are copied before TIFFClose.
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1) {
    r.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
  }
  std::vector<uint8_t> row(TIFFScanlineSize(tiff));
  for (uint32_t y = 0; y < r.height; ++y) {
    // Stops at the first bad row. Callers therefore assert the number of rows before they index
    // into them.
    if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) break;
    r.rows.push_back(row);
  }
  TIFFClose(tiff);
  return r;
}

// `flags` is what the writer is asked for; `compression` and `tiffinfoCompression` are what the
// file must then say, to libtiff and to the separate tiffinfo tool.
struct Case {
  const char* name;
  int32_t bits;
  int flags;
  uint16_t compression;
  const char* tiffinfoCompression;
};

TEST(TiffWriter, PixelsTagsAndCompressionAsAsked) {
  const Case cases[] = {
      {"8-bit LZW", 8, TiffWriter::kLzw, COMPRESSION_LZW, "Compression Scheme: LZW"},
      {"8-bit none", 8, TiffWriter::kNone, COMPRESSION_NONE, "Compression Scheme: None"},
      {"16-bit none", 16, TiffWriter::kNone, COMPRESSION_NONE, "Compression Scheme: None"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NoiseImage image(101, 67, c.bits, 11);
    // Each case saves to the same name, so the second and third also replace an existing file.
    const auto path = folder / "out.tif";
    std::string error;
    ASSERT_TRUE(TiffWriter::SaveFile(path, image.Rows(), c.flags, {}, &error)) << error;
    const ReadBack r = Read(path);
    EXPECT_EQ(r.width, 101u);
    EXPECT_EQ(r.height, 67u);
    EXPECT_EQ(r.bits, c.bits);
    EXPECT_EQ(r.samples, 3);
    EXPECT_EQ(r.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(r.compression, c.compression);
    EXPECT_EQ(r.hasPredictor, c.compression == COMPRESSION_LZW);
    if (r.hasPredictor) {
      EXPECT_EQ(r.predictor, PREDICTOR_HORIZONTAL);
    }
    EXPECT_TRUE(r.icc.empty());
    ASSERT_EQ(r.rows.size(), 67u);
    // Only the pixel bytes are compared, 303 or 606 a row; the source's 4 bytes of padding have no
    // counterpart in the file.
    const size_t rowBytes = size_t(101) * 3 * (c.bits / 8);
    for (int32_t y = 0; y < 67; ++y) {
      ASSERT_EQ(std::memcmp(r.rows[y].data(), image.Rows().Row(y), rowBytes), 0) << "row " << y;
    }
    if (testing::ToolAvailable("tiffinfo")) {
      const std::string info = testing::RunTool("tiffinfo", {path.string()});
      EXPECT_NE(info.find(c.tiffinfoCompression), std::string::npos) << info;
      EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
    } else {
      std::printf("tiffinfo is not installed; its check is skipped\n");
    }
    // Any temporary file left beside the result would show up here.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.tif"});
  }
}

TEST(TiffWriter, BlueGreenRedBottomUpBitmapGivesTopLeftRedFirst) {
  // Two rows stored bottom-up: memory row 0 is the picture's bottom row.
  const uint8_t memory[2][6] = {{1, 2, 3, 4, 5, 6}, {30, 20, 10, 60, 50, 40}};
  // The view starts at the last row in memory and steps back 6 bytes. Picture row 0 is thus 30 20
  // 10 60 50 40, which becomes 10 20 30 40 50 60 once red and blue change places.
  const RgbImageRows rows{memory[1], -ptrdiff_t(sizeof memory[0]), 2, 2, 8, true};
  ScratchFolder folder;
  ASSERT_TRUE(TiffWriter::SaveFile(folder / "bgr.tif", rows, TiffWriter::kLzw, {}));
  const ReadBack r = Read(folder / "bgr.tif");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(r.rows[1], (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(TiffWriter, IccProfileIsByteIdenticalAlsoAboveSixtyFourKibibytes) {
  const auto adobe =
      testing::read_file(std::filesystem::path(HALVEX_SOURCE_DIR) / "data/Program Data/AdobeRGB1998.icc");
  ASSERT_FALSE(adobe.empty());
  // More than a 16-bit length can hold: cut to 16 bits, 100000 would come back as 34464.
  std::vector<uint8_t> large(100000);
  std::mt19937 random(3);
  for (auto& b : large) b = uint8_t(random());
  ScratchFolder folder;
  // The cast gives both pointers one type, without which the list's element type cannot be
  // deduced.
  for (const std::vector<uint8_t>* profile : {&adobe, static_cast<const std::vector<uint8_t>*>(&large)}) {
    for (int32_t bits : {8, 16}) {
      const NoiseImage image(20, 10, bits, 5);
      ASSERT_TRUE(TiffWriter::SaveFile(folder / "icc.tif", image.Rows(),
                                       bits == 8 ? TiffWriter::kLzw : TiffWriter::kNone, *profile));
      EXPECT_EQ(Read(folder / "icc.tif").icc, *profile) << profile->size() << " bytes, " << bits;
    }
  }
}

// Rows wider than a default strip, and a row of more than the mebibyte the
// writer gathers before it writes.
TEST(TiffWriter, ImagesWiderThanADefaultStripAreWrittenWhole) {
  struct Wide {
    int32_t bits, width;
  };
  ScratchFolder folder;
  // The rows take 65703, 65700 and 1080000 bytes: the first two just above 65536, the third above
  // 1048576.
  for (const Wide w : {Wide{8, 21901}, Wide{16, 10950}, Wide{16, 180000}}) {
    SCOPED_TRACE(w.width);
    const NoiseImage image(w.width, 3, w.bits, 9);
    ASSERT_TRUE(TiffWriter::SaveFile(folder / "wide.tif", image.Rows(),
                                     w.bits == 8 ? TiffWriter::kLzw : TiffWriter::kNone, {}));
    const ReadBack r = Read(folder / "wide.tif");
    ASSERT_EQ(r.rows.size(), 3u);
    for (int32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(std::memcmp(r.rows[y].data(), image.Rows().Row(y), size_t(w.width) * 3 * w.bits / 8), 0);
    }
  }
}

// The strips compressed in parallel make the file the scanline writer makes,
// byte for byte, whatever the thread count: bands of one strip or many, the
// last band short, one group of bands or several, rows bottom-up or not.
TEST(TiffWriter, ParallelStripsWriteTheRowByRowFileByteForByte) {
  // `bgr` and `bottomUp` change only how the same noise is viewed; `icc` adds a profile to the
  // file.
  struct StripCase {
    const char* name;
    int32_t width, height, bits;
    bool bgr, bottomUp;
    int flags;
    bool icc;
  };
  const StripCase cases[] = {
      {"8-bit LZW, bitmap rows", 300, 211, 8, true, true, TiffWriter::kLzw, true},
      {"8-bit LZW, one row a strip", 3001, 37, 8, false, false, TiffWriter::kLzw, false},
      {"8-bit LZW, one strip", 40, 9, 8, true, false, TiffWriter::kLzw, false},
      {"8-bit none, bitmap rows", 257, 190, 8, true, true, TiffWriter::kNone, true},
      {"16-bit none", 1500, 41, 16, false, true, TiffWriter::kNone, false},
      {"16-bit LZW", 123, 300, 16, false, false, TiffWriter::kLzw, false},
  };
  const auto adobe =
      testing::read_file(std::filesystem::path(HALVEX_SOURCE_DIR) / "data/Program Data/AdobeRGB1998.icc");
  ASSERT_FALSE(adobe.empty());
  ScratchFolder folder;
  // UseTestThreads changes the count for later OpenMP work as well, so the initial one is kept and
  // put back after each case.
  const int threads = omp_get_max_threads();
  for (const StripCase& c : cases) {
    const NoiseImage image(c.width, c.height, c.bits, uint32_t(c.width));
    RgbImageRows rows = image.Rows(c.bgr);
    if (c.bottomUp) {
      // The same memory seen upside down: the view starts at the last stored row and the negative
      // stride walks back to the first.
      rows.firstRow = image.bytes.data() + image.stride * size_t(c.height - 1);
      rows.rowStride = -ptrdiff_t(image.stride);
    }
    const std::span<const uint8_t> icc = c.icc ? std::span<const uint8_t>(adobe) : std::span<const uint8_t>();
    // The reference is written once a case; the saves below leave out the strip argument and so
    // take the default mode.
    ASSERT_TRUE(TiffWriter::SaveFile(folder / "plain.tif", rows, c.flags, icc, nullptr, TiffStrips::kRowByRow));
    const std::vector<uint8_t> plain = testing::read_file(folder / "plain.tif");
    // Keeps the comparison from passing on two files that are equally empty or cut short. The 40 x
    // 9 case, for example, must exceed 180 bytes.
    ASSERT_GT(plain.size(), size_t(c.width) * c.height / 2) << c.name;
    for (int t : {1, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(t) + " threads");
      UseTestThreads(t);
      std::string error;
      ASSERT_TRUE(TiffWriter::SaveFile(folder / "parallel.tif", rows, c.flags, icc, &error)) << error;
      EXPECT_TRUE(testing::read_file(folder / "parallel.tif") == plain);
    }
    UseTestThreads(threads);
    // This is the file of the 8-thread run, the last to be written under that name.
    const ReadBack r = Read(folder / "parallel.tif");
    ASSERT_EQ(r.rows.size(), size_t(c.height)) << c.name;
    EXPECT_EQ(r.icc.size(), c.icc ? adobe.size() : 0u);
  }
}

TEST(TiffWriter, FailuresAreReportedAndLeaveNoFileUnderTheFinalName) {
  ScratchFolder folder;
  // 300 x 300 pixels of 6 bytes make 540000 bytes, far above the limit of 65536 set below.
  const NoiseImage image(300, 300, 16, 1);
  std::string error;
  {
    testing::FileSizeLimit limit(64 * 1024);
    EXPECT_FALSE(TiffWriter::SaveFile(folder / "full.tif", image.Rows(), TiffWriter::kNone, {}, &error));
  }
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  {
    testing::FileSizeLimit limit(64 * 1024);
    // At 8 bits the noise is still 270000 bytes, and LZW cannot bring random data under the limit.
    const NoiseImage small(300, 300, 8, 1);
    EXPECT_FALSE(TiffWriter::SaveFile(folder / "full.tif", small.Rows(), TiffWriter::kLzw, {}, &error));
  }
  // Both saves failed part way, so neither a partial nor a temporary file may remain.
  EXPECT_TRUE(folder.entries().empty());

  EXPECT_FALSE(TiffWriter::SaveFile(folder / "missing" / "x.tif", image.Rows(), TiffWriter::kNone, {}, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  // The callback yields true only if the save fails and also names the cause, so a failure for
  // another reason does not count.
  const bool denied = testing::RunWithoutWritePermission(folder.path(), [&] {
    std::string message;
    return !TiffWriter::SaveFile(folder / "denied.tif", image.Rows(), TiffWriter::kNone, {}, &message) &&
           message.find("Permission denied") != std::string::npos;
  });
  EXPECT_TRUE(denied);
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

TEST(EmbeddableIccProfile, WorkingSpaceProfilesAreTheDataFileAndTheSerialisedSrgb) {
  const auto adobe =
      testing::read_file(std::filesystem::path(HALVEX_SOURCE_DIR) / "data/Program Data/AdobeRGB1998.icc");
  const auto one = EmbeddableIccProfile(1);
  EXPECT_EQ(std::vector<uint8_t>(one.begin(), one.end()), adobe);
  const auto zero = EmbeddableIccProfile(0);
  // An ICC header is 128 bytes long and holds the signature "acsp" at offset 36. The size is
  // asserted first so that the comparison stays inside the data.
  ASSERT_GT(zero.size(), 128u);
  EXPECT_EQ(std::memcmp(zero.data() + 36, "acsp", 4), 0);
  EXPECT_NE(std::vector<uint8_t>(zero.begin(), zero.end()), adobe);
}

}  // namespace
}  // namespace halvex
