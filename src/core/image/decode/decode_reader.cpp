// Opening a raster file for its decoder, with a guess from the first bytes when neither the
// content nor the extension named a kind.
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/image/decode/decode.h"
#include "core/messages.h"

namespace kestrova {

namespace {

struct Signature {
  std::string_view bytes;
  InputKind kind;
  std::string_view unsupported_name;  // formats we recognise but do not decode, as users name them
};

// Formats recognised by their first bytes; those without a decoder here keep their name for the
// "not supported" text.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", InputKind::Png, ""},
    {"\xff\xd8\xff", InputKind::Jpeg, ""},
    {"GIF89a", InputKind::Gif, ""},
    {"GIF87a", InputKind::Gif, ""},
    {{"MM\x00\x2a", 4}, InputKind::Tiff, ""},
    {{"II\x2a\x00", 4}, InputKind::Tiff, ""},
    {"BM", InputKind::Bmp, ""},
    {{"\x00\x00\x01\x00", 4}, InputKind::None, "ICO"},
    {"qoif", InputKind::None, "QOI"},
    {"DDS ", InputKind::None, "DDS"},
    {"farbfeld", InputKind::None, "Farbfeld"},
    {"#?RADIANCE", InputKind::None, "HDR"},
    {"v/1\x01", InputKind::None, "OpenEXR"},
    {"P1", InputKind::None, "PNM"},
    {"P2", InputKind::None, "PNM"},
    {"P3", InputKind::None, "PNM"},
    {"P4", InputKind::None, "PNM"},
    {"P5", InputKind::None, "PNM"},
    {"P6", InputKind::None, "PNM"},
    {"P7", InputKind::None, "PNM"},
};

void guess_from_bytes(std::string_view head, RasterReader& reader) {
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
    reader.format = InputKind::Webp;
    return;
  }
  if (head.size() >= 12 && head.substr(4, 8) == "ftypavif") {
    reader.format = InputKind::Avif;
    return;
  }
  for (const auto& signature : kSignatures) {
    if (head.starts_with(signature.bytes)) {
      reader.format = signature.kind;
      reader.unsupported_name = signature.unsupported_name;
      return;
    }
  }
}

}  // namespace

Result<RasterReader> open_reader(const std::filesystem::path& path, InputKind kind) {
  RasterReader reader;
  reader.file.reset(std::fopen(path.c_str(), "rbe"));
  if (!reader.file) return fail(io_error_text(std::error_code(errno, std::generic_category())));
  std::setvbuf(reader.file.get(), nullptr, _IOFBF, kReaderBufferSize);
  reader.format = kind != InputKind::None ? kind : format_from_extension(path);
  if (reader.format != InputKind::None) return reader;

  char head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, reader.file.get());
  if (std::ferror(reader.file.get())) {
    return fail(friendly_error(os_error_text(errno != 0 ? errno : EIO)));
  }
  guess_from_bytes(std::string_view(head, got), reader);
  std::rewind(reader.file.get());
  return reader;
}

}  // namespace kestrova
