#include "core/app_globals.h"

#include "platform/executable_path.h"

namespace halvex {

// Start-up may set it again; until then it already points at the right folder,
// so that tools and tests find the data without the application's start-up.
std::filesystem::path g_strDataFolder = DataFolderBesideExecutable();
std::atomic<int32_t> g_nColorSpace{0};
bool g_bMonitorProfile = false;
std::string g_szMonitorProfilePath;

std::filesystem::path DataFolderBesideExecutable() {
  const std::string folder = platform::executable_folder();
  if (folder.empty()) return {};
  return std::filesystem::path(folder) / "Program Data";
}

}  // namespace halvex
