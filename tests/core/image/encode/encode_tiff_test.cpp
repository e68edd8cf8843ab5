// TIFF: our own container around a JPEG stream, byte for byte, and the lossless file read back
// with libtiff.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/encode/encode_test_images.h"

namespace kestrova {
namespace {

// Little-endian readers matching the "II" byte order of the files. le32 widens the top byte to 32
// bits before the 24-bit shift, so the shift stays in unsigned arithmetic.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// write_ifd_entry appends after what is already there (0xAA stays first): tag and type as 2 bytes
// each, then count and value as 4 bytes each, low byte first.
TEST(EncodeTiff, IfdEntryIsTwelveLittleEndianBytes) {
  Bytes out{0xAA};
  write_ifd_entry(out, 0x0102, 3, 0x03040506, 0x0708090A);
  EXPECT_EQ(out,
            (Bytes{0xAA, 0x02, 0x01, 0x03, 0x00, 0x06, 0x05, 0x04, 0x03, 0x0A, 0x09, 0x08, 0x07}));
}

TEST(EncodeTiff, LossyContainerLayoutOfOnePixel) {
  const RgbaImage image = testing::solid(1, 1, 10, 20, 30, 255);
  const Bytes jpeg = encode_jpeg(image, 80).value();
  auto bytes = encode_image(image, "tiff", 80, false);
  ASSERT_TRUE(bytes.ok());
  const Bytes& t = *bytes;
  const std::uint32_t j = static_cast<std::uint32_t>(jpeg.size());
  // The directory follows the 8-byte header and the JPEG, rounded up to an even offset. A 631-byte
  // stream gives (8 + 631 + 1) / 2 × 2 = 640, so one pad byte.
  const std::uint32_t p = (8 + j + 1) / 2 * 2;
  // After p come a 2-byte entry count, 14 entries of 12 bytes and a 4-byte next-directory offset
  // (174 bytes), then 24 bytes of out-of-line values, 198 in all.
  ASSERT_EQ(t.size(), p + 198u);

  EXPECT_EQ(t[0], 'I');
  EXPECT_EQ(t[1], 'I');
  EXPECT_EQ(le16(t, 2), 42);
  EXPECT_EQ(le32(t, 4), p);
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), t.begin() + 8));
  // Only an odd stream leaves a pad byte, and it must be zero.
  if (p != 8 + j) {
    EXPECT_EQ(t[8 + j], 0);
  }
  EXPECT_EQ(le16(t, p), 14);

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // Entries are in ascending tag order. Values too big for 4 bytes are offsets into the tail: p +
  // 174 for the three bits-per-sample, and p + 182 and p + 190 for the two resolutions. The strip
  // and tags 513/514 both point at offset 8 and length j.
  const Entry expected[] = {{256, 4, 1, 1},       {257, 4, 1, 1},       {258, 3, 3, p + 174},
                            {259, 3, 1, 7},       {262, 3, 1, 6},       {273, 4, 1, 8},
                            {277, 3, 1, 3},       {278, 4, 1, 1},       {279, 4, 1, j},
                            {282, 5, 1, p + 182}, {283, 5, 1, p + 190}, {296, 3, 1, 2},
                            {513, 4, 1, 8},       {514, 4, 1, j}};
  for (int i = 0; i < 14; ++i) {
    const std::size_t at = p + 2 + 12 * i;
    SCOPED_TRACE(expected[i].tag);
    EXPECT_EQ(le16(t, at), expected[i].tag);
    EXPECT_EQ(le16(t, at + 2), expected[i].type);
    EXPECT_EQ(le32(t, at + 4), expected[i].count);
    EXPECT_EQ(le32(t, at + 8), expected[i].value);
  }
  // A zero next-directory offset ends the chain after this one directory.
  EXPECT_EQ(le32(t, p + 170), 0u);
  // The tail holds three 16-bit 8s (bits per sample), then two rationals, each 72 over 1, as
  // 32-bit numerator and denominator.
  EXPECT_EQ((Bytes(t.begin() + p + 174, t.end())),
            (Bytes{8, 0, 8, 0, 8, 0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(EncodeTiff, LossyContainerPadsOddStreamsAndNamesTheirSize) {
  // Different sizes give both parities of the stream length.
  bool saw_odd = false, saw_even = false;
  // Stops as soon as both parities have been seen, trying sides 1 through 11 at most.
  for (std::uint32_t side = 1; side < 12 && !(saw_odd && saw_even); ++side) {
    const RgbaImage image = testing::photo(side, side + 1);
    auto bytes = encode_image(image, "tiff", 70, false);
    ASSERT_TRUE(bytes.ok());
    ASSERT_GE(bytes->size(), 8u);
    const std::uint32_t p = le32(*bytes, 4);
    // The directory and its values close the file; what is read below lies inside them.
    ASSERT_EQ(bytes->size(), std::size_t{p} + 198u);
    // Entry 8 is tag 279; +8 steps over tag, type and count to the value field.
    const std::uint32_t j = le32(*bytes, p + 2 + 12 * 8 + 8);  // StripByteCounts
    (j % 2 ? saw_odd : saw_even) = true;
    EXPECT_EQ(p % 2, 0u);
    // For example, j = 631 or j = 632 both put the directory at 640.
    EXPECT_EQ(p, 8 + j + j % 2);
    EXPECT_EQ(le32(*bytes, p + 2 + 8), side);  // ImageWidth
  }
  EXPECT_TRUE(saw_odd && saw_even);
}

TEST(EncodeTiff, LossyKeepsTheStoredColourOfTransparentPixels) {
  // Transparent red stays red (no flattening over white): read the stream back with libjpeg.
  const RgbaImage image = testing::solid(8, 8, 220, 10, 10, 0);
  auto bytes = encode_image(image, "tiff", 90, false);
  ASSERT_TRUE(bytes.ok());
  // Entry 13 is tag 514, the stream length; the stream itself starts right after the 8-byte
  // header.
  const std::uint32_t j = le32(*bytes, le32(*bytes, 4) + 2 + 12 * 13 + 8);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes->data() + 8, j);
  ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
  // Asks for RGB so that row holds 3 bytes per pixel. Only the first row is decoded, and the rest
  // is abandoned with jpeg_abort_decompress.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::uint8_t row[8 * 3];
  JSAMPROW rows[] = {row};
  jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A tolerance of 4 allows for JPEG loss. Red staying near 220,10,10 shows the stored colour went
  // in, not a blend over white.
  EXPECT_NEAR(row[0], 220, 4);
  EXPECT_NEAR(row[1], 10, 4);
  EXPECT_NEAR(row[2], 10, 4);
}

// Rows per strip follow ceil(1,000,000 / (width × 4)), at least 1. For example, width 3 has 12
// bytes a row, giving 83,334, and width 1024 has 4096, giving 245. Width 300,000 still gets one
// row although that row exceeds a megabyte.
TEST(EncodeTiff, RowsPerStripHoldAboutAMegabyte) {
  struct Case {
    std::uint32_t width, rows;
  };
  for (const Case c : {Case{1, 250000}, Case{3, 83334}, Case{1000, 250}, Case{1024, 245},
                       Case{250000, 1}, Case{300000, 1}}) {
    EXPECT_EQ(tiff_rows_per_strip(c.width), c.rows) << c.width;
  }
}

// A TIFF in memory for libtiff to read.
struct Reader {
  const Bytes* bytes;
  toff_t pos = 0;
};

// Opens the vector read-only through libtiff callbacks. Reads are cut to what is left, writes
// return -1, and seek sets pos from the start, the current spot or the end plus off. Close does
// nothing, size is the vector length, and map returns 0, so libtiff reads through the callbacks.
TIFF* open_memory_tiff(Reader& reader) {
  return TIFFClientOpen(
      "test", "r", &reader,
      [](thandle_t h, void* buf, tmsize_t n) -> tmsize_t {
        auto* r = static_cast<Reader*>(h);
        const tmsize_t left = static_cast<tmsize_t>(r->bytes->size() - r->pos);
        n = std::min(n, left);
        std::memcpy(buf, r->bytes->data() + r->pos, n);
        r->pos += n;
        return n;
      },
      [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; },
      [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* r = static_cast<Reader*>(h);
        r->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->pos : r->bytes->size()) + off;
        return r->pos;
      },
      [](thandle_t) { return 0; },
      [](thandle_t h) -> toff_t { return static_cast<Reader*>(h)->bytes->size(); },
      [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
}

TEST(EncodeTiff, LosslessFileHasTheTagsAndRoundTrips) {
  RgbaImage image = testing::photo(300, 9);
  // i % 251 gives alphas 0..250 that change from pixel to pixel, so the unassociated alpha channel
  // must come back exactly.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = i % 251;
  const Bytes before = image.pixels;
  auto bytes = encode_image(image, "tiff", 80, true);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(image.pixels, before);  // libtiff's predictor works on a copy
  EXPECT_EQ((*bytes)[0], 'I');
  EXPECT_EQ((*bytes)[1], 'I');

  Reader reader{&*bytes};
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(open_memory_tiff(reader), &TIFFClose);
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  std::uint32_t width = 0, height = 0, rows_per_strip = 0;
  std::uint16_t bits = 0, samples = 0, compression = 0, predictor = 0, photometric = 0, planar = 0,
                extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  EXPECT_EQ(width, 300u);
  EXPECT_EQ(height, 9u);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(samples, 4);
  EXPECT_EQ(compression, COMPRESSION_LZW);
  EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(rows_per_strip, 834u);  // ceil(1,000,000 / 1200)
  ASSERT_EQ(extra_count, 1);
  EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);

  Bytes decoded(image.pixels.size());
  // 9 rows fit in a strip of 834, so strip 0 holds the whole picture: 300 × 9 × 4 = 10,800 bytes.
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, decoded.data(), static_cast<tmsize_t>(decoded.size())),
            static_cast<tmsize_t>(decoded.size()));
  EXPECT_EQ(decoded, image.pixels);
}

TEST(EncodeTiff, LosslessSpansSeveralStrips) {
  // 2000 pixels wide: 125 rows per strip, so 300 rows make three strips.
  const RgbaImage image = testing::photo(2000, 300);
  auto bytes = encode_image(image, "tiff", 80, true);
  ASSERT_TRUE(bytes.ok());
  Reader reader{&*bytes};
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(open_memory_tiff(reader), &TIFFClose);
  ASSERT_TRUE(tiff);
  EXPECT_EQ(TIFFNumberOfStrips(tiff.get()), 3u);
  Bytes decoded(image.pixels.size());
  std::size_t at = 0;
  // Strips are decoded in order into consecutive parts of decoded: 125 rows of 8000 bytes twice,
  // then 50 rows, 2,400,000 bytes in all.
  for (tstrip_t s = 0; s < 3; ++s) {
    const tmsize_t n = TIFFReadEncodedStrip(tiff.get(), s, decoded.data() + at,
                                            static_cast<tmsize_t>(decoded.size() - at));
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, decoded.size());
  EXPECT_EQ(decoded, image.pixels);
}

TEST(EncodeTiff, FailuresAnswerWithUserMessages) {
  // The lossy container passes the JPEG encoder's answer through unchanged.
  auto lossy = encode_image(RgbaImage{0, 0, {}}, "tiff", 80, false);
  ASSERT_FALSE(lossy.ok());
  EXPECT_EQ(lossy.error(), "处理失败");
  // libtiff refuses a zero width; its text comes back through the mapping.
  auto lossless = encode_image(RgbaImage{0, 3, {}}, "tiff", 80, true);
  ASSERT_FALSE(lossless.ok());
  // rfind at position 0 checks that the message starts with the prefix. The next line requires
  // text after it, the part that comes from libtiff.
  EXPECT_EQ(lossless.error().rfind("处理失败：", 0), 0u) << lossless.error();
  EXPECT_GT(lossless.error().size(), std::string("处理失败：").size());
}

}  // namespace
}  // namespace kestrova
