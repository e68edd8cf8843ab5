// The WebP side of metadata transfer: the output rebuilt chunk by chunk around a new VP8X header.
#pragma once

#include <optional>

#include "core/image/metadata/metadata.h"

namespace kestrova {

// At least 12 bytes with "RIFF" at 0 and "WEBP" at 8.
bool looks_like_webp(ByteView file);

// The first chunk with this code, or null.
const WebpChunk* find_webp_chunk(const std::vector<WebpChunk>& chunks, const char (&code)[5]);

// The output with a VP8X header, the ICC profile first and the EXIF block after the image chunks;
// nullopt when the output has no still image chunk or no recognisable canvas size.
std::optional<Bytes> rebuild_webp(ByteView output, const std::optional<Bytes>& exif,
                                  const std::optional<Bytes>& icc);

}  // namespace kestrova
