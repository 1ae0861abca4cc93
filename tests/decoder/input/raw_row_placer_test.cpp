// Row placement over a span of raw columns: the same cells as one put per
// column, with the samples of visible columns only asked for; and over runs
// of a row that start at any column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "decoder/input/raw_row_placer.h"
#include "support/loader_harness.h"

namespace halvex {
namespace {

using test_support::LoaderHarness;

// One row of raw samples offered to the placer. raw_row and the offered columns count from the
// sensor's corner, margins included, so raw_row 3 under a top margin of 1 is visible row 2. count
// may stop short of raw_width.
struct SpanCase {
  const char* name;
  int raw_width, width, height, top, left;
  int half_size_shift;
  int raw_row;
  int count;  // raw columns offered
  uint32_t cfa_pattern = 0x16161616;
};

// Entries that leave out the last value keep the default cfa_pattern; the 9 and the 1 select the
// six-column and sixteen-column layouts.
const SpanCase kSpanCases[] = {
    {"whole row, no margins", 24, 24, 4, 0, 0, 0, 1, 24},
    {"left margin", 30, 24, 4, 0, 4, 0, 2, 30},
    {"span shorter than the margin and width", 40, 24, 4, 0, 6, 0, 0, 20},
    {"span inside the margin only", 40, 24, 4, 0, 6, 0, 0, 5},
    {"row above the visible rows", 30, 24, 4, 2, 4, 0, 1, 30},
    {"row below the visible rows", 30, 24, 4, 0, 4, 0, 4, 30},
    {"half-size buffer", 28, 24, 4, 1, 2, 1, 3, 28},
    {"filter colours past 48 columns", 100, 96, 2, 0, 4, 0, 1, 100},
    {"six-column layout past 48 columns", 205, 200, 8, 0, 5, 0, 5, 205, 9},
    {"sixteen-column layout past 48 columns", 131, 129, 20, 3, 2, 0, 17, 131, 1},
    {"fewer columns than one period", 7, 5, 2, 0, 1, 0, 1, 7, 9},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the struct's raw bytes.
void PrintTo(const SpanCase& s, std::ostream* os) { *os << s.name; }

void prepare_case(LoaderHarness& h, const SpanCase& s) {
  h.geometry(s.raw_width, s.height + s.top, s.width, s.height, s.top, s.left);
  h.d->cfa_pattern = s.cfa_pattern;
  // Any mix of colours 0 to 2 will do, since both decoders under comparison get the same table.
  // Row 0 comes out as 0 1 1 0 1 1 and row 1 as 2 0 0 2 0 0.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) h.d->xtrans_pattern[r][c] = uint8_t((r * 5 + c * c) % 3);
  h.d->half_size_shift = s.half_size_shift;
  h.file.assign(16, 0);
}

class RowSpanTest : public ::testing::TestWithParam<SpanCase> {};

// The reference is the decoder's own store of one sample, cell by cell.
TEST_P(RowSpanTest, StoresWhatTheSampleStoreStoresAskingForVisibleColumnsOnly) {
  const SpanCase& s = GetParam();
  auto prepare = [&](LoaderHarness& h) { prepare_case(h, s); };
  // Each column has its own value, so a sample stored one column off shows up as a difference.
  auto value = [](int64_t col) { return unsigned(1000 + 7 * col); };

  LoaderHarness one_by_one;
  prepare(one_by_one);
  one_by_one.run([&] {
    for (int64_t col = 0; col < s.count; ++col) one_by_one.d->place_raw_sample(s.raw_row, int(col), value(col));
  });

  LoaderHarness span;
  prepare(span);
  int64_t asked = 0;
  span.run([&] {
    RawRowPlacer placer(*span.d);
    placer.start_row(s.raw_row);
    placer.put_each(s.count, [&](int64_t col) {
      ++asked;
      EXPECT_GE(col, s.left);
      EXPECT_LT(col, s.left + s.width);
      return value(col);
    });
  });

  EXPECT_EQ(span.buffer, one_by_one.buffer);
  const int row = s.raw_row - s.top;
  // Offered columns that fall in [left, left + width). With 20 offered and a left margin of 6 that
  // is 20 - 6 = 14; with 5 offered it is 5 - 6, raised to 0.
  const int64_t visible =
      row < 0 || row >= s.height ? 0 : std::max(0, std::min(s.count, s.left + s.width) - std::max(0, s.left));
  EXPECT_EQ(asked, visible);
  // Two untouched buffers would also compare equal, so a case with visible columns must have
  // changed at least one cell.
  if (visible > 0) {
    EXPECT_NE(std::count(span.buffer.begin(), span.buffer.end(), LoaderHarness::kUntouched),
              std::ptrdiff_t(span.buffer.size()))
        << "nothing stored";
  }
}

// A row given as runs that start anywhere (as a decoder's rows fall across
// the raw rows): the same cells as one put per column.
TEST_P(RowSpanTest, RunsFromAnyColumnStoreWhatTheSampleStoreStores) {
  const SpanCase& s = GetParam();
  auto prepare = [&](LoaderHarness& h) { prepare_case(h, s); };
  std::vector<uint16_t> values(size_t(s.count));
  for (int64_t col = 0; col < s.count; ++col) values[size_t(col)] = uint16_t(1000 + 7 * col);

  LoaderHarness one_by_one;
  prepare(one_by_one);
  one_by_one.run([&] {
    for (int64_t col = 0; col < s.count; ++col)
      one_by_one.d->place_raw_sample(s.raw_row, int(col), values[size_t(col)]);
  });

  for (const int64_t cut : {int64_t{1}, int64_t{s.left} + 1, int64_t{s.count} / 3, int64_t{s.count} - 1}) {
    SCOPED_TRACE(cut);
    // A cut can lie past the row: 5 columns with a left margin of 6 give a cut of 7, held to 5,
    // which leaves the second run empty.
    const int64_t first = std::clamp<int64_t>(cut, 0, s.count);
    LoaderHarness runs;
    prepare(runs);
    runs.run([&] {
      RawRowPlacer placer(*runs.d);
      placer.start_row(s.raw_row);
      placer.put_run(0, values.data(), first);
      placer.put_run(first, values.data() + first, s.count - first);
    });
    EXPECT_EQ(runs.buffer, one_by_one.buffer);
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, RowSpanTest, ::testing::ValuesIn(kSpanCases), [](const auto& info) {
  // Test names may not hold spaces or punctuation: "left margin" becomes "left_margin". Case names
  // must still differ after this.
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace halvex
