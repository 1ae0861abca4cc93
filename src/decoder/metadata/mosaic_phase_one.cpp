// Metadata of medium-format digital backs: the record chains of mosaic
// backs, the Phase One header, and their camera-to-ROMM colour matrices.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/metadata/tiff_walk.h"

namespace halvex {

namespace {

// Read in the byte order already set by the caller, since the record walk never sets one itself;
// the bytes spell PKTS when read big-endian.
constexpr uint32_t kPktsMarker = 0x504B5453;
// Records nest a few levels in real files; deeper nesting is a loop.
constexpr int32_t kMaxMosNesting = 32;

// Each row sums to about 1 (2.034193 - 0.727420 - 0.306766 = 1.000007), so equal ROMM components
// come out as equal RGB components.
constexpr float kRgbFromRomm[3][3] = {
    {2.034193f, -0.727420f, -0.306766f},
    {-0.228811f, 1.231729f, -0.002922f},
    {-0.008565f, -0.153273f, 1.161839f},
};

// Back models by their "ShootObj_back_type" number.
constexpr const char* kMosBackModels[39] = {
    "",
    "DCB2",
    "Volare",
    "Cantare",
    "CMost",
    "Valeo 6",
    "Valeo 11",
    "Valeo 22",
    "Valeo 11p",
    "Valeo 17",
    "",
    "Aptus 17",
    "Aptus 22",
    "Aptus 75",
    "Aptus 65",
    "Aptus 54S",
    "Aptus 65S",
    "Aptus 75S",
    "AFi 5",
    "AFi 6",
    "AFi 7",
    "AFi-II 7",
    "Aptus-II 7",
    "",
    "Aptus-II 6",
    "",
    "",
    "Aptus-II 10",
    "Aptus-II 5",
    "",
    "",
    "",
    "",
    "Aptus-II 10R",
    "Aptus-II 8",
    "",
    "Aptus-II 12",
    "",
    "AFi-II 12",
};

// Filter layouts of a one-plane back by quarter turn plus pattern shift.
constexpr uint8_t kMosFilterBytes[4] = {0x94, 0x61, 0x16, 0x49};

// Counts one level of record nesting for as long as it lives, also when a
// read abandons the file.
class MosNesting {
 public:
  explicit MosNesting(int32_t& depth) : depth_(depth) { ++depth_; }
  ~MosNesting() { --depth_; }
  // A copy would lower the shared depth a second time when it is destroyed.
  MosNesting(const MosNesting&) = delete;
  MosNesting& operator=(const MosNesting&) = delete;

 private:
  int32_t& depth_;
};

}  // namespace

// Stores the product kRgbFromRomm * m, with m in row order. The whole of camera_matrix is
// replaced, so the last matrix record or entry read decides.
void Decoder::romm_camera_matrix(const float m[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      camera_matrix[i][j] = kRgbFromRomm[i][0] * m[0][j] + kRgbFromRomm[i][1] * m[1][j] + kRgbFromRomm[i][2] * m[2][j];
}

// Walks the chain of records at offset and calls itself on the data of each one, because data may
// hold a further chain. Plane count and pattern shift are local to one chain, while orientation
// and the other results are members shared by all levels. The input is left wherever the walk
// stopped, so a caller must seek before it reads on.
void Decoder::parse_mos_metadata(int32_t offset) {
  if (mos_nesting >= kMaxMosNesting) return;
  MosNesting nesting(mos_nesting);
  // Every record takes one entry of the walk's budget: records whose data
  // lead back to earlier records end when it runs out.
  TiffWalkGuard guard(*this);
  input.seek(offset, SEEK_SET);
  int32_t planes = 0;
  uint32_t pattern_shift = 0;

  // The marker is tested first, so data that is not a chain ends here without using up an entry of
  // the budget.
  while (read_u32() == kPktsMarker && guard.take_entry()) {
    read_u32();
    char name[41] = {};
    input.read(name, 1, 40);
    name[40] = 0;
    const uint32_t length = read_u32();
    const int64_t data = input.tell();

    if (std::strcmp(name, "JPEG_preview_data") == 0) {
      thumb_offset = int32_t(data);
      thumb_length = length;
    } else if (std::strcmp(name, "icc_camera_profile") == 0) {
      icc_profile_start = int32_t(data);
      icc_profile_length = length;
    } else if (std::strcmp(name, "ShootObj_back_type") == 0) {
      // Stays -1 when no number can be read, which fails the range check and keeps the model. A
      // number with an empty table entry clears the model; 12 gives "Aptus 22".
      int i = -1;
      input.scan("%d", &i);
      if (i >= 0 && i < 39) std::snprintf(model, sizeof model, "%s", kMosBackModels[i]);
    } else if (std::strcmp(name, "icc_camera_to_tone_matrix") == 0) {
      // This record holds binary floats in the current byte order, whereas CaptProf_color_matrix
      // holds its nine numbers as text.
      float m[3][3];
      for (auto& row : m)
        for (float& v : row) v = float_from_bits(read_u32());
      romm_camera_matrix(m);
    } else if (std::strcmp(name, "CaptProf_color_matrix") == 0) {
      float m[3][3] = {};
      for (auto& row : m)
        for (float& v : row) input.scan("%f", &v);
      romm_camera_matrix(m);
    } else if (std::strcmp(name, "CaptProf_number_of_planes") == 0) {
      input.scan("%d", &planes);
    } else if (std::strcmp(name, "CaptProf_raw_data_rotation") == 0) {
      // Starts from the current value so that unreadable text leaves the orientation unchanged.
      int v = int(orientation);
      input.scan("%d", &v);
      orientation = uint32_t(v);
    } else if (std::strcmp(name, "CaptProf_mosaic_pattern") == 0) {
      int v = 0;
      for (uint32_t c = 0; c < 4; ++c) {
        input.scan("%d", &v);
        // Turns the position of the value 1 in the 2x2 pattern, counted row by row, into steps
        // around the square: 0, 1, 2, 3 become 0, 1, 3, 2. A 1 in third place (c = 2) gives 2 ^ 1
        // = 3.
        if (v == 1) pattern_shift = c ^ (c >> 1);
      }
    } else if (std::strcmp(name, "ImgProf_rotation_angle") == 0) {
      int v = 0;
      // Subtracts the orientation found so far, so record order matters: a rotation of 90 followed
      // by an angle of 270 leaves 180.
      if (input.scan("%d", &v) == 1) orientation = uint32_t(v) - orientation;
    } else if (std::strcmp(name, "NeutObj_neutrals") == 0) {
      // Multipliers that are already set are kept. The first number is the reference for the other
      // three: 1000 500 1000 800 gives 2, 1 and 1.25.
      if (camera_multipliers[0] == 0) {
        int n[4] = {};
        for (int& v : n) input.scan("%d", &v);
        // A zero neutral would make its multiplier infinite: it stays as it was.
        for (int c = 0; c < 3; ++c)
          if (n[c + 1] != 0) camera_multipliers[c] = float(n[0]) / float(n[c + 1]);
      }
    } else if (std::strcmp(name, "Rows_data") == 0) {
      loader_flags = read_u32();
    }

    // Runs for every record, known or not. The nested call seeks to the data itself, so it does
    // not matter how far the branches above have read.
    parse_mos_metadata(int32_t(data));
    // The length is unsigned, so the chain always moves forward.
    input.seek(data + int64_t(length), SEEK_SET);
  }

  // Done after the loop because rotation, pattern and plane count may come in any order. With no
  // plane count in this chain cfa_pattern stays as it was. For one plane, orientation 90 and shift
  // 1 pick index 2, giving 0x16161616; other counts give 0.
  if (planes != 0) {
    cfa_pattern = planes != 1 ? 0 : 0x01010101u * kMosFilterBytes[(orientation / 90 + pattern_shift) & 3];
  }
}

// Reads the header at base, then its directory of 16-byte entries, and finally picks the loader
// and names the camera. Offsets in the file count from base.
void Decoder::parse_phase_one_header(int32_t base) {
  // Clears values of an earlier header, also when the signature check below returns early.
  phase_one_info = PhaseOneInfo{};
  input.seek(base, SEEK_SET);
  // A mark of four equal letters reads the same in either byte order, so its low half is valid
  // before the order is known. The new order stays in force after the return.
  byte_order = uint16_t(read_u32());
  // Compares the upper three bytes with "Raw" and ignores the lowest one.
  if ((read_u32() >> 8) != 0x526177) return;
  input.seek(int64_t(base) + read_u32(), SEEK_SET);
  const uint32_t entries = read_u32();
  read_u32();
  const int64_t size = input_length(input);

  for (uint32_t i = 0; i < entries; ++i) {
    // An entry count larger than the file holds stops at its end.
    if (input.tell() >= size) break;
    const uint32_t tag = read_u32();
    read_u32();
    const uint32_t length = read_u32();
    const uint32_t data = read_u32();
    const int64_t resume = input.tell();
    // The data field is either the value itself or an offset from base, depending on the tag. Both
    // readings are prepared here, and the seek at the end of the loop undoes the move for
    // immediate values.
    const int32_t at = int32_t(uint32_t(base) + data);
    input.seek(int64_t(base) + data, SEEK_SET);
    switch (tag) {
      case 0x100:
        // The low two bits choose the orientation code: 0, 1, 2, 3 give 0, 6, 5, 3.
        orientation = uint32_t("0653"[data & 3] - '0');
        break;
      case 0x106: {
        float m[3][3];
        for (auto& row : m)
          for (float& v : row) v = float_from_bits(read_u32());
        romm_camera_matrix(m);
        break;
      }
      case 0x107:
        for (int c = 0; c < 3; ++c) camera_multipliers[c] = float_from_bits(read_u32());
        break;
      case 0x108:
        raw_width = uint16_t(data);
        break;
      case 0x109:
        raw_height = uint16_t(data);
        break;
      case 0x10A:
        left_margin = uint16_t(data);
        break;
      case 0x10B:
        top_margin = uint16_t(data);
        break;
      case 0x10C:
        width = uint16_t(data);
        break;
      case 0x10D:
        height = uint16_t(data);
        break;
      case 0x10E:
        phase_one_info.raw_format = int32_t(data);
        break;
      case 0x10F:
        data_offset = at;
        break;
      case 0x110: {
        meta_start = at;
        // The block is read whole into the image buffer's tail: no more than
        // the file holds from its start.
        const int64_t available = (at >= 0 && at < size) ? size - at : 0;
        meta_length = uint32_t(std::min<int64_t>(length, available));
        break;
      }
      case 0x112:
        // Position of the entry's own data field, its last four bytes, rather than of anything it
        // points to.
        phase_one_info.key_position = int32_t(resume - 4);
        break;
      case 0x210:
        // The field holds the bits of a float, not an integer or an offset.
        phase_one_info.curve_adjust_value = float_from_bits(data);
        break;
      case 0x21A:
        phase_one_info.calibration_selector = int32_t(data);
        break;
      case 0x21C:
        strip_start = at;
        break;
      case 0x21D:
        phase_one_info.sensor_black = int32_t(data);
        break;
      case 0x222:
        phase_one_info.quadrant_column = int32_t(data);
        break;
      case 0x223:
        phase_one_info.column_black_start = at;
        break;
      case 0x224:
        phase_one_info.quadrant_row = int32_t(data);
        break;
      case 0x225:
        phase_one_info.row_black_start = at;
        break;
      case 0x301: {
        std::memset(model, 0, sizeof model);
        input.read(model, 1, sizeof model - 1);
        model[sizeof model - 1] = 0;
        // Keeps only the part of the name before " camera".
        if (char* cut = std::strstr(model, " camera")) *cut = 0;
        break;
      }
      default:
        break;
    }
    input.seek(resume, SEEK_SET);
  }

  // Chosen after the loop, when the format entry has been seen; without one the format is 0 from
  // the reset, which selects the plain loader.
  load_raw = phase_one_info.raw_format < 3 ? &Decoder::phase_one_plain_load_raw : &Decoder::phase_one_load_raw_c;
  white_level = 0xFFFF;
  std::snprintf(make, sizeof make, "%s", "Phase One");
  // A name already present wins; the raw height serves only as a fallback, and an unlisted height
  // leaves the model empty.
  if (model[0]) return;
  const char* name = nullptr;
  switch (raw_height) {
    case 2060:
      name = "LightPhase";
      break;
    case 2682:
      name = "H 10";
      break;
    case 4128:
      name = "H 20";
      break;
    case 5488:
      name = "H 25";
      break;
    default:
      break;
  }
  if (name) std::snprintf(model, sizeof model, "%s", name);
}

}  // namespace halvex
