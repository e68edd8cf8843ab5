// JPEG through our isolated copy of mozjpeg (see mozjpeg_entry.h).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/image/encode/encode.h"
#include "core/image/encode/encode_recipes.h"
#include "core/image/encode/mozjpeg_entry.h"
#include "core/messages.h"

namespace kestrova {

namespace {

void release_rows(void* owner) {
  std::vector<std::uint8_t>().swap(static_cast<RgbaImage*>(owner)->pixels);
}

}  // namespace

Result<Bytes> encode_jpeg(const RgbaImage& image, std::uint8_t quality, RgbaImage* owner) {
  if (!holds_whole_picture(image)) return fail(std::string(msg::kFailed));
  KmjOutput out;
  // A fatal stop of the library is an aborted compression, whatever its text; one for want of
  // memory is a picture too large to handle.
  const int status =
      kestrova_mozjpeg_encode(image.pixels.data(), image.width, image.height, quality,
                              owner != nullptr ? release_rows : nullptr, owner, &out);
  if (owner != nullptr) release_rows(owner);
  if (status == KMJ_OUT_OF_MEMORY) return fail(std::string(msg::kTooLarge));
  if (status != KMJ_OK) return fail(std::string(msg::kFailed));
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(out.data, &std::free);
  return Bytes(owned.get(), owned.get() + out.size);
}

}  // namespace kestrova
