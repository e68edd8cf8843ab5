// The PNG side of metadata transfer: reading and replacing the eXIf and iCCP chunks of a PNG file.
#pragma once

#include <optional>

#include "core/image/metadata/metadata.h"

namespace kestrova {

// Begins with the eight-byte PNG signature.
bool looks_like_png(ByteView file);

struct PngMetadata {
  std::optional<Bytes> exif;  // the first eXIf chunk
  std::optional<Bytes> icc;   // the first iCCP chunk's profile, decompressed; none when unreadable
};

// nullopt when the chunk structure cannot be read.
std::optional<PngMetadata> read_png_metadata(ByteView file);

// The file with its eXIf chunk and/or its iCCP chunk replaced (a value that is not given leaves
// the file's own in place); a new profile also removes an sRGB chunk, which may not stand beside
// it. nullopt when the file cannot be read or a block cannot be stored.
std::optional<Bytes> png_with_metadata(ByteView file, const std::optional<Bytes>& exif,
                                       const std::optional<Bytes>& icc);

}  // namespace kestrova
