// The built-in colour data of known cameras, looked up by make and model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvex {

struct CameraMatrixRow {
  // Beginning of "make model" that the row applies to; the first row whose
  // prefix matches wins, so longer prefixes come before shorter ones.
  const char* prefix;
  uint16_t black;    // 0: keep the file's black level
  uint16_t maximum;  // 0: keep the file's white level
  // Camera-from-XYZ, 4 rows x 3 columns in units of 1/10000; the fourth row
  // is zero for three-colour cameras, element 0 = 0 means no matrix.
  int16_t xyz_to_camera[12];
};

// Generated at build time from data/camera-matrices.tsv.
extern const CameraMatrixRow camera_matrix_table[586];
extern const size_t camera_matrix_table_size;

// The first row whose prefix begins `name`, or -1. The rows are indexed once
// by prefix, and a name is looked up at each length a prefix has instead of
// compared with every row; `lookups`, when given, is increased by the
// look-ups made.
int camera_matrix_row_for(std::string_view name, uint32_t* lookups = nullptr);

}  // namespace halvex
