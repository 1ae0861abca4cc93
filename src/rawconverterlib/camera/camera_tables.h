// The two constant camera tables: the supported-camera table (model names
// with their noise figures) and the camera colour-profile table (colour
// matrices and sensor geometry per camera). Both are generated at build time
// from the data files in data/ and end with a row whose name is empty or null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex {

// One supported camera model and its noise figures in decibels; a larger
// figure means less noise.
struct CameraRecord {
  const char* model;  // as the decoder reports it; "" ends the table
  float noise_db_iso200;
  float noise_db_iso400;
};

// 395 models and the terminating row with an empty model.
inline constexpr std::size_t kCameraRecordCount = 396;
extern const CameraRecord g_aCameraRecords[kCameraRecordCount];

// Colour matrices and sensor geometry of one camera.
struct CameraProfileEntry {
  const char* name;  // make and model joined by one blank; null ends the table
  // XYZ to camera, four channel rows of X, Y, Z weights: for 2856 K and for D65.
  float color_matrix1[4][3];
  float color_matrix2[4][3];
  int32_t active_area[4];  // top, left, bottom, right in raw pixels
  int32_t crop_size[2];    // width, height of the default crop
  int32_t crop_origin[2];  // x, y of the default crop inside the active area
};

// 436 rows and the terminating row with a null name.
inline constexpr std::size_t kCameraProfileCount = 437;
extern const CameraProfileEntry g_aCameraProfiles[kCameraProfileCount];

}  // namespace halvex
