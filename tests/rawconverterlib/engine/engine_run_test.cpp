// The headless engine driver as a developer runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_files.h"
#include "support/run_tool.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using testing::OutputLines;

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

TEST(EngineRun, OneLinePerFileWithSizeTimesOrTheFailure) {
  ASSERT_TRUE(fs::exists(testing::EngineDriver())) << testing::EngineDriver();
  const fs::path dir = fs::temp_directory_path() / ("halvex-engine-run-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  test_support::TestDngOptions options;
  options.cols = 404;
  test_support::WriteBytes(dir / "scene.dng", test_support::MakeTestDng(options));
  test_support::WriteBytes(dir / "text.dng", std::vector<uint8_t>(350000, 'a'));

  const auto lines =
      OutputLines(testing::RunTool(testing::EngineDriver(), {(dir / "scene.dng").string(), (dir / "text.dng").string(),
                                                             (dir / "scene.dng").string()}));
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i : {size_t(0), size_t(2)}) {
    EXPECT_TRUE(Has(lines[i], "\"ok\":true")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"width\":388,\"height\":384")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"preview_ms\":")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"full_ms\":")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"peak_rss_mb\":")) << lines[i];
    EXPECT_TRUE(Has(lines[i], "\"stages\":[\"loading\",\"preview\",\"full\"")) << lines[i];
  }
  EXPECT_TRUE(Has(lines[1], "\"ok\":false")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"error\":\"An error occurred while trying to load image. The file may be corrupt.\""))
      << lines[1];

  // Rapid requests: only the last file is reported, loaded.
  options.cols = 410;
  test_support::WriteBytes(dir / "last.dng", test_support::MakeTestDng(options));
  const auto rapid = OutputLines(testing::RunTool(testing::EngineDriver(), {"--rapid", (dir / "scene.dng").string(),
                                                       (dir / "text.dng").string(), (dir / "last.dng").string()}));
  ASSERT_EQ(rapid.size(), 1u);
  EXPECT_TRUE(Has(rapid[0], "last.dng\",\"ok\":true")) << rapid[0];
  EXPECT_TRUE(Has(rapid[0], "\"width\":394")) << rapid[0];
  fs::remove_all(dir);
}

// A raw file cut short loads what it holds and says so in its line; it saves
// like any other. The whole file says nothing of the kind.
TEST(EngineRun, AFileCutShortLoadsWithAWarningAndStillSaves) {
  const fs::path dir = fs::temp_directory_path() / ("halvex-engine-run-cut-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  test_support::TestDngOptions options;
  options.cols = 640;
  options.rows = 480;
  options.bits = 16;
  std::vector<uint8_t> bytes = test_support::MakeTestDng(options);
  test_support::WriteBytes(dir / "whole.dng", bytes);
  bytes.resize(bytes.size() * 2 / 3);
  test_support::WriteBytes(dir / "cut.dng", bytes);
  const std::string warning = "\"warning\":\"Part of this picture could not be read: the file is damaged or incomplete.\"";

  const auto lines = OutputLines(
      testing::RunTool(testing::EngineDriver(), {(dir / "whole.dng").string(), (dir / "cut.dng").string()}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(Has(lines[0], "\"warning\"")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "\"ok\":true")) << lines[1];
  EXPECT_TRUE(Has(lines[1], warning)) << lines[1];

  const fs::path saved = dir / "cut.png";
  const auto exported =
      OutputLines(testing::RunTool(testing::EngineDriver(), {"--export", saved.string(), (dir / "cut.dng").string()}));
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_TRUE(Has(exported[0], "\"export_ok\":true")) << exported[0];
  EXPECT_TRUE(Has(exported[0], warning)) << exported[0];
  EXPECT_TRUE(fs::exists(saved));
  fs::remove_all(dir);
}

TEST(EngineRun, SampleFilesLoad) {
  const fs::path samples = fs::path(HALVEX_SAMPLES_DIR);
  if (!fs::exists(samples / "dng")) GTEST_SKIP() << "no sample folder at " << samples;
  // The decoder's PPG keeps the run short; the engine tests cover the other methods.
  std::vector<std::string> files = {"--demosaic", "3"};
  for (const auto& entry : fs::directory_iterator(samples / "dng"))
    if (entry.path().extension() == ".dng") files.push_back(entry.path().string());
  const fs::path crw = samples / "digicam_corpus/Canon_PowerShot_S40_CRW_0101.CRW";
  if (fs::exists(crw)) files.push_back(crw.string());
  const auto lines = OutputLines(testing::RunTool(testing::EngineDriver(), files));
  ASSERT_EQ(lines.size(), files.size() - 2);
  for (const std::string& line : lines) EXPECT_TRUE(Has(line, "\"ok\":true")) << line;
}

}  // namespace
}  // namespace halvex
