// PNG, read back with libpng and by walking the chunks ourselves.
#include <gtest/gtest.h>
#include <libimagequant.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/encode/encode_test_images.h"

namespace kestrova {
namespace {

// One chunk as it stands in the file: its four-letter type and its data, without the length field
// or the CRC.
struct Chunk {
  std::string type;
  Bytes data;
};

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and IHDR fields; for
// example, the bytes 00 0F 42 41 give 1,000,001.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Splits a PNG into its chunks. It starts at 8 to step over the signature. Each chunk is 4 bytes
// of length, 4 of type, the data and a 4-byte CRC, hence the step of 12 + length. The loop stops
// once fewer than 12 bytes remain.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(&png[at]);
    Chunk chunk{std::string(png.begin() + at + 4, png.begin() + at + 8), {}};
    chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// Joins the data of every IDAT chunk in file order, because one zlib stream may be split across
// several chunks. It then inflates the result into the filtered scanlines, each row led by its
// filter-type byte.
Bytes inflated_image_data(const std::vector<Chunk>& chunks) {
  Bytes compressed;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
  }
  // A 16 MiB buffer caps the inflated size. uncompress writes the real length back into size, and
  // raw is then trimmed to that length.
  Bytes raw(16 << 20);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, compressed.data(), compressed.size()), Z_OK);
  raw.resize(size);
  return raw;
}

// What read_png learns: header fields, PLTE and tRNS entry counts, and the pixels. The counts
// start at 0, so an absent chunk reads as 0, and ok stays false if libpng raised an error.
struct PngRead {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  int color_type = -1, bit_depth = 0, interlace = -1;
  int palette_len = 0;
  int trans_len = 0;
  Bytes rgba;  // expanded to RGBA by libpng
};

// Decodes with libpng, expanding palette and transparency to RGBA.
PngRead read_png(const Bytes& bytes) {
  PngRead r;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Read cursor over the input, handed to libpng as its io pointer and advanced by the read
  // callback.
  struct Source {
    const Bytes* bytes;
    std::size_t at;
  } source{&bytes, 0};
  // libpng reports errors by longjmp back here, including the "short" error from the read
  // callback. The structs are freed and r comes back with ok still false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
  }
  // Serves libpng's reads from the byte vector; a request past the end raises png_error instead of
  // copying.
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (s->at + n > s->bytes->size()) png_error(p, "short");
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
  });
  png_read_info(png, info);
  png_get_IHDR(png, info, &r.width, &r.height, &r.bit_depth, &r.color_type, &r.interlace, nullptr,
               nullptr);
  png_colorp palette = nullptr;
  png_get_PLTE(png, info, &palette, &r.palette_len);
  png_bytep trans = nullptr;
  png_get_tRNS(png, info, &trans, &r.trans_len, nullptr);
  // png_set_expand turns palette indices into RGB and tRNS into alpha. An opaque palette file has
  // no tRNS, so the filler adds alpha 255 after each pixel, giving 4 bytes per pixel in every case
  // the tests read.
  png_set_expand(png);
  if (r.color_type == PNG_COLOR_TYPE_PALETTE && r.trans_len == 0)
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  r.rgba.resize(std::size_t{r.width} * r.height * 4);
  // Each row lands at y × width × 4 in rgba, so rows are stored top to bottom with no gaps.
  for (png_uint_32 y = 0; y < r.height; ++y) png_read_row(png, &r.rgba[y * r.width * 4], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  r.ok = true;
  return r;
}

TEST(EncodePng, PaletteSizeFollowsTheQualityTable) {
  struct Case {
    std::uint8_t quality;
    unsigned colors;
  };
  // Cases sit at both ends of each band of the table: 29→32 beside 30→48 pins the step at 30, and
  // 94→224 beside 95→256 pins the last one.
  for (const Case c :
       {Case{1, 32}, Case{29, 32}, Case{30, 48}, Case{39, 48}, Case{40, 72}, Case{50, 96},
        Case{60, 128}, Case{70, 160}, Case{79, 160}, Case{80, 192}, Case{87, 192}, Case{88, 224},
        Case{94, 224}, Case{95, 256}, Case{100, 256}}) {
    EXPECT_EQ(palette_colors(c.quality), c.colors) << int{c.quality};
  }
}

TEST(EncodePng, PaletteFileHoldsTheColourLimitAndOnlyTheAllowedChunks) {
  // Thousands of colours, so the quantiser uses every entry it may.
  const RgbaImage image = testing::photo(96, 80);
  struct Case {
    std::uint8_t quality;  // as the caller passes it to encode_image
    int colors;
  };
  for (const Case c :
       {Case{0, 32}, Case{29, 32}, Case{30, 48}, Case{94, 224}, Case{95, 256}, Case{255, 256}}) {
    SCOPED_TRACE(int{c.quality});
    // The last argument false selects the palette path, not lossless RGBA.
    auto bytes = encode_image(image, "png", c.quality, false);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const PngRead read = read_png(*bytes);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.width, 96u);
    EXPECT_EQ(read.height, 80u);
    EXPECT_EQ(read.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(read.bit_depth, 8);
    EXPECT_EQ(read.interlace, PNG_INTERLACE_NONE);
    // The photo has more colours than any limit allows, so the PLTE length equals the table's
    // count. Qualities 0 and 255 show that values outside 1..100 give the lowest and the highest
    // count.
    EXPECT_EQ(read.palette_len, c.colors);
    EXPECT_EQ(read.trans_len, 0);  // opaque picture: no tRNS

    const auto chunks = chunks_of(*bytes);
    std::vector<std::string> types;
    // Runs of the same type collapse to one entry, so several IDAT chunks count once. The order
    // must then be exactly IHDR, PLTE, IDAT, IEND, with no other chunk.
    for (const Chunk& chunk : chunks) {
      if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    // IHDR data is width (4 bytes), height (4), bit depth, colour type, compression, filter,
    // interlace, so byte 12 is the interlace method.
    EXPECT_EQ(chunks[0].data[12], 0);  // no interlace
  }
}

TEST(EncodePng, EveryPaletteRowUsesTheSubFilter) {
  const RgbaImage image = testing::photo(50, 40);
  auto bytes = encode_image(image, "png", 80, false);
  ASSERT_TRUE(bytes.ok());
  const Bytes raw = inflated_image_data(chunks_of(*bytes));
  // An 8-bit palette row is one filter byte plus one index byte per pixel: 40 rows × (1 + 50) =
  // 2040 bytes.
  ASSERT_EQ(raw.size(), 40u * (1 + 50));
  // The first byte of each 51-byte row is its filter type; 1 is Sub.
  for (std::size_t row = 0; row < 40; ++row) EXPECT_EQ(raw[row * 51], 1) << row;
}

TEST(EncodePng, TransparencyListOnlyWhenSomeEntryIsNotOpaque) {
  RgbaImage image = testing::solid(8, 8, 200, 100, 50, 255);
  {
    auto bytes = encode_image(image, "png", 80, false);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(read_png(*bytes).trans_len, 0);
  }
  // One pixel of alpha 254: the list covers the whole palette, in palette order.
  image.pixels[3] = 254;
  auto bytes = encode_image(image, "png", 80, false);
  ASSERT_TRUE(bytes.ok());
  const PngRead read = read_png(*bytes);
  ASSERT_TRUE(read.ok);
  EXPECT_GT(read.trans_len, 0);
  // The tRNS list runs over every palette entry, not just up to the last entry that isn't opaque.
  EXPECT_EQ(read.trans_len, read.palette_len);
  // Byte 3 is pixel 0's alpha and byte 7 is pixel 1's. The changed pixel keeps 254 while its
  // neighbour stays 255, so the two got separate entries.
  EXPECT_EQ(read.rgba[3], 254);
  EXPECT_EQ(read.rgba[7], 255);
}

TEST(EncodePng, PaletteKeepsFewColoursExactly) {
  // Four flat colours, one of them half transparent: the quantiser has room for all of them.
  RgbaImage image{8, 8, {}};
  const std::uint8_t colors[4][4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}, {250, 250, 250, 255}};
  for (int i = 0; i < 64; ++i) {
    // (i % 8) / 4 picks the left or right half of a row and i / 32 the top or bottom half, giving
    // four quadrants. For example, pixel 37 is at row 4, column 5, so it takes colors[1 + 2], the
    // last colour.
    const auto* c = colors[(i % 8) / 4 + 2 * (i / 32)];
    image.pixels.insert(image.pixels.end(), c, c + 4);
  }
  // Quality 10 still allows 32 entries, far more than four colours, so every pixel must come back
  // exactly.
  auto bytes = encode_image(image, "png", 10, false);
  ASSERT_TRUE(bytes.ok());
  const PngRead read = read_png(*bytes);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.rgba, image.pixels);
}

TEST(EncodePng, LosslessIsAlwaysRgbaAndRoundTrips) {
  // The third picture is fully transparent with colour 1,2,3, so the round trip shows that the
  // colour of alpha-0 pixels survives.
  for (const RgbaImage& image : {testing::photo(37, 21), testing::solid(5, 3, 9, 8, 7, 255),
                                 testing::solid(4, 4, 1, 2, 3, 0)}) {
    // Quality 50 would mean a 96-colour palette. With lossless true, the file is still 8-bit RGBA.
    auto bytes = encode_image(image, "png", 50, true);
    ASSERT_TRUE(bytes.ok());
    const PngRead read = read_png(*bytes);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(read.bit_depth, 8);
    EXPECT_EQ(read.rgba, image.pixels);
  }
}

TEST(EncodePng, SidesLongerThanAMillionPixelsAreWritten) {
  // 1,000,001 pixels in a row is a valid picture; libpng's reading limit must not refuse it.
  for (const RgbaImage& image :
       {testing::solid(1000001, 1, 9, 99, 199, 255), testing::solid(1, 1000001, 9, 99, 199, 255)}) {
    for (bool lossless : {false, true}) {
      SCOPED_TRACE(std::to_string(image.width) + (lossless ? " lossless" : " palette"));
      auto bytes = encode_image(image, "png", 80, lossless);
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      const auto chunks = chunks_of(*bytes);
      // Only the chunk frame and the IHDR size are checked; width and height are read big-endian
      // at offsets 0 and 4 of its data.
      ASSERT_EQ(chunks.front().type, "IHDR");
      EXPECT_EQ(be32(&chunks.front().data[0]), image.width);
      EXPECT_EQ(be32(&chunks.front().data[4]), image.height);
      EXPECT_EQ(chunks.back().type, "IEND");
    }
  }
}

TEST(EncodePng, WriterAndQuantiserFailuresBecomeUserMessages) {
  // libpng refuses a zero width ("Invalid image width in IHDR"); the user sees the mapping.
  auto lossless = encode_image(RgbaImage{0, 4, {}}, "png", 80, true);
  ASSERT_FALSE(lossless.ok());
  EXPECT_EQ(lossless.error(), "图片已损坏或格式不完整");
  auto palette = encode_image(RgbaImage{0, 4, {}}, "png", 80, false);
  ASSERT_FALSE(palette.ok());
  // With a zero width, the palette path stops in the quantiser, so its message is
  // quant_error_text's mapping of LIQ_VALUE_OUT_OF_RANGE, not libpng's text.
  EXPECT_EQ(palette.error(), quant_error_text(LIQ_VALUE_OUT_OF_RANGE));

  EXPECT_EQ(png_error_text("Invalid image width in IHDR"), "图片已损坏或格式不完整");
  // Text that matches no known message, empty included, falls back to the general failure message.
  EXPECT_EQ(png_error_text(""), "处理失败");
  // Out of memory, in either library's words, is a picture too large to handle.
  EXPECT_EQ(quant_error_text(LIQ_OUT_OF_MEMORY), "图片尺寸过大，超过处理上限");
  EXPECT_EQ(png_error_text("Out of memory"), "图片尺寸过大，超过处理上限");
  EXPECT_EQ(quant_error_text(LIQ_UNSUPPORTED), "无法识别图片格式");
}

}  // namespace
}  // namespace kestrova
