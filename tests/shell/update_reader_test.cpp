/*
 * Tests the update check in pieces. read_envelope parses the server's JSON reply into an Envelope;
 * convert_release_notes and collect_note_lines turn HTML notes into plain lines;
 * is_safe_download_url and parse_web_address judge and normalise the download address; interpret
 * combines an Envelope with the running version into an UpdateCheckResult. interpret also records
 * the offered address through remember_download_url, and open_update later reads it, so those
 * tests share one process-wide remembered address and set it before each case.
 */
#include <gtest/gtest.h>

#include "shell/update/update.h"
#include "shell/update/web_address.h"

namespace kestrova {
namespace {

// The reply may be an object keyed by field name or an array giving the fields by position (code,
// msg, data). Unknown keys and their values are skipped, however deeply nested.
TEST(UpdateReaderTest, ReadsObjectAndArrayForms) {
  auto full = read_envelope(
      R"({"code":0,"msg":"ok","data":{"describe":"<p>x</p>","edition_url":"https://d.example/k",
          "edition_force":1,"edition_issue":1,"edition_number":107,"edition_name":"1.0.7",
          "extra":{"a":[1,{"b":null}]}},"unused":[true]})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->code, 0);
  EXPECT_EQ(full->msg, "ok");
  EXPECT_EQ(full->data.describe, "<p>x</p>");
  EXPECT_EQ(full->data.edition_url, "https://d.example/k");
  EXPECT_EQ(full->data.edition_force, 1);
  EXPECT_EQ(full->data.edition_issue, 1);
  EXPECT_EQ(full->data.edition_number, 107);
  EXPECT_EQ(full->data.edition_name, "1.0.7");

  // Positional data follows the order describe, edition_url, edition_force, edition_issue,
  // edition_number, edition_name. Fields left off the end keep their defaults, so edition_name
  // stays empty here.
  auto arrays =
      read_envelope(R"([0, "m", ["notes", "https://x.example", 0, 1, 9007199254740993]])");
  ASSERT_TRUE(arrays.ok());
  EXPECT_EQ(arrays->msg, "m");
  EXPECT_EQ(arrays->data.edition_number, 9007199254740993);  // beyond a double's precision
  EXPECT_EQ(arrays->data.edition_name, "");

  // Whitespace around the value is allowed. A null code leaves code empty rather than zero, and
  // absent fields take their defaults.
  auto defaults = read_envelope(" \t\r\n{\"code\":null}\n \r\t");
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults->code.has_value());
  EXPECT_EQ(defaults->data.edition_number, 0);
  EXPECT_TRUE(read_envelope("[]").ok());
  // Each field accepts the full range of its type: code is 32-bit and edition_number 64-bit, so
  // both minimum values parse exactly.
  EXPECT_EQ(read_envelope(R"({"code":-2147483648})")->code, INT32_MIN);
  EXPECT_EQ(
      read_envelope(R"({"data":{"edition_number":-9223372036854775808}})")->data.edition_number,
      INT64_MIN);
  // A repeated key inside an ignored value is not the records' business.
  EXPECT_TRUE(read_envelope(R"({"code":0,"x":{"k":1,"k":2}})").ok());
}

// Each body must fail as a whole. That covers anything outside strict JSON and any number that is
// not a plain integer fitting its field. It also covers a type other than the field's (null
// included, except for code), a key repeated in one record even when spelled with escapes, more
// positional values than fields, and text that is not valid UTF-8.
TEST(UpdateReaderTest, RejectsWhatTheRecordsCannotHold) {
  const char* unreadable[] = {
      "",
      "null",
      "\"code\"",
      "\xEF\xBB\xBF{\"code\":0}",     // byte-order mark
      R"({"code":0} x)",              // trailing text
      R"({"code":0}{})",              // a second value
      R"({"code":0,"code":0})",       // repeated key
      R"({"code":0,"co\u0064e":1})",  // the same key, escaped
      R"({"code":0,"data":{"describe":"","describe":""}})",
      R"([0,"",{"edition_name":"a","edition_name":"b"}])",
      R"({"code":0.0})",
      R"({"code":1e0})",
      R"({"code":"0"})",
      R"({"code":2147483648})",
      R"({"code":true})",
      R"({"msg":null})",
      R"({"msg":5})",
      R"({"data":null})",
      R"({"data":"x"})",
      R"({"data":{"edition_number":"107"}})",
      R"({"data":{"edition_number":107.0}})",
      R"({"data":{"edition_number":1e2}})",
      R"({"data":{"edition_number":9223372036854775808}})",
      R"({"data":{"edition_force":4294967297}})",
      R"({"data":{"edition_url":null}})",
      R"([0,"",{},1])",  // more values than fields
      R"([0,"",["","",0,0,0,"",7]])",
      "{\"msg\":\"\xFF\"}",   // not UTF-8
      R"({"msg":"\ud800"})",  // lone surrogate
      "{\"code\":0,}",        // trailing comma
      "{\"code\":0 /* c */}",
      "<html><body>502 Bad Gateway</body></html>",
  };
  for (const char* body : unreadable) {
    EXPECT_FALSE(read_envelope(body).ok()) << body;
  }
}

// 100000 nested arrays under an ignored key must be skipped without exhausting the stack. The same
// depth left unclosed must be rejected.
TEST(UpdateReaderTest, SurvivesDeepNesting) {
  std::string deep =
      R"({"code":0,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(read_envelope(deep).ok());
  EXPECT_FALSE(read_envelope(std::string(100000, '[')).ok());
}

// Tags are dropped, and p, li, lowercase br forms and closing div become line breaks, while
// uppercase BR does not. List items get a middle dot, and only &lt; &gt; &amp; &nbsp; &quot; are
// decoded, once each. Lines are trimmed of ASCII and ideographic spaces, and empty lines and a
// line equal to the one just before it are removed.
TEST(UpdateNotesTest, HtmlBecomesLines) {
  struct Case {
    std::string_view html, text;
  };
  // An unclosed tag swallows the rest of the text, and a stray '>' is simply dropped, which is why
  // "x > y" keeps two spaces.
  const Case cases[] = {
      {"", ""},
      {"<p>修复问题</p><p>修复问题</p>", "修复问题"},
      {"<p>a</p><p>b</p><p>a</p>", "a\nb\na"},
      {"<ul><li>one</li><li>two</li></ul>", "\u00B7 one\n\u00B7 two"},
      {"a<BR>b", "ab"},
      {"a<br/>b<br />c<br>d</div>e", "a\nb\nc\nd\ne"},
      {"x > y", "x  y"},
      {"keep <b>bold</b> and <unclosed rest", "keep bold and"},
      {"&lt;b&gt;tag&lt;/b&gt;", "<b>tag</b>"},
      {"&amp;lt;", "&lt;"},
      {"a&nbsp;b &quot;q&quot; &copy;", "a b \"q\" &copy;"},
      {"  one \r\n\r\n two\r\n", "one\ntwo"},
      {"one\ntwo", "one\ntwo"},
      {"\u3000全角空格\u3000", "全角空格"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_release_notes(c.html), c.text) << c.html;
  }
  // collect_note_lines splits on LF or CRLF, trims each line and leaves out empty ones.
  EXPECT_EQ(collect_note_lines("a\r\n\r\n b \nc"), (std::vector<std::string>{"a", "b", "c"}));
}

// is_safe_download_url accepts only https, in any letter case and with surrounding spaces. The
// host must be valid (a name, an IPv4 address or a bracketed IPv6 address) and the port must be
// numeric and in range. A non-empty user name or password is refused. Backslashes count as
// slashes, and the slashes after the scheme may be left out.
TEST(UpdateAddressTest, OnlyHttpsWithHostAndNoCredentialsIsSafe) {
  struct Case {
    std::string_view address;
    bool safe;
  };
  const Case cases[] = {
      {"https://velmaro.cn/download", true},
      {"HTTPS://VELMARO.CN", true},
      {"https://velmaro.cn:8443/a?b=c#d", true},
      {"  https://velmaro.cn/x  ", true},
      {"https:velmaro.cn", true},  // slashes are optional for https
      {"https:\\\\velmaro.cn\\x", true},
      {"https://127.0.0.1/", true},
      {"https://[::1]/", true},
      {"https://下载.example/", true},
      {"https://@velmaro.cn/", true},  // an empty user name is no user name
      {"https://:@velmaro.cn/", true},
      {"http://velmaro.cn/", false},
      {"ftp://velmaro.cn/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://user@velmaro.cn/", false},
      {"https://:pw@velmaro.cn/", false},
      {"https://user:pw@velmaro.cn/", false},
      {"https://", false},
      {"https:///", false},
      {"https://user@/", false},
      {"https://velmaro.cn:99999/", false},
      {"https://velmaro.cn:80a/", false},
      {"https://exa mple.com/", false},
      {"https://exa%20mple.com/", false},
      {"https://a<b.com/", false},
      {"https://[::1/", false},
      {"https://[1:2:3:4:5:6:7:8:9]/", false},
      {"https://1.2.3.256/", false},
      {"https://0x100000000/", false},
      {"https://1.2.3.4.5/", false},
      {"//velmaro.cn/", false},
      {"velmaro.cn", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_download_url(c.address), c.safe) << c.address;
  }
}

// The normalised href lower-cases scheme and host, drops the default port and resolves dot
// segments, also percent-encoded ones. It percent-encodes spaces and non-ASCII as UTF-8, and
// writes IPv4 in dotted decimal even from hex parts. IPv6 is compressed at its longest zero run,
// non-ASCII hosts become punycode, and credentials and other schemes are kept.
TEST(UpdateAddressTest, NormalisedForm) {
  struct Case {
    std::string_view in, href;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c?q=1 2#f g", "https://example.com/a/c?q=1%202#f%20g"},
      {"https://example.com", "https://example.com/"},
      {"http://example.com:8080/%7e/ü", "http://example.com:8080/%7e/%C3%BC"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:0:0:1]:444/", "https://[::1]:444/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
      {"https://u:p@h.example/", "https://u:p@h.example/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://h.example/a/..", "https://h.example/"},
      {"https://h.example/%2e%2E/x", "https://h.example/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const Case& c : cases) {
    auto url = parse_web_address(c.in);
    ASSERT_TRUE(url.ok()) << c.in;
    EXPECT_EQ(web_address_href(*url), c.href) << c.in;
  }
}

// Builds a successful reply. Its edition_name is fixed, so interpret must decide by edition_number
// against the number it derives from the running version, 106 for 1.0.6.
Envelope offer(std::int64_t number, std::int32_t issue, std::string url, std::int32_t force = 0) {
  Envelope e;
  e.code = 0;
  e.data.edition_number = number;
  e.data.edition_issue = issue;
  e.data.edition_url = std::move(url);
  e.data.edition_force = force;
  e.data.edition_name = "1.0.7";
  return e;
}

// An update is offered only when code is 0, edition_issue is exactly 1, edition_number exceeds the
// current number and the trimmed address passes is_safe_download_url; only then is that address
// remembered. A nonzero or missing code fails with msg untouched, or kUpdateRefused when msg is
// empty, and reports edition 0 with no name.
TEST(UpdateInterpretTest, DecidesOfferMessageAndRememberedAddress) {
  struct Case {
    const char* name;
    Envelope envelope;
    bool ok, has_update, force;
    std::string_view message, remembered;
  };
  Envelope refused;
  refused.code = 1;
  refused.msg = " 服务维护中 ";
  // A full offer in data is ignored once code is nonzero.
  refused.data = offer(107, 1, "https://d.example/").data;
  Envelope refused_silent;
  refused_silent.code = 1;
  Envelope no_code;
  no_code.msg = "";
  const Case cases[] = {
      {"offer", offer(107, 1, "https://d.example/k", 1), true, true, true, kUpdateFound,
       "https://d.example/k"},
      {"trimmed", offer(107, 1, " \thttps://d.example/k\u3000\n"), true, true, false, kUpdateFound,
       "https://d.example/k"},
      {"same edition", offer(106, 1, "https://d.example/"), true, false, false, kUpdateLatest, ""},
      {"not issued", offer(107, 0, "https://d.example/"), true, false, false, kUpdateLatest, ""},
      {"issue 2", offer(107, 2, "https://d.example/"), true, false, false, kUpdateLatest, ""},
      {"http", offer(107, 1, "http://d.example/", 1), true, false, false, kUpdateFoundUnsafe, ""},
      {"credentials", offer(107, 1, "https://u:p@d.example/"), true, false, false,
       kUpdateFoundUnsafe, ""},
      {"refused", refused, false, false, false, " 服务维护中 ", ""},
      {"refused silently", refused_silent, false, false, false, kUpdateRefused, ""},
      {"no code", no_code, false, false, false, kUpdateRefused, ""},
  };
  for (const Case& c : cases) {
    // The stale address seeded before each case shows whether interpret replaced it or cleared it
    // to empty.
    remember_download_url("https://stale.example/");
    UpdateCheckResult r = interpret("1.0.6", c.envelope);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.has_update, c.has_update) << c.name;
    EXPECT_EQ(r.edition_force, c.force) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(remembered_download_url(), c.remembered) << c.name;
    // current_number and version_name come from the running version whatever the reply holds.
    EXPECT_EQ(r.current_number, 106) << c.name;
    EXPECT_EQ(r.version_name, "1.0.6") << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.edition_number, 0) << c.name;
      EXPECT_EQ(r.edition_name, "") << c.name;
    } else {
      EXPECT_EQ(r.edition_number, c.envelope.data.edition_number) << c.name;
    }
  }
}

// Keys come out in this fixed camelCase order. describe goes through the note conversion and is
// escaped, and editionForce is written as a JSON boolean.
TEST(UpdateInterpretTest, SerialisesInFieldOrder) {
  Envelope e = offer(107, 1, "https://d.example/k");
  e.data.describe = "<p>新\"功能\"</p>";
  EXPECT_EQ(serialize_update_check_result(interpret("1.0.6", e)),
            "{\"ok\":true,\"hasUpdate\":true,\"message\":\"发现新版本\",\"editionName\":\"1.0.7\","
            "\"editionNumber\":107,\"describe\":\"新\\\"功能\\\"\",\"editionForce\":false,"
            "\"currentNumber\":106,\"versionName\":\"1.0.6\"}");
}

// open_update passes the address remembered by the last interpret to the opener. It returns false
// without calling the opener when nothing is remembered or the remembered address fails
// is_safe_download_url, and false when the opener fails.
TEST(UpdateOpenTest, OpensOnlyTheLastOffer) {
  std::vector<std::string> opened;
  auto opener = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  // The remembered address is shared with earlier tests, so it is cleared first.
  remember_download_url("");
  EXPECT_FALSE(open_update(opener));
  interpret("1.0.6", offer(107, 1, "  https://D.example/k  "));
  EXPECT_TRUE(open_update(opener));
  EXPECT_FALSE(open_update([](const std::string&) { return false; }));
  interpret("1.0.6", offer(106, 1, "https://d.example/k"));
  EXPECT_FALSE(open_update(opener));
  remember_download_url("http://d.example/");
  EXPECT_FALSE(open_update(opener));
  // The address goes out as received (trimmed), not in its normalised form.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://D.example/k"}));
}

}  // namespace
}  // namespace kestrova
