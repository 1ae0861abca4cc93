// Fixtures whose tests run once in each of three time zones: a camera's date
// carries no zone, so what a file says and what is shown of it must be the
// same in all of them. The zones are given by their rules, so no zone
// database is needed: UTC; New York's, west of UTC with daylight saving
// (the dates of the tests fall in summer and in winter); Kiritimati's, 14
// hours east of UTC, across the date line from the first. The caller's zone
// comes back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace halvex::testing {

class EveryZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

inline constexpr const char* kZoneUtc = "UTC0";
inline constexpr const char* kZoneNewYork = "EST5EDT,M3.2.0,M11.1.0";
inline constexpr const char* kZoneKiritimati = "<+14>-14";

// The count of seconds a camera's date and time is kept as: from 1970-01-01
// 00:00:00 on the same clock, whatever the zone (the C library's own
// reckoning, not the decoder's).
inline int64_t camera_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return int64_t(timegm(&t));
}

}  // namespace halvex::testing

// Runs the fixture's TEST_P tests in each of the three zones.
#define HALVEX_IN_EVERY_ZONE(fixture)                                                                                  \
  INSTANTIATE_TEST_SUITE_P(Zones, fixture,                                                                             \
                           ::testing::Values(::halvex::testing::kZoneUtc, ::halvex::testing::kZoneNewYork,             \
                                             ::halvex::testing::kZoneKiritimati),                                      \
                           [](const ::testing::TestParamInfo<const char*>& info) {                                     \
                             return std::string(info.index == 0 ? "Utc" : info.index == 1 ? "NewYork" : "Kiritimati"); \
                           })
