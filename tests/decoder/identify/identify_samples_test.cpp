// What identification says about every sample file whose header holds a make,
// a model and a size, against values read with exiftool; where the decoder's
// algorithms give other values (a cut file, a pruned track, a section that
// counts its border), the table holds what they give and says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "probe/probe.h"
#include "support/sample_files.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Expected values. Make and model are normalised as identification does
// (maker's name shortened, maker's name dropped from the model). raw size:
// exiftool SensorWidth/SensorHeight where it reports them (CIFF, CR2, CR3,
// MRW, RW2, IIQ), else ImageWidth/ImageHeight of the raw image. Visible size:
// exiftool ImageWidth/ImageHeight where that is the raw image's full area;
// kAny where exiftool gives no comparable figure (the camera's JPEG size of a
// CIFF file, a DNG's crop, a Panasonic border).
constexpr int kAny = -1;
struct SampleIdentity {
  const char* file;
  const char* make;
  const char* model;
  int raw_width, raw_height;
  int width, height;
};

const SampleIdentity kSamples[] = {
    {"digicam_corpus/Canon_PowerShot_G2_CRW_0304.CRW", "Canon", "PowerShot G2", 2376, 1728, kAny, kAny},
    {"digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW", "Canon", "PowerShot S40", 2376, 1728, kAny, kAny},
    {"exiv2/exiv2-canon-powershot-s40.crw", "Canon", "PowerShot S40", 2376, 1728, kAny, kAny},
    {"exiftool/CanonRaw.crw", "Canon", "EOS DIGITAL REBEL", 3152, 2068, kAny, kAny},
    {"digicam_corpus/GoPro_HERO7_Black_GOPR8508.GPR", "GoPro", "HERO7 Black", 4000, 3000, 4000, 3000},
    // The Kodak rule names the DC120 and DC50 and sets their stored frames (848 x 976,
    // 768 x 512); exiftool gives the camera's output size instead. The final
    // defaults raise raw_height to the frame's height.
    {"digicam_corpus/Kodak_DC120_P003908_uncompressed.KDC", "Kodak", "DC120", 1280, 976, 848, 976},
    {"digicam_corpus/Kodak_DC120_P003913_good.KDC", "Kodak", "DC120", 1280, 976, 848, 976},
    {"digicam_corpus/Kodak_DC50_DC0008L.KDC", "Kodak", "DC50", 768, 512, 768, 512},
    {"digicam_corpus/Kodak_DC50_DC0010S.KDC", "Kodak", "DC50", 768, 512, 768, 512},
    {"dng/bggr-12bit-linearization.dng", "MKDNG", "Synthetic CFA", 800, 600, 800, 600},
    {"dng/gbrg-16bit-ljpeg-strip-orient8.dng", "MKDNG", "Synthetic CFA", 768, 512, 768, 512},
    {"dng/grbg-12bit-packed-ifd0.dng", "MKDNG", "Synthetic CFA", 640, 480, 640, 480},
    {"dng/rggb-10bit-ljpeg-tiles.dng", "MKDNG", "Synthetic CFA", 800, 600, 800, 600},
    {"exiftool/DNG.dng", "Canon", "EOS 350D DIGITAL", 3516, 2328, kAny, kAny},
    // The D70 rule trims one column from the visible width.
    {"exiftool/Nikon.nef", "Nikon", "D70", 3040, 2014, 3039, 2014},
    {"exiftool/Panasonic.rw2", "Panasonic", "DMC-LX3", 3724, 2754, kAny, kAny},
    {"file-type/fixture-Leica-M10.dng", "Leica", "M10", 5984, 3992, 5984, 3992},
    // exiftool's sample is cut after its metadata: the directory of the raw
    // image (3516 x 2328) is not in the file, so no raw image is found.
    {"exiftool/CanonRaw.cr2", "Canon", "EOS 350D DIGITAL", 0, 0, 0, 0},
    {"exiftool/CanonRaw.cr3", "Canon", "EOS M50", 6288, 4056, kAny, kAny},
    // exiftool reports the sensor as 3584 x 2386; the raw track left in this
    // pruned file describes 3408 x 2272.
    {"exiv2/Canon-R6-pruned.CR3", "Canon", "EOS R6", 3408, 2272, 3408, 2272},
    {"file-type/fixture.cr3", "Canon", "EOS R", 6888, 4546, kAny, kAny},
    {"exiftool/FujiFilm.raf", "Fujifilm", "S5Pro", 4352, 1444, kAny, kAny},
    {"exiftool/Minolta.mrw", "Minolta", "DiMAGE A2", 3272, 2456, kAny, kAny},
    // exiftool gives the cropped output (2268 x 1512); the raw section holds
    // 2304 x 1531, border included.
    {"exiftool/Sigma.x3f", "Sigma", "SD10", 2304, 1531, 2304, 1531},
    {"exiftool/SigmaDP2.x3f", "Sigma", "DP2", kAny, kAny, kAny, kAny},
    {"exiftool/PhaseOne.iiq", "Leaf", "Credo 40", 7372, 5536, kAny, kAny},
    {"exiftool/KyoceraRaw.raw", "Contax", "N Digital", kAny, kAny, kAny, kAny},
};

using testing::read_file;

class IdentifySampleTable : public ::testing::TestWithParam<SampleIdentity> {};

TEST_P(IdentifySampleTable, MakeModelAndSizes) {
  const SampleIdentity& e = GetParam();
  const fs::path path = fs::path(HALVEX_SAMPLES_DIR) / e.file;
  if (!fs::exists(path)) GTEST_SKIP() << "no sample " << path;
  auto d = std::make_unique<Decoder>(DecoderInstanceKind::main);
  testing::DecoderFile f(*d, read_file(path));
  prepare_main_instance(*d);
  d->identify_guarded();
  EXPECT_STREQ(d->make, e.make);
  EXPECT_STREQ(d->model, e.model);
  if (e.raw_width != kAny) {
    EXPECT_EQ(d->raw_width, e.raw_width);
    EXPECT_EQ(d->raw_height, e.raw_height);
  }
  if (e.width != kAny) {
    EXPECT_EQ(d->width, e.width);
    EXPECT_EQ(d->height, e.height);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, IdentifySampleTable, ::testing::ValuesIn(kSamples), [](const auto& info) {
  std::string n = fs::path(info.param.file).filename().string();
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace halvex
