#include "core/image/encode/encode.h"
#include "core/image/encode/target_size.h"

namespace kestrova {

// The search as the pipeline runs it: through the real encoders.
Result<TargetResult> encode_to_target(const RgbaImage& image, std::string_view format,
                                      std::uint64_t target_bytes) {
  return encode_to_target(image, format, target_bytes, ImageEncoder(encode_image));
}

}  // namespace kestrova
