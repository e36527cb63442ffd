#pragma once

namespace srv {

struct Request;
class ResponseWriter;

// Handlers answer completely and synchronously; they never touch the socket.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Serve(const Request& req, ResponseWriter& w) = 0;
};

}  // namespace srv
