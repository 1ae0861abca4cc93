/*
 * Tests the cache of calibration profiles against small files it writes itself. The fixture points
 * the global data folder at a temporary one for each test and puts the old value back afterwards.
 * Lookups then read from its Kalib folder, and the count of open attempts shows whether the cache
 * or the disk answered.
 */
#include "rawconverterlib/camera/calibration_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app_globals.h"
#include "support/engine_files.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class CalibrationCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_strDataFolder;
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("halvex-kalib-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "Kalib");
    g_strDataFolder = dir_;
  }
  void TearDown() override {
    g_strDataFolder = saved_;
    fs::remove_all(dir_);
  }
  void Profile(const std::string& model, uint32_t hues, float shift) {
    test_support::WriteBytes(dir_ / "Kalib" / model, test_support::MakeCalibrationProfile(hues, 2, 1, shift));
  }
  fs::path saved_;
  fs::path dir_;
};

TEST_F(CalibrationCacheTest, EachProfileIsParsedOnceAndCopiedAfterwards) {
  Profile("EOS Test", 6, 3.5f);
  CalibrationCache cache;
  HueSatMap first, second;
  cache.Lookup("EOS Test", first);
  ASSERT_EQ(first.hue_divisions, 6);
  EXPECT_EQ(first.saturation_divisions, 2);
  EXPECT_EQ(first.value_divisions, 1);
  // 6 hues * 2 saturations * 1 value, with three numbers for each entry: 36.
  ASSERT_EQ(first.table1.size(), 6u * 2 * 3);
  EXPECT_FLOAT_EQ(first.table1[0], 3.5f);
  EXPECT_TRUE(first.table2.empty());
  // The file is gone; the second image of the model still gets the map.
  fs::remove(dir_ / "Kalib" / "EOS Test");
  cache.Lookup("EOS Test", second);
  EXPECT_EQ(cache.ProfileOpenAttempts(), 1);
  EXPECT_EQ(second.table1, first.table1);
  EXPECT_EQ(second.hue_divisions, 6);
}

TEST_F(CalibrationCacheTest, ModelsWithoutProfileAreRememberedAndCaseMatters) {
  Profile("Mixed Case", 4, 1.0f);
  CalibrationCache cache;
  HueSatMap map;
  cache.Lookup("MIXED CASE", map);
  EXPECT_EQ(map.hue_divisions, 0);
  EXPECT_TRUE(map.table1.empty());
  cache.Lookup("MIXED CASE", map);
  EXPECT_EQ(cache.ProfileOpenAttempts(), 1);  // one failed open, then none
  cache.Lookup("Mixed Case", map);
  EXPECT_EQ(map.hue_divisions, 4);
  // The failed lookup is remembered under its own spelling, so the right one still opens the file:
  // one more attempt.
  EXPECT_EQ(cache.ProfileOpenAttempts(), 2);
}

TEST_F(CalibrationCacheTest, ProfileWithoutMapGivesNoMapAfterOneWithAMap) {
  Profile("With Map", 4, 2.0f);
  test_support::WriteBytes(dir_ / "Kalib" / "No Map", test_support::MakeCalibrationProfile(0, 0, 0, 0));
  CalibrationCache cache;
  HueSatMap map;
  cache.Lookup("With Map", map);
  ASSERT_EQ(map.hue_divisions, 4);
  HueSatMap none;
  cache.Lookup("No Map", none);
  EXPECT_EQ(none.hue_divisions, 0);
  EXPECT_TRUE(none.table1.empty());
}

TEST_F(CalibrationCacheTest, ModelTextsNamingOtherFoldersOpenNothing) {
  // A complete profile, so that following ".." out of Kalib would show as 4 hue divisions.
  test_support::WriteBytes(dir_ / "outside", test_support::MakeCalibrationProfile(4, 2, 1, 1.0f));
  CalibrationCache cache;
  HueSatMap map;
  cache.Lookup("../outside", map);
  cache.Lookup("", map);
  EXPECT_EQ(map.hue_divisions, 0);
  EXPECT_EQ(cache.ProfileOpenAttempts(), 0);
}

}  // namespace
}  // namespace halvex
