#include "core/messages.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include "core/text.h"

namespace kestrova {

namespace {

struct KeywordGroup {
  std::array<std::string_view, 4> words;
  // The error numbers of a system text "{description} (os error {n})" that the group names; 0
  // fills an unused place (no error has that number).
  std::array<int, 2> os_errors;
  std::string_view answer;
};

// Tested in this order; the first group with any word in the text decides. The decoders' memory
// limit for one picture is met by a picture too large for them, like the pixel limit.
constexpr std::array<KeywordGroup, 5> kGroups{{
    {{"memory limit exceeded"}, {}, msg::kTooLarge},
    {{"unsupported", "unrecognized", "unknown format"}, {}, msg::kUnknownFormat},
    {{"not found", "no such file"}, {ENOENT}, msg::kNotFound},
    {{"permission"}, {EACCES, EPERM}, msg::kNoPermission},
    {{"corrupt", "premature", "truncated", "invalid"}, {}, msg::kCorrupt},
}};

constexpr std::string_view kOsErrorLead = "os error ";

// Texts that are already the user's messages pass through unchanged.
constexpr std::array<std::string_view, 5> kKeptPrefixes{"无法", "没有", "图片", "文件不存在",
                                                        "处理失败"};

// "处理失败：" and the first 120 characters of the trimmed text.
std::string fallback_message(std::string_view trimmed) {
  std::string out(msg::kFailedLead);
  out += cut_scalars(trimmed, 120);
  return out;
}

// The whole number after the first "os error " of a lower-cased text, when digits follow it.
// Whole, because its first digits name other errors: 21 (a folder) begins like 2 (not found), 17
// (the name exists) like 1 (not permitted).
std::optional<long> os_error_number(std::string_view lower) {
  const std::size_t at = lower.find(kOsErrorLead);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = lower.substr(at + kOsErrorLead.size());
  long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  return number;
}

}  // namespace

std::string friendly_error(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::string(msg::kFailed);
  for (const auto prefix : kKeptPrefixes) {
    if (trimmed.starts_with(prefix)) return std::string(trimmed);
  }
  const std::string lower = ascii_lower(trimmed);
  // A system text is judged by its error number alone: one that no group names (a folder where a
  // file was expected, a full disk, a name that exists, ...) shows the system's own words.
  if (const auto number = os_error_number(lower)) {
    for (const auto& group : kGroups) {
      for (const int named : group.os_errors) {
        if (named != 0 && named == *number) return std::string(group.answer);
      }
    }
    return fallback_message(trimmed);
  }
  for (const auto& group : kGroups) {
    for (const auto word : group.words) {
      if (!word.empty() && lower.find(word) != std::string::npos) return std::string(group.answer);
    }
  }
  return fallback_message(trimmed);
}

std::string os_error_text(int errnum) {
  const std::string description = std::generic_category().message(errnum);
  return to_utf8_lossy(description) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return to_utf8_lossy(error.message());
}

std::string io_error_text(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return std::string(msg::kNotFound);
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return std::string(msg::kNoPermission);
  }
  return friendly_error(os_error_text(error));
}

std::string unsupported_format_message(std::string_view format) {
  return "无法读取 " + std::string(format) + " 格式的图片";
}

std::string target_missed_message(unsigned long long kb) {
  std::string out(msg::kTargetMissedLead);
  out += std::to_string(kb);
  out += msg::kTargetMissedTail;
  return out;
}

}  // namespace kestrova
