#include "rawconverterlib/camera/model_levels.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "decoder/decoder.h"
#include "platform/text.h"

namespace halvex {
namespace {

struct WhiteRule {
  uint32_t white;
  std::initializer_list<std::string_view> models;
};

// Tested even for DNG files of any make.
const WhiteRule kWhiteBeforeDngExit[] = {
    {15400, {"TL2"}},
    {3986, {"D-LUX 5"}},
};

const WhiteRule kWhiteByModel[] = {
    {3000, {"DMC-GX8"}},
    {3030, {"E-PL2"}},
    {3430, {"E-510"}},
    {3480, {"E-PL3"}},
    {3530, {"E-600", "E-620"}},
    {3604, {"E-5"}},
    {3625, {"DSC-RX10M3"}},
    {3630, {"E-410"}},
    {3700, {"DMC-GF1"}},
    {3730, {"E-P1"}},
    {3830, {"D3100", "D3200", "D3", "D5000", "D40", "D40X", "D50", "D60", "D300S", "E-PL1"}},
    {3861, {"D2X"}},
    {3900, {"XZ-1", "DMC-G10", "DMC-LF1"}},
    {3930, {"E-P2"}},
    {3956, {"DMC-G5", "DMC-G8", "DMC-G81", "DMC-G85", "DMC-G80"}},
    {3971, {"DMC-GM1"}},
    {4000, {"E-M1", "E-PL8", "DMC-GX7"}},
    {4030, {"E-520", "SLT-A58"}},
    {4034, {"NEX-3N"}},
    {4038, {"DSC-RX100M2", "DSC-RX10", "DSC-RX1", "DSC-RX1R", "NEX-F3", "NEX-5T"}},
    {4075,
     {"DSC-RX100M6", "DSC-RX100M5", "DSC-RX100M4", "DSC-RX100M3", "DSC-RX100", "DSC-RX10M2", "DSC-RX0", "ILCE-7",
      "ILCE-3000", "ILCE-3500", "ILCE-5000", "ILCE-5100", "ILCE-6000", "ILCE-6300"}},
    {4080, {"NEX-5R", "NEX-6"}},
    {4092, {"SLT-A35", "NEX-5N"}},
    {4095, {"DMC-FZ330", "DC-G9", "DC-GX9", "DMC-GH4", "DMC-GH5", "DSC-RX10M4", "NEX-7", "ILCE-9"}},
    {8000, {"DC-GH5s"}},
    {11765, {"EOS 750D"}},
    {11905, {"EOS 70D"}},
    {13280, {"EOS-1D X", "EOS 700D"}},
    {14951, {"EOS M10"}},
    {15000, {"EOS 6D"}},
    {15300, {"D300", "D4", "D3S"}},
    {15400, {"PowerShot G9 X Mark II"}},
    {15496, {"Df"}},
    {15520, {"D7500"}},
    {15550, {"D5100"}},
    {15861, {"K-5"}},
    {16250, {"X-E2", "X100S"}},
    {16300, {"ILCE-7M3"}},
};

// Model texts that only need to contain the listed text (the "V" variants).
const WhiteRule kWhiteByModelPart[] = {
    {4075, {"SLT-A65"}},
    {4091, {"SLT-A55"}},
};

struct WhiteAndBlackRule {
  uint32_t white;
  uint32_t black;
  std::initializer_list<std::string_view> models;
};

const WhiteAndBlackRule kWhiteAndBlack[] = {
    {3700, 128, {"EOS-1D Mark II", "EOS-1D Mark II N"}},
    {15100, 1024, {"EOS-1D Mark III", "EOS-1Ds Mark III"}},
    {15100, 2048, {"EOS-1D Mark IV"}},
    {11765, 2048, {"EOS 760D"}},
    {16000, 2048, {"EOS M3"}},
    {15100, 2047, {"EOS 7D Mark II"}},
    {4075, 128, {"ILCE-QX1"}},
};

struct IsoWhite {
  uint32_t white;
  std::initializer_list<int64_t> iso_speeds;
};
using IsoWhiteTable = std::initializer_list<IsoWhite>;

const IsoWhiteTable kEos5DMarkIIIWhite = {
    {15100, {100}},
    {13100, {160}},
    {13000, {320, 640, 1250, 2500, 5000, 10000, 20000, 40000}},
    {15000,
     {125, 200, 250, 400, 500, 800, 1000, 1600, 2000, 3200, 4000, 6400, 8000, 12800, 16000, 25600, 32000, 51200,
      64000}},
};

const IsoWhiteTable kEos80DWhite = {
    {11892, {100, 125}},
    {11201, {160, 320, 640, 1250, 2500, 5000, 10000, 20000, 40000}},
    {14338, {200, 400, 800, 1600, 3200, 6400, 12800, 25600, 51200}},
    {16383, {250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 64000}},
};

// Black level by ISO speed: `high` at ISO 320 and above, `low` below; some
// rows also set a fixed white level or one from an ISO table.
struct IsoBlackRule {
  std::optional<uint32_t> white;
  const IsoWhiteTable* white_by_iso;
  uint32_t high;
  uint32_t low;
  std::initializer_list<std::string_view> models;
};

const IsoBlackRule kBlackByIso[] = {
    {std::nullopt, nullptr, 2048, 512, {"EOS 6D Mark II", "EOS-1D X Mark II"}},
    {std::nullopt, nullptr, 2047, 511, {"EOS M6", "EOS M100", "EOS 77D", "EOS 200D", "EOS 800D"}},
    {11892, nullptr, 2047, 511, {"EOS M50"}},
    {std::nullopt, &kEos80DWhite, 2047, 511, {"EOS 80D"}},
};

// Models whose decoded white level is right as it stands. The decoder reports
// the FinePix HS20EXR as "HS20EXR", so that text is listed beside the full name.
constexpr std::string_view kWhiteAsDecoded[] = {
    "HS20EXR",   "D500",      "EX1",           "EOS REBEL T4i", "EOS 100D", "EOS 650D", "FinePix HS20EXR", "D200",
    "D800",      "D800E",     "COOLPIX P7700", "E-3",           "DMC-GF2",  "DMC-GF3",  "DMC-GF5",         "DMC-GF6",
    "DMC-GH1",   "DMC-GH2",   "DMC-GH3",       "DMC-GX1",       "DMC-G1",   "DMC-LX3",  "DMC-LX5",         "SLT-A33",
    "SLT-A37",   "SLT-A57",   "SLT-A77",       "SLT-A77V",      "SLT-A99",  "SLT-A99V", "DSLR-A560",       "DSLR-A580",
    "DSLR-A500", "DSLR-A700", "DSLR-A450",     "DSLR-A550",     "DSLR-A5"};

bool listed(std::string_view model, std::initializer_list<std::string_view> models) {
  for (std::string_view m : models) {
    if (model == m) return true;
  }
  return false;
}

// The ISO speed truncated toward zero; none for values a file may hold but
// no integer can (NaN, infinities, out of range).
std::optional<int64_t> truncated_iso(float iso_speed) {
  if (!std::isfinite(iso_speed) || std::fabs(iso_speed) >= 2147483648.0f) return std::nullopt;
  return static_cast<int64_t>(iso_speed);
}

// White level from an ISO table; an ISO speed the table does not list
// leaves it untouched.
void apply_iso_white(DecoderState& state, const IsoWhiteTable& table) {
  const std::optional<int64_t> iso = truncated_iso(state.iso_speed);
  if (!iso) return;
  for (const IsoWhite& entry : table) {
    for (int64_t listed_iso : entry.iso_speeds) {
      if (listed_iso == *iso) {
        state.white_level = entry.white;
        return;
      }
    }
  }
}

bool is_dng_extension(std::string_view extension) { return platform::equals_ignoring_case(extension, "dng"); }

// Decoder texts are NUL-terminated inside their fields; never read past them.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string_view(field, length);
}

}  // namespace

bool ApplyModelWhiteLevel(DecoderState& state, std::string_view extension) {
  const std::string_view model = field_text(state.model);
  const std::string_view make = field_text(state.make);
  bool answer = false;

  for (const WhiteRule& rule : kWhiteBeforeDngExit) {
    if (listed(model, rule.models)) {
      state.white_level = rule.white;
      answer = true;
    }
  }
  // DNG files carry their own levels, except Canon's converted ones.
  if (is_dng_extension(extension) && make != "Canon") return true;

  for (const WhiteRule& rule : kWhiteByModel) {
    if (listed(model, rule.models)) {
      state.white_level = rule.white;
      answer = true;
    }
  }
  for (const WhiteRule& rule : kWhiteByModelPart) {
    for (std::string_view part : rule.models) {
      if (model.find(part) != std::string_view::npos) {
        state.white_level = rule.white;
        answer = true;
      }
    }
  }
  for (const WhiteAndBlackRule& rule : kWhiteAndBlack) {
    if (listed(model, rule.models)) {
      state.white_level = rule.white;
      state.black_level = rule.black;
      answer = true;
    }
  }
  for (const IsoBlackRule& rule : kBlackByIso) {
    if (listed(model, rule.models)) {
      if (rule.white) state.white_level = *rule.white;
      if (rule.white_by_iso) apply_iso_white(state, *rule.white_by_iso);
      state.black_level = state.iso_speed >= 320.0f ? rule.high : rule.low;
      answer = true;
    }
  }
  if (model == "EOS 5D Mark III") {
    apply_iso_white(state, kEos5DMarkIIIWhite);
    answer = true;
  }
  for (std::string_view m : kWhiteAsDecoded) {
    if (model == m) answer = true;
  }
  if (make == "Panasonic") answer = true;
  return answer;
}

bool ApplyModelWhiteLevel(std::string_view extension) { return ApplyModelWhiteLevel(main_decoder(), extension); }

uint32_t WhiteLevelBitMask(const DecoderState& state) {
  const uint32_t low_bits = state.white_level & 0xFFFFu;
  // No bit set: full 16-bit scale, so that callers dividing by it stay safe.
  if (low_bits == 0) return 0xFFFFu;
  uint32_t mask = 1;
  while (mask < low_bits) mask = (mask << 1) | 1u;
  return mask;
}

uint32_t WhiteLevelBitMask() { return WhiteLevelBitMask(main_decoder()); }

bool ScalesMatrixByWhiteBalance(const DecoderState& state) {
  const std::string_view model = field_text(state.model);
  return model != "COOLPIX P6000" && model != "DMC-G2";
}

bool ScalesMatrixByWhiteBalance() { return ScalesMatrixByWhiteBalance(main_decoder()); }

}  // namespace halvex
