// The product name that the window title and the application menu show, chosen by the locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

// "雲舟" for traditional Chinese (zh-Hant, or any tag naming Taiwan, Hong Kong or Macao),
// "云舟" for other Chinese tags, "Kestrova" otherwise. `locale` is a language tag such as
// "zh-Hans-CN"; an empty tag gives the Latin name.
std::string localized_app_name(std::string_view locale);

// A POSIX locale value ("zh_TW.UTF-8", "de_DE@euro", "C") turned into a language tag ("zh-TW",
// "de-DE", ""). The codeset and modifier are dropped; "C" and "POSIX" name no language.
std::string locale_tag_from_posix(std::string_view value);

using EnvLookup = std::function<const char*(const char*)>;

// The user's language tag from the environment, as the C library picks the message language:
// the first entry of LANGUAGE (unless the locale is "C"), else the first of LC_ALL, LC_MESSAGES
// and LANG that is set. Empty when none names a language.
std::string locale_tag_from_environment(const EnvLookup& getenv);

}  // namespace kestrova
