// Lookups in the camera tables by the decoder's make and model texts: the
// colour-profile row, the support check and the noise figures. Names are
// compared as keys: lower case, with the first " digital" erased.
#pragma once

#include <string>
#include <string_view>

#include "rawconverterlib/camera/camera_tables.h"

namespace halvex {

// Lower-cases ASCII capitals in place; other bytes stay as they are.
void StringToLower(std::string& text);

// The comparison key of a camera name: lower case, first " digital" erased.
std::string NormalizeModelKey(std::string_view text);

// The first colour-profile row of this camera, or null. Null texts count as
// empty.
const CameraProfileEntry* FindCameraProfileEntry(const char* make, const char* model);

// False only for a model of a checked make that the supported-camera table
// does not list.
bool IsCameraSupported(const char* make, const char* model);

// On a match writes the model's figures at ISO 200 and ISO 400 and returns
// true; otherwise writes nothing and returns false.
bool GetCameraNoiseFigures(const char* model, float* noise_db_iso200, float* noise_db_iso400);

// One pass over the supported-camera table for a normalised key; with
// allow_suffix a row also matches when the key is its name followed by one
// letter a to z.
bool FindCameraRecord(std::string key, float* noise_db_iso200, float* noise_db_iso400, bool allow_suffix);

}  // namespace halvex
