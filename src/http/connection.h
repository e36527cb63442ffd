#pragma once
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace srv {

class Handler;
struct ConnState;
class Connection;

// One event loop and the connections on it. Connections borrow their working state
// (buffers, request, reply) from the worker's pool while a request is in progress, so an
// idle connection holds none.
class Worker {
 public:
  explicit Worker(Handler* handler);
  ~Worker();
  platform::EventLoop& loop() { return loop_; }
  void Run() { loop_.Run(); }

  std::unique_ptr<ConnState> Acquire();
  void Release(std::unique_ptr<ConnState> st);

  // Called on the loop's thread with a newly accepted socket.
  void Start(platform::NativeSocket s);
  void Forget(Connection* c);

 private:
  platform::EventLoop loop_;
  Handler* handler_;
  std::vector<std::unique_ptr<ConnState>> pool_;
  std::list<std::unique_ptr<Connection>> conns_;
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

}  // namespace srv
