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

// Each encoder with room for the picture it is handed but not for the library's own work:
// mozjpeg's whole-picture coefficients (8 MiB for the luma plane here), libwebp's work planes,
// libavif's colour planes (12 MiB here; libavif's own allocation of them ends the process), the
// AV1 encoder under libavif (which names only the step that failed), as it starts and as it
// works (where it names no cause at all).
TEST_F(LibraryOutOfMemory, InTheEncoders) {
  struct Case {
    const char* format;
    std::uint32_t side;
    std::uint64_t room;
  };
  for (const Case& c :
       {Case{"jpeg", 2048, 2 * M}, Case{"webp", 2048, 2 * M}, Case{"avif", 2048, 8 * M},
        Case{"avif", 1024, 24 * M}, Case{"avif", 1024, 40 * M}}) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.side));
    const RgbaImage picture = testing::gradient(c.side, c.side);
    const std::string answer = answer_under_address_limit(c.room, [&] {
      auto bytes = encode_image(picture, c.format, 60, false);
      return bytes ? std::string("encoded") : bytes.error();
    });
    EXPECT_EQ(answer, msg::kTooLarge);
  }
}

// A lossless WebP: libwebp decodes into a whole-picture buffer of its own (4 MiB here).
void write_lossless_webp(const fs::path& path) {
  const RgbaImage picture = testing::gradient(1024, 1024);
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(picture.pixels.data(), 1024, 1024, 1024 * 4, &out);
  ASSERT_GT(size, 0u);
  testing::write_bytes(path, Bytes(out, out + size));
  WebPFree(out);
}

// Each decoder with room for the decoded picture but not for the library's own work: a
// progressive 4:4:4 JPEG, whose every coefficient the system libjpeg holds (three planes of 8 MiB
// besides the 16 MiB picture); a lossless WebP (4 MiB besides 4 MiB); an SVG document whose
// canvas (256 MiB) cairo cannot have.
TEST_F(LibraryOutOfMemory, InTheDecoders) {
  const fs::path jpeg = dir_ / "progressive.jpg";
  testing::write_image(jpeg, testing::gradient(2048, 2048), "jpeg", 95);
  const fs::path webp = dir_ / "lossless.webp";
  write_lossless_webp(webp);
  const fs::path svg = dir_ / "large.svg";
  const std::string document =
      "<svg xmlns='http://www.w3.org/2000/svg' width='8192' height='8192'>"
      "<rect width='10' height='10' fill='red'/></svg>";
  testing::write_bytes(svg, Bytes(document.begin(), document.end()));
  struct Case {
    fs::path path;
    std::uint64_t room;
  };
  for (const Case& c : {Case{jpeg, 16 * M + 4 * M}, Case{webp, 4 * M + 2 * M}, Case{svg, 64 * M}}) {
    SCOPED_TRACE(c.path.filename().string());
    const std::string answer = answer_under_address_limit(c.room, [&] {
      auto decoded = load_image(c.path);
      return decoded ? std::string("decoded") : decoded.error();
    });
    EXPECT_EQ(answer, msg::kTooLarge);
  }
}

}  // namespace
}  // namespace kestrova
