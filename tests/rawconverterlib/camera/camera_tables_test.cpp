// The two camera tables as built from data/: row counts, order, the
// terminating rows and the values the product relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rawconverterlib/camera/camera_tables.h"

namespace halvex {
namespace {

// The supported models in table order, consecutive rows with the same
// figures grouped: names, noise at ISO 200, noise at ISO 400.
struct RecordGroup {
  // Holds no copy of the names: an initializer_list only refers to an array behind it. Here that
  // array lives as long as kExpectedRecords, because each list is written in braces directly
  // inside the namespace-scope array.
  std::initializer_list<const char*> models;
  // Both figures are later compared for exact float equality, so they have to be written with the
  // f suffix and the same decimals as the table row. A value that is merely close fails.
  float noise_db_iso200;
  float noise_db_iso400;
};

// Row numbers are not written down; they follow from counting names from the top. The fourteen
// single-name groups from EOS D60 to EOS 70D take rows 0 to 13, so the EOS 80D group covers rows
// 14 to 17 and EOS 300D DIGITAL is row 18. Inserting or moving one name shifts the expected row of
// everything after it. Equal figures share a group only when the rows are neighbours: EOS D60 and
// EOS 300D DIGITAL both have 33.6 and 30.6 but stay apart.
const RecordGroup kExpectedRecords[] = {
    {{"EOS D60"}, 33.6f, 30.6f},
    {{"EOS 5D Mark III"}, 41.9f, 39.2f},
    {{"EOS 5D Mark II"}, 40.8f, 38.1f},
    {{"EOS 5D"}, 38.3f, 35.8f},
    {{"EOS 6D"}, 41.6f, 38.9f},
    {{"EOS 7D"}, 35.9f, 33.5f},
    {{"EOS 7D Mark II"}, 39.9f, 38.0f},
    {{"EOS 10D"}, 33.8f, 30.9f},
    {{"EOS 20D"}, 35.8f, 33.1f},
    {{"EOS 30D"}, 35.8f, 33.2f},
    {{"EOS 40D"}, 36.7f, 33.9f},
    {{"EOS 50D"}, 37.1f, 34.3f},
    {{"EOS 60D"}, 36.9f, 34.2f},
    {{"EOS 70D"}, 38.1f, 35.2f},
    {{"EOS 80D", "EOS 77D", "EOS 800D", "EOS REBEL T5i"}, 39.2f, 36.2f},
    {{"EOS 300D DIGITAL", "EOS DIGITAL REBEL", "EOS Kiss Digital"}, 33.6f, 30.6f},
    {{"EOS 350D DIGITAL", "EOS DIGITAL REBEL XT", "EOS DIGITAL XT", "EOS Kiss Digital N", "EOS Kiss N Digital"},
     35.3f,
     32.4f},
    {{"EOS 400D DIGITAL", "EOS DIGITAL REBEL XTi", "EOS Kiss Digital X"}, 35.7f, 32.8f},
    {{"EOS 450D", "EOS DIGITAL REBEL XSi", "EOS Kiss Digital X2"}, 36.4f, 33.6f},
    {{"EOS 500D", "EOS REBEL T1i", "EOS Kiss Digital X3"}, 37.1f, 34.2f},
    {{"EOS 550D", "EOS REBEL T2i", "EOS Kiss Digital X4", "EOS 600D", "EOS REBEL T3i", "EOS Kiss X5"}, 37.0f, 34.3f},
    {{"EOS 650D", "EOS REBEL T4i", "EOS Kiss X6"}, 36.6f, 33.8f},
    {{"EOS 700D", "EOS REBEL T5i", "EOS Kiss X7i"}, 36.5f, 33.7f},
    {{"EOS 100D", "EOS REBEL SL1", "EOS Kiss X7", "EOS 200D", "EOS REBEL SL2", "EOS Kiss X9"}, 36.8f, 34.1f},
    {{"EOS 750D", "EOS REBEL T6i", "EOS Kiss X8i"}, 38.3f, 35.6f},
    {{"EOS 760D", "EOS REBEL T6s", "EOS 8000D"}, 38.2f, 35.3f},
    {{"EOS M3"}, 38.0f, 35.1f},
    {{"EOS M10"}, 36.5f, 33.8f},
    {{"EOS M5"}, 38.7f, 35.8f},
    {{"EOS M6"}, 38.6f, 35.7f},
    {{"EOS M100"}, 38.4f, 35.5f},
    {{"EOS 1000D", "EOS DIGITAL REBEL XS", "EOS Kiss Digital F"}, 36.0f, 33.3f},
    {{"EOS 1100D", "EOS REBEL T3", "EOS Kiss X50"}, 36.8f, 33.8f},
    {{"EOS 1200D", "EOS Kiss X70", "EOS REBEL T5", "EOS 1300D", "EOS REBEL T6", "EOS Kiss X80"}, 36.8f, 34.0f},
    {{"EOS-1Ds Mark III"}, 40.4f, 37.7f},
    {{"EOS-1Ds Mark II"}, 39.1f, 36.4f},
    {{"EOS-1D Mark IV"}, 38.9f, 36.1f},
    {{"EOS-1D Mark III"}, 38.2f, 35.6f},
    {{"EOS-1D Mark II N"}, 37.2f, 34.4f},
    {{"EOS-1D Mark II"}, 37.2f, 34.5f},
    {{"EOS-1DS", "EOS-1D"}, 36.4f, 33.6f},
    {{"EOS-1D X"}, 42.0f, 39.3f},
    {{"EOS-1D X Mark II"}, 41.7f, 40.0f},
    {{"EOS 6D Mark II"}, 42.7f, 39.3f},
    {{"EOS M"}, 36.8f, 34.0f},
    {{"PowerShot G1 X"}, 35.4f, 32.6f},
    {{"PowerShot G2", "PowerShot G3", "PowerShot G5", "PowerShot G6", "PowerShot G9"}, 27.2f, 22.7f},
    {{"PowerShot G9 X"}, 34.6f, 31.6f},
    {{"PowerShot G9 X Mark II"}, 35.4f, 32.5f},
    {{"PowerShot G10"}, 28.1f, 24.5f},
    {{"PowerShot G11"}, 29.1f, 26.0f},
    {{"PowerShot G12"}, 29.3f, 26.2f},
    {{"PowerShot G15"}, 28.7f, 25.8f},
    {{"PowerShot Pro1", "PowerShot S30", "PowerShot S40", "PowerShot S45", "PowerShot S50", "PowerShot S60",
      "PowerShot S70"},
     27.2f,
     22.7f},
    {{"PowerShot S90"}, 29.1f, 26.0f},
    {{"PowerShot S95"}, 28.8f, 25.9f},
    {{"PowerShot S100"}, 29.4f, 26.5f},
    {{"PowerShot S110"}, 29.1f, 26.3f},
    {{"PowerShot SX1 IS"}, 27.2f, 22.7f},
    {{"PowerShot SX50 HS"}, 28.9f, 25.8f},
    {{"HS10 HS11", "HS20EXR", "HS30EXR", "HS50EXR"}, 29.0f, 25.8f},
    {{"X10"}, 30.2f, 27.1f},
    {{"XF1"}, 30.2f, 27.2f},
    {{"X100"}, 38.4f, 35.6f},
    {{"F550EXR"}, 29.0f, 25.8f},
    {{"F600EXR"}, 29.1f, 26.0f},
    {{"D-LUX (Typ 109)"}, 35.3f, 32.5f},
    {{"M8 Digital Camera"}, 37.1f, 34.3f},
    {{"M9 Digital Camera"}, 40.0f, 37.5f},
    {{"X1"}, 35.3f, 32.5f},
    {{"M10"}, 42.6f, 39.7f},
    {{"TL"}, 36.1f, 33.3f},
    {{"CL", "TL2"}, 37.1f, 34.2f},
    {{"1 J1"}, 33.9f, 31.0f},
    {{"1 J3"}, 34.3f, 31.6f},
    {{"1 J4"}, 35.6f, 32.9f},
    {{"1 V1"}, 33.8f, 30.9f},
    {{"1 V2"}, 33.9f, 31.3f},
    {{"1 V3"}, 35.6f, 32.8f},
    {{"1 AW1"}, 33.7f, 31.1f},
    {{"D100", "D1H", "D1"}, 34.1f, 30.7f},
    {{"D200"}, 34.9f, 32.0f},
    {{"D2H"}, 38.4f, 35.6f},
    {{"D2X"}, 34.1f, 30.7f},
    {{"D2Xs"}, 34.2f, 30.8f},
    {{"D3000"}, 34.8f, 31.8f},
    {{"D3100"}, 36.3f, 34.0f},
    {{"D3200"}, 38.4f, 35.6f},
    {{"D3300", "D3400"}, 39.4f, 36.4f},
    {{"D300"}, 36.8f, 33.6f},
    {{"D300s"}, 37.4f, 34.5f},
    {{"D3X"}, 40.8f, 37.9f},
    {{"D3S"}, 42.6f, 39.9f},
    {{"D3"}, 41.5f, 38.8f},
    {{"D4"}, 42.8f, 40.0f},
    {{"D40X"}, 34.4f, 31.7f},
    {{"D40"}, 35.1f, 31.9f},
    {{"D5"}, 42.0f, 39.3f},
    {{"D500"}, 39.1f, 36.5f},
    {{"D5000"}, 38.4f, 35.7f},
    {{"D5100", "D5200"}, 38.3f, 35.4f},
    {{"D5300"}, 39.0f, 36.3f},
    {{"D5500", "D5600"}, 39.3f, 36.5f},
    {{"D50"}, 34.9f, 31.8f},
    {{"D60"}, 34.8f, 32.1f},
    {{"D600", "D610"}, 42.7f, 39.9f},
    {{"D7000"}, 38.2f, 35.3f},
    {{"D7100"}, 39.2f, 36.5f},
    {{"D7200"}, 39.6f, 36.6f},
    {{"D750"}, 42.0f, 0.0f},
    {{"D7500"}, 40.2f, 37.3f},
    {{"D700"}, 41.2f, 38.6f},
    {{"D70"}, 33.9f, 31.1f},
    {{"D800"}, 42.4f, 39.9f},
    {{"D800E"}, 42.9f, 40.1f},
    {{"D810"}, 42.3f, 39.6f},
    {{"D80"}, 34.2f, 31.4f},
    {{"D90"}, 38.4f, 35.6f},
    {{"Df"}, 42.1f, 39.8f},
    {{"COOLPIX P6000"}, 26.8f, 23.1f},
    {{"COOLPIX P7000"}, 28.9f, 26.0f},
    {{"COOLPIX P7100"}, 28.8f, 26.0f},
    {{"COOLPIX P7700"}, 30.5f, 27.4f},
    {{"COOLPIX P7800"}, 30.4f, 27.5f},
    {{"COOLPIX A"}, 38.0f, 35.4f},
    {{"COOLPIX P330"}, 33.1f, 30.2f},
    {{"E995", "E2100", "E2500", "E4300", "E4500", "E5000", "E5400", "E8400", "E8700", "E8800"}, 26.8f, 23.1f},
    {{"E-1"}, 33.6f, 31.1f},
    {{"E-300"}, 35.3f, 32.4f},
    {{"E-30"}, 36.0f, 33.3f},
    {{"E-330"}, 35.3f, 32.4f},
    {{"E-3"}, 33.8f, 31.6f},
    {{"E-400", "E-410"}, 33.6f, 31.1f},
    {{"E-420", "E-450"}, 34.1f, 31.3f},
    {{"E-500", "E-510"}, 33.5f, 31.0f},
    {{"E-520"}, 33.9f, 31.1f},
    {{"E-5"}, 36.1f, 33.4f},
    {{"E-600", "E-620"}, 36.0f, 33.3f},
    {{"E-M1"}, 34.9f, 31.9f},
    {{"E-M5"}, 39.0f, 36.2f},
    {{"E-M5MarkII"}, 39.3f, 36.5f},
    {{"E-P1"}, 36.1f, 33.6f},
    {{"E-P2"}, 36.2f, 33.4f},
    {{"E-P3"}, 35.8f, 33.7f},
    {{"E-P5"}, 36.3f, 33.5f},
    {{"E-PL1", "E-PL1s"}, 35.9f, 34.0f},
    {{"E-PL2"}, 35.7f, 33.9f},
    {{"E-PL3"}, 36.1f, 33.8f},
    {{"E-PL5"}, 39.1f, 36.3f},
    {{"E-PL6", "E-PL7", "E-PL8"}, 38.4f, 35.9f},
    {{"E-PL9"}, 39.1f, 36.3f},
    {{"E-PM1"}, 36.3f, 33.6f},
    {{"E-PM2"}, 39.1f, 36.3f},
    {{"E-M10MarkII"}, 39.2f, 36.4f},
    {{"E-M10"}, 39.0f, 36.1f},
    {{"E-M1MarkII"}, 40.8f, 38.1f},
    {{"XZ-1"}, 28.6f, 25.5f},
    {{"SP510UZ", "SP550UZ", "SP560UZ", "SP570UZ", "SP500UZ", "SP-350", "SP350"}, 24.6f, 20.6f},
    {{"SH-2"}, 28.2f, 25.2f},
    {{"TG-4"}, 29.4f, 26.5f},
    {{"C5050Z", "C8080WZ"}, 24.6f, 20.6f},
    {{"DMC-G1"}, 32.5f, 29.3f},
    {{"DMC-G2"}, 32.5f, 29.5f},
    {{"DMC-G3"}, 35.4f, 32.6f},
    {{"DMC-G5"}, 35.2f, 32.4f},
    {{"DMC-G6"}, 35.2f, 32.5f},
    {{"DMC-GF1"}, 32.5f, 29.3f},
    {{"DMC-GF2"}, 32.4f, 29.3f},
    {{"DMC-GF3"}, 33.6f, 30.7f},
    {{"DMC-GF5"}, 34.0f, 31.3f},
    {{"DMC-GF6"}, 34.5f, 31.8f},
    {{"DMC-LF1"}, 30.1f, 28.1f},
    {{"DMC-GH1"}, 33.9f, 30.9f},
    {{"DMC-GH2"}, 34.9f, 32.2f},
    {{"DMC-GH3"}, 37.2f, 34.4f},
    {{"DMC-GH4"}, 38.1f, 35.3f},
    {{"DMC-GH5"}, 38.1f, 35.4f},
    {{"DMC-GM1"}, 36.3f, 33.3f},
    {{"DMC-L10"}, 32.7f, 30.3f},
    {{"DMC-LX3"}, 28.6f, 25.5f},
    {{"DMC-LX5"}, 32.3f, 29.5f},
    {{"DMC-LX7"}, 32.5f, 29.6f},
    {{"DMC-FZ18", "DMC-FZ28", "DMC-FZ35", "DMC-FZ38"}, 26.4f, 23.2f},
    {{"DMC-FZ150"}, 28.2f, 25.2f},
    {{"DMC-FZ200"}, 27.9f, 24.8f},
    {{"DMC-GX1"}, 34.9f, 32.2f},
    {{"DMC-GX7"}, 36.6f, 33.6f},
    {{"DMC-GX8", "DC-G9", "DC-GX9"}, 38.6f, 35.6f},
    {{"DMC-G10"}, 32.6f, 29.4f},
    {{"DMC-G8", "DMC-G80", "DMC-G81", "DMC-G85"}, 36.6f, 33.8f},
    {{"MX-1"}, 30.7f, 27.7f},
    {{"K-r"}, 36.2f, 33.2f},
    {{"K-01"}, 38.1f, 35.2f},
    {{"K-x"}, 36.6f, 33.6f},
    {{"K-3", "K-5"}, 37.9f, 35.0f},
    {{"K-5 II"}, 38.0f, 35.1f},
    {{"K-5 II s"}, 38.1f, 35.2f},
    {{"K-m", "K-2000"}, 35.1f, 32.0f},
    {{"K-30"}, 37.8f, 35.0f},
    {{"K-7"}, 35.4f, 32.3f},
    {{"K100D", "K110D", "K100D Super"}, 35.1f, 31.9f},
    {{"K10D"}, 35.0f, 32.0f},
    {{"K200D"}, 34.9f, 31.8f},
    {{"K20D"}, 36.2f, 33.6f},
    {{"K-S1"}, 37.6f, 34.7f},
    {{"K-S2"}, 39.0f, 36.0f},
    {{"*ist D", "*ist DL", "*ist DL2", "*ist DS", "*ist DS2"}, 34.9f, 31.8f},
    {{"Q"}, 31.0f, 28.0f},
    {{"Q10"}, 32.2f, 27.9f},
    {{"K-3 II"}, 37.8f, 34.9f},
    {{"Q-S1"}, 36.1f, 32.9f},
    {{"Q7"}, 32.2f, 27.9f},
    {{"K-50"}, 37.8f, 35.0f},
    {{"K-500"}, 37.8f, 34.9f},
    {{"NX20"}, 35.7f, 33.3f},
    {{"NX200"}, 33.7f, 32.0f},
    {{"NX210"}, 34.7f, 32.2f},
    {{"NX30"}, 37.5f, 34.8f},
    {{"NX300"}, 37.0f, 34.3f},
    {{"NX1000"}, 35.1f, 32.6f},
    {{"NX1100"}, 35.6f, 33.0f},
    {{"EX1", "TL500"}, 28.4f, 25.3f},
    {{"NX10"}, 35.7f, 32.7f},
    {{"NX11"}, 35.4f, 32.5f},
    {{"Pro 815"}, 26.8f, 23.1f},
    {{"GX-1", "GX-1S", "GX-1L"}, 34.9f, 31.8f},
    {{"GX10", "GX20"}, 36.5f, 33.6f},
    {{"DSC-V3"}, 27.2f, 22.7f},
    {{"DSC-RX100"}, 34.3f, 31.4f},
    {{"DSC-RX100M2"}, 35.4f, 32.5f},
    {{"DSC-RX100M3"}, 35.2f, 32.3f},
    {{"DSC-RX100M4"}, 35.7f, 32.8f},
    {{"DSC-RX100M6"}, 36.1f, 33.1f},
    {{"DSC-RX1R"}, 42.0f, 39.3f},
    {{"DSC-RX10"}, 35.1f, 32.2f},
    {{"DSC-RX1"}, 42.0f, 39.3f},
    {{"DSC-RX0"}, 36.1f, 32.9f},
    {{"DSC-R1"}, 34.3f, 31.4f},
    {{"DSC-RX10M2"}, 34.8f, 31.8f},
    {{"DSC-RX10M3", "DSC-RX10M4"}, 35.2f, 32.2f},
    {{"DSLR-A100"}, 33.4f, 30.1f},
    {{"DSLR-A200"}, 35.0f, 31.9f},
    {{"DSLR-A290"}, 35.2f, 32.1f},
    {{"DSLR-A230"}, 35.3f, 32.0f},
    {{"DSLR-A300"}, 35.4f, 32.4f},
    {{"DSLR-A330"}, 35.3f, 32.2f},
    {{"DSLR-A350"}, 35.3f, 32.3f},
    {{"DSLR-A380"}, 35.6f, 32.5f},
    {{"DSLR-A390"}, 35.4f, 32.2f},
    {{"DSLR-A450"}, 36.8f, 33.9f},
    {{"DSLR-A500"}, 37.0f, 34.0f},
    {{"DSLR-A550"}, 37.1f, 34.0f},
    {{"DSLR-A560"}, 37.2f, 34.3f},
    {{"DSLR-A580"}, 38.6f, 35.7f},
    {{"DSLR-A700"}, 37.6f, 34.3f},
    {{"DSLR-A850"}, 40.2f, 36.9f},
    {{"DSLR-A900"}, 40.1f, 36.9f},
    {{"NEX-3N"}, 38.3f, 35.7f},
    {{"NEX-3"}, 37.6f, 34.6f},
    {{"NEX-5N"}, 38.7f, 35.9f},
    {{"NEX-5R"}, 38.3f, 35.4f},
    {{"NEX-5T"}, 37.9f, 35.1f},
    {{"NEX-5"}, 37.4f, 34.8f},
    {{"NEX-6"}, 38.2f, 35.4f},
    {{"NEX-7"}, 37.9f, 34.9f},
    {{"NEX-C3"}, 38.4f, 35.6f},
    {{"NEX-F3"}, 38.7f, 35.7f},
    {{"SLT-A33"}, 35.8f, 32.9f},
    {{"SLT-A35", "SLT-A37"}, 37.2f, 34.3f},
    {{"SLT-A55"}, 37.1f, 34.2f},
    {{"SLT-A57"}, 37.0f, 34.1f},
    {{"SLT-A58"}, 38.0f, 35.0f},
    {{"SLT-A65"}, 36.7f, 33.8f},
    {{"SLT-A77"}, 36.9f, 34.0f},
    {{"SLT-A99", "SLT-A99V"}, 41.1f, 38.2f},
    {{"SLT-A55V"}, 37.1f, 34.2f},
    {{"ILCE-7", "ILCE-7M3"}, 41.2f, 38.6f},
    {{"ILCE-9"}, 43.3f, 40.4f},
    {{"ILCE-3000", "ILCE-3500"}, 38.1f, 35.2f},
    {{"ILCE-5000"}, 38.2f, 35.4f},
    {{"ILCE-5100"}, 39.1f, 36.3f},
    {{"ILCE-6000"}, 39.1f, 36.2f},
    {{"ILCE-6300"}, 39.7f, 36.9f},
    {{"ILCE-QX1"}, 38.7f, 35.7f},
};

// Walks the expected groups and the real table in step, comparing by position and not by name. A
// swapped pair therefore fails even though both models are still present.
TEST(SupportedCameraTable, HoldsEveryModelInOrderWithItsFigures) {
  // Counts models, not groups, and runs on across group borders. Splitting or merging groups with
  // equal figures leaves the result unchanged.
  std::size_t row = 0;
  for (const RecordGroup& group : kExpectedRecords) {
    for (const char* model : group.models) {
      // Keeps the index below the terminating row before the table is read. ASSERT leaves the test
      // at once, so an expected list longer than the table ends here and does not read past the
      // end.
      ASSERT_LT(row, kCameraRecordCount - 1);
      // The trace lasts for one pass of the loop and is added to each failure message below, which
      // would otherwise not say which of the many rows was wrong.
      SCOPED_TRACE("row " + std::to_string(row) + " " + model);
      // STREQ compares the characters. A plain EXPECT_EQ would compare the two pointers, which
      // need not match for equal text in different source files.
      EXPECT_STREQ(g_aCameraRecords[row].model, model);
      EXPECT_EQ(g_aCameraRecords[row].noise_db_iso200, group.noise_db_iso200);
      EXPECT_EQ(g_aCameraRecords[row].noise_db_iso400, group.noise_db_iso400);
      ++row;
    }
  }
  // Catches the opposite mismatch to the assertion in the loop: if the table has more rows than
  // the list, the loop just ends early. The list must supply 395 names and the table must hold 396
  // rows, the extra one being the terminator. Adding a camera means raising both numbers.
  EXPECT_EQ(row, 395u);
  EXPECT_EQ(kCameraRecordCount, 396u);
}

TEST(SupportedCameraTable, EndsWithOneEmptyRowOfZeroFigures) {
  // The condition row + 1 < count leaves out the terminator: with 396 rows the last index visited
  // is 394.
  for (std::size_t row = 0; row + 1 < kCameraRecordCount; ++row) {
    // Has to be an ASSERT, since the next line reads the first character through this pointer and
    // a null would crash the test program.
    ASSERT_NE(g_aCameraRecords[row].model, nullptr);
    EXPECT_NE(g_aCameraRecords[row].model[0], '\0') << "row " << row;
  }
  const CameraRecord& last = g_aCameraRecords[kCameraRecordCount - 1];
  EXPECT_STREQ(last.model, "");
  EXPECT_EQ(last.noise_db_iso200, 0.0f);
  EXPECT_EQ(last.noise_db_iso400, 0.0f);
}

// The limits are the extremes of the expected list, both ends included. The SP510UZ group gives
// the lowest pair, 24.6 and 20.6, and ILCE-9 the highest, 43.3 and 40.4. A new camera outside them
// needs the limits moved as well.
TEST(SupportedCameraTable, FiguresLieInTheirRangesWithIso200TheLarger) {
  for (std::size_t row = 0; row + 1 < kCameraRecordCount; ++row) {
    const CameraRecord& r = g_aCameraRecords[row];
    SCOPED_TRACE(r.model);
    EXPECT_GE(r.noise_db_iso200, 24.6f);
    EXPECT_LE(r.noise_db_iso200, 43.3f);
    // D750 is the one row whose ISO 400 figure is 0.0, which would fail the lower limit of 20.6
    // below. It is pinned to exactly zero and then skipped, after its ISO 200 figure has gone
    // through the same range check as the others.
    if (std::strcmp(r.model, "D750") == 0) {
      EXPECT_EQ(r.noise_db_iso400, 0.0f);
      continue;
    }
    EXPECT_GE(r.noise_db_iso400, 20.6f);
    EXPECT_LE(r.noise_db_iso400, 40.4f);
    // Strictly greater, so a row with two equal figures fails too.
    EXPECT_GT(r.noise_db_iso200, r.noise_db_iso400);
  }
}

// --- colour-profile table ---

TEST(CameraProfileTable, Holds436RowsAndANullTerminator) {
  // Counts the terminator, so the last real row is 436 when counted from 1, or index 435. The
  // literal 436 in the loops of later tests depends on this number and has to change with it.
  EXPECT_EQ(kCameraProfileCount, 437u);
  // A null name before the end would cut short the loops in this document that run until row->name
  // is null, and the rows behind it would silently go unchecked.
  for (std::size_t row = 0; row + 1 < kCameraProfileCount; ++row) {
    ASSERT_NE(g_aCameraProfiles[row].name, nullptr) << "row " << row;
  }
  // The null name is the end mark that first_row_named and the matrix shape test stop on. Neither
  // of them looks at kCameraProfileCount.
  const CameraProfileEntry& last = g_aCameraProfiles[kCameraProfileCount - 1];
  EXPECT_EQ(last.name, nullptr);
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(last.color_matrix1[c][k], 0.0f);
      EXPECT_EQ(last.color_matrix2[c][k], 0.0f);
    }
  }
  // The matrices are checked in full above, while the crop size and active area are sampled by one
  // element each.
  EXPECT_EQ(last.crop_size[0], 0);
  EXPECT_EQ(last.active_area[3], 0);
}

// Rows counted from 1 as the list counts them.
const char* profile_name(std::size_t row) { return g_aCameraProfiles[row - 1].name; }

// Pins where each listed name occurs, with all its positions, and then a few single rows.
// Inserting a row in the middle moves every later position, so the numbers here must be shifted
// along with it.
TEST(CameraProfileTable, KeepsTheListOrderIncludingRepeatedNames) {
  struct Repeat {
    const char* name;
    // Counted from 1 and in ascending order, because the scan below collects its matches that way
    // and vectors compare element by element.
    std::vector<std::size_t> rows;
  };
  const Repeat repeats[] = {
      {"Canon EOS 400D", {1, 23, 57}},        {"Canon EOS 300D", {20, 56}},
      {"Canon EOS 350D", {22, 88, 348, 349}}, {"Fujifilm FinePix S2Pro", {98, 106}},
      {"Fujifilm FinePix S3Pro", {99, 107}},  {"Nikon D3000", {132, 181}},
      {"Kodak DCS Pro SLR/n", {133, 134}},    {"Olympus E-330", {229, 230}},
      {"Olympus E-620", {239, 240}},          {"Samsung NX300", {350, 366}},
      {"Sony DSLR-A330", {378, 381}},
  };
  for (const Repeat& repeat : repeats) {
    std::vector<std::size_t> found;
    // Starts at 1 because profile_name subtracts one; a row of 0 would wrap around to a huge
    // index. Stops at 436 because row 437 has a null name, which strcmp must not be given.
    for (std::size_t row = 1; row <= 436; ++row) {
      if (std::strcmp(profile_name(row), repeat.name) == 0) found.push_back(row);
    }
    // Comparing whole vectors finds a missing, an additional and a moved occurrence alike. For
    // Canon EOS 400D the scan has to yield exactly 1, 23, 57.
    EXPECT_EQ(found, repeat.rows) << repeat.name;
  }
  EXPECT_STREQ(profile_name(2), "Canon PowerShot SX1 IS");
  EXPECT_STREQ(profile_name(138), "M9 Digital Camera");
  EXPECT_STREQ(profile_name(334), "PENTAX K-70");
  EXPECT_STREQ(profile_name(435), "Sony DSC-RX1R");
  EXPECT_STREQ(profile_name(436), "Sony DSC-RX1RM2");
}

// Together with the first-match search in first_row_named this means a lookup by name gives the
// same matrices whichever of the repeated rows is meant. Active area and crop values are not
// compared, so repeated rows may differ there.
TEST(CameraProfileTable, RepeatedNamesCarryTheMatricesOfTheirFirstRow) {
  for (std::size_t row = 1; row <= 436; ++row) {
    // Looks only at earlier rows, so a name's first occurrence finds no partner and passes. At
    // most 436 * 435 / 2 = 94830 name pairs are compared.
    for (std::size_t first = 1; first < row; ++first) {
      if (std::strcmp(profile_name(first), profile_name(row)) != 0) continue;
      const CameraProfileEntry& a = g_aCameraProfiles[first - 1];
      const CameraProfileEntry& b = g_aCameraProfiles[row - 1];
      // A comparison of bytes is stricter than one of values: 0.0 and -0.0 count as different
      // here.
      EXPECT_EQ(std::memcmp(a.color_matrix1, b.color_matrix1, sizeof a.color_matrix1), 0) << row;
      EXPECT_EQ(std::memcmp(a.color_matrix2, b.color_matrix2, sizeof a.color_matrix2), 0) << row;
      // Stops at the earliest match, so each repeat is measured against the first row and not
      // against another repeat. Row 57 of the Canon EOS 400D is compared with row 1, never with
      // row 23.
      break;
    }
  }
}

// Expected contents of one profile row, leaving out whatever else CameraProfileEntry holds. The
// test looks the row up by name, so these entries need not follow the table order.
struct TellingRow {
  const char* name;
  // Four rows of three values. Cameras that need only three rows leave the fourth at zero, and the
  // shape test below relies on that.
  float matrix1[4][3];
  float matrix2[4][3];
  // The figures fit the order top, left, bottom, right, with crop values given horizontally first.
  // For the Canon EOS 400D the area is 3948 - 42 = 3906 wide and 2620 - 18 = 2602 high. The crop
  // of 3888 by 2592 placed at 10, 5 ends at 3898 and 2597, inside it.
  int32_t active_area[4];
  int32_t crop_size[2];
  int32_t crop_origin[2];
};

// Between them the rows cover the different shapes: ordinary three-row matrices, a used fourth row
// (Canon PowerShot G1), and a second matrix of -1 followed by zeros (SIGMA SD9). Canon EOS 400D is
// also a repeated name, so the lookup lands on row 1.
const TellingRow kTellingRows[] = {
    {"Canon EOS 400D",
     {{0.7622f, -0.2223f, -0.064f}, {-0.6442f, 1.3441f, 0.3359f}, {-0.0678f, 0.0955f, 0.7621f}, {0, 0, 0}},
     {{0.7054f, -0.1501f, -0.099f}, {-0.8156f, 1.5544f, 0.2812f}, {-0.1278f, 0.1414f, 0.7796f}, {0, 0, 0}},
     {18, 42, 2620, 3948},
     {3888, 2592},
     {10, 5}},
    {"Canon PowerShot G1",
     {{-0.3425f, 0.7816f, 0.2719f},
      {0.4753f, -0.1206f, 0.4024f},
      {-0.3687f, 0.8241f, 0.6441f},
      {-0.0109f, 0.881f, 0.1065f}},
     {{-0.4778f, 0.9467f, 0.2172f},
      {0.4743f, -0.1141f, 0.4344f},
      {-0.5146f, 0.9908f, 0.6077f},
      {-0.1566f, 1.1051f, 0.0557f}},
     {8, 4, 1558, 2092},
     {2048, 1536},
     {20, 6}},
    {"SIGMA SD9",
     {{1.3564f, -0.2537f, -0.0751f}, {-0.5465f, 1.5154f, 0.0194f}, {-0.0067f, 0.0116f, 1.0425f}, {0, 0, 0}},
     {{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
     {0, 0, 1512, 2268},
     {2268, 1512},
     {0, 0}},
    {"PENTAX K-70",
     {{0.9924f, -0.4631f, 0.0135f}, {-0.4397f, 1.2147f, 0.2537f}, {-0.0376f, 0.0886f, 0.6752f}, {0, 0, 0}},
     {{0.8766f, -0.3149f, -0.0747f}, {-0.3976f, 1.1943f, 0.2292f}, {-0.0517f, 0.1259f, 0.5552f}, {0, 0, 0}},
     {28, 58, 4052, 6080},
     {6000, 4000},
     {8, 4}},
};

// Linear search for an exact, case-sensitive name. The result points into the table itself, so
// there is nothing to free, and it is null if no row matches. Later rows with the same name are
// never returned.
const CameraProfileEntry* first_row_named(const char* name) {
  for (const CameraProfileEntry* row = g_aCameraProfiles; row->name; ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

TEST(CameraProfileTable, TellingRowsHoldTheirStatedValues) {
  for (const TellingRow& expected : kTellingRows) {
    SCOPED_TRACE(expected.name);
    const CameraProfileEntry* row = first_row_named(expected.name);
    // Ends the whole test on an unknown name, since everything below dereferences row. The
    // remaining entries of kTellingRows are then not checked.
    ASSERT_NE(row, nullptr);
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 3; ++k) {
        // Exact equality works because both sides come from decimal literals rounded to float in
        // the same way. The streamed c and k name the failing cell.
        EXPECT_EQ(row->color_matrix1[c][k], expected.matrix1[c][k]) << c << "," << k;
        EXPECT_EQ(row->color_matrix2[c][k], expected.matrix2[c][k]) << c << "," << k;
      }
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(row->active_area[i], expected.active_area[i]);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(row->crop_size[i], expected.crop_size[i]);
      EXPECT_EQ(row->crop_origin[i], expected.crop_origin[i]);
    }
  }
}

// Matches complete names only, so a longer name that begins with a listed one does not count.
bool is_one_of(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::strcmp(name, n) == 0) return true;
  }
  return false;
}

// Checks every real row against the general shape and names the exceptions explicitly. A new
// camera that departs from it has to be added to the matching list below, or the test fails.
TEST(CameraProfileTable, MatrixValuesKeepTheirStatedShape) {
  // With auto, a braced list of string literals becomes std::initializer_list<const char*>, the
  // parameter type of is_one_of. The array behind it lives as long as the variable, here until the
  // test ends.
  const auto four_color = {"Canon PowerShot G1", "Canon PowerShot Pro70", "Nikon Coolpix 5700"};
  const auto no_second_matrix = {"SIGMA SD9",     "SIGMA DP1",  "Hasselblad 16-Uncoated",
                                 "Polaroid x530", "SIGMA SD10", "SIGMA SD14"};
  const auto whole_numbers = {"Olympus SP-510UZ", "Olympus SP-550UZ"};
  // Whole numbers of this size are exact in float, so the byte comparison below is dependable.
  // Both cameras in whole_numbers must carry this same matrix.
  const float sp510_second[4][3] = {{350, -66, -28}, {-64, 364, -44}, {57, -151, 350}, {0, 0, 0}};
  for (const CameraProfileEntry* row = g_aCameraProfiles; row->name; ++row) {
    SCOPED_TRACE(row->name);
    // Becomes true if any of the six fourth-row values, three from each matrix, is not zero.
    bool fourth_row_used = false;
    for (int k = 0; k < 3; ++k) {
      fourth_row_used = fourth_row_used || row->color_matrix1[3][k] != 0 || row->color_matrix2[3][k] != 0;
    }
    // Works in both directions: a listed camera with an empty fourth row fails, and so does an
    // unlisted camera with a used one.
    EXPECT_EQ(fourth_row_used, is_one_of(row->name, four_color));
    if (is_one_of(row->name, no_second_matrix)) {
      // The marker is -1 in the first cell and zero in the other eleven, as in the SIGMA SD9 entry
      // above.
      EXPECT_EQ(row->color_matrix2[0][0], -1.0f);
      // Treats the 4 by 3 matrix as twelve consecutive floats, so index i stands for row i / 3 and
      // column i % 3; i = 7 is cell [2][1]. Starts at 1 because cell 0 holds the marker.
      for (int i = 1; i < 12; ++i) EXPECT_EQ((&row->color_matrix2[0][0])[i], 0.0f);
    } else if (is_one_of(row->name, whole_numbers)) {
      EXPECT_EQ(std::memcmp(row->color_matrix2, sp510_second, sizeof sp510_second), 0);
    }
    for (int i = 0; i < 12; ++i) {
      // The first matrix has no exceptions: its limits apply to all cameras, including those in
      // the lists above.
      const float v1 = (&row->color_matrix1[0][0])[i];
      EXPECT_GE(v1, -1.4575f);
      EXPECT_LE(v1, 2.3213f);
      // The excluded cameras had their second matrix compared exactly above. For the whole-number
      // ones the limits could not hold anyway, as 350 and -151 lie far outside -1.4575 to 2.3213.
      if (!is_one_of(row->name, no_second_matrix) && !is_one_of(row->name, whole_numbers)) {
        const float v2 = (&row->color_matrix2[0][0])[i];
        EXPECT_GE(v2, -1.4575f);
        EXPECT_LE(v2, 2.3213f);
      }
    }
  }
}

}  // namespace
}  // namespace halvex
