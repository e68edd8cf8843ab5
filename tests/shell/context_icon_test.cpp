/*
 * Checks that a PNG becomes a square RGBA window icon, and that the app context carries such an
 * icon made from the embedded logo. encode_png builds in-memory PNG fixtures with libpng's
 * simplified write API. The tests pass these to make_window_icon with a requested edge length and
 * compare the result byte for byte, four bytes per pixel.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "shell/context/app_context.h"
#include "shell/context/window_icon.h"

namespace kestrova {
namespace {

std::string encode_png(unsigned w, unsigned h, const std::vector<std::uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has a null buffer and only reports the needed byte count in `size`. The second
  // writes into a string of that size, and resize trims it to the bytes actually written.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(WindowIconTest, AveragesCoveredAreaWithoutDarkeningTransparentEdges) {
  // Left column opaque red, right column fully transparent black.
  const std::vector<std::uint8_t> half = {255, 0, 0, 255, 0, 0, 0, 0,  //
                                          255, 0, 0, 255, 0, 0, 0, 0};
  // Reducing 2x2 to one pixel keeps the colour at 255,0,0 rather than 128,0,0, so colour is
  // weighted by the covered opaque area. Alpha averages (255+0+255+0)/4 = 127.5, which appears as
  // 128.
  auto one = make_window_icon(encode_png(2, 2, half), 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, (std::vector<std::uint8_t>{255, 0, 0, 128}));

  // Upscaling a single pixel repeats it.
  auto up = make_window_icon(encode_png(1, 1, {10, 20, 30, 255}), 3);
  ASSERT_TRUE(up.ok());
  // 3 x 3 pixels at four bytes each is 36 bytes.
  ASSERT_EQ(up->size(), 36u);
  for (std::size_t i = 0; i < up->size(); i += 4) {
    EXPECT_EQ((std::vector<std::uint8_t>(up->begin() + i, up->begin() + i + 4)),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
  }
  EXPECT_FALSE(make_window_icon("not a png", 32).ok());
  EXPECT_FALSE(make_window_icon("", 32).ok());
}

TEST(WindowIconTest, ContextCarriesTheIconMadeFromTheLogo) {
  auto ctx = build_app_context(embedded_assets());
  ASSERT_TRUE(ctx.ok());
  const WindowIcon& icon = ctx->default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels x 4 bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The fixture logo is one solid colour.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 0xE8);
    ASSERT_EQ(icon.rgba[i + 1], 0x5D);
    ASSERT_EQ(icon.rgba[i + 2], 0x8A);
    ASSERT_EQ(icon.rgba[i + 3], 0xFF);
  }
}

}  // namespace
}  // namespace kestrova
