// Finding the display's ICC profile at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// Asks the desktop for the display's profile and, when there is one that is
// not sRGB, stores it in a private file and sets g_bMonitorProfile and
// g_szMonitorProfilePath. Returns g_bMonitorProfile. Call once on the main
// thread before the engine exists.
bool DetectMonitorProfile();

// The decision on given profile bytes: true when they are a valid profile
// whose description does not mention sRGB.
bool IsNonSrgbMonitorProfile(const std::vector<uint8_t>& profile);

}  // namespace halvex
