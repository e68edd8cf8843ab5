// Web addresses parsed the way browsers parse them (the WHATWG URL standard), for deciding
// whether an address received from outside may be opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kestrova {

struct WebAddress {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;      // serialised: domain, dotted IPv4 or [IPv6]
  std::optional<std::uint16_t> port;    // absent when empty or the scheme's default
  std::string path;                     // serialised, e.g. "/a/b"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool special = false;                 // http, https, ws, wss, ftp, file
};

// Parses an absolute address (no base). Fails where a browser would refuse it. International
// domain names are lower-cased in their ASCII letters and Punycode-encoded without the full
// Unicode mapping tables.
Result<WebAddress> parse_web_address(std::string_view text);

// The normalised form, as a browser shows it.
std::string web_address_href(const WebAddress& address);

}  // namespace kestrova
