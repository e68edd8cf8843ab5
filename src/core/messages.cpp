#include "core/messages.h"

#include <array>
#include <cerrno>

#include "core/text.h"

namespace kestrova {

namespace {

struct KeywordGroup {
  std::array<std::string_view, 4> words;
  std::string_view answer;
};

// Tested in this order; the first group with any word in the text decides.
constexpr std::array<KeywordGroup, 4> kGroups{{
    {{"unsupported", "unrecognized", "unknown format"}, msg::kUnknownFormat},
    {{"not found", "no such file", "os error 2"}, msg::kNotFound},
    {{"permission", "os error 13", "os error 1"}, msg::kNoPermission},
    {{"corrupt", "premature", "truncated", "invalid"}, msg::kCorrupt},
}};

// Texts that are already the user's messages pass through unchanged.
constexpr std::array<std::string_view, 5> kKeptPrefixes{"无法", "没有", "图片", "文件不存在",
                                                        "处理失败"};

// "处理失败：" and the first 120 characters of the trimmed text.
std::string fallback_message(std::string_view trimmed) {
  std::string out(msg::kFailedLead);
  out += cut_scalars(trimmed, 120);
  return out;
}

// A full disk or an exhausted quota: the user must see that, and the key words would read its
// text as a missing file ("os error 28" holds "os error 2") or a permission ("os error 122").
bool is_storage_full(const std::error_code& error) {
  return error == std::errc::no_space_on_device ||
         (error.value() == EDQUOT && (error.category() == std::generic_category() ||
                                      error.category() == std::system_category()));
}

}  // namespace

std::string friendly_error(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::string(msg::kFailed);
  for (const auto prefix : kKeptPrefixes) {
    if (trimmed.starts_with(prefix)) return std::string(trimmed);
  }
  const std::string lower = ascii_lower(trimmed);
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
  if (is_storage_full(error)) return fallback_message(trim_unicode_space(os_error_text(error)));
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
