// The target-size search: bisects the encoder's quality for the largest encoding that fits a size
// in bytes, or the smallest one seen when none fits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/image/rgba_image.h"
#include "core/result.h"

namespace kestrova {

struct TargetResult {
  Bytes bytes;
  std::uint8_t quality = 0;  // 5 to 95
  bool reached = false;      // false: nothing fitted and `bytes` is the smallest result seen
};

// The shape of encode_image: picture, format name, quality, lossless flag.
using ImageEncoder =
    std::function<Result<Bytes>(const RgbaImage&, std::string_view, std::uint8_t, bool)>;

// Searches qualities 5..95 by bisection, at most eight encodes, never lossless. Gives the longest
// encoding within `target_bytes` (the earlier one on a tie), else the shortest (the earlier one
// on a tie). The first failed encode ends the search and its message is given unchanged.
Result<TargetResult> encode_to_target(const RgbaImage& image, std::string_view format,
                                      std::uint64_t target_bytes, const ImageEncoder& encode);

// The same search with encode_image.
Result<TargetResult> encode_to_target(const RgbaImage& image, std::string_view format,
                                      std::uint64_t target_bytes);

}  // namespace kestrova
