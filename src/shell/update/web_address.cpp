/*
 * Parses a written web address into a WebAddress and writes one back out as text.
 * parse_web_address strips controls, reads and lowercases the scheme, cuts off fragment and query,
 * splits the authority into user info, host and port, and resolves "." and ".." path segments.
 * Host text goes through parse_host, which chooses between a bracketed IPv6 address, an opaque
 * host for non-special schemes, and a domain that is lowercased, turned to punycode label by label
 * and read as IPv4 when its last label is numeric. Each part is percent-encoded with the set for
 * its position; web_address_href joins the stored parts again. No state is kept between calls.
 */
#include "shell/update/web_address.h"

#include <array>
#include <vector>

#include "core/text.h"

namespace kestrova {
namespace {

// ASCII-only tests that do not depend on the locale, so non-ASCII bytes are never letters or
// digits.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  // Callers pass a hex digit only; OR with 0x20 lowercases A–F, so 'B' (0x42) becomes 'b' and
  // yields 11.
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Bytes below 0x20 or above 0x7E are encoded in every set, which covers each byte of a UTF-8
// character; the userinfo set contains the path set, which contains the query set.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      // The range '[' to '^' takes in '[', '\\', ']' and '^'.
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Input bytes are valid UTF-8 (invalid sequences were replaced before), so each byte of a
// non-ASCII character is encoded on its own.
std::string percent_encode(std::string_view text, EncodeSet set) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      // High nibble then low nibble, uppercase: byte 0xC3 becomes "%C3".
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Incomplete or non-hex escapes are copied as written, so "%4G" stays "%4G"; decoded bytes may
    // be invalid UTF-8, which the caller repairs.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

int default_port(std::string_view scheme) {
  // -1 marks a scheme without a default port; is_special counts the schemes with one plus "file".
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme) >= 0 || scheme == "file";
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // Eight 16-bit pieces; `compress` is the piece index where "::" stood, or -1 when there was
  // none.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> int {
    return at < in.size() ? static_cast<unsigned char>(in[at]) : -1;
  };
  // A leading colon must be the start of "::"; a single ":x" fails.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return std::nullopt;
    // A colon seen here is the second of a "::"; a second "::" in one address fails.
    if (c(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; in "12345" the fifth digit is neither ':' nor '.', so the
    // address fails below.
    while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (c(p) == -1 || !is_digit(static_cast<char>(c(p)))) return std::nullopt;
        while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
          const int number = c(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A trailing single colon, as in "1:", fails.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Pieces written after the "::" are moved to the end. For "1::2" the array starts as [1,2,0,…]
  // with piece 2 and compress 1; one swap moves the 2 into slot 7, giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Finds the longest run of zero pieces; only runs of two or more count, since best_len starts at
  // 1 and must be beaten, and the first run wins a tie.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char* digits = "0123456789abcdef";
  std::string out = "[";
  // After the run's marker is written, its remaining zeros are skipped. [1,0,0,0,0,0,0,2] gives
  // "1:" then ":" then "2", that is "[1::2]"; a run at the end gives "[1::]".
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // Lowercase hex without leading zeros; a zero piece prints as "0".
    do {
      piece.insert(piece.begin(), digits[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- IPv4 ----

std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // "0x" starts a hex number, a leading "0" with more digits an octal one: "0x1f" is 31, "010" is
  // 8, "08" fails, and a bare "0x" is 0.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : in) {
    int d;
    if (radix == 16 && is_hex(ch)) {
      d = hex_value(ch);
    } else if (is_digit(ch) && ch - '0' < radix) {
      d = ch - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFFULL) value = 0xFFFFFFFFFULL;  // saturate: anything this large fails
  }
  return value;
}

// Keeps empty parts: "a..b" gives "a", "", "b" and "a." gives "a", "".
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      break;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  // Only one trailing empty part is dropped, so "1..2" still fails because an empty part does not
  // parse.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  // The last number fills all remaining bytes: with n parts it must be below 2^(8×(5−n)), and
  // "127.1" becomes 127<<24 plus 1, that is 127.0.0.1.
  if (numbers.back() >= (1ULL << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// ---- domains ----

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains additionally forbid controls, '%' and DEL, which percent-decoding could have produced.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::string punycode_encode(const std::vector<char32_t>& input) {
  // Bootstring encoding with the punycode parameters: ASCII code points are copied first, followed
  // by '-' when there are any, then the other code points are inserted in increasing order, each
  // written as a variable-length base-36 number.
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = 128, delta = 0, bias = 72;
  auto adapt = [&](std::uint32_t d, std::size_t points, bool first) {
    d = first ? d / damp : d / 2;
    d += d / static_cast<std::uint32_t>(points);
    std::uint32_t k = 0;
    while (d > ((base - tmin) * tmax) / 2) {
      d /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * d / (d + skew);
  };
  while (handled < input.size()) {
    std::uint32_t m = 0x10FFFF;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Skips the code points between n and m at every one of the handled+1 insertion positions.
    delta += (m - n) * static_cast<std::uint32_t>(handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out += digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        out += digit(q);
        // The first adaptation divides delta by damp, later ones by 2, so later deltas shrink more
        // slowly.
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Labels are built separately: ASCII is lowercased and any label holding non-ASCII becomes
  // "xn--" plus its punycode; non-ASCII letters are neither case-folded nor normalized. An empty
  // input fails.
  std::string out;
  std::vector<char32_t> label;
  bool non_ascii = false;
  auto flush = [&]() {
    if (non_ascii) {
      out += "xn--" + punycode_encode(label);
    } else {
      for (char32_t c : label) out += static_cast<char>(c);
    }
    label.clear();
    non_ascii = false;
  };
  std::size_t pos = 0;
  while (pos < domain.size()) {
    char32_t c = next_scalar(domain, pos);
    if (c == 0xFFFD) return std::nullopt;  // bytes that were not UTF-8
    // The ideographic, fullwidth and halfwidth full stops separate labels like '.'.
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
    if (c == '.') {
      flush();
      out += '.';
      continue;
    }
    if (c < 0x80) {
      c = static_cast<char32_t>(lower(static_cast<char>(c)));
    } else {
      non_ascii = true;
    }
    label.push_back(c);
  }
  flush();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    // A bracket must be closed by the last character; the IPv6 text is printed again in shortest
    // form.
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  if (!special) {
    for (unsigned char c : in) {
      if (is_forbidden_host(c)) return std::nullopt;
    }
    // Opaque host for non-special schemes: only controls and non-ASCII bytes are encoded, and the
    // host is kept as given.
    return percent_encode(in, EncodeSet::kC0);
  }
  // Escapes are decoded before lowercasing, so "EX%41MPLE" becomes "example".
  const std::string domain = to_utf8_lossy(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return std::to_string(*v4 >> 24) + "." + std::to_string((*v4 >> 16) & 255) + "." +
           std::to_string((*v4 >> 8) & 255) + "." + std::to_string(*v4 & 255);
  }
  return ascii;
}

bool is_single_dot(std::string_view s) {
  // Dot segments are also recognised when written with percent-encoded dots in either case.
  return s == "." || ascii_lower(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

// Returns a failure for a missing scheme, a missing or unreadable host, or a bad port; fragment,
// query and path never fail.
Result<WebAddress> parse_web_address(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string text;
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  // Later percent-encoding works byte by byte on valid UTF-8, so invalid bytes are replaced first.
  text = to_utf8_lossy(text);

  WebAddress url;
  std::size_t p = 0;
  // The scheme must begin with a letter and end at a colon, so a relative text such as "host/path"
  // fails.
  if (text.empty() || !is_alpha(text[0])) return fail("no scheme");
  while (p < text.size() && (is_alpha(text[p]) || is_digit(text[p]) || text[p] == '+' ||
                             text[p] == '-' || text[p] == '.')) {
    url.scheme += lower(text[p]);
    ++p;
  }
  if (p >= text.size() || text[p] != ':') return fail("no scheme");
  ++p;
  url.special = is_special(url.scheme);

  // For special schemes a backslash counts as a slash.
  auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
  std::string_view rest(text);
  rest.remove_prefix(p);

  // Split off the fragment and the query first; neither can make the address fail.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment starts at the first '#' and the query at the first '?' before it.
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::kFragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1),
                               url.special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    rest = rest.substr(0, q);
  }

  bool has_authority = false;
  if (url.special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    // The authority runs to the first slash.
    std::size_t stop = 0;
    while (stop < rest.size() && !is_slash(rest[stop])) ++stop;
    std::string_view authority = rest.substr(0, stop);
    rest.remove_prefix(stop);
    // The last '@' splits, so in "a@b@c" the user name is "a%40b" and the host is "c"; the first
    // colon in the user info starts the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return fail("no host");
      const auto colon = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::kUserinfo);
      if (colon != std::string_view::npos) {
        url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::kUserinfo);
      }
    }
    // The port begins at the first colon outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    const std::string_view host_text = authority.substr(0, colon);
    // Special non-file schemes need a host; file and other schemes may have an empty one, as long
    // as no port follows.
    if (host_text.empty()) {
      if (url.special && url.scheme != "file") return fail("no host");
      if (colon != std::string_view::npos) return fail("port without host");
      url.host = "";
    } else {
      auto host = parse_host(host_text, url.special);
      if (!host) return fail("bad host");
      url.host = *host;
      if (url.scheme == "file" && *url.host == "localhost") url.host = "";
    }
    if (colon != std::string_view::npos) {
      const std::string_view port = authority.substr(colon + 1);
      if (port.find_first_not_of("0123456789") != std::string_view::npos) return fail("bad port");
      if (!port.empty()) {
        std::uint32_t value = 0;
        for (char c : port) {
          value = value * 10 + static_cast<std::uint32_t>(c - '0');
          if (value > 65535) return fail("bad port");
        }
        if (static_cast<int>(value) != default_port(url.scheme)) {
          url.port = static_cast<std::uint16_t>(value);
        }
      }
    }
  }

  if (url.special || has_authority) {
    // Hierarchical path: segments with "." and ".." resolved.
    std::vector<std::string> segments;
    // One leading slash is consumed; the rest splits into segments at slashes.
    if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
      std::size_t stop = start;
      while (stop < rest.size() && !is_slash(rest[stop])) ++stop;
      const std::string_view segment = rest.substr(start, stop - start);
      const bool last = stop >= rest.size();
      // ".." removes the previous segment but never goes above the root, and a dot segment at the
      // end leaves an empty last segment: "/a/b/../" gives "/a/", and "/a/.." gives "/".
      if (is_double_dot(segment)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(percent_encode(segment, EncodeSet::kPath));
      }
      if (last) break;
      start = stop + 1;
    }
    // A non-special address whose path is empty keeps an empty path.
    if (!url.special && rest.empty()) segments.clear();
    for (const auto& segment : segments) url.path += "/" + segment;
  } else {
    // Without an authority, as in "mailto:x", the path is kept as written with only controls and
    // non-ASCII bytes encoded.
    url.path = percent_encode(rest, EncodeSet::kC0);
  }
  return url;
}

std::string web_address_href(const WebAddress& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace kestrova
