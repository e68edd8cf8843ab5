#include "shell/app/opened_paths.h"

#include "core/text.h"

namespace kestrova {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one path segment; a "%" not followed by two hex digits stays as it is, the
// way URL parsers treat it.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_dot(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != "file") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;

  // Dot segments are resolved on the encoded text, before decoding, as URL parsing does; a
  // decoded "%2F" therefore never forms a segment of its own.
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(start, end - start);
    const bool last = end == rest.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string path;
  for (const std::string_view segment : segments) {
    path += '/';
    path += percent_decode(segment);
  }
  if (path.empty()) path = "/";
  // A NUL byte cannot be part of a file name; such a URL names no file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> collect_opened_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  for (const std::string& url : urls) {
    if (auto path = file_url_to_path(url)) paths.push_back(to_utf8_lossy(*path));
  }
  return paths;
}

}  // namespace kestrova
