#pragma once
#include <asio/io_context.hpp>
#include <chrono>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace srv {

class Handler;
class Worker;

// Listens on one TCP address and serves every connection on it until accepting fails for
// good. Connections are spread over one event loop per usable processor; on Linux the first
// loop runs on the serving thread and accepts them.
class HttpServer {
 public:
  // `address` is ":PORT" (every local address). A null handler means the process-wide Router.
  explicit HttpServer(std::string address, Handler* handler = nullptr);
  // Only once Serve has returned (or was never called).
  ~HttpServer();

  // Listens, then serves; returns the text of the failure that ended serving.
  std::string Run();

  // The two halves of Run, for callers that need the port in between.
  bool Listen(std::string& error);
  std::string Serve();
  unsigned short port() const;

  // Replaces the accept call (fault injection in tests).
#ifdef _WIN32
  using AcceptFn = std::function<void(asio::ip::tcp::acceptor&, asio::ip::tcp::socket&, std::error_code&)>;
#else
  // Takes one pending connection from the non-blocking listener: its descriptor, in
  // non-blocking mode; kWouldBlock when none is pending; -1 with `ec` set on failure.
  static constexpr int kWouldBlock = -2;
  using AcceptFn = std::function<int(int listener, std::error_code& ec)>;
#endif
  void set_accept_for_testing(AcceptFn fn) { accept_ = std::move(fn); }

 private:
  std::string address_;
  Handler* handler_;
  asio::io_context listen_ctx_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  AcceptFn accept_;
  unsigned short port_ = 0;
};

// host:port of an endpoint, IPv6 hosts in brackets, IPv4-mapped addresses in IPv4 form.
std::string FormatEndpoint(const asio::ip::tcp::endpoint& ep);

// "5ms", "640ms", "1s": a back-off delay as the log shows it.
std::string FormatDelay(std::chrono::milliseconds d);

}  // namespace srv
