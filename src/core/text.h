// UTF-8 helpers shared by the core: lossy conversion of path bytes, counting and cutting by
// Unicode scalar values, and trimming by the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova {

// Every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
std::string path_to_utf8(const std::filesystem::path& path);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);
// The first `limit` scalar values of valid UTF-8 text (never splits a character).
std::string_view cut_scalars(std::string_view text, std::size_t limit);

// Removes characters with the White_Space property (U+3000 included) from both ends.
std::string_view trim_unicode_space(std::string_view text);
bool is_unicode_space(char32_t c);

// Decodes one scalar value at `pos` of valid UTF-8 text and advances `pos`.
char32_t next_scalar(std::string_view text, std::size_t& pos);

std::string ascii_lower(std::string_view text);

}  // namespace kestrova
