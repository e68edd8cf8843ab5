// Libraries that run out of memory for real, in a child process under an address-space limit
// that leaves room for our own buffers but not for the library's: each failure must reach the
// user as the message for pictures too large to handle, never as the library's words or a bare
// failure.
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <cstdlib>
#include <string>

#include "address_limit.h"
#include "core/image/decode/decode.h"
#include "core/image/encode/encode.h"
#include "core/messages.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::answer_under_address_limit;
using testing::TempDir;

constexpr std::uint64_t M = 1ull << 20;

class LibraryOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::kUnderSanitizer) GTEST_SKIP() << "no address-space limit under a sanitizer";
  }
  TempDir dir_;
};

// mozjpeg keeps the whole picture's coefficients (8 MiB for the luma plane of this one) and
// cannot have them: the encoder's fatal stop for want of memory.
TEST_F(LibraryOutOfMemory, InTheJpegEncoder) {
  const RgbaImage picture = testing::gradient(2048, 2048);
  const std::string answer = answer_under_address_limit(2 * M, [&] {
    auto bytes = encode_image(picture, "jpeg", 80, false);
    return bytes ? std::string("encoded") : bytes.error();
  });
  EXPECT_EQ(answer, msg::kTooLarge);
}

// A progressive 4:4:4 JPEG: the system libjpeg holds every coefficient of the picture (three
// planes of 8 MiB) besides the decoded picture (16 MiB), which fits.
TEST_F(LibraryOutOfMemory, InTheJpegDecoder) {
  const fs::path path = dir_ / "progressive.jpg";
  testing::write_image(path, testing::gradient(2048, 2048), "jpeg", 95);
  const std::string answer = answer_under_address_limit(16 * M + 4 * M, [&] {
    auto decoded = load_image(path);
    return decoded ? std::string("decoded") : decoded.error();
  });
  EXPECT_EQ(answer, msg::kTooLarge);
}

// A lossless WebP: libwebp decodes into a whole-picture buffer of its own (4 MiB here) besides
// the decoded picture (4 MiB), which fits.
TEST_F(LibraryOutOfMemory, InTheWebpDecoder) {
  const fs::path path = dir_ / "lossless.webp";
  const RgbaImage picture = testing::gradient(1024, 1024);
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(picture.pixels.data(), 1024, 1024, 1024 * 4, &out);
  ASSERT_GT(size, 0u);
  testing::write_bytes(path, Bytes(out, out + size));
  WebPFree(out);
  const std::string answer = answer_under_address_limit(4 * M + 2 * M, [&] {
    auto decoded = load_image(path);
    return decoded ? std::string("decoded") : decoded.error();
  });
  EXPECT_EQ(answer, msg::kTooLarge);
}

// An SVG document whose canvas (256 MiB) cairo cannot allocate.
TEST_F(LibraryOutOfMemory, InTheSvgCanvas) {
  const fs::path path = dir_ / "large.svg";
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='8192' height='8192'>"
      "<rect width='10' height='10' fill='red'/></svg>";
  testing::write_bytes(path, Bytes(svg.begin(), svg.end()));
  const std::string answer = answer_under_address_limit(64 * M, [&] {
    auto decoded = load_image(path);
    return decoded ? std::string("decoded") : decoded.error();
  });
  EXPECT_EQ(answer, msg::kTooLarge);
}

// libwebp's own work planes for a lossy picture.
TEST_F(LibraryOutOfMemory, InTheWebpEncoder) {
  const RgbaImage picture = testing::gradient(2048, 2048);
  const std::string answer = answer_under_address_limit(2 * M, [&] {
    auto bytes = encode_image(picture, "webp", 80, false);
    return bytes ? std::string("encoded") : bytes.error();
  });
  EXPECT_EQ(answer, msg::kTooLarge);
}

// The AV1 encoder under libavif, which names only the step that failed.
TEST_F(LibraryOutOfMemory, InTheAvifEncoder) {
  const RgbaImage picture = testing::gradient(1024, 1024);
  const std::string answer = answer_under_address_limit(24 * M, [&] {
    auto bytes = encode_image(picture, "avif", 60, false);
    return bytes ? std::string("encoded") : bytes.error();
  });
  EXPECT_EQ(answer, msg::kTooLarge);
}

}  // namespace
}  // namespace kestrova
