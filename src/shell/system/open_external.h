// Opening one of the maker's own web pages in the browser. The address from the page is parsed
// the way browsers parse it, checked, and only its normalised form reaches the opener.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace kestrova {

// The maker's web hosts, compared exactly (sub-domains are not included).
inline constexpr std::array<std::string_view, 3> kMakerHosts = {"velmaro.cn", "www.velmaro.cn",
                                                                "kestrova.velmaro.cn"};

// The normalised address when `url` is an absolute http or https address whose host is on the
// list; nothing otherwise.
std::optional<std::string> checked_external_address(std::string_view url);

// Opens the checked address; false when it fails the checks or the opener fails.
bool shell_open_external(Platform& platform, std::string_view url);

}  // namespace kestrova
