// The EXIF tags the decoder captured from real camera files, written into a
// JPEG and read back by exiftool next to the same tags of the raw file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "decoder/decoder.h"
#include "decoder/load_protocol.h"
#include "rawconverterlib/export/jpeg_writer.h"
#include "support/file_faults.h"
#include "support/run_tool.h"
#include "support/sample_files.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// exiftool's Exif-directory tags of a file, by name, as numbers.
std::map<std::string, std::string> ExifDirectoryTags(const fs::path& path) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(testing::RunTool("exiftool", {"-S", "-n", "-ExifIFD:all", path.string()}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return tags;
}

class JpegWriterSamples : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegWriterSamples, ExifToolReadsTheCapturedTagsAsInTheRawFile) {
  const fs::path raw = fs::path(HALVEX_SAMPLES_DIR) / GetParam();
  if (!fs::exists(raw)) GTEST_SKIP() << "no sample " << raw;
  if (!testing::ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  auto decoder = std::make_unique<Decoder>(DecoderInstanceKind::main);
  testing::DecoderFile input(*decoder, testing::read_file(raw));
  prepare_main_instance(*decoder);
  decoder->identify_guarded();
  ASSERT_FALSE(decoder->exif_tags.empty());

  testing::ScratchFolder folder;
  std::vector<uint8_t> pixels(32 * 24 * 3, 128);
  const RgbImageRows rows{pixels.data(), 32 * 3, 32, 24, 8, false};
  const auto path = folder / "export.jpg";
  std::string error;
  ASSERT_TRUE(WriteJpegFile(path, rows, {90, true, false}, ExifSourceFromDecoder(*decoder), {}, &error)) << error;

  const auto written = ExifDirectoryTags(path);
  const auto original = ExifDirectoryTags(raw);
  // The captured tags are written (a maker note is read into another group),
  // and each reads as it did in the raw file.
  EXPECT_GE(written.size() + 2, decoder->exif_tags.size());
  size_t compared = 0;
  for (const auto& [name, value] : written) {
    const auto found = original.find(name);
    if (found == original.end()) continue;
    EXPECT_EQ(value, found->second) << name;
    ++compared;
  }
  EXPECT_GE(compared, 5u);
  EXPECT_EQ(testing::RunTool("exiftool", {"-s3", "-Warning", path.string()}), "");
  const std::string make = testing::RunTool("exiftool", {"-s3", "-Make", path.string()});
  EXPECT_EQ(make, std::string(decoder->make) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Samples, JpegWriterSamples,
                         ::testing::Values("exiftool/Nikon.nef", "exiftool/Panasonic.rw2", "exiftool/DNG.dng",
                                           "exiftool/FujiFilm.raf", "exiftool/PhaseOne.iiq"));

}  // namespace
}  // namespace halvex
