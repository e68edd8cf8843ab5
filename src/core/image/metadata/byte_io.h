// Bounds-checked reads and plain writes of little- and big-endian integers in byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova::byte_io {

// True when `count` bytes starting at `pos` lie inside a buffer of `size` bytes (no overflow).
constexpr bool fits(std::uint64_t pos, std::uint64_t count, std::uint64_t size) {
  // Subtracting instead of adding keeps pos + count from wrapping. For example, pos 10, count 4
  // and size 12 give 4 <= 2, which is false. pos == size with count 0 passes.
  return pos <= size && count <= size - pos;
}

// Callers check fits() first.
inline std::uint16_t u16le(std::span<const std::uint8_t> b, std::size_t p) {
  // The first byte is the low one: bytes 34 12 give 0x1234, where u16be would give 0x3412.
  return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8));
}
inline std::uint16_t u16be(std::span<const std::uint8_t> b, std::size_t p) {
  return static_cast<std::uint16_t>((b[p] << 8) | b[p + 1]);
}
inline std::uint32_t u24le(std::span<const std::uint8_t> b, std::size_t p) {
  return std::uint32_t{b[p]} | (std::uint32_t{b[p + 1]} << 8) | (std::uint32_t{b[p + 2]} << 16);
}
inline std::uint32_t u32le(std::span<const std::uint8_t> b, std::size_t p) {
  // The three low bytes come from u24le, and the fourth byte becomes the top 8 bits.
  return u24le(b, p) | (std::uint32_t{b[p + 3]} << 24);
}
inline std::uint32_t u32be(std::span<const std::uint8_t> b, std::size_t p) {
  return (std::uint32_t{b[p]} << 24) | (std::uint32_t{b[p + 1]} << 16) |
         (std::uint32_t{b[p + 2]} << 8) | std::uint32_t{b[p + 3]};
}

// The high byte goes first. Bits of v above 0xFFFF are dropped.
inline void put_u16be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u24le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}
inline void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u24le(out, v);
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}
inline void put_u32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // The upper 16 bits are written first, then the lower 16, which gives four bytes in big-endian
  // order.
  put_u16be(out, v >> 16);
  put_u16be(out, v & 0xFFFF);
}
inline void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  // Only the characters of text are appended, with no terminator.
  out.insert(out.end(), text.begin(), text.end());
}

// True when `b` holds `text` at `pos`.
inline bool has_text(std::span<const std::uint8_t> b, std::size_t pos, std::string_view text) {
  // An empty text matches at any pos up to b.size(), and the loop then never runs.
  if (!fits(pos, text.size(), b.size())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (b[pos + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

}  // namespace kestrova::byte_io
