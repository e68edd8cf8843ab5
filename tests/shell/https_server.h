// An HTTPS server on the loopback interface for the shell's tests, with a certificate made for
// each server and trusted only through the endpoint's CA file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/update/update.h"

namespace kestrova::testing {

using namespace std::chrono_literals;

// A wait that outlasts every time limit of a test: the server holds the connection until it stops.
inline constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);

struct CannedReply {
  std::string status = "200 OK";
  std::vector<std::string> headers;
  std::string body;
  std::chrono::milliseconds before_head{0};
  std::chrono::milliseconds before_body{0};
};

// An HTTPS server on 127.0.0.1 that answers each request with the canned reply of its path, or
// the default one, and records the head of every request it reads.
class TestHttpsServer {
 public:
  TestHttpsServer() {
    std::signal(SIGPIPE, SIG_IGN);
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    add_extension(NID_basic_constraints, "critical,CA:TRUE");
    add_extension(NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(NID_subject_alt_name, "IP:127.0.0.1");
    X509_sign(cert_, key_, EVP_sha256());

    char pattern[] = "/tmp/kestrova-ca-XXXXXX";
    const int fd = mkstemp(pattern);
    ca_file_ = pattern;
    FILE* file = fdopen(fd, "w");
    PEM_write_X509(file, cert_);
    fclose(file);

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~TestHttpsServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : connections_) t.join();
    close(listener_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    std::filesystem::remove(ca_file_);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  UpdateEndpoint endpoint(std::chrono::milliseconds total = std::chrono::seconds(5)) const {
    UpdateEndpoint e;
    e.base_url = origin();
    e.ca_file = ca_file_;
    e.connect_timeout_ms = 5000;
    e.total_timeout_ms = static_cast<long>(total.count());
    return e;
  }

  void reply_with(CannedReply reply) {
    std::lock_guard guard(lock_);
    reply_ = std::move(reply);
  }
  // The reply for requests whose path (before any query) is `path`.
  void reply_at(const std::string& path, CannedReply reply) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(reply);
  }
  void reply_json(std::string body, std::string status = "200 OK") {
    CannedReply r;
    r.status = std::move(status);
    r.headers = {"Content-Type: application/json"};
    r.body = std::move(body);
    reply_with(std::move(r));
  }

  std::vector<std::string> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // Waits until `count` requests have been read; false when the time runs out first.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  void add_extension(int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert_, ext, -1);
    X509_EXTENSION_free(ext);
  }

  // Waits, but gives up as soon as the server stops.
  bool pause(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(5ms);
    }
    return !stop_;
  }

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Each connection on its own thread, so a stalled reply never holds up the next request.
      connections_.emplace_back([this, fd] {
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) handle(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
      });
    }
  }

  void handle(SSL* ssl) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    CannedReply reply;
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request.substr(0, request.find("\r\n\r\n")));
      const std::size_t path_at = request.find(' ') + 1;
      const std::string path =
          request.substr(path_at, request.find_first_of(" ?", path_at) - path_at);
      const auto route = routes_.find(path);
      reply = route != routes_.end() ? route->second : reply_;
    }
    arrived_.notify_all();
    if (!pause(reply.before_head)) return;
    std::string head = "HTTP/1.1 " + reply.status + "\r\n";
    for (const auto& h : reply.headers) head += h + "\r\n";
    head +=
        "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    if (!pause(reply.before_body)) return;
    if (!reply.body.empty()) SSL_write(ssl, reply.body.data(), static_cast<int>(reply.body.size()));
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string ca_file_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by the accepting thread only
  std::mutex lock_;
  std::condition_variable arrived_;
  CannedReply reply_;
  std::map<std::string, CannedReply> routes_;
  std::vector<std::string> requests_;
};

}  // namespace kestrova::testing
