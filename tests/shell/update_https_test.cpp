// The update check against a real HTTPS server on 127.0.0.1 whose certificate, made for each
// test, is trusted only through the endpoint's CA file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/update/update.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

struct CannedReply {
  std::string status = "200 OK";
  std::vector<std::string> headers;
  std::string body;
  std::chrono::milliseconds before_head{0};
  std::chrono::milliseconds before_body{0};
};

// An HTTPS server that answers every request with the canned reply.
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

  UpdateEndpoint endpoint(std::chrono::milliseconds total = 5000ms) const {
    UpdateEndpoint e;
    e.base_url = "https://127.0.0.1:" + std::to_string(port_);
    e.ca_file = ca_file_;
    e.connect_timeout_ms = 5000;
    e.total_timeout_ms = static_cast<long>(total.count());
    return e;
  }

  void reply_with(CannedReply reply) {
    std::lock_guard guard(lock_);
    reply_ = std::move(reply);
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
      reply = reply_;
    }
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
  CannedReply reply_;
  std::vector<std::string> requests_;
};

std::string gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const char* kOffer =
    R"({"code":0,"msg":"","data":{"describe":"<ul><li>更快</li><li>更小</li></ul>",)"
    R"("edition_url":"https://velmaro.cn/download","edition_force":1,"edition_issue":1,)"
    R"("edition_number":107,"edition_name":"1.0.7"}})";

UpdateCheckResult check(const UpdateEndpoint& endpoint) {
  auto result = check_update("1.0.6", endpoint);
  EXPECT_TRUE(result.ok());
  return result.ok() ? *result : UpdateCheckResult{};
}

TEST(UpdateHttpsTest, SendsTheRequestAndReadsAnOffer) {
  TestHttpsServer server;
  server.reply_json(kOffer);
  remember_download_url("");
  UpdateCheckResult r = check(server.endpoint());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.has_update);
  EXPECT_TRUE(r.edition_force);
  EXPECT_EQ(r.message, "发现新版本");
  EXPECT_EQ(r.describe, "\u00B7 更快\n\u00B7 更小");
  EXPECT_EQ(remembered_download_url(), "https://velmaro.cn/download");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_TRUE(head.starts_with(
      "GET /edition_manage/get_edition/?bundleid=cn.velmaro.kestrova&version_type=macos"
      "&edition_number=106&locale=zh-Hans HTTP/1.1\r\n"))
      << head;
  EXPECT_NE(head.find("\r\nAccept: application/json"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Kestrova/1.0.6"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept-Encoding: gzip"), std::string::npos) << head;
}

TEST(UpdateHttpsTest, AnswersAreReadWhateverTheirStatus) {
  TestHttpsServer server;
  struct Case {
    const char* name;
    std::string status, body;
    bool ok;
    std::string_view message;
  };
  const Case cases[] = {
      {"refusal shows msg", "500 Internal Server Error", R"({"code":3,"msg":"服务维护中"})", false,
       "服务维护中"},
      {"refusal without msg", "200 OK", R"({"code":1,"msg":""})", false, kUpdateRefused},
      {"code missing", "200 OK", R"({"msg":"","data":{}})", false, kUpdateRefused},
      {"latest", "200 OK", R"({"code":0})", true, kUpdateLatest},
      {"unsafe address", "200 OK",
       R"({"code":0,"data":{"edition_url":"http://velmaro.cn/","edition_issue":1,"edition_number":107}})",
       true, kUpdateFoundUnsafe},
      {"html error page", "502 Bad Gateway", "<html><body>502</body></html>", false,
       kUpdateUnreadable},
      {"trailing text", "200 OK", R"({"code":0} {"code":0})", false, kUpdateUnreadable},
      {"trailing space", "200 OK", "{\"code\":0}\r\n \t\n", true, kUpdateLatest},
      {"number as string", "200 OK", R"({"code":0,"data":{"edition_number":"107"}})", false,
       kUpdateUnreadable},
      {"empty body", "204 No Content", "", false, kUpdateUnreadable},
  };
  for (const Case& c : cases) {
    server.reply_json(c.body, c.status);
    remember_download_url("https://before.example/");
    UpdateCheckResult r = check(server.endpoint());
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_FALSE(r.has_update) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    // A readable answer always replaces the remembered address; an unreadable one never does.
    EXPECT_EQ(remembered_download_url(),
              c.message == kUpdateUnreadable ? "https://before.example/" : "")
        << c.name;
  }
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(UpdateHttpsTest, GzipBodiesAreDecoded) {
  TestHttpsServer server;
  CannedReply r;
  r.headers = {"Content-Type: application/json", "Content-Encoding: gzip"};
  r.body = gzip(kOffer);
  server.reply_with(r);
  EXPECT_TRUE(check(server.endpoint()).has_update);

  r.body = r.body.substr(0, 12) + std::string(24, 'x');  // a damaged stream
  server.reply_with(r);
  EXPECT_EQ(check(server.endpoint()).message, kUpdateUnreadable);
}

// The limits are short, but long enough for a loaded machine to finish the TLS handshake.
TEST(UpdateHttpsTest, TimeLimitBeforeAndAfterTheHead) {
  TestHttpsServer server;
  CannedReply silent;
  silent.body = R"({"code":0})";
  silent.before_head = 8000ms;
  server.reply_with(silent);
  remember_download_url("https://before.example/");
  EXPECT_EQ(check(server.endpoint(1000ms)).message, kUpdateNoConnection);

  CannedReply stalled = silent;
  stalled.before_head = 0ms;
  stalled.before_body = 8000ms;
  server.reply_with(stalled);
  EXPECT_EQ(check(server.endpoint(1000ms)).message, kUpdateUnreadable);
  EXPECT_EQ(remembered_download_url(), "https://before.example/");
}

TEST(UpdateHttpsTest, ConnectionFailures) {
  TestHttpsServer server;
  server.reply_json(kOffer);
  remember_download_url("https://before.example/");

  UpdateEndpoint untrusted = server.endpoint();
  untrusted.ca_file.clear();  // the system's certificates do not know the test's certificate
  EXPECT_EQ(check(untrusted).message, kUpdateNoConnection);
  EXPECT_TRUE(server.requests().empty());

  UpdateEndpoint plain = server.endpoint();
  plain.base_url = "http://127.0.0.1:1";
  EXPECT_EQ(check(plain).message, kUpdateNoConnection);

  UpdateEndpoint bad = server.endpoint();
  bad.base_url = "https://exa mple.com";
  UpdateCheckResult r = check(bad);
  EXPECT_EQ(r.message, kUpdateBadAddress);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.current_number, 106);
  EXPECT_EQ(r.version_name, "1.0.6");
  EXPECT_EQ(remembered_download_url(), "https://before.example/");
}

TEST(UpdateHttpsTest, ConcurrentChecksShareTheClient) {
  TestHttpsServer server;
  server.reply_json(kOffer);
  std::atomic<int> offers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto r = check_update("1.0.6", server.endpoint());
      if (r.ok() && r->has_update) ++offers;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(offers.load(), 4);
}

}  // namespace
}  // namespace kestrova
