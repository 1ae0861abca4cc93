/*
 * Checks how the embeddable Adobe RGB and sRGB profile buffers are built on demand, and that
 * AdobeRGB1998.icc in the data folder holds the right colorimetry. The fixture tests call
 * LoadEmbeddableIccProfiles and inspect the global pointers and sizes it fills. Each of them also
 * points g_strDataFolder elsewhere for one call and puts it back before looking at the result. The
 * last test needs none of those profile globals and reads the file straight through Little CMS.
 */
#include "rawconverterlib/colour/icc_profiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <Eigen/Dense>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "core/app_globals.h"

namespace halvex {
namespace {

// A file that cannot be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator at once. The braces pick the iterator-range constructor, as these
// iterators do not convert to uint8_t.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string AdobeRgbPath() { return g_strDataFolder.native() + "/AdobeRGB1998.icc"; }

// An ICC profile starts with its own total size as a big-endian 32-bit number: the bytes 00 00 02
// 30 give 560. The caller must supply at least four bytes.
uint32_t DeclaredSize(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Each test starts with no profile built. Whatever an earlier test in the
// same process built is set aside meanwhile and put back afterwards.
class EmbeddableIccProfiles : public ::testing::Test {
 protected:
  // The members start out null or 0, so one swap both saves the old value and clears the global.
  void SetUp() override {
    std::swap(handle_, g_hSRGBProfile);
    std::swap(adobe_, g_pAdobeRGBProfile);
    std::swap(adobeSize_, g_nAdobeRGBProfileSize);
    std::swap(srgb_, g_pSRGBProfile);
    std::swap(srgbSize_, g_nSRGBProfileSize);
  }
  // Also runs after a failed ASSERT. What the test built has to be released before the saved
  // values overwrite the only pointers to it: the handle through Little CMS, the two byte buffers
  // with delete[].
  void TearDown() override {
    if (g_hSRGBProfile) cmsCloseProfile(g_hSRGBProfile);
    delete[] g_pAdobeRGBProfile;
    delete[] g_pSRGBProfile;
    g_hSRGBProfile = handle_;
    g_pAdobeRGBProfile = adobe_;
    g_nAdobeRGBProfileSize = adobeSize_;
    g_pSRGBProfile = srgb_;
    g_nSRGBProfileSize = srgbSize_;
  }

 private:
  // During a test these hold the values the globals had before it; they are handed back, not
  // freed.
  cmsHPROFILE handle_ = nullptr;
  uint8_t* adobe_ = nullptr;
  int32_t adobeSize_ = 0;
  uint8_t* srgb_ = nullptr;
  uint32_t srgbSize_ = 0;
};

TEST_F(EmbeddableIccProfiles, BuiltOnceOnDemand) {
  EXPECT_EQ(g_hSRGBProfile, nullptr);
  EXPECT_EQ(g_pAdobeRGBProfile, nullptr);
  EXPECT_EQ(g_pSRGBProfile, nullptr);

  LoadEmbeddableIccProfiles();
  ASSERT_NE(g_hSRGBProfile, nullptr);
  ASSERT_NE(g_pAdobeRGBProfile, nullptr) << AdobeRgbPath();
  ASSERT_NE(g_pSRGBProfile, nullptr);

  // The Adobe RGB buffer is the whole file, with its own length.
  const std::vector<uint8_t> file = ReadFile(AdobeRgbPath());
  // Has to be an ASSERT: std::equal below reads file.size() bytes from a raw pointer and would run
  // past a shorter buffer.
  ASSERT_EQ(size_t(g_nAdobeRGBProfileSize), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), g_pAdobeRGBProfile));

  // The sRGB buffer is the complete serialised profile.
  EXPECT_EQ(DeclaredSize(g_pSRGBProfile), g_nSRGBProfileSize);
  // Declared and stored size could agree on a damaged buffer, so Little CMS has to parse it as
  // well.
  cmsHPROFILE srgb = cmsOpenProfileFromMem(g_pSRGBProfile, g_nSRGBProfileSize);
  ASSERT_NE(srgb, nullptr);
  EXPECT_EQ(cmsGetColorSpace(srgb), cmsSigRgbData);
  cmsCloseProfile(srgb);

  // A second call touches nothing, even with the data folder gone.
  const auto* adobe = g_pAdobeRGBProfile;
  // Equal addresses, sizes and handle after the second call show that nothing was rebuilt, which
  // equal contents alone would not.
  const auto* srgbBytes = g_pSRGBProfile;
  const auto adobeSize = g_nAdobeRGBProfileSize;
  const auto srgbSize = g_nSRGBProfileSize;
  const cmsHPROFILE handle = g_hSRGBProfile;
  const std::filesystem::path folder = g_strDataFolder;
  g_strDataFolder = "/nonexistent/halvex";
  LoadEmbeddableIccProfiles();
  g_strDataFolder = folder;
  EXPECT_EQ(g_pAdobeRGBProfile, adobe);
  EXPECT_EQ(g_pSRGBProfile, srgbBytes);
  EXPECT_EQ(g_nAdobeRGBProfileSize, adobeSize);
  EXPECT_EQ(g_nSRGBProfileSize, srgbSize);
  EXPECT_EQ(g_hSRGBProfile, handle);
}

TEST_F(EmbeddableIccProfiles, MissingFileEmbedsNothingAndIsRetried) {
  const std::filesystem::path folder = g_strDataFolder;
  g_strDataFolder = "/nonexistent/halvex";
  ::testing::internal::CaptureStderr();
  LoadEmbeddableIccProfiles();
  const std::string report = ::testing::internal::GetCapturedStderr();
  // Restored ahead of the expectations, so the real folder is back for the second call below.
  g_strDataFolder = folder;
  EXPECT_EQ(g_pAdobeRGBProfile, nullptr);
  EXPECT_EQ(g_nAdobeRGBProfileSize, 0);
  EXPECT_NE(report.find("/nonexistent/halvex/AdobeRGB1998.icc"), std::string::npos) << report;
  EXPECT_NE(g_pSRGBProfile, nullptr);  // the other profile is built all the same

  // The failed call left the Adobe pointer null, so this one reads the file, although the sRGB
  // profile already exists.
  LoadEmbeddableIccProfiles();
  EXPECT_NE(g_pAdobeRGBProfile, nullptr);
  // The ICC header alone takes 128 bytes, so a real profile is longer.
  EXPECT_GT(g_nAdobeRGBProfileSize, 128);
}

TEST_F(EmbeddableIccProfiles, FileThatIsNoProfileIsRefused) {
  const std::string folder = ::testing::TempDir() + "halvex-icc-test";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so all 700 bytes are on disk before
  // the load. They are more than a header's length but lack the ICC signature, so a mere length
  // test would let them through.
  std::ofstream(folder + "/AdobeRGB1998.icc", std::ios::binary) << std::string(700, 'x');
  const std::filesystem::path saved = g_strDataFolder;
  g_strDataFolder = folder;
  ::testing::internal::CaptureStderr();
  LoadEmbeddableIccProfiles();
  ::testing::internal::GetCapturedStderr();
  g_strDataFolder = saved;
  EXPECT_EQ(g_pAdobeRGBProfile, nullptr);
  EXPECT_EQ(g_nAdobeRGBProfileSize, 0);
  std::filesystem::remove_all(folder);
}

// The committed working-space profile carries the published Adobe RGB (1998)
// colorimetry: D65 white, its three primaries and the gamma 563/256.
TEST(AdobeRgbProfileFile, HasThePublishedPrimariesWhiteAndGamma) {
  cmsHPROFILE h = cmsOpenProfileFromFile(AdobeRgbPath().c_str(), "r");
  ASSERT_NE(h, nullptr) << AdobeRgbPath();
  EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
  EXPECT_EQ(cmsGetPCS(h), cmsSigXYZData);

  // Colorants are stored adapted to D50; the chromatic adaptation tag takes
  // them back to the profile's own white.
  const auto* chad = static_cast<const cmsFloat64Number*>(cmsReadTag(h, cmsSigChromaticAdaptationTag));
  ASSERT_NE(chad, nullptr);
  Eigen::Matrix3d adapt;
  // The tag holds nine numbers row by row: chad[5] is adapt(1, 2).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) adapt(i, j) = chad[i * 3 + j];
  const Eigen::Matrix3d back = adapt.inverse();
  // Undoes the adaptation, then divides by X + Y + Z. A D65 white of (0.9505, 1, 1.0891) sums to
  // 3.0396 and gives x = 0.3127, y = 0.3290.
  auto xy = [&](const cmsCIEXYZ& xyz) {
    const Eigen::Vector3d v = back * Eigen::Vector3d(xyz.X, xyz.Y, xyz.Z);
    return Eigen::Vector2d(v.x() / v.sum(), v.y() / v.sum());
  };

  const auto* white = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigMediaWhitePointTag));
  ASSERT_NE(white, nullptr);
  const Eigen::Vector2d w = xy(*white);
  EXPECT_NEAR(w.x(), 0.3127, 2e-4);
  EXPECT_NEAR(w.y(), 0.3290, 2e-4);

  const struct {
    cmsTagSignature tag;
    double x, y;
  } primaries[] = {
      {cmsSigRedColorantTag, 0.64, 0.33}, {cmsSigGreenColorantTag, 0.21, 0.71}, {cmsSigBlueColorantTag, 0.15, 0.06}};
  for (const auto& p : primaries) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, p.tag));
    ASSERT_NE(xyz, nullptr);
    const Eigen::Vector2d c = xy(*xyz);
    EXPECT_NEAR(c.x(), p.x, 5e-4);
    EXPECT_NEAR(c.y(), p.y, 5e-4);
  }

  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h, tag));
    ASSERT_NE(curve, nullptr);
    // The second argument is the largest deviation from a pure power curve that the estimate
    // accepts; beyond it the function returns -1 and the check fails. The expected value is
    // 2.19921875.
    EXPECT_NEAR(cmsEstimateGamma(curve, 0.001), 563.0 / 256.0, 0.002);
    // One point is evaluated too, as the estimate only describes the curve as a whole: 0.5 maps to
    // about 0.218.
    EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 0.5f), std::pow(0.5, 563.0 / 256.0), 1e-4);
  }
  cmsCloseProfile(h);
}

}  // namespace
}  // namespace halvex
