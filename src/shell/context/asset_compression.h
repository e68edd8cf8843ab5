// Brotli streams for the page's files, made when the program is built (tools/embed-assets).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kestrova {

// One brotli stream at quality 11; `text` chooses the encoder's mode for text.
Result<std::string> brotli_compress(std::string_view data, bool text);

// One valid brotli stream made only of uncompressed meta-blocks: for files that are compressed
// already (PNG), where the encoder would only spend time to gain nothing.
std::string brotli_store(std::string_view data);

}  // namespace kestrova
