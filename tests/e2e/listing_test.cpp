// Generated directory listings from the built executable: exact bodies (order, escaping,
// links that lead back to their entries), framing of long listings by protocol version,
// HEAD, and the conditional and range headers that a listing answers or ignores.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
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

// 2020-01-02 03:04:05 UTC.
constexpr std::int64_t kOtherSeconds = 1577934245;
constexpr const char* kOtherLastModified = "Thu, 02 Jan 2020 03:04:05 GMT";

// Names that every platform's file system takes.
const char* const kPortableNames[] = {
    "a b&c.txt", "50%.txt", "rock'n roll", "caf\xC3\xA9.txt", "#1 (draft)!.txt", "$&+,;=@~-_.txt", "Q&amp;A.txt",
    ".hidden", "zoo.txt", "\xC3\xA9t\xC3\xA9.txt",
};
// Names that only a POSIX file system takes.
const char* const kPosixNames[] = {"say \"hi\".txt", "<b>.txt", ">.txt", "x:y", "back\\slash", "tab\there"};

constexpr int kLongEntries = 40;

std::string LongEntryName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "entry-%02d-", i);
  return buf + std::string(40, 'x') + ".png";
}

// The listing of the long directory, written out entry by entry.
std::string LongListing() {
  std::string body = "<pre>\n";
  for (int i = 0; i < kLongEntries; ++i)
    body += "<a href=\"" + LongEntryName(i) + "\">" + LongEntryName(i) + "</a>\n";
  return body + "</pre>\n";
}

void Populate(const fs::path& d) {
  fs::create_directory(d / "order");
  fs::create_directory(d / "order" / "Docs");
  // The "/" of a directory plays no part in the order: "a" sorts before "a-b" and "a.txt".
  fs::create_directory(d / "order" / "a");
  for (const char* n : {"Zeta", "apple", "b.txt", ".profile", "a-b", "a.txt"}) e2e::WriteFile(d / "order" / n, n);

  fs::create_directory(d / "empty");
  fs::create_directory(d / "epoch");

  fs::create_directory(d / "names");
  for (const char* n : kPortableNames) e2e::WriteFile(d / "names" / n, std::string(n) + "\n");
  fs::create_directory(d / "names" / "na\xC3\xAFve dir");

  fs::create_directory(d / "posix");
  for (const char* n : kPosixNames) e2e::WriteFile(d / "posix" / n, std::string(n) + "\n");
  fs::create_directory(d / "posix" / "a:b");
  fs::create_directory_symlink("../order", d / "posix" / "tolink");
  fs::create_symlink("../order/b.txt", d / "posix" / "filelink");
  fs::create_symlink("nowhere", d / "posix" / "broken");
  // An index page that cannot be opened leaves the directory to be listed.
  fs::create_directory(d / "posix" / "lostindex");
  fs::create_symlink("gone.html", d / "posix" / "lostindex" / "index.html");

  fs::create_directory(d / "long");
  for (int i = 0; i < kLongEntries; ++i) e2e::WriteFile(d / "long" / LongEntryName(i), "x");

  // An "index.html" that is itself a directory is listed in place of its parent.
  fs::create_directory(d / "withindex");
  e2e::WriteFile(d / "withindex" / "outer.txt", "outer\n");
  fs::create_directory(d / "withindex" / "index.html");
  e2e::WriteFile(d / "withindex" / "index.html" / "inner.txt", "inner\n");

  // Last, so that creating entries does not move the times again.
  for (const char* dir : {"order", "names", "posix", "long", "withindex", "."})
    e2e::SetModTime(d / dir, kModSeconds, kModNanos);
  e2e::SetModTime(d / "empty", kOtherSeconds);
  e2e::SetModTime(d / "epoch", 0);
  e2e::SetModTime(d / "names" / "na\xC3\xAFve dir", kOtherSeconds);
  e2e::SetModTime(d / "withindex" / "index.html", kOtherSeconds);
  e2e::SetModTime(d / "posix" / "lostindex", kOtherSeconds);
}

using e2e::Fetch;
using e2e::Reply;
using e2e::Split;

std::string Get(std::string_view path, std::string_view headers = "", std::string_view method = "GET") {
  std::string r = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  r += headers;
  if (method == "POST") r += "Content-Length: 0\r\n";
  return r + "\r\n";
}

// A listing short enough to go out with its length.
std::string ListingReply(const std::string& body, const char* lm) {
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n") +
         (lm ? std::string("Last-Modified: ") + lm + "\r\n" : "") + "Date: <date>\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kOrderListing =
    "<pre>\n"
    "<a href=\".profile\">.profile</a>\n"
    "<a href=\"Docs/\">Docs/</a>\n"
    "<a href=\"Zeta\">Zeta</a>\n"
    "<a href=\"a/\">a/</a>\n"
    "<a href=\"a-b\">a-b</a>\n"
    "<a href=\"a.txt\">a.txt</a>\n"
    "<a href=\"apple\">apple</a>\n"
    "<a href=\"b.txt\">b.txt</a>\n"
    "</pre>\n";

const std::string kNamesListing =
    "<pre>\n"
    "<a href=\"%231%20%28draft%29%21.txt\">#1 (draft)!.txt</a>\n"
    "<a href=\"$&amp;+,;=@~-_.txt\">$&amp;+,;=@~-_.txt</a>\n"
    "<a href=\".hidden\">.hidden</a>\n"
    "<a href=\"50%25.txt\">50%.txt</a>\n"
    "<a href=\"Q&amp;amp;A.txt\">Q&amp;amp;A.txt</a>\n"
    "<a href=\"a%20b&amp;c.txt\">a b&amp;c.txt</a>\n"
    "<a href=\"caf%C3%A9.txt\">caf\xC3\xA9.txt</a>\n"
    "<a href=\"na%C3%AFve%20dir/\">na\xC3\xAFve dir/</a>\n"
    "<a href=\"rock%27n%20roll\">rock&#39;n roll</a>\n"
    "<a href=\"zoo.txt\">zoo.txt</a>\n"
    "<a href=\"%C3%A9t%C3%A9.txt\">\xC3\xA9t\xC3\xA9.txt</a>\n"
    "</pre>\n";

// Symbolic links are never listed as directories, whatever they point to.
const std::string kPosixListing =
    "<pre>\n"
    "<a href=\"%3Cb%3E.txt\">&lt;b&gt;.txt</a>\n"
    "<a href=\"%3E.txt\">&gt;.txt</a>\n"
    "<a href=\"./a:b/\">a:b/</a>\n"
    "<a href=\"back%5Cslash\">back\\slash</a>\n"
    "<a href=\"broken\">broken</a>\n"
    "<a href=\"filelink\">filelink</a>\n"
    "<a href=\"lostindex/\">lostindex/</a>\n"
    "<a href=\"say%20%22hi%22.txt\">say &#34;hi&#34;.txt</a>\n"
    "<a href=\"tab%09here\">tab\there</a>\n"
    "<a href=\"tolink\">tolink</a>\n"
    "<a href=\"./x:y\">x:y</a>\n"
    "</pre>\n";

constexpr char kListingTag[] = "listing";

class Listing : public e2e::ServerSuite<kListingTag, Populate> {};

TEST_F(Listing, BodiesByteForByte) {
  struct Case {
    const char* path;
    std::string body;
    const char* last_modified;
  } cases[] = {
      {"/order/", kOrderListing, kLastModified},
      {"/empty/", "<pre>\n</pre>\n", kOtherLastModified},
      {"/epoch/", "<pre>\n</pre>\n", nullptr},
      {"/names/", kNamesListing, kLastModified},
      {"/names/na%C3%AFve%20dir/", "<pre>\n</pre>\n", kOtherLastModified},
      // The inner directory's entries and time, under the outer directory's URL.
      {"/withindex/", "<pre>\n<a href=\"inner.txt\">inner.txt</a>\n</pre>\n", kOtherLastModified},
      {"/",
       "<pre>\n<a href=\"empty/\">empty/</a>\n<a href=\"epoch/\">epoch/</a>\n<a href=\"long/\">long/</a>\n"
       "<a href=\"names/\">names/</a>\n<a href=\"order/\">order/</a>\n<a href=\"posix/\">posix/</a>\n"
       "<a href=\"withindex/\">withindex/</a>\n</pre>\n",
       kLastModified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = Fetch(Get(c.path));
    EXPECT_EQ(r.head + r.body, ListingReply(c.body, c.last_modified));
  }
}

TEST_F(Listing, PosixOnlyNamesAndSymbolicLinks) {
  if (e2e::IsWindows()) GTEST_SKIP() << "these names and links exist only on a POSIX file system";
  Reply r = Fetch(Get("/posix/"));
  EXPECT_EQ(r.head + r.body, ListingReply(kPosixListing, kLastModified));
  // Following the link to a directory is redirected to its form with "/", which lists it.
  Reply link = Fetch(Get("/posix/tolink"));
  EXPECT_EQ(link.head + link.body,
            "HTTP/1.1 301 Moved Permanently\r\nLocation: tolink/\r\nDate: <date>\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  Reply target = Fetch(Get("/posix/tolink/"));
  EXPECT_EQ(target.head + target.body, ListingReply(kOrderListing, kLastModified));
  Reply lost = Fetch(Get("/posix/lostindex/"));
  EXPECT_EQ(lost.head + lost.body,
            ListingReply("<pre>\n<a href=\"index.html\">index.html</a>\n</pre>\n", kOtherLastModified));
}

std::string DecodeHtml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, text] : entities) {
      if (s.compare(i, std::strlen(entity), entity) == 0) {
        out += text;
        i += std::strlen(entity);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// Follows every link of a listing as a browser would (attribute decoded, "./" resolved
// against the directory) and expects each entry to answer as itself.
void ExpectLinksLeadBack(const std::string& dir, const std::map<std::string, std::string>& expected) {
  Reply listing = Fetch(Get(dir));
  static const std::regex anchor("<a href=\"([^\"]*)\">([^<]*)</a>\n");
  std::size_t followed = 0;
  for (std::sregex_iterator it(listing.body.begin(), listing.body.end(), anchor), end; it != end; ++it) {
    std::string link = DecodeHtml((*it)[1].str());
    std::string name = DecodeHtml((*it)[2].str());
    auto want = expected.find(name);
    if (want == expected.end()) continue;
    SCOPED_TRACE(dir + link);
    if (link.starts_with("./")) link.erase(0, 2);
    Reply r = Fetch(Get(dir + link));
    EXPECT_TRUE(r.head.starts_with("HTTP/1.1 200 OK\r\n")) << r.head;
    EXPECT_EQ(r.body, want->second);
    ++followed;
  }
  EXPECT_EQ(followed, expected.size()) << "some entries have no link in\n" << listing.body;
}

TEST_F(Listing, EscapedLinksLeadBackToTheirEntries) {
  std::map<std::string, std::string> expected;
  for (const char* n : kPortableNames) expected[n] = std::string(n) + "\n";
  expected["na\xC3\xAFve dir/"] = "<pre>\n</pre>\n";
  ExpectLinksLeadBack("/names/", expected);
  if (e2e::IsWindows()) return;
  expected.clear();
  for (const char* n : {"say \"hi\".txt", "<b>.txt", ">.txt", "x:y", "tab\there"}) expected[n] = std::string(n) + "\n";
  expected["a:b/"] = "<pre>\n</pre>\n";
  expected["filelink"] = "b.txt";
  ExpectLinksLeadBack("/posix/", expected);
}

TEST_F(Listing, LongListingIsChunkedOverHttp11AndCloseDelimitedOverHttp10) {
  const std::string body = LongListing();
  ASSERT_GT(body.size(), 2 * 2048u);
  ASSERT_NE(body.size() % 2048, 0u);
  std::string chunked;
  for (std::size_t pos = 0; pos < body.size(); pos += 2048) {
    std::string piece = body.substr(pos, 2048);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  ASSERT_TRUE(chunked.starts_with("800\r\n<pre>\n"));

  Reply v11 = Fetch(Get("/long/"));
  EXPECT_EQ(v11.head + v11.body, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                             "Last-Modified: ") +
                                     kLastModified +
                                     "\r\nDate: <date>\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                     chunked);

  const std::string v10_reply = std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                            "Last-Modified: ") +
                                kLastModified + "\r\nDate: <date>\r\n\r\n" + body;
  // Without a length the body ends with the connection, even for a client asking to keep it.
  for (const char* headers : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(headers);
    Reply v10 = Fetch(std::string("GET /long/ HTTP/1.0\r\n") + headers + "\r\n");
    EXPECT_EQ(v10.head + v10.body, v10_reply);
  }

  // On a kept connection the chunked listing is followed directly by the next reply.
  testing_support::RawConn c(80);
  c.Send("GET /long/ HTTP/1.1\r\nHost: x\r\n\r\nGET /empty/ HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply first = Split(c.ReadResponse());
  EXPECT_EQ(first.body, chunked);
  Reply second = Split(c.ReadResponse());
  EXPECT_EQ(second.body, "<pre>\n</pre>\n");
  EXPECT_FALSE(c.closed());
}

TEST_F(Listing, HeadOfAListing) {
  testing_support::RawConn c(80);
  // A long listing: no length is known, none is sent, and the connection stays open.
  c.Send("HEAD /long/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(c.ReadResponse(true)),
            std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: ") +
                kLastModified + "\r\nDate: <date>\r\n\r\n");
  // A short one is measured in the reply buffer and gets its length.
  c.Send("HEAD /order/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(c.ReadResponse(true)),
            std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: ") +
                kLastModified + "\r\nDate: <date>\r\nContent-Length: " + std::to_string(kOrderListing.size()) +
                "\r\n\r\n");
  c.Send("GET /empty/ HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply after = Split(c.ReadResponse());
  EXPECT_TRUE(after.head.starts_with("HTTP/1.1 200 OK\r\n")) << after.head;
  EXPECT_EQ(after.body, "<pre>\n</pre>\n");
  EXPECT_FALSE(c.closed());

  // HEAD needs no length to end, so an HTTP/1.0 client may keep its connection.
  testing_support::RawConn old(80);
  old.Send("HEAD /long/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(old.ReadResponse(true)),
            std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: ") +
                kLastModified + "\r\nDate: <date>\r\nConnection: keep-alive\r\n\r\n");
  old.Send("GET /empty/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(testing_support::MaskDate(old.ReadAll()),
            std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: ") +
                kOtherLastModified + "\r\nDate: <date>\r\nContent-Length: 13\r\n\r\n<pre>\n</pre>\n");
  EXPECT_TRUE(old.closed());
}

TEST_F(Listing, OnlyIfModifiedSinceCountsForAListing) {
  const std::string lm = kLastModified;
  const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\nConnection: close\r\n\r\n";
  const std::string listing = ListingReply(kOrderListing, kLastModified);
  struct Case {
    const char* method;
    std::string headers;
    std::string expected;
  } cases[] = {
      // The 304 of a listing carries no Last-Modified.
      {"GET", "If-Modified-Since: " + lm + "\r\n", not_modified},
      {"HEAD", "If-Modified-Since: " + lm + "\r\n", not_modified},
      {"GET", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", not_modified},
      {"GET", "If-Modified-Since: Thu Mar  4 10:15:30 2021\r\n", not_modified},
      {"GET", std::string("If-Modified-Since: ") + kSecondEarlier + "\r\n", listing},
      {"GET", "If-Modified-Since: soon\r\n", listing},
      {"POST", "If-Modified-Since: " + lm + "\r\n", listing},
      {"GET", "If-None-Match: *\r\n", listing},
      {"GET", "If-Match: \"tag\"\r\n", listing},
      {"GET", std::string("If-Unmodified-Since: ") + kSecondEarlier + "\r\n", listing},
      {"GET", "Range: bytes=0-9\r\n", listing},
      {"GET", "Range: bytes=0-1,4-5\r\n", listing},
      {"GET", "Range: bytes=9999-\r\n", listing},
      {"GET", "Range: bytes=0-9\r\nIf-Range: " + lm + "\r\n", listing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + "\n" + c.headers);
    Reply r = Fetch(Get("/order/", c.headers, c.method));
    EXPECT_EQ(r.head + r.body, c.expected);
  }
  // A directory dated at the epoch has no time to compare with.
  Reply epoch = Fetch(Get("/epoch/", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"));
  EXPECT_EQ(epoch.head + epoch.body, ListingReply("<pre>\n</pre>\n", nullptr));
}

}  // namespace
