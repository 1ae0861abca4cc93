// The second half of identification: size corrections, the DNG path, model
// identifiers, the per-camera rules, the colour matrix and the final checks.
#include <cstring>
#include <strings.h>

#include "decoder/camera_rule_ids.h"
#include "decoder/decoder.h"
#include "decoder/identify/identification_tables.h"
#include "platform/text.h"

namespace halvex {

namespace {

using namespace ident;

using platform::starts_with;

bool pattern_holds(const RulePattern& pattern, const char* text, bool nocase) {
  const size_t n = std::strlen(pattern.text);
  switch (pattern.test) {
    case PatternTest::equals:
      return (nocase ? strcasecmp(text, pattern.text) : std::strcmp(text, pattern.text)) == 0;
    case PatternTest::begins:
      return (nocase ? strncasecmp(text, pattern.text, n) : std::strncmp(text, pattern.text, n)) == 0;
    case PatternTest::contains:
      return nocase ? Decoder::find_text_nocase(text, pattern.text) != nullptr
                    : std::strstr(text, pattern.text) != nullptr;
  }
  return false;
}

}  // namespace

CameraRuleId Decoder::first_camera_rule() const {
  for (size_t i = 0; i < kCameraRuleRows; ++i) {
    const CameraRule& rule = kCameraRules[i];
    bool holds = false;
    switch (rule.subject) {
      case RuleSubject::layered_sensor:
        holds = layered_sensor != 0;
        break;
      case RuleSubject::size_key:
        holds = size_key == rule.size_key;
        break;
      case RuleSubject::make:
      case RuleSubject::model:
      case RuleSubject::make_nocase:
      case RuleSubject::model_nocase: {
        const bool of_make = rule.subject == RuleSubject::make || rule.subject == RuleSubject::make_nocase;
        const bool nocase = rule.subject == RuleSubject::make_nocase || rule.subject == RuleSubject::model_nocase;
        for (int p = 0; p < rule.pattern_count && !holds; ++p) {
          holds = pattern_holds(rule.patterns[p], of_make ? make : model, nocase);
        }
        break;
      }
    }
    if (!holds) continue;
    switch (rule.also) {
      case RuleAlso::none:
        break;
      case RuleAlso::bits_per_sample_is:
        holds = bits_per_sample == uint32_t(rule.also_value);
        break;
      case RuleAlso::raw_width_is:
        holds = raw_width == rule.also_value;
        break;
      case RuleAlso::raw_width_is_not:
        holds = raw_width != rule.also_value;
        break;
      case RuleAlso::raw_height_is:
        holds = raw_height == rule.also_value;
        break;
      case RuleAlso::no_loader:
        holds = load_raw == nullptr;
        break;
    }
    if (holds) return CameraRuleId(rule.number);
  }
  return CameraRuleId::none;
}

void Decoder::correct_and_choose_loader() {
  // 1. Visible size defaults.
  if (height == 0) height = raw_height;
  if (width == 0) width = raw_width;

  // 2. General size corrections, each tested on its own.
  if (height == 2624 && width == 3936) {
    height = 2616;
    width = 3896;
  }
  if (height == 3136 && width == 4864) {
    height = 3124;
    width = 4688;
    cfa_pattern = 0x16161616;
  }
  if (raw_height == 2868 && (std::strcmp(model, "K-r") == 0 || std::strcmp(model, "K-x") == 0)) {
    width = 4309;
    cfa_pattern = 0x16161616;
  }
  if (raw_height == 3136 && std::strcmp(model, "K-7") == 0) {
    height = 3122;
    width = 4684;
    cfa_pattern = 0x16161616;
    top_margin = 2;
  }
  if (raw_height == 3284 && starts_with(model, "K-5")) {
    left_margin = 10;
    width = 4950;
    cfa_pattern = 0x16161616;
  }
  if (raw_height == 3300 && starts_with(model, "K-50")) {
    height = 3288;
    width = 4952;
    left_margin = 0;
    top_margin = 12;
  }
  if (raw_height == 3664 && starts_with(model, "K-S")) {
    width = 5492;
    left_margin = 0;
  }
  if (raw_height == 4032 && std::strcmp(model, "K-3") == 0) {
    height = 4032;
    width = 6040;
    left_margin = 4;
  }
  if (raw_height == 4060 && std::strcmp(model, "KP") == 0) {
    height = 4032;
    width = 6032;
    left_margin = 52;
    top_margin = 28;
  }
  if (raw_height == 4950 && std::strcmp(model, "K-1") == 0) {
    height = 4932;
    width = 7380;
    left_margin = 4;
    top_margin = 18;
  }
  if (raw_height == 5552 && std::strcmp(model, "645D") == 0) {
    height = 5502;
    width = 7328;
    left_margin = 48;
    top_margin = 29;
    cfa_pattern = 0x61616161;
  }
  if (height == 3014 && width == 4096) width = 4014;

  if (dng_format_version != 0) {
    // 3. DNG files.
    if (cfa_pattern == 0xFFFFFFFF) cfa_pattern = 0;
    if (cfa_pattern == 0) {
      channel_count = samples_per_pixel;
    } else {
      raw_image_count *= samples_per_pixel;
    }
    switch (compression) {
      case 0:
      case 1:
        load_raw = &Decoder::packed_dng_load_raw;
        break;
      case 7:
        load_raw = &Decoder::dng_ljpeg_load_raw;
        break;
      case 34892:
        load_raw = &Decoder::dng_lossy_stub_load_raw;
        break;
      default:
        load_raw = nullptr;
        break;
    }
  } else {
    // 4. Every other file.
    if (std::strcmp(make, "Canon") == 0 && size_key == 0 && bits_per_sample != 15) apply_canon_sensor_table();
    for (size_t i = 0; i < kCanonModelIdRows; ++i) {
      const ModelIdRow& row = kCanonModelIds[i];
      if (0x80000000u + row.id != camera_id) continue;
      lookup_camera_matrix("Canon", row.model);
      if (model[4] == 'K' && std::strlen(model) == 8) std::strcpy(model, row.model);
    }
    for (size_t i = 0; i < kSonyModelIdRows; ++i) {
      if (kSonyModelIds[i].id == camera_id) std::strcpy(model, kSonyModelIds[i].model);
    }
    const char* shared_model = "";
    for (size_t i = 0; i < kPanasonicAliasRows; ++i) {
      const char* alias = kPanasonicAliases[i];
      if (alias[0] == '@') {
        shared_model = alias + 1;
      } else if (std::strcmp(alias, model) == 0) {
        lookup_camera_matrix("Panasonic", shared_model);
      }
    }
    if (std::strcmp(make, "Nikon") == 0) {
      if (!load_raw) load_raw = &Decoder::bit_packed_load_raw;
      if (model[0] == 'E') loader_flags |= data_offset ? 2 : 6;
    }
    if (std::strcmp(model, "KAI-0340") == 0 && green_channel_difference(16, 16, 3840, 5120) < 25) {
      height = 480;
      top_margin = 0;
      cfa_pattern = 0;
      std::strcpy(model, "C603");
    }
    if (std::strcmp(make, "Sony") == 0 && raw_width > 3888) {
      // 128 at 12 bits, scaled with the sample size.
      const int shift = int(bits_per_sample) - 12;
      black_level = shift >= 0 ? (shift <= 24 ? 128u << shift : 0u) : (shift >= -7 ? 128u >> -shift : 0u);
    }

    // 5. The per-camera chain: the first rule that holds runs alone.
    const CameraRuleId rule = first_camera_rule();
    if (rule != CameraRuleId::none) {
      if (kCameraRules[size_t(rule) - 1].group == RuleGroup::canon_nikon_fujifilm) {
        apply_canon_nikon_fujifilm_rule(rule);
      } else {
        apply_other_camera_rule(rule);
      }
    }

    // 6. Model fallback.
    if (model[0] == 0) std::snprintf(model, sizeof model, "%dx%d", int(width), int(height));

    // 7. Non-DNG defaults.
    if (cfa_pattern == 0xFFFFFFFF) cfa_pattern = 0x94949494;
    if (thumb_offset != 0 && thumb_height == 0) {
      input.seek(thumb_offset, SEEK_SET);
      LjpegDecoder jh;
      if (ljpeg_start(&jh, 1)) {
        thumb_width = uint16_t(jh.frame_width);
        thumb_height = uint16_t(jh.frame_height);
      }
    }
  }

  // 8. Colour matrix.
  if ((camera_white_balance != 0 || dng_format_version != 0) && camera_matrix[0][0] > 0.125f) {
    std::memcpy(rgb_from_camera, camera_matrix, sizeof rgb_from_camera);
    raw_color_only = 0;
  } else if (raw_color_only == 1) {
    lookup_camera_matrix(make, model);
  }
  if (load_raw == &Decoder::kodak_radc_blocks_load_raw && raw_color_only == 1) {
    lookup_camera_matrix("Apple", "Quicktake");
  }

  // 9. Rotated sensors and size defaults.
  if (fuji_rotated_width != 0) {
    pixel_aspect_ratio = 1.0;
    fuji_rotated_width = fuji_sensor_layout == 0 ? uint16_t(width >> 1) : width;
    cfa_pattern = (fuji_rotated_width & 1) ? 0x94949494 : 0x49494949;
    width = uint16_t((fuji_sensor_layout < 16 ? height >> fuji_sensor_layout : 0) + fuji_rotated_width);
    height = uint16_t(width - 1);
  } else {
    if (raw_height < height) raw_height = height;
    if (raw_width < width) raw_width = width;
  }
  if (bits_per_sample == 0) bits_per_sample = 12;
  if (white_level == 0) white_level = bits_per_sample < 32 ? (1u << bits_per_sample) - 1 : 0xFFFFFFFFu;

  // 10. Validity. A raw image with a loader that is refused here keeps its
  // reason (a picture with no size at all is damaged).
  if (!load_raw || height < 22 || width < 22 || bits_per_sample > 16 || samples_per_pixel > 6 || channel_count > 4) {
    if (load_raw && raw_image_count > 0 && refusal == nullptr && !processed_picture) {
      if (height < 22 || width < 22) {
        if (height != 0 && width != 0) refusal = kRawImageTooSmallMessage;
      } else if (bits_per_sample > 16) {
        refusal = kWideSamplesMessage;
      } else if (samples_per_pixel > 6) {
        refusal = kTooManySamplesMessage;
      } else {
        refusal = kTooManyColorsMessage;
      }
    }
    raw_image_count = 0;
  }
  if (load_raw == &Decoder::red_cine_load_raw) {
    diagnostic("%s: You must link nobra with %s!!\n", input_name, "libjasper");
    raw_image_count = 0;
  }
  if (load_raw == &Decoder::kodak_jpeg_stub_load_raw || load_raw == &Decoder::dng_lossy_stub_load_raw) {
    diagnostic("%s: You must link nobra with %s!!\n", input_name, "libjpeg");
    raw_image_count = 0;
  }

  // 11. Final defaults.
  if (color_letters[0] == 0) std::strcpy(color_letters, channel_count == 3 ? "RGBG" : "GMCY");
  if (raw_height == 0) raw_height = height;
  if (raw_width == 0) raw_width = width;
  if (cfa_pattern > 999 && channel_count == 3) {
    // The second green of each 2 x 2 group becomes colour 3.
    cfa_pattern |= (((cfa_pattern & 0xE2222222u) << 2) | ((cfa_pattern >> 2) & 0x22222222u)) & (cfa_pattern << 1);
  }

  // 12. Orientation.
  finish_orientation();
}

}  // namespace halvex
