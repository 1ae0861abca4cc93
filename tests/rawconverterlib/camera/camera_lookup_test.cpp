// Camera lookups by make and model: the colour-profile row, the support check
// and the noise figures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rawconverterlib/camera/camera_lookup.h"

namespace halvex {
namespace {

// Gives the expected answers for the lookup tests. The walk stops at the row whose name is null,
// so the table must keep that closing row. Names are compared exactly, case included, and the
// first match wins: where a name is repeated, a later row can never be the expected one. The
// result points into the table itself, which lets the tests compare addresses and so tell two rows
// with the same name apart. An unknown name gives null.
const CameraProfileEntry* first_row_named(const char* name) {
  for (const CameraProfileEntry* row = g_aCameraProfiles; row->name; ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

// Turns a lookup result into text for failure messages. A null result has to be caught here, since
// a std::string must not be built from a null pointer.
std::string row_name(const CameraProfileEntry* row) { return row ? row->name : "(none)"; }

// Pins down the key that model texts are compared by: the text in lower case, with the first "
// digital" cut out, blank included. "EOS 350D DIGITAL" has 16 characters and loses 8, which leaves
// "eos 350d". In "EOS DIGITAL REBEL XT" the blank after the word stays, so the parts remain one
// blank apart. The cut does not look at what follows the word.
TEST(NormalizeModelKey, LowerCasesAndErasesOnlyTheFirstDigital) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"EOS 350D DIGITAL", "eos 350d"},
      {"EOS Kiss Digital N", "eos kiss n"},
      {"EOS DIGITAL REBEL XT", "eos rebel xt"},
      {"M8 Digital Camera", "m8 camera"},
      {"A Digital B Digital", "a b digital"},
      {"EOS Kiss DigitalX", "eos kissx"},  // the blank before "digital" is what is erased
      {"Digital EOS", "digital eos"},      // no blank before it: kept
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeModelKey(c.text), c.key) << c.text;
}

TEST(StringToLower, ChangesOnlyAsciiCapitals) {
  // The last two bytes lie outside ASCII. 0xC4 is a capital letter in Latin-1, so a conversion
  // that followed such a locale would change it; the expected text keeps both bytes as they are.
  std::string text = "EOS-1D X Mark II \xC4\xE9";
  StringToLower(text);
  EXPECT_EQ(text, "eos-1d x mark ii \xC4\xE9");
}

// Covers the ways in which one camera can be written: other case in make or model, an added
// "DIGITAL", and alternative product names. "EOS DIGITAL REBEL XT", "EOS DIGITAL XT" and "EOS Kiss
// Digital N" all have to end at the row "Canon EOS 350D". The last cases demand no row for an
// unknown model, for empty texts and for null pointers, so the lookup has to accept null for both
// arguments.
TEST(FindCameraProfileEntry, FindsTheFirstRowOfTheCamera) {
  struct Case {
    const char* make;
    const char* model;
    const char* row;  // null: no row
  };
  // The Ricoh case has the word DIGITAL in the row's own name and checks that cutting it out of
  // model texts does not lose such a row.
  const Case cases[] = {
      {"Canon", "EOS 400D", "Canon EOS 400D"},
      {"CANON", "EOS 400D", "Canon EOS 400D"},
      {"canon", "eos 400d", "Canon EOS 400D"},
      {"Canon", "EOS 400D DIGITAL", "Canon EOS 400D"},
      {"Canon", "EOS DIGITAL REBEL XT", "Canon EOS 350D"},
      {"Canon", "EOS DIGITAL XT", "Canon EOS 350D"},
      {"Canon", "EOS Kiss Digital N", "Canon EOS 350D"},
      {"Canon", "EOS Kiss Digital X", "Canon EOS 400D"},
      {"Canon", "EOS REBEL T5i", "Canon EOS 700D"},
      {"Canon", "EOS Kiss X50", "Canon EOS 1100D"},
      {"Ricoh", "GR DIGITAL 2", "Ricoh GR DIGITAL 2"},
      {"Pentax", "K-70", "PENTAX K-70"},
      {"Samsung", "TL500", nullptr},  // becomes "samsung ex1", which no row has
      {"Samsung", "EX1", nullptr},
      {"Canon", "EOS 9999D", nullptr},
      {"", "", nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below, also in that of the ASSERT. Null texts are replaced
    // first because a std::string cannot be built from them.
    SCOPED_TRACE(std::string(c.make ? c.make : "(null)") + " / " + (c.model ? c.model : "(null)"));
    const CameraProfileEntry* expected = c.row ? first_row_named(c.row) : nullptr;
    // Guards the expectation itself. If the table had no row of the name in c.row, expected would
    // be null, and a lookup that wrongly finds nothing would pass the comparison below.
    ASSERT_TRUE(c.row == nullptr || expected != nullptr);
    const CameraProfileEntry* found = FindCameraProfileEntry(c.make, c.model);
    EXPECT_EQ(found, expected) << "found " << row_name(found);
  }
}

// Rows whose names are not what the decoder reports (the maker's product
// line, an old make, a model alone) are found by the make and model that
// identification leaves for those cameras.
TEST(FindCameraProfileEntry, FindsRowsUnderTheNamesIdentificationReports) {
  struct Case {
    const char* make;
    const char* model;
    const char* row;
  };
  // The row names follow no single pattern. X100 sits under "Fujifilm FinePix X100" but X100S
  // under "Fujifilm X100S", the Minolta cameras under "Konica Minolta", and GR, GR II and M9 under
  // names without a maker. The lookup gets only the short make and model and has to bridge these
  // differences.
  const Case cases[] = {
      {"Fujifilm", "E550", "Fujifilm FinePix E550"},
      {"Fujifilm", "S2Pro", "Fujifilm FinePix S2Pro"},
      {"Fujifilm", "HS10 HS11", "Fujifilm FinePix HS10 HS11"},
      {"Fujifilm", "X100", "Fujifilm FinePix X100"},
      {"Fujifilm", "X100S", "Fujifilm X100S"},
      {"Minolta", "MAXXUM 5D", "Konica Minolta Maxxum 5D"},
      {"Minolta", "Maxxum 7D", "Konica Minolta Maxxum 7D"},
      {"Leica", "M9", "M9 Digital Camera"},
      {"Ricoh", "GR", "GR"},
      {"Ricoh", "GR II", "GR II"},
      // Texts the decoder did not clean up yet reach the same rows.
      {"FUJIFILM", "FinePix E550", "Fujifilm FinePix E550"},
      {"KONICA MINOLTA", "MAXXUM 5D", "Konica Minolta Maxxum 5D"},
      {"Leica Camera AG", "M9 Digital Camera", "M9 Digital Camera"},
      {"RICOH IMAGING COMPANY, LTD.", "PENTAX K-70", "PENTAX K-70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.make) + " / " + c.model);
    const CameraProfileEntry* found = FindCameraProfileEntry(c.make, c.model);
    EXPECT_EQ(found, first_row_named(c.row)) << "found " << row_name(found);
  }
  // Without the maker, a model alone is not the camera.
  EXPECT_EQ(FindCameraProfileEntry("", "GR"), nullptr);
  // A wrong maker must fail like a missing one. The row's name is just "GR", so a comparison of
  // the model alone would return it for any make.
  EXPECT_EQ(FindCameraProfileEntry("Nikon", "GR"), nullptr);
}

// Make and model as identification reports them for the camera of a row.
std::pair<std::string, std::string> identified_make_and_model(const std::string& name) {
  // These rows name no maker, so they are handled before the split at the first blank, which would
  // turn "GR II" into make "GR" and model "II", and "M9 Digital Camera" into make "M9".
  if (name == "GR" || name == "GR II") return {"Ricoh", name};
  if (name == "M9 Digital Camera") return {"Leica", "M9"};
  // 15 is the length of the prefix with its closing blank: "Konica Minolta Maxxum 5D" gives make
  // "Minolta" and model "Maxxum 5D". The general split would take "Konica" as the make.
  if (name.starts_with("Konica Minolta ")) return {"Minolta", name.substr(15)};
  // The 17 characters again include the closing blank, so "Fujifilm FinePix X100" leaves "X100". A
  // row such as "Fujifilm X100S" goes to the general split.
  if (name.starts_with("Fujifilm FinePix ")) return {"Fujifilm", name.substr(17)};
  // The maker is the first word and the model all the rest: "Canon EOS 5D Mark III" becomes
  // "Canon" and "EOS 5D Mark III". The maker keeps the row's own spelling, for instance "LEICA".
  // For a name without a blank, npos + 1 wraps to 0, and make and model are both the whole name.
  const std::size_t blank = name.find(' ');
  return {name.substr(0, blank), name.substr(blank + 1)};
}

// Goes the opposite way to the tests above: it starts from each row, derives a make and model from
// its name and asks the lookup to come back to that very row. The table supplies its own cases, so
// a new row is covered without a new line here. A row whose name does not begin with the reported
// make needs its own branch in identified_make_and_model.
TEST(FindCameraProfileEntry, EveryRowIsFoundOrRepeatsAnEarlierName) {
  for (const CameraProfileEntry* row = g_aCameraProfiles; row->name; ++row) {
    const CameraProfileEntry* first = first_row_named(row->name);
    if (first != row) continue;  // a repeated name: only its first row is ever returned
    const auto [make, model] = identified_make_and_model(row->name);
    EXPECT_EQ(FindCameraProfileEntry(make.c_str(), model.c_str()), row) << row->name;
  }
}

// For every supported model, with the make the decoder reports for it: the
// profile row found, or none.
struct SupportedProfile {
  const char* make;
  const char* model;
  // The full name of the profile row, spelled as in the table, or null where a supported camera
  // has no such row.
  const char* row;
};

// Mirrors g_aCameraRecords line by line, in the same order and without its closing empty row. A
// record that is added, removed or moved needs the same change here. A repeated record is repeated
// too: "EOS REBEL T5i" stands twice. 67 of the 395 lines have null, such as "EOS Kiss X7i",
// although "EOS REBEL T5i" leads to the 700D row. Giving one of them a row also changes the total
// that the test below expects.
const SupportedProfile kSupportedProfiles[] = {
    {"Canon", "EOS D60", "Canon EOS D60"},
    {"Canon", "EOS 5D Mark III", "Canon EOS 5D Mark III"},
    {"Canon", "EOS 5D Mark II", "Canon EOS 5D Mark II"},
    {"Canon", "EOS 5D", "Canon EOS 5D"},
    {"Canon", "EOS 6D", "Canon EOS 6D"},
    {"Canon", "EOS 7D", "Canon EOS 7D"},
    {"Canon", "EOS 7D Mark II", "Canon EOS 7D Mark II"},
    {"Canon", "EOS 10D", "Canon EOS 10D"},
    {"Canon", "EOS 20D", "Canon EOS 20D"},
    {"Canon", "EOS 30D", "Canon EOS 30D"},
    {"Canon", "EOS 40D", "Canon EOS 40D"},
    {"Canon", "EOS 50D", "Canon EOS 50D"},
    {"Canon", "EOS 60D", "Canon EOS 60D"},
    {"Canon", "EOS 70D", "Canon EOS 70D"},
    {"Canon", "EOS 80D", "Canon EOS 80D"},
    {"Canon", "EOS 77D", "Canon EOS 77D"},
    {"Canon", "EOS 800D", "Canon EOS 800D"},
    {"Canon", "EOS REBEL T5i", "Canon EOS 700D"},
    {"Canon", "EOS 300D DIGITAL", "Canon EOS 300D"},
    {"Canon", "EOS DIGITAL REBEL", "Canon EOS 300D"},
    {"Canon", "EOS Kiss Digital", "Canon EOS 300D"},
    {"Canon", "EOS 350D DIGITAL", "Canon EOS 350D"},
    {"Canon", "EOS DIGITAL REBEL XT", "Canon EOS 350D"},
    {"Canon", "EOS DIGITAL XT", "Canon EOS 350D"},
    {"Canon", "EOS Kiss Digital N", "Canon EOS 350D"},
    {"Canon", "EOS Kiss N Digital", "Canon EOS 350D"},
    {"Canon", "EOS 400D DIGITAL", "Canon EOS 400D"},
    {"Canon", "EOS DIGITAL REBEL XTi", "Canon EOS 400D"},
    {"Canon", "EOS Kiss Digital X", "Canon EOS 400D"},
    {"Canon", "EOS 450D", "Canon EOS 450D"},
    {"Canon", "EOS DIGITAL REBEL XSi", "Canon EOS 450D"},
    {"Canon", "EOS Kiss Digital X2", "Canon EOS 450D"},
    {"Canon", "EOS 500D", "Canon EOS 500D"},
    {"Canon", "EOS REBEL T1i", "Canon EOS 500D"},
    {"Canon", "EOS Kiss Digital X3", "Canon EOS 500D"},
    {"Canon", "EOS 550D", "Canon EOS 550D"},
    {"Canon", "EOS REBEL T2i", "Canon EOS 550D"},
    {"Canon", "EOS Kiss Digital X4", "Canon EOS 550D"},
    {"Canon", "EOS 600D", "Canon EOS 600D"},
    {"Canon", "EOS REBEL T3i", "Canon EOS 600D"},
    {"Canon", "EOS Kiss X5", "Canon EOS 600D"},
    {"Canon", "EOS 650D", "Canon EOS 650D"},
    {"Canon", "EOS REBEL T4i", "Canon EOS 650D"},
    {"Canon", "EOS Kiss X6", "Canon EOS 650D"},
    {"Canon", "EOS 700D", "Canon EOS 700D"},
    {"Canon", "EOS REBEL T5i", "Canon EOS 700D"},
    {"Canon", "EOS Kiss X7i", nullptr},
    {"Canon", "EOS 100D", "Canon EOS 100D"},
    {"Canon", "EOS REBEL SL1", "Canon EOS 100D"},
    {"Canon", "EOS Kiss X7", "Canon EOS 100D"},
    {"Canon", "EOS 200D", "Canon EOS 200D"},
    {"Canon", "EOS REBEL SL2", nullptr},
    {"Canon", "EOS Kiss X9", nullptr},
    {"Canon", "EOS 750D", "Canon EOS 750D"},
    {"Canon", "EOS REBEL T6i", nullptr},
    {"Canon", "EOS Kiss X8i", nullptr},
    {"Canon", "EOS 760D", "Canon EOS 760D"},
    {"Canon", "EOS REBEL T6s", nullptr},
    {"Canon", "EOS 8000D", nullptr},
    {"Canon", "EOS M3", "Canon EOS M3"},
    {"Canon", "EOS M10", "Canon EOS M10"},
    {"Canon", "EOS M5", nullptr},
    {"Canon", "EOS M6", "Canon EOS M6"},
    {"Canon", "EOS M100", "Canon EOS M100"},
    {"Canon", "EOS 1000D", "Canon EOS 1000D"},
    {"Canon", "EOS DIGITAL REBEL XS", "Canon EOS 1000D"},
    {"Canon", "EOS Kiss Digital F", "Canon EOS 1000D"},
    {"Canon", "EOS 1100D", "Canon EOS 1100D"},
    {"Canon", "EOS REBEL T3", "Canon EOS 1100D"},
    {"Canon", "EOS Kiss X50", "Canon EOS 1100D"},
    {"Canon", "EOS 1200D", "Canon EOS 1200D"},
    {"Canon", "EOS Kiss X70", nullptr},
    {"Canon", "EOS REBEL T5", nullptr},
    {"Canon", "EOS 1300D", "Canon EOS 1300D"},
    {"Canon", "EOS REBEL T6", nullptr},
    {"Canon", "EOS Kiss X80", nullptr},
    {"Canon", "EOS-1Ds Mark III", "Canon EOS-1Ds Mark III"},
    {"Canon", "EOS-1Ds Mark II", "Canon EOS-1Ds Mark II"},
    {"Canon", "EOS-1D Mark IV", "Canon EOS-1D Mark IV"},
    {"Canon", "EOS-1D Mark III", "Canon EOS-1D Mark III"},
    {"Canon", "EOS-1D Mark II N", "Canon EOS-1D Mark II N"},
    {"Canon", "EOS-1D Mark II", "Canon EOS-1D Mark II"},
    {"Canon", "EOS-1DS", nullptr},
    {"Canon", "EOS-1D", "Canon EOS-1D"},
    {"Canon", "EOS-1D X", "Canon EOS-1D X"},
    {"Canon", "EOS-1D X Mark II", "Canon EOS-1D X Mark II"},
    {"Canon", "EOS 6D Mark II", "Canon EOS 6D Mark II"},
    {"Canon", "EOS M", "Canon EOS M"},
    {"Canon", "PowerShot G1 X", "Canon PowerShot G1 X"},
    {"Canon", "PowerShot G2", "Canon PowerShot G2"},
    {"Canon", "PowerShot G3", "Canon PowerShot G3"},
    {"Canon", "PowerShot G5", "Canon PowerShot G5"},
    {"Canon", "PowerShot G6", "Canon PowerShot G6"},
    {"Canon", "PowerShot G9", "Canon PowerShot G9"},
    {"Canon", "PowerShot G9 X", "Canon PowerShot G9 X"},
    {"Canon", "PowerShot G9 X Mark II", nullptr},
    {"Canon", "PowerShot G10", "Canon PowerShot G10"},
    {"Canon", "PowerShot G11", "Canon PowerShot G11"},
    {"Canon", "PowerShot G12", "Canon PowerShot G12"},
    {"Canon", "PowerShot G15", "Canon PowerShot G15"},
    {"Canon", "PowerShot Pro1", "Canon PowerShot Pro1"},
    {"Canon", "PowerShot S30", "Canon PowerShot S30"},
    {"Canon", "PowerShot S40", "Canon PowerShot S40"},
    {"Canon", "PowerShot S45", "Canon PowerShot S45"},
    {"Canon", "PowerShot S50", "Canon PowerShot S50"},
    {"Canon", "PowerShot S60", "Canon PowerShot S60"},
    {"Canon", "PowerShot S70", "Canon PowerShot S70"},
    {"Canon", "PowerShot S90", "Canon PowerShot S90"},
    {"Canon", "PowerShot S95", "Canon PowerShot S95"},
    {"Canon", "PowerShot S100", "Canon PowerShot S100"},
    {"Canon", "PowerShot S110", "Canon PowerShot S110"},
    {"Canon", "PowerShot SX1 IS", "Canon PowerShot SX1 IS"},
    {"Canon", "PowerShot SX50 HS", "Canon PowerShot SX50 HS"},
    {"Fujifilm", "HS10 HS11", "Fujifilm FinePix HS10 HS11"},
    {"Fujifilm", "HS20EXR", "Fujifilm FinePix HS20EXR"},
    {"Fujifilm", "HS30EXR", "Fujifilm FinePix HS30EXR"},
    {"Fujifilm", "HS50EXR", "Fujifilm FinePix HS50EXR"},
    {"Fujifilm", "X10", "Fujifilm FinePix X10"},
    {"Fujifilm", "XF1", "Fujifilm XF1"},
    {"Fujifilm", "X100", "Fujifilm FinePix X100"},
    {"Fujifilm", "F550EXR", "Fujifilm FinePix F550EXR"},
    {"Fujifilm", "F600EXR", "Fujifilm FinePix F600EXR"},
    {"Leica", "D-LUX (Typ 109)", "Leica D-LUX (Typ 109)"},
    {"Leica", "M8 Digital Camera", nullptr},
    {"Leica", "M9 Digital Camera", "M9 Digital Camera"},
    {"Leica", "X1", "LEICA X1"},
    {"Leica", "M10", "LEICA M10"},
    {"Leica", "TL", "LEICA TL"},
    {"Leica", "CL", "LEICA CL"},
    {"Leica", "TL2", "LEICA TL2"},
    {"Nikon", "1 J1", "Nikon 1 J1"},
    {"Nikon", "1 J3", "Nikon 1 J3"},
    {"Nikon", "1 J4", "Nikon 1 J4"},
    {"Nikon", "1 V1", "Nikon 1 V1"},
    {"Nikon", "1 V2", "Nikon 1 V2"},
    {"Nikon", "1 V3", "Nikon 1 V3"},
    {"Nikon", "1 AW1", "Nikon 1 AW1"},
    {"Nikon", "D100", "Nikon D100"},
    {"Nikon", "D1H", nullptr},
    {"Nikon", "D1", "Nikon D1"},
    {"Nikon", "D200", "Nikon D200"},
    {"Nikon", "D2H", "Nikon D2H"},
    {"Nikon", "D2X", "Nikon D2X"},
    {"Nikon", "D2Xs", "Nikon D2Xs"},
    {"Nikon", "D3000", "Nikon D3000"},
    {"Nikon", "D3100", "Nikon D3100"},
    {"Nikon", "D3200", "Nikon D3200"},
    {"Nikon", "D3300", "Nikon D3300"},
    {"Nikon", "D3400", "Nikon D3400"},
    {"Nikon", "D300", "Nikon D300"},
    {"Nikon", "D300s", "Nikon D300S"},
    {"Nikon", "D3X", "Nikon D3X"},
    {"Nikon", "D3S", "Nikon D3S"},
    {"Nikon", "D3", "Nikon D3"},
    {"Nikon", "D4", "Nikon D4"},
    {"Nikon", "D40X", "Nikon D40X"},
    {"Nikon", "D40", "Nikon D40"},
    {"Nikon", "D5", "Nikon D5"},
    {"Nikon", "D500", "Nikon D500"},
    {"Nikon", "D5000", "Nikon D5000"},
    {"Nikon", "D5100", "Nikon D5100"},
    {"Nikon", "D5200", "Nikon D5200"},
    {"Nikon", "D5300", "Nikon D5300"},
    {"Nikon", "D5500", "Nikon D5500"},
    {"Nikon", "D5600", "Nikon D5600"},
    {"Nikon", "D50", "Nikon D50"},
    {"Nikon", "D60", "Nikon D60"},
    {"Nikon", "D600", "Nikon D600"},
    {"Nikon", "D610", "Nikon D610"},
    {"Nikon", "D7000", "Nikon D7000"},
    {"Nikon", "D7100", "Nikon D7100"},
    {"Nikon", "D7200", "Nikon D7200"},
    {"Nikon", "D750", "Nikon D750"},
    {"Nikon", "D7500", "Nikon D7500"},
    {"Nikon", "D700", "Nikon D700"},
    {"Nikon", "D70", "Nikon D70"},
    {"Nikon", "D800", "Nikon D800"},
    {"Nikon", "D800E", "Nikon D800E"},
    {"Nikon", "D810", "Nikon D810"},
    {"Nikon", "D80", "Nikon D80"},
    {"Nikon", "D90", "Nikon D90"},
    {"Nikon", "Df", "Nikon Df"},
    {"Nikon", "COOLPIX P6000", "Nikon Coolpix P6000"},
    {"Nikon", "COOLPIX P7000", "Nikon Coolpix P7000"},
    {"Nikon", "COOLPIX P7100", "Nikon Coolpix P7100"},
    {"Nikon", "COOLPIX P7700", "Nikon Coolpix P7700"},
    {"Nikon", "COOLPIX P7800", "Nikon Coolpix P7800"},
    {"Nikon", "COOLPIX A", "Nikon Coolpix A"},
    {"Nikon", "COOLPIX P330", "Nikon Coolpix P330"},
    {"Nikon", "E995", nullptr},
    {"Nikon", "E2100", nullptr},
    {"Nikon", "E2500", nullptr},
    {"Nikon", "E4300", nullptr},
    {"Nikon", "E4500", nullptr},
    {"Nikon", "E5000", nullptr},
    {"Nikon", "E5400", nullptr},
    {"Nikon", "E8400", nullptr},
    {"Nikon", "E8700", nullptr},
    {"Nikon", "E8800", nullptr},
    {"Olympus", "E-1", "Olympus E-1"},
    {"Olympus", "E-300", "Olympus E-300"},
    {"Olympus", "E-30", "Olympus E-30"},
    {"Olympus", "E-330", "Olympus E-330"},
    {"Olympus", "E-3", "Olympus E-3"},
    {"Olympus", "E-400", "Olympus E-400"},
    {"Olympus", "E-410", "Olympus E-410"},
    {"Olympus", "E-420", "Olympus E-420"},
    {"Olympus", "E-450", "Olympus E-450"},
    {"Olympus", "E-500", "Olympus E-500"},
    {"Olympus", "E-510", "Olympus E-510"},
    {"Olympus", "E-520", "Olympus E-520"},
    {"Olympus", "E-5", "Olympus E-5"},
    {"Olympus", "E-600", nullptr},
    {"Olympus", "E-620", "Olympus E-620"},
    {"Olympus", "E-M1", "Olympus E-M1"},
    {"Olympus", "E-M5", "Olympus E-M5"},
    {"Olympus", "E-M5MarkII", nullptr},
    {"Olympus", "E-P1", "Olympus E-P1"},
    {"Olympus", "E-P2", "Olympus E-P2"},
    {"Olympus", "E-P3", "Olympus E-P3"},
    {"Olympus", "E-P5", "Olympus E-P5"},
    {"Olympus", "E-PL1", "Olympus E-PL1"},
    {"Olympus", "E-PL1s", nullptr},
    {"Olympus", "E-PL2", "Olympus E-PL2"},
    {"Olympus", "E-PL3", "Olympus E-PL3"},
    {"Olympus", "E-PL5", "Olympus E-PL5"},
    {"Olympus", "E-PL6", "Olympus E-PL6"},
    {"Olympus", "E-PL7", "Olympus E-PL7"},
    {"Olympus", "E-PL8", "Olympus E-PL8"},
    {"Olympus", "E-PL9", "Olympus E-PL9"},
    {"Olympus", "E-PM1", "Olympus E-PM1"},
    {"Olympus", "E-PM2", "Olympus E-PM2"},
    {"Olympus", "E-M10MarkII", nullptr},
    {"Olympus", "E-M10", "Olympus E-M10"},
    {"Olympus", "E-M1MarkII", nullptr},
    {"Olympus", "XZ-1", "Olympus XZ-1"},
    {"Olympus", "SP510UZ", nullptr},
    {"Olympus", "SP550UZ", nullptr},
    {"Olympus", "SP560UZ", nullptr},
    {"Olympus", "SP570UZ", nullptr},
    {"Olympus", "SP500UZ", nullptr},
    {"Olympus", "SP-350", nullptr},
    {"Olympus", "SP350", nullptr},
    {"Olympus", "SH-2", "Olympus SH-2"},
    {"Olympus", "TG-4", "Olympus TG-4"},
    {"Olympus", "C5050Z", nullptr},
    {"Olympus", "C8080WZ", nullptr},
    {"Panasonic", "DMC-G1", "Panasonic DMC-G1"},
    {"Panasonic", "DMC-G2", "Panasonic DMC-G2"},
    {"Panasonic", "DMC-G3", "Panasonic DMC-G3"},
    {"Panasonic", "DMC-G5", "Panasonic DMC-G5"},
    {"Panasonic", "DMC-G6", "Panasonic DMC-G6"},
    {"Panasonic", "DMC-GF1", "Panasonic DMC-GF1"},
    {"Panasonic", "DMC-GF2", "Panasonic DMC-GF2"},
    {"Panasonic", "DMC-GF3", "Panasonic DMC-GF3"},
    {"Panasonic", "DMC-GF5", "Panasonic DMC-GF5"},
    {"Panasonic", "DMC-GF6", "Panasonic DMC-GF6"},
    {"Panasonic", "DMC-LF1", "Panasonic DMC-LF1"},
    {"Panasonic", "DMC-GH1", "Panasonic DMC-GH1"},
    {"Panasonic", "DMC-GH2", "Panasonic DMC-GH2"},
    {"Panasonic", "DMC-GH3", "Panasonic DMC-GH3"},
    {"Panasonic", "DMC-GH4", "Panasonic DMC-GH4"},
    {"Panasonic", "DMC-GH5", nullptr},
    {"Panasonic", "DMC-GM1", "Panasonic DMC-GM1"},
    {"Panasonic", "DMC-L10", "Panasonic DMC-L10"},
    {"Panasonic", "DMC-LX3", "Panasonic DMC-LX3"},
    {"Panasonic", "DMC-LX5", "Panasonic DMC-LX5"},
    {"Panasonic", "DMC-LX7", "Panasonic DMC-LX7"},
    {"Panasonic", "DMC-FZ18", nullptr},
    {"Panasonic", "DMC-FZ28", nullptr},
    {"Panasonic", "DMC-FZ35", "Panasonic DMC-FZ35"},
    {"Panasonic", "DMC-FZ38", nullptr},
    {"Panasonic", "DMC-FZ150", "Panasonic DMC-FZ150"},
    {"Panasonic", "DMC-FZ200", "Panasonic DMC-FZ200"},
    {"Panasonic", "DMC-GX1", "Panasonic DMC-GX1"},
    {"Panasonic", "DMC-GX7", "Panasonic DMC-GX7"},
    {"Panasonic", "DMC-GX8", "Panasonic DMC-GX8"},
    {"Panasonic", "DC-G9", "Panasonic DC-G9"},
    {"Panasonic", "DC-GX9", "Panasonic DC-GX9"},
    {"Panasonic", "DMC-G10", "Panasonic DMC-G10"},
    {"Panasonic", "DMC-G8", "Panasonic DMC-G8"},
    {"Panasonic", "DMC-G80", nullptr},
    {"Panasonic", "DMC-G81", nullptr},
    {"Panasonic", "DMC-G85", nullptr},
    {"Pentax", "MX-1", "PENTAX MX-1"},
    {"Pentax", "K-r", "PENTAX K-r"},
    {"Pentax", "K-01", "PENTAX K-01"},
    {"Pentax", "K-x", "PENTAX K-x"},
    {"Pentax", "K-3", "PENTAX K-3"},
    {"Pentax", "K-5", "PENTAX K-5"},
    {"Pentax", "K-5 II", "PENTAX K-5 II"},
    {"Pentax", "K-5 II s", "PENTAX K-5 II s"},
    {"Pentax", "K-m", nullptr},
    {"Pentax", "K-2000", nullptr},
    {"Pentax", "K-30", "PENTAX K-30"},
    {"Pentax", "K-7", "PENTAX K-7"},
    {"Pentax", "K100D", "Pentax K100D"},
    {"Pentax", "K110D", nullptr},
    {"Pentax", "K100D Super", "Pentax K100D Super"},
    {"Pentax", "K10D", "Pentax K10D"},
    {"Pentax", "K200D", "Pentax K200D"},
    {"Pentax", "K20D", "Pentax K20D"},
    {"Pentax", "K-S1", "PENTAX K-S1"},
    {"Pentax", "K-S2", "PENTAX K-S2"},
    {"Pentax", "*ist D", nullptr},
    {"Pentax", "*ist DL", nullptr},
    {"Pentax", "*ist DL2", nullptr},
    {"Pentax", "*ist DS", nullptr},
    {"Pentax", "*ist DS2", nullptr},
    {"Pentax", "Q", "PENTAX Q"},
    {"Pentax", "Q10", "PENTAX Q10"},
    {"Pentax", "K-3 II", "PENTAX K-3 II"},
    {"Pentax", "Q-S1", "PENTAX Q-S1"},
    {"Pentax", "Q7", "PENTAX Q7"},
    {"Pentax", "K-50", "PENTAX K-50"},
    {"Pentax", "K-500", "PENTAX K-500"},
    {"Samsung", "NX20", "Samsung NX20"},
    {"Samsung", "NX200", "Samsung NX200"},
    {"Samsung", "NX210", "Samsung NX210"},
    {"Samsung", "NX30", "Samsung NX30"},
    {"Samsung", "NX300", "Samsung NX300"},
    {"Samsung", "NX1000", "Samsung NX1000"},
    {"Samsung", "NX1100", nullptr},
    {"Samsung", "EX1", nullptr},
    {"Samsung", "TL500", nullptr},
    {"Samsung", "NX10", "Samsung NX10"},
    {"Samsung", "NX11", "Samsung NX11"},
    {"Samsung", "Pro 815", nullptr},
    {"Samsung", "GX-1", nullptr},
    {"Samsung", "GX-1S", "Samsung GX-1S"},
    {"Samsung", "GX-1L", nullptr},
    {"Samsung", "GX10", "SAMSUNG GX10"},
    {"Samsung", "GX20", "SAMSUNG GX20"},
    {"Sony", "DSC-V3", nullptr},
    {"Sony", "DSC-RX100", "Sony DSC-RX100"},
    {"Sony", "DSC-RX100M2", "Sony DSC-RX100M2"},
    {"Sony", "DSC-RX100M3", "Sony DSC-RX100M3"},
    {"Sony", "DSC-RX100M4", "Sony DSC-RX100M4"},
    {"Sony", "DSC-RX100M6", nullptr},
    {"Sony", "DSC-RX1R", "Sony DSC-RX1R"},
    {"Sony", "DSC-RX10", "Sony DSC-RX10"},
    {"Sony", "DSC-RX1", "Sony DSC-RX1"},
    {"Sony", "DSC-RX0", "Sony DSC-RX0"},
    {"Sony", "DSC-R1", "Sony DSC-R1"},
    {"Sony", "DSC-RX10M2", "Sony DSC-RX10M2"},
    {"Sony", "DSC-RX10M3", "Sony DSC-RX10M3"},
    {"Sony", "DSC-RX10M4", "Sony DSC-RX10M4"},
    {"Sony", "DSLR-A100", "SONY DSLR-A100"},
    {"Sony", "DSLR-A200", "Sony DSLR-A200"},
    {"Sony", "DSLR-A290", "Sony DSLR-A290"},
    {"Sony", "DSLR-A230", "Sony DSLR-A230"},
    {"Sony", "DSLR-A300", "Sony DSLR-A300"},
    {"Sony", "DSLR-A330", "Sony DSLR-A330"},
    {"Sony", "DSLR-A350", "Sony DSLR-A350"},
    {"Sony", "DSLR-A380", nullptr},
    {"Sony", "DSLR-A390", "Sony DSLR-A390"},
    {"Sony", "DSLR-A450", "Sony DSLR-A450"},
    {"Sony", "DSLR-A500", "Sony DSLR-A500"},
    {"Sony", "DSLR-A550", "Sony DSLR-A550"},
    {"Sony", "DSLR-A560", "Sony DSLR-A560"},
    {"Sony", "DSLR-A580", "Sony DSLR-A580"},
    {"Sony", "DSLR-A700", "Sony DSLR-A700"},
    {"Sony", "DSLR-A850", "Sony DSLR-A850"},
    {"Sony", "DSLR-A900", "Sony DSLR-A900"},
    {"Sony", "NEX-3N", "Sony NEX-3N"},
    {"Sony", "NEX-3", "Sony NEX-3"},
    {"Sony", "NEX-5N", "Sony NEX-5N"},
    {"Sony", "NEX-5R", "Sony NEX-5R"},
    {"Sony", "NEX-5T", "Sony NEX-5T"},
    {"Sony", "NEX-5", "Sony NEX-5"},
    {"Sony", "NEX-6", "Sony NEX-6"},
    {"Sony", "NEX-7", "Sony NEX-7"},
    {"Sony", "NEX-C3", "Sony NEX-C3"},
    {"Sony", "NEX-F3", "Sony NEX-F3"},
    {"Sony", "SLT-A33", "Sony SLT-A33"},
    {"Sony", "SLT-A35", "Sony SLT-A35"},
    {"Sony", "SLT-A37", "Sony SLT-A37"},
    {"Sony", "SLT-A55", nullptr},
    {"Sony", "SLT-A57", "Sony SLT-A57"},
    {"Sony", "SLT-A58", "Sony SLT-A58"},
    {"Sony", "SLT-A65", "Sony SLT-A65"},
    {"Sony", "SLT-A77", "Sony SLT-A77"},
    {"Sony", "SLT-A99", nullptr},
    {"Sony", "SLT-A99V", "Sony SLT-A99V"},
    {"Sony", "SLT-A55V", "Sony SLT-A55V"},
    {"Sony", "ILCE-7", "Sony ILCE-7"},
    {"Sony", "ILCE-7M3", "Sony ILCE-7M3"},
    {"Sony", "ILCE-9", "Sony ILCE-9"},
    {"Sony", "ILCE-3000", "Sony ILCE-3000"},
    {"Sony", "ILCE-3500", nullptr},
    {"Sony", "ILCE-5000", "Sony ILCE-5000"},
    {"Sony", "ILCE-5100", "Sony ILCE-5100"},
    {"Sony", "ILCE-6000", "Sony ILCE-6000"},
    {"Sony", "ILCE-6300", "Sony ILCE-6300"},
    {"Sony", "ILCE-QX1", "Sony ILCE-QX1"},
};

// Walks the list and the record table side by side. Each line has to name the record at its own
// index and to lead to the expected profile row; the two totals at the end catch what the single
// lines cannot show. When a line is missing in the middle, the lines after it are compared with
// the wrong records, so the first reported failure is the one to look at.
TEST(FindCameraProfileEntry, ListsTheProfileRowOfEverySupportedModel) {
  std::size_t index = 0;
  std::size_t with_row = 0;
  for (const SupportedProfile& c : kSupportedProfiles) {
    SCOPED_TRACE(std::string(c.make) + " / " + c.model);
    // Keeps the read on the next line inside the table if the list is longer. The last record is
    // the empty closing row, hence the minus one: an index may reach kCameraRecordCount - 2.
    ASSERT_LT(index, kCameraRecordCount - 1);
    EXPECT_STREQ(g_aCameraRecords[index++].model, c.model);
    const CameraProfileEntry* expected = c.row ? first_row_named(c.row) : nullptr;
    ASSERT_TRUE(c.row == nullptr || expected != nullptr);
    const CameraProfileEntry* found = FindCameraProfileEntry(c.make, c.model);
    EXPECT_EQ(found, expected) << "found " << row_name(found);
    with_row += found != nullptr;
  }
  // The loop alone would not notice a list that is shorter than the table; this comparison does.
  EXPECT_EQ(index, kCameraRecordCount - 1);
  // 395 lines less the 67 with null. It changes whenever a line gains or loses its row.
  EXPECT_EQ(with_row, 328u);
}

// Shows the rule from outside. Under the checked makes a model passes if it equals a listed one
// after normalising, or exceeds it by exactly one letter: "EOS 5DS" is "EOS 5D" plus S, while "EOS
// 5DS R" has three characters too many. Other makes pass whatever the model, and so do empty and
// null ones. Two cases stand outside this: a Canon Kiss passes unlisted, and Samsung's NX3000 is
// refused.
TEST(IsCameraSupported, JudgesCheckedMakesByTheTable) {
  struct Case {
    const char* make;
    const char* model;
    bool supported;
  };
  // Blanks and missing parts count: the listed "E-M10MarkII" does not cover "E-M10 Mark II", and
  // "HS10" is only the start of "HS10 HS11". "CANON" is not the text "Canon", so it counts as an
  // unchecked make and even an unknown model passes. A caller that wants the check has to hand
  // over the make in the spelling listed in the next test.
  const Case cases[] = {
      {"Canon", "EOS 5D Mark III", true},
      {"Canon", "eos 5d mark iii", true},
      {"Canon", "EOS 300D", true},  // " DIGITAL" erased from the row
      {"Canon", "EOS 300D DIGITAL", true},
      {"Canon", "EOS Kiss N", true},    // "EOS Kiss Digital N"
      {"Canon", "EOS REBEL XT", true},  // "EOS DIGITAL REBEL XT"
      {"Canon", "EOS REBEL T5i", true},
      {"Canon", "EOS Kiss X10", true},  // any Canon Kiss passes
      {"Canon", "EOS Kiss M", true},
      {"Canon", "EOS 5DS", true},  // "EOS 5D" plus a letter
      {"Canon", "EOS 5DS R", false},
      {"Canon", "EOS R", false},
      {"Nikon", "D3X", true},   // listed
      {"Nikon", "D35", false},  // "D3" plus a digit
      {"Nikon", "D3 ", false},  // "D3" plus a blank
      {"Nikon", "D750", true},
      {"Sony", "NEX-5C", true},   // "NEX-5" plus a letter
      {"Sony", "ILCE-7R", true},  // "ILCE-7" plus a letter
      {"Sony", "ILCE-7RM2", false},
      {"Sony", "NEX-5CC", false},    // two letters
      {"Samsung", "NX3000", false},  // refused whatever the table holds
      {"Samsung", "NX300M", true},
      {"Samsung", "NX300", true},
      {"Fujifilm", "HS10 HS11", true},
      {"Fujifilm", "HS10", false},
      {"Fujifilm", "X-T1", false},
      {"Pentax", "K-5 II s", true},
      {"Pentax", "*ist DS2", true},
      {"Olympus", "E-M10MarkII", true},
      {"Olympus", "E-M10 Mark II", false},
      {"Olympus", "", false},            // the empty row is never compared
      {"Nikon", "EOS Kiss X10", false},  // the Kiss rule is Canon's alone
      {"Leica", "anything", true},       // unchecked makes pass
      {"Panasonic", "DMC-XYZ", true},
      {"", "", true},
      {"CANON", "EOS 9999D", true},  // checked makes are exact texts
      {nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCameraSupported(c.make, c.model), c.supported)
        << (c.make ? c.make : "(null)") << " / " << (c.model ? c.model : "(null)");
  }
}

// The search takes no account of which maker a listed model belongs to, so "EOS 5D" is accepted
// for Nikon as well. The test fixes this for the seven checked makes and also shows that each row
// other than NX3000 is reached by its own text.
TEST(IsCameraSupported, AcceptsEveryListedModelUnderEveryCheckedMake) {
  for (const char* make : {"Olympus", "Pentax", "Sony", "Fujifilm", "Canon", "Nikon", "Samsung"}) {
    // This table ends at an empty model text, unlike the profile table, which ends at a null name.
    for (const CameraRecord* row = g_aCameraRecords; row->model[0]; ++row) {
      // Refused even if listed, so a row with this text would be the one exception.
      if (std::strcmp(row->model, "NX3000") == 0) continue;
      EXPECT_TRUE(IsCameraSupported(make, row->model)) << make << " / " << row->model;
    }
  }
}

TEST(GetCameraNoiseFigures, PrefersExactNamesThenTheFirstRow) {
  struct Case {
    const char* model;
    float iso200;
    float iso400;
  };
  // "D750" has 0 as its second figure and is still found, so a caller must go by the return value
  // and not take 0 for a missing row. "ILCE-7M3" is two characters longer than "ILCE-7", so its
  // equal figures come from a row of its own.
  const Case cases[] = {
      {"EOS 5D Mark III", 41.9f, 39.2f},  // not "EOS 5D Mark II" plus a letter
      {"eos 5d mark iii", 41.9f, 39.2f},
      {"EOS 5D MARK III", 41.9f, 39.2f},
      {"EOS 5D Mark II", 40.8f, 38.1f},
      {"EOS REBEL T5i", 39.2f, 36.2f},  // the first of its two rows
      {"EOS Kiss Digital N", 35.3f, 32.4f},
      {"EOS Kiss N", 35.3f, 32.4f},
      {"EOS 300D", 33.6f, 30.6f},
      {"M8 Digital Camera", 37.1f, 34.3f},
      {"M8", 37.1f, 34.3f},  // as the decoder reports the Leica M8
      {"M9", 40.0f, 37.5f},
      {"M9 DIGITAL CAMERA", 40.0f, 37.5f},
      {"D300s", 37.4f, 34.5f},  // exact row, not "D300" plus s
      {"D300x", 36.8f, 33.6f},  // "D300" plus a letter
      {"SLT-A99V", 41.1f, 38.2f},
      {"ILCE-7R", 41.2f, 38.6f},  // second pass: "ILCE-7" plus r
      {"ILCE-7M3", 41.2f, 38.6f},
      {"D750", 42.0f, 0.0f},
      {"HS10 HS11", 29.0f, 25.8f},
  };
  for (const Case& c : cases) {
    // No case expects -1, so an output that was not written shows up. Starting at 0 would hide
    // that for "D750".
    float iso200 = -1, iso400 = -1;
    EXPECT_TRUE(GetCameraNoiseFigures(c.model, &iso200, &iso400)) << c.model;
    EXPECT_EQ(iso200, c.iso200) << c.model;
    EXPECT_EQ(iso400, c.iso400) << c.model;
  }
}

// A model without a row leaves both outputs as they were, so a caller can set its defaults first
// and need not look at the result. 39 and 36 stand in for such defaults here.
TEST(GetCameraNoiseFigures, LeavesTheOutputsOfUnlistedModelsUntouched) {
  // "HS10" is only part of a listed name, "D35" adds a digit and "NEX-5CC" two letters. The empty
  // text must not match the table's empty closing row.
  for (const char* model : {"HS10", "D35", "NEX-5CC", "", "Unknown Camera"}) {
    float iso200 = 39, iso400 = 36;
    EXPECT_FALSE(GetCameraNoiseFigures(model, &iso200, &iso400)) << model;
    EXPECT_EQ(iso200, 39.0f);
    EXPECT_EQ(iso400, 36.0f);
  }
  // With a null model the function has to return before it writes, as the outputs are null as
  // well.
  EXPECT_FALSE(GetCameraNoiseFigures(nullptr, nullptr, nullptr));
}

// Looks at a single search with its switch for the extra letter. "ilce-7r" has no record, so it
// fails with the switch off and finds the row of "ILCE-7" with it on, the same 41.2 that
// GetCameraNoiseFigures gives for "ILCE-7R".
TEST(FindCameraRecord, AcceptsOneExtraLetterOnlyWhenAsked) {
  float iso200 = 0, iso400 = 0;
  EXPECT_FALSE(FindCameraRecord("ilce-7r", &iso200, &iso400, false));
  // The failed search has left the output at 0, so the 41.2 below can only come from the second
  // call.
  EXPECT_EQ(iso200, 0.0f);
  EXPECT_TRUE(FindCameraRecord("ilce-7r", &iso200, &iso400, true));
  EXPECT_EQ(iso200, 41.2f);
  // Keys are compared as given: they must already be normalised.
  EXPECT_FALSE(FindCameraRecord("ILCE-7", &iso200, &iso400, true));
  // The key is in lower case while the record reads "ILCE-7": case is evened out on the record's
  // side, not on the caller's.
  EXPECT_TRUE(FindCameraRecord("ilce-7", &iso200, &iso400, false));
}

}  // namespace
}  // namespace halvex
