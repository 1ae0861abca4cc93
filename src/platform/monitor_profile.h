// The ICC profile of the display, as the desktop publishes it.
#pragma once

#include <cstdint>
#include <vector>

namespace halvex::platform {

// The profile bytes of the default X11 screen (the root window's _ICC_PROFILE
// property); empty when there is no display, no such property or no X11
// library on the system.
std::vector<uint8_t> read_monitor_icc_profile();

}  // namespace halvex::platform
