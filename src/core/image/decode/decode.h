// Every input picture enters the core here: the kind of a file decided from its content, the
// decoding into upright 8-bit RGBA, and the probing of its size without decoding pixels. Errors are
// the user's messages, ready to show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/image/decode/decode_reader.h"
#include "core/image/rgba_image.h"
#include "core/models.h"
#include "core/result.h"

namespace kestrova {

// A picture may hold at most 16383 x 16383 pixels; the product counts, not a side alone.
inline constexpr std::uint64_t kMaxPixels = 16383ull * 16383ull;

// Decides the kind from at most the first 1024 bytes, falling back to the extension. Fails only
// when the file cannot be opened or read.
Result<InputKind> sniff_format(const std::filesystem::path& path);

// The kind named by the lower-cased extension (jpg jpeg jpe jfif png gif webp tif tiff bmp avif).
InputKind format_from_extension(const std::filesystem::path& path);

// Nothing, or the message for a zero side or for more pixels than kMaxPixels.
Status<> check_dimensions(std::uint32_t width, std::uint32_t height);

// The format of a decoded file from the decoder's name, or from the extension when the name is
// empty; aliases (jpg, jfif, jpe, tif, heic) folded. Names outside FormatName give None.
FormatName format_name(std::string_view decoder_name, const std::filesystem::path& path);

// Frames of a GIF file, at least 1; a file that cannot be opened or read counts 1.
std::uint32_t count_gif_frames(const std::filesystem::path& path);

// The value of "property: value" in what the image tool printed, or "无法识别图片格式".
Result<std::uint32_t> parse_sips_field(std::string_view text, std::string_view property);

// The file as upright, non-premultiplied 8-bit RGBA with its format, frames and alpha flag.
Result<DecodedImage> load_image(const std::filesystem::path& path);

// Format, length, upright size, pages and alpha flag, read from the headers only.
Result<ImageProbe> probe_image(const std::filesystem::path& path);

// probe_image without counting a GIF's frames (pages stays 1), which reads the whole file: for
// sizing the work on a file before it is decoded.
Result<ImageProbe> probe_image_size(const std::filesystem::path& path);

}  // namespace kestrova
