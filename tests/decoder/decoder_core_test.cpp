#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder.h"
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

// Every field the reset sets, and the whole curve, as a fresh instance has them.
void expect_same_identification_state(const Decoder& used, const Decoder& fresh) {
  EXPECT_EQ(std::memcmp(used.tone_curve, fresh.tone_curve, sizeof used.tone_curve), 0);
  EXPECT_STREQ(used.make, fresh.make);
  EXPECT_STREQ(used.model, fresh.model);
  EXPECT_EQ(used.raw_width, fresh.raw_width);
  EXPECT_EQ(used.raw_height, fresh.raw_height);
  EXPECT_EQ(used.width, fresh.width);
  EXPECT_EQ(used.height, fresh.height);
  EXPECT_EQ(used.cfa_pattern, fresh.cfa_pattern);
  EXPECT_EQ(used.load_raw, fresh.load_raw);
  EXPECT_EQ(used.write_thumb, fresh.write_thumb);
  EXPECT_EQ(used.black_level, fresh.black_level);
  EXPECT_EQ(used.white_level, fresh.white_level);
  EXPECT_EQ(std::memcmp(used.channel_black, fresh.channel_black, sizeof used.channel_black), 0);
  EXPECT_EQ(std::memcmp(used.white_block, fresh.white_block, sizeof used.white_block), 0);
  EXPECT_EQ(std::memcmp(used.masked_areas, fresh.masked_areas, sizeof used.masked_areas), 0);
  EXPECT_EQ(std::memcmp(used.camera_multipliers, fresh.camera_multipliers, sizeof used.camera_multipliers), 0);
  EXPECT_EQ(std::memcmp(used.pre_multipliers, fresh.pre_multipliers, sizeof used.pre_multipliers), 0);
  EXPECT_EQ(std::memcmp(used.rgb_from_camera, fresh.rgb_from_camera, sizeof used.rgb_from_camera), 0);
  EXPECT_EQ(used.data_error_count, fresh.data_error_count);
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

      identify(*used, plain);
      identify(*fresh, plain);
      ASSERT_EQ(fresh->load_raw, &Decoder::packed_dng_load_raw);
      expect_same_identification_state(*used, *fresh);
    }
  }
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
