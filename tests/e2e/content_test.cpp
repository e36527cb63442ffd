// File bodies as the built executable sends them: exact heads, byte-identical bodies of every
// size around the reply buffer and the inline limits, the type by extension or by content,
// HEAD and other methods, index pages, and files that change while they are sent.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using e2e::kLastModified;
using e2e::kModNanos;
using e2e::kModSeconds;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 2020-01-02 03:04:05 UTC, for the index page.
constexpr std::int64_t kIndexSeconds = 1577934245;
constexpr const char* kIndexLastModified = "Thu, 02 Jan 2020 03:04:05 GMT";

constexpr std::size_t kBigSize = 5 * 1024 * 1024 + 3;
constexpr std::size_t kSizes[] = {0, 1, 511, 512, 513, 2047, 2048, 2049, 16384, 16385, kBigSize};
// Large enough that a reader that does not read leaves most of the file unsent, whatever
// the socket buffers hold.
constexpr std::size_t kGrowSize = 16 * 1024 * 1024;
constexpr std::size_t kShrinkSize = 32 * 1024 * 1024;
constexpr std::size_t kShrunkSize = 16 * 1024 * 1024;

std::string SizeName(std::size_t n) { return "size-" + std::to_string(n) + ".png"; }

// Extension-less files whose type comes from their first bytes.
struct Sniffed {
  const char* name;
  std::string content;
  const char* type;
};

std::vector<Sniffed> SniffedFiles() {
  std::string binary("\x01\x02\x03\x04\x00\xff\xfe\x10", 8);
  return {
      {"page", "<!DOCTYPE html>\n<html><body>hi</body></html>\n", "text/html; charset=utf-8"},
      {"notes", "plain words\nand a second line\n", "text/plain; charset=utf-8"},
      {"blob", binary + e2e::RandomBytes(700, 7), "application/octet-stream"},
      {"empty", "", "text/plain; charset=utf-8"},
      // Only the first 512 bytes decide; what follows them does not count.
      {"late-binary", std::string(512, 'x') + binary, "text/plain; charset=utf-8"},
      {"ends-in-dot.", "<p>a paragraph</p>\n", "text/html; charset=utf-8"},
  };
}

// Modification times and the Last-Modified each must show (none for exactly the epoch).
struct Dated {
  const char* name;
  std::int64_t seconds;
  long nanos;
  const char* last_modified;
};
constexpr Dated kDatedFiles[] = {
    {"epoch.png", 0, 0, nullptr},
    {"after-epoch.png", 0, 500000000, "Thu, 01 Jan 1970 00:00:00 GMT"},
    {"before-epoch.png", -1, 500000000, "Wed, 31 Dec 1969 23:59:59 GMT"},
    {"leap-day.png", 1709251199, 999999999, "Thu, 29 Feb 2024 23:59:59 GMT"},
    {"next-century.png", 4102444800, 0, "Fri, 01 Jan 2100 00:00:00 GMT"},
};

void Populate(const fs::path& d) {
  for (std::size_t n : kSizes) {
    e2e::WriteFile(d / SizeName(n), e2e::RandomBytes(n, static_cast<unsigned>(n)));
    e2e::SetModTime(d / SizeName(n), kModSeconds, kModNanos);
  }
  for (const Sniffed& s : SniffedFiles()) {
    e2e::WriteFile(d / s.name, s.content);
    e2e::SetModTime(d / s.name, kModSeconds, kModNanos);
  }
  e2e::WriteFile(d / "PHOTO.PNG", e2e::RandomBytes(300, 11));
  e2e::SetModTime(d / "PHOTO.PNG", kModSeconds, kModNanos);
  for (const Dated& f : kDatedFiles) {
    e2e::WriteFile(d / f.name, e2e::RandomBytes(100, 12));
    e2e::SetModTime(d / f.name, f.seconds, f.nanos);
  }
  // A directory whose name has an extension: its index page is typed by "index.html".
  fs::create_directory(d / "gallery.png");
  e2e::WriteFile(d / "gallery.png" / "index.html", "gallery index\n");
  e2e::SetModTime(d / "gallery.png" / "index.html", kIndexSeconds);
  e2e::WriteFile(d / "grow.png", e2e::RandomBytes(kGrowSize, 21));
  e2e::SetModTime(d / "grow.png", kModSeconds, kModNanos);
  e2e::WriteFile(d / "shrink.png", e2e::RandomBytes(kShrinkSize, 22));
  e2e::SetModTime(d / "shrink.png", kModSeconds, kModNanos);
}

using e2e::Fetch;
using e2e::Reply;
using e2e::Split;

// Bodies run to megabytes: report where they differ instead of printing them.
void ExpectSameBytes(const std::string& actual, const std::string& expected, const std::string& what) {
  if (actual == expected) return;
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  ADD_FAILURE() << what << ": " << actual.size() << " bytes where " << expected.size()
                << " were expected; first difference at offset " << i;
}

std::string FileHead(std::string_view version, std::size_t length, std::string_view type,
                     const char* last_modified, std::string_view connection) {
  std::string h = std::string(version) + " 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                  std::to_string(length) + "\r\nContent-Type: " + std::string(type) + "\r\n";
  if (last_modified) h += std::string("Last-Modified: ") + last_modified + "\r\n";
  h += "Date: <date>\r\n";
  if (!connection.empty()) h += "Connection: " + std::string(connection) + "\r\n";
  return h + "\r\n";
}

constexpr char kFileContentTag[] = "content";

class FileContent : public e2e::ServerSuite<kFileContentTag, Populate> {};

TEST_F(FileContent, EverySizeArrivesWholeOverBothVersions) {
  struct Form {
    const char* version;
    const char* extra;       // request headers after the request line
    const char* connection;  // the reply's Connection value, empty for none
    bool v6;
  } forms[] = {
      {"HTTP/1.0", "", "", false},
      {"HTTP/1.1", "Host: x\r\nConnection: close\r\n", "close", true},
  };
  for (std::size_t n : kSizes) {
    const std::string name = SizeName(n);
    const std::string content = Content(name);
    ASSERT_EQ(content.size(), n);
    for (const Form& f : forms) {
      SCOPED_TRACE(name + " " + f.version);
      Reply r = Fetch("GET /" + name + " " + f.version + "\r\n" + f.extra + "\r\n", f.v6);
      EXPECT_EQ(r.head, FileHead(f.version, n, "image/png", kLastModified, f.connection));
      ExpectSameBytes(r.body, content, name);
    }
  }
}

TEST_F(FileContent, OneKeepAliveConnectionCarriesEverySizeInTurn) {
  struct Form {
    const char* version;
    const char* extra;
    const char* connection;
  } forms[] = {
      {"HTTP/1.1", "Host: x\r\n", ""},
      {"HTTP/1.0", "Connection: keep-alive\r\n", "keep-alive"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.version);
    testing_support::RawConn c(80);
    for (std::size_t n : kSizes) {
      const std::string name = SizeName(n);
      c.Send("GET /" + name + " " + f.version + "\r\n" + f.extra + "\r\n");
      Reply r = Split(c.ReadResponse(false, 10000ms));
      EXPECT_EQ(r.head, FileHead(f.version, n, "image/png", kLastModified, f.connection)) << name;
      ExpectSameBytes(r.body, Content(name), name);
    }
    EXPECT_FALSE(c.closed());
  }
}

TEST_F(FileContent, TypeComesFromTheExtensionOrTheFirstBytes) {
  std::vector<Sniffed> files = SniffedFiles();
  files.push_back({"PHOTO.PNG", Content("PHOTO.PNG"), "image/png"});
  for (const Sniffed& s : files) {
    SCOPED_TRACE(s.name);
    Reply r = Fetch(std::string("GET /") + s.name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (e2e::IsWindows() && std::string_view(s.name).ends_with('.')) {
      // Windows drops a trailing dot, so such a name could only be another spelling of a
      // name without it: the server answers as if it did not exist.
      EXPECT_EQ(r.head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << r.head;
      continue;
    }
    EXPECT_EQ(r.head, FileHead("HTTP/1.1", s.content.size(), s.type, kLastModified, "close"));
    // Sniffing reads ahead; the body still starts at the first byte.
    ExpectSameBytes(r.body, s.content, s.name);
  }
}

TEST_F(FileContent, HeadGetsTheHeadOfGetAndNoBody) {
  const std::string names[] = {SizeName(0), SizeName(513), SizeName(16385), SizeName(kBigSize), "page", "blob"};
  testing_support::RawConn c(80);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // HEAD first: if it carried any body, the GET's reply would not start where expected.
    c.Send("HEAD /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string head = testing_support::MaskDate(c.ReadResponse(true));
    c.Send("GET /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply get = Split(c.ReadResponse(false, 10000ms));
    EXPECT_EQ(head, get.head);
    ExpectSameBytes(get.body, Content(name), name);
  }
  EXPECT_FALSE(c.closed());

  // Over HTTP/1.0 the connection ends right after the head.
  Reply r = Fetch("HEAD /" + SizeName(513) + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.head, FileHead("HTTP/1.0", 513, "image/png", kLastModified, ""));
  EXPECT_EQ(r.body, "");
}

TEST_F(FileContent, EveryOtherMethodGetsTheFileAsGetDoes) {
  const std::string name = SizeName(2049);
  const std::string expected_head = FileHead("HTTP/1.1", 2049, "image/png", kLastModified, "close");
  const std::string requests[] = {
      "POST /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 7\r\n\r\na=1&b=2",
      "head /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "PUT /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc",
      "DELETE /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "OPTIONS /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "BREW /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
  };
  for (const std::string& req : requests) {
    SCOPED_TRACE(req.substr(0, req.find(' ')));
    Reply r = Fetch(req);
    EXPECT_EQ(r.head, expected_head);
    ExpectSameBytes(r.body, Content(name), name);
  }
}

TEST_F(FileContent, LastModifiedIsTheWholeSecondAndAbsentAtTheEpoch) {
  for (const Dated& f : kDatedFiles) {
    SCOPED_TRACE(f.name);
    Reply r = Fetch(std::string("GET /") + f.name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.head, FileHead("HTTP/1.1", 100, "image/png", f.last_modified, "close"));
    ExpectSameBytes(r.body, Content(f.name), f.name);
  }
}

TEST_F(FileContent, IndexPageAnswersItsDirectoryAsHtml) {
  const std::string expected_head = FileHead("HTTP/1.1", 14, "text/html; charset=utf-8", kIndexLastModified, "close");
  Reply r = Fetch("GET /gallery.png/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.head, expected_head);
  EXPECT_EQ(r.body, "gallery index\n");
  Reply h = Fetch("HEAD /gallery.png/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(h.head, expected_head);
  EXPECT_EQ(h.body, "");
  // It is served as a file: ranges and conditions apply, with the page's own time.
  Reply part = Fetch("GET /gallery.png/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: bytes=0-6\r\n\r\n");
  EXPECT_EQ(part.head + part.body,
            std::string("HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 7\r\n"
                        "Content-Range: bytes 0-6/14\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: ") +
                kIndexLastModified + "\r\nDate: <date>\r\nConnection: close\r\n\r\ngallery");
  Reply same = Fetch("GET /gallery.png/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nIf-None-Match: *\r\n\r\n");
  EXPECT_EQ(same.head + same.body, std::string("HTTP/1.1 304 Not Modified\r\nLast-Modified: ") + kIndexLastModified +
                                       "\r\nDate: <date>\r\nConnection: close\r\n\r\n");
}

// A client that reads nothing for a while: the receive buffer is fixed small, so the server
// is left with most of a large file still to send.
std::unique_ptr<testing_support::RawConn> SlowReader() {
  auto c = std::make_unique<testing_support::RawConn>(80);
  int small = 16 * 1024;
  ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  return c;
}

// Reads until the head has arrived; returns everything read so far.
std::string ReadThroughHead(testing_support::RawConn& c) {
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    std::string more = c.ReadN(1, 10000ms);
    if (more.empty()) break;
    got += more;
  }
  return got;
}

TEST_F(FileContent, FileThatGrowsWhileSentStopsAtItsInspectedSize) {
  const std::string original = Content("grow.png");
  auto c = SlowReader();
  c->Send("GET /grow.png HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = ReadThroughHead(*c);
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos) << got;
  const std::size_t head_len = got.find("\r\n\r\n") + 4;
  ASSERT_EQ(testing_support::MaskDate(got.substr(0, head_len)),
            FileHead("HTTP/1.1", kGrowSize, "image/png", kLastModified, ""));
  {
    std::ofstream out(server_->dir / "grow.png", std::ios::binary | std::ios::app);
    out << e2e::RandomBytes(1024 * 1024, 23);
  }
  got += c->ReadN(head_len + kGrowSize - got.size(), 30000ms);
  ExpectSameBytes(got.substr(head_len), original, "grown file");
  // Nothing past the inspected size follows: the next reply on the connection starts at once.
  c->Send("GET /" + SizeName(1) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply next = Split(c->ReadResponse());
  EXPECT_EQ(next.head, FileHead("HTTP/1.1", 1, "image/png", kLastModified, ""));
  EXPECT_EQ(next.body, Content(SizeName(1)));
}

TEST_F(FileContent, FileThatShrinksWhileSentEndsShortAndClosesTheConnection) {
  const std::string original = Content("shrink.png");
  auto c = SlowReader();
  c->Send("GET /shrink.png HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = ReadThroughHead(*c);
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos) << got;
  const std::size_t head_len = got.find("\r\n\r\n") + 4;
  ASSERT_EQ(testing_support::MaskDate(got.substr(0, head_len)),
            FileHead("HTTP/1.1", kShrinkSize, "image/png", kLastModified, ""));
  fs::resize_file(server_->dir / "shrink.png", kShrunkSize);
  got += c->ReadAll(30000ms);
  EXPECT_TRUE(c->closed());
  ExpectSameBytes(got.substr(head_len), original.substr(0, kShrunkSize), "shrunk file");
}

}  // namespace
