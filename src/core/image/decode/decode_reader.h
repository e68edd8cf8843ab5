// The raster reader: an open file behind an 8192-byte buffer that knows which format to decode,
// with the memory limit for one decoded picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace kestrova {

// The kind of an input, decided before decoding. Heic stands for HEIC and HEIF files alike.
enum class InputKind { None, Png, Jpeg, Gif, Webp, Tiff, Bmp, Avif, Svg, Heic };

// "png", "jpeg", "gif", "webp", "tiff", "bmp", "avif" for the raster kinds; "" otherwise.
std::string_view decoder_name(InputKind kind);

inline constexpr std::uint64_t kDecodeMemoryLimit = 536870912;  // 512 MiB per decoded picture
inline constexpr std::size_t kReaderBufferSize = 8192;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct RasterReader {
  std::unique_ptr<std::FILE, FileCloser> file;
  InputKind format = InputKind::None;  // None: no format could be decided
  // The decoding library's text for a kind it recognised but cannot decode; empty otherwise.
  std::string_view unsupported_name;
  std::uint64_t memory_limit = kDecodeMemoryLimit;
};

// Opens the file for the given kind; for None, the kind from the extension, else a guess from the
// first bytes.
Result<RasterReader> open_reader(const std::filesystem::path& path, InputKind kind);

}  // namespace kestrova
