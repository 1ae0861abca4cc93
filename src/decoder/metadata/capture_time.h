// Capture times as the decoder keeps them: the camera's wall-clock date and
// time counted in seconds from 1970-01-01 00:00:00 of the same clock. A
// camera's date carries no zone, so no zone of the machine enters: the same
// file gives the same count, and is shown at the same time, everywhere.
#pragma once

#include <algorithm>
#include <cstdint>

namespace halvex {

// The count of a date and time; fields beyond their range carry into the
// next larger one (month 12 of a year is January of the next, 0-based
// months). Fields far outside any calendar only need to stay outside it.
inline int64_t capture_seconds(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute,
                               int64_t second) {
  static constexpr int64_t kFar = 1000000000;
  const auto bounded = [](int64_t v) { return std::clamp<int64_t>(v, -kFar, kFar); };
  year = bounded(year) + bounded(month0) / 12;
  int64_t month = bounded(month0) % 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  // Days from 1970-01-01 to the first of the month, on the proleptic
  // Gregorian calendar, in eras of 400 years.
  const int64_t y = month < 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t month_from_march = month < 2 ? month + 10 : month - 2;
  const int64_t day_of_year = (153 * month_from_march + 2) / 5;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const int64_t days = era * 146097 + day_of_era - 719468 + bounded(day) - 1;
  return ((days * 24 + bounded(hour)) * 60 + bounded(minute)) * 60 + bounded(second);
}

}  // namespace halvex
