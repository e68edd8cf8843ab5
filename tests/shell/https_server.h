// An HTTPS server on the loopback interface for the shell's tests: a certificate authority made
// for each server, trusted only through the endpoint's CA file, issues the server's certificate.
// The same server can speak plain HTTP, or hold a certificate for another name, to show that the
// update check refuses it.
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

// How the server talks. By default: TLS with a certificate for 127.0.0.1, the address it listens
// on. `certified_name` is the certificate's subjectAltName entry ("DNS:…" or "IP:…").
struct ServerSetup {
  bool plain_http = false;
  std::string certified_name = "IP:127.0.0.1";
};

// A server on 127.0.0.1 that answers each request with the canned reply of its path, or the
// default one, and records the head of every request it reads.
class TestHttpsServer {
 public:
  explicit TestHttpsServer(ServerSetup setup = {}) : plain_(setup.plain_http) {
    std::signal(SIGPIPE, SIG_IGN);
    ca_key_ = EVP_EC_gen("P-256");
    ca_cert_ = new_certificate(ca_key_, 1, "Kestrova Test CA");
    X509_set_issuer_name(ca_cert_, X509_get_subject_name(ca_cert_));
    add_extension(ca_cert_, ca_cert_, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca_cert_, ca_cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca_cert_, ca_cert_, NID_subject_key_identifier, "hash");
    X509_sign(ca_cert_, ca_key_, EVP_sha256());

    key_ = EVP_EC_gen("P-256");
    cert_ = new_certificate(key_, 2, "Kestrova test server");
    X509_set_issuer_name(cert_, X509_get_subject_name(ca_cert_));
    add_extension(cert_, ca_cert_, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert_, ca_cert_, NID_key_usage, "critical,digitalSignature");
    add_extension(cert_, ca_cert_, NID_ext_key_usage, "serverAuth");
    add_extension(cert_, ca_cert_, NID_authority_key_identifier, "keyid:always");
    add_extension(cert_, ca_cert_, NID_subject_alt_name, setup.certified_name.c_str());
    X509_sign(cert_, ca_key_, EVP_sha256());

    char pattern[] = "/tmp/kestrova-ca-XXXXXX";
    const int fd = mkstemp(pattern);
    ca_file_ = pattern;
    FILE* file = fdopen(fd, "w");
    PEM_write_X509(file, ca_cert_);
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
    X509_free(ca_cert_);
    EVP_PKEY_free(ca_key_);
    std::filesystem::remove(ca_file_);
  }

  int port() const { return port_; }
  std::string origin() const {
    return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
  }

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
  void clear_requests() {
    std::lock_guard guard(lock_);
    requests_.clear();
  }
  // Waits until `count` requests have been read; false when the time runs out first.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  // A certificate valid for an hour either side of now, for `key`, named `common_name`; the
  // caller sets its issuer, adds its extensions and signs it.
  static X509* new_certificate(EVP_PKEY* key, long serial, const char* common_name) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
  }

  static void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  // One connection's bytes, through TLS or straight over the socket.
  struct Wire {
    SSL* ssl = nullptr;
    int fd = -1;
    int read(char* buf, int size) const {
      return ssl ? SSL_read(ssl, buf, size) : static_cast<int>(::read(fd, buf, size));
    }
    void write(const std::string& data) const {
      if (ssl) {
        SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      }
    }
  };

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
        if (plain_) {
          handle(Wire{nullptr, fd});
        } else {
          SSL* ssl = SSL_new(ctx_);
          SSL_set_fd(ssl, fd);
          if (SSL_accept(ssl) == 1) handle(Wire{ssl, fd});
          SSL_shutdown(ssl);
          SSL_free(ssl);
        }
        close(fd);
      });
    }
  }

  void handle(const Wire& wire) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = wire.read(buf, sizeof buf);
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
    wire.write(head);
    if (!pause(reply.before_body)) return;
    if (!reply.body.empty()) wire.write(reply.body);
  }

  const bool plain_;
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;  // the server's own, certified by the CA above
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
