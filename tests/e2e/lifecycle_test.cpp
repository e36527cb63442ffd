// The built executable: start-up, the fatal line, both address families, and the replies
// that need no file content.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "e2e_fixture.h"

namespace {

using namespace std::chrono_literals;

void Populate(const std::filesystem::path& d) {
  e2e::WriteFile(d / "hello.txt", "hello, world\n");
  std::filesystem::create_directory(d / "docs");
  e2e::WriteFile(d / "docs" / "index.html", "<p>docs</p>\n");
  std::filesystem::create_directory(d / "my dir");
}

e2e::RunningServer& Server() {
  static e2e::RunningServer s("life", Populate);
  return s;
}

// A socket bound to port 80 on both families, or -1.
int BindPort80() {
  int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(80);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(holder);
    return -1;
  }
  return holder;
}

TEST(Lifecycle, PortInUseGivesOneLineAndStatusOne) {
  e2e::EnterPrivateNetwork();
  // Hold port 80 on both families, as another server would.
  int holder = BindPort80();
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::listen(holder, 16), 0);

  std::filesystem::path dir = e2e::MakeTempDir("busy");
  e2e::ServerProcess proc(dir);
  EXPECT_EQ(proc.WaitExit(), 1);
  std::string err = proc.Stderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                  "listen tcp :80: bind: ([^\n]+)\n")))
      << err;
  if (e2e::IsWindows()) {
    // Windows: "Only one usage of each socket address ..."; Wine has no text for this code.
    EXPECT_TRUE(m[1].str().find("address") != std::string::npos || m[1].str() == "winapi error #10048") << err;
  } else {
    EXPECT_EQ(m[1].str(), "Address already in use");
  }
  EXPECT_EQ(proc.Stdout(), "");
  ::close(holder);
}

// A socket that holds the port without listening (bound only, or the closing connections
// of a program that did not set the address-reuse option) lets go of it soon: a server
// started meanwhile waits for it instead of failing.
TEST(Lifecycle, PortHeldByNoListenerIsTakenOnceFree) {
  if (e2e::IsWindows()) GTEST_SKIP() << "only the POSIX build can tell such a port from one in use";
  e2e::EnterPrivateNetwork();
  int holder = BindPort80();
  ASSERT_GE(holder, 0);

  std::filesystem::path dir = e2e::MakeTempDir("held");
  e2e::WriteFile(dir / "hello.txt", "hello, world\n");
  e2e::ServerProcess proc(dir);
  std::this_thread::sleep_for(500ms);
  ::close(holder);
  ASSERT_TRUE(proc.WaitReady(10s)) << proc.Stderr();
  EXPECT_TRUE(e2e::Exchange("GET /hello.txt HTTP/1.0\r\n\r\n").ends_with("hello, world\n"));
  EXPECT_EQ(proc.Stderr(), "");
}

// Whether the system keeps a connection of local port 80 in its closing wait (TIME_WAIT).
bool Port80HasTimeWait() {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string sl, local, remote, state;
    std::string line;
    std::getline(f, line);  // column titles
    while (f >> sl >> local >> remote >> state) {
      if (local.ends_with(":0050") && state == "06") return true;
      std::getline(f, line);
    }
  }
  return false;
}

// A server closes the connections it ends first, so the system keeps them in their closing
// wait for a minute after it is gone. A server started meanwhile must still get the port.
TEST(Lifecycle, RestartsAtOnceAfterClosingConnections) {
  if (e2e::IsWindows()) GTEST_SKIP() << "the Windows build leaves the port's rules to the system";
  e2e::EnterPrivateNetwork();
  std::filesystem::path first_dir = e2e::MakeTempDir("first");
  e2e::WriteFile(first_dir / "hello.txt", "hello, world\n");
  {
    e2e::ServerProcess first(first_dir);
    ASSERT_TRUE(first.WaitReady(10s)) << first.Stderr();
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(e2e::Exchange("GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                      .ends_with("hello, world\n"));
  }
  ASSERT_TRUE(Port80HasTimeWait()) << "the fixture left no closed connection waiting on port 80";

  std::filesystem::path second_dir = e2e::MakeTempDir("second");
  e2e::WriteFile(second_dir / "hello.txt", "hello again\n");
  e2e::ServerProcess second(second_dir);
  ASSERT_TRUE(second.WaitReady(10s)) << second.Stderr();
  EXPECT_TRUE(e2e::Exchange("GET /hello.txt HTTP/1.0\r\n\r\n").ends_with("hello again\n"));
  EXPECT_EQ(second.Stderr(), "");
}

TEST(Lifecycle, BothAddressFamiliesAreServed) {
  Server();
  for (bool v6 : {false, true}) {
    std::string reply = e2e::Exchange("GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", v6);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nhello, world\n")) << reply;
  }
}

// A connection that stays silent is held back by the system until it speaks (about a
// second at most); its client is served once it asks, and holds nobody else up meanwhile.
TEST(Lifecycle, QuietClientsAreServedOnceTheyAsk) {
  Server();
  testing_support::RawConn quiet4(80, false);
  testing_support::RawConn quiet6(80, true);
  EXPECT_TRUE(e2e::Exchange("GET /hello.txt HTTP/1.0\r\n\r\n").ends_with("hello, world\n"));
  std::this_thread::sleep_for(1500ms);
  for (testing_support::RawConn* c : {&quiet4, &quiet6}) {
    c->Send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = c->ReadResponse();
    EXPECT_TRUE(reply.ends_with("\r\n\r\nhello, world\n")) << reply;
  }
}

TEST(Lifecycle, RedirectsAndErrorReplies) {
  Server();
  struct Case {
    const char* request;
    std::string expected;
  } cases[] = {
      {"GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Date: <date>\r\nContent-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n"},
      {"GET /a%5Cb HTTP/1.0\r\n\r\n",
       "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
       "nosniff\r\nDate: <date>\r\nContent-Length: 26\r\n\r\n500 Internal Server Error\n"},
      {"GET /docs?a=b HTTP/1.0\r\n\r\n",
       "HTTP/1.0 301 Moved Permanently\r\nLocation: docs/?a=b\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"GET /my%20dir HTTP/1.0\r\n\r\n",
       "HTTP/1.0 301 Moved Permanently\r\nLocation: my dir/\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"GET /hello.txt/ HTTP/1.0\r\n\r\n",
       "HTTP/1.0 301 Moved Permanently\r\nLocation: ../hello.txt\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"GET /docs/index.html HTTP/1.0\r\n\r\n",
       "HTTP/1.0 301 Moved Permanently\r\nLocation: ./\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
      {"GET /x/../hello.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /hello.txt\r\n"
       "Date: <date>\r\nContent-Length: 45\r\n\r\n<a href=\"/hello.txt\">Moved Permanently</a>.\n\n"},
      {"GET /C:/Windows/win.ini HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Date: <date>\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(e2e::Exchange(c.request), c.expected) << c.request;
}

// The canonical-slash redirects write the name as decoded, but never so that the client
// would read it as another target: a scheme, a query, a fragment, a second decoding or a
// trimmed header value.
TEST(Lifecycle, RedirectsKeepOddNamesTheirOwn) {
  if (e2e::IsWindows()) GTEST_SKIP() << "these names exist only on a POSIX file system";
  const std::filesystem::path d = Server().dir;
  for (const char* name : {"q?x", "dir:colon", "pct%41dir", "a#b"}) std::filesystem::create_directory(d / name);
  e2e::WriteFile(d / "trail ", "t");
  const struct {
    const char* path;
    const char* location;
  } cases[] = {
      {"/q%3Fx", "q%3Fx/"},
      {"/dir:colon", "./dir:colon/"},
      {"/pct%2541dir?v=1", "pct%2541dir/?v=1"},
      {"/a%23b", "a%23b/"},
      {"/trail%20/", "../trail%20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e2e::Exchange(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n"),
              std::string("HTTP/1.0 301 Moved Permanently\r\nLocation: ") + c.location +
                  "\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n")
        << c.path;
  }
}

TEST(Lifecycle, SpecialFilesNeverStallTheServer) {
  if (e2e::IsWindows()) GTEST_SKIP() << "named pipes in the tree are a POSIX matter";
  Server();
  ASSERT_EQ(::mkfifo((Server().dir / "pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((Server().dir / "pipe").c_str(), 0644), 0);
  // Nobody writes to either pipe: opening or reading them must not hold the request up.
  EXPECT_EQ(e2e::Exchange("GET /pipe.txt HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  std::string sniffed = e2e::Exchange("GET /pipe HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(sniffed.ends_with("\r\n\r\nseeker can't seek\n")) << sniffed;
  EXPECT_TRUE(e2e::Exchange("GET /hello.txt HTTP/1.0\r\n\r\n").ends_with("hello, world\n"));
}

TEST(Lifecycle, NothingOnStandardOutputOrError) {
  Server();
  e2e::Exchange("GET /hello.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(Server().proc->Stdout(), "");
  EXPECT_EQ(Server().proc->Stderr(), "");
}

}  // namespace
