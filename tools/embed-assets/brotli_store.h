// Brotli streams for the page's files.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// One brotli stream at quality 11; `text` chooses the encoder's mode for text.
std::string brotli_compress(std::string_view data, bool text);

// One valid brotli stream made only of uncompressed meta-blocks: for files that are compressed
// already (PNG), where the encoder would only spend time to gain nothing.
std::string brotli_store(std::string_view data);

}  // namespace kestrova
