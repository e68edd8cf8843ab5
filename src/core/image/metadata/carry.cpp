// carry_metadata: reads the source's EXIF and ICC from whichever container it is, and hands them
// to the editor of the output's container.
#include <exception>

#include "core/image/metadata/jpeg_segments.h"
#include "core/image/metadata/metadata.h"
#include "core/image/metadata/png_chunks.h"
#include "core/image/metadata/webp_riff.h"

namespace kestrova {

namespace {

struct SourceMetadata {
  std::optional<Bytes> exif;
  std::optional<Bytes> icc;
};

SourceMetadata read_source(ByteView source) {
  SourceMetadata found;
  if (looks_like_webp(source)) {
    if (const auto chunks = parse_webp_chunks(source)) {
      if (const WebpChunk* exif = find_webp_chunk(*chunks, "EXIF")) found.exif = exif->data;
      if (const WebpChunk* icc = find_webp_chunk(*chunks, "ICCP")) found.icc = icc->data;
    }
  } else if (looks_like_jpeg(source)) {
    if (auto jpeg = read_jpeg_metadata(source)) {
      found.exif = std::move(jpeg->exif);
      found.icc = std::move(jpeg->icc);
    }
  } else if (looks_like_png(source)) {
    if (auto png = read_png_metadata(source)) {
      found.exif = std::move(png->exif);
      found.icc = std::move(png->icc);
    }
  }
  if (found.exif) found.exif = strip_exif_prefix(*found.exif);
  if (found.icc && found.icc->empty()) found.icc.reset();
  return found;
}

std::optional<Bytes> carry(ByteView source, ByteView output) {
  SourceMetadata metadata = read_source(source);
  if (metadata.exif) reset_exif_orientation(*metadata.exif);
  if (!metadata.exif && !metadata.icc) return std::nullopt;
  if (looks_like_webp(output)) return rebuild_webp(output, metadata.exif, metadata.icc);
  if (looks_like_jpeg(output)) return jpeg_with_metadata(output, metadata.exif, metadata.icc);
  if (looks_like_png(output)) return png_with_metadata(output, metadata.exif, metadata.icc);
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> carry_metadata(ByteView source, ByteView output) {
  try {
    return carry(source, output);
  } catch (const std::exception&) {
    // Only allocation can throw here; the encoded output is then kept as it is.
    return std::nullopt;
  }
}

}  // namespace kestrova
