// DNG tags and colour layout: levels, crop, colour matrices and balance
// (applied when a directory ends), the CFA pattern code, the black-level
// block, the linearisation table and the hue/saturation map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/metadata/tiff_tags.h"
#include "decoder/metadata/tiff_walk.h"

namespace halvex {

namespace {

// D65 white in XYZ, in single precision as the balance arithmetic uses it.
constexpr float kD65[3] = {0.950456f, 1.0f, 1.088754f};

// The integer part of a file value, held at the field's limits: values from
// a file can be anything, and an out-of-range conversion has no meaning.
uint32_t truncate_to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(v);
}

int32_t truncate_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

}  // namespace

void dng_camera_from_xyz(const TiffDirectoryWork& work, int n, double camera_from_xyz[4][3]) {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 3; ++i) camera_from_xyz[c][i] = 0;
  n = std::clamp(n, 0, 4);
  for (int c = 0; c < n; ++c)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < n; ++j)
        camera_from_xyz[c][i] +=
            work.directory_calibration[c][j] * work.directory_color_matrix[j][i] * work.white_xyz[i];
}

bool Decoder::apply_dng_tag(uint32_t tag, uint32_t type, uint32_t count, TiffDirectoryWork& work) {
  const int t = int(type);
  const int n = int(std::min<uint32_t>(channel_count, 4));
  switch (tag) {
    case tiff_tag::kCfaRepeatPatternDim:
    case tiff_tag::kCfaPattern:
    case tiff_tag::kMakerCfaPattern:
      apply_cfa_pattern(tag, count, work);
      return true;
    case tiff_tag::kDngVersion:
      for (int i = 0; i < 4; ++i) dng_format_version = dng_format_version * 256 + uint32_t(input.getc());
      raw_image_count = 1;
      if (!make[0]) std::snprintf(make, sizeof make, "%s", "DNG");
      return true;
    case tiff_tag::kUniqueCameraModel:
      if (!model[0]) {
        if (input.gets(make, int(sizeof make))) make[sizeof make - 1] = 0;
        if (char* space = std::strchr(make, ' ')) {
          std::snprintf(model, sizeof model, "%s", space + 1);
          *space = 0;
        }
      }
      return true;
    case tiff_tag::kCfaPlaneColor:
      if (cfa_pattern == 9) return true;
      channel_count = std::min<uint32_t>(count, 4);
      input.read(work.plane_colors, 1, channel_count);
      cfa_code_step(work);
      return true;
    case tiff_tag::kCfaLayout:
      if (read_u16() == 2) fuji_rotated_width = 1;
      return true;
    case tiff_tag::kLinearizationTable:
      read_linearization_table(count);
      return true;
    case tiff_tag::kBlackLevelRepeatDim:
      channel_black[4] = read_u16();
      channel_black[5] = read_u16();
      if (uint64_t(channel_black[4]) * channel_black[5] > 4096) channel_black[4] = channel_black[5] = 1;
      return true;
    case tiff_tag::kBlackLevel:
      read_black_level_block(type);
      return true;
    case tiff_tag::kBlackLevelDeltaH:
    case tiff_tag::kBlackLevelDeltaV: {
      // No values: nothing to average.
      if (count == 0) return true;
      // Values past the end of the file are not read: the walk would pay for
      // every one claimed, again in each embedded copy of the directory.
      const uint32_t size = uint32_t(tiff_type_size(type));
      const uint32_t values = uint32_t(std::min<int64_t>(count & 0xFFFF, input_bytes_left() / size));
      if (!take_bulk_budget(*this, uint64_t(values) * size)) return true;
      // Every value lies within the input: read in blocks, summed in order.
      double sum = 0;
      double block[512];
      for (uint32_t done = 0; done < values;) {
        const uint32_t k = std::min<uint32_t>(values - done, 512);
        read_typed_reals(t, k, block);
        for (uint32_t i = 0; i < k; ++i) sum += block[i];
        done += k;
      }
      const uint32_t before = black_level;
      black_level = truncate_to_u32(sum / count + 0.5 + black_level);
      black_level_deltas =
          int32_t(std::clamp<int64_t>(int64_t(black_level_deltas) + black_level - before, INT32_MIN, INT32_MAX));
      return true;
    }
    case tiff_tag::kWhiteLevel:
      white_level = read_u16_or_u32(t);
      return true;
    case tiff_tag::kDefaultScale: {
      const double numerator = read_typed_real(t);
      const double denominator = read_typed_real(t);
      // A zero, negative or infinite scale would make the picture unusable.
      const double ratio = numerator / denominator;
      if (denominator != 0 && std::isfinite(ratio) && ratio > 0) pixel_aspect_ratio = ratio;
      return true;
    }
    case tiff_tag::kDefaultCropOrigin:
    case tiff_tag::kDefaultCropSize: {
      const int first = tag == tiff_tag::kDefaultCropOrigin ? 0 : 2;
      default_crop[first] = truncate_to_i32(read_typed_real(t));
      default_crop[first + 1] = truncate_to_i32(read_typed_real(t));
      return true;
    }
    case tiff_tag::kColorMatrix1:
    case tiff_tag::kColorMatrix2: {
      float(*keep)[3] = tag == tiff_tag::kColorMatrix1 ? color_matrix_1 : color_matrix_2;
      for (int c = 0; c < n; ++c)
        for (int j = 0; j < 3; ++j) {
          const double v = read_typed_real(t);
          work.directory_color_matrix[c][j] = v;
          keep[c][j] = float(v);
        }
      // Without channels there are no rows to derive a camera matrix from.
      if (n > 0) work.matrix_seen = true;
      return true;
    }
    case tiff_tag::kCameraCalibration1:
    case tiff_tag::kCameraCalibration2:
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < n; ++c) work.directory_calibration[i][c] = read_typed_real(t);
      return true;
    case tiff_tag::kAnalogBalance:
      for (int c = 0; c < n; ++c) work.analog_balance[c] = read_typed_real(t);
      return true;
    case tiff_tag::kAsShotNeutral:
      for (int c = 0; c < n; ++c) work.as_shot_neutral[c] = read_typed_real(t);
      return true;
    case tiff_tag::kAsShotWhiteXy: {
      const double x = read_typed_real(t);
      const double y = read_typed_real(t);
      work.white_xyz[0] = x / kD65[0];
      work.white_xyz[1] = y / kD65[1];
      work.white_xyz[2] = (1 - x - y) / kD65[2];
      return true;
    }
    case tiff_tag::kBaselineExposure:
      baseline_exposure = read_typed_real(t);
      return true;
    case tiff_tag::kActiveArea: {
      const uint32_t top = read_u16_or_u32(t);
      const uint32_t left = read_u16_or_u32(t);
      const uint32_t bottom = read_u16_or_u32(t);
      const uint32_t right = read_u16_or_u32(t);
      top_margin = uint16_t(top);
      left_margin = uint16_t(left);
      height = uint16_t(bottom - top);
      width = uint16_t(right - left);
      return true;
    }
    case tiff_tag::kMaskedAreas:
      for (uint32_t i = 0; i < count && i < 32; ++i) masked_areas[i / 4][i % 4] = int32_t(read_u16_or_u32(t));
      // The rows and columns beside the picture stand for its black level,
      // not for the deltas of its rows and columns: those still count.
      black_level = uint32_t(std::max(black_level_deltas, 0));
      return true;
    case tiff_tag::kProfileHueSatMapDims:
      hue_sat_map.hue_divisions = int32_t(read_u32());
      hue_sat_map.saturation_divisions = int32_t(read_u32());
      hue_sat_map.value_divisions = int32_t(read_u32());
      return true;
    case tiff_tag::kProfileHueSatMapData1:
      read_hue_sat_table(1);
      return true;
    case tiff_tag::kProfileHueSatMapData2:
      read_hue_sat_table(2);
      return true;
    case tiff_tag::kOpcodeList2:
      meta_start = int32_t(input.tell());
      return true;
    default:
      return false;
  }
}

void Decoder::apply_cfa_pattern(uint32_t tag, uint32_t count, TiffDirectoryWork& work) {
  if (tag == tiff_tag::kCfaRepeatPatternDim) {
    work.cfa_rows = read_u16();
    work.cfa_cols = read_u16();
    if (work.cfa_rows == 6 && work.cfa_cols == 6) cfa_pattern = 9;
    // A pattern read before its dimensions is laid out again.
    else cfa_code_step(work);
    return;
  }
  if (tag == tiff_tag::kCfaPattern && cfa_pattern == 9) {
    for (int i = 0; i < 36; ++i) xtrans_pattern[i / 6][i % 6] = uint8_t(input.getc() & 3);
    return;
  }
  // A pattern without bytes has nothing to repeat.
  if (count == 0) return;
  work.cfa_repeat_length = std::min<uint32_t>(count, 16);
  work.cfa_pattern_count = count;
  input.read(work.cfa_repeat_bytes, 1, work.cfa_repeat_length);
  work.cfa_pattern_seen = true;
  uint32_t colors = 0;
  channel_count = 0;
  for (uint32_t i = 0; i < work.cfa_repeat_length && channel_count < 4; ++i) {
    const uint32_t bit = 1u << (work.cfa_repeat_bytes[i] % 32);
    if (!(colors & bit)) ++channel_count;
    colors |= bit;
  }
  if (colors == 0x38) {
    work.plane_colors[0] = 3;
    work.plane_colors[1] = 4;
    work.plane_colors[2] = 5;
  } else if (colors == 0x3A) {
    work.plane_colors[0] = 5;
    work.plane_colors[1] = 3;
    work.plane_colors[2] = 4;
    work.plane_colors[3] = 1;
  }
  cfa_code_step(work);
}

void Decoder::cfa_code_step(TiffDirectoryWork& work) {
  // Plane colours alone, without pattern bytes in this directory, say
  // nothing about the layout.
  if (!work.cfa_pattern_seen || work.cfa_repeat_length == 0) return;
  const uint32_t n = std::min<uint32_t>(channel_count, 4);
  // A pattern colour that is none of the plane colours is taken as channel 0.
  uint8_t channel_of[256] = {};
  for (uint32_t c = 0; c < n; ++c) channel_of[work.plane_colors[c]] = uint8_t(c);
  color_letters[n] = 0;
  // The code holds a layout of 8 rows of 2 pixels. A pattern whose
  // dimensions account for its bytes is laid out by them; one of other
  // dimensions gives its bytes as rows of two.
  const uint32_t rows = work.cfa_rows, cols = work.cfa_cols;
  const bool dimensioned = rows != 0 && cols != 0 && uint64_t(rows) * cols == work.cfa_pattern_count;
  const bool shaped = dimensioned && rows * cols <= work.cfa_repeat_length;
  auto color_at = [&](uint32_t row, uint32_t col) {
    return channel_of[work.cfa_repeat_bytes[(row % rows) * cols + col % cols]];
  };
  uint32_t code = 0;
  for (int k = 15; k >= 0; --k)
    code = code << 2 | (shaped ? color_at(uint32_t(k >> 1), uint32_t(k & 1))
                               : channel_of[work.cfa_repeat_bytes[uint32_t(k) % work.cfa_repeat_length]]);
  if (dimensioned) {
    // A layout that does not repeat within 8 rows and 2 columns, or has
    // more cells than are read, is not one the code can hold.
    bool fits = shaped;
    for (uint32_t row = 0; fits && row < 8 * rows; ++row)
      for (uint32_t col = 0; fits && col < 2 * cols; ++col) fits = color_at(row, col) == color_at(row % 8, col % 2);
    if (!fits) refusal = kColorFilterLayoutMessage;
  }
  cfa_pattern = code ? code : 0xFFFFFFFFu;
}

void Decoder::read_black_level_block(uint32_t type) {
  if (uint64_t(channel_black[4]) * channel_black[5] == 0) channel_black[4] = channel_black[5] = 1;
  // The block's room ends at 4096 values whatever set the dimensions.
  const uint64_t values = std::min<uint64_t>(uint64_t(channel_black[4]) * channel_black[5], 4096);
  if (!take_bulk_budget(*this, values * uint32_t(tiff_type_size(type)))) return;
  const int64_t end = input_length(input);
  uint64_t i = 0;
  // The values wholly within the input in one read; a value cut off by the
  // end and those past it one at a time below.
  const int64_t at = input.tell();
  if (at >= 0 && at < end) {
    const uint64_t whole = std::min<uint64_t>(values, uint64_t(end - at) / uint64_t(typed_real_bytes(int(type))));
    double read[4096];
    read_typed_reals(int(type), uint32_t(whole), read);
    for (; i < whole; ++i) channel_black[6 + i] = truncate_to_u32(read[i]);
  }
  for (; i < values; ++i) {
    const int64_t at = input.tell();
    if (at < 0 || at >= end) break;
    channel_black[6 + i] = truncate_to_u32(read_typed_real(int(type)));
  }
  if (i < values) {
    // Outside the input a read gives the same nothing every time and leaves
    // the position: one read stands for the rest.
    const uint32_t v = truncate_to_u32(read_typed_real(int(type)));
    std::fill(channel_black + 6 + i, channel_black + 6 + values, v);
  }
  black_level = channel_black[6];
}

void Decoder::read_linearization_table(uint32_t count) {
  // Without a value there is no curve (and no last value to repeat).
  if (count == 0) return;
  // The curve holds one entry for every 16-bit sample: a longer table has
  // entries no sample reaches, and is no table this decoder knows.
  if (count > kLinearizationTableMaximum) {
    refusal = kLinearizationTableTooLongMessage;
    return;
  }
  // A table of a camera with more than 12 bits (16,384 entries for 14 bits)
  // is read whole; a shorter one is repeated to the first 4096 entries.
  // Repeated in every embedded copy of a directory, a long table is read
  // within the walk's budget.
  if (!take_bulk_budget(*this, uint64_t(count) * 2)) return;
  const uint32_t length = std::max(count, kLinearizationCurvePart);
  read_u16_array(tone_curve, int(count));
  for (uint32_t i = count; i < length; ++i) tone_curve[i] = tone_curve[count - 1];
  tone_curve_length = length;
  white_level = tone_curve[length - 1];
}

void Decoder::read_hue_sat_table(int which) {
  if (!hue_sat_map_enabled || hue_sat_map.hue_divisions == 0) return;
  std::vector<float>& table = which == 1 ? hue_sat_map.table1 : hue_sat_map.table2;
  const int64_t hue = hue_sat_map.hue_divisions;
  const int64_t saturation = hue_sat_map.saturation_divisions;
  const int64_t value = hue_sat_map.value_divisions;
  // A table the file cannot hold (or negative divisions) is no table.
  const __int128 wanted = __int128(hue) * saturation * value * 3;
  if (hue < 0 || saturation < 0 || value < 0 || wanted * 4 > input_bytes_left() ||
      !take_bulk_budget(*this, uint64_t(wanted) * 4)) {
    std::vector<float>().swap(table);
    report_data_error();
    return;
  }
  const int64_t values = int64_t(wanted);
  std::vector<uint8_t> bytes(size_t(values) * 4);
  input.read(bytes.data(), 4, size_t(values));
  std::vector<float> loaded(static_cast<size_t>(values));
  for (size_t i = 0; i < loaded.size(); ++i) loaded[i] = float_from_bits(u32_from_bytes(&bytes[i * 4]));
  if (which == 2) {
    // A saturation scale above 2 marks the whole second table as unusable.
    for (size_t i = 0; i + 2 < loaded.size(); i += 3) {
      if (loaded[i + 1] > 2) {
        std::vector<float>().swap(table);
        return;
      }
    }
  }
  table.swap(loaded);
}

void Decoder::finish_directory_color(TiffDirectoryWork& work) {
  const int n = int(std::min<uint32_t>(channel_count, 4));
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c) work.directory_calibration[i][c] *= work.analog_balance[i];
  if (work.matrix_seen) {
    double camera_from_xyz[4][3];
    dng_camera_from_xyz(work, n, camera_from_xyz);
    camera_matrix_from_xyz(camera_from_xyz);
  }
  if (work.as_shot_neutral[0] != 0) {
    camera_multipliers[3] = 0;
    // A zero neutral would give an infinite multiplier; that channel keeps
    // what it had.
    for (int c = 0; c < n; ++c)
      if (work.as_shot_neutral[c] != 0) camera_multipliers[c] = float(1 / work.as_shot_neutral[c]);
  }
  if (!work.matrix_seen) {
    for (int c = 0; c < n; ++c)
      if (work.directory_calibration[c][c] != 0) pre_multipliers[c] /= float(work.directory_calibration[c][c]);
  }
}

}  // namespace halvex
