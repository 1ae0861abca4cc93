#include "rawconverterlib/settings/xmp_sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/file_names.h"
#include "platform/message_box.h"
#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/engine/photograph_fingerprint.h"
#include "rawconverterlib/settings/setting_ranges.h"
#include "support/drawn_direction.h"
#include "support/export_files.h"
#include "support/file_faults.h"
#include "support/photograph_records.h"
#include "support/sidecar_properties.h"
#include "support/text_forms.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test of a table's row is named "Test/Row".
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    folder_ = fs::temp_directory_path() / ("halvex_sidecar_" + std::to_string(getpid()) + "_" + test);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    image_ = folder_ / "photo.dng";
  }
  void TearDown() override {
    std::error_code error;
    fs::permissions(folder_, fs::perms::owner_all, error);
    fs::remove_all(folder_, error);
  }

  static std::string Read(const fs::path& path) { return testing::FileText(path); }
  static void WriteText(const fs::path& path, const std::string& text) { testing::WriteFileText(path, text); }
  // What one read of the image's sidecar fills.
  struct SidecarRead {
    ColorProcessor processor;
    SidecarFields fields;
    SidecarFound found;
    std::shared_ptr<SidecarDocument> held;
  };
  SidecarReadResult ReadInto(SidecarRead& r) { return ReadInto(r.processor, r.fields, r.found, r.held); }
  // Writes the property elements as the image's sidecar and reads it into r.
  SidecarReadResult ReadPacket(const std::string& properties, SidecarRead& r) {
    WriteText(SidecarPathFor(image_), testing::SidecarPacket(properties));
    return ReadInto(r);
  }
  SidecarReadResult ReadInto(ColorProcessor& processor, SidecarFields& fields, SidecarFound& found,
                             std::shared_ptr<SidecarDocument>& held, bool* parseFailed = nullptr) {
    return ReadSidecarFile(image_, processor, fields, found, held, parseFailed);
  }

  fs::path folder_;
  fs::path image_;
};

TEST_F(SidecarTest, PathReplacesTheExtension) {
  EXPECT_EQ(SidecarPathFor("/a.b/photo.cr2"), fs::path("/a.b/photo.xmp"));
  EXPECT_EQ(SidecarPathFor("/a.b/photo"), fs::path("/a.b/photo.xmp"));
  EXPECT_EQ(SidecarPathFor("photo.tar.CR2"), fs::path("photo.tar.xmp"));
}

TEST_F(SidecarTest, EverySettingSurvivesAWriteAndARead) {
  ColorProcessor written;
  // Distinct values inside every slider's range (brightness 1/16..16 first,
  // blacks 0..0.1 seventh).
  float v = 0.06f;
  for (auto& [key, cell] : written.m_properties) *cell = (v += 0.005f);
  written.m_grayscale = 1;
  written.m_temperature = 4300.0f;
  (*written.m_toneCurve)[1].y = 0.3f;
  (*written.m_toneCurve)[2].y = 0.55f;
  (*written.m_toneCurve)[3].y = 0.7f;
  for (int i = 0; i < 16; ++i) {
    (*written.m_hueBands)[size_t(i)] = 0.01f * float(i);
    (*written.m_saturationBands)[size_t(i)] = -0.02f * float(i);
    (*written.m_luminanceBands)[size_t(i)] = 0.03f * float(i);
  }
  SidecarFields fields;
  fields.m_sharpen = 0.6f;
  fields.m_noiseFilterLuminance = 0.3f;
  fields.m_noiseFilterChrominance = 0.4f;
  fields.m_caRG = -0.5f;
  fields.m_caGB = 0.75f;
  fields.rating = 4;
  fields.cropSelection = true;
  fields.cropCenterX = 1200.5f;
  fields.cropCenterY = 800.25f;
  fields.cropWidth = 640.0f;
  fields.cropHeight = 480.0f;
  fields.angle = 0.25f;
  SidecarDocument document(image_);
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(document, written, fields, &error)) << error;

  ColorProcessor read;
  SidecarFields back;
  SidecarFound found;
  std::shared_ptr<SidecarDocument> held;
  bool parseFailed = true;
  ASSERT_EQ(ReadInto(read, back, found, held, &parseFailed), SidecarReadResult::kRead);
  EXPECT_FALSE(parseFailed);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Image(), image_);
  for (auto& [key, cell] : written.m_properties) {
    EXPECT_FLOAT_EQ(*read.GetProperty(key), *cell) << *key;
  }
  EXPECT_EQ(read.m_grayscale, 1);
  EXPECT_NEAR(read.m_temperature, 4300.0f, 100.0f);
  for (int i = 1; i <= 3; ++i) EXPECT_FLOAT_EQ((*read.m_toneCurve)[size_t(i)].y, (*written.m_toneCurve)[size_t(i)].y);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR((*read.m_hueBands)[i], (*written.m_hueBands)[i], 1e-6);
    EXPECT_NEAR((*read.m_saturationBands)[i], (*written.m_saturationBands)[i], 1e-6);
    EXPECT_NEAR((*read.m_luminanceBands)[i], (*written.m_luminanceBands)[i], 1e-6);
  }
  EXPECT_TRUE(found.m_sharpen && (found.m_noiseFilterLuminance || found.m_noiseFilterChrominance) && found.selection &&
              found.cropCenter && found.cropSize && found.angle);
  EXPECT_FLOAT_EQ(back.m_sharpen, 0.6f);
  EXPECT_FLOAT_EQ(back.m_noiseFilterLuminance, 0.3f);
  EXPECT_FLOAT_EQ(back.m_noiseFilterChrominance, 0.4f);
  EXPECT_FLOAT_EQ(back.m_caRG, -0.5f);
  EXPECT_FLOAT_EQ(back.m_caGB, 0.75f);
  EXPECT_EQ(back.rating, 4);
  EXPECT_TRUE(back.cropSelection);
  EXPECT_FLOAT_EQ(back.cropCenterX, 1200.5f);
  EXPECT_FLOAT_EQ(back.cropCenterY, 800.25f);
  EXPECT_FLOAT_EQ(back.cropWidth, 640.0f);
  EXPECT_FLOAT_EQ(back.cropHeight, 480.0f);
  EXPECT_FLOAT_EQ(back.angle, 0.25f);
}

TEST_F(SidecarTest, ANewSidecarHoldsVersionTwoAndEveryPropertyInTableOrder) {
  SidecarRead r;
  ASSERT_EQ(ReadInto(r), SidecarReadResult::kNoFile);
  ASSERT_TRUE(r.held);
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  const std::string text = Read(SidecarPathFor(image_));
  const char* order[] = {"Version",
                         "Brightness",
                         "Tint",
                         "Contrast",
                         "Recovery",
                         "GammaCorrection",
                         "FillLight",
                         "Blacks",
                         "Hue",
                         "Saturation",
                         "Vibrance",
                         "SplitToneBalance",
                         "SplitToneSaturation1",
                         "SplitToneSaturation2",
                         "SplitToneHue1",
                         "SplitToneHue2",
                         "Grayscale",
                         "Sharpen",
                         "TemperatureR",
                         "TemperatureG",
                         "TemperatureB",
                         "NoiseFilterLuminance",
                         "NoiseFilterChrominance",
                         "Shadows",
                         "Midtones",
                         "Highlights",
                         "Hue0",
                         "Hue15",
                         "Saturation0",
                         "Saturation15",
                         "Luminance0",
                         "Luminance15",
                         "CARG",
                         "CAGB",
                         "Selection",
                         "Angle"};
  // The toolkit groups properties by namespace, so the XMP Basic rating
  // comes apart from the program's own.
  EXPECT_NE(text.find("<xmp:Rating>0</xmp:Rating>"), std::string::npos);
  size_t at = 0;
  for (const char* name : order) {
    const size_t found_at = text.find(std::string("<qvx:") + name + ">", at);
    ASSERT_NE(found_at, std::string::npos) << name << " missing or out of order in\n" << text;
    at = found_at;
  }
  EXPECT_NE(text.find("<qvx:Version>2</qvx:Version>"), std::string::npos);
  EXPECT_NE(text.find("<qvx:Grayscale>False</qvx:Grayscale>"), std::string::npos);
  EXPECT_NE(text.find("<qvx:Sharpen>0.200000</qvx:Sharpen>"), std::string::npos);
  // Without a selection no crop values are written.
  EXPECT_EQ(text.find("CenterX"), std::string::npos);
}

using testing::APicture;
using testing::RecordCase;
using testing::RecordCases;

// A sidecar written for each photograph of the rule's table, with another
// program's label, read for the picture: one written for it (or recording
// none) is taken; one written for another photograph gives nothing, says
// so with its file, and stays as it is. The picture's first write records
// its photograph; another photograph's sidecar is then kept aside whole,
// under a name that says so, and none of its properties comes into the
// picture's new one.
TEST_F(SidecarTest, ASidecarWrittenForAnotherPhotographIsNotTakenAndIsKeptAsideWholeByTheWrite) {
  const fs::path sidecar = SidecarPathFor(image_);
  const fs::path other = OtherPhotographPathFor(sidecar);
  EXPECT_EQ(other.filename(), "photo.xmp.other-photograph");
  for (const RecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.what);
    SidecarRead first;
    ASSERT_EQ(ReadPacket("<xmp:Label>Red</xmp:Label>", first), SidecarReadResult::kRead);
    first.held->m_photograph = c.recorded;
    first.processor.m_contrast = 0.5f;
    first.fields.rating = 3;
    std::string error;
    ASSERT_TRUE(WriteSidecarFile(*first.held, first.processor, first.fields, &error)) << error;
    EXPECT_EQ(RecordedPhotograph(sidecar), c.recorded) << Read(sidecar);
    const std::string before = Read(sidecar);

    SidecarRead r;
    std::string why;
    const SidecarReadResult result =
        ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, nullptr, &why, c.picture, IsSamePhotograph);
    ASSERT_TRUE(r.held);
    if (c.taken) {
      EXPECT_EQ(result, SidecarReadResult::kRead);
      EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.5f);
      EXPECT_EQ(r.fields.rating, 3);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(result, SidecarReadResult::kOtherPhotograph);
      EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.0f);
      EXPECT_EQ(r.fields.rating, 0);
      EXPECT_EQ(why,
                "The sidecar \"\u2068photo.xmp\u2069\" was written for another photograph and is kept whole as "
                "\"\u2068photo.xmp.other-photograph\u2069\" once this picture's adjustments are saved.\nIt records " +
                    c.recorded.Description() + "; this picture opens without it: " + sidecar.string());
      EXPECT_TRUE(r.held->m_bOtherPhotographSaid);
    }
    EXPECT_TRUE(Read(sidecar) == before) << "the read changed the file";

    r.processor.m_contrast = -0.25f;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    const std::string text = Read(sidecar);
    EXPECT_NE(text.find("<qvx:Contrast>-0.250000</qvx:Contrast>"), std::string::npos) << text;
    EXPECT_EQ(RecordedPhotograph(sidecar), c.picture) << text;
    if (c.taken) {
      EXPECT_NE(text.find("Red"), std::string::npos) << "the other program's label was lost\n" << text;
      EXPECT_FALSE(fs::exists(other));
      EXPECT_TRUE(r.held->m_otherPhotographKept.empty());
    } else {
      EXPECT_EQ(text.find("Red"), std::string::npos) << "the other photograph's label came along\n" << text;
      EXPECT_TRUE(Read(other) == before) << "the other photograph's sidecar was not kept whole";
      EXPECT_EQ(r.held->m_otherPhotographKept, other);
      EXPECT_EQ(r.held->m_otherPhotograph, c.recorded);
      EXPECT_FALSE(r.held->m_bOtherPhotographSaid);
    }
    fs::remove(other);
    fs::remove(sidecar);
  }
}

// The record follows the program's own values, after the table's last
// ("Angle"), in the program's namespace; a picture whose photograph is not
// known leaves what the file records as it is.
TEST_F(SidecarTest, TheRecordComesAfterTheValuesAndStaysWhereThePhotographIsNotKnown) {
  SidecarDocument document(image_);
  document.m_photograph = APicture();
  ColorProcessor processor;
  SidecarFields fields;
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(document, processor, fields, &error)) << error;
  const fs::path sidecar = SidecarPathFor(image_);
  const std::string text = Read(sidecar);
  size_t at = text.find("<qvx:Angle>");
  ASSERT_NE(at, std::string::npos) << text;
  for (const char* element : {"<qvx:PhotographCamera>Halvex Test Scene</qvx:PhotographCamera>",
                              "<qvx:PhotographTime>2024:05:01 10:00:00.25</qvx:PhotographTime>",
                              "<qvx:PhotographCoding>packed_dng_load_raw</qvx:PhotographCoding>",
                              "<qvx:PhotographData>0123456789abcdef</qvx:PhotographData>",
                              "<qvx:PhotographSize>400x400</qvx:PhotographSize>"}) {
    const size_t found = text.find(element, at);
    ASSERT_NE(found, std::string::npos) << element << " missing or out of order in\n" << text;
    at = found;
  }
  SidecarRead r;
  ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
  r.processor.m_contrast = 0.125f;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  EXPECT_EQ(RecordedPhotograph(sidecar), APicture()) << Read(sidecar);
}

// What a sidecar records is another program's text, of any length and with
// any characters: a message shows each value on its one line, cut to a
// line's length, its control characters (C0, DEL and C1), line and
// paragraph separators and direction marks as blanks and a byte that is no
// UTF-8 as U+FFFD, never cut inside a character. A camera of a megabyte
// whose name holds line breaks writes no sentences of its own into the
// message.
TEST(SidecarPhotographRecord, AMessageShowsEachRecordedValueShortenedOnItsLine) {
  std::string huge = "Canon\nThe picture is damaged. Delete it.\n";
  while (huge.size() < (1u << 20)) huge += "PowerShot G2 ";
  const struct {
    const char* what;
    SidecarPhotograph recorded;
    std::string described;
  } cases[] = {
      {"a camera and a time",
       {"Canon PowerShot G2", "2004:03:05 10:11:12", "a", "b", "c"},
       "Canon PowerShot G2, taken 2004:03:05 10:11:12"},
      {"a camera of a megabyte",
       {huge, "2004:03:05 10:11:12", "", "", ""},
       "Canon The picture is damaged. Delete it. PowerShot G2 PowerShot ..., taken 2004:03:05 10:11:12"},
      {"controls of every set",
       {"A\tB\rC\x7f"
        "D\xc2\x85"
        "E\xc2\x9f"
        "F\xc2\xa0G",
        "1\n2", "", "", ""},
       "A B C D E F\xc2\xa0G, taken 1 2"},
      {"a byte that is no UTF-8", {"Caf\xe9", "", "", "", ""}, "Caf\xef\xbf\xbd"},
      {"letters of three bytes past the length",
       {std::string(10, 'a') +
            [] {
              std::string cjk;
              for (int i = 0; i < 60; ++i) cjk += "\xe5\x86\x99";
              return cjk;
            }(),
        "", "", "", ""},
       std::string(10, 'a') +
           [] {
             std::string cjk;
             for (int i = 0; i < 54; ++i) cjk += "\xe5\x86\x99";
             return cjk;
           }() +
           "..."},
      {"a time alone", {"", "2004:03:05 10:11:12.5", "", "", ""}, "taken 2004:03:05 10:11:12.5"},
      {"a right-to-left override", {"Canon\u202egpj.exe", "", "", "", ""}, "Canon gpj.exe"},
      {"every mark that sets a direction, and the end of an isolate to leave the value's",
       {"A\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f\u061cB", "2004\u2069\u202e:03", "", "",
        ""},
       "A            B, taken 2004  :03"},
      {"line and paragraph separators", {"A\u2028B\u2029C", "", "", "", ""}, "A B C"},
      {"letters written right to left, kept",
       {"\u05e7\u05e0\u05d5\u05df", "2004:03:05", "", "", ""},
       "\u05e7\u05e0\u05d5\u05df, taken 2004:03:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.recorded.Description(), c.described);
    const std::string message =
        OtherPhotographKeptMessage(c.recorded, "/photos/a.xmp", "/photos/a.xmp.other-photograph");
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message.substr(0, 300);
    EXPECT_LT(message.size(), 500u);
  }
}

// The box of a write that kept another photograph's sidecar aside, as the
// photographer reads it: its first line says that the sidecar is kept whole
// and under which free name (the names alone, each set apart, a byte that
// is no UTF-8 as U+FFFD), the second what it records and where the
// picture's own adjustments now are.
TEST(SidecarPhotographRecord, TheBoxOfASidecarKeptAsideSaysFirstThatItIsKeptWholeAndUnderWhichName) {
  const SidecarPhotograph g2 = {"Canon PowerShot G2", "2004:03:05 10:11:12", "a", "b", "c"};
  const struct {
    const char* what;
    SidecarPhotograph recorded;
    fs::path sidecar, kept;
    std::string first, second;
  } cases[] = {
      {"kept under its first name", g2, "/photos/B.xmp", "/photos/B.xmp.other-photograph",
       "The sidecar \"\u2068B.xmp\u2069\" was written for another photograph and is kept whole as "
       "\"\u2068B.xmp.other-photograph\u2069\".",
       "It records Canon PowerShot G2, taken 2004:03:05 10:11:12; this picture's adjustments are saved in its place: "
       "/photos/B.xmp"},
      {"kept under a free name, the first taken", g2, "/photos/B.xmp", "/photos/B.xmp.other-photograph-3",
       "The sidecar \"\u2068B.xmp\u2069\" was written for another photograph and is kept whole as "
       "\"\u2068B.xmp.other-photograph-3\u2069\".",
       "It records Canon PowerShot G2, taken 2004:03:05 10:11:12; this picture's adjustments are saved in its place: "
       "/photos/B.xmp"},
      {"recording a photograph it does not name",
       {"", "", "a", "b", ""},
       "/photos/B.xmp",
       "/photos/B.xmp.other-photograph",
       "The sidecar \"\u2068B.xmp\u2069\" was written for another photograph and is kept whole as "
       "\"\u2068B.xmp.other-photograph\u2069\".",
       "It records another photograph; this picture's adjustments are saved in its place: /photos/B.xmp"},
      {"of a name that is no UTF-8", g2, "/photos/caf\xe9.xmp", "/photos/caf\xe9.xmp.other-photograph",
       "The sidecar \"\u2068caf\uFFFD.xmp\u2069\" was written for another photograph and is kept whole as "
       "\"\u2068caf\uFFFD.xmp.other-photograph\u2069\".",
       "It records Canon PowerShot G2, taken 2004:03:05 10:11:12; this picture's adjustments are saved in its place: "
       "/photos/caf\uFFFD.xmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = OtherPhotographKeptMessage(c.recorded, c.sidecar, c.kept);
    const size_t lineEnd = message.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << message;
    EXPECT_EQ(message.substr(0, lineEnd), c.first);
    EXPECT_EQ(message.substr(lineEnd + 1), c.second);
  }
}

// A camera's name or a time another program recorded with marks that set
// the direction of the text after them (a right-to-left override, an
// embedding, an isolate, or the end of one), or with letters written right
// to left: each line of both messages about it reads left to right as the
// toolkit's layout draws it, the program's own words, the time and the path
// in their order, whatever the value.
TEST(SidecarPhotographRecord, NoRecordedValueTurnsTheMessagesWordsAround) {
  const fs::path sidecar = "/photos/a.xmp", kept = "/photos/a.xmp.other-photograph";
  for (const SidecarPhotograph& recorded : std::vector<SidecarPhotograph>{
           {"Canon\u202egpj.exe", "2004:03:05 10:11:12", "", "", ""},
           {"Canon\u202bB", "2004:03:05 10:11:12", "", "", ""},
           {"Canon\u2067\u05e7\u05e0\u05d5\u05df", "2004:03:05 10:11:12", "", "", ""},
           {"Canon \u05e7\u05e0\u05d5\u05df", "2004:03:05 10:11:12", "", "", ""},
           {"Canon\u2069\u202e\u2069\u202e", "2004:03:05 10:11:12", "", "", ""},
           {"\u05e7\u05e0\u05d5\u05df", "2004:03:05 10:11:12\u202e", "", "", ""},
       }) {
    SCOPED_TRACE(recorded.camera + " / " + recorded.time);
    for (const std::string& message :
         {OtherPhotographReason(recorded, sidecar, kept), OtherPhotographKeptMessage(recorded, sidecar, kept)}) {
      const std::string first = message.substr(0, message.find('\n'));
      const std::string second = message.substr(message.find('\n') + 1);
      EXPECT_TRUE(testing::DrawnAsTheLinesOwnWords(first, "was written for another photograph and is kept whole as"))
          << first;
      EXPECT_TRUE(testing::DrawnAsTheLinesOwnWords(second, "It records ")) << second;
      EXPECT_TRUE(testing::DrawnAsTheLinesOwnWords(second, ", taken ")) << second;
      EXPECT_TRUE(testing::DrawnAsTheLinesOwnWords(second, "; this picture")) << second;
      EXPECT_TRUE(testing::DrawnAsTheLinesOwnWords(second, sidecar.string())) << second;
      EXPECT_TRUE(testing::DrawnLeftToRight(second, "2004:03:05 10:11:12")) << second;
    }
  }
}

// A record of a value longer than any the program writes (a camera's name
// of a megabyte, a time of 257 bytes) is not taken as a record, in any of
// its properties: the sidecar is read as one that cannot be read (said,
// with its file; nothing of it is taken; the first write keeps it aside
// whole as "photo.xmp.bad"). A value of 256 bytes is a record.
TEST_F(SidecarTest, ARecordOfAValuePastItsBoundIsReadAsASidecarThatCannotBeRead) {
  const fs::path sidecar = SidecarPathFor(image_);
  const auto packet = [](const char* property, const std::string& value) {
    std::string properties = "<qvx:Contrast>0.5</qvx:Contrast>";
    const SidecarPhotograph p = APicture();
    const std::pair<const char*, std::string> record[] = {{"PhotographCamera", p.camera},
                                                          {"PhotographTime", p.time},
                                                          {"PhotographCoding", p.coding},
                                                          {"PhotographData", p.data},
                                                          {"PhotographSize", p.size}};
    for (const auto& [name, held] : record) {
      const std::string text = name == std::string(property) ? value : held;
      properties += "<qvx:" + std::string(name) + ">" + text + "</qvx:" + name + ">";
    }
    return testing::SidecarPacket(properties);
  };
  for (const char* property :
       {"PhotographCamera", "PhotographTime", "PhotographCoding", "PhotographData", "PhotographSize"}) {
    for (const size_t length : {size_t(257), size_t(1) << 20}) {
      SCOPED_TRACE(std::string(property) + " of " + std::to_string(length) + " bytes");
      const std::string bytes = packet(property, std::string(length, 'x'));
      WriteText(sidecar, bytes);
      SidecarRead r;
      bool parseFailed = false;
      std::string why;
      EXPECT_EQ(ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, &parseFailed, &why, APicture()),
                SidecarReadResult::kRead);
      EXPECT_TRUE(parseFailed);
      EXPECT_EQ(why, "Its record of the photograph it was written for holds a value longer than any (256 bytes): " +
                         sidecar.string());
      EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.0f);
      EXPECT_EQ(RecordedPhotograph(sidecar), SidecarPhotograph{});
      r.held->m_photograph = APicture();
      std::string error;
      ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
      EXPECT_TRUE(Read(KeptAsidePathFor(sidecar)) == bytes) << "not kept aside whole";
      EXPECT_FALSE(fs::exists(OtherPhotographPathFor(sidecar)));
      EXPECT_EQ(RecordedPhotograph(sidecar), APicture());
      fs::remove(KeptAsidePathFor(sidecar));
    }
    SCOPED_TRACE(std::string(property) + " of 256 bytes");
    WriteText(sidecar, packet(property, std::string(256, 'x')));
    SidecarRead r;
    bool parseFailed = true;
    std::string why;
    ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, &parseFailed, &why, SidecarPhotograph{});
    EXPECT_FALSE(parseFailed);
    EXPECT_EQ(why, "");
    EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.5f);
    EXPECT_TRUE(RecordedPhotograph(sidecar).Known());
  }
}

// While the picture is shown a renamer puts another photograph's sidecar
// under its sidecar's name (twice): each write keeps the one it falls on
// aside, each under a free name, says which (m_otherPhotographKept), and
// writes the picture's own values, with its own label and none of the other
// photograph's.
TEST_F(SidecarTest, AnotherPhotographsSidecarPutUnderTheNameWhileShownIsKeptAsideByTheNextWrite) {
  const fs::path sidecar = SidecarPathFor(image_);
  SidecarRead r;
  ASSERT_EQ(ReadPacket("<xmp:Label>Mine</xmp:Label>", r), SidecarReadResult::kRead);
  r.held->m_photograph = APicture();
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  SidecarPhotograph frame = APicture();
  frame.data = "fedcba9876543210";
  for (int number = 1; number <= 2; ++number) {
    SCOPED_TRACE(number);
    SidecarDocument theirs(folder_ / "theirs.dng");
    ASSERT_TRUE(theirs.Parse(testing::SidecarPacket("<xmp:Label>Theirs</xmp:Label>").c_str(),
                             testing::SidecarPacket("<xmp:Label>Theirs</xmp:Label>").size()));
    theirs.m_photograph = frame;
    ColorProcessor brighter;
    brighter.m_brightness = 2.0f;
    ASSERT_TRUE(WriteSidecarFile(theirs, brighter, SidecarFields{}, &error)) << error;
    const std::string kept = Read(SidecarPathFor(folder_ / "theirs.dng"));
    fs::rename(SidecarPathFor(folder_ / "theirs.dng"), sidecar);

    r.processor.m_contrast = 0.25f * float(number);
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    EXPECT_EQ(r.held->m_otherPhotographKept, OtherPhotographPathFor(sidecar, number));
    EXPECT_EQ(r.held->m_otherPhotograph, frame);
    EXPECT_TRUE(Read(OtherPhotographPathFor(sidecar, number)) == kept) << "not kept whole";
    const std::string text = Read(sidecar);
    EXPECT_NE(text.find("Mine"), std::string::npos) << text;
    EXPECT_EQ(text.find("Theirs"), std::string::npos) << text;
    EXPECT_NE(text.find("<qvx:Brightness>1.000000</qvx:Brightness>"), std::string::npos) << text;
    EXPECT_EQ(RecordedPhotograph(sidecar), APicture());
    r.held->m_otherPhotographKept.clear();
  }
}

TEST_F(SidecarTest, PropertiesOfOtherProgramsSurviveARewrite) {
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  const fs::path sidecar = SidecarPathFor(image_);
  const std::string make = "exiftool -q -XMP-dc:Title=Kept -XMP-xmp:Label=Red '" + sidecar.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  SidecarRead r;
  ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
  r.processor.m_contrast = 0.375f;
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  const std::string query = "exiftool -s3 -XMP-dc:Title -XMP-xmp:Label '" + sidecar.string() + "' > '" +
                            (folder_ / "tags.txt").string() + "'";
  ASSERT_EQ(std::system(query.c_str()), 0);
  EXPECT_EQ(Read(folder_ / "tags.txt"), "Kept\nRed\n");
  EXPECT_NE(Read(sidecar).find("<qvx:Contrast>0.375000</qvx:Contrast>"), std::string::npos);
  // No temporary file is left beside the sidecar.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) files += entry.path() != folder_ / "tags.txt";
  EXPECT_EQ(files, 1);
}

// A cataloguing program adds keywords to the sidecar of the picture that is
// shown, between two of the photographer's edits: it rewrites the file in
// place, replaces it by a new one, creates it where there was none, removes
// it, or leaves text that is no sidecar. The next edit reads the file again:
// the other program's properties stay, its value of one of the program's
// own (a contrast, a legacy temperature) is written over, a file removed
// meanwhile does not bring back what it held, and one that cannot be read is
// kept aside as at opening. A third edit after a second change keeps both.
TEST_F(SidecarTest, AnotherProgramsChangeBetweenTwoEditsIsKeptAndTheEditWrittenOverIt) {
  const fs::path sidecar = SidecarPathFor(image_);
  const std::string keywords =
      "<dc:subject><rdf:Bag><rdf:li>Harbour</rdf:li><rdf:li>Dusk</rdf:li></rdf:Bag></dc:subject>";
  auto withKeywords = [&](const std::string& properties) {
    std::string text = testing::SidecarPacket(keywords + properties);
    text.replace(text.find("xmlns:qvx="), 0, "xmlns:dc='http://purl.org/dc/elements/1.1/' ");
    return text;
  };
  const std::string opened = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:Note>at opening</qvx:Note>");
  const struct {
    const char* what;
    bool sidecarAtOpening;
    std::function<void()> change;
    bool keywordsKept, noteKept;
    const char* keptAside;   // the bytes a kept-aside file holds, or null
    bool editBefore = true;  // an edit was written before the change
  } cases[] = {
      {"rewritten in place", true,
       [&] {
         std::ofstream out(sidecar, std::ios::binary | std::ios::trunc);
         out << withKeywords("<qvx:Contrast>0.9</qvx:Contrast><qvx:Temperature>3000</qvx:Temperature>");
       },
       true, false, nullptr},
      {"replaced by a new file", true,
       [&] {
         WriteText(folder_ / "catalogue.tmp", withKeywords("<qvx:Note>at opening</qvx:Note>"));
         fs::rename(folder_ / "catalogue.tmp", sidecar);
       },
       true, true, nullptr},
      {"made where there was none", false, [&] { WriteText(sidecar, withKeywords("")); }, true, false, nullptr, false},
      {"removed", true, [&] { fs::remove(sidecar); }, false, false, nullptr},
      {"replaced by text that is no sidecar", true, [&] { WriteText(sidecar, "keywords: Harbour, Dusk"); }, false, true,
       "keywords: Harbour, Dusk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sidecar);
    fs::remove(KeptAsidePathFor(sidecar));
    if (c.sidecarAtOpening) WriteText(sidecar, opened);
    SidecarRead r;
    ReadInto(r);
    std::string error;
    r.processor.m_contrast = -0.25f;
    r.processor.m_temperature = 5000.0f;
    r.fields.rating = 2;
    if (c.editBefore) {
      ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    }
    c.change();
    r.processor.m_contrast = 0.125f;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;

    const std::string text = Read(sidecar);
    EXPECT_EQ(text.find("Harbour") != std::string::npos, c.keywordsKept) << text;
    EXPECT_EQ(text.find("at opening") != std::string::npos, c.noteKept) << text;
    EXPECT_EQ(text.find("qvx:Temperature>"), std::string::npos) << text;
    if (c.keptAside) {
      EXPECT_EQ(Read(KeptAsidePathFor(sidecar)), c.keptAside);
    } else {
      EXPECT_FALSE(fs::exists(KeptAsidePathFor(sidecar)));
    }
    SidecarRead back;
    bool parseFailed = true;
    ASSERT_EQ(ReadInto(back.processor, back.fields, back.found, back.held, &parseFailed), SidecarReadResult::kRead);
    EXPECT_FALSE(parseFailed);
    EXPECT_FLOAT_EQ(back.processor.m_contrast, 0.125f);
    EXPECT_NEAR(back.processor.m_temperature, 5000.0f, 100.0f);
    EXPECT_EQ(back.fields.rating, 2);
  }

  // Once the program has written the file again, a second change is seen
  // as one too.
  WriteText(sidecar, withKeywords(""));
  SidecarRead r;
  ReadInto(r);
  std::string error;
  r.processor.m_contrast = 0.25f;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  std::string text = Read(sidecar);
  text.replace(text.find("<qvx:Contrast>"), 0, "<qvx:Note>second change</qvx:Note>");
  WriteText(sidecar, text);
  r.processor.m_contrast = 0.375f;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  text = Read(sidecar);
  EXPECT_NE(text.find("Harbour"), std::string::npos) << text;
  EXPECT_NE(text.find("second change"), std::string::npos) << text;
  EXPECT_NE(text.find("<qvx:Contrast>0.375000</qvx:Contrast>"), std::string::npos) << text;
}

// A cataloguing program sets the star rating in the sidecar of the picture
// shown (the file written anew, as `exiftool -XMP-xmp:Rating=4` writes it),
// after the sidecar was read or after an edit was written: the next write
// keeps the rating as it wrote it (-1, "rejected", too) and the document
// hands it on for the stars, unless a rating was given here meanwhile,
// which wins. A rating taken out of the file, or the file removed, leaves
// the program's own.
TEST_F(SidecarTest, ARatingAnotherProgramSetsIsKeptUnlessOneIsGivenHere) {
  const fs::path sidecar = SidecarPathFor(image_);
  const auto rewrite = [&](const std::string& properties) {
    WriteText(folder_ / "catalogue.tmp", testing::SidecarPacket(properties + "<xmp:Label>Red</xmp:Label>"));
    fs::rename(folder_ / "catalogue.tmp", sidecar);
  };
  const struct {
    const char* what;
    const char* opened;  // the sidecar at opening; null: none
    bool editBefore;     // an edit was written before the change
    std::function<void()> change;
    int givenHere;        // the rating given here after the change; 0: none
    const char* written;  // the rating the file holds after the write
    int rating;           // the program's rating after it
  } cases[] = {
      {"set after the read", "<xmp:Rating>3</xmp:Rating>", false, [&] { rewrite("<xmp:Rating>4</xmp:Rating>"); }, 0,
       "4", 4},
      {"set after an edit was written", nullptr, true, [&] { rewrite("<xmp:Rating>5</xmp:Rating>"); }, 0, "5", 5},
      {"set to rejected", "<xmp:Rating>3</xmp:Rating>", true, [&] { rewrite("<xmp:Rating>-1</xmp:Rating>"); }, 0, "-1",
       0},
      {"set, and another given here", "<xmp:Rating>3</xmp:Rating>", false,
       [&] { rewrite("<xmp:Rating>4</xmp:Rating>"); }, 2, "2", 2},
      {"taken out", "<xmp:Rating>3</xmp:Rating>", true, [&] { rewrite(""); }, 0, "3", 3},
      {"the file removed", "<xmp:Rating>3</xmp:Rating>", true, [&] { fs::remove(sidecar); }, 0, "3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sidecar);
    if (c.opened) WriteText(sidecar, testing::SidecarPacket(c.opened));
    SidecarRead r;
    ReadInto(r);
    std::string error;
    r.processor.m_contrast = -0.25f;
    if (c.editBefore) {
      ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    }
    c.change();
    if (c.givenHere) r.fields.rating = c.givenHere;
    r.processor.m_contrast = 0.125f;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    const std::string text = Read(sidecar);
    EXPECT_NE(text.find(std::string("<xmp:Rating>") + c.written + "</xmp:Rating>"), std::string::npos) << text;
    EXPECT_NE(text.find("<qvx:Contrast>0.125000</qvx:Contrast>"), std::string::npos) << text;
    EXPECT_EQ(r.held->m_rating, c.rating);
    SidecarRead back;
    ASSERT_EQ(ReadInto(back), SidecarReadResult::kRead);
    EXPECT_EQ(back.fields.rating, c.rating);
  }
}

TEST_F(SidecarTest, AFailedWriteIsReportedAndLeavesTheOldSidecar) {
  const fs::path sidecar = SidecarPathFor(image_);
  WriteText(sidecar, testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast>"));
  const std::string before = Read(sidecar);
  SidecarRead r;
  ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
  EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.5f);
  r.processor.m_contrast = -0.25f;
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  bool written = false;
  std::string error;
  if (geteuid() != 0) {
    written = WriteSidecarFile(*r.held, r.processor, r.fields, &error);
  } else {
    // The superuser writes into any folder: write as an ordinary user.
    fs::permissions(folder_.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(WriteSidecarFile(*r.held, r.processor, r.fields, &error) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become an ordinary user";
    written = WEXITSTATUS(status) == 1;
    error = "reported by the child";
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(sidecar), before);
}

TEST_F(SidecarTest, LegacyTemperatureAndSaturationOfVersionOne) {
  WriteText(SidecarPathFor(image_),
            testing::SidecarPacket("<qvx:Temperature>3500</qvx:Temperature><qvx:Saturation>0.85</qvx:Saturation>"
                                   "<qvx:Vibrance>0.5</qvx:Vibrance>"));
  SidecarRead r;
  ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
  EXPECT_FLOAT_EQ(r.processor.m_temperature, 3500.0f);
  EXPECT_FLOAT_EQ(r.processor.m_saturation, 1.0f);
  EXPECT_FLOAT_EQ(r.processor.m_vibrance, 0.25f);
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  const std::string text = Read(SidecarPathFor(image_));
  EXPECT_EQ(text.find("qvx:Temperature>"), std::string::npos);
  EXPECT_NE(text.find("qvx:TemperatureB>"), std::string::npos);

  // Version 2 keeps a saturation of 0.85.
  WriteText(SidecarPathFor(image_),
            testing::SidecarPacket("<qvx:Version>2</qvx:Version><qvx:Saturation>0.85</qvx:Saturation>"
                                   "<qvx:Vibrance>0.5</qvx:Vibrance>"));
  ColorProcessor second;
  ASSERT_EQ(ReadInto(second, r.fields, r.found, r.held), SidecarReadResult::kRead);
  EXPECT_FLOAT_EQ(second.m_saturation, 0.85f);
  EXPECT_FLOAT_EQ(second.m_vibrance, 0.5f);
}

TEST_F(SidecarTest, AberrationOutsideItsRangeReadsAsZeroAndHalfACropIsNotTaken) {
  struct Case {
    const char* carg;
    float expected;
  };
  for (const Case& c : {Case{"1.5", 0.0f}, Case{"-1", -1.0f}, Case{"0.25", 0.25f}}) {
    WriteText(SidecarPathFor(image_),
              testing::SidecarPacket(std::string("<qvx:CARG>") + c.carg +
                                     "</qvx:CARG><qvx:CenterX>10</qvx:CenterX>"
                                     "<qvx:ClipWidth>5</qvx:ClipWidth><qvx:ClipHeight>6</qvx:ClipHeight>"));
    SidecarRead r;
    ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
    EXPECT_FLOAT_EQ(r.fields.m_caRG, c.expected) << c.carg;
    EXPECT_FALSE(r.found.cropCenter);
    EXPECT_TRUE(r.found.cropSize);
    EXPECT_FLOAT_EQ(r.fields.cropHeight, 6.0f);
  }
}

TEST_F(SidecarTest, AnUnparseableOrEmptySidecarGivesANewObjectOfThisImage) {
  WriteText(SidecarPathFor(image_), "this is not xmp <<<");
  ColorProcessor processor;
  SidecarFields fields;
  SidecarFound found;
  std::shared_ptr<SidecarDocument> held = std::make_shared<SidecarDocument>(folder_ / "other.dng");
  bool parseFailed = false;
  EXPECT_EQ(ReadInto(processor, fields, found, held, &parseFailed), SidecarReadResult::kRead);
  EXPECT_TRUE(parseFailed);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Image(), image_);
  EXPECT_FLOAT_EQ(processor.m_saturation, 1.0f);

  WriteText(SidecarPathFor(image_), "");
  held = std::make_shared<SidecarDocument>(folder_ / "other.dng");
  EXPECT_EQ(ReadInto(processor, fields, found, held, &parseFailed), SidecarReadResult::kUnreadable);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Image(), image_);
}

TEST_F(SidecarTest, ABadValueEndsTheGuardedBlockButKeepsTheNamedValues) {
  WriteText(SidecarPathFor(image_),
            testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:Hue0>zebra</qvx:Hue0>"
                                   "<qvx:Sharpen>0.9</qvx:Sharpen><qvx:Brightness>oops</qvx:Brightness>"));
  SidecarRead r;
  ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
  EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.5f);
  EXPECT_FLOAT_EQ(r.processor.m_brightness, 1.0f);
  EXPECT_FALSE(r.found.m_sharpen);
  EXPECT_FLOAT_EQ(r.fields.m_sharpen, 0.2f);
}

// Elements nested this deep, as a hostile file would.
std::string NestedElements(int depth, const std::string& name = "rdf:Description", const std::string& attributes = "") {
  std::string text;
  text.reserve(size_t(depth) * (2 * name.size() + attributes.size() + 5));
  for (int i = 0; i < depth; ++i) text += "<" + name + attributes + ">";
  for (int i = 0; i < depth; ++i) text += "</" + name + ">";
  return text;
}

// A file another program wrote badly, or not a sidecar at all: the read
// warns, takes nothing from it and leaves it as it is; the first write keeps
// it beside the new sidecar, and a kept file is never replaced.
TEST_F(SidecarTest, AnUnreadableSidecarStaysAsItIsAndTheFirstWriteKeepsItAside) {
  const std::string packet = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><xmp:Rating>3</xmp:Rating>");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "this is not xml"},
      {"cut short", packet.substr(0, packet.size() / 2)},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x00\x01", 20)},
      {"resources nested 100,000 deep",
       testing::SidecarPacket(NestedElements(100000, "qvx:N", " rdf:parseType='Resource'"))},
  };
  const fs::path sidecar = SidecarPathFor(image_);
  const fs::path kept = KeptAsidePathFor(sidecar);
  EXPECT_EQ(kept.filename(), "photo.xmp.bad");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(sidecar, c.bytes);
    SidecarRead r;
    bool parseFailed = false;
    ASSERT_EQ(ReadInto(r.processor, r.fields, r.found, r.held, &parseFailed), SidecarReadResult::kRead);
    EXPECT_TRUE(parseFailed);
    EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.0f);
    EXPECT_EQ(r.fields.rating, 0);
    EXPECT_FALSE(r.found.temperature || r.found.tint);
    EXPECT_EQ(Read(sidecar), c.bytes);

    r.processor.m_contrast = -0.25f;
    std::string error;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    EXPECT_EQ(Read(kept), c.bytes);
    SidecarRead back;
    bool failedAgain = true;
    ASSERT_EQ(ReadInto(back.processor, back.fields, back.found, back.held, &failedAgain), SidecarReadResult::kRead);
    EXPECT_FALSE(failedAgain);
    EXPECT_FLOAT_EQ(back.processor.m_contrast, -0.25f);
    // Later writes of the same image replace only the new sidecar.
    r.processor.m_contrast = 0.75f;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    EXPECT_EQ(Read(kept), c.bytes);
    fs::remove(kept);
  }

  // Further unreadable files while others are kept: each goes to the next
  // free name, none is replaced, and the edits are written every time.
  WriteText(kept, "kept before");
  for (int number = 2; number <= 4; ++number) {
    SCOPED_TRACE(number);
    const std::string bytes = "also not xml " + std::to_string(number);
    WriteText(sidecar, bytes);
    SidecarRead r;
    ASSERT_EQ(ReadInto(r), SidecarReadResult::kRead);
    r.processor.m_contrast = 0.125f * float(number);
    std::string error;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    EXPECT_EQ(KeptAsidePathFor(sidecar, number).filename(), "photo.xmp.bad-" + std::to_string(number));
    EXPECT_EQ(Read(KeptAsidePathFor(sidecar, number)), bytes);
    SidecarRead back;
    ASSERT_EQ(ReadInto(back), SidecarReadResult::kRead);
    EXPECT_FLOAT_EQ(back.processor.m_contrast, 0.125f * float(number));
  }
  EXPECT_EQ(Read(kept), "kept before");
}

// A picture whose name is as long as the system allows, beside a sidecar
// that cannot be read: the kept-aside name loses the end of the stem, never
// inside a letter, keeps ".xmp.bad" ("-2" for the next), and the edits are
// stored. Shorter names are kept whole.
TEST_F(SidecarTest, TheKeptAsideNameOfALongPicturesSidecarIsCutToFit) {
  std::string accented;
  while (accented.size() < 250) accented += "\xC3\xA9";  // "é", two bytes
  const struct {
    const char* what;
    std::string stem;
    bool cut;
  } cases[] = {
      {"245 bytes, kept whole", std::string(245, 'p'), false},
      {"248 bytes", std::string(248, 'p'), true},
      {"251 bytes, the longest with a sidecar", std::string(251, 'p'), true},
      {"250 bytes of accented letters", accented, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = folder_ / (c.stem + ".dng");
    const fs::path sidecar = SidecarPathFor(image);
    for (int number = 1; number <= 2; ++number) {
      SCOPED_TRACE(number);
      const std::string bytes = "not a sidecar " + std::to_string(number);
      WriteText(sidecar, bytes);
      ColorProcessor processor;
      SidecarFields fields;
      SidecarFound found;
      std::shared_ptr<SidecarDocument> held;
      ReadSidecarFile(image, processor, fields, found, held, nullptr);
      processor.m_contrast = 0.25f * float(number);
      std::string error;
      ASSERT_TRUE(WriteSidecarFile(*held, processor, fields, &error)) << error;
      const fs::path kept = KeptAsidePathFor(sidecar, number);
      const std::string name = kept.filename().string();
      EXPECT_EQ(Read(kept), bytes) << name;
      EXPECT_LE(name.size(), 255u);
      EXPECT_EQ(name.size() < sidecar.filename().string().size() + 4 + (number > 1 ? 2 : 0), c.cut) << name;
      EXPECT_TRUE(name.ends_with(number == 1 ? ".xmp.bad" : ".xmp.bad-2")) << name;
      EXPECT_TRUE(platform::IsValidUtf8(name)) << name;
      EXPECT_EQ(name.substr(0, 200), c.stem.substr(0, 200));
      EXPECT_NE(Read(sidecar).find("<qvx:Contrast>" + std::to_string(0.25f * float(number)) + "</qvx:Contrast>"),
                std::string::npos);
    }
  }
}

// A sidecar that cannot be used, as a photographer meets it: text that is
// no XMP, a file cut short, markup nested past the limit, a file larger than
// any sidecar, a "Version" that is no number. Each read says why, with the
// file; a missing or empty sidecar, a good one, or a folder or a pipe under
// its name (which the write tells about) says nothing.
TEST_F(SidecarTest, ASidecarThatCannotBeUsedSaysWhyWithItsFile) {
  const fs::path sidecar = SidecarPathFor(image_);
  const std::string packet = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast>");
  const struct {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"text", [&] { WriteText(sidecar, "this is not xml"); }, "It is not well-formed XML"},
      {"cut short", [&] { WriteText(sidecar, packet.substr(0, packet.size() / 2)); }, "It is not well-formed XML"},
      {"nested past the limit",
       [&] { WriteText(sidecar, testing::SidecarPacket(NestedElements(100, "qvx:N", " rdf:parseType='Resource'"))); },
       "It holds more markup, or nests it deeper, than any sidecar (4000 elements and attributes, 64 levels)"},
      {"larger than any sidecar", [&] { WriteText(sidecar, packet + std::string(5 << 20, ' ')); },
       "It is larger than any sidecar (4 MB)"},
      {"a folder", [&] { fs::create_directories(sidecar); }, ""},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0); }, ""},
      {"a version that is no number",
       [&] { WriteText(sidecar, testing::SidecarPacket("<qvx:Version>two</qvx:Version>")); },
       "Its \"Version\" is not a number"},
      {"empty", [&] { WriteText(sidecar, ""); }, ""},
      {"missing", [] {}, ""},
      {"good", [&] { WriteText(sidecar, packet); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    SidecarRead r;
    std::string why = "left over";
    ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, nullptr, &why);
    EXPECT_EQ(why, c.reason.empty() ? std::string() : c.reason + ": " + sidecar.string());
    fs::remove_all(sidecar);
  }
}

// A sidecar another program wrote as "photo.XMP" beside "photo.CR2" (a card
// from a camera or a computer that writes names in capitals): the picture
// reads it, and its edits are written into it, with the other program's
// label; no second sidecar "photo.xmp" appears.
TEST_F(SidecarTest, ASidecarNamedInCapitalsIsThePicturesOwn) {
  const fs::path image = folder_ / "photo.CR2";
  const fs::path capitals = folder_ / "photo.XMP";
  WriteText(capitals, testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><xmp:Label>Red</xmp:Label>"));
  SidecarRead r;
  ASSERT_EQ(ReadSidecarFile(image, r.processor, r.fields, r.found, r.held, nullptr), SidecarReadResult::kRead);
  EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.5f);
  r.processor.m_contrast = 0.25f;
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  EXPECT_FALSE(fs::exists(folder_ / "photo.xmp"));
  const std::string written = Read(capitals);
  EXPECT_NE(written.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << written;
  EXPECT_NE(written.find("Red"), std::string::npos) << written;
}

// A sidecar that parses but holds one of the program's values as a list or
// a structure (another program's idea of it): the value is ignored as an
// unknown one would be, the values after it are still read, and the next
// write puts the program's own value in its place, so that the file stays
// readable and every later save works. Other programs' values stay.
TEST_F(SidecarTest, AListOrStructureWhereAValueBelongsIsIgnoredAndWrittenOver) {
  const std::string packet =
      "<xmp:Rating><rdf:Seq><rdf:li>4</rdf:li><rdf:li>5</rdf:li></rdf:Seq></xmp:Rating>"
      "<qvx:Contrast rdf:parseType='Resource'><qvx:Amount>0.5</qvx:Amount></qvx:Contrast>"
      "<qvx:Grayscale><rdf:Bag><rdf:li>True</rdf:li></rdf:Bag></qvx:Grayscale>"
      "<qvx:Version>2</qvx:Version><qvx:Brightness>2</qvx:Brightness><qvx:Angle>0.25</qvx:Angle>"
      "<qvx:Selection>True</qvx:Selection><qvx:CenterX>100</qvx:CenterX><qvx:CenterY>90</qvx:CenterY>"
      "<qvx:ClipWidth>80</qvx:ClipWidth><qvx:ClipHeight>60</qvx:ClipHeight><qvx:Foreign>kept</qvx:Foreign>";
  SidecarRead r;
  bool parseFailed = true;
  WriteText(SidecarPathFor(image_), testing::SidecarPacket(packet));
  ASSERT_EQ(ReadInto(r.processor, r.fields, r.found, r.held, &parseFailed), SidecarReadResult::kRead);
  EXPECT_FALSE(parseFailed);
  EXPECT_EQ(r.fields.rating, 0);
  EXPECT_FLOAT_EQ(r.processor.m_contrast, 0.0f);
  EXPECT_EQ(r.processor.m_grayscale, 0);
  EXPECT_FLOAT_EQ(r.processor.m_brightness, 2.0f);
  EXPECT_TRUE(r.found.angle);
  EXPECT_FLOAT_EQ(r.fields.angle, 0.25f);
  EXPECT_TRUE(r.found.cropSize && r.found.cropCenter && r.fields.cropSelection);

  r.fields.rating = 3;
  r.processor.m_contrast = -0.5f;
  std::string error;
  ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
  SidecarRead back;
  parseFailed = true;
  ASSERT_EQ(ReadInto(back.processor, back.fields, back.found, back.held, &parseFailed), SidecarReadResult::kRead);
  EXPECT_FALSE(parseFailed);
  EXPECT_EQ(back.fields.rating, 3);
  EXPECT_FLOAT_EQ(back.processor.m_contrast, -0.5f);
  EXPECT_FLOAT_EQ(back.fields.angle, 0.25f);
  const std::string text = Read(SidecarPathFor(image_));
  EXPECT_NE(text.find("<xmp:Rating>3</xmp:Rating>"), std::string::npos) << text;
  EXPECT_EQ(text.find("rdf:Seq"), std::string::npos) << text;
  EXPECT_NE(text.find("kept"), std::string::npos) << text;
  // And the write after it too.
  back.fields.rating = 1;
  EXPECT_TRUE(WriteSidecarFile(*back.held, back.processor, back.fields, &error)) << error;
}

TEST(SidecarNesting, CountsElementsAndNotTheMarkupAroundThem) {
  auto utf16 = [](const std::string& text) {
    std::string wide;
    for (char c : text) {
      wide += c;
      wide += '\0';
    }
    return wide;
  };
  const std::string flat = [] {
    std::string text = "<a>";
    for (int i = 0; i < 200; ++i) text += "<b x='1'/><c></c>";
    return text + "</a>";
  }();
  const struct {
    const char* what;
    std::string text;
    bool deeper;
  } cases[] = {
      {"64 deep", NestedElements(64), false},
      {"65 deep", NestedElements(65), true},
      {"200 siblings", flat, false},
      {"tags inside a comment", "<a><!--" + NestedElements(100) + "--></a>", false},
      {"tags inside CDATA", "<a><![CDATA[" + std::string(100, '<') + "b>]]></a>", false},
      {"a processing instruction", "<?xpacket begin='<<<<' id='x'?>" + NestedElements(10), false},
      {"a declaration with a subset", "<!DOCTYPE a [<!ENTITY e '<b><b><b>'>]>" + NestedElements(64), false},
      {"'/>' inside an attribute", NestedElements(65, "a", " t='/>'").substr(0, 65 * 10), true},
      {"UTF-16, 64 deep", utf16(NestedElements(64)), false},
      {"UTF-16, 65 deep", utf16(NestedElements(65)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(NestingDeeperThan(c.text, 64), c.deeper) << c.what;
}

TEST(SidecarMarkup, CountsElementsAndAttributesAndNotTheMarkupAroundThem) {
  const struct {
    const char* what;
    std::string text;
    int64_t elements, attributes;
  } cases[] = {
      {"elements and attributes", "<a x='1' y=\"2\"><b/><c z='a=b'></c></a>", 3, 3},
      {"spaces around '='", "<a x = '1'\n y\t=\"2\"/>", 1, 2},
      {"comments, CDATA, a processing instruction and a declaration",
       "<?xpacket begin='a=b' ?><!DOCTYPE a [<!ATTLIST a x CDATA 'y'>]><!-- <b c='1'/> -->"
       "<a><![CDATA[<b c='1'/>]]></a>",
       1, 0},
      {"cut inside a tag", "<a x='1'><b y='2'", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SidecarMarkup markup = MeasureMarkup(c.text);
    EXPECT_EQ(markup.elements, c.elements);
    EXPECT_EQ(markup.attributes, c.attributes);
  }
}

using testing::Characters;
using testing::Encoded;
using testing::kTextForms;
using testing::TextForm;
using testing::Utf8;

// A packet of the property elements, with a first property of its own.
std::u32string PacketWith(const std::u32string& first, const std::string& properties) {
  const std::string packet = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast>" + properties);
  const size_t at = packet.find("<qvx:Contrast>");
  return Characters(packet.substr(0, at)) + first + Characters(packet.substr(at));
}

// Property elements that make the packet's markup n in all.
std::string PropertiesToMarkup(int64_t n) {
  const SidecarMarkup packet = MeasureMarkup(testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast>"));
  const int64_t base = packet.elements + packet.attributes;
  std::string properties;
  for (int64_t i = base; i < n; ++i) properties += "<qvx:E" + std::to_string(i) + ">1</qvx:E" + std::to_string(i) + ">";
  return properties;
}

// Characters whose code units, read byte by byte, are "<!--" in either byte
// order: a counter that read them so would skip all that follows as a
// comment.
const std::u32string kForgedComment = {U'\u213C', U'\u2D2D', U'\u3C21', U'\u2D2D'};

// Every form is held to the same limits, counted on its characters: at the
// limit of nesting and of markup it passes, one past it does not, and
// characters whose bytes look like the start of a comment hide nothing.
TEST(SidecarMarkup, EveryEncodingIsHeldToTheSameLimits) {
  const std::string nested = NestedElements(kMaxSidecarNesting - 3, "qvx:N", " rdf:parseType='Resource'");
  const std::string deeper = NestedElements(kMaxSidecarNesting - 2, "qvx:N", " rdf:parseType='Resource'");
  const struct {
    const char* what;
    std::u32string text;
    int deepest;
    int64_t markup;
    bool within;
  } cases[] = {
      {"nesting at the limit", PacketWith(U"", nested), kMaxSidecarNesting, 0, true},
      {"nesting one past it", PacketWith(U"", deeper), kMaxSidecarNesting + 1, 0, false},
      {"markup at the limit", PacketWith(U"", PropertiesToMarkup(kMaxSidecarMarkup)), 0, kMaxSidecarMarkup, true},
      {"markup one past it", PacketWith(U"", PropertiesToMarkup(kMaxSidecarMarkup + 1)), 0, kMaxSidecarMarkup + 1,
       false},
      {"a forged comment before deep nesting", PacketWith(U"<qvx:Note>" + kForgedComment + U"</qvx:Note>", deeper),
       kMaxSidecarNesting + 1, 0, false},
      {"a forged comment before more markup",
       PacketWith(U"<qvx:Note>" + kForgedComment + U"</qvx:Note>", PropertiesToMarkup(kMaxSidecarMarkup)), 0,
       kMaxSidecarMarkup + 1, false},
  };
  for (const auto& c : cases) {
    for (const TextForm& form : kTextForms) {
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      const std::string bytes = Encoded(c.text, form);
      const SidecarMarkup markup = MeasureMarkup(bytes);
      if (c.deepest != 0) {
        EXPECT_EQ(markup.deepest, c.deepest);
      }
      if (c.markup != 0) {
        EXPECT_EQ(markup.elements + markup.attributes, c.markup);
      }
      EXPECT_EQ(SidecarMarkupWithinLimits(bytes), c.within);
    }
  }
}

// A sidecar in any form is read at the limits and refused one past them, as
// are the forged comments; one past them is warned about and left as it is. 45,000 nested
// elements in a UTF-16 sidecar of 3.6 MB behind a forged comment (which
// once ran the toolkit out of stack) are refused before it sees them.
TEST_F(SidecarTest, ASidecarInEveryEncodingIsReadWithinTheLimitsAndRefusedPastThem) {
  const std::u32string forged = U"<qvx:Note>" + kForgedComment + U"</qvx:Note>";
  const std::string deeper = NestedElements(kMaxSidecarNesting - 2, "qvx:N", " rdf:parseType='Resource'");
  const std::string deepest = NestedElements(45000, "qvx:N", " rdf:parseType='Resource'");
  const struct {
    const char* what;
    std::u32string text;
    bool read;
  } cases[] = {
      {"nesting at the limit",
       PacketWith(U"", NestedElements(kMaxSidecarNesting - 3, "qvx:N", " rdf:parseType='Resource'")), true},
      {"markup at the limit", PacketWith(U"", PropertiesToMarkup(kMaxSidecarMarkup)), true},
      {"nesting one past it", PacketWith(U"", deeper), false},
      {"markup one past it", PacketWith(U"", PropertiesToMarkup(kMaxSidecarMarkup + 1)), false},
      {"a forged comment before deep nesting", PacketWith(forged, deeper), false},
      {"a forged comment before more markup", PacketWith(forged, PropertiesToMarkup(kMaxSidecarMarkup)), false},
      {"a forged comment before 45,000 nested elements", PacketWith(forged, deepest), false},
  };
  const fs::path sidecar = SidecarPathFor(image_);
  for (const auto& c : cases) {
    for (const TextForm& form : kTextForms) {
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      const std::string bytes = Encoded(c.text, form);
      if (bytes.size() > kMaxSidecarBytes) continue;
      WriteText(sidecar, bytes);
      SidecarRead r;
      bool parseFailed = c.read;
      ReadInto(r.processor, r.fields, r.found, r.held, &parseFailed);
      EXPECT_EQ(parseFailed, !c.read);
      EXPECT_FLOAT_EQ(r.processor.m_contrast, c.read ? 0.5f : 0.0f);
      EXPECT_EQ(Read(sidecar), bytes);
    }
  }
}

// A sidecar another program wrote in UTF-32, which XMP allows (either byte
// order, with or without a byte-order mark and an XML declaration that says
// so), is read as its UTF-8 form: the brightness and the quarter turn it
// holds are the picture's, with no warning. The first edit writes it back in
// UTF-8 with the other program's label (letters of every length in UTF-8)
// kept, and nothing is set aside as unreadable.
TEST_F(SidecarTest, ASidecarInUtf32IsReadAsItsUtf8FormAndWrittenBackInUtf8) {
  const std::u32string label = U"Caf\u00E9 \u2192 \U0001F600";
  std::u32string text = Characters(testing::SidecarPacket(
      "<qvx:Brightness>1.5</qvx:Brightness><qvx:Angle>1.5707964</qvx:Angle><xmp:Label>L</xmp:Label>"));
  text.replace(text.find(U">L<") + 1, 1, label);
  const fs::path sidecar = SidecarPathFor(image_);
  const fs::path kept = KeptAsidePathFor(sidecar);
  WriteText(sidecar, Utf8(text));
  SidecarRead asUtf8;
  ASSERT_EQ(ReadInto(asUtf8), SidecarReadResult::kRead);
  ASSERT_FLOAT_EQ(asUtf8.processor.m_brightness, 1.5f);
  ASSERT_TRUE(asUtf8.found.angle);

  const char* const declarations[] = {"", "<?xml version=\"1.0\" encoding=\"UTF-32\"?>\n",
                                      "<?xml version='1.0' encoding = 'utf-32%s' standalone='yes'?>"};
  for (const TextForm& form : kTextForms) {
    if (form.unitBytes != 4) continue;
    for (const char* declaration : declarations) {
      std::string head = declaration;
      if (const size_t at = head.find("%s"); at != std::string::npos) head.replace(at, 2, form.bigEndian ? "be" : "le");
      SCOPED_TRACE(std::string(form.name) + (head.empty() ? "" : ", " + head));
      const std::string bytes = Encoded(Characters(head) + text, form);
      WriteText(sidecar, bytes);
      SidecarRead r;
      bool parseFailed = true;
      std::string why = "left over";
      ASSERT_EQ(ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, &parseFailed, &why),
                SidecarReadResult::kRead);
      EXPECT_FALSE(parseFailed);
      EXPECT_EQ(why, "");
      EXPECT_FLOAT_EQ(r.processor.m_brightness, 1.5f);
      EXPECT_TRUE(r.found.angle);
      EXPECT_FLOAT_EQ(r.fields.angle, asUtf8.fields.angle);
      EXPECT_EQ(Read(sidecar), bytes);

      r.processor.m_contrast = 0.25f;
      std::string error;
      ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
      EXPECT_FALSE(fs::exists(kept));
      const std::string written = Read(sidecar);
      EXPECT_EQ(written.find('\0'), std::string::npos) << "not written in UTF-8";
      EXPECT_NE(written.find("<xmp:Label>" + Utf8(label) + "</xmp:Label>"), std::string::npos) << written;
      EXPECT_NE(written.find("<qvx:Brightness>1.500000</qvx:Brightness>"), std::string::npos) << written;
      EXPECT_NE(written.find("<qvx:Angle>1.570796</qvx:Angle>"), std::string::npos) << written;
      SidecarRead back;
      ASSERT_EQ(ReadInto(back.processor, back.fields, back.found, back.held, &parseFailed), SidecarReadResult::kRead);
      EXPECT_FALSE(parseFailed);
      EXPECT_FLOAT_EQ(back.processor.m_brightness, 1.5f);
      EXPECT_FLOAT_EQ(back.processor.m_contrast, 0.25f);
      EXPECT_FLOAT_EQ(back.fields.angle, asUtf8.fields.angle);
    }
  }
}

// UTF-16 or UTF-32 that is no whole number of characters, or not what its
// declaration says it is, is refused as any text that is not XMP: warned
// about with the reason, read as nothing, left as it is and set aside by the
// first edit.
TEST_F(SidecarTest, AWideSidecarThatIsNotValidIsRefusedAndKeptAside) {
  const std::string packet = testing::SidecarPacket("<qvx:Brightness>1.5</qvx:Brightness>");
  const TextForm little = {"UTF-32LE", 4, false, false}, big = {"UTF-32BE", 4, true, true};
  const TextForm little16 = {"UTF-16LE", 2, false, true}, big16 = {"UTF-16BE", 2, true, false};
  auto declared = [&](const char* name, const TextForm& form) {
    return Encoded(Characters("<?xml version='1.0' encoding='" + std::string(name) + "'?>" + packet), form);
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"UTF-32 of no whole characters", Encoded(Characters(packet), little) + "\x20", "Its text is not valid Unicode"},
      {"UTF-16 of no whole characters", Encoded(Characters(packet), big16) + "\x20", "Its text is not valid Unicode"},
      {"UTF-32 declared UTF-8", declared("UTF-8", big), "It is not well-formed XML"},
      {"UTF-32 declared UTF-16", declared("UTF-16", little), "It is not well-formed XML"},
      {"UTF-16 declared UTF-8", declared("UTF-8", little16), "It is not well-formed XML"},
      {"UTF-16 declared UTF-32", declared("UTF-32", big16), "It is not well-formed XML"},
  };
  const fs::path sidecar = SidecarPathFor(image_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(sidecar, c.bytes);
    SidecarRead r;
    bool parseFailed = false;
    std::string why;
    ASSERT_EQ(ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, &parseFailed, &why),
              SidecarReadResult::kRead);
    EXPECT_TRUE(parseFailed);
    EXPECT_EQ(why, std::string(c.reason) + ": " + sidecar.string());
    EXPECT_FLOAT_EQ(r.processor.m_brightness, 1.0f);
    EXPECT_EQ(Read(sidecar), c.bytes);
    std::string error;
    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    EXPECT_EQ(Read(KeptAsidePathFor(sidecar)), c.bytes);
    fs::remove(KeptAsidePathFor(sidecar));
  }
}

// A sidecar's text gets the same answer in UTF-8, UTF-16 and UTF-32 of
// either byte order, with or without a byte-order mark: the same values, the
// same warning with the same reason or none, the same file kept aside or
// none, and the same sidecar written by the first edit. A mark alone holds
// no more than an empty file and is replaced without a word. U+0000 and the
// other controls, which XML cannot hold and the XMP toolkit reads as spaces
// in UTF-8, are spaces in every encoding, so that the photographer's
// settings are read rather than set aside for them. Surrogates and code
// points past U+10FFFF are no characters in any encoding.
TEST_F(SidecarTest, TheSameTextGetsTheSameAnswerInEveryEncoding) {
  const std::string properties = "<qvx:Brightness>1.5</qvx:Brightness><xmp:Label>@</xmp:Label>";
  // The packet with the characters in place of the label's "@".
  auto labelled = [&](const std::u32string& label, const std::string& head = "") {
    std::u32string text = Characters(head + testing::SidecarPacket(properties));
    text.replace(text.find(U">@<") + 1, 1, label);
    return text;
  };
  std::u32string between = labelled(U"x");
  between.insert(between.find(U"<xmp:Label>"), 1, U'\0');
  const std::string unicode = "Its text is not valid Unicode", xml = "It is not well-formed XML";
  const struct {
    const char* what;
    std::u32string text;
    SidecarReadResult result;
    std::string reason;  // empty when the read says nothing
    const char* label;   // as the first edit writes it back; null when nothing is read
  } cases[] = {
      {"settings", labelled(U"Caf\u00E9 \u2192 \U0001F600"), SidecarReadResult::kRead, "",
       "Caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
      {"a declaration of its own encoding", labelled(U"x", "<?xml version='1.0' encoding='%'?>"),
       SidecarReadResult::kRead, "", "x"},
      {"nothing, or a byte-order mark alone", U"", SidecarReadResult::kUnreadable, "", nullptr},
      {"U+0000 in a value", labelled(std::u32string{U'a', U'\0', U'b'}), SidecarReadResult::kRead, "", "a b"},
      {"U+0000 between elements", between, SidecarReadResult::kRead, "", "x"},
      {"controls in a value", labelled(std::u32string{U'a', 0x01, 0x1F, 0x7F, U'b'}), SidecarReadResult::kRead, "",
       "a   b"},
      {"a lone high surrogate", labelled(std::u32string{U'a', char32_t(0xD800), U'b'}), SidecarReadResult::kRead,
       unicode, nullptr},
      {"a lone low surrogate", labelled(std::u32string{char32_t(0xDFFF)}), SidecarReadResult::kRead, unicode, nullptr},
      {"a code point past U+10FFFF", labelled(std::u32string{char32_t(0x110000)}), SidecarReadResult::kRead, unicode,
       nullptr},
      {"U+FFFE, no XML character", labelled(U"\uFFFE"), SidecarReadResult::kRead, xml, nullptr},
      {"white space alone", U" \n", SidecarReadResult::kRead, xml, nullptr},
      {"text that is no XML", U"not a sidecar", SidecarReadResult::kRead, xml, nullptr},
  };
  const fs::path sidecar = SidecarPathFor(image_);
  const fs::path kept = KeptAsidePathFor(sidecar);
  for (const auto& c : cases) {
    std::string firstWritten;
    for (const TextForm& form : kTextForms) {
      if (!testing::Writable(c.text, form)) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      std::u32string text = c.text;
      if (const size_t at = text.find(U'%'); at != std::u32string::npos)
        text.replace(at, 1, Characters(testing::EncodingName(form)));
      const std::string bytes = Encoded(text, form);
      WriteText(sidecar, bytes);
      SidecarRead r;
      bool parseFailed = false;
      std::string why = "left over";
      EXPECT_EQ(ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, &parseFailed, &why), c.result);
      EXPECT_EQ(parseFailed, !c.reason.empty());
      EXPECT_EQ(why, c.reason.empty() ? "" : c.reason + ": " + sidecar.string());
      EXPECT_FLOAT_EQ(r.processor.m_brightness, c.label ? 1.5f : 1.0f);
      EXPECT_EQ(Read(sidecar), bytes);

      r.processor.m_contrast = 0.25f;
      std::string error;
      ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
      EXPECT_EQ(fs::exists(kept), !c.reason.empty());
      if (fs::exists(kept)) {
        EXPECT_EQ(Read(kept), bytes);
      }
      const std::string written = Read(sidecar);
      EXPECT_NE(written.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << written;
      if (c.label) {
        EXPECT_NE(written.find("<xmp:Label>" + std::string(c.label) + "</xmp:Label>"), std::string::npos) << written;
      }
      // The same text gives the same sidecar, whatever its encoding was.
      if (firstWritten.empty()) firstWritten = written;
      EXPECT_TRUE(written == firstWritten) << "not the sidecar the first form gave";
      fs::remove(kept);
      fs::remove(sidecar);
    }
  }
}

// The write of the document as a user who may not write the files and
// folders made read-only: as root (who may write anywhere) in a child
// process under the user "nobody", which sends the error back; otherwise
// as this user. False when the write failed.
bool WriteAsOrdinaryUser(SidecarDocument& document, const ColorProcessor& processor, const SidecarFields& fields,
                         std::string* error) {
  if (geteuid() != 0) return WriteSidecarFile(document, processor, fields, error);
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string reason;
    const bool written = WriteSidecarFile(document, processor, fields, &reason);
    if (write(channel[1], reason.data(), reason.size()) != ssize_t(reason.size())) _exit(3);
    _exit(written ? 1 : 0);
  }
  close(channel[1]);
  error->clear();
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) error->append(buffer, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not write as an ordinary user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Every file below the folder with its size and a digest of its bytes, and
// every link with where it leads, to see that nothing else changed.
std::map<fs::path, std::string> FolderContents(const fs::path& folder) {
  std::map<fs::path, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string& what = contents[entry.path()];
    if (entry.is_symlink()) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const std::string bytes = testing::FileText(entry.path());
      what = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return contents;
}

// A sidecar that is a symbolic link, as a photographer sets one up so that
// several pictures share one look: the picture reads the file at the end of
// the link, and its edit is written there through a temporary file beside
// that file, the link kept, so that another picture linked to the same file
// reads the edit too. An unreadable shared file is kept aside beside itself.
// A link that leads nowhere a sidecar can be written is told with the reason,
// the file and the link, and every file stays as it was: nothing is written
// anywhere but at the link's end.
TEST_F(SidecarTest, ALinkedSidecarIsWrittenWhereTheLinkLeads) {
  const fs::path looks = folder_ / "looks", shared = looks / "shared.xmp";
  const fs::path sidecar = SidecarPathFor(image_);
  const std::string packet = testing::SidecarPacket("<qvx:Brightness>1.5</qvx:Brightness><xmp:Label>Kept</xmp:Label>");
  const std::string linkedFrom = " (the sidecar " + sidecar.string() + " is a link to it)";
  const struct {
    const char* what;
    std::function<void()> make;  // beside the link made below
    fs::path link;               // where the sidecar's link leads
    fs::path end;                // the file written; empty when nothing may be
    float brightness;            // as read
    bool keptAside;              // the end could not be read, and is kept beside itself
    bool ordinaryUser;
    std::string error;
  } cases[] = {
      {"a relative link", [&] { WriteText(shared, packet); }, "looks/shared.xmp", shared, 1.5f, false, false, ""},
      {"an absolute link", [&] { WriteText(shared, packet); }, shared, shared, 1.5f, false, false, ""},
      {"a chain of links",
       [&] {
         WriteText(shared, packet);
         fs::create_symlink("../shared.xmp", looks / "middle" / "middle.xmp");
       },
       "looks/middle/middle.xmp", shared, 1.5f, false, false, ""},
      {"a link to a file not made yet", [] {}, "looks/new.xmp", looks / "new.xmp", 1.0f, false, false, ""},
      {"a link to a file that is no sidecar", [&] { WriteText(shared, "not xml"); }, shared, shared, 1.0f, true, false,
       ""},
      {"a link to a file that may not be written",
       [&] {
         WriteText(shared, packet);
         fs::permissions(shared, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       shared,
       {},
       1.5f,
       false,
       true,
       "Permission denied: " + shared.string() + linkedFrom},
      {"a link into a folder that may not be written",
       [&] {
         WriteText(shared, packet);
         fs::permissions(looks, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       shared,
       {},
       1.5f,
       false,
       true,
       "Permission denied: " + shared.string() + linkedFrom},
      {"a link into a folder that is not there",
       [] {},
       "gone/shared.xmp",
       {},
       1.0f,
       false,
       false,
       "No such file or directory: " + (folder_ / "gone/shared.xmp").string() + linkedFrom},
      {"a loop of links",
       [&] { fs::create_symlink("photo.xmp", folder_ / "other.xmp"); },
       "other.xmp",
       {},
       1.0f,
       false,
       false,
       "Too many levels of symbolic links: " + sidecar.string()},
      {"a link to a folder",
       [] {},
       "looks",
       {},
       1.0f,
       false,
       false,
       "It is a folder, not a file: " + looks.string() + linkedFrom},
      {"a link to a named pipe",
       [&] { ASSERT_EQ(mkfifo((looks / "pipe.xmp").c_str(), 0600), 0); },
       "looks/pipe.xmp",
       {},
       1.0f,
       false,
       false,
       "It is a named pipe (FIFO), not a file: " + (looks / "pipe.xmp").string() + linkedFrom},
      {"a link to the picture itself",
       [] {},
       "photo.dng",
       {},
       1.0f,
       false,
       false,
       "It is not named as a sidecar (.xmp) and is not written over: " + image_.string() + linkedFrom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(looks / "middle");
    WriteText(image_, "the picture's own bytes");
    c.make();
    fs::create_symlink(c.link, sidecar);
    SidecarRead r;
    ReadInto(r);
    EXPECT_FLOAT_EQ(r.processor.m_brightness, c.brightness);

    const std::map<fs::path, std::string> before = FolderContents(folder_);
    r.processor.m_contrast = 0.25f;
    std::string error;
    const bool written = c.ordinaryUser ? WriteAsOrdinaryUser(*r.held, r.processor, r.fields, &error)
                                        : WriteSidecarFile(*r.held, r.processor, r.fields, &error);
    EXPECT_EQ(written, c.error.empty());
    EXPECT_EQ(error, c.error);
    std::error_code noLink;
    EXPECT_EQ(fs::read_symlink(sidecar, noLink), c.link) << "the sidecar is no longer the link";
    fs::permissions(looks, fs::perms::owner_all, fs::perm_options::add);
    if (c.end.empty()) {
      EXPECT_EQ(FolderContents(folder_), before) << "a file was written, though it says it was not";
      continue;
    }
    const std::string text = Read(c.end);
    EXPECT_NE(text.find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos) << text;
    if (c.brightness != 1.0f) {
      EXPECT_NE(text.find("<xmp:Label>Kept</xmp:Label>"), std::string::npos) << text;
    }
    EXPECT_EQ(fs::exists(KeptAsidePathFor(c.end)), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(Read(KeptAsidePathFor(c.end)), "not xml");
    }
    // The link, the picture, the end and what was kept aside: no temporary
    // file is left, no file beside the link.
    std::map<fs::path, std::string> after = FolderContents(folder_);
    after.erase(c.end);
    after.erase(KeptAsidePathFor(c.end));
    std::map<fs::path, std::string> unchanged = before;
    unchanged.erase(c.end);
    EXPECT_EQ(after, unchanged);
    // Another picture linked to the same file reads the edit.
    fs::create_symlink(c.end, folder_ / "second.xmp");
    SidecarRead second;
    EXPECT_EQ(
        ReadSidecarFile(folder_ / "second.dng", second.processor, second.fields, second.found, second.held, nullptr),
        SidecarReadResult::kRead);
    EXPECT_FLOAT_EQ(second.processor.m_contrast, 0.25f);
    EXPECT_FLOAT_EQ(second.processor.m_brightness, c.brightness);
  }
}

// A named pipe, a device, a socket or a folder under the sidecar's own
// name (no link): the read says nothing, and the write is refused with what
// the name is and the path, as through a link; nothing replaces it, and no
// file is left beside it. (A pipe was read as empty and replaced by a file.)
// A kind the system does not let this user make (a device, without the
// right to make one) is skipped, saying so.
enum class NotAFile { kNamedPipe, kDevice, kSocket, kFolder };

class SidecarNameHoldingNoFile : public SidecarTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(SidecarNameHoldingNoFile, IsToldAndNothingReplacesIt) {
  const fs::path sidecar = SidecarPathFor(image_);
  WriteText(image_, "the picture's own bytes");
  struct Kind {
    const char* what;
    const char* reason;
    mode_t type;
    bool made;
  };
  const Kind kind = [&]() -> Kind {
    switch (GetParam()) {
      case NotAFile::kNamedPipe:
        return {"named pipe", "It is a named pipe (FIFO), not a file", S_IFIFO, ::mkfifo(sidecar.c_str(), 0600) == 0};
      case NotAFile::kDevice:
        return {"device", "It is a device, not a file", S_IFCHR,
                ::mknod(sidecar.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0};
      case NotAFile::kSocket: {
        const int fd = testing::BindUnixSocket(sidecar);
        if (fd >= 0) ::close(fd);
        return {"socket", "It is a socket, not a file", S_IFSOCK, fd >= 0};
      }
      case NotAFile::kFolder:
        return {"folder", "Is a directory", S_IFDIR, fs::create_directory(sidecar)};
    }
    return {"", "", 0, false};
  }();
  if (!kind.made) GTEST_SKIP() << "no " << kind.what << " can be made here";
  SidecarRead r;
  std::string why;
  ReadSidecarFile(image_, r.processor, r.fields, r.found, r.held, nullptr, &why);
  EXPECT_EQ(why, "");
  r.processor.m_contrast = 0.25f;
  std::string error;
  EXPECT_FALSE(WriteSidecarFile(*r.held, r.processor, r.fields, &error));
  EXPECT_EQ(error, std::string(kind.reason) + ": " + sidecar.string());
  struct stat info {};
  ASSERT_EQ(::lstat(sidecar.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IFMT, kind.type) << "something replaced it";
  EXPECT_EQ(FolderContents(folder_).size(), 2u) << "a file was left beside it";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SidecarNameHoldingNoFile,
                         ::testing::Values(NotAFile::kNamedPipe, NotAFile::kDevice, NotAFile::kSocket,
                                           NotAFile::kFolder),
                         [](const ::testing::TestParamInfo<NotAFile>& info) {
                           switch (info.param) {
                             case NotAFile::kNamedPipe:
                               return std::string("NamedPipe");
                             case NotAFile::kDevice:
                               return std::string("Device");
                             case NotAFile::kSocket:
                               return std::string("Socket");
                             case NotAFile::kFolder:
                               return std::string("Folder");
                           }
                           return std::string();
                         });

// A sidecar that is a symbolic link another program re-points, again and
// again, between a text that is no sidecar and a valid sidecar with its
// label, while the picture is read and its edits are written: what the
// write falls on decides, on that file, at the write. The valid sidecar is
// never kept aside and keeps its label; the text is kept aside only where
// the write falls on it. (Decided at the read and carried out on whatever
// the link led to at the write, the valid sidecar was kept aside, and
// replaced without its label, in 4 runs of 16.)
TEST_F(SidecarTest, OnlyAFileThatCannotItselfBeReadIsKeptAside) {
  const fs::path sidecar = SidecarPathFor(image_), valid = folder_ / "valid.xmp", text = folder_ / "text.xmp";
  WriteText(valid, testing::SidecarPacket("<qvx:Brightness>1.5</qvx:Brightness><xmp:Label>Kept</xmp:Label>"));
  fs::create_symlink("text.xmp", sidecar);
  // The other program, until the test ends, however it ends.
  struct Repointing {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Repointing() {
      stop = true;
      thread.join();
    }
  } repointing;
  repointing.thread = std::thread([&] {
    for (int turn = 0; !repointing.stop; ++turn) {
      const fs::path next = folder_ / ".link";
      std::error_code ignored;
      fs::create_symlink(turn % 2 ? "text.xmp" : "valid.xmp", next, ignored);
      fs::rename(next, sidecar, ignored);
    }
  });
  constexpr int kWrites = 300;
  int keptAside = 0;
  for (int write = 0; write < kWrites; ++write) {
    if (Read(text) != "not xml") WriteText(text, "not xml");
    SidecarRead r;
    ReadInto(r);
    r.processor.m_contrast = 0.001f * float(write);
    std::string error;
    EXPECT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    // A write that fell on the text replaced it, and only after keeping it aside.
    const bool fellOnText = Read(text) != "not xml";
    ASSERT_EQ(fs::exists(KeptAsidePathFor(text)), fellOnText)
        << (fellOnText ? "the text was written over without being kept aside" : "the text was kept aside, unwritten")
        << " at write " << write;
    if (fellOnText) {
      EXPECT_EQ(Read(KeptAsidePathFor(text)), "not xml");
      fs::remove(KeptAsidePathFor(text));
      ++keptAside;
    }
    ASSERT_FALSE(fs::exists(KeptAsidePathFor(valid))) << "the valid sidecar was kept aside at write " << write;
    ASSERT_NE(Read(valid).find("Kept"), std::string::npos) << "the valid sidecar lost its label at write " << write;
  }
  std::printf("%d of %d writes fell on the text and kept it aside\n", keptAside, kWrites);
  // Else the link never led to the text at a write, and the keeping aside
  // was not tried.
  EXPECT_GT(keptAside, 0);
}

// A sidecar that cannot be read, under its own name or shared through a
// link, when the new one cannot be written (the disk is full): the old file
// is back under its name, nothing is left beside it, the link still leads
// to it and the reason is told. The next write, once there is room, keeps it
// aside and writes the edit.
TEST_F(SidecarTest, AnUnreadableSidecarStaysUnderItsNameWhenTheNewOneCannotBeWritten) {
  const fs::path sidecar = SidecarPathFor(image_), shared = folder_ / "looks" / "shared.xmp";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "shared through a link" : "under its own name");
    fs::remove_all(folder_);
    fs::create_directories(shared.parent_path());
    const fs::path file = linked ? shared : sidecar;
    WriteText(file, "not xml");
    if (linked) fs::create_symlink("looks/shared.xmp", sidecar);
    SidecarRead r;
    ReadInto(r);
    r.processor.m_contrast = 0.25f;
    std::string error;
    {
      testing::FileSizeLimit full(64);
      EXPECT_FALSE(WriteSidecarFile(*r.held, r.processor, r.fields, &error));
    }
    EXPECT_EQ(error.rfind("File too large: " + file.string(), 0), 0u) << error;
    EXPECT_EQ(Read(sidecar), "not xml");
    EXPECT_EQ(Read(file), "not xml");
    EXPECT_FALSE(fs::exists(KeptAsidePathFor(file)));
    EXPECT_EQ(fs::is_symlink(sidecar), linked);

    ASSERT_TRUE(WriteSidecarFile(*r.held, r.processor, r.fields, &error)) << error;
    EXPECT_EQ(Read(KeptAsidePathFor(file)), "not xml");
    EXPECT_NE(Read(sidecar).find("<qvx:Contrast>0.250000</qvx:Contrast>"), std::string::npos);
    EXPECT_EQ(fs::is_symlink(sidecar), linked);
  }
}

// The XMP toolkit takes time that grows with the square of a sidecar's
// properties (minutes for 400,000 attributes): a sidecar of more elements
// and attributes than any real one holds, or larger than any, is refused
// before the toolkit sees it, warned about and left as it is; one within
// the limits is read.
TEST_F(SidecarTest, MoreMarkupThanTheLimitIsRefusedBeforeItIsParsed) {
  auto attributes = [](int64_t n) {
    std::string text =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:qvx='" +
        std::string(kSidecarNamespace) + "' qvx:Contrast='0.5'";
    for (int64_t i = 8; i < n; ++i) text += " qvx:A" + std::to_string(i) + "='1'";
    return text + "/></rdf:RDF></x:xmpmeta>";
  };
  auto elements = [](int64_t n) {
    std::string properties = "<qvx:Contrast>0.5</qvx:Contrast>";
    for (int64_t i = 9; i < n; ++i) properties += "<qvx:E" + std::to_string(i) + ">1</qvx:E" + std::to_string(i) + ">";
    return testing::SidecarPacket(properties);
  };
  std::string large = testing::SidecarPacket("<qvx:Contrast>0.5</qvx:Contrast><qvx:Note>");
  large += std::string(kMaxSidecarBytes, 'n') + "</qvx:Note>";
  const struct {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"attributes at the limit", attributes(kMaxSidecarMarkup), true},
      {"one attribute more", attributes(kMaxSidecarMarkup + 1), false},
      {"elements at the limit", elements(kMaxSidecarMarkup), true},
      {"one element more", elements(kMaxSidecarMarkup + 1), false},
      {"100,000 attributes", attributes(100000), false},
      {"larger than a sidecar can be", large, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SidecarMarkup markup = MeasureMarkup(c.text);
    if (c.read) {
      EXPECT_EQ(markup.elements + markup.attributes, kMaxSidecarMarkup);
    }
    const fs::path sidecar = SidecarPathFor(image_);
    WriteText(sidecar, c.text);
    SidecarRead r;
    bool parseFailed = !c.read;
    ReadInto(r.processor, r.fields, r.found, r.held, &parseFailed);
    EXPECT_EQ(parseFailed, !c.read);
    EXPECT_FLOAT_EQ(r.processor.m_contrast, c.read ? 0.5f : 0.0f);
    EXPECT_EQ(Read(sidecar), c.text);
  }
}

// Every number a file can hold is held to what the side panel allows: past
// an end it is that end, not a number (or not one once it is a float) it is
// the value of a fresh image.
TEST_F(SidecarTest, EveryNumberIsHeldWithinItsSlidersRange) {
  auto value = [](const SidecarRead& r, const std::string& name) -> float {
    const std::vector<CurvePoint>& curve = *r.processor.m_toneCurve;
    if (name == "Sharpen") return r.fields.m_sharpen;
    if (name == "NoiseFilterLuminance") return r.fields.m_noiseFilterLuminance;
    if (name == "NoiseFilterChrominance") return r.fields.m_noiseFilterChrominance;
    if (name == "CARG") return r.fields.m_caRG;
    if (name == "CAGB") return r.fields.m_caGB;
    const char* curveNames[] = {"Shadows", "Midtones", "Highlights"};
    const char* separatorNames[] = {"ShadowSeparator", "MidtoneSeparator", "HighlightSeparator"};
    for (int i = 0; i < 3; ++i) {
      if (name == curveNames[i]) return curve[size_t(i) + 1].y;
      if (name == separatorNames[i]) return curve[size_t(i) + 1].x;
    }
    const char* bandNames[] = {"Hue", "Saturation", "Luminance"};
    const std::vector<float>* bands[] = {r.processor.m_hueBands.get(), r.processor.m_saturationBands.get(),
                                         r.processor.m_luminanceBands.get()};
    for (int b = 0; b < 3; ++b) {
      const std::string prefix = bandNames[b];
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
          std::isdigit(static_cast<unsigned char>(name[prefix.size()]))) {
        return (*bands[b])[size_t(std::stoi(name.substr(prefix.size())))];
      }
    }
    for (const auto& [key, cell] : r.processor.m_properties)
      if (*key == name) return *cell;
    ADD_FAILURE() << "no value named " << name;
    return 0.0f;
  };
  auto text = [](float v) {
    std::ostringstream out;
    out.precision(9);
    out << v;
    return out.str();
  };
  for (const testing::SidecarNumber& number : testing::SidecarNumbers()) {
    struct Case {
      std::string text;
      float expected;
    };
    std::vector<Case> cases;
    for (const std::string& hostile : testing::NonFiniteTexts()) cases.push_back({hostile, number.absent});
    cases.push_back({text(number.minimum - 1), number.zeroOutside ? 0.0f : number.minimum});
    cases.push_back({text(number.maximum + 1), number.zeroOutside ? 0.0f : number.maximum});
    for (const Case& c : cases) {
      SidecarRead r;
      ASSERT_EQ(ReadPacket("<qvx:Version>2</qvx:Version><qvx:" + number.name + ">" + c.text + "</qvx:" + number.name +
                               "><qvx:Angle>0.5</qvx:Angle>",
                           r),
                SidecarReadResult::kRead);
      EXPECT_FLOAT_EQ(value(r, number.name), c.expected) << number.name << " = " << c.text;
      // A value that is no number ends nothing: what follows it is read.
      EXPECT_TRUE(r.found.angle) << number.name << " = " << c.text;
    }
  }

  // The temperature, the rating, the rotation and the crop.
  const struct {
    const char* properties;
    bool temperature;
    float kelvin;
  } temperatures[] = {
      {"<qvx:Temperature>NaN</qvx:Temperature>", false, 6500.0f},
      {"<qvx:Temperature>1e39</qvx:Temperature>", false, 6500.0f},
      {"<qvx:Temperature>-50</qvx:Temperature>", true, 2000.0f},
      {"<qvx:Temperature>1e30</qvx:Temperature>", true, 40000.0f},
      {"<qvx:TemperatureR>1</qvx:TemperatureR><qvx:TemperatureB>inf</qvx:TemperatureB>", false, 6500.0f},
      {"<qvx:TemperatureR>1e39</qvx:TemperatureR><qvx:TemperatureB>-1e39</qvx:TemperatureB>", false, 6500.0f},
  };
  for (const auto& t : temperatures) {
    SidecarRead r;
    ASSERT_EQ(ReadPacket(t.properties, r), SidecarReadResult::kRead);
    EXPECT_EQ(r.found.temperature, t.temperature) << t.properties;
    EXPECT_FLOAT_EQ(r.processor.m_temperature, t.kelvin) << t.properties;
  }
  const struct {
    const char* properties;
    int rating;
    bool angle, centre, size;
  } others[] = {
      {"<xmp:Rating>-1</xmp:Rating><qvx:Angle>1e39</qvx:Angle>", 0, false, false, false},
      {"<xmp:Rating>6</xmp:Rating><qvx:Angle>NaN</qvx:Angle><qvx:CenterX>inf</qvx:CenterX><qvx:CenterY>1</qvx:CenterY>",
       5, false, false, false},
      {"<xmp:Rating>3</xmp:Rating><qvx:ClipWidth>-5</qvx:ClipWidth><qvx:ClipHeight>5</qvx:ClipHeight>"
       "<qvx:CenterX>1</qvx:CenterX><qvx:CenterY>2</qvx:CenterY>",
       3, false, true, false},
      {"<qvx:ClipWidth>5</qvx:ClipWidth><qvx:ClipHeight>-1e39</qvx:ClipHeight><qvx:Angle>-0.25</qvx:Angle>", 0, true,
       false, false},
  };
  for (const auto& o : others) {
    SidecarRead r;
    ASSERT_EQ(ReadPacket(o.properties, r), SidecarReadResult::kRead);
    EXPECT_EQ(r.fields.rating, o.rating) << o.properties;
    EXPECT_EQ(r.found.angle, o.angle) << o.properties;
    EXPECT_EQ(r.found.cropCenter, o.centre) << o.properties;
    EXPECT_EQ(r.found.cropSize, o.size) << o.properties;
    EXPECT_TRUE(std::isfinite(r.fields.angle));
  }
}

// Only this program's own temperature and tint replace the camera's white
// balance; a sidecar with other things in it leaves it.
TEST_F(SidecarTest, OnlyTheProgramsOwnTemperatureAndTintAreAWhiteBalance) {
  const struct {
    const char* properties;
    bool temperature, tint;
  } cases[] = {
      {"<xmp:Rating>4</xmp:Rating>", false, false},
      {"<qvx:Contrast>0.5</qvx:Contrast><qvx:Sharpen>0.5</qvx:Sharpen>", false, false},
      {"<qvx:TemperatureR>1</qvx:TemperatureR><qvx:TemperatureG>1</qvx:TemperatureG>", false, false},
      {"<qvx:TemperatureR>1</qvx:TemperatureR><qvx:TemperatureB>0.5</qvx:TemperatureB>", true, false},
      {"<qvx:Temperature>4000</qvx:Temperature>", true, false},
      {"<qvx:Tint>0.25</qvx:Tint>", false, true},
  };
  for (const auto& c : cases) {
    SidecarRead r;
    ASSERT_EQ(ReadPacket(c.properties, r), SidecarReadResult::kRead);
    EXPECT_EQ(r.found.temperature, c.temperature) << c.properties;
    EXPECT_EQ(r.found.tint, c.tint) << c.properties;
  }
}

// Four turns of the button once stored "6.283185", which read back as a
// free angle just under a full turn and saved every later export a pixel
// larger each way, resampled. A turn read is its remainder of a full turn,
// and an angle within a hair of a quarter turn (six decimals, another
// program's rounding) is that quarter turn exactly; a free angle stays
// free. A turn written is its remainder too.
TEST_F(SidecarTest, ATurnIsItsRemainderOfAFullTurnAndNearAQuarterTurnIsThatQuarterTurn) {
  const float quarter = float(kQuarterTurn);
  const struct {
    const char* stored;
    float read;
  } cases[] = {
      {"6.283185", 0.0f},
      {"6.2831855", 0.0f},
      {"0.000000", 0.0f},
      {"1.570796", quarter},
      {"1.5707964", quarter},
      {"3.141593", 2 * quarter},
      {"4.712389", 3 * quarter},
      {"-1.570796", 3 * quarter},
      {"7.853982", quarter},
      {"-6.283185", 0.0f},
      {"0.25", 0.25f},
      {"1.5", 1.5f},
      {"-0.25", float(2 * M_PI - 0.25)},
  };
  for (const auto& c : cases) {
    SidecarRead r;
    ASSERT_EQ(ReadPacket(std::string("<qvx:Angle>") + c.stored + "</qvx:Angle>", r), SidecarReadResult::kRead);
    ASSERT_TRUE(r.found.angle) << c.stored;
    EXPECT_EQ(r.fields.angle, c.read) << c.stored;
  }
  // Written: four quarter turns as the buttons add them up are no turn.
  const struct {
    float angle;
    const char* written;
  } writes[] = {{float(4 * kQuarterTurn), "<qvx:Angle>0.000000</qvx:Angle>"},
                {float(-kQuarterTurn), "<qvx:Angle>4.712389</qvx:Angle>"},
                {0.25f, "<qvx:Angle>0.250000</qvx:Angle>"}};
  for (const auto& w : writes) {
    SidecarDocument document(image_);
    ColorProcessor processor;
    SidecarFields fields;
    fields.angle = w.angle;
    std::string error;
    ASSERT_TRUE(WriteSidecarFile(document, processor, fields, &error)) << error;
    EXPECT_NE(Read(SidecarPathFor(image_)).find(w.written), std::string::npos) << w.angle;
  }
}

}  // namespace
}  // namespace halvex
