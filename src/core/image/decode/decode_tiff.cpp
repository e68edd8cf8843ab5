// TIFF through libtiff: the first page. Plain 8/16-bit grey and RGB(A) strips, 32-bit float grey
// and RGB(A) and 16-bit CMYK are read as stored; everything else (palettes, YCbCr, tiles of
// integer samples, odd depths) goes through libtiff's RGBA reader. The
// orientation tag is reported, never applied here.
#include <sys/stat.h>

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/image/decode/decode_raster.h"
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

// Layouts that libtiff's RGBA reader refuses: floating-point samples and 16-bit CMYK. They are
// read as stored, in strips or tiles.
bool needs_own_reader(TIFF* tif, const TiffLayout& l) {
  if (l.planar != PLANARCONFIG_CONTIG) return false;
  if (l.sample_format == SAMPLEFORMAT_IEEEFP && l.bits == 32) {
    if (l.photometric == PHOTOMETRIC_MINISBLACK) return l.samples == 1 || l.samples == 2;
    if (l.photometric == PHOTOMETRIC_RGB) return l.samples == 3 || l.samples == 4;
    return false;
  }
  return l.sample_format == SAMPLEFORMAT_UINT && l.bits == 16 && is_cmyk(tif, l);
}

bool reads_as_stored(TIFF* tif, const TiffLayout& l) {
  if (needs_own_reader(tif, l)) return true;
  if (TIFFIsTiled(tif) || l.planar != PLANARCONFIG_CONTIG) return false;
  if (l.sample_format != SAMPLEFORMAT_UINT || (l.bits != 8 && l.bits != 16)) return false;
  if (l.photometric == PHOTOMETRIC_MINISBLACK) return l.samples == 1 || l.samples == 2;
  if (l.photometric == PHOTOMETRIC_RGB) return l.samples == 3 || l.samples == 4;
  return false;
}

std::uint8_t narrow16(std::uint16_t v) {
  return static_cast<std::uint8_t>((v + 128u) / 257u);
}

// Floating-point samples span 0 to 1 and are narrowed like 16-bit ones: clamped, then rounded.
// NaN counts as 0.
std::uint8_t narrow_float(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<double>(v) * 255.0 + 0.5);
}

std::uint16_t sample16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

std::uint8_t narrow_sample(const std::uint8_t* at, const TiffLayout& l) {
  if (l.sample_format == SAMPLEFORMAT_IEEEFP) {
    float v;
    std::memcpy(&v, at, 4);
    return narrow_float(v);
  }
  return l.bits == 8 ? *at : narrow16(sample16(at));
}

// One ink over white: 255 x (1 - ink) x (1 - black), rounded once.
std::uint8_t cmyk_channel(std::uint16_t ink, std::uint16_t black) {
  constexpr std::uint64_t kFull = 65535;
  const std::uint64_t product = (kFull - ink) * (kFull - black) * 255;
  return static_cast<std::uint8_t>((product + kFull * kFull / 2) / (kFull * kFull));
}

// `count` stored pixels of the layout to RGBA.
void convert_pixels(const std::uint8_t* in, std::size_t count, const TiffLayout& l, bool cmyk,
                    std::uint8_t* out) {
  const std::size_t samples = l.samples;
  const std::size_t sample_bytes = l.bits / 8;
  for (std::size_t x = 0; x < count; ++x, out += 4, in += samples * sample_bytes) {
    if (cmyk) {  // 16-bit: C, M, Y, K and an optional alpha
      const std::uint16_t k = sample16(in + 6);
      for (std::size_t c = 0; c < 3; ++c) out[c] = cmyk_channel(sample16(in + 2 * c), k);
      out[3] = samples == 5 ? narrow16(sample16(in + 8)) : 255;
      continue;
    }
    std::uint8_t v[4] = {0, 0, 0, 255};
    for (std::size_t c = 0; c < samples; ++c) v[c] = narrow_sample(in + c * sample_bytes, l);
    if (samples <= 2) {  // grey, grey + alpha
      out[0] = out[1] = out[2] = v[0];
      out[3] = samples == 2 ? v[1] : 255;
    } else {
      std::memcpy(out, v, 4);
    }
  }
}

std::size_t stored_pixel_bytes(const TiffLayout& l) {
  return std::size_t{l.samples} * (l.bits / 8);
}

Status<> read_stored_strips(TIFF* tif, const TiffState& s, const TiffLayout& l, bool cmyk,
                            RgbaImage& image) {
  const tmsize_t line = TIFFScanlineSize(tif);
  if (line <= 0 ||
      static_cast<std::size_t>(line) < std::size_t{image.width} * stored_pixel_bytes(l)) {
    return fail(tiff_error(s, "invalid TIFF strip layout"));
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(line));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (TIFFReadScanline(tif, buffer.data(), y, 0) < 0) {
      return fail(tiff_error(s, "corrupt TIFF data"));
    }
    convert_pixels(buffer.data(), image.width, l, cmyk,
                   image.pixels.data() + std::size_t{y} * image.width * 4);
  }
  return Ok{};
}

Status<> read_stored_tiles(TIFF* tif, const TiffState& s, const TiffLayout& l, bool cmyk,
                           RgbaImage& image, std::uint64_t memory_limit) {
  std::uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  const tmsize_t tile_size = TIFFTileSize(tif);
  const std::size_t row_bytes = std::size_t{tile_width} * stored_pixel_bytes(l);
  if (tile_width == 0 || tile_height == 0 || tile_size <= 0 ||
      static_cast<std::size_t>(tile_size) < row_bytes * tile_height) {
    return fail(tiff_error(s, "invalid TIFF tile layout"));
  }
  // A tile's size is the file's word, not bounded by the picture's: it gets the same limit.
  if (static_cast<std::uint64_t>(tile_size) > memory_limit) return fail(kMemoryLimitText);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tile_size));
  for (std::uint32_t ty = 0; ty < image.height; ty += tile_height) {
    for (std::uint32_t tx = 0; tx < image.width; tx += tile_width) {
      if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, 0) < 0) {
        return fail(tiff_error(s, "corrupt TIFF data"));
      }
      const std::uint32_t rows = std::min(tile_height, image.height - ty);
      const std::uint32_t columns = std::min(tile_width, image.width - tx);
      for (std::uint32_t r = 0; r < rows; ++r) {
        convert_pixels(buffer.data() + r * row_bytes, columns, l, cmyk,
                       image.pixels.data() + (std::size_t{ty + r} * image.width + tx) * 4);
      }
    }
  }
  return Ok{};
}

Status<> read_stored(TIFF* tif, const TiffState& s, const TiffLayout& l, RgbaImage& image,
                     std::uint64_t memory_limit) {
  const bool cmyk = is_cmyk(tif, l);
  return TIFFIsTiled(tif) ? read_stored_tiles(tif, s, l, cmyk, image, memory_limit)
                          : read_stored_strips(tif, s, l, cmyk, image);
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
  const bool grey =
      layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE;
  h.has_alpha =
      (layout.photometric == PHOTOMETRIC_RGB && layout.samples >= 4) ||
      (grey && layout.samples >= 2) ||
      (needs_own_reader(tif.get(), layout) && is_cmyk(tif.get(), layout) && layout.samples == 5);
  h.bytes_per_pixel = std::max<std::uint32_t>(1, layout.samples * ((layout.bits + 7u) / 8u));
  if (stage == RasterStage::Header) return picture;

  if (auto admitted = admit_picture(h, reader.memory_limit); !admitted) {
    return fail(admitted.error());
  }
  RgbaImage& image = picture.image;
  image.width = width;
  image.height = height;
  allocate_pixels(image.pixels, std::size_t{width} * height * 4);
  const Status<> done = reads_as_stored(tif.get(), layout)
                            ? read_stored(tif.get(), s, layout, image, reader.memory_limit)
                            : read_through_rgba(tif.get(), s, image);
  if (!done) return fail(done.error());
  return picture;
}

}  // namespace kestrova
