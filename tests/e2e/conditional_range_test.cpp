// Conditional requests and byte ranges against the built executable: every outcome of the
// conditional headers, the range edge cases, and multipart replies taken apart part by part.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using e2e::kLastModified;
using e2e::kModNanos;
using e2e::kModSeconds;
using e2e::kSecondEarlier;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One second after the files' Last-Modified. If-Range needs an exact date, so this later date,
// like an earlier one, makes the whole file be sent.
constexpr const char* kSecondLater = "Thu, 04 Mar 2021 10:15:31 GMT";
// Far past the file's time: If-Modified-Since with it still gives 304, and If-Unmodified-Since
// with it passes.
constexpr const char* kFarFuture = "Fri, 01 Jan 2100 00:00:00 GMT";
// The type that the extension-less text files, "thousand" and "ten", are served with.
constexpr const char* kTextType = "text/plain; charset=utf-8";
// 3 MiB plus 17 bytes, or 3,145,745, so the range "3145000-" ends in a 745-byte tail.
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 17;
// Large enough that a reader that does not read leaves most of the file unsent, whatever
// the socket buffers hold.
constexpr std::size_t kShrinkSize = 32 * 1024 * 1024;
// The size shrink.png is cut to mid-reply: 16,777,216 bytes, short of the 24,000,000-byte first
// part being sent.
constexpr std::size_t kShrunkSize = 16 * 1024 * 1024;
// huge.png is 5 GiB, or 5,368,709,120 bytes. Its marked ten bytes start at 5,000,000,000, past the
// 4,294,967,296 bytes that a 32-bit unsigned offset can count.
constexpr std::int64_t kHugeSize = std::int64_t{5} << 30;
constexpr std::int64_t kHugeMark = 5000000000;

// Printable, and different at every offset that a test looks at.
std::string Thousand() {
  std::string s;
  // Decimal numbers separated by blanks, with every tenth followed by a newline instead, cut to
  // exactly 1000 bytes.
  for (int i = 0; s.size() < 1000; ++i) s += std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
  s.resize(1000);
  return s;
}

void Populate(const fs::path& d) {
  // Each file is written and then given its time down to the nanosecond, so the cases can tell
  // whole seconds from fractions.
  auto put = [&](const char* name, const std::string& content, std::int64_t seconds, long nanos) {
    e2e::WriteFile(d / name, content);
    e2e::SetModTime(d / name, seconds, nanos);
  };
  put("cond.png", e2e::RandomBytes(100, 1), kModSeconds, kModNanos);
  // epoch.png sits exactly at the Unix epoch, which counts as no time: its reply has no
  // Last-Modified and the date conditions are ignored. after-epoch.png is half a second later and
  // is treated as a real time; its Last-Modified drops the half second.
  put("epoch.png", e2e::RandomBytes(100, 2), 0, 0);
  put("after-epoch.png", e2e::RandomBytes(100, 2), 0, 500000000);
  // Extension-less: typed by sniffing, which reads ahead before the ranges are served.
  put("thousand", Thousand(), kModSeconds, kModNanos);
  put("ten", "0123456789", kModSeconds, kModNanos);
  put("empty.png", "", kModSeconds, kModNanos);
  put("big.png", e2e::RandomBytes(kBigSize, 3), kModSeconds, kModNanos);
  put("shrink.png", e2e::RandomBytes(kShrinkSize, 4), kModSeconds, kModNanos);
  // Sparse: offsets past 4 GiB cost no disk space.
  {
    std::ofstream huge(d / "huge.png", std::ios::binary);
    // Only the two ten-byte marks are written. Every other byte of the file reads as zero, which
    // the range cases that cross a mark expect.
    huge.seekp(static_cast<std::streamoff>(kHugeMark));
    huge << "0123456789";
    huge.seekp(static_cast<std::streamoff>(kHugeSize - 10));
    huge << "ABCDEFGHIJ";
  }
  e2e::SetModTime(d / "huge.png", kModSeconds, kModNanos);
}

using e2e::Fetch;
using e2e::Reply;
using e2e::Split;

// Every request carries Connection: close, so a reply is read until the server closes. POST also
// gets Content-Length: 0, so its body is definite and empty.
std::string Request(std::string_view method, std::string_view path, std::string_view headers) {
  std::string r = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  r += headers;
  if (method == "POST") r += "Content-Length: 0\r\n";
  return r + "\r\n";
}

// A null time gives no line, as for epoch.png, whose replies carry no Last-Modified.
std::string LastModifiedLine(const char* lm) { return lm ? std::string("Last-Modified: ") + lm + "\r\n" : ""; }

// The exact header order of a 200. Date is expected as the placeholder "<date>" and Connection:
// close comes last.
std::string Ok(std::size_t length, std::string_view type, const char* lm) {
  return "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
         "\r\nContent-Type: " + std::string(type) + "\r\n" + LastModifiedLine(lm) +
         "Date: <date>\r\nConnection: close\r\n\r\n";
}

// A 304 carries neither Content-Type nor Content-Length.
std::string NotModified(const char* lm) {
  return "HTTP/1.1 304 Not Modified\r\n" + LastModifiedLine(lm) + "Date: <date>\r\nConnection: close\r\n\r\n";
}

// A 412 has no body; its computed length is 0, except for HEAD, which gets none.
std::string PreconditionFailed(const char* lm, bool head) {
  return "HTTP/1.1 412 Precondition Failed\r\n" + LastModifiedLine(lm) + "Date: <date>\r\n" +
         (head ? "" : "Content-Length: 0\r\n") + "Connection: close\r\n\r\n";
}

// Content-Range names the last byte, start + length - 1: start 990 with length 10 gives "bytes
// 990-999/1000".
std::string Partial(std::int64_t start, std::int64_t length, std::int64_t size, std::string_view type, const char* lm) {
  return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
         "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size) + "\r\nContent-Type: " + std::string(type) + "\r\n" + LastModifiedLine(lm) +
         "Date: <date>\r\nConnection: close\r\n\r\n";
}

std::string NoOverlap(std::int64_t size, const char* lm) {
  return "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n" + LastModifiedLine(lm) +
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 33\r\nConnection: close\r\n\r\n"
         "invalid range: failed to overlap\n";
}

// For a Range that cannot be read at all: no Content-Range, and the 14-byte body "invalid
// range\n".
std::string InvalidRange(const char* lm) {
  return "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         LastModifiedLine(lm) +
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"
         "invalid range\n";
}

constexpr char kConditionalAndRangesTag[] = "condrange";

class ConditionalAndRanges : public e2e::ServerSuite<kConditionalAndRangesTag, Populate> {};

// Each outcome picks the expected head and body in the switch of ConditionalHeadersOnAFile.
enum class Outcome { kOk, kNotModified, kFailed, kPartial };

struct ConditionalCase {
  const char* method;
  const char* path;
  std::string headers;
  Outcome outcome;
};

// No reply here carries an ETag, so no entity tag ever matches: If-Match passes only through a "*"
// and If-None-Match matches only "*". Each case runs on its own connection and is compared with
// the whole head and body its outcome implies.
TEST_F(ConditionalAndRanges, ConditionalHeadersOnAFile) {
  const std::string lm = kLastModified;
  // Bytes 0-9 of the 100-byte file, answered as "bytes 0-9/100" when If-Range lets the Range
  // through.
  const std::string cases_range = "Range: bytes=0-9\r\n";
  // The table expects the following. Only the first of two lines of one header counts. A date that
  // cannot be read leaves its header ignored, while one that is read takes effect: a single-digit
  // hour, a fraction, a wrong weekday, any letter case, or a one-blank asctime. If-None-Match "*"
  // gives 304 for GET and HEAD but 412 for other methods, the lower-case "head" included. If-Range
  // matches only the exact Last-Modified second, in any date form, and is not consulted for POST,
  // whose Range is always served.
  const ConditionalCase cases[] = {
      // If-Match: only a wildcard reached by the scan lets the request go on.
      {"GET", "/cond.png", "If-Match: *\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Match: \"abc\"\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Match: W/\"abc\"\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Match: \"abc\", *\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Match: \"a\"\"b\" *\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Match: abc, *\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Match: ,\r\n", Outcome::kFailed},
      // Only a well-formed tag lets the scan reach a "*" after it.
      {"GET", "/cond.png", "If-Match: W/\"x\", *\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Match: w/\"x\", *\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Match: \"x\"y, *\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Match: \"a b\", *\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Match: \"!#caf\xC3\xA9~\", *\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Match: \"open, *\r\n", Outcome::kFailed},
      {"HEAD", "/cond.png", "If-Match: \"abc\"\r\n", Outcome::kFailed},
      {"POST", "/cond.png", "If-Match: *\r\n", Outcome::kOk},
      // If-Match present: If-Unmodified-Since is not consulted.
      {"GET", "/cond.png", std::string("If-Match: \"abc\"\r\nIf-Unmodified-Since: ") + kFarFuture + "\r\n",
       Outcome::kFailed},
      {"GET", "/cond.png", std::string("If-Match: *\r\nIf-Unmodified-Since: ") + kSecondEarlier + "\r\n",
       Outcome::kOk},
      // If-Unmodified-Since, for every method.
      {"GET", "/cond.png", std::string("If-Unmodified-Since: ") + kSecondEarlier + "\r\n", Outcome::kFailed},
      {"POST", "/cond.png", std::string("If-Unmodified-Since: ") + kSecondEarlier + "\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: " + lm + "\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: yesterday\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: Thursday, 04-Mar-21 10:15:29 GMT\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: Thursday, 04-Mar-21 10:15:30 GMT\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu Mar  4 10:15:29 2021\r\n", Outcome::kFailed},
      // Date forms: only a date that is read makes this header fail the request.
      {"GET", "/cond.png", "If-Unmodified-Since: Thu, 04 Mar 2021 9:15:30 GMT\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu, 04 Mar 2021 10:15:29.999 GMT\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: Mon, 04 Mar 2021 10:15:29 GMT\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: Thursday, 04-Mar-21 10:15:29 GMT+2\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu Mar 4 10:15:29 2021\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: THU, 04 MAR 2021 10:15:29 GMT\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu, 04 Mar 2021 10:15:29 GMT x\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu, 31 Feb 2021 10:15:29 GMT\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu, 04 Mar 2021 24:00:00 GMT\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: Thu, 04 Mar 2021 10:15:29 PST\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Unmodified-Since: Tue, 04 Mar 2021 10:5:29 GMT\r\n", Outcome::kOk},
      // If-None-Match.
      {"GET", "/cond.png", "If-None-Match: *\r\n", Outcome::kNotModified},
      {"HEAD", "/cond.png", "If-None-Match: *\r\n", Outcome::kNotModified},
      {"POST", "/cond.png", "If-None-Match: *\r\n", Outcome::kFailed},
      {"head", "/cond.png", "If-None-Match: *\r\n", Outcome::kFailed},
      {"GET", "/cond.png", "If-None-Match: \"abc\", *\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-None-Match: abc, *\r\n", Outcome::kOk},
      {"GET", "/cond.png", "if-none-match: *\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-None-Match: \"abc\"\r\nIf-None-Match: *\r\n", Outcome::kOk},
      // A tag in If-None-Match keeps If-Modified-Since from being consulted.
      {"GET", "/cond.png", "If-None-Match: \"abc\"\r\nIf-Modified-Since: " + lm + "\r\n", Outcome::kOk},
      // If-Modified-Since: whole seconds, for GET and HEAD only.
      {"GET", "/cond.png", "If-Modified-Since: " + lm + "\r\n", Outcome::kNotModified},
      {"HEAD", "/cond.png", "If-Modified-Since: " + lm + "\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", std::string("If-Modified-Since: ") + kSecondEarlier + "\r\n", Outcome::kOk},
      {"GET", "/cond.png", std::string("If-Modified-Since: ") + kFarFuture + "\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-Modified-Since: not a date\r\n", Outcome::kOk},
      {"POST", "/cond.png", "If-Modified-Since: " + lm + "\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Modified-Since: Thursday, 04-Mar-21 10:15:30 GMT\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-Modified-Since: Thursday, 04-Mar-21 10:15:29 UTC\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Modified-Since: Thu Mar  4 10:15:30 2021\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-Modified-Since: Thu Mar  4 10:15:29 2021\r\n", Outcome::kOk},
      {"GET", "/cond.png", "If-Modified-Since: thu, 04 mar 2021 10:15:30 GMT\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-Modified-Since: Thu, 04 Mar 2021 10:15:30,999 GMT\r\n", Outcome::kNotModified},
      {"GET", "/cond.png", "If-Modified-Since: Thu, 04 Mar 2021 10:15:29.999 GMT\r\n", Outcome::kOk},
      // If-Range decides whether the Range is honoured, for GET and HEAD.
      {"GET", "/cond.png", cases_range + "If-Range: \"abc\"\r\n", Outcome::kOk},
      {"GET", "/cond.png", cases_range + "If-Range: W/\"abc\"\r\n", Outcome::kOk},
      {"GET", "/cond.png", cases_range + "If-Range: " + lm + "\r\n", Outcome::kPartial},
      {"GET", "/cond.png", cases_range + "If-Range: Thu Mar  4 10:15:30 2021\r\n", Outcome::kPartial},
      {"GET", "/cond.png", cases_range + "If-Range: " + kSecondEarlier + "\r\n", Outcome::kOk},
      {"GET", "/cond.png", cases_range + "If-Range: " + kSecondLater + "\r\n", Outcome::kOk},
      {"GET", "/cond.png", cases_range + "If-Range: not a date\r\n", Outcome::kOk},
      {"POST", "/cond.png", cases_range + "If-Range: \"abc\"\r\n", Outcome::kPartial},
      // At the epoch the date conditions are ignored, but If-Range may still name it.
      {"GET", "/epoch.png", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", Outcome::kOk},
      {"GET", "/epoch.png", std::string("If-Modified-Since: ") + kFarFuture + "\r\n", Outcome::kOk},
      {"GET", "/epoch.png", "If-Unmodified-Since: Wed, 31 Dec 1969 23:59:59 GMT\r\n", Outcome::kOk},
      {"GET", "/epoch.png", "If-None-Match: *\r\n", Outcome::kNotModified},
      {"GET", "/epoch.png", cases_range + "If-Range: Thu, 01 Jan 1970 00:00:00 GMT\r\n", Outcome::kPartial},
      {"GET", "/epoch.png", cases_range + "If-Range: Thu, 01 Jan 1970 00:00:01 GMT\r\n", Outcome::kOk},
      // Half a second after the epoch is a time like any other.
      {"GET", "/after-epoch.png", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", Outcome::kNotModified},
      {"GET", "/after-epoch.png", "If-Unmodified-Since: Wed, 31 Dec 1969 23:59:59 GMT\r\n", Outcome::kFailed},
      {"GET", "/after-epoch.png", "If-Unmodified-Since: Wednesday, 31-Dec-69 23:59:59 GMT\r\n", Outcome::kFailed},
  };
  for (const ConditionalCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "\n" + c.headers);
    const std::string path = c.path;
    // epoch.png sends no Last-Modified; after-epoch.png's header drops the half second, leaving
    // the epoch's own date.
    const char* file_lm = path == "/epoch.png"         ? nullptr
                          : path == "/after-epoch.png" ? "Thu, 01 Jan 1970 00:00:00 GMT"
                                                       : kLastModified;
    const std::string content = Content(path.substr(1));
    // Only "HEAD" goes without a body and, on a 412, without the Content-Length line; "head" is
    // handled like any other method.
    const bool head = std::string(c.method) == "HEAD";
    Reply r = Fetch(Request(c.method, c.path, c.headers));
    switch (c.outcome) {
      case Outcome::kOk:
        EXPECT_EQ(r.head, Ok(content.size(), "image/png", file_lm));
        EXPECT_TRUE(r.body == (head ? "" : content));
        break;
      case Outcome::kPartial:
        EXPECT_EQ(r.head, Partial(0, 10, 100, "image/png", file_lm));
        EXPECT_TRUE(r.body == (head ? "" : content.substr(0, 10)));
        break;
      case Outcome::kNotModified:
        EXPECT_EQ(r.head, NotModified(file_lm));
        EXPECT_EQ(r.body, "");
        break;
      case Outcome::kFailed:
        EXPECT_EQ(r.head, PreconditionFailed(file_lm, head));
        EXPECT_EQ(r.body, "");
        break;
    }
  }
}

// A 304 has neither body nor length, yet the same connection must carry the next request and stay
// open.
TEST_F(ConditionalAndRanges, NotModifiedKeepsTheConnection) {
  testing_support::RawConn c(80);
  c.Send(std::string("GET /cond.png HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: ") + kLastModified + "\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(c.ReadResponse(true)),
            std::string("HTTP/1.1 304 Not Modified\r\nLast-Modified: ") + kLastModified + "\r\nDate: <date>\r\n\r\n");
  c.Send("GET /ten HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(c.ReadResponse()),
            std::string("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\nContent-Type: ") + kTextType +
                "\r\nLast-Modified: " + kLastModified + "\r\nDate: <date>\r\n\r\n0123456789");
  EXPECT_FALSE(c.closed());

  // An HTTP/1.0 client that asks to keep the connection keeps it across a 304.
  testing_support::RawConn old(80);
  // HTTP/1.0 keeps the connection only when asked with Connection: keep-alive, and the 304 repeats
  // that header.
  old.Send(std::string("GET /cond.png HTTP/1.0\r\nConnection: keep-alive\r\nIf-Modified-Since: ") + kLastModified +
           "\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(old.ReadResponse(true)),
            std::string("HTTP/1.0 304 Not Modified\r\nLast-Modified: ") + kLastModified +
                "\r\nDate: <date>\r\nConnection: keep-alive\r\n\r\n");
  // Without keep-alive, this HTTP/1.0 reply has no Connection line and the server then closes, so
  // ReadAll ends and closed() is true.
  old.Send("GET /ten HTTP/1.0\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(old.ReadAll()),
            std::string("HTTP/1.0 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\nContent-Type: ") + kTextType +
                "\r\nLast-Modified: " + kLastModified + "\r\nDate: <date>\r\n\r\n0123456789");
  EXPECT_TRUE(old.closed());
}

enum class RangeOutcome { kWhole, kSingle, kNoOverlap, kInvalid };

struct RangeCase {
  const char* range;
  RangeOutcome outcome;
  std::int64_t start = 0;
  std::int64_t length = 0;
};

TEST_F(ConditionalAndRanges, RangesOfAThousandByteFile) {
  // The table expects the following. A range that starts at or past byte 1000 is dropped, and 416
  // follows only when none remain, even if the end cannot be read ("5000-x"). An end past the file
  // and a suffix longer than it are cut to the file: "-5000" gives 0-999 as a 206. Ranges adding
  // up to more than the file give a 200 with all of it (0-499,500-999,0-0 adds up to 1001). Blanks
  // and one leading "+" are allowed around numbers, leading zeros are read, the unit must be
  // exactly "bytes=", and 9223372036854775807 is the largest number taken.
  const RangeCase cases[] = {
      {"bytes=0-99", RangeOutcome::kSingle, 0, 100},
      {"bytes=-100", RangeOutcome::kSingle, 900, 100},
      {"bytes=900-", RangeOutcome::kSingle, 900, 100},
      {"bytes=990-2000", RangeOutcome::kSingle, 990, 10},
      {"bytes=-5000", RangeOutcome::kSingle, 0, 1000},
      {"bytes=0-", RangeOutcome::kSingle, 0, 1000},
      {"bytes=0-0", RangeOutcome::kSingle, 0, 1},
      {"bytes=999-999", RangeOutcome::kSingle, 999, 1},
      {"bytes=-1", RangeOutcome::kSingle, 999, 1},
      {"bytes=517-700", RangeOutcome::kSingle, 517, 184},
      {"bytes=1000-", RangeOutcome::kNoOverlap},
      {"bytes=5000-6000", RangeOutcome::kNoOverlap},
      {"bytes=1000-,0-9", RangeOutcome::kSingle, 0, 10},
      {"bytes=5-3", RangeOutcome::kInvalid},
      {"bytes=abc", RangeOutcome::kInvalid},
      {"bytes=-", RangeOutcome::kInvalid},
      {"bytes=--5", RangeOutcome::kInvalid},
      {"items=0-9", RangeOutcome::kInvalid},
      {"Bytes=0-9", RangeOutcome::kInvalid},
      {"bytes=0-9,x", RangeOutcome::kInvalid},
      {"bytes =0-9", RangeOutcome::kInvalid},
      {"bytes=1-2-3", RangeOutcome::kInvalid},
      {"bytes= 0 - 9", RangeOutcome::kSingle, 0, 10},
      {"bytes=+0-+9", RangeOutcome::kSingle, 0, 10},
      {"bytes=5000-x", RangeOutcome::kNoOverlap},
      {"bytes=", RangeOutcome::kWhole},
      {"bytes=,", RangeOutcome::kWhole},
      {"bytes=,,", RangeOutcome::kWhole},
      {"bytes=0-,0-", RangeOutcome::kWhole},
      {"bytes=0-499,500-999,0-0", RangeOutcome::kWhole},
      // A suffix of no bytes has nothing to send: it counts as beyond the end.
      {"bytes=-0", RangeOutcome::kNoOverlap},
      {"bytes=-0,1000-", RangeOutcome::kNoOverlap},
      {"bytes=-0,0-9", RangeOutcome::kSingle, 0, 10},
      {"bytes=000-009", RangeOutcome::kSingle, 0, 10},
      {"bytes=0-9223372036854775807", RangeOutcome::kSingle, 0, 1000},
      {"bytes=-9223372036854775807", RangeOutcome::kSingle, 0, 1000},
      {"bytes=9223372036854775807-", RangeOutcome::kNoOverlap},
      {"bytes=0-9223372036854775808", RangeOutcome::kInvalid},
      {"bytes=-9223372036854775808", RangeOutcome::kInvalid},
      {"bytes=0x0-9", RangeOutcome::kInvalid},
      {"bytes=0-+-9", RangeOutcome::kInvalid},
      {"bytes=++0-9", RangeOutcome::kInvalid},
      // An empty Range is no Range; of two Range lines the first counts.
      {"", RangeOutcome::kWhole},
      {"bytes=0-9\r\nRange: bytes=5000-", RangeOutcome::kSingle, 0, 10},
      {"bytes=0-9,-0", RangeOutcome::kSingle, 0, 10},
  };
  const std::string content = Content("thousand");
  ASSERT_EQ(content.size(), 1000u);
  // As many one-byte ranges as the file has bytes are within the limit; one more is not.
  std::string every_byte = "bytes=0-0";
  for (int i = 1; i < 1000; ++i) every_byte += "," + std::to_string(i) + "-" + std::to_string(i);
  const std::string one_too_many = every_byte + ",0-0";
  std::vector<RangeCase> all(std::begin(cases), std::end(cases));
  // 1001 one-byte ranges, 1001 bytes in all against the 1000-byte file, so the whole file comes
  // back with a 200.
  all.push_back({one_too_many.c_str(), RangeOutcome::kWhole});
  for (const RangeCase& c : all) {
    SCOPED_TRACE(c.range);
    // Head and body are compared joined, so an unexpected body or a missing one also fails.
    Reply r = Fetch(Request("GET", "/thousand", std::string("Range: ") + c.range + "\r\n"));
    switch (c.outcome) {
      case RangeOutcome::kWhole:
        EXPECT_EQ(r.head + r.body, Ok(1000, kTextType, kLastModified) + content);
        break;
      case RangeOutcome::kSingle:
        EXPECT_EQ(r.head + r.body,
                  Partial(c.start, c.length, 1000, kTextType, kLastModified) +
                      content.substr(static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.length)));
        break;
      case RangeOutcome::kNoOverlap:
        EXPECT_EQ(r.head + r.body, NoOverlap(1000, kLastModified));
        break;
      case RangeOutcome::kInvalid:
        EXPECT_EQ(r.head + r.body, InvalidRange(kLastModified));
        break;
    }
  }
}

// 3,145,745 bytes in all, so "-3000000" starts at 145,745. The length pairs 512/513 and
// 16,384/16,385 fall on either side of those two sizes.
TEST_F(ConditionalAndRanges, SingleRangesOfALargeFile) {
  const std::string content = Content("big.png");
  // Around the bytes that go out with the head and those left to the system's file
  // transmission, at offsets away from the start.
  const RangeCase cases[] = {
      {"bytes=1000000-2999999", RangeOutcome::kSingle, 1000000, 2000000},
      {"bytes=-3000000", RangeOutcome::kSingle, kBigSize - 3000000, 3000000},
      {"bytes=100-611", RangeOutcome::kSingle, 100, 512},
      {"bytes=100-612", RangeOutcome::kSingle, 100, 513},
      {"bytes=7-16390", RangeOutcome::kSingle, 7, 16384},
      {"bytes=7-16391", RangeOutcome::kSingle, 7, 16385},
      {"bytes=3145000-", RangeOutcome::kSingle, 3145000, kBigSize - 3145000},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.range);
    Reply r = Fetch(Request("GET", "/big.png", std::string("Range: ") + c.range + "\r\n"));
    EXPECT_EQ(r.head, Partial(c.start, c.length, kBigSize, "image/png", kLastModified));
    EXPECT_TRUE(r.body == content.substr(static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.length)))
        << r.body.size() << " bytes";
  }
}

TEST_F(ConditionalAndRanges, RangesOfAnEmptyFile) {
  const RangeCase cases[] = {
      {"bytes=0-", RangeOutcome::kNoOverlap},
      {"bytes=-5", RangeOutcome::kNoOverlap},
      {"bytes=-0", RangeOutcome::kNoOverlap},
      {"bytes=0-0,-1", RangeOutcome::kNoOverlap},
      {"bytes=", RangeOutcome::kWhole},
      {"bytes=abc", RangeOutcome::kInvalid},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.range);
    Reply r = Fetch(Request("GET", "/empty.png", std::string("Range: ") + c.range + "\r\n"));
    switch (c.outcome) {
      case RangeOutcome::kWhole:
        EXPECT_EQ(r.head + r.body, Ok(0, "image/png", kLastModified));
        break;
      case RangeOutcome::kNoOverlap:
        EXPECT_EQ(r.head + r.body, NoOverlap(0, kLastModified));
        break;
      case RangeOutcome::kInvalid:
        EXPECT_EQ(r.head + r.body, InvalidRange(kLastModified));
        break;
      case RangeOutcome::kSingle:
        ADD_FAILURE() << "no single range fits an empty file";
        break;
    }
  }
}

// Ranges apply to POST just as to GET. For HEAD, the 206 and the 416 keep their Content-Length of
// 10 and 33 with no body after them, unlike a HEAD 412, which has no such line.
TEST_F(ConditionalAndRanges, RangesServedForEveryMethod) {
  const std::string content = Content("thousand");
  Reply post = Fetch(Request("POST", "/thousand", "Range: bytes=0-9\r\n"));
  EXPECT_EQ(post.head + post.body, Partial(0, 10, 1000, kTextType, kLastModified) + content.substr(0, 10));
  Reply head = Fetch(Request("HEAD", "/thousand", "Range: bytes=10-19\r\n"));
  EXPECT_EQ(head.head + head.body, Partial(10, 10, 1000, kTextType, kLastModified));
  Reply unsatisfiable = Fetch(Request("HEAD", "/thousand", "Range: bytes=1000-\r\n"));
  EXPECT_EQ(unsatisfiable.head + unsatisfiable.body,
            "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Type: "
            "text/plain; charset=utf-8\r\nLast-Modified: " +
                std::string(kLastModified) +
                "\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 33\r\n"
                "Connection: close\r\n\r\n");
}

// One part of a multipart/byteranges body.
struct Part {
  // first and last are inclusive offsets; size is the total after "/" in the part's Content-Range.
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t size = 0;
  std::string type;
  std::string data;
};

// Takes a multipart body apart exactly as it must be laid out: no preamble, each part's
// "Content-Range" and "Content-Type" lines in that order, its bytes, and the closing
// delimiter with nothing after it. Any departure is a test failure.
std::vector<Part> ParseMultipart(std::string_view body, const std::string& boundary) {
  std::vector<Part> parts;
  // The first delimiter opens the body with no CRLF before it. Later delimiters and the closing
  // one start with CRLF, and the closing one adds "--".
  const std::string first = "--" + boundary + "\r\n";
  const std::string between = "\r\n--" + boundary + "\r\n";
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  if (!body.starts_with(first)) {
    ADD_FAILURE() << "the body does not open with the first delimiter";
    return parts;
  }
  body.remove_prefix(first.size());
  // Digits only: a sign, a blank or a "*" in a part's Content-Range fails the match.
  static const std::regex range_line("Content-Range: bytes ([0-9]+)-([0-9]+)/([0-9]+)\r\n");
  static const std::regex type_line("Content-Type: ([^\r\n]+)\r\n\r\n");
  for (;;) {
    Part p;
    std::size_t eol = body.find("\r\n");
    std::match_results<std::string_view::const_iterator> m;
    // The match covers the line and its CRLF, so the line must be a Content-Range line and nothing
    // more.
    if (eol == std::string_view::npos ||
        !std::regex_match(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(eol + 2), m, range_line)) {
      ADD_FAILURE() << "part " << parts.size() << " does not start with its Content-Range line";
      return parts;
    }
    p.first = std::stoll(m[1].str());
    p.last = std::stoll(m[2].str());
    p.size = std::stoll(m[3].str());
    body.remove_prefix(eol + 2);
    std::size_t end = body.find("\r\n\r\n");
    // The match runs up to the blank line and [^\r\n]+ spans one line only, so Content-Type must
    // be the part's last header.
    if (end == std::string_view::npos ||
        !std::regex_match(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(end + 4), m, type_line)) {
      ADD_FAILURE() << "part " << parts.size() << " has no Content-Type line after its Content-Range";
      return parts;
    }
    p.type = m[1].str();
    body.remove_prefix(end + 4);
    const auto length = static_cast<std::size_t>(p.last - p.first + 1);
    // A part is last - first + 1 bytes long: first 0 and last 1 give 2 bytes.
    if (p.last < p.first || body.size() < length) {
      ADD_FAILURE() << "part " << parts.size() << " is cut short";
      return parts;
    }
    p.data = std::string(body.substr(0, length));
    body.remove_prefix(length);
    parts.push_back(std::move(p));
    if (body.starts_with(between)) {
      body.remove_prefix(between.size());
      continue;
    }
    // What is left must equal the closing delimiter exactly, so any byte after it fails too.
    if (body != closing) ADD_FAILURE() << "part " << parts.size() << " is not followed by a delimiter";
    return parts;
  }
}

// The boundary of a multipart reply's head, checked for its form; empty if the head has none.
std::string Boundary(const std::string& head) {
  static const std::regex type("\r\nContent-Type: multipart/byteranges; boundary=([^\r\n]*)\r\n");
  std::smatch m;
  if (!std::regex_search(head, m, type)) {
    ADD_FAILURE() << "no multipart Content-Type in\n" << head;
    return "";
  }
  std::string b = m[1].str();
  // The expected form is 60 lower-case hexadecimal digits. Its fixed length lets a HEAD's
  // Content-Length equal a GET's even though the boundary changes.
  EXPECT_TRUE(std::regex_match(b, std::regex("[0-9a-f]{60}"))) << b;
  return b;
}

// A multipart head has no Content-Range of its own. connection is "close" for Fetch's requests and
// null on a kept connection, where no Connection line is sent.
std::string MultipartHead(std::int64_t length, const std::string& boundary, const char* connection) {
  return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
         "\r\nContent-Type: multipart/byteranges; boundary=" + boundary + "\r\nLast-Modified: " + kLastModified +
         "\r\nDate: <date>\r\n" + (connection ? std::string("Connection: ") + connection + "\r\n" : "") + "\r\n";
}

struct Span {
  std::int64_t first;
  std::int64_t last;
};

struct MultipartCase {
  const char* path;
  const char* range;
  const char* type;
  std::vector<Span> spans;
  std::int64_t length = -1;  // the body length where it is known in advance
};

TEST_F(ConditionalAndRanges, MultipartBodiesTakenApart) {
  // 346 bytes for two 2-byte parts of "ten": 64 for the first delimiter, then 29 + 43 + 2 for the
  // first part's Content-Range line, its Content-Type line with the blank line, and its data. The
  // second part takes 66 + 29 + 43 + 2 with its CRLF delimiter, and the closing delimiter 68.
  // Repeated and overlapping ranges stay separate parts in the order asked, while "-0" and "1000-"
  // are dropped.
  const MultipartCase cases[] = {
      {"/ten", "bytes=0-1,5-6", kTextType, {{0, 1}, {5, 6}}, 346},
      {"/ten", "bytes=0-0,0-0", kTextType, {{0, 0}, {0, 0}}},
      {"/ten", "bytes= 8-9 ,\t0-1 ,", kTextType, {{8, 9}, {0, 1}}},
      {"/ten", "bytes=-0,0-0,9-", kTextType, {{0, 0}, {9, 9}}},
      {"/thousand", "bytes=0-499,250-749", kTextType, {{0, 499}, {250, 749}}},
      {"/thousand", "bytes=990-,-5,1000-,0-9,100-199", kTextType, {{990, 999}, {995, 999}, {0, 9}, {100, 199}}},
      {"/big.png", "bytes=0-99999,1000000-2999999,-17", "image/png",
       {{0, 99999}, {1000000, 2999999}, {kBigSize - 17, kBigSize - 1}}},
  };
  std::vector<MultipartCase> all(std::begin(cases), std::end(cases));
  // Every byte of the file as a part of its own, in reverse: offsets of one to three digits.
  std::string every_byte = "bytes=999-999";
  std::vector<Span> spans = {{999, 999}};
  // 1000 one-byte ranges cover 1000 bytes, exactly the file's size, so every range is still sent
  // as a part.
  for (int i = 998; i >= 0; --i) {
    every_byte += "," + std::to_string(i) + "-" + std::to_string(i);
    spans.push_back({i, i});
  }
  all.push_back({"/thousand", every_byte.c_str(), kTextType, spans});
  for (const MultipartCase& c : all) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    const std::string content = Content(std::string(c.path).substr(1));
    Reply r = Fetch(Request("GET", c.path, std::string("Range: ") + c.range + "\r\n"));
    std::string boundary = Boundary(r.head);
    // The whole body has arrived when the server closed, and it is exactly as long as declared.
    EXPECT_EQ(r.head, MultipartHead(static_cast<std::int64_t>(r.body.size()), boundary, "close"));
    if (c.length >= 0) {
      EXPECT_EQ(static_cast<std::int64_t>(r.body.size()), c.length);
    }
    std::vector<Part> parts = ParseMultipart(r.body, boundary);
    ASSERT_EQ(parts.size(), c.spans.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i));
      EXPECT_EQ(parts[i].first, c.spans[i].first);
      EXPECT_EQ(parts[i].last, c.spans[i].last);
      EXPECT_EQ(parts[i].size, static_cast<std::int64_t>(content.size()));
      EXPECT_EQ(parts[i].type, c.type);
      EXPECT_TRUE(parts[i].data == content.substr(static_cast<std::size_t>(c.spans[i].first),
                                                  static_cast<std::size_t>(c.spans[i].last - c.spans[i].first + 1)));
    }
  }
}

TEST_F(ConditionalAndRanges, MultipartOnAKeptConnectionWithHeadAndFreshBoundaries) {
  testing_support::RawConn c(80);
  std::set<std::string> boundaries;
  std::int64_t get_length = -1;
  // Two identical GETs on one kept connection; the set gathers each reply's boundary.
  for (int round = 0; round < 2; ++round) {
    c.Send("GET /thousand HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9,20-29\r\n\r\n");
    Reply r = Split(c.ReadResponse());
    std::string boundary = Boundary(r.head);
    boundaries.insert(boundary);
    get_length = static_cast<std::int64_t>(r.body.size());
    EXPECT_EQ(r.head, MultipartHead(get_length, boundary, nullptr));
    std::vector<Part> parts = ParseMultipart(r.body, boundary);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data, Content("thousand").substr(0, 10));
    EXPECT_EQ(parts[1].data, Content("thousand").substr(20, 10));
  }
  // HEAD gets the same head, with the same length and a boundary of its own, and no body:
  // the GET after it is read from the very next byte.
  c.Send("HEAD /thousand HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9,20-29\r\n\r\n");
  Reply head = Split(c.ReadResponse(true));
  std::string boundary = Boundary(head.head);
  boundaries.insert(boundary);
  // Same length as the GET's even with a new boundary, and no body, so the next reply starts with
  // its status line.
  EXPECT_EQ(head.head, MultipartHead(get_length, boundary, nullptr));
  c.Send("GET /ten HTTP/1.1\r\nHost: x\r\nRange: bytes=3-4\r\n\r\n");
  Reply next = Split(c.ReadResponse());
  EXPECT_TRUE(next.head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << next.head;
  EXPECT_EQ(next.body, "34");
  EXPECT_EQ(boundaries.size(), 3u) << "every multipart reply draws a new boundary";
  EXPECT_FALSE(c.closed());
}

TEST_F(ConditionalAndRanges, RangesPastFourGibibytes) {
  // HEAD first: a 200 head with the full 5 GiB length and no body.
  Reply head = Fetch(Request("HEAD", "/huge.png", ""));
  EXPECT_EQ(head.head + head.body, Ok(static_cast<std::size_t>(kHugeSize), "image/png", kLastModified));
  // "4999999998-5000000001" reads two zero bytes before the first mark and then "01".
  struct Case {
    std::string range;
    std::int64_t start;
    std::string data;
  } cases[] = {
      {"bytes=5000000000-5000000009", kHugeMark, "0123456789"},
      {"bytes=-10", kHugeSize - 10, "ABCDEFGHIJ"},
      {"bytes=5368709115-", kHugeSize - 5, "FGHIJ"},
      {"bytes=4999999998-5000000001", kHugeMark - 2, std::string(2, '\0') + "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Reply r = Fetch(Request("GET", "/huge.png", "Range: " + c.range + "\r\n"));
    EXPECT_EQ(r.head + r.body,
              Partial(c.start, static_cast<std::int64_t>(c.data.size()), kHugeSize, "image/png", kLastModified) +
                  c.data);
  }
  // Three parts in the order asked: the last 3 bytes "HIJ", "56" from the first mark, and two zero
  // bytes from the start.
  Reply multi = Fetch(Request("GET", "/huge.png", "Range: bytes=-3,5000000005-5000000006,0-1\r\n"));
  std::string boundary = Boundary(multi.head);
  EXPECT_EQ(multi.head, MultipartHead(static_cast<std::int64_t>(multi.body.size()), boundary, "close"));
  std::vector<Part> parts = ParseMultipart(multi.body, boundary);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].first, kHugeSize - 3);
  EXPECT_EQ(parts[0].data, "HIJ");
  EXPECT_EQ(parts[1].first, kHugeMark + 5);
  EXPECT_EQ(parts[1].data, "56");
  EXPECT_EQ(parts[2].first, 0);
  EXPECT_EQ(parts[2].data, std::string(2, '\0'));
  for (const Part& p : parts) EXPECT_EQ(p.size, kHugeSize);
  // 5,368,709,120 is the size itself, the first offset past the end, so the reply is 416.
  Reply beyond = Fetch(Request("GET", "/huge.png", "Range: bytes=5368709120-\r\n"));
  EXPECT_EQ(beyond.head + beyond.body, NoOverlap(kHugeSize, kLastModified));
}

// A file of the largest size a count holds: its multipart reply would be longer than any
// length that can be written, so the whole file is answered instead of a broken 206.
TEST_F(ConditionalAndRanges, PartsTooLongToCountGetTheWholeFile) {
  if (e2e::IsWindows()) GTEST_SKIP() << "no Windows file system holds a file this size";
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Only some file systems (tmpfs among them) take a sparse file this long. The two ranges
  // add up to the size exactly, so only the framing around them overflows.
  const fs::path outside = fs::path("/dev/shm") / ("srv-max-" + std::to_string(::getpid()));
  std::ofstream(outside, std::ios::binary).put('x');
  std::error_code ec;
  fs::resize_file(outside, static_cast<std::uintmax_t>(kMax), ec);
  if (ec) {
    fs::remove(outside, ec);
    GTEST_SKIP() << "no file system here holds a file of " << kMax << " bytes";
  }
  // The file lies outside the served directory and is reached through a symbolic link inside it.
  const fs::path link = server_->dir / "max.png";
  fs::create_symlink(outside, link);
  for (const char* method : {"HEAD", "GET"}) {
    SCOPED_TRACE(method);
    testing_support::RawConn c(80);
    // The two ranges, 1 byte and kMax - 1 bytes, add up to exactly kMax, so the range limit lets
    // them through; only the multipart framing would push the length past the largest int64.
    c.Send(Request(method, "/max.png", "Range: bytes=0-0,1-\r\n"));
    // Only the head: the body would never end.
    std::string raw = c.ReadResponse(true);
    // Only the head up to Last-Modified is compared: a 200 with Content-Length 9223372036854775807
    // in place of a 206.
    EXPECT_EQ(raw.substr(0, raw.find("Last-Modified")),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(kMax) +
                  "\r\nContent-Type: image/png\r\n");
  }
  fs::remove(link, ec);
  fs::remove(outside, ec);
}

TEST_F(ConditionalAndRanges, InterleavedRepliesFromOneFileStayApart) {
  const std::string content = Content("big.png");
  // Two connections draw different ranges of one file at once, read a little at a time in
  // turn, so each reply is produced while the other is half done.
  struct Download {
    const char* range;
    std::vector<Span> spans;
    std::unique_ptr<testing_support::RawConn> conn;
    std::string raw;
  } downloads[] = {
      {"bytes=0-999999,2000000-2999999", {{0, 999999}, {2000000, 2999999}}, nullptr, ""},
      {"bytes=1500000-2499999,100-200,-300000", {{1500000, 2499999}, {100, 200}, {kBigSize - 300000, kBigSize - 1}},
       nullptr, ""},
      {"bytes=5-2000004", {{5, 2000004}}, nullptr, ""},
  };
  for (Download& d : downloads) {
    d.conn = std::make_unique<testing_support::RawConn>(80);
    // A 16 KiB receive buffer keeps each server reply waiting on its client, so the three replies
    // are in progress at the same time.
    int small = 16 * 1024;
    ::setsockopt(d.conn->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    d.conn->Send(std::string("GET /big.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: ") + d.range +
                 "\r\n\r\n");
  }
  // Round robin until every connection is closed: each pass takes a little from each open one.
  for (bool open = true; open;) {
    open = false;
    for (Download& d : downloads) {
      if (d.conn->closed()) continue;
      d.raw += d.conn->ReadN(1, 10000ms);
      open = open || !d.conn->closed();
    }
  }
  for (Download& d : downloads) {
    SCOPED_TRACE(d.range);
    Reply r = Split(d.raw);
    std::vector<Part> parts;
    // A single range comes back as a plain 206, several ranges as multipart.
    if (d.spans.size() == 1) {
      EXPECT_EQ(r.head, Partial(d.spans[0].first, d.spans[0].last - d.spans[0].first + 1,
                                static_cast<std::int64_t>(kBigSize), "image/png", kLastModified));
      parts.push_back({d.spans[0].first, d.spans[0].last, static_cast<std::int64_t>(kBigSize), "image/png", r.body});
    } else {
      std::string boundary = Boundary(r.head);
      EXPECT_EQ(r.head, MultipartHead(static_cast<std::int64_t>(r.body.size()), boundary, "close"));
      parts = ParseMultipart(r.body, boundary);
    }
    ASSERT_EQ(parts.size(), d.spans.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_TRUE(parts[i].data == content.substr(static_cast<std::size_t>(d.spans[i].first),
                                                  static_cast<std::size_t>(d.spans[i].last - d.spans[i].first + 1)))
          << "part " << i;
    }
  }
}

TEST_F(ConditionalAndRanges, ClientsThatLeaveMidReplyDoNotDisturbTheServer) {
  // One whole-file range and one two-part multipart reply, each abandoned after its first 1000
  // bytes.
  for (const char* range : {"bytes=0-", "bytes=0-1999999,2000000-"}) {
    SCOPED_TRACE(range);
    {
      testing_support::RawConn c(80);
      c.Send(std::string("GET /big.png HTTP/1.1\r\nHost: x\r\nRange: ") + range + "\r\n\r\n");
      std::string first = c.ReadN(1000);
      EXPECT_TRUE(first.starts_with("HTTP/1.1 206 Partial Content\r\n"));
    }  // closed with most of the reply unread
    // A new connection is served normally right after the abandoned one.
    Reply r = Fetch(Request("GET", "/ten", "Range: bytes=2-3\r\n"));
    EXPECT_EQ(r.head + r.body, Partial(2, 2, 10, kTextType, kLastModified) + "23");
  }
  // Abandoned replies leave nothing on the server's standard error.
  EXPECT_EQ(server_->proc->Stderr(), "");
}

TEST_F(ConditionalAndRanges, MultipartBodyOfAShrinkingFileEndsShortAndClosesTheConnection) {
  const std::string content = Content("shrink.png");
  testing_support::RawConn c(80);
  // A small receive buffer keeps most of the first part unsent until the file has shrunk.
  int small = 16 * 1024;
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // A 24,000,000-byte first part and a 5,000,000-byte second part of the 33,554,432-byte file.
  c.Send("GET /shrink.png HTTP/1.1\r\nHost: x\r\nRange: bytes=0-23999999,25000000-29999999\r\n\r\n");
  std::string got;
  // Reads only as far as the end of the head, so almost all of the body stays unsent at the
  // server.
  while (got.find("\r\n\r\n") == std::string::npos) {
    std::string more = c.ReadN(1, 10000ms);
    if (more.empty()) break;
    got += more;
  }
  const std::size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  const std::size_t head_len = end + 4;
  std::string head = testing_support::MaskDate(got.substr(0, head_len));
  const std::string boundary = Boundary(head);
  auto part_head = [&](const char* lead, const char* span) {
    return lead + ("--" + boundary + "\r\nContent-Range: bytes " + span + "/" + std::to_string(kShrinkSize) +
                   "\r\nContent-Type: image/png\r\n\r\n");
  };
  const std::string full_part_head = part_head("", "0-23999999");
  // The Content-Length declared before the cut: both part heads, 29,000,000 data bytes, and the
  // closing delimiter.
  const auto declared = static_cast<std::int64_t>(full_part_head.size() + 24000000 +
                                                  part_head("\r\n", "25000000-29999999").size() + 5000000 +
                                                  ("\r\n--" + boundary + "--\r\n").size());
  EXPECT_EQ(head, MultipartHead(declared, boundary, nullptr));
  // The file shrinks to 16 MiB while most of the first part is still unsent.
  fs::resize_file(server_->dir / "shrink.png", kShrunkSize);
  got += c.ReadAll(30000ms);
  EXPECT_TRUE(c.closed());
  // The first part stops where the file now ends; no delimiter follows it.
  const std::string expected = full_part_head + content.substr(0, kShrunkSize);
  const std::string body = got.substr(head_len);
  // The body ends after 16,777,216 bytes of the first part, short of the declared length, and the
  // server closes instead of sending anything more.
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_TRUE(body == expected);
}

}  // namespace
