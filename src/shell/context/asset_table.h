// The page's files stored in the executable, one brotli stream each, and the answer to the web
// view's requests for them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

struct AssetEntry {
  std::string_view key;  // absolute path in the page's build output, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
};

// The default window icon, made from the page's logo ("/assets/logo-{hash}.png") when the
// program is built; empty when the page has no logo.
struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const unsigned char> rgba;  // width * height * 4 bytes, not premultiplied
};

// Entries sorted by key (byte order), as the generator writes them.
struct AssetTable {
  std::span<const AssetEntry> entries;
  WindowIcon icon{};
};

// The table generated from the page's build output; defined by the generated source that
// kestrova_embed_assets adds to an executable.
const AssetTable& embedded_assets();

// The decompressed bytes of `key`, or nothing when the key is missing or its stream is damaged.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

struct AssetResponse {
  int status = 200;
  std::string body;
  std::string content_type;
};

// Answers a request path ("/assets/x.js?v=1#a") with the file, falling back to index.html.
// Nothing when not even index.html can be found.
std::optional<AssetResponse> answer_asset_request(const AssetTable& table, std::string_view path);

}  // namespace kestrova
