// The JPEG side of metadata transfer: reading and replacing the APP1 "Exif" segment and the APP2
// ICC_PROFILE segments of a JPEG file.
#pragma once

#include <optional>

#include "core/image/metadata/metadata.h"

namespace kestrova {

// Begins FF D8 FF.
bool looks_like_jpeg(ByteView file);

struct JpegMetadata {
  std::optional<Bytes> exif;  // the first APP1 "Exif\0\0" segment, after that header
  std::optional<Bytes> icc;   // every APP2 ICC_PROFILE segment's part, joined by sequence number
};

// nullopt when the segments before the scan data cannot be read.
std::optional<JpegMetadata> read_jpeg_metadata(ByteView file);

// The file with its Exif segment and/or ICC segments replaced by the given ones (a value that is
// not given leaves the file's own in place). nullopt when the file cannot be read or the blocks
// do not fit into JPEG segments (EXIF above 65527 bytes, a profile above 255 segments).
std::optional<Bytes> jpeg_with_metadata(ByteView file, const std::optional<Bytes>& exif,
                                        const std::optional<Bytes>& icc);

}  // namespace kestrova
