// The update check against a real HTTPS server on 127.0.0.1 whose certificate, made for each
// test, is trusted only through the endpoint's CA file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "https_server.h"
#include "shell/update/update.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::kNever;
using testing::ServerSetup;
using testing::TestHttpsServer;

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

// One GET over a plain socket to 127.0.0.1:`port`; answers what came back, up to the server's
// close or its two-second read limit.
std::string plain_get(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
      answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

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

// The overall time limit ends a check whose server stalls; the server holds every connection
// until the test ends, so nothing but the limit can end these checks. The limits leave a loaded
// machine (a sanitizer build) ample time for the TLS handshake and the head.
TEST(UpdateHttpsTest, TimeLimitBeforeAndAfterTheHead) {
  TestHttpsServer server;
  CannedReply silent;
  silent.body = R"({"code":0})";
  silent.before_head = kNever;
  server.reply_with(silent);
  remember_download_url("https://before.example/");
  // Whether the limit falls during the handshake or after the request, no head has arrived.
  EXPECT_EQ(check(server.endpoint(1s)).message, kUpdateNoConnection);

  CannedReply stalled = silent;
  stalled.before_head = 0ms;
  stalled.before_body = kNever;
  server.reply_with(stalled);
  EXPECT_EQ(check(server.endpoint(5s)).message, kUpdateUnreadable);
  EXPECT_EQ(remembered_download_url(), "https://before.example/");
}

// A hostile or broken service cannot make a check hold more than 16 MiB of answer, counted after
// gzip decoding; an answer of exactly that size is read.
TEST(UpdateHttpsTest, AnswersOver16MiBAreRefused) {
  TestHttpsServer server;
  constexpr std::size_t kLimit = 16u << 20;
  const std::string envelope = R"({"code":0})";
  const auto padded = [&](std::size_t size) {
    return envelope + std::string(size - envelope.size(), ' ');
  };
  struct Case {
    const char* name;
    std::string body;
    bool gzipped;
    std::string_view message;
  };
  const Case cases[] = {
      {"exactly 16 MiB", padded(kLimit), false, kUpdateLatest},
      {"one byte more", padded(kLimit + 1), false, kUpdateUnreadable},
      {"gzip of 16 MiB", padded(kLimit), true, kUpdateLatest},
      {"gzip that inflates past 16 MiB", padded(kLimit + 1), true, kUpdateUnreadable},
  };
  for (const Case& c : cases) {
    CannedReply reply;
    reply.headers = {"Content-Type: application/json"};
    if (c.gzipped) reply.headers.push_back("Content-Encoding: gzip");
    reply.body = c.gzipped ? gzip(c.body) : c.body;
    server.reply_with(std::move(reply));
    remember_download_url("https://before.example/");
    const UpdateCheckResult r = check(server.endpoint(20s));
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(remembered_download_url(),
              c.message == kUpdateUnreadable ? "https://before.example/" : "")
        << c.name;
  }
}

// The client stays with the service's own address: a redirect is an answer like any other, read
// as it stands, and its Location is never asked for.
TEST(UpdateHttpsTest, RedirectsAreNotFollowed) {
  TestHttpsServer server;
  CannedReply offer;
  offer.headers = {"Content-Type: application/json"};
  offer.body = kOffer;
  server.reply_at("/moved", offer);
  for (const std::string status : {"301 Moved Permanently", "302 Found"}) {
    for (const std::string location : {server.origin() + "/moved", std::string("/moved")}) {
      const std::size_t before = server.requests().size();
      CannedReply redirect;
      redirect.status = status;
      redirect.headers = {"Location: " + location, "Content-Type: text/html"};
      redirect.body = "<html><body>moved</body></html>";
      server.reply_with(redirect);
      const UpdateCheckResult r = check(server.endpoint());
      EXPECT_EQ(r.message, kUpdateUnreadable) << status << " to " << location;
      EXPECT_FALSE(r.has_update) << status << " to " << location;
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), before + 1) << status << " to " << location;
      EXPECT_TRUE(requests.back().starts_with("GET /edition_manage/get_edition/?"))
          << requests.back();
    }
  }
}

// An offer is only taken from a server that proves it is the service: each of these servers would
// answer with an offer whose address the application opens, and none of them hears the request.
TEST(UpdateHttpsTest, ServersThatDoNotProveTheirNameHearNoRequest) {
  struct Case {
    const char* name;
    ServerSetup setup;
    bool trust_its_ca;
  };
  const Case cases[] = {
      // The system's certificates do not know the test's certificate authority.
      {"issuer not trusted", {}, false},
      {"trusted certificate for another host", {.certified_name = "DNS:updates.example.net"}, true},
      {"trusted certificate for another address", {.certified_name = "IP:127.0.0.2"}, true},
      {"plain http", {.plain_http = true}, true},
  };
  for (const Case& c : cases) {
    TestHttpsServer server(c.setup);
    server.reply_json(kOffer);
    if (c.setup.plain_http) {
      ASSERT_TRUE(plain_get(server.port()).starts_with("HTTP/1.1 200 OK\r\n"))
          << "the plain server must be one that answers";
      server.clear_requests();
    }
    UpdateEndpoint endpoint = server.endpoint();
    if (!c.trust_its_ca) endpoint.ca_file.clear();
    remember_download_url("https://before.example/");
    const UpdateCheckResult r = check(endpoint);
    EXPECT_EQ(r.message, kUpdateNoConnection) << c.name;
    EXPECT_FALSE(r.has_update) << c.name;
    EXPECT_TRUE(server.requests().empty()) << c.name;
    EXPECT_EQ(remembered_download_url(), "https://before.example/") << c.name;
  }
}

TEST(UpdateHttpsTest, AnAddressThatDoesNotParseIsRefusedAsSuch) {
  remember_download_url("https://before.example/");
  UpdateEndpoint bad;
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
