#pragma once
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace srv {

class Handler;
struct ConnState;

// One event loop thread. Connections on it borrow their working state (buffers, request,
// reply) from its pool while a request is in progress, so an idle connection holds none.
class Worker {
 public:
  Worker();
  ~Worker();
  asio::io_context& context() { return ctx_; }
  std::unique_ptr<ConnState> Acquire();
  void Release(std::unique_ptr<ConnState> st);

 private:
  asio::io_context ctx_;
  std::vector<std::unique_ptr<ConnState>> pool_;
};

// Thrown by a handler that cannot go on; the connection logs it and ends.
class HandlerFailure : public std::runtime_error {
 public:
  HandlerFailure(const std::string& what, std::string trace)
      : std::runtime_error(what), trace_(std::move(trace)) {}
  const std::string& trace() const { return trace_; }

 private:
  std::string trace_;
};

// Serves one accepted connection until it ends. `handler` answers every request except the
// server's own OPTIONS "*".
asio::awaitable<void> ServeConnection(Worker& worker, asio::ip::tcp::socket socket,
                                      Handler* handler);

// host:port of an endpoint, IPv6 hosts in brackets, IPv4-mapped addresses in IPv4 form.
std::string FormatEndpoint(const asio::ip::tcp::endpoint& ep);

}  // namespace srv
