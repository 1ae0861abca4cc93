// Per-camera corrections of Canon, Nikon, the headerless cameras told apart by
// their file size, and Fujifilm: the Canon sensor table and the chain rules of their group.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoder/camera_rule_ids.h"
#include "decoder/decoder.h"

namespace halvex {

namespace {

// Raw width and height, margins (left, top, right, bottom), the left and right
// edges of masked areas 0 and 1, and the filter byte (0 keeps the pattern).
struct CanonSensorRow {
  // This pair is the key of the row and has to equal the file's raw size exactly; it is compared
  // only, never written back.
  uint16_t raw_width, raw_height;
  // Each margin counts inwards from its raw edge and the visible size is what they leave. The 4176
  // x 3062 row has left 96, top 17, right 8 and bottom 0, which gives 4072 x 3045.
  uint16_t left, top, right, bottom;
  // The left edges are copied as they stand, the right edges are negated on their way into
  // masked_areas: a mask0_right of 16 is stored as -16.
  uint16_t mask0_left, mask0_right, mask1_left, mask1_right;
  uint16_t filter;
};

// All 46 sizes differ, and apply_canon_sensor_table relies on it: its loop does not stop at a
// match, so a second row of the same size would overwrite the margins and visible size set by the
// first.
constexpr CanonSensorRow kCanonSensorTable[] = {
    {1944, 1416, 0, 0, 48, 0, 0, 0, 0, 0, 0},      {2144, 1560, 4, 8, 52, 2, 0, 0, 0, 25, 0},
    {2224, 1456, 48, 6, 0, 2, 0, 0, 0, 0, 0},      {2376, 1728, 12, 6, 52, 2, 0, 0, 0, 0, 0},
    {2672, 1968, 12, 6, 44, 2, 0, 0, 0, 0, 0},     {3152, 2068, 64, 12, 0, 0, 16, 0, 0, 0, 0},
    {3160, 2344, 44, 12, 4, 4, 0, 0, 0, 0, 0},     {3344, 2484, 4, 6, 52, 6, 0, 0, 0, 0, 0},
    {3516, 2328, 42, 14, 0, 0, 0, 0, 0, 0, 0},     {3596, 2360, 74, 12, 0, 0, 0, 0, 0, 0, 0},
    {3744, 2784, 52, 12, 8, 12, 0, 0, 0, 0, 0},    {3944, 2622, 30, 18, 6, 2, 0, 0, 0, 0, 0},
    {3948, 2622, 42, 18, 0, 2, 0, 0, 0, 0, 0},     {3984, 2622, 76, 20, 0, 2, 14, 0, 0, 0, 0},
    {4104, 3048, 48, 12, 24, 12, 0, 0, 0, 0, 0},   {4116, 2178, 4, 2, 0, 0, 0, 0, 0, 0, 0},
    {4152, 2772, 192, 12, 0, 0, 0, 0, 0, 0, 0},    {4160, 3124, 104, 11, 8, 65, 0, 0, 0, 0, 0},
    {4176, 3062, 96, 17, 8, 0, 0, 16, 0, 7, 0x49}, {4192, 3062, 96, 17, 24, 0, 0, 16, 0, 0, 0x49},
    {4312, 2876, 22, 18, 0, 2, 0, 0, 0, 0, 0},     {4352, 2874, 62, 18, 0, 0, 0, 0, 0, 0, 0},
    {4476, 2954, 90, 34, 0, 0, 0, 0, 0, 0, 0},     {4480, 3348, 12, 10, 36, 12, 0, 0, 0, 18, 0x49},
    {4480, 3366, 80, 50, 0, 0, 0, 0, 0, 0, 0},     {4496, 3366, 80, 50, 12, 0, 0, 0, 0, 0, 0},
    {4768, 3516, 96, 16, 0, 0, 0, 16, 0, 0, 0},    {4832, 3204, 62, 26, 0, 0, 0, 0, 0, 0, 0},
    {4832, 3228, 62, 51, 0, 0, 0, 0, 0, 0, 0},     {5108, 3349, 98, 13, 0, 0, 0, 0, 0, 0, 0},
    {5120, 3318, 142, 45, 62, 0, 0, 0, 0, 0, 0},   {5280, 3528, 72, 52, 0, 0, 0, 0, 0, 0, 0},
    {5344, 3516, 142, 51, 0, 0, 0, 0, 0, 0, 0},    {5344, 3584, 126, 100, 0, 2, 0, 0, 0, 0, 0},
    {5360, 3516, 158, 51, 0, 0, 0, 0, 0, 0, 0},    {5568, 3708, 72, 38, 0, 0, 0, 0, 0, 0, 0},
    {5632, 3710, 96, 17, 0, 0, 0, 16, 0, 0, 0x49}, {5712, 3774, 62, 20, 10, 2, 0, 0, 0, 0, 0},
    {5792, 3804, 158, 51, 0, 0, 0, 0, 0, 0, 0},    {5920, 3950, 122, 80, 2, 0, 0, 0, 0, 0, 0},
    {6096, 4051, 76, 35, 0, 0, 0, 0, 0, 0, 0},     {6096, 4056, 72, 34, 0, 0, 0, 0, 0, 0, 0},
    {6288, 4056, 264, 36, 0, 0, 0, 0, 0, 0, 0},    {6384, 4224, 120, 44, 0, 0, 0, 0, 0, 0, 0},
    {6880, 4544, 136, 42, 0, 0, 0, 0, 0, 0, 0},    {8896, 5920, 160, 64, 0, 0, 0, 0, 0, 0, 0},
};
static_assert(sizeof kCanonSensorTable / sizeof kCanonSensorTable[0] == 46);

// Geometry fields shrink by a fixed amount per model; a file that claims less
// than that amount gets 0 (and so fails the size check) rather than a size
// wrapped round to 65535-something.
void shrink(uint16_t& field, unsigned amount) { field = field > amount ? uint16_t(field - amount) : 0; }

// The green measure as a whole number. The measure is infinite or not a
// number when one of its sums is 0: keep the sign of an infinity (as a large
// value) and take not-a-number as no preference.
int truncated_measure(float value) {
  // This test has to come first: not-a-number compares false with both limits below and would
  // reach the conversion to int, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The limit keeps the conversion in range and also lets an infinite measure outweigh an ordinary
  // one when the caller compares magnitudes.
  if (value > 1e6f) return 1000000;
  if (value < -1e6f) return -1000000;
  return int(value);
}

}  // namespace

// Keeps a loader that is already chosen and falls back to ljpeg_load_raw, then takes margins,
// visible size and masked areas from the row with the file's raw size. Without such a row the
// geometry stays as it was, apart from the camera_id case at the end.
void Decoder::apply_canon_sensor_table() {
  if (!load_raw) load_raw = &Decoder::ljpeg_load_raw;
  for (const CanonSensorRow& row : kCanonSensorTable) {
    if (row.raw_width != raw_width || row.raw_height != raw_height) continue;
    left_margin = row.left;
    top_margin = row.top;
    width = uint16_t(raw_width - row.right - row.left);
    height = uint16_t(raw_height - row.bottom - row.top);
    masked_areas[0][1] = row.mask0_left;
    masked_areas[0][3] = -int32_t(row.mask0_right);
    masked_areas[1][1] = row.mask1_left;
    masked_areas[1][3] = -int32_t(row.mask1_right);
    // The multiplication repeats the byte in all four bytes of the pattern, so 0x49 becomes
    // 0x49494949.
    if (row.filter) cfa_pattern = row.filter * 0x01010101u;
  }
  // Setting bit 0x20000 before the comparison makes the ids 0x2700000 and 0x2720000 both match.
  // The test follows the loop so that these margins replace those of the row; width and height are
  // not recomputed from them.
  if ((camera_id | 0x20000) == 0x2720000) {
    left_margin = 8;
    top_margin = 16;
  }
}

// Applies the corrections of a single rule. Many cases adjust the current value rather than set a
// fixed one, so geometry, multipliers and model text must be filled in beforehand, and a second
// run for the same file would shrink the size again.
void Decoder::apply_canon_nikon_fujifilm_rule(ident::CameraRuleId rule) {
  using ident::CameraRuleId;
  // The common steps of the early PowerShots (A5, A50 and Pro70).
  auto early_powershot = [this] {
    loader_flags = 264;
    channel_count = 4;
    bits_per_sample = 10;
    load_raw = &Decoder::bit_packed_load_raw;
  };

  switch (rule) {
    // --- Canon ---
    case CameraRuleId::canon_15bit:
      if (width == 3344) {
        width = 3272;
      } else if (width == 3872) {
        width = 3866;
      }
      // The width fixes above compare the size as the file gave it, so they come before this
      // exchange. Visible and raw sizes are exchanged together to stay in the same orientation.
      if (width < height) {
        std::swap(width, height);
        std::swap(raw_width, raw_height);
      }
      // Only the shape changes here, not the number of pixels: 7200 x 3888 and 6480 x 4320 are
      // both 27,993,600.
      if (width == 7200 && height == 3888) {
        width = raw_width = 6480;
        height = raw_height = 4320;
      }
      cfa_pattern = 0;
      channel_count = 3;
      samples_per_pixel = 3;
      load_raw = &Decoder::canon_ycc_load_raw;
      break;
    case CameraRuleId::powershot_600:
      height = 613;
      width = 854;
      raw_width = 896;
      channel_count = 4;
      cfa_pattern = 0xE1E4E1E4;
      load_raw = &Decoder::canon600_load_raw;
      break;
    case CameraRuleId::powershot_a5:
      height = 773;
      width = 960;
      raw_width = 992;
      // The divisor is written as 235.0 to get a floating-point ratio of about 1.089; a division
      // of two integers would give 1.
      pixel_aspect_ratio = 256 / 235.0;
      cfa_pattern = 0x1E4E1E4E;
      early_powershot();
      break;
    case CameraRuleId::powershot_a50:
      height = 968;
      width = 1290;
      raw_width = 1320;
      cfa_pattern = 0x1B4E4B1E;
      early_powershot();
      break;
    case CameraRuleId::powershot_pro70:
      height = 1024;
      width = 1552;
      cfa_pattern = 0x1E4B4E1B;
      early_powershot();
      break;
    case CameraRuleId::powershot_pro90_g1:
      channel_count = 4;
      cfa_pattern = 0xB4B4B4B4;
      break;
    case CameraRuleId::powershot_a610:
      // Index 10 lies just behind the ten characters of "PowerShot ", so only the rest of such a
      // name is replaced: "PowerShot A610" becomes "PowerShot S2 IS".
      if (powershot_s2_is_test()) std::strcpy(model + 10, "S2 IS");
      break;
    case CameraRuleId::powershot_sx220:
      masked_areas[1][3] = -4;
      break;
    case CameraRuleId::eos_d2000c:
      // The level is entry 200 of the tone curve, so the curve must already be loaded when this
      // rule runs.
      black_level = tone_curve[200];
      cfa_pattern = 0x61616161;
      break;
    case CameraRuleId::eos_80d:
      // Two more rows above the image; a margin smaller than that is not
      // this camera's layout and is left alone.
      if (top_margin >= 2 && height <= 65533) {
        // The bottom edge stays where it was: a top margin of 34 with a height of 4022 becomes 32
        // with 4024, and both add up to 4056. The limit on the height keeps the addition within 16
        // bits.
        top_margin = uint16_t(top_margin - 2);
        height = uint16_t(height + 2);
      }
      break;

    // --- Nikon: the model texts alone decide ---
    case CameraRuleId::nikon_d1:
      // Multipliers 0 and 2 are scaled in place by about 0.486 and 0.808, while multiplier 1 keeps
      // its value as the reference.
      camera_multipliers[0] = float(camera_multipliers[0] * (256 / 527.0));
      camera_multipliers[2] = float(camera_multipliers[2] * (256 / 317.0));
      break;
    case CameraRuleId::nikon_d1x:
      shrink(width, 4);
      pixel_aspect_ratio = 0.5;
      break;
    case CameraRuleId::nikon_d40x_d60_d80_d3000:
      shrink(height, 3);
      shrink(width, 4);
      break;
    case CameraRuleId::nikon_d3_d700:
      // Four columns go but the margin is only 2, so the visible area starts two columns in and
      // ends two columns before its former right edge, if the margin was 0 before.
      shrink(width, 4);
      left_margin = 2;
      break;
    case CameraRuleId::nikon_d3100:
      shrink(width, 28);
      left_margin = 6;
      break;
    case CameraRuleId::nikon_d5000_d90:
      shrink(width, 42);
      break;
    case CameraRuleId::nikon_d5100_d7000_coolpix_a:
      shrink(width, 44);
      break;
    case CameraRuleId::nikon_d3200_d6_d800:
      shrink(width, 46);
      break;
    case CameraRuleId::nikon_d4_df:
      shrink(width, 52);
      left_margin = 2;
      break;
    case CameraRuleId::nikon_d40_d50_d70:
      shrink(width, 1);
      break;
    case CameraRuleId::nikon_d100:
      // Both fields grow from the same start: a width of 3034 becomes 3037, and raw_width,
      // computed from the new width, becomes 3040. The limit 65529 leaves room for the six columns
      // added in total.
      if (loader_flags != 0 && width <= 65529) {
        width = uint16_t(width + 3);
        raw_width = uint16_t(width + 3);
      }
      break;
    case CameraRuleId::nikon_d200:
      left_margin = 1;
      shrink(width, 4);
      cfa_pattern = 0x94949494;
      break;
    case CameraRuleId::nikon_d2h:
      left_margin = 6;
      shrink(width, 14);
      break;
    case CameraRuleId::nikon_d2x:
      if (width == 3264) {
        width = 3232;
      } else {
        shrink(width, 8);
      }
      break;
    case CameraRuleId::nikon_d300:
      shrink(width, 32);
      break;
    case CameraRuleId::coolpix_b:
      loader_flags = 24;
      break;
    case CameraRuleId::coolpix_p:
      loader_flags = 24;
      cfa_pattern = 0x94949494;
      // Index 9 is the first digit in a name such as "COOLPIX P7000". Other models, and speeds
      // below 400, keep the black level they had.
      if (model[9] == '7' && iso_speed >= 400) black_level = 255;
      break;
    case CameraRuleId::nikon_1:
      shrink(height, 2);
      break;

    // --- headerless cameras, by file size ---
    case CameraRuleId::nikon_e900_size:
      // Row 3 of the built-in matrices has twelve coefficients, four to each output colour, and is
      // read with channel_count as its row length, so the channel count must be 4 by now.
      set_builtin_matrix(3);
      pre_multipliers[0] = 1.2085f;
      pre_multipliers[1] = 1.0943f;
      pre_multipliers[3] = 1.1103f;
      break;
    case CameraRuleId::pentax_optio_s_size:
      camera_multipliers[0] *= 4;
      camera_multipliers[2] *= 4;
      break;
    case CameraRuleId::nikon_e990_size:
      // A file with a capture time keeps its model name without the test being run. The renaming
      // comes before the comparison below, so a file recognised here also skips the pattern and
      // matrix that follow.
      if (capture_time == 0 && tail_pattern_test()) std::strcpy(model, "E995");
      if (std::strcmp(model, "E995") != 0) {
        cfa_pattern = 0xB4B4B4B4;
        set_builtin_matrix(3);
        pre_multipliers[0] = 1.196f;
        pre_multipliers[1] = 1.246f;
        pre_multipliers[2] = 1.018f;
      }
      break;
    case CameraRuleId::nikon_e2100_size:
      if (capture_time == 0 && !packed12_pattern_test()) std::strcpy(model, "E2500");
      // Tests the name, not the pattern test's result, so a file that was already called E2500
      // gets the same corrections as one renamed just above.
      if (std::strcmp(model, "E2500") == 0) {
        shrink(height, 2);
        loader_flags = 6;
        channel_count = 4;
        cfa_pattern = 0x4B4B4B4B;
      }
      break;
    case CameraRuleId::nikon_e3700_size:
      // Comes before the checks of model and make below, so that they see the names this call
      // leaves.
      if (capture_time == 0) model_from_header_table();
      // The number behind the E decides: "E2200" gives 2200 and changes the pattern, "E3700" does
      // not. An E with no digits after it counts as 0 and changes it too.
      if (model[0] == 'E' && std::strtol(model + 1, nullptr, 10) < 3700) cfa_pattern = 0x49494949;
      if (std::strcmp(model, "Optio 33WR") == 0) {
        orientation = 1;
        cfa_pattern = 0x16161616;
      }
      if (make[0] == 'O') {
        int a = truncated_measure(green_channel_difference(12, 32, 1188864, 3576832));
        const int b = truncated_measure(green_channel_difference(12, 32, 2383920, 2387016));
        // The measure with the larger magnitude decides, and a tie keeps the first. With a = 3 and
        // b = -7, a becomes -7, loader_flags becomes 24 and the negative sign then selects the
        // pattern.
        if (std::abs(a) < std::abs(b)) {
          a = b;
          loader_flags = 24;
        }
        if (a < 0) cfa_pattern = 0x61616161;
      }
      break;
    case CameraRuleId::nikon_e4300_size:
      if (capture_time == 0 && tail_nonzero_test()) {
        std::strcpy(make, "Minolta");
        std::strcpy(model, "DiMAGE Z2");
      }
      // Reads the make after the possible renaming, so a file just turned into a Minolta gets 30.
      loader_flags = make[0] == 'M' ? 30 : 6;
      break;
    case CameraRuleId::rovershot_3320af_size:
      input.seek(0x300000, SEEK_SET);
      byte_order = guess_sample_byte_order(0x10000);
      if (byte_order == 0x4D4D) {
        white_level = 0xF5C0;
        top_margin = 16;
        shrink(height, 16);
        left_margin = 28;
        shrink(width, 28);
        std::strcpy(make, "ISG");
        model[0] = 0;
      }
      break;

    // --- Fujifilm ---
    case CameraRuleId::fujifilm: {
      // The length check keeps model + 7 within the text. The new size is set before the margins
      // are derived from height and width below.
      if (std::strlen(model) >= 7 && std::strcmp(model + 7, "S2Pro") == 0) {
        std::strcpy(model, "S2Pro");
        height = 2144;
        width = 2880;
        orientation = 6;
      }
      // A visible area larger than the stored frame gets no margin rather
      // than one wrapped round to 65535-something.
      const int top = ((int(raw_height) - int(height)) >> 1) & ~1;
      // Half of the spare columns, rounded down to an even number so that the pattern keeps its
      // phase: 10 spare columns give 5 and then 4.
      const int left = ((int(raw_width) - int(width)) >> 1) & ~1;
      top_margin = uint16_t(top > 0 ? top : 0);
      left_margin = uint16_t(left > 0 ? left : 0);
      if (width == 2848 || width == 3664) cfa_pattern = 0x16161616;
      if (width == 4032 || width == 4952 || width == 6032) left_margin = 0;
      if (width == 3328) {
        width = 3262;
        left_margin = 34;
      } else if (width == 4936) {
        left_margin = 4;
      }
      if (std::strcmp(model, "HS50EXR") == 0 || std::strcmp(model, "F900EXR") == 0) {
        if (width <= 65533) width = uint16_t(width + 2);
        left_margin = 0;
        cfa_pattern = 0x16161616;
      }
      // Follows the margin computation, which needs the raw width of one frame. Two frames of 4256
      // columns make a stored row of 8512.
      if (fuji_sensor_layout != 0) {
        // Several frames side by side in one stored row; a count that makes
        // the row wider than a row can be leaves the file unloadable.
        const uint64_t wide = uint64_t(raw_width) * raw_image_count;
        if (wide <= 0xFFFF) {
          raw_width = uint16_t(wide);
        } else {
          raw_image_count = 0;
        }
      }
      // The pattern is shifted to start at the visible corner: with margins of top 2 and left 4,
      // entry [0][0] comes from [2][4] of the file's pattern. It therefore has to follow the last
      // change of either margin.
      if (cfa_pattern == 9) {
        for (int r = 0; r < 6; ++r)
          for (int c = 0; c < 6; ++c)
            xtrans_pattern[r][c] = xtrans_file_pattern[(r + top_margin) % 6][(c + left_margin) % 6];
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace halvex
