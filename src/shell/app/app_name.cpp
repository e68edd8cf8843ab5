#include "shell/app/app_name.h"

#include "core/text.h"

namespace kestrova {

std::string localized_app_name(std::string_view locale) {
  const std::string tag = ascii_lower(locale);
  const std::string_view view = tag;
  if (view.starts_with("zh-hant")) return "雲舟";
  for (const char* region : {"-tw", "-hk", "-mo"}) {
    if (view.find(region) != std::string_view::npos) return "雲舟";
  }
  if (view.starts_with("zh")) return "云舟";
  return "Kestrova";
}

std::string locale_tag_from_posix(std::string_view value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return "";
  std::string tag(value);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string locale_tag_from_environment(const EnvLookup& getenv) {
  // LANGUAGE is a priority list ("zh_TW:en"); only its first entry is the user's language.
  if (const char* language = getenv("LANGUAGE")) {
    std::string_view list = language;
    std::string tag = locale_tag_from_posix(list.substr(0, list.find(':')));
    // LANGUAGE is ignored by the C library when the locale is "C"; so are we.
    const char* all = getenv("LC_ALL");
    const bool c_locale = all && *all && locale_tag_from_posix(all).empty();
    if (!tag.empty() && !c_locale) return tag;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) return locale_tag_from_posix(value);
  }
  return "";
}

}  // namespace kestrova
