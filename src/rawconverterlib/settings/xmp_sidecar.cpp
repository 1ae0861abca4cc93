#include "rawconverterlib/settings/xmp_sidecar.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <exempi/xmperrors.h>

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/atomic_file.h"
#include "platform/file_names.h"
#include "platform/folder_rename.h"
#include "platform/regular_file.h"
#include "platform/sidecar_names.h"
#include "platform/text.h"
#include "rawconverterlib/colour/adjustments.h"
#include "rawconverterlib/colour/colormath.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/colour/property_map.h"
#include "rawconverterlib/settings/setting_ranges.h"

namespace halvex {

const char* const kSidecarNamespace = "http://ns.quillan.net/halvex/1.0/";
const char* const kXmpBasicNamespace = NS_XAP;
const char* const kSidecarReadWarning = "Failed to load image settings XMP file.";
const char* const kSidecarWriteWarning = "Failed to save adjustments.";
const char* const kUnsavedAdjustmentsMessage = "The adjustments of these pictures could not be saved:";

namespace {

constexpr int kBandCount = 16;

// The parse error of a text whose record holds a value longer than any the
// program writes (the toolkit's own codes are below zero).
constexpr int kRecordTooLong = 1;

// The coolest white of the temperature table that a sidecar's white maps to.
constexpr float kSidecarTemperatureMinimum = 2000.0f;

struct XmpString {
  XmpStringPtr s = xmp_string_new();
  ~XmpString() { xmp_string_free(s); }
  XmpString() = default;
  XmpString(const XmpString&) = delete;
  XmpString& operator=(const XmpString&) = delete;
};

// A value that is present but not of its type ends a guarded block.
struct BadValue {};

XmpPtr Xmp(const SidecarDocument& document) { return static_cast<XmpPtr>(document.Handle()); }

// A value in the shape the program writes it: a simple one. A list or a
// structure in its place (another program's idea of it) counts as absent.
bool HasSimpleValue(XmpPtr xmp, const char* ns, const char* name) {
  XmpString value;
  uint32_t options = 0;
  return xmp_get_property(xmp, ns, name, value.s, &options) && XMP_IS_PROP_SIMPLE(options);
}

// A value that is not a number at all ends its guarded block; one that is
// not finite once it is a float (NaN, inf, 1e39) counts as absent, so that
// the default stays.
bool ReadFloat(XmpPtr xmp, const char* name, float& out) {
  if (!HasSimpleValue(xmp, kSidecarNamespace, name)) return false;
  double value = 0.0;
  if (!xmp_get_property_float(xmp, kSidecarNamespace, name, &value, nullptr)) throw BadValue{};
  const float narrowed = float(std::isfinite(value) ? value : 0.0);
  if (!std::isfinite(value) || !std::isfinite(narrowed)) return false;
  out = narrowed;
  return true;
}

// A present value is held within the range the side panel allows.
bool ReadFloat(XmpPtr xmp, const char* name, float& out, float minimum, float maximum) {
  float value;
  if (!ReadFloat(xmp, name, value)) return false;
  out = std::clamp(value, minimum, maximum);
  return true;
}

bool ReadFloat(XmpPtr xmp, const char* name, float& out, const SettingRange& range) {
  return ReadFloat(xmp, name, out, range.minimum, range.maximum);
}

// A row's value as the sidecar holds it (brightness as the factor 2^EV).
float StoredValue(const AdjustmentRow& row, float value) {
  return row.scale == AdjustmentScale::kPowerOfTwo ? std::exp2(value) : value;
}

// A present value of a row of the adjustments' list, in the sidecar's form:
// beyond the row's range it is held at the nearer end, or read as the
// row's default.
bool ReadRow(XmpPtr xmp, const AdjustmentRow& row, float& out) {
  float value;
  if (!ReadFloat(xmp, row.key, value)) return false;
  const float minimum = StoredValue(row, row.range.minimum), maximum = StoredValue(row, row.range.maximum);
  if (row.beyond == AdjustmentBeyond::kReadAsInitial && (value < minimum || value > maximum)) {
    value = StoredValue(row, row.range.initial);
  }
  out = std::clamp(value, minimum, maximum);
  return true;
}

// The row of one of the colour processor's named values; null for a key of
// another map.
const AdjustmentRow* RowOfName(const std::string* name) {
  for (int i = 0; i < kImageSettingNameCount; ++i)
    if (&g_aImageSettingNames[i] == name) return &kAdjustments[i];
  return nullptr;
}

bool ReadBool(XmpPtr xmp, const char* name, bool& out) {
  if (!HasSimpleValue(xmp, kSidecarNamespace, name)) return false;
  bool value = false;
  if (!xmp_get_property_bool(xmp, kSidecarNamespace, name, &value, nullptr)) throw BadValue{};
  out = value;
  return true;
}

bool ReadInt(XmpPtr xmp, const char* ns, const char* name, int32_t& out) {
  if (!HasSimpleValue(xmp, ns, name)) return false;
  int32_t value = 0;
  if (!xmp_get_property_int32(xmp, ns, name, &value, nullptr)) throw BadValue{};
  out = value;
  return true;
}

void ReadBands(XmpPtr xmp, ColorProcessor& processor) {
  std::vector<float>* bands[3] = {processor.m_hueBands.get(), processor.m_saturationBands.get(),
                                  processor.m_luminanceBands.get()};
  const char* prefixes[3] = {"Hue", "Saturation", "Luminance"};
  for (int i = 0; i < kBandCount; ++i) {
    for (int b = 0; b < 3; ++b) {
      float value;
      if (ReadFloat(xmp, (prefixes[b] + std::to_string(i)).c_str(), value, kColorBandRange) && bands[b] &&
          size_t(i) < bands[b]->size()) {
        (*bands[b])[size_t(i)] = value;
      }
    }
  }
}

// Curve values are held to 0..1 here; the tone sliders' own ranges follow
// once all three points are read (HoldCurveWithinToneRanges).
void ReadCurvePoint(XmpPtr xmp, ColorProcessor& processor, const char* name, int index, bool y) {
  float value;
  if (!ReadFloat(xmp, name, value, 0.0f, 1.0f)) return;
  std::vector<CurvePoint>* curve = processor.m_toneCurve.get();
  if (curve == nullptr || size_t(index) >= curve->size()) return;
  (y ? (*curve)[size_t(index)].y : (*curve)[size_t(index)].x) = value;
}

// The engine rows written at one place of the sidecar.
void ReadEngineRows(XmpPtr xmp, SidecarPlace at, SidecarFields& fields, SidecarFound& found) {
#define HALVEX_READ_ROW(Name, member, key, initial, change, engineMember, place) \
  if (place == at) found.member = ReadRow(xmp, RowOf(Adjustment::k##Name), fields.member);
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_READ_ROW, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_READ_ROW
}

// Everything after the named values: a bad value ends it, the rest keeps
// what it had.
void ReadGuardedBlock(XmpPtr xmp, ColorProcessor& processor, SidecarFields& fields, SidecarFound& found) {
  ReadBands(xmp, processor);
  bool grayscale;
  if (ReadBool(xmp, "Grayscale", grayscale)) processor.m_grayscale = grayscale ? 1 : 0;
  // The rows written after the bands are read before the temperature, the
  // others after it: where a value that is no number ends the block stays
  // where it always was.
  ReadEngineRows(xmp, SidecarPlace::kAfterBands, fields, found);

  // Temperatures keep to the span the written form (a white of the
  // temperature table) can hold: an as-shot white below the slider's 3010 K
  // is written that way too.
  float temperature;
  if (ReadFloat(xmp, "Temperature", temperature, kSidecarTemperatureMinimum, kSliderTemperatureMaximum)) {
    processor.m_temperature = temperature;
    found.temperature = true;
    xmp_delete_property(xmp, kSidecarNamespace, "Temperature");
  } else {
    RgbTriple white = {0.0f, 0.0f, 0.0f};
    ReadFloat(xmp, "TemperatureR", white[0], 0.0f, 1.0f);
    ReadFloat(xmp, "TemperatureG", white[1], 0.0f, 1.0f);
    if (ReadFloat(xmp, "TemperatureB", white[2], 0.0f, 1.0f)) {
      processor.m_temperature = RgbToColorTemperature(white);
      found.temperature = true;
    }
  }

  ReadEngineRows(xmp, SidecarPlace::kAfterGrayscale, fields, found);
  ReadEngineRows(xmp, SidecarPlace::kAfterTemperature, fields, found);
  ReadCurvePoint(xmp, processor, "Shadows", 1, true);
  ReadCurvePoint(xmp, processor, "Midtones", 2, true);
  ReadCurvePoint(xmp, processor, "Highlights", 3, true);
  ReadCurvePoint(xmp, processor, "ShadowSeparator", 1, false);
  ReadCurvePoint(xmp, processor, "MidtoneSeparator", 2, false);
  ReadCurvePoint(xmp, processor, "HighlightSeparator", 3, false);
  fields.rating = 0;
  // XMP's -1 ("rejected") and anything past five stars have no star to show.
  if (ReadInt(xmp, kXmpBasicNamespace, "Rating", fields.rating))
    fields.rating = std::clamp(fields.rating, 0, kRatingMaximum);
  // A turn another session stored as a full turn or more (or its six
  // decimals of a quarter turn) is the quarter turn the buttons make.
  found.angle = ReadFloat(xmp, "Angle", fields.angle);
  if (found.angle) fields.angle = TurnWithinFullTurn(fields.angle);
  // The crop is held inside the picture when it is used; only its size must
  // be more than nothing.
  float a = 0.0f, b = 0.0f;
  if (ReadFloat(xmp, "CenterX", a) && ReadFloat(xmp, "CenterY", b)) {
    fields.cropCenterX = a;
    fields.cropCenterY = b;
    found.cropCenter = true;
  }
  if (ReadFloat(xmp, "ClipWidth", a) && ReadFloat(xmp, "ClipHeight", b) && a > 0.0f && b > 0.0f) {
    fields.cropWidth = a;
    fields.cropHeight = b;
    found.cropSize = true;
  }
  found.selection = ReadBool(xmp, "Selection", fields.cropSelection);
  // A selection without a usable size of its own would crop to nothing.
  if (found.selection && fields.cropSelection && !found.cropSize) fields.cropSelection = false;
}

bool NearlyEqual(float v, float c) { return std::fabs(v - c) < std::max(std::fabs(v), c) * 0.000001f; }

// Sets one property; a refusal of the toolkit ends the write.
struct SetFailed {
  std::string name;
};

// A list or structure under one of the program's names, which the toolkit
// will not overwrite with a simple value, gives way to it.
void MakeRoomForSimpleValue(XmpPtr xmp, const char* ns, const char* name) {
  if (xmp_has_property(xmp, ns, name) && !HasSimpleValue(xmp, ns, name)) xmp_delete_property(xmp, ns, name);
}

void SetFloat(XmpPtr xmp, const char* name, float value) {
  MakeRoomForSimpleValue(xmp, kSidecarNamespace, name);
  if (!xmp_set_property_float(xmp, kSidecarNamespace, name, double(value), 0)) throw SetFailed{name};
}

void SetBool(XmpPtr xmp, const char* name, bool value) {
  MakeRoomForSimpleValue(xmp, kSidecarNamespace, name);
  if (!xmp_set_property_bool(xmp, kSidecarNamespace, name, value, 0)) throw SetFailed{name};
}

void SetInt(XmpPtr xmp, const char* ns, const char* name, int32_t value) {
  MakeRoomForSimpleValue(xmp, ns, name);
  if (!xmp_set_property_int32(xmp, ns, name, value, 0)) throw SetFailed{name};
}

// The properties that record the photograph a sidecar was written for.
constexpr const char* kRecordCamera = "PhotographCamera";
constexpr const char* kRecordTime = "PhotographTime";
constexpr const char* kRecordCoding = "PhotographCoding";
constexpr const char* kRecordData = "PhotographData";
constexpr const char* kRecordSize = "PhotographSize";

// A text the program keeps as a simple value; empty when it is absent or
// of another shape.
std::string ReadText(XmpPtr xmp, const char* name) {
  XmpString value;
  uint32_t options = 0;
  if (!xmp_get_property(xmp, kSidecarNamespace, name, value.s, &options) || !XMP_IS_PROP_SIMPLE(options)) return {};
  return xmp_string_cstr(value.s);
}

// What the document records; false when a value is longer than any the
// program writes.
bool RecordOf(XmpPtr xmp, SidecarPhotograph* recorded) {
  recorded->camera = ReadText(xmp, kRecordCamera);
  recorded->time = ReadText(xmp, kRecordTime);
  recorded->coding = ReadText(xmp, kRecordCoding);
  recorded->data = ReadText(xmp, kRecordData);
  recorded->size = ReadText(xmp, kRecordSize);
  for (const std::string* value :
       {&recorded->camera, &recorded->time, &recorded->coding, &recorded->data, &recorded->size})
    if (value->size() > kMaxRecordedValueBytes) return false;
  return true;
}

// An empty text leaves no property: nothing stale of another photograph.
void SetText(XmpPtr xmp, const char* name, const std::string& value) {
  MakeRoomForSimpleValue(xmp, kSidecarNamespace, name);
  if (value.empty()) {
    xmp_delete_property(xmp, kSidecarNamespace, name);
    return;
  }
  if (!xmp_set_property(xmp, kSidecarNamespace, name, value.c_str(), 0)) throw SetFailed{name};
}

void SetRecord(XmpPtr xmp, const SidecarPhotograph& photograph) {
  SetText(xmp, kRecordCamera, photograph.camera);
  SetText(xmp, kRecordTime, photograph.time);
  SetText(xmp, kRecordCoding, photograph.coding);
  SetText(xmp, kRecordData, photograph.data);
  SetText(xmp, kRecordSize, photograph.size);
}

void SetEngineRows(XmpPtr xmp, SidecarPlace at, const SidecarFields& fields) {
#define HALVEX_SET_ROW(Name, member, key, initial, change, engineMember, place) \
  if (place == at) SetFloat(xmp, key, fields.member);
#define HALVEX_ENGINE_ROW(...) HALVEX_ENGINE_COLUMNS(HALVEX_SET_ROW, __VA_ARGS__)
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_ENGINE_ROW)
#undef HALVEX_ENGINE_ROW
#undef HALVEX_SET_ROW
}

// The rating written is `rating`; with `leaveRating` the one the document
// holds stays as it is. A photograph known is recorded after the values.
void SetValues(XmpPtr xmp, const ColorProcessor& processor, const SidecarFields& fields, int32_t rating,
               bool leaveRating, const SidecarPhotograph& photograph) {
  SetInt(xmp, kSidecarNamespace, "Version", 2);
  // The legacy temperature, which a read prefers, gives way to the white
  // written below (a file read again before the write may hold it).
  xmp_delete_property(xmp, kSidecarNamespace, "Temperature");
  for (const auto& [key, cell] : processor.m_properties) {
    if (cell != nullptr) SetFloat(xmp, key->c_str(), *cell);
  }
  SetBool(xmp, "Grayscale", processor.m_grayscale != 0);
  SetEngineRows(xmp, SidecarPlace::kAfterGrayscale, fields);
  float r = 0.0f, g = 0.0f, b = 0.0f;
  ColorTemperatureToRgb(ColorTemperatureIndex(processor.m_temperature), r, g, b);
  SetFloat(xmp, "TemperatureR", r);
  SetFloat(xmp, "TemperatureG", g);
  SetFloat(xmp, "TemperatureB", b);
  SetEngineRows(xmp, SidecarPlace::kAfterTemperature, fields);
  const std::vector<CurvePoint>* curve = processor.m_toneCurve.get();
  const char* curveNames[3] = {"Shadows", "Midtones", "Highlights"};
  for (int i = 1; i <= 3; ++i) {
    SetFloat(xmp, curveNames[i - 1], curve != nullptr && size_t(i) < curve->size() ? (*curve)[size_t(i)].y : 0.0f);
  }
  const std::vector<float>* bands[3] = {processor.m_hueBands.get(), processor.m_saturationBands.get(),
                                        processor.m_luminanceBands.get()};
  const char* prefixes[3] = {"Hue", "Saturation", "Luminance"};
  for (int b3 = 0; b3 < 3; ++b3) {
    for (int i = 0; i < kBandCount; ++i) {
      const float value = bands[b3] != nullptr && size_t(i) < bands[b3]->size() ? (*bands[b3])[size_t(i)] : 0.0f;
      SetFloat(xmp, (prefixes[b3] + std::to_string(i)).c_str(), value);
    }
  }
  SetEngineRows(xmp, SidecarPlace::kAfterBands, fields);
  if (!leaveRating) SetInt(xmp, kXmpBasicNamespace, "Rating", rating);
  SetBool(xmp, "Selection", fields.cropSelection);
  if (fields.cropSelection) {
    SetFloat(xmp, "CenterX", fields.cropCenterX);
    SetFloat(xmp, "CenterY", fields.cropCenterY);
    SetFloat(xmp, "ClipWidth", fields.cropWidth);
    SetFloat(xmp, "ClipHeight", fields.cropHeight);
  }
  SetFloat(xmp, "Angle", TurnWithinFullTurn(fields.angle));
  if (photograph.Known()) SetRecord(xmp, photograph);
}

}  // namespace

void RegisterSidecarNamespaces() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (!xmp_init()) return;
    XmpString prefix;
    ok = xmp_register_namespace(kSidecarNamespace, "qvx", prefix.s);
    XmpString basic;
    ok = ok && (xmp_namespace_prefix(kXmpBasicNamespace, basic.s) ||
                xmp_register_namespace(kXmpBasicNamespace, "xmp", basic.s));
  });
  if (!ok) throw std::runtime_error("the XMP toolkit could not register the sidecar namespaces");
}

std::filesystem::path KeptAsidePathFor(const std::filesystem::path& sidecar, int number) {
  return KeptAsidePath(sidecar, number);
}

std::filesystem::path OtherPhotographPathFor(const std::filesystem::path& sidecar, int number) {
  return KeptAsidePath(sidecar, number, kOtherPhotographMark);
}

namespace {

// The most characters of a recorded value a message shows: a camera's name
// and a time fit whole.
constexpr size_t kShownRecordCharacters = 64;

// Whether the character is one that would break the message's line or
// order its words: a control (C0, DEL, C1: a line break among them), a line
// or paragraph separator, or a mark that sets the direction of the text
// after it (U+202E turns the rest of the line around).
bool BreaksTheLine(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A recorded value as a message shows it: valid UTF-8, each character that
// would break its line or order its words a blank, cut after the characters
// shown with "..." in place of the rest. Another program's file may record
// anything. Without those marks, letters written right to left in a value
// turn only the value itself: the program's words around it are letters
// written left to right. (Not set apart by U+2068 ... U+2069 as names are:
// the toolkit's bidirectional layout, FriBidi 1.0, draws the time's isolate
// the wrong way round after a camera's that holds letters written right to
// left.)
std::string ShownValue(const std::string& value) {
  const std::string text = platform::DisplayText(value);
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++characters) {
    if (characters == kShownRecordCharacters) return shown + "...";
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (BreaksTheLine(c)) shown += ' ';
    else shown.append(text, i, length);
    i += length;
  }
  return shown;
}

}  // namespace

std::string SidecarPhotograph::Description() const {
  if (camera.empty()) return time.empty() ? std::string() : "taken " + ShownValue(time);
  return time.empty() ? ShownValue(camera) : ShownValue(camera) + ", taken " + ShownValue(time);
}

bool SidecarDocument::IsPicturesRecord(const SidecarPhotograph& recorded) const {
  if (!recorded.Known() || !m_photograph.Known()) return true;
  return m_samePhotograph ? m_samePhotograph(recorded, m_photograph, m_image) : recorded == m_photograph;
}

namespace {

// "It records Canon PowerShot G2, taken 2004:03:05 10:11:12"
std::string WhatItRecords(const SidecarPhotograph& recorded) {
  const std::string described = recorded.Description();
  return described.empty() ? "It records another photograph" : "It records " + described;
}

constexpr const char* kKeptWholeStart = "The sidecar \"";
constexpr const char* kKeptWholeMiddle = "\" was written for another photograph and is kept whole as \"";

// "The sidecar "a.xmp" was written for another photograph and is kept
// whole as "a.xmp.other-photograph"": the names without their folder.
std::string KeptWhole(const std::filesystem::path& sidecar, const std::filesystem::path& kept) {
  const auto shown = [](const std::filesystem::path& path) {
    return platform::IsolatedText(platform::DisplayName(path.filename()));
  };
  return kKeptWholeStart + shown(sidecar) + kKeptWholeMiddle + shown(kept) + "\"";
}

}  // namespace

std::string OtherPhotographReason(const SidecarPhotograph& recorded, const std::filesystem::path& sidecar,
                                  const std::filesystem::path& kept) {
  return KeptWhole(sidecar, kept) + " once this picture's adjustments are saved.\n" + WhatItRecords(recorded) +
         "; this picture opens without it: " + platform::DisplayName(sidecar);
}

std::string OtherPhotographKeptMessage(const SidecarPhotograph& recorded, const std::filesystem::path& sidecar,
                                       const std::filesystem::path& kept) {
  return KeptWhole(sidecar, kept) + ".\n" + WhatItRecords(recorded) +
         "; this picture's adjustments are saved in its place: " + platform::DisplayName(sidecar);
}

bool IsOtherPhotographMessage(const std::string& text) {
  return text.starts_with(kKeptWholeStart) &&
         text.substr(0, text.find('\n')).find(kKeptWholeMiddle) != std::string::npos;
}

std::filesystem::path FreeOtherPhotographPathFor(const std::filesystem::path& sidecar) {
  // As many names as a keeping aside tries.
  constexpr int kKeptNames = 1000;
  std::error_code error;
  for (int number = 1; number < kKeptNames; ++number) {
    const std::filesystem::path kept = OtherPhotographPathFor(sidecar, number);
    if (!std::filesystem::exists(std::filesystem::symlink_status(kept, error))) return kept;
  }
  return OtherPhotographPathFor(sidecar, kKeptNames);
}

namespace {

enum class TextEncoding { kUtf8, kUtf16Little, kUtf16Big, kUtf32Little, kUtf32Big };

// The encoding the XMP toolkit reads a text in, by its first bytes: a
// byte-order mark, or else the zero bytes around the first character (an
// XML text starts with '<' or a space). The toolkit reads a whole text in
// the one encoding its start names; the length of the mark in *mark.
TextEncoding EncodingOf(const std::string& text, size_t* mark) {
  const size_t n = text.size();
  auto at = [&](size_t i) { return i < n ? static_cast<unsigned char>(text[i]) : 0x100u; };
  *mark = 0;
  if (n < 2) return TextEncoding::kUtf8;
  if (at(0) == 0x00) {
    if (at(1) != 0x00 || n < 4) return TextEncoding::kUtf16Big;
    if (at(2) == 0xFE && at(3) == 0xFF) *mark = 4;
    return TextEncoding::kUtf32Big;
  }
  if (at(0) < 0x80) {
    if (at(1) != 0x00) return TextEncoding::kUtf8;
    return n >= 4 && at(2) == 0x00 && at(3) == 0x00 ? TextEncoding::kUtf32Little : TextEncoding::kUtf16Little;
  }
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    *mark = 3;
    return TextEncoding::kUtf8;
  }
  if (at(0) == 0xFE && at(1) == 0xFF) {
    *mark = 2;
    return TextEncoding::kUtf16Big;
  }
  if (at(0) == 0xFF && at(1) == 0xFE) {
    const bool wide = n >= 4 && at(2) == 0x00 && at(3) == 0x00;
    *mark = wide ? 4 : 2;
    return wide ? TextEncoding::kUtf32Little : TextEncoding::kUtf16Little;
  }
  return TextEncoding::kUtf8;
}

// The characters of the text as the markup counter reads them: an ASCII
// character as itself (a control as a space, as the toolkit reads it), any
// other character or code unit as a byte that is no markup. Markup is ASCII
// in every encoding, so a character such as U+213C, whose bytes are "<!",
// can never be taken for it.
std::string MarkupCharacters(const std::string& text) {
  constexpr char kOther = '\x80';
  auto ascii = [](uint32_t c) { return c < 0x20 ? ' ' : c < 0x80 ? char(c) : kOther; };
  size_t mark = 0;
  const TextEncoding encoding = EncodingOf(text, &mark);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string characters;
  switch (encoding) {
    case TextEncoding::kUtf8:
      characters.reserve(n - mark);
      for (size_t i = mark; i < n; ++i) characters += ascii(bytes[i]);
      break;
    case TextEncoding::kUtf16Little:
    case TextEncoding::kUtf16Big: {
      const bool big = encoding == TextEncoding::kUtf16Big;
      characters.reserve((n - mark) / 2);
      for (size_t i = mark; i + 1 < n; i += 2)
        characters += ascii(big ? uint32_t(bytes[i]) << 8 | bytes[i + 1] : uint32_t(bytes[i + 1]) << 8 | bytes[i]);
      break;
    }
    case TextEncoding::kUtf32Little:
    case TextEncoding::kUtf32Big: {
      const bool big = encoding == TextEncoding::kUtf32Big;
      characters.reserve((n - mark) / 4);
      for (size_t i = mark; i + 3 < n; i += 4) {
        uint32_t c = 0;
        for (size_t k = 0; k < 4; ++k) c |= uint32_t(bytes[i + k]) << (8 * (big ? 3 - k : k));
        characters += ascii(c);
      }
      break;
    }
  }
  return characters;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The names an XML declaration gives the encoding of the bytes by; either
// byte order's name is taken, as the bytes themselves say which it is.
bool NamesEncoding(const std::string& name, TextEncoding encoding) {
  static const char* const kUtf16[] = {"UTF-16", "UTF-16LE", "UTF-16BE"};
  static const char* const kUtf32[] = {"UTF-32", "UTF-32LE", "UTF-32BE", "UCS-4", "ISO-10646-UCS-4"};
  const bool wide = encoding == TextEncoding::kUtf32Little || encoding == TextEncoding::kUtf32Big;
  for (const char* known : wide ? std::span<const char* const>(kUtf32) : std::span<const char* const>(kUtf16))
    if (strcasecmp(name.c_str(), known) == 0) return true;
  return false;
}

// Makes the XML declaration at the start of a text decoded from UTF-16 or
// UTF-32 name UTF-8, which the parser then holds the text to. False when it
// names another encoding: the bytes are not what it says they are.
bool DeclareUtf8(std::string& text, TextEncoding encoding) {
  if (text.compare(0, 5, "<?xml") != 0 || text.size() <= 5 || !IsXmlSpace(text[5])) return true;
  const size_t end = text.find("?>");
  if (end == std::string::npos) return true;  // the parser refuses it as it is
  const size_t name = text.find("encoding", 5);
  if (name == std::string::npos || name >= end || !IsXmlSpace(text[name - 1])) return true;
  size_t at = name + 8;
  while (at < end && IsXmlSpace(text[at])) ++at;
  if (at >= end || text[at] != '=') return true;
  ++at;
  while (at < end && IsXmlSpace(text[at])) ++at;
  if (at >= end || (text[at] != '"' && text[at] != '\'')) return true;
  const size_t value = at + 1, close = text.find(text[at], value);
  if (close == std::string::npos || close >= end) return true;
  if (!NamesEncoding(text.substr(value, close - value), encoding)) return false;
  text.replace(value, close - value, "UTF-8");
  return true;
}

void AppendUtf8(std::string& utf8, uint32_t c) {
  if (c < 0x80) {
    utf8 += char(c);
  } else if (c < 0x800) {
    utf8 += char(0xC0 | (c >> 6));
    utf8 += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    utf8 += char(0xE0 | (c >> 12));
    utf8 += char(0x80 | ((c >> 6) & 0x3F));
    utf8 += char(0x80 | (c & 0x3F));
  } else {
    utf8 += char(0xF0 | (c >> 18));
    utf8 += char(0x80 | ((c >> 12) & 0x3F));
    utf8 += char(0x80 | ((c >> 6) & 0x3F));
    utf8 += char(0x80 | (c & 0x3F));
  }
}

// True when a UTF-8 text holds a whole sequence (a lead byte and all its
// continuation bytes) that no character is written as: a surrogate, a value
// past U+10FFFF, a longer form than the character needs, a form of five or
// six bytes. The toolkit refuses each of them; a byte that starts no whole
// sequence it reads as a Windows Latin-1 letter, which is left to it.
bool HoldsNoCharacterSequence(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned lead = bytes[i];
    const int length = lead < 0xC0   ? 1
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF8 ? 4
                       : lead < 0xFC ? 5
                       : lead < 0xFE ? 6
                                     : 1;
    if (length == 1 || i + size_t(length) > n) {
      ++i;
      continue;
    }
    uint32_t c = lead & (0x7Fu >> length);
    bool whole = true;
    for (int k = 1; k < length && whole; ++k) {
      whole = (bytes[i + size_t(k)] & 0xC0) == 0x80;
      c = c << 6 | (bytes[i + size_t(k)] & 0x3F);
    }
    if (!whole) {
      ++i;
      continue;
    }
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length > 4 || c < kShortest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return true;
    i += size_t(length);
  }
  return false;
}

// The characters of a sidecar's text, in whatever encoding the toolkit
// reads, as UTF-8 without a byte-order mark (its XML declaration naming
// UTF-8): the toolkit is given UTF-8 alone, so that the same text gets the
// same answer in every encoding. The toolkit's error code for a text that
// is not valid Unicode or not what its declaration says (left unchanged),
// else 0.
int SidecarTextAsUtf8(std::string& text) {
  size_t mark = 0;
  const TextEncoding encoding = EncodingOf(text, &mark);
  if (encoding == TextEncoding::kUtf8) {
    // Surrogates and values past U+10FFFF are refused for what they are, as
    // they are in the other encodings.
    if (HoldsNoCharacterSequence(text)) return XMPErr_BadUnicode;
    text.erase(0, mark);
    return 0;
  }
  const size_t n = text.size();
  const bool wide = encoding == TextEncoding::kUtf32Little || encoding == TextEncoding::kUtf32Big;
  const size_t unit = wide ? 4 : 2;
  if ((n - mark) % unit != 0) return XMPErr_BadUnicode;
  const bool big = encoding == TextEncoding::kUtf32Big || encoding == TextEncoding::kUtf16Big;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  auto codeUnit = [&](size_t i) {
    uint32_t c = 0;
    for (size_t k = 0; k < unit; ++k) c |= uint32_t(bytes[i + k]) << (8 * (big ? unit - 1 - k : k));
    return c;
  };
  // At most one and a half times the file: U+0800 to U+FFFF take three
  // bytes in UTF-8 for two in UTF-16, and no character takes more than four.
  std::string utf8;
  utf8.reserve(wide ? n - mark : (n - mark) / 2 * 3);
  for (size_t i = mark; i < n; i += unit) {
    uint32_t c = codeUnit(i);
    if (!wide && c >= 0xD800 && c <= 0xDBFF && i + 2 * unit <= n) {
      const uint32_t low = codeUnit(i + unit);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += unit;
      }
    }
    // A control (U+0000 among them) is written as itself: the toolkit reads
    // it as a space in UTF-8, whatever encoding it came in.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return XMPErr_BadUnicode;
    AppendUtf8(utf8, c);
  }
  if (!DeclareUtf8(utf8, encoding)) return XMPErr_BadXML;
  text = std::move(utf8);
  return 0;
}

}  // namespace

SidecarMarkup MeasureMarkup(const std::string& input) {
  const std::string text = MarkupCharacters(input);
  const size_t n = text.size();
  auto skipPast = [&](size_t from, const char* end) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? n : at + std::strlen(end);
  };
  SidecarMarkup markup;
  int depth = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipPast(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipPast(i + 2, "?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      // A declaration, with an internal subset in brackets.
      int brackets = 0;
      size_t j = i + 2;
      for (; j < n; ++j) {
        if (text[j] == '[') ++brackets;
        else if (text[j] == ']') --brackets;
        else if (text[j] == '>' && brackets <= 0) break;
      }
      i = j + 1;
    } else if (text.compare(i, 2, "</") == 0) {
      --depth;
      i = skipPast(i + 2, ">");
    } else {
      // A start tag ends at the first '>' outside a quoted attribute value;
      // each '=' outside one starts an attribute.
      char quote = 0;
      int64_t attributes = 0;
      size_t j = i + 1;
      for (; j < n; ++j) {
        const char c = text[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          ++attributes;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= n) break;  // cut short: the parser refuses it anyway
      ++markup.elements;
      markup.attributes += attributes;
      if (text[j - 1] != '/') markup.deepest = std::max(markup.deepest, ++depth);
      i = j + 1;
    }
  }
  return markup;
}

bool NestingDeeperThan(const std::string& text, int limit) { return MeasureMarkup(text).deepest > limit; }

bool SidecarMarkupWithinLimits(const std::string& text) {
  const SidecarMarkup markup = MeasureMarkup(text);
  return markup.deepest <= kMaxSidecarNesting && markup.elements + markup.attributes <= kMaxSidecarMarkup;
}

std::filesystem::path SidecarPathFor(const std::filesystem::path& image) { return platform::SidecarPathFor(image); }

namespace {

// The toolkit's reason for a text it did not take as XMP.
std::string ParseFailureReason(int error) {
  switch (error) {
    case XMPErr_BadXML:
      return "It is not well-formed XML";
    case XMPErr_BadRDF:
      return "Its XML is not valid RDF";
    case XMPErr_BadXMP:
      return "Its RDF is not valid XMP";
    case XMPErr_BadUnicode:
      return "Its text is not valid Unicode";
    case kRecordTooLong:
      return "Its record of the photograph it was written for holds a value longer than any (" +
             std::to_string(kMaxRecordedValueBytes) + " bytes)";
    default:
      return "It cannot be read as XMP";
  }
}

}  // namespace

SidecarDocument::SidecarDocument(std::filesystem::path image) : m_image(std::move(image)), m_xmp(nullptr) {
  RegisterSidecarNamespaces();
  m_xmp = xmp_new_empty();
  if (m_xmp == nullptr) throw std::runtime_error("the XMP toolkit could not make an object");
}

SidecarDocument::~SidecarDocument() { xmp_free(static_cast<XmpPtr>(m_xmp)); }

void SidecarDocument::Clear() {
  XmpPtr empty = xmp_new_empty();
  if (empty == nullptr) throw std::runtime_error("the XMP toolkit could not make an object");
  xmp_free(static_cast<XmpPtr>(m_xmp));
  m_xmp = empty;
}

bool SidecarDocument::Parse(const char* data, size_t size, SidecarPhotograph* other) {
  m_parseError = 0;
  XmpPtr parsed = xmp_new_empty();
  if (parsed == nullptr) return false;
  if (!xmp_parse(parsed, data, size)) {
    m_parseError = xmp_get_error();
    xmp_free(parsed);
    return false;
  }
  // Another photograph's values and properties never enter the document,
  // nor those of a record the program did not write as it is.
  SidecarPhotograph recorded;
  if (!RecordOf(parsed, &recorded)) {
    m_parseError = kRecordTooLong;
    xmp_free(parsed);
    return false;
  }
  if (!IsPicturesRecord(recorded)) {
    if (other) *other = recorded;
    xmp_free(parsed);
    return false;
  }
  xmp_free(static_cast<XmpPtr>(m_xmp));
  m_xmp = parsed;
  return true;
}

namespace {

// What the file under a sidecar's name gave the document.
enum class SidecarLoad {
  kMissing,          // no file
  kNotAFile,         // a folder, a named pipe, a device or a socket: nothing to read, nothing replaces it
  kEmpty,            // empty (a byte-order mark alone too): nothing to read or keep
  kUnreadable,       // cannot be read: kept aside by a write
  kTooLarge,         // more bytes than a sidecar has: kept aside, warned about
  kRefused,          // beyond the markup limits or not XMP: kept aside, warned about
  kOtherPhotograph,  // it records another photograph (document.m_otherPhotograph): kept aside, said
  kParsed,           // the document holds it
};

SidecarFileState StateOfFile(const struct stat& info) {
  SidecarFileState state;
  state.exists = true;
  state.device = uint64_t(info.st_dev);
  state.inode = uint64_t(info.st_ino);
  state.size = int64_t(info.st_size);
  state.modifiedSeconds = int64_t(info.st_mtim.tv_sec);
  state.modifiedNanoseconds = int64_t(info.st_mtim.tv_nsec);
  return state;
}

// Reads the file at `file` (the sidecar's name, or the end of its links)
// into the document and notes the state of the file opened, so that what
// was read is that file even where its name changes hands meanwhile: a
// change after that is seen by the next write. Anything but kParsed leaves
// the object as it was; a file that could not be used gives *why, the
// reason as a sentence (of a file that records another photograph, the
// message, which names where a write keeps it: *keptAs).
SidecarLoad LoadSidecar(SidecarDocument& document, const std::filesystem::path& file, std::string* why = nullptr,
                        std::filesystem::path* keptAs = nullptr) {
  document.m_bFileNotRead = true;
  int64_t size = 0;
  const int fd = platform::OpenRegularFile(file, &size);
  if (fd < 0) {
    const int error = errno;
    document.m_fileState = SidecarFileStateOf(file);
    if (!document.m_fileState.exists) {
      document.m_bFileNotRead = false;
      return SidecarLoad::kMissing;
    }
    // A socket refuses the open itself.
    struct stat name {};
    if (error == EISDIR || error == ENODEV || (::stat(file.c_str(), &name) == 0 && !S_ISREG(name.st_mode)))
      return SidecarLoad::kNotAFile;
    if (why) *why = platform::OpenFailureReason(file, error);
    return SidecarLoad::kUnreadable;
  }
  struct stat info {};
  std::string bytes;
  const bool read = ::fstat(fd, &info) == 0 && platform::ReadOpenRegularFile(fd, size, &bytes, kMaxSidecarBytes);
  const int error = errno;
  ::close(fd);
  document.m_fileState = StateOfFile(info);
  if (read && size == 0) {
    document.m_bFileNotRead = false;
    return SidecarLoad::kEmpty;
  }
  if (!read || bytes.empty()) {
    if (why && error == EFBIG)
      *why = "It is larger than any sidecar (" + std::to_string(kMaxSidecarBytes >> 20) + " MB)";
    else if (why && error != 0) *why = platform::OpenFailureReason(file, error);
    return error == EFBIG ? SidecarLoad::kTooLarge : SidecarLoad::kUnreadable;
  }
  // The limits then measure the characters as the toolkit sees them.
  if (const int invalid = SidecarTextAsUtf8(bytes); invalid != 0) {
    if (why) *why = ParseFailureReason(invalid);
    return SidecarLoad::kRefused;
  }
  // A byte-order mark alone holds no more than an empty file.
  if (bytes.empty()) {
    document.m_bFileNotRead = false;
    return SidecarLoad::kEmpty;
  }
  const bool withinLimits = SidecarMarkupWithinLimits(bytes);
  SidecarPhotograph other;
  const bool parsed = withinLimits && document.Parse(bytes.data(), bytes.size(), &other);
  if (!parsed && other.Known()) {
    document.m_otherPhotograph = other;
    if (why) {
      // Kept beside the file a link leads to, as a write keeps it.
      std::filesystem::path end;
      std::string ignored;
      if (!FollowSymbolicLinks(file, &end, &ignored)) end = file;
      const std::filesystem::path kept = FreeOtherPhotographPathFor(end);
      *why = OtherPhotographReason(other, file, kept);
      if (keptAs) *keptAs = kept;
    }
    return SidecarLoad::kOtherPhotograph;
  }
  if (!parsed) {
    if (why)
      *why = withinLimits
                 ? ParseFailureReason(document.ParseError())
                 : "It holds more markup, or nests it deeper, than any sidecar (" + std::to_string(kMaxSidecarMarkup) +
                       " elements and attributes, " + std::to_string(kMaxSidecarNesting) + " levels)";
    return SidecarLoad::kRefused;
  }
  document.m_bFileNotRead = false;
  return SidecarLoad::kParsed;
}

// The star rating the document holds as a whole number, as another program
// may have set it (-1, "rejected", too); none when it holds no such value.
std::optional<int32_t> HeldRating(XmpPtr xmp) {
  int32_t rating = 0;
  try {
    if (ReadInt(xmp, kXmpBasicNamespace, "Rating", rating)) return rating;
  } catch (const BadValue&) {
  }
  return std::nullopt;
}

}  // namespace

SidecarFileState SidecarFileStateOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? StateOfFile(info) : SidecarFileState{};
}

namespace {

// Whether a kept sidecar records the picture's photograph itself (one that
// records none is no one's own).
bool IsOwnRecord(const SidecarPhotograph& recorded, const SidecarDocument& document) {
  return recorded.Known() && document.m_photograph.Known() && document.IsPicturesRecord(recorded);
}

// The picture's own sidecar that a write kept aside beside its sidecar for
// another photograph of the picture's name (two cameras' IMG_0304.CR2 and
// IMG_0304.NEF); empty when there is none.
std::filesystem::path OwnSidecarKeptAside(const SidecarDocument& document) {
  if (!document.m_photograph.Known()) return {};
  constexpr int kKeptNames = 1000;
  std::error_code error;
  for (int number = 1; number <= kKeptNames; ++number) {
    const std::filesystem::path kept = OtherPhotographPathFor(document.Path(), number);
    if (!std::filesystem::exists(std::filesystem::symlink_status(kept, error))) break;
    if (IsOwnRecord(RecordedPhotograph(kept), document)) return kept;
  }
  return {};
}

}  // namespace

SidecarReadResult ReadSidecarFile(const std::filesystem::path& image, ColorProcessor& processor, SidecarFields& fields,
                                  SidecarFound& found, std::shared_ptr<SidecarDocument>& held, bool* parseFailed,
                                  std::string* why, const SidecarPhotograph& photograph, const PhotographRule& rule) {
  if (parseFailed) *parseFailed = false;
  if (why) why->clear();
  found = SidecarFound{};
  fields.rating = 0;
  // A document of this image in every case: a write never uses another image's.
  held = std::make_shared<SidecarDocument>(image);
  held->m_photograph = photograph;
  held->m_samePhotograph = rule;
  std::string reason;
  std::filesystem::path keptAs;
  SidecarLoad load = LoadSidecar(*held, held->Path(), &reason, &keptAs);
  // Another photograph of the picture's name took the sidecar's name, and
  // an earlier write kept the picture's own aside: that one is read, and
  // the next write makes the two change places, without a word.
  std::error_code linkError;
  if (load == SidecarLoad::kOtherPhotograph && !std::filesystem::is_symlink(held->Path(), linkError)) {
    const std::filesystem::path own = OwnSidecarKeptAside(*held);
    if (!own.empty() && LoadSidecar(*held, own) == SidecarLoad::kParsed) {
      held->m_ownKeptAside = own;
      held->m_bFileNotRead = true;
      held->m_bOtherPhotographSaid = true;
      held->m_otherPhotographSaidKeptAs = own;
      load = SidecarLoad::kParsed;
    }
  }
  // The reason, as a sentence, with the file's name.
  const auto say = [&](std::string text) {
    if (!why || text.empty()) return;
    if (text.back() == '.') text.pop_back();
    *why = text + ": " + platform::DisplayName(held->Path());
  };
  switch (load) {
    case SidecarLoad::kMissing:
      return SidecarReadResult::kNoFile;
    case SidecarLoad::kNotAFile:
    case SidecarLoad::kEmpty:
      // A name that is no file (a folder, a pipe) is the write's to tell.
      return SidecarReadResult::kUnreadable;
    case SidecarLoad::kUnreadable:
      say(reason);
      return SidecarReadResult::kUnreadable;
    case SidecarLoad::kTooLarge:
      // One too large to be a sidecar is warned about, as one that does not parse.
      if (parseFailed) *parseFailed = true;
      say(reason);
      return SidecarReadResult::kUnreadable;
    case SidecarLoad::kRefused:
      // The file stays as it is; a write first moves it aside.
      if (parseFailed) *parseFailed = true;
      say(reason);
      break;
    case SidecarLoad::kOtherPhotograph:
      // Left to its photograph: nothing of it dresses this one. The reason
      // names the file.
      if (why) *why = reason;
      held->m_bOtherPhotographSaid = true;
      held->m_otherPhotographSaidKeptAs = keptAs;
      return SidecarReadResult::kOtherPhotograph;
    case SidecarLoad::kParsed:
      break;
  }

  XmpPtr xmp = Xmp(*held);
  int32_t version = 1;
  if (load == SidecarLoad::kParsed) {
    try {
      ReadInt(xmp, kSidecarNamespace, "Version", version);
    } catch (const BadValue&) {
      if (parseFailed) *parseFailed = true;
      say("Its \"Version\" is not a number");
    }
  }

  for (const auto& [key, cell] : processor.m_properties) {
    try {
      float value;
      const AdjustmentRow* row = RowOfName(key);
      if (cell != nullptr && row != nullptr && ReadRow(xmp, *row, value)) {
        *cell = value;
        if (key == &g_strTint) found.tint = true;
      }
    } catch (const BadValue&) {
    }
  }
  // Rows read as their initial when absent, also when the block ends first.
#define HALVEX_READ_AS_INITIAL(Name, member, ...)                            \
  if (RowOf(Adjustment::k##Name).beyond == AdjustmentBeyond::kReadAsInitial) \
    fields.member = RowOf(Adjustment::k##Name).range.initial;
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_READ_AS_INITIAL)
#undef HALVEX_READ_AS_INITIAL
  try {
    ReadGuardedBlock(xmp, processor, fields, found);
  } catch (const BadValue&) {
  }
  if (processor.m_toneCurve) HoldCurveWithinToneRanges(*processor.m_toneCurve);

  if (version == 1) {
    const float saturation = processor.m_saturation;
    if (NearlyEqual(saturation, 0.85f) || NearlyEqual(saturation, 0.9f)) {
      processor.m_saturation = 1.0f;
      processor.m_vibrance *= 0.5f;
    }
  }
  held->m_rating = fields.rating;
  return SidecarReadResult::kRead;
}

namespace {

// A file that cannot be read, or that records another photograph, renamed
// beside itself to a name that says which.
bool KeepSidecarAside(const std::filesystem::path& path, bool otherPhotograph, std::filesystem::path* kept,
                      std::string* error) {
  if (!KeepFileAside(path, kept, error, otherPhotograph ? kOtherPhotographMark : "bad")) return false;
  if (!kept->empty())
    std::fprintf(stderr, "the %s %s is kept as %s\n",
                 otherPhotograph ? "sidecar of another photograph" : "unreadable sidecar",
                 platform::DisplayName(path).c_str(), platform::DisplayName(*kept).c_str());
  return true;
}

// Why a name that holds no file (a folder, a named pipe, a device, a
// socket) is not written over; a folder under the sidecar's own name says
// it as the system does.
std::string NotAFileReason(const std::filesystem::path& target, bool linked) {
  struct stat info {};
  if (!linked && ::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  return platform::OpenFailureReason(target, ENODEV);
}

// Where the sidecar under the name is written: the name itself, or where it
// points when it is a symbolic link (one file that several pictures share),
// so that the link stays and the shared file is the one changed. False with
// *error when it leads nowhere a sidecar can be written.
bool SidecarWriteTarget(const std::filesystem::path& path, std::filesystem::path* target, std::string* error) {
  if (!FollowSymbolicLinks(path, target, error)) return false;
  const bool linked = *target != path;
  std::string refusal;
  struct stat info {};
  // Only a sidecar is written over: never a picture or any other file a
  // link may lead to by mistake, nor a folder, a pipe or a device under its
  // name or where a link leads.
  if (::stat(target->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) refusal = NotAFileReason(*target, linked);
  else if (linked && !platform::has_extension(target->filename().native(), "xmp"))
    refusal = "It is not named as a sidecar (.xmp) and is not written over";
  if (refusal.empty()) return true;
  if (refusal.back() == '.') refusal.pop_back();
  if (error) *error = refusal + ": " + platform::DisplayName(*target);
  return false;
}

}  // namespace

void ReadSidecarAgainIfChanged(SidecarDocument& document) {
  if (!document.ChangedOnDisk()) return;
  // Another program's properties are kept, and its removal of the file too;
  // an unreadable file leaves the document of the last read.
  if (LoadSidecar(document, document.Path()) == SidecarLoad::kMissing) document.Clear();
}

SidecarPhotograph RecordedPhotograph(const std::filesystem::path& sidecar) {
  SidecarDocument document(sidecar);
  SidecarPhotograph recorded;
  if (LoadSidecar(document, sidecar) != SidecarLoad::kParsed || !RecordOf(Xmp(document), &recorded)) return {};
  return recorded;
}

bool WriteSidecarFile(SidecarDocument& document, const ColorProcessor& processor, const SidecarFields& fields,
                      std::string* error, const std::function<bool()>& pictureStillThere, bool* calledOff) {
  if (calledOff) *calledOff = false;
  const std::filesystem::path path = document.Path();
  std::filesystem::path target;
  // A failure through a link names the sidecar that leads there too.
  const auto fail = [&] {
    if (error && !target.empty() && target != path)
      *error += " (the sidecar " + platform::DisplayName(path) + " is a link to it)";
    return false;
  };
  // A rating another program set is kept, as it wrote it, unless the
  // photographer gave one here since the file and the program last agreed.
  const bool ratedHere = fields.rating != document.m_rating;
  // The file under the name is looked at again when another program
  // changes it while the new one is written: it is not replaced unseen.
  constexpr int kLooks = 3;
  for (int look = 1;; ++look) {
    if (!SidecarWriteTarget(path, &target, error)) return fail();
    // What the write falls on decides, looked at on that file now: another
    // program's properties are taken, and only a file that cannot be read
    // itself is kept aside, whatever a link led to when it was read.
    bool keepAside = false, otherPhotograph = false;
    if (document.m_bFileNotRead || SidecarFileStateOf(target) != document.m_fileState) {
      switch (LoadSidecar(document, target)) {
        case SidecarLoad::kMissing:
          document.Clear();
          break;
        case SidecarLoad::kNotAFile:
          if (error) {
            *error = NotAFileReason(target, target != path);
            if (!error->empty() && error->back() == '.') error->pop_back();
            *error += ": " + platform::DisplayName(target);
          }
          return fail();
        case SidecarLoad::kOtherPhotograph:
          // The picture's own, which an earlier write kept aside for this
          // one and the read took, changes places with it: neither is lost,
          // and no third file is made. The own is then read again.
          if (!document.m_ownKeptAside.empty() && target == path &&
              IsOwnRecord(RecordedPhotograph(document.m_ownKeptAside), document) &&
              ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, document.m_ownKeptAside.c_str(), RENAME_EXCHANGE) == 0) {
            std::fprintf(stderr, "the sidecar %s of another photograph changed places with this picture's own, %s\n",
                         platform::DisplayName(target).c_str(), platform::DisplayName(document.m_ownKeptAside).c_str());
            document.m_ownKeptAside.clear();
            document.m_bFileNotRead = true;
            continue;
          }
          // Its photograph's only copy of its adjustments, perhaps: kept
          // whole, and the document's own values written in its place.
          otherPhotograph = true;
          keepAside = true;
          break;
        case SidecarLoad::kUnreadable:
        case SidecarLoad::kTooLarge:
        case SidecarLoad::kRefused:
          keepAside = true;
          break;
        case SidecarLoad::kEmpty:
        case SidecarLoad::kParsed:
          break;
      }
    }
    XmpPtr xmp = Xmp(document);
    int32_t rating = fields.rating;
    const std::optional<int32_t> held = HeldRating(xmp);
    if (!ratedHere && held) {
      rating = std::clamp(*held, 0, kRatingMaximum);
      document.m_rating = rating;
    }
    try {
      SetValues(xmp, processor, fields, rating, !ratedHere && held, document.m_photograph);
    } catch (const SetFailed& failed) {
      if (error)
        *error = "The XMP toolkit refused the value of \"" + failed.name + "\": " + platform::DisplayName(path);
      return false;
    }
    XmpString text;
    if (!xmp_serialize(xmp, text.s, 0, 0)) {
      if (error) *error = "The XMP toolkit could not write the sidecar: " + platform::DisplayName(path);
      return false;
    }
    // An unreadable file goes aside while it is still the one looked at, so
    // that the new file is made as any new one (not with its mode).
    const SidecarFileState looked = document.m_fileState;
    if (keepAside && SidecarFileStateOf(target) != looked) {
      if (look < kLooks) continue;
      if (error) *error = "Another program changed it while it was written: " + platform::DisplayName(target);
      return fail();
    }
    std::filesystem::path kept;
    if (keepAside && !KeepSidecarAside(target, otherPhotograph, &kept, error)) return fail();
    // Just before the new file takes the name: the picture is still under
    // its own (else the write is called off), and the name holds what was
    // looked at (no file once one was kept aside).
    bool pictureLeft = false, changedMeanwhile = false;
    const auto beforeRename = [&]() -> std::string {
      if (pictureStillThere && !pictureStillThere()) {
        pictureLeft = true;
        return "The picture is no longer under its name: " + platform::DisplayName(document.Image());
      }
      if (SidecarFileStateOf(target) != (kept.empty() ? looked : SidecarFileState{})) {
        changedMeanwhile = true;
        return "Another program changed it while it was written: " + platform::DisplayName(target);
      }
      return {};
    };
    AtomicFile file(target);
    struct stat written {};
    const bool ok = file.Open() && file.Write(xmp_string_cstr(text.s), xmp_string_len(text.s)) &&
                    ::fstat(file.Descriptor(), &written) == 0 && file.Commit(beforeRename);
    if (ok) {
      // The file now under the name is the one written: the next write
      // reads again only what someone else changed after it.
      document.m_fileState = StateOfFile(written);
      document.m_bFileNotRead = false;
      document.m_rating = rating;
      if (otherPhotograph && !kept.empty()) document.m_otherPhotographKept = kept;
      document.m_bOtherPhotographSaid = false;
      document.m_otherPhotographSaidKeptAs.clear();
      document.m_ownKeptAside.clear();
      return true;
    }
    // The kept file goes back under its name, unless another took it: a
    // shared file never stays away from the links that lead to it.
    if (!kept.empty()) platform::RenameWithoutReplacing(kept.native(), target.native());
    if (pictureLeft) {
      if (calledOff) *calledOff = true;
      if (error) *error = file.Error();
      return false;
    }
    if (changedMeanwhile && look < kLooks) continue;
    if (error)
      *error = file.Failed() ? file.Error() : std::string(std::strerror(errno)) + ": " + platform::DisplayName(target);
    return fail();
  }
}

// ---------------------------------------------------------------------------
// The pictures whose adjustments are not stored.

namespace {

std::mutex g_unsavedLock;
std::vector<std::filesystem::path> g_unsavedPictures;

}  // namespace

void NoteUnsavedAdjustments(const std::filesystem::path& image, bool unsaved) {
  std::lock_guard<std::mutex> guard(g_unsavedLock);
  const auto at = std::find(g_unsavedPictures.begin(), g_unsavedPictures.end(), image);
  if (unsaved && at == g_unsavedPictures.end()) g_unsavedPictures.push_back(image);
  if (!unsaved && at != g_unsavedPictures.end()) g_unsavedPictures.erase(at);
}

std::vector<std::filesystem::path> PicturesWithUnsavedAdjustments() {
  std::lock_guard<std::mutex> guard(g_unsavedLock);
  return g_unsavedPictures;
}

std::string UnsavedAdjustmentsMessage() {
  const std::vector<std::filesystem::path> pictures = PicturesWithUnsavedAdjustments();
  if (pictures.empty()) return {};
  std::string text = kUnsavedAdjustmentsMessage;
  for (const std::filesystem::path& picture : pictures) {
    text += '\n';
    text += platform::DisplayName(picture);
  }
  return text;
}

namespace {
constexpr const char* kPictureGoneStart = "The picture \"";
constexpr const char* kPictureGoneEnd =
    "\" is no longer there: another program moved or deleted it. Its adjustments are no longer saved.";
constexpr const char* kPictureNameTakenEnd =
    "\" is no longer there: the file under its name now holds another photograph. Its adjustments are no longer "
    "saved.";
}  // namespace

std::string PictureGoneMessage(const std::filesystem::path& picture, bool nameTaken) {
  return kPictureGoneStart + platform::IsolatedText(platform::DisplayName(picture)) +
         (nameTaken ? kPictureNameTakenEnd : kPictureGoneEnd);
}

bool IsPictureGoneMessage(const std::string& text) {
  return text.starts_with(kPictureGoneStart) &&
         (text.ends_with(kPictureGoneEnd) || text.ends_with(kPictureNameTakenEnd));
}

}  // namespace halvex
