// The built-in tables of identification. They are generated at build time
// from the data files in data/identification (tools/gen_identification_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex::ident {

// A headerless camera recognised by the exact size of its files.
struct FileSizeRow {
  uint32_t file_size;
  uint16_t raw_width;
  uint16_t raw_height;
  uint8_t left_margin;
  uint8_t top_margin;
  uint8_t right_margin;
  uint8_t bottom_margin;
  uint8_t loader_flags;
  uint8_t filter_byte;  // the colour pattern is this byte four times
  uint8_t white_shift;
  // Bit 0: metadata lives in a companion JPEG; bit 1: zero samples mark
  // defective pixels; bits 2 to 7: the orientation code.
  uint8_t flags;
  char make[10];
  char model[20];
  uint16_t data_offset;
};

// A camera model named by the numeric identifier of its maker notes.
struct ModelIdRow {
  uint16_t id;
  char model[20];
};

enum class RuleSubject : uint8_t { make, model, make_nocase, model_nocase, size_key, layered_sensor };
enum class PatternTest : uint8_t { equals, begins, contains };
struct RulePattern {
  PatternTest test;
  const char* text;
};
// A further condition that must hold together with the subject's patterns.
enum class RuleAlso : uint8_t { none, bits_per_sample_is, raw_width_is, raw_width_is_not, raw_height_is, no_loader };
// Which group of camera corrections carries the rule's action.
enum class RuleGroup : uint8_t { canon_nikon_fujifilm, other };

// One rule of the ordered per-camera chain: the first rule that holds wins.
struct CameraRule {
  uint8_t number;
  RuleSubject subject;
  uint8_t pattern_count;
  RulePattern patterns[4];
  int32_t size_key;
  RuleAlso also;
  int32_t also_value;
  RuleGroup group;
};

extern const FileSizeRow kFileSizeTable[];
extern const size_t kFileSizeTableRows;
extern const ModelIdRow kCanonModelIds[];
extern const size_t kCanonModelIdRows;
extern const ModelIdRow kSonyModelIds[];
extern const size_t kSonyModelIdRows;
extern const char kPanasonicAliases[][12];
extern const size_t kPanasonicAliasRows;
extern const CameraRule kCameraRules[];
extern const size_t kCameraRuleRows;

}  // namespace halvex::ident
