// Process-wide values that start-up sets on the main thread before the engine
// exists; afterwards they are only read.
#pragma once

#include <cstdint>
#include <string>

namespace halvex {

// The data folder: "Program Data" beside the executable, no trailing separator.
extern std::wstring g_strDataFolder;
// The "ColorSpace" preference: 0 sRGB, 1 Adobe RGB (1998).
extern int32_t g_nColorSpace;
// Set when the display has an ICC profile of its own that is not sRGB.
extern bool g_bMonitorProfile;
// Narrow path of that profile, set together with g_bMonitorProfile.
extern std::string g_szMonitorProfilePath;

// The folder separator of this platform, used wherever a path is joined.
inline constexpr wchar_t kPathSeparator = L'/';

// "Program Data" beside the running executable.
std::wstring DataFolderBesideExecutable();

// Narrow (multibyte) form of a wide path; empty when it cannot be represented.
std::string NarrowPath(const std::wstring& path);
// Wide form of a narrow path; empty when it cannot be represented.
std::wstring WidePath(const std::string& path);

}  // namespace halvex
