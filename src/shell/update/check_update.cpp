// The request to the update service through libcurl. One client serves every check for the life
// of the process: a share handle that keeps connections, TLS sessions and DNS answers, so a
// second check reuses the first one's connection set-up.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <stop_token>

#include "shell/context/app_identity.h"
#include "shell/update/update.h"
#include "shell/update/web_address.h"

#ifndef KESTROVA_UPDATE_BASE
#error "KESTROVA_UPDATE_BASE names the update service's origin (a CMake cache variable)"
#endif

namespace kestrova {
namespace {

// A hostile or broken service cannot make a check hold more than this in memory.
constexpr std::size_t kMaxBody = 16u << 20;

struct UpdateClient {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<UpdateClient*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<UpdateClient*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Created by the first check; a failed creation is not kept, so the next check tries again.
UpdateClient* build_update_client() {
  static std::mutex creating;
  static UpdateClient* client = nullptr;
  std::lock_guard guard(creating);
  if (client) return client;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  auto made = std::make_unique<UpdateClient>();
  made->share = curl_share_init();
  if (!made->share) return nullptr;
  bool ok = curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
            curl_share_setopt(made->share, CURLSHOPT_USERDATA, made.get()) == CURLSHE_OK;
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    ok = ok && curl_share_setopt(made->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  if (!ok) {
    curl_share_cleanup(made->share);
    return nullptr;
  }
  client = made.release();  // lives until the process ends
  return client;
}

struct Transfer {
  std::string body;
  bool head_arrived = false;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > kMaxBody) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->head_arrived = true;
  return size * count;
}

// Runs the transfer on a multi handle of its own rather than curl_easy_perform, whose wait cannot
// be woken: a stop request wakes the wait at once and ends the transfer.
CURLcode perform(CURL* easy, const std::stop_token& stop) {
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  {
    // Ends before the multi handle does; its destructor waits for a wake-up under way.
    std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
    while (!stop.stop_requested()) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        const CURLMsg* message = curl_multi_info_read(multi.get(), &left);
        result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
        break;
      }
      // The wait also ends when one of the transfer's time limits falls due.
      if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

UpdateCheckResult failure(std::string_view version, std::string_view message) {
  UpdateCheckResult r;
  r.message = std::string(message);
  r.version_name = std::string(version);
  return r;
}

}  // namespace

UpdateEndpoint default_update_endpoint() {
  return UpdateEndpoint{KESTROVA_UPDATE_BASE, {}};
}

Result<UpdateCheckResult> check_update(std::string_view version, const UpdateEndpoint& endpoint,
                                       std::stop_token stop) {
  const std::string address = endpoint.base_url + std::string(kUpdatePath);
  auto parsed = parse_web_address(address);
  if (!parsed) return failure(version, kUpdateBadAddress);
  const std::string url =
      web_address_href(*parsed) + "?bundleid=" + std::string(kAppIdentifier) +
      "&version_type=macos&edition_number=" + std::to_string(kCurrentEditionNumber) +
      "&locale=zh-Hans";

  UpdateClient* client = build_update_client();
  if (!client) return fail(std::string(kUpdateClientFailure));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return failure(version, kUpdateNoConnection);
  const std::string agent = "User-Agent: Kestrova/" + std::string(version);
  curl_slist* raw_headers = curl_slist_append(nullptr, "Accept: application/json");
  raw_headers = raw_headers ? curl_slist_append(raw_headers, agent.c_str()) : nullptr;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                      curl_slist_free_all);
  if (!headers) return failure(version, kUpdateNoConnection);

  Transfer transfer;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_SHARE, client->share);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, endpoint.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, endpoint.total_timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A transfer ended by a quit leaves a name lookup under way to finish on its own: waiting for
  // libcurl's resolver thread would keep the process until the system's resolver gives up.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  if (!endpoint.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, endpoint.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = perform(h, stop);
  if (rc != CURLE_OK) {
    // Before the answer's head: the service could not be reached; after it: the body failed.
    return failure(version, transfer.head_arrived ? kUpdateUnreadable : kUpdateNoConnection);
  }
  auto envelope = read_envelope(transfer.body);
  if (!envelope) return failure(version, kUpdateUnreadable);
  return interpret(version, *envelope);
}

}  // namespace kestrova
