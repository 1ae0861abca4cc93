#include "core/app_globals.h"

#include <filesystem>

#include "platform/executable_path.h"

namespace halvex {

// Start-up may set it again; until then it already points at the right folder,
// so that tools and tests find the data without the application's start-up.
std::wstring g_strDataFolder = DataFolderBesideExecutable();
int32_t g_nColorSpace = 0;
bool g_bMonitorProfile = false;
std::string g_szMonitorProfilePath;

std::wstring DataFolderBesideExecutable() {
  const std::string folder = platform::executable_folder();
  if (folder.empty()) return {};
  const std::wstring wide = WidePath(folder);
  if (wide.empty()) return {};
  std::wstring result = wide;
  if (result.back() != kPathSeparator) result += kPathSeparator;
  return result + L"Program Data";
}

std::string NarrowPath(const std::wstring& path) {
  try {
    return std::filesystem::path(path).string();
  } catch (const std::exception&) {
    return {};
  }
}

std::wstring WidePath(const std::string& path) {
  try {
    return std::filesystem::path(path).wstring();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace halvex
