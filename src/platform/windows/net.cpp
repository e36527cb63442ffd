#include "platform/net.h"

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>

#include <asio/error.hpp>

namespace srv::platform {

void SetConnectionOptions(asio::ip::tcp::socket& s) {
  const SOCKET sock = s.native_handle();
  const BOOL on = TRUE;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  tcp_keepalive timing{};
  timing.onoff = 1;
  timing.keepalivetime = 15000;
  timing.keepaliveinterval = 15000;
  DWORD returned = 0;
  WSAIoctl(sock, SIO_KEEPALIVE_VALS, &timing, sizeof timing, nullptr, 0, &returned, nullptr, nullptr);
}

AcceptErrorClass ClassifyAcceptError(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != asio::error::get_system_category())
    return AcceptErrorClass::kFatal;
  switch (ec.value()) {
    // The client gave up on a connection still waiting in the backlog.
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED:
      return AcceptErrorClass::kPeerReset;
    // Exhaustion and interruptions pass: a burst of connections must not end serving.
    case WSAEINTR:
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
      return AcceptErrorClass::kTemporary;
    default:
      return AcceptErrorClass::kFatal;
  }
}

const char* AcceptCallName() { return "acceptex"; }

// Not known here: a port in use counts as taken, as it always did.
bool PortHasListener(unsigned short) { return true; }

}  // namespace srv::platform
