// The accept loop's three kinds of failure, driven through the accept seam.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/system.h"
#include "server_fixture.h"

namespace {

TEST(AcceptLoop, TemporaryFailuresBackOffPeerResetsAreSilentOthersEndServing) {
  itest::Server();  // standard error already goes to the log file
  srv::Router router;
  srv::StaticFileHandler files{"./"};
  router.Register("/", &files);
  srv::HttpServer server(":0", &router);
  std::string error;
  ASSERT_TRUE(server.Listen(error)) << error;
  const unsigned short port = server.port();

  // The script of results the seam hands out before each real accept: first two resets of
  // pending connections, then three temporary failures, one real connection, one more
  // temporary failure, and finally a failure that ends serving.
  std::vector<int> script = {ECONNABORTED, ECONNRESET, EMFILE, ENFILE, EINTR, 0, ENOBUFS, EBADF};
  std::size_t step = 0;
  server.set_accept_for_testing([&](int listener, std::error_code& ec) {
    int code = step < script.size() ? script[step] : EBADF;
    if (code == 0) {
      // The real connection: until the client has connected, the step waits for it.
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return srv::HttpServer::kWouldBlock;
      ++step;
      return fd;
    }
    ++step;
    ec = std::error_code(code, std::system_category());
    return -1;
  });

  std::size_t before = itest::ReadLog().size();
  std::string result;
  std::thread serving([&] { result = server.Serve(); });
  {
    testing_support::RawConn c(port);
    c.Send("GET /ten.txt HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(c.ReadAll().ends_with("0123456789"));
  }
  serving.join();
  EXPECT_EQ(result, "accept tcp [::]:" + std::to_string(port) + ": accept4: Bad file descriptor");

  std::string log = itest::ReadLog().substr(before);
  const std::string prefix = "http: Accept error: accept tcp [::]:" + std::to_string(port) + ": accept4: ";
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < log.size();) {
    std::size_t nl = log.find('\n', pos);
    std::string line = log.substr(pos, nl - pos);
    if (line.find("http: Accept error") != std::string::npos) lines.push_back(line.substr(20));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_EQ(lines[0], prefix + "Too many open files; retrying in 5ms");
  EXPECT_EQ(lines[1], prefix + "Too many open files in system; retrying in 10ms");
  EXPECT_EQ(lines[2], prefix + "Interrupted system call; retrying in 20ms");
  // A successful accept starts the delay over.
  EXPECT_EQ(lines[3], prefix + "No buffer space available; retrying in 5ms");
}

TEST(AcceptLoop, DelaysDoubleUpToOneSecondAndStayThere) {
  itest::Server();
  srv::HttpServer server(":0", &itest::Server().router);
  std::string error;
  ASSERT_TRUE(server.Listen(error)) << error;
  int calls = 0;
  server.set_accept_for_testing([&](int, std::error_code& ec) {
    ec = std::error_code(++calls <= 11 ? EAGAIN : EINVAL, std::system_category());
    return -1;
  });
  std::size_t before = itest::ReadLog().size();
  server.Serve();
  std::string log = itest::ReadLog().substr(before);
  std::vector<std::string> delays;
  std::regex re("retrying in ([0-9]+m?s)\n");
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) delays.push_back((*it)[1]);
  EXPECT_EQ(delays, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms",
                                              "1s", "1s", "1s"}));
}

// A stream of new connections that never lets up must not hold up the connections the loop
// already has: here the accept seam hands out fresh connections for as long as the test
// wants, and a keep-alive client asks in the middle of it.
TEST(AcceptLoop, AFloodOfConnectionsHoldsUpNobodyElse) {
  itest::Server();
  srv::HttpServer server(":0", &itest::Server().router);
  std::string error;
  ASSERT_TRUE(server.Listen(error)) << error;
  const unsigned short port = server.port();
  std::atomic<bool> flood{false}, stop{false};
  std::atomic<int> handed{0};
  server.set_accept_for_testing([&](int listener, std::error_code& ec) {
    if (stop) {
      ec = std::error_code(EBADF, std::system_category());
      return -1;
    }
    if (!flood) {  // the keep-alive client, which is the first connection and so stays here
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return srv::HttpServer::kWouldBlock;
      flood = true;
      return fd;
    }
    // A connection whose request is already there and whose client has gone.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      ec = std::error_code(errno, std::system_category());
      return -1;
    }
    const char request[] = "GET /ten.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (::send(pair[1], request, sizeof request - 1, MSG_NOSIGNAL) < 0) {}
    ::close(pair[1]);
    ++handed;
    return pair[0];
  });
  std::thread serving([&] { server.Serve(); });
  {
    testing_support::RawConn keep(port);
    while (!flood) std::this_thread::yield();
    while (handed < 1000) std::this_thread::yield();
    keep.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = keep.ReadResponse(false, std::chrono::seconds(20));
    const bool during_flood = !stop;
    stop = true;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n0123456789")) << reply;
    EXPECT_TRUE(during_flood);
  }
  serving.join();
}

// A client that keeps its connection full of pipelined requests must not keep its loop from
// the other connections: a second client on the same loop is answered while the first goes on.
TEST(AcceptLoop, AClientThatNeverPausesHoldsUpNobodyElse) {
  itest::Server();
  srv::HttpServer server(":0", &itest::Server().router);
  std::string error;
  ASSERT_TRUE(server.Listen(error)) << error;
  const unsigned short port = server.port();
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  server.set_accept_for_testing([&](int listener, std::error_code& ec) {
    if (stop) {
      ec = std::error_code(EBADF, std::system_category());
      return -1;
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return srv::HttpServer::kWouldBlock;
    ++accepted;
    return fd;
  });
  std::thread serving([&] { server.Serve(); });
  auto accepted_at_least = [&](int n) {
    while (accepted < n) std::this_thread::yield();
  };
  const std::string request = "GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n";

  // Connections go to the loops in turn, the first to the loop that accepts: between the two
  // clients come as many others as there are other loops, so that both land on that loop.
  testing_support::RawConn busy(port);
  busy.Send(request);
  accepted_at_least(1);
  const int loops = static_cast<int>(srv::platform::UsableProcessors());
  std::vector<std::unique_ptr<testing_support::RawConn>> others;
  for (int i = 1; i < loops; ++i) {
    others.push_back(std::make_unique<testing_support::RawConn>(port));
    others.back()->Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    accepted_at_least(1 + i);
  }

  // Requests that take a while each, so that the client always has more waiting.
  std::atomic<bool> flooding{true};
  std::atomic<long> replied{0};
  std::thread writer([&] {
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "GET /test/sleep?1 HTTP/1.1\r\nHost: x\r\n\r\n";
    while (flooding) {
      if (::send(busy.fd(), many.data(), many.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  std::thread reader([&] {
    std::vector<char> sink(1 << 20);
    while (flooding) {
      long n = ::recv(busy.fd(), sink.data(), sink.size(), 0);
      if (n <= 0) break;
      replied += n;
    }
  });
  while (replied < 10000) std::this_thread::yield();

  testing_support::RawConn quiet(port);
  const long before = replied;
  quiet.Send(request);
  std::string reply = quiet.ReadResponse(false, std::chrono::seconds(20));
  // Counted in the busy client's replies (about 120 bytes each), not in time: the other
  // client waits for a few dozen of them, not for as long as the busy one keeps going.
  const long meanwhile = replied - before;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n0123456789")) << reply;
  EXPECT_LT(meanwhile, 500 * 120);

  flooding = false;
  ::shutdown(busy.fd(), SHUT_RDWR);
  writer.join();
  reader.join();
  stop = true;
  testing_support::RawConn last(port);  // wakes the accept loop, which then stops
  last.Send(request);
  serving.join();
}

// Options set on the listener reach accepted sockets without a call per connection where the
// system passes them on; either way every connection ends up with them.
TEST(AcceptLoop, EveryConnectionGetsNoDelayAndKeepAliveOptions) {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor(ctx, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  srv::platform::PrepareListener(acceptor.native_handle());
  for (int round = 0; round < 2; ++round) {
    asio::ip::tcp::socket client(ctx);
    client.connect(acceptor.local_endpoint());
    // The listener hands a connection over once its first bytes are there.
    client.write_some(asio::buffer("G", 1));
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    srv::platform::SetConnectionOptions(fd);
    struct {
      int level, name, want;
    } opts[] = {{IPPROTO_TCP, TCP_NODELAY, 1}, {SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPIDLE, 15},
                {IPPROTO_TCP, TCP_KEEPINTVL, 15}};
    for (const auto& o : opts) {
      int value = 0;
      socklen_t len = sizeof value;
      ASSERT_EQ(::getsockopt(fd, o.level, o.name, &value, &len), 0);
      EXPECT_EQ(value, o.want) << "round " << round << " option " << o.name;
    }
    ::close(fd);
  }
}

TEST(AcceptLoop, DelayTextFormats) {
  EXPECT_EQ(srv::FormatDelay(std::chrono::milliseconds(5)), "5ms");
  EXPECT_EQ(srv::FormatDelay(std::chrono::milliseconds(640)), "640ms");
  EXPECT_EQ(srv::FormatDelay(std::chrono::milliseconds(1000)), "1s");
}

}  // namespace
