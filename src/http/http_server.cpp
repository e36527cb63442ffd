#include "http/http_server.h"

#include <asio/ip/v6_only.hpp>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>

#include <cerrno>
#endif

#include "http/connection.h"
#include "http/task.h"
#include "log/stderr_logger.h"
#include "platform/loop_pass.h"
#include "platform/net.h"
#include "platform/system.h"

namespace srv {

using asio::ip::tcp;

namespace {

std::string CallFailure(const char* call, const std::error_code& ec) {
  return std::string(call) + ": " + platform::SystemErrorMessage(ec.value());
}

// Whether one IPv6 socket can take IPv4 clients too: it must bind the IPv4 loopback in its
// mapped form with the IPv6-only option off.
bool SupportsMappedV4(asio::io_context& ctx) {
  std::error_code ec;
  tcp::acceptor probe(ctx);
  probe.open(tcp::v6(), ec);
  if (ec) return false;
  probe.set_option(asio::ip::v6_only(false), ec);
  if (ec) return false;
  asio::ip::address_v6 mapped = asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::address_v4::loopback());
  probe.bind(tcp::endpoint(mapped, 0), ec);
  return !ec;
}

bool SupportsV4(asio::io_context& ctx) {
  std::error_code ec;
  tcp::socket s(ctx);
  s.open(tcp::v4(), ec);
  return !ec;
}

enum class AfterAcceptFailure { kRetry, kWait, kStop };

// Decides on a failed accept. A temporary failure lengthens `delay` (5 ms, doubling, at most
// 1 s), which the caller then waits, and is logged; one that ends serving leaves its text
// in `text`.
AfterAcceptFailure OnAcceptFailure(const std::error_code& ec, const std::string& local,
                                   std::chrono::milliseconds& delay, std::string& text) {
  text = "accept tcp " + local + ": " + CallFailure(platform::AcceptCallName(), ec);
  switch (platform::ClassifyAcceptError(ec)) {
    case platform::AcceptErrorClass::kPeerReset:
      return AfterAcceptFailure::kRetry;
    case platform::AcceptErrorClass::kTemporary:
      delay = delay.count() == 0 ? std::chrono::milliseconds{5} : delay * 2;
      if (delay > std::chrono::seconds{1}) delay = std::chrono::seconds{1};
      StderrLogger::Print("http: Accept error: " + text + "; retrying in " + FormatDelay(delay));
      return AfterAcceptFailure::kWait;
    case platform::AcceptErrorClass::kFatal:
      break;
  }
  return AfterAcceptFailure::kStop;
}

void StartConnection(void* worker, platform::EventLoop&, platform::NativeSocket s) {
  static_cast<Worker*>(worker)->Start(s);
}

}  // namespace

std::string FormatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

std::string FormatDelay(std::chrono::milliseconds d) {
  if (d.count() >= 1000 && d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

HttpServer::HttpServer(std::string address, Handler* handler)
    : address_(std::move(address)), handler_(handler), acceptor_(listen_ctx_) {
#ifdef _WIN32
  accept_ = [](tcp::acceptor& a, tcp::socket& s, std::error_code& ec) { a.accept(s, ec); };
#else
  accept_ = [](int listener, std::error_code& ec) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    ec = std::error_code(errno, std::system_category());
    return -1;
  };
#endif
}

#ifdef _WIN32
HttpServer::~HttpServer() {
  // Serving never ends but by a failure, after which the process exits.
  for (auto& t : threads_) t.detach();
}
#else
namespace {
void StopLoop(void*, platform::EventLoop& loop, int) { loop.Stop(); }
}  // namespace

HttpServer::~HttpServer() {
  // The other loops stop and are waited for: none may run on once its worker is gone.
  for (std::size_t i = 1; i < workers_.size(); ++i) workers_[i]->loop().Adopt(-1, &StopLoop, nullptr);
  for (auto& t : threads_) t.join();
}
#endif

unsigned short HttpServer::port() const { return port_; }

namespace {
constexpr int kBindTries = 50;
constexpr std::chrono::milliseconds kBindPause{100};
}  // namespace

bool HttpServer::Listen(std::string& error) {
  const std::string prefix = "listen tcp " + address_ + ": ";
  std::size_t colon = address_.rfind(':');
  unsigned long port = colon == std::string::npos ? 0 : std::stoul(address_.substr(colon + 1));

  std::error_code ec;
  bool use_v6 = SupportsMappedV4(listen_ctx_) || !SupportsV4(listen_ctx_);
  if (use_v6) {
    acceptor_.open(tcp::v6(), ec);
    if (ec) return error = prefix + CallFailure("socket", ec), false;
    std::error_code ignored;
    acceptor_.set_option(asio::ip::v6_only(false), ignored);
  } else {
    acceptor_.open(tcp::v4(), ec);
    if (ec) return error = prefix + CallFailure("socket", ec), false;
  }
#ifndef _WIN32
  // Connections this server ends are closed from its side first, so the system keeps each in
  // its closing wait for a minute. Here that option only lets a new listener bind past those
  // leftovers (and only when they came from a socket that set it too); a port another
  // listener holds stays taken. On Windows the same option would let a second server take
  // the port over a live one, so it is left off there.
  std::error_code reuse_ignored;
  acceptor_.set_option(asio::socket_base::reuse_address(true), reuse_ignored);
#endif
  const tcp::endpoint any(use_v6 ? asio::ip::address(asio::ip::address_v6::any())
                                 : asio::ip::address(asio::ip::address_v4::any()),
                          static_cast<unsigned short>(port));
  // The port can be held for a moment by a socket that does not listen (bound only, or a
  // closing connection of a program without the option above): with no listener there, the
  // bind is tried again for a few seconds before the port counts as taken.
  for (int tries = 0;; ++tries) {
    acceptor_.bind(any, ec);
    if (ec != asio::error::address_in_use || tries == kBindTries || platform::PortHasListener(any.port())) break;
    std::this_thread::sleep_for(kBindPause);
  }
  if (ec) {
    error = prefix + CallFailure("bind", ec);
    std::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor_.close(ignored);
    error = prefix + CallFailure("listen", ec);
    return false;
  }
  port_ = acceptor_.local_endpoint(ec).port();
#ifndef _WIN32
  platform::PrepareListener(acceptor_.native_handle());
#endif
  return true;
}

#ifdef _WIN32
std::string HttpServer::Serve() {
  unsigned n = platform::UsableProcessors();
  for (unsigned i = 0; i < n; ++i) {
    workers_.push_back(std::make_unique<Worker>(handler_));
    Worker* w = workers_.back().get();
    threads_.emplace_back([w] { w->Run(); });
  }
  std::error_code ep_ec;
  const std::string local = FormatEndpoint(acceptor_.local_endpoint(ep_ec));
  std::chrono::milliseconds delay{0};
  std::size_t next = 0;
  for (;;) {
    Worker& worker = *workers_[next];
    tcp::socket socket(worker.loop().io());
    std::error_code ec;
    accept_(acceptor_, socket, ec);
    if (!ec) {
      delay = std::chrono::milliseconds{0};
      next = (next + 1) % workers_.size();
      platform::SetConnectionOptions(socket);
      worker.loop().Adopt(std::move(socket), &StartConnection, &worker);
      continue;
    }
    std::string text;
    switch (OnAcceptFailure(ec, local, delay, text)) {
      case AfterAcceptFailure::kRetry:
        continue;
      case AfterAcceptFailure::kWait:
        std::this_thread::sleep_for(delay);
        continue;
      case AfterAcceptFailure::kStop:
        break;
    }
    acceptor_.close(ec);
    return text;
  }
}

#else

namespace {

// Runs on the first worker's loop: accepting there costs a new connection no hand-off when
// it stays on that loop, which it always does on one processor.
Task<void> AcceptConnections(HttpServer::AcceptFn& accept, platform::Socket& listener,
                             std::vector<std::unique_ptr<Worker>>& workers, const std::string& local,
                             std::string& result) {
  Worker& home = *workers[0];
  std::chrono::milliseconds delay{0};
  std::size_t next = 0;
  // New connections that keep coming must not keep the loop from the ones it already has:
  // after this many in a row, the loop handles what else is waiting before accepting more.
  constexpr int kAcceptsPerTurn = 64;
  int in_turn = 0;
  for (;;) {
    std::error_code ec;
    int fd = accept(listener.native(), ec);
    if (fd >= 0) {
      delay = std::chrono::milliseconds{0};
      platform::SetConnectionOptions(fd);
      Worker& worker = *workers[next];
      next = (next + 1) % workers.size();
      if (&worker == &home) {
        worker.Start(fd);
      } else {
        worker.loop().Adopt(fd, &StartConnection, &worker);
      }
      if (++in_turn == kAcceptsPerTurn) {
        in_turn = 0;
        co_await listener.Turn();
      }
      continue;
    }
    in_turn = 0;
    if (fd == HttpServer::kWouldBlock) {
      listener.MarkDrained();
      co_await listener.Readable();
      continue;
    }
    switch (OnAcceptFailure(ec, local, delay, result)) {
      case AfterAcceptFailure::kRetry:
        continue;
      case AfterAcceptFailure::kWait:
        co_await listener.Sleep(static_cast<int>(delay.count()));
        continue;
      case AfterAcceptFailure::kStop:
        break;
    }
    home.loop().Stop();
    co_return;
  }
}

}  // namespace

std::string HttpServer::Serve() {
  unsigned n = platform::UsableProcessors();
  for (unsigned i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>(handler_));
  for (unsigned i = 1; i < n; ++i) {
    Worker* w = workers_[i].get();
    threads_.emplace_back([w] { w->Run(); });
  }
  std::error_code ec;
  const std::string local = FormatEndpoint(acceptor_.local_endpoint(ec));
  // The listener's descriptor passes to the loop, which waits for connections without
  // blocking.
  acceptor_.native_non_blocking(true, ec);
  platform::Socket listener(workers_[0]->loop(), acceptor_.release(ec));
  std::string result;
  // Connections already waiting are served before the loop first waits: as part of its
  // first pass.
  platform::BeginPasses();
  Spawn(AcceptConnections(accept_, listener, workers_, local, result));
  workers_[0]->Run();
  return result;
}

#endif

std::string HttpServer::Run() {
  std::string error;
  if (!Listen(error)) return error;
  return Serve();
}

}  // namespace srv
