#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/loop_pass.h"

namespace srv::platform {

class File;
class Socket;
using NativeSocket = int;

// One epoll instance run by one thread. Sockets are registered once, edge-triggered, for
// both directions; their readiness is remembered so that no system call is spent on waits.
class EventLoop {
 public:
  using AdoptFn = void (*)(void* ctx, EventLoop& loop, int fd);

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs until Stop() is called on the loop's thread.
  void Run();
  void Stop() { stopped_ = true; }
  asio::io_context& io() { return io_; }
  // From any thread: calls fn(ctx, loop, fd) on the loop's thread.
  void Adopt(int fd, AdoptFn fn, void* ctx);

  // Loop-thread internals used by Socket: adds the socket, or changes what it waits for.
  void Watch(Socket* s, int fd, bool add, bool writable);
  struct Timer {
    std::int64_t deadline_ms;
    std::coroutine_handle<> h;
    bool operator>(const Timer& o) const { return deadline_ms > o.deadline_ms; }
  };
  void AddTimer(int ms, std::coroutine_handle<> h);
  // Continues a socket's operation after the events of this pass (a long send takes turns).
  void Defer(Socket* s) { deferred_.push_back(s); }
  void Undefer(Socket* s);

 private:
  void Wake();
  void RunPosted();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  bool stopped_ = false;
  asio::io_context io_;
  std::mutex mu_;
  struct Pending {
    AdoptFn fn;
    void* ctx;
    int fd;
  };
  std::vector<Pending> posted_;
  std::vector<Pending> running_;
  std::vector<Timer> timers_;  // min-heap on deadline
  std::vector<Socket*> deferred_;
  std::vector<Socket*> running_deferred_;
  void RunDeferred();
};

class Socket {
 public:
  // `fd` must be in non-blocking mode; the socket owns it from here on.
  Socket(EventLoop& loop, int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // The operations a coroutine waits on: each tries the system call at once and waits for
  // readiness only when the call would block.
  struct Op {
    Socket* s;
    std::coroutine_handle<> h;
    bool reads;  // waits for readability, else for writability
    bool turn = false;  // waits for nothing but its turn
    Op(Socket* sock, bool for_read) : s(sock), reads(for_read) {}
    virtual ~Op() = default;
    virtual bool Perform() = 0;  // true when complete
    bool await_ready() { return Perform(); }
    void await_suspend(std::coroutine_handle<> handle);
  };
  struct ReadOp : Op {
    char* buf;
    std::size_t n;
    std::int64_t result = 0;
    ReadOp(Socket* sock, char* b, std::size_t len) : Op(sock, true), buf(b), n(len) {}
    bool Perform() override;
    std::int64_t await_resume() { return result; }
  };
  struct WriteOp : Op {
    const char* p;
    std::size_t n;
    bool ok = true;
    WriteOp(Socket* sock, const char* data, std::size_t len) : Op(sock, false), p(data), n(len) {}
    bool Perform() override;
    bool await_resume() { return ok; }
  };
  struct SendFileOp : Op {
    File* file;
    std::int64_t offset, length, sent = 0;
    SendFileOp(Socket* sock, File* f, std::int64_t off, std::int64_t len)
        : Op(sock, false), file(f), offset(off), length(len) {}
    bool Perform() override;
    std::int64_t await_resume() { return sent; }
  };
  // Waits until the socket has something to read (for a listener: a pending connection).
  struct ReadableOp : Op {
    explicit ReadableOp(Socket* sock) : Op(sock, true) {}
    bool Perform() override { return s->readable_; }
    void await_resume() {}
  };
  // Lets the loop handle the events already waiting, then resumes.
  struct TurnOp : Op {
    bool waited = false;
    explicit TurnOp(Socket* sock) : Op(sock, true) { turn = true; }
    bool Perform() override { return std::exchange(waited, true); }
    void await_suspend(std::coroutine_handle<> handle) {
      Op::await_suspend(handle);
      s->TakeTurn();
    }
    void await_resume() {}
  };
  struct SleepOp {
    EventLoop* loop;
    int ms;
    bool await_ready() { return ms <= 0; }
    void await_suspend(std::coroutine_handle<> h) { loop->AddTimer(ms, h); }
    void await_resume() {}
  };

  ReadOp Read(char* buf, std::size_t n) { return ReadOp(this, buf, n); }
  WriteOp Write(const char* p, std::size_t n) { return WriteOp(this, p, n); }
  SendFileOp SendFile(File& f, std::int64_t off, std::int64_t len) { return SendFileOp(this, &f, off, len); }
  SleepOp Sleep(int ms) { return SleepOp{loop_, ms}; }
  ReadableOp Readable() { return ReadableOp(this); }
  TurnOp Turn() { return TurnOp(this); }
  // A call on the socket found nothing to read: wait for the next edge.
  void MarkDrained() { readable_ = false; }
  int native() const { return fd_; }
  // Reads without waiting: bytes read, 0 at end of stream, -1 on failure, -2 when it would
  // have to wait.
  std::int64_t TryRead(char* buf, std::size_t n);
  bool failed() const { return failed_; }
  bool drained() const { return !readable_; }
  // When the system took in the bytes of the last read, on the arrival clock.
  std::int64_t last_arrival() const { return arrived_; }

  void WhenReadable(void (*fn)(void*), void* ctx);
  void ShutdownSend();
  void Close();
  std::string PeerAddress() const;

  // Called by the loop with the epoll event bits.
  void OnEvents(std::uint32_t events);

 private:
  friend struct ReadOp;
  friend struct WriteOp;
  friend struct SendFileOp;
  friend class EventLoop;

  EventLoop* loop_;
  int fd_;
  // Unknown until a read finds the socket empty: a new connection's request is usually
  // there already, and is then served without waiting on the loop at all.
  bool readable_ = true;
  bool writable_ = true;
  bool failed_ = false;
  bool peer_closed_ = false;  // the end of the stream is already queued behind any data
  // The socket joins the loop's set only once a call on it would wait, and is watched for
  // writability only once a write had to wait.
  bool registered_ = false;
  bool watching_out_ = false;
  bool deferred_ = false;  // waiting for its next turn, not for the socket
  std::int64_t arrived_ = kArrivalUnknown;
  void WaitForReadable();
  void WaitForWritable();
  void TakeTurn();
  Op* reader_ = nullptr;
  Op* writer_ = nullptr;
  void (*idle_fn_)(void*) = nullptr;
  void* idle_ctx_ = nullptr;
};

}  // namespace srv::platform
