// Camera colour data: the built-in matrices, the conversion of a
// camera-from-XYZ matrix into RGB-from-camera, and the gamma curves.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/current_extension.h"
#include "decoder/decoder.h"
#include "decoder/identify/camera_matrix_table.h"

namespace halvex {

namespace {

// RGB-from-camera matrices of a few old cameras that carry none of their own.
constexpr float kBuiltinMatrices[4][12] = {
    {1.4032f, -0.2231f, -0.1016f, -0.5263f, 1.4816f, 0.017f, -0.0112f, 0.0183f, 0.9113f, 0, 0, 0},
    {2.25f, 0.75f, -1.75f, -0.25f, -0.25f, 0.75f, 0.75f, -0.25f, -0.25f, -1.75f, 0.75f, 2.25f},
    {1.893f, -0.418f, -0.476f, -0.495f, 1.773f, -0.278f, -1.017f, -0.655f, 2.672f, 0, 0, 0},
    {-1.93628f, 1.800443f, -1.448486f, 2.584324f, 1.405365f, -0.524955f, -0.28909f, 0.40868f, -1.204965f, 1.082304f,
     2.941367f, -1.818705f},
};

// XYZ from linear sRGB (D65); rows X, Y, Z.
constexpr double kXyzFromSrgb[3][3] = {
    {0.4124564, 0.3575761, 0.1804375},
    {0.2126729, 0.7151522, 0.072175},
    {0.0193339, 0.119192, 0.9503041},
};

// Whether a double converts to a finite float.
bool fits_float(double v) { return std::fabs(v) <= 3.4028234663852886e38; }

// The pseudoinverse; false when the matrix is singular or not finite, in
// which case the output is left alone.
bool pseudoinverse(const double (*input)[3], double (*output)[3], int n) {
  double work[3][6];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) work[i][j] = (j == i + 3) ? 1 : 0;
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < n; ++k) work[i][j] += input[k][i] * input[k][j];
  }
  for (int i = 0; i < 3; ++i) {
    const double pivot = work[i][i];
    if (pivot == 0 || !std::isfinite(pivot)) return false;
    for (int j = 0; j < 6; ++j) work[i][j] /= pivot;
    for (int k = 0; k < 3; ++k) {
      if (k == i) continue;
      const double factor = work[k][i];
      for (int j = 0; j < 6; ++j) work[k][j] -= work[i][j] * factor;
    }
  }
  double result[4][3];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += work[j][k + 3] * input[i][k];
      if (!std::isfinite(sum)) return false;
      result[i][j] = sum;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) output[i][j] = result[i][j];
  return true;
}

// The low 16 bits of the integer part, as an integer conversion on this
// platform gives them; values no integer holds give 0.
uint16_t low16_of_integer_part(double y) {
  if (!(std::fabs(y) < 9.0e18)) return 0;
  return uint16_t(uint64_t(int64_t(y)));
}

// Steps that run in single precision: operands rounded, power taken in float.
double single_power(double base, double exponent) { return std::pow(float(base), float(exponent)); }

}  // namespace

namespace {

struct CameraPrefixIndex {
  std::unordered_map<std::string_view, int> first_row;  // each prefix's first row
  std::vector<size_t> lengths;                          // the lengths prefixes have, ascending
};

const CameraPrefixIndex& camera_prefix_index() {
  static const CameraPrefixIndex index = [] {
    CameraPrefixIndex built;
    for (size_t i = 0; i < camera_matrix_table_size; ++i) {
      const std::string_view prefix = camera_matrix_table[i].prefix;
      built.first_row.try_emplace(prefix, int(i));
      built.lengths.push_back(prefix.size());
    }
    std::sort(built.lengths.begin(), built.lengths.end());
    built.lengths.erase(std::unique(built.lengths.begin(), built.lengths.end()), built.lengths.end());
    return built;
  }();
  return index;
}

}  // namespace

int camera_matrix_row_for(std::string_view name, uint32_t* lookups) {
  const CameraPrefixIndex& index = camera_prefix_index();
  int first = -1;
  for (const size_t length : index.lengths) {
    if (length > name.size()) break;
    if (lookups) ++*lookups;
    const auto it = index.first_row.find(name.substr(0, length));
    if (it != index.first_row.end() && (first < 0 || it->second < first)) first = it->second;
  }
  return first;
}

void Decoder::lookup_camera_matrix(const char* make_text, const char* model_text) {
  const std::string name = std::string(make_text) + " " + model_text;
  const int found = camera_matrix_row_for(name);
  if (found >= 0) {
    const CameraMatrixRow& row = camera_matrix_table[found];
    // DNG files carry their own levels.
    if (!current_extension_is("dng")) {
      if (row.black) black_level = row.black;
      if (row.maximum) white_level = row.maximum;
    }
    if (row.xyz_to_camera[0]) {
      raw_color_only = 0;
      double camera_from_xyz[4][3];
      for (int j = 0; j < 12; ++j) camera_from_xyz[j / 3][j % 3] = row.xyz_to_camera[j] * 0.0001;
      camera_matrix_from_xyz(camera_from_xyz);
    }
  }
}

void Decoder::set_builtin_matrix(int index) {
  // channel_count may come from the file; the table has room for four.
  require(index >= 0 && index < 4 && channel_count <= 4);
  raw_color_only = 0;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < channel_count; ++c) rgb_from_camera[r][c] = kBuiltinMatrices[index][r * channel_count + c];
}

void Decoder::camera_matrix_from_xyz(const double camera_from_xyz[4][3]) {
  require(channel_count <= 4);
  const int n = int(channel_count);
  double camera_from_rgb[4][3] = {};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) camera_from_rgb[i][j] += camera_from_xyz[i][k] * kXyzFromSrgb[k][j];
  for (int i = 0; i < n; ++i) {
    const double sum = camera_from_rgb[i][0] + camera_from_rgb[i][1] + camera_from_rgb[i][2];
    // A matrix from a file may have a channel that sees no white at all.
    if (sum != 0 && fits_float(1 / sum)) pre_multipliers[i] = float(1 / sum);
  }
  double inverse[4][3];
  // A singular matrix from a file keeps the RGB-from-camera matrix it had.
  if (!pseudoinverse(camera_from_rgb, inverse, n)) return;
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < 3; ++r)
      if (!fits_float(inverse[c][r])) return;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < n; ++c) rgb_from_camera[r][c] = float(inverse[c][r]);
}

void Decoder::matrix_pseudoinverse(const double (*input)[3], double (*output)[3], int n) {
  require(n >= 0 && n <= 4);
  if (!pseudoinverse(input, output, n)) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < 3; ++j) output[i][j] = 0;
  }
}

void Decoder::build_gamma_curve(double power, double toe_slope, int mode, int largest_value) {
  const double p = power;
  const double t = toe_slope;
  double g[6] = {p, t, 0, 0, 0, 0};
  double bound[2] = {0, 0};
  if (t >= 1) bound[1] = 1;
  else bound[0] = 1;
  if (t != 0 && (t - 1) * (p - 1) <= 0) {
    for (int i = 0; i < 48; ++i) {
      g[2] = (bound[0] + bound[1]) * 0.5;
      if (p != 0) {
        const double powered = float(single_power(g[2] / t, -p) - 1.0f);
        const double d = powered / p - 1 / g[2];
        bound[d > -1 ? 1 : 0] = g[2];
      } else {
        bound[g[2] / std::exp(1 - 1 / g[2]) < t ? 1 : 0] = g[2];
      }
    }
    g[3] = g[2] / t;
    if (p != 0) g[4] = g[2] * (1 / p - 1);
  }
  if (p != 0) {
    const double rest = float(1.0f - single_power(g[3], 1 + p));
    g[5] = 1 / (t * g[3] * g[3] / 2 - g[4] * (1 - g[3]) + rest * (1 + g[4]) / (1 + p)) - 1;
  } else {
    g[5] = 1 / (t * g[3] * g[3] / 2 + 1 - g[2] - g[3] - g[2] * g[3] * (std::log(g[3]) - 1)) - 1;
  }
  if (mode == 0) {
    for (int i = 0; i < 6; ++i) gamma_params[i] = g[i];
    return;
  }
  // A curve without a range has every entry at the top.
  const double step = largest_value > 0 ? 1.0 / largest_value : 0;
  for (int i = 0; i < 65536; ++i) {
    tone_curve[i] = 0xFFFF;
    if (largest_value <= 0) continue;
    const double r = i * step;
    if (!(r < 1)) continue;
    double y;
    if (mode == 1) {
      if (r < g[2]) y = r / t;
      else if (p != 0) y = single_power((r + g[4]) / (1 + g[4]), 1 / p);
      else y = std::exp((r - 1) / g[2]);
    } else {
      if (r < g[3]) y = r * t;
      else if (p != 0) y = single_power(r, p) * (1 + g[4]) - g[4];
      else y = std::log(r) * g[2] + 1;
    }
    tone_curve[i] = low16_of_integer_part(y * 65536);
  }
}

}  // namespace halvex
