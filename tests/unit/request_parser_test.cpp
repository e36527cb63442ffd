/*
 * Table-driven tests for the HTTP/1 request head parser: the byte-exact error replies from
 * FixedReply, request-line splitting by ParseRequestLine, header validation, Host, body framing
 * and preface handling by ParseHeaderBlock, the incremental end finders FindLineEnd,
 * FindHeaderBlockEnd and HeaderBlockScanner, and the token helpers and HeaderTable. The ParseHead
 * helper runs a head through ParseRequestLine and then ParseHeaderBlock, in that order.
 * Header-block checks depend on the method, version and target that the request line left in the
 * Request. Several tests reuse one Request to pin down that each parse clears what the previous
 * one set, and each table row is named with SCOPED_TRACE so a failure shows which case broke.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace srv {
namespace {

using namespace std::string_view_literals;

// Shorthand for the "no line feed" and "block not complete" result that FindLineEnd and
// FindHeaderBlockEnd are expected to return.
constexpr std::size_t kNpos = std::string_view::npos;

// Reads a whole head the way the connection does: the request line up to its line feed
// (carriage return dropped), then the header block.
struct Head {
  // Stays false when ParseRequestLine refuses the line, in which case the header block is never
  // parsed.
  bool line_ok = false;
  // Starts as kBadRequest rather than kNone, so a Head whose request line failed can never read as
  // a success.
  HeadError error = HeadError::kBadRequest;
  // Carries both the request-line fields and the header results, because ParseHeaderBlock writes
  // into the same Request.
  Request req;
};

// Mirrors the connection's two-step read so that table rows can be written as whole heads; every
// head passed in by these tests contains a line feed.
Head ParseHead(std::string_view bytes) {
  Head h;
  const std::size_t lf = bytes.find('\n');
  std::string_view line = bytes.substr(0, lf);
  // Only one trailing carriage return is dropped, so "...HTTP/1.1\r\n" and "...HTTP/1.1\n" give
  // the same line. A row in SplitMethodAndVersion shows that ParseRequestLine itself refuses a
  // stray "\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  h.line_ok = ParseRequestLine(line, h.req);
  if (!h.line_ok) return h;
  // The header block starts right after the first line feed, and req already holds the version,
  // method and target that the Host, preface and framing checks read.
  h.error = ParseHeaderBlock(bytes.substr(lf + 1), h.req);
  return h;
}

// The comparison is byte-exact, so callers pass the canonical name the parser stores (for example
// "Content-Length" for a line sent as "content-length"). Duplicates come back in table order.
std::vector<std::string> Values(const HeaderTable& t, std::string_view name) {
  std::vector<std::string> out;
  for (const HeaderTable::Field& f : t)
    if (f.name == name) out.push_back(f.value);
  return out;
}

// ---------------------------------------------------------------------------------------

TEST(FixedReplyTest, BytesOfEveryReply) {
  struct Case {
    HeadError error;
    std::string_view bytes;
  };
  // kNone has no reply at all. Every error row is a status line, Content-Type, "Connection:
  // close", a blank line and a body. The body repeats the status code and reason in every row
  // except 501, whose body names the cause instead.
  const Case cases[] = {
      {HeadError::kNone, ""},
      {HeadError::kTooLarge,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"},
      {HeadError::kUnsupportedTransferEncoding,
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\nUnsupported transfer encoding"},
      {HeadError::kVersionNotSupported,
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\nContent-Type: "
       "text/plain; charset=utf-8\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported: "
       "unsupported protocol version"},
      {HeadError::kMissingHost,
       "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host header"},
      {HeadError::kMalformedHost,
       "HTTP/1.1 400 Bad Request: malformed Host header\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: malformed Host header"},
      {HeadError::kInvalidHeaderName,
       "HTTP/1.1 400 Bad Request: invalid header name\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: invalid header name"},
      {HeadError::kInvalidHeaderValue,
       "HTTP/1.1 400 Bad Request: invalid header value\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: invalid header value"},
      {HeadError::kBadRequest,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
  };
  for (const Case& c : cases) {
    // The enum is traced as its integer so a failing row can be identified without a printer for
    // HeadError.
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(FixedReply(c.error), c.bytes);
  }
  // The 143 bytes break down as 46 for the status line with its CRLF, 41 for Content-Type, 19 for
  // Connection, 2 for the blank line and 35 for the body.
  EXPECT_EQ(FixedReply(HeadError::kTooLarge).size(), 143u);
}

// ---------------------------------------------------------------------------------------

struct LineCase {
  // method, major and minor are compared only for rows where ok is true; refused rows leave them
  // at their defaults.
  std::string_view line;
  bool ok;
  std::string_view method = "";
  int major = 0;
  int minor = 0;
};

TEST(RequestLineTest, SplitMethodAndVersion) {
  // These rows show that each version part is read as a decimal integer that may carry one sign
  // and leading zeros. "1.01" gives minor 1, "+1.+1" gives 1.1, "-0.-00" gives 0.0, and
  // "0001.000...01" gives 1.1. 1000000 is accepted but 1000001 and any negative value are refused.
  // The method keeps its case ("get"), and the line must be exactly three parts separated by
  // single spaces.
  const LineCase cases[] = {
      {"GET / HTTP/1.1", true, "GET", 1, 1},
      {"GET / HTTP/1.0", true, "GET", 1, 0},
      {"get / HTTP/1.1", true, "get", 1, 1},
      {"M-SEARCH * HTTP/1.1", true, "M-SEARCH", 1, 1},
      {"!#$%&'*+-.^_`|~09azAZ / HTTP/1.1", true, "!#$%&'*+-.^_`|~09azAZ", 1, 1},
      {"GET / HTTP/1.01", true, "GET", 1, 1},
      {"GET / HTTP/1.5", true, "GET", 1, 5},
      {"GET / HTTP/2.0", true, "GET", 2, 0},
      {"GET / HTTP/0.9", true, "GET", 0, 9},
      {"GET / HTTP/+1.+1", true, "GET", 1, 1},
      {"GET / HTTP/-0.-00", true, "GET", 0, 0},
      {"GET / HTTP/0001.0000000000000000000000001", true, "GET", 1, 1},
      {"GET / HTTP/1000000.1000000", true, "GET", 1000000, 1000000},
      // Malformed.
      {"GET / HTTP/1000001.0", false},
      {"GET / HTTP/1.1000001", false},
      {"GET / HTTP/99999999999999999999.1", false},
      {"GET / HTTP/-1.0", false},
      {"GET / HTTP/1.-1", false},
      {"GET / HTTP/+.1", false},
      {"GET / HTTP/1.+", false},
      {"GET / HTTP/+-1.1", false},
      {"GET / HTTP/1", false},
      {"GET / HTTP/1.", false},
      {"GET / HTTP/.1", false},
      {"GET / HTTP/1.1.1", false},
      {"GET / HTTP/1 .1", false},
      {"GET / http/1.1", false},
      {"GET / HTTPS/1.1", false},
      {"GET / HTTP/1.1 ", false},
      {"GET /  HTTP/1.1", false},
      {"GET / HTTP/1.1\r", false},
      {"GET /", false},
      {"GET", false},
      {"", false},
      {" / HTTP/1.1", false},
      {"G@T / HTTP/1.1", false},
      {"GET\t/ HTTP/1.1", false},
      {"GÉT / HTTP/1.1", false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    Request req;
    // ASSERT returns from the whole test on a wrong verdict, so later rows are not checked until
    // this one passes.
    ASSERT_EQ(ParseRequestLine(c.line, req), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.proto_major, c.major);
    EXPECT_EQ(req.proto_minor, c.minor);
  }
}

// path is the decoded path, query is the raw text after the first '?', and host comes only from an
// absolute-form or authority-form target. An empty default means the field is expected to be
// empty.
struct TargetCase {
  std::string_view method;
  std::string_view target;
  bool ok;
  std::string_view path = "";
  std::string_view query = "";
  std::string_view host = "";
};

TEST(RequestLineTest, TargetForms) {
  // In origin form the path is percent-decoded with either hex case and must hold valid escapes,
  // while the query is kept raw, so "%zz" passes there. Only the first '?' splits, and '#' stays
  // in the path. In absolute form the scheme must start with a letter and match
  // case-insensitively, userinfo up to the last '@' is dropped, and the host keeps its case.
  // Escapes in the host are decoded, including "%25" inside an IPv6 zone. A scheme without "//"
  // such as "http:x" or "mailto:a@b?q" leaves path and host empty. GET "host:443" is read the same
  // way, as a scheme with empty rest.
  const TargetCase cases[] = {
      // Origin form and percent-decoding.
      {"GET", "/", true, "/"},
      {"GET", "/a/b.txt", true, "/a/b.txt"},
      {"GET", "/a%2Fb", true, "/a/b"},
      {"GET", "/a%2fb%41%4a%4A", true, "/a/bAJJ"},
      {"GET", "/a+b?x=1;y=2", true, "/a+b", "x=1;y=2"},
      {"GET", "/%00x", true, "/\0x"sv},
      {"GET", "/%C3%A9\xC3\xA9", true, "/\xC3\xA9\xC3\xA9"},
      {"GET", "/a?", true, "/a", ""},
      {"GET", "/a?b?c", true, "/a", "b?c"},
      {"GET", "/?%zz+%", true, "/", "%zz+%"},
      {"GET", "/a#frag", true, "/a#frag"},
      {"GET", "//h/x", true, "//h/x"},
      {"GET", "/a:b", true, "/a:b"},
      {"GET", "/a%zzb", false},
      {"GET", "/a%2", false},
      {"GET", "/a%", false},
      {"GET", "/a%g0", false},
      {"GET", "/a%%41", false},
      {"GET", "foo", false},
      {"GET", "a/b:c", false},
      {"GET", "?x", false},
      {"GET", "", false},
      {"GET", "/a\x01", false},
      {"GET", "/a\x7f", false},
      {"GET", "/a\tb", false},
      {"GET", ":foo", false},
      {"GET", "1http://h/", false},
      // Asterisk.
      {"GET", "*", true, "*"},
      {"OPTIONS", "*", true, "*"},
      {"CONNECT", "*", true, "*"},
      {"GET", "*?x", false},
      // Absolute form.
      {"GET", "http://example.com/x", true, "/x", "", "example.com"},
      {"GET", "HTTP://Example.COM:8080/x%41?q=%zz", true, "/xA", "q=%zz", "Example.COM:8080"},
      {"GET", "a+b-c.d://h/x", true, "/x", "", "h"},
      {"GET", "http://h", true, "", "", "h"},
      {"GET", "http://h?q", true, "", "q", "h"},
      {"GET", "http://h:/x", true, "/x", "", "h:"},
      {"GET", "http://user:pw@h/x", true, "/x", "", "h"},
      {"GET", "http://a@b@h/x", true, "/x", "", "h"},
      {"GET", "http://u%41:p%42@h/", true, "/", "", "h"},
      {"GET", "http://[::1]:80/p", true, "/p", "", "[::1]:80"},
      {"GET", "http://[::1]/p", true, "/p", "", "[::1]"},
      {"GET", "http://[fe80::1%25en0]:8/", true, "/", "", "[fe80::1%en0]:8"},
      {"GET", "http://[fe80::1%25%65n%200]/", true, "/", "", "[fe80::1%en 0]"},
      {"GET", "http://h%C3%A9.x/", true, "/", "", "h\xC3\xA9.x"},
      {"GET", "http://h\xC3\xA9/", true, "/", "", "h\xC3\xA9"},
      {"GET", "http://h%25/", true, "/", "", "h%"},
      {"GET", "http://!$&'()*+,;=<>\"-_.~/", true, "/", "", "!$&'()*+,;=<>\"-_.~"},
      {"GET", "http:///x", true, "/x", "", ""},
      {"GET", "http:/x", true, "/x", "", ""},
      {"GET", "http:x", true, "", "", ""},
      {"GET", "http:", true, "", "", ""},
      {"GET", "mailto:a@b?q", true, "", "q", ""},
      {"GET", "http:%zz", true, "", "", ""},
      {"GET", "http://h/%zz", false},
      {"GET", "http://h:8x/", false},
      {"GET", "http://h:8:x/", false},
      {"GET", "http://h:x:8/", true, "/", "", "h:x:8"},  // only the last colon starts the port
      {"GET", "http://h%41/", false},
      {"GET", "http://h%2/", false},
      {"GET", "http://h{/", false},
      {"GET", "http://h#/", false},
      {"GET", "http://h\\/", false},
      {"GET", "http://u{@h/", false},
      {"GET", "http://u%zz@h/", false},
      {"GET", "http://u\xC3\xA9@h/", false},
      {"GET", "http://[::1/p", false},
      {"GET", "http://[::1]x/p", false},
      {"GET", "http://[::1]:x/p", false},
      {"GET", "http://[fe80::1%25%C3]/", false},
      {"GET", "http://[fe80::1%25%2F]/", false},
      // Authority form: only for CONNECT.
      {"CONNECT", "host:443", true, "", "", "host:443"},
      {"CONNECT", "h:443/x?y", true, "/x", "y", "h:443"},
      {"CONNECT", "[::1]:443", true, "", "", "[::1]:443"},
      {"CONNECT", "/a/../b", true, "/a/../b", "", ""},
      {"CONNECT", "h:x", false},
      {"CONNECT", "h/%zz", false},
      {"GET", "host:443", true, "", "", ""},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    Request req;
    const std::string line = std::string(c.method) + " " + std::string(c.target) + " HTTP/1.1";
    ASSERT_EQ(ParseRequestLine(line, req), c.ok);
    if (!c.ok) continue;
    // target keeps the text exactly as sent, while path and host are the decoded pieces of it.
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.raw_query, c.query);
    EXPECT_EQ(req.host, c.host);
  }
}

// A second parse on the same Request must reset path, query, host and version. Here the first line
// sets all of them to non-default values, so any leftover would show.
TEST(RequestLineTest, ReusedRequestForgetsThePreviousTarget) {
  Request req;
  ASSERT_TRUE(ParseRequestLine("GET http://h/a%2Fb?q HTTP/1.1", req));
  ASSERT_TRUE(ParseRequestLine("GET /x HTTP/1.0", req));
  EXPECT_EQ(req.path, "/x");
  EXPECT_EQ(req.raw_query, "");
  EXPECT_EQ(req.host, "");
  EXPECT_EQ(req.proto_minor, 0);
}

// ---------------------------------------------------------------------------------------

struct HeadCase {
  std::string_view name;
  std::string_view head;
  HeadError error;
};

// Several rules broken at once: the earliest check decides the reply.
TEST(HeaderBlockTest, WhichFailureWins) {
  // The rows fix the order of the checks. A malformed line comes first. Then come duplicate Host
  // and conflicting or bad Content-Length (400), then an unsupported transfer coding (501), then
  // the version (505), then a missing or malformed Host. Name and value errors come only after
  // those. HTTP/1.0 needs no Host, 0.9 and 2.0 get 505, and any 1.x minor passes. A value may hold
  // a tab and bytes above 0x7F but not other control bytes, NUL, DEL or a bare carriage return.
  const HeadCase cases[] = {
      {"ok", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kNone},
      {"no host 1.1", "GET / HTTP/1.1\r\n\r\n", HeadError::kMissingHost},
      {"no host 1.0", "GET / HTTP/1.0\r\n\r\n", HeadError::kNone},
      {"no host 0.9", "GET / HTTP/0.9\r\n\r\n", HeadError::kVersionNotSupported},
      {"version before host", "GET / HTTP/2.0\r\n\r\n", HeadError::kVersionNotSupported},
      {"version before bad host", "GET / HTTP/3.0\r\nHost: a b\r\n\r\n",
       HeadError::kVersionNotSupported},
      {"version 1.x any minor", "GET / HTTP/1.7\r\nHost: h\r\n\r\n", HeadError::kNone},
      {"coding before version", "GET / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"coding before host", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"lengths before host", "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       HeadError::kBadRequest},
      {"lengths before version", "GET / HTTP/0.9\r\nContent-Length: x\r\n\r\n",
       HeadError::kBadRequest},
      {"two hosts before coding",
       "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: x\r\n\r\n",
       HeadError::kBadRequest},
      {"bad line before everything", "GET / HTTP/2.0\r\nTransfer-Encoding: x\r\nNoColon\r\n\r\n",
       HeadError::kBadRequest},
      {"missing host before name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
       HeadError::kMissingHost},
      {"malformed host before name", "GET / HTTP/1.1\r\nHost: a/b\r\nBad Name: x\r\n\r\n",
       HeadError::kMalformedHost},
      {"malformed host before value", "GET / HTTP/1.1\r\nHost: a/b\r\nX: \x01\r\n\r\n",
       HeadError::kMalformedHost},
      {"bad name", "GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n",
       HeadError::kInvalidHeaderName},
      {"bad name 1.0", "GET / HTTP/1.0\r\nbad name: x\r\n\r\n", HeadError::kInvalidHeaderName},
      {"name with space before colon", "GET / HTTP/1.1\r\nHost: h\r\nX : y\r\n\r\n",
       HeadError::kInvalidHeaderName},
      {"non-ascii name", "GET / HTTP/1.1\r\nHost: h\r\nX\xC3\xA9: y\r\n\r\n",
       HeadError::kInvalidHeaderName},
      {"control value",
       "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01"
       "b\r\n\r\n",
       HeadError::kInvalidHeaderValue},
      {"nul value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"sv,
       HeadError::kInvalidHeaderValue},
      {"del value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n",
       HeadError::kInvalidHeaderValue},
      {"inner carriage return", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n",
       HeadError::kInvalidHeaderValue},
      {"doubled carriage return", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\r\n\r\n",
       HeadError::kInvalidHeaderValue},
      {"tab and high bytes are fine", "GET / HTTP/1.1\r\nHost: h\r\nX: a\tb\xff\r\n\r\n",
       HeadError::kNone},
      {"chunked with stray carriage return",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\r\n\r\n",
       HeadError::kInvalidHeaderValue},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Head h = ParseHead(c.head);
    // Every row has a valid request line, so the result under test comes from ParseHeaderBlock
    // alone.
    ASSERT_TRUE(h.line_ok);
    EXPECT_EQ(h.error, c.error);
  }
}

TEST(HeaderBlockTest, MalformedLines) {
  // A first header line that starts with a space or tab has nothing to continue and is refused, as
  // is a line holding only "\r". A block without its terminating empty line is also refused, so
  // ParseHeaderBlock is expected to see the whole block. Continuation lines need no colon, and a
  // line with an empty name is skipped together with its continuations. Bare line feeds work like
  // CRLF.
  const HeadCase cases[] = {
      {"first line blank", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", HeadError::kBadRequest},
      {"first line tab", "GET / HTTP/1.1\r\n\tHost: h\r\n\r\n", HeadError::kBadRequest},
      {"first line only blanks", "GET / HTTP/1.0\r\n \r\n\r\n", HeadError::kBadRequest},
      {"no colon", "GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", HeadError::kBadRequest},
      {"lone carriage return line", "GET / HTTP/1.1\r\nHost: h\r\n\r\r\n\r\n",
       HeadError::kBadRequest},
      {"no empty line", "GET / HTTP/1.1\r\nHost: h\r\n", HeadError::kBadRequest},
      {"unterminated line", "GET / HTTP/1.1\r\nHost: h", HeadError::kBadRequest},
      {"continuation needs no colon", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n",
       HeadError::kNone},
      {"empty name ignored", "GET / HTTP/1.1\r\n: x\r\nHost: h\r\n\r\n", HeadError::kNone},
      {"empty name first, then continuation", "GET / HTTP/1.0\r\n: x\r\n y\r\n\r\n",
       HeadError::kNone},
      {"bare line feeds", "GET / HTTP/1.1\nHost: h\nX: y\n\n", HeadError::kNone},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Head h = ParseHead(c.head);
    ASSERT_TRUE(h.line_ok);
    EXPECT_EQ(h.error, c.error);
  }
}

struct FieldCase {
  std::string_view block;
  std::string_view name;
  std::vector<std::string> values;
};

TEST(HeaderBlockTest, NamesValuesAndContinuations) {
  // Names are stored with their first letter and each letter after '-' in upper case and the rest
  // in lower case: "x-FOO-bar" becomes "X-Foo-Bar" and "a_b.c" becomes "A_b.c". Values lose
  // leading and trailing spaces and tabs. A continuation is appended after a single space only
  // when the value so far is non-empty. So "a" plus a blank continuation leaves "a ", while an
  // empty value plus " b" leaves "b". Repeated names stay separate entries in order.
  const FieldCase cases[] = {
      {"content-length: 0\r\n", "Content-Length", {"0"}},
      {"x-FOO-bar: 1\r\n", "X-Foo-Bar", {"1"}},
      {"X--y: 1\r\n", "X--Y", {"1"}},
      {"a_b.c: 1\r\n", "A_b.c", {"1"}},
      {"ETAG: 1\r\n", "Etag", {"1"}},
      {"X:  \t a b \t \r\n", "X", {"a b"}},
      {"X:\r\n", "X", {""}},
      {"X: a\r\n  b  \r\n\tc\r\n", "X", {"a b c"}},
      {"X:\r\n b\r\n", "X", {"b"}},
      {"X:\r\n \r\n b\r\n", "X", {"b"}},
      {"X: a\r\n \r\n", "X", {"a "}},
      {"X: a:b:c\r\n", "X", {"a:b:c"}},
      {"X: 1\r\nY: 2\r\nx: 3\r\n", "X", {"1", "3"}},
      {": hidden\r\n continued\r\nZ: 1\r\n", "Z", {"1"}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.block);
    // HTTP/1.0 is used so no Host line is needed. The trailing "\r\n" is the empty line that ends
    // the block.
    const Head h = ParseHead("GET / HTTP/1.0\r\n" + std::string(c.block) + "\r\n");
    ASSERT_EQ(h.error, HeadError::kNone);
    EXPECT_EQ(Values(h.req.header, c.name), c.values);
  }
  // A name that is not a token is left exactly as sent.
  const Head odd = ParseHead("GET / HTTP/1.0\r\nbad name: x\r\n\r\n");
  EXPECT_EQ(odd.error, HeadError::kInvalidHeaderName);
  // The entry is kept in the table even though kInvalidHeaderName is returned for it.
  EXPECT_EQ(Values(odd.req.header, "bad name"), std::vector<std::string>{"x"});
  // Ignored lines leave nothing behind, not even an empty name.
  const Head empty = ParseHead("GET / HTTP/1.0\r\n: x\r\n y\r\n\r\n");
  EXPECT_TRUE(empty.req.header.empty());
}

struct HostCase {
  std::string_view head;
  HeadError error;
  std::string_view host = "";
};

TEST(HeaderBlockTest, HostRules) {
  // A Host value must use letters, digits and the punctuation in the fifth row. Space, '/', '@',
  // '"' and non-ASCII bytes make it malformed, and so does a continuation, which turns "a" into "a
  // b". Two Host lines are a 400 even when they are equal or differ only in case. An empty Host is
  // accepted. When the absolute-form target has an authority, it supplies req.host over the
  // header's value. The CONNECT exemption matches the method case-sensitively, as the last row
  // shows.
  const HostCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: example.com:80\r\n\r\n", HeadError::kNone, "example.com:80"},
      {"GET / HTTP/1.1\r\nhost: h\r\n\r\n", HeadError::kNone, "h"},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", HeadError::kNone, ""},
      {"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", HeadError::kNone, "[::1]:80"},
      {"GET / HTTP/1.1\r\nHost: aZ09!$%&'()*+,-.:;=[]_~\r\n\r\n", HeadError::kNone,
       "aZ09!$%&'()*+,-.:;=[]_~"},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a@b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: h\xC3\xA9\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.0\r\nHost: a\"b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", HeadError::kBadRequest},
      {"GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", HeadError::kBadRequest},
      // An absolute-form target names the host; the header must still be there and valid.
      {"GET http://a:1/ HTTP/1.1\r\nHost: b\r\n\r\n", HeadError::kNone, "a:1"},
      {"GET http://a/ HTTP/1.1\r\n\r\n", HeadError::kMissingHost},
      {"GET http://a/ HTTP/1.1\r\nHost: b c\r\n\r\n", HeadError::kMalformedHost},
      {"GET http://a/ HTTP/1.0\r\n\r\n", HeadError::kNone, "a"},
      {"GET http:///x HTTP/1.1\r\nHost: b\r\n\r\n", HeadError::kNone, "b"},
      // CONNECT needs no Host.
      {"CONNECT h:443 HTTP/1.1\r\n\r\n", HeadError::kNone, "h:443"},
      {"CONNECT /x HTTP/1.1\r\n\r\n", HeadError::kNone, ""},
      {"connect h:443 HTTP/1.1\r\n\r\n", HeadError::kMissingHost},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.head);
    const Head h = ParseHead(c.head);
    ASSERT_TRUE(h.line_ok);
    ASSERT_EQ(h.error, c.error);
    if (c.error != HeadError::kNone) continue;
    EXPECT_EQ(h.req.host, c.host);
    // On success the Host line is moved out of the table into req.host, so only the field carries
    // it.
    EXPECT_FALSE(h.req.header.Has("Host"));
  }
}

struct PrefaceCase {
  std::string_view head;
  HeadError error;
  bool preface;
};

TEST(HeaderBlockTest, Preface) {
  // PRI with target "*" and version 2.0 escapes the 505. Only the exact line "PRI * HTTP/2.0"
  // followed directly by the empty line is marked as the preface, and bytes after that empty line
  // are not read. Any header line, even one the table drops, turns it into an ordinary request
  // that then needs Host. A different method case, target or minor version gets 505.
  const PrefaceCase cases[] = {
      {"PRI * HTTP/2.0\r\n\r\n", HeadError::kNone, true},
      {"PRI * HTTP/2.0\n\n", HeadError::kNone, true},
      {"PRI * HTTP/2.0\r\nHost: h\r\n\r\n", HeadError::kNone, false},
      {"PRI * HTTP/2.0\r\nX: y\r\n\r\n", HeadError::kMissingHost, false},
      // Lines that leave nothing in the table are header lines all the same.
      {"PRI * HTTP/2.0\r\n:foo\r\n\r\n", HeadError::kMissingHost, false},
      {"PRI * HTTP/2.0\r\nContent-Length: \r\n\r\n", HeadError::kMissingHost, false},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", HeadError::kNone, true},
      // Accepted as version 2.0, but only the exact text is the preface.
      {"PRI * HTTP/2.00\r\n\r\n", HeadError::kMissingHost, false},
      {"PRI * HTTP/+2.0\r\nHost: h\r\n\r\n", HeadError::kNone, false},
      {"PRI / HTTP/2.0\r\n\r\n", HeadError::kVersionNotSupported, false},
      {"pri * HTTP/2.0\r\n\r\n", HeadError::kVersionNotSupported, false},
      {"PRI * HTTP/2.1\r\n\r\n", HeadError::kVersionNotSupported, false},
      {"PRI * HTTP/1.1\r\n\r\n", HeadError::kMissingHost, false},
      {"PRI * HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kNone, false},
  };
  for (const PrefaceCase& c : cases) {
    SCOPED_TRACE(c.head);
    const Head h = ParseHead(c.head);
    ASSERT_TRUE(h.line_ok);
    EXPECT_EQ(h.error, c.error);
    if (c.error == HeadError::kNone) {
      EXPECT_EQ(h.req.is_preface, c.preface);
      // Every accepted row uses target "*", which is also expected as the path.
      EXPECT_EQ(h.req.path, "*");
    }
  }
}

// is_preface must be cleared by the next ParseHeaderBlock, or a later request on the same Request
// would still look like a preface.
TEST(HeaderBlockTest, PrefaceMarkDoesNotOutliveItsRequest) {
  Request req;
  ASSERT_TRUE(ParseRequestLine("PRI * HTTP/2.0", req));
  ASSERT_EQ(ParseHeaderBlock("\r\n", req), HeadError::kNone);
  ASSERT_TRUE(req.is_preface);
  ASSERT_TRUE(ParseRequestLine("GET / HTTP/1.0", req));
  ASSERT_EQ(ParseHeaderBlock("\r\n", req), HeadError::kNone);
  EXPECT_FALSE(req.is_preface);
}

struct FramingCase {
  std::string_view head;
  HeadError error;
  BodyKind body = BodyKind::kNone;
  std::int64_t length = 0;
  // An empty vector means no Content-Length entry may remain in the table after parsing.
  std::vector<std::string> lengths = {};  // Content-Length values left in the table
};

TEST(HeaderBlockTest, BodyFraming) {
  // Content-Length must be plain decimal digits, with leading zeros allowed, up to
  // 9223372036854775807 (INT64_MAX); one more is refused. Equal lines merge into one entry, but
  // "5" and "05" conflict, so the comparison is textual. A "5\r" line followed by a "5" line
  // merges to "5" with no value error, although "5\r" alone is refused. Chunked, matched
  // case-insensitively on one line, overrides any length and removes the length entries, even
  // invalid ones. With chunked, a Trailer naming Content-Length, Transfer-Encoding or Trailer, in
  // any case and on any line, is a 400. HEAD accepts only one "0" length after merging.
  const FramingCase cases[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kNone},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       5,
       {"5"}},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       0,
       {"0"}},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 007\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       7,
       {"007"}},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       9223372036854775807,
       {"9223372036854775807"}},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n",
       HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n",
       HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x5\r\n\r\n", HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5 5\r\n\r\n", HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5,5\r\n\r\n", HeadError::kBadRequest},
      // An empty value is no length at all, and leaves the table.
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", HeadError::kNone},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \r\nContent-Length:\r\n\r\n",
       HeadError::kNone},
      // Equal lines are one line.
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       5,
       {"5"}},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\r\nX: y\r\nContent-Length: 5\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       5,
       {"5"}},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 05\r\n\r\n",
       HeadError::kBadRequest},
      // A single line keeps its value as sent; the carriage return is then refused.
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\r\n\r\n", HeadError::kInvalidHeaderValue},
      // Chunked.
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", HeadError::kNone,
       BodyKind::kChunked},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ChUnKeD\r\n\r\n", HeadError::kNone,
       BodyKind::kChunked},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       HeadError::kNone, BodyKind::kChunked},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\nContent-Length: y\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       HeadError::kNone, BodyKind::kChunked},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
       "Trailer: Expires, X-Sum\r\n\r\n",
       HeadError::kNone, BodyKind::kChunked},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: "
       "content-length\r\n\r\n",
       HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: a, "
       "TRANSFER-ENCODING\r\n\r\n",
       HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: x\r\nTrailer: "
       ",trailer,\r\n\r\n",
       HeadError::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTrailer: Content-Length\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       1,
       {"1"}},
      // Version 1.0: the coding is dropped and the length counts.
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", HeadError::kNone},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       HeadError::kNone,
       BodyKind::kLength,
       3,
       {"3"}},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nTrailer: Trailer\r\n\r\n",
       HeadError::kNone},
      // HEAD never has a body; only a single "0" length is allowed.
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       HeadError::kNone,
       BodyKind::kNone,
       0,
       {"0"}},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
       HeadError::kNone,
       BodyKind::kNone,
       0,
       {"0"}},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", HeadError::kBadRequest},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 00\r\n\r\n", HeadError::kBadRequest},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", HeadError::kBadRequest},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       HeadError::kNone},
      {"HEAD / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: Trailer\r\n\r\n",
       HeadError::kBadRequest},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.head);
    const Head h = ParseHead(c.head);
    ASSERT_TRUE(h.line_ok);
    ASSERT_EQ(h.error, c.error);
    if (c.error != HeadError::kNone) continue;
    EXPECT_EQ(h.req.body, c.body);
    if (c.body == BodyKind::kLength) {
      // content_length is compared only for kLength rows; for the others its value is not part of
      // the contract.
      EXPECT_EQ(h.req.content_length, c.length);
    }
    // This check covers both the merging of equal lengths and the removal of lengths when chunked
    // or empty.
    EXPECT_EQ(Values(h.req.header, "Content-Length"), c.lengths);
    // Version 1.0 drops the coding from the table; an accepted "chunked" stays.
    if (h.req.proto_minor == 0) {
      EXPECT_FALSE(h.req.header.Has("Transfer-Encoding"));
    }
    if (c.body == BodyKind::kChunked) {
      EXPECT_TRUE(h.req.header.Has("Transfer-Encoding"));
    }
  }
}

// The second head has no Content-Length and no extra fields. So kNone for the body and an empty
// table show that the first head's body kind, length and headers were cleared, and not just
// overwritten.
TEST(HeaderBlockTest, ReusedRequestStartsClean) {
  Request req;
  ASSERT_TRUE(ParseRequestLine("POST / HTTP/1.1", req));
  ASSERT_EQ(ParseHeaderBlock("Host: h\r\nContent-Length: 9\r\nX: 1\r\n\r\n", req),
            HeadError::kNone);
  ASSERT_TRUE(ParseRequestLine("GET / HTTP/1.1", req));
  ASSERT_EQ(ParseHeaderBlock("Host: g\r\n\r\n", req), HeadError::kNone);
  EXPECT_EQ(req.body, BodyKind::kNone);
  EXPECT_TRUE(req.header.empty());
  EXPECT_EQ(req.host, "g");
}

// Host is moved into req.host, so an empty table shows that the NoColon line after the empty line
// was never parsed.
TEST(HeaderBlockTest, StopsAtTheEmptyLine) {
  Request req;
  ASSERT_TRUE(ParseRequestLine("GET / HTTP/1.1", req));
  ASSERT_EQ(ParseHeaderBlock("Host: h\r\n\r\nNoColon\r\n", req), HeadError::kNone);
  EXPECT_TRUE(req.header.empty());
}

// ---------------------------------------------------------------------------------------

TEST(FindLineEndTest, FindsFirstLineFeed) {
  // The result is the index of the first '\n' at or after the start offset. A start equal to the
  // size, or an input with no line feed, gives npos.
  EXPECT_EQ(FindLineEnd("ab\ncd\n", 0), 2u);
  EXPECT_EQ(FindLineEnd("ab\ncd\n", 3), 5u);
  EXPECT_EQ(FindLineEnd("ab\ncd\n", 6), kNpos);
  EXPECT_EQ(FindLineEnd("abc", 0), kNpos);
  EXPECT_EQ(FindLineEnd("", 0), kNpos);
}

struct BlockCase {
  std::string_view block;
  std::size_t end;  // npos: not complete
};

TEST(FindHeaderBlockEndTest, WholeAndInPieces) {
  // The result is the offset one past the line feed of the empty line, so "Host: h\r\n\nGET" ends
  // at 10, where the next bytes begin. "\r\r\n" is not an empty line, so in "A: 1\r\n\r\r\n\r\n"
  // the end is the following CRLF, at 11.
  const BlockCase cases[] = {
      {"\r\n", 2},
      {"\n", 1},
      {"\r\nrest", 2},
      {"Host: h\r\n\r\n", 11},
      {"Host: h\n\n", 9},
      {"Host: h\r\n\nGET", 10},
      {"A: 1\r\n \r\n\r\n", 11},  // a blank line is a continuation, not the end
      {"A: 1\r\n\r\r\n\r\n", 11},
      {"A: 1\r\n\r", kNpos},
      {"A: 1\r\n", kNpos},
      {"A: 1", kNpos},
      {"", kNpos},
      {"\r", kNpos},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.block);
    std::size_t resume = 0;
    EXPECT_EQ(FindHeaderBlockEnd(c.block, resume), c.end);
    // The same block arriving in two pieces, for every split.
    for (std::size_t cut = 0; cut <= c.block.size(); ++cut) {
      std::size_t r = 0;
      const std::size_t first = FindHeaderBlockEnd(c.block.substr(0, cut), r);
      if (first != kNpos) {
        EXPECT_EQ(first, c.end) << "cut " << cut;
        continue;
      }
      EXPECT_LE(r, cut);
      EXPECT_EQ(FindHeaderBlockEnd(c.block, r), c.end) << "cut " << cut;
    }
  }
}

struct ScanCase {
  std::string_view block;
  HeaderBlockScanner::Status status;
  std::size_t end = 0;
};

TEST(HeaderBlockScannerTest, ReportsBadLinesBeforeTheEnd) {
  using S = HeaderBlockScanner::Status;
  // Scan is given the whole buffer received so far on each call and keeps its state between calls.
  // It reports kMalformed as soon as a complete line has no colon and is not a valid continuation,
  // or when the block starts with a space or tab. A line still missing its line feed stays
  // kNeedMore, and bytes after the end do not matter.
  const ScanCase cases[] = {
      {"Host: h\r\n\r\n", S::kComplete, 11},
      {"\n", S::kComplete, 1},
      {"Host: h\r\n", S::kNeedMore},
      {"Host: h\r\n cont without colon\r\n", S::kNeedMore},
      {"NoColon", S::kNeedMore},  // the line may still get its colon
      {"NoColon\r\n", S::kMalformed},
      {"Host: h\r\nNoColon\r\n", S::kMalformed},
      {"Host: h\r\n\r\r\n", S::kMalformed},
      {" Host: h\r\n", S::kMalformed},
      {"\tHost: h\r\n", S::kMalformed},
      {" Host: h", S::kNeedMore},
      {"Host: h\r\n\r\nNoColon\r\n", S::kComplete, 11},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.block);
    HeaderBlockScanner whole;
    ASSERT_EQ(whole.Scan(c.block), c.status);
    if (c.status == S::kComplete) {
      EXPECT_EQ(whole.end(), c.end);
    }
    // Byte by byte: the same verdict, reached on the same byte count as a whole scan of
    // that prefix would.
    HeaderBlockScanner incremental;
    S last = S::kNeedMore;
    // The loop stops at the first verdict other than kNeedMore, because the scanner is not fed
    // again after it decides.
    for (std::size_t n = 0; n <= c.block.size() && last == S::kNeedMore; ++n) {
      last = incremental.Scan(c.block.substr(0, n));
      HeaderBlockScanner fresh;
      // A fresh scanner on the same prefix must agree, so that carrying state between calls never
      // changes the verdict.
      EXPECT_EQ(fresh.Scan(c.block.substr(0, n)), last) << "prefix " << n;
    }
    EXPECT_EQ(last, c.status);
    if (c.status == S::kComplete) {
      EXPECT_EQ(incremental.end(), c.end);
    }
  }
}

// ---------------------------------------------------------------------------------------

struct TokenCase {
  std::string_view value;
  std::string_view token;
  bool has;
};

TEST(HeaderTokenTest, HasToken) {
  // The match is case-insensitive and the token must stand alone, bounded by the ends of the
  // value, commas, spaces or tabs. So "upgrade close" matches "close" while "closed" and
  // "keep-alive;x" do not. An empty token or an empty value never matches.
  const TokenCase cases[] = {
      {"100-continue", "100-continue", true},
      {"100-Continue", "100-continue", true},
      {"foo, 100-CONTINUE", "100-continue", true},
      {"foo,100-continue,bar", "100-continue", true},
      {"\t100-continue\t", "100-continue", true},
      {"x100-continue", "100-continue", false},
      {"100-continuex", "100-continue", false},
      {"100-continu", "100-continue", false},
      {"", "close", false},
      {"close", "", false},
      {"Keep-Alive", "keep-alive", true},
      {"keep-alive;x", "keep-alive", false},
      {"upgrade close", "close", true},
      {"closed, close", "close", true},
      {"closed", "close", false},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + std::string(c.token));
    EXPECT_EQ(HeaderValueHasToken(c.value, c.token), c.has);
  }
}

// Lookups skip names by length first; names of equal length, or of lengths 64 apart,
// must still be told apart, and removals must not hide the names left.
TEST(HeaderTableTest, LookupsAfterChanges) {
  HeaderTable t;
  const std::string long_name = "X" + std::string(64, 'a');  // length 65 shares a slot with 1
  t.Add("Accept-Ranges", "bytes");
  t.Add("Last-Modified", "then");
  t.Add("X", "1");
  // Accept-Ranges is added twice so that Del must remove both copies, and Count must report both.
  t.Add("Accept-Ranges", "none");
  EXPECT_FALSE(t.Has(long_name));
  EXPECT_EQ(t.Count("Accept-Ranges"), 2u);
  t.Del("Accept-Ranges");
  EXPECT_FALSE(t.Has("Accept-Ranges"));
  EXPECT_EQ(t.Get("Last-Modified"), "then");
  t.Set(long_name, "long");
  EXPECT_EQ(t.Get(long_name), "long");
  EXPECT_EQ(t.Get("X"), "1");
  // After Del removed both Accept-Ranges entries, Last-Modified is the first entry left.
  t.RemoveAt(0);  // Last-Modified
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].name, "X");
  EXPECT_EQ(t[1].name, long_name);
  EXPECT_FALSE(t.Has("Last-Modified"));
  // Set on a name that is present replaces its value and leaves one entry, as the Count check
  // shows.
  t.Set("X", "2");
  EXPECT_EQ(t.Get("X"), "2");
  EXPECT_EQ(t.Count("X"), 1u);
  // After Clear, lookups must miss, and a new Add must be found, so no length bookkeeping may
  // outlive the entries.
  t.Clear();
  EXPECT_FALSE(t.Has("X"));
  EXPECT_FALSE(t.Has(long_name));
  t.Add("X", "3");
  EXPECT_EQ(t.Get("X"), "3");
}

TEST(HeaderTokenTest, ValuesListToken) {
  HeaderTable t;
  t.Add("Connection", "keep-alive,  Upgrade ");
  t.Add("Connection", "foo , CLOSE\t");
  t.Add("Other", "bar");
  // Every entry with the name is searched. Items are trimmed of spaces and tabs and compared
  // case-insensitively, so "CLOSE\t" in the second entry matches "close". A partial item such as
  // "keep" does not match.
  EXPECT_TRUE(HeaderValuesListToken(t, "Connection", "close"));
  EXPECT_TRUE(HeaderValuesListToken(t, "Connection", "upgrade"));
  EXPECT_TRUE(HeaderValuesListToken(t, "Connection", "Keep-Alive"));
  EXPECT_FALSE(HeaderValuesListToken(t, "Connection", "bar"));
  EXPECT_FALSE(HeaderValuesListToken(t, "Connection", "keep"));
  EXPECT_TRUE(HeaderValuesListToken(t, "Other", "bar"));
  EXPECT_FALSE(HeaderValuesListToken(t, "Absent", "bar"));

  HeaderTable blank_items;
  blank_items.Add("Connection", "a close b");  // items are split at commas only
  EXPECT_FALSE(HeaderValuesListToken(blank_items, "Connection", "close"));
  // The same value does match when read with HeaderValueHasToken, because that helper also splits
  // at spaces.
  EXPECT_TRUE(HeaderValueHasToken(blank_items.Get("Connection"), "close"));
}

}  // namespace
}  // namespace srv
