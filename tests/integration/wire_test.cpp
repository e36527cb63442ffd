// The engine on a real socket: exact bytes of the fixed replies, reply heads, framing,
// connection reuse and the request-body rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server_fixture.h"

using testing_support::MaskDate;
using testing_support::RawConn;
using namespace std::chrono_literals;

namespace {

// Shared middle of every fixed reply that the engine writes before any handler runs: a plain-text
// type, a forced close and the blank line that ends the head.
constexpr std::string_view kBlock = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// Builds the exact bytes of a fixed reply whose reason text is repeated as the body. For example,
// Fixed("400 Bad Request: invalid header name") gives the status line "HTTP/1.1 400 Bad Request:
// invalid header name", then kBlock, then that same text as the body.
std::string Fixed(std::string_view code_phrase_text) {
  // "HTTP/1.1 %d %s: %s" + block + "%d %s: %s"
  return "HTTP/1.1 " + std::string(code_phrase_text) + std::string(kBlock) + std::string(code_phrase_text);
}

// One fixed-reply case: a label for failure messages, the raw bytes sent, and the full reply
// expected back.
struct FixedCase {
  const char* name;
  std::string request;
  std::string expected;
};

// Each case gets a fresh connection, so a close from one case cannot hide the reply of the next.
TEST(FixedReplies, ExactBytesAndTheConnectionCloses) {
  itest::Server();
  // Cases whose rejection adds no reason text expect this bare form rather than Fixed().
  const std::string plain400 = "HTTP/1.1 400 Bad Request" + std::string(kBlock) + "400 Bad Request";
  const FixedCase cases[] = {
      {"missing host", "GET / HTTP/1.1\r\n\r\n", Fixed("400 Bad Request: missing required Host header")},
      {"version 2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", Fixed("505 HTTP Version Not Supported: unsupported protocol version")},
      {"version 0.9", "GET / HTTP/0.9\r\nHost: x\r\n\r\n", Fixed("505 HTTP Version Not Supported: unsupported protocol version")},
      {"no dot", "GET / HTTP/1\r\nHost: x\r\n\r\n", plain400},
      {"two blanks", "GET /  HTTP/1.1\r\nHost: x\r\n\r\n", plain400},
      {"bad escape", "GET /a%zzb HTTP/1.1\r\nHost: x\r\n\r\n", plain400},
      {"relative target", "GET foo HTTP/1.1\r\nHost: x\r\n\r\n", plain400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", plain400},
      {"host with blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Fixed("400 Bad Request: malformed Host header")},
      {"host with slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", Fixed("400 Bad Request: malformed Host header")},
      {"bad header name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", Fixed("400 Bad Request: invalid header name")},
      {"bad header value", "GET / HTTP/1.1\r\nHost: x\r\nA: b\x01\r\n\r\n", Fixed("400 Bad Request: invalid header value")},
      {"gzip coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + std::string(kBlock) + "Unsupported transfer encoding"},
      {"lengths differ", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", plain400},
      {"head with body", "HEAD / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", plain400},
      {"closed mid-head", "GET / HTTP/1.1\r\nHost: x\r\n", plain400},
  };
  for (const FixedCase& c : cases) {
    RawConn conn(itest::Server().port);
    conn.Send(c.request);
    // This case sends an unfinished head, so half-closing the write side is what makes the server
    // see the end of input and answer 400 instead of waiting. The check matches on the label, so
    // renaming the case silently drops the shutdown.
    if (std::string_view(c.name) == "closed mid-head") conn.ShutdownWrite();
    // ReadAll collects until the server closes, so any extra byte after the body would fail the
    // equality.
    std::string reply = conn.ReadAll();
    EXPECT_EQ(reply, c.expected) << c.name;
    EXPECT_TRUE(conn.closed()) << c.name;
  }
}

// Sends 1,060,000 bytes of a head that never ends, which is more than the head allowance exercised
// in the next test. The server must therefore reject the head before it is complete.
TEST(FixedReplies, OversizedHeadGets431AndAGracefulClose) {
  RawConn conn(itest::Server().port);
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n";
  // Only part of the built head goes out. Its final blank line is never sent, so the reply cannot
  // come from a completed parse.
  conn.Send(head.substr(0, 1060000));
  std::string reply = conn.ReadAll();
  EXPECT_EQ(reply,
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
  // 143 is the length of the literal above: 46 for the status line, 41 for the type, 19 for the
  // close header, 2 for the blank line and 35 for the body. Both checks must change together.
  EXPECT_EQ(reply.size(), 143u);
  // Shut for sending first: the client sees an orderly end, not a reset, although it sent
  // bytes the server never read.
  EXPECT_TRUE(conn.closed());
  // A reset here would mean the server closed with unread input still queued rather than shutting
  // down its sending side first.
  EXPECT_FALSE(conn.reset());
}

// The boundary is 1,052,672 bytes, which equals 1,048,576 plus 4,096. A head of exactly that size
// is accepted, and one byte more is refused.
TEST(FixedReplies, TheAllowanceCountsEveryByteTakenForTheHead) {
  // A head sent in one piece on a fresh connection: every byte the server takes counts, the
  // first read included.
  auto head_of = [](std::size_t total, std::string_view line) {
    // head_of pads the X-Big value so that the whole head, including the closing blank line, is
    // exactly total bytes long. The 4 reserves room for the final "\r\n\r\n".
    std::string head = std::string(line) + "\r\nHost: x\r\nX-Big: ";
    head += std::string(total - head.size() - 4, 'a');
    return head + "\r\n\r\n";
  };
  const std::string too_large =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
  {
    RawConn conn(itest::Server().port);
    // A head of exactly the allowance is parsed and routed. /missing then yields a normal 404,
    // which proves the head was accepted.
    conn.Send(head_of(1052672, "GET /missing HTTP/1.1"));
    EXPECT_TRUE(conn.ReadResponse().starts_with("HTTP/1.1 404 Not Found\r\n"));
  }
  {
    RawConn conn(itest::Server().port);
    // One byte past the allowance gets the fixed 431 reply and no routing.
    conn.Send(head_of(1052673, "GET /missing HTTP/1.1"));
    EXPECT_EQ(conn.ReadAll(), too_large);
  }
  // A head read whole within the allowance keeps its own failure, even when the bytes after it
  // used the allowance up.
  {
    RawConn conn(itest::Server().port);
    // The head itself is 1,050,000 bytes and within the allowance, but the 10,000 bytes after it
    // push the total taken past it. The reply must still be the head's own 505, not 431.
    conn.Send(head_of(1050000, "GET / HTTP/2.0") + std::string(10000, 'Z'));
    EXPECT_EQ(conn.ReadAll(),
              "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + std::string(kBlock) +
                  "505 HTTP Version Not Supported: unsupported protocol version");
  }
}

// A connection that is half-closed before sending anything is closed without any reply bytes.
TEST(FixedReplies, SilentCloseWhenNothingWasSent) {
  RawConn conn(itest::Server().port);
  conn.ShutdownWrite();
  EXPECT_EQ(conn.ReadAll(), "");
  EXPECT_TRUE(conn.closed());
}

// GET and HEAD share the same head, including Content-Length 19, which is the length of "404 page
// not found\n". Only the body is left off for HEAD.
TEST(Heads, ErrorReplyLayoutForGetAndHead) {
  itest::Server();
  const std::string head =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
      "nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n\r\n";
  RawConn c(itest::Server().port);
  c.Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(MaskDate(c.ReadResponse()), head + "404 page not found\n");
  c.Send("HEAD /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  // Passing true tells ReadResponse not to wait for the 19 body bytes that the HEAD head
  // announces.
  EXPECT_EQ(MaskDate(c.ReadResponse(true)), head);
  // The HEAD reply left the connection usable.
  c.Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(MaskDate(c.ReadResponse()), head + "404 page not found\n");
}

// The handler added Zeta, then Alpha twice, then Content-Type. The output is sorted by name, and
// the two Alpha values keep their insertion order. The leading blank and CR LF are trimmed from "
// last\r\n", and the bare CR in "a2\rb" becomes a space. Date, Content-Length and Connection come
// after all of the handler's headers.
TEST(Heads, HandlerHeadersSortedAndCleanedThenTheServersOwn) {
  itest::Server();
  EXPECT_EQ(itest::Exchange("GET /test/headers HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nAlpha: a1\r\nAlpha: a2 b\r\nContent-Type: text/plain\r\nZeta: last\r\n"
            "Date: <date>\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  // Without a handler type, the sniffed Content-Type comes after Date and Content-Length. 28 is
  // the length of the HTML body. An HTTP/1.0 request without keep-alive gets no Connection header.
  EXPECT_EQ(itest::Exchange("GET /test/untyped HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 28\r\nContent-Type: text/html; "
            "charset=utf-8\r\n\r\n<html><body>hi</body></html>");
  // A bodiless status drops the handler's framing headers and any body it wrote.
  EXPECT_EQ(itest::Exchange("GET /test/no-content HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\nConnection: close\r\n\r\n");
}

// The reply buffer holds 2,048 bytes. In the first case the 100-byte writes fill it exactly twice,
// so a write is split across the boundary. That gives chunks of 0x800 (2,048) twice and 0x388
// (904), which together make 5,000.
TEST(Framing, ChunksFollowTheReplyBuffer) {
  itest::Server();
  const std::string k2048(2048, 'x');
  // 5,000 bytes in writes of 100: two full buffers and the rest at the end.
  EXPECT_EQ(itest::Exchange("GET /test/write?5000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
            "close\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                k2048 + "\r\n800\r\n" + k2048 + "\r\n388\r\n" + std::string(904, 'x') + "\r\n0\r\n\r\n");
  // One large write into an empty buffer goes on whole: one chunk.
  EXPECT_EQ(itest::Exchange("GET /test/one-write?5000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
            "close\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" +
                std::string(5000, 'y') + "\r\n0\r\n\r\n");
  // Exactly a buffer's worth still gets a computed length.
  EXPECT_EQ(itest::Exchange("GET /test/write?2048 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\n\r\n" + k2048);
  // HTTP/1.0 cannot chunk: the body ends with the connection.
  EXPECT_EQ(itest::Exchange("GET /test/write?3000 HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                std::string(3000, 'x'));
}

// One keep-alive case: the raw request, the Connection value the reply must carry, and whether a
// second request on the same socket is answered.
struct ReuseCase {
  const char* request;
  const char* connection_header;  // expected in the reply ("" for none)
  bool reused;
};

// The case list covers several rules. Connection tokens match without regard to case. A close
// token wins over keep-alive, even when it is in a separate Connection header. HTTP/1.0 is reused
// only when it asks for keep-alive and the length is known. A short body under a declared length
// ends the connection with no header saying so.
TEST(KeepAlive, VersionAndConnectionMatrix) {
  itest::Server();
  const ReuseCase cases[] = {
      {"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n", "", true},
      {"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "close", false},
      {"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", "close", false},
      {"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: foo\r\nConnection: close\r\n\r\n", "close", false},
      {"GET /hello.txt HTTP/1.0\r\n\r\n", "", false},
      {"GET /hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
      {"HEAD /hello.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive", true},
      {"GET /missing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
      // No length known in advance: a 1.0 client can only be told the end by the close.
      {"GET /test/write?3000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "", false},
      {"GET /test/conn-close HTTP/1.1\r\nHost: x\r\n\r\n", "close", false},
      {"GET /test/declared-short HTTP/1.1\r\nHost: x\r\n\r\n", "", false},
  };
  for (const ReuseCase& c : cases) {
    RawConn conn(itest::Server().port);
    conn.Send(c.request);
    // HEAD requests are detected by prefix so that ReadResponse does not wait for the body that
    // the head announces.
    bool head = std::string_view(c.request).rfind("HEAD", 0) == 0;
    std::string reply = conn.ReadResponse(head, 2000ms);
    std::string want = std::string("\r\nConnection: ") + c.connection_header + "\r\n";
    // An empty expected value means the reply must carry no Connection header at all.
    if (*c.connection_header) {
      EXPECT_NE(reply.find(want), std::string::npos) << c.request << reply;
    } else {
      EXPECT_EQ(reply.find("\r\nConnection:"), std::string::npos) << c.request << reply;
    }
    conn.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    // The shorter quiet time bounds the wait on a connection the server has already ended. In that
    // case the reply is empty and does not start with the 200 line.
    std::string next = conn.ReadResponse(false, 1500ms);
    EXPECT_EQ(next.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, c.reused) << c.request << next;
  }
}

// Four requests go in one send and must come back in order. The HEAD reply announces 13 bytes, the
// length of "hello, world\n", and carries no body. The closing request ends the stream.
TEST(KeepAlive, PipelinedRequestsAnsweredInOrder) {
  RawConn c(itest::Server().port);
  c.Send(
      "GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /ten.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string a = c.ReadResponse();
  std::string b = c.ReadResponse();
  std::string h = c.ReadResponse(true);
  std::string d = c.ReadResponse();
  EXPECT_TRUE(a.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && a.ends_with("\r\n\r\n0123456789")) << a;
  EXPECT_TRUE(b.rfind("HTTP/1.1 404 Not Found\r\n", 0) == 0) << b;
  EXPECT_TRUE(h.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && h.find("Content-Length: 13\r\n") != std::string::npos &&
              h.ends_with("\r\n\r\n"))
      << h;
  EXPECT_TRUE(d.ends_with("Connection: close\r\n\r\n0123456789")) << d;
  EXPECT_TRUE(c.WaitClosed());
}

// One extra CR LF after a POST body is skipped before the next request. After a bodiless GET, the
// same CR LF makes the next request fail with the bare 400, and the connection closes.
TEST(KeepAlive, ExtraLineBreakAfterPostOnly) {
  RawConn c(itest::Server().port);
  c.Send("POST /ten.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc\r\nGET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.ReadResponse().ends_with("0123456789"));
  EXPECT_TRUE(c.ReadResponse().ends_with("0123456789"));
  RawConn g(itest::Server().port);
  g.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n\r\nGET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(g.ReadResponse().ends_with("0123456789"));
  EXPECT_EQ(g.ReadAll(), "HTTP/1.1 400 Bad Request" + std::string(kBlock) + "400 Bad Request");
}

// Builds a chunked body of total 'c' bytes in chunks of at most 10,000, each with a hex size line,
// ending in a zero chunk and an empty trailer. For example, Chunked(25000) gives chunks of 2710,
// 2710 and 1388 hex.
std::string Chunked(std::size_t total) {
  std::string body;
  for (std::size_t left = total; left > 0;) {
    std::size_t k = left < 10000 ? left : 10000;
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", k);
    body.append(size).append(k, 'c').append("\r\n");
    left -= k;
  }
  return body + "0\r\n\r\n";
}

// The file handler never reads the request body, so the server decides what happens to it. Small
// leftovers are read and thrown away, and the connection is kept. Large ones end the connection
// with Connection: close.
TEST(RequestBodies, SmallUnreadBodiesAreConsumedLargeOnesClose) {
  itest::Server();
  struct Case {
    std::string request;
    bool reused;
    // When later is set, it is sent 200 ms after the main request, so the server reads it
    // separately.
    std::string later = "";  // sent after a pause, so that it comes in a read of its own
  } cases[] = {
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'p'), true},
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(100000), true},
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + std::string(1000, 'p'), false},
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(400000), false},
      // Data that stops exactly at the reading limit: the body's end follows it, whether it
      // arrives with the data or on its own.
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40001\r\n" +
           std::string(262145, 'p') + "\r\n0\r\n\r\n",
       true},
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40001\r\n" +
           std::string(262145, 'p'),
       true, "\r\n0\r\n\r\n"},
      {"POST /ten.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40001\r\n" +
           std::string(262145, 'p'),
       false, "\r\n1\r\np\r\n0\r\n\r\n"},
  };
  // Every case expects the file reply, whatever the body. Only the fate of the connection differs.
  for (const Case& c : cases) {
    RawConn conn(itest::Server().port);
    conn.Send(c.request);
    if (!c.later.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      conn.Send(c.later);
    }
    std::string reply = conn.ReadResponse();
    EXPECT_TRUE(reply.ends_with("\r\n\r\n0123456789")) << reply;
    // A kept connection has no Connection header and must answer a follow-up request.
    if (c.reused) {
      EXPECT_EQ(reply.find("Connection:"), std::string::npos) << reply;
      conn.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_TRUE(conn.ReadResponse().ends_with("0123456789"));
    } else {
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
      // Graceful: an orderly end of stream even though body bytes are left unread.
      EXPECT_TRUE(conn.WaitClosed());
      EXPECT_FALSE(conn.reset());
    }
  }
}

// The chunk size "zz" cannot be parsed. The handler's reply still goes out, but with a close,
// because the rest of the stream cannot be framed.
TEST(RequestBodies, MalformedChunkedBodyClosesAfterTheReply) {
  RawConn conn(itest::Server().port);
  conn.Send("POST /ten.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  std::string reply = conn.ReadResponse();
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(conn.WaitClosed());
}

// The interim 100 is sent only when something actually reads the body. Otherwise the server
// answers at once and closes, because the body was never sent.
TEST(Expect, ContinueOnlyWhenTheBodyIsRead) {
  itest::Server();
  {
    // The server's own OPTIONS answer reads the body: the client gets 100 first.
    RawConn c(itest::Server().port);
    c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    // ReadN(25) takes exactly the interim reply, which is 25 bytes. The final reply is then read
    // separately.
    EXPECT_EQ(c.ReadN(25), "HTTP/1.1 100 Continue\r\n\r\n");
    c.Send("0123456789");
    EXPECT_EQ(MaskDate(c.ReadResponse()), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    c.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.ReadResponse().ends_with("0123456789"));
  }
  {
    // A file handler never reads the body: no 100, and the connection ends after the reply.
    RawConn c(itest::Server().port);
    c.Send("PUT /ten.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    std::string reply = c.ReadResponse();
    EXPECT_TRUE(reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    // Half-closing before waiting lets the close arrive without the server ever getting the 10
    // body bytes it did not ask for.
    c.ShutdownWrite();
    EXPECT_TRUE(c.WaitClosed());
  }
  // An expectation other than 100-continue is refused with 417 and a close, before any handler
  // runs.
  EXPECT_EQ(itest::Exchange("GET /ten.txt HTTP/1.1\r\nHost: x\r\nExpect: something-else\r\n\r\n"),
            "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
}

// The server answers OPTIONS * itself with an empty 200, and the connection is kept.
TEST(Options, AsteriskAnsweredByTheServer) {
  itest::Server();
  RawConn c(itest::Server().port);
  c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(MaskDate(c.ReadResponse()), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
  // More than 4,096 bytes of body: the reply says close, and the close is graceful. A declared
  // length says so once 4,096 bytes are read: the reply does not wait for the rest, which is
  // then read before the close.
  for (std::size_t sent : {std::size_t{5000}, std::size_t{4096}}) {
    RawConn big(itest::Server().port);
    big.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(sent, 'o'));
    EXPECT_EQ(MaskDate(big.ReadResponse()),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n")
        << sent;
    big.Send(std::string(5000 - sent, 'o'));
    EXPECT_TRUE(big.WaitClosed()) << sent;
    EXPECT_FALSE(big.reset()) << sent;
  }
}

// A GET for * gets an empty 400, with a close only under HTTP/1.1. Paths with dot or empty
// segments get a 301 to the cleaned path, keeping the query. GET has a small HTML body of 41
// bytes, HEAD omits both body and length, and POST gets no type and a zero length.
TEST(Routing, AsteriskCleanPathsAndConnect) {
  itest::Server();
  EXPECT_EQ(itest::Exchange("GET * HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(itest::Exchange("GET * HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 400 Bad Request\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(itest::Exchange("GET /a/../b?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /b?x=1\r\n"
            "Date: <date>\r\nContent-Length: 41\r\nConnection: close\r\n\r\n<a href=\"/b?x=1\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(itest::Exchange("HEAD /a/../b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /b\r\n"
            "Date: <date>\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(itest::Exchange("POST /a/../b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\nDate: <date>\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  // Repeated slashes are collapsed, including ones written as %2F. An empty query is dropped. An
  // absolute-form target is reduced to its path. Raw non-ASCII bytes in the query are escaped in
  // lowercase, while existing escapes stay as they are.
  struct {
    const char* target;
    const char* location;
  } redirects[] = {
      {"/a//b/", "/a/b/"},          {"/./", "/"},
      {"/..", "/"},                 {"/a%2F%2Fb", "/a/b"},
      {"/my%20dir/./", "/my%20dir/"}, {"/a/./b?", "/a/b"},
      {"http://example.com/a/../b", "/b"}, {"/a/./b?q=%C3%A9&r=\xC3\xA9", "/a/b?q=%C3%A9&r=%c3%a9"},
  };
  for (const auto& r : redirects) {
    std::string reply = itest::Exchange(std::string("HEAD ") + r.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(reply.find(std::string("\r\nLocation: ") + r.location + "\r\n"), std::string::npos) << r.target << reply;
  }
  // CONNECT is not special-cased here: the router finds nothing for host:443 and answers 404.
  EXPECT_EQ(itest::Exchange("CONNECT host:443 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\nContent-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n");
}

TEST(Concurrency, ClientsThatStopReadingHoldUpNobodyElse) {
  itest::Server();
  {
    // Seeking before a single put makes a 200 MiB file without writing its contents.
    std::ofstream sparse("huge.bin", std::ios::binary);
    sparse.seekp(200 * 1024 * 1024 - 1);
    sparse.put('z');
  }
  // More stalled readers than there are event loops: each has a reply far larger than any
  // socket buffer pending.
  std::vector<std::unique_ptr<RawConn>> stalled;
  for (int i = 0; i < 8; ++i) {
    // These connections send their request and never read, so each reply stays pending far beyond
    // what the socket buffers can hold.
    stalled.push_back(std::make_unique<RawConn>(itest::Server().port));
    stalled.back()->Send("GET /huge.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 4; ++i) {
    // Each ordinary request must still be answered within a 3,000 ms quiet window while the
    // stalled replies wait.
    std::string reply = itest::Exchange("GET /ten.txt HTTP/1.0\r\n\r\n", 3000ms);
    EXPECT_TRUE(reply.ends_with("0123456789")) << reply;
  }
}

// Long bodies go out a slice at a time, taking turns; clients that leave mid-body end only
// their own replies.
TEST(Concurrency, LongBodiesTakeTurnsAndArriveWhole) {
  itest::Server();
  // The byte pattern i*7%251 does not line up with power-of-two slice sizes, so reordered,
  // repeated or dropped slices change the received bytes.
  std::string body(3 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  itest::WriteFile("long.bin", body);
  const std::string request = "GET /long.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> readers, leavers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<RawConn>(itest::Server().port));
    leavers.push_back(std::make_unique<RawConn>(itest::Server().port));
    readers.back()->Send(request);
    leavers.back()->Send(request);
  }
  // Each leaver reads at least 100,000 bytes, so its reply is mid-body when it disappears.
  for (auto& c : leavers) EXPECT_GE(c->ReadN(100000).size(), 100000u);
  leavers.clear();  // unread data left behind: the connections are reset
  for (auto& c : readers) {
    std::string reply = c->ReadAll();
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    // Every reader must get the whole 3 MiB plus 123 bytes after the head, despite the resets on
    // the other connections.
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply.size();
  }
  EXPECT_TRUE(itest::Exchange("GET /ten.txt HTTP/1.0\r\n\r\n").ends_with("0123456789"));
}

// A request that arrives after another has opened a file is served from a fresh open, even
// when both are handled in one turn of the loop: here the third request comes in while the
// second holds the loop, just after the file was replaced.
TEST(FileSystem, ARequestSeesChangesMadeBeforeItArrived) {
  // swap.txt starts as "old\n". The replace probe swaps in a 17-byte file by rename.
  itest::WriteFile(itest::Server().root / "swap.txt", "old\n");
  const std::string first = "GET /swap.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string second = "GET /test/replace?500 HTTP/1.1\r\nHost: x\r\nX-Pad: \r\n\r\n";
  // The server reads 4,096 bytes at a time: a read that fills them reads again at once,
  // in the same turn, rather than waiting for the next.
  second.insert(second.find("X-Pad: ") + 7, 4096 - first.size() - second.size(), 'p');
  RawConn conn(itest::Server().port);
  conn.Send(first + second);
  // The 150 ms pause lands the third request inside the 500 ms that the replace probe holds the
  // loop, after the rename has happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  conn.Send("GET /swap.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(conn.ReadResponse().ends_with("\r\n\r\nold\n"));
  EXPECT_TRUE(conn.ReadResponse().ends_with("\r\n\r\nreplaced"));
  std::string third = conn.ReadResponse();
  EXPECT_TRUE(third.ends_with("\r\n\r\nthe new swap.txt\n")) << third;
  // Content-Length 17 shows that the new file's size was read, not the size from the earlier open.
  EXPECT_NE(third.find("\r\nContent-Length: 17\r\n"), std::string::npos) << third;
}

// A semicolon in the query still gets the file. The server logs exactly one warning line for it
// and nothing else.
TEST(Logging, QuerySemicolonLineAfterTheReply) {
  itest::Server();
  std::size_t before = itest::ReadLog().size();
  std::string reply = itest::Exchange("GET /ten.txt?x=1;y=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.ends_with("0123456789"));
  std::string log = itest::ReadLog().substr(before);
  EXPECT_NE(log.find(" http: URL query contains semicolon, which is no longer a supported separator; parts of the "
                     "query may be stripped when parsed; see "),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// A handler that throws sends nothing, and its connection is closed. The log names the client and
// shows the failure text and trace. The next request on a new connection is served as usual.
TEST(Logging, FailingHandlerIsLoggedAndOnlyItsConnectionEnds) {
  itest::Server();
  std::size_t before = itest::ReadLog().size();
  RawConn c(itest::Server().port);
  c.Send("GET /test/fail HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.ReadAll(), "");
  EXPECT_TRUE(c.closed());
  std::string log = itest::ReadLog().substr(before);
  EXPECT_NE(log.find(" http: panic serving 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(": probe failure\nprobe trace\n"), std::string::npos) << log;
  EXPECT_TRUE(itest::Exchange("GET /ten.txt HTTP/1.0\r\n\r\n").ends_with("0123456789"));
}

// Redirects from the file handler are relative to the request path. A directory without a trailing
// slash goes to "docs/", and its query is kept unless it is empty. A file with a trailing slash
// goes to "../hello.txt". Any path ending in /index.html goes to "./", even when the directory
// does not exist. Matching is case-sensitive.
TEST(StaticPaths, RedirectsAndErrors) {
  itest::Server();
  struct Case {
    const char* target;
    const char* status_line;
    const char* location;  // "" when none
  } cases[] = {
      {"/docs?a=b", "HTTP/1.1 301 Moved Permanently", "docs/?a=b"},
      {"/docs?", "HTTP/1.1 301 Moved Permanently", "docs/"},
      {"/hello.txt/", "HTTP/1.1 301 Moved Permanently", "../hello.txt"},
      {"/index.html", "HTTP/1.1 301 Moved Permanently", "./"},
      {"/docs/index.html?x=1", "HTTP/1.1 301 Moved Permanently", "./?x=1"},
      {"/nothere/index.html", "HTTP/1.1 301 Moved Permanently", "./"},
      {"/INDEX.HTML", "HTTP/1.1 404 Not Found", ""},
      {"/missing", "HTTP/1.1 404 Not Found", ""},
      {"/hello.txt/b", "HTTP/1.1 404 Not Found", ""},
      {"/a%5Cb", "HTTP/1.1 500 Internal Server Error", ""},
      {"/a%00b", "HTTP/1.1 500 Internal Server Error", ""},
      {"/C:/Windows/win.ini", "HTTP/1.1 404 Not Found", ""},
  };
  for (const Case& c : cases) {
    std::string reply = itest::Exchange(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind(std::string(c.status_line) + "\r\n", 0), 0u) << c.target << reply;
    if (*c.location) {
      EXPECT_NE(reply.find(std::string("\r\nLocation: ") + c.location + "\r\n"), std::string::npos) << c.target << reply;
      // Redirect replies from the file handler carry no body.
      EXPECT_TRUE(reply.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n")) << c.target << reply;
    }
  }
  // Under HTTP/1.0 the 500 reply carries the text body shown here.
  EXPECT_TRUE(itest::Exchange("GET /a%5Cb HTTP/1.0\r\n\r\n").ends_with("\r\n\r\n500 Internal Server Error\n"));
}

}  // namespace

namespace {

// Requests that arrive together share one opened file; a later request sees the file anew.
TEST(StaticPaths, OpenedFilesAreSharedOnlyByRequestsThatArriveTogether) {
  // The range bytes=1-4 of the file is "html". The second request in the same send shares the
  // opened file, so it must still sniff from offset 0 and name it text/html.
  itest::Server();
  itest::WriteFile("untyped", "<html><body>one</body></html>");
  RawConn c(itest::Server().port);
  // A range moves the first reader's position; the second must still sniff from the start.
  c.Send(
      "GET /untyped HTTP/1.1\r\nHost: x\r\nRange: bytes=1-4\r\n\r\n"
      "GET /untyped HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string a = c.ReadResponse();
  std::string b = c.ReadResponse();
  EXPECT_TRUE(a.rfind("HTTP/1.1 206 Partial Content\r\n", 0) == 0 && a.ends_with("\r\n\r\nhtml")) << a;
  EXPECT_NE(b.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << b;
  EXPECT_TRUE(b.ends_with("\r\n\r\n<html><body>one</body></html>")) << b;

  // After the rewrite, a request sent later opens the file again. It gets the new 11-byte length,
  // and the type is sniffed as plain text.
  itest::WriteFile("untyped", "plain words");
  c.Send("GET /untyped HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string changed = c.ReadResponse();
  EXPECT_NE(changed.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << changed;
  EXPECT_TRUE(changed.find("Content-Length: 11\r\n") != std::string::npos &&
              changed.ends_with("\r\n\r\nplain words"))
      << changed;

  // Once the file is removed, a later request sees it gone.
  std::filesystem::remove("untyped");
  c.Send("GET /untyped HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.ReadResponse().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

// Requests that arrive together read a directory once; a later request reads it anew.
TEST(StaticPaths, ListingsAreSharedOnlyByRequestsThatArriveTogether) {
  // The HEAD reply announces 39 bytes, the length of the one-entry listing below. The two GETs
  // that arrive in the same send must return identical replies.
  itest::Server();
  std::filesystem::create_directory("together");
  itest::WriteFile("together/b.txt", "b");
  RawConn c(itest::Server().port);
  c.Send(
      "HEAD /together/ HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /together/ HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /together/ HTTP/1.1\r\nHost: x\r\n\r\n");
  auto body = [](const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); };
  std::string head = c.ReadResponse(true), first = c.ReadResponse(), second = c.ReadResponse();
  EXPECT_TRUE(head.ends_with("Content-Length: 39\r\n\r\n")) << head;
  EXPECT_EQ(body(first), "<pre>\n<a href=\"b.txt\">b.txt</a>\n</pre>\n") << first;
  EXPECT_EQ(second, first);

  // A file added before the next request appears in its listing, and entries are sorted by name.
  itest::WriteFile("together/a.txt", "a");
  c.Send("GET /together/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string changed = c.ReadResponse();
  EXPECT_EQ(body(changed), "<pre>\n<a href=\"a.txt\">a.txt</a>\n<a href=\"b.txt\">b.txt</a>\n</pre>\n") << changed;
}

}  // namespace
