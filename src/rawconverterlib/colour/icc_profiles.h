// The ICC profiles that exported images embed: Adobe RGB (1998), read from the
// data folder, and sRGB, serialised from Little CMS's built-in profile. Both
// are built by the first call of LoadEmbeddableIccProfiles and kept for the
// rest of the run.
#pragma once

#include <cstdint>

#include <lcms2.h>

namespace halvex {

// Little CMS's built-in sRGB profile; null until the first call.
extern cmsHPROFILE g_hSRGBProfile;
// The whole "AdobeRGB1998.icc" of the data folder; null while not built.
extern uint8_t* g_pAdobeRGBProfile;
// Its length in bytes; 0 while the profile could not be built, which asks
// callers to embed no profile.
extern int32_t g_nAdobeRGBProfileSize;
// The serialised sRGB profile; null while not built.
extern uint8_t* g_pSRGBProfile;
// Its true length in bytes; 0 while it could not be built.
extern uint32_t g_nSRGBProfileSize;

// Builds whatever is not built yet. A profile that cannot be built (missing
// or invalid file, failure of the library) is reported on the error stream
// and left null with length 0; a later call tries again. Called from one
// thread at a time.
void LoadEmbeddableIccProfiles();

// The name of the working-space profile in the data folder.
inline constexpr const char* kAdobeRgbProfileFileName = "AdobeRGB1998.icc";

}  // namespace halvex
