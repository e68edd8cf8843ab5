// Today's local date as the tests expect it in names: year, month and day, each from the calendar
// fields of the local time and padded by hand, so that a check against it does not reuse the
// formatting of the code under test.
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

}  // namespace kestrova::testing
