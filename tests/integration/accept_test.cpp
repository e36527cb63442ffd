// The accept loop's three kinds of failure, driven through the accept seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "server_fixture.h"

namespace {

using asio::ip::tcp;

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
  server.set_accept_for_testing([&](tcp::acceptor& a, tcp::socket& s, std::error_code& ec) {
    int code = step < script.size() ? script[step] : EBADF;
    ++step;
    if (code == 0) {
      a.accept(s, ec);
    } else {
      ec = std::error_code(code, std::system_category());
    }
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
  server.set_accept_for_testing([&](tcp::acceptor&, tcp::socket&, std::error_code& ec) {
    ec = std::error_code(++calls <= 11 ? EAGAIN : EINVAL, std::system_category());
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

TEST(AcceptLoop, DelayTextFormats) {
  EXPECT_EQ(srv::FormatDelay(std::chrono::milliseconds(5)), "5ms");
  EXPECT_EQ(srv::FormatDelay(std::chrono::milliseconds(640)), "640ms");
  EXPECT_EQ(srv::FormatDelay(std::chrono::milliseconds(1000)), "1s");
}

}  // namespace
