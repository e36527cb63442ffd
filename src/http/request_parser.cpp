#include "http/request_parser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace srv {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// ---------------------------------------------------------------------------------------
// Fixed replies, assembled at compile time from their parts so each text appears once.

template <std::size_t... N>
constexpr auto Concat(const char (&... parts)[N]) {
  std::array<char, ((N - 1) + ... + 0)> out{};
  std::size_t at = 0;
  auto append = [&](const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[at++] = p[i];
  };
  (append(parts, N - 1), ...);
  return out;
}

template <std::size_t N>
constexpr std::string_view View(const std::array<char, N>& a) {
  return std::string_view(a.data(), N);
}

// Ends the status line and carries the only two headers a fixed reply has.
#define SRV_FIXED_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"

// "HTTP/1.1 %d %s: %s" + headers + "%d %s: %s": the text names the failure in both places.
#define SRV_EXPLAINED(code, reason, text)                                                        \
  Concat("HTTP/1.1 ", code, " ", reason, ": ", text, SRV_FIXED_HEADERS, code, " ", reason, ": ", \
         text)

constexpr auto kTooLargeReply = Concat("HTTP/1.1 431 Request Header Fields Too Large",
                                       SRV_FIXED_HEADERS, "431 Request Header Fields Too Large");
constexpr auto kUnsupportedTeReply =
    Concat("HTTP/1.1 501 Not Implemented", SRV_FIXED_HEADERS, "Unsupported transfer encoding");
constexpr auto kBadRequestReply =
    Concat("HTTP/1.1 400 Bad Request", SRV_FIXED_HEADERS, "400 Bad Request");
constexpr auto kVersionReply =
    SRV_EXPLAINED("505", "HTTP Version Not Supported", "unsupported protocol version");
constexpr auto kMissingHostReply =
    SRV_EXPLAINED("400", "Bad Request", "missing required Host header");
constexpr auto kMalformedHostReply = SRV_EXPLAINED("400", "Bad Request", "malformed Host header");
constexpr auto kHeaderNameReply = SRV_EXPLAINED("400", "Bad Request", "invalid header name");
constexpr auto kHeaderValueReply = SRV_EXPLAINED("400", "Bad Request", "invalid header value");

#undef SRV_EXPLAINED
#undef SRV_FIXED_HEADERS

// ---------------------------------------------------------------------------------------
// Byte classes.

constexpr std::array<bool, 256> MakeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kToken = MakeTokenTable();

constexpr std::array<bool, 256> MakeHostHeaderTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!$%&'()*+,-.:;=[]_~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kHostHeaderByte = MakeHostHeaderTable();

// ASCII bytes that may stand unescaped in the host of a target (including the port and the
// brackets of an IPv6 literal). Bytes from 0x80 up are allowed as well; they are not here.
constexpr std::array<bool, 256> MakeTargetHostTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("-_.~!$&'()*+,;=:[]<>\"")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kTargetHostByte = MakeTargetHostTable();

constexpr std::array<bool, 256> MakeUserinfoTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("-._:~!$&'()*+,;=%@")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kUserinfoByte = MakeUserinfoTable();

constexpr unsigned char U(char c) { return static_cast<unsigned char>(c); }
constexpr bool IsToken(char c) { return kToken[U(c)]; }
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Control bytes, the tab among them.
constexpr bool IsCtl(char c) { return U(c) < 0x20 || U(c) == 0x7f; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsToken(c)) return false;
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Blanks and tabs: what header lines are trimmed of.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Also carriage returns and line feeds: a header value can still hold a carriage return
// (only the one just before the line feed is dropped), and framing values are compared
// without it.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Token names get their first letter and every letter after a "-" in upper case, all other
// letters in lower case; anything else is left as sent so that it can be refused later.
// Returns whether the name is a token.
bool CanonicalizeName(std::string& name) {
  for (char c : name)
    if (!IsToken(c)) return false;
  bool upper = true;
  for (char& c : name) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
    upper = c == '-';
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Request line.

// Decimal version number: an optional sign, then digits; 0 to 1,000,000 ("-0" is zero).
bool ParseVersionNumber(std::string_view s, int& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  constexpr std::int64_t kMax = 1000000;
  std::int64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > kMax) return false;  // stays false: more digits only make it bigger
  }
  if (negative && v != 0) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseVersion(std::string_view text, int& major, int& minor) {
  if (text == "HTTP/1.1") {
    major = 1;
    minor = 1;
    return true;
  }
  if (text == "HTTP/1.0") {
    major = 1;
    minor = 0;
    return true;
  }
  if (text.substr(0, 5) != "HTTP/") return false;
  const std::size_t dot = text.find('.');
  if (dot == kNpos) return false;
  return ParseVersionNumber(text.substr(5, dot - 5), major) &&
         ParseVersionNumber(text.substr(dot + 1), minor);
}

enum class Escapes { kPath, kUserinfo, kHost, kZone };

// Checks the "%XX" escapes (and, in a host, the bytes allowed there) of `s` and appends its
// decoded form to `out` (when given). In a host an escape may only stand for a byte from 0x80
// up, or be "%25"; in the zone of an IPv6 literal only for a byte that could stand there
// unescaped, a blank, or "%".
bool Unescape(std::string_view s, Escapes mode, std::string* out) {
  const bool host_like = mode == Escapes::kHost || mode == Escapes::kZone;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const bool pct25 = s[i + 1] == '2' && s[i + 2] == '5';
      const unsigned char v = static_cast<unsigned char>(hi * 16 + lo);
      if (mode == Escapes::kHost && hi < 8 && !pct25) return false;
      if (mode == Escapes::kZone && !pct25 && v != ' ' && (v >= 0x80 || !kTargetHostByte[v]))
        return false;
      if (out) out->push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if (host_like && U(c) < 0x80 && !kTargetHostByte[U(c)]) return false;
    if (out == nullptr) {
      ++i;
      continue;
    }
    // Copy the run up to the next escape (or the next byte to check) in one go.
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != '%' &&
           (!host_like || U(s[j]) >= 0x80 || kTargetHostByte[U(s[j])]))
      ++j;
    out->append(s.data() + i, j - i);
    i = j;
  }
  return true;
}

bool ValidOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1))
    if (!IsDigit(c)) return false;
  return true;
}

// The host part of an authority, port included; its decoded form is appended to `out`.
bool ParseHost(std::string_view h, std::string& out) {
  if (!h.empty() && h[0] == '[') {
    const std::size_t close = h.rfind(']');
    if (close == kNpos) return false;
    if (!ValidOptionalPort(h.substr(close + 1))) return false;
    // "%25" introduces the zone of a scoped IPv6 address, where escapes follow other rules.
    const std::size_t zone = h.substr(0, close).find("%25");
    if (zone != kNpos) {
      return Unescape(h.substr(0, zone), Escapes::kHost, &out) &&
             Unescape(h.substr(zone, close - zone), Escapes::kZone, &out) &&
             Unescape(h.substr(close), Escapes::kHost, &out);
    }
  } else {
    const std::size_t colon = h.rfind(':');
    if (colon != kNpos && !ValidOptionalPort(h.substr(colon))) return false;
  }
  return Unescape(h, Escapes::kHost, &out);
}

bool ParseAuthority(std::string_view authority, std::string& host) {
  const std::size_t at = authority.rfind('@');
  if (!ParseHost(at == kNpos ? authority : authority.substr(at + 1), host)) return false;
  if (at == kNpos) return true;
  const std::string_view userinfo = authority.substr(0, at);
  for (char c : userinfo)
    if (!kUserinfoByte[U(c)]) return false;
  return Unescape(userinfo, Escapes::kUserinfo, nullptr);
}

// Length of the scheme at the start of `target` (0 when there is none), or -1 when the
// target begins with ":".
std::ptrdiff_t SchemeLength(std::string_view target) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') return i == 0 ? -1 : static_cast<std::ptrdiff_t>(i);
    return 0;
  }
  return 0;
}

bool ParseTarget(std::string_view method, std::string_view target, Request& req) {
  if (target.empty()) return false;
  for (char c : target)
    if (IsCtl(c)) return false;
  if (target == "*") {
    req.path.assign("*");
    return true;
  }

  // A CONNECT target that is not a path names the authority alone, as if it followed "//"
  // after a scheme.
  const bool bare_authority = method == "CONNECT" && target[0] != '/';
  bool has_scheme = bare_authority;
  std::string_view rest = target;
  if (!bare_authority) {
    const std::ptrdiff_t scheme = SchemeLength(target);
    if (scheme < 0) return false;
    if (scheme > 0) {
      has_scheme = true;
      rest.remove_prefix(static_cast<std::size_t>(scheme) + 1);
    }
  }

  const std::size_t q = rest.find('?');
  if (q != kNpos) {
    req.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!bare_authority) {
    if (rest.empty() || rest[0] != '/') return has_scheme;  // opaque: no path
    if (!has_scheme || rest.substr(0, 2) != "//") return Unescape(rest, Escapes::kPath, &req.path);
    rest.remove_prefix(2);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (!ParseAuthority(authority, req.host)) return false;
  if (slash == kNpos) return true;
  return Unescape(rest.substr(slash), Escapes::kPath, &req.path);
}

// ---------------------------------------------------------------------------------------
// Header block.

// Splits off the next line of `block` at `pos`: its text without the line feed and the
// carriage return before it. Returns false when no complete line is left.
bool NextLine(std::string_view block, std::size_t& pos, std::string_view& line) {
  const std::size_t lf = FindLineEnd(block, pos);
  if (lf == kNpos) return false;
  std::size_t end = lf;
  if (end > pos && block[end - 1] == '\r') --end;
  line = block.substr(pos, end - pos);
  pos = lf + 1;
  return true;
}

// What the later checks need to know about the fields, gathered while they are read so
// that an ordinary head is not walked again for each rule.
struct FieldSummary {
  std::size_t hosts = 0;
  std::size_t codings = 0;  // Transfer-Encoding lines
  std::size_t lengths = 0;  // Content-Length lines
  // A name that is not a token, or a control byte other than the tab in some value. When
  // false, every name and value is known to be valid; when true the table is checked.
  bool suspect = false;
};

void CountField(std::string_view name, FieldSummary& sum) {
  if (name == "Host") {
    ++sum.hosts;
  } else if (name == "Content-Length") {
    ++sum.lengths;
  } else if (name == "Transfer-Encoding") {
    ++sum.codings;
  }
}

bool HasControlByte(std::string_view s) {
  // Eight bytes at a time: most values have no byte below 0x20 (not even a tab) and no DEL,
  // so the exact test runs only on the rare word that might hold one.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    const std::uint64_t del = w ^ (kOnes * 0x7f);
    const std::uint64_t is_del = (del - kOnes) & ~del & kHigh;
    if ((below_space | is_del) == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j)
      if (IsCtl(s[j]) && s[j] != '\t') return true;
  }
  for (; i < s.size(); ++i)
    if (IsCtl(s[i]) && s[i] != '\t') return true;
  return false;
}

// Reads the field lines into the table. Returns false for a malformed line or a block
// without its empty line.
bool ReadFields(std::string_view block, HeaderTable& table, FieldSummary& sum) {
  std::size_t pos = 0;
  bool first = true;
  bool keep = false;  // whether the current field is in the table (an empty name is not)
  std::string_view line;
  while (NextLine(block, pos, line)) {
    if (line.empty()) return true;
    if (IsBlank(line[0])) {
      if (first) return false;
      if (!keep) continue;
      if (HasControlByte(line)) sum.suspect = true;
      std::string& value = table[table.size() - 1].value;
      const std::string_view more = TrimBlanks(line);
      // The blank that joins the lines is never leading: a value that was empty stays
      // without one.
      if (!value.empty()) value.push_back(' ');
      value.append(more);
      continue;
    }
    first = false;
    const std::size_t colon = line.find(':');
    if (colon == kNpos) return false;
    keep = colon > 0;
    if (!keep) continue;
    // A control byte in the name makes it no token, which is caught below.
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (HasControlByte(value)) sum.suspect = true;
    table.Add(line.substr(0, colon), value);
    std::string& name = table[table.size() - 1].name;
    if (CanonicalizeName(name)) {
      CountField(name, sum);
    } else {
      sum.suspect = true;
    }
  }
  return false;
}

// Index of the first field named `name`, or the table's size.
std::size_t FindField(const HeaderTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return i;
  return table.size();
}

// Sign-less decimal that fits in 63 bits.
bool ParseContentLength(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  constexpr std::uint64_t kMax = (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

bool TrailerNamesFramingField(std::string_view value) {
  value = TrimSpace(value);
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view item = TrimSpace(value.substr(0, comma));
    // Only token names are canonicalised, and only case changes in canonical form, so a
    // case-blind match on the canonical names is the same test.
    if (EqualsIgnoreCase(item, "Transfer-Encoding") || EqualsIgnoreCase(item, "Trailer") ||
        EqualsIgnoreCase(item, "Content-Length"))
      return true;
    if (comma == kNpos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Works out the body framing; rewrites the framing fields of the table as it goes.
HeadError ReadFraming(Request& req, const FieldSummary& sum) {
  HeaderTable& table = req.header;
  bool chunked = false;
  std::size_t lengths = sum.lengths;
  if (sum.codings > 0) {
    if (!req.AtLeast11()) {
      table.Del("Transfer-Encoding");
    } else {
      if (sum.codings != 1 ||
          !EqualsIgnoreCase(TrimSpace(table.Get("Transfer-Encoding")), "chunked"))
        return HeadError::kUnsupportedTransferEncoding;
      if (lengths > 0) table.Del("Content-Length");
      lengths = 0;
      chunked = true;
    }
  }

  if (lengths > 1) {
    const std::size_t first = FindField(table, "Content-Length");
    const std::string_view want = TrimSpace(table[first].value);
    for (std::size_t i = first + 1; i < table.size(); ++i)
      if (table[i].name == "Content-Length" && TrimSpace(table[i].value) != want)
        return HeadError::kBadRequest;
    // Equal lines count as one line holding the trimmed value.
    std::string& kept = table[first].value;
    const std::size_t lead = static_cast<std::size_t>(want.data() - kept.data());
    kept.erase(lead + want.size());
    kept.erase(0, lead);
    for (std::size_t i = table.size(); i-- > first + 1;)
      if (table[i].name == "Content-Length") table.RemoveAt(i);
    lengths = 1;
  }

  if (req.IsHead()) {
    if (lengths > 0 && !(lengths == 1 && table.Get("Content-Length") == "0"))
      return HeadError::kBadRequest;
    req.body = BodyKind::kNone;
  } else if (chunked) {
    req.body = BodyKind::kChunked;
  } else if (lengths == 1) {
    const std::string_view value = TrimSpace(table.Get("Content-Length"));
    if (value.empty()) {
      table.Del("Content-Length");
    } else {
      if (!ParseContentLength(value, req.content_length)) return HeadError::kBadRequest;
      req.body = BodyKind::kLength;
    }
  }

  if (chunked) {
    for (const HeaderTable::Field& f : table)
      if (f.name == "Trailer" && TrailerNamesFramingField(f.value)) return HeadError::kBadRequest;
  }
  return HeadError::kNone;
}

bool ValidHostHeader(std::string_view value) {
  for (char c : value)
    if (!kHostHeaderByte[U(c)]) return false;
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (char c : value)
    if (IsCtl(c) && c != '\t') return false;
  return true;
}

}  // namespace

std::string_view FixedReply(HeadError error) {
  switch (error) {
    case HeadError::kNone:
      return {};
    case HeadError::kBadRequest:
      return View(kBadRequestReply);
    case HeadError::kTooLarge:
      return View(kTooLargeReply);
    case HeadError::kUnsupportedTransferEncoding:
      return View(kUnsupportedTeReply);
    case HeadError::kVersionNotSupported:
      return View(kVersionReply);
    case HeadError::kMissingHost:
      return View(kMissingHostReply);
    case HeadError::kMalformedHost:
      return View(kMalformedHostReply);
    case HeadError::kInvalidHeaderName:
      return View(kHeaderNameReply);
    case HeadError::kInvalidHeaderValue:
      return View(kHeaderValueReply);
  }
  return View(kBadRequestReply);
}

std::size_t FindLineEnd(std::string_view data, std::size_t from) {
  if (from >= data.size()) return kNpos;
  const void* hit = std::memchr(data.data() + from, '\n', data.size() - from);
  if (hit == nullptr) return kNpos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
}

std::size_t FindHeaderBlockEnd(std::string_view block, std::size_t& resume) {
  std::size_t line = resume;
  while (true) {
    if (line < block.size() && block[line] == '\n') return line + 1;
    if (line + 1 < block.size() && block[line] == '\r' && block[line + 1] == '\n') return line + 2;
    const std::size_t lf = FindLineEnd(block, line);
    if (lf == kNpos) {
      resume = line;
      return kNpos;
    }
    line = lf + 1;
  }
}

HeaderBlockScanner::Status HeaderBlockScanner::Scan(std::string_view block) {
  while (true) {
    const std::size_t lf = FindLineEnd(block, pos_);
    if (lf == kNpos) return Status::kNeedMore;
    std::size_t end = lf;
    if (end > pos_ && block[end - 1] == '\r') --end;
    const std::string_view line = block.substr(pos_, end - pos_);
    const bool first = pos_ == 0;
    pos_ = lf + 1;
    if (line.empty()) {
      end_ = pos_;
      return Status::kComplete;
    }
    if (IsBlank(line[0])) {
      if (first) return Status::kMalformed;
    } else if (line.find(':') == kNpos) {
      return Status::kMalformed;
    }
  }
}

bool ParseRequestLine(std::string_view line, Request& req) {
  const std::size_t s1 = line.find(' ');
  if (s1 == kNpos) return false;
  const std::size_t s2 = line.find(' ', s1 + 1);
  if (s2 == kNpos) return false;
  const std::string_view method = line.substr(0, s1);
  const std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
  const std::string_view version = line.substr(s2 + 1);

  if (!AllToken(method)) return false;
  if (!ParseVersion(version, req.proto_major, req.proto_minor)) return false;
  req.method.assign(method);
  req.target.assign(target);
  req.path.clear();
  req.raw_query.clear();
  req.host.clear();
  if (!ParseTarget(method, target, req)) return false;
  req.is_preface = method == "PRI" && target == "*" && version == "HTTP/2.0";
  return true;
}

HeadError ParseHeaderBlock(std::string_view block, Request& req) {
  HeaderTable& table = req.header;
  table.Clear();
  req.body = BodyKind::kNone;
  req.content_length = 0;
  const bool preface_line = req.is_preface;
  req.is_preface = false;

  FieldSummary sum;
  if (!ReadFields(block, table, sum)) return HeadError::kBadRequest;
  const std::size_t hosts = sum.hosts;
  if (hosts > 1) return HeadError::kBadRequest;

  if (const HeadError e = ReadFraming(req, sum); e != HeadError::kNone) return e;

  const bool preface_version =
      req.method == "PRI" && req.target == "*" && req.proto_major == 2 && req.proto_minor == 0;
  if (req.proto_major != 1 && !preface_version) return HeadError::kVersionNotSupported;

  // The preface line is only the preface when nothing follows it but the empty line: a line
  // that was dropped (an empty name, an empty length) still counts.
  const bool preface = preface_line && (block.starts_with("\r\n") || block.starts_with('\n'));
  if (req.AtLeast11() && hosts == 0 && req.method != "CONNECT" && !preface)
    return HeadError::kMissingHost;
  if (hosts == 1 && !ValidHostHeader(table.Get("Host"))) return HeadError::kMalformedHost;

  if (sum.suspect) {
    for (const HeaderTable::Field& f : table) {
      if (!AllToken(f.name)) return HeadError::kInvalidHeaderName;
      if (!ValidHeaderValue(f.value)) return HeadError::kInvalidHeaderValue;
    }
  }

  if (hosts == 1) {
    if (req.host.empty()) req.host.assign(table.Get("Host"));
    table.Del("Host");
  }
  req.is_preface = preface;
  return HeadError::kNone;
}

bool HeaderValueHasToken(std::string_view value, std::string_view token) {
  if (token.empty() || token.size() > value.size()) return false;
  auto boundary = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  for (std::size_t at = 0; at + token.size() <= value.size(); ++at) {
    if (at > 0 && !boundary(value[at - 1])) continue;
    const std::size_t end = at + token.size();
    if (end != value.size() && !boundary(value[end])) continue;
    if (EqualsIgnoreCase(value.substr(at, token.size()), token)) return true;
  }
  return false;
}

bool HeaderValuesListToken(const HeaderTable& table, std::string_view name,
                           std::string_view token) {
  for (const HeaderTable::Field& f : table) {
    if (f.name != name) continue;
    std::string_view v = f.value;
    while (true) {
      const std::size_t comma = v.find(',');
      if (EqualsIgnoreCase(TrimBlanks(v.substr(0, comma)), token)) return true;
      if (comma == kNpos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace srv
