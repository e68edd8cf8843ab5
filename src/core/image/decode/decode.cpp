// load_image and probe_image: sniff the kind, then take the SVG, HEIC or raster road.
#include "core/image/decode/decode.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "core/image/decode/decode_raster.h"
#include "core/image/decode/decode_roads.h"
#include "core/image/transform/orientation.h"
#include "core/messages.h"
#include "core/out_of_memory.h"

namespace kestrova {

namespace {

using RasterRead = Result<RasterPicture> (*)(RasterReader&, RasterStage);

// The decoder for the reader's format, or the user's message for a format that is not decoded
// here: named when it is recognised, else the message for an unknown format.
Result<RasterRead> decoder_for(const RasterReader& reader) {
  switch (reader.format) {
    case InputKind::Png:
      return RasterRead{read_png};
    case InputKind::Jpeg:
      return RasterRead{read_jpeg};
    case InputKind::Gif:
      return RasterRead{read_gif};
    case InputKind::Webp:
      return RasterRead{read_webp};
    case InputKind::Tiff:
      return RasterRead{read_tiff};
    case InputKind::Bmp:
      return RasterRead{read_bmp};
    case InputKind::Avif:
      return fail(unsupported_format_message("AVIF"));
    default:
      break;
  }
  if (!reader.unsupported_name.empty()) {
    return fail(unsupported_format_message(reader.unsupported_name));
  }
  return fail(std::string(msg::kUnknownFormat));
}

// The raster road up to the headers (stage Header) or through the pixels.
Result<RasterPicture> read_raster(const std::filesystem::path& path, InputKind kind,
                                  RasterStage stage, InputKind& format) {
  // The reader's format is copied into the caller's variable as soon as the reader exists, before
  // choosing a decoder or decoding can fail. It is this format, not the sniffed kind passed in,
  // that picks the decoder.
  auto reader = open_reader(path, kind);
  if (!reader) return fail(reader.take_error());
  format = reader->format;
  auto decoder = decoder_for(*reader);
  // The two failure paths pass through different translations: a missing decoder goes through
  // friendly_error, while a failed decode goes through library_error_text.
  if (!decoder) return fail(friendly_error(decoder.error()));
  auto picture = (*decoder)(*reader, stage);
  if (!picture) return fail(library_error_text(picture.error()));
  return picture;
}

}  // namespace

// Dimension rules are checked first. Then the picture's memory is estimated as width × height ×
// bytes per pixel in 64 bits, with a bytes_per_pixel of 0 counted as 1. For example, 4000 × 3000
// at 3 bytes is 36,000,000 bytes, and this is compared with memory_limit. The largest allowed
// picture, 16383 × 16383 at 4 bytes, is 1,073,610,756 and cannot overflow.
Status<> admit_picture(const RasterHeader& header, std::uint64_t memory_limit) {
  if (auto fits = check_dimensions(header.width, header.height); !fits) return fits;
  const std::uint64_t bytes = std::uint64_t{header.width} * header.height *
                              std::max<std::uint32_t>(1, header.bytes_per_pixel);
  if (bytes > memory_limit) return fail(std::string(kMemoryLimitText));
  return Ok{};
}

Result<DecodedImage> load_image(const std::filesystem::path& path) {
  // SVG and HEIC never reach the raster readers; each has its own loader.
  auto kind = sniff_format(path);
  if (!kind) return fail(kind.take_error());
  if (*kind == InputKind::Svg) return load_svg(path);
  if (*kind == InputKind::Heic) return load_heic(path);

  InputKind format = InputKind::None;
  auto picture = read_raster(path, *kind, RasterStage::Pixels, format);
  if (!picture) return fail(picture.take_error());
  DecodedImage decoded;
  decoded.image = std::move(picture->image);
  // A reader that already turned the picture while decoding sets oriented. Checking it here keeps
  // the orientation from being applied a second time.
  if (!picture->oriented) apply_orientation(decoded.image, picture->header.orientation);
  decoded.format = format_name(decoder_name(format), path);
  // Only a GIF has its frames counted, which opens and reads the whole file again; every other
  // format reports 1.
  decoded.frames = format == InputKind::Gif ? count_gif_frames(path) : 1;
  decoded.has_alpha = picture->header.has_alpha;
  return decoded;
}

namespace {

// The file's length comes from stat before sniffing, so a missing file fails with the I/O error
// text instead of a format message.
Result<ImageProbe> probe_file(const std::filesystem::path& path, bool count_frames) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return fail(io_error_text(std::error_code(errno, std::generic_category())));
  }
  ImageProbe probe;
  probe.file_len = static_cast<std::uint64_t>(st.st_size);
  auto kind = sniff_format(path);
  if (!kind) return fail(kind.take_error());
  // SVG and HEIC sizes come from their own probes. SVG is reported with alpha and HEIF without,
  // and neither goes through the memory estimate.
  if (*kind == InputKind::Svg || *kind == InputKind::Heic) {
    const bool svg = *kind == InputKind::Svg;
    auto size = svg ? probe_svg(path) : probe_heic(path);
    if (!size) return fail(size.take_error());
    probe.format = svg ? FormatName::Svg : FormatName::Heif;
    probe.width = size->width;
    probe.height = size->height;
    probe.has_alpha = svg;
    return probe;
  }

  InputKind format = InputKind::None;
  auto picture = read_raster(path, *kind, RasterStage::Header, format);
  if (!picture) return fail(picture.take_error());
  const RasterHeader& h = picture->header;
  // The readers' header stage returns before any admission check, so the dimension rules are
  // applied here.
  if (auto fits = check_dimensions(h.width, h.height); !fits) return fail(fits.error());
  probe.width = h.width;
  probe.height = h.height;
  // The probe reports the upright size that load_image will produce. For example, a 4000 × 3000
  // picture whose orientation swaps sides probes as 3000 × 4000.
  if (orientation_swaps_sides(h.orientation)) std::swap(probe.width, probe.height);
  probe.format = format_name(decoder_name(format), path);
  probe.pages = count_frames && format == InputKind::Gif ? count_gif_frames(path) : 1;
  probe.has_alpha = h.has_alpha;
  // Exceeding kDecodeMemoryLimit only sets a flag; the probe still succeeds so the caller can
  // decide what to do.
  probe.over_decoder_limit = !admit_picture(h, kDecodeMemoryLimit);
  probe.whole_coefficients = h.whole_coefficients;
  return probe;
}

}  // namespace

Result<ImageProbe> probe_image(const std::filesystem::path& path) {
  return probe_file(path, true);
}

Result<ImageProbe> probe_image_size(const std::filesystem::path& path) {
  return probe_file(path, false);
}

}  // namespace kestrova
