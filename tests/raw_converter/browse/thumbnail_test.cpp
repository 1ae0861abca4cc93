#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "decoder/decoder.h"
#include "platform/text.h"
#include "raw_converter/browse/thumbnail_cache.h"
#include "raw_converter/browse/thumbnail_listing.h"
#include "raw_converter/browse/thumbnail_making.h"
#include "support/arithmetic_jpegs.h"
#include "support/jpeg_damage.h"
#include "support/jpeg_streams.h"
#include "support/message_log.h"
#include "support/thread_usage.h"
#include "support/window_pictures.h"

namespace fs = std::filesystem;

namespace halvex {
namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvex-strip-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& content = "x") const {
    const std::string p = path_ + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

RgbImage Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage image{w, h, {}};
  for (int i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  return image;
}

TEST(ThumbnailListing, SortsExactlyAndKeepsOnlyPlainRawFiles) {
  TempFolder folder;
  for (const char* name : {"b.nef", "A.cr2", "a.dng", "IMG_1.CR2", "notes.txt", ".hidden.dng", "x.dng.bak", "dng"})
    folder.file(name);
  fs::create_directory(folder.path() + "/folder.dng");
  fs::create_symlink(folder.path() + "/b.nef", folder.path() + "/link.nef");
  const std::vector<std::string> expected = {"A.cr2", "IMG_1.CR2", "a.dng", "b.nef", "link.nef"};
  EXPECT_EQ(ListRawFiles(folder.path(), platform::raw_extensions()), expected);
  EXPECT_TRUE(ListRawFiles(folder.path() + "/missing", platform::raw_extensions()).empty());
}

TEST(ThumbnailListing, ExtensionsMatchWithoutCase) {
  const auto& ext = platform::raw_extensions();
  ASSERT_EQ(ext.size(), 19u);
  EXPECT_TRUE(platform::has_raw_extension("x.CR2", ext));
  EXPECT_TRUE(platform::has_raw_extension("x.Rw2", ext));
  EXPECT_FALSE(platform::has_raw_extension(".dng", ext));
  EXPECT_FALSE(platform::has_raw_extension("x.dngx", ext));
  EXPECT_FALSE(platform::has_raw_extension("xdng", ext));
}

TEST(ThumbnailListing, RescanAddsOnlyNewNames) {
  std::vector<std::string> names = {"a.dng", "c.dng"};
  EXPECT_EQ(MergeNewNames(names, {"c.dng", "B.nef", "a.dng"}), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"B.nef", "a.dng", "c.dng"}));
  EXPECT_EQ(MergeNewNames(names, {"a.dng"}), 0);
}

TEST(ThumbnailListing, NextEntryPrefersTheVisibleTwenty) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> done;  // ranges [from, to] that have thumbnails
    uint32_t first_visible;
    int expected;
  };
  const Case cases[] = {
      {"visible window done: lowest of the list", {{40, 59}}, 40, 0},
      {"first unloaded in the window", {{40, 45}}, 40, 46},
      {"window past the end", {{0, 9}}, 200, 10},
      {"window would overflow", {{0, 4}}, 0xFFFFFFF0u, 5},
      {"everything done", {{0, 99}}, 0, -1},
  };
  for (const Case& c : cases) {
    std::vector<bool> has(100, false);
    for (auto [from, to] : c.done)
      for (int i = from; i <= to; ++i) has[i] = true;
    EXPECT_EQ(ChooseNextThumbnail(has, c.first_visible), c.expected) << c.what;
  }
  EXPECT_EQ(ChooseNextThumbnail({}, 0), -1);
  EXPECT_EQ(FirstVisibleEntry(450.f, 1.5f, 100.f), 3u);
  EXPECT_EQ(FirstVisibleEntry(0.f, 0.f, 100.f), 0u);
}

TEST(ThumbnailMaking, JpegScaleAndOutputSizeFollowTheWidth) {
  TempFolder folder;
  const struct {
    int width, height, scale, out_width, out_height;
  } cases[] = {{511, 300, 1, 511, 300},  {512, 301, 2, 256, 151},   {1023, 99, 2, 512, 50},  {1024, 768, 4, 256, 192},
               {2047, 10, 4, 512, 3},    {3000, 2000, 8, 375, 250}, {300, 511, 1, 300, 511}, {99, 1023, 1, 99, 1023},
               {768, 1024, 2, 384, 512}, {2000, 3000, 4, 500, 750}, {600, 600, 2, 300, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(JpegScaleForWidth(c.width), c.scale);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(Solid(c.width, c.height, 200, 100, 50), &jpeg));
    RgbImage decoded;
    ASSERT_TRUE(DecodeJpegScaled(jpeg.data(), jpeg.size(), &decoded));
    EXPECT_EQ(decoded.width, c.out_width);
    EXPECT_EQ(decoded.height, c.out_height);
    EXPECT_NEAR(decoded.pixels[0], 200, 4);
    EXPECT_NEAR(decoded.pixels[2], 50, 4);
    // A JPEG file decodes the same way.
    const std::string path = folder.file("picture.jpg", std::string(jpeg.begin(), jpeg.end()));
    RgbImage read;
    ASSERT_TRUE(ReadJpegFile(path, &read));
    EXPECT_EQ(read.width, c.out_width);
    EXPECT_EQ(read.height, c.out_height);
  }
}

// A preview declaring a huge picture: with the data for it, up to 4
// megapixels decoded it is a picture at the reduced scale, beyond it none;
// declared over the few bytes of a small picture's data it is none at all (a
// grey picture of the size declared was once kept as the thumbnail).
TEST(ThumbnailMaking, DeclaredJpegSizeIsBounded) {
  const struct {
    int width, height;
    bool data;
    bool picture;
    int out_width, out_height;
  } cases[] = {{8000, 8000, true, true, 1000, 1000}, {500, 8000, true, true, 500, 8000},
               {500, 60000, true, false, 0, 0},      {16384, 16384, true, true, 2048, 2048},
               {16392, 16392, true, false, 0, 0},    {65535, 65535, true, false, 0, 0},
               {8000, 8000, false, false, 0, 0},     {16384, 16384, false, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (c.data ? "" : " over a few bytes"));
    test_support::ZeroJpegOptions options;
    options.width = c.data ? c.width : 16;
    options.height = c.data ? c.height : 16;
    std::vector<uint8_t> jpeg = test_support::ZeroJpeg(options);
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
      if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC0) continue;  // the frame header
      jpeg[i + 5] = uint8_t(c.height >> 8), jpeg[i + 6] = uint8_t(c.height);
      jpeg[i + 7] = uint8_t(c.width >> 8), jpeg[i + 8] = uint8_t(c.width);
      break;
    }
    RgbImage decoded;
    EXPECT_EQ(DecodeJpegScaled(jpeg.data(), jpeg.size(), &decoded), c.picture);
    if (!c.picture) continue;
    EXPECT_EQ(decoded.width, c.out_width);
    EXPECT_EQ(decoded.height, c.out_height);
    const RgbImage fitted = FitThumbnail(decoded);
    EXPECT_EQ(std::max(fitted.width, fitted.height), 256);
  }
}

// A portrait preview decodes at the scale of its width, two or more times
// smaller than whole. The strip's thumbnail must look the same: against the
// whole picture decoded and fitted, every channel of every pixel within a few
// levels on average and no pixel far off.
TEST(ThumbnailMaking, ScaledDecodeFitsLikeTheWholePicture) {
  const int w = 1000, h = 1500;
  // A photograph's kind of content: smooth shading, objects with soft edges,
  // a little sensor noise.
  struct Disk {
    double x, y, r;
    uint8_t color[3];
  };
  const Disk disks[] = {{300, 400, 180, {220, 40, 30}},  {700, 500, 120, {30, 200, 60}},
                        {500, 1000, 250, {40, 60, 210}}, {150, 1300, 90, {240, 230, 200}},
                        {850, 1200, 60, {10, 10, 10}},   {600, 200, 40, {250, 250, 60}}};
  RgbImage scene{w, h, {}};
  scene.pixels.reserve(size_t(w) * h * 3);
  uint32_t noise = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double c[3] = {60.0 + 120.0 * x / w, 90.0 + 100.0 * y / h, 180.0 - 80.0 * (x + y) / (w + h)};
      for (const Disk& d : disks) {
        // Opaque inside, fading over 3 px at the rim.
        const double a = std::clamp((d.r - std::hypot(x - d.x, y - d.y)) / 3.0 + 0.5, 0.0, 1.0);
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + d.color[k] * a;
      }
      for (double v : c) {
        noise = noise * 1103515245u + 12345u;
        scene.pixels.push_back(uint8_t(std::clamp(v + double(noise >> 28) - 8.0, 0.0, 255.0)));
      }
    }
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJpeg(scene, &jpeg));

  tjhandle tj = tjInitDecompress();
  ASSERT_TRUE(tj);
  RgbImage whole{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), whole.pixels.data(), w, w * 3, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  const RgbImage reference = FitThumbnail(whole);

  RgbImage scaled;
  ASSERT_TRUE(DecodeJpegScaled(jpeg.data(), jpeg.size(), &scaled));
  ASSERT_EQ(scaled.height, 750) << "one half";
  const RgbImage fitted = FitThumbnail(scaled);
  ASSERT_EQ(fitted.width, reference.width);
  ASSERT_EQ(fitted.height, reference.height);
  double sum = 0;
  size_t far = 0;
  for (size_t i = 0; i < fitted.pixels.size(); ++i) {
    const int d = std::abs(int(fitted.pixels[i]) - int(reference.pixels[i]));
    sum += d;
    far += d > 24 ? 1 : 0;
  }
  // The differences sit on the objects' rims, which move by a fraction of a
  // thumbnail pixel.
  EXPECT_LE(sum / double(fitted.pixels.size()), 1.5);
  EXPECT_LE(double(far) / double(fitted.pixels.size()), 0.005);
}

TEST(ThumbnailMaking, DamagedOrCutJpegGivesNoPicture) {
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJpeg(Solid(640, 480, 10, 20, 30), &jpeg));
  RgbImage decoded;
  EXPECT_FALSE(DecodeJpegScaled(jpeg.data(), 100, &decoded));
  std::vector<uint8_t> garbage(5000, 0x5a);
  EXPECT_FALSE(DecodeJpegScaled(garbage.data(), garbage.size(), &decoded));
  EXPECT_FALSE(DecodeJpegScaled(nullptr, 0, &decoded));
  // Cut in the middle of the scan (a file still being copied, a card read
  // badly): the rows it lacks would be grey, and the grey kept as its
  // thumbnail; it gives none, and is made again once it changes.
  EXPECT_FALSE(DecodeJpegScaled(jpeg.data(), jpeg.size() / 2, &decoded));
  EXPECT_TRUE(DecodeJpegScaled(jpeg.data(), jpeg.size(), &decoded));
  EXPECT_EQ(decoded.width, 320);
}

TEST(ThumbnailMaking, FitsTheLongSideAndCentres) {
  int w = 0, h = 0;
  FittedSize(375, 250, &w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 170);
  FittedSize(200, 300, &w, &h);
  EXPECT_EQ(w, 170);
  EXPECT_EQ(h, 256);

  const RgbImage tall = FitThumbnail(Solid(200, 300, 9, 99, 199));
  ASSERT_EQ(tall.width, 170);
  ASSERT_EQ(tall.height, 256);
  const std::vector<uint8_t> placed = PlaceThumbnail(tall);
  ASSERT_EQ(placed.size(), kThumbnailBytes);
  auto alpha = [&](int x, int y) { return placed[(size_t(y) * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(42, 100), 0);
  EXPECT_EQ(alpha(43, 100), 255);
  EXPECT_EQ(alpha(43 + 169, 100), 255);
  EXPECT_EQ(alpha(43 + 170, 100), 0);
  EXPECT_EQ(placed[(100 * 256 + 100) * 4 + 1], 99);

  // Exactly 256 wide: used as it is, centred vertically.
  const RgbImage wide = Solid(256, 170, 1, 2, 3);
  EXPECT_EQ(FitThumbnail(wide).pixels, wide.pixels);
  const std::vector<uint8_t> bars = PlaceThumbnail(wide);
  EXPECT_EQ(bars[(42 * 256 + 10) * 4 + 3], 0);
  EXPECT_EQ(bars[(43 * 256 + 10) * 4 + 3], 255);
  EXPECT_EQ(bars[(212 * 256 + 10) * 4 + 3], 255);
  EXPECT_EQ(bars[(213 * 256 + 10) * 4 + 3], 0);
}

TEST(ThumbnailMaking, TextureRowsRunBottomFirst) {
  RgbImage image = Solid(256, 256, 0, 0, 255);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 256; ++x)
      image.pixels[(size_t(y) * 256 + x) * 3] = 255, image.pixels[(size_t(y) * 256 + x) * 3 + 2] = 0;
  const std::vector<uint8_t> placed = PlaceThumbnail(FitThumbnail(image));
  EXPECT_EQ(placed[(255 * 256 + 5) * 4 + 0], 255) << "the picture's top row is the texture's last";
  EXPECT_EQ(placed[(0 * 256 + 5) * 4 + 2], 255);
}

TEST(ThumbnailMaking, AveragesTwoRowsPerOutputRowBeforeTheBoxFilter) {
  // 512 x 1024 with row r at level r / 4: output row y averages rows 4y + 1
  // and 4y + 3, both at level y.
  RgbImage ramp = Solid(512, 1024, 0, 0, 0);
  for (int y = 0; y < 1024; ++y) std::fill_n(ramp.pixels.begin() + ptrdiff_t(y) * 512 * 3, 512 * 3, uint8_t(y / 4));
  const RgbImage fitted = FitThumbnail(ramp);
  ASSERT_EQ(fitted.width, 128);
  ASSERT_EQ(fitted.height, 256);
  for (int y = 0; y < 256; y += 15) EXPECT_EQ(fitted.pixels[(size_t(y) * 128 + 64) * 3], y) << y;
}

// The thumbnail instance's input answers every operation the decoder makes as
// a plain C stream over the same file does: same results, same bytes, same
// positions, across block edges, past the end and before the start.
TEST(ThumbnailMaking, InputStreamReadsLikeAPlainFile) {
  TempFolder folder;
  std::string content(200000, 0);
  uint32_t x = 12345;
  for (char& c : content) c = char((x = x * 1103515245u + 12345u) >> 24);
  for (size_t at : {65530, 131070, 199990}) content.replace(at, 12, " 4711 line\n");
  const std::string path = folder.file("input.nef", content);

  enum Op { kSeekSet, kSeekCur, kSeekEnd, kRead, kGetc, kGets, kScan };
  const struct {
    Op op;
    long value;
  } steps[] = {{kRead, 16},          {kSeekSet, 65520},    {kRead, 32},        {kGetc, 0},
               {kSeekCur, -40},      {kRead, 8},           {kSeekSet, 65530},  {kScan, 0},
               {kGets, 64},          {kSeekEnd, -4},       {kRead, 100},       {kGetc, 0},
               {kSeekSet, 3},        {kRead, 150000},      {kSeekCur, -1},     {kGetc, 0},
               {kSeekSet, -5},       {kRead, 4},           {kSeekSet, 250000}, {kRead, 4},
               {kGetc, 0},           {kSeekEnd, 10},       {kRead, 1},         {kSeekCur, -300000},
               {kSeekSet, 131070},   {kScan, 0},           {kGets, 5},         {kGets, 64},
               {kSeekSet, 70000},    {kRead, 70000},       {kSeekSet, 199990}, {kGets, 64},
               {kGets, 64},          {kSeekSet, 1},        {kRead, 65535},     {kSeekSet, 5},
               {kRead, 70000},       {kRead, 100},         {kGetc, 0},         {kRead, 66000},
               {kSeekSet, 0},        {kRead, 10},          {kSeekSet, 66000},  {kRead, 70000},
               {kRead, 100},         {kSeekCur, LONG_MIN}, {kRead, 3},         {kSeekSet, LONG_MIN},
               {kSeekEnd, LONG_MIN}, {kSeekEnd, LONG_MAX}, {kRead, 3}};
  FILE* ours = OpenThumbnailInput(path);
  FILE* plain = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(ours);
  ASSERT_TRUE(plain);
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << n++);
    const bool reads = s.op == kRead || s.op == kGets;
    std::vector<char> a(reads ? size_t(s.value) + 1 : 1, 0), b = a;
    switch (s.op) {
      case kSeekSet:
      case kSeekCur:
      case kSeekEnd: {
        const int whence = s.op == kSeekSet ? SEEK_SET : s.op == kSeekCur ? SEEK_CUR : SEEK_END;
        EXPECT_EQ(std::fseek(ours, s.value, whence) == 0, std::fseek(plain, s.value, whence) == 0);
        break;
      }
      case kRead:
        EXPECT_EQ(std::fread(a.data(), 1, size_t(s.value), ours), std::fread(b.data(), 1, size_t(s.value), plain));
        break;
      case kGetc:
        EXPECT_EQ(std::fgetc(ours), std::fgetc(plain));
        break;
      case kGets:
        EXPECT_EQ(std::fgets(a.data(), int(s.value), ours) != nullptr,
                  std::fgets(b.data(), int(s.value), plain) != nullptr);
        break;
      case kScan: {
        int va = -1, vb = -1;
        EXPECT_EQ(std::fscanf(ours, "%d", &va), std::fscanf(plain, "%d", &vb));
        EXPECT_EQ(va, vb);
        break;
      }
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::ftell(ours), std::ftell(plain));
    EXPECT_EQ(std::feof(ours) != 0, std::feof(plain) != 0);
  }
  std::fclose(ours);
  std::fclose(plain);
  EXPECT_EQ(OpenThumbnailInput(folder.path() + "/missing.nef"), nullptr);

  // The next file read reads its own bytes, not the last one's.
  std::string other = content;
  for (char& c : other) c = char(~c);
  FILE* next = OpenThumbnailInput(folder.file("other.nef", other));
  ASSERT_TRUE(next);
  char got[8] = {};
  ASSERT_EQ(std::fseek(next, 1000, SEEK_SET), 0);
  ASSERT_EQ(std::fread(got, 1, sizeof got, next), sizeof got);
  EXPECT_EQ(std::string(got, sizeof got), other.substr(1000, sizeof got));
  std::fclose(next);
}

// Every pixel keeps its place and colour on the way from a PNG file to the
// picture and from the picture to the texture, whatever the width's
// remainder by four.
TEST(ThumbnailMaking, PixelsKeepTheirPlaceAndColor) {
  TempFolder folder;
  auto color = [](int x, int y, int c) { return uint8_t(x * 37 + y * 11 + c * 85); };
  for (int w : {1, 4, 6, 7}) {
    SCOPED_TRACE(w);
    const int h = 3;
    RgbImage picture{w, h, {}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) picture.pixels.push_back(color(x, y, c));

    const std::vector<uint8_t> placed = PlaceThumbnail(picture);
    const int x0 = (256 - w) / 2, y0 = (256 - h) / 2;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = &placed[size_t(y0 + h - 1 - y) * 256 * 4];
      EXPECT_EQ(row[(x0 - 1) * 4 + 3], 0);
      EXPECT_EQ(row[(x0 + w) * 4 + 3], 0);
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = row + (x0 + x) * 4;
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4),
                  (std::vector<uint8_t>{color(x, y, 0), color(x, y, 1), color(x, y, 2), 255}))
            << x << "," << y;
      }
    }

    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    ASSERT_TRUE(bitmap);
    for (int y = 0; y < h; ++y) {
      BYTE* line = FreeImage_GetScanLine(bitmap, h - 1 - y);
      for (int x = 0; x < w; ++x) {
        line[x * 3 + FI_RGBA_RED] = color(x, y, 0);
        line[x * 3 + FI_RGBA_GREEN] = color(x, y, 1);
        line[x * 3 + FI_RGBA_BLUE] = color(x, y, 2);
      }
    }
    const std::string png = folder.path() + "/picture.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, png.c_str(), 0));
    FreeImage_Unload(bitmap);
    RgbImage read;
    ASSERT_TRUE(ReadPngFile(png, &read));
    EXPECT_EQ(read.width, w);
    EXPECT_EQ(read.pixels, picture.pixels);
  }
}

// A 16-bit grey PNG (a scanner's or a microscope's) gives its thumbnail,
// each grey its high byte in all three colours, as any other PNG does.
TEST(ThumbnailMaking, ASixteenBitGreyPngGivesItsPicture) {
  TempFolder folder;
  const int w = 40, h = 24;
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_UINT16, w, h);
  ASSERT_TRUE(bitmap);
  auto grey = [](int x, int y) { return uint16_t(x * 1500 + y * 300 + 7); };
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(bitmap, h - 1 - y));
    for (int x = 0; x < w; ++x) line[x] = grey(x, y);
  }
  const std::string png = folder.path() + "/grey.png";
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, png.c_str(), 0));
  FreeImage_Unload(bitmap);
  RgbImage read;
  ASSERT_TRUE(ReadPngFile(png, &read));
  ASSERT_EQ(read.width, w);
  ASSERT_EQ(read.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(read.pixels[(size_t(y) * w + x) * 3 + c], grey(x, y) >> 8) << x << "," << y;
}

TEST(ThumbnailCache, NamesComeFromTheWholePathSizeAndTime) {
  TempFolder folder;
  const std::string one = folder.file("a/b/x.nef", "one");
  const std::string two = folder.file("c/b/x.nef", "one");
  const std::string cache = folder.path() + "/cache";
  const std::string p1 = MakeThumbnailCachePath(one, cache);
  const std::string p2 = MakeThumbnailCachePath(two, cache);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1, MakeThumbnailCachePath(one, cache));
  EXPECT_EQ(p1.rfind(cache + "/bx-", 0), 0u) << p1;
  EXPECT_TRUE(IsThumbnailCacheFileName(fs::path(p1).filename().string()));
  EXPECT_FALSE(fs::exists(cache)) << "naming creates nothing";
  folder.file("a/b/x.nef", "edited, and longer");
  EXPECT_NE(MakeThumbnailCachePath(one, cache), p1);
  EXPECT_EQ(MakeThumbnailCachePath(folder.path() + "/missing.nef", cache), "");
}

TEST(ThumbnailCache, WritesAtomicallyAndReadsBackUpright) {
  TempFolder folder;
  const std::string cache = folder.path() + "/cache/Quillan Halvex";
  fs::create_directories(fs::path(cache).parent_path());
  const std::string raw = folder.file("photos/shot.dng", "raw");
  const std::string entry = MakeThumbnailCachePath(raw, cache);
  RgbImage picture = Solid(256, 170, 0, 0, 250);
  for (size_t i = 0; i < 256 * 20 * 3; i += 3) picture.pixels[i] = 250, picture.pixels[i + 2] = 0;  // red top rows
  ASSERT_TRUE(WriteThumbnailCacheFile(picture, entry));
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1) << "no temporary left";

  // The raw file is not a raw file at all: the thumbnail can only come from the cache.
  const std::optional<Thumbnail> thumbnail = MakeThumbnail(raw, entry, nullptr);
  ASSERT_TRUE(thumbnail);
  EXPECT_FALSE(thumbnail->from_preview);
  const std::vector<uint8_t>& t = thumbnail->rgba;
  EXPECT_GT(t[((43 + 165) * 256 + 10) * 4 + 0], 200) << "top rows red";
  EXPECT_GT(t[((43 + 10) * 256 + 10) * 4 + 2], 200) << "bottom rows blue";

  folder.file("blocker", "a file where the folder should be");
  EXPECT_FALSE(WriteThumbnailCacheFile(picture, folder.path() + "/blocker/x-0123456789abcdef.tm2"));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A cache entry is used only when it is whole. One cut short, grown, damaged,
// huge (a sparse terabyte), a link to a large file, or written by an older
// program (a bare JPEG) is passed over at once and the thumbnail is made
// again from the raw file; the entry stored then is a plain file of the
// cache's own mode, whatever stood under its name.
TEST(ThumbnailCache, AnEntryThatIsNotWholeIsMadeAgainFromTheRawFile) {
  TempFolder folder;
  const std::string raw = folder.path() + "/photos/shot.dng";
  fs::create_directories(folder.path() + "/photos");
  gui_test::WriteDng(raw, gui_test::MakeDng(gui_test::DngLayout{}, {200, 40, 40}));
  const std::string cache = folder.path() + "/cache";
  const std::string entry = MakeThumbnailCachePath(raw, cache);
  // The whole entry is blue, the raw file's preview red: each shows which was used.
  ASSERT_TRUE(WriteThumbnailCacheFile(Solid(256, 170, 40, 40, 200), entry));
  const std::string whole = ReadBytes(entry);
  {
    const std::optional<Thumbnail> cached = MakeThumbnail(raw, entry, nullptr);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->from_preview);
    EXPECT_GT(cached->fitted.pixels[2], 150) << "the whole entry is used";
  }
  const std::string big = folder.path() + "/big";
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"cut short", [&] { WriteBytes(entry, whole.substr(0, whole.size() * 2 / 5)); }},
      {"one byte changed",
       [&] {
         std::string bytes = whole;
         bytes[bytes.size() / 2] ^= 0x20;
         WriteBytes(entry, bytes);
       }},
      {"grown", [&] { WriteBytes(entry, whole + "more"); }},
      {"a bare JPEG, as older versions wrote", [&] { WriteBytes(entry, whole.substr(0, whole.size() - 16)); }},
      {"empty", [&] { WriteBytes(entry, ""); }},
      {"a sparse terabyte",
       [&] {
         WriteBytes(entry, whole);
         fs::resize_file(entry, uintmax_t(1) << 40);
       }},
      {"a link to a large file",
       [&] {
         WriteBytes(big, whole);
         fs::resize_file(big, uintmax_t(2) << 30);
         fs::remove(entry);
         fs::create_symlink(big, entry);
       }},
      {"read-only and cut short",
       [&] {
         WriteBytes(entry, whole.substr(0, 100));
         fs::permissions(entry, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
  };
  for (const auto& c : cases) {
    c.spoil();
    const std::optional<uint64_t> read_before = test_support::BytesReadByProcess();
    ASSERT_TRUE(read_before) << "the kernel does not count the bytes read";
    const std::optional<Thumbnail> made = MakeThumbnail(raw, entry, nullptr);
    ASSERT_TRUE(made) << c.what;
    // The entry's size is never believed: a terabyte is not read to its end.
    EXPECT_LT(*test_support::BytesReadByProcess() - *read_before, uint64_t(64) << 20) << c.what;
    EXPECT_TRUE(made->from_preview) << c.what << ": the entry was used";
    EXPECT_GT(made->fitted.pixels[0], 150) << c.what << ": not the raw file's picture";
    // What the loader stores: a plain file of the cache's own mode, read back whole.
    ASSERT_TRUE(WriteThumbnailCacheJpeg(made->jpeg, entry)) << c.what;
    struct stat st;
    ASSERT_EQ(lstat(entry.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    EXPECT_LT(st.st_size, 100000) << c.what;
    const std::optional<Thumbnail> again = MakeThumbnail(raw, entry, nullptr);
    ASSERT_TRUE(again) << c.what;
    EXPECT_FALSE(again->from_preview) << c.what << ": the entry made again is not used";
    EXPECT_EQ(again->jpeg, made->jpeg) << c.what;
    fs::remove(entry);
    WriteBytes(entry, whole);
  }
  EXPECT_EQ(fs::file_size(big), uintmax_t(2) << 30) << "the file a link pointed to is left alone";
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string Repeated(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

// A 200-byte folder with 100-byte file names gives cache names that fit the
// file system, and distinct ones for names that differ only at their ends;
// the readable part never splits a character.
TEST(ThumbnailCache, LongFolderAndFileNamesGetBoundedCacheNames) {
  TempFolder folder;
  const std::string cache = folder.path() + "/cache";
  const struct {
    const char* what;
    std::string folder, file;
  } cases[] = {
      {"ASCII", std::string(200, 'f'), std::string(96, 'n') + ".dng"},
      {"accented", Repeated("Urlaub \xC3\x86r\xC3\xB8 ", 200), Repeated("\xC3\xA9t\xC3\xA9", 96) + ".NEF"},
      {"CJK", Repeated("\xE5\x86\x99\xE7\x9C\x9F", 200), Repeated("\xE6\x97\x85", 96) + ".cr2"},
      {"not UTF-8", Repeated("\xFF\xFE\xE9", 200), Repeated("\xE9t\xE9", 96) + ".dng"},
      {"255 bytes", std::string(255, 'g'), std::string(245, 'm') + ".dng"},
  };
  for (const auto& c : cases) {
    const std::string one = folder.file(c.folder + "/" + c.file + ".1.dng", "one");
    const std::string two = folder.file(c.folder + "/" + c.file + ".2.dng", "two");
    const std::string p1 = MakeThumbnailCachePath(one, cache);
    const std::string p2 = MakeThumbnailCachePath(two, cache);
    const std::string name = fs::path(p1).filename().string();
    EXPECT_LE(name.size(), 255u) << c.what;
    EXPECT_NE(p1, p2) << c.what;
    EXPECT_TRUE(IsThumbnailCacheFileName(name)) << c.what;
    if (IsUtf8(c.folder + c.file)) {
      EXPECT_TRUE(IsUtf8(name)) << c.what << ": a character split";
    }
    ASSERT_TRUE(WriteThumbnailCacheFile(Solid(256, 100, 9, 99, 199), p1)) << c.what;
    std::vector<uint8_t> jpeg;
    RgbImage fitted;
    EXPECT_TRUE(ReadThumbnailCacheFile(p1, &jpeg, &fitted)) << c.what;
    EXPECT_EQ(fitted.height, 100) << c.what;
  }
}

TEST(ThumbnailCache, PruneAtNineDaysAndClearOnlyOwnFiles) {
  TempFolder folder;
  const std::string cache = folder.path();
  const std::time_t now = std::time(nullptr);
  auto aged = [&](const std::string& name, long minutes) {
    const std::string p = folder.file(name);
    const utimbuf times{now - minutes * 60, now - minutes * 60};
    utime(p.c_str(), &times);
    return p;
  };
  const std::string young = aged("young-0123456789abcdef.tm2", 12959);
  const std::string old = aged("old-0123456789abcdef.tm2", 12960);
  const std::string stranger = aged("holiday.jpg", 20000);
  const std::string unfinished = aged(".cut-0123456789abcdef.tm2.Ab12Cd.tmp", 20000);
  EXPECT_EQ(PruneThumbnailCache(cache, now), 2);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_TRUE(fs::exists(stranger));

  fs::create_directory(cache + "/sub-0123456789abcdef.tm2");
  EXPECT_EQ(DeleteThumbnailCacheFiles(cache), 1);
  EXPECT_FALSE(fs::exists(young));
  EXPECT_TRUE(fs::exists(stranger));
  EXPECT_TRUE(fs::exists(cache + "/sub-0123456789abcdef.tm2"));
  EXPECT_EQ(DeleteThumbnailCacheFiles(cache + "/missing"), 0);
}

TEST(ThumbnailMaking, EmbeddedPreviewsOfSampleFiles) {
  const fs::path samples = HALVEX_SAMPLES_DIR;
  const struct {
    const char* file;
    int width, height;                                                        // the fitted picture
  } cases[] = {{"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW", 256, 192},  // JPEG 640 x 480 at one half
               {"dng/rggb-10bit-ljpeg-tiles.dng", 256, 192},                  // 8-bit RGB, used as it is
               {"digicam_corpus/Kodak_DC50_DC0008L.KDC", 256, 170}};          // 8-bit RGB 96 x 64
  for (const auto& c : cases) {
    const fs::path path = samples / c.file;
    if (!fs::exists(path)) GTEST_SKIP() << "sample files not present: " << path;
    testing::MessageLog log;
    const std::optional<Thumbnail> t = MakeThumbnail(path.string(), "", nullptr);
    ASSERT_TRUE(t) << c.file;
    EXPECT_TRUE(t->from_preview);
    EXPECT_EQ(t->fitted.width, c.width) << c.file;
    EXPECT_EQ(t->fitted.height, c.height) << c.file;
    EXPECT_TRUE(log.Take().empty());
    double sum = 0;
    for (uint8_t v : t->fitted.pixels) sum += v;
    EXPECT_GT(sum / double(t->fitted.pixels.size()), 10.0) << "a picture, not black";
  }
}

// The JPEG preview the decoder's thumbnail instance finds in a file, as the
// thumbnail is made from it; empty for none.
std::vector<uint8_t> EmbeddedJpegPreview(const fs::path& path) {
  FILE* file = OpenThumbnailInput(path.string());
  if (!file) return {};
  Decoder& d = thumbnail_decoder();
  d.input = DecoderInput(file);
  d.input_path = path.string();
  d.thumb_length = 0;
  std::vector<uint8_t> bytes;
  try {
    d.identify_guarded();
    if (d.thumb_offset > 0 && d.thumb_length > 0 && d.thumb_length < (64u << 20) &&
        d.preview_kind() == PreviewKind::jpeg) {
      bytes.resize(d.thumb_length);
      if (std::fseek(file, d.thumb_offset, SEEK_SET) != 0) bytes.clear();
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    }
  } catch (...) {
    bytes.clear();
  }
  d.input = DecoderInput();
  d.input_path.clear();
  std::fclose(file);
  return bytes;
}

// Every camera's JPEG preview among the sample files that the JPEG library
// decodes without reporting damage gives its file a thumbnail made from it.
TEST(ThumbnailMaking, EveryCameraPreviewOfTheSamplesGivesItsThumbnail) {
  std::error_code error;
  fs::recursive_directory_iterator files(HALVEX_SAMPLES_DIR, error);
  if (error) GTEST_SKIP() << "no sample files at " << HALVEX_SAMPLES_DIR;
  testing::MessageLog log;
  int previews = 0;
  for (const auto& entry : files) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> preview = EmbeddedJpegPreview(entry.path());
    if (preview.empty() || test_support::ReportsDamage(test_support::DecodedByTheLibrary(preview))) continue;
    ++previews;
    const std::optional<Thumbnail> made = MakeThumbnail(entry.path().string(), "", nullptr);
    ASSERT_TRUE(made) << entry.path();
    EXPECT_TRUE(made->from_preview) << entry.path();
    EXPECT_TRUE(log.Take().empty()) << entry.path();
  }
  if (previews == 0) GTEST_SKIP() << "no camera JPEG preview in the sample files at " << HALVEX_SAMPLES_DIR;
  std::printf("%d camera previews of the samples made thumbnails\n", previews);
}

// A raw file whose embedded preview is hostile (a progressive stream
// declaring 65,500 x 4,090 pixels with about 500 scans in 180 KB, found by a
// fault campaign: it once held the loader 11 s and 1.6 GB and left a grey
// bar cached as the thumbnail) or cut short gets no thumbnail: the strip
// gives it its ordinary "no preview" placeholder, and the loader has nothing
// to cache. So does an arithmetic-coded preview cut in half and closed by an
// end marker (the decoder filled it from zeros without a warning, and its
// garbled lower half was cached), and one of 4096 x 4096 flat pixels coded
// in a few bytes. So do the previews a later campaign damaged, each of
// which once became the thumbnail: an arithmetic-coded one with the data of
// a restart interval taken out (a grey band across it), a progressive
// arithmetic-coded one cut late in its first scan and closed by an end
// marker (stripes); and one declaring 65,535 x 4,096 pixels, past the
// decoder's 65,500 a side; and, Huffman- or arithmetic-coded, one with a
// byte of an interval's data changed, which the JPEG library reports as data
// left over before a restart marker (a band of wrong blocks). The same bytes
// as a .jpg beside them give none either; a raw file with an ordinary
// preview, Huffman- or arithmetic-coded, with restart markers or
// progressive, beside them gets its own.
TEST(ThumbnailMaking, AHostileOrCutPreviewGivesNoThumbnailAndNothingToCache) {
  TempFolder folder;
  const std::string cache = folder.path() + "/cache";
  const gui_test::DngLayout layout{64, 48, 1, gui_test::Preview::jpeg_old, 600, 400, true};
  std::vector<uint8_t> cut = gui_test::SolidJpeg(600, 400, gui_test::Rgb{200, 40, 40});
  cut.resize(cut.size() / 2);
  test_support::ArithmeticJpegOptions photo;
  photo.width = 600;
  photo.height = 400;
  const std::vector<uint8_t> arithmetic = test_support::ArithmeticJpeg(photo);
  ASSERT_FALSE(arithmetic.empty()) << "the library encodes no arithmetic coding";
  const std::vector<uint8_t> arithmetic_cut = test_support::CutAndClosed(arithmetic, arithmetic.size() / 2);
  test_support::ArithmeticJpegOptions flat;
  flat.width = flat.height = 4096;
  flat.flat = true;
  gui_test::DngLayout flat_layout = layout;
  flat_layout.preview_cols = flat_layout.preview_rows = 4096;
  const std::vector<uint8_t> arithmetic_flat = test_support::ArithmeticJpeg(flat);
  gui_test::DngLayout hostile_layout = layout;
  hostile_layout.preview_cols = 65500;
  hostile_layout.preview_rows = 4090;
  const std::vector<uint8_t> hostile = test_support::HostilePreviewJpeg();
  // The campaign's previews, of 320 x 240 pixels.
  gui_test::DngLayout small_layout = layout;
  small_layout.preview_cols = 320;
  small_layout.preview_rows = 240;
  test_support::ArithmeticJpegOptions restarts;
  restarts.restart_rows = 1;
  const std::vector<uint8_t> with_restarts = test_support::ArithmeticJpeg(restarts);
  const std::vector<uint8_t> interval_taken_out = test_support::WithRestartIntervalCut(with_restarts, 3);
  test_support::ArithmeticJpegOptions huffman_restarts = restarts;
  huffman_restarts.huffman = true;
  const std::vector<uint8_t> huffman_with_restarts = test_support::ArithmeticJpeg(huffman_restarts);
  // One byte of an interval's data changed: the library reports the data
  // left over before the next restart marker.
  const std::vector<uint8_t> byte_changed = test_support::WithDataLeftOverBeforeAMarker(huffman_with_restarts);
  const std::vector<uint8_t> arithmetic_byte_changed = test_support::WithDataLeftOverBeforeAMarker(with_restarts);
  ASSERT_FALSE(byte_changed.empty());
  ASSERT_FALSE(arithmetic_byte_changed.empty());
  test_support::ArithmeticJpegOptions progressive;
  progressive.progressive = true;
  const std::vector<uint8_t> whole_progressive = test_support::ArithmeticJpeg(progressive);
  const auto [first_scan, first_scan_end] = test_support::FirstScanData(whole_progressive);
  const std::vector<uint8_t> progressive_cut =
      test_support::CutAndClosed(whole_progressive, first_scan + (first_scan_end - first_scan) * 19 / 20);
  test_support::ZeroJpegOptions widest;
  widest.width = 65535;
  widest.height = 4096;
  gui_test::DngLayout widest_layout = layout;
  widest_layout.preview_cols = widest.width;
  widest_layout.preview_rows = widest.height;
  const std::vector<uint8_t> widest_preview = test_support::ZeroJpeg(widest);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder.path() + "/" + name;
    gui_test::WriteFile(path, bytes);
    return path;
  };
  testing::MessageLog log;
  for (const std::string& path :
       {write("hostile.dng", gui_test::MakeDngWithPreview(hostile_layout, hostile)),
        write("cut.dng", gui_test::MakeDngWithPreview(layout, cut)), write("hostile.jpg", hostile),
        write("cut.jpg", cut), write("cut-arithmetic.dng", gui_test::MakeDngWithPreview(layout, arithmetic_cut)),
        write("cut-arithmetic.jpg", arithmetic_cut),
        write("flat-arithmetic.dng", gui_test::MakeDngWithPreview(flat_layout, arithmetic_flat)),
        write("flat-arithmetic.jpg", arithmetic_flat),
        write("interval-taken-out.dng", gui_test::MakeDngWithPreview(small_layout, interval_taken_out)),
        write("interval-taken-out.jpg", interval_taken_out),
        write("progressive-cut.dng", gui_test::MakeDngWithPreview(small_layout, progressive_cut)),
        write("progressive-cut.jpg", progressive_cut),
        write("widest.dng", gui_test::MakeDngWithPreview(widest_layout, widest_preview)),
        write("widest.jpg", widest_preview),
        write("byte-changed.dng", gui_test::MakeDngWithPreview(small_layout, byte_changed)),
        write("byte-changed.jpg", byte_changed),
        write("arithmetic-byte-changed.dng", gui_test::MakeDngWithPreview(small_layout, arithmetic_byte_changed)),
        write("arithmetic-byte-changed.jpg", arithmetic_byte_changed)}) {
    EXPECT_FALSE(MakeThumbnail(path, MakeThumbnailCachePath(path, cache), nullptr)) << path;
  }
  EXPECT_FALSE(fs::exists(cache));
  for (const std::vector<uint8_t>& preview : {with_restarts, huffman_with_restarts, whole_progressive}) {
    const std::optional<Thumbnail> made =
        MakeThumbnail(write("whole.dng", gui_test::MakeDngWithPreview(small_layout, preview)), "", nullptr);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->from_preview);
  }
  const std::optional<Thumbnail> ordinary =
      MakeThumbnail(write("ordinary.dng", gui_test::MakeDng(layout, gui_test::Rgb{40, 200, 40})), "", nullptr);
  ASSERT_TRUE(ordinary);
  EXPECT_TRUE(ordinary->from_preview);
  EXPECT_GT(ordinary->fitted.pixels[size_t(ordinary->fitted.width) * 3 * 50 + 1], 150);
  const std::optional<Thumbnail> whole =
      MakeThumbnail(write("arithmetic.dng", gui_test::MakeDngWithPreview(layout, arithmetic)), "", nullptr);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->from_preview);
  EXPECT_TRUE(log.Take().empty()) << "an unusable preview is not a corrupt file";
}

// A raw file whose preview has data left before its end marker (a bit
// flipped, a lost sector of zeros: a camera's preview once gave a thumbnail
// with a wrong lower half, "57 extraneous bytes before marker 0xd9"), or a
// bad Huffman code (the JPEG library's fast path once passed it over), gets
// no thumbnail and nothing to cache, in every coding; so do the same bytes
// as a .jpg. The clean preview gives its thumbnail.
TEST(ThumbnailMaking, APreviewWithDataLeftBeforeItsEndOrABadHuffmanCodeGivesNoThumbnail) {
  TempFolder folder;
  const std::string cache = folder.path() + "/cache";
  const gui_test::DngLayout layout{64, 48, 1, gui_test::Preview::jpeg_old, 320, 240, true};
  testing::MessageLog log;
  int file = 0;
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged = {
        {"57 bytes before its end marker", test_support::WithDataBeforeTheEnd(whole, 57)}};
    for (int percent = 20; percent <= 80; percent += 10) {
      const std::vector<uint8_t> lost = test_support::WithLostSector(whole, percent / 100.0, 4096);
      if (!test_support::ReportsDamage(test_support::DecodedByTheLibrary(lost))) continue;
      damaged.emplace_back("4 KiB of zeros at " + std::to_string(percent) + " %", lost);
      break;
    }
    if (coding.options.huffman) damaged.emplace_back("a bad Huffman code", test_support::WithBadHuffmanCode(whole));
    ASSERT_EQ(damaged.size(), coding.options.huffman ? 3u : 2u) << "no lost sector the library reports";
    for (const auto& [what, bytes] : damaged) {
      ASSERT_FALSE(bytes.empty()) << what;
      const std::string name = folder.path() + "/damaged-" + std::to_string(++file);
      gui_test::WriteFile(name + ".dng", gui_test::MakeDngWithPreview(layout, bytes));
      gui_test::WriteFile(name + ".jpg", bytes);
      EXPECT_FALSE(MakeThumbnail(name + ".dng", MakeThumbnailCachePath(name + ".dng", cache), nullptr)) << what;
      EXPECT_FALSE(MakeThumbnail(name + ".jpg", MakeThumbnailCachePath(name + ".jpg", cache), nullptr))
          << what << ", as a .jpg";
    }
    const std::string clean = folder.path() + "/clean-" + std::to_string(++file) + ".dng";
    gui_test::WriteFile(clean, gui_test::MakeDngWithPreview(layout, whole));
    const std::optional<Thumbnail> made = MakeThumbnail(clean, "", nullptr);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->from_preview);
  }
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(log.Take().empty()) << "an unusable preview is not a corrupt file";
}

// A raw file whose preview, or a .jpg, has stray bytes between two header
// segments before its first scan (an XMP packet declaring two bytes fewer
// than it holds, as a trail camera writes every photograph; a comment's 14
// bytes without their marker) or zero bytes before its end marker (four,
// ten) gets the thumbnail of the same stream without them, pixel for pixel,
// in every coding; such previews and files once got none (ten zero bytes
// gave none in any coding, four in some). One whose Huffman table segment
// lost its marker still gets none, nor anything to cache.
TEST(ThumbnailMaking, StrayBytesBetweenHeaderSegmentsOrZerosBeforeTheEndKeepTheThumbnail) {
  TempFolder folder;
  const std::string cache = folder.path() + "/cache";
  const gui_test::DngLayout layout{64, 48, 1, gui_test::Preview::jpeg_old, 320, 240, true};
  testing::MessageLog log;
  int file = 0;
  auto make = [&](const std::vector<uint8_t>& jpeg, bool as_preview, const std::string& cache_path) {
    const std::string name = folder.path() + "/stream-" + std::to_string(++file) + (as_preview ? ".dng" : ".jpg");
    gui_test::WriteFile(name, as_preview ? gui_test::MakeDngWithPreview(layout, jpeg) : jpeg);
    return MakeThumbnail(name, cache_path.empty() ? "" : MakeThumbnailCachePath(name, cache_path), nullptr);
  };
  for (const test_support::JpegCoding& coding : test_support::EveryCoding()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"an XMP packet declaring two bytes less", test_support::WithXmpDeclaringTwoBytesLess(whole)},
        {"4 zero bytes before its end", test_support::WithBytesBeforeTheEnd(whole, {0, 0, 0, 0})},
        {"10 zero bytes before its end", test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(10, 0))}};
    if (coding.options.huffman)
      cases.emplace_back("a comment's 14 bytes without their marker",
                         test_support::WithBytesAt(whole, test_support::SegmentStart(whole, 0xDB),
                                                   test_support::LostCommentSegment()));
    for (const bool as_preview : {true, false}) {
      SCOPED_TRACE(as_preview ? "a raw file's preview" : "a .jpg");
      const std::optional<Thumbnail> clean = make(whole, as_preview, "");
      ASSERT_TRUE(clean);
      EXPECT_EQ(clean->from_preview, as_preview);
      for (const auto& [what, bytes] : cases) {
        const std::optional<Thumbnail> made = make(bytes, as_preview, "");
        if (!made) {
          ADD_FAILURE() << what << ": no thumbnail";
          continue;
        }
        EXPECT_EQ(made->from_preview, as_preview) << what;
        EXPECT_EQ(made->fitted.width, clean->fitted.width) << what;
        EXPECT_TRUE(made->fitted.pixels == clean->fitted.pixels) << what << ": another picture";
      }
      if (coding.options.huffman) {
        EXPECT_FALSE(make(test_support::WithAHuffmanTableMarkerLost(whole), as_preview, cache))
            << "a Huffman table's marker lost";
      }
    }
  }
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(log.Take().empty()) << "an unusable preview is not a corrupt file";
}

// A raw file whose preview, or a .jpg, lost its last sector (the last 512,
// 4096 or 16384 bytes of its data zeroed, its end marker kept) once got a
// whole-looking thumbnail, its bottom decoded from zeros; it gets none, and
// nothing to cache, sequential with standard and optimised tables,
// progressive and arithmetic-coded, with and without restart markers. The
// same stream with hundreds of zero bytes after its last code gets the
// thumbnail of the stream without them, pixel for pixel.
TEST(ThumbnailMaking, APreviewWhoseLastSectorWasLostGivesNoThumbnailWhileZerosAfterItsLastCodeKeepIt) {
  TempFolder folder;
  const std::string cache = folder.path() + "/cache";
  const gui_test::DngLayout layout{64, 48, 1, gui_test::Preview::jpeg_old, 640, 480, true};
  testing::MessageLog log;
  int file = 0;
  auto make = [&](const std::vector<uint8_t>& jpeg, bool as_preview, const std::string& cache_path) {
    const std::string name = folder.path() + "/stream-" + std::to_string(++file) + (as_preview ? ".dng" : ".jpg");
    gui_test::WriteFile(name, as_preview ? gui_test::MakeDngWithPreview(layout, jpeg) : jpeg);
    return MakeThumbnail(name, cache_path.empty() ? "" : MakeThumbnailCachePath(name, cache_path), nullptr);
  };
  for (const test_support::JpegCoding& coding : test_support::EveryCodingOfADetailedPhotograph()) {
    SCOPED_TRACE(coding.what);
    const std::vector<uint8_t> whole = test_support::ArithmeticJpeg(coding.options);
    ASSERT_FALSE(whole.empty());
    for (const bool as_preview : {true, false}) {
      SCOPED_TRACE(as_preview ? "a raw file's preview" : "a .jpg");
      const std::optional<Thumbnail> clean = make(whole, as_preview, "");
      ASSERT_TRUE(clean);
      EXPECT_EQ(clean->from_preview, as_preview);
      for (const size_t lost : {size_t(512), size_t(4096), size_t(16384)})
        EXPECT_FALSE(make(test_support::WithTheLastBytesLost(whole, lost), as_preview, cache))
            << "the last " << lost << " bytes lost";
      const std::optional<Thumbnail> padded =
          make(test_support::WithBytesBeforeTheEnd(whole, std::vector<uint8_t>(300, 0)), as_preview, "");
      if (!padded) {
        ADD_FAILURE() << "300 zero bytes after its data: no thumbnail";
        continue;
      }
      EXPECT_EQ(padded->from_preview, as_preview);
      EXPECT_EQ(padded->fitted.width, clean->fitted.width);
      EXPECT_TRUE(padded->fitted.pixels == clean->fitted.pixels) << "300 zero bytes after its data: another picture";
    }
  }
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(log.Take().empty()) << "an unusable preview is not a corrupt file";
}

// The JPEG with an EXIF thumbnail (IFD1's JPEG) in an APP1 segment after its
// start-of-image marker, as cameras write it.
std::vector<uint8_t> WithExifThumbnail(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& thumbnail) {
  constexpr uint32_t kThumbnailAt = 512;  // from the TIFF header
  testing::TiffBuilder tiff;
  tiff.ifd().ascii(271, "Camera maker").ascii(272, "Camera");
  tiff.add_ifd().shorts(259, {6}).longs(513, {kThumbnailAt}).longs(514, {uint32_t(thumbnail.size())});
  tiff.blob(kThumbnailAt, thumbnail);
  const std::vector<uint8_t> structure = tiff.build();
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t length = 2 + 6 + structure.size();
  out.insert(out.end(), {uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0});
  out.insert(out.end(), structure.begin(), structure.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A .jpg whose own picture cannot be read (cut short, damaged: opening it
// says it may be corrupt) gets no thumbnail, so that the strip marks it as a
// file without a picture: its EXIF thumbnail (green here) once stood in for
// it and looked whole. The file whole gets its own picture's thumbnail; a
// JPEG only too large for the thumbnail's decode (a progressive one of 50
// megapixels, which a window opens) still shows its EXIF thumbnail.
TEST(ThumbnailMaking, AJpegWhosePictureCannotBeReadIsNotStoodInForByItsExifThumbnail) {
  TempFolder folder;
  test_support::ArithmeticJpegOptions o;
  o.huffman = true;
  o.h_sampling = 2;
  o.v_sampling = 1;
  o.grey_corner = true;
  const std::vector<uint8_t> photo = test_support::ArithmeticJpeg(o);
  const std::vector<uint8_t> green = gui_test::SolidJpeg(160, 120, gui_test::Rgb{0, 200, 0});
  test_support::ZeroJpegOptions huge;
  huge.width = 8192;
  huge.height = 6144;
  huge.progressive = true;
  std::vector<uint8_t> lost;
  for (int percent = 20; percent <= 80 && lost.empty(); percent += 10) {
    lost = test_support::WithLostSector(photo, percent / 100.0, 4096);
    if (!test_support::ReportsDamage(test_support::DecodedByTheLibrary(lost))) lost.clear();
  }
  ASSERT_FALSE(lost.empty());
  auto greenish = [](const Thumbnail& t) {
    double green_sum = 0, red_sum = 0;
    for (size_t i = 0; i + 2 < t.fitted.pixels.size(); i += 3) {
      red_sum += t.fitted.pixels[i];
      green_sum += t.fitted.pixels[i + 1];
    }
    return green_sum > 3 * red_sum;
  };
  testing::MessageLog log;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } unreadable[] = {
      {"cut.jpg", std::vector<uint8_t>(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() / 2))},
      {"lost-sector.jpg", lost},
      {"bad-code.jpg", test_support::WithBadHuffmanCode(photo)},
      {"left-over.jpg", test_support::WithDataBeforeTheEnd(photo, 57)},
  };
  for (const auto& c : unreadable) {
    const std::string path = folder.path() + "/" + c.name;
    gui_test::WriteFile(path, WithExifThumbnail(c.bytes, green));
    const std::optional<Thumbnail> made = MakeThumbnail(path, "", nullptr);
    EXPECT_FALSE(made) << c.name << ": a thumbnail from "
                       << (made && greenish(*made) ? "its EXIF thumbnail" : "its damaged picture");
  }
  const std::string readable = folder.path() + "/photo.jpg";
  gui_test::WriteFile(readable, WithExifThumbnail(photo, green));
  const std::optional<Thumbnail> own = MakeThumbnail(readable, "", nullptr);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->from_preview);
  EXPECT_FALSE(greenish(*own)) << "the EXIF thumbnail, not the picture";
  const std::string too_large = folder.path() + "/huge-progressive.jpg";
  gui_test::WriteFile(too_large, WithExifThumbnail(test_support::ZeroJpeg(huge), green));
  const std::optional<Thumbnail> stand_in = MakeThumbnail(too_large, "", nullptr);
  ASSERT_TRUE(stand_in) << "the EXIF thumbnail of a JPEG too large for the thumbnail's decode";
  EXPECT_TRUE(greenish(*stand_in));
  EXPECT_TRUE(log.Take().empty());
}

TEST(ThumbnailMaking, FilesWithoutAPictureGiveNothing) {
  TempFolder folder;
  testing::MessageLog log;
  EXPECT_FALSE(MakeThumbnail(folder.file("empty.dng", ""), "", nullptr));
  EXPECT_FALSE(MakeThumbnail(folder.file("text.nef", std::string(4000, 'q')), "", nullptr));
  EXPECT_FALSE(MakeThumbnail(folder.file("empty.jpg", ""), "", nullptr));
  fs::create_directory(folder.path() + "/folder.jpg");
  EXPECT_FALSE(MakeThumbnail(folder.path() + "/folder.jpg", "", nullptr));
  // A file that does not open is passed over at once, not tried for seconds
  // while the files after it wait; a stop request gives up any file.
  for (const bool stopping : {false, true}) {
    std::atomic<bool> stop{stopping};
    const long switches = test_support::VoluntarySwitches();
    EXPECT_FALSE(MakeThumbnail(folder.path() + "/gone.cr2", "", &stop));
    EXPECT_EQ(test_support::VoluntarySwitches(), switches) << stopping << ": it waited";
  }
}

}  // namespace
}  // namespace halvex
