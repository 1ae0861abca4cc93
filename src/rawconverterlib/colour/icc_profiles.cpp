/*
 * Fills process-wide globals with profile bytes, each part behind its own null check, so a
 * repeated call does work only for the parts still missing. The Adobe RGB bytes come from disk
 * through a size-limited, validated read. The sRGB bytes are serialised from a Little CMS handle,
 * so that handle has to exist first.
 */
#include "rawconverterlib/colour/icc_profiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"

namespace halvex {

cmsHPROFILE g_hSRGBProfile = nullptr;
uint8_t* g_pAdobeRGBProfile = nullptr;
int32_t g_nAdobeRGBProfileSize = 0;
uint8_t* g_pSRGBProfile = nullptr;
uint32_t g_nSRGBProfileSize = 0;

namespace {

// Larger files are not taken for a working-space profile.
constexpr long kMaxProfileFileBytes = 4L * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or empty with a report on failure.
std::vector<uint8_t> ReadProfileFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFileStream(path));
  if (!file) {
    std::fprintf(stderr, "ICC profile not found: %s\n", platform::DisplayName(path).c_str());
    return {};
  }
  std::vector<uint8_t> bytes;
  uint8_t block[16384];
  size_t n;
  // The limit is tested after each append, so the vector overshoots it by at most one block. A
  // file of exactly 4194304 bytes passes; one byte more is rejected.
  while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
    bytes.insert(bytes.end(), block, block + n);
    if (long(bytes.size()) > kMaxProfileFileBytes) {
      std::fprintf(stderr, "ICC profile too large: %s\n", platform::DisplayName(path).c_str());
      return {};
    }
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells a complete read
  // from a truncated one.
  if (std::ferror(file.get())) {
    std::fprintf(stderr, "ICC profile could not be read: %s\n", platform::DisplayName(path).c_str());
    return {};
  }
  // Only a profile that Little CMS accepts is embedded.
  cmsHPROFILE check = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  if (!check) {
    std::fprintf(stderr, "Not a valid ICC profile: %s\n", platform::DisplayName(path).c_str());
    return {};
  }
  cmsCloseProfile(check);
  return bytes;
}

}  // namespace

void LoadEmbeddableIccProfiles() {
  if (g_hSRGBProfile == nullptr) {
    g_hSRGBProfile = cmsCreate_sRGBProfile();
    if (!g_hSRGBProfile) std::fprintf(stderr, "The sRGB profile could not be created.\n");
  }

  if (g_pAdobeRGBProfile == nullptr) {
    g_nAdobeRGBProfileSize = 0;
    const std::vector<uint8_t> bytes = ReadProfileFile(g_strDataFolder / kAdobeRgbProfileFileName);
    if (!bytes.empty()) {
      auto* buffer = new uint8_t[bytes.size()];
      std::copy(bytes.begin(), bytes.end(), buffer);
      // The size limit keeps this cast within int32_t. The pointer is set last, once the copy and
      // its length are complete.
      g_nAdobeRGBProfileSize = int32_t(bytes.size());
      g_pAdobeRGBProfile = buffer;
    }
  }

  if (g_pSRGBProfile == nullptr && g_hSRGBProfile != nullptr) {
    g_nSRGBProfileSize = 0;
    cmsUInt32Number needed = 0;
    // With a null buffer the call only reports the size needed; the second call then fills a
    // buffer of that size.
    if (cmsSaveProfileToMem(g_hSRGBProfile, nullptr, &needed) && needed > 0) {
      auto buffer = std::make_unique<uint8_t[]>(needed);
      cmsUInt32Number written = needed;
      if (cmsSaveProfileToMem(g_hSRGBProfile, buffer.get(), &written) && written > 0 && written <= needed) {
        // The length is the one the second call reported, which may be below the allocation.
        // Releasing hands the array to the global; had the call failed, the unique_ptr would have
        // freed it.
        g_nSRGBProfileSize = written;
        g_pSRGBProfile = buffer.release();
      }
    }
    if (!g_pSRGBProfile) std::fprintf(stderr, "The sRGB profile could not be serialised.\n");
  }
}

}  // namespace halvex
