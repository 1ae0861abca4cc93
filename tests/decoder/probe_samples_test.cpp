// Every sample raw file goes through identification and loading in both
// instances without a crash; the sanitizer build runs this too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probe/probe.h"

namespace halvex {
namespace {

std::vector<std::string> sample_files() {
  std::vector<std::string> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(HALVEX_SAMPLES_DIR, ec)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(HALVEX_SAMPLES_DIR)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && ext != ".md" && ext != ".tsv" && ext != ".txt" && ext != ".gz" && ext != ".png")
      files.push_back(e.path().string());
  }
  return files;
}

TEST(ProbeSamples, EverySampleFileGivesOneObjectInBothInstances) {
  const auto files = sample_files();
  if (files.empty()) GTEST_SKIP() << "no sample folder";
  for (const std::string& f : files) {
    for (auto instance : {probe::Instance::main, probe::Instance::thumbnail}) {
      probe::ProbeOptions options;
      options.instance = instance;
      options.load = instance == probe::Instance::main;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const std::string line = probe::probe_file(f, options);
      testing::internal::GetCapturedStderr();
      // The probe's standard output is its JSON alone: the decoder's guard
      // and diagnostics go to the standard error stream.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << f;
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.front(), '{') << f;
      EXPECT_EQ(line.back(), '}') << f;
      EXPECT_NE(line.find("\"file\":"), std::string::npos) << f;
    }
  }
}

TEST(ProbeSamples, MissingFileIsAnErrorNotACrash) {
  const std::string line = probe::probe_file("/nonexistent/halvex.cr2", {});
  EXPECT_NE(line.find("\"error\":\"cannot open file\""), std::string::npos) << line;
}

}  // namespace
}  // namespace halvex
