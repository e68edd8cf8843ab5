#include "core/image/target_size.h"

// Binds the search to the real encoders; built once they are part of the core.
#if __has_include("core/image/encode.h")
#include "core/image/encode.h"

namespace kestrova {

Result<TargetResult> encode_to_target(const RgbaImage& image, std::string_view format,
                                      std::uint64_t target_bytes) {
  return encode_to_target(image, format, target_bytes, ImageEncoder(encode_image));
}

}  // namespace kestrova
#endif
