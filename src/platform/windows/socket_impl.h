#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/loop_pass.h"

namespace srv::platform {

class File;
class Socket;
// An accepted socket on its way to the loop that will own it.
using NativeSocket = std::shared_ptr<asio::ip::tcp::socket>;

// One I/O completion port run by one thread.
class EventLoop {
 public:
  using AdoptFn = void (*)(void* ctx, EventLoop& loop, NativeSocket s);

  EventLoop() : io_(1) {}
  void Run();
  asio::io_context& io() { return io_; }
  // From any thread; the socket must have been made on io().
  void Adopt(asio::ip::tcp::socket&& s, AdoptFn fn, void* ctx);

 private:
  asio::io_context io_;
};

class Socket {
 public:
  Socket(EventLoop& loop, NativeSocket s);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  struct ReadOp {
    Socket* s;
    char* buf;
    std::size_t n;
    std::int64_t result = 0;
    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<> h);
    std::int64_t await_resume() { return result; }
  };
  struct WriteOp {
    Socket* s;
    const char* p;
    std::size_t n;
    bool ok = true;
    bool await_ready() { return n == 0; }
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() { return ok; }
  };
  struct SendFileOp {
    Socket* s;
    File* file;
    std::int64_t offset, length, sent = 0;
    std::int64_t chunk = 0;
    std::coroutine_handle<> h;
    bool await_ready() { return length <= 0; }
    void await_suspend(std::coroutine_handle<> handle);
    std::int64_t await_resume() { return sent; }
    void Next();
  };
  // Lets the loop run the handlers already waiting, then resumes.
  struct TurnOp {
    Socket* s;
    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      asio::post(s->loop_->io(), [h] { h.resume(); });
    }
    void await_resume() {}
  };
  struct SleepOp {
    asio::steady_timer timer;
    int ms;
    bool await_ready() { return ms <= 0; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() {}
  };

  ReadOp Read(char* buf, std::size_t n) { return ReadOp{this, buf, n, 0}; }
  WriteOp Write(const char* p, std::size_t n) { return WriteOp{this, p, n, true}; }
  SendFileOp SendFile(File& f, std::int64_t off, std::int64_t len) { return SendFileOp{this, &f, off, len, 0, 0, {}}; }
  SleepOp Sleep(int ms) { return SleepOp{asio::steady_timer(loop_->io()), ms}; }
  TurnOp Turn() { return TurnOp{this}; }
  std::int64_t TryRead(char* buf, std::size_t n);
  bool failed() const { return failed_; }
  bool drained() const { return drained_; }
  // No pass keeps anything here, so arrival times are never asked for.
  std::int64_t last_arrival() const { return kArrivalUnknown; }

  void WhenReadable(void (*fn)(void*), void* ctx);
  void ShutdownSend();
  void Close();
  std::string PeerAddress() const;

 private:
  EventLoop* loop_;
  asio::ip::tcp::socket sock_;
  bool failed_ = false;
  bool drained_ = true;
};

}  // namespace srv::platform
