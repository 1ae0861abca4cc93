#include "rawconverterlib/camera/camera_lookup.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/text.h"

namespace halvex {
namespace {

std::string_view text_or_empty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

using platform::ascii_lower;
using platform::equals_ignoring_case;
using platform::starts_with_ignoring_case;

std::size_t find_ignoring_case(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (equals_ignoring_case(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// The maker spellings the decoder reduces every make to (a later entry that
// still occurs in the replaced text wins, so "KONICA MINOLTA" ends as "Minolta").
constexpr std::array<std::string_view, 22> kMakerNames = {
    "AgfaPhoto", "Canon",   "Casio", "Epson", "Fujifilm", "Mamiya",  "Minolta", "Motorola",
    "Kodak",     "Konica",  "Leica", "Nikon", "Nokia",    "Olympus", "Ricoh",   "Pentax",
    "Phase One", "Samsung", "Sigma", "Sinar", "Sony",     "YI"};

void trim_trailing_blanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Make and model as the decoder's identification leaves them, joined by one
// blank. Applying it to texts the decoder already identified changes nothing;
// applying it to the profile table's names makes rows such as
// "Fujifilm FinePix E550" or "Konica Minolta Maxxum 5D" findable by the
// make and model that identification really reports.
std::string identified_camera_name(std::string_view make_text, std::string_view model_text) {
  std::string make(make_text);
  std::string model(model_text);
  for (std::string_view maker : kMakerNames) {
    if (find_ignoring_case(make, maker) != std::string_view::npos) make = maker;
  }
  if (make == "Kodak" || make == "Leica") {
    std::size_t cut = find_ignoring_case(model, " DIGITAL CAMERA");
    if (cut == std::string::npos) cut = model.find("FILE VERSION");
    if (cut != std::string::npos) model.resize(cut);
  }
  if (starts_with_ignoring_case(model, "PENTAX")) make = "Pentax";
  trim_trailing_blanks(make);
  trim_trailing_blanks(model);
  if (model.size() > make.size() && starts_with_ignoring_case(model, make) && model[make.size()] == ' ') {
    model.erase(0, make.size() + 1);
  }
  if (model.starts_with("FinePix ")) model.erase(0, 8);
  if (model.starts_with("Digital Camera ")) model.erase(0, 15);
  return make + " " + model;
}

// Profile rows that name a model alone, with the make their files carry.
struct ModelOnlyRow {
  std::string_view name;
  std::string_view make;
};
constexpr std::array<ModelOnlyRow, 3> kModelOnlyRows = {{
    {"M9 Digital Camera", "Leica"},
    {"GR", "Ricoh"},
    {"GR II", "Ricoh"},
}};

// The key of a profile row: its name split into make and model, put through
// identification's clean-up and normalised like a lookup key.
std::string profile_row_key(std::string_view name) {
  for (const ModelOnlyRow& row : kModelOnlyRows) {
    if (name == row.name) return NormalizeModelKey(identified_camera_name(row.make, name));
  }
  std::size_t split = name.find(' ');
  constexpr std::string_view kTwoWordMake = "Konica Minolta ";
  if (starts_with_ignoring_case(name, kTwoWordMake)) split = kTwoWordMake.size() - 1;
  if (split == std::string_view::npos) return NormalizeModelKey(identified_camera_name(name, ""));
  return NormalizeModelKey(identified_camera_name(name.substr(0, split), name.substr(split + 1)));
}

// Regional names of one body, mapped to the key its profile row has.
struct RegionalAlias {
  std::initializer_list<std::string_view> aliases;
  std::string_view canonical;
};
const RegionalAlias kRegionalAliases[] = {
    {{"canon eos rebel", "canon eos kiss"}, "canon eos 300d"},
    {{"canon eos rebel xt", "canon eos xt", "canon eos kiss n"}, "canon eos 350d"},
    {{"canon eos rebel xti", "canon eos kiss x"}, "canon eos 400d"},
    {{"canon eos rebel xsi", "canon eos kiss x2"}, "canon eos 450d"},
    {{"canon eos rebel t1i", "canon eos kiss x3"}, "canon eos 500d"},
    {{"canon eos rebel t2i", "canon eos kiss x4"}, "canon eos 550d"},
    {{"canon eos rebel t3i", "canon eos kiss x5"}, "canon eos 600d"},
    {{"canon eos rebel t4i", "canon eos kiss x6"}, "canon eos 650d"},
    {{"canon eos rebel t5i"}, "canon eos 700d"},
    {{"canon eos rebel sl1", "canon eos kiss x7"}, "canon eos 100d"},
    {{"canon eos rebel xs", "canon eos kiss f"}, "canon eos 1000d"},
    {{"canon eos rebel t3", "canon eos kiss x50"}, "canon eos 1100d"},
    {{"samsung tl500"}, "samsung ex1"},
};

constexpr std::array<std::string_view, 7> kCheckedMakes = {"Olympus", "Pentax", "Sony",   "Fujifilm",
                                                           "Canon",   "Nikon",  "Samsung"};

// The key of a supported-camera name or of a model asked for. The decoder cuts
// Leica and Kodak model texts at " DIGITAL CAMERA", so the rows
// "M8 Digital Camera" and "M9 Digital Camera" are cut the same way to be
// found by the model text "M8"; cutting the asked text too keeps the full
// name working.
std::string record_key(std::string_view text) {
  const std::size_t cut = find_ignoring_case(text, " DIGITAL CAMERA");
  return NormalizeModelKey(cut == std::string_view::npos ? text : text.substr(0, cut));
}

// The keys of the supported-camera rows, in the table's order; they depend on
// the table alone, so they are made once, on first use.
const std::vector<std::string>& CameraRecordKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const CameraRecord* row = g_aCameraRecords; row->model[0] != '\0'; ++row) k.push_back(record_key(row->model));
    return k;
  }();
  return keys;
}

// True when key is name followed by one letter a to z.
bool is_name_plus_letter(const std::string& key, const std::string& name) {
  return key.size() == name.size() + 1 && key.compare(0, name.size(), name) == 0 && key.back() >= 'a' &&
         key.back() <= 'z';
}

}  // namespace

void StringToLower(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

std::string NormalizeModelKey(std::string_view text) {
  std::string key(text);
  StringToLower(key);
  constexpr std::string_view kDigital = " digital";
  std::size_t at = key.find(kDigital);
  if (at != std::string::npos) key.erase(at, kDigital.size());
  return key;
}

const CameraProfileEntry* FindCameraProfileEntry(const char* make, const char* model) {
  std::string key = NormalizeModelKey(identified_camera_name(text_or_empty(make), text_or_empty(model)));
  for (const RegionalAlias& alias : kRegionalAliases) {
    for (std::string_view name : alias.aliases) {
      if (key == name) {
        key = alias.canonical;
        break;
      }
    }
  }
  // The rows' keys depend on the table alone: made once, on the first lookup.
  static const std::vector<std::string> row_keys = [] {
    std::vector<std::string> keys;
    for (const CameraProfileEntry* row = g_aCameraProfiles; row->name != nullptr; ++row)
      keys.push_back(profile_row_key(row->name));
    return keys;
  }();
  for (size_t i = 0; i < row_keys.size(); ++i)
    if (row_keys[i] == key) return &g_aCameraProfiles[i];
  return nullptr;
}

bool IsCameraSupported(const char* make, const char* model) {
  const std::string_view make_text = text_or_empty(make);
  bool checked = false;
  for (std::string_view checked_make : kCheckedMakes) checked = checked || make_text == checked_make;
  if (!checked) return true;

  const std::string key = record_key(text_or_empty(model));
  // Every Canon "Kiss" body is accepted, listed or not.
  const std::vector<std::string>& keys = CameraRecordKeys();
  const bool found = (make_text == "Canon" && key.find("kiss") != std::string::npos) ||
                     std::any_of(keys.begin(), keys.end(), [&key](const std::string& name) {
                       return key == name || is_name_plus_letter(key, name);
                     });
  if (text_or_empty(model) == "NX3000") return false;
  return found;
}

bool FindCameraRecord(std::string key, float* noise_db_iso200, float* noise_db_iso400, bool allow_suffix) {
  const std::vector<std::string>& keys = CameraRecordKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const CameraRecord* row = &g_aCameraRecords[i];
    const std::string& name = keys[i];
    if (key == name || (allow_suffix && is_name_plus_letter(key, name))) {
      if (noise_db_iso200) *noise_db_iso200 = row->noise_db_iso200;
      if (noise_db_iso400) *noise_db_iso400 = row->noise_db_iso400;
      return true;
    }
  }
  return false;
}

bool GetCameraNoiseFigures(const char* model, float* noise_db_iso200, float* noise_db_iso400) {
  const std::string key = record_key(text_or_empty(model));
  return FindCameraRecord(key, noise_db_iso200, noise_db_iso400, false) ||
         FindCameraRecord(key, noise_db_iso200, noise_db_iso400, true);
}

}  // namespace halvex
