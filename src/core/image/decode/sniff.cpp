// Deciding the kind of a file from its first bytes: the content decides, because extensions lie.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/image/decode/decode.h"
#include "core/messages.h"
#include "core/naming/extension.h"
#include "core/text.h"

namespace kestrova {

namespace {

// Only this many leading bytes are ever read, so the brand list, the signatures and the SVG test
// all see at most the first 1024 bytes of the file.
constexpr std::size_t kSniffBytes = 1024;

// True only when all of `what` lies inside `bytes` from `offset` on, so a short buffer gives false
// instead of reading past its end.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view what) {
  return bytes.size() >= offset + what.size() && bytes.substr(offset, what.size()) == what;
}

// Big-endian 32-bit read with no bounds check; the caller must already know that offset + 4 fits,
// as kind_from_brands does by requiring 16 bytes first.
std::uint32_t read_be32(std::string_view bytes, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool is_heic_brand(std::string_view brand) {
  static constexpr std::array<std::string_view, 10> kBrands{"avci", "avcs", "mif1", "msf1", "hevc",
                                                            "hevx", "heic", "heim", "heis", "heix"};
  for (const auto b : kBrands) {
    if (brand == b) return true;
  }
  return false;
}

bool is_avif_brand(std::string_view brand) {
  return brand == "avif" || brand == "avis";
}

// ISO media files ("ftyp" box): the major brand first, then the compatible brands.
InputKind kind_from_brands(std::string_view bytes) {
  // Sixteen bytes hold the box size, "ftyp", the major brand and the minor version; anything
  // shorter has no brands to test.
  if (bytes.size() < 16) return InputKind::None;
  std::uint64_t box_size = read_be32(bytes, 0);
  // A declared size of 16 or less, 0 and 1 included, is taken as 16, which leaves no compatible
  // brands to scan beyond the major one.
  if (box_size <= 16) box_size = 16;
  // Compatible brands are read only up to the box end or the bytes read, whichever is smaller: a
  // 32-byte box read whole yields brands at 16, 20, 24 and 28.
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(box_size, bytes.size()));
  const std::string_view major = bytes.substr(8, 4);
  // An AVIF major brand decides at once, even when HEIC brands follow among the compatible ones.
  if (is_avif_brand(major)) return InputKind::Avif;
  auto any_brand = [&](auto&& test) {
    if (test(major)) return true;
    // Scanning starts at 16, past the minor version at bytes 12..15.
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
      if (test(bytes.substr(at, 4))) return true;
    }
    return false;
  };
  // Every brand is tested for HEIC before any is tested for AVIF, so major "mif1" with compatible
  // "avif" comes out as Heic.
  if (any_brand(is_heic_brand)) return InputKind::Heic;
  if (any_brand(is_avif_brand)) return InputKind::Avif;
  return InputKind::None;
}

InputKind kind_from_signature(std::string_view bytes) {
  if (has_at(bytes, 0, "\x89PNG\r\n\x1a\n")) return InputKind::Png;
  if (has_at(bytes, 0, "\xff\xd8\xff")) return InputKind::Jpeg;
  if (has_at(bytes, 0, "GIF89a") || has_at(bytes, 0, "GIF87a")) return InputKind::Gif;
  if (bytes.size() >= 12 && has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) {
    return InputKind::Webp;
  }
  if (has_at(bytes, 0, std::string_view("MM\x00\x2a", 4)) ||
      has_at(bytes, 0, std::string_view("II\x2a\x00", 4))) {
    return InputKind::Tiff;
  }
  if (has_at(bytes, 0, "BM")) return InputKind::Bmp;
  // Avif by signature: two zero bytes of box size, then "ftypavif" at offset 4.
  if (bytes.size() >= 12 && has_at(bytes, 0, std::string_view("\x00\x00", 2)) &&
      has_at(bytes, 4, "ftypavif")) {
    return InputKind::Avif;
  }
  return InputKind::None;
}

bool looks_like_svg(std::string_view bytes) {
  // A UTF-8 byte order mark is dropped so it cannot hide a leading "<svg".
  if (bytes.size() >= 3 && bytes.starts_with("\xef\xbb\xbf")) bytes.remove_prefix(3);
  const std::string text = ascii_lower(trim_unicode_space(to_utf8_lossy(bytes)));
  if (text.starts_with("<svg")) return true;
  // After lower-casing, "<SVG" matches too; an XML declaration counts only when "<svg" appears
  // within the sniffed bytes.
  return text.starts_with("<?xml") && text.find("<svg") != std::string::npos;
}

}  // namespace

std::string_view decoder_name(InputKind kind) {
  switch (kind) {
    case InputKind::Png:
      return "png";
    case InputKind::Jpeg:
      return "jpeg";
    case InputKind::Gif:
      return "gif";
    case InputKind::Webp:
      return "webp";
    case InputKind::Tiff:
      return "tiff";
    case InputKind::Bmp:
      return "bmp";
    case InputKind::Avif:
      return "avif";
    default:
      // Any other kind, such as Heic, Svg or None, gives an empty name.
      return "";
  }
}

// "heic", "heif" and "svg" give None here; sniff_format checks them itself before falling back to
// this.
InputKind format_from_extension(const std::filesystem::path& path) {
  const std::string ext = extension(path);
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return InputKind::Jpeg;
  if (ext == "png") return InputKind::Png;
  if (ext == "gif") return InputKind::Gif;
  if (ext == "webp") return InputKind::Webp;
  if (ext == "tif" || ext == "tiff") return InputKind::Tiff;
  if (ext == "bmp") return InputKind::Bmp;
  if (ext == "avif") return InputKind::Avif;
  return InputKind::None;
}

Result<InputKind> sniff_format(const std::filesystem::path& path) {
  // Non-blocking, so that a named pipe with an image's name cannot hang the caller.
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from being inherited by child processes started later.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error_text(std::error_code(errno, std::generic_category())));
  // A pipe or socket would make every later reader wait for a writer that may never come.
  struct stat st;
  // When fstat fails, this check is skipped and the read below still runs.
  if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    ::close(fd);
    return fail(std::string(msg::kUnknownFormat));
  }
  std::array<char, kSniffBytes> buffer;
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) return fail(io_error_text(std::error_code(read_errno, std::generic_category())));
  // A short file gives a short view and an empty file gives an empty one; the tests below then
  // fail and only the extension can decide.
  const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));

  // Content is tested in a fixed order: ISO brands, then fixed signatures, then SVG text, then the
  // extension last.
  if (bytes.size() >= 12 && has_at(bytes, 4, "ftyp")) {
    if (const InputKind kind = kind_from_brands(bytes); kind != InputKind::None) return kind;
  }
  if (const InputKind kind = kind_from_signature(bytes); kind != InputKind::None) return kind;
  if (looks_like_svg(bytes)) return InputKind::Svg;
  const std::string ext = extension(path);
  if (ext == "heic" || ext == "heif") return InputKind::Heic;
  if (ext == "svg") return InputKind::Svg;
  return format_from_extension(path);
}

Status<> check_dimensions(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(std::string(msg::kUnreadable));
  // The product is taken in 64 bits, so 65536 x 65536 cannot wrap round to 0.
  if (std::uint64_t{width} * height > kMaxPixels) return fail(std::string(msg::kTooLarge));
  return Ok{};
}

FormatName format_name(std::string_view decoder, const std::filesystem::path& path) {
  // An empty decoder name falls back to the extension, and aliases are folded before the lookup:
  // "JPG" becomes "jpg", then "jpeg", then FormatName::Jpeg.
  std::string name = ascii_lower(decoder.empty() ? extension(path) : std::string(decoder));
  if (name == "jfif" || name == "jpg" || name == "jpe") name = "jpeg";
  if (name == "tif") name = "tiff";
  if (name == "heic") name = "heif";
  static constexpr std::array<std::pair<std::string_view, FormatName>, 9> kNames{{
      {"jpeg", FormatName::Jpeg},
      {"png", FormatName::Png},
      {"gif", FormatName::Gif},
      {"webp", FormatName::Webp},
      {"tiff", FormatName::Tiff},
      {"bmp", FormatName::Bmp},
      {"avif", FormatName::Avif},
      {"heif", FormatName::Heif},
      {"svg", FormatName::Svg},
  }};
  for (const auto& [text, format] : kNames) {
    if (name == text) return format;
  }
  return FormatName::None;
}

}  // namespace kestrova
