// TIFF through libtiff: the first page. Plain 8/16-bit grey and RGB(A) strips, floating-point grey
// and RGB(A) and 16-bit CMYK are read as stored (tiff_samples.h converts them); everything else
// (palettes, YCbCr, tiles of integer samples, odd depths) goes through libtiff's RGBA reader. The
// orientation tag is reported, never applied here.
#include <sys/stat.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/image/decode/decode_raster.h"
#include "core/image/decode/tiff_samples.h"
#include "core/image/pixel_buffer.h"

namespace kestrova {

namespace {

struct TiffState {
  std::FILE* file = nullptr;
  bool has_error = false;
  char error[256] = {};
};

tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* s = static_cast<TiffState*>(handle);
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), s->file));
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<TiffState*>(handle);
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(s->file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(s->file));
}

int tiff_close(thandle_t) {
  return 0;
}

toff_t tiff_size(thandle_t handle) {
  auto* s = static_cast<TiffState*>(handle);
  struct stat st;
  if (fstat(fileno(s->file), &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

int tiff_map(thandle_t, void**, toff_t*) {
  return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

int on_tiff_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* s = static_cast<TiffState*>(user);
  if (!s->has_error) {
    s->has_error = true;
    std::vsnprintf(s->error, sizeof s->error, format, args);
  }
  (void)module;
  return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::string tiff_error(const TiffState& s, const char* fallback) {
  if (std::feof(s.file)) return kTruncatedText;
  return s.has_error ? std::string(s.error) : std::string(fallback);
}

struct TiffLayout {
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
};

bool is_cmyk(TIFF* tif, const TiffLayout& l) {
  if (l.photometric != PHOTOMETRIC_SEPARATED) return false;
  std::uint16_t inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  return inkset == INKSET_CMYK && (l.samples == 4 || l.samples == 5);
}

// Grey or RGB, each with or without alpha.
std::optional<StoredColour> grey_or_rgb(const TiffLayout& l) {
  if (l.photometric == PHOTOMETRIC_MINISBLACK && (l.samples == 1 || l.samples == 2)) {
    return StoredColour::Grey;
  }
  if (l.photometric == PHOTOMETRIC_RGB && (l.samples == 3 || l.samples == 4)) {
    return StoredColour::Rgb;
  }
  return std::nullopt;
}

// The layouts read as stored, in strips or tiles, contiguous or in separate planes: those that
// libtiff's RGBA reader refuses (floating-point samples of any width, 16-bit CMYK), and plain
// contiguous 8/16-bit grey and RGB strips, which it would take more slowly. Nothing for the rest,
// which go through the RGBA reader.
std::optional<StoredPixel> stored_pixel(TIFF* tif, const TiffLayout& l) {
  const bool contiguous = l.planar == PLANARCONFIG_CONTIG;
  if (!contiguous && l.planar != PLANARCONFIG_SEPARATE) return std::nullopt;
  if (l.sample_format == SAMPLEFORMAT_IEEEFP) {
    if (l.bits != 16 && l.bits != 32 && l.bits != 64) return std::nullopt;
    const auto colour = grey_or_rgb(l);
    if (!colour) return std::nullopt;
    return StoredPixel{*colour, l.samples, l.bits, true};
  }
  if (l.sample_format != SAMPLEFORMAT_UINT) return std::nullopt;
  if (l.bits == 16 && is_cmyk(tif, l)) return StoredPixel{StoredColour::Cmyk, l.samples, 16, false};
  if (TIFFIsTiled(tif) || !contiguous || (l.bits != 8 && l.bits != 16)) return std::nullopt;
  const auto colour = grey_or_rgb(l);
  if (!colour) return std::nullopt;
  return StoredPixel{*colour, l.samples, l.bits, false};
}

// Takes `count` interleaved pixels of row y from column x on; false stops the walk.
using StoredRows = std::function<bool(const std::uint8_t* pixels, std::uint32_t y, std::uint32_t x,
                                      std::uint32_t count)>;

// Contiguous strips, a scanline at a time: libtiff keeps only the compressed strip.
Status<> walk_scanlines(TIFF* tif, const TiffState& s, const StoredPixel& pixel,
                        std::uint32_t width, std::uint32_t height, const StoredRows& take) {
  const tmsize_t line = TIFFScanlineSize(tif);
  if (line <= 0 || static_cast<std::size_t>(line) < std::size_t{width} * pixel.bytes()) {
    return fail(tiff_error(s, "invalid TIFF strip layout"));
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(line));
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, buffer.data(), y, 0) < 0) {
      return fail(tiff_error(s, "corrupt TIFF data"));
    }
    if (!take(buffer.data(), y, 0, width)) break;
  }
  return Ok{};
}

// Tiles, and strips whose samples lie in separate planes: each block (a tile, or the rows of a
// strip) is decoded once per plane, and its rows are interleaved from the planes. Reading
// separate planes a scanline at a time would decode each strip again for every row.
Status<> walk_blocks(TIFF* tif, const TiffState& s, const StoredPixel& pixel, bool separate,
                     std::uint32_t width, std::uint32_t height, std::uint64_t memory_limit,
                     const StoredRows& take) {
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t block_width = width, block_height = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_height);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &block_height);
    block_height = std::min(block_height, height);
  }
  const std::size_t planes = separate ? pixel.samples : 1;
  const std::size_t plane_pixel_bytes = separate ? pixel.sample_bytes() : pixel.bytes();
  const std::size_t plane_row_bytes = std::size_t{block_width} * plane_pixel_bytes;
  const tmsize_t block_size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (block_width == 0 || block_height == 0 || block_size <= 0 ||
      static_cast<std::size_t>(block_size) < plane_row_bytes * block_height) {
    return fail(tiff_error(s, tiled ? "invalid TIFF tile layout" : "invalid TIFF strip layout"));
  }
  // A block's size is the file's word, not bounded by the picture's: its planes together get the
  // same limit as the picture.
  if (static_cast<std::uint64_t>(block_size) > memory_limit / planes) {
    return fail(kMemoryLimitText);
  }
  std::vector<std::vector<std::uint8_t>> blocks(planes);
  for (auto& block : blocks) block.resize(static_cast<std::size_t>(block_size));
  std::vector<std::uint8_t> row(separate ? std::size_t{block_width} * pixel.bytes() : 0);
  const std::size_t sample_bytes = pixel.sample_bytes();

  for (std::uint32_t ty = 0; ty < height; ty += block_height) {
    const std::uint32_t rows = std::min(block_height, height - ty);
    for (std::uint32_t tx = 0; tx < width; tx += block_width) {
      for (std::size_t p = 0; p < planes; ++p) {
        const auto plane = static_cast<tsample_t>(p);
        const tmsize_t got = tiled ? TIFFReadTile(tif, blocks[p].data(), tx, ty, 0, plane)
                                   : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, ty, plane),
                                                          blocks[p].data(), block_size);
        if (got < 0 || static_cast<std::size_t>(got) < plane_row_bytes * rows) {
          return fail(tiff_error(s, "corrupt TIFF data"));
        }
      }
      const std::uint32_t columns = std::min(block_width, width - tx);
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::size_t at = r * plane_row_bytes;
        const std::uint8_t* pixels = blocks[0].data() + at;
        if (separate) {
          for (std::size_t x = 0; x < columns; ++x) {
            for (std::size_t p = 0; p < planes; ++p) {
              std::memcpy(&row[(x * planes + p) * sample_bytes], &blocks[p][at + x * sample_bytes],
                          sample_bytes);
            }
          }
          pixels = row.data();
        }
        if (!take(pixels, ty + r, tx, columns)) return Ok{};
      }
    }
  }
  return Ok{};
}

Status<> walk_stored(TIFF* tif, const TiffState& s, const TiffLayout& l, const StoredPixel& pixel,
                     std::uint32_t width, std::uint32_t height, std::uint64_t memory_limit,
                     const StoredRows& take) {
  const bool separate = l.planar == PLANARCONFIG_SEPARATE && pixel.samples > 1;
  if (!TIFFIsTiled(tif) && !separate) return walk_scanlines(tif, s, pixel, width, height, take);
  return walk_blocks(tif, s, pixel, separate, width, height, memory_limit, take);
}

// One of the range tags, a value per sample, or nothing when the file has none.
std::optional<std::vector<double>> range_tag(TIFF* tif, ttag_t tag, std::uint16_t samples) {
  TIFFSetField(tif, TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI);
  double* values = nullptr;
  const bool found = TIFFGetField(tif, tag, &values) && values != nullptr;
  TIFFSetField(tif, TIFFTAG_PERSAMPLE, PERSAMPLE_MERGED);
  if (!found) return std::nullopt;
  return std::vector<double>(values, values + samples);
}

// What each float sample's values span: SMinSampleValue and SMaxSampleValue where the file gives
// them; otherwise from 0 to the top of the scale that the picture's own samples show (0..1,
// 0..255 or 0..65535: pictures written on the scale of integer samples often carry no range
// tags; untagged_float_high). A range tag that is not finite, or a span that is empty or
// reversed, is not taken.
Result<std::array<SampleSpan, kMaxStoredSamples>> float_spans(
    TIFF* tif, const TiffState& s, const TiffLayout& l, const StoredPixel& pixel,
    std::uint32_t width, std::uint32_t height, std::uint64_t memory_limit) {
  const auto lows = range_tag(tif, TIFFTAG_SMINSAMPLEVALUE, pixel.samples);
  const auto highs = range_tag(tif, TIFFTAG_SMAXSAMPLEVALUE, pixel.samples);
  std::array<SampleSpan, kMaxStoredSamples> spans;
  std::array<bool, kMaxStoredSamples> tagged{};
  bool all_tagged = true;
  for (std::size_t c = 0; c < pixel.samples; ++c) {
    const double low = lows && std::isfinite((*lows)[c]) ? (*lows)[c] : 0.0;
    const bool has_high = highs && std::isfinite((*highs)[c]) && (*highs)[c] > low;
    if (has_high) spans[c] = SampleSpan{low, (*highs)[c]};
    tagged[c] = has_high;
    all_tagged = all_tagged && has_high;
  }
  if (all_tagged) return spans;

  double largest = 0.0;
  auto walked =
      walk_stored(tif, s, l, pixel, width, height, memory_limit,
                  [&](const std::uint8_t* in, std::uint32_t, std::uint32_t, std::uint32_t count) {
                    largest = largest_finite_sample(in, count, pixel, largest);
                    // Only a sample that calls for the largest scale settles it before the end.
                    return untagged_float_high(largest) < kLargestFloatScale;
                  });
  if (!walked) return fail(walked.error());
  const double high = untagged_float_high(largest);
  for (std::size_t c = 0; c < pixel.samples; ++c) {
    if (tagged[c]) continue;
    const double low = lows && std::isfinite((*lows)[c]) ? (*lows)[c] : 0.0;
    spans[c] = low < high ? SampleSpan{low, high} : SampleSpan{0.0, high};
  }
  return spans;
}

Status<> read_stored(TIFF* tif, const TiffState& s, const TiffLayout& l, const StoredPixel& pixel,
                     RgbaImage& image, std::uint64_t memory_limit) {
  FloatScale scale;
  if (pixel.is_float) {
    auto spans = float_spans(tif, s, l, pixel, image.width, image.height, memory_limit);
    if (!spans) return fail(spans.error());
    scale = float_scale(*spans);
  }
  std::uint8_t* out = image.pixels.data();
  const std::size_t width = image.width;
  return walk_stored(
      tif, s, l, pixel, image.width, image.height, memory_limit,
      [&](const std::uint8_t* in, std::uint32_t y, std::uint32_t x, std::uint32_t count) {
        convert_stored_pixels(in, count, pixel, scale, out + (y * width + x) * 4);
        return true;
      });
}

// libtiff's RGBA reader premultiplies unassociated alpha, which loses colour in faint pixels for
// good. Declaring the alpha associated in the in-memory directory (the file is never written) makes
// it hand the stored samples over unchanged, which is what they are.
void keep_alpha_as_stored(TIFF* tif) {
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || kinds == nullptr) {
    return;
  }
  std::vector<std::uint16_t> copy(kinds, kinds + count);
  if (copy[0] != EXTRASAMPLE_UNASSALPHA) return;
  copy[0] = EXTRASAMPLE_ASSOCALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, copy.data());
}

Status<> read_through_rgba(TIFF* tif, const TiffState& s, RgbaImage& image) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return fail(message[0] ? message : "unsupported TIFF layout");
  keep_alpha_as_stored(tif);
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, message)) {
    return fail(message[0] ? message : "unsupported TIFF layout");
  }
  // Read in stored order; the caller applies the orientation once for every format.
  rgba.orientation = ORIENTATION_TOPLEFT;
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  const int got = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(image.pixels.data()),
                                   image.width, image.height);
  TIFFRGBAImageEnd(&rgba);
  if (!got) return fail(tiff_error(s, "corrupt TIFF data"));
  // The packed words hold R in the low byte: the bytes in memory are R, G, B, A on little-endian
  // machines, which are the only ones this program is built for.
  static_assert(std::endian::native == std::endian::little);
  return Ok{};
}

}  // namespace

Result<RasterPicture> read_tiff(RasterReader& reader, RasterStage stage) {
  TiffState s;
  s.file = reader.file.get();
  std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return fail("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_tiff_error, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_tiff_warning, &s);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(reader.memory_limit));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "r", &s, tiff_read, tiff_write,
                                                          tiff_seek, tiff_close, tiff_size,
                                                          tiff_map, tiff_unmap, options.get()));
  if (!tif) return fail(tiff_error(s, "invalid TIFF file"));

  RasterPicture picture;
  RasterHeader& h = picture.header;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return fail(tiff_error(s, "invalid TIFF file: no image size"));
  }
  TiffLayout layout;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &layout.sample_format);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t orientation = 0;
  if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 &&
      orientation <= 8) {
    h.orientation = orientation;
  }
  h.width = width;
  h.height = height;
  const auto stored = stored_pixel(tif.get(), layout);
  const bool grey =
      layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE;
  h.has_alpha = (layout.photometric == PHOTOMETRIC_RGB && layout.samples >= 4) ||
                (grey && layout.samples >= 2) ||
                (stored && stored->colour == StoredColour::Cmyk && layout.samples == 5);
  h.bytes_per_pixel = std::max<std::uint32_t>(1, layout.samples * ((layout.bits + 7u) / 8u));
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  RgbaImage& image = picture.image;
  image.width = width;
  image.height = height;
  allocate_pixels(image.pixels, std::size_t{width} * height * 4);
  const Status<> done = stored
                            ? read_stored(tif.get(), s, layout, *stored, image, reader.memory_limit)
                            : read_through_rgba(tif.get(), s, image);
  if (!done) return fail(done.error());
  return picture;
}

}  // namespace kestrova
