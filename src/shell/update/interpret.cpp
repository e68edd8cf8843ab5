/*
 * Turns a read Envelope into the page's UpdateCheckResult, serializes results to compact JSON, and
 * keeps one process-wide download address that interpret writes and open_update reads. The address
 * is a function-local static string guarded by a function-local static mutex, both created on
 * first use. Every call to interpret replaces the stored address: with the trimmed edition_url
 * when the edition is newer and is_safe_download_url accepts it, otherwise with an empty string.
 * open_update checks the stored address again before handing it to the caller's opener, so after a
 * refused or non-newer answer it opens nothing.
 */
#include <mutex>

#include "core/json_text.h"
#include "core/text.h"
#include "shell/update/update.h"
#include "shell/update/web_address.h"

namespace kestrova {
namespace {

// Held only to copy or replace the text. A std::mutex cannot be left poisoned by a thread that
// stopped while holding it, so later users always go on with the stored text.
std::mutex& download_url_lock() {
  // A function-local static is initialized once, and C++ makes that first initialization
  // thread-safe, so concurrent first callers share one mutex.
  static std::mutex lock;
  return lock;
}

std::string& download_url() {
  static std::string url;
  return url;
}

}  // namespace

nlohmann::ordered_json update_check_result_to_json(const UpdateCheckResult& r) {
  // ordered_json keeps insertion order, so the order of the assignments below is the key order of
  // the output.
  nlohmann::ordered_json out;
  out["ok"] = r.ok;
  out["hasUpdate"] = r.has_update;
  out["message"] = r.message;
  out["editionName"] = r.edition_name;
  out["editionNumber"] = r.edition_number;
  out["describe"] = r.describe;
  out["editionForce"] = r.edition_force;
  out["currentNumber"] = r.current_number;
  out["versionName"] = r.version_name;
  return out;
}

std::string serialize_update_check_result(const UpdateCheckResult& result) {
  // Texts are valid UTF-8 by construction; replacing rather than throwing keeps it that way.
  return compact_json(update_check_result_to_json(result));
}

bool is_safe_download_url(std::string_view address) {
  auto url = parse_web_address(address);
  return url && url->scheme == "https" && url->host && !url->host->empty() &&
         url->username.empty() && url->password.empty();
}

void remember_download_url(std::string address) {
  std::lock_guard guard(download_url_lock());
  download_url() = std::move(address);
}

std::string remembered_download_url() {
  std::lock_guard guard(download_url_lock());
  return download_url();
}

UpdateCheckResult interpret(std::string_view version, const Envelope& envelope) {
  UpdateCheckResult result;
  result.version_name = std::string(version);
  // A missing or non-zero code leaves ok false and clears the address; the service's msg is shown,
  // or the fixed refusal text when msg is empty.
  if (!envelope.code || *envelope.code != 0) {
    remember_download_url("");
    result.message = envelope.msg.empty() ? std::string(kUpdateRefused) : envelope.msg;
    return result;
  }
  const EditionBody& body = envelope.data;
  const std::string address(trim_unicode_space(body.edition_url));
  const bool newer = body.edition_number > kCurrentEditionNumber && body.edition_issue == 1;
  const bool safe = newer && is_safe_download_url(address);
  remember_download_url(safe ? address : std::string());
  result.ok = true;
  result.has_update = safe;
  result.message = std::string(safe ? kUpdateFound : newer ? kUpdateFoundUnsafe : kUpdateLatest);
  result.edition_name = body.edition_name;
  result.edition_number = body.edition_number;
  result.describe = convert_release_notes(body.describe);
  // Force is reported only when an update can actually be opened, so an unusable address never
  // forces anything.
  result.edition_force = safe && body.edition_force == 1;
  return result;
}

bool open_update(const std::function<bool(const std::string&)>& open_url) {
  const std::string address = remembered_download_url();
  // The stored value may be empty after a refused or non-newer check, and an empty open_url is
  // never called.
  if (!is_safe_download_url(address)) return false;
  return open_url && open_url(address);
}

}  // namespace kestrova
