/*
 * Serves the page's embedded files: a request path is stripped of query and fragment,
 * percent-decoded and tried under several candidate keys, and the first key found is decompressed
 * from its brotli stream and returned with a content type taken from file extensions. lookup_asset
 * binary-searches the byte-ordered keys and decodes the whole stream into memory, and
 * answer_asset_request ends with /index.html so an unknown path still receives the page.
 */
#include "shell/context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

#include "core/text.h"

namespace kestrova {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a '%' followed by two hex digits is decoded ("%41" becomes 'A'); "%4G" or a trailing "%4"
// stays as text, and the resulting bytes are passed through to_utf8_lossy.
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return to_utf8_lossy(bytes);
}

// The extension comes from the last path segment and is compared case-sensitively, so "/a.b/c" and
// "LOGO.PNG" both give no type.
std::string_view content_type_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return {};
}

}  // namespace

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  // This binary search is correct only because the entries are sorted by key in byte order.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.entries.end() || it->key != key) return std::nullopt;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = it->data;
  std::size_t avail_in = it->size;
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // No output buffer is given, so the decoder keeps its output internally and TakeOutput drains
  // it; a truncated stream ends the loop with NEEDS_MORE_INPUT and is rejected below.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = 0;
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    std::size_t chunk = 0;
    while (const std::uint8_t* data = BrotliDecoderTakeOutput(state, &chunk)) {
      if (chunk == 0) break;
      out.append(reinterpret_cast<const char*>(data), chunk);
    }
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that is damaged, cut short or followed by extra bytes counts as not found.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<AssetResponse> answer_asset_request(const AssetTable& table, std::string_view path) {
  if (const std::size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string key = decoded.starts_with('/') ? decoded : "/" + decoded;
  // Tried in this order; for "/docs/" they are "/docs", "/docs.html", "/docs/index.html" and
  // finally "/index.html", while the root path maps straight to "/index.html".
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = lookup_asset(table, candidate)) {
      // The type follows the requested name; a name without a known type takes the type of
      // the file actually served.
      std::string_view type = content_type_of(decoded);
      // For "/about" served from "/about.html" the requested name has no extension, so the type
      // becomes text/html.
      if (type.empty()) type = content_type_of(candidate);
      if (type.empty()) type = "application/octet-stream";
      return AssetResponse{200, std::move(*bytes), std::string(type)};
    }
  }
  return std::nullopt;
}

}  // namespace kestrova
