// EXIF orientation: the tag 0x0112 of the first IFD, and the eight ways to turn a picture upright.
#include "core/image/transform/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/image/pixel_buffer.h"

namespace kestrova {

namespace {

// Reads 16- and 32-bit values in the byte order named by the TIFF header: big for "MM", little for
// "II". For example, the bytes 01 12 read as 0x0112 in big order and 0x1201 in little order.
struct ByteOrder {
  bool big;
  std::uint16_t u16(const std::uint8_t* p) const {
    return big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
               : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return big ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                     (std::uint32_t{p[2]} << 8) | p[3]
               : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                     (std::uint32_t{p[1]} << 8) | p[0];
  }
};

constexpr std::uint16_t kOrientationTag = 0x0112;
// TIFF type 3 is SHORT, an unsigned 16-bit value.
constexpr std::uint16_t kTypeShort = 3;

}  // namespace

// Only the entries of the first IFD are searched. Each entry is 12 bytes: tag (2), type (2), count
// (4) and value field (4). A SHORT value sits in the first two bytes of the value field.
int exif_orientation(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return 0;
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (size < 8) return 0;
  ByteOrder order{};
  if (data[0] == 'M' && data[1] == 'M') {
    order.big = true;
  } else if (data[0] == 'I' && data[1] == 'I') {
    order.big = false;
  } else {
    return 0;
  }
  // 42 is the TIFF magic number that follows the byte-order mark.
  if (order.u16(data + 2) != 42) return 0;
  // This offset counts from the TIFF header, which is after any skipped "Exif" prefix. It is held
  // in 64 bits so that ifd + 2 cannot wrap.
  const std::uint64_t ifd = order.u32(data + 4);
  if (ifd + 2 > size) return 0;
  const std::uint16_t count = order.u16(data + ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries start after the 2-byte count, so entry 3 lies at ifd + 2 + 36.
    const std::uint64_t entry = ifd + 2 + std::uint64_t{i} * 12;
    // A table cut short by the end of the block gives 0 instead of reading past size.
    if (entry + 12 > size) return 0;
    if (order.u16(data + entry) != kOrientationTag) continue;
    // The first orientation tag decides: a wrong type or a zero count gives 0 without searching
    // further.
    if (order.u16(data + entry + 2) != kTypeShort || order.u32(data + entry + 4) < 1) return 0;
    const int value = order.u16(data + entry + 8);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

// Orientations 2 to 4 mirror in place. Orientations 5 to 8 build a new buffer with the sides
// swapped.
void apply_orientation(RgbaImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  // Indices here are in pixels, and each swap moves 4 bytes through a temporary.
  auto swap_px = [&](std::size_t a, std::size_t b) {
    std::uint32_t t;
    std::memcpy(&t, image.pixels.data() + a * 4, 4);
    std::memmove(image.pixels.data() + a * 4, image.pixels.data() + b * 4, 4);
    std::memcpy(image.pixels.data() + b * 4, &t, 4);
  };
  // Orientation 3 runs both this mirror and the row reversal below, which together make a half
  // turn.
  if (orientation == 2 || orientation == 3) {  // mirror each row
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w / 2; ++x) swap_px(y * w + x, y * w + (w - 1 - x));
    }
  }
  if (orientation == 3 || orientation == 4) {  // reverse the rows
    std::vector<std::uint8_t> row(w * 4);
    // Only h / 2 pairs are swapped, so the middle row of an odd height stays where it is.
    for (std::size_t y = 0; y < h / 2; ++y) {
      std::uint8_t* top = image.pixels.data() + y * w * 4;
      std::uint8_t* bottom = image.pixels.data() + (h - 1 - y) * w * 4;
      std::memcpy(row.data(), top, w * 4);
      std::memcpy(top, bottom, w * 4);
      std::memcpy(bottom, row.data(), w * 4);
    }
  }
  if (orientation <= 4) return;

  // The quarter turns: the output is h wide and w high. The stored pixel of output pixel (ox, oy)
  // lies at start + ox * step_x + oy * step_y (in pixels); the walk goes in square tiles so that
  // both pictures stay in the cache.
  const std::int64_t sw = static_cast<std::int64_t>(w), sh = static_cast<std::int64_t>(h);
  std::int64_t start = 0, step_x = 0, step_y = 0;
  switch (orientation) {
    case 5:
      start = 0, step_x = sw, step_y = 1;
      break;  // transpose
    case 6:
      // For a 3 x 2 stored picture, output (0, 0) reads pixel 3, which is stored (0, 1), the
      // bottom-left corner.
      start = (sh - 1) * sw, step_x = -sw, step_y = 1;
      break;  // quarter turn right
    case 7:
      start = (sh - 1) * sw + sw - 1, step_x = -sw, step_y = -1;
      break;  // transverse
    default:
      start = sw - 1, step_x = sw, step_y = -1;
      break;  // quarter turn left
  }
  std::vector<std::uint8_t> out;
  allocate_pixels(out, image.pixels.size());
  const std::size_t ow = h;
  const std::size_t oh = w;
  constexpr std::size_t kTile = 64;
  const std::uint8_t* in = image.pixels.data();
  for (std::size_t ty = 0; ty < oh; ty += kTile) {
    for (std::size_t tx = 0; tx < ow; tx += kTile) {
      const std::size_t y_end = std::min(oh, ty + kTile), x_end = std::min(ow, tx + kTile);
      for (std::size_t oy = ty; oy < y_end; ++oy) {
        std::uint8_t* row = out.data() + oy * ow * 4;
        // The position is signed because step_x or step_y may be negative. It is set once per
        // output row within the tile and then advances by step_x.
        std::int64_t from =
            start + static_cast<std::int64_t>(tx) * step_x + static_cast<std::int64_t>(oy) * step_y;
        for (std::size_t ox = tx; ox < x_end; ++ox, from += step_x) {
          std::memcpy(row + ox * 4, in + from * 4, 4);
        }
      }
    }
  }
  // The new buffer replaces the old one, and width and height trade places.
  image.pixels = std::move(out);
  image.width = static_cast<std::uint32_t>(ow);
  image.height = static_cast<std::uint32_t>(oh);
}

void place_stored_rows(const std::uint8_t* rows, std::uint32_t first_row, std::uint32_t count,
                       std::uint32_t width, std::uint32_t height, int orientation,
                       std::uint8_t* out) {
  // Stored pixel (sx, sy) lands at output (ox, oy), the inverse of the walk in apply_orientation:
  // 5: (sy, sx); 6: (h-1-sy, sx); 7: (h-1-sy, w-1-sx); 8: (sy, w-1-sx).
  const std::size_t ow = height;
  const bool flip_x = orientation == 6 || orientation == 7;
  const bool flip_y = orientation == 7 || orientation == 8;
  // Each stored column sx fills one output row oy, and band row i becomes output column ox. As a
  // result, the writes for one row land in a single run of count pixels.
  for (std::uint32_t sx = 0; sx < width; ++sx) {
    const std::size_t oy = flip_y ? width - 1 - sx : sx;
    std::uint8_t* out_row = out + oy * ow * 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t sy = first_row + i;
      // With flip_x and height 100, stored row 0 lands in output column 99.
      const std::size_t ox = flip_x ? height - 1 - sy : sy;
      std::memcpy(out_row + ox * 4, rows + (std::size_t{i} * width + sx) * 4, 4);
    }
  }
}

}  // namespace kestrova
