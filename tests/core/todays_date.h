// Today's local date as the tests expect it in names: year, month and day, each from the calendar
// fields of the local time and padded by hand, so that a check against it does not reuse the
// formatting of the code under test. Beside it, fixed local days for checks that must not depend
// on the day they run.
#pragma once

#include <ctime>
#include <string>

namespace kestrova::testing {

inline std::string padded(int value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

inline std::string todays_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return "no local time";
  return padded(local.tm_year + 1900, 4) + padded(local.tm_mon + 1, 2) + padded(local.tm_mday, 2);
}

// Noon of the given local day: a moment that is that day in the machine's time zone whatever its
// offset or summer time.
inline std::time_t local_noon(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace kestrova::testing
