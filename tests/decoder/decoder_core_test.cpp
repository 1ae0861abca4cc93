#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder.h"
#include "support/sample_files.h"
#include "support/tiff_builder.h"

namespace halvex {
namespace {

std::unique_ptr<Decoder> make_decoder(DecoderInstanceKind kind = DecoderInstanceKind::main) {
  return std::make_unique<Decoder>(kind);
}

// Feeds a byte string to a decoder as its input for the life of the object.
class InputFromBytes {
 public:
  InputFromBytes(Decoder& d, std::vector<uint8_t> bytes) : d_(d), bytes_(std::move(bytes)) {
    stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
    d_.input = DecoderInput(stream_);
  }
  ~InputFromBytes() {
    d_.input = DecoderInput();
    raw_stream_close(stream_);
  }

 private:
  Decoder& d_;
  std::vector<uint8_t> bytes_;
  RawFileStream* stream_;
};

TEST(FilterColor, BayerWordWrapsAtNegativePositions) {
  auto d = make_decoder();
  d->cfa_pattern = 0x94949494;
  EXPECT_EQ(d->filter_color(0, 0), 0);
  EXPECT_EQ(d->filter_color(0, 1), 1);
  EXPECT_EQ(d->filter_color(1, 0), 1);
  EXPECT_EQ(d->filter_color(1, 1), 2);
  // Positions outside the image continue the periodic layout.
  for (int row = -2; row < 10; ++row)
    for (int col = -2; col < 10; ++col)
      EXPECT_EQ(d->filter_color(row, col), d->filter_color(row + 8, col + 2)) << row << "," << col;
}

TEST(FilterColor, SixBySixLayoutAtNegativePositions) {
  auto d = make_decoder();
  d->cfa_pattern = 9;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) d->xtrans_pattern[r][c] = uint8_t((r * 6 + c) % 3);
  EXPECT_EQ(d->filter_color(-1, 0), d->xtrans_pattern[5][0]);
  EXPECT_EQ(d->filter_color(0, -2), d->xtrans_pattern[0][4]);
  // Far outside still lands inside the table.
  EXPECT_EQ(d->filter_color(-13, -7), d->xtrans_pattern[5][5]);
  EXPECT_EQ(d->filter_color(13, 7), d->xtrans_pattern[1][1]);
}

TEST(FilterColor, FixedSixteenBySixteenLayoutUsesTheMargins) {
  auto d = make_decoder();
  d->cfa_pattern = 1;
  EXPECT_EQ(d->filter_color(0, 0), 2);
  EXPECT_EQ(d->filter_color(0, 3), 3);
  EXPECT_EQ(d->filter_color(15, 15), 3);
  d->top_margin = 1;
  d->left_margin = 2;
  EXPECT_EQ(d->filter_color(0, 0), 0);  // row 1, column 2 of the layout
  EXPECT_EQ(d->filter_color(-1, -2), 2);
}

TEST(FindBytes, MatchesAndLengthLimits) {
  const uint8_t buffer[] = {'a', 'b', 'c', 'd'};
  const uint8_t cd[] = {'c', 'd'};
  const uint8_t whole[] = {'a', 'b', 'c', 'd'};
  const uint8_t longer[] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(Decoder::find_bytes(buffer, 4, cd, 2), buffer + 2);
  EXPECT_EQ(Decoder::find_bytes(buffer, 4, whole, 4), buffer);
  EXPECT_EQ(Decoder::find_bytes(buffer, 4, longer, 5), nullptr);
  EXPECT_EQ(Decoder::find_bytes(buffer, 3, cd, 2), nullptr);
}

TEST(FindTextNocase, IgnoresCase) {
  const char* text = "EASTMAN KODAK COMPANY";
  EXPECT_EQ(Decoder::find_text_nocase(text, "kodak"), text + 8);
  EXPECT_EQ(Decoder::find_text_nocase(text, "nikon"), nullptr);
  EXPECT_EQ(Decoder::find_text_nocase("", "a"), nullptr);
  EXPECT_EQ(Decoder::find_text_nocase(text, ""), text);
}

TEST(DataErrors, ReportedOncePerFileAndCounted) {
  auto d = make_decoder(DecoderInstanceKind::thumbnail);
  InputFromBytes in(*d, std::vector<uint8_t>(100, 0));
  d->input.seek(0x20, SEEK_SET);
  ::testing::internal::CaptureStderr();
  d->report_data_error();
  d->report_data_error();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": Corrupt data near 0x20\n");
  EXPECT_EQ(d->data_error_count, 2);

  // The next file starts again at 0 and reports its first error.
  d->identify_guarded();
  EXPECT_EQ(d->data_error_count, 0);
  d->input.seek(0, SEEK_END);
  ::testing::internal::CaptureStderr();
  d->report_data_error();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": Unexpected end of file\n");
  EXPECT_EQ(d->data_error_count, 1);
}

TEST(DataErrors, MainInstancePrintsNothing) {
  auto d = make_decoder(DecoderInstanceKind::main);
  InputFromBytes in(*d, std::vector<uint8_t>(10, 0));
  ::testing::internal::CaptureStderr();
  d->report_data_error();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d->data_error_count, 1);
}

TEST(Guard, AccessViolationBecomesIntOneWithTheFilterLines) {
  auto d = make_decoder();
  d->image_width = 4;
  d->image_height = 4;
  std::vector<uint16_t> pixels(4 * 4 * 4);
  d->image = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
  d->image_capacity = 16;
  EXPECT_NE(d->image_pixel(3, 3), nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int thrown = 0;
  try {
    Decoder::guarded_call([&] { d->image_pixel(4, 0)[0] = 1; });
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "in filter.\ncaught AV as expected.\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(thrown, 1);
}

TEST(Guard, OtherExceptionsPassUnchanged) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(Decoder::guarded_call([] { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "in filter.\ndidn't catch AV, unexpected.\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Guard, CheckAllocationAbandonsTheFile) {
  auto d = make_decoder();
  int marker = 0;
  EXPECT_NO_THROW(d->check_allocation(&marker, "ljpeg_start()"));
  EXPECT_THROW(d->check_allocation(nullptr, "ljpeg_start()"), int);
}

TEST(Guard, StateIsReusableAfterAnAbandonedFile) {
  auto d = make_decoder();
  InputFromBytes first(*d, {'I', 'I', '*', 0});
  // A file abandoned half-way leaves partial state behind ...
  std::strcpy(d->make, "Leftover");
  d->raw_width = 1234;
  d->cfa_pattern = 0x94949494;
  d->data_error_count = 7;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(Decoder::guarded_call([&] { d->require(false); }), int);
  ::testing::internal::GetCapturedStderr();
  // ... and the next identification starts from the reset values.
  InputFromBytes second(*d, {'M', 'M', 0, '*'});
  d->identify_guarded();
  EXPECT_STREQ(d->make, "");
  EXPECT_EQ(d->raw_width, 0);
  EXPECT_EQ(d->cfa_pattern, 0xFFFFFFFFu);
  EXPECT_EQ(d->data_error_count, 0);
  EXPECT_EQ(d->file_header[0], 'M');
  EXPECT_EQ(d->write_thumb, &Decoder::jpeg_thumb);
}

// A small mosaic DNG; with a linearization table when `curve` is not empty.
std::vector<uint8_t> mosaic_dng(const std::vector<uint16_t>& curve) {
  testing::TiffBuilder t;
  testing::TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {64}).longs(257, {32}).shorts(258, {16}).shorts(259, {1});
  e.shorts(262, {32803}).ascii(271, "Maker").ascii(272, "Model");
  e.longs(273, {4096}).shorts(277, {1}).longs(278, {32}).longs(279, {64 * 32 * 2});
  e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
  e.bytes(50706, {1, 4, 0, 0});
  if (!curve.empty()) e.shorts(50712, curve);
  t.blob(4096, std::vector<uint8_t>(64 * 32 * 2, 0x21));
  return t.build();
}

void identify(Decoder& d, const std::vector<uint8_t>& bytes) {
  testing::DecoderFile file(d, bytes);
  d.identify_guarded();
}

// A file opened once as an instance of the kind reads it (a memory stream,
// or a C file stream for the thumbnail instance), to be handed to several
// instances: what a walk keeps of its input is then the same for each.
class OpenedFile {
 public:
  OpenedFile(const std::vector<uint8_t>& bytes, DecoderInstanceKind kind) : bytes_(bytes) {
    if (bytes_.empty()) bytes_.resize(1);
    if (kind == DecoderInstanceKind::thumbnail) {
      file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
      if (file_) input_ = DecoderInput(file_);
    } else {
      stream_ = raw_stream_open_memory(bytes_.data(), int32_t(bytes_.size()));
      if (stream_) input_ = DecoderInput(stream_);
    }
  }
  ~OpenedFile() {
    if (stream_) raw_stream_close(stream_);
    if (file_) std::fclose(file_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // Identifies the file in the instance; a file given up part way leaves
  // its state.
  void identify(Decoder& d) const {
    d.input = input_;
    try {
      d.identify_guarded();
    } catch (int) {
    }
    d.input = DecoderInput();
  }

 private:
  std::vector<uint8_t> bytes_;
  FILE* file_ = nullptr;
  RawFileStream* stream_ = nullptr;
  DecoderInput input_;
};

void identify_each(const std::vector<uint8_t>& bytes, const std::vector<Decoder*>& decoders) {
  const OpenedFile file(bytes, decoders[0]->kind());
  for (Decoder* d : decoders) file.identify(*d);
}

// Where two instances' file state differs: the byte offset into the file's
// plain values of the first difference, or the table that differs; empty
// when every value a file can set is the same.
// Where the file's values end: the padding after the last of them is no
// value (and the reset, which copies values, leaves it). A class built on
// them puts its first byte there.
size_t end_of_file_values() {
  struct After : DecoderFileValues {
    char first = 0;
  };
  static const size_t end = [] {
    const auto probe = std::make_unique<After>();
    return size_t(reinterpret_cast<const char*>(&probe->first) -
                  reinterpret_cast<const char*>(static_cast<const DecoderFileValues*>(probe.get())));
  }();
  return end;
}

std::string file_state_difference(const Decoder& a, const Decoder& b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(static_cast<const DecoderFileValues*>(&a));
  const auto* pb = reinterpret_cast<const uint8_t*>(static_cast<const DecoderFileValues*>(&b));
  const size_t end = end_of_file_values();
  std::string ranges;
  int shown = 0;
  for (size_t i = 0; i < end && shown < 16; ++i) {
    if (pa[i] == pb[i]) continue;
    size_t last = i;
    while (last + 1 < end && pa[last + 1] != pb[last + 1]) ++last;
    ranges += (shown++ ? ", " : "") + std::to_string(i) + (last > i ? "-" + std::to_string(last) : "");
    i = last;
  }
  if (!ranges.empty()) return "the file values differ at bytes " + ranges + " of " + std::to_string(end);
  const HueSatMap &ma = a.hue_sat_map, &mb = b.hue_sat_map;
  if (ma.hue_divisions != mb.hue_divisions || ma.saturation_divisions != mb.saturation_divisions ||
      ma.value_divisions != mb.value_divisions || ma.table1 != mb.table1 || ma.table2 != mb.table2)
    return "the hue/saturation maps differ";
  if (a.exif_tags.size() != b.exif_tags.size()) return "the captured EXIF tags differ in number";
  for (size_t i = 0; i < a.exif_tags.size(); ++i) {
    const CapturedExifTag &x = a.exif_tags[i], &y = b.exif_tags[i];
    if (x.tag != y.tag || x.type != y.type || x.count != y.count || x.length != y.length || x.value != y.value)
      return "captured EXIF tag " + std::to_string(i) + " differs";
  }
  if (a.loader_frame != b.loader_frame) return "the loader frames differ";
  return {};
}

// Every field the reset sets, and the whole curve, as a fresh instance has them.
void expect_same_identification_state(const Decoder& used, const Decoder& fresh) {
  EXPECT_EQ(file_state_difference(used, fresh), "");
}

// A file's date belongs to it: the next file without one has no date, text
// or time, whichever instance read it.
TEST(Reset, TheNextFileKeepsNoDateOfTheFileBefore) {
  testing::TiffBuilder dated;
  testing::TiffDir& exif = dated.detached();
  exif.ascii(36867, "2019:07:14 18:30:05");
  dated.ifd().longs(256, {64}).longs(257, {32}).ascii(271, "Maker").pointer(34665, exif);
  for (const DecoderInstanceKind kind : {DecoderInstanceKind::main, DecoderInstanceKind::calibration}) {
    auto d = make_decoder(kind);
    identify(*d, dated.build());
    ASSERT_STREQ(d->timestamp_text, "2019:07:14 18:30:05");
    ASSERT_GT(d->capture_time, 0);
    identify(*d, mosaic_dng({}));
    EXPECT_STREQ(d->timestamp_text, "");
    EXPECT_EQ(d->capture_time, 0);
  }
}

// The curve is refilled in one block: whatever a file or a loader left in
// it, the next file starts from the identity curve, as on a fresh instance.
TEST(Reset, UsedInstanceStartsTheNextFileAsAFreshOne) {
  struct Case {
    const char* name;
    std::vector<uint16_t> first_curve;  // the first file's linearization table
    bool loader_wrote_curve;            // every entry changed after identification
  };
  const Case cases[] = {
      {"linearization_table", {0, 100, 200, 300}, false},
      {"curve_written_by_a_loader", {}, true},
      {"both", {7, 7, 9}, true},
  };
  const std::vector<uint8_t> plain = mosaic_dng({});
  for (const DecoderInstanceKind kind : {DecoderInstanceKind::main, DecoderInstanceKind::thumbnail}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto used = make_decoder(kind);
      identify(*used, mosaic_dng(c.first_curve));
      if (!c.first_curve.empty()) {
        ASSERT_EQ(used->tone_curve[1], c.first_curve[1]);
      }
      if (c.loader_wrote_curve) {
        for (int i = 0; i < 65536; ++i) used->tone_curve[i] = uint16_t(65535 - i);
      }
      ASSERT_NE(used->tone_curve[4095], 4095);

      auto fresh = make_decoder(kind);
      used->reset_identification_fields();
      fresh->reset_identification_fields();
      expect_same_identification_state(*used, *fresh);
      for (int i = 0; i < 65536; i += 4369) EXPECT_EQ(fresh->tone_curve[i], i);

      identify_each(plain, {used.get(), fresh.get()});
      ASSERT_EQ(fresh->load_raw, &Decoder::packed_dng_load_raw);
      expect_same_identification_state(*used, *fresh);
    }
  }
}

// A DNG that sets much of what a file can: two colour matrices (the second
// the identity, as some converters write it), both calibrations, an analog
// balance, an as-shot neutral and white, orientation 6, a default crop, a
// scale, a baseline exposure, blacks in a block with row and column deltas
// beside masked columns, a linearization table, a hue/saturation map and a
// dated EXIF directory with the exposure.
std::vector<uint8_t> dng_setting_much() {
  testing::TiffBuilder t;
  testing::TiffDir& exif = t.detached();
  exif.ascii(36867, "2021:03:04 05:06:07").rationals(33434, {{1, 250}}).rationals(33437, {{28, 10}});
  exif.shorts(34855, {800}).shorts(37385, {1}).rationals(37386, {{50, 1}});
  testing::TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {80}).longs(257, {40}).shorts(258, {16}).shorts(259, {1});
  e.shorts(262, {32803}).ascii(271, "Maker One").ascii(272, "First Model").shorts(274, {6});
  e.longs(273, {8192}).shorts(277, {1}).longs(278, {40}).longs(279, {80 * 40 * 2});
  e.ascii(315, "An Owner").pointer(34665, exif);
  e.shorts(33421, {2, 2}).bytes(33422, {1, 0, 2, 1});
  e.bytes(50706, {1, 4, 0, 0});
  e.shorts(50712, {0, 10, 40, 90, 160, 250, 360, 490, 640, 810, 1000});
  e.shorts(50713, {2, 2}).longs(50714, {60, 61, 62, 63});
  e.srationals(50715, {{2, 1}, {4, 1}, {6, 1}, {8, 1}}).srationals(50716, {{1, 1}, {3, 1}});
  e.longs(50717, {1000});
  e.rationals(50718, {{3, 2}, {1, 1}}).longs(50719, {4, 2}).longs(50720, {60, 30});
  e.srationals(50721, {{7, 10}, {-1, 10}, {-1, 10}, {-3, 10}, {11, 10}, {2, 10}, {0, 1}, {1, 10}, {6, 10}});
  e.srationals(50722, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
  e.srationals(50723, {{11, 10}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {9, 10}});
  e.srationals(50724, {{12, 10}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {8, 10}});
  e.rationals(50727, {{11, 10}, {1, 1}, {9, 10}}).rationals(50728, {{5, 10}, {10, 10}, {7, 10}});
  e.srationals(50730, {{1, 2}});
  e.longs(50829, {0, 8, 40, 80}).longs(50830, {0, 0, 40, 8});
  e.longs(50937, {2, 1, 1}).floats(50938, {1, 1, 1, 2, 1, 1}).floats(50939, {3, 1, 1, 4, 1, 1});
  t.blob(8192, std::vector<uint8_t>(80 * 40 * 2, 0x02));
  return t.build();
}

// A DNG with ColorMatrix1 alone (as phones and converters write them),
// mirrored (orientation 2), and nothing else of the above.
std::vector<uint8_t> dng_with_one_matrix() {
  testing::TiffBuilder t;
  testing::TiffDir& e = t.ifd();
  e.longs(254, {0}).longs(256, {64}).longs(257, {32}).shorts(258, {16}).shorts(259, {1});
  e.shorts(262, {32803}).ascii(271, "Maker Two").ascii(272, "Second Model").shorts(274, {2});
  e.longs(273, {4096}).shorts(277, {1}).longs(278, {32}).longs(279, {64 * 32 * 2});
  e.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}).bytes(50706, {1, 4, 0, 0});
  e.srationals(50721, {{9, 10}, {-2, 10}, {-1, 10}, {-3, 10}, {12, 10}, {1, 10}, {0, 1}, {2, 10}, {7, 10}});
  t.blob(4096, std::vector<uint8_t>(64 * 32 * 2, 0x11));
  return t.build();
}

// The files the test goes through: the two above and, where the sample
// folder is, every camera file in it (identification reads them whole
// whatever their size).
std::vector<std::pair<std::string, std::vector<uint8_t>>> files_of_every_kind() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"dng setting much", dng_setting_much()},
                                                                     {"dng with one matrix", dng_with_one_matrix()}};
  std::error_code error;
  std::vector<std::filesystem::path> samples;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HALVEX_SAMPLES_DIR, error)) {
    const std::string name = entry.path().filename().string();
    const bool other = name.ends_with(".md") || name.ends_with(".tsv") || name.ends_with(".txt") ||
                       name.ends_with(".png") || name.ends_with(".gz");
    if (entry.is_regular_file() && !other) samples.push_back(entry.path());
  }
  std::sort(samples.begin(), samples.end());
  for (const auto& path : samples) files.emplace_back(path.filename().string(), testing::read_file(path));
  return files;
}

// Each picture stands alone: whatever file an instance read before (any
// camera's, one given up part way, or one whose every value was left at
// nonsense), identifying the next file leaves every value a file can set
// as a fresh instance leaves it for that file. Values left by the file
// before (a second colour matrix, an orientation, a date) once coloured,
// turned and dated the next picture.
TEST(Reset, EveryValueStartsFromItsDefaultWhateverTheFileBefore) {
  const auto files = files_of_every_kind();
  ::testing::internal::CaptureStderr();
  for (const DecoderInstanceKind kind :
       {DecoderInstanceKind::main, DecoderInstanceKind::calibration, DecoderInstanceKind::thumbnail}) {
    std::vector<std::unique_ptr<OpenedFile>> opened;
    for (const auto& file : files) opened.push_back(std::make_unique<OpenedFile>(file.second, kind));
    auto fresh = make_decoder(kind);
    auto used = make_decoder(kind);
    fresh->hue_sat_map_enabled = used->hue_sat_map_enabled = kind != DecoderInstanceKind::thumbnail;
    for (size_t next = 0; next < files.size(); ++next) {
      opened[next]->identify(*fresh);
      for (size_t before = 0; before <= files.size(); ++before) {
        std::string before_name = "nonsense in every value";
        if (before < files.size()) {
          before_name = files[before].first;
          opened[before]->identify(*used);
        } else {
          std::memset(static_cast<void*>(static_cast<DecoderFileValues*>(used.get())), 0xA5, sizeof(DecoderFileValues));
        }
        opened[next]->identify(*used);
        EXPECT_EQ(file_state_difference(*used, *fresh), "")
            << files[next].first << " after " << before_name << " (instance " << int(kind) << ")";
      }
    }
  }
  ::testing::internal::GetCapturedStderr();
}

TEST(Instances, ThreeInstancesWorkAtOnceOnThreeThreads) {
  Decoder* instances[3] = {&main_decoder(), &calibration_decoder(), &thumbnail_decoder()};
  EXPECT_EQ(instances[0]->kind(), DecoderInstanceKind::main);
  EXPECT_EQ(instances[1]->kind(), DecoderInstanceKind::calibration);
  EXPECT_EQ(instances[2]->kind(), DecoderInstanceKind::thumbnail);
  const std::vector<uint8_t> files[3] = {
      {'I', 'I', '*', 0, 1, 2, 3, 4}, {'M', 'M', 0, '*', 5, 6, 7, 8}, {'A', 'B', 'C', 'D', 9, 10, 11, 12}};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      Decoder& d = *instances[t];
      InputFromBytes in(d, files[t]);
      d.byte_order = 0x4D4D;
      for (int i = 0; i < 200; ++i) {
        d.identify_guarded();
        d.input.seek(4, SEEK_SET);
        const uint16_t value = d.read_u16();
        const uint16_t want = d.byte_order == 0x4949 ? uint16_t(files[t][4] | files[t][5] << 8)
                                                     : uint16_t(files[t][4] << 8 | files[t][5]);
        // Each instance keeps its own file's header and byte order.
        if (d.file_header[0] != files[t][0] || d.file_header[4] != files[t][4] || value != want) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Routines, EveryLoaderAndPreviewWriterHasAName) {
  EXPECT_STREQ(decoder_routine_name(&Decoder::unpacked_load_raw), "unpacked_load_raw");
  EXPECT_STREQ(decoder_routine_name(&Decoder::jpeg_thumb), "jpeg_thumb");
  EXPECT_EQ(decoder_routine_name(nullptr), nullptr);
  EXPECT_EQ(decoder_routine_by_name("quicktake_load_raw"), &Decoder::quicktake_load_raw);
  EXPECT_EQ(decoder_routine_by_name("no_such_load_raw"), nullptr);
#define HALVEX_CHECK_NAME(n) EXPECT_EQ(decoder_routine_by_name(#n), &Decoder::n);
  HALVEX_RAW_LOADERS(HALVEX_CHECK_NAME)
  HALVEX_PREVIEW_WRITERS(HALVEX_CHECK_NAME)
#undef HALVEX_CHECK_NAME
}

}  // namespace
}  // namespace halvex
