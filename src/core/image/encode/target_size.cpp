#include "core/image/encode/target_size.h"

#include <memory>
#include <utility>

namespace kestrova {

namespace {

constexpr int kLowestQuality = 5;
constexpr int kHighestQuality = 95;
constexpr int kMaxEncodes = 8;

// A kept encoding. The best and the smallest may be the same encoding; sharing it instead of
// copying keeps at most three encoded files alive (the current one, the best, the smallest).
struct Kept {
  std::shared_ptr<Bytes> bytes;
  int quality = 0;
};

TargetResult take(Kept& kept, bool reached) {
  TargetResult result;
  result.quality = static_cast<std::uint8_t>(kept.quality);
  result.reached = reached;
  if (kept.bytes.use_count() == 1) {
    result.bytes = std::move(*kept.bytes);
  } else {
    result.bytes = *kept.bytes;
  }
  return result;
}

}  // namespace

Result<TargetResult> encode_to_target(const RgbaImage& image, std::string_view format,
                                      std::uint64_t target_bytes, const ImageEncoder& encode) {
  int lo = kLowestQuality;
  int hi = kHighestQuality;
  Kept best;
  Kept smallest;
  for (int encodes = 0; encodes < kMaxEncodes && lo <= hi; ++encodes) {
    const int q = (lo + hi + 1) / 2;  // nearest((lo + hi) / 2), halves upwards
    Result<Bytes> encoded = encode(image, format, static_cast<std::uint8_t>(q), false);
    if (!encoded) return fail(encoded.take_error());
    auto current = std::make_shared<Bytes>(std::move(encoded).value());
    const std::size_t length = current->size();
    if (!smallest.bytes || length < smallest.bytes->size()) smallest = {current, q};
    if (length <= target_bytes) {
      if (!best.bytes || length > best.bytes->size()) best = {current, q};
      lo = q + 1;
    } else {
      hi = q - 1;
    }
  }
  if (best.bytes) {
    smallest = {};
    return take(best, true);
  }
  return take(smallest, false);
}

}  // namespace kestrova
