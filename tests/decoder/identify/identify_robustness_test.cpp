// Identification of damaged headers: whatever the bytes, it returns or
// abandons the file, and never leaves a state that claims a loadable file
// without a loader.
#include <gtest/gtest.h>

#include <random>

#include "support/ident_fixtures.h"

namespace halvex {
namespace {

using testing::DecoderOnBytes;
using testing::FileBytes;

// Each seed carries a signature or a few header fields, so that damaged copies can still get past
// recognition and into a parser, which purely random bytes would seldom do.
std::vector<FileBytes> seeds() {
  std::vector<FileBytes> out;
  out.push_back(FileBytes(64).bytes(0, {0x00, 0x01, 0x00, 0x01, 0x00, 0x40}).text(6, "NOKIA"));
  out.push_back(FileBytes(320).text(0, "NOKIARAW").u32le(300, 4096).u32le(304, 6500).u16le(308, 100).u16le(310, 50));
  out.push_back(FileBytes(800).text(0, "ARRI").u32le(20, 2880).u32le(24, 1620));
  out.push_back(FileBytes(2200).text(0, "XPDS").text0(2048, "Canon"));
  out.push_back(FileBytes(80).text(25, "ARECOYK"));
  out.push_back(FileBytes(256).text(0, "FUJIFILM").u32be(84, 200).u32be(100, 160).u32be(120, 1));
  out.push_back(FileBytes(64).bytes(0, {0xFF, 0xD8, 0xFF, 0xE1}).u16be(4, 16).text(6, "Exif"));
  out.push_back(FileBytes(64).text(0, "II").u32le(2, 26).text(6, "HEAPCCDR"));
  out.push_back(FileBytes(64).text0(0, "qktk"));
  out.push_back(FileBytes(64).text(4, "RED1"));
  out.push_back(FileBytes(64).text(4, "ftypqt   "));
  out.push_back(FileBytes(64).text(0, "MMMM"));
  return out;
}

TEST(IdentifyRobustness, DamagedHeadersNeverClaimALoadableFileWithoutALoader) {
  // The fixed seed makes a failure repeatable, as the standard defines the generator's output.
  // Adding or reordering calls to random() changes the inputs that follow.
  std::mt19937 random(12345);
  for (const FileBytes& seed : seeds()) {
    for (int round = 0; round < 60; ++round) {
      FileBytes f = seed;
      const int flips = 1 + int(random() % 8);
      for (int i = 0; i < flips; ++i) {
        const size_t at = random() % f.size();
        f.u8(at, uint8_t(random()));
      }
      // About one copy in four is also cut. The remainder is below the current size, so the file
      // always gets shorter and may become empty.
      if (random() % 4 == 0) f.resize(random() % f.size());
      for (auto kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
        if (f.size() == 0 && kind == DecoderInstanceKind::thumbnail) continue;
        DecoderOnBytes d(f, kind);
        ::testing::internal::CaptureStderr();
        // The exception is caught before the capture ends, so the capture is closed on both paths;
        // gtest allows only one at a time.
        try {
          d.identify();
        } catch (int code) {
          EXPECT_EQ(code, 1);
          EXPECT_EQ(d->raw_image_count, 0u);
        }
        ::testing::internal::GetCapturedStderr();
        // The reverse is not required: a lossy DNG keeps a stub loader with a count of 0.
        if (d->raw_image_count != 0) {
          EXPECT_NE(d->load_raw, nullptr);
        }
      }
    }
  }
}

}  // namespace
}  // namespace halvex
