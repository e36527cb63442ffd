#pragma once
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <system_error>

namespace srv::platform {

// No-delay, keep-alive, and 15 s before the first probe and between probes. Failures are
// ignored: the connection is served anyway.
#ifdef _WIN32
void SetConnectionOptions(asio::ip::tcp::socket& s);
#else
void SetConnectionOptions(int fd);
// Gives the listener the same options. Where accepted sockets inherit them (checked on the
// first one), SetConnectionOptions then costs no system calls. Connections are also held
// back until their first bytes arrive.
void PrepareListener(int fd);
#endif

// Whether some socket listens on TCP `port`. A bind that finds the port in use while none
// does was stopped by a socket that will let go of it: one bound without listening, or the
// closing connections of a program that did not set the address-reuse option (a POSIX
// listener of ours sets it, and steps over its own). True when unknown.
bool PortHasListener(unsigned short port);

enum class AcceptErrorClass {
  kPeerReset,  // a pending connection its peer gave up on: accept again at once
  kTemporary,  // back off, log, accept again
  kFatal,      // serving ends
};
AcceptErrorClass ClassifyAcceptError(const std::error_code& ec);
// The system call named in an accept failure's text.
const char* AcceptCallName();

}  // namespace srv::platform
