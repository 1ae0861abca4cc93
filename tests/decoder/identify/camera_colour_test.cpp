// Camera colour data: the built-in table, the matrix conversion checked
// against an independent inverse, and the gamma curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/current_extension.h"
#include "decoder/decoder.h"
#include "decoder/identify/camera_matrix_table.h"

namespace halvex {
namespace {

// Every prefix of the table, in its order, as the camera list gives them.
const char* const kPrefixList =
    "AgfaPhoto DC-833m, Apple QuickTake, Canon EOS D2000, Canon EOS D6000, Canon EOS D30, "
    "Canon EOS D60, Canon EOS 5DS, Canon EOS 5D Mark IV, Canon EOS 5D Mark III, "
    "Canon EOS 5D Mark II, Canon EOS 5D, Canon EOS 6D Mark II, Canon EOS 6D, "
    "Canon EOS 7D Mark II, Canon EOS 7D, Canon EOS 10D, Canon EOS 20Da, Canon EOS 20D, "
    "Canon EOS 30D, Canon EOS 40D, Canon EOS 50D, Canon EOS 60D, Canon EOS 70D, Canon EOS 77D, "
    "Canon EOS 80D, Canon EOS 100D, Canon EOS 200D, Canon EOS 300D, Canon EOS 350D, "
    "Canon EOS 400D, Canon EOS 450D, Canon EOS 500D, Canon EOS 550D, Canon EOS 600D, "
    "Canon EOS 650D, Canon EOS 700D, Canon EOS 750D, Canon EOS 760D, Canon EOS 800D, "
    "Canon EOS 1000D, Canon EOS 1100D, Canon EOS 1200D, Canon EOS 1300D, Canon EOS 1500D, "
    "Canon EOS 3000D, Canon EOS M6, Canon EOS M5, Canon EOS M3, Canon EOS M100, Canon EOS M10, "
    "Canon EOS M, Canon EOS REBEL, Canon EOS REBEL XT, Canon EOS REBEL XTi, "
    "Canon EOS REBEL XSi, Canon EOS REBEL T1i, Canon EOS REBEL T2i, Canon EOS REBEL T3i, "
    "Canon EOS REBEL T3, Canon EOS-1Ds Mark III, Canon EOS-1Ds Mark II, Canon EOS-1D Mark IV, "
    "Canon EOS-1D Mark III, Canon EOS-1D Mark II N, Canon EOS-1D Mark II, Canon EOS-1DS, "
    "Canon EOS-1D C, Canon EOS-1D X Mark II, Canon EOS-1D X, Canon EOS-1D, Canon EOS C500, "
    "Canon PowerShot A530, Canon PowerShot A50, Canon PowerShot A5, Canon PowerShot G10, "
    "Canon PowerShot G11, Canon PowerShot G12, Canon PowerShot G15, Canon PowerShot G16, "
    "Canon PowerShot G1 X Mark III, Canon PowerShot G1 X, Canon PowerShot G1, "
    "Canon PowerShot G2, Canon PowerShot G3 X, Canon PowerShot G3, Canon PowerShot G5 X, "
    "Canon PowerShot G5, Canon PowerShot G6, Canon PowerShot G7 X, "
    "Canon PowerShot G9 X Mark II, Canon PowerShot G9 X, Canon PowerShot G9, "
    "Canon PowerShot Pro1, Canon PowerShot Pro70, Canon PowerShot Pro90, Canon PowerShot S30, "
    "Canon PowerShot S40, Canon PowerShot S45, Canon PowerShot S50, Canon PowerShot S60, "
    "Canon PowerShot S70, Canon PowerShot S90, Canon PowerShot S95, Canon PowerShot S100, "
    "Canon PowerShot S110, Canon PowerShot S120, Canon PowerShot SX1 IS, "
    "Canon PowerShot SX50 HS, Canon PowerShot SX60 HS, Canon PowerShot A3300, "
    "Canon PowerShot A470, Canon PowerShot A610, Canon PowerShot A620, Canon PowerShot A630, "
    "Canon PowerShot A640, Canon PowerShot A650, Canon PowerShot A720, Canon PowerShot S3 IS, "
    "Canon PowerShot SX110 IS, Canon PowerShot SX220, Canon IXUS 160, Casio EX-S20, "
    "Casio EX-Z750, Casio EX-Z10, CINE 650, CINE 660, CINE, Contax N Digital, DXO ONE, "
    "Epson R-D1, Fujifilm E550, Fujifilm E900, Fujifilm F5, Fujifilm F6, Fujifilm F77, "
    "Fujifilm F7, Fujifilm F8, Fujifilm GFX 50S, Fujifilm S100FS, Fujifilm S1, "
    "Fujifilm S20Pro, Fujifilm S20, Fujifilm S2Pro, Fujifilm S3Pro, Fujifilm S5Pro, "
    "Fujifilm S5000, Fujifilm S5100, Fujifilm S5500, Fujifilm S5200, Fujifilm S5600, "
    "Fujifilm S6, Fujifilm S7000, Fujifilm S9000, Fujifilm S9500, Fujifilm S9100, "
    "Fujifilm S9600, Fujifilm SL1000, Fujifilm IS-1, Fujifilm IS Pro, Fujifilm HS10 HS11, "
    "Fujifilm HS2, Fujifilm F550EXR, Fujifilm F600EXR, Fujifilm F550EXR, Fujifilm F600EXR, "
    "Fujifilm HS3, Fujifilm HS50EXR, Fujifilm F900EXR, Fujifilm X100F, Fujifilm X100S, "
    "Fujifilm X100T, Fujifilm X100, Fujifilm X10, Fujifilm X20, Fujifilm X30, Fujifilm X70, "
    "Fujifilm X-Pro1, Fujifilm X-Pro2, Fujifilm X-A10, Fujifilm X-A20, Fujifilm X-A1, "
    "Fujifilm X-A2, Fujifilm X-A3, Fujifilm X-A5, Fujifilm X-E1, Fujifilm X-E2S, "
    "Fujifilm X-E2, Fujifilm X-E3, Fujifilm X-H1, Fujifilm X-M1, Fujifilm X-S1, Fujifilm X-T1, "
    "Fujifilm X-T2, Fujifilm XF1, Fujifilm XQ, GoPro HERO5 Black, Imacon Ixpress, "
    "Kodak NC2000, Kodak DCS315C, Kodak DCS330C, Kodak DCS420, Kodak DCS460, Kodak EOSDCS1, "
    "Kodak EOSDCS3B, Kodak DCS520C, Kodak DCS560C, Kodak DCS620C, Kodak DCS620X, "
    "Kodak DCS660C, Kodak DCS720X, Kodak DCS760C, Kodak DCS Pro SLR, Kodak DCS Pro 14nx, "
    "Kodak DCS Pro 14, Kodak ProBack645, Kodak ProBack, Kodak P712, Kodak P850, Kodak P880, "
    "Kodak EasyShare Z980, Kodak EasyShare Z981, Kodak EasyShare Z990, Kodak EASYSHARE Z1015, "
    "Leaf CMost, Leaf Valeo 6, Leaf Aptus 54S, Leaf Aptus 65, Leaf Aptus 75, Leaf, Mamiya ZD, "
    "Micron 2010, Minolta DiMAGE 5, Minolta DiMAGE 7Hi, Minolta DiMAGE 7, Minolta DiMAGE A1, "
    "Minolta DiMAGE A200, Minolta DiMAGE A2, Minolta DiMAGE Z2, Minolta DYNAX 5, "
    "Minolta DYNAX 7, Motorola PIXL, Nikon D100, Nikon D1H, Nikon D1X, Nikon D1, Nikon D200, "
    "Nikon D2H, Nikon D2X, Nikon D3000, Nikon D3100, Nikon D3200, Nikon D3300, Nikon D3400, "
    "Nikon D300, Nikon D3X, Nikon D3S, Nikon D3, Nikon D40X, Nikon D40, Nikon D4S, Nikon D4, "
    "Nikon Df, Nikon D5000, Nikon D5100, Nikon D5200, Nikon D5300, Nikon D5500, Nikon D5600, "
    "Nikon D500, Nikon D50, Nikon D5, Nikon D600, Nikon D610, Nikon D60, Nikon D7000, "
    "Nikon D7100, Nikon D7200, Nikon D7500, Nikon D750, Nikon D700, Nikon D70, Nikon D850, "
    "Nikon D810, Nikon D800, Nikon D80, Nikon D90, Nikon E700, Nikon E800, Nikon E950, "
    "Nikon E995, Nikon E2100, Nikon E2500, Nikon E3200, Nikon E4300, Nikon E4500, Nikon E5000, "
    "Nikon E5400, Nikon E5700, Nikon E8400, Nikon E8700, Nikon E8800, Nikon COOLPIX A, "
    "Nikon COOLPIX B700, Nikon COOLPIX P330, Nikon COOLPIX P340, Nikon COOLPIX P6000, "
    "Nikon COOLPIX P7000, Nikon COOLPIX P7100, Nikon COOLPIX P7700, Nikon COOLPIX P7800, "
    "Nikon 1 V3, Nikon 1 J4, Nikon 1 J5, Nikon 1 S2, Nikon 1 V2, Nikon 1 J3, Nikon 1 AW1, "
    "Nikon 1 , Olympus AIR A01, Olympus C5050, Olympus C5060, Olympus C7070, Olympus C70, "
    "Olympus C80, Olympus E-10, Olympus E-1, Olympus E-20, Olympus E-300, Olympus E-330, "
    "Olympus E-30, Olympus E-3, Olympus E-400, Olympus E-410, Olympus E-420, Olympus E-450, "
    "Olympus E-500, Olympus E-510, Olympus E-520, Olympus E-5, Olympus E-600, Olympus E-620, "
    "Olympus E-P1, Olympus E-P2, Olympus E-P3, Olympus E-P5, Olympus E-PL1s, Olympus E-PL1, "
    "Olympus E-PL2, Olympus E-PL3, Olympus E-PL5, Olympus E-PL6, Olympus E-PL7, Olympus E-PL8, "
    "Olympus E-PL9, Olympus E-PM1, Olympus E-PM2, Olympus E-M10, Olympus E-M1Mark II, "
    "Olympus E-M1, Olympus E-M5MarkII, Olympus E-M5, Olympus PEN-F, Olympus SH-2, "
    "Olympus SP350, Olympus SP3, Olympus SP500UZ, Olympus SP510UZ, Olympus SP550UZ, "
    "Olympus SP560UZ, Olympus SP570UZ, Olympus STYLUS1, Olympus TG-4, Olympus TG-5, "
    "Olympus XZ-10, Olympus XZ-1, Olympus XZ-2, OmniVision, Pentax *ist DL2, Pentax *ist DL, "
    "Pentax *ist DS2, Pentax *ist DS, Pentax *ist D, Pentax K10D, Pentax K1, Pentax K20D, "
    "Pentax K200D, Pentax K2000, Pentax K-m, Pentax K-x, Pentax K-r, Pentax K-1, Pentax K-30, "
    "Pentax K-3 II, Pentax K-3, Pentax K-5 IIs, Pentax K-5 II, Pentax K-5, Pentax K-70, "
    "Pentax K-7, Pentax K-S1, Pentax K-S2, Pentax KP, Pentax Q-S1, Pentax 645D, "
    "Panasonic DMC-CM1, Panasonic DC-FZ80, Panasonic DMC-FZ8, Panasonic DMC-FZ18, "
    "Panasonic DMC-FZ28, Panasonic DMC-FZ2500, Panasonic DMC-FZ330, Panasonic DMC-FZ300, "
    "Panasonic DMC-FZ30, Panasonic DMC-FZ3, Panasonic DMC-FZ4, Panasonic DMC-FZ50, "
    "Panasonic DMC-FZ7, Leica V-LUX1, Panasonic DMC-L10, Panasonic DMC-L1, Leica DIGILUX 3, "
    "Panasonic DMC-LC1, Leica DIGILUX 2, Panasonic DMC-LX100, Leica D-LUX (Typ 109), "
    "Panasonic DMC-LF1, Leica C (Typ 112), Panasonic DMC-LX1, Leica D-LUX2, Panasonic DMC-LX2, "
    "Leica D-LUX3, Panasonic DMC-LX3, Leica D-LUX 4, Panasonic DMC-LX5, Leica D-LUX 5, "
    "Panasonic DMC-LX7, Leica D-LUX 6, Panasonic DMC-LX9, Panasonic DMC-FZ1000, "
    "Leica V-LUX (Typ 114), Panasonic DMC-FZ100, Leica V-LUX 2, Panasonic DMC-FZ150, "
    "Leica V-LUX 3, Panasonic DMC-FZ200, Leica V-LUX 4, Panasonic DMC-FX150, "
    "Panasonic DMC-G10, Panasonic DMC-G1, Panasonic DMC-G2, Panasonic DMC-G3, "
    "Panasonic DMC-G5, Panasonic DMC-G6, Panasonic DMC-G7, Panasonic DMC-G8, Panasonic DC-G9, "
    "Panasonic DMC-GF1, Panasonic DMC-GF2, Panasonic DMC-GF3, Panasonic DMC-GF5, "
    "Panasonic DMC-GF6, Panasonic DMC-GF7, Panasonic DMC-GF8, Panasonic DC-GF9, "
    "Panasonic DMC-GH1, Panasonic DMC-GH2, Panasonic DMC-GH3, Panasonic DMC-GH4, "
    "Panasonic DC-GH5S, Panasonic DC-GH5, Panasonic DMC-GM1, Panasonic DMC-GM5, "
    "Panasonic DMC-GX1, Panasonic DMC-GX7, Panasonic DMC-GX85, Panasonic DMC-GX800, "
    "Panasonic DMC-GX8, Panasonic DC-GX9, Panasonic DMC-ZS100, Panasonic DC-ZS200, "
    "Panasonic DMC-ZS40, Panasonic DMC-ZS50, Panasonic DMC-TZ82, Panasonic DMC-ZS6, "
    "Panasonic DMC-ZS70, Leica S (Typ 007), Leica X, Leica Q (Typ 116), Leica M (Typ 262), "
    "Leica SL (Typ 601), Leica TL2, Leica TL, Leica CL, Leica M10, Phase One H 20, "
    "Phase One H 25, Phase One P 2, Phase One P 30, Phase One P 45, Phase One P40, "
    "Phase One P65, Photron BC2-HD, Red One, Ricoh GR II, Ricoh GR, Samsung EX1, Samsung EX2F, "
    "Samsung EK-GN120, Samsung NX mini, Samsung NX3300, Samsung NX3000, Samsung NX30, "
    "Samsung NX2000, Samsung NX2, Samsung NX1000, Samsung NX1100, Samsung NX11, Samsung NX10, "
    "Samsung NX500, Samsung NX5, Samsung NX1, Samsung WB2000, Samsung GX-1, Samsung GX20, "
    "Samsung S85, Sinar, Sony DSC-F828, Sony DSC-R1, Sony DSC-V3, Sony DSC-RX100M, "
    "Sony DSC-RX100, Sony DSC-RX10M4, Sony DSC-RX10, Sony DSC-RX1RM2, Sony DSC-RX1, "
    "Sony DSC-RX0, Sony DSLR-A100, Sony DSLR-A230, Sony DSLR-A290, Sony DSLR-A2, "
    "Sony DSLR-A300, Sony DSLR-A330, Sony DSLR-A350, Sony DSLR-A380, Sony DSLR-A390, "
    "Sony DSLR-A450, Sony DSLR-A580, Sony DSLR-A500, Sony DSLR-A550, Sony DSLR-A560, "
    "Sony DSLR-A5, Sony DSLR-A700, Sony DSLR-A850, Sony DSLR-A900, Sony ILCA-68, "
    "Sony ILCA-77M2, Sony ILCA-99M2, Sony ILCE-6300, Sony ILCE-7M2, Sony ILCE-7M3, "
    "Sony ILCE-7S, Sony ILCE-7RM3, Sony ILCE-7RM2, Sony ILCE-7R, Sony ILCE-7, Sony ILCE-9, "
    "Sony ILCE, Sony NEX-5N, Sony NEX-5R, Sony NEX-5T, Sony NEX-3N, Sony NEX-3, Sony NEX-5, "
    "Sony NEX-6, Sony NEX-7, Sony NEX, Sony SLT-A33, Sony SLT-A35, Sony SLT-A37, Sony SLT-A55, "
    "Sony SLT-A57, Sony SLT-A58, Sony SLT-A65, Sony SLT-A77, Sony SLT-A99, YI M1";

// Cuts the list at each comma and blank without trimming, because a blank can belong to a prefix:
// "Nikon 1 , Olympus AIR A01" must give "Nikon 1 " with its last blank.
std::vector<std::string> split_prefix_list() {
  std::vector<std::string> names;
  const std::string text = kPrefixList;
  size_t start = 0;
  // The comma is looked up in the condition, so the loop ends at the last name, which has no
  // separator after it. The step skips both separator characters.
  for (size_t comma; (comma = text.find(", ", start)) != std::string::npos; start = comma + 2)
    names.push_back(text.substr(start, comma - start));
  // The tail after the last separator is the final name, "YI M1"; without this line the list would
  // come out one short.
  names.push_back(text.substr(start));
  return names;
}

// Expected contents of one table row, written out by hand so that the test does not read its
// expectations from the table it checks.
struct TellingRow {
  size_t index;
  const char* prefix;
  // A zero in black or maximum means that the row has no such level, and the lookup then keeps the
  // decoder's own value.
  uint16_t black;
  uint16_t maximum;
  // Row by row, three XYZ factors for each camera colour, in ten-thousandths. The last three are
  // non-zero for a four-colour camera.
  int16_t matrix[12];
};

// Picked for their position or kind: the first and last rows, names that begin one another (the
// three 5D rows), rows with and without levels, one with no data at all (A530) and two with four
// colours (A50, E700).
const TellingRow kTellingRows[] = {
    {0, "AgfaPhoto DC-833m", 0, 0, {11438, -3762, -1115, -2409, 9914, 2497, -1227, 2295, 5300, 0, 0, 0}},
    {5, "Canon EOS D60", 0, 4000, {6188, -1341, -890, -7168, 14489, 2937, -2640, 3228, 8483, 0, 0, 0}},
    {8, "Canon EOS 5D Mark III", 2047, 15283, {6722, -635, -963, -4287, 12460, 2028, -908, 2162, 5668, 0, 0, 0}},
    {9, "Canon EOS 5D Mark II", 0, 15600, {4716, 603, -830, -7798, 15474, 2480, -1496, 1937, 6651, 0, 0, 0}},
    {10, "Canon EOS 5D", 0, 3692, {6347, -479, -972, -8297, 15954, 2480, -1968, 2131, 7649, 0, 0, 0}},
    {51, "Canon EOS REBEL", 0, 4000, {8197, -2000, -1118, -6714, 14335, 2592, -2536, 3178, 8266, 0, 0, 0}},
    {70, "Canon EOS C500", 853, 0, {17851, -10604, 922, -7425, 16662, 763, -3660, 3636, 22278, 0, 0, 0}},
    {71, "Canon PowerShot A530", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {72, "Canon PowerShot A50", 0, 0, {-5300, 9846, 1776, 3436, 684, 3939, -5540, 9879, 6200, -1404, 11175, 217}},
    {286, "Nikon E700", 0, 989, {-3746, 10611, 1665, 9621, -1734, 2114, -2389, 7082, 3064, 3406, 6116, -244}},
    {583, "Sony SLT-A77", 128, 4095, {5491, -1192, -363, -4951, 12342, 2948, -911, 1722, 7192, 0, 0, 0}},
    {585, "YI M1", 0, 0, {7712, -2059, -653, -3882, 11494, 2726, -710, 1332, 5958, 0, 0, 0}},
};

// Order is part of the table's contract, since the first matching prefix wins. Rows are compared
// by position because prefixes need not be unique: Fujifilm F550EXR and F600EXR each stand in the
// list twice.
TEST(CameraMatrixTable, RowsAndOrderFollowTheCameraList) {
  const std::vector<std::string> names = split_prefix_list();
  // Both sizes must stop the test on failure, because the loop below indexes the table by the
  // length of the list.
  ASSERT_EQ(names.size(), 586u);
  ASSERT_EQ(camera_matrix_table_size, 586u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(camera_matrix_table[i].prefix, names[i]) << "row " << i;
  // The trailing blank is significant. This general row follows the seven named Nikon 1 models,
  // which it would otherwise hide.
  EXPECT_STREQ(camera_matrix_table[317].prefix, "Nikon 1 ");
}

// The index finds the row a scan of the whole table in order finds (the
// first whose prefix begins the name) for every row's own prefix, for names
// that go on past it and for names no row begins, with far fewer look-ups
// than the table has rows.
TEST(CameraMatrixTable, IndexFindsTheFirstMatchingRowWithFewLookUps) {
  // The plain definition of a match, used as the reference. compare() clamps to the length of the
  // name, so a name shorter than the prefix does not match. Gives -1 when no row begins the name.
  auto scan = [](const std::string& name) {
    for (size_t i = 0; i < camera_matrix_table_size; ++i)
      if (name.compare(0, std::strlen(camera_matrix_table[i].prefix), camera_matrix_table[i].prefix) == 0)
        return int(i);
    return -1;
  };
  // Mostly names that are too short or unknown. The last one must give "Sony ILCE-7R", which
  // stands before the also matching "Sony ILCE-7" and "Sony ILCE".
  std::vector<std::string> names = {"", "Can", "Unknown Maker X1", "Canon", "Nikon", "Sony ILCE-7RM5 extra"};
  for (size_t i = 0; i < camera_matrix_table_size; ++i) {
    const std::string prefix = camera_matrix_table[i].prefix;
    names.push_back(prefix);
    // An added character can move the match to an earlier row: "Canon PowerShot A5" becomes "Canon
    // PowerShot A50", which is the row before it.
    names.push_back(prefix + "0");
    names.push_back(prefix + " Mark II");
    // One character short, the name may still match another row: "Canon EOS 5D Mark III" turns
    // into the Mark II name, and other names match nothing.
    names.push_back(prefix.substr(0, prefix.size() - 1));
  }
  int found_rows = 0;
  uint32_t most_lookups = 0;
  for (const std::string& name : names) {
    // Starts from zero for each name, so the maximum below is the cost of a single search and not
    // a running total.
    uint32_t lookups = 0;
    const int row = camera_matrix_row_for(name, &lookups);
    ASSERT_EQ(row, scan(name)) << "\"" << name << "\"";
    if (row >= 0) ++found_rows;
    most_lookups = std::max(most_lookups, lookups);
  }
  // Shows that the comparison above was not just -1 against -1. Three of the four names made from
  // each row begin with its prefix, so at least 1758 of them must be found.
  EXPECT_GT(found_rows, int(camera_matrix_table_size));
  EXPECT_LE(most_lookups, 64u) << "look-ups for one name, of " << camera_matrix_table_size << " rows";
}

TEST(CameraMatrixTable, TellingRows) {
  for (const TellingRow& t : kTellingRows) {
    const CameraMatrixRow& row = camera_matrix_table[t.index];
    EXPECT_STREQ(row.prefix, t.prefix);
    EXPECT_EQ(row.black, t.black) << t.prefix;
    EXPECT_EQ(row.maximum, t.maximum) << t.prefix;
    for (int j = 0; j < 12; ++j) EXPECT_EQ(row.xyz_to_camera[j], t.matrix[j]) << t.prefix << " element " << j;
  }
}

// Independent arithmetic: the test's own matrix product and a cofactor inverse.
constexpr double kXyzFromSrgb[3][3] = {
    {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.072175}, {0.0193339, 0.119192, 0.9503041}};

using M3 = std::array<std::array<double, 3>, 3>;

// Inverse by the adjugate, chosen to share no method with the decoder's own code. The matrix must
// be invertible, as each element is divided by det.
M3 cofactor_inverse(const M3& m) {
  M3 inv{};
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Two things are folded into these indices. Taking rows from c and columns from r transposes
      // the cofactors, and stepping cyclically modulo 3 supplies their signs. For r=0, c=1 the
      // element is (m[2][1] m[0][2] - m[2][2] m[0][1]) / det, already negated.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  return inv;
}

// rgb_from_camera as the transpose of A (A^T A)^-1, A = camera-from-RGB.
std::vector<std::array<double, 4>> expected_rgb_from_camera(const double camera_from_xyz[4][3], int n,
                                                            std::vector<double>* multipliers) {
  // Camera-from-RGB is camera-from-XYZ times XYZ-from-RGB. Rows from n on stay zero.
  double a[4][3] = {};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[i][j] += camera_from_xyz[i][k] * kXyzFromSrgb[k][j];
  // A row's sum is that channel's response to RGB white (1, 1, 1), and the multiplier is its
  // reciprocal. A row of 0.9, -0.3, -0.1 sums to about 0.4465 and gives about 2.24.
  multipliers->clear();
  for (int i = 0; i < n; ++i) multipliers->push_back(1 / (a[i][0] + a[i][1] + a[i][2]));
  // A^T A is 3 x 3 for three and for four camera colours alike, so one 3 x 3 inverse serves both.
  M3 ata{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < n; ++k) ata[i][j] += a[k][i] * a[k][j];
  const M3 inv = cofactor_inverse(ata);
  // Three output rows with room for four camera colours; the array elements start at zero, so the
  // fourth column stays zero when n is 3.
  std::vector<std::array<double, 4>> out(3);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < 3; ++r) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += a[c][k] * inv[k][r];
      // The product has one row per camera colour, and storing it as [r][c] does the transposing.
      // For three colours the result is the ordinary inverse of A.
      out[r][c] = sum;
    }
  return out;
}

// Compares the decoder's colour state with what the row should produce. It takes the number of
// colours from the decoder, so channel_count must already be right for the row and at most 4.
void expect_matrix_of_row(const Decoder& d, const CameraMatrixRow& row) {
  double m[4][3];
  // Brings the stored integers to their real scale and folds the flat list into rows of three:
  // element 4 of the 5D Mark III row, 12460, becomes m[1][1] = 1.246.
  for (int j = 0; j < 12; ++j) m[j / 3][j % 3] = row.xyz_to_camera[j] * 0.0001;
  std::vector<double> multipliers;
  const int n = int(d.channel_count);
  const auto expected = expected_rgb_from_camera(m, n, &multipliers);
  // The tolerance has a fixed part for elements near zero and a relative part for large ones.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < n; ++c)
      EXPECT_NEAR(d.rgb_from_camera[r][c], expected[r][c], 1e-5 * (1 + std::fabs(expected[r][c])))
          << row.prefix << " [" << r << "][" << c << "]";
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(d.pre_multipliers[i], multipliers[i], 1e-6 * std::fabs(multipliers[i])) << row.prefix;
}

// Gives each test a freshly reset decoder with known levels. Tests with several cases call SetUp
// again themselves between cases.
class CameraColorTest : public ::testing::Test {
 protected:
  // The extension must be something other than "dng", or the lookup would leave the levels alone.
  // 11 and 22 are markers: a test that still finds them knows that no level was written. They are
  // set after the reset so that it cannot overwrite them.
  void SetUp() override {
    set_current_extension("cr2");
    d->reset_identification_fields();
    d->black_level = 11;
    d->white_level = 22;
  }
  // The extension is kept outside the decoder, so it would otherwise carry over into the next
  // test.
  void TearDown() override { set_current_extension(""); }
  // Owned by the fixture. GoogleTest builds a new fixture object for each test, so no decoder is
  // shared between tests.
  std::unique_ptr<Decoder> d = std::make_unique<Decoder>(DecoderInstanceKind::main);
};

TEST_F(CameraColorTest, FirstMatchingPrefixWins) {
  struct Case {
    const char* make;
    const char* model;
    size_t row;
    uint32_t black;
    uint32_t white;
  };
  // Where the row's black level is zero the marker 11 is expected to survive, as for the 5D Mark
  // II; the Mark III row brings its own 2047.
  const Case cases[] = {
      {"Canon", "EOS 5D Mark III", 8, 2047, 15283},
      {"Canon", "EOS 5D Mark II", 9, 11, 15600},
      {"Canon", "EOS 5D", 10, 11, 3692},
      // Longer names that start with an earlier, shorter prefix stop there.
      {"Canon", "EOS REBEL XT", 51, 11, 4000},
      {"Sony", "SLT-A77V", 583, 128, 4095},
  };
  for (const Case& c : cases) {
    // Needed for each case: levels from the previous one would stay where a row has none. The 5D
    // Mark II would show the Mark III's black level of 2047 instead of 11.
    SetUp();
    d->lookup_camera_matrix(c.make, c.model);
    EXPECT_EQ(d->black_level, c.black) << c.model;
    EXPECT_EQ(d->white_level, c.white) << c.model;
    EXPECT_EQ(d->raw_color_only, 0u) << c.model;
    expect_matrix_of_row(*d, camera_matrix_table[c.row]);
  }
}

TEST_F(CameraColorTest, RowsWithoutDataAndUnknownCamerasChangeNothing) {
  // Two ways to get nothing: the A530 has a row, but its levels and matrix are zeros, while no row
  // begins the Z9999's name.
  for (const char* model : {"PowerShot A530", "PowerShot Z9999"}) {
    SetUp();
    d->lookup_camera_matrix("Canon", model);
    EXPECT_EQ(d->black_level, 11u);
    EXPECT_EQ(d->white_level, 22u);
    // The flag stays set and the matrix and multipliers keep their reset values, so no colour
    // conversion has been installed.
    EXPECT_EQ(d->raw_color_only, 1u);
    EXPECT_EQ(d->rgb_from_camera[0][0], 1.0f);
    EXPECT_EQ(d->rgb_from_camera[0][1], 0.0f);
    EXPECT_EQ(d->pre_multipliers[0], 1.0f);
  }
  // The prefix is matched from the start of "make model" with the blank.
  d->lookup_camera_matrix("Canon EOS", "5D");
  // The two parts join to "Canon EOS 5D", so it does not matter where make ends and model begins.
  EXPECT_EQ(d->white_level, 3692u);
  // Puts the white level back to 22 after the match above, so that the next check can tell that
  // nothing was written.
  SetUp();
  d->lookup_camera_matrix("canon", "EOS 5D");
  // Matching is case-sensitive: a small "c" finds no row.
  EXPECT_EQ(d->white_level, 22u);
}

// For the extension "dng" the table supplies the colour matrix but not the levels. The 5D Mark III
// is used because its row has both levels, so either one being written would show.
TEST_F(CameraColorTest, DngFilesKeepTheirLevels) {
  set_current_extension("dng");
  d->lookup_camera_matrix("Canon", "EOS 5D Mark III");
  EXPECT_EQ(d->black_level, 11u);
  EXPECT_EQ(d->white_level, 22u);
  EXPECT_EQ(d->raw_color_only, 0u);
  expect_matrix_of_row(*d, camera_matrix_table[8]);
  // Only exactly "dng" does so.
  set_current_extension("dngx");
  d->lookup_camera_matrix("Canon", "EOS 5D Mark III");
  EXPECT_EQ(d->black_level, 2047u);
}

TEST_F(CameraColorTest, FourColorRows) {
  // Must be set before the lookup, which works on as many matrix rows as there are channels. The
  // E700's fourth row is 3406, 6116, -244.
  d->channel_count = 4;
  d->lookup_camera_matrix("Nikon", "E700");
  EXPECT_EQ(d->white_level, 989u);
  expect_matrix_of_row(*d, camera_matrix_table[286]);
}

TEST_F(CameraColorTest, EveryRowWithAMatrixInverts) {
  for (size_t i = 0; i < camera_matrix_table_size; ++i) {
    const CameraMatrixRow& row = camera_matrix_table[i];
    // A zero first element marks a row without a matrix, such as the A530's.
    if (!row.xyz_to_camera[0]) continue;
    // Clears what the previous row left behind, so that each row starts from the same state.
    d->reset_identification_fields();
    // Any non-zero element in the last three means a fourth camera colour. The first of them alone
    // is not relied on, since a real factor may be zero.
    d->channel_count = row.xyz_to_camera[9] || row.xyz_to_camera[10] || row.xyz_to_camera[11] ? 4 : 3;
    std::string make(row.prefix), model;
    // Splitting at the first blank lets the lookup join the same name again. A prefix without a
    // blank, such as "Leaf", is passed as the make with an empty model.
    const size_t blank = make.find(' ');
    if (blank != std::string::npos) {
      model = make.substr(blank + 1);
      make.resize(blank);
    }
    d->lookup_camera_matrix(make.c_str(), model.c_str());
    // Values are not compared here; a matrix that could not be inverted would show up as an
    // infinity or NaN.
    for (int r = 0; r < 3; ++r)
      for (unsigned c = 0; c < d->channel_count; ++c)
        ASSERT_TRUE(std::isfinite(d->rgb_from_camera[r][c])) << row.prefix;
  }
}

// The last argument is the number of input rows, and the result has the same shape as the input,
// which makes it the transpose of the usual pseudoinverse.
TEST_F(CameraColorTest, PseudoinverseOfIdentityAndOfFourRows) {
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double out[4][3] = {};
  Decoder::matrix_pseudoinverse(identity, out, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(out[i][j], i == j ? 1 : 0);

  // For four rows the result has four rows, and A^T x result = identity.
  const double a[4][3] = {{2, 1, 0}, {0, 3, 1}, {1, 0, 4}, {1, 1, 1}};
  // Overwrites the earlier result, so that an element the next call fails to write cannot pass by
  // accident.
  for (auto& row : out) row[0] = row[1] = row[2] = 99;
  Decoder::matrix_pseudoinverse(a, out, 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      // The result is A (A^T A)^-1, so multiplying by A^T from the left must cancel to the 3 x 3
      // identity, up to rounding.
      for (int k = 0; k < 4; ++k) sum += a[k][i] * out[k][j];
      EXPECT_NEAR(sum, i == j ? 1 : 0, 1e-12);
    }
  // A singular input gives zeros, not infinities.
  const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 0}};
  // The second row is twice the first and the third is zero, so A^T A has no inverse. out still
  // holds the four-row result, which means the zeros must be written by this call.
  Decoder::matrix_pseudoinverse(singular, out, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out[i][j], 0);
}

TEST_F(CameraColorTest, MatrixFromXyzMatchesAnIndependentInverse) {
  const double m[4][3] = {{0.9, -0.3, -0.1}, {-0.4, 1.3, 0.2}, {-0.1, 0.2, 0.6}, {0, 0, 0}};
  // The decoder has three channels after the reset, so the fourth row of m takes no part.
  d->camera_matrix_from_xyz(m);
  std::vector<double> multipliers;
  const auto expected = expected_rgb_from_camera(m, 3, &multipliers);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(d->rgb_from_camera[r][c], expected[r][c], 1e-6);
  // The fourth column is not touched for three colours.
  EXPECT_EQ(d->rgb_from_camera[0][3], 0.0f);
  // The reference is rounded to float first, because the decoder's multipliers are compared at
  // that precision.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(d->pre_multipliers[i], float(multipliers[i]));
}

TEST_F(CameraColorTest, HostileMatricesLeaveTheColorAlone) {
  // A matrix from a file that cannot be inverted keeps what was there.
  const double zero[4][3] = {};
  // With all elements zero the row sums are zero too, so neither the multipliers nor an inverse
  // exist. The reset values must remain.
  d->camera_matrix_from_xyz(zero);
  EXPECT_EQ(d->rgb_from_camera[0][0], 1.0f);
  EXPECT_EQ(d->pre_multipliers[0], 1.0f);
  const double infinite[4][3] = {{INFINITY, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  d->camera_matrix_from_xyz(infinite);
  // For an infinite input the test asks just for finite results, not for particular ones.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(d->rgb_from_camera[r][c]));
  // More channels than the matrices have room for end the file.
  d->channel_count = 5;
  // The matrices have four rows, so a count of 5 has to be refused before anything is indexed by
  // it. Both ways of setting a matrix must check this.
  EXPECT_ANY_THROW(d->camera_matrix_from_xyz(zero));
  EXPECT_ANY_THROW(d->set_builtin_matrix(0));
}

// The number of channels decides how many list entries make up one output row, so the same call
// reads the list differently for three and for four colours.
TEST_F(CameraColorTest, BuiltinMatrices) {
  d->set_builtin_matrix(2);
  EXPECT_EQ(d->raw_color_only, 0u);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[0][0], 1.893f);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[1][0], -0.495f);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[2][2], 2.672f);
  // Four colours take the list four at a time.
  d->channel_count = 4;
  d->set_builtin_matrix(3);
  // At four per row, element [r][c] is entry 4r + c: these three are entries 3, 4 and 11. Reading
  // three at a time would put other values here.
  EXPECT_FLOAT_EQ(d->rgb_from_camera[0][3], 2.584324f);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[1][0], 1.405365f);
  EXPECT_FLOAT_EQ(d->rgb_from_camera[2][3], -1.818705f);
  // The channel count is valid at this point, so the exception must come from the index: 3 is
  // accepted, 4 is not.
  EXPECT_ANY_THROW(d->set_builtin_matrix(4));
}

// The arguments are the power, the slope of the linear toe, the mode and the index at which the
// curve reaches the top. The parameters are worked out in each mode; modes 1 and 2 also fill the
// curve.
TEST_F(CameraColorTest, GammaCurveOfVideoAndPrint) {
  d->build_gamma_curve(0.45, 4.5, 0, 0);
  EXPECT_NEAR(d->gamma_params[0], 0.45, 1e-12);
  EXPECT_NEAR(d->gamma_params[1], 4.5, 1e-12);
  // The toe ends at output [2] and input [3], which is [2] divided by the slope: 0.0812429 / 4.5 =
  // 0.0180540. The offset [4] is [2] x (1/0.45 - 1) = 0.0992968, which makes the power part meet
  // the toe.
  EXPECT_NEAR(d->gamma_params[2], 0.0812429, 1e-7);
  EXPECT_NEAR(d->gamma_params[3], 0.0180540, 1e-7);
  EXPECT_NEAR(d->gamma_params[4], 0.0992968, 1e-7);
  EXPECT_NEAR(d->gamma_params[5], 0.517181, 1e-6);
  // Mode 0 leaves the curve alone.
  EXPECT_EQ(d->tone_curve[100], 100);

  d->build_gamma_curve(0.45, 4.5, 2, 255);
  // Entries 0 to 4 lie on the toe, as 4/255 = 0.0157 is below 0.01805. Fractions are cut off, not
  // rounded: 65536 x 4.5 / 255 = 1156.5 gives 1156.
  const int toe[] = {0, 1156, 2313, 3469, 4626};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d->tone_curve[i], toe[i]) << i;
  // On the power part: 1.0992968 x (100/255)^0.45 - 0.0992968 is about 0.6221, and times 65536
  // that gives 40769.
  EXPECT_EQ(d->tone_curve[100], 40769);
  EXPECT_EQ(d->tone_curve[254], 65408);
  // From the range's end on, entries are held at 0xFFFF, since 65536 would not fit in 16 bits.
  EXPECT_EQ(d->tone_curve[255], 0xFFFF);
  EXPECT_EQ(d->tone_curve[65535], 0xFFFF);
}

// Mode 1 is the inverse direction, from encoded values to linear ones, so its toe divides by the
// slope and its upper part raises to 1/power.
TEST_F(CameraColorTest, InverseSrgbCurve) {
  d->build_gamma_curve(1 / 2.4, 12.92, 0, 0);
  EXPECT_NEAR(d->gamma_params[2], 0.0392934, 1e-7);
  EXPECT_NEAR(d->gamma_params[3], 0.0030413, 1e-7);
  EXPECT_NEAR(d->gamma_params[4], 0.0550107, 1e-7);
  d->build_gamma_curve(1 / 2.4, 12.92, 1, 4095);
  // One step is 65536 / 4095 / 12.92, about 1.239. Five steps make 6.19, which is why the list
  // goes from 4 to 6.
  const int start[] = {0, 1, 2, 3, 4, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d->tone_curve[i], start[i]) << i;
  EXPECT_EQ(d->tone_curve[4094] < 0xFFFF, true);
  EXPECT_EQ(d->tone_curve[4095], 0xFFFF);
  EXPECT_EQ(d->tone_curve[40000], 0xFFFF);
}

// A slope of zero means no linear toe: the join and the offset are zero, and what remains is the
// bare power in mode 2 and its inverse in mode 1.
TEST_F(CameraColorTest, ZeroToeSlopeGivesPurePowerCurves) {
  d->build_gamma_curve(0.5, 0, 0, 0);
  EXPECT_EQ(d->gamma_params[2], 0);
  EXPECT_EQ(d->gamma_params[3], 0);
  EXPECT_EQ(d->gamma_params[4], 0);
  d->build_gamma_curve(0.5, 0, 2, 100);
  EXPECT_EQ(d->tone_curve[25], 32768);  // 0.25^0.5
  EXPECT_EQ(d->tone_curve[81], 58982);  // 0.9 x 65536 = 58982.4
  // The same power now acts as its reciprocal, 2: index 50 of 100 gives 0.5^2 x 65536 = 16384.
  d->build_gamma_curve(0.5, 0, 1, 100);
  EXPECT_EQ(d->tone_curve[25], 4096);  // 0.25^2
  EXPECT_EQ(d->tone_curve[50], 16384);
  // A curve without a range has every entry at the top.
  d->build_gamma_curve(0.5, 0, 2, 0);
  // With a range of 0 even index 0 counts as past the end, so it gets the top value and not 0.
  EXPECT_EQ(d->tone_curve[0], 0xFFFF);
  EXPECT_EQ(d->tone_curve[1234], 0xFFFF);
}

}  // namespace
}  // namespace halvex
