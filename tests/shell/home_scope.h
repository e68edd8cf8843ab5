// Points HOME at a fresh temporary folder for the length of a test (USERPROFILE unset), then
// restores both variables and removes the folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::testing {

class HomeScope {
 public:
  HomeScope() {
    save("HOME", home_);
    save("USERPROFILE", profile_);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
  ~HomeScope() {
    restore("HOME", home_);
    restore("USERPROFILE", profile_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  HomeScope(const HomeScope&) = delete;
  HomeScope& operator=(const HomeScope&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = ::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> home_, profile_;
  std::filesystem::path dir_;
};

}  // namespace kestrova::testing
