#pragma once
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <system_error>

namespace srv::platform {

class File;

// No-delay, keep-alive, and 15 s before the first probe and between probes. Failures are
// ignored: the connection is served anyway.
void SetConnectionOptions(asio::ip::tcp::socket& s);

enum class AcceptErrorClass {
  kPeerReset,  // a pending connection its peer gave up on: accept again at once
  kTemporary,  // back off, log, accept again
  kFatal,      // serving ends
};
AcceptErrorClass ClassifyAcceptError(const std::error_code& ec);
// The system call named in an accept failure's text.
const char* AcceptCallName();

// Sends `length` bytes of `file` from `offset` to the socket with the system's
// file-transmission call where there is one. Returns the number of bytes sent; fewer than
// `length` when the file ended early (ec clear) or sending failed (ec set).
asio::awaitable<std::int64_t> SendFileRange(asio::ip::tcp::socket& s, File& file,
                                            std::int64_t offset, std::int64_t length,
                                            std::error_code& ec);

}  // namespace srv::platform
