// The update check: one request to the maker's update service, a strict reader of its answer,
// the interpretation into the page's reply, and the remembered download address that
// `open_update` opens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kestrova {

inline constexpr std::int64_t kCurrentEditionNumber = 106;
inline constexpr std::string_view kUpdatePath = "/edition_manage/get_edition/";

inline constexpr std::string_view kUpdateBadAddress = "检查更新地址无效";
inline constexpr std::string_view kUpdateNoConnection = "无法连接更新服务器";
inline constexpr std::string_view kUpdateUnreadable = "更新信息无法解析";
inline constexpr std::string_view kUpdateRefused = "检查更新失败";
inline constexpr std::string_view kUpdateLatest = "当前已是最新版本";
inline constexpr std::string_view kUpdateFound = "发现新版本";
inline constexpr std::string_view kUpdateFoundUnsafe = "发现新版本，但下载地址不可用";
// The report of a check that could not create its HTTP client (no reply is produced).
inline constexpr std::string_view kUpdateClientFailure = "更新检查 HTTP 客户端";

struct EditionBody {
  std::string describe;
  std::string edition_url;
  std::int32_t edition_force = 0;
  std::int32_t edition_issue = 0;
  std::int64_t edition_number = 0;
  std::string edition_name;
};

struct Envelope {
  std::optional<std::int32_t> code;
  std::string msg;
  EditionBody data;
};

struct UpdateCheckResult {
  bool ok = false;
  bool has_update = false;
  std::string message;
  std::string edition_name;
  std::int64_t edition_number = 0;
  std::string describe;
  bool edition_force = false;
  std::int64_t current_number = kCurrentEditionNumber;
  std::string version_name;
};

// Keys in field order: ok, hasUpdate, message, editionName, editionNumber, describe,
// editionForce, currentNumber, versionName.
nlohmann::ordered_json update_check_result_to_json(const UpdateCheckResult& result);
std::string serialize_update_check_result(const UpdateCheckResult& result);

// Strict reader of the service's answer: duplicate keys, wrong types, integers written with a
// fraction or exponent, out-of-range numbers and trailing text make it unreadable.
Result<Envelope> read_envelope(std::string_view body);

// Release notes from HTML to plain lines.
std::vector<std::string> collect_note_lines(std::string_view text);
std::string convert_release_notes(std::string_view html);

// An absolute https address with a host and without user name or password.
bool is_safe_download_url(std::string_view address);

void remember_download_url(std::string address);
std::string remembered_download_url();

// Interprets an answer and replaces the remembered download address.
UpdateCheckResult interpret(std::string_view version, const Envelope& envelope);

// Where and how to ask. Production uses the defaults; tests point `base_url` at a local server,
// trust its certificate through `ca_file` and shorten the time limits.
struct UpdateEndpoint {
  std::string base_url;  // scheme and host, nothing after them
  std::string ca_file;   // empty: the system's trusted certificates
  long connect_timeout_ms = 8000;
  long total_timeout_ms = 15000;
};
// The build's update service (KESTROVA_UPDATE_BASE) with the standard time limits.
UpdateEndpoint default_update_endpoint();

// One check; blocks the calling thread until the answer is read, a time limit expires or `stop`
// is requested (the transfer then ends at once, as a connection failure). Fails (no reply) only
// when the shared HTTP client cannot be created.
Result<UpdateCheckResult> check_update(std::string_view version,
                                       const UpdateEndpoint& endpoint = default_update_endpoint(),
                                       std::stop_token stop = {});

// Opens the remembered address through `open_url` when it is safe.
bool open_update(const std::function<bool(const std::string&)>& open_url);

}  // namespace kestrova
