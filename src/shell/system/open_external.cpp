/*
 * Lets the page open only addresses that parse, use http or https, and have a host listed in
 * kMakerHosts; shell_open_external leaves every check to checked_external_address.
 */
#include "shell/system/open_external.h"

#include <algorithm>

#include "core/text.h"
#include "shell/update/web_address.h"

namespace kestrova {

std::optional<std::string> checked_external_address(std::string_view url) {
  auto address = parse_web_address(url);
  if (!address) return std::nullopt;
  if (address->scheme != "https" && address->scheme != "http") return std::nullopt;
  if (!address->host) return std::nullopt;
  const std::string host = ascii_lower(*address->host);
  if (std::find(kMakerHosts.begin(), kMakerHosts.end(), host) == kMakerHosts.end()) {
    return std::nullopt;
  }
  // The rebuilt address, not the caller's original text, is what reaches the opener.
  return web_address_href(*address);
}

bool shell_open_external(Platform& platform, std::string_view url) {
  auto address = checked_external_address(url);
  if (!address) return false;
  return platform.open_url(*address);
}

}  // namespace kestrova
