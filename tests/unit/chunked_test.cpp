/*
 * Checks ChunkedDecoder, which consumes chunked transfer coding incrementally through Feed and
 * reports done() or failed(). Decode drives it as a socket might, in pieces, and collects the
 * bytes consumed, the data byte count and the decoded body. Well-formed inputs must give the same
 * body and end offset however they are split. Malformed framing must fail whether fed whole or
 * byte by byte, and a failed decoder consumes nothing until Reset. Other tests pin the line and
 * trailer limits, the largest chunk size, and the body limit at which Feed stops before further
 * data.
 */
#include "http/chunked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace srv {
namespace {

// With the largest count as the limit, the body limit never stops decoding.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// consumed sums what every Feed call accepted. body_bytes is the running data count that Feed
// advances through its reference argument.
struct Outcome {
  std::size_t consumed = 0;
  std::uint64_t body_bytes = 0;
  std::string body;
  bool done = false;
  bool failed = false;
};

// Feeds `in` in pieces of at most `piece` bytes, as a socket might deliver it.
Outcome Decode(std::string_view in, std::size_t piece = std::string_view::npos,
               std::uint64_t limit = kNoLimit) {
  ChunkedDecoder d;
  Outcome o;
  // A piece of npos hands over all remaining input at once. Ending on done or failed, or when a
  // piece is only partly taken, keeps consumed from running past the body's last byte.
  while (o.consumed < in.size() && !d.done() && !d.failed()) {
    const std::string_view part = in.substr(o.consumed, piece);
    const std::size_t n = d.Feed(part, limit, o.body_bytes, &o.body);
    o.consumed += n;
    if (n < part.size()) break;  // stopped inside what it was given
  }
  o.done = d.done();
  o.failed = d.failed();
  return o;
}

// end is where consumption must stop; in 'next request follows' it is 15, just before the GET
// line.
struct GoodCase {
  std::string_view name;
  std::string_view in;
  std::string_view body;
  std::size_t end;  // bytes that belong to the body
};

// Data is taken by its declared count, not by searching for line breaks, which 'data holding line
// breaks' relies on. Bare LF line ends, extensions, blanks after the size and continued trailer
// lines are all accepted.
const GoodCase kGood[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", 15},
    {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde", 20},
    {"no data", "0\r\n\r\n", "", 5},
    {"upper and lower hex", "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n",
     "0123456789abcdefghij", 35},
    {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", "hello", 20},
    {"extension", "5;name=\"v a l\"\r\nhello\r\n0;x\r\n\r\n", "hello", 30},
    {"blanks after size", "5 \t\r\nhello\r\n0 ;x\r\n\r\n", "hello", 20},
    {"bare line feeds", "5\nhello\r\n0\n\n", "hello", 12},
    {"trailer", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "hello", 31},
    {"trailer continuation", "5\r\nhello\r\n0\r\nX: 1\r\n  more\r\n\n", "hello", 28},
    {"data holding line breaks", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n", 14},
    {"next request follows", "5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "hello", 15},
};

TEST(ChunkedDecoderTest, DecodesWhole) {
  for (const GoodCase& c : kGood) {
    SCOPED_TRACE(c.name);
    const Outcome o = Decode(c.in);
    EXPECT_TRUE(o.done);
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.body_bytes, c.body.size());
    EXPECT_EQ(o.consumed, c.end);
  }
}

TEST(ChunkedDecoderTest, SameResultForEverySplit) {
  for (const GoodCase& c : kGood) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece = 1; piece <= c.in.size(); ++piece) {
      const Outcome o = Decode(c.in, piece);
      EXPECT_TRUE(o.done) << "piece " << piece;
      EXPECT_EQ(o.body, c.body) << "piece " << piece;
      EXPECT_EQ(o.consumed, c.end) << "piece " << piece;
    }
    // Two pieces cut at every byte boundary.
    for (std::size_t cut = 0; cut <= c.end; ++cut) {
      ChunkedDecoder d;
      std::uint64_t bytes = 0;
      std::string body;
      // Since cut never passes end, the first call must accept everything offered, even a lone CR
      // or half a size line, and keep it as state for the next call.
      const std::size_t first = d.Feed(c.in.substr(0, cut), kNoLimit, bytes, &body);
      ASSERT_EQ(first, cut) << "cut " << cut;
      const std::size_t second = d.Feed(c.in.substr(cut), kNoLimit, bytes, &body);
      EXPECT_EQ(first + second, c.end) << "cut " << cut;
      EXPECT_TRUE(d.done()) << "cut " << cut;
      EXPECT_EQ(body, c.body) << "cut " << cut;
    }
  }
}

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

struct BadCase {
  std::string_view name;
  std::string in;
};

TEST(ChunkedDecoderTest, RefusesMalformedFraming) {
  // Each input breaks one rule: no sign, prefix or leading blank on the size, and at most 16 hex
  // digits. A lone CR never ends a line, data must be followed by CRLF exactly, and a trailer line
  // needs a colon and must not open with a continuation. Size lines and trailers have byte limits:
  // 700 lines of 6 bytes make 4,202 bytes, past 4,096.
  const BadCase cases[] = {
      {"empty size line", "\r\n"},
      {"not hex", "x\r\n"},
      {"sign", "+5\r\nhello\r\n0\r\n\r\n"},
      {"hex prefix", "0x5\r\nhello\r\n0\r\n\r\n"},
      {"blank before size", " 5\r\nhello\r\n0\r\n\r\n"},
      {"text after blanks", "5 5\r\nhello\r\n0\r\n\r\n"},
      {"extension without size", ";x\r\n"},
      {"seventeen digits", "00000000000000005\r\nhello\r\n0\r\n\r\n"},
      {"carriage return alone", "5\rhello\r\n0\r\n\r\n"},
      {"control byte in extension", "5;a\x01\r\nhello\r\n0\r\n\r\n"},
      {"data longer than size", "5\r\nhello!\r\n0\r\n\r\n"},
      {"line feed alone after data", "5\r\nhello\n0\r\n\r\n"},
      {"other byte for the carriage return", "5\r\nhelloX\n0\r\n\r\n"},
      {"carriage return alone after data", "5\r\nhello\r0\r\n\r\n"},
      {"trailer without colon", "0\r\nbad\r\n\r\n"},
      {"trailer starts with continuation", "0\r\n x: 1\r\n\r\n"},
      {"trailer with lone carriage return", "0\r\nX: 1\rY\r\n\r\n"},
      {"end line with lone carriage return", "0\r\n\rX"},
      {"size line too long", "5;" + std::string(4093, 'e') + "\r\nhello\r\n0\r\n\r\n"},
      {"trailer too long", "0\r\nX: " + std::string(4090, 'v') + "\r\n\r\n"},
      {"many short trailer lines", "0\r\n" + Repeat("X: 1\r\n", 700) + "\r\n"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Decode(c.in);
    EXPECT_TRUE(o.failed);
    EXPECT_FALSE(o.done);
    // Byte by byte it fails as well, and nothing more is consumed afterwards.
    ChunkedDecoder d;
    std::uint64_t bytes = 0;
    std::size_t i = 0;
    // Feeding stops at the first failing byte. Afterwards even a valid last chunk must be refused
    // with nothing consumed.
    for (; i < c.in.size() && !d.failed(); ++i) d.Feed(c.in.substr(i, 1), kNoLimit, bytes);
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(d.Feed("0\r\n\r\n", kNoLimit, bytes), 0u);
    EXPECT_FALSE(d.done());
  }
}

TEST(ChunkedDecoderTest, LineLengthBoundary) {
  // 4,096 bytes with the line feed: the longest size line there may be.
  const std::string longest = "5;" + std::string(4092, 'e') + "\r\n";
  ASSERT_EQ(longest.size(), ChunkedDecoder::kMaxLineBytes);
  EXPECT_TRUE(Decode(longest + "hello\r\n0\r\n\r\n").done);
  // The same longest line must still be accepted when it arrives spread over many Feed calls.
  EXPECT_TRUE(Decode(longest + "hello\r\n0\r\n\r\n", 7).done);
  EXPECT_TRUE(Decode("5;" + std::string(4093, 'e') + "\r\nhello\r\n0\r\n\r\n").failed);

  // The trailer section, final empty line included, may fill 4,096 bytes.
  const std::string trailer = "X: " + std::string(4089, 'v') + "\r\n\r\n";
  ASSERT_EQ(trailer.size(), ChunkedDecoder::kMaxTrailerBytes);
  EXPECT_TRUE(Decode("0\r\n" + trailer).done);
  EXPECT_TRUE(Decode("0\r\nX: " + std::string(4090, 'v') + "\r\n\r\n").failed);
}

// Sixteen hex digits, the full 64-bit range, are a legal size. The decoder takes the size line and
// the 3 data bytes present, then waits without finishing.
TEST(ChunkedDecoderTest, LargestSizeIsAccepted) {
  ChunkedDecoder d;
  std::uint64_t bytes = 0;
  const std::string_view in = "ffffffffffffffff\r\nabc";
  EXPECT_EQ(d.Feed(in, kNoLimit, bytes), in.size());
  EXPECT_EQ(bytes, 3u);
  EXPECT_FALSE(d.failed());
  EXPECT_FALSE(d.done());
}

TEST(ChunkedDecoderTest, StopsAtTheBodyLimit) {
  const std::string_view in = "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n";
  ChunkedDecoder d;
  std::uint64_t bytes = 0;
  std::string body;
  // Four data bytes, then nothing more of the data.
  std::size_t used = d.Feed(in, 4, bytes, &body);
  EXPECT_EQ(used, 3u + 4u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(body, "hell");
  EXPECT_FALSE(d.done());
  EXPECT_EQ(d.Feed(in.substr(used), 4, bytes, &body), 0u);
  // A larger allowance carries on where it stopped; the framing after the sixth byte is read
  // up to the next data.
  used += d.Feed(in.substr(used), 6, bytes, &body);
  // The 3 + 6 + 2 + 3 = 14 bytes are the first size line, six data bytes, the CRLF after them and
  // the size line '5\r\n'. Feed stops before the next data.
  EXPECT_EQ(used, 3u + 6u + 2u + 3u);
  EXPECT_EQ(body, "hello ");
  used += d.Feed(in.substr(used), 100, bytes, &body);
  EXPECT_EQ(used, in.size());
  EXPECT_TRUE(d.done());
  EXPECT_EQ(body, "hello world");
  EXPECT_EQ(bytes, 11u);
}

TEST(ChunkedDecoderTest, BodyEndingAtTheLimitIsSeenToEnd) {
  const std::string_view in = "5\r\nhello\r\n0\r\n\r\n";
  // The terminating zero chunk and final empty line carry no data, so they are read even though
  // the limit is already reached. With a limit of 0, only the first size line gets through.
  const Outcome at_limit = Decode(in, std::string_view::npos, 5);
  EXPECT_TRUE(at_limit.done);
  EXPECT_EQ(at_limit.consumed, in.size());
  const Outcome nothing = Decode(in, std::string_view::npos, 0);
  EXPECT_FALSE(nothing.done);
  EXPECT_EQ(nothing.consumed, 3u);  // the size line only
  EXPECT_EQ(nothing.body_bytes, 0u);
}

TEST(ChunkedDecoderTest, ResetStartsOver) {
  ChunkedDecoder d;
  std::uint64_t bytes = 0;
  d.Feed("zz", kNoLimit, bytes);
  ASSERT_TRUE(d.failed());
  // Reset clears the failure and parse state, so the same object decodes a fresh body from its
  // first size line.
  d.Reset();
  EXPECT_FALSE(d.failed());
  std::string body;
  EXPECT_EQ(d.Feed("2\r\nok\r\n0\r\n\r\n", kNoLimit, bytes, &body), 12u);
  EXPECT_TRUE(d.done());
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace srv
