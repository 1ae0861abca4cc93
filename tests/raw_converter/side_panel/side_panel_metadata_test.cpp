// The metadata list of real camera files against what exiftool reads.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/current_extension.h"
#include "decoder/decoder.h"
#include "decoder/input/raw_file_stream.h"
#include "decoder/load_protocol.h"
#include "platform/file_names.h"
#include "raw_converter/side_panel/side_panel.h"
#include "support/time_zones.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// exiftool's numeric values of a few tags; empty when exiftool is missing.
std::map<std::string, std::string> Exiftool(const std::string& path) {
  std::map<std::string, std::string> tags;
  const std::string command =
      "exiftool -n -s -s -s -f -Make -Model -ISO -ExposureTime -FNumber -FocalLength '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return tags;
  const char* names[] = {"Make", "Model", "ISO", "ExposureTime", "FNumber", "FocalLength"};
  char line[512];
  for (const char* name : names) {
    if (std::fgets(line, sizeof line, pipe) == nullptr) break;
    std::string value(line);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    tags[name] = value;
  }
  pclose(pipe);
  return tags;
}

bool Identify(const std::string& path) {
  Decoder& d = main_decoder();
  set_current_extension(platform::LowerExtension(path));
  RawFileStream* stream = raw_stream_open_mapped(path, "rb");
  if (stream == nullptr) return false;
  bool ok = true;
  try {
    d.input = DecoderInput(stream);
    prepare_main_instance(d);
    d.input_path = path;
    d.identify_guarded();
  } catch (...) {
    ok = false;
  }
  d.input = DecoderInput();
  d.input_path.clear();
  raw_stream_close(stream);
  return ok;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ValueOf(const std::vector<MetadataRow>& rows, const std::string& label) {
  for (const MetadataRow& row : rows) {
    if (row.label == label) return row.value;
  }
  return "<none>";
}

TEST(SidePanelMetadata, ListShowsWhatExiftoolReads) {
  const std::string folder = std::string(HALVEX_SAMPLES_DIR) + "/exiftool";
  if (!fs::exists(folder)) GTEST_SKIP() << "no samples at " << folder;
  if (Exiftool(folder + "/Nikon.nef").empty()) GTEST_SKIP() << "exiftool is not installed";
  int compared = 0;
  for (const char* name : {"Nikon.nef", "CanonRaw.cr2", "Panasonic.rw2", "DNG.dng"}) {
    const std::string path = folder + "/" + name;
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(name);
    const auto tags = Exiftool(path);
    ASSERT_TRUE(Identify(path));
    const ImageMetadata m = ShotDetailsOf(main_decoder());
    const std::vector<MetadataRow> rows = MetadataRows(m);
    // Makes are normalised by the decoder ("NIKON CORPORATION" -> "NIKON").
    const std::string make = ValueOf(rows, "Camera");
    EXPECT_FALSE(make.empty());
    EXPECT_NE(Upper(tags.at("Make")).find(Upper(make.substr(0, 4))), std::string::npos)
        << make << " vs " << tags.at("Make");
    if (tags.at("ISO") != "-") {
      EXPECT_EQ(ValueOf(rows, "ISO speed"), tags.at("ISO"));
    }
    if (tags.at("ExposureTime") != "-") {
      const float t = std::stof(tags.at("ExposureTime"));
      EXPECT_EQ(ValueOf(rows, "Exposure"), ExposureText(t));
    }
    if (tags.at("FNumber") != "-") {
      char text[32];
      std::snprintf(text, sizeof text, "f/%1.1f", std::roundf(std::stof(tags.at("FNumber")) * 10) * 0.1f);
      EXPECT_EQ(ValueOf(rows, "Aperture"), text);
    }
    if (tags.at("FocalLength") != "-") {
      char text[32];
      std::snprintf(text, sizeof text, "%1.1f mm", std::stof(tags.at("FocalLength")));
      EXPECT_EQ(ValueOf(rows, "Focal length"), text);
    }
    // The model is the row below the make.
    EXPECT_FALSE(m.model.empty());
    EXPECT_NE(Upper(tags.at("Model")).find(Upper(m.model.substr(m.model.rfind(' ') + 1))), std::string::npos)
        << m.model << " vs " << tags.at("Model");
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// exiftool's DateTimeOriginal as its text shows it; empty when it has none
// (or exiftool is missing).
std::string ExiftoolDate(const std::string& path) {
  const std::string command = "exiftool -s -s -s -d '%Y:%m:%d %H:%M:%S' -DateTimeOriginal '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  std::string value = std::fgets(line, sizeof line, pipe) ? line : "";
  pclose(pipe);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// A date shows as the camera's own clock in every zone, as exiftool shows it.
class SidePanelDates : public testing::EveryZoneTest {};
HALVEX_IN_EVERY_ZONE(SidePanelDates);

// Every sample with a capture time shows it as "Date taken", in the form of
// the EXIF dates (Canon's CRW files keep it as a count of seconds, as
// exiftool reads it); a sample without one shows none, whatever the sample
// before had.
TEST_P(SidePanelDates, EveryFileWithACaptureTimeShowsIt) {
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR);
  if (!fs::exists(samples)) GTEST_SKIP() << "no samples at " << samples;
  const bool exiftool = !ExiftoolDate(samples.string() + "/exiftool/Nikon.nef").empty();
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(samples)) {
    const std::string extension = Upper(entry.path().extension().string());
    if (entry.is_regular_file() && extension != ".TXT" && extension != ".MD" && extension != ".TSV" &&
        extension != ".PNG" && extension != ".GZ")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  int crw = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    if (!Identify(file.string())) continue;
    const Decoder& d = main_decoder();
    const std::string shown = ValueOf(MetadataRows(ShotDetailsOf(d)), "Date taken");
    const bool dated = d.timestamp_text[0] != 0 || d.capture_time > 0;
    EXPECT_EQ(shown.empty(), !dated) << shown;
    // The EXIF text shows as stored; a CRW file's seconds as exiftool reads them.
    if (Upper(file.extension().string()) == ".CRW") {
      ++crw;
      EXPECT_EQ(shown.size(), 19u) << shown;
      if (exiftool) {
        EXPECT_EQ(shown, ExiftoolDate(file.string()));
      }
    }
  }
  EXPECT_GT(crw, 0);
}

}  // namespace
}  // namespace halvex
