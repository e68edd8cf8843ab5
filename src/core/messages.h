// The user's fixed messages, and the one mapping from any library or file-system error text to
// them. The user never sees a raw library text, only a short Chinese message.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kestrova::msg {

inline constexpr std::string_view kFailed = "处理失败";
inline constexpr std::string_view kFailedLead = "处理失败：";
inline constexpr std::string_view kUnknownFormat = "无法识别图片格式";
inline constexpr std::string_view kUnreadable = "无法识别图片（文件可能已损坏）";
inline constexpr std::string_view kTooLarge = "图片尺寸过大，超过处理上限";
inline constexpr std::string_view kNotFound = "文件不存在或已被移动";
inline constexpr std::string_view kNoPermission = "没有读写权限";
inline constexpr std::string_view kCorrupt = "图片已损坏或格式不完整";
inline constexpr std::string_view kUnsupported = "不支持的格式";
// A path whose bytes are not UTF-8 (Linux allows any bytes) cannot reach the page and come back
// unchanged, so such a file is listed as unreadable instead of failing later as missing.
inline constexpr std::string_view kPathNotUtf8 = "文件路径不是有效的 UTF-8 编码，无法处理";
inline constexpr std::string_view kGifFirstFrame = "仅处理动图首帧";
inline constexpr std::string_view kTargetMissedLead = "未达到目标体积，已取最小结果（约 ";
inline constexpr std::string_view kTargetMissedTail = " KB）";
inline constexpr std::string_view kSkipped = "同名文件已存在，已跳过";
inline constexpr std::string_view kKeptOriginal = "已保留原文件（重新编码体积更大）";
inline constexpr std::string_view kCancelled = "已取消";

}  // namespace kestrova::msg

namespace kestrova {

// Maps an error text of a decoder, encoder, quantiser or the file system to the user's message. A
// system text "{description} (os error {n})" is judged by its whole error number: 2 is not found,
// 13 and 1 are permissions, and any other number gives "处理失败：" with the system's text.
std::string friendly_error(std::string_view text);

// A file-system error as the user sees it: by its kind first (not found, permission denied), else
// through friendly_error of its text form "{description} (os error {n})".
std::string io_error_text(const std::error_code& error);

// The text form of a file-system error: "{description} (os error {n})".
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errnum);

// "无法读取 {format} 格式的图片": a format that is recognised but not decoded here (AVIF, QOI, …).
// It begins with a kept prefix, so friendly_error passes it on unchanged.
std::string unsupported_format_message(std::string_view format);

// "未达到目标体积，已取最小结果（约 {kb} KB）"
std::string target_missed_message(unsigned long long kb);

}  // namespace kestrova
