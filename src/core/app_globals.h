// Process-wide values that start-up sets on the main thread before the engine
// exists; afterwards they are only read, except the working colour space.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace halvex {

// The data folder: "Program Data" beside the executable.
extern std::filesystem::path g_strDataFolder;
// The "ColorSpace" preference: 0 sRGB, 1 Adobe RGB (1998). The preferences
// dialog sets it on the GUI thread while the render thread builds colour
// tables and saves with it.
extern std::atomic<int32_t> g_nColorSpace;
// Set when the display has an ICC profile of its own that is not sRGB.
extern bool g_bMonitorProfile;
// Path of that profile (its bytes), set together with g_bMonitorProfile.
extern std::string g_szMonitorProfilePath;

// "Program Data" beside the running executable.
std::filesystem::path DataFolderBesideExecutable();

}  // namespace halvex
